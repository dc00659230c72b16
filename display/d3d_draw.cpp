// Layer drawing on the graphics device. See display/d3d_draw.h.
#include "display/d3d_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_reset.h"
#include "display/d3d_setup.h"
#include "display/texts.h"
#include "layer/decoders.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/platform.h"

// The pending upload that KT_PASTESPRITE reads. UploadLayerImage or PasteSpriteToLayer fills it
// first, and a successful paste zeroes its size and position but keeps its source and destination
// pointers.
SpriteUpload g_spriteUpload{};

namespace {

using namespace display_text;

// Holds one tile's pixels in rows of tw * 4 bytes, built by FillTile and then copied into a
// staging surface. It only grows and is kept between uploads.
uint8_t* g_tileScratch = nullptr;
size_t g_tileScratchSize = 0;

const DeviceApi& Api() { return *g_deviceApi; }

// Grows the scratch to `bytes` (4 MB at least) and keeps it.
bool GrowScratch(size_t bytes) {
  // A tile that fits the current buffer reuses it. A 512 x 512 tile needs 1 MB, so the first call
  // takes the 4 MB minimum and later tiles up to 1024 x 1024 need no new allocation.
  if (bytes <= g_tileScratchSize && g_tileScratch) return true;
  const size_t size = std::max<size_t>(bytes, 4u << 20);
  void* p = realloc(g_tileScratch, size);
  // When realloc fails, the old buffer and its recorded size stay as they were, and the caller
  // reports out of memory.
  if (!p) return false;
  g_tileScratch = static_cast<uint8_t*>(p);
  g_tileScratchSize = size;
  return true;
}

// One axis of the tile layout: 0, or -1 after the overflow box.
int32_t LayoutAxis(int32_t total, int32_t deviceMax, uint32_t settingMax, int32_t limit, bool wideRule,
                   int32_t* sizes, uint8_t* count, bool rows, int32_t w, int32_t h) {
  *count = 0;
  // Each tile is the smallest power of two from 16 that covers what remains, capped at 8192, then
  // cut by the device maximum, the setting and the caller's limit (a zero cap means no cap). Total
  // 1500 with a device maximum of 1024 gives 1024 and then 512, since 476 remain. A total of zero
  // or less gives no tiles and returns 0.
  int32_t rest = total;
  while (rest > 0) {
    int32_t size = 16;
    while (size < rest && size < 8192) size *= 2;
    if (deviceMax > 0) size = std::min(size, deviceMax);
    if (settingMax > 0) size = std::min<int32_t>(size, static_cast<int32_t>(settingMax));
    if (limit > 0) size = std::min(size, limit);
    // On the width axis, an image under 512 wide gets a single 512-wide tile, even where a cap
    // above was smaller. For example, 100 gives 512 rather than 128.
    if (wideRule && *count == 0 && total < 512) size = 512;
    sizes[*count] = size;
    ++*count;
    rest -= size;
    // The callers' size arrays hold 32 entries, so a 33rd tile is refused. The height axis reports
    // the image size and the remainder in an error box; the width axis shows a plain message box.
    if (*count >= 32) {
      if (rows) {
        ShowErrorBox("", kDxTynumText, w, h, rest);
      } else {
        g_platform.messageBox(nullptr, kDxTxnumText, MB_FLAG_OK);
      }
      return -1;
    }
  }
  return 0;
}

// Copies the tile at (x, y) of a w x h image, 4 bytes per pixel, into dst with the tile's own
// stride. Whatever lies past the image's right or bottom edge is zeroed, and so is every row when
// src has no pixels. With w = 1000 and a 1024-wide tile at x = 0, 1000 pixels are copied and 24
// zeroed.
void FillTile(uint8_t* dst, const LayerRecord* src, int32_t x, int32_t y, int32_t tw, int32_t th, int32_t w,
              int32_t h) {
  const size_t stride = static_cast<size_t>(tw) * 4;
  for (int32_t row = 0; row < th; ++row) {
    uint8_t* out = dst + row * stride;
    const int32_t sy = y + row;
    int32_t copy = 0;
    if (sy < h && x < w && src && src->pixels) {
      copy = std::min(tw, w - x);
      memcpy(out, src->pixels + (static_cast<size_t>(sy) * w + x) * 4, static_cast<size_t>(copy) * 4);
    }
    memset(out + static_cast<size_t>(copy) * 4, 0, static_cast<size_t>(tw - copy) * 4);
  }
}

// The tile of another record at the same index, when it has one there.
D3DTexture* TileOf(const LayerRecord* rec, int32_t index) {
  // A missing record, or an index outside that record's own layout or the tile array, gives
  // nullptr, so the stage gets no texture.
  if (!rec || index < 0 || index >= rec->tilesAcross * rec->tilesDown || index >= LAYER_TEXTURE_TILES)
    return nullptr;
  return rec->textureTiles[index];
}

// Sets both the colour and the alpha operation of one texture stage. The device's return values
// are not checked here.
void StageOp(D3DDevice* d, uint32_t stage, uint32_t colourOp, uint32_t c1, uint32_t c2, uint32_t alphaOp,
             uint32_t a1, uint32_t a2) {
  const DeviceApi& a = Api();
  a.setTextureStageState(d, stage, D3DTSS_COLOROP, colourOp);
  a.setTextureStageState(d, stage, D3DTSS_COLORARG1, c1);
  a.setTextureStageState(d, stage, D3DTSS_COLORARG2, c2);
  a.setTextureStageState(d, stage, D3DTSS_ALPHAOP, alphaOp);
  a.setTextureStageState(d, stage, D3DTSS_ALPHAARG1, a1);
  a.setTextureStageState(d, stage, D3DTSS_ALPHAARG2, a2);
}

}  // namespace

