// The drawing worker pool: bands, byte-identical results for 1 to 4
// workers on every job type, the idle count, shutdown, and posters on
// several threads at once (run this file under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/globals.h"
#include "layer/workers.h"
#include "pixel_test_util.h"
#include "support/test_platform.h"
#include "support/wait.h"

namespace {

// Starts a pool of `count` workers for the scope.
// The machine as the pool sees it: only the poster runnable, unless a test
// says otherwise (the real count follows whatever else runs meanwhile).
std::atomic<int32_t> g_runnableThreads{1};
int32_t FakeRunnableThreads() { return g_runnableThreads.load(); }

struct Pool {
  explicit Pool(uint8_t count, int32_t runnable = 1) {
    g_runnableThreads = runnable;
    g_platform.runnableThreads = FakeRunnableThreads;
    g_workerCount = count;
    EXPECT_EQ(StartWorkerThreads(), 0);
    EXPECT_EQ(RunningWorkerCount(), count);
  }
  ~Pool() {
    StopWorkerThreads();
    PlatformResetServices();
  }
};

struct Image {
  int32_t width, height;
  std::vector<uint8_t> pixels;
  Image(int32_t w, int32_t h, std::mt19937& rng, int alphaKind) : width(w), height(h) {
    // Rows plus the slack a stretch may read past the end.
    pixels.resize(static_cast<size_t>(w) * 4 * (h + 1) + 4);
    FillRandom(rng, pixels.data(), pixels.size(), alphaKind);
  }
  Image(int32_t w, int32_t h) : width(w), height(h) {}
};

Image CopyOf(const Image& from) {
  Image to(from.width, from.height);
  to.pixels.resize(from.pixels.size());
  memcpy(to.pixels.data(), from.pixels.data(), from.pixels.size());
  return to;
}

// A blend of a 50 x 30 layer (and mask) into a 61 x 37 destination: 23 rows
// of 41 pixels from layer (5, 4) to destination (13, 9).
WorkerJob BlendJobFor(int32_t code, int32_t mode, int32_t alpha, Image& dst, const Image& src, const Image& mask) {
  WorkerJob job{};
  job.code = code;
  BlendJob& b = job.blend;
  b.width = 41;
  b.srcX = 5;
  b.srcY = 4;
  b.dstX = 13;
  b.dstY = 9;
  b.dstPixels = dst.pixels.data();
  b.dstWidth = dst.width;
  b.srcPixels = src.pixels.data();
  b.srcWidth = src.width;
  b.blendMode = mode;
  b.alpha = alpha;
  b.maskProgress = 140;
  b.maskSlope = 40;
  b.maskPixels = mask.pixels.data();
  b.maskWidth = mask.width;
  return job;
}

kref::Table TableOf(int32_t code) {
  switch (code) {
    case JOB_BLEND: return kref::TABLE_OPAQUE;
    case JOB_ALPHA_BLEND: return kref::TABLE_SRC_ALPHA;
    case JOB_BLEND_MASKED: return kref::TABLE_MASK;
    default: return kref::TABLE_MASK_SRC_ALPHA;
  }
}

// The model's result of a blend job: every row through the model kernel.
std::vector<uint8_t> ModelBlend(const WorkerJob& job, int32_t rows, const Image& dst) {
  std::vector<uint8_t> out = dst.pixels;
  const BlendJob& b = job.blend;
  kref::Set set = g_kernels.blendLevel == KERNEL_SET_MMX.blendLevel || g_kernels.blendLevel == KERNEL_SET_MMX_AVX2.blendLevel
                      ? kref::SET_MMX
                      : kref::SET_SSE;
  int32_t parity = job.code == JOB_ALPHA_BLEND_MASKED ? 0 : b.alpha >> 8;
  for (int32_t y = 0; y < rows; y++) {
    uint8_t* d = out.data() + ((b.dstY + y) * b.dstWidth + b.dstX) * 4;
    const uint8_t* s = b.srcPixels + ((b.srcY + y) * b.srcWidth + b.srcX) * 4;
    const uint8_t* m = b.maskPixels + ((b.srcY + y) * b.maskWidth + b.srcX) * 4;
    kref::Blend(TableOf(job.code), b.blendMode, parity, set, d, s, m, b.alpha, b.maskProgress, b.maskSlope,
                b.width * 4, g_maskWeights);
  }
  return out;
}

}  // namespace

