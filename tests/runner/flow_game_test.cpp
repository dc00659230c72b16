// Flow control in assembled games: counted loops, conditional chains,
// calls across script files with typed parameters and results, recursion,
// the nesting limits and the faults that must not crash.
#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/globals.h"
#include "game.h"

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

}  // namespace
