/*
 * Holds the integer reference formulas of a byte-level blending kernel, where rounding and the
 * order of shifts decide every result. ModeT gives the per-channel result of each mode, and Slot
 * runs numbered row routines whose body and tail may round differently by Set. Blend sends some
 * mode and table entries to slots and computes the rest channel by channel with ModeT. Floor256,
 * Floor65536 and the inline divisions turn truncating division into floor division, so negative
 * differences round like arithmetic shifts. Walk splits rows by the destination address, and the
 * stretchers map output rows and columns to source pixels in fixed point.
 */
#include "pixel_ref.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kref {

// Example: -1 gives -((1 + 255) / 256) = -1, where -1 / 256 would give 0.
int64_t Floor256(int64_t x) { return x >= 0 ? x / 256 : -((-x + 255) / 256); }
int64_t Floor65536(int64_t x) { return x >= 0 ? x / 65536 : -((-x + 65535) / 65536); }
int32_t Clamp(int64_t x) { return x < 0 ? 0 : (x > 255 ? 255 : static_cast<int32_t>(x)); }

namespace {

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// d is a byte, so sqrt always gets at least 1. Below 128, s scales t1 over 32768; at or above 128
// with d up to 32, it scales t2 over 32768; otherwise t1 over 65536. Both t values are truncated
// first.
int32_t SoftLight(int32_t s, int32_t d) {
  double root = std::sqrt(256.0 - d);
  int64_t t1 = static_cast<int64_t>(std::trunc(16384.0 - root));
  int64_t t2 = static_cast<int64_t>(std::trunc(16384.0 - (768.0 - 8.0 * d) * root));
  // >> 15 and >> 16 as floor divisions.
  if (s < 128) {
    // Example with d = 0, root 16, t1 = 16368 and s = 0: -128 * 16368 / 32768 floors to -64, which
    // clamps to 0.
    int64_t x = (s - 128) * t1;
    return Clamp(d + (x >= 0 ? x / 32768 : -((-x + 32767) / 32768)));
  }
  if (d <= 32) {
    int64_t x = (s - 128) * t2;
    return Clamp(d + (x >= 0 ? x / 32768 : -((-x + 32767) / 32768)));
  }
  return Clamp(d + Floor65536((s - 128) * t1));
}

// Walks a row: with a head, single units run the tail formula until the
// destination address is a multiple of 8; then 8-byte groups run the body
// formula, unit by unit; the units left run the tail formula.
template <class Body, class Tail>
void Walk(const uint8_t* dst, int32_t n, bool head, int32_t unit, Body body, Tail tail) {
  if (n <= 0) return;
  // The head length depends on where dst lies, so the same bytes at another address can give
  // different results.
  uintptr_t base = reinterpret_cast<uintptr_t>(dst);
  int32_t i = 0;
  if (head) {
    // A head runs only while a whole unit remains. Example: an address with remainder 5 mod 8 and
    // unit 1 gives 3 head bytes.
    while (n - i >= unit && ((base + static_cast<uintptr_t>(i)) % 8) != 0) {
      tail(i);
      i += unit;
    }
  }
  // The body covers whole 8-byte groups counted from i; with unit 4 each group holds two pixels.
  int32_t groups = (n - i) / 8;
  int32_t bodyEnd = i + groups * 8;
  for (; i < bodyEnd; i += unit) body(i);
  // Bytes after the last whole unit are left unchanged.
  while (n - i >= unit) {
    tail(i);
    i += unit;
  }
}

int32_t LevelBody(Set set, int32_t d, int32_t s, int32_t level) {
  // Below 128 the level steps from d toward s; above 128 it steps from s toward d by 256 - level,
  // which flips the rounding direction.
  if (level < 128) return static_cast<int32_t>(d + Floor256((s - d) * level));
  // At 128 the MMX set halves each input first: d = s = 3 gives 1 + 1 = 2, while the other sets
  // give (3 + 3 + 1) >> 1 = 3.
  if (level == 128) return set == SET_MMX ? (d >> 1) + (s >> 1) : (d + s + 1) >> 1;
  return static_cast<int32_t>(s + Floor256((d - s) * (256 - level)));
}
// The tail always steps from d, whatever the level.
int32_t LevelTail(int32_t d, int32_t s, int32_t level) { return static_cast<int32_t>(d + Floor256((s - d) * level)); }

// Straight-alpha over of one pixel after the destination alpha is da. The
// colour is clamped: weights above 65536 would leave 0..255 otherwise.
void OverPixel(uint8_t* d, const uint8_t* s, int32_t da) {
  int32_t sa = s[3];
  // Product255(da, 255 + sa) is sa * da / 255 truncated. Example: da = 255 and sa = 128 give 255 +
  // 128 - 128 = 255.
  int32_t alpha = (da + sa - Product255(da, 255 + sa)) % 256;
  d[3] = static_cast<uint8_t>(alpha);
  // w is the source's share of the new alpha in 1/256. With da = 0, alpha equals sa and w = 256,
  // so the colour becomes s. Zero alpha gives weight 0.
  int32_t w = Recip(alpha, sa);
  for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>(Clamp(d[c] + Floor256((s[c] - d[c]) * w)));
}

void MaskPixelsWeights(uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t n, const int32_t* weights) {
  for (int32_t i = 0; i + 4 <= n; i += 4) {
    // The weight is looked up by the pixel's first mask byte. A weight of 1 or less leaves the
    // pixel unchanged, and the alpha byte is never written.
    int32_t w = weights[m[i]];
    if (w <= 1) continue;
    for (int c = 0; c < 3; c++) d[i + c] = static_cast<uint8_t>(Clamp(d[i + c] - Floor256((d[i + c] - s[i + c]) * w)));
  }
}

}  // namespace

