// Shared helpers of the pixel tests: table set-up, the kernel builds under
// test, aligned buffers with guard bytes and a slot dispatcher.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/settings.h"
#include "layer/blend.h"
#include "layer/kernels.h"
#include "layer/pixel_tables.h"
#include "pixel_ref.h"

// Sanitizer builds run the exhaustive grids on every n-th value only; the
// normal build runs them whole.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int32_t kGridStep = 8;
#else
constexpr int32_t kGridStep = 1;
#endif

inline void EnsurePixelTables() {
  static const bool done = [] {
    InstallBlendTables();
    g_allowSse = 1;
    g_allowSse2 = 1;
    InitPixelKernels();
    return true;
  }();
  (void)done;
}

// One build of one member set.
struct KernelBuild {
  std::string name;
  const PixelKernelTable* table;
  kref::Set set;
  bool avx2;
};

inline std::vector<KernelBuild> KernelBuilds() {
  std::vector<KernelBuild> builds = {{"plain/sse2", &KERNEL_SET_MMX, kref::SET_MMX, false},
                                     {"sse/sse2", &KERNEL_SET_SSE, kref::SET_SSE, false}};
  if (KernelsCanUseAvx2()) {
    builds.push_back({"plain/avx2", &KERNEL_SET_MMX_AVX2, kref::SET_MMX, true});
    builds.push_back({"sse/avx2", &KERNEL_SET_SSE_AVX2, kref::SET_SSE, true});
  }
  return builds;
}

// A buffer whose data start `offset` bytes past a 64-byte boundary, with
// guard bytes on both sides.
struct GuardedRow {
  static constexpr size_t kGuard = 64;
  std::vector<uint8_t> storage;
  uint8_t* data = nullptr;
  size_t size = 0;

  GuardedRow(size_t bytes, size_t offset) : storage(bytes + 2 * kGuard + 128, 0xA5), size(bytes) {
    uintptr_t base = reinterpret_cast<uintptr_t>(storage.data()) + kGuard;
    base = (base + 63) & ~uintptr_t{63};
    data = reinterpret_cast<uint8_t*>(base + offset);
  }
  // The data plus the guards, for comparing two rows.
  std::vector<uint8_t> Span() const { return std::vector<uint8_t>(data - kGuard, data + size + kGuard); }
};

// Calls slot `slot` of a table with the reference model's argument order.
inline void CallSlot(const PixelKernelTable& t, int32_t slot, uint8_t* d, const uint8_t* s, const uint8_t* third,
                     int32_t l1, int32_t l2, int32_t n) {
  switch (slot) {
    case 0: t.fillZero(d, n); break;
    case 1: t.fillBytes(d, n, static_cast<uint8_t>(l1)); break;
    case 2: t.fillDwords(d, n, static_cast<uint32_t>(l1)); break;
    case 3: t.copy(d, s, n); break;
    case 4: t.blendLevel(d, s, l1, n); break;
    case 5: t.blendSrcAlpha(d, s, n); break;
    case 6: t.blendSrcAlphaLevel(d, s, l1, n); break;
    case 7: t.blendMask(d, s, third, l1, l2, n); break;
    case 8: t.crossFade(d, s, third, l1, n); break;
    case 9: t.add(d, s, n); break;
    case 10: t.addLevel(d, s, l1, n); break;
    case 11: t.addSrcAlpha(d, s, l1, n); break;
    case 12: t.addSrcAlphaLevel(d, s, l1, n); break;
    case 13: t.subtract(d, s, n); break;
    case 14: t.multiply(d, s, n); break;
    case 15: t.screen(d, s, n); break;
    case 16: t.screenLevel(d, s, l1, n); break;
    case 17: t.lighten(d, s, n); break;
    case 18: t.darken(d, s, n); break;
    case 19: t.linearBurn(d, s, n); break;
    case 20: t.linearLight(d, s, n); break;
    case 22: t.over(d, s, n); break;
    case 23: t.overLevel(d, s, l1, n); break;
    case 24: t.overDstLevel(d, s, l1, n); break;
    case 25: t.overLevels(d, s, l1, l2, n); break;
    default: break;
  }
}

// Random row content. Alpha bytes follow `alphaKind`: 0 random, 1 all 255,
// 2 all 0, 3 a mix of 0, 255 and random per pixel.
inline void FillRandom(std::mt19937& rng, uint8_t* p, size_t n, int alphaKind) {
  for (size_t i = 0; i < n; i++) {
    uint32_t r = rng();
    uint8_t v = static_cast<uint8_t>(r);
    if ((r >> 8) % 8 == 0) v = ((r >> 11) & 1) ? 255 : 0;
    p[i] = v;
  }
  for (size_t i = 3; i < n; i += 4) {
    switch (alphaKind) {
      case 1: p[i] = 255; break;
      case 2: p[i] = 0; break;
      case 3: {
        uint32_t r = rng() % 3;
        p[i] = r == 0 ? 0 : (r == 1 ? 255 : static_cast<uint8_t>(rng()));
        break;
      }
      default: break;
    }
  }
}
