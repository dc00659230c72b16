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
