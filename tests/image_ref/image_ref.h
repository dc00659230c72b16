// Scalar reference model of the image operations: every filter, the three
// rotation kernels and the scaling methods 31, 41 and 51, written pixel by
// pixel from their formulas (direct sums instead of running ones, direct
// products instead of stepped positions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace iref {

struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xAARRGGBB, rows top to bottom
  uint32_t At(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
  uint32_t& At(int64_t x, int64_t y) { return pixels[static_cast<size_t>(y * width + x)]; }
};

inline int32_t Byte(uint32_t p, int c) { return static_cast<int32_t>((p >> (8 * c)) & 0xFF); }
inline uint32_t Pack(const int64_t v[4]) {
  return static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 | static_cast<uint32_t>(v[2]) << 16 |
         static_cast<uint32_t>(v[3]) << 24;
}

struct Rect {
  int32_t left, top, right, bottom;
};

// The filter of number `filter` (the engine's numbers) on src over the
// rectangle. The result has the rectangle's size, except for the in-place
// filters (19, 24..27), which return the whole image changed. hasAlpha is
// the primary's flag; *newHasAlpha receives the flag the filter leaves on
// the primary (unchanged when the filter does not set it). shuffle: the
// generator's values in order.
Image Filter(int32_t filter, const Image& src, bool hasAlpha, Rect r, int64_t level1, int64_t level2,
             int32_t fillMode, bool* newHasAlpha, const std::vector<int32_t>& shuffle = {});

// Entry i of the weight table for radius r.
int32_t Weight(int32_t r, int32_t i);

// Rotation by angle degrees: mode 11, 12, or 0 for the smoothing kernel,
// into `out` (the buffer the kernel writes; pixels it leaves keep their
// value).
void Rotate(const Image& src, Image& out, int64_t angle, int32_t mode);

// 256 x k(i / 256) truncated, from the polynomial in exact rationals.
int32_t CubicKernel(int32_t i);
// Scaling methods into a fresh transparent image.
Image Bicubic(const Image& src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t w, int32_t h);
// Method 41 with the source image's slack row and pixel read as zero.
Image Supersample(const Image& src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width100,
                  int64_t height100);
Image Lanczos(const Image& src, int32_t w, int32_t h);

// The blits of the image command onto `target` (changed in place): the
// source's top left at (x, y), drawn over the target pixels it covers, row
// by row with the kernel model of `set`. op: 34 over at the source alpha,
// 35 over with the target alpha, 38 take the source where different and
// clear where equal, 39 clear where different. Alphas are the layers'.
void Blit(int32_t op, const Image& source, int32_t sourceAlpha, Image& target, int32_t targetAlpha, int64_t x,
          int64_t y, int32_t set);
// Cross-fade of a (placed at (x, y)) and b (read at a's positions) into
// target where both cover it, with b's weight min(level, 255) + 1.
void CrossFade(const Image& a, const Image& b, Image& target, int64_t x, int64_t y, int64_t level, int32_t set);

}  // namespace iref
