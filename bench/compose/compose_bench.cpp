// One run prints the compositor's and the stretchers' times against their
// anchors, each ratio beside its goal:
//  - 8 full-screen 1280x720 layers with per-pixel alpha composed into the
//    frame by the real draw step (whole-frame redraw) on 1 worker, against
//    pixman filling the frame and compositing the same layers (premultiplied)
//    with OVER; the same on 4 workers against 1;
//  - a 64x64 sprite moving over that scene: one frame's draw step (marking,
//    drawing, reset) against the full-frame composition;
//  - 1280x720 -> 1920x1080: the nearest worker stretch (1 worker) against
//    SDL_BlitScaled, StretchFrame and the bilinear worker stretch (1 worker)
//    against pixman's bilinear SRC, the worker stretch on 4 workers;
//  - under load (as many busy threads as processors): the composition on 4
//    workers against 1, and the cost of an empty post.
// The 4-worker composition is also set against a plain split of the same
// kernels over 4 std::threads (each thread its quarter of the rows through
// all 8 layers, no wait between layers): what 4 threads can get out of this
// machine, memory included. 1 worker is the poster alone; 4 workers are the
// poster and 3 pool threads. Every compared pair runs in alternating rounds
// (the machine is shared); each figure is the median over the rounds, and
// the processors this process may use and the load average are printed
// with the figures: the 4-worker goals need 4 free processors.
//
//   build/bin/bench_compose [rounds]
//   build/bin/bench_compose sprite [workers] [frames]   (only the sprite
//   frames, for a profiler: prints the time of one)
//   build/bin/bench_compose full [workers] [frames]     (only full frames)
#include <SDL.h>
#include <pixman.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "bench/result.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/blend.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/pixel_tables.h"
#include "layer/present_stretch.h"
#include "layer/workers.h"

namespace {

constexpr int32_t kW = 1280, kH = 720, kOutW = 1920, kOutH = 1080, kLayers = 8;

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? NAN : v[v.size() / 2];
}

// Runs each case `reps` times per round, the cases in turn, for `rounds`
// rounds; returns each case's median time per run in ms.
std::vector<double> Interleave(const std::vector<std::function<void()>>& cases, int32_t rounds, int32_t reps) {
  std::vector<std::vector<double>> times(cases.size());
  for (int32_t r = 0; r < rounds; r++) {
    for (size_t c = 0; c < cases.size(); c++) {
      double t0 = Now();
      for (int32_t i = 0; i < reps; i++) cases[c]();
      times[c].push_back((Now() - t0) / reps);
    }
  }
  std::vector<double> out;
  for (auto& t : times) out.push_back(Median(t));
  return out;
}

// A restarted pool, warmed up by a few empty posts (a running game does
// not restart its pool between frames).
void SetWorkers(uint8_t n) {
  StopWorkerThreads();
  g_workerCount = n;
  StartWorkerThreads();
  WorkerJob empty{};
  for (int32_t i = 0; i < 4; i++) PostWorkerJobs(empty, 4);
}

// Processors this process may run on, and the 1-minute load average.
uint32_t UsableProcessors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<uint32_t>(CPU_COUNT(&set))
                                                     : std::thread::hardware_concurrency();
}
double LoadAverage() {
  double load[1] = {NAN};
  return getloadavg(load, 1) == 1 ? load[0] : NAN;
}

// Window 0 with its root "W0" and eight full-frame layers with alpha.
struct Scene {
  std::vector<std::vector<uint8_t>> premultiplied;
  TreeNode* root = nullptr;
  TreeNode* sprite = nullptr;

