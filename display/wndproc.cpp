/*
 * Handles the engine windows' messages and hands their results to the frame thread through shared
 * state. EngineWndProc maps a platform window to its record, and DispatchWindowMessage routes each
 * message. Keys, buttons, the wheel, menu commands and the maximise, close and drag requests land
 * in atomics, while window 0's sizing messages adjust the screen and shown sizes and grow the
 * shared screen buffer. A maximise or restore starts in OnSystemCommand and ends in the next size
 * or position message, linked by the pending flags. Dropped files become a list that is read and
 * replaced under g_lockGeneral.
 */
#include "display/wndproc.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/appended.h"
#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/frameclock.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/cmd_tray.h"
#include "display/d3d_setup.h"
#include "display/input.h"
#include "display/present.h"
#include "display/screenmode.h"
#include "display/texts.h"
#include "layer/layer.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "script/cmd_settings.h"
#include "script/runner.h"

std::atomic<uint32_t> g_windowProcBusy{0};
// The maximise and minimise requests hold the window index + 1, so 0 means no request and window 0
// reads as 1; the caption double-click and drag requests use the same form.
std::atomic<uint8_t> g_maximizeRequest{0};
std::atomic<uint8_t> g_minimizeRequest{0};
std::atomic<uint8_t> g_closeRequest{0};
std::atomic<uint8_t> g_captionDoubleClickRequest{0};
// Holds the low 16 bits of the last WM_COMMAND, or the reset-size system command. Each new command
// overwrites it.
std::atomic<int64_t> g_menuCommand{0};
std::atomic<uint32_t> g_lastKeyDown{0};
std::atomic<uint32_t> g_lastMouseButton{0};
std::atomic<uint8_t> g_mouseMoved{0};
// Holds only the last wheel message's delta; deltas are overwritten, not summed.
std::atomic<int16_t> g_wheelDelta{0};
std::atomic<uint8_t> g_dragRequestWindow{0};
std::atomic<int64_t> g_dragRequestLParam{0};
TreeNode* g_dragLayer = nullptr;
// Set when window 0 is maximised and cleared when the position change that follows a restore
// arrives.
uint8_t g_maximized = 0;
// g_restorePending carries a restore from OnSystemCommand to OnWindowPosChanged.
// g_styleChangePending carries the saved border to the next OnSize.
uint8_t g_restorePending = 0;
uint8_t g_styleChangePending = 0;
int32_t g_savedBorderWidth = 0, g_savedBorderHeight = 0;
// The bounds of the display under window 0's centre, as OnMove last found them.
ScreenRect g_monitorRect = {0, 0, 0, 0};
int32_t g_displayNumber = 0;
std::atomic<uint8_t> g_deviceResetRequest{0};
uint8_t g_captionClockSwitch = 0;
std::atomic<uint8_t> g_messageBoxOpen{0};
// Hooks installed elsewhere; each is checked for null before it is called.
int32_t (*g_gestureDecoder)(uint64_t, int64_t) = nullptr;
void (*g_refitMovieWindows)() = nullptr;
int32_t (*g_pollDirectShowVideo)() = nullptr;

