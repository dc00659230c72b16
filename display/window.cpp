/*
 * Creates and tears down the engine's desktop windows. A record's size becomes a placement through
 * PlaceEngineWindow and flags through EngineWindowFlags; CreateEngineWindow then creates the
 * platform window, attaches EngineWndProc and allocates the window image, undoing every step if
 * the image fails. Window 0 also becomes the main window and gets an aspect hint, and the menu-bar
 * pop-up needs that main window to exist already. DestroyEngineWindows detaches the procedure
 * before each destroy, and layer pixels are turned into row runs that shape a window.
 */
#include "display/window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "core/appended.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "display/present.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "platform/text.h"
#include "platform/window.h"

WindowPlacement PlaceEngineWindow(int32_t index, int32_t width, int32_t height, uint8_t mainWindowFramed,
                                  const ScreenRect* workArea, FrameExtents frame) {
  WindowPlacement p{};
  p.clientWidth = width;
  p.clientHeight = height;
  // Only window 0 and the windows of a frameless game are centred; a framed sub window keeps x and
  // y at 0 from the zero-initialised placement.
  const bool centred = index == 0 || mainWindowFramed == 0;
  // A work area without room is as good as none.
  const bool known = workArea && workArea->right > workArea->left && workArea->bottom > workArea->top;
  // Example: a work area of 0,0 to 1920,1040 and a 640x480 client give x = 960 - 320 = 640 and y =
  // 520 - 240 = 280. A client 2000 wide is first cut to 1920, so x becomes 0.
  if (centred && known) {
    const int32_t workWidth = workArea->right - workArea->left;
    const int32_t workHeight = workArea->bottom - workArea->top;
    if (p.clientWidth > workWidth) p.clientWidth = workWidth;
    if (p.clientHeight > workHeight) p.clientHeight = workHeight;
    // Halved separately, as integers: an odd size leans to the left and top.
    p.x = workArea->left + workWidth / 2 - p.clientWidth / 2;
    p.y = workArea->top + workHeight / 2 - p.clientHeight / 2;
  }
  // A work area starting below 0 can still give negative positions; both axes are clamped before
  // the outer and client rectangles are derived from the corner.
  if (p.x < 0) p.x = 0;
  if (p.y < 0) p.y = 0;
  // With the all-zero FrameExtents that CreateEngineWindow passes, the outer and client rectangles
  // coincide.
  p.outerWidth = p.clientWidth + frame.left + frame.right;
  p.outerHeight = p.clientHeight + frame.top + frame.bottom;
  p.clientX = p.x + frame.left;
  p.clientY = p.y + frame.top;
  return p;
}

// The menu-bar handle stays 0 until CreateMenuBarWindow succeeds, and DestroyEngineWindows sets it
// back to 0.
PlatformWindowId g_menuBarWindow = 0;
int32_t g_menuBarHeight = 19;
uint8_t g_layeredWindows = 0;

namespace {

// The menu-bar window's height until the menu renderer gives its own.
constexpr int32_t kMenuBarHeight = 19;
// Layered windows start at this opacity.
constexpr int32_t kLayeredStartAlpha = 160;

}  // namespace

// A frameless main window returns early, so it never gets the resizable, maximise or topmost
// flags. Topmost needs mainWindowFramed to be exactly 1, not just non-zero.
uint32_t EngineWindowFlags(int32_t index, uint8_t mainWindowFramed, uint8_t resizable, uint8_t screenSaverBuild) {
  uint32_t flags = 0;
  if (index == 0 && mainWindowFramed == 0) return PLATFORM_WINDOW_BORDERLESS | PLATFORM_WINDOW_TOOL;
  if (index == 0 && resizable) {
    flags |= PLATFORM_WINDOW_RESIZABLE;
  } else {
    flags |= PLATFORM_WINDOW_MAXIMIZE_BOX;
  }
  if (mainWindowFramed == 1 && screenSaverBuild) flags |= PLATFORM_WINDOW_TOPMOST;
  return flags;
}

