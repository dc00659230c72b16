// The window layer: engine windows as SDL windows, the calls the engine's
// window code makes on them (show, move, rectangles, limits, opacity,
// shape, flashing, monitors), the desktop events turned into the window
// messages the engine's procedures expect and in the order they expect
// them, the virtual-key state, the dropped-file lists and a main-thread
// executor. Every SDL video call and every Xlib call runs on the main
// thread; other threads go through RunOnMainThread. Under a driver other
// than x11 (the dummy driver of the tests) the calls SDL has no function
// for are recorded instead of applied (TakeWindowLayerCalls).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/messages.h"

struct SDL_Window;
union SDL_Event;

// A rectangle on the desktop; right and bottom are exclusive.
struct PlatformRect {
  int32_t left, top, right, bottom;
};

// What a new window looks like.
enum : uint32_t {
  PLATFORM_WINDOW_BORDERLESS = 0x01,    // no frame
  PLATFORM_WINDOW_RESIZABLE = 0x02,     // a sizing border
  PLATFORM_WINDOW_TOOL = 0x04,          // a utility window the taskbar leaves out
  PLATFORM_WINDOW_TOPMOST = 0x08,       // above every other window
  PLATFORM_WINDOW_MAXIMIZE_BOX = 0x10,  // maximisable although not resizable
  // An override-redirect pop-up: no frame, no taskbar entry, placed where
  // it is put and standing above every managed window, also a full-screen
  // one, under any window manager.
  PLATFORM_WINDOW_POPUP = 0x20,
};

// What a new window is made with.
struct PlatformWindowParams {
  const char* title = "";        // CP932
  const char* windowClass = "";  // CP932; the X11 WM_CLASS
  int32_t x = 0, y = 0;          // client position on the desktop
  int32_t width = 1, height = 1; // client size
  uint32_t flags = 0;            // PLATFORM_WINDOW_*
  PlatformWindowId owner = 0;    // the window this one stays above (0: none)
};

// The SDL window flags for PLATFORM_WINDOW_* flags (the window is always
// created hidden).
uint32_t SdlFlagsForWindow(uint32_t platformFlags);

// Creates a hidden window; 0 when SDL's video is not running or creation
// fails. No message reaches the window's procedure before it has one.
PlatformWindowId CreatePlatformWindow(const PlatformWindowParams& params);
// Sends WM_DESTROY to the window's procedure, then destroys the window.
// False when there is no such window.
bool DestroyPlatformWindow(PlatformWindowId window);
// Destroys every window without messages (the end of a run, tests).
void DestroyAllPlatformWindows();

// ShowWindow commands.
enum : int32_t {
  SW_HIDE = 0,
  SW_SHOWNORMAL = 1,
  SW_SHOWMINIMIZED = 2,
  SW_SHOWMAXIMIZED = 3,
  SW_SHOW = 5,
  SW_MINIMIZE = 6,
  SW_RESTORE = 9,
};
// A change the engine asks for is not announced as a system command; its
// size messages follow as for a change the desktop made.
void ShowPlatformWindow(PlatformWindowId window, int32_t command);
// Moves and sizes the outer rectangle (MoveWindow). A full-screen window
// keeps its place: the window manager placed it, and SDL would take the
// size as the windowed one to go back to.
void MovePlatformWindow(PlatformWindowId window, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight);
// The outer rectangle (client plus frame extents) on the desktop.
bool GetPlatformWindowRect(PlatformWindowId window, PlatformRect* out);
// The client rectangle: 0, 0, width, height.
bool GetPlatformClientRect(PlatformWindowId window, PlatformRect* out);
// Where the client area's top-left corner lies on the desktop.
bool PlatformClientOrigin(PlatformWindowId window, int32_t* x, int32_t* y);
// Where the pointer is on the desktop. While it is over one of our windows
// that is the window's position plus the last motion SDL delivered for it:
// SDL's global mouse state is refreshed on X11 only by raw input events and
// crossings, so a pointer moved within a window (by XTest, or under some
// window managers) kept the place it had when it entered. Outside our
// windows SDL's global state is all there is. Needs SDL's video.
// After a warp, SDL's pointer state moves only with the next motion event:
// until that comes the warp's target is where the pointer is.
void PlatformPointerPosition(int32_t* x, int32_t* y);
void NotePlatformPointerWarp(int32_t x, int32_t y);
bool IsPlatformWindowIconic(PlatformWindowId window);
bool IsPlatformWindowMaximized(PlatformWindowId window);
bool IsPlatformWindowShown(PlatformWindowId window);
// The frame the desktop draws around the client (0 while unknown, and
// without a window manager); its top counts the client inset.
PlatformRect PlatformFrameExtents(PlatformWindowId window);
// The client inset: the top rows of a window's SDL surface that are not
// client but the menu bar's strip. Every client position and size the
// window layer reports or is given leaves the strip out. With keepClient
// the SDL window grows or shrinks by the change and its outer top-left
// stays (the client moves down by the strip); without it the SDL size
// stays and the client shrinks (a window that is all bar).
void SetPlatformClientInset(PlatformWindowId window, int32_t top, bool keepClient);
int32_t PlatformClientInset(PlatformWindowId window);
// While a menu is open: the arrow cursor shown, and the pointer and
// keyboard grabbed for a window of the program (owner events on, so the
// program's other windows still get theirs); released, the game's cursor
// comes back. No grab without X11.
void GrabPlatformInput(PlatformWindowId window);
void ReleasePlatformInput();
// Before a menu shows: the program's windows (and the menu windows shown
// until the release) stop selecting pointer crossing events, and SDL's
// automatic pointer capture for a held button is off, since SDL answers
// both by releasing the grabs; ReleasePlatformInput puts both back.
// Nothing without X11.
void QuietPlatformCrossings();
// The pointer's desktop position by the X server, wherever it is (SDL
// reports none outside the program's windows); false without X11.
bool QueryPlatformPointer(int32_t* x, int32_t* y);
// Waits until an event waits or `ms` passed (main thread; modal loops).
void WaitPlatformEvents(uint32_t ms);
// Whether one of the program's windows has the keyboard focus.
bool PlatformHasFocus();
// What the default procedure does for a window's strip: a left press on it
// (desktop position) and a paint. Empty until the menu code installs them.
struct ClientInsetHooks {
  void (*press)(PlatformWindowId window, int32_t x, int32_t y);
  void (*paint)(PlatformWindowId window);
  // A key with Alt held that no procedure took (the virtual key); true when
  // the strip's menu took it.
  bool (*altKey)(PlatformWindowId window, uint32_t vk);
  // Pointer motion anywhere over a window with a strip (SDL window
  // coordinates, the strip included).
  void (*hover)(PlatformWindowId window, int32_t x, int32_t y);
};
extern ClientInsetHooks g_clientInsetHooks;
void SetPlatformWindowTitle(PlatformWindowId window, const char* titleCp932);
// Client-size limits (0 for none) and the aspect-ratio hint.
void SetPlatformWindowLimits(PlatformWindowId window, int32_t minWidth, int32_t minHeight, int32_t maxWidth,
                             int32_t maxHeight);
