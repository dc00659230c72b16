#include "layer/scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/errors.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/present_stretch.h"
#include "layer/scale_rows.h"
#include "layer/workers.h"

int32_t g_cubicKernel[513];

namespace {

bool s_cubicReady = false;

// Scaled coordinates outside this range cannot name a pixel of any image;
// keeping them inside it keeps every product below in 64 bits.
constexpr int64_t kCoordLimit = int64_t{LAYER_WIDTH_MAX} * 100 * 4;

}  // namespace

// ---------------------------------------------------------------------------
// Method 41: two sample rows and two sample columns per output pixel.
//
// Each sample is a bilinear blend, horizontal first: h = (p0 (256 - fx) +
// p1 fx) >> 8 along a row, then (h0 (256 - fy) + h1 fy) >> 8 down two rows.
// The horizontal blends of a source row at both column entries serve every
// output row that samples that row (an enlargement samples each row for
// several output rows), so a band keeps the last few source rows blended
// horizontally and draws each output row from four of them with whole-row
// vertical blends and averages; both steps are the row kernels of
// layer/scale_rows.h. Every blend stays below 256 x 255, so 16-bit lanes
// hold it exactly.

namespace {

// Source rows a band keeps blended: an output row needs four (its two
// sample rows and the row below each), so one more is always free.
constexpr int kKeptRows = 6;

struct Job41Columns {
  std::vector<ptrdiff_t> offset[2];  // byte offset of each entry's left pixel
  std::vector<uint16_t> weights[2];  // its blend weights, 8 per column (scale_rows.h)
};

// A band's kept rows: source row numbers and their two blended lines.
struct Job41Rows {
  int64_t row[kKeptRows];
  uint64_t used[kKeptRows];
  std::vector<uint8_t> lines;
  int64_t lineBytes = 0;
  uint64_t clock = 0;
};

// The blended lines of source row `row` (entry 0, then entry 1), blending
// it into the least recently used slot not in `keep` when it is not kept.
const uint8_t* Job41Row(Job41Rows& kept, int64_t row, const int64_t keep[4], const uint8_t* source, int64_t width,
                        const Job41Columns& cols, int64_t count, ScaleRowHorizontal horizontal) {
  int victim = -1;
  for (int s = 0; s < kKeptRows; ++s) {
    if (kept.row[s] == row) {
      kept.used[s] = ++kept.clock;
      return kept.lines.data() + s * 2 * kept.lineBytes;
    }
  }
  for (int s = 0; s < kKeptRows; ++s) {
    const int64_t r = kept.row[s];
    if (r == keep[0] || r == keep[1] || r == keep[2] || r == keep[3]) continue;
    if (victim < 0 || kept.used[s] < kept.used[victim]) victim = s;
  }
  uint8_t* lines = kept.lines.data() + victim * 2 * kept.lineBytes;
  const uint8_t* from = source + row * width * 4;
  for (int e = 0; e < 2; ++e) {
    horizontal(lines + e * kept.lineBytes, from, cols.offset[e].data(), cols.weights[e].data(), count);
  }
  kept.row[victim] = row;
  kept.used[victim] = ++kept.clock;
  return lines;
}

}  // namespace

