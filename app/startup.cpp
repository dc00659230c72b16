#include "app/startup.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/commands.h"
#include "app/compilerlink.h"
#include "app/mainloop.h"
#include "app/screensaver.h"
#include "app/texts.h"
#include "core/appended.h"
#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/wndproc.h"
#include "gamedata/files.h"
#include "layer/blend.h"
#include "layer/fonts.h"
#include "layer/frameanim.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "media/sound.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/x11_errors.h"
#include "script/binder.h"
#include "script/cmd_task.h"
#include "script/cmd_var.h"
#include "script/expr.h"
#include "script/runner.h"
#include "script/task.h"
#include "script/variables.h"

int32_t g_instanceMutexes[3] = {NO_MUTEX, NO_MUTEX, NO_MUTEX};
int32_t g_argc = 0;
char* g_argv[9];

namespace {

const char kStartupMutexName[] = "kestrel1";
// "kestrel1" is held by a starting copy only while it takes its own
// program-path lock (a few milliseconds); a copy started in that moment
// waits this long for it.
constexpr uint32_t kStartupMutexWaitMs = 5000;
const char kNoLockText[] =
    "\" cannot be made: no usable lock folder ($XDG_RUNTIME_DIR/kestrel, $TMPDIR/kestrel-<uid> or "
    ".kestrel-<uid> in the program folder; each must be a folder of this user closed to others).";
constexpr int32_t kNoLockExitCode = 1;
using app_text::kErrorTitle;
using app_text::kOldWindowsText;
using app_text::kSettingsProgram;
using app_text::kImageTooLargeText;
using app_text::kNoWindowText;
using app_text::kGpuFallbackText;
const char kLicenceTitle[] = "License Information";

// The X display went away under the game (no number of the error table
// says so): the connection, or a window another client destroyed.
constexpr uint32_t ERROR_DISPLAY_LOST = 901100;
using app_text::kDisplayLostText;
using app_text::kWindowLostText;
using app_text::kWindowDestroyedText;

constexpr uint32_t ERROR_LICENCE_TEXT = 100000;
constexpr uint32_t ERROR_IMAGE_TOO_LARGE = 100010;
constexpr uint32_t ERROR_SCREEN_BUFFER = 104030;

std::string g_argvStore[9];
// Start-up ended without a failure: a switch that does its work and ends
// ("/ktcfg", "/info"), or another copy running in the program folder.
uint8_t g_startEndedByChoice = 0;
std::string g_realProgramFile;
std::string g_realProgramFolder;
uint8_t g_engineCoreReady = 0;

void CopyCut(char* dst, std::string_view src) {
  // Cut at a character boundary, like the fixed-size buffers always were.
  size_t n = 0;
  while (n < src.size()) {
    size_t len = SjisCharLength(src, n);
    if (n + len > ENGINE_PATH_MAX - 1) break;
    n += len;
  }
  memcpy(dst, src.data(), n);
  dst[n] = 0;
}

std::string ColonForm(std::string_view path) {
  std::string s(path);
  for (size_t i = 0; i < s.size();) {
    size_t len = SjisCharLength(s, i);
    if (len == 1 && s[i] == '\\') s[i] = ':';
    i += len;
  }
  return s;
}

// The folder part of an engine path, with its trailing '\'.
std::string FolderOf(std::string_view path) {
  size_t cut = 0;
  for (size_t i = 0; i < path.size();) {
    size_t len = SjisCharLength(path, i);
    if (len == 1 && (path[i] == '\\' || path[i] == '/')) cut = i + 1;
    i += len;
  }
  std::string folder(path.substr(0, cut));
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  if (folder.empty() || folder.back() != '\\') folder.push_back('\\');
  return folder;
}

void SpecialFolderInto(int32_t kind, char* dst) {
  char real[4096];
  dst[0] = 0;
  if (g_platform.specialFolder(kind, real, sizeof real)) CopyCut(dst, EnginePathFromReal(real));
}

// Starts the settings program from the current folder with "/ktcfg".
void StartSettingsProgram() {
  std::string real;
  if (!ResolveEnginePath(std::string(".\\") + kSettingsProgram, real)) return;
  if (access(real.c_str(), X_OK) != 0) return;  // not there: nothing to start
  const char* argv[] = {real.c_str(), "/ktcfg", nullptr};
  int32_t pid = 0;
  g_platform.startProcess(argv, nullptr, &pid);
}

bool FirstArgumentIs(const char* word) { return g_argc >= 1 && SjisCompareNoCase(g_argv[1], word) == 0; }

// The E-mote probe: the driver's marker file in the program folder, or a
// system new enough to carry it.
void ProbeEmoteDriver() {
  std::string name = std::string(g_programFolder) + "\\d3dx9_43.dll";
  if (g_engineCalls.findEmoteDriverFile(name.c_str()) || g_osCode >= 65) {
    g_engineCalls.bindEmoteDriver();
    if (g_emoteEnabled) {
      g_gpuDrawing = 1;
      if (g_cpuDrawing > 1) g_cpuDrawing = 1;
    }
  }
}

}  // namespace

