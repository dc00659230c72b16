/*
 * Loads a frame-animation file into a layer and shows one frame of it at a time. ParseFrameAnim
 * checks the frame count and the three per-frame tables (offsets, JPEG sizes, alpha sizes), then
 * unscrambles every part in place. LoadFrameAnim reads the file, parses it and hands the bytes to
 * the layer's record. ShowFrameAnimFrame clamps the frame number, decodes that frame's colour JPEG
 * into the layer's pixels, resizing the image when needed, and, when the alpha flag is set, copies
 * the alpha JPEG's grey values into each pixel's fourth byte. Both decoders share one libjpeg
 * decompressor and one row buffer, made on first use and freed by ReleaseFrameAnimDecoder.
 */
#include "layer/frameanim.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/tree.h"
#include "layer/dirty.h"
#include "layer/frameanim_scramble.h"
#include "layer/jpeg_memory.h"
#include "layer/layer.h"

namespace {

// Pictures wider or taller than this are not shown.
constexpr uint32_t kSideMax = 8192;

// Little-endian: the bytes 01 02 00 00 give 0x0201 = 513.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The run's one decompressor, used only on the script thread. A decode that
// fails jumps back through `g_errors.exit` and aborts, which keeps the
// decompressor usable for the next part.
jpeg_decompress_struct g_jpeg;
JpegErrorExit g_errors;
JpegMemorySource g_source;
bool g_jpegMade = false;
// One row of an alpha picture.
uint8_t* g_alphaRow = nullptr;

// Makes the decompressor once; later calls return true at once. If creation fails, g_jpegMade
// stays false, so the next call tries again.
bool EnsureDecoder() {
  if (g_jpegMade) return true;
  memset(&g_jpeg, 0, sizeof g_jpeg);
  UseJpegErrorExit(g_jpeg, g_errors);
  g_errors.source = &g_source;
  if (setjmp(g_errors.exit)) {
    jpeg_destroy_decompress(&g_jpeg);
    return false;
  }
  jpeg_create_decompress(&g_jpeg);
  UseJpegStopChecks(g_jpeg, g_errors);
  g_jpeg.mem->max_memory_to_use = static_cast<decltype(g_jpeg.mem->max_memory_to_use)>(JPEG_MEMORY_MAX);
  // One row of kSideMax bytes is enough, because DecodeFrameAnimAlpha skips alpha pictures wider
  // than kSideMax. A row kept from an earlier failed attempt is reused.
  if (!g_alphaRow) g_alphaRow = static_cast<uint8_t*>(malloc(kSideMax));
  if (!g_alphaRow) {
    jpeg_destroy_decompress(&g_jpeg);
    return false;
  }
  g_jpegMade = true;
  return true;
}

// A null node gives a null record.
LayerRecord* RecordOf(TreeNode* node) { return node ? static_cast<LayerRecord*>(node->data) : nullptr; }

}  // namespace

bool ParseFrameAnim(FrameAnimRecord* out, uint8_t* data, uint32_t size) {
  // On failure nothing is unscrambled and `out` is left as it was.
  if (!out || !data || size < FRAME_ANIM_HEADER_SIZE) return false;
  const uint32_t n = ReadU32(data + 8);
  // The tables follow the header; every part lies after them and inside the
  // file, so that unscrambling in place changes neither the tables nor
  // anything outside the file.
  const uint64_t tablesEnd = uint64_t{FRAME_ANIM_HEADER_SIZE} + uint64_t{12} * n;
  // For example, n = 3 takes 36 bytes of tables after the header. Rejecting n = 0 keeps frameCount
  // - 1 in ShowFrameAnimFrame from wrapping.
  if (n == 0 || tablesEnd > size) return false;
  const uint8_t* offsets = data + FRAME_ANIM_HEADER_SIZE;
  const uint8_t* jpegSizes = offsets + uint64_t{4} * n;
  const uint8_t* alphaSizes = jpegSizes + uint64_t{4} * n;
  // Every part is checked before any is unscrambled. The 64-bit sums cannot wrap past size.
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t at = ReadU32(offsets + 4 * i);
    const uint64_t end = at + ReadU32(jpegSizes + 4 * i) + ReadU32(alphaSizes + 4 * i);
    if (at < tablesEnd || end > size) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = ReadU32(offsets + 4 * i), jpegSize = ReadU32(jpegSizes + 4 * i);
    ScrambleFrameAnimPart(data + at, jpegSize);
    // A frame's alpha part follows right after its JPEG part.
    ScrambleFrameAnimPart(data + at + jpegSize, ReadU32(alphaSizes + 4 * i));
  }
  out->frameCount = n;
  out->alphaFlag = ReadU32(data + 12);
  for (uint32_t k = 0; k < 3; ++k) out->header[k] = ReadU32(data + 16 + 4 * k);
  out->data = data;
  out->size = size;
  out->offsets = offsets;
  out->jpegSizes = jpegSizes;
  out->alphaSizes = alphaSizes;
  return true;
}

