// Flow control in assembled games: counted loops, conditional chains,
// calls across script files with typed parameters and results, recursion,
// the nesting limits and the faults that must not crash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "game.h"
#include "script/binder.h"
#include "script/expr.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

std::string Game1(const std::string& vars, const std::string& body, const std::string& more = "") {
  return std::string(kGameHeader) + vars + "script 0 \"main.kas\"\nlabel SYSTEM_START\n" + body +
         "label idle\n  wait frames=1\n  goto idle\n" + more;
}

TEST(FlowGame, FibonacciThroughACountedLoop) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as a\n"
                           "var 1001 int global init 1 as b\n"
                           "var 1002 int global init 0 as t\n",
                           "  loop 20\n"
                           "    t = a + b\n"
                           "    a = b\n"
                           "    b = t\n"
                           "  endloop\n")))
      << g.error;
  g.Frames(2);
  EXPECT_EQ(g.Int(1000), 6765);
  EXPECT_TRUE(g.fake.errors.empty());
}

TEST(FlowGame, FizzBuzzThroughIfElifElse) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as fizz\n"
                           "var 1001 int global init 0 as buzz\n"
                           "var 1002 int global init 0 as fizzbuzz\n"
                           "var 1003 int global init 0 as plain\n"
                           "var 1004 int global init 0 as n\n",
                           "  loop 15\n"
                           "    n = $48\n"
                           "    if n % 15 == 0\n"
                           "      fizzbuzz += 1\n"
                           "    elif n % 3 == 0\n"
                           "      fizz += 1\n"
                           "    elif n % 5 == 0\n"
                           "      buzz += 1\n"
                           "    else\n"
                           "      plain += 1\n"
                           "    end\n"
                           "  endloop\n")))
      << g.error;
  g.Frames(2);
  EXPECT_EQ(g.Int(1000), 4);
  EXPECT_EQ(g.Int(1001), 2);
  EXPECT_EQ(g.Int(1002), 1);
  EXPECT_EQ(g.Int(1003), 8);
  EXPECT_TRUE(g.fake.errors.empty());
}

TEST(FlowGame, LoopCountsBreakAndContinue) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as seq3\n"
                           "var 1001 int global init 0 as n0\n"
                           "var 1002 int global init 0 as n5\n"
                           "var 1003 int global init 0 as endless\n"
                           "var 1004 int global init 0 as inner\n"
                           "var 1005 int global init 0 as afterInner\n"
                           "var 1006 int global init 0 as afterOuter\n"
                           "var 1007 int global init 0 as odd\n",
                           "  loop 3\n"
                           "    seq3 = seq3 * 10 + $48\n"
                           "  endloop\n"
                           "  loop 0\n"
                           "    n0 += 1\n"
                           "  endloop\n"
                           "  loop -5\n"
                           "    n5 += 1\n"
                           "  endloop\n"
                           "  loop\n"
                           "    endless += 1\n"
                           "    if endless == 7\n"
                           "      break\n"
                           "    end\n"
                           "  endloop\n"
                           "  loop 3\n"
                           "    loop 3\n"
                           "      inner += 1\n"
                           "      if inner == 2\n"
                           "        break 2\n"
                           "      end\n"
                           "    endloop\n"
                           "    afterInner += 1\n"
                           "  endloop\n"
                           "  afterOuter = 1\n"
                           "  loop 5\n"
                           "    if $48 % 2 == 0\n"
                           "      continue\n"
                           "    end\n"
                           "    odd += 1\n"
                           "  endloop\n")))
      << g.error;
  g.Frames(2);
  EXPECT_EQ(g.Int(1000), 123) << "counters 1, 2, 3";
  EXPECT_EQ(g.Int(1001), 0) << "count 0 runs no pass";
  EXPECT_EQ(g.Int(1002), 1) << "a negative count runs once";
  EXPECT_EQ(g.Int(1003), 7) << "count -1 runs until broken";
  EXPECT_EQ(g.Int(1004), 2);
  EXPECT_EQ(g.Int(1005), 0) << "break 2 left both loops";
  EXPECT_EQ(g.Int(1006), 1);
  EXPECT_EQ(g.Int(1007), 3);
  EXPECT_TRUE(g.fake.errors.empty());
  auto* system = static_cast<TaskRecord*>(g.system->data);
  EXPECT_EQ(system->loopDepth, 0);
  EXPECT_EQ(system->blockDepth, 0);
}

const char kLib[] =
    "script 1 \"lib.kas\"\n"
    "label square\n"
    "  given = $57[1] * 10 + $57[2]\n"
    "  return ints($53[1] * $53[1]) floats($54[1] * 2.0) texts($55[1] + \"!\")\n"
    "label fact\n"
    "  if $53[1] <= 1\n"
    "    goto fact_base\n"
    "  end\n"
    "  call fact ints($53[1] - 1)\n"
    "  return ints($53[1] * $60[1])\n"
    "label fact_base\n"
    "  return ints(1)\n"
    "label show\n"
    "  seen = seen * 100 + $57[1] * 10 + $53[1]\n"
    "  return\n";