int32_t NoDirect3DHelperLibrary(const char*) { return 0; }

void NoTouchLibrary() {}

namespace {

void SizeScreenBuffer() {
  if (g_shownWidth > 8192) {
    ShowErrorBox("", kImageTooLargeText, g_shownWidth, g_shownHeight);
    ReportError(ERROR_IMAGE_TOO_LARGE, 1);
    return;
  }
  uint64_t w = g_shownWidth > 0 ? static_cast<uint64_t>(g_shownWidth) : 0;
  uint64_t h = g_shownHeight > 0 ? static_cast<uint64_t>(g_shownHeight) : 0;
  uint64_t bytes = w * 4 * h + w * 4 + 4;
  void* p = realloc(g_screenBuffer, bytes);
  if (!p) {
    ReportError(ERROR_SCREEN_BUFFER, 1);
    return;
  }
  g_screenBuffer = static_cast<uint8_t*>(p);
}

// Takes "kestrel1" as CreateInstanceMutex does, waiting while another copy
// holds it: that copy may be of another game, which is no reason to end.
// After the wait, held all along (a copy stuck in its first steps), this
// copy ends as the single-instance rule says, with a line saying why.
int32_t TakeStartupMutex() {
  const uint32_t start = timeGetTime();
  for (;;) {
    const int32_t r = CreateInstanceMutex(INSTANCE_MUTEX_STARTUP, kStartupMutexName);
    if (r != 1) return r;
    // A quit signal ends the wait at once: the player asked this copy to go.
    if (QuitSignalReceived()) return 1;
    if (timeGetTime() - start >= kStartupMutexWaitMs) {
      fprintf(stderr, "kestrel: another copy held \"%s\" for %u ms; ending.\n", kStartupMutexName,
              static_cast<unsigned>(kStartupMutexWaitMs));
      return 1;
    }
    SleepMs(2);
  }
}

// A window of ours destroyed by another client: a fatal error, then the
// ordinary way out (the shutdown's requests on the dead window are errors
// the handler ignores). No dialog: the display is being taken from the
// program, and a box would hold it with nobody to answer.
void OnX11WindowLost(const X11Failure& f) {
  const ErrorArg args[] = {MakeErrorArg(static_cast<const char*>(f.display)), MakeErrorArg(f.window),
                           MakeErrorArg(static_cast<uint32_t>(f.errorCode)),
                           MakeErrorArg(static_cast<uint32_t>(f.requestCode))};
  // Error code 0: no request failed, the window's destruction was seen.
  ReportErrorTextArgsWithoutDialog(ERROR_DISPLAY_LOST, 1, f.errorCode == 0 ? kWindowDestroyedText : kWindowLostText,
                                   args);
  RequestExit();
}

// The connection is gone and the process ends when this returns: the report
// goes to the debug log and stderr only (a dialog would need X).
void LogX11ConnectionLost(const X11Failure& f) {
  char text[ERROR_TEXT_MAX];
  const ErrorArg args[] = {MakeErrorArg(static_cast<const char*>(f.display))};
  FormatErrorArgs(text, sizeof text, kDisplayLostText, args);
  LogErrorReport(text);
  fprintf(stderr, "kestrel: %s\n", Cp932ToUtf8Lossy(text).c_str());
}

void InitCoreTables() {
  srand(static_cast<unsigned>(time(nullptr)));
  SeedRandom(timeGetTime());
  InstallBlendTables();
  // The evaluators for argument types 1 to 4 are fixed tables (script/expr).
  InstallElementOps();
  InstallOpcodeHandlers(true);
  InstallCommandHandlers();
  InstallEngineHooks();
  memset(g_commandErrorChecks, 1, sizeof g_commandErrorChecks);
  // The message text exists now (the text commands made it).
  g_engineCalls.buildFontList();
  uint32_t major = 0;
  g_directXVersion = DetectDirectXVersion(&major, nullptr, nullptr) < 0 ? 0 : major;
}

}  // namespace

