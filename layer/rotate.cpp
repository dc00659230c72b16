#include "layer/rotate.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/tree.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/rotate_strip.h"

namespace {

constexpr int32_t ROTATE_SMOOTH = 0;

struct Image {
  const uint8_t* pixels;
  int32_t width, height;
};

inline const uint8_t* At(const Image& s, int64_t x, int64_t y) {
  return s.pixels + (static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 4;
}
inline bool Inside(const Image& s, int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < s.width && y < s.height; }

// Truncation toward zero of a 16.16 value (mode 12) or a floor (>> 16).
inline int64_t Whole(int64_t v, int32_t mode) { return mode == ROTATE_MODE_SPAN ? v / 65536 : v >> 16; }

void SmoothPixel(const Image& s, int64_t X, int64_t Y, int64_t kc, int64_t ks, uint8_t* out) {
  const int64_t x0 = X >> 16, x1 = (X + kc) >> 16, y0 = Y >> 16, y1 = (Y + ks) >> 16;
  if (!Inside(s, x0, y0) || !Inside(s, x1, y0) || !Inside(s, x0, y1) || !Inside(s, x1, y1)) return;
  const int64_t fx = (X >> 8) & 255, fy = (Y >> 8) & 255;
  const uint8_t *a = At(s, x0, y0), *b = At(s, x1, y0), *c = At(s, x0, y1), *d = At(s, x1, y1);
  for (int k = 0; k < 4; ++k) {
    const int64_t top = a[k] + (((int64_t{b[k]} - a[k]) * fx) >> 8);
    const int64_t bottom = c[k] + (((int64_t{d[k]} - c[k]) * fx) >> 8);
    out[k] = static_cast<uint8_t>(top + (((bottom - top) * fy) >> 8));
  }
}

void StripSse2(uint8_t* const* rows, const uint8_t* from, ptrdiff_t step, int64_t x0, int64_t xb) {
  for (int64_t x = x0; x < xb; x += 4) RotateStripBlock4(rows, from + (x - x0) * step, step, x);
}

std::atomic<const RotateStripKernels*> g_rotateStrip{nullptr};

// Clears n pixels.
inline void ClearPixels(uint8_t* p, int64_t n) {
  int64_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i * 4), _mm_setzero_si128());
  for (; i < n; ++i) memset(p + i * 4, 0, 4);
}

// A quarter turn drawn into the whole output. Columns x0..x1 of rows
// y0..y1 read inside the image: pixel (x, y) is the source's column
// cx - sgn (y - cy) in row cy + sgn (x - cx), so each output row is a
// source column. Every other pixel is transparent black. Output rows are
// drawn sixteen at a time, front to back, by the strip kernel
// (layer/rotate_strip.h): it reads sixteen pixels (a cache line) of each
// source row in turn and transposes them in registers, so the source is
// read once, a line at a time, and every output row is written in order.
void QuarterTurn(const Image& s, uint8_t* out, int64_t sgn, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  const int64_t w = s.width, h = s.height, cx = w / 2, cy = h / 2;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  auto SourceColumn = [&](int64_t y) { return cx - sgn * (y - cy); };
  auto SourceRow = [&](int64_t x) { return cy + sgn * (x - cx); };
  if (x1 < x0 || y1 < y0) {
    ClearPixels(out, w * h);
    return;
  }
  ClearPixels(out, w * y0);
  // Columns x0..xb - 1 are whole blocks of four.
  const int64_t xb = x0 + (x1 - x0 + 1) / 4 * 4;
  const ptrdiff_t step = static_cast<ptrdiff_t>(sgn) * static_cast<ptrdiff_t>(rowBytes);
  const RotateStripKernel strip = RotateStrip().strip;
  int64_t y = y0;
  for (; y + ROTATE_STRIP_ROWS - 1 <= y1; y += ROTATE_STRIP_ROWS) {
    if (ImageWorkStopped()) return;
    // The strip's output rows are neighbouring source columns; the leftmost
    // is the last row's at 90 degrees, the first row's at 270.
    const int64_t column = sgn > 0 ? SourceColumn(y + ROTATE_STRIP_ROWS - 1) : SourceColumn(y);
    uint8_t* rows[ROTATE_STRIP_ROWS];
    for (int i = 0; i < ROTATE_STRIP_ROWS; ++i) {
      rows[sgn > 0 ? ROTATE_STRIP_ROWS - 1 - i : i] = out + (y + i) * rowBytes;
      ClearPixels(out + (y + i) * rowBytes, x0);
    }
    strip(rows, At(s, column, SourceRow(x0)), step, x0, xb);
    for (int64_t i = 0; i < ROTATE_STRIP_ROWS; ++i) {
      uint8_t* line = out + (y + i) * rowBytes;
      for (int64_t x = xb; x <= x1; ++x) memcpy(line + x * 4, At(s, SourceColumn(y + i), SourceRow(x)), 4);
      ClearPixels(line + (x1 + 1) * 4, w - 1 - x1);
    }
  }
  for (; y <= y1; ++y) {
    uint8_t* line = out + y * rowBytes;
    ClearPixels(line, x0);
    for (int64_t x = x0; x <= x1; ++x) memcpy(line + x * 4, At(s, SourceColumn(y), SourceRow(x)), 4);
    ClearPixels(line + (x1 + 1) * 4, w - 1 - x1);
  }
  ClearPixels(out + (y1 + 1) * rowBytes, w * (h - 1 - y1));
}

