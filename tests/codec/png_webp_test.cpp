/*
 * Checks the png and webp entry points bound by the fixture. PNG files are written into memory
 * with libpng in several colour types, bit depths and interlacing, with palette transparency and a
 * gamma chunk. They are decoded through the module's preload, load and end calls and compared byte
 * for byte with the expected BGRA pixels. Cut or foreign files must fail, and the pixel buffer's
 * geometry must match the image. For WebP, libwebp makes a lossless file for the module's info and
 * decode calls. The module's encoder output is decoded back with libwebp and must stay inside the
 * room the engine gives.
 */
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "codec_fixture.h"

namespace {

// ---- PNG fixtures, written with libpng into memory ----

struct PngImage {
  uint32_t width;
  uint32_t height;
  int colorType;  // PNG_COLOR_TYPE_*
  int bitDepth;
  bool interlaced;
  // Must hold height rows of equal length, because WritePng finds the row length by dividing the
  // total by height.
  std::vector<uint8_t> rows;             // packed rows as libpng takes them
  std::vector<png_color> palette;        // palette images
  std::vector<uint8_t> paletteAlpha;     // tRNS of a palette image
  bool gamma;                            // write a gAMA chunk
};

// libpng's write callback: the io pointer is the vector passed to png_set_write_fn, and each chunk
// of output is appended to it.
void AppendToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void FlushNothing(png_structp) {}

bool WritePng(const PngImage& image, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // When png creation fails, info stays null, so this one check covers both creations.
  if (!info) return false;
  // For example, the 13 x 7 RGBA picture has 364 bytes, giving 364 / 7 = 52 bytes per row.
  size_t rowBytes = image.rows.size() / image.height;
  // Allocated before setjmp so the error path, reached by libpng jumping back there, can free it.
  png_bytep* rows = static_cast<png_bytep*>(malloc(sizeof(png_bytep) * image.height));
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    free(rows);
    return false;
  }
  png_set_write_fn(png, out, AppendToVector, FlushNothing);
  png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
               image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!image.palette.empty()) png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
  if (!image.paletteAlpha.empty()) {
    png_set_tRNS(png, info, image.paletteAlpha.data(), static_cast<int>(image.paletteAlpha.size()), nullptr);
  }
  // The case label expects no gamma correction, so the decoded pixels must equal the written
  // samples.
  if (image.gamma) png_set_gAMA(png, info, 0.8);
  png_write_info(png, info);
  // png_write_image takes non-const row pointers, hence the const_cast over the image's own rows.
  for (uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<uint8_t*>(image.rows.data()) + y * rowBytes;
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  free(rows);
  return true;
}

struct Decoded {
  // The -99 and -1 defaults mark values never written. loadResult keeps -99 when preload fails,
  // because load is then skipped.
  int32_t result = -99;
  int32_t width = 0, height = 0, noAlpha = -1;
  int32_t loadResult = -99;
  std::vector<uint8_t> bgra;
};

// The engine's sequence: header, pixel buffer of width x 4 x height, rows,
// end. The data are copied into a buffer of exactly their size so that a
// read past the end is caught by the address sanitizer.
Decoded DecodeWithModule(const std::vector<uint8_t>& file) {
  Decoded d;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[file.size()]);
  memcpy(exact.get(), file.data(), file.size());
  d.result = g_pngPreload("test.png", exact.get(), static_cast<uint32_t>(file.size()), &d.width, &d.height,
                          &d.noAlpha);
  if (d.result == 0) {
    // The buffer is width x 4 x height, with a row stride of width x 4. The 13 x 7 picture needs
    // 364 bytes.
    d.bgra.assign(size_t(d.width) * 4 * d.height, 0);
    d.loadResult = g_pngLoad(d.bgra.data(), d.height, d.width * 4);
  }
  // End is called whether or not preload succeeded.
  g_pngEnd();
  return d;
}

// Each word is read as ARGB and stored low byte first, so 0x8000FF00 becomes B 0x00, G 0xFF, R
// 0x00, A 0x80.
std::vector<uint8_t> Bgra(std::initializer_list<uint32_t> argb) {
  std::vector<uint8_t> out;
  for (uint32_t p : argb) {
    out.push_back(static_cast<uint8_t>(p));
    out.push_back(static_cast<uint8_t>(p >> 8));
    out.push_back(static_cast<uint8_t>(p >> 16));
    out.push_back(static_cast<uint8_t>(p >> 24));
  }
  return out;
}

// An RGBA test picture of w x h with varied alpha.
std::vector<uint8_t> RgbaPicture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      rgba.push_back(static_cast<uint8_t>(x * 37 + y));
      rgba.push_back(static_cast<uint8_t>(y * 53 + 5));
      rgba.push_back(static_cast<uint8_t>(x ^ y));
      // Alpha wraps modulo 256. For example, x + y = 22 gives 64 + 198 = 262, which is stored as
      // 6.
      rgba.push_back(static_cast<uint8_t>(64 + (x + y) * 9));
    }
  }
  return rgba;
}

