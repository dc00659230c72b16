// Start-up makes the four window records, gives window 0's the configured
// size, show mode and title, and points it at its root layer set "W0".

#include <gtest/gtest.h>

#include <cstring>

#include "app/mainloop.h"
#include "app/startup.h"
#include "core/appended.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "script/runner.h"
#include "support/layer_fixture.h"
#include "support/sound_tree.h"
#include "support/test_platform.h"

namespace {

// The project configuration the fake loader gives.
int32_t g_width = 0, g_height = 0;
// `loadProjectConfig` copies these into the configuration globals.
uint8_t g_showMode = 0;
// Counts `createMainWindow` calls; start-up should make exactly one.
int32_t g_mainWindowsMade = 0;
// Set to 1 when window 0's record already exists as the configuration loads.
int32_t g_recordsMadeBeforeConfig = 0;

// The menu tree start-up makes holds bare groups.
void FreeBareTree(TreeNode*& root) {
  if (!root) return;
  while (TreeNode* child = root->firstChild) {
    DetachTreeNode(child);
    FreeTreeNode(child);
  }
  FreeTreeNode(root);
  root = nullptr;
}

// The named mutex always opens, with handle 5.
int32_t OpenMutex(const char*, int32_t* handle) {
  *handle = 5;
  return 0;
}
void CloseMutex(int32_t) {}

// Every start-up step is stubbed as a success. Only the configuration stub supplies data, and the
// main-window stub counts calls. Sound, drawing on the GPU, packs in the program and threaded mode
// are turned off so start-up takes the plain path.
struct StartupWindowRecord : ::testing::Test {
  FakePlatform fake;
  void SetUp() override {
    ResetEngineCalls();
    ResetFrameState();
    ResetStartupState();
    g_platform.openNamedMutex = OpenMutex;
    g_platform.closeNamedMutex = CloseMutex;
    InitProgramPathsFrom("/games/Demo/kestrel");
    g_soundEnabled = 0;
    g_gpuDrawing = 0;
    g_packsInProgram = 0;
    g_dataPacked = 1;
    g_threadedMode = 0;
    g_mainWindowsMade = 0;
    g_recordsMadeBeforeConfig = 0;
    EngineCalls& c = g_engineCalls;
    // Everything but the window records and the initial objects is a no-op.
    c.loadLaunchSettings = [] { return 0; };
    c.loadSaveFolderSetting = [] { return 0; };
    c.initPixelKernels = [] {};
    c.buildNameSubstitutionTable = [] {};
    c.loadCodecLibraries = [] { return 0; };
    c.loadPackIndex = [] { return 0; };
    c.checkTempFileAccess = [] { return 0; };
    c.startDecoderThread = [] {};
    c.startFileReaderThread = [] {};
    c.startPreloadThread = [] {};
    // This also records whether the window records were made before the configuration.
    c.loadProjectConfig = [] {
      g_recordsMadeBeforeConfig = g_windows[0] != nullptr;
      g_configScreenWidth = g_width;
      g_configScreenHeight = g_height;
      g_configShowMode = g_showMode;
      strcpy(g_windowTitle, "Demo");
      return 0;
    };
    c.createMainWindow = [] {
      ++g_mainWindowsMade;
      return 1;
    };
    c.createMenuBarWindow = [] {};
    c.detectJoysticks = [] { return 0; };
    c.findEmoteDriverFile = [](const char*) { return 0; };
    c.bindEmoteDriver = [] { return 0; };
    c.loadTouchLibrary = [] {};
    c.loadWebpCodec = [] {};
    c.startSystemTask = [] { return 0; };
    c.startWorkerThreads = [] { return 0; };
    c.startSound = [] { return 0; };
    c.setFullscreen = [](int32_t) { return 0; };
    c.showMainWindow = [] {};
    c.clearMemorySlots = [] {};
  }
  void TearDown() override {
    // The engine's own shutdown steps run first, then the trees and records are freed, before the
    // call table and start-up state are reset.
    ShutdownEngineSteps();
    FreeLayerTree();
    FreeTaskSubtree(g_taskRoot);
    g_taskRoot = nullptr;
    // The sound tree's nodes carry channel records.
    FreeSoundTree(g_soundRoot);
    g_soundRoot = nullptr;
    FreeBareTree(g_menuRoot);
    FreeWindowRecords();
    ResetEngineCalls();
    ResetStartupState();
    g_screenSaverBuild = 0;
    g_dataPacked = 0;
    g_soundEnabled = 1;
  }
  // One argument, the program name, with the array ended by a null pointer as argv is.
  int32_t Start() {
    char arg0[] = "kestrel";
    char* argv[] = {arg0, nullptr};
    return StartEngine(1, argv);
  }
};

}  // namespace

// In a screen-saver build the record and the "W0" frame take the desktop's 1920 x 1080, while the
// screen keeps the configured size.
TEST_F(StartupWindowRecord, WindowZeroTakesTheConfiguredSizeShowModeAndRootLayer) {
  struct Case {
    int32_t width, height;
    uint8_t showMode;
    uint8_t screenSaver;
    int32_t recordWidth, recordHeight;  // the desktop's in a screen saver
  } cases[] = {
      {800, 600, 1, 0, 800, 600},
      {1024, 576, 0, 0, 1024, 576},
      {800, 600, 1, 1, 1920, 1080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Numbered("width ", c.width) + Numbered(" saver ", c.screenSaver));
    // Each case after the first tears the fixture down and sets it up again, so it starts from a
    // fresh start-up.
    if (&c != cases) {
      TearDown();
      SetUp();
    }
    g_width = c.width;
    g_height = c.height;
    g_showMode = c.showMode;
    g_screenSaverBuild = c.screenSaver;
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(g_recordsMadeBeforeConfig, 1);
    EXPECT_EQ(g_mainWindowsMade, 1);
    const WindowRecord* main = g_windows[0];
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->width, c.recordWidth);
    EXPECT_EQ(main->height, c.recordHeight);
    EXPECT_EQ(main->shown, c.showMode);
    EXPECT_EQ(g_screenWidth, c.width) << "the screen keeps the configured size";
    EXPECT_STREQ(main->title, "Demo");
    EXPECT_EQ(main->closeMode, WINDOW_CLOSE_CONFIRM);
    EXPECT_EQ(main->systemMaximize, 1);
    EXPECT_EQ(main->opacity, WINDOW_OPACITY_OPAQUE);
    EXPECT_EQ(g_windowState[0], WINDOW_STATE_CREATED);
    // "W0" is window 0's root layer set, of its logical size.
    ASSERT_NE(g_layerRoot, nullptr);
    TreeNode* w0 = FindTreeNode(g_layerRoot, "W0", 1);
    ASSERT_NE(w0, nullptr);
    EXPECT_EQ(main->rootLayer, w0);
    const auto* frame = static_cast<const LayerRecord*>(w0->data);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, c.recordWidth);
    EXPECT_EQ(frame->height, c.recordHeight);
    // The sub windows wait, made but not readied.
    for (int32_t i = 1; i < WINDOW_COUNT; ++i) {
      EXPECT_EQ(g_windowState[i], WINDOW_STATE_NONE) << i;
      EXPECT_EQ(g_windows[i]->index, i);
      EXPECT_EQ(g_windows[i]->opacity, 0) << i;
      EXPECT_EQ(g_windows[i]->rootLayer, nullptr) << i;
    }
    EXPECT_TRUE(fake.errors.empty());
  }
}
