// Runs an assembled game in process on the fake clock: the shared
// registered-game fixture serves the compiled files, the engine loads them
// as at start-up, and the tests read the results from the variable store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/tree.h"
#include "script/task.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"

struct TreeNode;

struct Game {
  Game() = default;
  ~Game();
  // Assembles and loads the game; false (with the reason in `error`) when
  // it does not assemble or the engine refuses it.
  bool Load(const std::string& text, const ktasm::Options& options = {});
  // Runs n frames, moving the fake clock by stepMs after each.
  void Frames(int n, uint32_t stepMs = 16);

  int64_t Int(uint32_t var, int64_t element = 0) const;
  double Float(uint32_t var, int64_t element = 0) const;
  std::string Text(uint32_t var, int64_t element = 0) const;
  TreeNode* Task(const char* path) const;
  // A task node with an empty record (no script), for restoring into.
  TreeNode* AddBareTask(const char* name);
  // Runs every instruction the general way from here on: the root task and
  // its script keep no plans.
  void DropPlans();
  // Loads the game for a run with the plans or the general way only: the
  // root task's record, or null with `refused` set to "refused: " and the
  // reason.
  TaskRecord* LoadRun(const std::string& text, bool planned, std::string& refused);
  // The errors reported so far, a line "error N message" each.
  std::string ErrorLines() const;

  FakePlatform fake;
  std::unique_ptr<RegisteredGame> game;
  TreeNode* system = nullptr;
  std::string error;
};

// The targets and subscripts an expression leaves behind outlive a game;
// runs that are compared start from the same.
void ClearExpressionTargets();

// The built-in variable definitions the tests' games share.
extern const char kGameHeader[];
// 1-based line of the first line of `text` that contains `marker`.
uint32_t LineOf(const std::string& text, const std::string& marker);
