// Variable and math commands in assembled games: declarations, assignment,
// the math selectors, random numbers, CRC-32, number <-> text conversions,
// Shift-JIS substrings, width conversions, array edits and queries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "cmd_game.h"
#include "core/globals.h"
#include "script/cmd_var.h"
#include "script/variables.h"

namespace {

// あいう in CP932.
const char kAiu[] = "\x82\xa0\x82\xa2\x82\xa4";

}  // namespace

// Each math line writes one selector's result into its own element, so one frame checks them all:
// sin(π/6) = 0.5, cos 0 = 1, atan2(1, 1) = π/4, 2 to the 10th = 1024 and e from exp 1. The crc
// lines give the CRC-32 of their text, 0 for the empty text, and eval works out "2+3*(4-1)" as 2 +
// 9 = 11.
TEST(VarGame, MathSelectorsCrcAndTextExpressions) {
  CmdGame g(
      "var 1000 float global dims 12 as f\n"
      "var 1001 int global dims 4 as n\n",
      "  math target=f[0], sin=1, a=3.141592653589793/6\n"
      "  math target=f[1], cos=1, a=0\n"
      "  math target=f[2], atan2=1, a=1.0, b=1.0\n"
      "  math target=f[3], pow=1, a=2, b=10\n"
      "  math target=f[4], sqrt=1, a=2.0\n"
      "  math target=f[5], abs=1, a=-7/2\n"
      "  math target=f[6], abs=1, a=-2.5\n"
      "  math target=f[7], log=1, a=1.0\n"
      "  math target=f[8], sin=1, cos=1, a=0.0\n"  // sin wins over cos
      "  math target=f[9], exp=1, a=1.0\n"
      "  math target=n[0], crc=1, text=\"abc\"\n"
      "  math target=n[1], eval=1, text=\"2+3*(4-1)\"\n"
      "  math target=n[2], crc=1, text=\"\"\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  EXPECT_NEAR(g.Float(1000, 0), 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(g.Float(1000, 1), 1.0);
  EXPECT_NEAR(g.Float(1000, 2), M_PI / 4, 1e-12);
  EXPECT_DOUBLE_EQ(g.Float(1000, 3), 1024.0);
  EXPECT_NEAR(g.Float(1000, 4), std::sqrt(2.0), 1e-12);
  // The truncation happens before abs, so the float element ends up holding 3.0, not 3.5.
  EXPECT_DOUBLE_EQ(g.Float(1000, 5), 3.0) << "type 1: integer arithmetic, -7/2 = -3";
  EXPECT_DOUBLE_EQ(g.Float(1000, 6), 2.5) << "double operands give their absolute value too";
  EXPECT_DOUBLE_EQ(g.Float(1000, 7), 0.0);
  EXPECT_DOUBLE_EQ(g.Float(1000, 8), 0.0);
  EXPECT_NEAR(g.Float(1000, 9), M_E, 1e-12);
  EXPECT_EQ(g.Int(1001, 0), 891568578);
  EXPECT_EQ(g.Int(1001, 1), 11);
  EXPECT_EQ(g.Int(1001, 2), 0);
}

// r[0] to r[2] cover an ordinary range, reversed bounds (5, 1) and a single value. r[3] spans
// every 64-bit value and r[4] spans 2^32 values: these are the edges where the span b - a + 1
// wraps or reaches 32 bits.
TEST(VarGame, SeededRandomSequenceRepeatsAndStaysInRange) {
  const char* vars = "var 1000 int global dims 40 as r\n";
  std::string body =
      "  math target=r[0], random=1, a=1, b=6\n"
      "  math target=r[1], random=1, a=5, b=1\n"
      "  math target=r[2], random=1, a=3, b=3\n"
      "  math target=r[3], random=1, a=-9223372036854775807-1, b=9223372036854775807\n"
      "  math target=r[4], random=1, a=0, b=4294967295\n";
  // Thirty-five more draws in -3..3 give the range check and the repeat check enough values to
  // mean something.
  for (int i = 5; i < 40; ++i) body += "  math target=r[" + std::to_string(i) + "], random=1, a=-3, b=3\n";
  std::vector<int64_t> first;
  // Two fresh games seeded alike must give the same 40 values. The first run's values are kept for
  // that comparison and for the raw-output checks after the loop.
  for (int run = 0; run < 2; ++run) {
    CmdGame g(vars, body);
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    // Start-up seeded the generator from the clock; the test seeds it again.
    SeedRandom(5489);
    g.Frames(1);
    EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
    // MT19937 seeded with 5489 first gives 3499211612: 1 + that mod 6.
    EXPECT_EQ(g.Int(1000, 0), 3);
    // Reversed bounds still keep the value between them, whichever order they come in.
    EXPECT_GE(g.Int(1000, 1), 1);
    EXPECT_LE(g.Int(1000, 1), 5);
    // A one-value range, a = b = 3, gives 3. It still uses up one generator output, as shown by
    // outs[3] lining up with r[3].
    EXPECT_EQ(g.Int(1000, 2), 3);
    for (int i = 5; i < 40; ++i) {
      EXPECT_GE(g.Int(1000, i), -3);
      EXPECT_LE(g.Int(1000, i), 3);
    }
    std::vector<int64_t> seq;
    for (int i = 0; i < 40; ++i) seq.push_back(g.Int(1000, i));
    if (run == 0) {
      first = seq;
    } else {
      EXPECT_EQ(seq, first) << "the same seed gives the same sequence";
    }
  }
  // The full 64-bit range (which wraps to 0) takes the output as it is.
  std::mt19937 mt(5489);
  std::vector<uint32_t> outs;
  for (int i = 0; i < 5; ++i) outs.push_back(static_cast<uint32_t>(mt()));
  EXPECT_EQ(outs[0], 3499211612u);
  // With a = INT64_MIN and b = INT64_MAX the span wraps to 0, so the raw 32-bit output is added to
  // a unchanged. r[0] to r[2] took one output each, so r[3] gets outs[3].
  EXPECT_EQ(first[3], INT64_MIN + static_cast<int64_t>(outs[3]));
  // For a = 0 and b = 4294967295 the span is 2^32, larger than any 32-bit output, so the fifth
  // output is stored as it is.
  EXPECT_EQ(first[4], static_cast<int64_t>(outs[4]));
}

// convert goes from number to text when A is a number and from text to number when A is a text.
// B's type picks int or float for the result, so "-2.25" gives -2.25 in d and -2 in j[2].
TEST(VarGame, ConversionsBetweenNumbersAndTexts) {
  CmdGame g(
      "var 1000 int global init 42 as i\n"
      "var 1001 float global init 1.5 as f\n"
      "var 1002 text global dims 6 as s\n"
      "var 1003 int global dims 3 as j\n"
      "var 1004 float global as d\n"
      "var 1005 int global init -7 as neg\n",
      "  varutil a=i, b=s[0], convert=1\n"
      "  varutil a=f, b=s[1], convert=1\n"
      "  varutil a=neg, b=s[2], convert=1\n"
      "  s[3] = \"0x1F\"\n"
      "  s[4] = \"-2.25\"\n"
      "  s[5] = \"123\"\n"
      "  varutil a=s[3], b=j[0], convert=1\n"
      "  varutil a=s[4], b=d, convert=1\n"
      "  varutil a=s[5], b=j[1], convert=1\n"
      "  varutil a=s[4], b=j[2], convert=1\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  EXPECT_EQ(g.Text(1002, 0), "42");
  // A float becomes text with six decimals.
  EXPECT_EQ(g.Text(1002, 1), "1.500000");
  EXPECT_EQ(g.Text(1002, 2), "-7");
  // The "0x1F" prefix is read as hex: 1 * 16 + 15 = 31.
  EXPECT_EQ(g.Int(1003, 0), 31);
  EXPECT_DOUBLE_EQ(g.Float(1004), -2.25);
  EXPECT_EQ(g.Int(1003, 1), 123);
  EXPECT_EQ(g.Int(1003, 2), -2) << "a double text into an integer is truncated";
}

// Every case starts a fresh game, so an error from one body cannot reach the next. i and j are
// ints, s holds "12a" and t is empty.
TEST(VarGame, ConversionErrors) {
  struct Case {
    const char* body;
    uint32_t error;
  } cases[] = {
      {"  varutil a=i, b=j, convert=1\n", 108200},   // two numbers
      {"  varutil a=s, b=t, convert=1\n", 108200},   // two texts
      {"  varutil a=s, b=i, convert=1\n", 108210},   // "12a" is not a number
      {"  varutil a=i, b=s\n", 0},                  // no operation: nothing checked
  };
  for (const Case& c : cases) {
    CmdGame g(
        "var 1000 int global as i\nvar 1001 int global as j\n"
        "var 1002 text global init \"12a\" as s\nvar 1003 text global as t\n",
        c.body);
    ASSERT_TRUE(g.started) << c.body << g.assembleErrors << g.Errors();
    g.Frames(1);
    // A case with error 0 must run with no error at all, which shows that varutil without an
    // operation checks neither operand.
    if (c.error) {
      EXPECT_TRUE(g.HasError(c.error)) << c.body << g.Errors();
    } else {
      EXPECT_TRUE(g.fake.errors.empty()) << c.body << g.Errors();
    }
  }
}

// kAiu is three double-byte characters, and pos and count count characters from 1, not bytes. pos
// 0 and pos -5 both start at the first character. pos 4, one past the end, fails even with count
// 0, and a count that runs past the end fails rather than being cut.
TEST(VarGame, SubstringAndDeleteOnDoubleByteText) {
  struct Case {
    const char* args;
    const char* result;  // null: the error below
    uint32_t error;
  } cases[] = {
      {"substr=1, pos=2, count=1", "\x82\xa2", 0},
      {"substr=1, pos=1, count=1", "\x82\xa0", 0},
      {"substr=1, pos=0, count=1", "\x82\xa0", 0},
      {"substr=1, pos=-5, count=2", "\x82\xa0\x82\xa2", 0},
      {"substr=1, pos=2, count=0", "", 0},
      {"substr=1, pos=3, count=1", "\x82\xa4", 0},
      {"substr=1, pos=4, count=1", nullptr, 120010},
      {"substr=1, pos=4, count=0", nullptr, 120010},
      {"substr=1, pos=3, count=2", nullptr, 120020},
      {"delete=1, pos=2, count=1", "\x82\xa0\x82\xa4", 0},
      {"delete=1, pos=1, count=3", "", 0},
      {"delete=1, pos=4, count=1", nullptr, 120110},
      {"delete=1, pos=2, count=3", nullptr, 120120},
  };
  for (const Case& c : cases) {
    // Each case starts B at "old", so a failed case shows that B was not written.
    CmdGame g(std::string("var 1000 text global init \"") + kAiu + "\" as s\nvar 1001 text global init \"old\" as t\n",
              std::string("  varutil a=s, b=t, ") + c.args + "\n");
    ASSERT_TRUE(g.started) << c.args << g.assembleErrors << g.Errors();
    g.Frames(1);
    if (c.result) {
      EXPECT_TRUE(g.fake.errors.empty()) << c.args << g.Errors();
      EXPECT_EQ(g.Text(1001), c.result) << c.args;
    } else {
      EXPECT_TRUE(g.HasError(c.error)) << c.args << g.Errors();
      EXPECT_EQ(g.Text(1001), "old") << c.args;
    }
    EXPECT_EQ(g.Text(1000), kAiu) << "A is left as it was";
  }
  // Without B the result replaces A.
  CmdGame g(std::string("var 1000 text global init \"") + kAiu + "\" as s\n", "  varutil a=s, delete=1, pos=2, count=1\n");
  ASSERT_TRUE(g.started) << g.Errors();
  g.Frames(1);
  // Deleting the second character of あいう leaves あう, now written back into s itself.
  EXPECT_EQ(g.Text(1000), "\x82\xa0\x82\xa4");
}

// full and half turn single-byte characters into double-byte ones and back, so t[1] gets "A1"
// again. upper and lower change only single-byte letters. mbupper also turns \x82\x81 into
// \x82\x60 but leaves \x83\x61, whose trail byte is ASCII 'a', untouched, so these conversions
// step over whole characters rather than bytes.
TEST(VarGame, WidthAndCaseConversions) {
  CmdGame g(
      "var 1000 text global init \"A1\" as s\n"
      "var 1001 text global dims 7 as t\n"
      "var 1002 text global init \"Ab\\x82\\x81\\x83\\x61\" as m\n",
      "  varutil a=s, b=t[0], full=1\n"
      "  varutil a=t[0], b=t[1], half=1\n"
      "  varutil a=m, b=t[2], upper=1\n"
      "  varutil a=m, b=t[3], mbupper=1\n"
      "  varutil a=m, b=t[4], lower=1\n"
      "  varutil a=m, b=t[5], mblower=1\n"
      "  varutil a=s, full=1\n");  // no B: nothing stored
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  EXPECT_EQ(g.Text(1001, 0), "\x82\x60\x82\x50");
  EXPECT_EQ(g.Text(1001, 1), "A1");
  EXPECT_EQ(g.Text(1001, 2), "AB\x82\x81\x83\x61");
  EXPECT_EQ(g.Text(1001, 3), "AB\x82\x60\x83\x61");
  EXPECT_EQ(g.Text(1001, 4), "ab\x82\x81\x83\x61");
  // mblower leaves m's double-byte part as it is here, giving the same text as lower.
  EXPECT_EQ(g.Text(1001, 5), "ab\x82\x81\x83\x61");
  // The last line has no B, so s keeps "A1".
  EXPECT_EQ(g.Text(1000), "A1");
}

// insert=k shifts elements k onward up one place, drops the last and puts 0 or "" at k. remove=k
// shifts the rest down and clears the last, so removing the last index only clears it. resize=6
// then resize+=-3 leaves three text elements, and the first three survive.
TEST(VarGame, ArrayInsertDeleteAndResize) {
  CmdGame g(
      "var 1000 int global dims 5 as a\n"
      "var 1001 text global dims 4 as t\n"
      "var 1002 int global dims 2 2 as grid\n",
      "  a[0] = 10\n  a[1] = 20\n  a[2] = 30\n  a[3] = 40\n  a[4] = 50\n"
      "  varutil a=@a, insert=1\n"    // 10 0 20 30 40
      "  varutil a=@a, remove=3\n"    // 10 0 20 40 0
      "  varutil a=@a, remove=4\n"    // last: 10 0 20 40 0
      "  t[0] = \"p\"\n  t[1] = \"q\"\n  t[2] = \"r\"\n  t[3] = \"s\"\n"
      "  varutil a=@t, insert=0\n"    // "" p q r
      "  varutil a=@t, remove=1\n"    // "" q r ""
      "  varutil a=@t, resize=6\n"
      "  varutil a=@t, resize+=-3\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  const int64_t want[] = {10, 0, 20, 40, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.Int(1000, i), want[i]) << i;
  const VariableRecord* t = GetVariable(1001);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->dims[0], 3);
  EXPECT_EQ(g.Text(1001, 0), "");
  EXPECT_EQ(g.Text(1001, 1), "q");
  EXPECT_EQ(g.Text(1001, 2), "r");
}

// Every case must leave both arrays as declared. Positions outside 0..4 report 107010; this
// includes INT32_MIN and 2^32, which would be 0 if cut to 32 bits. The two-dimensional grid and
// sizes of 0 or below show one message box with no reported error, and 4000001 elements report
// 101100.
TEST(VarGame, ArrayEditsRefuseBadPositionsAndShapes) {
  struct Case {
    const char* body;
    uint32_t error;    // reported error, or 0
    size_t boxes;      // message boxes shown
  } cases[] = {
      {"  varutil a=@a, insert=5\n", 107010, 0},
      {"  varutil a=@a, insert=-1\n", 107010, 0},
      {"  varutil a=@a, remove=5\n", 107010, 0},
      {"  varutil a=@a, remove=-2147483648\n", 107010, 0},
      {"  varutil a=@a, remove=4294967296\n", 107010, 0},
      {"  varutil a=@grid, insert=0\n", 0, 1},
      {"  varutil a=@grid, remove=0\n", 0, 1},
      {"  varutil a=@grid, resize=9\n", 0, 1},
      {"  varutil a=@a, resize=0\n", 0, 1},
      {"  varutil a=@a, resize-=5\n", 0, 1},
      {"  varutil a=@a, resize=4000001\n", 101100, 0},
  };
  for (const Case& c : cases) {
    CmdGame g("var 1000 int global dims 5 init 7 as a\nvar 1001 int global dims 2 2 init 3 as grid\n", c.body);
    ASSERT_TRUE(g.started) << c.body << g.assembleErrors << g.Errors();
    g.Frames(1);
    if (c.error) {
      EXPECT_TRUE(g.HasError(c.error)) << c.body << g.Errors();
    } else {
      EXPECT_TRUE(g.fake.errors.empty()) << c.body << g.Errors();
    }
    // A refused shape or size shows exactly one box; a bad position shows none.
    EXPECT_EQ(g.fake.boxes.size(), c.boxes) << c.body;
    if (!g.fake.boxes.empty()) {
      EXPECT_EQ(g.fake.boxes[0].caption, "<null>");
    }
    // Nothing moved or changed size.
    EXPECT_EQ(GetVariable(1000)->dims[0], 5) << c.body;
    EXPECT_EQ(GetVariable(1001)->dims[0], 2) << c.body;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(g.Int(1000, i), 7) << c.body;
  }
}

// t holds "pear", "apple", "\x82\xa0z", "apple". search returns the first matching index at or
// after from, or -1 when none matches, and a from below 0 starts at 0. min returns the index of
// the smallest text in byte order: "apple" at 1, or at 3 when starting from 2. t[2] counts 2 for
// both length and width, and code reads its first double-byte character as 0x82a0.
TEST(VarGame, VariableQueries) {
  CmdGame g(
      "var 1000 int global dims 5 as a\n"
      "var 1001 text global dims 4 as t\n"
      "var 1002 int global dims 16 as r\n"
      "var 1003 float global dims 3 as f\n"
      "var 1004 int global dims 2 3 as grid\n",
      "  a[0] = 5\n  a[1] = 9\n  a[2] = 5\n"
      "  t[0] = \"pear\"\n  t[1] = \"apple\"\n  t[2] = \"\\x82\\xa0z\"\n  t[3] = \"apple\"\n"
      "  f[2] = 2.0\n"
      "  varutil a=@a\n"
      "  varinfo a=@a, result=r[0], search=1, intval=5\n"
      "  varinfo a=@a, result=r[1], search=1, intval=5, from=1\n"
      "  varinfo a=@a, result=r[2], search=1, intval=77\n"
      "  varinfo a=@a, result=r[3], search=1, intval=5, from=-100\n"
      "  varinfo a=@t, result=r[4], search=1, text=\"apple\"\n"
      "  varinfo a=@f, result=r[5], search=1, floatval=2\n"
      "  varinfo a=@t, result=r[6], min=1\n"
      "  varinfo a=@t, result=r[7], min=1, from=2\n"
      "  varinfo a=@t, result=r[8], min=1, from=7, to=9\n"
      "  varinfo a=t[2], result=r[9], length=1\n"
      "  varinfo a=t[2], result=r[10], width=1\n"
      "  varinfo a=t[2], result=r[11], code=1\n"
      "  varinfo a=@grid, result=r[12], dims=1\n"
      "  varinfo a=@grid, result=r[13], dim2=1\n"
      "  varinfo a=@t, result=r[14], type=1, length=1\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  const int64_t want[] = {0, 2, -1, 0, 1, 2, 1, 3, 7, 2, 2, 0x82a0, 2, 3, 3};
  // Fifteen results, r[0] to r[14], are checked against want; r[15] is never written.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(g.Int(1002, i), want[i]) << "r[" << i << "]";
}

// width on t[1], which was never given a text, reports 101450. A text query or substr on an int
// array reports 108220.
TEST(VarGame, QueryErrors) {
  struct Case {
    const char* body;
    uint32_t error;
  } cases[] = {
      {"  varinfo a=t[1], result=r, width=1\n", 101450},
      {"  varinfo a=@a, result=r, length=1\n", 108220},
      {"  varutil a=@a, b=t, substr=1, pos=1, count=1\n", 108220},
  };
  for (const Case& c : cases) {
    CmdGame g("var 1000 int global dims 2 as a\nvar 1001 text global dims 2 as t\nvar 1002 int global as r\n", c.body);
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    g.Frames(1);
    EXPECT_TRUE(g.HasError(c.error)) << c.body << g.Errors();
  }
}

// dim redeclares a as 3 x 4 with every element 7. Division and modulo by zero leave the target as
// it was and report nothing, and let @w sets every element of w.
TEST(VarGame, DeclarationsAndAssignment) {
  CmdGame g(
      "var 1000 int global as a\n"
      "var 1001 float global as f\n"
      "var 1002 text global as t\n"
      "var 1003 int global dims 3 init 4 as w\n"
      "var 1004 float global init 1.0 as g\n",
      "  dim int a[3][4] = 7\n"
      "  dim float f[2] = 1.5\n"
      "  dim text t[2] = \"x\"\n"
      "  a[1][2] += 5\n"
      "  a[0][0] /= 0\n"
      "  a[0][1] %= 0\n"
      "  a[0][2] *= -1\n"
      "  f[1] /= 2\n"
      "  f[0] += 1/2\n"  // double targets compute in double arithmetic
      "  t[1] += \"yz\"\n"
      "  let @w = 9\n"
      "  g /= 0.0\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  const VariableRecord* a = GetVariable(1000);
  EXPECT_EQ(a->dimCount, 2);
  EXPECT_EQ(a->dims[0], 3);
  EXPECT_EQ(a->dims[1], 4);
  EXPECT_EQ(a->count, 12);
  // Elements are laid out row by row: a[1][2] is 1 * 4 + 2 = 6, and 7 + 5 = 12.
  EXPECT_EQ(g.Int(1000, 6), 12);
  // a[0][0] /= 0 left the element at 7.
  EXPECT_EQ(g.Int(1000, 0), 7);
  EXPECT_EQ(g.Int(1000, 1), 7);
  EXPECT_EQ(g.Int(1000, 2), -7);
  EXPECT_EQ(g.Int(1000, 11), 7);
  // 1.5 + 0.5 = 2.0, because 1/2 is computed in double for a double target.
  EXPECT_DOUBLE_EQ(g.Float(1001, 0), 2.0);
  // 1.5 / 2 = 0.75.
  EXPECT_DOUBLE_EQ(g.Float(1001, 1), 0.75);
  EXPECT_EQ(g.Text(1002, 0), "x");
  EXPECT_EQ(g.Text(1002, 1), "xyz");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(g.Int(1003, i), 9);
  // g /= 0.0 leaves 1.0 in place instead of storing an infinity.
  EXPECT_DOUBLE_EQ(g.Float(1004), 1.0);
}

// Each body runs in a fresh game. Declaring var 108 gives the write to $108 a variable to be
// refused as read-only.
TEST(VarGame, AssignmentAndDeclarationErrors) {
  struct Case {
    const char* body;
    uint32_t error;
  } cases[] = {
      {"  t *= 3\n", 101140},
      {"  t -= \"a\"\n", 101140},
      {"  dim int a[4294967301] = 0\n", 101100},  // 2^32 + 5 is not 5
      {"  dim int a[0] = 0\n", 101110},
      {"  dim int a[-3] = 0\n", 101110},
      {"  $108 = 1\n", 101150},                   // a read-only built-in
  };
  for (const Case& c : cases) {
    CmdGame g("var 108 int global\nvar 1000 int global as a\nvar 1001 text global init \"q\" as t\n", c.body);
    ASSERT_TRUE(g.started) << c.body << g.assembleErrors << g.Errors();
    g.Frames(1);
    EXPECT_TRUE(g.HasError(c.error)) << c.body << g.Errors();
  }
}

TEST(VarGame, TextAppendStopsBeforeTheBufferLimit) {
  // An element of 4090 bytes: appending a literal whose compiled expression
  // makes 4096 or more changes nothing; a shorter total appends.
  std::string long4090(4090, 'k');
  CmdGame g("var 1000 text global dims 2 as t\n",
            "  t[0] = \"" + long4090 + "\"\n  t[1] = \"" + long4090.substr(2) + "\"\n  t[0] += \"abcd\"\n  t[1] += \"a\"\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  EXPECT_EQ(g.Text(1000, 0).size(), 4090u) << "4090 + 4 would fit, but the compiled expression is longer";
  EXPECT_EQ(g.Text(1000, 1).size(), 4089u) << "4088 + the quoted literal's 6 bytes stay below 4096";
}

namespace {

// These record what the builtin store hooks were asked to do: engine values in call order, and the
// last hold and press count stored for each key.
std::vector<std::pair<uint32_t, int64_t>> g_engineValues;
// What keyDown reports for every key; the tests set it before each store.
bool g_keyIsDown = false;
std::map<uint32_t, int64_t> g_holdCounts, g_pressCounts;

// Installs recording hooks in g_builtinStoreHooks and empties the records. The destructor calls
// ResetBuiltinStoreHooks, so later tests stop writing into these globals.
struct StoreHooks {
  StoreHooks() {
    g_engineValues.clear();
    g_holdCounts.clear();
    g_pressCounts.clear();
    g_keyIsDown = false;
    g_builtinStoreHooks.setEngineValue = [](uint32_t n, int64_t v) { g_engineValues.push_back({n, v}); };
    g_builtinStoreHooks.keyDown = [](uint32_t) { return g_keyIsDown; };
    g_builtinStoreHooks.setKeyHoldCount = [](uint32_t k, int64_t v) { g_holdCounts[k] = v; };
    g_builtinStoreHooks.setKeyPressCount = [](uint32_t k, int64_t v) { g_pressCounts[k] = v; };
  }
  ~StoreHooks() { ResetBuiltinStoreHooks(); }
};

}  // namespace

// With keymap identity, $147 lands on key 0 and $409 on key 128. g_keyIsDown stays false, so every
// hold-count store follows the key-up rule.
TEST(VarGame, WritableBuiltins) {
  StoreHooks hooks;
  CmdGame g(
      "var 15 int global\nvar 117 int global\nvar 144 int global dims 1024\nvar 147 int global\n"
      "var 280 int global dims 200\nvar 409 int global\nvar 276 int global dims 100\n"
      "var 1000 int global init 1 as x\nvar 1001 float global init 0.5 as y\nvar 1002 text global as s\n"
      "var 50 int global dims 1\nvar 122 text global\nvar 128 text global\n"
      "keymap identity\n",
      "  $15 = 0\n"
      "  $117 = 0x1FF\n"
      "  $144[5] = 5\n"      // key up: a positive count stores 0
      "  $144[6] = -5\n"     // key up: a negative one is kept
      "  $144[1023] = -1\n"
      "  $147 = -2\n"        // key g_keyCodeMap[0]
      "  $280[33] = -3\n"    // joystick 1, button 1: key 388 + 36 + 1
      "  $276[99] = -4\n"   // key 384 + 36 x 99: outside the key table, ignored
      "  $409 = 6\n"         // press count of g_keyCodeMap[128]
      "  $122 = \"msg\"\n"
      "  $128 = \"W0.layer\"\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  // Only $15 and $117 reach setEngineValue, in script order, and 0x1FF arrives as 0xFF, its low 8
  // bits.
  EXPECT_EQ(g_engineValues, (std::vector<std::pair<uint32_t, int64_t>>{{15, 0}, {117, 0xFF}}));
  // $280[33] maps to 388 + 36 + 1 = 425. $276[99] would map to 384 + 3564 = 3948, past key 1023,
  // so it leaves no entry.
  EXPECT_EQ(g_holdCounts, (std::map<uint32_t, int64_t>{{5, 0}, {6, -5}, {1023, -1}, {0, -2}, {425, -3}}));
  EXPECT_EQ(g_pressCounts, (std::map<uint32_t, int64_t>{{128, 6}}));
  // $122 keeps its text as an ordinary variable.
  EXPECT_EQ(g.Text(122), "msg");
}

// While the key is up, only negative values are kept and positive ones store 0. While it is down,
// only positive values are kept and negative ones store 0. Zero always stores 0.
TEST(VarGame, KeyCounterFollowsTheKeyState) {
  StoreHooks hooks;
  struct Case {
    bool down;
    int64_t value, stored;
  } cases[] = {{false, 5, 0}, {false, -5, -5}, {true, 5, 5}, {true, -5, 0}, {false, 0, 0}, {true, 0, 0}};
  for (const Case& c : cases) {
    g_keyIsDown = c.down;
    SetKeyCounterVar(10, c.value);
    EXPECT_EQ(g_holdCounts[10], c.stored) << c.down << " " << c.value;
  }
  g_holdCounts.clear();
  // Keys -1 and 1024 fall outside 0..1023 and store nothing.
  SetKeyCounterVar(-1, 3);
  SetKeyCounterVar(1024, 3);
  EXPECT_TRUE(g_holdCounts.empty());
}

TEST(VarGame, ProjectPositionBranches) {
  // One variable pair, filled per case; D[k] = k + 1 unless set.
  FakePlatform fake;
  ASSERT_EQ(AllocVariableTable(1002), 0);
  VariableRecord* iv = GetVariable(1000);
  VariableRecord* dv = GetVariable(1001);
  iv->dimCount = dv->dimCount = 1;
  iv->dims[0] = 8;
  dv->dims[0] = 35;
  PlanInputsChanged();
  ASSERT_EQ(AllocIntVariable(1000, 0), 0);
  ASSERT_EQ(AllocFloatVariable(1001, 0), 0);
  // D[31] to D[34] stay 0; SystemValues writes its results into slots among these.
  for (int k = 0; k < 31; ++k) SetVarElementFloat(1001, k, k + 1);
  auto D = [](int k) { return static_cast<double>(k + 1); };
  auto pow2 = [](double x) { return std::pow(2.0, x / 100); };

  // I[7] != 0.
  SetVarElementNumber(1000, 7, 1);
  // With I[7] set, x = D13 - D18 * D16 / 100 = 14 - 19 * 17 / 100 = 10.77, and sy is D17 = 18.
  ProjectedPosition r = ProjectPosition(1000, 1001);
  EXPECT_DOUBLE_EQ(r.x, D(13) - D(18) * D(16) / 100);
  EXPECT_DOUBLE_EQ(r.sy, D(17));
  // Clearing I[7] lets the following blocks reach the other branches.
  SetVarElementNumber(1000, 7, 0);

  // I[1] == I[2]: only the first terms and the final scale.
  const double p = D(20) / 100, q = D(21) / 100;
  const double s1 = pow2(D(27) - D(8) + D(5) + D(30));
  const double s2 = pow2(D(27) - D(15) + D(5) + D(30));
  // I[5] = 4 adds 4 * 0.5 = 2 to x.
  SetVarElementNumber(1000, 5, 4);
  r = ProjectPosition(1000, 1001);
  double x = (D(6) - D(9) - (D(3) + D(28)) * p) * s1 + D(11) * p + 4 * 0.5;
  x += D(18) * (100 - D(16)) * s2 / 100;
  EXPECT_NEAR(r.x, x, 1e-9 * std::fabs(x));
  EXPECT_NEAR(r.sx, D(16) * s2, 1e-12 * D(16) * s2);

  // I[1] != I[2], I[4] == 0.
  SetVarElementNumber(1000, 1, 1);
  r = ProjectPosition(1000, 1001);
  double y = (D(7) - D(10) - (D(4) + D(29)) * q) * s1 + D(12) * q;
  y += D(10) * s1 + (D(14) * q - D(19)) * s2;
  y += D(19) * (100 - D(17)) * s2 / 100;
  EXPECT_NEAR(r.y, y, 1e-9 * std::fabs(y));

  // I[4] != 0: a third scale.
  SetVarElementNumber(1000, 4, 1);
  r = ProjectPosition(1000, 1001);
  const double s3 = pow2(D(27) - D(24) + D(5) + D(30));
  double x3 = (D(6) - D(9) - (D(3) + D(28)) * p) * s1 + D(11) * p + 4 * 0.5 + D(9) * s1;
  x3 += ((D(13) + D(22)) * p - D(18) - D(25)) * s3;
  x3 += D(18) * (100 - D(16)) * s3 / 100;
  EXPECT_NEAR(r.x, x3, 1e-9 * std::fabs(x3));
  EXPECT_NEAR(r.sy, D(17) * s3, 1e-12 * D(17) * s3);
  FreeVariableTable();
}

// With iv[7] = 1 the first branch applies. dv[31] = 50 - dv[18] * 100 / 100 = 50, because dv[18]
// is 0, and dv[34] = dv[17] = 200. The second call passes a 33-element array, whose slots stop at
// 32.
TEST(VarGame, SystemValuesWritesTheFourResults) {
  CmdGame g("var 1000 int global dims 8 as iv\nvar 1001 float global dims 35 as dv\nvar 1002 float global dims 33 as short\n",
            "  iv[7] = 1\n  dv[13] = 50.0\n  dv[16] = 100.0\n  dv[17] = 200.0\n"
            "  systemvalues ints=@iv, doubles=@dv\n"
            "  systemvalues ints=@iv, doubles=@short\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  EXPECT_DOUBLE_EQ(g.Float(1001, 31), 50.0);
  EXPECT_DOUBLE_EQ(g.Float(1001, 33), 100.0);
  EXPECT_DOUBLE_EQ(g.Float(1001, 34), 200.0);
  // The shorter array reports no error, and its element 32 reads 0.
  EXPECT_DOUBLE_EQ(g.Float(1002, 32), 0.0);  // only elements it has
}
