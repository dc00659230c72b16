// The real program's screen modes, sub windows and cursor on a private X
// server: full screen and back under openbox (the window, its state, the
// pointer and the picture the server shows), the "does not support full
// screen" answer without a window manager, a sub window's title, stacking
// and hiding, and the cursor's pictures and moves as XFixes reads them.
// Every game checks its own values and ends itself; the test drives it with
// XTest key presses (a digit key of its own for each step) and reads the
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "platform/text.h"
#include "support/test_platform.h"
#include "support/wait.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

using namespace std::chrono_literals;

namespace {

// The games take their steps on the digit keys: with the identity key map
// a press of `digit` reads in $(330 + digit - 1). Each step has a key of its
// own: two presses of one key within one of the game's frames would count
// once.

// A 640 x 480 game of four coloured quadrants. Key 1 switches it to full
// screen, where it waits until command 107 reads the desktop's size; key 2
// switches it back, where it waits until it
// reads the old position and 640 x 480 again, then it ends. A check that
// fails names itself in the debug log. `window`: the main window's and
// the frame thread's settings.
std::string FullScreenGame(const std::string& window) {
  return R"(config width=640 height=480 title="e2e full screen" sound=0 show=1 )" + window + R"(
keymap identity
var 115 int global
var 116 int global
var 330 int global
var 331 int global
var 332 int global
var 333 int global
var 334 int global
var 1000 int global as cw
var 1001 int global as ch
var 1002 int global as fs
var 1003 int global as x0
var 1004 int global as y0
var 1005 int global as wx
var 1006 int global as wy
var 1007 int global as frames
var 1008 text global init "" as failed
errtext 108180 "screen-mode check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="tl", z=1, image="", width=320, height=240
  imageop path="tl", fillcolor=1, level=0xFFFF0000
  layer path="tr", z=2, image="", width=320, height=240, x=320
  imageop path="tr", fillcolor=1, level=0xFF00FF00
  layer path="bl", z=3, image="", width=320, height=240, y=240
  imageop path="bl", fillcolor=1, level=0xFF0000FF
  layer path="br", z=4, image="", width=320, height=240, x=320, y=240
  imageop path="br", fillcolor=1, level=0xFFFFFF00
label ready
  wait frames=1
  if $330 == 0
    goto ready
  end
  windowquery window=0, target=x0, x=1
  windowquery window=0, target=y0, y=1
  windowcontrol window=0, fullscreen=1
  frames = 0
label full
  wait frames=1
  frames += 1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  windowquery window=0, target=fs, fullscreen=1
  if cw != $115 || ch != $116 || fs != 1
    if frames > 3000
      failed = "full screen reads " + str(cw) + " x " + str(ch) + " full screen " + str(fs)
      goto (failed)
    end
    goto full
  end
label shown
  wait frames=1
  if $331 == 0
    goto shown
  end
  windowcontrol window=0, fullscreen=0
  frames = 0
label back
  wait frames=1
  frames += 1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  windowquery window=0, target=fs, fullscreen=1
  windowquery window=0, target=wx, x=1
  windowquery window=0, target=wy, y=1
  if cw != 640 || ch != 480 || fs != 0 || wx != x0 || wy != y0
    if frames > 3000
      failed = "windowed reads " + str(cw) + " x " + str(ch) + " at " + str(wx) + ", " + str(wy) + " (before " + str(x0) + ", " + str(y0) + ") full screen " + str(fs)
      goto (failed)
    end
    goto back
  end
  exit
)";
}

// The colour of a root pixel as 0xRRGGBB.
uint32_t PixelAt(XImage* image, int x, int y) {
  return static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
}

// Where the four quadrants of the 640 x 480 frame must stand on a
// 1920 x 1080 screen: 1440 x 1080 at x 240, each 720 x 540.
struct Place {
  const char* name;
  int left, top, right, bottom;  // right and bottom exclusive
  uint32_t colour;
};
const Place kPlaces[] = {
    {"left bar", 0, 0, 240, 1080, 0x000000},       {"right bar", 1680, 0, 1920, 1080, 0x000000},
    {"top left", 240, 0, 960, 540, 0xFF0000},      {"top right", 960, 0, 1680, 540, 0x00FF00},
    {"bottom left", 240, 540, 960, 1080, 0x0000FF}, {"bottom right", 960, 540, 1680, 1080, 0xFFFF00},
};

// The first pixel of a place (inside by a margin the stretcher may blend)
// that differs from its colour, as text; "" when every one matches.
std::string WrongPixel(XImage* image, const Place& p) {
  const int margin = p.colour == 0 ? 0 : 3;
  for (int y = p.top + margin; y < p.bottom - margin; y += 3) {
    for (int x = p.left + margin; x < p.right - margin; x += 3) {
      const uint32_t c = PixelAt(image, x, y);
      if (c != p.colour) {
        char buf[96];
        snprintf(buf, sizeof buf, "%s: %06X at %d, %d", p.name, c, x, y);
        return buf;
      }
    }
  }
  return "";
}

