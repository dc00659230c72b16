// Window video in assembled games, with the real player on the build's
// clips: the DirectShow-style facade (placement, the picture in its child
// window, the end through WM_APP + 1 once, the errors, stop and the volume)
// and the MCI-style one (a failed open and its debug-log line, the end
// notice, the device kept until the stop); the volume table; the MPEG kind through command 72.
#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "app/mainloop.h"
#include "cmd_game.h"
#include "core/globals.h"
#include "core/settings.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/window_records.h"
#include "media/texts.h"
#include "media/windowvideo.h"
#include "platform/childwindow.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"
#include "support/wait.h"
#include "tools/ktclip/clip.h"

namespace fs = std::filesystem;

namespace {

const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global dims 8 as n\n";

std::string ReadReal(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WindowVideo, VolumeTable) {
  struct Row {
    int32_t level, directShow, mciLevel;
  } rows[] = {{256, 0, 1000}, {128, -1204, 500}, {0, -10000, 0}, {-5, -10000, 0}, {300, 0, 1000}, {1, -9632, 3}};
  for (const Row& r : rows) {
    EXPECT_EQ(DirectShowVolumeOf(r.level), r.directShow) << r.level;
    EXPECT_EQ(MciLevelOf(r.level), r.mciLevel) << r.level;
  }
  // The same level sounds the same in both modes.
  EXPECT_EQ(MciVolumeOf(500), -1204);
  EXPECT_EQ(MciVolumeOf(0), -10000);
  EXPECT_EQ(MciVolumeOf(1000), 0);
}

// A game in a program folder with the clips; window 0 is 640 x 480 logical,
// shown at the same size, with a window id the child windows hang under.
struct VideoGame {
  explicit VideoGame(const std::string& body, uint8_t mode = 1) {
    const fs::path bin = fs::current_path();
    folder = std::make_unique<ProgramFolder>();
    folder->Write("clip.mp4", ReadReal(bin / "../clips/mp430.mp4"));
    folder->Write("clip.ogv", ReadReal(bin / "../clips/ogg30.ogv"));
    folder->Write("bad.mp4", "this is no video at all, only text");
    folder->Write("two.mpg", std::string("\0\0\1\xBA\x44\0\0", 7));
    folder->Write("one.mpg", std::string("\0\0\1\xBA\x21\0\0", 7));
    EXPECT_EQ(CreateWindowRecords(), 0);
    g_videoPlayerMode = mode;
    g_videoFile[0] = 0;
    game = std::make_unique<CmdGame>(kVars, body + "\n  after = 1\n");
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    g_windows[0]->hwnd = 77;
    g_screenWidth = g_shownWidth = 640;
    g_screenHeight = g_shownHeight = 480;
    ClearEngineMessages();
  }
  ~VideoGame() {
    ReleaseDirectShowVideo();
    CloseMciVideo();
    g_videoPlaying = g_mciVideoOpen = 0;
    g_videoVolume = 256;
    g_videoRect = {};
    g_videoFile[0] = 0;
    g_videoPlayerMode = 1;
    g_screenWidth = g_shownWidth = g_screenHeight = g_shownHeight = 0;
    g_windows[0]->hwnd = 0;
    game.reset();
    FreeWindowRecords();
    folder.reset();
    ClearEngineMessages();
  }
  bool Run() {
    game->Frames(1, 0);
    return game->Int(1000) == 1;
  }
  // Waits for a message posted to window 0 and hands it to the window
  // procedure; false when none comes in time.
  bool Deliver(uint32_t message) {
    return WaitFor([&] {
      EngineMessage m{};
      while (TakeEngineMessage(&m)) {
        if (m.message == message) {
          DispatchWindowMessage(g_windows[0], m.window, m.message, m.wParam, m.lParam);
          return true;
        }
      }
      return false;
    }, std::chrono::seconds(30));
  }
  // The children of window 0 painted into a picture of the client area.
  std::vector<uint8_t> Painted() const {
    std::vector<uint8_t> out(640 * 480 * 4, 0x11);
    PaintPlatformChildWindows(77, out.data(), 640 * 4, 640, 480, 0, 0, 640, 480);
    return out;
  }
  std::unique_ptr<ProgramFolder> folder;
  FileReaderScope reader;
  std::unique_ptr<CmdGame> game;
};

TEST(WindowVideo, DirectShowPlaysToItsEnd) {
  VideoGame g("  videoplay file=\"CLIP.MP4\", play=1, width=50, height=30, volume=128");
  ASSERT_TRUE(g.Run()) << g.game->Errors();
  EXPECT_EQ(g_videoPlaying, 1);
  EXPECT_EQ(g_videoVolume, 128);
  EXPECT_STREQ(g_videoFile, "clip.mp4");
  // The pictures reach the child at the rectangle's size, with their codes.
  int32_t best = -1;
  WaitFor([&] {
    const std::vector<uint8_t> p = g.Painted();
    best = std::max(best, ktclip::ReadCode(p.data(), 50, 30, 640 * 4));
    return best >= 20;
  }, std::chrono::seconds(30));
  EXPECT_GE(best, 20);
  ASSERT_TRUE(g.Deliver(WM_APP + 1));
  EXPECT_EQ(g_videoPlaying, 0);
  // The player is released: its window is gone, the game's picture back.
  const std::vector<uint8_t> p = g.Painted();
  EXPECT_EQ(p[0], 0x11);
  // A late notice finds nothing to end.
  EXPECT_EQ(PollDirectShowVideo(), 0);
}

// Takes every message queued for the engine; the DirectShow end notices
// among them are counted.
int TakeEndNotices() {
  int n = 0;
  EngineMessage m{};
  while (TakeEngineMessage(&m)) n += m.message == WM_APP + 1 ? 1 : 0;
  return n;
}

// Command 71 releases the video: nothing of it reaches the window procedure
// afterwards, and a notice already queued, or a stale one after the next
// play, ends nothing.
TEST(WindowVideo, NoEndNoticeAfterADirectShowStop) {
  {
    VideoGame g("  videoplay file=\"clip.mp4\", play=1, width=50, height=30\n  page 0\n  videostop");
    g.game->Frames(1, 0);
    ASSERT_EQ(g_videoPlaying, 1) << g.game->Errors();
    ASSERT_TRUE(WaitFor([&] { return ktclip::ReadCode(g.Painted().data(), 50, 30, 640 * 4) >= 3; },
                        std::chrono::seconds(30)));
    g.game->Frames(1, 0);
    ASSERT_TRUE(g.Run());
    EXPECT_EQ(WindowVideoWindow(), 0u);  // the player and its thread are gone
    EXPECT_EQ(TakeEndNotices(), 0);
    EXPECT_EQ(PollDirectShowVideo(), 0);
    EXPECT_EQ(g.Painted()[0], 0x11);
  }
  VideoGame g(
      "  videoplay file=\"clip.ogv\", play=1, width=50, height=30\n  page 0\n  videostop\n  page 0\n"
      "  videoplay file=\"clip.ogv\", play=1, width=50, height=30");
  g.game->Frames(1, 0);
  // The end's notice is queued; the stop comes before it is dispatched.
  int notices = 0;
  ASSERT_TRUE(WaitFor([&] { return (notices += TakeEndNotices()) > 0; }, std::chrono::seconds(30)));
  EXPECT_EQ(notices, 1);
  g.game->Frames(1, 0);
  EXPECT_EQ(g_videoPlaying, 0);
  DispatchWindowMessage(g_windows[0], 77, WM_APP + 1, 0, 0);
  EXPECT_EQ(g_videoPlaying, 0);
  EXPECT_EQ(PollDirectShowVideo(), 0);
  // The next play: the stale notice finds its queue empty.
  g.game->Frames(1, 0);
  ASSERT_TRUE(g.Run());
  ASSERT_EQ(g_videoPlaying, 1);
  DispatchWindowMessage(g_windows[0], 77, WM_APP + 1, 0, 0);
  EXPECT_EQ(g_videoPlaying, 1);
  EXPECT_NE(WindowVideoWindow(), 0u);
}

// The engine at 10 frames a second (non-threaded) on the real clock, under
// SDL's dummy driver with window 0 made: the 30-fps video keeps its own
// clock, and its pictures are presented into the window's pixels as they
// come due, during the engine's frames, not held to them (which would make
// them up to 100 ms late). The engine draws nothing while the video plays,
// so a frame that held the pictures back would present none of them
// itself: the presents made inside the frames are counted against the
// frames. A loaded machine may make the program drop a picture or present
// it late; the test prints how many and how late, and does not judge that.
TEST(WindowVideo, PicturesComeOnTimeAtTenEngineFramesASecond) {
  const PlatformServices real = g_platform;
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ResetWindowLayer();
  MarkMainThread();
  PlatformChildPresentStats stats{};
  int32_t frames = 0, best = -1, inFrames = 0;
  {
    LayerTreeFixture tree{640, 480};
    VideoGame g(
        "  videoplay file=\"clip.ogv\", play=1, width=50, height=30\n"
        "  label hold\n"
        "  page 0\n"
        "  goto hold");
    InitWindowRecord(g_windows[0], "main");
    ASSERT_EQ(CreateEngineWindow(g_windows[0], "main", "main"), 1);
    g_windowState[0] = WINDOW_STATE_CREATED;
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    SDL_Window* window = SDL_GetWindowFromID(g_windows[0]->hwnd);
    ASSERT_NE(window, nullptr);
    g_platform.timeGetTime = real.timeGetTime;
    g_platform.sleep = real.sleep;
    g_threadedMode = 0;
    ResetFrameState();
    g_fps = 10;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      // A pass of the main loop: the main thread's tasks, a frame, the
      // messages.
      RunMainThreadTasks();
      PlatformWindowId child = WindowVideoWindow();
      if (child) GetPlatformChildPresentStats(child, &stats);
      const int32_t presentedBefore = stats.presented;
      ASSERT_EQ(RunFrame(), 0) << g.game->Errors();
      ++frames;
      child = WindowVideoWindow();
      if (child) GetPlatformChildPresentStats(child, &stats);
      inFrames += stats.presented - presentedBefore;
      SDL_Surface* s = SDL_GetWindowSurface(window);
      best = std::max(best, ktclip::ReadCode(static_cast<const uint8_t*>(s->pixels), 50, 30, s->pitch));
      // The end's notice reaches the window procedure, which releases the
      // player.
      PumpMessages();
      if (frames > 1 && g_videoPlaying == 0) break;
    }
    EXPECT_EQ(g_videoPlaying, 0);
    g_fps = 60;
    ResetFrameState();
    g_windows[0]->rootLayer = nullptr;
    DestroyEngineWindows();
  }
  ResetWindowLayer();
  ClearEngineMessages();
  SDL_Quit();
  printf("[ window video ] %d engine frames: %d pictures handed, %d presented (%d inside the frames), %d of them "
         "within 5 ms, worst %.1f ms\n",
         frames, stats.handed, stats.presented, inFrames, stats.presentedWithin5Ms, stats.worstLateMs);
  EXPECT_GE(best, 40);  // the video's pictures reached the window, to its last ones
  EXPECT_LT(frames * 2, stats.handed);  // the engine's frames were slower than the video's
  EXPECT_GT(inFrames, frames) << "the pictures waited for the engine's frames";
}

