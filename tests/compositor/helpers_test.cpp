// The compositor's helpers: rectangle union, blit clipping, the mask weight
// table, the tone kernels and the per-frame bookkeeping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/globals.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/pixel_tables.h"
#include "layer/window_records.h"
#include "scene_gen.h"
#include "support/test_platform.h"

// Each case starts from a 20 x 10 record and folds its dirty rectangle into the accumulated one as
// a bounding box, with edges inclusive. For example, {1,5,2,7} and {4,0,6,3} give left min 1, top
// min 0, right max 6 and bottom max 7. A full redraw ignores both rectangles and takes {0, 0,
// width - 1, height - 1}. Every case expects fullRedraw to be cleared afterwards.
TEST(UnionDirtyRect, FoldsTheDirtyRectangleOrTakesTheWholeRecordOnAFullRedraw) {
  struct Case {
    const char* name;
    LayerRect accumulated;
    LayerRect dirty;
    uint8_t fullRedraw;
    LayerRect want;
  };
  const Case cases[] = {
      {"after a reset the first union takes the rectangle", DIRTY_ACCUMULATED_RESET, {2, 3, 5, 6}, 0, {2, 3, 5, 6}},
      {"two rectangles give their bounding box", {1, 5, 2, 7}, {4, 0, 6, 3}, 0, {1, 0, 6, 7}},
      {"a full redraw gives the whole record", {1, 1, 2, 2}, {3, 3, 4, 4}, 1, {0, 0, 19, 9}},
  };
  for (const Case& c : cases) {
    LayerRecord rec{};
    rec.width = 20;
    rec.height = 10;
    rec.accumulatedRect = c.accumulated;
    rec.dirtyRect = c.dirty;
    rec.fullRedraw = c.fullRedraw;
    UnionDirtyRect(&rec);
    EXPECT_EQ(rec.accumulatedRect.left, c.want.left) << c.name;
    EXPECT_EQ(rec.accumulatedRect.top, c.want.top) << c.name;
    EXPECT_EQ(rec.accumulatedRect.right, c.want.right) << c.name;
    EXPECT_EQ(rec.accumulatedRect.bottom, c.want.bottom) << c.name;
    EXPECT_EQ(rec.fullRedraw, 0) << c.name;
  }
}

// Cases are 0 inside, 1 running out on the right, 2 starting on the left and 3 around the clip.
// The offset is how far into the source the drawing starts. For "starting left", 10 - 4 = 6 is
// skipped and 4 + 10 - 10 = 4 pixels are left. Sources wholly outside give a width of zero or
// less: 30 - 40 = -10 on the right, and -10 + 5 - 10 = -15 on the left.
TEST(ClipBlitRect, CasesForSourcesInsideLeftOfRightOfAndAroundTheClip) {
  struct Case {
    const char* name;
    int64_t srcX;
    int32_t srcW;
    uint8_t kase;
    int32_t offset, dst, width;
  };
  // The clip is x 10..29 (width 20); y uses the same rule.
  const Case cases[] = {
      {"inside", 12, 5, 0, 0, 12, 5},
      {"running out on the right", 25, 10, 1, 0, 25, 5},
      {"starting left of the clip", 4, 10, 2, 6, 10, 4},
      {"around the clip", 0, 40, 3, 10, 10, 20},
      {"wholly right of the clip", 40, 5, 1, 0, 40, -10},
      {"wholly left of the clip", -10, 5, 2, 20, 10, -15},
  };
  // The axis under test gets the case's values. The other axis gets a one-pixel source at 0 inside
  // a one-pixel clip at 0, so it cannot change the result.
  for (const Case& c : cases) {
    for (int axis = 0; axis < 2; axis++) {
      BlitClip b{};
      (axis ? b.srcY : b.srcX) = c.srcX;
      (axis ? b.srcHeight : b.srcWidth) = c.srcW;
      (axis ? b.clipY : b.clipX) = 10;
      (axis ? b.clipHeight : b.clipWidth) = 20;
      (axis ? b.srcX : b.srcY) = 0;
      (axis ? b.srcWidth : b.srcHeight) = 1;
      (axis ? b.clipWidth : b.clipHeight) = 1;
      ClipBlitRect(b);
      EXPECT_EQ(axis ? b.yCase : b.xCase, c.kase) << c.name << " axis " << axis;
      EXPECT_EQ(axis ? b.srcOffsetY : b.srcOffsetX, c.offset) << c.name << " axis " << axis;
      EXPECT_EQ(axis ? b.dstY : b.dstX, c.dst) << c.name << " axis " << axis;
      EXPECT_EQ(axis ? b.height : b.width, c.width) << c.name << " axis " << axis;
    }
  }
}

