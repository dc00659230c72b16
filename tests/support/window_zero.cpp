/*
 * Builds window 0 in the state start-up leaves it in, and tears it down again. MakeWindowZero
 * installs the single-display monitor table before creating the window records, sets the desktop
 * and screen globals, then initializes and creates the window. FreeWindowZero first detaches the
 * root layers so the caller's layer sets survive window destruction. It then resets each module's
 * window state, zeroes the sizes and frees the screen buffer.
 */
#include "support/window_zero.h"

#include <cstdlib>
#include <string>

#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/window_records.h"
#include "platform/messages.h"
#include "platform/window.h"

const MonitorServices kOneDisplayMonitors = {
    [] { return 1; },
    [](int32_t, int32_t, PlatformRect* b, PlatformRect* w) {
      // Each callback fills only the out pointers it is given. The per-display query succeeds only
      // for display 0.
      if (b) *b = {0, 0, 1024, 768};
      if (w) *w = {0, 0, 1024, 768};
      return 0;
    },
    [](int32_t d, PlatformRect* b, PlatformRect* w) {
      if (b) *b = {0, 0, 1024, 768};
      if (w) *w = {0, 0, 1024, 768};
      return d == 0;
    },
    [] { return true; },
    [](int32_t, int32_t, int32_t, int32_t) { return true; },
    [](int32_t, int32_t, int32_t, int32_t) { return true; },
};

bool MakeWindowZero() {
  g_monitorServices = kOneDisplayMonitors;
  if (CreateWindowRecords() != 0) return false;
  g_desktopWidth = 1024;
  g_desktopHeight = 768;
  g_fullScreenBpp = 24;
  g_scaleMode = 1;
  g_mainWindowFramed = 1;
  g_windows[0]->width = 640;
  g_windows[0]->height = 480;
  g_screenWidth = g_shownWidth = 640;
  g_screenHeight = g_shownHeight = 480;
  InitWindowRecord(g_windows[0], "main");
  const std::string cls = EngineWindowClass(0);
  const bool made = CreateEngineWindow(g_windows[0], cls.c_str(), "main") == 1;
  // The state is marked created whether or not the window was made; the return value carries that
  // outcome.
  g_windowState[0] = WINDOW_STATE_CREATED;
  return made;
}

void FreeWindowZero() {
  g_dragLayer = nullptr;
  for (WindowRecord* w : g_windows) {
    // Root layers belong to the caller and are only unlinked here, not freed.
    if (w) w->rootLayer = nullptr;
  }
  DestroyEngineWindows();
  ResetWindowLayer();
  ClearEngineMessages();
  FreeWindowRecords();
  ResetWindowProcState();
  ResetScreenModeState();
  g_fullScreen = 0;
  g_maximized = 0;
  g_layeredWindows = 0;
  g_windowResizable = 0;
  g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
  g_viewOffsetX = g_viewOffsetY = 0;
  free(g_screenBuffer);
  g_screenBuffer = nullptr;
}