TEST(WindowVideo, DirectShowPlacementAndErrors) {
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    uint32_t error;
    uint8_t playing;
  } cases[] = {
      {"the logical area", "  videoplay file=\"clip.ogv\", play=1", true, 0, 1},
      {"no name yet: 101510", "  videoplay play=1", false, 101510, 0},
      {"not a video: 101520", "  videoplay file=\"bad.mp4\", play=1", false, 101520, 0},
      {"a missing file: nothing", "  videoplay file=\"none.mp4\", play=1", true, 0, 0},
      {"stop freezes", "  videoplay file=\"clip.ogv\", play=1\n  videoplay play=0", true, 0, 0},
      {"other values: nothing", "  videoplay file=\"clip.ogv\", play=2", true, 0, 0},
      {"videostop resets the volume",
       "  videoplay file=\"clip.ogv\", play=1, volume=10\n  videostop\n  videoquery volume=1, target=n[0]", true, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoGame g(c.body);
    EXPECT_EQ(g.Run(), c.ok);
    EXPECT_EQ(g_videoPlaying, c.playing);
    EXPECT_EQ(g.game->HasError(c.error), c.error != 0) << g.game->Errors();
    if (c.error) {
      EXPECT_EQ(g.game->fake.errors.size(), 1u);
    }
    if (strstr(c.name, "logical")) {
      const std::vector<uint8_t> p = g.Painted();
      EXPECT_NE(p[0], 0x11);
      EXPECT_NE(p[(479 * 640 + 639) * 4], 0x11);
    }
    if (strstr(c.name, "volume")) {
      EXPECT_EQ(g.game->Int(1001, 0), 256);
    }
  }
}

