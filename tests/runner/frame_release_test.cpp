// The frame step frees the tasks that ended during its passes: a game that
// starts and ends a task every frame must not keep one record per frame.
#include <gtest/gtest.h>

#include "app/mainloop.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "game.h"
#include "script/runner.h"

namespace {

TEST(FrameStep, TasksEndedDuringTheFrameAreFreedAfterIt) {
  Game g;
  ASSERT_TRUE(g.Load(std::string(kGameHeader) +
                     "var 1000 int global init 0 as runs\n"
                     "script 0 \"main.kas\"\n"
                     "label SYSTEM_START\n"
                     "  taskstart name=\"brief\", label=\"brief\"\n"
                     "  wait frames=1\n"
                     "  goto SYSTEM_START\n"
                     "label brief\n"
                     "  runs += 1\n"
                     "  taskend\n"))
      << g.error;
  ResetFrameState();
  ResetEngineCalls();
  for (int frame = 0; frame < 50; ++frame) {
    ASSERT_EQ(RunFrame(), 0) << g.fake.errors.size();
    EXPECT_EQ(EndedTaskCount(), 0u) << "frame " << frame;
    g.fake.Advance(16);
  }
  // A task started in one frame runs in the next, while SYSTEM waits a
  // frame between starts: one task every second frame.
  EXPECT_EQ(g.Int(1000), 25);
  EXPECT_TRUE(g.fake.errors.empty());
  ResetFrameState();
}

}  // namespace
