/*
 * Stretches 32-bit frames into a buffer of the shown size, either bilinearly on the calling thread
 * or by posting jobs to the drawing workers. The bilinear paths build a fixed-point map per axis
 * with MakeAxis, run each output index through AxisMap::Position and then Sharpen, and fill tables
 * of whole source pixels and 1/256 fractions. ValidRange trims the output rows and columns whose
 * samples fall outside the source, and those are zero-filled. StretchBilinear blends each needed
 * source row horizontally into one of two cached rows, then blends pairs of them vertically. The
 * threaded variants fill the shared g_stretch maps and hand the trimmed rectangle to
 * PostStretchInside.
 */
#include "layer/present_stretch.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "layer/kernels.h"
#include "layer/stretch_rows.h"
#include "layer/workers.h"

namespace {

// Integer division truncates toward zero, as trunc does, so negative values match too: f = 100
// gives (500 - 128) / 4 = 93, which is 1.25 x -28 + 128. f = 0 gives -32, which is clamped to 0,
// and f = 200 gives 218.
constexpr std::array<uint8_t, 256> MakeSharpenTable() {
  std::array<uint8_t, 256> t{};
  for (int32_t f = 0; f < 256; f++) {
    // trunc(1.25 x (f - 128) + 128) = trunc((5f - 128) / 4), in integers.
    int32_t v = (5 * f - 128) / 4;
    t[f] = static_cast<uint8_t>(std::clamp(v, 0, 255));
  }
  return t;
}
constexpr std::array<uint8_t, 256> kSharpen = MakeSharpenTable();

// Source position of output index i in 1/256 pixel, relative to the
// integer origin, its fraction already sharpened.
struct AxisMap {
  // Example: source width 3 (p0 = 0, p1 = 200) and output width 5 (out100 = 500) give span 200 and
  // divisor 400. Position(i) = i x 128, so output 4 lands at 512, which is pixel 2 with fraction
  // 0: the last output pixel meets the last source pixel.
  int64_t origin;     // whole source pixels
  int64_t fraction;   // start fraction in 1/256
  int64_t span;       // 1/100 pixel
  int64_t divisor;
  int64_t before, after;
  int64_t Position(int64_t i) const { return ((i * 256 + before) * span) / divisor + after; }
};

// p0 = 150 gives origin 1 and fraction 128. A single output pixel (out100 = 100) would make the
// divisor 0, so 100 is used instead. When out100 is below the span, the start fraction is added
// before the scaling; otherwise it is added after it.
AxisMap MakeAxis(int32_t p0, int32_t p1, int32_t out100) {
  AxisMap m{};
  m.origin = p0 / 100;
  m.fraction = (static_cast<int64_t>(p0 % 100) * 256) / 100;
  m.span = static_cast<int64_t>(p1) - p0;
  m.divisor = static_cast<int64_t>(out100) - 100;
  if (m.divisor == 0) m.divisor = 100;
  if (out100 < m.span) m.before = m.fraction;
  else m.after = m.fraction;
  return m;
}

// Only the low byte changes; the whole-pixel part passes through untouched.
int64_t Sharpen(int64_t p) { return (p & ~int64_t{255}) | kSharpen[p & 255]; }

// First and last valid output index of a map whose samples must lie in
// 0..size - 1, found from both ends; first > last when none is.
void ValidRange(const int32_t* sample, int32_t count, int32_t size, int32_t& first, int32_t& last) {
  // Only the two ends are trimmed. Every sample between first and last is taken as inside.
  first = 0;
  while (first < count && (sample[first] < 0 || sample[first] >= size)) first++;
  last = count - 1;
  while (last >= first && (sample[last] < 0 || sample[last] >= size)) last--;
}

// Counts of zero or less do nothing, so the trimmed edge counts need no checks of their own.
void ZeroRow(uint8_t* row, int32_t pixels) {
  if (pixels > 0) g_kernels.fillZero(row, pixels * 4);
}

// Scratch of one bilinear routine: the sample tables and two horizontal
// rows, kept for the next output row that uses the same source rows.
struct BilinearScratch {
  int32_t colSample[STRETCH_TABLE_SIZE];
  uint8_t colFraction[STRETCH_TABLE_SIZE];
  int32_t rowSample[STRETCH_TABLE_SIZE];
  uint8_t rowFraction[STRETCH_TABLE_SIZE];
  std::vector<uint8_t> rows[2];
  // The source row index each slot holds, or -1 when the slot holds nothing.
  int64_t rowTag[2];
};
// Each routine gets its own instance, so StretchFrame and the presenter never share tables or
// rows.
BilinearScratch g_frameScratch;
BilinearScratch g_presentScratch;

// One source row blended horizontally: (s0 x (256 - f) + s1 x f) >> 8 per
// byte, for output columns c0..c1.
void HorizontalPass(uint8_t* out, const uint8_t* srcRow, const int32_t* sample, const uint8_t* fraction, int32_t c0,
                    int32_t c1) {
  // Two output pixels per step, each byte widened to 16 bits. a x (256 - f) + b x f is at most 255
  // x 256 = 65280, which fits an unsigned lane, and the logical shift keeps it unsigned. The
  // scalar loop finishes an odd last column.
  int32_t c = c0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i full = _mm_set1_epi16(256);
  for (; c + 1 <= c1; c += 2) {
    __m128i a = _mm_unpacklo_epi32(_mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(srcRow + sample[c] * 4)),
                                   _mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(srcRow + sample[c + 1] * 4)));
    __m128i b =
        _mm_unpacklo_epi32(_mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(srcRow + sample[c] * 4 + 4)),
                           _mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(srcRow + sample[c + 1] * 4 + 4)));
    a = _mm_unpacklo_epi8(a, zero);
    b = _mm_unpacklo_epi8(b, zero);
    __m128i f = _mm_unpacklo_epi64(_mm_set1_epi16(fraction[c]), _mm_set1_epi16(fraction[c + 1]));
    __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(full, f)), _mm_mullo_epi16(b, f));
    sum = _mm_srli_epi16(sum, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<int64_t>(c) * 4), _mm_packus_epi16(sum, zero));
  }
  for (; c <= c1; c++) {
    const uint8_t* s0 = srcRow + static_cast<int64_t>(sample[c]) * 4;
    uint32_t f = fraction[c];
    for (int32_t k = 0; k < 4; k++) {
      out[static_cast<int64_t>(c) * 4 + k] = static_cast<uint8_t>((s0[k] * (256 - f) + s0[4 + k] * f) >> 8);
    }
  }
}