void SetPlatformWindowAspect(PlatformWindowId window, int32_t width, int32_t height);
// Asks the window procedure for the window's limits again (WM_GETMINMAXINFO,
// as on its first show) and applies what it answers before it returns: a
// size asked for next is held to the new limits. Any thread (the procedure
// runs on the main thread).
void AskPlatformWindowLimits(PlatformWindowId window);
// Opacity 0..255; ignored where the driver has none (it is cosmetic).
void SetPlatformWindowOpacity(PlatformWindowId window, int32_t alpha);
// Flashes the window's taskbar entry until it gets the focus.
void FlashPlatformWindow(PlatformWindowId window);
// Sets the window's shape to the union of the rectangles (none: the window
// is invisible). False when the shape cannot be set.
bool SetPlatformWindowShape(PlatformWindowId window, std::span<const PlatformRect> rects);
// Starts a move of the window by the desktop with the button still held.
void StartPlatformWindowMove(PlatformWindowId window);
// Marks the window for a WM_PAINT (with a WM_ERASEBKGND first when `erase`
// is set). Any thread.
void InvalidatePlatformWindow(PlatformWindowId window, bool erase);
SDL_Window* PlatformSdlWindow(PlatformWindowId window);
// The X window behind a window of the layer: the owner the message boxes
// and dialogs name. 0 under another driver or for an unknown window. Any
// thread.
uint32_t PlatformX11Window(PlatformWindowId window);

// Full screen on the window's display at the desktop's own mode (the
// display mode never changes). Entering records the client rectangle,
// leaving sets it again (SDL restores it under X11, other drivers do not).
void SetPlatformWindowFullscreen(PlatformWindowId window, bool on);
bool IsPlatformWindowFullscreen(PlatformWindowId window);
// Whether a window can go full screen: under X11 only with a window
// manager whose _NET_SUPPORTED lists _NET_WM_STATE_FULLSCREEN (read at
// each call); any other driver can.
bool PlatformFullscreenSupported();
// Whether display `display` lists a mode of that size and depth (bits per
// pixel as SDL counts them).
bool PlatformDisplayHasMode(int32_t display, int32_t width, int32_t height, int32_t bitsPerPixel);
// Stacking. None of these activates the window.
enum PlatformZOrder : int32_t {
  PLATFORM_Z_TOPMOST = 0,     // above every window that is not topmost
  PLATFORM_Z_NOTOPMOST = 1,   // back among the others
  PLATFORM_Z_TOP = 2,         // raised
  PLATFORM_Z_BOTTOM = 3,      // lowered
  PLATFORM_Z_BEHIND = 4,      // directly below `sibling`
};
void SetPlatformWindowZOrder(PlatformWindowId window, PlatformZOrder order, PlatformWindowId sibling);
// The maximise function of a window that has no sizing border, switched
// after creation.
void SetPlatformWindowMaximizeBox(PlatformWindowId window, bool on);
// The sizing border.
void SetPlatformWindowResizable(PlatformWindowId window, bool on);
// Asks the window manager to bring the window forward with the focus.
void ActivatePlatformWindow(PlatformWindowId window);

