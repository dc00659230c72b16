#include "platform/window.h"


#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/childwindow.h"
#include "platform/instance.h"
#include "platform/joystick.h"
#include "platform/text.h"
#include "platform/x11_errors.h"

namespace {

// Window changes collected during one pump.
enum : uint32_t {
  CHANGE_SHOWN = 0x001,
  CHANGE_MOVED = 0x002,
  CHANGE_SIZED = 0x004,
  CHANGE_MAXIMIZED = 0x008,
  CHANGE_MINIMIZED = 0x010,
  CHANGE_RESTORED = 0x020,
  CHANGE_FOCUS_GAINED = 0x040,
  CHANGE_FOCUS_LOST = 0x080,
  CHANGE_CLOSE = 0x100,
  CHANGE_EXPOSED = 0x200,
  CHANGE_HIDDEN = 0x400,
  // The desktop will not maximise the window the engine asked to maximise.
  CHANGE_MAXIMIZE_REFUSED = 0x800,
};

// Changes the engine asked for itself: not announced as system commands.
enum : uint8_t {
  OWN_MAXIMIZE = 0x01,
  OWN_MINIMIZE = 0x02,
  OWN_RESTORE = 0x04,
};

struct LayerWindow {
  SDL_Window* sdl = nullptr;
  uint8_t invalid = 0, erase = 0;
  uint8_t iconic = 0, maximized = 0, shown = 0;
  uint8_t own = 0;
  int32_t sentWidth = -1, sentHeight = -1;  // the size of the last WM_SIZE
  uint32_t changes = 0;
  int32_t movedX = 0, movedY = 0, sizedW = 0, sizedH = 0;
  // Full screen, and the client rectangle and frame extents it was
  // entered from.
  uint8_t fullscreen = 0;
  int32_t windowedX = 0, windowedY = 0, windowedW = 0, windowedH = 0;
  // The window was maximised when it went full screen.
  uint8_t windowedMaximized = 0;
  // The SDL window's place and size, and the frame's extents, when last
  // seen neither maximised, full screen nor minimised (0 x 0: never): what
  // a window maximised before it went full screen comes back to.
  int32_t normalX = 0, normalY = 0, normalW = 0, normalH = 0, normalFrameLeft = 0, normalFrameTop = 0;
  // The X window behind it (0 under another driver), for the dialogs it owns.
  uint32_t x11 = 0;
  int32_t windowedFrameLeft = 0, windowedFrameTop = 0;
  // Rows at the top of the SDL window that are the menu bar's strip.
  int32_t inset = 0;
  // The SDL window's size asked for after a change the window manager may
  // finish late (leaving full screen, the strip added or taken away): until
  // keepUntil (SDL ticks; 0 none) a size report that differs asks for it
  // again, at most keepTries more times.
  int32_t keepW = 0, keepH = 0;
  uint32_t keepUntil = 0;
  uint8_t keepTries = 0;
  // A framed window the desktop may maximise although it cannot be resized
  // by dragging (pinnable), and whether it is pinned now: its size hints
  // then hold it at pinW x pinH (the SDL window's size while it is neither
  // maximised nor full screen) against a drag, and leave the desktop free
  // to maximise it.
  uint8_t pinnable = 0, pinned = 0;
  int32_t pinW = 0, pinH = 0;
  // The desktop restored the maximised window and its new size has not
  // been reported yet: the restore is told with that size, or without it
  // at this time (SDL ticks; 0 none).
  uint32_t restoreSizeUntil = 0;
};

std::mutex g_layerLock;
std::map<PlatformWindowId, LayerWindow> g_layerWindows;
// Windows with collected changes, in the order they first changed.
std::vector<PlatformWindowId> g_changedWindows;
std::atomic<uint8_t> g_changesCollected{0};
std::atomic<uint32_t> g_nextGroup{1};
uint32_t g_swallowedGroup = 0;
// Set while a system command the window layer announced is dispatched: the
// change has already happened and the default procedure leaves it alone.
uint8_t g_dispatchingAnnounced = 0;
// Set when the default procedure got the announced system command: the
// engine passed it on instead of swallowing it.
uint8_t g_announcedPassedOn = 0;

std::mutex g_callLock;
std::vector<std::string> g_calls;

// The key state: bit 7 down now; the latch holds a down the input update
// has not handled yet (1 not yet read by the poll, 2 read).
std::atomic<uint8_t> g_keys[256];
std::atomic<uint8_t> g_latch[256];

std::atomic<int32_t> g_cursorCounter{0};
// The target of the last pointer warp while no motion has followed it.
std::atomic<uint8_t> g_warpPending{0};
std::atomic<int32_t> g_warpX{0}, g_warpY{0};

std::mutex g_dropLock;
std::map<uint64_t, std::vector<std::string>> g_drops;
uint64_t g_nextDrop = 1;
// The drop being collected, per window.
std::map<PlatformWindowId, std::vector<std::string>> g_openDrops;

std::atomic<std::thread::id> g_mainThread{};
std::mutex g_taskLock;
std::condition_variable g_taskDone;
// Signalled when a task is queued or a waiter's condition may have changed.
std::condition_variable g_taskPosted;
struct MainThreadTask {
  std::function<void()> run;
  bool* done;  // null: fire and forget
};
std::deque<MainThreadTask> g_tasks;

int32_t InsetOf(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  return it == g_layerWindows.end() ? 0 : it->second.inset;
}

bool RealX11() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && SDL_strcmp(driver, "x11") == 0;
}

void Record(const std::string& call) {
  std::lock_guard<std::mutex> g(g_callLock);
  g_calls.push_back(call);
}

std::string Call(const char* name, std::initializer_list<int64_t> values) {
  std::string s = name;
  for (int64_t v : values) {
    char buf[24];
    snprintf(buf, sizeof buf, " %lld", static_cast<long long>(v));
    s += buf;
  }
  return s;
}

SDL_Window* SdlOf(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  return it == g_layerWindows.end() ? nullptr : it->second.sdl;
}

// The X11 display and window behind an SDL window; false under any other
// driver.
bool X11Of(SDL_Window* w, Display** display, Window* window) {
  if (!w || !RealX11()) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *window = info.info.x11.window;
  return true;
}

// The X11 display through any window the layer made (they share one
// connection); false when there is none or the driver is not X11.
bool AnyX11Display(Display** display) {
  SDL_Window* any = nullptr;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    for (auto& [id, lw] : g_layerWindows) {
      if (lw.sdl) {
        any = lw.sdl;
        break;
      }
    }
  }
  Window xw = 0;
  return X11Of(any, display, &xw);
}

constexpr int32_t kLargestClient = 8192;

// A coordinate sum that stays in range (a script may put a window at any
// 32-bit position).
int32_t Sum32(int64_t a, int64_t b, int64_t c = 0) {
  return static_cast<int32_t>(std::clamp<int64_t>(a + b + c, INT32_MIN, INT32_MAX));
}

int64_t PackPoint(int32_t x, int32_t y) {
  return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                              static_cast<uint16_t>(x));
}

uint64_t MouseKeyState() {
  uint64_t k = 0;
  if (g_keys[1].load(std::memory_order_relaxed) & 0x80) k |= MK_LBUTTON;
  if (g_keys[2].load(std::memory_order_relaxed) & 0x80) k |= MK_RBUTTON;
  if (g_keys[4].load(std::memory_order_relaxed) & 0x80) k |= MK_MBUTTON;
  if (g_keys[0x10].load(std::memory_order_relaxed) & 0x80) k |= MK_SHIFT;
  if (g_keys[0x11].load(std::memory_order_relaxed) & 0x80) k |= MK_CONTROL;
  return k;
}

// The aspect hint and the maximise box are ours; SDL rewrites both whenever
// it changes size limits or borders, so they are applied again afterwards.
struct Hints {
  int32_t aspectW = 0, aspectH = 0;
  uint8_t maximizeBox = 0;
  uint8_t maximizeBoxRemoved = 0;  // switched off after creation
};
std::map<PlatformWindowId, Hints> g_hints;

// Size steps larger than any screen: a window manager lets a drag give
// the window only its base size, and a maximised window is not held to
// steps.
constexpr int32_t kPinnedStep = 32767;

void ApplyX11Hints(PlatformWindowId id) {
  Hints h;
  bool known = false, fullscreen = false, pinned = false, pinnable = false;
  int32_t inset = 0, pinW = 0, pinH = 0;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    auto it = g_hints.find(id);
    known = it != g_hints.end();
    if (known) h = it->second;
    auto lw = g_layerWindows.find(id);
    if (lw != g_layerWindows.end()) {
      fullscreen = lw->second.fullscreen;
      inset = lw->second.inset;
      pinnable = lw->second.pinnable;
      pinned = lw->second.pinned && lw->second.pinW > 0 && lw->second.pinH > 0;
      pinW = lw->second.pinW;
      pinH = lw->second.pinH;
    }
  }
  if (!known && !fullscreen && !pinnable) return;
  Display* d;
  Window w;
  SDL_Window* sdl = SdlOf(id);
  if (!X11Of(sdl, &d, &w)) return;
  if (fullscreen || pinnable || (h.aspectW > 0 && h.aspectH > 0)) {
    XSizeHints* hints = XAllocSizeHints();
    if (hints) {
      long supplied = 0;
      XGetWMNormalHints(d, w, hints, &supplied);
      if (fullscreen) {
        // A window manager keeps a full-screen window to its ratio and
        // limits too (openbox gave a 4:3 window 1066 x 800 of a 1280 x 800
        // monitor): it has none until it leaves.
        hints->flags &= ~(PAspect | PMinSize | PMaxSize | PBaseSize | PResizeInc);
      } else if (pinned) {
        // Fixed min and max sizes would keep the window manager from
        // maximising the window too: its size is held by steps instead.
        // The ratio plays no part in a size that cannot be dragged.
        hints->flags &= ~PAspect;
        hints->flags |= PMinSize | PMaxSize | PBaseSize | PResizeInc;
        hints->min_width = hints->base_width = pinW;
        hints->min_height = hints->base_height = pinH;
        hints->max_width = hints->max_height = kPinnedStep;
        hints->width_inc = hints->height_inc = kPinnedStep;
      } else {
        if (pinnable) {
          // Free again: the limits the engine gave.
          int minW = 0, minH = 0, maxW = 0, maxH = 0;
          SDL_GetWindowMinimumSize(sdl, &minW, &minH);
          SDL_GetWindowMaximumSize(sdl, &maxW, &maxH);
          hints->flags &= ~(PMinSize | PMaxSize | PBaseSize | PResizeInc);
          if (minW > 0 && minH > 0) {
            hints->flags |= PMinSize;
            hints->min_width = minW;
            hints->min_height = minH;
          }
          if (maxW > 0 && maxH > 0) {
            hints->flags |= PMaxSize;
            hints->max_width = maxW;
            hints->max_height = maxH;
          }
        }
      }
      if (!fullscreen && !pinned && h.aspectW > 0 && h.aspectH > 0) {
        hints->flags |= PAspect;
        hints->min_aspect.x = hints->max_aspect.x = h.aspectW;
        hints->min_aspect.y = hints->max_aspect.y = h.aspectH;
        // The window manager takes the base size off before it checks the
        // ratio: the menu bar's strip is not part of the client.
        hints->flags |= PBaseSize;
        hints->base_width = 0;
        hints->base_height = inset;
      }
      XSetWMNormalHints(d, w, hints);
      XFree(hints);
    }
  }
  if (!known) {
    XFlush(d);
    return;
  }
  if (h.maximizeBox || h.maximizeBoxRemoved) {
    // _MOTIF_WM_HINTS: functions move, minimise, (maximise,) close, and
    // resize when the window has a sizing border; the decorations SDL
    // chose stay.
    struct {
      unsigned long flags, functions, decorations;
      long inputMode;
      unsigned long status;
    } motif = {1, 4 | 8 | 32, 0, 0, 0};
    if (h.maximizeBox) motif.functions |= 16;
    SDL_Window* sdl = SdlOf(id);
    if (sdl && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_RESIZABLE)) motif.functions |= 2;
    Atom atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    XChangeProperty(d, w, atom, atom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&motif), 5);
  }
  XFlush(d);
}

