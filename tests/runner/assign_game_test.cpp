// Assignments and conditions in assembled games, where the compiled
// expression steps and the byte code meet: wrap-around, division by 0 and
// -1, computed and 64-bit subscripts, doubles into integers, texts appended
// in place up to the text limit, call parameters written by assignment, and
// the faults that hand an expression back to the byte code.
#include <gtest/gtest.h>

#include <string>

#include "core/globals.h"
#include "game.h"
#include "script/binder.h"
#include "script/expr.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

std::string Main(const std::string& vars, const std::string& body, const std::string& more = "") {
  return std::string(kGameHeader) + vars + "script 0 \"main.kas\"\nlabel SYSTEM_START\n" + body +
         "label idle\n  wait frames=1\n  goto idle\n" + more;
}

std::string Errors(const Game& g) {
  std::string s;
  for (const RecordedError& e : g.fake.errors) s += std::to_string(e.number) + " ";
  return s;
}

TEST(AssignGame, IntegerAssignmentsWrapAndKeepOnZero) {
  Game g;
  ASSERT_TRUE(g.Load(Main("var 1000 int global dims 12 as r\n"
                          "var 1001 int global init 9223372036854775807 as big\n"
                          "var 1002 float global dims 3 as f\n"
                          "var 1003 int global init 0 as zero\n",
                          "  r[0] = big + 1\n"
                          "  r[1] = big\n"
                          "  r[1] *= 2\n"
                          "  r[2] = -9223372036854775807 - 1\n"
                          "  r[2] /= -1\n"
                          "  r[3] = -9223372036854775807 - 1\n"
                          "  r[3] %= -1\n"
                          "  r[4] = 17\n"
                          "  r[4] /= zero\n"
                          "  r[5] = 17\n"
                          "  r[5] %= zero\n"
                          "  r[6] = (r[4] + 3) / zero\n"
                          "  f[0] = 2.5\n"
                          "  f[1] = -1e300\n"
                          "  r[7] = f[0] * 3\n"
                          "  r[8] = f[1]\n"
                          "  r[9] = 5\n"
                          "  r[9] ^= 3\n"
                          "  r[10] -= 1\n"
                          "  r[10] |= 6\n"
                          "  r[11] = 100\n"
                          "  r[11] &= r[9] + 0x10\n")))
      << g.error;
  g.Frames(2);
  EXPECT_EQ(g.Int(1000, 0), INT64_MIN);
  EXPECT_EQ(g.Int(1000, 1), -2);
  EXPECT_EQ(g.Int(1000, 2), INT64_MIN);
  EXPECT_EQ(g.Int(1000, 3), 0);
  EXPECT_EQ(g.Int(1000, 4), 17) << "an assignment dividing by 0 keeps the element";
  EXPECT_EQ(g.Int(1000, 5), 17);
  EXPECT_EQ(g.Int(1000, 6), 0) << "an expression dividing by 0 gives 0";
  EXPECT_EQ(g.Int(1000, 7), 7) << "double arithmetic, truncated into the element";
  EXPECT_EQ(g.Int(1000, 8), INT64_MIN) << "a double out of the int64 range";
  EXPECT_EQ(g.Int(1000, 9), 6);
  EXPECT_EQ(g.Int(1000, 10), -1);
  EXPECT_EQ(g.Int(1000, 11), 100 & 0x16);
  EXPECT_TRUE(g.fake.errors.empty()) << Errors(g);
}

TEST(AssignGame, ComputedSubscriptsAndTheirLow32Bits) {
  Game g;
  ASSERT_TRUE(g.Load(Main("var 1000 int global dims 4 5 as grid\n"
                          "var 1001 int global dims 3 as out\n"
                          "var 1002 int global init 4294967298 as far\n",
                          "  loop 20\n"
                          "    grid[($48 - 1) / 5][($48 - 1) % 5] = $48 * 10\n"
                          "  endloop\n"
                          "  out[0] = grid[far][1]\n"
                          "  out[1] = grid[3][4] + grid[0][0]\n"
                          "  grid[far - 4294967296][far - 4294967298] += 7\n"
                          "  out[2] = grid[2][0]\n")))
      << g.error;
  g.Frames(2);
  EXPECT_EQ(g.Int(1001, 0), 120) << "2^32 + 2 addresses row 2";
  EXPECT_EQ(g.Int(1001, 1), 210);
  EXPECT_EQ(g.Int(1001, 2), 117);
  EXPECT_TRUE(g.fake.errors.empty()) << Errors(g);
}