// Example: with path id P and index 3 the class is "P_sub_3". The buffer leaves 32 bytes beyond
// the path maximum for the suffix, and snprintf truncates rather than writing past it.
std::string EngineWindowClass(int32_t index) {
  if (index == 0) return g_programPathId;
  char buffer[ENGINE_PATH_MAX + 32];
  snprintf(buffer, sizeof buffer, "%s_sub_%d", g_programPathId, index);
  return buffer;
}

int32_t CreateEngineWindow(WindowRecord* record, const char* className, const char* title) {
  if (!record) return 0;
  // Set before any failure exit, so it stays 1 even when creation fails.
  record->classRegistered = 1;
  PlatformRect work{};
  // When the work area cannot be read, the null area leaves the window at 0, 0 at its full size.
  const bool workKnown = PlatformWorkArea(&work);
  const ScreenRect area = {work.left, work.top, work.right, work.bottom};
  // The frame is not known before the window is mapped: it is added by the
  // desktop around the client placed here.
  const WindowPlacement p =
      PlaceEngineWindow(record->index, record->width, record->height, g_mainWindowFramed, workKnown ? &area : nullptr,
                        FrameExtents{0, 0, 0, 0});
  PlatformWindowParams params;
  params.title = title ? title : "";
  params.windowClass = className ? className : "";
  params.x = p.clientX;
  params.y = p.clientY;
  params.width = p.clientWidth;
  params.height = p.clientHeight;
  params.flags = EngineWindowFlags(record->index, g_mainWindowFramed, g_windowResizable, g_screenSaverBuild);
  const PlatformWindowId id = CreatePlatformWindow(params);
  if (id == 0) return 0;
  if (g_layeredWindows) SetPlatformWindowOpacity(id, kLayeredStartAlpha);
  record->hwnd = id;
  // The procedure is attached only after the id is stored in the record: EngineWndProc finds the
  // record by its hwnd and hands unknown windows to the default procedure.
  SetWindowProc(id, EngineWndProc);
  if (record->index == 0) {
    SetMainWindowId(id);
    // The desktop keeps the main window at the game's ratio while it is
    // resized.
    SetPlatformWindowAspect(id, record->width, record->height);
  }
  // On a failed image allocation the steps are undone in reverse. The procedure is detached before
  // the destroy, the main id is cleared, and hwnd is zeroed so the record reads as having no
  // window.
  if (ReallocWindowImage(record->index, record->width, record->height) != 0) {
    SetWindowProc(id, nullptr);
    DestroyPlatformWindow(id);
    if (record->index == 0) SetMainWindowId(0);
    record->hwnd = 0;
    return 0;
  }
  return 1;
}

int32_t CreateMainWindow() {
  WindowRecord* record = g_windows[0];
  if (!record) return 0;
  // The class string lives in a local until creation ends, because only its c_str pointer is
  // passed.
  const std::string className = EngineWindowClass(0);
  return CreateEngineWindow(record, className.c_str(), record->title);
}

void CreateMenuBarWindow() {
  // The height is reset before the main-window check, so it holds even when no bar is created.
  g_menuBarHeight = kMenuBarHeight;
  const PlatformWindowId main = MainWindowHandle();
  if (main == 0) return;
  PlatformWindowParams params;
  params.title = "ktMncl";
  params.windowClass = "ktMncl";
  // The bar takes the main window's width at the time of creation.
  params.width = MainWindowWidth();
  params.height = g_menuBarHeight;
  // An override-redirect pop-up without an owner: it stands above a
  // full-screen main window under any window manager, and no window
  // manager restacks the main window for it.
  params.flags = PLATFORM_WINDOW_POPUP;
  g_menuBarWindow = CreatePlatformWindow(params);
  if (g_menuBarWindow != 0) SetWindowProc(g_menuBarWindow, MenuBarWndProc);
}

void ShowMainWindow() {
  const PlatformWindowId main = MainWindowHandle();
  if (main != 0) ShowPlatformWindow(main, SW_SHOW);
}

void SetMainWindowCloseMode(int32_t mode) {
  // RequestExit calls this from any thread (the frame thread and the main
  // thread's quit request may both ask at once); the window procedure reads
  // it on the main thread.
  if (g_windows[0]) std::atomic_ref<uint8_t>(g_windows[0]->closeMode).store(static_cast<uint8_t>(mode));
}

