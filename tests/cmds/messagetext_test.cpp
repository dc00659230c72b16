// The message text record: the armed clear, marks per character and the
// bound on the marks when page ends pile up.
#include <gtest/gtest.h>

#include <string>

#include "script/messagetext.h"

namespace {

struct MessageFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(CreateMessageText(), 0); }
  void TearDown() override { FreeMessageText(); }
};

}  // namespace

TEST_F(MessageFixture, StartsEmptyWithTheFontDefaults) {
  MessageText* m = g_messageText;
  EXPECT_EQ(m->textSize, 20u);
  EXPECT_EQ(m->textHeight, 20u);
  EXPECT_EQ(m->colour1, 0xFFFFFFu);
  EXPECT_EQ(m->colour2, -1);
  EXPECT_EQ(m->gradient, 1);
  EXPECT_EQ(m->smoothing, 1);
  EXPECT_EQ(m->clearArmed, 0) << "the creation used the armed clear";
  EXPECT_EQ(m->textLength, 0u);
  EXPECT_STREQ(m->text, "");
}

TEST_F(MessageFixture, MarksFollowTheCharacters) {
  const std::string mixed = "a\x82\xA0" "b\xB1";  // a, あ, b, half-width kana
  AppendMessageBytes(mixed.data(), static_cast<uint32_t>(mixed.size()));
  EXPECT_STREQ(g_messageText->text, mixed.c_str());
  EXPECT_STREQ(g_messageText->marks, "1211");
  EXPECT_EQ(g_messageText->textLength, 5u);
  EXPECT_EQ(g_messageText->markCount, 4u);
}

TEST_F(MessageFixture, ClearOnlyWhenArmed) {
  AppendMessageBytes("xy", 2);
  ClearMessageText();
  EXPECT_STREQ(g_messageText->text, "xy");
  g_messageText->clearArmed = 1;
  g_messageText->counters[0] = 3;
  ClearMessageText();
  EXPECT_STREQ(g_messageText->text, "");
  EXPECT_STREQ(g_messageText->marks, "");
  EXPECT_EQ(g_messageText->counters[0], 0u);
  EXPECT_EQ(g_messageText->clearArmed, 0);
}

TEST_F(MessageFixture, PageEndMarksCannotOverflowTheBuffer) {
  // Page ends add marks without text; far more than the buffer holds.
  for (uint32_t i = 0; i < 3 * MESSAGE_TEXT_SIZE; ++i) AppendMessageMark('E');
  EXPECT_EQ(g_messageText->markCount, MESSAGE_TEXT_SIZE - 1);
  EXPECT_EQ(g_messageText->marks[MESSAGE_TEXT_SIZE - 1], 0);
  EXPECT_FALSE(AppendMessageMark('1'));
  // A text appended afterwards still fits the text buffer; its marks are
  // dropped.
  AppendMessageBytes("abc", 3);
  EXPECT_STREQ(g_messageText->text, "abc");
  EXPECT_EQ(g_messageText->markCount, MESSAGE_TEXT_SIZE - 1);
}

TEST_F(MessageFixture, WholesaleReplacementIsCutToTheLimit) {
  std::string big(MESSAGE_TEXT_LIMIT + 100, 'x');
  big[MESSAGE_TEXT_LIMIT - 1] = '\x82';  // a double-byte character across the limit
  SetMessageTextValue(big.c_str());
  EXPECT_EQ(g_messageText->textLength, MESSAGE_TEXT_LIMIT - 1);
  SetMessageMarksValue("1122");
  EXPECT_STREQ(g_messageText->marks, "1122");
  EXPECT_EQ(g_messageText->markCount, 4u);
}
