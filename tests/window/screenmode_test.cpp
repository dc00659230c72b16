// The screen modes: the shown size by scale mode, windowed and full screen
// and back through the monitor and cursor seams (dummy driver, recording
// window layer), the monitor lookups and their fall-back, and the menu-bar
// window over a full-screen game.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/commands.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/input.h"
#include "display/menu.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/cursor.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "support/layer_fixture.h"
#include "support/test_platform.h"

namespace {

// The displays the monitor seam reports, and its answers.
struct Monitors {
  // One display at the origin the size of the fixture's desktop. The three answer flags feed the
  // support check, the mode check and the mode change. `modeChecks` keeps every mode check as
  // "display width height bpp".
  std::vector<PlatformRect> displays = {{0, 0, 1920, 1080}};
  bool bound = true, supported = true, hasMode = true, setMode = true;
  std::vector<std::string> modeChecks;
};
Monitors g_mon;

// Picks the display nearest the point by squared distance to its rectangle, which is zero inside
// it. Right and bottom are exclusive, so x == right counts as 1 away. Example: displays
// {0,0,1024,768} and {1024,0,2944,1080} with point (1500,200) give dx = 1500-1024+1 = 477 for the
// first and 0 for the second, so index 1. The comparison is strict, so a tie keeps the earlier
// display. With no displays it returns -1 and writes neither rectangle.
int32_t SeamDisplayAt(int32_t x, int32_t y, PlatformRect* bounds, PlatformRect* work) {
  int32_t best = -1;
  int64_t bestDistance = INT64_MAX;
  for (size_t i = 0; i < g_mon.displays.size(); ++i) {
    const PlatformRect& r = g_mon.displays[i];
    const int64_t dx = x < r.left ? r.left - x : x >= r.right ? x - r.right + 1 : 0;
    const int64_t dy = y < r.top ? r.top - y : y >= r.bottom ? y - r.bottom + 1 : 0;
    if (dx * dx + dy * dy < bestDistance) bestDistance = dx * dx + dy * dy, best = static_cast<int32_t>(i);
  }
  if (best >= 0 && bounds) *bounds = g_mon.displays[static_cast<size_t>(best)];
  // The work area is the whole display here, with no reserved strip.
  if (best >= 0 && work) *work = g_mon.displays[static_cast<size_t>(best)];
  return best;
}
// An index outside the list returns false and writes nothing. This is what makes the second
// display in a one-display setup refused.
bool SeamBounds(int32_t display, PlatformRect* bounds, PlatformRect* work) {
  if (display < 0 || static_cast<size_t>(display) >= g_mon.displays.size()) return false;
  if (bounds) *bounds = g_mon.displays[static_cast<size_t>(display)];
  if (work) *work = g_mon.displays[static_cast<size_t>(display)];
  return true;
}
// The members are filled in by position. The first reports 1 or 0 from `bound`, and the mode-set
// hook just returns `setMode`.
const MonitorServices kSeam = {
    [] { return g_mon.bound ? 1 : 0; },
    SeamDisplayAt,
    SeamBounds,
    [] { return g_mon.supported; },
    [](int32_t d, int32_t w, int32_t h, int32_t bpp) {
      // Entries read like "0 1920 1080 24", so a test can compare the exact display, size and
      // depth asked for.
      g_mon.modeChecks.push_back(Numbered("", d) + Numbered(" ", w) + Numbered(" ", h) + Numbered(" ", bpp));
      return g_mon.hasMode;
    },
    [](int32_t, int32_t, int32_t, int32_t) { return g_mon.setMode; },
};

// Each cursor warp is kept as "x y" so the tests can check it lands on the monitor's centre. The
// other cursor hooks accept everything and hand out cursor 1.
std::vector<std::string> g_warps;
const CursorServices kRecordingCursor = {
    [](PlatformCursorShape) { return true; },
    [](const uint8_t*, int32_t, int32_t, int32_t, int32_t) -> PlatformCursor { return 1; },
    [](PlatformCursor) {},
    [](PlatformCursor) {},
    [](int32_t x, int32_t y) { g_warps.push_back(Numbered("", x) + Numbered(" ", y)); },
};

// Exact match of one recorded call.
bool Has(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}
bool HasPrefix(const std::vector<std::string>& calls, const std::string& prefix) {
  for (const std::string& c : calls)
    if (c.rfind(prefix, 0) == 0) return true;
  return false;
}

// SetUp resets every state first and only then installs the seams and the sizes, so nothing from
// an earlier test leaks in. Window 0's record gets 640 x 480 before the window is made, because
// creation takes the record's size.
struct ScreenModes : ::testing::Test {
  FakePlatform fake;
  PlatformWindowId main = 0;
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ResetInputState();
    ResetErrorState();
    ResetScreenModeState();
    // Reset before the seam is installed, so the lambdas read the default answers.
    g_mon = Monitors{};
    g_monitorServices = kSeam;
    g_cursorServices = kRecordingCursor;
    g_warps.clear();
    ASSERT_EQ(CreateWindowRecords(), 0);
    g_desktopWidth = 1920;
    g_desktopHeight = 1080;
    // The depth the full-screen mode check asks for; it shows up as the trailing 24 in
    // `modeChecks`.
    g_fullScreenBpp = 24;
    g_scaleMode = 1;
    g_windowResizable = 1;
    g_mainWindowFramed = 1;
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    g_screenWidth = g_shownWidth = 640;
    g_screenHeight = g_shownHeight = 480;
    InitWindowRecord(g_windows[0], "title");
    const std::string cls = EngineWindowClass(0);
    ASSERT_EQ(CreateEngineWindow(g_windows[0], cls.c_str(), "title"), 1);
    g_windowState[0] = WINDOW_STATE_CREATED;
    main = g_windows[0]->hwnd;
    CreateMenuBarWindow();
    // Discards the calls made during setup, so each test sees only its own.
    TakeWindowLayerCalls();
  }
  void TearDown() override {
    DestroyEngineWindows();
    ResetWindowLayer();
    ClearEngineMessages();
    SDL_Quit();
    FreeWindowRecords();
    ResetWindowProcState();
    ResetInputState();
    ResetErrorState();
    ResetScreenModeState();
    // Puts back the real cursor services, since SetUp replaced them with the recording ones.
    g_cursorServices = kPlatformCursorServices;
    g_fullScreen = 0;
    g_menuBarBuilt = 0;
    g_scaleMode = 1;
    g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
    g_viewOffsetX = g_viewOffsetY = 0;
    // `ResizeScreenBuffer` allocates this buffer, so it is freed here and nulled for the next
    // test.
    free(g_screenBuffer);
    g_screenBuffer = nullptr;
    g_windowResizable = 0;
  }
  PlatformRect Client() const {
    PlatformRect r{};
    GetPlatformClientRect(main, &r);
    return r;
  }
  void Origin(int32_t* x, int32_t* y) const { PlatformClientOrigin(main, x, y); }
  static void Drain() {
    EngineMessage m;
    // WM_QUIT is skipped rather than ending the loop, so every other queued message still reaches
    // the procedure.
    while (PeekEngineMessage(&m) && TakeEngineMessage(&m)) {
      if (m.message != WM_QUIT) DispatchEngineMessage(m);
    }
  }
};

}  // namespace

