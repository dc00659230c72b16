// The exit command: it ends the game through the quit flag and keeps its
// argument, a byte, as the restart flag; without an argument the flag keeps
// its value.
#include <gtest/gtest.h>

#include "app/startup.h"
#include "cmd_game.h"
#include "core/globals.h"

namespace {

TEST(ProgramGame, ExitSetsTheQuitFlagAndTheRestartByte) {
  struct Case {
    const char* statement;
    uint8_t flagBefore;
    uint8_t flagAfter;
  };
  const Case cases[] = {
      {"  exit", 0, 0},
      {"  exit", 1, 1},  // no argument: the flag keeps its value
      {"  exit code=1", 0, 1},
      {"  exit code=0", 1, 0},
      {"  exit code=258", 0, 2},  // one byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    g_quit.store(0);
    g_restartOnExit.store(c.flagBefore);
    CmdGame g("var 1000 int global init 0 as after\n", std::string(c.statement) + "\n  after = 1\n");
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    g.Frames(1);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(g_restartOnExit.load(), c.flagAfter);
    // The quit flag stops the task before its next instruction.
    EXPECT_EQ(g.Int(1000), 0);
    EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  }
  g_quit.store(0);
  g_restartOnExit.store(0);
}

}  // namespace
