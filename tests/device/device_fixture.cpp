/*
 * Runs each device test on a device created through SDL's x11 video on a private Xvfb server,
 * which DeviceVideoReady starts once per process. SetUp skips the test when video is not ready,
 * clears injected faults, checks the API table, then makes the object, a kSize x kSize device and
 * its back buffer. TearDown releases these in reverse order and expects every live-record counter
 * back at zero. The helpers upload images through a system-memory staging surface, draw
 * pre-transformed quads, set stage, blend and sampler states, and copy targets back as 0xAARRGGBB
 * vectors for ChannelDistance comparisons.
 */
#include "device_fixture.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/xserver.h"

// libdbus, which SDL's video starts, keeps one block for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// Keeps the leak report from listing the suppressions it matched.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

// The first call's outcome stays in statics, so later calls return the same result and reason
// without starting another server or retrying SDL.
bool DeviceVideoReady(std::string* why) {
  static std::unique_ptr<XServer> server;
  static int state = 0;  // 0 not tried, 1 ready, -1 failed
  static std::string reason;
  if (state == 0) {
    // Set to failed before any attempt, so every early exit below leaves -1.
    state = -1;
    server = std::make_unique<XServer>(640, 480);
    // An empty display name is taken as "no server could be started"; DISPLAY is then never set.
    if (server->display.empty()) {
      reason = "Xvfb is not installed";
    } else {
      // Both variables must be in place before SDL_Init, which picks the driver and display from
      // them.
      setenv("DISPLAY", server->display.c_str(), 1);
      setenv("SDL_VIDEODRIVER", "x11", 1);
      if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        reason = std::string("SDL video on Xvfb: ") + SDL_GetError();
      } else {
        // Video ends before the server does (this runs before the server's
        // destructor, which was registered first).
        std::atexit(SDL_Quit);
        state = 1;
      }
    }
  }
  // why may be null; the reason is empty when video is ready.
  if (why) *why = reason;
  return state == 1;
}