std::vector<std::string> WrongPlaces(Display* d) {
  std::vector<std::string> wrong;
  XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
  if (!image) return {"no image"};
  for (const Place& p : kPlaces) {
    const std::string w = WrongPixel(image, p);
    if (!w.empty()) wrong.push_back(w);
  }
  XDestroyImage(image);
  return wrong;
}

}  // namespace

// Full screen under a window manager: the window covers the 1920 x 1080
// monitor at 0,0 in the EWMH full-screen state, the pointer is at the
// monitor's centre, the 4:3 frame is shown at 1440 x 1080 between black
// bars; back in a window it has its place and size again. A resizable
// window keeps the game's ratio while it is a window, not in full screen;
// a threaded game switches from its frame thread.
TEST(ScreenModesRun, FullScreenAndBackUnderAWindowManager) {
  XServer x(1920, 1080);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;
  for (const char* window : {"threaded=0 framed=1", "threaded=0 framed=1 resizable=1", "threaded=1 framed=1"}) {
    SCOPED_TRACE(window);
    PackedGame g(FullScreenGame(window));
    const fs::path log = fs::path(g.dir.path) / "full.log";
    const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
    Window main = 0;
    // Framed, shown and with the keyboard's focus.
    ASSERT_TRUE(WaitFor([&] {
      if (!StillRunning(game)) return true;
      if (main == 0) main = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
      if (main == 0 || !Viewable(d, main)) return false;
      return FocusOf(d) == main && TopLevelOf(d, main) != main;
    }));
    ASSERT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
    const Box windowed = BoxOf(d, main);
    EXPECT_EQ(windowed.width, 640);
    EXPECT_EQ(windowed.height, 480);

    ASSERT_TRUE(PressUntil(d, main, 1, [&] { return BoxOf(d, main).width > 640 || !StillRunning(game); }));
    Box box;
    int px = 0, py = 0;
    std::vector<std::string> wrong;
    const bool full = WaitFor([&] {
      box = BoxOf(d, main);
      PointerAt(d, &px, &py);
      wrong = WrongPlaces(d);
      return !StillRunning(game) ||
             (box.x == 0 && box.y == 0 && box.width == 1920 && box.height == 1080 &&
              HasAtom(d, main, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN") && px == 960 && py == 540 &&
              wrong.empty());
    });
    EXPECT_TRUE(full) << ReadRealFile(log.string());
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
    EXPECT_EQ(box.width, 1920);
    EXPECT_EQ(box.height, 1080);
    EXPECT_TRUE(HasAtom(d, main, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_EQ(px, 960);
    EXPECT_EQ(py, 540);
    for (const std::string& w : wrong) ADD_FAILURE() << w;

    // The game checks its place and size back in a window, then ends.
    EXPECT_TRUE(PressUntil(d, main, 2, [&] { return !StillRunning(game); }));
    ExpectCleanEnd(game, g, log);
  }
}

// Without a window manager there is no full screen: the game is told so in
// a box with the screen's size, stays in its window at 640 x 480 and checks
// that itself.
TEST(ScreenModesRun, WithoutAWindowManagerTheGameStaysWindowed) {
  XServer x(1920, 1080);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  PackedGame g(R"(config width=640 height=480 title="e2e no full screen" sound=0 threaded=0 show=1 framed=1
var 1000 int global as cw
var 1001 int global as ch
var 1002 int global as fs
var 1003 int global as frames
var 1004 text global init "" as failed
errtext 108180 "screen-mode check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  wait frames=1
  windowcontrol window=0, fullscreen=1
label check
  wait frames=1
  frames += 1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  windowquery window=0, target=fs, fullscreen=1
  if cw != 640 || ch != 480 || fs != 0
    if frames > 3000
      failed = "reads " + str(cw) + " x " + str(ch) + " full screen " + str(fs)
      goto (failed)
    end
    goto check
  end
  exit
)");
  const fs::path log = fs::path(g.dir.path) / "windowed.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  EXPECT_EQ(WaitExit(game, 60s), 0) << ReadRealFile(log.string());
  const std::string output = ReadRealFile(log.string());
  EXPECT_NE(output.find("PC環境が 1920 x 1080 解像度でのフルスクリーンに対応していません。"), std::string::npos)
      << output;
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}

namespace {

// Opens window 2 with a Japanese title, its frame at 100, 80 directly
// behind the main window, and waits until command 107 reads that place and
// its 128 x 128 client and logical size; key 1 hides it, and it checks
// that command 107 reads the same place and sizes, and the record still
// shown (hiding leaves the switch as it was); key 2 ends the game.
std::string SubWindowGame(const std::string& titleUtf8) {
  return R"(config width=640 height=480 title="e2e sub windows" sound=0 threaded=0 show=1 framed=1
keymap identity
var 330 int global
var 331 int global
var 332 int global
var 333 int global
var 334 int global
var 1000 int global as wx
var 1001 int global as wy
var 1002 int global as ww
var 1003 int global as wh
var 1004 int global as cw
var 1005 int global as ch
var 1006 int global as shown
var 1007 int global as frames
var 1008 text global init "" as failed
errtext 108180 "sub-window check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  wait frames=1
  windowcontrol window=2, title=")" + Utf8ToCp932Lossy(titleUtf8) + R"(", x=100, y=80, z=3
  frames = 0
label placed
  wait frames=1
  frames += 1
  call read
  if wx != 100 || wy != 80 || cw != 128 || ch != 128 || ww != 128 || wh != 128 || shown != 1
    if frames > 3000
      failed = "shown: " + str(ww) + " x " + str(wh) + " at " + str(wx) + ", " + str(wy) + ", client " + str(cw) + " x " + str(ch) + ", shown " + str(shown)
      goto (failed)
    end
    goto placed
  end
label waithide
  wait frames=1
  if $330 == 0
    goto waithide
  end
  windowhide window=2
  call read
  if wx != 100 || wy != 80 || cw != 128 || ch != 128 || ww != 128 || wh != 128 || shown != 1
    failed = "hidden: " + str(ww) + " x " + str(wh) + " at " + str(wx) + ", " + str(wy) + ", client " + str(cw) + " x " + str(ch) + ", shown " + str(shown)
    goto (failed)
  end
label waitend
  wait frames=1
  if $331 == 0
    goto waitend
  end
  exit

label read
  windowquery window=2, target=wx, x=1
  windowquery window=2, target=wy, y=1
  windowquery window=2, target=ww, width=1
  windowquery window=2, target=wh, height=1
  windowquery window=2, target=cw, clientwidth=1
  windowquery window=2, target=ch, clientheight=1
  windowquery window=2, target=shown, shown=1
  return
)";
}

}  // namespace

// A sub window under a window manager: its title reaches the desktop as
// UTF-8, it stands directly behind the main window, and hiding it unmaps
// it.
TEST(ScreenModesRun, ASubWindowUnderAWindowManager) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  const std::string title = "サブウィンドウ２";
  PackedGame g(SubWindowGame(title));
  const fs::path log = fs::path(g.dir.path) / "sub.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;
  Window main = 0, sub = 0;
  ASSERT_TRUE(WaitFor([&] {
    if (!StillRunning(game)) return true;
    if (main == 0) main = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
    if (sub == 0) sub = FindByClass(d, DefaultRootWindow(d), std::string(kGameWindowClassEnd) + "_sub_2");
    return main != 0 && sub != 0 && Viewable(d, main) && Viewable(d, sub);
  }));
  ASSERT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
  // Framed, named, 128 x 128, its frame directly below the main window's
  // among the root's children.
  std::vector<Window> stack;
  Window mainFrame = 0, subFrame = 0;
  const bool stacked = WaitFor([&] {
    mainFrame = TopLevelOf(d, main);
    subFrame = TopLevelOf(d, sub);
    stack = ChildrenOf(d, DefaultRootWindow(d));
    for (size_t i = 1; i < stack.size(); ++i) {
      if (stack[i] == mainFrame && stack[i - 1] == subFrame) return true;
    }
    return !StillRunning(game);
  });
  EXPECT_TRUE(stacked) << "the sub window's frame is not directly below the main window's";
  EXPECT_NE(subFrame, sub) << "openbox frames the sub window";
  EXPECT_EQ(PropertyText(d, sub, "_NET_WM_NAME"), title);
  const Box box = BoxOf(d, sub);
  EXPECT_EQ(box.width, 128);
  EXPECT_EQ(box.height, 128);

  EXPECT_TRUE(PressUntil(d, main, 1, [&] { return !Viewable(d, sub) || !StillRunning(game); }));
  EXPECT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
  EXPECT_FALSE(Viewable(d, sub));
  EXPECT_TRUE(PressUntil(d, main, 2, [&] { return !StillRunning(game); }));
  ExpectCleanEnd(game, g, log);
}

namespace {

// Keys 1 to 5 take the game a step each: the cursor hidden, shown
// again as the arrow, the hand, a 32 x 32 layer picture with its hot spot
// at (5, 7), then moved to (100, 50) in the window, where the game reads it
// back and ends.
const char kCursorGame[] = R"(config width=320 height=240 title="e2e cursor" sound=0 threaded=0 show=1
keymap identity
var 133 int global
var 138 int global
var 330 int global
var 331 int global
var 332 int global
var 333 int global
var 334 int global
var 1001 int global as frames
var 1002 text global init "" as failed
errtext 108180 "cursor check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="c", z=1, image="", width=32, height=32
  imageop path="c", fillcolor=1, level=0xFF102030
  imageop path="c", fill=1, level=0xFFFFFF, left=4, top=4, right=7, bottom=7
  cursor mode=2
label hide
  wait frames=1
  if $330 == 0
    goto hide
  end
  cursor mode=0
label show
  wait frames=1
  if $331 == 0
    goto show
  end
  cursor mode=2, system=0
label hand
  wait frames=1
  if $332 == 0
    goto hand
  end
  cursor system=11
label picture
  wait frames=1
  if $333 == 0
    goto picture
  end
  cursor layer="c", hotx=5, hoty=7
label move
  wait frames=1
  if $334 == 0
    goto move
  end
  cursor x=100, y=50
  frames = 0
label moved
  wait frames=1
  frames += 1
  if $133 != 100 || $138 != 50
    if frames > 3000
      failed = "the cursor reads " + str($133) + ", " + str($138)
      goto (failed)
    end
    goto moved
  end
  exit
)";

// The cursor the server shows: its size, hot spot and ARGB pixels.
struct CursorPicture {
  int width = 0, height = 0, hotX = 0, hotY = 0;
  std::vector<uint32_t> argb;
  bool Transparent() const {
    for (uint32_t p : argb) {
      if (p >> 24) return false;
    }
    return true;
  }
  bool operator==(const CursorPicture&) const = default;
};
CursorPicture CursorNow(Display* d) {
  CursorPicture c;
  XFixesCursorImage* image = XFixesGetCursorImage(d);
  if (!image) return c;
  c.width = image->width;
  c.height = image->height;
  c.hotX = image->xhot;
  c.hotY = image->yhot;
  // Xlib hands the 32-bit pixels over in longs.
  for (size_t i = 0; i < static_cast<size_t>(image->width) * image->height; ++i) {
    c.argb.push_back(static_cast<uint32_t>(image->pixels[i]));
  }
  XFree(image);
  return c;
}

}  // namespace