void InitProgramPathsFrom(const char* realProgramFile) {
  g_realProgramFile = std::string_view(realProgramFile ? realProgramFile : "");
  size_t slash = g_realProgramFile.rfind('/');
  std::string_view folder = slash == std::string::npos ? std::string_view(".")
                                                       : std::string_view(g_realProgramFile).substr(0, slash);
  g_realProgramFolder = folder.empty() ? std::string_view("/") : folder;
  std::string path = SjisAsciiLower(EnginePathFromReal(g_realProgramFile));
  CopyCut(g_programPath, path);
  CopyCut(g_programFolder, FolderOf(g_programPath));
  CopyCut(g_programPathId, ColonForm(g_programPath));
  CopyCut(g_programFolderId, ColonForm(g_programFolder));
  SpecialFolderInto(SPECIAL_FOLDER_APPDATA, g_appDataFolder);
  SpecialFolderInto(SPECIAL_FOLDER_DOCUMENTS, g_documentsFolder);
  // The lower-cased folder opens files below the real-case one.
  MapEngineFolder(g_programFolder, g_realProgramFolder);
}

void InitProgramPaths() {
  char real[4096];
  if (!g_platform.programFile(real, sizeof real)) real[0] = 0;
  InitProgramPathsFrom(real);
}

int32_t ActivateRunningInstance(const char* windowClass) {
  g_platform.activateWindowByClass(windowClass);
  return 0;
}

int32_t CreateInstanceMutex(int32_t slot, const char* name) {
  int32_t handle = NO_MUTEX;
  int32_t r = g_platform.openNamedMutex(name, &handle);
  if (r == 1) return 1;
  if (r != 0) {
    // Never taken for "another copy is running": that would end the
    // program silently.
    std::string text = std::string("The single-instance lock \"") + (name ? name : "") + kNoLockText;
    fprintf(stderr, "kestrel: %s\n", Cp932ToUtf8Lossy(text).c_str());
    g_platform.messageBox(kErrorTitle, text.c_str(), MB_FLAG_OK | MB_FLAG_ICONERROR);
    return -1;
  }
  g_instanceMutexes[slot] = handle;
  return 0;
}

void CloseInstanceMutex(int32_t slot) {
  if (g_instanceMutexes[slot] == NO_MUTEX) return;
  g_platform.closeNamedMutex(g_instanceMutexes[slot]);
  g_instanceMutexes[slot] = NO_MUTEX;
}

void CloseInstanceMutexes() {
  for (int32_t slot = 0; slot < 3; ++slot) CloseInstanceMutex(slot);
}

void InitEngineLocks() { g_locksReady.store(1); }
void DeleteEngineLocks() { g_locksReady.store(0); }

void CopyCommandLine(int32_t argc, char** argv) {
  g_argc = argc - 1 < 8 ? argc - 1 : 8;
  if (g_argc < 0) g_argc = 0;
  g_argvStore[0] = g_programPath;
  for (int32_t i = 1; i <= 8; ++i) g_argvStore[i] = (i <= g_argc && argv && argv[i]) ? argv[i] : "";
  for (int32_t i = 0; i <= 8; ++i) g_argv[i] = g_argvStore[i].data();
}

void ComputeShownSize(int32_t width, int32_t height, int32_t desktopWidth, int32_t desktopHeight,
                      int32_t* shownWidth, int32_t* shownHeight) {
  if (width > desktopWidth || height > desktopHeight) {
    *shownWidth = desktopWidth / 2;
    *shownHeight = desktopHeight / 2;
  } else {
    *shownWidth = width;
    *shownHeight = height;
  }
}

namespace {

TreeNode* NewRoot(size_t recordSize) {
  auto* root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  if (root && recordSize) root->data = calloc(1, recordSize);
  return root;
}

void SetPath(char* path, const char* value) {
  strncpy(path, value, OBJECT_PATH_MAX - 1);
  path[OBJECT_PATH_MAX - 1] = 0;
}

}  // namespace

