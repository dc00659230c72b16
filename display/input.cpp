/*
 * Turns the platform's keyboard, mouse and joystick state into per-key counters each frame, and
 * serves them to scripts through built-in hooks. PollInput copies the raw key bytes and each
 * window's cursor into shared atomics. UpdateInputState then writes mouse motion and wheel into
 * keys 5 to 7, runs one handler per key chosen from its state and raw down bit, polls joysticks
 * into their own key range and applies cursor auto-hide. Hold counts are positive while a key is
 * held and negative after its release. InstallInputHooks chains onto whatever engine-value hooks
 * were already in place.
 */
#include "display/input.h"

#include <cstring>

#include "core/frameclock.h"
#include "core/globals.h"
#include "core/probes.h"
#include "display/present.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "platform/joystick.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "script/binder.h"
#include "script/cmd_var.h"
#include "script/runner.h"
#include "script/variables.h"

// Raw bytes per key, with the top bit meaning down; they are read and written with relaxed
// atomics.
std::atomic<uint8_t> g_keyTable[INPUT_KEY_COUNT];
int8_t g_keyState[INPUT_KEY_COUNT];
// Positive values count the frames held, with the press frame as 1; negative values count the
// frames since release, starting at -1.
int64_t g_keyHoldCount[INPUT_KEY_COUNT];
int64_t g_keyPressCount[INPUT_KEY_COUNT];
KeyStateHandler g_keyStateHandlers[4];
std::atomic<int32_t> g_activeWindow{-1};
uint8_t g_mouseSetting = 1;
uint8_t g_keyboardPolling = 1;
uint8_t g_joystickPolling = 0;
uint8_t g_cursorAutoHide = 1;
uint32_t g_cursorHideDelay = 2500;
uint8_t g_cursorShown = 1;
uint8_t g_cursorRequest = 0;
int32_t g_joystickSlots = 0;

// Back space, tab, enter, shift, control, alt, pause, escape, space, page
// up and down, end, home, the arrows, print screen, insert, delete, help,
// the digits, the letters, the numeric pad, F1-F24, num lock, scroll lock,
// the sided shift, control and alt keys and the punctuation keys.
const uint8_t g_listedKeys[LISTED_KEY_COUNT] = {
    8,   9,   13,  16,  17,  18,  19,  27,  32,  33,  34,  35,  36,  37,  38,  39,  40,  44,  45,  46,
    47,  48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  65,  66,  67,  68,  69,  70,  71,  72,  73,
    74,  75,  76,  77,  78,  79,  80,  81,  82,  83,  84,  85,  86,  87,  88,  89,  90,  96,  97,  98,
    99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118,
    119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 144, 145, 160,
    161, 162, 163, 164, 165, 186, 187, 188, 189, 190, 191, 192, 219, 220, 221, 222, 226,
};

