// The BMP decoder: every bit count, mask layout and header kind against
// pixels worked out by hand, ImageMagick's files against its own reading,
// JPEG and PNG pictures held in a BMP, and one table of bad files, each
// refused with its error before the layer's image changes, none read beyond
// its data.
#include <cstdlib>

#include "core/codecs.h"
#include "core/fileaccess.h"
#include "image_files.h"
#include "image_test_support.h"
#include "support/test_platform.h"

namespace {

// Runs DecodeBmp on the bytes into the scratch layer through DecodeDirect, under the name pic.bmp.
// Every test below reads its result code and its error list from the Decoded this returns.
Decoded Decode(const std::string& bytes, ScratchLayer& layer) { return DecodeDirect(DecodeBmp, bytes, layer, "pic.bmp"); }

}  // namespace

TEST(BmpDecoder, TwentyFourBitsThreePixelsWide) {
  // Rows of 12 bytes (9 of pixels, 3 of padding), stored bottom-up.
  BmpPicture s;
  s.width = 3;
  s.height = 2;
  s.bits = 24;
  // A pixel's value is 0x102030 times (x + 1), plus 0x010101 for each row down from the top.
  // WriteBmp stores the rows bottom-up, so the test also checks that the decoder flips them.
  s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x102030 * (x + 1) + 0x010101 * y); };
  std::string bytes = WriteBmp(s);
  // 54 is the 14-byte file header plus the 40-byte info header. 24 is two rows of 12 bytes each.
  ASSERT_EQ(bytes.size(), 54u + 24u);
  ScratchLayer layer;
  layer.rec->hasAlpha = 0;
  ASSERT_EQ(Decode(bytes, layer).result, 0);
  ASSERT_EQ(layer.rec->width, 3);
  ASSERT_EQ(layer.rec->height, 2);
  EXPECT_EQ(layer.rec->logicalWidth, 3);
  // The expected pixels are the value function with 0xFF alpha added. For example, (2, 0) is
  // 0x102030 × 3 = 0x306090, and (2, 1) adds 0x010101 to give 0x316191.
  EXPECT_EQ(layer.At(0, 0), 0xFF102030u);
  EXPECT_EQ(layer.At(1, 0), 0xFF204060u);
  EXPECT_EQ(layer.At(2, 0), 0xFF306090u);
  EXPECT_EQ(layer.At(0, 1), 0xFF112131u);
  EXPECT_EQ(layer.At(2, 1), 0xFF316191u);
  EXPECT_EQ(layer.rec->hasAlpha, 0) << "24 bits leave has-alpha as it was";
  // The second decode starts from a flag of 1. If the first half ran alone, it could not tell a
  // decoder that leaves the flag from one that clears it.
  layer.rec->hasAlpha = 1;
  ASSERT_EQ(Decode(bytes, layer).result, 0);
  EXPECT_EQ(layer.rec->hasAlpha, 1);
}

