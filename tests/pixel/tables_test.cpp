// Every lookup table the program is built with against its formula, entry by
// entry (the program builds none of them: they come initialised).
#include <gtest/gtest.h>

#include "pixel_test_util.h"

TEST(PixelTables, EveryTableEqualsItsFormula) {
  // Installs the blend tables and kernel sets once per process, so later calls from other tests do
  // nothing.
  EnsurePixelTables();
  // Indices 0 to 510 cover every sum or difference of two bytes once it is offset by 255, so the
  // 511 entries are the whole domain of both tables.
  for (int32_t i = 0; i < 511; i++) {
    // ASSERT rather than EXPECT stops at the first wrong entry instead of reporting thousands.
    ASSERT_EQ(g_satAddTable[i], kref::SatAdd(i)) << i;
    ASSERT_EQ(g_clampSubTable[i], kref::ClampSub(i)) << i;
  }
  // k runs to 256 inclusive, so these are 257 rows of 512 entries each.
  for (int32_t k = 0; k <= 256; k++) {
    for (int32_t j = 0; j < 512; j++) {
      ASSERT_EQ(g_product255[k][j], kref::Product255(k, j)) << k << " " << j;
      ASSERT_EQ(g_product256[k][j], kref::Product256(k, j)) << k << " " << j;
    }
  }
  // Pairs each 256 x 256 table with the mode number that kref::ModeT uses to recompute it.
  struct Named {
    const char* name;
    uint8_t (*table)[256];
    int32_t mode;
  };
  const Named modes[] = {
      {"mul", g_mulTable, BLEND_MULTIPLY},          {"div", g_divTable, BLEND_DIVIDE},
      {"screen", g_screenTable, BLEND_SCREEN},      {"max", g_maxTable, BLEND_LIGHTEN},
      {"min", g_minTable, BLEND_DARKEN},            {"diff", g_diffTable, BLEND_DIFFERENCE},
      {"exclusion", g_exclusionTable, BLEND_EXCLUSION}, {"overlay", g_overlayTable, BLEND_OVERLAY},
      {"dodge", g_dodgeTable, BLEND_COLOR_DODGE},   {"burn", g_burnTable, BLEND_COLOR_BURN},
      {"linear burn", g_linearBurnTable, BLEND_LINEAR_BURN}, {"hard light", g_hardLightTable, BLEND_HARD_LIGHT},
      {"soft light", g_softLightTable, BLEND_SOFT_LIGHT},    {"vivid light", g_vividLightTable, BLEND_VIVID_LIGHT},
      {"linear light", g_linearLightTable, BLEND_LINEAR_LIGHT}, {"pin light", g_pinLightTable, BLEND_PIN_LIGHT},
  };
  for (const Named& t : modes) {
    for (int32_t s = 0; s < 256; s++) {
      for (int32_t d = 0; d < 256; d++) {
        int32_t want = kref::ModeT(t.mode, s, d);
        // Reports a formula that leaves the byte range apart from a wrong table entry.
        ASSERT_TRUE(want >= 0 && want <= 255) << t.name << " " << s << " " << d;
        ASSERT_EQ(t.table[s][d], want) << t.name << " s " << s << " d " << d;
      }
    }
  }
  for (int32_t y = 0; y < 256; y++) {
    // Indexed [y][x] with both coordinates in 0..255.
    for (int32_t x = 0; x < 256; x++) ASSERT_EQ(g_recipTable[y][x], kref::Recip(y, x)) << y << " " << x;
  }
}

// The documented values of the blend-mode tables, one row per case.
TEST(PixelTables, BlendModeEdgeCases) {
  EnsurePixelTables();
  struct Case {
    const char* what;
    uint8_t (*table)[256];
    int32_t s, d, want;
  };
  const Case cases[] = {
      {"divide by 0 with s > 0", g_divTable, 7, 0, 255},
      {"divide 0 by 0", g_divTable, 0, 0, 0},
      {"overlay over 128 gives the source", g_overlayTable, 77, 128, 77},
      {"overlay s=0 over 255", g_overlayTable, 0, 255, 253},
      {"hard light with source 128 gives the destination", g_hardLightTable, 128, 99, 99},
      {"vivid light s=0", g_vividLightTable, 0, 200, 0},
      {"vivid light s=255", g_vividLightTable, 255, 3, 255},
      {"screen", g_screenTable, 255, 10, 255},
      {"subtract through clamp table", nullptr, 30, 100, 0},
  };
  for (const Case& c : cases) {
    // A null table means subtraction through the clamp table at index s - d + 255; for s 30 and d
    // 100 that is index 185, whose negative difference clamps to 0.
    int32_t got = c.table ? c.table[c.s][c.d] : g_clampSubTable[c.s - c.d + 255];
    EXPECT_EQ(got, c.want) << c.what;
  }
}