// The states of a blend mode, from the diffuse colour a (the layer alpha in
// every byte) and the texel (colour s, alpha t). Subtract and screen weight
// the colour by a twice (d - s*t*a*a, d + S - S*d with S = s*t*a*a).
// Multiply and darken take the colour unweighted in stage 0, so that it is
// weighted by t*a exactly as the blend towards white is: d(s*t*a + 1 - t*a)
// and min(s*t*a + 1 - t*a, d); weighted by a once more, a white layer would
// darken the picture while it fades. Lighten and exclusion blend the
// weighted colour towards black by the current alpha in stage 1: max(s*t*a*a,
// d) and S + d - 2 S d with S = s*t*a*a; without it a transparent texel (its
// colour is grey) would lighten or grey the picture. The other modes draw as
// normal. false when a blend state failed.
bool SetLayerBlendStates(D3DDevice* d, int32_t mode, int32_t a) {
  const DeviceApi& api = Api();
  constexpr uint32_t T = D3DTA_TEXTURE, Df = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR;
  // Stage 2 is off in every mode, so the cascade ends at stage 1 at the latest.
  StageOp(d, 2, D3DTOP_DISABLE, T, C, D3DTOP_DISABLE, T, C);
  // The defaults: no texture factor, and a source-alpha-over blend with add.
  uint32_t tfactor = 0, src = D3DBLEND_SRCALPHA, dst = D3DBLEND_INVSRCALPHA, op = D3DBLENDOP_ADD;
  D3DTexture* stage1 = nullptr;
  bool setStage1 = false;
  switch (mode) {
    // The colour is the texel alone and the alpha is t * a. With a destination factor of one, the
    // blend gives d + s*t*a.
    case 1:
      StageOp(d, 0, D3DTOP_SELECTARG1, T, Df, D3DTOP_MODULATE, T, Df);
      StageOp(d, 1, D3DTOP_DISABLE, T, C, D3DTOP_DISABLE, T, C);
      dst = D3DBLEND_ONE;
      break;
    case 2:
      StageOp(d, 0, D3DTOP_MODULATE, Df, T, D3DTOP_MODULATE, Df, T);
      StageOp(d, 1, D3DTOP_DISABLE, T, C, D3DTOP_DISABLE, T, C);
      dst = D3DBLEND_ONE;
      op = D3DBLENDOP_REVSUBTRACT;
      break;
    case 3:
      tfactor = 0xFFFFFFFFu;
      stage1 = g_whiteTexture;
      setStage1 = true;
      StageOp(d, 0, D3DTOP_SELECTARG1, T, Df, D3DTOP_MODULATE, Df, T);
      // Stage 1 blends the current colour towards stage 1's texture by the current alpha t*a and
      // passes that alpha on unchanged. Here the texture is white, which gives the s*t*a + 1 - t*a
      // of multiply.
      StageOp(d, 1, D3DTOP_BLENDCURRENTALPHA, C, T, D3DTOP_SELECTARG1, C, C);
      src = D3DBLEND_ZERO, dst = D3DBLEND_SRCCOLOR;
      break;
    case 5:
      stage1 = g_blackTexture;
      setStage1 = true;
      StageOp(d, 0, D3DTOP_MODULATE, T, Df, D3DTOP_MODULATE, T, Df);
      StageOp(d, 1, D3DTOP_BLENDCURRENTALPHA, C, T, D3DTOP_SELECTARG1, C, C);
      // Stage 1's texture is black here, so stage 1 scales s*a by t*a.
      src = D3DBLEND_INVDESTCOLOR, dst = D3DBLEND_ONE;
      break;
    case 6:
    case 9:
      StageOp(d, 0, D3DTOP_MODULATE, T, Df, D3DTOP_MODULATE, T, Df);
      // The texture factor stays 0 in these modes, so blending towards it is blending towards
      // black, just as mode 5 does with the black texture.
      StageOp(d, 1, D3DTOP_BLENDCURRENTALPHA, C, F, D3DTOP_SELECTARG1, C, C);
      if (mode == 6) {
        src = D3DBLEND_ONE, dst = D3DBLEND_ONE, op = D3DBLENDOP_MAX;
      } else {
        src = D3DBLEND_INVDESTCOLOR, dst = D3DBLEND_INVSRCCOLOR;
      }
      break;
    case 7:
      // A white texture factor, so stage 1 blends towards white, as multiply does with the white
      // texture.
      tfactor = 0xFFFFFFFFu;
      StageOp(d, 0, D3DTOP_SELECTARG1, T, Df, D3DTOP_MODULATE, T, Df);
      StageOp(d, 1, D3DTOP_BLENDCURRENTALPHA, C, F, D3DTOP_SELECTARG1, C, C);
      src = D3DBLEND_ONE, dst = D3DBLEND_ONE, op = D3DBLENDOP_MIN;
      break;
    default:
      // Normal, and every mode without states of its own.
      tfactor = static_cast<uint32_t>(a) << 24;
      StageOp(d, 0, D3DTOP_SELECTARG1, T, Df, D3DTOP_MODULATE, T, F);
      StageOp(d, 1, D3DTOP_DISABLE, T, C, D3DTOP_DISABLE, T, C);
      break;
  }
  // Only modes 3 and 5 replace stage 1's texture. Every other mode keeps the mask or second tile
  // that DrawLayerD3D set on stage 1 before this call.
  if (setStage1 && DeviceFailed(api.setTexture(d, 1, stage1))) return false;
  // The first failing render state ends the chain, and the states after it are not set.
  return !DeviceFailed(api.setRenderState(d, D3DRS_TEXTUREFACTOR, tfactor)) &&
         !DeviceFailed(api.setRenderState(d, D3DRS_SRCBLEND, src)) &&
         !DeviceFailed(api.setRenderState(d, D3DRS_DESTBLEND, dst)) &&
         !DeviceFailed(api.setRenderState(d, D3DRS_BLENDOP, op));
}

