#include "layer/workers.h"

#include <emmintrin.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "engine/globals.h"
#include "layer/blend.h"
#include "layer/kernels.h"
#include "layer/stretch_rows.h"
#include "platform/platform.h"
#include "platform/sync.h"

std::atomic<int32_t> g_workersBusy{0};
uint32_t g_stretchRowMap[STRETCH_TABLE_SIZE];
uint32_t g_stretchColMap[STRETCH_TABLE_SIZE];
uint64_t g_stretchColWeights[STRETCH_TABLE_SIZE];
WorkerJobBody g_scaleJob41Body = RunScaleJob41;
std::mutex g_stretchTableLock;
WorkerJobBody g_kimPlaneJobBody = RunKimPlaneJob;

namespace {

WorkerJob g_workerJobs[MAX_WORKERS];
PlatformEvent g_workerStartEvents[MAX_WORKERS];
PlatformEvent g_workerAckEvents[MAX_WORKERS];
PlatformEvent g_workerDoneEvents[MAX_WORKERS];
std::thread g_workerThreads[MAX_WORKERS];
uint32_t g_workersRunning = 0;
std::atomic<bool> g_workerStop{false};
// Held for a whole post, so that a second poster (the kim decoder for the
// preload thread, the window painting) waits instead of overwriting records.
std::mutex g_workerPostLock;

// A compositor posts one job per layer, back to back: a worker that has just
// finished keeps polling its start event a little before it sleeps, and the
// poster polls the accepted and done events, so that a hand-off costs
// microseconds instead of two sleeps and wake-ups. Waits that run longer
// sleep on the event as usual. Polling needs a processor for the poster
// beside the workers'; with fewer the pool only sleeps.
constexpr uint32_t kWorkerSpinMicros = 200;
constexpr uint32_t kPosterSpinMicros = 100;
std::atomic<uint32_t> g_workerSpinMicros{0};
std::atomic<uint32_t> g_posterSpinMicros{0};

// When the machine is loaded by other work, waking the workers can take
// milliseconds (they wait for a processor), far more than the bands they
// would run. A post whose hand-off (until every worker has accepted) takes
// longer than kSlowHandoffMicros makes the next kInlinePosts posts run on
// the poster alone; then the workers are tried again. Both are kept under
// the post lock.
constexpr int64_t kSlowHandoffMicros = 300;
constexpr uint32_t kInlinePosts = 32;
uint32_t g_inlinePostsLeft = 0;
// A blend this small (a sprite) costs less than waking the workers.
constexpr int64_t kInlineBlendPixels = 16384;

bool SmallBlend(const WorkerJob& job, int32_t rows) {
  const bool blend = job.code >= JOB_BLEND && job.code <= JOB_ALPHA_BLEND_MASKED;
  return blend && static_cast<int64_t>(rows) * job.blend.width < kInlineBlendPixels;
}

// ---- blend jobs -------------------------------------------------------------

void BlendRows(const WorkerJob& job) {
  const BlendJob& b = job.blend;
  if (b.blendMode < 0 || b.blendMode >= BLEND_MODE_COUNT || b.alpha < 0 || b.alpha > 256) return;
  bool masked = job.code == JOB_BLEND_MASKED || job.code == JOB_ALPHA_BLEND_MASKED;
  int32_t index = job.code == JOB_ALPHA_BLEND_MASKED ? b.blendMode * 2 : b.blendMode * 2 + (b.alpha >> 8);
  BlendKernel kernel = nullptr;
  BlendMaskKernel maskKernel = nullptr;
  switch (job.code) {
    case JOB_BLEND: kernel = g_blendKernels.opaque[index]; break;
    case JOB_ALPHA_BLEND: kernel = g_blendKernels.srcAlpha[index]; break;
    case JOB_BLEND_MASKED: maskKernel = g_blendKernels.mask[index]; break;
    default: maskKernel = g_blendKernels.maskSrcAlpha[index]; break;
  }
  if (masked ? maskKernel == nullptr : kernel == nullptr) return;
  int32_t bytes = b.width * 4;
  for (int32_t y = job.bandBegin; y < job.bandEnd; y++) {
    uint8_t* dst = b.dstPixels + (static_cast<int64_t>(b.dstY + y) * b.dstWidth + b.dstX) * 4;
    int64_t srcRow = b.srcY + y;
    const uint8_t* src = b.srcPixels + (srcRow * b.srcWidth + b.srcX) * 4;
    if (masked) {
      const uint8_t* mask = b.maskPixels + (srcRow * b.maskWidth + b.srcX) * 4;
      maskKernel(dst, src, mask, b.maskProgress, b.maskSlope, bytes);
    } else {
      kernel(dst, src, b.alpha, bytes);
    }
  }
}

// ---- frame stretch jobs -------------------------------------------------------

// Zeroes the columns of an output row outside [colBegin, colEnd).
void ZeroOutside(uint8_t* out, const StretchJob& s, int32_t rowPixels) {
  g_kernels.fillZero(out, s.colBegin * 4);
  g_kernels.fillZero(out + static_cast<int64_t>(s.colEnd) * 4, (rowPixels - s.colEnd) * 4);
}

void StretchNearestRows(const WorkerJob& job) {
  const StretchJob& s = job.stretch;
  const int64_t rowBytes = static_cast<int64_t>(s.outRow) * 4;
  for (int32_t r = job.bandBegin; r < job.bandEnd; r++) {
    uint8_t* out = s.outPixels + static_cast<int64_t>(r) * rowBytes;
    // An output row that samples the same source row as the one above it
    // (in this band) is a copy of it.
    if (r > job.bandBegin && g_stretchRowMap[r] == g_stretchRowMap[r - 1]) {
      std::memcpy(out, out - rowBytes, static_cast<size_t>(rowBytes));
      continue;
    }
    ZeroOutside(out, s, s.outRow);
    // The maps hold signed offsets from the source origin.
    const uint8_t* src = s.srcPixels +
                         (static_cast<int64_t>(s.srcY) + static_cast<int32_t>(g_stretchRowMap[r])) *
                             s.srcRowPixels * 4 +
                         static_cast<int64_t>(s.srcX) * 4;
    for (int32_t c = s.colBegin; c < s.colEnd; c++) {
      std::memcpy(out + static_cast<int64_t>(c) * 4,
                  src + static_cast<int64_t>(static_cast<int32_t>(g_stretchColMap[c])) * 4, 4);
    }
  }
}

// One source row's horizontal pass of job 21 over output columns
// [c0, c1): per byte, (p0 x (256 - fx)) mod 2^16 + (p1 x fx) mod 2^16 in a
// saturating unsigned 16-bit lane.
void BilinearJobHorizontal(uint16_t* out, const uint8_t* row, int32_t c0, int32_t c1) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(256);
  for (int32_t c = c0; c < c1; c++) {
    const int64_t o = static_cast<int32_t>(g_stretchColMap[c]);  // signed byte offset
    __m128i pair = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + o)), zero);
    __m128i fx = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&g_stretchColWeights[c]));
    __m128i w = _mm_unpacklo_epi64(_mm_sub_epi16(full, fx), fx);
    __m128i m = _mm_mullo_epi16(pair, w);
    __m128i sum = _mm_adds_epu16(m, _mm_srli_si128(m, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<int64_t>(c) * 4), sum);
  }
}

