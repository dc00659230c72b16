#include "layer/compositor.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/frameclock.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "layer/blend.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/pixel_tables.h"
#include "layer/window_records.h"
#include "layer/workers.h"

void (*g_compositorPostObserver)(int32_t jobCode) = nullptr;

namespace {

using Wide = __int128;

int32_t Saturate32(Wide v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t Saturate64(Wide v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void ClipAxis(int64_t s, int32_t sw, int64_t c, int32_t cw, uint8_t& kase, int32_t& offset, int32_t& dst,
              int32_t& length) {
  Wide sEnd = static_cast<Wide>(s) + sw;
  Wide cEnd = static_cast<Wide>(c) + cw;
  kase = static_cast<uint8_t>((s < c ? 2 : 0) + (cEnd < sEnd ? 1 : 0));
  Wide w, d, o;
  switch (kase) {
    case 0: w = sw, d = s, o = 0; break;
    case 1: w = cEnd - s, d = s, o = 0; break;
    case 2: w = sEnd - c, d = c, o = static_cast<Wide>(c) - s; break;
    default: w = cw, d = c, o = static_cast<Wide>(c) - s; break;
  }
  length = Saturate32(w);
  dst = Saturate32(d);
  offset = Saturate32(o);
}

LayerRecord* RecordOf(TreeNode* node) { return node ? static_cast<LayerRecord*>(node->data) : nullptr; }

bool RectEmpty(const LayerRect& r) { return r.left > r.right || r.top > r.bottom; }

LayerRect Intersect(const LayerRect& a, const LayerRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

LayerRect WholeRect(const LayerRecord* rec) {
  return {0, 0, static_cast<int64_t>(rec->width) - 1, static_cast<int64_t>(rec->height) - 1};
}

// A rectangle of the given position and size clipped against an inclusive
// rectangle of the same grid.
BlitClip ClipAgainst(int64_t x, int64_t y, int32_t w, int32_t h, const LayerRect& r) {
  BlitClip c{};
  c.srcX = x;
  c.srcY = y;
  c.srcWidth = w;
  c.srcHeight = h;
  c.clipX = r.left;
  c.clipY = r.top;
  c.clipWidth = Saturate32(static_cast<Wide>(r.right) - r.left + 1);
  c.clipHeight = Saturate32(static_cast<Wide>(r.bottom) - r.top + 1);
  ClipBlitRect(c);
  return c;
}

bool Covers(const LayerRecord* c, const LayerRect& area) {
  return c->x <= area.left && c->y <= area.top && static_cast<Wide>(c->x) + c->width - 1 >= area.right &&
         static_cast<Wide>(c->y) + c->height - 1 >= area.bottom;
}

bool HasMaskPath(const LayerRecord* c) { return c->maskPath && c->maskPath[0] != 0; }

// The start-layer test: an opaque, unmasked, normal-blend layer covering
// the whole area hides everything below it.
bool IsCoveringLayer(const LayerRecord* c, const LayerRect& area) {
  return c->visible == 1 && c->blendMode == 0 && c->alpha == 256 && c->hasAlpha == 0 &&
         (!HasMaskPath(c) || c->maskProgress == 256) && Covers(c, area);
}

// The normal source-alpha blend at full alpha gives the source pixel (all
// four bytes) where its alpha is 255 and leaves the destination pixel where
// it is 0, in its vector body. Its lone-pixel edges round otherwise, so the
// shortcuts below that rest on this hold only for spans of whole 8-byte pixel
// pairs that start on an 8-byte boundary of the frame.
bool PairAlignedSpan(const LayerRecord* frame, int64_t x, int64_t width) {
  return (frame->width & 1) == 0 && (x & 1) == 0 && (width & 1) == 0 &&
         (reinterpret_cast<uintptr_t>(frame->pixels) & 7) == 0;
}

// The largest span scanned for a wholly clear layer.
constexpr int64_t kClearScanPixels = 16384;

bool PlainSourceAlphaBlend(const LayerRecord* c) {
  return c->visible == 1 && c->blendMode == 0 && c->alpha == 256 && c->hasAlpha == 1 && !HasMaskPath(c) &&
         c->attachKind == LAYER_ATTACH_CPU && c->pixels;
}

// True when the alpha byte of every pixel of the rectangle (inside the
// image) equals `value`; the scan stops at the first row that fails.
bool AlphaAll(const LayerRecord* c, int64_t x, int64_t y, int64_t width, int64_t height, uint8_t value) {
  const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m128i want = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(value) << 24));
  auto differs = [want](const uint8_t* p) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), want);
  };
  for (int64_t row = 0; row < height; row++) {
    const uint8_t* p = c->pixels + ((y + row) * c->width + x) * 4;
    // Bits that differ from the wanted pixel, gathered over the row and
    // masked to the alpha bytes at its end; two chains of 16 pixels a step
    // keep the loop off the latency of a single OR chain.
    __m128i differ = _mm_setzero_si128(), differ2 = _mm_setzero_si128();
    int64_t i = 0;
    for (; i + 16 <= width; i += 16) {
      const uint8_t* q = p + i * 4;
      differ = _mm_or_si128(differ, _mm_or_si128(differs(q), differs(q + 16)));
      differ2 = _mm_or_si128(differ2, _mm_or_si128(differs(q + 32), differs(q + 48)));
    }
    for (; i + 4 <= width; i += 4) differ = _mm_or_si128(differ, differs(p + i * 4));
    differ = _mm_and_si128(_mm_or_si128(differ, differ2), alpha);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(differ, _mm_setzero_si128())) != 0xFFFF) return false;
    for (; i < width; i++) {
      if (p[i * 4 + 3] != value) return false;
    }
  }
  return true;
}

