// The layer drawing on the graphics device over arbitrary layer records: the
// input sets up to five layers under window 0's root (size, position, scale,
// angles, sprite position, alpha, blend mode, mask and second layers, fade,
// progress, slope, texture or character kind), the device's texture limits,
// the upload limits, the 16-bit switch and dithering, then uploads each
// layer (new textures), pastes one layer into another's textures, draws a
// frame with a capture and renders one layer through the effect. The tile
// layout, the gather, the vertices and the 4-bit conversion run on every
// input; the conversion is also held to its rule on the input's bytes.
//
// With $DISPLAY (run it under xvfb-run, as scripts/fuzz.sh does) the device
// is the OpenGL one on a 64 x 64 back buffer, set up once; without, the
// recording device table of the tests stands in. After each input every
// texture the layers had is released again. See README (Fuzzing).
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_draw.h"
#include "display/d3d_setup.h"
#include "display/device.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/gl_device.h"
#include "platform/platform.h"
#include "support/fake_device.h"

#include "fuzz_reader.h"

// libdbus (SDL's video) and fontconfig keep blocks for the life of the
// process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace {

constexpr int32_t kTarget = 64;
constexpr int32_t kLayers = 5;

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

float F32(FuzzReader& in) {
  const uint32_t bits = in.U32();
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
// Mostly values a script gives, now and then anything.
int64_t Coordinate(FuzzReader& in) {
  const uint8_t kind = in.Byte();
  if (kind < 0xC0) {
    const int64_t whole = static_cast<int8_t>(in.Byte());
    return whole * 100 + in.Byte();
  }
  if (kind < 0xF0) return static_cast<int64_t>(static_cast<int16_t>(in.U16())) * 100;
  return in.S64();
}
float Angle(FuzzReader& in) {
  const uint8_t kind = in.Byte();
  if (kind < 0xC0) return static_cast<float>(static_cast<int8_t>(in.Byte())) * 500.0f;
  return F32(in);
}
// A size: none, small, or around the tile and overflow limits.
int32_t Size(FuzzReader& in) {
  const uint8_t kind = in.Byte();
  if (kind < 0x10) return 0;
  if (kind < 0xC0) return 1 + in.Byte() % 96;
  return 480 + (in.U16() & 0x3FF) % 700;
}

// Window 0's root, 64 x 64, and the device.
struct World {
  bool display = false;
  TreeNode* root = nullptr;
  int32_t baseTextures = 0;

  World() {
    g_platform.messageBox = NoBox;
    g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    g_layerRoot->data = calloc(1, sizeof(LayerRecord));
    snprintf(g_layerPath, sizeof g_layerPath, "W0");
    CreateBlankLayerImage("W0", kTarget, kTarget, 1, 1);
    root = FindTreeNode(g_layerRoot, "W0", 1);
    CreateWindowRecords();
    g_windows[0]->width = kTarget;
    g_windows[0]->height = kTarget;
    g_windows[0]->rootLayer = root;
    ReallocWindowImage(0, kTarget, kTarget);
    g_gpuDrawing = 1;
    if (getenv("DISPLAY")) {
      setenv("SDL_VIDEODRIVER", "x11", 1);
      if (SDL_Init(SDL_INIT_VIDEO) == 0) {
        g_deviceApi = DeviceInterface();
        if (InitDirect3D() == 0) {
          display = true;
          baseTextures = g_deviceLive.textures.load();
        } else {
          fprintf(stderr, "device_draw: no device on $DISPLAY; the recording device stands in\n");
          ReleaseDirect3D();
        }
      }
    }
  }
};

World& TheWorld() {
  static World* world = new World;
  return *world;
}

void SetLimits(FuzzReader& in) {
  static const int32_t kCaps[] = {0, 16, 64, 256, 512, 4096, 8192};
  g_maxTextureWidth = kCaps[in.Byte() % std::size(kCaps)];
  g_maxTextureHeight = kCaps[in.Byte() % std::size(kCaps)];
  static const uint32_t kTile[] = {0, 16, 32, 128, 256, 512, 1024};
  g_tileMaxWidth = kTile[in.Byte() % std::size(kTile)];
  g_tileMaxHeight = kTile[in.Byte() % std::size(kTile)];
  const uint8_t flags = in.Byte();
  g_textures16Bit = flags & 1;
  g_textureFormat = g_textures16Bit ? D3DFMT_A4R4G4B4 : D3DFMT_A8R8G8B8;
  g_textureDither = (flags >> 1) & 1;
  g_emoteEnabled = (flags >> 2) & 1;
  g_gpuOnlyDraw = (flags >> 3) & 1 && (flags >> 4) & 1;
  const uint8_t filters = in.Byte();
  g_samplerMagFilter = filters & 3;
  g_samplerMinFilter = (filters >> 2) & 3;
  g_samplerMipFilter = static_cast<uint32_t>(((filters >> 4) & 3) - 1);
}

uint32_t Limit(uint8_t b) {
  static const uint32_t kLimits[] = {0, 0, 16, 100, 256, 512, 0xFFFFFFFFu, 0x80000000u};
  return kLimits[b % std::size(kLimits)];
}

void FillPixels(LayerRecord* rec, FuzzReader& in) {
  if (!rec->pixels) return;
  const uint32_t seed = in.U32() | 1;
  uint32_t x = seed;
  const size_t n = static_cast<size_t>(rec->width) * static_cast<size_t>(rec->height);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    memcpy(rec->pixels + i * 4, &x, 4);
  }
}

