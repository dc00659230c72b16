// The real program loses its X display: the server goes away, another
// client kills its connection, or destroys its window. It reports a fatal
// error (in the debug log, status 1) and ends, instead of aborting in
// Xlib's default handlers while its threads run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "e2e_run.h"
#include "support/test_platform.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

namespace {

// The game's main window: a viewable top-level window whose class ends with
// the program's name (the class is the program path in ':' form).
Window FindGameWindow(Display* d) {
  const std::string end = ":kestrel";
  for (Window w : ChildrenOf(d, DefaultRootWindow(d))) {
    const std::string cls = ClassOf(d, w);
    if (cls.size() > end.size() && EndsWith(cls, end) && Viewable(d, w)) return w;
  }
  return 0;
}

Window WaitForGameWindow(Display* d) {
  Window w = 0;
  WaitFor([&] { return (w = FindGameWindow(d)) != 0; });
  return w;
}

}  // namespace

TEST(DisplayLoss, LostDisplayIsAFatalErrorNotAnAbort) {
  struct Case {
    const char* name;
    // Takes the display away; `x` is the server, `d` the test's connection,
    // which it closes.
    std::function<void(XServer& x, Display* d, Window game)> lose;
  } cases[] = {
      {"the X server ends",
       [](XServer& x, Display* d, Window) {
         XCloseDisplay(d);
         kill(x.pid, SIGKILL);
         waitpid(x.pid, nullptr, 0);
         x.pid = -1;
       }},
      {"another client kills the connection",
       [](XServer&, Display* d, Window game) {
         XKillClient(d, game);
         XCloseDisplay(d);
       }},
      {"another client destroys the window",
       [](XServer&, Display* d, Window game) {
         XDestroyWindow(d, game);
         XCloseDisplay(d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XServer x;
    ASSERT_FALSE(x.display.empty()) << "no private X server (Xvfb)";
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    PackedGame g;
    const fs::path log = fs::path(g.dir.path) / "run.log";
    const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
    const Window game = WaitForGameWindow(d);
    ASSERT_NE(game, 0u) << ReadRealFile(log.string());
    c.lose(x, d, game);
    EXPECT_EQ(WaitExit(pid), 1) << "not ended with status 1\n" << ReadRealFile(log.string());
    const std::string report = ReadRealFile((g.game / "debuglog.txt").string());
    EXPECT_NE(report.find(x.display), std::string::npos) << "the debug log names the display:\n" << report;
  }
}
