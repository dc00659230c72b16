#include "layer/pixel_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The tables themselves are defined, initialised, in the source the build
// makes with the builders below (tools/kttables); only the mask weights,
// which the compositor writes, live here.
int32_t g_maskWeights[256];

namespace {

uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// floor(x x k / 255) for x, k >= 0, read the way the kernels read it.
int32_t Product255(int32_t k, int32_t x) { return g_product255[k][255 + x]; }

// The soft-light slope of a source over 128 on a destination of 32 or less.
int32_t SoftLightDarkSlope(int32_t d) {
  double root = std::sqrt(static_cast<double>(256 - d));
  return static_cast<int32_t>(16384.0 - static_cast<double>(768 - 8 * d) * root);
}

// The two slopes of a destination byte, taken once per destination.
struct SoftLightSlopes {
  int32_t t1, t2;
};

SoftLightSlopes SoftLightSlopesOf(int32_t d) {
  double root = std::sqrt(static_cast<double>(256 - d));
  return {static_cast<int32_t>(16384.0 - root), SoftLightDarkSlope(d)};
}

uint8_t SoftLight(int32_t s, int32_t d, SoftLightSlopes k) {
  if (s < 128) return Clamp255(d + (((s - 128) * k.t1) >> 15));
  if (d <= 32) return Clamp255(d + (((s - 128) * k.t2) >> 15));
  return Clamp255(d + (((s - 128) * k.t1) >> 16));
}

// Calls put(i, (base + step x i) / divisor) for i = 0..n-1 (base, step >= 0,
// divisor >= 1), carrying quotient and remainder instead of dividing per
// entry: the division-built tables are most of the tables' build time.
template <class Put>
void Quotients(int32_t base, int32_t step, int32_t divisor, int32_t n, Put put) {
  int32_t q = base / divisor, r = base % divisor;
  const int32_t stepQ = step / divisor, stepR = step % divisor;
  for (int32_t i = 0; i < n; i++) {
    put(i, q);
    q += stepQ;
    r += stepR;
    if (r >= divisor) {
      r -= divisor;
      q++;
    }
  }
}

}  // namespace

void BuildProductTables() {
  for (int32_t k = 0; k <= 256; k++) {
    for (int32_t j = 0; j < 512; j++) {
      g_product256[k][j] = static_cast<int16_t>((j - 255) * k / 256);
      g_product255[k][j] = static_cast<int16_t>((j - 255) * k / 255);
    }
  }
}

void BuildBlendLookupTables() {
  for (int32_t x = 0; x < 256; x++) g_recipTable[0][x] = 0;
  for (int32_t y = 1; y < 256; y++) {
    Quotients(0, 256, y, 256, [y](int32_t x, int32_t q) { g_recipTable[y][x] = static_cast<uint16_t>(q); });
  }
  for (int32_t i = 0; i < 511; i++) {
    g_satAddTable[i] = static_cast<uint8_t>(i < 255 ? i : 255);
    g_clampSubTable[i] = static_cast<uint8_t>(i > 255 ? i - 255 : 0);
  }
  // One pass per table keeps the build order fixed; the tables only read
  // g_product255, which is complete by now.
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_mulTable[s][d] = static_cast<uint8_t>(s * d / 255);
  for (int32_t s = 0; s < 256; s++) g_divTable[s][0] = s == 0 ? 0 : 255;
  for (int32_t d = 1; d < 256; d++) {
    Quotients(0, 255, d, 256,
              [d](int32_t s, int32_t q) { g_divTable[s][d] = static_cast<uint8_t>(std::min(q, 255)); });
  }
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++)
      g_screenTable[s][d] = static_cast<uint8_t>(s + d - Product255(d, s));
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_maxTable[s][d] = static_cast<uint8_t>(s > d ? s : d);
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_minTable[s][d] = static_cast<uint8_t>(s < d ? s : d);
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_diffTable[s][d] = static_cast<uint8_t>(std::abs(s - d));
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_exclusionTable[s][d] = static_cast<uint8_t>(s + d - 2 * (s * d / 255));
  for (int32_t s = 0; s < 256; s++) {
    for (int32_t d = 0; d < 256; d++) {
      int32_t v;
      if (d < 128) v = Product255(2 * d, s);
      else if (d == 128) v = s;
      else v = 2 * d - 257 + Product255(2 * (256 - d), s);
      g_overlayTable[s][d] = static_cast<uint8_t>(v);
    }
  }
  for (int32_t s = 0; s < 256; s++) {
    Quotients(0, 256, 256 - s, 256,
              [s](int32_t d, int32_t q) { g_dodgeTable[s][d] = static_cast<uint8_t>(std::min(q, 255)); });
  }
  for (int32_t s = 0; s < 256; s++) {
    // Over x = 255 - d.
    Quotients(0, 256, s + 1, 256, [s](int32_t x, int32_t q) {
      g_burnTable[s][255 - x] = static_cast<uint8_t>(std::max(255 - q, 0));
    });
  }
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_linearBurnTable[s][d] = Clamp255(s + d - 255);
  for (int32_t s = 0; s < 256; s++) {
    for (int32_t d = 0; d < 256; d++) {
      int32_t v;
      if (s < 128) v = Product255(2 * s, d);
      else if (s == 128) v = d;
      else v = 2 * s - 257 + Product255(2 * (256 - s), d);
      g_hardLightTable[s][d] = static_cast<uint8_t>(v);
    }
  }
  SoftLightSlopes slopes[256];
  for (int32_t d = 0; d < 256; d++) slopes[d] = SoftLightSlopesOf(d);
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_softLightTable[s][d] = SoftLight(s, d, slopes[d]);
  for (int32_t d = 0; d < 48; d++) {
    int32_t twice = d <= 32 ? 2 * SoftLightDarkSlope(d) : 0;
    g_softLightDark[0][d] = static_cast<uint8_t>(twice & 0xFF);
    g_softLightDark[1][d] = static_cast<uint8_t>(twice >> 8);
  }
  // Vivid light: 0 under a source of 0, 255 under 255; below 128
  // 255 (d + 2s - 255) / 2s, 0 where that is negative; above
  // min(255 d / (510 - 2s), 255).
  for (int32_t d = 0; d < 256; d++) {
    g_vividLightTable[0][d] = 0;
    g_vividLightTable[255][d] = 255;
  }
  for (int32_t s = 1; s < 128; s++) {
    const int32_t first = 255 - 2 * s;  // the first d with a numerator >= 0
    for (int32_t d = 0; d < first; d++) g_vividLightTable[s][d] = 0;
    Quotients(0, 255, 2 * s, 256 - first,
              [s, first](int32_t i, int32_t q) { g_vividLightTable[s][first + i] = static_cast<uint8_t>(q); });
  }
  for (int32_t s = 128; s < 255; s++) {
    Quotients(0, 255, 510 - 2 * s, 256,
              [s](int32_t d, int32_t q) { g_vividLightTable[s][d] = static_cast<uint8_t>(std::min(q, 255)); });
  }
  for (int32_t s = 0; s < 256; s++)
    for (int32_t d = 0; d < 256; d++) g_linearLightTable[s][d] = Clamp255(d + 2 * s - 256);
  for (int32_t s = 0; s < 256; s++) {
    for (int32_t d = 0; d < 256; d++) {
      int32_t v = s < 128 ? std::min(d, 2 * s) : std::max(d, 2 * s - 255);
      g_pinLightTable[s][d] = static_cast<uint8_t>(v);
    }
  }
}
