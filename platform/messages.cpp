#include "platform/messages.h"

#include <SDL.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/window.h"
#include "platform/x11_errors.h"

void (*g_quitRequestHandler)() = nullptr;

namespace {

// A signal handler may only store to an atomic that needs no lock.
static_assert(std::atomic<uint8_t>::is_always_lock_free);

constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
std::atomic<uint8_t>* volatile g_signalQuitFlag = nullptr;
struct sigaction g_previousQuitAction[2];
volatile sig_atomic_t g_quitHandlersInstalled = 0;
// A quit signal that had no earlier handler to queue SDL_QUIT: the next pump
// makes the quit request itself. A lock-free atomic: the signal may arrive on
// any thread while the main thread's pump reads it.
std::atomic<int> g_signalQuitPending{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
// Set by every quit signal: the program was asked to end, not failing.
std::atomic<uint8_t> g_quitSignalReceived{0};
// The eventfd that wakes WaitForOutsideEvent, made at its first wait (-1
// before), and whether that wait is blocked: a poster writes to it only
// then. A quit signal writes to it whenever it exists (write is safe in a
// signal handler).
std::atomic<int> g_outsideWakeFd{-1};
std::atomic<uint8_t> g_outsideWaiting{0};
std::atomic<uint64_t> g_outsideWaitsTaken{0};
static_assert(std::atomic<int>::is_always_lock_free);

void WriteOutsideWake() {
  const int fd = g_outsideWakeFd.load();
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter is a wake already pending.
  [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

void OnQuitSignal(int sig, siginfo_t* info, void* context) {
  std::atomic<uint8_t>* flag = g_signalQuitFlag;
  if (flag) flag->store(1);
  g_quitSignalReceived.store(1);
  WriteOutsideWake();
  for (size_t i = 0; i < 2; ++i) {
    if (kQuitSignals[i] != sig) continue;
    const struct sigaction& old = g_previousQuitAction[i];
    if (old.sa_flags & SA_SIGINFO) {
      old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
    } else {
      g_signalQuitPending.store(1);
    }
  }
}

std::mutex g_queueLock;
std::deque<EngineMessage> g_queue;
// The procedures of the windows: few windows, looked up on every message,
// so a small table read without a lock (changes are made under the lock).
constexpr size_t kProcSlots = 64;
struct ProcSlot {
  std::atomic<PlatformWindowId> window{0};
  std::atomic<WindowProcFn> proc{nullptr};
};
std::mutex g_procLock;
ProcSlot g_procs[kProcSlots];
// Set while the pump translates: the messages it makes are queued together.
thread_local std::vector<EngineMessage>* t_pumpBatch = nullptr;
// Messages NextEngineMessage took from the queue and has not handed out.
thread_local std::deque<EngineMessage> t_taken;
std::atomic<PlatformWindowId> g_mainWindow{0};

// A quit request of the desktop session (SDL_QUIT, a quit signal).
void RequestQuit() {
  if (g_quitRequestHandler) {
    g_quitRequestHandler();
  } else if (g_mainWindow.load() != 0) {
    PostEngineMessage(g_mainWindow.load(), WM_CLOSE, 0, 0);
  } else {
    PostQuitMessage(0);
  }
}

void Translate(const SDL_Event& e) {
  if (e.type == SDL_QUIT) {
    RequestQuit();
    return;
  }
  WindowLayerTranslate(e);
}

// Reads the desktop's events once, then hands out every event SDL holds.
// SDL_PollEvent ends its pass at an end-of-pass marker of SDL's own, and an
// SDL_WaitEventTimeout that timed out (or woke for an X event that gave
// nothing) leaves one in the queue: what arrives behind it would wait for
// the next pump, a loop pass or a frame late. Taking the events with
// SDL_PeepEvents passes over the marker.
void ReadDesktopEvents() { SDL_PumpEvents(); }
bool TakeDesktopEvent(SDL_Event* e) { return SDL_PeepEvents(e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0; }

}  // namespace

void InstallQuitSignalHandlers(std::atomic<uint8_t>* quitFlag) {
  g_signalQuitFlag = quitFlag;
  if (g_quitHandlersInstalled) return;
  struct sigaction action {};
  action.sa_sigaction = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  for (size_t i = 0; i < 2; ++i) sigaction(kQuitSignals[i], &action, &g_previousQuitAction[i]);
  g_quitHandlersInstalled = 1;
}

bool QuitSignalReceived() { return g_quitSignalReceived.load() != 0; }

void CatchBrokenPipes() {
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

void RemoveQuitSignalHandlers() {
  if (!g_quitHandlersInstalled) return;
  for (size_t i = 0; i < 2; ++i) sigaction(kQuitSignals[i], &g_previousQuitAction[i], nullptr);
  g_quitHandlersInstalled = 0;
  g_signalQuitFlag = nullptr;
  g_signalQuitPending.store(0);
}

void SetWindowProc(PlatformWindowId window, WindowProcFn proc) {
  if (window == 0) return;
  std::lock_guard<std::mutex> g(g_procLock);
  ProcSlot* freeSlot = nullptr;
  for (ProcSlot& slot : g_procs) {
    const PlatformWindowId id = slot.window.load(std::memory_order_relaxed);
    if (id == window) {
      slot.proc.store(proc, std::memory_order_release);
      if (!proc) slot.window.store(0, std::memory_order_release);
      return;
    }
    if (id == 0 && !freeSlot) freeSlot = &slot;
  }
  if (!proc || !freeSlot) return;
  freeSlot->proc.store(proc, std::memory_order_release);
  freeSlot->window.store(window, std::memory_order_release);
}

void SetMainWindowId(PlatformWindowId window) { g_mainWindow.store(window); }
PlatformWindowId MainWindowId() { return g_mainWindow.load(); }

void PostEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (t_pumpBatch) {
    t_pumpBatch->push_back({window, message, wParam, lParam});
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    g_queue.push_back({window, message, wParam, lParam});
  }
  WakeOutsideWait();
}

void PostGroupedEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam,
                              uint32_t group) {
  if (t_pumpBatch) {
    t_pumpBatch->push_back({window, message, wParam, lParam, group});
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    g_queue.push_back({window, message, wParam, lParam, group});
  }
  WakeOutsideWait();
}

void PostQuitMessage(int32_t exitCode) {
  PostEngineMessage(0, WM_QUIT, static_cast<uint64_t>(static_cast<uint32_t>(exitCode)), 0);
}

void PumpPlatformEvents() {
  if (g_signalQuitPending.exchange(0) != 0) RequestQuit();
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  static thread_local std::vector<EngineMessage> batch;
  batch.clear();
  t_pumpBatch = &batch;
  SDL_Event e;
  ReadDesktopEvents();
  while (TakeDesktopEvent(&e)) Translate(e);
  WindowLayerEndPump();
  t_pumpBatch = nullptr;
  if (!batch.empty()) {
    std::lock_guard<std::mutex> g(g_queueLock);
    g_queue.insert(g_queue.end(), batch.begin(), batch.end());
  }
  // A window of ours that another client destroyed, noted by the X error
  // handler during the events' requests.
  DeliverX11Failure();
}

namespace {

// Input a disabled window does not get.
bool IsInputEvent(uint32_t type) {
  switch (type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
    case SDL_TEXTEDITING:
    case SDL_TEXTINPUT:
    case SDL_KEYMAPCHANGED:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
    case SDL_MULTIGESTURE:
    case SDL_DOLLARGESTURE:
      return true;
    default:
      return false;
  }
}

// A key or button let go while a modal window is open still lets it go:
// a press that opened the window (a click on the game) would otherwise stay
// held, and the next press after the window would be no press at all.
bool IsRelease(uint32_t type) { return type == SDL_KEYUP || type == SDL_MOUSEBUTTONUP; }

bool IsCloseRequest(const EngineMessage& m) {
  return m.message == WM_CLOSE || (m.message == WM_SYSCOMMAND && (m.wParam & 0xFFF0) == SC_CLOSE);
}

}  // namespace

void PumpModalMessages() {
  // A box a paint brings up (an error report) waits without this pump.
  static thread_local bool running = false;
  if (running) return;
  running = true;
  struct Done {
    ~Done() { running = false; }
  } done;
  if (g_signalQuitPending.exchange(0) != 0) RequestQuit();
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  static thread_local std::vector<EngineMessage> batch;
  batch.clear();
  t_pumpBatch = &batch;
  SDL_Event e;
  ReadDesktopEvents();
  while (TakeDesktopEvent(&e))
    if (!IsInputEvent(e.type) || IsRelease(e.type)) Translate(e);
  WindowLayerEndPump();
  t_pumpBatch = nullptr;
  // Nothing draws into the windows while the dialog waits, so no request
  // of ours would fail on one that another client destroyed: they are
  // asked about.
  ProbeX11Windows();
  DeliverX11Failure();

  // What waited, what the main loop had taken and not handed out, and what
  // this pass made: paints run now, close requests (with the rest of their
  // group) go, the rest goes back in order.
  std::deque<EngineMessage> waiting;
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    waiting.swap(g_queue);
  }
  waiting.insert(waiting.begin(), t_taken.begin(), t_taken.end());
  t_taken.clear();
  waiting.insert(waiting.end(), batch.begin(), batch.end());
  std::deque<EngineMessage> kept;
  std::vector<EngineMessage> paints;
  uint32_t droppedGroup = 0;
  for (const EngineMessage& m : waiting) {
    if (m.group != 0 && m.group == droppedGroup) continue;
    if (IsCloseRequest(m)) {
      droppedGroup = m.group;
      continue;
    }
    if (m.message == WM_PAINT || m.message == WM_ERASEBKGND) paints.push_back(m);
    else kept.push_back(m);
  }
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    g_queue.insert(g_queue.begin(), kept.begin(), kept.end());
  }
  for (const EngineMessage& m : paints) DispatchEngineMessage(m);
  // Paints are made for the invalid windows, one each at most.
  EngineMessage paint;
  for (int32_t i = 0; i < 16 && WindowLayerNextPaint(&paint); ++i) DispatchEngineMessage(paint);
}

bool PeekEngineMessage(EngineMessage* out) {
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    if (!g_queue.empty()) {
      if (out) *out = g_queue.front();
      return true;
    }
  }
  // The desktop's events are fetched once the queue is drained: what they
  // become goes behind what waits anyway.
  PumpPlatformEvents();
  std::lock_guard<std::mutex> g(g_queueLock);
  if (g_queue.empty()) {
    // Paints are made, not queued: one for each invalid window, and only
    // when nothing else waits.
    EngineMessage paint;
    if (!WindowLayerNextPaint(&paint)) return false;
    g_queue.push_back(paint);
  }
  if (out) *out = g_queue.front();
  return true;
}

