// The message-box command in assembled games, through the recording
// dialog seams: the box's flags from the arguments and the button stored
// from its answer, the input dialog's request and what it stores, the
// cursor and the open flag around the box.
#include <gtest/gtest.h>

#include <atomic>

#include "cmd_game.h"
#include "display/input.h"
#include "display/wndproc.h"
#include "gamedata/ask.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global init 7 as res\n"
    "var 1002 float global init 7.5 as f\n"
    "var 1003 text global init \"old\" as t\n"
    "var 1004 int global dims 2 as arr\n";

struct AskGame {
  explicit AskGame(const std::string& body) : game(kVars, body + "\n  after = 1\n") {}
  bool Run() {
    if (!game.started) return false;
    game.Frames(1);
    return game.Int(1000) == 1;
  }
  CmdGame game;
};

// The platform cursor's show counter (ShowPlatformCursor moves it by one).
int32_t CursorCounter() {
  const int32_t after = ShowPlatformCursor(true);
  ShowPlatformCursor(false);
  return after - 1;
}

}  // namespace

TEST(AskGame, BoxFlagsAndStoredButtonFollowTheArgumentsAndTheAnswer) {
  struct Case {
    const char* args;
    int32_t answer;
    uint32_t flags;
    int64_t stored;  // 7: nothing stored
  } cases[] = {
      {"", MB_RESULT_OK, 0x0, 1},
      {"okcancel=1", MB_RESULT_OK, 0x1, 1},
      {"okcancel=1", MB_RESULT_CANCEL, 0x1, 2},
      {"yesno=1", MB_RESULT_YES, 0x4, 1},
      {"yesno=1", MB_RESULT_NO, 0x4, 2},
      {"yesnocancel=1", MB_RESULT_CANCEL, 0x3, 3},
      {"okcancel=1, yesnocancel=1", MB_RESULT_CANCEL, 0x3, 3},
      {"okcancel=1, yesnocancel=1", MB_RESULT_YES, 0x3, 1},
      {"okcancel=1, yesno=1", MB_RESULT_NO, 0x4, 2},
      {"yesno=1, yesnocancel=1", MB_RESULT_NO, 0x3, 2},
      // An answer the set does not map (closed another way) stores nothing.
      {"yesno=1", MB_RESULT_OK, 0x4, 7},
      {"okcancel=1", MB_RESULT_YES, 0x1, 7},
      {"yesnocancel=1", -1, 0x3, 7},
      {"default=1", MB_RESULT_OK, 0x0, 1},
      {"yesnocancel=1, default=2", MB_RESULT_NO, 0x103, 2},
      {"yesnocancel=1, default=3", MB_RESULT_CANCEL, 0x203, 3},
      {"default=4", MB_RESULT_OK, 0x0, 1},
      {"icon=1", MB_RESULT_OK, 0x40, 1},
      {"icon=2", MB_RESULT_OK, 0x20, 1},
      {"icon=3", MB_RESULT_OK, 0x30, 1},
      {"icon=4", MB_RESULT_OK, 0x10, 1},
      {"icon=5", MB_RESULT_OK, 0x0, 1},
      {"icon=0, default=0", MB_RESULT_OK, 0x0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::string sep = *c.args ? ", " : "";
    AskGame g(std::string("  messagebox caption=\"Cap\", text=\"Body\", button=res") + sep + c.args);
    g.game.fake.nextBoxResult = c.answer;
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    ASSERT_EQ(g.game.fake.boxes.size(), 1u);
    EXPECT_EQ(g.game.fake.boxes[0].caption, "Cap");
    EXPECT_EQ(g.game.fake.boxes[0].text, "Body");
    EXPECT_EQ(g.game.fake.boxes[0].flags, c.flags);
    EXPECT_EQ(g.game.Int(1001), c.stored);
    EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
  }
}

TEST(AskGame, ButtonStoreTakesTheVariableKindAndItsBounds) {
  {  // a double variable takes the number as a double
    AskGame g("  messagebox yesno=1, button=f");
    g.game.fake.nextBoxResult = MB_RESULT_NO;
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Float(1002), 2.0);
  }
  {  // an element of an array
    AskGame g("  messagebox okcancel=1, button=arr[1]");
    g.game.fake.nextBoxResult = MB_RESULT_CANCEL;
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Int(1004, 0), 0);
    EXPECT_EQ(g.game.Int(1004, 1), 2);
  }
  {  // a text variable is a type mismatch
    AskGame g("  messagebox button=t");
    g.Run();
    EXPECT_TRUE(g.game.HasError(101140)) << g.game.Errors();
    EXPECT_EQ(g.game.Text(1003), "old");
  }
  {  // without a button variable the box is shown and nothing stored
    AskGame g("  messagebox text=\"x\"");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.fake.boxes.size(), 1u);
    EXPECT_EQ(g.game.fake.boxes[0].caption, "");
  }
  {  // `nothing` comes before everything: no box, no dialog, nothing stored
    AskGame g("  messagebox text=\"x\", button=res, input=1, typed=t, nothing=1");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_TRUE(g.game.fake.boxes.empty());
    EXPECT_TRUE(g.game.fake.asks.empty());
    EXPECT_EQ(g.game.Int(1001), 7);
  }
}