TEST(AssignGame, TextsAppendInPlaceUpToTheTextLimit) {
  Game g;
  ASSERT_TRUE(g.Load(Main("var 1000 text global dims 3 as t\n"
                          "var 1001 int global dims 4 as len\n",
                          "  loop 1000\n"
                          "    t[0] += \"abcdefg\"\n"
                          "  endloop\n"
                          "  varinfo a=t[0], result=len[0], length=1\n"
                          "  t[1] = \"x\"\n"
                          "  loop 600\n"
                          "    t[1] += t[2] + \"0123456\"\n"
                          "    if $48 == 300\n"
                          "      t[1] = \"\"\n"
                          "    end\n"
                          "  endloop\n"
                          "  varinfo a=t[1], result=len[1], length=1\n"
                          "  t[2] = \"\\x82\\xa0\"\n"
                          "  t[2] += t[2] + t[2]\n"
                          "  varinfo a=t[2], result=len[2], length=1\n")))
      << g.error;
  g.Frames(2);
  // An append is refused while the text and the value's compiled expression
  // (12 bytes here) would not fit a text buffer together: 584 pieces, 4,088
  // bytes, and the text stays as it is from there on.
  EXPECT_EQ(g.Int(1001, 0), 4088);
  std::string pieces;
  for (int k = 0; k < 584; ++k) pieces += "abcdefg";
  EXPECT_TRUE(g.Text(1000, 0) == pieces);
  EXPECT_EQ(g.Int(1001, 1), 300 * 7) << "emptied at pass 300, then 300 pieces";
  EXPECT_EQ(g.Int(1001, 2), 3) << "three double-byte characters";
  EXPECT_EQ(g.Text(1000, 2), "\x82\xa0\x82\xa0\x82\xa0");
  EXPECT_TRUE(g.fake.errors.empty()) << Errors(g);
}

TEST(AssignGame, RecursionKeepsItsPartialResultInAParameter) {
  Game g;
  ASSERT_TRUE(g.Load(Main("var 1000 int global init 0 as r\n",
                          "  call fib ints(20, 0)\n"
                          "  r = $60[1]\n",
                          kFibLabel)))
      << g.error;
  g.Frames(2);
  EXPECT_EQ(g.Int(1000), 6765);
  EXPECT_TRUE(g.fake.errors.empty()) << Errors(g);
  EXPECT_EQ(static_cast<TaskRecord*>(g.system->data)->callDepth, 0);
  EXPECT_EQ(static_cast<TaskRecord*>(g.system->data)->blockDepth, 0);
}

TEST(AssignGame, FaultsReportAsTheByteCodeDoes) {
  const struct {
    const char* name;
    const char* statement;
    uint32_t error;
  } cases[] = {
      {"target subscript out of range", "  a[3] = 1\n", 107010},
      {"value subscript out of range", "  n = a[0 - 1]\n", 107010},
      {"condition subscript out of range", "  if a[7]\n  end\n", 107010},
      {"loop count out of range", "  loop a[5]\n  endloop\n", 107010},
      {"text in integer arithmetic", "  n = t + 1\n", 160010},
      {"text assigned with -=", "  t -= \"a\"\n", 101140},
      {"variable never created", "  n = $1050 + 1\n", 108010},
      {"call parameter out of range", "  call sub ints(a[9])\n", 107010},
  };
  for (const auto& c : cases) {
    Game g;
    ASSERT_TRUE(g.Load(Main("var 1000 int global dims 3 as a\n"
                            "var 1001 int global as n\n"
                            "var 1002 text global init \"12\" as t\n",
                            c.statement, "script 1 \"sub.kas\"\nlabel sub\n  return\n")))
        << c.name << g.error;
    g.Frames(1);
    ASSERT_FALSE(g.fake.errors.empty()) << c.name;
    EXPECT_EQ(g.fake.errors[0].number, c.error) << c.name << ": " << Errors(g);
    g_quit.store(0);
  }
}

TEST(AssignGame, PlannedAssignmentFollowsItsVariableThroughRedeclarations) {
  // One assignment instruction to a plain variable runs after each
  // redeclaration of that variable: its pre-decoded form keeps the variable
  // number only, so it sees the type, shape and storage of the moment.
  Game g;
  ASSERT_TRUE(g.Load(Main("var 1000 int global init 1 as n\n"
                          "var 1001 int global as before\n"
                          "var 1002 float global as asFloat\n"
                          "var 1003 text global as asText\n",
                          "  call bump\n"
                          "  before = n\n"
                          "  dimfloat decl=n, init=2.5\n"
                          "  call bump\n"
                          "  asFloat = n\n"
                          "  dimtext decl=n, init=\"a\"\n"
                          "  call bump\n"
                          "  call bump\n"
                          "  asText = n\n"
                          "  dimint decl=n[3], init=4\n"
                          "  call bump\n",
                          "label bump\n"
                          "  n += 1\n"
                          "  return\n")))
      << g.error;
  g.Frames(2);
  EXPECT_TRUE(g.fake.errors.empty()) << Errors(g);
  EXPECT_EQ(g.Int(1001), 2);
  EXPECT_DOUBLE_EQ(GetVarElementDouble(1002, 0), 3.5);
  EXPECT_STREQ(GetVarElementString(1003, 0), "a");  // a number appends no text
  EXPECT_EQ(g.Int(1000, 0), 5);
  EXPECT_EQ(g.Int(1000, 1), 4);
}

