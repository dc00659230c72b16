// Uploads, layer drawing and device reset over the recording device table:
// tile layouts and their refusals, the sprite paste's checks, quad
// positions and texel shifts, a turned layer, the states of every blend
// mode, the passes' parameters, the capture, the E-mote pass, and the
// rebuilds of a lost device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/tree.h"
#include "d3d_fixture.h"
#include "display/d3d_draw.h"
#include "display/d3d_reset.h"
#include "display/texts.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "support/layer_fixture.h"

using namespace display_text;

namespace {

// Window 0 (64 x 48) showing the layer set W0, a device set up on it.
struct DrawScene {
  DrawScene() {
    s.window.record.rootLayer = tree.Node("W0", 1);
    EXPECT_EQ(InitDirect3D(), 0);
    s.device.log.clear();
  }
  ~DrawScene() {
    ReleaseDirect3D();
    s.window.record.rootLayer = nullptr;
    g_deviceResetRequest.store(0);
    g_emoteDeviceHooks = {};
  }
  // A layer of w x h pixels (each pixel its index), uploaded.
  LayerRecord* Layer(const char* path, int32_t w, int32_t h, int64_t z = 1, bool upload = true) {
    LayerRecord* r = CreateBlankLayerImage(path, w, h, z, 0);
    EXPECT_NE(r, nullptr);
    for (int32_t i = 0; i < w * h; ++i) memcpy(r->pixels + i * 4, &i, 4);
    r->attachKind = LAYER_ATTACH_TEXTURES;
    if (upload) {
      EXPECT_EQ(UploadLayerImage(r, 0, 0, 0), 0);
    }
    return r;
  }
  int32_t Count(const std::string& line) const {
    int32_t n = 0;
    for (const std::string& l : s.device.log) n += l == line ? 1 : 0;
    return n;
  }
  SetupScope s;
  LayerTreeFixture tree{64, 48};
};

std::vector<int32_t> Widths(const LayerRecord* r) { return {r->tileWidths, r->tileWidths + r->tilesAcross}; }
std::vector<int32_t> Heights(const LayerRecord* r) { return {r->tileHeights, r->tileHeights + r->tilesDown}; }

}  // namespace

TEST(DeviceUpload, TileLayouts) {
  struct Case {
    int32_t w, h;
    uint32_t widthLimit, heightLimit;
    std::vector<int32_t> widths, heights;
  } cases[] = {
      {1000, 300, 0, 0, {512, 512}, {256, 64}},
      {300, 100, 0, 0, {512}, {128}},
      {513, 257, 0, 0, {512, 16}, {256, 16}},
      {1000, 300, 128, 64, {128, 128, 128, 128, 128, 128, 128, 128}, {64, 64, 64, 64, 64}},
      {1, 1, 0, 0, {512}, {16}},
  };
  for (const Case& c : cases) {
    DrawScene scene;
    LayerRecord* r = scene.Layer("W0/a", c.w, c.h, 1, false);
    ASSERT_EQ(UploadLayerImage(r, 0, c.widthLimit, c.heightLimit), 0) << c.w;
    EXPECT_EQ(Widths(r), c.widths) << c.w << "x" << c.h;
    EXPECT_EQ(Heights(r), c.heights) << c.w << "x" << c.h;
    const size_t tiles = c.widths.size() * c.heights.size();
    for (size_t i = 0; i < LAYER_TEXTURE_TILES; ++i) EXPECT_EQ(r->textureTiles[i] != nullptr, i < tiles) << i;
    EXPECT_EQ(r->spriteX, int64_t{c.w} * 50);
    EXPECT_EQ(r->spriteY, int64_t{c.h} * 50);
    EXPECT_EQ(r->uploadLimitWidth, c.widthLimit);
    // A second upload makes the same layout, not one appended to it.
    ASSERT_EQ(UploadLayerImage(r, 0, c.widthLimit, c.heightLimit), 0);
    EXPECT_EQ(Widths(r), c.widths);
  }
}

