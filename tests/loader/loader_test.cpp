// The compiled-data loaders: start-up through the registered-file list,
// script loading and pre-linking, label lookup, and a table of malformed
// files, each refused with its error number and never read out of bounds.
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/hash.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/task.h"
#include "script/variables.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"

namespace {

const char kGame[] = R"(
errtext 108180 "label %s not found"
var 0    int  global dims 16
var 53   int  global dims 17
var 1000 int  global init 7 as n
var 1001 text keep init "abc" as t
var 1002 float local(1) init 1.5 as f
var 1003 int global dims 3 4 as grid
script 0 "first.txt" info=11
label other
  n = 1
  goto other
script 1 "second.txt" info=22
  n = 2
  n = 3
label SYSTEM_START
  if n = 1
    label inside
    n = 4
  end
  goto SYSTEM_START
  goto (str(n))
  call sub ints(1)
  call other
label sub
  return
script 2 "empty.txt"
)";

// Each test starts from InitEngineCore, with a FakePlatform that records every reported error.
struct Loader : ::testing::Test {
  FakePlatform platform;
  void SetUp() override { InitEngineCore(); }
  bool HasError(uint32_t number) const {
    for (const RecordedError& e : platform.errors) {
      if (e.number == number) return true;
    }
    return false;
  }
  // Joins the recorded error numbers with spaces, for failure messages.
  std::string Errors() const {
    std::string s;
    for (const RecordedError& e : platform.errors) s += std::to_string(e.number) + " ";
    return s;
  }
};

TEST_F(Loader, StartsTheSystemTaskAtSystemStart) {
  RegisteredGame game(kGame);
  ASSERT_EQ(StartSystemTask(), 0) << Errors();
  EXPECT_TRUE(platform.errors.empty()) << Errors();
  TaskRecord* task = game.SystemTask();
  ASSERT_NE(task, nullptr);
  // FindLabel takes the name and its length; a negative result means the label was not found.
  int32_t label = FindLabel("SYSTEM_START", 12);
  ASSERT_GE(label, 0);
  EXPECT_EQ(task->script, 1);
  // Index 2 is the instruction after the two assignments that come before SYSTEM_START in script
  // 1.
  EXPECT_EQ(task->instructionIndex, 2u);
  EXPECT_EQ(task->blockDepth, 0);
  EXPECT_EQ(task->loopDepth, 0);
  ASSERT_NE(g_scripts[1], nullptr);
  EXPECT_EQ(task->instructionCount, g_scripts[1]->count);
  EXPECT_EQ(task->handlers, g_scripts[1]->handlers);
  EXPECT_EQ(task->handlers->tables[0][0], &SuspendGateStep);
  EXPECT_EQ(task->handlers->tables[1][0], CommandHandlerTable[53]);
  EXPECT_EQ(task->lines[2], 17u);  // "if n = 1" is line 17 of the source
  EXPECT_EQ(g_scripts[0], nullptr);  // loaded on first use only

  // The tables the loaders filled.
  EXPECT_EQ(g_commandCount, 121u);
  EXPECT_STREQ(g_commandNames[104], "wait");
  EXPECT_STREQ(g_commandArgNames[104][1], "ms");
  EXPECT_STREQ(g_commandArgNames[104][50], "");  // ids beyond the definition
  EXPECT_EQ(g_commandArgCounts[43], 49);
  EXPECT_EQ(g_commandArgKinds[43][0], 1);
  EXPECT_EQ(g_commandArgKinds[43][17], 2);
  EXPECT_STREQ(g_errnoTexts[2], "No such file or directory");
  EXPECT_EQ(g_scriptCount, 3u);
  EXPECT_STREQ(g_scriptNames[1], "second.txt");
  EXPECT_EQ(g_scriptInfo[1], 22u);
  // 1004 is the highest variable number, 1003, plus one.
  EXPECT_EQ(g_variableCount, 1004u);
  EXPECT_EQ(GetVarElementInt(1000, 0), 7);
  EXPECT_STREQ(GetVarElementString(1001, 0), "abc");
  // Dimensions 3 and 4 give 12 elements.
  EXPECT_EQ(g_variables[1003]->count, 12);
  // The local of script 1 was made when script 1 loaded.
  EXPECT_EQ(g_variables[1002]->type, VAR_TYPE_FLOAT);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1002, 0), 1.5);

  int32_t inside = FindLabel("inside", 6);
  ASSERT_GE(inside, 0);
  EXPECT_EQ(g_labels[inside]->blockDepth, 1);
  // Instruction 3 counts from the start of script 1: n=2, n=3, if, then n=4.
  EXPECT_EQ(g_labels[inside]->instruction, 3u);
}

