// Method 41's row steps: a source row blended horizontally at one column
// entry, and one output row from four such rows at both entries. An SSE2
// build and an AVX2 build with the same results; the AVX2 one is used on
// processors that have it.
#pragma once

#include <cstddef>
#include <cstdint>

// Output columns [0, count) of one blended line, 4 bytes each: column k
// blends the pixels at row + offset[k] and the one after it with the
// weights weights[8k .. 8k + 7] ([256 - fx] x 4, then [fx] x 4; all zero
// for a column drawn as transparent black): (p0 w0 + p1 w1) >> 8.
using ScaleRowHorizontal = void (*)(uint8_t* out, const uint8_t* row, const ptrdiff_t* offset,
                                    const uint16_t* weights, int64_t count);

// Bytes [0, bytes) of the output row. a0 and a1 are the first sample row
// and the row below it, b0 and b1 the second's; each line holds the first
// column entry's blends, and `second` bytes further on the second entry's.
// Each sample is (top x (256 - fy) + bottom x fy) >> 8; the output byte is
// avg(avg(a, b) of the first entry, avg(a, b) of the second), where
// avg(p, q) = (p + q + 1) >> 1.
using ScaleRowCombine = void (*)(uint8_t* out, const uint8_t* a0, const uint8_t* a1, const uint8_t* b0,
                                 const uint8_t* b1, int64_t second, uint32_t fyA, uint32_t fyB, int64_t bytes);

struct ScaleRowKernels {
  ScaleRowHorizontal horizontal;
  ScaleRowCombine combine;
};
extern const ScaleRowKernels SCALE_ROWS_SSE2;
extern const ScaleRowKernels SCALE_ROWS_AVX2;

// The build in use: AVX2 when the processor has it, chosen on first use.
const ScaleRowKernels& ScaleRows();
// Picks a build (AVX2 only where the processor has it); for the tests.
void UseScaleRows(bool avx2);

// The horizontal blend of columns [k, count), one at a time: the builds'
// tails.
inline void ScaleRowHorizontalTail(uint8_t* out, const uint8_t* row, const ptrdiff_t* offset, const uint16_t* weights,
                                   int64_t k, int64_t count) {
  for (; k < count; ++k) {
    const uint8_t* p = row + offset[k];
    const uint32_t left = weights[8 * k], right = weights[8 * k + 4];
    for (int c = 0; c < 4; ++c) out[k * 4 + c] = static_cast<uint8_t>((p[c] * left + p[4 + c] * right) >> 8);
  }
}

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
