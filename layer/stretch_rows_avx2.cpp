// The AVX2 build of the vertical passes (compiled with -mavx2): the same
// per-lane formulas as the SSE2 build, 32 bytes per step.
#include <immintrin.h>

#include "layer/stretch_rows.h"

namespace {

void Vertical8(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t g, int64_t b0, int64_t b1) {
  int64_t i = b0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wg = _mm256_set1_epi16(static_cast<int16_t>(g));
  const __m256i wt = _mm256_set1_epi16(static_cast<int16_t>(256 - g));
  for (; i + 32 <= b1; i += 32) {
    __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
    // Unpacking and packing both work within 128-bit lanes, so the bytes
    // come back in their places.
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(t, zero), wt),
                                  _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wg));
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(t, zero), wt),
                                  _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wg));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_packus_epi16(_mm256_srli_epi16(lo, 8), _mm256_srli_epi16(hi, 8)));
  }
  for (; i < b1; i++) out[i] = static_cast<uint8_t>((top[i] * (256 - g) + bottom[i] * g) >> 8);
}

void Vertical16(uint8_t* out, const uint16_t* top, const uint16_t* bottom, uint32_t g, int64_t b0, int64_t b1) {
  int64_t i = b0;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wt = _mm256_set1_epi16(static_cast<int16_t>(256 - g));
  const __m256i wb = _mm256_set1_epi16(static_cast<int16_t>(g));
  for (; i + 16 <= b1; i += 16) {
    __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + i));
    __m256i sum = _mm256_adds_epu16(_mm256_mulhi_epu16(t, wt), _mm256_mulhi_epu16(b, wb));
    // The pack leaves 8 bytes in each 128-bit lane; the permute joins them.
    __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, zero), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
  }
  for (; i < b1; i++) {
    uint32_t value = ((top[i] * (256 - g)) >> 16) + ((bottom[i] * g) >> 16);
    out[i] = static_cast<uint8_t>(value > 255 ? 255 : value);
  }
}

}  // namespace

const StretchRowKernels STRETCH_ROWS_AVX2 = {Vertical8, Vertical16};
