// Window records: one per engine window (0 is the main window, 1 to 3 the
// sub windows scripts create), made at start-up and kept until the program
// ends whether or not their window exists. A record holds what the
// compositor draws for the window (its root layer set, its logical size and
// its frame image) beside what the window layer (display/window.h) keeps of
// the desktop window.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/messages.h"

struct TreeNode;
struct LayerRecord;

constexpr int32_t WINDOW_COUNT = 4;
// A title holds at most this many bytes of text, then its NUL.
constexpr uint32_t WINDOW_RECORD_TITLE_MAX = 262;
constexpr uint32_t WINDOW_MENU_PATH_MAX = 256;
constexpr int32_t WINDOW_OPACITY_OPAQUE = 256;

// What the system close command does on a window.
enum : uint8_t {
  WINDOW_CLOSE_REQUEST_ONLY = 0,  // only raises the close-request flag
  WINDOW_CLOSE_CONFIRM = 1,       // asks the player first
  WINDOW_CLOSE_QUIT = 2,          // ends the program
  WINDOW_CLOSE_WINDOW_ONLY = 3,   // closes the window, the program goes on
};

// g_windowState values.
constexpr int32_t WINDOW_STATE_NONE = -1;
constexpr int32_t WINDOW_STATE_CREATED = 1;

struct WindowRecord {
  int32_t index;              // window number 0..3
  int32_t x, y;               // outer position last set or read by the window commands
  int32_t width, height;      // logical size: the size of the frame composited for it
  int32_t opacity;            // WINDOW_OPACITY_OPAQUE, or 0..255 for a layered window
  uint8_t shown;              // 0: neither composited nor presented
  uint8_t classRegistered;
  uint8_t closeMode;          // WINDOW_CLOSE_*
  uint8_t systemMaximize;     // 1: the system maximise command maximises; 0: request only
  uint8_t minimizeAllowed;    // 1: the system minimise command minimises; 0: request only
  char title[WINDOW_RECORD_TITLE_MAX + 1];  // CP932
  TreeNode* rootLayer;        // the layer set shown in the window; its record is the frame
  LayerRecord* frameImage;    // the window image record (ReallocWindowImage)
  char menuPath[WINDOW_MENU_PATH_MAX];      // menu bar of the window; empty: none
  PlatformWindowId hwnd;      // 0 while the window does not exist
  // Written by the main thread's window procedure and input poll, read by
  // the frame step (on the frame thread in threaded mode).
  std::atomic<uint8_t> active;
  std::atomic<int32_t> mouseX, mouseY;  // cursor in logical frame coordinates
  std::atomic<uint8_t> mouseOutsideView;
  uint8_t reshowOnMove, reshowOnButton, reshowOnWheel;  // re-show an auto-hidden cursor
  uint8_t autoHideArmed;
  uint32_t autoHideStart;     // clock value at which the auto-hide timer started
};

// The four records, index = window number; null until CreateWindowRecords.
extern WindowRecord* g_windows[WINDOW_COUNT];
// WINDOW_STATE_NONE until the window is created (and again once closed).
extern int32_t g_windowState[WINDOW_COUNT];

// Makes the four records (every field 0 but what construction sets) and
// marks every window as not existing. Records left from an earlier call are
// freed first. 0, or -1 when a record cannot be allocated.
int32_t CreateWindowRecords();
// Frees the records (the end of a run, and tests).
void FreeWindowRecords();
// Clears what a record starts without: opacity, shown, active, the root
// layer, the image record (which it does not free), the menu path, the
// class flag and the auto-hide timer; stores the index.
void ConstructWindowRecord(WindowRecord* record, int32_t index);
// Readies a record for a window being created (again): the title (cut at a
// character boundary to WINDOW_RECORD_TITLE_MAX bytes), opacity, close mode
// and the minimise, maximise and cursor re-show switches. A sub window is
// shown; window 0 keeps the show mode the project configuration gave it.
// Size, position, root layer and menu path stay. Always 0.
int32_t InitWindowRecord(WindowRecord* record, const char* title);
// What remains of a sub window's record once its window is gone: the state
// says the window does not exist, the handle and the active flag are
// cleared, and everything else (size, position, root layer, menu path,
// image record) stays for the next creation.
void ForgetClosedWindow(int32_t index);

// Remakes window `index`'s image record at width x height with its pixel
// buffer: 0, or 1 after a fatal report (100010 for a width above the limit
// or a record that cannot be allocated, 104030 then 100010 for a buffer that
// cannot). A failed remake leaves the window without an image record.
int32_t ReallocWindowImage(int32_t index, int32_t width, int32_t height);

// Logical size of window 0, 0 x 0 before its record exists.
int32_t MainWindowWidth();
int32_t MainWindowHeight();