// Asks SDL for a new size of a window; a pinned window is pinned at it
// first, so that the window manager's steps lead there.
void ResizeSdlWindow(PlatformWindowId id, SDL_Window* w, int32_t width, int32_t height) {
  bool pinned = false;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    auto it = g_layerWindows.find(id);
    if (it != g_layerWindows.end() && it->second.pinned && !it->second.fullscreen && !it->second.maximized) {
      it->second.pinW = width;
      it->second.pinH = height;
      pinned = true;
    }
  }
  if (pinned) ApplyX11Hints(id);
  SDL_SetWindowSize(w, width, height);
}

// Whether an atom property of a window holds every one of `atoms`; false
// when the property is missing.
bool X11PropertyHolds(Display* d, Window w, const char* property, std::initializer_list<const char*> atoms) {
  const Atom name = XInternAtom(d, property, False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &data) != Success) {
    return false;
  }
  bool all = data && type == XA_ATOM && format == 32;
  for (const char* a : atoms) {
    if (!all) break;
    const Atom wanted = XInternAtom(d, a, False);
    bool found = false;
    for (unsigned long i = 0; i < count && !found; ++i) found = reinterpret_cast<const Atom*>(data)[i] == wanted;
    all = found;
  }
  if (data) XFree(data);
  return all;
}

// The desktop's maximised state of an X11 window: 1 when its _NET_WM_STATE
// holds both maximised states, 0 when not, -1 under another driver.
int32_t X11Maximized(SDL_Window* w) {
  Display* d = nullptr;
  Window xw = 0;
  if (!X11Of(w, &d, &xw)) return -1;
  return X11PropertyHolds(d, xw, "_NET_WM_STATE", {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"})
             ? 1
             : 0;
}

bool X11Mapped(Display* d, Window w) {
  XWindowAttributes a{};
  return XGetWindowAttributes(d, w, &a) && a.map_state != IsUnmapped;
}

// Whether a window manager runs that will maximise the window: it names
// itself on the root window, and when it keeps the actions it allows each
// window, they hold maximising.
bool X11MaximizeAllowed(Display* d, Window w) {
  const Window root = DefaultRootWindow(d);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool managed = false;
  if (XGetWindowProperty(d, root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count == 1) {
    managed = true;
  }
  if (data) XFree(data);
  if (!managed) return false;
  if (!X11PropertyHolds(d, root, "_NET_SUPPORTED", {"_NET_WM_ALLOWED_ACTIONS"})) return true;
  return X11PropertyHolds(d, w, "_NET_WM_ALLOWED_ACTIONS",
                          {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"});
}

// Asks the window manager to maximise a mapped window, or to end that. SDL
// learns of the change from the window manager's answer, as of one the
// player made (its own request would mark the window maximised at once,
// and announce nothing when the window manager follows).
void RequestX11Maximized(Display* d, Window w, bool on) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = on ? 1 : 0;  // _NET_WM_STATE_ADD, _NET_WM_STATE_REMOVE
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
  e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
  e.xclient.data.l[3] = 1;  // a normal application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
  XFlush(d);
}

SDL_Surface* ProgramIcon() {
  static SDL_Surface* icon = nullptr;
  if (icon) return icon;
  icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(ProgramIconPixels()), 32, 32, 32, 32 * 4,
                                            SDL_PIXELFORMAT_ARGB8888);
  return icon;
}

PlatformWindowId NewWindowOnMain(const PlatformWindowParams& params) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return 0;
  const std::string title = Cp932ToUtf8Lossy(params.title ? params.title : "");
  SDL_Window* w = SDL_CreateWindow(title.c_str(), params.x, params.y, std::clamp(params.width, 1, kLargestClient),
                                   std::clamp(params.height, 1, kLargestClient), SdlFlagsForWindow(params.flags));
  if (!w) return 0;
  WatchX11Window(w);
  SetPlatformWindowClass(w, params.windowClass ? params.windowClass : "");
  if (SDL_Surface* icon = ProgramIcon()) SDL_SetWindowIcon(w, icon);
  const PlatformWindowId id = SDL_GetWindowID(w);
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    LayerWindow& lw = g_layerWindows[id];
    lw = LayerWindow{};
    lw.sdl = w;
    Display* xd = nullptr;
    Window xw = 0;
    if (X11Of(w, &xd, &xw)) lw.x11 = static_cast<uint32_t>(xw);
    if (params.flags & PLATFORM_WINDOW_MAXIMIZE_BOX) g_hints[id].maximizeBox = 1;
    // A framed window that is maximisable without a sizing border is
    // pinned at its size (an SDL window that is not resizable could not be
    // maximised by the window manager at all).
    const bool framed = !(params.flags & (PLATFORM_WINDOW_BORDERLESS | PLATFORM_WINDOW_POPUP));
    lw.pinnable = framed && (params.flags & (PLATFORM_WINDOW_RESIZABLE | PLATFORM_WINDOW_MAXIMIZE_BOX)) ? 1 : 0;
    lw.pinned = lw.pinnable && !(params.flags & PLATFORM_WINDOW_RESIZABLE) ? 1 : 0;
    SDL_GetWindowSize(w, &lw.pinW, &lw.pinH);
  }
  if (params.owner != 0) {
    SDL_Window* owner = SdlOf(params.owner);
    Display* d;
    Window xw, xo;
    if (owner && X11Of(w, &d, &xw) && X11Of(owner, &d, &xo)) {
      XSetTransientForHint(d, xw, xo);
    } else if (!RealX11()) {
      Record(Call("transient", {id, params.owner}));
    }
  }
  if (params.flags & PLATFORM_WINDOW_MAXIMIZE_BOX) {
    if (RealX11()) {
      ApplyX11Hints(id);
    } else {
      Record(Call("maximizebox", {id}));
    }
  }
  return id;
}

// How long, and how many times at most, a size asked for is asked for again
// when the window manager reports another one. openbox restoring a window
// from full screen, or SDL sending the size it believed before the strip
// came back (its size calls send its own idea of the size again), turned a
// 640 x 499 window (client and strip) into 615 x 480 under the ratio hint.
constexpr uint32_t kKeepSizeMs = 3000;
constexpr uint8_t kKeepSizeTries = 5;

void KeepSize(PlatformWindowId id, int32_t w, int32_t h) {
  if (!RealX11()) return;
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  if (it == g_layerWindows.end()) return;
  LayerWindow& lw = it->second;
  lw.keepW = w;
  lw.keepH = h;
  lw.keepUntil = std::max<uint32_t>(SDL_GetTicks() + kKeepSizeMs, 1);
  lw.keepTries = kKeepSizeTries;
}

void ForgetKeptSize(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  if (it != g_layerWindows.end()) it->second.keepUntil = 0;
}

// While a size is kept the window has it as far as the engine is
// concerned: a late report of another size from the window manager, or
// SDL's idea of the size before it, is not something to fit the game to.
void KeptSizeOr(PlatformWindowId id, int* w, int* h) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  if (it == g_layerWindows.end() || it->second.keepUntil == 0) return;
  if (static_cast<int32_t>(it->second.keepUntil - SDL_GetTicks()) <= 0 || it->second.keepTries == 0) return;
  *w = it->second.keepW;
  *h = it->second.keepH;
}

// The engine asked for another size while one is kept: that one is kept.
void RenewKeptSize(PlatformWindowId id, int32_t w, int32_t h) {
  bool kept = false;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    auto it = g_layerWindows.find(id);
    kept = it != g_layerWindows.end() && it->second.keepUntil != 0;
  }
  if (kept) KeepSize(id, w, h);
}

// A size report for a window with a kept size: another size asks for the
// kept one again (main thread).
void CheckKeptSize(PlatformWindowId id, int32_t w, int32_t h) {
  SDL_Window* sdl = nullptr;
  int32_t keepW = 0, keepH = 0;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    auto it = g_layerWindows.find(id);
    if (it == g_layerWindows.end() || it->second.keepUntil == 0) return;
    LayerWindow& lw = it->second;
    if (static_cast<int32_t>(lw.keepUntil - SDL_GetTicks()) <= 0 || lw.keepTries == 0) {
      lw.keepUntil = 0;
      return;
    }
    if (w == lw.keepW && h == lw.keepH) return;
    --lw.keepTries;
    sdl = lw.sdl;
    keepW = lw.keepW;
    keepH = lw.keepH;
  }
  if (sdl) ResizeSdlWindow(id, sdl, keepW, keepH);
}

void PostChange(PlatformWindowId id, uint32_t message, uint64_t wp, int64_t lp, uint32_t group) {
  PostGroupedEngineMessage(id, message, wp, lp, group);
}

// How long a restore waits for its size.
constexpr uint32_t kRestoreSizeWaitMs = 1000;