TEST(FlowGame, CallsIntoASecondFileWithTypedParametersResultsAndRecursion) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as sq\n"
                           "var 1001 float global init 0 as dbl\n"
                           "var 1002 text global init \"\" as txt\n"
                           "var 1003 int global init 0 as f10\n"
                           "var 1004 int global init 0 as given\n"
                           "var 1005 int global init 0 as seen\n"
                           "var 1006 int global init 0 as depthAfter\n",
                           "  call square ints(12) floats(1.5) texts(\"ab\")\n"
                           "  sq = $60[1]\n"
                           "  dbl = $61[1]\n"
                           "  txt = $62[1]\n"
                           "  call fact ints(10)\n"
                           "  f10 = $60[1]\n"
                           "  call show ints(7)\n"
                           "  call show\n",
                           kLib)))
      << g.error;
  g.Frames(2);
  EXPECT_EQ(g.Int(1000), 144);
  EXPECT_DOUBLE_EQ(g.Float(1001), 3.0);
  EXPECT_EQ(g.Text(1002), "ab!");
  EXPECT_EQ(g.Int(1003), 3628800);
  EXPECT_EQ(g.Int(1004), 10) << "parameter 1 given, parameter 2 not";
  // A call with only the label sets the counts to 0 (parameter 1 reads 0)
  // and leaves the given-flags as the last call at that depth set them.
  EXPECT_EQ(g.Int(1005), 1710);
  EXPECT_TRUE(g.fake.errors.empty()) << g.fake.errors[0].number;
  EXPECT_EQ(static_cast<TaskRecord*>(g.system->data)->callDepth, 0);
}

// Nested structures: `count` levels open, each on its own line.
std::string NestedGame(const char* open, const char* close, int count) {
  std::string body;
  for (int i = 0; i < count; ++i) body += std::string(open) + "  // level " + std::to_string(i + 1) + "\n";
  body += "  reached = 1\n";
  for (int i = 0; i < count; ++i) body += std::string(close) + "\n";
  return Game1("var 1000 int global init 0 as reached\n", body);
}

std::string RecursionGame(int limit) {
  return Game1("var 1000 int global init 0 as depth\n"
               "var 1001 int global init 0 as reached\n"
               "var 1002 int global init " +
                   std::to_string(limit) + " as limit\n",
               "  call rec\n",
               "script 1 \"deep.kas\"\n"
               "label rec\n"
               "  depth += 1\n"
               "  if depth >= limit\n"
               "    goto bottom\n"
               "  end\n"
               "  call rec  // the recursive call\n"
               "label bottom\n"
               "  reached = depth\n"
               "  wait frames=1\n"
               "  goto bottom\n");
}

TEST(FlowGame, NestingLimitsSixtyThreeOpenAndTheSixtyFourthReported) {
  struct Case {
    const char* what;
    std::string (*make)(int);
    const char* file;
    const char* marker;
    uint32_t reachedVar;
    int64_t reached;
  };
  const Case cases[] = {
      {"calls", RecursionGame, "deep.kas", "the recursive call", 1001, 63},
      {"blocks", [](int n) { return NestedGame("  if 1", "  end", n); }, "main.kas", "level 64", 1000, 1},
      {"loops", [](int n) { return NestedGame("  loop 1", "  endloop", n); }, "main.kas", "level 64", 1000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      Game g;
      ASSERT_TRUE(g.Load(c.make(63))) << g.error;
      g.Frames(2);
      EXPECT_TRUE(g.fake.errors.empty());
      EXPECT_EQ(g.Int(c.reachedVar), c.reached);
    }
    {
      std::string text = c.make(64);
      Game g;
      ASSERT_TRUE(g.Load(text)) << g.error;
      g.Frames(2);
      ASSERT_EQ(g.fake.errors.size(), 1u);
      EXPECT_EQ(g.fake.errors[0].number, 101600u);
      EXPECT_EQ(g_quit.load(), 1);
      ASSERT_NE(g_errorFile, nullptr);
      EXPECT_STREQ(g_errorFile, c.file);
      EXPECT_EQ(static_cast<uint32_t>(g_errorLine), LineOf(text, c.marker));
    }
  }
}

