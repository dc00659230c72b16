// The JPEG decoder: pixels equal libjpeg's own decode of the same file by
// the layer's formula, for colour (4:2:0, 4:4:4, progressive), grey, CMYK
// and YCCK pictures; refusals (bad data, above 8192, a skip past the end)
// leave no leak and the layer's previous image; data that end early keep
// every row decoded from them.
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
  // CMYK: inks and black from every byte of the colour.
  JpegPicture cmyk;
  cmyk.components = 4;
  cmyk.width = 21;
  cmyk.height = 18;
  cmyk.colour = [](int32_t x, int32_t y) { return Picture(x, y) | static_cast<uint32_t>(255 - x * 5 - y * 3) << 24; };
  cases.push_back({"CMYK", cmyk});
  cmyk.ycck = true;
  cases.push_back({"YCCK", cmyk});
  cmyk.progressive = true;
  cases.push_back({"YCCK progressive", cmyk});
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
  struct Case {
    const char* name;
    std::string bytes;
    int32_t result;
    uint32_t error;  // 0: none reported by the decoder
  };
  std::vector<Case> cases = {
      {"empty", "", DECODE_DAMAGED, 0},
      {"not a JPEG", "hello, world", DECODE_DAMAGED, 0},
      {"header cut short", good.substr(0, 30), DECODE_DAMAGED, 0},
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
    cases.push_back({"width 0", b, DECODE_DAMAGED, 0});
    // 12-bit samples, which libjpeg's 8-bit decoder does not read.
    b = good;
    b[FrameHeader(b) + 4] = 12;
    cases.push_back({"12-bit samples", b, DECODE_DAMAGED, 0});
    // An application segment whose length runs far past the data: the
    // skip stops at the end, and the missing picture is an error.
    b = std::string("\xFF\xD8\xFF\xE1\xFF\xF0", 6) + "abcdefgh";
    cases.push_back({"skip past the end", b, DECODE_DAMAGED, 0});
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

namespace {

// Offsets just after each restart marker of a file.
std::vector<size_t> AfterRestartMarkers(const std::string& b) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    const uint8_t m = static_cast<uint8_t>(b[i + 1]);
    if (static_cast<uint8_t>(b[i]) == 0xFF && m >= 0xD0 && m <= 0xD7) at.push_back(i + 2);
  }
  return at;
}

// Offset of the last start-of-scan marker.
size_t LastScan(const std::string& b) {
  for (size_t i = b.size() - 1; i > 0; --i) {
    if (static_cast<uint8_t>(b[i - 1]) == 0xFF && static_cast<uint8_t>(b[i]) == 0xDA) return i - 1;
  }
  return 0;
}

}  // namespace

