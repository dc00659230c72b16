/*
 * Runs the expression engine on bytecode built with ExprCode and checks integer, double and text
 * evaluation, variable and reference reads, error reporting, and the standalone infix parser. Each
 * ExprTest owns a FakePlatform that records the errors the engine reports and a TestVariables
 * table the engine reads from. Tests clear fake.errors before each case and compare the recorded
 * numbers. Some results are read from globals the engine leaves behind, such as g_exprTargetVar,
 * g_exprTargetElement and g_exprSubscriptCount. Tests that switch g_exprDeclaration or the opcode
 * handlers set them back before returning.
 */
#include "script/expr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/bytecode.h"
#include "support/test_platform.h"

namespace {

// Edge values for the overflow and conversion cases; a double that is too large, or NaN, converts
// to kMin.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class ExprTest : public ::testing::Test {
 protected:
  // Records every error the engine reports, each with a number and a fatal flag.
  FakePlatform fake;
  TestVariables vars;

  // Only the numbers, in the order reported, so a case can compare against a short vector.
  std::vector<uint32_t> Errors() const {
    std::vector<uint32_t> n;
    for (const RecordedError& e : fake.errors) n.push_back(e.number);
    return n;
  }
  // Evaluates c as text in integer or float mode and returns exactly as many bytes as the
  // evaluator says it wrote.
  std::string Text(const ExprCode& c, uint8_t mode = EXPR_MODE_TEXT_INT) {
    char buf[EXPR_TEXT_SIZE];
    uint32_t n = mode == EXPR_MODE_TEXT_INT ? EvalExprText(buf, c.data(), c.size())
                                            : EvalFloatExprText(buf, c.data(), c.size());
    // The returned length must agree with the NUL the evaluator wrote.
    EXPECT_EQ(n, strlen(buf));
    return std::string(buf, n);
  }
};

// Emits the left operand, then the right operand, then the operator, in postfix order, so
// Bin(Int(7), Int(2), '/') computes 7 / 2.
ExprCode Bin(const ExprCode& a, const ExprCode& b, char op) {
  ExprCode c = a;
  c.Then(b).Op(op);
  return c;
}
ExprCode Int(int64_t v) { return ExprCode().L(v); }
ExprCode Dbl(double v) { return ExprCode().F(v); }

// --- numbers ----------------------------------------------------------------

struct IntCase {
  const char* name;
  ExprCode code;
  int64_t expected;
};

