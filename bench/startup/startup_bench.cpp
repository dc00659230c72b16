// Start-up and exit against a bare SDL2 program, under a private X server, in
// interleaved pairs:
//   - exec to first presented frame: the bundled demo against the bare
//     program (bench_startup_bare), each stamped by the preloaded
//     bench_startup_frame at its first present, wall and processor time;
//     beside it a game whose first frame shows one filled layer, the
//     engine's own start-up without the demo's first-turn work (its text,
//     saves, export, clipboard and full screen);
//     the demo's processor time is also split at the first SDL_Init of
//     each program: before it, inside it (SDL's own start-up) and after it;
//   - exec to exit: an empty game (its start label only exits) against the
//     bare program that presents one frame and ends, wall time from the fork
//     to the reaped exit and processor time from the child's rusage.
// The demo is assembled as ./run does (ktasm, ImageMagick's convert, ktsynth,
// ktpack, its CSV file and clip).
//   bench_startup [pairs=15]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/result.h"
#include "e2e_run.h"

namespace {

const char kEmptyGame[] = R"(config width=640 height=480 title="empty"
script 0 "main.kas" info=1
label SYSTEM_START
  exit
)";

const char kPictureGame[] = R"(config width=640 height=480 title="picture"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="ground", z=1, image="", width=640, height=480, color=255
label idle
  wait frames=1
  goto idle
)";

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Span {
  double wallMs = -1;
  double cpuMs = -1;
  // Processor time before the first SDL_Init and inside it (first frames
  // only; -1 when the program never called it).
  double beforeSdlMs = -1;
  double inSdlMs = -1;
};

