#include "display/screenmode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/menu.h"
#include "display/texts.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "platform/cursor.h"
#include "platform/platform.h"

uint8_t g_menuBarShown = 0;

namespace {

constexpr uint32_t ERROR_DISPLAY_CHANGE_REFUSED = 105210;
constexpr char kDevicePrefix[] = "\\\\.\\DISPLAY";

// The sizes entering full screen saved (the maximise slot is the window
// procedure's own).
struct SavedSizes {
  int32_t screenWidth, screenHeight, shownWidth, shownHeight;
};
SavedSizes g_fullScreenSlot = {0, 0, 0, 0};

bool GpuInUse() { return g_gpuPresent || g_gpuDrawing; }

PlatformWindowId MainWindow() { return g_windows[0] ? g_windows[0]->hwnd : 0; }

int32_t MonitorCentreX() { return g_monitorRect.left + (g_monitorRect.right - g_monitorRect.left) / 2; }
int32_t MonitorCentreY() { return g_monitorRect.top + (g_monitorRect.bottom - g_monitorRect.top) / 2; }

// The display a device name names; 0 (the first) for any other name.
int32_t DisplayOfName(const char* name) {
  const size_t prefix = sizeof kDevicePrefix - 1;
  if (!name || strncmp(name, kDevicePrefix, prefix) != 0) return 0;
  const long n = strtol(name + prefix, nullptr, 10);
  return n >= 1 && n <= 64 ? static_cast<int32_t>(n - 1) : 0;
}

bool RealSetMode(int32_t display, int32_t width, int32_t height, int32_t bitsPerPixel) {
  return PlatformDisplayHasMode(display, width, height, bitsPerPixel);
}

void ShowMenuBarWindow(bool show) {
  if (g_menuBarWindow == 0) return;
  if (show) {
    MovePlatformWindow(g_menuBarWindow, g_monitorRect.left, g_monitorRect.top, MainWindowWidth(), g_menuBarHeight);
    ShowPlatformWindow(g_menuBarWindow, SW_SHOW);
    SetPlatformWindowZOrder(g_menuBarWindow, PLATFORM_Z_TOP, 0);
  } else {
    ShowPlatformWindow(g_menuBarWindow, SW_HIDE);
  }
  g_menuBarShown = show ? 1 : 0;
}

}  // namespace

const MonitorServices kPlatformMonitorServices = {
    BindMonitorFunctions, PlatformDisplayAt, PlatformDisplayBounds, PlatformFullscreenSupported,
    PlatformDisplayHasMode, RealSetMode,
};
MonitorServices g_monitorServices = kPlatformMonitorServices;

void DisplayDeviceName(int32_t display, char* name, size_t nameSize) {
  if (!name || nameSize == 0) return;
  snprintf(name, nameSize, "%s%d", kDevicePrefix, display + 1);
}

int32_t SetFullscreen(int32_t on) {
  const uint8_t want = on != 0 ? 1 : 0;
  if (want == g_fullScreen) return 0;
  if (want) {
    g_fullScreen = 1;
    SwitchToFullscreen();
  } else {
    SwitchToWindowed();
    g_fullScreen = 0;
    g_maximized = 0;
  }
  return 1;
}

void SwitchToFullscreen() {
  WindowRecord* record = g_windows[0];
  const PlatformWindowId main = MainWindow();
  if (!record || main == 0) return;
  char name[MONITOR_NAME_SIZE];
  DisplayDeviceName(g_displayNumber, name, sizeof name);
  FindWindowMonitor(main, name, sizeof name);
  g_desktopWidth = g_monitorRect.right - g_monitorRect.left;
  g_desktopHeight = g_monitorRect.bottom - g_monitorRect.top;
  SaveWindowPlacements();
  g_fullScreenSlot = {g_screenWidth, g_screenHeight, g_shownWidth, g_shownHeight};
  g_engineCalls.detachMenuBar(main);
  g_screenWidth = g_desktopWidth;
  g_screenHeight = g_desktopHeight;
  if (ResizeScreenBuffer(record->width, record->height, g_screenWidth, g_screenHeight) != 0) return;
  // Without a window manager that can do it the window stays as it is and
  // the mode check below sends the game back to windowed.
  if (g_monitorServices.fullscreenSupported()) SetPlatformWindowFullscreen(main, true);
  if (ChangeDisplayModeFor(name) != 0) return;
  // The window manager places a full-screen window: the move changes
  // nothing while it is full screen.
  PlatformRect outer{};
  if (GetPlatformWindowRect(main, &outer)) {
    MovePlatformWindow(main, g_monitorRect.left, g_monitorRect.top, outer.right - outer.left,
                       outer.bottom - outer.top);
  }
  g_cursorServices.warp(MonitorCentreX(), MonitorCentreY());
  g_engineCalls.buildMenuBar(record->menuPath, main);
}

