// The compiled form of expressions against the byte code: every case runs
// both ways and must give the same value, the same target and subscripts,
// and the same error reports, whether the steps finish the expression or
// hand it back to the byte code.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "script/expr.h"
#include "script/expr_steps.h"
#include "script/runner.h"
#include "script/variables.h"
#include "support/bytecode.h"
#include "support/test_platform.h"

namespace {

// The two ends of the 64-bit range. Several cases expect arithmetic to wrap from one end to the
// other. kMin is also the value expected when a NaN or out-of-range double is taken as an integer.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// What one evaluation leaves behind.
struct Outcome {
  // The integer returned by whichever evaluator ran.
  int64_t value;
  // Copied from g_exprTargetVar after the run; it stays 4321 if the expression named no variable.
  uint32_t targetVar;
  int64_t targetElement;
  uint8_t targetFlag;
  // Only the first g_exprSubscriptCount entries of g_exprSubscripts, so stale entries beyond the
  // count never take part in the comparison.
  std::vector<int64_t> subscripts;
  // Error numbers in the order the fake platform recorded them. Comparing the vectors therefore
  // checks the count and the order of reports, not just that some error occurred.
  std::vector<uint32_t> errors;
};

// Fixture with a fake platform that records reported errors and a table of test variables. Each
// case can name these variables in byte code built with ExprCode.
class StepsTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  TestVariables vars;

  void SetUp() override {
    // Integer array with dimensions 3 by 4. Its 12 elements, taken in storage order k = 0..11,
    // hold 100 + k.
    ASSERT_EQ(TestVariables::Int(1000, {3, 4}), 0);
    for (int k = 0; k < 12; ++k) SetVarElementNumber(1000, k, 100 + k);
    // Scalar integer 7. Many subscript cases derive from it, e.g. 7 - 3 = 4 is inside variable
    // 1005, 7 + 1 = 8 is one past its end, and 7 - 8 = -1 is before its start.
    ASSERT_EQ(TestVariables::Int(1001, {}, 7), 0);
    // Float array of 4. Element 0 keeps the default 2.75, and the next lines give the others
    // -2.75, NaN and 1e300, the values an integer read must truncate or clamp.
    ASSERT_EQ(TestVariables::Float(1002, {4}, 2.75), 0);
    SetVarElementFloat(1002, 1, -2.75);
    SetVarElementFloat(1002, 2, std::numeric_limits<double>::quiet_NaN());
    SetVarElementFloat(1002, 3, 1e300);
    // Text array of two elements, used wherever a number is read from a text record.
    ASSERT_EQ(TestVariables::Text(1003, {2}, "12"), 0);
    // Holds kMax, so adding 1 or doubling it exercises wrap-around through a variable rather than
    // a literal.
    ASSERT_EQ(TestVariables::Int(1004, {}, kMax), 0);
    ASSERT_EQ(TestVariables::Int(50, {64}), 0);
    // Eight elements of 5, except element 3, which holds 33. A subscript of kMin + 2^32 + 3 lands
    // on element 3: kMin and 2^32 both have low 32 bits of zero, so the low 32 bits are just 3.
    ASSERT_EQ(TestVariables::Int(1005, {8}, 5), 0);
    SetVarElementNumber(1005, 3, 33);
    // Holds kMin, for the kMin / -1, kMin % -1 and kMin - 1 edges.
    ASSERT_EQ(TestVariables::Int(1006, {}, kMin), 0);
  }

  // Targets are set to a marker first, so that an expression that names no
  // variable is seen to leave them alone both ways.
  Outcome Run(const ExprCode& c, const ExprStep* steps) {
    // Cleared so the outcome lists only the errors of this one evaluation.
    fake.errors.clear();
    g_exprTargetVar = 4321;
    g_exprTargetElement = -5;
    g_exprTargetFlag = 1;
    // Reset so subscripts left by a previous run cannot show up in this outcome.
    g_exprSubscriptCount = 0;
    Outcome o{};
    // With no steps, the byte-code evaluator runs on its own. Otherwise the step evaluator runs;
    // it also receives the byte code, so it can hand the expression back to it.
    o.value = steps ? EvalExprIntSteps(steps, c.data(), c.size()) : EvalExprInt(c.data(), c.size());
    o.targetVar = g_exprTargetVar;
    o.targetElement = g_exprTargetElement;
    o.targetFlag = g_exprTargetFlag;
    o.subscripts.assign(g_exprSubscripts, g_exprSubscripts + g_exprSubscriptCount);
    for (const RecordedError& e : fake.errors) o.errors.push_back(e.number);
    return o;
  }

