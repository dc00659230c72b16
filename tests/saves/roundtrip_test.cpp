// Values saved and loaded back bit-exact: through a memory slot in the same
// game, and through a file into a fresh game after the first is torn down.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "core/tree.h"
#include "gamedata/saves.h"
#include "layer/layer.h"
#include "save_game.h"
#include "script/variables.h"
#include "snapshot.h"

namespace {

// Builds a double from an exact 64-bit pattern with memcpy, so NaN payloads can be set bit by bit.
// The round trips compare raw variable bytes, and a value-equal comparison would miss them: NaN
// never equals itself and -0.0 equals 0.0.
double Bits(uint64_t b) {
  double d;
  memcpy(&d, &b, 8);
  return d;
}

// The first four elements get INT64_MIN, INT64_MAX, -1 and 0. Later ones get i * 1000003 - 77;
// element 5, for instance, becomes 5000015 - 77 = 4999938. A one-element variable receives only
// INT64_MIN.
void FillInts(uint32_t var) {
  const VariableRecord* v = GetVariable(var);
  const int64_t specials[] = {INT64_MIN, INT64_MAX, -1, 0};
  for (int64_t i = 0; i < v->count; ++i) SetVarElementNumber(var, i, i < 4 ? specials[i] : i * 1000003 - 77);
}

// The first five elements hold two NaN patterns with payloads (one with its sign bit set),
// negative zero and both infinities. The rest get 1 / (i + 3), so element 5 becomes 0.125. Values
// are read with GetVariable's count, so shorter arrays stop early.
void FillDoubles(uint32_t var) {
  const VariableRecord* v = GetVariable(var);
  const double specials[] = {Bits(0x7FF8000000000123ull), -0.0, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), Bits(0xFFF4000000000001ull)};
  for (int64_t i = 0; i < v->count; ++i) SetVarElementFloat(var, i, i < 5 ? specials[i] : 1.0 / (i + 3));
}

// The specials are the empty text, a 4,096-byte text and two texts of non-ASCII bytes. Each is
// stored with its explicit length, so embedded bytes are not cut at a terminator. Later elements
// get Numbered("t", i).
void FillTexts(uint32_t var) {
  const VariableRecord* v = GetVariable(var);
  const std::string specials[] = {"", std::string(4096, 'k'), "\x95\x5c\x83\x5c\x5c", "\x82\xa0plain"};
  for (int64_t i = 0; i < v->count; ++i) {
    const std::string t = i < 4 ? specials[i] : Numbered("t", i);
    SetStringElement(var, i, t.c_str(), static_cast<uint32_t>(t.size()));
  }
}

// Every element back to 0, 0.0 or the empty text.
void Clear(uint32_t var) {
  const VariableRecord* v = GetVariable(var);
  for (int64_t i = 0; i < v->count; ++i) {
    // Each type is tested separately, so a variable of any other type is left untouched.
    if (v->type == VAR_TYPE_INT) SetVarElementNumber(var, i, 0);
    if (v->type == VAR_TYPE_FLOAT) SetVarElementFloat(var, i, 0.0);
    if (v->type == VAR_TYPE_TEXT) SetStringElement(var, i, "", 0);
  }
}

struct RoundTrip {
  const char* name;
  std::string vars;        // variables 1000 (saved) and 1001 (the slot's target, same shape)
  // Called after the SaveGame is built but before Run, so the values it writes are what the save
  // commands find.
  std::function<void()> set;
  std::string save;        // the variable argument (or group selectors) saving 1000
  std::string slotLoad;    // loading the slot's entry into 1001
  std::string fileLoad;    // loading the file's entry in the fresh game
  std::vector<uint32_t> compared;  // variables equal after the restart
};

}  // namespace

