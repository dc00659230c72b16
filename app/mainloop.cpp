#include "app/mainloop.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/oom.h"
#include "core/settings.h"
#include "display/wndproc.h"
#include "gamedata/editfield.h"
#include "gamedata/files.h"
#include "layer/decoders.h"
#include "layer/window_records.h"
#include "layer/workers.h"
#include "media/layermovie.h"
#include "platform/childwindow.h"
#include "platform/desktop_loop.h"
#include "platform/dialogs.h"
#include "platform/joystick.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "script/runner.h"

uint8_t g_skipDrawThisFrame = 0;
uint8_t g_skipDrawNext = 0;
uint8_t g_firstFrameDone = 0;
std::atomic<uint32_t> g_frameThreadIdle{0};
std::atomic<uint8_t> g_running{1};
int32_t g_exitCode = 0;
std::atomic<uint8_t> g_exitRequested{0};
std::atomic<uint8_t> g_frameThreadState{0xFF};
std::thread g_frameThread;

namespace {

// Start-up makes the graphics device after the frame thread has started:
// until it has, the thread's first frame waits, or the first frames' texture
// uploads and E-mote models would find no device, and the switch to CPU
// drawing of a failed set-up would change the drawing under a running frame.
std::mutex s_frameHoldLock;
std::condition_variable s_frameHoldDone;
bool s_framesHeld = false;

void WaitWhileFramesHeld() {
  std::unique_lock<std::mutex> hold(s_frameHoldLock);
  s_frameHoldDone.wait(hold, [] { return !s_framesHeld; });
}

// A late frame is forgiven from this lateness on (a long load, a dragged
// window, the very first frame).
constexpr uint32_t kForgivenLatenessMs = 250;
// The longest piece of a frame's sleep between looks at the quit flag: a
// frame of 20 frames a second or more sleeps once.
constexpr uint32_t kQuitSleepPieceMs = 50;

// Frames in a row that changed nothing and read nothing that changes by
// itself (RunFrame's still test), and the messages dispatched so far with
// their count when the last frame ended.
uint32_t s_stillFrames = 0;
uint64_t s_dispatched = 0;
uint64_t s_dispatchedAtFrame = 0;

// The frame rates whose frames last at least a millisecond: the wait's
// accounting steps whole frames.
constexpr uint32_t kShortestStillStep = 0x10000;

// Blocks through a still stretch until something from outside arrives,
// then accounts the frames that were not run as if each had run and changed
// nothing: the frame and pass counters, the pacing reference and its
// fraction move on by every frame period that ended meanwhile, and the
// input's hold counts by as many updates. The frame that is running now is
// left to the next RunFrame, which paces the rest of it as usual.
void WaitOutStillFrames() {
  WaitForOutsideEvent();
  const uint32_t now = timeGetTime();
  const uint32_t step = FrameStepForRate(g_fps);
  uint32_t skipped = 0;
  for (;;) {
    const uint32_t acc = (g_frameStepAcc & 0xFFFFu) + step;
    const uint32_t frameMs = acc >> 16;
    const uint32_t elapsed = now - g_frameRefTime;
    if (frameMs == 0 || static_cast<int32_t>(elapsed) < 0 || elapsed < frameMs) break;
    g_frameStepAcc = acc;
    g_frameRefTime += frameMs;
    ++g_frameCounter;
    ++g_scriptPassCounter;
    ++skipped;
  }
  g_frameNow = now;
  if (skipped != 0) g_engineCalls.skipStillInputFrames(skipped);
}

// Drawing pauses while a window video is shown, unless drawing is forced.
bool DrawingAllowedByVideo() {
  if (g_forceDraw) return true;
  if (g_videoPlayerMode == 0) return g_mciVideoOpen == 0;
  if (g_videoPlayerMode == 1) return g_videoPlaying == 0;
  return false;
}

// The rest of a frame. While a child window (a video) shows, the frame
// step on the main thread serves the main thread's tasks as they are
// queued, so that the video's pictures are presented when they are due
// rather than at the next frame.
void WaitFrameRest(uint32_t ms) {
  if (!g_threadedMode && PlatformChildWindowsShown()) {
    // The wait wakes for every task queued (a picture of the video) and
    // runs it at once, then waits on until the frame's time is up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      RunMainThreadTasks();
      if (g_quit.load()) return;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      const auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      WaitForMainThreadTasks([] { return g_quit.load() != 0; },
                             static_cast<uint32_t>(std::min<int64_t>(leftMs, kQuitSleepPieceMs)));
    }
  }
  // A low frame rate sleeps up to a second: in pieces, so that a quit
  // request is seen within one.
  for (uint32_t left = ms; left > 0 && !g_quit.load();) {
    const uint32_t piece = std::min<uint32_t>(left, kQuitSleepPieceMs);
    SleepMs(piece);
    left -= piece;
  }
}

}  // namespace

