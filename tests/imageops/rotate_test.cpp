// Rotation: the special angles, the three kernels against the model at
// random angles, the has-alpha rule, and rotation into another layer with
// and without reusing its buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/tree.h"
#include "image_fixture.h"
#include "layer/layer.h"
#include "layer/rotate.h"
#include "layer/rotate_strip.h"

namespace {

constexpr int32_t kSmooth = 0;

int32_t Rotate(TreeNode* src, TreeNode* dst, int64_t angle, bool toOther, int32_t mode) {
  return mode == kSmooth ? RotateLayerImage2(src, dst, angle, toOther) : RotateLayerImage(src, dst, angle, toOther, mode);
}

iref::Image Zero(int32_t w, int32_t h) {
  iref::Image z;
  z.width = w;
  z.height = h;
  z.pixels.assign(static_cast<size_t>(w) * h, 0);
  return z;
}

}  // namespace

TEST(Rotation, KernelsEqualTheModel) {
  std::mt19937 rng(99);
  const int64_t angles[] = {0, 1, 30, 45, 89, 90, 91, 120, 179, 180, 181, 222, 269, 270, 300, 359, 720, 450};
  for (int32_t mode : {11, 12, kSmooth}) {
    for (int64_t angle : angles) {
      for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {5, 5}, {9, 4}, {4, 9}, {17, 12}, {100, 50}, {50, 100}, {4, 4}}) {
        LayerTreeFixture tree;
        TreeNode* p = RandomLayer("p", w, h, rng, false);
        const iref::Image before = ImageOf(p);
        iref::Image want = Zero(w, h);
        iref::Rotate(before, want, angle, mode);
        ASSERT_EQ(Rotate(p, nullptr, angle, false, mode), 0);
        EXPECT_EQ(Difference(ImageOf(p), want), "") << "mode " << mode << " angle " << angle << " " << w << "x" << h;
        EXPECT_EQ(Rec(p)->hasAlpha, angle % 180 == 0 ? 0 : 1);
      }
    }
  }
}

TEST(Rotation, SpecialAngles) {
  std::mt19937 rng(5);
  LayerTreeFixture tree;
  TreeNode* p = RandomLayer("p", 6, 4, rng, true);
  const iref::Image before = ImageOf(p);
  ASSERT_EQ(RotateLayerImage(p, nullptr, 0, false, 11), 0);
  EXPECT_EQ(ImageOf(p).pixels, before.pixels);
  EXPECT_EQ(Rec(p)->hasAlpha, 1) << "a multiple of 180 keeps has-alpha";
  ASSERT_EQ(RotateLayerImage(p, nullptr, 180, false, 12), 0);
  const iref::Image turned = ImageOf(p);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(turned.At(x, y), before.At(5 - x, 3 - y));
  Rec(p)->hasAlpha = 0;
  ASSERT_EQ(RotateLayerImage(p, nullptr, 360, false, 12), 0);
  EXPECT_EQ(Rec(p)->hasAlpha, 0);

  // 100 x 50 at 90: columns 25 to 74 drawn, the others 0.
  TreeNode* wide = RandomLayer("wide", 100, 50, rng, false, true);
  ASSERT_EQ(RotateLayerImage(wide, nullptr, 90, false, 12), 0);
  const iref::Image r = ImageOf(wide);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 100; ++x) EXPECT_EQ(r.At(x, y) != 0, x >= 25 && x <= 74) << x << "," << y;
  }

  // 45 with mode 11: 0 outside the rotated rectangle and in the last column.
  TreeNode* sq = RandomLayer("sq", 20, 20, rng, false, true);
  ASSERT_EQ(RotateLayerImage(sq, nullptr, 45, false, 11), 0);
  const iref::Image q = ImageOf(sq);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(q.At(19, y), 0u) << y;
  EXPECT_EQ(q.At(0, 0), 0u);
  EXPECT_NE(q.At(10, 10), 0u);

  // Negative remainders draw nothing; the new buffer stays transparent.
  TreeNode* neg = RandomLayer("neg", 5, 5, rng, false, true);
  ASSERT_EQ(RotateLayerImage(neg, nullptr, -90, false, 12), 0);
  for (uint32_t px : ImageOf(neg).pixels) EXPECT_EQ(px, 0u);
}