void StretchBilinear(BilinearScratch& s, uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1,
                     int32_t y1, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100) {
  // The sizes come in x 100, so 64050 gives 640 whole pixels.
  const int32_t W = dstWidth100 / 100, H = dstHeight100 / 100;
  if (!dst || !src || W <= 0 || H <= 0) return;
  if (static_cast<uint32_t>(W) > STRETCH_TABLE_SIZE || static_cast<uint32_t>(H) > STRETCH_TABLE_SIZE) return;
  const AxisMap mx = MakeAxis(x0, x1, dstWidth100), my = MakeAxis(y0, y1, dstHeight100);
  for (int32_t c = 0; c < W; c++) {
    int64_t p = Sharpen(mx.Position(c));
    s.colSample[c] = static_cast<int32_t>((p >> 8) + mx.origin);
    s.colFraction[c] = static_cast<uint8_t>(p & 255);
  }
  for (int32_t r = 0; r < H; r++) {
    int64_t p = Sharpen(my.Position(r));
    s.rowSample[r] = static_cast<int32_t>((p >> 8) + my.origin);
    s.rowFraction[r] = static_cast<uint8_t>(p & 255);
  }
  int32_t c0, c1, r0, r1;
  ValidRange(s.colSample, W, srcWidth, c0, c1);
  ValidRange(s.rowSample, H, srcHeight, r0, r1);
  const int64_t rowBytes = static_cast<int64_t>(W) * 4;
  // No output pixel samples inside the source, so the whole output is cleared.
  if (c0 > c1 || r0 > r1) {
    for (int32_t r = 0; r < H; r++) ZeroRow(dst + r * rowBytes, W);
    return;
  }
  for (auto& row : s.rows) row.resize(static_cast<size_t>(rowBytes));
  // The tags are reset on every call because the source may differ from the last call's.
  s.rowTag[0] = s.rowTag[1] = -1;
  const int64_t srcStride = static_cast<int64_t>(srcWidth) * 4;
  // A source row's horizontal pass, from the cache when it is there; the
  // slot holding `keep` is not replaced.
  auto horizontal = [&](int64_t row, int64_t keep) -> const uint8_t* {
    for (int32_t k = 0; k < 2; k++) {
      if (s.rowTag[k] == row) return s.rows[k].data();
    }
    // Example: the slots hold rows 4 and 5 and the output needs 5 and 6. horizontal(5, 6) finds
    // slot 1. horizontal(6, 5) replaces slot 0 (row 4), keeping row 5 for the vertical blend.
    int32_t k = s.rowTag[0] == keep ? 1 : 0;
    HorizontalPass(s.rows[k].data(), src + row * srcStride, s.colSample, s.colFraction, c0, c1);
    s.rowTag[k] = row;
    return s.rows[k].data();
  };
  // The vertical kernel is the one StretchRows currently selects. It blends bytes c0 x 4 up to (c1
  // + 1) x 4.
  const StretchVertical8 vertical = StretchRows().vertical8;
  for (int32_t r = 0; r < H; r++) {
    uint8_t* out = dst + r * rowBytes;
    if (r < r0 || r > r1) {
      ZeroRow(out, W);
      continue;
    }
    // Columns left of c0 and right of c1 sample outside the source and are cleared.
    ZeroRow(out, c0);
    ZeroRow(out + static_cast<int64_t>(c1 + 1) * 4, W - 1 - c1);
    const int64_t sr = s.rowSample[r];
    const uint8_t* top = horizontal(sr, sr + 1);
    const uint8_t* bottom = horizontal(sr + 1, sr);
    vertical(out, top, bottom, s.rowFraction[r], static_cast<int64_t>(c0) * 4, static_cast<int64_t>(c1 + 1) * 4);
  }
}

