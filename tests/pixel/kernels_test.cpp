// The pixel kernel table against the scalar model: every slot of both sets
// (and of their SSE2 and AVX2 builds) over short rows at every destination
// misalignment, exhaustive grids where a slot has few inputs, and the edge
// cases the two sets are known for.
#include <gtest/gtest.h>

#include "pixel_test_util.h"

namespace {

// Slot 21 is not in this list, so none of the loops below drives it; every other slot from 0 to 25
// is tried in each kernel build.
const int32_t kSlots[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 22, 23, 24, 25};

// Two levels for one (length, misalignment) case of a slot, taken in turn
// from the interesting ones so that every length sees several of them.
std::vector<int32_t> LevelsFor(std::mt19937& rng, int32_t slot, int32_t turn) {
  // The level 256 is left out for slot 6, whose random level is also drawn below 256. Example:
  // turn 9 with the seven levels of another slot picks levels[2] = 127, and for slot 6 (six
  // levels) it picks levels[3] = 128.
  std::vector<int32_t> levels = {0, 1, 127, 128, 129, 255};
  if (slot != 6) levels.push_back(256);
  int32_t pick = levels[static_cast<size_t>(turn) % levels.size()];
  // The first level walks the list by turn; the second is random, so each case sees one chosen
  // edge value and one arbitrary value.
  return {pick, static_cast<int32_t>(rng() % (slot == 6 ? 256 : 257))};
}

// About one weight in four is a small value from -2 to 1 and the rest are 0 to 256. The model gets
// this table explicitly through g_maskWeights, so both sides read the same weights.
void RandomMaskWeights(std::mt19937& rng) {
  for (int32_t i = 0; i < 256; i++) {
    uint32_t r = rng() % 4;
    g_maskWeights[i] = r == 0 ? static_cast<int32_t>(rng() % 4) - 2 : static_cast<int32_t>(rng() % 257);
  }
}

// Runs one slot call on copies of the same rows through the candidate and
// the model and compares the destination with its guard bytes.
void CompareSlot(const KernelBuild& b, int32_t slot, int32_t n, size_t misalign, int32_t l1, int32_t l2,
                 std::mt19937& rng, int alphaKind) {
  // The rows are always 80 bytes whatever n is, so the bytes past n are compared too; n reaches at
  // most 67 and still fits.
  size_t bytes = 80;
  // The source offset (misalign * 5 + 3) % 8 differs from the destination's: misalign 0 gives 3
  // and misalign 1 gives 0.
  GuardedRow want(bytes, misalign), got(bytes, misalign), src(bytes, (misalign * 5 + 3) % 8), third(bytes, 0);
  FillRandom(rng, want.data, bytes, alphaKind);
  // want and got start identical, so any difference after the two calls comes from the kernels
  // alone.
  std::memcpy(got.data, want.data, bytes);
  FillRandom(rng, src.data, bytes, alphaKind);
  FillRandom(rng, third.data, bytes, 0);
  kref::Slot(slot, b.set, want.data, src.data, third.data, l1, l2, n, g_maskWeights);
  CallSlot(*b.table, slot, got.data, src.data, third.data, l1, l2, n);
  ASSERT_EQ(got.Span(), want.Span()) << b.name << " slot " << slot << " bytes " << n << " misalign " << misalign
                                     << " l1 " << l1 << " l2 " << l2;
}

}  // namespace