// Whether the kernel that may draw the layer rounds the pixels of its body
// (pairs counted from the start of the span it is given) otherwise than
// its tail, without first stepping to an 8-byte destination address: every
// pair kernel of the plain set; in the other set the add at a level, the
// screen and the soft-edged mask blend (normal mode at full alpha), all
// without per-pixel alpha. A few more layers than need it may answer true.
bool PairsFromSpanStart(const LayerRecord* c) {
  if (PlainKernelSetInstalled()) return true;
  if (c->hasAlpha != 0) return false;
  if (HasMaskPath(c)) return c->blendMode == BLEND_NORMAL && c->alpha == 256 && c->maskSlope != 256;
  return (c->blendMode == BLEND_ADD && c->alpha < 256) || c->blendMode == BLEND_SCREEN;
}

// Widens a window's dirty columns [left, right] so that they cut no span of
// a layer whose kernel pairs its pixels from the span's start: the frame
// redrawn there must pair every pixel as the whole-frame redraw does, which
// draws each span from the layer's own first visible column. A layer cut on
// the left is redrawn from that column (the left edge stays on a pixel
// pair of the frame, for the kernels that pair by address), one cut on the
// right to its last column. Spans are the layers' own, clipped by the sized
// sets around them and the frame, as window drawing clips them; rows
// [top, bottom] are the dirty rows. True when a column was added.
bool WidenForSpanPairs(TreeNode* node, int64_t ox, int64_t oy, const LayerRect& clip, int64_t top, int64_t bottom,
                       int64_t frameRight, int64_t& left, int64_t& right) {
  bool widened = false;
  for (TreeNode* child = node->firstChild; child; child = child->nextSibling) {
    const LayerRecord* c = RecordOf(child);
    if (!c) continue;
    const LayerRect place = {Saturate64(static_cast<Wide>(ox) + c->x), Saturate64(static_cast<Wide>(oy) + c->y),
                             Saturate64(static_cast<Wide>(ox) + c->x + c->width - 1),
                             Saturate64(static_cast<Wide>(oy) + c->y + c->height - 1)};
    if (child->kind == TREE_GROUP) {
      const bool sized = c->width > 0 && c->height > 0;
      widened |= WidenForSpanPairs(child, place.left, place.top, sized ? Intersect(clip, place) : clip, top, bottom,
                                   frameRight, left, right);
      continue;
    }
    if (c->visible == 0 || c->alpha <= 0 || c->width <= 0 || c->height <= 0 || !PairsFromSpanStart(c)) continue;
    const LayerRect span = Intersect(clip, place);
    if (RectEmpty(span) || span.bottom < top || span.top > bottom) continue;
    if (left > span.left && left <= span.right) {
      left = span.left & ~int64_t{1};
      widened = true;
    }
    if (right >= span.left && right < span.right) {
      right = std::min(span.right | 1, frameRight);
      widened = true;
    }
  }
  return widened;
}

