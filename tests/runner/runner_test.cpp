// The task runner on hand-made scripts: order of turns, waits, run flags,
// re-run passes, tasks started and ended during a pass, running off the end
// of a script, the suspend gate and the script timers.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "core/globals.h"
#include "core/settings.h"
#include "script/variables.h"
#include "support/test_platform.h"
#include "task_tree.h"

namespace {

using Log = std::vector<std::string>;

struct RunnerTest : testing::Test {
  FakePlatform fake;
  TaskTree tree;
  HandScript* loop = tree.Script({LogAndYield});
};

TEST_F(RunnerTest, GreaterOrderKeyRunsFirstInEveryPass) {
  tree.AddTask("a", 5, loop);
  tree.AddTask("b", 10, loop);
  tree.AddTask("c", 5, loop);  // equal keys: the later sibling runs first
  for (int i = 0; i < 2; ++i) RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"b", "c", "a", "b", "c", "a"}));
}

TEST(Runner, FrameAndMillisecondWaits) {
  struct Case {
    const char* what;
    uint32_t frames;
    int32_t wakeOffset;  // relative to now; 0 = none
    uint32_t clockStart;
    std::vector<bool> runs;  // per frame, 10 ms apart
  };
  const Case cases[] = {
      {"1 frame runs at the next turn", 1, 0, 0x10000000u, {true, true, true}},
      {"2 frames skip exactly one turn", 2, 0, 0x10000000u, {false, true, true}},
      {"a wake-up in the past runs at once", 0, -5, 0x10000000u, {true, true, true}},
      {"a wake-up 25 ms ahead", 0, 25, 0x10000000u, {false, false, false, true}},
      {"a wake-up across the u32 wrap", 0, 25, 0xFFFFFFF0u, {false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform clock(c.clockStart);
    TaskTree t;
    HandScript* s = t.Script({LogAndYield});
    TreeNode* node = t.AddTask("w", 1, s);
    auto* task = static_cast<TaskRecord*>(node->data);
    task->framesToWait = c.frames;
    task->wakeTime = c.wakeOffset ? timeGetTime() + static_cast<uint32_t>(c.wakeOffset) : 0;
    for (size_t f = 0; f < c.runs.size(); ++f) {
      g_runLog.clear();
      RunTaskPasses();
      EXPECT_EQ(!g_runLog.empty(), c.runs[f]) << "frame " << f;
      clock.Advance(10);
    }
    EXPECT_EQ(task->wakeTime, 0u);
    EXPECT_EQ(task->framesToWait, 0u);
  }
}

TEST_F(RunnerTest, ClearedRunFlagOfAGroupStopsItsSubtree) {
  TreeNode* group = tree.AddGroup("g", 1);
  tree.AddTask("g/inner", 1, loop);
  tree.AddTask("outer", 0, loop);
  auto* groupTask = static_cast<TaskRecord*>(group->data);
  for (uint8_t* flag : {&groupTask->runFlagA, &groupTask->runFlagB}) {
    g_runLog.clear();
    *flag = 0;
    RunTaskPasses();
    EXPECT_EQ(g_runLog, (Log{"outer"}));
    *flag = 1;
    g_runLog.clear();
    RunTaskPasses();
    EXPECT_EQ(g_runLog, (Log{"inner", "outer"}));
  }
}

int32_t AskRerunFromFive() {
  LogAndGoOn();
  if (g_scriptPassCounter == 1) {
    g_rerunTasks = 1;
    g_resumeTaskZ = 5;
  }
  g_currentTask->instructionIndex = g_pc;
  return -1;
}

TEST_F(RunnerTest, RerunPassResumesAtTheGivenKey) {
  g_scriptPassCounter = 0;
  tree.AddTask("ten", 10, tree.Script({AskRerunFromFive}));
  tree.AddTask("five", 5, loop);
  tree.AddTask("one", 1, loop);
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"ten", "five", "one", "five", "one"}));
  EXPECT_EQ(g_resumeTaskZ, 0u);
  g_runLog.clear();
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"ten", "five", "one"}));
}

TaskTree* s_tree = nullptr;

int32_t StartNewTask() {
  LogAndYield();
  if (!FindTreeNode(g_taskRoot, "t", 0)) s_tree->AddTask("t", 1, s_tree->scripts[0].get());
  return -1;
}

