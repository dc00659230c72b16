// The system operations command in assembled games: results and boxes of
// the simple operations, the atomic file writes, the folder and pack
// listings, the tokenizer, the string lengths, the switches, the script
// pause on the fake clock, the registry deletes and the dialog entry.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fstream>

#include "cmd_game.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "display/wndproc.h"
#include "gamedata/sysop.h"
#include "script/runner.h"
#include "support/test_files.h"
#include "tools/ktpack/packwriter.h"

namespace fs = std::filesystem;

namespace {

// res: the result; o: the operation; n1-n3: numbers; t1-t3: texts;
// toks/cls: the tokenizer's arrays; st: its comment state.
const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global init 7 as res\n"
    "var 1002 text global init \"old\" as tres\n"
    "var 1003 int global as o\n"
    "var 1004 int global as n1\n"
    "var 1005 int global as n2\n"
    "var 1006 int global as n3\n"
    "var 1007 text global as t1\n"
    "var 1008 text global as t2\n"
    "var 1009 text global dims 8 as toks\n"
    "var 1010 int global dims 8 as cls\n"
    "var 1011 int global as st\n";

// Builds a CmdGame whose body gets one last line setting `after` to 1, so a script that stops
// early leaves it 0. The folder and reader members are declared before the game, so the program
// folder and file reader scope exist when the game is built.
struct OpGame {
  OpGame(const std::string& body, const std::map<std::string, std::string>& files = {})
      : game(kVars, body + "\n  after = 1\n", files) {}
  // False when assembly failed; otherwise runs one frame and is true only if the appended last
  // line ran. A fatal error or any other stop of the script before it leaves `after` at 0.
  bool Run() {
    if (!game.started) return false;
    game.Frames(1);
    return game.Int(1000) == 1;
  }
  // Maps a path inside the program folder to its real disk path, so checks can read what the
  // script wrote.
  std::string Real(const std::string& relative) const { return folder.dir.path + "/" + relative; }
  ProgramFolder folder;
  FileReaderScope reader;
  CmdGame game;
};

// Copies the drop list in index order; the folder and pack listings of operations 21 and 24 put
// their results there.
std::vector<std::string> DropList() {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < DropListCount(); ++i) out.push_back(DropListEntry(i));
  return out;
}

