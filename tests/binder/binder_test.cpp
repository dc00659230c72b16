/*
 * Tests the argument binder on hand-built scripts. TestScript packs argument records over one
 * shared byte block and installs them as the current task at a chosen pc. BinderTest registers
 * five argument definitions for command 60 before each test and resets the binder globals
 * afterwards. The tests then call BindCommandArgs or BindCallArgs, read results from g_boundArgs
 * through ArgPosition, and compare the error numbers the fake platform recorded. CheckArgRange is
 * also tested directly for each range kind, with g_binderWindowSize supplying the size that kinds
 * 26 and 27 check against.
 */
#include "script/binder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/expr.h"
#include "script/runner.h"
#include "script/task.h"
#include "support/bytecode.h"
#include "support/test_platform.h"

namespace {

// The instructions of a test script: argument records over one data block.
struct TestScript {
  // One vector of records per instruction. Run captures pointers into these vectors, so call Run
  // again after any Add.
  std::vector<std::vector<ArgRecord>> records;
  // Expression bytes of every argument, concatenated in Add order. It may reallocate while
  // growing, so task.argData is only set in Run.
  std::vector<uint8_t> data;
  std::vector<ArgRecord*> firstArgs;
  std::vector<uint8_t> argCounts;
  TaskRecord task{};

  // Adds an instruction; each argument is (id, type, op, code).
  struct Arg {
    uint8_t id;
    uint8_t type;
    uint8_t op;
    ExprCode code;
  };
  void Add(const std::vector<Arg>& args) {
    std::vector<ArgRecord> recs;
    for (const Arg& a : args) {
      ArgRecord r{};
      r.id = a.id;
      r.exprType = a.type;
      r.op = a.op;
      r.length = a.code.size();
      // The offset is the block size before this argument's bytes go in. For example, a 3-byte
      // first argument gets offset 0 and the next argument gets offset 3.
      r.offset = static_cast<uint32_t>(data.size());
      data.insert(data.end(), a.code.bytes.begin(), a.code.bytes.end());
      recs.push_back(r);
    }
    records.push_back(recs);
  }
  // Makes this script the running task, at instruction `pc`.
  void Run(uint32_t pc) {
    // Cleared so that running the same script twice, as ASecondBindingReplacesTheFirst does, does
    // not append duplicate entries.
    firstArgs.clear();
    argCounts.clear();
    for (auto& r : records) {
      firstArgs.push_back(r.data());
      argCounts.push_back(static_cast<uint8_t>(r.size()));
    }
    // The task borrows raw pointers into this object's vectors, so the TestScript must outlive
    // every binding made through it.
    task.firstArgs = firstArgs.data();
    task.argCounts = argCounts.data();
    task.argData = data.data();
    task.instructionCount = static_cast<uint32_t>(records.size());
    g_currentTask = &task;
    g_pc = pc;
  }
};

// Command definitions for the tests: command 60 with ids 0-4.
const char* const kNames[] = {"target", "label", "raw", "count", "color"};
// Indexed by argument id, in parallel with kNames.
const uint8_t kKinds[] = {ARG_KIND_NUMBER, ARG_KIND_TEXT, ARG_KIND_RAW, ARG_KIND_NUMBER, ARG_KIND_NUMBER};
// Range kind per id, checked with CheckArgRange. Ids 1 and 2 have kind 8, but as text and raw
// arguments they are not range-checked.
const uint8_t kRanges[] = {0, 8, 8, 8, 24};

class BinderTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  TestVariables vars;

  void SetUp() override {
    ClearCommandArgDefs();
    // Five definitions, so an id of 5 or more is refused for command 60.
    SetCommandArgDefs(60, {"math", 5, kNames, kKinds, kRanges});
  }
  void TearDown() override {
    g_currentTask = nullptr;
    g_pc = 0;
    // Restores a zero window size so that no window size set by a test carries over into kinds 26
    // and 27.
    g_binderWindowSize = [](int32_t* w, int32_t* h) { *w = *h = 0; };
    ClearCommandArgDefs();
  }
  // Recorded error numbers, in the order they were reported.
  std::vector<uint32_t> Errors() const {
    std::vector<uint32_t> n;
    for (const RecordedError& e : fake.errors) n.push_back(e.number);
    return n;
  }
};

