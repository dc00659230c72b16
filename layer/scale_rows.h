// Method 41's row step: one output row from four source rows already blended
// horizontally at both column entries. An SSE2 build and an AVX2 build with
// the same results; the AVX2 one is used on processors that have it.
#pragma once

#include <cstdint>

// Bytes [0, bytes) of the output row. a0 and a1 are the first sample row
// and the row below it, b0 and b1 the second's; each line holds the first
// column entry's blends, and `second` bytes further on the second entry's.
// Each sample is (top x (256 - fy) + bottom x fy) >> 8; the output byte is
// avg(avg(a, b) of the first entry, avg(a, b) of the second), where
// avg(p, q) = (p + q + 1) >> 1.
using ScaleRowCombine = void (*)(uint8_t* out, const uint8_t* a0, const uint8_t* a1, const uint8_t* b0,
                                 const uint8_t* b1, int64_t second, uint32_t fyA, uint32_t fyB, int64_t bytes);

struct ScaleRowKernels {
  ScaleRowCombine combine;
};
extern const ScaleRowKernels SCALE_ROWS_SSE2;
extern const ScaleRowKernels SCALE_ROWS_AVX2;

// The build in use: AVX2 when the processor has it, chosen on first use.
const ScaleRowKernels& ScaleRows();
// Picks a build (AVX2 only where the processor has it); for the tests.
void UseScaleRows(bool avx2);

// The combine of bytes [i, bytes), one at a time: the builds' tails.
inline void ScaleRowCombineTail(uint8_t* out, const uint8_t* a0, const uint8_t* a1, const uint8_t* b0,
                                const uint8_t* b1, int64_t second, uint32_t fyA, uint32_t fyB, int64_t i,
                                int64_t bytes) {
  auto Sample = [](uint32_t top, uint32_t bottom, uint32_t fy) { return (top * (256 - fy) + bottom * fy) >> 8; };
  auto Average = [](uint32_t p, uint32_t q) { return (p + q + 1) >> 1; };
  for (; i < bytes; ++i) {
    const uint32_t left = Average(Sample(a0[i], a1[i], fyA), Sample(b0[i], b1[i], fyB));
    const int64_t j = i + second;
    const uint32_t right = Average(Sample(a0[j], a1[j], fyA), Sample(b0[j], b1[j], fyB));
    out[i] = static_cast<uint8_t>(Average(left, right));
  }
}