namespace {

// What a pass's output is weighted with before the blend, per mode.
float PassWeighting(int32_t mode) {
  // The value is 1 for screen, lighten and exclusion, 2 for multiply and darken, and 0 otherwise.
  // DrawLayerD3D hands it to the effect as KT_Weighting.
  if (mode == 5 || mode == 6 || mode == 9) return 1.0f;
  if (mode == 3 || mode == 7) return 2.0f;
  return 0.0f;
}

LayerRecord* FindRecord(const char* path, int32_t* error) {
  // An empty path means no record and no error. A path that resolves but names no node also gives
  // nullptr without an error.
  if (!path || !path[0]) return nullptr;
  char resolved[OBJECT_PATH_MAX];
  const int32_t kind = ResolveObjectPath(resolved, path, g_layerPath, 0);
  if (kind < 0) {
    *error = 1;
    return nullptr;
  }
  TreeNode* node = FindTreeNode(g_layerRoot, resolved, kind == 1 ? 1 : 0);
  return node ? static_cast<LayerRecord*>(node->data) : nullptr;
}

// Draws the record's character into its first tile, which KT_PASTESPRITE sized to the render size.
// The render target goes back to the back buffer afterwards.
void EmotePass(LayerRecord* rec) {
  const DeviceApi& a = Api();
  D3DSurface* surface = nullptr;
  if (DeviceFailed(a.getSurfaceLevel(rec->textureTiles[0], 0, &surface)) || !surface) return;
  // A tile the device refuses as target gets no character: drawn anyway it
  // would clear and paint the back buffer.
  if (!DeviceFailed(a.setRenderTarget(KT_D3DDevice, 0, surface))) {
    // Clearing to grey with zero alpha leaves the tile transparent wherever the character draws
    // nothing.
    a.clear(KT_D3DDevice, 0, nullptr, D3DCLEAR_TARGET, 0x00808080u, 1.0f, 0);
    const EmoteDeviceHooks& h = g_emoteDeviceHooks;
    if (h.offset) h.offset(rec, -static_cast<float>(rec->user1) / 200.0f, static_cast<float>(rec->user2) / 200.0f);
    if (h.scale) h.scale(rec, static_cast<float>(rec->scaleX) / 10000.0f);
    // angle3 is in hundredths of a degree and is turned the other way. For example, 4500 gives
    // -0.785 radians.
    if (h.roll) h.roll(rec, -rec->angle3 * static_cast<float>(M_PI) / 180.0f / 100.0f);
    if (h.setMatrices)
      h.setMatrices(static_cast<float>(g_renderWidth), static_cast<float>(g_renderHeight),
                    static_cast<float>(rec->x100) / 100.0f - static_cast<float>(rec->user1) / 200.0f -
                        static_cast<float>(g_renderWidth) / 2.0f,
                    static_cast<float>(rec->y100) / 100.0f - static_cast<float>(rec->user2) / 200.0f -
                        static_cast<float>(g_renderHeight) / 2.0f,
                    0.0f);
    for (int32_t slot = 0; slot < EMOTE_PLAYER_SLOTS; ++slot) {
      // Each slot playing this record that has pending time is advanced once and then zeroed, so
      // the same time is never applied on a later frame.
      if (g_emotePlayers[slot] != rec || g_emoteFrameMs[slot] == 0.0f) continue;
      if (h.advance) h.advance(rec, g_emoteFrameMs[slot]);
      g_emoteFrameMs[slot] = 0.0f;
    }
    if (h.draw) h.draw(rec);
    a.setRenderTarget(KT_D3DDevice, 0, KT_BACKBUFFER);
  }
  // The surface reference is released even when the device refused it as a target.
  a.releaseSurface(surface);
}

// The effect begun, then the player's filters on samplers 0 and 1 (End
// restores what Begin saved).
void BeginEffectAndSamplers() {
  const DeviceApi& a = Api();
  if (g_lpEffect) a.effectBegin(g_lpEffect, nullptr, 0);
  // Filter settings 0, 1 and 2 pick point, linear and anisotropic. A setting of 3 or more leaves
  // the sampler's filter as it was.
  const uint32_t filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC};
  const int32_t mip = static_cast<int32_t>(g_samplerMipFilter);
  for (uint32_t s = 0; s < 2; ++s) {
    if (g_samplerMagFilter < 3) a.setSamplerState(KT_D3DDevice, s, D3DSAMP_MAGFILTER, filters[g_samplerMagFilter]);
    if (g_samplerMinFilter < 3) a.setSamplerState(KT_D3DDevice, s, D3DSAMP_MINFILTER, filters[g_samplerMinFilter]);
    // A mip setting of -1 turns mip filtering off, 0..2 becomes the filter value mip + 1, and
    // anything else leaves the filter unchanged.
    if (mip >= -1 && mip <= 2)
      a.setSamplerState(KT_D3DDevice, s, D3DSAMP_MIPFILTER, mip < 0 ? D3DTEXF_NONE : static_cast<uint32_t>(mip + 1));
  }
}

