// The real program's menus on a private X server with openbox, driven with
// XTest: a menu bar above a 640 x 480 client, an item of its drop-down, the
// popup of command 63 at the pointer, Escape, a click on a greyed item that
// keeps the popup open; in full screen the bar in the menu-bar window at the
// monitor's top-left, shown by the top row, an item of its drop-down, the
// bar hidden again lower down; back in a window the bar in the window. The
// game checks each chosen id itself and ends with command 13.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"
#include "support/test_platform.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

using namespace std::chrono_literals;

namespace {

// Each step waits for its key (1, 2, 3 in $330..$332) and then for the id
// the menu must give; it writes "stepN" when it got it. A check that fails
// names itself in the debug log.
const char kMenuGame[] = R"(config width=640 height=480 title="e2e menus" sound=0 show=1 threaded=1 framed=1
keymap identity
var 132 int global
var 330 int global
var 331 int global
var 332 int global
var 333 int global
var 334 int global
var 1002 int global as fs
var 1000 int global as cw
var 1001 int global as ch
var 1003 text global init "" as failed
errtext 108180 "menu check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  menuitem path="bar/", caption="Bar", order=1
  menuitem path="bar/g/", caption="&Game", order=1
  menuitem path="bar/g/a", caption="First", order=1, id=101
  menuitem path="bar/g/b", caption="Second", order=2, id=102
  menuitem path="bar/h", caption="&Help", order=2, id=103
  menuitem path="pop/", caption="Pop", order=2
  menuitem path="pop/a", caption="One", order=1, id=201
  menuitem path="pop/b", caption="Two", order=2, id=202
  menuitem path="pop/c", caption="Gray", order=3, id=203, enabled=0
  windowcontrol window=0, menu="bar/"
  wait frames=2
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  if cw != 640 || ch != 480
    failed = "client " + str(cw) + " x " + str(ch)
    goto (failed)
  end
  savedata file="running"
label bar
  wait frames=1
  if $132 != 102
    goto bar
  end
  savedata file="step1"
label pop
  wait frames=1
  if $330 == 0
    goto pop
  end
  menushow path="pop/", show=1
label popwait
  wait frames=1
  if $132 != 202
    goto popwait
  end
  savedata file="step2"
label esc
  wait frames=1
  if $331 == 0
    goto esc
  end
  menushow path="pop/", show=1
label escwait
  wait frames=1
  if $132 != 0
    goto escwait
  end
  savedata file="step3"
label gray
  wait frames=1
  if $332 == 0
    goto gray
  end
  menushow path="pop/", show=1
label graywait
  wait frames=1
  if $132 == 203
    failed = "a greyed item was chosen"
    goto (failed)
  end
  if $132 != 201
    goto graywait
  end
  savedata file="step4"
label full
  wait frames=1
  if $333 == 0
    goto full
  end
  windowcontrol window=0, fullscreen=1
label fullwait
  wait frames=1
  windowquery window=0, target=fs, fullscreen=1
  if fs != 1
    goto fullwait
  end
  savedata file="step5"
label fullbar
  wait frames=1
  if $132 != 101
    goto fullbar
  end
  savedata file="step6"
label back
  wait frames=1
  if $334 == 0
    goto back
  end
  windowcontrol window=0, fullscreen=0
label backwait
  wait frames=1
  windowquery window=0, target=fs, fullscreen=1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  if fs != 0 || cw != 640 || ch != 480
    goto backwait
  end
  savedata file="step7"
label end
  wait frames=1
  if $132 != 103
    goto end
  end
  exit
)";

// Presses a digit key into the game's window until the game opened a menu.
bool PressUntilMenu(Display* d, Window w, int digit) {
  return PressUntil(d, w, digit, [&] { return OpenMenu(d) != 0; });
}

// Clicks until a menu opens. SDL drops a click that comes with the focus
// (openbox gives a window the focus on the press), so one without an answer
// is repeated.
bool ClickUntilMenu(Display* d, int x, int y) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    Click(d, x, y);
    if (WaitFor([&] { return OpenMenu(d) != 0; }, 5s)) return true;
  }
  return false;
}

