/*
 * Builds small image files in memory for the tests and decodes JPEGs with libjpeg as a reference.
 * BMP and the frame-sequence container are laid out byte by byte, growing or patching a
 * std::string through PutU32. JPEG, PNG and WebP are produced by libjpeg, libpng and libwebp.
 * Pixels come from per-pixel callbacks (BMP, JPEG) or from 0xAARRGGBB vectors (PNG, WebP). Both
 * libjpeg and libpng report errors through longjmp back into the function that called setjmp, and
 * that function cleans up and returns failure. RepeatLastScan rewrites a finished JPEG by
 * duplicating its final scan.
 */
#include "image_files.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "layer/frameanim_scramble.h"

// Writes the value little-endian, low byte first, so 0x11223344 becomes 44 33 22 11. If the string
// is too short it is first zero-extended, so writing past the end grows the file.
void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

namespace {

// Does not resize, so the caller must have sized the string already; WriteBmp allocates the whole
// file before writing any field.
void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<char>(value);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

// Rounds the bits in one row up to a multiple of 32 and converts to bytes. Width 3 at 24 bits
// gives 72 bits, (72+31)/32 = 3 words, so 12 bytes with 3 bytes of padding.
size_t RowBytes(const BmpPicture& s) {
  const size_t w = static_cast<size_t>(s.width);
  return ((w * s.bits + 31) / 32) * 4;
}

}  // namespace

std::string WriteBmp(const BmpPicture& s) {
  const bool core = s.infoSize == 12;
  // Masks always start at 54, right after a 40-byte info header. For longer headers this places
  // them inside the header.
  const size_t masksAt = 14 + 40;
  const size_t masksEnd = s.masks.empty() ? 0 : masksAt + s.masks.size() * 4;
  // The palette follows whichever ends later, the header or the masks. With infoSize 40 and three
  // masks, masksEnd is 66 and the palette starts at 66.
  const size_t paletteAt = std::max<size_t>(14 + s.infoSize, masksEnd);
  const size_t entrySize = core ? 3 : 4;
  const size_t pixelsAt = paletteAt + s.palette.size() * entrySize;
  const size_t rowBytes = RowBytes(s);
  // A zero or negative (top-down) height writes no rows, although the header still records the
  // height.
  const size_t rows = s.height > 0 ? static_cast<size_t>(s.height) : 0;
  const size_t dataBytes = s.payload.empty() ? rowBytes * rows : s.payload.size();
  // The buffer is zero-filled at full size because the sub-byte pixel packing ORs bits into it.
  std::string b(pixelsAt + dataBytes, '\0');
  b[0] = 'B';
  b[1] = 'M';
  PutU32(b, 2, static_cast<uint32_t>(b.size()));
  PutU32(b, 10, static_cast<uint32_t>(pixelsAt));
  PutU32(b, 14, s.infoSize);
  if (core) {
    PutU16(b, 18, static_cast<uint16_t>(s.width));
    PutU16(b, 20, static_cast<uint16_t>(s.height));
    PutU16(b, 22, 1);
    PutU16(b, 24, s.bits);
  } else {
    // Each field only where the header reaches.
    auto field = [&](size_t at, uint32_t v) {
      // Skips fields that fall outside infoSize. With infoSize 16, width and height fit but
      // compression at header offset 16 does not.
      if (at + 4 <= s.infoSize) PutU32(b, 14 + at, v);
    };
    field(4, static_cast<uint32_t>(s.width));
    field(8, static_cast<uint32_t>(s.height));
    PutU16(b, 26, 1);
    PutU16(b, 28, s.bits);
    field(16, s.compression);
    field(20, static_cast<uint32_t>(dataBytes));
    field(32, s.colourCount);
  }
  for (size_t i = 0; i < s.masks.size(); ++i) PutU32(b, masksAt + i * 4, s.masks[i]);
  for (size_t i = 0; i < s.palette.size(); ++i) {
    // Each 0x00RRGGBB entry is stored low byte first: B, G, R and a zero byte, or only B, G, R in
    // a 12-byte core header.
    for (size_t k = 0; k < entrySize; ++k) b[paletteAt + i * entrySize + k] = static_cast<char>(s.palette[i] >> (8 * k));
  }
  if (!s.payload.empty()) {
    // The payload replaces the pixel area verbatim, and the value callback is never called.
    b.replace(pixelsAt, s.payload.size(), s.payload);
    return b;
  }
  for (size_t i = 0; i < rows; ++i) {
    // Rows are stored bottom-up, so the first stored row is y = height - 1.
    const int32_t y = s.height - 1 - static_cast<int32_t>(i);
    uint8_t* row = reinterpret_cast<uint8_t*>(b.data()) + pixelsAt + i * rowBytes;
    for (int32_t x = 0; x < s.width; ++x) {
      const uint32_t v = s.value(x, y);
      switch (s.bits) {
        case 1:
        case 2:
        case 4: {
          const size_t bit = static_cast<size_t>(x) * s.bits;
          // Packs most significant bits first. At 4 bits, x = 1 starts at bit 4 and shifts by
          // 8-4-4 = 0 into the low nibble; at 1 bit, x = 0 shifts by 7.
          row[bit / 8] |= static_cast<uint8_t>((v & ((1u << s.bits) - 1)) << (8 - s.bits - bit % 8));
          break;
        }
        case 8:
          row[x] = static_cast<uint8_t>(v);
          break;
        case 16:
          row[x * 2] = static_cast<uint8_t>(v);
          row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
          break;
        case 24:
          row[x * 3] = static_cast<uint8_t>(v);
          row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
          row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
          break;
        case 32:
          // Copies in host byte order.
          memcpy(row + x * 4, &v, 4);
          break;
        // Any other bit depth leaves the row zero.
        default:
          break;
      }
    }
  }
  return b;
}