// A layer whose drawing reports nothing whatever its pixels: a leaf without
// a mask path or tones (or one that is not drawn at all). Leaving it out
// under a layer that hides it changes no result but the pixels it hides.
bool QuietToSkip(const TreeNode* node, const LayerRecord* c) {
  if (node->kind == TREE_GROUP) return false;
  if (c->visible == 0 || c->alpha <= 0 || c->attachKind != LAYER_ATTACH_CPU) return true;
  return !HasMaskPath(c) && c->toneColor == 0x808080 && c->toneLevel == 128;
}

// The clear of a composite's area and its plain (unmasked) blends into one
// destination wait here and go to the pool as one stack: each band of the
// destination runs every waiting job's rows in it, in drawing order, so the
// image is the same as with a post per job while the workers meet once
// instead of once per layer. The queue is posted before anything reads the
// destination or the jobs' inputs could change: a job for another
// destination, a masked blend (the mask weight table is shared), and the end
// of a composite whose image is read next.
constexpr uint32_t kMaxWaitingBlends = 64;
struct WaitingBlends {
  StackedJob jobs[kMaxWaitingBlends];
  uint32_t count = 0;
};
WaitingBlends g_waiting;

void PostWaitingBlends() {
  if (g_waiting.count == 0) return;
  PostWorkerJobStack(g_waiting.jobs, g_waiting.count);
  g_waiting.count = 0;
}

// Queues a clear or plain blend job over destination rows top..top + rows.
void WaitJob(const WorkerJob& job, int32_t top, int32_t rows) {
  if (g_waiting.count == kMaxWaitingBlends ||
      (g_waiting.count > 0 && g_waiting.jobs[0].job.blend.dstPixels != job.blend.dstPixels))
    PostWaitingBlends();
  g_waiting.jobs[g_waiting.count++] = {job, top, rows};
}

// Clears an area inside the record's image (it waits with the blends).
void ZeroFill(LayerRecord* rec, const LayerRect& area) {
  if (RectEmpty(area)) return;
  WorkerJob job{};
  job.code = JOB_CLEAR;
  job.blend.width = static_cast<int32_t>(area.right - area.left + 1);
  job.blend.dstX = static_cast<int32_t>(area.left);
  job.blend.dstY = static_cast<int32_t>(area.top);
  job.blend.dstPixels = rec->pixels;
  job.blend.dstWidth = rec->width;
  WaitJob(job, static_cast<int32_t>(area.top), static_cast<int32_t>(area.bottom - area.top + 1));
}

// The mask layer, null when the path names no layer; false after the
// resolver reported an error.
bool FindMaskNode(const LayerRecord* layer, TreeNode*& mask) {
  static char path[OBJECT_PATH_MAX];
  int32_t kind = ResolveObjectPath(path, layer->maskPath, g_layerPath, 0);
  if (kind < 0) return false;
  mask = FindTreeNode(g_layerRoot, path, kind == 1 ? 1 : 0);
  return true;
}

// Posts one blend of a placed layer (a plain one may wait, see above).
void PostLayerBlend(int32_t code, LayerRecord* dst, const uint8_t* src, const LayerRecord* layer,
                    const LayerRecord* mask, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t width,
                    int32_t height) {
  if (g_compositorPostObserver) g_compositorPostObserver(code);
  WorkerJob job{};
  job.code = code;
  BlendJob& b = job.blend;
  b.width = width;
  b.srcX = srcX;
  b.srcY = srcY;
  b.dstX = dstX;
  b.dstY = dstY;
  b.dstPixels = dst->pixels;
  b.dstWidth = dst->width;
  b.srcPixels = src;
  b.srcWidth = layer->width;
  b.blendMode = layer->blendMode;
  b.alpha = layer->alpha;
  b.maskProgress = layer->maskProgress;
  b.maskSlope = layer->maskSlope;
  if (mask) {
    b.maskPixels = mask->pixels;
    b.maskWidth = mask->width;
    PostWorkerJobs(job, height);
    return;
  }
  WaitJob(job, dstY, height);
}