// The cursor as the X server shows it over the main window: hidden, shown
// again, a standard shape, a picture made from a layer, and moved.
TEST(ScreenModesRun, TheCursorAsTheServerShowsIt) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(d, &eventBase, &errorBase)) GTEST_SKIP() << "no XFixes";
  PackedGame g(kCursorGame);
  const fs::path log = fs::path(g.dir.path) / "cursor.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  const Window window = WaitForViewable(d, kGameWindowClassEnd, [&] { return !StillRunning(game); });
  ASSERT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
  ASSERT_NE(window, 0u);
  // The keyboard and the pointer over the window, away from where the move
  // puts it.
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  const Box box = BoxOf(d, window);
  MoveTo(d, box.x + 200, box.y + 150);
  ASSERT_TRUE(WaitFor([&] { return !CursorNow(d).Transparent(); })) << "the game shows the cursor";

  ASSERT_TRUE(PressUntil(d, window, 1, [&] { return CursorNow(d).Transparent(); })) << "hidden";
  CursorPicture arrow;
  ASSERT_TRUE(PressUntil(d, window, 2, [&] { return !(arrow = CursorNow(d)).Transparent(); })) << "shown";
  ASSERT_TRUE(PressUntil(d, window, 3, [&] {
    const CursorPicture now = CursorNow(d);
    return !now.Transparent() && !(now == arrow);
  })) << "the hand";
  CursorPicture picture;
  ASSERT_TRUE(PressUntil(d, window, 4, [&] { return (picture = CursorNow(d)).width == 32; })) << "the layer";
  EXPECT_EQ(picture.height, 32);
  EXPECT_EQ(picture.hotX, 5);
  EXPECT_EQ(picture.hotY, 7);
  ASSERT_EQ(picture.argb.size(), 32u * 32u);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint32_t want = x >= 4 && x <= 7 && y >= 4 && y <= 7 ? 0xFFFFFFFFu : 0xFF102030u;
      ASSERT_EQ(picture.argb[static_cast<size_t>(y * 32 + x)], want) << x << ", " << y;
    }
  }
  int px = 0, py = 0;
  ASSERT_TRUE(PressUntil(d, window, 5, [&] {
    PointerAt(d, &px, &py);
    return px == box.x + 100 && py == box.y + 50;
  })) << "the pointer is at " << px << ", " << py << ", the window at " << box.x << ", " << box.y;
  ExpectCleanEnd(game, g, log);
}