// Positions near either end of the int64 range must not wrap into a positive extent. Only a width
// and height of zero or less are required; the clip origin stays 0 from b{}.
TEST(ClipBlitRect, FarPositionsSaturateAndDrawNothing) {
  BlitClip b{};
  b.srcX = INT64_MAX - 2;
  b.srcWidth = 100;
  b.srcY = INT64_MIN + 1;
  b.srcHeight = 100;
  b.clipWidth = b.clipHeight = 50;
  ClipBlitRect(b);
  EXPECT_LE(b.width, 0);
  EXPECT_LE(b.height, 0);
}

// g_maskWeights is one global table indexed by mask value 0..255. With a hard edge (slope 256),
// values from progress upwards get the full alpha and the rest get 0; at half alpha, 256 x 128 >>
// 8 = 128. On the soft edge, m = 131 gives 32 x 131 - 3968 = 224, so weight 225. m = 132 gives
// 256, which is capped to 255, so weight 256.
TEST(BuildMaskWeightTable, HardAndSoftEdgesScaledByAlpha) {
  struct Case {
    const char* name;
    int16_t slope, progress, alpha;
    std::vector<std::pair<int32_t, int32_t>> weights;  // mask value, weight
  };
  const Case cases[] = {
      {"hard edge, progress 0: nothing", 256, 0, 256, {{0, 0}, {128, 0}, {255, 0}}},
      {"hard edge, progress 128: values from 128 fully", 256, 128, 256, {{0, 0}, {127, 0}, {128, 256}, {255, 256}}},
      {"hard edge, progress 256: everything", 256, 256, 256, {{0, 256}, {255, 256}}},
      {"hard edge at half alpha", 256, 128, 128, {{127, 0}, {128, 128}}},
      // base = 32 x 128 - 128 x 64 + 128 = -3968; v = 32m + base, capped at
      // 255; weight v + 1.
      {"soft edge", 64, 128, 256, {{0, -3967}, {124, 1}, {128, 129}, {131, 225}, {132, 256}, {255, 256}}},
      // (-3967 x 128) >> 8 = -1983.5, shifted arithmetically to -1984.
      {"soft edge at half alpha, negative weights shifted down", 64, 128, 128, {{0, -1984}, {128, 64}}},
  };
  // The shared table is rebuilt for each case from a zeroed record that holds only slope, progress
  // and alpha. Only the listed entries are checked.
  for (const Case& c : cases) {
    LayerRecord rec{};
    rec.maskSlope = c.slope;
    rec.maskProgress = c.progress;
    rec.alpha = c.alpha;
    BuildMaskWeightTable(&rec);
    for (auto [m, w] : c.weights) EXPECT_EQ(g_maskWeights[m], w) << c.name << " m=" << m;
  }
}

namespace {

// Each value's four bytes are copied in native order into one buffer, with eight spare zero bytes
// after the last pixel.
std::vector<uint8_t> Pixels(std::initializer_list<uint32_t> bgra) {
  std::vector<uint8_t> out(bgra.size() * 4 + 8);
  size_t i = 0;
  for (uint32_t p : bgra) memcpy(out.data() + 4 * i++, &p, 4);
  return out;
}

// Reads pixel i back through memcpy, so the byte buffer needs no 4-byte alignment.
uint32_t At(const std::vector<uint8_t>& v, size_t i) {
  uint32_t p;
  memcpy(&p, v.data() + i * 4, 4);
  return p;
}

}  // namespace

// Over a 3 x 1 row, each colour channel is toned by the matching byte of colour, as 0xRRGGBB, and
// the alpha byte is kept. In "separately", red 0x34 with 255 gives 52 + (203 x 127 >> 7) = 52 +
// 201 = 253. Green with 0 becomes 0, and blue with 0x80 is unchanged.
TEST(ApplyColorTone, NeutralZeroAndFullChannels) {
  const auto src = Pixels({0x80FF8000u, 0x12345678u, 0xFF000000u});
  struct Case {
    const char* name;
    int32_t colour;
    uint32_t want[3];
  };
  const Case cases[] = {
      {"128 changes nothing", 0x808080, {0x80FF8000u, 0x12345678u, 0xFF000000u}},
      {"0 makes every channel 0, alpha kept", 0x000000, {0x80000000u, 0x12000000u, 0xFF000000u}},
      // 255: v + ((255 - v) x 127 >> 7); 0 -> 253, 0x80 -> 0x80 + 126.
      {"255 brings a channel to 253 or more", 0xFFFFFF, {0x80FFFEFDu, 0x12FDFDFDu, 0xFFFDFDFDu}},
      {"channels toned separately", 0xFF0080, {0x80FF0000u, 0x12FD0078u, 0xFFFD0000u}},
  };
  for (const Case& c : cases) {
    auto dst = src;
    // The arguments are destination, source, then left, top, right and bottom with right and
    // bottom inclusive, then each image's width and height. So columns 0..2 of row 0 cover the
    // whole row.
    ApplyColorTone(dst.data(), src.data(), 0, 0, 2, 0, 3, 1, 3, 1, c.colour);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(At(dst, i), c.want[i]) << c.name << " pixel " << i;
  }
}

