/*
 * Exercises the script variable store through its public calls: shape limits for integer, double
 * and text arrays, element reads and writes with their index, type and conversion rules, resizing,
 * the element and argument operator tables, resets from a packed definitions file, and built-in
 * values read through replaceable hooks. Each fixture test gets a FakePlatform that records raised
 * errors and a TestVariables that creates variables. Most checks therefore compare both a return
 * value and the exact list of error numbers. Built-in tests install fake hooks into g_builtinHooks
 * and rely on TearDown to restore them.
 */
#include "script/variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/globals.h"
#include "script/binder.h"
#include "script/expr.h"
#include "script/loader.h"
#include "script/runner.h"
#include "support/bytecode.h"
#include "support/test_platform.h"

namespace {

// INT64_MIN: the value a NaN stored into an integer element reads back as, and the dividend of the
// division cases by -1.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// Quiet NaN, used both as a stored value and as a divisor that must leave a double element
// unchanged.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

class VarsTest : public ::testing::Test {
 protected:
  FakePlatform fake;
  TestVariables vars;

  // Every test that installs fake built-in hooks relies on this to put the real ones back, so a
  // fake never carries into the next test.
  void TearDown() override { ResetBuiltinHooks(); }

  // Only the numbers of the recorded errors, in the order they were raised, so a test can compare
  // the whole list in one EXPECT_EQ.
  std::vector<uint32_t> Errors() const {
    std::vector<uint32_t> n;
    for (const RecordedError& e : fake.errors) n.push_back(e.number);
    return n;
  }
};

// --- shapes ---------------------------------------------------------------------

TEST_F(VarsTest, ShapesAndLimits) {
  // count is the element product expected on success; a negative count marks a refused shape, and
  // error is then the single number it must record.
  struct Case {
    const char* name;
    std::initializer_list<int32_t> dims;
    int64_t count;  // -1: refused
    uint32_t error;
  } cases[] = {
      {"no dimensions", {}, 1, 0},
      {"one", {7}, 7, 0},
      {"2000 x 2000", {2000, 2000}, 4000000, 0},
      {"2001 x 2000", {2001, 2000}, -1, 101100},
      {"eight dimensions", {2, 2, 2, 2, 2, 2, 2, 2}, 256, 0},
      {"zero", {5, 0}, -1, 101110},
      {"negative", {-1}, -1, 101110},
      {"two negatives", {-2, -3}, -1, 101110},
      {"overflowing product", {65536, 65536, 65536, 65536, 65536, 65536, 65536, 65536}, -1, 101100},
  };
  for (const Case& c : cases) {
    fake.errors.clear();
    // Each shape is tried as all three types on the same number 1000, so a later type recreates
    // over the earlier one. Errors are cleared per attempt because each attempt must record
    // exactly one error or none.
    for (uint8_t type : {VAR_TYPE_INT, VAR_TYPE_FLOAT, VAR_TYPE_TEXT}) {
      fake.errors.clear();
      const int32_t r = type == VAR_TYPE_INT     ? TestVariables::Int(1000, c.dims)
                        : type == VAR_TYPE_FLOAT ? TestVariables::Float(1000, c.dims)
                                                 : TestVariables::Text(1000, c.dims);
      // 2001 x 2000 is 4,002,000 elements and is refused while 2000 x 2000 passes; eight
      // dimensions of 65536 multiply past 64 bits yet still give the same error as the too-large
      // product, not a wrapped count.
      if (c.count < 0) {
        EXPECT_EQ(r, -1) << c.name;
        EXPECT_EQ(Errors(), std::vector<uint32_t>{c.error}) << c.name;
      } else {
        EXPECT_EQ(r, 0) << c.name;
        EXPECT_EQ(GetVariable(1000)->count, c.count) << c.name;
        EXPECT_EQ(GetVariable(1000)->type, type) << c.name;
        EXPECT_TRUE(fake.errors.empty()) << c.name;
      }
    }
    // Freeing the storage and setting the type by hand bypasses the record writers, so
    // PlanInputsChanged moves the plan generation itself before the next case reuses 1000.
    FreeVariableStorage(GetVariable(1000));
    GetVariable(1000)->type = VAR_TYPE_NONE;
    PlanInputsChanged();
  }
}

TEST_F(VarsTest, ARefusedShapeKeepsTheOldStorage) {
  // Three integers of 9, then a text shape with a zero dimension that must be refused without
  // touching them.
  ASSERT_EQ(TestVariables::Int(1000, {3}, 9), 0);
  EXPECT_EQ(TestVariables::Text(1000, {0}), -1);
  // Still the integer array of 3: reads and writes stay inside it.
  EXPECT_EQ(GetVariable(1000)->type, VAR_TYPE_INT);
  EXPECT_EQ(GetVariable(1000)->count, 3);
  EXPECT_EQ(GetVarElementInt(1000, 2), 9);
  // Index 3 is one past the kept count of 3, so the write is refused.
  EXPECT_EQ(SetVarElementNumber(1000, 3, 1), -1);
}

TEST_F(VarsTest, RecreatingWithAnotherTypeReleasesTheOldStorage) {
  ASSERT_EQ(TestVariables::Text(1000, {4}, "abc"), 0);
  // The double recreation must leave both text pointers null and give the new element 1 its
  // initial 1.5.
  ASSERT_EQ(TestVariables::Float(1000, {2}, 1.5), 0);
  const VariableRecord* v = GetVariable(1000);
  EXPECT_EQ(v->texts, nullptr);
  EXPECT_EQ(v->capacities, nullptr);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1000, 1), 1.5);
}

// --- accessors --------------------------------------------------------------------

