// The binder over a game loaded from assembled files: the command loader
// gives it every command's definitions.
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup.h"
#include "script/binder.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/task.h"
#include "script/variables.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"

namespace {

TEST(BinderLoaded, BindsThroughTheLoadedDefinitions) {
  FakePlatform platform;
  InitEngineCore();
  RegisteredGame game(R"(
ktt value=7
var 1000 int global init 40 as n
script 0 "main.txt"
label SYSTEM_START
  wait frames=1+2, ms=n
  exit
)");
  ASSERT_EQ(StartSystemTask(), 0);
  const CommandArgDefs& defs = GetCommandArgDefs(104);
  EXPECT_STREQ(defs.name, "wait");
  ASSERT_GE(defs.argCount, 2u);
  EXPECT_STREQ(defs.argNames[0], "frames");
  EXPECT_STREQ(defs.argNames[1], "ms");

  // Built-in 124 reads the value ktt.kbc carries.
  EXPECT_EQ(GetBuiltinInt(124, 0), 7);

  TaskRecord* task = game.SystemTask();
  ASSERT_NE(task, nullptr);
  g_currentTask = task;
  g_pc = task->instructionIndex;
  ASSERT_EQ(BindCommandArgs(104), 0);
  EXPECT_TRUE(platform.errors.empty());
  ASSERT_NE(ArgPosition(0), 0u);
  ASSERT_NE(ArgPosition(1), 0u);
  EXPECT_EQ(g_boundArgs.value[ArgPosition(0)], 3);
  EXPECT_EQ(g_boundArgs.value[ArgPosition(1)], 40);
  EXPECT_EQ(g_boundArgs.targetVar[ArgPosition(1)], 1000u);
  g_currentTask = nullptr;
  g_pc = 0;
  FreeCompiledData();
  // Freed definitions bind nothing.
  EXPECT_EQ(GetCommandArgDefs(104).argCount, 0u);
}

}  // namespace
