// Command 2: prepares the layers an image operation reads and writes, reads
// the common arguments, and runs the first operation whose argument is
// given, in a fixed order, with that operation's range checks.
#include "layer/imageop.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/tree.h"
#include "layer/cmd_layer.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/filters.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/rotate.h"
#include "layer/scale.h"
#include "layer/text_draw.h"
#include "layer/texts.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/expr.h"

namespace {

// Command number used for binding the arguments, for the argument-name table and for the command
// name in every error message below.
constexpr uint8_t CMD_IMAGE_OP = 2;

using layer_text::kBadCanvasSize;

// Argument ids of command 2.
enum : uint32_t {
  A_PATH = 0,      // 1, 2, 3: the extra paths
  A_NUMBER = 4,    // 5, 6, 7: their number suffixes
  A_LEVEL = 9,     // raw
  A_LEVEL2 = 10,   // raw
  A_TEXT = 11,
  A_LEFT = 12,
  A_TOP = 13,
  A_RIGHT = 14,
  A_BOTTOM = 15,
  A_WIDTH = 16,
  A_HEIGHT = 17,
  A_LEFT100 = 18,
  A_TOP100 = 19,
  A_RIGHT100 = 20,
  A_BOTTOM100 = 21,
  A_WIDTH100 = 22,
  A_HEIGHT100 = 23,
  // CmdLayerImageOp maps id A_SCALE_FIRST + i to kMethods[i], so these five ids must stay in the
  // same order as that table.
  A_SCALE_FIRST = 24,  // 24..28: methods 10, 21, 31, 41, 51
  A_ROTATE = 29,
  A_ROTATE_SMOOTH = 30,
  A_GRAY_TONE = 31,
  A_COLOR_TONE = 32,
  A_SEPIA = 33,
  A_BLIT = 34,
  A_BLIT2 = 35,
  A_CROSS_FADE = 36,
  A_BLIT3 = 37,
  A_BLIT4 = 38,
  A_BLIT5 = 39,
  A_TRIM = 40,
  A_CANVAS = 41,
  A_BRIGHTNESS = 42,
  A_THRESHOLD = 43,
  A_FLIP = 44,
  A_MIRROR = 45,
  A_MOSAIC = 46,
  A_BLUR_FIRST = 47,  // 47..52: filters 2..7
  A_SHUFFLE = 53,
  A_WAVE_FIRST = 54,  // 54..56: filters 21..23
  A_NEGATIVE = 57,
  A_FILL_FIRST = 58,  // 58..60: fill modes 1..3
  A_ALPHA_BAND = 61,
  A_SWIRL = 62,
  A_FONT_SLOT = 63,
  A_DRAW_TEXT = 64,
  A_COPY_ATTRIBUTES = 65,
  A_COPY_PLAYER = 66,
  A_SWAP = 67,
  A_SWAP_ALL = 68,
  A_SPRITE = 69,
  A_EFFECT = 70,
};


// Gives an argument's name for error messages; a missing table, an id past its end or a null entry
// gives an empty string, so the message still gets a valid pointer.
const char* ArgName(uint32_t id) {
  const CommandArgDefs& defs = GetCommandArgDefs(CMD_IMAGE_OP);
  return defs.argNames && id < defs.argCount && defs.argNames[id] ? defs.argNames[id] : "";
}

// Evaluates a level from its raw bound expression: ArgPosition gives its slot, and the slot's low
// type byte picks the integer evaluator. Position 0 or no raw data gives 0, so an absent level is
// 0 rather than an error.
int64_t EvalLevel(uint32_t id) {
  const uint32_t p = ArgPosition(id);
  if (!p || !g_boundArgs.raw[p]) return 0;
  return ExprEvaluators.integer[g_boundArgs.type[p] & 0xFF](g_boundArgs.raw[p], g_boundArgs.length[p]);
}

// Holds what one call gathers before an operation runs; Op{} zeroes it, so extra entries past
// extraCount stay null.
struct Op {
  TreeNode* primary;
  TreeNode* extra[3];  // second, third, fourth
  int32_t extraCount;
  // level1 is the angle for rotation, the side mask for trimming and the weight for cross-fades;
  // level2 is the trimming threshold and is also passed to the filters.
  int64_t level1, level2;
  int64_t left, top, right, bottom;          // pixels
  // The same rectangle in hundredths of a pixel: pixels × 100 unless a *100 argument overrides a
  // side.
  int64_t left100, top100, right100, bottom100;
  int64_t width100, height100;               // target size in 1/100 pixel
};

// Inclusive range check; on failure reports 101000 with the level argument's name, its value and
// both bounds, and the caller returns -1.
bool LevelInRange(const Op& op, int64_t min, int64_t max) {
  if (op.level1 >= min && op.level1 <= max) return true;
  ReportScriptErrorF(101000, 1, CommandName(CMD_IMAGE_OP), ArgName(A_LEVEL), static_cast<long long>(op.level1),
                     static_cast<long long>(min), static_cast<long long>(max));
  return false;
}

// Only the four pixel sides count; the *100 sides and the default rectangle built from the layer
// size do not.
bool RectangleGiven() { return ArgGiven(A_LEFT) || ArgGiven(A_TOP) || ArgGiven(A_RIGHT) || ArgGiven(A_BOTTOM); }

// An operation that takes no rectangle refuses one.
bool NoRectangle(uint32_t error, uint32_t op) {
  if (!RectangleGiven()) return true;
  ReportScriptErrorF(error, 1, CommandName(CMD_IMAGE_OP), ArgName(op));
  return false;
}

// An operation that writes another layer needs an extra path.
bool NeedsSecond(const Op& op, uint32_t error, uint32_t id) {
  // Any extra path is enough; the operation then writes extra[0].
  if (op.extraCount > 0) return true;
  ReportScriptErrorF(error, 1, CommandName(CMD_IMAGE_OP), ArgName(id));
  return false;
}

// Passes the primary as source, extra[0] (null without an extra path), the pixel rectangle, both
// levels and the extra count; fillMode stays 0 except for the three fill orders, which pass 1 to
// 3.
int32_t Filter(const Op& op, int32_t filter, int32_t fillMode = 0) {
  return ApplyFilter(filter, op.primary, op.extra[0], op.left, op.top, op.right, op.bottom, op.level1, op.level2,
                     op.extraCount, fillMode);
}

// Order 19: the font slot and the text, drawn a character at a time from
// the rectangle's top left. 0 go on, -1 stop.
int32_t DrawText(const Op& op) {
  // The slot is passed as a pointer only when given, so RunTextOrder can tell an absent slot from
  // slot 0.
  const int64_t slot = ArgInt(A_FONT_SLOT, 0);
  return RunTextOrder(op.primary, ArgGiven(A_FONT_SLOT) ? &slot : nullptr, ArgGiven(A_DRAW_TEXT),
                      ArgGiven(A_TEXT) ? ArgText(A_TEXT) : nullptr, op.left, op.top, op.level1);
}

// Orders 20 to 32.
int32_t RunLaterOrders(const Op& op) {
  // The blit ids are consecutive, so the first given one in id order runs and ends the command;
  // A_BLIT3 has no case and returns 0 once a second path exists.
  for (uint32_t id = A_BLIT; id <= A_BLIT5; ++id) {
    if (!ArgGiven(id)) continue;
    if (!NeedsSecond(op, 101298, id)) return -1;
    switch (id) {
      case A_BLIT:
        return BlitLayer(op.primary, op.extra[0], op.left, op.top);
      case A_BLIT2:
        return BlitLayer2(op.primary, op.extra[0], op.left, op.top);
      case A_CROSS_FADE:
        // Without a third path there is no layer to fade into.
        if (op.extraCount < 2) return 0;
        // Here the primary is the first image, extra[0] the second and extra[1] the target.
        return BlitLayerCrossFade(op.primary, op.extra[0], op.extra[1], op.left, op.top, op.level1);
      case A_BLIT4:
        return BlitLayer4(op.primary, op.extra[0], op.left, op.top);
      case A_BLIT5:
        return BlitLayer5(op.primary, op.extra[0], op.left, op.top);
      default:
        return 0;
    }
  }
  if (ArgGiven(A_TRIM)) {
    // The side mask must be 0 to 15, the four side bits; level2 goes on as the threshold
    // unchecked.
    if (!LevelInRange(op, 0, 15)) return -1;
    return TrimLayerByAlpha(op.primary, op.extra[0], op.extraCount, op.level1, op.level2);
  }
  if (ArgGiven(A_CANVAS)) {
    // Margins go in as left, right, top, bottom; they were left unclamped, so negative ones can
    // cut the canvas.
    return ResizeCanvas(op.primary, op.extra[0], op.extraCount, op.left, op.right, op.top, op.bottom);
  }
  // Copying attributes is tried before copying the player; either needs a layer to write.
  for (uint32_t id : {A_COPY_ATTRIBUTES, A_COPY_PLAYER}) {
    if (!ArgGiven(id)) continue;
    if (!NeedsSecond(op, 101296, id)) return -1;
    return Filter(op, id == A_COPY_ATTRIBUTES ? FILTER_COPY_ATTRIBUTES : FILTER_COPY_PLAYER);
  }
  for (uint32_t id : {A_SWAP, A_SWAP_ALL}) {
    if (!ArgGiven(id)) continue;
    // A rectangle is refused with 101281 before a missing second path gives 101297; A_SWAP is mode
    // 1, A_SWAP_ALL mode 2.
    if (!NoRectangle(101281, id) || !NeedsSecond(op, 101297, id)) return -1;
    return SwapLayers(op.primary, op.extra[0], id == A_SWAP ? 1 : 2);
  }
  if (ArgGiven(A_SPRITE)) {
    // A failed paste is only traced; the frame is redrawn whole either way.
    g_engineCalls.pasteSpriteToLayer(op.primary, op.extraCount > 0 ? op.extra[0] : nullptr);
    g_forceRedraw = 1;
    return 0;
  }
  if (ArgGiven(A_EFFECT)) {
    // Unlike the sprite paste this sets no forced redraw; without an extra path the call gets
    // null.
    g_engineCalls.renderLayerThroughEffect(op.primary, op.extraCount > 0 ? op.extra[0] : nullptr);
    return 0;
  }
  // Reached when no order from 20 on was given; RunFontSlotResetOrder's result becomes the
  // command's.
  return RunFontSlotResetOrder();
}

// A null node gives null, so callers need only one check.
LayerRecord* RecordOf(TreeNode* node) { return node ? static_cast<LayerRecord*>(node->data) : nullptr; }

// Every blit checks both sides with this before touching pixels.
bool HasImage(const LayerRecord* rec) { return rec && rec->pixels && rec->width >= 1 && rec->height >= 1; }

// Where a source of the given size placed at (x, y) lands inside a target
// of the given size; false when nothing does.
bool Overlap(int32_t sourceWidth, int32_t sourceHeight, int32_t targetWidth, int32_t targetHeight, int64_t x,
             int64_t y, BlitClip& clip) {
  // The overlap's source offset, target position and size come from ClipBlitRect and are read by
  // the callers.
  clip = {};
  clip.srcX = x;
  clip.srcY = y;
  clip.srcWidth = sourceWidth;
  clip.srcHeight = sourceHeight;
  clip.clipWidth = targetWidth;
  clip.clipHeight = targetHeight;
  ClipBlitRect(clip);
  return clip.width > 0 && clip.height > 0;
}

// The pixels a blit reads from `source`: its own, or a copy of them when
// they are the target's too (a layer blitted onto itself, or two nodes
// sharing a record), so that no pixel is read after it was written.
const uint8_t* ReadablePixels(const LayerRecord* source, const LayerRecord* target, std::vector<uint8_t>& copy) {
  // Comparing the pixel pointers rather than the records also catches two records sharing one
  // buffer.
  if (source->pixels != target->pixels) return source->pixels;
  // Copies the whole source image, not just the overlap, so offsets computed for the source still
  // apply to the copy.
  copy.assign(source->pixels, source->pixels + static_cast<size_t>(source->width) * source->height * 4);
  return copy.data();
}

// Runs `row`(target row, source row, bytes) over every row of the part of
// the source that lands inside the target.
template <typename RowFn>
void BlitRows(const LayerRecord* src, LayerRecord* dst, int64_t x, int64_t y, RowFn row) {
  BlitClip c;
  // An empty overlap returns before any copy is made.
  if (!Overlap(src->width, src->height, dst->width, dst->height, x, y, c)) return;
  std::vector<uint8_t> copy;
  const uint8_t* pixels = ReadablePixels(src, dst, copy);
  const size_t srcStride = static_cast<size_t>(src->width) * 4, dstStride = static_cast<size_t>(dst->width) * 4;
  // s starts at the first overlapping source pixel and d where it lands; each then advances by its
  // own row stride, since the two widths may differ.
  const uint8_t* s = pixels + static_cast<size_t>(c.srcOffsetY) * srcStride + static_cast<size_t>(c.srcOffsetX) * 4;
  uint8_t* d = dst->pixels + static_cast<size_t>(c.dstY) * dstStride + static_cast<size_t>(c.dstX) * 4;
  for (int32_t k = 0; k < c.height; ++k, s += srcStride, d += dstStride) row(d, s, c.width * 4);
}

// The pixel comparison blits. takeSourceWhereDifferent (BlitLayer4): equal
// pixels become 0, different ones take the source's. Otherwise
// (BlitLayer5): equal pixels stay, different ones become 0.
void CompareRows(uint8_t* d, const uint8_t* s, int32_t bytes, bool takeSourceWhereDifferent) {
  // Compares whole 4-byte pixels, so a pixel differing only in alpha counts as different.
  for (int32_t i = 0; i < bytes; i += 4) {
    const bool same = memcmp(d + i, s + i, 4) == 0;
    if (takeSourceWhereDifferent) {
      if (same) {
        memset(d + i, 0, 4);
      } else {
        memcpy(d + i, s + i, 4);
      }
    } else if (!same) {
      memset(d + i, 0, 4);
    }
  }
}

// Shared body of BlitLayer4 and BlitLayer5.
int32_t CompareBlit(TreeNode* source, TreeNode* target, int64_t x, int64_t y, bool takeSourceWhereDifferent) {
  const LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(target);
  if (!src || !dst) return 0;
  // Set before the image check, so a source or target without pixels still marks the target as
  // having alpha.
  dst->hasAlpha = 1;
  if (!HasImage(src) || !HasImage(dst)) return 0;
  BlitRows(src, dst, x, y, [&](uint8_t* d, const uint8_t* s, int32_t bytes) {
    CompareRows(d, s, bytes, takeSourceWhereDifferent);
  });
  return 0;
}

}  // namespace