// Sends one window's collected changes in the order Windows sends them.
void FlushWindow(PlatformWindowId id) {
  LayerWindow snapshot;
  int32_t cx = 0, cy = 0, cw = 0, ch = 0;
  uint8_t own = 0;
  // Under X11 the desktop's own maximised state decides what is announced:
  // SDL's idea of it may run ahead of a request the window manager refused
  // and miss one it followed. Read when a change may have come with it.
  constexpr uint32_t kStateChanges = CHANGE_SHOWN | CHANGE_SIZED | CHANGE_MOVED | CHANGE_MAXIMIZED | CHANGE_RESTORED;
  int32_t real = -1;
  SDL_Window* sdlWindow = nullptr;
  bool readState = false;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    auto it = g_layerWindows.find(id);
    if (it == g_layerWindows.end()) return;
    sdlWindow = it->second.sdl;
    readState = (it->second.changes & kStateChanges) != 0;
  }
  if (readState) real = X11Maximized(sdlWindow);
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    auto it = g_layerWindows.find(id);
    if (it == g_layerWindows.end()) return;
    LayerWindow& lw = it->second;
    if (real >= 0 && !lw.iconic && !(lw.changes & CHANGE_MINIMIZED)) {
      lw.changes &= ~(CHANGE_MAXIMIZED | CHANGE_RESTORED);
      if (real == 1 && !lw.maximized) lw.changes |= CHANGE_MAXIMIZED;
      if (real == 0 && lw.maximized) {
        // The window manager may tell the state before the size it
        // restores: told with the old size, the restore would have the
        // engine put that size back.
        const uint32_t now = SDL_GetTicks();
        if (!(lw.changes & CHANGE_SIZED) && lw.restoreSizeUntil == 0) {
          lw.restoreSizeUntil = std::max<uint32_t>(now + kRestoreSizeWaitMs, 1);
        }
        if (!(lw.changes & CHANGE_SIZED) && static_cast<int32_t>(lw.restoreSizeUntil - now) > 0) {
          // Looked at again at the next pump.
          g_changedWindows.push_back(id);
          g_changesCollected.store(1, std::memory_order_relaxed);
          return;
        }
        lw.restoreSizeUntil = 0;
        lw.changes |= CHANGE_RESTORED;
      }
      // Mapped without the maximised state asked for before it was: the
      // window manager would not have it.
      if (real == 0 && (lw.changes & CHANGE_SHOWN) && (lw.own & OWN_MAXIMIZE)) lw.changes |= CHANGE_MAXIMIZE_REFUSED;
    }
    snapshot = lw;
    own = lw.own;
    // The changes the engine asked for are consumed by their events.
    if (lw.changes & (CHANGE_MAXIMIZED | CHANGE_MAXIMIZE_REFUSED)) lw.own &= ~OWN_MAXIMIZE;
    if (lw.changes & CHANGE_MINIMIZED) lw.own &= ~OWN_MINIMIZE;
    if (lw.changes & CHANGE_RESTORED) lw.own &= ~OWN_RESTORE;
    if (lw.changes & CHANGE_MAXIMIZED) lw.maximized = 1, lw.iconic = 0;
    if (lw.changes & CHANGE_MINIMIZED) lw.iconic = 1;
    // Back from the taskbar a window is as the desktop keeps it.
    if (lw.changes & CHANGE_RESTORED) lw.maximized = real == 1 ? 1 : 0, lw.iconic = 0;
    if (lw.changes & CHANGE_SHOWN) lw.shown = 1;
    if (lw.changes & CHANGE_HIDDEN) lw.shown = 0;
    lw.changes = 0;
  }
  const uint32_t c = snapshot.changes;
  if (c & (CHANGE_MAXIMIZED | CHANGE_MINIMIZED)) {
    ForgetKeptSize(id);
  } else if ((c & CHANGE_SIZED) && snapshot.keepUntil != 0) {
    CheckKeptSize(id, snapshot.sizedW, snapshot.sizedH);
  }
  if (snapshot.sdl) {
    SDL_GetWindowPosition(snapshot.sdl, &cx, &cy);
    SDL_GetWindowSize(snapshot.sdl, &cw, &ch);
  }
  if (c & CHANGE_SIZED) cw = snapshot.sizedW, ch = snapshot.sizedH;
  if (c & CHANGE_MOVED) cx = snapshot.movedX, cy = snapshot.movedY;
  // A window seen normal (not while a size of its own is kept after full
  // screen) records where it stands.
  if ((c & (CHANGE_SIZED | CHANGE_MOVED | CHANGE_SHOWN)) && real != 1 && cw > 0 && ch > 0) {
    const PlatformRect f = PlatformFrameExtents(id);
    std::lock_guard<std::mutex> g(g_layerLock);
    LayerWindow& lw = g_layerWindows[id];
    if (!lw.maximized && !lw.fullscreen && !lw.iconic && lw.keepUntil == 0 && !(lw.own & OWN_MAXIMIZE)) {
      lw.normalX = cx, lw.normalY = cy, lw.normalW = cw, lw.normalH = ch;
      lw.normalFrameLeft = f.left, lw.normalFrameTop = f.top;
    }
  }
  // The client is below the menu bar's strip.
  ch = std::max(ch - snapshot.inset, 0);
  cy += snapshot.inset;
  auto sendSize = [&](uint64_t kind, uint32_t group, bool always) {
    std::lock_guard<std::mutex> g(g_layerLock);
    LayerWindow& lw = g_layerWindows[id];
    if (!always && kind != SIZE_MINIMIZED && lw.sentWidth == cw && lw.sentHeight == ch) return;
    if (kind != SIZE_MINIMIZED) lw.sentWidth = cw, lw.sentHeight = ch;
    PostChange(id, WM_SIZE, kind, kind == SIZE_MINIMIZED ? 0 : PackPoint(cw, ch), group);
  };
  const bool maximized = (c & CHANGE_MAXIMIZED) || (snapshot.maximized && !(c & CHANGE_RESTORED));
  if (c & CHANGE_SHOWN) {
    const uint32_t g = g_nextGroup++;
    PostChange(id, WM_GETMINMAXINFO, 0, 0, g);
    PostChange(id, WM_WINDOWPOSCHANGED, 0, 0, g);
    sendSize(maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, g, true);
    PostChange(id, WM_MOVE, 0, PackPoint(cx, cy), g);
  }
  if (c & CHANGE_MAXIMIZE_REFUSED) {
    // Announced as the desktop's restore: the engine's maximised state and
    // sizes go back to what they were.
    const uint32_t g = g_nextGroup++;
    PostChange(id, WM_SYSCOMMAND, SC_RESTORE, 0, g);
    PostChange(id, WM_WINDOWPOSCHANGED, 0, 0, g);
    sendSize(SIZE_RESTORED, g, true);
  }
  if (c & CHANGE_MAXIMIZED) {
    const uint32_t g = g_nextGroup++;
    if (!(own & OWN_MAXIMIZE)) PostChange(id, WM_SYSCOMMAND, SC_MAXIMIZE, 0, g);
    PostChange(id, WM_GETMINMAXINFO, 0, 0, g);
    PostChange(id, WM_WINDOWPOSCHANGED, 0, 0, g);
    PostChange(id, WM_MOVE, 0, PackPoint(cx, cy), g);
    sendSize(SIZE_MAXIMIZED, g, true);
  } else if (c & CHANGE_MINIMIZED) {
    const uint32_t g = g_nextGroup++;
    if (!(own & OWN_MINIMIZE)) PostChange(id, WM_SYSCOMMAND, SC_MINIMIZE, 0, g);
    PostChange(id, WM_WINDOWPOSCHANGED, 0, 0, g);
    sendSize(SIZE_MINIMIZED, g, true);
  } else if (c & CHANGE_RESTORED) {
    const uint32_t g = g_nextGroup++;
    if (!(own & OWN_RESTORE) && (snapshot.maximized || snapshot.iconic)) {
      PostChange(id, WM_SYSCOMMAND, SC_RESTORE, 0, g);
    }
    PostChange(id, WM_WINDOWPOSCHANGED, 0, 0, g);
    PostChange(id, WM_MOVE, 0, PackPoint(cx, cy), g);
    sendSize(SIZE_RESTORED, g, true);
  } else if ((c & (CHANGE_SIZED | CHANGE_MOVED)) && !(c & CHANGE_SHOWN)) {
    const uint32_t g = g_nextGroup++;
    PostChange(id, WM_WINDOWPOSCHANGED, 0, 0, g);
    if (c & CHANGE_MOVED) {
      PostChange(id, WM_MOVE, 0, PackPoint(cx, cy), g);
      // A move may have brought the window to another monitor.
      PostChange(id, WM_GETMINMAXINFO, 0, 0, g);
    }
    if (c & CHANGE_SIZED) {
      sendSize(maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, g, false);
      InvalidatePlatformWindow(id, true);
    }
  }
  // An exposed part may lie outside the frame the presenter draws (the
  // bars beside a full-screen frame): it is erased first.
  if (c & CHANGE_EXPOSED) InvalidatePlatformWindow(id, true);
  if (c & CHANGE_FOCUS_GAINED) {
    PostChange(id, WM_ACTIVATEAPP, 1, 0, 0);
    PostChange(id, WM_ACTIVATE, WA_ACTIVE, 0, 0);
    PostChange(id, WM_SETFOCUS, 0, 0, 0);
  }
  if (c & CHANGE_FOCUS_LOST) {
    PostChange(id, WM_ACTIVATE, WA_INACTIVE, 0, 0);
    PostChange(id, WM_ACTIVATEAPP, 0, 0, 0);
    PostChange(id, WM_KILLFOCUS, 0, 0, 0);
  }
  if (c & CHANGE_CLOSE) PostChange(id, WM_SYSCOMMAND, SC_CLOSE, 0, g_nextGroup++);
}

void FlushChanges() {
  // Most events (motion above all) come with no window change collected.
  if (!g_changesCollected.load(std::memory_order_relaxed)) return;
  std::vector<PlatformWindowId> ids;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    g_changesCollected.store(0, std::memory_order_relaxed);
    ids.swap(g_changedWindows);
  }
  for (PlatformWindowId id : ids) FlushWindow(id);
}

void Collect(PlatformWindowId id, uint32_t change, int32_t a, int32_t b) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  if (it == g_layerWindows.end()) return;
  LayerWindow& lw = it->second;
  if (lw.changes == 0) g_changedWindows.push_back(id);
  g_changesCollected.store(1, std::memory_order_relaxed);
  lw.changes |= change;
  // A state change cancels the opposite one collected earlier in the pump.
  if (change == CHANGE_MAXIMIZED) lw.changes &= ~(CHANGE_MINIMIZED | CHANGE_RESTORED);
  if (change == CHANGE_MINIMIZED) lw.changes &= ~(CHANGE_MAXIMIZED | CHANGE_RESTORED);
  if (change == CHANGE_RESTORED) lw.changes &= ~(CHANGE_MAXIMIZED | CHANGE_MINIMIZED);
  if (change == CHANGE_FOCUS_GAINED) lw.changes &= ~CHANGE_FOCUS_LOST;
  if (change == CHANGE_FOCUS_LOST) lw.changes &= ~CHANGE_FOCUS_GAINED;
  if (change == CHANGE_MOVED) lw.movedX = a, lw.movedY = b;
  if (change == CHANGE_SIZED) lw.sizedW = a, lw.sizedH = b;
}

bool IsKnownWindow(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  return g_layerWindows.count(id) != 0;
}

// Where a window's client really stands, by the server: SDL can be wrong.
// It reads the position of a configure event as relative to the window's
// parent at the time it handles the event, not at the time the event was
// sent; a window manager that restacks or moves a new window before putting
// it into its frame (openbox does so for a window that owns another) makes
// SDL add the frame's position a second time. SDL's next size or size-limit
// call then moves the window to that wrong place. A report that differs
// from the server's answer is replaced by the answer, and SDL is told the
// answer too, with a synthetic configure event (whose position is taken as
// absolute), read at once: no move is asked of the window manager.
void TakeTrueClientOrigin(PlatformWindowId id, int32_t* x, int32_t* y) {
  SDL_Window* w = SdlOf(id);
  Display* d = nullptr;
  Window xw = 0;
  if (!X11Of(w, &d, &xw)) return;
  Window child = 0;
  int rx = 0, ry = 0;
  if (!XTranslateCoordinates(d, xw, DefaultRootWindow(d), 0, 0, &rx, &ry, &child)) return;
  if (rx == *x && ry == *y) return;
  *x = rx;
  *y = ry;
  int cw = 0, ch = 0;
  SDL_GetWindowSize(w, &cw, &ch);
  XEvent e{};
  e.xconfigure.type = ConfigureNotify;
  e.xconfigure.send_event = True;
  e.xconfigure.display = d;
  e.xconfigure.event = xw;
  e.xconfigure.window = xw;
  e.xconfigure.x = rx;
  e.xconfigure.y = ry;
  e.xconfigure.width = cw;
  e.xconfigure.height = ch;
  XSendEvent(d, xw, False, StructureNotifyMask, &e);
  // SDL reads it now: the size-limit calls at the end of this pump already
  // use the right position.
  XSync(d, False);
  SDL_PumpEvents();
}

