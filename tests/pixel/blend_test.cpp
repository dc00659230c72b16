// The four blend tables: completeness, every (mode, table, parity) kernel
// against the scalar model for both sets and both builds, the vectorised
// modes against their tables over every (s, d), and the documented cases.
#include <gtest/gtest.h>

#include "pixel_test_util.h"

namespace {

const char* const kTableNames[] = {"opaque", "source alpha", "mask", "mask x source alpha"};

// Runs entry (table, index) of g_blendKernels; false when it is empty.
bool CallBlend(kref::Table table, int32_t index, uint8_t* d, const uint8_t* s, const uint8_t* m, int32_t level,
               int32_t progress, int32_t slope, int32_t n) {
  switch (table) {
    case kref::TABLE_OPAQUE:
      if (!g_blendKernels.opaque[index]) return false;
      g_blendKernels.opaque[index](d, s, level, n);
      return true;
    case kref::TABLE_SRC_ALPHA:
      if (!g_blendKernels.srcAlpha[index]) return false;
      g_blendKernels.srcAlpha[index](d, s, level, n);
      return true;
    case kref::TABLE_MASK:
      if (!g_blendKernels.mask[index]) return false;
      g_blendKernels.mask[index](d, s, m, progress, slope, n);
      return true;
    case kref::TABLE_MASK_SRC_ALPHA:
      if (!g_blendKernels.maskSrcAlpha[index]) return false;
      g_blendKernels.maskSrcAlpha[index](d, s, m, progress, slope, n);
      return true;
  }
  return false;
}

// Mask weights the compositor would build: soft edge, scaled by an alpha.
void SoftMaskWeights(int32_t slope, int32_t progress, int32_t alpha) {
  int32_t base = (slope >> 1) * progress - 128 * slope + progress;
  for (int32_t m = 0; m < 256; m++) {
    int32_t v = ((m * slope) >> 1) + base;
    if (v > 255) v = 255;
    g_maskWeights[m] = ((v + 1) * alpha) >> 8;
  }
}

// Restores the kernel set and blend build the rest of the program expects.
struct RestoreKernels {
  ~RestoreKernels() {
    InitPixelKernels();
    InstallBlendTables();
  }
};

// Every kernel set build with every blend-mode build the processor runs:
// the AVX-512 blend modes sit beside the AVX2 kernel sets.
struct BlendBuild {
  KernelBuild kernels;
  bool avx512;
  std::string Name() const { return kernels.name + (avx512 ? "+avx512" : ""); }
  void Install() const {
    InstallKernelSet(kernels.set == kref::SET_MMX ? KERNEL_CHOICE_MMX : KERNEL_CHOICE_SSE2, kernels.avx2);
    InstallBlendKernels(kernels.avx2, avx512);
  }
};

std::vector<BlendBuild> BlendBuilds() {
  std::vector<BlendBuild> builds;
  for (const KernelBuild& b : KernelBuilds()) {
    builds.push_back({b, false});
    if (b.avx2 && KernelsCanUseAvx512()) builds.push_back({b, true});
  }
  return builds;
}

}  // namespace

TEST(BlendKernels, EveryEntryIsSetExceptTheDocumentedEmpties) {
  EnsurePixelTables();
  for (int32_t t = 0; t < 4; t++) {
    for (int32_t index = 0; index < BLEND_TABLE_SLOTS; index++) {
      bool set = false;
      switch (t) {
        case 0: set = g_blendKernels.opaque[index] != nullptr; break;
        case 1: set = g_blendKernels.srcAlpha[index] != nullptr; break;
        case 2: set = g_blendKernels.mask[index] != nullptr; break;
        case 3: set = g_blendKernels.maskSrcAlpha[index] != nullptr; break;
      }
      bool want = kref::BlendEntryExists(static_cast<kref::Table>(t), index / 2, index % 2);
      EXPECT_EQ(set, want) << kTableNames[t] << " index " << index;
    }
  }
}