// Each case gives a range kind, a value and the expected result; 0 means the value is accepted.
TEST(ArgRange, Kinds) {
  const int64_t two32 = int64_t{1} << 32;
  const struct {
    uint32_t kind;
    int64_t value;
    uint32_t error;
  } cases[] = {
      {0, -5, 0},
      {1, 0, 0},          {1, -1, 101010},     {1, two32, 0},       {1, -two32, 101010},
      {2, 1, 0},          {2, 0, 101010},      {2, INT64_MAX, 0},
      {3, 1, 0},          {3, 2, 101000},      {3, two32 + 1, 0},
      {6, 0, 101000},     {6, 1, 0},           {6, 3, 0},           {6, 4, 101000},
      {8, 0, 0},          {8, 8, 0},           {8, two32 + 5, 0},   {8, 9, 101000},      {8, -1, 101000},
      {11, 18, 0},        {11, 19, 101000},
      {17, 127, 101000},  {17, 128, 0},        {17, 1024, 0},       {17, 1025, 101000},
      {23, 8192, 0},      {23, 8193, 101000},  {23, 127, 101000},
      {24, -1, 0},        {24, 0xFFFFFF, 0},   {24, 0x1000000, 101020}, {24, -2, 101020},
      {25, 0xFFFFFF, 0},  {25, -1, 101030},    {25, 0x1000000, 101030},
      {28, 0, 0},         {28, 3, 0},          {28, -1, 101220},    {28, 4, 101210},     {28, two32, 101210},
      {29, -1, 0},        {200, INT64_MIN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckArgRange(c.kind, c.value), c.error) << c.kind << " " << c.value;

  // For kinds 26 and 27 the bound comes from this callback: with width 640, the values 0 to 639
  // pass and both 640 and -1 fail.
  g_binderWindowSize = [](int32_t* w, int32_t* h) {
    *w = 640;
    *h = 480;
  };
  EXPECT_EQ(CheckArgRange(26, 639), 0u);
  EXPECT_EQ(CheckArgRange(26, 640), 101000u);
  EXPECT_EQ(CheckArgRange(26, -1), 101000u);
  EXPECT_EQ(CheckArgRange(27, 479), 0u);
  EXPECT_EQ(CheckArgRange(27, 480), 101000u);
  // Reset by hand, because this plain TEST has no TearDown.
  g_binderWindowSize = [](int32_t* w, int32_t* h) { *w = *h = 0; };
}

TEST_F(BinderTest, BindsEachKind) {
  // Variable 1000 must exist for the target argument; element 2 lies inside its dimension of 4.
  ASSERT_EQ(TestVariables::Int(1000, {4}), 0);
  TestScript s;
  const ExprCode target = ExprCode().V(1000).B(2).Close();
  const ExprCode label = ExprCode().M("abc").M("d").Op('+');
  const ExprCode raw = ExprCode().F(2.5);
  // Positions follow record order from 1: id 0 at 1, id 1 at 2, id 2 at 3 and id 4 at 4. Id 3 is
  // not given, so its position is 0.
  s.Add({{0, 1, 0, target}, {1, 3, 0, label}, {2, 2, 0, raw}, {4, 1, 1, ExprCode().L(-1)}});
  s.Run(0);
  ASSERT_EQ(BindCommandArgs(60), 0);
  EXPECT_TRUE(fake.errors.empty());
  EXPECT_EQ(g_argCount, 4u);
  const BoundArgs& b = g_boundArgs;
  ASSERT_EQ(ArgPosition(0), 1u);
  EXPECT_EQ(b.targetVar[1], 1000u);
  EXPECT_EQ(b.targetElement[1], 2);
  EXPECT_EQ(b.targetFlag[1], 0);
  ASSERT_EQ(ArgPosition(1), 2u);
  EXPECT_STREQ(b.text[2], "abcd");
  ASSERT_EQ(ArgPosition(2), 3u);
  // A raw argument is not evaluated. Its bound pointer addresses its own bytes, which sit after
  // the target's and the label's bytes.
  EXPECT_EQ(b.raw[3], s.data.data() + target.size() + label.size());
  // Evaluated later through the float evaluator chosen by the bound type.
  EXPECT_DOUBLE_EQ(ExprEvaluators.floatArith[b.type[3]](b.raw[3], b.length[3]), 2.5);
  // Absent optional argument.
  EXPECT_EQ(ArgPosition(3), 0u);
  EXPECT_EQ(ArgPosition(4), 4u);
  EXPECT_EQ(b.value[4], -1);
  EXPECT_EQ(b.op[4], 1u);
  EXPECT_EQ(b.id[4], 4u);
  EXPECT_EQ(ArgPosition(100), 0u);
}

TEST_F(BinderTest, ASecondBindingReplacesTheFirst) {
  TestScript s;
  s.Add({{0, 1, 0, ExprCode().B(5)}, {3, 1, 0, ExprCode().B(6)}});
  s.Add({{3, 1, 0, ExprCode().B(7)}});
  s.Run(0);
  ASSERT_EQ(BindCommandArgs(60), 0);
  EXPECT_EQ(ArgPosition(0), 1u);
  // Binding at pc 1 starts afresh: only id 3 is bound, at position 1, and id 0 is no longer found.
  s.Run(1);
  ASSERT_EQ(BindCommandArgs(60), 0);
  EXPECT_EQ(g_argCount, 1u);
  EXPECT_EQ(ArgPosition(0), 0u);
  ASSERT_EQ(ArgPosition(3), 1u);
  EXPECT_EQ(g_boundArgs.value[1], 7);
}

TEST_F(BinderTest, RangeErrorsStopTheBinding) {
  TestScript s;
  // Id 3 uses range kind 8, which rejects 9. The binding returns -1 with one fatal error before id
  // 4 is bound.
  s.Add({{0, 1, 0, ExprCode().B(1)}, {3, 1, 0, ExprCode().B(9)}, {4, 1, 0, ExprCode().B(0)}});
  // Range kind 24 rejects 0x1000000 with 101020, matching the ArgRange table.
  s.Add({{4, 1, 0, ExprCode().L(0x1000000)}});
  s.Run(0);
  EXPECT_EQ(BindCommandArgs(60), -1);
  ASSERT_EQ(Errors(), std::vector<uint32_t>{101000});
  EXPECT_EQ(fake.errors[0].fatal, 1);
  EXPECT_EQ(ArgPosition(4), 0u);  // never reached
  fake.errors.clear();
  s.Run(1);
  EXPECT_EQ(BindCommandArgs(60), -1);
  EXPECT_EQ(Errors(), std::vector<uint32_t>{101020});
}

TEST_F(BinderTest, AnExpressionErrorDoesNotStopTheBinding) {
  TestScript s;
  // The unknown token and the type-0 text argument each report 900030, but binding goes on.
  // Positions run id 0 at 1, id 3 at 2 and id 1 at 3, and the failed text binds as an empty
  // string.
  s.Add({{0, 1, 0, ExprCode().Token('Q')}, {3, 1, 0, ExprCode().B(4)}, {1, 0, 0, ExprCode().M("t")}});
  s.Run(0);
  EXPECT_EQ(BindCommandArgs(60), 0);
  EXPECT_EQ(Errors(), (std::vector<uint32_t>{900030, 900030}));  // the bad opcode, then type 0
  EXPECT_EQ(ArgPosition(3), 2u);
  EXPECT_EQ(g_boundArgs.value[2], 4);
  EXPECT_EQ(ArgPosition(1), 3u);
  EXPECT_STREQ(g_boundArgs.text[3], "");
}

TEST_F(BinderTest, TextAndRawArgumentsAreNotRangeChecked) {
  // Position 2 first holds the number 100; then a text and a raw argument
  // (both with range kind 8 in the definitions) bind at positions 2 and 3.
  TestScript s;
  // Leaves the value 100 at positions 2 and 3. Range kind 8 would reject 100 if text or raw
  // positions were checked.
  s.Add({{0, 1, 0, ExprCode().B(0)}, {0, 1, 0, ExprCode().B(100)}, {0, 1, 0, ExprCode().B(100)}});
  s.Add({{0, 1, 0, ExprCode().B(0)}, {1, 3, 0, ExprCode().M("x")}, {2, 1, 0, ExprCode().B(100)}});
  s.Run(0);
  ASSERT_EQ(BindCommandArgs(60), 0);
  s.Run(1);
  EXPECT_EQ(BindCommandArgs(60), 0);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(BinderTest, MalformedRecordsAreRefused) {
  struct Case {
    const char* name;
    uint8_t command;
    uint8_t id;
  } cases[] = {
      {"id 120", 60, 120},
      {"id past the definition", 60, 5},
      {"command without definitions", 61, 0},
      {"command 200", 200, 0},
  };
  // Each case is a single-argument instruction that must fail with -1 and exactly one 900030.
  for (const Case& c : cases) {
    fake.errors.clear();
    TestScript s;
    s.Add({{c.id, 1, 0, ExprCode().B(1)}});
    s.Run(0);
    EXPECT_EQ(BindCommandArgs(c.command), -1) << c.name;
    EXPECT_EQ(Errors(), std::vector<uint32_t>{900030}) << c.name;
  }
  // Expression types outside 1 to 4 are refused by the evaluator; the
  // binding goes on.
  fake.errors.clear();
  TestScript s;
  // The number argument with type 5 binds 0, and the text argument with type 255 binds an empty
  // string.
  s.Add({{3, 5, 0, ExprCode().B(1)}, {1, 255, 0, ExprCode().M("a")}});
  s.Run(0);
  EXPECT_EQ(BindCommandArgs(60), 0);
  EXPECT_EQ(Errors(), (std::vector<uint32_t>{900030, 900030}));
  EXPECT_EQ(g_boundArgs.value[1], 0);
  EXPECT_STREQ(g_boundArgs.text[2], "");
}

TEST_F(BinderTest, CallBindingEvaluatesTextsAsType3) {
  // The call's label argument carries a pre-linked label index in its type
  // and operator bytes.
  TestScript s;
  // The type byte 0x07 and the op byte 0x01 pass through unchanged to the bound type and op, while
  // the text is still evaluated.
  s.Add({{1, 0x07, 0x01, ExprCode().M("sub")}, {3, 1, 0, ExprCode().B(2)}});
  s.Run(0);
  ASSERT_EQ(BindCallArgs(60), 0);
  EXPECT_TRUE(fake.errors.empty());
  EXPECT_STREQ(g_boundArgs.text[1], "sub");
  EXPECT_EQ(g_boundArgs.type[1], 7u);
  EXPECT_EQ(g_boundArgs.op[1], 1u);
  EXPECT_EQ(g_boundArgs.value[2], 2);
}

TEST_F(BinderTest, NothingToBind) {
  // With no task installed, binding succeeds and binds nothing.
  g_currentTask = nullptr;
  EXPECT_EQ(BindCommandArgs(60), 0);
  EXPECT_EQ(g_argCount, 0u);
  TestScript s;
  s.Add({});
  s.Run(0);
  EXPECT_EQ(BindCommandArgs(60), 0);
  EXPECT_EQ(g_argCount, 0u);
  // A pc beyond the single instruction binds nothing and reports no error.
  s.Run(5);  // past the script
  EXPECT_EQ(BindCommandArgs(60), 0);
  EXPECT_EQ(g_argCount, 0u);
  // Every entry of g_commandErrorChecks is expected to stay 1 after these empty bindings.
  for (uint8_t on : g_commandErrorChecks) EXPECT_EQ(on, 1);
  EXPECT_TRUE(fake.errors.empty());
}

}  // namespace