bool NextEngineMessage(EngineMessage* out) {
  // The main loop takes what waits in one go and hands it out from here;
  // PutBackEngineMessages returns what it did not get to.
  if (t_taken.empty()) {
    {
      std::lock_guard<std::mutex> g(g_queueLock);
      t_taken.swap(g_queue);
    }
    if (t_taken.empty()) {
      if (!PeekEngineMessage(nullptr)) return false;
      std::lock_guard<std::mutex> g(g_queueLock);
      t_taken.swap(g_queue);
      if (t_taken.empty()) return false;
    }
  }
  *out = t_taken.front();
  t_taken.pop_front();
  return true;
}

void PutBackEngineMessages() {
  if (t_taken.empty()) return;
  std::lock_guard<std::mutex> g(g_queueLock);
  g_queue.insert(g_queue.begin(), t_taken.begin(), t_taken.end());
  t_taken.clear();
}

bool TakeEngineMessage(EngineMessage* out) {
  std::lock_guard<std::mutex> g(g_queueLock);
  if (g_queue.empty()) return false;
  if (out) *out = g_queue.front();
  g_queue.pop_front();
  return true;
}

int64_t SendEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  WindowProcFn proc = nullptr;
  if (window != 0) {
    for (const ProcSlot& slot : g_procs) {
      if (slot.window.load(std::memory_order_acquire) == window) {
        proc = slot.proc.load(std::memory_order_acquire);
        break;
      }
    }
  }
  if (!proc) return DefaultWindowProc(window, message, wParam, lParam);
  return proc(window, message, wParam, lParam);
}