int32_t SatAdd(int32_t i) { return Min(i, 255); }
int32_t ClampSub(int32_t i) { return Max(i - 255, 0); }
// Example: Recip(200, 100) = 25600 / 200 = 128. A zero y gives 0.
int32_t Recip(int32_t y, int32_t x) { return y == 0 ? 0 : (x * 256) / y; }
int32_t Product255(int32_t k, int32_t j) {
  // Truncates toward zero on both signs; passing j = 255 + x yields x * k / 255.
  int32_t p = (j - 255) * k;
  return p >= 0 ? p / 255 : -(-p / 255);
}
int32_t Product256(int32_t k, int32_t j) {
  int32_t p = (j - 255) * k;
  return p >= 0 ? p / 256 : -(-p / 256);
}
// Both helpers truncate; Screen(255, 255) gives 255 + 255 - 255 = 255.
int32_t Mul(int32_t s, int32_t d) { return (s * d) / 255; }
int32_t Screen(int32_t s, int32_t d) { return s + d - (s * d) / 255; }

int32_t ModeT(int32_t mode, int32_t s, int32_t d) {
  // s is the source byte and d the destination byte. Modes beyond 18 return d unchanged.
  switch (mode) {
    case 0: return s;
    case 1: return Min(d + s, 255);
    case 2: return Max(s - d, 0);
    case 3: return Mul(s, d);
    case 4:
      // Guards against division by zero: with d = 0 the result is 0 only when s is also 0.
      if (d == 0) return s == 0 ? 0 : 255;
      return Min(255 * s / d, 255);
    case 5: return Screen(s, d);
    case 6: return Max(s, d);
    case 7: return Min(s, d);
    case 8: return std::abs(s - d);
    // Example: s = d = 255 gives 510 - 510 = 0.
    case 9: return s + d - 2 * ((s * d) / 255);
    case 10:
      // Keyed on d. Example: d = 200 and s = 100 give 400 - 257 + 11200 / 255 = 143 + 43 = 186.
      if (d < 128) return (2 * d * s) / 255;
      if (d == 128) return s;
      return 2 * d - 257 + (2 * (256 - d) * s) / 255;
    // s is at most 255, so 256 - s is never below 1. Likewise s + 1 below is at least 1.
    case 11: return Min(256 * d / (256 - s), 255);
    case 12: return Max(255 - 256 * (255 - d) / (s + 1), 0);
    case 13: return Clamp(s + d - 255);
    case 14:
      // The same shape as mode 10, but keyed on s instead of d.
      if (s < 128) return (2 * s * d) / 255;
      if (s == 128) return d;
      return 2 * s - 257 + (2 * (256 - s) * d) / 255;
    case 15: return SoftLight(s, d);
    case 16:
      // The ends are taken apart because 2 * s or 510 - 2 * s would be 0 there.
      if (s == 0) return 0;
      if (s == 255) return 255;
      if (s < 128) return Max(255 * (d + 2 * s - 255) / (2 * s), 0);
      return Min(255 * d / (510 - 2 * s), 255);
    case 17: return Clamp(d + 2 * s - 256);
    // Below 128 the result caps d at 2s; from 128 up it raises d to at least 2s - 255.
    case 18: return s < 128 ? Min(d, 2 * s) : Max(d, 2 * s - 255);
    default: return d;
  }
}

