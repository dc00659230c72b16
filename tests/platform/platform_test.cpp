/*
 * Checks the platform seams: the real clock counts milliseconds, a fake platform starts its clock
 * where told and records error boxes instead of showing them, and the special folders follow
 * XDG_DATA_HOME.
 */
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/globals.h"
#include "platform/platform.h"
#include "support/test_platform.h"

TEST(PlatformClock, RealClockIsMillisecondsSinceBoot) {
  PlatformResetServices();
  uint32_t a = timeGetTime();
  SleepMs(5);
  uint32_t b = timeGetTime();
  EXPECT_GE(static_cast<uint32_t>(b - a), 4u);
}

TEST(PlatformSeams, FakeClockAndRecordedBoxes) {
  // The fake clock starts 16 ms before the wrap: 0xFFFFFFF0 plus the 0x20 slept is 0x100000010,
  // which kept to 32 bits is 0x10.
  FakePlatform fake(0xFFFFFFF0u);
  SleepMs(0x20);
  EXPECT_EQ(timeGetTime(), 0x10u);  // wraps like a 32-bit millisecond clock
  ShowErrorBox("", "%s %d", "x", 5);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].caption, "");
  EXPECT_EQ(fake.boxes[0].text, "x 5");
}

TEST(PlatformSeams, SpecialFoldersFollowXdg) {
  PlatformResetServices();
  setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  char buf[512];
  ASSERT_TRUE(g_platform.specialFolder(SPECIAL_FOLDER_APPDATA, buf, sizeof buf));
  EXPECT_STREQ(buf, "/tmp/xdg-data");
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(g_platform.programFile(buf, sizeof buf));
  EXPECT_NE(std::string(buf).find("test_platform"), std::string::npos);
}