// There is no fixture here, so the globals are restored by hand at the end.
TEST(ShownSize, ScaleModesFitFillStretchAndClamp) {
  FakePlatform fake;
  struct Case {
    const char* what;
    uint8_t mode, fullScreen, maximized;
    int32_t w, h, sw, sh, desktopW, desktopH;
    int32_t shownW, shownH, offX, offY;
  };
  // Worked rows: fit uses the smaller scale, min(1920/640, 1080/480) = 2.25, giving 1440 x 1080
  // and x offset (1920-1440)/2 = 240. Fill uses the larger scale 3, giving 1920 x 1440 and y
  // offset (1080-1440)/2 = -180. "stretch clamped" centres a 2000 x 1200 screen on the 1920 x 1080
  // desktop: (2000-1920)/2 = 40 and (1200-1080)/2 = 60. A maximised window uses mode 1: 1050/480 =
  // 2.1875 gives 1400 x 1050 at offset 260.
  const Case cases[] = {
      {"fit, height-limited", 1, 1, 0, 640, 480, 1920, 1080, 1920, 1080, 1440, 1080, 240, 0},
      {"fit, width-limited", 1, 1, 0, 640, 480, 1080, 1920, 1080, 1920, 1080, 810, 0, 555},
      {"fill overflows the height", 2, 1, 0, 640, 480, 1920, 1080, 1920, 1080, 1920, 1440, 0, -180},
      {"fill overflows the width", 2, 1, 0, 640, 480, 1080, 1920, 1080, 1920, 2560, 1920, -740, 0},
      {"stretch", 3, 1, 0, 640, 480, 1920, 1080, 1920, 1080, 1920, 1080, 0, 0},
      {"logical size", 0, 1, 0, 640, 480, 1920, 1080, 1920, 1080, 640, 480, 640, 300},
      {"logical size clamped", 0, 1, 0, 2560, 1440, 1920, 1080, 1920, 1080, 1920, 1080, 0, 0},
      {"stretch clamped", 3, 1, 0, 640, 480, 2000, 1200, 1920, 1080, 1920, 1080, 40, 60},
      {"maximised window fits as mode 1", 0, 0, 1, 640, 480, 1920, 1050, 1920, 1080, 1400, 1050, 260, 0},
      {"maximised window fills as mode 1", 2, 0, 1, 640, 480, 1920, 1050, 1920, 1080, 1400, 1050, 260, 0},
      {"width 0", 1, 1, 0, 0, 480, 1920, 1080, 1920, 1080, 0, 1080, 960, 0},
      {"height 0", 1, 1, 0, 640, 0, 1920, 1080, 1920, 1080, 1920, 0, 0, 540},
      {"fill, height 0 leaves the width", 2, 1, 0, 640, 0, 1920, 1080, 1920, 1080, 640, 1080, 640, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_scaleMode = c.mode;
    g_fullScreen = c.fullScreen;
    g_maximized = c.maximized;
    g_desktopWidth = c.desktopW;
    g_desktopHeight = c.desktopH;
    // Each case succeeds and leaves a buffer allocated.
    EXPECT_EQ(ResizeScreenBuffer(c.w, c.h, c.sw, c.sh), 0);
    EXPECT_EQ(g_shownWidth, c.shownW);
    EXPECT_EQ(g_shownHeight, c.shownH);
    EXPECT_EQ(g_viewOffsetX, c.offX);
    EXPECT_EQ(g_viewOffsetY, c.offY);
    ASSERT_NE(g_screenBuffer, nullptr);
  }
  EXPECT_TRUE(fake.errors.empty());
  // A shown width above the limit: the size box and 100010.
  g_scaleMode = 2;
  g_fullScreen = 1;
  // Fill on 9000 x 1000 scales by max(9000/640, 1000/480) = 14.0625, giving 9000 x 6750. That is
  // the Y in the box text, and the call returns 1.
  EXPECT_EQ(ResizeScreenBuffer(640, 480, 9000, 1000), 1);
  EXPECT_EQ(g_shownWidth, 9000);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, "\x82\x62\x82\x66\x83\x54\x83\x43\x83\x59\x82\xaa\x91\xe5\x82\xab\x82\xb7\x82\xac\x82"
                                "\xdc\x82\xb7\x81\x42X=9000, Y=6750");
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 100010u);
  g_scaleMode = 1;
  g_fullScreen = g_maximized = 0;
  g_shownWidth = g_shownHeight = 0;
  g_viewOffsetX = g_viewOffsetY = 0;
  free(g_screenBuffer);
  g_screenBuffer = nullptr;
}

