#include "platform/messages.h"

#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/window.h"

void (*g_quitRequestHandler)() = nullptr;

namespace {

// A signal handler may only store to an atomic that needs no lock.
static_assert(std::atomic<uint8_t>::is_always_lock_free);

constexpr int kQuitSignals[] = {SIGINT, SIGTERM};
std::atomic<uint8_t>* volatile g_signalQuitFlag = nullptr;
struct sigaction g_previousQuitAction[2];
volatile sig_atomic_t g_quitHandlersInstalled = 0;
// A quit signal that had no earlier handler to queue SDL_QUIT: the next pump
// makes the quit request itself.
volatile sig_atomic_t g_signalQuitPending = 0;
// Set by every quit signal: the program was asked to end, not failing.
std::atomic<uint8_t> g_quitSignalReceived{0};

void OnQuitSignal(int sig, siginfo_t* info, void* context) {
  std::atomic<uint8_t>* flag = g_signalQuitFlag;
  if (flag) flag->store(1);
  g_quitSignalReceived.store(1);
  for (size_t i = 0; i < 2; ++i) {
    if (kQuitSignals[i] != sig) continue;
    const struct sigaction& old = g_previousQuitAction[i];
    if (old.sa_flags & SA_SIGINFO) {
      old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
    } else {
      g_signalQuitPending = 1;
    }
  }
}

std::mutex g_queueLock;
std::deque<EngineMessage> g_queue;
std::mutex g_procLock;
std::unordered_map<PlatformWindowId, WindowProcFn> g_procs;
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

void RemoveQuitSignalHandlers() {
  if (!g_quitHandlersInstalled) return;
  for (size_t i = 0; i < 2; ++i) sigaction(kQuitSignals[i], &g_previousQuitAction[i], nullptr);
  g_quitHandlersInstalled = 0;
  g_signalQuitFlag = nullptr;
  g_signalQuitPending = 0;
}

void SetWindowProc(PlatformWindowId window, WindowProcFn proc) {
  std::lock_guard<std::mutex> g(g_procLock);
  if (proc) {
    g_procs[window] = proc;
  } else {
    g_procs.erase(window);
  }
}

void SetMainWindowId(PlatformWindowId window) { g_mainWindow.store(window); }
PlatformWindowId MainWindowId() { return g_mainWindow.load(); }

void PostEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  std::lock_guard<std::mutex> g(g_queueLock);
  g_queue.push_back({window, message, wParam, lParam});
}

void PostGroupedEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam,
                              uint32_t group) {
  std::lock_guard<std::mutex> g(g_queueLock);
  g_queue.push_back({window, message, wParam, lParam, group});
}

void PostQuitMessage(int32_t exitCode) {
  PostEngineMessage(0, WM_QUIT, static_cast<uint64_t>(static_cast<uint32_t>(exitCode)), 0);
}

void PumpPlatformEvents() {
  if (g_signalQuitPending) {
    g_signalQuitPending = 0;
    RequestQuit();
  }
  if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
  SDL_Event e;
  while (SDL_PollEvent(&e)) Translate(e);
  WindowLayerEndPump();
}

bool PeekEngineMessage(EngineMessage* out) {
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

bool TakeEngineMessage(EngineMessage* out) {
  std::lock_guard<std::mutex> g(g_queueLock);
  if (g_queue.empty()) return false;
  if (out) *out = g_queue.front();
  g_queue.pop_front();
  return true;
}

int64_t SendEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  WindowProcFn proc = nullptr;
  {
    std::lock_guard<std::mutex> g(g_procLock);
    auto it = g_procs.find(window);
    if (it != g_procs.end()) proc = it->second;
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
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    g_queue.clear();
  }
  std::lock_guard<std::mutex> g(g_procLock);
  g_procs.clear();
  g_mainWindow.store(0);
}
