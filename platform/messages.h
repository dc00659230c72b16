// The engine's window messages. Windows are SDL windows named by their SDL
// window id; the SDL events of the main thread are turned into messages with
// the numbers and parameter layouts the engine's window procedures expect,
// and any thread may post messages. The main thread takes them one at a time
// and hands each to the procedure registered for its window.
#pragma once

#include <atomic>
#include <cstdint>

enum : uint32_t {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_ACTIVATEAPP = 0x001C,
  WM_GETMINMAXINFO = 0x0024,
  WM_WINDOWPOSCHANGED = 0x0047,
  WM_NCLBUTTONDOWN = 0x00A1,
  WM_NCLBUTTONUP = 0x00A2,
  WM_NCLBUTTONDBLCLK = 0x00A3,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_GESTURE = 0x0119,
  WM_MOUSEMOVE = 0x0200,
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,
  WM_XBUTTONDOWN = 0x020B,
  WM_XBUTTONUP = 0x020C,
  WM_EXITSIZEMOVE = 0x0232,
  WM_DROPFILES = 0x0233,
  MM_MCINOTIFY = 0x03B9,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};

// wParam of WM_SYSCOMMAND (the low four bits are the system's own).
enum : uint64_t {
  SC_MINIMIZE = 0xF020,
  SC_MAXIMIZE = 0xF030,
  SC_CLOSE = 0xF060,
  SC_RESTORE = 0xF120,
  SC_SCREENSAVE = 0xF140,
};

// wParam of WM_SIZE.
enum : uint64_t {
  SIZE_RESTORED = 0,
  SIZE_MINIMIZED = 1,
  SIZE_MAXIMIZED = 2,
};

// Low word of WM_ACTIVATE's wParam.
enum : uint64_t {
  WA_INACTIVE = 0,
  WA_ACTIVE = 1,
};

// Hit-test code of the caption (WM_NCLBUTTONDOWN's wParam).
constexpr uint64_t HTCAPTION = 2;
// Hit-test code of a window's menu bar.
constexpr uint64_t HTMENU = 5;

// WM_GETMINMAXINFO's lParam points at this; the procedure may change it.
struct MinMaxPoint {
  int32_t x, y;
};
struct MinMaxInfo {
  MinMaxPoint reserved;
  MinMaxPoint maxSize;
  MinMaxPoint maxPosition;
  MinMaxPoint minTrackSize;
  MinMaxPoint maxTrackSize;
};

// Key-state bits of mouse messages' wParam.
enum : uint64_t {
  MK_LBUTTON = 0x01,
  MK_RBUTTON = 0x02,
  MK_SHIFT = 0x04,
  MK_CONTROL = 0x08,
  MK_MBUTTON = 0x10,
};

using PlatformWindowId = uint32_t;  // SDL window id; 0 = no window

struct EngineMessage {
  PlatformWindowId window;
  uint32_t message;
  uint64_t wParam;
  int64_t lParam;
  // Non-zero for the messages the window layer posts for one change of a
  // window (a system command and the size messages behind it): a system
  // command the procedure swallows (does not pass on to the default
  // procedure) drops the rest of its group.
  uint32_t group = 0;
};

using WindowProcFn = int64_t (*)(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam);

// Registers (or, with null, removes) the procedure of a window.
void SetWindowProc(PlatformWindowId window, WindowProcFn proc);
// The window that stands for the program: a quit request from the desktop
// session (SDL_QUIT: the last window closed, SIGINT or SIGTERM) goes to the
// quit handler; without one it is posted to this window as WM_CLOSE, and
// without a main window WM_QUIT is posted.
void SetMainWindowId(PlatformWindowId window);
PlatformWindowId MainWindowId();
extern void (*g_quitRequestHandler)();

// SIGINT and SIGTERM store 1 into `quitFlag` from the signal handler itself
// (the task runner checks the flag between instructions, so a script that
// never waits still ends), then go on to the handler that was installed
// before (SDL's, which queues SDL_QUIT for the main loop); without one, the
// next PumpPlatformEvents makes the quit request as for SDL_QUIT. Install
// after SDL's event system has started; remove before it quits.
void InstallQuitSignalHandlers(std::atomic<uint8_t>* quitFlag);
void RemoveQuitSignalHandlers();
// True once SIGINT or SIGTERM arrived: the program was asked to end.
bool QuitSignalReceived();
// A write to a socket or pipe whose other end has closed (the X server
// dropped the connection, a started program quit) fails with EPIPE instead
// of ending the process by SIGPIPE's default action, so Xlib's I/O error
// reaches the program's fatal report. A handler that does nothing, not
// SIG_IGN: programs the engine starts get the default action back at exec.
// A SIGPIPE that the parent set to be ignored stays ignored.
void CatchBrokenPipes();

// The main thread's wait through a still stretch: blocks until something
// from outside arrives (a desktop event on the X connection, a message or a
// main-thread task posted by another thread, a quit signal); returns at once
// when one already waits, or when SDL's video runs on a driver whose events
// it cannot watch (not X11). Main thread only.
void WaitForOutsideEvent();
// Wakes WaitForOutsideEvent (any thread; costs nothing while it does not
// wait). Posting a message or a main-thread task wakes it already.
void WakeOutsideWait();
// Messages wait in the queue (or were taken and not handed out).
bool EngineMessagesWaiting();
// How many times WaitForOutsideEvent has blocked (tests wait for the next).
uint64_t OutsideWaitsTaken();
// Posts a message from any thread.
void PostEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam);
// Posts WM_QUIT with the exit code.
void PostQuitMessage(int32_t exitCode);
// Moves the SDL events waiting on this thread into the queue (main thread
// only; does nothing when SDL's event system is not running).
void PumpPlatformEvents();
// Looks at the next message without taking it; when none waits, pumps
// first.
bool PeekEngineMessage(EngineMessage* out);
// Takes the next message, pumping (and making paints) when none waits, as
// Peek then Take would; false when there is none. It takes every waiting
// message at once: a caller that stops before it has none left (WM_QUIT)
// puts the rest back with PutBackEngineMessages. One thread only.
bool NextEngineMessage(EngineMessage* out);
void PutBackEngineMessages();
// Takes the next message; false when there is none.
bool TakeEngineMessage(EngineMessage* out);
// One pass of the pump that runs while a modal dialog or box is open (main
// thread only): the desktop's keyboard, mouse, wheel, touch and text events
// are dropped before translation, so neither the procedures nor the
// virtual-key state see them (the disabled owner takes no input); paints
// and erases are dispatched, so the windows keep their pictures; close
// requests are dropped; every other message waits for after the dialog.
void PumpModalMessages();
// Hands a message to its window's procedure; messages for a window without
// one go to DefaultWindowProc.
int64_t DispatchEngineMessage(const EngineMessage& m);
// Calls a window's procedure directly (a sent message).
int64_t SendEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam);
// What a window does with a message it leaves alone: the system close
// command sends WM_CLOSE, the maximise, minimise and restore commands the
// engine posts carry out the change, WM_ERASEBKGND fills the client black,
// WM_PAINT validates, a press on the caption starts a move; anything else
// answers 0.
int64_t DefaultWindowProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam);
// Drops every queued message and every registered procedure.
void ClearEngineMessages();

// Posts a message that belongs to a group of the window layer.
void PostGroupedEngineMessage(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam,
                              uint32_t group);