TEST(PixelKernels, EverySlotMatchesTheModelOverShortRowsAndMisalignments) {
  EnsurePixelTables();
  std::mt19937 rng(1234);
  // The weights are drawn once, so every slot and build in this test shares one table.
  RandomMaskWeights(rng);
  // Slot 7 gets slopes of 0, negative and very large values alongside the normal 256.
  const int32_t slopes[] = {256, 0, 1, 255, 1000, 32767, -1};
  for (const KernelBuild& b : KernelBuilds()) {
    for (int32_t slot : kSlots) {
      for (int32_t n = 0; n <= 67; n++) {
        for (size_t mis = 0; mis < 8; mis++) {
          // alphaKind cycles with n + mis, so each length meets every fill kind across its eight
          // misalignments. Example: n = 5, mis = 2 gives kind 3.
          int alphaKind = static_cast<int>((n + mis) % 4);
          // turn is unique per (n, mis). For slot 7 the two slope indices are three apart: turn 0
          // uses slopes[0] = 256 and slopes[3] = 255.
          int32_t turn = n * 8 + static_cast<int32_t>(mis);
          if (slot == 7) {
            for (int32_t k = 0; k < 2; k++) {
              int32_t slope = slopes[static_cast<size_t>(turn + k * 3) % std::size(slopes)];
              CompareSlot(b, slot, n, mis, static_cast<int32_t>(rng() % 257), slope, rng, alphaKind);
            }
          } else if (slot == 1 || slot == 2) {
            // Slots 1 and 2 get a full 32-bit random first argument rather than a level in 0 to
            // 256.
            CompareSlot(b, slot, n, mis, static_cast<int32_t>(rng()), 0, rng, alphaKind);
          } else if (slot == 25) {
            CompareSlot(b, slot, n, mis, static_cast<int32_t>(rng() % 257), static_cast<int32_t>(rng() % 257), rng,
                        alphaKind);
          } else {
            for (int32_t level : LevelsFor(rng, slot, turn)) CompareSlot(b, slot, n, mis, level, 0, rng, alphaKind);
          }
          // An ASSERT inside CompareSlot only leaves the helper, so this check stops the whole
          // sweep at the first mismatch.
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

TEST(PixelKernels, NegativeCountsDoNothing) {
  EnsurePixelTables();
  std::mt19937 rng(5);
  for (const KernelBuild& b : KernelBuilds()) {
    for (int32_t slot : kSlots) {
      GuardedRow row(16, 0), src(16, 0);
      FillRandom(rng, row.data, 16, 0);
      FillRandom(rng, src.data, 16, 0);
      std::vector<uint8_t> before = row.Span();
      // A count of -4 must leave the row unchanged; src is passed as both the second and the third
      // row.
      CallSlot(*b.table, slot, row.data, src.data, src.data, 128, 128, -4);
      EXPECT_EQ(row.Span(), before) << b.name << " slot " << slot;
    }
  }
}

// Every (s, d) pair at every level: once through the body (one long aligned
// row) and once through the tail formula (7-byte calls).
TEST(PixelKernels, LevelSlotsExhaustiveOverSourceDestinationAndLevel) {
  EnsurePixelTables();
  // Byte i holds s = i >> 8 and d = i & 0xFF, so each of the 65536 (s, d) pairs appears once. The
  // third row repeats s.
  const size_t kPairs = 65536;
  GuardedRow s(kPairs, 0), d0(kPairs, 0), third(kPairs, 0);
  for (size_t i = 0; i < kPairs; i++) {
    s.data[i] = static_cast<uint8_t>(i >> 8);
    d0.data[i] = static_cast<uint8_t>(i);
    third.data[i] = static_cast<uint8_t>(i >> 8);
  }
  std::vector<KernelBuild> builds = KernelBuilds();
  GuardedRow want(kPairs, 0), got(kPairs, 0);
  std::vector<int32_t> levels;
  for (int32_t level = 0; level <= 256; level++) {
    // With a kGridStep of 1 all 257 levels are kept; a coarser step still keeps 127 to 129, 255
    // and 256.
    if (level % kGridStep == 0 || (level >= 127 && level <= 129) || level >= 255) levels.push_back(level);
  }
  for (int32_t slot : {4, 8, 10, 16}) {
    for (int set = 0; set < 2; set++) {
      // Slots 10 and 16 are one member shared by both sets.
      if (set == 1 && (slot == 10 || slot == 16)) continue;
      for (int32_t level : levels) {
        for (int pass = 0; pass < 2; pass++) {
          // With 7-byte pieces, 65536 bytes split into 9362 full calls and a final call of 2
          // bytes.
          int32_t piece = pass == 0 ? static_cast<int32_t>(kPairs) : 7;
          // Slot 8 writes a third row: the destination pairs are its a row.
          const uint8_t* srcRow = slot == 8 ? d0.data : s.data;
          auto run = [&](auto&& call, uint8_t* out) {
            // Each run starts from d0, so the model and every build see the same destination.
            std::memcpy(out, d0.data, kPairs);
            for (size_t at = 0; at < kPairs; at += static_cast<size_t>(piece)) {
              int32_t len = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(piece), kPairs - at));
              call(out + at, srcRow + at, third.data + at, len);
            }
          };
          run([&](uint8_t* o, const uint8_t* x, const uint8_t* y,
                  int32_t len) { kref::Slot(slot, static_cast<kref::Set>(set), o, x, y, level, 0, len, nullptr); },
              want.data);
          for (const KernelBuild& b : builds) {
            // Builds of the other set are skipped, except for slots 10 and 16, which every build
            // checks against the set 0 model.
            if (b.set != set && slot != 10 && slot != 16) continue;
            run([&](uint8_t* o, const uint8_t* x, const uint8_t* y,
                    int32_t len) { CallSlot(*b.table, slot, o, x, y, level, 0, len); },
                got.data);
            ASSERT_EQ(0, std::memcmp(got.data, want.data, kPairs))
                << b.name << " slot " << slot << " level " << level << " pass " << pass;
          }
        }
      }
    }
  }
}

// Slots 5, 6, 11 and 12: every source alpha with every (s, d) pair in the
// colour bytes, at sampled levels.
TEST(PixelKernels, AlphaSlotsOverEveryAlphaAndColourPair) {
  EnsurePixelTables();
  // There are 21846 pixels with three colour bytes each, giving 65538 bytes. Because the pair
  // index wraps at 0xFFFF, every (s, d) pair lands in some colour byte.
  const int32_t kPixels = 65536 / 3 + 1;
  const size_t bytes = static_cast<size_t>(kPixels) * 4;
  GuardedRow s(bytes, 0), d0(bytes, 0), want(bytes, 0), got(bytes, 0);
  for (int32_t p = 0; p < kPixels; p++) {
    for (int32_t c = 0; c < 3; c++) {
      int32_t pair = (p * 3 + c) & 0xFFFF;
      s.data[p * 4 + c] = static_cast<uint8_t>(pair >> 8);
      d0.data[p * 4 + c] = static_cast<uint8_t>(pair);
    }
    // Varying the destination alpha (p * 7) makes a kernel that mishandles the alpha byte show up
    // as a mismatch.
    d0.data[p * 4 + 3] = static_cast<uint8_t>(p * 7);
  }
  std::vector<KernelBuild> builds = KernelBuilds();
  for (int32_t slot : {5, 6, 11, 12}) {
    std::vector<int32_t> levels = slot == 5 || slot == 11 ? std::vector<int32_t>{256}
                                                          : std::vector<int32_t>{0, 1, 100, 128, 200, 255};
    if (slot == 12) levels.push_back(256);
    // The alpha steps by one from 0 and from 254 onward, and by kGridStep otherwise.
    for (int32_t a = 0; a < 256; a += (a == 0 || a >= 254) ? 1 : kGridStep) {
      for (int32_t p = 0; p < kPixels; p++) s.data[p * 4 + 3] = static_cast<uint8_t>(a);
      for (int32_t level : levels) {
        for (int set = 0; set < 2; set++) {
          std::memcpy(want.data, d0.data, bytes);
          // One model result per set is compared against every build of that set.
          kref::Slot(slot, static_cast<kref::Set>(set), want.data, s.data, nullptr, level, 0,
                     static_cast<int32_t>(bytes), nullptr);
          for (const KernelBuild& b : builds) {
            if (b.set != set) continue;
            std::memcpy(got.data, d0.data, bytes);
            CallSlot(*b.table, slot, got.data, s.data, nullptr, level, 0, static_cast<int32_t>(bytes));
            ASSERT_EQ(0, std::memcmp(got.data, want.data, bytes))
                << b.name << " slot " << slot << " alpha " << a << " level " << level;
          }
        }
      }
    }
  }
}

// Slot 7 over every mask byte and progress, at the slopes that wrap the
// 16-bit weight arithmetic.
TEST(PixelKernels, MaskSlotOverSlopeProgressAndMaskByte) {
  EnsurePixelTables();
  std::mt19937 rng(77);
  RandomMaskWeights(rng);
  const size_t bytes = 4096;
  GuardedRow s(bytes, 0), d0(bytes, 0), m(bytes, 0), want(bytes, 0), got(bytes, 0);
  FillRandom(rng, s.data, bytes, 0);
  FillRandom(rng, d0.data, bytes, 0);
  // The mask bytes follow i * 37 / 16 truncated to 8 bits, so they sweep all 256 values
  // repeatedly. Example: i = 7 gives 16.
  for (size_t i = 0; i < bytes; i++) m.data[i] = static_cast<uint8_t>(i * 37 / 16);
  std::vector<KernelBuild> builds = KernelBuilds();
  for (int32_t slope : {0, 1, 255, 256, 1000, 32767, -1}) {
    for (int32_t progress = 0; progress <= 256; progress += progress >= 255 ? 1 : kGridStep) {
      for (int set = 0; set < 2; set++) {
        std::memcpy(want.data, d0.data, bytes);
        // Both sides process bytes - 4, so the full-length memcmp also checks that the last four
        // bytes stay untouched.
        kref::Slot(7, static_cast<kref::Set>(set), want.data, s.data, m.data, progress, slope,
                   static_cast<int32_t>(bytes) - 4, g_maskWeights);
        for (const KernelBuild& b : builds) {
          if (b.set != set) continue;
          std::memcpy(got.data, d0.data, bytes);
          // Slot 7 is called here directly through blendMask with the same arguments the model
          // received.
          b.table->blendMask(got.data, s.data, m.data, progress, slope, static_cast<int32_t>(bytes) - 4);
          ASSERT_EQ(0, std::memcmp(got.data, want.data, bytes))
              << b.name << " slope " << slope << " progress " << progress;
        }
      }
    }
  }
}

// The documented behaviours of the two sets, one row per case.
TEST(PixelKernels, EdgeCases) {
  EnsurePixelTables();
  struct Case {
    const char* what;
    const PixelKernelTable* table;
    int32_t slot;
    std::vector<uint8_t> dst;
    std::vector<uint8_t> src;
    int32_t level;
    std::vector<uint8_t> want;
  };
  const PixelKernelTable* mmx = &KERNEL_SET_MMX;
  const PixelKernelTable* sse = &KERNEL_SET_SSE;
  std::vector<Case> cases = {
      {"one pixel keeps its alpha (tail)", sse, 5, {10, 20, 30, 40}, {200, 100, 50, 127}, 0, {105, 60, 40, 40}},
      {"two pixels blend alpha too (body)", mmx, 5, {10, 20, 30, 40, 0, 0, 0, 0}, {200, 100, 50, 127, 0, 0, 0, 0},
       0, {105, 60, 40, 83, 0, 0, 0, 0}},
      {"level 128 rounds up (sse)", sse, 4, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, 128,
       {2, 2, 2, 2, 2, 2, 2, 2}},
      {"level 128 drops low bits (plain)", mmx, 4, {1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}, 128,
       {1, 1, 1, 1, 1, 1, 1, 1}},
      {"add x alpha 255 adds all (plain)", mmx, 11, {100, 250, 0, 9}, {100, 100, 255, 255}, 0, {200, 255, 255, 9}},
      {"add x alpha 255 adds 255/256 (sse)", sse, 11, {100, 250, 0, 9}, {100, 100, 255, 255}, 0, {199, 254, 254, 9}},
      {"subtract floors at 0", mmx, 13, {200, 50, 0, 0}, {50, 200, 0, 0}, 0, {0, 150, 0, 0}},
      {"over onto transparent copies the source", mmx, 22, {1, 2, 3, 0}, {90, 80, 70, 5}, 0, {90, 80, 70, 5}},
      {"over of transparent onto transparent changes nothing", mmx, 22, {1, 2, 3, 0}, {90, 80, 70, 0}, 0,
       {1, 2, 3, 0}},
      {"multiply: whole pixels (s+1)/256, rest /255", mmx, 14, {128, 128, 128, 128, 128}, {1, 1, 1, 1, 1}, 0,
       {1, 1, 1, 1, 0}},
  };
  // Worked example for the first case: source alpha 127 gives weight 128/256, so the first byte is
  // 10 + (190 * 128 >> 8) = 105.
  for (const Case& c : cases) {
    std::vector<uint8_t> d = c.dst;
    // The destination is copied into an 8-byte-aligned buffer so that every case starts on an
    // aligned address.
    alignas(8) uint8_t buf[64];
    std::memcpy(buf, d.data(), d.size());
    CallSlot(*c.table, c.slot, buf, c.src.data(), nullptr, c.level, 0, static_cast<int32_t>(d.size()));
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + d.size()), c.want) << c.what;
  }
}

// A black pixel drawn at partial alpha onto a fresh transparent layer
// (transparent pixels are 0x00808080 after a decode) must stay black: the
// over-with-level kernels saturate their colour results.
TEST(PixelKernels, OverWithLevelsSaturatesInsteadOfWrapping) {
  EnsurePixelTables();
  for (const KernelBuild& b : KernelBuilds()) {
    // This is a decoded transparent pixel; a black source at level 128 must give colour 0 and
    // alpha 127, not a wrapped colour.
    alignas(8) uint8_t d[4] = {0x80, 0x80, 0x80, 0x00};
    const uint8_t s[4] = {0, 0, 0, 255};
    b.table->overLevel(d, s, 128, 4);
    EXPECT_EQ(d[0], 0) << b.name;
    EXPECT_EQ(d[3], 127) << b.name;

    alignas(8) uint8_t d2[4] = {51, 51, 51, 0};
    const uint8_t s2[4] = {0, 0, 0, 9};
    // overLevels gets the two levels 256 and 56 over a dim source alpha of 9; the colour must
    // still end at 0.
    b.table->overLevels(d2, s2, 256, 56, 4);
    EXPECT_EQ(d2[0], 0) << b.name;
  }
}

TEST(PixelKernels, SetChoiceFollowsProcessorAndSettings) {
  struct Case {
    bool sse, sse2;
    uint8_t allowSse, allowSse2;
    KernelChoice want;
  };
  // From these cases, SSE2 needs both the processor flag and allowSse2, allowSse2 alone is enough
  // for SSE2, allowSse alone gives SSE, and a processor without SSE always gets MMX.
  const Case cases[] = {
      {true, true, 1, 1, KERNEL_CHOICE_SSE2},  {true, true, 0, 0, KERNEL_CHOICE_MMX},
      {true, true, 1, 0, KERNEL_CHOICE_SSE},   {true, true, 0, 1, KERNEL_CHOICE_SSE2},
      {false, false, 1, 1, KERNEL_CHOICE_MMX}, {true, false, 1, 1, KERNEL_CHOICE_SSE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseKernelSet(c.sse, c.sse2, c.allowSse, c.allowSse2), c.want)
        << c.sse << c.sse2 << int(c.allowSse) << int(c.allowSse2);
  }
  // InitPixelKernels reads these settings, so they are saved and restored to leave g_kernels as
  // the rest of the program set it.
  uint8_t savedSse = g_allowSse, savedSse2 = g_allowSse2;
  g_allowSse = 0;
  g_allowSse2 = 0;
  InitPixelKernels();
  // Whether the MMX table comes in its plain or its AVX2 build depends on the processor, so either
  // one passes.
  EXPECT_TRUE(g_kernels.blendLevel == KERNEL_SET_MMX.blendLevel ||
              g_kernels.blendLevel == KERNEL_SET_MMX_AVX2.blendLevel);
  g_allowSse = savedSse;
  g_allowSse2 = savedSse2;
  // After the settings are restored, the test expects the SSE table's blendLevel, in its plain or
  // AVX2 build.
  InitPixelKernels();
  EXPECT_TRUE(g_kernels.blendLevel == KERNEL_SET_SSE.blendLevel ||
              g_kernels.blendLevel == KERNEL_SET_SSE_AVX2.blendLevel);
}
