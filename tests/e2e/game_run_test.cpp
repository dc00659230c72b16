// The real program on a packed game: start-up, paced frames, a quit request,
// and a second copy in the same folder. Runs the built `kestrel`, `ktasm` and
// `ktpack` (beside the tests) as child processes with SDL's dummy drivers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_platform.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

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

// Starts a program with an argument vector in `dir`, its output to `log`;
// with a display it uses SDL's X11 video driver on it.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log,
            const std::string& runtimeDir, const std::string& display = "") {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    FILE* out = freopen(log.c_str(), "w", stderr);
    if (!out) _exit(126);
    dup2(fileno(stderr), 1);
    setenv("SDL_VIDEODRIVER", display.empty() ? "dummy" : "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KESTREL_NO_DIALOGS", "1", 1);
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    if (display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display.c_str(), 1);
    }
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

// A private X server (Xvfb, which ./test installs) for one test.
struct XServer {
  pid_t pid = -1;
  std::string display;
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes its display number when it is ready for clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
  }
  ~XServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The test plays the window manager: it maps the windows clients ask for,
// grants their configure requests, and notes what asks for activation.
struct TestWindowManager {
  Display* d = nullptr;
  Atom activeAtom = 0;
  std::vector<Window> activated;
  std::vector<Window> mapped;
  explicit TestWindowManager(const std::string& display) {
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);
  }
  ~TestWindowManager() {
    if (d) XCloseDisplay(d);
  }
  void Handle(XEvent& e) {
    if (e.type == MapRequest) {
      XMapWindow(d, e.xmaprequest.window);
      mapped.push_back(e.xmaprequest.window);
    } else if (e.type == ConfigureRequest) {
      XWindowChanges c{};
      c.x = e.xconfigurerequest.x;
      c.y = e.xconfigurerequest.y;
      c.width = e.xconfigurerequest.width;
      c.height = e.xconfigurerequest.height;
      c.border_width = e.xconfigurerequest.border_width;
      c.sibling = e.xconfigurerequest.above;
      c.stack_mode = e.xconfigurerequest.detail;
      XConfigureWindow(d, e.xconfigurerequest.window, static_cast<unsigned int>(e.xconfigurerequest.value_mask), &c);
    } else if (e.type == ClientMessage && e.xclient.message_type == activeAtom) {
      activated.push_back(e.xclient.window);
    }
  }
  // Serves the clients until `done` holds or the time runs out.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(d) > 0) {
        XEvent e;
        XNextEvent(d, &e);
        Handle(e);
      }
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string ClassOf(Window w) {
    XClassHint hint{};
    if (!XGetClassHint(d, w, &hint)) return "";
    std::string cls = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return cls;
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

// Under an X server, a second copy in the same folder asks the window
// manager to bring the first copy's main window forward, then ends with 0.
TEST(GameRun, SecondCopyAsksTheFirstCopysWindowForward) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TestWindowManager wm(x.display);
  ASSERT_NE(wm.d, nullptr);
  PackedGame g;
  fs::path log1 = fs::path(g.dir.path) / "first.log";
  pid_t first = Start({(g.game / "kestrel").string()}, g.game, log1, g.runtime, x.display);
  // The first copy's main window: the one that carries the program's id as
  // its class: the engine's lower-cased path of the program, each backslash
  // turned into a colon.
  const std::string idEnd = ":game folder:kestrel";
  Window mainWindow = 0;
  std::string mainClass;
  ASSERT_TRUE(wm.PumpUntil(
      [&] {
        for (Window w : wm.mapped) {
          std::string cls = wm.ClassOf(w);
          if (cls.size() > idEnd.size() && cls.compare(cls.size() - idEnd.size(), idEnd.size(), idEnd) == 0) {
            mainWindow = w;
            mainClass = cls;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(30)))
      << ReadRealFile(log1.string());
  EXPECT_TRUE(wm.activated.empty());

  fs::path log2 = fs::path(g.dir.path) / "second.log";
  pid_t second = Start({(g.game / "kestrel").string()}, g.game, log2, g.runtime, x.display);
  int code = -2;
  ASSERT_TRUE(wm.PumpUntil(
      [&] {
        int status = 0;
        if (waitpid(second, &status, WNOHANG) != second) return false;
        code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(code, 0) << ReadRealFile(log2.string());
  wm.PumpUntil([&] { return !wm.activated.empty(); }, std::chrono::seconds(5));
  ASSERT_EQ(wm.activated.size(), 1u) << "class " << mainClass;
  EXPECT_EQ(wm.activated[0], mainWindow);
  EXPECT_TRUE(StillRunning(first));

  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first, std::chrono::seconds(30)), 0) << ReadRealFile(log1.string());
}