namespace {
std::atomic<uint8_t> s_openInBox{0};
std::atomic<uint8_t> s_shownInBox{0};
std::atomic<uint8_t> s_requestInBox{9};
std::atomic<int32_t> s_counterInBox{0};
void NoteBox() {
  s_openInBox = g_messageBoxOpen.load();
  s_shownInBox = g_cursorShown;
  s_requestInBox = g_cursorRequest;
  s_counterInBox = CursorCounter();
}
}  // namespace

TEST(AskGame, BoxIsMarkedOpenAndShowsAHiddenCursorFirst) {
  for (const uint8_t hidden : {0, 1}) {
    SCOPED_TRACE(hidden ? "cursor hidden" : "cursor shown");
    AskGame g("  messagebox text=\"x\", button=res");
    g.game.fake.onBox = NoteBox;
    ResetWindowLayer();
    g_cursorShown = hidden ? 0 : 1;
    g_cursorRequest = 0;
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(s_openInBox.load(), 1);
    EXPECT_EQ(g_messageBoxOpen.load(), 0);
    EXPECT_EQ(s_shownInBox.load(), 1);
    EXPECT_EQ(s_requestInBox.load(), 0);
    // The hidden cursor was shown once; a shown one was not touched.
    EXPECT_EQ(s_counterInBox.load(), hidden ? 1 : 0);
    ResetWindowLayer();
    g_cursorShown = 1;
  }
}

TEST(AskGame, InputDialogPassesItsRequestAndStoresOneAndTheText) {
  struct Case {
    const char* name;
    const char* args;
    int32_t result;
    std::string answer;
    int32_t limit;     // passed to the dialog
    int64_t button;    // res afterwards (7: untouched)
    std::string text;  // t afterwards
  } cases[] = {
      {"typed text", "limit=8, button=res, typed=t", 1, "Alice", 8, 1, "Alice"},
      {"empty text", "button=res, typed=t", 1, "", 0, 1, ""},
      {"no limit for 0", "limit=0, button=res, typed=t", 1, "x", 0, 1, "x"},
      {"no limit below 0", "limit=-3, button=res, typed=t", 1, "x", 0, 1, "x"},
      {"only the text", "typed=t", 1, "abc", 0, 7, "abc"},
      {"only the button", "button=res", 1, "abc", 0, 1, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AskGame g(std::string("  messagebox caption=\"Name\", text=\"Who?\", initial=\"Bob\", input=1, ") + c.args);
    g.game.fake.askAnswers.push_back({c.result, c.answer});
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    ASSERT_EQ(g.game.fake.asks.size(), 1u);
    const RecordedAsk& a = g.game.fake.asks[0];
    EXPECT_EQ(a.kind, "input");
    EXPECT_EQ(a.caption, "Name");
    EXPECT_EQ(a.message, "Who?");
    EXPECT_EQ(a.initial, "Bob");
    EXPECT_EQ(a.limit, c.limit);
    EXPECT_TRUE(g.game.fake.boxes.empty());
    EXPECT_EQ(g.game.Int(1001), c.button);
    EXPECT_EQ(g.game.Text(1003), c.text);
    EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
  }
  {  // not created: nothing stored, the command fails
    AskGame g("  messagebox input=1, button=res, typed=t");
    g.game.fake.askAnswers.push_back({-1, "x"});
    EXPECT_FALSE(g.Run());
    EXPECT_EQ(g.game.fake.asks.size(), 1u);
    EXPECT_EQ(g.game.Int(1001), 7);
    EXPECT_EQ(g.game.Text(1003), "old");
  }
  {  // a double button variable takes 1.0; absent texts reach the dialog empty
    AskGame g("  messagebox input=1, button=f");
    g.game.fake.askAnswers.push_back({1, "x"});
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Float(1002), 1.0);
    ASSERT_EQ(g.game.fake.asks.size(), 1u);
    EXPECT_EQ(g.game.fake.asks[0].caption, "");
    EXPECT_EQ(g.game.fake.asks[0].message, "");
    EXPECT_EQ(g.game.fake.asks[0].initial, "");
  }
}

TEST(AskGame, InputDialogAnswerIsCutAtItsBoundOnAWholeCharacter) {
  std::string a;
  ASSERT_TRUE(Utf8ToCp932("あ", a));
  ASSERT_EQ(a.size(), 2u);
  struct Case {
    std::string answer, stored;
  } cases[] = {
      {std::string(4095, 'x'), std::string(4095, 'x')},
      {std::string(4096, 'x'), std::string(4095, 'x')},
      // a double-byte character across the bound goes whole
      {std::string(4094, 'x') + a + "y", std::string(4094, 'x')},
      {std::string(4093, 'x') + a + "y", std::string(4093, 'x') + a},
  };
  for (const Case& c : cases) {
    AskGame g("  messagebox input=1, typed=t");
    g.game.fake.askAnswers.push_back({1, c.answer});
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Text(1003), c.stored) << c.answer.size();
  }
}
