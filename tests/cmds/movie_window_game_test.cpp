// The video and Flash windows of assembled games when window 0 changes
// size, under SDL's dummy driver with the window's surface read back: the
// window procedure's resize refits each child over the frame's own pixels
// of its rectangle (in every scale mode, for a video started before or in
// full screen), the video's frozen picture is converted again at the new
// size, and the frame's present, stretched through the screen buffer, keeps
// the child over the game's picture at its new place.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cmd_game.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "display/present.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/present_stretch.h"
#include "media/flash.h"
#include "media/windowvideo.h"
#include "platform/childwindow.h"
#include "platform/cursor.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"
#include "support/wait.h"
#include "support/window_zero.h"

namespace fs = std::filesystem;

namespace {

const char kVars[] = "var 1000 int global as after\n";

constexpr uint32_t kGame = 0x30A050u;  // the game's flat picture
// The clip's halves (its last picture: the code sits in the top-left
// corner, over the top half's first rows).
constexpr uint32_t kClipTop = 0x2060A0u;
constexpr uint32_t kClipBottom = 0xC08040u;

const CursorServices kNoCursor = {
    [](PlatformCursorShape) { return true; },
    [](const uint8_t*, int32_t, int32_t, int32_t, int32_t) -> PlatformCursor { return 1; },
    [](PlatformCursor) {},
    [](PlatformCursor) {},
    [](int32_t, int32_t) {},
};

std::string ReadReal(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Near(uint32_t a, uint32_t b, int32_t tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(static_cast<int32_t>((a >> shift) & 0xFF) - static_cast<int32_t>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

enum class Child { kFlash, kDirectShow, kMci };
enum class Resize { kWindowed, kMaximised, kFullScreen };

// Window 0 (640 x 480 on a 1024 x 768 desktop) made, its root a flat
// picture, in a program folder with a clip and a movie.swf.
struct MovieWindowGame {
  MovieWindowGame(Child child, const std::string& body) {
    const fs::path bin = fs::current_path();
    folder = std::make_unique<ProgramFolder>();
    folder->Write("clip.ogv", ReadReal(bin / "../clips/ogg30.ogv"));
    folder->Write("movie.swf", "FWS");
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The player thread's presents go through this thread's tasks, as in
    // the program: SDL's surface is touched by one thread only.
    MarkMainThread();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ResetScreenModeState();
    g_cursorServices = kNoCursor;
    EXPECT_TRUE(MakeWindowZero());
    g_windowResizable = 1;
    g_videoPlayerMode = child == Child::kMci ? 0 : 1;
    g_videoFile[0] = 0;
    g_atlLoadTried = 0;
    g_atlLoaded = 0;
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    root = tree.Window();
    root->visible = 1;
    g_windows[0]->shown = 1;
    for (int32_t i = 0; i < 640 * 480; ++i) {
      const uint32_t p = 0xFF000000u | kGame;
      memcpy(root->pixels + i * 4, &p, 4);
    }
    window = SDL_GetWindowFromID(g_windows[0]->hwnd);
    game = std::make_unique<CmdGame>(kVars, body + "\n  after = 1\n");
  }
  ~MovieWindowGame() {
    ReleaseDirectShowVideo();
    CloseMciVideo();
    ReleaseFlashControlAndWindow();
    g_videoPlaying = g_mciVideoOpen = 0;
    g_videoVolume = 256;
    g_videoRect = {};
    g_videoFile[0] = 0;
    g_videoPlayerMode = 1;
    g_flashActive = 0;
    g_flashFile.clear();
    g_flashRect = {};
    g_flashFrameCount = g_flashUserValue = 0;
    game.reset();
    FreeWindowZero();
    folder.reset();
    SDL_Quit();
    g_cursorServices = kPlatformCursorServices;
  }
  // Hands every message waiting to the window procedure, except the
  // video's end notices, which are counted and held back: dispatched, they
  // would end the video (and its refits) before the resize.
  void Dispatch() {
    EngineMessage m{};
    while (NextEngineMessage(&m)) {
      if (m.message == WM_APP + 1 || m.message == MM_MCINOTIFY) {
        ++endNotices;
        continue;
      }
      DispatchEngineMessage(m);
    }
  }
  // The main loop's pass: the main thread's tasks (the child's presents),
  // then the messages.
  void Pass() {
    RunMainThreadTasks();
    Dispatch();
  }
  uint32_t At(int32_t x, int32_t y) const {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h) return 0xFFFFFFFFu;
    uint32_t p;
    memcpy(&p, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
    return p & 0xFFFFFFu;
  }
  // Window 0 resized the way the desktop does it, with the window
  // procedure's handlers in the order the messages come.
  void ResizeTo(Resize how) {
    const PlatformWindowId hwnd = g_windows[0]->hwnd;
    switch (how) {
      case Resize::kWindowed:
        SDL_SetWindowSize(window, 800, 600);
        OnSize(g_windows[0], hwnd);
        break;
      case Resize::kMaximised:
        ASSERT_EQ(OnSystemCommand(g_windows[0], hwnd, SC_MAXIMIZE), 1);
        SDL_SetWindowSize(window, 1000, 600);
        OnWindowPosChanged(g_windows[0], hwnd);
        OnSize(g_windows[0], hwnd);
        break;
      case Resize::kFullScreen:
        ASSERT_EQ(SetFullscreen(1), 1);
        ASSERT_EQ(g_fullScreen, 1);
        OnSize(g_windows[0], hwnd);
        break;
    }
  }

  std::unique_ptr<ProgramFolder> folder;
  FileReaderScope reader;
  LayerTreeFixture tree{640, 480};
  LayerRecord* root = nullptr;
  SDL_Window* window = nullptr;
  std::unique_ptr<CmdGame> game;
  int endNotices = 0;
};

PlatformWindowId ChildOf(Child child) { return child == Child::kFlash ? g_flashWindow : WindowVideoWindow(); }

// A rectangle of (100, 40) 200 x 100 in the 640 x 480 game. Windowed at
// 800 x 600 the screen and shown sizes are both 800 x 600; maximised at
// 1000 x 600 the picture is shown at 800 x 600 from x = 100 (the child from
// 100 + 100 x 800 / 640); in full screen it fills the 1024 x 768 display.
TEST(MovieWindows, AResizeRefitsTheChildAndTheStretchedPresentKeepsItOnTop) {
  struct Case {
    const char* name;
    Child child;
    Resize resize;
    int32_t x, y, w, h;  // the child after the refit
  } cases[] = {
      // Each child covers the frame's own pixels of its rectangle.
      {"Flash, windowed", Child::kFlash, Resize::kWindowed, 125, 50, 250, 125},
      {"Flash, maximised", Child::kFlash, Resize::kMaximised, 225, 50, 250, 125},
      {"Flash, full screen", Child::kFlash, Resize::kFullScreen, 160, 64, 320, 160},
      {"DirectShow, windowed", Child::kDirectShow, Resize::kWindowed, 125, 50, 250, 125},
      {"DirectShow, maximised", Child::kDirectShow, Resize::kMaximised, 225, 50, 250, 125},
      {"DirectShow, full screen", Child::kDirectShow, Resize::kFullScreen, 160, 64, 320, 160},
      {"MCI, windowed", Child::kMci, Resize::kWindowed, 125, 50, 250, 125},
      {"MCI, maximised", Child::kMci, Resize::kMaximised, 225, 50, 250, 125},
      {"MCI, full screen", Child::kMci, Resize::kFullScreen, 160, 64, 320, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rect = "x=100, y=40, width=200, height=100";
    MovieWindowGame g(c.child, c.child == Child::kFlash ? "  flashopen file=\"movie.swf\", play=1, " + rect
                                                        : "  videoplay file=\"clip.ogv\", play=1, " + rect);
    ASSERT_NE(g.window, nullptr);
    g.game->Frames(1, 0);
    ASSERT_EQ(g.game->Int(1000), 1) << g.game->Errors();
    const PlatformWindowId child = ChildOf(c.child);
    ASSERT_NE(child, 0u);
    if (c.child != Child::kFlash) {
      // Played to its end: the last picture stays, and the refit must
      // convert it again. The end's notice is held back, so the video
      // still counts as playing.
      ASSERT_TRUE(WaitFor([&] {
        g.Pass();
        return g.endNotices > 0;
      }, std::chrono::seconds(30)));
      ASSERT_EQ(g_videoPlaying, 1);
    }
    g.Pass();

    g.ResizeTo(c.resize);
    int32_t x, y, w, h;
    bool shown = false;
    ASSERT_TRUE(GetPlatformChildWindow(child, &x, &y, &w, &h, &shown));
    EXPECT_TRUE(shown);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);

    // What the surface shows in and around the child: inside, black (the
    // Flash area) or the clip's last picture at the child's size; just
    // outside each edge, the game's stretched picture.
    struct Probe {
      int32_t x, y;
      uint32_t colour;
    };
    const bool flash = c.child == Child::kFlash;
    const Probe probes[] = {
        {c.x + c.w / 2, c.y + c.h * 12 / 30, flash ? 0u : kClipTop},
        {c.x + c.w / 2, c.y + c.h * 3 / 4, flash ? 0u : kClipBottom},
        {c.x + c.w - 1, c.y + c.h - 1, flash ? 0u : kClipBottom},
        {c.x, c.y + c.h - 1, flash ? 0u : kClipBottom},
        {c.x - 1, c.y + c.h / 2, kGame},
        {c.x + c.w, c.y + c.h / 2, kGame},
        {c.x + c.w / 2, c.y - 1, kGame},
        {c.x + c.w / 2, c.y + c.h, kGame},
    };
    auto matches = [&](bool report) {
      bool all = true;
      for (const Probe& p : probes) {
        const uint32_t seen = g.At(p.x, p.y);
        const bool ok = Near(seen, p.colour, 12);
        if (report) {
          EXPECT_TRUE(ok) << "at " << p.x << "," << p.y << std::hex << ": 0x" << seen << ", want 0x" << p.colour;
        }
        all = all && ok;
      }
      return all;
    };
    // The repaint the resize asked for and the child's own present.
    EXPECT_TRUE(WaitFor([&] {
      g.Pass();
      return matches(false);
    }, std::chrono::seconds(30)));
    matches(true);
    // A whole frame presented again goes through the stretch and the
    // screen buffer, and the child stays over it.
    g_lastPresentStretch = PRESENT_COPY;
    PaintWindow(0);
    EXPECT_NE(g_lastPresentStretch, PRESENT_COPY);
    matches(true);
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  }
}

// A 1280 x 800 display, as the one the scale modes differ on for a 4:3
// game.
const MonitorServices kWideDisplay = {
    [] { return 1; },
    [](int32_t, int32_t, PlatformRect* b, PlatformRect* w) {
      if (b) *b = {0, 0, 1280, 800};
      if (w) *w = {0, 0, 1280, 800};
      return 0;
    },
    [](int32_t d, PlatformRect* b, PlatformRect* w) {
      if (b) *b = {0, 0, 1280, 800};
      if (w) *w = {0, 0, 1280, 800};
      return d == 0;
    },
    [] { return true; },
    [](int32_t, int32_t, int32_t, int32_t) { return true; },
    [](int32_t, int32_t, int32_t, int32_t) { return true; },
};

// The rectangle (100, 50) 320 x 240 of the 640 x 480 game in full screen on
// 1280 x 800, in each scale mode: the video (either player) and the Flash
// area cover the frame's own pixels of it whether they were started before
// the switch (and refitted) or in full screen, and are back on it in the
// window after the switch back.
TEST(MovieWindows, FullScreenPlacesEachChildOnItsRectangleInEveryScaleMode) {
  struct Mode {
    uint8_t scaleMode;
    const char* name;
    int32_t x, y, w, h;  // the child in full screen
  } modes[] = {
      // Logical size, centred: from (320, 160).
      {0, "logical size", 420, 210, 320, 240},
      // Fitted: 1066 x 800 from x = 107.
      {1, "fitted", 274, 84, 533, 400},
      // Filled: 1280 x 960 from y = -80.
      {2, "filled", 200, 20, 640, 480},
      // Stretched: 1280 x 800.
      {3, "stretched", 200, 84, 640, 400},
  };
  for (Child child : {Child::kDirectShow, Child::kMci, Child::kFlash}) {
    for (const Mode& m : modes) {
      for (bool before : {true, false}) {
        const char* kind = child == Child::kFlash ? "Flash" : child == Child::kMci ? "MCI" : "DirectShow";
        SCOPED_TRACE(std::string(kind) + ", " + m.name + (before ? ", started before" : ", started in full screen"));
        const std::string rect = "x=100, y=50, width=320, height=240";
        const std::string play = child == Child::kFlash ? "  flashopen file=\"movie.swf\", play=1, " + rect
                                                        : "  videoplay file=\"clip.ogv\", play=1, " + rect;
        MovieWindowGame g(child, before ? play : "  page 0\n" + play);
        ASSERT_NE(g.window, nullptr);
        g_monitorServices = kWideDisplay;
        g_desktopWidth = 1280;
        g_desktopHeight = 800;
        g_scaleMode = m.scaleMode;
        g.game->Frames(1, 0);
        if (before) {
          int32_t x, y, w, h;
          ASSERT_TRUE(GetPlatformChildWindow(ChildOf(child), &x, &y, &w, &h, nullptr));
          EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({100, 50, 320, 240})) << "windowed";
        }
        g.ResizeTo(Resize::kFullScreen);
        if (!before) g.game->Frames(1, 0);
        ASSERT_EQ(g.game->Int(1000), 1) << g.game->Errors();
        int32_t x, y, w, h;
        ASSERT_TRUE(GetPlatformChildWindow(ChildOf(child), &x, &y, &w, &h, nullptr));
        EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({m.x, m.y, m.w, m.h})) << "full screen";
        ASSERT_EQ(SetFullscreen(0), 1);
        OnSize(g_windows[0], g_windows[0]->hwnd);
        ASSERT_TRUE(GetPlatformChildWindow(ChildOf(child), &x, &y, &w, &h, nullptr));
        EXPECT_EQ(std::vector<int32_t>({x, y, w, h}), std::vector<int32_t>({100, 50, 320, 240})) << "back";
        EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
        g_scaleMode = 1;
        g_monitorServices = kOneDisplayMonitors;
      }
    }
  }
}

}  // namespace
