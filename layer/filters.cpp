/*
 * Runs a script's image filters on a rectangle of a layer's 32-bit pixels. ApplyFilter clips the
 * rectangle to the image. It then either changes that rectangle where it is (threshold, fills,
 * alpha band), or builds a new rectangle-sized image through RunToResult and hands it to the
 * primary or to a second layer, marking both the old and the new areas dirty. Two-pass filters
 * write rows into a temporary image and then its columns into the result. Long loops check
 * ImageWorkStopped, and after a stop the result is dropped. The swirl keeps its distance map from
 * call to call.
 */
#include "layer/filters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/tree.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/imageop.h"
#include "layer/layer.h"
#include "script/expr.h"

// ShuffleBlock draws through this pointer, and each draw picks a row of the table below modulo 24.
int32_t (*g_shuffleRandom)() = rand;

// Each of the 24 orderings of four appears once. Entry i of a row names which old pixel of a 2 x 2
// block (top-left, top-right, bottom-left, bottom-right) gives its colour to position i.
const uint8_t kShufflePermutations[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
    {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
    {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
    {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
};

namespace {

// A source image and the rectangle a filter reads, in its coordinates.
struct Source {
  const uint8_t* pixels;
  int32_t width, height;
  // Inclusive bounds, inside the image once ApplyFilter has clipped them.
  int32_t left, top, right, bottom;
  bool alpha;  // the primary layer has per-pixel alpha
};

// The rectangle-sized result: pixel (x, y) of the rectangle is at
// (x - left, y - top).
struct Result {
  uint8_t* pixels;
  int32_t width, height;
};

// Offsets are computed in size_t, so y times width is not limited to int32 arithmetic.
inline const uint8_t* At(const Source& s, int32_t x, int32_t y) {
  return s.pixels + (static_cast<size_t>(y) * static_cast<size_t>(s.width) + static_cast<size_t>(x)) * 4;
}
inline uint8_t* At(const Result& r, int32_t x, int32_t y) {
  return r.pixels + (static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x)) * 4;
}

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Levels below 1 give radius 1; the cap keeps 2r + 1 within int32.
int32_t Radius(int64_t level) { return static_cast<int32_t>(std::clamp<int64_t>(level, 1, 1 << 24)); }

// ---------------------------------------------------------------------------
// Colour maps.

void Brightness(const Source& s, const Result& r, int64_t level) {
  // Level 128 leaves colours as they are. Level 160 adds 32, so a channel of 250 becomes 255 after
  // clamping. Alpha is copied.
  const int64_t add = level - 128;
  for (int32_t y = s.top; y <= s.bottom; ++y) {
    for (int32_t x = s.left; x <= s.right; ++x) {
      const uint8_t* p = At(s, x, y);
      uint8_t* q = At(r, x - s.left, y - s.top);
      for (int c = 0; c < 3; ++c) q[c] = Clamp255(p[c] + add);
      q[3] = p[3];
    }
  }
}

void Negative(const Source& s, const Result& r) {
  for (int32_t y = s.top; y <= s.bottom; ++y) {
    for (int32_t x = s.left; x <= s.right; ++x) {
      const uint8_t* p = At(s, x, y);
      uint8_t* q = At(r, x - s.left, y - s.top);
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(255 - p[c]);
      q[3] = p[3];
    }
  }
}

void Sepia(const Source& s, const Result& r) {
  for (int32_t y = s.top; y <= s.bottom; ++y) {
    for (int32_t x = s.left; x <= s.right; ++x) {
      const uint8_t* p = At(s, x, y);
      uint8_t* q = At(r, x - s.left, y - s.top);
      // The weights on red, green and blue (bytes 2, 1, 0) add up to 1024, so sum is the grey
      // level times 2^20, and each channel is that grey moved by a fixed offset. Mid grey 128
      // becomes blue 83, green 127, red 145. Black becomes red 17, with the other two cut to 0.
      // White becomes blue 210, green 254, red 255.
      const int64_t sum = (306 * int64_t{p[2]} + 601 * int64_t{p[1]} + 117 * int64_t{p[0]}) * 1024;
      q[0] = static_cast<uint8_t>(std::max<int64_t>(0, (sum - 46347025) / 1048576));
      q[1] = static_cast<uint8_t>(std::max<int64_t>(0, (sum - 287585) / 1048576));
      q[2] = static_cast<uint8_t>(std::min<int64_t>(255, (sum + 18748416) >> 20));
      q[3] = p[3];
    }
  }
}

// Mirror reads column width - 1 - x of the whole image, flip row
// bottom - top - k counted from row 0: both as the command defines them.
void Mirror(const Source& s, const Result& r) {
  for (int32_t y = s.top; y <= s.bottom; ++y) {
    // Example: in a 100-wide image, the rectangle's columns 10..19 take image columns 89..80.
    for (int32_t x = s.left; x <= s.right; ++x) memcpy(At(r, x - s.left, y - s.top), At(s, s.width - 1 - x, y), 4);
  }
}

void Flip(const Source& s, const Result& r) {
  // With top 10 and bottom 19, result rows 0..9 take image rows 9..0, starting at column left.
  for (int32_t k = 0; k < r.height; ++k) memcpy(At(r, 0, k), At(s, s.left, s.bottom - s.top - k), static_cast<size_t>(r.width) * 4);
}

// ---------------------------------------------------------------------------
// Box means: a window of 2r + 1 pixels cut at the rectangle's edges, kept as
// running sums. `channels` says which bytes are averaged; the others are
// copied from the pixel itself (or cleared with `clearColour`).

struct Line {
  const uint8_t* base;  // first pixel of the line
  ptrdiff_t step;       // bytes between neighbours
  int32_t count;
};
struct OutLine {
  uint8_t* base;
  ptrdiff_t step;
};

// The window [i - r, i + r] is cut to the line, so n shrinks near the ends: with r = 1 the first
// pixel averages pixels 0 and 1. The sums move along by adding the pixels that enter and
// subtracting those that leave. clearColour wins over colour. Alpha is averaged only with `alpha`,
// and copied otherwise.
void BoxMeanLine(const Line& in, const OutLine& out, int32_t r, bool alpha, bool colour, bool clearColour) {
  int64_t sum[4] = {0, 0, 0, 0};
  int64_t lo = 0, hi = -1;  // window [lo, hi] summed so far
  for (int32_t i = 0; i < in.count; ++i) {
    const int64_t a = std::max<int64_t>(0, int64_t{i} - r);
    const int64_t b = std::min<int64_t>(in.count - 1, int64_t{i} + r);
    while (hi < b) {
      ++hi;
      const uint8_t* p = in.base + hi * in.step;
      for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
    while (lo < a) {
      const uint8_t* p = in.base + lo * in.step;
      for (int c = 0; c < 4; ++c) sum[c] -= p[c];
      ++lo;
    }
    const int64_t n = b - a + 1;
    const uint8_t* self = in.base + static_cast<ptrdiff_t>(i) * in.step;
    uint8_t* q = out.base + static_cast<ptrdiff_t>(i) * out.step;
    for (int c = 0; c < 3; ++c) q[c] = clearColour ? 0 : colour ? static_cast<uint8_t>(sum[c] / n) : self[c];
    q[3] = alpha ? static_cast<uint8_t>(sum[3] / n) : self[3];
  }
}

// Rows of the source rectangle into the result (rows = true), or columns.
void BoxPass(const Source& s, const Result& r, int32_t radius, bool rows, bool alpha, bool colour, bool clearColour) {
  if (rows) {
    // A stop leaves the remaining lines unwritten; ApplyFilter then frees the image.
    for (int32_t y = 0; y < r.height && !ImageWorkStopped(); ++y) {
      BoxMeanLine({At(s, s.left, s.top + y), 4, r.width}, {At(r, 0, y), 4}, radius, alpha, colour,
                  clearColour);
    }
  } else {
    // A column steps one whole row of its own image: the source's width in bytes to read, and the
    // result's width to write.
    const ptrdiff_t srcStep = static_cast<ptrdiff_t>(s.width) * 4, dstStep = static_cast<ptrdiff_t>(r.width) * 4;
    for (int32_t x = 0; x < r.width && !ImageWorkStopped(); ++x) {
      BoxMeanLine({At(s, s.left + x, s.top), srcStep, r.height}, {At(r, x, 0), dstStep}, radius, alpha,
                  colour, clearColour);
    }
  }
}

// A result-sized image read as a source (the second pass of two).
Source AsSource(const Result& r, bool alpha) { return {r.pixels, r.width, r.height, 0, 0, r.width - 1, r.height - 1, alpha}; }

// Rows go into a rectangle-sized temporary, then its columns into the result, so each pixel ends
// near the mean of a (2r + 1) x (2r + 1) square cut at the rectangle's edges. With colour and
// clearColour both false, the colour bytes are copied from the pixel itself through both passes.
// Always returns true.
bool BoxBoth(const Source& s, const Result& r, int32_t radius, bool alpha, bool colour, bool clearColour) {
  std::vector<uint8_t> temp(static_cast<size_t>(r.width) * r.height * 4);
  const Result t{temp.data(), r.width, r.height};
  BoxPass(s, t, radius, true, alpha, colour, clearColour);
  BoxPass(AsSource(t, alpha), r, radius, false, alpha, colour, clearColour);
  return true;
}

// ---------------------------------------------------------------------------
// Weighted means (blur with alpha, shadow).

void WeightedLine(const Line& in, const OutLine& out, int32_t r, const std::vector<int32_t>& weights, bool colour) {
  for (int32_t i = 0; i < in.count; ++i) {
    const int32_t a = std::max(0, i - r), b = std::min(in.count - 1, i + r);
    int64_t sum[4] = {0, 0, 0, 0}, total = 0;
    for (int32_t j = a; j <= b; ++j) {
      // Weight k multiplies the window's k-th pixel counted from its cut start a.
      const int64_t w = weights[static_cast<size_t>(j - a)];
      const uint8_t* p = in.base + static_cast<ptrdiff_t>(j) * in.step;
      for (int c = 0; c < 4; ++c) sum[c] += p[c] * w;
      total += w;
    }
    const uint8_t* self = in.base + static_cast<ptrdiff_t>(i) * in.step;
    uint8_t* q = out.base + static_cast<ptrdiff_t>(i) * out.step;
    // A window whose weights are all 0 has no mean: the pixel stays.
    if (total == 0) {
      memcpy(q, self, 4);
      if (!colour) q[0] = q[1] = q[2] = 0;
      continue;
    }
    // Without colour (the shadow), the colour bytes are 0 and only alpha is averaged.
    for (int c = 0; c < 3; ++c) q[c] = colour ? static_cast<uint8_t>(sum[c] / total) : 0;
    q[3] = static_cast<uint8_t>(sum[3] / total);
  }
}

// Weights come from BlurWeight for the capped radius. Rows are weighted into a temporary, then its
// columns into the result; both images are rectangle-sized, so one step serves both in the column
// pass.
bool WeightedBoth(const Source& s, const Result& r, int32_t radius, bool colour) {
  radius = std::min(radius, FILTER_RADIUS_MAX);
  std::vector<int32_t> weights(static_cast<size_t>(2 * radius + 1));
  for (int32_t i = 0; i <= 2 * radius; ++i) weights[static_cast<size_t>(i)] = BlurWeight(radius, i);
  std::vector<uint8_t> temp(static_cast<size_t>(r.width) * r.height * 4);
  const Result t{temp.data(), r.width, r.height};
  for (int32_t y = 0; y < r.height && !ImageWorkStopped(); ++y) {
    WeightedLine({At(s, s.left, s.top + y), 4, r.width}, {At(t, 0, y), 4}, radius, weights, colour);
  }
  const ptrdiff_t step = static_cast<ptrdiff_t>(r.width) * 4;
  for (int32_t x = 0; x < r.width && !ImageWorkStopped(); ++x) {
    WeightedLine({At(t, x, 0), step, r.height}, {At(r, x, 0), step}, radius, weights, colour);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Mosaic, shuffle, waves, swirl.

void Mosaic(const Source& s, const Result& r, int64_t level) {
  const int64_t size = std::max<int64_t>(1, level);
  // Grid lines pass through gx = (right + 1) / 2 and gy = (bottom + 1) / 2 and repeat every size
  // pixels in both directions.
  const int64_t gx = (int64_t{s.right} + 1) / 2, gy = (int64_t{s.bottom} + 1) / 2;
  // The first grid line at or left of the rectangle's edge.
  auto GridStart = [size](int64_t edge, int64_t g) {
    // Floor division. With left 0, right 9, gx 5 and size 4, k = -1 becomes -2 and the grid starts
    // at -3. The blocks are then clipped to 0..0, 1..4, 5..8 and 9..9.
    int64_t k = (edge - g) / size;
    if ((edge - g) % size < 0) --k;
    return g + k * size;
  };
  for (int64_t by = GridStart(s.top, gy); by <= s.bottom && !ImageWorkStopped(); by += size) {
    const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(by, s.top));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(by + size - 1, s.bottom));
    for (int64_t bx = GridStart(s.left, gx); bx <= s.right; bx += size) {
      const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(bx, s.left));
      const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(bx + size - 1, s.right));
      int64_t sum[3] = {0, 0, 0};
      for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
          const uint8_t* p = At(s, x, y);
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
        }
      }
      // A block cut by the rectangle averages only its pixels inside it; alpha stays per pixel.
      const int64_t n = int64_t{x1 - x0 + 1} * (y1 - y0 + 1);
      for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
          uint8_t* q = At(r, x - s.left, y - s.top);
          for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(sum[c] / n);
          q[3] = At(s, x, y)[3];
        }
      }
    }
  }
}

