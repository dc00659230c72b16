// The text-drawing pipeline with known bitmaps: the tables, both sampling
// passes, the overlay formulas, the gradient corners, the placements, the
// thickening and shadow passes, the fit test, and the guards that keep
// out-of-range settings inside the image and the bitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/tree.h"
#include "font_fixture.h"
#include "layer/fonts.h"
#include "platform/text.h"
#include "support/layer_fixture.h"
#include "support/test_platform.h"

namespace {

// A bitmap for a size, all paper, exactly side x side / 8 bytes.
std::vector<uint8_t> PaperFor(int32_t size) {
  const int32_t side = g_fontSide[size];
  return std::vector<uint8_t>(static_cast<size_t>(side) * side / 8, 0xFF);
}

GlyphPass PassOver(const std::vector<uint8_t>& bitmap, int32_t size, int32_t height, uint32_t colour = 0x123456,
                   int32_t rotation = 0, uint8_t overlay = 0) {
  GlyphPass p{bitmap.data(), g_fontSide[size], {colour, colour, colour, colour}, rotation, size, height, overlay};
  return p;
}

struct Tables : ::testing::Test {
  void SetUp() override { InitFontSlots(); }
};

TEST_F(Tables, CoverageAlphaAndSideExhaustively) {
  for (int32_t b = 0; b < 256; ++b) {
    int32_t high = 0, low = 0;
    for (int32_t bit = 0; bit < 4; ++bit) {
      high += !(b & (0x80 >> bit));
      low += !(b & (0x08 >> bit));
    }
    EXPECT_EQ(g_fontCoverage[b], high * 256 + low) << b;
  }
  for (int32_t n = 0; n < 32; ++n) EXPECT_EQ(g_fontAlpha[n], std::min(255, 18 * n)) << n;
  EXPECT_EQ(g_fontAlpha[15], 255);
  EXPECT_EQ(g_fontAlpha[14], 252);
  for (int32_t s = 0; s <= 256; ++s) {
    EXPECT_EQ(g_fontSide[s] % 32, 0) << s;
    EXPECT_GE(g_fontSide[s], 4 * s + 33) << s;
  }
  EXPECT_EQ(g_fontSide[0], 64);
  EXPECT_EQ(g_fontSide[24], 160);
  EXPECT_EQ(g_fontSide[256], 1088);
}

TEST_F(Tables, UnsmoothedSamplingWithSizeAndHeightApart) {
  struct Case {
    int32_t size, height;
  } cases[] = {{8, 16}, {16, 8}, {10, 7}, {7, 10}, {20, 20}, {3, 250}};
  for (const Case& c : cases) {
    // A diagonal of ink: bitmap pixel (k, k).
    std::vector<uint8_t> bitmap = PaperFor(c.size);
    const int32_t side = g_fontSide[c.size];
    for (int32_t k = 0; k < side; ++k) SetInk(bitmap.data(), side, k, k);
    BareLayer layer(c.size, c.height, 0x11111111);
    ASSERT_TRUE(BlendGlyph(PassOver(bitmap, c.size, c.height), &layer.record, 0, 0));
    const int32_t step = c.height * 100 / c.size;
    for (int32_t j = 0; j < c.height; ++j) {
      for (int32_t i = 0; i < c.size; ++i) {
        // Without overlay paper is opaque black.
        const uint32_t want = i == j * 100 / step ? 0xFF123456u : 0xFF000000u;
        ASSERT_EQ(layer.At(i, j), want) << c.size << "x" << c.height << " at " << i << "," << j;
      }
    }
  }
}

TEST_F(Tables, SmoothedInkCountsBecomeAlpha) {
  // Output pixel n covers a 4 x 4 block with n ink pixels; columns 4n..4n+3,
  // rows 0..3 (size = height: rows map one to one in blocks).
  const int32_t size = 17;
  std::vector<uint8_t> bitmap = PaperFor(size);
  const int32_t side = g_fontSide[size];
  for (int32_t n = 0; n <= 16; ++n)
    for (int32_t k = 0; k < n; ++k) SetInk(bitmap.data(), side, 4 * n + k % 4, k / 4);
  BareLayer layer(size, size);
  ASSERT_TRUE(BlendGlyphMode1(PassOver(bitmap, size, size, 0xABCDEF), &layer.record, 0, 0));
  for (int32_t n = 0; n <= 16; ++n)
    EXPECT_EQ(layer.At(n, 0), static_cast<uint32_t>(std::min(255, 18 * n)) << 24 | 0xABCDEFu) << n;
  // Paper is transparent in the smoothed mode.
  EXPECT_EQ(layer.At(0, 1), 0x00ABCDEFu);
}

TEST_F(Tables, OverlayFormulas) {
  const int32_t size = 4;
  std::vector<uint8_t> bitmap = PaperFor(size);
  const int32_t side = g_fontSide[size];
  // Unsmoothed: only ink is written, opaque.
  SetInk(bitmap.data(), side, 1, 0);
  BareLayer plain(size, size, 0x80102030);
  ASSERT_TRUE(BlendGlyph(PassOver(bitmap, size, size, 0xFFFFFF, 0, 1), &plain.record, 0, 0));
  EXPECT_EQ(plain.At(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(plain.At(0, 0), 0x80102030u);
  EXPECT_EQ(plain.At(1, 1), 0x80102030u);
  // Smoothed: 8 ink pixels give alpha 144, a = 145 over A = 128: A' = 200,
  // each channel v + (c - v) x 145 / 201.
  std::vector<uint8_t> block = PaperFor(size);
  for (int32_t k = 0; k < 8; ++k) SetInk(block.data(), side, k % 4, k / 4);
  BareLayer smooth(size, size, 0x80102030);
  ASSERT_TRUE(BlendGlyphMode1(PassOver(block, size, size, 0xFFFFFF, 0, 1), &smooth.record, 0, 0));
  EXPECT_EQ(smooth.At(0, 0), 0xC8BCC0C5u);
  // Paper (a = 1) leaves an opaque pixel as it is.
  BareLayer opaque(size, size, 0xFF102030);
  ASSERT_TRUE(BlendGlyphMode1(PassOver(PaperFor(size), size, size, 0xFFFFFF, 0, 1), &opaque.record, 0, 0));
  EXPECT_EQ(opaque.At(2, 2), 0xFF102030u);
}

TEST_F(Tables, OverlayArithmeticStaysInRange) {
  for (int32_t A = 0; A <= 255; ++A) {
    for (int32_t a = 1; a <= 256; ++a) {
      const int32_t A2 = A + a - ((A * a) >> 8) - 1;
      ASSERT_GE(A2, 0);
      ASSERT_LE(A2, 255);
      ASSERT_GE(A2 + 1, a);
      for (auto [v, c] : {std::pair{0, 255}, std::pair{255, 0}, std::pair{17, 200}}) {
        const int32_t out = v + (c - v) * a / (A2 + 1);
        ASSERT_GE(out, std::min(v, c));
        ASSERT_LE(out, std::max(v, c));
      }
    }
  }
}

// The overlay's division goes through reciprocals: equal to the truncating
// division for every numerator and divisor the overlay can make.
TEST_F(Tables, OverlayReciprocalsAreExact) {
  int64_t wrong = 0;
  for (int32_t d = 1; d <= 256; ++d)
    for (int32_t x = -65280; x <= 65280; ++x) wrong += OverlayDivide(x, d) != x / d;
  EXPECT_EQ(wrong, 0);
}

// The corner table as the layouts name it.
TEST_F(Tables, GradientCornersForEveryDirectionAndRotation) {
  const uint32_t c1 = 0x102030, c2 = 0x70F0B0;
  const uint32_t mid = 0x408870;  // per channel c1 + (c2 - c1) / 2
  const uint32_t L[9][4] = {
      {c1, c1, c1, c1}, {c1, c1, c2, c2}, {c2, c2, c1, c1}, {c1, c2, c1, c2}, {c2, c1, c2, c1},
      {c1, mid, mid, c2}, {mid, c1, c2, mid}, {mid, c2, c1, mid}, {c2, mid, mid, c1},
  };
  const int32_t table[9][4] = {
      {0, 0, 0, 0}, {1, 3, 2, 4}, {2, 4, 1, 3}, {3, 2, 4, 1}, {4, 1, 3, 2},
      {5, 7, 8, 6}, {6, 5, 7, 8}, {8, 6, 5, 7}, {7, 8, 6, 5},
  };
  for (int32_t d = 0; d <= 8; ++d) {
    for (int32_t r = 0; r <= 8; ++r) {
      uint32_t got[4];
      ComputeGradientCorners(d, r, c1, c2, got);
      const uint32_t* want = L[table[d][r <= 3 ? r : 0]];
      for (int32_t k = 0; k < 4; ++k) EXPECT_EQ(got[k], want[k]) << "direction " << d << " rotation " << r;
    }
  }
  // Colour 2 = -1 is colour 1 in every direction; a negative difference
  // truncates toward zero.
  for (int32_t d = 0; d <= 8; ++d) {
    uint32_t got[4];
    ComputeGradientCorners(d, 1, c1, -1, got);
    for (uint32_t g : got) EXPECT_EQ(g, c1) << d;
  }
  uint32_t down[4];
  ComputeGradientCorners(5, 0, 0x000003, 0x000000, down);
  EXPECT_EQ(down[1], 0x000002u);  // 3 + (0 - 3) / 2 = 3 - 1
}

// Each direction keeps its corner colours on the layer under rotations
// 0..3: drawn into a square, the layer's corners do not turn.
TEST_F(Tables, EachDirectionKeepsItsCornersOnTheLayer) {
  const int32_t size = 9;
  std::vector<uint8_t> ink = PaperFor(size);
  std::fill(ink.begin(), ink.end(), 0);
  for (int32_t d = 1; d <= 8; ++d) {
    std::vector<uint32_t> first;
    for (int32_t r = 0; r <= 3; ++r) {
      GlyphPass pass = PassOver(ink, size, size, 0, r);
      ComputeGradientCorners(d, r, 0x0000FF, 0xFF0000, pass.corners);
      BareLayer layer(size, size);
      ASSERT_TRUE(BlendGlyph(pass, &layer.record, 0, 0));
      std::vector<uint32_t> corners = {layer.At(0, 0), layer.At(size - 1, 0), layer.At(0, size - 1),
                                       layer.At(size - 1, size - 1)};
      if (r == 0) {
        first = corners;
      } else {
        EXPECT_EQ(corners, first) << "direction " << d << " rotation " << r;
      }
    }
  }
  // Direction 1 shades from colour 1 at the top to colour 2 at the bottom.
  GlyphPass pass = PassOver(ink, size, size);
  ComputeGradientCorners(1, 0, 0x000000, 0x0000FF, pass.corners);
  BareLayer layer(size, size);
  ASSERT_TRUE(BlendGlyph(pass, &layer.record, 0, 0));
  EXPECT_EQ(layer.At(4, 0), 0xFF000000u);
  EXPECT_EQ(layer.At(4, 4), 0xFF00007Fu);  // 255 x 4 / 8
  EXPECT_EQ(layer.At(4, 8), 0xFF0000FFu);
}

// Rotation 1, 2, 3 are rotation 0 turned; 4..8 are placed as 0.
TEST_F(Tables, Placements) {
  const int32_t size = 5, height = 7, W = 12, H = 12, x = 2, y = 3;
  std::vector<uint8_t> bitmap = PaperFor(size);
  const int32_t side = g_fontSide[size];
  // Something without symmetry.
  for (auto [px, py] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{4, 2}, std::pair{2, 4}})
    SetInk(bitmap.data(), side, px, py);
  BareLayer base(W, H);
  ASSERT_TRUE(BlendGlyph(PassOver(bitmap, size, height, 0xFFFFFF, 0, 1), &base.record, x, y));
  struct Case {
    int32_t rotation;
    std::pair<int32_t, int32_t> (*place)(int32_t i, int32_t j);
  } cases[] = {
      {1, [](int32_t i, int32_t j) { return std::pair{x + height - 1 - j, y + i}; }},
      {2, [](int32_t i, int32_t j) { return std::pair{x + size - 1 - i, y + height - 1 - j}; }},
      {3, [](int32_t i, int32_t j) { return std::pair{x + j, y + size - 1 - i}; }},
      {5, [](int32_t i, int32_t j) { return std::pair{x + i, y + j}; }},
      {8, [](int32_t i, int32_t j) { return std::pair{x + i, y + j}; }},
  };
  for (const Case& c : cases) {
    BareLayer turned(W, H);
    ASSERT_TRUE(BlendGlyph(PassOver(bitmap, size, height, 0xFFFFFF, c.rotation, 1), &turned.record, x, y));
    int32_t inked = 0;
    for (int32_t j = 0; j < height; ++j) {
      for (int32_t i = 0; i < size; ++i) {
        auto [tx, ty] = c.place(i, j);
        EXPECT_EQ(turned.At(tx, ty), base.At(x + i, y + j)) << c.rotation << " " << i << "," << j;
        inked += base.At(x + i, y + j) != 0;
      }
    }
    EXPECT_GT(inked, 0);
  }
}

// The box must lie wholly inside the image, and for a quarter turn with
// size and height apart the turned box too. The layers are exact-size
// buffers, so a write outside shows under AddressSanitizer.
TEST_F(Tables, FitTestAndTheTurnedBox) {
  struct Case {
    int32_t rotation, size, height;
    int64_t x, y;
    bool draws;
  } cases[] = {
      {0, 4, 8, 16, 2, true},        // touches the right edge
      {0, 4, 8, 17, 2, false},       // crosses it: nothing at all
      {0, 4, 8, -1, 0, false},
      {0, 4, 8, 0, 3, false},        // crosses the bottom
      {1, 4, 8, 16, 2, false},       // the turned box is 8 wide
      {3, 4, 8, 16, 2, false},
      {1, 4, 8, 12, 2, true},
      {3, 4, 8, 12, 2, true},
      {1, 8, 4, 13, 0, false},       // the box is 8 wide
      {1, 8, 4, 12, 3, false},       // the turned box is 8 tall
      {2, 4, 8, 16, 2, true},
      {0, 4, 8, INT64_MAX, 0, false},
      {0, 4, 8, INT64_MIN, INT64_MIN, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bitmap = PaperFor(c.size);
    std::fill(bitmap.begin(), bitmap.end(), 0);
    BareLayer layer(20, 10);
    for (bool smooth : {false, true}) {
      const GlyphPass pass = PassOver(bitmap, c.size, c.height, 0xFFFFFF, c.rotation, 0);
      const bool drew = smooth ? BlendGlyphMode1(pass, &layer.record, c.x, c.y) : BlendGlyph(pass, &layer.record, c.x, c.y);
      EXPECT_EQ(drew, c.draws) << c.rotation << " " << c.size << "x" << c.height << " at " << c.x << "," << c.y;
    }
    if (!c.draws) {
      EXPECT_TRUE(std::all_of(layer.pixels.begin(), layer.pixels.end(), [](uint8_t b) { return b == 0; }));
    }
  }
}

// A row step of 0 (height x 100 / size), and a size or height below 2,
// draw nothing: the row mapping and the gradient would divide by 0.
TEST_F(Tables, ZeroDivisorsDrawNothing) {
  int32_t zeroSteps = 0;
  for (int32_t s = 2; s <= 256; ++s)
    for (int32_t h = 2; h <= 256; ++h) zeroSteps += h * 100 / s == 0;
  EXPECT_EQ(zeroSteps, 56);  // height 2 with size 201..256
  struct Case {
    int32_t size, height;
  } cases[] = {{201, 2}, {256, 2}, {0, 0}, {1, 20}, {20, 1}, {0, 20}, {20, 0}, {1, 1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bitmap = PaperFor(c.size);
    std::fill(bitmap.begin(), bitmap.end(), 0);
    GlyphPass pass = PassOver(bitmap, c.size, c.height);
    ComputeGradientCorners(1, 0, 0, 0xFFFFFF, pass.corners);
    BareLayer layer(300, 300);
    EXPECT_FALSE(BlendGlyph(pass, &layer.record, 0, 0)) << c.size << "x" << c.height;
    EXPECT_FALSE(BlendGlyphMode1(pass, &layer.record, 0, 0)) << c.size << "x" << c.height;
    EXPECT_TRUE(std::all_of(layer.pixels.begin(), layer.pixels.end(), [](uint8_t b) { return b == 0; }));
  }
}

// Smoothed block rows can reach past the bitmap for 519 pairs; those rows
// count as paper. The bitmaps are exact-size buffers.
TEST_F(Tables, SmoothedRowsPastTheBitmapCountAsPaper) {
  int32_t past = 0;
  for (int32_t s = 2; s <= 256; ++s) {
    for (int32_t h = 2; h <= 256; ++h) {
      const int32_t step = h * 100 / s;
      if (step != 0 && (h - 1) * 400 / step + 3 >= g_fontSide[s]) ++past;
    }
  }
  EXPECT_EQ(past, 519);
  struct Case {
    int32_t size, height;
  } cases[] = {{134, 4}, {189, 17}, {247, 37}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bitmap = PaperFor(c.size);
    std::fill(bitmap.begin(), bitmap.end(), 0);  // ink everywhere
    BareLayer layer(c.size, c.height);
    ASSERT_TRUE(BlendGlyphMode1(PassOver(bitmap, c.size, c.height, 0xFFFFFF), &layer.record, 0, 0));
    // The last row's block reads only rows inside the bitmap: fewer than 16.
    const int32_t step = c.height * 100 / c.size;
    const int32_t inside = std::max(0, g_fontSide[c.size] - (c.height - 1) * 400 / step);
    EXPECT_LT(inside, 4) << c.size;
    EXPECT_EQ(layer.At(0, c.height - 1) >> 24, g_fontAlpha[4 * inside]) << c.size << "x" << c.height;
    EXPECT_EQ(layer.At(0, 0) >> 24, 255u);
  }
}

// Where no block row passes the bitmap's end, the smoothed pass is the
// plain count of ink in each 4 x 4 block.
TEST_F(Tables, SmoothedSweepMatchesABlockCount) {
  const int32_t heights[] = {2, 3, 4, 7, 17, 37, 100, 255, 256};
  for (int32_t s = 2; s <= 256; s += 3) {
    const int32_t side = g_fontSide[s];
    std::vector<uint8_t> bitmap = PaperFor(s);
    for (int32_t k = 0; k < side * side; k += 7) SetInk(bitmap.data(), side, k % side, k / side);
    for (int32_t h : heights) {
      const int32_t step = h * 100 / s;
      if (step == 0) continue;
      BareLayer layer(s, h);
      ASSERT_TRUE(BlendGlyphMode1(PassOver(bitmap, s, h, 0), &layer.record, 0, 0));
      for (int32_t j = 0; j < h; j += std::max(1, h / 5)) {
        const int32_t first = j * 400 / step;
        for (int32_t i = 0; i < s; i += std::max(1, s / 7)) {
          int32_t count = 0;
          for (int32_t r = first; r < first + 4 && r < side; ++r)
            for (int32_t q = 4 * i; q < 4 * i + 4; ++q) count += IsInk(bitmap.data(), side, q, r);
          ASSERT_EQ(layer.At(i, j) >> 24, g_fontAlpha[count]) << s << "x" << h << " at " << i << "," << j;
        }
      }
    }
  }
}

// Every pixel of the smoothed pass, on a layer wider than the box, against
// the pass written out pixel by pixel: the 4 x 4 block count through the
// coverage table (rows past the bitmap as paper), the alpha table, the
// gradient's colour and the overlay formula, placed by the rotation. The
// sizes reach both sides of each 16-byte step of the row count, and the
// heights bring block rows past the bitmap's end; a pixel outside the box
// must keep the background.
TEST_F(Tables, SmoothedPassMatchesThePixelModel) {
  struct Case {
    int32_t size, height, rotation;
    uint8_t overlay;
    bool gradient;
  } cases[] = {
      {2, 2, 0, 0, false},    {3, 5, 1, 0, false},     {7, 7, 2, 1, false},     {15, 9, 3, 0, true},
      {16, 16, 0, 0, false},  {17, 23, 0, 1, true},    {24, 24, 0, 0, false},   {24, 24, 1, 0, false},
      {24, 30, 2, 1, false},  {24, 24, 0, 0, true},    {31, 31, 3, 0, false},   {32, 32, 0, 0, false},
      {33, 20, 0, 0, false},  {47, 47, 0, 1, false},   {64, 64, 1, 0, true},    {100, 37, 0, 0, false},
      {129, 129, 0, 0, false}, {134, 4, 0, 0, false},  {189, 17, 2, 0, false},  {200, 200, 0, 1, true},
      {247, 37, 0, 0, false}, {255, 255, 3, 0, false}, {256, 256, 0, 0, false}, {256, 3, 0, 1, false},
  };
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const Case& c : cases) {
    const int32_t side = g_fontSide[c.size], stride = side / 8;
    std::vector<uint8_t> bitmap = PaperFor(c.size);
    for (uint8_t& b : bitmap) b = static_cast<uint8_t>(next() | next());  // about a quarter ink
    GlyphPass pass = PassOver(bitmap, c.size, c.height, 0x3C5A78, c.rotation, c.overlay);
    if (c.gradient) ComputeGradientCorners(5, c.rotation, 0x102030, 0xF0E0D0, pass.corners);
    const int32_t x = 3, y = 2, W = std::max(c.size, c.height) + 7, H = W + 1;
    BareLayer layer(W, H);
    for (int32_t k = 0; k < W * H; ++k) {
      const uint32_t v = next() | 0x20000000u;
      memcpy(layer.record.pixels + 4 * k, &v, 4);
    }
    std::vector<uint32_t> want(static_cast<size_t>(W) * H);
    for (int32_t k = 0; k < W * H; ++k) want[k] = layer.At(k % W, k / W);
    const int32_t step = c.height * 100 / c.size;
    for (int32_t j = 0; j < c.height; ++j) {
      const int32_t first = j * 400 / step;
      for (int32_t i = 0; i < c.size; ++i) {
        int32_t count = 0;
        for (int32_t r = first; r < first + 4 && r < side; ++r) {
          const uint16_t halves = g_fontCoverage[bitmap[static_cast<size_t>(r) * stride + i / 2]];
          count += i % 2 == 0 ? halves >> 8 : halves & 0xFF;
        }
        const uint32_t alpha = g_fontAlpha[count];
        uint32_t colour = 0;
        for (int32_t shift = 16; shift >= 0; shift -= 8) {
          auto ch = [&](int32_t k) { return static_cast<int32_t>((pass.corners[k] >> shift) & 0xFF); };
          const int32_t left = ch(0) + (ch(2) - ch(0)) * j / (c.height - 1);
          const int32_t right = ch(1) + (ch(3) - ch(1)) * j / (c.height - 1);
          colour |= static_cast<uint32_t>(left + (right - left) * i / (c.size - 1)) << shift;
        }
        const int32_t h = c.height, sz = c.size;
        const int32_t px[4] = {x + i, x + h - 1 - j, x + sz - 1 - i, x + j};
        const int32_t py[4] = {y + j, y + i, y + h - 1 - j, y + sz - 1 - i};
        uint32_t& out = want[static_cast<size_t>(py[c.rotation]) * W + px[c.rotation]];
        if (!c.overlay) {
          out = alpha << 24 | colour;
          continue;
        }
        const int32_t a = static_cast<int32_t>(alpha) + 1, A = static_cast<int32_t>(out >> 24);
        const int32_t A2 = A + a - ((A * a) >> 8) - 1;
        uint32_t result = static_cast<uint32_t>(A2) << 24;
        for (int32_t shift = 0; shift <= 16; shift += 8) {
          const int32_t v = static_cast<int32_t>((out >> shift) & 0xFF);
          const int32_t cv = static_cast<int32_t>((colour >> shift) & 0xFF);
          result |= static_cast<uint32_t>(v + (cv - v) * a / (A2 + 1)) << shift;
        }
        out = result;
      }
    }
    ASSERT_TRUE(BlendGlyphMode1(pass, &layer.record, x, y)) << c.size << "x" << c.height;
    for (int32_t k = 0; k < W * H; ++k)
      ASSERT_EQ(layer.At(k % W, k / W), want[k]) << c.size << "x" << c.height << " rotation " << c.rotation
                                                  << " overlay " << int{c.overlay} << " at " << k % W << ","
                                                  << k / W;
  }
}

// Drawing through DrawTextOnLayer with the test rasteriser.
struct TextPasses : ::testing::Test {
  TextPasses() {
    CreateBlankLayerImage("W0/t", 64, 64, 1, 0);
    node = tree.Node("W0/t");
  }
  LayerRecord* Layer() const { return static_cast<LayerRecord*>(node->data); }
  // The ink's bounding box on the layer (left, top, right, bottom); -1s
  // without ink.
  std::vector<int32_t> InkBox() const {
    std::vector<int32_t> box = {-1, -1, -1, -1};
    for (int32_t y = 0; y < 64; ++y) {
      for (int32_t x = 0; x < 64; ++x) {
        if (!(PixelAt(Layer(), x, y) >> 24)) continue;
        if (box[0] < 0 || x < box[0]) box[0] = x;
        if (box[1] < 0) box[1] = y;
        box[2] = std::max(box[2], x);
        box[3] = y;
      }
    }
    return box;
  }
  FakePlatform platform;
  LayerTreeFixture tree{100, 100};
  FakeFonts fonts;
  TreeNode* node = nullptr;
};

// With overlay, thickness t widens the ink by t on every side; 11 and above
// is a drop shadow of three copies shifted by t - 10 and none in place.
TEST_F(TextPasses, ThicknessAndShadow) {
  struct Case {
    int64_t thickness;
    std::vector<int32_t> box;
  } cases[] = {
      {0, {21, 22, 25, 29}},  {-5, {21, 22, 25, 29}}, {1, {20, 21, 26, 30}}, {3, {18, 19, 28, 32}},
      {10, {11, 12, 35, 39}}, {12, {21, 22, 27, 31}}, {13, {21, 22, 28, 32}},
  };
  for (const Case& c : cases) {
    ClearLayerImage(Layer());
    const int32_t advance =
        DrawTextOnLayer("A", 0xFFFFFF, -1, 0, 0, 16, 16, 0, 0, c.thickness, 20, 20, 1, node);
    EXPECT_EQ(advance, 8);  // fixed pitch: size / 2 for one byte
    EXPECT_EQ(InkBox(), c.box) << c.thickness;
    if (c.thickness >= 11) {
      EXPECT_EQ(PixelAt(Layer(), 21, 22), 0u) << "nothing in place";
    }
    if (c.thickness >= 1 && c.thickness <= 10) {
      // The five passes: a cross, so the box's corners stay empty.
      EXPECT_EQ(PixelAt(Layer(), c.box[0], c.box[1]), 0u) << c.thickness;
      EXPECT_NE(PixelAt(Layer(), 23, 25), 0u);
    }
  }
}

TEST_F(TextPasses, HasAlphaDirtyAndTheRightEdge) {
  Layer()->hasAlpha = 0;
  tree.ClearDirty();
  DrawTextOnLayer("A", 0xFFFFFF, -1, 0, 0, 16, 16, 0, 0, 0, 0, 0, 0, node);
  EXPECT_EQ(Layer()->hasAlpha, 1);
  EXPECT_TRUE(tree.Window()->dirtyRectValid || tree.Window()->fullRedraw);
  // A box that would cross the right edge is not drawn at all.
  ClearLayerImage(Layer());
  DrawTextOnLayer("A", 0xFFFFFF, -1, 0, 0, 16, 16, 0, 0, 0, 64 - 16 + 1, 0, 1, node);
  EXPECT_EQ(InkBox(), (std::vector<int32_t>{-1, -1, -1, -1}));
  DrawTextOnLayer("A", 0xFFFFFF, -1, 0, 0, 16, 16, 0, 0, 0, 64 - 16, 0, 1, node);
  EXPECT_EQ(InkBox()[2], 64 - 16 + 5);
}

// Values stored with "=" reach the drawing as given: they are guarded where
// used.
TEST_F(TextPasses, StoredValuesOutOfRangeDrawSafely) {
  CreateBlankLayerImage("W0/big", 300, 300, 2, 0);
  TreeNode* big = tree.Node("W0/big");
  auto* rec = static_cast<LayerRecord*>(big->data);
  fonts.inkLeft = 0;
  fonts.inkTop = 0;
  // Size 1000 is 256; colour bits above 24 stay out of the alpha byte;
  // direction 20 is 0 (plain colour 1); rotation 200 is 0.
  const int32_t advance = DrawTextOnLayer("\x82\xa0", 0x12345678, 0x7FFFFFFF, 20, 200, 1000, 1000, 0, 0, 0, 0, 0, 0, big);
  EXPECT_EQ(advance, 256);
  EXPECT_EQ(PixelAt(rec, 0, 0), 0xFF345678u);
  EXPECT_EQ(PixelAt(rec, 255, 255), 0xFF000000u);  // paper, opaque without overlay
  EXPECT_EQ(PixelAt(rec, 256, 0), 0u);
  // Negative sizes are 0: nothing drawn, nothing measured.
  ClearLayerImage(rec);
  EXPECT_EQ(DrawTextOnLayer("A", 0xFFFFFF, -1, 0, 0, -5, -5, 0, 1, 0, 0, 0, 0, big), 0);
  EXPECT_EQ(PixelAt(rec, 0, 0), 0u);
}

// A size or height that leaves no row step draws nothing, and the advance
// is still returned.
TEST_F(TextPasses, ZeroDivisorKeepsTheAdvance) {
  CreateBlankLayerImage("W0/big", 300, 300, 2, 0);
  TreeNode* big = tree.Node("W0/big");
  for (auto [size, height] : {std::pair{256, 2}, std::pair{201, 2}, std::pair{20, 1}, std::pair{20, 0}}) {
    for (int32_t smoothing : {0, 1}) {
      ClearLayerImage(static_cast<LayerRecord*>(big->data));
      EXPECT_EQ(DrawTextOnLayer("\x82\xa0", 0xFFFFFF, 0, 1, 0, size, height, 0, smoothing, 0, 0, 0, 0, big), size);
      EXPECT_EQ(PixelAt(static_cast<LayerRecord*>(big->data), 0, 0), 0u);
    }
  }
}

TEST_F(TextPasses, MeasurementsByPitch) {
  int32_t advance = 0, ink = 0;
  // Fixed pitch: size / 2 and size, ink height = height.
  RenderGlyph("A", 20, 18, 0, 1, &advance, &ink);
  EXPECT_EQ(advance, 10);
  EXPECT_EQ(ink, 18);
  RenderGlyph("\x82\xa0", 20, 18, 0, 1, &advance, &ink);
  EXPECT_EQ(advance, 20);
  RenderGlyph("\x82", 20, 18, 0, 1, &advance, &ink);  // a lead byte alone is one byte
  EXPECT_EQ(advance, 10);
  // Proportional: from the right-most ink column and the top-most ink row.
  ASSERT_TRUE(FindFaceByName("Prop"));
  fonts.inkRight = 13;
  fonts.inkTop = 30;
  fonts.inkBottom = 40;
  RenderGlyph("i", 20, 18, 0, 0, &advance, &ink);
  EXPECT_EQ(advance, std::min(20, 13 + 4));
  EXPECT_EQ(ink, std::min(18, g_fontSide[20] - 30 + 4));
  RenderGlyph("j", 20, 20, 0, 1, &advance, &ink);  // smoothed: scale 4
  EXPECT_EQ(advance, 13 / 4 + 4);
  EXPECT_EQ(ink, std::min(20, (g_fontSide[20] - 30) / 4 + 4));
  // No ink: both extents count as 0.
  fonts.draw = [](const GlyphRequest&, uint8_t*, int32_t) {};
  RenderGlyph(" ", 20, 18, 0, 1, &advance, &ink);
  EXPECT_EQ(advance, 4);
  EXPECT_EQ(ink, 18);
}

TEST_F(TextPasses, SlotFontAndGlyphCaches) {
  const uint64_t builds = g_slotFontBuilds;
  EXPECT_EQ(CreateSlotFont(20, 20, 0, 80, g_fontSide[20]), 1);
  EXPECT_EQ(CreateSlotFont(20, 20, 0, 80, g_fontSide[20]), 0);
  EXPECT_EQ(g_slotFontBuilds, builds + 1);
  EXPECT_EQ(CreateSlotFont(20, 21, 0, 80, g_fontSide[20]), 1);  // the height is part of the key
  // A second drawing of a text renders no glyph and draws the same pixels.
  const char* text = "\x93\xfa\x96\x7b\x8c\xea A";
  DrawSlotText(node, text, 0, 0, 0);
  const int32_t calls = fonts.calls;
  std::vector<uint8_t> first(Layer()->pixels, Layer()->pixels + 64 * 64 * 4);
  ClearLayerImage(Layer());
  const int64_t end = DrawSlotText(node, text, 0, 0, 0);
  EXPECT_EQ(fonts.calls, calls);
  EXPECT_EQ(end, 20 * 3 + 10 + 10);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), Layer()->pixels));
  // The cache keeps within its bound.
  SetGlyphCacheLimit(16 * 1024);
  for (int32_t c = 0x40; c < 0xFC; ++c) {
    const char ch[3] = {'\x88', static_cast<char>(c), 0};
    DrawSlotText(node, ch, 0, 0, 0);
    EXPECT_LE(GlyphCacheBytes(), 16u * 1024);
  }
  SetGlyphCacheLimit(GLYPH_CACHE_LIMIT);
}