// libjpeg compresses into a buffer it mallocs through jpeg_mem_dest; the bytes are copied into the
// string and the buffer is freed.
std::string WriteJpeg(const JpegPicture& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;  // libjpeg's type
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = static_cast<JDIMENSION>(s.width);
  c.image_height = static_cast<JDIMENSION>(s.height);
  c.input_components = s.components;
  // Any component count other than 3 or 1 is treated as CMYK.
  c.in_color_space = s.components == 3 ? JCS_RGB : s.components == 1 ? JCS_GRAYSCALE : JCS_CMYK;
  // Defaults must follow in_color_space, since they pick the stored colour space from it; quality
  // and sampling then override them.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.components == 3) {
    const int f = s.subsample420 ? 2 : 1;
    // Only the luma factors are changed while chroma stays 1x1, so 2 gives 4:2:0 and 1 gives
    // 4:4:4.
    c.comp_info[0].h_samp_factor = f;
    c.comp_info[0].v_samp_factor = f;
  }
  if (s.components == 4 && s.ycck) jpeg_set_colorspace(&c, JCS_YCCK);
  if (s.progressive) jpeg_simple_progression(&c);
  c.restart_in_rows = s.restartRows;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(s.width) * s.components);
  // Each jpeg_write_scanlines call advances next_scanline, which doubles as the row y.
  while (c.next_scanline < c.image_height) {
    const int32_t y = static_cast<int32_t>(c.next_scanline);
    for (int32_t x = 0; x < s.width; ++x) {
      const uint32_t v = s.colour(x, y);
      uint8_t* p = row.data() + static_cast<size_t>(x) * s.components;
      if (s.components == 1) {
        p[0] = static_cast<uint8_t>(v);
      } else {
        // R, G and B (or C, M, Y) come from bits 16, 8 and 0; K for CMYK comes from bits 24.
        p[0] = static_cast<uint8_t>(v >> 16);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v);
        if (s.components == 4) p[3] = static_cast<uint8_t>(v >> 24);
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string bytes(reinterpret_cast<char*>(out), outSize);
  free(out);
  return bytes;
}

std::string RepeatLastScan(const std::string& jpeg, int32_t times) {
  // Inside entropy-coded data every 0xFF is followed by 0 or a restart
  // marker, so the last start-of-scan marker found is a real one.
  const size_t scan = jpeg.rfind("\xFF\xDA");
  // Returns the input unchanged when no start-of-scan marker exists or it sits in the last two
  // bytes.
  if (scan == std::string::npos || jpeg.size() < 2 || scan >= jpeg.size() - 2) return jpeg;
  const size_t end = jpeg.size() - 2;  // the end-of-image marker
  // The copied scan runs from its marker, header included, up to the final two bytes. For a
  // 1000-byte file with the marker at 900 and times 2, the result is 998 + 2x98 + 2 = 1196 bytes.
  const std::string last = jpeg.substr(scan, end - scan);
  std::string out = jpeg.substr(0, end);
  // Treats a negative count as zero when reserving.
  out.reserve(out.size() + last.size() * static_cast<size_t>(times > 0 ? times : 0) + 2);
  for (int32_t i = 0; i < times; ++i) out += last;
  return out + jpeg.substr(end);
}

namespace {

struct ReferenceError {
  // Must stay the first member: libjpeg hands back a pointer to pub, which ReferenceExit casts to
  // the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
};
// Replaces libjpeg's error exit with a jump back to ReferenceDecode's setjmp.
[[noreturn]] void ReferenceExit(j_common_ptr c) { longjmp(reinterpret_cast<ReferenceError*>(c->err)->jump, 1); }

// libjpeg's decode into a plain buffer; no object with a destructor lives
// across the jump.
bool ReferenceDecode(const uint8_t* data, size_t size, int32_t* width, int32_t* height, int32_t* components,
                     uint8_t** out) {
  jpeg_decompress_struct d;
  ReferenceError err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ReferenceExit;
  *out = nullptr;
  // Reached again after any libjpeg error. *out was nulled beforehand, so an error before
  // allocation frees a null pointer.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    free(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  // The output size and component count are only known after start_decompress.
  jpeg_start_decompress(&d);
  *width = static_cast<int32_t>(d.output_width);
  *height = static_cast<int32_t>(d.output_height);
  *components = d.output_components;
  const size_t stride = static_cast<size_t>(d.output_width) * d.output_components;
  *out = static_cast<uint8_t*>(malloc(stride * d.output_height));
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = *out + stride * d.output_scanline;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace

bool ReferenceJpegPixels(const std::string& file, int32_t* width, int32_t* height, std::vector<uint32_t>* pixels) {
  uint8_t* raw = nullptr;
  int32_t components = 0;
  if (!ReferenceDecode(reinterpret_cast<const uint8_t*>(file.data()), file.size(), width, height, &components, &raw)) {
    return false;
  }
  const size_t count = static_cast<size_t>(*width) * static_cast<size_t>(*height);
  pixels->assign(count, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = raw + i * components;
    // The decoder's formula: 0xFF000000 + R x 65536 + G x 256 + B, grey
    // 0xFF000000 + v x 0x10101.
    if (components == 4) {
      // Each ink is scaled by K/255, rounded: C = 255 and K = 128 give (32640+127)/255 = 128.
      const uint32_t k = p[3];
      (*pixels)[i] = 0xFF000000u + (p[0] * k + 127) / 255 * 65536u + (p[1] * k + 127) / 255 * 256u + (p[2] * k + 127) / 255;
      continue;
    }
    (*pixels)[i] = components == 3 ? 0xFF000000u + p[0] * 65536u + p[1] * 256u + p[2]
                                   : 0xFF000000u + p[0] * 0x10101u;
  }
  free(raw);
  return true;
}

namespace {

// Serves as libpng's write callback and appends to the std::string registered as the io pointer.
void AppendPngBytes(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
// Nothing is buffered, so flushing has nothing to do.
void FlushPng(png_structp) {}

// libpng's writer, for what the simplified one does not write (interlace).
std::string WritePngRows(int32_t width, int32_t height, const std::vector<uint8_t>& raw, bool alpha) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng errors land here, and the function returns an empty string.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPngBytes, FlushPng);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Adam7 needs 7 passes; every pass is given every row, and libpng keeps only the pixels that
  // belong to that pass.
  const int passes = png_set_interlace_handling(png);
  const size_t stride = static_cast<size_t>(width) * (alpha ? 4 : 3);
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < height; ++y) png_write_row(png, raw.data() + stride * static_cast<size_t>(y));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

std::string WritePng(int32_t width, int32_t height, const std::vector<uint32_t>& argb, bool alpha, bool interlaced) {
  png_image image;
  // The simplified API requires a zeroed png_image apart from version, size and format.
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const int channels = alpha ? 4 : 3;
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height * channels);
  // If argb holds fewer than width x height pixels, the rest stay zero.
  for (size_t i = 0; i < argb.size(); ++i) {
    raw[i * channels] = static_cast<uint8_t>(argb[i] >> 16);
    raw[i * channels + 1] = static_cast<uint8_t>(argb[i] >> 8);
    raw[i * channels + 2] = static_cast<uint8_t>(argb[i]);
    if (alpha) raw[i * channels + 3] = static_cast<uint8_t>(argb[i] >> 24);
  }
  if (interlaced) return WritePngRows(width, height, raw, alpha);
  // The first call, with a null buffer, only reports the needed size; the second writes the file,
  // and resize trims to the final size.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, raw.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, raw.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::string WriteWebp(int32_t width, int32_t height, const std::vector<uint32_t>& argb) {
  std::vector<uint8_t> rgba(argb.size() * 4);
  for (size_t i = 0; i < argb.size(); ++i) {
    rgba[i * 4] = static_cast<uint8_t>(argb[i] >> 16);
    rgba[i * 4 + 1] = static_cast<uint8_t>(argb[i] >> 8);
    rgba[i * 4 + 2] = static_cast<uint8_t>(argb[i]);
    rgba[i * 4 + 3] = static_cast<uint8_t>(argb[i] >> 24);
  }
  uint8_t* encoded = nullptr;
  // The stride is width x 4 because each pixel is four RGBA bytes.
  const size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &encoded);
  std::string out(reinterpret_cast<char*>(encoded), size);
  WebPFree(encoded);
  return out;
}

std::string WriteFrameAnim(const FrameAnimFile& file) {
  const uint32_t n = static_cast<uint32_t>(file.frames.size());
  // Holds the 8-byte tag, the count, alphaFlag, three header words, 4 zero bytes, then three
  // tables of n words each: offsets, JPEG sizes and alpha sizes.
  std::string out(32 + 12 * size_t{n}, '\0');
  memcpy(out.data(), "KTFSEQ01", 8);
  PutU32(out, 8, n);
  PutU32(out, 12, file.alphaFlag);
  for (uint32_t k = 0; k < 3; ++k) PutU32(out, 16 + 4 * k, file.header[k]);
  for (uint32_t i = 0; i < n; ++i) {
    const FrameAnimFile::Frame& f = file.frames[i];
    // A frame's offset is the current file length, so frame 0 starts at 32+12n. With n = 2 it
    // starts at 56, and with a 100-byte JPEG and a 20-byte alpha part, frame 1 starts at 176.
    PutU32(out, 32 + 4 * i, static_cast<uint32_t>(out.size()));
    PutU32(out, 32 + 4 * (n + i), static_cast<uint32_t>(f.jpeg.size()));
    PutU32(out, 32 + 4 * (2 * n + i), static_cast<uint32_t>(f.alpha.size()));
    for (const std::string* part : {&f.jpeg, &f.alpha}) {
      std::string scrambled = *part;
      // Each part is scrambled separately from its own first byte, on a copy so the input is left
      // unchanged. An empty alpha part adds nothing.
      ScrambleFrameAnimPart(reinterpret_cast<uint8_t*>(scrambled.data()), scrambled.size());
      out += scrambled;
    }
  }
  return out;
}
