// The image command (command 2): one operation per call on a layer's image:
// scaling, rotation, the pixel filters, trimming by alpha, canvas changes,
// layer swaps and the text orders. Without an extra path the operation
// changes the primary layer; with one it reads the primary layer and writes
// the second, which is made when it is missing.
#pragma once

#include <cstdint>

struct TreeNode;

// Command 2: 0, or -1 after an error or a failed operation.
int32_t CmdLayerImageOp();

// The blits put the source image's top left at (x, y) of the target image
// and work on the part of the source that lands inside the target. A layer
// without pixels is an empty image; when the source and the target share
// their pixels the source is read from a copy. All return 0.
//
// BlitLayer: straight-alpha over at the source layer's alpha (nothing at
// alpha 0). BlitLayer2: over with the target layer's alpha on its pixels.
// BlitLayer4: the target takes the source pixel where they differ and
// becomes transparent black where they are equal. BlitLayer5: where they
// differ the target becomes transparent black.
int32_t BlitLayer(TreeNode* source, TreeNode* target, int64_t x, int64_t y);
int32_t BlitLayer2(TreeNode* source, TreeNode* target, int64_t x, int64_t y);
int32_t BlitLayer4(TreeNode* source, TreeNode* target, int64_t x, int64_t y);
int32_t BlitLayer5(TreeNode* source, TreeNode* target, int64_t x, int64_t y);
// Cross-fades the first and second images into the target where the first,
// placed at (x, y), lands inside the target; the second is read at the same
// positions as the first, so the overlap is cut to the second's size too.
// The second's weight is min(level, 255) + 1 of 256 (level below 0 counts
// as 0).
int32_t BlitLayerCrossFade(TreeNode* first, TreeNode* second, TreeNode* target, int64_t x, int64_t y, int64_t level);

// Copies rows top..bottom of columns left..right from a source image (rows
// of sourceWidth pixels) to the top left of a target image (rows of
// targetWidth pixels).
void CopyRows(uint8_t* target, const uint8_t* source, int32_t left, int32_t top, int32_t right, int32_t bottom,
              int32_t sourceWidth, int32_t targetWidth);

// Cuts the primary image to the box of its pixels whose alpha is above the
// threshold, on the sides the mask selects (8 top, 4 bottom, 2 left, 1
// right); the result goes to the second layer when extraCount is not 0.
// 0, or -1 when a buffer cannot be made.
int32_t TrimLayerByAlpha(TreeNode* primary, TreeNode* second, int32_t extraCount, int64_t sideMask,
                         int64_t threshold);

// Puts the primary image into a canvas grown (or, with negative margins,
// cut) by the four margins; the result goes to the second layer when
// extraCount is not 0. 0, or -1 after the size message or when a buffer
// cannot be made.
int32_t ResizeCanvas(TreeNode* primary, TreeNode* second, int32_t extraCount, int64_t left, int64_t right,
                     int64_t top, int64_t bottom);
