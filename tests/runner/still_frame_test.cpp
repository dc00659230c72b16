// The task runner's still-frame record: which scripts leave a frame that
// every following frame would repeat exactly (the main loop may then wait
// for something from outside instead of running them), and which do not.
#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "game.h"
#include "script/runner.h"

namespace {

// One frame's task passes with the still record: whether the frame was still.
bool RecordedFrame() {
  StartStillRecord();
  RunTaskPasses();
  return FrameTasksStill();
}

// The poll loop that settles into still frames.
const char kPollLoop[] = "script 0 \"main.kas\"\nlabel SYSTEM_START\nlabel w\n  wait frames=1\n  goto w\n";

struct StillCase {
  const char* what;
  const char* vars;  // directives besides the shared header
  const char* body;  // SYSTEM_START's statements; each case loops for ever
  bool still;        // the frames settle into still ones
  bool debugMode = false;
};

const StillCase kStillCases[] = {
    {"a poll of a game variable", "var 1000 int global as v\n",
     "label w\n  wait frames=1\n  if v == 0\n    goto w\n  end\n  goto w\n", true},
    {"a poll of a key's press count", "var 313 int global\n",
     "label w\n  wait frames=1\n  if $313 == 0\n    goto w\n  end\n  goto w\n", true},
    {"an if, else-if and else chain on variables and parameters", "var 1000 int global as v\n",
     "label w\n  wait frames=1\n  if v == 1\n    goto w\n  elif $53[1] == 2\n    goto w\n  else\n"
     "    goto w\n  end\n",
     true},
    {"a one-frame wait and nothing else", "", "label w\n  wait frames=1\n  goto w\n", true},

    {"a wait of two frames counts down", "", "label w\n  wait frames=2\n  goto w\n", false},
    {"a timed wait reads the clock", "", "label w\n  wait ms=50\n  goto w\n", false},
    {"the clock", "", "label w\n  wait frames=1\n  if $1[0] == 0\n    goto w\n  end\n  goto w\n", false},
    {"a script timer", "", "label w\n  wait frames=1\n  if $1[1] == 0\n    goto w\n  end\n  goto w\n", false},
    {"the pass counter", "", "label w\n  wait frames=1\n  if $110 == 0\n    goto w\n  end\n  goto w\n", false},
    {"a key's hold count", "var 179 int global\n",
     "label w\n  wait frames=1\n  if $179 == 0\n    goto w\n  end\n  goto w\n", false},
    {"the cursor", "var 133 int global\n",
     "label w\n  wait frames=1\n  if $133 == 0\n    goto w\n  end\n  goto w\n", false},
    {"the local time", "var 0 int global dims 16\n",
     "label w\n  wait frames=1\n  if $0[6] == 99\n    goto w\n  end\n  goto w\n", false},
    {"a variable written with its own value", "var 1000 int global as v\n",
     "label w\n  wait frames=1\n  v = v\n  goto w\n", false},
    {"a random number", "var 1000 int global as v\n",
     "label w\n  wait frames=1\n  math target=v, random=10\n  goto w\n", false},
    {"a command with an effect outside the scripts", "",
     "label w\n  wait frames=1\n  clipput put=1, text=\"a\"\n  goto w\n", false},
    {"message text", "", "label w\n  wait frames=1\n  text \"a\"\n  goto w\n", false},
    {"a counted loop around the wait", "", "label w\n  loop\n    wait frames=1\n  endloop\n", false},
    {"a call and return every frame", "",
     "label w\n  wait frames=1\n  call sub\n  goto w\nlabel sub\n  return\n", false},
    {"a task that stops at two places in turn", "",
     "label a\n  wait frames=1\n  goto b\nlabel b\n  wait frames=1\n  goto a\n", false},
    {"the debug escape counts instructions", "", "label w\n  wait frames=1\n  goto w\n", false, true},
};

TEST(StillFrame, OnlyFramesThatRepeatExactlySettle) {
  for (const StillCase& c : kStillCases) {
    SCOPED_TRACE(c.what);
    Game g;
    ASSERT_TRUE(g.Load(std::string(kGameHeader) + c.vars + "script 0 \"main.kas\"\nlabel SYSTEM_START\n" + c.body))
        << g.error;
    g_scriptDebugMode = c.debugMode ? 1 : 0;
    // The first frames start the loop; from the third on each frame is
    // either still or not, the same way every time.
    std::string seen;
    for (int frame = 0; frame < 10; ++frame) {
      const bool still = RecordedFrame();
      g.fake.Advance(16);
      if (frame >= 2) seen += still ? 'S' : '-';
    }
    g_scriptDebugMode = 0;
    EXPECT_EQ(seen, std::string(8, c.still ? 'S' : '-')) << g.ErrorLines();
  }
}

// Only the first instructions of a turn are looked at: a turn that runs
// more (here 300 ifs of a poll) counts as moving, still ones or not.
TEST(StillFrame, ALongTurnIsNotStill) {
  for (const int ifs : {10, 300}) {
    std::string body = "label w\n  wait frames=1\n";
    for (int i = 0; i < ifs; ++i) body += "  if v == 1\n    goto w\n  end\n";
    body += "  goto w\n";
    Game g;
    ASSERT_TRUE(g.Load(std::string(kGameHeader) + "var 1000 int global as v\nscript 0 \"main.kas\"\n"
                       "label SYSTEM_START\n" + body))
        << g.error;
    bool still = false;
    for (int frame = 0; frame < 4; ++frame) still = RecordedFrame();
    EXPECT_EQ(still, ifs == 10) << ifs << " ifs";
  }
}

// A frame whose passes were stood in for (a test's seam) says nothing about
// the tasks; nor does a frame that ended a task.
TEST(StillFrame, AFrameWithoutAPassIsNotStill) {
  Game g;
  ASSERT_TRUE(g.Load(std::string(kGameHeader) + kPollLoop)) << g.error;
  for (int frame = 0; frame < 3; ++frame) RecordedFrame();
  EXPECT_TRUE(RecordedFrame());
  StartStillRecord();
  EXPECT_FALSE(FrameTasksStill());
}

// A moving value read anywhere in the frame (an error report's location,
// a command's binder) marks it.
TEST(StillFrame, AMovingReadMarksTheFrame) {
  Game g;
  ASSERT_TRUE(g.Load(std::string(kGameHeader) + kPollLoop)) << g.error;
  for (int frame = 0; frame < 3; ++frame) RecordedFrame();
  StartStillRecord();
  RunTaskPasses();
  NoteMovingRead();
  EXPECT_FALSE(FrameTasksStill());
}

}  // namespace
