// JPEG files through libjpeg's decompressor: a source over the bytes in
// memory, an error exit that jumps back here, and output in B, G, R, A
// order read straight into the layer's rows (grey pictures too).
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "engine/errors.h"
#include "engine/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

namespace {

constexpr uint32_t kJpegSideMax = 8192;
// The memory libjpeg may take for one picture (progressive files keep every
// coefficient): an 8192 x 8192 colour picture fits.
constexpr int64_t kJpegMemoryMax = int64_t{1} << 30;
// Rows asked for per call.
constexpr uint32_t kRowsPerRead = 16;

// The state of one decode. A plain structure: the error exit jumps over the
// frames between libjpeg and DecodeJpeg, so none of them may own anything
// with a destructor.
struct JpegDecode {
  jpeg_error_mgr errors;
  jmp_buf exit;
  jpeg_source_mgr source;
  const uint8_t* data;
  size_t size;
  LayerRecord* layer;
  const char* path;
  uint8_t given;        // the data were handed to libjpeg
  uint8_t dataMissing;  // libjpeg read past the end, or found a marker inside the picture's data
};

JpegDecode* DecodeOf(j_common_ptr c) { return static_cast<JpegDecode*>(c->client_data); }
JpegDecode* DecodeOf(j_decompress_ptr c) { return static_cast<JpegDecode*>(c->client_data); }

[[noreturn]] void ErrorExit(j_common_ptr c) { longjmp(DecodeOf(c)->exit, 1); }
void OutputMessage(j_common_ptr) {}
void EmitMessage(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER) DecodeOf(c)->dataMissing = 1;
}

void InitSource(j_decompress_ptr c) {
  c->src->next_input_byte = DecodeOf(c)->data;
  c->src->bytes_in_buffer = 0;
}

// The first fill gives the whole file. A fill after it means the data ended
// early: an end-of-image marker ends them where they stop.
boolean FillInput(j_decompress_ptr c) {
  JpegDecode* d = DecodeOf(c);
  if (!d->given) {
    d->given = 1;
    c->src->next_input_byte = d->data;
    c->src->bytes_in_buffer = d->size;
    return TRUE;
  }
  static const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};
  WARNMS(c, JWRN_JPEG_EOF);
  d->dataMissing = 1;
  c->src->next_input_byte = kEndOfImage;
  c->src->bytes_in_buffer = 2;
  return TRUE;
}

// A skip past the end stops at the end.
void SkipInput(j_decompress_ptr c, long count) {  // libjpeg's signature
  if (count <= 0) return;
  if (c->src->bytes_in_buffer == 0) FillInput(c);
  const size_t n = static_cast<size_t>(count) < c->src->bytes_in_buffer ? static_cast<size_t>(count)
                                                                        : c->src->bytes_in_buffer;
  c->src->next_input_byte += n;
  c->src->bytes_in_buffer -= n;
}

void TermSource(j_decompress_ptr) {}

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
  d.data = file.data.get();
  d.size = d.data ? file.size : 0;
  // Rows handed to the layer before the current read; where an error stops
  // the decode, the rows from here on are cleared.
  volatile uint32_t rowsKept = 0;
  volatile uint8_t imageMade = 0;
  cinfo.err = jpeg_std_error(&d.errors);
  d.errors.error_exit = ErrorExit;
  d.errors.output_message = OutputMessage;
  d.errors.emit_message = EmitMessage;
  cinfo.client_data = &d;
  if (setjmp(d.exit)) {
    jpeg_destroy_decompress(&cinfo);
    if (imageMade) ClearRows(d.layer, rowsKept);
    return -2;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<decltype(cinfo.mem->max_memory_to_use)>(kJpegMemoryMax);
  d.source.init_source = InitSource;
  d.source.fill_input_buffer = FillInput;
  d.source.skip_input_data = SkipInput;
  d.source.resync_to_restart = jpeg_resync_to_restart;
  d.source.term_source = TermSource;
  cinfo.src = &d.source;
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
  if (d.dataMissing) {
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
    if (d.dataMissing) break;
  }
  if (d.dataMissing) {
    // The rows of the read that ran out of data were made up by libjpeg.
    jpeg_destroy_decompress(&cinfo);
    ClearRows(d.layer, rowsKept);
    return -2;
  }
  rowsKept = cinfo.output_height;
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // A file without its end marker is cut short, even when every row came.
  return d.dataMissing ? -2 : 0;
}