TEST_F(Loader, PrelinksConstantLabels) {
  RegisteredGame game(kGame);
  ASSERT_EQ(StartSystemTask(), 0) << Errors();
  ScriptRecord* s = g_scripts[1];
  // 0 n=2, 1 n=3, 2 if, 3 n=4, 4 end, 5 goto SYSTEM_START, 6 goto (str(n)),
  // 7 call sub, 8 call other, 9 return.
  ASSERT_EQ(s->count, 10u);
  int32_t start = FindLabel("SYSTEM_START", 12);
  // A goto to a constant label stores the label index with GOTO_PRELINKED set in its length.
  EXPECT_EQ(s->firstArgs[5]->length, static_cast<uint32_t>(start) | GOTO_PRELINKED);
  EXPECT_LT(s->firstArgs[6]->length, GOTO_PRELINKED);  // reads a variable
  int32_t sub = FindLabel("sub", 3);
  const ArgRecord* call = s->firstArgs[7];
  // A call stores the label index across two fields: the low byte is in exprType and the rest is
  // in op.
  EXPECT_EQ(call->exprType | (call->op << 8), sub);
  EXPECT_EQ(call[1].exprType, 1);  // the parameter record is left alone
  int32_t other = FindLabel("other", 5);
  const ArgRecord* call2 = s->firstArgs[8];
  if (other == 0) {
    EXPECT_EQ(call2->exprType | (call2->op << 8), 0);
  } else {
    EXPECT_EQ(call2->exprType | (call2->op << 8), other);
  }
  // A second load returns 1 and keeps the record.
  EXPECT_EQ(LoadScriptFile(1), 1);
  EXPECT_EQ(g_scripts[1], s);
  // Another script loads on demand; an empty one has empty tables.
  EXPECT_EQ(LoadScriptFile(0), 1);
  EXPECT_EQ(LoadScriptFile(2), 1);
  EXPECT_EQ(g_scripts[2]->count, 0u);
  EXPECT_EQ(g_scripts[2]->handlers, nullptr);
  // Numbers beyond the list are refused.
  EXPECT_EQ(LoadScriptFile(3), 0);
  EXPECT_EQ(LoadScriptFile(0xFFFF), 0);
}

TEST_F(Loader, ConstantGotoToAMissingLabelStaysUnlinked) {
  // With option nocheck the assembler lets goto and call name a label that does not exist.
  RegisteredGame game("option nocheck\nscript 0\nlabel SYSTEM_START\ngoto nowhere\ncall nowhere\n");
  ASSERT_EQ(StartSystemTask(), 0) << Errors();
  EXPECT_LT(g_scripts[0]->firstArgs[0]->length, GOTO_PRELINKED);
  // The call's label field is cleared to 0 instead of being linked.
  EXPECT_EQ(g_scripts[0]->firstArgs[1]->exprType, 0);  // cleared, not linked
}

TEST_F(Loader, LineSectionAfterOddArgumentData) {
  // Argument data of 1 to 4 bytes past a multiple of 4 puts the lines at
  // every alignment.
  for (const char* text : {"\"\"", "\"a\"", "\"ab\"", "\"abc\""}) {
    // @line sets the source line numbers recorded for the next instruction.
    std::string src = std::string("script 0\nlabel SYSTEM_START\n@line 77\ntext ") + text + "\n@line 78\nexit\n";
    RegisteredGame game(src);
    ASSERT_EQ(StartSystemTask(), 0) << text << Errors();
    EXPECT_EQ(g_scripts[0]->lines[0], 77u);
    EXPECT_EQ(g_scripts[0]->lines[1], 78u);
    // The argument data is the text without its quotes, so it runs from 0 to 3 bytes.
    EXPECT_EQ(g_scripts[0]->argDataSize, strlen(text) - 2);
  }
}

TEST_F(Loader, LabelLookupComparesNamesPastKeyCollisions) {
  // Two labels with the same key (the first stores the second's key) and a
  // bucket start past them all.
  std::string first = "first", second = "second";
  uint32_t key = MurmurHash2(second.data(), second.size());
  // The file is a 12-byte header whose count (2) is at offset 8, then 256 four-byte bucket starts.
  std::vector<uint8_t> ktl(12 + 1024, 0);
  ktl[8] = 2;
  // Every bucket above the key's top byte starts at record 2, past both labels. Buckets up to that
  // byte start at 0, so a lookup there walks both records.
  for (uint32_t b = (key >> 24) + 1; b < 256; ++b) ktl[12 + 4 * b] = 2;
  for (const std::string& name : {first, second}) {
    ktl.push_back(static_cast<uint8_t>(name.size()));
    ktl.insert(ktl.end(), name.begin(), name.end());
    // Each record is a length byte, the name, the 4-byte key low byte first, then 8 zero bytes.
    for (int i = 0; i < 4; ++i) ktl.push_back(static_cast<uint8_t>(key >> (8 * i)));
    for (int i = 0; i < 8; ++i) ktl.push_back(0);
  }
  RegisteredGame game("script 0\nlabel SYSTEM_START\n");
  // The script list is parsed first, since the label records are checked against the scripts it
  // lists.
  ASSERT_EQ(ParseScriptList(game.files["ktbin\\ktt_list.kbc"]), 0);
  ASSERT_EQ(ParseLabels(ktl), 0);
  // "second" is found at index 1 only because the names are compared after the key of record 0
  // matches.
  EXPECT_EQ(FindLabel("second", 6), 1);
  EXPECT_EQ(FindLabel("first", 5), -1);  // its stored key is not its hash
  EXPECT_EQ(FindLabel("third", 5), -1);
}