uint32_t MovieFrameAt(uint32_t elapsedMs) {
  uint32_t scaled = elapsedMs * 30u;  // wraps as a 32-bit product
  return static_cast<uint32_t>(static_cast<double>(scaled) / 1000.0);
}

uint8_t IsAnyEmotePlayerActive() {
  for (int32_t slot = 0; slot < 128; ++slot) {
    if (g_engineCalls.emoteSlotOccupied(slot) && g_engineCalls.emotePlayerActive(slot)) return 1;
  }
  return 0;
}

uint8_t PaceFrame() {
  uint32_t step = FrameStepForRate(g_fps);
  uint32_t now = timeGetTime();
  g_frameNow = now;
  g_frameStepAcc = (g_frameStepAcc & 0xFFFFu) + step;
  uint32_t frameMs = g_frameStepAcc >> 16;
  uint32_t elapsed = now - g_frameRefTime;

  if (g_emoteEnabled) {
    for (int32_t slot = 0; slot < 128; ++slot) {
      if (g_engineCalls.emoteSlotOccupied(slot) && g_emoteFrameMs[slot] != 0.0f) {
        g_engineCalls.advanceEmotePlayer(slot, g_emoteFrameMs[slot]);
        g_emoteFrameMs[slot] = 0.0f;
      }
    }
    for (int32_t slot = 0; slot < 128; ++slot) {
      if (!g_engineCalls.emoteSlotOccupied(slot)) continue;
      float e = static_cast<float>(elapsed);
      g_emoteFrameMs[slot] = e > 10000.0f ? 16.0f : e;
    }
  }

  g_frameThreadIdle.store(1);
  uint8_t skip = 0;
  if (elapsed < frameMs) {
    WaitFrameRest(frameMs - elapsed);
    g_frameRefTime += frameMs;
    g_frameNow = timeGetTime();
  } else {
    uint32_t late = elapsed - frameMs;
    if (late >= kForgivenLatenessMs) late = 0;
    skip = (late >= 3u * frameMs && g_frameSkipAllowed) ? 1 : 0;
    // The reference moves past now by the lateness: the next frame's elapsed
    // time is reduced by it, and when that frame ends sooner its elapsed
    // time wraps, counts as forgiven and it does not sleep.
    g_frameNow = now + late;
    g_frameRefTime = now + late;
  }
  if (g_threadedMode) {
    // The wait ends only while the main thread is not at the window state:
    // it marks itself busy before it looks at this thread's idle flag, and
    // this thread clears the flag before it looks at busy again.
    for (;;) {
      while (g_windowProcBusy.load()) SleepMs(0);
      g_frameThreadIdle.store(0);
      if (!g_windowProcBusy.load()) break;
      g_frameThreadIdle.store(1);
    }
  } else {
    g_frameThreadIdle.store(0);
  }
  return skip;
}

void PumpLayerMovie() {
  if (g_moviePlaying) {
    g_movieElapsed = timeGetTime() - g_movieStartTime;
    g_movieFrame = static_cast<int32_t>(MovieFrameAt(g_movieElapsed));
    // Signed, so a movie that counts fewer than 0 frames ends at once.
    if (g_movieFrame >= g_movieFrameCount) {
      g_engineCalls.stopLayerMovie();
      g_movieLayer = nullptr;
      g_moviePlaying = 0;
    } else {
      g_engineCalls.decodeMovieFrame(g_movieLayer);
    }
  }
}

namespace {

int32_t RequestWindowPaints() {
  for (int32_t w = 0; w < 4; ++w) {
    if (g_engineCalls.requestWindowPaint(w) != 0) return 1;
  }
  return 0;
}

}  // namespace