int32_t EndFirstSibling() {
  LogAndYield();
  if (TreeNode* c1 = FindTreeNode(g_taskRoot, "c1", 0)) EndTask(c1);
  return -1;
}

int32_t EndSelf() {
  LogAndGoOn();
  EndTask(g_currentTaskNode);
  return -1;
}

TEST_F(RunnerTest, TaskStartedDuringAPassRunsFromTheNextPassWithoutSkippingOthers) {
  s_tree = &tree;
  tree.AddTask("c1", 1, loop);
  tree.AddTask("c2", 5, loop);
  tree.AddTask("c3", 9, tree.Script({StartNewTask}));
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"c3", "c2", "c1"}));
  g_runLog.clear();
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"c3", "c2", "t", "c1"}));
}

TEST_F(RunnerTest, TaskEndedDuringAPassIsSkippedAndNobodyRunsTwice) {
  tree.AddTask("c1", 1, loop);
  tree.AddTask("c2", 5, loop);
  tree.AddTask("c3", 9, tree.Script({EndFirstSibling}));
  tree.AddTask("self", 7, tree.Script({EndSelf, LogAndYield}));
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"c3", "self", "c2"}));
  EXPECT_EQ(FindTreeNode(g_taskRoot, "c1", 0), nullptr);
  EXPECT_EQ(FindTreeNode(g_taskRoot, "self", 0), nullptr);
  g_runLog.clear();
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"c3", "c2"}));
}

TEST_F(RunnerTest, UndefinedCommandStopsTheTurnWith900050) {
  tree.AddTask("u", 1, tree.Script({LogAndGoOn, CommandHandlerTable[16], LogAndGoOn}));
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"u"}));
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 900050u);
  EXPECT_EQ(g_quit.load(), 1);
}

namespace {

int32_t ThrowsBadAlloc() { throw std::bad_alloc(); }
int32_t ThrowsLengthError() {
  std::string text;
  text.reserve(text.max_size() + 1);
  return 0;
}
int32_t ThrowsSystemError() { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }

}  // namespace

// A handler that throws (memory refused, a text grown past its limit, a
// thread the system refused) ends no program by the exception: it is
// reported as out of memory, fatal, at its script line, and ends the turn.
TEST(Runner, AHandlerThatThrowsIsReportedAsOutOfMemory) {
  for (CommandHandler thrower : {ThrowsBadAlloc, ThrowsLengthError, ThrowsSystemError}) {
    FakePlatform fake;
    TaskTree tree;
    g_runLog.clear();
    tree.AddTask("t", 1, tree.Script({LogAndGoOn, thrower, LogAndGoOn}));
    RunTaskPasses();
    EXPECT_EQ(g_runLog, (Log{"t"}));
    ASSERT_EQ(fake.errors.size(), 1u);
    EXPECT_EQ(fake.errors[0].number, 100010u);
    EXPECT_EQ(fake.errors[0].fatal, 1);
    EXPECT_EQ(g_pc, 1u);
    EXPECT_EQ(g_quit.load(), 1);
    g_quit.store(0);
  }
}

TEST_F(RunnerTest, RunningOffTheEndIsAnErrorNotAWildCall) {
  TreeNode* node = tree.AddTask("end", 1, tree.Script({LogAndGoOn, LogAndGoOn}));
  RunTaskPasses();
  EXPECT_EQ(g_runLog, (Log{"end", "end"}));
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 900050u);
  EXPECT_EQ(g_pc, 1u) << "reported at the last instruction";
  auto* task = static_cast<TaskRecord*>(node->data);

  // A task with no script at all, and an index far past the end.
  ResetErrorState();
  fake.errors.clear();
  task->instructionIndex = 0x7FFFFFFF;
  RunTaskPasses();
  ASSERT_EQ(fake.errors.size(), 1u);
  ResetErrorState();
  fake.errors.clear();
  task->handlers = nullptr;
  task->instructionCount = 0;
  task->instructionIndex = 0;
  RunTaskPasses();
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 900050u);
}

// The suspend gate: the window goes inactive at some time and comes back at
// s_activeAt on the fake clock.
uint32_t s_activeAt = 0;
int s_pumps = 0;
bool ActiveAfterDeadline() { return static_cast<int32_t>(timeGetTime() - s_activeAt) >= 0; }
bool CountPumps() {
  ++s_pumps;
  return true;
}
bool QuitMessage() { return false; }

