// The image command's operations over arbitrary parameters and pixels, on a
// scratch layer tree made per input: the first bytes choose the operation,
// the sizes (1 to 64), the rectangle, the levels, the angle and the method,
// the rest are the pixels of the primary layer (and of the second, when the
// input asks for one). Scaling, rotation, every filter, the blits, trim and
// canvas run as the command would call them. In the wide form
// (image_ops_input.h) the rectangle and the levels are full int64 values,
// passed on where the command passes a script's value unchecked and kept in
// the range the command lets through where it checks one. See README
// (Fuzzing) for the command.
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
#include "image_ops_input.h"
#include "layer/filters.h"
#include "layer/imageop.h"
#include "layer/layer.h"
#include "layer/rotate.h"
#include "layer/scale.h"
#include "platform/platform.h"

#include "fuzz_reader.h"

namespace {

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }


TreeNode* Layer(const char* path, int32_t w, int32_t h, FuzzReader& in) {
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

// The filters whose level 1 the command passes on unchecked: the waves'
// amplitude, the swirl's angle, the alpha band's first column. Every other
// filter's level is range-checked by the command, at most to 0..0xFFFFFFFF.
bool LevelUnchecked(int32_t filter) { return (filter >= 21 && filter <= 23) || filter == 40 || filter == 27; }

// A canvas the fuzzer does not make: one that passes the width limit and
// the engine's size limit but would take more memory than a run has. Its
// sizes wrap as the operation's do.
bool CanvasTooBigToRun(int64_t w, int64_t h, int64_t left, int64_t right, int64_t top, int64_t bottom) {
  const auto nw = static_cast<int64_t>(static_cast<uint64_t>(left) + static_cast<uint64_t>(w) + static_cast<uint64_t>(right));
  const auto nh = static_cast<int64_t>(static_cast<uint64_t>(top) + static_cast<uint64_t>(h) + static_cast<uint64_t>(bottom));
  if (nw < 1 || nh < 1 || nw > LAYER_WIDTH_MAX) return false;
  const __int128 bytes = static_cast<__int128>(nw) * 4 * nh;
  return bytes <= INT32_MAX && bytes > (64 << 20);
}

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
  FuzzReader in{data, size};
  const uint8_t selector = in.Byte();
  const bool wide = selector & IMAGE_OPS_WIDE;
  const int32_t w = 1 + in.Byte() % 64, h = 1 + in.Byte() % 64;
  const bool second = in.Byte() & 1;
  int64_t left, top, right, bottom, level1, level2;
  if (wide) {
    left = in.S64();
    top = in.S64();
    right = in.S64();
    bottom = in.S64();
    level1 = in.S64();
    level2 = in.S64();
  } else {
    left = static_cast<int16_t>(in.U16()) % 80;
    top = static_cast<int16_t>(in.U16()) % 80;
    right = static_cast<int16_t>(in.U16()) % 80;
    bottom = static_cast<int16_t>(in.U16()) % 80;
    level1 = static_cast<int16_t>(in.U16()) * (in.Byte() & 1 ? 1 : 1000);
    level2 = static_cast<int16_t>(in.U16());
  }
  const int32_t outW = 1 + in.Byte() % 64, outH = 1 + in.Byte() % 64;
  const uint8_t method = in.Byte();
  const int32_t op = (selector & 0x7F) % IMAGE_OPS_COUNT;
  if (op == IMAGE_OPS_CANVAS && CanvasTooBigToRun(w, h, left, right, top, bottom)) return 0;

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
  switch (op) {
    case IMAGE_OPS_SCALE: {
      static const int32_t kMethods[] = {SCALE_BICUBIC, SCALE_SUPERSAMPLE, SCALE_LANCZOS, 99, SCALE_NEAREST,
                                         SCALE_BILINEAR};
      // Method 21 on the workers' path or on StretchFrame.
      g_cpuFeatures |= CPU_FEATURE_SSE;
      g_allowSse = (method >> 4) & 1;
      // The command passes the rectangle in 1/100 pixel as the script gives
      // it, and only target sizes of 1 to 8192 pixels.
      if (wide) {
        ScaleLayerImage(s ? s : p, p, left, top, right, bottom, outW * 100 + (level1 & 63), outH * 100, extra == 0,
                        kMethods[method % 6]);
      } else {
        ScaleLayerImage(s ? s : p, p, left * 100 + level2 % 100, top * 100, right * 100, bottom * 100,
                        outW * 100 + (level1 & 63), outH * 100, extra == 0, kMethods[method % 6]);
      }
      break;
    }
    case IMAGE_OPS_ROTATE: {
      // The command turns by the angle reduced to 0..359.
      const int64_t angle = wide ? ((level1 % 360) + 360) % 360 : level1;
      if (method & 1) {
        RotateLayerImage2(p, s, angle, extra != 0);
      } else {
        RotateLayerImage(p, s, angle, extra != 0, method & 2 ? ROTATE_MODE_CLEARED : ROTATE_MODE_SPAN);
      }
      break;
    }
    case IMAGE_OPS_FILTER:
    case IMAGE_OPS_FILTER_TOO: {
      const int32_t filter = kImageOpsFilters[method % kImageOpsFilterCount];
      const int64_t level = wide && !LevelUnchecked(filter) ? std::clamp<int64_t>(level1, 0, 0xFFFFFFFF) : level1;
      ApplyFilter(filter, p, s, left, top, right, bottom, level, level2, extra, 1 + method % 3);
      break;
    }
    case IMAGE_OPS_TRIM:
      TrimLayerByAlpha(p, s, extra, method & 15, level2);
      break;
    case IMAGE_OPS_BLIT: {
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
