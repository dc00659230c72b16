// Rotation of a layer's image by whole degrees about its centre, into an
// image of the same size: two nearest-neighbour kernels (modes 11 and 12)
// and a smoothing one.
#pragma once

#include <cstdint>

struct TreeNode;

enum : int32_t {
  ROTATE_MODE_CLEARED = 11,  // >> 16 positions; outside the span transparent black
  ROTATE_MODE_SPAN = 12,     // truncated positions; outside the span not written
};

// Rotates the source image by `angle` degrees with kernel `mode`. Without
// toOther the source takes the result; with it the target does, in its own
// buffer when that has the output's size and is not the source's. A
// negative remainder of angle / 360 draws nothing. 0, or -1 when a buffer
// cannot be made.
int32_t RotateLayerImage(TreeNode* source, TreeNode* target, int64_t angle, bool toOther, int32_t mode);
// The same with the smoothing kernel.
int32_t RotateLayerImage2(TreeNode* source, TreeNode* target, int64_t angle, bool toOther);