int64_t DispatchEngineMessage(const EngineMessage& m) {
  int64_t result = 0;
  if (WindowLayerDispatch(m, &result)) return result;
  return SendEngineMessage(m.window, m.message, m.wParam, m.lParam);
}

int64_t DefaultWindowProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  return WindowLayerDefaultProc(window, message, wParam, lParam);
}

void ClearEngineMessages() {
  t_taken.clear();
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    g_queue.clear();
  }
  std::lock_guard<std::mutex> g(g_procLock);
  for (ProcSlot& slot : g_procs) {
    slot.window.store(0, std::memory_order_release);
    slot.proc.store(nullptr, std::memory_order_release);
  }
  g_mainWindow.store(0);
}

void WakeOutsideWait() {
  if (g_outsideWaiting.load()) WriteOutsideWake();
}

uint64_t OutsideWaitsTaken() { return g_outsideWaitsTaken.load(); }

bool EngineMessagesWaiting() {
  if (!t_taken.empty()) return true;
  std::lock_guard<std::mutex> g(g_queueLock);
  return !g_queue.empty();
}

void WaitForOutsideEvent() {
  int fd = g_outsideWakeFd.load();
  if (fd < 0) {
    fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return;
    g_outsideWakeFd.store(fd);
  }
  // Marked waiting before anything is looked at: a post made after a look
  // found nothing sees the mark and wakes the poll below.
  g_outsideWaiting.store(1);
  const bool quitAsked = (g_signalQuitFlag && g_signalQuitFlag->load() != 0) || g_signalQuitPending.load() != 0;
  if (!quitAsked && !EngineMessagesWaiting() && !MainThreadTasksWaiting()) {
    int desktopFd = -1;
    bool desktopReady = false;
    if (SDL_WasInit(SDL_INIT_EVENTS) != 0) {
      // What the desktop sent before now is read here; what it sends later
      // makes the connection readable.
      SDL_PumpEvents();
      desktopReady = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0 ||
                     !DesktopConnectionIdle(&desktopFd);
    }
    // Without an X connection to watch (a video driver that is not X11)
    // the desktop's events could not end the wait: it is not taken.
    const bool watchable = desktopFd >= 0 || SDL_WasInit(SDL_INIT_VIDEO) == 0;
    if (!desktopReady && watchable) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {desktopFd, POLLIN, 0}};
      g_outsideWaitsTaken.fetch_add(1);
      poll(fds, desktopFd >= 0 ? 2 : 1, -1);
    }
  }
  g_outsideWaiting.store(0);
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
}
