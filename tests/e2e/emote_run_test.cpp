// E-mote and the graphics device through the real program under SDL's
// dummy video driver: without the driver modules nothing changes (command
// 94's E-mote answer 0, texture layers drawn by the CPU); with the test
// double's modules in the game folder the driver binds (answer 1) and the
// device set-up, which has no GL there, shows its box and the fall-back
// box, and the game runs on with CPU drawing.
#include <gtest/gtest.h>

#include <signal.h>

#include <functional>
#include <string>

#include "e2e_run.h"
#include "support/test_platform.h"
#include "support/xserver.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

namespace {

// Checks command 94's E-mote answer and a texture layer's attachment, then
// ends with status 0; a wrong value stops it with a named error.
std::string Game(int emote) {
  return std::string(R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global init 0 as probe
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  scriptlist p4=1, target=probe
  if probe != )") + std::to_string(emote) + R"(
    failed = "the E-mote answer"
    goto (failed)
  end
  layer path="canvas", z=1, image="", texture=1
  layerquery path="canvas", target=probe, attach=1
  if probe != 0
    failed = "a texture layer without device stays a CPU layer"
    goto (failed)
  end
  exit code=0
)";
}

// The double's modules beside the program.
void PutDouble(const PackedGame& g) {
  const fs::path stubs = BinFolder() / "stubs";
  for (const char* m : {"KTEmote.dll", "emotedriver.dll"}) fs::copy_file(stubs / m, g.game / m);
}

// The lines that make the texture canvas: 32 x 24 of 0xFF3060A0 at
// (20, 20), uploaded.
const char kCanvasLines[] = R"(  layer path="canvas", z=1, image="", width=32, height=24, x=20, y=20
  imageop path="canvas", fillcolor=1, level=0xFF3060A0
  layer path="canvas", texture=1
)";

// The lines that stop the game with a named error (the script expression
// `what`, the value seen after it) unless the capture's pixel at (x, y) is
// `want`.
std::string CaptureCheck(int x, int y, const char* want, const std::string& what) {
  return "  layerquery path=\"capture\", target=probe, pixel=1, atx=" + std::to_string(x) +
         ", aty=" + std::to_string(y) + "\n  if probe != " + want + "\n    failed = " + what +
         " + \": \" + str(probe)\n    goto (failed)\n  end\n";
}

// A scene on the device: a canvas uploaded as textures at (20, 20), a
// character of the double (40 x 30 of 0xFF20C040, still) in its layer, and
// a transparent capture layer over the window that a rendered frame fills.
// The script checks the E-mote answer and the capture's pixels, then idles
// with the running mark written.
std::string SceneGame(int emote) {
  std::string s = std::string(R"(config width=320 height=240 title="scene" sound=0 threaded=0
var 1000 int global init 0 as probe
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  scriptlist p4=1, target=probe
  if probe != )") + std::to_string(emote) + R"(
    failed = "the E-mote answer"
    goto (failed)
  end
)" + kCanvasLines;
  if (emote) {
    s += R"(  layer path="chara", z=2, image="chara.psb"
  layer path="chara", texture=1
  layer path="capture", z=9, image="", width=320, height=240, capture=1
  layer path="capture", render=1
)";
    s += CaptureCheck(150, 115, "0x20C040", "\"the character in the capture\"");
    s += CaptureCheck(30, 30, "0x3060A0", "\"the texture canvas in the capture\"");
    s += CaptureCheck(300, 10, "0", "\"nothing in the capture\"");
  }
  s += std::string("label idle\n") + kRunningMarkLine + R"(
  wait frames=1
  goto idle
)";
  return s;
}

