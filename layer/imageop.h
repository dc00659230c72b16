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
