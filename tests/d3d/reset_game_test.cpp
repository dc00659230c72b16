// Reset requests in assembled games over the recording device table, under
// SDL's dummy driver with window 0 made on one of two displays: window 0
// moved onto the other display, the maximise of its system menu, and
// command 93's new size each rebuild the device once at the next device
// frame (on the display the window is on, at the size it has), with the
// texture layers uploaded again, a group's child included.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "../cmds/cmd_game.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "display/d3d_draw.h"
#include "display/d3d_setup.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/window.h"
#include "support/fake_device.h"
#include "support/layer_fixture.h"

namespace {

// Display 0 is 1024 x 768 at the origin, display 1 1920 x 1080 to its right.
constexpr PlatformRect kDisplays[2] = {{0, 0, 1024, 768}, {1024, 0, 2944, 1080}};

int32_t TwoDisplaysAt(int32_t x, int32_t, PlatformRect* bounds, PlatformRect* work) {
  const int32_t d = x >= 1024 ? 1 : 0;
  if (bounds) *bounds = kDisplays[d];
  if (work) *work = kDisplays[d];
  return d;
}

const MonitorServices kTwoDisplays = {
    [] { return 1; },
    TwoDisplaysAt,
    [](int32_t d, PlatformRect* bounds, PlatformRect* work) {
      if (d < 0 || d > 1) return false;
      if (bounds) *bounds = kDisplays[d];
      if (work) *work = kDisplays[d];
      return true;
    },
    [] { return true; },
    [](int32_t, int32_t, int32_t, int32_t) { return true; },
    [](int32_t, int32_t, int32_t, int32_t) { return true; },
};

// SDL's dummy video, window 0 (64 x 48) made at (100, 100) on display 0,
// its root W0, Direct3D drawing set up, and a game of texture layers (one
// in a group) and a capture layer.
struct ResetGame {
  explicit ResetGame(const std::string& extra) {
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowProcState();
    ResetScreenModeState();
    g_monitorServices = kTwoDisplays;
    EXPECT_EQ(CreateWindowRecords(), 0);
    g_desktopWidth = 1024;
    g_desktopHeight = 768;
    g_scaleMode = 1;
    g_mainWindowFramed = 1;
    g_windows[0]->width = 64;
    g_windows[0]->height = 48;
    g_screenWidth = g_shownWidth = 64;
    g_screenHeight = g_shownHeight = 48;
    InitWindowRecord(g_windows[0], "main");
    const std::string cls = EngineWindowClass(0);
    EXPECT_EQ(CreateEngineWindow(g_windows[0], cls.c_str(), "main"), 1);
    g_windowState[0] = WINDOW_STATE_CREATED;
    main = g_windows[0]->hwnd;
    SDL_SetWindowPosition(SDL_GetWindowFromID(static_cast<uint32_t>(main)), 100, 100);
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    g_displayNumber = 0;
    game = std::make_unique<CmdGame>(
        "var 1000 int global as after\n",
        "  layer path=\"a\", z=1, image=\"\", width=40, height=30, texture=1\n"
        "  layer path=\"g/\", z=2, width=64, height=48\n"
        "  layer path=\"g/b\", z=1, image=\"\", width=600, height=20, texture=1\n"
        "  layer path=\"cap\", z=3, image=\"\", width=64, height=48, capture=1\n" +
            extra + "\n  after = 1\n");
    g_gpuDrawing = 1;  // after the game's settings
    g_textureFormat = D3DFMT_A8R8G8B8;
    g_deviceFaults.adapterCount = 2;
    EXPECT_EQ(InitDirect3D(), 0);
    device.log.clear();
    if (game->started) game->Frames(1);
  }
  ~ResetGame() {
    game.reset();
    ReleaseDirect3D();
    g_captureLayer = nullptr;
    g_deviceResetRequest.store(0);
    for (WindowRecord* w : g_windows) {
      if (w) w->rootLayer = nullptr;
    }
    DestroyEngineWindows();
    SDL_Quit();
    FreeWindowRecords();
    ResetWindowProcState();
    ResetScreenModeState();
    g_monitorServices = kPlatformMonitorServices;
    g_gpuDrawing = 0;
    g_maximized = 0;
    g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
    free(g_screenBuffer);
    g_screenBuffer = nullptr;
  }
  int32_t Count(const std::string& line) const {
    int32_t n = 0;
    for (const std::string& l : device.log) n += l == line ? 1 : 0;
    return n;
  }
  FakeDevice device;
  LayerTreeFixture tree{64, 48};
  PlatformWindowId main = 0;
  std::unique_ptr<CmdGame> game;
};

}  // namespace

