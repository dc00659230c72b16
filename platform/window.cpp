// The window layer's windows: their making and destruction, the program's
// icon, the calls on a window that need no size or state of it (title,
// opacity, flashing, shape, stacking, moves by the desktop), the displays,
// the recorded calls and the layer's reset.
#include "platform/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/childwindow.h"
#include "platform/instance.h"
#include "platform/joystick.h"
#include "platform/text.h"
#include "platform/window_internal.h"
#include "platform/x11_errors.h"

// Guards g_layerWindows, g_hints and g_changedWindows together; the helpers below that lock it
// (InsetOf, SdlOf, IsKnownWindow) must not be called while it is held, since a std::mutex does not
// re-enter.
std::mutex g_layerLock;
std::map<PlatformWindowId, LayerWindow> g_layerWindows;
// Windows with collected changes, in the order they first changed.
std::vector<PlatformWindowId> g_changedWindows;
std::atomic<uint8_t> g_changesCollected{0};
std::atomic<uint32_t> g_nextGroup{1};

std::mutex g_callLock;
std::vector<std::string> g_calls;

// The height of the strip kept at the top of the window above the client area; 0 for a window the
// layer does not know.
int32_t InsetOf(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  return it == g_layerWindows.end() ? 0 : it->second.inset;
}

// Decides between real X11 requests and recorded calls: false before SDL's video is up or under
// any other video driver, so the recorded calls then stand in for what the X server would have
// received.
bool RealX11() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver && SDL_strcmp(driver, "x11") == 0;
}

// Calls recorded here stay until TakeWindowLayerCalls swaps them out or ResetWindowLayer clears
// them.
void Record(const std::string& call) {
  std::lock_guard<std::mutex> g(g_callLock);
  g_calls.push_back(call);
}

// Joins a name and its numbers with single spaces, e.g. Call("opacity", {5, 128}) gives "opacity 5
// 128"; an empty name gives only the leading-space numbers, which the shape record appends per
// rectangle. The 24-byte buffer holds a space, the longest int64 text and the terminator.
std::string Call(const char* name, std::initializer_list<int64_t> values) {
  std::string s = name;
  for (int64_t v : values) {
    char buf[24];
    snprintf(buf, sizeof buf, " %lld", static_cast<long long>(v));
    s += buf;
  }
  return s;
}

// The lock covers only the lookup; the returned window is used afterwards on the main thread,
// which is where windows are also destroyed.
SDL_Window* SdlOf(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  return it == g_layerWindows.end() ? nullptr : it->second.sdl;
}

// The X11 display and window behind an SDL window; false under any other
// driver.
bool X11Of(SDL_Window* w, Display** display, Window* window) {
  // On false the display and window outputs are left untouched, so callers must not read them
  // then.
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
  // The window pointer is picked under the lock and queried after it is released.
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

// A coordinate sum that stays in range (a script may put a window at any
// 32-bit position).
int32_t Sum32(int64_t a, int64_t b, int64_t c) {
  // Example: a top of INT32_MAX plus an inset of 20 clamps to INT32_MAX instead of wrapping
  // negative.
  return static_cast<int32_t>(std::clamp<int64_t>(a + b + c, INT32_MIN, INT32_MAX));
}

// Packs like a Windows lParam: x in the low 16 bits, y in the high; negatives wrap, so x = -1, y =
// 2 gives 0x0002FFFF.
int64_t PackPoint(int32_t x, int32_t y) {
  return static_cast<int64_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) |
                              static_cast<uint16_t>(x));
}

bool IsKnownWindow(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  return g_layerWindows.count(id) != 0;
}

namespace {

// SDL_CreateRGBSurfaceWithFormatFrom does not copy the pixels, so the surface relies on
// ProgramIconPixels' static array staying alive; a failed creation leaves icon null and is retried
// on the next window.
SDL_Surface* ProgramIcon() {
  static SDL_Surface* icon = nullptr;
  if (icon) return icon;
  icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(ProgramIconPixels()), 32, 32, 32, 32 * 4,
                                            SDL_PIXELFORMAT_ARGB8888);
  return icon;
}