TEST(FlowGame, BlockExitAndStructureErrors) {
  struct Case {
    const char* what;
    const char* body;
    uint32_t error;  // 0: none
  };
  const Case cases[] = {
      {"exitblock 0 does nothing", "  if 1\n    exitblock 0\n    reached = 1\n  end\n", 0},
      {"exitblock 1 leaves the block", "  if 1\n    exitblock 1\n    reached = 2\n  end\n  reached = 1\n", 0},
      {"exitblock past the open blocks", "  if 1\n    exitblock 2\n  end\n", 101300},
      {"break outside a loop", "  break\n", 101300},
      {"return at the top of SYSTEM", "  return\n", 101300},
      {"endloop without a loop", "  raw 58\n", 108120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as reached\n", c.body))) << g.error;
    g.Frames(2);
    if (c.error == 0) {
      EXPECT_TRUE(g.fake.errors.empty());
      EXPECT_EQ(g.Int(1000), 1);
    } else {
      ASSERT_EQ(g.fake.errors.size(), 1u);
      EXPECT_EQ(g.fake.errors[0].number, c.error);
    }
  }
}

TEST(FlowGame, JumpIntoABlockLeavesNoFrameUnallocated) {
  // Entering the last branch closes the block normally; entering an earlier
  // branch reaches the jump to the block's end, which this task never opened:
  // a reported error, not a crash or a jump to instruction 0.
  const char* body =
      "  goto %s\n"
      "  if 0\n"
      "label first\n"
      "    reached = 5\n"
      "  else\n"
      "label last\n"
      "    reached = 1\n"
      "  end\n"
      "  after = 1\n";
  for (const char* target : {"last", "first"}) {
    SCOPED_TRACE(target);
    char text[512];
    snprintf(text, sizeof text, body, target);
    Game g;
    ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as reached\nvar 1001 int global init 0 as after\n", text)))
        << g.error;
    g.Frames(2);
    if (std::string(target) == "last") {
      EXPECT_TRUE(g.fake.errors.empty());
      EXPECT_EQ(g.Int(1001), 1);
      EXPECT_EQ(static_cast<TaskRecord*>(g.system->data)->blockDepth, 0);
    } else {
      EXPECT_EQ(g.Int(1000), 5);
      ASSERT_EQ(g.fake.errors.size(), 1u);
      EXPECT_EQ(g.fake.errors[0].number, 101300u);
    }
  }
}

TEST(FlowGame, ParameterCountsAboveSixteenAreRefused) {
  // Frames hold 16 parameters and results of each kind; a script that packs
  // more into a call or a return is refused when it loads, before the
  // commands (which refuse such counts too) could run it.
  std::string ints = "ints(";
  for (int i = 0; i < 17; ++i) ints += std::string(i ? "," : "") + "1";
  ints += ")";
  for (const std::string& line : {"  call sub " + ints + "\n", std::string("  call sub\n")}) {
    Game g;
    ktasm::Options unchecked;
    unchecked.check = false;
    std::string text = Game1("var 1000 int global init 0 as reached\n", line,
                             "label sub\n  reached = 1\n  return " + ints + "\n");
    EXPECT_FALSE(g.Load(text, unchecked));
    g.Frames(2);
    EXPECT_EQ(g.Int(1000), 0);
    ASSERT_FALSE(g.fake.errors.empty());
    EXPECT_EQ(g.fake.errors[0].number, 104010u);
  }
}

TEST(FlowGame, ReturnFromInsideALoopLeavesTheCalleesLoopOpen) {
  // The return keeps the depths the subroutine left: the caller's endloop
  // then acts on the subroutine's loop and jumps back into its body, where
  // the return at call depth 0 ends the task.
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as calls\n"
                           "var 1001 int global init 5 as alive\n",
                           "  taskstart name=\"t\", label=\"caller\"\n"
                           "  wait frames=3\n"
                           "  taskquery name=\"t\", target=alive, q1=1\n",
                           "label caller\n"
                           "  loop 3\n"
                           "    calls += 1\n"
                           "    call sub\n"
                           "  endloop\n"
                           "  calls = 100\n"
                           "label sub\n"
                           "  loop 2\n"
                           "    return\n"
                           "  endloop\n")))
      << g.error;
  g.Frames(6);
  EXPECT_EQ(g.Int(1000), 1);
  EXPECT_EQ(g.Int(1001), 0) << "the task ended";
  EXPECT_TRUE(g.fake.errors.empty());
}

TEST(FlowGame, LabelExistsIntoNumberTargetsAndTextTargetIsAnError) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 5 as yes\n"
                           "var 1001 float global init 5 as no\n"
                           "var 1002 text global init \"\" as bad\n",
                           "  labelexists name=\"idle\", target=yes, check=1\n"
                           "  labelexists name=\"nowhere\", target=no, check=1\n"
                           "  labelexists name=\"idle\", target=yes\n"
                           "  labelexists name=\"idle\", target=bad, check=1\n")))
      << g.error;
  g.Frames(1);
  EXPECT_EQ(g.Int(1000), 1);
  EXPECT_DOUBLE_EQ(g.Float(1001), 0.0);
  ASSERT_EQ(g.fake.errors.size(), 1u);
  EXPECT_EQ(g.fake.errors[0].number, 101140u);
}

// ---------------------------------------------------------------------------
// Call and return run from their plans when every record binds as a number
// without a range; these run each program once with the plans and once
// without them (the general binder) and compare all that a script can see:
// the frames, the errors and the variables. (The binding and the expression
// targets are scratch: every later command binds or evaluates before it
// reads them, and the peeked call and return write neither.)

std::string s_seen;

void Put(std::string& s, const char* name, int64_t v) {
  s += ' ';
  s += name;
  s += '=';
  s += std::to_string(v);
}

void Snapshot(const char* where) {
  std::string& s = s_seen;
  s += where;
  const TaskRecord* t = g_currentTask;
  Put(s, "depth", t->callDepth);
  const CallFrame* f = t->callFrames[t->callDepth];
  for (const ParamCount* c : {&f->intParamCount, &f->floatParamCount, &f->textParamCount, &f->intResultCount,
                              &f->floatResultCount, &f->textResultCount}) {
    Put(s, "count", c->count);
    for (uint32_t i = 1; i < TASK_PARAM_SLOTS; ++i) s += c->given[i] ? '1' : '0';
  }
  for (uint32_t i = 1; i < TASK_PARAM_SLOTS; ++i) Put(s, "p", f->intParams[i]);
  for (uint32_t i = 1; i < TASK_PARAM_SLOTS; ++i) Put(s, "r", f->intResults[i]);
  // In script debug mode, the instructions counted so far.
  if (g_scriptDebugMode) Put(s, "counted", static_cast<int64_t>(g_debugInstructionCount));
  s += '\n';
}

int32_t ProbeIn() {
  Snapshot("in");
  return 0;
}
int32_t ProbeOut() {
  Snapshot("out");
  return 0;
}

struct FlowRun {
  std::string seen;  // snapshots, errors and variables
  bool callPlanned = false, returnPlanned = false;
};