namespace {

constexpr uint32_t ERROR_IMAGE_TOO_LARGE = 100010;
constexpr uint32_t ERROR_SCREEN_BUFFER = 104030;
constexpr uint32_t kSystemMenuResetSize = 30001;
constexpr uint64_t VK_MENU = 0x12;
constexpr uint64_t VK_F10 = 0x79;
using display_text::kImageTooLargeText;

// The sizes maximising window 0 saved.
int32_t g_savedScreenWidth = 0, g_savedScreenHeight = 0, g_savedShownWidth = 0, g_savedShownHeight = 0;

// The screen buffer's size as this file last made it, and the buffer it was
// for (start-up sizes it too).
uint8_t* g_sizedBuffer = nullptr;
uint64_t g_sizedBytes = 0;

// The dropped paths, read and replaced only under g_lockGeneral.
std::vector<DropEntry> g_dropList;

// A size worked out in floating point, within 32 bits: a logical size of
// extreme ratio (a script's 1 x 2147483647) gives quotients far beyond them.
int32_t SizeOf(double v) {
  // NaN gives 0, anything at or below INT32_MIN gives INT32_MIN, and values in between truncate
  // toward zero, so 479.9 becomes 479.
  if (!(v > INT32_MIN)) return v != v ? 0 : INT32_MIN;
  return v < INT32_MAX ? static_cast<int32_t>(v) : INT32_MAX;
}

double LogicalRatio(const WindowRecord* record) {
  // Width over height: 640x480 gives 1.333. A height that is not positive or a width of 0 gives 1,
  // so callers can always divide by the ratio.
  const double r = record->height > 0 ? static_cast<double>(record->width) / record->height : 1.0;
  return r == 0.0 ? 1.0 : r;
}

bool GpuInUse() { return g_gpuPresent || g_gpuDrawing; }

// Resizes the screen buffer to exactly the given size.
bool SizeScreenBufferExactly(int32_t width, int32_t height) {
  // A width too large shows the box and reports before any allocation, so the old buffer and its
  // recorded size stay untouched.
  if (width > LAYER_WIDTH_MAX) {
    ShowErrorBox("", kImageTooLargeText, width, height);
    ReportError(ERROR_IMAGE_TOO_LARGE, 1);
    return false;
  }
  const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
  const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
  // One extra row plus 4 bytes: 640x480 needs 2560 * 480 + 2560 + 4 = 1231364 bytes.
  const uint64_t bytes = w * 4 * h + w * 4 + 4;
  // A frame the engine's 32-bit sizes cannot describe (a filled screen of
  // a game 1 pixel wide and a million high) is refused like a failed
  // allocation, as layer images are.
  void* p = bytes <= INT32_MAX ? realloc(g_screenBuffer, bytes) : nullptr;
  // A failed realloc leaves the old block in place, and a refused size never reaches realloc, so
  // g_screenBuffer keeps its old size in both cases.
  if (!p) {
    ReportError(ERROR_SCREEN_BUFFER, 1);
    return false;
  }
  g_screenBuffer = static_cast<uint8_t*>(p);
  // The pointer is recorded so that GrowScreenBuffer can tell whether the buffer was replaced
  // elsewhere; a different pointer forces an exact resize.
  g_sizedBuffer = g_screenBuffer;
  g_sizedBytes = bytes;
  return true;
}

bool ClientSize(PlatformWindowId window, int32_t* width, int32_t* height) {
  PlatformRect r;
  if (!GetPlatformClientRect(window, &r)) return false;
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

// MoveWindow, left out when the window already has that rectangle (the
// size message it would cause settles nothing).
void MoveWindowTo(PlatformWindowId window, int32_t x, int32_t y, int32_t outerWidth, int32_t outerHeight) {
  PlatformRect r;
  if (GetPlatformWindowRect(window, &r) && r.left == x && r.top == y && r.right - r.left == outerWidth &&
      r.bottom - r.top == outerHeight) {
    return;
  }
  MovePlatformWindow(window, x, y, outerWidth, outerHeight);
}

// The drag layer's position summed up to the tree's top (the first node
// without a name).
void AbsoluteLayerPosition(TreeNode* node, int64_t* x, int64_t* y) {
  *x = *y = 0;
  // The walk stops at a null node or at one with a null or empty name. A node without data adds
  // nothing, and the walk still goes on to its parent.
  for (TreeNode* n = node; n && n->name && n->name[0]; n = n->parent) {
    const auto* record = static_cast<const LayerRecord*>(n->data);
    if (!record) continue;
    *x += record->x;
    *y += record->y;
  }
}

}  // namespace

// A linear search over the records; a zero id finds nothing.
WindowRecord* RecordOfWindow(PlatformWindowId window) {
  if (window == 0) return nullptr;
  for (WindowRecord* record : g_windows) {
    if (record && record->hwnd == window) return record;
  }
  return nullptr;
}


// These are the amounts added to a client size to get the outer size.
void FrameBorderSize(PlatformWindowId window, int32_t* width, int32_t* height) {
  const PlatformRect f = PlatformFrameExtents(window);
  *width = f.left + f.right;
  *height = f.top + f.bottom;
}

void SaveWindowPlacements() {}
void RestoreWindowPlacements() {}

// The buffer is never shrunk. It is kept when it is the one sized here and already holds enough
// bytes, by the same formula as the exact resize. A width over the limit always goes to the exact
// resize, so that it gets reported.
bool GrowScreenBuffer(int32_t width, int32_t height) {
  const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
  const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
  // The message asking for limits comes often: the buffer only grows.
  if (width <= LAYER_WIDTH_MAX && g_screenBuffer && g_screenBuffer == g_sizedBuffer &&
      w * 4 * h + w * 4 + 4 <= g_sizedBytes) {
    return true;
  }
  return SizeScreenBufferExactly(width, height);
}

int64_t EngineWndProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  WindowRecord* record = RecordOfWindow(window);
  // Messages for windows that no record owns go straight to the default procedure.
  if (!record) return DefaultWindowProc(window, message, wParam, lParam);
  // Sent messages nest (the close command sends WM_CLOSE, which destroys
  // the window): the flag stays set until the outermost one is done.
  // Only the main thread writes it: no read-modify-write needed.
  const uint32_t before = g_windowProcBusy.load(std::memory_order_relaxed);
  g_windowProcBusy.store(1, std::memory_order_release);
  const int64_t r = DispatchWindowMessage(record, window, message, wParam, lParam);
  g_windowProcBusy.store(before, std::memory_order_release);
  return r;
}

