// A one-character typo in development mode: `kestrel` starts the compiler
// stand-in on a source whose line the lexer cannot finish, and the run must
// end with the compiler's "file(line): message" report instead of the
// compiler (and kestrel waiting for it) spinning forever. Each run is bounded;
// on time-out the whole process group (kestrel and the stand-in) is killed
// and the case fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_platform.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr auto kRunLimit = std::chrono::seconds(30);

// The rest of the game after the typo on line 1.
const char kGameAfterTypo[] = R"(
script 0
label SYSTEM_START
  wait frames=1
)";

fs::path ProgramFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  return fs::path(self).parent_path();
}

void LinkOrCopy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

struct TypoRun {
  bool finished = false;
  int exitCode = -1;
  std::string output;  // kestrel's stdout and stderr (the stand-in's too)
  std::string log;     // what the stand-in saw and did
};

// The game folder: kestrel, its codec modules, the stand-in as
// system/KTCom/KTCom.exe and main.kas; kestrel runs in a process group of
// its own so that a hung stand-in goes with it.
TypoRun RunDevMode(const TempFolder& game, const std::string& source) {
  fs::path bin = ProgramFolder();
  LinkOrCopy(bin / "kestrel", game.path + "/kestrel");
  for (const auto& e : fs::directory_iterator(bin)) {
    if (e.path().extension() == ".DLL") LinkOrCopy(e.path(), game.path + "/" + e.path().filename().string());
  }
  LinkOrCopy(bin / "ktcom", game.path + "/system/KTCom/KTCom.exe");
  game.Write("main.kas", source);
  fs::create_directories(game.path + "/run");
  fs::create_directories(game.path + "/home");

  static int counter = 0;
  const std::string logPath = game.path + "/ktcom.log", outPath = game.path + "/output.txt";
  std::vector<std::string> env = {
      "SDL_VIDEODRIVER=dummy",
      "SDL_AUDIODRIVER=dummy",
      "KESTREL_NO_DIALOGS=1",
      "KESTREL_SHM_PREFIX=kttypo" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_",
      "KTCOM_LOG=" + logPath,
      "XDG_RUNTIME_DIR=" + game.path + "/run",
      "HOME=" + game.path + "/home",
      "XDG_DATA_HOME=" + game.path + "/home/data",
      "XDG_CONFIG_HOME=" + game.path + "/home/config",
  };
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
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  TypoRun run;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << rc;
    return run;
  }
  auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.finished = true;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Nothing of the group may outlive the run (a stand-in left spinning).
  kill(-pid, SIGKILL);
  if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.output = ReadRealFile(outPath);
  run.log = ReadRealFile(logPath);
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DevModeTypo, CompilerReportsTheLineInsteadOfHanging) {
  const char* typos[] = {
      "var 1000 int global \"",
      "var 1000 int global init \"",
      "var 0 int global $65536",
      "var 0 int global key 0x",
  };
  fs::path bin = ProgramFolder();
  ASSERT_TRUE(fs::exists(bin / "kestrel")) << bin;
  ASSERT_TRUE(fs::exists(bin / "ktcom")) << bin;
  for (const char* typo : typos) {
    SCOPED_TRACE(typo);
    TempFolder game;
    TypoRun run = RunDevMode(game, std::string(typo) + kGameAfterTypo);
    ASSERT_TRUE(run.finished) << "kestrel did not end (the compiler hung)\n" << run.output << run.log;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Has(run.output, "main.kas(1): ")) << run.output;
    EXPECT_TRUE(Has(run.log, "error main.kas(1): ")) << run.log;
    // The compiler has shown its message; the engine adds none.
    EXPECT_FALSE(Has(run.output, "[")) << run.output;
  }
}

}  // namespace
