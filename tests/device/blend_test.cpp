// Texture stages and blending against the model: every blend factor with
// every operation, alpha included, and the stage operations the layer
// drawing uses.
#include <cmath>
#include <string>

#include "device_fixture.h"
#include "display/d3d_draw.h"
#include "display/d3d_setup.h"

namespace {

// Sources and destinations each pixel of a case meets.
constexpr uint32_t kSources[] = {0xFF000000, 0x80FF8040, 0x40123456, 0xC0FEDCBA, 0x00FFFFFF, 0xFF7F8081};
constexpr uint32_t kDests[] = {0xFFFFFFFF, 0x80402010, 0x00000000, 0x7F9ABCDE, 0xFF102030, 0x40808080};
constexpr int kPairs = 6;

// Puts the destinations (blending off, exact), then draws each case's
// sources one pixel each with its blend; returns the pixels of case i at
// row i.
std::vector<uint32_t> DrawBlendCases(DeviceTest* t, const std::vector<std::array<uint32_t, 3>>& cases) {
  t->DiffuseOnly();
  t->Blend(false);
  for (size_t i = 0; i < cases.size(); ++i)
    for (int p = 0; p < kPairs; ++p) {
      const float x = static_cast<float>(i % 8) * kPairs + p, y = static_cast<float>(i / 8);
      t->Quad(x - 0.5f, y - 0.5f, x + 0.5f, y + 0.5f, 0, 0, 1, 1, kDests[p]);
    }
  for (size_t i = 0; i < cases.size(); ++i) {
    t->Blend(true, cases[i][0], cases[i][1], cases[i][2]);
    for (int p = 0; p < kPairs; ++p) {
      const float x = static_cast<float>(i % 8) * kPairs + p, y = static_cast<float>(i / 8);
      t->Quad(x - 0.5f, y - 0.5f, x + 0.5f, y + 0.5f, 0, 0, 1, 1, kSources[p]);
    }
  }
  return t->ReadBackBuffer();
}

TEST_F(DeviceTest, EveryBlendFactorAndOperationMatchesTheModel) {
  std::vector<std::array<uint32_t, 3>> cases;
  for (uint32_t op : {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT})
    for (uint32_t s = D3DBLEND_ZERO; s <= D3DBLEND_INVDESTCOLOR; ++s)
      for (uint32_t d = D3DBLEND_ZERO; d <= D3DBLEND_INVDESTCOLOR; ++d) cases.push_back({s, d, op});
  cases.push_back({D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN});
  cases.push_back({D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX});
  cases.push_back({D3DBLEND_SRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_MAX});  // factors ignored
  // 64 rows of 8 cases: three batches.
  for (size_t first = 0; first < cases.size(); first += 8 * 64) {
    std::vector<std::array<uint32_t, 3>> batch(cases.begin() + first,
                                               cases.begin() + std::min(cases.size(), first + 8 * 64));
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    const auto px = DrawBlendCases(this, batch);
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto& c = batch[i];
      // Exact where no fractional weight enters.
      const bool exact = c[2] == D3DBLENDOP_MIN || c[2] == D3DBLENDOP_MAX ||
                         ((c[0] == D3DBLEND_ZERO || c[0] == D3DBLEND_ONE) &&
                          (c[1] == D3DBLEND_ZERO || c[1] == D3DBLEND_ONE)) ||
                         (c[0] == D3DBLEND_ZERO && c[1] == D3DBLEND_SRCCOLOR);
      for (int p = 0; p < kPairs; ++p) {
        const uint32_t want =
            dref::Pack(dref::Blend(dref::Unpack(kSources[p]), dref::Unpack(kDests[p]), c[0], c[1], c[2]));
        const uint32_t got = px[(i / 8) * kSize + (i % 8) * kPairs + p];
        EXPECT_LE(ChannelDistance(want, got), exact ? 0 : 1)
            << "src " << c[0] << " dst " << c[1] << " op " << c[2] << " pair " << p << std::hex << ": want " << want
            << " got " << got;
      }
    }
  }
}

