// The desktop's events into window messages: window changes collected
// during a pump and sent in the order the engine's procedures expect,
// keys, buttons, wheel and drops, the paints, the dispatch of announced
// system commands and the default procedure.
#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/joystick.h"
#include "platform/window.h"
#include "platform/window_internal.h"

uint32_t g_swallowedGroup = 0;
// Set while a system command the window layer announced is dispatched: the
// change has already happened and the default procedure leaves it alone.
uint8_t g_dispatchingAnnounced = 0;
// Set when the default procedure got the announced system command: the
// engine passed it on instead of swallowing it.
uint8_t g_announcedPassedOn = 0;

std::mutex g_dropLock;
std::map<uint64_t, std::vector<std::string>> g_drops;
uint64_t g_nextDrop = 1;
// The drop being collected, per window.
std::map<PlatformWindowId, std::vector<std::string>> g_openDrops;

namespace {

uint64_t MouseKeyState() {
  uint64_t k = 0;
  if (g_keys[1].load(std::memory_order_relaxed) & 0x80) k |= MK_LBUTTON;
  if (g_keys[2].load(std::memory_order_relaxed) & 0x80) k |= MK_RBUTTON;
  if (g_keys[4].load(std::memory_order_relaxed) & 0x80) k |= MK_MBUTTON;
  if (g_keys[0x10].load(std::memory_order_relaxed) & 0x80) k |= MK_SHIFT;
  if (g_keys[0x11].load(std::memory_order_relaxed) & 0x80) k |= MK_CONTROL;
  return k;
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

void PostChange(PlatformWindowId id, uint32_t message, uint64_t wp, int64_t lp, uint32_t group) {
  PostGroupedEngineMessage(id, message, wp, lp, group);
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
