// The real program's window video over a 640 x 480 game on a 1280 x 800
// screen under openbox, in both players and every scale mode: a video that
// plays when the game enters full screen, one started in full screen and
// the same one back in the window each cover exactly the frame's own pixels
// of their rectangle, read back from the X server edge by edge. The game
// checks its screen modes and that its video plays, the test presses its
// keys once the picture is right, and the game ends with status 0 and an
// empty debug log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "support/test_files.h"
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

constexpr uint32_t kFrame = 0x20C020;  // the game's flat picture
constexpr uint32_t kVideo = 0xC08040;  // the clip's flat picture

// Key 1: full screen (the first video plays on); key 2: a second video in
// another rectangle, started in full screen; key 3: back to the window;
// key 4: the end. Between the steps the game checks its screen mode and
// that the video plays; a check that fails names itself in the debug log.
const char kVideoPlaceGame[] = R"(config width=640 height=480 title="e2e video place" sound=0 show=1 threaded=0 framed=1
keymap identity
var 115 int global
var 116 int global
var 330 int global
var 331 int global
var 332 int global
var 333 int global
var 1000 int global as cw
var 1001 int global as fs
var 1002 int global as playing
var 1003 int global as frames
var 1004 text global init "" as failed
errtext 108180 "video placement check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="frame", z=1, image="", width=640, height=480
  imageop path="frame", fillcolor=1, level=0xFF20C020
  wait frames=2
  videoplay file="flat.ogv", play=1, x=100, y=50, width=320, height=240
label windowed
  wait frames=1
  if $330 == 0
    goto windowed
  end
  windowcontrol window=0, fullscreen=1
  frames = 0
label full
  wait frames=1
  frames += 1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=fs, fullscreen=1
  if cw != $115 || fs != 1
    if frames > 3000
      failed = "full screen reads " + str(cw) + " wide, full screen " + str(fs)
      goto (failed)
    end
    goto full
  end
  videoquery playing=1, target=playing
  if playing != 1
    failed = "the first video stopped in full screen"
    goto (failed)
  end
label second
  wait frames=1
  if $331 == 0
    goto second
  end
  videostop
  videoplay file="flat.ogv", play=1, x=60, y=300, width=160, height=120
label leave
  wait frames=1
  if $332 == 0
    goto leave
  end
  windowcontrol window=0, fullscreen=0
  frames = 0
label back
  wait frames=1
  frames += 1
  windowquery window=0, target=cw, clientwidth=1
  windowquery window=0, target=fs, fullscreen=1
  if cw != 640 || fs != 0
    if frames > 3000
      failed = "windowed reads " + str(cw) + " wide, full screen " + str(fs)
      goto (failed)
    end
    goto back
  end
  videoquery playing=1, target=playing
  if playing != 1
    failed = "the second video stopped"
    goto (failed)
  end
label end
  wait frames=1
  if $333 == 0
    goto end
  end
  videostop
  exit
)";

struct Rect {
  int x, y, w, h;
};

// Where the two rectangles, (100, 50) 320 x 240 and (60, 300) 160 x 120,
// land in full screen: the 640 x 480 frame at its size from (320, 160);
// fitted at 1066 x 800 from x = 107; filled at 1280 x 960 from y = -80;
// stretched to 1280 x 800. Each edge lies where the frame's pixel of that
// coordinate starts.
struct ScaleCase {
  const char* name;
  uint32_t settingsField7;  // the launch setting that selects the mode
  Rect first, second;
};
const ScaleCase kScaleCases[] = {
    {"scale mode 0 (logical size)", 3, {420, 210, 320, 240}, {380, 460, 160, 120}},
    {"scale mode 1 (fitted)", 0, {274, 84, 533, 400}, {207, 500, 267, 200}},
    {"scale mode 2 (filled)", 1, {200, 20, 640, 480}, {120, 520, 320, 240}},
    {"scale mode 3 (stretched)", 2, {200, 84, 640, 400}, {120, 500, 320, 200}},
};