// At source alpha 0 it returns before touching the target, so the target's alpha flag stays as it
// was.
int32_t BlitLayer(TreeNode* source, TreeNode* target, int64_t x, int64_t y) {
  const LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(target);
  if (!src || !dst || src->alpha == 0) return 0;
  dst->hasAlpha = 1;
  if (!HasImage(src) || !HasImage(dst)) return 0;
  // Level 256 uses the plain over kernel; any other level goes to the levelled one.
  const int32_t level = src->alpha;
  if (level == 256) {
    BlitRows(src, dst, x, y, [](uint8_t* d, const uint8_t* s, int32_t bytes) { g_kernels.over(d, s, bytes); });
  } else {
    BlitRows(src, dst, x, y,
             [level](uint8_t* d, const uint8_t* s, int32_t bytes) { g_kernels.overLevel(d, s, level, bytes); });
  }
  return 0;
}

// Unlike BlitLayer there is no early return at source alpha 0; the target layer's alpha always
// goes to the kernel, and the source's too when it is not 256.
int32_t BlitLayer2(TreeNode* source, TreeNode* target, int64_t x, int64_t y) {
  const LayerRecord* src = RecordOf(source);
  LayerRecord* dst = RecordOf(target);
  if (!src || !dst) return 0;
  dst->hasAlpha = 1;
  if (!HasImage(src) || !HasImage(dst)) return 0;
  const int32_t sourceLevel = src->alpha, targetLevel = dst->alpha;
  if (sourceLevel == 256) {
    BlitRows(src, dst, x, y, [targetLevel](uint8_t* d, const uint8_t* s, int32_t bytes) {
      g_kernels.overDstLevel(d, s, targetLevel, bytes);
    });
  } else {
    BlitRows(src, dst, x, y, [targetLevel, sourceLevel](uint8_t* d, const uint8_t* s, int32_t bytes) {
      g_kernels.overLevels(d, s, targetLevel, sourceLevel, bytes);
    });
  }
  return 0;
}

