// The pixel kernel table: every row operation on 32-bit BGRA pixels goes
// through one of its 26 slots. A kernel works on one row, keeps no state and
// writes only the destination row, so the drawing workers run the same
// kernels at once on different rows.
//
// Lengths are signed byte counts (a negative count does nothing); levels
// are 0..256 with 256 full. Two member sets exist, and their results differ
// in rounding and in which bytes go through the body, head or tail formula:
// the plain set (KERNEL_SET_MMX) and the set with the extra integer
// instructions (KERNEL_SET_SSE), whose members first run single units until
// the destination address is a multiple of 8. Each set has an SSE2 build and
// an AVX2 build with identical results.
#pragma once

#include <cstdint>

using KernelFillZero = void (*)(uint8_t* dst, int32_t bytes);
using KernelFillBytes = void (*)(uint8_t* dst, int32_t bytes, uint8_t value);
using KernelFillDwords = void (*)(uint8_t* dst, int32_t bytes, uint32_t value);
using KernelRow = void (*)(uint8_t* dst, const uint8_t* src, int32_t bytes);
using KernelRowLevel = void (*)(uint8_t* dst, const uint8_t* src, int32_t level, int32_t bytes);
using KernelRowTwoLevels = void (*)(uint8_t* dst, const uint8_t* src, int32_t level1, int32_t level2,
                                    int32_t bytes);
using KernelMask = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* mask, int32_t progress,
                            int32_t slope, int32_t bytes);
using KernelCrossFade = void (*)(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t level,
                                 int32_t bytes);

struct PixelKernelTable {
  KernelFillZero fillZero;              // 0  zero fill
  KernelFillBytes fillBytes;            // 1  byte fill
  KernelFillDwords fillDwords;          // 2  pixel fill: floor(bytes / 4) words
  KernelRow copy;                       // 3  copy (no overlap)
  KernelRowLevel blendLevel;            // 4  level blend
  KernelRow blendSrcAlpha;              // 5  source-alpha blend
  KernelRowLevel blendSrcAlphaLevel;    // 6  source alpha x level (level 0..255)
  KernelMask blendMask;                 // 7  mask blend
  KernelCrossFade crossFade;            // 8  cross-fade of a and b into out
  KernelRow add;                        // 9  saturating add
  KernelRowLevel addLevel;              // 10 add x level
  KernelRowLevel addSrcAlpha;           // 11 add x source alpha (level ignored)
  KernelRowLevel addSrcAlphaLevel;      // 12 add x source alpha x level
  KernelRow subtract;                   // 13 source minus destination
  KernelRow multiply;                   // 14 multiply
  KernelRow screen;                     // 15 screen
  KernelRowLevel screenLevel;           // 16 screen x level
  KernelRow lighten;                    // 17 maximum
  KernelRow darken;                     // 18 minimum
  KernelRow linearBurn;                 // 19 linear burn
  KernelRow linearLight;                // 20 linear light
  void (*reserved)();                   // 21 nothing calls it
  KernelRow over;                       // 22 straight-alpha over
  KernelRowLevel overLevel;             // 23 over, source x level
  KernelRowLevel overDstLevel;          // 24 over, destination alpha x level
  KernelRowTwoLevels overLevels;        // 25 over, two levels
};

extern PixelKernelTable g_kernels;

extern const PixelKernelTable KERNEL_SET_MMX;       // plain set, SSE2 build
extern const PixelKernelTable KERNEL_SET_SSE;       // integer-extension set, SSE2 build
extern const PixelKernelTable KERNEL_SET_MMX_AVX2;  // the same sets, AVX2 build
extern const PixelKernelTable KERNEL_SET_SSE_AVX2;

enum KernelChoice : uint8_t { KERNEL_CHOICE_MMX = 1, KERNEL_CHOICE_SSE = 2, KERNEL_CHOICE_SSE2 = 3 };

// 1, 2 or 3 from the processor's SSE and SSE2 flags and the two settings.
KernelChoice ChooseKernelSet(bool cpuSse, bool cpuSse2, uint8_t allowSse, uint8_t allowSse2);
// True when the AVX2 builds run on this processor.
bool KernelsCanUseAvx2();
// True when the AVX-512 build of the blend modes runs on this processor
// (AVX-512F and AVX-512BW, with the system saving their registers).
bool KernelsCanUseAvx512();
// Chooses the set for this processor and the player's settings
// (g_allowSse, g_allowSse2 from ktcfg.dat) and stores
// it in g_kernels. Called once at start-up before anything clears memory or
// draws through the table.
void InitPixelKernels();
// Stores one set (choice 1 the plain set, 2 and 3 the integer-extension
// set), in its AVX2 build when avx2 is set and the processor has it.
void InstallKernelSet(KernelChoice choice, bool avx2);
// True when g_kernels holds the plain set (either build): its pair kernels
// have no head, so their pairs count from the start of each row given.
bool PlainKernelSetInstalled();
