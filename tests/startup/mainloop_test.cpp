#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/mainloop.h"
#include "core/enginecalls.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/decoders.h"
#include "layer/window_records.h"
#include "layer/workers.h"
#include "media/layermovie.h"
#include "platform/childwindow.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "script/runner.h"
#include "support/test_platform.h"
#include "support/wait.h"

namespace {

std::vector<std::string> g_log;
int g_scriptPasses = 0;
int g_rerunPasses = 0;
int32_t g_drawFailAt = -1;
uint32_t g_popupChoice = 0;

void LogInput() { g_log.push_back("input"); }
int32_t LogScripts() {
  g_log.push_back("scripts");
  ++g_scriptPasses;
  if (g_rerunPasses > 0) {
    --g_rerunPasses;
    g_rerunTasks = 1;
  }
  return 0;
}
void LogPending() { g_log.push_back("pending"); }
int32_t LogDraw(int32_t w) {
  g_log.push_back("draw" + std::to_string(w));
  return w == g_drawFailAt ? 1 : 0;
}
void LogShow() { g_log.push_back("show"); }
void LogHover() { g_log.push_back("hover"); }
int32_t LogPaint(int32_t w) {
  g_log.push_back("paint" + std::to_string(w));
  return 0;
}
void LogReset() { g_log.push_back("reset"); }
int32_t LogStopMovie() {
  g_log.push_back("stopmovie");
  return 0;
}
int32_t LogMovieFrame(TreeNode*) {
  g_log.push_back("movieframe" + std::to_string(g_movieFrame));
  return 0;
}
uint32_t LogPopup(int32_t set, int32_t, int32_t) {
  g_log.push_back("popup" + std::to_string(set));
  return g_popupChoice;
}
uint32_t MainWindow42() { return 42; }

struct Frame : ::testing::Test {
  FakePlatform fake{5000000};
  void SetUp() override {
    ResetFrameState();
    ResetEngineCalls();
    ClearEngineMessages();
    g_log.clear();
    g_scriptPasses = 0;
    g_rerunPasses = 0;
    g_drawFailAt = -1;
    g_popupChoice = 0;
    EngineCalls& c = g_engineCalls;
    c.updateInputState = LogInput;
    c.runScriptTasks = LogScripts;
    c.applyPendingLayerChanges = LogPending;
    c.drawWindowFrame = LogDraw;
    c.showMainWindow = LogShow;
    c.updateMenuBarHover = LogHover;
    c.requestWindowPaint = LogPaint;
    c.resetDirtyRects = LogReset;
    c.stopLayerMovie = LogStopMovie;
    c.decodeMovieFrame = LogMovieFrame;
    c.trackPopupMenu = LogPopup;
    c.mainWindowId = MainWindow42;
  }
  void TearDown() override {
    // A loop that ran its first frame started the pads; the program's
    // SDL_Quit would stop them.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    ResetFrameState();
    ResetEngineCalls();
    ClearEngineMessages();
    g_forceDraw = g_mciVideoOpen = g_videoPlaying = 0;
    g_videoPlayerMode = 1;
    g_moviePlaying = 0;
    g_menuPopupRequest = 0;
    g_configShowMode = 1;
  }
};

}  // namespace

TEST_F(Frame, RunsItsStepsInOrder) {
  g_firstFrameDone = 0;
  // Window 0's record says whether the first frame shows the main window
  // (start-up takes the configured show mode into it).
  ASSERT_EQ(CreateWindowRecords(), 0);
  g_windows[0]->shown = 1;
  EXPECT_EQ(RunFrame(), 0);
  // The first frame asks for its paints as soon as it is drawn, before its
  // rest and only once; later frames ask after the rest.
  const std::vector<std::string> first = {"input",  "scripts", "pending", "draw0", "draw1", "draw2", "draw3",
                                          "show",   "paint0",  "paint1",  "paint2", "paint3", "hover", "reset"};
  EXPECT_EQ(g_log, first);
  EXPECT_EQ(g_frameCounter, 1u);
  g_log.clear();
  EXPECT_EQ(RunFrame(), 0);
  const std::vector<std::string> next = {"input", "scripts", "pending", "draw0",  "draw1",  "draw2",
                                         "draw3", "hover",   "paint0",  "paint1", "paint2", "paint3", "reset"};
  EXPECT_EQ(g_log, next);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "show"), 0);  // the first frame only
  g_firstFrameDone = 0;
  g_windows[0]->shown = 0;
  g_log.clear();
  EXPECT_EQ(RunFrame(), 0);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "show"), 0);  // a window shown later by the scripts
  FreeWindowRecords();
}

