// The real program shows its composed layers: a game with a static scene
// runs under a private X server, and the main window's pixels, read back
// from the server, have the colours the layers imply.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/globals.h"
#include "core/settings.h"
#include "display/window.h"
#include "e2e_run.h"
#include "layer/compositor.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "script/loader.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "support/game_fixture.h"
#include "support/layer_fixture.h"
#include "support/test_platform.h"
#include "tools/ktasm/ktasm.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

namespace {

// Black canvases toned red and green (a full channel gives 253), the green
// one half transparent over the red one, a white multiply layer on the red
// one, and a layer set at an offset holding a blue canvas.
const char kSceneGame[] = R"(config width=320 height=240 title="scene" sound=0 threaded=0
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="red", z=1, image="", width=100, height=80, x=10, y=10, color=16711680
  layer path="green", z=2, image="", width=100, height=80, x=60, y=50, color=65280, alpha=128
  layer path="mul", z=3, image="", width=20, height=10, x=20, y=15, color=16777215, blend=3
  layer path="grp/", z=4, width=80, height=60, x=200, y=120
  layer path="grp/c", z=1, image="", width=30, height=20, x=10, y=10, color=255
label idle
  wait frames=1
  goto idle
)";

struct Rgb {
  int32_t r, g, b;
};

// The same game's first frame composed in this process: its start-up
// commands run, then window 0 is drawn. BGRA, 320 x 240.
std::vector<uint8_t> InProcessFrame(std::string& errors) {
  FakePlatform platform;
  ktasm::Result r = ktasm::AssembleText(kSceneGame, {}, "main.kas");
  errors = r.ErrorText();
  if (!r.ok()) return {};
  InitEngineCore();
  // The kernel set the program chooses with its default settings.
  g_allowSse = g_allowSse2 = 1;
  InitPixelKernels();
  LayerTreeFixture tree(320, 240);
  std::vector<uint8_t> frame;
  {
    RegisteredGame game(r.files);
    if (StartSystemTask() != 0) return {};
    RunTaskPasses();
    CreateWindowRecords();
    g_windows[0]->width = 320;
    g_windows[0]->height = 240;
    g_windows[0]->shown = 1;
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    ReallocWindowImage(0, 320, 240);
    if (DrawWindowFrame(0) == 0) {
      const LayerRecord* root = tree.Window();
      frame.assign(root->pixels, root->pixels + 320 * 240 * 4);
    }
    FreeLayerRecord(g_windows[0]->frameImage);
    g_windows[0]->frameImage = nullptr;
    FreeWindowRecords();
  }
  FreeMessageText();
  for (const RecordedError& e : platform.errors) errors += " error " + std::to_string(e.number);
  return frame;
}

Rgb PixelOf(XImage* image, int32_t x, int32_t y) {
  const unsigned long p = XGetPixel(image, x, y);
  return {static_cast<int32_t>((p >> 16) & 0xFF), static_cast<int32_t>((p >> 8) & 0xFF),
          static_cast<int32_t>(p & 0xFF)};
}

}  // namespace

TEST(PresentEndToEnd, TheMainWindowShowsTheComposedLayers) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  PackedGame g(kSceneGame);
  fs::path log = fs::path(g.dir.path) / "scene.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  Display* d = XOpenDisplay(x.display.c_str());
  ASSERT_NE(d, nullptr);
  // The window is read back once it shows the scene: the red canvas and the
  // blue one in the set are drawn (the frame before may be black).
  XImage* image = nullptr;
  WaitFor([&] {
    if (image) XDestroyImage(image);
    image = nullptr;
    Window w = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
    XWindowAttributes a{};
    if (!w || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width < 320 || a.height < 240) {
      return false;
    }
    image = XGetImage(d, w, 0, 0, 320, 240, AllPlanes, ZPixmap);
    return image && PixelOf(image, 15, 12).r != 0 && PixelOf(image, 215, 135).b != 0;
  });
  ASSERT_NE(image, nullptr) << ReadRealFile(log.string());

  struct Probe {
    const char* what;
    int32_t x, y;
    Rgb want;
    int32_t tolerance;  // the level blend's rounding differs between kernel sets
  };
  const Probe probes[] = {
      {"red canvas", 15, 12, {253, 0, 0}, 0},
      {"white multiplied over red", 25, 20, {251, 0, 0}, 0},
      {"green at half alpha over red", 80, 70, {127, 127, 0}, 1},
      {"green at half alpha over black", 150, 110, {0, 127, 0}, 1},
      {"blue canvas in the set, at the set's offset", 215, 135, {0, 0, 253}, 0},
      {"the set's empty area", 205, 125, {0, 0, 0}, 0},
      {"nothing", 300, 20, {0, 0, 0}, 0},
  };
  for (const Probe& p : probes) {
    const Rgb got = PixelOf(image, p.x, p.y);
    EXPECT_NEAR(got.r, p.want.r, p.tolerance) << p.what;
    EXPECT_NEAR(got.g, p.want.g, p.tolerance) << p.what;
    EXPECT_NEAR(got.b, p.want.b, p.tolerance) << p.what;
  }
  // The whole window equals the frame the same game composes in process.
  std::string errors;
  const std::vector<uint8_t> frame = InProcessFrame(errors);
  ASSERT_EQ(frame.size(), 320u * 240 * 4) << errors;
  int32_t differing = 0;
  for (int32_t y = 0; y < 240; y++) {
    for (int32_t x = 0; x < 320; x++) {
      const uint8_t* p = &frame[(static_cast<size_t>(y) * 320 + x) * 4];
      const Rgb got = PixelOf(image, x, y);
      if (got.r != p[2] || got.g != p[1] || got.b != p[0]) {
        if (differing++ == 0) ADD_FAILURE() << "first difference at " << x << "," << y;
      }
    }
  }
  EXPECT_EQ(differing, 0);
  // The canvases' edges are where the layers put them.
  EXPECT_EQ(PixelOf(image, 9, 12).r, 0);
  EXPECT_EQ(PixelOf(image, 10, 12).r, 253);
  EXPECT_EQ(PixelOf(image, 209, 135).b, 0);
  EXPECT_EQ(PixelOf(image, 210, 135).b, 253);
  XDestroyImage(image);
  XCloseDisplay(d);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
}
