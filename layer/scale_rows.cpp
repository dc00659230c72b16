/*
 * Method 41's row steps in their SSE2 build, and the choice of which build the scaler calls.
 * ScaleRows caches a pointer to one of two kernel tables, picking AVX2 on its first call where
 * KernelsCanUseAvx2 allows, and UseScaleRows overrides that choice. Both steps work a whole vector
 * at a time and hand what is left to the header's scalar tails, so the two builds give the same
 * bytes.
 */
#include "layer/scale_rows.h"

#include <emmintrin.h>

#include <atomic>

#include "layer/kernels.h"

namespace {

// Two neighbouring 4-byte pixels become eight 16-bit lanes, multiplied by the column's eight
// weights: the first pixel's channels by 256 - fx, the second's by fx. No product exceeds 255 x
// 256 = 65280, so the low 16 bits are exact.
inline __m128i Lerp(const uint8_t* pair, const uint16_t* weights) {
  const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pair)), _mm_setzero_si128());
  return _mm_mullo_epi16(p, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights)));
}

// Four columns per step: each column's two pixels in 16-bit lanes times
// their weights, then the halves added.
void Horizontal(uint8_t* out, const uint8_t* row, const ptrdiff_t* offset, const uint16_t* weights, int64_t count) {
  int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m128i m0 = Lerp(row + offset[k], weights + 8 * k);
    const __m128i m1 = Lerp(row + offset[k + 1], weights + 8 * k + 8);
    const __m128i m2 = Lerp(row + offset[k + 2], weights + 8 * k + 16);
    const __m128i m3 = Lerp(row + offset[k + 3], weights + 8 * k + 24);
    // The 64-bit unpacks pair each column's first-pixel products with its second-pixel products,
    // so the add gives p0 w0 + p1 w1 for two columns at once; the weights sum to 256, so the sum
    // stays at or below 65280 and the logical shift is exact.
    const __m128i h01 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(m0, m1), _mm_unpackhi_epi64(m0, m1)), 8);
    const __m128i h23 = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(m2, m3), _mm_unpackhi_epi64(m2, m3)), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 4), _mm_packus_epi16(h01, h23));
  }
  // The zero to three columns left over.
  ScaleRowHorizontalTail(out, row, offset, weights, k, count);
}

// One sample for 16 bytes, in two halves of 16-bit lanes; every blend stays
// below 256 x 255.
inline __m128i Sample(const uint8_t* top, const uint8_t* bottom, int64_t i, __m128i wt, __m128i wb) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
  const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), wt),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb));
  const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), wt),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb));
  return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

void Combine(uint8_t* out, const uint8_t* a0, const uint8_t* a1, const uint8_t* b0, const uint8_t* b1, int64_t second,
             uint32_t fyA, uint32_t fyB, int64_t bytes) {
  const __m128i wtA = _mm_set1_epi16(static_cast<int16_t>(256 - fyA)), wbA = _mm_set1_epi16(static_cast<int16_t>(fyA));
  const __m128i wtB = _mm_set1_epi16(static_cast<int16_t>(256 - fyB)), wbB = _mm_set1_epi16(static_cast<int16_t>(fyB));
  int64_t i = 0;
  for (; i + 16 <= bytes; i += 16) {
    const __m128i left = _mm_avg_epu8(Sample(a0, a1, i, wtA, wbA), Sample(b0, b1, i, wtB, wbB));
    const __m128i right = _mm_avg_epu8(Sample(a0 + second, a1 + second, i, wtA, wbA),
                                       Sample(b0 + second, b1 + second, i, wtB, wbB));
    // _mm_avg_epu8 rounds as (p + q + 1) >> 1, the same Average the tail uses.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(left, right));
  }
  ScaleRowCombineTail(out, a0, a1, b0, b1, second, fyA, fyB, i, bytes);
}

// Null until the first ScaleRows or UseScaleRows call.
std::atomic<const ScaleRowKernels*> g_scaleRows{nullptr};

}  // namespace

const ScaleRowKernels SCALE_ROWS_SSE2 = {Horizontal, Combine};

const ScaleRowKernels& ScaleRows() {
  const ScaleRowKernels* k = g_scaleRows.load(std::memory_order_acquire);
  if (!k) {
    k = KernelsCanUseAvx2() ? &SCALE_ROWS_AVX2 : &SCALE_ROWS_SSE2;
    g_scaleRows.store(k, std::memory_order_release);
  }
  return *k;
}

void UseScaleRows(bool avx2) {
  g_scaleRows.store(avx2 && KernelsCanUseAvx2() ? &SCALE_ROWS_AVX2 : &SCALE_ROWS_SSE2, std::memory_order_release);
}
