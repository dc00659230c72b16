/*
 * Runs scripts for tests against engine globals. Load initializes the engine core, assembles the
 * text into a RegisteredGame, starts the SYSTEM task and keeps its tree node, which DropPlans and
 * LoadRun then rely on. Frames runs task passes and advances the fake clock once per frame, while
 * the accessors read variables and tasks straight from global state.
 */
#include "game.h"

#include "app/startup.h"
#include "core/globals.h"
#include "core/tree.h"
#include "script/cmd_task.h"
#include "script/expr.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"

// Variable declarations that tests prepend to their own script text, as the frame test does before
// declaring var 1000.
const char kGameHeader[] =
    "var 1 int global dims 5\n"
    "var 48 int global\n"
    "var 53 int global dims 17\n"
    "var 54 float global dims 17\n"
    "var 55 text global dims 17\n"
    "var 57 int global dims 17\n"
    "var 60 int global dims 17\n"
    "var 61 float global dims 17\n"
    "var 62 text global dims 17\n"
    "var 67 int global dims 17\n"
    "var 110 int global\n";

// Counts the newlines before the first match to give a 1-based line, or 0 when the marker is
// absent; for "a\nb\nmark" and "mark" the result is 3.
uint32_t LineOf(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  uint32_t line = 1;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
  return line;
}

Game::~Game() {
  game.reset();
  // Clears the current-task globals so a later Game does not start with this one's task or pending
  // reruns.
  g_currentTask = nullptr;
  g_currentTaskNode = nullptr;
  g_rerunTasks = 0;
  g_resumeTaskZ = 0;
}

bool Game::Load(const std::string& text, const ktasm::Options& options) {
  InitEngineCore();
  game = std::make_unique<RegisteredGame>(text, options);
  if (!game->assembled) {
    error = game->errors;
    return false;
  }
  g_scriptPassCounter = 0;
  if (StartSystemTask() != 0) {
    error = "the engine refused the compiled data";
    return false;
  }
  system = FindTreeNode(g_taskRoot, "SYSTEM", 0);
  // Load fails unless a SYSTEM node exists under the task root after the start.
  return system != nullptr;
}

void Game::Frames(int n, uint32_t stepMs) {
  // Stops early once g_quit is set, so fewer than n frames may run.
  for (int i = 0; i < n && !g_quit.load(); ++i) {
    RunTaskPasses();
    fake.Advance(stepMs);
  }
}

int64_t Game::Int(uint32_t var, int64_t element) const { return GetVarElementInt(var, element); }
double Game::Float(uint32_t var, int64_t element) const { return GetVarElementDouble(var, element); }
std::string Game::Text(uint32_t var, int64_t element) const {
  const char* t = GetVarElementString(var, element);
  // A null string reads as empty.
  return t ? t : "";
}
TreeNode* Game::Task(const char* path) const { return FindTreeNode(g_taskRoot, path, 0); }

TreeNode* Game::AddBareTask(const char* name) {
  TreeNode* node = CreateTreeNode(g_taskRoot, name, 0, -100);
  if (node) AttachTaskState(node);
  return node;
}

void Game::DropPlans() {
  // Requires a successful Load, since system must be non-null; plans are cleared on both the
  // script and the SYSTEM task.
  TaskRecord* task = static_cast<TaskRecord*>(system->data);
  g_scripts[task->script]->plans = nullptr;
  task->plans = nullptr;
}

TaskRecord* Game::LoadRun(const std::string& text, bool planned, std::string& refused) {
  if (!Load(text)) {
    refused = "refused: " + error;
    return nullptr;
  }
  if (!planned) DropPlans();
  return static_cast<TaskRecord*>(system->data);
}

std::string Game::ErrorLines() const {
  std::string lines;
  for (const RecordedError& e : fake.errors) {
    lines += "error ";
    lines += std::to_string(e.number);
    lines += ' ';
    lines += e.message;
    lines += '\n';
  }
  return lines;
}

void ClearExpressionTargets() {
  g_exprTargetVar = 0;
  g_exprTargetElement = 0;
  g_exprTargetFlag = 0;
  g_exprSubscriptCount = 0;
}