TEST(BmpDecoder, PaletteDepthsAndThirtyTwoBits) {
  // The palette is sixteen 0xRRGGBB entries. Each expectation ORs in 0xFF000000, so every palette
  // colour must come out opaque.
  const std::vector<uint32_t> pal16 = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                       0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                       0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  // Each case holds a picture to write, the pixel expected at each (x, y), and the has-alpha flag
  // expected after decoding.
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
    // Index 1 falls where (3x + y) % 5 is 0, for example at (0, 0) and (3, 1). Eleven 1-bit pixels
    // fill two bytes, which are padded to a 4-byte row.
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
    // Row 1 starts at index 5, so across both rows the ten pixels use palette entries 0 to 9.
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
    // Row 0 holds indexes 0, 7, 14, 21, 28 and 35, and row 1 holds 100 and up. Only the first
    // three fall inside the 16 declared colours; every other pixel is expected to be opaque black.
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
    // The indexes run 3, 2, 1, 0, so x = 0 must read entry 3 (0x010203). This shows the palette is
    // read from right after the 124-byte header.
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
    // Alpha is stored in the top byte and must survive as stored. For example, x = 2 in row 0 is
    // 0x40302010 × 3 = 0xC0906030.
    s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x40302010u * (x + 1) + y); };
    cases.push_back({"32 bits", s, [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x40302010u * (x + 1) + y); },
                     1});
  }
  {
    BmpPicture s;  // 2 bits, 7 wide: 14 bits of a 4-byte row, high pair first
    s.width = 7;
    s.height = 2;
    s.bits = 2;
    s.palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    // Seven 2-bit pixels take 14 bits, so two bytes of data and two of padding per row.
    s.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x + 3 * y) % 4); };
    cases.push_back({"2 bits", s,
                     [](int32_t x, int32_t y) {
                       const uint32_t p[] = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u};
                       return p[(x + 3 * y) % 4];
                     },
                     0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer layer;
    // The buffer is filled beforehand with a value no case expects. Any pixel the decoder fails to
    // write then still holds it and fails the comparison.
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

TEST(BmpDecoder, SixteenAndThirtyTwoBitsThroughTheirMasks) {
  // 2 x 2 pictures of stored pixel values (top row first) and the BGRA each
  // becomes, worked out by hand: a channel's span of the mask is its value,
  // widened to 8 bits by repeating its bits (5-bit 0x10 is 0x84) or cut to
  // its top 8; no alpha mask, or alpha 0 in every pixel, is opaque.
  struct Case {
    const char* name;
    uint16_t bits;
    uint32_t compression;
    uint32_t infoSize;
    std::vector<uint32_t> masks;
    uint32_t stored[4];
    uint32_t want[4];
    uint8_t hasAlpha;
  } cases[] = {
      {"16 bits without masks: 5-5-5, top bit unused", 16, 0, 40, {},
       {0x7FFF, 0x7C00, 0x0210, 0x8001}, {0xFFFFFFFF, 0xFFFF0000, 0xFF008484, 0xFF000008}, 0},
      {"16 bits 5-6-5, masks after a 40-byte header", 16, 3, 40, {0xF800, 0x07E0, 0x001F},
       {0xF800, 0x07E0, 0x0400, 0x0841}, {0xFFFF0000, 0xFF00FF00, 0xFF008200, 0xFF080808}, 0},
      {"16 bits 5-6-5 in a 52-byte header", 16, 3, 52, {0xF800, 0x07E0, 0x001F},
       {0xF800, 0x07E0, 0x0400, 0x0841}, {0xFFFF0000, 0xFF00FF00, 0xFF008200, 0xFF080808}, 0},
      {"16 bits 1-5-5-5, alpha bit fields", 16, 6, 40, {0x7C00, 0x03E0, 0x001F, 0x8000},
       {0xFFFF, 0x7FFF, 0x801F, 0x0000}, {0xFFFFFFFF, 0x00FFFFFF, 0xFF0000FF, 0x00000000}, 1},
      {"16 bits 1-5-5-5 whose alpha bits are all 0", 16, 3, 124, {0x7C00, 0x03E0, 0x001F, 0x8000},
       {0x7C00, 0x001F, 0x0000, 0x03E0}, {0xFFFF0000, 0xFF0000FF, 0xFF000000, 0xFF00FF00}, 1},
      {"16 bits 4-4-4-4 in a V4 header", 16, 3, 108, {0x0F00, 0x00F0, 0x000F, 0xF000},
       {0xF800, 0x7123, 0x0FFF, 0xFABC}, {0xFF880000, 0x77112233, 0x00FFFFFF, 0xFFAABBCC}, 1},
      {"16 bits, V5 header without compression: its masks are not used", 16, 0, 124,
       {0xF800, 0x07E0, 0x001F, 0}, {0x7C00, 0x03E0, 0x001F, 0x0000},
       {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000}, 0},
      {"32 bits 10-10-10-2 in a V5 header", 32, 3, 124, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
       {0xFFFFFFFF, 0xA00FFC04, 0x4FF403FC, 0x00000000}, {0xFFFFFFFF, 0xAA80FF01, 0x553F40FF, 0x00000000}, 1},
      {"32 bits R, G, B, A byte order, alpha bit fields", 32, 6, 40, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
       {0x80332211, 0xFF0000FF, 0x00FFFFFF, 0x40123456}, {0x80112233, 0xFFFF0000, 0x00FFFFFF, 0x40563412}, 1},
      {"32 bits, masks with gaps", 32, 3, 40, {0x00D80000, 0x0000FF00, 0x00000081},
       {0x00FFFFFF, 0x00080001, 0x00200080, 0xFF400000}, {0xFFDEFF81, 0xFF080001, 0xFF000080, 0xFF420000}, 1},
      {"32 bits without masks, fourth byte 0 everywhere", 32, 0, 40, {},
       {0x00102030, 0x00FFFFFF, 0x00000000, 0x00ABCDEF}, {0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFFABCDEF}, 1},
      {"32 bits, V5 alpha mask, alpha 0 everywhere", 32, 3, 124, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
       {0x00102030, 0x00FFFFFF, 0x00000000, 0x00ABCDEF}, {0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFFABCDEF}, 1},
      {"32 bits, bit fields without an alpha mask: the fourth byte is unused", 32, 3, 40,
       {0x00FF0000, 0x0000FF00, 0x000000FF},
       {0x12345678, 0x00000000, 0x80FFFFFF, 0xFF000001}, {0xFF345678, 0xFF000000, 0xFFFFFFFF, 0xFF000001}, 1},
  };
  // Worked example, 5-6-5 with stored 0x0841: red is 0x0841 >> 11 = 1, widened to 1 << 3 | 1 >> 2
  // = 0x08. Green is (0x0841 >> 5) & 0x3F = 2, widened to 2 << 2 | 2 >> 4 = 0x08. Blue is 1,
  // giving 0x08. The result is 0xFF080808.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpPicture s;
    s.width = 2;
    s.height = 2;
    s.bits = c.bits;
    s.compression = c.compression;
    s.infoSize = c.infoSize;
    s.masks = c.masks;
    const uint32_t* stored = c.stored;
    // The lambda copies the pointer to this case's array, and value(x, y) reads stored[y * 2 + x]
    // with the top row first. WriteBmp does the bottom-up ordering.
    s.value = [stored](int32_t x, int32_t y) { return stored[y * 2 + x]; };
    ScratchLayer layer;
    // The flag is cleared first, so every case that expects 1 shows the decoder set it. The table
    // expects 1 for all 32-bit cases, even those whose fourth byte is unused.
    layer.rec->hasAlpha = 0;
    const Decoded d = Decode(WriteBmp(s), layer);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(layer.rec->width, 2);
    ASSERT_EQ(layer.rec->height, 2);
    // Worked example, masks with gaps on 0x00FFFFFF: the red mask 0x00D80000 spans bits 19 to 23,
    // so red is 0xD80000 >> 19 = 27. Widened from 5 bits, 27 << 3 | 27 >> 2 = 0xDE. Blue's mask
    // 0x81 spans 8 bits and stays 0x81.
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(layer.At(i % 2, i / 2), c.want[i]) << "pixel " << i;
    EXPECT_EQ(layer.rec->hasAlpha, c.hasAlpha);
  }
}

