// JPEG files through libjpeg's decompressor: a source over the bytes in
// memory, an error exit that jumps back here, and output in B, G, R, A
// order read straight into the layer's rows (grey pictures too); CMYK and
// YCCK pictures come out of libjpeg as CMYK and are turned into B, G, R, A
// in place.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "core/errors.h"
#include "core/globals.h"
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

// CMYK rows as their writers store them, inverted (the Adobe convention,
// which other programs assume for every CMYK JPEG): each colour is its
// ink's byte times the black byte / 255, rounded. Four bytes a pixel in and
// out.
void CmykToBgra(uint8_t* row, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* p = row + i * 4;
    const uint32_t k = p[3];
    const auto r = static_cast<uint8_t>((p[0] * k + 127) / 255);
    const auto g = static_cast<uint8_t>((p[1] * k + 127) / 255);
    const auto b = static_cast<uint8_t>((p[2] * k + 127) / 255);
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0xFF;
  }
}

// Whether a progressive picture got every scan it needs: each coefficient
// of each component refined down to its last bit. Other pictures: true.
bool ProgressionComplete(const jpeg_decompress_struct& c) {
  if (!c.progressive_mode || !c.coef_bits) return true;
  for (int ci = 0; ci < c.num_components; ++ci) {
    for (int k = 0; k < DCTSIZE2; ++k) {
      if (c.coef_bits[ci][k] != 0) return false;
    }
  }
  return true;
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
    // Stopped because the program is ending: nothing to report. Any other
    // exit (bad data, too many scans) refuses the file.
    return g_quit.load() ? -2 : DECODE_DAMAGED;
  }
  jpeg_create_decompress(&cinfo);
  UseJpegStopChecks(cinfo, d.errors);
  cinfo.mem->max_memory_to_use = static_cast<decltype(cinfo.mem->max_memory_to_use)>(JPEG_MEMORY_MAX);
  UseJpegMemorySource(cinfo, d.source, file.data.get(), file.size);
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.image_width > kJpegSideMax || cinfo.image_height > kJpegSideMax) {
    jpeg_destroy_decompress(&cinfo);
    ReportScriptErrorF(100091, 1, d.path);
    return -3;
  }
  // Colour and grey pictures both come out as B, G, R, 0xFF; CMYK and YCCK
  // ones as CMYK, four bytes a pixel like the layer's.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  // A picture of several scans (progressive ones) is read whole here, and
  // every row comes from what the data held; a picture of one scan is read
  // as its rows are.
  const bool oneScan = !jpeg_has_multiple_scans(&cinfo);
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
    const uint32_t got = jpeg_read_scanlines(&cinfo, rows, n);
    if (cmyk) CmykToBgra(rows[0], static_cast<size_t>(got) * cinfo.output_width);
    // The rows of a read during which libjpeg ran out of data may hold
    // blocks it made up: they and the rest are cleared.
    if (oneScan && d.source.madeUp) break;
  }
  if (oneScan && d.source.madeUp) {
    jpeg_destroy_decompress(&cinfo);
    ClearRows(d.layer, rowsKept);
    return DECODE_DAMAGED;
  }
  rowsKept = cinfo.output_height;
  // Data that end where only the end marker is missing lose nothing; a
  // progressive picture that ends before its last scan shows what came.
  const bool damaged = d.source.madeUp || (d.source.dataMissing && !ProgressionComplete(cinfo));
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return damaged ? DECODE_DAMAGED : 0;
}