namespace {

// An up key keeps counting down, so after a release it reads -1, -2, -3 and so on.
void KeyUpIdle(uint32_t key) { --g_keyHoldCount[key]; }
// A new press restarts the hold count at 1 and adds one to the press count, so a press counts once
// however long it is held.
void KeyPressed(uint32_t key) {
  g_keyHoldCount[key] = 1;
  g_keyState[key] = KEY_DOWN;
  ++g_keyPressCount[key];
}
void KeyReleased(uint32_t key) {
  g_keyHoldCount[key] = -1;
  g_keyState[key] = KEY_UP;
}
void KeyHeld(uint32_t key) { ++g_keyHoldCount[key]; }

inline uint8_t Raw(uint32_t key) { return g_keyTable[key].load(std::memory_order_relaxed); }

// Indexes the handler table by the key's state plus the raw byte's top bit (0 or 1), so each state
// has one handler for raw up and the next entry for raw down.
inline void RunHandler(uint32_t key) { g_keyStateHandlers[g_keyState[key] + (Raw(key) >> 7)](key); }

// Where the cursor lies in a window's frame, in the window's logical
// coordinates.
void PollCursor(WindowRecord* w, int32_t screenX, int32_t screenY) {
  int32_t ox = 0, oy = 0;
  // Without a window handle or a client origin, the cursor reads as 0, 0 and outside.
  if (w->hwnd == 0 || !PlatformClientOrigin(w->hwnd, &ox, &oy)) {
    w->mouseX.store(0, std::memory_order_relaxed);
    w->mouseY.store(0, std::memory_order_relaxed);
    w->mouseOutsideView.store(1, std::memory_order_relaxed);
    return;
  }
  int64_t x = screenX - ox, y = screenY - oy;
  // Only the main window takes off the view offset and scales the shown size back to the logical
  // size. With width 640 shown at 1280 and offset 100, client x 740 becomes (740 - 100) * 640 /
  // 1280 = 320.
  if (w->index == 0) {
    x -= g_viewOffsetX;
    y -= g_viewOffsetY;
    if (g_shownWidth != 0) x = x * w->width / g_shownWidth;
    if (g_shownHeight != 0) y = y * w->height / g_shownHeight;
  }
  // The margin the shown frame is centred in counts as inside; every
  // window takes it from the main window.
  const int64_t mx = g_shownWidth != 0 ? int64_t{g_viewOffsetX} * w->width / g_shownWidth : g_viewOffsetX;
  const int64_t my = g_shownHeight != 0 ? int64_t{g_viewOffsetY} * w->height / g_shownHeight : g_viewOffsetY;
  // With the numbers above, mx = 100 * 640 / 1280 = 50, so x from -50 to 689 counts as inside.
  const bool inside = x >= -mx && x < mx + w->width && y >= -my && y < my + w->height;
  w->mouseX.store(static_cast<int32_t>(x), std::memory_order_relaxed);
  w->mouseY.store(static_cast<int32_t>(y), std::memory_order_relaxed);
  w->mouseOutsideView.store(inside ? 0 : 1, std::memory_order_relaxed);
}

// A wheel turn below zero sets key 6 and one above zero sets key 5; key 7 takes the raw motion
// byte. The handlers for keys 1 to 7 run whether or not a window is active.
void UpdateMouseKeys() {
  const int32_t active = g_activeWindow.load(std::memory_order_relaxed);
  WindowRecord* w = active >= 0 && active < WINDOW_COUNT ? g_windows[active] : nullptr;
  if (w) {
    if (!w->mouseOutsideView.load(std::memory_order_relaxed)) {
      const int16_t wheel = g_wheelDelta.load(std::memory_order_relaxed);
      if (wheel < 0) {
        g_keyTable[6].store(0x80, std::memory_order_relaxed);
      } else if (wheel > 0) {
        g_keyTable[5].store(0x80, std::memory_order_relaxed);
      }
      g_keyTable[7].store(g_mouseMoved.load(std::memory_order_relaxed), std::memory_order_relaxed);
    } else {
      // Outside the frame a held button stays held; nothing new is pressed.
      for (uint32_t k : {1u, 2u, 4u, 5u, 6u, 7u}) {
        if (g_keyHoldCount[k] <= 0) g_keyTable[k].store(0, std::memory_order_relaxed);
      }
    }
  }
  for (uint32_t k = 1; k <= 7; ++k) RunHandler(k);
}

// Auto-hide arms once with the current time and hides the cursor when frame time passes start plus
// delay: armed at 10000 with the default 2500, it hides after 12500.
void UpdateCursorAutoHide() {
  WindowRecord* w = g_windows[0];
  if (!w) return;
  if (g_cursorAutoHide && !w->autoHideArmed) {
    w->autoHideArmed = 1;
    w->autoHideStart = timeGetTime();
  }
  if (!w->autoHideArmed) return;
  if (g_cursorHideDelay + w->autoHideStart < g_frameNow && g_cursorShown == 1) {
    g_cursorRequest = 2;
    g_cursorShown = 0;
  }
  const bool held7 = g_keyHoldCount[7] > 0;
  const bool heldButton = g_keyHoldCount[1] > 0 || g_keyHoldCount[2] > 0 || g_keyHoldCount[4] > 0;
  const bool heldWheel = g_keyHoldCount[5] > 0 || g_keyHoldCount[6] > 0;
  const bool outside = g_cursorAutoHide && w->mouseOutsideView.load(std::memory_order_relaxed);
  const bool menuBarShown = g_menuBarShown != 0;
  // Leaving the view, a shown menu bar, or motion, a button or the wheel (each gated by the
  // window's reshow flag) disarms it. The next frame arms it again with a new start, so any of
  // these restarts the delay.
  if (outside || menuBarShown || (held7 && w->reshowOnMove) || (heldButton && w->reshowOnButton) ||
      (heldWheel && w->reshowOnWheel)) {
    w->autoHideArmed = 0;
    RequestCursorShow();
  }
}

// Built-in values.
int64_t (*s_nextEngineValue)(uint32_t) = nullptr;
void (*s_nextSetEngineValue)(uint32_t, int64_t) = nullptr;

// Answers the numbers it knows from display and window globals. Any other number goes to the hook
// it replaced, or reads 0 when there was none.
int64_t InputEngineValue(uint32_t number) {
  switch (number) {
    case 114: return g_desktopBpp;
    case 115: return g_desktopWidth;
    case 116: return g_desktopHeight;
    case 117: return g_maximizeRequest.load();
    case 118: return g_minimizeRequest.load();
    case 119: return g_closeRequest.load();
    case 120: return g_captionDoubleClickRequest.load();
    case 132: return g_menuCommand.load();
    case 145: return g_lastKeyDown.load();
    case 146: return g_lastMouseButton.load();
    default: return s_nextEngineValue ? s_nextEngineValue(number) : 0;
  }
}

// Number 15 sets the drop list count; numbers not handled here go to the setter this one replaced.
void InputSetEngineValue(uint32_t number, int64_t value) {
  switch (number) {
    case 15: SetDropListCount(value); return;
    case 117: g_maximizeRequest.store(static_cast<uint8_t>(value)); return;
    case 118: g_minimizeRequest.store(static_cast<uint8_t>(value)); return;
    case 119: g_closeRequest.store(static_cast<uint8_t>(value)); return;
    case 120: g_captionDoubleClickRequest.store(static_cast<uint8_t>(value)); return;
    case 132: g_menuCommand.store(value); return;
    case 145: g_lastKeyDown.store(static_cast<uint32_t>(value)); return;
    case 146: g_lastMouseButton.store(static_cast<uint32_t>(value)); return;
    default:
      if (s_nextSetEngineValue) s_nextSetEngineValue(number, value);
      return;
  }
}

// Axis 0 gives X and any other axis gives Y; an unknown or empty window gives 0.
int64_t Cursor(uint32_t window, uint32_t axis) {
  if (window >= WINDOW_COUNT || !g_windows[window]) return 0;
  const WindowRecord* w = g_windows[window];
  return axis == 0 ? w->mouseX.load(std::memory_order_relaxed) : w->mouseY.load(std::memory_order_relaxed);
}

// Out-of-range keys read 0, and writes to them are ignored.
int64_t HoldCount(uint32_t key) { return key < INPUT_KEY_COUNT ? g_keyHoldCount[key] : 0; }
int64_t PressCount(uint32_t key) { return key < INPUT_KEY_COUNT ? g_keyPressCount[key] : 0; }
bool KeyIsDown(uint32_t key) { return key < INPUT_KEY_COUNT && g_keyState[key] == KEY_DOWN; }
void SetHoldCount(uint32_t key, int64_t value) {
  if (key < INPUT_KEY_COUNT) g_keyHoldCount[key] = value;
}
void SetPressCount(uint32_t key, int64_t value) {
  if (key < INPUT_KEY_COUNT) g_keyPressCount[key] = value;
}

bool MainWindowActive() {
  return g_windows[0] && g_windows[0]->active.load(std::memory_order_relaxed) != 0;
}

void MainWindowSize(int32_t* width, int32_t* height) {
  *width = MainWindowWidth();
  *height = MainWindowHeight();
}

}  // namespace