TEST_F(Loader, FirstBucketStartIsIgnored) {
  // A label whose key has top byte 0, with bucket 0 pointing past it.
  std::string name;
  // Tries L0, L1 and so on until one name's hash has 0 as its top byte, so the label falls in
  // bucket 0.
  for (int i = 0; name.empty(); ++i) {
    std::string n = Numbered("L", i);
    if ((MurmurHash2(n.data(), n.size()) >> 24) == 0) name = n;
  }
  // patch32 writes 2 into bucket 0's start at offset 12, which points past the label.
  std::string src = "script 0\nlabel SYSTEM_START\nlabel " + name + "\npatch32 ktl.kbc 12 2\n";
  RegisteredGame game(src);
  ASSERT_EQ(StartSystemTask(), 0) << Errors();
  // The loader sets bucket 0's start to 0 instead of using the file's 2, so the lookup below still
  // finds the label.
  EXPECT_EQ(g_labelBuckets[0], 0u);
  EXPECT_GE(FindLabel(name.c_str(), static_cast<int32_t>(name.size())), 0);
}

TEST_F(Loader, ShortCommandTableIsPaddedAndEmptyDefinitionsParse) {
  // "commands none" leaves only these two definitions; "-" gives command 0 no name and no
  // arguments.
  RegisteredGame game(
      "option nocheck\ncommands none\ncommand 0 -\ncommand 1 one a:n b:t:3\n"
      "script 0\nlabel SYSTEM_START\n");
  ASSERT_EQ(StartSystemTask(), 0) << Errors();
  EXPECT_EQ(g_commandCount, 121u);
  EXPECT_STREQ(g_commandNames[0], "");
  EXPECT_EQ(g_commandArgCounts[0], 0);
  EXPECT_STREQ(g_commandNames[1], "one");
  EXPECT_STREQ(g_commandArgNames[1][1], "b");
  EXPECT_EQ(g_commandArgKinds[1][1], 1);
  // Argument "b:t:3" gives kind 1 and range 3.
  EXPECT_EQ(g_commandArgRanges[1][1], 3);
  EXPECT_STREQ(g_commandNames[120], "");
}

TEST_F(Loader, MissingFiles) {
  struct Case {
    const char* file;
    bool reported;
  };
  const Case cases[] = {{"kte.kbc", true},      {"ktc.kbc", true}, {"ktt.kbc", true},
                        {"ktt_list.kbc", true}, {"ktv.kbc", true}, {"ktl.kbc", true},
                        {"ktt00000.kbc", true}};
  for (const Case& c : cases) {
    platform.errors.clear();
    ResetErrorState();
    // Each case drops one required file from an otherwise valid game, and start-up must report
    // 104060.
    RegisteredGame game(std::string("script 0\nlabel SYSTEM_START\ndrop ") + c.file + "\n");
    EXPECT_NE(StartSystemTask(), 0) << c.file;
    EXPECT_EQ(HasError(104060), c.reported) << c.file << ": " << Errors();
    if (!c.reported) {
      EXPECT_TRUE(platform.errors.empty()) << c.file << ": " << Errors();
    }
  }
}

