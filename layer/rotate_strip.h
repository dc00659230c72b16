// The quarter turn's inner step: sixteen output rows drawn from sixteen
// neighbouring source columns, a transpose of the pixels between them. An
// SSE2 build (4 x 4 blocks) and an AVX2 build (8 x 8 blocks) with the same
// results; the AVX2 one is used on processors that have it.
#pragma once

#include <cstddef>
#include <cstdint>

// Output rows drawn together: sixteen pixels of a source row are one cache
// line.
constexpr int ROTATE_STRIP_ROWS = 16;

// Draws columns [x0, xb) of the output rows rows[0..15], where (xb - x0) is
// a multiple of 4: pixel x of rows[c] is pixel c of the source row at
// from + (x - x0) x step (from points at the first of the sixteen source
// columns in the source row that column x0 reads).
using RotateStripKernel = void (*)(uint8_t* const* rows, const uint8_t* from, ptrdiff_t step, int64_t x0,
                                   int64_t xb);

struct RotateStripKernels {
  RotateStripKernel strip;
};
extern const RotateStripKernels ROTATE_STRIP_SSE2;
extern const RotateStripKernels ROTATE_STRIP_AVX2;

// The build in use: AVX2 when the processor has it, chosen on first use.
const RotateStripKernels& RotateStrip();
// Picks a build (AVX2 only where the processor has it); for the tests.
void UseRotateStrip(bool avx2);

// Four columns [x, x + 4) of the sixteen rows, 4 x 4 blocks in SSE2
// registers: both builds use it (the AVX2 one for a last group of four).
#if defined(__SSE2__)
#include <emmintrin.h>
inline void RotateStripBlock4(uint8_t* const* rows, const uint8_t* p, ptrdiff_t step, int64_t x) {
  for (int b = 0; b < ROTATE_STRIP_ROWS / 4; ++b, p += 16) {
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + step));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * step));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * step));
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
    // Column i of the four source rows is output row to[i].
    uint8_t* const* to = rows + b * 4;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to[0] + x * 4), _mm_unpacklo_epi64(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to[1] + x * 4), _mm_unpackhi_epi64(t0, t1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to[2] + x * 4), _mm_unpacklo_epi64(t2, t3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to[3] + x * 4), _mm_unpackhi_epi64(t2, t3));
  }
}
#endif