int32_t ChangeDisplayModeFor(const char* deviceName) {
  const int32_t display = DisplayOfName(deviceName);
  // Only a graphics device would need the reset: kept for when one exists.
  if (GpuInUse()) g_deviceResetRequest.store(1);
  const bool supported = g_monitorServices.fullscreenSupported();
  const bool found =
      supported && g_monitorServices.hasMode(display, g_screenWidth, g_screenHeight, g_fullScreenBpp);
  if (found && g_monitorServices.setMode(display, g_screenWidth, g_screenHeight, g_fullScreenBpp)) return 0;
  if (GpuInUse()) g_deviceResetRequest.store(0);
  g_fullScreen = 0;
  RestoreWindowStyle();
  // The style change's size message: it puts the windowed sizes back (the
  // window layer sends none when the window never left its size).
  const PlatformWindowId main = MainWindow();
  if (main != 0 && !g_quit.load()) PostEngineMessage(main, WM_SIZE, SIZE_RESTORED, 0);
  if (!found) {
    ShowErrorBox("", display_text::kFullscreenUnsupportedText, g_screenWidth, g_screenHeight);
  } else {
    ReportError(ERROR_DISPLAY_CHANGE_REFUSED, 0);
  }
  return -1;
}

int32_t SwitchToWindowed() {
  g_engineCalls.detachMenuBar(g_menuBarWindow);
  g_shownWidth = g_fullScreenSlot.shownWidth;
  g_shownHeight = g_fullScreenSlot.shownHeight;
  g_screenWidth = g_fullScreenSlot.screenWidth;
  g_screenHeight = g_fullScreenSlot.screenHeight;
  g_fullScreenSlot = {0, 0, 0, 0};
  RestoreWindowStyle();
  if (GpuInUse()) g_deviceResetRequest.store(1);
  GrowScreenBuffer(g_shownWidth, g_shownHeight);
  const PlatformWindowId main = MainWindow();
  if (main != 0 && FindWindowMonitor(main, nullptr, 0) >= 0 && g_monitorRect.right > g_monitorRect.left) {
    g_cursorServices.warp(MonitorCentreX(), MonitorCentreY());
  }
  return 1;
}

void RestoreWindowStyle() {
  WindowRecord* record = g_windows[0];
  const PlatformWindowId main = MainWindow();
  const bool quitting = g_quit.load() != 0;
  if (main != 0 && !quitting) {
    SetPlatformWindowFullscreen(main, false);
    SetPlatformWindowResizable(main, g_windowResizable != 0);
  }
  RestoreWindowPlacements();
  if (g_maximized == 1 && main != 0 && record) {
    // Where a window of the logical size would stand centred in the work
    // area; the restore posted below gives it its size.
    PlatformRect work{};
    int32_t x = 0, y = 0;
    if (PlatformWorkArea(&work)) {
      x = work.left + (work.right - work.left) / 2 - record->width / 2;
      y = work.top + (work.bottom - work.top) / 2 - record->height / 2;
    }
    PlatformRect outer{};
    if (GetPlatformWindowRect(main, &outer)) {
      MovePlatformWindow(main, x, y, outer.right - outer.left, outer.bottom - outer.top);
    }
    PostEngineMessage(main, WM_SYSCOMMAND, SC_RESTORE, 0);
  }
  if (!quitting) {
    g_fullScreen = 0;
    if (record) g_engineCalls.buildMenuBar(record->menuPath, main);
  }
}

int32_t ResizeScreenBuffer(int32_t logicalWidth, int32_t logicalHeight, int32_t screenWidth, int32_t screenHeight) {
  const int64_t w = logicalWidth, h = logicalHeight, sw = screenWidth, sh = screenHeight;
  const double divisor = logicalWidth == 0 ? 1.0 : static_cast<double>(logicalWidth);
  const bool fits = static_cast<double>(screenHeight) <= static_cast<double>(logicalHeight) * screenWidth / divisor;
  int64_t shownW = w, shownH = h;
  // Height-limited: the screen's height, the width by the ratio; a zero
  // divisor leaves the other side unscaled.
  auto byHeight = [&] {
    shownW = h != 0 ? w * sh / h : w;
    shownH = sh;
  };
  auto byWidth = [&] {
    shownW = sw;
    shownH = w != 0 ? h * sw / w : h;
  };
  if (g_scaleMode == 1 || (!g_fullScreen && g_maximized)) {
    fits ? byHeight() : byWidth();
  } else if (g_scaleMode == 2) {
    fits ? byWidth() : byHeight();
  } else if (g_scaleMode == 3) {
    shownW = sw;
    shownH = sh;
  }
  // Filling may overflow the screen; every other mode stays on the desktop
  // (both sides become the desktop's, the ratio is not kept).
  if (g_scaleMode != 2 && (shownW > g_desktopWidth || shownH > g_desktopHeight)) {
    shownW = g_desktopWidth;
    shownH = g_desktopHeight;
  }
  // Sizes from scripts may be anything: the shown size and the offsets
  // stay within 32 bits.
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  const bool changed = shownW != g_shownWidth || shownH != g_shownHeight;
  g_shownWidth = clamp32(shownW);
  g_shownHeight = clamp32(shownH);
  if (g_fullScreen || g_maximized) {
    g_viewOffsetX = clamp32((int64_t{screenWidth} - g_shownWidth) / 2);
    g_viewOffsetY = clamp32((int64_t{screenHeight} - g_shownHeight) / 2);
  }
  if (changed && !GrowScreenBuffer(g_shownWidth, g_shownHeight)) return 1;
  return 0;
}