void ShuffleBlock(const Result& r, int32_t x, int32_t y) {
  uint8_t* p[4] = {At(r, x, y), At(r, x + 1, y), At(r, x, y + 1), At(r, x + 1, y + 1)};
  uint8_t old[4][3];
  for (int i = 0; i < 4; ++i) memcpy(old[i], p[i], 3);
  // The draw is taken as unsigned, so any value, a negative one too, picks one of the 24 rows.
  const int32_t draw = g_shuffleRandom();
  const uint8_t* perm = kShufflePermutations[static_cast<uint32_t>(draw) % 24];
  for (int i = 0; i < 4; ++i) memcpy(p[i], old[perm[i]], 3);
}

void Shuffle(const Source& s, const Result& r, int64_t level) {
  // The result starts as a copy of the rectangle. Only the three colour bytes move, so alpha stays
  // in its place.
  for (int32_t y = 0; y < r.height; ++y) memcpy(At(r, 0, y), At(s, s.left, s.top + y), static_cast<size_t>(r.width) * 4);
  // Each pass k tiles 2 x 2 blocks forward from (k, k), then backward from the opposite corner.
  // Level 5 gives 2 passes, and the passes stop once k reaches either side.
  const int64_t passes = std::max<int64_t>(0, level / 2);
  for (int64_t k = 0; k < passes && k < r.width && k < r.height && !ImageWorkStopped(); ++k) {
    const auto kk = static_cast<int32_t>(k);
    for (int32_t y = kk; y + 1 < r.height && !ImageWorkStopped(); y += 2) {
      for (int32_t x = kk; x + 1 < r.width; x += 2) ShuffleBlock(r, x, y);
    }
    // Backward: blocks whose bottom-right corner steps back from
    // (width - 1 - k, height - 1 - k).
    for (int32_t y = r.height - 1 - kk; y - 1 >= 0 && !ImageWorkStopped(); y -= 2) {
      for (int32_t x = r.width - 1 - kk; x - 1 >= 0; x -= 2) ShuffleBlock(r, x - 1, y - 1);
    }
  }
}