// Going to full screen takes the desktop size as the screen and fits the 4:3 frame into it. Going
// back restores the windowed sizes, the client size and the window's position.
TEST_F(ScreenModes, FullScreenAndBackGivesTheSizesAndTheClientBack) {
  int32_t x0 = 0, y0 = 0;
  Origin(&x0, &y0);
  EXPECT_EQ(SetFullscreen(1), 1);
  EXPECT_EQ(g_fullScreen, 1);
  EXPECT_EQ(g_screenWidth, 1920);
  EXPECT_EQ(g_screenHeight, 1080);
  EXPECT_EQ(g_shownWidth, 1440);
  EXPECT_EQ(g_shownHeight, 1080);
  EXPECT_EQ(g_viewOffsetX, 240);
  std::vector<std::string> calls = TakeWindowLayerCalls();
  EXPECT_TRUE(Has(calls, Numbered("fullscreen ", main) + " 1"));
  // The move to the monitor's corner reaches no SDL call.
  EXPECT_FALSE(HasPrefix(calls, Numbered("move ", main)));
  // One mode check, on display 0, at the desktop's size and the configured depth.
  EXPECT_EQ(g_mon.modeChecks, std::vector<std::string>{"0 1920 1080 24"});
  // The pointer goes to the monitor's centre, 1920/2 and 1080/2.
  EXPECT_EQ(g_warps, std::vector<std::string>{"960 540"});
  // Already full screen, by any non-zero value: nothing happens, the saved
  // windowed sizes stay.
  EXPECT_EQ(SetFullscreen(1), 0);
  EXPECT_EQ(SetFullscreen(2), 0);
  EXPECT_EQ(SetFullscreen(-1), 0);
  // A move of a full-screen window changes nothing.
  MovePlatformWindow(main, 5, 5, 100, 100);
  EXPECT_TRUE(TakeWindowLayerCalls().empty());

  // Back to windowed returns 1 and restores the saved 640 x 480 for both the screen and the shown
  // size.
  EXPECT_EQ(SetFullscreen(0), 1);
  EXPECT_EQ(g_fullScreen, 0);
  EXPECT_EQ(g_screenWidth, 640);
  EXPECT_EQ(g_screenHeight, 480);
  EXPECT_EQ(g_shownWidth, 640);
  EXPECT_EQ(g_shownHeight, 480);
  calls = TakeWindowLayerCalls();
  EXPECT_TRUE(Has(calls, Numbered("fullscreen ", main) + " 0"));
  // The window is made resizable again because `g_windowResizable` is 1.
  EXPECT_TRUE(Has(calls, Numbered("resizable ", main) + " 1"));
  const PlatformRect r = Client();
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 480);
  int32_t x1 = 0, y1 = 0;
  Origin(&x1, &y1);
  EXPECT_EQ(x1, x0);
  EXPECT_EQ(y1, y0);
  // Leaving full screen warps to the same centre a second time.
  EXPECT_EQ(g_warps, (std::vector<std::string>{"960 540", "960 540"}));
  // Already windowed: returns 0 with nothing to undo.
  EXPECT_EQ(SetFullscreen(0), 0);
  EXPECT_TRUE(fake.boxes.empty());
  EXPECT_TRUE(fake.errors.empty());
}

