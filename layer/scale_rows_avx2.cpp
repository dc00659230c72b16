// The AVX2 build of method 41's row steps (compiled with -mavx2): the same
// per-lane formulas as the SSE2 build, eight columns or 32 bytes per step;
// the combine averages in 16-bit lanes and packs once.
#include <immintrin.h>

#include "layer/scale_rows.h"

namespace {

// Two columns' pixel pairs in 16-bit lanes (one column per 128-bit lane)
// times their weights.
inline __m256i Lerp2(const uint8_t* row, const ptrdiff_t* offset, const uint16_t* weights) {
  const __m128i pairs = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset[0])),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + offset[1])));
  return _mm256_mullo_epi16(_mm256_cvtepu8_epi16(pairs),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights)));
}

void Horizontal(uint8_t* out, const uint8_t* row, const ptrdiff_t* offset, const uint16_t* weights, int64_t count) {
  // After the halves are added and packed, each 128-bit lane holds columns
  // 0, 2, 4, 6 (low lane) and 1, 3, 5, 7 (high lane); this puts them back.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int64_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const __m256i m01 = Lerp2(row, offset + k, weights + 8 * k);
    const __m256i m23 = Lerp2(row, offset + k + 2, weights + 8 * k + 16);
    const __m256i m45 = Lerp2(row, offset + k + 4, weights + 8 * k + 32);
    const __m256i m67 = Lerp2(row, offset + k + 6, weights + 8 * k + 48);
    const __m256i h0123 = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_unpacklo_epi64(m01, m23), _mm256_unpackhi_epi64(m01, m23)), 8);
    const __m256i h4567 = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_unpacklo_epi64(m45, m67), _mm256_unpackhi_epi64(m45, m67)), 8);
    const __m256i packed = _mm256_packus_epi16(h0123, h4567);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * 4), _mm256_permutevar8x32_epi32(packed, order));
  }
  ScaleRowHorizontalTail(out, row, offset, weights, k, count);
}

// One sample for 32 bytes as two vectors of 16-bit lanes (the low and high
// halves of each 128-bit lane); every blend stays below 256 x 255.
inline void Sample(const uint8_t* top, const uint8_t* bottom, int64_t i, __m256i wt, __m256i wb, __m256i& lo,
                   __m256i& hi) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
  lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(t, zero), wt),
                                          _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wb)),
                         8);
  hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(t, zero), wt),
                                          _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wb)),
                         8);
}

void Combine(uint8_t* out, const uint8_t* a0, const uint8_t* a1, const uint8_t* b0, const uint8_t* b1, int64_t second,
             uint32_t fyA, uint32_t fyB, int64_t bytes) {
  const __m256i wtA = _mm256_set1_epi16(static_cast<int16_t>(256 - fyA));
  const __m256i wbA = _mm256_set1_epi16(static_cast<int16_t>(fyA));
  const __m256i wtB = _mm256_set1_epi16(static_cast<int16_t>(256 - fyB));
  const __m256i wbB = _mm256_set1_epi16(static_cast<int16_t>(fyB));
  int64_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i a0lo, a0hi, b0lo, b0hi, a1lo, a1hi, b1lo, b1hi;
    Sample(a0, a1, i, wtA, wbA, a0lo, a0hi);
    Sample(b0, b1, i, wtB, wbB, b0lo, b0hi);
    Sample(a0 + second, a1 + second, i, wtA, wbA, a1lo, a1hi);
    Sample(b0 + second, b1 + second, i, wtB, wbB, b1lo, b1hi);
    const __m256i lo = _mm256_avg_epu16(_mm256_avg_epu16(a0lo, b0lo), _mm256_avg_epu16(a1lo, b1lo));
    const __m256i hi = _mm256_avg_epu16(_mm256_avg_epu16(a0hi, b0hi), _mm256_avg_epu16(a1hi, b1hi));
    // Unpacking and packing both work within 128-bit lanes, so the bytes
    // come back in their places.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(lo, hi));
  }
  ScaleRowCombineTail(out, a0, a1, b0, b1, second, fyA, fyB, i, bytes);
}

}  // namespace

const ScaleRowKernels SCALE_ROWS_AVX2 = {Horizontal, Combine};