int64_t DispatchWindowMessage(WindowRecord* record, PlatformWindowId window, uint32_t message, uint64_t wParam,
                              int64_t lParam) {
  const bool main = record->index == 0;
  switch (message) {
    case WM_ERASEBKGND:
      // A plain windowed window skips the background erase by answering 0; the other states fall
      // through to the default erase.
      if (IsPlainWindowed()) return 0;
      break;
    case WM_PAINT:
      PaintWindow(record->index);
      break;
    case WM_ACTIVATEAPP:
      PaintWindow(record->index);
      // Answers 0 without the default procedure, whereas WM_ACTIVATE repaints and then carries on
      // to it.
      return 0;
    case WM_ACTIVATE:
      // Only the low word is tested: any state other than inactive counts as active.
      record->active.store((wParam & 0xFFFF) != WA_INACTIVE ? 1 : 0, std::memory_order_relaxed);
      PaintWindow(record->index);
      break;
    case WM_MOVE:
      if (main) OnMove(record, window);
      break;
    case WM_GETMINMAXINFO:
      // lParam carries the address of the min-max structure; a zero lParam is skipped.
      if (main && lParam != 0) OnGetMinMaxInfo(record, window, reinterpret_cast<MinMaxInfo*>(lParam));
      break;
    case WM_SIZE:
      OnSize(record, window);
      break;
    case WM_WINDOWPOSCHANGED:
      if (main) OnWindowPosChanged(record, window);
      break;
    case WM_COMMAND:
      g_menuCommand.store(static_cast<int64_t>(wParam & 0xFFFF));
      break;
    case WM_SYSCOMMAND:
      // A 0 from OnSystemCommand swallows the command; any other answer lets the default procedure
      // carry it out.
      if (OnSystemCommand(record, window, wParam) == 0) return 0;
      break;
    case WM_DROPFILES:
      OnDropFiles(wParam);
      break;
    case WM_USER + 10:
      // Handled tray notifications answer 0, and the rest go to the default procedure.
      if (OnTrayNotify(record, window, wParam, lParam)) return 0;
      break;
    case WM_KEYDOWN:
      g_lastKeyDown.store(static_cast<uint32_t>(wParam));
      break;
    case WM_SYSKEYDOWN:
      // Alt and F10 open no menu.
      if (wParam == VK_F10 || wParam == VK_MENU) return 0;
      break;
    case WM_MOUSEMOVE:
      // Input messages return here without the default procedure; the button and wheel cases below
      // do the same.
      g_mouseMoved.store(0x80, std::memory_order_relaxed);
      return 0;
    case WM_LBUTTONDOWN:
      OnLButtonDown(record, wParam, lParam);
      return 0;
    case WM_RBUTTONDOWN:
      g_lastMouseButton.store(2);
      // Key-table slots 1, 2 and 4 take the left, right and middle presses.
      g_keyTable[2].store(0x80, std::memory_order_relaxed);
      return 0;
    case WM_MBUTTONDOWN:
      g_lastMouseButton.store(4);
      g_keyTable[4].store(0x80, std::memory_order_relaxed);
      return 0;
    case WM_MOUSEWHEEL:
      // The high word of wParam is read as signed: 0xFF88 becomes -120.
      g_wheelDelta.store(static_cast<int16_t>(static_cast<uint16_t>(wParam >> 16)), std::memory_order_relaxed);
      return 0;
    case WM_NCLBUTTONDOWN:
      // With the caption switch on, a press on the caption suspends the script clock. A button
      // release or the end of a move resumes it while it is suspended.
      if (g_captionClockSwitch && wParam == HTCAPTION) SuspendScriptClock();
      break;
    case WM_NCLBUTTONUP:
    case WM_LBUTTONUP:
    case WM_EXITSIZEMOVE:
      if (g_captionClockSwitch && g_suspended.load()) ResumeScriptClock();
      break;
    case WM_NCLBUTTONDBLCLK:
      if (g_captionDoubleClickToScript == 1) {
        // At setting 1 the double click goes to the script instead of the default procedure, and
        // it is dropped while the window is maximised.
        if (!g_maximized) g_captionDoubleClickRequest.store(static_cast<uint8_t>(record->index + 1));
        return 0;
      }
      break;
    case WM_GESTURE:
      // A tap is a left press; nothing else is shown.
      if (g_gestureDecoder && g_gestureDecoder(wParam, lParam) != 0) OnLButtonDown(record, wParam, lParam);
      break;
    case WM_APP + 1:
      // The window video's notice: its end clears the playing flag.
      if (g_pollDirectShowVideo && g_pollDirectShowVideo() == 1) g_videoPlaying = 0;
      return 0;
    case MM_MCINOTIFY:
    case 0x4C8:
      // Either notice clears the playing flag only while g_mciVideoOpen is set and wParam is 1.
      if (g_mciVideoOpen && wParam == 1) g_videoPlaying = 0;
      return 0;
    case WM_CLOSE:
      // Close is handled without the default procedure: the state is cleared, the window is
      // destroyed directly and the record is forgotten.
      g_windowState[record->index] = WINDOW_STATE_NONE;
      DestroyPlatformWindow(window);
      ForgetClosedWindow(record->index);
      return 0;
    case WM_DESTROY:
      OnDestroy(record);
      break;
    default:
      break;
  }
  return DefaultWindowProc(window, message, wParam, lParam);
}

