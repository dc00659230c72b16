/*
 * Tests check the command table that InitEngineCore fills: which numbers hold the no-op handler
 * and which hold the undefined handler. Calling an undefined handler returns -1, reports one fatal
 * error 900050 and sets the quit flag. Storing a handler drops that slot's planner, and
 * ResetCommandTable leaves every planner null.
 */
#include <gtest/gtest.h>

#include "app/startup.h"
#include "core/globals.h"
#include "script/runner.h"
#include "support/test_platform.h"

TEST(CommandTable, UnassignedNumbersAreUndefinedAndNoOpsGoOn) {
  InitEngineCore();
  for (uint32_t n : {0u, 9u, 77u, 80u, 82u, 83u, 84u}) EXPECT_EQ(CommandHandlerTable[n], &CmdNoOp) << n;
  for (uint32_t n : {16u, 17u, 18u, 19u, 29u, 41u, 59u, 85u, 113u, 117u, 120u})
    EXPECT_EQ(CommandHandlerTable[n], &CmdUndefined) << n;
  EXPECT_EQ(CmdNoOp(), 0);
}

TEST(CommandTable, UndefinedCommandReportsFatal900050) {
  FakePlatform fake;
  InitEngineCore();
  EXPECT_EQ(CommandHandlerTable[16](), -1);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 900050u);
  EXPECT_EQ(fake.errors[0].fatal, 1);
  EXPECT_EQ(g_quit.load(), 1);
}

TEST(CommandTable, AReplacedHandlerLeavesNoPlannerBehind) {
  // A planner pre-decodes for its own handler only: a handler stored over it
  // must not find plans made for another.
  InitEngineCore();
  ASSERT_NE(CommandPlannerTable[53], nullptr);
  SetCommandHandler(53, CmdNoOp);
  EXPECT_EQ(CommandHandlerTable[53], &CmdNoOp);
  EXPECT_EQ(CommandPlannerTable[53], nullptr);
  ResetCommandTable();
  for (uint32_t n = 0; n < COMMAND_COUNT; ++n) EXPECT_EQ(CommandPlannerTable[n], nullptr) << n;
  // Initializing again after the reset puts the planner for 53 back in place.
  InitEngineCore();
  EXPECT_NE(CommandPlannerTable[53], nullptr);
}