TEST_F(ExprTest, IntegerArithmetic) {
  // In integer arithmetic, INT64_MIN / -1 stays INT64_MIN and % gives 0, and +, - and * wrap.
  // Doubles truncate, and out-of-range values or NaN give kMin. 'i' reads hex of up to 16 digits
  // as raw bits, so sixteen F is -1. It reads decimal with saturation and takes only a numeric
  // prefix, so "1-2" gives 1, and empty text or a lone "-" gives 0.
  const IntCase cases[] = {
      {"add", Bin(Int(2), Int(3), '+'), 5},
      {"byte literals", ExprCode().B(-2).W(300).Op('*'), -600},
      {"int literal", ExprCode().I(-70000).B(1).Op('-'), -70001},
      {"7 / 0", Bin(Int(7), Int(0), '/'), 0},
      {"7 % 0", Bin(Int(7), Int(0), '%'), 0},
      {"-7 % 2", Bin(Int(-7), Int(2), '%'), -1},
      {"-7 / 2 toward zero", Bin(Int(-7), Int(2), '/'), -3},
      {"INT64_MIN / -1", Bin(Int(kMin), Int(-1), '/'), kMin},
      {"INT64_MIN % -1", Bin(Int(kMin), Int(-1), '%'), 0},
      {"max + 1 wraps", Bin(Int(kMax), Int(1), '+'), kMin},
      {"min - 1 wraps", Bin(Int(kMin), Int(1), '-'), kMax},
      {"max * 2 wraps", Bin(Int(kMax), Int(2), '*'), -2},
      {"negate min", ExprCode().L(kMin).Op('R'), kMin},
      {"negate", ExprCode().B(5).Op('R'), -5},
      {"double literal truncates", ExprCode().F(2.9), 2},
      {"negative double truncates", ExprCode().F(-2.9), -2},
      {"huge double", ExprCode().F(1e300), kMin},
      {"NaN literal", ExprCode().F(kNaN), kMin},
      {"= true", Bin(Int(4), Int(4), '='), 1},
      {"! false", Bin(Int(4), Int(4), '!'), 0},
      {"> signed", Bin(Int(-1), Int(0), '>'), 0},
      {"<", Bin(Int(-1), Int(0), '<'), 1},
      {"Z", Bin(Int(2), Int(2), 'Z'), 1},
      {"S", Bin(Int(2), Int(1), 'S'), 0},
      {"A", Bin(Int(6), Int(3), 'A'), 2},
      {"O", Bin(Int(6), Int(3), 'O'), 7},
      {"^", Bin(Int(6), Int(3), '^'), 5},
      {"&& ", Bin(Int(6), Int(0), '&'), 0},
      {"||", Bin(Int(0), Int(-3), '|'), 1},
      {"comma is nothing", ExprCode().B(9).Op(','), 9},
      {"text to number", ExprCode().M("0x10").Op('i'), 16},
      {"sixteen F", ExprCode().M("0xFFFFFFFFFFFFFFFF").Op('i'), -1},
      {"top bit hex", ExprCode().M("0x8000000000000000").Op('i'), kMin},
      {"decimal text", ExprCode().M("-42").Op('i'), -42},
      {"-3.5 in integer arithmetic", ExprCode().M("-3.5").Op('i'), -3},
      {"prefix read", ExprCode().M("1-2").Op('i'), 1},
      {"lone minus", ExprCode().M("-").Op('i'), 0},
      {"empty text", ExprCode().M("").Op('i'), 0},
      {"saturates high", ExprCode().M("99999999999999999999").Op('i'), kMax},
      {"saturates low", ExprCode().M("-99999999999999999999").Op('i'), kMin},
      {"text compare =", Bin(ExprCode().M("abc"), ExprCode().M("abd"), '='), 0},
      {"text compare !", Bin(ExprCode().M("abc"), ExprCode().M("abd"), '!'), 1},
      {"text compare same", Bin(ExprCode().M("abc"), ExprCode().M("abc"), '='), 1},
  };
  // Every case must give its value and report nothing.
  for (const IntCase& c : cases) {
    fake.errors.clear();
    EXPECT_EQ(EvalExprInt(c.code.data(), c.code.size()), c.expected) << c.name;
    EXPECT_TRUE(fake.errors.empty()) << c.name;
  }
}

struct DoubleCase {
  const char* name;
  ExprCode code;
  double expected;
};

TEST_F(ExprTest, DoubleArithmetic) {
  // Integer literals widen, so 7 / 2 is 3.5. %, A, O and ^ return the left operand unchanged.
  // Division by 0.0, -0.0 or NaN gives 0. A NaN operand makes '=' true and '!' and '>' false.
  const DoubleCase cases[] = {
      {"int literals become doubles", Bin(Int(7), Int(2), '/'), 3.5},
      {"7.5 % 2 keeps the left", Bin(Dbl(7.5), Int(2), '%'), 7.5},
      {"6 A 3 keeps the left", Bin(Int(6), Int(3), 'A'), 6},
      {"6 O 3 keeps the left", Bin(Int(6), Int(3), 'O'), 6},
      {"6 ^ 3 keeps the left", Bin(Int(6), Int(3), '^'), 6},
      {"divide by 0.0", Bin(Dbl(7), Dbl(0.0), '/'), 0},
      {"divide by -0.0", Bin(Dbl(7), Dbl(-0.0), '/'), 0},
      {"divide by NaN", Bin(Dbl(7), Dbl(kNaN), '/'), 0},
      {"NaN compares equal", Bin(Dbl(kNaN), Dbl(1), '='), 1},
      {"NaN is not unequal", Bin(Dbl(kNaN), Dbl(1), '!'), 0},
      {"NaN is not greater", Bin(Dbl(kNaN), Dbl(1), '>'), 0},
      {"sum", Bin(Dbl(1.25), Dbl(2.5), '+'), 3.75},
      {"negate", ExprCode().F(1.5).Op('R'), -1.5},
      {"-3.5 text", ExprCode().M("-3.5").Op('i'), -3.5},
      {"text with leading dot", ExprCode().M(".5").Op('i'), 0.5},
      {"hex in double mode", ExprCode().M("0x10").Op('i'), 16},
      {"text compare gives a number", Bin(ExprCode().M("a"), ExprCode().M("a"), '='), 1},
      {"logical and", Bin(Dbl(0.5), Dbl(2), '&'), 1},
  };
  for (const DoubleCase& c : cases) {
    fake.errors.clear();
    EXPECT_DOUBLE_EQ(EvalFloatExprDouble(c.code.data(), c.code.size()), c.expected) << c.name;
    EXPECT_TRUE(fake.errors.empty()) << c.name;
  }
}