// In every failure case SetFullscreen still returns 1 and ends windowed. The first two failures
// show a box without an error. A refused change records a non-fatal error without a box.
TEST_F(ScreenModes, AFailedSwitchGoesBackToWindowed) {
  struct Case {
    const char* what;
    bool supported, hasMode, setMode;
    bool box;
    uint32_t error;
  } cases[] = {
      {"no display mode of the screen size", true, false, true, true, 0},
      {"no full-screen support", false, true, true, true, 0},
      {"the change refused", true, true, false, false, 105210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.boxes.clear();
    fake.errors.clear();
    g_mon.supported = c.supported;
    g_mon.hasMode = c.hasMode;
    g_mon.setMode = c.setMode;
    TakeWindowLayerCalls();
    // The mode changed (and back): the command redraws the frame.
    EXPECT_EQ(SetFullscreen(1), 1);
    EXPECT_EQ(g_fullScreen, 0);
    const std::vector<std::string> calls = TakeWindowLayerCalls();
    // Without support the window is never made full screen.
    EXPECT_EQ(Has(calls, Numbered("fullscreen ", main) + " 1"), c.supported);
    ASSERT_EQ(fake.boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(fake.boxes[0].caption, "");
      EXPECT_EQ(fake.boxes[0].text, "PC\x8a\xc2\x8b\xab\x82\xaa 1920 x 1080 \x89\xf0\x91\x9c\x93\x78\x82\xc5\x82\xcc"
                                    "\x83\x74\x83\x8b\x83\x58\x83\x4e\x83\x8a\x81\x5b\x83\x93\x82\xc9\x91\xce\x89\x9e"
                                    "\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81\x42");
    }
    ASSERT_EQ(fake.errors.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(fake.errors[0].number, c.error);
      EXPECT_EQ(fake.errors[0].fatal, 0);
    }
    // The full-screen sizes hold until the size message the style change
    // brings.
    EXPECT_EQ(g_screenWidth, 1920);
    Drain();
    EXPECT_EQ(g_screenWidth, 640);
    EXPECT_EQ(g_shownHeight, 480);
    EXPECT_EQ(Client().right, 640);
    // A failed switch never moves the pointer.
    EXPECT_TRUE(g_warps.empty());
  }
}

// The window at (1500,200) lies inside the second display, so it takes that display's name and
// rectangle. The desktop size becomes that display's 2944-1024 = 1920 by 1080.
TEST_F(ScreenModes, TheWindowsOwnMonitorOfTwo) {
  g_mon.displays = {{0, 0, 1024, 768}, {1024, 0, 2944, 1080}};
  MovePlatformWindow(main, 1500, 200, 640, 480);
  char name[MONITOR_NAME_SIZE] = {};
  EXPECT_EQ(FindWindowMonitor(main, name, sizeof name), 1);
  EXPECT_STREQ(name, "\\\\.\\DISPLAY2");
  EXPECT_EQ(g_monitorRect.left, 1024);
  EXPECT_EQ(g_monitorRect.right, 2944);
  EXPECT_EQ(g_desktopWidth, 1920);
  EXPECT_EQ(g_desktopHeight, 1080);
  EXPECT_EQ(SetFullscreen(1), 1);
  // The mode check goes to display 1, the one the window is on.
  EXPECT_EQ(g_mon.modeChecks, std::vector<std::string>{"1 1920 1080 24"});
  // Centre of the second monitor: 1024 + 1920/2 = 1984.
  EXPECT_EQ(g_warps, std::vector<std::string>{"1984 540"});
  // No window: nothing changes.
  g_monitorRect = {1, 2, 3, 4};
  EXPECT_EQ(FindWindowMonitor(0, name, sizeof name), 0);
  EXPECT_EQ(g_monitorRect.left, 1);
  // No display: the window's corner and no size.
  g_mon.displays.clear();
  EXPECT_EQ(FindWindowMonitor(main, name, sizeof name), 0);
  EXPECT_EQ(g_monitorRect.right, g_monitorRect.left);
  EXPECT_EQ(g_monitorRect.bottom, g_monitorRect.top);
}

// The 700 x 525 and 680 x 510 sizes are the normal-window slot. Maximising fits the 4:3 frame into
// 1920 x 1050 as 1400 x 1050, and full screen then fits it as 1440 x 1080.
TEST_F(ScreenModes, MaximisedThenFullScreenThenWindowedRestoresTheMaximiseSlot) {
  g_screenWidth = 700;
  g_screenHeight = 525;
  g_shownWidth = 680;
  g_shownHeight = 510;
  ASSERT_EQ(OnSystemCommand(g_windows[0], main, SC_MAXIMIZE), 1);
  SDL_SetWindowSize(PlatformSdlWindow(main), 1920, 1050);
  OnWindowPosChanged(g_windows[0], main);
  ASSERT_EQ(g_shownWidth, 1400);
  EXPECT_EQ(SetFullscreen(1), 1);
  EXPECT_EQ(g_shownWidth, 1440);
  EXPECT_EQ(SetFullscreen(0), 1);
  // The maximised sizes first, and the maximised flag cleared ...
  EXPECT_EQ(g_maximized, 0);
  EXPECT_EQ(g_screenWidth, 1920);
  EXPECT_EQ(g_screenHeight, 1050);
  EXPECT_EQ(g_shownWidth, 1400);
  // ... then the posted restore puts the normal ones back when the window
  // manager's restore reaches the procedure.
  EngineMessage m{};
  bool restore = false;
  // Takes every queued message without peeking first and dispatches each one, noting whether a
  // restore for the main window was among them.
  while (TakeEngineMessage(&m)) {
    if (m.window == main && m.message == WM_SYSCOMMAND && m.wParam == SC_RESTORE) restore = true;
    DispatchEngineMessage(m);
  }
  EXPECT_TRUE(restore);
  // The restore's size change reaches the procedure only through this position change, which
  // brings the normal slot back.
  OnWindowPosChanged(g_windows[0], main);
  EXPECT_EQ(g_screenWidth, 700);
  EXPECT_EQ(g_screenHeight, 525);
  EXPECT_EQ(g_shownWidth, 680);
  EXPECT_EQ(g_shownHeight, 510);
}

// With `bound` false the monitor queries fall back to a built-in answer for the pseudo handle
// only. Size 39 is refused, 40 is filled without a device name, and 72 also gets one; any other
// handle is refused.
TEST_F(ScreenModes, MonitorInfoFallBack) {
  g_mon.bound = false;
  struct Case {
    int64_t monitor;
    uint32_t size;
    int32_t ok;
    const char* device;
  } cases[] = {
      {MONITOR_PSEUDO_HANDLE, 39, 0, ""},
      {MONITOR_PSEUDO_HANDLE, 40, 1, ""},
      {MONITOR_PSEUDO_HANDLE, 72, 1, "DISPLAY"},
      {1, 72, 0, ""},
  };
  for (const Case& c : cases) {
    MonitorInfo info{};
    info.size = c.size;
    EXPECT_EQ(GetMonitorInfoAt(c.monitor, &info), c.ok) << c.size;
    EXPECT_STREQ(info.device, c.device) << c.size;
    if (c.ok) {
      EXPECT_EQ(info.monitor.right, 1920);
      EXPECT_EQ(info.flags, MONITOR_PRIMARY);
    }
  }
  // With the fall-back the window's monitor is still the first display,
  // with a defined name.
  char name[MONITOR_NAME_SIZE] = {};
  // The fallback lookup returns 0 yet still writes a usable display name.
  EXPECT_EQ(FindWindowMonitor(main, name, sizeof name), 0);
  EXPECT_STREQ(name, "\\\\.\\DISPLAY1");
  // Bound: the display's own answer.
  g_mon.bound = true;
  MonitorInfo info{};
  info.size = MONITOR_INFO_NAMED_SIZE;
  // Bound: handles count from 1, so 1 is the single display and 2 lies past the end.
  EXPECT_EQ(GetMonitorInfoAt(1, &info), 1);
  EXPECT_STREQ(info.device, "\\\\.\\DISPLAY1");
  EXPECT_EQ(GetMonitorInfoAt(2, &info), 0);
}

// Each step sets the full-screen flag, the built flag, the monitor and both pointer rows, then
// checks the shown flag, the bar's one window call and whether window 0's root layer was marked
// for a full redraw. Rows 5 and 18 show the 19-row bar and row 19 hides it. Only a full-screen
// hide marks the redraw.
TEST_F(ScreenModes, TheMenuBarShowsAtTheTopOfAFullScreenGame) {
  LayerTreeFixture tree(640, 480);
  g_windows[0]->rootLayer = tree.Node("W0", 1);
  const PlatformWindowId bar = g_menuBarWindow;
  ASSERT_NE(bar, 0u);
  int32_t ox = 0, oy = 0;
  Origin(&ox, &oy);
  struct Step {
    const char* what;
    uint8_t fullScreen, built;
    int32_t mouseY;     // the mapped row
    int32_t pointerY;   // the pointer's own client row
    PlatformRect monitor;
    uint8_t shown;      // afterwards
    const char* call;   // a call expected (empty: none of the bar's)
    bool redraw;
  } steps[] = {
      {"no bar built", 1, 0, 5, 5, {0, 0, 1920, 1080}, 0, "", false},
      {"the top rows show it", 1, 1, 5, 5, {0, 0, 1920, 1080}, 1, "move B 0 0 640 19", false},
      {"still in the top rows", 1, 1, 18, 18, {0, 0, 1920, 1080}, 1, "", false},
      {"below them it goes", 1, 1, 19, 19, {0, 0, 1920, 1080}, 0, "show B 0", true},
      // The mapped row lies above a letterboxed frame; the pointer's own
      // row is read once the bar shows, and it is below the bar.
      {"letterboxed: the own row decides", 1, 1, -30, 40, {0, 0, 1920, 1080}, 0, "show B 0", true},
      {"on a second monitor", 1, 1, 0, 0, {1920, 0, 3840, 1080}, 1, "move B 1920 0 640 19", false},
      {"windowed hides it", 0, 1, 5, 5, {0, 0, 1920, 1080}, 0, "show B 0", false},
      {"windowed, hidden stays hidden", 0, 1, 5, 5, {0, 0, 1920, 1080}, 0, "", false},
  };
  // The sequence starts from a hidden bar, so the first shown step must move it into place.
  g_menuBarShown = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    g_fullScreen = s.fullScreen;
    g_menuBarBuilt = s.built;
    g_monitorRect = {s.monitor.left, s.monitor.top, s.monitor.right, s.monitor.bottom};
    g_windows[0]->mouseY.store(s.mouseY);
    // The fake cursor is in screen coordinates, so the client origin is added to the row.
    fake.cursorY = oy + s.pointerY;
    tree.ClearDirty();
    TakeWindowLayerCalls();
    UpdateMenuBarHover();
    EXPECT_EQ(g_menuBarShown, s.shown);
    const std::vector<std::string> calls = TakeWindowLayerCalls();
    std::string want = s.call;
    const size_t b = want.find('B');
    // 'B' in the expected call stands for the bar's window id, which is only known at run time.
    if (b != std::string::npos) want.replace(b, 1, std::to_string(bar));
    if (want.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      EXPECT_TRUE(Has(calls, want)) << want;
    }
    EXPECT_EQ(tree.Window()->fullRedraw != 0, s.redraw);
  }
  g_windows[0]->rootLayer = nullptr;
}