void TranslateWindowEvent(const SDL_WindowEvent& e) {
  const PlatformWindowId w = e.windowID;
  if (!IsKnownWindow(w)) {
    // A window the layer did not make (tests, SDL's own): only its close
    // reaches anyone, as the system command.
    if (e.event == SDL_WINDOWEVENT_CLOSE) PostGroupedEngineMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0, g_nextGroup++);
    return;
  }
  switch (e.event) {
    case SDL_WINDOWEVENT_SHOWN: Collect(w, CHANGE_SHOWN, 0, 0); break;
    case SDL_WINDOWEVENT_HIDDEN: Collect(w, CHANGE_HIDDEN, 0, 0); break;
    case SDL_WINDOWEVENT_EXPOSED: Collect(w, CHANGE_EXPOSED, 0, 0); break;
    case SDL_WINDOWEVENT_MOVED: {
      int32_t x = e.data1, y = e.data2;
      TakeTrueClientOrigin(w, &x, &y);
      Collect(w, CHANGE_MOVED, x, y);
      break;
    }
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: Collect(w, CHANGE_SIZED, e.data1, e.data2); break;
    case SDL_WINDOWEVENT_MAXIMIZED: Collect(w, CHANGE_MAXIMIZED, 0, 0); break;
    case SDL_WINDOWEVENT_MINIMIZED: Collect(w, CHANGE_MINIMIZED, 0, 0); break;
    case SDL_WINDOWEVENT_RESTORED: Collect(w, CHANGE_RESTORED, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: Collect(w, CHANGE_FOCUS_GAINED, 0, 0); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: Collect(w, CHANGE_FOCUS_LOST, 0, 0); break;
    case SDL_WINDOWEVENT_CLOSE: Collect(w, CHANGE_CLOSE, 0, 0); break;
    default: break;
  }
}

// The sided modifier codes and the generic code each also sets.
uint32_t GenericKey(uint32_t vk) {
  if (vk == 0xA0 || vk == 0xA1) return 0x10;
  if (vk == 0xA2 || vk == 0xA3) return 0x11;
  if (vk == 0xA4 || vk == 0xA5) return 0x12;
  return vk;
}

void SetKeyWithGeneric(uint32_t vk, bool down) {
  SetPlatformKey(vk, down);
  const uint32_t generic = GenericKey(vk);
  if (generic == vk) return;
  if (down) {
    SetPlatformKey(generic, true);
    return;
  }
  // The generic key stays down while the other side is still held.
  const uint32_t other = vk ^ 1;
  if (!(g_keys[other].load(std::memory_order_relaxed) & 0x80)) SetPlatformKey(generic, false);
}

void TranslateKey(const SDL_Event& event, bool down) {
  const SDL_KeyboardEvent& e = event.key;
  const uint32_t vk = VirtualKeyFromScancode(e.keysym.scancode, (e.keysym.mod & KMOD_NUM) != 0);
  if (vk != 0) SetKeyWithGeneric(vk, down);
  if (g_textFieldInput && g_textFieldInput(event)) return;
  if (vk == 0) return;
  const uint32_t generic = GenericKey(vk);
  const bool alt = (e.keysym.mod & KMOD_ALT) != 0 || generic == 0x12;
  const bool system = alt || vk == 0x79;  // F10
  // lParam: repeat count 1, bit 30 = was down before, bit 31 = released.
  int64_t lp = 1;
  if (!down) lp |= (1ll << 30) | (1ll << 31);
  if (down && e.repeat) lp |= 1ll << 30;
  const uint32_t message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  PostEngineMessage(e.windowID, message, generic, lp);
}

void TranslateButton(const SDL_Event& event, bool down) {
  const SDL_MouseButtonEvent& e = event.button;
  uint32_t vk = 0, message = WM_NULL;
  uint64_t extra = 0;
  switch (e.button) {
    case SDL_BUTTON_LEFT: vk = 1; message = WM_LBUTTONDOWN; break;
    case SDL_BUTTON_RIGHT: vk = 2; message = WM_RBUTTONDOWN; break;
    case SDL_BUTTON_MIDDLE: vk = 4; message = WM_MBUTTONDOWN; break;
    case SDL_BUTTON_X1: vk = 5; message = WM_XBUTTONDOWN; extra = uint64_t{1} << 16; break;
    case SDL_BUTTON_X2: vk = 6; message = WM_XBUTTONDOWN; extra = uint64_t{2} << 16; break;
    default: return;
  }
  const int32_t inset = InsetOf(e.windowID);
  if (down && e.y < inset) {
    // A press on the menu bar's strip: the left button opens the bar's
    // menu through the default procedure, the others do nothing.
    if (message == WM_LBUTTONDOWN) {
      int32_t wx = 0, wy = 0;
      if (SDL_Window* w = SdlOf(e.windowID)) SDL_GetWindowPosition(w, &wx, &wy);
      PostEngineMessage(e.windowID, WM_NCLBUTTONDOWN, HTMENU, PackPoint(Sum32(wx, e.x), Sum32(wy, e.y)));
    }
    return;
  }
  SetPlatformKey(vk, down);
  if (g_textFieldInput && g_textFieldInput(event)) return;
  if (!down) {
    message = message == WM_XBUTTONDOWN ? WM_XBUTTONUP : message + 1;
  } else if (e.clicks == 2 && message != WM_XBUTTONDOWN) {
    message += 2;
  }
  PostEngineMessage(e.windowID, message, MouseKeyState() | extra, PackPoint(e.x, e.y - inset));
}

void TranslateDrop(const SDL_DropEvent& e) {
  std::lock_guard<std::mutex> g(g_dropLock);
  switch (e.type) {
    case SDL_DROPBEGIN:
      g_openDrops[e.windowID].clear();
      break;
    case SDL_DROPFILE:
      g_openDrops[e.windowID].push_back(e.file ? e.file : "");
      break;
    case SDL_DROPCOMPLETE: {
      auto it = g_openDrops.find(e.windowID);
      std::vector<std::string> paths;
      if (it != g_openDrops.end()) {
        paths.swap(it->second);
        g_openDrops.erase(it);
      }
      const uint64_t handle = g_nextDrop++;
      g_drops[handle] = std::move(paths);
      PostEngineMessage(e.windowID, WM_DROPFILES, handle, 0);
      break;
    }
    default:
      break;
  }
}

// What the minimum and maximum sizes were before the procedure had its say.
MinMaxInfo DefaultMinMax() {
  MinMaxInfo info{};
  info.maxSize = {32767, 32767};
  info.maxTrackSize = {32767, 32767};
  return info;
}

// Asks the procedure for the window's limits and applies them.
int64_t AskMinMax(PlatformWindowId id) {
  MinMaxInfo info = DefaultMinMax();
  const MinMaxInfo before = info;
  const int64_t r = SendEngineMessage(id, WM_GETMINMAXINFO, 0, reinterpret_cast<int64_t>(&info));
  if (info.minTrackSize.x == before.minTrackSize.x && info.minTrackSize.y == before.minTrackSize.y &&
      info.maxTrackSize.x == before.maxTrackSize.x && info.maxTrackSize.y == before.maxTrackSize.y) {
    return r;
  }
  const PlatformRect f = PlatformFrameExtents(id);
  const int32_t fw = f.left + f.right, fh = f.top + f.bottom;
  SetPlatformWindowLimits(id, info.minTrackSize.x - fw, info.minTrackSize.y - fh, info.maxTrackSize.x - fw,
                          info.maxTrackSize.y - fh);
  return r;
}

void FillBlack(PlatformWindowId id) {
  SDL_Window* w = SdlOf(id);
  if (!w) return;
  SDL_Surface* surface = SDL_GetWindowSurface(w);
  if (!surface) return;
  const int32_t inset = std::min(InsetOf(id), surface->h);
  SDL_Rect client{0, inset, surface->w, surface->h - inset};
  SDL_FillRect(surface, &client, SDL_MapRGB(surface->format, 0, 0, 0));
  SDL_UpdateWindowSurfaceRects(w, &client, 1);
}

}  // namespace

uint32_t SdlFlagsForWindow(uint32_t f) {
  uint32_t flags = SDL_WINDOW_HIDDEN;
  if (f & PLATFORM_WINDOW_BORDERLESS) flags |= SDL_WINDOW_BORDERLESS;
  // A maximisable window is resizable for SDL; the window layer holds its
  // size against drags (pinned) while it has no sizing border.
  if (f & (PLATFORM_WINDOW_RESIZABLE | PLATFORM_WINDOW_MAXIMIZE_BOX)) flags |= SDL_WINDOW_RESIZABLE;
  if (f & PLATFORM_WINDOW_TOOL) flags |= SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR;
  if (f & PLATFORM_WINDOW_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  if (f & PLATFORM_WINDOW_POPUP) flags |= SDL_WINDOW_POPUP_MENU | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR;
  return flags;
}

PlatformWindowId CreatePlatformWindow(const PlatformWindowParams& params) {
  PlatformWindowId id = 0;
  RunOnMainThread([&] { id = NewWindowOnMain(params); }, true);
  return id;
}

bool DestroyPlatformWindow(PlatformWindowId window) {
  if (IsPlatformChildWindow(window)) return DestroyPlatformChildWindow(window);
  if (!IsKnownWindow(window)) return false;
  bool done = false;
  RunOnMainThread(
      [&] {
        SendEngineMessage(window, WM_DESTROY, 0, 0);
        SetWindowProc(window, nullptr);
        SDL_Window* w = nullptr;
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          auto it = g_layerWindows.find(window);
          if (it == g_layerWindows.end()) return;
          w = it->second.sdl;
          g_layerWindows.erase(it);
          g_hints.erase(window);
          std::erase(g_changedWindows, window);
        }
        if (w) {
          ForgetX11Window(w);
          SDL_DestroyWindow(w);
        }
        done = true;
      },
      true);
  return done;
}

void DestroyAllPlatformWindows() {
  DestroyAllPlatformChildWindows();
  std::map<PlatformWindowId, LayerWindow> windows;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    windows.swap(g_layerWindows);
    g_hints.clear();
    g_changedWindows.clear();
  }
  for (auto& [id, lw] : windows) {
    SetWindowProc(id, nullptr);
    if (lw.sdl) {
      ForgetX11Window(lw.sdl);
      SDL_DestroyWindow(lw.sdl);
    }
  }
}

namespace {

// A pop-up menu window is override-redirect: mapped, it is on screen at
// once, and a put that follows on the same connection lands in it. SDL's
// show asks whether it is mapped and waits for the map's notification (two
// round trips), and on a desktop without a window manager gives it the
// input focus, which a menu never takes; SDL answers that focus event by
// releasing every grab of the program, the menu's own included. So such a
// window is mapped (raised) and unmapped here; SDL learns of both from the
// notifications, as the window layer does. False: not such a window, or a
// command that is not a plain show or hide.
void StopCrossingEventsWhileQuiet(Display* d, Window w);

bool ShowX11PopupWindow(SDL_Window* w, int32_t command) {
  const bool hide = command == SW_HIDE;
  const bool show = command == SW_SHOW || command == SW_SHOWNORMAL;
  Display* d = nullptr;
  Window xw = 0;
  if ((!hide && !show) || !(SDL_GetWindowFlags(w) & SDL_WINDOW_POPUP_MENU) || !X11Of(w, &d, &xw)) return false;
  if (hide) {
    XUnmapWindow(d, xw);
  } else {
    StopCrossingEventsWhileQuiet(d, xw);
    XMapRaised(d, xw);
  }
  XFlush(d);
  return true;
}

}  // namespace