  // Runs the case both ways; returns whether it compiled.
  bool Same(const char* name, const ExprCode& c) {
    std::vector<ExprStep> steps;
    // Compiled before either run. If compilation fails, the second run also uses the byte code, so
    // the comparison holds trivially. The return value is then what tells the caller that
    // compilation happened.
    const bool compiled = CompileExprSteps(c.data(), c.size(), steps);
    // Run resets the platform errors and the target globals itself, so the first run leaves
    // nothing for the second. g_exprTargetOnly is not reset, so a test's setting applies to both
    // runs.
    const Outcome bytes = Run(c, nullptr);
    const Outcome fast = Run(c, compiled ? steps.data() : nullptr);
    // Each field is compared separately and tagged with the case name, so a failure shows which
    // case and which part of the outcome differ.
    EXPECT_EQ(fast.value, bytes.value) << name;
    EXPECT_EQ(fast.targetVar, bytes.targetVar) << name;
    EXPECT_EQ(fast.targetElement, bytes.targetElement) << name;
    EXPECT_EQ(fast.targetFlag, bytes.targetFlag) << name;
    EXPECT_EQ(fast.subscripts, bytes.subscripts) << name;
    EXPECT_EQ(fast.errors, bytes.errors) << name;
    return compiled;
  }
};

// Builds a op b with both operands pushed by L, the push the cases use for full-range values such
// as kMin and kMax.
ExprCode Bin(int64_t a, int64_t b, char op) { return ExprCode().L(a).L(b).Op(op); }

// Traced expectations: -7 / 2 gives -3 and -7 % 2 gives -1 (truncation toward zero); kMax * 2
// gives -2 (2^64 - 2 wrapped); -2.9 + 1 gives -1 because the double truncates to -2; 0x0ff0 A
// 0x00ff gives 0xf0, then O 1 gives 0xf1, then ^ 3 gives 0xf2; 4 * 5 gives 20 with the commas
// ignored.
TEST_F(StepsTest, ArithmeticGivesTheByteCodeResults) {
  const struct {
    const char* name;
    ExprCode code;
    int64_t expected;
  } cases[] = {
      {"max + 1 wraps", Bin(kMax, 1, '+'), kMin},
      {"min - 1 wraps", Bin(kMin, 1, '-'), kMax},
      {"max * 2 wraps", Bin(kMax, 2, '*'), -2},
      {"INT64_MIN / -1", Bin(kMin, -1, '/'), kMin},
      {"INT64_MIN % -1", Bin(kMin, -1, '%'), 0},
      {"/ 0", Bin(7, 0, '/'), 0},
      {"% 0", Bin(7, 0, '%'), 0},
      {"-7 / 2 toward zero", Bin(-7, 2, '/'), -3},
      {"-7 % 2", Bin(-7, 2, '%'), -1},
      {"negate min", ExprCode().L(kMin).Op('R'), kMin},
      {"NaN literal", ExprCode().F(std::numeric_limits<double>::quiet_NaN()), kMin},
      {"2^63 literal", ExprCode().F(9223372036854775808.0), kMin},
      {"-2^63 literal", ExprCode().F(-9223372036854775808.0), kMin},
      {"double literal truncates", ExprCode().F(-2.9).B(1).Op('+'), -1},
      {"comparisons and logic", ExprCode().B(3).B(2).Op('>').B(0).Op('|').B(5).Op('&'), 1},
      {"bits", ExprCode().W(0x0ff0).I(0x00ff).Op('A').B(1).Op('O').B(3).Op('^'), 0xf2},
      {"signed compare", Bin(-1, 0, '<'), 1},
      {"commas are nothing", ExprCode().B(4).Op(',').B(5).Op('*').Op(','), 20},
      {"two values: the first is the result", ExprCode().B(8).B(9), 8},
      {"empty", ExprCode(), 0},
      {"variable wraps", ExprCode().H(1004).B(1).Op('+'), kMin},
      // The same edges in the short forms (one value with a literal, one
      // element by such a subscript), which the evaluator takes without the
      // step loop.
      {"variable times 2 wraps", ExprCode().H(1004).B(2).Op('*'), -2},
      {"INT64_MIN variable / -1", ExprCode().H(1006).B(-1).Op('/'), kMin},
      {"INT64_MIN variable % -1", ExprCode().H(1006).B(-1).Op('%'), 0},
      {"variable / 0", ExprCode().H(1004).B(0).Op('/'), 0},
      {"INT64_MIN variable - 1 wraps", ExprCode().H(1006).B(1).Op('-'), kMax},
      {"element by INT64_MIN + 2^32 + 3, on its low 32 bits",
       ExprCode().V(1005).H(1006).L((int64_t{1} << 32) + 3).Op('+').Close(), 33},
      {"NaN element as an integer", ExprCode().V(1002).B(2).Close(), kMin},
  };
  // Agreement with the byte code alone would accept a result both evaluators got wrong. The second
  // compilation and the check against the expected value pin the number itself.
  for (const auto& c : cases) {
    EXPECT_TRUE(Same(c.name, c.code)) << c.name;
    std::vector<ExprStep> steps;
    ASSERT_TRUE(CompileExprSteps(c.code.data(), c.code.size(), steps)) << c.name;
    EXPECT_EQ(EvalExprIntSteps(steps.data(), c.code.data(), c.code.size()), c.expected) << c.name;
  }
}

