// Clears, quads, coverage and clipping, the texture-coordinate shifts, and
// the device's caps and default states.
#include <cmath>
#include <limits>

#include "device_fixture.h"

namespace {

constexpr uint32_t kClear = 0x20406080;
constexpr uint32_t kInk = 0xFFC08040;

// Driver caps are square and lie between 2048 and 8192, with pixel shader 3.0; injected caps
// replace them.
TEST_F(DeviceTest, CapsAreTheDriversCappedAt8192UnlessInjected) {
  D3DCaps caps{};
  ASSERT_EQ(api->getDeviceCaps(device, &caps), D3D_OK);
  EXPECT_GE(caps.maxTextureWidth, 2048u);
  EXPECT_LE(caps.maxTextureWidth, 8192u);
  EXPECT_EQ(caps.maxTextureWidth, caps.maxTextureHeight);
  EXPECT_EQ(caps.pixelShaderVersion, D3DPS_VERSION(3, 0));
  // With overrideCaps set, getDeviceCaps reports the injected caps as given, even a width and
  // height that differ, which the driver's own caps never do here.
  g_deviceFaults.overrideCaps = 1;
  g_deviceFaults.caps = {256, 128, D3DPS_VERSION(1, 4)};
  ASSERT_EQ(api->getDeviceCaps(device, &caps), D3D_OK);
  EXPECT_EQ(caps.maxTextureWidth, 256u);
  EXPECT_EQ(caps.maxTextureHeight, 128u);
  EXPECT_EQ(caps.pixelShaderVersion, D3DPS_VERSION(1, 4));
}

TEST_F(DeviceTest, NewDeviceHasDirect3DsDefaultStates) {
  struct Row {
    const char* name;
    uint32_t kind;  // 0 render, 1 sampler 0, 2 stage 0, 3 stage 1
    uint32_t state, value;
  };
  // Each row gives a state and the value a fresh device must report. Kind picks the getter, and
  // for kinds 2 and 3 the stage is kind - 2, so kind 3 reads stage 1.
  const Row rows[] = {
      {"ALPHABLENDENABLE", 0, D3DRS_ALPHABLENDENABLE, 0},
      {"SRCBLEND", 0, D3DRS_SRCBLEND, D3DBLEND_ONE},
      {"DESTBLEND", 0, D3DRS_DESTBLEND, D3DBLEND_ZERO},
      {"BLENDOP", 0, D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {"TEXTUREFACTOR", 0, D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
      {"CULLMODE", 0, D3DRS_CULLMODE, D3DCULL_CCW},
      {"LIGHTING", 0, D3DRS_LIGHTING, 1},
      {"DITHERENABLE", 0, D3DRS_DITHERENABLE, 0},
      {"ADDRESSU", 1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
      {"MAGFILTER", 1, D3DSAMP_MAGFILTER, D3DTEXF_POINT},
      {"MINFILTER", 1, D3DSAMP_MINFILTER, D3DTEXF_POINT},
      {"MIPFILTER", 1, D3DSAMP_MIPFILTER, D3DTEXF_NONE},
      {"stage 0 COLOROP", 2, D3DTSS_COLOROP, D3DTOP_MODULATE},
      {"stage 0 COLORARG1", 2, D3DTSS_COLORARG1, D3DTA_TEXTURE},
      {"stage 0 COLORARG2", 2, D3DTSS_COLORARG2, D3DTA_CURRENT},
      {"stage 0 ALPHAOP", 2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
      {"stage 1 COLOROP", 3, D3DTSS_COLOROP, D3DTOP_DISABLE},
      {"stage 1 ALPHAOP", 3, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
  };
  for (const Row& r : rows) {
    // v starts at 12345, a value no state here takes, so a getter that leaves it unwritten fails
    // its row instead of passing by chance.
    uint32_t v = 12345;
    if (r.kind == 0) api->getRenderState(device, r.state, &v);
    if (r.kind == 1) api->getSamplerState(device, 0, r.state, &v);
    if (r.kind >= 2) api->getTextureStageState(device, r.kind - 2, r.state, &v);
    EXPECT_EQ(v, r.value) << r.name;
  }
  // The world transform starts as identity: one diagonal entry and one translation entry are
  // checked.
  D3DMatrix m{};
  ASSERT_EQ(api->getTransform(device, D3DTS_WORLD, &m), D3D_OK);
  EXPECT_EQ(m.m[0][0], 1.0f);
  EXPECT_EQ(m.m[3][0], 0.0f);
}

TEST_F(DeviceTest, ClearFillsTheTargetExactlyAndRectanglesOnlyTheirPixels) {
  // A full clear writes the colour unchanged, alpha 0x80 included, to every pixel.
  ASSERT_EQ(api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0x80FF0102, 1.0f, 0), D3D_OK);
  for (uint32_t p : ReadBackBuffer()) ASSERT_EQ(p, 0x80FF0102u);
  // Read as left, top, right, bottom with right and bottom excluded, so 20 x 5 pixels turn to ink
  // and the rest keep the first clear.
  const D3DRect r = {10, 20, 30, 25};
  ASSERT_EQ(api->clear(device, 1, &r, D3DCLEAR_TARGET, kInk, 1.0f, 0), D3D_OK);
  const auto px = ReadBackBuffer();
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      const bool in = x >= 10 && x < 30 && y >= 20 && y < 25;
      ASSERT_EQ(px[y * kSize + x], in ? kInk : 0x80FF0102u) << x << "," << y;
    }
}

// Draws a solid quad over the clear colour and checks every pixel: the
// pixels whose centres (whole positions) lie inside get the ink.
struct CoverCase {
  const char* name;
  float x0, y0, x1, y1;
  int32_t left, top, right, bottom;  // covered pixels, right and bottom excluded
};

TEST_F(DeviceTest, QuadsCoverThePixelsWhoseCentresTheyHold) {
  // Whole pixel centres sit at integers, so .5 coordinates are pixel edges: 2.5 to 12.5 holds
  // centres 3 to 12, giving left 3 and right 13. In the fractional case, 2.2 to 5.6 holds centres
  // 3, 4 and 5.
  const CoverCase cases[] = {
      {"whole 10x5 at (3, 7)", 2.5f, 6.5f, 12.5f, 11.5f, 3, 7, 13, 12},
      {"fractional", 2.2f, 3.7f, 5.6f, 9.3f, 3, 4, 6, 10},
      {"one pixel", 20.5f, 20.5f, 21.5f, 21.5f, 21, 21, 22, 22},
      {"clipped left and top", -10.5f, -3.5f, 4.5f, 2.5f, 0, 0, 5, 3},
      {"clipped right and bottom", 60.5f, 61.5f, 80.5f, 70.5f, 61, 62, 64, 64},
      {"off the target", 70.5f, 1.5f, 90.5f, 5.5f, 0, 0, 0, 0},
  };
  DiffuseOnly();
  for (const CoverCase& c : cases) {
    SCOPED_TRACE(c.name);
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    ASSERT_EQ(Quad(c.x0, c.y0, c.x1, c.y1, 0, 0, 1, 1, kInk), D3D_OK);
    const auto px = ReadBackBuffer();
    // Only the first five wrong pixels of a case are reported, so a quad drawn wholly wrong does
    // not flood the log.
    int wrong = 0;
    for (int32_t y = 0; y < static_cast<int32_t>(kSize); ++y)
      for (int32_t x = 0; x < static_cast<int32_t>(kSize); ++x) {
        const bool in = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
        if (px[y * kSize + x] != (in ? kInk : kClear) && wrong++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << px[y * kSize + x];
      }
  }
}

TEST_F(DeviceTest, HugeAndNonFiniteCoordinatesDrawNothing) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float big = 33554432.0f;  // 2^25
  // Each case has a corner at 2^25, infinity or NaN. The draw must still return D3D_OK and leave
  // every pixel at the clear colour.
  const float cases[][4] = {{0.5f, 0.5f, big, 20.5f}, {-big, 0.5f, 20.5f, 20.5f}, {0.5f, 0.5f, inf, 20.5f},
                            {0.5f, nan, 20.5f, 20.5f}, {-inf, -inf, inf, inf}};
  DiffuseOnly();
  for (const auto& c : cases) {
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    EXPECT_EQ(Quad(c[0], c[1], c[2], c[3], 0, 0, 1, 1, kInk), D3D_OK);
    for (uint32_t p : ReadBackBuffer()) ASSERT_EQ(p, kClear) << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
  }
}

// A 16 x 16 texture drawn 1:1 at a whole position with the texture
// coordinates shifted by +-1/8 texel (the layer drawing's shift) and across
// x = 0 (stretched by a quarter texel): bilinear sampling, within 1 of the
// model; point sampling at the texel centres is exact.
TEST_F(DeviceTest, ShiftedTextureCoordinatesSampleAsTheModel) {
  const dref::Image img = RandomImage(16, 16, 7);
  D3DTexture* t = Upload(img);
  ASSERT_NE(t, nullptr);
  // Colour and alpha both come straight from the texture, so each pixel read back is the sample
  // itself with no diffuse colour mixed in.
  SetStage(0, {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT});
  api->setTexture(device, 0, t);
  struct Case {
    const char* name;
    uint32_t filter;
    float x0, du0, du1;  // quad from x0 to x0 + 16, u from du0 to 1 + du1
    int32_t tolerance;
  } cases[] = {
      {"point, whole", D3DTEXF_POINT, 9.5f, 0, 0, 0},
      {"linear, whole", D3DTEXF_LINEAR, 9.5f, 0, 0, 0},
      {"linear, +1/8", D3DTEXF_LINEAR, 9.5f, 0.125f / 16, 0.125f / 16, 1},
      {"linear, -1/8", D3DTEXF_LINEAR, -0.5f + 20, -0.125f / 16, -0.125f / 16, 1},
      {"linear, straddling 0", D3DTEXF_LINEAR, -4.5f, 0.125f / 16, -0.125f / 16, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sampling(0, c.filter);
    api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // For the +1/8 case, u runs from 1/128 to 1 + 1/128. For the case straddling 0, u runs from
    // 1/128 to 1 - 1/128 and the quad starts at -4.5, so the check starts at x = 0.
    const float x1 = c.x0 + 16, u0 = c.du0, u1 = 1 + c.du1;
    ASSERT_EQ(Quad(c.x0, 4.5f, x1, 20.5f, u0, 0, u1, 1), D3D_OK);
    const auto px = ReadBackBuffer();
    int wrong = 0;
    // Rows 5 to 20 are the 16 whose centres lie between 4.5 and 20.5.
    for (int32_t y = 5; y < 21; ++y)
      for (int32_t x = std::max(0, static_cast<int32_t>(std::ceil(c.x0))); x < x1; ++x) {
        // The model samples at the pixel centre. For x0 9.5 with no shift, pixel 10 gets u =
        // 0.5/16, the centre of texel 0, which is why both whole cases allow no error.
        const double u = u0 + (x - static_cast<double>(c.x0)) / 16.0 * (u1 - u0);
        const double v = (y - 4.5) / 16.0;
        const dref::Rgba s = c.filter == D3DTEXF_POINT ? dref::SamplePoint(img, u, v) : dref::SampleLinear(img, u, v);
        const uint32_t want = dref::Pack(s), got = px[y * kSize + x];
        if (ChannelDistance(want, got) > c.tolerance && wrong++ < 5)
          ADD_FAILURE() << x << "," << y << " want " << std::hex << want << " got " << got;
      }
  }
  // The texture is unbound before it is released.
  api->setTexture(device, 0, nullptr);
  api->releaseTexture(t);
}

TEST_F(DeviceTest, StatesStayUntilChanged) {
  // A blend set once applies to every later draw, across a change of target.
  DiffuseOnly();
  // With ONE + ONE and ADD, each draw adds its ink to what the target holds, one channel at a
  // time.
  Blend(true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD);
  api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0x10101010, 1.0f, 0);
  ASSERT_EQ(Quad(-0.5f, -0.5f, 63.5f, 63.5f, 0, 0, 1, 1, 0x10203040), D3D_OK);
  D3DTexture* rt = nullptr;
  ASSERT_EQ(api->createTexture(device, 8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt), D3D_OK);
  D3DSurface* level = nullptr;
  api->getSurfaceLevel(rt, 0, &level);
  // The new target keeps the blend set earlier, since the states belong to the device and not to
  // the target.
  ASSERT_EQ(api->setRenderTarget(device, 0, level), D3D_OK);
  api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0x01010101, 1.0f, 0);
  ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0, 0, 1, 1, 0x01020304), D3D_OK);
  // 0x01010101 + 0x01020304 gives 0x02030405.
  for (uint32_t p : Read(level)) ASSERT_EQ(p, 0x02030405u);
  ASSERT_EQ(api->setRenderTarget(device, 0, backBuffer), D3D_OK);
  // The back buffer still holds 0x10101010 + 0x10203040 = 0x20304050 from the first quad, and this
  // quad adds again to give 0x30507090.
  ASSERT_EQ(Quad(-0.5f, -0.5f, 63.5f, 63.5f, 0, 0, 1, 1, 0x10203040), D3D_OK);
  for (uint32_t p : ReadBackBuffer()) ASSERT_EQ(p, 0x30507090u);
  // The surface level is released before the texture it came from.
  api->releaseSurface(level);
  api->releaseTexture(rt);
}

}  // namespace