// Runs `text` for two frames, with the probes on the instructions of the
// lines marked "// probe in" and "// probe out", and with or without the
// plans of call and return.
FlowRun RunFlow(const std::string& text, bool planned) {
  FlowRun run;
  Game g;
  if (!g.Load(text)) {
    run.seen = "refused: " + g.error;
    return run;
  }
  TaskRecord* task = static_cast<TaskRecord*>(g.system->data);
  const CommandPlanner callPlanner = CommandPlannerTable[43], returnPlanner = CommandPlannerTable[79];
  if (!planned) {
    // The only file is loaded: no plans at all, and none for files loaded
    // later.
    CommandPlannerTable[43] = CommandPlannerTable[79] = nullptr;
    g.DropPlans();
  }
  for (uint32_t i = 0; i < task->instructionCount; ++i) {
    const uint32_t line = TaskLineAt(task, i);
    if (line == LineOf(text, "// probe in")) task->handlers->tables[1][i] = ProbeIn;
    if (line == LineOf(text, "// probe out")) task->handlers->tables[1][i] = ProbeOut;
    if (task->plans && task->handlers->tables[1][i] == CommandHandlerTable[43])
      run.callPlanned |= task->plans[i].flow == PLAN_CALL;
    if (task->plans && task->handlers->tables[1][i] == CommandHandlerTable[79])
      run.returnPlanned |= task->plans[i].flow == PLAN_RETURN;
  }
  s_seen.clear();
  g.Frames(2);
  run.seen = s_seen + g.ErrorLines();
  for (uint32_t v = 1000; v <= 1003; ++v) Put(run.seen, "var", g.Int(v));
  CommandPlannerTable[43] = callPlanner;
  CommandPlannerTable[79] = returnPlanner;
  g_quit.store(0);
  return run;
}

std::string Sixteen(int first, int step) {
  std::string list = "ints(";
  for (int i = 0; i < 16; ++i) {
    if (i) list += ", ";
    list += std::to_string(first + i * step);
  }
  return list + ")";
}

TEST(FlowGame, PlannedCallsAndReturnsMatchTheBinder) {
  struct Case {
    const char* what;
    std::string call, ret, after;  // the call and return lines, and what follows the call
    bool callPlanned, returnPlanned;
  };
  const Case cases[] = {
      {"label only", "call sub", "return", "", true, true},
      {"one each", "call sub ints(5)", "return ints(6)", "", true, true},
      {"left out", "raw 43 operand=24 {id=0 type=3 expr=\"sub\"} {id=1 type=1 expr=7} {id=3 type=1 expr=x + 1}",
       "raw 79 operand=24 {id=1 type=1 expr=2}", "", true, true},
      {"one id twice", "raw 43 operand=16 {id=0 type=3 expr=\"sub\"} {id=2 type=1 expr=7} {id=2 type=1 expr=8}",
       "raw 79 operand=8 {id=0 type=1 expr=1} {id=0 type=1 expr=x}", "", true, true},
      {"sixteen", "call sub " + Sixteen(1, 1), "return " + Sixteen(-16, 1), "", true, true},
      {"double expressions", "call sub ints(2.5 * 3, 1)", "return ints(0.5 + x)", "", true, true},
      {"parameters read back", "call sub ints(x, x * 2)", "return ints($53[1] + $53[2], $53[3])", "", true, true},
      {"floats", "call sub ints(1) floats(1.5)", "return floats(2.5)", "", false, false},
      {"texts", "call sub texts(\"a\")", "return ints(1) texts(\"b\")", "", false, false},
      {"subscript out of range", "call sub ints(arr[5], 4)", "return ints(arr[9], arr[1])", "", true, true},
      {"return at depth 0", "call sub ints(1)", "return ints(2)", "  return ints(3)\n", true, true},
      {"return at depth 0 without results", "call sub", "return", "  return\n", true, true},
      // A general binding of another label's call puts that name in the
      // label's position between two planned calls of this one.
      {"another label bound in between", "call sub", "return",
       "  goto skip\nlabel other\n  return\nlabel skip\n  call other texts(\"q\")\n  call sub ints(4)\n", true,
       true},
  };
  for (const Case& c : cases) {
    const std::string text = Game1("var 1000 int global init 3 as x\n"
                                   "var 1001 int global dims 2 as arr\n"
                                   "var 1002 int global init 0 as seen\n"
                                   "var 1003 int global init 0 as after\n",
                                   "  " + c.call + "\n"
                                   "  seen = $60[1] * 100 + $60[2]  // probe out\n"
                                   "  after = $60[1]\n" + c.after,
                                   "label sub\n"
                                   "  seen = $53[1]  // probe in\n"
                                   "  " + c.ret + "\n");
    const FlowRun planned = RunFlow(text, true);
    const FlowRun general = RunFlow(text, false);
    EXPECT_EQ(planned.callPlanned, c.callPlanned) << c.what;
    EXPECT_EQ(planned.returnPlanned, c.returnPlanned) << c.what;
    EXPECT_FALSE(general.callPlanned || general.returnPlanned) << c.what;
    // A subscript out of range is fatal: the call never runs.
    EXPECT_EQ(planned.seen.find("in depth") != std::string::npos, c.what != std::string("subscript out of range"))
        << c.what << "\n" << planned.seen;
    EXPECT_EQ(planned.seen, general.seen) << c.what;
  }
}

// From the second pass of a loop on, a planned call finds its frames and
// its label's name in place, and a call, return or condition whose
// expressions are one literal or one parameter (with or without a literal
// operand) runs from values worked out before anything is written. Each
// program runs with and without the plans, with the built-ins in several
// shapes and with built-in 53 reshaped between two frames; the snapshots
// on entry and after each return, the errors and the variables match.
// In script debug mode: each look of the debug escape, with the count it
// happened at (the cursor stays in the middle of the desktop).
void RecordLook(int32_t* x, int32_t* y) {
  Put(s_seen, "look", static_cast<int64_t>(g_debugInstructionCount));
  s_seen += '\n';
  *x = 960;
  *y = 540;
}