// Source bytes are all 0x40 and destination bytes all 0x11, in 4 x 4 images with 20 spare bytes.
// Colour 0 turns a toned pixel into 0x40000000, so any 0x11111111 left shows an untouched pixel.
TEST(ApplyColorTone, OnlyTheRectangleAndWithinBothImages) {
  std::vector<uint8_t> src(4 * 4 * 4 + 20, 0x40), dst(4 * 4 * 4 + 20, 0x11);
  // Rows 1..2, columns 1..9 (clamped to 1..3).
  ApplyColorTone(dst.data(), src.data(), 1, 1, 9, 2, 4, 4, 4, 4, 0x000000);
  for (int32_t y = 0; y < 4; y++) {
    for (int32_t x = 0; x < 4; x++) {
      // A right edge of 9 clamps to column 3, so every column from 1 on counts as inside.
      const bool inside = y >= 1 && y <= 2 && x >= 1;
      EXPECT_EQ(At(dst, y * 4 + x), inside ? 0x40000000u : 0x11111111u) << x << "," << y;
    }
  }
  // The first byte after the 4 x 4 image must keep 0x11.
  EXPECT_EQ(dst[4 * 4 * 4], 0x11);  // nothing past the image
}

// Level 0 gives the grey mean, 128 is neutral, and levels below 128 move each channel toward grey.
// At 255, channels are pushed away from grey with k limited per pixel. In the second pixel, green
// 110 + (10 x 127 >> 7) = 119 and red 90 + (-1270 >> 7) = 80, because the arithmetic shift rounds
// down.
TEST(ApplyGrayTone, GreyNeutralAndBoostWithLimits) {
  struct Case {
    const char* name;
    int32_t level;
    std::vector<uint32_t> in, want;
  };
  const Case cases[] = {
      // g = (0x30 + 0x60 + 0x90) / 3 = 0x60.
      {"level 0 gives grey", 0, {0xAA906030u}, {0xAA606060u}},
      {"level 128 changes nothing", 128, {0xAA906030u}, {0xAA906030u}},
      // level 64: f = 64, v + ((g - v) x 64 >> 7).
      {"level 64 halfway", 64, {0x00906030u}, {0x00786048u}},
      // B=250, G=R=10: g = 90; k = 127 would push blue to 408, so
      // k = (5 << 7) / 160 = 4: blue 255, green and red 10 + (-320 >> 7) = 7.
      // The second pixel starts again from k = 127 (grey g = 100, d = +-10).
      {"level 255 limited per pixel",
       255,
       {0x000A0AFAu, 0x005A6E64u},
       {0x000707FFu, 0x00507764u}},
  };
  for (const Case& c : cases) {
    // Both buffers have eight spare bytes, and the destination starts zeroed.
    std::vector<uint8_t> src(c.in.size() * 4 + 8), dst(src.size());
    memcpy(src.data(), c.in.data(), c.in.size() * 4);
    const int32_t n = static_cast<int32_t>(c.in.size());
    // Tones the whole single row, columns 0..n-1.
    ApplyGrayTone(dst.data(), src.data(), 0, 0, n - 1, 0, n, 1, n, 1, c.level);
    for (size_t i = 0; i < c.in.size(); i++) EXPECT_EQ(At(dst, i), c.want[i]) << c.name << " pixel " << i;
  }
}