// round(sin or cos((position + phase) degrees) x amplitude). The phase and
// the amplitude come from the script unchecked: the angle wraps as script
// arithmetic does, and a shift beyond the int64 range saturates (any shift
// past the rectangle reads its edge anyway).
int64_t WaveShift(int64_t position, int64_t phase, int64_t amplitude, bool cosine) {
  const double degrees = static_cast<double>(WrapAdd64(position, phase)) * 3.14159265358979323846 / 180.0;
  const double shift = std::rint((cosine ? std::cos(degrees) : std::sin(degrees)) * static_cast<double>(amplitude));
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (shift >= kLimit) return INT64_MAX;
  if (shift < -kLimit) return INT64_MIN;
  return static_cast<int64_t>(shift);
}

void Waves(const Source& s, const Result& r, int64_t amplitude, int64_t phase, int32_t mode) {
  for (int32_t y = s.top; y <= s.bottom && !ImageWorkStopped(); ++y) {
    // Mode bit 1 shifts a row sideways by the sine of its image row y, and bit 2 shifts a column
    // by the cosine of its image column x. FILTER_WAVE_ROWS gives mode 1. Reads are clamped to the
    // rectangle. Example: amplitude 10 and phase 0 make row 90 read 10 pixels to the right.
    const int64_t dx = mode & 1 ? WaveShift(y, phase, amplitude, false) : 0;
    for (int32_t x = s.left; x <= s.right; ++x) {
      const int64_t dy = mode & 2 ? WaveShift(x, phase, amplitude, true) : 0;
      const auto sx = static_cast<int32_t>(std::clamp<int64_t>(SatAdd64(x, dx), s.left, s.right));
      const auto sy = static_cast<int32_t>(std::clamp<int64_t>(SatAdd64(y, dy), s.top, s.bottom));
      memcpy(At(r, x - s.left, y - s.top), At(s, sx, sy), 4);
    }
  }
}

