// Runs the real programs (`kestrel`, `ktasm`, `ktpack`, beside the tests) as
// child processes: a packed game in a folder of its own, a private X server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace fs = std::filesystem;

// The game idles on the root task: one frame's wait, then again.
extern const char kIdleGame[];

// The folder of the running test program (the build's bin folder).
fs::path BinFolder();
// Starts a program with an argument vector in `dir`, its output to `log`;
// with a display it uses SDL's X11 video driver on it.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log,
            const std::string& runtimeDir, const std::string& display = "");
// Waits for the child up to `limit`; returns its exit code, or -1 when it
// was still running (then it is killed) or died from a signal.
int WaitExit(pid_t pid, std::chrono::milliseconds limit);
// Whether the child still runs; its exit stays for WaitExit to collect.
bool StillRunning(pid_t pid);
// Waits up to `limit` for a file to exist.
bool WaitForFile(const fs::path& file, std::chrono::milliseconds limit);

// A game assembled from one source, packed as "Data.kar" (with the extra
// files, by pack name) into "Game Folder" beside a copy of kestrel and its
// codec modules.
struct PackedGame {
  TempFolder dir;
  fs::path game;
  std::string runtime;
  explicit PackedGame(const std::string& source = kIdleGame, const std::map<std::string, std::string>& files = {});
};

// A private X server (Xvfb, which ./test installs) for one test, with one
// screen of the size given at 24 bits.
struct XServer {
  pid_t pid = -1;
  std::string display;
  explicit XServer(int width = 640, int height = 480);
  ~XServer();
};

// openbox on a test's X server when it is installed: a window manager that
// puts every window into a frame window of its own, as desktops do. Its
// settings and cache go to a folder of the test's. `ready` once it frames a
// window of the test's; false when it is not installed or did not start.
// Programs look for a window manager once, when they start: start it first.
struct Openbox {
  TempFolder home;
  pid_t pid = -1;
  bool ready = false;
  explicit Openbox(const std::string& display);
  ~Openbox();
};