FlowRun RunRepeated(const std::string& text, bool planned, void (*betweenFrames)()) {
  FlowRun run;
  Game g;
  if (g_scriptDebugMode) g_platform.cursorPosition = RecordLook;
  TaskRecord* task = g.LoadRun(text, planned, run.seen);
  if (!task) return run;
  for (uint32_t i = 0; i < task->instructionCount; ++i) {
    const uint32_t line = TaskLineAt(task, i);
    if (line == LineOf(text, "// probe in")) task->handlers->tables[1][i] = ProbeIn;
    if (line == LineOf(text, "// probe out")) task->handlers->tables[1][i] = ProbeOut;
    if (task->plans && task->handlers->tables[1][i] == CommandHandlerTable[43])
      run.callPlanned |= task->plans[i].flow == PLAN_CALL;
  }
  s_seen.clear();
  g.Frames(1);
  if (betweenFrames) betweenFrames();
  g.Frames(2);
  run.seen = s_seen + g.ErrorLines();
  for (uint32_t v = 1000; v <= 1003; ++v) Put(run.seen, "var", g.Int(v));
  if (g_scriptDebugMode) Put(run.seen, "counted", static_cast<int64_t>(g_debugInstructionCount));
  g_quit.store(0);
  return run;
}

void NarrowParameters() {
  GetVariable(53)->dims[0] = 2;
  PlanInputsChanged();
}
void ParametersAsFloats() {
  GetVariable(53)->type = VAR_TYPE_FLOAT;
  PlanInputsChanged();
}
void ParametersInTwoDimensions() {
  GetVariable(53)->dimCount = 2;
  PlanInputsChanged();
}

TEST(FlowGame, RepeatedCallsMatchTheGeneralWay) {
  struct Case {
    const char* what;
    std::string call, ret;
  };
  const Case cases[] = {
      {"literals", "call sub ints(4, 0)", "return ints(9)"},
      {"a parameter with an operand", "call sub ints($53[1] - 1, $48)", "return ints($53[1] * 3, $53[2])"},
      {"results read back", "call sub ints($60[1] + 1, $60[2])", "return ints($53[1] + $53[2], $53[1])"},
      {"results returned as results", "call sub ints($60[1] + 1, 2)", "return ints($60[2], $60[1] + 1, $53[2])"},
      {"task parameters", "call sub ints($67[1], $67[2] - 1)", "return ints($67[3])"},
      {"division by 0 and by -1", "call sub ints($48 / 0, $48 % 0)", "return ints($53[1] / -1, $53[2] % -1)"},
      {"wrap-around", "call sub ints(9223372036854775807, $53[1] + 1)",
       "return ints($53[1] + 1, -9223372036854775807 - 1)"},
      {"a subscript on its low 32 bits", "call sub ints($53[4294967297] + 1)", "return ints($53[4294967298])"},
      {"past the parameters given", "call sub ints(7)", "return ints($53[2], $53[16])"},
      {"past the variable", "call sub ints(1, $53[17])", "return ints($53[1])"},
      {"a computed operand", "call sub ints($53[1] + $53[2], 2)", "return ints($60[1] - x)"},
      {"no results", "call sub ints(1, 2)", "return"},
      {"nine parameters", "call sub ints(1, 2, 3, 4, 5, 6, 7, 8, 9)", "return ints(1, 2, 3, 4, 5, 6, 7, 8, 9)"},
  };
  struct Shape {
    const char* what;
    const char* from;  // a line of the header and what replaces it
    const char* to;
    void (*betweenFrames)();
  };
  const Shape shapes[] = {
      {"as declared", "", "", nullptr},
      {"two parameters", "var 53 int global dims 17\n", "var 53 int global dims 2\n", nullptr},
      {"float parameters", "var 53 int global dims 17\n", "var 53 float global dims 17\n", nullptr},
      {"results in two dimensions", "var 60 int global dims 17\n", "var 60 int global dims 17 2\n", nullptr},
      {"parameters narrowed between frames", "", "", NarrowParameters},
      {"parameters turned to floats between frames", "", "", ParametersAsFloats},
      {"parameters in two dimensions between frames", "", "", ParametersInTwoDimensions},
  };
  for (const Shape& shape : shapes) {
    for (const Case& c : cases) {
      std::string text = Game1("var 1000 int global init 3 as x\n"
                               "var 1001 int global init 0 as seen\n"
                               "var 1002 int global init 0 as sum\n"
                               "var 1003 int global init 0 as passes\n",
                               "  loop 3\n"
                               "    " + c.call + "\n"
                               "    seen = $60[1]  // probe out\n"
                               "    sum += $60[1]\n"
                               "    " + c.call + "\n"
                               "    sum += $60[1]\n"
                               "    passes += 1\n"
                               "    wait frames=1\n"
                               "  endloop\n",
                               "label sub\n"
                               "  seen = $53[1]  // probe in\n"
                               "  if $53[1] < 2\n"
                               "    sum += 1\n"
                               "  end\n"
                               "  " + c.ret + "\n");
      if (*shape.from) text.replace(text.find(shape.from), strlen(shape.from), shape.to);
      const std::string what = std::string(shape.what) + ", " + c.what;
      const FlowRun planned = RunRepeated(text, true, shape.betweenFrames);
      const FlowRun general = RunRepeated(text, false, shape.betweenFrames);
      EXPECT_TRUE(planned.callPlanned) << what;
      if (!shape.betweenFrames && !*shape.from && c.what != std::string("past the variable")) {
        EXPECT_EQ(planned.seen.find("error"), std::string::npos) << what << "\n" << planned.seen;
      }
      EXPECT_EQ(planned.seen, general.seen) << what;
    }
  }
}