TEST_F(VarsTest, Accessors) {
  // One array of four per type: 1000 integer, 1001 double, 1002 text, used by number for the rest
  // of the test.
  ASSERT_EQ(TestVariables::Int(1000, {4}, 5), 0);
  ASSERT_EQ(TestVariables::Float(1001, {4}, 0.5), 0);
  ASSERT_EQ(TestVariables::Text(1002, {4}, "init"), 0);

  // 2.9 and -2.9 stored into an integer give 2 and -2; NaN gives INT64_MIN.
  EXPECT_EQ(SetVarElementFloat(1000, 0, 2.9), 0);
  EXPECT_EQ(SetVarElementFloat(1000, 1, -2.9), 0);
  EXPECT_EQ(SetVarElementFloat(1000, 2, kNaN), 0);
  EXPECT_EQ(GetVarElementInt(1000, 0), 2);
  EXPECT_EQ(GetVarElementInt(1000, 1), -2);
  EXPECT_EQ(GetVarElementInt(1000, 2), kMin);
  EXPECT_EQ(SetVarElementNumber(1001, 3, -7), 0);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1001, 3), -7.0);

  // Indexes: only the lower 32 bits (signed) count.
  const int64_t high = int64_t{1} << 32;
  // high + 3 has lower 32 bits of 3, so this writes element 3, and reading with high + 3 reaches
  // the same element.
  EXPECT_EQ(SetVarElementNumber(1000, high + 3, 42), 0);
  EXPECT_EQ(GetVarElementInt(1000, 3), 42);
  EXPECT_EQ(GetVarElementInt(1000, high + 3), 42);
  // Each index is refused for a count of 4: 4 is past the end, -1 is negative, high - 1 has lower
  // bits 0xFFFFFFFF which read as -1, and 0x80000000 reads as INT32_MIN. Reads give 0, 0.0 or null
  // and writes give -1, all without recording an error.
  for (int64_t bad : {int64_t{4}, int64_t{-1}, high - 1, int64_t{0x80000000}}) {
    EXPECT_EQ(GetVarElementInt(1000, bad), 0) << bad;
    EXPECT_EQ(GetVarElementDouble(1001, bad), 0.0) << bad;
    EXPECT_EQ(GetVarElementString(1002, bad), nullptr) << bad;
    EXPECT_EQ(SetVarElementNumber(1000, bad, 1), -1) << bad;
    EXPECT_EQ(SetVarElementFloat(1001, bad, 1), -1) << bad;
    EXPECT_EQ(SetVarElementString(1002, bad, "x"), -1) << bad;
    EXPECT_EQ(SetStringElement(1002, bad, "x", 1), -1) << bad;
  }
  // Unknown numbers behave as out of range.
  EXPECT_EQ(GetVarElementInt(60000, 0), 0);
  EXPECT_EQ(SetVarElementNumber(60000, 0, 1), -1);
  EXPECT_EQ(GetVarElementString(60000, 0), nullptr);
  EXPECT_TRUE(fake.errors.empty());

  // Texts: grow, shrink, raw lengths.
  EXPECT_STREQ(GetVarElementString(1002, 0), "init");
  // Growing to a longer text and then shrinking to one character must both read back exactly.
  EXPECT_EQ(SetVarElementString(1002, 0, "a much longer text than before"), 0);
  EXPECT_STREQ(GetVarElementString(1002, 0), "a much longer text than before");
  EXPECT_EQ(SetVarElementString(1002, 0, "s"), 0);
  EXPECT_STREQ(GetVarElementString(1002, 0), "s");
  // The raw store takes the given length, 3, rather than the source's terminator, so only abc is
  // kept and it is terminated.
  EXPECT_EQ(SetStringElement(1002, 1, "abcdef", 3), 0);
  EXPECT_STREQ(GetVarElementString(1002, 1), "abc");
  const std::string big(70000, 'z');  // capacity is kept in 16 bits
  EXPECT_EQ(SetStringElement(1002, 2, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(strlen(GetVarElementString(1002, 2)), big.size());
  // Shrinking to 100 and then growing back past 65535 checks that the regrown buffer holds all
  // 70000 bytes with the terminator at index 70000.
  EXPECT_EQ(SetStringElement(1002, 2, big.data(), 100), 0);
  EXPECT_EQ(strlen(GetVarElementString(1002, 2)), 100u);
  EXPECT_EQ(SetStringElement(1002, 2, big.data(), static_cast<uint32_t>(big.size())), 0);
  EXPECT_EQ(GetVarElementString(1002, 2)[big.size()], 0);
  // Storing an element's own long text into itself (its 16-bit capacity is
  // below its size, so the store makes a new buffer from the old one).
  char* own = GetVarElementString(1002, 2);
  EXPECT_EQ(SetStringElement(1002, 2, own, static_cast<uint32_t>(big.size())), 0);
  // Comparing with big shows the content survived a store whose source was the element's own
  // buffer.
  EXPECT_EQ(std::string(GetVarElementString(1002, 2)), big);
  // A string read of a number variable gives null.
  EXPECT_EQ(GetVarElementString(1000, 0), nullptr);
  EXPECT_TRUE(fake.errors.empty());

  // Type mismatches.
  const struct {
    const char* name;
    int32_t result;
    int32_t expected;
  } mismatches[] = {
      {"number into text", SetVarElementNumber(1002, 0, 1), 0},
      {"double into text", SetVarElementFloat(1002, 0, 1.0), 0},
      {"text into number", SetVarElementString(1000, 0, "x"), -1},
      {"raw text into double", SetStringElement(1001, 0, "x", 1), -1},
  };
  for (const auto& m : mismatches) EXPECT_EQ(m.result, m.expected) << m.name;
  // Each of the four mismatches records the same error number once.
  EXPECT_EQ(Errors(), (std::vector<uint32_t>{101140, 101140, 101140, 101140}));
  // The number and double stores into element 0 of the text variable left its text s unchanged.
  EXPECT_STREQ(GetVarElementString(1002, 0), "s");
}

TEST_F(VarsTest, ReadsFollowTheStorageTheVariableHas) {
  // Reading an integer accessor on a double variable (and the reverse) gives
  // the converted value, never a read of storage the variable lacks.
  ASSERT_EQ(TestVariables::Float(1001, {}, 2.75), 0);
  ASSERT_EQ(TestVariables::Int(1000, {}, 3), 0);
  ASSERT_EQ(TestVariables::Text(1002, {}, "x"), 0);
  // 2.75 read through the integer accessor gives 2 by truncation; a text variable read through
  // either number accessor gives 0.
  EXPECT_EQ(GetVarElementInt(1001, 0), 2);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1000, 0), 3.0);
  EXPECT_EQ(GetVarElementInt(1002, 0), 0);
  EXPECT_EQ(GetVarElementDouble(1002, 0), 0.0);
  // A record that was never created has no elements.
  EXPECT_EQ(GetVarElementInt(1050, 0), 0);
  EXPECT_EQ(SetVarElementNumber(1050, 0, 1), -1);
}

