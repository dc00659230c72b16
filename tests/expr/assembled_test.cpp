// Expressions written infix and assembled by ktasm, evaluated by the engine.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "script/expr.h"
#include "script/variables.h"
#include "support/bytecode.h"
#include "support/test_platform.h"
#include "tools/ktasm/ktasm.h"

namespace {

// Kind picks the evaluator a case runs through and the expected field it is compared with; an
// Error case compares only the number of the reported error.
enum class Kind { Int, Double, Text, Error };

// One infix source and its expected result; only the field that matches kind is read, and the rest
// keep their defaults.
struct Case {
  const char* source;
  Kind kind;
  int64_t i = 0;
  double d = 0;
  const char* text = "";
  uint32_t error = 0;
};

// These fill Case in field order, so D passes 0 for i and T passes zeros for i and d; the order
// here must follow the member order.
Case I(const char* s, int64_t v) { return {s, Kind::Int, v}; }
Case D(const char* s, double v) { return {s, Kind::Double, 0, v}; }
Case T(const char* s, const char* v) { return {s, Kind::Text, 0, 0, v}; }
Case E(const char* s, uint32_t error) { return {s, Kind::Error, 0, 0, "", error}; }

TEST(AssembledExpressions, Table) {
  FakePlatform fake;
  TestVariables vars;
  // Variable 1003 is [3][4], filled row-major with 100..111, so $1003[1][2] is element 1*4+2=6,
  // holding 106.
  ASSERT_EQ(TestVariables::Int(1003, {3, 4}), 0);
  for (int k = 0; k < 12; ++k) SetVarElementNumber(1003, k, 100 + k);
  ASSERT_EQ(TestVariables::Float(1004, {}, 1.25), 0);
  ASSERT_EQ(TestVariables::Int(1005, {8}), 0);
  // 1005 holds squares, so $1005[$1005[2]] reads $1005[4], which is 16.
  for (int k = 0; k < 8; ++k) SetVarElementNumber(1005, k, k * k);
  ASSERT_EQ(TestVariables::Text(1006, {2}, "hi"), 0);
  // 50 and 70 get 64 elements so that reads through a reference in the table resolve.
  ASSERT_EQ(TestVariables::Int(50, {64}), 0);
  ASSERT_EQ(TestVariables::Int(70, {64}), 0);

  // Integer division truncates toward zero, and / or % by zero gives 0; overflow wraps. A backtick
  // gives a reference, the variable number shifted up 32 bits, so $50[`$1005[3]] reads 9 through
  // it.
  const Case cases[] = {
      I("2 + 3 * 4", 14),
      I("(2 + 3) * 4", 20),
      I("7 / 0", 0),
      I("7 % 0", 0),
      I("-7 % 2", -1),
      I("-7 / 2", -3),
      I("(-9223372036854775807 - 1) / -1", std::numeric_limits<int64_t>::min()),
      I("(-9223372036854775807 - 1) % -1", 0),
      I("9223372036854775807 + 1", std::numeric_limits<int64_t>::min()),
      I("0x10 + 0xff", 271),
      I("num(\"0x10\")", 16),
      I("num(\"0xFFFFFFFFFFFFFFFF\")", -1),
      I("num(\"-3.5\")", -3),
      I("3 > 2 && 2 >= 2 && 1 <= 1 && 1 < 2 && 1 != 2 && 2 == 2", 1),
      I("0 || 0", 0),
      I("6 & 3 | 8 ^ 1", 11),
      I("\"abc\" == \"abd\"", 0),
      I("\"abc\" != \"abd\"", 1),
      I("$1003[1][2]", 106),
      I("$1003[1, 3]", 107),
      I("$1003[2][0] - $1003[0][0]", 8),
      I("$1005[$1005[2]]", 16),
      I("`$1005", int64_t{1005} << 32),
      I("$50[`$1005[3]]", 9),
      I("$70[`$1006]", 3),
      D("7.5 % 2", 7.5),
      D("6.0 & 3", 6),
      D("7 / 2.0", 3.5),
      D("1 / 0.0", 0),
      D("$1004 * 2.0", 2.5),  // a bare variable number carries no type; the literal makes it double
      D("$1003[1.9][0] + 0.5", 104.5),
      D("num(\"-3.5\") + 0.0", -3.5),
      T("\"ab\" + \"cd\"", "abcd"),
      T("str(12) + \"x\"", "12x"),
      T("str(-5)", "-5"),
      T("\"\" + $1006[1] + \"!\"", "hi!"),
      T("\"tab\\there\"", "tab\there"),
      E("$1003[3][0]", 107010),
      E("$1003[0][4]", 107010),
      E("num(\"12a\")", 108210),
      E("\"a\" + 1", 160010),
      E("$1099", 108010),
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> code;
    std::string error;
    uint8_t type = 0;
    bool isText = false;
    // The compiler returns the bytecode, the type the engine evaluates it under, and whether the
    // result is text.
    ASSERT_TRUE(ktasm::CompileExpression(c.source, code, error, &type, &isText)) << c.source << ": " << error;
    // Cleared for each case so the check below sees only this case's reports.
    fake.errors.clear();
    const uint32_t n = static_cast<uint32_t>(code.size());
    char buf[EXPR_TEXT_SIZE];
    switch (c.kind) {
      case Kind::Int:
        // The integer table is indexed by the compiled type.
        EXPECT_EQ(ExprEvaluators.integer[type](code.data(), n), c.i) << c.source;
        break;
      case Kind::Double:
        // Double cases must compile to type 2, the index this test pairs with double arithmetic.
        EXPECT_EQ(type, 2) << c.source;
        EXPECT_DOUBLE_EQ(ExprEvaluators.asDouble[type](code.data(), n), c.d) << c.source;
        break;
      case Kind::Text:
        EXPECT_TRUE(isText) << c.source;
        // Text goes through slot 3 under integer arithmetic and slot 4 when the type is 2; "ab" +
        // "cd" under type 1 picks slot 3.
        ExprEvaluators.text[isText ? 3 + (type == 2) : type](buf, code.data(), n);
        EXPECT_STREQ(buf, c.text) << c.source;
        break;
      case Kind::Error:
        // A failing expression makes RunExpression return -1; a type of 0 runs as mode 1.
        EXPECT_EQ(RunExpression(code.data(), n, type ? type : 1), -1) << c.source;
        break;
    }
    // Each error case must report exactly one error, and every other case none.
    if (c.kind == Kind::Error) {
      ASSERT_EQ(fake.errors.size(), 1u) << c.source;
      EXPECT_EQ(fake.errors[0].number, c.error) << c.source;
    } else {
      EXPECT_TRUE(fake.errors.empty()) << c.source;
    }
  }
}

}  // namespace
