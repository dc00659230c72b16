// Screen modes: the main window windowed or full screen on the monitor it
// stands on, the shown size of its frame by the player's scale setting,
// the monitor lookups, and the hidden menu-bar window shown at the top of
// a full-screen game. Full screen never changes the display mode: a mode of
// the screen size and depth must already be the display's. The state here
// changes on the thread that runs the frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/messages.h"
#include "platform/window.h"

// The menu-bar window is shown (over a full-screen main window).
extern uint8_t g_menuBarShown;

// What a monitor lookup answers: the monitor's rectangle, its usable part,
// the flags and (for a size of MONITOR_INFO_NAMED_SIZE) its device name.
struct MonitorInfo {
  uint32_t size;  // the part the caller has room for
  PlatformRect monitor;
  PlatformRect work;
  uint32_t flags;
  char device[32];
};
constexpr uint32_t MONITOR_INFO_BASIC_SIZE = 40;
constexpr uint32_t MONITOR_INFO_NAMED_SIZE = 72;
constexpr uint32_t MONITOR_PRIMARY = 1;
// The one monitor the fall-back knows.
constexpr int64_t MONITOR_PSEUDO_HANDLE = 0x12340042;
constexpr size_t MONITOR_NAME_SIZE = 32;

// The displays as the screen modes see them. Monitors are displays: a
// monitor handle is the display number + 1. Tests install their own.
struct MonitorServices {
  int32_t (*bind)();  // 1: the monitor functions are there (else the fall-back serves)
  // The display under a point, the nearest one; -1 when none.
  int32_t (*displayAt)(int32_t x, int32_t y, PlatformRect* bounds, PlatformRect* work);
  bool (*displayBounds)(int32_t display, PlatformRect* bounds, PlatformRect* work);
  bool (*fullscreenSupported)();
  bool (*hasMode)(int32_t display, int32_t width, int32_t height, int32_t bitsPerPixel);
  // Puts a listed mode in use: true when the display has it (nothing is
  // changed on Linux: the mode is the desktop's own).
  bool (*setMode)(int32_t display, int32_t width, int32_t height, int32_t bitsPerPixel);
};
extern MonitorServices g_monitorServices;
extern const MonitorServices kPlatformMonitorServices;

// 1 when the mode changed, 0 when window 0 was in it already; any non-zero
// `on` is full screen. A switch that fails still answers 1.
int32_t SetFullscreen(int32_t on);
void SwitchToFullscreen();
// Back to the sizes saved on entering; 1.
int32_t SwitchToWindowed();
// The shown size of window 0 for a logical size on a screen size by the
// scale mode, and the screen buffer grown to it: 0, or 1 after a fatal
// report.
int32_t ResizeScreenBuffer(int32_t logicalWidth, int32_t logicalHeight, int32_t screenWidth, int32_t screenHeight);
// Checks that the display named ("\\.\DISPLAYn") has a mode of the screen
// size and full-screen depth: 0, or -1 after going back to windowed (the
// box, or the refused change's 105210).
int32_t ChangeDisplayModeFor(const char* deviceName);
// The main window leaves full screen (unless quitting) and gets its frame,
// menu bar and maximised placement back.
void RestoreWindowStyle();
// The display the window's centre lies on (nearest) into g_monitorRect,
// g_desktopWidth, g_desktopHeight; its device name into `name` (when not
// null). 0 and nothing changed without a window or its rectangle.
int32_t FindWindowMonitor(PlatformWindowId window, char* name, size_t nameSize);
// Monitor information by handle: non-zero on success.
int32_t GetMonitorInfoAt(int64_t monitor, MonitorInfo* info);
// Once per frame: the menu-bar window shown while the pointer is in the top
// rows of a full-screen game and a menu bar exists, hidden otherwise.
void UpdateMenuBarHover();
// The device name of display n: "\\.\DISPLAY<n + 1>".
void DisplayDeviceName(int32_t display, char* name, size_t nameSize);
// Puts the screen-mode state back to its start (tests, the end of a run).
void ResetScreenModeState();
