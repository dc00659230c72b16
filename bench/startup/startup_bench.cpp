// Start-up and exit against a bare SDL2 program, under a private X server, in
// interleaved pairs:
//   - exec to first presented frame: the bundled demo against the bare
//     program (bench_startup_bare), each stamped by the preloaded
//     bench_startup_frame at its first present, wall and processor time;
//   - exec to exit: an empty game (its start label only exits) against the
//     bare program that presents one frame and ends, wall time from the fork
//     to the reaped exit and processor time from the child's rusage.
// The demo is assembled as ./run does (ktasm, ImageMagick's convert, ktsynth,
// ktpack).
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

#include "e2e_run.h"

namespace {

const char kEmptyGame[] = R"(config width=640 height=480 title="empty"
script 0 "main.kas" info=1
label SYSTEM_START
  exit
)";

int64_t MonotonicNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Span {
  double wallMs = -1;
  double cpuMs = -1;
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
  int64_t v[2] = {0, 0};
  std::ifstream in(stamp, std::ios::binary);
  if (in.read(reinterpret_cast<char*>(v), sizeof v)) {
    s.wallMs = static_cast<double>(v[0] - t0) / 1e6;
    s.cpuMs = static_cast<double>(v[1]) / 1e6;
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

bool Run(const std::vector<std::string>& step, const fs::path& dir, const std::string& runtime) {
  const fs::path log = dir / "tools.log";
  if (WaitExit(Start(step, dir, log, runtime), std::chrono::seconds(60)) == 0) return true;
  fprintf(stderr, "bench_startup: %s failed\n%s", step[0].c_str(), ReadRealFile(log.string()).c_str());
  return false;
}

// The bundled demo, assembled and packed into dir/demo as ./run does.
bool MakeDemo(const fs::path& dir, const std::string& runtime, fs::path* game) {
  const fs::path bin = BinFolder();
  const fs::path source = bin.parent_path().parent_path() / "examples" / "demo" / "main.kas";
  std::string convert;
  for (const char* folder : {"/usr/local/bin/", "/usr/bin/"}) {
    if (convert.empty() && fs::exists(std::string(folder) + "convert")) convert = std::string(folder) + "convert";
  }
  if (!fs::exists(source) || convert.empty()) {
    fprintf(stderr, "bench_startup: needs %s and ImageMagick's convert\n", source.c_str());
    return false;
  }
  const fs::path src = dir / "demo-src";
  *game = dir / "demo";
  fs::create_directories(src);
  fs::create_directories(*game);
  const std::vector<std::vector<std::string>> steps = {
      {(bin / "ktasm").string(), source.string(), "-o", (src / "ktbin").string()},
      {convert, "-size", "640x480", "gradient:skyblue-navy", (src / "sky.jpg").string()},
      {convert, "-size", "128x128", "xc:none", "-fill", "rgba(255,160,0,0.85)", "-draw", "circle 64,64 64,8",
       (src / "sun.png").string()},
      {convert, "-size", "64x64", "xc:white", "-fill", "red", "-draw", "rectangle 16,16 48,48",
       (src / "mark.gif").string()},
      {(bin / "ktsynth").string(), (src / "bgm.ogg").string(), "12000", "44100", "2", "1"},
      {(bin / "ktsynth").string(), (src / "chime.wav").string(), "600", "22050", "1", "5"},
      {(bin / "ktpack").string(), src.string(), (*game / "data.kar").string()},
  };
  for (const auto& step : steps) {
    if (!Run(step, dir, runtime)) return false;
  }
  fs::copy_file(bin / "kestrel", *game / "kestrel");
  for (const char* m : {"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL"}) fs::copy_file(bin / m, *game / m);
  return true;
}

struct Column {
  std::vector<double> ours, bare, ratio;
  void Add(double o, double b) {
    ours.push_back(o);
    bare.push_back(b);
    ratio.push_back(o / b);
  }
  void Print(const char* what, const char* goal) const {
    printf("%-34s kestrel %7.2f ms, bare SDL2 %7.2f ms (median); ratio min %.2fx median %.2fx (goal <= %s)\n", what,
           Median(ours), Median(bare), *std::min_element(ratio.begin(), ratio.end()), Median(ratio), goal);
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
  fs::path demo;
  if (!MakeDemo(empty.dir.path, empty.runtime, &demo)) return 1;
  const std::string bare = (BinFolder() / "bench_startup_bare").string();
  Column frameWall, frameCpu, exitWall, exitCpu;
  printf("start-up and exit under Xvfb, %d interleaved pairs\n", pairs);
  for (int i = 0; i < pairs; ++i) {
    const Span bf = ToFirstFrame({bare}, empty.game, empty.runtime, x.display);
    const Span df = ToFirstFrame({(demo / "kestrel").string()}, demo, empty.runtime, x.display);
    const Span be = ToExit({bare, "exit"}, empty.game, empty.runtime, x.display);
    const Span ge = ToExit({(empty.game / "kestrel").string()}, empty.game, empty.runtime, x.display);
    if (bf.wallMs < 0 || df.wallMs < 0 || be.wallMs < 0 || ge.wallMs < 0) {
      fprintf(stderr, "bench_startup: a run failed (bare frame %.1f, demo frame %.1f, bare exit %.1f, empty exit %.1f)\n%s%s",
              bf.wallMs, df.wallMs, be.wallMs, ge.wallMs, ReadRealFile((demo / "run.log").string()).c_str(),
              ReadRealFile((empty.game / "run.log").string()).c_str());
      return 1;
    }
    frameWall.Add(df.wallMs, bf.wallMs);
    frameCpu.Add(df.cpuMs, bf.cpuMs);
    exitWall.Add(ge.wallMs, be.wallMs);
    exitCpu.Add(ge.cpuMs, be.cpuMs);
  }
  frameWall.Print("exec to first frame (demo):", "1.1x");
  exitWall.Print("exec to exit (empty game):", "1.1x");
  frameCpu.Print("CPU to first frame (demo):", "1.3x");
  exitCpu.Print("CPU to exit (empty game):", "1.3x");
  return 0;
}
