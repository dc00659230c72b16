// Development mode end to end: the real `kestrel` program in a game folder
// that holds only sources and the compiler stand-in. The program starts the
// stand-in, takes the compiled files from it through shared memory and runs
// the game from SYSTEM_START; the protocol's failure cases stop start-up with
// their own message or none. Every run is bounded: a hung program is killed
// and the test fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/text.h"
#include "support/test_platform.h"

extern char** environ;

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

constexpr auto kRunLimit = std::chrono::seconds(60);

fs::path BinFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  return fs::path(self).parent_path();
}

// A hard link where the file system allows it, else a copy.
void Install(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct RunResult {
  bool finished = false;
  int exitCode = -1;
  std::string output;  // stdout and stderr
  std::string log;     // what the stand-in saw
};

struct DevMode : ::testing::Test {
  TempFolder game;

  // The program, its codec modules and, unless `withCompiler` is false, the
  // stand-in as system/KTCom/KTCom.exe.
  void SetUpGame(const std::string& source, bool withCompiler = true) {
    fs::path bin = BinFolder();
    ASSERT_TRUE(fs::exists(bin / "kestrel")) << bin;
    ASSERT_TRUE(fs::exists(bin / "ktcom")) << bin;
    Install(bin / "kestrel", game.path + "/kestrel");
    for (const auto& e : fs::directory_iterator(bin)) {
      if (e.path().extension() == ".DLL") Install(e.path(), game.path + "/" + e.path().filename().string());
    }
    if (withCompiler) Install(bin / "ktcom", game.path + "/system/KTCom/KTCom.exe");
    game.Write("main.kas", source);
  }

  RunResult Start(const std::string& scenario = "") {
    static int counter = 0;
    std::string prefix = "ktdev" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
    std::string logPath = game.path + "/ktcom.log";
    std::string outPath = game.path + "/output.txt";
    fs::create_directories(game.path + "/run");
    fs::create_directories(game.path + "/home");
    std::vector<std::string> env = {
        "SDL_VIDEODRIVER=dummy",
        "SDL_AUDIODRIVER=dummy",
        "KESTREL_NO_DIALOGS=1",
        "KESTREL_SHM_PREFIX=" + prefix,
        "KTCOM_LOG=" + logPath,
        // The single-instance locks and the user folders stay in the game.
        "XDG_RUNTIME_DIR=" + game.path + "/run",
        "HOME=" + game.path + "/home",
        "XDG_DATA_HOME=" + game.path + "/home/data",
        "XDG_CONFIG_HOME=" + game.path + "/home/config",
    };
    if (!scenario.empty()) env.push_back("KTCOM_SCENARIO=" + scenario);
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      std::string key = s.substr(0, s.find('='));
      bool set = false;
      for (const std::string& mine : env) set = set || mine.compare(0, key.size() + 1, key + "=") == 0;
      if (!set && key != "KTCOM_SCENARIO" && key != "DISPLAY" && key != "WAYLAND_DISPLAY") env.push_back(s);
    }
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string program = game.path + "/kestrel";
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, game.path.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    RunResult run;
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << program << ": " << rc;
      return run;
    }
    auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    int status = 0;
    for (;;) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        run.finished = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        // SIGTERM only asks the program to close; a hung one must go.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.output = ReadRealFile(outPath);
    run.log = ReadRealFile(logPath);
    return run;
  }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reaching SYSTEM_START needs the root task "SYSTEM", which start-up makes in
// CreateInitialObjects; the two tests that run the game are enabled once it
// does.
TEST_F(DevMode, CompiledFilesComeFromTheCompilerAndTheGameRunsFromSystemStart) {
  SetUpGame(kGame);
  RunResult run = Start();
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
  RunResult run = Start();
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
  RunResult run = Start();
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
    RunResult run = Start(c.scenario);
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
  RunResult run = Start("zero");
  ASSERT_TRUE(run.finished) << "kestrel did not end\n" << run.output;
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(Has(run.output, kReached)) << run.output;
}

}  // namespace
