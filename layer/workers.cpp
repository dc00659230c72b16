#include "layer/workers.h"

#include <emmintrin.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "core/oom.h"
#include "layer/blend.h"
#include "layer/kernels.h"
#include "layer/stretch_rows.h"
#include "layer/texts.h"
#include "platform/platform.h"

std::atomic<int32_t> g_workersBusy{0};
uint32_t g_stretchRowMap[STRETCH_TABLE_SIZE];
uint32_t g_stretchColMap[STRETCH_TABLE_SIZE];
uint64_t g_stretchColWeights[STRETCH_TABLE_SIZE];
WorkerJobBody g_scaleJob41Body = RunScaleJob41;
std::mutex g_stretchTableLock;
WorkerJobBody g_kimPlaneJobBody = RunKimPlaneJob;

namespace {

// How a post runs. The poster cuts the work into chunks (bands of rows, or
// one whole record each) and publishes them; every awake worker and the
// poster itself take chunks one at a time until none is left, and the
// poster returns when every chunk taken is done. A worker that is slow to
// wake (other work holds the processors) simply finds the chunks taken: it
// costs the post nothing, where fixed bands would make the poster wait for
// it. Everything below is written by the poster under the post lock before
// it publishes the claim word, and read by a thread only after it has
// claimed a chunk of that post, which the post cannot outlive.
enum class PostKind : uint8_t { kBands, kRecords, kStack };
struct PostedWork {
  WorkerJob job;                    // band posts: the job, bands set per chunk
  WorkerJob records[MAX_WORKERS];   // record posts: chunk k is records[k]
  const StackedJob* stack = nullptr;  // stacked posts: the poster's jobs
  uint32_t stackCount = 0;
  PostKind kind = PostKind::kBands;
  int32_t firstRow = 0;  // band and stacked posts: the rows cut into bands
  int32_t rows = 0;
  uint32_t chunks = 0;
};
PostedWork g_posted;

// The claim word: post generation (high 32 bits), chunk count (bits 16-31)
// and the next chunk to take (low 16 bits); a chunk is taken by advancing
// the word, so a thread holding a stale word (an earlier post) fails.
alignas(64) std::atomic<uint64_t> g_claim{0};
// Chunks of the current post finished; the poster waits for the count.
alignas(64) std::atomic<uint32_t> g_chunksDone{0};
// Advanced by every post and by the stop; idle workers wait on it.
alignas(64) std::atomic<uint32_t> g_wakeSequence{0};
uint32_t g_generation = 0;  // under the post lock

// The poster is one of the g_workerCount workers: the pool starts one
// thread fewer. g_helpersRunning counts the threads.
std::thread g_workerThreads[MAX_WORKERS];
uint32_t g_helpersRunning = 0;
bool g_poolStarted = false;
std::atomic<bool> g_workerStop{false};
// Held for a whole post, so that a second poster (the kim decoder for the
// preload thread, the window painting) waits instead of overwriting records.
std::mutex g_workerPostLock;

// Bands per thread taking part (the workers and the poster): small enough
// that a thread which loses its processor in the middle of a band holds up
// the post only briefly, large enough that taking one costs nothing.
constexpr uint32_t kChunksPerThread = 4;

// A compositor posts one job per layer, back to back: a worker that has just
// finished keeps polling for the next post a little before it sleeps, and
// the poster polls for the last chunks, so that a hand-off costs
// microseconds instead of a sleep and a wake-up. Polling needs a processor
// to spare beside the workers; and a thread that has been pushed off its
// processor since it last looked (other work wants the processors) sleeps
// at once, so that its polling does not take time from the work it waits
// for.
constexpr uint32_t kWorkerSpinMicros = 200;
constexpr uint32_t kPosterSpinMicros = 100;
std::atomic<bool> g_spinAllowed{false};
// Whether the current post came within a worker's polling time of the end
// of the one before it: only then is another likely to follow soon. The
// first post of a frame comes a frame's time after the last one, and the
// workers that ran it sleep at once instead of polling for a post that will
// not come. Both under the post lock; the flag is set before the workers
// are woken.
std::atomic<bool> g_postsInBurst{false};
std::chrono::steady_clock::time_point g_lastPostEnd{};

// When other work holds the processors a woken worker may take a band and
// lose its processor before it finishes it, and the poster waits for it:
// each per-layer post of a frame can then cost milliseconds. A post whose
// wait for the other workers' last bands took longer than the poster's own
// share (and over kSlowTailMicros) makes the next posts run on the poster
// alone; then the workers are tried again. The number of posts doubles
// with every slow try (kMinInlinePosts up to kMaxInlinePosts) and halves
// with every good post, so a loaded machine costs about what one worker
// costs (a lucky try does not bring back a run of slow ones) and a passing
// stall only a few posts. Both are kept under the post lock.
constexpr int64_t kSlowTailMicros = 50;
constexpr uint32_t kMinInlinePosts = 4;
constexpr uint32_t kMaxInlinePosts = 256;
uint32_t g_inlinePostsLeft = 0;
uint32_t g_inlinePostsNext = kMinInlinePosts;

// The slow posts above are found only after they have cost their wait, and
// under load one can cost a whole frame. So the poster also looks at the
// machine before it posts: every kLoadSampleMicros it reads how many threads
// are runnable, and while the runnable threads besides the poster (other
// work, and pool threads still polling) are at least as many as the
// processors, every post runs on the poster alone: a band handed to a
// worker would wait for a processor.
constexpr int64_t kLoadSampleMicros = 20000;
std::chrono::steady_clock::time_point g_loadSampledAt{};
bool g_machineBusy = false;

// Whether other work holds every processor, sampled at most every
// kLoadSampleMicros. The post lock is held.
bool MachineBusy() {
  const auto now = std::chrono::steady_clock::now();
  if (now - g_loadSampledAt < std::chrono::microseconds(kLoadSampleMicros)) return g_machineBusy;
  g_loadSampledAt = now;
  const int32_t runnable = g_platform.runnableThreads();
  g_machineBusy = runnable >= 0 && runnable - 1 >= static_cast<int64_t>(g_platform.processorCount());
  return g_machineBusy;
}

// A blend (or clear) this small (a sprite) costs less than waking the
// workers.
constexpr int64_t kInlineBlendPixels = 16384;

bool DestinationSpanJob(int32_t code) { return code >= JOB_CLEAR && code <= JOB_ALPHA_BLEND_MASKED; }

bool SmallBlend(const WorkerJob& job, int32_t rows) {
  return DestinationSpanJob(job.code) && static_cast<int64_t>(rows) * job.blend.width < kInlineBlendPixels;
}

// True when the calling thread was switched out by the scheduler against its
// will since its last call (it wanted to run and another thread ran).
bool PushedOffProcessor() {
  thread_local int64_t lastCount = -1;
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return true;
  const int64_t count = usage.ru_nivcsw;
  const bool pushed = lastCount >= 0 && count != lastCount;
  lastCount = count;
  return pushed;
}

// Polls `word` for up to spinMicros while `waiting(value)` holds; false when
// it still holds (the caller then sleeps on the word).
template <typename Waiting>
bool PollWhile(const std::atomic<uint32_t>& word, Waiting waiting, uint32_t spinMicros) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
  for (uint32_t n = 1;; n++) {
    if (!waiting(word.load(std::memory_order_acquire))) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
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

void ClearRows(const WorkerJob& job) {
  const BlendJob& b = job.blend;
  for (int32_t y = job.bandBegin; y < job.bandEnd; y++) {
    g_kernels.fillZero(b.dstPixels + (static_cast<int64_t>(b.dstY + y) * b.dstWidth + b.dstX) * 4, b.width * 4);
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

// Runs, in order, each stacked job's rows that lie in grid rows [top, end).
void RunStackRows(const StackedJob* jobs, uint32_t count, int32_t top, int32_t end, uint32_t index) {
  for (uint32_t i = 0; i < count; i++) {
    const StackedJob& s = jobs[i];
    const int32_t first = std::max(top, s.top);
    const int32_t last = static_cast<int32_t>(std::min<int64_t>(end, static_cast<int64_t>(s.top) + s.rows));
    if (first >= last) continue;
    WorkerJob local = s.job;
    local.index = index;
    local.bandBegin = first - s.top;
    local.bandEnd = last - s.top;
    RunWorkerJob(local);
  }
}

// Runs chunk k of the current post on the calling thread.
void RunChunk(uint32_t k) {
  const int32_t top = g_posted.firstRow + WorkerBandStart(g_posted.rows, k, g_posted.chunks);
  const int32_t end = g_posted.firstRow + WorkerBandStart(g_posted.rows, k + 1, g_posted.chunks);
  if (g_posted.kind == PostKind::kStack) {
    RunStackRows(g_posted.stack, g_posted.stackCount, top, end, k);
    return;
  }
  WorkerJob local;
  if (g_posted.kind == PostKind::kBands) {
    local = g_posted.job;
    local.bandBegin = top;
    local.bandEnd = end;
  } else {
    local = g_posted.records[k];
  }
  local.index = k;
  RunWorkerJob(local);
}

// Takes and runs chunks of the current post until none is left.
void RunClaims() {
  uint64_t word = g_claim.load(std::memory_order_acquire);
  for (;;) {
    const uint32_t next = static_cast<uint32_t>(word & 0xFFFF);
    const uint32_t count = static_cast<uint32_t>((word >> 16) & 0xFFFF);
    if (next >= count) return;
    if (!g_claim.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      continue;
    }
    // A chunk that throws still counts as done: the poster waits for all.
    RunContained([next] { RunChunk(next); });
    if (g_chunksDone.fetch_add(1, std::memory_order_acq_rel) + 1 == count) g_chunksDone.notify_one();
    word = g_claim.load(std::memory_order_acquire);
  }
}

// The thread procedure of a worker; `seen` is the wake sequence when it was
// started. A worker polls for the next post only after it has run one that
// came in a burst (posts come back to back while a frame draws); a worker
// that has not yet run any, as every worker at start-up, blocks at once.
void RunWorkerThread(uint32_t seen) {
  bool ranPost = false;
  for (;;) {
    const bool spin = ranPost && g_spinAllowed.load(std::memory_order_relaxed) &&
                      g_postsInBurst.load(std::memory_order_relaxed) && !PushedOffProcessor();
    auto idle = [seen](uint32_t sequence) { return sequence == seen; };
    if (!spin || !PollWhile(g_wakeSequence, idle, kWorkerSpinMicros)) g_wakeSequence.wait(seen);
    seen = g_wakeSequence.load(std::memory_order_acquire);
    if (g_quit.load() != 0 || g_workerStop.load()) return;
    RunClaims();
    ranPost = true;
  }
}

// Publishes g_posted (filled, with `chunks` chunks) to the workers, takes
// chunks itself and returns when all are done. The post lock is held.
// True when the wait for the other workers was slow (see kSlowTailMicros).
bool PostLocked(uint32_t chunks) {
  const auto start = std::chrono::steady_clock::now();
  g_postsInBurst.store(start - g_lastPostEnd < std::chrono::microseconds(kWorkerSpinMicros),
                       std::memory_order_relaxed);
  g_workersBusy.fetch_add(1);
  g_chunksDone.store(0, std::memory_order_relaxed);
  g_posted.chunks = chunks;
  g_generation++;
  g_claim.store((static_cast<uint64_t>(g_generation) << 32) | (static_cast<uint64_t>(chunks) << 16),
                std::memory_order_release);
  g_wakeSequence.fetch_add(1, std::memory_order_release);
  g_wakeSequence.notify_all();
  RunClaims();
  const auto ownEnd = std::chrono::steady_clock::now();
  auto unfinished = [chunks](uint32_t done) { return done != chunks; };
  if (unfinished(g_chunksDone.load(std::memory_order_acquire)) && g_spinAllowed.load(std::memory_order_relaxed) &&
      !PushedOffProcessor()) {
    PollWhile(g_chunksDone, unfinished, kPosterSpinMicros);
  }
  uint32_t done = g_chunksDone.load(std::memory_order_acquire);
  while (done != chunks) {
    g_chunksDone.wait(done, std::memory_order_acquire);
    done = g_chunksDone.load(std::memory_order_acquire);
  }
  g_workersBusy.fetch_sub(1);
  const auto end = std::chrono::steady_clock::now();
  g_lastPostEnd = end;
  const auto own = std::chrono::duration_cast<std::chrono::microseconds>(ownEnd - start).count();
  const auto tail = std::chrono::duration_cast<std::chrono::microseconds>(end - ownEnd).count();
  return tail > kSlowTailMicros && tail > own;
}

// Runs a job over rows [firstRow, endRow) on the calling thread alone.
void RunInline(const WorkerJob& job, int32_t firstRow, int32_t endRow) {
  WorkerJob local = job;
  local.index = 0;
  local.bandBegin = firstRow;
  local.bandEnd = endRow;
  g_workersBusy.fetch_add(1);
  RunWorkerJob(local);
  g_workersBusy.fetch_sub(1);
}

}  // namespace

void RunWorkerJob(const WorkerJob& job) {
  switch (job.code) {
    case JOB_SCALE_11: StretchNearestRows(job); break;
    case JOB_SCALE_21: StretchBilinearRows(job); break;
    case JOB_SCALE_41:
      if (g_scaleJob41Body) g_scaleJob41Body(job);
      break;
    case JOB_CLEAR: ClearRows(job); break;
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
  if (g_poolStarted) return 0;
  uint32_t count = g_workerCount < 1 ? 1 : (g_workerCount > MAX_WORKERS ? MAX_WORKERS : g_workerCount);
  g_poolStarted = true;
  g_workerStop.store(false);
  g_inlinePostsLeft = 0;
  g_inlinePostsNext = kMinInlinePosts;
  g_loadSampledAt = {};
  g_machineBusy = false;
  g_lastPostEnd = {};
  g_postsInBurst.store(false);
  // Polling needs a processor beside every worker's (the poster's included).
  g_spinAllowed.store(g_platform.processorCount() > count);
  const uint32_t sequence = g_wakeSequence.load(std::memory_order_acquire);
  bool failed = false;
  for (uint32_t i = 0; i + 1 < count; i++) {
    try {
      g_workerThreads[i] = std::thread(RunWorkerThread, sequence);
      g_helpersRunning = i + 1;
    } catch (const std::system_error&) {
      failed = true;
      break;
    }
  }
  if (failed) {
    ShowErrorBox(nullptr, layer_text::kWorkerStartFailed);
    return -1;
  }
  return 0;
}

void StopWorkerThreads() {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  g_workerStop.store(true);
  g_wakeSequence.fetch_add(1, std::memory_order_release);
  g_wakeSequence.notify_all();
  for (uint32_t i = 0; i < g_helpersRunning; i++) {
    if (g_workerThreads[i].joinable()) g_workerThreads[i].join();
  }
  g_helpersRunning = 0;
  g_poolStarted = false;
  g_workersBusy.store(0);
  g_workerStop.store(false);
}

uint32_t RunningWorkerCount() {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  return g_poolStarted ? g_helpersRunning + 1 : 0;
}

namespace {

// Whether a post of `rows` rows (`jobs` jobs) runs on the poster alone: one
// worker, one row, a small blend, slow hand-offs lately or a busy machine.
// A stack uses up as many of the posts left to the poster as it has jobs,
// as if each had been posted alone. The post lock is held.
bool RunOnPoster(int32_t rows, bool small, uint32_t jobs) {
  if (g_helpersRunning == 0 || rows <= 1 || small) return true;
  if (g_inlinePostsLeft > 0) {
    g_inlinePostsLeft -= std::min(g_inlinePostsLeft, jobs);
    return true;
  }
  return MachineBusy();
}

// Publishes g_posted (filled but for its chunks) cut into bands of its rows
// and adapts to slow hand-offs (see kSlowTailMicros). The post lock is held.
void PostBands() {
  const uint32_t threads = g_helpersRunning + 1;  // the helpers and the poster
  if (PostLocked(std::min<uint32_t>(static_cast<uint32_t>(g_posted.rows), threads * kChunksPerThread))) {
    g_inlinePostsLeft = g_inlinePostsNext;
    g_inlinePostsNext = std::min(g_inlinePostsNext * 2, kMaxInlinePosts);
  } else {
    g_inlinePostsNext = std::max(g_inlinePostsNext / 2, kMinInlinePosts);
  }
}

}  // namespace

void (*g_bandPostSeen)(const WorkerJob& job, int32_t firstRow, int32_t endRow) = nullptr;

void PostWorkerJobRows(const WorkerJob& job, int32_t firstRow, int32_t endRow) {
  if (g_bandPostSeen) g_bandPostSeen(job, firstRow, endRow);
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  const int32_t rows = endRow > firstRow ? endRow - firstRow : 0;
  if (RunOnPoster(rows, SmallBlend(job, rows), 1)) {
    RunInline(job, firstRow, firstRow + rows);
    return;
  }
  g_posted.job = job;
  g_posted.kind = PostKind::kBands;
  g_posted.firstRow = firstRow;
  g_posted.rows = rows;
  PostBands();
}

void PostWorkerJobStack(const StackedJob* jobs, uint32_t count) {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  int64_t top = INT32_MAX, end = INT32_MIN;
  // A stack of small blends (a sprite's frame: its area's clear and the
  // layers under and over it) runs on the poster, as each would alone.
  bool small = true;
  for (uint32_t i = 0; i < count; i++) {
    if (jobs[i].rows <= 0) continue;
    top = std::min<int64_t>(top, jobs[i].top);
    end = std::max<int64_t>(end, static_cast<int64_t>(jobs[i].top) + jobs[i].rows);
    small = small && SmallBlend(jobs[i].job, jobs[i].rows);
  }
  if (end <= top) return;
  // The grid's rows as a count that fits the bands' arithmetic.
  const int32_t rows = static_cast<int32_t>(std::min<int64_t>(end - top, INT32_MAX));
  if (RunOnPoster(rows, small, count)) {
    g_workersBusy.fetch_add(1);
    RunStackRows(jobs, count, static_cast<int32_t>(top), static_cast<int32_t>(top + rows), 0);
    g_workersBusy.fetch_sub(1);
    return;
  }
  g_posted.stack = jobs;
  g_posted.stackCount = count;
  g_posted.kind = PostKind::kStack;
  g_posted.firstRow = static_cast<int32_t>(top);
  g_posted.rows = rows;
  PostBands();
}

void PostWorkerJobs(const WorkerJob& job, int32_t rows) { PostWorkerJobRows(job, 0, rows); }

void PostWorkerJobsEach(const WorkerJob* jobs, uint32_t count) {
  std::lock_guard<std::mutex> guard(g_workerPostLock);
  if (g_helpersRunning == 0 || count <= 1 || count > MAX_WORKERS) {
    for (uint32_t i = 0; i < count; i++) {
      WorkerJob local = jobs[i];
      local.index = i;
      RunWorkerJob(local);
    }
    return;
  }
  for (uint32_t i = 0; i < count; i++) g_posted.records[i] = jobs[i];
  g_posted.kind = PostKind::kRecords;
  PostLocked(count);
}