void InstallKeyStateHandlers() {
  g_keyStateHandlers[0] = KeyUpIdle;
  g_keyStateHandlers[1] = KeyPressed;
  g_keyStateHandlers[2] = KeyReleased;
  g_keyStateHandlers[3] = KeyHeld;
}

namespace {
// Runs during static initialisation, so the handler table is filled before any frame calls
// RunHandler.
[[maybe_unused]] const bool g_handlersReady = (InstallKeyStateHandlers(), true);
}  // namespace

// The first window by index whose active flag is set becomes the active one. With none, the raw
// table and the platform keyboard state are cleared, so the next update sees every key released,
// and no cursor is polled.
void PollInput() {
  int32_t active = -1;
  for (int32_t i = 0; i < WINDOW_COUNT; ++i) {
    if (g_windows[i] && g_windows[i]->active.load(std::memory_order_relaxed)) {
      active = i;
      break;
    }
  }
  g_activeWindow.store(active, std::memory_order_relaxed);
  if (active < 0) {
    for (std::atomic<uint8_t>& raw : g_keyTable) raw.store(0, std::memory_order_relaxed);
    ClearPlatformKeyboardState();
    return;
  }
  uint8_t state[256];
  GetPlatformKeyboardState(state);
  // All 256 raw bytes are replaced on each poll, including the mouse keys that the last
  // UpdateMouseKeys wrote.
  for (uint32_t k = 0; k < 256; ++k) g_keyTable[k].store(state[k], std::memory_order_relaxed);
  int32_t x = 0, y = 0;
  g_platform.cursorPosition(&x, &y);
  // One screen position is mapped into the coordinates of every window.
  for (WindowRecord* w : g_windows) {
    if (w) PollCursor(w, x, y);
  }
}

