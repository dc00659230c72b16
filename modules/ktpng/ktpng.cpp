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

#include <cstdint>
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
  png_bytep* rows;
};

thread_local PngDecode t_decode;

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
  png_set_interlace_handling(d.png);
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

// Ordinal 2: fills `height` rows of `stride` bytes with BGRA pixels. 0 ok;
// non-zero when no header was read, the buffer does not match the image or
// the data end early (the rows read so far stay).
KT_MODULE_EXPORT int32_t KTPNG_LOAD(uint8_t* pixels, int32_t height, int32_t stride) {
  PngDecode& d = t_decode;
  if (!d.png || d.rows || !pixels) return 1;
  if (height < 0 || static_cast<uint32_t>(height) != d.height || stride < 0 ||
      static_cast<uint64_t>(stride) < uint64_t{d.width} * 4)
    return 1;
  d.rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * d.height));
  if (!d.rows) return 2;
  for (uint32_t y = 0; y < d.height; ++y) d.rows[y] = pixels + size_t{y} * static_cast<size_t>(stride);
  if (setjmp(png_jmpbuf(d.png))) return 3;
  png_read_image(d.png, d.rows);
  return 0;
}

// Ordinal 3: ends the decode and releases its state.
KT_MODULE_EXPORT void KTPNG_END() { EndDecode(t_decode); }

static_assert(std::is_same_v<decltype(&KTPNG_PRELOAD), PngPreloadFn>);
static_assert(std::is_same_v<decltype(&KTPNG_LOAD), PngLoadFn>);
static_assert(std::is_same_v<decltype(&KTPNG_END), PngEndFn>);