// Exec to the first present: the shim's stamps against the moment before the
// fork. The program is then asked to quit.
Span ToFirstFrame(const std::vector<std::string>& args, const fs::path& dir, const std::string& runtime,
                  const std::string& display) {
  const fs::path stamp = dir / "first_frame.bin";
  fs::remove(stamp);
  setenv("BENCH_FIRST_FRAME", stamp.c_str(), 1);
  setenv("LD_PRELOAD", (BinFolder() / "libbench_startup_frame.so").c_str(), 1);
  const int64_t t0 = MonotonicNs();
  const pid_t pid = Start(args, dir, dir / "run.log", runtime, display);
  unsetenv("LD_PRELOAD");
  unsetenv("BENCH_FIRST_FRAME");
  Span s;
  const int64_t deadline = t0 + 30'000'000'000LL;
  while (!fs::exists(stamp) && MonotonicNs() < deadline && StillRunning(pid)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  int64_t v[4] = {0, 0, 0, 0};
  std::ifstream in(stamp, std::ios::binary);
  if (in.read(reinterpret_cast<char*>(v), sizeof v)) {
    s.wallMs = static_cast<double>(v[0] - t0) / 1e6;
    s.cpuMs = static_cast<double>(v[1]) / 1e6;
    if (v[2] > 0 && v[3] >= v[2] && v[1] >= v[3]) {
      s.beforeSdlMs = static_cast<double>(v[2]) / 1e6;
      s.inSdlMs = static_cast<double>(v[3] - v[2]) / 1e6;
    }
  }
  kill(pid, SIGTERM);
  WaitExit(pid, std::chrono::seconds(10));
  return s;
}

// Exec to the reaped exit, and the child's processor time (every thread).
Span ToExit(const std::vector<std::string>& args, const fs::path& dir, const std::string& runtime,
            const std::string& display) {
  const int64_t t0 = MonotonicNs();
  const pid_t pid = Start(args, dir, dir / "run.log", runtime, display);
  int status = 0;
  rusage ru{};
  Span s;
  if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return s;
  s.wallMs = static_cast<double>(MonotonicNs() - t0) / 1e6;
  s.cpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The bundled demo, assembled and packed into dir/demo as ./run does (its
// CSV file and clip included, so it runs as the player sees it).
bool MakeDemo(const fs::path& dir, fs::path* game) {
  *game = dir / "demo";
  std::string why;
  if (!PackDemo(dir / "demo-src", *game, &why)) {
    fprintf(stderr, "bench_startup: the demo: %s\n", why.c_str());
    return false;
  }
  return true;
}

struct Column {
  std::vector<double> ours, bare, ratio;
  void Add(double o, double b) {
    ours.push_back(o);
    bare.push_back(b);
    ratio.push_back(o / b);
  }
  // `goal` null: a figure shown for comparison, with no goal of its own.
  void Print(const char* what, const char* goal) const {
    printf("%-34s kestrel %7.2f ms, bare SDL2 %7.2f ms (median); ratio min %.2fx median %.2fx", what, Median(ours),
           Median(bare), *std::min_element(ratio.begin(), ratio.end()), Median(ratio));
    if (goal) printf(" (goal <= %s)", goal);
    printf("\n");
  }
  // The table's row: medians, the goal on the median ratio.
  void Result(const char* what, const char* goal) const {
    PrintResult(what, Median(ours), "ms", "bare SDL2", Median(bare), Median(ratio), goal);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
  XServer x;
  if (x.display.empty()) {
    fprintf(stderr, "bench_startup: no X server (Xvfb)\n");
    return 1;
  }
  PackedGame empty(kEmptyGame);
  PackedGame picture(kPictureGame);
  fs::path demo;
  if (!MakeDemo(empty.dir.path, &demo)) return 1;
  const std::string bare = (BinFolder() / "bench_startup_bare").string();
  Column frameWall, frameCpu, exitWall, exitCpu, pictureWall, pictureCpu;
  // The demo's processor time to its first frame in three parts.
  Column beforeSdl, inSdl, afterSdl;
  printf("start-up and exit under Xvfb, %d interleaved pairs\n", pairs);
  for (int i = 0; i < pairs; ++i) {
    const Span bf = ToFirstFrame({bare}, empty.game, empty.runtime, x.display);
    const Span df = ToFirstFrame({(demo / "kestrel").string()}, demo, empty.runtime, x.display);
    const Span be = ToExit({bare, "exit"}, empty.game, empty.runtime, x.display);
    const Span ge = ToExit({(empty.game / "kestrel").string()}, empty.game, empty.runtime, x.display);
    const Span bp = ToFirstFrame({bare}, picture.game, picture.runtime, x.display);
    const Span pf = ToFirstFrame({(picture.game / "kestrel").string()}, picture.game, picture.runtime, x.display);
    if (bf.wallMs < 0 || df.wallMs < 0 || be.wallMs < 0 || ge.wallMs < 0 || bp.wallMs < 0 || pf.wallMs < 0) {
      fprintf(stderr,
              "bench_startup: a run failed (bare frame %.1f, demo frame %.1f, bare exit %.1f, empty exit %.1f, "
              "bare frame %.1f, picture frame %.1f)\n%s%s%s",
              bf.wallMs, df.wallMs, be.wallMs, ge.wallMs, bp.wallMs, pf.wallMs,
              ReadRealFile((demo / "run.log").string()).c_str(), ReadRealFile((empty.game / "run.log").string()).c_str(),
              ReadRealFile((picture.game / "run.log").string()).c_str());
      return 1;
    }
    frameWall.Add(df.wallMs, bf.wallMs);
    frameCpu.Add(df.cpuMs, bf.cpuMs);
    exitWall.Add(ge.wallMs, be.wallMs);
    exitCpu.Add(ge.cpuMs, be.cpuMs);
    pictureWall.Add(pf.wallMs, bp.wallMs);
    pictureCpu.Add(pf.cpuMs, bp.cpuMs);
    if (df.inSdlMs >= 0 && bf.inSdlMs >= 0) {
      beforeSdl.Add(df.beforeSdlMs, bf.beforeSdlMs);
      inSdl.Add(df.inSdlMs, bf.inSdlMs);
      afterSdl.Add(df.cpuMs - df.beforeSdlMs - df.inSdlMs, bf.cpuMs - bf.beforeSdlMs - bf.inSdlMs);
    }
  }
  // The demo's first frame carries its first turn's work (text, saves, an
  // export, the clipboard, full screen), which the bare program does not do:
  // its rows are information; the empty game's exit rows hold the goals.
  frameWall.Print("exec to first frame (demo):", nullptr);
  exitWall.Print("exec to exit (empty game):", "1.1x");
  frameCpu.Print("CPU to first frame (demo):", nullptr);
  exitCpu.Print("CPU to exit (empty game):", "1.3x");
  // How much of the demo's figure is the engine's own start-up.
  pictureWall.Print("exec to first frame (one picture):", nullptr);
  pictureCpu.Print("CPU to first frame (one picture):", nullptr);
  // Where the demo's processor time goes: exec, loading and the program's
  // own set-up before SDL starts; SDL's start-up (the X connection, its input
  // method), the same work in both programs; the rest, to the first frame.
  if (!inSdl.ratio.empty()) {
    beforeSdl.Print("  demo CPU before SDL_Init:", nullptr);
    inSdl.Print("  demo CPU in SDL_Init:", nullptr);
    afterSdl.Print("  demo CPU after SDL_Init:", nullptr);
  }
  frameWall.Result("start-up: exec to first frame (demo, information)", "-");
  exitWall.Result("start-up: exec to exit (empty game)", "<= 1.1");
  frameCpu.Result("start-up: CPU to first frame (demo, information)", "-");
  exitCpu.Result("start-up: CPU to exit (empty game)", "<= 1.3");
  return 0;
}