TEST(WindowVideo, MciKeepsTheDeviceUntilTheStop) {
  {
    // A file the player cannot open: neither flag is set, so a script
    // waiting for the end goes on.
    VideoGame g("  videoplay file=\"bad.mp4\", play=1", 0);
    EXPECT_TRUE(g.Run());
    EXPECT_EQ(g_mciVideoOpen, 0);
    EXPECT_EQ(g_videoPlaying, 0);
    // No error number covers it: the debug log names the file and why.
    char line[512];
    snprintf(line, sizeof line, media_text::kMovieOpenFailed, "bad.mp4", media_text::kMovieWhyNotAMovie);
    const std::string log = ReadReal(fs::path(g.folder->dir.path) / "debuglog.txt");
    EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << log;
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  }
  VideoGame g(
      "  videoplay file=\"clip.ogv\", play=1, width=50, height=30\n"
      "  label wait\n"
      "  videoquery playing=1, target=n[0]\n"
      "  page 0\n"
      "  if n[0] == 1\n"
      "    goto wait\n"
      "  end\n"
      "  videostop",
      0);
  g.game->Frames(1, 0);
  EXPECT_EQ(g_mciVideoOpen, 1);
  EXPECT_EQ(g_videoPlaying, 1);
  ASSERT_TRUE(g.Deliver(MM_MCINOTIFY));
  EXPECT_EQ(g_videoPlaying, 0);
  EXPECT_EQ(g_mciVideoOpen, 1);
  // The last picture stays until the stop.
  EXPECT_EQ(ktclip::ReadCode(g.Painted().data(), 50, 30, 640 * 4), 44);
  g.game->Frames(2, 0);
  EXPECT_EQ(g_mciVideoOpen, 0);
  EXPECT_EQ(g.Painted()[0], 0x11);
}