TEST_F(ExprTest, EvaluatorsConvertTheResult) {
  const ExprCode big = Dbl(1e300);
  EXPECT_EQ(EvalFloatExprInt(big.data(), big.size()), kMin);
  const ExprCode nan = Dbl(kNaN);
  EXPECT_EQ(EvalFloatExprInt(nan.data(), nan.size()), kMin);
  const ExprCode half = Bin(Int(7), Int(2), '/');
  EXPECT_EQ(EvalFloatExprInt(half.data(), half.size()), 3);  // 3.5 truncated
  // EvalExprIntAsDouble computes in integers (7 / 2 = 3) and then widens the result to 3.0.
  EXPECT_DOUBLE_EQ(EvalExprIntAsDouble(half.data(), half.size()), 3.0);
  // The tables pick by expression type.
  EXPECT_EQ(ExprEvaluators.integer[2](half.data(), half.size()), 3);
  // floatArith computes in double even at index 1.
  EXPECT_DOUBLE_EQ(ExprEvaluators.floatArith[1](half.data(), half.size()), 3.5);
  // asDouble[1] computes in integers and widens.
  EXPECT_DOUBLE_EQ(ExprEvaluators.asDouble[1](half.data(), half.size()), 3.0);
  EXPECT_TRUE(fake.errors.empty());
}

// --- texts --------------------------------------------------------------------