// The scene of SceneGame made in the game's first frame, without a
// rendered frame of its own: the first frame's drawing renders it into the
// capture, which the next frame checks; then the game ends with status 0.
std::string FirstFrameGame(bool threaded) {
  return std::string("config width=320 height=240 title=\"first\" sound=0 threaded=") + (threaded ? "1" : "0") +
         R"(
var 1000 int global init 0 as probe
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
)" + kCanvasLines +
         R"(  layerquery path="canvas", target=probe, attach=1
  if probe != 1
    failed = "the canvas as textures: " + str(probe)
    goto (failed)
  end
  layer path="chara", z=2, image="chara.psb"
  layer path="chara", texture=1
  layerquery path="chara", target=probe, attach=1
  if probe != 2
    failed = "the character's player: " + str(probe)
    goto (failed)
  end
  layer path="capture", z=9, image="", width=320, height=240, capture=1
  wait frames=1
)" + CaptureCheck(150, 115, "0x20C040", "\"the character in the first frame\"") +
         CaptureCheck(30, 30, "0x3060A0", "\"the texture canvas in the first frame\"") +
         CaptureCheck(300, 10, "0", "\"nothing in the first frame\"") + "  exit code=0\n";
}

// A character placed right of the centre (user value 1) beside a texture
// canvas, drawn into the capture; then a window restore, which rebuilds the
// device at the next rendered frame, and the same checks after it; then the
// game ends with status 0.
std::string RebuildGame() {
  return std::string(R"(config width=320 height=240 title="rebuild" sound=0 threaded=0
var 1000 int global init 0 as probe
var 1001 text global init "" as failed
var 1002 int global init 0 as round
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
)") + kCanvasLines +
         R"(  layer path="chara", z=2, image="chara.psb"
  layer path="chara", texture=1, user1=40
  layer path="capture", z=9, image="", width=320, height=240, capture=1
label check
  layer path="capture", render=1
)" + CaptureCheck(200, 120, "0x20C040", "\"the character, round \" + str(round)") +
         CaptureCheck(150, 120, "0", "\"the character's old place, round \" + str(round)") +
         CaptureCheck(30, 30, "0x3060A0", "\"the texture canvas, round \" + str(round)") + R"(  if round == 1
    exit code=0
  end
  round = 1
  windowcontrol window=0, minimize=0
  wait frames=1
  goto check
)";
}

// Runs a game that checks itself with the double's modules and a character
// model beside it, under the X server: it must end by itself with status 0,
// nothing printed and an empty debug log.
void ExpectCleanEnd(const XServer& x, const std::string& source) {
  PackedGame g(source, {{"chara.psb", "DBL1 40 30 0xFF20C040 0\n"}});
  PutDouble(g);
  const fs::path log = fs::path(g.dir.path) / "game.log";
  const int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display));
  EXPECT_EQ(code, 0) << ReadRealFile(log.string()) << ReadRealFile((g.game / "debuglog.txt").string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}

// The window's pixel at (x, y) as 0xRRGGBB, once the window shows a frame
// where `ready` holds; -1 when it never does.
int64_t WindowPixel(const std::string& display, int32_t x, int32_t y, const std::function<bool(XImage*)>& ready) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return -1;
  int64_t value = -1;
  WaitFor([&] {
    Window w = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width <= x || a.height <= y)
      return false;
    XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                              ZPixmap);
    if (!image) return false;
    const bool ok = ready(image);
    if (ok) value = static_cast<int64_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return ok;
  });
  XCloseDisplay(d);
  return value;
}

}  // namespace

// The real program with the double's modules under a private Xvfb: the
// device draws the texture canvas and the character into the capture
// layer, which the window shows.
TEST(EmoteRun, TheDeviceDrawsIntoTheCaptureLayer) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  PackedGame g(SceneGame(1), {{"chara.psb", "DBL1 40 30 0xFF20C040 0\n"}});
  PutDouble(g);
  const fs::path log = fs::path(g.dir.path) / "scene.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string())
                                        << ReadRealFile((g.game / "debuglog.txt").string());
  const auto shown = [](XImage* image) { return (XGetPixel(image, 150, 115) & 0xFFFFFF) == 0x20C040; };
  EXPECT_EQ(WindowPixel(x.display, 150, 115, shown), 0x20C040);
  EXPECT_EQ(WindowPixel(x.display, 30, 30, shown), 0x3060A0);
  EXPECT_EQ(WindowPixel(x.display, 300, 10, shown), 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}