void RunScaleJob41(const WorkerJob& job) {
  const StretchJob& j = job.stretch;
  const int64_t width = j.srcRowPixels, height = j.srcHeight;
  const int64_t outWidth = j.outRow / 100;
  const int64_t dy = j.outHeight - 100 != 0 ? int64_t{j.outHeight} - 100 : 100;
  const int64_t span = int64_t{j.srcYEnd} - j.srcY;
  const int64_t rowBase = j.srcY / 100, colBase = j.srcX / 100;
  const int64_t lastRowStart = (height - 1) * width;
  const int64_t colBegin = j.colBegin, count = int64_t{j.colEnd} - j.colBegin;
  if (count <= 0 || job.bandEnd <= job.bandBegin) return;

  // Each output column's two entries. A column whose first position lies
  // outside the image is drawn as transparent black; a second entry whose
  // pixel reaches the width takes the first one, as the second row does.
  Job41Columns cols;
  for (int e = 0; e < 2; ++e) {
    cols.offset[e].resize(static_cast<size_t>(count));
    cols.weights[e].resize(static_cast<size_t>(count) * 8);
  }
  for (int64_t i = 0; i < count; ++i) {
    const int64_t k = colBegin + i;
    const int64_t e0 = g_stretchColMap[2 * k], e1 = g_stretchColMap[2 * k + 1];
    const int64_t col0 = colBase + (e0 >> 8);
    int64_t col1 = colBase + (e1 >> 8), fx1 = e1 & 255;
    if (col1 >= width) {
      col1 = col0;
      fx1 = e0 & 255;
    }
    const bool inside = col0 >= 0 && col0 < width;
    const auto at = static_cast<size_t>(i);
    cols.offset[0][at] = inside ? static_cast<ptrdiff_t>(col0 * 4) : 0;
    cols.offset[1][at] = inside ? static_cast<ptrdiff_t>(col1 * 4) : 0;
    const int64_t fx[2] = {e0 & 255, fx1};
    for (int e = 0; e < 2; ++e) {
      for (int c = 0; c < 4; ++c) {
        cols.weights[e][8 * at + c] = static_cast<uint16_t>(inside ? 256 - fx[e] : 0);
        cols.weights[e][8 * at + 4 + c] = static_cast<uint16_t>(inside ? fx[e] : 0);
      }
    }
  }

  Job41Rows kept;
  kept.lineBytes = count * 4;
  kept.lines.resize(static_cast<size_t>(kept.lineBytes) * 2 * kKeptRows);
  for (int s = 0; s < kKeptRows; ++s) {
    kept.row[s] = INT64_MIN;
    kept.used[s] = 0;
  }
  const int64_t bytes = count * 4;
  const ScaleRowHorizontal horizontal = ScaleRows().horizontal;
  const ScaleRowCombine combine = ScaleRows().combine;
  for (int32_t r = job.bandBegin; r < job.bandEnd; ++r) {
    uint8_t* out = j.outPixels + (static_cast<size_t>(r) * static_cast<size_t>(outWidth) + colBegin) * 4;
    const int64_t ya = span * 256 * r / dy, yb = span * (256 * int64_t{r} + 128) / dy;
    const int64_t rowA = rowBase + (ya >> 8), fyA = ya & 255;
    int64_t rowB = rowBase + (yb >> 8), fyB = yb & 255;
    if (rowA < 0 || rowA >= height) {
      memset(out, 0, static_cast<size_t>(bytes));
      continue;
    }
    if (rowB * width + colBase > lastRowStart || rowB >= height) {
      rowB = rowA;
      fyB = fyA;
    }
    // The row below the last is the slack row, which is zero.
    const int64_t keep[4] = {rowA, rowA + 1, rowB, rowB + 1};
    const uint8_t* a0 = Job41Row(kept, rowA, keep, j.srcPixels, width, cols, count, horizontal);
    const uint8_t* a1 = Job41Row(kept, rowA + 1, keep, j.srcPixels, width, cols, count, horizontal);
    const uint8_t* b0 = Job41Row(kept, rowB, keep, j.srcPixels, width, cols, count, horizontal);
    const uint8_t* b1 = Job41Row(kept, rowB + 1, keep, j.srcPixels, width, cols, count, horizontal);
    combine(out, a0, a1, b0, b1, kept.lineBytes, static_cast<uint32_t>(fyA), static_cast<uint32_t>(fyB), bytes);
  }
}

void ScaleSupersample(uint8_t* out, const uint8_t* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                      int32_t sourceWidth, int32_t sourceHeight, int64_t width, int64_t height) {
  const int64_t outWidth = width / 100, outHeight = height / 100;
  const int64_t dx = width - 100 != 0 ? width - 100 : 100;
  std::lock_guard<std::mutex> guard(g_stretchTableLock);
  for (int64_t k = 0; k < outWidth; ++k) {
    g_stretchColMap[2 * k] = static_cast<uint32_t>((x1 - x0) * 256 * k / dx);
    g_stretchColMap[2 * k + 1] = static_cast<uint32_t>((x1 - x0) * (256 * k + 128) / dx);
  }
  WorkerJob job{};
  job.code = JOB_SCALE_41;
  job.stretch.colBegin = 0;
  job.stretch.colEnd = static_cast<int32_t>(outWidth);
  job.stretch.srcX = static_cast<int32_t>(x0);
  job.stretch.srcY = static_cast<int32_t>(y0);
  job.stretch.srcYEnd = static_cast<int32_t>(y1);
  job.stretch.srcRowPixels = sourceWidth;
  job.stretch.srcHeight = sourceHeight;
  job.stretch.outRow = static_cast<int32_t>(width);
  job.stretch.outHeight = static_cast<int32_t>(height);
  job.stretch.outPixels = out;
  job.stretch.srcPixels = source;
  PostWorkerJobs(job, static_cast<int32_t>(outHeight));
}

