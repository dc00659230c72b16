// The real program changing its screen size with the settings command:
// in the first frame, where games set their screen up, and later; grown
// and shrunk, in a window and in full screen in each scale mode, with and
// without the frame thread. Under SDL's dummy driver each game checks the
// sizes it reads and ends itself; on a private X server under openbox the
// test also reads the picture the server shows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "support/test_files.h"
#include "support/test_platform.h"
#include "support/wait.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

using namespace std::chrono_literals;

namespace {

std::string Size(int w, int h) { return "width=" + std::to_string(w) + ", height=" + std::to_string(h); }

// The 640 x 480 frame of four coloured quadrants a game draws first.
constexpr char kQuadrants[] = R"(  layer path="tl", z=1, image="", width=320, height=240
  imageop path="tl", fillcolor=1, level=0xFFFF0000
  layer path="tr", z=2, image="", width=320, height=240, x=320
  imageop path="tr", fillcolor=1, level=0xFF00FF00
  layer path="bl", z=3, image="", width=320, height=240, y=240
  imageop path="bl", fillcolor=1, level=0xFF0000FF
  layer path="br", z=4, image="", width=320, height=240, x=320, y=240
  imageop path="br", fillcolor=1, level=0xFFFFFF00
)";

// The variables and the check every game below uses: `check` waits until
// command 107 reads logical size lw x lh, client cw x ch (a wanted width
// of 0: larger than 640 x 480) and full screen fs, and names what it read
// in the debug log when it does not within 3000 frames.
constexpr char kCheckVariables[] = R"(keymap identity
var 330 int global
var 331 int global
var 1000 int global as lw
var 1001 int global as lh
var 1002 int global as cw
var 1003 int global as ch
var 1004 int global as fs
var 1005 int global as frames
var 1006 int global as wantW
var 1007 int global as wantH
var 1008 int global as wantCW
var 1009 int global as wantCH
var 1010 int global as wantFS
var 1011 text global init "" as failed
errtext 108180 "screen size check failed: %s"
)";
constexpr char kCheckRoutine[] = R"(
label check
  frames = 0
label checking
  windowquery window=0, target=lw, width=1
  windowquery window=0, target=lh, height=1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=ch, clientheight=1
  windowquery window=0, target=fs, fullscreen=1
  if lw != wantW || lh != wantH || (wantCW > 0 && (cw != wantCW || ch != wantCH)) || (wantCW == 0 && (cw <= 640 || ch <= 480)) || fs != wantFS
    frames += 1
    if frames > 3000
      failed = "reads " + str(lw) + " x " + str(lh) + ", client " + str(cw) + " x " + str(ch) + ", full screen " + str(fs)
      goto (failed)
    end
    wait frames=1
    goto checking
  end
  return
)";

std::string Want(int w, int h, int cw, int ch, int fs) {
  return "  wantW = " + std::to_string(w) + "\n  wantH = " + std::to_string(h) + "\n  wantCW = " +
         std::to_string(cw) + "\n  wantCH = " + std::to_string(ch) + "\n  wantFS = " + std::to_string(fs) +
         "\n  call check\n";
}

}  // namespace

// Under the dummy driver (a 1024 x 768 desktop): the size set in the first
// frame, before anything was presented, and again after a few frames; the
// game checks the logical size and the client it reads. A size above the
// desktop's gives a client fitted into it at the new ratio.
TEST(ScreenSizeRun, TheFirstFramesSizeUnderTheDummyDriver) {
  struct Case {
    const char* threaded;
    int w, h;          // the size set
    int cw, ch;        // the client it gives
  };
  const Case cases[] = {
      {"threaded=0", 641, 481, 641, 481},  {"threaded=0", 800, 600, 800, 600}, {"threaded=1", 800, 600, 800, 600},
      {"threaded=0", 320, 240, 320, 240},  {"threaded=1", 200, 100, 200, 100},
      {"threaded=0", 4096, 4096, 768, 768}, {"threaded=1", 1600, 1200, 1024, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threaded << " " << c.w << " x " << c.h);
    PackedGame g(std::string("config width=640 height=480 title=\"grow\" sound=0 framed=1 ") + c.threaded + "\n" +
                 kCheckVariables + "script 0 \"main.kas\" info=1\nlabel SYSTEM_START\n" +
                 "  layer path=\"a\", z=2, image=\"\", width=64, height=48, x=20, y=20\n" + "  settings " +
                 Size(c.w, c.h) + "\n" + Want(c.w, c.h, c.cw, c.ch, 0) +
                 // Set again once the window shows: nothing changes.
                 "  wait frames=3\n  settings " + Size(c.w, c.h) + "\n" + Want(c.w, c.h, c.cw, c.ch, 0) +
                 "  settings width=640, height=480\n" + Want(640, 480, 640, 480, 0) + "  exit\n" + kCheckRoutine);
    const fs::path log = fs::path(g.dir.path) / "grow.log";
    const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
    ExpectCleanEnd(game, g, log);
  }
}