int32_t BlitLayer4(TreeNode* source, TreeNode* target, int64_t x, int64_t y) {
  return CompareBlit(source, target, x, y, true);
}

int32_t BlitLayer5(TreeNode* source, TreeNode* target, int64_t x, int64_t y) {
  return CompareBlit(source, target, x, y, false);
}

int32_t BlitLayerCrossFade(TreeNode* first, TreeNode* second, TreeNode* target, int64_t x, int64_t y, int64_t level) {
  const LayerRecord* a = RecordOf(first);
  const LayerRecord* b = RecordOf(second);
  LayerRecord* dst = RecordOf(target);
  // All three need an image; unlike the other blits, hasAlpha stays untouched when one is missing
  // or the overlap is empty.
  if (!HasImage(a) || !HasImage(b) || !HasImage(dst)) return 0;
  BlitClip c;
  if (!Overlap(a->width, a->height, dst->width, dst->height, x, y, c)) return 0;
  // The second image is read at the first's positions: only as far as it
  // reaches.
  const int32_t width = std::min(c.width, b->width - c.srcOffsetX);
  const int32_t height = std::min(c.height, b->height - c.srcOffsetY);
  if (width <= 0 || height <= 0) return 0;
  dst->hasAlpha = 1;
  std::vector<uint8_t> copyA, copyB;
  // Each source is copied only if it shares pixels with the target; the two sources sharing with
  // each other needs no copy, since neither is written.
  const uint8_t* pa = ReadablePixels(a, dst, copyA);
  const uint8_t* pb = ReadablePixels(b, dst, copyB);
  // Example: level 128 gives weight 129 of 256 for the second image; -5 gives 1 and 300 gives 256.
  const int32_t weight = static_cast<int32_t>(std::clamp<int64_t>(level, 0, 255)) + 1;
  const size_t aStride = static_cast<size_t>(a->width) * 4, bStride = static_cast<size_t>(b->width) * 4;
  const size_t dstStride = static_cast<size_t>(dst->width) * 4;
  // Both sources are read at the same column and row offsets but with their own strides.
  const size_t column = static_cast<size_t>(c.srcOffsetX) * 4;
  for (int32_t k = 0; k < height; ++k) {
    const size_t row = static_cast<size_t>(c.srcOffsetY) + static_cast<size_t>(k);
    g_kernels.crossFade(dst->pixels + (static_cast<size_t>(c.dstY) + k) * dstStride + static_cast<size_t>(c.dstX) * 4,
                        pa + row * aStride + column, pb + row * bStride + column, weight, width * 4);
  }
  return 0;
}