void Slot(int32_t slot, Set set, uint8_t* dst, const uint8_t* src, const uint8_t* third, int32_t l1, int32_t l2,
          int32_t n, const int32_t* weights) {
  // Slots absent from the switch, such as 21, leave dst unchanged. src and third are read at the
  // same byte index as dst.
  bool sse = set == SET_SSE;
  uint8_t* d = dst;
  const uint8_t* s = src;
  switch (slot) {
    case 0:
      for (int32_t i = 0; i < n; i++) d[i] = 0;
      break;
    case 1:
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(l1);
      break;
    case 2:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        // Writes l1 low byte first into each whole 4-byte unit; trailing bytes are left as they
        // were.
        uint32_t v = static_cast<uint32_t>(l1);
        for (int c = 0; c < 4; c++) d[i + c] = static_cast<uint8_t>(v >> (8 * c));
      }
      break;
    case 3:
      for (int32_t i = 0; i < n; i++) d[i] = s[i];
      break;
    case 4:
      // Only the SSE set has a head; its head bytes use LevelTail.
      Walk(
          d, n, sse, 1, [&](int32_t i) { d[i] = static_cast<uint8_t>(LevelBody(set, d[i], s[i], l1)); },
          [&](int32_t i) { d[i] = static_cast<uint8_t>(LevelTail(d[i], s[i], l1)); });
      break;
    case 5:
      Walk(
          d, n, sse, 4,
          [&](int32_t i) {
            int32_t a = s[i + 3];
            for (int c = 0; c < 4; c++) {
              int32_t x = d[i + c], y = s[i + c];
              // Shifting each product before adding can lose 1. Example: x = y = 1 and a = 127
              // give 0 on SSE, but (128 + 129) >> 8 = 1 otherwise. The body writes alpha as well,
              // while the tail writes only three bytes.
              d[i + c] = static_cast<uint8_t>(sse ? ((y * (a + 1)) >> 8) + ((x * (256 - a)) >> 8)
                                                  : (y * (a + 1) + x * (256 - a)) >> 8);
            }
          },
          [&](int32_t i) {
            int32_t a = s[i + 3];
            for (int c = 0; c < 3; c++) {
              d[i + c] = static_cast<uint8_t>(d[i + c] + Floor256((s[i + c] - d[i + c]) * (a + 1)));
            }
          });
      break;
    case 6:
      Walk(
          d, n, sse, 4,
          [&](int32_t i) {
            int32_t a = s[i + 3];
            // The SSE body holds L x 256 in a 16-bit lane.
            int32_t t = sse ? (a * ((l1 * 256) & 0xFFFF)) >> 16 : (a * l1) >> 8;
            for (int c = 0; c < 4; c++) {
              int32_t x = d[i + c], y = s[i + c];
              d[i + c] = static_cast<uint8_t>(sse ? ((x * (256 - t)) >> 8) + ((y * (t + 1)) >> 8)
                                                  : (x * (256 - t) + y * (t + 1)) >> 8);
            }
          },
          [&](int32_t i) {
            int32_t t = (s[i + 3] * l1) >> 8;
            for (int c = 0; c < 3; c++) {
              int32_t x = d[i + c], y = s[i + c];
              // In the tail the forms swap: SSE steps from x with floor, and the other set shifts
              // each product apart.
              d[i + c] = static_cast<uint8_t>(sse ? x + Floor256((y - x) * (t + 1))
                                                  : ((x * (256 - t)) >> 8) + ((y * (t + 1)) >> 8));
            }
          });
      break;
    case 7: {
      const uint8_t* m = third;
      // Without SSE, or when l2 is 256, whole pixels use the weight table instead.
      if (!sse || l2 == 256) {
        if (n > 0) MaskPixelsWeights(d, s, m, n, weights);
        break;
      }
      // l2 is read as a signed 16-bit value and halved by an arithmetic shift.
      int32_t e16 = static_cast<int16_t>(l2);
      int32_t half = e16 >> 1;
      Walk(
          d, n, false, 1,
          [&](int32_t i) {
            // The per-byte weight comes from the mask byte, l1 and l2. It is cut to signed 16 bits
            // and clamped to 0..255, and adding 1 gives 1..256.
            int64_t raw = static_cast<int64_t>(m[i]) * half + static_cast<int64_t>(l1) * (1 + half) - 128LL * e16;
            int32_t w16 = static_cast<int16_t>(static_cast<uint16_t>(raw & 0xFFFF));
            int32_t w = Clamp(w16) + 1;
            d[i] = static_cast<uint8_t>(Clamp(d[i] + ((s[i] * w) >> 8) - ((d[i] * w) >> 8)));
          },
          [&](int32_t i) {
            // The tail looks up the table with each byte's own mask value, not the pixel's first.
            int32_t w = weights[m[i]];
            if (w > 1) d[i] = static_cast<uint8_t>(Clamp(d[i] - Floor256((d[i] - s[i]) * w)));
          });
      break;
    }
    case 8: {
      const uint8_t* b = third;
      // Levels src toward third; dst's old bytes are only overwritten.
      Walk(
          d, n, false, 1, [&](int32_t i) { d[i] = static_cast<uint8_t>(LevelBody(set, s[i], b[i], l1)); },
          [&](int32_t i) { d[i] = static_cast<uint8_t>(LevelTail(s[i], b[i], l1)); });
      break;
    }
    case 9:
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(Min(d[i] + s[i], 255));
      break;
    case 10:
      // The body adds s * l1 / 256 with saturation. The tail levels from d toward the saturated
      // sum d + s.
      Walk(
          d, n, false, 1,
          [&](int32_t i) { d[i] = static_cast<uint8_t>(Min(static_cast<int32_t>(d[i] + Floor256(s[i] * l1)), 255)); },
          [&](int32_t i) { d[i] = static_cast<uint8_t>(d[i] + Floor256((Min(d[i] + s[i], 255) - d[i]) * l1)); });
      break;
    case 11:
    case 12:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        int32_t a1 = s[i + 3] + 1;
        // Min(s, 255 - d) keeps the sum in range. Example: s = 100, d = 200, a = 255 gives 255
        // with weight 256, but 254 on SSE, where the weight is capped at 255. Slot 12 then scales
        // the weight by l1 / 256.
        int32_t w = sse ? Min(a1, 255) : a1;
        if (slot == 12) w = static_cast<int32_t>(Floor256(w * l1));
        for (int c = 0; c < 3; c++) {
          d[i + c] = static_cast<uint8_t>(d[i + c] + Floor256(Min(s[i + c], 255 - d[i + c]) * w));
        }
      }
      break;
    case 13:
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(Max(s[i] - d[i], 0));
      break;
    case 14: {
      // Bytes in whole pixels use (d * (s + 1)) >> 8, and the remaining bytes use d * s / 255.
      int32_t whole = n > 0 ? n / 4 * 4 : 0;
      for (int32_t i = 0; i < whole; i++) d[i] = static_cast<uint8_t>((d[i] * (s[i] + 1)) >> 8);
      for (int32_t i = whole; i < n; i++) d[i] = static_cast<uint8_t>(Mul(s[i], d[i]));
      break;
    }
    case 15:
      Walk(
          d, n, false, 1, [&](int32_t i) { d[i] = static_cast<uint8_t>(s[i] + d[i] - ((d[i] * (s[i] + 1)) >> 8)); },
          [&](int32_t i) { d[i] = static_cast<uint8_t>(Screen(s[i], d[i])); });
      break;
    case 16:
      // Levels d toward the screen result by l1 / 256.
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(d[i] + Floor256((Screen(s[i], d[i]) - d[i]) * l1));
      break;
    case 17:
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(Max(s[i], d[i]));
      break;
    case 18:
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(Min(s[i], d[i]));
      break;
    case 19:
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(Clamp(s[i] + d[i] - 255));
      break;
    case 20:
      for (int32_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(Clamp(d[i] + 2 * s[i] - 256));
      break;
    case 22:
      // Over, using each pixel's current destination alpha.
      for (int32_t i = 0; i + 4 <= n; i += 4) OverPixel(d + i, s + i, d[i + 3]);
      break;
    case 23:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        int32_t da = d[i + 3], sa = s[i + 3];
        // l1 scales the gain in alpha. Negative remainders are then wrapped into 0..255.
        int32_t alpha = static_cast<int32_t>((da + Floor256((sa - Product255(da, 255 + sa)) * l1)) % 256);
        if (alpha < 0) alpha += 256;
        d[i + 3] = static_cast<uint8_t>(alpha);
        // w carries two 1/256 factors, so the colour step divides by 65536.
        int64_t w = static_cast<int64_t>(Recip(alpha, sa)) * l1;
        for (int c = 0; c < 3; c++) d[i + c] = static_cast<uint8_t>(Clamp(d[i + c] + Floor65536((s[i + c] - d[i + c]) * w)));
      }
      break;
    case 24:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        // Destination alpha is scaled by l1 / 256 and stored before the over.
        int32_t da = ((d[i + 3] * l1) >> 8) % 256;
        d[i + 3] = static_cast<uint8_t>(da);
        OverPixel(d + i, s + i, da);
      }
      break;
    case 25:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        int32_t da = ((d[i + 3] * l1) >> 8) % 256;
        int32_t sa = s[i + 3];
        // t is an approximation of sa * da / 255, and l2 levels both the alpha gain and the colour
        // difference.
        int32_t t = ((sa + 1) * da) >> 8;
        int32_t alpha = static_cast<int32_t>((da + Floor256((sa - t) * l2)) % 256);
        if (alpha < 0) alpha += 256;
        d[i + 3] = static_cast<uint8_t>(alpha);
        for (int c = 0; c < 3; c++) {
          int64_t x = Floor256((s[i + c] - d[i + c]) * l2) * sa;
          // Integer division truncates toward zero here, not floor.
          d[i + c] = static_cast<uint8_t>(Clamp(d[i + c] + x / (alpha + 1)));
        }
      }
      break;
    default: break;
  }
}