TEST_F(Frame, PausedAndQuitReturnAtOnce) {
  g_paused.store(1);
  uint32_t before = timeGetTime();
  EXPECT_EQ(RunFrame(), 0);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(timeGetTime(), before);  // no pacing
  EXPECT_EQ(g_frameCounter, 1u);
  g_paused.store(0);
  g_quit.store(1);
  EXPECT_EQ(RunFrame(), 1);
  EXPECT_TRUE(g_log.empty());
  EXPECT_EQ(g_frameCounter, 2u);
}

TEST_F(Frame, ScriptPassesRepeatWhileAskedAndAQuitEndsTheFrame) {
  g_rerunPasses = 2;
  EXPECT_EQ(RunFrame(), 0);
  EXPECT_EQ(g_scriptPasses, 3);
  g_engineCalls.runScriptTasks = []() -> int32_t { return 1; };
  g_log.clear();
  EXPECT_EQ(RunFrame(), 1);
  EXPECT_EQ(g_quit.load(), 1);
  EXPECT_EQ(g_log, std::vector<std::string>{"input"});
}

TEST_F(Frame, AWindowThatFailsToDrawEndsTheFrame) {
  g_drawFailAt = 1;
  EXPECT_EQ(RunFrame(), 1);
  EXPECT_EQ(g_log.back(), "draw1");
}

TEST_F(Frame, WindowVideoPausesDrawingUnlessForced) {
  struct Case {
    uint8_t mode, mciOpen, playing, force;
    bool draws;
  };
  const Case cases[] = {
      {0, 0, 0, 0, true},  {0, 1, 0, 0, false}, {0, 0, 1, 0, true},  {0, 1, 0, 1, true},
      {1, 0, 0, 0, true},  {1, 0, 1, 0, false}, {1, 1, 0, 0, true},  {1, 0, 1, 1, true},
  };
  for (const Case& c : cases) {
    g_videoPlayerMode = c.mode;
    g_mciVideoOpen = c.mciOpen;
    g_videoPlaying = c.playing;
    g_forceDraw = c.force;
    g_log.clear();
    RunFrame();
    bool drew = std::count(g_log.begin(), g_log.end(), "draw0") == 1;
    bool painted = std::count(g_log.begin(), g_log.end(), "paint0") == 1;
    EXPECT_EQ(drew, c.draws) << int(c.mode) << int(c.mciOpen) << int(c.playing) << int(c.force);
    EXPECT_EQ(painted, c.draws);
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "scripts"), 1);
  }
}

TEST_F(Frame, ALateFrameMakesTheNextSkipDrawing) {
  RunFrame();  // the first frame sets the reference
  g_log.clear();
  fake.Advance(16 + 60);
  RunFrame();  // draws, then pacing finds it 60 ms late
  EXPECT_EQ(g_skipDrawThisFrame, 1);
  g_log.clear();
  RunFrame();
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "draw0"), 0);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "paint0"), 0);
  EXPECT_EQ(g_skipDrawThisFrame, 0);
}

TEST_F(Frame, ALayerMovieShowsItsFrameAndEndsAtItsFrameCount) {
  EXPECT_EQ(MovieFrameAt(0), 0u);
  EXPECT_EQ(MovieFrameAt(2999), 89u);
  EXPECT_EQ(MovieFrameAt(3000), 90u);
  // The product wraps as an unsigned 32-bit value.
  EXPECT_EQ(MovieFrameAt(0x10000000u), static_cast<uint32_t>(0x10000000u * 30u) / 1000u);
  g_moviePlaying = 1;
  g_movieFrameCount = 90;
  g_movieStartTime = timeGetTime() - 2999;
  RunFrame();
  EXPECT_EQ(g_log.front(), "movieframe89");
  EXPECT_EQ(g_moviePlaying, 1);
  g_log.clear();
  g_movieStartTime = timeGetTime() - 3000;
  RunFrame();
  EXPECT_EQ(g_log.front(), "stopmovie");
  EXPECT_EQ(g_moviePlaying, 0);
}

