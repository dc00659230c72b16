// Half-width / full-width tables and the multibyte case rules, checked
// against the code page through iconv.
#include <gtest/gtest.h>

#include <string>

#include "platform/sjis_tables.h"
#include "platform/text.h"

namespace {

std::string Bytes(uint16_t code) {
  std::string s;
  if (code > 0xFF) s += static_cast<char>(code >> 8);
  s += static_cast<char>(code & 0xFF);
  return s;
}

std::string Utf8Of(uint16_t code) {
  std::string out;
  EXPECT_TRUE(Cp932ToUtf8(Bytes(code), out)) << std::hex << code;
  return out;
}

std::string Utf8(char32_t u) {
  std::string s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

std::string Full(const std::string& in) {
  char out[256];
  SjisToFullWidth(in.c_str(), out, sizeof out);
  return out;
}
std::string Half(const std::string& in) {
  char out[256];
  SjisToHalfWidth(in.c_str(), out, sizeof out);
  return out;
}

}  // namespace

TEST(SjisTables, AsciiMapsToTheFullWidthFormsBlock) {
  // Every printable ASCII byte except the chosen ones is U+FF01 + (b - 0x21)
  // in the code page.
  for (uint32_t b = 0x21; b <= 0x7E; ++b) {
    if (b == 0x22 || b == 0x27 || b == 0x5C || b == 0x7E) continue;
    EXPECT_EQ(Utf8Of(SjisHalfToFull(static_cast<uint8_t>(b))), Utf8(0xFF01 + (b - 0x21))) << std::hex << b;
  }
  EXPECT_EQ(Utf8Of(SjisHalfToFull(' ')), Utf8(0x3000));
  EXPECT_EQ(Utf8Of(SjisHalfToFull(0x5C)), Utf8(0xFFE5)) << "yen";
  EXPECT_EQ(Utf8Of(SjisHalfToFull(0x7E)), Utf8(0xFFE3)) << "overline";
  EXPECT_EQ(Utf8Of(SjisHalfToFull(0x22)), Utf8(0x201D));
  EXPECT_EQ(Utf8Of(SjisHalfToFull(0x27)), Utf8(0x2019));
}

TEST(SjisTables, HalfWidthKanaMapToFullWidthKatakana) {
  struct Case {
    uint8_t half;
    char32_t full;
  } cases[] = {{0xA1, 0x3002}, {0xA2, 0x300C}, {0xA6, 0x30F2}, {0xA7, 0x30A1}, {0xAF, 0x30C3},
               {0xB0, 0x30FC}, {0xB1, 0x30A2}, {0xB6, 0x30AB}, {0xDD, 0x30F3}, {0xDE, 0x309B},
               {0xDF, 0x309C}};
  for (const Case& c : cases) EXPECT_EQ(Utf8Of(SjisHalfToFull(c.half)), Utf8(c.full)) << std::hex << int(c.half);
  // Every half-width kana has a full-width form, and the two agree on the
  // Unicode half-width block: U+FF61.. for 0xA1..
  for (uint32_t b = 0xA1; b <= 0xDF; ++b) {
    EXPECT_EQ(Utf8Of(static_cast<uint8_t>(b)), Utf8(0xFF61 + (b - 0xA1)));
    EXPECT_NE(SjisHalfToFull(static_cast<uint8_t>(b)), 0);
  }
  EXPECT_EQ(SjisHalfToFull(0x1F), 0);
  EXPECT_EQ(SjisHalfToFull(0x7F), 0);
  EXPECT_EQ(SjisHalfToFull(0xA0), 0);
  EXPECT_EQ(SjisHalfToFull(0xE0), 0);
}

TEST(SjisTables, EveryFullWidthFormGoesBackToItsByte) {
  for (uint32_t b = 0; b < 0x100; ++b) {
    const uint16_t f = SjisHalfToFull(static_cast<uint8_t>(b));
    if (f) {
      EXPECT_EQ(SjisFullToHalf(f), b) << std::hex << b;
    }
  }
  EXPECT_EQ(SjisFullToHalf(0x834B), 0) << "voiced ga has no single-byte form";
  EXPECT_EQ(SjisFullToHalf(0x82A0), 0) << "hiragana a";
}

TEST(SjisTables, TextConversions) {
  EXPECT_EQ(Full("A1"), "\x82\x60\x82\x50");
  EXPECT_EQ(Half("\x82\x60\x82\x50"), "A1");
  // Half-width ga (ka + voiced mark) becomes two characters; going back,
  // the voiced katakana stays as it is.
  EXPECT_EQ(Full("\xB6\xDE"), "\x83\x4A\x81\x4A");
  EXPECT_EQ(Half("\x83\x4B"), "\x83\x4B");
  // Double-byte characters are left alone by the full-width conversion;
  // bytes without a form (controls) too.
  EXPECT_EQ(Full("\x82\xA0\t"), "\x82\xA0\t");
  // A lead byte just before the NUL is one byte and the NUL ends the text.
  EXPECT_EQ(Half(std::string("a\x82")), "a\x82");
  // The output never splits a character: 3 bytes of room hold one.
  char out[4];
  EXPECT_EQ(SjisToFullWidth("AB", out, sizeof out), 2u);
  EXPECT_STREQ(out, "\x82\x60");
}

TEST(SjisTables, MultibyteCase) {
  std::string s = "ab\x82\x81\x82\x60\x83\xBF\x82\x61z";  // a b ａ Ａ α Ｂ z
  SjisUpperMb(s.data());
  EXPECT_EQ(s, "AB\x82\x60\x82\x60\x83\xBF\x82\x61Z");
  SjisLowerMb(s.data());
  EXPECT_EQ(s, "ab\x82\x81\x82\x81\x83\xBF\x82\x82z");
  // A trail byte that looks like a letter is not touched.
  std::string t = "\x83\x61";
  SjisLowerMb(t.data());
  EXPECT_EQ(t, "\x83\x61");
}