// Draws one image child (or a rendered set) of a composite: skips, places,
// masks, tones and blends it. false after a reported error.
bool DrawImageChild(TreeNode* child, LayerRecord* c, LayerRecord* dest, const LayerRect& area,
                    const LayerRect& frameArea, bool direct, int64_t offsetX, int64_t offsetY) {
  if (c->visible == 0 || c->alpha <= 0) return true;
  if (HasMaskPath(c) && c->maskProgress == 0) return true;
  if (c->attachKind != LAYER_ATTACH_CPU) return true;
  if ((c->x > area.right || c->y > area.bottom || static_cast<Wide>(c->x) + c->width <= area.left ||
                    static_cast<Wide>(c->y) + c->height <= area.top))
    return true;

  BlitClip place;
  int32_t srcX, srcY;
  if (!direct) {
    place = ClipAgainst(c->x, c->y, c->width, c->height, area);
    srcX = place.srcOffsetX;
    srcY = place.srcOffsetY;
  } else {
    // Clipped to the parent's area (a sizeless parent's is its clip), then
    // to the frame's dirty area.
    BlitClip first = ClipAgainst(c->x, c->y, c->width, c->height, area);
    if (first.width <= 0 || first.height <= 0) return true;
    place = ClipAgainst(Saturate64(static_cast<Wide>(offsetX) + c->x + first.srcOffsetX),
                        Saturate64(static_cast<Wide>(offsetY) + c->y + first.srcOffsetY), first.width,
                        first.height, frameArea);
    srcX = Saturate32(static_cast<Wide>(first.srcOffsetX) + place.srcOffsetX);
    srcY = Saturate32(static_cast<Wide>(first.srcOffsetY) + place.srcOffsetY);
  }
  if (place.width <= 0 || place.height <= 0) return true;

  TreeNode* maskNode = nullptr;
  if (HasMaskPath(c) && !FindMaskNode(c, maskNode)) return false;
  LayerRecord* mask = RecordOf(maskNode);
  if (!c->pixels) return true;
  const uint8_t* src = TonedLayerPixels(child, c);
  if (!src) return false;

  // A plain layer wholly clear over the drawn span leaves the frame as it is.
  // Only small spans are scanned: over a large one the blend passes clear
  // pixels almost as fast as a scan would read them, and a scan that fails
  // late would add to it.
  if (direct && static_cast<int64_t>(place.width) * place.height <= kClearScanPixels && PlainSourceAlphaBlend(c) &&
      PairAlignedSpan(dest, place.dstX, place.width) && AlphaAll(c, srcX, srcY, place.width, place.height, 0))
    return true;

  bool masked = mask && mask->pixels && c->maskProgress < 256;
  int32_t code = c->hasAlpha ? (masked ? JOB_ALPHA_BLEND_MASKED : JOB_ALPHA_BLEND)
                             : (masked ? JOB_BLEND_MASKED : JOB_BLEND);
  if (masked) {
    if (mask->width != c->width || mask->height != c->height) {
      const char* maskName = maskNode->name ? maskNode->name : "";
      ReportScriptErrorF(100310, 1, child->name ? child->name : "", c->width, c->height, maskName, mask->width,
                         mask->height);
      return false;
    }
    PostWaitingBlends();
    BuildMaskWeightTable(c);
  }
  PostLayerBlend(code, dest, src, c, masked ? mask : nullptr, srcX, srcY, place.dstX, place.dstY, place.width,
                 place.height);
  return true;
}

}  // namespace

void ClipBlitRect(BlitClip& clip) {
  ClipAxis(clip.srcX, clip.srcWidth, clip.clipX, clip.clipWidth, clip.xCase, clip.srcOffsetX, clip.dstX, clip.width);
  ClipAxis(clip.srcY, clip.srcHeight, clip.clipY, clip.clipHeight, clip.yCase, clip.srcOffsetY, clip.dstY,
           clip.height);
}

