// The compiler link against the real compiler stand-in (ktcom) in a game
// folder: the compiled files arrive as registered files and start-up reaches
// SYSTEM_START; source errors, and each failure case of the protocol.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/compilerlink.h"
#include "app/startup.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "platform/fs.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/task.h"
#include "support/wait.h"
#include "script/variables.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace {

const char kSource[] = R"(config width=640 height=480 title="link"
var 1000 int global init 5
script 0
label SYSTEM_START
  $1000 = 6
  exit
)";

// Resets the platform services and hands back a copy of them, so the fixture keeps the real
// process start and sleep before any fake is put in place.
PlatformServices RealServices() {
  PlatformResetServices();
  return g_platform;
}

// Counts calls to the overlap hook that SetUp installs; a successful compile is expected to call
// it exactly once.
std::atomic<int> g_overlapCalls{0};
void CountOverlap() { ++g_overlapCalls; }

struct CompilerLink : ::testing::Test {
  // Members are built in declaration order, so this copy is taken before platform is constructed;
  // SetUp then puts back its real startProcess and sleep.
  PlatformServices real = RealServices();
  FakePlatform platform;
  TempFolder game;
  // Both SetUp and the compiler run change the current folder, so TearDown returns here to keep
  // later tests out of a removed temporary folder.
  fs::path oldCwd = fs::current_path();
  std::string log;

  void SetUp() override {
    // Processes and sleeps are real here: the stand-in runs beside us.
    g_platform.startProcess = real.startProcess;
    g_platform.sleep = real.sleep;
    // The pid and a running count make the shared-memory prefix unique to each test in each
    // process; for example, the third test in process 4321 uses "kttest4321_2_".
    static int counter = 0;
    std::string prefix = "kttest" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
    setenv(COMPILER_SHM_PREFIX_ENV, prefix.c_str(), 1);
    log = game.path + "/ktcom.log";
    setenv("KTCOM_LOG", log.c_str(), 1);
    unsetenv("KTCOM_SCENARIO");
    char self[4096];
    // readlink does not add a NUL, so one byte is kept free for the terminator written two lines
    // below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    fs::path standIn = fs::path(self).parent_path() / "ktcom";
    ASSERT_TRUE(fs::exists(standIn)) << standIn;
    fs::create_directories(game.path + "/system/KTCom");
    // MissingCompiler deletes this copy to get error 100000, so the engine looks for the compiler
    // at system/KTCom/KTCom.exe in the game folder.
    fs::copy_file(standIn, game.path + "/system/KTCom/KTCom.exe");
    fs::current_path(game.path);
    // The program folder is kept in engine form with a trailing backslash; the first test expects
    // the work folder to come out equal to it.
    std::string folder = EnginePathFromReal(game.path) + "\\";
    snprintf(g_programFolder, sizeof g_programFolder, "%s", folder.c_str());
    // Cleared so a test can tell whether the compiler run filled in the working folder.
    g_workFolder[0] = 0;
    g_overlapCalls = 0;
    g_compilerLinkOverlap = CountOverlap;
  }
  void TearDown() override {
    fs::current_path(oldCwd);
    FreeCompilerResult();
    FreeCompiledData();
    FreeVariableTable();
    g_compilerLinkOverlap = nullptr;
    // MissingCompiler switches the dialog title to "License Information"; it is set back here so
    // later tests see the default title.
    g_errorDialogTitle = "Kestrel Debug Info.";
    unsetenv("KTCOM_SCENARIO");
  }
  void Source(const std::string& text) { game.Write("main.kas", text); }
  std::string Log() const { return ReadRealFile(log); }
  // Searches the errors the fake platform recorded for one with the given number.
  bool HasError(uint32_t number) const {
    for (const RecordedError& e : platform.errors) {
      if (e.number == number) return true;
    }
    return false;
  }
};