LayerRecord* RecordOf(TreeNode* node) { return node ? static_cast<LayerRecord*>(node->data) : nullptr; }

// A run of device calls in one scope: the device's context stays current on
// this thread for the whole run. Outside a scope each call makes it current
// and releases it again, and the GL driver then flushes after every call: a
// frame's quads are rasterised one flush at a time, each over the whole
// target.
struct DeviceScope {
  D3DDevice* device;
  explicit DeviceScope(D3DDevice* d) : device(d) {
    if (device) Api().enterScope(device);
  }
  ~DeviceScope() {
    // Leaves the scope on every way out of the function that holds it, early returns included.
    if (device) Api().leaveScope(device);
  }
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;
};

}  // namespace

float TexelShift(float p, int32_t size) {
  // Positions whose 16.16 form would not fit in 32 bits, or that are not finite, get no shift.
  if (size <= 0 || !std::isfinite(p) || std::fabs(p) > 2147483647.0f / 65536.0f) return 0.0f;
  const int64_t q = static_cast<int64_t>(p * 65536.0f);
  // The remainder keeps the sign of p. p = 10.5 with size 256 gives f = 32768 and a shift of 0.5 /
  // 256 * 0.25. p = -0.5 gives the negative of that.
  const int64_t f = q % 65536;
  return static_cast<float>(f) / 65536.0f / static_cast<float>(size) * 0.25f;
}

void FillLayerVertex(LayerVertex* v, uint32_t diffuse, float x, float y, float z, float u, float w) {
  v->x = x;
  v->y = y;
  v->z = z;
  // rhw 1 marks the vertex as already in screen space. Only texture pair 0 is written; the
  // caller's zeroing gives the rest.
  v->rhw = 1.0f;
  v->diffuse = diffuse;
  v->uv[0][0] = u;
  v->uv[0][1] = w;
}

void TransformLayerQuad(LayerVertex* quad, float dx, float dy, float dz) {
  D3DMatrix t;
  // Each vertex becomes a translation matrix times t, so the product's last row is the vertex
  // moved by (dx, dy, dz). For example, (10, 20, 0) with dx = -5 becomes (5, 20, 0).
  D3DXMatrixTranslation(&t, dx, dy, dz);
  for (int i = 0; i < 4; ++i) {
    D3DMatrix p;
    D3DXMatrixTranslation(&p, quad[i].x, quad[i].y, quad[i].z);
    D3DXMatrixMultiply(&p, &p, &t);
    quad[i].x = p.m[3][0];
    quad[i].y = p.m[3][1];
    quad[i].z = p.m[3][2];
  }
}

int32_t ClearRenderTarget() {
  // Clears the current render target to transparent black. Without a device it does nothing, and
  // it always returns 0.
  if (KT_D3DDevice) Api().clear(KT_D3DDevice, 0, nullptr, D3DCLEAR_TARGET, 0x00000000u, 1.0f, 0);
  return 0;
}

int32_t EndEffect() {
  if (g_lpEffect) Api().effectEnd(g_lpEffect);
  return 0;
}

void TransOffscreen(D3DSurface* source, uint8_t* pixels, int32_t width, int32_t height) {
  const DeviceApi& a = Api();
  if (!KT_D3DDevice || !source || !KT_OffSuf_LAYER || !pixels || width <= 0 || height <= 0) return;
  D3DSurfaceDesc desc{};
  // Never beyond the read-back surface.
  if (DeviceFailed(a.getSurfaceDesc(KT_OffSuf_LAYER, &desc)) || desc.width < static_cast<uint32_t>(width) ||
      desc.height < static_cast<uint32_t>(height))
    return;
  if (DeviceFailed(a.getRenderTargetData(KT_D3DDevice, source, KT_OffSuf_LAYER))) return;
  D3DLockedRect locked{};
  if (DeviceFailed(a.lockRect(KT_OffSuf_LAYER, &locked, nullptr, D3DLOCK_DISCARD)) || !locked.bits) return;
  // The locked pitch can exceed width * 4, so each row is copied on its own into the tightly
  // packed pixels.
  for (int32_t row = 0; row < height; ++row)
    memcpy(pixels + static_cast<size_t>(row) * width * 4, static_cast<uint8_t*>(locked.bits) + row * locked.pitch,
           static_cast<size_t>(width) * 4);
  a.unlockRect(KT_OffSuf_LAYER);
}

