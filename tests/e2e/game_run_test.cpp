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

#include "e2e_run.h"
#include "support/test_platform.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef None
#undef Bool
#undef Status

namespace {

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
