// The assembler: file layout, the byte code it writes, label tables, the
// disassembler round trip, diagnostics with file and line, and raw mode.
#include <gtest/gtest.h>

#include <cstring>

#include "core/hash.h"
#include "core/scramble.h"
#include "support/test_platform.h"
#include "tools/ktasm/ktasm.h"

namespace {

// memcpy reads the four bytes in host byte order without needing aligned access.
uint32_t U32(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x;
  memcpy(&x, v.data() + at, 4);
  return x;
}

// The unscrambled sections of a compiled script.
struct Sections {
  // The four sections of a compiled script file, in the order they follow its header.
  std::vector<uint8_t> instrs, args, data, lines;
};

Sections Unscramble(const std::vector<uint8_t>& file, uint32_t keyValue = SCRIPT_KEY_VALUE) {
  uint8_t key[4];
  MakeScriptKey(keyValue, key);
  Sections s;
  size_t at = 32;
  std::vector<uint8_t>* secs[4] = {&s.instrs, &s.args, &s.data, &s.lines};
  for (int i = 0; i < 4; ++i) {
    uint32_t n = U32(file, 12 + 4 * i);
    secs[i]->assign(file.begin() + at, file.begin() + at + n);
    XorScriptSection(secs[i]->data(), n, key);
    at += n;
  }
  return s;
}

// Covers each kind of variable declaration and a script with a name and info value, plus if, loop,
// break, call with arguments, goto and return.
const char kGame[] = R"(
var 53 int global dims 17
var 1000 int global init 0 as n
var 1001 text keep init "abc" as t
var 1002 float local(0) group=2 init 1.5
script 0 "main.txt" info=42
label SYSTEM_START
  n = 1
  loop 3
    if n > 2
      break
    end
  endloop
  call sub ints(1, 2) floats(2.5) texts("x")
  goto SYSTEM_START
label sub
  return ints($53[1] * 2)
)";

TEST(Ktasm, WritesEveryFileOfTheGame) {
  ktasm::Result r = ktasm::AssembleText(kGame);
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : r.files) names.push_back(name);
  // The expected names are listed in the order r.files iterates.
  EXPECT_EQ(names, (std::vector<std::string>{"ktbin\\ktc.kbc", "ktbin\\ktcfg.kbc", "ktbin\\kte.kbc", "ktbin\\ktl.kbc",
                                             "ktbin\\ktt.kbc", "ktbin\\ktt00000.kbc", "ktbin\\ktt_list.kbc",
                                             "ktbin\\ktv.kbc"}));
  const auto& ktt = r.files["ktbin\\ktt.kbc"];
  // Offset 4 is the field that raw mode's "ktt version=" sets; 555 is the value written without
  // it.
  EXPECT_EQ(U32(ktt, 4), 555u);
  EXPECT_EQ(U32(ktt, 8), 1002u);  // the highest variable number
  EXPECT_EQ(U32(r.files["ktbin\\ktc.kbc"], 8), 121u);
  const auto& list = r.files["ktbin\\ktt_list.kbc"];
  // Script list: count 1 at 8, script number 0 at 12, name length 8 at 16, the name at 20, and the
  // info value 16 bytes after the name, at 20 + 8 + 16 = 44.
  EXPECT_EQ(U32(list, 8), 1u);
  EXPECT_EQ(U32(list, 12), 0u);
  EXPECT_EQ(U32(list, 16), 8u);
  EXPECT_EQ(std::string(list.begin() + 20, list.begin() + 28), "main.txt");
  EXPECT_EQ(U32(list, 20 + 8 + 16), 42u);
}

