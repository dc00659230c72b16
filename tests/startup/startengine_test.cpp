/*
 * Drives StartEngine through a fixture that replaces every engine collaborator with a stub that
 * records its name in g_calls and fails only when g_failing names it. Stub threads spin until
 * g_quit is set; JoinAll, installed as stopPreloadThread and also called in TearDown, joins them.
 * Each test checks StartEngine's result, the last step reached, the message boxes or errors it
 * leaves, and that ShutdownEngineSteps sets the quit flag and joins every thread started. Later
 * tests put the real sound, Direct3D and window-record code behind the same table.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/mainloop.h"
#include "app/startup.h"
#include "app/texts.h"
#include "core/appended.h"
#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/probes.h"
#include "core/settings.h"
#include "display/d3d_setup.h"
#include "display/texts.h"
#include "layer/window_records.h"
#include "media/sound.h"
#include "platform/audio.h"
#include "platform/device_api.h"
#include "platform/messages.h"
#include "support/fake_device.h"
#include "support/test_platform.h"

namespace {

// Which collaborator fails, and how.
std::string g_failing;
// Names of the steps reached, in call order; the last entry shows where start-up stopped.
std::vector<std::string> g_calls;
// Stand-in engine threads: each runs until the quit flag is set.
std::vector<std::thread> g_threads;
// Compared after shutdown to show that every thread started was also joined.
int g_threadsStarted = 0;
int g_threadsJoined = 0;

// The thread checks g_quit every millisecond, so it can only be joined once the quit flag is set.
void StartThread(const char* name) {
  g_calls.push_back(name);
  ++g_threadsStarted;
  g_threads.emplace_back([] {
    while (!g_quit.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}
// Clearing the vector makes a second call, as from TearDown after shutdown, join nothing further.
void JoinAll() {
  for (std::thread& t : g_threads) {
    if (t.joinable()) {
      t.join();
      ++g_threadsJoined;
    }
  }
  g_threads.clear();
}
// Returns failed when g_failing names this step and ok otherwise; for example, Step("window", 1,
// 0) gives 1 normally and 0 when the window step fails.
int32_t Step(const char* name, int32_t ok, int32_t failed) {
  g_calls.push_back(name);
  return g_failing == name ? failed : ok;
}
// Every mutex opens with handle 5; a 1 is returned only for the program-folder id in the
// "foldermutex" case, which start-up treats as another copy already running.
int32_t OpenMutex(const char* name, int32_t* handle) {
  *handle = 5;
  return (g_failing == "foldermutex" && std::string(name) == g_programFolderId) ? 1 : 0;
}
void CloseMutex(int32_t) {}
std::vector<std::string> g_activated;
int32_t Activate(const char* cls) {
  g_activated.push_back(cls);
  return 0;
}
// Reports build 0 normally; only the "oldwindows" case gets a build that start-up refuses right
// after the kernels step.
uint32_t OldWindows() { return g_failing == "oldwindows" ? 1381u : 0u; }

struct StartEngineTable : ::testing::Test {
  FakePlatform fake;
  void SetUp() override {
    ResetEngineCalls();
    ResetFrameState();
    ResetStartupState();
    ClearEngineMessages();
    g_calls.clear();
    g_activated.clear();
    g_threadsStarted = g_threadsJoined = 0;
    g_platform.openNamedMutex = OpenMutex;
    g_platform.closeNamedMutex = CloseMutex;
    g_platform.activateWindowByClass = Activate;
    g_platform.osBuildNumber = OldWindows;
    // Sets g_programPathId and g_programFolderId, which OpenMutex and the activation check compare
    // against.
    InitProgramPathsFrom("/games/Demo/kestrel");
    g_configScreenWidth = 640;
    g_configScreenHeight = 480;
    g_soundEnabled = 1;
    g_gpuDrawing = 0;
    g_packsInProgram = 0;
    g_dataPacked = 1;
    EngineCalls& c = g_engineCalls;
    c.loadLaunchSettings = [] { return Step("launch", 0, 0); };
    c.loadSaveFolderSetting = [] { return Step("savefolder", 0, 0); };
    c.initPixelKernels = [] { Step("kernels", 0, 0); };
    c.buildNameSubstitutionTable = [] { Step("names", 0, 0); };
    // Failure values differ from step to step: most fail with -1, the compiler and scripts steps
    // fail with 1, and the window and sound steps fail with 0.
    c.loadCodecLibraries = [] { return Step("codecs", 0, -1); };
    c.loadPackIndex = [] { return Step("packs", 0, -1); };
    c.runScriptCompiler = [] { return Step("compiler", 0, 1); };
    c.checkTempFileAccess = [] { return Step("tempfile", 0, 0); };
    c.startDecoderThread = [] { StartThread("decoder"); };
    c.startFileReaderThread = [] { StartThread("reader"); };
    c.startPreloadThread = [] { StartThread("preload"); };
    // A failing records step returns -1 without building anything; otherwise the real
    // CreateWindowRecords runs.
    c.createWindowRecords = [] { return Step("records", 0, -1) != 0 ? -1 : CreateWindowRecords(); };
    c.loadProjectConfig = [] { return Step("config", 0, -1); };
    c.createMainWindow = [] { return Step("window", 1, 0); };
    c.createMenuBarWindow = [] { Step("menubar", 0, 0); };
    c.createInitialObjects = [] { Step("objects", 0, 0); };
    c.createDirectSound = [] { return Step("sound", 1, 0); };
    c.detectJoysticks = [] { return Step("joysticks", 0, 0); };
    c.findEmoteDriverFile = [](const char*) { return 0; };
    c.bindEmoteDriver = [] { return Step("emote", 0, 0); };
    c.loadTouchLibrary = [] { Step("touch", 0, 0); };
    c.loadWebpCodec = [] { Step("webp", 0, 0); };
    c.startSystemTask = [] { return Step("scripts", 0, 1); };
    // The worker and sound stubs start their thread before they report failure, so shutdown must
    // still join it.
    c.startWorkerThreads = [] {
      StartThread("workers");
      return g_failing == "workers" ? -1 : 0;
    };
    c.startSound = [] {
      StartThread("soundthread");
      return g_failing == "soundthread" ? -1 : 0;
    };
    c.setFullscreen = [](int32_t) { return Step("fullscreen", 0, 1); };
    c.showMainWindow = [] { Step("show", 0, 0); };
    c.clearMemorySlots = [] { Step("slots", 0, 0); };
    c.initDirect3D = [] { return Step("d3d", 0, 0); };
    c.mainWindowId = [] { return 0u; };
    // Stopping the preload thread joins every stub thread at once.
    c.stopPreloadThread = JoinAll;
  }
  void TearDown() override {
    JoinAll();
    ResetEngineCalls();
    ResetStartupState();
    ClearEngineMessages();
    g_failing.clear();
    g_soundEnabled = 1;
    g_dataPacked = 0;
  }
};

// Caption shared by the error boxes expected in the "oldwindows" and "window" cases.
const char kErrorTitle[] = "\x83G\x83\x89\x81[";  // エラー

}  // namespace

TEST_F(StartEngineTable, EachStepStopsWithItsResultAndMessageAndShutdownJoinsEveryThread) {
  struct Case {
    const char* failing;
    int32_t result;
    const char* lastCall;  // the last collaborator start-up reached
    const char* boxCaption;
    const char* boxText;
    uint32_t error;  // a reported error, 0 for none
  };
  // Failures that stop start-up give -1, except scripts, whose 1 is passed through; an optional
  // sound failure runs on to the end. A folder-mutex refusal is seen after the packs step and
  // brings the running copy forward.
  const Case cases[] = {
      {"", 0, "slots", nullptr, nullptr, 0},
      {"oldwindows", -1, "kernels", kErrorTitle,
       "Windows95/NT3.5/NT4 \x82\xc5\x82\xcd\x8bN\x93\xae\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81" "B", 0},
      {"codecs", -1, "packs", nullptr, nullptr, 0},  // the index is built before the codec check stops
      {"packs", -1, "packs", nullptr, nullptr, 0},
      {"foldermutex", -1, "packs", nullptr, nullptr, 0},
      {"records", -1, "records", nullptr, nullptr, 0},
      {"config", -1, "config", nullptr, nullptr, 0},
      {"window", -1, "window", kErrorTitle,
       "\x83" "E\x83" "B\x83\x93\x83h\x83" "E\x82\xaa\x90\xb6\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82"
       "\xc5\x82\xb5\x82\xbd\x81" "B", 0},
      {"sound", 0, "slots", nullptr, nullptr, 0},  // optional sound: goes on without it
      {"scripts", 1, "scripts", nullptr, nullptr, 0},
      {"workers", -1, "workers", nullptr, nullptr, 0},
      {"soundthread", -1, "soundthread", nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // The fixture's SetUp runs once per TEST_F, so each case calls it again to reset the stubs and
    // state.
    SetUp();
    g_failing = c.failing;
    // A quit left set by the previous case's shutdown would end the new stub threads at once.
    g_quit.store(0);
    fake.boxes.clear();
    fake.errors.clear();
    char arg0[] = "kestrel";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(StartEngine(1, argv), c.result);
    ASSERT_FALSE(g_calls.empty());
    EXPECT_EQ(g_calls.back(), c.lastCall);
    if (c.boxCaption) {
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_EQ(fake.boxes[0].caption, c.boxCaption);
      EXPECT_EQ(fake.boxes[0].text, c.boxText);
    } else {
      EXPECT_TRUE(fake.boxes.empty());
    }
    if (std::string(c.failing) == "foldermutex") {
      // The running copy is brought forward by its program-path class.
      ASSERT_EQ(g_activated.size(), 1u);
      EXPECT_EQ(g_activated[0], g_programPathId);
    }
    // Shutdown must set g_quit and join every stub thread, even after a start-up that stopped
    // partway.
    ShutdownEngineSteps();
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(g_threadsJoined, g_threadsStarted);
  }
}

TEST_F(StartEngineTable, ThreadsStartInTheirOrder) {
  char arg0[] = "kestrel";
  char* argv[] = {arg0, nullptr};
  ASSERT_EQ(StartEngine(1, argv), 0);
  std::vector<std::string> threads;
  for (const std::string& s : g_calls) {
    if (s == "decoder" || s == "reader" || s == "preload" || s == "workers" || s == "soundthread") threads.push_back(s);
  }
  const std::vector<std::string> expected = {"decoder", "reader", "preload", "workers", "soundthread"};
  EXPECT_EQ(threads, expected);
  ShutdownEngineSteps();
}

TEST_F(StartEngineTable, SwitchesAndTheirMessages) {
  struct Case {
    const char* arg;
    bool licence;
  };
  // Switches are matched in either case, and the argument after the switch is ignored. /KTCFG
  // stops without an error, while /Info raises error 100000 under its own title and sets the quit
  // flag.
  for (const Case& c : {Case{"/KTCFG", false}, Case{"/ktcfg", false}, Case{"/Info", true}}) {
    SetUp();
    fake.errors.clear();
    char arg0[] = "kestrel";
    std::string a1 = c.arg;
    char extra[] = "ignored";
    char* argv[] = {arg0, a1.data(), extra, nullptr};
    EXPECT_EQ(StartEngine(3, argv), -1);
    // Both switches stop start-up after the names step, before the codec modules load.
    EXPECT_EQ(g_calls.back(), "names");  // stops before the codec modules
    if (c.licence) {
      ASSERT_EQ(fake.errors.size(), 1u);
      EXPECT_EQ(fake.errors[0].number, 100000u);
      EXPECT_EQ(std::string(g_errorDialogTitle), "License Information");
      EXPECT_EQ(g_quit.load(), 1);
    } else {
      EXPECT_TRUE(fake.errors.empty());
    }
    ShutdownEngineSteps();
  }
}

TEST_F(StartEngineTable, RequiredSoundStopsAndAnOversizedScreenIsReported) {
  g_failing = "sound";
  // A sound setting of 2 makes a sound failure end start-up with -1, and the setting is cleared to
  // 0 afterwards.
  g_soundEnabled = 2;
  char arg0[] = "kestrel";
  char* argv[] = {arg0, nullptr};
  EXPECT_EQ(StartEngine(1, argv), -1);
  EXPECT_EQ(g_soundEnabled, 0);
  ShutdownEngineSteps();

  SetUp();
  // A configured width of 9000 is over 8192 and wider than the desktop, so the shown size is
  // 960×540, the same halving ComputeShownSize gives for a 1920×1080 desktop below.
  g_configScreenWidth = 9000;  // wider than 8192 and than the desktop: shown at half the desktop
  g_configScreenHeight = 600;
  EXPECT_EQ(StartEngine(1, argv), 0);
  EXPECT_EQ(g_shownWidth, 960);
  EXPECT_EQ(g_shownHeight, 540);
  EXPECT_NE(g_screenBuffer, nullptr);
  ShutdownEngineSteps();
}

TEST(StartupPaths, ProgramPathsAreLowerCasedEnginePathsWithColonIds) {
  FakePlatform fake;
  // "ソ" is 83 5C in CP932: its trail byte is not a separator.
  InitProgramPathsFrom("/Games/\xe3\x82\xbd/KesTrel");
  // The UTF-8 name becomes CP932 bytes and '/' becomes '\'; ASCII is lower-cased, and the trail
  // byte 5C is left as it is. In the ids below, only real separators turn into ':'.
  EXPECT_STREQ(g_programPath, "\\games\\\x83\x5c\\kestrel");
  EXPECT_STREQ(g_programFolder, "\\games\\\x83\x5c\\");
  EXPECT_STREQ(g_programPathId, ":games:\x83\x5c:kestrel");
  EXPECT_STREQ(g_programFolderId, ":games:\x83\x5c:");
}

TEST(StartupPaths, CommandLineKeepsAtMostEightArguments) {
  FakePlatform fake;
  InitProgramPathsFrom("/g/kestrel");
  // 9 arguments are cut to 8; slots past n hold empty strings, and argv[0] is replaced by the
  // engine-form program path.
  for (int32_t n : {0, 1, 8, 9}) {
    std::vector<std::string> store = {"kestrel"};
    for (int32_t i = 1; i <= n; ++i) store.push_back(Numbered("a", i));
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    CopyCommandLine(static_cast<int32_t>(store.size()), argv.data());
    EXPECT_EQ(g_argc, n > 8 ? 8 : n);
    EXPECT_STREQ(g_argv[0], "\\g\\kestrel");
    for (int32_t i = 1; i <= 8; ++i) {
      EXPECT_EQ(std::string(g_argv[i]), i <= n ? Numbered("a", i) : "") << n << " " << i;
    }
  }
}

TEST(StartupPaths, ShownSizeHalvesTheDesktopWhenTheScreenDoesNotFit) {
  int32_t w = 0, h = 0;
  ComputeShownSize(800, 600, 1920, 1080, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  // If either side exceeds the desktop, the shown size is half the desktop: 1920×1080 gives
  // 960×540, even for 2000×100, where only the width is too large.
  ComputeShownSize(1920, 1200, 1920, 1080, &w, &h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 540);
  ComputeShownSize(2000, 100, 1920, 1080, &w, &h);
  EXPECT_EQ(w, 960);
  EXPECT_EQ(h, 540);
}

// The sound step with the real output: each sound setting against an output
// that opens or fails in each way, with the message, the setting after it
// and start-up's result.
TEST_F(StartEngineTable, SoundSettingAgainstTheOutput) {
  const std::string title = "\x83T\x83""E\x83\x93\x83h\x8f\x89\x8a\xfa\x89\xbb\x83G\x83\x89\x81[";  // サウンド初期化エラー
  const int32_t classes[] = {AUDIO_OPEN_OK, AUDIO_OPEN_NODRIVER, AUDIO_OPEN_BUSY, AUDIO_OPEN_NOMEMORY,
                             AUDIO_OPEN_OTHER};
  // Setting 0 leaves sound off; with 1 or 2 a failed open turns sound off, and only 2 makes
  // StartEngine return -1; a working open leaves the setting at 1.
  for (uint8_t setting : {0, 1, 2}) {
    for (int32_t forced : classes) {
      SCOPED_TRACE(testing::Message() << "setting " << int(setting) << ", output " << forced);
      SetUp();
      fake.boxes.clear();
      // The real sound step runs here, with g_audioForceFailure choosing how the output open turns
      // out.
      g_engineCalls.createDirectSound = CreateDirectSound;
      g_soundEnabled = setting;
      g_audioForceFailure = forced;
      char arg0[] = "kestrel";
      char* argv[] = {arg0, nullptr};
      const int32_t result = StartEngine(1, argv);
      // Cleared right after start-up so that later opens succeed.
      g_audioForceFailure = AUDIO_OPEN_OK;
      const bool fails = setting != 0 && forced != AUDIO_OPEN_OK;
      EXPECT_EQ(result, fails && setting == 2 ? -1 : 0);
      EXPECT_EQ(g_soundEnabled, setting == 0 || fails ? 0 : 1);
      size_t boxes = 0;
      for (const RecordedBox& b : fake.boxes) boxes += b.caption == title ? 1 : 0;
      // Every failure class shows one box with the sound-error caption, except AUDIO_OPEN_OTHER,
      // which shows none.
      EXPECT_EQ(boxes, fails && forced != AUDIO_OPEN_OTHER ? 1u : 0u);
      ShutdownEngineSteps();
      // TearDown runs per case as well, so that g_soundEnabled, g_dataPacked and the stub threads
      // are reset before the next setting.
      TearDown();
    }
  }
}

// The device set-up at the end of start-up, with the E-mote driver bound:
// result 1 falls back to CPU drawing after its box and runs on, -1 ends
// the program; shutdown releases whatever either left, although drawing
// was switched off.
TEST_F(StartEngineTable, DeviceSetUpResultsAndTheirRelease) {
  struct Case {
    DeviceCall call;
    uint32_t at;
    int32_t result;
    const char* firstBox;
  } cases[] = {
      {DEVCALL_CREATE_EFFECT, 1, 0, display_text::kDxShaderText},
      {DEVCALL_CREATE_TEXTURE, 2, -1, display_text::kDxEffectTargetText},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.firstBox);
    SetUp();
    FakeDevice device;
    fake.boxes.clear();
    // Arms the fake device to fail the named kind of call, at the count given in at.
    g_deviceFaults.failAt[k.call] = k.at;
    EngineCalls& c = g_engineCalls;
    // The driver file is found and binding it turns g_emoteEnabled on; TearDown does not reset
    // that flag, so the loop clears it at the end of each case.
    c.findEmoteDriverFile = [](const char*) { return 1; };
    c.bindEmoteDriver = [] {
      g_emoteEnabled = 1;
      return 0;
    };
    // The real Direct3D set-up runs against the FakeDevice.
    c.initDirect3D = InitDirect3D;
    char arg0[] = "kestrel";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(StartEngine(1, argv), k.result);
    // Both results leave GPU drawing off and CPU drawing on.
    EXPECT_EQ(g_gpuDrawing, 0);
    EXPECT_EQ(g_cpuDrawing, 1);
    EXPECT_EQ(g_quit.load(), k.result == -1 ? 1 : 0);
    ASSERT_GE(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text, k.firstBox);
    if (k.result == 0) {
      ASSERT_EQ(fake.boxes.size(), 2u);
      EXPECT_EQ(fake.boxes[1].text, app_text::kGpuFallbackText);
      EXPECT_EQ(device.liveDevices(), 1) << "a failed effect keeps the device until shutdown";
    }
    ShutdownEngineSteps();
    // Shutdown must release every device, object, texture and surface, whichever step failed.
    EXPECT_EQ(device.liveDevices(), 0);
    EXPECT_EQ(device.liveObjects(), 0);
    EXPECT_EQ(device.liveTextures(), 0);
    EXPECT_EQ(device.liveSurfaces(), 0);
    g_emoteEnabled = 0;
    TearDown();
  }
}