TEST(FlowGame, RepeatedRecursionMatchesTheGeneralWay) {
  // The benchmark's recursive Fibonacci numbers, several times over, with
  // every call, return, condition and parameter assignment taken in place
  // once the frames of each depth exist.
  const std::string text = Game1("var 1000 int global init 0 as r\n"
                                 "var 1001 int global init 0 as total\n"
                                 "var 1002 int global init 0 as seen\n"
                                 "var 1003 int global init 0 as passes\n",
                                 "  loop 4\n"
                                 "    call fib ints($48 + 6, 0)\n"
                                 "    seen = $60[1]  // probe out\n"
                                 "    r = $60[1]\n"
                                 "    total += r\n"
                                 "    passes += 1\n"
                                 "  endloop\n",
                                 kFibLabel);
  const FlowRun planned = RunRepeated(text, true, nullptr);
  const FlowRun general = RunRepeated(text, false, nullptr);
  EXPECT_TRUE(planned.callPlanned);
  EXPECT_EQ(planned.seen, general.seen);
  // fib(7) to fib(10): the last, the sum, the probed line, the passes.
  EXPECT_NE(planned.seen.find(" var=55 var=123 var=0 var=4"), std::string::npos) << planned.seen;
}

TEST(FlowGame, DebugModeCountsEveryInstructionAsTheGeneralWay) {
  // In script debug mode the cached ways still run in place, and each
  // instruction they run is counted for the debug escape as a handler's
  // call is: the count at every probe and at the end, the escape's looks
  // (every 1024th instruction, each with its count) and all the script sees
  // match the general way's.
  const std::string texts[] = {
      Game1("var 1000 int global init 0 as r\n"
            "var 1001 int global init 0 as total\n"
            "var 1002 int global init 0 as seen\n"
            "var 1003 int global init 0 as passes\n",
            "  loop 4\n"
            "    call fib ints($48 + 9, 0)\n"
            "    seen = $60[1]  // probe out\n"
            "    r = $60[1]\n"
            "    total += r\n"
            "    passes += 1\n"
            "    wait frames=1\n"
            "  endloop\n",
            kFibLabel),
      Game1("var 1000 int global init 3 as x\n"
            "var 1001 int global init 0 as seen\n"
            "var 1002 int global init 0 as sum\n"
            "var 1003 int global init 0 as passes\n",
            "  loop 3\n"
            "    loop 500\n"
            "      if $48 % 3 == 0\n"
            "        sum += $48\n"
            "      else\n"
            "        call sub ints($48, 1)\n"
            "        sum += $60[1]\n"
            "      end\n"
            "    endloop\n"
            "    seen = sum  // probe out\n"
            "    passes += 1\n"
            "    wait frames=1\n"
            "  endloop\n",
            "label sub\n"
            "  seen = $53[1]\n"
            "  return ints($53[1] + $53[2])\n"),
      // Runs off the end of its script: the same error at the same count.
      std::string(kGameHeader) +
          "var 1000 int global init 0 as sum\n"
          "var 1001 int global init 0 as seen\n"
          "script 0 \"main.kas\"\n"
          "label SYSTEM_START\n"
          "  loop 1500\n"
          "    sum += $48\n"
          "  endloop\n"
          "  seen = sum\n",
  };
  for (const std::string& text : texts) {
    const bool runsOff = text.find("label idle") == std::string::npos;
    g_scriptDebugMode = 1;
    g_debugInstructionCount = 0;
    g_debugCorners = 0;
    const FlowRun planned = RunRepeated(text, true, nullptr);
    const uint64_t plannedCount = g_debugInstructionCount;
    g_debugInstructionCount = 0;
    const FlowRun general = RunRepeated(text, false, nullptr);
    const uint64_t generalCount = g_debugInstructionCount;
    g_scriptDebugMode = 0;
    EXPECT_EQ(planned.callPlanned, !runsOff);
    EXPECT_EQ(planned.seen.find("error 900050") != std::string::npos, runsOff) << planned.seen;
    EXPECT_EQ(planned.seen, general.seen);
    EXPECT_EQ(plannedCount, generalCount);
    EXPECT_NE(planned.seen.find(" look=2048\n"), std::string::npos) << "the escape looks more than once";
  }
}

TEST(FlowGame, PlannedRecursionStopsAtTheSameDepth) {
  // Sixty-three calls open at once run; the sixty-fourth is reported, with
  // or without the plans, with the same message and line.
  for (int limit : {62, 63, 64}) {
    const std::string text = Game1("var 1000 int global init 0 as depth\n"
                                   "var 1001 int global init 0 as reached\n"
                                   "var 1002 int global init " + std::to_string(limit) + " as limit\n",
                                   "  call rec ints(1)\n",
                                   "label rec\n"
                                   "  depth = $53[1]\n"
                                   "  if depth >= limit\n"
                                   "    goto bottom\n"
                                   "  end\n"
                                   "  call rec ints($53[1] + 1)  // the recursive call\n"
                                   "label bottom\n"
                                   "  reached = depth\n"
                                   "  wait frames=1\n"
                                   "  goto bottom\n");
    const FlowRun planned = RunFlow(text, true);
    const FlowRun general = RunFlow(text, false);
    EXPECT_TRUE(planned.callPlanned);
    EXPECT_EQ(planned.seen, general.seen) << limit;
    EXPECT_EQ(planned.seen.find("error") != std::string::npos, limit > 63) << limit << "\n" << planned.seen;
  }
}

// ---------------------------------------------------------------------------
// An `if` whose condition has steps of an integer type runs them from its
// plan; each program runs with and without the plans, and the conditions
// take the same branches and leave the same targets, subscripts and errors.

std::string s_conditions;