TEST_F(ExprTest, Texts) {
  EXPECT_EQ(Text(Bin(ExprCode().M("abc"), ExprCode().M("def"), '+')), "abcdef");
  // 's' turns the top number into decimal text.
  EXPECT_EQ(Text(ExprCode().B(42).Op('s')), "42");
  EXPECT_EQ(Text(ExprCode().L(kMin).Op('s')), "-9223372036854775808");
  // In float mode 's' prints six decimal places, so 1.5 becomes 1.500000.
  EXPECT_EQ(Text(ExprCode().F(1.5).Op('s'), EXPR_MODE_TEXT_FLOAT), "1.500000");
  EXPECT_EQ(Text(ExprCode().F(-0.25).Op('s'), EXPR_MODE_TEXT_FLOAT), "-0.250000");
  EXPECT_EQ(Text(ExprCode().F(2.75).Op('s')), "2");  // integer arithmetic truncates first
  // A numeric result gives an empty text.
  EXPECT_EQ(Text(ExprCode().B(1)), "");
  // Escapes: \\ \n \t; a backslash before anything else is dropped.
  EXPECT_EQ(Text(ExprCode().M("a\\\\b\\n\\t\\q")), std::string("a\\b\n\tq"));
  // A backslash does not keep the quote from ending the text.
  EXPECT_EQ(Text(ExprCode().Token('M', {'"', 'a', '\\', '"', 'b', '"'})), "a");
  // Another quote character.
  EXPECT_EQ(Text(ExprCode().M("it's", '\'')), "it");
  // A double-byte character whose trail byte is the quote is copied whole.
  EXPECT_EQ(Text(ExprCode().Token('M', {'"', 0x82, '"', 'x', '"'})), std::string("\x82\"x"));
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(ExprTest, TextLimits) {
  // The sizes straddle the join limit: a result of 4095 bytes fits and one of 4096 does not.
  const std::string a(2048, 'a'), b(2048, 'b'), c(2047, 'c');
  // 2048 + 2048 does not fit: the left text stays.
  EXPECT_EQ(Text(Bin(ExprCode().M(a), ExprCode().M(b), '+')), a);
  // 2047 + 2048 = 4095 fits.
  EXPECT_EQ(Text(Bin(ExprCode().M(c), ExprCode().M(b), '+')), c + b);
  // A literal longer than a text buffer is cut, never overflows.
  const std::string longText(5000, 'x');
  // The cut leaves EXPR_TEXT_SIZE - 1 bytes, keeping room for the NUL.
  EXPECT_EQ(Text(ExprCode().M(longText)), std::string(EXPR_TEXT_SIZE - 1, 'x'));
  // ... and is not split inside a double-byte character.
  std::string sjis(4094, 'y');
  // The pair would take bytes 4094 and 4095, one past the last kept byte, so the whole pair is
  // dropped and 4094 bytes remain.
  sjis += "\x82\xa0";
  EXPECT_EQ(Text(ExprCode().M(sjis)), std::string(4094, 'y'));
  // Unterminated: the text ends with the payload.
  EXPECT_EQ(Text(ExprCode().Token('M', {'"', 'a', 'b'})), "ab");
  // A lead byte as the last payload byte.
  EXPECT_EQ(Text(ExprCode().Token('M', {'"', 'a', 0x82})), "a\x82");
  // A NUL ends the text even right after a lead byte.
  EXPECT_EQ(Text(ExprCode().Token('M', {'"', 0x82, 0, 'z', '"'})), "\x82");
  EXPECT_TRUE(fake.errors.empty());
}

// --- errors -------------------------------------------------------------------

struct ErrorCase {
  // Shown by EXPECT with the result, so a failing case can be found.
  const char* name;
  ExprCode code;
  // The mode passed to RunExpression.
  uint8_t mode;
  uint32_t error;  // 0: fails with no report
};

TEST_F(ExprTest, ErrorsAndMalformedCode) {
  ExprCode overflow;
  // One literal push more than EXPR_STACK_SLOTS, so the last push overflows the stack.
  for (uint32_t k = 0; k <= EXPR_STACK_SLOTS; ++k) overflow.B(1);
  ExprCode nested;
  // EXPR_MAX_OPEN_REFS + 1 V tokens left open.
  for (uint32_t k = 0; k <= EXPR_MAX_OPEN_REFS; ++k) nested.V(1000);
  ExprCode nine = ExprCode().V(1000);
  for (int k = 0; k < 9; ++k) nine.B(0);
  // Nine subscripts on one-dimensional variable 1000 give 107020, the number the References test
  // expects when a subscript count does not match.
  nine.Close();
  ExprCode truncatedHeader = ExprCode().B(1);
  truncatedHeader.bytes.push_back('B');
  // A whole B token, then a B opcode and one byte, so the next token's header is cut off.
  truncatedHeader.bytes.push_back(1);
  ExprCode pastEnd;
  // Bytes that claim more payload than remain.
  pastEnd.bytes = {'B', 5, 0, 1};
  // A case with error 0 returns -1 yet reports nothing, as with bad hex. Text mixed with numbers
  // in arithmetic, comparison or negation reports 160010. Malformed bytecode reports 900030.
  const ErrorCase cases[] = {
      {"text is not a number", ExprCode().M("12a").Op('i'), EXPR_MODE_INT, 108210},
      {"double-byte text is not a number", ExprCode().M("1\x82\x4f").Op('i'), EXPR_MODE_INT, 108210},
      {"bad hex fails quietly", ExprCode().M("0xZZ").Op('i'), EXPR_MODE_INT, 0},
      {"no hex digits", ExprCode().M("0x").Op('i'), EXPR_MODE_INT, 0},
      {"17 hex digits", ExprCode().M("0x11111111111111111").Op('i'), EXPR_MODE_INT, 0},
      {"text + number", Bin(ExprCode().M("a"), Int(1), '+'), EXPR_MODE_TEXT_INT, 160010},
      {"number = text", Bin(Int(1), ExprCode().M("a"), '='), EXPR_MODE_INT, 160010},
      {"text - text", Bin(ExprCode().M("a"), ExprCode().M("b"), '-'), EXPR_MODE_INT, 160010},
      {"negate a text", ExprCode().M("a").Op('R'), EXPR_MODE_INT, 160010},
      {"unknown opcode", ExprCode().Token('Q'), EXPR_MODE_INT, 900030},
      {"stack underflow", ExprCode().B(1).Op('+'), EXPR_MODE_INT, 900030},
      {"empty stack", ExprCode().Op('R'), EXPR_MODE_INT, 900030},
      {"short literal payload", ExprCode().Token('L', {1, 2, 3}), EXPR_MODE_INT, 900030},
      {"short double payload", ExprCode().Token('F', {1}), EXPR_MODE_FLOAT, 900030},
      {"short variable payload", ExprCode().Token('H', {0}), EXPR_MODE_INT, 900030},
      {"empty text payload", ExprCode().Token('M'), EXPR_MODE_TEXT_INT, 900030},
      {"truncated token header", truncatedHeader, EXPR_MODE_INT, 900030},
      {"payload past the end", pastEnd, EXPR_MODE_INT, 900030},
      {"stack overflow", overflow, EXPR_MODE_INT, 900030},
      {"close without open", ExprCode().B(1).Close(), EXPR_MODE_INT, 900030},
      {"too many open references", nested, EXPR_MODE_INT, 900030},
      {"nine subscripts", nine, EXPR_MODE_INT, 107020},
      {"subscripts pop the placeholder", ExprCode().B(1).V(1000).Op('+').Close(), EXPR_MODE_INT, 900030},
  };
  // Gives the V(1000) cases a one-dimensional variable of three elements.
  TestVariables::Int(1000, {3});
  for (const ErrorCase& c : cases) {
    fake.errors.clear();
    EXPECT_EQ(RunExpression(c.code.data(), c.code.size(), c.mode), -1) << c.name;
    if (c.error) {
      ASSERT_EQ(Errors(), std::vector<uint32_t>{c.error}) << c.name;
      // Each reported error in these cases is fatal.
      EXPECT_EQ(fake.errors[0].fatal, 1) << c.name;
    } else {
      EXPECT_TRUE(fake.errors.empty()) << c.name;
    }
  }
}

// Types 0, 5 and 255 fall outside slots 1 to 4: each of the four tables returns zero, writes empty
// text over buf, and reports 900030, so each type records four numbers.
TEST_F(ExprTest, ExpressionTypesOutsideOneToFourAreRefused) {
  const ExprCode c = Int(5);
  // Starts as "junk" so the test can see the text slot clear it.
  char buf[EXPR_TEXT_SIZE] = "junk";
  for (uint32_t type : {0u, 5u, 255u}) {
    fake.errors.clear();
    EXPECT_EQ(ExprEvaluators.integer[type](c.data(), c.size()), 0);
    EXPECT_EQ(ExprEvaluators.asDouble[type](c.data(), c.size()), 0.0);
    EXPECT_EQ(ExprEvaluators.floatArith[type](c.data(), c.size()), 0.0);
    EXPECT_EQ(ExprEvaluators.text[type](buf, c.data(), c.size()), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Errors(), (std::vector<uint32_t>{900030, 900030, 900030, 900030}));
  }
}

// --- variables ------------------------------------------------------------------

TEST_F(ExprTest, VariablesAndSubscripts) {
  // Filled row-major with 100..111; element = i*4 + j.
  ASSERT_EQ(TestVariables::Int(1003, {3, 4}), 0);
  for (int k = 0; k < 12; ++k) SetVarElementNumber(1003, k, 100 + k);
  ASSERT_EQ(TestVariables::Float(1004, {}, 2.5), 0);
  ASSERT_EQ(TestVariables::Text(1005, {2}, "hello"), 0);

  // $1003[1][2] on [3][4] is element 6.
  ExprCode e = ExprCode().V(1003).B(1).B(2).Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 106);
  // After a read the engine leaves the last target in globals: the variable, the flat element and
  // the subscript count.
  EXPECT_EQ(g_exprTargetVar, 1003u);
  EXPECT_EQ(g_exprTargetElement, 6);
  EXPECT_EQ(g_exprSubscriptCount, 2u);

  // Subscripts are integers even in double arithmetic: 1.9 addresses 1.
  e = ExprCode().V(1003).F(1.9).B(0).Close();
  EXPECT_DOUBLE_EQ(EvalFloatExprDouble(e.data(), e.size()), 104.0);
  EXPECT_EQ(g_exprTargetElement, 4);

  // Arithmetic inside the subscripts is integer: 7 / 2 = 3 ... out of [3].
  e = ExprCode().V(1003).B(7).B(4).Op('/').B(3).Close();
  EXPECT_DOUBLE_EQ(EvalFloatExprDouble(e.data(), e.size()), 107.0);

  // A subscript of 2^32 + 1 passes its low-32-bit check and addresses 1.
  e = ExprCode().V(1003).L((int64_t{1} << 32) + 1).B(0).Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 104);
  EXPECT_EQ(g_exprTargetElement, 4);

  // Double and text variables; an integer pushed in double arithmetic.
  e = ExprCode().H(1004).B(1).Op('+');
  EXPECT_DOUBLE_EQ(EvalFloatExprDouble(e.data(), e.size()), 3.5);
  e = ExprCode().H(1004);
  // In integer arithmetic 2.5 reads as 2.
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 2);
  // Element 1 of the two-element text variable holds "hello", the value given by the Text helper.
  e = ExprCode().V(1005).B(1).Close().M(" world").Op('+');
  EXPECT_EQ(Text(e), "hello world");
  EXPECT_EQ(g_exprTargetVar, 1005u);

  // The whole-variable target.
  e = ExprCode().Whole(1003);
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 0);
  EXPECT_EQ(g_exprTargetFlag, 1);
  EXPECT_EQ(g_exprTargetVar, 1003u);
  e = ExprCode().H(1003);
  EvalExprInt(e.data(), e.size());
  EXPECT_EQ(g_exprTargetFlag, 0);
  EXPECT_TRUE(fake.errors.empty());

  // Out of range: 3 on the first dimension of [3][4], and -1.
  for (int64_t bad : {int64_t{3}, int64_t{-1}}) {
    fake.errors.clear();
    e = ExprCode().V(1003).L(bad).B(0).Close();
    EvalExprInt(e.data(), e.size());
    EXPECT_EQ(Errors(), std::vector<uint32_t>{107010});
  }
}