TEST(WorkerPool, BandsCoverAllRowsWithoutOverlap) {
  struct Case {
    int32_t rows;
    uint32_t workers;
    std::vector<int32_t> starts;  // workers + 1 entries
  };
  const Case cases[] = {
      {10, 4, {0, 2, 5, 7, 10}}, {10, 1, {0, 10}}, {3, 4, {0, 0, 1, 2, 3}},
      {0, 3, {0, 0, 0, 0}},      {7, 2, {0, 3, 7}}, {720, 3, {0, 240, 480, 720}},
  };
  for (const Case& c : cases) {
    for (uint32_t i = 0; i <= c.workers; i++) {
      EXPECT_EQ(WorkerBandStart(c.rows, i, c.workers), c.starts[i]) << c.rows << " rows, worker " << i;
    }
  }
}

TEST(WorkerPool, BlendJobsGiveTheSameBytesOnOneToFourWorkers) {
  EnsurePixelTables();
  std::mt19937 rng(8);
  for (int32_t i = 0; i < 256; i++) g_maskWeights[i] = static_cast<int32_t>(rng() % 258) - 1;
  const Image src(50, 30, rng, 3), mask(50, 30, rng, 0), dst0(61, 37, rng, 3);
  for (int32_t code : {JOB_BLEND, JOB_BLEND_MASKED, JOB_ALPHA_BLEND, JOB_ALPHA_BLEND_MASKED}) {
    for (int32_t mode : {0, 1, 2, 5, 8, 10, 15, 18}) {
      for (int32_t alpha : {256, 170}) {
        // Copied by hand: GCC 12 at -O3 takes a vector copy of this size for
        // a write past its end (-Wstringop-overflow).
        Image dst = CopyOf(dst0);
        WorkerJob job = BlendJobFor(code, mode, alpha, dst, src, mask);
        std::vector<uint8_t> want = ModelBlend(job, 23, dst0);
        for (uint8_t workers = 1; workers <= 4; workers++) {
          Pool pool(workers);
          memcpy(dst.pixels.data(), dst0.pixels.data(), dst.pixels.size());
          job = BlendJobFor(code, mode, alpha, dst, src, mask);
          PostWorkerJobs(job, 23);
          ASSERT_EQ(dst.pixels, want) << "job " << code << " mode " << mode << " alpha " << alpha << " workers "
                                      << int(workers);
        }
      }
    }
  }
}