// The swirl's distance map depends only on the rectangle's size and is kept
// from one call to the next.
struct SwirlMap {
  int32_t width = 0, height = 0;
  std::vector<uint16_t> distance;
};
SwirlMap s_swirl;

void Swirl(const Source& s, const Result& r, int64_t level) {
  const int32_t w = r.width, h = r.height, cx = w / 2, cy = h / 2;
  // Example: a 100 x 100 result gives a hypot of 141.4 and radius 72. Distances index the angle
  // tables capped at radius - 1.
  const int64_t radius = std::lrint((std::hypot(static_cast<double>(w), static_cast<double>(h)) + 1.0) / 2.0 + 1.0);
  // The map depends only on the result's size, so only a size change rebuilds it.
  if (s_swirl.width != w || s_swirl.height != h) {
    s_swirl.distance.assign(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y) {
      if (ImageWorkStopped()) {
        // A map left half made is made again by the next swirl.
        s_swirl.width = s_swirl.height = 0;
        return;
      }
      for (int32_t x = 0; x < w; ++x) {
        const double d = std::hypot(static_cast<double>(std::abs(x - cx)), static_cast<double>(std::abs(y - cy)));
        s_swirl.distance[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(std::lrint(d));
      }
    }
    s_swirl.width = w;
    s_swirl.height = h;
  }
  std::vector<int64_t> cosT(static_cast<size_t>(radius)), sinT(static_cast<size_t>(radius));
  const double angle = static_cast<double>(level) / 10.0;
  for (int64_t i = 0; i < radius; ++i) {
    // The angle falls linearly from level/10 degrees at the centre toward 0 at the radius. Level
    // 900 turns the centre by 90 degrees and distance 36 by 45. Sines and cosines are kept times
    // 256.
    const double a = (angle - static_cast<double>(i) * static_cast<double>(level) / (10.0 * static_cast<double>(radius))) *
                     3.14159265358979323846 / 180.0;
    cosT[static_cast<size_t>(i)] = std::lrint(256.0 * std::cos(a));
    sinT[static_cast<size_t>(i)] = std::lrint(256.0 * std::sin(a));
  }
  for (int32_t y = 0; y < h && !ImageWorkStopped(); ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t d = std::min<size_t>(s_swirl.distance[static_cast<size_t>(y) * w + x], static_cast<size_t>(radius - 1));
      const int64_t dx = x - cx, dy = y - cy;
      // Fixed point: the rotated offset is shifted down 8 bits, moved back to the centre and
      // clamped to the rectangle, whose left and top are added when reading.
      const int64_t sx = std::clamp<int64_t>(((dx * cosT[d] - dy * sinT[d]) >> 8) + cx, 0, w - 1);
      const int64_t sy = std::clamp<int64_t>(((dx * sinT[d] + dy * cosT[d]) >> 8) + cy, 0, h - 1);
      memcpy(At(r, x, y), At(s, s.left + static_cast<int32_t>(sx), s.top + static_cast<int32_t>(sy)), 4);
    }
  }
}

