// The blits and the cross-fade of the image command against the model
// (overlap found pixel by pixel, rows through the kernel model) with both
// kernel sets; a second image smaller than the first in the cross-fade; a
// layer blitted onto itself or onto a node sharing its record; layers
// without pixels.
#include <gtest/gtest.h>

#include <random>

#include "core/tree.h"
#include "image_fixture.h"
#include "layer/imageop.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "pixel_ref.h"

namespace {

// Installs one kernel set for a test and puts the default back after it.
struct KernelSet {
  // The plain set in its SSE2 build, the other in its AVX2 build where the
  // processor has it (the builds give the same pixels).
  explicit KernelSet(int32_t set) {
    InstallKernelSet(set == kref::SET_SSE ? KERNEL_CHOICE_SSE : KERNEL_CHOICE_MMX, set != 0 && KernelsCanUseAvx2());
  }
  ~KernelSet() { g_kernels = saved; }
  PixelKernelTable saved = g_kernels;
};

constexpr int32_t kOps[] = {34, 35, 38, 39};

int32_t RunBlit(int32_t op, TreeNode* source, TreeNode* target, int64_t x, int64_t y) {
  switch (op) {
    case 34:
      return BlitLayer(source, target, x, y);
    case 35:
      return BlitLayer2(source, target, x, y);
    case 38:
      return BlitLayer4(source, target, x, y);
    default:
      return BlitLayer5(source, target, x, y);
  }
}

int16_t RandomAlpha(std::mt19937& rng) {
  static const int16_t kAlphas[] = {0, 1, 128, 255, 256, 256};
  const uint32_t pick = rng() % 8;
  return pick < 6 ? kAlphas[pick] : static_cast<int16_t>(rng() % 257);
}

// Some equal pixels, so that the comparison blits see both cases.
void CopySomePixels(TreeNode* from, TreeNode* to, std::mt19937& rng) {
  LayerRecord* a = Rec(from);
  LayerRecord* b = Rec(to);
  for (int32_t i = 0; i < 6; ++i) {
    const int32_t ax = static_cast<int32_t>(rng() % a->width), ay = static_cast<int32_t>(rng() % a->height);
    const int32_t bx = static_cast<int32_t>(rng() % b->width), by = static_cast<int32_t>(rng() % b->height);
    memcpy(b->pixels + (by * b->width + bx) * 4, a->pixels + (ay * a->width + ax) * 4, 4);
  }
}

}  // namespace

TEST(Blits, EqualTheModelWithBothKernelSets) {
  std::mt19937 rng(3434);
  for (int32_t set : {kref::SET_MMX, kref::SET_SSE}) {
    KernelSet kernels(set);
    for (int32_t op : kOps) {
      for (int round = 0; round < 150; ++round) {
        LayerTreeFixture tree;
        const int32_t sw = 1 + static_cast<int32_t>(rng() % 13), sh = 1 + static_cast<int32_t>(rng() % 9);
        const int32_t tw = 1 + static_cast<int32_t>(rng() % 13), th = 1 + static_cast<int32_t>(rng() % 9);
        TreeNode* s = RandomLayer("s", sw, sh, rng, true);
        TreeNode* t = RandomLayer("t", tw, th, rng, round % 3 == 0);
        Rec(s)->alpha = RandomAlpha(rng);
        Rec(t)->alpha = RandomAlpha(rng);
        if (op >= 38) CopySomePixels(s, t, rng);
        const int64_t x = static_cast<int64_t>(rng() % (sw + tw + 5)) - sw - 2;
        const int64_t y = static_cast<int64_t>(rng() % (sh + th + 5)) - sh - 2;
        iref::Image want = ImageOf(t);
        iref::Blit(op, ImageOf(s), Rec(s)->alpha, want, Rec(t)->alpha, x, y, set);
        const uint8_t hadAlpha = Rec(t)->hasAlpha;
        ASSERT_EQ(RunBlit(op, s, t, x, y), 0);
        EXPECT_EQ(Difference(ImageOf(t), want), "")
            << "set " << set << " op " << op << " " << sw << "x" << sh << " at " << x << "," << y << " onto " << tw
            << "x" << th << " alphas " << Rec(s)->alpha << "/" << Rec(t)->alpha;
        EXPECT_EQ(Rec(t)->hasAlpha, op == 34 && Rec(s)->alpha == 0 ? hadAlpha : 1) << op;
        if (HasFailure()) return;
      }
    }
  }
}

