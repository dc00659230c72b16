// One run prints, for a 1280 x 720 layer, every pixel filter in ms per
// megapixel and as a multiple of a memcpy of the same bytes; the box blurs
// at radius 64 against radius 1; scaling methods 10, 21, 31, 41 and 51
// (1280x720 -> 1920x1080, into a ready buffer) beside SDL's scaled blit,
// pixman's nearest and bilinear filters and its separable convolutions
// (methods 10 and 21 on one worker and on four; 4 workers against 1 for
// methods 21 and 41, beside a plain split of the same posted rows over 4
// threads, bench/plain_split.h); and rotation by 90 (against memcpy) and by
// 45 with each kernel. Every case runs in interleaved rounds with its anchor and the
// median of the rounds is reported, because the machine is shared.
//
//   build/bin/bench_imageops [rounds]
#include <SDL.h>
#include <pixman.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/plain_split.h"
#include "bench/result.h"
#include "core/tree.h"
#include "layer/filters.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/present_stretch.h"
#include "layer/rotate.h"
#include "layer/scale.h"
#include "layer/workers.h"

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr int32_t kOutWidth = 1920, kOutHeight = 1080;
constexpr size_t kBytes = static_cast<size_t>(kWidth) * kHeight * 4;

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs the case and its anchor alternately; the medians of both.
std::pair<double, double> Compare(int rounds, const std::function<void()>& run, const std::function<void()>& anchor) {
  std::vector<double> a, b;
  run();
  anchor();
  for (int i = 0; i < rounds; ++i) {
    a.push_back(Seconds(run));
    b.push_back(Seconds(anchor));
  }
  return {Median(a), Median(b)};
}

TreeNode* MakeLayer(const char* name, int32_t w, int32_t h, std::mt19937& rng) {
  LayerRecord* rec = CreateBlankLayerImage(name, w, h, 1, 0);
  for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) rec->pixels[i] = static_cast<uint8_t>(rng());
  rec->hasAlpha = 1;
  return FindTreeNode(g_layerRoot, name, 0);
}

// Processors this process may run on, and the 1-minute load average.
uint32_t UsableProcessors() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<uint32_t>(CPU_COUNT(&set)) : 0;
}
double LoadAverage() {
  double load[1] = {NAN};
  return getloadavg(load, 1) == 1 ? load[0] : NAN;
}

// The band posts one call of a scaling method makes, noted through the
// pool's post seam, to run the same rows on plain threads.
struct NotedPost {
  WorkerJob job;
  int32_t firstRow, endRow;
};
std::vector<NotedPost> g_notedPosts;
void NotePost(const WorkerJob& job, int32_t firstRow, int32_t endRow) {
  g_notedPosts.push_back({job, firstRow, endRow});
}
std::vector<NotedPost> PostsOf(const std::function<void()>& run) {
  g_notedPosts.clear();
  g_bandPostSeen = NotePost;
  run();
  g_bandPostSeen = nullptr;
  return g_notedPosts;
}