TEST(BlendKernels, EveryModeTableAndParityMatchesTheModel) {
  EnsurePixelTables();
  RestoreKernels restore;
  std::mt19937 rng(99);
  const int32_t lengths[] = {0, 4, 8, 12, 28, 64, 132};
  for (const BlendBuild& bb : BlendBuilds()) {
    bb.Install();
    const KernelBuild& b = bb.kernels;
    for (int32_t t = 0; t < 4; t++) {
      auto table = static_cast<kref::Table>(t);
      for (int32_t mode = 0; mode < BLEND_MODE_COUNT; mode++) {
        for (int32_t parity = 0; parity < 2; parity++) {
          if (!kref::BlendEntryExists(table, mode, parity)) continue;
          for (int32_t n : lengths) {
            for (int32_t round = 0; round < 6; round++) {
              int32_t level = parity == 1 ? 256 : static_cast<int32_t>(rng() % 256);
              if (round == 0 && parity == 0) level = 0;
              if (round == 1 && parity == 0) level = 128;
              int32_t slope = round % 3 == 0 ? 256 : static_cast<int32_t>(rng() % 600);
              int32_t progress = static_cast<int32_t>(rng() % 257);
              SoftMaskWeights(slope, progress, parity == 1 ? 256 : level);
              size_t mis = rng() % 8;
              GuardedRow want(static_cast<size_t>(n), mis), got(static_cast<size_t>(n), mis);
              GuardedRow s(static_cast<size_t>(n), 0), m(static_cast<size_t>(n), 0);
              FillRandom(rng, want.data, static_cast<size_t>(n), round % 4);
              FillRandom(rng, s.data, static_cast<size_t>(n), (round + 1) % 4);
              FillRandom(rng, m.data, static_cast<size_t>(n), 0);
              std::memcpy(got.data, want.data, static_cast<size_t>(n));
              kref::Blend(table, mode, parity, b.set, want.data, s.data, m.data, level, progress, slope, n,
                          g_maskWeights);
              ASSERT_TRUE(CallBlend(table, mode * 2 + parity, got.data, s.data, m.data, level, progress, slope, n));
              ASSERT_EQ(got.Span(), want.Span()) << bb.Name() << " " << kTableNames[t] << " mode " << mode
                                                 << " parity " << parity << " bytes " << n << " level " << level;
            }
          }
        }
      }
    }
  }
}

// The vectorised modes compute their table's formula: every (s, d) pair
// through the opaque kernels and, with every alpha, the source-alpha ones.
TEST(BlendKernels, VectorisedModesEqualTheirTablesForEveryPair) {
  EnsurePixelTables();
  const int32_t kPixels = 65536 / 3 + 1;
  const size_t bytes = static_cast<size_t>(kPixels) * 4;
  GuardedRow s(bytes, 0), d0(bytes, 0), want(bytes, 0), got(bytes, 0);
  for (int32_t p = 0; p < kPixels; p++) {
    for (int32_t c = 0; c < 4; c++) {
      int32_t pair = (p * 3 + c % 3) & 0xFFFF;
      s.data[p * 4 + c] = static_cast<uint8_t>(pair >> 8);
      d0.data[p * 4 + c] = static_cast<uint8_t>(pair);
    }
  }
  for (const BlendSimdKernels* simd : {g_blendSimdSse2, g_blendSimdAvx2, g_blendSimdAvx512}) {
    if (simd == g_blendSimdAvx2 && !KernelsCanUseAvx2()) continue;
    if (simd == g_blendSimdAvx512 && !KernelsCanUseAvx512()) continue;
    for (int32_t mode = 0; mode < BLEND_MODE_COUNT; mode++) {
      const BlendSimdKernels& k = simd[mode];
      if (!k.opaqueFull) continue;
      struct Form {
        BlendKernel kernel;
        kref::Table table;
        int32_t parity;
      };
      const Form forms[] = {{k.opaqueFull, kref::TABLE_OPAQUE, 1},
                            {k.opaqueLevel, kref::TABLE_OPAQUE, 0},
                            {k.srcAlphaFull, kref::TABLE_SRC_ALPHA, 1},
                            {k.srcAlphaLevel, kref::TABLE_SRC_ALPHA, 0}};
      for (const Form& f : forms) {
        if (!f.kernel) continue;
        for (int32_t a : {0, 1, 127, 128, 200, 254, 255}) {
          if (kGridStep > 1 && a != 0 && a != 128 && a != 255) continue;
          for (int32_t p = 0; p < kPixels; p++) s.data[p * 4 + 3] = static_cast<uint8_t>(a);
          for (int32_t level : {0, 77, 128, 255, 256}) {
            if (f.parity == 1 && level != 256) continue;
            if (f.parity == 0 && level == 256) continue;
            std::memcpy(want.data, d0.data, bytes);
            std::memcpy(got.data, d0.data, bytes);
            // The model's generic form of this mode (not the slot it may be
            // replaced by in the table).
            int32_t n = static_cast<int32_t>(bytes);
            for (int32_t i = 0; i < n; i++) {
              int32_t t = kref::ModeT(mode, s.data[i], want.data[i]);
              if (f.table == kref::TABLE_OPAQUE) {
                want.data[i] = static_cast<uint8_t>(f.parity ? t : want.data[i] + kref::Floor256((t - want.data[i]) * level));
              }
            }
            if (f.table == kref::TABLE_SRC_ALPHA) {
              for (int32_t i = 0; i + 4 <= n; i += 4) {
                int32_t w = f.parity ? (mode == BLEND_SUBTRACT ? a : a + 1)
                                     : static_cast<int32_t>(kref::Floor256((a + 1) * level));
                for (int32_t c = i; c < i + 3; c++) {
                  int32_t t = kref::ModeT(mode, s.data[c], want.data[c]);
                  want.data[c] = static_cast<uint8_t>(want.data[c] + kref::Floor256((t - want.data[c]) * w));
                }
              }
            }
            f.kernel(got.data, s.data, level, n);
            ASSERT_EQ(0, std::memcmp(got.data, want.data, bytes))
                << (simd == g_blendSimdSse2 ? "sse2" : simd == g_blendSimdAvx2 ? "avx2" : "avx512") << " mode " << mode << " table " << f.table << " alpha " << a << " level " << level;
          }
        }
      }
    }
  }
}