int64_t MenuBarWndProc(PlatformWindowId window, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (message == WM_COMMAND) g_menuCommand.store(static_cast<int64_t>(wParam & 0xFFFF));
  // The menu bar cannot be closed. Its commands land in the same g_menuCommand slot as the main
  // window's.
  if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) return 0;
  return DefaultWindowProc(window, message, wParam, lParam);
}

void OnLButtonDown(WindowRecord* record, uint64_t, int64_t lParam) {
  g_lastMouseButton.store(1);
  g_keyTable[1].store(0x80, std::memory_order_relaxed);
  // The press is always recorded. A drag is requested only when a drag layer is set and the
  // pointer lies on a pixel of it that is not black.
  TreeNode* node = g_dragLayer;
  if (!node || !node->data) return;
  const auto* layer = static_cast<const LayerRecord*>(node->data);
  const int64_t mx = record->mouseX.load(std::memory_order_relaxed);
  const int64_t my = record->mouseY.load(std::memory_order_relaxed);
  // The first test bounds the pointer by the layer's size from the window's corner, and the second
  // by the layer's rectangle at its summed position.
  if (mx < 0 || my < 0 || mx >= layer->width || my >= layer->height) return;
  int64_t lx = 0, ly = 0;
  AbsoluteLayerPosition(node, &lx, &ly);
  if (mx < lx || my < ly || mx > lx + layer->width - 1 || my > ly + layer->height - 1) return;
  if (!layer->pixels) return;
  const uint8_t* p = layer->pixels + (static_cast<size_t>(my - ly) * static_cast<size_t>(layer->width) +
                                      static_cast<size_t>(mx - lx)) * 4;
  // Blue, green and red are combined and alpha is ignored, so only pure black declines the drag,
  // as in MakeShapeRuns.
  const uint32_t value = p[0] + p[1] * 256u + p[2] * 65536u;
  if (value == 0) return;
  g_dragRequestLParam.store(lParam);
  g_dragRequestWindow.store(static_cast<uint8_t>(record->index + 1));
}

