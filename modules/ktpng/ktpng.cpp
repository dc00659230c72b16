// KTPNG.DLL: PNG decoding with libpng into 32-bit BGRA rows.
//
// A decode runs in three calls: ordinal 1 reads the header from the file
// data, ordinal 2 fills the caller's pixel buffer, ordinal 3 ends the decode
// (also when ordinal 2 was never called). The state between the calls is
// kept per thread, so decodes on different threads do not meet.
//
// Every format is brought to 8-bit B, G, R, A: palettes and low bit depths
// are expanded, transparency chunks become alpha, 16-bit samples are cut to
// 8, grey becomes RGB, images without alpha get alpha 0xFF. No gamma
// correction is applied. Reads never go past the data size given.
#include <png.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/codecs.h"
#include "modules/export.h"

namespace {

struct PngDecode {
  png_structp png;
  png_infop info;
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint32_t width;
  uint32_t height;
  int passes;  // 1, or 7 for an interlaced image
  png_bytep* rows;
  uint64_t rowsRead;  // rows of every pass filled from the data
};

// Initial-exec: the state lives in the thread's static TLS block rather than
// one glibc allocates on first use. The module is unloaded and loaded again
// while threads live on, and a dynamic block of an unloaded module is left
// behind in every thread's vector, where LeakSanitizer's scan of thread-local
// storage crashed on it. The state is a few pointers, well inside the static
// space glibc keeps for modules opened later.
__attribute__((tls_model("initial-exec"))) thread_local PngDecode t_decode;

constexpr size_t kImageDataPiece = 1024;

void ReadFromMemory(png_structp png, png_bytep out, size_t n) {
  auto* d = static_cast<PngDecode*>(png_get_io_ptr(png));
  if (n > d->size - d->pos) png_error(png, "PNG data end early");
  memcpy(out, d->data + d->pos, n);
  d->pos += n;
}

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

void EndDecode(PngDecode& d) {
  if (d.png) png_destroy_read_struct(&d.png, d.info ? &d.info : nullptr, nullptr);
  free(d.rows);
  d = PngDecode{};
}

}  // namespace

// Ordinal 1: reads the header. noAlpha is 0 when the image has an alpha
// channel or a transparency chunk. 0 ok; non-zero when the data are not a
// PNG this decoder can read.
KT_MODULE_EXPORT int32_t KTPNG_PRELOAD(const char* /*path*/, const uint8_t* data, uint32_t size, int32_t* width,
                                       int32_t* height, int32_t* noAlpha) {
  PngDecode& d = t_decode;
  EndDecode(d);
  if (!data || !width || !height || !noAlpha) return 1;
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return 1;
  d.data = data;
  d.size = size;
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!d.png) return 2;
  d.info = png_create_info_struct(d.png);
  if (!d.info) {
    EndDecode(d);
    return 2;
  }
  if (setjmp(png_jmpbuf(d.png))) {
    EndDecode(d);
    return 3;
  }
  png_set_read_fn(d.png, &d, ReadFromMemory);
  // Image data in small pieces (libpng reads up to 8 KB of a chunk at
  // once), so that rows are made as far as data that end early reach.
  png_set_compression_buffer_size(d.png, kImageDataPiece);
  png_read_info(d.png, d.info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(d.png, d.info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  bool alpha = (color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(d.png, d.info, PNG_INFO_tRNS) != 0;
  png_set_expand(d.png);
  png_set_strip_16(d.png);
  png_set_gray_to_rgb(d.png);
  png_set_tRNS_to_alpha(d.png);
  png_set_bgr(d.png);
  png_set_filler(d.png, 0xFF, PNG_FILLER_AFTER);
  d.passes = png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  if (w == 0 || h == 0 || w > INT32_MAX / 4 || h > INT32_MAX || png_get_rowbytes(d.png, d.info) != size_t{w} * 4) {
    EndDecode(d);
    return 4;
  }
  d.width = w;
  d.height = h;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  *noAlpha = alpha ? 0 : 1;
  return 0;
}

// Ordinal 2: fills `height` rows of `stride` bytes with BGRA pixels. 0 ok,
// also when the data end after the last row; non-zero when no header was
// read, the buffer does not match the image or the data are cut or damaged
// before the last row: the rows read from the data then stay and the rest
// are cleared (an interlaced image is cleared first, so that its passes
// show over transparent black as far as they came).
KT_MODULE_EXPORT int32_t KTPNG_LOAD(uint8_t* pixels, int32_t height, int32_t stride) {
  PngDecode& d = t_decode;
  if (!d.png || d.rows || !pixels) return 1;
  if (height < 0 || static_cast<uint32_t>(height) != d.height || stride < 0 ||
      static_cast<uint64_t>(stride) < uint64_t{d.width} * 4)
    return 1;
  d.rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * d.height));
  if (!d.rows) return 2;
  const size_t rowBytes = size_t{d.width} * 4;
  for (uint32_t y = 0; y < d.height; ++y) d.rows[y] = pixels + size_t{y} * static_cast<size_t>(stride);
  const uint64_t rowsWanted = uint64_t{d.height} * static_cast<uint64_t>(d.passes);
  d.rowsRead = 0;
  if (setjmp(png_jmpbuf(d.png))) {
    if (d.rowsRead == rowsWanted) return 0;
    if (d.passes == 1) {
      for (uint64_t y = d.rowsRead; y < d.height; ++y) memset(d.rows[y], 0, rowBytes);
    }
    return 3;
  }
  if (d.passes > 1) {
    for (uint32_t y = 0; y < d.height; ++y) memset(d.rows[y], 0, rowBytes);
  }
  // Row by row, counted where the error exit reads the count.
  for (int pass = 0; pass < d.passes; ++pass) {
    for (uint32_t y = 0; y < d.height; ++y) {
      png_read_row(d.png, d.rows[y], nullptr);
      ++d.rowsRead;
    }
  }
  return 0;
}