TEST(Ktasm, AssignmentMatchesTheWorkedExample) {
  ktasm::Result r = ktasm::AssembleText("script 0\nlabel SYSTEM_START\n@line 1\n$1000 = 2 + 3\n");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  const auto& f = r.files["ktbin\\ktt00000.kbc"];
  // One instruction, then section sizes 4, 24, 17 and 4: a 4-byte instruction, two 12-byte
  // argument records, the data bytes, and one 4-byte line entry.
  EXPECT_EQ(U32(f, 8), 1u);
  EXPECT_EQ(U32(f, 12), 4u);
  EXPECT_EQ(U32(f, 16), 24u);
  EXPECT_EQ(U32(f, 20), 17u);
  EXPECT_EQ(U32(f, 24), 4u);
  Sections s = Unscramble(f);
  // The second byte is the argument count, as the raw-mode test also shows with argc=3.
  EXPECT_EQ(s.instrs, (std::vector<uint8_t>{0x35, 2, 0, 0}));
  EXPECT_EQ(s.args, (std::vector<uint8_t>{0, 0, 1, 0, 6, 0, 0, 0, 0, 0, 0, 0,  //
                                          1, 0, 1, 0, 11, 0, 0, 0, 6, 0, 0, 0}));
  EXPECT_EQ(s.data, (std::vector<uint8_t>{0x48, 3, 0, 0, 0xE8, 3, 0x42, 1, 0, 2, 0x42, 1, 0, 3, 0x2B, 0, 0}));
  EXPECT_EQ(s.lines, (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST(Ktasm, FlowControlTargetsAndCallOperand) {
  ktasm::Result r = ktasm::AssembleText(R"(script 0
label SYSTEM_START
if $1000 = 1
  $1000 = 2
elif $1000 = 2
  $1000 = 3
else
  $1000 = 4
end
loop 3
  label inner
endloop
call sub ints(1, 2) floats(2.5) texts("x")
label sub
return
)");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  Sections s = Unscramble(r.files["ktbin\\ktt00000.kbc"]);
  // 0 if, 1 assign, 2 else, 3 elseif, 4 assign, 5 else, 6 assign, 7 end,
  // 8 loop, 9 endloop, 10 call, 11 return.
  std::vector<uint8_t> cmds;
  // Keeps the first byte of each 4-byte instruction, the command number.
  for (size_t i = 0; i < s.instrs.size(); i += 4) cmds.push_back(s.instrs[i]);
  EXPECT_EQ(cmds, (std::vector<uint8_t>{44, 53, 45, 11, 53, 45, 53, 48, 55, 58, 43, 79}));
  // Argument records are 12 bytes each, and a jump target is at offset 4 within its record.
  EXPECT_EQ(U32(s.args, 12 * 1 + 4), 3u);  // if: else target = the elseif
  EXPECT_EQ(U32(s.args, 12 * 2 + 4), 7u);  // if: end target = the block end
  // elseif (records 5, 6 after if 3 + assign 2): next target = the else body
  EXPECT_EQ(U32(s.args, 12 * 6 + 4), 6u);
  // loop (records 11, 12): end target = its endloop
  EXPECT_EQ(U32(s.args, 12 * 12 + 4), 9u);
  // call operand: 2 ints, 1 double, 1 text.
  EXPECT_EQ(s.instrs[10 * 4 + 2] | (s.instrs[10 * 4 + 3] << 8), 0x4210);
  // The label inside the loop carries its depths.
  const auto& ktl = r.files["ktbin\\ktl.kbc"];
  // Label records start after a 12-byte header and 256 four-byte bucket starts: 12 + 1024 = 1036.
  size_t at = 1036;
  bool found = false;
  for (uint32_t i = 0; i < U32(ktl, 8); ++i) {
    // Each record is a length byte, the name, the 4-byte key, the 4-byte instruction index, then
    // bytes that include the block and loop depths, 13 + length bytes in all.
    uint8_t l = ktl[at];
    std::string name(ktl.begin() + at + 1, ktl.begin() + at + 1 + l);
    if (name == "inner") {
      found = true;
      EXPECT_EQ(U32(ktl, at + 1 + l + 4), 9u);  // instruction index
      EXPECT_EQ(ktl[at + 1 + l + 10], 0);        // block depth
      EXPECT_EQ(ktl[at + 1 + l + 11], 1);        // loop depth
    }
    at += 13 + l;
  }
  EXPECT_TRUE(found);
}

TEST(Ktasm, LabelTableIsSortedByKeyWithBucketStarts) {
  // Fixed values pin the key function, so any change to it shows up here.
  EXPECT_EQ(ktasm::LabelKey("a"), 0x92685F5Eu);
  EXPECT_EQ(ktasm::LabelKey(""), 0u);
  std::string src = "script 0\nlabel SYSTEM_START\n";
  // Forty labels plus SYSTEM_START give the 41 records checked below.
  for (int i = 0; i < 40; ++i) src += "label L" + std::to_string(i) + "\n";
  ktasm::Result r = ktasm::AssembleText(src);
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  const auto& ktl = r.files["ktbin\\ktl.kbc"];
  uint32_t n = U32(ktl, 8);
  ASSERT_EQ(n, 41u);
  std::vector<uint32_t> keys;
  size_t at = 1036;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t l = ktl[at];
    uint32_t key = U32(ktl, at + 1 + l);
    // Each stored key is MurmurHash2 of the name bytes as stored in the record.
    EXPECT_EQ(key, MurmurHash2(ktl.data() + at + 1, l));
    keys.push_back(key);
    at += 13 + l;
  }
  // The records must end exactly at the end of the file.
  EXPECT_EQ(at, ktl.size());
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t start = U32(ktl, 12 + 4 * b);
    // Bucket b starts at the first label whose key has a top byte of at least b; every label
    // before that start has a smaller top byte.
    for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(i >= start, (keys[i] >> 24) >= b) << "bucket " << b << " label " << i;
  }
}

TEST(Ktasm, DumpAssemblesBackToTheSameBytes) {
  ktasm::Result r = ktasm::AssembleText(kGame);
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  std::string text = ktasm::DumpFiles(r.files);
  ktasm::Result again = ktasm::AssembleText(text);
  ASSERT_TRUE(again.ok()) << again.ErrorText() << text;
  EXPECT_EQ(again.files, r.files) << text;

  // A different key scrambles differently and still round-trips.
  ktasm::Options other;
  other.scriptKey = 0x01020304;
  ktasm::Result keyed = ktasm::AssembleText(kGame, other);
  ASSERT_TRUE(keyed.ok());
  EXPECT_NE(keyed.files["ktbin\\ktt00000.kbc"], r.files["ktbin\\ktt00000.kbc"]);
  // The dump is given the same key the files were scrambled with, and it assembles back to the
  // same bytes.
  ktasm::Result keyedAgain = ktasm::AssembleText(ktasm::DumpFiles(keyed.files, other.scriptKey));
  EXPECT_EQ(keyedAgain.files, keyed.files);
}

TEST(Ktasm, SourceErrorsNameFileAndLine) {
  struct Case {
    const char* source;
    uint32_t line;
    const char* fragment;
  };
  const Case cases[] = {
      {"script 0\nlabel SYSTEM_START\nwait frams=1\n", 3, "no argument 'frams'"},
      {"script 0\nlabel SYSTEM_START\nif 1\n", 3, "'if' without 'end'"},
      {"script 0\nlabel SYSTEM_START\nendloop\n", 3, "'endloop' without 'loop'"},
      {"script 0\nlabel SYSTEM_START\ngoto nowhere\n", 3, "no label 'nowhere'"},
      {"script 0\nlabel SYSTEM_START\n$1000 = (1 + \n", 3, "expected"},
      {"script 0\nlabel SYSTEM_START\nfrobnicate\n", 3, "unknown statement"},
      {"var 1000 int global dims 1 1 1 1 1 1 1 1 1\n", 1, "at most 8 dimensions"},
      {"script 0\nlabel A\n", 0, "SYSTEM_START"},
      {"script 1\nlabel SYSTEM_START\n", 0, "script numbers"},
  };
  for (const Case& c : cases) {
    // The file name passed here is the one the errors must carry.
    ktasm::Result r = ktasm::AssembleText(c.source, {}, "game.kas");
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.errors[0].line, c.line) << c.source;
    EXPECT_NE(r.errors[0].message.find(c.fragment), std::string::npos) << r.ErrorText();
    EXPECT_EQ(r.errors[0].file, c.line ? "game.kas" : r.errors[0].file);
  }
}

