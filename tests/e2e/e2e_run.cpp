/*
 * Starts the real tools and game as forked children with a controlled environment, and waits on
 * them only by polling through WaitFor up to a limit. PackedGame's constructor runs ktasm, then
 * ktpack, through Start and WaitExit, then copies kestrel and its modules into the game folder.
 * PackDemo does the same for the bundled demo, adding ImageMagick and ktsynth steps and stopping
 * at the first step that fails. Openbox forks the window manager and counts as ready only once
 * Frames sees a probe window reparented away from the root.
 */
#include "e2e_run.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

// The two-space indent puts the line inside the label body that comes before it; PackDemo inserts
// it into the demo source just ahead of the "label idle" line.
const char kRunningMarkLine[] = "  savedata file=\"running\"\n";

// frames counts 1 to 30, then resets to 0 and saves "running", so a removed mark reappears within
// 30 frames.
const char kIdleGame[] = R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global init 0 as frames
script 0 "main.kas" info=1
label SYSTEM_START
label idle
  wait frames=1
  frames += 1
  if frames == 30
    frames = 0
    savedata file="running"
  end
  goto idle
)";


fs::path RunningMark(const fs::path& gameFolder) { return gameFolder / "save" / "running.sd"; }

bool WaitRunning(pid_t pid, const fs::path& gameFolder, std::chrono::milliseconds limit) {
  const fs::path mark = RunningMark(gameFolder);
  auto marked = [&] {
    std::error_code error;
    return fs::exists(mark, error);
  };
  // A child that has ended also stops the wait, so a crashed game fails at once instead of at the
  // limit.
  WaitFor([&] { return marked() || !StillRunning(pid); }, limit);
  // Both are checked again after the wait: a mark written by a child that then died gives false.
  return marked() && StillRunning(pid);
}

fs::path BinFolder() {
  char buf[4096];
  // readlink writes no terminating zero, so one byte is kept free for it; on failure the current
  // folder stands in.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return fs::current_path();
  buf[n] = 0;
  return fs::path(buf).parent_path();
}

pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log,
            const std::string& runtimeDir, const std::string& display, bool dialogs,
            const std::string& sessionBus) {
  pid_t pid = fork();
  if (pid == 0) {
    // A test program that dies takes its programs with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Set-up failures (folder, log) end with 126 and a failed exec with 127, so WaitExit tells
    // them apart.
    if (chdir(dir.c_str()) != 0) _exit(126);
    FILE* out = freopen(log.c_str(), "w", stderr);
    if (!out) _exit(126);
    // stdout joins stderr, so both go into the one log.
    dup2(fileno(stderr), 1);
    setenv("SDL_VIDEODRIVER", display.empty() ? "dummy" : "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (dialogs) {
      unsetenv("KESTREL_NO_DIALOGS");
      setenv("GSETTINGS_BACKEND", "memory", 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      // LeakSanitizer's stacks must reach Pango, whose blocks it leaves out.
      const char* asan = getenv("ASAN_OPTIONS");
      // The option is appended with ':' only after non-empty options: "detect_leaks=1" becomes
      // "detect_leaks=1:fast_unwind_on_malloc=0".
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "fast_unwind_on_malloc=0").c_str(), 1);
    } else {
      setenv("KESTREL_NO_DIALOGS", "1", 1);
    }
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    if (sessionBus.empty()) {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    } else {
      setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.c_str(), 1);
    }
    if (display.empty()) {
      unsetenv("DISPLAY");
    } else {
      setenv("DISPLAY", display.c_str(), 1);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so args[0] must be a path to the program.
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // A WNOHANG waitpid that returns the pid has also reaped the child, so status is read only here.
  if (WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The test's own message says what it expected; this says how it ended.
    if (WIFSIGNALED(status)) fprintf(stderr, "process %d ended by signal %d\n", static_cast<int>(pid), WTERMSIG(status));
    return -1;
  }
  // On timeout the child is killed and reaped, leaving no zombie; the caller sees the same -1 as
  // for a signal.
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

bool StillRunning(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped for WaitExit; si_pid stays 0 while no child has
  // changed state, and a waitid error counts as not running.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool WaitUntilCatching(pid_t pid, std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        const std::string status = ReadRealFile("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("SigCgt:");
        // "SigCgt:" is 7 characters; stoull skips the tab and reads the hex mask, and SIGTERM (15)
        // is bit 14. The condition polls every millisecond.
        return at != std::string::npos && (std::stoull(status.substr(at + 7), nullptr, 16) >> (SIGTERM - 1) & 1);
      },
      limit, std::chrono::milliseconds(1));
}