TEST(BmpDecoder, OsTwoHeaders) {
  // The 12-byte 1.x header (16-bit sizes, 3-byte palette entries, as many
  // as fit before the pixels) and 2.x headers of 16 and 64 bytes, whose
  // fields past their end are absent.
  const std::vector<uint32_t> pal = {0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0xFEDCBA};
  // The palette index cycles through 0 to 4. At 1 bit it is masked to 0 or 1 before use, so it
  // always falls within the two entries written.
  auto index = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * 2 + y) % 5); };
  // The top byte is cut off so only RGB is stored. For example, (2, 1) is 0x0F1E2D × 3 + 0x010203
  // = 0x2E5C8A.
  auto rgb = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x0F1E2D * (x + 1) + 0x010203 * y) & 0xFFFFFF; };
  struct Case {
    const char* name;
    uint32_t infoSize;
    uint16_t bits;
    int32_t width, height;
    size_t paletteEntries;
    uint32_t colourCount;
  } cases[] = {
      {"1.x, 1 bit, 9 wide", 12, 1, 9, 3, 2, 0},
      {"1.x, 4 bits, a palette of 5", 12, 4, 5, 3, 5, 0},
      {"1.x, 8 bits, a palette of 5", 12, 8, 3, 2, 5, 0},
      {"1.x, 24 bits", 12, 24, 3, 2, 0, 0},
      {"2.x, 16 bytes, 8 bits", 16, 8, 6, 2, 5, 0},
      {"2.x, 16 bytes, 24 bits", 16, 24, 3, 3, 0, 0},
      {"2.x, 64 bytes, 4 bits, 5 colours", 64, 4, 5, 2, 5, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BmpPicture s;
    s.infoSize = c.infoSize;
    s.bits = c.bits;
    s.width = c.width;
    s.height = c.height;
    s.colourCount = c.colourCount;
    // Each case writes the first paletteEntries colours of pal. For the direct-colour depths this
    // is none.
    s.palette.assign(pal.begin(), pal.begin() + static_cast<std::ptrdiff_t>(c.paletteEntries));
    const bool indexed = c.bits <= 8;
    // At 4 bits the mask is 15. At 24 bits it is 0, and the value function takes the rgb branch
    // instead.
    const uint32_t mask = indexed ? (1u << c.bits) - 1 : 0;
    s.value = [&](int32_t x, int32_t y) { return indexed ? index(x, y) & mask : rgb(x, y); };
    ScratchLayer layer;
    const Decoded d = Decode(WriteBmp(s), layer);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.errors.empty());
    EXPECT_EQ(layer.rec->width, c.width);
    EXPECT_EQ(layer.rec->height, c.height);
    // The pixel loop assumes the expected size, so a failed decode or a wrong size stops the case
    // after the checks above have reported it.
    if (d.result != 0 || layer.rec->width != c.width || layer.rec->height != c.height) continue;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        const uint32_t i = index(x, y) & mask;
        const uint32_t want = 0xFF000000u | (indexed ? (i < c.paletteEntries ? pal[i] : 0u) : rgb(x, y));
        EXPECT_EQ(layer.At(x, y), want) << x << "," << y;
      }
    }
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
    // The header claims far more colours than any depth can index. WriteBmp still writes only the
    // 2^bits entries pushed below.
    s.colourCount = 0x7FFFFFFFu;
    for (uint32_t i = 0; i < c.entries; ++i) s.palette.push_back(i * 0x010101u);
    // Pixel 0 reads entry 0 and pixel 1 reads the last entry. The last one's grey value shows the
    // palette ran to its end; at 8 bits that is 255 × 0x010101 = 0xFFFFFF.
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
    // Every palette entry is the same green. The builder only has to give a valid 8-bit file for
    // the cases below to spoil.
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
  auto sixteen = [](uint32_t compression, uint32_t infoSize, std::vector<uint32_t> masks) {
    BmpPicture s;
    s.width = 3;
    s.height = 2;
    s.bits = 16;
    s.compression = compression;
    s.infoSize = infoSize;
    s.masks = std::move(masks);
    return WriteBmp(s);
  };
  auto core = [](uint16_t bits) {
    BmpPicture s;
    s.infoSize = 12;
    s.width = 4;
    s.height = 2;
    s.bits = bits;
    // At 8 bits or fewer the core file carries all 2^bits palette entries as 3-byte entries; at 24
    // bits it carries none.
    if (bits <= 8) s.palette.assign(size_t{1} << bits, 0x00FF00);
    return WriteBmp(s);
  };
  // A bare 54-byte header claiming a large image at a bit count: no rows
  // behind it.
  auto bareHeader = [](uint16_t bits, uint32_t compression) {
    // The fields are written at their standard offsets: the pixel offset at 10, the info size at
    // 14, width and height at 18 and 22, planes at 26, bits at 28 and compression at 30. For
    // example, at 16 bits the image would need 8192 × 2 × 6144 bytes of rows that the file lacks.
    std::string b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 10, 54);
    PutU32(b, 14, 40);
    PutU32(b, 18, 8192);
    PutU32(b, 22, 6144);
    b[26] = 1;
    b[28] = static_cast<char>(bits);
    PutU32(b, 30, compression);
    return b;
  };
  auto embedded = [](uint32_t compression, std::string payload) {
    BmpPicture s;
    s.width = 2;
    s.height = 2;
    // Bit count 0 with the given compression makes the payload stand in place of the rows, as in
    // Holding below.
    s.bits = 0;
    s.compression = compression;
    s.payload = std::move(payload);
    return WriteBmp(s);
  };
  struct Case {
    const char* name;
    std::function<std::string()> bytes;
    // Each case's expected error number comes from this table alone. Width and height 8193 sit one
    // past the 8192 the bare-header cases use, and those cases are expected to fail only for
    // missing data. The OS/2 width bytes 0x28 and 0x23 are read as the 16-bit little-endian
    // 0x2328.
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
      {"height 0", [=] { std::string b = twentyFour(); PutU32(b, 22, 0); return b; }, 100091},
      {"54-byte header, 16 bits of 8192 x 6144", [=] { return bareHeader(16, 0); }, 100070},
      {"54-byte header, 2 bits of 8192 x 6144", [=] { return bareHeader(2, 0); }, 100070},
      {"54-byte header, 32-bit bit fields without masks", [=] { return bareHeader(32, 3); }, 100070},
      {"16 bits, last row cut", [=] { std::string b = sixteen(0, 40, {}); b.pop_back(); return b; }, 100070},
      {"16-bit masks past the end",
       [=] { return sixteen(3, 40, {0xF800, 0x07E0, 0x001F}).substr(0, 60); }, 100070},
      {"alpha bit fields' fourth mask past the end",
       [=] { return sixteen(6, 40, {0xF800, 0x07E0, 0x001F, 0x8000}).substr(0, 68); }, 100070},
      {"bit fields at 24 bits", [=] { std::string b = twentyFour(); PutU32(b, 30, 3); return b; }, 100090},
      {"bit fields at 8 bits", [=] { std::string b = eightBit(); PutU32(b, 30, 3); return b; }, 100090},
      {"64 bits", [=] { std::string b = bareHeader(64, 0); b.resize(54 + 8 * 8192); PutU32(b, 18, 4); PutU32(b, 22, 2); return b; }, 100090},
      {"compression 7", [=] { std::string b = twentyFour(); PutU32(b, 30, 7); return b; }, 100090},
      {"3 bits", [=] { std::string b = twentyFour(); b[28] = 3; return b; }, 100070},
      {"0 bits uncompressed", [=] { std::string b = twentyFour(); b[28] = 0; return b; }, 100070},
      {"info size 13", [=] { std::string b = twentyFour(); PutU32(b, 14, 13); return b; }, 100070},
      {"OS/2 1.x header cut", [=] { return core(24).substr(0, 25); }, 100070},
      {"OS/2 1.x last row cut", [=] { std::string b = core(24); b.pop_back(); return b; }, 100070},
      {"OS/2 1.x 9000 wide", [=] { std::string b = core(24); b[18] = 0x28; b[19] = 0x23; return b; }, 100091},
      {"OS/2 1.x palette past the end", [=] { std::string b = core(8); PutU32(b, 10, 26 + 3 * 256); return b.substr(0, 26 + 300); }, 100070},
      {"OS/2 2.x Huffman coding", [=] { std::string b = twentyFour(); PutU32(b, 14, 64); b[28] = 1; PutU32(b, 30, 3); return b; }, 100090},
      {"OS/2 2.x 24-bit run-length", [=] { std::string b = twentyFour(); PutU32(b, 14, 64); PutU32(b, 30, 4); return b; }, 100090},
      {"embedded JPEG that is not one", [=] { return embedded(4, "not a jpeg"); }, 100070},
      {"embedded PNG that is not one", [=] { return embedded(5, std::string(16, 'x')); }, 100070},
      {"embedded picture past the end", [=] { std::string b = embedded(4, "\xFF\xD8"); PutU32(b, 10, 5000); return b; }, 100070},
  };
  // Sizes worked for a few cases: "wider than its rows" needs 400-byte rows where the file has
  // 4-byte ones. "rows past the end" needs 3000 rows of 16 bytes (15 padded). The OS/2 palette
  // case points the pixels at 26 + 768 but keeps only 326 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer layer;
    // The layer starts as a 2 × 2 image. Every refusal must leave its pointer, its sizes and a
    // pixel exactly as they were here.
    layer.Fill(2, 2, 0xFF0000FFu);
    const uint8_t* before = layer.rec->pixels;
    const Decoded d = Decode(c.bytes(), layer);
    EXPECT_EQ(d.result, -1);
    // Exactly one error must be reported, and it must be fatal, so a refusal does not also emit
    // follow-on errors.
    EXPECT_EQ(d.errors.size(), 1u);
    if (!d.errors.empty()) {
      EXPECT_EQ(d.errors[0].number, c.error);
      EXPECT_EQ(d.errors[0].fatal, 1);
    }
    // Comparing the pointer, not only the pixels, also catches a buffer swapped out for one
    // holding the same contents.
    EXPECT_EQ(layer.rec->pixels, before);
    EXPECT_EQ(layer.rec->width, 2);
    EXPECT_EQ(layer.rec->height, 2);
    EXPECT_EQ(layer.rec->logicalWidth, 2);
    EXPECT_EQ(layer.At(1, 1), 0xFF0000FFu);
  }
}

