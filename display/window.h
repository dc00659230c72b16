// The engine windows on the desktop: the placement of a new window in the
// desktop's work area, its flags and class, its creation from its record
// (layer/window_records.h), the menu-bar window, shapes and flashing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "layer/window_records.h"
#include "platform/messages.h"

// The hidden menu-bar window ("ktMncl") and its height.
extern PlatformWindowId g_menuBarWindow;
extern int32_t g_menuBarHeight;
// Windows start at 160/255 opacity and honour `opacity` (no setting sets it).
extern uint8_t g_layeredWindows;

// A rectangle on the desktop; right and bottom are exclusive.
struct ScreenRect {
  int32_t left, top, right, bottom;
};
// Thickness of the frame the desktop draws around a client area.
struct FrameExtents {
  int32_t left, top, right, bottom;
};
struct WindowPlacement {
  int32_t x, y;                         // outer rectangle
  int32_t outerWidth, outerHeight;
  int32_t clientX, clientY;             // client area
  int32_t clientWidth, clientHeight;
};
// Where a new window goes. Window 0, and every window of a game whose main
// window has no frame, gets its client size reduced to the work area and is
// centred in it (at 0, 0 when the work area is unknown: null, or empty);
// a framed sub window goes to 0, 0 at its full size. The outer rectangle is
// the client plus the frame; a negative outer position becomes 0.
WindowPlacement PlaceEngineWindow(int32_t index, int32_t width, int32_t height, uint8_t mainWindowFramed,
                                  const ScreenRect* workArea, FrameExtents frame);

struct PlatformRect;

// What a window looks like on the desktop (PLATFORM_WINDOW_* flags): the main
// window framed (resizable with the resize setting, else still
// maximisable) or a borderless tool window; sub windows framed and
// maximisable; every framed window of a screen saver above the others.
uint32_t EngineWindowFlags(int32_t index, uint8_t mainWindowFramed, uint8_t resizable, uint8_t screenSaverBuild);
// The window class: window 0's is the program path with ':' for '\'
// (another copy finds the running one by it), a sub window's
// "<that>_sub_<n>".
std::string EngineWindowClass(int32_t index);
// Creates the window of a record from its size: placed, styled, attached to
// the record and to the engine's window procedure, with its image record.
// 1 success, 0 failure (nothing is left behind).
int32_t CreateEngineWindow(WindowRecord* record, const char* className, const char* title);
// Start-up: window 0 from its record (already initialised). 1 success.
int32_t CreateMainWindow();
// The hidden menu-bar window above the main window.
void CreateMenuBarWindow();
// Shows the main window (the first frame, full screen).
void ShowMainWindow();
// The close mode of window 0 (RequestExit sets 2 before it closes it).
void SetMainWindowCloseMode(int32_t mode);
// Window 0's handle, 0 while it does not exist.
uint32_t MainWindowHandle();
// Destroys every engine window without messages (shutdown).
void DestroyEngineWindows();
// Gives a window a client of the size at its current place (the frame the
// desktop draws is added around it).
void SizeWindowClient(PlatformWindowId window, int32_t clientWidth, int32_t clientHeight);
// Window 0 after its logical size changed: the desktop keeps it at the new
// ratio within new limits, and a plain window (neither full screen nor
// maximised) is given a client of the new size, which its size handling
// then fits to the desktop.
void FollowMainWindowLogicalSize();

// The shape of a layer: each run of non-black pixels (alpha ignored) of
// each row, top row first, as a rectangle {start, row, end, row + 1}. False
// (and no rectangles) from the 2000th run on: the shape then stays as it is.
constexpr size_t SHAPE_RUNS_MAX = 1999;
bool MakeShapeRuns(const LayerRecord* layer, std::vector<PlatformRect>* runs);
// Sets a window's shape from a layer: 0, or -1 with the shape unchanged.
int32_t MakeRegionFromLayer(PlatformWindowId window, const LayerRecord* layer);
// Flashes the window's taskbar entry until it is focused (count and
// timeout cannot be honoured). 0.
int32_t FlashEngineWindow(PlatformWindowId window, uint32_t timeout, uint32_t count);
// The monitor functions are always there: 1.
int32_t BindMonitorFunctions();
int32_t IsWindowsNT();