TEST_F(DeviceTest, UnknownBlendValuesAreRefusedAndChangeNothing) {
  EXPECT_EQ(api->setRenderState(device, D3DRS_SRCBLEND, 99), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->setRenderState(device, D3DRS_BLENDOP, 0), D3DERR_INVALIDCALL);
  uint32_t v = 0;
  api->getRenderState(device, D3DRS_SRCBLEND, &v);
  EXPECT_EQ(v, D3DBLEND_ONE);
  EXPECT_EQ(api->setTextureStageState(device, 0, D3DTSS_COLOROP, 200), D3DERR_INVALIDCALL);
}

// The stage sets: the layer drawing's modes and the other operations, with
// point sampling at texel centres and blending off. A stage without texture
// reads 0x00000000.
TEST_F(DeviceTest, StageOperationsMatchTheModel) {
  const uint32_t T = D3DTA_TEXTURE, D = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR;
  const dref::Stage off = {D3DTOP_DISABLE, T, C, D3DTOP_DISABLE, T, C};
  struct Case {
    const char* name;
    dref::Stage s0, s1;
    uint32_t factor;
    bool secondTexture;
  } cases[] = {
      {"normal", {D3DTOP_SELECTARG1, T, C, D3DTOP_MODULATE, T, F}, off, 0x80000000, false},
      {"add", {D3DTOP_SELECTARG1, T, C, D3DTOP_MODULATE, T, D}, off, 0, false},
      {"subtract", {D3DTOP_MODULATE, D, T, D3DTOP_MODULATE, D, T}, off, 0, false},
      {"multiply", {D3DTOP_MODULATE, D, T, D3DTOP_MODULATE, D, T},
       {D3DTOP_BLENDCURRENTALPHA, C, T, D3DTOP_SELECTARG1, C, C}, 0xFFFFFFFF, true},
      {"lighten (alpha weighted)", {D3DTOP_SELECTARG1, T, C, D3DTOP_MODULATE, T, D},
       {D3DTOP_BLENDCURRENTALPHA, C, F, D3DTOP_SELECTARG1, C, C}, 0, false},
      {"darken", {D3DTOP_MODULATE, T, D, D3DTOP_MODULATE, T, D},
       {D3DTOP_BLENDCURRENTALPHA, C, F, D3DTOP_SELECTARG1, C, C}, 0xFFFFFFFF, false},
      {"stage 1 without texture", {D3DTOP_SELECTARG1, T, C, D3DTOP_SELECTARG1, T, C},
       {D3DTOP_ADD, C, T, D3DTOP_ADD, C, T}, 0, false},
      {"modulate 2x, complement", {D3DTOP_MODULATE2X, T, D | D3DTA_COMPLEMENT, D3DTOP_SELECTARG2, T, D}, off, 0,
       false},
      {"alpha replicate, subtract", {D3DTOP_SUBTRACT, T, D | D3DTA_ALPHAREPLICATE, D3DTOP_MODULATE4X, T, D}, off, 0,
       false},
      {"blend texture and factor alpha", {D3DTOP_BLENDTEXTUREALPHA, D, F, D3DTOP_SELECTARG1, D, C},
       {D3DTOP_BLENDFACTORALPHA, T, C, D3DTOP_BLENDDIFFUSEALPHA, T, C}, 0x60A0B0C0, true},
      {"alpha disabled passes the diffuse alpha", {D3DTOP_SELECTARG1, T, C, D3DTOP_DISABLE, T, C}, off, 0, false},
  };
  const dref::Image img0 = RandomImage(16, 16, 3), img1 = RandomImage(16, 16, 4);
  D3DTexture* t0 = Upload(img0);
  D3DTexture* t1 = Upload(img1);
  Sampling(0, D3DTEXF_POINT);
  Sampling(1, D3DTEXF_POINT);
  const uint32_t diffuses[] = {0xFFFFFFFF, 0x80402010, 0x33CC8844};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetStage(0, c.s0);
    SetStage(1, c.s1);
    api->setRenderState(device, D3DRS_TEXTUREFACTOR, c.factor);
    api->setTexture(device, 0, t0);
    api->setTexture(device, 1, c.secondTexture ? t1 : nullptr);
    Blend(false);
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    for (int k = 0; k < 3; ++k) Quad(k * 16 - 0.5f, -0.5f, k * 16 + 15.5f, 15.5f, 0, 0, 1, 1, diffuses[k]);
    const auto px = ReadBackBuffer();
    int wrong = 0;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          dref::Rgba texel[3] = {dref::Unpack(img0.At(x, y)),
                                 c.secondTexture ? dref::Unpack(img1.At(x, y)) : dref::Rgba{}, dref::Rgba{}};
          const dref::Stage stages[2] = {c.s0, c.s1};
          const uint32_t want = dref::Pack(
              dref::RunStages(stages, 2, dref::Unpack(diffuses[k]), texel, dref::Unpack(c.factor)));
          const uint32_t got = px[y * kSize + k * 16 + x];
          if (ChannelDistance(want, got) > 1 && wrong++ < 5)
            ADD_FAILURE() << "diffuse " << k << " at " << x << "," << y << std::hex << " want " << want << " got "
                          << got;
        }
  }
  api->setTexture(device, 0, nullptr);
  api->setTexture(device, 1, nullptr);
  api->releaseTexture(t0);
  api->releaseTexture(t1);
}