TEST_F(RunnerTest, SuspendGateHoldsTasksAndKeepsRunningTimersStill) {
  tree.AddTask("t", 1, loop);
  StartScriptTimers();
  fake.Advance(100);
  // Timer 2 is held at 100 ms; it gets nothing added by the suspension.
  g_timerRunning[1] = 0;
  g_timerHoldStart[1] = timeGetTime();
  uint32_t heldBefore = g_timerHeldMs[1];
  RunTaskPasses();
  EXPECT_EQ(g_runLog.size(), 1u);

  g_runInBackground = 0;
  g_mainWindowActive = ActiveAfterDeadline;
  g_pumpWindowMessages = CountPumps;
  s_pumps = 0;
  s_activeAt = timeGetTime() + 500;
  UpdateFocusSuspend();
  ASSERT_EQ(g_suspended.load(), 1);
  uint32_t start = timeGetTime();

  RunTaskPasses();  // blocks in the gate until the window is active again
  EXPECT_EQ(g_runLog.size(), 2u);
  EXPECT_GE(timeGetTime() - start, 500u);
  EXPECT_GT(s_pumps, 40);
  EXPECT_EQ(g_suspended.load(), 0);
  // The gate resumed as the window came back and slept once more before the
  // handler ran: only that time counts.
  uint32_t sinceResume = timeGetTime() - s_activeAt;
  EXPECT_EQ(g_builtinHooks.scriptTimer(1), 100u + sinceResume) << "a running timer does not count the suspended time";
  EXPECT_EQ(g_builtinHooks.scriptTimer(3), 100u + sinceResume);
  EXPECT_EQ(g_builtinHooks.scriptTimer(2), 100u) << "a held timer stands still";
  EXPECT_EQ(g_timerHeldMs[1], heldBefore) << "a held timer gets no time added";
  g_timerRunning[1] = 1;
}

TEST_F(RunnerTest, SuspendGateEndsTheTurnOnQuitAndIsOffWithBackgroundRunning) {
  tree.AddTask("t", 1, loop);
  g_mainWindowActive = [] { return false; };
  g_runInBackground = 1;
  UpdateFocusSuspend();
  EXPECT_EQ(g_suspended.load(), 0) << "background running never suspends";
  RunTaskPasses();
  EXPECT_EQ(g_runLog.size(), 1u);

  g_runInBackground = 0;
  UpdateFocusSuspend();
  ASSERT_EQ(g_suspended.load(), 1);
  g_pumpWindowMessages = QuitMessage;
  RunTaskPasses();
  EXPECT_EQ(g_runLog.size(), 1u) << "the quit message ended the turn before the handler";
  ResumeScriptClock();
}

}  // namespace

namespace {

// Runs up to the next multiple of 1024 instructions, then yields: one corner
// check per frame.
int32_t StepToNextCheck() {
  g_currentTask->instructionIndex = g_pc;
  return (g_debugInstructionCount + 1) % 1024 == 0 ? -1 : 0;
}

TEST_F(RunnerTest, DebugEscapeAsksOnceAllFourCornersWereVisited) {
  g_scriptDebugMode = 1;
  g_debugInstructionCount = 0;
  g_debugCorners = 0;
  tree.AddTask("t", 1, tree.Script({StepToNextCheck}));
  auto visit = [&](int32_t x, int32_t y) {
    fake.cursorX = x;
    fake.cursorY = y;
    RunTaskPasses();
  };
  // Desktop 1920 x 1080: corners are the 9-pixel squares.
  visit(1919, 1079);
  visit(0, 0);
  visit(960, 540);
  visit(8, 1071);
  EXPECT_TRUE(fake.boxes.empty());
  fake.nextBoxResult = MB_RESULT_NO;
  visit(1911, 8);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].flags, MB_FLAG_YESNO | MB_FLAG_ICONINFO);
  EXPECT_EQ(g_quit.load(), 0);

  // "No" starts collecting afresh.
  visit(0, 0);
  visit(1919, 0);
  visit(0, 1079);
  visit(9, 9);  // no corner
  EXPECT_EQ(fake.boxes.size(), 1u);
  fake.nextBoxResult = MB_RESULT_YES;
  visit(1919, 1079);
  EXPECT_EQ(fake.boxes.size(), 2u);
  EXPECT_EQ(g_quit.load(), 1);
  g_scriptDebugMode = 0;
}

}  // namespace
