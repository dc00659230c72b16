/*
 * Builds the global task root and test tasks whose instructions are plain handler functions,
 * logging which task ran. A TaskTree must exist first: it resets the runner's globals and
 * allocates the root that AddTask and AddGroup fill, and its destructor frees everything again.
 * HandScript owns the tables and line numbers that Attach points a task at, so scripts are kept in
 * TaskTree::scripts.
 */
#include "task_tree.h"

#include <cstdlib>

#include "app/startup.h"
#include "script/cmd_task.h"

std::vector<std::string> g_runLog;

int32_t LogAndYield() {
  g_runLog.push_back(g_currentTaskNode->name ? g_currentTaskNode->name : "");
  // Saving g_pc keeps the task on this instruction, so its next turn runs this handler again.
  g_currentTask->instructionIndex = g_pc;
  return -1;
}

int32_t LogAndGoOn() {
  g_runLog.push_back(g_currentTaskNode->name ? g_currentTaskNode->name : "");
  return 0;
}

HandScript::HandScript(std::vector<CommandHandler> handlers) : real(std::move(handlers)) {
  // One gate entry per instruction keeps both tables the same length, so any index fits either.
  gate.assign(real.size(), SuspendGateStep);
  for (size_t i = 0; i < real.size(); ++i) lines.push_back(static_cast<uint32_t>(i + 1));
  pair.tables[0] = gate.data();
  pair.tables[1] = real.data();
}

void HandScript::Attach(TaskRecord* task) {
  task->handlers = &pair;
  task->instructionCount = static_cast<uint32_t>(real.size());
  task->lines = lines.data();
  task->instructionIndex = 0;
}

TaskTree::TaskTree() {
  InitEngineCore();
  // calloc leaves every field of the root zeroed before it is made a group.
  g_taskRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_taskRoot->kind = TREE_GROUP;
  AttachTaskState(g_taskRoot);
  g_taskPath[0] = 0;
  g_runLog.clear();
  g_currentTask = nullptr;
  g_currentTaskNode = nullptr;
  g_rerunTasks = 0;
  g_resumeTaskZ = 0;
  g_runInBackground = 1;
  g_suspended.store(0);
  g_mainWindowActive = nullptr;
  g_pumpWindowMessages = nullptr;
}

TaskTree::~TaskTree() {
  // Ended tasks are released before the subtree is freed.
  ReleaseEndedTasks();
  FreeTaskSubtree(g_taskRoot);
  g_taskRoot = nullptr;
  g_currentTask = nullptr;
  g_currentTaskNode = nullptr;
  g_runInBackground = 1;
  g_suspended.store(0);
  g_mainWindowActive = nullptr;
  g_pumpWindowMessages = nullptr;
}

HandScript* TaskTree::Script(std::vector<CommandHandler> handlers) {
  scripts.push_back(std::make_unique<HandScript>(std::move(handlers)));
  return scripts.back().get();
}

TreeNode* TaskTree::AddTask(const char* path, int64_t key, HandScript* script) {
  TreeNode* node = CreateTreeNode(g_taskRoot, path, TREE_LEAF, key);
  TaskRecord* task = AttachTaskState(node);
  if (script) script->Attach(task);
  return node;
}

TreeNode* TaskTree::AddGroup(const char* path, int64_t key) {
  TreeNode* node = CreateTreeNode(g_taskRoot, path, TREE_GROUP, key);
  AttachTaskState(node);
  return node;
}
