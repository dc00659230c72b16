/*
 * Tests the platform's named mutex, which is held per name across handles and processes, and
 * window activation by class without a display. Each NamedMutex test points XDG_RUNTIME_DIR at a
 * fresh temporary folder and restores the old value afterwards, and the mutex files are expected
 * under its kestrel subfolder. openNamedMutex returns 0 when it takes the name, and 1 with the
 * handle left at -1 when the name is already held.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/instance.h"
#include "platform/platform.h"
#include "support/test_platform.h"

namespace {

// Every test uses its own runtime folder, so parallel runs never meet.
struct NamedMutex : ::testing::Test {
  TempFolder runtime;
  std::string oldRuntime;
  void SetUp() override {
    PlatformResetServices();
    const char* old = getenv("XDG_RUNTIME_DIR");
    // An unset variable is kept as an empty string, so TearDown unsets it again instead of setting
    // it.
    oldRuntime = old ? old : "";
    setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  }
  void TearDown() override {
    if (oldRuntime.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    }
  }
};

}  // namespace

TEST_F(NamedMutex, OneHolderAtATimeAndReleasedOnClose) {
  const char* name = "c::games:\x83\x5c\x83t\x83g:kestrel";  // a trail byte 0x5C inside
  int32_t a = -1, b = -1;
  ASSERT_EQ(g_platform.openNamedMutex(name, &a), 0);
  EXPECT_GE(a, 0);
  // A second open of the same name inside this process already counts as held.
  EXPECT_EQ(g_platform.openNamedMutex(name, &b), 1);
  EXPECT_EQ(b, -1);
  int32_t other = -1;
  EXPECT_EQ(g_platform.openNamedMutex("another name", &other), 0);
  g_platform.closeNamedMutex(other);
  // Not inherited by a program this one starts.
  EXPECT_TRUE(fcntl(a, F_GETFD) & FD_CLOEXEC);
  // Closing the holder releases the name, so the open that follows succeeds.
  g_platform.closeNamedMutex(a);
  ASSERT_EQ(g_platform.openNamedMutex(name, &b), 0);
  g_platform.closeNamedMutex(b);
}

TEST_F(NamedMutex, AnotherProcessSeesItHeldAndADeadHolderLeavesNothing) {
  int32_t held = -1;
  ASSERT_EQ(g_platform.openNamedMutex("kestrel1", &held), 0);
  pid_t child = fork();
  if (child == 0) {
    int32_t h = -1;
    // The exit status carries the child's result: 0 only when it finds the name held by the
    // parent.
    _exit(g_platform.openNamedMutex("kestrel1", &h) == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  g_platform.closeNamedMutex(held);

  // A child that takes the mutex and dies without closing it.
  child = fork();
  if (child == 0) {
    int32_t h = -1;
    // The child exits through _exit without closeNamedMutex; the parent's open of the same name
    // must still succeed afterwards.
    _exit(g_platform.openNamedMutex("kestrel1", &h) == 0 ? 0 : 1);
  }
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(g_platform.openNamedMutex("kestrel1", &held), 0);
  g_platform.closeNamedMutex(held);
}

TEST_F(NamedMutex, LongNamesMapToShortDistinctFiles) {
  std::string a(261, 'a'), b(261, 'a');
  b.back() = 'b';
  // The two names differ only in the last of their 261 characters, yet they must map to distinct
  // files, each under 64 characters.
  EXPECT_NE(NamedMutexFile(a.c_str()), NamedMutexFile(b.c_str()));
  EXPECT_LT(NamedMutexFile(a.c_str()).size(), 64u);
  EXPECT_EQ(NamedMutexFolder(), runtime.path + "/kestrel");
}

TEST(ActivateWindow, WithoutADisplayFindsNothing) {
  PlatformResetServices();
  std::string old = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  // With DISPLAY unset, the lookup is expected to return 0.
  EXPECT_EQ(g_platform.activateWindowByClass("c::kestrel"), 0);
  if (!old.empty()) setenv("DISPLAY", old.c_str(), 1);
}
