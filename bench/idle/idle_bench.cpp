// A still screen's cost. Under a private X server, the real program runs a
// game that shows a still picture and waits for a key, beside a bare SDL2
// program that shows a window and waits in SDL_WaitEvent; the two run in
// turn, in interleaved pairs. Each is given two seconds to settle, then its
// processor time (every thread) and its presents (counted by the preloaded
// bench_idle_count) are taken over the measured seconds.
//   bench_idle [seconds=10] [pairs=3]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"

namespace {

const char kStillGame[] = R"(config width=320 height=240 title="still" sound=0 threaded=0
var 1000 int global as presses
var 313 int global
keymap identity
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="picture", z=1, image="", width=320, height=240, color=3355545
label wait
  wait frames=1
  if $313 == 0
    goto wait
  end
label done
  wait frames=1
  goto done
)";

// Processor time of every thread of the process so far, in seconds (the
// scheduler's nanosecond counts); -1 once it is gone.
double CpuSeconds(pid_t pid) {
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  double total = 0;
  bool any = false;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "schedstat");
    unsigned long long ns = 0;
    if (in >> ns) {
      total += static_cast<double>(ns) / 1e9;
      any = true;
    }
  }
  return any ? total : -1;
}

uint64_t Presents(const fs::path& file) {
  uint64_t n = 0;
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(&n), sizeof n);
  return in ? n : 0;
}

struct Run {
  double cpu = -1;        // seconds over the measured span
  uint64_t presents = 0;  // over the measured span
};

Run Measure(const std::vector<std::string>& args, const fs::path& dir, const std::string& runtime,
            const std::string& display, int seconds) {
  const fs::path count = dir / "presents.bin";
  fs::remove(count);
  setenv("BENCH_PRESENT_COUNT", count.c_str(), 1);
  setenv("LD_PRELOAD", (BinFolder() / "libbench_idle_count.so").c_str(), 1);
  const pid_t pid = Start(args, dir, dir / "run.log", runtime, display);
  unsetenv("LD_PRELOAD");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Run r;
  const double cpu0 = CpuSeconds(pid);
  const uint64_t presents0 = Presents(count);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu1 = CpuSeconds(pid);
  const uint64_t presents1 = Presents(count);
  kill(pid, SIGTERM);
  WaitExit(pid, std::chrono::seconds(10));
  if (cpu0 >= 0 && cpu1 >= 0) r.cpu = cpu1 - cpu0;
  r.presents = presents1 - presents0;
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  const int pairs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  XServer x;
  if (x.display.empty()) {
    fprintf(stderr, "bench_idle: no X server (Xvfb)\n");
    return 1;
  }
  PackedGame game(kStillGame);
  const fs::path bare = BinFolder() / "bench_idle_bare";
  std::vector<double> ratios, gameCpu, bareCpu;
  uint64_t gamePresents = 0;
  printf("still screen, %d s a run, %d interleaved pairs (CPU s over the span, presents)\n", seconds, pairs);
  for (int i = 0; i < pairs; ++i) {
    const Run b = Measure({bare.string()}, game.game, game.runtime, x.display, seconds);
    const Run g = Measure({(game.game / "kestrel").string()}, game.game, game.runtime, x.display, seconds);
    if (b.cpu < 0 || g.cpu < 0) {
      fprintf(stderr, "bench_idle: a program ended early (bare %.4f, kestrel %.4f)\n%s", b.cpu, g.cpu,
              ReadRealFile((game.game / "run.log").string()).c_str());
      return 1;
    }
    printf("pair %d: kestrel %.4f s %llu presents, bare SDL2 %.4f s %llu presents, ratio %.2fx\n", i, g.cpu,
           static_cast<unsigned long long>(g.presents), b.cpu, static_cast<unsigned long long>(b.presents),
           g.cpu / b.cpu);
    ratios.push_back(g.cpu / b.cpu);
    gameCpu.push_back(g.cpu);
    bareCpu.push_back(b.cpu);
    gamePresents += g.presents;
  }
  printf("still CPU: kestrel %.4f s, bare SDL2 %.4f s (median); ratio min %.2fx median %.2fx (goal <= 1.5x)\n",
         Median(gameCpu), Median(bareCpu), *std::min_element(ratios.begin(), ratios.end()), Median(ratios));
  printf("still presents: %llu over %d s x %d (goal 0)\n", static_cast<unsigned long long>(gamePresents), seconds,
         pairs);
  return 0;
}