void CreateInitialObjects() {
  // Layer tree: a root of window 0's size and window 0's root layer set
  // "W0" with a transparent image of that size, marked dirty whole; window
  // 0's record shows "W0".
  const int32_t width = MainWindowWidth(), height = MainWindowHeight();
  g_layerRoot = NewRoot(sizeof(LayerRecord));
  SetPath(g_layerPath, "W0");
  if (g_layerRoot) {
    auto* rootRecord = static_cast<LayerRecord*>(g_layerRoot->data);
    if (rootRecord) {
      rootRecord->width = rootRecord->logicalWidth = width;
      rootRecord->height = rootRecord->logicalHeight = height;
    }
    CreateBlankLayerImage("W0", width, height, 1, 1);
    if (g_windows[0]) g_windows[0]->rootLayer = FindTreeNode(g_layerRoot, "W0", 1);
  }
  // Task tree: the root task "SYSTEM".
  g_taskRoot = NewRoot(sizeof(TaskRecord));
  SetPath(g_taskPath, "");
  if (g_taskRoot) {
    TreeNode* system = CreateTreeNode(g_taskRoot, "SYSTEM", TREE_LEAF, 100);
    TaskRecord* task = system ? AttachTaskState(system) : nullptr;
    if (task) task->systemFlag = 1;
  }
  // Sound and menu trees: their first groups.
  g_soundRoot = NewRoot(sizeof(SoundChannel));
  SetPath(g_soundPath, "S0");
  if (g_soundRoot) AttachSoundChannel(CreateTreeNode(g_soundRoot, "S0", TREE_GROUP, 1));
  g_menuRoot = NewRoot(0);
  SetPath(g_menuPath, "M0");
  if (g_menuRoot) CreateTreeNode(g_menuRoot, "M0", TREE_GROUP, 0);
}

void InitEngineCore() { InitCoreTables(); }

namespace {

// Start-up builds the core once: while the compiler works, or after it.
void InitEngineCoreOnce() {
  if (g_engineCoreReady) return;
  g_engineCoreReady = 1;
  InitEngineCore();
}

}  // namespace