// Every case here must compile, including those the byte code must report. For these, the steps
// hand the expression back while it runs rather than refusing it at compile time. Examples: 2^32 +
// 2 and -1 << 32 give subscripts 2 and 0 on their low 32 bits; 7 - 5 and 3 give element [2][3].
TEST_F(StepsTest, VariablesElementsAndWrongTypes) {
  const struct {
    const char* name;
    ExprCode code;
  } cases[] = {
      {"element [1][2]", ExprCode().V(1000).B(1).B(2).Close()},
      {"subscripts on their low 32 bits", ExprCode().V(1000).L((int64_t{1} << 32) + 2).L(int64_t{-1} << 32).Close()},
      {"computed subscripts", ExprCode().V(1000).H(1001).B(5).Op('-').B(3).Close().B(1).Op('+')},
      {"nested element", ExprCode().V(1000).V(1005).B(2).Close().B(3).Op('-').B(0).Close()},
      {"fewer subscripts than dimensions", ExprCode().V(1000).B(2).Close()},
      {"more subscripts than dimensions", ExprCode().V(1001).B(0).B(0).B(0).Close()},
      {"unclosed reference", ExprCode().V(1000).B(1)},
      {"double truncated", ExprCode().H(1002)},
      {"negative double truncated", ExprCode().V(1002).B(1).Close()},
      {"NaN element", ExprCode().V(1002).B(2).Close()},
      {"huge element", ExprCode().V(1002).B(3).Close()},
      {"built-in without a record reads 0", ExprCode().H(49)},
      {"target of the last variable", ExprCode().B(1).H(1001).Op('+').H(1005)},
      // Handed back to the byte code, which reports.
      {"subscript out of range", ExprCode().V(1000).B(3).B(0).Close()},
      {"negative subscript", ExprCode().V(1000).B(0).B(-1).Close()},
      {"out of range after a good one", ExprCode().V(1005).B(1).Close().V(1000).B(9).B(9).Close().Op('+')},
      {"text variable", ExprCode().H(1003)},
      {"text element plus a number", ExprCode().V(1003).B(1).Close().B(1).Op('+')},
      {"text subscript", ExprCode().V(1000).H(1003).B(0).Close()},
      {"variable never created", ExprCode().H(1050)},
      {"array never created", ExprCode().B(1).V(1050).B(0).Close().Op('+')},
      {"variable past the table", ExprCode().H(5000)},
      // One value with a literal operand, the short form of the steps.
      {"variable minus a literal", ExprCode().H(1001).B(3).Op('-')},
      {"double variable times a literal", ExprCode().H(1002).B(3).Op('*')},
      {"text variable plus a literal", ExprCode().H(1003).B(1).Op('+')},
      {"missing variable divided by a literal", ExprCode().H(1050).B(2).Op('/')},
      {"built-in without a record compared", ExprCode().H(49).B(0).Op('=')},
      // One element with a short subscript, the other short form.
      {"element by a literal", ExprCode().V(1005).B(7).Close()},
      {"element by a variable", ExprCode().V(1005).H(1001).Close()},
      {"element by a variable minus a literal", ExprCode().V(1005).H(1001).B(3).Op('-').Close()},
      {"element past the end by arithmetic", ExprCode().V(1005).H(1001).B(1).Op('+').Close()},
      {"element before the start by arithmetic", ExprCode().V(1005).H(1001).B(8).Op('-').Close()},
      {"double element by arithmetic", ExprCode().V(1002).H(1001).B(6).Op('-').Close()},
      {"text element by arithmetic", ExprCode().V(1003).H(1001).B(7).Op('-').Close()},
      {"two dimensions, one short subscript", ExprCode().V(1000).H(1001).B(5).Op('-').Close()},
      {"element by a text variable", ExprCode().V(1005).H(1003).Close()},
      {"element of an array never created", ExprCode().V(1050).H(1001).B(7).Op('-').Close()},
      {"element of a variable past the table", ExprCode().V(5000).B(0).Close()},
  };
  // Same compares the value, the target, the subscripts and the errors, so wrong-type and
  // out-of-range cases must give the same report numbers both ways.
  for (const auto& c : cases) EXPECT_TRUE(Same(c.name, c.code)) << c.name;
}