int32_t ProbeCondition() {
  std::string& s = s_conditions;
  Put(s, "line", TaskLineAt(g_currentTask, g_pc));
  Put(s, "var", g_exprTargetVar);
  Put(s, "element", g_exprTargetElement);
  Put(s, "flag", g_exprTargetFlag);
  Put(s, "subs", g_exprSubscriptCount);
  if (g_exprSubscriptCount) Put(s, "sub0", g_exprSubscripts[0]);
  Put(s, "blocks", g_currentTask->blockDepth);
  s += '\n';
  return 0;
}

struct ConditionRun {
  std::string seen;
  bool planned = false;
};

ConditionRun RunCondition(const std::string& text, bool planned) {
  ConditionRun run;
  Game g;
  TaskRecord* task = g.LoadRun(text, planned, run.seen);
  if (!task) return run;
  for (uint32_t i = 0; i < task->instructionCount; ++i) {
    if (TaskLineAt(task, i) == LineOf(text, "// taken") || TaskLineAt(task, i) == LineOf(text, "// not taken"))
      task->handlers->tables[1][i] = ProbeCondition;
    if (task->plans && task->handlers->tables[1][i] == CommandHandlerTable[44])
      run.planned |= task->plans[i].flow == PLAN_IF;
  }
  s_conditions.clear();
  ClearExpressionTargets();
  g.Frames(2);
  run.seen = s_conditions + g.ErrorLines();
  g_quit.store(0);
  return run;
}

TEST(FlowGame, PlannedConditionsMatchTheGeneralWay) {
  struct Case {
    const char* condition;
    bool planned;
  };
  const Case cases[] = {
      {"x < 5", true},
      {"x > 5", true},
      {"x", true},
      {"0", true},
      {"$53[1] < 2", true},
      {"$53[2] - 1", true},
      {"$48 == 0", true},
      {"arr[1] == 0", true},
      {"arr[x - 2] + x * 2 > 3", true},
      {"arr[5] == 0", true},  // out of range: the byte code reports it
      {"t == \"a\"", false},
      {"2.5 * x > 7", false},
  };
  for (const Case& c : cases) {
    const std::string text = Game1("var 1000 int global init 3 as x\n"
                                   "var 1001 int global dims 2 as arr\n"
                                   "var 1002 text global init \"a\" as t\n",
                                   "  call sub ints(1, 0)\n",
                                   "label sub\n"
                                   "  if " + std::string(c.condition) + "\n"
                                   "    x = 1  // taken\n"
                                   "  else\n"
                                   "    x = 2  // not taken\n"
                                   "  end\n"
                                   "  return\n");
    const ConditionRun planned = RunCondition(text, true);
    const ConditionRun general = RunCondition(text, false);
    EXPECT_EQ(planned.planned, c.planned) << c.condition;
    EXPECT_FALSE(general.planned) << c.condition;
    EXPECT_FALSE(planned.seen.empty()) << c.condition;
    EXPECT_EQ(planned.seen, general.seen) << c.condition;
  }
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// A planned call keeps what it checked (its definitions, its label, the
// shapes of its parameters) for the plan generation it checked them at;
// new definitions move the generation, so the next call binds by them.

TEST(FlowGame, NewCallDefinitionsTakeEffectAtTheNextCall) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as calls\n",
                           "label again\n"
                           "  call sub ints(0)\n"
                           "  wait frames=1\n"
                           "  goto again\n",
                           "label sub\n"
                           "  calls += 1\n"
                           "  return\n")))
      << g.error;
  TaskRecord* task = static_cast<TaskRecord*>(g.system->data);
  uint32_t call = task->instructionCount;
  for (uint32_t i = 0; i < task->instructionCount; ++i) {
    if (task->handlers->tables[1][i] == CommandHandlerTable[43]) call = i;
  }
  ASSERT_LT(call, task->instructionCount);
  // The first call makes the callee's frame; the second runs the cached
  // peek.
  g.Frames(2);
  EXPECT_EQ(g.Int(1000), 2);
  EXPECT_TRUE(g.fake.errors.empty()) << g.ErrorLines();
  ASSERT_TRUE(task->plans);
  EXPECT_EQ(task->plans[call].flow, PLAN_CALL);
  EXPECT_EQ(task->plans[call].peekable, 1);

  // The same definitions but for parameter 1, which now refuses a number
  // below 1.
  const CommandArgDefs before = GetCommandArgDefs(43);
  ASSERT_GT(before.argCount, 1u);
  std::vector<uint8_t> ranges(before.argCount, 0);
  if (before.ranges) std::memcpy(ranges.data(), before.ranges, before.argCount);
  ranges[1] = 2;
  CommandArgDefs narrowed = before;
  narrowed.ranges = ranges.data();
  SetCommandArgDefs(43, narrowed);
  g.Frames(1);
  SetCommandArgDefs(43, before);
  ASSERT_FALSE(g.fake.errors.empty());
  EXPECT_EQ(g.fake.errors[0].number, 101010u) << g.ErrorLines();
  EXPECT_EQ(g.Int(1000), 2);
  g_quit.store(0);
}

// A label record written (as the label loader writes it, moving the plan
// generation) between two cached calls: the next call goes where the label
// now points.
TEST(FlowGame, AMovedLabelTakesEffectAtTheNextCall) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as calls\n"
                           "var 1001 int global init 0 as others\n",
                           "label again\n"
                           "  call sub ints(0)\n"
                           "  wait frames=1\n"
                           "  goto again\n",
                           "label sub\n"
                           "  calls += 1\n"
                           "  return\n"
                           "label other\n"
                           "  others += 1\n"
                           "  return\n")))
      << g.error;
  g.Frames(3);
  ASSERT_EQ(g.Int(1000), 3);
  const int32_t sub = FindLabel("sub", 3);
  const int32_t other = FindLabel("other", 5);
  ASSERT_GE(sub, 0);
  ASSERT_GE(other, 0);
  g_labels[sub]->instruction = g_labels[other]->instruction;
  PlanInputsChanged();
  g.Frames(2);
  EXPECT_EQ(g.Int(1000), 3);
  EXPECT_EQ(g.Int(1001), 2);
  EXPECT_TRUE(g.fake.errors.empty()) << g.ErrorLines();
}