TEST_F(Frame, APopupPostsItsCommandEvenWithoutAChoice) {
  for (uint32_t choice : {0u, 17u}) {
    ClearEngineMessages();
    g_popupChoice = choice;
    g_menuPopupRequest = 2;
    RunFrame();
    EXPECT_EQ(g_menuPopupRequest, 0);
    EngineMessage m{};
    ASSERT_TRUE(TakeEngineMessage(&m));
    EXPECT_EQ(m.window, 42u);
    EXPECT_EQ(m.message, static_cast<uint32_t>(WM_COMMAND));
    EXPECT_EQ(m.wParam, choice);
  }
}

namespace {
std::vector<uint32_t> g_seen;
int64_t RecordingProc(PlatformWindowId, uint32_t message, uint64_t, int64_t) {
  g_seen.push_back(message);
  if (message == WM_CLOSE) PostQuitMessage(3);
  return 0;
}
}  // namespace

TEST_F(Frame, TheMainLoopRunsFramesUntilQuitAndKeepsPumpingAfterwards) {
  g_seen.clear();
  SetWindowProc(42, RecordingProc);
  int frames = 0;
  static int* framesPtr;
  framesPtr = &frames;
  g_engineCalls.runScriptTasks = []() -> int32_t {
    ++*framesPtr;
    if (*framesPtr == 5) {
      PostEngineMessage(42, 0x414, 0, 0);  // does nothing
      return 1;                            // a task ends the game
    }
    return 0;
  };
  // The pads are started after the first frame, not by start-up.
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  RunMainLoop();
  EXPECT_NE(SDL_WasInit(SDL_INIT_GAMECONTROLLER), 0u);
  EXPECT_EQ(frames, 5);
  EXPECT_EQ(g_running.load(), 0);
  EXPECT_EQ(g_exitCode, 3);
  // RequestExit set the quit flag and closed window 0, which posted WM_QUIT.
  EXPECT_EQ(g_quit.load(), 1);
  const std::vector<uint32_t> expected = {0x414, WM_CLOSE};
  EXPECT_EQ(g_seen, expected);
}

namespace {
int64_t QuitFromAnotherThreadProc(PlatformWindowId, uint32_t message, uint64_t, int64_t) {
  g_seen.push_back(message);
  // As the sound thread does after a fatal error: the flag alone, no request.
  if (message == 0x415) std::thread([] { g_quit.store(1); }).join();
  if (message == WM_CLOSE) PostQuitMessage(0);
  return 0;
}
}  // namespace

