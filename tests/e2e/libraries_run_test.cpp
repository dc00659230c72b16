// The libraries only some games use are opened when a game first uses them:
// a game that shows no dialog, plays no movie, makes no drawing device and
// shows no tray icon runs without GTK, FFmpeg, libepoxy and GIO in its
// address space (loading and relocating them, and the hundred shared objects
// below them, was most of the cost of starting).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e_run.h"

namespace {

std::string DebugLog(const PackedGame& g) { return ReadRealFile((g.game / "debuglog.txt").string()); }

TEST(LazyLibrariesRun, AGameThatUsesNoneOfThemMapsNoneOfTheLazyLibraries) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  PackedGame g;
  const fs::path log = fs::path(g.dir.path) / "run.log";
  // Dialogs on: the program could show one, so nothing but the lazy opening
  // keeps GTK out.
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display, true);
  ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string());
  const std::string maps = ReadRealFile("/proc/" + std::to_string(pid) + "/maps");
  ASSERT_NE(maps.find("libSDL2"), std::string::npos) << maps;
  for (const char* library : {"libgtk-3.so", "libgdk-3.so", "libavformat.so", "libavcodec.so", "libswscale.so", "libepoxy.so", "libgio-2.0.so"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(DebugLog(g), "");
}

}  // namespace
