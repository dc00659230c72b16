// The dialog operations of the system operations command in assembled
// games, through the recording dialog seams: what each dialog is asked
// (caption, texts, limit, filter, start path, thread), what its answers
// store and return, the text-edit dialog's kept text, and the edit field's
// operations as the script sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cmd_game.h"
#include "gamedata/dialogs.h"
#include "gamedata/editfield.h"
#include "gamedata/texts.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// res: the number result; tres: the text result; t1, t2: text1, text2.
const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global init 7 as res\n"
    "var 1002 text global init \"old\" as tres\n"
    "var 1003 text global as t1\n"
    "var 1004 text global as t2\n"
    "var 1005 text global init \"old\" as tres2\n"
    "var 1006 int global init 10 as n1\n"
    "var 1007 int global init 20 as n2\n"
    "var 1008 int global init 200 as n3\n"
    "var 1009 int global init 24 as n4\n";

// Builds the game with "after = 1" appended to the body and clears the edit dialog's confirmed
// flag and text, so each case starts with nothing confirmed; the destructor closes the edit field,
// so a field made by one case is not still open in the next.
struct DialogGame {
  explicit DialogGame(const std::string& body) : game(kVars, body + "\n  after = 1\n") {
    g_editDialogOk = 0;
    g_editDialogText.clear();
  }
  ~DialogGame() { CloseEditField(); }
  // False when assembly failed. Otherwise it runs one frame and reports whether the body reached
  // its final "after = 1", that is, no command ended the turn early.
  bool Run() {
    if (!game.started) return false;
    game.Frames(1);
    return game.Int(1000) == 1;
  }
  CmdGame game;
};

// Turns a UTF-8 literal into CP932 bytes so the script and the expected values carry the same
// bytes; a failed conversion fails the test.
std::string Sjis(const char* utf8) {
  std::string out;
  EXPECT_TRUE(Utf8ToCp932(utf8, out));
  return out;
}

// Adds no escaping, so the texts passed here must hold no double quote.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

TEST(DialogGame, TextEditDialogStoresItsAnswerAndKeepsTheLastConfirmedText) {
  struct Case {
    const char* name;
    std::vector<AskAnswer> answers;  // one for each 10201
    int64_t res;                     // after the last 10201 (7: untouched)
    std::string kept;                // what 10205 gives at the end
    bool runs;                       // false: a 10201 failed the command
  } cases[] = {
      {"OK", {{1, "line1\r\nline2"}}, 1, "line1\r\nline2", true},
      {"Cancel before any OK", {{0, "x"}}, 0, "", true},
      {"Cancel keeps the last OK text", {{1, "first"}, {0, "second"}}, 0, "first", true},
      {"a later OK replaces it", {{1, "first"}, {1, "second"}}, 1, "second", true},
      {"not created", {{-1, "x"}}, 7, "", false},
  };
  // The body first reads 10205 into tres2 before any dialog, then runs one 10201 for each queued
  // answer, which the fake hands out in order, and finally reads 10205 into tres.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "  t1 = \"start\"\n  systemop op=10205, a=tres2\n";
    for (size_t i = 0; i < c.answers.size(); ++i) body += "  systemop op=10201, a=res, v1=t1\n";
    body += "  systemop op=10205, a=tres";
    DialogGame g(body);
    for (const AskAnswer& a : c.answers) g.game.fake.askAnswers.push_back(a);
    EXPECT_EQ(g.Run(), c.runs) << g.game.Errors();
    ASSERT_EQ(g.game.fake.asks.size(), c.answers.size());
    // Only the first request is checked; every 10201 here asks with the same t1 of "start".
    const RecordedAsk& a = g.game.fake.asks[0];
    EXPECT_EQ(a.kind, "edit");
    EXPECT_EQ(a.caption, gamedata_text::kEditDialogCaption);
    EXPECT_EQ(a.initial, "start");
    EXPECT_EQ(a.limit, 256);
    EXPECT_EQ(a.thread, std::this_thread::get_id());
    EXPECT_EQ(g.game.Text(1005), "");  // 10205 before any OK
    EXPECT_EQ(g.game.Int(1001), c.res);
    // When a 10201 fails, the turn ends before the last 10205, so tres keeps its "old" and only
    // the kept text below is compared.
    if (c.runs) {
      EXPECT_EQ(g.game.Text(1002), c.kept);
    }
    EXPECT_EQ(g_editDialogText, c.kept);
  }
}