// Random stacks of clears and blends (opaque, source alpha, masked) over one
// 200 x 160 destination, some rows shared by many jobs, some by none, jobs
// large enough to be cut into bands: a stacked post equals running each job
// whole, one after another, on 1 to 4 workers.
TEST(WorkerPool, AStackGivesTheBytesOfItsJobsRunOneAfterAnother) {
  EnsurePixelTables();
  std::mt19937 rng(21);
  for (int32_t i = 0; i < 256; i++) g_maskWeights[i] = static_cast<int32_t>(rng() % 258) - 1;
  constexpr int32_t kW = 200, kH = 160;
  const Image dst0(kW, kH, rng, 3), mask(kW, kH, rng, 0);
  const Image sources[] = {Image(kW, kH, rng, 3), Image(kW, kH, rng, 1), Image(kW, kH, rng, 3)};
  const int32_t codes[] = {JOB_CLEAR, JOB_BLEND, JOB_ALPHA_BLEND, JOB_BLEND_MASKED, JOB_ALPHA_BLEND_MASKED};
  auto below = [&rng](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
  for (int32_t round = 0; round < 40; round++) {
    Image dst = CopyOf(dst0);
    std::vector<StackedJob> stack(1 + below(12));
    for (StackedJob& s : stack) {
      const Image& src = sources[below(3)];
      WorkerJob& job = s.job;
      job = WorkerJob{};
      job.code = codes[below(5)];
      BlendJob& b = job.blend;
      b.width = 1 + below(kW);
      b.dstX = below(kW - b.width + 1);
      b.srcX = below(kW - b.width + 1);
      s.rows = below(kH + 1);
      s.top = below(kH - s.rows + 1);
      b.dstY = s.top;
      b.srcY = below(kH - s.rows + 1);
      b.dstPixels = dst.pixels.data();
      b.dstWidth = kW;
      b.srcPixels = src.pixels.data();
      b.srcWidth = kW;
      b.blendMode = below(BLEND_MODE_COUNT);
      b.alpha = below(2) ? 256 : below(256);
      b.maskProgress = below(257);
      b.maskSlope = 1 + below(256);
      b.maskPixels = mask.pixels.data();
      b.maskWidth = kW;
    }
    std::vector<uint8_t> want = dst0.pixels;
    for (const StackedJob& s : stack) {
      WorkerJob job = s.job;
      job.blend.dstPixels = want.data();
      job.bandBegin = 0;
      job.bandEnd = s.rows;
      RunWorkerJob(job);
    }
    for (uint8_t workers = 1; workers <= 4; workers++) {
      Pool pool(workers);
      memcpy(dst.pixels.data(), dst0.pixels.data(), dst.pixels.size());
      PostWorkerJobStack(stack.data(), static_cast<uint32_t>(stack.size()));
      ASSERT_EQ(dst.pixels, want) << "round " << round << ", " << stack.size() << " jobs, workers " << int(workers);
      EXPECT_TRUE(WorkersIdle());
    }
  }
}

TEST(WorkerPool, StretchJobsGiveTheSameBytesOnOneToFourWorkers) {
  EnsurePixelTables();
  std::mt19937 rng(21);
  Image src(20, 16, rng, 0);
  const kref::StretchTables tables{g_stretchRowMap, g_stretchColMap, g_stretchColWeights};
  // Nearest: a 30 x 25 output from the 20 x 16 source at offset (2, 3).
  for (int32_t r = 0; r < 25; r++) g_stretchRowMap[r] = static_cast<uint32_t>(r * 12 / 25);
  for (int32_t c = 0; c < 30; c++) g_stretchColMap[c] = static_cast<uint32_t>(c * 17 / 30);
  WorkerJob nearest{};
  nearest.code = JOB_SCALE_11;
  nearest.stretch = {4, 27, 2, 3, 0, 20, 16, 30, 0, nullptr, src.pixels.data()};
  std::vector<uint8_t> want(30 * 25 * 4, 0x5A);
  kref::Stretch11(tables, 0, 25, 4, 27, 2, 3, 20, 30, want.data(), src.pixels.data());
  for (uint8_t workers = 1; workers <= 4; workers++) {
    Pool pool(workers);
    std::vector<uint8_t> out(30 * 25 * 4, 0x5A);
    nearest.stretch.outPixels = out.data();
    PostWorkerJobs(nearest, 25);
    ASSERT_EQ(out, want) << "nearest, workers " << int(workers);
  }
  // Bilinear, 30 pixels wide, with the output taller and shorter than the
  // source span (the fraction goes in after or before the scaling).
  for (int32_t c = 0; c < 30; c++) {
    g_stretchColMap[c] = static_cast<uint32_t>(c * 15 / 30 * 4);
    uint64_t w = 0;
    for (int k = 0; k < 4; k++) w |= static_cast<uint64_t>(rng() % 257) << (16 * k);
    g_stretchColWeights[c] = w;
  }
  for (int32_t outHeight100 : {2400, 500}) {
    int32_t rows = outHeight100 / 100;
    WorkerJob bilinear{};
    bilinear.code = JOB_SCALE_21;
    bilinear.stretch = {3, 29, 150, 230, 1100, 20, 16, 3000, outHeight100, nullptr, src.pixels.data()};
    std::vector<uint8_t> wantB(static_cast<size_t>(30 * rows * 4), 0x5A);
    kref::Stretch21(tables, 0, rows, 3, 29, 150, 230, 1100, 20, 3000, outHeight100, wantB.data(), src.pixels.data());
    for (uint8_t workers = 1; workers <= 4; workers++) {
      Pool pool(workers);
      std::vector<uint8_t> out(static_cast<size_t>(30 * rows * 4), 0x5A);
      bilinear.stretch.outPixels = out.data();
      PostWorkerJobs(bilinear, rows);
      ASSERT_EQ(out, wantB) << "bilinear height " << outHeight100 << ", workers " << int(workers);
    }
  }
}

namespace {
std::atomic<int32_t> g_hookCalls{0};
std::atomic<uint32_t> g_hookWorkers{0};
std::atomic<bool> g_hookRelease{false};
std::atomic<bool> g_hookEntered{false};

void RecordingBody(const WorkerJob& job) {
  g_hookCalls.fetch_add(1);
  g_hookWorkers.fetch_or(1u << job.index);
}

void BlockingBody(const WorkerJob&) {
  g_hookEntered.store(true);
  while (!g_hookRelease.load()) std::this_thread::yield();
}
}  // namespace

TEST(WorkerPool, UnknownJobsAreAcknowledgedAndKimPostsUseWorkersZeroAndOne) {
  Pool pool(4);
  WorkerJob unknown{};
  unknown.code = 555;
  PostWorkerJobs(unknown, 100);
  EXPECT_TRUE(WorkersIdle());

  WorkerJobBody kimBody = g_kimPlaneJobBody;
  g_kimPlaneJobBody = RecordingBody;
  g_hookCalls = 0;
  g_hookWorkers = 0;
  WorkerJob planes[2] = {};
  planes[0].code = JOB_KIM_DEFLATE;
  planes[1].code = JOB_KIM_DEFLATE;
  PostWorkerJobsEach(planes, 2);
  g_kimPlaneJobBody = kimBody;
  EXPECT_EQ(g_hookCalls.load(), 2);
  EXPECT_EQ(g_hookWorkers.load(), 3u);
  // With no body registered the job does nothing.
  PostWorkerJobsEach(planes, 2);
  EXPECT_EQ(g_hookCalls.load(), 2);
}

TEST(WorkerPool, BusyCountStaysUpWhileAnyWorkerRuns) {
  Pool pool(3);
  g_scaleJob41Body = BlockingBody;
  g_hookRelease = false;
  g_hookEntered = false;
  WorkerJob job{};
  job.code = JOB_SCALE_41;
  std::thread poster([&] { PostWorkerJobs(job, 3); });
  while (!g_hookEntered.load()) std::this_thread::yield();
  EXPECT_FALSE(WorkersIdle());
  g_hookRelease = true;
  poster.join();
  g_scaleJob41Body = RunScaleJob41;
  EXPECT_TRUE(WorkersIdle());
}

TEST(WorkerPool, QuitEndsEveryWorkerIncludingUnusedOnes) {
  g_workerCount = 4;
  ASSERT_EQ(StartWorkerThreads(), 0);
  g_quit = 1;
  StopWorkerThreads();
  g_quit = 0;
  EXPECT_EQ(RunningWorkerCount(), 0u);
  // Without workers a post runs on the caller.
  g_scaleJob41Body = RecordingBody;
  g_hookCalls = 0;
  WorkerJob job{};
  job.code = JOB_SCALE_41;
  PostWorkerJobs(job, 10);
  g_scaleJob41Body = RunScaleJob41;
  EXPECT_EQ(g_hookCalls.load(), 1);
}

// Two threads post blends into their own layers while a third posts plane
// jobs: every post must come out as if it ran alone.
TEST(WorkerPool, ConcurrentPostersAreSerialised) {
  EnsurePixelTables();
  std::mt19937 rng(3);
  const Image src(50, 30, rng, 3), mask(50, 30, rng, 0), dst0(61, 37, rng, 3);
  Image probeDst = dst0;
  WorkerJob probe = BlendJobFor(JOB_ALPHA_BLEND, 5, 200, probeDst, src, mask);
  const std::vector<uint8_t> want = ModelBlend(probe, 23, dst0);
  Pool pool(4);
  WorkerJobBody kimBody = g_kimPlaneJobBody;
  g_kimPlaneJobBody = RecordingBody;
  g_hookCalls = 0;
  std::atomic<int32_t> mismatches{0};
  auto blender = [&] {
    Image dst = dst0;
    for (int32_t i = 0; i < 150; i++) {
      dst = dst0;
      WorkerJob job = BlendJobFor(JOB_ALPHA_BLEND, 5, 200, dst, src, mask);
      PostWorkerJobs(job, 23);
      if (dst.pixels != want) mismatches.fetch_add(1);
    }
  };
  std::thread a(blender), b(blender);
  std::thread planes([&] {
    WorkerJob jobs[2] = {};
    jobs[0].code = JOB_KIM_RAW;
    jobs[1].code = JOB_KIM_RAW;
    for (int32_t i = 0; i < 150; i++) PostWorkerJobsEach(jobs, 2);
  });
  a.join();
  b.join();
  planes.join();
  g_kimPlaneJobBody = kimBody;
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(g_hookCalls.load(), 300);
  EXPECT_TRUE(WorkersIdle());
}

namespace {
// A recording body for job 41 that counts how often each row is run and
// which rows ran on a thread other than the poster's; while `hold` is set a
// thread other than the poster keeps the band it took until `release`, and
// the poster starts its bands only once another worker holds one.
constexpr int32_t kMaxRows = 2048;
std::atomic<int32_t> g_rowRuns[kMaxRows];
std::atomic<int32_t> g_rowsOffPoster{0};
std::atomic<int32_t> g_rowsHeld{0};
std::atomic<bool> g_hold{false};
std::atomic<bool> g_release{false};
std::atomic<std::thread::id> g_posterId{};

void CountingBody(const WorkerJob& job) {
  const int32_t rows = job.bandEnd - job.bandBegin;
  if (std::this_thread::get_id() != g_posterId.load()) {
    g_rowsOffPoster.fetch_add(rows);
    if (g_hold.load()) {
      g_rowsHeld.fetch_add(rows);
      while (!g_release.load()) std::this_thread::yield();
    }
  } else {
    while (g_hold.load() && g_rowsHeld.load() == 0) std::this_thread::yield();
  }
  for (int32_t r = job.bandBegin; r < job.bandEnd; r++) g_rowRuns[r].fetch_add(1);
}

void ResetRowCounts() {
  for (auto& r : g_rowRuns) r.store(0);
  g_rowsOffPoster = 0;
  g_rowsHeld = 0;
  g_hold = false;
  g_release = false;
  g_posterId = std::this_thread::get_id();
}

// Rows [first, end) ran once each and no other row ran.
void ExpectRowsRanOnce(int32_t first, int32_t end, const char* what) {
  for (int32_t r = 0; r < kMaxRows; r++) {
    ASSERT_EQ(g_rowRuns[r].load(), r >= first && r < end ? 1 : 0) << what << ", row " << r;
  }
}

struct Job41Body {
  explicit Job41Body(WorkerJobBody body) { g_scaleJob41Body = body; }
  ~Job41Body() { g_scaleJob41Body = RunScaleJob41; }
};
}  // namespace

// The poster and the other workers take bands in turn: whoever takes which,
// every row of the post runs exactly once, also for row ranges not at 0.
TEST(WorkerPool, EveryRowRunsOnceWhoeverTakesTheBands) {
  Job41Body body(CountingBody);
  WorkerJob job{};
  job.code = JOB_SCALE_41;
  struct Case {
    int32_t first, end;
  };
  const Case cases[] = {{0, 1}, {0, 2}, {0, 3}, {0, 17}, {0, 720}, {0, 1081}, {5, 6}, {7, 300}, {1000, 2048}, {9, 9}};
  for (uint8_t workers = 1; workers <= 4; workers++) {
    Pool pool(workers);
    for (const Case& c : cases) {
      for (int32_t repeat = 0; repeat < 20; repeat++) {
        ResetRowCounts();
        if (c.first == 0) {
          PostWorkerJobs(job, c.end);
        } else {
          PostWorkerJobRows(job, c.first, c.end);
        }
        ExpectRowsRanOnce(c.first, c.end, Numbered("workers", workers).c_str());
      }
      EXPECT_TRUE(WorkersIdle());
    }
  }
}

// With the other workers held up (each keeps the band it took, as a worker
// without a processor would), the poster runs every band they have not
// taken, and the post ends when those they took are done.
TEST(WorkerPool, ThePosterRunsTheBandsTheOtherWorkersDoNotTake) {
  Job41Body body(CountingBody);
  for (int32_t repeat = 0; repeat < 10; repeat++) {
    // A fresh pool each time: the held post is a slow one, after which the
    // next posts run on the poster alone.
    Pool pool(4);
    ResetRowCounts();
    std::atomic<bool> posted{false};
    std::thread poster([&] {
      g_posterId = std::this_thread::get_id();
      g_hold = true;
      WorkerJob job{};
      job.code = JOB_SCALE_41;
      PostWorkerJobs(job, 400);
      posted = true;
    });
    // Every row not held by a worker runs, on the poster.
    auto ran = [] {
      int32_t n = 0;
      for (int32_t r = 0; r < 400; r++) n += g_rowRuns[r].load();
      return n;
    };
    while (!(g_rowsHeld.load() > 0 && ran() + g_rowsHeld.load() == 400)) std::this_thread::yield();
    EXPECT_FALSE(posted.load());
    EXPECT_GT(ran(), 0);
    EXPECT_EQ(g_rowsOffPoster.load(), g_rowsHeld.load());
    g_hold = false;
    g_release = true;
    poster.join();
    ExpectRowsRanOnce(0, 400, "held worker");
  }
}

// After the quit flag the workers end at their next wake-up; a post still
// runs every row (on the poster) and returns, also the posts after it.
TEST(WorkerPool, PostsAfterTheQuitFlagStillRunEveryRow) {
  Job41Body body(CountingBody);
  Pool pool(4);
  g_quit = 1;
  WorkerJob job{};
  job.code = JOB_SCALE_41;
  for (int32_t post = 0; post < 3; post++) {
    ResetRowCounts();
    PostWorkerJobs(job, 100);
    ExpectRowsRanOnce(0, 100, Numbered("post", post).c_str());
  }
  WorkerJob planes[2] = {};
  planes[0].code = JOB_KIM_RAW;
  planes[1].code = JOB_KIM_RAW;
  WorkerJobBody kimBody = g_kimPlaneJobBody;
  g_kimPlaneJobBody = RecordingBody;
  g_hookCalls = 0;
  g_hookWorkers = 0;
  PostWorkerJobsEach(planes, 2);
  g_kimPlaneJobBody = kimBody;
  g_quit = 0;
  EXPECT_EQ(g_hookCalls.load(), 2);
  EXPECT_EQ(g_hookWorkers.load(), 3u);
}

// A post whose wait for another worker's band outlasted the poster's own
// share sends the next posts to the poster alone; later ones go to the
// workers again.
TEST(WorkerPool, ASlowWaitSendsTheNextPostsToThePosterAlone) {
  Job41Body body(CountingBody);
  Pool pool(4);
  ResetRowCounts();
  g_hold = true;
  WorkerJob job{};
  job.code = JOB_SCALE_41;
  std::atomic<bool> posted{false};
  const auto postedAt = std::chrono::steady_clock::now();
  std::thread poster([&] {
    g_posterId = std::this_thread::get_id();
    PostWorkerJobs(job, 1000);
    posted = true;
  });
  // The band held by a worker keeps the post waiting past the poster's
  // share of the work: once the poster has run every other row, the band
  // is held again as long as the post has taken so far, which is longer
  // than the share however slowly a loaded machine ran it.
  for (;;) {
    int32_t ran = 0;
    for (int32_t r = 0; r < 1000; r++) ran += g_rowRuns[r].load();
    if (g_rowsHeld.load() > 0 && ran + g_rowsHeld.load() == 1000) break;
    std::this_thread::yield();
  }
  // The held band is let go once the hold has lasted longer than the post
  // had taken when the poster's share was done.
  const auto shareDone = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - shareDone > shareDone - postedAt; },
                      std::chrono::seconds(60), std::chrono::milliseconds(1)));
  g_hold = false;
  g_release = true;
  poster.join();
  ExpectRowsRanOnce(0, 1000, "held post");
  g_posterId = std::this_thread::get_id();
  for (int32_t post = 0; post < 4; post++) {
    ResetRowCounts();
    PostWorkerJobs(job, 1000);
    ExpectRowsRanOnce(0, 1000, Numbered("post after the slow one", post).c_str());
    EXPECT_EQ(g_rowsOffPoster.load(), 0) << "post " << post;
  }
  // Then the workers are tried again: some post reaches them. A woken
  // worker may get no processor before the poster has run every row on a
  // loaded machine, so they are tried until a deadline that only bounds a
  // failure.
  bool reached = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int32_t post = 0; !reached && std::chrono::steady_clock::now() < deadline; post++) {
    ResetRowCounts();
    PostWorkerJobs(job, 1000);
    ExpectRowsRanOnce(0, 1000, Numbered("post", post).c_str());
    reached = g_rowsOffPoster.load() > 0;
  }
  EXPECT_TRUE(reached);
}

