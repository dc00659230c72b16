// Trim and canvas called directly: the second layer's buffer reused only
// when it has the new size and is not the primary's, shared records, layers
// without pixels, and the has-alpha rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/tree.h"
#include "image_fixture.h"
#include "layer/imageop.h"
#include "layer/layer.h"

namespace {

// Clears the alpha of every pixel outside (2, 3)-(5, 7).
void KeepBox(TreeNode* node) {
  LayerRecord* rec = Rec(node);
  for (int y = 0; y < rec->height; ++y)
    for (int x = 0; x < rec->width; ++x)
      if (x < 2 || x > 5 || y < 3 || y > 7) rec->pixels[(y * rec->width + x) * 4 + 3] = 0;
}

}  // namespace

TEST(Trim, ReusesOnlyASecondBufferOfTheNewSize) {
  std::mt19937 rng(21);
  LayerTreeFixture tree;
  TreeNode* p = RandomLayer("p", 10, 10, rng, true, true);
  KeepBox(p);
  TreeNode* fits = RandomLayer("fits", 4, 5, rng, false);
  const uint8_t* buffer = Rec(fits)->pixels;
  ASSERT_EQ(TrimLayerByAlpha(p, fits, 1, 15, 0), 0);
  EXPECT_EQ(Rec(fits)->pixels, buffer);
  EXPECT_EQ(Rec(fits)->hasAlpha, 1);
  const iref::Image src = ImageOf(p);
  const iref::Image got = ImageOf(fits);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(got.At(x, y), src.At(x + 2, y + 3));

  TreeNode* other = RandomLayer("other", 3, 3, rng, false);
  ASSERT_EQ(TrimLayerByAlpha(p, other, 1, 15, 0), 0);
  EXPECT_EQ(Rec(other)->width, 4);
  EXPECT_EQ(Difference(ImageOf(other), got), "");

  // Only the top side: the others keep the image edges.
  ASSERT_EQ(TrimLayerByAlpha(p, other, 1, 8, 0), 0);
  EXPECT_EQ(Rec(other)->width, 10);
  EXPECT_EQ(Rec(other)->height, 7);
}

TEST(Trim, SharedRecordsAndLayersWithoutPixels) {
  std::mt19937 rng(22);
  LayerTreeFixture tree;
  TreeNode* p = RandomLayer("p", 10, 10, rng, true, true);
  const iref::Image before = ImageOf(p);
  // A second node showing the primary's record, already of the new size
  // (mask 0): it reads a copy, never its own buffer while writing it.
  TreeNode* twin = CreateTreeNode(g_layerRoot, "W0/twin", TREE_LEAF, 1);
  ShareNodeData(twin, Rec(p));
  ASSERT_EQ(TrimLayerByAlpha(p, twin, 1, 0, 0), 0);
  EXPECT_EQ(Difference(ImageOf(p), before), "");

  TreeNode* bare = BareLayer("bare");
  ASSERT_EQ(TrimLayerByAlpha(bare, p, 1, 15, 0), 0);
  EXPECT_EQ(Difference(ImageOf(p), before), "");
  ASSERT_EQ(TrimLayerByAlpha(p, bare, 1, 15, 255), 0);
  EXPECT_EQ(Difference(ImageOf(bare), before), "") << "nothing above 255: the image as it is";
}

TEST(Canvas, MarginsAndHasAlpha) {
  std::mt19937 rng(23);
  struct Case {
    int64_t left, right, top, bottom;
    int32_t width, height;
    uint8_t hasAlpha;
  } cases[] = {
      {0, 0, 0, 0, 6, 4, 0},   {2, 1, 0, 3, 9, 7, 1},  {-1, -2, -1, 0, 3, 3, 0},
      {-1, 1, 0, 0, 6, 4, 1},  {-5, -0, -3, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", 6, 4, rng, false, true);
    const iref::Image before = ImageOf(p);
    ASSERT_EQ(ResizeCanvas(p, nullptr, 0, c.left, c.right, c.top, c.bottom), 0);
    const LayerRecord* rec = Rec(p);
    SCOPED_TRACE(testing::Message() << c.left << " " << c.right << " " << c.top << " " << c.bottom);
    EXPECT_EQ(rec->width, c.width);
    EXPECT_EQ(rec->height, c.height);
    EXPECT_EQ(rec->hasAlpha, c.hasAlpha);
    const iref::Image got = ImageOf(p);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const int64_t sx = x - c.left, sy = y - c.top;
        const bool inside = sx >= 0 && sy >= 0 && sx < 6 && sy < 4;
        EXPECT_EQ(got.At(x, y), inside ? before.At(sx, sy) : LAYER_TRANSPARENT_FILL) << x << "," << y;
      }
    }
  }
  // A layer without pixels gets a canvas of the margins alone.
  LayerTreeFixture tree;
  TreeNode* bare = BareLayer("bare");
  ASSERT_EQ(ResizeCanvas(bare, nullptr, 0, 2, 3, 1, 1), 0);
  EXPECT_EQ(Rec(bare)->width, 5);
  EXPECT_EQ(ImageOf(bare).At(4, 1), LAYER_TRANSPARENT_FILL);
}