void BuildMaskWeightTable(const LayerRecord* layer) {
  const int32_t s = layer->maskSlope, p = layer->maskProgress, a = layer->alpha;
  const int32_t base = (s >> 1) * p - 128 * s + p;
  for (int32_t m = 0; m < 256; m++) {
    int32_t w;
    if (s == 256) {
      w = m >= 256 - p ? 256 : 0;
    } else {
      int32_t v = ((m * s) >> 1) + base;
      w = std::min(v, 255) + 1;
    }
    g_maskWeights[m] = (w * a) >> 8;
  }
}

void ApplyColorTone(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t colour) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min({x1, srcWidth - 1, dstWidth - 1});
  y1 = std::min({y1, srcHeight - 1, dstHeight - 1});
  if (!dst || !src || x0 > x1 || y0 > y1) return;
  // Channel tables in byte order B, G, R.
  uint8_t table[3][256];
  for (int32_t k = 0; k < 3; k++) {
    int32_t t = (colour >> (8 * k)) & 0xFF;
    int32_t up = std::max(t - 128, 0), down = std::max(128 - t, 0);
    for (int32_t v = 0; v < 256; v++) {
      table[k][v] = static_cast<uint8_t>(v + (((255 - v) * up) >> 7) - ((v * down) >> 7));
    }
  }
  for (int64_t y = y0; y <= y1; y++) {
    const uint8_t* s = src + (y * srcWidth + x0) * 4;
    uint8_t* d = dst + (y * dstWidth + x0) * 4;
    for (int32_t x = x0; x <= x1; x++, s += 4, d += 4) {
      uint8_t a = s[3];
      d[0] = table[0][s[0]];
      d[1] = table[1][s[1]];
      d[2] = table[2][s[2]];
      d[3] = a;
    }
  }
}

void ApplyGrayTone(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t level) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min({x1, srcWidth - 1, dstWidth - 1});
  y1 = std::min({y1, srcHeight - 1, dstHeight - 1});
  if (!dst || !src || x0 > x1 || y0 > y1) return;
  level = std::clamp(level, 0, 256);
  for (int64_t y = y0; y <= y1; y++) {
    const uint8_t* s = src + (y * srcWidth + x0) * 4;
    uint8_t* d = dst + (y * dstWidth + x0) * 4;
    for (int32_t x = x0; x <= x1; x++, s += 4, d += 4) {
      int32_t v[3] = {s[0], s[1], s[2]};
      uint8_t a = s[3];
      int32_t g = (v[0] + v[1] + v[2]) / 3;
      if (level < 128) {
        int32_t f = 128 - level;
        for (int32_t k = 0; k < 3; k++) d[k] = static_cast<uint8_t>(v[k] + (((g - v[k]) * f) >> 7));
      } else {
        // The boost is lowered until no channel leaves 0..255.
        int32_t boost = level - 128;
        for (int32_t k = 0; k < 3; k++) {
          int32_t diff = v[k] - g;
          if (diff == 0) continue;
          int32_t moved = v[k] + ((boost * diff) >> 7);
          if (moved > 255) boost = std::min(boost, ((255 - v[k]) << 7) / diff);
          else if (moved < 0) boost = std::min(boost, (v[k] * -128) / diff);
        }
        for (int32_t k = 0; k < 3; k++) d[k] = static_cast<uint8_t>(v[k] + (((v[k] - g) * boost) >> 7));
      }
      d[3] = a;
    }
  }
}

const uint8_t* TonedLayerPixels(TreeNode* node, LayerRecord* layer) {
  const bool colour = layer->toneColor != 0x808080;
  const bool grey = layer->toneLevel != 128;
  if (!colour && !grey) return layer->pixels;
  // Stamps are frame number + 1, so 0 means no copy.
  const uint64_t stamp = g_frameCounter + 1;
  if (layer->tonedCopy && layer->tonedCopyFrame == stamp && layer->tonedCopyColor == layer->toneColor &&
      layer->tonedCopyLevel == layer->toneLevel)
    return layer->tonedCopy;
  const int32_t w = layer->width, h = layer->height;
  uint8_t* copy = ResizeLayerImageBlock(layer->tonedCopy, w, h, node && node->name ? node->name : "");
  if (!copy) return nullptr;
  layer->tonedCopy = copy;
  const uint8_t* from = layer->pixels;
  if (colour) {
    ApplyColorTone(copy, from, 0, 0, w - 1, h - 1, w, h, w, h, layer->toneColor);
    from = copy;
  }
  if (grey) ApplyGrayTone(copy, from, 0, 0, w - 1, h - 1, w, h, w, h, layer->toneLevel);
  layer->tonedCopyFrame = stamp;
  layer->tonedCopyColor = layer->toneColor;
  layer->tonedCopyLevel = layer->toneLevel;
  return copy;
}

