// The device set-up over the recording device table: every failing step's
// result, box and the objects left; the caps test once per run; the plain
// context first without hardware vertex processing; the BMP of the solid
// textures; a release that frees what exists, once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/globals.h"
#include "core/settings.h"
#include "display/d3d_setup.h"
#include "display/texts.h"
#include "layer/window_records.h"
#include "support/fake_device.h"
#include "support/test_platform.h"
#include "d3d_fixture.h"

using namespace display_text;


// Each case makes one device call fail and checks InitDirect3D's result, the single message box,
// and whether a device and object stay alive; the release afterwards must free them all, and a
// second release must free nothing.
TEST(DeviceSetup, EachFailingStep) {
  // The case names the call, which of its occurrences fails and the failCount to set, then what
  // set-up should return and show.
  struct Case {
    DeviceCall call;
    uint32_t at, count;
    int32_t result;
    std::string caption, text;
    bool deviceLeft;  // device and object alive until the release
  };
  // The adapter-mode failure's expected box text is kDxDisplayModeText formatted with 0.
  char mode[256];
  snprintf(mode, sizeof mode, kDxDisplayModeText, 0);
  // The first texture created is the render texture and the second the effect target; the first
  // texture loaded from a file is the white one and the second the black one.
  const Case cases[] = {
      {DEVCALL_CREATE_OBJECT, 1, 0, 1, "<null>", kDxObjectText, false},
      {DEVCALL_ADAPTER_MODE, 1, 0, 1, "<null>", mode, false},
      {DEVCALL_GET_BACK_BUFFER, 1, 0, 1, kDxErrorCaption, kDxBackBufferText, true},
      {DEVCALL_CREATE_OFFSCREEN, 1, 0, 1, kDxErrorCaption, kDxOffscreenText, true},
      {DEVCALL_CREATE_TEXTURE, 1, 0, -1, "<null>", kDxRenderTextureText, false},
      {DEVCALL_CREATE_TEXTURE, 2, 1, -1, "<null>", kDxEffectTargetText, false},
      {DEVCALL_TEXTURE_FROM_FILE, 1, 1, 0, "", kDxWhiteTextureText, true},
      {DEVCALL_TEXTURE_FROM_FILE, 2, 1, 0, "", kDxBlackTextureText, true},
      {DEVCALL_CREATE_DECL, 1, 0, 0, "", kDxDeclText, true},
      {DEVCALL_CREATE_EFFECT, 1, 0, 1, "", kDxShaderText, true},
      {DEVCALL_FIND_TECHNIQUE, 1, 0, 1, "", kDxTechniqueMissingText, true},
      {DEVCALL_SET_TECHNIQUE, 1, 0, 1, "", kDxTechniqueSetText, true},
  };
  // Each case builds its own SetupScope before setting its fault.
  for (const Case& c : cases) {
    SetupScope s;
    g_deviceFaults.failAt[c.call] = c.at;
    g_deviceFaults.failCount[c.call] = c.count;
    EXPECT_EQ(InitDirect3D(), c.result) << c.text;
    // A failing step shows exactly one box, whatever step it is.
    ASSERT_EQ(s.fake.boxes.size(), 1u) << c.text;
    EXPECT_EQ(s.fake.boxes[0].caption, c.caption) << c.text;
    EXPECT_EQ(s.fake.boxes[0].text, c.text);
    // The global device pointer must agree with the fake's live device and object counts.
    EXPECT_EQ(KT_D3DDevice != nullptr, c.deviceLeft) << c.text;
    EXPECT_EQ(s.device.liveDevices(), c.deviceLeft ? 1 : 0) << c.text;
    EXPECT_EQ(s.device.liveObjects(), c.deviceLeft ? 1 : 0) << c.text;
    // The release frees everything that is left, and a second one nothing.
    ReleaseDirect3D();
    EXPECT_EQ(s.device.liveDevices(), 0) << c.text;
    EXPECT_EQ(s.device.liveObjects(), 0) << c.text;
    EXPECT_EQ(s.device.liveTextures(), 0) << c.text;
    EXPECT_EQ(s.device.liveSurfaces(), 0) << c.text;
    // The log length taken here lets the test check that the second release logs no further device
    // calls.
    const size_t logged = s.device.log.size();
    ReleaseDirect3D();
    EXPECT_EQ(s.device.log.size(), logged) << "released twice: " << c.text;
  }
}

