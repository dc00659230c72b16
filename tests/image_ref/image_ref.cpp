/*
 * Computes reference results for image operations on packed 32-bit pixels, where channel c sits at
 * bits 8c..8c+7 and channel 3 is alpha. Filter crops the rectangle and returns the changed crop
 * for the filter numbers it matches; for any other number it returns the whole image with the
 * rectangle changed in place. Rotate, Bicubic, Supersample and Lanczos map each output pixel back
 * to a source position with fixed-point or floating arithmetic. Blit and CrossFade find each
 * target row's covered span and hand it to kref::Slot, working on copies of the sources in case
 * the target is one of them.
 */
#include "image_ref.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "pixel_ref.h"

namespace iref {

namespace {

// Used by the wave and swirl filters; Rotate and LanczosSinc use their own shorter constants, so
// their angles differ in the last bits.
constexpr double kPi = 3.14159265358979323846;

Image Blank(int32_t w, int32_t h) {
  Image out;
  out.width = w;
  out.height = h;
  out.pixels.assign(static_cast<size_t>(w) * h, 0);
  return out;
}

// Only the low 8 bits of v are kept, so a value of 300 would be written as 44; callers keep v in
// 0..255 themselves.
uint32_t WithByte(uint32_t p, int c, int64_t v) {
  p &= ~(0xFFu << (8 * c));
  return p | static_cast<uint32_t>(v & 0xFF) << (8 * c);
}

// Clipped box mean of channel set along one axis of a rect-relative image.
// horizontal: along rows. average[c]: channel c averaged, else copied;
// zero[c]: channel c written as 0.
Image BoxAxis(const Image& in, bool horizontal, int32_t r, const bool average[4], const bool zero[4]) {
  Image out = Blank(in.width, in.height);
  for (int32_t y = 0; y < in.height; ++y) {
    for (int32_t x = 0; x < in.width; ++x) {
      const int32_t pos = horizontal ? x : y, n = horizontal ? in.width : in.height;
      const int32_t a = std::max(0, pos - r), b = std::min(n - 1, pos + r);
      int64_t v[4];
      for (int c = 0; c < 4; ++c) {
        if (zero[c]) {
          v[c] = 0;
          continue;
        }
        if (!average[c]) {
          v[c] = Byte(in.At(x, y), c);
          continue;
        }
        int64_t sum = 0;
        for (int32_t j = a; j <= b; ++j) sum += Byte(horizontal ? in.At(j, y) : in.At(x, j), c);
        v[c] = sum / (b - a + 1);
      }
      out.At(x, y) = Pack(v);
    }
  }
  return out;
}

// Weights are indexed from the clipped window start a, so near an edge the profile shifts with the
// clip. With colour false, channels 0..2 are written as 0 and only alpha is blurred. If every
// weight has rounded to 0, the pixel is kept as it was.
Image WeightedAxis(const Image& in, bool horizontal, int32_t r, bool colour) {
  Image out = Blank(in.width, in.height);
  for (int32_t y = 0; y < in.height; ++y) {
    for (int32_t x = 0; x < in.width; ++x) {
      const int32_t pos = horizontal ? x : y, n = horizontal ? in.width : in.height;
      const int32_t a = std::max(0, pos - r), b = std::min(n - 1, pos + r);
      int64_t sum[4] = {0, 0, 0, 0}, total = 0;
      for (int32_t j = a; j <= b; ++j) {
        const uint32_t p = horizontal ? in.At(j, y) : in.At(x, j);
        const int64_t w = Weight(r, j - a);
        for (int c = 0; c < 4; ++c) sum[c] += Byte(p, c) * w;
        total += w;
      }
      int64_t v[4];
      for (int c = 0; c < 4; ++c) {
        if (c < 3 && !colour) {
          v[c] = 0;
        } else {
          v[c] = total == 0 ? Byte(in.At(x, y), c) : sum[c] / total;
        }
      }
      out.At(x, y) = Pack(v);
    }
  }
  return out;
}

Image Crop(const Image& src, Rect r) {
  Image out = Blank(r.right - r.left + 1, r.bottom - r.top + 1);
  for (int32_t y = r.top; y <= r.bottom; ++y)
    for (int32_t x = r.left; x <= r.right; ++x) out.At(x - r.left, y - r.top) = src.At(x, y);
  return out;
}

// Rounds toward negative infinity: FloorDiv(-7, 2) is -4 where plain division gives -3.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

// The plateau is m ± 2r/8 in integer division. For r 8 that is i 6..10 at 512; i 5 is one step out
// and gets 256, and i 3 gets 64. Nine halvings reach 1, and the tenth gives 0.5, which rounds to
// even 0.
int32_t Weight(int32_t r, int32_t i) {
  const int32_t m = r, q = 2 * r / 8;
  if (i >= m - q && i <= m + q) return 512;
  // Halving outward from the plateau's edge, ties to even.
  const int32_t steps = i < m - q ? (m - q) - i : i - (m + q);
  double v = 512.0;
  for (int32_t k = 0; k < steps; ++k) v = std::nearbyint(v / 2.0);
  return static_cast<int32_t>(v);
}

Image Filter(int32_t filter, const Image& src, bool hasAlpha, Rect r, int64_t level1, int64_t level2,
             int32_t fillMode, bool* newHasAlpha, const std::vector<int32_t>& shuffle) {
  // A level of 0 or below still gives a radius of 1.
  const int32_t radius = static_cast<int32_t>(std::max<int64_t>(1, level1));
  const Image rect = Crop(src, r);
  const int32_t w = rect.width, h = rect.height;
  Image out = Blank(w, h);
  const bool all[4] = {true, true, true, true}, colourOnly[4] = {true, true, true, false},
             alphaOnly[4] = {false, false, false, true}, none[4] = {false, false, false, false},
             colourZero[4] = {true, true, true, false};
  // Without alpha the alpha byte is copied rather than averaged.
  const bool* withAlpha = hasAlpha ? all : colourOnly;
  switch (filter) {
    case 1:  // brightness
      for (size_t i = 0; i < rect.pixels.size(); ++i) {
        uint32_t p = rect.pixels[i];
        // Level 128 leaves the pixel unchanged; 138 adds 10 to each colour channel, clamped to
        // 0..255. Alpha is kept.
        for (int c = 0; c < 3; ++c) p = WithByte(p, c, std::clamp<int64_t>(Byte(p, c) + level1 - 128, 0, 255));
        out.pixels[i] = p;
      }
      return out;
    case 28:
      // Inverts the three colour bytes and keeps alpha.
      for (size_t i = 0; i < rect.pixels.size(); ++i) out.pixels[i] = rect.pixels[i] ^ 0x00FFFFFFu;
      return out;
    case 12:  // colour tone: each channel pulled toward 255 or 0 by its byte of the level
      for (size_t i = 0; i < rect.pixels.size(); ++i) {
        uint32_t p = rect.pixels[i];
        for (int c = 0; c < 3; ++c) {
          // Example: a level byte of 192 gives up 64, so a channel of 100 becomes 100 + (155 * 64
          // >> 7) = 177; a byte of 128 leaves the channel as it was.
          const int64_t t = (level1 >> (8 * c)) & 0xFF, v = Byte(p, c);
          const int64_t up = std::max<int64_t>(t - 128, 0), down = std::max<int64_t>(128 - t, 0);
          p = WithByte(p, c, v + (((255 - v) * up) >> 7) - ((v * down) >> 7));
        }
        out.pixels[i] = p;
      }
      return out;
    case 30:  // grey tone: toward the grey mean below 128, saturation above
      for (size_t i = 0; i < rect.pixels.size(); ++i) {
        uint32_t p = rect.pixels[i];
        const int64_t g = (int64_t{Byte(p, 0)} + Byte(p, 1) + Byte(p, 2)) / 3;
        // Below 128 each channel moves toward the mean g by (128 - level1) / 128, so level 0 makes
        // the pixel fully grey.
        int64_t k = level1 - 128;
        if (level1 < 128) {
          for (int c = 0; c < 3; ++c) p = WithByte(p, c, Byte(p, c) + (((g - Byte(p, c)) * -k) >> 7));
        } else {
          // Above 128 one shared k is lowered, channel by channel, until no channel's push away
          // from g would leave 0..255. All three channels are then scaled from the original p with
          // that final k.
          for (int c = 0; c < 3; ++c) {
            const int64_t v = Byte(p, c), d = v - g;
            if (d == 0) continue;
            if (v + ((k * d) >> 7) > 255) k = std::min(k, ((255 - v) << 7) / d);
            if (v + ((k * d) >> 7) < 0) k = std::min(k, (v * -128) / d);
          }
          uint32_t q = p;
          for (int c = 0; c < 3; ++c) q = WithByte(q, c, Byte(p, c) + (((Byte(p, c) - g) * k) >> 7));
          p = q;
        }
        out.pixels[i] = p;
      }
      return out;
    case 39:
      for (size_t i = 0; i < rect.pixels.size(); ++i) {
        const uint32_t p = rect.pixels[i];
        // Each output channel is this weighted sum of channels 2, 1 and 0, shifted by its own
        // offset and divided by 1048576. Channels 0 and 1 are floored at 0, channel 2 is capped at
        // 255, and alpha is kept.
        const int64_t s = (306 * int64_t{Byte(p, 2)} + 601 * int64_t{Byte(p, 1)} + 117 * int64_t{Byte(p, 0)}) * 1024;
        const int64_t v[4] = {std::max<int64_t>(0, (s - 46347025) / 1048576),
                              std::max<int64_t>(0, (s - 287585) / 1048576),
                              std::min<int64_t>(255, static_cast<int64_t>(std::floor(static_cast<double>(s + 18748416) / 1048576.0))),
                              Byte(p, 3)};
        out.pixels[i] = Pack(v);
      }
      return out;
    case 11:
      for (int32_t y = r.top; y <= r.bottom; ++y)
        for (int32_t x = r.left; x <= r.right; ++x) out.At(x - r.left, y - r.top) = src.At(src.width - 1 - x, y);
      return out;
    case 38:
      for (int32_t k = 0; k < h; ++k)
        for (int32_t x = r.left; x <= r.right; ++x) out.At(x - r.left, k) = src.At(x, r.bottom - r.top - k);
      return out;
    case 3:
      // Filter 3 blurs along rows, 4 along columns, and 5 along rows then columns.
      return BoxAxis(rect, true, radius, withAlpha, none);
    case 4:
      return BoxAxis(rect, false, radius, withAlpha, none);
    case 5:
      return BoxAxis(BoxAxis(rect, true, radius, withAlpha, none), false, radius, withAlpha, none);
    case 2:
      // Without alpha this is a colour box blur; with alpha it is the weighted blur over all four
      // channels, radius capped at 256.
      if (!hasAlpha) return BoxAxis(BoxAxis(rect, true, radius, colourOnly, none), false, radius, colourOnly, none);
      return WeightedAxis(WeightedAxis(rect, true, std::min(radius, 256), true), false, std::min(radius, 256), true);
    case 6:
      // Writes colour as 0 and keeps only the weighted blur of alpha.
      return WeightedAxis(WeightedAxis(rect, true, std::min(radius, 256), false), false, std::min(radius, 256), false);
    case 7:
      // With alpha, colour channels are written as 0 and only alpha is box-blurred; colourZero
      // serves as the zero mask here.
      if (hasAlpha) return BoxAxis(BoxAxis(rect, true, radius, alphaOnly, colourZero), false, radius, alphaOnly, colourZero);
      return BoxAxis(BoxAxis(rect, true, radius, colourOnly, none), false, radius, colourOnly, none);
    case 20: {
      const int64_t s = std::max<int64_t>(1, level1);
      // The block grid is anchored at ((right + 1) / 2, (bottom + 1) / 2). For s 4 and right 9, gx
      // is 5, so x 3 falls in the block starting at 1, and the block is clipped to the rectangle.
      // Colour is the block mean; alpha stays per pixel.
      const int64_t gx = (int64_t{r.right} + 1) / 2, gy = (int64_t{r.bottom} + 1) / 2;
      for (int32_t y = r.top; y <= r.bottom; ++y) {
        for (int32_t x = r.left; x <= r.right; ++x) {
          const int64_t bx = gx + FloorDiv(x - gx, s) * s, by = gy + FloorDiv(y - gy, s) * s;
          const int64_t x0 = std::max<int64_t>(bx, r.left), x1 = std::min<int64_t>(bx + s - 1, r.right);
          const int64_t y0 = std::max<int64_t>(by, r.top), y1 = std::min<int64_t>(by + s - 1, r.bottom);
          int64_t v[4] = {0, 0, 0, Byte(src.At(x, y), 3)};
          for (int c = 0; c < 3; ++c) {
            int64_t sum = 0;
            for (int64_t yy = y0; yy <= y1; ++yy)
              for (int64_t xx = x0; xx <= x1; ++xx) sum += Byte(src.At(xx, yy), c);
            v[c] = sum / ((x1 - x0 + 1) * (y1 - y0 + 1));
          }
          out.At(x - r.left, y - r.top) = Pack(v);
        }
      }
      return out;
    }
    case 10: {
      // Each row is one of the 24 orderings of four positions. A shuffle value mod 24 picks the
      // row, and position i takes its colour from old[perm[i]] while keeping its own alpha. The
      // draw counter cycles through shuffle across every block.
      static const int kPerm[24][4] = {
          {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
          {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
          {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
          {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
      };
      out = rect;
      size_t draw = 0;
      auto Block = [&](int32_t x, int32_t y) {
        uint32_t* p[4] = {&out.At(x, y), &out.At(x + 1, y), &out.At(x, y + 1), &out.At(x + 1, y + 1)};
        const uint32_t old[4] = {*p[0], *p[1], *p[2], *p[3]};
        const int32_t value = shuffle[draw++ % shuffle.size()];
        const int* perm = kPerm[static_cast<uint32_t>(value) % 24];
        for (int i = 0; i < 4; ++i) *p[i] = (old[perm[i]] & 0x00FFFFFFu) | (old[i] & 0xFF000000u);
      };
      // Runs level1 / 2 passes. Pass k steps 2x2 blocks forward from (k, k), then backward from
      // the bottom-right corner moved in by k.
      for (int64_t k = 0; k < level1 / 2; ++k) {
        for (int64_t y = k; y + 1 < h; y += 2)
          for (int64_t x = k; x + 1 < w; x += 2) Block(static_cast<int32_t>(x), static_cast<int32_t>(y));
        for (int64_t y = h - 1 - k; y - 1 >= 0; y -= 2)
          for (int64_t x = w - 1 - k; x - 1 >= 0; x -= 2) Block(static_cast<int32_t>(x - 1), static_cast<int32_t>(y - 1));
      }
      return out;
    }
    case 21:
    case 22:
    case 23: {
      // Mode bit 1 shifts x by a sine of the row, and bit 2 shifts y by a cosine of the column,
      // with level2 as a phase in degrees and level1 as the amplitude. For example, level1 10 with
      // y + level2 = 90 reads from x + 10. Sources are clamped to the rectangle.
      const int mode = filter - 20;
      for (int32_t y = r.top; y <= r.bottom; ++y) {
        for (int32_t x = r.left; x <= r.right; ++x) {
          int64_t sx = x, sy = y;
          if (mode & 1) sx = x + std::lrint(std::sin(static_cast<double>(y + level2) * kPi / 180.0) * static_cast<double>(level1));
          if (mode & 2) sy = y + std::lrint(std::cos(static_cast<double>(x + level2) * kPi / 180.0) * static_cast<double>(level1));
          out.At(x - r.left, y - r.top) = src.At(std::clamp<int64_t>(sx, r.left, r.right), std::clamp<int64_t>(sy, r.top, r.bottom));
        }
      }
      return out;
    }
    case 40: {
      // The turn angle falls linearly from level1 / 10 degrees at the centre toward 0 at distance
      // R; for example, level1 900 turns the centre by 90 degrees. The rotation runs in 8.8 fixed
      // point, and sources are clamped inside the rectangle.
      const int64_t cx = w / 2, cy = h / 2;
      const int64_t R = std::lrint((std::hypot(w, h) + 1.0) / 2.0 + 1.0);
      for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
          const int64_t d = std::min<int64_t>(std::lrint(std::hypot(std::abs(x - cx), std::abs(y - cy))), R - 1);
          const double a = (static_cast<double>(level1) / 10.0 - static_cast<double>(d) * static_cast<double>(level1) / (10.0 * static_cast<double>(R))) * kPi / 180.0;
          const int64_t cs = std::lrint(256.0 * std::cos(a)), sn = std::lrint(256.0 * std::sin(a));
          const int64_t sx = std::clamp<int64_t>(FloorDiv((x - cx) * cs - (y - cy) * sn, 256) + cx, 0, w - 1);
          const int64_t sy = std::clamp<int64_t>(FloorDiv((x - cx) * sn + (y - cy) * cs, 256) + cy, 0, h - 1);
          out.At(x, y) = src.At(r.left + sx, r.top + sy);
        }
      }
      return out;
    }
    case 8:
    case 9:
      // Filters 8 and 9 return the crop unchanged.
      return rect;
    default:
      break;
  }
  // In place: the whole image with the rectangle changed.
  Image whole = src;
  for (int32_t y = r.top; y <= r.bottom; ++y) {
    // Filter 27 covers whole rows, ignoring the rectangle's columns.
    const int32_t x0 = filter == 27 ? 0 : r.left, x1 = filter == 27 ? src.width - 1 : r.right;
    for (int32_t x = x0; x <= x1; ++x) {
      uint32_t& p = whole.At(x, y);
      if (filter == 19) {
        // Example: level 128 with pixel (100, 100, 100) gives 300 < 384, so the pixel turns black;
        // alpha is kept.
        const bool black = Byte(p, 0) + Byte(p, 1) + Byte(p, 2) < 3 * level1;
        p = (p & 0xFF000000u) | (black ? 0 : 0x00FFFFFFu);
      } else if (filter == 27) {
        int64_t alpha = Byte(p, 3);
        const int64_t a = level1, b = level2;
        // Alpha ramps between columns a and b. With a < b it fades out from a to b and is 0 beyond
        // b: for a 0, b 255 at x 51, alpha is scaled by 204/255. With a > b it fades in the other
        // way, and with a == b it is unchanged.
        if (a < b) {
          if (x > b) alpha = 0;
          else if (x >= a) alpha = alpha * (255 - 255 * (x - a) / (b - a)) / 255;
        } else if (a > b) {
          if (x < b) alpha = 0;
          else if (x <= a) alpha = alpha * (255 * (x - b) / (a - b)) / 255;
        }
        p = WithByte(p, 3, alpha);
      } else if (fillMode == 1) {
        p = static_cast<uint32_t>(level1) | 0xFF000000u;
      } else if (fillMode == 2) {
        p = WithByte(p, 3, level1 & 0xFF);
      } else {
        p = static_cast<uint32_t>(level1);
      }
    }
  }
  // Other filters leave *newHasAlpha untouched. For fills 24..26, alpha is reported unless the
  // written alpha is 255 across the whole image; fillMode 2 takes that alpha from the low byte and
  // higher modes from the top byte.
  if (filter == 27) *newHasAlpha = true;
  if (filter >= 24 && filter <= 26 && fillMode >= 2) {
    const uint32_t written = fillMode == 2 ? static_cast<uint32_t>(level1) & 0xFF : static_cast<uint32_t>(level1) >> 24;
    const bool whole_ = r.left == 0 && r.top == 0 && r.right == src.width - 1 && r.bottom == src.height - 1;
    *newHasAlpha = !(written == 0xFF && whole_);
  }
  return whole;
}

void Rotate(const Image& src, Image& out, int64_t angle, int32_t mode) {
  // The remainder keeps the angle's sign, so -90 gives -90 and returns early with out unchanged.
  // Every other angle writes out with src's coordinates, so out must already have src's size.
  const int64_t a = angle % 360;
  const int64_t w = src.width, h = src.height;
  if (a < 0) return;
  if (a == 0) {
    out = src;
    return;
  }
  if (a == 180) {
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) out.At(x, y) = src.At(w - 1 - x, h - 1 - y);
    return;
  }
  const double t = static_cast<double>(a) * 3.1415926535 / 180.0;
  // cos and sin in 16.16 fixed point, truncated toward zero. X and Y map a target pixel to its
  // source position about the centre (w/2, h/2).
  const auto kc = static_cast<int64_t>(std::trunc(65536.0 * std::cos(t)));
  const auto ks = static_cast<int64_t>(std::trunc(65536.0 * std::sin(t)));
  const int64_t cx = w / 2, cy = h / 2;
  auto X = [&](int64_t x, int64_t y) { return 65536 * cx + kc * (x - cx) - ks * (y - cy); };
  auto Y = [&](int64_t x, int64_t y) { return 65536 * cy + ks * (x - cx) + kc * (y - cy); };
  auto In = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
  auto Floor16 = [](int64_t v) { return FloorDiv(v, 65536); };
  if (a == 90 || a == 270) {
    // Only columns in [first, end) are filled, e.g. w 10 and h 4 give columns 3..6; every other
    // pixel is written as 0.
    const int64_t first = std::max<int64_t>(0, w / 2 - h / 2);
    const int64_t end = std::min<int64_t>(w / 2 + h / 2, w - 1);
    for (int64_t y = 0; y < h; ++y) {
      for (int64_t x = 0; x < w; ++x) {
        const int64_t sx = Floor16(X(x, y)), sy = Floor16(Y(x, y));
        out.At(x, y) = x >= first && x < end && In(sx, sy) ? src.At(sx, sy) : 0;
      }
    }
    return;
  }
  for (int64_t y = 0; y < h; ++y) {
    int64_t first = -1, last = -1;
    // Finds the first and last x in the row whose source lies inside the image; the last column is
    // never tested.
    for (int64_t x = 0; x + 1 < w; ++x) {
      const int64_t sx = mode == 12 ? X(x, y) / 65536 : Floor16(X(x, y));
      const int64_t sy = mode == 12 ? Y(x, y) / 65536 : Floor16(Y(x, y));
      if (!In(sx, sy)) continue;
      if (first < 0) first = x;
      last = x;
    }
    if (mode == 12) {
      // Mode 12 truncates toward zero, so -0.5 maps to 0 and still counts as inside; it copies
      // only the found span and leaves the rest of out as it was.
      for (int64_t x = first; first >= 0 && x <= last; ++x) out.At(x, y) = src.At(X(x, y) / 65536, Y(x, y) / 65536);
      continue;
    }
    for (int64_t x = 0; x < w; ++x) {
      // Outside the span trimmed to [first + 1, last - 2] pixels are written as 0. Inside it, mode
      // 11 copies the floored source pixel.
      if (first < 0 || x < first + 1 || x > last - 2) {
        out.At(x, y) = 0;
        continue;
      }
      const int64_t x0 = Floor16(X(x, y)), y0 = Floor16(Y(x, y));
      if (mode == 11) {
        if (In(x0, y0)) out.At(x, y) = src.At(x0, y0);
        continue;
      }
      // The second neighbour is the floored source position of the next target column (X + kc, Y +
      // ks). The pixel is left as it was unless all four corners are inside.
      const int64_t x1 = Floor16(X(x, y) + kc), y1 = Floor16(Y(x, y) + ks);
      if (!In(x0, y0) || !In(x1, y0) || !In(x0, y1) || !In(x1, y1)) continue;
      // The fractions are the top 8 bits of each 16-bit fractional part.
      const int64_t fx = FloorDiv(X(x, y), 256) & 255, fy = FloorDiv(Y(x, y), 256) & 255;
      int64_t v[4];
      for (int c = 0; c < 4; ++c) {
        const int64_t p00 = Byte(src.At(x0, y0), c), p10 = Byte(src.At(x1, y0), c);
        const int64_t p01 = Byte(src.At(x0, y1), c), p11 = Byte(src.At(x1, y1), c);
        const int64_t top = p00 + FloorDiv((p10 - p00) * fx, 256);
        const int64_t bottom = p01 + FloorDiv((p11 - p01) * fx, 256);
        v[c] = top + FloorDiv((bottom - top) * fy, 256);
      }
      out.At(x, y) = Pack(v);
    }
  }
}

// i is a distance in 1/256 units, and the result is the kernel times 256, truncated. Both i 0 and
// i 256 are exact: 0 gives 256 and 256 gives 0; i 512 also gives 0.
int32_t CubicKernel(int32_t i) {
  // k(t) x 256 with t = i / 256 as a fraction over 256^3, then over 65536.
  const int64_t n = i;
  int64_t num;
  if (n <= 256) {
    num = 16777216 - 2 * n * n * 256 + n * n * n;  // 65536 x 256 x (1 - 2t^2 + t^3)
  } else {
    num = 67108864 - 524288 * n + 1280 * n * n - n * n * n;  // 65536 x 256 x (4 - 8t + 5t^2 - t^3)
  }
  const int64_t q = num / 65536;  // toward zero
  return static_cast<int32_t>(q);
}

Image Bicubic(const Image& src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t w, int32_t h) {
  Image out = Blank(w, h);
  bool below = false;
  for (int64_t i = 0; i < h; ++i) {
    // The output row maps into rows y0..y1 in 8.8 fixed point. For h 4 over an 8-row span, i 1
    // gives 16384 * 8 >> 8 = 512, so sy is 2 and fy is 0.
    const int64_t my = ((i * 65536) / h) * (y1 - y0 + 1) >> 8;
    const int64_t sy = my >> 8, fy = my & 255;
    // Once a row's source passes the bottom, below stays set and all later rows are skipped, left
    // 0; right does the same within a row.
    if (y0 + sy >= src.height) below = true;
    if (below || y0 + sy < 0) continue;
    bool right = false;
    for (int64_t k = 0; k < w; ++k) {
      const int64_t mx = ((k * 65536) / w) * (x1 - x0 + 1) >> 8;
      const int64_t sx = mx >> 8, fx = mx & 255;
      if (x0 + sx >= src.width) right = true;
      if (right || x0 + sx < 0) continue;
      // Distances from the four taps at sy - 1 .. sy + 2 to the sample point, in 1/256 units.
      const int64_t dy[4] = {256 + fy, fy, 256 - fy, 512 - fy}, dx[4] = {256 + fx, fx, 256 - fx, 512 - fx};
      int64_t sum[4] = {0, 0, 0, 0}, total = 0;
      for (int ty = 0; ty < 4; ++ty) {
        for (int tx = 0; tx < 4; ++tx) {
          const int64_t index = (y0 + sy - 1 + ty) * src.width + (x0 + sx - 1 + tx);
          // Taps are checked only against the whole buffer, so a column past a row's end reads
          // from the next row.
          if (index < 0 || index >= static_cast<int64_t>(src.pixels.size())) continue;
          const int64_t weight = int64_t{CubicKernel(static_cast<int32_t>(dy[ty]))} * CubicKernel(static_cast<int32_t>(dx[tx])) / 256;
          for (int c = 0; c < 4; ++c) sum[c] += Byte(src.pixels[static_cast<size_t>(index)], c) * weight;
          total += weight;
        }
      }
      // Keeps the division defined when every tap was skipped or weighed 0.
      if (total == 0) total = 1;
      int64_t v[4];
      for (int c = 0; c < 4; ++c) v[c] = std::clamp<int64_t>(sum[c] / total, 0, 255);
      out.At(k, i) = Pack(v);
    }
  }
  return out;
}

Image Supersample(const Image& src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t width100,
                  int64_t height100) {
  // Sizes come in hundredths, so width100 250 gives 2 columns; a size of exactly 100 uses 100 as
  // the divisor instead of 0.
  const int64_t w = width100 / 100, h = height100 / 100, sw = src.width, sh = src.height;
  Image out = Blank(static_cast<int32_t>(w), static_cast<int32_t>(h));
  const int64_t dx = width100 - 100 ? width100 - 100 : 100, dy = height100 - 100 ? height100 - 100 : 100;
  auto Px = [&](int64_t index) -> uint32_t {
    // Indexes past the buffer read as 0.
    return index < static_cast<int64_t>(src.pixels.size()) ? src.pixels[static_cast<size_t>(index)] : 0;
  };
  auto S = [&](int64_t row, int64_t fy, int64_t col, int64_t fx, int c) {
    const int64_t base = row * sw + col;
    const int64_t p00 = Byte(Px(base), c), p01 = Byte(Px(base + 1), c);
    const int64_t p10 = Byte(Px(base + sw), c), p11 = Byte(Px(base + sw + 1), c);
    const int64_t h0 = (p00 * (256 - fx) + p01 * fx) / 256, h1 = (p10 * (256 - fx) + p11 * fx) / 256;
    return std::min<int64_t>(255, (h0 * (256 - fy) + h1 * fy) / 256);
  };
  for (int64_t r = 0; r < h; ++r) {
    // Each output pixel averages four bilinear samples: at rows ya and yb, half a step apart, and
    // at columns e0 and e1 likewise, each pair rounded up.
    const int64_t ya = (y1 - y0) * 256 * r / dy, yb = (y1 - y0) * (256 * r + 128) / dy;
    const int64_t rowA = y0 / 100 + ya / 256;
    int64_t rowB = y0 / 100 + yb / 256, fyB = yb % 256;
    if (rowA < 0 || rowA >= sh) continue;
    if (rowB * sw + x0 / 100 > (sh - 1) * sw || rowB >= sh) {
      rowB = rowA;
      fyB = ya % 256;
    }
    for (int64_t k = 0; k < w; ++k) {
      const int64_t e0 = (x1 - x0) * 256 * k / dx, e1 = (x1 - x0) * (256 * k + 128) / dx;
      const int64_t c0 = x0 / 100 + e0 / 256;
      if (c0 < 0 || c0 >= sw) continue;
      int64_t c1 = x0 / 100 + e1 / 256, f1 = e1 % 256;
      if (c1 >= sw) {
        c1 = c0;
        f1 = e0 % 256;
      }
      int64_t v[4];
      for (int c = 0; c < 4; ++c) {
        const int64_t left = (S(rowA, ya % 256, c0, e0 % 256, c) + S(rowB, fyB, c0, e0 % 256, c) + 1) / 2;
        const int64_t right = (S(rowA, ya % 256, c1, f1, c) + S(rowB, fyB, c1, f1, c) + 1) / 2;
        v[c] = (left + right + 1) / 2;
      }
      out.At(k, r) = Pack(v);
    }
  }
  return out;
}

namespace {

double LanczosSinc(double x) {
  constexpr double pi = 3.1415927410125732;
  return x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
}

// One axis: line of n samples (get(j)) into m outputs.
template <typename Get, typename Put>
void LanczosAxis(int64_t n, int64_t m, Get get, Put put) {
  // A line shrunk to one output is the plain truncated mean of all samples.
  if (m == 1 && n > 1) {
    int64_t v[4];
    for (int c = 0; c < 4; ++c) {
      int64_t sum = 0;
      for (int64_t j = 0; j < n; ++j) sum += Byte(get(j), c);
      v[c] = sum / n;
    }
    put(0, Pack(v));
    return;
  }
  // s is the scale, and the window radius 2 / s is in source units, so downscaling widens it.
  // Weights are scaled by s into 1/65536 units.
  const double s = n == 1 ? static_cast<double>(m) : static_cast<double>(m - 1) / static_cast<double>(n - 1);
  const double r = 2.0 / s;
  for (int64_t i = 0; i < m; ++i) {
    const double c = static_cast<double>(i) / s;
    // Example: n 3 and m 5 give s 2 and radius 1, so output 1 sits at c 0.5 and taps j -1..2.
    const auto first = static_cast<int64_t>(std::floor(c - r)), last = static_cast<int64_t>(std::ceil(c + r));
    int64_t sum[4] = {0, 0, 0, 0}, total = 0;
    for (int64_t j = first; j <= last; ++j) {
      const double x = std::fabs((c - static_cast<double>(j)) * s);
      const double l = x >= 2.0 ? 0.0 : LanczosSinc(x) * LanczosSinc(x / 2.0);
      const auto weight = static_cast<int64_t>(l * s * 65536.0);
      int64_t k = j < 0 ? -j : j;
      // Edge taps reflect: j -1 reads sample 1, and j n reads n - 1.
      if (k >= n) k = 2 * n - k - 1;
      k = std::clamp<int64_t>(k, 0, n - 1);
      for (int ch = 0; ch < 4; ++ch) sum[ch] += Byte(get(k), ch) * weight;
      total += weight;
    }
    // If the weights sum to 0, the nearest sample is copied.
    if (total == 0) {
      put(i, get(std::clamp<int64_t>(static_cast<int64_t>(std::floor(c + 0.5)), 0, n - 1)));
      continue;
    }
    int64_t v[4];
    // Divides by 1 + total, so results come out slightly low; alpha above 252 is snapped to 255.
    for (int ch = 0; ch < 3; ++ch) v[ch] = std::clamp<int64_t>(sum[ch] / (1 + total), 0, 255);
    const int64_t alpha = sum[3] / (1 + total);
    v[3] = alpha > 252 ? 255 : alpha < 0 ? 0 : alpha;
    put(i, Pack(v));
  }
}

}  // namespace

Image Lanczos(const Image& src, int32_t w, int32_t h) {
  // The horizontal pass fills a w by src.height buffer, and the vertical pass then resizes its
  // columns to h.
  Image temp = Blank(w, src.height);
  for (int64_t y = 0; y < src.height; ++y) {
    LanczosAxis(src.width, w, [&](int64_t j) { return src.At(j, y); }, [&](int64_t i, uint32_t p) { temp.At(i, y) = p; });
  }
  Image out = Blank(w, h);
  for (int64_t x = 0; x < w; ++x) {
    LanczosAxis(src.height, h, [&](int64_t j) { return temp.At(x, j); }, [&](int64_t i, uint32_t p) { out.At(x, i) = p; });
  }
  return out;
}

// ---------------------------------------------------------------------------
// Blits: each target pixel is drawn from the source pixel at its position
// minus (x, y) when there is one; a row's covered span goes to the kernel
// model at once, since the integer-extension kernels treat a row's head and
// body differently.

namespace {

uint8_t* Bytes(Image& image, int64_t x, int64_t y) {
  // Rows are contiguous, so a span of n pixels from here is 4n bytes.
  return reinterpret_cast<uint8_t*>(image.pixels.data() + (y * image.width + x));
}
const uint8_t* Bytes(const Image& image, int64_t x, int64_t y) {
  return reinterpret_cast<const uint8_t*>(image.pixels.data() + (y * image.width + x));
}

}  // namespace

void Blit(int32_t op, const Image& source, int32_t sourceAlpha, Image& target, int32_t targetAlpha, int64_t x,
          int64_t y, int32_t set) {
  // Op 34 at source alpha 0 writes nothing.
  if (op == 34 && sourceAlpha == 0) return;
  const Image src = source;  // the target may be the source
  const auto kset = static_cast<kref::Set>(set);
  for (int64_t ty = 0; ty < target.height; ++ty) {
    const int64_t sy = ty - y;
    if (sy < 0 || sy >= src.height) continue;
    int64_t first = -1, last = -1;
    for (int64_t tx = 0; tx < target.width; ++tx) {
      const int64_t sx = tx - x;
      if (sx < 0 || sx >= src.width) continue;
      if (first < 0) first = tx;
      last = tx;
      // Ops 38 and 39 are done per pixel and skip the kernel. 38 writes 0 where target and source
      // match and the source elsewhere; 39 keeps matching pixels and clears the rest.
      if (op == 38 || op == 39) {
        uint32_t& t = target.At(tx, ty);
        const uint32_t s = src.At(sx, sy);
        if (op == 38) {
          t = t == s ? 0 : s;
        } else if (t != s) {
          t = 0;
        }
      }
    }
    if (first < 0 || op == 38 || op == 39) continue;
    uint8_t* d = Bytes(target, first, ty);
    const uint8_t* s = Bytes(src, first - x, sy);
    const auto n = static_cast<int32_t>((last - first + 1) * 4);
    // The slot depends on the op and on whether source alpha is the full 256: op 34 passes source
    // alpha, and other ops pass target alpha, plus source alpha when it is partial.
    if (op == 34) {
      if (sourceAlpha == 256) {
        kref::Slot(22, kset, d, s, nullptr, 0, 0, n, nullptr);
      } else {
        kref::Slot(23, kset, d, s, nullptr, sourceAlpha, 0, n, nullptr);
      }
    } else if (sourceAlpha == 256) {
      kref::Slot(24, kset, d, s, nullptr, targetAlpha, 0, n, nullptr);
    } else {
      kref::Slot(25, kset, d, s, nullptr, targetAlpha, sourceAlpha, n, nullptr);
    }
  }
}

void CrossFade(const Image& a, const Image& b, Image& target, int64_t x, int64_t y, int64_t level, int32_t set) {
  const Image ca = a, cb = b;
  // Level is clamped to 0..255 and shifted to 1..256, so 300 gives 256 and -5 gives 1.
  const int32_t weight = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(level, 0), 255)) + 1;
  for (int64_t ty = 0; ty < target.height; ++ty) {
    const int64_t sy = ty - y;
    // Rows and columns count only where both inputs cover the position.
    if (sy < 0 || sy >= ca.height || sy >= cb.height) continue;
    int64_t first = -1, last = -1;
    for (int64_t tx = 0; tx < target.width; ++tx) {
      const int64_t sx = tx - x;
      if (sx < 0 || sx >= ca.width || sx >= cb.width) continue;
      if (first < 0) first = tx;
      last = tx;
    }
    if (first < 0) continue;
    kref::Slot(8, static_cast<kref::Set>(set), Bytes(target, first, ty), Bytes(ca, first - x, sy),
               Bytes(cb, first - x, sy), weight, 0, static_cast<int32_t>((last - first + 1) * 4), nullptr);
  }
}

}  // namespace iref