// Without its end marker a file loses nothing: every row equals libjpeg's
// decode of the whole file, and nothing is reported.
TEST(JpegDecoder, AFileWithoutItsEndMarkerKeepsEveryRow) {
  JpegPicture s;
  s.colour = Picture;
  s.width = 48;
  s.height = 40;
  std::vector<std::pair<const char*, JpegPicture>> cases;
  cases.push_back({"colour 4:2:0", s});
  s.subsample420 = false;
  cases.push_back({"colour 4:4:4", s});
  s.components = 1;
  cases.push_back({"grey", s});
  s.components = 3;
  s.progressive = true;
  cases.push_back({"progressive", s});
  for (const auto& [name, picture] : cases) {
    SCOPED_TRACE(name);
    const std::string file = WriteJpeg(picture);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> want;
    ASSERT_TRUE(ReferenceJpegPixels(file, &w, &h, &want));
    ScratchLayer layer;
    layer.Fill(48, 40, 0xDEADBEEFu);
    const Decoded d = Decode(file.substr(0, file.size() - 2), layer);
    EXPECT_EQ(d.result, 0);
    ASSERT_EQ(layer.rec->height, h);
    int32_t mismatches = 0;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) mismatches += layer.At(x, y) != want[static_cast<size_t>(y) * w + x];
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// A file cut inside its scan keeps every row decoded before the cut, equal
// to libjpeg's decode of the whole file, and only rows past the data are
// cleared: restart markers every MCU row show where the data stop. With
// 4:2:0 chroma the last rows of the MCU row before the cut are smoothed
// with the next one, whose data are missing: those rows go too.
TEST(JpegDecoder, AFileCutInsideItsScanKeepsTheRowsBeforeTheCut) {
  JpegPicture s;
  s.colour = Picture;
  s.width = 40;
  s.height = 64;
  s.restartRows = 1;
  for (bool subsampled : {false, true}) {
    s.subsample420 = subsampled;
    const int32_t mcuRows = subsampled ? 16 : 8;
    const std::string file = WriteJpeg(s);
    int32_t w = 0, h = 0;
    std::vector<uint32_t> want;
    ASSERT_TRUE(ReferenceJpegPixels(file, &w, &h, &want));
    const std::vector<size_t> restarts = AfterRestartMarkers(file);
    ASSERT_EQ(restarts.size(), static_cast<size_t>(64 / mcuRows - 1));
    for (size_t k = 1; k <= restarts.size(); ++k) {
      // The file cut just after the k-th marker, and 5 bytes into the MCU
      // row after it.
      for (size_t extra : {size_t{0}, size_t{5}}) {
        SCOPED_TRACE(std::string(subsampled ? "4:2:0" : "4:4:4") + Numbered(" MCU rows ", static_cast<int32_t>(k)) +
                     Numbered(" extra bytes ", static_cast<int32_t>(extra)));
        ScratchLayer layer;
        layer.Fill(40, 64, 0xDEADBEEFu);
        const Decoded d = Decode(file.substr(0, restarts[k - 1] + extra), layer);
        EXPECT_EQ(d.result, DECODE_DAMAGED);
        ASSERT_EQ(layer.rec->height, 64);
        int32_t kept = 0;
        while (kept < h && layer.At(0, kept) == want[static_cast<size_t>(kept) * w]) ++kept;
        for (int32_t y = 0; y < kept; ++y) {
          for (int32_t x = 0; x < w; ++x) ASSERT_EQ(layer.At(x, y), want[static_cast<size_t>(y) * w + x]) << x << "," << y;
        }
        for (int32_t y = kept; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) ASSERT_EQ(layer.At(x, y), 0u) << x << "," << y;
        }
        const int32_t whole = static_cast<int32_t>(k) * mcuRows;
        EXPECT_LE(kept, whole) << "nothing past the data is kept";
        EXPECT_GE(kept, subsampled ? whole - 2 : whole) << "the rows before the cut are kept";
      }
    }
  }
}

// A progressive file that ends early shows what its scans gave (every row,
// as libjpeg makes it, no stale pixel), and is reported, whether it ends
// inside a scan or between two.
TEST(JpegDecoder, AProgressiveFileThatEndsEarlyIsShownAndReported) {
  JpegPicture s;
  s.colour = Picture;
  s.width = 32;
  s.height = 32;
  s.progressive = true;
  const std::string file = WriteJpeg(s);
  const size_t lastScan = LastScan(file);
  ASSERT_GT(lastScan, file.size() / 2);
  for (const auto& [name, cut] : {std::pair<const char*, size_t>{"inside a scan", file.size() * 3 / 5},
                                  std::pair<const char*, size_t>{"before its last scan", lastScan}}) {
    SCOPED_TRACE(name);
    ScratchLayer layer;
    layer.Fill(32, 32, 0xDEADBEEFu);
    const Decoded d = Decode(file.substr(0, cut), layer);
    EXPECT_EQ(d.result, DECODE_DAMAGED);
    ASSERT_EQ(layer.rec->width, 32);
    ASSERT_EQ(layer.rec->height, 32);
    int32_t stale = 0;
    for (int32_t y = 0; y < 32; ++y) {
      for (int32_t x = 0; x < 32; ++x) stale += layer.At(x, y) == 0xDEADBEEFu || (layer.At(x, y) >> 24) != 0xFF;
    }
    EXPECT_EQ(stale, 0);
  }
}