// No bounds checks: the rectangle must lie inside the source, and the target must hold (right −
// left + 1) × (bottom − top + 1) pixels at its row width.
void CopyRows(uint8_t* target, const uint8_t* source, int32_t left, int32_t top, int32_t right, int32_t bottom,
              int32_t sourceWidth, int32_t targetWidth) {
  // Bounds are inclusive: left 2 and right 5 copy 4 pixels, 16 bytes per row.
  const int32_t bytes = (right - left + 1) * 4;
  for (int32_t y = top; y <= bottom; ++y) {
    g_kernels.copy(target + static_cast<size_t>(y - top) * static_cast<size_t>(targetWidth) * 4,
                   source + (static_cast<size_t>(y) * static_cast<size_t>(sourceWidth) + static_cast<size_t>(left)) * 4,
                   bytes);
  }
}

int32_t TrimLayerByAlpha(TreeNode* primary, TreeNode* second, int32_t extraCount, int64_t sideMask,
                         int64_t threshold) {
  auto* src = primary ? static_cast<LayerRecord*>(primary->data) : nullptr;
  // With an extra path the second layer gets the result; otherwise the primary's own record does.
  TreeNode* targetNode = extraCount != 0 ? second : primary;
  auto* dst = targetNode ? static_cast<LayerRecord*>(targetNode->data) : nullptr;
  // A source without an image returns 0 and leaves everything unchanged; the target may lack
  // pixels.
  if (!src || !dst || !src->pixels || src->width < 1 || src->height < 1) return 0;
  // The target is marked dirty here, before its size may change, and again once the new pixels are
  // in place.
  MarkLayerDirty(targetNode);
  const int32_t w = src->width, h = src->height;
  int32_t top = -1, bottom = -1, left = -1, right = -1;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src->pixels + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x) {
      // Alpha is byte 3 of each pixel and must be strictly above the threshold: 255 or more finds
      // no pixel, and any negative threshold counts every pixel.
      if (row[x * 4 + 3] <= threshold) continue;
      // Rows are scanned top down, so the first hit sets top and each later hit moves bottom; left
      // and right track the minimum and maximum column over all hits.
      if (top < 0) top = y;
      bottom = y;
      if (left < 0 || x < left) left = x;
      right = std::max(right, x);
    }
  }
  // Without any qualifying pixel every side keeps the image edge.
  const bool found = top >= 0;
  // Example: mask 10 (8 + 2, top and left) on a 100×80 image whose qualifying pixels span rows
  // 5..60 and columns 10..90 gives top 5, bottom 79, left 10 and right 99, a 90×75 result.
  top = found && (sideMask & 8) ? top : 0;
  bottom = found && (sideMask & 4) ? bottom : h - 1;
  left = found && (sideMask & 2) ? left : 0;
  right = found && (sideMask & 1) ? right : w - 1;
  const int32_t nw = right - left + 1, nh = bottom - top + 1;
  // The second layer's buffer is reused only when it already has the result's size and shares
  // nothing with the source, so the source is never overwritten while it is read.
  const bool reuse = extraCount != 0 && dst != src && dst->pixels && dst->pixels != src->pixels && dst->width == nw &&
                     dst->height == nh;
  uint8_t* image = reuse ? dst->pixels : ResizeLayerImageBlock(nullptr, nw, nh, "");
  // A failed allocation returns -1 after the first dirty mark, with the target's pixels unchanged.
  if (!image) return -1;
  dst->hasAlpha = src->hasAlpha;
  CopyRows(image, src->pixels, left, top, right, bottom, w, nw);
  if (!reuse) ReplaceLayerPixels(dst, image, nw, nh);
  MarkLayerDirty(targetNode);
  return 0;
}