TEST_F(VarsTest, ResizeArrays) {
  ASSERT_EQ(TestVariables::Text(1002, {3}, "t"), 0);
  SetVarElementString(1002, 0, "zero");
  SetVarElementString(1002, 2, "two");
  // Growing from 3 to 5 keeps the three old texts; the two new elements read as empty strings, not
  // null.
  ASSERT_EQ(ResizeArrayStorage(1002, 5), 0);
  EXPECT_EQ(GetVariable(1002)->count, 5);
  EXPECT_EQ(GetVariable(1002)->dims[0], 5);
  EXPECT_STREQ(GetVarElementString(1002, 0), "zero");
  EXPECT_STREQ(GetVarElementString(1002, 1), "t");
  EXPECT_STREQ(GetVarElementString(1002, 2), "two");
  EXPECT_STREQ(GetVarElementString(1002, 3), "");
  EXPECT_STREQ(GetVarElementString(1002, 4), "");
  ASSERT_EQ(ResizeArrayStorage(1002, 1), 0);  // releases 1 to 4 (ASan checks)
  EXPECT_EQ(GetVariable(1002)->count, 1);
  EXPECT_STREQ(GetVarElementString(1002, 0), "zero");
  // Element 1 is past the new count of 1, so it reads null.
  EXPECT_EQ(GetVarElementString(1002, 1), nullptr);

  ASSERT_EQ(TestVariables::Int(1000, {2, 3}, 7), 0);
  // With dims {2, 3} resized to 3, the count becomes 3 x 3 = 9. Element 5, the last of the old
  // six, keeps its 7, and element 6, the first new one, is 0.
  ASSERT_EQ(ResizeArrayStorage(1000, 3), 0);  // rows keep their place
  EXPECT_EQ(GetVariable(1000)->count, 9);
  EXPECT_EQ(GetVarElementInt(1000, 5), 7);
  EXPECT_EQ(GetVarElementInt(1000, 6), 0);

  // A scalar double resized to 3 gains one dimension and keeps its value as element 0.
  ASSERT_EQ(TestVariables::Float(1001, {}, 1.5), 0);
  ASSERT_EQ(ResizeArrayStorage(1001, 3), 0);
  EXPECT_EQ(GetVariable(1001)->dimCount, 1);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1001, 0), 1.5);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1001, 2), 0.0);

  // Refused sizes leave the variable as it was.
  for (int32_t bad : {0, -4, 4000001}) {
    fake.errors.clear();
    EXPECT_EQ(ResizeArrayStorage(1001, bad), -1);
    EXPECT_EQ(GetVariable(1001)->count, 3);
    EXPECT_EQ(GetVariable(1001)->dims[0], 3);
    EXPECT_EQ(Errors().size(), 1u);
  }
  EXPECT_EQ(ResizeArrayStorage(1050, 3), -1);  // never created
}

TEST_F(VarsTest, UpperCase) {
  char text[] = "abc\x82\x61z\x82";  // the trail byte 0x61 looks like 'a'
  UpperCaseSjis(text);
  // Only the single-byte letters are raised: the byte after the lead 0x82 stays as it is, and the
  // final 0x82, with nothing after it, is kept.
  EXPECT_STREQ(text, "ABC\x82\x61Z\x82");
  // The test passes null and expects neither a crash nor an error.
  UpperCaseSjis(nullptr);
}

// --- element operations and argument operators ------------------------------------