// ---------------------------------------------------------------------------
// Method 31: cubic convolution, 4 x 4 taps.

void BuildCubicKernel() {
  for (int64_t i = 0; i <= 512; ++i) {
    // 256 x k(i / 256) as a fraction over 65536, truncated toward zero.
    const int64_t scaled = i <= 256 ? 256 * 65536 - 2 * i * i * 256 + i * i * i
                                    : 4 * 256 * 65536 - 8 * i * 65536 + 5 * i * i * 256 - i * i * i;
    g_cubicKernel[i] = static_cast<int32_t>(scaled / 65536);
  }
  s_cubicReady = true;
}

void ScaleBicubic(uint8_t* out, const uint8_t* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth, int32_t outHeight) {
  if (!s_cubicReady) BuildCubicKernel();
  std::vector<int64_t> rowMap(static_cast<size_t>(outHeight)), colMap(static_cast<size_t>(outWidth));
  for (int64_t i = 0; i < outHeight; ++i) rowMap[static_cast<size_t>(i)] = ((i * 65536) / outHeight) * (y1 - y0 + 1) >> 8;
  for (int64_t i = 0; i < outWidth; ++i) colMap[static_cast<size_t>(i)] = ((i * 65536) / outWidth) * (x1 - x0 + 1) >> 8;
  const int64_t w = sourceWidth, pixels = int64_t{sourceWidth} * sourceHeight;
  const size_t rowBytes = static_cast<size_t>(outWidth) * 4;
  bool below = false;
  for (int32_t i = 0; i < outHeight && !ImageWorkStopped(); ++i) {
    uint8_t* row = out + i * rowBytes;
    const int64_t sy = rowMap[static_cast<size_t>(i)] >> 8, fy = rowMap[static_cast<size_t>(i)] & 255;
    const int64_t srcRow = y0 + sy;
    // From the first row below the image on, every row is cleared.
    if (srcRow >= sourceHeight) below = true;
    if (below || srcRow < 0) {
      memset(row, 0, rowBytes);
      continue;
    }
    const int64_t dy[4] = {g_cubicKernel[256 + fy], g_cubicKernel[fy], g_cubicKernel[256 - fy], g_cubicKernel[512 - fy]};
    bool right = false;
    for (int32_t k = 0; k < outWidth; ++k) {
      uint8_t* q = row + k * 4;
      const int64_t sx = colMap[static_cast<size_t>(k)] >> 8, fx = colMap[static_cast<size_t>(k)] & 255;
      const int64_t srcCol = x0 + sx;
      if (srcCol >= sourceWidth) right = true;
      if (right || srcCol < 0) {
        memset(q, 0, 4);
        continue;
      }
      const int64_t dx[4] = {g_cubicKernel[256 + fx], g_cubicKernel[fx], g_cubicKernel[256 - fx],
                             g_cubicKernel[512 - fx]};
      int64_t sum[4] = {0, 0, 0, 0}, total = 0;
      for (int ty = 0; ty < 4; ++ty) {
        const int64_t y = srcRow - 1 + ty;
        for (int tx = 0; tx < 4; ++tx) {
          // A tap counts when it lies inside the image's bytes: a column of
          // -1 reads the previous row's last pixel.
          const int64_t index = y * w + srcCol - 1 + tx;
          if (index < 0 || index >= pixels) continue;
          const int64_t weight = dy[ty] * dx[tx] / 256;
          const uint8_t* p = source + index * 4;
          for (int c = 0; c < 4; ++c) sum[c] += p[c] * weight;
          total += weight;
        }
      }
      if (total == 0) total = 1;
      for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>(std::clamp<int64_t>(sum[c] / total, 0, 255));
    }
  }
}

// ---------------------------------------------------------------------------
// Method 51: Lanczos-2, rows then columns.

namespace {

constexpr double kLanczosPi = 3.1415927410125732;

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kLanczosPi * x) / (kLanczosPi * x); }

double Lanczos2Weight(double x) {
  const double a = std::fabs(x);
  return a >= 2.0 ? 0.0 : Sinc(a) * Sinc(a / 2.0);
}

// The weights of one output index: source indexes first..first + size - 1.
struct Taps {
  int64_t first;
  int64_t nearest;  // the sample taken when the weights sum to 0
  int64_t sum;
  std::vector<int64_t> weights;
};

