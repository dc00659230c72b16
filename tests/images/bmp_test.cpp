// The BMP decoder: every bit count against pixels worked out by hand, and
// one table of bad files, each refused with its error before the layer's
// image changes, none read beyond its data.
#include "image_files.h"
#include "image_test_support.h"
#include "support/test_platform.h"

namespace {

Decoded Decode(const std::string& bytes, ScratchLayer& layer) { return DecodeDirect(DecodeBmp, bytes, layer, "pic.bmp"); }

}  // namespace

TEST(BmpDecoder, TwentyFourBitsThreePixelsWide) {
  // Rows of 12 bytes (9 of pixels, 3 of padding), stored bottom-up.
  BmpPicture s;
  s.width = 3;
  s.height = 2;
  s.bits = 24;
  s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x102030 * (x + 1) + 0x010101 * y); };
  std::string bytes = WriteBmp(s);
  ASSERT_EQ(bytes.size(), 54u + 24u);
  ScratchLayer layer;
  layer.rec->hasAlpha = 0;
  ASSERT_EQ(Decode(bytes, layer).result, 0);
  ASSERT_EQ(layer.rec->width, 3);
  ASSERT_EQ(layer.rec->height, 2);
  EXPECT_EQ(layer.rec->logicalWidth, 3);
  EXPECT_EQ(layer.At(0, 0), 0xFF102030u);
  EXPECT_EQ(layer.At(1, 0), 0xFF204060u);
  EXPECT_EQ(layer.At(2, 0), 0xFF306090u);
  EXPECT_EQ(layer.At(0, 1), 0xFF112131u);
  EXPECT_EQ(layer.At(2, 1), 0xFF316191u);
  EXPECT_EQ(layer.rec->hasAlpha, 0) << "24 bits leave has-alpha as it was";
  layer.rec->hasAlpha = 1;
  ASSERT_EQ(Decode(bytes, layer).result, 0);
  EXPECT_EQ(layer.rec->hasAlpha, 1);
}