namespace {

// 23 x 7 (odd rows, so every depth pads): every channel varies, and in the
// alpha picture alpha runs through 0, partial values and 255.
std::vector<uint32_t> VariedPicture(bool alpha) {
  std::vector<uint32_t> argb;
  for (uint32_t y = 0; y < 7; ++y) {
    for (uint32_t x = 0; x < 23; ++x) {
      // Alpha is (37x + 11y) % 256. It is 0 at (0, 0), 3 at (7, 0), and partial or 255 elsewhere.
      const uint32_t a = alpha ? (x * 37 + y * 11) % 256 : 0xFF;
      // No channel overflows a byte. Red reaches at most 11 × 22 = 242, green 36 × 6 = 216, and
      // blue (22 + 6) × 9 = 252, so nothing spills into the next channel.
      argb.push_back(a << 24 | (x * 11) << 16 | (y * 36) << 8 | ((x + y) * 9 % 256));
    }
  }
  return argb;
}

// ImageMagick's own reading of a file, as 0xAARRGGBB pixels.
bool ImageMagickPixels(const std::string& file, int32_t w, int32_t h, std::vector<uint32_t>* argb) {
  const std::string raw = file + ".rgba";
  // The file is converted to raw 8-bit RGBA beside it. A nonzero exit from convert makes the
  // function return false instead of filling argb.
  if (system(("convert '" + file + "' -depth 8 'RGBA:" + raw + "'").c_str()) != 0) return false;
  const std::string bytes = ReadRealFile(raw);
  // The raw file must hold exactly four bytes per pixel, or the reading is refused.
  if (bytes.size() != static_cast<size_t>(w) * h * 4) return false;
  argb->clear();
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + k])); };
    // The raw bytes come in the order R, G, B, A and are repacked into the 0xAARRGGBB order that
    // layer.At returns.
    argb->push_back(b(3) << 24 | b(0) << 16 | b(1) << 8 | b(2));
  }
  return true;
}

}  // namespace