TEST_F(CompilerLink, CompiledFilesArriveAndStartUpReachesSystemStart) {
  Source(kSource);
  ASSERT_EQ(RunScriptCompiler(), 0) << Log();
  // One compile calls the overlap hook exactly once.
  EXPECT_EQ(g_overlapCalls.load(), 1);
  std::string seen = Log();
  EXPECT_NE(seen.find("argv1=kt"), std::string::npos) << seen;
  EXPECT_NE(seen.find("version=555"), std::string::npos) << seen;
  EXPECT_NE(seen.find("folder=" + std::string(g_programFolder)), std::string::npos) << seen;
  // A run of kSource leaves eight registered files, and one of them must be the compiled script
  // checked below.
  EXPECT_EQ(g_registeredFileCount, 8);
  EXPECT_STREQ(g_workFolder, g_programFolder);
  EXPECT_EQ(fs::current_path(), fs::path(game.path));
  bool script = false;
  for (int32_t i = 0; i < g_registeredFileCount; ++i) {
    if (strcmp(g_registeredFiles[i].name, "ktbin\\ktt00000.kbc") == 0) script = true;
  }
  EXPECT_TRUE(script);

  SystemTaskTree tree;
  InitEngineCore();
  ASSERT_EQ(StartSystemTask(), 0);
  // Start-up only places the system task at the first of its two instructions; since nothing runs,
  // variable 1000 keeps its initial value 5.
  EXPECT_EQ(tree.SystemTask()->instructionIndex, 0u);
  EXPECT_EQ(tree.SystemTask()->instructionCount, 2u);
  EXPECT_EQ(GetVarElementInt(1000, 0), 5);
  EXPECT_TRUE(platform.errors.empty());
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(CompilerLink, SourceErrorsComeBackWithFileAndLine) {
  // The bad statement is on the third source line, so the report must name main.kas(3).
  Source("script 0\nlabel SYSTEM_START\n  wait frams=1\n");
  EXPECT_EQ(RunScriptCompiler(), 1);
  EXPECT_NE(Log().find("error main.kas(3): "), std::string::npos) << Log();
  EXPECT_TRUE(platform.errors.empty());  // the compiler showed its own message
  EXPECT_TRUE(platform.boxes.empty());
}

TEST_F(CompilerLink, MissingCompiler) {
  fs::remove(game.path + "/system/KTCom/KTCom.exe");
  EXPECT_EQ(RunScriptCompiler(), 1);
  // A missing executable is reported as error 100000, and the dialog title changes as well.
  EXPECT_TRUE(HasError(100000));
  EXPECT_STREQ(g_errorDialogTitle, "License Information");
}

TEST_F(CompilerLink, CompilerThatCannotBeStarted) {
  Source(kSource);
  // A start that fails with EACCES must produce exactly one message box, with "Kestrel" in its
  // text and an empty caption, and no numbered error.
  g_platform.startProcess = [](const char* const*, const char*, int32_t*) -> int32_t {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(RunScriptCompiler(), 1);
  ASSERT_EQ(platform.boxes.size(), 1u);
  EXPECT_NE(platform.boxes[0].text.find("Kestrel"), std::string::npos);
  EXPECT_EQ(platform.boxes[0].caption, "");
}

TEST_F(CompilerLink, ProtocolFailureCases) {
  struct Case {
    const char* scenario;
    int32_t result;
    bool box;          // the communication message box
    int32_t files;     // registered files afterwards
  };
  // A failed or early-ending compiler returns 1 without a box; status0 still leaves the eight
  // files registered. "zero" succeeds with nothing registered, and each malformed result block
  // returns -1 with the communication box and nothing registered.
  const Case cases[] = {
      {"exit-early", 1, false, 0},
      {"status0", 1, false, 8},
      {"zero", 0, false, 0},
      {"count3-size0", -1, true, 0},
      {"bad-record", -1, true, 0},
      {"no-nul", -1, true, 0},
  };
  Source(kSource);
  for (const Case& c : cases) {
    platform.boxes.clear();
    platform.errors.clear();
    // Freed between cases so that the files registered by status0 do not carry into the next
    // case's count.
    FreeCompilerResult();
    fs::current_path(game.path);
    // With the old log removed, a failure message shows only this case's output.
    fs::remove(log);
    setenv("KTCOM_SCENARIO", c.scenario, 1);
    EXPECT_EQ(RunScriptCompiler(), c.result) << c.scenario << "\n" << Log();
    EXPECT_EQ(platform.boxes.size(), c.box ? 1u : 0u) << c.scenario;
    EXPECT_EQ(g_registeredFileCount, c.files) << c.scenario;
    EXPECT_TRUE(platform.errors.empty()) << c.scenario;
  }
  // The 16-byte block made for a result size of 0.
  fs::remove(log);
  setenv("KTCOM_SCENARIO", "count3-size0", 1);
  RunScriptCompiler();
  EXPECT_NE(Log().find("resultsize=16"), std::string::npos) << Log();
}

TEST_F(CompilerLink, WorkingFolderComesFromTheCompiler) {
  Source(kSource);
  TempFolder other;
  std::string engineForm = EnginePathFromReal(other.path) + "\\";
  setenv("KTCOM_SCENARIO", ("folder=" + engineForm).c_str(), 1);
  ASSERT_EQ(RunScriptCompiler(), 0) << Log();
  EXPECT_EQ(std::string(g_workFolder), engineForm);
  EXPECT_EQ(fs::current_path(), fs::path(other.path));

  // A folder that fills the block without a NUL is cut to the buffer.
  fs::current_path(game.path);
  setenv("KTCOM_SCENARIO", "long-folder", 1);
  EXPECT_EQ(RunScriptCompiler(), 1);
  // The result is cut to ENGINE_PATH_MAX - 1 characters plus a terminating NUL, and the run
  // reports 1.
  EXPECT_EQ(strlen(g_workFolder), ENGINE_PATH_MAX - 1);
}

}  // namespace

// A quit request while the compiler works ends the wait and the compiler:
// SIGTERM, and SIGKILL for one that ignores it. The compiler is reaped.
TEST_F(CompilerLink, QuitRequestEndsTheCompilerAndTheWait) {
  Source(kSource);
  for (const char* scenario : {"hang", "hang-deaf"}) {
    SCOPED_TRACE(scenario);
    fs::remove(log);
    setenv("KTCOM_SCENARIO", scenario, 1);
    g_quit.store(0);
    std::thread asker([this] {
      WaitFor([this] { return Log().find("hanging") != std::string::npos; });
      g_quit.store(1);
    });
    EXPECT_EQ(RunScriptCompiler(), 1);
    asker.join();
    std::string l = Log();
    size_t at = l.find("pid=");
    ASSERT_NE(at, std::string::npos) << l;
    pid_t compiler = static_cast<pid_t>(atoi(l.c_str() + at + 4));
    ASSERT_GT(compiler, 0);
    errno = 0;
    // A zombie still answers kill with signal 0, so ESRCH shows the compiler was both ended and
    // reaped.
    EXPECT_EQ(kill(compiler, 0), -1) << "the compiler still runs (or was not reaped)";
    EXPECT_EQ(errno, ESRCH);
    // If the check failed, the process is still killed so it does not outlive the test.
    if (errno != ESRCH) kill(compiler, SIGKILL);
  }
  // Cleared so that later tests do not start with a quit already requested.
  g_quit.store(0);
}

// Each running copy has its own pair of block names, which the compiler is
// given on its command line; KESTREL_SHM_PREFIX still goes in front.
TEST_F(CompilerLink, BlockNamesAreThisCopysOwnAndGivenToTheCompiler) {
  char control[256], result[256], shared[256];
  CompilerShmName(COMPILER_CONTROL_NAME, 1234, control, sizeof control);
  CompilerShmName(COMPILER_RESULT_NAME, 1234, result, sizeof result);
  // A pid of 0 gives the name with no ".pid" suffix; each pid from 1234 up gets its own pair.
  CompilerShmName(COMPILER_CONTROL_NAME, 0, shared, sizeof shared);
  const std::string prefix = getenv(COMPILER_SHM_PREFIX_ENV);
  EXPECT_EQ(std::string(control), "/" + prefix + "KestrelCompilerFileMapObject.1234");
  EXPECT_EQ(std::string(result), "/" + prefix + "KestrelCompilerFileMapObject2.1234");
  EXPECT_EQ(std::string(shared), "/" + prefix + "KestrelCompilerFileMapObject");

  Source(kSource);
  ASSERT_EQ(RunScriptCompiler(), 0) << Log();
  CompilerShmName(COMPILER_CONTROL_NAME, static_cast<int32_t>(getpid()), control, sizeof control);
  EXPECT_NE(Log().find(std::string("control=") + control + "\n"), std::string::npos) << Log();
}