TEST(BmpDecoder, PaletteDepthsAndThirtyTwoBits) {
  const std::vector<uint32_t> pal16 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                       0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                       0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  struct Case {
    const char* name;
    BmpPicture picture;
    std::function<uint32_t(int32_t, int32_t)> want;
    uint8_t hasAlpha;
  };
  std::vector<Case> cases;
  {
    BmpPicture s;  // 1 bit, 11 wide: two bytes of bits and two of padding per row
    s.width = 11;
    s.height = 3;
    s.bits = 1;
    s.palette = {0x123456, 0xABCDEF};
    s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 3 + y) % 5 == 0); };
    cases.push_back({"1 bit", s,
                     [](int32_t x, int32_t y) { return (x * 3 + y) % 5 == 0 ? 0xFFABCDEFu : 0xFF123456u; }, 0});
  }
  {
    BmpPicture s;  // 4 bits, 5 wide, sixteen colours, high nibble first
    s.width = 5;
    s.height = 2;
    s.bits = 4;
    s.palette = pal16;
    s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + 5 * y) % 16); };
    cases.push_back({"4 bits", s, [pal16](int32_t x, int32_t y) { return 0xFF000000u | pal16[(x + 5 * y) % 16]; }, 0});
  }
  {
    BmpPicture s;  // 8 bits declaring 16 colours: entries 16 to 255 are opaque black
    s.width = 6;
    s.height = 2;
    s.bits = 8;
    s.colourCount = 16;
    s.palette = pal16;
    s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 7 + y * 100); };
    cases.push_back({"8 bits, 16 colours", s,
                     [pal16](int32_t x, int32_t y) {
                       const int32_t i = x * 7 + y * 100;
                       return i < 16 ? 0xFF000000u | pal16[i] : 0xFF000000u;
                     },
                     0});
  }
  {
    BmpPicture s;  // a V5 info header: the palette follows its 124 bytes
    s.width = 4;
    s.height = 1;
    s.bits = 8;
    s.infoSize = 124;
    s.colourCount = 4;
    s.palette = {0x0000FF, 0x00FF00, 0xFF0000, 0x010203};
    s.value = [](int32_t x, int32_t) { return static_cast<uint32_t>(3 - x); };
    cases.push_back({"8 bits, V5 header", s,
                     [](int32_t x, int32_t) {
                       const uint32_t p[] = {0xFF010203u, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
                       return p[x];
                     },
                     0});
  }
  {
    BmpPicture s;  // 32 bits: rows copied as stored, alpha included
    s.width = 3;
    s.height = 2;
    s.bits = 32;
    s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x40302010u * (x + 1) + y); };
    cases.push_back({"32 bits", s, [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x40302010u * (x + 1) + y); },
                     1});
  }
  {
    BmpPicture s;  // 16 bits are not decoded: a cleared image of the file's size
    s.width = 4;
    s.height = 3;
    s.bits = 16;
    cases.push_back({"16 bits", s, [](int32_t, int32_t) { return 0u; }, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer layer;
    layer.Fill(c.picture.width, c.picture.height, 0xDEADBEEFu);  // what the buffer held before
    const Decoded d = Decode(WriteBmp(c.picture), layer);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(layer.rec->width, c.picture.width);
    ASSERT_EQ(layer.rec->height, c.picture.height);
    for (int32_t y = 0; y < c.picture.height; ++y) {
      for (int32_t x = 0; x < c.picture.width; ++x) EXPECT_EQ(layer.At(x, y), c.want(x, y)) << x << "," << y;
    }
    EXPECT_EQ(layer.rec->hasAlpha, c.hasAlpha);
  }
}

TEST(BmpDecoder, ColourCountsAboveThePaletteReadOnlyWhatTheDepthIndexes) {
  // The header claims far more colours than the bit count can index; the
  // file holds exactly the entries the depth uses, then the rows.
  struct Case {
    uint16_t bits;
    uint32_t entries;
  } cases[] = {{1, 2}, {4, 16}, {8, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Numbered("bits ", c.bits));
    BmpPicture s;
    s.width = 2;
    s.height = 1;
    s.bits = c.bits;
    s.colourCount = 0x7FFFFFFFu;
    for (uint32_t i = 0; i < c.entries; ++i) s.palette.push_back(i * 0x010101u);
    s.value = [&](int32_t x, int32_t) { return x == 0 ? 0u : c.entries - 1; };
    ScratchLayer layer;
    const Decoded d = Decode(WriteBmp(s), layer);
    ASSERT_EQ(d.result, 0);
    EXPECT_EQ(layer.At(0, 0), 0xFF000000u);
    EXPECT_EQ(layer.At(1, 0), 0xFF000000u | ((c.entries - 1) * 0x010101u));
  }
}

TEST(BmpDecoder, BadFilesAreRefusedBeforeTheImageChanges) {
  auto eightBit = [] {
    BmpPicture s;
    s.width = 4;
    s.height = 4;
    s.bits = 8;
    s.colourCount = 256;
    s.palette.assign(256, 0x00FF00);
    return WriteBmp(s);
  };
  auto twentyFour = [] {
    BmpPicture s;
    s.width = 5;
    s.height = 3;
    s.bits = 24;
    return WriteBmp(s);
  };
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    uint32_t error;
  } cases[] = {
      {"empty file", [] { return std::string(); }, 100070},
      {"shorter than the headers", [=] { return twentyFour().substr(0, 53); }, 100070},
      {"not BM", [=] { std::string b = twentyFour(); b[1] = 'A'; return b; }, 100070},
      {"pixel offset 10", [=] { std::string b = twentyFour(); PutU32(b, 10, 10); return b; }, 100080},
      {"width 8193", [=] { std::string b = twentyFour(); PutU32(b, 18, 8193); return b; }, 100091},
      {"height 8193", [=] { std::string b = twentyFour(); PutU32(b, 22, 8193); return b; }, 100091},
      {"width 0", [=] { std::string b = twentyFour(); PutU32(b, 18, 0); return b; }, 100091},
      {"width -5", [=] { std::string b = twentyFour(); PutU32(b, 18, static_cast<uint32_t>(-5)); return b; }, 100091},
      {"width INT32_MIN", [=] { std::string b = twentyFour(); PutU32(b, 18, 0x80000000u); return b; }, 100091},
      {"top-down", [=] { std::string b = twentyFour(); PutU32(b, 22, static_cast<uint32_t>(-3)); return b; }, 100092},
      {"8 bits run-length", [=] { std::string b = eightBit(); PutU32(b, 30, 1); return b; }, 100090},
      {"4 bits run-length", [=] { std::string b = eightBit(); b[28] = 4; PutU32(b, 30, 2); return b; }, 100090},
      {"palette past the end", [=] { return eightBit().substr(0, 54 + 100); }, 100070},
      {"info size past the end", [=] { std::string b = eightBit(); PutU32(b, 14, 0xFFFFFF00u); return b; }, 100070},
      {"last row cut", [=] { std::string b = twentyFour(); b.pop_back(); return b; }, 100070},
      {"rows past the end", [=] { std::string b = twentyFour(); PutU32(b, 22, 3000); return b; }, 100070},
      {"pixel offset past the end", [=] { std::string b = twentyFour(); PutU32(b, 10, 0xFFFFFFF0u); return b; }, 100070},
      {"wider than its rows", [=] { std::string b = eightBit(); PutU32(b, 18, 400); return b; }, 100070},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer layer;
    layer.Fill(2, 2, 0xFF0000FFu);
    const uint8_t* before = layer.rec->pixels;
    const Decoded d = Decode(c.bytes(), layer);
    EXPECT_EQ(d.result, -1);
    ASSERT_EQ(d.errors.size(), 1u);
    EXPECT_EQ(d.errors[0].number, c.error);
    EXPECT_EQ(d.errors[0].fatal, 1);
    EXPECT_EQ(layer.rec->pixels, before);
    EXPECT_EQ(layer.rec->width, 2);
    EXPECT_EQ(layer.rec->height, 2);
    EXPECT_EQ(layer.rec->logicalWidth, 2);
    EXPECT_EQ(layer.At(1, 1), 0xFF0000FFu);
  }
}