void UpdateInputState() {
  // Mouse keys are built before the motion and wheel totals are cleared, because UpdateMouseKeys
  // reads those totals.
  if (g_mouseSetting) UpdateMouseKeys();
  g_mouseMoved.store(0, std::memory_order_relaxed);
  g_wheelDelta.store(0, std::memory_order_relaxed);
  if (g_keyboardPolling) {
    uint8_t any = 0;
    for (uint8_t k : g_listedKeys) {
      any |= Raw(k);
      RunHandler(k);
    }
    // Key 0 reads as down while the raw byte of any listed key has its top bit set.
    g_keyTable[0].store(any & 0x80, std::memory_order_relaxed);
    RunHandler(0);
  }
  if (g_joystickPolling) PollJoysticks();
  UpdateCursorAutoHide();
  ApplyCursorRequest();
  for (WindowRecord* w : g_windows) {
    if (w && w->hwnd != 0 && IsPlatformWindowIconic(w->hwnd)) w->active.store(0, std::memory_order_relaxed);
  }
  UpdateFocusSuspend();
  // The drag request holds a 1-based window number, and exchange consumes it once. Posting
  // WM_NCLBUTTONDOWN with HTCAPTION starts the platform's caption drag of that window.
  const uint8_t drag = g_dragRequestWindow.exchange(0);
  if (drag >= 1 && drag <= WINDOW_COUNT && g_windows[drag - 1] && g_windows[drag - 1]->hwnd != 0) {
    PostEngineMessage(g_windows[drag - 1]->hwnd, WM_NCLBUTTONDOWN, HTCAPTION, g_dragRequestLParam.load());
  }
  // Every down read by this frame has been counted; a press and release
  // between two frames stops reading as down only now.
  ReleaseSeenKeyLatches();
}

void PollJoysticks() {
  if (!g_joysticksPresent) return;
  for (int32_t p = 0; p < g_joystickSlots && p < JOYSTICK_SLOTS; ++p) {
    // Each slot owns INPUT_JOY_KEYS consecutive keys, starting at INPUT_JOY_FIRST_KEY for slot 0.
    const uint32_t first = INPUT_JOY_FIRST_KEY + INPUT_JOY_KEYS * static_cast<uint32_t>(p);
    JoystickReading r{};
    uint8_t raw[INPUT_JOY_KEYS] = {};
    // A failed read leaves every raw byte 0, so that pad's held keys go through release.
    if (ReadPlatformJoystick(p, &r)) {
      // Only the exact centre is neither up nor down (left nor right).
      raw[0] = r.y < 32767 ? 0x80 : 0;
      raw[1] = r.y >= 32768 ? 0x80 : 0;
      raw[2] = r.x < 32767 ? 0x80 : 0;
      raw[3] = r.x >= 32768 ? 0x80 : 0;
      // Buttons 0 to 31 map to the keys after the four directions.
      for (uint32_t b = 0; b < 32; ++b) raw[4 + b] = (r.buttons >> b) & 1 ? 0x80 : 0;
    }
    for (uint32_t j = 0; j < INPUT_JOY_KEYS; ++j) g_keyTable[first + j].store(raw[j], std::memory_order_relaxed);
    for (uint32_t j = 0; j < INPUT_JOY_KEYS; ++j) RunHandler(first + j);
  }
}

// A zero or negative slot count is stored as given, so PollJoysticks runs no slot, and the result
// is 0. Counts above JOYSTICK_SLOTS are capped.
int32_t DetectJoysticks() {
  const int32_t n = PlatformJoystickSlots();
  if (n < 1) {
    g_joystickSlots = n;
    return 0;
  }
  g_joystickSlots = n < JOYSTICK_SLOTS ? n : JOYSTICK_SLOTS;
  return 1;
}

// Does nothing while the cursor is already shown; otherwise it disarms auto-hide and queues a show
// for ApplyCursorRequest.
void RequestCursorShow() {
  if (g_cursorShown) return;
  if (g_windows[0]) g_windows[0]->autoHideArmed = 0;
  g_cursorRequest = 1;
  g_cursorShown = 1;
}

// Request 1 shows the cursor and request 2 hides it. The request is cleared in every case, so each
// one acts once.
void ApplyCursorRequest() {
  if (g_cursorRequest == 1) ShowPlatformCursor(true);
  if (g_cursorRequest == 2) ShowPlatformCursor(false);
  g_cursorRequest = 0;
}