// What bound positions 0 and 1 hold when the probe runs.
struct BoundPositions {
  uint32_t id[2], type[2], length[2], offset[2], op[2];
  const uint8_t* raw[2];
};
BoundPositions s_probed{};

int32_t ProbeBoundPositions() {
  for (int p = 0; p < 2; ++p) {
    s_probed.id[p] = g_boundArgs.id[p];
    s_probed.type[p] = g_boundArgs.type[p];
    s_probed.length[p] = g_boundArgs.length[p];
    s_probed.offset[p] = g_boundArgs.offset[p];
    s_probed.op[p] = g_boundArgs.op[p];
    s_probed.raw[p] = g_boundArgs.raw[p];
  }
  return 1;
}

TEST(AssignGame, BoundPositionsHoldTheLastAssignmentsRecords) {
  // The assignment leaves its records in bound positions 0 and 1, and skips
  // those stores while they are still there: a binding in between (here on
  // every pass of the loop) must make it store them again.
  Game g;
  ASSERT_TRUE(g.Load(Main("var 1000 int global as n\n"
                          "var 1001 int global as m\n"
                          "var 1002 text global init \"ab\" as t\n",
                          "  loop 3\n"
                          "    varinfo a=t, result=m, length=1\n"
                          "    n += 2\n"
                          "  endloop\n")))
      << g.error;
  TaskRecord* task = static_cast<TaskRecord*>(g.system->data);
  uint32_t assign = task->instructionCount, wait = task->instructionCount;
  for (uint32_t i = task->instructionCount; i-- > 0;) {
    if (task->handlers->tables[1][i] == CommandHandlerTable[53]) assign = i;
    if (task->handlers->tables[1][i] == CommandHandlerTable[104]) wait = i;
  }
  ASSERT_LT(assign, task->instructionCount);
  ASSERT_LT(wait, task->instructionCount);
  task->handlers->tables[1][wait] = ProbeBoundPositions;
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty()) << Errors(g);
  EXPECT_EQ(g.Int(1000), 6);
  const ArgRecord* records = task->firstArgs[assign];
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(s_probed.id[p], records[p].id) << p;
    EXPECT_EQ(s_probed.type[p], records[p].exprType) << p;
    EXPECT_EQ(s_probed.length[p], records[p].length) << p;
    EXPECT_EQ(s_probed.offset[p], records[p].offset) << p;
    EXPECT_EQ(s_probed.op[p], records[p].op) << p;
    EXPECT_EQ(s_probed.raw[p], task->argData + records[p].offset) << p;
  }
}

// ---------------------------------------------------------------------------
// Assignments to a call parameter with a literal subscript and to an array
// element by one short subscript run from their plans; each program runs
// once with the plans and once without them and compares what the script
// can see: the call frame's parameters, the errors and the results. (The
// bound positions and expression targets an assignment leaves are scratch:
// every later command binds or evaluates before it reads them.)

std::string s_assignSeen;

int32_t ProbeAssignState() {
  std::string& s = s_assignSeen;
  const TaskRecord* t = g_currentTask;
  const CallFrame* f = t->callFrames[t->callDepth];
  s += " depth " + std::to_string(t->callDepth) + " count " + std::to_string(f->intParamCount.count) + ":";
  for (uint32_t i = 0; i < TASK_PARAM_SLOTS; ++i) s += ' ' + std::to_string(f->intParams[i]);
  s += '\n';
  return 0;
}

struct AssignRun {
  std::string seen;
  bool planned = false;  // some assignment has a plan for a target of that kind
};