// Set-up tries hardware, then mixed, then software creation in that order; when all three fail, it
// returns 1 and shows kDxInitText, and no object is left alive.
TEST(DeviceSetup, AllThreeDeviceAttemptsFail) {
  SetupScope s;
  for (DeviceCall k : {DEVCALL_CREATE_DEVICE_HARDWARE, DEVCALL_CREATE_DEVICE_MIXED, DEVCALL_CREATE_DEVICE_SOFTWARE})
    g_deviceFaults.failAt[k] = 1;
  EXPECT_EQ(InitDirect3D(), 1);
  EXPECT_EQ((std::vector<std::string>(s.device.log.begin(), s.device.log.begin() + 3)),
            (std::vector<std::string>{"createDevice hardware", "createDevice mixed", "createDevice software"}));
  ASSERT_EQ(s.fake.boxes.size(), 1u);
  EXPECT_EQ(s.fake.boxes[0].caption, "<null>");
  EXPECT_EQ(s.fake.boxes[0].text, kDxInitText);
  EXPECT_EQ(s.device.liveObjects(), 0);
}

// With hardware vertex processing turned off, the hardware attempt is skipped, so the mixed
// attempt is the first logged device creation.
TEST(DeviceSetup, NoHardwareVertexProcessingStartsWithTheMixedAttempt) {
  SetupScope s;
  g_noHardwareVertexProcessing = 1;
  EXPECT_EQ(InitDirect3D(), 0);
  EXPECT_EQ(s.device.log.at(0), "createDevice mixed");
}

// Caps of 4096 x 2048 with pixel shader 1.4 fail the test, which returns 1 but still records the
// limits and class 14; after the release, a second set-up returns 0 and shows no new box.
TEST(DeviceSetup, TheCapsTestRunsOncePerRun) {
  SetupScope s;
  g_deviceFaults.overrideCaps = 1;
  g_deviceFaults.caps = {4096, 2048, D3DPS_VERSION(1, 4)};
  EXPECT_EQ(InitDirect3D(), 1);
  ASSERT_EQ(s.fake.boxes.size(), 1u);
  EXPECT_EQ(s.fake.boxes[0].caption, kDxCapsCaption);
  EXPECT_EQ(s.fake.boxes[0].text, kDxCapsText);
  EXPECT_EQ(g_maxTextureWidth, 4096);
  EXPECT_EQ(g_maxTextureHeight, 2048);
  EXPECT_EQ(g_pixelShaderClass, 14);
  ReleaseDirect3D();
  // A later set-up (a reset) skips the test.
  EXPECT_EQ(InitDirect3D(), 0);
  EXPECT_EQ(s.fake.boxes.size(), 1u);
}

// The recorded class here is 30 for 3.0, 20 for both 2.0 and 2.1, 13 for 1.3, 10 for 1.0 and 0 for
// no version; set-up succeeds only at class 20 or above.
TEST(DeviceSetup, PixelShaderClasses) {
  const std::pair<uint32_t, int32_t> cases[] = {{D3DPS_VERSION(3, 0), 30}, {D3DPS_VERSION(2, 0), 20},
                                                {D3DPS_VERSION(2, 1), 20}, {D3DPS_VERSION(1, 3), 13},
                                                {D3DPS_VERSION(1, 0), 10}, {0, 0}};
  for (auto [version, cls] : cases) {
    SetupScope s;
    g_deviceFaults.overrideCaps = 1;
    g_deviceFaults.caps = {8192, 8192, version};
    EXPECT_EQ(InitDirect3D(), cls >= 20 ? 0 : 1) << cls;
    EXPECT_EQ(g_pixelShaderClass, cls);
  }
}

// A 2 x 1 image at 32 bits is 62 bytes: a 14-byte file header and a 40-byte info header put the
// pixels at offset 54, followed by 2 pixels of 4 bytes each.
TEST(DeviceSetup, BmpInMemory) {
  uint32_t size = 0;
  uint8_t* bmp = BuildBmpInMemory(2, 1, 0xFF000000u, &size);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(size, 62u);
  auto u32 = [&](size_t at) {
    uint32_t v;
    memcpy(&v, bmp + at, 4);
    return v;
  };
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(u32(2), 62u);
  EXPECT_EQ(u32(6), 0u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 2u);
  EXPECT_EQ(u32(22), 1u);
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 32);
  for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(u32(at), 0u) << at;
  EXPECT_EQ(u32(54), 0xFF000000u);
  EXPECT_EQ(u32(58), 0xFF000000u);
  free(bmp);
  EXPECT_EQ(BuildBmpInMemory(-1, 1, 0, &size), nullptr);
  // Here 65536 x 65536 pixels at 4 bytes is 2^34 bytes, so the size is refused.
  EXPECT_EQ(BuildBmpInMemory(0x10000, 0x10000, 0, &size), nullptr) << "a size past 4 GB is refused";
}