// A leaf at (2,3) of 4 x 4 covers {2,3,5,6}. The inner leaf at (1,1) in a set at (8,8) covers
// {9,9,10,10} in root coordinates. The cases run in order on the same scene: the second sets a
// hidden leaf hidden again and must force nothing.
TEST(FrameBookkeeping, PendingChangesAreAppliedOnceAndMarkTheirArea) {
  CompositorScene scene(16, 16);
  LayerRecord* leaf = scene.AddLeaf("W0/a", 4, 4, 2, 3, 1, 0xFF102030u);
  LayerRecord* set = scene.AddSet("W0/s", 6, 6, 8, 8, 2);
  LayerRecord* inner = scene.AddLeaf("W0/s/b", 2, 2, 1, 1, 1, 0xFF405060u);
  // Clears the dirty state left by building the scene, so the root starts clean.
  ResetDirtyRects(g_layerRoot->firstChild);
  LayerRecord* root = scene.Root();
  ASSERT_EQ(root->dirty, 0);

  struct Case {
    const char* name;
    LayerRecord* rec;
    uint8_t visible;
    int16_t alpha;
    bool forced;
    LayerRect rootDirty;
  };
  const Case cases[] = {
      {"a leaf hidden", leaf, 0, 256, true, {2, 3, 5, 6}},
      {"a pending value equal to the current one changes nothing", leaf, 0, 256, false, {0, 0, 0, 0}},
      {"a leaf in a set, alpha changed", inner, 1, 100, true, {9, 9, 10, 10}},
      {"a set hidden: its children's area", set, 0, 256, true, {9, 9, 10, 10}},
  };
  for (const Case& c : cases) {
    c.rec->pendingVisible = c.visible;
    c.rec->pendingVisibleFlag = 1;
    c.rec->pendingAlpha = c.alpha;
    c.rec->pendingAlphaFlag = 1;
    // Cleared before each apply, so the check below sees only what this apply set.
    g_forceRedraw = 0;
    ApplyPendingLayerChanges(g_layerRoot->firstChild);
    EXPECT_EQ(c.rec->visible, c.visible) << c.name;
    EXPECT_EQ(c.rec->alpha, c.alpha) << c.name;
    EXPECT_EQ(c.rec->pendingVisibleFlag, 0) << c.name;
    EXPECT_EQ(c.rec->pendingAlphaFlag, 0) << c.name;
    EXPECT_EQ(g_forceRedraw, c.forced ? 1 : 0) << c.name;
    EXPECT_EQ(root->dirty, c.forced ? 1 : 0) << c.name;
    if (c.forced) {
      EXPECT_EQ(root->dirtyRect.left, c.rootDirty.left) << c.name;
      EXPECT_EQ(root->dirtyRect.top, c.rootDirty.top) << c.name;
      EXPECT_EQ(root->dirtyRect.right, c.rootDirty.right) << c.name;
      EXPECT_EQ(root->dirtyRect.bottom, c.rootDirty.bottom) << c.name;
    }
    // Resetting between cases keeps one case's area out of the next one's root rectangle.
    ResetDirtyRects(g_layerRoot->firstChild);
  }
  // Leaves the global clear for later tests.
  g_forceRedraw = 0;
}

// Only the root, the set and the window's frame image are reset. Each gets flags cleared, counter
// 0 moved into counter 1 and then zeroed, and the accumulated rectangle set to the empty sentinel,
// left 999999999 above right -999999999. A plain leaf keeps everything.
TEST(FrameBookkeeping, ResetTouchesLayerSetsAndWindowImagesOnly) {
  CompositorScene scene(16, 16);
  LayerRecord* set = scene.AddSet("W0/s", 6, 6, 1, 1, 2);
  LayerRecord* leaf = scene.AddLeaf("W0/s/b", 2, 2, 1, 1, 1, 0xFF405060u);
  LayerRecord* root = scene.Root();
  LayerRecord* image = g_windows[0]->frameImage;
  leaf->dirty = 1;
  leaf->dirtyRectValid = 1;
  leaf->dirtyCounters[0] = 3;
  image->dirty = 1;
  image->dirtyCounters[0] = 2;
  // The counts are taken before the reset so counter 1 can be checked against them afterwards.
  const uint32_t setCount = set->dirtyCounters[0], rootCount = root->dirtyCounters[0];
  // A nonzero count after building the scene makes the move into counter 1 observable.
  ASSERT_GT(setCount, 0u);
  ResetDirtyRects(g_layerRoot->firstChild);
  for (LayerRecord* r : {root, set, image}) {
    EXPECT_EQ(r->dirty, 0);
    EXPECT_EQ(r->dirtyRectValid, 0);
    EXPECT_EQ(r->dirtyCounters[0], 0u);
    EXPECT_EQ(r->accumulatedRect.left, 999999999);
    EXPECT_EQ(r->accumulatedRect.right, -999999999);
  }
  EXPECT_EQ(set->dirtyCounters[1], setCount);
  EXPECT_EQ(root->dirtyCounters[1], rootCount);
  EXPECT_EQ(image->dirtyCounters[1], 2u);
  // The leaf is not a set: untouched.
  EXPECT_EQ(leaf->dirty, 1);
  EXPECT_EQ(leaf->dirtyRectValid, 1);
  EXPECT_EQ(leaf->dirtyCounters[0], 3u);
}
