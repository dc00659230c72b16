// The input commands in assembled games: the cursor modes and the mouse
// switch with the requests they make, the standard shapes, layer cursors
// through a recording cursor seam (SDL's dummy driver makes no cursors),
// the cursor move and its read-back, and the frame rate.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmd_game.h"
#include "core/frameclock.h"
#include "core/globals.h"
#include "core/probes.h"
#include "display/cmd_input.h"
#include "display/input.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "platform/cursor.h"
#include "platform/window.h"
#include "script/binder.h"
#include "support/layer_fixture.h"

namespace {

// What the recording seam was asked, and what it answers.
struct CursorLog {
  std::vector<std::string> calls;
  bool standardWorks = true;
  PlatformCursor next = 1;
  int makesLeft = -1;  // picture cursors made before the seam refuses them (-1: no limit)
  std::vector<uint8_t> lastPicture;
};
CursorLog g_log;

const CursorServices kRecording = {
    [](PlatformCursorShape shape) {
      g_log.calls.push_back(Numbered("standard ", shape));
      return g_log.standardWorks;
    },
    [](const uint8_t* bgra, int32_t w, int32_t h, int32_t hx, int32_t hy) -> PlatformCursor {
      g_log.calls.push_back(Numbered("make ", w) + Numbered(" ", h) + Numbered(" ", hx) + Numbered(" ", hy));
      g_log.lastPicture.assign(bgra, bgra + static_cast<size_t>(w) * h * 4);
      if (g_log.makesLeft == 0) return 0;
      if (g_log.makesLeft > 0) --g_log.makesLeft;
      return g_log.next++;
    },
    [](PlatformCursor c) { g_log.calls.push_back(Numbered("set ", static_cast<int64_t>(c))); },
    [](PlatformCursor c) { g_log.calls.push_back(Numbered("free ", static_cast<int64_t>(c))); },
    // The pointer is where it was put, as the window layer reports it
    // until the next motion.
    [](int32_t x, int32_t y) {
      g_log.calls.push_back(Numbered("warp ", x) + Numbered(" ", y));
      g_fakePlatform->cursorX = x;
      g_fakePlatform->cursorY = y;
    },
};

const char kVars[] =
    "var 133 int global\n"
    "var 138 int global\n"
    "var 1000 int global as after\n"
    "var 1001 int global dims 4 as n\n";

// Window 0 (640 x 480) made under the dummy driver, its layer set "W0", and
// the game.
struct CursorGame {
  explicit CursorGame(const std::string& body) {
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ResetInputState();
    ResetCursorCommandState();
    g_log = CursorLog{};
    g_cursorServices = kRecording;
    EXPECT_EQ(CreateWindowRecords(), 0);
    g_desktopWidth = 1920;
    g_desktopHeight = 1080;
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    g_screenWidth = g_shownWidth = 640;
    g_screenHeight = g_shownHeight = 480;
    InitWindowRecord(g_windows[0], "main");
    EXPECT_EQ(CreateEngineWindow(g_windows[0], "main", "main"), 1);
    g_windowState[0] = WINDOW_STATE_CREATED;
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    game = std::make_unique<CmdGame>(kVars, body + "\n  after = 1\n");
  }
  ~CursorGame() {
    game.reset();
    g_windows[0]->rootLayer = nullptr;
    DestroyEngineWindows();
    ResetWindowLayer();
    SDL_Quit();
    FreeWindowRecords();
    ResetWindowProcState();
    ResetInputState();
    ResetCursorCommandState();
    g_cursorServices = kPlatformCursorServices;
    g_fullScreen = 0;
    g_fps = 60;
    g_frameSkipAllowed = 1;
    g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
    g_viewOffsetX = g_viewOffsetY = 0;
  }
  LayerRecord* Layer(const char* name, int32_t w, int32_t h, uint32_t pixel) {
    LayerRecord* r = CreateBlankLayerImage(name, w, h, 1, 0);
    for (int32_t i = 0; i < w * h; ++i) memcpy(r->pixels + i * 4, &pixel, 4);
    return r;
  }
  LayerTreeFixture tree{640, 480};
  std::unique_ptr<CmdGame> game;
};

}  // namespace