TEST(DeviceUpload, PixelsAndZeroPadding) {
  DrawScene scene;
  LayerRecord* r = scene.Layer("W0/a", 600, 300);
  ASSERT_EQ(r->tilesAcross, 2);
  ASSERT_EQ(r->tilesDown, 2);
  // Tile (row 1, column 1) holds image pixels from (512, 256); right of
  // column 599 and below row 299 it is 0x00000000.
  const std::vector<uint32_t> px = FakeDevice::Pixels(r->textureTiles[3]);
  const uint32_t tw = FakeDevice::Width(r->textureTiles[3]);
  EXPECT_EQ(tw, 128u);
  EXPECT_EQ(px[0], static_cast<uint32_t>(256 * 600 + 512));
  EXPECT_EQ(px[87], static_cast<uint32_t>(256 * 600 + 599));
  EXPECT_EQ(px[88], 0u);
  EXPECT_EQ(px[43 * tw], static_cast<uint32_t>(299 * 600 + 512));
  EXPECT_EQ(px[44 * tw], 0u);
}

TEST(DeviceUpload, Refusals) {
  {
    // Too many columns for the device: the 32nd stops the upload.
    DrawScene scene;
    g_maxTextureWidth = 256;
    LayerRecord* r = scene.Layer("W0/a", 8192, 1, 1, false);
    EXPECT_EQ(UploadLayerImage(r, 0, 0, 0), -1);
    ASSERT_EQ(scene.s.fake.boxes.size(), 1u);
    EXPECT_EQ(scene.s.fake.boxes[0].caption, "<null>");
    EXPECT_EQ(scene.s.fake.boxes[0].text, kDxTxnumText);
    EXPECT_EQ(scene.Count("createTexture 256x16"), 0);
  }
  {
    DrawScene scene;
    g_maxTextureHeight = 16;
    LayerRecord* r = scene.Layer("W0/a", 1, 600, 1, false);
    EXPECT_EQ(UploadLayerImage(r, 0, 0, 0), -1);
    ASSERT_EQ(scene.s.fake.boxes.size(), 1u);
    EXPECT_EQ(scene.s.fake.boxes[0].caption, "");
    EXPECT_EQ(scene.s.fake.boxes[0].text.rfind("TYNUM Overflow Error. SX = 1, SY = 600", 0), 0u);
  }
  {
    // More tiles than a record holds: refused before any texture is made.
    DrawScene scene;
    // 17 columns of 32 and 16 rows of 16.
    LayerRecord* r = scene.Layer("W0/a", 17 * 32, 16 * 16, 1, false);
    EXPECT_EQ(UploadLayerImage(r, 0, 32, 16), -1);
    for (D3DTexture* t : r->textureTiles) EXPECT_EQ(t, nullptr);
    EXPECT_EQ(scene.Count("createTexture 32x16"), 0);
  }
  {
    // A texture the device cannot make: the VRAM box.
    DrawScene scene;
    g_deviceFaults.failAt[DEVCALL_CREATE_TEXTURE] = g_deviceFaults.calls[DEVCALL_CREATE_TEXTURE] + 1;
    LayerRecord* r = scene.Layer("W0/a", 8, 8, 1, false);
    EXPECT_EQ(UploadLayerImage(r, 0, 0, 0), -1);
    ASSERT_EQ(scene.s.fake.boxes.size(), 1u);
    EXPECT_EQ(scene.s.fake.boxes[0].text, kDxVramText);
  }
  {
    // A staging surface that cannot be made: the transfer box, the level
    // stays unfilled, the upload goes on.
    DrawScene scene;
    g_deviceFaults.failAt[DEVCALL_CREATE_OFFSCREEN] = g_deviceFaults.calls[DEVCALL_CREATE_OFFSCREEN] + 1;
    LayerRecord* r = scene.Layer("W0/a", 8, 8, 1, false);
    EXPECT_EQ(UploadLayerImage(r, 0, 0, 0), 0);
    ASSERT_EQ(scene.s.fake.boxes.size(), 1u);
    EXPECT_EQ(scene.s.fake.boxes[0].caption, kDxErrorCaption);
    EXPECT_EQ(scene.s.fake.boxes[0].text, kDxSurfaceTransferText);
  }
  // No device: -1 without a box.
  FakePlatform fake;
  LayerRecord rec{};
  EXPECT_EQ(UploadLayerImage(&rec, 0, 0, 0), -1);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST(DeviceUpload, SixteenBitConversionAndEmoteTile) {
  for (uint8_t dither : {0, 1}) {
    DrawScene scene;
    g_textures16Bit = 1;
    g_textureDither = dither;
    scene.Layer("W0/a", 8, 8);
    const uint32_t filter = D3DX_FILTER_BOX | (dither ? D3DX_FILTER_DITHER_DIFFUSION : 0);
    EXPECT_EQ(scene.Count("loadSurfaceFromSurface " + std::to_string(filter)), 1) << int(dither);
    g_textures16Bit = 0;
    g_textureDither = 1;
  }
  DrawScene scene;
  g_emoteEnabled = 1;
  LayerRecord* r = scene.Layer("W0/c", 2, 2, 1, false);
  r->attachKind = LAYER_ATTACH_EMOTE;
  EXPECT_EQ(UploadLayerImage(r, 0, 0, 0), 0);
  g_emoteEnabled = 0;
  EXPECT_EQ(Widths(r), std::vector<int32_t>{64});
  EXPECT_EQ(Heights(r), std::vector<int32_t>{48});
  EXPECT_EQ(scene.Count("createTexture 64x48"), 1);
  EXPECT_EQ(scene.Count("loadSurfaceFromSurface 5"), 0);
}

// Writing into existing textures checks the source and every tile first.
TEST(DeviceUpload, PasteRefusalsWriteNothing) {
  DrawScene scene;
  LayerRecord* dest = scene.Layer("W0/d", 40, 20);
  LayerRecord* small = scene.Layer("W0/s", 10, 10, 2, false);
  const std::vector<uint32_t> before = FakeDevice::Pixels(dest->textureTiles[0]);
  struct Case {
    const char* what;
    LayerRecord* source;
    int32_t w, h;
  } cases[] = {{"source too small", small, 40, 20}, {"a tile missing", dest, 40, 300}, {"wrong tile size", dest, 600, 20}};
  for (const Case& c : cases) {
    g_spriteUpload = SpriteUpload{0, 0, c.w, c.h, 1, 0, 0, c.source, dest};
    EXPECT_EQ(KT_PASTESPRITE(1), -1) << c.what;
    EXPECT_EQ(FakeDevice::Pixels(dest->textureTiles[0]), before) << c.what;
  }
  // A fitting paste writes and stores its position.
  LayerRecord* src = scene.Layer("W0/p", 40, 20, 3, false);
  for (int32_t i = 0; i < 800; ++i) memset(src->pixels + i * 4, 0x7F, 4);
  g_spriteUpload = SpriteUpload{300, 400, 40, 20, 1, 0, 0, src, dest};
  EXPECT_EQ(KT_PASTESPRITE(1), 0);
  EXPECT_EQ(FakeDevice::Pixels(dest->textureTiles[0])[0], 0x7F7F7F7Fu);
  EXPECT_EQ(dest->spriteX, 300);
  EXPECT_EQ(dest->spriteY, 400);
}

TEST(DeviceDraw, QuadPositionsAndTexelShifts) {
  struct Case {
    int64_t x100, y100;
    float x0, y0;
  } cases[] = {{1000, 2000, 9.5f, 19.5f}, {0, 0, -0.5f, -0.5f}, {1025, -50, 9.75f, -1.0f}};
  for (const Case& c : cases) {
    DrawScene scene;
    LayerRecord* r = scene.Layer("W0/a", 64, 32);
    r->x100 = c.x100;
    r->y100 = c.y100;
    ASSERT_EQ(DrawLayerD3D(r, nullptr, nullptr, 1, 0), 0);
    ASSERT_EQ(scene.s.device.draws.size(), 1u);
    const LayerVertex* q = scene.s.device.draws[0].quad;
    const float x1 = c.x0 + 512.0f, y1 = c.y0 + 32.0f;
    EXPECT_EQ(q[0].x, c.x0);
    EXPECT_EQ(q[0].y, y1);
    EXPECT_EQ(q[1].x, x1);
    EXPECT_EQ(q[2].y, c.y0);
    EXPECT_EQ(q[3].x, x1);
    EXPECT_EQ(q[3].y, c.y0);
    EXPECT_EQ(q[0].rhw, 1.0f);
    EXPECT_EQ(q[0].diffuse, 0xFFFFFFFFu);
    EXPECT_EQ(q[2].uv[0][0], 0.0f + TexelShift(c.x0, 512));
    EXPECT_EQ(q[3].uv[0][0], 1.0f + TexelShift(x1, 512));
    EXPECT_EQ(q[0].uv[0][1], 1.0f + TexelShift(y1, 32));
  }
  // Whole positions shift by +1/8 texel (the -0.5 edge), 0 by -1/8.
  EXPECT_EQ(TexelShift(9.5f, 512), 0.5f / 512 * 0.25f);
  EXPECT_EQ(TexelShift(-0.5f, 512), -0.5f / 512 * 0.25f);
  EXPECT_EQ(TexelShift(INFINITY, 512), 0.0f);
  EXPECT_EQ(TexelShift(1e30f, 512), 0.0f);
}

TEST(DeviceDraw, ARollOfNinetyDegreesAboutTheSpritePosition) {
  DrawScene scene;
  LayerRecord* r = scene.Layer("W0/a", 16, 16);  // one tile of 512 x 16
  r->angle3 = 9000.0f;
  r->spriteX = 0;
  r->spriteY = 0;
  ASSERT_EQ(DrawLayerD3D(r, nullptr, nullptr, 1, 0), 0);
  const LayerVertex* q = scene.s.device.draws.at(0).quad;
  // (x, y) turns into (-y, x) about (0, 0): the corner (511.5, -0.5) goes
  // to (0.5, 511.5).
  EXPECT_NEAR(q[3].x, 0.5f, 1e-4);
  EXPECT_NEAR(q[3].y, 511.5f, 1e-4);
}

// The states of each mode. Subtract and screen weight the texel colour by
// the diffuse (the layer alpha) in stage 0 and by the current alpha again
// (the blend factor or stage 1); multiply and darken take the texel colour
// as it is in stage 0 and weight it by the current alpha only in stage 1;
// lighten and exclusion, weighted in stage 0, are blended towards black by
// the current alpha in stage 1 (the texture factor, 0).
TEST(DeviceDraw, BlendModeStates) {
  struct Row {
    int32_t mode;
    uint32_t c0op, c0a1, c0a2, a0op, a0a1, a0a2, c1op, c1a2, a1op, tfactor, src, dst, op;
  };
  const uint32_t T = D3DTA_TEXTURE, Df = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR;
  const uint32_t SEL = D3DTOP_SELECTARG1, MOD = D3DTOP_MODULATE, DIS = D3DTOP_DISABLE, BCA = D3DTOP_BLENDCURRENTALPHA;
  const Row rows[] = {
      {0, SEL, T, Df, MOD, T, F, DIS, C, DIS, 0x80000000u, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {1, SEL, T, Df, MOD, T, Df, DIS, C, DIS, 0, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {2, MOD, Df, T, MOD, Df, T, DIS, C, DIS, 0, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
      {3, SEL, T, Df, MOD, Df, T, BCA, T, SEL, 0xFFFFFFFFu, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
      {5, MOD, T, Df, MOD, T, Df, BCA, T, SEL, 0, D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE, D3DBLENDOP_ADD},
      {6, MOD, T, Df, MOD, T, Df, BCA, F, SEL, 0, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},
      {7, SEL, T, Df, MOD, T, Df, BCA, F, SEL, 0xFFFFFFFFu, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN},
      {9, MOD, T, Df, MOD, T, Df, BCA, F, SEL, 0, D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD},
      {4, SEL, T, Df, MOD, T, F, DIS, C, DIS, 0x80000000u, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {8, SEL, T, Df, MOD, T, F, DIS, C, DIS, 0x80000000u, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
      {18, SEL, T, Df, MOD, T, F, DIS, C, DIS, 0x80000000u, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA,
       D3DBLENDOP_ADD},
  };
  for (const Row& w : rows) {
    DrawScene scene;
    LayerRecord* r = scene.Layer("W0/a", 8, 8);
    r->alpha = 128;
    // A previous layer's lighten states must not carry over.
    ASSERT_EQ(DrawLayerD3D(r, nullptr, nullptr, 1, 6), 0);
    ASSERT_EQ(DrawLayerD3D(r, nullptr, nullptr, 1, w.mode), 0);
    const FakeDrawCall& d = scene.s.device.draws.at(1);
    EXPECT_EQ(d.stages[0][0], w.c0op) << w.mode;
    EXPECT_EQ(d.stages[0][1], w.c0a1) << w.mode;
    EXPECT_EQ(d.stages[0][2], w.c0a2) << w.mode;
    EXPECT_EQ(d.stages[0][3], w.a0op) << w.mode;
    EXPECT_EQ(d.stages[0][4], w.a0a1) << w.mode;
    EXPECT_EQ(d.stages[0][5], w.a0a2) << w.mode;
    EXPECT_EQ(d.stages[1][0], w.c1op) << w.mode;
    EXPECT_EQ(d.stages[1][3], w.a1op) << w.mode;
    if (w.c1op != DIS) {
      EXPECT_EQ(d.stages[1][1], C) << w.mode;
      EXPECT_EQ(d.stages[1][2], w.c1a2) << w.mode;
      EXPECT_EQ(d.stages[1][4], C) << w.mode;
    }
    EXPECT_EQ(d.renderStates[0], w.tfactor) << w.mode;
    EXPECT_EQ(d.renderStates[1], w.src) << w.mode;
    EXPECT_EQ(d.renderStates[2], w.dst) << w.mode;
    EXPECT_EQ(d.renderStates[3], w.op) << w.mode;
    const bool diffuseAlpha = w.mode <= 3 || w.mode == 5 || w.mode == 6 || w.mode == 7 || w.mode == 9;
    EXPECT_EQ(d.quad[0].diffuse, diffuseAlpha ? 0x80808080u : 0xFF000000u) << w.mode;
    if (w.mode == 3) {
      EXPECT_EQ(d.textures[1], g_whiteTexture);
    }
    if (w.mode == 5) {
      EXPECT_EQ(d.textures[1], g_blackTexture);
    }
  }
}

TEST(DeviceDraw, PassParameters) {
  struct Case {
    bool mask;
    int16_t progress, slope, fade;
    int32_t mode;
    std::vector<std::string> params;
  };
  auto hex = [](float v) {
    char b[64];
    snprintf(b, sizeof b, "%a", static_cast<double>(v));
    return std::string(b);
  };
  const Case cases[] = {
      {false, 0, 0, 128, 0, {"KT_AlphaVal=" + hex(1.0f), "KT_Weighting=" + hex(0.0f), "KT_FadeVal=" + hex(0.5f)}},
      {false, 0, 0, 256, 3, {"KT_AlphaVal=" + hex(1.0f), "KT_Weighting=" + hex(2.0f), "KT_FadeVal=" + hex(1.0f)}},
      {true, 256, 200, 0, 6,
       {"KT_AlphaVal=" + hex(1.0f), "KT_Weighting=" + hex(1.0f),
        "KT_FadeVal=" + hex(256.0f * (256.0f / 200.0f + 128.0f) / 65536.0f), "KT_FadeVal2=" + hex(200.0f)}},
      {true, 0, 200, 0, 0,
       {"KT_AlphaVal=" + hex(1.0f), "KT_Weighting=" + hex(0.0f), "KT_FadeVal=" + hex(0.0f),
        "KT_FadeVal2=" + hex(200.0f)}},
  };
  for (const Case& c : cases) {
    DrawScene scene;
    LayerRecord* r = scene.Layer("W0/a", 8, 8);
    LayerRecord* other = scene.Layer("W0/b", 8, 8, 2);
    r->alpha = 256;
    r->maskProgress = c.progress;
    r->maskSlope = c.slope;
    r->fadeLevel = c.fade;
    scene.s.device.log.clear();
    ASSERT_EQ(DrawLayerD3D(r, c.mask ? other : nullptr, c.mask ? nullptr : other, 1, c.mode), 0);
    std::vector<std::string> params;
    for (const std::string& l : scene.s.device.log)
      if (l.rfind("KT_", 0) == 0) params.push_back(l);
    EXPECT_EQ(params, c.params) << c.mode;
    EXPECT_EQ(scene.Count(c.mask ? "beginPass 1" : "beginPass 0"), 1);
    EXPECT_EQ(scene.Count("endPass"), 1);
    // Stage 1 holds the other tile, except where multiply and screen blend
    // towards their white and black textures.
    EXPECT_EQ(scene.s.device.draws.at(0).textures[1], c.mode == 3 ? g_whiteTexture : other->textureTiles[0]);
  }
}

TEST(DeviceDraw, CaptureGetsTheBackBufferOnlyAtTheWindowSize) {
  for (int32_t w : {64, 32}) {
    DrawScene scene;
    LayerRecord* capture = CreateBlankLayerImage("W0/cap", w, 48, 5, 0);
    ASSERT_NE(capture, nullptr);
    memset(capture->pixels, 0xEE, static_cast<size_t>(w) * 48 * 4);
    g_captureLayer = scene.tree.Node("W0/cap");
    EXPECT_EQ(RenderFrameD3D(), 0);
    const uint32_t expected = w == 64 ? 0x00000000u : 0xEEEEEEEEu;
    EXPECT_EQ(PixelAt(capture, 0, 0), expected) << w;
    EXPECT_EQ(PixelAt(capture, w - 1, 47), expected) << w;
    EXPECT_EQ(g_deviceFaults.frames, 1u);
    g_captureLayer = nullptr;
    // Without a capture layer (and not device-only) no frame is drawn.
    EXPECT_EQ(RenderFrameD3D(), 0);
    EXPECT_EQ(g_deviceFaults.frames, 1u);
  }
}

namespace {
std::vector<std::string> g_hookCalls;
void HookDraw(LayerRecord*) { g_hookCalls.push_back("draw"); }
void HookAdvance(LayerRecord*, float ms) { g_hookCalls.push_back("advance " + std::to_string(ms)); }
}  // namespace

// The character's pass: cleared to 0x00808080, the player drawn into its
// tile; skipped when the tile cannot be the target or there is no player.
TEST(DeviceDraw, EmotePass) {
  int player;
  struct Case {
    bool player;
    bool targetFails;
    std::vector<std::string> hooks;
  } cases[] = {{true, false, {"advance 20.000000", "draw"}}, {true, true, {}}, {false, false, {}}};
  for (const Case& c : cases) {
    DrawScene scene;
    g_emoteEnabled = 1;
    g_hookCalls.clear();
    g_emoteDeviceHooks.draw = HookDraw;
    g_emoteDeviceHooks.advance = HookAdvance;
    LayerRecord* r = scene.Layer("W0/c", 2, 2, 1, false);
    r->attachKind = LAYER_ATTACH_EMOTE;
    ASSERT_EQ(UploadLayerImage(r, 0, 0, 0), 0);
    r->emotePlayer = c.player ? &player : nullptr;
    g_emotePlayers[0] = r;
    g_emoteFrameMs[0] = 20.0f;
    LayerRecord* capture = CreateBlankLayerImage("W0/cap", 64, 48, 5, 0);
    g_captureLayer = scene.tree.Node("W0/cap");
    if (c.targetFails) g_deviceFaults.failAt[DEVCALL_SET_RENDER_TARGET] = g_deviceFaults.calls[DEVCALL_SET_RENDER_TARGET] + 2;
    scene.s.device.log.clear();
    EXPECT_EQ(RenderFrameD3D(), 0);
    EXPECT_EQ(g_hookCalls, c.hooks);
    EXPECT_EQ(scene.Count("clear 00808080"), c.hooks.empty() ? 0 : 1);
    EXPECT_EQ(g_emoteFrameMs[0], c.hooks.empty() ? 20.0f : 0.0f);
    // The back buffer was cleared once, at the frame's start, either way.
    EXPECT_EQ(scene.Count("clear 00000000"), 1);
    (void)capture;
    g_captureLayer = nullptr;
    g_emotePlayers[0] = nullptr;
    g_emoteFrameMs[0] = 0.0f;
    r->emotePlayer = nullptr;
    g_emoteEnabled = 0;
  }
}

TEST(DeviceReset, LostDeviceAnswers) {
  struct Case {
    const char* what;
    std::vector<int32_t> answers;
    bool repeat;
    bool request;
    int32_t rebuilds;
  } cases[] = {
      {"ok", {D3D_OK}, false, false, 0},
      {"not reset once", {D3DERR_DEVICENOTRESET, D3D_OK}, false, false, 1},
      {"lost", {D3DERR_DEVICELOST}, false, false, 0},
      {"a request", {D3D_OK}, false, true, 1},
      {"asks for ever", {D3DERR_DEVICENOTRESET}, true, false, 2},
  };
  for (const Case& c : cases) {
    DrawScene scene;
    LayerRecord* a = scene.Layer("W0/a", 8, 8);
    CreateBlankLayerImage("W0/g", 16, 16, 2, 1);
    LayerRecord* inGroup = scene.Layer("W0/g/b", 8, 8, 1);
    CreateBlankLayerImage("W0/cap", 64, 48, 5, 0);
    g_captureLayer = scene.tree.Node("W0/cap");
    g_deviceFaults.cooperative = c.answers.data();
    g_deviceFaults.cooperativeLength = static_cast<uint32_t>(c.answers.size());
    g_deviceFaults.repeatLast = c.repeat;
    if (c.request) g_deviceResetRequest.store(1);
    scene.s.device.log.clear();
    EXPECT_EQ(RenderFrameD3D(), 0) << c.what;
    const int32_t rebuilds = scene.Count("createDevice hardware");
    EXPECT_EQ(rebuilds, c.rebuilds) << c.what;
    EXPECT_EQ(g_deviceResetRequest.load(), 0) << c.what;
    EXPECT_EQ(g_gpuDrawing, 1) << c.what;
    // Every texture layer of the main tree, in a group too, has textures
    // of the new device.
    EXPECT_NE(a->textureTiles[0], nullptr) << c.what;
    EXPECT_NE(inGroup->textureTiles[0], nullptr) << c.what;
    EXPECT_EQ(scene.s.device.liveDevices(), 1) << c.what;
    g_captureLayer = nullptr;
  }
}

TEST(DeviceReset, AFailedRebuildFallsBackToCpuDrawing) {
  DrawScene scene;
  LayerRecord* a = scene.Layer("W0/a", 8, 8);
  CreateBlankLayerImage("W0/cap", 64, 48, 5, 0);
  g_captureLayer = scene.tree.Node("W0/cap");
  g_gpuFilterMode = 2;
  g_cpuDrawing = 0;
  g_deviceFaults.failAt[DEVCALL_CREATE_OBJECT] = g_deviceFaults.calls[DEVCALL_CREATE_OBJECT] + 1;
  g_deviceResetRequest.store(1);
  const uint32_t frames = g_deviceFaults.frames;
  EXPECT_EQ(RenderFrameD3D(), 0);
  ASSERT_EQ(scene.s.fake.boxes.size(), 2u);
  EXPECT_EQ(scene.s.fake.boxes[0].text, kDxObjectText);
  EXPECT_EQ(scene.s.fake.boxes[1].caption, "");
  EXPECT_EQ(scene.s.fake.boxes[1].text, kDxFallBackText);
  EXPECT_EQ(g_gpuDrawing, 0);
  EXPECT_EQ(g_cpuDrawing, 1);
  EXPECT_EQ(g_gpuFilterMode, 0);
  EXPECT_EQ(g_gpuPresent, 0);
  EXPECT_EQ(KT_D3DDevice, nullptr);
  EXPECT_EQ(a->textureTiles[0], nullptr);
  EXPECT_EQ(scene.s.device.liveDevices(), 0);
  EXPECT_EQ(scene.s.device.liveObjects(), 0);
  // No further device frame.
  EXPECT_EQ(RenderFrameD3D(), 0);
  EXPECT_EQ(g_deviceFaults.frames, frames);
  g_captureLayer = nullptr;
  g_gpuFilterMode = 0;
}

// A second layer with fewer tiles than the layer drawn gives the tiles it
// lacks no texture (they read 0x00000000) rather than a tile read past its
// layout.
TEST(DeviceDraw, ASecondLayerWithFewerTiles) {
  DrawScene scene;
  LayerRecord* r = scene.Layer("W0/a", 600, 8);     // two columns
  LayerRecord* second = scene.Layer("W0/b", 8, 8);  // one tile
  second->textureTiles[1] = second->textureTiles[0];  // a stale slot past its layout
  ASSERT_EQ(DrawLayerD3D(r, nullptr, second, 1, 0), 0);
  ASSERT_EQ(scene.s.device.draws.size(), 2u);
  EXPECT_EQ(scene.s.device.draws[0].textures[1], second->textureTiles[0]);
  EXPECT_EQ(scene.s.device.draws[1].textures[1], nullptr);
  second->textureTiles[1] = nullptr;
}

namespace {
int g_refreshes = 0;
int g_releases = 0;
std::string g_playerSteps;
}  // namespace

// With E-mote, a rebuild suspends the players before anything of the device
// goes and resumes them once the new device is made, then refreshes the
// view and asks for a full redraw.
TEST(DeviceReset, WithEmoteTheViewIsRefreshedAndTheFrameRedrawn) {
  DrawScene scene;
  g_emoteEnabled = 1;
  g_refreshes = g_releases = 0;
  g_playerSteps.clear();
  g_emoteDeviceHooks.refreshView = [] { ++g_refreshes; };
  g_emoteDeviceHooks.releaseAllPlayers = [] { ++g_releases; };
  g_emoteDeviceHooks.suspendPlayers = [] { g_playerSteps += KT_D3DDevice ? "suspend " : "suspend-late "; };
  g_emoteDeviceHooks.resumePlayers = [] { g_playerSteps += g_deviceReady.load() ? "resume" : "resume-early"; };
  CreateBlankLayerImage("W0/cap", 64, 48, 5, 0);
  g_captureLayer = scene.tree.Node("W0/cap");
  const int32_t answers[] = {D3DERR_DEVICENOTRESET, D3D_OK};
  g_deviceFaults.cooperative = answers;
  g_deviceFaults.cooperativeLength = 2;
  g_forceRedraw = 0;
  EXPECT_EQ(RenderFrameD3D(), 0);
  EXPECT_EQ(g_forceRedraw, 1);
  EXPECT_GE(g_releases, 1);
  EXPECT_EQ(g_playerSteps, "suspend resume");
  EXPECT_EQ(g_refreshes, 2) << "the set-up's refresh and the rebuild's";
  g_emoteEnabled = 0;
  g_captureLayer = nullptr;
  g_forceRedraw = 0;
}

// A frame, and the effect render, run in one device scope: outside one,
// every call makes the GL context current and releases it, and the driver
// flushes after each quad.
TEST(DeviceDraw, AFrameAndTheEffectRenderDrawInsideOneScope) {
  DrawScene scene;
  scene.Layer("W0/a", 600, 300);
  CreateBlankLayerImage("W0/cap", 64, 48, 5, 0);
  CreateBlankLayerImage("W0/out", 8, 8, 6, 0);
  g_captureLayer = scene.tree.Node("W0/cap");
  scene.s.device.draws.clear();
  EXPECT_EQ(RenderFrameD3D(), 0);
  EXPECT_EQ(RenderLayerThroughEffect(scene.tree.Node("W0/a"), scene.tree.Node("W0/out")), 0);
  g_captureLayer = nullptr;
  ASSERT_EQ(scene.s.device.draws.size(), 2u * 4u) << "2 x 2 tiles, twice";
  for (const FakeDrawCall& d : scene.s.device.draws) EXPECT_EQ(d.scopeDepth, 1);
  EXPECT_EQ(scene.s.device.scopeDepth, 0);
}