// After every glyph, drawn or taken from the glyph cache, the slot's bitmap
// is exactly that glyph on paper: nothing of the glyph before it stays,
// whatever the shapes (wide and narrow ink rows, a glyph without ink, ink
// to the bitmap's edge) and across a change of bitmap side.
TEST_F(TextPasses, SlotBitmapHoldsOnlyTheLastGlyph) {
  struct Shape {
    int32_t left, top, right, bottom;  // ink rectangle in render pixels; left > right: no ink
  };
  // By the character's second byte.
  const Shape shapes[] = {
      {0, 0, 300, 300},  // the whole bitmap
      {40, 30, 47, 31},  // one byte wide, two rows
      {3, 60, 130, 70},  // rows of 17 bytes
      {9, 9, 70, 95},    // rows of 8 to 9 bytes
      {1, 0, 0, 0},      // no ink
      {75, 2, 79, 99},   // a narrow column
  };
  const size_t shapeCount = sizeof shapes / sizeof shapes[0];
  fonts.draw = [&](const GlyphRequest& request, uint8_t* bitmap, int32_t side) {
    const Shape& sh = shapes[(request.codePoint & 0xFF) % shapeCount];
    for (int32_t y = sh.top; y <= sh.bottom && y < side; ++y)
      for (int32_t x = sh.left; x <= sh.right && x < side; ++x) SetInk(bitmap, side, x, y);
  };
  auto expected = [&](uint32_t codePoint, int32_t side) {
    std::vector<uint8_t> b(static_cast<size_t>(side) * side / 8, 0xFF);
    fonts.draw(GlyphRequest{nullptr, 0, 0, codePoint}, b.data(), side);
    return b;
  };
  for (int32_t size : {24, 20, 24, 40}) {
    for (int32_t round = 0; round < 2; ++round) {  // renders, then cache hits
      for (size_t k = 0; k < shapeCount * 2; ++k) {
        const size_t which = (k * 5 + round) % shapeCount;  // a different order each round
        const char ch[2] = {static_cast<char>('A' + which), 0};
        int32_t advance = 0, inkHeight = 0;
        RenderGlyph(std::string_view(ch, 1), size, size, 0, 1, &advance, &inkHeight);
        const FontSlot& slot = g_fontSlots[g_fontSlot];
        ASSERT_EQ(slot.side, g_fontSide[size]);
        const std::vector<uint8_t> want = expected(Cp932CharToCodePoint(std::string_view(ch, 1)), slot.side);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), slot.bitmap))
            << "size " << size << " round " << round << " glyph " << ch;
      }
    }
  }
}