std::vector<uint8_t> RgbaToBgra(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> out(rgba);
  // Swapping bytes 0 and 2 of each pixel turns RGBA into BGRA.
  for (size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

}  // namespace

using PngCodec = BoundCodecs;
using WebpCodec = BoundCodecs;

TEST_F(PngCodec, FormatsDecodeToBgra) {
  std::vector<uint8_t> rgba = RgbaPicture(13, 7);
  PngImage rgbaImage{13, 7, PNG_COLOR_TYPE_RGBA, 8, false, rgba, {}, {}, false};
  PngImage interlacedImage = rgbaImage;
  interlacedImage.interlaced = true;

  PngImage rgbImage{2, 1, PNG_COLOR_TYPE_RGB, 8, false, {0x10, 0x20, 0x30, 0xF0, 0xE0, 0xD0}, {}, {}, true};
  // Only two alpha values for three palette entries, so the third pixel comes out opaque:
  // 0xFF0000FF, pure blue.
  PngImage paletteImage{3, 1, PNG_COLOR_TYPE_PALETTE, 8, false, {0, 1, 2},
                      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0x00, 0x80}, false};
  // 16-bit grey: the high byte of each sample is kept.
  PngImage grey16Image{2, 1, PNG_COLOR_TYPE_GRAY, 16, false, {0x12, 0x34, 0xAB, 0xFF}, {}, {}, false};
  PngImage greyAlphaImage{1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {0x40, 0x90}, {}, {}, false};
  // The bits of 0xA5 are read from the high bit as 1,0,1,0,0,1,0,1, which gives the white and
  // black pattern expected below.
  PngImage grey1Image{8, 1, PNG_COLOR_TYPE_GRAY, 1, false, {0xA5}, {}, {}, false};

  struct Case {
    const char* label;
    PngImage image;
    int32_t noAlpha;
    std::vector<uint8_t> bgra;
  };
  const Case cases[] = {
      {"rgba", rgbaImage, 0, RgbaToBgra(rgba)},
      {"rgba interlaced", interlacedImage, 0, RgbaToBgra(rgba)},
      {"rgb with gAMA (no gamma applied)", rgbImage, 1, Bgra({0xFF102030u, 0xFFF0E0D0u})},
      {"palette with tRNS", paletteImage, 0, Bgra({0x00FF0000u, 0x8000FF00u, 0xFF0000FFu})},
      {"grey 16-bit", grey16Image, 1, Bgra({0xFF121212u, 0xFFABABABu})},
      {"grey + alpha", greyAlphaImage, 0, Bgra({0x90404040u})},
      {"grey 1-bit", grey1Image, 1,
       Bgra({0xFFFFFFFFu, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u, 0xFF000000u, 0xFFFFFFFFu, 0xFF000000u,
             0xFFFFFFFFu})},
  };
  // noAlpha is expected as 1 only for images with neither an alpha channel nor tRNS.
  for (const Case& c : cases) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(WritePng(c.image, &file)) << c.label;
    Decoded d = DecodeWithModule(file);
    ASSERT_EQ(d.result, 0) << c.label;
    EXPECT_EQ(d.width, static_cast<int32_t>(c.image.width)) << c.label;
    EXPECT_EQ(d.height, static_cast<int32_t>(c.image.height)) << c.label;
    EXPECT_EQ(d.noAlpha, c.noAlpha) << c.label;
    EXPECT_EQ(d.loadResult, 0) << c.label;
    EXPECT_EQ(d.bgra, c.bgra) << c.label;
  }
}

TEST_F(PngCodec, DamagedFilesNeverReadPastTheirSize) {
  std::vector<uint8_t> file;
  ASSERT_TRUE(WritePng({40, 40, PNG_COLOR_TYPE_RGBA, 8, false, RgbaPicture(40, 40), {}, {}, false}, &file));
  // Cut inside the signature, inside the header, and inside the image data.
  for (size_t keep : {size_t{4}, size_t{20}, size_t{40}, file.size() / 2, file.size() - 20}) {
    std::vector<uint8_t> cut(file.begin(), file.begin() + keep);
    Decoded d = DecodeWithModule(cut);
    EXPECT_TRUE(d.result != 0 || d.loadResult != 0) << "kept " << keep;
  }
  std::vector<uint8_t> notPng = RandomBytes(100, 1);
  EXPECT_NE(DecodeWithModule(notPng).result, 0);
}

TEST_F(PngCodec, PixelBufferMustMatchTheImage) {
  std::vector<uint8_t> file;
  ASSERT_TRUE(WritePng({4, 4, PNG_COLOR_TYPE_RGBA, 8, false, RgbaPicture(4, 4), {}, {}, false}, &file));
  int32_t w, h, noAlpha;
  ASSERT_EQ(g_pngPreload("x", file.data(), static_cast<uint32_t>(file.size()), &w, &h, &noAlpha), 0);
  std::vector<uint8_t> pixels(4 * 4 * 4);
  // The wrong-geometry calls fail without ending the decode, so the correct call right after still
  // succeeds.
  EXPECT_NE(g_pngLoad(pixels.data(), 5, 16), 0);  // more rows than the image
  EXPECT_NE(g_pngLoad(pixels.data(), 4, 12), 0);  // rows narrower than width x 4
  EXPECT_EQ(g_pngLoad(pixels.data(), 4, 16), 0);
  g_pngEnd();
  g_pngEnd();  // ending twice is harmless
  // After the decode is ended, load fails until a new preload.
  EXPECT_NE(g_pngLoad(pixels.data(), 4, 16), 0);  // no header read
}