int32_t LoadFrameAnim(TreeNode* node, const char* name) {
  LayerRecord* layer = RecordOf(node);
  if (!layer) return -1;
  FileLocation loc;
  if (LoadFileData(loc, name, 0, 1) != 0 || !loc.data) {
    ReportScriptErrorF(104010, 1, name);
    return -1;
  }
  FrameAnimRecord* anim = new (std::nothrow) FrameAnimRecord{};
  if (!anim) {
    ReportError(100010, 1);
    return -1;
  }
  // Until the release below, loc still owns the bytes and frees them on this path.
  if (!ParseFrameAnim(anim, loc.data.get(), loc.size)) {
    delete anim;
    ReportScriptErrorF(104010, 1, name);
    return -1;
  }
  loc.data.release();  // the record owns the bytes now
  // The previous animation is freed only after the new one has parsed, so a failed load keeps it.
  FreeFrameAnim(layer);
  layer->frameAnim = anim;
  return 0;
}

void ShowFrameAnimFrame(TreeNode* node, int64_t n) {
  LayerRecord* layer = RecordOf(node);
  if (!layer || !layer->frameAnim || !layer->frameAnim->data) return;
  const FrameAnimRecord* anim = layer->frameAnim;
  // With 10 frames, n = -3 shows frame 0 and n = 25 shows frame 9.
  const uint32_t frame = n < 0 ? 0 : n >= anim->frameCount ? anim->frameCount - 1 : static_cast<uint32_t>(n);
  // hasAlpha is set only for a flag of exactly 1, while the alpha part is decoded for any nonzero
  // flag.
  layer->hasAlpha = anim->alphaFlag == 1 ? 1 : 0;
  const uint32_t at = ReadU32(anim->offsets + 4 * frame);
  const uint32_t jpegSize = ReadU32(anim->jpegSizes + 4 * frame);
  DecodeFrameAnimJpeg(anim->data + at, jpegSize, node);
  if (anim->alphaFlag != 0) {
    DecodeFrameAnimAlpha(anim->data + at + jpegSize, ReadU32(anim->alphaSizes + 4 * frame), layer);
  }
  MarkLayerDirty(node);
}