TEST(Rotation, QuarterTurnsReadOnlyInsideTheImage) {
  // Odd and even sizes at 90 and 270: a drawn pixel whose source lies
  // outside the image is transparent black (AddressSanitizer watches the
  // reads).
  std::mt19937 rng(8);
  for (auto [w, h, angle] : {std::tuple{50, 100, 90}, {50, 100, 270}, {4, 4, 90}, {100, 50, 270}, {7, 3, 90}}) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", w, h, rng, false, true);
    const iref::Image before = ImageOf(p);
    iref::Image want = Zero(w, h);
    iref::Rotate(before, want, angle, 12);
    ASSERT_EQ(RotateLayerImage(p, nullptr, angle, false, 12), 0);
    EXPECT_EQ(Difference(ImageOf(p), want), "") << w << "x" << h << " at " << angle;
  }
}

TEST(Rotation, QuarterTurnsOfManySizes) {
  // Quarter turns are drawn sixteen output rows and four columns at a time:
  // sizes around those steps leave rows below the last strip and columns
  // right of the last block (eight columns at a time in the AVX2 build,
  // then four). The target's own buffer starts with other pixels, so every
  // pixel outside the drawn rectangle must be cleared. Both builds of the
  // strip, where the processor has AVX2.
  std::mt19937 rng(90);
  const std::pair<int32_t, int32_t> sizes[] = {{1, 40}, {40, 1}, {2, 2}, {3, 18}, {16, 16}, {17, 33}, {33, 17},
                                               {37, 53}, {64, 64}, {48, 31}, {31, 48}, {130, 71}};
  for (auto [angle, avx2] : {std::pair{90, false}, {270, false}, {90, true}, {270, true}}) {
    UseRotateStrip(avx2);
    for (auto [w, h] : sizes) {
      LayerTreeFixture tree;
      TreeNode* p = RandomLayer("p", w, h, rng, false);
      TreeNode* target = RandomLayer("t", w, h, rng, false);
      iref::Image want = ImageOf(target);
      iref::Rotate(ImageOf(p), want, angle, 12);
      ASSERT_EQ(RotateLayerImage(p, target, angle, true, 12), 0);
      EXPECT_EQ(Difference(ImageOf(target), want), "") << w << "x" << h << " at " << angle << (avx2 ? " AVX2" : "");
    }
  }
  UseRotateStrip(true);
}

TEST(Rotation, IntoAnotherLayer) {
  std::mt19937 rng(11);
  for (int32_t mode : {11, 12, kSmooth}) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", 100, 50, rng, false);
    const iref::Image before = ImageOf(p);
    // A target of the output's size is drawn in its own buffer: pixels a
    // kernel does not write keep their old values.
    TreeNode* same = RandomLayer("same", 100, 50, rng, false);
    iref::Image want = ImageOf(same);
    const uint8_t* buffer = Rec(same)->pixels;
    iref::Rotate(before, want, 33, mode);
    ASSERT_EQ(Rotate(p, same, 33, true, mode), 0);
    EXPECT_EQ(Rec(same)->pixels, buffer);
    EXPECT_EQ(Difference(ImageOf(same), want), "") << mode;
    EXPECT_EQ(Rec(same)->hasAlpha, 1);
    EXPECT_EQ(ImageOf(p).pixels, before.pixels);

    // Another size (50 x 100 for a 100 x 50 source, the same bytes) gets a
    // new buffer of the output's size.
    TreeNode* other = RandomLayer("other", 50, 100, rng, false);
    iref::Image fresh = Zero(100, 50);
    iref::Rotate(before, fresh, 90, mode);
    ASSERT_EQ(Rotate(p, other, 90, true, mode), 0);
    EXPECT_EQ(Difference(ImageOf(other), fresh), "") << mode;

    // A target sharing the source's record reads a copy, not what it writes.
    ShareNodeData(CreateTreeNode(g_layerRoot, "W0/twin", TREE_LEAF, 1), Rec(p));
    TreeNode* twin = FindTreeNode(g_layerRoot, "W0/twin", 0);
    iref::Image shared = Zero(100, 50);
    iref::Rotate(before, shared, 33, mode);
    ASSERT_EQ(Rotate(p, twin, 33, true, mode), 0);
    EXPECT_EQ(Difference(ImageOf(p), shared), "") << mode;
  }
}
