// The real program plays movies: a packed game beside movie files on disk
// (the build's clips) under a private X server and SDL's disk audio driver.
// The game checks that a layer movie's sample position advances and returns
// to 0 at the end, that the layer shows the last frame's colours and that a
// play without its file does nothing; the MPEG kinds; that a window video
// ends by itself; that Flash answers as without a control; then it ends
// itself. The window read back shows the video in its rectangle, then the
// game's picture, then the Flash area black and the picture again after its
// close. The recorded sound is not silent, the missing Flash host's notice
// comes once, the debug log stays empty. Movies that do not open (empty,
// cut, damaged, not a movie) write one debug-log line each, with their
// name and why, and the game goes on; FFmpeg's own lines stay out of the
// terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "e2e_run.h"
#include "platform/text.h"
#include "support/test_files.h"
#include "support/x11_probe.h"

namespace {

// Exit codes: 0 passed, 3 the movie never ended, 4 the sample position never
// advanced, 5 and 6 the last frame's colours (red over blue, within 8
// levels of each channel), 7 a missing file started something.
const char kMovieGame[] = R"(config width=320 height=240 title="e2e" sound=1 threaded=0
var 1000 int global init 0 as seen
var 1001 int global init 0 as probe
var 1002 int global init 0 as steps
var 1003 int global init 0 as r
var 1004 int global init 0 as g
var 1005 int global init 0 as b
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="screen", z=1, image="", width=320, height=240, color=0x404040
  layer path="movie", z=2, image="", width=160, height=90
  theoraplay path="movie", file="demo.ogv"
label playing
  wait frames=1
  steps += 1
  theoraquery sample=1, target=probe
  if probe > 0
    seen = 1
  end
  if probe == 0 && seen == 1
    goto ended
  end
  if steps > 1200
    exit code=3
  end
  goto playing
label ended
  if seen != 1
    exit code=4
  end
  layerquery path="movie", target=probe, pixel=1, atx=120, aty=20
  r = probe / 65536 % 256
  g = probe / 256 % 256
  b = probe % 256
  if r < 200 || r > 216 || g < 24 || g > 40 || b < 24 || b > 40
    exit code=5
  end
  layerquery path="movie", target=probe, pixel=1, atx=80, aty=70
  r = probe / 65536 % 256
  g = probe / 256 % 256
  b = probe % 256
  if r < 24 || r > 40 || g < 24 || g > 40 || b < 200 || b > 216
    exit code=6
  end
  theoraplay path="movie", file="missing.ogv"
  wait frames=2
  theoraquery sample=1, target=probe
  if probe != 0
    exit code=7
  end
  theoraquery kind="one.mpg", target=probe
  if probe != 1
    exit code=8
  end
  videoquery kind="two.mpg", target=probe
  if probe != 2
    exit code=9
  end
  // A window video over the game: it ends by itself.
  videoplay file="clip.mp4", play=1, x=40, y=30, width=100, height=60
  videoquery playing=1, target=probe
  if probe != 1
    exit code=10
  end
  steps = 0
label video
  wait frames=1
  steps += 1
  videoquery playing=1, target=probe
  if probe == 1
    if steps > 1200
      exit code=11
    end
    goto video
  end
  // The game's picture again under the video's place, for the read-back.
  wait frames=40
  // Flash: the notice once, a black area until the close, no answers.
  flashopen file="anim.swf", play=1, x=110, y=55, width=40, height=30
  flashopen file="anim.swf", play=1, x=110, y=55, width=40, height=30
  flashcontrol frames=1, target=probe
  if probe != 0
    exit code=12
  end
  // Open long enough for the read-back to see the black area, then the
  // game's picture again before the end.
  wait frames=90
  flashclose
  wait frames=30
  exit code=0
)";

// The debug log's lines after its dated header, as UTF-8.
std::vector<std::string> LogLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = Cp932ToUtf8Lossy(ReadRealFile(file.string()));
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind("//", 0) != 0) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Whether a pixel of the window is within 24 levels of a colour.
bool Near(unsigned long p, uint32_t rgb) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > 24) return false;
  }
  return true;
}

}  // namespace