// One axis from n source samples to m outputs (m > 1 or n == 1).
std::vector<Taps> BuildResampleWeights(int64_t n, int64_t m) {
  const double s = n == 1 ? static_cast<double>(m) : static_cast<double>(m - 1) / static_cast<double>(n - 1);
  const double r = 2.0 / s;
  std::vector<Taps> taps(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; ++i) {
    const double c = static_cast<double>(i) / s;
    Taps& t = taps[static_cast<size_t>(i)];
    t.first = static_cast<int64_t>(std::floor(c - r));
    const auto last = static_cast<int64_t>(std::ceil(c + r));
    t.nearest = std::clamp<int64_t>(static_cast<int64_t>(std::floor(c + 0.5)), 0, n - 1);
    t.sum = 0;
    // Sized by the indexes this output really uses.
    t.weights.resize(static_cast<size_t>(last - t.first + 1));
    for (int64_t j = t.first; j <= last; ++j) {
      const auto w = static_cast<int64_t>(Lanczos2Weight((c - static_cast<double>(j)) * s) * s * 65536.0);
      t.weights[static_cast<size_t>(j - t.first)] = w;
      t.sum += w;
    }
  }
  return taps;
}

// An index outside 0..n-1 is mirrored once at the edge it passed, then
// kept inside.
inline int64_t MirrorIndex(int64_t j, int64_t n) {
  if (j < 0) j = -j;
  if (j >= n) j = 2 * n - j - 1;
  return std::clamp<int64_t>(j, 0, n - 1);
}

// Resamples count lines of n samples (stride between samples, lineStride
// between lines) into lines of m samples.
void ResampleLines(uint8_t* out, ptrdiff_t outStep, ptrdiff_t outLine, const uint8_t* in, ptrdiff_t inStep,
                   ptrdiff_t inLine, int64_t count, int64_t n, int64_t m) {
  if (m == 1 && n > 1) {
    // One output from several samples: their truncated mean.
    for (int64_t l = 0; l < count && !ImageWorkStopped(); ++l) {
      int64_t sum[4] = {0, 0, 0, 0};
      for (int64_t j = 0; j < n; ++j) {
        const uint8_t* p = in + l * inLine + j * inStep;
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
      }
      uint8_t* q = out + l * outLine;
      for (int c = 0; c < 4; ++c) q[c] = static_cast<uint8_t>(sum[c] / n);
    }
    return;
  }
  const std::vector<Taps> taps = BuildResampleWeights(n, m);
  for (int64_t l = 0; l < count && !ImageWorkStopped(); ++l) {
    const uint8_t* line = in + l * inLine;
    for (int64_t i = 0; i < m; ++i) {
      const Taps& t = taps[static_cast<size_t>(i)];
      uint8_t* q = out + l * outLine + i * outStep;
      if (t.sum == 0) {
        memcpy(q, line + t.nearest * inStep, 4);
        continue;
      }
      int64_t sum[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = line + MirrorIndex(t.first + static_cast<int64_t>(k), n) * inStep;
        for (int c = 0; c < 4; ++c) sum[c] += p[c] * t.weights[k];
      }
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(std::clamp<int64_t>(sum[c] / (1 + t.sum), 0, 255));
      const int64_t alpha = sum[3] / (1 + t.sum);
      q[3] = static_cast<uint8_t>(alpha > 252 ? 255 : alpha < 0 ? 0 : alpha);
    }
  }
}

}  // namespace

int32_t ScaleLanczos(uint8_t* out, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                     int32_t outHeight) {
  uint8_t* temp = ResizeLayerImageBlock(nullptr, outWidth, sourceHeight, "");
  if (!temp) return -1;
  ResampleLines(temp, 4, static_cast<ptrdiff_t>(outWidth) * 4, source, 4, static_cast<ptrdiff_t>(sourceWidth) * 4,
                sourceHeight, sourceWidth, outWidth);
  ResampleLines(out, static_cast<ptrdiff_t>(outWidth) * 4, 4, temp, static_cast<ptrdiff_t>(outWidth) * 4, 4, outWidth,
                sourceHeight, outHeight);
  free(temp);
  return 0;
}

// ---------------------------------------------------------------------------

