// The window procedure of the engine windows: it turns window messages into
// engine state (the requests scripts read, the last key and button, the
// wheel and motion for the input state, the dropped-file list), keeps the
// main window's client at the game's ratio, follows the monitor the main
// window stands on and answers the system commands (close confirmation,
// minimise and maximise requests). Messages are dispatched on the main
// thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "display/texts.h"
#include "display/window.h"
#include "platform/messages.h"

struct TreeNode;

// Requests scripts read (built-ins 117-120): window number + 1, 0 = none.
// 1 while the main window procedure runs; frame pacing waits for it to end.
extern std::atomic<uint32_t> g_windowProcBusy;
extern std::atomic<uint8_t> g_maximizeRequest;
extern std::atomic<uint8_t> g_minimizeRequest;
extern std::atomic<uint8_t> g_closeRequest;  // 1
extern std::atomic<uint8_t> g_captionDoubleClickRequest;
extern std::atomic<int64_t> g_menuCommand;        // last menu command id (built-in 132)
extern std::atomic<uint32_t> g_lastKeyDown;       // virtual key of the last key press (145)
extern std::atomic<uint32_t> g_lastMouseButton;   // 1 left, 2 right, 4 middle (146)
extern std::atomic<uint8_t> g_mouseMoved;         // 0x80 after motion, until the input update
extern std::atomic<int16_t> g_wheelDelta;         // wheel turn since the input update
// A press on a non-black pixel of the drag layer: window number + 1 and the
// press's lParam; the next input update starts the window move.
extern std::atomic<uint8_t> g_dragRequestWindow;
extern std::atomic<int64_t> g_dragRequestLParam;
extern TreeNode* g_dragLayer;  // null: no drag layer
extern uint8_t g_maximized;    // window 0 is maximised
extern uint8_t g_restorePending;
extern uint8_t g_styleChangePending;
extern int32_t g_savedBorderWidth, g_savedBorderHeight;
extern ScreenRect g_monitorRect;
extern int32_t g_displayNumber;
extern std::atomic<uint8_t> g_deviceResetRequest;
extern uint8_t g_captionClockSwitch;  // a press on the caption stops the script clock
extern std::atomic<uint8_t> g_messageBoxOpen;
// A touch-gesture decoder (none on Linux): non-zero for a tap.
extern int32_t (*g_gestureDecoder)(uint64_t wParam, int64_t lParam);
// Places the Flash and video windows again after window 0 changed size
// (media/ installs it at start-up; null: nothing to refit).
extern void (*g_refitMovieWindows)();
// Takes the window video's end notices: 1 when it has ended (media/
// installs it; null: no video).
extern int32_t (*g_pollDirectShowVideo)();

// The confirmation text of the system close command.
using display_text::kCloseConfirmText;

// The procedure of every engine window: without a record for the window
// the message goes to the default procedure.
int64_t EngineWndProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam);
int64_t DispatchWindowMessage(WindowRecord* record, PlatformWindowId window, uint32_t message, uint64_t wParam,
                              int64_t lParam);
// The procedure of the hidden menu-bar window.
int64_t MenuBarWndProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam);

// The record whose window this is; null when none.
WindowRecord* RecordOfWindow(PlatformWindowId window);

// 0 swallows the command, 1 passes it on to the default procedure.
int32_t OnSystemCommand(WindowRecord* record, PlatformWindowId window, uint64_t wParam);
void OnGetMinMaxInfo(WindowRecord* record, PlatformWindowId window, MinMaxInfo* info);
void OnSize(WindowRecord* record, PlatformWindowId window);
void OnWindowPosChanged(WindowRecord* record, PlatformWindowId window);
void OnMove(WindowRecord* record, PlatformWindowId window);
void OnLButtonDown(WindowRecord* record, uint64_t wParam, int64_t lParam);
void OnDestroy(WindowRecord* record);
void OnDropFiles(uint64_t handle);
// Tray-icon notifications: 1 handled.
int32_t OnTrayNotify(WindowRecord* record, PlatformWindowId window, uint64_t wParam, int64_t lParam);
// What the frame adds to a client (0 x 0 while the desktop has not said).
void FrameBorderSize(PlatformWindowId window, int32_t* width, int32_t* height);
// Other programs' windows are left where they are on Linux.
void SaveWindowPlacements();
void RestoreWindowPlacements();

// The dropped-file list scripts read (built-ins 14 and 15): engine paths,
// each at most DROP_ENTRY_SIZE bytes with its NUL, at most DROP_LIST_MAX.
constexpr size_t DROP_ENTRY_SIZE = 521;
constexpr size_t DROP_LIST_MAX = 65536;
using DropEntry = std::array<char, DROP_ENTRY_SIZE>;
// The engine form of dropped real paths: a folder gets "\"; a path that does
// not convert to CP932 or does not fit an entry is left out.
std::vector<DropEntry> MakeDropList(std::span<const std::string> realPaths);
// Replaces the list (under the general lock).
void ReplaceDropList(std::vector<DropEntry> list);
uint32_t DropListCount();
// Entry i (null past the end); the text stays until the list is replaced.
const char* DropListEntry(uint32_t index);
// A script's assignment to the count: a smaller count drops the tail.
void SetDropListCount(int64_t count);

// The screen buffer at least `width` x `height` (it only grows): false
// after the size box and 100010, or 104030 when memory runs out.
bool GrowScreenBuffer(int32_t width, int32_t height);

// Puts every request, flag and the list back to their start values.
void ResetWindowProcState();