// The handler a test puts in place of one command's handler in a task's
// table: counts its calls and runs the command's own handler.
uint32_t s_replacedCalls = 0;
CommandHandler s_replacedOriginal = nullptr;
int32_t CountAndRunOriginal() {
  ++s_replacedCalls;
  return s_replacedOriginal();
}

// Puts `handler` in the task's running table wherever the command's own
// handler is; returns how many instructions it replaced.
uint32_t ReplaceHandler(TaskRecord* task, uint32_t command, CommandHandler handler) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < task->instructionCount; ++i) {
    if (task->handlers->tables[1][i] == CommandHandlerTable[command]) {
      task->handlers->tables[1][i] = handler;
      ++n;
    }
  }
  return n;
}

// A game whose every frame runs each command the runner runs in place (an
// assignment, an if, an else, a block end, a call, a return, a loop end)
// with its cache warm.
const char kInPlaceBody[] =
    "label again\n"
    "  n += 1\n"
    "  if n > 0\n"
    "    m += 1\n"
    "  else\n"
    "    m -= 1\n"
    "  end\n"
    "  call sub ints(n)\n"
    "  loop 2\n"
    "    k += 1\n"
    "  endloop\n"
    "  wait frames=1\n"
    "  goto again\n";
const char kInPlaceVars[] =
    "var 1000 int global init 0 as n\n"
    "var 1001 int global init 0 as m\n"
    "var 1002 int global init 0 as k\n"
    "var 1003 int global init 0 as got\n";
const char kInPlaceSub[] =
    "label sub\n"
    "  got = $53[1]\n"
    "  return ints($53[1])\n";

// The runner runs an instruction in place only while its handler is its
// command's own: a handler put in the table is called every time, and the
// game goes on as before.
TEST(FlowGame, TheRunnerCallsAHandlerPutInPlaceOfACachedCommand) {
  const struct {
    uint32_t command;
    const char* name;
  } kRows[] = {{53, "assignment"}, {44, "if"},     {45, "else"},    {48, "block end"},
                {43, "call"},       {79, "return"}, {58, "loop end"}};
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    Game g;
    ASSERT_TRUE(g.Load(Game1(kInPlaceVars, kInPlaceBody, kInPlaceSub))) << g.error;
    TaskRecord* task = static_cast<TaskRecord*>(g.system->data);
    g.Frames(3);
    ASSERT_EQ(g.Int(1000), 3);
    s_replacedOriginal = CommandHandlerTable[row.command];
    s_replacedCalls = 0;
    const uint32_t replaced = ReplaceHandler(task, row.command, CountAndRunOriginal);
    ASSERT_GT(replaced, 0u);
    g.Frames(2);
    // Per frame: 5 assignments, 2 loop ends, one of each other.
    const uint32_t perFrame = row.command == 53 ? 5 : row.command == 58 ? 2 : 1;
    EXPECT_EQ(s_replacedCalls, 2 * perFrame);
    EXPECT_EQ(g.Int(1000), 5);
    EXPECT_EQ(g.Int(1001), 5);
    EXPECT_EQ(g.Int(1002), 10);
    EXPECT_EQ(g.Int(1003), 5);
    EXPECT_TRUE(g.fake.errors.empty()) << g.ErrorLines();
  }
}

// A handler that suspends the engine (background running off) before the
// next instruction: that instruction goes through the suspend gate even
// when its cached way could run in place.
uint32_t s_gatePumps = 0;
int32_t AssignThenSuspend() {
  const int32_t result = s_replacedOriginal();
  g_runInBackground = 0;
  SuspendScriptClock();
  return result;
}

TEST(FlowGame, AnInstructionAfterAHandlerThatSuspendsGoesThroughTheGate) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as n\n"
                           "var 1001 int global init 0 as m\n",
                           "label again\n"
                           "  n += 1\n"
                           "  m += 1\n"
                           "  wait frames=1\n"
                           "  goto again\n")))
      << g.error;
  TaskRecord* task = static_cast<TaskRecord*>(g.system->data);
  g.Frames(3);
  ASSERT_EQ(g.Int(1001), 3);
  // Only the first assignment suspends.
  uint32_t first = task->instructionCount;
  for (uint32_t i = 0; i < task->instructionCount && first == task->instructionCount; ++i) {
    if (task->handlers->tables[1][i] == CommandHandlerTable[53]) first = i;
  }
  ASSERT_LT(first, task->instructionCount);
  s_replacedOriginal = task->handlers->tables[1][first];
  task->handlers->tables[1][first] = AssignThenSuspend;
  s_gatePumps = 0;
  g_mainWindowActive = [] { return true; };
  g_pumpWindowMessages = [] {
    ++s_gatePumps;
    return true;
  };
  g.Frames(1);
  g_mainWindowActive = nullptr;
  g_pumpWindowMessages = nullptr;
  g_runInBackground = 1;
  g_suspended.store(0);
  EXPECT_EQ(s_gatePumps, 1u) << "the second assignment waited in the gate";
  EXPECT_EQ(g.Int(1000), 4);
  EXPECT_EQ(g.Int(1001), 4);
  EXPECT_TRUE(g.fake.errors.empty()) << g.ErrorLines();
}

}  // namespace