  Scene() {
    g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    g_layerRoot->data = calloc(1, sizeof(LayerRecord));
    snprintf(g_layerPath, sizeof g_layerPath, "W0");
    CreateBlankLayerImage("W0", kW, kH, 1, 1);
    root = FindTreeNode(g_layerRoot, "W0", 1);
    CreateWindowRecords();
    g_windows[0]->width = kW;
    g_windows[0]->height = kH;
    g_windows[0]->shown = 1;
    g_windows[0]->rootLayer = root;
    ReallocWindowImage(0, kW, kH);
    std::mt19937 rng(7);
    for (int32_t i = 0; i < kLayers; i++) {
      char path[32];
      snprintf(path, sizeof path, "W0/l%d", i);
      LayerRecord* rec = CreateBlankLayerImage(path, kW, kH, i + 1, 0);
      rec->hasAlpha = 1;
      std::vector<uint8_t> pm(static_cast<size_t>(kW) * kH * 4);
      for (int32_t y = 0; y < kH; y++) {
        for (int32_t x = 0; x < kW; x++) {
          uint8_t* p = rec->pixels + (static_cast<size_t>(y) * kW + x) * 4;
          // Soft discs of different places: opaque, clear and edge pixels.
          double dx = (x - 160.0 * i - 100) / 300.0, dy = (y - 360.0) / 250.0;
          double e = (1.0 - std::sqrt(dx * dx + dy * dy)) * 12.0;
          int32_t a = e <= 0 ? 0 : (e >= 1 ? 255 : static_cast<int32_t>(e * 255));
          p[0] = static_cast<uint8_t>(rng());
          p[1] = static_cast<uint8_t>(x + i * 30);
          p[2] = static_cast<uint8_t>(y);
          p[3] = static_cast<uint8_t>(a);
          uint8_t* q = &pm[(static_cast<size_t>(y) * kW + x) * 4];
          for (int32_t c = 0; c < 3; c++) q[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
          q[3] = static_cast<uint8_t>(a);
        }
      }
      premultiplied.push_back(std::move(pm));
    }
    LayerRecord* s = CreateBlankLayerImage("W0/sprite", 64, 64, 100, 0);
    s->hasAlpha = 1;
    for (int32_t i = 0; i < 64 * 64; i++) {
      const int32_t x = i % 64, y = i / 64;
      s->pixels[i * 4 + 2] = 255;
      s->pixels[i * 4 + 3] = static_cast<uint8_t>((x - 32) * (x - 32) + (y - 32) * (y - 32) < 900 ? 255 : 0);
    }
    sprite = FindTreeNode(g_layerRoot, "W0/sprite", 0);
    s->x = 100;
    s->y = 100;
  }
  LayerRecord* Root() const { return static_cast<LayerRecord*>(root->data); }
  // Rows t/threads .. (t+1)/threads of the full frame's work: cleared, then
  // the 8 layers blended into them.
  void FrameBand(int32_t t, int32_t threads) {
    LayerRecord* frame = Root();
    const int32_t y0 = kH * t / threads, y1 = kH * (t + 1) / threads;
    g_kernels.fillZero(frame->pixels + static_cast<size_t>(y0) * kW * 4, (y1 - y0) * kW * 4);
    for (int32_t i = 0; i < kLayers; i++) {
      char path[32];
      snprintf(path, sizeof path, "W0/l%d", i);
      const auto* layer = static_cast<LayerRecord*>(FindTreeNode(g_layerRoot, path, 0)->data);
      WorkerJob job{};
      job.code = JOB_ALPHA_BLEND;
      job.bandBegin = y0;
      job.bandEnd = y1;
      job.blend.width = kW;
      job.blend.dstPixels = frame->pixels;
      job.blend.dstWidth = kW;
      job.blend.srcPixels = layer->pixels;
      job.blend.srcWidth = kW;
      job.blend.blendMode = layer->blendMode;
      job.blend.alpha = layer->alpha;
      RunWorkerJob(job);
    }
  }
  void FullFrame() {
    MarkWholeImageDirty(Root());
    Root()->dirty = 1;
    DrawWindowFrame(0);
    ResetDirtyRects(g_layerRoot->firstChild);
  }
  // One frame with the sprite moved a few pixels; it turns back at the edges
  // of its range (a jump back to the start would redraw the bounding box of
  // both ends, most of the frame, once every few hundred frames).
  int32_t stepX = 3, stepY = 2;
  void SpriteFrame() {
    auto* s = static_cast<LayerRecord*>(sprite->data);
    MarkLayerDirty(sprite);
    if (s->x + stepX < 100 || s->x + stepX >= 1100) stepX = -stepX;
    if (s->y + stepY < 100 || s->y + stepY >= 600) stepY = -stepY;
    s->x += stepX;
    s->y += stepY;
    MarkLayerDirty(sprite);
    DrawWindowFrame(0);
    ResetDirtyRects(g_layerRoot->firstChild);
  }
};

// The anchor of the 4-worker composition: the same frame's work split over
// this thread and 3 plain threads kept for the run, which meet at a barrier
// once before and once after each frame (the pool's posts hand off once per
// layer, and their bands are taken, not fixed).
struct PlainSplit {
  static constexpr int32_t kThreads = 4;
  Scene& scene;
  std::barrier<> meet{kThreads};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit PlainSplit(Scene& s) : scene(s) {
    for (int32_t t = 1; t < kThreads; t++) {
      threads.emplace_back([this, t] {
        for (;;) {
          meet.arrive_and_wait();
          if (stop.load()) return;
          scene.FrameBand(t, kThreads);
          meet.arrive_and_wait();
        }
      });
    }
  }
  void Frame() {
    meet.arrive_and_wait();
    scene.FrameBand(0, kThreads);
    meet.arrive_and_wait();
  }
  ~PlainSplit() {
    stop = true;
    meet.arrive_and_wait();
    for (auto& t : threads) t.join();
  }
};

// A row of the table; one with a goal (on ours / anchor) is also summarised
// for scripts/bench.sh.
void Row(const char* name, double ours, double other, const char* goal, const char* anchorName = nullptr,
         const char* goalOp = nullptr) {
  std::printf("%-44s %9.3f %9.3f %7.3f  %s\n", name, ours, other, ours / other, goal);
  if (goalOp) PrintResult(std::string("compose: ") + name, ours, "ms", anchorName, other, ours / other, goalOp);
}

}  // namespace