int32_t OnTrayNotify(WindowRecord* record, PlatformWindowId window, uint64_t wParam, int64_t lParam) {
  // Only window 0's own tray icon is handled here; answering 0 lets the default procedure run.
  if (record->index != 0 || wParam != TRAY_ICON_ID) return 0;
  switch (static_cast<uint32_t>(lParam)) {
    case WM_LBUTTONDOWN:
      ActivatePlatformWindow(window);
      PaintWindow(record->index);
      return 1;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONUP: {
      if (g_windows[0] && g_windows[0]->hwnd != 0) ActivatePlatformWindow(g_windows[0]->hwnd);
      g_forceRedraw = 1;
      g_menuPopupRequest = 2;
      // The popup opens at the pointer: a desktop position, which the view
      // offsets of the game's picture have nothing to do with.
      int32_t x = 0, y = 0;
      g_platform.cursorPosition(&x, &y);
      g_menuPopupPos[0] = x;
      g_menuPopupPos[1] = y;
      return 1;
    }
    default:
      // Other mouse notifications from the icon are swallowed, and anything else is passed on.
      return (lParam >= WM_MOUSEMOVE && lParam <= WM_MBUTTONDBLCLK) ? 1 : 0;
  }
}

int32_t OnSystemCommand(WindowRecord* record, PlatformWindowId window, uint64_t wParam) {
  // The reset-size item is matched on the full wParam, before masking. It is reported as a menu
  // command and swallowed, and a device reset is requested when the GPU is in use.
  if (wParam == kSystemMenuResetSize) {
    g_menuCommand.store(kSystemMenuResetSize);
    if (GpuInUse()) g_deviceResetRequest.store(1);
    return 0;
  }
  const uint8_t self = static_cast<uint8_t>(record->index + 1);
  // The low four bits of a system command are masked off before matching.
  switch (wParam & 0xFFF0) {
    case SC_MINIMIZE:
      g_minimizeRequest.store(self);
      // The request is always recorded, but the window minimises only when the record allows it.
      return record->minimizeAllowed ? 1 : 0;
    case SC_SCREENSAVE:
      // Screen-saver builds, or suppression set to 0, let the saver run. Otherwise it is disabled
      // and the command swallowed.
      if (g_screenSaverBuild || g_screenSaverSuppress == 0) {
        RunOnMainThread([] { SDL_EnableScreenSaver(); }, false);
        return 1;
      }
      RunOnMainThread([] { SDL_DisableScreenSaver(); }, false);
      return 0;
    case SC_CLOSE:
      // Read atomically because SetMainWindowCloseMode may store it from another thread.
      switch (std::atomic_ref<uint8_t>(record->closeMode).load()) {
        case WINDOW_CLOSE_REQUEST_ONLY:
          g_closeRequest.store(1);
          return 0;
        case WINDOW_CLOSE_CONFIRM: {
          // The game is paused and the cursor shown while the box is open. Only No cancels; any
          // other answer quits.
          g_paused.store(1);
          RequestCursorShow();
          ApplyCursorRequest();
          g_messageBoxOpen.store(1);
          const int32_t answer = g_platform.messageBox(g_windowTitle, kCloseConfirmText, MB_FLAG_YESNO | MB_FLAG_ICONINFO);
          g_messageBoxOpen.store(0);
          g_paused.store(0);
          if (answer == MB_RESULT_NO) return 0;
          g_quit.store(1);
          return 1;
        }
        case WINDOW_CLOSE_QUIT:
          g_quit.store(1);
          return 1;
        default:
          return 1;
      }
    case SC_MAXIMIZE:
      g_maximizeRequest.store(self);
      // The request is recorded first, and without systemMaximize nothing is maximised. Sub
      // windows and full screen get the default maximise without the saved sizes.
      if (!record->systemMaximize) return 0;
      if (record->index != 0 || g_fullScreen) return 1;
      if (!g_windowResizable) {
        // On a fixed-size window the frame is saved so that OnSize can keep the client in place
        // when the frame changes.
        FrameBorderSize(window, &g_savedBorderWidth, &g_savedBorderHeight);
        g_styleChangePending = 1;
      }
      g_maximized = 1;
      // OnWindowPosChanged puts these sizes back after a restore.
      g_savedScreenWidth = g_screenWidth;
      g_savedScreenHeight = g_screenHeight;
      g_savedShownWidth = g_shownWidth;
      g_savedShownHeight = g_shownHeight;
      if (GpuInUse()) g_deviceResetRequest.store(1);
      return 1;
    case SC_RESTORE:
      // A restore from minimised is ignored here; only window 0 outside full screen marks a
      // pending restore.
      if (record->index == 0 && !IsPlatformWindowIconic(window) && !g_fullScreen) {
        if (!g_windowResizable) {
          FrameBorderSize(window, &g_savedBorderWidth, &g_savedBorderHeight);
          g_styleChangePending = 1;
        }
        g_restorePending = 1;
      }
      return 1;
    default:
      return 1;
  }
}

