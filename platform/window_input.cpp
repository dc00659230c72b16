// Input state: the virtual-key state and its latches, virtual keys of
// scancodes, the pointer's position, the cursor counter and, while a menu
// is open, the grabs and the quieted crossing events.
#include <SDL.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"
#include "platform/window_internal.h"

// The key state: bit 7 down now; the latch holds a down the input update
// has not handled yet (1 not yet read by the poll, 2 read).
std::atomic<uint8_t> g_keys[256];
std::atomic<uint8_t> g_latch[256];
// A release since the input update last ran (1 not yet read, 2 read), and
// whether the poll last gave, and the input update last handled, the key
// as down. A key the update handled as down that is let go and pressed
// again before it runs (the release of a click that opened a modal window,
// and the next click, both taken after the window ends) first reads as up
// for one update: read as down throughout, the new press would count as
// the old one held.
std::atomic<uint8_t> g_releaseLatch[256];
std::atomic<uint8_t> g_polledDown[256];
std::atomic<uint8_t> g_handledDown[256];

std::atomic<int32_t> g_cursorCounter{0};
// The target of the last pointer warp while no motion has followed it.
std::atomic<uint8_t> g_warpPending{0};
std::atomic<int32_t> g_warpX{0}, g_warpY{0};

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

// A menu window shown while a menu is open (a submenu's).
void StopCrossingEventsWhileQuiet(Display* d, Window w) {
  if (g_quietDisplay == d) StopCrossingEventsOf(d, w);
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

void GetPlatformKeyboardState(uint8_t out[256]) {
  for (int32_t k = 0; k < 256; ++k) {
    if (g_handledDown[k].load(std::memory_order_relaxed)) {
      // The release comes first; a press latched after it waits its turn.
      uint8_t released = 1;
      if (g_releaseLatch[k].compare_exchange_strong(released, 2, std::memory_order_relaxed) || released == 2) {
        out[k] = 0;
        g_polledDown[k].store(0, std::memory_order_relaxed);
        continue;
      }
    } else {
      g_releaseLatch[k].store(0, std::memory_order_relaxed);
    }
    uint8_t latch = 1;
    const bool latched = g_latch[k].compare_exchange_strong(latch, 2, std::memory_order_relaxed) || latch == 2;
    out[k] = static_cast<uint8_t>(g_keys[k].load(std::memory_order_relaxed) | (latched ? 0x80 : 0));
    g_polledDown[k].store(out[k] >> 7, std::memory_order_relaxed);
  }
}

void ClearPlatformKeyboardState() {
  for (int32_t k = 0; k < 256; ++k) {
    g_keys[k].store(0, std::memory_order_relaxed);
    g_latch[k].store(0, std::memory_order_relaxed);
    g_releaseLatch[k].store(0, std::memory_order_relaxed);
    g_polledDown[k].store(0, std::memory_order_relaxed);
    g_handledDown[k].store(0, std::memory_order_relaxed);
  }
}

void ReleaseSeenKeyLatches() {
  for (int32_t k = 0; k < 256; ++k) {
    uint8_t seen = 2;
    g_latch[k].compare_exchange_strong(seen, 0, std::memory_order_relaxed);
    seen = 2;
    g_releaseLatch[k].compare_exchange_strong(seen, 0, std::memory_order_relaxed);
    g_handledDown[k].store(g_polledDown[k].load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
}

void SetPlatformKey(uint32_t vk, bool down) {
  if (vk >= 256) return;
  g_keys[vk].store(down ? 0x80 : 0, std::memory_order_relaxed);
  if (down) {
    g_latch[vk].store(1, std::memory_order_relaxed);
  } else {
    g_releaseLatch[vk].store(1, std::memory_order_relaxed);
  }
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
