/*
 * Assembles or takes a game's files, exposes them through the global registered-file list, and
 * builds the task tree whose root holds the "SYSTEM" task. RegisteredGame owns the file bytes and
 * the name strings that the list points into, so the list is valid only while the object lives.
 * Its destructor frees the compiled data and the variable table, then empties the list. The
 * SystemTaskTree member is built before the constructor body runs and torn down after the
 * destructor body.
 */
#include "support/game_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/fileaccess.h"
#include "core/tree.h"
#include "script/cmd_task.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/task.h"
#include "script/variables.h"

const char kFibLabel[] =
    "label fib\n"
    "  if $53[1] < 2\n"
    "    $53[2] = $53[1]\n"
    "  else\n"
    "    call fib ints($53[1] - 1, 0)\n"
    "    $53[2] = $60[1]\n"
    "    call fib ints($53[1] - 2, 0)\n"
    "    $53[2] += $60[1]\n"
    "  end\n"
    "  return ints($53[2])\n";

RegisteredGame::RegisteredGame(std::string_view source, const ktasm::Options& options) {
  ktasm::Result r = ktasm::AssembleText(source, options, "game.kas");
  errors = r.ErrorText();
  assembled = r.ok();
  EXPECT_TRUE(assembled) << errors;
  // Errors were copied out before the files are moved, so the move does not empty them.
  files = std::move(r.files);
  Register();
}

RegisteredGame::RegisteredGame(const ktasm::FileSet& set) : files(set) {
  assembled = true;
  Register();
}

void RegisteredGame::Register() {
  // Each item keeps a pointer into a names_ string. Reserving up front stops names_ from
  // reallocating, which could move a short string's characters and leave earlier pointers
  // dangling.
  names_.reserve(files.size());
  for (auto& [name, bytes] : files) {
    names_.push_back(name);
    items_.push_back(RegisteredFile{names_.back().data(), static_cast<uint32_t>(bytes.size()), bytes.data()});
  }
  g_registeredFiles = items_.data();
  g_registeredFileCount = static_cast<int32_t>(items_.size());
}

TaskRecord* RegisteredGame::SystemTask() const { return tree_.SystemTask(); }

RegisteredGame::~RegisteredGame() {
  FreeCompiledData();
  FreeVariableTable();
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
}

SystemTaskTree::SystemTaskTree() {
  root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_taskRoot = root;
  system = CreateTreeNode(root, "SYSTEM", 0, 100);
  if (system) {
    TaskRecord* t = AttachTaskState(system);
    if (t) t->systemFlag = 1;
  }
}

TaskRecord* SystemTaskTree::SystemTask() const { return system ? static_cast<TaskRecord*>(system->data) : nullptr; }

SystemTaskTree::~SystemTaskTree() {
  // The root, "SYSTEM" and every task the game started.
  ReleaseEndedTasks();
  FreeTaskSubtree(root);
  g_taskRoot = nullptr;
}