uint32_t MainWindowHandle() { return g_windows[0] ? g_windows[0]->hwnd : 0; }

void DestroyEngineWindows() {
  // Records without a window are skipped. ForgetClosedWindow runs only after its window is
  // destroyed.
  for (int32_t i = 0; i < WINDOW_COUNT; ++i) {
    WindowRecord* record = g_windows[i];
    if (!record || record->hwnd == 0) continue;
    SetWindowProc(record->hwnd, nullptr);
    DestroyPlatformWindow(record->hwnd);
    ForgetClosedWindow(i);
  }
  if (g_menuBarWindow != 0) {
    SetWindowProc(g_menuBarWindow, nullptr);
    DestroyPlatformWindow(g_menuBarWindow);
    g_menuBarWindow = 0;
  }
  // The main id is cleared last, after every window including the menu bar is gone.
  SetMainWindowId(0);
}

void SizeWindowClient(PlatformWindowId window, int32_t clientWidth, int32_t clientHeight) {
  PlatformRect outer{};
  // The window keeps its top-left corner. Nothing happens for a zero id or an unreadable
  // rectangle.
  if (window == 0 || !GetPlatformWindowRect(window, &outer)) return;
  int32_t bw = 0, bh = 0;
  FrameBorderSize(window, &bw, &bh);
  // The client and border are summed in 64 bits and clamped, so a huge client gives INT32_MAX
  // instead of wrapping negative.
  auto sum = [](int64_t a, int64_t b) { return static_cast<int32_t>(std::clamp<int64_t>(a + b, INT32_MIN, INT32_MAX)); };
  MovePlatformWindow(window, outer.left, outer.top, sum(clientWidth, bw), sum(clientHeight, bh));
}

void FollowMainWindowLogicalSize() {
  const WindowRecord* record = g_windows[0];
  if (!record || record->hwnd == 0) return;
  // The aspect and limits are updated in every state; only the resize itself waits for a plain
  // window.
  SetPlatformWindowAspect(record->hwnd, record->width, record->height);
  AskPlatformWindowLimits(record->hwnd);
  if (!IsPlainWindowed()) return;
  SizeWindowClient(record->hwnd, record->width, record->height);
}

bool MakeShapeRuns(const LayerRecord* layer, std::vector<PlatformRect>* runs) {
  runs->clear();
  if (!layer || !layer->pixels || layer->width <= 0 || layer->height <= 0) return true;
  const int32_t width = layer->width, height = layer->height;
  for (int32_t row = 0; row < height; ++row) {
    // Rows are width times 4 bytes with no padding. The size_t arithmetic keeps large layers'
    // offsets from overflowing int.
    const uint8_t* p = layer->pixels + static_cast<size_t>(row) * static_cast<size_t>(width) * 4;
    int32_t x = 0;
    while (x < width) {
      // Black (blue, green and red 0) is outside; alpha plays no part.
      while (x < width && (p[x * 4] | p[x * 4 + 1] | p[x * 4 + 2]) == 0) ++x;
      if (x >= width) break;
      const int32_t start = x;
      while (x < width && (p[x * 4] | p[x * 4 + 1] | p[x * 4 + 2]) != 0) ++x;
      // The check comes before the push, so at most SHAPE_RUNS_MAX runs are stored and the next
      // run clears them all. Example: a checkerboard row of width 8 gives four runs, at 0, 2, 4
      // and 6.
      if (runs->size() >= SHAPE_RUNS_MAX) {
        runs->clear();
        return false;
      }
      runs->push_back({start, row, x, row + 1});
    }
  }
  return true;
}

int32_t MakeRegionFromLayer(PlatformWindowId window, const LayerRecord* layer) {
  std::vector<PlatformRect> runs;
  if (!MakeShapeRuns(layer, &runs)) return -1;
  // Too many runs and a refused shape both answer -1.
  return SetPlatformWindowShape(window, runs) ? 0 : -1;
}

int32_t FlashEngineWindow(PlatformWindowId window, uint32_t, uint32_t) {
  FlashPlatformWindow(window);
  return 0;
}

int32_t BindMonitorFunctions() { return 1; }
int32_t IsWindowsNT() { return 1; }