TEST(MovieRun, ALayerMoviePlaysToItsLastFrameWithSound) {
  XServer x(320, 240);
  ASSERT_FALSE(x.display.empty());
  PackedGame g(kMovieGame);
  fs::copy_file(BinFolder() / "../clips/demo.ogv", g.game / "demo.ogv");
  fs::copy_file(BinFolder() / "../clips/mp430.mp4", g.game / "clip.mp4");
  g.dir.Write("Game Folder/one.mpg", std::string("\0\0\1\xBA\x21\0\0", 7));
  g.dir.Write("Game Folder/two.mpg", std::string("\0\0\1\xBA\x44\0\0", 7));
  g.dir.Write("Game Folder/anim.swf", "FWS");
  const std::string raw = g.dir.path + "/out.raw";
  const fs::path log = fs::path(g.dir.path) / "run.log";
  pid_t pid = Start({"/usr/bin/env", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, (g.game / "kestrel").string()},
                    g.game, log, g.runtime, x.display);
  // Read back until the end: the window video's colour (its clip's lower
  // half) in its rectangle, then the game's picture there again (the layer
  // movie's last frame, blue in its lower half); then the Flash area black
  // over that blue, and the blue again after the close.
  Display* d = XOpenDisplay(x.display.c_str());
  ASSERT_NE(d, nullptr);
  bool video = false, gameAgain = false, flash = false, flashGone = false;
  WaitFor([&] {
    if (!StillRunning(pid)) return true;
    const Window w = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 160 || a.height < 90) {
      return false;
    }
    uint32_t p[2];
    const int32_t at[2][2] = {{90, 80}, {130, 70}};
    for (int i = 0; i < 2; ++i) {
      p[i] = PixelOf(d, w, at[i][0], at[i][1]);
      if (p[i] == kNoPixel) return false;
    }
    if (Near(p[0], 0xC08040)) video = true;
    if (video && Near(p[0], 0x2020D0)) gameAgain = true;
    if (gameAgain && Near(p[1], 0x000000)) flash = true;
    if (flash && Near(p[1], 0x2020D0)) flashGone = true;
    return false;
  });
  XCloseDisplay(d);
  EXPECT_TRUE(video);
  EXPECT_TRUE(gameAgain);
  EXPECT_TRUE(flash);
  EXPECT_TRUE(flashGone);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
  // The missing Flash host's notice, once.
  const std::string out = Cp932ToUtf8Lossy(ReadRealFile(log.string()));
  const size_t at = out.find("ATL.DLL");
  EXPECT_NE(at, std::string::npos) << out;
  if (at != std::string::npos) {
    EXPECT_EQ(out.find("ATL.DLL", at + 1), std::string::npos) << out;
  }
  // The movie's 660 Hz tone (an eighth of full scale) reached the device.
  const std::string sound = ReadRealFile(raw);
  int32_t peak = 0;
  for (size_t i = 0; i + 1 < sound.size(); i += 2) {
    int16_t v;
    memcpy(&v, sound.data() + i, 2);
    peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
  }
  EXPECT_GT(peak, 1500) << sound.size() << " bytes recorded";
}

namespace {

// The MCI-style player (settings field 0 = 0): a file that is not a video
// leaves the playing flag clear at once and says so in the debug log; a
// video ends by itself.
const char kMciGame[] = R"(config width=320 height=240 title="e2e" sound=1 threaded=0
var 1001 int global init 0 as probe
var 1002 int global init 0 as steps
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="screen", z=1, image="", width=320, height=240, color=0x404040
  videoplay file="bad.mp4", play=1
  videoquery playing=1, target=probe
  if probe != 0
    exit code=3
  end
  videoplay file="clip.mp4", play=1, width=160, height=120
  videoquery playing=1, target=probe
  if probe != 1
    exit code=4
  end
label video
  wait frames=1
  steps += 1
  videoquery playing=1, target=probe
  if probe == 1
    if steps > 1200
      exit code=5
    end
    goto video
  end
  wait frames=10
  videostop
  exit code=0
)";

}  // namespace