uint8_t RunFrame() {
  ++g_frameCounter;
  const uint32_t stillBefore = s_stillFrames;
  s_stillFrames = 0;
  if (g_paused.load()) return 0;
  if (g_quit.load()) return 1;

  const uint32_t reports = g_errorReportCount.load();
  const bool firstFrameDone = g_firstFrameDone != 0;

  PumpLayerMovie();

  g_engineCalls.updateInputState();

  StartStillRecord();
  uint32_t passes = 0;
  do {
    g_rerunTasks = 0;
    ++g_scriptPassCounter;
    ++passes;
    if (g_engineCalls.runScriptTasks() != 0) g_quit.store(1);
    if (g_quit.load()) break;
  } while (g_rerunTasks != 0);
  const bool tasksStill = FrameTasksStill() && passes == 1;
  // Tasks ended during the passes are freed now that none of them runs.
  ReleaseEndedTasks();
  if (g_quit.load()) return 1;

  g_engineCalls.applyPendingLayerChanges();

  bool draw = !g_skipDrawThisFrame && DrawingAllowedByVideo();
  // A still frame draws nothing: it is judged before the drawing. Only the
  // non-threaded loop waits through still frames; the frame thread of
  // threaded mode does not look at what the main thread owns.
  bool still = !g_threadedMode && tasksStill && draw && firstFrameDone && !g_moviePlaying &&
               FrameStepForRate(g_fps) >= kShortestStillStep && g_engineCalls.subsystemsStill() != 0;
  if (draw) {
    for (int32_t w = 0; w < 4; ++w) {
      if (g_engineCalls.drawWindowFrame(w) != 0) return 1;
    }
  }

  // The first picture goes on screen with the window as soon as it is drawn:
  // there is no earlier frame whose cadence its paint would keep, and the
  // rest of the frame would only hold it back. Without the frame thread
  // this thread dispatches the paints itself before it waits; the frame
  // thread's are dispatched by the main thread while this one waits.
  bool paintRequested = false;
  if (!g_firstFrameDone) {
    g_firstFrameDone = 1;
    if (g_windows[0] && g_windows[0]->shown == 1) g_engineCalls.showMainWindow();
    if (draw) {
      if (RequestWindowPaints() != 0) return 1;
      paintRequested = true;
      if (!g_threadedMode) PumpMessages();
    }
  }

  g_skipDrawNext = PaceFrame();

  if (g_emoteEnabled && IsAnyEmotePlayerActive()) g_forceRedraw = 1;

  g_engineCalls.updateMenuBarHover();

  if (draw) {
    if (!paintRequested && RequestWindowPaints() != 0) return 1;
    g_engineCalls.resetDirtyRects();
  }

  if (g_menuPopupRequest != 0) {
    uint32_t chosen = g_engineCalls.trackPopupMenu(g_menuPopupRequest, g_menuPopupPos[0], g_menuPopupPos[1]);
    g_menuPopupRequest = 0;
    PostEngineMessage(g_engineCalls.mainWindowId(), WM_COMMAND, chosen, 0);
  }

  g_skipDrawThisFrame = g_skipDrawNext;
  still = still && !g_skipDrawNext && g_errorReportCount.load() == reports && !g_quit.load();
  s_stillFrames = still ? stillBefore + 1 : 0;
  return g_quit.load();
}

uint32_t StillFrameCount() { return s_stillFrames; }

void RequestExit() {
  g_exitRequested.store(1);
  g_quit.store(1);
  g_engineCalls.setMainWindowCloseMode(2);
  uint32_t window = g_engineCalls.mainWindowId();
  if (window != 0) {
    PostEngineMessage(window, WM_CLOSE, 0, 0);
  } else {
    // Without a main window nothing would ever post WM_QUIT.
    PostQuitMessage(g_exitCode);
  }
}

void PumpMessages() {
  EngineMessage m;
  for (;;) {
    // In threaded mode a message is dispatched only while the frame thread
    // waits between frames, and busy is marked before idle is looked at
    // (the frame thread does the opposite), so that it cannot start a frame
    // between the look and the dispatch.
    if (g_threadedMode) {
      if (!PeekEngineMessage(&m)) break;
      g_windowProcBusy.store(1);
      if (!(g_frameThreadIdle.load() && WorkersIdle() && g_readerIdle.load() && g_decoderIdle.load()) ||
          !TakeEngineMessage(&m)) {
        g_windowProcBusy.store(0);
        break;
      }
    } else if (!NextEngineMessage(&m)) {
      break;
    }
    if (m.message == WM_QUIT) {
      g_exitCode = static_cast<int32_t>(static_cast<uint32_t>(m.wParam));
      g_running.store(0);
      if (g_threadedMode) g_windowProcBusy.store(0);
      break;
    }
    ++s_dispatched;
    DispatchEngineMessage(m);
    if (g_threadedMode) g_windowProcBusy.store(0);
  }
  PutBackEngineMessages();
}

namespace {

// A frame that throws (an allocation failure) has been reported as fatal:
// the loop ends as for any other end.
uint8_t RunFrameContained() {
  uint8_t ended = 1;
  RunContained([&] { ended = RunFrame(); });
  return ended;
}

bool PumpForSuspendGate() {
  PumpMessages();
  return g_running.load() != 0;
}

}  // namespace