namespace {

// The client's picture: where the 640 x 480 frame of quadrants is shown
// (its rectangle in the client, which may reach past it), and black
// around it.
struct Shown {
  int x, y, w, h;
};

std::string WrongPicture(Display* d, Window w, int cw, int ch, const Shown& s) {
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(cw), static_cast<unsigned>(ch), AllPlanes, ZPixmap);
  if (!image) return "no image";
  std::string wrong;
  auto expect = [&](int x, int y, uint32_t colour, const char* what) {
    if (x < 0 || y < 0 || x >= cw || y >= ch || !wrong.empty()) return;
    const uint32_t c = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    if (c != colour) {
      char buf[128];
      snprintf(buf, sizeof buf, "%s at %d, %d: %06X, not %06X", what, x, y, c, colour);
      wrong = buf;
    }
  };
  // Each quadrant near its four corners (a few pixels in: the stretch
  // blends the neighbours' edges) and at its centre.
  struct Quadrant {
    int col, row;
    uint32_t colour;
    const char* name;
  };
  const Quadrant quadrants[] = {
      {0, 0, 0xFF0000, "top left"}, {1, 0, 0x00FF00, "top right"}, {0, 1, 0x0000FF, "bottom left"},
      {1, 1, 0xFFFF00, "bottom right"}};
  for (const Quadrant& q : quadrants) {
    const int left = s.x + s.w * q.col / 2, top = s.y + s.h * q.row / 2;
    const int right = s.x + s.w * (q.col + 1) / 2 - 1, bottom = s.y + s.h * (q.row + 1) / 2 - 1;
    for (int x : {left + 4, (left + right) / 2, right - 4}) {
      for (int y : {top + 4, (top + bottom) / 2, bottom - 4}) expect(x, y, q.colour, q.name);
    }
  }
  // The bars beside or above the frame.
  if (s.x > 0) expect(s.x / 2, ch / 2, 0, "the left bar"), expect(s.x + s.w + s.x / 2, ch / 2, 0, "the right bar");
  if (s.y > 0) expect(cw / 2, s.y / 2, 0, "the top bar"), expect(cw / 2, s.y + s.h + s.y / 2, 0, "the bottom bar");
  XDestroyImage(image);
  return wrong;
}

}  // namespace

