// The real program's main window maximised and restored on a private X
// server: by the script and by the desktop (as the frame's maximise button
// asks), with and without a sizing border, in full screen and back, and
// refused where no window manager runs. Each game checks the state it reads
// with command 107 and shows what it reads in its title, which the test
// holds against what the X server shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "e2e_run.h"
#include "support/test_platform.h"
#include "support/wait.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

using namespace std::chrono_literals;

namespace {

// Key 1: the script maximises the window; key 2: the script's maximise
// again, which restores it; key 3: nothing (the desktop maximises it);
// key 4: full screen; key 5: back in a window, which is the normal window
// again; key 6: the end. After each step the game waits until command 107
// reads the state it expects (wantMX -1: either; wantCW 0: a client larger
// than 640 x 480), and shows "<full screen> <maximised> <width>x<height>"
// as command 107 reads it in its title while it waits for the next key.
std::string MaximiseGame(const std::string& config) {
  return R"(config width=640 height=480 title="e2e maximise" sound=0 show=1 framed=1 )" + config + R"(
keymap identity
var 330 int global
var 331 int global
var 332 int global
var 333 int global
var 334 int global
var 335 int global
var 1000 int global as cw
var 1001 int global as ch
var 1002 int global as mx
var 1003 int global as fs
var 1004 int global as frames
var 1005 int global as wantMX
var 1006 int global as wantFS
var 1007 int global as wantCW
var 1008 int global as wantCH
var 1009 text global init "" as shown
var 1010 text global init "" as failed
errtext 108180 "maximise check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
label k1
  call report
  if $330 == 0
    goto k1
  end
  windowcontrol window=0, maximize=1
  wantMX = 1
  wantFS = 0
  wantCW = 0
  call check
label k2
  call report
  if $331 == 0
    goto k2
  end
  windowcontrol window=0, maximize=1
  wantMX = 0
  wantCW = 640
  wantCH = 480
  call check
label k3
  call report
  if $332 == 0
    goto k3
  end
  wantMX = 1
  wantCW = 0
  call check
label k4
  call report
  if $333 == 0
    goto k4
  end
  windowcontrol window=0, fullscreen=1
  wantMX = -1
  wantFS = 1
  wantCW = 1280
  wantCH = 800
  call check
label k5
  call report
  if $334 == 0
    goto k5
  end
  windowcontrol window=0, fullscreen=0
  wantMX = 0
  wantFS = 0
  wantCW = 640
  wantCH = 480
  call check
label k6
  call report
  if $335 == 0
    goto k6
  end
  exit

label read
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  windowquery window=0, target=mx, maximized=1
  windowquery window=0, target=fs, fullscreen=1
  return

label report
  wait frames=1
  call read
  if shown != str(fs) + " " + str(mx) + " " + str(cw) + "x" + str(ch)
    shown = str(fs) + " " + str(mx) + " " + str(cw) + "x" + str(ch)
    windowcontrol window=0, title=shown
  end
  return

label check
  frames = 0
label checking
  wait frames=1
  call read
  if (wantMX >= 0 && mx != wantMX) || fs != wantFS || (wantCW == 0 && (cw <= 640 || ch <= 480)) || (wantCW > 0 && (cw != wantCW || ch != wantCH))
    frames += 1
    if frames > 3000
      failed = "reads full screen " + str(fs) + ", maximised " + str(mx) + ", client " + str(cw) + " x " + str(ch)
      goto (failed)
    end
    goto checking
  end
  return
)";
}

// What the title must read for the window the server shows: full screen,
// maximised, and the client's size.
std::string ServerState(Display* d, Window w) {
  const Box b = BoxOf(d, w);
  const bool full = HasAtom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN");
  const bool max = HasAtom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_VERT") &&
                   HasAtom(d, w, "_NET_WM_STATE", "_NET_WM_STATE_MAXIMIZED_HORZ");
  char buf[64];
  snprintf(buf, sizeof buf, "%d %d %dx%d", full ? 1 : 0, max ? 1 : 0, b.width, b.height);
  return buf;
}

// Asks the window manager to maximise the window, as a pager or the
// frame's maximise button does.
void AskToMaximise(Display* d, Window w) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", 0);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", 0));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", 0));
  e.xclient.data.l[3] = 2;
  XSendEvent(d, DefaultRootWindow(d), 0, SubstructureNotifyMask | SubstructureRedirectMask, &e);
  XSync(d, 0);
}

// Drags the bottom-right corner of the window's frame by (dx, dy) with the
// pointer, as a player resizes a window.
void DragCorner(Display* d, Window w, int dx, int dy) {
  const Box frame = BoxOf(d, TopLevelOf(d, w));
  const int x = frame.x + frame.width - 2, y = frame.y + frame.height - 2;
  MoveTo(d, x, y);
  XTestFakeButtonEvent(d, 1, 1, 0);
  XSync(d, 0);
  for (int i = 1; i <= 10; ++i) MoveTo(d, x + dx * i / 10, y + dy * i / 10);
  XTestFakeButtonEvent(d, 1, 0, 0);
  XSync(d, 0);
}

}  // namespace