void InstallMainLoopHooks() {
  g_pumpWindowMessages = PumpForSuspendGate;
  // A desktop dialog ends as closed another way once the program is asked to quit.
  g_dialogQuitRequested = [] { return g_quit.load() != 0; };
}

void RunMainLoop() {
  PumpMessages();
  // The pads start after the first frame, whose picture their scan would
  // hold back; in threaded mode the frame thread draws it meanwhile, and
  // they start at the loop's first pass.
  bool padsStarted = false;
  while (g_running.load()) {
    // The window calls of other threads run here on every pass: dispatch
    // may be held back while the frame thread works, the executor never.
    RunMainThreadTasks();
    // The desktop's events (the tray item's D-Bus calls) get their turn.
    PumpDesktopEvents();
    // Programs the scripts started without waiting are reaped once they end.
    ReapStartedPrograms();
    if (g_quit.load()) {
      // A quit flag another thread set (a fatal error of the sound thread,
      // a quit signal) between frames ends the program as a frame's would;
      // once asked, the loop only pumps until WM_QUIT.
      if (g_exitRequested.load()) {
        SleepMs(1);
      } else {
        RequestExit();
      }
    } else if (g_threadedMode) {
      // The input poll maps the pointer through the shown size and the
      // view offsets, which the frame thread changes (full screen): it
      // runs while that thread waits between frames.
      g_windowProcBusy.store(1);
      if (g_frameThreadIdle.load()) g_engineCalls.pollInput();
      g_windowProcBusy.store(0);
      SleepMs(1);
    } else {
      g_engineCalls.pollInput();
      if (RunFrameContained() != 0) RequestExit();
      s_dispatchedAtFrame = s_dispatched;
    }
    PumpMessages();
    if (!padsStarted && (g_threadedMode || g_firstFrameDone)) {
      StartJoysticks();
      padsStarted = true;
    }
    // A focused edit field's caret blinks whether or not the frame presented.
    BlinkEditFieldCaret();
    // Two still frames in a row, and nothing dispatched since: every frame
    // from here on would do the same until something arrives from outside,
    // so the loop waits for that instead. The events that woke it are
    // taken before the next frame reads the input.
    if (!g_threadedMode && s_stillFrames >= 2 && s_dispatched == s_dispatchedAtFrame && g_running.load() &&
        !g_quit.load()) {
      s_stillFrames = 0;
      WaitOutStillFrames();
      PumpMessages();
    }
  }
}

void RunFrameLoop() {
  while (RunFrameContained() == 0) {
  }
  RequestExit();
}

void FrameThread() {
  {
    EngineLockGuard g(g_lockGeneral);
    g_frameThreadState.store(0);
  }
  WaitWhileFramesHeld();
  RunFrameLoop();
  // An ended frame thread counts as idle, or the main thread would never
  // again take the messages that end the program.
  g_frameThreadIdle.store(1);
  {
    EngineLockGuard g(g_lockGeneral);
    g_frameThreadState.store(9);
  }
  WakeMainThreadWait();
}

void StartFrameThread() {
  if (!g_threadedMode) return;
  {
    std::lock_guard<std::mutex> hold(s_frameHoldLock);
    s_framesHeld = g_gpuDrawing != 0;
  }
  g_frameThreadState.store(0xFF);
  g_frameThread = std::thread(FrameThread);
}

void ReleaseHeldFrames() {
  {
    std::lock_guard<std::mutex> hold(s_frameHoldLock);
    s_framesHeld = false;
  }
  s_frameHoldDone.notify_all();
}

void JoinFrameThread() {
  // Joined by its handle: a thread that was started but has not run yet is
  // waited for as well. A window call it makes meanwhile still runs here.
  if (!g_frameThread.joinable()) return;
  while (g_frameThreadState.load() != 9 && OnMainThread()) {
    RunMainThreadTasks();
    // Until its next window call or its end; the deadline is a safety net.
    WaitForMainThreadTasks([] { return g_frameThreadState.load() == 9; }, 100);
  }
  g_frameThread.join();
}

void ResetFrameState() {
  g_fps = 60;
  g_frameSkipAllowed = 1;
  g_frameCounter = 0;
  g_paused.store(0);
  g_frameRefTime = 0;
  g_frameStepAcc = 0;
  g_frameNow = 0;
  g_skipDrawThisFrame = 0;
  g_skipDrawNext = 0;
  g_firstFrameDone = 0;
  for (float& f : g_emoteFrameMs) f = 0.0f;
  g_frameThreadIdle.store(0);
  g_windowProcBusy.store(0);
  s_stillFrames = 0;
  g_running.store(1);
  g_exitCode = 0;
  g_exitRequested.store(0);
}