TEST(Ktasm, RawModeWritesWhatItIsTold) {
  // With nocheck, the duplicate script 0, the raw instruction and the nine dimensions are all
  // written, although the normal checks reject nine dimensions.
  ktasm::Result r = ktasm::AssembleText(R"(option nocheck
ktt version=556
script 0
script 0
label SYSTEM_START
raw 200 argc=3 {id=120 type=0 op=9 expr=1}
var 1000 int global dims 1 1 1 1 1 1 1 1 1
patch32 ktt_list.kbc 8 7
truncate ktl.kbc 20
)");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  EXPECT_EQ(U32(r.files["ktbin\\ktt.kbc"], 4), 556u);
  EXPECT_EQ(U32(r.files["ktbin\\ktt_list.kbc"], 8), 7u);
  EXPECT_EQ(r.files["ktbin\\ktl.kbc"].size(), 20u);
  Sections s = Unscramble(r.files["ktbin\\ktt00000.kbc"]);
  EXPECT_EQ(s.instrs, (std::vector<uint8_t>{200, 3, 0, 0}));
  EXPECT_EQ(s.args[0], 120);
  EXPECT_EQ(s.args[2], 0);
  EXPECT_EQ(s.args[3], 9);
  EXPECT_EQ(r.files["ktbin\\ktv.kbc"][10 + 7], 9);  // nine dimensions
}