// Returns 0 when video is not initialised or SDL refuses the window; sizes are clamped to
// 1..kLargestClient and the window starts hidden (SdlFlagsForWindow).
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
    // An entry left under a reused id is reset to defaults before it is filled.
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
    // Example: a framed window with only MAXIMIZE_BOX is pinnable and pinned at its created size;
    // adding RESIZABLE keeps it pinnable but unpinned; a borderless or popup window is neither.
    lw.pinnable = framed && (params.flags & (PLATFORM_WINDOW_RESIZABLE | PLATFORM_WINDOW_MAXIMIZE_BOX)) ? 1 : 0;
    lw.pinned = lw.pinnable && !(params.flags & PLATFORM_WINDOW_RESIZABLE) ? 1 : 0;
    SDL_GetWindowSize(w, &lw.pinW, &lw.pinH);
  }
  // Under X11 an unknown owner sets no hint; the call is recorded only under other drivers.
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

}  // namespace

// Every window is created hidden; e.g. TOOL | TOPMOST maps to HIDDEN | UTILITY | SKIP_TASKBAR |
// ALWAYS_ON_TOP.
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
  // Waits for the main thread, which the lambda's by-reference write of id needs.
  RunOnMainThread([&] { id = NewWindowOnMain(params); }, true);
  return id;
}

bool DestroyPlatformWindow(PlatformWindowId window) {
  // Child windows have their own table and teardown.
  if (IsPlatformChildWindow(window)) return DestroyPlatformChildWindow(window);
  if (!IsKnownWindow(window)) return false;
  bool done = false;
  RunOnMainThread(
      [&] {
        // WM_DESTROY reaches the engine while its window procedure is still attached, and before
        // the SDL window goes.
        SendEngineMessage(window, WM_DESTROY, 0, 0);
        SetWindowProc(window, nullptr);
        SDL_Window* w = nullptr;
        {
          std::lock_guard<std::mutex> g(g_layerLock);
          auto it = g_layerWindows.find(window);
          // The window may have been destroyed by another call between IsKnownWindow and this turn
          // of the main loop; done then stays false.
          if (it == g_layerWindows.end()) return;
          w = it->second.sdl;
          g_layerWindows.erase(it);
          g_hints.erase(window);
          std::erase(g_changedWindows, window);
        }
        if (w) {
          ForgetX11Window(w);
          // SDL destruction runs outside the lock, after the entry and its hints and pending
          // changes are dropped.
          SDL_DestroyWindow(w);
        }
        done = true;
      },
      true);
  return done;
}

void DestroyAllPlatformWindows() {
  DestroyAllPlatformChildWindows();
  // The whole table is swapped out under the lock and torn down outside it; unlike
  // DestroyPlatformWindow, no WM_DESTROY is sent.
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

void SetPlatformWindowTitle(PlatformWindowId window, const char* titleCp932) {
  // Converted on the calling thread and copied into the lambda, which runs later.
  const std::string title = Cp932ToUtf8Lossy(titleCp932 ? titleCp932 : "");
  RunOnMainThread(
      [=] {
        if (SDL_Window* w = SdlOf(window)) SDL_SetWindowTitle(w, title.c_str());
      },
      false);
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

// Waits for the main thread; returns false for an unknown window or an X server without the shape
// extension.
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
        // Example: inset 20 in a 640-wide window turns {0, 0, 100, 50} into the strip {0, 0, 640,
        // 20} plus {0, 20, 100, 70}.
        if (inset > 0) {
          int sw = 0, sh = 0;
          SDL_GetWindowSize(w, &sw, &sh);
          moved.push_back({0, 0, sw, inset});
        }
        for (const PlatformRect& r : rects) moved.push_back({r.left, Sum32(r.top, inset), r.right, Sum32(r.bottom, inset)});
        // From here the span views moved, which lives until the lambda returns.
        rects = moved;
        Display* d;
        Window xw;
        if (!X11Of(w, &d, &xw)) {
          // Recorded as "shape <id> <count>" followed by " left top right bottom" per rectangle,
          // strip included.
          std::string s = Call("shape", {window, static_cast<int64_t>(rects.size())});
          for (const PlatformRect& r : rects) s += Call("", {r.left, r.top, r.right, r.bottom});
          Record(s);
          ok = true;
          return;
        }
        std::vector<XRectangle> xr;
        xr.reserve(rects.size());
        for (const PlatformRect& r : rects) {
          // X rectangles take an origin and a size, so right and bottom become width and height.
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
        // The pointer grab is released so the window manager can take the pointer for the move.
        XUngrabPointer(d, CurrentTime);
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = xw;
        ev.xclient.message_type = XInternAtom(d, "_NET_WM_MOVERESIZE", False);
        ev.xclient.format = 32;
        // The EWMH move request carries the pointer's desktop position, button 1, and source
        // indication 1 (a normal application).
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

// Only marks the window; erase is set here but never cleared, so one erasing call within a round
// keeps it set.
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
  // 0 for an unknown window or one made under another driver.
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
    // Example: x = 2000 against a display at 0 with width 1920 gives dx = 2000 - 1919 = 81.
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
          // Starting from the full bounds, the work area stays the whole display when the
          // usable-bounds query fails.
          SDL_Rect u = r;
          SDL_GetDisplayUsableBounds(display, &u);
          *work = {u.x, u.y, u.x + u.w, u.y + u.h};
        }
        ok = true;
      },
      true);
  return ok;
}

