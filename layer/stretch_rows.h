// The vertical passes of the bilinear stretchers (the frame stretchers and
// the bilinear worker job), one output row from two rows already blended
// horizontally. An SSE2 build and an AVX2 build with the same results; the
// AVX2 one is used on processors that have it.
#pragma once

#include <cstdint>

// Bytes [b0, b1): out = (top x (256 - g) + bottom x g) >> 8, 8-bit rows.
using StretchVertical8 = void (*)(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t g, int64_t b0,
                                  int64_t b1);
// Bytes [b0, b1): out = min(255, (top x (256 - g)) >> 16 + (bottom x g) >> 16),
// 16-bit rows.
using StretchVertical16 = void (*)(uint8_t* out, const uint16_t* top, const uint16_t* bottom, uint32_t g, int64_t b0,
                                   int64_t b1);

struct StretchRowKernels {
  StretchVertical8 vertical8;
  StretchVertical16 vertical16;
};
extern const StretchRowKernels STRETCH_ROWS_SSE2;
extern const StretchRowKernels STRETCH_ROWS_AVX2;

// The build in use: AVX2 when the processor has it, chosen on first use.
const StretchRowKernels& StretchRows();
// Picks a build (AVX2 only where the processor has it); for the tests.
void UseStretchRows(bool avx2);