// Draws the rotation of s into out (same size). Kernel 11, 12 or smoothing.
void RotateInto(const Image& s, uint8_t* out, int64_t angle, int32_t mode) {
  const int64_t a = angle % 360;
  if (a < 0) return;
  const int32_t w = s.width, h = s.height;
  const size_t rowBytes = static_cast<size_t>(w) * 4;
  if (a == 0) {
    memcpy(out, s.pixels, rowBytes * h);
    return;
  }
  if (a == 180) {
    for (int32_t y = 0; y < h && !ImageWorkStopped(); ++y) {
      for (int32_t x = 0; x < w; ++x) memcpy(out + y * rowBytes + x * 4, At(s, w - 1 - x, h - 1 - y), 4);
    }
    return;
  }
  const double theta = static_cast<double>(a) * 3.1415926535 / 180.0;
  const auto kc = static_cast<int64_t>(65536.0 * std::cos(theta));
  const auto ks = static_cast<int64_t>(65536.0 * std::sin(theta));
  const int64_t cx = w / 2, cy = h / 2;
  auto SourceX = [&](int64_t x, int64_t y) { return 65536 * cx + kc * (x - cx) - ks * (y - cy); };
  auto SourceY = [&](int64_t x, int64_t y) { return 65536 * cy + ks * (x - cx) + kc * (y - cy); };

  if (a == 90 || a == 270) {
    const int64_t first = std::max<int64_t>(0, w / 2 - h / 2);
    int64_t end = w / 2 + h / 2;
    if (end >= w) end = w - 1;
    if (kc == 0 && (ks == 65536 || ks == -65536)) {
      // Whole-pixel positions: source column cx - s (y - cy) and row
      // cy + s (x - cx). The rows and columns that read inside the image
      // form one rectangle.
      const int64_t sgn = ks / 65536;
      int64_t y0 = h, y1 = -1, x0 = end, x1 = first - 1;
      for (int64_t y = 0; y < h; ++y) {
        const int64_t sx = cx - sgn * (y - cy);
        if (sx < 0 || sx >= w) continue;
        y0 = std::min(y0, y);
        y1 = y;
      }
      for (int64_t x = first; x < end; ++x) {
        const int64_t sy = cy + sgn * (x - cx);
        if (sy < 0 || sy >= h) continue;
        x0 = std::min(x0, x);
        x1 = x;
      }
      QuarterTurn(s, out, sgn, x0, x1, y0, y1);
      return;
    }
    for (int32_t y = 0; y < h && !ImageWorkStopped(); ++y) {
      uint8_t* row = out + y * rowBytes;
      memset(row, 0, rowBytes);
      for (int64_t x = first; x < end; ++x) {
        const int64_t sx = SourceX(x, y) >> 16, sy = SourceY(x, y) >> 16;
        // A position outside the image stays transparent black.
        if (Inside(s, sx, sy)) memcpy(row + x * 4, At(s, sx, sy), 4);
      }
    }
    return;
  }

  const int32_t positions = mode == ROTATE_MODE_SPAN ? ROTATE_MODE_SPAN : ROTATE_MODE_CLEARED;
  for (int32_t y = 0; y < h && !ImageWorkStopped(); ++y) {
    // The span: the columns whose source position lies inside the image,
    // never the last column.
    int64_t first = -1, last = -2;
    for (int64_t x = 0; x < w - 1; ++x) {
      if (!Inside(s, Whole(SourceX(x, y), positions), Whole(SourceY(x, y), positions))) continue;
      if (first < 0) first = x;
      last = x;
    }
    uint8_t* row = out + y * rowBytes;
    if (mode == ROTATE_MODE_SPAN) {
      for (int64_t x = first; first >= 0 && x <= last; ++x) {
        memcpy(row + x * 4, At(s, SourceX(x, y) / 65536, SourceY(x, y) / 65536), 4);
      }
      continue;
    }
    if (first >= 0) {
      first += 1;
      last -= 2;
    }
    for (int64_t x = 0; x < w; ++x) {
      uint8_t* p = row + x * 4;
      if (first < 0 || x < first || x > last) {
        memset(p, 0, 4);
        continue;
      }
      const int64_t X = SourceX(x, y), Y = SourceY(x, y);
      if (mode == ROTATE_SMOOTH) {
        SmoothPixel(s, X, Y, kc, ks, p);
      } else if (Inside(s, X >> 16, Y >> 16)) {
        memcpy(p, At(s, X >> 16, Y >> 16), 4);
      }
    }
  }
}