TEST(DeviceResetGame, RequestsRebuildTheDeviceOnceWithTheTexturesAtTheNextFrame) {
  struct Case {
    const char* what;
    std::string extra;  // more of the game's script
    std::function<void(ResetGame&)> request;
    int32_t adapter;
    int32_t width, height;
  } cases[] = {
      {"window 0 moved onto display 1", "",
       [](ResetGame& g) {
         SDL_SetWindowPosition(SDL_GetWindowFromID(static_cast<uint32_t>(g.main)), 1500, 100);
         OnMove(g_windows[0], g.main);
       },
       1, 64, 48},
      {"the maximise of the system menu", "",
       [](ResetGame& g) { EXPECT_EQ(OnSystemCommand(g_windows[0], g.main, SC_MAXIMIZE), 1); }, 0, 64, 48},
      {"command 93's new size", "  settings width=160, height=120", [](ResetGame&) {}, 0, 160, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetGame g(c.extra);
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    EXPECT_EQ(g.game->Int(1000), 1) << g.game->Errors();
    LayerRecord* a = g.tree.Record("W0/a");
    LayerRecord* b = g.tree.Record("W0/g/b");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a->textureTiles[0], nullptr);
    ASSERT_NE(b->textureTiles[1], nullptr);
    // Command 93 rebuilds at once; the others ask the next device frame.
    const bool direct = !c.extra.empty();
    if (!direct) {
      g.device.log.clear();
      c.request(g);
      EXPECT_EQ(g_deviceResetRequest.load(), 1);
      EXPECT_EQ(g.Count("createDevice hardware"), 0) << "nothing before the frame";
      EXPECT_EQ(RenderFrameD3D(), 0);
    }
    EXPECT_EQ(g_deviceResetRequest.load(), 0);
    EXPECT_EQ(g.Count("createDevice hardware"), 1);
    EXPECT_EQ(g.device.adapter, c.adapter);
    EXPECT_EQ(g_renderWidth, c.width);
    EXPECT_EQ(g_renderHeight, c.height);
    // The texture layers came back on the new device, the group's child
    // through the walk into the group: 1 tile of a, 2 of b.
    EXPECT_EQ(a->tilesAcross * a->tilesDown, 1);
    EXPECT_EQ(b->tilesAcross * b->tilesDown, 2);
    EXPECT_NE(a->textureTiles[0], nullptr);
    EXPECT_NE(b->textureTiles[1], nullptr);
    // Only the new device's objects are alive: one device, one object.
    EXPECT_EQ(g.device.liveDevices(), 1);
    EXPECT_EQ(g.device.liveObjects(), 1);
    // A second frame asks for nothing more.
    g.device.log.clear();
    EXPECT_EQ(RenderFrameD3D(), 0);
    EXPECT_EQ(g.Count("createDevice hardware"), 0);
  }
}

// A rebuild whose re-upload fails at the first texture layer keeps the new
// device (no fall-back): the walk stops there, the layers after it (the
// group's child) get no textures, and the frame draws none of them.
TEST(DeviceResetGame, AFailedReuploadStopsTheWalkAndLaterLayersStayUndrawn) {
  ResetGame g("");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  LayerRecord* a = g.tree.Record("W0/a");
  LayerRecord* b = g.tree.Record("W0/g/b");
  // The rebuild makes the two render textures, then a's tile: that one fails.
  g_deviceFaults.failAt[DEVCALL_CREATE_TEXTURE] = g_deviceFaults.calls[DEVCALL_CREATE_TEXTURE] + 3;
  g_deviceFaults.failCount[DEVCALL_CREATE_TEXTURE] = 1;
  g_deviceResetRequest.store(1);
  g.device.log.clear();
  g.device.draws.clear();
  EXPECT_EQ(RenderFrameD3D(), 0);
  EXPECT_EQ(g.Count("createDevice hardware"), 1);
  EXPECT_EQ(g_gpuDrawing, 1);
  EXPECT_EQ(g.device.liveDevices(), 1);
  EXPECT_EQ(a->textureTiles[0], nullptr);
  EXPECT_EQ(b->textureTiles[0], nullptr);
  EXPECT_EQ(b->textureTiles[1], nullptr);
  EXPECT_TRUE(g.device.draws.empty());
  // The next frame asks for no rebuild and still draws nothing.
  g.device.log.clear();
  EXPECT_EQ(RenderFrameD3D(), 0);
  EXPECT_EQ(g.Count("createDevice hardware"), 0);
  EXPECT_TRUE(g.device.draws.empty());
}
