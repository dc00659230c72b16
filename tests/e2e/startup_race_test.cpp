// Games started at the same moment: the machine-wide start-up lock is held
// by a starting copy for a few milliseconds, and a copy of another game
// that meets it waits its turn instead of ending as if it were a second
// copy of its own game. A second copy of the same game still ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e_run.h"
#include "platform/instance.h"
#include "support/test_platform.h"

using namespace std::chrono_literals;

namespace {

// Saves a marker, then ends itself.
const char kMarkAndEnd[] = R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global as v
script 0 "main.kas" info=1
label SYSTEM_START
  savedata dno=1, var=v, file="ran"
  exit code=0
)";

// Saves a marker, then idles.
const char kMarkAndIdle[] = R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global as v
script 0 "main.kas" info=1
label SYSTEM_START
  savedata dno=1, var=v, file="ran"
label idle
  wait frames=1
  goto idle
)";

fs::path Marker(const PackedGame& g) { return g.game / "save" / "ran.sd"; }

pid_t StartGame(const PackedGame& g, const std::string& runtime, const char* log) {
  return Start({(g.game / "kestrel").string()}, g.game, fs::path(g.dir.path) / log, runtime);
}

std::string Output(const PackedGame& g, const char* log) { return ReadRealFile(g.dir.path + "/" + log); }

}  // namespace

// Twenty times: two games in two folders started together
// both run (each saves its marker and ends with 0).
TEST(StartupRace, TwoGamesStartedTogetherBothRun) {
  PackedGame a(kMarkAndEnd), b(kMarkAndEnd);
  // One lock folder for both, as for one user's session.
  const std::string runtime = a.runtime;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(Numbered("round ", round));
    fs::remove_all(a.game / "save");
    fs::remove_all(b.game / "save");
    const pid_t pa = StartGame(a, runtime, "a.log");
    const pid_t pb = StartGame(b, runtime, "b.log");
    EXPECT_EQ(WaitExit(pa), 0) << Output(a, "a.log");
    EXPECT_EQ(WaitExit(pb), 0) << Output(b, "b.log");
    EXPECT_TRUE(fs::exists(Marker(a))) << "the first game did not run\n" << Output(a, "a.log");
    EXPECT_TRUE(fs::exists(Marker(b))) << "the second game did not run\n" << Output(b, "b.log");
    EXPECT_EQ(Output(a, "a.log"), "");
    EXPECT_EQ(Output(b, "b.log"), "");
  }
}

namespace {

// Takes the start-up lock in the game's runtime folder, as a starting copy
// takes it: the lock file's descriptor, or -1 when it cannot be had.
int HoldStartupLock(const PackedGame& g) {
  const std::string folder = g.runtime + "/kestrel";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  const std::string lock = folder + "/" + NamedMutexFile("kestrel1");
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// A game that meets the start-up lock held (here by the test, for a moment)
// waits and runs once it is free.
TEST(StartupRace, AGameWaitsForTheStartupLock) {
  PackedGame g(kMarkAndEnd);
  const int fd = HoldStartupLock(g);
  ASSERT_GE(fd, 0);
  const pid_t pid = StartGame(g, g.runtime, "run.log");
  // Held longer than a copy takes to reach the lock, far shorter than the
  // wait it allows.
  std::this_thread::sleep_for(300ms);
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_EQ(WaitExit(pid), 0) << Output(g, "run.log");
  EXPECT_TRUE(fs::exists(Marker(g))) << "the game ended without running\n" << Output(g, "run.log");
  EXPECT_EQ(Output(g, "run.log"), "");
}

// A copy that waits for the start-up lock ends on SIGTERM while it waits,
// with status 0 and without having waited the lock's time out, and never
// runs the game.
TEST(StartupRace, ACopyWaitingForTheStartupLockEndsOnSigterm) {
  PackedGame g(kMarkAndEnd);
  const int fd = HoldStartupLock(g);
  ASSERT_GE(fd, 0);
  const pid_t pid = StartGame(g, g.runtime, "run.log");
  // Once it catches SIGTERM it is at the lock (or about to be).
  ASSERT_TRUE(WaitUntilCatching(pid));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << Output(g, "run.log");
  flock(fd, LOCK_UN);
  close(fd);
  EXPECT_FALSE(fs::exists(Marker(g))) << "the game ran";
  EXPECT_EQ(Output(g, "run.log"), "") << "it waited the lock's time out";
}

// Two copies of the same game started together: one runs, the other meets
// the first one's lock and ends with 0 while the first goes on.
TEST(StartupRace, TwoCopiesOfOneGameStartedTogetherRunOnce) {
  PackedGame g(kMarkAndIdle);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(Numbered("round ", round));
    fs::remove_all(g.game / "save");
    const pid_t copies[2] = {StartGame(g, g.runtime, "first.log"), StartGame(g, g.runtime, "second.log")};
    // The first copy to end, and how.
    int ended = -1, status = 0;
    WaitFor([&] {
      for (int i = 0; i < 2 && ended < 0; ++i) {
        if (waitpid(copies[i], &status, WNOHANG) == copies[i]) ended = i;
      }
      return ended >= 0;
    });
    ASSERT_GE(ended, 0) << "neither copy ended";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const pid_t running = copies[1 - ended];
    EXPECT_TRUE(WaitForFile(Marker(g)));
    EXPECT_TRUE(StillRunning(running));
    kill(running, SIGTERM);
    EXPECT_EQ(WaitExit(running), 0);
    EXPECT_EQ(Output(g, "first.log"), "");
    EXPECT_EQ(Output(g, "second.log"), "");
  }
}