AssignRun RunPlannedAssign(const std::string& text, bool planned, uint8_t target) {
  AssignRun run;
  Game g;
  TaskRecord* task = g.LoadRun(text, planned, run.seen);
  if (!task) return run;
  for (uint32_t i = 0; i < task->instructionCount; ++i) {
    if (TaskLineAt(task, i) == LineOf(text, "// probe")) task->handlers->tables[1][i] = ProbeAssignState;
    if (task->plans && task->handlers->tables[1][i] == CommandHandlerTable[53])
      run.planned |= task->plans[i].var != 0 && task->plans[i].target == target;
  }
  s_assignSeen.clear();
  g.Frames(2);
  run.seen = s_assignSeen + g.ErrorLines();
  for (uint32_t var = 1000; var <= 1002; ++var) {
    for (uint32_t k = 0; k < 5; ++k) {
      run.seen += ' ';
      run.seen += std::to_string(g.Int(var, k));
    }
  }
  g_quit.store(0);
  return run;
}

TEST(AssignGame, PlannedParameterAssignmentsMatchTheGeneralWay) {
  const struct {
    const char* name;
    const char* statement;
    bool planned;
  } cases[] = {
      {"set", "  $53[1] = 9\n", true},
      {"add a parameter", "  $53[2] += $53[1]\n", true},
      {"each operator", "  $53[1] -= 8\n  $53[2] *= -3\n  $53[1] %= 2\n  $53[2] &= 6\n  $53[2] |= 9\n  $53[1] ^= 7\n",
       true},
      {"wrap-around", "  $53[1] = 9223372036854775807\n  $53[1] += 1\n", true},
      {"INT64_MIN / -1", "  $53[1] = -9223372036854775807 - 1\n  $53[1] /= -1\n  $53[2] = $53[1] % -1\n", true},
      {"division by 0 keeps the parameter", "  $53[1] /= n\n  $53[2] %= n\n", true},
      {"a double value", "  $53[1] = 2.75 * 2\n", false},
      {"past the parameters given", "  $53[3] = 4\n  $53[16] = 5\n", true},
      {"subscript on its low 32 bits", "  $53[4294967298] = 11\n", true},
      {"subscript past the variable", "  $53[17] = 1\n", true},
      {"negative subscript", "  $53[0 - 1] = 1\n", false},
      {"a result is not assignable", "  $60[1] = 1\n", false},
      {"computed subscript", "  $53[n + 1] = 6\n", false},
  };
  for (const auto& c : cases) {
    const std::string text = Main("var 1000 int global dims 4 as r\n"
                                  "var 1001 int global init 0 as n\n",
                                  "  call sub ints(5, 7)\n"
                                  "  r[0] = $60[1]\n"
                                  "  r[1] = $60[2]\n"
                                  "  r[2] = $60[3]\n"
                                  "  r[3] = $60[4]\n",
                                  std::string("label sub\n") + c.statement +
                                      "  n = n  // probe\n"
                                      "  return ints($53[1], $53[2], $53[3], $53[16])\n");
    const AssignRun planned = RunPlannedAssign(text, true, PLAN_TARGET_PARAM);
    const AssignRun general = RunPlannedAssign(text, false, PLAN_TARGET_PARAM);
    EXPECT_EQ(planned.planned, c.planned) << c.name;
    EXPECT_FALSE(general.planned) << c.name;
    EXPECT_EQ(planned.seen, general.seen) << c.name;
  }
}