bool Near(uint32_t p, uint32_t rgb) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 24) return false;
  }
  return true;
}

// What is wrong with the video's place in the window's picture: its corners
// and centre show the clip, the pixel just outside each edge the frame;
// "" when all is right.
std::string WrongPlace(Display* d, Window w, const Rect& r) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return "not viewable";
  if (r.x < 1 || r.y < 1 || r.x + r.w >= a.width || r.y + r.h >= a.height) {
    return "the window is " + std::to_string(a.width) + " x " + std::to_string(a.height);
  }
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                            ZPixmap);
  if (!image) return "no image";
  struct Probe {
    int x, y;
    uint32_t colour;
  } probes[] = {
      {r.x, r.y, kVideo},
      {r.x + r.w - 1, r.y, kVideo},
      {r.x, r.y + r.h - 1, kVideo},
      {r.x + r.w - 1, r.y + r.h - 1, kVideo},
      {r.x + r.w / 2, r.y + r.h / 2, kVideo},
      {r.x - 1, r.y + r.h / 2, kFrame},
      {r.x + r.w, r.y + r.h / 2, kFrame},
      {r.x + r.w / 2, r.y - 1, kFrame},
      {r.x + r.w / 2, r.y + r.h, kFrame},
  };
  std::string wrong;
  for (const Probe& p : probes) {
    const uint32_t c = static_cast<uint32_t>(XGetPixel(image, p.x, p.y)) & 0xFFFFFFu;
    if (!Near(c, p.colour)) {
      char buf[80];
      snprintf(buf, sizeof buf, "%06X at %d, %d (want %06X); ", c, p.x, p.y, p.colour);
      wrong += buf;
    }
  }
  XDestroyImage(image);
  return wrong;
}

// One game per scale mode with the player chosen by launch setting 0 (1:
// the DirectShow-style one, 0: the MCI-style one).
void RunVideoPlaceGames(uint32_t player) {
  XServer x(1280, 800);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;
  for (const ScaleCase& sc : kScaleCases) {
    SCOPED_TRACE(sc.name);
    PackedGame g(kVideoPlaceGame);
    fs::copy_file(BinFolder() / "../clips/flat120s.ogv", g.game / "flat.ogv");
    g.dir.Write("Game Folder/ktcfg.dat", MakeSettingsFields({{0, player}, {7, sc.settingsField7}}));
    const fs::path log = fs::path(g.dir.path) / "place.log";
    const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
    const auto ended = [&] { return !StillRunning(game); };
    const Window main = WaitForViewable(d, kGameWindowClassEnd, ended);
    ASSERT_NE(main, 0u) << ReadRealFile(log.string());
    std::string wrong;
    const auto placed = [&](const Rect& r) {
      return [&, r] {
        wrong = WrongPlace(d, main, r);
        return wrong.empty() || ended();
      };
    };
    const Rect inWindow{100, 50, 320, 240}, secondInWindow{60, 300, 160, 120};
    EXPECT_TRUE(WaitFor(placed(inWindow)) && wrong.empty()) << "in the window: " << wrong;
    EXPECT_TRUE(PressUntil(d, main, 1, placed(sc.first)) && wrong.empty())
        << "playing when full screen came: " << wrong;
    EXPECT_TRUE(PressUntil(d, main, 2, placed(sc.second)) && wrong.empty())
        << "started in full screen: " << wrong;
    EXPECT_TRUE(PressUntil(d, main, 3, placed(secondInWindow)) && wrong.empty())
        << "back in the window: " << wrong;
    EXPECT_TRUE(PressUntil(d, main, 4, ended));
    EXPECT_EQ(WaitExit(game, 60s), 0) << ReadRealFile(log.string());
    EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
  }
}

}  // namespace

TEST(VideoPlaceRun, TheDirectShowStylePlayerCoversItsRectangleInEveryScaleMode) { RunVideoPlaceGames(1); }

TEST(VideoPlaceRun, TheMciStylePlayerCoversItsRectangleInEveryScaleMode) { RunVideoPlaceGames(0); }
