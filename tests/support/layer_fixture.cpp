/*
 * Sets up a layer tree for one test: a calloc'd root with a plain record, the window layer set
 * "W0" with a blank image, the current path, and the image-decode hook pointed at a decoder of
 * two-byte test images. The fixture stores itself in s_current so that the decoder, a free
 * function, can log each request into decodes. Only the fixture constructed last receives those
 * records. Teardown frees the tree through reference counts, restores the globals and engine
 * calls, and clears s_current.
 */
#include "support/layer_fixture.h"

#include <cstdlib>
#include <cstring>

#include "core/enginecalls.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/tree.h"
#include "layer/layer.h"
#include "script/binder.h"

namespace {

LayerTreeFixture* s_current = nullptr;

int32_t DecodeTestImage(const char* path, FileLocation* file, LayerRecord* layer, int32_t type) {
  // The request is logged before any check, so decodes that fail are recorded too.
  if (s_current) s_current->decodes.push_back({path, type});
  // A test image needs at least its width and height bytes; a missing file, a missing layer or
  // shorter data fails with -1.
  if (!file || !layer || file->size < 2) return -1;
  const int32_t w = file->data[0], h = file->data[1];
  uint8_t* image = ResizeLayerImageBlock(nullptr, w, h, path);
  if (!image) return -1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t p = TestImagePixel(x, y);
      // Rows are packed at width * 4 bytes; for a 3 x 2 image, pixel (2, 1) lands at byte (1 * 3 +
      // 2) * 4 = 20.
      memcpy(image + (static_cast<size_t>(y) * w + x) * 4, &p, 4);
    }
  }
  ReplaceLayerPixels(layer, image, w, h);
  return 0;
}

void FreeLayerSubtree(TreeNode* node) {
  // Children are freed before their parent, and the next sibling is saved first because freeing a
  // child frees its node.
  for (TreeNode* c = node->firstChild; c;) {
    TreeNode* next = c->nextSibling;
    FreeLayerSubtree(c);
    c = next;
  }
  auto* rec = static_cast<LayerRecord*>(node->data);
  // Records below the root may be shared, so each is freed only when its count reaches zero. The
  // root's record came from calloc and is not a counted record.
  if (rec && node->parent) {
    if (--rec->refCount == 0) FreeLayerRecord(rec);
  } else {
    free(rec);  // the tree root's plain record
  }
  FreeTreeNode(node);
}

void ClearSubtree(TreeNode* node) {
  for (TreeNode* c = node->firstChild; c; c = c->nextSibling) {
    auto* rec = static_cast<LayerRecord*>(c->data);
    if (rec) {
      rec->dirty = 0;
      rec->dirtyRectValid = 0;
      rec->dirtyCounters[0] = 0;
      rec->fullRedraw = 0;
    }
    ClearSubtree(c);
  }
}

}  // namespace

std::string TestImage(uint8_t width, uint8_t height) {
  std::string s;
  s.push_back(static_cast<char>(width));
  s.push_back(static_cast<char>(height));
  return s;
}

// Example: (3, 4) gives 0xFF030422, with red 3, green 4 and blue 3 * 10 + 4 = 34.
uint32_t TestImagePixel(int32_t x, int32_t y) {
  return 0xFF000000u | static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y) << 8 |
         static_cast<uint32_t>((x * 10 + y) & 0xFF);
}

LayerTreeFixture::LayerTreeFixture(int32_t width, int32_t height) {
  s_current = this;
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  // A plain zeroed record, which FreeLayerSubtree releases with free rather than FreeLayerRecord.
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  snprintf(g_layerPath, sizeof g_layerPath, "W0");
  CreateBlankLayerImage("W0", width, height, 1, 1);
  memset(g_commandErrorChecks, 1, sizeof g_commandErrorChecks);
  g_forceRedraw = 0;
  g_captureLayer = nullptr;
  g_engineCalls.requestImageDecode = DecodeTestImage;
}

void FreeLayerTree() {
  if (g_layerRoot) FreeLayerSubtree(g_layerRoot);
  g_layerRoot = nullptr;
}

LayerTreeFixture::~LayerTreeFixture() {
  FreeLayerTree();
  g_captureLayer = nullptr;
  g_forceRedraw = 0;
  memset(g_commandErrorChecks, 1, sizeof g_commandErrorChecks);
  ResetEngineCalls();
  s_current = nullptr;
}

TreeNode* LayerTreeFixture::Node(const char* path, int32_t mode) const { return FindTreeNode(g_layerRoot, path, mode); }

LayerRecord* LayerTreeFixture::Record(const char* path, int32_t mode) const {
  TreeNode* n = Node(path, mode);
  return n ? static_cast<LayerRecord*>(n->data) : nullptr;
}

void LayerTreeFixture::ClearDirty() const { ClearSubtree(g_layerRoot); }

uint32_t PixelAt(const LayerRecord* rec, int32_t x, int32_t y) {
  uint32_t p;
  // Same packed row layout as the decoder: byte offset (y * width + x) * 4.
  memcpy(&p, rec->pixels + (static_cast<size_t>(y) * rec->width + x) * 4, 4);
  return p;
}
