/*
 * Checks that ending the program with the restart flag set starts a new copy that can then take
 * both instance mutexes. The parent test takes the two locks, points the program-file hook at a
 * shell script and calls EndProgram; the script runs this same test binary, filtered to the
 * disabled child test. The child takes both locks the way a starting copy does and writes "locked"
 * or "refused" to the file named by KT_RESTART_RESULT, which the parent polls.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "app/startup.h"
#include "platform/platform.h"
#include "support/test_platform.h"

namespace {

// Instance ids in the engine's colon form: the path id ends in the program name, and the folder id
// ends at the folder separator.
const char kPathId[] = ":tmp:restart:kestrel";
const char kFolderId[] = ":tmp:restart:";
std::string g_restartScript;

// Stands in for g_platform.programFile: it copies the script path with its terminating NUL and
// fails when cap cannot hold size + 1 bytes, so a 4096-byte buffer takes at most 4095 characters.
bool RestartScriptAsProgram(char* out, size_t cap) {
  if (g_restartScript.size() + 1 > cap) return false;
  memcpy(out, g_restartScript.c_str(), g_restartScript.size() + 1);
  return true;
}

}  // namespace

// Run by the restarted program: takes the two instance mutexes the way a
// starting copy does and writes what it got.
TEST(RestartChild, DISABLED_TakesTheLocks) {
  PlatformResetServices();
  const char* result = getenv("KT_RESTART_RESULT");
  ASSERT_NE(result, nullptr);
  int32_t path = CreateInstanceMutex(INSTANCE_MUTEX_PATH, kPathId);
  int32_t folder = CreateInstanceMutex(INSTANCE_MUTEX_FOLDER, kFolderId);
  std::ofstream(result) << (path == 0 && folder == 0 ? "locked" : "refused");
  CloseInstanceMutexes();
}

TEST(Restart, AnExitWithRestartStartsACopyThatTakesTheLocks) {
  PlatformResetServices();
  TempFolder dir;
  // The old value is saved so that XDG_RUNTIME_DIR can be restored, or unset, when the test ends.
  std::string old = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
  setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
  std::string result = dir.path + "/result";
  setenv("KT_RESTART_RESULT", result.c_str(), 1);
  char self[4096];
  ASSERT_TRUE(g_platform.programFile(self, sizeof self));
  // The restarted "program": this test program running the child test.
  g_restartScript = dir.Write("game/kestrel", std::string("#!/bin/sh\nexec '") + self +
                                             "' --gtest_filter=RestartChild.DISABLED_TakesTheLocks"
                                             " --gtest_also_run_disabled_tests >/dev/null 2>&1\n");
  // The script must be executable to be run as the restarted program.
  chmod(g_restartScript.c_str(), 0755);
  g_platform.programFile = RestartScriptAsProgram;

  // The parent holds both locks, so the child can only report "locked" once EndProgram has let
  // them go.
  ASSERT_EQ(CreateInstanceMutex(INSTANCE_MUTEX_PATH, kPathId), 0);
  ASSERT_EQ(CreateInstanceMutex(INSTANCE_MUTEX_FOLDER, kFolderId), 0);
  g_restartOnExit.store(1);
  EndProgram();
  g_restartOnExit.store(0);

  std::string got;
  // Polls up to 1000 times, 10 ms apart, which is about 10 s, and stops as soon as the result file
  // has content.
  for (int i = 0; i < 1000 && got.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    got = ReadRealFile(result);
  }
  EXPECT_EQ(got, "locked");
  // Restores the real platform services, since programFile was replaced above.
  PlatformResetServices();
  unsetenv("KT_RESTART_RESULT");
  if (old.empty()) {
    unsetenv("XDG_RUNTIME_DIR");
  } else {
    setenv("XDG_RUNTIME_DIR", old.c_str(), 1);
  }
}