bool BlendEntryExists(Table table, int32_t mode, int32_t parity) {
  // Modes 0 through 18 exist in every table, except the parity-1 half of TABLE_MASK_SRC_ALPHA.
  if (mode < 0 || mode > 18) return false;
  return !(table == TABLE_MASK_SRC_ALPHA && parity == 1);
}

void Blend(Table table, int32_t mode, int32_t parity, Set set, uint8_t* d, const uint8_t* s, const uint8_t* m,
           int32_t level, int32_t progress, int32_t slope, int32_t n, const int32_t* weights) {
  if (!BlendEntryExists(table, mode, parity)) return;
  // Parity 1 selects the full-strength variant; any other parity applies level.
  bool full = parity == 1;
  // Entries that are slots of the kernel table.
  int32_t slot = -1;
  if (table == TABLE_OPAQUE) {
    static const int32_t kFull[19] = {3, 9, 13, 14, -1, 15, 17, 18, -1, -1, -1, -1, -1, 19, -1, -1, -1, 20, -1};
    static const int32_t kLevel[19] = {4, 10, -1, -1, -1, 16, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // A -1 entry falls through to the generic loop. For example, full mode 1 maps to slot 9 and
    // level mode 0 to slot 4.
    slot = full ? kFull[mode] : kLevel[mode];
  } else if (table == TABLE_SRC_ALPHA) {
    if (mode == 0) slot = full ? 5 : 6;
    if (mode == 1) slot = full ? 11 : 12;
  } else if (table == TABLE_MASK && mode == 0 && full) {
    slot = 7;
  }
  if (slot >= 0) {
    // Slot 7 takes progress and slope as l1 and l2, along with the mask; the other slots get level
    // as l1.
    if (slot == 7) Slot(7, set, d, s, m, progress, slope, n, weights);
    else Slot(slot, set, d, s, nullptr, level, 0, n, weights);
    return;
  }
  switch (table) {
    case TABLE_OPAQUE:
      for (int32_t i = 0; i < n; i++) {
        int32_t t = ModeT(mode, s[i], d[i]);
        if (full) {
          d[i] = static_cast<uint8_t>(t);
        } else if (mode == 8) {
          d[i] = static_cast<uint8_t>(d[i] + ((t - d[i]) * level) / 256);
        } else {
          d[i] = static_cast<uint8_t>(d[i] + Floor256((t - d[i]) * level));
        }
      }
      break;
    case TABLE_SRC_ALPHA:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        int32_t a = s[i + 3];
        // The full weight is a + 1, or a for mode 2; the levelled weight is (a + 1) * level / 256.
        int32_t w = full ? (mode == 2 ? a : a + 1) : static_cast<int32_t>(Floor256((a + 1) * level));
        for (int c = 0; c < 3; c++) {
          int32_t t = ModeT(mode, s[i + c], d[i + c]);
          d[i + c] = static_cast<uint8_t>(d[i + c] + Floor256((t - d[i + c]) * w));
        }
      }
      break;
    case TABLE_MASK:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        int32_t w = weights[m[i]];
        if (w <= 1) continue;
        for (int c = 0; c < 3; c++) {
          int32_t t = ModeT(mode, s[i + c], d[i + c]);
          d[i + c] = static_cast<uint8_t>(Clamp(d[i + c] + Floor256((t - d[i + c]) * w)));
        }
      }
      break;
    case TABLE_MASK_SRC_ALPHA:
      for (int32_t i = 0; i + 4 <= n; i += 4) {
        int32_t w = weights[m[i]];
        if (w <= 1) continue;
        // Mode 0 uses a and other modes a + 1, times the mask weight; two 1/256 scales give the
        // division by 65536.
        int64_t ws = static_cast<int64_t>(mode == 0 ? s[i + 3] : s[i + 3] + 1) * w;
        for (int c = 0; c < 3; c++) {
          int32_t t = ModeT(mode, s[i + c], d[i + c]);
          d[i + c] = static_cast<uint8_t>(Clamp(d[i + c] + Floor65536((t - d[i + c]) * ws)));
        }
      }
      break;
  }
}

