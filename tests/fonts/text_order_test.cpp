// The text orders the image-operation command calls: the slot argument, the
// text drawn from the rectangle's left and top with x advancing by each
// character's width, level 1 as the thickness, a draw without a text, a
// refused slot, and slot 0 selected again afterwards.
#include <gtest/gtest.h>

#include "core/globals.h"
#include "core/tree.h"
#include "font_fixture.h"
#include "layer/fonts.h"
#include "layer/text_draw.h"
#include "support/layer_fixture.h"
#include "support/test_platform.h"

namespace {

struct TextOrder : ::testing::Test {
  TextOrder() {
    CreateBlankLayerImage("W0/t", 80, 40, 1, 0);
    node = tree.Node("W0/t");
    FontSlot& s = g_fontSlots[2];
    s.size = s.height = 16;
    s.smoothing = 0;
    s.overlay = 1;
    s.colour1 = 0xFF0000;
    s.colour2 = -1;
  }
  bool Ink(int32_t x, int32_t y) const { return PixelAt(static_cast<LayerRecord*>(node->data), x, y) >> 24; }
  FakePlatform platform;
  LayerTreeFixture tree{100, 100};
  FakeFonts fonts;
  TreeNode* node = nullptr;
};

TEST_F(TextOrder, DrawsFromTheLeftAndTopAdvancingByEachWidth) {
  const int64_t slot = 2;
  // A and B advance 8 (half of 16, fixed pitch), あ 16; the test glyph's ink
  // starts 1 right of and 2 below each character's place.
  ASSERT_EQ(RunTextOrder(node, &slot, true, "AB\x82\xa0", 5, 7, 0), 0);
  EXPECT_EQ(g_fontSlot, 2);
  for (int32_t x : {6, 10, 14, 18, 22, 26}) EXPECT_TRUE(Ink(x, 9)) << x;
  for (int32_t x : {5, 11, 12, 19, 20, 27}) EXPECT_FALSE(Ink(x, 9)) << x;
  EXPECT_EQ(PixelAt(static_cast<LayerRecord*>(node->data), 6, 9), 0xFFFF0000u);
  EXPECT_EQ(RunFontSlotResetOrder(), 0);
  EXPECT_EQ(g_fontSlot, 0);
  EXPECT_TRUE(platform.errors.empty());
}

TEST_F(TextOrder, LevelOneIsTheThickness) {
  const int64_t slot = 2;
  ASSERT_EQ(RunTextOrder(node, &slot, true, "A", 5, 7, 12), 0);
  EXPECT_FALSE(Ink(6, 9));  // a drop shadow: nothing in place
  EXPECT_TRUE(Ink(8, 9));
  EXPECT_TRUE(Ink(6, 11));
}

TEST_F(TextOrder, ADrawWithoutATextAndARefusedSlot) {
  EXPECT_EQ(RunTextOrder(node, nullptr, true, nullptr, 0, 0, 0), -1);
  EXPECT_TRUE(platform.errors.empty());
  EXPECT_FALSE(g_quit.load());
  // The slot alone selects it and goes on.
  const int64_t three = 3;
  EXPECT_EQ(RunTextOrder(node, &three, false, nullptr, 0, 0, 0), 0);
  EXPECT_EQ(g_fontSlot, 3);
  for (int64_t bad : {8LL, -1LL, 1LL << 40}) {
    platform.errors.clear();
    EXPECT_EQ(RunTextOrder(node, &bad, true, "A", 0, 0, 0), -1) << bad;
    ASSERT_EQ(platform.errors.size(), 1u) << bad;
    EXPECT_EQ(platform.errors[0].number, 101000u);
    EXPECT_EQ(g_fontSlot, 3);
  }
  EXPECT_FALSE(Ink(1, 2));
}

}  // namespace
