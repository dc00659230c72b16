// The oracle for every dirty-rectangle rule: after each frame of random
// edits, the incrementally composited frame equals the same tree composited
// as a whole frame, pixel for pixel, on 1 and on 4 workers.
#include <gtest/gtest.h>

#include "display/dirty.h"
#include "engine/tree.h"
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

TEST(CompositorDifferential, RandomScenesAndEditsMatchAWholeFrameRedraw) {
  for (uint8_t workers : {1, 4}) {
    Workers pool(workers);
    for (uint32_t seed = 1; seed <= 150; seed++) {
      SceneChoices choices(seed * 7919u + workers);
      CompositorScene scene(24, 16);
      scene.Build(choices);
      ASSERT_EQ(scene.FrameMatchesWhole(), -1) << "seed " << seed << " first frame, workers " << int(workers);
      for (int32_t frame = 0; frame < 12; frame++) {
        const int32_t edits = choices.Between(0, 3);
        for (int32_t e = 0; e < edits; e++) scene.Edit(choices);
        ASSERT_EQ(scene.FrameMatchesWhole(), -1)
            << "seed " << seed << " frame " << frame << " workers " << int(workers);
      }
    }
  }
}
