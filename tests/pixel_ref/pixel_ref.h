// Scalar reference model of the pixel kernel table (both sets), the blend
// kernels and the frame-stretch job bodies. Every function here is written
// from the formulas, one unit at a time, without lookup tables.
#pragma once

#include <cstdint>

namespace kref {

enum Set { SET_MMX = 0, SET_SSE = 1 };
enum Table { TABLE_OPAQUE = 0, TABLE_SRC_ALPHA = 1, TABLE_MASK = 2, TABLE_MASK_SRC_ALPHA = 3 };

// floor(x / 256), floor(x / 65536) and the clamp to 0..255.
int64_t Floor256(int64_t x);
int64_t Floor65536(int64_t x);
int32_t Clamp(int64_t x);

// The lookup tables, entry by entry.
int32_t SatAdd(int32_t i);    // index d + s
int32_t ClampSub(int32_t i);  // index s - d + 255
int32_t Recip(int32_t y, int32_t x);
int32_t Product255(int32_t k, int32_t j);
int32_t Product256(int32_t k, int32_t j);
// T(s, d) of a blend mode's table (mode 1 to 18); mode 0 gives s.
int32_t ModeT(int32_t mode, int32_t s, int32_t d);
int32_t Screen(int32_t s, int32_t d);
int32_t Mul(int32_t s, int32_t d);

// Runs slot `slot` of a set on the given rows (the destination address
// decides the head of the SSE members). Arguments by slot:
//   0: dst, n          1: dst, n, value = l1       2: dst, n, value = l1
//   3, 5, 9, 13 to 15, 17 to 20, 22: dst, src, n
//   4, 6, 10 to 12, 16, 23, 24: dst, src, level = l1, n
//   7: dst, src, mask = third, progress = l1, slope = l2, n, weights
//   8: out = dst, a = src, b = third, level = l1, n
//   25: dst, src, level1 = l1, level2 = l2, n
void Slot(int32_t slot, Set set, uint8_t* dst, const uint8_t* src, const uint8_t* third, int32_t l1, int32_t l2,
          int32_t n, const int32_t* weights);

// True where the blend table holds a kernel.
bool BlendEntryExists(Table table, int32_t mode, int32_t parity);
// The kernel at index mode x 2 + parity of a blend table. level is the
// layer alpha for the opaque and source-alpha tables.
void Blend(Table table, int32_t mode, int32_t parity, Set set, uint8_t* dst, const uint8_t* src,
           const uint8_t* mask, int32_t level, int32_t progress, int32_t slope, int32_t n, const int32_t* weights);

// The stretch tables a stretch job reads.
struct StretchTables {
  const uint32_t* rowMap;
  const uint32_t* colMap;
  const uint64_t* colWeights;
};
// Output rows [r0, r1) of the nearest (11) and bilinear (21) frame stretch;
// the arguments are the job's values.
void Stretch11(const StretchTables& t, int32_t r0, int32_t r1, int32_t c0, int32_t c1, int32_t srcX, int32_t srcY,
               int32_t srcRowPixels, int32_t outRowPixels, uint8_t* out, const uint8_t* src);
void Stretch21(const StretchTables& t, int32_t r0, int32_t r1, int32_t c0, int32_t c1, int32_t srcX100,
               int32_t srcY100, int32_t srcYEnd100, int32_t srcRowPixels, int32_t outRow100, int32_t outHeight100,
               uint8_t* out, const uint8_t* src);

// The whole frame stretchers, written per output pixel from their
// definitions: the sharpening table, StretchFrame (bilinear, 8-bit passes),
// the bilinear worker stretch (its set-up, then job 21 over the valid rows)
// and the nearest worker stretch (set-up and job 11). Outputs are W x H
// pixels (W = dstWidth100 / 100 for the bilinear ones).
int32_t Sharpen(int32_t f);
void BilinearFrame(uint8_t* out, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100);
void BilinearJobFrame(uint8_t* out, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                      int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100);
void NearestFrame(uint8_t* out, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t srcWidth,
                  int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

}  // namespace kref