bool WaitForFile(const fs::path& file, std::chrono::milliseconds limit) {
  return WaitFor(
      [&] {
        std::error_code error;
        // The error_code overload makes an unreadable path count as absent instead of throwing.
        return fs::exists(file, error);
      },
      limit);
}

PackedGame::PackedGame(const std::string& source, const std::map<std::string, std::string>& files) {
    game = fs::path(dir.path) / "Game Folder";
    runtime = dir.path + "/run";
    fs::create_directories(game);
    fs::create_directories(runtime);
    dir.Write("src/main.kas", source);
    for (const auto& [name, bytes] : files) dir.Write("src/pack/" + name, bytes);
    fs::path bin = BinFolder();
    fs::path log = fs::path(dir.path) / "tools.log";
    std::string src = dir.path + "/src";
    // A failing tool records a test failure, but construction goes on; each step reopens tools.log
    // for writing, so the log shows only the latest step.
    EXPECT_EQ(WaitExit(Start({(bin / "ktasm").string(), src + "/main.kas", "-o", src + "/pack/ktbin"}, dir.path,
                             log, runtime)),
              0)
        << ReadRealFile(log.string());
    EXPECT_EQ(WaitExit(Start({(bin / "ktpack").string(), src + "/pack", (game / "Data.kar").string()}, dir.path,
                             log, runtime)),
              0)
        << ReadRealFile(log.string());
    fs::copy_file(bin / "kestrel", game / "kestrel");
    for (const char* m : {"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL", "OgvLib.dll"}) fs::copy_file(bin / m, game / m);
}

void CopyDemoProgramFiles(const fs::path& game) {
  const fs::path bin = BinFolder();
  // overwrite_existing lets this run over a folder that already holds these files.
  fs::copy_file(bin / "kestrel", game / "kestrel", fs::copy_options::overwrite_existing);
  for (const char* m : {"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL", "OgvLib.dll"})
    fs::copy_file(bin / m, game / m, fs::copy_options::overwrite_existing);
  fs::copy_file(bin / ".." / "clips" / "demo.ogv", game / "demo.ogv", fs::copy_options::overwrite_existing);
}

