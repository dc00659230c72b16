// One run prints, for a 1280 x 720 layer over a 1280 x 720 frame, our time
// against pixman's for the normal blend with source alpha (pixman OVER), add
// (pixman ADD) and every separable mode pixman has, every mode against our
// own normal blend on the same layer, copy against memcpy, and the speed-up
// of 4 drawing workers over 1 beside that of a plain split of the same rows
// over 4 threads (bench/plain_split.h). Compared cases run next to each
// other; the cases with a goal (add against pixman ADD, every mode against
// our normal blend, the pool's 1 and 4 workers and the plain split) run as
// several alternating rounds and print the median of the paired ratios,
// because the machine is shared.
//
//   build/bin/bench_blend [--benchmark_min_time=0.2]
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/plain_split.h"
#include "bench/result.h"
#include "core/settings.h"
#include "layer/blend.h"
#include "layer/kernels.h"
#include "layer/pixel_tables.h"
#include "layer/workers.h"

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 4;

struct Frames {
  std::vector<uint8_t> sprite;      // straight alpha: a soft-edged shape
  std::vector<uint8_t> noisy;       // straight alpha: random alpha everywhere
  std::vector<uint8_t> frame;       // opaque destination
  std::vector<uint8_t> spritePm;    // the same layers premultiplied, for pixman
  std::vector<uint8_t> noisyPm;
  std::vector<uint8_t> work;
  std::vector<uint8_t> workPm;
};

