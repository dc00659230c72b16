// Pixel filters of the image command: each changes a rectangle of a layer's
// image (brightness, blurs, shadows, mosaic, shuffle, waves, swirl, fills,
// alpha band, threshold, negative, mirror, flip, sepia, tones, copies that
// carry an E-mote player along). Without a second layer the result replaces
// the layer's image (the in-place filters change it where it is); with one,
// the second layer receives the result and the first stays as it was.
#pragma once

#include <cstdint>

struct TreeNode;

enum : int32_t {
  FILTER_BRIGHTNESS = 1,
  FILTER_BLUR = 2,
  FILTER_BOX_ROWS = 3,
  FILTER_BOX_COLUMNS = 4,
  FILTER_BOX_BOTH = 5,
  FILTER_SHADOW = 6,
  FILTER_BOX_SHADOW = 7,
  FILTER_COPY_ATTRIBUTES = 8,
  FILTER_COPY_PLAYER = 9,
  FILTER_SHUFFLE = 10,
  FILTER_MIRROR = 11,
  FILTER_COLOR_TONE = 12,
  FILTER_THRESHOLD = 19,
  FILTER_MOSAIC = 20,
  FILTER_WAVE_ROWS = 21,
  FILTER_WAVE_COLUMNS = 22,
  FILTER_WAVES = 23,
  FILTER_FILL = 24,
  FILTER_ALPHA_BAND = 27,
  FILTER_NEGATIVE = 28,
  FILTER_GRAY_TONE = 30,
  FILTER_FLIP = 38,
  FILTER_SEPIA = 39,
  FILTER_SWIRL = 40,
};

// The largest radius the weight table takes.
constexpr int32_t FILTER_RADIUS_MAX = 256;

// Runs one filter over (left, top)-(right, bottom) of the primary layer's
// image (inclusive; cut to the image). Without extra layers (extraCount 0)
// the primary layer takes the result; with them the second does. 0, or -1
// when a buffer cannot be made (the layers are then unchanged). A layer
// without pixels, or an empty rectangle, changes nothing.
int32_t ApplyFilter(int32_t filter, TreeNode* primary, TreeNode* second, int64_t left, int64_t top, int64_t right,
                    int64_t bottom, int64_t level1, int64_t level2, int32_t extraCount, int32_t fillMode);

// Copies the drawing attributes of one layer to another: visibility, alpha,
// tags, position, mask progress and slope, blend mode, has-alpha, both path
// texts, scale, sprite position, user values, angles and fade. Not the
// image, its size, the tone or the reference count.
void CopyLayerAttributes(TreeNode* from, TreeNode* to);

// The weight of entry i of the blur weight table for radius r (2r + 1
// entries): 512 on the plateau round the centre, halving outward to 0.
int32_t BlurWeight(int32_t r, int32_t i);

// The random source of the 2 x 2 shuffle: the C library's rand() unless a
// test puts a fixed sequence in its place.
extern int32_t (*g_shuffleRandom)();
// The 24 orders of four pixels the shuffle picks from.
extern const uint8_t kShufflePermutations[24][4];