int32_t FindWindowMonitor(PlatformWindowId window, char* name, size_t nameSize) {
  PlatformRect wr{};
  if (window == 0 || !GetPlatformWindowRect(window, &wr)) return 0;
  const int32_t cx = wr.left + (wr.right - wr.left) / 2, cy = wr.top + (wr.bottom - wr.top) / 2;
  int64_t monitor = MONITOR_PSEUDO_HANDLE;
  if (g_monitorServices.bind()) {
    const int32_t display = g_monitorServices.displayAt(cx, cy, nullptr, nullptr);
    monitor = display >= 0 ? display + 1 : 0;
  }
  MonitorInfo info{};
  info.size = MONITOR_INFO_NAMED_SIZE;
  if (!GetMonitorInfoAt(monitor, &info)) {
    g_monitorRect = {wr.left, wr.top, wr.left, wr.top};
    return 0;
  }
  if (info.device[0] == 0) return 0;
  g_monitorRect = {info.monitor.left, info.monitor.top, info.monitor.right, info.monitor.bottom};
  g_desktopWidth = info.monitor.right - info.monitor.left;
  g_desktopHeight = info.monitor.bottom - info.monitor.top;
  // The device whose name is the monitor's; a name no device has (the
  // fall-back's) is the first display's, so the name is always defined.
  const int32_t display = DisplayOfName(info.device);
  if (name) DisplayDeviceName(display, name, nameSize);
  return display;
}

int32_t GetMonitorInfoAt(int64_t monitor, MonitorInfo* info) {
  if (!info || info->size < MONITOR_INFO_BASIC_SIZE) return 0;
  const bool named = info->size >= MONITOR_INFO_NAMED_SIZE;
  if (g_monitorServices.bind()) {
    if (monitor < 1 || monitor > 64) return 0;
    const int32_t display = static_cast<int32_t>(monitor - 1);
    PlatformRect bounds{}, work{};
    if (!g_monitorServices.displayBounds(display, &bounds, &work)) return 0;
    info->monitor = bounds;
    info->work = work;
    info->flags = display == 0 ? MONITOR_PRIMARY : 0;
    if (named) DisplayDeviceName(display, info->device, sizeof info->device);
    return 1;
  }
  if (monitor != MONITOR_PSEUDO_HANDLE) return 0;
  info->monitor = {0, 0, g_desktopWidth, g_desktopHeight};
  if (!PlatformWorkArea(&info->work)) info->work = info->monitor;
  info->flags = MONITOR_PRIMARY;
  if (named) snprintf(info->device, sizeof info->device, "DISPLAY");
  return 1;
}

void UpdateMenuBarHover() {
  WindowRecord* main = g_windows[0];
  if (!main || g_menuBarWindow == 0) return;
  if (!g_fullScreen) {
    if (g_menuBarShown) ShowMenuBarWindow(false);
    return;
  }
  int32_t y = main->mouseY.load(std::memory_order_relaxed);
  if (y < g_menuBarHeight && !g_menuBarShown && g_engineCalls.menuBarBuilt()) {
    ShowMenuBarWindow(true);
    // The pointer's own client row: the mapped row lies above the frame's
    // top in a letterboxed screen.
    int32_t px = 0, py = 0, ox = 0, oy = 0;
    g_platform.cursorPosition(&px, &py);
    if (main->hwnd != 0 && PlatformClientOrigin(main->hwnd, &ox, &oy)) y = py - oy;
  }
  // A menu of the bar stays over the game while it is open, wherever the
  // pointer went to choose from it.
  if (y >= g_menuBarHeight && g_menuBarShown && !g_menuBarMenuOpen.load(std::memory_order_acquire)) {
    ShowMenuBarWindow(false);
    if (main->rootLayer && main->rootLayer->data) MarkWholeImageDirty(static_cast<LayerRecord*>(main->rootLayer->data));
  }
}

void ResetScreenModeState() {
  g_menuBarShown = 0;
  g_fullScreenSlot = {0, 0, 0, 0};
  g_monitorServices = kPlatformMonitorServices;
}