// Under openbox on a 1280 x 800 desktop, the main window without a sizing
// border (the default), with one, and with the frame thread: the script's
// maximise maximises it and its second one restores it; a drag leaves a
// window without a sizing border at its size; the desktop's maximise (the
// frame's button) maximises it; full screen and back gives the normal
// window. At every step command 107 reads what the server shows.
TEST(MaximiseRun, ByTheScriptAndTheDesktopAndBackFromFullScreen) {
  XServer x(1280, 800);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;
  for (const char* config : {"threaded=0", "threaded=0 resizable=1", "threaded=1"}) {
    SCOPED_TRACE(config);
    const bool fixed = std::string(config).find("resizable") == std::string::npos;
    PackedGame g(MaximiseGame(config));
    const fs::path log = fs::path(g.dir.path) / "maximise.log";
    const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
    Window main = 0;
    ASSERT_TRUE(WaitFor([&] {
      if (!StillRunning(game)) return true;
      if (main == 0) main = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
      return main != 0 && Viewable(d, main) && TopLevelOf(d, main) != main;
    }));
    ASSERT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
    std::string state;
    // The title shows what command 107 reads; it must be what the server
    // shows, and that must be `want` (a size of 0 x 0: larger than 640 x
    // 480).
    auto settles = [&](const char* want) {
      return WaitFor([&] {
        state = ServerState(d, main);
        const std::string title = PropertyText(d, main, "_NET_WM_NAME");
        int f = 0, m = 0, w = 0, h = 0, wf = 0, wm = 0, ww = 0, wh = 0;
        if (sscanf(state.c_str(), "%d %d %dx%d", &f, &m, &w, &h) != 4 ||
            sscanf(want, "%d %d %dx%d", &wf, &wm, &ww, &wh) != 4) {
          return false;
        }
        const bool sized = ww == 0 ? (w > 640 && h > 480) : (w == ww && h == wh);
        return !StillRunning(game) || (title == state && f == wf && m == wm && sized);
      });
    };
    ASSERT_TRUE(settles("0 0 640x480")) << state << "\n" << ReadRealFile(log.string());
    if (fixed) {
      // Held at its size against a drag; openbox has handled the drag once
      // it frames a window of the test's.
      DragCorner(d, main, 150, 100);
      EXPECT_TRUE(openbox.Frames());
      EXPECT_EQ(ServerState(d, main), "0 0 640x480");
    }
    EXPECT_TRUE(PressUntil(d, main, 1, [&] { return ServerState(d, main) != "0 0 640x480" || !StillRunning(game); }));
    EXPECT_TRUE(settles("0 1 0x0")) << state << "\n" << ReadRealFile(log.string());
    EXPECT_TRUE(PressUntil(d, main, 2, [&] { return ServerState(d, main) == "0 0 640x480" || !StillRunning(game); }));
    EXPECT_TRUE(settles("0 0 640x480")) << state << "\n" << ReadRealFile(log.string());
    EXPECT_TRUE(PressUntil(d, main, 3, [&] { return true; }));
    AskToMaximise(d, main);
    EXPECT_TRUE(settles("0 1 0x0")) << state << "\n" << ReadRealFile(log.string());
    EXPECT_TRUE(PressUntil(d, main, 4, [&] { return ServerState(d, main).rfind("1 ", 0) == 0 || !StillRunning(game); }));
    EXPECT_TRUE(WaitFor([&] {
      state = ServerState(d, main);
      return !StillRunning(game) || (state.rfind("1 ", 0) == 0 && state.find(" 1280x800") != std::string::npos);
    })) << state;
    EXPECT_TRUE(PressUntil(d, main, 5, [&] { return ServerState(d, main).rfind("0 ", 0) == 0 || !StillRunning(game); }));
    EXPECT_TRUE(settles("0 0 640x480")) << state << "\n" << ReadRealFile(log.string());
    EXPECT_TRUE(PressUntil(d, main, 6, [&] { return !StillRunning(game); }));
    ExpectCleanEnd(game, g, log);
  }
}

// Without a window manager nothing maximises the window: the script's
// maximise is refused, command 107 reads the window as it is, and the size
// commands work on it as on any plain window.
TEST(MaximiseRun, WithoutAWindowManagerTheMaximiseIsRefused) {
  XServer x(1280, 800);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  PackedGame g(R"(config width=640 height=480 title="e2e no maximise" sound=0 show=1 framed=1 threaded=0
var 117 int global
var 1000 int global as cw
var 1001 int global as ch
var 1002 int global as mx
var 1003 int global as frames
var 1004 text global init "" as failed
errtext 108180 "maximise check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  wait frames=2
  windowcontrol window=0, maximize=1
label asked
  wait frames=1
  frames += 1
  windowquery window=0, target=mx, maximized=1
  if $117 == 0 || mx != 0
    if frames > 3000
      failed = "the maximise request reads " + str($117) + ", maximised " + str(mx)
      goto (failed)
    end
    goto asked
  end
  windowcontrol window=0, width=800, height=600
  frames = 0
label sized
  wait frames=1
  frames += 1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  windowquery window=0, target=mx, maximized=1
  if cw != 800 || ch != 600 || mx != 0
    if frames > 3000
      failed = "reads " + str(cw) + " x " + str(ch) + ", maximised " + str(mx)
      goto (failed)
    end
    goto sized
  end
  exit
)");
  const fs::path log = fs::path(g.dir.path) / "refused.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  ExpectCleanEnd(game, g, log);
}
