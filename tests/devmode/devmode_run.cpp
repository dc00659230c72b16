/*
 * Lays out a game folder with the engine, its .DLL modules and, when asked, the compiler copy,
 * then runs the engine there as a child process with a controlled environment. The child's stdout
 * and stderr both go to output.txt, and the compiler's log goes to ktcom.log; both files are read
 * back into the returned DevModeRun. InstallDevModeGame must run on a folder before
 * RunDevModeGame. The run is polled every 5 ms for up to 60 s, and afterwards the child's whole
 * process group is killed whether or not it ended.
 */
#include "devmode_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "support/test_platform.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Upper bound on one engine run; past it the process group is killed and the result stays
// unfinished.
constexpr auto kRunLimit = std::chrono::seconds(60);

// A hard link where the file system allows it, else a copy.
void Install(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code ec;
  // Hard links fail across file systems, for example a temporary folder on another mount; the
  // error code keeps that from throwing, and the copy overwrites any file already there.
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

fs::path BinFolder() {
  char self[4096];
  // readlink does not add a NUL, so one byte is kept free for it; a failed call yields an empty
  // path.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = 0;
  return fs::path(self).parent_path();
}

void InstallDevModeGame(const std::string& folder, const std::string& source, bool withCompiler) {
  fs::path bin = BinFolder();
  ASSERT_TRUE(fs::exists(bin / "kestrel")) << bin;
  ASSERT_TRUE(fs::exists(bin / "ktcom")) << bin;
  Install(bin / "kestrel", folder + "/kestrel");
  for (const auto& e : fs::directory_iterator(bin)) {
    // The extension test is case-sensitive, so only names ending in upper-case .DLL are installed.
    if (e.path().extension() == ".DLL") Install(e.path(), folder + "/" + e.path().filename().string());
  }
  if (withCompiler) Install(bin / "ktcom", folder + "/system/KTCom/KTCom.exe");
  std::ofstream(folder + "/main.kas", std::ios::binary) << source;
}

DevModeRun RunDevModeGame(const std::string& folder, const std::string& scenario) {
  static int counter = 0;
  // The pid and a per-call counter make the prefix unique, so concurrent test processes and
  // repeated runs in one process never share shared-memory names.
  std::string prefix = "ktdev" + std::to_string(getpid()) + "_" + std::to_string(counter++) + "_";
  std::string logPath = folder + "/ktcom.log";
  std::string outPath = folder + "/output.txt";
  fs::create_directories(folder + "/run");
  fs::create_directories(folder + "/home");
  std::vector<std::string> env = {
      "SDL_VIDEODRIVER=dummy",
      "SDL_AUDIODRIVER=dummy",
      "KESTREL_NO_DIALOGS=1",
      "KESTREL_SHM_PREFIX=" + prefix,
      "KTCOM_LOG=" + logPath,
      // The single-instance locks and the user folders stay in the game.
      "XDG_RUNTIME_DIR=" + folder + "/run",
      "HOME=" + folder + "/home",
      "XDG_DATA_HOME=" + folder + "/home/data",
      "XDG_CONFIG_HOME=" + folder + "/home/config",
  };
  if (!scenario.empty()) env.push_back("KTCOM_SCENARIO=" + scenario);
  // Inherited variables are added only when not already set above; matching on key plus "=" keeps
  // HOME from matching HOMEPATH. An inherited KTCOM_SCENARIO is dropped so that an empty scenario
  // means none, and the display variables are dropped so no real display is used.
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

  std::string program = folder + "/kestrel";
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  // Descriptor 1 goes to output.txt, and 2 is then duplicated from it, so both streams interleave
  // in one file; stdin reads /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 gives the child a new group whose id is its pid, so kill(-pid) reaches the
  // engine and every process it starts.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  DevModeRun run;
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
      // SIGTERM only asks the program to close; a hung one must go.
      kill(-pid, SIGKILL);
      // Reaps the killed child so no zombie is left; run.finished stays false.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Nothing of the group may outlive the run (a stand-in left spinning).
  kill(-pid, SIGKILL);
  // exitCode stays -1 after a time-out or a death by signal.
  if (run.finished && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.output = ReadRealFile(outPath);
  run.log = ReadRealFile(logPath);
  return run;
}
