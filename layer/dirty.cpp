/*
 * Keeps dirty rectangles on layer sets and window image records. SetDirtyRect clips a rectangle to
 * a record's image, then either starts that record's rectangle or widens it. MarkLayerDirty
 * carries a leaf's whole area up through its ancestors, moving it into each parent's space with
 * saturating sums. UnionDirtyRect folds a dirty rectangle into the accumulated one, and
 * ResetDirtyRects clears the marks so that the next SetDirtyRect starts fresh.
 * ApplyPendingLayerChanges turns queued visibility and alpha changes into dirty marks.
 */
#include "layer/dirty.h"

#include <algorithm>
#include <cstdint>

#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "layer/preload.h"
#include "layer/window_records.h"
#include "layer/workers.h"

// Example: a 100 x 50 record given {-10, 20, 120, 60} keeps {0, 20, 99, 49}. A record of zero
// width or height takes r unclamped. r is written back clipped, so a caller walking up the tree
// passes on the clipped area.
int32_t SetDirtyRect(TreeNode* node, LayerRect& r) {
  auto* rec = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  if (!rec) return -1;
  if (rec->width != 0 && rec->height != 0) {
    if (r.left < rec->width && r.top < rec->height && r.right >= 0 && r.bottom >= 0) {
      r.left = std::clamp<int64_t>(r.left, 0, rec->width - 1);
      r.top = std::clamp<int64_t>(r.top, 0, rec->height - 1);
      r.right = std::clamp<int64_t>(r.right, 0, rec->width - 1);
      r.bottom = std::clamp<int64_t>(r.bottom, 0, rec->height - 1);
    } else {
      r = {DIRTY_RECT_REFUSED, DIRTY_RECT_REFUSED, DIRTY_RECT_REFUSED, DIRTY_RECT_REFUSED};
      return -1;
    }
  }
  rec->dirty = 1;
  // The first rectangle after a reset replaces the stale one and counts one fresh start; later
  // ones only widen it.
  if (rec->dirtyCounters[0] == 0 || rec->dirtyRectValid == 0) {
    rec->dirtyRect = r;
    rec->dirtyRectValid = 1;
    rec->dirtyCounters[0]++;
  } else {
    LayerRect& d = rec->dirtyRect;
    d.left = std::min(d.left, r.left);
    d.top = std::min(d.top, r.top);
    d.right = std::max(d.right, r.right);
    d.bottom = std::max(d.bottom, r.bottom);
  }
  return 0;
}

namespace {

// On overflow the result sticks at the limit in b's direction: a near INT64_MAX plus a positive b
// gives INT64_MAX.
int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

void ShiftDirtyRect(LayerRect& r, int64_t dx, int64_t dy) {
  if (r.left == DIRTY_RECT_REFUSED && r.top == DIRTY_RECT_REFUSED && r.right == DIRTY_RECT_REFUSED &&
      r.bottom == DIRTY_RECT_REFUSED)
    return;
  r.left = SaturatingAdd(r.left, dx);
  r.right = SaturatingAdd(r.right, dx);
  r.top = SaturatingAdd(r.top, dy);
  r.bottom = SaturatingAdd(r.bottom, dy);
}

int32_t MarkLayerDirty(TreeNode* node) {
  auto* rec = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  if (!rec) return -1;
  LayerRect r{0, 0, static_cast<int64_t>(rec->width) - 1, static_cast<int64_t>(rec->height) - 1};
  // Up to the window root: the walk ends below the tree's root.
  while (node->parent && node->parent != g_layerRoot && node->parent->parent) {
    // Each step moves the rectangle by the child's x and y into the parent's space, and
    // SetDirtyRect then clips it to the parent's image in place. A refused rectangle is not moved,
    // and any sized ancestor refuses it again.
    ShiftDirtyRect(r, rec->x, rec->y);
    node = node->parent;
    rec = static_cast<LayerRecord*>(node->data);
    if (!rec) break;
    SetDirtyRect(node, r);
  }
  return 0;
}

void UnionDirtyRect(LayerRecord* record) {
  LayerRect& a = record->accumulatedRect;
  const LayerRect& d = record->dirtyRect;
  a.left = std::min(a.left, d.left);
  a.top = std::min(a.top, d.top);
  a.right = std::max(a.right, d.right);
  a.bottom = std::max(a.bottom, d.bottom);
  if (record->fullRedraw) {
    record->fullRedraw = 0;
    a = {0, 0, static_cast<int64_t>(record->width) - 1, static_cast<int64_t>(record->height) - 1};
  }
}

namespace {

// Counter 0 moves into counter 1, which keeps the finished frame's count of fresh starts. Clearing
// the valid flag makes the next SetDirtyRect replace the rectangle.
void ResetRecordDirt(LayerRecord* rec) {
  rec->dirtyCounters[1] = rec->dirtyCounters[0];
  rec->dirtyCounters[0] = 0;
  rec->dirty = 0;
  rec->dirtyRectValid = 0;
  rec->accumulatedRect = DIRTY_ACCUMULATED_RESET;
}

void ResetSetsFrom(TreeNode* first) {
  for (TreeNode* node = first; node; node = node->nextSibling) {
    // Only groups are reset and descended into; leaf records are left alone.
    if (node->kind != TREE_GROUP) continue;
    if (auto* rec = static_cast<LayerRecord*>(node->data)) ResetRecordDirt(rec);
    ResetSetsFrom(node->firstChild);
  }
}

}  // namespace

void ResetDirtyRects(TreeNode* first) {
  ResetSetsFrom(first);
  for (WindowRecord* w : g_windows) {
    if (w && w->frameImage) ResetRecordDirt(w->frameImage);
  }
}

void ApplyPendingLayerChanges(TreeNode* first) {
  for (TreeNode* node = first; node; node = node->nextSibling) {
    auto* rec = static_cast<LayerRecord*>(node->data);
    if (rec) {
      bool changed = false;
      // A pending flag is consumed even when its value equals the current one, and then no redraw
      // follows.
      if (rec->pendingVisibleFlag) {
        rec->pendingVisibleFlag = 0;
        if (rec->pendingVisible != rec->visible) {
          rec->visible = rec->pendingVisible;
          changed = true;
        }
      }
      if (rec->pendingAlphaFlag) {
        rec->pendingAlphaFlag = 0;
        if (rec->pendingAlpha != rec->alpha) {
          rec->alpha = rec->pendingAlpha;
          changed = true;
        }
      }
      if (changed) {
        g_forceRedraw = 1;
        // A set is invalidated as a whole; a leaf marks its area in the sets above it.
        if (node->kind == TREE_GROUP) InvalidateLayerSet(node);
        else MarkLayerDirty(node);
      }
    }
    if (node->kind == TREE_GROUP) ApplyPendingLayerChanges(node->firstChild);
  }
}

bool LayersStill() {
  // The full redraw is taken only by the device drawing; the processor's
  // drawing leaves the flag set.
  if ((g_gpuDrawing && g_forceRedraw) || !WorkersIdle() || !PreloadQueueEmpty()) return false;
  for (const WindowRecord* w : g_windows) {
    if (!w) continue;
    const auto* root = w->rootLayer ? static_cast<const LayerRecord*>(w->rootLayer->data) : nullptr;
    if ((root && root->dirty) || (w->frameImage && w->frameImage->dirty)) return false;
  }
  return true;
}