TEST(CursorGame, ModesRequestShowAndHideOnlyOnAChange) {
  struct Case {
    uint8_t shown, armed;
    int mode;
    uint8_t request, shownAfter, armedAfter, autoHide;
  } cases[] = {
      {1, 1, 0, 2, 0, 0, 0},  // hide
      {0, 1, 0, 0, 0, 0, 0},  // hidden already: mode 0 twice hides once
      {1, 1, 2, 0, 1, 0, 0},  // shown already: nothing requested, but disarmed
      {0, 1, 2, 1, 1, 0, 0},
      {0, 0, 1, 1, 1, 0, 1},  // automatic hiding shows a cursor the timer did not hide
      {0, 1, 1, 0, 0, 1, 1},  // ... and leaves one the timer hid
      {1, 0, 1, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode * 100 + c.shown * 10 + c.armed);
    CursorGame g("  cursor mode=" + std::to_string(c.mode));
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    g_cursorShown = c.shown;
    g_windows[0]->autoHideArmed = c.armed;
    g.game->Frames(1);
    EXPECT_EQ(g_cursorRequest, c.request);
    EXPECT_EQ(g_cursorShown, c.shownAfter);
    EXPECT_EQ(g_windows[0]->autoHideArmed, c.armedAfter);
    EXPECT_EQ(g_cursorAutoHide, c.autoHide);
    EXPECT_EQ(g_cursorMode, c.mode);
    EXPECT_EQ(g.game->Int(1000), 1);
  }
}

TEST(CursorGame, TheMouseSwitchActsOnlyBetweenOneAndZero) {
  struct Case {
    uint8_t before;
    int value;
    uint8_t request, shown, stored;
  } cases[] = {
      {1, 0, 2, 0, 0}, {0, 1, 1, 1, 1}, {1, 1, 0, 1, 1}, {0, 0, 0, 1, 0}, {1, 5, 0, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before * 10 + c.value);
    CursorGame g("  inputsettings mouse=" + std::to_string(c.value) + ", keyboard=256, joystick=1");
    ASSERT_TRUE(g.game->started);
    g_mouseSetting = c.before;
    g.game->Frames(1);
    EXPECT_EQ(g_cursorRequest, c.request);
    EXPECT_EQ(g_cursorShown, c.shown);
    EXPECT_EQ(g_mouseSetting, c.stored);
    EXPECT_EQ(g_keyboardPolling, 0);  // a byte
    EXPECT_EQ(g_joystickPolling, 1);
  }
}

TEST(CursorGame, StandardShapesByNumber) {
  struct Case {
    int value;
    PlatformCursorShape shape;
  } cases[] = {{0, CURSOR_ARROW},    {14, CURSOR_ARROW}, {-1, CURSOR_ARROW},     {1, CURSOR_IBEAM},
               {4, CURSOR_UPARROW},  {13, CURSOR_HELP},  {12, CURSOR_WAITARROW}, {11, CURSOR_HAND}};
  for (const Case& c : cases) {
    CursorGame g("  cursor system=" + std::to_string(c.value));
    ASSERT_TRUE(g.game->started);
    g.game->Frames(1);
    EXPECT_EQ(g_log.calls, std::vector<std::string>{Numbered("standard ", c.shape)}) << c.value;
  }
  // The two shapes X11 lacks are pictures of our own, with a hot spot on
  // an opaque pixel.
  for (PlatformCursorShape shape : {CURSOR_UPARROW, CURSOR_HELP}) {
    uint8_t pixels[32 * 32 * 4];
    int32_t hx = -1, hy = -1;
    OwnCursorPicture(shape, pixels, &hx, &hy);
    ASSERT_TRUE(hx >= 0 && hx < 32 && hy >= 0 && hy < 32);
    EXPECT_EQ(pixels[(hy * 32 + hx) * 4 + 3], 255) << shape;
  }
}

TEST(CursorGame, LayerCursors) {
  // A hot spot outside the picture is moved to its edge; the hot spot is 16
  // bits.
  {
    CursorGame g("  cursor layer=\"c\", hotx=40, hoty=70000\n  cursor layer=\"c\", hotx=5, hoty=7");
    g.Layer("W0/c", 32, 32, 0x80112233u);
    g.game->Frames(1);
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"make 32 32 31 31", "set 1", "make 32 32 5 7", "set 2",
                                                     "free 1"}));
    EXPECT_EQ(g_log.lastPicture[3], 0x80);  // the layer's alpha
    EXPECT_EQ(g_log.lastPicture[0], 0x33);
    EXPECT_EQ(g.game->Int(1000), 1);
  }
  // All-zero alpha: opaque.
  {
    CursorGame g("  cursor layer=\"c\"");
    g.Layer("W0/c", 8, 4, 0x00445566u);
    g.game->Frames(1);
    ASSERT_EQ(g_log.lastPicture.size(), 8u * 4 * 4);
    for (size_t i = 3; i < g_log.lastPicture.size(); i += 4) ASSERT_EQ(g_log.lastPicture[i], 0xFF);
  }
  // Refused: the box, and the previous cursor stays.
  {
    CursorGame g("  cursor layer=\"c\"\n  cursor layer=\"c\"");
    g.Layer("W0/c", 8, 8, 0xFF000000u);
    g_log.makesLeft = 1;
    g.game->Frames(1);
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"make 8 8 0 0", "set 1", "make 8 8 0 0"}));
    ASSERT_EQ(g.game->fake.boxes.size(), 1u);
    EXPECT_EQ(g.game->fake.boxes[0].caption, "");
    EXPECT_EQ(g.game->fake.boxes[0].text, "CURSOR CreateIconIndirect \x83\x47\x83\x89\x81\x5b");
    EXPECT_EQ(g.game->Int(1000), 1);
  }
  // A layer that is not there: nothing.
  {
    CursorGame g("  cursor layer=\"nothing\"");
    g.game->Frames(1);
    EXPECT_TRUE(g_log.calls.empty());
    EXPECT_EQ(g.game->Int(1000), 1);
  }
}