TEST_F(VarsTest, ElementOps) {
  // slot indexes ElementOpTable. Slots below 9 use start and value on an integer element; the
  // others use dstart and dvalue on a double element.
  struct Case {
    uint32_t slot;
    int64_t start;
    int64_t value;
    double dstart;
    double dvalue;
    double expected;  // integer slots compare as integers
  } cases[] = {
      {0, 5, 9, 0, 0, 9},          {1, 5, 9, 0, 0, 14},         {2, 5, 9, 0, 0, -4},
      {3, 5, 9, 0, 0, 45},         {4, -7, 2, 0, 0, -3},        {4, 7, 0, 0, 0, 7},
      {4, kMin, -1, 0, 0, -9.223372036854775808e18},          {5, -7, 2, 0, 0, -1},
      {5, 7, 0, 0, 0, 7},          {5, kMin, -1, 0, 0, 0},      {6, 6, 3, 0, 0, 2},
      {7, 6, 3, 0, 0, 7},          {8, 6, 3, 0, 0, 5},          {9, 0, 0, 1.5, 2.25, 2.25},
      {10, 0, 0, 1.5, 2.25, 3.75}, {11, 0, 0, 1.5, 2.25, -0.75}, {12, 0, 0, 1.5, 2, 3},
      {13, 0, 0, 3, 2, 1.5},       {13, 0, 0, 3, 0.0, 3},        {13, 0, 0, 3, kNaN, 3},
      {14, 0, 0, 7.9, 2.9, 1},     {14, 0, 0, 7.9, 0.5, 7.9},    {14, 0, 0, -7.5, 2, -1},
      {15, 0, 0, 6.5, 3.2, 2},     {16, 0, 0, 6.5, 3.2, 7},      {17, 0, 0, 6.5, 3.2, 5},
  };
  // Integer slots 0 to 3 give 9, 5 + 9, 5 - 9 and 5 x 9. Slot 4 divides with truncation (-7 / 2 =
  // -3) and slot 5 takes the remainder (-7 % 2 = -1); both keep the element on a zero divisor, and
  // for kMin by -1 they give kMin and 0. Slots 6 to 8 give 6 & 3 = 2, 6 | 3 = 7 and 6 ^ 3 = 5.
  ASSERT_EQ(TestVariables::Int(1000, {2}), 0);
  ASSERT_EQ(TestVariables::Float(1001, {2}), 0);
  // Double slots 9 to 13 assign, add, subtract, multiply and divide, and a zero or NaN divisor
  // keeps 3. Slots 14 to 17 act on truncated integer parts: 7.9 and 2.9 give 7 % 2 = 1, a divisor
  // of 0.5 truncates to 0 and keeps 7.9, and 6.5 with 3.2 give 6 & 3, 6 | 3 and 6 ^ 3.
  for (const Case& c : cases) {
    if (c.slot < 9) {
      SetVarElementNumber(1000, 1, c.start);
      ElementOpTable[c.slot](1000, 1, c.value, 0.0);
      // kMin / -1 has no representable quotient, so that case is checked against kMin directly
      // rather than through the double column.
      if (c.slot == 4 && c.start == kMin) EXPECT_EQ(GetVarElementInt(1000, 1), kMin);
      else EXPECT_EQ(GetVarElementInt(1000, 1), static_cast<int64_t>(c.expected)) << "slot " << c.slot;
      // Out of range: nothing happens.
      ElementOpTable[c.slot](1000, 2, c.value, 0.0);
      ElementOpTable[c.slot](1000, -1, c.value, 0.0);
    } else {
      SetVarElementFloat(1001, 1, c.dstart);
      ElementOpTable[c.slot](1001, 1, 0, c.dvalue);
      EXPECT_DOUBLE_EQ(GetVarElementDouble(1001, 1), c.expected) << "slot " << c.slot;
      ElementOpTable[c.slot](1001, 2, 0, c.dvalue);
    }
  }
  // Integer slots on a double variable (and the reverse) do nothing.
  SetVarElementFloat(1001, 0, 1.5);
  ElementOpTable[1](1001, 0, 5, 0.0);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1001, 0), 1.5);
  SetVarElementNumber(1000, 0, 4);
  ElementOpTable[10](1000, 0, 0, 5.0);
  EXPECT_EQ(GetVarElementInt(1000, 0), 4);
  EXPECT_TRUE(fake.errors.empty());
}

TEST(ArgOperators, Table) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const struct {
    uint32_t op;
    int64_t current, value, plain, clamped, withMin;  // min 0, max 100
  } cases[] = {
      {0, 50, 500, 500, 500, 500},    // '=' is never clamped
      {0, 50, -5, -5, -5, -5},
      {1, 50, 60, 110, 100, 110},     // '+' lowered to max ...
      {1, 50, -60, -10, -10, -10},    // ... but never raised to min
      {2, 50, 60, -10, 0, 0},         // '-' raised to min
      {2, 50, -60, 110, 110, 110},
      {3, 50, 3, 150, 100, 150},
      {3, 50, -1, -50, 0, 0},
      {4, 50, 2, 25, 25, 25},
      {4, 50, -2, -25, 0, 0},
      {4, 500, 0, 500, 500, 500},     // '/' by 0 keeps the current value, unclamped
      {4, kMin, -1, kMin, 0, 0},      // no trap
      {1, kMax, 1, kMin, kMin, kMin}, // wraps, then '+' only lowers
      {7, 50, 3, 50, 50, 50},         // unknown operator: current
  };
  // plain comes from ApplyArgOperator, clamped from ApplyArgOperatorClamped with min 0 and max
  // 100, and withMin from ApplyArgOperatorMin with min 0 only. '*' is bound on both sides (150 to
  // 100, -50 to 0), and '/' is only raised to min, so kMin / -1 stays kMin plain but gives 0 in
  // both bounded forms.
  for (const auto& c : cases) {
    EXPECT_EQ(ApplyArgOperator(c.op, c.current, c.value), c.plain) << c.op << " " << c.current << " " << c.value;
    EXPECT_EQ(ApplyArgOperatorClamped(c.op, c.current, c.value, 0, 100), c.clamped) << c.op << " " << c.value;
    EXPECT_EQ(ApplyArgOperatorMin(c.op, c.current, c.value, 0), c.withMin) << c.op << " " << c.value;
  }
}

// --- definitions and resets ---------------------------------------------------------