// While a child window (a video) is shown, the rest of a frame serves the
// main thread's tasks as they come: each picture another thread hands over
// during the rest is presented in it, before the frame ends, none of them
// replaced by the next. The player here hands a picture once the one before
// is presented, and after the last ends the rest as a quit would; a frame
// that held the pictures to its end would present none of them in time.
TEST_F(Frame, PicturesHandedDuringTheRestArePresentedInIt) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("parent", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  const PlatformWindowId child = CreatePlatformChildWindow(SDL_GetWindowID(window), 8, 8, 16, 16);
  ShowPlatformChildWindow(child, true);
  MarkMainThread();
  // A frame of one second on the fake clock, which does not move: its rest
  // is the whole second, on the real clock.
  g_fps = 1;
  g_firstFrameDone = 1;
  g_frameRefTime = timeGetTime();
  constexpr int32_t kPictures = 3;
  std::atomic<bool> frameOver{false};
  std::thread player([&] {
    std::vector<uint32_t> picture(16 * 16);
    for (int32_t k = 1; k <= kPictures; ++k) {
      std::fill(picture.begin(), picture.end(), 0xFF000000u | static_cast<uint32_t>(k));
      SetPlatformChildPicture(child, reinterpret_cast<const uint8_t*>(picture.data()), 16, 16);
      // Each picture waits until it is presented or the frame is over.
      WaitFor(
          [&] {
            PlatformChildPresentStats stats{};
            return frameOver.load() || !GetPlatformChildPresentStats(child, &stats) || stats.presented >= k;
          },
          std::chrono::seconds(60), std::chrono::milliseconds(1));
    }
    g_quit.store(1);
  });
  RunFrame();
  frameOver.store(true);
  player.join();
  g_quit.store(0);
  PlatformChildPresentStats stats{};
  ASSERT_TRUE(GetPlatformChildPresentStats(child, &stats));
  EXPECT_EQ(stats.handed, kPictures);
  EXPECT_EQ(stats.presented, kPictures) << "pictures waited for the frame's end";
  // The last one is on the parent's surface.
  const SDL_Surface* surface = SDL_GetWindowSurface(window);
  ASSERT_NE(surface, nullptr);
  uint32_t pixel = 0;
  memcpy(&pixel, static_cast<const uint8_t*>(surface->pixels) + 10 * surface->pitch + 10 * 4, 4);
  EXPECT_EQ(pixel & 0xFFFFFFu, static_cast<uint32_t>(kPictures));
  DestroyPlatformChildWindow(child);
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A quit flag another thread sets between two frames ends the loop: the
// loop asks for the exit itself (window 0 closed once), where it used to
// only sleep while the flag stood.
TEST_F(Frame, AQuitFlagSetBetweenFramesEndsTheLoop) {
  g_seen.clear();
  SetWindowProc(42, QuitFromAnotherThreadProc);
  static int frames;
  frames = 0;
  g_engineCalls.runScriptTasks = []() -> int32_t {
    if (++frames == 3) PostEngineMessage(42, 0x415, 0, 0);  // taken after the frame
    return 0;
  };
  std::atomic<bool> ended{false};
  std::thread loop([&] {
    RunMainLoop();
    // The pads' start on this thread, which SDL did not make, left SDL's
    // per-thread data here; only this call frees it.
    SDL_TLSCleanup();
    ended.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ended.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const bool endedByItself = ended.load();
  if (!endedByItself) PostQuitMessage(9);  // end the loop that hangs, to fail rather than hang
  loop.join();
  EXPECT_TRUE(endedByItself);
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(g_exitRequested.load(), 1);
  const std::vector<uint32_t> expected = {0x415, WM_CLOSE};
  EXPECT_EQ(g_seen, expected);
  SetWindowProc(42, nullptr);
}

TEST_F(Frame, ThreadedModeRunsFramesOnTheFrameThread) {
  g_threadedMode = 1;
  static std::atomic<int> passes;
  passes = 0;
  g_engineCalls.runScriptTasks = []() -> int32_t { return ++passes >= 20 ? 1 : 0; };
  g_engineCalls.updateInputState = []() {};
  g_engineCalls.drawWindowFrame = [](int32_t) -> int32_t { return 0; };
  g_engineCalls.requestWindowPaint = [](int32_t) -> int32_t { return 0; };
  g_engineCalls.applyPendingLayerChanges = []() {};
  g_engineCalls.resetDirtyRects = []() {};
  g_engineCalls.updateMenuBarHover = []() {};
  g_engineCalls.showMainWindow = []() {};
  g_engineCalls.mainWindowId = []() -> uint32_t { return 0; };
  g_locksReady.store(1);
  g_readerIdle.store(1);  // no reader, decoder or worker runs here
  g_decoderIdle.store(1);
  g_workersBusy.store(0);
  StartFrameThread();
  RunMainLoop();  // ends when the frame thread's RequestExit posts WM_QUIT
  JoinFrameThread();
  g_locksReady.store(0);
  g_threadedMode = 0;
  EXPECT_EQ(passes.load(), 20);
  EXPECT_EQ(g_frameThreadState.load(), 9);
}

TEST(Messages, SdlEventsBecomeWindowMessages) {
  ClearEngineMessages();
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = 7;
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = 7;
  e.motion.x = 100;
  e.motion.y = 20;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = 7;
  e.key.keysym.sym = SDLK_RETURN;
  e.key.keysym.scancode = SDL_SCANCODE_RETURN;
  SDL_PushEvent(&e);
  e = SDL_Event{};
  e.type = SDL_QUIT;
  SDL_PushEvent(&e);  // no main window, no handler: WM_QUIT
  struct Want {
    uint32_t window, message;
    uint64_t wParam;
    int64_t lParam;
  };
  // The desktop's close button is the system close command; the default
  // procedure makes WM_CLOSE of it.
  const Want want[] = {{7, WM_SYSCOMMAND, SC_CLOSE, 0},
                       {7, WM_MOUSEMOVE, 0, (20 << 16) | 100},
                       {7, WM_KEYDOWN, 0x0D, 1},
                       {0, WM_QUIT, 0, 0}};
  EngineMessage m{};
  ASSERT_TRUE(PeekEngineMessage(&m));
  for (const Want& w : want) {
    ASSERT_TRUE(TakeEngineMessage(&m));
    EXPECT_EQ(m.window, w.window);
    EXPECT_EQ(m.message, w.message);
    EXPECT_EQ(m.wParam, w.wParam);
    EXPECT_EQ(m.lParam, w.lParam);
  }
  EXPECT_FALSE(TakeEngineMessage(&m));
  SDL_Quit();
}