TEST_F(TextPasses, SlotsAndFaces) {
  EXPECT_EQ(GetFaceCount(), 3);
  EXPECT_EQ(GetFaceScriptFlag(0), 0);
  EXPECT_EQ(GetFaceScriptFlag(1), 1);
  EXPECT_EQ(GetFacePitchFlag(2), 1);
  // No default name is listed: every slot gets face 0.
  for (const FontSlot& s : g_fontSlots) EXPECT_EQ(s.faceIndex, 0);
  EXPECT_FALSE(SelectFontSlot(8));
  EXPECT_FALSE(SelectFontSlot(-1));
  EXPECT_TRUE(SelectFontSlot(7));
  EXPECT_FALSE(SetSlotFaceIndex(3));
  EXPECT_TRUE(SetSlotFaceIndex(2));
  EXPECT_STREQ(GetSlotFaceName(), "Prop");
  EXPECT_EQ(FindFaceByName("Nope"), 0);
  EXPECT_EQ(GetSlotFaceIndex(), 2);
  EXPECT_EQ(FindFaceByName("Fixed"), 1);
  EXPECT_EQ(GetSlotFaceIndex(), 0);
  SelectFontSlot(0);
}

TEST(EmptyFaceList, NoFaceReportsAndDrawsNothing) {
  FakePlatform platform;
  FakeFonts fonts;
  fonts.faces.clear();
  BuildFontList();
  EXPECT_EQ(GetFaceCount(), 0);
  for (const FontSlot& s : g_fontSlots) EXPECT_EQ(s.faceIndex, -1);
  EXPECT_STREQ(GetSlotFaceName(), "");
  int32_t advance = 1, ink = 1;
  RenderGlyph("A", 20, 20, 0, 1, &advance, &ink);
  EXPECT_EQ(advance, 0);
  EXPECT_EQ(ink, 0);
  EXPECT_EQ(platform.errors.size(), 1u);
  EXPECT_EQ(platform.errors[0].number, 102040u);
  EXPECT_EQ(fonts.calls, 0);
}

}  // namespace