TEST(MovieRun, TheMciStylePlayerEndsByItself) {
  XServer x(320, 240);
  ASSERT_FALSE(x.display.empty());
  PackedGame g(kMciGame);
  fs::copy_file(BinFolder() / "../clips/mp430.mp4", g.game / "clip.mp4");
  g.dir.Write("Game Folder/bad.mp4", "no video here");
  g.dir.Write("Game Folder/ktcfg.dat", MakeSettingsFields({{0, 0}}));
  const fs::path log = fs::path(g.dir.path) / "run.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  // The file that is not a video is the debug log's one line.
  EXPECT_EQ(LogLines(g.game / "debuglog.txt"),
            std::vector<std::string>{"ムービー [bad.mp4] を開けませんでした: ムービーの形式として認識できません"});
}

namespace {

// Movies that do not open, as layer movies and as MCI-style window videos:
// each is a line in the debug log with its name and why, nothing plays,
// and the game goes on to play a good movie to its end.
const char kBadMovieGame[] = R"(config width=320 height=240 title="e2e" sound=1 threaded=0
var 1000 int global init 0 as seen
var 1001 int global init 0 as probe
var 1002 int global init 0 as steps
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="movie", z=2, image="", width=160, height=90
  theoraplay path="movie", file="empty.ogv"
  theoraplay path="movie", file="cut.ogv"
  theoraplay path="movie", file="damaged.ogv"
  theoraplay path="movie", file="text.ogv"
  wait frames=2
  theoraquery sample=1, target=probe
  if probe != 0
    exit code=3
  end
  videoplay file="empty.ogv", play=1
  videoplay file="cut.ogv", play=1
  videoplay file="damaged.ogv", play=1
  videoplay file="text.ogv", play=1
  videoquery playing=1, target=probe
  if probe != 0
    exit code=4
  end
  theoraplay path="movie", file="demo.ogv"
label playing
  wait frames=1
  steps += 1
  theoraquery sample=1, target=probe
  if probe > 0
    seen = 1
  end
  if probe == 0 && seen == 1
    exit code=0
  end
  if steps > 1200
    exit code=5
  end
  goto playing
)";

}  // namespace

TEST(MovieRun, MoviesThatDoNotOpenAreLoggedAndTheGameGoesOn) {
  XServer x(320, 240);
  ASSERT_FALSE(x.display.empty());
  PackedGame g(kBadMovieGame);
  const std::string demo = ReadRealFile((BinFolder() / "../clips/demo.ogv").string());
  ASSERT_GT(demo.size(), 8000u);
  fs::copy_file(BinFolder() / "../clips/demo.ogv", g.game / "demo.ogv");
  // Cut inside the picture's headers; damaged: every 40th byte after the
  // first page turned over, so that no page's check sum holds.
  std::string damaged = demo;
  for (size_t i = 200; i < damaged.size(); i += 40) damaged[i] = static_cast<char>(~damaged[i]);
  g.dir.Write("Game Folder/empty.ogv", "");
  g.dir.Write("Game Folder/cut.ogv", demo.substr(0, 3000));
  g.dir.Write("Game Folder/damaged.ogv", damaged);
  g.dir.Write("Game Folder/text.ogv", "This is a letter, not a movie.\n");
  g.dir.Write("Game Folder/ktcfg.dat", MakeSettingsFields({{0, 0}}));
  const fs::path log = fs::path(g.dir.path) / "run.log";
  const pid_t pid = Start({"/usr/bin/env", "SDL_AUDIODRIVER=dummy", (g.game / "kestrel").string()}, g.game, log,
                          g.runtime, x.display);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  const std::string cutOrDamaged = "ヘッダを読み取れません (ファイルが切れているか壊れています)";
  const std::string reasons[] = {"ファイルが空です", cutOrDamaged, cutOrDamaged, "ムービーの形式として認識できません"};
  std::vector<std::string> expect;
  for (const char* name : {"empty.ogv", "cut.ogv", "damaged.ogv", "text.ogv"}) {
    const size_t i = expect.size();
    expect.push_back(std::string("ムービー [") + name + "] を開けませんでした: " + reasons[i]);
  }
  for (size_t i = 0; i < 4; ++i) expect.push_back(expect[i]);
  EXPECT_EQ(LogLines(g.game / "debuglog.txt"), expect);
  // FFmpeg's own lines stay out of the terminal.
  const std::string out = ReadRealFile(log.string());
  EXPECT_EQ(out.find("CRC"), std::string::npos) << out;
  EXPECT_EQ(out.find("Invalid data"), std::string::npos) << out;
}
