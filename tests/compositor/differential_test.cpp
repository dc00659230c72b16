// The oracle for every dirty-rectangle rule: after each frame of random
// edits, the incrementally composited frame equals the same tree composited
// as a whole frame, pixel for pixel, on 1 and on 4 workers.
#include <gtest/gtest.h>

#include "core/tree.h"
#include "layer/blend.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/workers.h"
#include "scene_gen.h"
#include "support/test_platform.h"

namespace {

struct Workers {
  explicit Workers(uint8_t n) {
    saved = g_workerCount;
    g_workerCount = n;
    if (n > 1) StartWorkerThreads();
  }
  ~Workers() {
    StopWorkerThreads();
    g_workerCount = saved;
  }
  uint8_t saved;
};

// Installs a kernel set for the scope; the scenes' own set (the integer
// extension set, which the first scene made installs) afterwards.
struct KernelSet {
  explicit KernelSet(KernelChoice choice) { InstallKernelSet(choice, true); }
  ~KernelSet() { InstallKernelSet(KERNEL_CHOICE_SSE2, true); }
};

}  // namespace

// A set whose own dirty rectangle covers only its last change: a layer above
// it then changes over another part of it. The root clears that part, and
// the set must draw its children there too.
TEST(CompositorDifferential, ASetRedrawsWhereTheFrameChangedOutsideItsOwnRectangle) {
  CompositorScene s(24, 16);
  s.AddSet("W0/s", 20, 12, 2, 2, 1);
  s.AddLeaf("W0/s/c1", 6, 6, 0, 0, 1, 0xFF00FF00u);
  s.AddLeaf("W0/s/c2", 4, 4, 12, 6, 2, 0xFF0000FFu);
  s.AddLeaf("W0/top", 3, 3, 1, 1, 3, 0x80FF0000u)->hasAlpha = 1;
  ASSERT_EQ(s.FrameMatchesWhole(), -1);
  // c2 moves: the set's rectangle is c2's area.
  s.Move(FindTreeNode(g_layerRoot, "W0/s/c2", 0), 13, 6);
  ASSERT_EQ(s.FrameMatchesWhole(), -1);
  // The layer above c1 moves: only the root is marked.
  s.Move(FindTreeNode(g_layerRoot, "W0/top", 0), 3, 3);
  EXPECT_EQ(s.FrameMatchesWhole(), -1);
}

// Some kernels pair the pixels of a span from its start and round a lone
// last pixel otherwise; a dirty rectangle that cuts such a layer's span
// (here: a small layer above it changes over its last column) must not
// pair the redrawn pixels otherwise than the whole frame does. The layer
// starts on an odd column, so the frame's own pixel pairs (which the dirty
// columns keep) do not line up with its: redrawn from column 10 alone, its
// last column would be a lone pixel instead of the second of a pair.
TEST(CompositorDifferential, ADirtyAreaInsideASpanPairedFromItsStart) {
  struct Case {
    const char* what;
    KernelChoice set;
    void (*style)(LayerRecord* layer);
  };
  const Case cases[] = {
      {"soft-edged mask", KERNEL_CHOICE_SSE2,
       [](LayerRecord* l) {
         snprintf(l->maskPath, LAYER_PATH_MAX, "m");
         l->maskProgress = 200;
         l->maskSlope = 16;
       }},
      {"add at a level", KERNEL_CHOICE_SSE2,
       [](LayerRecord* l) {
         l->blendMode = BLEND_ADD;
         l->alpha = 200;
       }},
      {"screen", KERNEL_CHOICE_SSE2, [](LayerRecord* l) { l->blendMode = BLEND_SCREEN; }},
      {"plain set, source alpha", KERNEL_CHOICE_MMX, [](LayerRecord* l) { l->hasAlpha = 1; }},
  };
  for (const Case& c : cases) {
    KernelSet set(c.set);
    CompositorScene s(24, 16);
    std::mt19937 rng(5);
    s.AddLeaf("W0/under", 24, 16, 0, 0, 1, 0xFF406080u);
    // Columns 5 to 10 of rows 2 to 13, and a hidden mask of the same size.
    LayerRecord* layer = s.AddLeaf("W0/l", 6, 12, 5, 2, 2, 0);
    LayerRecord* mask = s.AddLeaf("W0/m", 6, 12, 0, 0, 0, 0);
    mask->visible = 0;
    for (int32_t i = 0; i < 6 * 12 * 4; i++) {
      layer->pixels[i] = static_cast<uint8_t>(rng());
      mask->pixels[i] = static_cast<uint8_t>(rng());
    }
    c.style(layer);
    // Columns 10 and 11 over the same rows.
    s.AddLeaf("W0/p", 2, 12, 10, 2, 3, 0xFF00FF00u);
    TreeNode* poke = FindTreeNode(g_layerRoot, "W0/p", 0);
    ASSERT_EQ(s.FrameMatchesWhole(), -1) << c.what;
    static_cast<LayerRecord*>(poke->data)->visible = 0;
    MarkLayerDirty(poke);
    EXPECT_EQ(s.FrameMatchesWhole(), -1) << c.what;
  }
}

TEST(CompositorDifferential, RandomScenesAndEditsMatchAWholeFrameRedraw) {
  // The plain kernel set pairs every span from its start; the other set
  // steps most kernels to an 8-byte destination address first.
  for (KernelChoice kernels : {KERNEL_CHOICE_SSE2, KERNEL_CHOICE_MMX}) {
    KernelSet set(kernels);
    for (uint8_t workers : {1, 4}) {
      Workers pool(workers);
      for (uint32_t seed = 1; seed <= 150; seed++) {
        SceneChoices choices(seed * 7919u + workers);
        CompositorScene scene(24, 16);
        scene.Build(choices);
        ASSERT_EQ(scene.FrameMatchesWhole(), -1)
            << "seed " << seed << " first frame, workers " << int(workers) << ", kernel set " << int(kernels);
        for (int32_t frame = 0; frame < 12; frame++) {
          const int32_t edits = choices.Between(0, 3);
          for (int32_t e = 0; e < edits; e++) scene.Edit(choices);
          ASSERT_EQ(scene.FrameMatchesWhole(), -1) << "seed " << seed << " frame " << frame << " workers "
                                                   << int(workers) << ", kernel set " << int(kernels);
        }
      }
    }
  }
}
