// JPEG files through libjpeg's decompressor: a source over the bytes in
// memory, an error exit that jumps back here, and output in B, G, R, A
// order read straight into the layer's rows (grey pictures too).
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/jpeg_memory.h"
#include "layer/layer.h"

namespace {

constexpr uint32_t kJpegSideMax = 8192;
// Rows asked for per call.
constexpr uint32_t kRowsPerRead = 16;

// The state of one decode. A plain structure: the error exit jumps over the
// frames between libjpeg and DecodeJpeg, so none of them may own anything
// with a destructor.
struct JpegDecode {
  JpegErrorExit errors;
  JpegMemorySource source;
  LayerRecord* layer;
  const char* path;
};

void ClearRows(LayerRecord* layer, uint32_t from) {
  if (from >= static_cast<uint32_t>(layer->height)) return;
  const size_t stride = static_cast<size_t>(layer->width) * 4;
  memset(layer->pixels + stride * from, 0, stride * (static_cast<size_t>(layer->height) - from));
}

}  // namespace

int32_t DecodeJpeg(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  jpeg_decompress_struct cinfo;
  JpegDecode d;
  memset(&d, 0, sizeof d);
  // What the code after the jump reads lives in `d`, in memory.
  d.layer = layer;
  d.path = path ? path : "";
  // Rows handed to the layer before the current read; where an error stops
  // the decode, the rows from here on are cleared.
  volatile uint32_t rowsKept = 0;
  volatile uint8_t imageMade = 0;
  UseJpegErrorExit(cinfo, d.errors);
  d.errors.source = &d.source;
  if (setjmp(d.errors.exit)) {
    jpeg_destroy_decompress(&cinfo);
    if (imageMade) ClearRows(d.layer, rowsKept);
    return -2;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<decltype(cinfo.mem->max_memory_to_use)>(JPEG_MEMORY_MAX);
  UseJpegMemorySource(cinfo, d.source, file.data.get(), file.size);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width > kJpegSideMax || cinfo.image_height > kJpegSideMax) {
    jpeg_destroy_decompress(&cinfo);
    ReportScriptErrorF(100091, 1, d.path);
    return -3;
  }
  // Colour and grey pictures both come out as B, G, R, 0xFF; libjpeg refuses
  // other colour spaces (CMYK, YCCK) through the error exit.
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  // A progressive picture is read whole here: one with data missing is
  // refused before the layer's image changes.
  if (d.source.dataMissing) {
    jpeg_destroy_decompress(&cinfo);
    return -2;
  }
  uint8_t* pixels = AllocImagePixels(d.layer, static_cast<int32_t>(cinfo.output_width),
                                     static_cast<int32_t>(cinfo.output_height), d.path);
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return -3;
  }
  imageMade = 1;
  const size_t stride = static_cast<size_t>(cinfo.output_width) * 4;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[kRowsPerRead];
    const uint32_t first = cinfo.output_scanline;
    const uint32_t left = cinfo.output_height - first;
    const uint32_t n = left < kRowsPerRead ? left : kRowsPerRead;
    for (uint32_t i = 0; i < n; ++i) rows[i] = pixels + stride * (first + i);
    rowsKept = first;
    jpeg_read_scanlines(&cinfo, rows, n);
    if (d.source.dataMissing) break;
  }
  if (d.source.dataMissing) {
    // The rows of the read that ran out of data were made up by libjpeg.
    jpeg_destroy_decompress(&cinfo);
    ClearRows(d.layer, rowsKept);
    return -2;
  }
  rowsKept = cinfo.output_height;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // A file without its end marker is cut short, even when every row came.
  return d.source.dataMissing ? -2 : 0;
}