void Stretch11(const StretchTables& t, int32_t r0, int32_t r1, int32_t c0, int32_t c1, int32_t srcX, int32_t srcY,
               int32_t srcRowPixels, int32_t outRowPixels, uint8_t* out, const uint8_t* src) {
  // Only rows r0..r1-1 are written, and in those rows, columns outside [c0, c1) get 0.
  for (int32_t r = r0; r < r1; r++) {
    uint8_t* row = out + static_cast<int64_t>(r) * outRowPixels * 4;
    for (int32_t c = 0; c < outRowPixels; c++) {
      for (int k = 0; k < 4; k++) {
        uint8_t v = 0;
        if (c >= c0 && c < c1) {
          // The maps are read as signed 32-bit offsets, then added to srcY and srcX.
          int64_t sr = srcY + static_cast<int64_t>(static_cast<int32_t>(t.rowMap[r]));
          int64_t sc = static_cast<int64_t>(static_cast<int32_t>(t.colMap[c])) + srcX;
          v = src[(sr * srcRowPixels + sc) * 4 + k];
        }
        row[c * 4 + k] = v;
      }
    }
  }
}

void Stretch21(const StretchTables& t, int32_t r0, int32_t r1, int32_t c0, int32_t c1, int32_t srcX100,
               int32_t srcY100, int32_t srcYEnd100, int32_t srcRowPixels, int32_t outRow100, int32_t outHeight100,
               uint8_t* out, const uint8_t* src) {
  int64_t sx = srcX100 / 100, sy = srcY100 / 100;
  // Coordinates are in hundredths of a pixel. Example: srcY100 = 250 gives sy = 2 and f = 128.
  int64_t f = ((srcY100 - 100 * sy) * 256) / 100;
  int64_t span = static_cast<int64_t>(srcYEnd100) - srcY100;
  // D is the output height less one pixel; 100 replaces 0 so the division below cannot divide by
  // zero.
  int64_t D = static_cast<int64_t>(outHeight100) - 100;
  if (D == 0) D = 100;
  int64_t W = outRow100 / 100;
  int64_t A = 0, B = 0;
  // When the output is shorter than the span, the start fraction enters before scaling; otherwise
  // it is added after.
  if (outHeight100 < span) B = f;
  else A = f;
  for (int64_t r = r0; r < r1; r++) {
    // Example: span 200, D = 300, r = 1 and f = 0 give v = 256 * 200 / 300 = 170, so the row is sy
    // with fy = 170.
    int64_t v = ((r * 256 + B) * span) / D + A;
    // v >> 8 and v mod 256, also for a reversed span (v below 0).
    int64_t upperRow = sy + Floor256(v);
    int64_t fy = v - Floor256(v) * 256;
    for (int64_t c = 0; c < W; c++) {
      for (int k = 0; k < 4; k++) {
        int64_t value = 0;
        if (c >= c0 && c < c1) {
          int64_t o = static_cast<int32_t>(t.colMap[c]);
          // Each channel takes its column weight from its own 16-bit lane.
          int64_t fx = static_cast<int64_t>((t.colWeights[c] >> (16 * k)) & 0xFFFF);
          // o is a byte offset from sx's pixel, so o + 4 is the next pixel.
          auto at = [&](int64_t row, int64_t off) { return src[(row * srcRowPixels + sx) * 4 + off + k]; };
          auto sat16 = [](int64_t x) { return x > 65535 ? 65535 : x; };
          // Each product is masked to 16 bits and the sum is capped at 65535.
          int64_t top = sat16(((at(upperRow, o) * (256 - fx)) & 0xFFFF) + ((at(upperRow, o + 4) * fx) & 0xFFFF));
          int64_t bottom =
              sat16(((at(upperRow + 1, o) * (256 - fx)) & 0xFFFF) + ((at(upperRow + 1, o + 4) * fx) & 0xFFFF));
          // top and bottom are in 1/256 units, so shifting by 16 after the fy weighting returns to
          // bytes, with each half truncated separately.
          value = ((top * (256 - fy)) >> 16) + ((bottom * fy) >> 16);
          if (value > 255) value = 255;
        }
        out[(r * W + c) * 4 + k] = static_cast<uint8_t>(value);
      }
    }
  }
}

