// The window layer's X11-only calls on a private X server, in process: a
// window's shape made from a layer, and the ratio hint of the main window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "display/window.h"
#include "e2e_run.h"
#include "layer/layer.h"
#include "platform/window.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#undef None
#undef Bool
#undef Status

// SDL's x11 driver starts D-Bus, whose connection lives until the process
// ends (the program suppresses the same report).
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// SDL's x11 driver on the test's own X server for the life of the object.
struct X11Video {
  XServer x;
  std::string oldDriver, oldDisplay;
  bool ready = false;
  X11Video() {
    if (x.display.empty()) return;
    if (const char* v = getenv("SDL_VIDEODRIVER")) oldDriver = v;
    if (const char* v = getenv("DISPLAY")) oldDisplay = v;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", x.display.c_str(), 1);
    ready = SDL_Init(SDL_INIT_VIDEO) == 0;
  }
  ~X11Video() {
    ResetWindowLayer();
    if (ready) SDL_Quit();
    if (oldDriver.empty()) unsetenv("SDL_VIDEODRIVER"); else setenv("SDL_VIDEODRIVER", oldDriver.c_str(), 1);
    if (oldDisplay.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", oldDisplay.c_str(), 1);
  }
};

bool X11Of(PlatformWindowId id, Display** d, Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(PlatformSdlWindow(id), &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *d = info.info.x11.display;
  *w = info.info.x11.window;
  return true;
}

}  // namespace

TEST(X11Window, TheShapeOfALayerIsTheWindowsShape) {
  X11Video video;
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformWindowParams params;
  params.width = 4;
  params.height = 3;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  // Rows: a run touching both edges, a checkerboard row, all black.
  std::vector<uint32_t> pixels = {0xFFFFFF, 0x010101, 0x00FF00, 0x0000FF,  //
                                  0xFF0000, 0, 0x000080, 0,                //
                                  0, 0, 0, 0xFF000000};
  LayerRecord layer{};
  layer.width = 4;
  layer.height = 3;
  layer.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  ASSERT_EQ(MakeRegionFromLayer(id, &layer), 0);
  std::vector<PlatformRect> runs;
  ASSERT_TRUE(MakeShapeRuns(&layer, &runs));
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(id, &d, &w));
  XSync(d, False);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  ASSERT_EQ(static_cast<size_t>(count), runs.size());
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(rects[i].x, runs[static_cast<size_t>(i)].left) << i;
    EXPECT_EQ(rects[i].y, runs[static_cast<size_t>(i)].top) << i;
    EXPECT_EQ(rects[i].x + rects[i].width, runs[static_cast<size_t>(i)].right) << i;
    EXPECT_EQ(rects[i].y + rects[i].height, runs[static_cast<size_t>(i)].bottom) << i;
  }
  XFree(rects);
}

TEST(X11Window, TheMainWindowCarriesTheGamesRatio) {
  X11Video video;
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformWindowParams params;
  params.width = 640;
  params.height = 480;
  params.flags = PLATFORM_WINDOW_RESIZABLE;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  SetPlatformWindowAspect(id, 640, 480);
  // SDL rewrites the size hints when the limits change; the ratio stays.
  SetPlatformWindowLimits(id, 160, 120, 1440, 1080);
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(id, &d, &w));
  XSync(d, False);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PAspect);
  EXPECT_EQ(hints.min_aspect.x, 640);
  EXPECT_EQ(hints.min_aspect.y, 480);
  EXPECT_EQ(hints.max_aspect.x, 640);
  EXPECT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.max_width, 1440);
}

TEST(X11Window, AFixedSizeMainWindowKeepsItsMaximiseBoxAndTheIcon) {
  X11Video video;
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformWindowParams params;
  params.width = 320;
  params.height = 240;
  params.flags = PLATFORM_WINDOW_MAXIMIZE_BOX;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(id, &d, &w));
  XSync(d, False);
  auto property = [&](const char* name, std::vector<unsigned long>* out) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(d, name, 0);
    if (XGetWindowProperty(d, w, atom, 0, 4096, 0, AnyPropertyType, &type, &format, &count, &after, &data) != 0 ||
        !data) {
      return false;
    }
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out->assign(values, values + count);
    XFree(data);
    return true;
  };
  std::vector<unsigned long> motif, icon;
  ASSERT_TRUE(property("_MOTIF_WM_HINTS", &motif));
  ASSERT_GE(motif.size(), 2u);
  EXPECT_TRUE(motif[0] & 1);   // functions given
  EXPECT_TRUE(motif[1] & 16);  // maximise among them
  ASSERT_TRUE(property("_NET_WM_ICON", &icon));
  ASSERT_GE(icon.size(), 2u);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
}