// Files ImageMagick writes, in each layout it offers, decoded as its own
// reader decodes them (the layouts whose channels its reader widens the
// way other programs do; 4-4-4-4 and 1-5-5-5 are pinned by hand above).
// Each file's header is checked first, so a tool that writes another
// layout fails here rather than passing on something else.
TEST(BmpDecoder, ImageMagickFilesAsImageMagickReadsThem) {
  // Without convert on the path none of the cases can be made, so the test is skipped rather than
  // failed.
  if (system("convert -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's convert is missing";
  TempFolder dir;
  dir.Write("alpha.png", WritePng(23, 7, VariedPicture(true), true));
  dir.Write("opaque.png", WritePng(23, 7, VariedPicture(false), false));
  struct Case {
    const char* name;
    const char* source;
    const char* options;
    const char* format;
    uint32_t infoSize;
    uint16_t bits;
    uint32_t compression;
  } cases[] = {
      {"V5 5-6-5", "opaque.png", "-define bmp:subtype=RGB565", "BMP", 124, 16, 3},
      {"V5 5-5-5", "opaque.png", "-define bmp:subtype=RGB555", "BMP", 124, 16, 3},
      {"V5 8-8-8-8 bit fields", "alpha.png", "", "BMP", 124, 32, 3},
      {"32 bits with alpha, no masks", "alpha.png", "-define bmp3:alpha=true", "BMP3", 40, 32, 0},
      {"24 bits", "opaque.png", "", "BMP3", 40, 24, 0},
      {"8 bits", "opaque.png", "-type palette -compress none", "BMP3", 40, 8, 0},
      {"4 bits", "opaque.png", "-colors 16 -type palette -compress none", "BMP3", 40, 4, 0},
      {"1 bit", "opaque.png", "-colors 2 -type palette", "BMP3", 40, 1, 0},
      {"OS/2 1.x, 24 bits", "opaque.png", "", "BMP2", 12, 24, 0},
      {"OS/2 1.x, 8 bits", "opaque.png", "-type palette", "BMP2", 12, 8, 0},
      {"OS/2 1.x, 4 bits", "opaque.png", "-colors 16 -type palette", "BMP2", 12, 4, 0},
      {"OS/2 1.x, 1 bit", "opaque.png", "-colors 2 -type palette", "BMP2", 12, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Output files are named by the case's index in the table, so each case writes its own file.
    const std::string out = dir.path + "/" + Numbered("made", &c - cases) + ".bmp";
    ASSERT_EQ(system(("convert '" + dir.path + "/" + c.source + "' " + c.options + " '" + c.format + ":" + out + "'")
                         .c_str()),
              0);
    const std::string bytes = ReadRealFile(out);
    // Reading the 16-bit compression field at offset 30 needs these bytes to exist.
    ASSERT_GE(bytes.size(), 34u);
    const auto u16 = [&](size_t at) { return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
    ASSERT_EQ(u16(14), c.infoSize);
    // A 12-byte OS/2 1.x header has 16-bit width and height, which puts the bit count at 14 + 10 =
    // 24. The larger headers put it at 28.
    ASSERT_EQ(u16(c.infoSize == 12 ? 24 : 28), c.bits);
    if (c.infoSize != 12) {
      // Compression is only checked for the larger headers, since the 12-byte header has no such
      // field.
      ASSERT_EQ(u16(30), c.compression);
    }
    std::vector<uint32_t> want;
    ASSERT_TRUE(ImageMagickPixels(out, 23, 7, &want));
    ScratchLayer layer;
    const Decoded d = Decode(bytes, layer);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(layer.rec->width, 23);
    ASSERT_EQ(layer.rec->height, 7);
    // At most five wrong pixels are reported per case, to keep the output short.
    int32_t wrong = 0;
    for (int32_t i = 0; i < 23 * 7 && wrong < 5; ++i) {
      const uint32_t got = layer.At(i % 23, i / 23);
      if (got != want[static_cast<size_t>(i)]) {
        ++wrong;
        ADD_FAILURE() << "pixel " << i % 23 << "," << i / 23 << ": " << std::hex << got << " want " << want[static_cast<size_t>(i)];
      }
    }
  }
}

namespace {

// The decoder thread with the codec modules bound from the build's bin
// folder (where the tests run), for BMP files holding a JPEG or PNG.
class BmpEmbedded : public ::testing::Test {
 protected:
  // Loading the codec libraries must return 0 or the test stops here. TearDown frees them after
  // each test.
  void SetUp() override {
    g_programFolder[0] = 0;
    ASSERT_EQ(LoadCodecLibraries(), 0);
  }
  void TearDown() override { FreeCodecLibraries(); }
  // Members are built in declaration order, so fake is constructed before thread and destroyed
  // after it. The checks at the end of the test read its errors and boxes.
  FakePlatform fake;
  DecoderThreadScope thread;
};

// A 7 × 5 file with bit count 0 whose payload sits where the rows would be. The tests pass
// compression 4 for a JPEG and 5 for a PNG.
std::string Holding(uint32_t compression, const std::string& picture) {
  BmpPicture s;
  s.width = 7;
  s.height = 5;
  s.bits = 0;
  s.compression = compression;
  s.payload = picture;
  return WriteBmp(s);
}

}  // namespace

// A JPEG or PNG stored in place of the rows is the picture, pixel for pixel
// as the JPEG and PNG decoders give it.
TEST_F(BmpEmbedded, JpegAndPngDecodeThroughTheirOwnDecoders) {
  JpegPicture j;
  j.width = 7;
  j.height = 5;
  j.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x240000 + y * 0x3000 + 0x50); };
  const std::string jpeg = WriteJpeg(j);
  int32_t w = 0, h = 0;
  std::vector<uint32_t> want;
  // JPEG is lossy, so the expectation is the reference decoder's pixels, not the colour function.
  ASSERT_TRUE(ReferenceJpegPixels(jpeg, &w, &h, &want));
  ScratchLayer jl;
  // This decode goes through the decoder thread by file type, not through DecodeDirect, so the
  // JPEG and PNG modules take part.
  ASSERT_EQ(DecodeOnThread(Holding(4, jpeg), FILE_TYPE_BMP, jl, "jpeg.bmp"), 0);
  ASSERT_EQ(jl.rec->width, 7);
  ASSERT_EQ(jl.rec->height, 5);
  for (int32_t i = 0; i < 35; ++i) EXPECT_EQ(jl.At(i % 7, i / 7), want[static_cast<size_t>(i)]) << i;

  std::vector<uint32_t> argb;
  // Every third pixel has alpha 0 and the rest are opaque. The colour is i × 0x050607, which for i
  // = 34 is 0xAACCEE and still fits in 24 bits.
  for (int32_t i = 0; i < 35; ++i) argb.push_back((i % 3 == 0 ? 0u : 0xFF000000u) | static_cast<uint32_t>(i * 0x050607));
  ScratchLayer pl;
  ASSERT_EQ(DecodeOnThread(Holding(5, WritePng(7, 5, argb, true)), FILE_TYPE_BMP, pl, "png.bmp"), 0);
  ASSERT_EQ(pl.rec->width, 7);
  EXPECT_EQ(pl.rec->hasAlpha, 1);
  for (int32_t i = 0; i < 35; ++i) {
    // Pixels with alpha 0 are expected as LAYER_TRANSPARENT_FILL rather than their stored colour
    // bits. For example, i = 3 stores 0x000F1215.
    EXPECT_EQ(pl.At(i % 7, i / 7), i % 3 == 0 ? LAYER_TRANSPARENT_FILL : argb[static_cast<size_t>(i)]) << i;
  }
  // Neither decode may report an error or raise a box through the fake platform.
  EXPECT_TRUE(fake.errors.empty());
  EXPECT_TRUE(fake.boxes.empty());
}