// ---------------------------------------------------------------------------
// In-place filters: they change the rectangle of an image where it is.

void Threshold(uint8_t* image, int32_t width, const Source& s, int64_t level) {
  for (int32_t y = s.top; y <= s.bottom; ++y) {
    for (int32_t x = s.left; x <= s.right; ++x) {
      uint8_t* p = image + (static_cast<size_t>(y) * width + x) * 4;
      // Example: level 128 makes (100, 120, 200) white, since 420 is not below 384. Alpha is left
      // as it is.
      const uint8_t v = int64_t{p[0]} + p[1] + p[2] < 3 * level ? 0 : 255;
      p[0] = p[1] = p[2] = v;
    }
  }
}

// Fills; the has-alpha flag of the primary follows modes 2 and 3.
void Fill(uint8_t* image, int32_t width, const Source& s, int64_t level, int32_t mode, LayerRecord* primary) {
  // Only the low 32 bits of level are used. Mode 2 writes their low byte as alpha alone. Mode 1
  // writes the colour with alpha forced to 0xFF. Any other mode writes all four bytes as given, in
  // the machine's byte order.
  const auto colour = static_cast<uint32_t>(level);
  for (int32_t y = s.top; y <= s.bottom; ++y) {
    for (int32_t x = s.left; x <= s.right; ++x) {
      uint8_t* p = image + (static_cast<size_t>(y) * width + x) * 4;
      if (mode == 2) {
        p[3] = static_cast<uint8_t>(colour);
      } else {
        const uint32_t v = mode == 1 ? colour | 0xFF000000u : colour;
        memcpy(p, &v, 4);
      }
    }
  }
  if (mode == 2 || mode == 3) {
    const uint8_t written = mode == 2 ? static_cast<uint8_t>(colour) : static_cast<uint8_t>(colour >> 24);
    // The primary counts as opaque only when the written alpha is 0xFF and the fill covered the
    // whole image. Mode 3 takes that alpha from the colour's top byte: 0x80FF0000 gives 0x80, so
    // has-alpha becomes 1. Other modes leave the flag alone.
    const bool whole = s.left == 0 && s.top == 0 && s.right == s.width - 1 && s.bottom == s.height - 1;
    primary->hasAlpha = written == 0xFF && whole ? 0 : 1;
  }
}