// Source rows blended horizontally, kept per worker thread for the next
// output row that reads them.
struct BilinearJobRows {
  std::vector<uint16_t> rows[2];
  const uint8_t* tag[2] = {nullptr, nullptr};
  int32_t c0 = 0, c1 = 0;
  const uint64_t* weights = nullptr;
};
thread_local BilinearJobRows t_jobRows;

void StretchBilinearRows(const WorkerJob& job) {
  const StretchJob& s = job.stretch;
  int32_t sx = s.srcX / 100;
  int32_t sy = s.srcY / 100;
  int64_t f = (static_cast<int64_t>(s.srcY - 100 * sy) * 256) / 100;
  int64_t span = static_cast<int64_t>(s.srcYEnd) - s.srcY;
  int64_t divisor = static_cast<int64_t>(s.outHeight) - 100;
  if (divisor == 0) divisor = 100;
  int32_t rowPixels = s.outRow / 100;
  // The fraction of the first row goes in before the scaling when the
  // output is smaller than the span, after it otherwise.
  int64_t before = 0, after = 0;
  if (s.outHeight < span) before = f;
  else after = f;
  int64_t stride = static_cast<int64_t>(s.srcRowPixels) * 4;
  BilinearJobRows& cache = t_jobRows;
  for (auto& r : cache.rows) {
    if (r.size() < static_cast<size_t>(rowPixels) * 4) r.resize(static_cast<size_t>(rowPixels) * 4);
  }
  cache.tag[0] = cache.tag[1] = nullptr;  // the tables are the poster's of this job
  auto horizontal = [&](const uint8_t* row, const uint8_t* keep) -> const uint16_t* {
    for (int32_t k = 0; k < 2; k++) {
      if (cache.tag[k] == row) return cache.rows[k].data();
    }
    int32_t k = cache.tag[0] == keep ? 1 : 0;
    BilinearJobHorizontal(cache.rows[k].data(), row, s.colBegin, s.colEnd);
    cache.tag[k] = row;
    return cache.rows[k].data();
  };
  const StretchVertical16 vertical = StretchRows().vertical16;
  for (int32_t r = job.bandBegin; r < job.bandEnd; r++) {
    int64_t v = ((static_cast<int64_t>(r) * 256 + before) * span) / divisor + after;
    const uint8_t* upper = s.srcPixels + (sy + (v >> 8)) * stride + static_cast<int64_t>(sx) * 4;
    const uint8_t* lower = upper + stride;
    uint32_t fy = static_cast<uint32_t>(v & 255);
    uint8_t* out = s.outPixels + static_cast<int64_t>(r) * rowPixels * 4;
    ZeroOutside(out, s, rowPixels);
    if (s.colBegin >= s.colEnd) continue;
    const uint16_t* top = horizontal(upper, lower);
    const uint16_t* bottom = horizontal(lower, upper);
    vertical(out, top, bottom, fy, static_cast<int64_t>(s.colBegin) * 4, static_cast<int64_t>(s.colEnd) * 4);
  }
}

