#include "platform/x11_errors.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

void (*g_x11WindowLostHandler)(const X11Failure& failure) = nullptr;
void (*g_x11ConnectionLostLogger)(const X11Failure& failure) = nullptr;

namespace {

// A game has a handful of windows: a small table, changed under the lock.
// Each window with its connection and the connection's name.
constexpr size_t kWatchedMax = 64;
struct Watched {
  Display* display;
  uint32_t window;
  char name[sizeof X11Failure::display];
};
std::mutex g_lock;
Display* g_display = nullptr;  // the connection SDL's windows live on
Watched g_watched[kWatchedMax];
size_t g_watchedCount = 0;
// The first window failure of the run: noted by the error handler, handed
// over by the pump.
bool g_failureNoted = false;
bool g_failureDelivered = false;
X11Failure g_failure{};
std::atomic<uint8_t> g_connectionLost{0};

constexpr auto kLoggerGrace = std::chrono::seconds(3);
// How often the modal pump asks whether SDL's windows still exist.
constexpr auto kProbeInterval = std::chrono::milliseconds(50);

void Watch(Display* display, const char* name, uint32_t window) {
  for (size_t i = 0; i < g_watchedCount; ++i) {
    if (g_watched[i].display == display && g_watched[i].window == window) return;
  }
  if (g_watchedCount == kWatchedMax) return;
  Watched& w = g_watched[g_watchedCount++];
  w.display = display;
  w.window = window;
  snprintf(w.name, sizeof w.name, "%s", name ? name : "");
}

void Forget(Display* display, uint32_t window) {
  for (size_t i = 0; i < g_watchedCount; ++i) {
    if (g_watched[i].display == display && g_watched[i].window == window) {
      g_watched[i] = g_watched[--g_watchedCount];
      break;
    }
  }
  // SDL's connection is not asked about once it holds no window of ours
  // (SDL may close it next).
  for (size_t i = 0; i < g_watchedCount; ++i) {
    if (g_watched[i].display == g_display) return;
  }
  if (display == g_display) g_display = nullptr;
}

// Notes the first failure of the run: a watched window of that connection.
// 1 when it was noted now. Under the lock.
int32_t Note(Display* display, uint32_t window, uint8_t errorCode, uint8_t requestCode) {
  if (g_failureNoted || display == nullptr) return 0;
  for (size_t i = 0; i < g_watchedCount; ++i) {
    const Watched& w = g_watched[i];
    if (w.display != display || w.window != window) continue;
    g_failureNoted = true;
    memcpy(g_failure.display, w.name, sizeof g_failure.display);
    g_failure.window = window;
    g_failure.errorCode = errorCode;
    g_failure.requestCode = requestCode;
    return 1;
  }
  return 0;
}

int OnXError(Display* d, XErrorEvent* e) {
  HandleX11Error(d, e->error_code, e->request_code, static_cast<uint32_t>(e->resourceid));
  return 0;
}

// Xlib's handler may not return (Xlib would call exit()): the process ends
// here, after the program has logged why.
int OnXIOError(Display* d) {
  if (g_connectionLost.exchange(1) != 0) {
    // Another thread met the same loss and is logging it: let it finish.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  X11Failure failure{};
  const char* name = d ? DisplayString(d) : nullptr;
  snprintf(failure.display, sizeof failure.display, "%s", name ? name : "");
  // A logger stuck on a lock does not keep the process alive.
  std::thread([] {
    std::this_thread::sleep_for(kLoggerGrace);
    _exit(1);
  }).detach();
  if (g_x11ConnectionLostLogger) {
    g_x11ConnectionLostLogger(failure);
  } else {
    fprintf(stderr, "kestrel: the connection to X display %s was lost\n", failure.display);
  }
  _exit(1);
}

uint32_t XWindowOf(SDL_Window* window, Display** display) {
  if (!window) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  *display = info.info.x11.display;
  return static_cast<uint32_t>(info.info.x11.window);
}

}  // namespace

void InstallX11ErrorHandlers() {
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
}

void ReclaimX11ErrorHandlers() { InstallX11ErrorHandlers(); }

void WatchX11WindowId(Display* display, const char* displayName, uint32_t window) {
  std::lock_guard<std::mutex> g(g_lock);
  g_display = display;
  Watch(display, displayName, window);
}

void WatchX11Window(SDL_Window* window) {
  Display* display = nullptr;
  const uint32_t id = XWindowOf(window, &display);
  if (id != 0) WatchX11WindowId(display, DisplayString(display), id);
}

void WatchX11WindowOn(Display* display, uint32_t window) {
  if (!display || window == 0) return;
  std::lock_guard<std::mutex> g(g_lock);
  Watch(display, DisplayString(display), window);
}

void ForgetX11WindowOn(Display* display, uint32_t window) {
  std::lock_guard<std::mutex> g(g_lock);
  // A window that was lost stays counted: the toolkit's requests on it may
  // still fail, and none of their errors may reach its handler.
  if (g_failureNoted && g_failure.window == window) return;
  Forget(display, window);
}

void NoteX11WindowDestroyed(Display* display, uint32_t window) {
  std::lock_guard<std::mutex> g(g_lock);
  Note(display, window, 0, 0);
}

void HandOverToolkitX11Error(uint8_t errorCode, uint8_t requestCode) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    for (size_t i = 0; i < g_watchedCount && !g_failureNoted; ++i) {
      if (g_watched[i].display != g_display) Note(g_watched[i].display, g_watched[i].window, errorCode, requestCode);
    }
  }
  DeliverX11Failure();
}

