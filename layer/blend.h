// Blend modes: the four tables of blend-row kernels through which the
// drawing workers blend one row of a layer, and their start-up.
#pragma once

#include <cstdint>

#include "layer/kernels.h"

enum BlendMode : uint8_t {
  BLEND_NORMAL = 0,
  BLEND_ADD = 1,
  BLEND_SUBTRACT = 2,  // source minus destination
  BLEND_MULTIPLY = 3,
  BLEND_DIVIDE = 4,  // source divided by destination
  BLEND_SCREEN = 5,
  BLEND_LIGHTEN = 6,
  BLEND_DARKEN = 7,
  BLEND_DIFFERENCE = 8,
  BLEND_EXCLUSION = 9,
  BLEND_OVERLAY = 10,
  BLEND_COLOR_DODGE = 11,
  BLEND_COLOR_BURN = 12,
  BLEND_LINEAR_BURN = 13,
  BLEND_HARD_LIGHT = 14,
  BLEND_SOFT_LIGHT = 15,
  BLEND_VIVID_LIGHT = 16,
  BLEND_LINEAR_LIGHT = 17,
  BLEND_PIN_LIGHT = 18,
};
constexpr int32_t BLEND_MODE_COUNT = 19;
constexpr int32_t BLEND_TABLE_SLOTS = 40;

// Opaque and source-alpha kernels: (dst row, src row, level = layer alpha,
// bytes). Mask kernels: (dst row, src row, mask row, mask progress, mask
// edge slope, bytes).
using BlendKernel = KernelRowLevel;
using BlendMaskKernel = KernelMask;

// Indexed mode x 2 + (alpha >> 8), alpha 0..256; the mask x source-alpha
// table by mode x 2 alone (its odd entries stay empty). 38 and 39 are empty.
struct BlendKernelTables {
  BlendKernel opaque[BLEND_TABLE_SLOTS];
  BlendKernel srcAlpha[BLEND_TABLE_SLOTS];
  BlendMaskKernel mask[BLEND_TABLE_SLOTS];
  BlendMaskKernel maskSrcAlpha[BLEND_TABLE_SLOTS];
};
extern BlendKernelTables g_blendKernels;

// Stores every kernel pointer of the four tables (the lookup tables they
// read come built with the program, layer/pixel_tables.h), from the widest
// build of the vectorised modes the processor runs. Runs once at start-up;
// the kernels that are slots of the pixel kernel table call through
// g_kernels, so they follow the set chosen by InitPixelKernels.
void InstallBlendTables();
// Stores the kernel pointers only, from the SSE2, the AVX2 or (with avx512
// as well) the AVX-512 build of the vectorised modes; the results are the
// same. A build the processor lacks falls back to the next narrower one.
// The slots of the pixel kernel table follow g_kernels whatever the build.
void InstallBlendKernels(bool avx2, bool avx512 = false);

// Vectorised generic kernels: every mode computes its table's value exactly
// in vector lanes and weighs it vectorised. Null where the entry stays plain
// code (mode 0, difference at a level).
struct BlendSimdKernels {
  BlendKernel opaqueFull;
  BlendKernel opaqueLevel;
  BlendKernel srcAlphaFull;
  BlendKernel srcAlphaLevel;
};
extern const BlendSimdKernels g_blendSimdSse2[BLEND_MODE_COUNT];
extern const BlendSimdKernels g_blendSimdAvx2[BLEND_MODE_COUNT];
extern const BlendSimdKernels g_blendSimdAvx512[BLEND_MODE_COUNT];
