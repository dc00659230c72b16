// Scaling of a layer's image by one of five methods: nearest (10) and
// bilinear (21) through the frame stretchers, bicubic (31), 2 x 2
// supersampled bilinear on the drawing workers (41) and Lanczos-2 (51).
#pragma once

#include <cstdint>

struct TreeNode;
struct WorkerJob;

enum : int32_t {
  SCALE_NEAREST = 10,
  SCALE_BILINEAR = 21,
  SCALE_BICUBIC = 31,
  SCALE_SUPERSAMPLE = 41,
  SCALE_LANCZOS = 51,
};

// The cubic kernel k(i / 256) x 256 for i = 0..512 (a = -1), truncated.
extern int32_t g_cubicKernel[513];
// Fills g_cubicKernel (done by the first bicubic scaling).
void BuildCubicKernel();

// Scales the source rectangle (x0, y0)-(x1, y1) to width x height, all in
// 1/100 pixel, into the target, or in place into the source. An in-place
// scaling to the same size, or a shrink with the record's scale-down flag,
// keeps the source's block; any other scaling installs a new one. A source
// without pixels, or an inverted rectangle, changes nothing. 0, or -1 when
// a buffer cannot be made.
int32_t ScaleLayerImage(TreeNode* target, TreeNode* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                        int64_t width, int64_t height, bool inPlace, int32_t method);

// The scaling bodies, on a source image of sourceWidth x sourceHeight into
// an output of its own width (rows of outWidth pixels). The rectangle and
// sizes are in whole pixels for 31 and 51, in 1/100 pixel for 41.
void ScaleBicubic(uint8_t* out, const uint8_t* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                  int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth, int32_t outHeight);
void ScaleSupersample(uint8_t* out, const uint8_t* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                      int32_t sourceWidth, int32_t sourceHeight, int64_t width, int64_t height);
// -1 when the temporary image cannot be made (out untouched).
int32_t ScaleLanczos(uint8_t* out, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight, int32_t outWidth,
                     int32_t outHeight);
