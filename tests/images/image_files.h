// Small image files for the decoder tests, written at run time: BMP by our
// own writer (every header field settable), JPEG through libjpeg's
// compressor, PNG and WebP through libpng and libwebp; and libjpeg's own
// decode of a JPEG, the independent answer the decoder is held to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A BMP as our writer lays it out: the 14-byte file header, an info header
// of `infoSize` bytes (40; 52 to 124 for the longer Windows headers; 12 for
// the OS/2 1.x core header with 16-bit sizes and 3-byte palette entries; 16
// to 64 for OS/2 2.x headers, whose fields are written only as far as the
// header reaches), the colour masks (inside a header longer than 40 bytes,
// else after it), the palette, then rows bottom-up padded to 4 bytes, or
// `payload` in their place. `value(x, y)` is the palette index (1, 2, 4 and
// 8 bits), the pixel as 0xAARRGGBB (24 bits) or the stored pixel value (16
// and 32 bits).
struct BmpPicture {
  int32_t width = 1, height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  uint32_t colourCount = 0;          // the header's count (0: all)
  std::vector<uint32_t> palette;     // 0x00RRGGBB entries written
  uint32_t infoSize = 40;
  std::vector<uint32_t> masks;       // red, green, blue[, alpha]
  std::string payload;               // stored instead of rows when not empty
  std::function<uint32_t(int32_t x, int32_t y)> value = [](int32_t, int32_t) { return 0u; };
};
std::string WriteBmp(const BmpPicture& picture);
// Overwrites the little-endian u32 at `offset`.
void PutU32(std::string& bytes, size_t offset, uint32_t value);

// A JPEG of the given pixels (0xRRGGBB per pixel; grey uses the low byte;
// CMYK takes C, M, Y and K from bits 16, 8, 0 and 24 and stores them as
// given, as the inverted-CMYK writers do).
struct JpegPicture {
  int32_t width = 8, height = 8;
  int32_t components = 3;            // 3 colour, 1 grey, 4 CMYK
  int32_t quality = 90;
  bool subsample420 = true;          // colour: 2x2 chroma, else 4:4:4
  bool progressive = false;
  bool ycck = false;                 // CMYK stored as YCCK
  int32_t restartRows = 0;           // a restart marker every n MCU rows (0: none)
  std::function<uint32_t(int32_t x, int32_t y)> colour = [](int32_t, int32_t) { return 0u; };
};
std::string WriteJpeg(const JpegPicture& picture);
// A progressive JPEG whose last scan follows itself `times` more times: a
// small file that makes libjpeg read every block of the picture once per
// scan (a repeated refinement scan is only a warning to libjpeg).
std::string RepeatLastScan(const std::string& progressiveJpeg, int32_t times);
// libjpeg's default decode (RGB for colour, one byte for grey, CMYK for CMYK
// and YCCK) turned into 0xAARRGGBB pixels, CMYK by the rule other programs
// apply to these files (they are stored inverted: each colour is its ink's
// byte times the black byte / 255, rounded, as ImageMagick reads them);
// false when libjpeg refuses the data.
bool ReferenceJpegPixels(const std::string& file, int32_t* width, int32_t* height, std::vector<uint32_t>* pixels);

// A PNG of 0xAARRGGBB pixels, with or without an alpha channel, Adam7
// interlaced or not.
std::string WritePng(int32_t width, int32_t height, const std::vector<uint32_t>& argb, bool alpha,
                     bool interlaced = false);
// A lossless WebP of 0xAARRGGBB pixels.
std::string WriteWebp(int32_t width, int32_t height, const std::vector<uint32_t>& argb);

// A frame-sequence file: the 32-byte header, the three tables, then each
// frame's JPEG part followed by its alpha part, both scrambled the way the
// player unscrambles them. Parts are placed one after another from the end
// of the tables; the header and tables can be overwritten afterwards with
// PutU32 to make bad files.
struct FrameAnimFile {
  uint32_t alphaFlag = 1;
  uint32_t header[3] = {0, 0, 0};
  struct Frame {
    std::string jpeg;
    std::string alpha;  // empty: no alpha part
  };
  std::vector<Frame> frames;
};
std::string WriteFrameAnim(const FrameAnimFile& file);