TEST_F(WebpCodec, DecodesIntoBgra) {
  const int w = 9, h = 5;
  std::vector<uint8_t> rgba = RgbaPicture(w, h);
  uint8_t* encoded = nullptr;
  size_t size = WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &encoded);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> file(encoded, encoded + size);
  WebPFree(encoded);

  int32_t iw = 0, ih = 0;
  // These WebP calls report success with 1 and failure with 0, unlike the png calls, which use 0
  // for success.
  ASSERT_EQ(g_wbpGetInfo(file.data(), static_cast<uint32_t>(file.size()), &iw, &ih), 1);
  EXPECT_EQ(iw, w);
  EXPECT_EQ(ih, h);
  std::vector<uint8_t> pixels(size_t(w) * 4 * h);
  ASSERT_EQ(g_wbpDecode(file.data(), pixels.data(), static_cast<uint32_t>(file.size()), w, h), 1);
  EXPECT_EQ(pixels, RgbaToBgra(rgba));

  // The width must match the file exactly; w + 1 is refused, and so is the file cut in half below.
  EXPECT_EQ(g_wbpDecode(file.data(), pixels.data(), static_cast<uint32_t>(file.size()), w + 1, h), 0);
  std::vector<uint8_t> garbage = RandomBytes(64, 2);
  EXPECT_EQ(g_wbpGetInfo(garbage.data(), 64, &iw, &ih), 0);
  EXPECT_EQ(g_wbpDecode(file.data(), pixels.data(), static_cast<uint32_t>(file.size() / 2), w, h), 0);
}

// The engine gives the encoder trunc(w x h x 4 x 1.2) bytes, at least 1 MiB,
// without telling it; encoding must stay inside.
TEST_F(WebpCodec, EncodesWithinTheCallersBuffer) {
  struct Case {
    const char* label;
    int32_t width, height, quality;
    bool noise;
  };
  const Case cases[] = {
      {"quality 90", 64, 48, 90, false},
      {"lossless", 64, 48, -1, false},
      {"large noise, quality 100", 700, 500, 100, true},
      {"large noise, lossless", 700, 500, -1, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bgra;
    if (c.noise) {
      bgra = RandomBytes(size_t(c.width) * 4 * c.height, 5);
      for (size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 0xFF;
    } else {
      for (int32_t y = 0; y < c.height; ++y) {  // a smooth, opaque picture
        for (int32_t x = 0; x < c.width; ++x) {
          bgra.insert(bgra.end(), {uint8_t(x * 4), uint8_t(y * 5), 128, 0xFF});
        }
      }
    }
    // For 64 x 48 this gives 14745 bytes, which is raised to 1 MiB. For 700 x 500 it gives 1680000
    // bytes. The 64 bytes after the capacity must keep their 0xEE.
    auto capacity = static_cast<size_t>(double(c.width) * c.height * 4 * 1.2);
    if (capacity < 1048576) capacity = 1048576;
    std::vector<uint8_t> out(capacity + 64, 0xEE);
    uint32_t written = g_wbpEncode(bgra.data(), out.data(), c.width, c.height, 6, c.quality);
    ASSERT_GT(written, 0u) << c.label;
    EXPECT_LE(written, capacity) << c.label;
    for (size_t i = capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << c.label;

    int w = 0, h = 0;
    uint8_t* back = WebPDecodeBGRA(out.data(), written, &w, &h);
    ASSERT_NE(back, nullptr) << c.label;
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    // Quality -1 selects lossless, which must round-trip exactly. Lossy noise is only checked for
    // size and dimensions, while the smooth picture must stay under a mean error of 4 per byte.
    if (c.quality < 0) {
      EXPECT_EQ(memcmp(back, bgra.data(), bgra.size()), 0) << c.label;
    } else if (!c.noise) {
      uint64_t error = 0;
      for (size_t i = 0; i < bgra.size(); ++i) error += std::abs(int(back[i]) - int(bgra[i]));
      EXPECT_LT(error / bgra.size(), 4u) << c.label;
    }
    WebPFree(back);
  }
}

TEST_F(WebpCodec, RefusesBadArguments) {
  std::vector<uint8_t> pixels(16, 0xFF);
  std::vector<uint8_t> out(1048576);
  // A zero width, a negative height and a width of 20000 are each refused with 0. The last is
  // above WebP's well-known limit of 16383 per side.
  EXPECT_EQ(g_wbpEncode(pixels.data(), out.data(), 0, 2, 6, 90), 0u);
  EXPECT_EQ(g_wbpEncode(pixels.data(), out.data(), 2, -1, 6, 90), 0u);
  EXPECT_EQ(g_wbpEncode(pixels.data(), out.data(), 20000, 1, 6, 90), 0u);
  EXPECT_GT(g_wbpVersion(), 0);
}