// Ordinal 3: ends the decode and releases its state.
KT_MODULE_EXPORT void KTPNG_END() { EndDecode(t_decode); }

namespace {

// The engine's question whether the encode should stop (null: never).
std::atomic<EncodeStopFn> g_encodeStop{nullptr};

bool StopAsked() {
  const EncodeStopFn stop = g_encodeStop.load();
  return stop && stop() != 0;
}

// Writes the rows; kept apart from KTPNG_SAVE so that nothing with a
// destructor lies between the setjmp and libpng's jump. A stop asked for
// between two rows ends the write as a failure.
int32_t WritePng(png_structp png, png_infop info, FILE* file, const uint8_t* pixels, uint32_t width,
                 uint32_t height, bool alpha, int level) {
  if (setjmp(png_jmpbuf(png))) return -1;
  png_init_io(png, file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  // Without alpha the rows still hold four bytes a pixel: the fourth goes.
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (uint32_t y = 0; y < height; ++y) {
    if (StopAsked()) return -1;
    png_write_row(png, const_cast<png_bytep>(pixels + size_t{y} * width * 4));
  }
  png_write_end(png, info);
  return 0;
}

}  // namespace

// Writes BGRA rows (width x 4 bytes each, top to bottom) to an open file as
// a PNG: colour type 6 when hasAlpha is non-zero, else 2 with the fourth
// byte dropped; level 0-9 is zlib's compression level (clamped). 0, or -1
// when the arguments are bad or libpng failed (the file then holds part of
// a PNG).
KT_MODULE_EXPORT int32_t KTPNG_SAVE(FILE* file, const uint8_t* pixels, int32_t width, int32_t height, int8_t hasAlpha,
                                    int32_t level) {
  if (!file || !pixels || width <= 0 || height <= 0 || width > INT32_MAX / 4) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return -1;
  }
  const int clamped = level < 0 ? 0 : level > 9 ? 9 : level;
  const int32_t r = WritePng(png, info, file, pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                             hasAlpha != 0, clamped);
  png_destroy_write_struct(&png, &info);
  return r;
}

static_assert(std::is_same_v<decltype(&KTPNG_PRELOAD), PngPreloadFn>);
static_assert(std::is_same_v<decltype(&KTPNG_LOAD), PngLoadFn>);
static_assert(std::is_same_v<decltype(&KTPNG_END), PngEndFn>);
// Bound by name: the question KTPNG_SAVE asks between rows.
KT_MODULE_EXPORT void KTPNG_SETSTOP(EncodeStopFn stop) { g_encodeStop.store(stop); }

static_assert(std::is_same_v<decltype(&KTPNG_SAVE), PngSaveFn>);
static_assert(std::is_same_v<decltype(&KTPNG_SETSTOP), SetEncodeStopFn>);