// Cases the compiler must refuse. The test checks that refusal leaves the output vector as it was,
// and that the evaluation still agrees because both runs then use the byte code.
TEST_F(StepsTest, WhatIsNotCompiledRunsAsByteCode) {
  ExprCode overflow;
  // EXPR_STACK_SLOTS + 1 pushes, one more value than the stack slots.
  for (uint32_t k = 0; k <= EXPR_STACK_SLOTS; ++k) overflow.B(1);
  ExprCode nine = ExprCode().V(1000);
  // Nine zero subscripts on one reference.
  for (int k = 0; k < 9; ++k) nine.B(0);
  nine.Close();
  ExprCode pastEnd;
  // Set from raw bytes rather than through the builder methods; compilation must refuse it and
  // leave the steps untouched.
  pastEnd.bytes = {'B', 5, 0, 1};
  const struct {
    const char* name;
    ExprCode code;
  } cases[] = {
      {"text literal", ExprCode().M("5").Op('i')},
      {"to text", ExprCode().B(5).Op('s')},
      {"whole variable", ExprCode().Whole(1000)},
      {"reference sigil", ExprCode().H(1005, '`')},
      {"element reference sigil", ExprCode().V(1005, '#').B(3).Close()},
      {"reference built-in", ExprCode().V(50).V(1005, '`').B(3).Close().Close()},
      {"reference built-in with a number", ExprCode().V(50).L((int64_t{1005} << 32) | 2).Close()},
      {"unknown opcode", ExprCode().B(1).Token('Q')},
      {"stack underflow", ExprCode().B(1).Op('+')},
      {"negate nothing", ExprCode().Op('R')},
      {"stack overflow", overflow},
      {"nine subscripts", nine},
      {"close without open", ExprCode().B(1).Close()},
      {"subscripts pop the placeholder", ExprCode().B(1).V(1000).Op('+').Close()},
      {"short literal", ExprCode().Token('L', {1, 2, 3})},
      {"short variable payload", ExprCode().Token('H', {0, 1})},
      {"payload past the end", pastEnd},
  };
  for (const auto& c : cases) {
    // Pre-filled with one step so the size check can see that a refused compile appends nothing;
    // the step is only a recognisable filler.
    std::vector<ExprStep> steps{ExprStep{EXPR_STEP_NEGATE, 0, 0, 0}};
    EXPECT_FALSE(CompileExprSteps(c.code.data(), c.code.size(), steps)) << c.name;
    EXPECT_EQ(steps.size(), 1u) << c.name << ": nothing is appended";
    // Same must report that compilation failed. Its comparisons still run, now byte code against
    // byte code.
    EXPECT_FALSE(Same(c.name, c.code)) << c.name;
  }
}