// The columns a and b come from the script unchecked: the fraction of the
// way from one to the other is computed in 128 bits, where no difference of
// two int64 values overflows.
using Wide = __int128;

int64_t BandFraction(int64_t x, int64_t from, int64_t to) {
  // Example: x 50 between 0 and 100 gives 127; x at from gives 0, and x at to gives 255.
  return static_cast<int64_t>(Wide{255} * (Wide{x} - from) / (Wide{to} - from));
}

void AlphaBand(uint8_t* image, int32_t width, const Source& s, int64_t a, int64_t b, LayerRecord* primary) {
  // Has-alpha is set even when a equals b and nothing else changes.
  primary->hasAlpha = 1;
  if (a == b) return;
  for (int32_t y = s.top; y <= s.bottom; ++y) {
    uint8_t* row = image + static_cast<size_t>(y) * width * 4;
    // Only the rectangle's rows are visited, but every column of those rows is.
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& alpha = row[x * 4 + 3];
      // a < b fades out: columns left of a keep their alpha, those right of b are cleared, and
      // between them alpha scales by 255 minus the fraction, so at x 50 of 0..100 an alpha of 255
      // becomes 128. a > b fades in, from 0 at b up to full at a.
      if (a < b) {
        if (x < a) continue;
        if (x > b) {
          alpha = 0;
          continue;
        }
        const int64_t f = 255 - BandFraction(x, a, b);
        alpha = static_cast<uint8_t>(alpha * f / 255);
      } else {
        const int64_t start = b, end = a;
        if (x > end) continue;
        if (x < start) {
          alpha = 0;
          continue;
        }
        const int64_t f = BandFraction(x, start, end);
        alpha = static_cast<uint8_t>(alpha * f / 255);
      }
    }
  }
}

bool IsInPlaceFilter(int32_t filter) {
  return filter == FILTER_THRESHOLD || (filter >= FILTER_FILL && filter <= FILTER_ALPHA_BAND);
}

void RunInPlace(int32_t filter, uint8_t* image, int32_t width, const Source& s, int64_t level1, int64_t level2,
                int32_t fillMode, LayerRecord* primary) {
  if (filter == FILTER_THRESHOLD) {
    Threshold(image, width, s, level1);
  } else if (filter == FILTER_ALPHA_BAND) {
    AlphaBand(image, width, s, level1, level2, primary);
  } else {
    // Every code of the fill range except the alpha band lands here; fillMode picks the kind of
    // fill.
    Fill(image, width, s, level1, fillMode, primary);
  }
}