int32_t ScaleLayerImage(TreeNode* target, TreeNode* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                        int64_t width, int64_t height, bool inPlace, int32_t method) {
  auto* src = source ? static_cast<LayerRecord*>(source->data) : nullptr;
  TreeNode* targetNode = inPlace ? source : target;
  auto* dst = targetNode ? static_cast<LayerRecord*>(targetNode->data) : nullptr;
  if (!src || !dst || !src->pixels || src->width < 1 || src->height < 1) return 0;
  if (x1 < x0 || y1 < y0) return 0;
  x0 = std::clamp(x0, -kCoordLimit, kCoordLimit);
  y0 = std::clamp(y0, -kCoordLimit, kCoordLimit);
  x1 = std::clamp(x1, -kCoordLimit, kCoordLimit);
  y1 = std::clamp(y1, -kCoordLimit, kCoordLimit);
  const int64_t w64 = width / 100, h64 = height / 100;
  if (w64 < 1 || h64 < 1) return 0;
  if (!LayerImageWidthAllowed(static_cast<int32_t>(std::min<int64_t>(w64, INT32_MAX)),
                              static_cast<int32_t>(std::min<int64_t>(h64, INT32_MAX))) ||
      h64 > INT32_MAX / 4) {
    return -1;
  }
  const auto W = static_cast<int32_t>(w64), H = static_cast<int32_t>(h64);
  MarkLayerDirty(targetNode);

  // The source's block holds the result only when it is at least as large.
  const bool fits = int64_t{W} * H + W <= int64_t{dst->width} * dst->height + dst->width;
  const bool sameSize = inPlace && fits && W == dst->logicalWidth && H == dst->logicalHeight;
  const bool shrink = inPlace && fits && dst->scaleDown && W < dst->logicalWidth && H < dst->logicalHeight;
  // The methods always write a fresh, transparent buffer; an in-place
  // result is copied into the source's own block afterwards, so that no
  // method reads what it has already written.
  uint8_t* image = ResizeLayerImageBlock(nullptr, W, H, "");
  if (!image) return -1;
  memset(image, 0, static_cast<size_t>(W) * 4 * H);
  dst->hasAlpha = src->hasAlpha;
  const int32_t sw = src->width, sh = src->height;
  switch (method) {
    case SCALE_NEAREST: {
      std::lock_guard<std::mutex> guard(g_stretchTableLock);
      StretchFrameThreaded(image, src->pixels, static_cast<int32_t>(x0 / 100), static_cast<int32_t>(y0 / 100),
                           static_cast<int32_t>(x1 / 100), static_cast<int32_t>(y1 / 100), sw, sh, W, H);
      break;
    }
    case SCALE_BILINEAR: {
      // On the workers when the processor and the settings allow the SSE
      // kernels, else on this thread; the two round differently.
      std::lock_guard<std::mutex> guard(g_stretchTableLock);
      const auto bx0 = static_cast<int32_t>(x0), by0 = static_cast<int32_t>(y0);
      const auto bx1 = static_cast<int32_t>(x1), by1 = static_cast<int32_t>(y1);
      const auto bw = static_cast<int32_t>(width), bh = static_cast<int32_t>(height);
      if ((g_cpuFeatures & CPU_FEATURE_SSE) != 0 && g_allowSse != 0) {
        StretchFrameThreadedMmx(image, src->pixels, bx0, by0, bx1, by1, sw, sh, bw, bh);
      } else {
        StretchFrame(image, src->pixels, bx0, by0, bx1, by1, sw, sh, bw, bh);
      }
      break;
    }
    case SCALE_BICUBIC:
      ScaleBicubic(image, src->pixels, x0 / 100, y0 / 100, x1 / 100, y1 / 100, sw, sh, W, H);
      break;
    case SCALE_SUPERSAMPLE:
      ScaleSupersample(image, src->pixels, x0, y0, x1, y1, sw, sh, width, height);
      break;
    case SCALE_LANCZOS:
      if (ScaleLanczos(image, src->pixels, sw, sh, W, H) != 0) {
        free(image);
        return -1;
      }
      break;
    default:
      break;
  }
  if (ImageWorkStopped()) {
    free(image);
    return -1;
  }
  if (sameSize || shrink) {
    const size_t bytes = static_cast<size_t>(W) * 4 * H;
    memcpy(src->pixels, image, bytes);
    // The smaller image's slack row and pixel are cleared like a new
    // block's.
    memset(src->pixels + bytes, 0, static_cast<size_t>(W) * 4 + 4);
    free(image);
    if (shrink) {
      src->width = src->logicalWidth = W;
      src->height = src->logicalHeight = H;
    }
    MarkLayerDirty(targetNode);
    return 0;
  }
  ReplaceLayerPixels(dst, image, W, H);
  MarkLayerDirty(targetNode);
  return 0;
}
