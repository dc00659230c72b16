// A game assembled in memory and served through the registered-file list,
// with a task tree holding the root task "SYSTEM": what a test needs to run
// StartSystemTask without disk, compiler or reader thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/ktasm/ktasm.h"

struct TreeNode;
struct TaskRecord;

// A recursive fib label: fib($53[1]) returned as result 1, with parameter 2
// holding fib(n - 1) across the second call (a return inside an open block
// would leave the block open). The runner's tests, the self-checking game
// and the VM benchmark run it.
extern const char kFibLabel[];

// The task tree's root with the root task "SYSTEM" (g_taskRoot), freed at
// the end of its scope.
struct SystemTaskTree {
  SystemTaskTree();
  ~SystemTaskTree();
  SystemTaskTree(const SystemTaskTree&) = delete;
  SystemTaskTree& operator=(const SystemTaskTree&) = delete;
  TaskRecord* SystemTask() const;
  TreeNode* root = nullptr;
  TreeNode* system = nullptr;
};

struct RegisteredGame {
  // Assembles the source (failing the test on errors) and registers every
  // file; creates the task root with "SYSTEM".
  explicit RegisteredGame(std::string_view source, const ktasm::Options& options = {});
  // Registers these files as they are.
  explicit RegisteredGame(const ktasm::FileSet& files);
  ~RegisteredGame();
  RegisteredGame(const RegisteredGame&) = delete;
  RegisteredGame& operator=(const RegisteredGame&) = delete;

  TaskRecord* SystemTask() const;

  ktasm::FileSet files;
  bool assembled = false;
  std::string errors;  // assembler errors, when any

 private:
  void Register();
  std::vector<std::string> names_;
  std::vector<struct RegisteredFile> items_;
  SystemTaskTree tree_;
};