// The filters that write a rectangle-sized result.
void RunToResult(int32_t filter, const Source& s, const Result& r, int64_t level1, int64_t level2) {
  switch (filter) {
    case FILTER_BRIGHTNESS:
      Brightness(s, r, level1);
      break;
    case FILTER_BLUR:
      // With per-pixel alpha the blur is weighted and averages alpha too. Without it, a box blur
      // averages colour and copies alpha.
      if (s.alpha) {
        WeightedBoth(s, r, Radius(level1), true);
      } else {
        BoxBoth(s, r, Radius(level1), false, true, false);
      }
      break;
    case FILTER_BOX_ROWS:
      BoxPass(s, r, Radius(level1), true, s.alpha, true, false);
      break;
    case FILTER_BOX_COLUMNS:
      BoxPass(s, r, Radius(level1), false, s.alpha, true, false);
      break;
    case FILTER_BOX_BOTH:
      BoxBoth(s, r, Radius(level1), s.alpha, true, false);
      break;
    case FILTER_SHADOW:
      WeightedBoth(s, r, Radius(level1), false);
      break;
    case FILTER_BOX_SHADOW:
      // With alpha: a box mean of alpha, with the colour cleared to black. Without alpha: the
      // plain box blur.
      if (s.alpha) {
        BoxBoth(s, r, Radius(level1), true, false, true);
      } else {
        BoxBoth(s, r, Radius(level1), false, true, false);
      }
      break;
    case FILTER_SHUFFLE:
      Shuffle(s, r, level1);
      break;
    case FILTER_MIRROR:
      Mirror(s, r);
      break;
    case FILTER_MOSAIC:
      Mosaic(s, r, level1);
      break;
    case FILTER_WAVE_ROWS:
    case FILTER_WAVE_COLUMNS:
    case FILTER_WAVES:
      Waves(s, r, level1, level2, filter - FILTER_WAVE_ROWS + 1);
      break;
    case FILTER_NEGATIVE:
      Negative(s, r);
      break;
    case FILTER_FLIP:
      Flip(s, r);
      break;
    case FILTER_SEPIA:
      Sepia(s, r);
      break;
    case FILTER_SWIRL:
      Swirl(s, r, level1);
      break;
    case FILTER_COLOR_TONE:
    case FILTER_GRAY_TONE: {
      // The compositor's tone kernels, reading the source from the
      // rectangle's top left so that each result pixel sits at the
      // rectangle-relative position of its source pixel.
      const uint8_t* from = At(s, s.left, s.top);
      // The level is clamped to int32 for the kernels. The height passed counts rows from the
      // rectangle's top to the image's end.
      const int32_t level = static_cast<int32_t>(std::clamp<int64_t>(level1, INT32_MIN, INT32_MAX));
      if (filter == FILTER_COLOR_TONE) {
        ApplyColorTone(r.pixels, from, 0, 0, r.width - 1, r.height - 1, s.width, s.height - s.top, r.width, r.height,
                       level);
      } else {
        ApplyGrayTone(r.pixels, from, 0, 0, r.width - 1, r.height - 1, s.width, s.height - s.top, r.width, r.height,
                      level);
      }
      break;
    }
    default:
      // The copies (8, 9): the rectangle as it is.
      CopyRows(r.pixels, s.pixels, s.left, s.top, s.right, s.bottom, s.width, r.width);
      break;
  }
}

// Filters 8 and 9 carry the primary's E-mote player over to the second.
void MoveEmotePlayer(LayerRecord* from, LayerRecord* to) {
  // Nothing moves unless the primary holds an E-mote player and the records differ. A different
  // player already on the second is released first. The player-list entry naming the primary is
  // repointed, and the primary falls back to the textures attachment, so only the second holds the
  // player afterwards.
  if (from->attachKind != LAYER_ATTACH_EMOTE || !from->emotePlayer || from == to) return;
  if (to->emotePlayer && to->emotePlayer != from->emotePlayer) g_engineCalls.releaseEmotePlayer(to);
  to->attachKind = LAYER_ATTACH_EMOTE;
  to->emotePlayer = from->emotePlayer;
  for (LayerRecord*& entry : g_emotePlayers) {
    if (entry == from) entry = to;
  }
  from->attachKind = LAYER_ATTACH_TEXTURES;
  from->emotePlayer = nullptr;
}

uint8_t* NewImage(int32_t width, int32_t height) {
  // The cleared span is one row and one pixel longer than the image: width x 4 x (height + 1) + 4
  // bytes.
  uint8_t* image = ResizeLayerImageBlock(nullptr, width, height, "");
  if (image) memset(image, 0, static_cast<size_t>(width) * 4 * (static_cast<size_t>(height) + 1) + 4);
  return image;
}

}  // namespace

int32_t BlurWeight(int32_t r, int32_t i) {
  // q = r / 4 (rounded down) gives a flat top of 2q + 1 weights of 512. Beyond it the weight
  // halves per pixel and is 0 past nine steps. Example with r = 8: i = 8 gives 512, i = 5 gives
  // 256, i = 0 gives 8.
  const int32_t q = 2 * r / 8;
  const int32_t distance = std::max(std::abs(i - r) - q, 0);
  return distance > 9 ? 0 : 512 >> distance;
}

void CopyLayerAttributes(TreeNode* from, TreeNode* to) {
  auto* a = from ? static_cast<LayerRecord*>(from->data) : nullptr;
  auto* b = to ? static_cast<LayerRecord*>(to->data) : nullptr;
  // Null nodes, nodes without records and a node given as its own target change nothing. Pixels
  // and size are not copied, and each path buffer is copied only when both records have one.
  if (!a || !b || a == b) return;
  b->visible = a->visible;
  b->alpha = a->alpha;
  b->tag1 = a->tag1;
  b->tag2 = a->tag2;
  b->x = a->x;
  b->y = a->y;
  b->maskProgress = a->maskProgress;
  b->maskSlope = a->maskSlope;
  b->blendMode = a->blendMode;
  b->hasAlpha = a->hasAlpha;
  if (a->maskPath && b->maskPath) memcpy(b->maskPath, a->maskPath, LAYER_PATH_MAX);
  if (a->secondPath && b->secondPath) memcpy(b->secondPath, a->secondPath, LAYER_PATH_MAX);
  b->x100 = a->x100;
  b->y100 = a->y100;
  b->scaleX = a->scaleX;
  b->scaleY = a->scaleY;
  b->spriteX = a->spriteX;
  b->spriteY = a->spriteY;
  b->user1 = a->user1;
  b->user2 = a->user2;
  b->user3 = a->user3;
  b->angle1 = a->angle1;
  b->angle2 = a->angle2;
  b->angle3 = a->angle3;
  b->fadeLevel = a->fadeLevel;
}

