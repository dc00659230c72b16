// A still screen's cost. Under a private X server, the real program runs a
// game that shows a still picture and waits for a key, beside a bare SDL2
// program that shows a window and waits in SDL_WaitEvent; the two run in
// turn, in interleaved pairs. Each is given three seconds to settle (the
// game's cursor hides after 2.5 s without input, and its frames run until
// then), then its processor time (every thread, in the scheduler's
// nanoseconds), the turns each of its threads took on a processor (wake-ups,
// by thread name) and its presents (counted by the preloaded
// bench_idle_count) are taken over the measured seconds.
//   bench_idle [seconds=10] [pairs=3]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/result.h"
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

// What the process has had so far: processor time in nanoseconds (its CPU
// clock, all threads) and, by thread name, the times each thread was put on
// a processor (its context switches: a wake-up, or a turn after it was
// pushed off). Neither depends on the kernel's scheduler statistics, which
// many kernels leave out (their schedstat files read zero). `alive` is
// false once the process is gone.
struct Sched {
  bool alive = false;
  uint64_t cpuNs = 0;
  std::map<std::string, uint64_t> turns;  // by thread name
};

Sched ReadSched(pid_t pid) {
  Sched s;
  clockid_t clock{};
  timespec t{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0) return s;
  s.alive = true;
  s.cpuNs = static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "status");
    std::string line;
    uint64_t switches = 0;
    while (std::getline(in, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        switches += strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
      }
    }
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    s.turns[name] += switches;
  }
  return s;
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
  std::map<std::string, uint64_t> turns;  // over the measured span, by thread name
};

Run Measure(const std::vector<std::string>& args, const fs::path& dir, const std::string& runtime,
            const std::string& display, int seconds) {
  const fs::path count = dir / "presents.bin";
  fs::remove(count);
  setenv("BENCH_PRESENT_COUNT", count.c_str(), 1);
  setenv("LD_PRELOAD", (BinFolder() / "libbench_idle_count.so").c_str(), 1);
  const pid_t pid = Start(args, dir, dir / "run.log", runtime, display);
  unsetenv("LD_PRELOAD");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Run r;
  const Sched before = ReadSched(pid);
  const uint64_t presents0 = Presents(count);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Sched after = ReadSched(pid);
  const uint64_t presents1 = Presents(count);
  kill(pid, SIGTERM);
  WaitExit(pid, std::chrono::seconds(10));
  if (before.alive && after.alive) r.cpu = static_cast<double>(after.cpuNs - before.cpuNs) / 1e9;
  for (const auto& [name, turns] : after.turns) {
    const auto was = before.turns.find(name);
    r.turns[name] = turns - (was == before.turns.end() ? 0 : was->second);
  }
  r.presents = presents1 - presents0;
  return r;
}

// "1.23x"; a program beside one that used no processor time at all (it
// stayed blocked the whole span) has no finite ratio.
std::string Ratio(double ours, double bare) {
  if (bare <= 0 || std::isinf(ours)) return ours > 0 ? "none (the bare program used no processor time)" : "1.00x";
  char text[32];
  snprintf(text, sizeof text, "%.2fx", ours / bare);
  return text;
}

// " kestrel 60.0, ..." by thread name, most first; threads that never ran
// left out.
std::string Turns(const Run& r, int seconds) {
  std::vector<std::pair<uint64_t, std::string>> byCount;
  for (const auto& [name, turns] : r.turns) {
    if (turns > 0) byCount.emplace_back(turns, name);
  }
  std::sort(byCount.rbegin(), byCount.rend());
  std::string text;
  char item[96];
  for (const auto& [turns, name] : byCount) {
    snprintf(item, sizeof item, "%s %s %.1f", text.empty() ? "" : ",", name.c_str(),
             static_cast<double>(turns) / seconds);
    text += item;
  }
  return text.empty() ? " -" : text;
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
    printf("pair %d: kestrel %.6f s %llu presents, bare SDL2 %.6f s %llu presents, ratio %s\n", i, g.cpu,
           static_cast<unsigned long long>(g.presents), b.cpu, static_cast<unsigned long long>(b.presents),
           Ratio(g.cpu, b.cpu).c_str());
    printf("  turns on a processor per second: kestrel%s; bare SDL2%s\n", Turns(g, seconds).c_str(),
           Turns(b, seconds).c_str());
    ratios.push_back(b.cpu > 0 ? g.cpu / b.cpu : (g.cpu > 0 ? HUGE_VAL : 1));
    gameCpu.push_back(g.cpu);
    bareCpu.push_back(b.cpu);
    gamePresents += g.presents;
  }
  printf("still CPU: kestrel %.6f s, bare SDL2 %.6f s (median); ratio min %s median %s (goal <= 1.5x)\n",
         Median(gameCpu), Median(bareCpu), Ratio(*std::min_element(ratios.begin(), ratios.end()), 1).c_str(),
         Ratio(Median(ratios), 1).c_str());
  printf("still presents: %llu over %d s x %d (goal 0)\n", static_cast<unsigned long long>(gamePresents), seconds,
         pairs);
  // The median ratio, 1 where neither program used any processor time.
  PrintResult("idle: still screen, CPU over " + std::to_string(seconds) + " s", Median(gameCpu), "s",
              "bare SDL2 in SDL_WaitEvent", Median(bareCpu), Median(ratios), "<= 1.5");
  PrintResult("idle: still screen, presents over " + std::to_string(seconds * pairs) + " s",
              static_cast<double>(gamePresents), "", "none", 0, static_cast<double>(gamePresents), "<= 0");
  return 0;
}
