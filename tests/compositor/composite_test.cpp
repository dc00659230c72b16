// The compositor on small hand-made scenes: the dirty-rectangle rules, the
// start layer, the zero fill, masks, the blend job chosen per layer, layer
// sets in window drawing and in their own images, and the tones.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/mainloop.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/workers.h"
#include "scene_gen.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"

namespace {

// Job codes posted by the compositor during the frames drawn under a Recorder, in posting order.
std::vector<int32_t> g_posts;
int32_t g_zeroFills = 0;
KernelFillZero g_realFillZero = nullptr;

void RecordPost(int32_t code) { g_posts.push_back(code); }
// Counts each zero fill and forwards it to the saved real kernel, so the pixels still come out
// right.
void CountingFillZero(uint8_t* dst, int32_t bytes) {
  g_zeroFills++;
  g_realFillZero(dst, bytes);
}

// Records the blend posts and zero fills of the frames drawn in its scope.
struct Recorder {
  // Installs the observer and the counting fill kernel for its scope; the destructor puts the real
  // kernel back, so no later test keeps counting.
  Recorder() {
    g_posts.clear();
    g_zeroFills = 0;
    g_compositorPostObserver = RecordPost;
    g_realFillZero = g_kernels.fillZero;
    g_kernels.fillZero = CountingFillZero;
  }
  ~Recorder() {
    g_compositorPostObserver = nullptr;
    g_kernels.fillZero = g_realFillZero;
  }
};

// Looks a layer path up under the layer root; RenderLayerSet calls elsewhere in this file pass
// mode 1 instead of the default 0.
TreeNode* Node(const char* path, int32_t mode = 0) { return FindTreeNode(g_layerRoot, path, mode); }

// Pixels are 4 bytes each, row after row. In an 8-wide image, pixel (3, 3) starts at byte (3 * 8 +
// 3) * 4 = 108. memcpy avoids an unaligned read, and size_t keeps the offset from overflowing int.
uint32_t PixelOf(const LayerRecord* r, int32_t x, int32_t y) {
  uint32_t p;
  memcpy(&p, r->pixels + (static_cast<size_t>(y) * r->width + x) * 4, 4);
  return p;
}

uint32_t FramePixel(const CompositorScene& s, int32_t x, int32_t y) { return PixelOf(s.Root(), x, y); }

// A non-zero pattern, so any area the frame zero-fills or draws over can be told apart from one
// left untouched.
void FillRoot(CompositorScene& s, uint32_t v) {
  for (int32_t i = 0; i < s.width * s.height; i++) memcpy(s.Root()->pixels + i * 4, &v, 4);
}

// A first frame drawn and forgotten, so that each case starts clean.
void Settle(CompositorScene& s) { s.Frame(); }

}  // namespace