void ReleaseLayerTextures(LayerRecord* record) {
  if (!record) return;
  // Every slot is nulled, so later draws and TileOf see no tile. The layout counts are left as
  // they were.
  for (D3DTexture*& t : record->textureTiles) {
    if (t) Api().releaseTexture(t);
    t = nullptr;
  }
}

int32_t KT_PASTESPRITE(int32_t mode) {
  SpriteUpload& up = g_spriteUpload;
  LayerRecord* dest = up.dest;
  LayerRecord* src = up.source;
  if (!g_deviceReady.load() || !dest) return -1;
  const DeviceApi& a = Api();
  const int32_t W = up.width, H = up.height;
  // Mode 0 drops the old tiles first. Any refusal after this leaves the destination with no
  // textures.
  if (mode == 0) ReleaseLayerTextures(dest);
  int32_t widths[32] = {}, heights[32] = {};
  uint8_t across = 0, down = 0;
  // W and H go along only for the error message. Only the width axis gets the 512 minimum.
  if (LayoutAxis(W, g_maxTextureWidth, g_tileMaxWidth, up.widthLimit, true, widths, &across, false, W, H) != 0)
    return -1;
  if (LayoutAxis(H, g_maxTextureHeight, g_tileMaxHeight, up.heightLimit, false, heights, &down, true, W, H) != 0)
    return -1;
  const bool emote = dest->attachKind == LAYER_ATTACH_EMOTE && g_emoteEnabled;
  // A character layer gets one render-size tile and no pixel copy; EmotePass paints that tile each
  // frame.
  if (emote) {
    across = down = 1;
    widths[0] = g_renderWidth;
    heights[0] = g_renderHeight;
  }
  // More tiles than a record holds: refused before any texture is made.
  if (across * down > LAYER_TEXTURE_TILES) {
    ShowErrorBox("", kDxTynumText, W, H, 0);
    return -1;
  }
  if (mode != 0) {
    // Writing into existing textures: the source must hold W x H pixels and
    // every tile must be there with its size.
    if (!emote && (!src || !src->pixels || static_cast<int64_t>(src->width) * src->height < int64_t{W} * H))
      return -1;
    for (int32_t r = 0; r < down; ++r) {
      for (int32_t c = 0; c < across; ++c) {
        D3DTexture* t = dest->textureTiles[r * across + c];
        D3DSurfaceDesc desc{};
        if (!t || DeviceFailed(a.getTextureDesc(t, &desc)) || desc.width != static_cast<uint32_t>(widths[c]) ||
            desc.height != static_cast<uint32_t>(heights[r]))
          return -1;
      }
    }
  }
  // The layout is stored before any texture is made or filled. DrawLayerD3D and TileOf read the
  // tiles through these fields.
  dest->tilesAcross = across;
  dest->tilesDown = down;
  memcpy(dest->tileWidths, widths, sizeof widths);
  memcpy(dest->tileHeights, heights, sizeof heights);
  // x and y are the tile's origin in the image. With widths 1024 and 512, the second column starts
  // at x = 1024.
  int32_t y = 0;
  for (int32_t r = 0; r < down; ++r) {
    int32_t x = 0;
    for (int32_t c = 0; c < across; ++c) {
      const int32_t tw = widths[c], th = heights[r];
      if (!GrowScratch(static_cast<size_t>(tw) * 4 * th)) {
        ShowErrorBox("", "%s", kDxOutOfMemoryText);
        return -1;
      }
      if (!emote) FillTile(g_tileScratch, src, x, y, tw, th, W, H);
      // A reference into the record, so createTexture writes the new texture straight into its
      // slot.
      D3DTexture*& tile = dest->textureTiles[r * across + c];
      if (mode == 0) {
        if (DeviceFailed(a.createTexture(KT_D3DDevice, static_cast<uint32_t>(tw), static_cast<uint32_t>(th), 1,
                                         D3DUSAGE_RENDERTARGET, g_textureFormat, D3DPOOL_DEFAULT, &tile)) ||
            !tile) {
          // Only the failing slot is cleared. Tiles made earlier in this call stay in the record.
          tile = nullptr;
          ShowErrorBox("", "%s", kDxVramText);
          return -1;
        }
      }
      if (!emote) {
        D3DSurface* level = nullptr;
        // The pixels go from the scratch into a system-memory A8R8G8B8 surface, then into the
        // tile's top level.
        if (!DeviceFailed(a.getSurfaceLevel(tile, 0, &level)) && level) {
          D3DSurface* staging = nullptr;
          if (!DeviceFailed(a.createOffscreenPlainSurface(KT_D3DDevice, static_cast<uint32_t>(tw),
                                                          static_cast<uint32_t>(th), D3DFMT_A8R8G8B8,
                                                          D3DPOOL_SYSTEMMEM, &staging)) &&
              staging) {
            D3DLockedRect locked{};
            bool filled = false;
            if (!DeviceFailed(a.lockRect(staging, &locked, nullptr, D3DLOCK_DISCARD)) && locked.bits) {
              for (int32_t row = 0; row < th; ++row)
                memcpy(static_cast<uint8_t*>(locked.bits) + row * locked.pitch,
                       g_tileScratch + static_cast<size_t>(row) * tw * 4, static_cast<size_t>(tw) * 4);
              filled = !DeviceFailed(a.unlockRect(staging));
            }
            if (!filled) {
              ShowErrorBox(kDxErrorCaption, "%s", kDxSurfaceTransferText);
            } else if (g_textures16Bit) {
              a.loadSurfaceFromSurface(level, nullptr, staging, nullptr,
                                       D3DX_FILTER_BOX | (g_textureDither ? D3DX_FILTER_DITHER_DIFFUSION : 0), 0);
            } else {
              a.updateSurface(KT_D3DDevice, staging, nullptr, level, nullptr);
            }
            a.releaseSurface(staging);
          } else {
            ShowErrorBox(kDxErrorCaption, "%s", kDxSurfaceTransferText);
          }
          // A tile whose level cannot be fetched stays unfilled, with no error box.
          a.releaseSurface(level);
        }
      }
      x += tw;
    }
    y += heights[r];
  }
  // Kept in hundredths. DrawLayerD3D turns the layer about this point, and a later paste reads it
  // back.
  dest->spriteX = static_cast<int64_t>(up.x);
  dest->spriteY = static_cast<int64_t>(up.y);
  dest->uploadMode = 0;
  // Negative limits are stored as 0, meaning no limit, for PasteSpriteToLayer to reuse.
  dest->uploadLimitWidth = static_cast<uint32_t>(std::max(up.widthLimit, 0));
  dest->uploadLimitHeight = static_cast<uint32_t>(std::max(up.heightLimit, 0));
  up.width = up.height = 0;
  up.x = up.y = 0.0f;
  return 0;
}

