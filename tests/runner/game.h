// Runs an assembled game in process: the text form is assembled with
// ktasm, handed to the engine through the registered-file list, loaded as at
// start-up, and run frame by frame on the fake clock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/fileaccess.h"
#include "support/test_platform.h"
#include "task_tree.h"
#include "tools/ktasm/ktasm.h"

struct Game {
  Game();
  ~Game();
  // Assembles and loads the game; false (with the reason in `error`) when
  // it does not assemble or the engine refuses it.
  bool Load(const std::string& text);
  // Runs n frames, moving the fake clock by stepMs after each.
  void Frames(int n, uint32_t stepMs = 16);

  int64_t Int(uint32_t var, int64_t element = 0) const;
  double Float(uint32_t var, int64_t element = 0) const;
  std::string Text(uint32_t var, int64_t element = 0) const;
  TreeNode* Task(const char* path) const;

  FakePlatform fake;
  TaskTree tree;
  TreeNode* system = nullptr;
  ktasm::FileSet files;
  std::vector<std::string> names;
  std::vector<RegisteredFile> registered;
  std::string error;
};

// The built-in variable definitions the tests' games share.
extern const char kGameHeader[];
// 1-based line of the first line of `text` that contains `marker`.
uint32_t LineOf(const std::string& text, const std::string& marker);