int32_t ResizeCanvas(TreeNode* primary, TreeNode* second, int32_t extraCount, int64_t left, int64_t right,
                     int64_t top, int64_t bottom) {
  auto* src = primary ? static_cast<LayerRecord*>(primary->data) : nullptr;
  TreeNode* targetNode = extraCount != 0 ? second : primary;
  auto* dst = targetNode ? static_cast<LayerRecord*>(targetNode->data) : nullptr;
  if (!src || !dst) return 0;
  MarkLayerDirty(targetNode);
  // A layer without pixels counts as an image of no pixels.
  const int64_t w = src->pixels ? src->width : 0, h = src->pixels ? src->height : 0;
  // The margins are taken as the script gives them: the new size wraps as
  // script arithmetic does, so two huge margins that cancel out make a small
  // canvas, and the old image's place is computed saturated below.
  const int64_t nw = WrapAdd64(WrapAdd64(left, w), right), nh = WrapAdd64(WrapAdd64(top, h), bottom);
  // Example: on a 15-wide image, margins left 10 and right -20 give width 5, while left -20 and
  // right 0 give -5 and the size message.
  if (nw < 1 || nh < 1) {
    ShowErrorBox("", "%s", kBadCanvasSize);
    return -1;
  }
  // Sizes past INT32_MAX are capped here; LayerImageWidthAllowed then decides whether W and H may
  // be used.
  const auto W = static_cast<int32_t>(std::min<int64_t>(nw, INT32_MAX));
  const auto H = static_cast<int32_t>(std::min<int64_t>(nh, INT32_MAX));
  if (!LayerImageWidthAllowed(W, H)) return -1;
  // A height the engine cannot hold is refused as a failed allocation that
  // names the layer.
  char name[OBJECT_PATH_MAX];
  LayerNodePath(targetNode, name, sizeof name);
  uint8_t* image = ResizeLayerImageBlock(nullptr, W, H, name);
  if (!image) return -1;
  // The whole canvas starts filled, so the margins need no separate pass; only the overlap below
  // is copied over it.
  for (int32_t y = 0; y < H; ++y) g_kernels.fillDwords(image + static_cast<size_t>(y) * W * 4, W * 4, LAYER_TRANSPARENT_FILL);
  // The old image at (left, top), cut to the canvas.
  const int64_t x0 = std::max<int64_t>(0, left), x1 = std::min<int64_t>(W, SatAdd64(left, w));
  const int64_t y0 = std::max<int64_t>(0, top), y1 = std::min<int64_t>(H, SatAdd64(top, h));
  // The x0 < x1 test skips every row when no column overlaps, as for a layer without pixels (w 0)
  // or a left margin of −w or less.
  for (int64_t y = y0; y < y1 && x0 < x1; ++y) {
    memcpy(image + (y * W + x0) * 4, src->pixels + ((y - top) * w + (x0 - left)) * 4, static_cast<size_t>(x1 - x0) * 4);
  }
  // A canvas whose margins are all below 1 keeps the source's alpha flag; any margin of 1 or more
  // adds filled area and sets it.
  dst->hasAlpha = left < 1 && right < 1 && top < 1 && bottom < 1 ? src->hasAlpha : 1;
  ReplaceLayerPixels(dst, image, W, H);
  MarkLayerDirty(targetNode);
  return 0;
}