// Malformed files made in raw mode: each start-up fails with the error
// given (104010 is the refusal of a file that fails a check).
TEST_F(Loader, MalformedFilesAreRefused) {
  struct Case {
    const char* name;
    const char* source;
    uint32_t error;
  };
  const Case cases[] = {
      {"version 554", "ktt version=554", 105000},
      {"version 556", "ktt version=556", 105000},
      {"variable count wraps", "ktt n=4294967295", 104010},
      {"script number equals the count", "patch32 ktt_list.kbc 12 1", 901030},
      {"duplicate script number", "script 1\nlistentry 1 \"again.txt\"", 901030},
      {"list entry length past the end", "patch32 ktt_list.kbc 16 4294967295", 104010},
      {"list count past the end", "patch32 ktt_list.kbc 8 1000", 104010},
      {"command 200", "raw 200", 104010},
      {"command 121", "raw 121", 104010},
      {"argument id 100", "raw 104 {id=100 expr=1}", 104010},
      {"argument id 120", "raw 104 {id=120 expr=1}", 104010},
      {"expression type 0", "raw 104 {id=0 type=0 expr=1}", 104010},
      {"expression type 5", "raw 104 {id=0 type=5 expr=1}", 104010},
      {"operator 9", "raw 53 {id=0 op=9 expr=$1000} {id=1 expr=1}", 104010},
      {"record past the argument data", "raw 104 {id=0 len=1000 off=0}", 104010},
      {"record offset wraps", "raw 104 {id=0 len=16 off=4294967290 bytes=(42 01 00 01)}", 104010},
      {"more records than the section", "raw 104 argc=5 {id=0 expr=1}", 104010},
      {"if end target past the end", "raw 44 {id=0 expr=1} {len=0} {len=99}", 104010},
      {"loop end target past the end", "raw 55 {id=0 expr=1} {id=1 len=50}", 104010},
      {"call with 17 integer parameters", "raw 43 operand=136 {id=0 expr=\"x\"}", 104010},
      {"instruction size lies", "patch32 ktt00000.kbc 12 400", 104010},
      {"argument size not a multiple of 12", "patch32 ktt00000.kbc 16 13", 104010},
      {"line size lies", "patch32 ktt00000.kbc 24 0", 104010},
      {"data size past the end", "patch32 ktt00000.kbc 20 4294967295", 104010},
      {"script header truncated", "truncate ktt00000.kbc 20", 104010},
      {"wrong key", "key 0xCB53454E\nraw 53 {id=0 expr=$1000} {id=1 expr=1}", 104010},
      {"nine dimensions", "var 1000 int global dims 1 1 1 1 1 1 1 1 1", 104010},
      {"unknown variable type", "var 1000 7 global", 104010},
      {"variable number past the table", "var 1000 int global\nktt n=999", 900070},
      {"scope 2 definition past the table", "var 1000 int local(5)\nktt n=999", 900070},
      {"ktv truncated", "var 1000 int global dims 4\ntruncate ktv.kbc 20", 104010},
      {"ktc truncated", "truncate ktc.kbc 100", 104010},
      {"ktc without its key map", "truncate ktc.kbc 4600", 104010},
      {"ktc count past the end", "patch32 ktc.kbc 8 100000", 104010},
      {"ktl truncated", "truncate ktl.kbc 1040", 104010},
      {"ktl count past the end", "patch32 ktl.kbc 8 9999", 104010},
      {"label in a script the list lacks", "rawlabel far script=7 index=0", 104010},
      {"label past the end of its script", "rawlabel far script=0 index=2", 104010},
  };
  // The label file is replaced by a filler file of 2072 bytes, so SYSTEM_START cannot be found and
  // start-up fails with 108180.
  const std::string noStart = "drop ktl.kbc\nrawfile ktl.kbc " + std::string(2072, '0');
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The pointer from noStart.c_str() stays valid because noStart outlives the loop.
  all.push_back({"no SYSTEM_START", noStart.c_str(), 108180});
  for (const Case& c : all) {
    platform.errors.clear();
    ResetErrorState();
    // Each case is added after a small valid game; option nocheck lets the assembler write the
    // malformed data.
    std::string src = std::string("option nocheck\nvar 1000 int global\nscript 0\nlabel SYSTEM_START\nexit\n") + c.source + "\n";
    RegisteredGame game(src);
    // The game must assemble, so that the refusal comes from the loader and not from the
    // assembler.
    ASSERT_TRUE(game.assembled) << c.name << ": " << game.errors;
    EXPECT_NE(StartSystemTask(), 0) << c.name;
    EXPECT_TRUE(HasError(c.error)) << c.name << ": " << Errors();
    // Every refusal also sets g_quit.
    EXPECT_TRUE(g_quit.load()) << c.name;
  }
}

TEST_F(Loader, RefusedScriptStaysRefused) {
  // Start-up needs only script 0, so script 1's bad command 200 surfaces only when script 1 is
  // loaded.
  RegisteredGame game("option nocheck\nscript 0\nlabel SYSTEM_START\nscript 1\nraw 200\n");
  ASSERT_EQ(StartSystemTask(), 0) << Errors();
  EXPECT_EQ(LoadScriptFile(1), 0);
  EXPECT_TRUE(HasError(104010));
  ASSERT_NE(g_scripts[1], nullptr);
  // The refused script keeps a record marked as failed, and the next load of it returns 0 again.
  EXPECT_EQ(g_scripts[1]->failed, 1);
  EXPECT_EQ(LoadScriptFile(1), 0);
}

}  // namespace
