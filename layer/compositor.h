// The CPU compositor: every frame each shown window's layer tree is blended
// into the window's frame (the pixel buffer of its root layer), redrawing
// only the root's dirty rectangle and skipping what lies below an opaque
// layer that covers it. Rows are blended by the drawing workers. Also the
// helpers other image code shares: the blit clipping and the tone kernels.
#pragma once

#include <cstdint>

struct TreeNode;
struct LayerRecord;

// One axis-aligned blit clipped against a clip rectangle (both as position
// and size). The results say which part of the source lands where.
struct BlitClip {
  int64_t srcX, srcY;
  int32_t srcWidth, srcHeight;
  int64_t clipX, clipY;
  int32_t clipWidth, clipHeight;
  // Per axis: 2 when the source starts before the clip, plus 1 when it ends
  // after it.
  uint8_t yCase, xCase;
  int32_t srcOffsetX, srcOffsetY;  // first source pixel drawn
  int32_t dstX, dstY;              // where it lands, in the clip's grid
  int32_t width, height;           // 0 or less: nothing to draw
};
// Fills the cases and the results of `clip`. Sums that leave the 32-bit
// range saturate (positions come from scripts); a source wholly outside the
// clip gives a width or height of 0 or less.
void ClipBlitRect(BlitClip& clip);

// Composites a layer set. node: a layer set; windowIndex: 0..3 when drawing
// a window, -1 otherwise; setImage: 1 when a set's own image is being made
// (recursive calls and RenderLayerSet); depth: nesting level, 0 at the top;
// offsetX/Y: where the node's origin lies in the destination; the clip
// (inclusive) in the node's coordinates; nested: 1 when called from
// RenderLayerSet. 0, or -1 after an error (reported).
int32_t CompositeLayerTree(TreeNode* node, int32_t windowIndex, uint8_t setImage, int32_t depth, int64_t offsetX,
                           int64_t offsetY, int64_t clipLeft, int64_t clipTop, int64_t clipRight, int64_t clipBottom,
                           uint8_t nested);

// Draws window `window`'s frame when it is drawable and its root is dirty.
// -1 when compositing failed, otherwise the quit flag.
int32_t DrawWindowFrame(int32_t window);

// Fills g_maskWeights for a masked blend of `layer` (its mask progress,
// edge slope and alpha).
void BuildMaskWeightTable(const LayerRecord* layer);

// Tone kernels over rows y0..y1 and columns x0..x1 (inclusive, clamped to
// both images); each output pixel comes from the source pixel at the same
// position. `dst` may equal `src`. Colour: each channel pulled up or down
// by its byte of 0xRRGGBB (128 leaves it, 0 makes it 0, 255 brings it to 253
// or more). Grey: level 0 greys the pixel, 128 leaves it, above 128 boosts
// the saturation as far as every channel stays in 0..255. Alpha is copied.
void ApplyColorTone(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t colour);
void ApplyGrayTone(uint8_t* dst, const uint8_t* src, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t level);

// The pixels a layer is drawn from: its own image when both tones are
// neutral, else its toned copy, built from its own image (colour first,
// grey on top) at most once per frame while the tones and the image stay.
// Null after a reported failure (100010, 104030).
const uint8_t* TonedLayerPixels(TreeNode* node, LayerRecord* layer);

// Sees the job code of every blend the compositor posts (tests count them);
// null normally.
extern void (*g_compositorPostObserver)(int32_t jobCode);