TEST(WindowVideo, MpegKindThroughTheQuery) {
  VideoGame g(
      "  videoquery kind=\"two.mpg\", target=n[0]\n"
      "  videoquery kind=\"one.mpg\", target=n[1]\n"
      "  videoquery kind=\"clip.mp4\", target=n[2]\n"
      "  videoquery kind=\"none.mpg\", target=n[3]");
  ASSERT_TRUE(g.Run());
  const int64_t expect[4] = {2, 1, 255, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.game->Int(1001, i), expect[i]) << i;
}

}  // namespace

namespace {

// The file name is kept to its buffer: a longer one is cut (and then names
// no file).
TEST(WindowVideo, TheFileNameIsBounded) {
  const std::string longName(600, 'a');
  EXPECT_EQ(SetVideoFileName(longName.c_str()), 0);
  EXPECT_EQ(strlen(g_videoFile), VIDEO_FILE_MAX - 1);
  SetVideoFileName("");
  EXPECT_STREQ(g_videoFile, "");
}

}  // namespace

namespace {

// Where each facade puts the video for a rectangle of logical pixels: over
// the frame's own pixels of that rectangle, stretched and centred with the
// frame (the centring comes with full screen and maximised); and where the
// window procedure's refit puts it after a resize.
TEST(WindowVideo, PlacementAndRefit) {
  struct Case {
    const char* name;
    uint8_t mode;
    uint8_t fullScreen, maximized;
    int32_t W, H, screenW, screenH, shownW, shownH;
    const char* args;
    int32_t x, y, w, h;
  } cases[] = {
      {"DirectShow, half size, centred", 1, 0, 1, 640, 480, 340, 280, 320, 240,
       ", x=100, y=40, width=200, height=100", 60, 40, 100, 50},
      {"DirectShow, the logical area", 1, 0, 1, 640, 480, 340, 280, 320, 240, "", 10, 20, 320, 240},
      {"DirectShow, no logical size: unscaled", 1, 0, 1, 0, 0, 340, 280, 320, 240,
       ", x=100, y=40, width=200, height=100", 110, 60, 200, 100},
      {"DirectShow, windowed: not centred", 1, 0, 0, 640, 480, 320, 240, 320, 240,
       ", x=100, y=40, width=200, height=100", 50, 20, 100, 50},
      {"MCI: placed as DirectShow", 0, 0, 1, 640, 480, 340, 280, 320, 240, ", x=100, y=40, width=200, height=100",
       60, 40, 100, 50},
      // Scale mode 2 in full screen: the frame overflows the screen (800 x
      // 600 on 800 x 500, 50 rows above it), and the video with it.
      {"MCI, the overflowing frame of scale mode 2", 0, 1, 0, 640, 480, 800, 500, 800, 600,
       ", x=100, y=40, width=200, height=100", 125, 0, 250, 125},
      // Edges that fall between pixels: each goes where the frame's pixel
      // at that coordinate starts.
      {"DirectShow, a third: edges rounded up", 1, 0, 0, 300, 300, 100, 100, 100, 100,
       ", x=1, y=2, width=4, height=5", 1, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoGame g(std::string("  videoplay file=\"clip.ogv\", play=1") + c.args, c.mode);
    g_windows[0]->width = c.W;
    g_windows[0]->height = c.H;
    g_screenWidth = c.screenW;
    g_screenHeight = c.screenH;
    g_shownWidth = c.shownW;
    g_shownHeight = c.shownH;
    g_fullScreen = c.fullScreen;
    g_maximized = c.maximized;
    // A stale offset of the last present changes nothing.
    g_viewOffsetX = g_viewOffsetY = 33;
    const bool ran = g.Run();
    g_fullScreen = g_maximized = 0;
    g_viewOffsetX = g_viewOffsetY = 0;
    ASSERT_TRUE(ran) << g.game->Errors();
    int32_t x, y, w, h;
    ASSERT_TRUE(GetPlatformChildWindow(WindowVideoWindow(), &x, &y, &w, &h, nullptr));
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
  }
  // The refit after the switch to full screen: 1024 x 600, the frame shown
  // at 800 x 600 from x = 112.
  VideoGame g("  videoplay file=\"clip.ogv\", play=1, x=100, y=40, width=200, height=100");
  ASSERT_TRUE(g.Run());
  g_fullScreen = 1;
  g_screenWidth = 1024;
  g_screenHeight = 600;
  g_shownWidth = 800;
  g_shownHeight = 600;
  ASSERT_NE(g_refitMovieWindows, nullptr);
  g_refitMovieWindows();
  g_fullScreen = 0;
  int32_t x, y, w, h;
  ASSERT_TRUE(GetPlatformChildWindow(WindowVideoWindow(), &x, &y, &w, &h, nullptr));
  EXPECT_EQ(x, 237);
  EXPECT_EQ(y, 50);
  EXPECT_EQ(w, 250);
  EXPECT_EQ(h, 125);
}

}  // namespace
