// Runs the real programs (`kestrel`, `ktasm`, `ktpack`, beside the tests) as
// child processes: a packed game in a folder of its own, a private X server.
//
// A test waits for the program only through WaitFor (or the helpers built on
// it: WaitExit, WaitRunning), for what it needs: a file, a window, a pixel, a
// log line, a number of recorded frames, the exit. Never for a fixed time: a
// machine with every core busy outruns any sleep. The deadline only bounds a
// failure, so it is generous (kWaitLimit) and a passing test never reaches it.
//
//   pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
//   ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string());
//   kill(pid, SIGTERM);
//   EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/test_platform.h"
#include "support/wait.h"
#include "support/xserver.h"

namespace fs = std::filesystem;

// How long a test waits for the program before it counts as failed: enough
// for a sanitizer build on a machine with every core busy.
constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);


// The script line that writes the game's running mark: the save file
// "running" (RunningMark) in the game folder's save folder. A test's own
// game writes it where the test may act on the running game (a loop that
// never waits writes it before the loop).
extern const char kRunningMarkLine[];
fs::path RunningMark(const fs::path& gameFolder);
// Waits until the game in `gameFolder` has written its running mark and
// still runs; false as soon as `pid` has ended, or when the time runs out.
// To see that a game still runs frames after something, remove the mark
// after it and wait again (kIdleGame writes it again).
bool WaitRunning(pid_t pid, const fs::path& gameFolder, std::chrono::milliseconds limit = kWaitLimit);

// The game idles on the root task, one frame's wait at a time, and writes
// its running mark every 30 frames.
extern const char kIdleGame[];

// The folder of the running test program (the build's bin folder).
fs::path BinFolder();
// Puts beside a packed demo what ./run puts there: the program, its modules
// (the codecs and the movie library) and the layer movie it plays from disk.
void CopyDemoProgramFiles(const fs::path& game);
// The bundled demo packed as ./run packs it (its pictures made with
// ImageMagick, its sounds with ktsynth, its CSV file and E-mote model) into
// `game` as "Data.kar", beside the program files; the demo writes the
// running mark as it enters its idle loop. False, with the reason, when the
// demo source or ImageMagick is missing or a tool fails.
bool PackDemo(const fs::path& work, const fs::path& game, std::string* why);
// Starts a program with an argument vector in `dir`, its output to `log`;
// with a display it uses SDL's X11 video driver on it. Dialogs are off
// unless `dialogs` is set (then GTK keeps its settings in memory and starts
// no accessibility bus). The session bus of the test's own desktop stays
// out of the program's reach: it gets `sessionBus` as its bus address, or
// none.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log,
            const std::string& runtimeDir, const std::string& display = "", bool dialogs = false,
            const std::string& sessionBus = "");
// Waits for the child up to `limit`; returns its exit code, or -1 when it
// was still running (then it is killed) or died from a signal.
int WaitExit(pid_t pid, std::chrono::milliseconds limit = kWaitLimit);
// Whether the child has not ended yet. It leaves an ended child to WaitExit,
// which still reads its exit code.
bool StillRunning(pid_t pid);
// Waits until the process catches SIGTERM (its SigCgt mask in
// /proc/PID/status): before that the loader and the sanitizers' start run,
// which no program can guard.
bool WaitUntilCatching(pid_t pid, std::chrono::milliseconds limit = kWaitLimit);
// Waits up to `limit` for a file to exist.
bool WaitForFile(const fs::path& file, std::chrono::milliseconds limit = kWaitLimit);

// A game assembled from one source, packed as "Data.kar" (with the extra
// files, by pack name) into "Game Folder" beside a copy of kestrel and its
// codec modules.
struct PackedGame {
  TempFolder dir;
  fs::path game;
  std::string runtime;
  explicit PackedGame(const std::string& source = kIdleGame, const std::map<std::string, std::string>& files = {});
};
// A game's end the tests ask of it: status 0 within the deadline and an
// empty debug log in its folder (`log` holds its output, shown on failure).
void ExpectCleanEnd(pid_t game, const PackedGame& g, const fs::path& log);

// The class of a PackedGame's main window ends with its folder and the
// program's name (the class is the program's path in ':' form); a sub
// window's adds "_sub_N".
constexpr char kGameWindowClassEnd[] = ":game folder:kestrel";


// openbox on a test's X server when it is installed: a window manager that
// puts every window into a frame window of its own, as desktops do. Its
// settings and cache go to a folder of the test's. `ready` once it frames a
// window of the test's; false when it is not installed or did not start.
// Programs look for a window manager once, when they start: start it first.
struct Openbox {
  TempFolder home;
  std::string display;
  pid_t pid = -1;
  bool missing = false;  // not installed: the test skips
  bool ready = false;     // it frames windows; else, installed, the test fails
  explicit Openbox(const std::string& display);
  ~Openbox();
  // Maps a small window and waits until openbox frames it. openbox handles
  // its events in order, so it has then handled every request that reached
  // the server before (another client's too, once that client synced).
  // False when openbox has ended or does not frame it in time.
  bool Frames();
};