// Each order returns as soon as its argument is found, so at most one of orders 1 to 18 runs; the
// text order can run and still be followed by one later order.
int32_t CmdLayerImageOp() {
  if (BindCommandArgs(CMD_IMAGE_OP) != 0) return -1;
  Op op{};
  char path[OBJECT_PATH_MAX];

  // 1. The primary layer: none, nothing to do.
  const int32_t kind = FindArgLayer(A_PATH, A_NUMBER, path, &op.primary);
  // A negative kind means the lookup failed; a missing node or record ends the command with 0 and
  // nothing done.
  if (kind < 0) return -1;
  auto* rec = op.primary ? static_cast<LayerRecord*>(op.primary->data) : nullptr;
  if (!rec) return 0;

  // 2. A layer set shows its children's composite.
  if (op.primary->kind == TREE_GROUP) {
    // The group is marked dirty and recomposited before any operation reads its image.
    MarkWholeImageDirty(rec);
    RenderLayerSet(op.primary);
  }

  // 3. The extra layers, made when missing.
  for (uint32_t i = 0; i < 3; ++i) {
    // Only given paths are appended, so extra[0] is the first one given among the three, not
    // necessarily the second path.
    if (!ArgGiven(A_PATH + 1 + i)) continue;
    TreeNode* node = nullptr;
    const int32_t extraKind = FindArgLayer(A_PATH + 1 + i, A_NUMBER + 1 + i, path, &node);
    if (extraKind < 0) return -1;
    // Kind 1 is refused with 101291 naming the path.
    if (extraKind == 1) {
      ReportScriptErrorF(101291, 1, CommandName(CMD_IMAGE_OP), path);
      return -1;
    }
    if (!node) {
      // A missing extra layer is created under the layer root; if it gets no record, the new node
      // is detached and freed again.
      node = CreateTreeNode(g_layerRoot, path, TREE_LEAF, 1);
      if (!node) return -1;
      if (!GetLayerRecord(node)) {
        DetachTreeNode(node);
        FreeTreeNode(node);
        return -1;
      }
    }
    if (!node->data) return -1;
    MarkLayerDirty(node);
    op.extra[op.extraCount++] = node;
  }

  // 4. Levels, the rectangle and the target size.
  op.level1 = EvalLevel(A_LEVEL);
  op.level2 = EvalLevel(A_LEVEL2);
  const int64_t lw = rec->logicalWidth, lh = rec->logicalHeight;
  // Scaling, canvas changes and the blits keep the rectangle as given, so positions and margins
  // may be negative or lie outside the layer.
  bool asGiven = ArgGiven(A_CANVAS);
  for (uint32_t id = A_SCALE_FIRST; id <= A_SCALE_FIRST + 4; ++id) asGiven |= ArgGiven(id);
  for (uint32_t id = A_BLIT; id <= A_BLIT5; ++id) asGiven |= ArgGiven(id);
  op.left = ArgInt(A_LEFT, 0);
  op.top = ArgInt(A_TOP, 0);
  // The defaults span the logical size, so an absent rectangle means the whole layer.
  op.right = ArgInt(A_RIGHT, lw - 1);
  op.bottom = ArgInt(A_BOTTOM, lh - 1);
  if (!asGiven) {
    // Example: on a 40-wide layer, left -5 becomes 0 and right 60 becomes 39; a logical width of 0
    // clamps everything to 0.
    op.left = std::clamp<int64_t>(op.left, 0, std::max<int64_t>(lw - 1, 0));
    op.top = std::clamp<int64_t>(op.top, 0, std::max<int64_t>(lh - 1, 0));
    op.right = std::clamp<int64_t>(op.right, 0, std::max<int64_t>(lw - 1, 0));
    op.bottom = std::clamp<int64_t>(op.bottom, 0, std::max<int64_t>(lh - 1, 0));
  }
  // Wrapping multiplication, as in script arithmetic; the *100 arguments below may then replace
  // single sides.
  op.left100 = WrapMul64(op.left, 100);
  op.top100 = WrapMul64(op.top, 100);
  op.right100 = WrapMul64(op.right, 100);
  op.bottom100 = WrapMul64(op.bottom, 100);
  op.width100 = WrapMul64(ArgInt(A_WIDTH, 0), 100);
  op.height100 = WrapMul64(ArgInt(A_HEIGHT, 0), 100);
  int64_t* fine[4] = {&op.left100, &op.top100, &op.right100, &op.bottom100};
  for (uint32_t i = 0; i < 4; ++i) {
    if (!ArgGiven(A_LEFT100 + i)) continue;
    int64_t v = ArgInt(A_LEFT100 + i, 0);
    const int64_t size = i % 2 == 0 ? lw : lh;
    // Clamped to the last pixel's position in hundredths: 0..3900 on a 40-wide layer.
    if (!asGiven) v = std::clamp<int64_t>(v, 0, std::max<int64_t>(WrapMul64(size, 100) - 100, 0));
    *fine[i] = v;
  }
  // Explicit hundredths sizes replace the derived ones unclamped.
  if (ArgGiven(A_WIDTH100)) op.width100 = ArgInt(A_WIDTH100, 0);
  if (ArgGiven(A_HEIGHT100)) op.height100 = ArgInt(A_HEIGHT100, 0);

  // Order 1: scaling.
  static const int32_t kMethods[5] = {SCALE_NEAREST, SCALE_BILINEAR, SCALE_BICUBIC, SCALE_SUPERSAMPLE, SCALE_LANCZOS};
  for (uint32_t i = 0; i < 5; ++i) {
    if (!ArgGiven(A_SCALE_FIRST + i)) continue;
    // Sizes are checked in whole pixels: width100 149 gives 1, while 99 gives 0 and an error
    // naming the width argument.
    const int64_t sizes[2] = {op.width100 / 100, op.height100 / 100};
    for (uint32_t k = 0; k < 2; ++k) {
      if (sizes[k] >= 1 && sizes[k] <= LAYER_WIDTH_MAX) continue;
      ReportScriptErrorF(101000, 1, CommandName(CMD_IMAGE_OP), ArgName(A_WIDTH + k), static_cast<long long>(sizes[k]),
                         1LL, static_cast<long long>(LAYER_WIDTH_MAX));
      return -1;
    }
    // op.extraCount == 0 is passed when the source and target are the same layer.
    TreeNode* target = op.extraCount > 0 ? op.extra[0] : op.primary;
    return ScaleLayerImage(target, op.primary, op.left100, op.top100, op.right100, op.bottom100, op.width100,
                           op.height100, op.extraCount == 0, kMethods[i]) == 0
               ? 0
               : -1;
  }

  // Orders 2 and 3: rotation of the whole image; -90 turns as 270.
  for (uint32_t id : {A_ROTATE, A_ROTATE_SMOOTH}) {
    if (!ArgGiven(id)) continue;
    if (!NoRectangle(101282, id)) return -1;
    // C++ % keeps the sign, so 360 is added back: -90 % 360 = -90, then (-90 + 360) % 360 = 270.
    const int64_t angle = ((op.level1 % 360) + 360) % 360;
    int32_t r;
    if (id == A_ROTATE) {
      // The rotate argument's own value picks the mode: 1 gives the cleared mode, any other value
      // the span mode.
      const int32_t mode = ArgInt(A_ROTATE, 0) == 1 ? ROTATE_MODE_CLEARED : ROTATE_MODE_SPAN;
      r = RotateLayerImage(op.primary, op.extra[0], angle, op.extraCount > 0, mode);
    } else {
      r = RotateLayerImage2(op.primary, op.extra[0], angle, op.extraCount > 0);
    }
    return r == 0 ? 0 : -1;
  }

  // Orders 4 to 18: the filters.
  struct FilterOrder {
    uint32_t id;
    int32_t filter;
    int64_t min, max;  // the level's range; max < min: none
    uint32_t noRectangleError;
  };
  // The first given id in table order wins. A nonzero error refuses a rectangle, and min 1 with
  // max 0 accepts any level.
  static const FilterOrder kFilters[] = {
      {A_GRAY_TONE, FILTER_GRAY_TONE, 0, 256, 0},
      {A_COLOR_TONE, FILTER_COLOR_TONE, 0, 0xFFFFFF, 0},
      {A_SEPIA, FILTER_SEPIA, 0, 0xFFFFFF, 0},
      {A_BRIGHTNESS, FILTER_BRIGHTNESS, 0, 256, 0},
      {A_THRESHOLD, FILTER_THRESHOLD, 0, 256, 0},
      {A_FLIP, FILTER_FLIP, 0, 1, 0},
      {A_MIRROR, FILTER_MIRROR, 0, 1, 0},
      {A_MOSAIC, FILTER_MOSAIC, 0, 256, 101283},
      {A_BLUR_FIRST, FILTER_BLUR, 0, 256, 0},
      {A_BLUR_FIRST + 1, FILTER_BOX_ROWS, 0, 256, 0},
      {A_BLUR_FIRST + 2, FILTER_BOX_COLUMNS, 0, 256, 0},
      {A_BLUR_FIRST + 3, FILTER_BOX_BOTH, 0, 256, 0},
      {A_BLUR_FIRST + 4, FILTER_SHADOW, 0, 256, 0},
      {A_BLUR_FIRST + 5, FILTER_BOX_SHADOW, 0, 256, 0},
      {A_SHUFFLE, FILTER_SHUFFLE, 0, 256, 101284},
      {A_WAVE_FIRST, FILTER_WAVE_ROWS, 1, 0, 0},
      {A_WAVE_FIRST + 1, FILTER_WAVE_COLUMNS, 1, 0, 0},
      {A_WAVE_FIRST + 2, FILTER_WAVES, 1, 0, 0},
      {A_SWIRL, FILTER_SWIRL, 1, 0, 0},
      {A_NEGATIVE, FILTER_NEGATIVE, 0, 1, 0},
  };
  for (const FilterOrder& f : kFilters) {
    if (!ArgGiven(f.id)) continue;
    if (f.noRectangleError && !NoRectangle(f.noRectangleError, f.id)) return -1;
    if (f.max >= f.min && !LevelInRange(op, f.min, f.max)) return -1;
    return Filter(op, f.filter);
  }
  for (uint32_t i = 0; i < 3; ++i) {
    if (!ArgGiven(A_FILL_FIRST + i)) continue;
    // Levels up to 0xFFFFFFFF are accepted; fill i goes to the filter as fillMode i + 1.
    if (!LevelInRange(op, 0, 0xFFFFFFFF)) return -1;
    // A fill argument value of 2 or more marks the written layer as having alpha before the filter
    // runs.
    if (ArgInt(A_FILL_FIRST + i, 0) >= 2 && op.extraCount > 0) static_cast<LayerRecord*>(op.extra[0]->data)->hasAlpha = 1;
    return Filter(op, FILTER_FILL, static_cast<int32_t>(i + 1));
  }
  if (ArgGiven(A_ALPHA_BAND)) {
    if (ArgInt(A_ALPHA_BAND, 0) >= 2 && op.extraCount > 0) static_cast<LayerRecord*>(op.extra[0]->data)->hasAlpha = 1;
    return Filter(op, FILTER_ALPHA_BAND);
  }

  // Order 19, then the rest.
  if (ArgGiven(A_FONT_SLOT) || ArgGiven(A_DRAW_TEXT)) {
    // A failing text order stops the command; otherwise one later order can still run in the same
    // call.
    if (DrawText(op) != 0) return -1;
  }
  return RunLaterOrders(op);
}