// With g_exprTargetOnly set, only a variable or element that is the final token is located without
// being read, so the result is 0. A read before a later token still counts: 7 + 1 gives 8, and a
// trailing comma makes 7 and element 1 of 1005 (5) readable.
TEST_F(StepsTest, TargetOnlySkipsTheLastValueAndNothingElse) {
  const struct {
    const char* name;
    ExprCode code;
    int64_t expected;  // the value with the target-only switch on
  } cases[] = {
      {"variable", ExprCode().H(1001), 0},
      {"element", ExprCode().V(1000).B(2).B(3).Close(), 0},
      {"double element", ExprCode().V(1002).B(1).Close(), 0},
      {"variable before the last token", ExprCode().H(1001).B(1).Op('+'), 8},
      {"element in a subscript", ExprCode().V(1000).V(1005).B(0).Close().B(4).Op('-').B(0).Close(), 0},
      {"element by a short subscript", ExprCode().V(1005).H(1001).B(4).Op('-').Close(), 0},
      {"variable before a trailing comma is read", ExprCode().H(1001).Op(','), 7},
      {"element before a trailing comma is read", ExprCode().V(1005).B(1).Close().Op(','), 5},
  };
  for (const auto& c : cases) {
    // Switched on for both runs inside Same and for the direct evaluation, then off again before
    // the next case.
    g_exprTargetOnly = 1;
    EXPECT_TRUE(Same(c.name, c.code)) << c.name;
    std::vector<ExprStep> steps;
    ASSERT_TRUE(CompileExprSteps(c.code.data(), c.code.size(), steps));
    EXPECT_EQ(EvalExprIntSteps(steps.data(), c.code.data(), c.code.size()), c.expected) << c.name;
    g_exprTargetOnly = 0;
  }
  // A text target keeps its checks: the byte code runs it.
  g_exprTargetOnly = 1;
  // Both text cases compile, yet the checks run in byte code. With two elements, subscript 2 of
  // 1003 is out of range, and the report must match.
  EXPECT_TRUE(Same("text target", ExprCode().V(1003).B(1).Close()));
  EXPECT_TRUE(Same("text target out of range", ExprCode().V(1003).B(2).Close()));
  g_exprTargetOnly = 0;
}

// Variable 1010 is never created. With g_exprDeclaration set, the compiled steps still evaluate to
// 0 with no error, and they leave the target and both subscripts for the declaration.
TEST_F(StepsTest, DeclarationsAndPrelinkRunAsByteCode) {
  ExprCode e = ExprCode().V(1010).B(3).B(4).Close();
  std::vector<ExprStep> steps;
  ASSERT_TRUE(CompileExprSteps(e.data(), e.size(), steps));
  g_exprDeclaration = 1;
  EXPECT_EQ(EvalExprIntSteps(steps.data(), e.data(), e.size()), 0);
  g_exprDeclaration = 0;
  // Read after the flag is cleared; clearing it does not touch the globals the evaluation left.
  EXPECT_EQ(g_exprTargetVar, 1010u);
  ASSERT_EQ(g_exprSubscriptCount, 2u);
  EXPECT_EQ(g_exprSubscripts[1], 4);
  EXPECT_TRUE(fake.errors.empty());

  e = ExprCode().H(1001);
  steps.clear();
  ASSERT_TRUE(CompileExprSteps(e.data(), e.size(), steps));
  // Handlers installed with false put evaluation in pre-link mode, where reading variable 1001
  // sets g_exprError to 1 even through the compiled steps.
  InstallOpcodeHandlers(false);
  g_exprError = 0;
  EvalExprIntSteps(steps.data(), e.data(), e.size());
  EXPECT_EQ(g_exprError, 1) << "pre-link mode rejects the variable";
  // Linked handlers and a clear error are restored so later tests start as usual.
  InstallOpcodeHandlers(true);
  g_exprError = 0;
}

// The runner's built-ins (loop counter, call parameters and results, the
// task's parameters) read the task's frames directly while the runner's
// hooks are installed, and through the hooks otherwise; both must give what
// the byte code gives, bounds included.
class RunnerBuiltinStepsTest : public StepsTest {
 protected:
  TaskRecord task{};
  LoopFrame loops[2]{};
  CallFrame calls[2]{};
  // Copy of the global hooks taken in SetUp and restored in TearDown, so the hooks this fixture
  // installs do not outlive it.
  BuiltinHooks savedHooks{};