// The program's icon, 32 x 32: an amber diamond on slate blue, as ARGB
// words (alpha in the top byte).
const uint32_t* ProgramIconPixels();

// Displays: number = SDL display index. The display a point lies on (the
// nearest one), with its bounds and usable bounds.
int32_t PlatformDisplayAt(int32_t x, int32_t y, PlatformRect* bounds, PlatformRect* work);
// Display `display`'s bounds and usable bounds; false when there is none.
bool PlatformDisplayBounds(int32_t display, PlatformRect* bounds, PlatformRect* work);
// The usable bounds of the first display; false when unknown.
bool PlatformWorkArea(PlatformRect* out);

// The virtual-key state (GetKeyboardState): bit 7 of byte k is key k down.
// A key that went down since the input update last ran reads as down until
// it has run once more (a press and release in one pump still count), so
// this also marks every such key as seen. A key the update last handled as
// down and that was let go since reads as up until the update has run once
// (a press after the release then reads as down at the next poll). Any
// thread.
void GetPlatformKeyboardState(uint8_t out[256]);
// Every key up, every latch cleared (SetKeyboardState with zeros).
void ClearPlatformKeyboardState();
// The input update ran: the downs and releases it has seen stop reading
// as such; the keys it saw as down are the ones it handled as down.
void ReleaseSeenKeyLatches();
// A key or mouse button (virtual-key code) went down or up.
void SetPlatformKey(uint32_t vk, bool down);
// Virtual-key code of an SDL scancode (a physical key, whatever the
// desktop's layout); 0 when the engine has none. Without NumLock the
// numeric pad gives the cursor keys.
uint32_t VirtualKeyFromScancode(int32_t scancode, bool numLock);

// ShowCursor: the cursor is shown while the counter is 0 or more. Returns
// the new counter.
int32_t ShowPlatformCursor(bool show);

// The main thread: the one that runs SDL's video. Until it is marked, the
// calling thread counts as the main thread.
void MarkMainThread();
bool OnMainThread();
// Runs `task` on the main thread: at once on the main thread, else queued;
// `wait` blocks until it has run. Tasks queued after the executor closed
// run at once on the calling thread only when nothing else would run them:
// they are dropped.
void RunOnMainThread(std::function<void()> task, bool wait);
// Runs the queued tasks (the main loop, every pass).
void RunMainThreadTasks();
// Blocks the main thread until a task is queued or `done` holds (checked
// under the queue's lock whenever WakeMainThreadWait is called), at most
// `timeoutMs`.
void WaitForMainThreadTasks(const std::function<bool()>& done, uint32_t timeoutMs);
// Wakes WaitForMainThreadTasks to look at its condition again: call after
// making it true.
void WakeMainThreadWait();
// Tasks are queued for the main thread.
bool MainThreadTasksWaiting();
// The desktop's connection (the X display the windows share) has nothing
// read and not yet handled; `fd` gets its descriptor to wait on (-1 when
// there is none: not X11, no window).
bool DesktopConnectionIdle(int* fd);

// The paths (real, UTF-8) of one drop, by the handle WM_DROPFILES carries;
// taking them frees the handle. False for an unknown handle.
bool TakeDroppedFiles(uint64_t handle, std::vector<std::string>* paths);
// Makes a drop handle from paths (the window layer itself and tests).
uint64_t MakeDropHandle(std::vector<std::string> paths);

// The calls recorded under a driver without them ("aspect 640 480",
// "restore 3", ...), taken in order.
std::vector<std::string> TakeWindowLayerCalls();

// For platform/messages: one SDL event of a pump (true when the window
// layer took it), the end of a pump (the collected window changes go out in
// order), a synthesised WM_PAINT/WM_ERASEBKGND when nothing else waits,
// and the dispatch of a grouped or synthesised message (true when the
// window layer answered it).
bool WindowLayerTranslate(const SDL_Event& e);
// Set by the program's text field: sees the keys (after the key state has
// changed), the typed text, the input method's preedit and the left
// button before they become messages; true when it took the event (no
// message is made). Null: nothing.
extern bool (*g_textFieldInput)(const SDL_Event& e);
void WindowLayerEndPump();
bool WindowLayerNextPaint(EngineMessage* out);
bool WindowLayerDispatch(const EngineMessage& m, int64_t* result);
// What the default procedure does with the messages the engine passes on.
int64_t WindowLayerDefaultProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam);
// Forgets every window, the key state, the drops and the recorded calls.
void ResetWindowLayer();
