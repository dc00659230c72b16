// Still frames in the main loop: what above the scripts keeps the frames
// running (each thing that changes without an outside event), and the
// non-threaded loop's wait through a still stretch: it blocks until a
// message, a main-thread task or a quit signal arrives, then counts the
// frames it did not run as if they had run.
#include <gtest/gtest.h>

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "app/mainloop.h"
#include "app/startup.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/input.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/preload.h"
#include "layer/window_records.h"
#include "media/layermovie.h"
#include "media/sound.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "script/loader.h"
#include "script/runner.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"
#include "support/wait.h"
#include "tools/ktasm/ktasm.h"

namespace {

struct StillLoop : ::testing::Test {
  FakePlatform fake;
  void SetUp() override {
    InitEngineCore();
    ResetFrameState();
    ResetInputState();
    ClearEngineMessages();
  }
  void TearDown() override {
    // A loop that ran its first frame started the pads; the program's
    // SDL_Quit would stop them.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    ResetFrameState();
    ResetEngineCalls();
    ResetInputState();
    ClearEngineMessages();
  }
};

struct Situation {
  const char* what;
  std::function<void()> make, undo;
};

LayerRecord* Root(int32_t w) { return static_cast<LayerRecord*>(g_windows[w]->rootLayer->data); }

uint8_t AnySlotOccupied(int32_t) { return 1; }

// Each situation alone keeps the frames running; undone, nothing does.
TEST_F(StillLoop, EachThingThatChangesByItselfKeepsFramesRunning) {
  ASSERT_EQ(CreateWindowRecords(), 0);
  g_windows[0]->width = 32;
  g_windows[0]->height = 24;
  // Window 0 shows the layer set W0, as start-up makes it.
  CreateInitialObjects();
  ASSERT_NE(g_windows[0]->rootLayer, nullptr);
  Root(0)->dirty = 0;
  ASSERT_EQ(g_engineCalls.subsystemsStill(), 1);
  // A loaded channel that does not play.
  ASSERT_NE(g_soundRoot, nullptr);
  TreeNode* channelNode = CreateTreeNode(g_soundRoot, "bgm", TREE_LEAF, 0);
  ASSERT_NE(channelNode, nullptr);
  AttachSoundChannel(channelNode)->state.store(SOUND_LOADED);
  ASSERT_EQ(g_engineCalls.subsystemsStill(), 1);
  const Situation situations[] = {
      {"a key down", [] { g_keyTable[32].store(0x80); }, [] { g_keyTable[32].store(0); }},
      {"a key held (its state down)", [] { g_keyState[32] = KEY_DOWN; }, [] { g_keyState[32] = KEY_UP; }},
      {"a mouse button down", [] { g_keyTable[1].store(0x80); }, [] { g_keyTable[1].store(0); }},
      {"pointer motion not yet taken", [] { g_mouseMoved.store(0x80); }, [] { g_mouseMoved.store(0); }},
      {"a wheel turn not yet taken", [] { g_wheelDelta.store(120); }, [] { g_wheelDelta.store(0); }},
      {"a window drag asked for", [] { g_dragRequestWindow.store(1); }, [] { g_dragRequestWindow.store(0); }},
      {"a cursor change asked for", [] { g_cursorRequest = 2; }, [] { g_cursorRequest = 0; }},
      {"a shown cursor that auto-hide counts down",
       [] {
         g_windows[0]->autoHideArmed = 1;
         g_cursorShown = 1;
       },
       [] { g_windows[0]->autoHideArmed = 0; }},
      {"game pads polled", [] { g_joystickPolling = 1, g_joysticksPresent = 1; },
       [] { g_joystickPolling = 0, g_joysticksPresent = 0; }},
      {"the full-screen menu bar follows the pointer", [] { g_fullScreen = 1, g_menuBarWindow = 7; },
       [] { g_fullScreen = 0, g_menuBarWindow = 0; }},
      {"layers waiting to be drawn", [] { Root(0)->dirty = 1; }, [] { Root(0)->dirty = 0; }},
      {"a full redraw of the device drawing", [] { g_gpuDrawing = 1, g_forceRedraw = 1; },
       [] { g_gpuDrawing = 0, g_forceRedraw = 0; }},
      {"an image waiting to be preloaded", [] { QueuePreloadImage("a.png", 0); }, [] { ClearPreloadQueue(); }},
      {"a layer movie", [] { g_moviePlaying = 1; }, [] { g_moviePlaying = 0; }},
      {"a window video", [] { g_videoPlaying.store(1); }, [] { g_videoPlaying.store(0); }},
      {"a sound playing", [&] { ChannelOf(channelNode)->state.store(SOUND_PLAYING); },
       [&] { ChannelOf(channelNode)->state.store(SOUND_LOADED); }},
      {"a sound fading out", [&] { ChannelOf(channelNode)->state.store(SOUND_FADING_OUT); },
       [&] { ChannelOf(channelNode)->state.store(SOUND_LOADED); }},
      {"an E-mote player",
       [] {
         g_emoteEnabled = 1;
         g_engineCalls.emoteSlotOccupied = AnySlotOccupied;
       },
       [] {
         g_emoteEnabled = 0;
         ResetEngineCalls();
       }},
  };
  for (const Situation& s : situations) {
    SCOPED_TRACE(s.what);
    s.make();
    EXPECT_EQ(g_engineCalls.subsystemsStill(), 0);
    s.undo();
    EXPECT_EQ(g_engineCalls.subsystemsStill(), 1);
  }
  FreeWindowRecords();
}

// A game whose one task polls a variable a frame at a time.
struct PollGame {
  std::unique_ptr<RegisteredGame> game;
  PollGame() {
    const ktasm::Result r = ktasm::AssembleText(
        "var 1000 int global as v\nscript 0 \"main.kas\"\nlabel SYSTEM_START\nlabel w\n  wait frames=1\n"
        "  if v == 0\n    goto w\n  end\n  goto w\n",
        {}, "main.kas");
    EXPECT_TRUE(r.ok()) << r.ErrorText();
    game = std::make_unique<RegisteredGame>(r.files);
    EXPECT_EQ(StartSystemTask(), 0);
  }
};

// Runs the main loop on a thread until it ends.
struct LoopThread {
  std::thread thread;
  // The pads' start on this thread, which SDL did not make, leaves SDL's
  // per-thread data here; only SDL_TLSCleanup frees it.
  LoopThread()
      : thread([] {
          RunMainLoop();
          SDL_TLSCleanup();
        }) {}
  ~LoopThread() {
    if (thread.joinable()) {
      PostQuitMessage(9);
      thread.join();
    }
  }
};

// The loop's globals are read only while it waits (after it has counted one
// more wait than before), so that the test reads nothing it writes.
bool NextWaitTaken(uint64_t* waits) {
  if (!WaitFor([&] { return OutsideWaitsTaken() > *waits; })) return false;
  *waits = OutsideWaitsTaken();
  return true;
}

TEST_F(StillLoop, TheLoopWaitsAndCountsTheFramesItDidNotRun) {
  PollGame game;
  uint64_t frames = 0, passes = 0, waits = OutsideWaitsTaken();
  int64_t spaceHold = 0;
  {
    LoopThread loop;
    ASSERT_TRUE(NextWaitTaken(&waits));
    // The wait is entered after a frame's pacing: the reference is now.
    frames = g_frameCounter;
    passes = g_scriptPassCounter;
    spaceHold = g_keyHoldCount[32];
    EXPECT_EQ(g_frameRefTime, timeGetTime());
    // Blocked, the loop neither runs frames nor moves the clock.
    const uint32_t blockedAt = timeGetTime();
    fake.Advance(1000);
    EXPECT_EQ(timeGetTime(), blockedAt + 1000);
    EXPECT_EQ(OutsideWaitsTaken(), waits);
    PostQuitMessage(3);
    loop.thread.join();
  }
  EXPECT_EQ(g_exitCode, 3);
  // A second at 60 frames a second: 60 whole frame periods ended while it
  // waited, each counted as a frame of one pass whose input update saw every
  // key up.
  EXPECT_EQ(g_frameCounter - frames, 60u);
  EXPECT_EQ(g_scriptPassCounter - passes, 60u);
  EXPECT_EQ(g_keyHoldCount[32] - spaceHold, -60);
}

// A message another thread posts ends the wait, and the loop runs frames
// again (until they are still once more).
TEST_F(StillLoop, APostedMessageWakesTheLoop) {
  PollGame game;
  uint64_t waits = OutsideWaitsTaken();
  LoopThread loop;
  ASSERT_TRUE(NextWaitTaken(&waits));
  const uint64_t frames = g_frameCounter;
  PostEngineMessage(0, WM_USER, 0, 0);
  // It runs frames again, and two still ones before it waits again.
  ASSERT_TRUE(NextWaitTaken(&waits));
  EXPECT_GE(g_frameCounter, frames + 2);
  // The wake the main thread's tasks and the frame thread's end use.
  WakeMainThreadWait();
  ASSERT_TRUE(NextWaitTaken(&waits));
  EXPECT_GE(g_frameCounter, frames + 4);
}

// SIGTERM ends a loop that waits through a still screen at once.
TEST_F(StillLoop, AQuitSignalEndsTheWait) {
  PollGame game;
  InstallQuitSignalHandlers(&g_quit);
  bool ended = false;
  uint64_t waits = OutsideWaitsTaken();
  {
    LoopThread loop;
    ASSERT_TRUE(NextWaitTaken(&waits));
    kill(getpid(), SIGTERM);
    ended = WaitFor([] { return g_running.load() == 0; });
  }
  RemoveQuitSignalHandlers();
  EXPECT_TRUE(ended);
  EXPECT_EQ(g_quit.load(), 1);
  g_quit.store(0);
}

}  // namespace