  void SetUp() override {
    StepsTest::SetUp();
    // Records for the built-in numbers the cases read. Variable 67 has only 3 elements against 17
    // filled slots, so a subscript of 5 is past the variable but inside the slots.
    ASSERT_EQ(TestVariables::Int(48, {}), 0);
    ASSERT_EQ(TestVariables::Int(53, {17}), 0);
    ASSERT_EQ(TestVariables::Int(60, {17}), 0);
    ASSERT_EQ(TestVariables::Int(67, {3}), 0);  // fewer elements than slots
    // Two loop frames, both in use, with distinct counters, so a read from the wrong frame gives a
    // different value.
    loops[0].counter = 41;
    loops[1].counter = 42;
    task.loopFrames[0] = &loops[0];
    task.loopFrames[1] = &loops[1];
    task.loopDepth = 2;
    task.callFrames[0] = &calls[0];
    task.callFrames[1] = &calls[1];
    // One level of call. The check below reads result 1 as 601, which is calls[1].intResults[1],
    // so the frame at index callDepth is the one read.
    task.callDepth = 1;
    for (int k = 0; k < 17; ++k) {
      calls[1].intParams[k] = 500 + k;
      calls[1].intResults[k] = 600 + k;
      task.intParams[k] = 700 + k;
    }
    // Parameter and result counts of 3 and 1. Subscripts 4 and 2 go past the given counts but stay
    // inside the 17 slots.
    calls[1].intParamCount.count = 3;
    calls[1].intResultCount.count = 1;
    savedHooks = g_builtinHooks;
    // Installing the runner's own hooks and a current task is the setting in which built-ins are
    // read from the frames directly.
    g_builtinHooks.loopCounter = RunnerLoopCounter;
    g_builtinHooks.paramInt = RunnerParamInt;
    g_currentTask = &task;
  }
  void TearDown() override {
    g_currentTask = nullptr;
    g_builtinHooks = savedHooks;
  }

  // Each case runs twice, once normally and once target-only; the setting label tells which
  // configuration failed.
  void RunAll(const char* setting) {
    const struct {
      const char* name;
      ExprCode code;
    } cases[] = {
        {"loop counter", ExprCode().H(48)},
        {"loop counter before a trailing comma", ExprCode().H(48).Op(',')},
        {"parameter before a trailing comma", ExprCode().V(53).B(1).Close().Op(',')},
        {"loop counter in arithmetic", ExprCode().H(48).B(1).Op('-')},
        {"parameter 1", ExprCode().V(53).B(1).Close()},
        {"parameter 3, the last given", ExprCode().V(53).B(3).Close()},
        {"parameter 4, past the count", ExprCode().V(53).B(4).Close()},
        {"parameter 0", ExprCode().V(53).B(0).Close()},
        {"parameter 16", ExprCode().V(53).B(16).Close()},
        {"parameter 17, out of range", ExprCode().V(53).B(17).Close()},
        {"parameter -1, out of range", ExprCode().V(53).B(-1).Close()},
        {"parameter on its low 32 bits", ExprCode().V(53).L((int64_t{1} << 32) + 2).Close()},
        {"result 1", ExprCode().V(60).B(1).Close()},
        {"result 2, past the count", ExprCode().V(60).B(2).Close()},
        {"task parameter 2", ExprCode().V(67).B(2).Close()},
        {"task parameter past the variable", ExprCode().V(67).B(5).Close()},
        {"computed subscript", ExprCode().V(53).H(48).B(40).Op('-').Close()},
        {"element by the loop counter", ExprCode().V(1005).H(48).B(40).Op('-').Close()},
        {"element by a parameter", ExprCode().V(1005).V(53).B(1).Close().Close()},
        {"parameter compared with a literal", ExprCode().V(53).B(1).Close().W(502).Op('<')},
        {"result remainder", ExprCode().V(60).B(1).Close().B(7).Op('%')},
        {"parameter in arithmetic", ExprCode().V(53).B(1).Close().V(60).B(1).Close().Op('+')},
        {"parameter as a subscript", ExprCode().V(1005).V(53).B(0).Close().W(500).Op('-').Close()},
    };
    for (const auto& c : cases) {
      EXPECT_TRUE(Same(c.name, c.code)) << setting << ": " << c.name;
      g_exprTargetOnly = 1;
      EXPECT_TRUE(Same(c.name, c.code)) << setting << ", target only: " << c.name;
      g_exprTargetOnly = 0;
    }
  }
};

// Hook values unlike the frames' values. If the steps read the frames while these hooks are
// installed, they would disagree with the byte code.
int64_t OtherLoopCounter() { return 9; }
int64_t OtherParamInt(uint32_t which, uint32_t index) { return which * 100 + index; }