// The thread procedure of worker i; its record is g_workerJobs[i], which
// only the poster writes, before it sets the start event.
void RunWorkerThread(uint32_t i) {
  for (;;) {
    WaitEventSpinning(g_workerStartEvents[i], g_workerSpinMicros.load(std::memory_order_relaxed));
    ResetEvent(g_workerDoneEvents[i]);
    SetEvent(g_workerAckEvents[i]);
    if (g_quit.load() != 0 || g_workerStop.load()) {
      SetEvent(g_workerDoneEvents[i]);
      return;
    }
    RunWorkerJob(g_workerJobs[i]);
    g_workersBusy.fetch_sub(1);
    SetEvent(g_workerDoneEvents[i]);
  }
}

// Posts the records already written for workers 0..count-1; the post lock
// is held. Returns how long the workers took to accept, in microseconds.
int64_t PostLocked(uint32_t count) {
  const auto start = std::chrono::steady_clock::now();
  // Every record is written already: all workers are woken at once, so
  // that their wake-ups overlap, then each acceptance is waited for.
  for (uint32_t i = 0; i < count; i++) {
    g_workersBusy.fetch_add(1);
    SetEvent(g_workerStartEvents[i]);
  }
  for (uint32_t i = 0; i < count; i++) {
    WaitEventSpinning(g_workerAckEvents[i], g_posterSpinMicros.load(std::memory_order_relaxed));
  }
  const int64_t handoff =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  uint32_t spin = g_posterSpinMicros.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; i++) WaitEventSpinning(g_workerDoneEvents[i], spin);
  return handoff;
}

}  // namespace

