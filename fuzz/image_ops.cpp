// The image command's operations over arbitrary parameters and pixels, on a
// scratch layer tree made per input: the first bytes choose the operation,
// the sizes (1 to 64), the rectangle, the levels, the angle and the method,
// the rest are the pixels of the primary layer (and of the second, when the
// input asks for one). Scaling, rotation, every filter, the blits, trim and
// canvas run as the command would call them. See README (Fuzzing) for the command.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "layer/filters.h"
#include "layer/imageop.h"
#include "layer/layer.h"
#include "layer/rotate.h"
#include "layer/scale.h"
#include "platform/platform.h"

namespace {

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint8_t Byte() { return pos < size ? data[pos++] : 0; }
  int64_t Signed16() { return static_cast<int16_t>(Byte() | Byte() << 8); }
};

TreeNode* Layer(const char* path, int32_t w, int32_t h, Reader& in) {
  LayerRecord* rec = CreateBlankLayerImage(path, w, h, 1, 0);
  if (!rec) return nullptr;
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  for (size_t i = 0; i < bytes; ++i) rec->pixels[i] = in.Byte();
  rec->hasAlpha = in.Byte() & 1;
  return FindTreeNode(g_layerRoot, path, 0);
}

void FreeSubtree(TreeNode* node) {
  for (TreeNode* c = node->firstChild; c;) {
    TreeNode* next = c->nextSibling;
    FreeSubtree(c);
    c = next;
  }
  if (node == g_layerRoot) {
    free(node->data);
    FreeTreeNode(node);
  } else {
    DeleteLayerNode(node);
  }
}

LayerRecord* Rec(TreeNode* node) { return static_cast<LayerRecord*>(node->data); }

const int32_t kFilters[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 19, 20, 21, 22, 23, 24, 27, 28, 38, 39, 40, 12, 30};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    g_platform.messageBox = NoBox;
    InitEngineCore();
    ready = true;
  }
  g_quit.store(0);
  g_errorDialogShown = 1;  // format reports, never show them
  Reader in{data, size};
  const uint8_t op = in.Byte();
  const int32_t w = 1 + in.Byte() % 64, h = 1 + in.Byte() % 64;
  const bool second = in.Byte() & 1;
  const int64_t left = in.Signed16() % 80, top = in.Signed16() % 80, right = in.Signed16() % 80,
                bottom = in.Signed16() % 80;
  const int64_t level1 = in.Signed16() * (in.Byte() & 1 ? 1 : 1000), level2 = in.Signed16();
  const int32_t outW = 1 + in.Byte() % 64, outH = 1 + in.Byte() % 64;
  const uint8_t method = in.Byte();

  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  TreeNode* p = Layer("p", w, h, in);
  TreeNode* s = nullptr;
  if (second) {
    if (in.Byte() & 1) {
      s = CreateTreeNode(g_layerRoot, "s", TREE_LEAF, 1);
      GetLayerRecord(s);
    } else {
      s = Layer("s", 1 + in.Byte() % 64, 1 + in.Byte() % 64, in);
    }
  }
  const int32_t extra = s ? 1 : 0;
  switch (op % 7) {
    case 0: {
      static const int32_t kMethods[] = {SCALE_BICUBIC, SCALE_SUPERSAMPLE, SCALE_LANCZOS, 99, SCALE_NEAREST,
                                         SCALE_BILINEAR};
      // Method 21 on the workers' path or on StretchFrame.
      g_cpuFeatures |= CPU_FEATURE_SSE;
      g_allowSse = (method >> 4) & 1;
      ScaleLayerImage(s ? s : p, p, left * 100 + level2 % 100, top * 100, right * 100, bottom * 100,
                      outW * 100 + (level1 & 63), outH * 100, extra == 0, kMethods[method % 6]);
      break;
    }
    case 1:
      if (method & 1) {
        RotateLayerImage2(p, s, level1, extra != 0);
      } else {
        RotateLayerImage(p, s, level1, extra != 0, method & 2 ? ROTATE_MODE_CLEARED : ROTATE_MODE_SPAN);
      }
      break;
    case 2:
    case 3:
      ApplyFilter(kFilters[method % (sizeof kFilters / sizeof kFilters[0])], p, s, left, top, right, bottom, level1,
                  level2, extra, 1 + method % 3);
      break;
    case 4:
      TrimLayerByAlpha(p, s, extra, method & 15, level2);
      break;
    case 5: {
      // The blits and the cross-fade, also of a layer onto itself.
      TreeNode* target = s ? s : p;
      Rec(p)->alpha = static_cast<int16_t>(std::min<int64_t>(level2 & 0x1FF, 256));
      switch (method % 5) {
        case 0:
          BlitLayer(p, target, left, top);
          break;
        case 1:
          BlitLayer2(p, target, left, top);
          break;
        case 2:
          BlitLayer4(p, target, left, top);
          break;
        case 3:
          BlitLayer5(p, target, left, top);
          break;
        default:
          BlitLayerCrossFade(p, target, method & 8 ? p : target, left, top, level1);
          break;
      }
      break;
    }
    default:
      ResizeCanvas(p, s, extra, left, right, top, bottom);
      break;
  }
  FreeSubtree(g_layerRoot);
  g_layerRoot = nullptr;
  return 0;
}
