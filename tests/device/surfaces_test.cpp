// Surfaces and textures: the 4-bit format (storage, dithering, targets and
// read-back), the memory surfaces' locks, BMP files, stale objects of a
// released device, device loss and the fault injector.
#include <cstring>

#include "device_fixture.h"

namespace {

// The caller owns the returned level and must release it with releaseSurface; the status of
// getSurfaceLevel is not checked, so a failure shows up only as a null result.
D3DSurface* LevelOf(const DeviceApi* api, D3DTexture* t) {
  D3DSurface* s = nullptr;
  api->getSurfaceLevel(t, 0, &s);
  return s;
}

TEST_F(DeviceTest, FourBitTexturesStoreTheNearestValueOrTheDitheredOneAndReadBackExpanded) {
  const dref::Image img = RandomImage(32, 16, 11);
  // The same image goes through both conversions; each pass makes and releases its own texture, so
  // the second pass starts fresh.
  for (bool dither : {false, true}) {
    SCOPED_TRACE(dither ? "dithered" : "nearest");
    D3DTexture* t = Upload(img, D3DFMT_A4R4G4B4, D3DUSAGE_RENDERTARGET, dither);
    ASSERT_NE(t, nullptr);
    D3DSurface* level = LevelOf(api, t);
    const auto px = Read(level);
    const auto want = dref::Convert4444(img, dither);
    // Each stored texel, widened back to 8 bits per channel, must equal the reference 4-bit value
    // widened the same way; the first mismatch stops the loop and prints the source texel in hex.
    for (size_t i = 0; i < px.size(); ++i)
      ASSERT_EQ(px[i], dref::Expand4444(want[i])) << "texel " << i << std::hex << " from " << img.texels[i];
    api->releaseSurface(level);
    api->releaseTexture(t);
  }
  // The dithered conversion differs from the nearest one on a smooth ramp.
  dref::Image ramp;
  ramp.width = 64;
  ramp.height = 1;
  // Blue rises by 2 per texel, from 0 to 126, which is far less than one widened 4-bit step of 17.
  // Rounding alone therefore gives long flat runs, and the dithered result has to differ from it
  // in at least one texel.
  for (uint32_t x = 0; x < 64; ++x) ramp.texels.push_back(0xFF000000 | (x * 2));
  EXPECT_NE(dref::Convert4444(ramp, true), dref::Convert4444(ramp, false));
}

TEST_F(DeviceTest, FourBitTargetsAndTexturesDrawAndReadBackAsTheirStoredValues) {
  D3DTexture* rt = nullptr;
  ASSERT_EQ(api->createTexture(device, 16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A4R4G4B4, D3DPOOL_DEFAULT, &rt),
            D3D_OK);
  D3DSurface* level = LevelOf(api, rt);
  ASSERT_EQ(api->setRenderTarget(device, 0, level), D3D_OK);
  // Worked per channel: alpha 0x8F gives (143*15+127)/255 = 8, and 8*17 = 0x88; red 0x7F gives 7,
  // so 0x77; green 0x10 gives 1, so 0x11; blue 0x08 gives 0, so 0x00.
  ASSERT_EQ(api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0x8F7F1008, 1.0f, 0), D3D_OK);
  for (uint32_t p : Read(level)) ASSERT_EQ(p, 0x88771100u);  // (v * 15 + 127) / 255, then * 17
  // A 4-bit texture sampled at its texel centres onto an 8-bit target.
  api->setRenderTarget(device, 0, backBuffer);
  const dref::Image img = RandomImage(16, 16, 5);
  D3DTexture* t = Upload(img, D3DFMT_A4R4G4B4);
  SetStage(0, {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT});
  Sampling(0, D3DTEXF_POINT);
  api->setTexture(device, 0, t);
  // Corners at -0.5 and 15.5 put each pixel centre on a texel centre, so with point sampling every
  // pixel of the 16x16 block takes exactly one texel.
  ASSERT_EQ(Quad(-0.5f, -0.5f, 15.5f, 15.5f, 0, 0, 1, 1), D3D_OK);
  const auto px = ReadBackBuffer();
  const auto want = dref::Convert4444(img, false);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(px[y * kSize + x], dref::Expand4444(want[y * 16 + x])) << x << "," << y;
  // The texture is unbound before its release, and the level is released before its texture.
  api->setTexture(device, 0, nullptr);
  api->releaseTexture(t);
  api->releaseSurface(level);
  api->releaseTexture(rt);
}