int32_t StartEngine(int32_t argc, char** argv) {
  EngineCalls& c = g_engineCalls;
  g_startEndedByChoice = 0;
  CopyCommandLine(argc, argv);                                // 1
  c.loadLaunchSettings();                                     // 2
  c.loadSaveFolderSetting();
  c.initPixelKernels();                                       // 3
  ReadSystemInfo();                                           // 4
  if (g_osCode >= 1 && g_osCode <= 19) {                      // 5
    g_platform.messageBox(kErrorTitle, kOldWindowsText, MB_FLAG_OK);
    return -1;
  }
  c.buildNameSubstitutionTable();                             // 6
  if (FirstArgumentIs("/ktcfg")) {                            // 7
    StartSettingsProgram();
    g_startEndedByChoice = 1;
    return -1;
  }
  if (FirstArgumentIs("/info")) {                             // 8
    g_errorDialogTitle = kLicenceTitle;
    ReportError(ERROR_LICENCE_TEXT, 1);
    g_startEndedByChoice = 1;
    return -1;
  }
  int32_t codecs = c.loadCodecLibraries();                    // 9
  if (c.loadPackIndex() != 0) return -1;                      // 10
  if (codecs != 0) return -1;                                 // 11
  if (!g_packsInProgram) {                                    // 12
    if (CreateInstanceMutex(INSTANCE_MUTEX_FOLDER, g_programFolderId) != 0) {
      ActivateRunningInstance(g_programPathId);
      CloseInstanceMutexes();
      g_startEndedByChoice = 1;
      return -1;
    }
    CloseInstanceMutex(INSTANCE_MUTEX_PATH);
  }
  // The compiler link builds the core tables while the compiler works.
  g_engineCoreReady = 0;
  g_compilerLinkOverlap = InitEngineCoreOnce;
  if (g_dataPacked) {                                         // 13
    CopyCut(g_workFolder, g_programFolder);
  } else if (c.runScriptCompiler() != 0) {
    return -1;
  }
  InitEngineCoreOnce();                                       // 14
  c.checkTempFileAccess();                                    // 15
  // What replaces killed in an earlier run left in the folders we write.
  RemoveStaleTemporaryFiles();
  // 16: no common controls to initialise.
  c.startDecoderThread();                                     // 17
  c.startFileReaderThread();
  c.startPreloadThread();
  if (c.createWindowRecords() != 0 || !g_windows[0]) return -1;  // 18
  if (c.loadProjectConfig() != 0) return -1;                  // 19
  if (g_dwmOff && g_osCode >= 65) DisableDwmComposition();    // 20
  // 21: window 0's logical size is the configured screen size (the
  // desktop's in a screen saver); its show mode is the configured one.
  WindowRecord* mainWindow = g_windows[0];
  g_screenWidth = g_configScreenWidth;
  g_screenHeight = g_configScreenHeight;
  if (g_screenSaverBuild) {
    g_configScreenWidth = g_desktopWidth;
    g_configScreenHeight = g_desktopHeight;
  }
  mainWindow->width = g_configScreenWidth;
  mainWindow->height = g_configScreenHeight;
  mainWindow->shown = g_configShowMode;
  ComputeShownSize(mainWindow->width, mainWindow->height, g_desktopWidth, g_desktopHeight, &g_shownWidth,
                   &g_shownHeight);
  SizeScreenBuffer();                                         // 22
  InitWindowRecord(mainWindow, g_windowTitle);                // 23
  g_windowState[0] = WINDOW_STATE_CREATED;
  if (c.createMainWindow() != 1) {
    g_platform.messageBox(kErrorTitle, kNoWindowText, MB_FLAG_OK);
    return -1;
  }
  // 24: the cursor is shown as it was; there is no input-method context to
  // detach from the preview-less screen-saver window.
  InitTimerResolution();                                      // 25
  g_fullScreenBpp = g_desktopBpp;                             // 26
  c.createMenuBarWindow();                                    // 27
  c.createInitialObjects();
  if (g_soundEnabled != 0) {                                  // 28
    if (c.createDirectSound()) {
      g_soundEnabled = 1;
    } else if (g_soundEnabled == 2) {
      g_soundEnabled = 0;
      return -1;
    } else {
      g_soundEnabled = 0;
    }
  }
  g_joysticksPresent = c.detectJoysticks() ? 1 : 0;          // 29
  g_frameNow = 0;                                             // 30
  CaptureStartLocalTime();
  ProbeEmoteDriver();                                         // 31
  if (g_osCode >= 80) c.loadTouchLibrary();                   // 32
  c.loadWebpCodec();                                          // 33
  if (g_gpuDrawing) WriteSystemReport();                      // 34
  if (c.startSystemTask() != 0) {                             // 35
    RequestExit();
    return 1;
  }
  if (c.startWorkerThreads() != 0) return -1;                 // 36
  if (c.startSound() != 0) return -1;
  StartFrameThread();                                         // 37
  if (c.setFullscreen(0) == 1) {                              // 38
    c.showMainWindow();
    uint32_t start = timeGetTime();
    while (timeGetTime() - start < 1500 && !g_quit.load()) SleepMs(1);
  }
  for (uint32_t& t : g_timerHeldMs) t = timeGetTime();        // 39
  c.clearMemorySlots();                                       // 40
  int32_t result = 0;
  if (g_gpuDrawing) {                                         // 41
    int32_t r = c.initDirect3D();
    if (r == 1 || r == -1) {
      g_gpuFilterMode = 0;
      g_cpuDrawing = 1;
      g_gpuDrawing = 0;
      if (r == 1) {
        ShowErrorBox("", "%s", kGpuFallbackText);
      } else {
        g_quit.store(1);
        result = -1;
      }
    }
  }
  // The frame thread's first frame sees the device (or CPU drawing).
  ReleaseHeldFrames();
  return result;                                              // 42
}

void FreeGdiBuffers() { FreeFontState(); }

void ShutdownEngineSteps() {
  EngineCalls& c = g_engineCalls;
  g_quit.store(1);                                            // 1
  ReleaseHeldFrames();                                        // a start-up that stopped before the device
  c.stopPreloadThread();                                      // 2
  c.stopSoundThread();
  JoinFrameThread();
  c.stopWorkerThreads();                                      // 3
  c.stopFileReaderThread();                                   // 4
  c.stopDecoderThread();
  if (g_emoteEnabled) c.releaseAllEmotePlayers();             // 5
  c.releaseDirect3D();                                        // 6: what exists, also after a failed set-up
  c.releaseVideoAndSound();                                   // 7
  c.destroyMenus();                                           // 8
  if (g_fullScreen && c.switchToWindowed()) {                 // 9
    g_fullScreen = 0;
    g_maximized = 0;
  }
  RestoreTimerResolution();                                   // 10
  FreeGdiBuffers();
  ReleaseFrameAnimDecoder();
  c.freePendingSaves();
  c.releaseFlashControl();
  c.destroyMainWindows();
  c.freeCodecLibraries();                                     // 11
  free(g_screenBuffer);
  g_screenBuffer = nullptr;
}

void ShutdownEngine() { ShutdownEngineSteps(); }