// ---- whole frame stretchers ---------------------------------------------

int32_t Sharpen(int32_t f) {
  // Pushes a 1/256 fraction away from 128 by 1.25. Example: 200 gives 218, 0 gives -32 which
  // clamps to 0, and 255 gives 286 which clamps to 255.
  double v = 1.25 * (f - 128) + 128;
  int64_t t = static_cast<int64_t>(v);  // toward zero
  return static_cast<int32_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

namespace {

// Sharpened source positions (1/256 pixel, from the integer origin) of n
// outputs along one axis.
std::vector<int64_t> BilinearPositions(int32_t p0, int32_t p1, int32_t out100, int32_t n) {
  int64_t origin = p0 / 100;
  (void)origin;
  // The start's hundredths are converted to 1/256.
  int64_t f = (static_cast<int64_t>(p0 % 100) * 256) / 100;
  int64_t span = static_cast<int64_t>(p1) - p0;
  int64_t d = static_cast<int64_t>(out100) - 100;
  if (d == 0) d = 100;
  std::vector<int64_t> pos(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; i++) {
    // Shrinking adds f before scaling and enlarging adds it after, as in Stretch21.
    int64_t p = out100 < span ? ((i * int64_t{256} + f) * span) / d : (i * int64_t{256} * span) / d + f;
    int64_t whole = p >> 8;
    // The whole pixel is kept, and only the fraction is sharpened.
    pos[static_cast<size_t>(i)] = whole * 256 + Sharpen(static_cast<int32_t>(p - whole * 256));
  }
  return pos;
}

bool Inside(int64_t pos, int64_t origin, int32_t size) {
  // Tests the integer part plus origin against 0..size-1.
  int64_t s = (pos >> 8) + origin;
  return s >= 0 && s < size;
}

// First valid index from the front and last from the back.
void Valid(const std::vector<int64_t>& pos, int64_t origin, int32_t size, int32_t& first, int32_t& last) {
  // When no position is valid, first reaches n and last ends below first, and callers treat first
  // > last as empty.
  int32_t n = static_cast<int32_t>(pos.size());
  first = 0;
  while (first < n && !Inside(pos[static_cast<size_t>(first)], origin, size)) first++;
  last = n - 1;
  while (last >= first && !Inside(pos[static_cast<size_t>(last)], origin, size)) last--;
}

}  // namespace

void BilinearFrame(uint8_t* out, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100) {
  int32_t W = dstWidth100 / 100, H = dstHeight100 / 100;
  auto cols = BilinearPositions(x0, x1, dstWidth100, W);
  auto rows = BilinearPositions(y0, y1, dstHeight100, H);
  int64_t ox = x0 / 100, oy = y0 / 100;
  int32_t c0, c1, r0, r1;
  Valid(cols, ox, srcWidth, c0, c1);
  Valid(rows, oy, srcHeight, r0, r1);
  for (int32_t r = 0; r < H; r++) {
    for (int32_t c = 0; c < W; c++) {
      uint8_t* o = out + (static_cast<int64_t>(r) * W + c) * 4;
      // Pixels outside the valid rows and columns get all four bytes set to 0.
      if (r < r0 || r > r1 || c < c0 || c > c1) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      int64_t sx = (cols[static_cast<size_t>(c)] >> 8) + ox, sy = (rows[static_cast<size_t>(r)] >> 8) + oy;
      int64_t f = cols[static_cast<size_t>(c)] & 255, g = rows[static_cast<size_t>(r)] & 255;
      for (int k = 0; k < 4; k++) {
        auto at = [&](int64_t y, int64_t x) { return static_cast<int64_t>(src[(y * srcWidth + x) * 4 + k]); };
        // Every interpolation step truncates with >> 8.
        int64_t top = (at(sy, sx) * (256 - f) + at(sy, sx + 1) * f) >> 8;
        int64_t bottom = (at(sy + 1, sx) * (256 - f) + at(sy + 1, sx + 1) * f) >> 8;
        int64_t v = (top * (256 - g) + bottom * g) >> 8;
        o[k] = static_cast<uint8_t>(v > 255 ? 255 : v);
      }
    }
  }
}

void BilinearJobFrame(uint8_t* out, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100) {
  int32_t W = dstWidth100 / 100, H = dstHeight100 / 100;
  auto cols = BilinearPositions(x0, x1, dstWidth100, W);
  auto rows = BilinearPositions(y0, y1, dstHeight100, H);
  int32_t c0, c1, r0, r1;
  Valid(cols, x0 / 100, srcWidth, c0, c1);
  Valid(rows, y0 / 100, srcHeight, r0, r1);
  // Zeroing first leaves everything outside the valid range at 0.
  std::memset(out, 0, static_cast<size_t>(W) * H * 4);
  if (c0 > c1 || r0 > r1) return;
  std::vector<uint32_t> colMap(static_cast<size_t>(W));
  std::vector<uint64_t> weights(static_cast<size_t>(W));
  for (int32_t c = 0; c < W; c++) {
    int64_t p = cols[static_cast<size_t>(c)];
    // Column offsets are stored in bytes, that is, pixel times 4.
    colMap[static_cast<size_t>(c)] = static_cast<uint32_t>(static_cast<int32_t>((p >> 8) * 4));
    uint64_t f = static_cast<uint64_t>(p & 255);
    // The same fraction fills all four 16-bit lanes, one per channel.
    weights[static_cast<size_t>(c)] = f | f << 16 | f << 32 | f << 48;
  }
  // rowMap is null because Stretch21 recomputes rows from y0 and y1 without Sharpen, while the
  // columns carry sharpened weights.
  StretchTables t{nullptr, colMap.data(), weights.data()};
  // The ends are inclusive here, so 1 is added to pass exclusive bounds.
  Stretch21(t, r0, r1 + 1, c0, c1 + 1, x0, y0, y1, srcWidth, dstWidth100, dstHeight100, out, src);
}

void NearestFrame(uint8_t* out, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t srcWidth,
                  int32_t srcHeight, int32_t dstWidth, int32_t dstHeight) {
  // A 16.16 fixed-point step with x1 inclusive. Example: x0 = 0, x1 = 99 and width 50 give a step
  // of 2 << 16, so column c reads source 2c.
  int64_t stepX = (static_cast<int64_t>(x1 - x0 + 1) << 16) / dstWidth;
  int64_t stepY = (static_cast<int64_t>(y1 - y0 + 1) << 16) / dstHeight;
  std::memset(out, 0, static_cast<size_t>(dstWidth) * dstHeight * 4);
  for (int32_t r = 0; r < dstHeight; r++) {
    int64_t sy = ((r * stepY) >> 16) + y0;
    for (int32_t c = 0; c < dstWidth; c++) {
      int64_t sx = ((c * stepX) >> 16) + x0;
      // Source positions outside the image leave the zeroed output pixel.
      if (sy < 0 || sy >= srcHeight || sx < 0 || sx >= srcWidth) continue;
      std::memcpy(out + (static_cast<int64_t>(r) * dstWidth + c) * 4, src + (sy * srcWidth + sx) * 4, 4);
    }
  }
}

}  // namespace kref
