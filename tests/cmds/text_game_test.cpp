// Message text and text-file commands in assembled games: literals and
// values with their width marks, the text limits, page ends with the
// deferred clear, and text files read into text arrays.
#include <gtest/gtest.h>

#include <string>

#include "cmd_game.h"
#include "core/tree.h"
#include "script/messagetext.h"
#include "script/task.h"
#include "script/variables.h"

namespace {

// Variables 122 and 123 are where the tests read the message text and its width marks.
const char kMessageVars[] = "var 122 text global\nvar 123 text global\n";

}  // namespace

TEST(TextGame, LiteralAndValuesWithTheirMarks) {
  CmdGame g(kMessageVars,
            "  text \"ab\"\n"
            "  textval -12\n"
            "  text \"\\x82\\xa0\"\n"
            "  textval \"a\\tb\\xb1\\x82\\xa2\"\n"
            "  textval 1.5\n"
            "  text \"\"\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  // Tab and half-width kana become spaces; the double-byte character stays.
  EXPECT_EQ(g.Text(122), "ab-12\x82\xa0" "a b \x82\xa2" "1.500000");
  // Each single-byte character gets a '1' and each double-byte pair a '2'. That makes 19 marks for
  // the 21 bytes, then a closing 'E'.
  EXPECT_EQ(g.Text(123), std::string("11111") + "2" + "1111" + "2" + "11111111" + "E");
  EXPECT_EQ(g_messageText->textLength, 21u);
}

// A literal may bring the text up to 8190 bytes (8182 + 8 passes, 8183 + 8 fails), but a value may
// not (8185 + 4 passes, 8186 + 4 fails). A single value over 1024 bytes fails with its own error,
// 102030.
TEST(TextGame, AppendLimits) {
  struct Case {
    uint32_t prefill;
    const char* body;
    uint32_t error;  // 0: appended
  } cases[] = {
      {8183, "  text \"12345678\"\n", 102000},
      {8182, "  text \"12345678\"\n", 0},
      {8190, "  text \"\"\n", 0},            // an empty literal never wraps around
      {8186, "  textval 1234\n", 102000},   // 8186 + 4 reaches 8190
      {8185, "  textval 1234\n", 0},
      {0, "  textval str(s)\n", 102030},    // 1025 bytes
      {0, "  textval str(t)\n", 0},         // 1024 bytes
  };
  for (const Case& c : cases) {
    CmdGame g(std::string(kMessageVars) + "var 1000 text global init \"" + std::string(1025, 'v') + "\" as s\n" +
                  "var 1001 text global init \"" + std::string(1024, 'w') + "\" as t\n",
              c.body);
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    // The prefill is set after start and before the frame, so the body's append begins at exactly
    // that length.
    SetMessageTextValue(std::string(c.prefill, 'x').c_str());
    g.Frames(1);
    if (c.error) {
      EXPECT_TRUE(g.HasError(c.error)) << c.body << g.Errors();
      // A refused append leaves the length at the prefill: no part of the text is added.
      EXPECT_EQ(g_messageText->textLength, c.prefill) << c.body;
    } else {
      EXPECT_TRUE(g.fake.errors.empty()) << c.prefill << c.body << g.Errors();
      EXPECT_GE(g_messageText->textLength, c.prefill) << c.body;
      EXPECT_LE(g_messageText->textLength, MESSAGE_TEXT_LIMIT) << c.body;
    }
  }
}

// page 5 records 5 in pageMarker[1] and sets textClearPending, which stops this turn's text at
// "hi". The next frame clears it, and "yo" appears with the same three marks.
TEST(TextGame, PageEndKeepsTheTextUntilTheNextTurn) {
  CmdGame g(kMessageVars, "  text \"hi\"\n  page 5\n  text \"yo\"\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_EQ(g.Text(122), "hi");
  EXPECT_EQ(g.Text(123), "11E");
  TaskRecord* task = g.game->SystemTask();
  EXPECT_EQ(task->pageMarker[1], 5u);
  EXPECT_EQ(task->textClearPending, 1);
  g.Frames(1);
  EXPECT_EQ(g.Text(122), "yo");
  EXPECT_EQ(g.Text(123), "11E");
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
}

TEST(TextGame, PageEndsWithoutAClearCannotOverflowTheMarks) {
  CmdGame g(kMessageVars, "  text \"a\"\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  // The clearing turn never comes: page ends pile up.
  g_messageText->clearArmed = 0;
  // MESSAGE_TEXT_SIZE + 10 page marks are forced in with clearing disabled; the count must stop
  // one below the buffer size.
  for (uint32_t i = 0; i < MESSAGE_TEXT_SIZE + 10; ++i) AppendMessageMark('E');
  EXPECT_EQ(g_messageText->markCount, MESSAGE_TEXT_SIZE - 1);
}

TEST(TextGame, TextFileIntoAnArray) {
  std::string vars = std::string(kMessageVars) +
                     "var 1000 text global dims 10 init \"z\" as lines\n"
                     "var 1001 text global dims 2 init \"z\" as two\n"
                     "var 1002 text global dims 4 init \"z\" as cr\n"
                     "var 1003 text global dims 3 init \"z\" as long\n";
  std::string longLine(5000, 'q');
  CmdGame g(vars,
            "  text \"kept\"\n"
            "  readtext file=\"KTBIN/Test.txt\", target=@lines\n"
            "  readtext file=\"ktbin/test.txt\", target=@two\n"
            "  readtext file=\"ktbin/cr.txt\", target=cr[2]\n"
            "  readtext file=\"ktbin/long.txt\", target=@long\n",
            {{"ktbin\\test.txt", "a\r\nb\nc"}, {"ktbin\\cr.txt", "x\ry\x82\r\n"}, {"ktbin\\long.txt", longLine}});
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  // Each file line ends with an appended CR, and the file's own CR before LF is not kept twice.
  // Elements past the text are partly emptied, and the rest keep their "z".
  const char* want[] = {"a\r", "b\r", "c\r", "", "", "z", "z", "z", "z", "z"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g.Text(1000, i), want[i]) << i;
  EXPECT_EQ(g.Text(1001, 0), "a\r");
  EXPECT_EQ(g.Text(1001, 1), "b\r") << "the rest of the file is dropped";
  // From element 0 whatever the target element; a lead byte takes the CR
  // after it as its trail byte.
  EXPECT_EQ(g.Text(1002, 0), "x\r");
  EXPECT_EQ(g.Text(1002, 1), "y\x82\r\r");
  EXPECT_EQ(g.Text(1002, 2), "\r") << "the file's own line end, then the appended one";
  EXPECT_EQ(g.Text(1002, 3), "");
  // 5000 bytes become 4094 plus the appended CR, 4095 in all.
  EXPECT_EQ(g.Text(1003, 0), std::string(4094, 'q') + "\r") << "a long line is cut";
  EXPECT_EQ(g.Text(1003, 1), "");
  // Reading text files leaves the message text as it was.
  EXPECT_EQ(g.Text(122), "kept");
}

TEST(TextGame, TextFileClearAndMissingFile) {
  {
    // clear=1 empties the message text without reading any file.
    CmdGame g(kMessageVars, "  text \"gone\"\n  readtext clear=1\n");
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    g.Frames(1);
    EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
    EXPECT_EQ(g.Text(122), "");
  }
  {
    CmdGame g(std::string(kMessageVars) + "var 1000 text global dims 3 as lines\n",
              "  readtext file=\"ktbin/none.txt\", target=@lines\n");
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    g.Frames(1);
    // A file that cannot be found reports error 104060.
    EXPECT_TRUE(g.HasError(104060)) << g.Errors();
  }
}
