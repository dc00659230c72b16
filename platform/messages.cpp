#include "platform/messages.h"

#include <SDL.h>
#include <signal.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <unordered_map>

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

int64_t PackPoint(int32_t x, int32_t y) {
  return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                              static_cast<uint16_t>(x));
}

uint64_t MouseKeyState() {
  uint32_t buttons = SDL_GetMouseState(nullptr, nullptr);
  SDL_Keymod mod = SDL_GetModState();
  uint64_t k = 0;
  if (buttons & SDL_BUTTON_LMASK) k |= MK_LBUTTON;
  if (buttons & SDL_BUTTON_RMASK) k |= MK_RBUTTON;
  if (buttons & SDL_BUTTON_MMASK) k |= MK_MBUTTON;
  if (mod & KMOD_SHIFT) k |= MK_SHIFT;
  if (mod & KMOD_CTRL) k |= MK_CONTROL;
  return k;
}

void Push(PlatformWindowId w, uint32_t msg, uint64_t wp, int64_t lp) { PostEngineMessage(w, msg, wp, lp); }

void TranslateWindowEvent(const SDL_WindowEvent& e) {
  PlatformWindowId w = e.windowID;
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      Push(w, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      Push(w, WM_PAINT, 0, 0);
      break;
    case SDL_WINDOWEVENT_MOVED:
      Push(w, WM_MOVE, 0, PackPoint(e.data1, e.data2));
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      Push(w, WM_SIZE, 0, PackPoint(e.data1, e.data2));
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      Push(w, WM_SIZE, 1, 0);  // SIZE_MINIMIZED
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      Push(w, WM_ACTIVATE, 1, 0);
      Push(w, WM_SETFOCUS, 0, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      Push(w, WM_ACTIVATE, 0, 0);
      Push(w, WM_KILLFOCUS, 0, 0);
      break;
    default:
      break;
  }
}

uint32_t ButtonMessage(uint8_t button, bool down, uint8_t clicks) {
  uint32_t base;
  if (button == SDL_BUTTON_LEFT) {
    base = WM_LBUTTONDOWN;
  } else if (button == SDL_BUTTON_RIGHT) {
    base = WM_RBUTTONDOWN;
  } else if (button == SDL_BUTTON_MIDDLE) {
    base = WM_MBUTTONDOWN;
  } else {
    return WM_NULL;
  }
  if (!down) return base + 1;
  return clicks == 2 ? base + 2 : base;
}

// A quit request of the desktop session (SDL_QUIT, a quit signal).
void RequestQuit() {
  if (g_quitRequestHandler) {
    g_quitRequestHandler();
  } else if (g_mainWindow.load() != 0) {
    Push(g_mainWindow.load(), WM_CLOSE, 0, 0);
  } else {
    PostQuitMessage(0);
  }
}

void Translate(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      RequestQuit();
      break;
    case SDL_WINDOWEVENT:
      TranslateWindowEvent(e.window);
      break;
    case SDL_MOUSEMOTION:
      Push(e.motion.windowID, WM_MOUSEMOVE, MouseKeyState(), PackPoint(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      uint32_t msg = ButtonMessage(e.button.button, e.type == SDL_MOUSEBUTTONDOWN, e.button.clicks);
      if (msg != WM_NULL) Push(e.button.windowID, msg, MouseKeyState(), PackPoint(e.button.x, e.button.y));
      break;
    }
    case SDL_MOUSEWHEEL: {
      int32_t delta = e.wheel.y * 120;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
      int x = 0, y = 0;
      SDL_GetGlobalMouseState(&x, &y);
      uint64_t wp = (static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16) | MouseKeyState();
      Push(e.wheel.windowID, WM_MOUSEWHEEL, wp, PackPoint(x, y));
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      uint32_t vk = VirtualKeyFromSdl(e.key.keysym.sym);
      if (vk == 0) break;
      // lParam: repeat count 1, bit 30 = was down before, bit 31 = released.
      int64_t lp = 1;
      if (e.type == SDL_KEYUP) lp |= (1ll << 30) | (1ll << 31);
      if (e.type == SDL_KEYDOWN && e.key.repeat) lp |= 1ll << 30;
      Push(e.key.windowID, e.type == SDL_KEYDOWN ? WM_KEYDOWN : WM_KEYUP, vk, lp);
      break;
    }
    default:
      break;
  }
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
}

bool PeekEngineMessage(EngineMessage* out) {
  PumpPlatformEvents();
  std::lock_guard<std::mutex> g(g_queueLock);
  if (g_queue.empty()) return false;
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
  return SendEngineMessage(m.window, m.message, m.wParam, m.lParam);
}

int64_t DefaultWindowProc(PlatformWindowId, uint32_t, uint64_t, int64_t) { return 0; }

void ClearEngineMessages() {
  {
    std::lock_guard<std::mutex> g(g_queueLock);
    g_queue.clear();
  }
  std::lock_guard<std::mutex> g(g_procLock);
  g_procs.clear();
  g_mainWindow.store(0);
}

uint32_t VirtualKeyFromSdl(int32_t k) {
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint32_t>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint32_t>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint32_t>(0x70 + (k - SDLK_F1));
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return static_cast<uint32_t>(0x61 + (k - SDLK_KP_1));
  struct Pair {
    int32_t sdl;
    uint32_t vk;
  };
  static const Pair kKeys[] = {
      {SDLK_BACKSPACE, 0x08}, {SDLK_TAB, 0x09},      {SDLK_RETURN, 0x0D},     {SDLK_KP_ENTER, 0x0D},
      {SDLK_LSHIFT, 0x10},    {SDLK_RSHIFT, 0x10},   {SDLK_LCTRL, 0x11},      {SDLK_RCTRL, 0x11},
      {SDLK_LALT, 0x12},      {SDLK_RALT, 0x12},     {SDLK_PAUSE, 0x13},      {SDLK_CAPSLOCK, 0x14},
      {SDLK_ESCAPE, 0x1B},    {SDLK_SPACE, 0x20},    {SDLK_PAGEUP, 0x21},     {SDLK_PAGEDOWN, 0x22},
      {SDLK_END, 0x23},       {SDLK_HOME, 0x24},     {SDLK_LEFT, 0x25},       {SDLK_UP, 0x26},
      {SDLK_RIGHT, 0x27},     {SDLK_DOWN, 0x28},     {SDLK_INSERT, 0x2D},     {SDLK_DELETE, 0x2E},
      {SDLK_KP_0, 0x60},      {SDLK_KP_MULTIPLY, 0x6A}, {SDLK_KP_PLUS, 0x6B}, {SDLK_KP_MINUS, 0x6D},
      {SDLK_KP_PERIOD, 0x6E}, {SDLK_KP_DIVIDE, 0x6F},
  };
  for (const Pair& p : kKeys) {
    if (p.sdl == k) return p.vk;
  }
  return 0;
}