bool PlatformDisplayHasMode(int32_t display, int32_t width, int32_t height, int32_t bitsPerPixel) {
  bool found = false;
  RunOnMainThread(
      [&] {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
        // An invalid display makes the count negative, so the loop does not run and no mode is
        // found.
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
        // TOPMOST and NOTOPMOST only change always-on-top; under X11 they send no raise or lower.
        if (order == PLATFORM_Z_TOPMOST || order == PLATFORM_Z_NOTOPMOST) {
          SDL_SetWindowAlwaysOnTop(w, order == PLATFORM_Z_TOPMOST ? SDL_TRUE : SDL_FALSE);
        }
        Display* d = nullptr;
        Window xw = 0;
        if (!X11Of(w, &d, &xw)) {
          // The sibling is recorded only for BEHIND; other orders record 0.
          Record(Call("zorder", {window, order, order == PLATFORM_Z_BEHIND ? sibling : 0}));
          return;
        }
        if (order == PLATFORM_Z_TOP) XRaiseWindow(d, xw);
        if (order == PLATFORM_Z_BOTTOM) XLowerWindow(d, xw);
        if (order == PLATFORM_Z_BEHIND) {
          Display* sd = nullptr;
          Window sw = 0;
          // An unknown or non-X11 sibling leaves the stacking unchanged.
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

void ActivatePlatformWindow(PlatformWindowId window) {
  RunOnMainThread(
      [=] {
        SDL_Window* w = SdlOf(window);
        if (!w) return;
        SDL_RaiseWindow(w);
        // SDL_RaiseWindow is still asked under every driver; only the record is limited to
        // non-X11.
        if (!RealX11()) Record(Call("activate", {window}));
      },
      false);
}

const uint32_t* ProgramIconPixels() {
  // Built once under C++'s thread-safe static initialisation; a 32 x 32 ARGB8888 picture shared by
  // the window icon and the tray item.
  static const auto pixels = [] {
    std::array<uint32_t, 32 * 32> p{};
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 32; ++x) {
        // dx and dy count from the centre 2 x 2 block, so points with dx + dy < 12 form a diamond:
        // (15, 15) gives 0 and is inside, (16, 4) gives 11 and is inside, (0, 0) gives 30 and is
        // outside.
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
  // Display 0's usable bounds only; an empty area counts as failure.
  if (SDL_GetDisplayUsableBounds(0, &r) != 0 || r.w <= 0 || r.h <= 0) return false;
  *out = {r.x, r.y, r.x + r.w, r.y + r.h};
  return true;
}

std::vector<std::string> TakeWindowLayerCalls() {
  std::lock_guard<std::mutex> g(g_callLock);
  std::vector<std::string> calls;
  // The swap returns the recorded calls and leaves the list empty for the next round.
  calls.swap(g_calls);
  return calls;
}

void ResetWindowLayer() {
  // Windows are destroyed first, then the keyboard, drop, call and cursor state they fed is
  // cleared.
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