// Presses the left button at a place until a menu opens (a press that
// comes with the focus is dropped), and lets it go only then.
bool HoldUntilMenu(Display* d, int x, int y) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    MoveTo(d, x, y);
    XTestFakeButtonEvent(d, 1, True, 0);
    XSync(d, False);
    const bool open = WaitFor([&] { return OpenMenu(d) != 0; }, 5s);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    if (open) return true;
  }
  return false;
}

// Whether the open menu holds the pointer grab once the program followed
// the pointer onto its first item (highlighted): another client's grab
// fails.
bool MenuHoldsThePointer(Display* d, Window menu) {
  if (!WaitFor([&] { return PixelOf(d, menu, 4, 12) == 0x0078D7u; })) return false;
  const int grab = XGrabPointer(d, DefaultRootWindow(d), False, ButtonPressMask, GrabModeAsync, GrabModeAsync, 0, 0,
                                CurrentTime);
  if (grab == GrabSuccess) XUngrabPointer(d, CurrentTime);
  XSync(d, False);
  return grab == AlreadyGrabbed;
}

fs::path SaveFile(const PackedGame& g, const char* name) {
  return RunningMark(g.game).parent_path() / (std::string(name) + ".sd");
}

}  // namespace

TEST(MenusRun, BarPopupsAndFullScreenUnderOpenbox) {
  XServer x(1024, 768);
  Openbox wm(x.display);
  if (wm.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(wm.Frames());
  PackedGame g(kMenuGame);
  const fs::path log = fs::path(g.dir.path) / "menus.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  ASSERT_TRUE(WaitRunning(game, g.game)) << ReadRealFile(log.string()) << ReadRealFile((g.game / "debuglog.txt").string());
  XConnection c(x.display);
  Display* d = c.d;
  ASSERT_NE(d, nullptr);
  const Window main = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
  ASSERT_NE(main, 0u);
  // The X window holds the bar above the 640 x 480 client.
  const Box b = BoxOf(d, main);
  EXPECT_EQ(b.width, 640);
  EXPECT_EQ(b.height, 499);

  // The bar's first item opens its drop-down below it on the press; its
  // second item. The button comes up once the drop-down shows: the menu
  // still holds the pointer (SDL ended the capture it takes for a held
  // button by releasing every grab).
  ASSERT_TRUE(HoldUntilMenu(d, b.x + 8, b.y + 9)) << "no drop-down " << ReadRealFile(log.string());
  Window menu = OpenMenu(d);
  Box m = BoxOf(d, menu);
  EXPECT_EQ(m.x, b.x);
  EXPECT_EQ(m.y, b.y + 19);
  MoveTo(d, m.x + 10, m.y + 12);
  EXPECT_TRUE(MenuHoldsThePointer(d, menu));
  Click(d, m.x + 10, m.y + 1 + 22 + 11);
  ASSERT_TRUE(WaitForFile(SaveFile(g, "step1"), 10s)) << ReadRealFile((g.game / "debuglog.txt").string()) << ReadRealFile(log.string());
  ASSERT_TRUE(WaitFor([&] { return OpenMenu(d) == 0; }));

  // The popup opens at the pointer; its second item.
  MoveTo(d, b.x + 200, b.y + 150);
  ASSERT_TRUE(PressUntilMenu(d, main, 1));
  menu = OpenMenu(d);
  m = BoxOf(d, menu);
  EXPECT_EQ(m.x, b.x + 200);
  EXPECT_EQ(m.y, b.y + 150);
  MoveTo(d, m.x + 10, m.y + 12);
  Click(d, m.x + 10, m.y + 1 + 22 + 11);
  ASSERT_TRUE(WaitForFile(SaveFile(g, "step2"))) << ReadRealFile((g.game / "debuglog.txt").string());
  ASSERT_TRUE(WaitFor([&] { return OpenMenu(d) == 0; }));

  // Escape closes it with nothing chosen.
  ASSERT_TRUE(PressUntilMenu(d, main, 2));
  Tap(d, XK_Escape);
  ASSERT_TRUE(WaitForFile(SaveFile(g, "step3"))) << ReadRealFile((g.game / "debuglog.txt").string());
  ASSERT_TRUE(WaitFor([&] { return OpenMenu(d) == 0; }));

  // A click on the greyed item keeps it open: the next click chooses.
  ASSERT_TRUE(PressUntilMenu(d, main, 3));
  menu = OpenMenu(d);
  m = BoxOf(d, menu);
  MoveTo(d, m.x + 10, m.y + 12);
  // The menu holds the pointer, also once the program followed it into the
  // menu (its first item highlighted): a click anywhere on the desktop is
  // the menu's. SDL released the grab on that crossing.
  EXPECT_TRUE(MenuHoldsThePointer(d, menu));
  Click(d, m.x + 10, m.y + 1 + 44 + 11);
  Click(d, m.x + 10, m.y + 1 + 11);
  ASSERT_TRUE(WaitForFile(SaveFile(g, "step4"))) << ReadRealFile((g.game / "debuglog.txt").string());
  ASSERT_TRUE(WaitFor([&] { return OpenMenu(d) == 0; }));

  // Full screen: the bar goes to the menu-bar window, which the top row
  // shows at the monitor's top-left with the bar's pixels.
  MoveTo(d, 500, 400);
  ASSERT_TRUE(PressUntil(d, main, 4, [&] { return fs::exists(SaveFile(g, "step5")); }));
  ASSERT_TRUE(WaitFor([&] { return BoxOf(d, main).height == 768; })) << BoxOf(d, main).height;
  Window bar = 0;
  auto barShown = [&] {
    bar = FindByClass(d, DefaultRootWindow(d), "ktMncl");
    return bar != 0 && Viewable(d, bar);
  };
  ASSERT_TRUE(WaitFor([&] {
    MoveTo(d, 500, 2);
    return barShown();
  })) << ReadRealFile(log.string());
  const Box barBox = BoxOf(d, bar);
  EXPECT_EQ(barBox.x, 0);
  EXPECT_EQ(barBox.y, 0);
  EXPECT_EQ(barBox.height, 19);
  ASSERT_TRUE(WaitFor([&] { return PixelOf(d, bar, 300, 5) == 0xF0F0F0u; })) << std::hex << PixelOf(d, bar, 300, 5);
  // Its drop-down chooses an item; the pointer further down hides the bar.
  ASSERT_TRUE(ClickUntilMenu(d, 8, 9)) << ReadRealFile(log.string());
  menu = OpenMenu(d);
  m = BoxOf(d, menu);
  EXPECT_EQ(m.y, 19);
  MoveTo(d, m.x + 10, m.y + 12);
  Click(d, m.x + 10, m.y + 1 + 11);
  ASSERT_TRUE(WaitForFile(SaveFile(g, "step6"))) << ReadRealFile((g.game / "debuglog.txt").string());
  MoveTo(d, 500, 300);
  EXPECT_TRUE(WaitFor([&] { return !barShown(); }));

  // Back in a window the bar is in the window again: its plain item.
  ASSERT_TRUE(PressUntil(d, main, 5, [&] { return fs::exists(SaveFile(g, "step7")); }));
  ASSERT_TRUE(WaitFor([&] { return BoxOf(d, main).height == 499; })) << BoxOf(d, main).height;
  const Box back = BoxOf(d, main);
  // "&Help" is the second item, 36 px from the first's 36 (with the dialog
  // face the first is as wide as its caption and padding).
  ASSERT_TRUE(WaitFor([&] {
    Click(d, back.x + 60, back.y + 9);
    return fs::exists(SaveFile(g, "step7")) && !StillRunning(game);
  }, 60s));
  EXPECT_EQ(WaitExit(game, 60s), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}

// The demo under openbox, driven as a player would: a right click opens
// its menu at the pointer and the sun item hides the sun; the bar's full
// screen item makes the window monitor-sized; the bar, shown by the top
// row in full screen, brings it back to a window. Ended by SIGTERM.
TEST(MenusRun, TheDemosMenus) {
  XServer x(1024, 768);
  Openbox wm(x.display);
  if (wm.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(wm.Frames());
  TempFolder dir;
  const fs::path game = fs::path(dir.path) / "game";
  std::string why;
  if (!PackDemo(dir.path, game, &why)) GTEST_SKIP() << why;
  const fs::path log = fs::path(dir.path) / "demo.log";
  const std::string runtime = dir.path + "/run";
  fs::create_directories(runtime);
  const pid_t pid = Start({(game / "kestrel").string()}, game, log, runtime, x.display);
  ASSERT_TRUE(WaitRunning(pid, game)) << ReadRealFile(log.string()) << ReadRealFile((game / "debuglog.txt").string());
  XConnection c(x.display);
  Display* d = c.d;
  const Window main = FindByClass(d, DefaultRootWindow(d), ":game:kestrel");
  ASSERT_NE(main, 0u);
  // The demo has grown its screen to 800 x 600 (the bar above it).
  ASSERT_TRUE(WaitFor([&] { return BoxOf(d, main).height == 619; })) << BoxOf(d, main).height;
  const Box b = BoxOf(d, main);
  // The sun's centre (client 504, 104), below the bar.
  const uint32_t sun = PixelOf(d, main, 504, 19 + 104);
  // A right click away from the sun opens the menu at the pointer; its
  // second item is the sun.
  Window menu = 0;
  ASSERT_TRUE(WaitFor([&] {
    XSetInputFocus(d, main, RevertToParent, CurrentTime);
    Click(d, b.x + 100, b.y + 19 + 300, 3);
    return WaitFor([&] { return (menu = OpenMenu(d)) != 0; }, 5s);
  })) << ReadRealFile((game / "debuglog.txt").string());
  Box m = BoxOf(d, menu);
  EXPECT_EQ(m.x, b.x + 100);
  EXPECT_EQ(m.y, b.y + 19 + 300);
  MoveTo(d, m.x + 10, m.y + 12);
  Click(d, m.x + 10, m.y + 1 + 22 + 11);
  EXPECT_TRUE(WaitFor([&] { return PixelOf(d, main, 504, 19 + 104) != sun; })) << std::hex << sun;
  ASSERT_TRUE(WaitFor([&] { return OpenMenu(d) == 0; }));

  // The bar's first item, then its full-screen item.
  ASSERT_TRUE(ClickUntilMenu(d, b.x + 8, b.y + 9)) << ReadRealFile((game / "debuglog.txt").string());
  m = BoxOf(d, OpenMenu(d));
  MoveTo(d, m.x + 10, m.y + 12);
  Click(d, m.x + 10, m.y + 1 + 11);
  EXPECT_TRUE(WaitFor([&] { return BoxOf(d, main).width == 1024 && BoxOf(d, main).height == 768; }))
      << BoxOf(d, main).width << "x" << BoxOf(d, main).height;

  // The top row shows the bar; its full-screen item brings the window back.
  Window bar = 0;
  ASSERT_TRUE(WaitFor([&] {
    MoveTo(d, 500, 2);
    bar = FindByClass(d, DefaultRootWindow(d), "ktMncl");
    return bar != 0 && Viewable(d, bar);
  })) << ReadRealFile((game / "debuglog.txt").string());
  ASSERT_TRUE(ClickUntilMenu(d, 8, 9));
  m = BoxOf(d, OpenMenu(d));
  MoveTo(d, m.x + 10, m.y + 12);
  Click(d, m.x + 10, m.y + 1 + 11);
  EXPECT_TRUE(WaitFor([&] { return BoxOf(d, main).width == 800 && BoxOf(d, main).height == 619; }))
      << BoxOf(d, main).width << "x" << BoxOf(d, main).height << ReadRealFile(log.string());

  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 60s), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile((game / "debuglog.txt").string()), "");
}