// Returns -2 when the decoder cannot be made or libjpeg fails, -1 for a picture over kSideMax or a
// failed resize, and 0 once every row is written.
int32_t DecodeFrameAnimJpeg(const uint8_t* part, uint32_t size, TreeNode* node) {
  LayerRecord* layer = RecordOf(node);
  if (!layer || !EnsureDecoder()) return -2;
  UseJpegMemorySource(g_jpeg, g_source, part, size);
  // The jump target is set before the first libjpeg call that can fail. Aborting on the way back
  // leaves the shared struct ready for the next part.
  if (setjmp(g_errors.exit)) {
    jpeg_abort_decompress(&g_jpeg);
    return -2;
  }
  jpeg_read_header(&g_jpeg, TRUE);
  if (g_jpeg.image_width > kSideMax || g_jpeg.image_height > kSideMax) {
    jpeg_abort_decompress(&g_jpeg);
    return -1;
  }
  // Colour and grey pictures both come out as B, G, R, 0xFF.
  g_jpeg.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&g_jpeg);
  const int32_t width = static_cast<int32_t>(g_jpeg.output_width);
  const int32_t height = static_cast<int32_t>(g_jpeg.output_height);
  // The node is marked dirty once with the old size and again with the new one.
  if (width != layer->width || height != layer->height || !layer->pixels) {
    MarkLayerDirty(node);
    uint8_t* block = ResizeLayerImageBlock(layer->allocation, width, height, "");
    if (!block) {
      jpeg_abort_decompress(&g_jpeg);
      return -1;
    }
    // The old block was resized into the new one: nothing to free.
    layer->allocation = layer->pixels = block;
    ReplaceLayerPixels(layer, block, width, height);
    MarkLayerDirty(node);
  }
  // Rows are decoded straight into the layer: row y starts at y x width x 4.
  const size_t stride = static_cast<size_t>(width) * 4;
  while (g_jpeg.output_scanline < g_jpeg.output_height) {
    JSAMPROW row = layer->pixels + stride * g_jpeg.output_scanline;
    jpeg_read_scanlines(&g_jpeg, &row, 1);
  }
  jpeg_finish_decompress(&g_jpeg);
  return 0;
}

// Returns 0 also when the part is skipped: more than one component, wider than kSideMax, or no
// pixels yet.
int32_t DecodeFrameAnimAlpha(const uint8_t* part, uint32_t size, LayerRecord* layer) {
  if (!layer || !EnsureDecoder()) return -2;
  UseJpegMemorySource(g_jpeg, g_source, part, size);
  if (setjmp(g_errors.exit)) {
    jpeg_abort_decompress(&g_jpeg);
    return -2;
  }
  jpeg_read_header(&g_jpeg, TRUE);
  // Only the width is bounded here, to fit g_alphaRow; extra rows are clipped below.
  if (g_jpeg.num_components != 1 || g_jpeg.image_width > kSideMax || !layer->pixels) {
    jpeg_abort_decompress(&g_jpeg);
    return 0;
  }
  g_jpeg.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&g_jpeg);
  // An alpha picture larger than the frame is clipped to the image.
  const uint32_t width = g_jpeg.output_width < static_cast<uint32_t>(layer->width) ? g_jpeg.output_width
                                                                                   : static_cast<uint32_t>(layer->width);
  const uint32_t rows = g_jpeg.output_height < static_cast<uint32_t>(layer->height) ? g_jpeg.output_height
                                                                                    : static_cast<uint32_t>(layer->height);
  const size_t stride = static_cast<size_t>(layer->width) * 4;
  // An alpha picture of 100 x 50 on an 80 x 60 frame writes 80 columns in each of its 50 rows.
  while (g_jpeg.output_scanline < rows) {
    uint8_t* dst = layer->pixels + stride * g_jpeg.output_scanline + 3;
    JSAMPROW row = g_alphaRow;
    jpeg_read_scanlines(&g_jpeg, &row, 1);
    // dst starts at byte 3 of each pixel, replacing the 0xFF written by the colour decode.
    for (uint32_t x = 0; x < width; ++x) dst[4 * x] = g_alphaRow[x];
  }
  // libjpeg does not finish a decode while scanlines are still unread, so a clipped picture is
  // aborted instead.
  if (g_jpeg.output_scanline < g_jpeg.output_height) {
    jpeg_abort_decompress(&g_jpeg);
  } else {
    jpeg_finish_decompress(&g_jpeg);
  }
  return 0;
}

// Does nothing without a layer or an animation. The file bytes are freed with the record.
void FreeFrameAnim(LayerRecord* layer) {
  if (!layer || !layer->frameAnim) return;
  delete[] layer->frameAnim->data;
  delete layer->frameAnim;
  layer->frameAnim = nullptr;
}

// The row buffer is freed whatever the decoder's state, so the next EnsureDecoder makes both
// again.
void ReleaseFrameAnimDecoder() {
  if (g_jpegMade) jpeg_destroy_decompress(&g_jpeg);
  g_jpegMade = false;
  free(g_alphaRow);
  g_alphaRow = nullptr;
}