TEST_F(VarsTest, EveryPlanInputWriterMovesThePlanGeneration) {
  // The VM's planned instructions keep a variable's storage, their
  // definitions and their labels while the generation stands still: every
  // function that changes the variable table or a record's type,
  // dimensions, count or storage must move it, whether it succeeds or is
  // refused after changing the record, and so must every writer of the
  // command definitions and of the label table.
  VarDefsFile defs;
  // One integer definition, number 1000 with three elements of 11; the def read from it feeds the
  // CreateVariableFromDef writer.
  defs.Int(1, 1, 1000, {3}, 11);
  defs.Install();
  uint32_t offset;
  ASSERT_EQ(VarDefCount(g_varDefs, g_varDefsSize, &offset), 1u);
  VarDef def;
  ASSERT_EQ(ReadVarDef(g_varDefs, g_varDefsSize, &offset, &def), 0);
  char buffer[VAR_TEXT_SIZE];
  const struct {
    const char* name;
    void (*write)(const VarDef& def, char* buffer);
  } writers[] = {
      {"AllocIntVariable", [](const VarDef&, char*) { AllocIntVariable(1001, 5); }},
      {"AllocFloatVariable", [](const VarDef&, char*) { AllocFloatVariable(1001, 5); }},
      {"AllocStringVariable", [](const VarDef&, char*) { AllocStringVariable(1001, "x", 1); }},
      {"ResizeArrayStorage", [](const VarDef&, char*) { ResizeArrayStorage(1001, 4); }},
      {"ResizeArrayStorage refused", [](const VarDef&, char*) { ResizeArrayStorage(1001, 0); }},
      {"ComputeElementCount", [](const VarDef&, char*) { ComputeElementCount(GetVariable(1001)); }},
      {"FreeVariableStorage", [](const VarDef&, char*) { FreeVariableStorage(GetVariable(1001)); }},
      {"CreateVariableFromDef", [](const VarDef& d, char* b) { CreateVariableFromDef(d, b); }},
      {"ResetVariablesFromDefs", [](const VarDef&, char*) { ResetVariablesFromDefs(-1, 1, 0, 0); }},
      {"SetCommandArgDefs", [](const VarDef&, char*) { SetCommandArgDefs(60, GetCommandArgDefs(60)); }},
      {"ClearCommandArgDefs",
       [](const VarDef&, char*) {
         // All command definitions are saved before the clear and written back after it, so later
         // writers and later tests see the original definitions.
         std::vector<CommandArgDefs> kept;
         for (uint32_t c = 0; c < COMMAND_COUNT; ++c) kept.push_back(GetCommandArgDefs(c));
         ClearCommandArgDefs();
         for (uint32_t c = 0; c < COMMAND_COUNT; ++c) g_commandArgDefs[c] = kept[c];
       }},
      // Refused, after the old labels were released.
      {"ParseLabels", [](const VarDef&, char*) { ParseLabels({}); }},
      {"AllocVariableTable", [](const VarDef&, char*) { AllocVariableTable(1100); }},
      {"FreeVariableTable", [](const VarDef&, char*) { FreeVariableTable(); }},
  };
  // The writers run in order on shared state: FreeVariableTable removes the table and
  // FreeVariableStorage empties record 1001. Each pass therefore first rebuilds whatever an
  // earlier writer removed.
  for (const auto& w : writers) {
    if (!g_variables) AllocVariableTable(1100);
    if (GetVariable(1001)->type == VAR_TYPE_NONE) {
      ASSERT_EQ(TestVariables::Int(1001, {2}), 0);
    }
    // The generation is sampled after that rebuild, which may itself move it, so only the writer's
    // own change is measured.
    const uint64_t before = g_planGeneration;
    w.write(def, buffer);
    EXPECT_NE(g_planGeneration, before) << w.name;
  }
}