Frames& Data() {
  static Frames f = [] {
    Frames x;
    std::mt19937 rng(42);
    x.sprite.resize(kBytes);
    x.noisy.resize(kBytes);
    x.frame.resize(kBytes);
    for (int32_t y = 0; y < kHeight; y++) {
      for (int32_t c = 0; c < kWidth; c++) {
        uint8_t* p = &x.sprite[(static_cast<size_t>(y) * kWidth + c) * 4];
        // An ellipse with a 24-pixel soft edge: opaque inside, clear outside.
        double dx = (c - 640) / 460.0, dy = (y - 360) / 300.0;
        double r = std::sqrt(dx * dx + dy * dy);
        double edge = (1.0 - r) * 300.0 / 24.0;
        int32_t a = edge <= 0 ? 0 : (edge >= 1 ? 255 : static_cast<int32_t>(edge * 255));
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(c + y);
        p[3] = static_cast<uint8_t>(a);
      }
    }
    for (size_t i = 0; i < kBytes; i++) {
      x.noisy[i] = static_cast<uint8_t>(rng());
      x.frame[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(rng());
    }
    auto premultiply = [](const std::vector<uint8_t>& in) {
      std::vector<uint8_t> out(in.size());
      for (size_t i = 0; i < in.size(); i += 4) {
        uint32_t a = in[i + 3];
        for (int c = 0; c < 3; c++) out[i + c] = static_cast<uint8_t>((in[i + c] * a + 127) / 255);
        out[i + 3] = static_cast<uint8_t>(a);
      }
      return out;
    };
    x.spritePm = premultiply(x.sprite);
    x.noisyPm = premultiply(x.noisy);
    x.work = x.frame;
    x.workPm = x.frame;
    return x;
  }();
  return f;
}

void Setup() {
  static bool done = [] {
    g_allowSse = 1;
    g_allowSse2 = 1;
    InitPixelKernels();
    BuildProductTables();
    InstallBlendTables();
    return true;
  }();
  (void)done;
}

// Every timed blend starts from the same frame: blending in place again and
// again would drive the frame to black or white (multiply, add, burn), and
// some modes' speed depends on the destination's values.
void ResetFrame(benchmark::State& state, std::vector<uint8_t>& work) {
  state.PauseTiming();
  std::memcpy(work.data(), Data().frame.data(), kBytes);
  state.ResumeTiming();
}

// One layer blended row by row on this thread through a blend table entry.
void OursRows(benchmark::State& state, BlendKernel kernel, const std::vector<uint8_t>& layer) {
  Setup();
  Frames& f = Data();
  for (auto _ : state) {
    ResetFrame(state, f.work);
    for (int32_t y = 0; y < kHeight; y++) {
      size_t at = static_cast<size_t>(y) * kWidth * 4;
      kernel(f.work.data() + at, layer.data() + at, 256, kWidth * 4);
    }
    benchmark::ClobberMemory();
  }
}

void Pixman(benchmark::State& state, pixman_op_t op, const std::vector<uint8_t>& layerPm) {
  Frames& f = Data();
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(layerPm.data())),
                                                 kWidth * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(f.workPm.data()), kWidth * 4);
  for (auto _ : state) {
    ResetFrame(state, f.workPm);
    pixman_image_composite32(op, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
}

void Copy(benchmark::State& state) {
  Setup();
  Frames& f = Data();
  for (auto _ : state) {
    g_kernels.copy(f.work.data(), f.frame.data(), static_cast<int32_t>(kBytes));
    benchmark::ClobberMemory();
  }
}

void Memcpy(benchmark::State& state) {
  Frames& f = Data();
  for (auto _ : state) {
    std::memcpy(f.work.data(), f.frame.data(), kBytes);
    benchmark::ClobberMemory();
  }
}

// The job that blends a whole layer onto the work frame with source alpha.
WorkerJob WholeLayerJob(int32_t mode, const std::vector<uint8_t>& layer) {
  WorkerJob job{};
  job.code = JOB_ALPHA_BLEND;
  job.blend.width = kWidth;
  job.blend.dstPixels = Data().work.data();
  job.blend.dstWidth = kWidth;
  job.blend.srcPixels = layer.data();
  job.blend.srcWidth = kWidth;
  job.blend.blendMode = mode;
  job.blend.alpha = 256;
  return job;
}

// A whole-layer blend job through the pool with `workers` workers.
void Pool(benchmark::State& state, int32_t workers, int32_t mode, const std::vector<uint8_t>& layer) {
  Setup();
  Frames& f = Data();
  StopWorkerThreads();
  g_workerCount = static_cast<uint8_t>(workers);
  StartWorkerThreads();
  const WorkerJob job = WholeLayerJob(mode, layer);
  for (auto _ : state) {
    ResetFrame(state, f.work);
    PostWorkerJobs(job, kHeight);
    benchmark::ClobberMemory();
  }
  StopWorkerThreads();
}

// The same job split over 4 plain threads (bench/plain_split.h): the
// anchor of the pool's speed-up.
void Plain(benchmark::State& state, int32_t mode, const std::vector<uint8_t>& layer) {
  Setup();
  Frames& f = Data();
  StopWorkerThreads();
  PlainSplit split(4);
  const WorkerJob job = WholeLayerJob(mode, layer);
  for (auto _ : state) {
    ResetFrame(state, f.work);
    split.Run(job, 0, kHeight);
    benchmark::ClobberMemory();
  }
}

// A post whose job does nothing: what handing work to the pool costs.
void EmptyPost(benchmark::State& state, int32_t workers) {
  StopWorkerThreads();
  g_workerCount = static_cast<uint8_t>(workers);
  StartWorkerThreads();
  WorkerJob job{};
  job.code = JOB_NONE;
  for (auto _ : state) PostWorkerJobs(job, kHeight);
  StopWorkerThreads();
}

struct ModeCase {
  const char* name;
  int32_t mode;
  pixman_op_t op;
  bool tableDriven;
};
const ModeCase kModes[] = {
    {"add", BLEND_ADD, PIXMAN_OP_ADD, false},
    {"multiply", BLEND_MULTIPLY, PIXMAN_OP_MULTIPLY, true},
    {"screen", BLEND_SCREEN, PIXMAN_OP_SCREEN, true},
    {"overlay", BLEND_OVERLAY, PIXMAN_OP_OVERLAY, true},
    {"darken", BLEND_DARKEN, PIXMAN_OP_DARKEN, true},
    {"lighten", BLEND_LIGHTEN, PIXMAN_OP_LIGHTEN, true},
    {"color dodge", BLEND_COLOR_DODGE, PIXMAN_OP_COLOR_DODGE, true},
    {"color burn", BLEND_COLOR_BURN, PIXMAN_OP_COLOR_BURN, true},
    {"hard light", BLEND_HARD_LIGHT, PIXMAN_OP_HARD_LIGHT, true},
    {"soft light", BLEND_SOFT_LIGHT, PIXMAN_OP_SOFT_LIGHT, true},
    {"difference", BLEND_DIFFERENCE, PIXMAN_OP_DIFFERENCE, true},
    {"exclusion", BLEND_EXCLUSION, PIXMAN_OP_EXCLUSION, true},
};

// Every mode against our normal blend, source alpha at full level.
struct OwnCase {
  const char* name;
  int32_t mode;
};
const OwnCase kOwnModes[] = {
    {"add", BLEND_ADD},
    {"subtract", BLEND_SUBTRACT},
    {"multiply", BLEND_MULTIPLY},
    {"divide", BLEND_DIVIDE},
    {"screen", BLEND_SCREEN},
    {"lighten", BLEND_LIGHTEN},
    {"darken", BLEND_DARKEN},
    {"difference", BLEND_DIFFERENCE},
    {"exclusion", BLEND_EXCLUSION},
    {"overlay", BLEND_OVERLAY},
    {"color dodge", BLEND_COLOR_DODGE},
    {"color burn", BLEND_COLOR_BURN},
    {"linear burn", BLEND_LINEAR_BURN},
    {"hard light", BLEND_HARD_LIGHT},
    {"soft light", BLEND_SOFT_LIGHT},
    {"vivid light", BLEND_VIVID_LIGHT},
    {"linear light", BLEND_LINEAR_LIGHT},
    {"pin light", BLEND_PIN_LIGHT},
};

// Pool cases: each runs kPoolPairs times with 1 worker, with 4 and split
// over 4 plain threads, in turn.
struct PoolCase {
  const char* name;
  int32_t mode;
  bool sprite;
  const char* note;
  const char* goal;  // on the speed-up; nullptr: printed only
};
const PoolCase kPoolCases[] = {
    {"normal", BLEND_NORMAL, false, ">= 3x (4 workers over 1)", ">= 3"},
    {"soft light", BLEND_SOFT_LIGHT, false, ">= 3x (4 workers over 1)", ">= 3"},
    // The bands are equal in rows, not in work: most of the sprite's opaque
    // pixels sit in the two middle bands, which bounds its speed-up.
    {"soft light sprite", BLEND_SOFT_LIGHT, true, "(uneven work per band)", nullptr},
};
constexpr int32_t kPoolPairs = 7;
// The plain split's speed-up from which the pool's own goal of 3x applies.
constexpr double kPlainFullSpeedUp = 3.3;
// Alternating pairs of add and pixman ADD, and of each mode and its anchor.
constexpr int32_t kAddPairs = 7;
constexpr int32_t kModePairs = 3;

std::string Numbered(const std::string& name, int32_t n) { return name + "#" + std::to_string(n); }

double LoadAverage() {
  double load[1] = {NAN};
  return getloadavg(load, 1) == 1 ? load[0] : NAN;
}

// Keeps each benchmark's time per iteration.
class Recorder : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      const std::string suffix = "/real_time";
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        name.resize(name.size() - suffix.size());
      }
      if (r.iterations > 0) seconds[name] = r.real_accumulated_time / static_cast<double>(r.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

struct Paired {
  double a = NAN, b = NAN, ratio = NAN, lo = NAN, hi = NAN;  // medians in ms, ratio a / b
};

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The medians of `pairs` alternating runs named a#i and b#i, and of their
// ratios, with the smallest and largest ratio.
Paired PairedRatio(std::map<std::string, double>& t, const std::string& a, const std::string& b, int32_t pairs) {
  std::vector<double> ratios, as, bs;
  for (int32_t pair = 0; pair < pairs; pair++) {
    std::string x = Numbered(a, pair), y = Numbered(b, pair);
    if (!t.count(x) || !t.count(y)) continue;
    ratios.push_back(t[x] / t[y]);
    as.push_back(t[x] * 1e3);
    bs.push_back(t[y] * 1e3);
  }
  Paired p;
  if (ratios.empty()) return p;
  p.a = Median(as);
  p.b = Median(bs);
  p.ratio = Median(ratios);
  p.lo = *std::min_element(ratios.begin(), ratios.end());
  p.hi = *std::max_element(ratios.begin(), ratios.end());
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  Setup();
  Frames& f = Data();
  auto srcAlpha = [](int32_t mode) { return g_blendKernels.srcAlpha[mode * 2 + 1]; };
  benchmark::RegisterBenchmark("ours/normal/sprite", [&](benchmark::State& s) { OursRows(s, srcAlpha(0), f.sprite); });
  benchmark::RegisterBenchmark("pixman/normal/sprite", [&](benchmark::State& s) { Pixman(s, PIXMAN_OP_OVER, f.spritePm); });
  benchmark::RegisterBenchmark("ours/normal/noisy", [&](benchmark::State& s) { OursRows(s, srcAlpha(0), f.noisy); });
  benchmark::RegisterBenchmark("pixman/normal/noisy", [&](benchmark::State& s) { Pixman(s, PIXMAN_OP_OVER, f.noisyPm); });
  for (int32_t pair = 0; pair < kAddPairs; pair++) {
    benchmark::RegisterBenchmark(Numbered("ours/add", pair).c_str(),
                                 [&](benchmark::State& s) { OursRows(s, srcAlpha(BLEND_ADD), f.sprite); });
    benchmark::RegisterBenchmark(Numbered("pixman/add", pair).c_str(),
                                 [&](benchmark::State& s) { Pixman(s, PIXMAN_OP_ADD, f.spritePm); });
  }
  for (const ModeCase& m : kModes) {
    if (m.mode == BLEND_ADD) continue;
    std::string name = m.name;
    benchmark::RegisterBenchmark(("ours/" + name).c_str(),
                                 [&, m](benchmark::State& s) { OursRows(s, srcAlpha(m.mode), f.sprite); });
    benchmark::RegisterBenchmark(("pixman/" + name).c_str(),
                                 [&, m](benchmark::State& s) { Pixman(s, m.op, f.spritePm); });
  }
  // Each mode right after a run of the normal blend on the same layer.
  for (const OwnCase& m : kOwnModes) {
    std::string name = m.name;
    for (bool sprite : {true, false}) {
      const std::vector<uint8_t>* layer = sprite ? &f.sprite : &f.noisy;
      std::string tail = sprite ? "/sprite" : "/noisy";
      for (int32_t pair = 0; pair < kModePairs; pair++) {
        benchmark::RegisterBenchmark(Numbered("anchor/" + name + tail, pair).c_str(),
                                     [=](benchmark::State& s) { OursRows(s, srcAlpha(BLEND_NORMAL), *layer); });
        benchmark::RegisterBenchmark(Numbered("mode/" + name + tail, pair).c_str(),
                                     [=](benchmark::State& s) { OursRows(s, srcAlpha(m.mode), *layer); });
      }
    }
  }
  benchmark::RegisterBenchmark("ours/copy", Copy);
  benchmark::RegisterBenchmark("memcpy", Memcpy);
  for (const PoolCase& p : kPoolCases) {
    for (int32_t pair = 0; pair < kPoolPairs; pair++) {
      for (int32_t workers : {1, 4}) {
        std::string name = Numbered(std::string("pool/") + p.name + "/" + std::to_string(workers), pair);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&, p, workers](benchmark::State& s) {
                                       Pool(s, workers, p.mode, p.sprite ? f.sprite : f.noisy);
                                     })
            ->UseRealTime();
      }
      benchmark::RegisterBenchmark(Numbered(std::string("plain/") + p.name + "/4", pair).c_str(),
                                   [&, p](benchmark::State& s) { Plain(s, p.mode, p.sprite ? f.sprite : f.noisy); })
          ->UseRealTime();
    }
  }
  for (int32_t workers : {1, 4}) {
    benchmark::RegisterBenchmark(("pool/empty/" + std::to_string(workers)).c_str(),
                                 [workers](benchmark::State& s) { EmptyPost(s, workers); })
        ->UseRealTime();
  }

  benchmark::Initialize(&argc, argv);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  auto& t = recorder.seconds;
  auto ms = [&](const std::string& k) { return t.count(k) ? t[k] * 1e3 : NAN; };
  auto ratio = [&](const std::string& a, const std::string& b) { return t.count(a) && t.count(b) ? t[a] / t[b] : NAN; };

  std::printf("\n1280x720 layer over a 1280x720 frame, one thread unless noted (ratio = ours / other)\n");
  std::printf("%-22s %9s %9s %7s  %s\n", "case", "ours ms", "other ms", "ratio", "goal");
  std::printf("%-22s %9.3f %9.3f %7.2f  <= 1.0 (pixman OVER)\n", "normal, sprite alpha", ms("ours/normal/sprite"),
              ms("pixman/normal/sprite"), ratio("ours/normal/sprite", "pixman/normal/sprite"));
  std::printf("%-22s %9.3f %9.3f %7.2f  <= 1.0 (pixman OVER)\n", "normal, random alpha", ms("ours/normal/noisy"),
              ms("pixman/normal/noisy"), ratio("ours/normal/noisy", "pixman/normal/noisy"));
  for (const ModeCase& m : kModes) {
    std::string n = m.name;
    if (m.mode == BLEND_ADD) {
      Paired p = PairedRatio(t, "ours/add", "pixman/add", kAddPairs);
      std::printf("%-22s %9.3f %9.3f %7.2f  <= 1.0 (pixman ADD; median of %d pairs, %.2f..%.2f)\n", m.name, p.a, p.b,
                  p.ratio, kAddPairs, p.lo, p.hi);
      continue;
    }
    std::printf("%-22s %9.3f %9.3f %7.2f  <= 0.2 (5x faster)\n", m.name, ms("ours/" + n), ms("pixman/" + n),
                ratio("ours/" + n, "pixman/" + n));
  }
  std::printf("%-22s %9.3f %9.3f %7.2f  <= 1.2 (memcpy)\n", "copy (slot 3)", ms("ours/copy"), ms("memcpy"),
              ratio("ours/copy", "memcpy"));
  PrintResult("blend: normal, sprite alpha", ms("ours/normal/sprite"), "ms", "pixman OVER", ms("pixman/normal/sprite"),
              ratio("ours/normal/sprite", "pixman/normal/sprite"), "<= 1.0");
  PrintResult("blend: normal, random alpha", ms("ours/normal/noisy"), "ms", "pixman OVER", ms("pixman/normal/noisy"),
              ratio("ours/normal/noisy", "pixman/normal/noisy"), "<= 1.0");
  {
    Paired p = PairedRatio(t, "ours/add", "pixman/add", kAddPairs);
    PrintResult("blend: add", p.a, "ms", "pixman ADD", p.b, p.ratio, "<= 1.0");
  }
  {
    // The separable modes against pixman: the slowest of them.
    std::string n;
    double worst = NAN;
    for (const ModeCase& m : kModes) {
      const double r = ratio("ours/" + std::string(m.name), "pixman/" + std::string(m.name));
      if (m.mode != BLEND_ADD && (std::isnan(worst) || r > worst)) {
        worst = r;
        n = m.name;
      }
    }
    PrintResult("blend: 11 separable modes, slowest (" + n + ")", ms("ours/" + n), "ms", "pixman", ms("pixman/" + n),
                worst, "<= 0.2");
  }
  PrintResult("blend: copy (slot 3)", ms("ours/copy"), "ms", "memcpy", ms("memcpy"), ratio("ours/copy", "memcpy"),
              "<= 1.2");

  std::printf("\nEvery mode with source alpha against our normal blend on the same layer, run just before it;\n"
              "medians of %d alternating pairs\n", kModePairs);
  std::printf("%-14s %9s %9s %7s %9s %9s %7s  %s\n", "mode", "sprite ms", "normal", "ratio", "random ms", "normal",
              "ratio", "goal");
  Paired worstOwn;  // the slowest against its anchor
  std::string worstOwnName;
  for (const OwnCase& m : kOwnModes) {
    std::string n = m.name;
    Paired sp = PairedRatio(t, "mode/" + n + "/sprite", "anchor/" + n + "/sprite", kModePairs);
    Paired no = PairedRatio(t, "mode/" + n + "/noisy", "anchor/" + n + "/noisy", kModePairs);
    std::printf("%-14s %9.3f %9.3f %7.2f %9.3f %9.3f %7.2f  <= 3.0 (our normal)\n", m.name, sp.a, sp.b, sp.ratio, no.a,
                no.b, no.ratio);
    for (const Paired* p : {&sp, &no}) {
      if (std::isnan(worstOwn.ratio) || p->ratio > worstOwn.ratio) {
        worstOwn = *p;
        worstOwnName = n + (p == &sp ? ", sprite" : ", random alpha");
      }
    }
  }
  PrintResult("blend: 18 modes, slowest (" + worstOwnName + ")", worstOwn.a, "ms", "our normal", worstOwn.b,
              worstOwn.ratio, "<= 3.0");

  std::printf("\nPool: %d alternating runs with 1 and 4 workers and split over 4 plain threads; speed-up = median\n"
              "of the paired ratios against 1 worker; ours / plain = median of the paired ratios plain 4 / pool 4\n"
              "(load %.1f)\n",
              kPoolPairs, LoadAverage());
  std::printf("%-22s %9s %9s %8s %17s %9s %8s %8s  %s\n", "case", "4 ms", "1 ms", "speed-up", "pairs min..max",
              "plain ms", "speed-up", "ours/pl", "goal");
  for (const PoolCase& p : kPoolCases) {
    std::string base = std::string("pool/") + p.name + "/";
    const std::string plain = std::string("plain/") + p.name + "/4";
    Paired q = PairedRatio(t, base + "1", base + "4", kPoolPairs);
    Paired pl = PairedRatio(t, base + "1", plain, kPoolPairs);
    Paired vs = PairedRatio(t, plain, base + "4", kPoolPairs);
    std::printf("%-22s %9.3f %9.3f %7.2fx %7.2fx..%6.2fx %9.3f %7.2fx %7.2fx  %s\n",
                (std::string(p.name) + " 4 vs 1").c_str(), q.b, q.a, q.ratio, q.lo, q.hi, pl.b, pl.ratio, vs.ratio,
                p.note);
    if (p.goal) {
      // The pool gives at least 0.9 of the plain split's speed-up, and 3x
      // where the plain split reaches 3.3x (a machine whose memory or load
      // holds 4 plain threads below that has no 3x to give).
      PrintResult(std::string("blend: ") + p.name + ", 4 workers vs 1 (speed-up)", q.b, "ms", "1 worker", q.a, q.ratio,
                  pl.ratio >= kPlainFullSpeedUp ? p.goal : "-");
      PrintResult(std::string("blend: ") + p.name + ", 4 workers vs a plain 4-thread split", q.b, "ms", "plain split",
                  pl.b, vs.ratio, ">= 0.9");
    }
  }
  std::printf("%-22s %9.3f %9.3f %8s %17s  (hand-off cost of an empty post)\n", "pool empty post",
              ms("pool/empty/4"), ms("pool/empty/1"), "", "");
  return 0;
}