void OnGetMinMaxInfo(WindowRecord* record, PlatformWindowId window, MinMaxInfo* info) {
  // No limits are set while full screen or maximised, or before a shown size exists; the default
  // limits then apply.
  if (g_fullScreen || g_maximized || g_shownWidth == 0 || g_shownHeight == 0) return;
  const double r = LogicalRatio(record);
  // The largest client of the game's ratio the desktop holds.
  int32_t fittedWidth = g_desktopWidth;
  // Example: a 1920x1080 desktop and a 640x480 game (ratio 1.333) give 1920 / 1.333 = 1440 > 1080,
  // so the fitted size is 1440x1080. Then s = 120, the minimum is 160 + bw by 120 + bh, and the
  // maximum is 1440 + bw by 1080 + bh.
  int32_t fittedHeight = SizeOf(g_desktopWidth / r);
  if (g_desktopHeight < g_desktopWidth / r) {
    fittedWidth = SizeOf(g_desktopHeight * r);
    fittedHeight = g_desktopHeight;
  }
  (void)fittedWidth;
  // The height bounds both limits, so a portrait game gets the whole
  // height too.
  const int32_t m = fittedHeight;
  // A quarter of the game's height, never above the largest: a game more
  // than four desktops high would otherwise have a smallest client the
  // desktop cannot hold.
  const int32_t s = std::min(record->height / 4, m);
  int32_t bw = 0, bh = 0;
  FrameBorderSize(window, &bw, &bh);
  // Negative frame sizes leave the limits unset.
  if (bw < 0 || bh < 0) return;
  info->minTrackSize = {SizeOf(s * r + bw), SizeOf(static_cast<double>(s) + bh)};
  info->maxTrackSize = {SizeOf(m * r + bw), SizeOf(static_cast<double>(m) + bh)};
  // The buffer grows to the largest outer size, frame included, so a later resize up to it needs
  // no reallocation.
  GrowScreenBuffer(info->maxTrackSize.x, info->maxTrackSize.y);
}

namespace {

// A new size gives the E-mote players the neutral view again (while the
// driver is bound), at the next device frame: the device belongs to the
// thread that draws.
void RefreshEmoteViewAfterSize() {
  if (g_emoteEnabled) g_emoteViewRefreshRequest.store(1);
}

}  // namespace

