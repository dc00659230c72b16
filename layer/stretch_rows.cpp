/*
 * The bilinear vertical passes in their SSE2 build, and the choice of which build the stretchers
 * call: StretchRows caches a pointer to one of two kernel tables on first use, AVX2 where
 * KernelsCanUseAvx2 allows, and UseStretchRows overrides it. Each pass takes a whole vector per
 * step and finishes the rest of [b0, b1) one byte at a time.
 */
#include "layer/stretch_rows.h"

#include <emmintrin.h>

#include <atomic>

#include "layer/kernels.h"

namespace {

// Only bytes [b0, b1) are written. With g = 64, a top byte of 200 and a bottom byte of 100 give
// (200 x 192 + 100 x 64) >> 8 = 44800 >> 8 = 175.
void Vertical8(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t g, int64_t b0, int64_t b1) {
  int64_t i = b0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i wg = _mm_set1_epi16(static_cast<int16_t>(g));
  const __m128i wt = _mm_set1_epi16(static_cast<int16_t>(256 - g));
  for (; i + 16 <= b1; i += 16) {
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), wt),
                               _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wg));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), wt),
                               _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wg));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
  }
  for (; i < b1; i++) out[i] = static_cast<uint8_t>((top[i] * (256 - g) + bottom[i] * g) >> 8);
}

// The sum is at most 509; the pack limits it to 255.
void Vertical16(uint8_t* out, const uint16_t* top, const uint16_t* bottom, uint32_t g, int64_t b0, int64_t b1) {
  int64_t i = b0;
  const __m128i zero = _mm_setzero_si128();
  const __m128i wt = _mm_set1_epi16(static_cast<int16_t>(256 - g));
  const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(g));
  for (; i + 8 <= b1; i += 8) {
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + i));
    // The high half of each 32-bit product is that term shifted right by 16, taken per term before
    // the saturating add, as the scalar tail does; for a top of 32768 and g = 128 the top term is
    // 64.
    __m128i sum = _mm_adds_epu16(_mm_mulhi_epu16(t, wt), _mm_mulhi_epu16(b, wb));
    // The pack leaves the eight result bytes in the low half, and only those eight bytes are
    // stored.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(sum, zero));
  }
  for (; i < b1; i++) {
    uint32_t value = ((top[i] * (256 - g)) >> 16) + ((bottom[i] * g) >> 16);
    out[i] = static_cast<uint8_t>(value > 255 ? 255 : value);
  }
}

std::atomic<const StretchRowKernels*> g_stretchRows{nullptr};

}  // namespace

const StretchRowKernels STRETCH_ROWS_SSE2 = {Vertical8, Vertical16};

const StretchRowKernels& StretchRows() {
  const StretchRowKernels* k = g_stretchRows.load(std::memory_order_acquire);
  if (!k) {
    k = KernelsCanUseAvx2() ? &STRETCH_ROWS_AVX2 : &STRETCH_ROWS_SSE2;
    g_stretchRows.store(k, std::memory_order_release);
  }
  return *k;
}

void UseStretchRows(bool avx2) {
  g_stretchRows.store(avx2 && KernelsCanUseAvx2() ? &STRETCH_ROWS_AVX2 : &STRETCH_ROWS_SSE2,
                      std::memory_order_release);
}
