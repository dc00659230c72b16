// What the window layer's files share: the record of each window and the
// changes collected for it, the size hints, the recorded calls, the key
// state and the drops, and the helpers one file calls on another's. The
// files: window.cpp (windows, their plain calls, displays), window_sizing.cpp
// (states, places and sizes), window_events.cpp (desktop events into
// messages), window_input.cpp (keys, pointer, grabs), window_thread.cpp (the
// main-thread executor). Only they include it.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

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

// What the layer keeps of one window.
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

constexpr int32_t kLargestClient = 8192;

// The aspect hint and the maximise box are ours; SDL rewrites both whenever
// it changes size limits or borders, so they are applied again afterwards.
struct Hints {
  int32_t aspectW = 0, aspectH = 0;
  uint8_t maximizeBox = 0;
  uint8_t maximizeBoxRemoved = 0;  // switched off after creation
};

// The windows (window.cpp). g_layerLock guards g_layerWindows, the
// collected changes and g_hints.
extern std::mutex g_layerLock;
extern std::map<PlatformWindowId, LayerWindow> g_layerWindows;
// Windows with collected changes, in the order they first changed.
extern std::vector<PlatformWindowId> g_changedWindows;
extern std::atomic<uint8_t> g_changesCollected;
// The group of the next change's messages.
extern std::atomic<uint32_t> g_nextGroup;
// The calls recorded under a driver without them.
extern std::mutex g_callLock;
extern std::vector<std::string> g_calls;

// The top rows of a window that are the menu bar's strip (0: none).
int32_t InsetOf(PlatformWindowId id);
// Whether SDL's video runs on the x11 driver.
bool RealX11();
// Records a call for TakeWindowLayerCalls; Call formats it.
void Record(const std::string& call);
std::string Call(const char* name, std::initializer_list<int64_t> values);
SDL_Window* SdlOf(PlatformWindowId id);
// The X11 display and window behind an SDL window; false under any other
// driver.
bool X11Of(SDL_Window* w, Display** display, Window* window);
// The X11 display through any window the layer made; false when there is
// none or the driver is not X11.
bool AnyX11Display(Display** display);
// A coordinate sum held to 32 bits.
int32_t Sum32(int64_t a, int64_t b, int64_t c = 0);
// A point as an lParam: x in the low word, y in the high word.
int64_t PackPoint(int32_t x, int32_t y);
bool IsKnownWindow(PlatformWindowId id);

// Places and sizes (window_sizing.cpp).
extern std::map<PlatformWindowId, Hints> g_hints;
// Writes the window's X11 size hints and Motif functions again.
void ApplyX11Hints(PlatformWindowId id);
// The desktop's maximised state of an X11 window: 1, 0, or -1 under
// another driver.
int32_t X11Maximized(SDL_Window* w);
// A size kept after a change the window manager may finish late: forgotten,
// or asked for again when a report differs (main thread).
void ForgetKeptSize(PlatformWindowId id);
void CheckKeptSize(PlatformWindowId id, int32_t w, int32_t h);
// Asks the procedure for the window's limits (WM_GETMINMAXINFO) and
// applies them.
int64_t AskMinMax(PlatformWindowId id);

// Desktop events (window_events.cpp).
// Collects a change of a window for the end of the pump.
void Collect(PlatformWindowId id, uint32_t change, int32_t a, int32_t b);
// Posts one message of a change's group.
void PostChange(PlatformWindowId id, uint32_t message, uint64_t wp, int64_t lp, uint32_t group);
// The group of the last announced system command the engine swallowed,
// and whether one is being dispatched.
extern uint32_t g_swallowedGroup;
extern uint8_t g_dispatchingAnnounced;
// The drops: finished ones by handle, and the ones being collected.
extern std::mutex g_dropLock;
extern std::map<uint64_t, std::vector<std::string>> g_drops;
extern std::map<PlatformWindowId, std::vector<std::string>> g_openDrops;

// Keys, pointer and grabs (window_input.cpp).
// Bit 7: the key (virtual-key code) is down.
extern std::atomic<uint8_t> g_keys[256];
extern std::atomic<int32_t> g_cursorCounter;
// A pointer warp waits for the motion that follows it.
extern std::atomic<uint8_t> g_warpPending;
// Stops the crossing events of a menu window shown while a menu is open.
void StopCrossingEventsWhileQuiet(Display* d, Window w);
