#include <gtest/gtest.h>

#include "platform/text.h"

TEST(SjisText, LowerCaseStepsOverDoubleByteCharacters) {
  // "ア" is 83 41: its trail byte looks like 'A' and must not be folded.
  EXPECT_EQ(SjisAsciiLower("\x83\x41" "ABC"), "\x83\x41" "abc");
  EXPECT_EQ(SjisAsciiLower("KTBIN\\KTCFG.KBC"), "ktbin\\ktcfg.kbc");
  // A lone lead byte at the end is copied as it is.
  EXPECT_EQ(SjisAsciiLower("A\x83"), "a\x83");
}

TEST(SjisText, CompareNoCase) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0},
      {"\x83\x41", "\x83\x61", -1},  // ア vs ヂ differ: trail bytes are not folded
      {"a", "ab", -1},
      {"B", "a", 1},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    int r = SjisCompareNoCase(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(SjisText, Cp932RoundTrip) {
  std::string utf8;
  ASSERT_TRUE(Cp932ToUtf8("\x95\x5c.png", utf8));  // 表.png
  EXPECT_EQ(utf8, "表.png");
  std::string back;
  ASSERT_TRUE(Utf8ToCp932(utf8, back));
  EXPECT_EQ(back, "\x95\x5c.png");
  // The CP932 extensions (for example the wave dash and NEC numerals) convert.
  ASSERT_TRUE(Utf8ToCp932("～①", back));
  EXPECT_EQ(back, "\x81\x60\x87\x40");
  // Bytes that are not CP932 fail strictly and turn into '?' when lossy.
  EXPECT_FALSE(Cp932ToUtf8("a\x80" "b", utf8));
  EXPECT_EQ(Cp932ToUtf8Lossy("a\x80" "b"), "a?b");
}