// A very long hide delay keeps the auto-hide timer from firing during the test. The cursor ends
// shown exactly when the bar is shown.
TEST_F(ScreenModes, TheShownBarKeepsTheCursorShown) {
  WindowRecord* w = g_windows[0];
  for (uint8_t shown : {0, 1}) {
    g_cursorAutoHide = 0;
    g_cursorShown = 0;
    g_cursorHideDelay = 100000;
    w->autoHideArmed = 1;
    w->autoHideStart = timeGetTime();
    g_menuBarShown = shown;
    UpdateInputState();
    EXPECT_EQ(g_cursorShown, shown) << int(shown);
  }
  g_menuBarShown = 0;
}

TEST_F(ScreenModes, TheBarMovesToTheMenuBarWindowInFullScreenAndStaysWhileItsMenuIsOpen) {
  // Start-up's hooks put the bar into the window layer.
  InstallEngineHooks();
  // The menu tree is built by hand: a root group, "M0", the "bar" group and one leaf.
  // `BuildMenuBar` then finds the bar through `menuPath`.
  g_menuRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_menuRoot->kind = TREE_GROUP;
  TreeNode* m0 = CreateTreeNode(g_menuRoot, "M0", TREE_GROUP, 0);
  TreeNode* bar = CreateTreeNode(m0, "bar", TREE_GROUP, 1);
  AttachNameRecord(bar, "Bar");
  AttachNameRecord(CreateTreeNode(m0, "bar/g", TREE_LEAF, 1), "&Game");
  snprintf(g_windows[0]->menuPath, sizeof g_windows[0]->menuPath, "M0/bar");
  ASSERT_EQ(BuildMenuBar("M0/bar", main), 0);
  // Windowed, the bar takes 19 rows as an inset while the client stays 640 x 480.
  EXPECT_EQ(PlatformClientInset(main), 19);
  EXPECT_EQ(Client().bottom, 480);

  // In full screen the bar moves to the menu-bar window: the main window loses its inset, and the
  // bar window's whole height is inset, leaving no client rows.
  EXPECT_EQ(SetFullscreen(1), 1);
  EXPECT_EQ(PlatformClientInset(main), 0);
  EXPECT_EQ(g_menuBarOwner, g_menuBarWindow);
  PlatformRect barClient{};
  ASSERT_TRUE(GetPlatformClientRect(g_menuBarWindow, &barClient));
  EXPECT_EQ(barClient.bottom, 0);  // all of it is bar
  EXPECT_EQ(PlatformClientInset(g_menuBarWindow), g_menuBarHeight);
  // The top rows show the bar; while one of its menus is open the pointer
  // may go below it and the bar stays.
  int32_t ox = 0, oy = 0;
  Origin(&ox, &oy);
  g_windows[0]->mouseY.store(5);
  fake.cursorY = oy + 5;
  UpdateMenuBarHover();
  EXPECT_EQ(g_menuBarShown, 1);
  // While one of its menus is open, the bar stays even with the pointer at row 300. It hides once
  // the menu is closed.
  g_menuBarMenuOpen.store(1);
  g_windows[0]->mouseY.store(300);
  fake.cursorY = oy + 300;
  UpdateMenuBarHover();
  EXPECT_EQ(g_menuBarShown, 1);
  g_menuBarMenuOpen.store(0);
  UpdateMenuBarHover();
  EXPECT_EQ(g_menuBarShown, 0);

  // Windowed again: the main window owns the bar again with its 19-row inset.
  EXPECT_EQ(SetFullscreen(0), 1);
  EXPECT_EQ(PlatformClientInset(g_menuBarWindow), 0);
  EXPECT_EQ(g_menuBarOwner, main);
  EXPECT_EQ(PlatformClientInset(main), 19);
  EXPECT_EQ(Client().right, 640);
  EXPECT_EQ(Client().bottom, 480);

  // The menus are destroyed before the tree nodes they were built from are freed.
  DestroyAllMenus();
  DeleteMenuChildren(g_menuRoot);
  FreeTreeNode(g_menuRoot);
  g_menuRoot = nullptr;
}