namespace {

int32_t ComposeTree(TreeNode* node, int32_t windowIndex, uint8_t setImage, int32_t depth, int64_t offsetX,
                    int64_t offsetY, int64_t clipLeft, int64_t clipTop, int64_t clipRight, int64_t clipBottom,
                    uint8_t nested) {
  const bool direct = windowIndex != -1 && nested == 0;
  LayerRecord* frameRec = nullptr;
  if (direct) {
    if (windowIndex < 0 || windowIndex >= WINDOW_COUNT || !g_windows[windowIndex]) return 0;
    frameRec = RecordOf(g_windows[windowIndex]->rootLayer);
    if (!frameRec || !frameRec->pixels || frameRec->width <= 0 || frameRec->height <= 0) return 0;
  }
  LayerRecord* rec = RecordOf(node);
  if (!rec) return 0;
  const bool sizeless = direct && (rec->width == 0 || rec->height == 0);
  if (!sizeless && !rec->pixels) return 0;
  rec->hasAlpha = direct ? 1 : static_cast<uint8_t>(1 - setImage);
  const bool nestedDirect = direct && depth > 0;
  if (!sizeless && !nestedDirect && !rec->dirtyRectValid) return 0;

  const LayerRect clip{clipLeft, clipTop, clipRight, clipBottom};
  // The area this call redraws, in the node's coordinates.
  LayerRect area = clip;
  if (nestedDirect && !sizeless) {
    // A set drawn straight into the window redraws all of itself that lies
    // in the frame's dirty area (its clip), whatever its own rectangle
    // holds: the window root has cleared that whole area.
    area = Intersect(clip, WholeRect(rec));
    rec->accumulatedRect = {std::min(rec->accumulatedRect.left, area.left),
                            std::min(rec->accumulatedRect.top, area.top),
                            std::max(rec->accumulatedRect.right, area.right),
                            std::max(rec->accumulatedRect.bottom, area.bottom)};
  } else {
    if (!sizeless) rec->dirtyRect = Intersect(rec->dirtyRect, clip);
    if (direct && depth == 0 && !sizeless && !RectEmpty(rec->dirtyRect)) {
      // The frame is redrawn in whole 8-byte pixel pairs. The blend kernels
      // treat a lone pixel at the start or end of a span with another
      // rounding than the pixels of a pair, so a span edge inside a pair
      // would give a picture one unit off the whole-frame redraw there.
      rec->dirtyRect.left &= ~int64_t{1};
      rec->dirtyRect.right = std::min<int64_t>(rec->dirtyRect.right | 1, rec->width - 1);
      // Each widening can bring another layer's span into the columns.
      LayerRect& d = rec->dirtyRect;
      while (WidenForSpanPairs(node, 0, 0, WholeRect(rec), d.top, d.bottom, rec->width - 1, d.left, d.right)) {
      }
    }
    UnionDirtyRect(rec);
    area = sizeless ? clip : Intersect(rec->dirtyRect, WholeRect(rec));
  }
  const LayerRect frameArea = direct ? Intersect(frameRec->dirtyRect, WholeRect(frameRec)) : area;
  if (RectEmpty(area)) return 0;

  // Start layer: the topmost child that hides everything below it. In
  // window drawing a layer set draws its children, not its own image, so
  // it hides nothing.
  // In the window's own drawing a plain layer with alpha whose pixels are
  // all opaque over the whole area hides what lies below it too, as long as
  // nothing below it could report an error when drawn: the children from
  // the first up to `loud` (the lowest that could) are quiet.
  TreeNode* start = node->firstChild;
  bool covered = false;
  if (!sizeless) {
    const bool opaqueByPixels =
        direct && depth == 0 && PairAlignedSpan(frameRec, area.left, area.right - area.left + 1);
    TreeNode* loud = nullptr;
    if (opaqueByPixels) {
      for (TreeNode* c = node->firstChild; c && !loud; c = c->nextSibling) {
        if (RecordOf(c) && !QuietToSkip(c, RecordOf(c))) loud = c;
      }
    }
    bool belowLoud = loud == nullptr;
    for (TreeNode* c = node->lastChild; c; c = c->prevSibling) {
      if (c == loud) belowLoud = true;
      LayerRecord* cr = RecordOf(c);
      if (!cr || (direct && c->kind == TREE_GROUP)) continue;
      if (IsCoveringLayer(cr, area) ||
          (opaqueByPixels && belowLoud && PlainSourceAlphaBlend(cr) && Covers(cr, area) &&
           AlphaAll(cr, area.left - cr->x, area.top - cr->y, area.right - area.left + 1, area.bottom - area.top + 1,
                    255))) {
        start = c;
        covered = true;
        break;
      }
    }
  }
  if (!covered && !nestedDirect && !sizeless) ZeroFill(rec, area);

  LayerRecord* dest = direct ? frameRec : rec;
  for (TreeNode* child = start; child; child = child->nextSibling) {
    LayerRecord* c = RecordOf(child);
    if (!c) continue;
    if (child->kind == TREE_GROUP) {
      const int64_t ox = Saturate64(static_cast<Wide>(offsetX) + c->x);
      const int64_t oy = Saturate64(static_cast<Wide>(offsetY) + c->y);
      // The part of this call's area the set covers, in the set's
      // coordinates. A sizeless set has no bounds of its own and stays
      // within its parent's.
      LayerRect sub = {Saturate64(static_cast<Wide>(area.left) - c->x), Saturate64(static_cast<Wide>(area.top) - c->y),
                       Saturate64(static_cast<Wide>(area.right) - c->x),
                       Saturate64(static_cast<Wide>(area.bottom) - c->y)};
      if (c->width > 0 && c->height > 0) sub = Intersect(sub, WholeRect(c));
      CompositeLayerTree(child, windowIndex, 1, depth + 1, ox, oy, sub.left, sub.top, sub.right, sub.bottom, nested);
      if (direct) continue;
    }
    if (!DrawImageChild(child, c, dest, area, frameArea, direct, offsetX, offsetY)) return -1;
  }
  return 0;
}

}  // namespace