void OnSize(WindowRecord* record, PlatformWindowId window) {
  PlatformRect wr;
  if (!GetPlatformWindowRect(window, &wr)) return;
  int32_t bw = 0, bh = 0;
  FrameBorderSize(window, &bw, &bh);
  // A plain window 0 has its client clipped to the desktop, then shrunk on one side to the game's
  // ratio, rounding to the nearest pixel. Example: a 1000x600 drag at ratio 1.333 gives 1.667 >
  // 1.333, so cw = 800.
  if (record->index == 0 && !g_fullScreen && !g_maximized && !g_styleChangePending) {
    int32_t cw = wr.right - wr.left - bw;
    int32_t ch = wr.bottom - wr.top - bh;
    if (cw > g_desktopWidth) cw = g_desktopWidth;
    if (ch > g_desktopHeight) ch = g_desktopHeight;
    const double r = LogicalRatio(record);
    // Floating point: a zero height gives no ratio and no division fault.
    if (static_cast<double>(cw) / ch <= r) {
      ch = SizeOf(cw / r + 0.5);
    } else {
      cw = SizeOf(ch * r + 0.5);
    }
    // The window is moved only for a positive size. The screen and shown sizes update per axis, so
    // an axis of zero keeps its old value.
    if (cw > 0 && ch > 0) MoveWindowTo(window, wr.left, wr.top, cw + bw, ch + bh);
    if (cw > 0) g_screenWidth = g_shownWidth = cw;
    if (ch > 0) g_screenHeight = g_shownHeight = ch;
    GrowScreenBuffer(g_shownWidth, g_shownHeight);
    if (g_refitMovieWindows) g_refitMovieWindows();
    RefreshEmoteViewAfterSize();
    return;
  }
  // In other states the pending style change is taken once. The window then gets a client of the
  // screen size for window 0, or of its record size for a sub window.
  if (g_styleChangePending) {
    g_styleChangePending = 0;
    // The frame changed around a client that stays where it was.
    wr.left += (g_savedBorderWidth - bw) / 2;
    wr.top += (g_savedBorderHeight - bh) / 2;
  }
  const int32_t cw = record->index == 0 ? g_screenWidth : record->width;
  const int32_t ch = record->index == 0 ? g_screenHeight : record->height;
  MoveWindowTo(window, wr.left, wr.top, cw + bw, ch + bh);
  if (record->index == 0 && g_refitMovieWindows) g_refitMovieWindows();
  RefreshEmoteViewAfterSize();
}

void OnWindowPosChanged(WindowRecord* record, PlatformWindowId window) {
  if (g_fullScreen) return;
  // The first position change after a restore command puts back the sizes saved at maximising and
  // zeroes the saved copies.
  if (g_restorePending) {
    g_restorePending = 0;
    g_maximized = 0;
    g_shownWidth = g_savedShownWidth;
    g_shownHeight = g_savedShownHeight;
    g_screenWidth = g_savedScreenWidth;
    g_screenHeight = g_savedScreenHeight;
    g_savedShownWidth = g_savedShownHeight = g_savedScreenWidth = g_savedScreenHeight = 0;
    GrowScreenBuffer(g_shownWidth, g_shownHeight);
    if (g_gpuPresent) g_deviceResetRequest.store(1);
    return;
  }
  if (!g_maximized) return;
  int32_t cw = 0, ch = 0;
  if (!ClientSize(window, &cw, &ch)) return;
  // While maximised, a changed client becomes the screen size, and the screen buffer is resized
  // for it from the record's logical size.
  if (cw != g_screenWidth || ch != g_screenHeight) {
    g_screenWidth = cw;
    g_screenHeight = ch;
    g_engineCalls.resizeScreenBuffer(record->width, record->height, g_screenWidth, g_screenHeight);
  }
}

void OnMove(WindowRecord*, PlatformWindowId window) {
  PlatformRect wr;
  if (!GetPlatformWindowRect(window, &wr)) return;
  PlatformRect bounds{};
  const int32_t display =
      g_monitorServices.displayAt((wr.left + wr.right) / 2, (wr.top + wr.bottom) / 2, &bounds, nullptr);
  if (display < 0) return;
  g_monitorRect = {bounds.left, bounds.top, bounds.right, bounds.bottom};
  g_desktopWidth = bounds.right - bounds.left;
  g_desktopHeight = bounds.bottom - bounds.top;
  // A device reset is requested only when the display number changes while the GPU is in use and
  // the window is plain windowed.
  if (display != g_displayNumber) {
    g_displayNumber = display;
    if (GpuInUse() && IsPlainWindowed()) g_deviceResetRequest.store(1);
  }
}

void OnDestroy(WindowRecord* record) {
  // Window 0 takes the tray icon and the bus connection with it (the shape
  // data is the window layer's own).
  if (record->index == 0) {
    RemoveTrayIcon();
    g_trayServices.close();
  }
  // Closing a single window stops here; otherwise the menus are destroyed and the message loop is
  // told to quit.
  if (std::atomic_ref<uint8_t>(record->closeMode).load() == WINDOW_CLOSE_WINDOW_ONLY) return;
  g_engineCalls.destroyMenus();
  PostQuitMessage(0);
}