// The second image is read at the first's positions; one smaller than the
// first must cut the overlap (under AddressSanitizer a read past its end
// is caught).
TEST(Blits, CrossFadeEqualsTheModelWithASmallerSecond) {
  std::mt19937 rng(3535);
  for (int32_t set : {kref::SET_MMX, kref::SET_SSE}) {
    KernelSet kernels(set);
    for (int round = 0; round < 200; ++round) {
      LayerTreeFixture tree;
      const int32_t aw = 1 + static_cast<int32_t>(rng() % 17), ah = 1 + static_cast<int32_t>(rng() % 9);
      const int32_t bw = round % 2 ? 1 + static_cast<int32_t>(rng() % aw) : 1 + static_cast<int32_t>(rng() % 17);
      const int32_t bh = round % 2 ? 1 + static_cast<int32_t>(rng() % ah) : 1 + static_cast<int32_t>(rng() % 9);
      const int32_t tw = 1 + static_cast<int32_t>(rng() % 17), th = 1 + static_cast<int32_t>(rng() % 9);
      TreeNode* a = RandomLayer("a", aw, ah, rng, true);
      TreeNode* b = RandomLayer("b", bw, bh, rng, true);
      TreeNode* t = RandomLayer("t", tw, th, rng, false);
      const int64_t x = static_cast<int64_t>(rng() % (aw + tw + 3)) - aw - 1;
      const int64_t y = static_cast<int64_t>(rng() % (ah + th + 3)) - ah - 1;
      const int64_t level = static_cast<int64_t>(rng() % 300) - 20;
      iref::Image want = ImageOf(t);
      iref::CrossFade(ImageOf(a), ImageOf(b), want, x, y, level, set);
      ASSERT_EQ(BlitLayerCrossFade(a, b, t, x, y, level), 0);
      EXPECT_EQ(Difference(ImageOf(t), want), "")
          << "set " << set << " " << aw << "x" << ah << " and " << bw << "x" << bh << " at " << x << "," << y
          << " onto " << tw << "x" << th << " level " << level;
      if (HasFailure()) return;
    }
  }
  // The 100 x 60 first and a 10 x 10 second at the origin: only the
  // second's 10 x 10 changes.
  LayerTreeFixture tree;
  TreeNode* a = RandomLayer("a", 100, 60, rng, true);
  TreeNode* b = RandomLayer("b", 10, 10, rng, true);
  TreeNode* t = RandomLayer("t", 100, 60, rng, true);
  const iref::Image before = ImageOf(t);
  ASSERT_EQ(BlitLayerCrossFade(a, b, t, 0, 0, 255), 0);
  const iref::Image after = ImageOf(t);
  for (int32_t yy = 0; yy < 60; ++yy) {
    for (int32_t xx = 10; xx < 100; ++xx) ASSERT_EQ(after.At(xx, yy), before.At(xx, yy)) << xx << "," << yy;
  }
  for (int32_t yy = 10; yy < 60; ++yy) ASSERT_EQ(after.At(0, yy), before.At(0, yy)) << yy;
  EXPECT_EQ(after.At(3, 3), ImageOf(b).At(3, 3)) << "weight 256 gives the second";
}

// A layer blitted onto itself, or onto a node sharing its record, reads
// the picture as it was before the blit.
TEST(Blits, OntoItselfReadsACopy) {
  std::mt19937 rng(3636);
  KernelSet kernels(kref::SET_SSE);
  for (int32_t op : kOps) {
    for (bool shared : {false, true}) {
      LayerTreeFixture tree;
      TreeNode* p = RandomLayer("p", 11, 7, rng, true);
      Rec(p)->alpha = 256;
      TreeNode* target = p;
      if (shared) {
        target = CreateTreeNode(g_layerRoot, "W0/twin", TREE_LEAF, 1);
        ShareNodeData(target, Rec(p));
      }
      // The same blit from an equal picture in a layer of its own.
      TreeNode* copy = RandomLayer("copy", 11, 7, rng, true);
      SetImage(copy, ImageOf(p));
      Rec(copy)->alpha = 256;
      TreeNode* fromCopy = RandomLayer("q", 11, 7, rng, true);
      SetImage(fromCopy, ImageOf(p));
      Rec(fromCopy)->alpha = 256;
      ASSERT_EQ(RunBlit(op, copy, fromCopy, 3, 2), 0);
      ASSERT_EQ(RunBlit(op, p, target, 3, 2), 0);
      EXPECT_EQ(Difference(ImageOf(p), ImageOf(fromCopy)), "") << "op " << op << (shared ? " shared" : " itself");
    }
  }
  // The edge case the image command names: BlitLayer5 onto itself at the
  // origin leaves every pixel.
  LayerTreeFixture tree;
  TreeNode* p = RandomLayer("p", 9, 5, rng, true);
  const iref::Image before = ImageOf(p);
  ASSERT_EQ(BlitLayer5(p, p, 0, 0), 0);
  EXPECT_EQ(Difference(ImageOf(p), before), "");
  // The cross-fade into one of its own inputs reads it as it was.
  TreeNode* b = RandomLayer("b", 9, 5, rng, true);
  iref::Image want = before;
  iref::CrossFade(before, ImageOf(b), want, 2, 1, 100, kref::SET_SSE);
  ASSERT_EQ(BlitLayerCrossFade(p, b, p, 2, 1, 100), 0);
  EXPECT_EQ(Difference(ImageOf(p), want), "");
}

// A layer without pixels is an empty image: nothing is read or written.
TEST(Blits, LayersWithoutPixelsAreEmpty) {
  std::mt19937 rng(3737);
  LayerTreeFixture tree;
  TreeNode* p = RandomLayer("p", 6, 4, rng, true);
  Rec(p)->alpha = 256;
  const iref::Image before = ImageOf(p);
  for (int32_t op : kOps) {
    TreeNode* bare = BareLayer("bare");
    ASSERT_EQ(RunBlit(op, p, bare, 0, 0), 0);
    EXPECT_EQ(Rec(bare)->pixels, nullptr);
    ASSERT_EQ(RunBlit(op, bare, p, 0, 0), 0);
    EXPECT_EQ(Difference(ImageOf(p), before), "") << op;
  }
  TreeNode* bare = BareLayer("bare2");
  ASSERT_EQ(BlitLayerCrossFade(p, bare, p, 0, 0, 9), 0);
  ASSERT_EQ(BlitLayerCrossFade(bare, p, p, 0, 0, 9), 0);
  ASSERT_EQ(BlitLayerCrossFade(p, p, bare, 0, 0, 9), 0);
  EXPECT_EQ(Difference(ImageOf(p), before), "");
  EXPECT_EQ(Rec(bare)->pixels, nullptr);
}