// The layer drawing's blend modes on the device, each texel drawn over
// three destinations at layer alpha 128 and 255: a texel of the mode's
// neutral colour (white for multiply and darken, black for the others) and
// a transparent texel (grey, as decoded) leave the picture as it is; an
// opaque grey texel at full alpha gives the mode's picture. Beside them,
// the same cells drawn with the states these modes were first given show
// what those do to the picture: multiply and darken weighted the texel
// colour by the layer alpha twice and the blend towards white once (a white
// layer darkens the picture while it fades), lighten and exclusion left the
// texel alpha out (a transparent texel's grey lightens, or greys, the
// picture). Colour bytes only: the blend treats alpha alike in every row.
TEST_F(DeviceTest, LayerBlendModesLeaveThePictureUnderNeutralAndTransparentTexels) {
  constexpr uint32_t kDest[] = {0xFF102030, 0xFF80A0C0, 0xFFF0E0D0};
  constexpr uint32_t kGrey = 0xFF808080, kClear = 0x00808080;
  const uint32_t T = D3DTA_TEXTURE, Df = D3DTA_DIFFUSE, C = D3DTA_CURRENT, F = D3DTA_TFACTOR;
  const dref::Stage off = {D3DTOP_DISABLE, T, C, D3DTOP_DISABLE, T, C};
  struct Mode {
    int32_t mode;
    uint32_t neutral;
    double (*full)(double s, double d);  // the picture of an opaque texel at full alpha
    bool firstRows;                      // the first states are drawn beside
    dref::Stage s0, s1;
    uint32_t factor, src, dst, op;
    uint32_t faultTexel;  // the cell those states change: its texel, alpha and destination
    int32_t faultAlpha;
    uint32_t faultDest;
  };
  const Mode modes[] = {
      {2, 0xFF000000, [](double s, double d) { return std::max(d - s, 0.0); }, false, {}, {}, 0, 0, 0, 0, 0, 0, 0},
      {3, 0xFFFFFFFF, [](double s, double d) { return s * d; }, true,
       {D3DTOP_MODULATE, Df, T, D3DTOP_MODULATE, Df, T}, {D3DTOP_BLENDCURRENTALPHA, C, T, D3DTOP_SELECTARG1, C, C},
       0xFFFFFFFF, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, 0xFFFFFFFF, 128, kDest[2]},
      {5, 0xFF000000, [](double s, double d) { return s + d - s * d; }, false, {}, {}, 0, 0, 0, 0, 0, 0, 0},
      {6, 0xFF000000, [](double s, double d) { return std::max(s, d); }, true,
       {D3DTOP_MODULATE, T, Df, D3DTOP_MODULATE, T, Df}, off, 0, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, kClear,
       255, kDest[0]},
      {7, 0xFFFFFFFF, [](double s, double d) { return std::min(s, d); }, true,
       {D3DTOP_MODULATE, T, Df, D3DTOP_MODULATE, T, Df}, {D3DTOP_BLENDCURRENTALPHA, C, F, D3DTOP_SELECTARG1, C, C},
       0xFFFFFFFF, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN, 0xFFFFFFFF, 128, kDest[2]},
      {9, 0xFF000000, [](double s, double d) { return s + d - 2 * s * d; }, true,
       {D3DTOP_MODULATE, T, Df, D3DTOP_MODULATE, T, Df}, off, 0, D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCCOLOR,
       D3DBLENDOP_ADD, kClear, 255, kDest[0]},
  };
  dref::Image white;
  white.width = white.height = 4;
  white.texels.assign(16, 0xFFFFFFFF);
  dref::Image black = white;
  black.texels.assign(16, 0xFF000000);
  g_whiteTexture = Upload(white);
  g_blackTexture = Upload(black);
  Sampling(0, D3DTEXF_POINT);
  Sampling(1, D3DTEXF_POINT);
  const auto rgbDistance = [](uint32_t a, uint32_t b) { return ChannelDistance(a | 0xFF000000, b | 0xFF000000); };
  for (const Mode& m : modes) {
    SCOPED_TRACE("mode " + std::to_string(m.mode));
    dref::Image img;
    img.width = 3;
    img.height = 1;
    img.texels = {m.neutral, kClear, kGrey};
    D3DTexture* tex = Upload(img);
    // Row 0: alpha 128, row 1: alpha 255, each with the engine's states;
    // rows 2 and 3 the same with the first states.
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    for (int row = 0; row < 4; ++row) {
      const int32_t a = row % 2 == 0 ? 128 : 255;
      const bool first = row >= 2;
      if (first && !m.firstRows) continue;
      DiffuseOnly();
      Blend(false);
      for (int k = 0; k < 3; ++k) Quad(k * 3 - 0.5f, row - 0.5f, k * 3 + 2.5f, row + 0.5f, 0, 0, 1, 1, kDest[k]);
      api->setTexture(device, 0, tex);
      api->setTexture(device, 1, nullptr);
      if (first) {
        SetStage(0, m.s0);
        SetStage(1, m.s1);
        api->setTextureStageState(device, 2, D3DTSS_COLOROP, D3DTOP_DISABLE);
        api->setTexture(device, 1, m.mode == 3 ? g_whiteTexture : nullptr);
        api->setRenderState(device, D3DRS_TEXTUREFACTOR, m.factor);
        Blend(true, m.src, m.dst, m.op);
      } else {
        api->setRenderState(device, D3DRS_ALPHABLENDENABLE, 1);
        ASSERT_TRUE(SetLayerBlendStates(device, m.mode, a));
      }
      for (int k = 0; k < 3; ++k)
        Quad(k * 3 - 0.5f, row - 0.5f, k * 3 + 2.5f, row + 0.5f, 0, 0, 1, 1, static_cast<uint32_t>(a) * 0x01010101u);
      api->setTexture(device, 0, nullptr);
      api->setTexture(device, 1, nullptr);
    }
    const auto px = ReadBackBuffer();
    for (int row = 0; row < 2; ++row)
      for (int k = 0; k < 3; ++k) {
        EXPECT_LE(rgbDistance(px[row * kSize + k * 3], kDest[k]), 1) << "neutral texel, row " << row << ", dest " << k;
        EXPECT_LE(rgbDistance(px[row * kSize + k * 3 + 1], kDest[k]), 1)
            << "transparent texel, row " << row << ", dest " << k;
      }
    for (int k = 0; k < 3; ++k) {
      const dref::Rgba d = dref::Unpack(kDest[k]);
      const double s = 128.0 / 255.0;
      const dref::Rgba want = {m.full(s, d.r), m.full(s, d.g), m.full(s, d.b), 1.0};
      EXPECT_LE(rgbDistance(px[kSize + k * 3 + 2], dref::Pack(want)), 1) << "grey texel at full alpha, dest " << k;
    }
    if (m.firstRows) {
      const int row = m.faultAlpha == 128 ? 2 : 3;
      const int k = m.faultDest == kDest[0] ? 0 : m.faultDest == kDest[1] ? 1 : 2;
      const int t = m.faultTexel == kClear ? 1 : 0;
      EXPECT_GE(rgbDistance(px[row * kSize + k * 3 + t], m.faultDest), 32)
          << "the first states leave the picture as it is" << std::hex << " got " << px[row * kSize + k * 3 + t];
    }
    api->releaseTexture(tex);
  }
  api->releaseTexture(g_whiteTexture);
  api->releaseTexture(g_blackTexture);
  g_whiteTexture = g_blackTexture = nullptr;
}

}  // namespace