bool X11WindowExists(Display* display, uint32_t window) {
  if (!display || window == 0) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0;
}

void ForgetX11Window(SDL_Window* window) {
  Display* display = nullptr;
  const uint32_t id = XWindowOf(window, &display);
  if (id == 0) return;
  {
    std::lock_guard<std::mutex> g(g_lock);
    Forget(display, id);
  }
  // SDL hides a window before it destroys it and waits for the server's
  // UnmapNotify, which never comes for a window that no longer exists: one
  // that is gone (whether or not a failure was noted for it; the question's
  // error is one of an unwatched window now) is given one. If SDL saw the
  // real one first, this one is an event for an unknown window, which it
  // passes over.
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, id, &attributes) != 0) return;
  XEvent unmap{};
  unmap.xunmap.type = UnmapNotify;
  unmap.xunmap.send_event = True;
  unmap.xunmap.display = display;
  unmap.xunmap.event = id;
  unmap.xunmap.window = id;
  XPutBackEvent(display, &unmap);
}

int32_t HandleX11Error(Display* display, uint8_t errorCode, uint8_t requestCode, uint32_t resource) {
  if (errorCode != BadWindow && errorCode != BadDrawable) return 0;
  std::lock_guard<std::mutex> g(g_lock);
  return Note(display, resource, errorCode, requestCode);
}

void ProbeX11Windows() {
  static std::chrono::steady_clock::time_point s_last;
  const auto now = std::chrono::steady_clock::now();
  if (now - s_last < kProbeInterval) return;
  s_last = now;
  Display* display = nullptr;
  uint32_t windows[kWatchedMax];
  size_t count = 0;
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_failureNoted || !g_display) return;
    display = g_display;
    for (size_t i = 0; i < g_watchedCount; ++i) {
      if (g_watched[i].display == display) windows[count++] = g_watched[i].window;
    }
  }
  // A window that is gone fails the request: the handler notes it.
  for (size_t i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, windows[i], &attributes);
  }
}

void DeliverX11Failure() {
  X11Failure failure{};
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_failureNoted || g_failureDelivered) return;
    g_failureDelivered = true;
    failure = g_failure;
  }
  if (g_x11WindowLostHandler) g_x11WindowLostHandler(failure);
}

void ResetX11Failures() {
  std::lock_guard<std::mutex> g(g_lock);
  g_display = nullptr;
  g_watchedCount = 0;
  g_failureNoted = g_failureDelivered = false;
  g_failure = X11Failure{};
}
