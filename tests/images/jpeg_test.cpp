// The JPEG decoder: pixels equal libjpeg's own decode of the same file by
// the layer's formula, for colour (4:2:0, 4:4:4, progressive) and grey
// pictures; refusals (bad data, CMYK, above 8192, data cut short, a skip
// past the end) leave no leak and, when refused before the image exists,
// the layer's previous image.
#include "image_files.h"
#include "image_test_support.h"
#include "support/test_platform.h"

namespace {

Decoded Decode(const std::string& bytes, ScratchLayer& layer) { return DecodeDirect(DecodeJpeg, bytes, layer, "pic.jpg"); }

// Smooth gradients and a little noise, so every block has detail.
uint32_t Picture(int32_t x, int32_t y) {
  const uint32_t noise = (static_cast<uint32_t>(x * 7919 + y * 104729) >> 3) & 0x1F;
  return static_cast<uint32_t>(((x * 9 + noise) & 0xFF) << 16 | ((y * 13) & 0xFF) << 8 | ((x * y + noise) & 0xFF));
}

// Offset of the frame header (SOF0 or SOF2): height at +5, width at +7.
size_t FrameHeader(const std::string& b) {
  for (size_t i = 2; i + 1 < b.size(); ++i) {
    if (static_cast<uint8_t>(b[i]) == 0xFF && (static_cast<uint8_t>(b[i + 1]) == 0xC0 || static_cast<uint8_t>(b[i + 1]) == 0xC2))
      return i;
  }
  return 0;
}

void PutU16BigEndian(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v);
}

}  // namespace

TEST(JpegDecoder, PixelsEqualLibjpegsOwnDecode) {
  struct Case {
    const char* name;
    JpegPicture picture;
  };
  std::vector<Case> cases;
  JpegPicture s;
  s.colour = Picture;
  s.width = 17;
  s.height = 13;
  cases.push_back({"colour 4:2:0, odd size", s});
  s.subsample420 = false;
  s.width = s.height = 16;
  cases.push_back({"colour 4:4:4", s});
  s.subsample420 = true;
  s.progressive = true;
  s.width = 33;
  s.height = 9;
  cases.push_back({"progressive", s});
  s.progressive = false;
  s.components = 1;
  s.width = 10;
  s.height = 11;
  cases.push_back({"grey", s});
  s.width = 40;
  s.height = 37;
  s.components = 3;
  cases.push_back({"more rows than one read", s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteJpeg(c.picture);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> want;
    ASSERT_TRUE(ReferenceJpegPixels(file, &w, &h, &want));
    ScratchLayer layer;
    layer.rec->hasAlpha = 0;
    const Decoded d = Decode(file, layer);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(layer.rec->width, w);
    ASSERT_EQ(layer.rec->height, h);
    EXPECT_EQ(layer.rec->logicalHeight, h);
    int32_t mismatches = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) mismatches += layer.At(x, y) != want[static_cast<size_t>(y) * w + x];
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(layer.rec->hasAlpha, 0);
  }
}

TEST(JpegDecoder, FlatGreyBecomesOpaqueGrey) {
  JpegPicture s;
  s.components = 1;
  s.quality = 100;
  s.colour = [](int32_t, int32_t) { return 0x40u; };
  ScratchLayer layer;
  ASSERT_EQ(Decode(WriteJpeg(s), layer).result, 0);
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(layer.At(x, y), 0xFF404040u);
  }
}

TEST(JpegDecoder, RefusalsBeforeTheImageKeepTheLayer) {
  JpegPicture colour;
  colour.colour = Picture;
  colour.width = colour.height = 24;
  const std::string good = WriteJpeg(colour);
  JpegPicture cmyk = colour;
  cmyk.components = 4;
  JpegPicture progressive = colour;
  progressive.progressive = true;
  const std::string prog = WriteJpeg(progressive);
  struct Case {
    const char* name;
    std::string bytes;
    int32_t result;
    uint32_t error;  // 0: none reported
  };
  std::vector<Case> cases = {
      {"empty", "", -2, 0},
      {"not a JPEG", "hello, world", -2, 0},
      {"header cut short", good.substr(0, 30), -2, 0},
      {"CMYK", WriteJpeg(cmyk), -2, 0},
      {"progressive cut short", prog.substr(0, prog.size() * 3 / 5), -2, 0},
  };
  {
    std::string b = good;
    PutU16BigEndian(b, FrameHeader(b) + 7, 8193);
    cases.push_back({"width 8193", b, -3, 100091});
    b = good;
    PutU16BigEndian(b, FrameHeader(b) + 5, 8193);
    cases.push_back({"height 8193", b, -3, 100091});
    b = good;
    PutU16BigEndian(b, FrameHeader(b) + 7, 0);
    cases.push_back({"width 0", b, -2, 0});
    // An application segment whose length runs far past the data: the
    // skip stops at the end, and the missing picture is an error.
    b = std::string("\xFF\xD8\xFF\xE1\xFF\xF0", 6) + "abcdefgh";
    cases.push_back({"skip past the end", b, -2, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer layer;
    layer.Fill(2, 3, 0xFF0000FFu);
    const uint8_t* before = layer.rec->pixels;
    const Decoded d = Decode(c.bytes, layer);
    EXPECT_EQ(d.result, c.result);
    if (c.error) {
      ASSERT_EQ(d.errors.size(), 1u);
      EXPECT_EQ(d.errors[0].number, c.error);
      EXPECT_EQ(d.errors[0].fatal, 1);
    } else {
      EXPECT_TRUE(d.errors.empty());
    }
    EXPECT_EQ(layer.rec->pixels, before);
    EXPECT_EQ(layer.rec->width, 2);
    EXPECT_EQ(layer.rec->height, 3);
    EXPECT_EQ(layer.At(1, 2), 0xFF0000FFu);
  }
}

TEST(JpegDecoder, DataCutShortEndsTheDecodeWithTheRestCleared) {
  JpegPicture s;
  s.colour = Picture;
  s.width = 64;
  s.height = 64;
  const std::string file = WriteJpeg(s);
  ScratchLayer layer;
  layer.Fill(64, 64, 0xDEADBEEFu);
  const Decoded d = Decode(file.substr(0, file.size() / 2), layer);
  EXPECT_EQ(d.result, -2);
  EXPECT_TRUE(d.errors.empty());
  ASSERT_EQ(layer.rec->width, 64);
  ASSERT_EQ(layer.rec->height, 64);
  for (int32_t x = 0; x < 64; ++x) EXPECT_EQ(layer.At(x, 63), 0u) << x;
  int32_t stale = 0;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) stale += layer.At(x, y) == 0xDEADBEEFu;
  }
  EXPECT_EQ(stale, 0) << "no pixel keeps what the buffer held";

  // Without its end marker a file counts as cut short too, though every
  // row came.
  ScratchLayer whole;
  EXPECT_EQ(Decode(file.substr(0, file.size() - 2), whole).result, -2);
}
