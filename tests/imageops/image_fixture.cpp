/*
 * Builds layers under W0 in the layer tree and converts between layer records and iref::Image, so
 * the tests can compare the engine with the model. RandomLayer and BareLayer make the layers,
 * ImageOf and SetImage move pixels across, Rec casts a node's data to its record, and Difference
 * reports the first mismatch.
 */
#include "image_fixture.h"

#include <cstdio>
#include <cstring>

#include "core/tree.h"

TreeNode* RandomLayer(const char* name, int32_t w, int32_t h, std::mt19937& rng, bool hasAlpha, bool opaque) {
  const std::string path = std::string("W0/") + name;
  LayerRecord* rec = CreateBlankLayerImage(path.c_str(), w, h, 1, 0);
  if (!rec) return nullptr;
  // Counting in 64 bits keeps w * h from overflowing. Each pixel is one generator word copied as
  // four bytes.
  for (int64_t i = 0; i < int64_t{w} * h; ++i) {
    uint32_t p = static_cast<uint32_t>(rng());
    if (opaque) p |= 0xFF000000u;
    memcpy(rec->pixels + i * 4, &p, 4);
  }
  rec->hasAlpha = hasAlpha ? 1 : 0;
  // The blank image call returns the record, so the node is looked up by its path.
  return FindTreeNode(g_layerRoot, path.c_str(), 0);
}

TreeNode* BareLayer(const char* name) {
  const std::string path = std::string("W0/") + name;
  TreeNode* node = CreateTreeNode(g_layerRoot, path.c_str(), TREE_LEAF, 1);
  // Called only so the node gets its record; the return value is not needed.
  GetLayerRecord(node);
  return node;
}

LayerRecord* Rec(const TreeNode* node) { return node ? static_cast<LayerRecord*>(node->data) : nullptr; }

iref::Image ImageOf(const TreeNode* node) {
  const LayerRecord* rec = Rec(node);
  iref::Image image;
  image.width = rec->width;
  image.height = rec->height;
  image.pixels.resize(static_cast<size_t>(rec->width) * rec->height);
  // A record without pixels reads as zero pixels of the record's size.
  if (rec->pixels) memcpy(image.pixels.data(), rec->pixels, image.pixels.size() * 4);
  return image;
}

void SetImage(TreeNode* node, const iref::Image& image) {
  LayerRecord* rec = Rec(node);
  // A null block asks for a fresh one of the image's size, which is filled and then given to the
  // record.
  uint8_t* block = ResizeLayerImageBlock(nullptr, image.width, image.height, "");
  memcpy(block, image.pixels.data(), image.pixels.size() * 4);
  ReplaceLayerPixels(rec, block, image.width, image.height);
}

std::string Difference(const iref::Image& got, const iref::Image& want) {
  char text[160];
  // A size mismatch is reported before any pixel is compared.
  if (got.width != want.width || got.height != want.height) {
    snprintf(text, sizeof text, "size %dx%d, want %dx%d", got.width, got.height, want.width, want.height);
    return text;
  }
  for (int32_t y = 0; y < got.height; ++y) {
    for (int32_t x = 0; x < got.width; ++x) {
      // Rows are scanned top to bottom, so the report names the topmost, then leftmost,
      // difference.
      if (got.At(x, y) == want.At(x, y)) continue;
      snprintf(text, sizeof text, "(%d, %d) of %dx%d: %08x, want %08x", x, y, got.width, got.height, got.At(x, y),
               want.At(x, y));
      return text;
    }
  }
  return "";
}