// Wraps text as a script literal without escaping anything, so the text must not hold a quote.
std::string Quote(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

// `res` starts at 7, so a 7 afterwards means the operation left it alone: an unknown code, a
// negative one, or 4294967297, which is 1 plus 2^32 and is not taken as 1. The box column is the
// expected message box text and caption.
TEST(SysOpGame, NumbersAndBoxes) {
  struct Case {
    std::string op;
    int64_t res;       // res after
    const char* box;   // "" when none
    const char* caption;
  } cases[] = {
      {"1", 502, "", ""},
      {"29", g_dataPacked, "", ""},
      {"20021", 0, "", ""},
      {"9999", 7, "", ""},
      {"4294967297", 7, "", ""},  // 1 with high bits set
      {"-1", 7, "", ""},
      {"10", 7, "COM:10 Deleted.", "<null>"},
      {"31", 7, "COM:31 Deleted.", "<null>"},
      {"2", 7, "= hello", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    OpGame g("  t1 = \"hello\"\n  systemop op=" + c.op + ", a=res, v1=t1");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Int(1001), c.res);
    if (*c.box) {
      ASSERT_EQ(g.game.fake.boxes.size(), 1u);
      EXPECT_EQ(g.game.fake.boxes[0].text, c.box);
      EXPECT_EQ(g.game.fake.boxes[0].caption, c.caption);
    } else {
      EXPECT_TRUE(g.game.fake.boxes.empty());
    }
  }
  // `tres` starts as "old", so the empty result proves that operation 21031 writes it.
  OpGame g("  systemop op=21031, a=tres");
  ASSERT_TRUE(g.Run()) << g.game.Errors();
  EXPECT_EQ(g.game.Text(1002), "");
}

// Operation 15 replaces an existing line file and ends the line with CR LF; operation 12 finds its
// source under another case and backslashes; a drive path writes nothing; a missing source leaves
// the target as it was.
TEST(SysOpGame, WritesLinesAndCopiesGameFilesWhole) {
  OpGame g(
      "  t1 = \"Out/Line.txt\"\n  t2 = \"a line\"\n  systemop op=15, v1=t1, v2=t2\n"
      "  t1 = \"Data/Game.DAT\"\n  t2 = \"out/copy.dat\"\n  systemop op=12, v1=t1, v2=t2\n"
      "  t1 = \"c:/x.txt\"\n  systemop op=15, v1=t1, v2=t2\n"
      "  t1 = \"missing.dat\"\n  t2 = \"out/kept.dat\"\n  systemop op=12, v1=t1, v2=t2",
      {{"data\\game.dat", "game bytes"}});
  g.folder.Write("out/Line.txt", "old");
  g.folder.Write("out/kept.dat", "kept");
  g.Run();  // the reader's report of the missing file is fatal
  EXPECT_EQ(ReadRealFile(g.Real("out/Line.txt")), "a line\r\n");
  EXPECT_EQ(ReadRealFile(g.Real("out/copy.dat")), "game bytes");
  EXPECT_EQ(ReadRealFile(g.Real("out/kept.dat")), "kept");
  EXPECT_TRUE(g.game.HasError(104060)) << g.game.Errors();  // the reader's report
  // Exactly the three files the checks name, so the writes leave no other files in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(g.Real("out")), fs::directory_iterator{}), 3);
  EXPECT_FALSE(fs::exists(g.Real("c:")));
  // Clears the global quit flag so nothing raised by this game's fatal error carries into later
  // tests.
  g_quit.store(0);
}

// A nonzero p1 adds subfolders with a trailing slash. The extension matches without case, so
// "B.PNG" is listed but "cpng" is not. An empty extension lists every file and no folders.
TEST(SysOpGame, FolderListing) {
  struct Case {
    const char* ext;
    int folders;
    std::vector<std::string> names;
  } cases[] = {
      {"png", 1, {"a.png", "B.PNG", "sub/"}},
      {"png", 0, {"a.png", "B.PNG"}},
      {"", 0, {"a.png", "B.PNG", "cpng", "d.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ext) + std::to_string(c.folders));
    OpGame g("  t1 = \"list\"\n  t2 = " + Quote(c.ext) + "\n  n1 = " + std::to_string(c.folders) +
             "\n  systemop op=21, v1=t1, v2=t2, p1=n1");
    for (const char* f : {"list/a.png", "list/B.PNG", "list/cpng", "list/d.txt", "list/sub/x.png"}) g.folder.Write(f, "");
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(DropList(), c.names);
  }
  // A missing folder gives an empty list.
  OpGame g("  t1 = \"none\"\n  systemop op=21, v1=t1");
  // The list starts with one entry, so a count of 0 shows that a missing folder replaces the list
  // rather than leaving it.
  ReplaceDropList({DropEntry{}});
  ASSERT_TRUE(g.Run());
  EXPECT_EQ(DropListCount(), 0u);
}

// 8193 files are named f10000 to f18192. The list keeps 8192 names and ends at f18191, so the
// names are taken in order and the last one is dropped. The box it shows names the limit and has
// an empty caption.
TEST(SysOpGame, FolderListingStopsAt8192Names) {
  OpGame g("  t1 = \"many\"\n  systemop op=21, v1=t1");
  fs::create_directories(g.Real("many"));
  for (int i = 0; i < 8193; ++i) std::ofstream(g.Real("many/" + Numbered("f", 10000 + i)));
  ASSERT_TRUE(g.Run());
  EXPECT_EQ(DropListCount(), 8192u);
  EXPECT_STREQ(DropListEntry(8191), "f18191");
  ASSERT_EQ(g.game.fake.boxes.size(), 1u);
  EXPECT_NE(g.game.fake.boxes[0].text.find("8192"), std::string::npos);
  EXPECT_EQ(g.game.fake.boxes[0].caption, "");
}

// Each case gives a line, whether it starts inside a block comment, the class and text expected
// for each token, and whether a block comment is still open at the end. For example, "x += 2 // c"
// gives x, +=, 2 and then a "\r" token of class 0 for the line comment.
TEST(SysOpGame, TokenizerTable) {
  struct Case {
    std::string line;
    bool inComment;
    std::vector<std::pair<int32_t, std::string>> tokens;
    bool commentAfter;
  } cases[] = {
      {"a=b+1;\r", false, {{32, "a"}, {16, "="}, {32, "b"}, {16, "+"}, {32, "1"}, {16, "\r"}}, false},
      {"x += 2 // c", false, {{32, "x"}, {12, "+="}, {32, "2"}, {0, "\r"}}, false},
      {"a /* open", false, {{32, "a"}}, true},
      {"still\r more */ b;", true, {{0, "\r"}, {32, "b"}}, false},
      {"\"a b\" w", false, {{31, "\"a b\""}}, false},  // the open word is not emitted
      {"\x95\x5cx y", false, {{32, "\x95\x5cx"}}, false},     // 表 keeps its trail byte
      {"-5 a-b a/b ", false, {{32, "-5"}, {32, "a"}, {32, "-b"}, {32, "a/b"}}, false},
      {"#=1 #x", false, {{57, "#"}, {32, "1"}, {57, "#"}}, false},
      {"\"open", false, {}, false},
      {"f(a,@$)\\", false, {{32, "f"}, {52, "("}, {32, "a"}, {54, ","}, {55, "@"}, {56, "$"}, {53, ")"}, {51, "\\"}},
       false},
      {"i++ j*=2 k /=3 k/=", false,
       {{32, "i"}, {11, "++"}, {32, "j"}, {14, "*="}, {32, "2"}, {32, "k"}, {15, "/="}, {32, "3"}, {32, "k/"}, {16, "="}},
       false},  // '/' goes on a word
      {"/*/ a ", false, {{32, "a"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starts as the opposite of the expected value, so each case proves that ScanLineTokens writes
    // the flag.
    bool after = !c.commentAfter;
    const std::vector<LineToken> tokens = ScanLineTokens(c.line, c.inComment, &after);
    std::vector<std::pair<int32_t, std::string>> got;
    for (const LineToken& t : tokens) got.push_back({t.cls, t.text});
    EXPECT_EQ(got, c.tokens);
    EXPECT_EQ(after, c.commentAfter);
  }
}

TEST(SysOpGame, TokenizerStoresIntoTheArrays) {
  // Nine tokens into arrays of 8 from element 2: the last three are skipped
  // but counted; the state element takes the comment flag.
  OpGame g(
      "  t1 = \"a b c d e f g h i /* x\"\n  n1 = `toks[2]\n  n2 = `cls[2]\n  n3 = `st\n"
      "  systemop op=22, a=res, v1=t1, p1=n1, p2=n2, p3=n3");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
  EXPECT_EQ(g.game.Int(1001), 9);
  // Element 0 is untouched, so storing begins at the element whose address was given.
  EXPECT_EQ(g.game.Text(1009, 0), "");
  EXPECT_EQ(g.game.Text(1009, 2), "a");
  EXPECT_EQ(g.game.Text(1009, 7), "f");
  EXPECT_EQ(g.game.Int(1010, 7), 32);
  EXPECT_EQ(g.game.Int(1011), 1);
  EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
  // A number array in the text's place is refused.
  OpGame bad("  t1 = \"a;\"\n  n1 = `cls[0]\n  n2 = `cls[0]\n  n3 = `st\n  systemop op=22, a=res, v1=t1, p1=n1, p2=n2, p3=n3");
  bad.Run();
  EXPECT_TRUE(bad.game.HasError(101140)) << bad.game.Errors();
  g_quit.store(0);
}

// Lengths are in bytes, so the two-byte character counts 2. The empty text at element 2 ends the
// scan: its 0 is stored, the result counts only the two texts before it, and cls[3] keeps its 9.
TEST(SysOpGame, StringLengths) {
  OpGame g(
      "  toks[0] = \"ab\"\n  toks[1] = \"\x95\x5c\"\n  toks[2] = \"\"\n  toks[3] = \"zz\"\n"
      "  cls[3] = 9\n  n1 = `toks\n  n2 = `cls\n  systemop op=23, a=res, p1=n1, p2=n2");
  ASSERT_TRUE(g.Run()) << g.game.Errors();
  EXPECT_EQ(g.game.Int(1001), 2);
  EXPECT_EQ(g.game.Int(1010, 0), 2);
  EXPECT_EQ(g.game.Int(1010, 1), 2);
  EXPECT_EQ(g.game.Int(1010, 2), 0);
  EXPECT_EQ(g.game.Int(1010, 3), 9);  // not reached
}

// Operations 27 and 28 set and clear g_forceDraw; 20011 and 20012 set and clear the caption clock
// switch. Operation 80 changes nothing while GPU drawing is off.
TEST(SysOpGame, SwitchesAndThePause) {
  {
    OpGame g("  systemop op=27\n  systemop op=80\n  systemop op=20011");
    g_gpuDrawing = 0;
    g_gpuOnlyDraw = 0;
    ASSERT_TRUE(g.Run());
    EXPECT_EQ(g_forceDraw, 1);
    EXPECT_EQ(g_gpuOnlyDraw, 0);  // only with GPU drawing
    EXPECT_EQ(g_captionClockSwitch, 1);
  }
  {
    OpGame g("  systemop op=28\n  systemop op=20012");
    ASSERT_TRUE(g.Run());
    EXPECT_EQ(g_forceDraw, 0);
    EXPECT_EQ(g_captionClockSwitch, 0);
  }
  // The pause holds running timers back by its length.
  OpGame g("  systemop op=20013\n  systemop op=20013\n  page 0\n  systemop op=20014\n  systemop op=20014");
  g_timerRunning[0] = 1;
  g_timerRunning[1] = 0;
  g_timerHeldMs[0] = 5;
  g_timerHeldMs[1] = 5;
  g.game.Frames(1, 700);
  g.game.Frames(1);
  EXPECT_EQ(g_timerHeldMs[0], 705u);
  EXPECT_EQ(g_timerHeldMs[1], 5u);
  g_timerRunning[0] = 0;
  g_timerHeldMs[0] = 0;
  g_timerHeldMs[1] = 0;
}

TEST(SysOpGame, DialogOperationsReachTheirEntry) {
  // Static, so the lambdas below can use it without a capture and still convert to the plain
  // function pointer g_dialogOperation holds.
  static std::vector<int64_t> seen;
  seen.clear();
  OpGame g("  t1 = \"x\"\n  systemop op=21000, a=tres, v1=t1\n  systemop op=26, v1=t1\n  systemop op=10201, v1=t1");
  ASSERT_NE(g_dialogOperation, nullptr);
  // With no answer queued each dialog is one that could not be created.
  g.game.Frames(1);
  EXPECT_EQ(g.game.Text(1002), "");
  EXPECT_EQ(g.game.Int(1000), 0);  // 10201 gave -1
  auto* real = g_dialogOperation;
  g_dialogOperation = [](int64_t op, const SysOpOperands& o) {
    seen.push_back(op);
    EXPECT_EQ(o.text[0], "x");
    return 0;
  };
  OpGame h("  t1 = \"x\"\n  systemop op=25, v1=t1\n  systemop op=10102, v1=t1\n  systemop op=20006, v1=t1");
  // The recording entry is set again after h is built, so whatever building h does to the hook,
  // the recording one is in place when h runs.
  g_dialogOperation = [](int64_t op, const SysOpOperands& o) {
    seen.push_back(op);
    EXPECT_EQ(o.text[0], "x");
    return 0;
  };
  ASSERT_TRUE(h.Run());
  EXPECT_EQ(seen, (std::vector<int64_t>{25, 10102, 20006}));
  // Puts back the real entry so later tests reach it.
  g_dialogOperation = real;
}

// Operation 32 changes the process's current folder and finds "Sub/Inner" without case. A
// 1100-byte text is too long for a name: 32 and 15 do nothing with it, and only operation 2's box
// shows.
TEST(SysOpGame, CurrentFolderAndLongTexts) {
  OpGame g("  t1 = \"Sub/Inner\"\n  systemop op=32, v1=t1\n  t1 = " + Quote(std::string(1100, 'a')) +
           "\n  systemop op=32, v1=t1\n  systemop op=15, v1=t1, v2=t1\n  systemop op=2, v1=t1");
  // Too long to name a folder or file: 32 and 15 do nothing; the box shows.
  fs::create_directories(g.Real("sub/inner"));
  ASSERT_TRUE(g.Run()) << g.game.Errors();
  EXPECT_EQ(fs::current_path(), fs::path(g.Real("sub/inner")));
  EXPECT_TRUE(fs::is_empty(g.Real("sub/inner")));
  ASSERT_EQ(g.game.fake.boxes.size(), 1u);
  // Sets the current folder back to the program folder, since operation 32 changed it for the
  // whole process.
  fs::current_path(g.folder.dir.path);
}

namespace {

// Builds a pack with default options in which every entry holds the bytes 1, 2, 3; only the names
// matter to the listing.
std::vector<uint8_t> PackOf(const std::vector<std::string>& names) {
  std::vector<PackWriterEntry> entries;
  for (const std::string& n : names) {
    PackWriterEntry e;
    e.name = n;
    e.data = {1, 2, 3};
    entries.push_back(e);
  }
  return BuildPack(entries, PackWriterOptions{});
}

}  // namespace

// Each case lists entries of both data.kar and data2.kar. "bg" lists nothing because its
// terminator at the third byte must match too. "se.ogg" with its terminator matches only that
// name.
TEST(SysOpGame, PackListing) {
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      // The first 9 bytes without case, the terminator taking part.
      {"BGImage01", {"bgimage01a.png", "bgimage01b.png", "BGIMAGE01C.PNG"}},
      {"bg", {}},
      {"se.ogg", {"se.ogg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    OpGame g(std::string("  t1 = \"") + c.pattern + "\"\n  systemop op=24, v1=t1");
    const std::vector<uint8_t> one = PackOf({"bgimage01a.png", "bgimage01b.png", "se.ogg", "bgimage02.png"});
    const std::vector<uint8_t> two = PackOf({"BGIMAGE01C.PNG", "zz.txt"});
    g.folder.Write("data.kar", std::string(one.begin(), one.end()));
    g.folder.Write("data2.kar", std::string(two.begin(), two.end()));
    ASSERT_EQ(LoadPackIndex(), 0);
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(DropList(), c.names);
    ClearPackIndex();
  }
  // A pack that cannot be opened: 901040, -1, the list kept.
  OpGame g("  t1 = \"x\"\n  systemop op=24, v1=t1");
  const std::vector<uint8_t> one = PackOf({"x"});
  g.folder.Write("data.kar", std::string(one.begin(), one.end()));
  ASSERT_EQ(LoadPackIndex(), 0);
  // The index was loaded while the file existed; deleting it makes opening the pack fail only when
  // the listing runs.
  fs::remove(g.Real("data.kar"));
  ReplaceDropList({DropEntry{'k', 0}});
  EXPECT_FALSE(g.Run());
  EXPECT_TRUE(g.game.HasError(901040)) << g.game.Errors();
  EXPECT_EQ(DropList(), std::vector<std::string>{"k"});
  ClearPackIndex();
  g_quit.store(0);
}

namespace {

// Bytes available to an unprivileged user, f_bavail blocks of f_frsize bytes each; -1 when statvfs
// fails.
int64_t FreeBytes(const std::string& folder) {
  struct statvfs v;
  if (statvfs(folder.c_str(), &v) != 0) return -1;
  return static_cast<int64_t>(v.f_bavail) * static_cast<int64_t>(v.f_frsize);
}

}  // namespace

// Free space for the caller: the folder text1 names or the nearest one above
// it that exists; a drive root stands for the work folder's file system.
// Other programs write meanwhile, so the answers are compared within 64 MB.
TEST(SysOpGame, FreeSpace) {
  struct Case {
    std::string text;
    std::string real;  // the folder whose file system answers ("" : the work folder)
  } cases[] = {
      {".", ""},
      {"c:/", ""},
      {"Sub/None/Deeper", ""},
      {"/dev/shm/none/deeper", "/dev/shm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Skips a case whose folder's file system cannot be queried on this machine.
    if (!c.real.empty() && FreeBytes(c.real) < 0) continue;
    OpGame g("  t1 = " + Quote(c.text) + "\n  systemop op=34, a=res, v1=t1");
    // "sub" exists, so "Sub/None/Deeper" climbs to it, on the same file system as the work folder.
    fs::create_directories(g.Real("sub"));
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    const int64_t want = FreeBytes(c.real.empty() ? g.folder.dir.path : c.real);
    EXPECT_GT(g.game.Int(1001), 0);
    // Free space can change between the game's query and this one, so the check allows a 64 MB
    // difference.
    EXPECT_LT(std::llabs(g.game.Int(1001) - want), int64_t{64} << 20) << g.game.Int(1001) << " " << want;
  }
}