int32_t ApplyFilter(int32_t filter, TreeNode* primary, TreeNode* second, int64_t left, int64_t top, int64_t right,
                    int64_t bottom, int64_t level1, int64_t level2, int32_t extraCount, int32_t fillMode) {
  auto* rec = primary ? static_cast<LayerRecord*>(primary->data) : nullptr;
  // A missing or empty image, a second layer asked for but without a record, or a rectangle
  // outside the image does nothing and still returns 0. -1 comes only from a failed allocation or
  // stopped work.
  if (!rec || !rec->pixels || rec->width < 1 || rec->height < 1) return 0;
  auto* out = extraCount > 0 && second ? static_cast<LayerRecord*>(second->data) : nullptr;
  if (extraCount > 0 && !out) return 0;
  // The rectangle is cut to the image the buffer really holds.
  left = std::max<int64_t>(left, 0);
  top = std::max<int64_t>(top, 0);
  right = std::min<int64_t>(right, rec->width - 1);
  bottom = std::min<int64_t>(bottom, rec->height - 1);
  // Example: a 100 x 50 image and (-5, 10, 200, 20) give columns 0..99 and rows 10..20, a 100 x 11
  // result. A left or top past the image ends here, so the int32 casts below see only values
  // inside the image.
  if (right < left || bottom < top) return 0;
  const Source s{rec->pixels,
                 rec->width,
                 rec->height,
                 static_cast<int32_t>(left),
                 static_cast<int32_t>(top),
                 static_cast<int32_t>(right),
                 static_cast<int32_t>(bottom),
                 rec->hasAlpha != 0};
  const int32_t rw = s.right - s.left + 1, rh = s.bottom - s.top + 1;

  if (IsInPlaceFilter(filter)) {
    // Without a second layer the primary changes where it is; its size stays the same, so one
    // dirty mark covers it.
    if (!out) {
      RunInPlace(filter, rec->pixels, rec->width, s, level1, level2, fillMode, rec);
      MarkLayerDirty(primary);
      return 0;
    }
    // With a second layer, the whole primary image is copied and filtered, so the second gets the
    // primary's size with only the rectangle changed. Fill and the alpha band set has-alpha on the
    // primary's record, and the second takes the flag from there.
    uint8_t* image = NewImage(rec->width, rec->height);
    if (!image) return -1;
    memcpy(image, rec->pixels, static_cast<size_t>(rec->width) * rec->height * 4);
    RunInPlace(filter, image, rec->width, s, level1, level2, fillMode, rec);
    // Marking before and after the swap covers both the old and the new area of the second, whose
    // size the swap can change.
    MarkLayerDirty(second);
    ReplaceLayerPixels(out, image, rec->width, rec->height);
    MarkLayerDirty(second);
    out->hasAlpha = rec->hasAlpha;
    return 0;
  }

  uint8_t* image = NewImage(rw, rh);
  if (!image) return -1;
  RunToResult(filter, s, {image, rw, rh}, level1, level2);
  // After a stop the result is only partly written: it is freed and nothing is replaced.
  if (ImageWorkStopped()) {
    free(image);
    return -1;
  }
  // The primary is replaced by the rectangle-sized result, so a rectangle smaller than the image
  // shrinks it.
  if (!out) {
    MarkLayerDirty(primary);
    ReplaceLayerPixels(rec, image, rw, rh);
    MarkLayerDirty(primary);
    return 0;
  }
  // The player moves before the second's pixels are replaced. Attributes are copied afterwards, so
  // the second also takes the primary's position and other attributes.
  if (filter == FILTER_COPY_ATTRIBUTES || filter == FILTER_COPY_PLAYER) MoveEmotePlayer(rec, out);
  MarkLayerDirty(second);
  ReplaceLayerPixels(out, image, rw, rh);
  MarkLayerDirty(second);
  if (filter == FILTER_COPY_ATTRIBUTES) CopyLayerAttributes(primary, second);
  out->hasAlpha = rec->hasAlpha;
  return 0;
}