int main(int argc, char** argv) {
  const bool spriteOnly = argc > 1 && std::strcmp(argv[1], "sprite") == 0;
  const bool fullOnly = argc > 1 && std::strcmp(argv[1], "full") == 0;
  const int32_t rounds = argc > 1 && !spriteOnly && !fullOnly ? std::max(1, atoi(argv[1])) : 9;
  g_allowSse = g_allowSse2 = 1;
  InitPixelKernels();
  BuildProductTables();
  InstallBlendTables();
  Scene scene;
  if (spriteOnly || fullOnly) {
    const auto workers = static_cast<uint8_t>(argc > 2 ? std::clamp(atoi(argv[2]), 1, 4) : 1);
    const int32_t frames = argc > 3 ? std::max(1, atoi(argv[3])) : (spriteOnly ? 200000 : 2000);
    SetWorkers(workers);
    scene.FullFrame();
    const double t0 = Now();
    for (int32_t i = 0; i < frames; i++) spriteOnly ? scene.SpriteFrame() : scene.FullFrame();
    std::printf("%s frame, %u worker%s: %.4f ms\n", spriteOnly ? "64x64 sprite" : "full", workers,
                workers > 1 ? "s" : "", (Now() - t0) / frames);
    SetWorkers(1);
    return 0;
  }

  // pixman: the frame filled, then the eight premultiplied layers OVER it.
  std::vector<uint32_t> pixFrame(static_cast<size_t>(kW) * kH);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, pixFrame.data(), kW * 4);
  std::vector<pixman_image_t*> srcs;
  for (auto& pm : scene.premultiplied)
    srcs.push_back(pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(pm.data()), kW * 4));
  auto pixmanCompose = [&] {
    pixman_box32_t box{0, 0, kW, kH};
    pixman_color_t clear{0, 0, 0, 0};
    pixman_image_fill_boxes(PIXMAN_OP_SRC, dst, &clear, 1, &box);
    for (pixman_image_t* s : srcs) pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, kH);
  };

  std::printf("1280x720 frame, %d rounds, medians (ratio = ours / anchor); %u processors usable, load average %.1f\n",
              rounds, UsableProcessors(), LoadAverage());
  std::printf("%-44s %9s %9s %7s  %s\n", "case", "ours ms", "anchor ms", "ratio", "goal");

  SetWorkers(1);
  auto full1 = Interleave({[&] { scene.FullFrame(); }, pixmanCompose}, rounds, 3);
  Row("8 layers with alpha, full frame, 1 worker", full1[0], full1[1], "<= 1.0 (pixman fill + 8 x OVER)",
      "pixman fill + 8 x OVER", "<= 1.0");

  // 1 and 4 workers alternate, with the plain 4-thread split between.
  std::vector<double> one, four, plain, ratios, plainRatios;
  const double loadBefore = LoadAverage();
  for (int32_t r = 0; r < rounds; r++) {
    // Each side gets one frame untimed after its set-up, as the split does.
    SetWorkers(1);
    scene.FullFrame();
    double t0 = Now();
    for (int32_t i = 0; i < 5; i++) scene.FullFrame();
    one.push_back((Now() - t0) / 5);
    SetWorkers(4);
    scene.FullFrame();
    t0 = Now();
    for (int32_t i = 0; i < 5; i++) scene.FullFrame();
    four.push_back((Now() - t0) / 5);
    {
      PlainSplit split(scene);
      split.Frame();
      t0 = Now();
      for (int32_t i = 0; i < 5; i++) split.Frame();
      plain.push_back((Now() - t0) / 5);
    }
    ratios.push_back(one.back() / four.back());
    plainRatios.push_back(one.back() / plain.back());
  }
  std::printf("%-44s %9.3f %9.3f %7.2fx  >= 3x faster (on 4 free processors; load %.1f-%.1f)\n",
              "8 layers, full frame, 4 workers vs 1", Median(four), Median(one), Median(ratios), loadBefore,
              LoadAverage());
  PrintResult("compose: 8 layers, full frame, 4 workers vs 1 (speed-up)", Median(four), "ms", "1 worker", Median(one),
              Median(ratios), ">= 3");
  std::printf("%-44s %9.3f %9.3f %7.2fx  (printed: what 4 threads get here)\n",
              "  anchor: plain 4-thread split vs 1", Median(plain), Median(one), Median(plainRatios));

  for (uint8_t n : {1, 4}) {
    SetWorkers(n);
    auto sprite = Interleave({[&] { scene.SpriteFrame(); }, [&] { scene.FullFrame(); }}, rounds, 5);
    char name[64];
    snprintf(name, sizeof name, "64x64 sprite frame vs full frame, %d worker%s", n, n > 1 ? "s" : "");
    Row(name, sprite[0], sprite[1], "<= 0.02 (1/50 of the full frame)", "full frame", "<= 0.02");
  }

  // Stretching 1280x720 -> 1920x1080.
  std::vector<uint8_t> frame(static_cast<size_t>(kW) * 4 * kH + kW * 4 + 4);
  memcpy(frame.data(), scene.Root()->pixels, static_cast<size_t>(kW) * kH * 4);
  std::vector<uint8_t> out(static_cast<size_t>(kOutW) * kOutH * 4);
  SDL_Surface* sdlSrc = SDL_CreateRGBSurfaceWithFormatFrom(frame.data(), kW, kH, 32, kW * 4, SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface* sdlDst =
      SDL_CreateRGBSurfaceWithFormatFrom(out.data(), kOutW, kOutH, 32, kOutW * 4, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(sdlSrc, SDL_BLENDMODE_NONE);
  SetWorkers(1);
  auto nearest = Interleave(
      {[&] { StretchFrameThreaded(out.data(), frame.data(), 0, 0, kW - 1, kH - 1, kW, kH, kOutW, kOutH); },
       [&] { SDL_BlitScaled(sdlSrc, nullptr, sdlDst, nullptr); }},
      rounds, 3);
  Row("nearest 1920x1080, job 11 on 1 worker", nearest[0], nearest[1], "<= 1.0 (SDL_BlitScaled)", "SDL_BlitScaled",
      "<= 1.0");

  pixman_image_t* pSrc =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, reinterpret_cast<uint32_t*>(frame.data()), kW * 4);
  pixman_image_t* pDst =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, kOutW, kOutH, reinterpret_cast<uint32_t*>(out.data()), kOutW * 4);
  pixman_transform_t tr;
  pixman_transform_init_scale(&tr, pixman_double_to_fixed(static_cast<double>(kW) / kOutW),
                              pixman_double_to_fixed(static_cast<double>(kH) / kOutH));
  pixman_image_set_transform(pSrc, &tr);
  pixman_image_set_filter(pSrc, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  auto pixmanBilinear = [&] {
    pixman_image_composite32(PIXMAN_OP_SRC, pSrc, nullptr, pDst, 0, 0, 0, 0, 0, 0, kOutW, kOutH);
  };
  const int32_t x1 = (kW - 1) * 100, y1 = (kH - 1) * 100;
  auto smooth = Interleave(
      {[&] { StretchFrame(out.data(), frame.data(), 0, 0, x1, y1, kW, kH, kOutW * 100, kOutH * 100); },
       [&] { StretchFrameThreadedMmx(out.data(), frame.data(), 0, 0, x1, y1, kW, kH, kOutW * 100, kOutH * 100); },
       pixmanBilinear},
      rounds, 2);
  Row("smoothed 1920x1080, StretchFrame, 1 thread", smooth[0], smooth[2], "<= 1.0 (pixman bilinear SRC)",
      "pixman bilinear", "<= 1.0");
  Row("smoothed 1920x1080, job 21 on 1 worker", smooth[1], smooth[2], "<= 1.0 (pixman bilinear SRC)",
      "pixman bilinear", "<= 1.0");
  SetWorkers(4);
  auto smooth4 = Interleave(
      {[&] { StretchFrameThreadedMmx(out.data(), frame.data(), 0, 0, x1, y1, kW, kH, kOutW * 100, kOutH * 100); },
       pixmanBilinear},
      rounds, 2);
  Row("smoothed 1920x1080, job 21 on 4 workers", smooth4[0], smooth4[1], "(printed)");

  // Under load: busy threads on every processor.
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  const double loadBeforeBusy = LoadAverage();
  for (uint32_t i = 0; i < UsableProcessors(); i++) {
    load.emplace_back([&stop] {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  }
  one.clear();
  four.clear();
  ratios.clear();
  std::vector<double> posts, alonePosts;
  // A running game's pool has been posting for a while: 2 frames after
  // each restart are not timed, then 20 are (the pool's reaction to slow
  // hand-offs spans several frames). The slowest frame of each is kept
  // against the 16 ms frame budget.
  double slowest1 = 0, slowest4 = 0;
  auto timeFrames = [&](std::vector<double>& times, double& slowest) {
    for (int32_t i = 0; i < 2; i++) scene.FullFrame();
    const double start = Now();
    for (int32_t i = 0; i < 20; i++) {
      const double t0 = Now();
      scene.FullFrame();
      slowest = std::max(slowest, Now() - t0);
    }
    times.push_back((Now() - start) / 20);
  };
  for (int32_t r = 0; r < rounds; r++) {
    SetWorkers(1);
    timeFrames(one, slowest1);
    // The same empty posts on the poster alone: what the loaded machine
    // costs any 50 back-to-back calls (the poster loses its processor too).
    WorkerJob empty{};
    for (int32_t i = 0; i < 50; i++) {
      const double t0 = Now();
      PostWorkerJobs(empty, 4);
      alonePosts.push_back((Now() - t0) * 1000.0);
    }
    SetWorkers(4);
    timeFrames(four, slowest4);
    ratios.push_back(one.back() / four.back());
    for (int32_t i = 0; i < 50; i++) {
      const double t0 = Now();
      PostWorkerJobs(empty, 4);
      posts.push_back((Now() - t0) * 1000.0);
    }
  }
  stop = true;
  for (auto& t : load) t.join();
  std::printf("%-44s %9.3f %9.3f %7.2fx  >= 1x (4 workers at least as fast; %u busy threads, load before %.1f)\n",
              "under load: 8 layers, 4 workers vs 1", Median(four), Median(one), Median(ratios), UsableProcessors(),
              loadBeforeBusy);
  std::printf("%-44s %9.3f %9.3f %7.2fx  <= 16 ms (the frame budget; 1 worker beside it)\n",
              "under load: slowest frame, 4 workers vs 1", slowest4, slowest1, slowest4 / slowest1);
  PrintResult("compose under load: 8 layers, 4 workers vs 1 (speed-up)", Median(four), "ms", "1 worker", Median(one),
              Median(ratios), ">= 1");
  PrintResult("compose under load: slowest frame, 4 workers", slowest4, "ms", "frame budget", 16.0, slowest4 / 16.0,
              "<= 1.0");
  double mean = 0, aloneMean = 0;
  for (double p : posts) mean += p / static_cast<double>(posts.size());
  for (double p : alonePosts) aloneMean += p / static_cast<double>(alonePosts.size());
  std::printf("%-44s %9.1f us (median %.1f us; 1 worker: mean %.1f us)  <= 50 us mean\n",
              "under load: one empty post on 4 workers, mean", mean, Median(posts), aloneMean);
  PrintResult("compose under load: one empty post on 4 workers, mean", mean, "us", "budget", 50.0, mean / 50.0,
              "<= 1.0");
  SetWorkers(1);
  return 0;
}