// The device is made after the frame thread starts: a threaded game's first
// frame still has it for its texture uploads and its character, and shows
// what a game without the frame thread shows.
TEST(EmoteRun, TheFirstFrameIsTheSameWithTheFrameThread) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  for (const bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "not threaded");
    ExpectCleanEnd(x, FirstFrameGame(threaded));
  }
}

// A device rebuild in the real program (a window restore asks for one)
// brings the character back where its layer puts it.
TEST(EmoteRun, AfterADeviceRebuildTheCharacterIsBack) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ExpectCleanEnd(x, RebuildGame());
}

// Without the modules under the same server the CPU draws the texture
// canvas.
TEST(EmoteRun, WithoutTheDriverTheCpuDrawsTheCanvas) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  PackedGame g(SceneGame(0));
  const fs::path log = fs::path(g.dir.path) / "plain.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string());
  const auto shown = [](XImage* image) { return (XGetPixel(image, 30, 30) & 0xFFFFFF) == 0x3060A0; };
  EXPECT_EQ(WindowPixel(x.display, 30, 30, shown), 0x3060A0);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
}

TEST(EmoteRun, WithoutTheDriverNothingChanges) {
  PackedGame g(Game(0));
  const fs::path log = fs::path(g.dir.path) / "plain.log";
  const int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime));
  const std::string out = ReadRealFile(log.string());
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "");
}

TEST(EmoteRun, WithTheDoubleAndNoGlTheDeviceFallsBack) {
  PackedGame g(Game(1));
  PutDouble(g);
  const fs::path log = fs::path(g.dir.path) / "double.log";
  const int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime));
  const std::string out = ReadRealFile(log.string());
  EXPECT_EQ(code, 0) << out;
  // The device's box without caption and the fall-back box with an empty
  // caption (the program's name shows for both), as the program prints
  // boxes without dialogs; nothing else.
  EXPECT_EQ(out,
            "[kestrel] [DX]オブジェクトを生成できませんでした。\n"
            "[kestrel] GPU描画が出来ませんでした。CPU描画に移行します。\n");
}

// The bundled demo with the double's modules under a private Xvfb with
// openbox: E-mote binds, its checks pass and it reaches its idle loop with
// an empty log, and the window shows the character (96 x 128 of 0xE06090
// from around the centre of the demo's grown screen, moving right by one
// pixel per animation frame) through the capture layer.
TEST(EmoteRun, TheDemoWithTheDoubleShowsTheCharacter) {
  // A screen larger than the framed window, so all of it can be read.
  XServer x(1280, 800);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  TempFolder dir;
  // The game folder's name gives the window's class (WindowPixel's search).
  const fs::path game = fs::path(dir.path) / "Game Folder";
  const std::string runtime = dir.path + "/run";
  fs::create_directories(runtime);
  std::string why;
  if (!PackDemo(dir.path, game, &why)) GTEST_SKIP() << why;
  const fs::path bin = BinFolder();
  for (const char* m : {"KTEmote.dll", "emotedriver.dll"}) fs::copy_file(bin / "stubs" / m, game / m);
  const fs::path out = fs::path(dir.path) / "demo.log";
  const pid_t pid = Start({(game / "kestrel").string()}, game, out, runtime, x.display);
  ASSERT_TRUE(WaitRunning(pid, game)) << ReadRealFile(out.string()) << ReadRealFile((game / "debuglog.txt").string());
  const auto shown = [](XImage* image) {
    for (int y = 0; y < image->height; y += 4) {
      for (int x = 0; x < image->width; x += 4) {
        if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0xE06090) return true;
      }
    }
    return false;
  };
  EXPECT_NE(WindowPixel(x.display, 0, 0, shown), -1) << "the character is not shown";
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(out.string());
  EXPECT_EQ(ReadRealFile(out.string()), "");
  EXPECT_EQ(ReadRealFile((game / "debuglog.txt").string()), "");
}
