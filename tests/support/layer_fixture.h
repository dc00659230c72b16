// A layer tree for one test: the tree's root and window 0's root layer set
// "W0" with an image, the current layer path "W0", the decode step replaced
// by a small decoder of test images, and everything freed afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "layer/layer.h"

struct TreeNode;

// The test image format: byte 0 the width, byte 1 the height. Pixel (x, y)
// is opaque with red x, green y and blue x * 10 + y.
std::string TestImage(uint8_t width, uint8_t height);
uint32_t TestImagePixel(int32_t x, int32_t y);

struct DecodeCall {
  std::string path;
  int32_t type;
};

struct LayerTreeFixture {
  explicit LayerTreeFixture(int32_t width = 64, int32_t height = 48);
  ~LayerTreeFixture();
  LayerTreeFixture(const LayerTreeFixture&) = delete;
  LayerTreeFixture& operator=(const LayerTreeFixture&) = delete;

  // A node by its path from the tree root ("W0/a"); mode as FindTreeNode.
  TreeNode* Node(const char* path, int32_t mode = 0) const;
  LayerRecord* Record(const char* path, int32_t mode = 0) const;
  LayerRecord* Window() const { return Record("W0", 1); }
  // Forgets every dirty mark of the layer sets, as the end of a frame does.
  void ClearDirty() const;

  std::vector<DecodeCall> decodes;
};

// Frees the layer tree below g_layerRoot (records by their reference
// counts) and the root itself, and clears g_layerRoot.
void FreeLayerTree();

uint32_t PixelAt(const LayerRecord* rec, int32_t x, int32_t y);