void SetRecord(LayerRecord* rec, FuzzReader& in, int32_t index) {
  rec->x100 = Coordinate(in);
  rec->y100 = Coordinate(in);
  rec->scaleX = in.Byte() < 0xE0 ? 5000 + static_cast<int64_t>(in.Byte()) * 100 : in.S64();
  rec->scaleY = in.Byte() < 0xE0 ? 5000 + static_cast<int64_t>(in.Byte()) * 100 : in.S64();
  rec->angle1 = in.Byte() < 0x40 ? Angle(in) : 0.0f;
  rec->angle2 = in.Byte() < 0x40 ? Angle(in) : 0.0f;
  rec->angle3 = in.Byte() < 0x80 ? Angle(in) : 0.0f;
  rec->alpha = static_cast<int16_t>(in.Byte() < 0x20 ? in.U16() : in.Byte());
  rec->blendMode = in.Byte() % 20;
  rec->visible = in.Byte() < 0xF0;
  rec->fadeLevel = static_cast<int16_t>(in.U16() & 0x1FF);
  rec->maskProgress = static_cast<int16_t>(in.U16() & 0x1FF);
  const uint8_t slope = in.Byte();
  rec->maskSlope = static_cast<int16_t>(slope < 0xF0 ? slope : in.U16());
  rec->user1 = in.Byte() < 0x40 ? Coordinate(in) : 0;
  rec->user2 = in.Byte() < 0x40 ? Coordinate(in) : 0;
  const uint8_t links = in.Byte();
  if (rec->maskPath)
    snprintf(rec->maskPath, LAYER_PATH_MAX, "%s", links & 1 ? "" : (links & 2 ? "W0/l0" : "W0/l1"));
  if (rec->secondPath)
    snprintf(rec->secondPath, LAYER_PATH_MAX, "%s", links & 4 ? "" : (links & 8 ? "W0/l2" : "W0/nothing"));
  (void)index;
}

// The conversion's rule without dithering: each channel to (v * 15 + 127)
// / 255; with dithering each stored value stays within one step of its
// texel's (the diffused error is below one step).
void CheckConversion(FuzzReader& in) {
  const uint32_t width = 1 + in.Byte() % 24, height = 1 + in.Byte() % 8;
  const int32_t pitch = static_cast<int32_t>(width * 4 + in.Byte() % 8);
  std::vector<uint8_t> src(static_cast<size_t>(pitch) * height);
  for (uint8_t& b : src) b = in.Byte();
  const bool dither = in.Byte() & 1;
  std::vector<uint16_t> out;
  ConvertTo4444(src.data(), pitch, width, height, dither, &out);
  if (out.size() != static_cast<size_t>(width) * height) abort();
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        const int32_t v = src[static_cast<size_t>(y) * pitch + x * 4 + c];
        const int32_t got = (out[static_cast<size_t>(y) * width + x] >> (c * 4)) & 15;
        const int32_t nearest = (v * 15 + 127) / 255;
        if (!dither && got != nearest) abort();
        if (dither && std::abs(got * 17 - v) > 34) abort();
      }
}

// Every upload leaves a layout within the record and a texture for each of
// its tiles.
void CheckLayout(const LayerRecord* rec) {
  if (rec->tilesAcross > LAYER_TILE_COLUMNS || rec->tilesDown > LAYER_TILE_COLUMNS ||
      rec->tilesAcross * rec->tilesDown > LAYER_TEXTURE_TILES)
    abort();
  for (int32_t i = 0; i < rec->tilesAcross * rec->tilesDown; ++i)
    if (!rec->textureTiles[i]) abort();
  for (int32_t c = 0; c < rec->tilesAcross; ++c)
    if (rec->tileWidths[c] <= 0) abort();
  for (int32_t r = 0; r < rec->tilesDown; ++r)
    if (rec->tileHeights[r] <= 0) abort();
}

