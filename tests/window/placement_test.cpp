// Where a new engine window goes: size and position from the work area, by
// frame, window number and what the desktop tells.

#include <gtest/gtest.h>

#include "display/window.h"
#include "support/test_platform.h"

// The client is centred on the work area by its own size, and the outer origin takes that point.
// For example, 800 x 600 on 1920 x 1040 gives (1920 - 800) / 2 = 560 and (1040 - 600) / 2 = 220,
// with the client at 564, 250 inside the 4, 30 frame. Only window 0 and frameless windows are cut
// to the work area; framed sub windows sit at 0, 0 at full size.
TEST(WindowPlacement, ClientAndOuterRectangleByFrameWindowAndWorkArea) {
  const ScreenRect desk{0, 0, 1920, 1040};
  const ScreenRect right{100, 50, 1380, 770};     // 1280 x 720, not at the origin
  // Centring here gives x = -1280 + 240 = -1040, which is raised to 0, while y stays at (1024 -
  // 600) / 2 = 212.
  const ScreenRect left{-1280, 0, 0, 1024};       // a monitor left of the first
  // Odd sizes halve both sides separately: 1000 / 2 - 101 / 2 is 500 - 50 = 450, not 449.
  const ScreenRect even{0, 0, 1000, 700};
  // An empty work area is handled as if none were known, so the window goes to 0, 0.
  const ScreenRect empty{0, 0, 0, 0};
  const FrameExtents frame{4, 30, 4, 4};
  const FrameExtents none{0, 0, 0, 0};
  struct Case {
    const char* what;
    int32_t index;
    uint8_t framed;  // the main window has a frame
    const ScreenRect* work;
    FrameExtents extents;
    int32_t width, height;
    // The outer size is the client plus the frame on each side, for example 800 + 4 + 4 = 808 and
    // 600 + 30 + 4 = 634.
    WindowPlacement want;  // x, y, outer w, h, client x, y, w, h
  } cases[] = {
      {"main, framed, centred", 0, 1, &desk, frame, 800, 600, {560, 220, 808, 634, 564, 250, 800, 600}},
      {"main, framed, work area unknown", 0, 1, nullptr, frame, 800, 600, {0, 0, 808, 634, 4, 30, 800, 600}},
      {"main, framed, larger than the work area", 0, 1, &desk, frame, 2000, 1200,
       {0, 0, 1928, 1074, 4, 30, 1920, 1040}},
      {"main, framed, wider only", 0, 1, &desk, frame, 2560, 600, {0, 220, 1928, 634, 4, 250, 1920, 600}},
      {"main, borderless, centred", 0, 0, &desk, none, 800, 600, {560, 220, 800, 600, 560, 220, 800, 600}},
      {"main, borderless, larger", 0, 0, &desk, none, 4000, 3000, {0, 0, 1920, 1040, 0, 0, 1920, 1040}},
      {"main, work area away from the origin", 0, 1, &right, frame, 640, 480, {420, 170, 648, 514, 424, 200, 640, 480}},
      {"main, odd client size: halves taken apart", 0, 1, &even, none, 101, 101, {450, 300, 101, 101, 450, 300, 101, 101}},
      {"main, negative position raised to 0", 0, 1, &left, frame, 800, 600, {0, 212, 808, 634, 4, 242, 800, 600}},
      {"main, empty work area counts as unknown", 0, 1, &empty, frame, 800, 600, {0, 0, 808, 634, 4, 30, 800, 600}},
      {"sub, framed: at 0, 0", 1, 1, &desk, frame, 128, 128, {0, 0, 136, 162, 4, 30, 128, 128}},
      {"sub, framed, larger: not reduced", 2, 1, &desk, frame, 2000, 1200, {0, 0, 2008, 1234, 4, 30, 2000, 1200}},
      {"sub, framed, work area unknown", 3, 1, nullptr, frame, 128, 128, {0, 0, 136, 162, 4, 30, 128, 128}},
      {"sub, borderless: centred", 1, 0, &desk, none, 128, 128, {896, 456, 128, 128, 896, 456, 128, 128}},
      {"sub, borderless, larger: reduced", 3, 0, &desk, none, 2000, 1200, {0, 0, 1920, 1040, 0, 0, 1920, 1040}},
      {"sub, borderless, work area unknown", 2, 0, nullptr, none, 128, 128, {0, 0, 128, 128, 0, 0, 128, 128}},
      {"sub, borderless, negative raised", 1, 0, &left, none, 128, 128, {0, 448, 128, 128, 0, 448, 128, 128}},
  };
  for (const Case& c : cases) {
    const WindowPlacement p = PlaceEngineWindow(c.index, c.width, c.height, c.framed, c.work, c.extents);
    const WindowPlacement& w = c.want;
    EXPECT_EQ(p.x, w.x) << c.what;
    EXPECT_EQ(p.y, w.y) << c.what;
    EXPECT_EQ(p.outerWidth, w.outerWidth) << c.what;
    EXPECT_EQ(p.outerHeight, w.outerHeight) << c.what;
    EXPECT_EQ(p.clientX, w.clientX) << c.what;
    EXPECT_EQ(p.clientY, w.clientY) << c.what;
    EXPECT_EQ(p.clientWidth, w.clientWidth) << c.what;
    EXPECT_EQ(p.clientHeight, w.clientHeight) << c.what;
  }
}