int32_t Rotate(TreeNode* source, TreeNode* target, int64_t angle, bool toOther, int32_t mode) {
  auto* src = source ? static_cast<LayerRecord*>(source->data) : nullptr;
  if (!src || !src->pixels || src->width < 1 || src->height < 1) return 0;
  auto* dst = toOther && target ? static_cast<LayerRecord*>(target->data) : src;
  if (!dst) return 0;
  TreeNode* dstNode = dst == src && !toOther ? source : target;
  const int32_t w = src->width, h = src->height;
  const uint8_t hasAlpha = angle % 180 == 0 ? src->hasAlpha : 1;
  // The target's own buffer is drawn into only when it has the output's
  // size and is not the buffer being read.
  if (toOther && dst->pixels && dst->width == w && dst->height == h && dst->pixels != src->pixels) {
    RotateInto({src->pixels, w, h}, dst->pixels, angle, mode);
    dst->hasAlpha = hasAlpha;
    MarkLayerDirty(dstNode);
    return ImageWorkStopped() ? -1 : 0;
  }
  uint8_t* image = ResizeLayerImageBlock(nullptr, w, h, "");
  if (!image) return -1;
  // What the kernels leave unwritten is transparent black.
  memset(image, 0, static_cast<size_t>(w) * 4 * h);
  RotateInto({src->pixels, w, h}, image, angle, mode);
  if (ImageWorkStopped()) {
    free(image);
    return -1;
  }
  MarkLayerDirty(dstNode);
  ReplaceLayerPixels(dst, image, w, h);
  dst->hasAlpha = hasAlpha;
  MarkLayerDirty(dstNode);
  return 0;
}

}  // namespace

const RotateStripKernels ROTATE_STRIP_SSE2 = {StripSse2};

const RotateStripKernels& RotateStrip() {
  const RotateStripKernels* k = g_rotateStrip.load(std::memory_order_acquire);
  if (!k) {
    k = KernelsCanUseAvx2() ? &ROTATE_STRIP_AVX2 : &ROTATE_STRIP_SSE2;
    g_rotateStrip.store(k, std::memory_order_release);
  }
  return *k;
}

void UseRotateStrip(bool avx2) {
  g_rotateStrip.store(avx2 && KernelsCanUseAvx2() ? &ROTATE_STRIP_AVX2 : &ROTATE_STRIP_SSE2, std::memory_order_release);
}

int32_t RotateLayerImage(TreeNode* source, TreeNode* target, int64_t angle, bool toOther, int32_t mode) {
  return Rotate(source, target, angle, toOther, mode == ROTATE_MODE_CLEARED ? ROTATE_MODE_CLEARED : ROTATE_MODE_SPAN);
}

int32_t RotateLayerImage2(TreeNode* source, TreeNode* target, int64_t angle, bool toOther) {
  return Rotate(source, target, angle, toOther, ROTATE_SMOOTH);
}
