// A task tree for runner tests: a root with tasks whose "scripts" are
// arrays of test handlers, so that the runner is exercised without compiled
// data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/tree.h"
#include "script/runner.h"
#include "script/task.h"

// A script made of handler functions (one per instruction), with source
// lines 1, 2, 3, ...
struct HandScript {
  explicit HandScript(std::vector<CommandHandler> handlers);
  std::vector<CommandHandler> real;
  std::vector<CommandHandler> gate;
  std::vector<uint32_t> lines;
  HandlerTablePair pair{};
  void Attach(TaskRecord* task);
};

// Builds g_taskRoot (a group with a task record) and frees everything below
// it at the end of its scope.
struct TaskTree {
  TaskTree();
  ~TaskTree();
  // A task or group under the root (path relative to the root) with an
  // order key; a task runs `script` from instruction 0.
  TreeNode* AddTask(const char* path, int64_t key, HandScript* script);
  TreeNode* AddGroup(const char* path, int64_t key);
  std::vector<std::unique_ptr<HandScript>> scripts;
  HandScript* Script(std::vector<CommandHandler> handlers);
};

// What the logging handlers saw: the names of the tasks in the order they
// ran.
extern std::vector<std::string> g_runLog;
// Logs the running task and ends its turn, staying on this instruction.
int32_t LogAndYield();
// Logs and goes on with the next instruction.
int32_t LogAndGoOn();