TEST_F(RunnerBuiltinStepsTest, ReadTheFramesAsTheHooksDo) {
  // The compiled form is one step for each built-in read.
  std::vector<ExprStep> steps;
  ExprCode counter = ExprCode().H(48);
  ASSERT_TRUE(CompileExprSteps(counter.data(), counter.size(), steps));
  // A scalar built-in read compiles to the single loop-counter step.
  EXPECT_EQ(steps[0].code, EXPR_STEP_LOOP_COUNTER);
  ExprCode param = ExprCode().V(60).B(1).Close();
  steps.clear();
  ASSERT_TRUE(CompileExprSteps(param.data(), param.size(), steps));
  // The element read compiles to two steps, the first of which is the parameter step.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].code, EXPR_STEP_PARAM);
  // Result 1 of call frame 1 is 600 + 1.
  EXPECT_EQ(EvalExprIntSteps(steps.data(), param.data(), param.size()), 601);

  RunAll("runner hooks");
  // The same cases with no loop and no call. Frame 0's counts are zero, so every parameter is past
  // the count.
  task.loopDepth = 0;
  task.callDepth = 0;  // frame 0 has no parameters given
  RunAll("no loop, no call");
  // A depth beyond the two frame pointers; the result must still match the byte code's bounds
  // handling.
  task.callDepth = 64;
  RunAll("call depth past the frames");
  // No current task. TearDown sets it to null again anyway.
  g_currentTask = nullptr;
  RunAll("no task");
}

TEST_F(RunnerBuiltinStepsTest, OtherHooksAndRecordsGoTheGeneralWay) {
  g_builtinHooks.loopCounter = OtherLoopCounter;
  g_builtinHooks.paramInt = OtherParamInt;
  RunAll("other hooks");
  g_builtinHooks.loopCounter = RunnerLoopCounter;
  g_builtinHooks.paramInt = RunnerParamInt;
  // Replacing the records with double and text versions must send the built-in reads the general
  // way. These replacements stay until the fixture ends.
  ASSERT_EQ(TestVariables::Float(53, {17}, 1.5), 0);
  ASSERT_EQ(TestVariables::Text(60, {17}, "3"), 0);
  ASSERT_EQ(TestVariables::Float(48, {}, 0.5), 0);
  RunAll("double and text records");
}

}  // namespace

// A peeked parameter's binary step with a literal, as the cached call,
// return and if apply it (additions folded, comparisons as range tests),
// gives the step's own value for every operator and at both ends of the
// integer range.
TEST(PeekApplyTest, GivesTheBinaryStepValue) {
  // Each binary step code the check covers, paired with every literal below.
  const uint8_t codes[] = {EXPR_STEP_ADD, EXPR_STEP_SUB, EXPR_STEP_MUL, EXPR_STEP_DIV, EXPR_STEP_REM, EXPR_STEP_EQ,
                           EXPR_STEP_NE,  EXPR_STEP_GT,  EXPR_STEP_LT,  EXPR_STEP_GE,  EXPR_STEP_LE,  EXPR_STEP_AND,
                           EXPR_STEP_OR,  EXPR_STEP_XOR, EXPR_STEP_LAND, EXPR_STEP_LOR};
  // Literals at and next to both ends of the range and around zero. With kMin and -1, division and
  // remainder meet their overflow edge.
  const int64_t literals[] = {kMin, kMin + 1, -2, -1, 0, 1, 2, kMax - 1, kMax};
  const int64_t values[] = {kMin, kMin + 1, -3, -2, -1, 0, 1, 2, 3, kMax - 1, kMax};
  for (uint8_t code : codes) {
    for (int64_t c : literals) {
      // Zeroed first; only the kind is set before LookAtPeekApply fills in the rest for the code
      // and literal.
      PeekOperand p{};
      p.kind = PEEK_PARAM;
      // Prepared once per code and literal, then applied to all eleven values: 16 codes by 9
      // literals by 11 values gives 1584 comparisons against BinaryValue.
      LookAtPeekApply(code, c, &p);
      for (int64_t x : values)
        EXPECT_EQ(PeekedApply(p, x), BinaryValue(code, x, c)) << "step " << int(code) << " of " << x << " and " << c;
    }
  }
}