TEST(AssignGame, PlannedElementAssignmentsMatchTheGeneralWay) {
  const struct {
    const char* name;
    const char* statement;
    bool planned;
  } cases[] = {
      {"literal subscript", "  a[2] = 9\n", true},
      {"by the loop counter", "  loop 5\n    a[$48 - 1] = $48 * 3\n    a[$48 - 1] += a[$48 - 1]\n  endloop\n", true},
      {"by a variable", "  a[n] += 4\n  a[n] -= 1\n", true},
      {"each operator", "  a[1] = 7\n  a[1] -= 9\n  a[1] *= -3\n  a[1] %= 4\n  a[1] &= 6\n  a[1] |= 9\n  a[1] ^= 5\n",
       true},
      {"wrap-around", "  a[3] = 9223372036854775807\n  a[3] += 1\n", true},
      {"INT64_MIN / -1", "  a[1] = -9223372036854775807 - 1\n  a[1] /= -1\n  a[2] = a[1] % -1\n", true},
      {"division by 0 keeps the element", "  a[1] = 5\n  a[1] /= n\n  a[1] %= n\n", true},
      {"subscript on its low 32 bits", "  a[n + 4294967298] = 11\n", true},
      {"subscript past the end", "  a[n + 5] = 1\n", true},
      {"negative subscript", "  a[n - 1] = 1\n", true},
      {"subscript from a text", "  a[t] = 1\n", true},
      {"a double array", "  f[1] = 2.5\n  f[2] += 3\n", false},
      {"one subscript of two dimensions", "  g[4] = 3\n", true},
      {"two subscripts", "  g[1][1] = 3\n", false},
      {"a double value", "  a[1] = 2.75 * 2\n", false},
  };
  for (const auto& c : cases) {
    const std::string text = Main("var 1000 int global dims 5 as a\n"
                                  "var 1001 int global init 0 as n\n"
                                  "var 1002 int global dims 2 3 as g\n"
                                  "var 1003 float global dims 3 as f\n"
                                  "var 1004 text global init \"2\" as t\n",
                                  std::string(c.statement) + "  n = n  // probe\n");
    const AssignRun planned = RunPlannedAssign(text, true, PLAN_TARGET_ELEMENT);
    const AssignRun general = RunPlannedAssign(text, false, PLAN_TARGET_ELEMENT);
    EXPECT_EQ(planned.planned, c.planned) << c.name;
    EXPECT_FALSE(general.planned) << c.name;
    EXPECT_EQ(planned.seen, general.seen) << c.name;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// A planned assignment keeps its variables' storage from one run to the
// next while no variable changes shape; every script command that changes
// a shape makes it look again. The loop below runs three cached
// assignments (to a variable by the loop counter, to an array element, from
// an array element) on every pass and changes a variable on the second;
// each program runs with and without the plans and must leave the same
// values and errors, and the values the change implies.

// Every element of variables 1000 to 1003 by its own type.
std::string DumpVariables() {
  std::string s;
  for (uint32_t var = 1000; var <= 1003; ++var) {
    const VariableRecord* v = GetVariable(var);
    s += " [" + std::to_string(var) + " type " + std::to_string(v ? v->type : 0) + ":";
    for (int64_t k = 0; v && k < v->count; ++k) {
      if (v->type == VAR_TYPE_INT) s += ' ' + std::to_string(GetVarElementInt(var, k));
      if (v->type == VAR_TYPE_FLOAT) s += ' ' + std::to_string(GetVarElementDouble(var, k));
      if (v->type == VAR_TYPE_TEXT) s += std::string(" \"") + GetVarElementString(var, k) + '"';
    }
    s += ']';
  }
  return s;
}

std::string RunShapeChange(const std::string& text, bool planned) {
  Game g;
  std::string seen;
  if (!g.LoadRun(text, planned, seen)) return seen;
  g.Frames(2);
  seen = g.ErrorLines() + DumpVariables();
  g_quit.store(0);
  return seen;
}

TEST(AssignGame, CachedAssignmentsFollowEveryShapeChange) {
  const struct {
    const char* name;
    const char* change;
    const char* expect;  // part of the planned run's dump
  } cases[] = {
      {"nothing changes", "", "[1000 type 1: 0 6 0 0] [1001 type 1: 6] [1002 type 1: 21]"},
      {"the variable redeclared as an array", "      dimint decl=n[3], init=10\n", "[1001 type 1: 13 10 10]"},
      {"the variable redeclared as a double", "      dimfloat decl=n, init=2.5\n", "[1001 type 2: 5.500000]"},
      {"the variable redeclared as text", "      dimtext decl=n, init=\"x\"\n", "[1001 type 3: \"x\"]"},
      {"the target array grown", "      varutil a=@a, resize=9\n", "[1000 type 1: 0 6 0 0 0 0 0 0 0]"},
      // The element is gone: the byte code reports the subscript and the
      // store lands where the general way puts it.
      {"the target array cut below the element", "      varutil a=@a, resize=1\n", "[1000 type 1: 3]"},
      {"the source array redeclared", "      dimint decl=src[2], init=100\n", "[1002 type 1: 114]"},
      {"the source array cut below the element", "      varutil a=@src, resize=1\n", "[1003 type 1: 7]"},
      {"reset from the definitions", "      varutil reset=1, int1=1\n", "[1001 type 1: 3] [1002 type 1: 7]"},
  };
  for (const auto& c : cases) {
    const std::string text = Main("var 1000 int global dims 4 as a\n"
                                  "var 1001 int global init 0 as n\n"
                                  "var 1002 int global init 0 as s\n"
                                  "var 1003 int global dims 4 init 7 as src\n",
                                  "  loop 3\n"
                                  "    n += $48\n"
                                  "    a[1] += $48\n"
                                  "    s += src[1]\n"
                                  "    if $48 == 2\n" +
                                      std::string(c.change) +
                                      "    end\n"
                                      "  endloop\n");
    const std::string planned = RunShapeChange(text, true);
    const std::string general = RunShapeChange(text, false);
    EXPECT_EQ(planned, general) << c.name;
    EXPECT_NE(planned.find(c.expect), std::string::npos) << c.name << "\n" << planned;
  }
}