void DeviceTest::SetUp() {
  std::string why;
  // After a skip TearDown still runs, but api is still null there, so it returns at once.
  if (!DeviceVideoReady(&why)) GTEST_SKIP() << why;
  // Injected failures armed by an earlier test would otherwise hit this test's creation calls.
  ResetDeviceFaults();
  api = DeviceInterface();
  // The table's recorded size must equal this build's DeviceApi, so each call below goes through
  // the entry the header describes.
  ASSERT_EQ(api->size, sizeof(DeviceApi));
  object = api->create(D3D_SDK_VERSION);
  ASSERT_NE(object, nullptr) << "no GL on the X server";
  device = MakeDevice(kSize, kSize);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(api->getBackBuffer(device, 0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
}

void DeviceTest::TearDown() {
  // Skipped tests, and those whose SetUp failed before api was set, hold nothing to release.
  if (!api) return;
  api->releaseSurface(backBuffer);
  api->releaseDevice(device);
  api->releaseObject(object);
  // Cleared again so faults armed by this test cannot make the next test's SetUp fail.
  ResetDeviceFaults();
  // Every record a test made is gone with its releases.
  EXPECT_EQ(g_deviceLive.objects.load(), 0);
  EXPECT_EQ(g_deviceLive.devices.load(), 0);
  EXPECT_EQ(g_deviceLive.textures.load(), 0);
  EXPECT_EQ(g_deviceLive.surfaces.load(), 0);
  EXPECT_EQ(g_deviceLive.declarations.load(), 0);
  EXPECT_EQ(g_deviceLive.effects.load(), 0);
}

// Returns nullptr when createDevice fails, leaving d unset; the back buffer is windowed A8R8G8B8
// with copy swapping and no wait for vertical sync.
D3DDevice* DeviceTest::MakeDevice(uint32_t w, uint32_t h) {
  D3DPresentParams p{};
  p.backBufferWidth = w;
  p.backBufferHeight = h;
  p.backBufferFormat = D3DFMT_A8R8G8B8;
  p.swapEffect = D3DSWAPEFFECT_COPY;
  p.windowed = 1;
  p.presentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  D3DDevice* d = nullptr;
  if (api->createDevice(object, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d) != D3D_OK)
    return nullptr;
  return d;
}

// Returns nullptr only when createTexture fails; later failures are recorded as test failures
// while the partly filled texture is still returned.
D3DTexture* DeviceTest::Upload(const dref::Image& image, uint32_t format, uint32_t usage, bool dither) {
  const uint32_t w = static_cast<uint32_t>(image.width), h = static_cast<uint32_t>(image.height);
  D3DTexture* t = nullptr;
  if (api->createTexture(device, w, h, 1, usage, format, D3DPOOL_DEFAULT, &t) != D3D_OK) return nullptr;
  D3DSurface* staging = nullptr;
  EXPECT_EQ(api->createOffscreenPlainSurface(device, w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging), D3D_OK);
  D3DLockedRect locked{};
  EXPECT_EQ(api->lockRect(staging, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
  // texels must hold w 32-bit values per row; the locked pitch can be wider than w * 4, so rows
  // are copied one by one (w = 16 copies 64 bytes per row).
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch, &image.texels[y * w], w * 4);
  EXPECT_EQ(api->unlockRect(staging), D3D_OK);
  D3DSurface* level = nullptr;
  EXPECT_EQ(api->getSurfaceLevel(t, 0, &level), D3D_OK);
  // A4R4G4B4 goes through the converting load with a box filter and, when asked, diffusion
  // dithering; every other format goes through updateSurface.
  if (format == D3DFMT_A4R4G4B4)
    EXPECT_EQ(api->loadSurfaceFromSurface(level, nullptr, staging, nullptr,
                                          D3DX_FILTER_BOX | (dither ? D3DX_FILTER_DITHER_DIFFUSION : 0), 0),
              D3D_OK);
  else
    EXPECT_EQ(api->updateSurface(device, staging, nullptr, level, nullptr), D3D_OK);
  api->releaseSurface(level);
  api->releaseSurface(staging);
  return t;
}

// out is prefilled with 0xDEADBEEF, so when the staging surface cannot be made or locked the
// caller sees filler, not stale pixels.
std::vector<uint32_t> DeviceTest::Read(D3DSurface* target) {
  D3DSurfaceDesc desc{};
  api->getSurfaceDesc(target, &desc);
  std::vector<uint32_t> out(static_cast<size_t>(desc.width) * desc.height, 0xDEADBEEF);
  D3DSurface* dst = nullptr;
  if (api->createOffscreenPlainSurface(device, desc.width, desc.height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &dst) !=
      D3D_OK)
    return out;
  EXPECT_EQ(api->getRenderTargetData(device, target, dst), D3D_OK);
  D3DLockedRect locked{};
  if (api->lockRect(dst, &locked, nullptr, D3DLOCK_DISCARD) == D3D_OK) {
    for (uint32_t y = 0; y < desc.height; ++y)
      std::memcpy(&out[static_cast<size_t>(y) * desc.width],
                  static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch, desc.width * 4);
    api->unlockRect(dst);
  }
  api->releaseSurface(dst);
  return out;
}

std::vector<uint32_t> DeviceTest::ReadBackBuffer() { return Read(backBuffer); }

// rhw 1 puts the corners in screen pixels; the tests pass edges half a pixel outside, e.g. -0.5 to
// 15.5 covers pixels 0 to 15 with pixel centres on texel centres of a 16-wide texture.
int32_t DeviceTest::Quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
                         uint32_t diffuse) {
  LayerVertex v[4] = {};
  auto put = [&](LayerVertex& p, float x, float y, float u, float t) {
    p.x = x;
    p.y = y;
    p.z = 0;
    p.rhw = 1;
    p.diffuse = diffuse;
    p.uv[0][0] = u;
    p.uv[0][1] = t;
  };
  // Bottom-left, bottom-right, top-left, top-right: the strip's two triangles share the diagonal
  // from bottom-right to top-left.
  put(v[0], x0, y1, u0, v1);
  put(v[1], x1, y1, u1, v1);
  put(v[2], x0, y0, u0, v0);
  put(v[3], x1, y0, u1, v0);
  return api->drawPrimitiveUP(device, D3DPT_TRIANGLESTRIP, 2, v, sizeof(LayerVertex));
}

void DeviceTest::SetStage(uint32_t stage, const dref::Stage& s) {
  api->setTextureStageState(device, stage, D3DTSS_COLOROP, s.colourOp);
  api->setTextureStageState(device, stage, D3DTSS_COLORARG1, s.colourArg1);
  api->setTextureStageState(device, stage, D3DTSS_COLORARG2, s.colourArg2);
  api->setTextureStageState(device, stage, D3DTSS_ALPHAOP, s.alphaOp);
  api->setTextureStageState(device, stage, D3DTSS_ALPHAARG1, s.alphaArg1);
  api->setTextureStageState(device, stage, D3DTSS_ALPHAARG2, s.alphaArg2);
}

// Disabling stage 1 ends the stage chain after stage 0.
void DeviceTest::DiffuseOnly() {
  SetStage(0, {D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT});
  SetStage(1, {D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT});
}

void DeviceTest::Blend(bool on, uint32_t src, uint32_t dst, uint32_t op) {
  api->setRenderState(device, D3DRS_ALPHABLENDENABLE, on ? 1 : 0);
  api->setRenderState(device, D3DRS_SRCBLEND, src);
  api->setRenderState(device, D3DRS_DESTBLEND, dst);
  api->setRenderState(device, D3DRS_BLENDOP, op);
}

void DeviceTest::Sampling(uint32_t sampler, uint32_t filter, uint32_t address) {
  api->setSamplerState(device, sampler, D3DSAMP_MAGFILTER, filter);
  api->setSamplerState(device, sampler, D3DSAMP_MINFILTER, filter);
  api->setSamplerState(device, sampler, D3DSAMP_ADDRESSU, address);
  api->setSamplerState(device, sampler, D3DSAMP_ADDRESSV, address);
}

// Xorshift32 from a seeded state; seed 0 still starts at 1, since a zero state would give only
// zero texels. All four bytes are random, alpha included, and equal seeds give equal images.
dref::Image RandomImage(int32_t w, int32_t h, uint32_t seed) {
  dref::Image img;
  img.width = w;
  img.height = h;
  img.texels.resize(static_cast<size_t>(w) * h);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& t : img.texels) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    t = x;
  }
  return img;
}

// Example: 0xFF102030 against 0xFF102233 differs by 3 in the low byte and 2 in the next, giving 3.
int32_t ChannelDistance(uint32_t a, uint32_t b) {
  int32_t d = 0;
  for (int c = 0; c < 4; ++c) {
    const int32_t x = static_cast<int32_t>((a >> (8 * c)) & 0xFF), y = static_cast<int32_t>((b >> (8 * c)) & 0xFF);
    d = std::max(d, x > y ? x - y : y - x);
  }
  return d;
}