void ShowPlatformWindow(PlatformWindowId window, int32_t command) {
  if (IsPlatformChildWindow(window)) {
    ShowPlatformChildWindow(window, command != SW_HIDE);
    return;
  }
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        uint8_t own = 0;
        if (command == SW_SHOWMAXIMIZED) own = OWN_MAXIMIZE;
        if (command == SW_MINIMIZE || command == SW_SHOWMINIMIZED) own = OWN_MINIMIZE;
        if (command == SW_RESTORE) own = OWN_RESTORE;
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          g_layerWindows[window].own |= own;
        }
        if (ShowX11PopupWindow(w, command)) {
          ApplyX11Hints(window);
          return;
        }
        Display* d = nullptr;
        Window xw = 0;
        switch (command) {
          case SW_HIDE: SDL_HideWindow(w); break;
          case SW_SHOWMAXIMIZED:
            SDL_ShowWindow(w);
            if (X11Of(w, &d, &xw) && X11Mapped(d, xw)) {
              // A window manager that will not maximise the window answers
              // nothing: the refusal is told at once.
              if (X11MaximizeAllowed(d, xw)) {
                RequestX11Maximized(d, xw, true);
              } else {
                Collect(window, CHANGE_MAXIMIZE_REFUSED, 0, 0);
              }
            } else {
              SDL_MaximizeWindow(w);
            }
            break;
          case SW_MINIMIZE:
          case SW_SHOWMINIMIZED: SDL_MinimizeWindow(w); break;
          case SW_RESTORE:
            if (!IsPlatformWindowIconic(window) && X11Of(w, &d, &xw) && X11Mapped(d, xw)) {
              if (X11Maximized(w) == 1) {
                RequestX11Maximized(d, xw, false);
              } else {
                // Nothing to restore: no change will be reported, so the
                // window's place and size are told at once, as a restore's
                // are.
                int sw = 0, sh = 0;
                SDL_GetWindowSize(w, &sw, &sh);
                KeptSizeOr(window, &sw, &sh);
                const int32_t inset = InsetOf(window);
                const uint32_t group = g_nextGroup++;
                {
                  std::lock_guard<std::mutex> g(g_layerLock);
                  LayerWindow& lw = g_layerWindows[window];
                  lw.own &= ~OWN_RESTORE;
                  lw.sentWidth = sw;
                  lw.sentHeight = std::max(sh - inset, 0);
                }
                PostChange(window, WM_WINDOWPOSCHANGED, 0, 0, group);
                PostChange(window, WM_SIZE, SIZE_RESTORED, PackPoint(sw, std::max(sh - inset, 0)), group);
              }
            } else {
              SDL_RestoreWindow(w);
            }
            break;
          default: SDL_ShowWindow(w); break;
        }
        if (!RealX11()) Record(Call("show", {window, command}));
        ApplyX11Hints(window);
      },
      false);
}

void MovePlatformWindow(PlatformWindowId window, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight) {
  // A child's position is in its parent's client area, its size its own.
  if (IsPlatformChildWindow(window)) {
    MovePlatformChildWindow(window, x, y, outerWidth, outerHeight);
    return;
  }
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          if (g_layerWindows[window].fullscreen) return;
        }
        const PlatformRect f = PlatformFrameExtents(window);
        // No client beyond the largest frame the engine draws: the window's
        // surface is allocated at its size (a script's 65536 x 65536 took
        // 16 GB).
        const int32_t cw = std::min(Sum32(outerWidth, -f.left, -f.right), kLargestClient);
        const int32_t ch = std::min(Sum32(outerHeight, -f.top, -f.bottom), kLargestClient);
        // The SDL window holds the menu bar's strip above the client.
        const int32_t inset = InsetOf(window);
        SDL_SetWindowPosition(w, Sum32(x, f.left), Sum32(y, f.top, -inset));
        // A move that keeps the size asks nothing more of the window
        // manager (SDL would wait for a resize that never comes).
        int32_t sw = 0, sh = 0;
        SDL_GetWindowSize(w, &sw, &sh);
        // A window that is all strip (the full-screen menu bar) has no
        // client rows left and still takes its width.
        if (cw > 0 && ch >= 0 && Sum32(ch, inset) > 0 && (cw != sw || Sum32(ch, inset) != sh)) {
          ResizeSdlWindow(window, w, cw, Sum32(ch, inset));
          RenewKeptSize(window, cw, Sum32(ch, inset));
        }
        if (!RealX11()) Record(Call("move", {window, x, y, outerWidth, outerHeight}));
      },
      true);
}

bool GetPlatformWindowRect(PlatformWindowId window, PlatformRect* out) {
  PlatformRect client;
  int32_t x = 0, y = 0;
  if (!GetPlatformClientRect(window, &client) || !PlatformClientOrigin(window, &x, &y)) return false;
  const PlatformRect f = PlatformFrameExtents(window);
  *out = {Sum32(x, -f.left), Sum32(y, -f.top), Sum32(x, client.right, f.right), Sum32(y, client.bottom, f.bottom)};
  return true;
}

bool GetPlatformClientRect(PlatformWindowId window, PlatformRect* out) {
  SDL_Window* w = SdlOf(window);
  if (!w) return false;
  int cw = 0, ch = 0;
  SDL_GetWindowSize(w, &cw, &ch);
  KeptSizeOr(window, &cw, &ch);
  *out = {0, 0, cw, std::max(ch - InsetOf(window), 0)};
  return true;
}

bool PlatformClientOrigin(PlatformWindowId window, int32_t* x, int32_t* y) {
  SDL_Window* w = SdlOf(window);
  if (!w) return false;
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(w, &wx, &wy);
  *x = wx;
  *y = Sum32(wy, InsetOf(window));
  return true;
}

void NotePlatformPointerWarp(int32_t x, int32_t y) {
  g_warpX.store(x, std::memory_order_relaxed);
  g_warpY.store(y, std::memory_order_relaxed);
  g_warpPending.store(1, std::memory_order_release);
}

void PlatformPointerPosition(int32_t* x, int32_t* y) {
  if (g_warpPending.load(std::memory_order_acquire)) {
    *x = g_warpX.load(std::memory_order_relaxed);
    *y = g_warpY.load(std::memory_order_relaxed);
    return;
  }
  int px = 0, py = 0;
  if (SDL_Window* focus = SDL_GetMouseFocus()) {
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(focus, &wx, &wy);
    SDL_GetMouseState(&px, &py);
    px += wx;
    py += wy;
  } else {
    SDL_GetGlobalMouseState(&px, &py);
  }
  *x = px;
  *y = py;
}

bool IsPlatformWindowIconic(PlatformWindowId window) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(window);
  return it != g_layerWindows.end() && it->second.iconic;
}

bool IsPlatformWindowMaximized(PlatformWindowId window) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(window);
  return it != g_layerWindows.end() && it->second.maximized;
}

bool IsPlatformWindowShown(PlatformWindowId window) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(window);
  return it != g_layerWindows.end() && it->second.shown;
}

PlatformRect PlatformFrameExtents(PlatformWindowId window) {
  SDL_Window* w = SdlOf(window);
  int top = 0, left = 0, bottom = 0, right = 0;
  // Only X11 windows have a frame to ask for: other drivers answer with an
  // error, which SDL keeps in memory of the calling thread (the frame
  // thread's would outlive it).
  if (w && RealX11() && SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  return {left, Sum32(top, InsetOf(window)), right, bottom};
}

void SetPlatformWindowTitle(PlatformWindowId window, const char* titleCp932) {
  const std::string title = Cp932ToUtf8Lossy(titleCp932 ? titleCp932 : "");
  RunOnMainThread(
      [=] {
        if (SDL_Window* w = SdlOf(window)) SDL_SetWindowTitle(w, title.c_str());
      },
      false);
}

void SetPlatformWindowLimits(PlatformWindowId window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                             int32_t maxHeight) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        // SDL's limits are of the whole SDL window, menu bar's strip included.
        const int32_t inset = InsetOf(window);
        SDL_SetWindowMinimumSize(w, minWidth > 0 ? minWidth : 1, Sum32(minHeight > 0 ? minHeight : 1, inset));
        if (maxWidth > 0 && maxHeight > 0) SDL_SetWindowMaximumSize(w, maxWidth, Sum32(maxHeight, inset));
        if (!RealX11()) Record(Call("limits", {window, minWidth, minHeight, maxWidth, maxHeight}));
        ApplyX11Hints(window);
      },
      true);
}

void SetPlatformWindowAspect(PlatformWindowId window, int32_t width, int32_t height) {
  RunOnMainThread(
      [=] {
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          if (!g_layerWindows.count(window)) return;
          g_hints[window].aspectW = width;
          g_hints[window].aspectH = height;
        }
        if (RealX11()) {
          ApplyX11Hints(window);
        } else {
          Record(Call("aspect", {window, width, height}));
        }
      },
      true);
}

void AskPlatformWindowLimits(PlatformWindowId window) {
  RunOnMainThread(
      [=] {
        if (IsKnownWindow(window)) AskMinMax(window);
      },
      true);
}

void SetPlatformWindowOpacity(PlatformWindowId window, int32_t alpha) {
  RunOnMainThread(
      [=] {
        if (SDL_Window* w = SdlOf(window)) {
          // Opacity is cosmetic: a driver without it leaves the window opaque.
          SDL_SetWindowOpacity(w, static_cast<float>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha) / 255.0f);
          if (!RealX11()) Record(Call("opacity", {window, alpha}));
        }
      },
      false);
}

void FlashPlatformWindow(PlatformWindowId window) {
  RunOnMainThread(
      [=] {
        if (SDL_Window* w = SdlOf(window)) {
          SDL_FlashWindow(w, SDL_FLASH_UNTIL_FOCUSED);
          if (!RealX11()) Record(Call("flash", {window}));
        }
      },
      false);
}

bool SetPlatformWindowShape(PlatformWindowId window, std::span<const PlatformRect> rects) {
  bool ok = false;
  RunOnMainThread(
      [&] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        // Client rectangles sit below the menu bar's strip, which stays
        // whole.
        const int32_t inset = InsetOf(window);
        std::vector<PlatformRect> moved;
        moved.reserve(rects.size() + 1);
        if (inset > 0) {
          int sw = 0, sh = 0;
          SDL_GetWindowSize(w, &sw, &sh);
          moved.push_back({0, 0, sw, inset});
        }
        for (const PlatformRect& r : rects) moved.push_back({r.left, Sum32(r.top, inset), r.right, Sum32(r.bottom, inset)});
        rects = moved;
        Display* d;
        Window xw;
        if (!X11Of(w, &d, &xw)) {
          std::string s = Call("shape", {window, static_cast<int64_t>(rects.size())});
          for (const PlatformRect& r : rects) s += Call("", {r.left, r.top, r.right, r.bottom});
          Record(s);
          ok = true;
          return;
        }
        std::vector<XRectangle> xr;
        xr.reserve(rects.size());
        for (const PlatformRect& r : rects) {
          xr.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                        static_cast<unsigned short>(r.right - r.left), static_cast<unsigned short>(r.bottom - r.top)});
        }
        int eventBase = 0, errorBase = 0;
        if (!XShapeQueryExtension(d, &eventBase, &errorBase)) return;
        XShapeCombineRectangles(d, xw, ShapeBounding, 0, 0, xr.data(), static_cast<int>(xr.size()), ShapeSet,
                                Unsorted);
        XFlush(d);
        ok = true;
      },
      true);
  return ok;
}

void StartPlatformWindowMove(PlatformWindowId window) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        Display* d;
        Window xw;
        if (!X11Of(w, &d, &xw)) {
          if (w) Record(Call("startmove", {window}));
          return;
        }
        int32_t gx = 0, gy = 0;
        PlatformPointerPosition(&gx, &gy);
        XUngrabPointer(d, CurrentTime);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = xw;
        ev.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = gx;
        ev.xclient.data.l[1] = gy;
        ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
        ev.xclient.data.l[3] = Button1;
        ev.xclient.data.l[4] = 1;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
        XFlush(d);
      },
      false);
}

void InvalidatePlatformWindow(PlatformWindowId window, bool erase) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(window);
  if (it == g_layerWindows.end()) return;
  it->second.invalid = 1;
  if (erase) it->second.erase = 1;
}

