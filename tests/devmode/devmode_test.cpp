// Development mode end to end: the real `kestrel` program in a game folder
// that holds only sources and the compiler stand-in. The program starts the
// stand-in, takes the compiled files from it through shared memory and runs
// the game from SYSTEM_START; the protocol's failure cases stop start-up with
// their own message or none. Every run is bounded: a hung program is killed
// and the test fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "devmode_run.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace {

// The system task cannot end itself: ending it reports error 101420, which
// is fatal and ends the program with status 1. The game gives that error its
// own text, so the text on stderr proves the script ran from SYSTEM_START.
const char kReached[] = "reached SYSTEM_START";
const char kGame[] = R"(config width=640 height=480 title="dev"
errtext 101420 "reached SYSTEM_START"
script 0
label SYSTEM_START
  taskend name="SYSTEM"
)";
const char kBrokenGame[] = R"(script 0
label SYSTEM_START
  nosuchcommand 1
)";

// Kestrelコンパイラとデータ通信が出来ませんでした。
const char kNoLinkText[] =
    "Kestrel"
    "\x83\x52\x83\x93\x83\x70\x83\x43\x83\x89\x82\xc6\x83\x66\x81\x5b\x83\x5e\x92\xca\x90\x4d\x82\xaa\x8f\x6f\x97\x88"
    "\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42";

struct DevMode : ::testing::Test {
  TempFolder game;

  // The program, its codec modules and, unless `withCompiler` is false, the
  // stand-in as system/KTCom/KTCom.exe.
  void SetUpGame(const std::string& source, bool withCompiler = true) {
    InstallDevModeGame(game.path, source, withCompiler);
  }
  DevModeRun Start(const std::string& scenario = "") { return RunDevModeGame(game.path, scenario); }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reaching SYSTEM_START needs the root task "SYSTEM", which start-up makes in
// CreateInitialObjects; the two tests that run the game are enabled once it
// does.
TEST_F(DevMode, CompiledFilesComeFromTheCompilerAndTheGameRunsFromSystemStart) {
  SetUpGame(kGame);
  DevModeRun run = Start();
  ASSERT_TRUE(run.finished) << "kestrel did not end\n" << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, kReached)) << run.output << run.log;
  // The stand-in was started as "KTCom.exe kt" in the game folder, was told
  // the engine version and the program folder, and delivered its files.
  EXPECT_TRUE(Has(run.log, "argv1=kt")) << run.log;
  EXPECT_TRUE(Has(run.log, "cwd=" + game.path + "\n")) << run.log;
  EXPECT_TRUE(Has(run.log, "version=555")) << run.log;
  EXPECT_TRUE(Has(run.log, "folder=" + SjisAsciiLower(EnginePathFromReal(game.path)) + "\\\n")) << run.log;
  EXPECT_TRUE(Has(run.log, "done")) << run.log;
  // The files went through memory, never through the disk.
  EXPECT_FALSE(fs::exists(game.path + "/ktbin"));
}

TEST_F(DevMode, SourceErrorIsReportedWithFileAndLineAndStopsStartUp) {
  SetUpGame(kBrokenGame);
  DevModeRun run = Start();
  ASSERT_TRUE(run.finished) << "kestrel did not end\n" << run.output;
  // A game that does not compile is a failed start.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "main.kas(3): ")) << run.output;
  EXPECT_TRUE(Has(run.log, "error main.kas(3): ")) << run.log;
  // The compiler has shown its message; the engine adds none.
  EXPECT_FALSE(Has(run.output, "[")) << run.output;
}

TEST_F(DevMode, MissingCompilerGivesTheLicenceNotice) {
  SetUpGame(kGame, false);
  DevModeRun run = Start();
  ASSERT_TRUE(run.finished) << "kestrel did not end\n" << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "[License Information]")) << run.output;
  EXPECT_FALSE(Has(run.output, kReached)) << run.output;
}

// The protocol's failure cases, played by the stand-in. Each stops start-up:
// `message` is what the engine shows (empty: nothing), `log` a line the
// stand-in must have written.
struct FailureCase {
  const char* scenario;
  std::string message;
  const char* log;
};

TEST_F(DevMode, ProtocolFailuresStopStartUpWithTheirMessage) {
  const std::string noLink = Cp932ToUtf8Lossy(kNoLinkText);
  const FailureCase cases[] = {
      // Ends before it signals: no message.
      {"exit-early", "", "version=555"},
      // Fills the block, then reports failure: no engine message.
      {"status0", "", "done"},
      // No files: the engine looks for loose compiled files, and there are none.
      {"zero", "ktbin\\ktcfg.kbc", "done"},
      // Three files in a result size of 0: a 16-byte block of zeros, which
      // holds no valid record.
      {"count3-size0", noLink, "resultsize=16"},
      // A record longer than the block, and a name without its NUL.
      {"bad-record", noLink, "done"},
      {"no-nul", noLink, "done"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.scenario);
    TempFolder folder;
    game.path.swap(folder.path);  // a fresh game folder for each case
    SetUpGame(kGame);
    DevModeRun run = Start(c.scenario);
    game.path.swap(folder.path);
    ASSERT_TRUE(run.finished) << "kestrel did not end\n" << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_FALSE(Has(run.output, kReached)) << run.output;
    EXPECT_TRUE(Has(run.log, c.log)) << run.log;
    if (c.message.empty()) {
      EXPECT_EQ(run.output, "");
    } else {
      EXPECT_TRUE(Has(run.output, c.message)) << run.output;
    }
  }
}

// With no files in memory the engine reads the compiled files that lie in
// the working folder the compiler named.
TEST_F(DevMode, ZeroFilesRunsTheLooseCompiledFiles) {
  SetUpGame(kGame);
  std::string ktasm = (BinFolder() / "ktasm").string();
  std::string command = "'" + ktasm + "' '" + game.path + "/main.kas' -o '" + game.path + "/ktbin'";
  ASSERT_EQ(system(command.c_str()), 0) << command;
  DevModeRun run = Start("zero");
  ASSERT_TRUE(run.finished) << "kestrel did not end\n" << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, kReached)) << run.output;
}

}  // namespace