void InstallInputHooks() {
  g_builtinHooks.cursor = Cursor;
  g_builtinHooks.keyHoldCount = HoldCount;
  g_builtinHooks.keyPressCount = PressCount;
  g_builtinHooks.fileListCount = DropListCount;
  g_builtinHooks.fileListEntry = DropListEntry;
  // This check stops a second install from making InputEngineValue its own next hook, which would
  // make it call itself for every number it does not know.
  if (g_builtinHooks.engineValue != InputEngineValue) {
    s_nextEngineValue = g_builtinHooks.engineValue;
    g_builtinHooks.engineValue = InputEngineValue;
  }
  // Store hooks and the runner's active test are not reset with the
  // built-in hooks: one another part (or a test) has put in place stays.
  BuiltinStoreHooks current = g_builtinStoreHooks;
  // Takes a snapshot of the current hooks, resets them to read the defaults, then restores the
  // snapshot. Only entries still equal to their defaults are replaced by this file's functions.
  ResetBuiltinStoreHooks();
  const BuiltinStoreHooks defaults = g_builtinStoreHooks;
  g_builtinStoreHooks = current;
  if (current.keyDown == defaults.keyDown) g_builtinStoreHooks.keyDown = KeyIsDown;
  if (current.setKeyHoldCount == defaults.setKeyHoldCount) g_builtinStoreHooks.setKeyHoldCount = SetHoldCount;
  if (current.setKeyPressCount == defaults.setKeyPressCount) g_builtinStoreHooks.setKeyPressCount = SetPressCount;
  if (current.setEngineValue == defaults.setEngineValue) {
    // The default setter becomes the next hook for numbers that InputSetEngineValue does not
    // handle.
    s_nextSetEngineValue = defaults.setEngineValue;
    g_builtinStoreHooks.setEngineValue = InputSetEngineValue;
  }
  // Set only when no other part has installed one.
  if (!g_mainWindowActive) g_mainWindowActive = MainWindowActive;
  g_binderWindowSize = MainWindowSize;
}

// Puts every input global back to its start value and reinstalls the handlers, whose first entry
// DisplayStill checks.
void ResetInputState() {
  for (std::atomic<uint8_t>& raw : g_keyTable) raw.store(0, std::memory_order_relaxed);
  memset(g_keyState, 0, sizeof g_keyState);
  memset(g_keyHoldCount, 0, sizeof g_keyHoldCount);
  memset(g_keyPressCount, 0, sizeof g_keyPressCount);
  g_activeWindow.store(-1);
  g_mouseSetting = 1;
  g_keyboardPolling = 1;
  g_joystickPolling = 0;
  g_cursorAutoHide = 1;
  g_cursorHideDelay = 2500;
  g_cursorShown = 1;
  g_cursorRequest = 0;
  g_joystickSlots = 0;
  InstallKeyStateHandlers();
}

// True only when a frame of input would change nothing but the idle counters: the idle handler is
// in place, no joystick is polled, and every key is up in both state and raw byte. No motion,
// wheel, drag or cursor request may be pending, and auto-hide must not be counting; the windows
// decide the rest.
bool DisplayStill() {
  if (g_keyStateHandlers[KEY_UP] != KeyUpIdle) return false;
  if (g_joystickPolling && g_joysticksPresent) return false;
  for (uint32_t k = 0; k < INPUT_KEY_COUNT; ++k) {
    if ((Raw(k) & 0x80) != 0 || g_keyState[k] != KEY_UP) return false;
  }
  if (g_mouseMoved.load() != 0 || g_wheelDelta.load() != 0 || g_dragRequestWindow.load() != 0 || g_cursorRequest != 0)
    return false;
  // A shown cursor that auto-hide will hide is counting time.
  const WindowRecord* w = g_windows[0];
  if (w && w->autoHideArmed && g_cursorShown == 1) return false;
  if (g_fullScreen && g_menuBarWindow != 0) return false;
  return WindowsPaintedStill();
}

// Applies what KeyUpIdle would have done over the skipped frames. Every key is up while
// DisplayStill holds, so each hold count only goes further negative: -3 after 5 skipped frames
// becomes -8.
void SkipStillInputFrames(uint32_t frames) {
  if (g_mouseSetting) {
    for (uint32_t k = 1; k <= 7; ++k) g_keyHoldCount[k] -= frames;
  }
  if (g_keyboardPolling) {
    for (uint8_t k : g_listedKeys) g_keyHoldCount[k] -= frames;
    g_keyHoldCount[0] -= frames;
  }
}