int32_t UploadLayerImage(LayerRecord* record, uint8_t mode, uint32_t widthLimit, uint32_t heightLimit) {
  if (!record || !g_deviceReady.load()) return -1;
  SpriteUpload& up = g_spriteUpload;
  up.width = record->width;
  up.height = record->height;
  // The centre in 1/100 unit, as the drawing reads the sprite position: an
  // image at (0, 0) turns about its centre.
  up.x = static_cast<float>(record->width) * 50.0f;
  up.y = static_cast<float>(record->height) * 50.0f;
  up.mode = mode;
  // Limits above INT32_MAX are capped so they stay positive once stored as int32_t.
  up.widthLimit = static_cast<int32_t>(std::min<uint32_t>(widthLimit, INT32_MAX));
  up.heightLimit = static_cast<int32_t>(std::min<uint32_t>(heightLimit, INT32_MAX));
  up.source = up.dest = record;
  return KT_PASTESPRITE(0) == 0 ? 0 : -1;
}

int32_t DrawLayerD3D(LayerRecord* record, LayerRecord* mask, LayerRecord* second, int32_t enabled, int32_t mode) {
  // A record with no first tile, or no device, draws nothing and still returns 0.
  if (!record || !record->textureTiles[0] || !KT_D3DDevice) return 0;
  const DeviceApi& api = Api();
  D3DDevice* d = KT_D3DDevice;
  float X = static_cast<float>(record->x100) / 100.0f, Y = static_cast<float>(record->y100) / 100.0f;
  // Scale is read in hundredths of a percent. scaleX 10000 gives SX 100, which keeps a 512-texel
  // tile 512 pixels wide.
  float SX = static_cast<float>(record->scaleX) / 100.0f, SY = static_cast<float>(record->scaleY) / 100.0f;
  float A1 = record->angle1 / 100.0f, A2 = record->angle2 / 100.0f, A3 = record->angle3 / 100.0f;
  const float PX = static_cast<float>(record->spriteX) / 100.0f, PY = static_cast<float>(record->spriteY) / 100.0f;
  // A character layer's tile is drawn at its own size at the origin, unturned; its position, scale
  // and roll were applied in EmotePass.
  if (record->attachKind == LAYER_ATTACH_EMOTE && g_emoteEnabled) {
    X = Y = 0.0f;
    SX = SY = 100.0f;
    A1 = A2 = A3 = 0.0f;
  }
  // A disabled draw uses alpha 0.
  const int32_t a = enabled ? std::clamp<int32_t>(record->alpha, 0, 255) : 0;
  const bool diffuseAlpha = mode <= 3 || mode == 5 || mode == 6 || mode == 7 || mode == 9;
  // The layer alpha fills every byte, so a = 128 gives 0x80808080. Modes without stage states of
  // their own read the alpha from the texture factor instead.
  const uint32_t diffuse = diffuseAlpha ? static_cast<uint32_t>(a) * 0x01010101u : 0xFF000000u;
  api.setPixelShader(d, nullptr);
  int32_t pass = -1;
  // A mask with a positive slope takes precedence over a second layer, and the positive slope also
  // keeps the fade value's division defined. Pass -1 means no effect pass.
  if (mask && record->maskSlope > 0) {
    pass = 1;
  } else if (second) {
    pass = 0;
  }
  if (pass >= 0 && g_lpEffect) api.effectBeginPass(g_lpEffect, static_cast<uint32_t>(pass));
  const float rad = static_cast<float>(M_PI / 180.0);
  D3DMatrix rotation;
  D3DXMatrixRotationYawPitchRoll(&rotation, A1 * rad, A2 * rad, A3 * rad);
  const bool turned = A1 != 0.0f || A2 != 0.0f || A3 != 0.0f;
  // The half-pixel shift puts Direct3D 9's texel centres on pixel centres.
  float y0 = Y - 0.5f;
  for (int32_t r = 0; r < record->tilesDown; ++r) {
    const float y1 = y0 + SY * static_cast<float>(record->tileHeights[r]) / 100.0f;
    float x0 = X - 0.5f;
    for (int32_t c = 0; c < record->tilesAcross; ++c) {
      const int32_t index = r * record->tilesAcross + c;
      const float x1 = x0 + SX * static_cast<float>(record->tileWidths[c]) / 100.0f;
      D3DTexture* tile = index < LAYER_TEXTURE_TILES ? record->textureTiles[index] : nullptr;
      if (tile) {
        const int32_t tw = record->tileWidths[c], th = record->tileHeights[r];
        LayerVertex q[4] = {};
        // Strip order is bottom-left, bottom-right, top-left, top-right, with v = 1 at the bottom
        // edge y1.
        FillLayerVertex(&q[0], diffuse, x0, y1, 0, 0 + TexelShift(x0, tw), 1 + TexelShift(y1, th));
        FillLayerVertex(&q[1], diffuse, x1, y1, 0, 1 + TexelShift(x1, tw), 1 + TexelShift(y1, th));
        FillLayerVertex(&q[2], diffuse, x0, y0, 0, 0 + TexelShift(x0, tw), 0 + TexelShift(y0, th));
        FillLayerVertex(&q[3], diffuse, x1, y0, 0, 1 + TexelShift(x1, tw), 0 + TexelShift(y0, th));
        // Turns the quad about the sprite point (PX, PY) in screen units: the point is moved to
        // the origin, the quad is rotated, and the point is moved back.
        if (turned) {
          TransformLayerQuad(q, -PX, -PY, 0);
          for (LayerVertex& v : q) {
            D3DMatrix p;
            D3DXMatrixTranslation(&p, v.x, v.y, v.z);
            D3DXMatrixMultiply(&p, &p, &rotation);
            v.x = p.m[3][0], v.y = p.m[3][1], v.z = p.m[3][2];
          }
          TransformLayerQuad(q, PX, PY, 0);
        }
        // Stage 1 gets the mask's tile in the mask pass and the second layer's tile otherwise,
        // each at the same index.
        D3DTexture* other = pass == 1 ? TileOf(mask, index) : TileOf(second, index);
        if (DeviceFailed(api.setTexture(d, 2, nullptr)) || DeviceFailed(api.setTexture(d, 0, tile)) ||
            DeviceFailed(api.setTexture(d, 1, other)))
          return -1;
        if (!SetLayerBlendStates(d, mode, a)) return -1;
        if (pass >= 0 && g_lpEffect) {
          api.effectSetTexture(g_lpEffect, "KT_Texture1", tile);
          api.effectSetTexture(g_lpEffect, "KT_Texture2", other);
          // Both values are divided by 256, so alpha 255 gives about 0.996.
          api.effectSetFloat(g_lpEffect, "KT_AlphaVal", static_cast<float>(record->alpha) / 256.0f);
          api.effectSetFloat(g_lpEffect, "KT_Weighting", PassWeighting(mode));
          if (pass == 0) {
            api.effectSetFloat(g_lpEffect, "KT_FadeVal", static_cast<float>(record->fadeLevel) / 256.0f);
          } else {
            const float P = record->maskProgress, S = record->maskSlope;
            // For example, P = 128 and S = 2 give 128 * (128 + 128) / 65536 = 0.5.
            api.effectSetFloat(g_lpEffect, "KT_FadeVal", P * (256.0f / S + 128.0f) / 65536.0f);
            api.effectSetFloat(g_lpEffect, "KT_FadeVal2", S);
          }
          api.effectCommitChanges(g_lpEffect);
        }
        if (DeviceFailed(api.drawPrimitiveUP(d, D3DPT_TRIANGLESTRIP, 2, q, sizeof(LayerVertex)))) return -1;
      }
      // A missing tile still moves x0 on, so the following tiles keep their places.
      x0 = x1;
    }
    y0 = y1;
  }
  if (pass >= 0 && g_lpEffect) api.effectEndPass(g_lpEffect);
  return 0;
}

