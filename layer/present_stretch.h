// The frame stretchers: a frame shown at another size than its own is
// stretched into a buffer of the shown size, smoothed (bilinear, with the
// sub-pixel fractions sharpened) or nearest-pixel. The image scaling of
// layers uses them too, with any source rectangle and size.
//
// Buffers are 32-bit BGRA, rows of their own width, with one spare row and
// one spare pixel behind the image (the bilinear routines read the right
// and lower neighbour of every sample, with weight 0 at the ends). Output
// rows and columns whose sample lies outside the source are zero-filled. A
// destination wider or taller than the stretch tables draws nothing.
#pragma once

#include <cstdint>

// Bilinear on the calling thread. x0, y0, x1, y1: the source rectangle in
// 1/100 pixel (a whole frame is 0, 0, (width - 1) x 100, (height - 1) x
// 100); the destination size is given x 100.
void StretchFrame(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                  int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100);
// The same routine with scratch of its own: the presenter's in threaded
// mode, so it never shares StretchFrame's with another thread.
void StretchFrameSse(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100);
// Bilinear over the drawing workers (same arguments). Its row blend keeps
// 16 bits between the passes and takes the row fraction unsharpened, so its
// pictures differ slightly from StretchFrame's.
void StretchFrameThreadedMmx(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t srcWidth, int32_t srcHeight, int32_t dstWidth100, int32_t dstHeight100);
// Nearest pixel over the drawing workers; everything in whole pixels.
void StretchFrameThreaded(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                          int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight);

// The fraction sharpening of the bilinear stretchers:
// clamp(trunc(1.25 x (f - 128) + 128), 0, 255).
uint8_t SharpenedFraction(uint8_t f);