// A 6000-byte element reads back cut to EXPR_TEXT_SIZE - 1 bytes.
TEST_F(ExprTest, TextElementsLongerThanATextBufferAreCut) {
  ASSERT_EQ(TestVariables::Text(1006), 0);
  const std::string big(6000, 'q');
  ASSERT_EQ(SetStringElement(1006, 0, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(Text(ExprCode().H(1006)), std::string(EXPR_TEXT_SIZE - 1, 'q'));
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(ExprTest, TextElementsAreCutWithoutSplittingACharacter) {
  ASSERT_EQ(TestVariables::Text(1006), 0);
  // Reading stops at 4095 bytes. It backs off rather than split a two-byte pair, but keeps a lone
  // lead byte when that is the last stored byte.
  const std::string lead = "\x82", both = "\x82\xa0";
  const struct {
    const char* name;
    std::string stored, read;
  } cases[] = {
      {"4,095 bytes fit", std::string(4095, 'q'), std::string(4095, 'q')},
      {"4,096 bytes", std::string(4096, 'q'), std::string(4095, 'q')},
      {"a character ending at 4,095", std::string(4093, 'y') + both, std::string(4093, 'y') + both},
      {"a character across the cut", std::string(4094, 'y') + both, std::string(4094, 'y')},
      {"a character just past the cut", std::string(4095, 'y') + both, std::string(4095, 'y')},
      {"a lead byte last, at 4,095", std::string(4094, 'y') + lead, std::string(4094, 'y') + lead},
      {"a short text ending in a lead byte", "a" + lead, "a" + lead},
      {"double-byte characters all the way", [&] {
         // Pairs repeated until the text passes 5000 bytes.
         std::string t;
         while (t.size() < 5000) t += both;
         return t;
       }(),
       [&] {
         // As many whole pairs as fit in 4095 bytes: 2047 pairs, 4094 bytes.
         std::string t;
         while (t.size() + 2 <= 4095) t += both;
         return t;
       }()},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(SetStringElement(1006, 0, c.stored.data(), static_cast<uint32_t>(c.stored.size())), 0);
    EXPECT_EQ(Text(ExprCode().H(1006)), c.read) << c.name;
    // The same limit when the text is joined to another.
    EXPECT_EQ(Text(ExprCode().M("").H(1006).Op('+')), c.read) << c.name;
  }
  EXPECT_TRUE(fake.errors.empty());
}

// Each case returns -1 and reports 108010: a number never declared, or 5000, beyond the table,
// whether read plainly, subscripted or whole.
TEST_F(ExprTest, VariablesWithoutARecord) {
  struct Case {
    const char* name;
    ExprCode code;
  } cases[] = {
      {"never created", ExprCode().H(1050)},
      {"past the table", ExprCode().H(5000)},
      {"array past the table", ExprCode().V(5000).B(0).Close()},
      {"whole variable past the table", ExprCode().Whole(5000)},
  };
  for (const Case& c : cases) {
    fake.errors.clear();
    EXPECT_EQ(RunExpression(c.code.data(), c.code.size(), EXPR_MODE_INT), -1) << c.name;
    EXPECT_EQ(Errors(), std::vector<uint32_t>{108010}) << c.name;
  }
  // A built-in without a definition reads as 0.
  fake.errors.clear();
  const ExprCode b = ExprCode().H(49);
  EXPECT_EQ(EvalExprInt(b.data(), b.size()), 0);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(ExprTest, DeclarationRecordsTargetAndDimensions) {
  // While set, subscripts are recorded as dimensions instead of being checked, so undeclared 1010
  // succeeds and g_exprSubscripts holds 3 and 4.
  g_exprDeclaration = 1;
  ExprCode e = ExprCode().V(1010).B(3).B(4).Close();
  EXPECT_EQ(RunExpression(e.data(), e.size(), EXPR_MODE_INT), 0);
  EXPECT_EQ(g_exprTargetVar, 1010u);
  ASSERT_EQ(g_exprSubscriptCount, 2u);
  EXPECT_EQ(g_exprSubscripts[0], 3);
  EXPECT_EQ(g_exprSubscripts[1], 4);
  e = ExprCode().H(1011);
  EXPECT_EQ(RunExpression(e.data(), e.size(), EXPR_MODE_INT), 0);
  EXPECT_EQ(g_exprTargetVar, 1011u);
  EXPECT_TRUE(fake.errors.empty());
  // Even a declaration must name a variable the table has.
  e = ExprCode().V(6000).B(3).Close();
  EXPECT_EQ(RunExpression(e.data(), e.size(), EXPR_MODE_INT), -1);
  EXPECT_EQ(Errors(), std::vector<uint32_t>{108010});
  // Global state, so it is cleared for the tests that follow.
  g_exprDeclaration = 0;
}

TEST_F(ExprTest, PrelinkModeRejectsVariables) {
  ASSERT_EQ(TestVariables::Text(1005, {}, "x"), 0);
  // With false, the installed handlers refuse variable reads. A text that reads one sets
  // g_exprError to 1, without a platform report, while a pure literal still yields its 5 bytes.
  // true restores the handlers.
  InstallOpcodeHandlers(false);
  g_exprError = 0;
  char buf[EXPR_TEXT_SIZE];
  ExprCode e = ExprCode().M("lab").H(1005).Op('+');
  EvalExprText(buf, e.data(), e.size());
  EXPECT_EQ(g_exprError, 1);
  g_exprError = 0;
  e = ExprCode().M("label");
  EXPECT_EQ(EvalExprText(buf, e.data(), e.size()), 5u);
  EXPECT_EQ(g_exprError, 0);
  InstallOpcodeHandlers(true);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(ExprTest, References) {
  ASSERT_EQ(TestVariables::Int(50, {64}), 0);  // the built-ins' definitions bound their elements
  ASSERT_EQ(TestVariables::Float(51, {64}), 0);
  ASSERT_EQ(TestVariables::Text(52, {64}), 0);
  ASSERT_EQ(TestVariables::Int(70, {64}), 0);
  ASSERT_EQ(TestVariables::Int(1005, {8}), 0);
  ASSERT_EQ(TestVariables::Int(1006, {2, 3}), 0);
  ASSERT_EQ(TestVariables::Text(1007, {2}, "t"), 0);
  for (int k = 0; k < 8; ++k) SetVarElementNumber(1005, k, 10 * k);
  for (int k = 0; k < 6; ++k) SetVarElementNumber(1006, k, 100 + k);
  SetVarElementString(1007, 1, "second");
  // A reference holds the variable number in the upper 32 bits and the element in the lower bits,
  // e.g. ref1005 | 3.
  const int64_t ref1005 = int64_t{1005} << 32;

  // A sigil pushes the reference number.
  ExprCode e = ExprCode().H(1005, '`');
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), ref1005);
  e = ExprCode().V(1005, '#').B(3).Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), ref1005 | 3);
  e = ExprCode().H(49, '`');
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 0);

  // $50[ref] reads through the reference and makes it the target.
  e = ExprCode().V(50).V(1005, '`').B(3).Close().Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 30);
  EXPECT_EQ(g_exprTargetVar, 1005u);
  EXPECT_EQ(g_exprTargetElement, 3);
  // Through 51 and 52 the same read gives a double and a text.
  e = ExprCode().V(51).V(1005, '`').B(4).Close().Close();
  EXPECT_DOUBLE_EQ(EvalFloatExprDouble(e.data(), e.size()), 40.0);
  e = ExprCode().V(52).V(1007, '`').B(1).Close().Close();
  EXPECT_EQ(Text(e), "second");
  e = ExprCode().V(70).H(1007, '`').Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 3);

  // Two subscripts on a one-dimensional variable larger than the element:
  // the second addresses the variable.
  e = ExprCode().V(50).H(1005, '`').B(6).Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 60);
  EXPECT_EQ(g_exprTargetElement, 6);
  // ... checked against its size.
  e = ExprCode().V(50).H(1005, '`').B(8).Close();
  EXPECT_EQ(RunExpression(e.data(), e.size(), EXPR_MODE_INT), -1);
  EXPECT_EQ(Errors(), std::vector<uint32_t>{107010});
  fake.errors.clear();

  // Two subscripts on a two-dimensional variable: unchecked composition.
  e = ExprCode().V(50).V(1006, '`').B(1).B(0).Close().B(2).Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 102);  // element 3 replaced by 2
  // Three subscripts address the variable by its dimensions.
  e = ExprCode().V(50).H(1006, '`').B(1).B(1).Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 104);
  EXPECT_EQ(g_exprTargetVar, 1006u);
  EXPECT_EQ(g_exprTargetElement, 4);
  // ... but their count must match.
  e = ExprCode().V(50).H(1006, '`').B(1).B(1).B(1).Close();
  EXPECT_EQ(RunExpression(e.data(), e.size(), EXPR_MODE_INT), -1);
  EXPECT_EQ(Errors(), std::vector<uint32_t>{107020});
  fake.errors.clear();

  // A reference to a variable number the table does not have reads 0.
  e = ExprCode().V(50).L(int64_t{60000} << 32).Close();
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 0);
  EXPECT_TRUE(fake.errors.empty());
}

// --- the text-expression parser --------------------------------------------------

TEST(TextExpression, Cases) {
  const struct {
    const char* text;
    int64_t expected;
  } cases[] = {
      {"2+3*(4-1)", 11}, {"10/0", 10},    {"10%0", 10},     {"(1+2", 3},         {"", 0},
      {"2 3", 2},        {"-5+2", -3},    {"+7", 7},        {"\t 8 * 2\n+1", 16}, {"x+1", 1},
      {"7%3", 1},        {"-(2+3)*2", -10}, {"99999999999999999999", std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(EvaluateExpressionText(c.text), c.expected) << c.text;
  // A null text gives 0.
  EXPECT_EQ(EvaluateExpressionText(nullptr), 0);
  // Deep nesting and overlong texts are bounded.
  std::string deep(5000, '(');
  // 5000 open parentheses give 0.
  EXPECT_EQ(EvaluateExpressionText(deep.c_str()), 0);
  std::string longSum;
  for (int k = 0; k < 1000; ++k) longSum += "1+";
  EXPECT_EQ(EvaluateExpressionText(longSum.c_str()), 512);  // cut at 1023 bytes: 511 "1+" and a "1"
}

}  // namespace