TEST(Ktasm, ExpressionsCompileToPostfix) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
    uint8_t type;
  };
  const Case cases[] = {
      {"1 + 2 * 3", {'B', 1, 0, 1, 'B', 1, 0, 2, 'B', 1, 0, 3, '*', 0, 0, '+', 0, 0}, 1},
      {"(1 + 2) * 3", {'B', 1, 0, 1, 'B', 1, 0, 2, '+', 0, 0, 'B', 1, 0, 3, '*', 0, 0}, 1},
      {"-300", {'W', 2, 0, 0xD4, 0xFE}, 1},
      {"0xFFFFFFFFFFFFFFFF", {'B', 1, 0, 0xFF}, 1},
      {"1.5", {'F', 8, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}, 2},
      {"\"a\\\\b\"", {'M', 6, 0, '"', 'a', '\\', '\\', 'b', '"'}, 1},
      {"\"say \\\"hi\\\"\"", {'M', 10, 0, '\'', 's', 'a', 'y', ' ', '"', 'h', 'i', '"', '\''}, 1},
      {"$1003[1][2]", {'V', 3, 0, 0, 0xEB, 3, 'B', 1, 0, 1, 'B', 1, 0, 2, ')', 0, 0}, 1},
      {"`$1000", {'H', 3, 0, '`', 0xE8, 3}, 1},
      {"@$1000", {'v', 3, 0, 0, 0xE8, 3}, 1},
      {"str(1) = num(\"2\")", {'B', 1, 0, 1, 's', 0, 0, 'M', 3, 0, '"', '2', '"', 'i', 0, 0, '=', 0, 0}, 1},
      {"1 && 0 || 1 != 2", {'B', 1, 0, 1, 'B', 1, 0, 0, '&', 0, 0, 'B', 1, 0, 1, 'B', 1, 0, 2, '!', 0, 0, '|', 0, 0}, 1},
      {"6 & 3 | 1 ^ 2", {'B', 1, 0, 6, 'B', 1, 0, 3, 'A', 0, 0, 'B', 1, 0, 1, 'B', 1, 0, 2, '^', 0, 0, 'O', 0, 0}, 1},
      {"1 <= 2 >= 3", {'B', 1, 0, 1, 'B', 1, 0, 2, 'S', 0, 0, 'B', 1, 0, 3, 'Z', 0, 0}, 1},
      {"bytes(2b 00 00)", {'+', 0, 0}, 1},
  };
  // Only the float literal gives type 2; every other case, strings and comparisons included, gives
  // 1.
  for (const Case& c : cases) {
    std::vector<uint8_t> out;
    std::string error;
    uint8_t type = 0;
    ASSERT_TRUE(ktasm::CompileExpression(c.text, out, error, &type)) << c.text << ": " << error;
    EXPECT_EQ(out, c.bytes) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
  }
}

}  // namespace