TEST(CursorGame, AMoveInFullScreenReadsBackAfterThePoll) {
  CursorGame g(
      "  cursor x=100, y=50\n"
      "  wait frames=1\n"
      "  n[0] = $133\n"
      "  n[1] = $138");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  // Mode-1 full screen: 1440 x 1080 at 240 on a 1920 x 1080 screen.
  g_fullScreen = 1;
  g_screenWidth = 1920;
  g_screenHeight = 1080;
  g_shownWidth = 1440;
  g_shownHeight = 1080;
  g_viewOffsetX = 240;
  g_viewOffsetY = 0;
  int32_t ox = 0, oy = 0;
  ASSERT_TRUE(PlatformClientOrigin(g_windows[0]->hwnd, &ox, &oy));
  const int32_t y0 = g.game->fake.cursorY;
  g.game->Frames(1);
  // One command, both coordinates: the second move keeps the first's x.
  ASSERT_EQ(g_log.calls.size(), 2u);
  EXPECT_EQ(g_log.calls[0], Numbered("warp ", ox + 240 + 225) + Numbered(" ", y0));
  EXPECT_EQ(g_log.calls[1], Numbered("warp ", ox + 240 + 225) + Numbered(" ", oy + 113));
  g_windows[0]->mouseX.store(-1);
  g_windows[0]->mouseY.store(-1);
  g_windows[0]->active.store(1);
  PollInput();
  g.game->Frames(1);
  EXPECT_EQ(g.game->Int(1001, 0), 100);
  EXPECT_EQ(g.game->Int(1001, 1), 50);
}

// The real move keeps the pointer on the desktop (the dummy driver's one
// display, 1024 x 768): a position beyond an edge goes to that edge, where
// X11 would have taken it modulo 65536 to the other side.
TEST(CursorGame, TheRealMoveKeepsThePointerOnTheDesktop) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  struct Case {
    int32_t x, y, wantX, wantY;
  } const cases[] = {
      {100, 200, 100, 200},   {65546, 10, 1023, 10},          {-65536, 70000, 0, 767},
      {1024, 768, 1023, 767}, {INT32_MAX, INT32_MIN, 1023, 0},
  };
  for (const Case& c : cases) {
    kPlatformCursorServices.warp(c.x, c.y);
    int32_t x = -1, y = -1;
    PlatformPointerPosition(&x, &y);
    EXPECT_EQ(x, c.wantX) << c.x << ", " << c.y;
    EXPECT_EQ(y, c.wantY) << c.x << ", " << c.y;
  }
  ResetWindowLayer();
  SDL_Quit();
}

TEST(CursorGame, FrameRateBelowOneKeepsTheOldRate) {
  {
    CursorGame g("  framerate fps=30, skip=256");
    g.game->Frames(1);
    EXPECT_EQ(g_fps, 30);
    EXPECT_EQ(g_frameSkipAllowed, 256u);  // not a byte: skipping stays allowed
  }
  for (const char* body : {"  framerate fps=0", "  framerate fps=-1"}) {
    SCOPED_TRACE(body);
    // Refused by the range ...
    {
      CursorGame g(body);
      g_fps = 30;
      g.game->Frames(1);
      EXPECT_TRUE(g.game->HasError(101010)) << g.game->Errors();
      EXPECT_EQ(g_fps, 30);
    }
    // ... and kept by the rate itself for data without it.
    {
      CursorGame g(body);
      CommandArgDefs defs = g_commandArgDefs[28];
      defs.ranges = nullptr;
      SetCommandArgDefs(28, defs);
      g_fps = 30;
      g.game->Frames(1);
      EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
      EXPECT_EQ(g_fps, 30);
      EXPECT_EQ(g.game->Int(1000), 1);
    }
  }
  SetFrameRate(0);
  EXPECT_EQ(g_fps, 60);
  SetFrameRate(1000);
  EXPECT_EQ(g_fps, 1000);
}
