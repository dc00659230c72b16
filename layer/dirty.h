// Dirty rectangles: every change to a layer's pixels or placement adds the
// changed area to the dirty rectangles of the layer sets above it, up to the
// window root, so that the compositor redraws only what changed.
#pragma once

#include <cstdint>

#include "layer/layer.h"

struct TreeNode;

// What a refused rectangle is overwritten with.
constexpr int64_t DIRTY_RECT_REFUSED = -999999999;

// Adds `r` (in the node's coordinates) to the node's dirty rectangle. A
// record with a size clamps r to its image, or refuses it when it lies
// wholly outside: r is then overwritten with DIRTY_RECT_REFUSED and the
// result is -1. 0 otherwise; -1 for a node without a record.
int32_t SetDirtyRect(TreeNode* node, LayerRect& r);
// Moves a rectangle by a layer's position into its parent's coordinates.
// Positions come from scripts, so the sums saturate instead of wrapping; a
// refused rectangle stays refused.
void ShiftDirtyRect(LayerRect& r, int64_t dx, int64_t dy);
// Marks a leaf's whole area dirty in every layer set above it, up to the
// window root (its own record is not marked). 0, or -1 for a null node or a
// node without a record.
int32_t MarkLayerDirty(TreeNode* node);
// Folds the record's dirty rectangle into its accumulated rectangle; a
// record marked for a full redraw accumulates its whole image instead (and
// loses the mark).
void UnionDirtyRect(LayerRecord* record);
// What an accumulated rectangle starts each frame as: the first union takes
// the other rectangle whole.
constexpr LayerRect DIRTY_ACCUMULATED_RESET = {999999999, 999999999, -999999999, -999999999};
// The end of a frame: every layer set in the sibling list from `first` and
// below forgets its dirty marks (the rectangle goes stale, the fresh-start
// counter moves to the previous frame's), then the window image records do.
// Leaf layers are never marked and are not touched.
void ResetDirtyRects(TreeNode* first);
// The start of a frame's drawing: the pending visibility and alpha changes
// of every layer in the sibling list from `first` and below are applied; a
// change forces a redraw and marks the layer's area dirty.
void ApplyPendingLayerChanges(TreeNode* first);

// Nothing of the layers changes by itself: no window's layers wait to be
// drawn, no full redraw is asked for, no image waits to be preloaded and no
// drawing job runs. The main loop's still-frame test.
bool LayersStill();
