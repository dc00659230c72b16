// Random layer scenes for the compositor's differential check: a window 0
// with its root layer set, leaves with alpha, masks, tones and blend modes,
// sized and sizeless layer sets nested up to three deep, positions partly
// off the frame, and random edits that mark what they change the way the
// layer commands do. Driven by a random engine or by the bytes of a fuzzer
// input (gtest-free, so the fuzz target links it too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct TreeNode;
struct LayerRecord;

// Choices from a seeded engine, or from input bytes (0 once they run out).
struct SceneChoices {
  explicit SceneChoices(uint32_t seed) : rng(seed), random(true) {}
  SceneChoices(const uint8_t* bytes, size_t size) : data(bytes), size(size), random(false) {}
  // 0..n - 1.
  uint32_t Below(uint32_t n);
  int32_t Between(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(Below(static_cast<uint32_t>(hi - lo + 1)));
  }
  bool Exhausted() const { return !random && pos >= size; }

  std::mt19937 rng;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  bool random;
};

struct CompositorScene {
  // Window 0 of width x height with its root "W0"; the layer tree and the
  // window records are made here and freed by the destructor.
  CompositorScene(int32_t width, int32_t height);
  ~CompositorScene();
  CompositorScene(const CompositorScene&) = delete;
  CompositorScene& operator=(const CompositorScene&) = delete;

  // Adds random sets, leaves and mask layers.
  void Build(SceneChoices& c);
  // One random edit, marked dirty as the commands mark it.
  void Edit(SceneChoices& c);
  // A frame drawn incrementally, then the same tree drawn as a whole frame:
  // -1 when both pictures are equal, else the first differing pixel. The
  // frame's bookkeeping is then reset, as the frame step does.
  int64_t FrameMatchesWhole();
  // The frame step's drawing part: pending changes, window 0, reset.
  void Frame();

  // Adders (also for hand-made fixtures); paths from the tree root.
  LayerRecord* AddSet(const std::string& path, int32_t w, int32_t h, int64_t x, int64_t y, int64_t z);
  LayerRecord* AddLeaf(const std::string& path, int32_t w, int32_t h, int64_t x, int64_t y, int64_t z,
                       uint32_t colour);
  // Moves a leaf or a set, marking the old and the new area.
  void Move(TreeNode* node, int64_t x, int64_t y);
  // Marks a node's area dirty (a leaf's, or a set's children's).
  void Mark(TreeNode* node);

  LayerRecord* Root() const;
  std::vector<uint32_t> FramePixels() const;

  std::vector<TreeNode*> leaves;
  std::vector<TreeNode*> sets;  // "W0" first
  std::vector<std::string> maskNames;
  int32_t width, height;
  int32_t serial = 0;
};