uint32_t PlatformX11Window(PlatformWindowId window) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(window);
  return it == g_layerWindows.end() ? 0 : it->second.x11;
}

SDL_Window* PlatformSdlWindow(PlatformWindowId window) { return SdlOf(window); }

int32_t PlatformDisplayAt(int32_t x, int32_t y, PlatformRect* bounds, PlatformRect* work) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return -1;
  const int32_t count = SDL_GetNumVideoDisplays();
  if (count < 1) return -1;
  // The display holding the point, else the nearest one.
  int32_t best = 0;
  int64_t bestDistance = INT64_MAX;
  for (int32_t i = 0; i < count; ++i) {
    SDL_Rect r;
    if (SDL_GetDisplayBounds(i, &r) != 0) continue;
    const int64_t dx = x < r.x ? r.x - x : x >= r.x + r.w ? x - (r.x + r.w - 1) : 0;
    const int64_t dy = y < r.y ? r.y - y : y >= r.y + r.h ? y - (r.y + r.h - 1) : 0;
    const int64_t distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  SDL_Rect r{};
  if (bounds && SDL_GetDisplayBounds(best, &r) == 0) *bounds = {r.x, r.y, r.x + r.w, r.y + r.h};
  if (work && SDL_GetDisplayUsableBounds(best, &r) == 0) *work = {r.x, r.y, r.x + r.w, r.y + r.h};
  return best;
}

bool PlatformDisplayBounds(int32_t display, PlatformRect* bounds, PlatformRect* work) {
  bool ok = false;
  RunOnMainThread(
      [&] {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0 || display < 0 || display >= SDL_GetNumVideoDisplays()) return;
        SDL_Rect r{};
        if (SDL_GetDisplayBounds(display, &r) != 0) return;
        if (bounds) *bounds = {r.x, r.y, r.x + r.w, r.y + r.h};
        if (work) {
          SDL_Rect u = r;
          SDL_GetDisplayUsableBounds(display, &u);
          *work = {u.x, u.y, u.x + u.w, u.y + u.h};
        }
        ok = true;
      },
      true);
  return ok;
}

void SetPlatformWindowFullscreen(PlatformWindowId window, bool on) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        int32_t x = 0, y = 0, cw = 0, ch = 0, frameLeft = 0, frameTop = 0;
        bool wasMaximized = false;
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          LayerWindow& lw = g_layerWindows[window];
          if ((lw.fullscreen != 0) == on) return;
          if (!on) {
            x = lw.windowedX, y = lw.windowedY, cw = lw.windowedW, ch = lw.windowedH;
            frameLeft = lw.windowedFrameLeft, frameTop = lw.windowedFrameTop;
            wasMaximized = lw.windowedMaximized != 0;
            // A window maximised before comes back as the normal window it
            // was (the engine then restores it, as from a maximised one):
            // window managers differ in what they give back, and SDL may
            // take the maximised state away on the way.
            if (wasMaximized && lw.normalW > 0 && lw.normalH > 0) {
              x = lw.normalX, y = lw.normalY, cw = lw.normalW, ch = lw.normalH;
              frameLeft = lw.normalFrameLeft, frameTop = lw.normalFrameTop;
            }
          }
        }
        if (on) {
          SDL_GetWindowPosition(w, &x, &y);
          SDL_GetWindowSize(w, &cw, &ch);
          const PlatformRect f = PlatformFrameExtents(window);
          const int32_t real = X11Maximized(w);
          std::lock_guard<std::mutex> g(g_layerLock);
          LayerWindow& lw = g_layerWindows[window];
          lw.windowedX = x, lw.windowedY = y, lw.windowedW = cw, lw.windowedH = ch;
          lw.windowedFrameLeft = f.left, lw.windowedFrameTop = f.top;
          lw.windowedMaximized = real >= 0 ? static_cast<uint8_t>(real) : lw.maximized;
          lw.fullscreen = 1;
        }
        if (on) ApplyX11Hints(window);
        if (on) ForgetKeptSize(window);
        SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
        if (!on) {
          {
            std::lock_guard<std::mutex> g(g_layerLock);
            g_layerWindows[window].fullscreen = 0;
          }
          // The windowed rectangle again. SDL puts it back under X11, but
          // by the frame it knows, which is the full-screen window's (none)
          // until the window manager's new extents arrive with a later
          // event: the frame would stand where the client stood. So the
          // frame is moved where it was, by the extents it had then.
          // The window manager restores the window in its own time: the
          // size is asked for again should it report another.
          Display* d = nullptr;
          Window xw = 0;
          if (wasMaximized && X11Of(w, &d, &xw)) RequestX11Maximized(d, xw, false);
          {
            std::lock_guard<std::mutex> g(g_layerLock);
            LayerWindow& lw = g_layerWindows[window];
            lw.windowedMaximized = 0;
            if (wasMaximized) lw.maximized = 0;
          }
          if (cw > 0 && ch > 0) {
            ResizeSdlWindow(window, w, cw, ch);
            KeepSize(window, cw, ch);
          }
          if (X11Of(w, &d, &xw)) {
            XMoveWindow(d, xw, x - frameLeft, y - frameTop);
            XFlush(d);
          } else {
            SDL_SetWindowPosition(w, x, y);
          }
        }
        if (!RealX11()) Record(Call("fullscreen", {window, on ? 1 : 0}));
        if (!on) ApplyX11Hints(window);
      },
      true);
}

bool IsPlatformWindowFullscreen(PlatformWindowId window) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(window);
  return it != g_layerWindows.end() && it->second.fullscreen;
}

bool PlatformFullscreenSupported() {
  bool supported = true;
  RunOnMainThread(
      [&] {
        if (!RealX11()) return;
        Display* d = nullptr;
        if (!AnyX11Display(&d)) return;
        supported = false;
        const Atom supportedAtom = XInternAtom(d, "_NET_SUPPORTED", True);
        const Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", True);
        if (supportedAtom == 0 || fullscreen == 0) return;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), supportedAtom, 0, 4096, False, XA_ATOM, &type, &format,
                               &count, &after, &data) != Success) {
          return;
        }
        if (data && type == XA_ATOM && format == 32) {
          const Atom* atoms = reinterpret_cast<const Atom*>(data);
          for (unsigned long i = 0; i < count; ++i) {
            if (atoms[i] == fullscreen) supported = true;
          }
        }
        if (data) XFree(data);
      },
      true);
  return supported;
}

bool PlatformDisplayHasMode(int32_t display, int32_t width, int32_t height, int32_t bitsPerPixel) {
  bool found = false;
  RunOnMainThread(
      [&] {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
        const int32_t count = SDL_GetNumDisplayModes(display);
        for (int32_t i = 0; i < count && !found; ++i) {
          SDL_DisplayMode mode{};
          if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
          found = mode.w == width && mode.h == height &&
                  static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format)) == bitsPerPixel;
        }
      },
      true);
  return found;
}

void SetPlatformWindowZOrder(PlatformWindowId window, PlatformZOrder order, PlatformWindowId sibling) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        if (order == PLATFORM_Z_TOPMOST || order == PLATFORM_Z_NOTOPMOST) {
          SDL_SetWindowAlwaysOnTop(w, order == PLATFORM_Z_TOPMOST ? SDL_TRUE : SDL_FALSE);
        }
        Display* d = nullptr;
        Window xw = 0;
        if (!X11Of(w, &d, &xw)) {
          Record(Call("zorder", {window, order, order == PLATFORM_Z_BEHIND ? sibling : 0}));
          return;
        }
        if (order == PLATFORM_Z_TOP) XRaiseWindow(d, xw);
        if (order == PLATFORM_Z_BOTTOM) XLowerWindow(d, xw);
        if (order == PLATFORM_Z_BEHIND) {
          Display* sd = nullptr;
          Window sw = 0;
          if (!X11Of(SdlOf(sibling), &sd, &sw)) return;
          // The window manager receives it as a restack request against
          // the sibling's frame.
          XWindowChanges changes{};
          changes.sibling = sw;
          changes.stack_mode = Below;
          XReconfigureWMWindow(d, xw, DefaultScreen(d), CWSibling | CWStackMode, &changes);
        }
        // The request leaves with the next flush: the event pump's, which the
        // main loop runs every pass, or the caller's round trip. A flush of
        // its own would hand the window manager the restack before the rest
        // of the pass's requests.
      },
      false);
}

void SetPlatformWindowMaximizeBox(PlatformWindowId window, bool on) {
  RunOnMainThread(
      [=] {
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          if (!g_layerWindows.count(window)) return;
          Hints& h = g_hints[window];
          h.maximizeBox = on ? 1 : 0;
          h.maximizeBoxRemoved = on ? 0 : 1;
        }
        if (RealX11()) {
          ApplyX11Hints(window);
        } else {
          Record(Call("maximizebox", {window, on ? 1 : 0}));
        }
      },
      false);
}

void SetPlatformWindowResizable(PlatformWindowId window, bool on) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        bool pinnable = false;
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          LayerWindow& lw = g_layerWindows[window];
          pinnable = lw.pinnable;
          // Pinned at the size it has, or is about to have.
          if (pinnable && !on && !lw.pinned) {
            SDL_GetWindowSize(w, &lw.pinW, &lw.pinH);
            if (lw.keepUntil != 0) lw.pinW = lw.keepW, lw.pinH = lw.keepH;
          }
          if (pinnable) lw.pinned = on ? 0 : 1;
        }
        // A maximisable window stays resizable for SDL: only its hints
        // change.
        if (!pinnable) SDL_SetWindowResizable(w, on ? SDL_TRUE : SDL_FALSE);
        if (!RealX11()) Record(Call("resizable", {window, on ? 1 : 0}));
        // SDL rewrote the size hints and the Motif functions.
        ApplyX11Hints(window);
      },
      false);
}

void ActivatePlatformWindow(PlatformWindowId window) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        SDL_RaiseWindow(w);
        if (!RealX11()) Record(Call("activate", {window}));
      },
      false);
}

const uint32_t* ProgramIconPixels() {
  static const auto pixels = [] {
    std::array<uint32_t, 32 * 32> p{};
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 32; ++x) {
        const int32_t dx = x < 16 ? 15 - x : x - 16, dy = y < 16 ? 15 - y : y - 16;
        p[y * 32 + x] = dx + dy < 13 ? 0xFFFFB020u : 0xFF2B3A55u;
      }
    }
    return p;
  }();
  return pixels.data();
}

bool PlatformWorkArea(PlatformRect* out) {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  SDL_Rect r;
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
  *out = {r.x, r.y, r.x + r.w, r.y + r.h};
  return true;
}

void GetPlatformKeyboardState(uint8_t out[256]) {
  for (int32_t k = 0; k < 256; ++k) {
    uint8_t latch = 1;
    const bool latched = g_latch[k].compare_exchange_strong(latch, 2, std::memory_order_relaxed) || latch == 2;
    out[k] = static_cast<uint8_t>(g_keys[k].load(std::memory_order_relaxed) | (latched ? 0x80 : 0));
  }
}

void ClearPlatformKeyboardState() {
  for (int32_t k = 0; k < 256; ++k) {
    g_keys[k].store(0, std::memory_order_relaxed);
    g_latch[k].store(0, std::memory_order_relaxed);
  }
}

void ReleaseSeenKeyLatches() {
  for (std::atomic<uint8_t>& latch : g_latch) {
    uint8_t seen = 2;
    latch.compare_exchange_strong(seen, 0, std::memory_order_relaxed);
  }
}

void SetPlatformKey(uint32_t vk, bool down) {
  if (vk >= 256) return;
  g_keys[vk].store(down ? 0x80 : 0, std::memory_order_relaxed);
  if (down) g_latch[vk].store(1, std::memory_order_relaxed);
}

