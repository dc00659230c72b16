#include "layer/workers.h"

#include <emmintrin.h>

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/errors.h"
#include "engine/globals.h"
#include "layer/blend.h"
#include "layer/kernels.h"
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
  for (int32_t r = job.bandBegin; r < job.bandEnd; r++) {
    uint8_t* out = s.outPixels + static_cast<int64_t>(r) * s.outRow * 4;
    ZeroOutside(out, s, s.outRow);
    // The maps hold signed offsets from the source origin.
    const uint8_t* src = s.srcPixels + (static_cast<int64_t>(s.srcY) + static_cast<int32_t>(g_stretchRowMap[r])) *
                                           s.srcRowPixels * 4;
    const uint8_t* from = src + static_cast<int64_t>(s.srcX) * 4;
    auto pixel = [from](uint32_t m) {
      int32_t v;
      std::memcpy(&v, from + static_cast<int64_t>(static_cast<int32_t>(m)) * 4, 4);
      return v;
    };
    int32_t c = s.colBegin;
    // Four pixels gathered, stored at once.
    for (; c + 4 <= s.colEnd; c += 4) {
      const __m128i four = _mm_set_epi32(pixel(g_stretchColMap[c + 3]), pixel(g_stretchColMap[c + 2]),
                                         pixel(g_stretchColMap[c + 1]), pixel(g_stretchColMap[c]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + static_cast<int64_t>(c) * 4), four);
    }
    for (; c < s.colEnd; c++) {
      std::memcpy(out + static_cast<int64_t>(c) * 4,
                  src + (static_cast<int64_t>(static_cast<int32_t>(g_stretchColMap[c])) + s.srcX) * 4, 4);
    }
  }
}

inline uint32_t SatAdd16(uint32_t a, uint32_t b) { return a + b > 0xFFFF ? 0xFFFF : a + b; }

// p0 x (256 - fx) + p1 x fx in a saturating unsigned 16-bit lane.
inline uint32_t Lerp16(uint32_t p0, uint32_t p1, uint32_t fx) {
  return SatAdd16((p0 * ((256 - fx) & 0xFFFF)) & 0xFFFF, (p1 * fx) & 0xFFFF);
}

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
  for (int32_t r = job.bandBegin; r < job.bandEnd; r++) {
    int64_t v = ((static_cast<int64_t>(r) * 256 + before) * span) / divisor + after;
    const uint8_t* upper = s.srcPixels + (sy + (v >> 8)) * stride + static_cast<int64_t>(sx) * 4;
    const uint8_t* lower = upper + stride;
    uint32_t fy = static_cast<uint32_t>(v & 255);
    uint8_t* out = s.outPixels + static_cast<int64_t>(r) * rowPixels * 4;
    ZeroOutside(out, s, rowPixels);
    int32_t c = s.colBegin;
    // Two output pixels at a time in 16-bit lanes: the same products,
    // masked to 16 bits by the low multiply, the same saturating sums, and
    // the high multiply for the >> 16. The sum of the two row terms stays
    // below 511, so the final pack's clamp to 255 is the scalar one.
    const __m128i zero = _mm_setzero_si128();
    const __m128i wy0 = _mm_set1_epi16(static_cast<int16_t>(256 - fy)), wy1 = _mm_set1_epi16(static_cast<int16_t>(fy));
    const __m128i w256 = _mm_set1_epi16(256);
    for (; c + 2 <= s.colEnd; c += 2) {
      const int64_t o0 = static_cast<int32_t>(g_stretchColMap[c]), o1 = static_cast<int32_t>(g_stretchColMap[c + 1]);
      const __m128i fx = _mm_set_epi64x(static_cast<int64_t>(g_stretchColWeights[c + 1]),
                                        static_cast<int64_t>(g_stretchColWeights[c]));
      const __m128i wx0 = _mm_sub_epi16(w256, fx);
      auto lerp = [&](const uint8_t* row) {
        // [left c, left c + 1, right c, right c + 1]
        const __m128i pair = _mm_unpacklo_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + o0)),
                                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + o1)));
        return _mm_adds_epu16(_mm_mullo_epi16(_mm_unpacklo_epi8(pair, zero), wx0),
                              _mm_mullo_epi16(_mm_unpackhi_epi8(pair, zero), fx));
      };
      const __m128i value = _mm_add_epi16(_mm_mulhi_epu16(lerp(upper), wy0), _mm_mulhi_epu16(lerp(lower), wy1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<int64_t>(c) * 4), _mm_packus_epi16(value, value));
    }
    for (; c < s.colEnd; c++) {
      int64_t o = static_cast<int32_t>(g_stretchColMap[c]);  // signed byte offset
      uint64_t weights = g_stretchColWeights[c];
      for (int32_t k = 0; k < 4; k++) {
        uint32_t fx = static_cast<uint32_t>(weights >> (16 * k)) & 0xFFFF;
        uint32_t top = Lerp16(upper[o + k], upper[o + 4 + k], fx);
        uint32_t bottom = Lerp16(lower[o + k], lower[o + 4 + k], fx);
        uint32_t value = SatAdd16((top * (256 - fy)) >> 16, (bottom * fy) >> 16);
        out[static_cast<int64_t>(c) * 4 + k] = static_cast<uint8_t>(value > 255 ? 255 : value);
      }
    }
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
// is held.
void PostLocked(uint32_t count) {
  for (uint32_t i = 0; i < count; i++) {
    g_workersBusy.fetch_add(1);
    SetEvent(g_workerStartEvents[i]);
    WaitEventSpinning(g_workerAckEvents[i], g_posterSpinMicros.load(std::memory_order_relaxed));
  }
  uint32_t spin = g_posterSpinMicros.load(std::memory_order_relaxed);
  for (uint32_t i = 0; i < count; i++) WaitEventSpinning(g_workerDoneEvents[i], spin);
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
  if (count == 0) {
    WorkerJob local = job;
    local.bandBegin = 0;
    local.bandEnd = rows;
    RunWorkerJob(local);
    return;
  }
  for (uint32_t i = 0; i < count; i++) {
    g_workerJobs[i] = job;
    g_workerJobs[i].index = i;
    g_workerJobs[i].bandBegin = WorkerBandStart(rows, i, count);
    g_workerJobs[i].bandEnd = WorkerBandStart(rows, i + 1, count);
  }
  PostLocked(count);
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