int32_t DrawLayerTreeD3D(TreeNode* node) {
  auto* rec = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  // A node whose own record has no pixels draws nothing.
  if (!rec || !rec->pixels) return 0;
  for (TreeNode* child = node->firstChild; child; child = child->nextSibling) {
    // A group's children are drawn before the group's own record, and the subtree's result is not
    // checked.
    if (child->kind == TREE_GROUP) DrawLayerTreeD3D(child);
    auto* r = static_cast<LayerRecord*>(child->data);
    // A child without a record, or a visible one without pixels, stops the walk, and its later
    // siblings are not drawn.
    if (!r) return 0;
    if (r->attachKind == LAYER_ATTACH_CPU || !r->visible || r->alpha == 0) continue;
    if (!r->pixels) return 0;
    // The character's pass needs a player.
    if (g_emoteEnabled && r->attachKind == LAYER_ATTACH_EMOTE && r->textureTiles[0] && r->emotePlayer) EmotePass(r);
    int32_t error = 0;
    LayerRecord* mask = FindRecord(r->maskPath, &error);
    LayerRecord* second = FindRecord(r->secondPath, &error);
    // A failed mask or second-layer lookup stops the walk with -1.
    if (error) return -1;
    DrawLayerD3D(r, mask, second, 1, r->blendMode);
  }
  return 0;
}

