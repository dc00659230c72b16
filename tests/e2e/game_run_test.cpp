// The real program on a packed game: start-up, paced frames, a quit request,
// and a second copy in the same folder. Runs the built `kestrel`, `ktasm` and
// `ktpack` (beside the tests) as child processes with SDL's dummy drivers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace {

// The game idles on the root task: one frame's wait, then again.
const char kIdleGame[] = R"(config width=320 height=240 title="e2e" sound=0 threaded=0
script 0 "main.kas" info=1
label SYSTEM_START
label idle
  wait frames=1
  goto idle
)";

fs::path BinFolder() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fs::current_path();
  buf[n] = 0;
  return fs::path(buf).parent_path();
}

// Starts a program with an argument vector in `dir`, its output to `log`.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log,
            const std::string& runtimeDir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    FILE* out = freopen(log.c_str(), "w", stderr);
    if (!out) _exit(126);
    dup2(fileno(stderr), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KESTREL_NO_DIALOGS", "1", 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    unsetenv("DISPLAY");
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child up to `limit`; returns its exit code, or -1 when it
// was still running (then it is killed) or died from a signal.
int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool StillRunning(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

struct PackedGame {
  TempFolder dir;
  fs::path game;
  std::string runtime;
  PackedGame() {
    game = fs::path(dir.path) / "Game Folder";
    runtime = dir.path + "/run";
    fs::create_directories(game);
    fs::create_directories(runtime);
    dir.Write("src/main.kas", kIdleGame);
    fs::path bin = BinFolder();
    fs::path log = fs::path(dir.path) / "tools.log";
    std::string src = dir.path + "/src";
    EXPECT_EQ(WaitExit(Start({(bin / "ktasm").string(), src + "/main.kas", "-o", src + "/pack/ktbin"}, dir.path,
                             log, runtime),
                       std::chrono::seconds(60)),
              0)
        << ReadRealFile(log.string());
    EXPECT_EQ(WaitExit(Start({(bin / "ktpack").string(), src + "/pack", (game / "Data.kar").string()}, dir.path,
                             log, runtime),
                       std::chrono::seconds(60)),
              0)
        << ReadRealFile(log.string());
    fs::copy_file(bin / "kestrel", game / "kestrel");
    for (const char* m : {"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL"}) fs::copy_file(bin / m, game / m);
  }
};

}  // namespace

TEST(GameRun, PackedGameRunsFramesAndEndsOnAQuitRequest) {
  PackedGame g;
  fs::path log1 = fs::path(g.dir.path) / "first.log";
  pid_t first = Start({(g.game / "kestrel").string()}, g.game, log1, g.runtime);
  // Start-up and a second of paced frames.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(StillRunning(first)) << ReadRealFile(log1.string());

  // A second copy in the same folder ends at once, with success.
  fs::path log2 = fs::path(g.dir.path) / "second.log";
  pid_t second = Start({(g.game / "kestrel").string()}, g.game, log2, g.runtime);
  EXPECT_EQ(WaitExit(second, std::chrono::seconds(30)), 0) << ReadRealFile(log2.string());
  EXPECT_TRUE(StillRunning(first));

  // A quit request (the window system's quit, as SIGTERM delivers it) ends
  // the first copy cleanly.
  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first, std::chrono::seconds(30)), 0) << ReadRealFile(log1.string());
  // Nothing was reported: no error box, no script error.
  EXPECT_EQ(ReadRealFile(log1.string()), "");
}
