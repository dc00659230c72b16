/*
 * Picks the pixel kernel set at start-up: InitPixelKernels reads the processor's SSE flags,
 * ChooseKernelSet weighs them against the settings, and InstallKernelSet copies that table into
 * g_kernels, in its AVX2 build where possible.
 */
#include "layer/kernels.h"

#include "core/settings.h"

// Holds the plain SSE2 build until InstallKernelSet replaces it.
PixelKernelTable g_kernels = KERNEL_SET_MMX;

KernelChoice ChooseKernelSet(bool cpuSse, bool cpuSse2, uint8_t allowSse, uint8_t allowSse2) {
  KernelChoice choice = KERNEL_CHOICE_MMX;
  if (cpuSse && allowSse != 0) choice = KERNEL_CHOICE_SSE;
  // SSE2 is checked last, so it wins: with both flags and settings on, the result is 3.
  if (cpuSse2 && allowSse2 != 0) choice = KERNEL_CHOICE_SSE2;
  return choice;
}

bool KernelsCanUseAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

bool KernelsCanUseAvx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
}

bool PlainKernelSetInstalled() {
  // Tells the sets apart by their blendMask slot alone.
  return g_kernels.blendMask == KERNEL_SET_MMX.blendMask || g_kernels.blendMask == KERNEL_SET_MMX_AVX2.blendMask;
}

void InstallKernelSet(KernelChoice choice, bool avx2) {
  bool wide = avx2 && KernelsCanUseAvx2();
  if (choice == KERNEL_CHOICE_MMX) {
    g_kernels = wide ? KERNEL_SET_MMX_AVX2 : KERNEL_SET_MMX;
  } else {
    // Choices 2 and 3 both land here.
    g_kernels = wide ? KERNEL_SET_SSE_AVX2 : KERNEL_SET_SSE;
  }
}

void InitPixelKernels() {
  __builtin_cpu_init();
  bool sse = __builtin_cpu_supports("sse") != 0;
  bool sse2 = __builtin_cpu_supports("sse2") != 0;
  InstallKernelSet(ChooseKernelSet(sse, sse2, g_allowSse, g_allowSse2), true);
}