// Each case runs, in one game, a save to file "rt", a save to slot 0 and a load of that slot into
// 1001. After a teardown, a fresh game loads the file and then the slot. Only the file load can
// succeed there.
TEST(SaveRoundTrip, ThroughASlotAndThroughAFileAcrossARestart) {
  const RoundTrip cases[] = {
      {"int element", "var 1000 int global as x\nvar 1001 int global as y\n", [] { FillInts(1000); }, "var=x",
       "var=y", "var=x", {1000}},
      {"int 1-D", "var 1000 int global dims 6 as x\nvar 1001 int global dims 6 as y\n", [] { FillInts(1000); },
       "var=@x", "var=@y", "var=@x", {1000}},
      {"int 3-D", "var 1000 int global dims 2 3 4 as x\nvar 1001 int global dims 2 3 4 as y\n",
       [] { FillInts(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"int 8-D", "var 1000 int global dims 2 1 2 1 2 1 2 3 as x\nvar 1001 int global dims 2 1 2 1 2 1 2 3 as y\n",
       [] { FillInts(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"int array element", "var 1000 int global dims 4 as x\nvar 1001 int global dims 4 as y\n",
       [] { SetVarElementNumber(1000, 2, INT64_MIN); }, "var=x[2]", "var=y[2]", "var=x[2]", {1000}},
      {"double element", "var 1000 float global as x\nvar 1001 float global as y\n", [] { FillDoubles(1000); },
       "var=x", "var=y", "var=x", {1000}},
      {"double 1-D", "var 1000 float global dims 7 as x\nvar 1001 float global dims 7 as y\n",
       [] { FillDoubles(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"double 3-D", "var 1000 float global dims 3 1 2 as x\nvar 1001 float global dims 3 1 2 as y\n",
       [] { FillDoubles(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"double 8-D", "var 1000 float global dims 1 1 1 2 1 1 1 3 as x\nvar 1001 float global dims 1 1 1 2 1 1 1 3 as y\n",
       [] { FillDoubles(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"double array element", "var 1000 float global dims 4 as x\nvar 1001 float global dims 4 as y\n",
       [] { SetVarElementFloat(1000, 2, Bits(0x7FF8000000000123ull)); }, "var=x[2]", "var=y[2]", "var=x[2]", {1000}},
      {"text element", "var 1000 text global as x\nvar 1001 text global as y\n",
       [] { SetStringElement(1000, 0, "\x95\x5c\x5c", 3); }, "var=x", "var=y", "var=x", {1000}},
      {"text 1-D", "var 1000 text global dims 5 as x\nvar 1001 text global dims 5 as y\n", [] { FillTexts(1000); },
       "var=@x", "var=@y", "var=@x", {1000}},
      {"text 3-D", "var 1000 text global dims 2 2 2 as x\nvar 1001 text global dims 2 2 2 as y\n",
       [] { FillTexts(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"text 8-D", "var 1000 text global dims 1 2 1 2 1 2 1 1 as x\nvar 1001 text global dims 1 2 1 2 1 2 1 1 as y\n",
       [] { FillTexts(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"text array element", "var 1000 text global dims 4 as x\nvar 1001 text global dims 4 as y\n",
       [] { SetStringElement(1000, 2, std::string(4096, 'q').c_str(), 4096); }, "var=x[2]", "var=y[2]", "var=x[2]",
       {1000}},
      {"local scope", "var 1000 int local(0) dims 3 as x\nvar 1001 int local(0) dims 3 as y\n",
       [] { FillInts(1000); }, "var=@x", "var=@y", "var=@x", {1000}},
      {"keep scope", "var 1000 text keep dims 3 as x\nvar 1001 text keep dims 3 as y\n", [] { FillTexts(1000); },
       "var=@x", "var=@y", "var=@x", {1000}},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    std::string saved, slotTarget;
    {
      SaveGame g(c.vars, "  savedata dno=1, " + c.save + ", file=\"rt\"\n  savedata dno=1, " + c.save +
                             ", slot=0\n  loaddata slot=0, dno=1, " + c.slotLoad + "\n");
      c.set();
      // Captured before Run; it is the reference for every later comparison, including the one in
      // the fresh game.
      saved = VariableBytes(1000);
      ASSERT_TRUE(g.Run());
      ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
      // Saving must leave the source variable byte-for-byte unchanged.
      EXPECT_EQ(VariableBytes(1000), saved);
      // The slot's target has the saved variable's shape: its bytes equal
      // apart from the group and the name, which the record line leaves out.
      EXPECT_EQ(VariableBytes(1001), saved);
      // Both saves have been written by the end of the script, so no entry is left waiting.
      EXPECT_EQ(PendingEntryCount(), 0u);
    }
    // The teardown clears the memory slots along with the rest of the game state. That is why the
    // fresh game's slot load reports 102110.
    TearDownGameState();
    SaveGame fresh(c.vars, "  loaddata file=\"rt\", dno=1, " + c.fileLoad + "\n  loaddata slot=0, dno=1, " +
                               c.fileLoad + "\n");
    ASSERT_TRUE(fresh.Run());
    // The fresh game's variables start unset, so equality here can only come from the file load.
    for (uint32_t v : c.compared) EXPECT_EQ(VariableBytes(v), saved);
    // The slots did not survive the restart: the slot has no record.
    EXPECT_EQ(fresh.Errors(), std::vector<uint32_t>{102110});
    TearDownGameState();
  }
}

// For every type and group, variables 1000 (three elements), 1001 (one element) and 40000 (two
// elements) share group s. Variable 1002 sits in group s % 4 + 1, so for s = 4 it is in group 1.
TEST(SaveRoundTrip, GroupsOfEveryTypeAndANumberAbove32767) {
  // Selector id 6 + 4 x (type - 1) + (group - 1); the names int1..text4.
  const char* types[] = {"int", "float", "text"};
  for (int t = 1; t <= 3; ++t) {
    for (int s = 1; s <= 4; ++s) {
      SCOPED_TRACE(Numbered(types[t - 1], s));
      const std::string type = types[t - 1];
      const std::string group = Numbered(" global group=", s), otherGroup = Numbered(" global group=", s % 4 + 1);
      std::string vars = "var 1000 ";
      vars += type + group + " dims 3 as a\nvar 1001 " + type + group + " as b\nvar 40000 " + type + group +
              " dims 2 as big\nvar 1002 " + type + otherGroup + " as other\n";
      // The fill chosen here follows the declared type: int gets FillInts, float gets FillDoubles,
      // text gets FillTexts.
      const std::function<void(uint32_t)> fill = t == 1 ? FillInts : t == 2 ? FillDoubles : FillTexts;
      // For example, t = 2 and s = 3 give "float3=1".
      const std::string selector = Numbered(type, s) + "=1";
      std::string a, b, big;
      {
        SaveEnv env;
        {
          // The group is saved to file "g" and to slot 2. The slot load names no variable, so the
          // whole group entry comes back into its members.
          SaveGame g(vars, "  savedata dno=4, " + selector + ", file=\"g\"\n  savedata dno=4, " + selector +
                               ", slot=2\n  page 0\n  loaddata slot=2, dno=4\n");
          // Variable 1002 is filled too, so a group save that wrongly took it in would carry
          // non-zero values.
          for (uint32_t v : {1000u, 1001u, 40000u, 1002u}) fill(v);
          a = VariableBytes(1000), b = VariableBytes(1001), big = VariableBytes(40000);
          // Saved into the file and the slot; the members are cleared, then
          // the slot's group comes back.
          ASSERT_TRUE(g.Run(1));
          for (uint32_t v : {1000u, 1001u, 40000u}) Clear(v);
          ASSERT_NE(VariableBytes(1000), a);
          // Checks that the bytes of 40000 start with its type number followed by "/1/". This
          // guards the comparisons below against a mistyped declaration.
          ASSERT_EQ(big.find(t == 3 ? "3/1/" : t == 2 ? "2/1/" : "1/1/"), 0u) << big;
          ASSERT_TRUE(g.Run());
          ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
          EXPECT_EQ(VariableBytes(1000), a);
          EXPECT_EQ(VariableBytes(1001), b);
          EXPECT_EQ(VariableBytes(40000), big);
        }
        TearDownGameState();
        // A fresh game loads the same data number from the file without a selector; the entry's
        // members decide what is restored.
        SaveGame fresh(vars, "  loaddata file=\"g\", dno=4\n");
        // Taken before Run, while 1002 still holds the fresh game's initial values; the load must
        // not change them.
        const std::string other = VariableBytes(1002);
        ASSERT_TRUE(fresh.Run());
        EXPECT_TRUE(fresh.Finished()) << ::testing::PrintToString(fresh.Errors());
        EXPECT_EQ(VariableBytes(1000), a);
        EXPECT_EQ(VariableBytes(1001), b);
        EXPECT_EQ(VariableBytes(40000), big);
        EXPECT_EQ(VariableBytes(1002), other) << "another group is not in the entry";
      }
      TearDownGameState();
    }
  }
}