bool PackDemo(const fs::path& work, const fs::path& game, std::string* why) {
  const fs::path bin = BinFolder();
  // The demo source is looked up two folders above the bin folder.
  const fs::path demo = bin.parent_path().parent_path() / "examples" / "demo" / "main.kas";
  std::string convert;
  for (const char* folder : {"/usr/local/bin/", "/usr/bin/"})
    if (convert.empty() && fs::exists(std::string(folder) + "convert")) convert = std::string(folder) + "convert";
  if (!fs::exists(demo) || convert.empty()) {
    *why = "no demo source or no ImageMagick";
    return false;
  }
  const fs::path src = work / "pack";
  fs::create_directories(src);
  fs::create_directories(game);
  std::string source = ReadRealFile(demo.string());
  const size_t idle = source.find("\nlabel idle\n");
  if (idle == std::string::npos) {
    *why = "the demo has no idle loop";
    return false;
  }
  // find returns the newline before the label, so idle + 1 places the mark line directly ahead of
  // "label idle".
  source.insert(idle + 1, kRunningMarkLine);
  const fs::path copy = work / "main.kas";
  std::ofstream(copy, std::ios::binary) << source;
  std::ofstream(src / "chara.psb", std::ios::binary) << "DBL1 96 128 0xFFE06090 60\n";
  fs::copy_file(demo.parent_path() / "table.csv", src / "table.csv", fs::copy_options::overwrite_existing);
  const fs::path log = work / "tools.log";
  const std::vector<std::vector<std::string>> steps = {
      {(bin / "ktasm").string(), copy.string(), "-o", (src / "ktbin").string()},
      {convert, "-size", "640x480", "gradient:skyblue-navy", (src / "sky.jpg").string()},
      {convert, "-size", "128x128", "xc:none", "-fill", "rgba(255,160,0,0.85)", "-draw", "circle 64,64 64,8",
       (src / "sun.png").string()},
      {convert, "-size", "64x64", "xc:white", "-fill", "red", "-draw", "rectangle 16,16 48,48",
       (src / "mark.gif").string()},
      {(bin / "ktsynth").string(), (src / "bgm.ogg").string(), "12000", "44100", "2", "1"},
      {(bin / "ktsynth").string(), (src / "chime.wav").string(), "600", "22050", "1", "5"},
      {(bin / "ktpack").string(), src.string(), (game / "Data.kar").string()},
  };
  // Steps run in order; the first non-zero exit stops the packing, with the tool's path and its
  // log as the reason.
  for (const auto& step : steps) {
    if (WaitExit(Start(step, work, log, work.string())) != 0) {
      *why = step[0] + ": " + ReadRealFile(log.string());
      return false;
    }
  }
  CopyDemoProgramFiles(game);
  return true;
}

Openbox::Openbox(const std::string& display) : display(display) {
  // This vector, with PATH when set, is the whole environment openbox is given; its settings and
  // cache go under the test's own home.
  std::vector<std::string> env = {"DISPLAY=" + display, "HOME=" + home.path,
                                  "XDG_CONFIG_HOME=" + home.path + "/config",
                                  "XDG_CACHE_HOME=" + home.path + "/cache"};
  if (const char* path = getenv("PATH")) env.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  // envp points into env's strings, so env must still exist when execvpe runs in the child.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char name[] = "openbox", option[] = "--sm-disable";
  char* argv[] = {name, option, nullptr};
  pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int null = open("/dev/null", O_WRONLY);
    // The comma operator sends both stdout and stderr to /dev/null.
    if (null >= 0) dup2(null, 1), dup2(null, 2);
    execvpe("openbox", argv, envp.data());
    _exit(127);
  }
  // When fork fails, ready and missing both stay false.
  if (pid < 0) return;
  // Ready once it frames a window of the test's: it announces itself on
  // the root window before it serves anybody.
  ready = Frames();
}

bool Openbox::Frames() {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 8, 8, 0, 0, 0);
  XSelectInput(d, probe, StructureNotifyMask);
  XMapWindow(d, probe);
  XFlush(d);
  bool framed = false;
  WaitFor([&] {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, WNOHANG) == pid) {
      // Not installed (the child could not run it), or it ended.
      if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127) missing = true;
      pid = -1;
      return true;
    }
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      // A ReparentNotify to a parent other than the root means openbox has put the probe into a
      // frame.
      if (e.type == ReparentNotify && e.xreparent.parent != DefaultRootWindow(d)) framed = true;
    }
    return framed;
  });
  XDestroyWindow(d, probe);
  XCloseDisplay(d);
  return framed;
}

Openbox::~Openbox() {
  // pid is -1 after a failed fork or once Frames has reaped an ended openbox, so only a live child
  // is signalled and waited for.
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

void ExpectCleanEnd(pid_t game, const PackedGame& g, const fs::path& log) {
  // The wait is bounded by kWaitLimit; an empty debug log means the game reported no error.
  EXPECT_EQ(WaitExit(game, kWaitLimit), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}
