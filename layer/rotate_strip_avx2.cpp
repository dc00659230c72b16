// The AVX2 build of the quarter turn's strip (compiled with -mavx2): 8 x 8
// blocks, eight source rows of eight pixels stored as eight output rows of
// eight pixels; a last group of four columns takes the SSE2 blocks.
#include <immintrin.h>

#include "layer/rotate_strip.h"

namespace {

void Strip(uint8_t* const* rows, const uint8_t* from, ptrdiff_t step, int64_t x0, int64_t xb) {
  int64_t x = x0;
  for (; x + 8 <= xb; x += 8) {
    const uint8_t* p = from + (x - x0) * step;
    for (int b = 0; b < ROTATE_STRIP_ROWS / 8; ++b, p += 32) {
      __m256i r[8];
      for (int j = 0; j < 8; ++j) r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j * step));
      // Within each 128-bit lane: 4 x 4 transposes of rows 0-3 and 4-7.
      const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
      const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
      const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
      const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
      const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
      const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
      const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
      const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
      // Low lanes hold columns 0-3, high lanes columns 4-7: output row c
      // joins rows 0-3 and 4-7 of column c.
      uint8_t* const* to = rows + b * 8;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[0] + x * 4), _mm256_permute2x128_si256(u0, u4, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[1] + x * 4), _mm256_permute2x128_si256(u1, u5, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[2] + x * 4), _mm256_permute2x128_si256(u2, u6, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[3] + x * 4), _mm256_permute2x128_si256(u3, u7, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[4] + x * 4), _mm256_permute2x128_si256(u0, u4, 0x31));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[5] + x * 4), _mm256_permute2x128_si256(u1, u5, 0x31));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[6] + x * 4), _mm256_permute2x128_si256(u2, u6, 0x31));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to[7] + x * 4), _mm256_permute2x128_si256(u3, u7, 0x31));
    }
  }
  if (x < xb) RotateStripBlock4(rows, from + (x - x0) * step, step, x);
}

}  // namespace

const RotateStripKernels ROTATE_STRIP_AVX2 = {Strip};