void RunWorkerJob(const WorkerJob& job) {
  switch (job.code) {
    case JOB_SCALE_11: StretchNearestRows(job); break;
    case JOB_SCALE_21: StretchBilinearRows(job); break;
    case JOB_SCALE_41:
      if (g_scaleJob41Body) g_scaleJob41Body(job);
      break;
    case JOB_BLEND:
    case JOB_BLEND_MASKED:
    case JOB_ALPHA_BLEND:
    case JOB_ALPHA_BLEND_MASKED: BlendRows(job); break;
    case JOB_KIM_RAW:
    case JOB_KIM_DEFLATE:
    case JOB_KIM_SNP:
    case JOB_KIM_WEBP:
      if (g_kimPlaneJobBody) g_kimPlaneJobBody(job);
      break;
    default: break;  // acknowledged, nothing to do
  }
}

int32_t StartWorkerThreads() {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  if (g_workersRunning != 0) return 0;
  uint32_t count = g_workerCount < 1 ? 1 : (g_workerCount > MAX_WORKERS ? MAX_WORKERS : g_workerCount);
  g_workerStop.store(false);
  g_inlinePostsLeft = 0;
  bool spare = g_platform.processorCount() > count;
  g_workerSpinMicros.store(spare ? kWorkerSpinMicros : 0);
  g_posterSpinMicros.store(spare ? kPosterSpinMicros : 0);
  for (uint32_t i = 0; i < count; i++) {
    InitEvent(g_workerStartEvents[i], false, false);
    InitEvent(g_workerAckEvents[i], false, false);
    InitEvent(g_workerDoneEvents[i], false, true);
  }
  bool failed = false;
  for (uint32_t i = 0; i < count; i++) {
    g_workerJobs[i] = WorkerJob{};
    g_workerJobs[i].index = i;
    try {
      g_workerThreads[i] = std::thread(RunWorkerThread, i);
      g_workersRunning = i + 1;
    } catch (const std::system_error&) {
      failed = true;
      break;
    }
  }
  if (failed) {
    // "[エラー]\n\nスレッドが起動できませんでした。"
    ShowErrorBox(nullptr,
                 "\x5b\x83\x47\x83\x89\x81\x5b\x5d\n\n\x83\x58\x83\x8c\x83\x62\x83\x68\x82\xaa\x8b\x4e\x93\xae"
                 "\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42");
    return -1;
  }
  return 0;
}

void StopWorkerThreads() {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  g_workerStop.store(true);
  for (uint32_t i = 0; i < g_workersRunning; i++) SetEvent(g_workerStartEvents[i]);
  for (uint32_t i = 0; i < g_workersRunning; i++) {
    if (g_workerThreads[i].joinable()) g_workerThreads[i].join();
  }
  g_workersRunning = 0;
  g_workersBusy.store(0);
  g_workerStop.store(false);
}

uint32_t RunningWorkerCount() {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  return g_workersRunning;
}

void PostWorkerJobs(const WorkerJob& job, int32_t rows) {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  uint32_t count = g_workersRunning;
  if (count == 0 || g_inlinePostsLeft > 0 || SmallBlend(job, rows)) {
    // No workers, slow hand-offs lately or a small blend: the poster runs
    // every band.
    if (count != 0 && g_inlinePostsLeft > 0) g_inlinePostsLeft--;
    WorkerJob local = job;
    local.bandBegin = 0;
    local.bandEnd = rows;
    g_workersBusy.fetch_add(1);
    RunWorkerJob(local);
    g_workersBusy.fetch_sub(1);
    return;
  }
  for (uint32_t i = 0; i < count; i++) {
    g_workerJobs[i] = job;
    g_workerJobs[i].index = i;
    g_workerJobs[i].bandBegin = WorkerBandStart(rows, i, count);
    g_workerJobs[i].bandEnd = WorkerBandStart(rows, i + 1, count);
  }
  if (PostLocked(count) > kSlowHandoffMicros) g_inlinePostsLeft = kInlinePosts;
}

void PostWorkerJobsEach(const WorkerJob* jobs, uint32_t count) {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  if (count > g_workersRunning) {
    for (uint32_t i = 0; i < count; i++) RunWorkerJob(jobs[i]);
    return;
  }
  for (uint32_t i = 0; i < count; i++) {
    g_workerJobs[i] = jobs[i];
    g_workerJobs[i].index = i;
  }
  PostLocked(count);
}