void RunInput(FuzzReader& in, bool display) {
  SetLimits(in);
  TreeNode* nodes[kLayers] = {};
  LayerRecord* records[kLayers] = {};
  const int32_t count = 1 + in.Byte() % kLayers;
  for (int32_t i = 0; i < count; ++i) {
    char path[32];
    snprintf(path, sizeof path, "W0/l%d", i);
    const int32_t w = Size(in), h = Size(in);
    records[i] = CreateBlankLayerImage(path, w, h, i + 2, 0);
    nodes[i] = FindTreeNode(g_layerRoot, path, 0);
    if (!records[i]) continue;
    FillPixels(records[i], in);
    SetRecord(records[i], in, i);
    const uint8_t kind = in.Byte();
    records[i]->attachKind = kind < 0x20 ? LAYER_ATTACH_EMOTE : (kind < 0x30 ? LAYER_ATTACH_CPU : LAYER_ATTACH_TEXTURES);
    const uint32_t widthLimit = Limit(in.Byte());
    const uint32_t heightLimit = Limit(in.Byte());
    if (records[i]->attachKind != LAYER_ATTACH_CPU && UploadLayerImage(records[i], 0, widthLimit, heightLimit) == 0)
      CheckLayout(records[i]);
  }
  // The sprite paste of one layer into another's textures.
  const int32_t from = in.Byte() % count, to = in.Byte() % count;
  if (nodes[to] && records[to]) {
    // Only uploads set a sprite position (the image's centre in 1/100
    // unit), so it stays far inside the float range the paste passes it
    // through.
    constexpr int64_t kSpriteRange = int64_t{1} << 40;
    records[to]->spriteX = in.Byte() < 0x80 ? Coordinate(in) % kSpriteRange : records[to]->spriteX;
    records[to]->spriteY = in.Byte() < 0x80 ? Coordinate(in) % kSpriteRange : records[to]->spriteY;
    if (PasteSpriteToLayer(nodes[from], nodes[to]) == 0) CheckLayout(records[to]);
  }
  // A frame with the capture (the root's size, another size, or none).
  const uint8_t capture = in.Byte() % 4;
  char capturePath[32];
  snprintf(capturePath, sizeof capturePath, "W0/cap");
  LayerRecord* cap = capture == 0 ? nullptr
                                  : CreateBlankLayerImage(capturePath, capture == 3 ? 16 : kTarget,
                                                          capture == 2 ? 0 : kTarget, 99, 0);
  TreeNode* capNode = cap ? FindTreeNode(g_layerRoot, capturePath, 0) : nullptr;
  if (capNode) static_cast<LayerRecord*>(capNode->data)->visible = 0;
  g_captureLayer = capNode;
  RenderFrameD3D();
  if (nodes[0] && count > 1) RenderLayerThroughEffect(nodes[in.Byte() % count], nodes[count - 1]);
  // The vertex helpers on the input's coordinates.
  LayerVertex q[4] = {};
  for (LayerVertex& v : q) {
    const uint32_t diffuse = in.U32();
    const float x = F32(in), y = F32(in), u = F32(in), w = F32(in);
    FillLayerVertex(&v, diffuse, x, y, 0.0f, u, w);
  }
  const float dx = F32(in), dy = F32(in);
  TransformLayerQuad(q, dx, dy, 0.0f);
  const float p = F32(in);
  const float shift = TexelShift(p, static_cast<int32_t>(in.U32()));
  if (!std::isfinite(shift) || std::fabs(shift) > 0.25f) abort();
  CheckConversion(in);

  g_captureLayer = nullptr;
  g_emoteEnabled = 0;
  g_gpuOnlyDraw = 0;
  for (int32_t i = count - 1; i >= 0; --i) DeleteLayerNode(nodes[i]);
  DeleteLayerNode(capNode);
  // The device holds what its stages and render target were last given
  // (frames without the effect's Begin and End leave the last tile bound):
  // those references go first.
  for (uint32_t stage = 0; stage < 3; ++stage) g_deviceApi->setTexture(KT_D3DDevice, stage, nullptr);
  g_deviceApi->setRenderTarget(KT_D3DDevice, 0, KT_BACKBUFFER);
  if (display && g_deviceLive.textures.load() != TheWorld().baseTextures) {
    fprintf(stderr, "device_draw: %d textures outlived their layers\n",
            g_deviceLive.textures.load() - TheWorld().baseTextures);
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  FuzzReader in{data, size};
  if (world.display) {
    RunInput(in, true);
    return 0;
  }
  // The recording table, set up and released per input.
  FakeDevice fake;
  g_deviceCapsChecked = 0;
  if (InitDirect3D() == 0) {
    const int32_t base = fake.liveTextures();
    RunInput(in, false);
    if (fake.liveTextures() != base) {
      fprintf(stderr, "device_draw: %d textures outlived their layers\n", fake.liveTextures() - base);
      abort();
    }
  }
  return 0;
}