uint32_t VirtualKeyFromScancode(int32_t sc, bool numLock) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return static_cast<uint32_t>('A' + (sc - SDL_SCANCODE_A));
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return static_cast<uint32_t>('1' + (sc - SDL_SCANCODE_1));
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return static_cast<uint32_t>(0x70 + (sc - SDL_SCANCODE_F1));
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return static_cast<uint32_t>(0x7C + (sc - SDL_SCANCODE_F13));
  // The numeric pad: digits and the point with NumLock, the cursor keys
  // without (as the pad does on Windows).
  struct Pad {
    int32_t sc;
    uint32_t withLock, without;
  };
  static const Pad kPad[] = {
      {SDL_SCANCODE_KP_0, 0x60, 0x2D}, {SDL_SCANCODE_KP_1, 0x61, 0x23}, {SDL_SCANCODE_KP_2, 0x62, 0x28},
      {SDL_SCANCODE_KP_3, 0x63, 0x22}, {SDL_SCANCODE_KP_4, 0x64, 0x25}, {SDL_SCANCODE_KP_5, 0x65, 0x0C},
      {SDL_SCANCODE_KP_6, 0x66, 0x27}, {SDL_SCANCODE_KP_7, 0x67, 0x24}, {SDL_SCANCODE_KP_8, 0x68, 0x26},
      {SDL_SCANCODE_KP_9, 0x69, 0x21}, {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x2E},
  };
  for (const Pad& p : kPad) {
    if (p.sc == sc) return numLock ? p.withLock : p.without;
  }
  struct Pair {
    int32_t sc;
    uint32_t vk;
  };
  // Windows US positions for the keys both layouts share, and the JIS keys.
  static const Pair kKeys[] = {
      {SDL_SCANCODE_0, 0x30},          {SDL_SCANCODE_BACKSPACE, 0x08},   {SDL_SCANCODE_TAB, 0x09},
      {SDL_SCANCODE_RETURN, 0x0D},     {SDL_SCANCODE_KP_ENTER, 0x0D},    {SDL_SCANCODE_PAUSE, 0x13},
      {SDL_SCANCODE_CAPSLOCK, 0x14},   {SDL_SCANCODE_ESCAPE, 0x1B},      {SDL_SCANCODE_SPACE, 0x20},
      {SDL_SCANCODE_PAGEUP, 0x21},     {SDL_SCANCODE_PAGEDOWN, 0x22},    {SDL_SCANCODE_END, 0x23},
      {SDL_SCANCODE_HOME, 0x24},       {SDL_SCANCODE_LEFT, 0x25},        {SDL_SCANCODE_UP, 0x26},
      {SDL_SCANCODE_RIGHT, 0x27},      {SDL_SCANCODE_DOWN, 0x28},        {SDL_SCANCODE_PRINTSCREEN, 0x2C},
      {SDL_SCANCODE_INSERT, 0x2D},     {SDL_SCANCODE_DELETE, 0x2E},      {SDL_SCANCODE_HELP, 0x2F},
      {SDL_SCANCODE_LGUI, 0x5B},       {SDL_SCANCODE_RGUI, 0x5C},        {SDL_SCANCODE_APPLICATION, 0x5D},
      {SDL_SCANCODE_KP_MULTIPLY, 0x6A}, {SDL_SCANCODE_KP_PLUS, 0x6B},    {SDL_SCANCODE_KP_MINUS, 0x6D},
      {SDL_SCANCODE_KP_DIVIDE, 0x6F},  {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_SCROLLLOCK, 0x91},
      {SDL_SCANCODE_LSHIFT, 0xA0},     {SDL_SCANCODE_RSHIFT, 0xA1},      {SDL_SCANCODE_LCTRL, 0xA2},
      {SDL_SCANCODE_RCTRL, 0xA3},      {SDL_SCANCODE_LALT, 0xA4},        {SDL_SCANCODE_RALT, 0xA5},
      {SDL_SCANCODE_SEMICOLON, 0xBA},  {SDL_SCANCODE_EQUALS, 0xBB},      {SDL_SCANCODE_COMMA, 0xBC},
      {SDL_SCANCODE_MINUS, 0xBD},      {SDL_SCANCODE_PERIOD, 0xBE},      {SDL_SCANCODE_SLASH, 0xBF},
      {SDL_SCANCODE_GRAVE, 0xC0},      {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_BACKSLASH, 0xDC},
      {SDL_SCANCODE_RIGHTBRACKET, 0xDD}, {SDL_SCANCODE_APOSTROPHE, 0xDE},
      // JIS: ro, yen, henkan, muhenkan, kana.
      {SDL_SCANCODE_INTERNATIONAL1, 0xE2}, {SDL_SCANCODE_INTERNATIONAL3, 0xDC},
      {SDL_SCANCODE_INTERNATIONAL4, 0x1C}, {SDL_SCANCODE_INTERNATIONAL5, 0x1D},
      {SDL_SCANCODE_INTERNATIONAL2, 0x15}, {SDL_SCANCODE_LANG1, 0x15},
  };
  for (const Pair& p : kKeys) {
    if (p.sc == sc) return p.vk;
  }
  return 0;
}

int32_t ShowPlatformCursor(bool show) {
  const int32_t counter = show ? ++g_cursorCounter : --g_cursorCounter;
  const int32_t visible = counter >= 0 ? SDL_ENABLE : SDL_DISABLE;
  RunOnMainThread(
      [visible] {
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_ShowCursor(visible);
      },
      false);
  return counter;
}

void MarkMainThread() { g_mainThread.store(std::this_thread::get_id()); }

bool OnMainThread() {
  const std::thread::id main = g_mainThread.load();
  return main == std::thread::id{} || main == std::this_thread::get_id();
}

void RunOnMainThread(std::function<void()> task, bool wait) {
  if (OnMainThread()) {
    task();
    return;
  }
  std::unique_lock<std::mutex> lock(g_taskLock);
  bool done = false;
  g_tasks.push_back({std::move(task), wait ? &done : nullptr});
  g_taskPosted.notify_all();
  WakeOutsideWait();
  if (!wait) return;
  g_taskDone.wait(lock, [&] { return done; });
}

void RunMainThreadTasks() {
  for (;;) {
    MainThreadTask task;
    {
      std::lock_guard<std::mutex> g(g_taskLock);
      if (g_tasks.empty()) return;
      task = std::move(g_tasks.front());
      g_tasks.pop_front();
    }
    task.run();
    if (task.done) {
      std::lock_guard<std::mutex> g(g_taskLock);
      *task.done = true;
      g_taskDone.notify_all();
    }
  }
}

void WaitForMainThreadTasks(const std::function<bool()>& done, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(g_taskLock);
  g_taskPosted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !g_tasks.empty() || done(); });
}

void WakeMainThreadWait() {
  {
    std::lock_guard<std::mutex> g(g_taskLock);
    g_taskPosted.notify_all();
  }
  WakeOutsideWait();
}

bool MainThreadTasksWaiting() {
  std::lock_guard<std::mutex> g(g_taskLock);
  return !g_tasks.empty();
}

bool DesktopConnectionIdle(int* fd) {
  *fd = -1;
  Display* d = nullptr;
  if (!AnyX11Display(&d) || !d) return true;
  *fd = ConnectionNumber(d);
  // Sends what is buffered and reads what has arrived: an event already in
  // Xlib's queue would never make the descriptor readable.
  return XPending(d) == 0;
}

bool TakeDroppedFiles(uint64_t handle, std::vector<std::string>* paths) {
  std::lock_guard<std::mutex> g(g_dropLock);
  auto it = g_drops.find(handle);
  if (it == g_drops.end()) return false;
  if (paths) *paths = std::move(it->second);
  g_drops.erase(it);
  return true;
}

uint64_t MakeDropHandle(std::vector<std::string> paths) {
  std::lock_guard<std::mutex> g(g_dropLock);
  const uint64_t handle = g_nextDrop++;
  g_drops[handle] = std::move(paths);
  return handle;
}

std::vector<std::string> TakeWindowLayerCalls() {
  std::lock_guard<std::mutex> g(g_callLock);
  std::vector<std::string> calls;
  calls.swap(g_calls);
  return calls;
}

bool (*g_textFieldInput)(const SDL_Event& e) = nullptr;