TEST_F(VarsTest, ResetFromDefinitions) {
  VarDefsFile defs;
  defs.Int(1, 1, 1000, {3}, 11);
  defs.Int(1, 2, 1001, {}, 22);
  defs.Float(1, 1, 1002, {2}, 1.5);
  defs.Text(1, 1, 1003, {2}, ExprCode().M("abc"));
  defs.Int(3, 1, 1004, {}, 44);            // kept by resets
  defs.Int(2, 1, 1005, {}, 55, /*script*/ 7);  // local to script 7
  defs.Install();

  char buffer[VAR_TEXT_SIZE];
  uint32_t offset;
  // VarDefCount sets offset to the first entry, and each ReadVarDef advances it past one entry.
  const uint32_t n = VarDefCount(g_varDefs, g_varDefsSize, &offset);
  ASSERT_EQ(n, 6u);
  for (uint32_t k = 0; k < n; ++k) {
    VarDef def;
    ASSERT_EQ(ReadVarDef(g_varDefs, g_varDefsSize, &offset, &def), 0);
    ASSERT_EQ(CreateVariableFromDef(def, buffer), 0);
  }
  // After six reads the offset lands exactly on the file size: no bytes are left over and none are
  // read past the end.
  EXPECT_EQ(offset, g_varDefsSize);
  EXPECT_STREQ(GetVarElementString(1003, 1), "abc");

  // Sets every defined variable to a value that differs from its definition, so each check below
  // shows whether a reset touched it.
  auto scramble = [] {
    for (int k = 0; k < 3; ++k) SetVarElementNumber(1000, k, -1);
    SetVarElementNumber(1001, 0, -1);
    SetVarElementFloat(1002, 1, -1);
    SetVarElementString(1003, 1, "changed");
    SetVarElementNumber(1004, 0, -1);
    SetVarElementNumber(1005, 0, -1);
  };

  // Integer mask 1: only integer variables of group 1 with scope 1.
  scramble();
  ASSERT_EQ(ResetVariablesFromDefs(-1, 1, 0, 0), 0);
  EXPECT_EQ(GetVarElementInt(1000, 2), 11);
  // 1001 is defined with group 2, outside mask 1, so it keeps -1. The other two masks of 0 leave
  // the double 1002 and the text 1003 alone.
  EXPECT_EQ(GetVarElementInt(1001, 0), -1);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1002, 1), -1);
  EXPECT_STREQ(GetVarElementString(1003, 1), "changed");
  EXPECT_EQ(GetVarElementInt(1004, 0), -1);
  EXPECT_EQ(GetVarElementInt(1005, 0), -1);

  // Every group of every type: scopes 2 and 3 still stay.
  scramble();
  ASSERT_EQ(ResetVariablesFromDefs(-1, 0xF, 0xF, 0xF), 0);
  EXPECT_EQ(GetVarElementInt(1000, 0), 11);
  EXPECT_EQ(GetVarElementInt(1001, 0), 22);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1002, 1), 1.5);
  EXPECT_STREQ(GetVarElementString(1003, 1), "abc");
  EXPECT_EQ(GetVarElementInt(1004, 0), -1);
  EXPECT_EQ(GetVarElementInt(1005, 0), -1);

  // Only scope -1 resets.
  scramble();
  // With a first argument of 0 instead of -1, even group 1 integers keep -1, and the call still
  // returns 0.
  EXPECT_EQ(ResetVariablesFromDefs(0, 0xF, 0xF, 0xF), 0);
  EXPECT_EQ(GetVarElementInt(1000, 0), -1);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(VarsTest, MalformedDefinitionsAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t error;
  };
  // Builds a definitions file: a zeroed 10-byte header with the entry count n copied into bytes 8
  // and 9, followed by the entry bytes.
  auto file = [](std::vector<uint8_t> def, uint16_t n = 1) {
    std::vector<uint8_t> b(10 + def.size(), 0);
    memcpy(b.data() + 8, &n, 2);
    std::copy(def.begin(), def.end(), b.begin() + 10);
    return b;
  };
  // A well-formed single integer entry. Most cases below alter one part of it, such as byte 6 or
  // bytes 4 and 5, or cut or miscount it.
  const std::vector<uint8_t> intDef = {1, 1, 0, 0, 0xE8, 0x03, 1, 0, 5, 0, 0, 0, 0, 0, 0, 0};
  // Nine dimensions of 4 bytes each plus an 8-byte value: one more dimension than the eight that
  // ShapesAndLimits accepts.
  std::vector<uint8_t> nineDims = {1, 1, 0, 0, 0xE8, 0x03, 1, 9};
  for (int k = 0; k < 9; ++k) nineDims.insert(nineDims.end(), {1, 0, 0, 0});
  nineDims.insert(nineDims.end(), 8, 0);
  std::vector<uint8_t> badType = intDef;
  badType[6] = 4;
  std::vector<uint8_t> zeroType = intDef;
  zeroType[6] = 0;
  std::vector<uint8_t> number = intDef;
  number[4] = 0x60;  // 5000: past the table of 1100
  number[5] = 0x13;
  // A text entry whose two length bytes claim more expression bytes than the single one that
  // follows.
  std::vector<uint8_t> longText = {1, 1, 0, 0, 0xE8, 0x03, 3, 0, 0xFF, 0x00, 'M'};
  const Case cases[] = {
      {"d = 9", file(nineDims), 900070},
      {"type 4", file(badType), 900070},
      {"type 0", file(zeroType), 900070},
      {"number past the table", file(number), 900070},
      {"truncated value", file(std::vector<uint8_t>(intDef.begin(), intDef.end() - 3)), 900070},
      {"text expression past the end", file(longText), 900070},
      {"count past the entries", file(intDef, 2), 900070},
  };
  // Each file is installed by pointing g_varDefs at the vector's bytes. Every case must fail the
  // whole reset with -1 and record its one error number.
  for (const Case& c : cases) {
    fake.errors.clear();
    g_varDefs = c.bytes.data();
    g_varDefsSize = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(ResetVariablesFromDefs(-1, 0xF, 0xF, 0xF), -1) << c.name;
    EXPECT_EQ(Errors(), std::vector<uint32_t>{c.error}) << c.name;
  }
  // A file too short for its header has no definitions.
  const std::vector<uint8_t> tiny = {1, 2, 3};
  g_varDefs = tiny.data();
  g_varDefsSize = 3;
  fake.errors.clear();
  EXPECT_EQ(ResetVariablesFromDefs(-1, 0xF, 0xF, 0xF), 0);
  EXPECT_TRUE(fake.errors.empty());
}

// --- built-in values ------------------------------------------------------------------

int64_t FakeKeyHold(uint32_t key) { return 10000 + key; }
int64_t FakeKeyPress(uint32_t key) { return 20000 + key; }
int64_t FakeEngineValue(uint32_t number) { return 7000 + number; }
// Encodes its arguments as 100 x (axis + 1) + window, so built-in 138 reading 200 means axis 1 and
// window 0.
int64_t FakeCursor(uint32_t window, uint32_t axis) { return 100 * (axis + 1) + window; }
uint32_t FakeTimer(uint32_t k) { return 500 + k; }
// Fills the three memory fields that built-ins 5, 6 and 7 read. The first is the full 32-bit
// value, which must come back as a positive 64-bit number.
void FakeMemory(MemoryStatus* m) { *m = {0xFFFFFFFFu, 37, 123456}; }
void FakeLocalTime(LocalTimeFields* t) { *t = {2026, 12, 0, 13, 14, 30, 59, 250}; }
// Returns 1000 x (which + 1) + index, so 53[3] reading 1003 is which 0 and index 3, and 67[1]
// reading 3001 is which 2.
int64_t FakeParamInt(uint32_t which, uint32_t index) { return 1000 * (which + 1) + index; }
double FakeParamFloat(uint32_t which, uint32_t index) { return which + index / 100.0; }
const char* FakeParamText(uint32_t which, uint32_t) { return which == 0 ? "param" : which == 1 ? "result" : "task"; }
// Returns which x 100 + kind x 10 + index, so 59[2] reading 32 is which 0, kind 3 and index 2.
int64_t FakeParamGiven(uint32_t which, uint32_t kind, uint32_t index) { return which * 100 + kind * 10 + index; }
const char* FakeEngineText(uint32_t number, int64_t element) {
  // The static string keeps the returned pointer valid after the call, until the next call
  // overwrites it.
  static std::string s;
  s = std::to_string(number) + ":" + std::to_string(element);
  return s.c_str();
}
uint32_t FakeListCount() { return 2; }
const char* FakeListEntry(uint32_t i) { return i == 0 ? "a.txt" : "b.txt"; }