TEST(CompositorEdges, DirtyRectangleRulesAndDrawingDecisions) {
  struct Case {
    const char* name;
    std::function<void(CompositorScene&)> run;
  };
  const Case cases[] = {
      {"a rectangle refused by a set stays refused on the way up",
       [](CompositorScene& s) {
         // Arguments are width, height, x and y. The leaf at x 10 lies outside this 4 x 4 set, so
         // its clamped rectangle is empty: MarkLayerDirty returns 0 and neither the set nor the
         // root is marked dirty.
         LayerRecord* set = s.AddSet("W0/s", 4, 4, 2, 2, 1);
         s.AddLeaf("W0/s/a", 2, 2, 10, 0, 1, 0xFF0000FFu);
         ResetDirtyRects(g_layerRoot->firstChild);
         EXPECT_EQ(MarkLayerDirty(Node("W0/s/a")), 0);
         EXPECT_EQ(set->dirty, 0);
         EXPECT_EQ(s.Root()->dirty, 0);
       }},
      {"a sizeless set takes any rectangle unclamped",
       [](CompositorScene& s) {
         // With no size, the set does not clamp. The 3 x 2 leaf at (100, -50) gives left 100, top
         // -50, right 100 + 3 - 1 = 102 and bottom -50 + 2 - 1 = -49, so right and bottom are
         // inclusive.
         LayerRecord* set = s.AddSet("W0/z", 0, 0, 0, 0, 1);
         s.AddLeaf("W0/z/a", 3, 2, 100, -50, 1, 0xFF0000FFu);
         ResetDirtyRects(g_layerRoot->firstChild);
         MarkLayerDirty(Node("W0/z/a"));
         EXPECT_EQ(set->dirtyRect.left, 100);
         EXPECT_EQ(set->dirtyRect.top, -50);
         EXPECT_EQ(set->dirtyRect.right, 102);
         EXPECT_EQ(set->dirtyRect.bottom, -49);
       }},
      {"two changes in opposite corners give their bounding box",
       [](CompositorScene& s) {
         s.AddLeaf("W0/a", 1, 1, 0, 0, 1, 0xFF0000FFu);
         s.AddLeaf("W0/b", 1, 1, 7, 7, 1, 0xFF0000FFu);
         // Pixels (0, 0) and (7, 7) combine to the inclusive box 0..7 in both directions on the
         // root.
         ResetDirtyRects(g_layerRoot->firstChild);
         MarkLayerDirty(Node("W0/a"));
         MarkLayerDirty(Node("W0/b"));
         const LayerRect& r = s.Root()->dirtyRect;
         EXPECT_EQ(r.left, 0);
         EXPECT_EQ(r.top, 0);
         EXPECT_EQ(r.right, 7);
         EXPECT_EQ(r.bottom, 7);
       }},
      {"an opaque full-frame layer on top is the only one drawn, with no zero fill",
       [](CompositorScene& s) {
         s.AddLeaf("W0/under", 8, 8, 0, 0, 1, 0xFF00FF00u);
         // The opaque top layer covers the whole 8 x 8 frame, so the layer under it is skipped and
         // no zero fill is needed.
         s.AddLeaf("W0/top", 8, 8, 0, 0, 2, 0xFF0000FFu);
         Recorder rec;
         s.Frame();
         EXPECT_EQ(g_posts, std::vector<int32_t>{JOB_BLEND});
         EXPECT_EQ(g_zeroFills, 0);
         EXPECT_EQ(FramePixel(s, 3, 3), 0xFF0000FFu);
       }},
      {"an uncovered dirty area is zero-filled before the layers",
       [](CompositorScene& s) {
         // The first frame is drawn and forgotten. The root is then filled with a pattern and
         // wholly dirtied, so every pixel outside the 2 x 2 layer at (3, 3) must be zero-filled.
         Settle(s);
         FillRoot(s, 0x55555555u);
         s.AddLeaf("W0/a", 2, 2, 3, 3, 1, 0xFF0000FFu);
         MarkWholeImageDirty(s.Root());
         s.Frame();
         EXPECT_EQ(FramePixel(s, 0, 0), 0u);
         EXPECT_EQ(FramePixel(s, 7, 7), 0u);
         EXPECT_EQ(FramePixel(s, 4, 4), 0xFF0000FFu);
       }},
      {"mask progress 0 hides the layer",
       [](CompositorScene& s) {
         // A hidden layer still works as a mask, named by its path relative to the window ("m").
         s.AddLeaf("W0/m", 4, 4, 0, 0, 0, 0xFFFFFFFFu)->visible = 0;
         LayerRecord* a = s.AddLeaf("W0/a", 4, 4, 0, 0, 1, 0xFF0000FFu);
         snprintf(a->maskPath, LAYER_PATH_MAX, "m");
         a->maskProgress = 0;
         Recorder rec;
         s.Frame();
         EXPECT_TRUE(g_posts.empty());
         EXPECT_EQ(FramePixel(s, 1, 1), 0u);
       }},
      {"a mask naming no layer draws the layer unmasked",
       [](CompositorScene& s) {
         LayerRecord* a = s.AddLeaf("W0/a", 4, 4, 0, 0, 1, 0xFF0000FFu);
         // A mask path that finds no layer is ignored, so the plain blend is posted.
         snprintf(a->maskPath, LAYER_PATH_MAX, "nothing");
         a->maskProgress = 100;
         Recorder rec;
         s.Frame();
         EXPECT_EQ(g_posts, std::vector<int32_t>{JOB_BLEND});
         EXPECT_EQ(FramePixel(s, 1, 1), 0xFF0000FFu);
       }},
      {"slope 256 at progress 128 weighs mask values from 128 up fully, below not at all",
       [](CompositorScene& s) {
         LayerRecord* m = s.AddLeaf("W0/m", 4, 1, 0, 0, 0, 0xFF000000u);
         m->visible = 0;
         const uint8_t blues[4] = {0, 127, 128, 255};
         // The first byte of each mask pixel is set to 0, 127, 128 and 255. At progress 128 with
         // slope 256, the values below 128 weigh nothing, leaving pixels 0 and 1 at zero, and the
         // values from 128 up leave the layer's colour fully.
         for (int32_t x = 0; x < 4; x++) m->pixels[x * 4] = blues[x];
         LayerRecord* a = s.AddLeaf("W0/a", 4, 1, 0, 0, 1, 0xFF0000FFu);
         snprintf(a->maskPath, LAYER_PATH_MAX, "m");
         a->maskProgress = 128;
         a->maskSlope = 256;
         Recorder rec;
         s.Frame();
         EXPECT_EQ(g_posts, std::vector<int32_t>{JOB_BLEND_MASKED});
         EXPECT_EQ(FramePixel(s, 0, 0), 0u);
         EXPECT_EQ(FramePixel(s, 1, 0), 0u);
         EXPECT_EQ(FramePixel(s, 2, 0) & 0xFFFFFFu, 0x0000FFu);
         EXPECT_EQ(FramePixel(s, 3, 0) & 0xFFFFFFu, 0x0000FFu);
       }},
      {"layers attached to textures or a player are not drawn",
       [](CompositorScene& s) {
         // Both attach kinds keep the layers out of window compositing, so nothing is posted.
         s.AddLeaf("W0/a", 4, 4, 0, 0, 1, 0xFF0000FFu)->attachKind = LAYER_ATTACH_TEXTURES;
         s.AddLeaf("W0/b", 4, 4, 4, 4, 1, 0xFF0000FFu)->attachKind = LAYER_ATTACH_EMOTE;
         Recorder rec;
         s.Frame();
         EXPECT_TRUE(g_posts.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh 8 x 8 scene for each case, so no case sees layers or dirty rectangles from another.
    CompositorScene scene(8, 8);
    c.run(scene);
  }
}

TEST(CompositorJobs, EachLayerPostsTheJobItsAlphaAndMaskCallFor) {
  struct Case {
    uint8_t hasAlpha;
    const char* mask;
    int16_t progress;
    int32_t job;
  };
  // Progress 256 behaves as no mask and posts the unmasked job; progress 100 with a mask posts the
  // masked job. hasAlpha picks between the plain and the alpha blend.
  const Case cases[] = {
      {0, "", 256, JOB_BLEND},          {0, "m", 100, JOB_BLEND_MASKED},
      {0, "m", 256, JOB_BLEND},         {1, "", 256, JOB_ALPHA_BLEND},
      {1, "m", 100, JOB_ALPHA_BLEND_MASKED}, {1, "m", 256, JOB_ALPHA_BLEND},
  };
  for (const Case& c : cases) {
    CompositorScene s(8, 8);
    // The mask matches the layer's 4 x 4 size; a different size is fatal, as the next test shows.
    s.AddLeaf("W0/m", 4, 4, 0, 0, 0, 0xFF000080u)->visible = 0;
    LayerRecord* a = s.AddLeaf("W0/a", 4, 4, 1, 1, 1, 0x800000FFu);
    a->hasAlpha = c.hasAlpha;
    snprintf(a->maskPath, LAYER_PATH_MAX, "%s", c.mask);
    a->maskProgress = c.progress;
    Recorder rec;
    s.Frame();
    EXPECT_EQ(g_posts, std::vector<int32_t>{c.job}) << int(c.hasAlpha) << " '" << c.mask << "' " << c.progress;
  }
}

TEST(CompositorJobs, AMaskOfAnotherSizeIsFatal100310AndEndsTheFrame) {
  FakePlatform platform;
  ResetErrorState();
  // A text that shows every argument of the report.
  RegisteredGame game("errtext 100310 \"%s %dx%d / %s %dx%d\"\nscript 0\nlabel SYSTEM_START\n");
  ASSERT_TRUE(game.assembled) << game.errors;
  ASSERT_EQ(LoadErrorTexts(), 0);
  CompositorScene s(8, 8);
  // The mask is 3 x 4 against a 4 x 4 layer, so the frame returns -1, reports fatal error 100310
  // as "a 4x4 / m 3x4" and sets g_quit to 1.
  s.AddLeaf("W0/m", 3, 4, 0, 0, 0, 0xFF000080u)->visible = 0;
  LayerRecord* a = s.AddLeaf("W0/a", 4, 4, 1, 1, 1, 0xFF0000FFu);
  snprintf(a->maskPath, LAYER_PATH_MAX, "m");
  a->maskProgress = 100;
  EXPECT_EQ(DrawWindowFrame(0), -1);
  ASSERT_EQ(platform.errors.size(), 1u);
  EXPECT_EQ(platform.errors[0].number, 100310u);
  EXPECT_EQ(platform.errors[0].fatal, 1);
  EXPECT_NE(platform.errors[0].message.find("a 4x4 / m 3x4"), std::string::npos) << platform.errors[0].message;
  EXPECT_EQ(g_quit.load(), 1);
  FreeErrorTexts();
  ResetErrorState();
}

TEST(CompositorSets, ASetRenderedIntoItsImageIsThenBlendedAsAnImage) {
  CompositorScene s(8, 8);
  // P holds set S (4 x 4 at 2, 2) holding one red pixel at 1, 1.
  LayerRecord* p = s.AddSet("W0/p", 8, 8, 0, 0, 1);
  LayerRecord* inner = s.AddSet("W0/p/s", 4, 4, 2, 2, 1);
  s.AddLeaf("W0/p/s/a", 1, 1, 1, 1, 1, 0xFF0000FFu);
  // Half alpha on the inner set, which applies when its finished image is blended into P.
  inner->alpha = 128;
  MarkWholeImageDirty(p);
  MarkWholeImageDirty(inner);
  ASSERT_EQ(RenderLayerSet(Node("W0/p", 1)), 0);
  // S's own image, opaque (a rendered set has no per-pixel alpha).
  EXPECT_EQ(inner->hasAlpha, 0);
  EXPECT_EQ(PixelOf(inner, 1, 1), 0xFF0000FFu);
  EXPECT_EQ(PixelOf(inner, 0, 0), 0u);
  // Blended into P at half alpha: red at 3, 3 is half of 0xFF over black.
  EXPECT_GT(PixelOf(p, 3, 3) & 0xFF, 0x70u);
  EXPECT_LT(PixelOf(p, 3, 3) & 0xFF, 0x90u);
  EXPECT_EQ(PixelOf(p, 0, 0), 0u);
}

TEST(CompositorSets, ATonedSetInsideASetIsTonedFromItsFinishedImage) {
  // The inner set's drawing may wait in the blend queue; its tone reads its
  // image, so the image must be finished first.
  CompositorScene s(8, 8);
  LayerRecord* p = s.AddSet("W0/p", 8, 8, 0, 0, 1);
  LayerRecord* inner = s.AddSet("W0/p/s", 4, 4, 2, 2, 1);
  s.AddLeaf("W0/p/s/a", 2, 2, 1, 1, 1, 0xFF2040C0u);
  inner->toneColor = 0xFF4000;
  MarkWholeImageDirty(p);
  MarkWholeImageDirty(inner);
  ASSERT_EQ(RenderLayerSet(Node("W0/p", 1)), 0);
  const uint32_t leaf = 0xFF2040C0u;
  uint32_t want;
  // The expected pixel is the same tone applied directly to one leaf pixel; the inequality after
  // it shows the tone really changed the colour.
  ApplyColorTone(reinterpret_cast<uint8_t*>(&want), reinterpret_cast<const uint8_t*>(&leaf), 0, 0, 0, 0, 1, 1, 1, 1,
                 0xFF4000);
  EXPECT_EQ(PixelOf(p, 3, 3), want);
  EXPECT_NE(want, leaf);
}

TEST(CompositorSets, InWindowDrawingASetsOwnSettingsAreNotApplied) {
  std::vector<uint32_t> frames[2];
  for (int32_t styled = 0; styled < 2; styled++) {
    CompositorScene s(8, 8);
    // In window drawing, the set's visibility, alpha, blend mode, tone and mask are all ignored,
    // so both passes must give the same frame.
    LayerRecord* set = s.AddSet("W0/s", 6, 6, 1, 1, 1);
    s.AddLeaf("W0/s/a", 3, 3, 1, 1, 1, 0xFF204080u);
    if (styled) {
      set->visible = 0;
      set->alpha = 40;
      set->blendMode = 3;
      set->toneColor = 0xFF0000;
      set->toneLevel = 0;
      snprintf(set->maskPath, LAYER_PATH_MAX, "s/a");
      set->maskProgress = 10;
    }
    s.Frame();
    frames[styled] = s.FramePixels();
  }
  EXPECT_EQ(frames[0], frames[1]);
  // The leaf sits at (1, 1) inside a set at (1, 1), so it lands at frame pixel (2, 2), index 2 * 8
  // + 2 = 18.
  EXPECT_EQ(frames[1][2 * 8 + 2], 0xFF204080u);
}

TEST(CompositorTones, ALayerBackToNeutralShowsItsOwnImage) {
  CompositorScene s(8, 8);
  LayerRecord* a = s.AddLeaf("W0/a", 4, 4, 0, 0, 1, 0xFF204080u);
  // Colour 0 at level 0 turns the pixel black and keeps its alpha byte, giving 0xFF000000.
  a->toneColor = 0x000000;
  a->toneLevel = 0;
  s.Frame();
  EXPECT_EQ(FramePixel(s, 1, 1), 0xFF000000u);
  // Colour 0x808080 at level 128 counts as neutral, so the frame shows the layer's own colour
  // again.
  a->toneColor = 0x808080;
  a->toneLevel = 128;
  MarkLayerDirty(Node("W0/a"));
  s.Frame();
  EXPECT_EQ(FramePixel(s, 1, 1), 0xFF204080u);
  // Its own image was never touched.
  uint32_t own;
  // The tone was applied to what was drawn, not to the layer's own pixels.
  memcpy(&own, a->pixels, 4);
  EXPECT_EQ(own, 0xFF204080u);
}

TEST(CompositorTones, ASetRenderedByACommandAndDrawnInTheSameFrameIsTonedOnce) {
  CompositorScene s(8, 8);
  LayerRecord* set = s.AddSet("W0/s", 8, 8, 0, 0, 1);
  LayerRecord* a = s.AddLeaf("W0/s/a", 4, 4, 0, 0, 1, 0xFF204080u);
  a->toneColor = 0xC0C0C0;
  MarkWholeImageDirty(set);
  // The set is rendered with the leaf's tone, then drawn again in the same frame; the frame must
  // hold the colour toned once, not twice.
  ASSERT_EQ(RenderLayerSet(Node("W0/s", 1)), 0);
  s.Frame();  // the same frame: the window draws the set's children again
  uint8_t once[8] = {};
  ApplyColorTone(once, a->pixels, 0, 0, 0, 0, 1, 1, 1, 1, 0xC0C0C0);
  uint32_t want;
  memcpy(&want, once, 4);
  EXPECT_EQ(FramePixel(s, 1, 1), want);
  EXPECT_NE(want, 0xFF204080u);
  // Drawn again in a later frame: still toned once.
  MarkLayerDirty(Node("W0/s/a"));
  s.Frame();
  EXPECT_EQ(FramePixel(s, 1, 1), want);
}

TEST(CompositorWindow, AWindowThatIsNotDrawableIsNotComposited) {
  CompositorScene s(8, 8);
  s.AddLeaf("W0/a", 4, 4, 0, 0, 1, 0xFF0000FFu);
  Recorder rec;
  // Each of the three conditions on its own (window not shown, root hidden, root not dirty) gives
  // 0 and posts nothing; only a dirty, visible root in a shown window posts a job.
  g_windows[0]->shown = 0;
  EXPECT_EQ(DrawWindowFrame(0), 0);
  g_windows[0]->shown = 1;
  s.Root()->visible = 0;
  EXPECT_EQ(DrawWindowFrame(0), 0);
  s.Root()->visible = 1;
  s.Root()->dirty = 0;
  EXPECT_EQ(DrawWindowFrame(0), 0);
  EXPECT_TRUE(g_posts.empty());
  s.Root()->dirty = 1;
  EXPECT_EQ(DrawWindowFrame(0), 0);
  EXPECT_EQ(g_posts.size(), 1u);
}

// Layers with alpha that are wholly clear over what they would draw are not
// blended, and one wholly opaque over the window's dirty area hides the
// layers below it and the zero fill, as long as the frame's rows are whole
// pixel pairs and nothing below could report an error. Either way the
// pixels equal those drawn through every blend: the reference gives every
// layer a mask naming no layer, which blends the same way without the
// shortcuts.
TEST(CompositorShortcuts, ClearAndOpaqueLayersWithAlphaGiveThePixelsOfEveryBlend) {
  struct Layer {
    int32_t w, h, x, y;
    uint32_t colour;
    uint32_t rightHalf;  // the colour of the right half (0: the same)
    const char* mask;
  };
  struct Case {
    const char* name;
    int32_t frameWidth;
    std::vector<Layer> layers;
    size_t posts;
    bool zeroFill;
  };
  // "Opaque" and "clear" come from the top byte of the colour: 0xFF and 0x00. The 0x80 base layer
  // is never a cover, so the fill stays unless an opaque layer covers the whole frame. Width 15
  // and column 3 break the pixel pairs and keep every blend.
  const Case cases[] = {
      {"an opaque layer over the whole frame is the only one drawn",
       16,
       {{16, 8, 0, 0, 0x80102030u, 0, ""}, {16, 8, 0, 0, 0xFF405060u, 0, ""}},
       1,
       false},
      {"an opaque layer over part of the frame hides nothing",
       16,
       {{16, 8, 0, 0, 0x80102030u, 0, ""}, {8, 8, 0, 0, 0xFF405060u, 0, ""}},
       2,
       true},
      {"a clear layer is not blended",
       16,
       {{16, 8, 0, 0, 0x80102030u, 0, ""}, {16, 8, 0, 0, 0x00405060u, 0, ""}},
       1,
       true},
      {"a layer half clear and half opaque is blended",
       16,
       {{16, 8, 0, 0, 0x80102030u, 0, ""}, {16, 8, 0, 0, 0x00405060u, 0xFF708090u, ""}},
       2,
       true},
      {"a layer below with a mask path keeps the layers below drawn",
       16,
       {{16, 8, 0, 0, 0x80102030u, 0, "nothing"}, {16, 8, 0, 0, 0xFF405060u, 0, ""}},
       2,
       true},
      {"a layer with a mask path is no cover",
       16,
       {{16, 8, 0, 0, 0x80102030u, 0, ""}, {16, 8, 0, 0, 0xFF405060u, 0, "nothing"}},
       2,
       true},
      {"a frame of odd width keeps every blend",
       15,
       {{15, 8, 0, 0, 0x80102030u, 0, ""}, {15, 8, 0, 0, 0x00405060u, 0, ""}, {15, 8, 0, 0, 0xFF405060u, 0, ""}},
       3,
       true},
      {"a clear layer at an odd column is blended",
       16,
       {{16, 8, 0, 0, 0x80102030u, 0, ""}, {4, 4, 3, 2, 0x00405060u, 0, ""}},
       2,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompositorScene s(c.frameWidth, 8);
    std::vector<LayerRecord*> layers;
    for (size_t i = 0; i < c.layers.size(); i++) {
      const Layer& l = c.layers[i];
      // Numbered gives l0, l1 and so on. Their order values rise with i, so each later layer sits
      // above the earlier ones, as order 2 sat over order 1 in the opaque-cover case above.
      LayerRecord* a = s.AddLeaf(Numbered("W0/l", static_cast<int32_t>(i)), l.w, l.h, l.x, l.y,
                                 static_cast<int64_t>(i) + 1, l.colour);
      // Every layer has alpha, since the shortcuts being tested only apply to such layers.
      a->hasAlpha = 1;
      snprintf(a->maskPath, LAYER_PATH_MAX, "%s", l.mask);
      // Only the right half is recoloured: for width 16, columns 8 to 15 of every row.
      if (l.rightHalf != 0) {
        for (int32_t y = 0; y < l.h; y++) {
          for (int32_t x = l.w / 2; x < l.w; x++) memcpy(a->pixels + (y * l.w + x) * 4, &l.rightHalf, 4);
        }
      }
      layers.push_back(a);
    }
    std::vector<uint32_t> fast;
    {
      // Refilled and wholly dirtied before each pass, so both passes start from the same pixels
      // and draw every layer.
      FillRoot(s, 0x55555555u);
      MarkWholeImageDirty(s.Root());
      s.Root()->dirty = 1;
      Recorder rec;
      s.Frame();
      EXPECT_EQ(g_posts.size(), c.posts);
      EXPECT_EQ(g_zeroFills > 0, c.zeroFill);
      fast = s.FramePixels();
    }
    // A mask naming no layer draws the same pixels but turns off both shortcuts, which makes this
    // second pass the reference.
    for (LayerRecord* a : layers) snprintf(a->maskPath, LAYER_PATH_MAX, "nothing");
    FillRoot(s, 0x55555555u);
    MarkWholeImageDirty(s.Root());
    s.Root()->dirty = 1;
    s.Frame();
    EXPECT_EQ(s.FramePixels(), fast);
  }
}