// Posts rows r0..r1 (exclusive) of a stretch job in bands.
void PostStretchBands(const WorkerJob& job, int32_t r0, int32_t r1) { PostWorkerJobRows(job, r0, r1); }

// The posters' common end: output rows and columns that sample outside the
// source are cleared here (the whole output when none samples inside), the
// rest is posted as `job` (its other fields filled by the caller) in bands.
void PostStretchInside(WorkerJob job, uint8_t* dst, int32_t width, int32_t height, const int32_t* colSample,
                       const int32_t* rowSample, int32_t srcWidth, int32_t srcHeight) {
  // The job is a copy, so the column range is set on it alone; rows go out as r0 up to r1 + 1,
  // exclusive.
  int32_t c0, c1, r0, r1;
  ValidRange(colSample, width, srcWidth, c0, c1);
  ValidRange(rowSample, height, srcHeight, r0, r1);
  const int64_t rowBytes = static_cast<int64_t>(width) * 4;
  if (c0 > c1 || r0 > r1) {
    for (int32_t r = 0; r < height; r++) ZeroRow(dst + r * rowBytes, width);
    return;
  }
  for (int32_t r = 0; r < r0; r++) ZeroRow(dst + r * rowBytes, width);
  for (int32_t r = r1 + 1; r < height; r++) ZeroRow(dst + r * rowBytes, width);
  job.stretch.colBegin = c0;
  job.stretch.colEnd = c1 + 1;
  PostStretchBands(job, r0, r1 + 1);
}

}  // namespace

uint8_t SharpenedFraction(uint8_t f) { return kSharpen[f]; }

void StretchFrame(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100) {
  // Uses g_frameScratch; StretchFrameSse runs the same routine on g_presentScratch.
  StretchBilinear(g_frameScratch, dst, src, x0, y0, x1, y1, srcWidth, srcHeight, dstWidth100, dstHeight100);
}

void StretchFrameSse(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100) {
  StretchBilinear(g_presentScratch, dst, src, x0, y0, x1, y1, srcWidth, srcHeight, dstWidth100, dstHeight100);
}