TEST_F(VarsTest, BuiltinIntegers) {
  g_builtinHooks.keyHoldCount = FakeKeyHold;
  g_builtinHooks.keyPressCount = FakeKeyPress;
  g_builtinHooks.engineValue = FakeEngineValue;
  g_builtinHooks.cursor = FakeCursor;
  g_builtinHooks.scriptTimer = FakeTimer;
  g_builtinHooks.memoryStatus = FakeMemory;
  g_builtinHooks.localTime = FakeLocalTime;
  g_builtinHooks.paramInt = FakeParamInt;
  g_builtinHooks.paramGiven = FakeParamGiven;
  g_builtinHooks.fileListCount = FakeListCount;
  g_builtinHooks.loopCounter = [] { return int64_t{3}; };
  // map[k] = 255 - k, so the expected key values below show that the map was applied.
  for (int k = 0; k < 256; ++k) g_keyCodeMap[k] = static_cast<uint8_t>(255 - k);
  g_startLocalTime = {2020, 1, 3, 2, 4, 5, 6, 7};
  // Built-in 1 at element 0 is expected to equal this clock reading.
  const uint32_t now = timeGetTime();

  // Built-in 0 reads the local time hook for elements 0 to 7, with elements 2 and 3 taking the
  // struct's fourth and third fields, and g_startLocalTime for elements 8 to 15; 16 and -1 are out
  // of range. Built-in 1 gives the clock at element 0 and timer k at element k for 1 to 4, and 111
  // gives timer 1.
  const struct {
    uint32_t number;
    int64_t element;
    // Engine numbers pass straight through as 7000 + number, as do the list count 2 and the loop
    // counter 3. For the key rows, 147 + k reads the hold count of key 255 - k, 281 + k its press
    // count, and 415 + k the mapped key itself.
    int64_t expected;
  } cases[] = {
      {0, 0, 2026},  {0, 1, 12},  {0, 2, 13},   {0, 3, 0},    {0, 4, 14},   {0, 7, 250},
      {0, 8, 2020},  {0, 11, 3},  {0, 15, 7},   {0, 16, 0},   {0, -1, 0},
      {1, 0, now},   {1, 1, 501}, {1, 4, 504},  {1, 5, 0},    {111, 0, 501},
      {2, 0, 7002},  {3, 0, 7003}, {13, 0, 7013}, {124, 0, 7124}, {126, 0, 7126}, {146, 0, 7146},
      {5, 0, 0xFFFFFFFFll}, {6, 0, 37}, {7, 0, 123456},
      {15, 0, 2},    {48, 0, 3},  {49, 0, 999}, {108, 0, 555}, {143, 0, 0}, {409, 0, 0}, {8, 0, 0},
      {53, 3, 1003}, {53, 17, 0}, {53, -1, 0},  {60, 16, 2016}, {67, 1, 3001},
      {56, 2, 2},    {59, 2, 32}, {63, 5, 105}, {66, 5, 135},
      {133, 0, 100}, {135, 0, 101}, {137, 0, 103}, {138, 0, 200}, {142, 0, 203},
      // keys: the map turns 147 + k into key 255 - k
      {147, 0, 10255}, {275, 0, 10000 + 255 - 128}, {281, 0, 20255}, {408, 0, 20000 + 255 - 127},
      {415, 0, 255}, {542, 0, 255 - 127},
      {144, 5, 10005}, {144, 0, 0}, {144, 1023, 11023}, {144, 1024, 0}, {144, int64_t{1} << 40, 0},
      {276, 0, 10384}, {279, 2, 10000 + 387 + 72}, {279, 18, 0}, {276, -1, 0},
      {280, 33, 10000 + 388 + 36 + 1}, {280, 32 * 18, 0},
      {410, 1, 20000 + 384 + 36}, {414, 0, 20388},
      {543, 1, 420}, {547, 33, 388 + 36 + 1},
  };
  // 144 reads the hold count of the element itself, accepted from 1 to 1023. The rest follow key =
  // 384 + (number - 276) + 36 x element for 276 to 279, and 388 + 36 x (element / 32) + element %
  // 32 for 280; element 18, or row 18 for 280, is refused. 410 to 414 and 543 to 547 read the same
  // keys as press counts and as plain numbers.
  for (const auto& c : cases) {
    EXPECT_EQ(GetBuiltinInt(c.number, c.element), c.expected) << c.number << "[" << c.element << "]";
  }
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(VarsTest, BuiltinFloatsAndTexts) {
  g_builtinHooks.paramFloat = FakeParamFloat;
  g_builtinHooks.paramText = FakeParamText;
  g_builtinHooks.engineText = FakeEngineText;
  g_builtinHooks.fileListCount = FakeListCount;
  g_builtinHooks.fileListEntry = FakeListEntry;
  // Built-in 10 gives pi without a hook. 54, 61 and 68 read FakeParamFloat as which + index / 100
  // for which 0, 1 and 2, so 61[3] is 1.03, and index 17 is refused with 0.0.
  EXPECT_DOUBLE_EQ(GetBuiltinFloat(10, 0), 3.141592653589793);
  EXPECT_DOUBLE_EQ(GetBuiltinFloat(54, 2), 0.02);
  EXPECT_DOUBLE_EQ(GetBuiltinFloat(61, 3), 1.03);
  EXPECT_DOUBLE_EQ(GetBuiltinFloat(68, 4), 2.04);
  EXPECT_DOUBLE_EQ(GetBuiltinFloat(68, 17), 0.0);
  EXPECT_DOUBLE_EQ(GetBuiltinFloat(11, 0), 0.0);

  char buf[VAR_TEXT_SIZE];
  const struct {
    uint32_t number;
    int64_t element;
    const char* expected;
  } cases[] = {
      {12, 2, "12:2"}, {104, 0, "104:0"}, {107, 0, "107:0"}, {125, 0, "125:0"}, {131, 0, "131:0"},
      {14, 1, "b.txt"}, {55, 1, "param"}, {62, 1, "result"}, {69, 16, "task"}, {69, 17, ""},
      {127, 0x41, "A"}, {127, 0x82, "\x82"}, {127, 0x141, "A"}, {200, 0, ""},
  };
  // 12, 104, 107, 125 and 131 go to the engine text hook as number:element, and 14 reads a file
  // list entry. 55, 62 and 69 read the parameter text for which 0, 1 and 2, with index 17 empty.
  // 127 makes a one-character text from the low byte of its element, so 0x141 gives A.
  for (const auto& c : cases) {
    GetBuiltinText(c.number, c.element, buf);
    EXPECT_STREQ(buf, c.expected) << c.number << "[" << c.element << "]";
  }
  strcpy(g_programFolder, "c:\\game\\");
  GetBuiltinText(103, 0, buf);
  EXPECT_STREQ(buf, "c:\\game\\");
  EXPECT_TRUE(fake.errors.empty());
  // An element outside the file list is an error.
  GetBuiltinText(14, 2, buf);
  EXPECT_STREQ(buf, "");
  // Unlike the refused elements above, which are quiet, this one records the single error 107010
  // and leaves the buffer empty.
  EXPECT_EQ(Errors(), std::vector<uint32_t>{107010});
}

TEST_F(VarsTest, BuiltinsThroughTheirDefinitions) {
  g_builtinHooks.engineText = FakeEngineText;
  g_builtinHooks.localTime = FakeLocalTime;
  // Built-in 0 needs a definition with dims [16]; its dimensions bound reads.
  ASSERT_EQ(TestVariables::Int(0, {16}), 0);
  EXPECT_EQ(GetVarElementInt(0, 0), 2026);
  EXPECT_EQ(GetVarElementInt(0, 16), 0);
  // Recreated with four elements, element 4 reads 0 even though the built-in itself has sixteen.
  ASSERT_EQ(TestVariables::Int(0, {4}), 0);
  EXPECT_EQ(GetVarElementInt(0, 4), 0);
  // A text built-in stores its value into the element it reads.
  ASSERT_EQ(TestVariables::Text(12, {9}), 0);
  // Reading element 3 fills that element's own text, which texts[3] shows directly; element 9 is
  // past the nine created.
  EXPECT_STREQ(GetVarElementString(12, 3), "12:3");
  EXPECT_STREQ(GetVariable(12)->texts[3], "12:3");
  EXPECT_EQ(GetVarElementString(12, 9), nullptr);
  // Through an expression.
  const ExprCode e = ExprCode().V(0).B(1).Close();
  // Evaluates to 12, the value of built-in 0 at element 1 under FakeLocalTime.
  EXPECT_EQ(EvalExprInt(e.data(), e.size()), 12);
  // The memory figures come from sysinfo.
  ResetBuiltinHooks();
  // With the real hooks back, the values only have to be plausible: the first memory field
  // positive and the second at most 100.
  EXPECT_GT(GetBuiltinInt(5, 0), 0);
  EXPECT_LE(GetBuiltinInt(6, 0), 100);
  EXPECT_GT(GetBuiltinInt(0, 0), 2000);  // the real clock
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(VarsTest, ScriptTimersFromTheRunner) {
  // Timer 1 runs; timer 2 was held 300 ms after its start.
  const uint32_t start = timeGetTime();
  // Slot 0 is running and started at start, so it reads now - start. Slot 1 is stopped and reads
  // its hold start minus its start, 300, whatever the clock does.
  g_timerRunning[0] = 1;
  g_timerHeldMs[0] = start;
  g_timerRunning[1] = 0;
  g_timerHoldStart[1] = start + 300;
  g_timerHeldMs[1] = start;
  // Moving the fake clock 1000 ms makes both built-in 1 element 1 and built-in 111 read 1000.
  fake.Advance(1000);
  EXPECT_EQ(GetBuiltinInt(1, 1), 1000);
  EXPECT_EQ(GetBuiltinInt(111, 0), 1000);
  EXPECT_EQ(GetBuiltinInt(1, 2), 300);
  // Wrap-around of the 32-bit clock.
  g_timerHeldMs[0] = start + 2000;
  // A start 2000 ms ahead of a clock at start + 1000 gives 1000 - 2000 modulo 2^32, that is
  // 0xFFFFFFFF - 999.
  EXPECT_EQ(GetBuiltinInt(1, 1), 0xFFFFFFFFll - 999);
  g_scriptPassCounter = 77;
  EXPECT_EQ(GetBuiltinInt(110, 0), 77);
  g_scriptPassCounter = 0;
  // Clears every timer and the pass counter so later tests start with no running timer.
  for (uint32_t i = 0; i < SCRIPT_TIMER_COUNT; ++i) g_timerRunning[i] = g_timerHoldStart[i] = g_timerHeldMs[i] = 0;
}

}  // namespace