int32_t CompositeLayerTree(TreeNode* node, int32_t windowIndex, uint8_t setImage, int32_t depth, int64_t offsetX,
                           int64_t offsetY, int64_t clipLeft, int64_t clipTop, int64_t clipRight, int64_t clipBottom,
                           uint8_t nested) {
  const int32_t result =
      ComposeTree(node, windowIndex, setImage, depth, offsetX, offsetY, clipLeft, clipTop, clipRight, clipBottom, nested);
  // A set drawn straight into the window leaves its blends waiting with its
  // parent's; any other composite's image (a set's own, the frame) is read
  // as soon as it returns.
  const bool nestedDirect = windowIndex != -1 && nested == 0 && depth > 0;
  if (!nestedDirect) PostWaitingBlends();
  return result;
}

int32_t DrawWindowFrame(int32_t window) {
  if (window < 0 || window >= WINDOW_COUNT) return g_quit.load();
  WindowRecord* w = g_windows[window];
  LayerRecord* root = w ? RecordOf(w->rootLayer) : nullptr;
  if (!w || !w->shown || !root || !w->frameImage || root->visible == 0) return g_quit.load();
  if (root->dirty == 0) return g_quit.load();
  if (window == 0 && g_gpuDrawing && g_forceRedraw) {
    g_forceRedraw = 0;
    root->dirty = 1;
    MarkWholeImageDirty(root);
    g_engineCalls.renderFrameD3D();
    if (g_gpuOnlyDraw) return g_quit.load();
  }
  if (CompositeLayerTree(w->rootLayer, window, 0, 0, 0, 0, 0, 0, static_cast<int64_t>(root->width) - 1,
                         static_cast<int64_t>(root->height) - 1, 0) != 0)
    return -1;
  return g_quit.load();
}