int32_t RenderFrameD3D() {
  // Draws only in GPU-only mode or while a capture layer is set.
  if (!g_gpuOnlyDraw && !g_captureLayer) return 0;
  if (!g_deviceReady.load()) return 0;
  // The lost-device check may rebuild the device, so readiness is read again.
  if (CheckDeviceLost() != 0 || !g_deviceReady.load()) return 0;
  // The request is consumed even when no refresh runs.
  if (g_emoteViewRefreshRequest.exchange(0) && g_emoteEnabled && g_emoteDeviceHooks.refreshView)
    g_emoteDeviceHooks.refreshView();
  const DeviceApi& a = Api();
  // After the lost-device check, which may make a new device.
  DeviceScope scope(KT_D3DDevice);
  // In capture mode the back buffer is made the target before drawing. GPU-only mode sets it only
  // after the scene.
  if (!g_gpuOnlyDraw) a.setRenderTarget(KT_D3DDevice, 0, KT_BACKBUFFER);
  ClearRenderTarget();
  a.beginScene(KT_D3DDevice);
  if (!g_gpuOnlyDraw) BeginEffectAndSamplers();
  WindowRecord* w = g_windows[0];
  DrawLayerTreeD3D(w ? w->rootLayer : nullptr);
  if (!g_gpuOnlyDraw) EndEffect();
  a.endScene(KT_D3DDevice);
  if (g_gpuOnlyDraw) {
    a.setRenderTarget(KT_D3DDevice, 0, KT_BACKBUFFER);
    return 0;
  }
  auto* capture = g_captureLayer ? static_cast<LayerRecord*>(g_captureLayer->data) : nullptr;
  // The frame is read back only into a capture layer of window 0's size.
  if (capture && w && capture->width == w->width && capture->height == w->height && capture->pixels)
    TransOffscreen(KT_BACKBUFFER, capture->pixels, capture->width, capture->height);
  return 0;
}

int32_t PasteSpriteToLayer(TreeNode* primary, TreeNode* second) {
  LayerRecord* src = RecordOf(primary);
  LayerRecord* dest = RecordOf(second);
  if (!src || !dest || !g_deviceReady.load()) return -1;
  // Fields in order: x, y, width, height, mode, widthLimit, heightLimit, source, dest. Mode 1 with
  // the destination's own size and limits recomputes the destination's existing layout, so its
  // tile sizes match.
  g_spriteUpload = SpriteUpload{static_cast<float>(dest->spriteX),
                                static_cast<float>(dest->spriteY),
                                dest->width,
                                dest->height,
                                1,
                                static_cast<int32_t>(std::min<uint32_t>(dest->uploadLimitWidth, INT32_MAX)),
                                static_cast<int32_t>(std::min<uint32_t>(dest->uploadLimitHeight, INT32_MAX)),
                                src,
                                dest};
  return KT_PASTESPRITE(1) == 0 ? 0 : -1;
}

int32_t RenderLayerThroughEffect(TreeNode* primary, TreeNode* second) {
  LayerRecord* rec = RecordOf(primary);
  if (!g_deviceReady.load() || !KT_BACKBUFFER || !g_effectTargetTexture || !rec) return 0;
  const DeviceApi& a = Api();
  DeviceScope scope(KT_D3DDevice);
  D3DSurface* target = nullptr;
  // Returns 0 without drawing when the effect target has no surface.
  if (DeviceFailed(a.getSurfaceLevel(g_effectTargetTexture, 0, &target)) || !target) return 0;
  if (!DeviceFailed(a.setRenderTarget(KT_D3DDevice, 0, target))) {
    ClearRenderTarget();
    a.beginScene(KT_D3DDevice);
    BeginEffectAndSamplers();
    int32_t error = 0;
    LayerRecord* mask = FindRecord(rec->maskPath, &error);
    LayerRecord* other = FindRecord(rec->secondPath, &error);
    if (!error) DrawLayerD3D(rec, mask, other, 1, rec->blendMode);
    EndEffect();
    a.endScene(KT_D3DDevice);
    LayerRecord* out = RecordOf(second);
    WindowRecord* w = g_windows[0];
    // AllocImagePixels sizes the output to window 0 before the read-back. A failed allocation
    // leaves the output untouched.
    if (out && w && w->width > 0 && w->height > 0 && AllocImagePixels(out, w->width, w->height, nullptr)) {
      MarkLayerDirty(second);
      TransOffscreen(target, out->pixels, w->width, w->height);
    }
  }
  // The back buffer becomes the target again even when the effect target was refused.
  a.setRenderTarget(KT_D3DDevice, 0, KT_BACKBUFFER);
  a.releaseSurface(target);
  return 0;
}