// On a 1280 x 800 desktop under openbox: the screen grown or shrunk in a
// window shows the whole frame at the new size in a client of that size;
// in full screen it is shown by the scale mode (0 the new size centred, 1
// fitted, 2 filling, 3 stretched), and back in a window at the size the
// window had; in a maximised window it is fitted into the client at the new
// size's ratio. The game checks the sizes it reads (key 1 takes it on once
// the test has read the picture); the test reads the picture.
TEST(ScreenSizeRun, TheNewSizeShowsTheWholePictureInAWindowMaximisedAndInFullScreen) {
  XServer x(1280, 800);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;
  enum Mode { WINDOWED, FULL_SCREEN, MAXIMISED };
  struct Case {
    const char* config;
    int scaleIndex;  // the settings file's scale field: 0 fit, 1 fill, 2 stretch, 3 own size
    Mode mode;
    int w, h;
    Shown shown;  // maximised: fitted into the client the desktop gives
    int cw, ch;   // maximised: 0 x 0
  };
  const Case cases[] = {
      {"threaded=0", 0, WINDOWED, 800, 600, {0, 0, 800, 600}, 800, 600},
      {"threaded=1", 0, WINDOWED, 800, 600, {0, 0, 800, 600}, 800, 600},
      {"threaded=0 resizable=1", 0, WINDOWED, 320, 240, {0, 0, 320, 240}, 320, 240},
      {"threaded=0", 3, FULL_SCREEN, 800, 600, {240, 100, 800, 600}, 1280, 800},
      {"threaded=0", 0, FULL_SCREEN, 800, 600, {107, 0, 1066, 800}, 1280, 800},
      {"threaded=1", 1, FULL_SCREEN, 800, 600, {0, -80, 1280, 960}, 1280, 800},
      {"threaded=0", 2, FULL_SCREEN, 800, 600, {0, 0, 1280, 800}, 1280, 800},
      {"threaded=1", 0, FULL_SCREEN, 480, 480, {240, 0, 800, 800}, 1280, 800},
      {"threaded=0", 2, MAXIMISED, 800, 480, {0, 0, 0, 0}, 0, 0},
      {"threaded=1", 0, MAXIMISED, 480, 640, {0, 0, 0, 0}, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.config << " scale field " << k.scaleIndex << " mode " << k.mode << " "
                                      << k.w << " x " << k.h);
    // Start-up has ended by the game's second frame (in threaded mode the
    // first runs beside its last steps).
    std::string body = std::string("label SYSTEM_START\n") + kQuadrants + "  wait frames=2\n";
    if (k.mode == FULL_SCREEN) body += "  windowcontrol window=0, fullscreen=1\n" + Want(640, 480, 1280, 800, 1);
    if (k.mode == MAXIMISED) body += "  windowcontrol window=0, maximize=1\n" + Want(640, 480, 0, 0, 0);
    body += "  settings " + Size(k.w, k.h) + "\n" + Want(k.w, k.h, k.cw, k.ch, k.mode == FULL_SCREEN ? 1 : 0);
    body += "label shown\n  wait frames=1\n  if $330 == 0\n    goto shown\n  end\n";
    // Back in a window: the size the window had before full screen.
    if (k.mode == FULL_SCREEN) body += "  windowcontrol window=0, fullscreen=0\n" + Want(k.w, k.h, 640, 480, 0);
    body += "  exit\n";
    PackedGame g(std::string("config width=640 height=480 title=\"size\" sound=0 show=1 framed=1 ") + k.config +
                 "\n" + kCheckVariables + "script 0 \"main.kas\" info=1\n" + body + kCheckRoutine);
    // The player's settings: the scale mode, the rest as they are by default.
    g.dir.Write("Game Folder/ktcfg.dat",
                MakeSettingsFields({{0, 1}, {2, 1}, {3, 1}, {4, 1}, {7, static_cast<uint32_t>(k.scaleIndex)}, {8, 4}}));
    const fs::path log = fs::path(g.dir.path) / "size.log";
    const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
    const Window main = WaitForViewable(d, kGameWindowClassEnd, [&] { return !StillRunning(game); });
    ASSERT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
    ASSERT_NE(main, 0u);
    std::string wrong;
    const bool right = WaitFor([&] {
      const Box box = BoxOf(d, main);
      Shown shown = k.shown;
      bool sized = box.width == k.cw && box.height == k.ch;
      if (k.mode == MAXIMISED) {
        // The frame of the new size's ratio fitted into the maximised
        // client and centred.
        sized = box.width > 640 && box.height > 480;
        const bool byHeight = box.height <= int64_t{k.h} * box.width / k.w;
        shown.w = byHeight ? k.w * box.height / k.h : box.width;
        shown.h = byHeight ? box.height : k.h * box.width / k.w;
        shown.x = (box.width - shown.w) / 2;
        shown.y = (box.height - shown.h) / 2;
      }
      wrong = sized ? WrongPicture(d, main, box.width, box.height, shown)
                    : "the client is " + std::to_string(box.width) + " x " + std::to_string(box.height);
      return wrong.empty() || !StillRunning(game);
    });
    EXPECT_TRUE(right && wrong.empty()) << wrong << "\n" << ReadRealFile(log.string());
    EXPECT_TRUE(PressUntil(d, main, 1, [&] { return !StillRunning(game); }));
    ExpectCleanEnd(game, g, log);
  }
}