int32_t RestartProgram() {
  // The program file as it really is, not the lower-cased engine path.
  char real[4096];
  if (!g_platform.programFile(real, sizeof real)) return -1;
  const char* argv[] = {real, nullptr};
  int32_t pid = 0;
  return g_platform.startProcess(argv, nullptr, &pid) == 0 ? 0 : -1;
}

void ResetStartupState() {
  CloseInstanceMutexes();
  g_argc = 0;
  for (auto& a : g_argv) a = nullptr;
  g_restartOnExit.store(0);
  g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
  g_viewOffsetX = g_viewOffsetY = 0;
  free(g_screenBuffer);
  g_screenBuffer = nullptr;
  g_workFolder[0] = 0;
  g_workFolderNotWritable = 0;
  g_joysticksPresent = 0;
  g_fullScreenBpp = 0;
  g_engineCoreReady = 0;
  g_startEndedByChoice = 0;
  g_errorDialogTitle = "Kestrel Debug Info.";
}

int32_t ExitStatus(int32_t started) {
  if (g_startEndedByChoice) return 0;
  if (g_exitCode != 0) return g_exitCode;
  // A fatal error or a failed start-up is no success for whoever started
  // the program; the player's quit and the exit command are, also when a
  // quit signal cut start-up short (a wait for the compiler).
  if (g_fatalErrorReported.load()) return 1;
  if (QuitSignalReceived()) return 0;
  return started != 0 ? 1 : 0;
}

void EndProgram() {
  DeleteEngineLocks();
  // The locks go before the restart, so that the new copy can take them.
  CloseInstanceMutexes();
  if (g_restartOnExit.load()) RestartProgram();
}

int32_t KestrelMain(int32_t argc, char** argv) {
  // A lock that cannot be made has been reported; the program ends with
  // kNoLockExitCode. The program-path lock held by another copy (or the
  // start-up lock held past the wait) ends this one with 0.
  // A quit signal is caught from the first moment: one that comes while the
  // program starts ends it as one in play does, never by the default action.
  // (SDL leaves handlers that are already set alone.)
  g_quitRequestHandler = RequestExit;
  InstallQuitSignalHandlers(&g_quit);
  CatchBrokenPipes();
  int32_t lock = TakeStartupMutex();                                                  // 1
  if (lock != 0) return lock < 0 ? kNoLockExitCode : 0;
  InitProgramPaths();                                                                 // 2
  lock = CreateInstanceMutex(INSTANCE_MUTEX_PATH, g_programPathId);                   // 3
  if (lock < 0) {
    CloseInstanceMutexes();
    return kNoLockExitCode;
  }
  if (lock != 0) {
    ActivateRunningInstance(g_programPathId);
    CloseInstanceMutexes();
    return 0;
  }
  CloseInstanceMutex(INSTANCE_MUTEX_STARTUP);                                         // 4
  if (chdir(g_realProgramFolder.c_str()) != 0) {                                      // 5
    // Stay where we are; the program folder is reached through its mapping.
  }
  // The desktop's close button on the only window must reach the window
  // procedure (and its confirmation), not end the program as a quit; the
  // window surface stays in shared memory; a compositing window manager
  // must be able to show window opacity. X11 unless a driver is asked for
  // (Wayland desktops run the program through XWayland).
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // A click that activates a window is the game's too, as on Windows (SDL
  // would drop a click that comes just after its window got the focus: the
  // first click on the game after a modal box).
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  if (!getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  MarkMainThread();
  // The pads start once the first frame is drawn (the main loop): their
  // scan would only hold back the first picture.
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) SDL_Init(SDL_INIT_EVENTS);
  // No input method may take key presses.
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_StopTextInput();
  g_x11WindowLostHandler = OnX11WindowLost;
  g_x11ConnectionLostLogger = LogX11ConnectionLost;
  InstallX11ErrorHandlers();

  int32_t result = 0;
  if (DetectAppendedData() < 0) {                                                     // 6
    CloseInstanceMutexes();
  } else if (g_screenSaverBuild && RunScreenSaverCommand(argc, argv) != 0) {          // 7
    CloseInstanceMutexes();
  } else {
    InitEngineLocks();                                                                // 8
    int32_t started = StartEngine(argc, argv);                                        // 9
    if (started == 0) RunMainLoop();                                                  // 10
    ShutdownEngine();                                                                 // 11
    EndProgram();
    result = ExitStatus(started);
  }
  g_quitRequestHandler = nullptr;
  RemoveQuitSignalHandlers();
  SDL_Quit();
  return result;
}