pixman_image_t* Wrap(uint8_t* pixels, int32_t w, int32_t h) {
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, reinterpret_cast<uint32_t*>(pixels), w * 4);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, atoi(argv[1])) : 9;
  InitPixelKernels();
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  std::mt19937 rng(1);
  TreeNode* src = MakeLayer("src", kWidth, kHeight, rng);
  TreeNode* dst = MakeLayer("dst", kWidth, kHeight, rng);
  LayerRecord* s = static_cast<LayerRecord*>(src->data);
  std::vector<uint8_t> copy(kBytes);
  auto memcpyAnchor = [&] { memcpy(copy.data(), s->pixels, kBytes); };
  const double mp = kWidth * kHeight / 1e6;

  printf("1280x720 layer, %d rounds, medians; anchor memcpy of %zu bytes\n\n", rounds, kBytes);
  printf("%-22s %10s %12s %10s\n", "filter", "ms", "ms/MP", "x memcpy");
  struct Filter {
    const char* name;
    int32_t number;
    int64_t level1, level2;
    int32_t fillMode;
  } filters[] = {
      {"brightness", FILTER_BRIGHTNESS, 200, 0, 0}, {"blur r=4 (alpha)", FILTER_BLUR, 4, 0, 0},
      {"box rows r=4", FILTER_BOX_ROWS, 4, 0, 0},   {"box columns r=4", FILTER_BOX_COLUMNS, 4, 0, 0},
      {"box both r=4", FILTER_BOX_BOTH, 4, 0, 0},   {"shadow r=4", FILTER_SHADOW, 4, 0, 0},
      {"box shadow r=4", FILTER_BOX_SHADOW, 4, 0, 0}, {"copy", FILTER_COPY_PLAYER, 0, 0, 0},
      {"shuffle 2 passes", FILTER_SHUFFLE, 4, 0, 0}, {"mirror", FILTER_MIRROR, 0, 0, 0},
      {"threshold", FILTER_THRESHOLD, 128, 0, 0},   {"mosaic 8", FILTER_MOSAIC, 8, 0, 0},
      {"waves", FILTER_WAVES, 6, 30, 0},            {"fill", FILTER_FILL, 0x80FF0000, 0, 3},
      {"alpha band", FILTER_ALPHA_BAND, 100, 900, 0}, {"negative", FILTER_NEGATIVE, 0, 0, 0},
      {"flip", FILTER_FLIP, 0, 0, 0},               {"sepia", FILTER_SEPIA, 0, 0, 0},
      {"swirl", FILTER_SWIRL, 900, 0, 0},
  };
  for (const Filter& f : filters) {
    auto [t, m] = Compare(rounds, [&] {
      ApplyFilter(f.number, src, dst, 0, 0, kWidth - 1, kHeight - 1, f.level1, f.level2, 1, f.fillMode);
    }, memcpyAnchor);
    printf("%-22s %10.3f %12.3f %10.1f\n", f.name, t * 1e3, t * 1e3 / mp, t / m);
  }
  for (int32_t filter : {FILTER_BOX_ROWS, FILTER_BOX_BOTH, FILTER_BOX_SHADOW}) {
    auto [r64, r1] = Compare(rounds, [&] { ApplyFilter(filter, src, dst, 0, 0, kWidth - 1, kHeight - 1, 64, 0, 1, 0); },
                             [&] { ApplyFilter(filter, src, dst, 0, 0, kWidth - 1, kHeight - 1, 1, 0, 1, 0); });
    printf("box filter %d: radius 64 / radius 1 = %.2f (goal <= 1.2)\n", filter, r64 / r1);
    const char* box = filter == FILTER_BOX_ROWS ? "rows" : filter == FILTER_BOX_BOTH ? "both" : "shadow";
    PrintResult(std::string("imageops: box ") + box + " radius 64", r64 * 1e3, "ms", "radius 1", r1 * 1e3, r64 / r1,
                "<= 1.2");
  }

  // Scaling into a ready buffer, against pixman on the same pixels.
  std::vector<uint8_t> out(static_cast<size_t>(kOutWidth) * 4 * (kOutHeight + 1) + 4);
  std::vector<uint8_t> pixOut(static_cast<size_t>(kOutWidth) * kOutHeight * 4);
  pixman_image_t* pSrc = Wrap(s->pixels, kWidth, kHeight);
  pixman_image_t* pDst = Wrap(pixOut.data(), kOutWidth, kOutHeight);
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_double_to_fixed(static_cast<double>(kWidth) / kOutWidth),
                              pixman_double_to_fixed(static_cast<double>(kHeight) / kOutHeight));
  auto pixmanWith = [&](pixman_filter_t filter, const pixman_fixed_t* params, int n) {
    return [&, filter, params, n] {
      pixman_image_set_transform(pSrc, &scale);
      pixman_image_set_filter(pSrc, filter, params, n);
      pixman_image_composite32(PIXMAN_OP_SRC, pSrc, nullptr, pDst, 0, 0, 0, 0, 0, 0, kOutWidth, kOutHeight);
    };
  };
  int nCubic = 0, nLanczos = 0;
  pixman_fixed_t* cubic = pixman_filter_create_separable_convolution(
      &nCubic, pixman_double_to_fixed(static_cast<double>(kWidth) / kOutWidth),
      pixman_double_to_fixed(static_cast<double>(kHeight) / kOutHeight), PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC,
      PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 4, 4);
  pixman_fixed_t* lanczos = pixman_filter_create_separable_convolution(
      &nLanczos, pixman_double_to_fixed(static_cast<double>(kWidth) / kOutWidth),
      pixman_double_to_fixed(static_cast<double>(kHeight) / kOutHeight), PIXMAN_KERNEL_LANCZOS2,
      PIXMAN_KERNEL_LANCZOS2, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 4, 4);
  int nLinearBox = 0;
  pixman_fixed_t* linearBox = pixman_filter_create_separable_convolution(
      &nLinearBox, pixman_double_to_fixed(static_cast<double>(kWidth) / kOutWidth),
      pixman_double_to_fixed(static_cast<double>(kHeight) / kOutHeight), PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR,
      PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 1, 1);
  printf("\nscaling 1280x720 -> 1920x1080 into a ready buffer\n");
  {
    auto [t, p] = Compare(rounds, [&] {
      ScaleBicubic(out.data(), s->pixels, 0, 0, kWidth - 1, kHeight - 1, kWidth, kHeight, kOutWidth, kOutHeight);
    }, pixmanWith(PIXMAN_FILTER_SEPARABLE_CONVOLUTION, cubic, nCubic));
    printf("method 31 bicubic      %8.2f ms, pixman cubic convolution %8.2f ms: %.2fx\n", t * 1e3, p * 1e3, t / p);
  }
  // Methods 10 and 21 are the frame stretchers: nearest against SDL's
  // scaled blit (pixman's nearest filter beside it), bilinear (job 21)
  // against pixman's bilinear filter, each on one worker and on four.
  SDL_Surface* sdlSrc = SDL_CreateRGBSurfaceWithFormatFrom(s->pixels, kWidth, kHeight, 32, kWidth * 4,
                                                           SDL_PIXELFORMAT_ARGB8888);
  SDL_Surface* sdlDst = SDL_CreateRGBSurfaceWithFormat(0, kOutWidth, kOutHeight, 32, SDL_PIXELFORMAT_ARGB8888);
  SDL_SetSurfaceBlendMode(sdlSrc, SDL_BLENDMODE_NONE);
  auto sdlNearest = [&] {
    SDL_Rect to{0, 0, kOutWidth, kOutHeight};
    SDL_BlitScaled(sdlSrc, nullptr, sdlDst, &to);
  };
  auto nearest = [&] {
    StretchFrameThreaded(out.data(), s->pixels, 0, 0, kWidth - 1, kHeight - 1, kWidth, kHeight, kOutWidth,
                         kOutHeight);
  };
  auto bilinear = [&] {
    StretchFrameThreadedMmx(out.data(), s->pixels, 0, 0, (kWidth - 1) * 100, (kHeight - 1) * 100, kWidth, kHeight,
                            kOutWidth * 100, kOutHeight * 100);
  };
  for (uint8_t workers : {1, 4}) {
    g_workerCount = workers;
    StartWorkerThreads();
    auto [tn, sdl] = Compare(rounds, nearest, sdlNearest);
    auto [tn2, pn] = Compare(rounds, nearest, pixmanWith(PIXMAN_FILTER_NEAREST, nullptr, 0));
    auto [tb, pb] = Compare(rounds, bilinear, pixmanWith(PIXMAN_FILTER_BILINEAR, nullptr, 0));
    const char* goal = workers == 1 ? " (goal <= 1.0)" : "";
    printf("method 10, %d worker%s   %8.2f ms, SDL_BlitScaled %8.2f ms: %.2fx%s; pixman nearest %8.2f ms: %.2fx\n",
           workers, workers > 1 ? "s" : " ", tn * 1e3, sdl * 1e3, tn / sdl, goal, pn * 1e3, tn2 / pn);
    printf("method 21, %d worker%s   %8.2f ms, pixman bilinear %8.2f ms: %.2fx%s\n", workers, workers > 1 ? "s" : " ",
           tb * 1e3, pb * 1e3, tb / pb, goal);
    if (workers == 1) {
      PrintResult("imageops: scale method 10, 1 worker", tn * 1e3, "ms", "SDL_BlitScaled", sdl * 1e3, tn / sdl, "<= 1.0");
      PrintResult("imageops: scale method 21, 1 worker", tb * 1e3, "ms", "pixman bilinear", pb * 1e3, tb / pb, "<= 1.0");
    }
    StopWorkerThreads();
  }
  auto supersample = [&] {
    ScaleSupersample(out.data(), s->pixels, 0, 0, (kWidth - 1) * 100, (kHeight - 1) * 100, kWidth, kHeight,
                     kOutWidth * 100, kOutHeight * 100);
  };
  // One worker against four, alternating round by round (the pool is
  // restarted between rounds, outside the timing, and warmed by two calls).
  // 1 worker is the poster alone, 4 are the poster and 3 pool threads; the
  // goal needs 4 free processors, so those usable and the load are printed.
  for (const auto& method : {std::pair<const char*, std::function<void()>>{"method 21", bilinear},
                             std::pair<const char*, std::function<void()>>{"method 41", supersample}}) {
    const char* name = method.first;
    const std::function<void()>& run = method.second;
    std::vector<double> one, four, plain, ratios, plainRatios, oursToPlain;
    const double loadBefore = LoadAverage();
    for (int i = 0; i < rounds; ++i) {
      for (uint8_t workers : {1, 4}) {
        g_workerCount = workers;
        StartWorkerThreads();
        run();
        run();
        (workers == 1 ? one : four).push_back(Seconds([&] {
          for (int k = 0; k < 3; ++k) run();
        }) / 3);
        StopWorkerThreads();
      }
      // The same rows on 4 plain threads: the method's posts of this round
      // (its tables filled by that call), run again the plain way.
      {
        const std::vector<NotedPost> posts = PostsOf(run);
        PlainSplit split(4);
        auto plainRun = [&] {
          for (const NotedPost& p : posts) split.Run(p.job, p.firstRow, p.endRow);
        };
        plainRun();
        plainRun();
        plain.push_back(Seconds([&] {
          for (int k = 0; k < 3; ++k) plainRun();
        }) / 3);
      }
      ratios.push_back(one.back() / four.back());
      plainRatios.push_back(one.back() / plain.back());
      oursToPlain.push_back(plain.back() / four.back());
    }
    const double plainSpeedUp = Median(plainRatios);
    printf("%s, 4 workers %8.2f ms, 1 worker %8.2f ms: %.2fx faster (goal >= 3x where the plain split reaches 3.3x;"
           " %u processors usable, load %.1f-%.1f)\n",
           name, Median(four) * 1e3, Median(one) * 1e3, Median(ratios), UsableProcessors(), loadBefore, LoadAverage());
    printf("%s, split over 4 plain threads %8.2f ms: %.2fx faster than 1 worker; the pool %.2f of it (goal >= 0.9)\n",
           name, Median(plain) * 1e3, plainSpeedUp, Median(oursToPlain));
    PrintResult(std::string("imageops: scale ") + name + ", 4 workers vs 1 (speed-up)", Median(four) * 1e3, "ms",
                "1 worker", Median(one) * 1e3, Median(ratios), plainSpeedUp >= 3.3 ? ">= 3" : "-");
    PrintResult(std::string("imageops: scale ") + name + ", 4 workers vs a plain 4-thread split", Median(four) * 1e3,
                "ms", "plain split", Median(plain) * 1e3, Median(oursToPlain), ">= 0.9");
  }
  SDL_FreeSurface(sdlSrc);
  SDL_FreeSurface(sdlDst);
  // Method 41 takes four bilinear samples per output pixel: beside pixman's
  // separable convolution of the same kind (linear reconstruction, a box
  // over the output pixel, two subsamples per axis) and its bilinear filter
  // (one sample per pixel).
  for (uint8_t workers : {1, 4}) {
    g_workerCount = workers;
    StartWorkerThreads();
    auto [t, c] = Compare(rounds, supersample, pixmanWith(PIXMAN_FILTER_SEPARABLE_CONVOLUTION, linearBox, nLinearBox));
    auto [t2, p] = Compare(rounds, supersample, pixmanWith(PIXMAN_FILTER_BILINEAR, nullptr, 0));
    printf("method 41, %d worker%s   %8.2f ms, pixman linear-box convolution %8.2f ms: %.2fx; pixman bilinear %8.2f ms: "
           "%.2fx\n",
           workers, workers > 1 ? "s" : " ", t * 1e3, c * 1e3, t / c, p * 1e3, t2 / p);
    StopWorkerThreads();
  }
  {
    auto [t, p] = Compare(rounds, [&] { ScaleLanczos(out.data(), s->pixels, kWidth, kHeight, kOutWidth, kOutHeight); },
                          pixmanWith(PIXMAN_FILTER_SEPARABLE_CONVOLUTION, lanczos, nLanczos));
    printf("method 51 Lanczos-2    %8.2f ms, pixman Lanczos-2 convolution %8.2f ms: %.2fx\n", t * 1e3, p * 1e3, t / p);
  }

  // Rotation into a layer of the same size (its buffer is reused).
  printf("\nrotation of 1280x720\n");
  {
    auto [t, m] = Compare(rounds, [&] { RotateLayerImage(src, dst, 90, true, ROTATE_MODE_SPAN); }, memcpyAnchor);
    printf("90 degrees             %8.2f ms: %.1fx memcpy (goal <= 2)\n", t * 1e3, t / m);
    PrintResult("imageops: rotation by 90", t * 1e3, "ms", "memcpy", m * 1e3, t / m, "<= 2");
  }
  pixman_transform_t turn;
  pixman_transform_init_rotate(&turn, pixman_double_to_fixed(std::cos(M_PI / 4)), pixman_double_to_fixed(std::sin(M_PI / 4)));
  pixman_image_t* pSame = Wrap(copy.data(), kWidth, kHeight);
  auto pixmanTurnWith = [&](pixman_filter_t filter, const pixman_fixed_t* params, int n) {
    return [&, filter, params, n] {
      pixman_image_set_transform(pSrc, &turn);
      pixman_image_set_filter(pSrc, filter, params, n);
      pixman_image_composite32(PIXMAN_OP_SRC, pSrc, nullptr, pSame, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    };
  };
  // A turn keeps the scale: the convolution is linear with a one-pixel box.
  int nTurnBox = 0;
  pixman_fixed_t* turnBox = pixman_filter_create_separable_convolution(
      &nTurnBox, pixman_fixed_1, pixman_fixed_1, PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_LINEAR, PIXMAN_KERNEL_BOX,
      PIXMAN_KERNEL_BOX, 1, 1);
  const char* names[3] = {"45, mode 11", "45, mode 12", "45, smoothing"};
  for (int k = 0; k < 3; ++k) {
    auto turn45 = [&] {
      if (k == 2) {
        RotateLayerImage2(src, dst, 45, true);
      } else {
        RotateLayerImage(src, dst, 45, true, k == 0 ? ROTATE_MODE_CLEARED : ROTATE_MODE_SPAN);
      }
    };
    auto [t, p] = Compare(rounds, turn45, pixmanTurnWith(PIXMAN_FILTER_BILINEAR, nullptr, 0));
    auto [t2, c] = Compare(rounds, turn45, pixmanTurnWith(PIXMAN_FILTER_SEPARABLE_CONVOLUTION, turnBox, nTurnBox));
    printf("%-22s %8.2f ms, pixman bilinear rotation %8.2f ms: %.2fx; pixman linear-box convolution %8.2f ms: %.2fx\n",
           names[k], t * 1e3, p * 1e3, t / p, c * 1e3, t2 / c);
  }
  free(turnBox);
  free(cubic);
  free(lanczos);
  free(linearBox);
  pixman_image_unref(pSrc);
  pixman_image_unref(pDst);
  pixman_image_unref(pSame);
  return 0;
}
