// JPEG frame-sequence animation: a layer holds a whole frame-sequence file
// in memory, unscrambled once at load, and shows one of its frames at a
// time. A file is a 32-byte header (frame count N at 8, alpha flag at 12,
// three header values at 16, 20, 24), three tables of N u32 (offsets of the
// frames' JPEG parts, JPEG part sizes, alpha part sizes) and the parts: each
// frame's JPEG picture followed by its greyscale alpha picture. The script
// steps the frames itself.
#pragma once

#include <cstddef>
#include <cstdint>

struct LayerRecord;
struct TreeNode;

constexpr uint32_t FRAME_ANIM_HEADER_SIZE = 32;

struct FrameAnimRecord {
  uint32_t frameCount;
  uint32_t alphaFlag;   // 1: every frame has an alpha part
  uint32_t header[3];   // reported by the query command
  uint8_t* data;        // the whole file, owned
  uint32_t size;
  // Tables inside `data` (N u32 each, little-endian).
  const uint8_t* offsets;
  const uint8_t* jpegSizes;
  const uint8_t* alphaSizes;
};

// Checks a file's header and tables and unscrambles every part in place.
// The record then owns `data` (malloc'ed). False, with the data untouched
// and still the caller's, for a file with no frames, tables past its end,
// or a part that lies outside the file or over the header and tables.
bool ParseFrameAnim(FrameAnimRecord* out, uint8_t* data, uint32_t size);

// Reads the named file whole onto the node's layer, replacing its previous
// animation. 0, or -1 after error 104010 (fatal, with the name); a refused
// file also keeps the previous animation.
int32_t LoadFrameAnim(TreeNode* node, const char* name);

// Shows frame n (clamped to the file's frames) on the node's layer and marks
// it dirty; nothing without an animation.
void ShowFrameAnimFrame(TreeNode* node, int64_t n);

// Decodes a JPEG part into the layer's image, resized to the picture when
// the size differs. 0; -1 when no image of the picture's size could be
// made; -2 when the decoder failed on the part.
int32_t DecodeFrameAnimJpeg(const uint8_t* part, uint32_t size, TreeNode* node);
// Decodes a greyscale alpha part into the alpha bytes of the layer's image,
// clipped to it; other pictures change nothing. 0, or -2 when the decoder
// failed on the part.
int32_t DecodeFrameAnimAlpha(const uint8_t* part, uint32_t size, LayerRecord* layer);

// Frees the record's animation and clears its field; nothing for a null
// record or one without animation.
void FreeFrameAnim(LayerRecord* layer);

// The one decompressor of the run is made on first use; shutdown frees it.
void ReleaseFrameAnimDecoder();