void StretchFrameThreadedMmx(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100) {
  const int32_t W = dstWidth100 / 100, H = dstHeight100 / 100;
  if (!dst || !src || W <= 0 || H <= 0) return;
  if (static_cast<uint32_t>(W) > STRETCH_TABLE_SIZE || static_cast<uint32_t>(H) > STRETCH_TABLE_SIZE) return;
  const AxisMap mx = MakeAxis(x0, x1, dstWidth100), my = MakeAxis(y0, y1, dstHeight100);
  // These static tables are shared by every call and serve only the range trimming. The workers
  // read the global maps instead.
  static int32_t colSample[STRETCH_TABLE_SIZE], rowSample[STRETCH_TABLE_SIZE];
  for (int32_t c = 0; c < W; c++) {
    int64_t p = Sharpen(mx.Position(c));
    colSample[c] = static_cast<int32_t>((p >> 8) + mx.origin);
    // The job reads byte offsets from the origin column and the fraction
    // in four 16-bit lanes.
    g_stretchColMap[c] = static_cast<uint32_t>(static_cast<int32_t>(p >> 8) * 4);
    uint64_t f = static_cast<uint64_t>(p & 255);
    g_stretchColWeights[c] = f | f << 16 | f << 32 | f << 48;
  }
  for (int32_t r = 0; r < H; r++) {
    int64_t p = Sharpen(my.Position(r));
    rowSample[r] = static_cast<int32_t>((p >> 8) + my.origin);
    // The row map keeps the full sharpened position in 1/256 pixel, relative to the origin row,
    // with the whole part from bit 8 up.
    g_stretchRowMap[r] = static_cast<uint32_t>(p);
  }
  WorkerJob job{};
  // The worker fields take the rectangle and the x 100 output sizes as given; PostStretchInside
  // fills in the column range.
  job.code = JOB_SCALE_21;
  StretchJob& st = job.stretch;
  st.srcX = x0;
  st.srcY = y0;
  st.srcYEnd = y1;
  st.srcRowPixels = srcWidth;
  st.srcHeight = srcHeight;
  st.outRow = dstWidth100;
  st.outHeight = dstHeight100;
  st.outPixels = dst;
  st.srcPixels = src;
  PostStretchInside(job, dst, W, H, colSample, rowSample, srcWidth, srcHeight);
}

void StretchFrameThreaded(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
  if (!dst || !src || dstWidth <= 0 || dstHeight <= 0) return;
  if (static_cast<uint32_t>(dstWidth) > STRETCH_TABLE_SIZE || static_cast<uint32_t>(dstHeight) > STRETCH_TABLE_SIZE)
    return;
  static int32_t colSample[STRETCH_TABLE_SIZE], rowSample[STRETCH_TABLE_SIZE];
  // 16.16 step across the rectangle, ends included. With x0 = 0, x1 = 99 and dstWidth 200, the
  // step is 32768, so column c reads source column c / 2.
  const int64_t stepX = (static_cast<int64_t>(x1 - x0 + 1) << 16) / dstWidth;
  const int64_t stepY = (static_cast<int64_t>(y1 - y0 + 1) << 16) / dstHeight;
  int64_t acc = 0;
  for (int32_t c = 0; c < dstWidth; c++, acc += stepX) {
    int32_t m = static_cast<int32_t>(acc >> 16);
    g_stretchColMap[c] = static_cast<uint32_t>(m);
    // The worker map is relative to x0, while the sample is absolute so it can be checked against
    // the source width.
    colSample[c] = m + x0;
  }
  acc = 0;
  for (int32_t r = 0; r < dstHeight; r++, acc += stepY) {
    int32_t m = static_cast<int32_t>(acc >> 16);
    g_stretchRowMap[r] = static_cast<uint32_t>(m);
    rowSample[r] = m + y0;
  }
  WorkerJob job{};
  job.code = JOB_SCALE_11;
  StretchJob& st = job.stretch;
  st.srcX = x0;
  st.srcY = y0;
  st.srcRowPixels = srcWidth;
  st.outRow = dstWidth;
  st.outPixels = dst;
  st.srcPixels = src;
  PostStretchInside(job, dst, dstWidth, dstHeight, colSample, rowSample, srcWidth, srcHeight);
}