TEST(BlendKernels, DocumentedCases) {
  EnsurePixelTables();
  auto run = [](BlendKernel k, std::vector<uint8_t> d, std::vector<uint8_t> s, int32_t level) {
    k(d.data(), s.data(), level, static_cast<int32_t>(d.size()));
    return d;
  };
  // Subtract: s = 30 over d = 100 gives 0 at full alpha and 50 at level 128.
  EXPECT_EQ(run(g_blendKernels.opaque[BLEND_SUBTRACT * 2 + 1], {100, 100, 100, 100}, {30, 30, 30, 30}, 256)[0], 0);
  EXPECT_EQ(run(g_blendKernels.opaque[BLEND_SUBTRACT * 2], {100, 100, 100, 100}, {30, 30, 30, 30}, 128)[0], 50);
  // Subtract with per-pixel alpha 255 weighs by a: 255/256 of the effect.
  EXPECT_EQ(run(g_blendKernels.srcAlpha[BLEND_SUBTRACT * 2 + 1], {0, 0, 0, 9}, {255, 255, 255, 255}, 256),
            (std::vector<uint8_t>{254, 254, 254, 9}));
  // The source-alpha kernels keep the destination alpha; the opaque table
  // modes write T into it: difference of two opaque pixels gives alpha 0.
  EXPECT_EQ(run(g_blendKernels.srcAlpha[BLEND_DIFFERENCE * 2 + 1], {10, 10, 10, 77}, {50, 50, 50, 255}, 256)[3], 77);
  EXPECT_EQ(run(g_blendKernels.opaque[BLEND_DIFFERENCE * 2 + 1], {10, 10, 10, 255}, {50, 50, 50, 255}, 256),
            (std::vector<uint8_t>{40, 40, 40, 0}));
  // Difference at a level truncates toward zero: d = 100, T = 0, L = 3.
  EXPECT_EQ(run(g_blendKernels.opaque[BLEND_DIFFERENCE * 2], {100, 100, 100, 100}, {100, 100, 100, 100}, 3)[0], 99);
  // A mask weight of 0 or 1 leaves the pixel in every mode.
  for (int32_t i = 0; i < 256; i++) g_maskWeights[i] = i % 2;
  for (int32_t mode = 0; mode < BLEND_MODE_COUNT; mode++) {
    for (int32_t parity = 0; parity < 2; parity++) {
      std::vector<uint8_t> d = {1, 2, 3, 4, 5, 6, 7, 8}, s = {200, 200, 200, 200, 9, 9, 9, 9};
      std::vector<uint8_t> m = {0, 0, 0, 0, 1, 1, 1, 1};
      g_blendKernels.mask[mode * 2 + parity](d.data(), s.data(), m.data(), 256, 256, 8);
      EXPECT_EQ(d, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "mode " << mode;
      if (parity == 0) {
        g_blendKernels.maskSrcAlpha[mode * 2](d.data(), s.data(), m.data(), 256, 256, 8);
        EXPECT_EQ(d, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "mode " << mode;
      }
    }
  }
}

// Source rows made of runs of clear, opaque and partly covered pixels, so
// that whole vectors (and groups of four vectors) of each kind and every
// kind of border between them reach the kernels, at every start offset and
// with lengths that leave tails. Both sets, both builds, every mode of the
// opaque and source-alpha tables and the add family's slots.
namespace {

void FillAlphaRuns(std::mt19937& rng, uint8_t* p, int32_t n) {
  FillRandom(rng, p, static_cast<size_t>(n), 0);
  int32_t kind = 0, left = 0;
  for (int32_t i = 3; i < n; i += 4) {
    if (left == 0) {
      kind = static_cast<int32_t>(rng() % 3);
      // Mostly long runs (several vectors), some short ones.
      left = rng() % 4 == 0 ? 1 + static_cast<int32_t>(rng() % 7) : 8 + static_cast<int32_t>(rng() % 60);
    }
    left--;
    if (kind == 0) p[i] = 0;
    if (kind == 1) p[i] = 255;
  }
}

}  // namespace

TEST(BlendKernels, RunsOfClearAndOpaquePixelsMatchTheModel) {
  EnsurePixelTables();
  RestoreKernels restore;
  std::mt19937 rng(2024);
  const int32_t lengths[] = {508, 512, 515, 1024, 1500, 2051};
  const int32_t levels[] = {0, 1, 128, 255, 256};
  for (const BlendBuild& bb : BlendBuilds()) {
    bb.Install();
    const KernelBuild& b = bb.kernels;
    for (int32_t n : lengths) {
      size_t mis = rng() % 8;
      GuardedRow want(static_cast<size_t>(n), mis), got(static_cast<size_t>(n), mis);
      GuardedRow s(static_cast<size_t>(n), rng() % 8);
      for (int32_t t = 0; t < 2; t++) {
        auto table = static_cast<kref::Table>(t);
        for (int32_t mode = 0; mode < BLEND_MODE_COUNT; mode++) {
          for (int32_t parity = 0; parity < 2; parity++) {
            for (int32_t level : levels) {
              if ((parity == 1) != (level == 256)) continue;
              FillRandom(rng, want.data, static_cast<size_t>(n), 3);
              FillAlphaRuns(rng, s.data, n);
              std::memcpy(got.data, want.data, static_cast<size_t>(n));
              kref::Blend(table, mode, parity, b.set, want.data, s.data, nullptr, level, 0, 256, n, g_maskWeights);
              ASSERT_TRUE(CallBlend(table, mode * 2 + parity, got.data, s.data, nullptr, level, 0, 256, n));
              ASSERT_EQ(got.Span(), want.Span()) << bb.Name() << " " << kTableNames[t] << " mode " << mode
                                                 << " bytes " << n << " level " << level << " offset " << mis;
            }
          }
        }
      }
      // The slots come from the kernel set, the same with either blend build.
      for (int32_t slot : {9, 10, 11, 12}) {
        if (bb.avx512) break;
        for (int32_t level : levels) {
          if (slot == 9 && level != 256) continue;
          FillRandom(rng, want.data, static_cast<size_t>(n), 3);
          FillAlphaRuns(rng, s.data, n);
          std::memcpy(got.data, want.data, static_cast<size_t>(n));
          kref::Slot(slot, b.set, want.data, s.data, nullptr, level, 0, n, g_maskWeights);
          CallSlot(*b.table, slot, got.data, s.data, nullptr, level, 0, n);
          ASSERT_EQ(got.Span(), want.Span())
              << b.name << " slot " << slot << " bytes " << n << " level " << level << " offset " << mis;
        }
      }
    }
  }
}

// Kernels that step from the first vector-aligned address store their first
// and last vector separately: every start address within a vector (on and
// off a pixel boundary) and lengths around whole vectors, over runs of
// clear, opaque and partly covered pixels, in both sets and builds.
TEST(BlendKernels, AlignedStepsMatchTheModelAtEveryStartAddress) {
  EnsurePixelTables();
  RestoreKernels restore;
  std::mt19937 rng(77);
  const int32_t lengths[] = {32, 36, 60, 64, 100, 128, 132, 256, 284, 516};
  for (const KernelBuild& b : KernelBuilds()) {
    InstallKernelSet(b.set == kref::SET_MMX ? KERNEL_CHOICE_MMX : KERNEL_CHOICE_SSE2, b.avx2);
    for (size_t mis = 0; mis < 40; mis++) {
      for (int32_t n : lengths) {
        for (int32_t slot : {9, 11, 12}) {
          int32_t level = slot == 12 ? static_cast<int32_t>(rng() % 257) : 256;
          GuardedRow want(static_cast<size_t>(n), mis), got(static_cast<size_t>(n), mis);
          GuardedRow s(static_cast<size_t>(n), (mis * 7 + 4) % 36);
          FillRandom(rng, want.data, static_cast<size_t>(n), 3);
          FillAlphaRuns(rng, s.data, n);
          std::memcpy(got.data, want.data, static_cast<size_t>(n));
          kref::Slot(slot, b.set, want.data, s.data, nullptr, level, 0, n, g_maskWeights);
          CallSlot(*b.table, slot, got.data, s.data, nullptr, level, 0, n);
          ASSERT_EQ(got.Span(), want.Span())
              << b.name << " slot " << slot << " bytes " << n << " level " << level << " offset " << mis;
        }
      }
    }
  }
}

// The program's start-up takes the widest blend build the processor runs,
// and each build can be forced: an image of random pixels over random alpha,
// blended row by row through every build of every opaque and source-alpha
// entry, gives the model's bytes.
TEST(BlendKernels, EveryBlendBuildGivesTheModelsImage) {
  EnsurePixelTables();
  RestoreKernels restore;
  InstallBlendTables();
  // Normal and add take their source-alpha entries from the kernel set.
  for (int32_t mode = BLEND_SUBTRACT; mode < BLEND_MODE_COUNT; mode++) {
    const BlendSimdKernels* want = g_blendSimdSse2;
    if (KernelsCanUseAvx2()) want = g_blendSimdAvx2;
    if (KernelsCanUseAvx512()) want = g_blendSimdAvx512;
    EXPECT_EQ(g_blendKernels.srcAlpha[mode * 2 + 1], want[mode].srcAlphaFull) << "mode " << mode;
    EXPECT_EQ(g_blendKernels.srcAlpha[mode * 2], want[mode].srcAlphaLevel) << "mode " << mode;
  }

  std::mt19937 rng(5);
  constexpr int32_t kWidth = 517, kRows = 24;
  const int32_t n = kWidth * 4;
  std::vector<uint8_t> layer(static_cast<size_t>(n) * kRows), frame(layer.size());
  FillRandom(rng, layer.data(), layer.size(), 0);
  FillRandom(rng, frame.data(), frame.size(), 3);
  for (const BlendBuild& bb : BlendBuilds()) {
    bb.Install();
    for (int32_t t = 0; t < 2; t++) {
      auto table = static_cast<kref::Table>(t);
      for (int32_t mode = 0; mode < BLEND_MODE_COUNT; mode++) {
        for (int32_t parity = 0; parity < 2; parity++) {
          int32_t level = parity == 1 ? 256 : 1 + mode * 13;
          for (int32_t y = 0; y < kRows; y++) {
            // Each row starts at another offset within a 64-byte vector.
            size_t mis = static_cast<size_t>(y * 4 + (y % 3)) % 64;
            GuardedRow want(static_cast<size_t>(n), mis), got(static_cast<size_t>(n), mis);
            const uint8_t* s = layer.data() + static_cast<size_t>(y) * n;
            std::memcpy(want.data, frame.data() + static_cast<size_t>(y) * n, static_cast<size_t>(n));
            std::memcpy(got.data, want.data, static_cast<size_t>(n));
            kref::Blend(table, mode, parity, bb.kernels.set, want.data, s, nullptr, level, 0, 256, n, g_maskWeights);
            ASSERT_TRUE(CallBlend(table, mode * 2 + parity, got.data, s, nullptr, level, 0, 256, n));
            ASSERT_EQ(got.Span(), want.Span())
                << bb.Name() << " " << kTableNames[t] << " mode " << mode << " level " << level << " row " << y;
          }
        }
      }
    }
  }
}