std::vector<DropEntry> MakeDropList(std::span<const std::string> realPaths) {
  std::vector<DropEntry> list;
  // The cut to DROP_LIST_MAX comes first, so paths that are skipped later still count toward the
  // limit.
  const size_t count = realPaths.size() < DROP_LIST_MAX ? realPaths.size() : DROP_LIST_MAX;
  try {
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const std::string& real = realPaths[i];
      std::string path;
      // A path that does not convert could name another file once
      // replaced or cut: it is left out.
      if (real.find('\0') != std::string::npos || !Utf8ToCp932(real, path)) continue;
      // The loop steps over whole characters, so a second byte of a double-byte character that
      // equals '/' is left alone.
      for (size_t k = 0; k < path.size(); k += SjisCharLength(path, k)) {
        if (path[k] == '/') path[k] = '\\';
      }
      struct stat st {};
      // The directory test uses the real path, not the converted one; a directory gets one
      // trailing backslash.
      if (stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (path.empty() || path.back() != '\\')) {
        path.push_back('\\');
      }
      // Each entry must leave room for a terminating zero, which the zero-initialised entry
      // supplies.
      if (path.size() + 1 > DROP_ENTRY_SIZE) continue;
      DropEntry entry{};
      memcpy(entry.data(), path.data(), path.size());
      list.push_back(entry);
    }
  } catch (const std::bad_alloc&) {
    // Memory ran out: the list is empty, the program goes on.
    list.clear();
  }
  return list;
}

void ReplaceDropList(std::vector<DropEntry> list) {
  // The old list is swapped out under the lock and freed when `old` goes out of scope, after the
  // lock is released.
  std::vector<DropEntry> old;
  {
    EngineLockGuard guard(g_lockGeneral);
    old.swap(g_dropList);
    g_dropList.swap(list);
  }
}

uint32_t DropListCount() {
  EngineLockGuard guard(g_lockGeneral);
  return static_cast<uint32_t>(g_dropList.size());
}

const char* DropListEntry(uint32_t index) {
  EngineLockGuard guard(g_lockGeneral);
  return index < g_dropList.size() ? g_dropList[index].data() : nullptr;
}

void SetDropListCount(int64_t count) {
  EngineLockGuard guard(g_lockGeneral);
  // Only shrinks the list: a negative count, or one not below the current size, leaves it
  // unchanged.
  if (count >= 0 && static_cast<uint64_t>(count) < g_dropList.size()) g_dropList.resize(static_cast<size_t>(count));
}

void OnDropFiles(uint64_t handle) {
  std::vector<std::string> paths;
  // The drop is taken (and so freed) in every case.
  if (!TakeDroppedFiles(handle, &paths)) return;
  ReplaceDropList(MakeDropList(paths));
}

// Returns the requests, input, maximise, monitor and screen-buffer tracking state to their start
// values and empties the drop list under its lock.
void ResetWindowProcState() {
  g_maximizeRequest.store(0);
  g_minimizeRequest.store(0);
  g_closeRequest.store(0);
  g_captionDoubleClickRequest.store(0);
  g_menuCommand.store(0);
  g_lastKeyDown.store(0);
  g_lastMouseButton.store(0);
  g_mouseMoved.store(0);
  g_wheelDelta.store(0);
  g_dragRequestWindow.store(0);
  g_dragRequestLParam.store(0);
  g_dragLayer = nullptr;
  g_maximized = 0;
  g_restorePending = 0;
  g_styleChangePending = 0;
  g_savedBorderWidth = g_savedBorderHeight = 0;
  g_savedScreenWidth = g_savedScreenHeight = g_savedShownWidth = g_savedShownHeight = 0;
  g_monitorRect = {0, 0, 0, 0};
  g_displayNumber = 0;
  g_deviceResetRequest.store(0);
  g_captionClockSwitch = 0;
  g_messageBoxOpen.store(0);
  g_gestureDecoder = nullptr;
  // The buffer this file sized is forgotten: one allocated anew may have
  // the same address.
  g_sizedBuffer = nullptr;
  g_sizedBytes = 0;
  ReplaceDropList({});
}
