// A window's states, places and sizes: show, maximise, minimise and restore,
// moves and rectangles, size limits and the X11 size hints, sizes kept while
// the window manager finishes a change, full screen, the maximise box and
// the sizing border, and the menu bar's strip above the client.
#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/childwindow.h"
#include "platform/window.h"
#include "platform/window_internal.h"

std::map<PlatformWindowId, Hints> g_hints;

namespace {

// Size steps larger than any screen: a window manager lets a drag give
// the window only its base size, and a maximised window is not held to
// steps.
constexpr int32_t kPinnedStep = 32767;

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

// What the minimum and maximum sizes were before the procedure had its say.
MinMaxInfo DefaultMinMax() {
  MinMaxInfo info{};
  info.maxSize = {32767, 32767};
  info.maxTrackSize = {32767, 32767};
  return info;
}

// A pop-up menu window is override-redirect: mapped, it is on screen at
// once, and a put that follows on the same connection lands in it. SDL's
// show asks whether it is mapped and waits for the map's notification (two
// round trips), and on a desktop without a window manager gives it the
// input focus, which a menu never takes; SDL answers that focus event by
// releasing every grab of the program, the menu's own included. So such a
// window is mapped (raised) and unmapped here; SDL learns of both from the
// notifications, as the window layer does. False: not such a window, or a
// command that is not a plain show or hide.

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

void ForgetKeptSize(PlatformWindowId id) {
  std::lock_guard<std::mutex> g(g_layerLock);
  auto it = g_layerWindows.find(id);
  if (it != g_layerWindows.end()) it->second.keepUntil = 0;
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