TEST(DialogGame, ChoosersPassTheirRequestAndStoreTheChosenPath) {
  // 521 bytes is one past the 520-byte bound, so the chooser is given no start path at all.
  const std::string longStart(521, 'a');
  struct Case {
    const char* name;
    std::string op, t1, t2;
    int32_t result;
    std::string answer;
    std::string kind, title, label, start, filter;
    std::string stored;  // tres afterwards
  };
  // Op 25 asks with the BMP filter and 26 with the PNG one. A cancelled or failed save leaves tres
  // at "old", while the folder chooser stores "" in both cases. The folder chooser's start path
  // has its slashes turned to backslashes.
  const std::vector<Case> cases = {
      {"PNG chosen", "26", "shots/a.png", "", 1, "\\home\\p\\shots\\a.png", "save",
       gamedata_text::kSaveChooserTitle, "<null>", "shots/a.png", "PNG File(*.png)|*.png", "\\home\\p\\shots\\a.png"},
      {"BMP cancelled", "25", "a.bmp", "", 0, "x", "save", gamedata_text::kSaveChooserTitle, "<null>", "a.bmp",
       "BMP File(*.bmp)|*.bmp", "old"},
      {"save not created", "25", "", "", -1, "x", "save", gamedata_text::kSaveChooserTitle, "<null>", "",
       "BMP File(*.bmp)|*.bmp", "old"},
      {"a start past 520 bytes: none", "26", longStart, "", 0, "", "save", gamedata_text::kSaveChooserTitle,
       "<null>", "", "PNG File(*.png)|*.png", "old"},
      {"folder chosen, slashes turned", "21000", "data/sub", "Pick", 1, "\\home\\p\\data", "folder",
       gamedata_text::kFolderChooserTitle, "Pick", "data\\sub", "", "\\home\\p\\data"},
      {"folder cancelled", "21000", "data", Sjis("選んで"), 0, "x", "folder", gamedata_text::kFolderChooserTitle,
       Sjis("選んで"), "data", "", ""},
      {"folder not created", "21000", "", "", -1, "x", "folder", gamedata_text::kFolderChooserTitle, "", "", "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DialogGame g("  t1 = " + Quote(c.t1) + "\n  t2 = " + Quote(c.t2) + "\n  systemop op=" + c.op +
                 ", a=tres, v1=t1, v2=t2");
    g.game.fake.askAnswers.push_back({c.result, c.answer});
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    ASSERT_EQ(g.game.fake.asks.size(), 1u);
    const RecordedAsk& a = g.game.fake.asks[0];
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.caption, c.title);
    EXPECT_EQ(a.message, c.label);
    EXPECT_EQ(a.initial, c.start);
    // Only save choosers carry a filter; a folder request must have an empty one.
    EXPECT_EQ(a.filter, c.kind == "save" ? c.filter : "");
    EXPECT_EQ(g.game.Text(1002), c.stored);
  }
}

// The edit text is kept to 4095 bytes and the save path to 520, dropping a two-byte character or a
// CR LF that would straddle the bound. For example, 4094 x plus "あ" makes 4096, so the character
// goes; 4093 plus 2 makes 4095 and stays. Likewise 519 plus 2 is 521 and is cut, while 518 plus 2
// is exactly 520 and is kept.
TEST(DialogGame, DialogTextsAreCutAtTheirBoundsOnAWholeCharacter) {
  const std::string a = Sjis("あ");
  struct Case {
    const char* op;
    std::string answer, stored;
  } cases[] = {
      {"10201", std::string(4096, 'x'), std::string(4095, 'x')},
      {"10201", std::string(4094, 'x') + a, std::string(4094, 'x')},
      {"10201", std::string(4093, 'x') + a, std::string(4093, 'x') + a},
      // a line break across the bound goes whole
      {"10201", std::string(4094, 'x') + "\r\ny", std::string(4094, 'x')},
      {"26", std::string(519, 'x') + a, std::string(519, 'x')},
      {"26", std::string(518, 'x') + a, std::string(518, 'x') + a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.size());
    const bool edit = std::string(c.op) == "10201";
    // 10201 stores a number in res, so its text is read back through 10205 into tres; 26 stores
    // the path into tres directly.
    DialogGame g(std::string("  systemop op=") + c.op + (edit ? ", a=res\n  systemop op=10205, a=tres" : ", a=tres"));
    g.game.fake.askAnswers.push_back({1, c.answer});
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(g.game.Text(1002), c.stored);
  }
}