// While the runnable threads besides the poster fill every processor, the
// posts run on the poster alone (a band handed to a worker would wait for a
// processor); on a machine with processors to spare they reach the workers.
// The pool looks again when it is restarted.
TEST(WorkerPool, OnABusyMachineThePostsRunOnThePosterAlone) {
  Job41Body body(CountingBody);
  const int32_t processors = static_cast<int32_t>(g_platform.processorCount());
  struct Case {
    const char* name;
    int32_t runnable;
    bool reachWorkers;
  };
  const Case cases[] = {
      {"as many other threads as processors", processors + 1, false},
      {"more other threads than processors", processors * 3, false},
      {"one processor to spare", processors, true},
      {"an idle machine", 1, true},
      {"the count unknown", -1, true},
  };
  WorkerJob job{};
  job.code = JOB_SCALE_41;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pool pool(4, c.runnable);
    bool reached = false;
    // On a machine loaded by other work a woken worker may get no processor
    // before the poster has run every row, and slow hand-offs keep posts on
    // the poster for a while: the workers are tried until a deadline that
    // only bounds a failure, not for a fixed number of posts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int32_t post = 0; !reached && std::chrono::steady_clock::now() < deadline; post++) {
      ResetRowCounts();
      PostWorkerJobs(job, 1000);
      ExpectRowsRanOnce(0, 1000, Numbered("post", post).c_str());
      reached = g_rowsOffPoster.load() > 0;
      if (!c.reachWorkers && post == 50) break;
    }
    EXPECT_EQ(reached, c.reachWorkers);
  }
}