TEST_F(DeviceTest, MemorySurfacesHaveAPitchRoundedTo64AndKeepTheirContents) {
  for (uint32_t w : {1u, 16u, 17u, 100u, 640u}) {
    D3DSurface* s = nullptr;
    ASSERT_EQ(api->createOffscreenPlainSurface(device, w, 3, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &s), D3D_OK);
    D3DLockedRect locked{};
    ASSERT_EQ(api->lockRect(s, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    // Examples: w=1 gives 4 bytes, rounded to 64; w=17 gives 68, rounded to 128; w=100 gives 400,
    // rounded to 448; w=640 gives exactly 2560.
    EXPECT_EQ(locked.pitch, static_cast<int32_t>((w * 4 + 63) / 64 * 64)) << w;
    EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[0], 0);  // new surfaces are zero
    // Fills all three rows, padding included, so the check after the relock also covers the
    // padding (the last byte lies in the padding when w=1).
    std::memset(locked.bits, 0xA5, static_cast<size_t>(locked.pitch) * 3);
    EXPECT_EQ(api->lockRect(s, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    ASSERT_EQ(api->unlockRect(s), D3D_OK);
    EXPECT_EQ(api->unlockRect(s), D3DERR_INVALIDCALL);
    ASSERT_EQ(api->lockRect(s, &locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
    EXPECT_EQ(static_cast<uint8_t*>(locked.bits)[locked.pitch * 3 - 1], 0xA5);  // DISCARD keeps the contents
    api->unlockRect(s);
    api->releaseSurface(s);
  }
  // Only memory surfaces lock; a read-back needs equal sizes.
  D3DLockedRect locked{};
  // The back buffer is not a memory surface, so it cannot be locked.
  EXPECT_EQ(api->lockRect(backBuffer, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  D3DSurface* small = nullptr;
  api->createOffscreenPlainSurface(device, 8, 8, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small);
  // The 8x8 destination does not match the back buffer's kSize square.
  EXPECT_EQ(api->getRenderTargetData(device, backBuffer, small), D3DERR_INVALIDCALL);
  api->releaseSurface(small);
}

// Builds a minimal uncompressed 32-bit BMP: a 14-byte file header and a 40-byte info header, with
// the pixels starting at offset 54 and every other header field left zero. The memcpy stores
// assume a little-endian host, and 32-bit rows need no padding to a multiple of 4.
std::vector<uint8_t> Bmp(int32_t w, int32_t h, const std::vector<uint32_t>& bottomUp) {
  std::vector<uint8_t> b(54 + bottomUp.size() * 4, 0);
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<uint32_t>(b.size()));
  put(10, 54);
  put(14, 40);
  put(18, static_cast<uint32_t>(w));
  put(22, static_cast<uint32_t>(h));
  // One store writes planes = 1 at offset 26 and bit count = 32 at offset 28.
  put(26, 1u | (32u << 16));
  std::memcpy(&b[54], bottomUp.data(), bottomUp.size() * 4);
  return b;
}

TEST_F(DeviceTest, TexturesFromBmpFilesReadTheirRowsBottomUp) {
  // The first pixel row in the file is the bottom image row, so 1 and 2 form the bottom row and 3
  // and 4 the top row that lands at pixel row 0.
  const auto bmp = Bmp(2, 2, {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004});
  D3DTexture* t = nullptr;
  ASSERT_EQ(api->createTextureFromFileInMemory(device, bmp.data(), static_cast<uint32_t>(bmp.size()),
                                               D3DFMT_A8R8G8B8, &t),
            D3D_OK);
  SetStage(0, {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT});
  Sampling(0, D3DTEXF_POINT);
  api->setTexture(device, 0, t);
  Quad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1);
  const auto px = ReadBackBuffer();
  EXPECT_EQ(px[0], 0xFF000003u);
  EXPECT_EQ(px[1], 0xFF000004u);
  EXPECT_EQ(px[kSize], 0xFF000001u);
  EXPECT_EQ(px[kSize + 1], 0xFF000002u);
  api->setTexture(device, 0, nullptr);
  api->releaseTexture(t);
  // Damaged files: short, wrong depth, pixels beyond the end.
  auto shortFile = bmp;
  // 60 bytes leave 6 pixel bytes of the 16 needed.
  shortFile.resize(60);
  auto depth = bmp;
  // Offset 28 is the bit count, now 24, while the data stays 32-bit.
  depth[28] = 24;
  auto wide = bmp;
  // Width 200 would need 200*2*4 bytes of pixels, far beyond the 16 present.
  wide[18] = 200;
  for (const auto* f : {&shortFile, &depth, &wide}) {
    D3DTexture* bad = nullptr;
    EXPECT_EQ(api->createTextureFromFileInMemory(device, f->data(), static_cast<uint32_t>(f->size()),
                                                 D3DFMT_A8R8G8B8, &bad),
              D3DERR_INVALIDCALL);
    // A refused file must leave the output pointer null.
    EXPECT_EQ(bad, nullptr);
  }
}

TEST_F(DeviceTest, ObjectsOfAReleasedDeviceAreRefusedAndStillFreeThemselves) {
  D3DTexture* old = Upload(RandomImage(4, 4, 1));
  D3DTexture* held = Upload(RandomImage(4, 4, 2));
  D3DSurface* oldLevel = LevelOf(api, old);
  // After the release below, only the device's binding keeps this texture alive, so releasing the
  // device must drop that reference.
  api->setTexture(device, 0, held);  // the device holds a reference
  api->releaseTexture(held);
  api->releaseSurface(backBuffer);
  // Kept null until the new device's back buffer is fetched, so the old device's surface is not
  // used.
  backBuffer = nullptr;
  api->releaseDevice(device);
  device = MakeDevice(kSize, kSize);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(api->getBackBuffer(device, 0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
  // Every call below takes an object of the released device and must be refused rather than touch
  // it.
  EXPECT_EQ(api->setTexture(device, 0, old), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->setRenderTarget(device, 0, oldLevel), D3DERR_INVALIDCALL);
  D3DSurface* s = nullptr;
  EXPECT_EQ(api->getSurfaceLevel(old, 0, &s), D3DERR_INVALIDCALL);
  D3DSurface* mem = nullptr;
  api->createOffscreenPlainSurface(device, 4, 4, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &mem);
  EXPECT_EQ(api->getRenderTargetData(device, oldLevel, mem), D3DERR_INVALIDCALL);
  EXPECT_EQ(api->updateSurface(device, mem, nullptr, oldLevel, nullptr), D3DERR_INVALIDCALL);
  api->releaseSurface(mem);
  api->releaseSurface(oldLevel);
  api->releaseTexture(old);  // frees itself: the leak checker sees nothing left
  EXPECT_EQ(api->currentDevice(), device);
}

TEST_F(DeviceTest, TwoLiveDevicesRefuseEachOthersObjectsAndKeepTheirOwnPictures) {
  D3DDevice* other = MakeDevice(16, 16);
  ASSERT_NE(other, nullptr);
  // Creating a device makes it the current one.
  EXPECT_EQ(api->currentDevice(), other);
  D3DTexture* mine = Upload(RandomImage(4, 4, 9));
  EXPECT_EQ(api->setTexture(other, 0, mine), D3DERR_INVALIDCALL);
  D3DSurface* otherBack = nullptr;
  ASSERT_EQ(api->getBackBuffer(other, 0, 0, D3DBACKBUFFER_TYPE_MONO, &otherBack), D3D_OK);
  EXPECT_EQ(api->setRenderTarget(device, 0, otherBack), D3DERR_INVALIDCALL);
  // Each device clears its own back buffer, in and out of each other's scope.
  api->enterScope(device);
  api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0xFF0000AA, 1.0f, 0);
  api->clear(other, 0, nullptr, D3DCLEAR_TARGET, 0xFF00BB00, 1.0f, 0);
  api->leaveScope(device);
  EXPECT_EQ(ReadBackBuffer()[5], 0xFF0000AAu);
  D3DSurface* mem = nullptr;
  // The other device's picture is read through a memory surface made by that device, because
  // objects are refused across devices.
  ASSERT_EQ(api->createOffscreenPlainSurface(other, 16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &mem), D3D_OK);
  ASSERT_EQ(api->getRenderTargetData(other, otherBack, mem), D3D_OK);
  D3DLockedRect l{};
  ASSERT_EQ(api->lockRect(mem, &l, nullptr, 0), D3D_OK);
  EXPECT_EQ(static_cast<uint32_t*>(l.bits)[5], 0xFF00BB00u);
  api->unlockRect(mem);
  api->releaseSurface(mem);
  api->releaseSurface(otherBack);
  api->releaseDevice(other);
  EXPECT_EQ(api->currentDevice(), device);  // the one made before, still alive
  api->releaseTexture(mine);
}

TEST_F(DeviceTest, ALostDeviceFailsDrawingAndChangesNothingUntilItAnswersOk) {
  DiffuseOnly();
  api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0x11223344, 1.0f, 0);
  // Each testCooperativeLevel call takes the next answer from the script. While the answer is a
  // loss, drawing and target calls fail with D3DERR_DEVICELOST.
  const int32_t answers[] = {D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET};
  g_deviceFaults.cooperative = answers;
  g_deviceFaults.cooperativeLength = 2;
  ASSERT_EQ(api->testCooperativeLevel(device), D3DERR_DEVICELOST);
  // None of these failed calls may change the back buffer, as checked once the device answers OK.
  EXPECT_EQ(api->clear(device, 0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3DERR_DEVICELOST);
  EXPECT_EQ(Quad(-0.5f, -0.5f, 63.5f, 63.5f, 0, 0, 1, 1, 0xFF00FF00), D3DERR_DEVICELOST);
  EXPECT_EQ(api->setRenderTarget(device, 0, backBuffer), D3DERR_DEVICELOST);
  D3DSurface* mem = nullptr;
  api->createOffscreenPlainSurface(device, kSize, kSize, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &mem);
  EXPECT_EQ(api->getRenderTargetData(device, backBuffer, mem), D3DERR_DEVICELOST);
  api->releaseSurface(mem);
  EXPECT_EQ(api->testCooperativeLevel(device), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(api->testCooperativeLevel(device), D3D_OK);  // the script has ended: the device's own answer
  for (uint32_t p : ReadBackBuffer()) ASSERT_EQ(p, 0x11223344u);
  // A script that repeats its last answer.
  const int32_t always[] = {D3DERR_DEVICENOTRESET};
  g_deviceFaults.cooperative = always;
  g_deviceFaults.cooperativeLength = 1;
  // Resetting the position starts the new script at its first entry; repeatLast keeps returning
  // the final entry instead of falling back to the device's own answer.
  g_deviceFaults.cooperativeNext = 0;
  g_deviceFaults.repeatLast = 1;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(api->testCooperativeLevel(device), D3DERR_DEVICENOTRESET);
}

TEST_F(DeviceTest, DeclarationsAndTransformsAreRecordedAndCounted) {
  D3DVertexDecl* decl = nullptr;
  ASSERT_EQ(api->createVertexDeclaration(device, kLayerVertexElements, &decl), D3D_OK);
  EXPECT_EQ(g_deviceLive.declarations.load(), 1);
  ASSERT_EQ(api->setVertexDeclaration(device, decl), D3D_OK);
  api->releaseVertexDeclaration(decl);  // the device keeps what it needs
  // The count reaches zero while the declaration is still set, so the device holds no counted
  // reference, and the quad below still has to draw with it.
  EXPECT_EQ(g_deviceLive.declarations.load(), 0);
  DiffuseOnly();
  EXPECT_EQ(Quad(-0.5f, -0.5f, 1.5f, 1.5f, 0, 0, 1, 1, 0xFF010203), D3D_OK);
  EXPECT_EQ(ReadBackBuffer()[0], 0xFF010203u);
  g_deviceFaults.failAt[DEVCALL_CREATE_DECL] = 1;
  EXPECT_EQ(api->createVertexDeclaration(device, kLayerVertexElements, &decl), D3DERR_INVALIDCALL);
  EXPECT_EQ(decl, nullptr);
  // Transforms: world, view and projection read back as set; others refused.
  D3DMatrix m{}, back{};
  D3DXMatrixTranslation(&m, 1, 2, 3);
  for (uint32_t state : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
    // Storing the state number in one element makes each slot's matrix distinct, so a read from
    // the wrong slot fails the compare.
    m.m[0][1] = static_cast<float>(state);
    ASSERT_EQ(api->setTransform(device, state, &m), D3D_OK);
    ASSERT_EQ(api->getTransform(device, state, &back), D3D_OK);
    EXPECT_EQ(std::memcmp(&m, &back, sizeof m), 0);
  }
  // A state outside the three is refused.
  EXPECT_EQ(api->setTransform(device, 17, &m), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, TheInjectorFailsTheChosenCallsAndCountsFrames) {
  // The second create fails, and failCount 1 limits the fault to that one call, so the third
  // succeeds. calls counts all three, the failed one included.
  g_deviceFaults.failAt[DEVCALL_CREATE_TEXTURE] = 2;
  g_deviceFaults.failCount[DEVCALL_CREATE_TEXTURE] = 1;
  D3DTexture* t[3] = {};
  EXPECT_EQ(api->createTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t[0]), D3D_OK);
  EXPECT_EQ(api->createTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t[1]), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(t[1], nullptr);
  EXPECT_EQ(api->createTexture(device, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t[2]), D3D_OK);
  EXPECT_EQ(g_deviceFaults.calls[DEVCALL_CREATE_TEXTURE], 3u);
  for (auto* x : t) api->releaseTexture(x);
  // Creation of the object and of each kind of device.
  g_deviceFaults.failAt[DEVCALL_CREATE_OBJECT] = 1;
  EXPECT_EQ(api->create(D3D_SDK_VERSION), nullptr);
  // The fault names the hardware kind of creation only, so the mixed vertex processing request
  // below still succeeds.
  g_deviceFaults.failAt[DEVCALL_CREATE_DEVICE_HARDWARE] = 1;
  D3DPresentParams p{};
  p.backBufferWidth = p.backBufferHeight = 8;
  D3DDevice* d = nullptr;
  EXPECT_EQ(api->createDevice(object, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &d),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(api->createDevice(object, 0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MIXED_VERTEXPROCESSING, &p, &d), D3D_OK);
  api->releaseDevice(d);
  // Frames: BeginScene calls that succeeded.
  const uint32_t before = g_deviceFaults.frames;
  ASSERT_EQ(api->beginScene(device), D3D_OK);
  EXPECT_EQ(api->beginScene(device), D3DERR_INVALIDCALL);
  api->endScene(device);
  EXPECT_EQ(g_deviceFaults.frames, before + 1);
  // Adapters: the count and the mode of one beyond it.
  g_deviceFaults.adapterCount = 2;
  D3DDisplayMode mode{};
  EXPECT_EQ(api->getAdapterDisplayMode(object, 1, &mode), D3D_OK);
  EXPECT_EQ(api->getAdapterDisplayMode(object, 2, &mode), D3DERR_INVALIDCALL);
}

}  // namespace