bool WindowLayerTranslate(const SDL_Event& e) {
  if (e.type == SDL_WINDOWEVENT) {
    TranslateWindowEvent(e.window);
    return true;
  }
  if (e.type == SDL_JOYDEVICEADDED || e.type == SDL_JOYDEVICEREMOVED || e.type == SDL_CONTROLLERDEVICEADDED ||
      e.type == SDL_CONTROLLERDEVICEREMOVED) {
    JoystickDeviceEvent(e);
    return true;
  }
  // Input keeps its order against the window changes collected so far.
  switch (e.type) {
    case SDL_MOUSEMOTION:
    {
      g_warpPending.store(0, std::memory_order_release);
      FlushChanges();
      // Motion over the menu bar's strip is not the client's.
      const int32_t inset = InsetOf(e.motion.windowID);
      if (inset > 0 && g_clientInsetHooks.hover) g_clientInsetHooks.hover(e.motion.windowID, e.motion.x, e.motion.y);
      if (e.motion.y < inset) return true;
      PostEngineMessage(e.motion.windowID, WM_MOUSEMOVE, MouseKeyState(), PackPoint(e.motion.x, e.motion.y - inset));
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      FlushChanges();
      TranslateButton(e, e.type == SDL_MOUSEBUTTONDOWN);
      return true;
    case SDL_MOUSEWHEEL: {
      FlushChanges();
      // 120 per notch; positive turned away from the user.
      int32_t delta = e.wheel.y * 120;
      if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
      if (delta == 0) return true;
      int32_t x = 0, y = 0;
      PlatformPointerPosition(&x, &y);
      const uint64_t wp =
          (static_cast<uint64_t>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16) | MouseKeyState();
      PostEngineMessage(e.wheel.windowID, WM_MOUSEWHEEL, wp, PackPoint(x, y));
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      FlushChanges();
      TranslateKey(e, e.type == SDL_KEYDOWN);
      return true;
    case SDL_TEXTINPUT:
    case SDL_TEXTEDITING:
      if (g_textFieldInput) g_textFieldInput(e);
      return true;
    case SDL_DROPBEGIN:
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
    case SDL_DROPCOMPLETE:
      FlushChanges();
      if (e.type != SDL_DROPTEXT) TranslateDrop(e.drop);
      if (e.drop.file) SDL_free(e.drop.file);
      return true;
    default:
      return false;
  }
}

void WindowLayerEndPump() {
  FlushChanges();
  PollJoystickSnapshot();
}

bool WindowLayerNextPaint(EngineMessage* out) {
  std::lock_guard<std::mutex> g(g_layerLock);
  for (auto& [id, lw] : g_layerWindows) {
    if (!lw.invalid) continue;
    if (lw.erase) {
      lw.erase = 0;
      *out = {id, WM_ERASEBKGND, 0, 0};
      return true;
    }
    lw.invalid = 0;
    *out = {id, WM_PAINT, 0, 0};
    return true;
  }
  return false;
}

bool WindowLayerDispatch(const EngineMessage& m, int64_t* result) {
  if (m.group == 0) return false;
  *result = 0;
  if (m.group == g_swallowedGroup) return true;
  if (m.message == WM_GETMINMAXINFO && m.lParam == 0) {
    *result = AskMinMax(m.window);
    return true;
  }
  if (m.message == WM_SIZE) {
    // The change a system command announced shows once its size is sent
    // (and only when the command was not swallowed).
    *result = SendEngineMessage(m.window, m.message, m.wParam, m.lParam);
    if (m.wParam != SIZE_MINIMIZED) InvalidatePlatformWindow(m.window, true);
    return true;
  }
  if (m.message != WM_SYSCOMMAND) return false;
  const uint8_t before = g_dispatchingAnnounced;
  g_dispatchingAnnounced = 1;
  g_announcedPassedOn = 0;
  *result = SendEngineMessage(m.window, m.message, m.wParam, m.lParam);
  g_dispatchingAnnounced = before;
  if (g_announcedPassedOn) return true;
  // Swallowed: nothing more of this change reaches the procedure, and a
  // maximise or minimise the desktop already made is undone.
  g_swallowedGroup = m.group;
  const uint64_t command = m.wParam & 0xFFF0;
  if (command == SC_MAXIMIZE || command == SC_MINIMIZE) {
    if (SDL_Window* w = SdlOf(m.window)) {
      {
        std::lock_guard<std::mutex> g(g_layerLock);
        g_layerWindows[m.window].own |= OWN_RESTORE;
      }
      SDL_RestoreWindow(w);
      if (!RealX11()) Record(Call("restore", {m.window}));
    }
  }
  return true;
}

int64_t WindowLayerDefaultProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  switch (message) {
    case WM_SYSCOMMAND: {
      if (g_dispatchingAnnounced) g_announcedPassedOn = 1;
      const uint64_t command = wParam & 0xFFF0;
      if (command == SC_CLOSE) {
        SendEngineMessage(window, WM_CLOSE, 0, 0);
        return 0;
      }
      // A change the desktop made has happened already.
      if (g_dispatchingAnnounced) return 0;
      if (command == SC_MAXIMIZE) ShowPlatformWindow(window, SW_SHOWMAXIMIZED);
      if (command == SC_MINIMIZE) ShowPlatformWindow(window, SW_MINIMIZE);
      if (command == SC_RESTORE) ShowPlatformWindow(window, SW_RESTORE);
      return 0;
    }
    case WM_ERASEBKGND:
      FillBlack(window);
      return 1;
    case WM_PAINT: {
      int32_t inset = 0;
      {
        std::lock_guard<std::mutex> g(g_layerLock);
        auto it = g_layerWindows.find(window);
        if (it != g_layerWindows.end()) {
          it->second.invalid = it->second.erase = 0;
          inset = it->second.inset;
        }
      }
      if (inset > 0 && g_clientInsetHooks.paint) g_clientInsetHooks.paint(window);
      return 0;
    }
    case WM_NCLBUTTONDOWN:
      if (wParam == HTCAPTION) StartPlatformWindowMove(window);
      if (wParam == HTMENU && g_clientInsetHooks.press) {
        g_clientInsetHooks.press(window, static_cast<int16_t>(lParam & 0xFFFF),
                                 static_cast<int16_t>((lParam >> 16) & 0xFFFF));
      }
      return 0;
    case WM_SYSKEYDOWN:
      if (g_clientInsetHooks.altKey && InsetOf(window) > 0) g_clientInsetHooks.altKey(window, static_cast<uint32_t>(wParam));
      return 0;
    default:
      return 0;
  }
}

ClientInsetHooks g_clientInsetHooks = {nullptr, nullptr, nullptr, nullptr};

void SetPlatformClientInset(PlatformWindowId window, int32_t top, bool keepClient) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        const int32_t inset = std::max(top, 0);
        int32_t before = 0;
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          LayerWindow& lw = g_layerWindows[window];
          before = lw.inset;
          lw.inset = inset;
        }
        if (keepClient && inset != before) {
          // The SDL window's top-left is the outer top-left below the
          // window manager's frame: it stays, and the client moves down.
          int sw = 0, sh = 0, minW = 0, minH = 0, maxW = 0, maxH = 0;
          SDL_GetWindowSize(w, &sw, &sh);
          // A size asked for that the window manager may not have reported
          // yet (leaving full screen) is the one the strip is added to.
          {
            std::lock_guard<std::mutex> g(g_layerLock);
            const LayerWindow& lw = g_layerWindows[window];
            if (lw.keepUntil != 0) sw = lw.keepW, sh = lw.keepH;
          }
          SDL_GetWindowMinimumSize(w, &minW, &minH);
          SDL_GetWindowMaximumSize(w, &maxW, &maxH);
          SDL_SetWindowMinimumSize(w, minW, std::max(minH + inset - before, 1));
          if (maxW > 0 && maxH > 0) SDL_SetWindowMaximumSize(w, maxW, std::max(maxH + inset - before, 1));
          ResizeSdlWindow(window, w, sw, std::max(sh + inset - before, 1));
          KeepSize(window, sw, std::max(sh + inset - before, 1));
        }
        if (!RealX11()) Record(Call("inset", {window, inset, keepClient ? 1 : 0}));
        ApplyX11Hints(window);
        InvalidatePlatformWindow(window, true);
      },
      true);
}

int32_t PlatformClientInset(PlatformWindowId window) { return InsetOf(window); }

namespace {
Display* g_grabDisplay = nullptr;

// SDL answers an EnterNotify on one of its windows by setting its own grabs
// again, which for a window without SDL's grab flags releases every grab of
// the connection, and a LeaveNotify by releasing the keyboard's: the menu
// mapped under the pointer, the pointer grab's own crossing into it, or the
// pointer moving from a menu to the game's window ended the menu's grabs
// at once (and cost round trips each). While a menu is open the program's
// windows select no crossing events; SDL follows the pointer by its
// motion, and by the crossing events the release makes.
Display* g_quietDisplay = nullptr;
// SDL holds the pointer while a button is down (its automatic capture) and
// ends that by releasing every grab when the button comes up: a menu opened
// by a press lost its grab on the release. The capture is off while a menu
// is open; the hint's value before (null: SDL's default) comes back after.
bool g_autoCaptureOff = false;
std::string g_autoCaptureBefore;
bool g_autoCaptureWasSet = false;
constexpr long kCrossingMask = EnterWindowMask | LeaveWindowMask;
// The events SDL selected on each X window (read once: SDL selects them
// when it makes the window).
std::map<Window, long> g_selectedEvents;
// The windows whose crossing events are off.
std::vector<Window> g_crossingOff;

void StopCrossingEventsOf(Display* d, Window w) {
  if (std::find(g_crossingOff.begin(), g_crossingOff.end(), w) != g_crossingOff.end()) return;
  auto it = g_selectedEvents.find(w);
  if (it == g_selectedEvents.end()) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, w, &a)) return;
    it = g_selectedEvents.emplace(w, a.your_event_mask).first;
  }
  if (!(it->second & kCrossingMask)) return;
  XSelectInput(d, w, it->second & ~kCrossingMask);
  g_crossingOff.push_back(w);
}

void StopCrossingEvents(Display* d) {
  std::vector<Window> windows;
  {
    std::lock_guard<std::mutex> g(g_layerLock);
    for (auto& [id, lw] : g_layerWindows)
      if (lw.sdl && lw.x11 != 0) windows.push_back(lw.x11);
  }
  for (Window w : windows) StopCrossingEventsOf(d, w);
}

// A menu window shown while a menu is open (a submenu's).
void StopCrossingEventsWhileQuiet(Display* d, Window w) {
  if (g_quietDisplay == d) StopCrossingEventsOf(d, w);
}

void RestoreCrossingEvents(Display* d) {
  for (Window w : g_crossingOff) {
    bool known = false;
    {
      std::lock_guard<std::mutex> g(g_layerLock);
      for (auto& [id, lw] : g_layerWindows) known = known || (lw.sdl && lw.x11 == w);
    }
    // A window destroyed meanwhile is left alone (and forgotten).
    if (known) {
      XSelectInput(d, w, g_selectedEvents[w]);
    } else {
      g_selectedEvents.erase(w);
    }
  }
  g_crossingOff.clear();
}
// The game's cursor while a menu shows the arrow.
SDL_Cursor* g_cursorBeforeMenu = nullptr;
int g_cursorShownBeforeMenu = -1;
}  // namespace

void GrabPlatformInput(PlatformWindowId window) {
  // A menu shows the arrow, whatever cursor the game chose or hid.
  static SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
  if (g_cursorShownBeforeMenu < 0) {
    g_cursorBeforeMenu = SDL_GetCursor();
    g_cursorShownBeforeMenu = SDL_ShowCursor(SDL_QUERY);
    if (arrow) SDL_SetCursor(arrow);
    SDL_ShowCursor(SDL_ENABLE);
  }
  Display* d;
  Window xw;
  if (!X11Of(SdlOf(window), &d, &xw)) {
    if (SdlOf(window)) Record(Call("grab", {window}));
    return;
  }
  XGrabPointer(d, xw, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync, GrabModeAsync,
               None, None, CurrentTime);
  XGrabKeyboard(d, xw, True, GrabModeAsync, GrabModeAsync, CurrentTime);
  XFlush(d);
  g_grabDisplay = d;
}

void ReleasePlatformInput() {
  if (g_cursorShownBeforeMenu >= 0) {
    if (g_cursorBeforeMenu) SDL_SetCursor(g_cursorBeforeMenu);
    SDL_ShowCursor(g_cursorShownBeforeMenu);
    g_cursorShownBeforeMenu = -1;
    g_cursorBeforeMenu = nullptr;
  }
  // The crossing events the release makes tell SDL where the pointer is.
  if (g_quietDisplay) RestoreCrossingEvents(g_quietDisplay);
  g_quietDisplay = nullptr;
  if (g_autoCaptureOff) {
    if (g_autoCaptureWasSet) {
      SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, g_autoCaptureBefore.c_str());
    } else {
      SDL_ResetHint(SDL_HINT_MOUSE_AUTO_CAPTURE);
    }
    g_autoCaptureOff = false;
  }
  if (!g_grabDisplay) return;
  XUngrabPointer(g_grabDisplay, CurrentTime);
  XUngrabKeyboard(g_grabDisplay, CurrentTime);
  XFlush(g_grabDisplay);
  g_grabDisplay = nullptr;
}

void QuietPlatformCrossings() {
  if (g_quietDisplay) return;
  Display* d = nullptr;
  if (!AnyX11Display(&d)) return;
  g_quietDisplay = d;
  StopCrossingEvents(d);
  // Ended now (a capture of the press that opens the menu), before the
  // menu's own grab.
  const char* before = SDL_GetHint(SDL_HINT_MOUSE_AUTO_CAPTURE);
  g_autoCaptureWasSet = before != nullptr;
  g_autoCaptureBefore = before ? before : "";
  SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
  g_autoCaptureOff = true;
}

void WaitPlatformEvents(uint32_t ms) { SDL_WaitEventTimeout(nullptr, static_cast<int>(ms)); }

bool PlatformHasFocus() { return SDL_GetKeyboardFocus() != nullptr; }

bool QueryPlatformPointer(int32_t* x, int32_t* y) {
  Display* d = nullptr;
  if (!AnyX11Display(&d)) return false;
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask)) return false;
  *x = rx;
  *y = ry;
  return true;
}

void ResetWindowLayer() {
  DestroyAllPlatformWindows();
  ClearPlatformKeyboardState();
  {
    std::lock_guard<std::mutex> g(g_dropLock);
    g_drops.clear();
    g_openDrops.clear();
  }
  {
    std::lock_guard<std::mutex> g(g_callLock);
    g_calls.clear();
  }
  g_swallowedGroup = 0;
  g_dispatchingAnnounced = 0;
  g_cursorCounter.store(0);
  g_warpPending.store(0);
  ResetJoysticks();
}