TEST(DialogGame, EditFieldOperations) {
  const std::string ja = Sjis("あ");
  {  // a second create replaces the first; its text, read and set again
    // The second create's text is read before 10104 sets "third". 20005 comes between that set and
    // the final read into tres2.
    DialogGame g("  t1 = \"first\"\n  systemop op=10102, v1=t1, p1=n1, p2=n2, p3=n3, p4=n4\n"
                 "  t1 = \"second\"\n  systemop op=10102, v1=t1, p1=n1, p2=n2, p3=n3, p4=n4\n"
                 "  systemop op=10105, a=tres\n  t1 = \"third\"\n  systemop op=10104, v1=t1\n"
                 "  systemop op=20005\n  systemop op=10105, a=tres2");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Text(1002), "second");
    EXPECT_EQ(g.game.Text(1005), "third");
    EXPECT_TRUE(g_editField.open);
    EXPECT_TRUE(g_editField.focused);
    EXPECT_EQ(g_editField.x, 10);
    EXPECT_EQ(g_editField.y, 20);
    EXPECT_EQ(g_editField.width, 200);
    EXPECT_EQ(g_editField.height, 24);
    EXPECT_EQ(g_editField.caret, 0u);  // a set text leaves the caret at the start
  }
  {  // closed: every later operation does nothing, 10105 gives ""
    // 10103 closes the field right after it is made.
    DialogGame g("  t1 = \"x\"\n  systemop op=10102, v1=t1\n  systemop op=10103\n  systemop op=10104, v1=t1\n"
                 "  systemop op=20005\n  systemop op=10105, a=tres");
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(g.game.Text(1002), "");
    EXPECT_FALSE(g_editField.open);
    EXPECT_FALSE(g_editField.focused);
  }
  {  // no field yet: 10105 gives ""
    DialogGame g("  systemop op=10105, a=tres");
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(g.game.Text(1002), "");
  }
  {  // a set text longer than the limit stays whole; the read is cut at 259 bytes, whole characters
    // 300 two-byte characters make 600 bytes, past the field's limit.
    std::string longText;
    for (int i = 0; i < 300; ++i) longText += ja;
    DialogGame g("  t1 = " + Quote(longText) + "\n  systemop op=10102, v1=t1\n  systemop op=10105, a=tres");
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(g_editField.text, longText);
    std::string cut;
    // 129 characters are 258 bytes and fit in 259; a 130th would make 260.
    for (int i = 0; i < 129; ++i) cut += ja;
    EXPECT_EQ(g.game.Text(1002), cut);
  }
}

TEST(DialogGame, ADialogAskedForByAnotherThreadRunsOnTheMainThread) {
  // The frame thread of a threaded game waits while the main thread shows
  // the dialog.
  MarkMainThread();
  DialogGame g("");
  ASSERT_TRUE(g.Run());
  g.game.fake.askAnswers.push_back({1, "edited"});
  g.game.fake.askAnswers.push_back({1, "\\home\\a.png"});
  g.game.fake.askAnswers.push_back({1, "\\home"});
  std::atomic<bool> done{false};
  int32_t editResult = 7;
  // Stands in for a threaded game's frame thread, calling the operations directly with tres (1002)
  // as the result variable.
  std::thread frame([&] {
    SysOpOperands o{};
    o.resultVar = 1002;
    o.text[0] = "start";
    editResult = RunDialogOperation(10201, o);
    RunDialogOperation(26, o);
    RunDialogOperation(21000, o);
    CreateEditField("field", 0, 0, 10, 10);
    SetEditFieldText("set");
    done = true;
  });
  while (!done.load()) RunMainThreadTasks();
  frame.join();
  EXPECT_EQ(editResult, 0);
  EXPECT_EQ(g_editDialogText, "edited");
  // "\\home" and not "\\home\\a.png": the folder chooser (21000) wrote tres after the save chooser
  // (26).
  EXPECT_EQ(g.game.Text(1002), "\\home");
  EXPECT_EQ(EditFieldText(), "set");
  ASSERT_EQ(g.game.fake.asks.size(), 3u);
  // Each of the three dialogs was shown on this thread, though the frame thread asked for it.
  for (const RecordedAsk& a : g.game.fake.asks) EXPECT_EQ(a.thread, std::this_thread::get_id()) << a.kind;
}
