// A game assembled in memory for a fuzzer, run as the command tests run
// theirs: its files registered, the task tree's root with the root task
// "SYSTEM", and everything the game made (tasks, compiled data, variables,
// message text) freed again when it goes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fileaccess.h"
#include "core/tree.h"
#include "script/cmd_task.h"
#include "script/loader.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"
#include "tools/ktasm/ktasm.h"

struct FuzzGame {
  explicit FuzzGame(ktasm::Result& assembled) {
    names.reserve(assembled.files.size());
    for (auto& [name, bytes] : assembled.files) {
      names.push_back(name);
      files.push_back(RegisteredFile{names.back().data(), static_cast<uint32_t>(bytes.size()), bytes.data()});
    }
    g_registeredFiles = files.data();
    g_registeredFileCount = static_cast<int32_t>(files.size());
    taskRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    g_taskRoot = taskRoot;
    if (TreeNode* system = CreateTreeNode(taskRoot, "SYSTEM", 0, 100)) {
      if (TaskRecord* t = AttachTaskState(system)) t->systemFlag = 1;
    }
  }
  ~FuzzGame() {
    ReleaseEndedTasks();
    FreeTaskSubtree(taskRoot);
    g_taskRoot = nullptr;
    FreeCompiledData();
    FreeVariableTable();
    FreeMessageText();
    g_registeredFiles = nullptr;
    g_registeredFileCount = 0;
  }
  FuzzGame(const FuzzGame&) = delete;
  FuzzGame& operator=(const FuzzGame&) = delete;
  // Starts the root task on the game's SYSTEM_START: true when it started.
  bool Start() { return StartSystemTask() == 0; }

  std::vector<std::string> names;
  std::vector<RegisteredFile> files;
  TreeNode* taskRoot = nullptr;
};
