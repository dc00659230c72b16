// Runs a small assembled game for the command tests: the source body goes
// under SYSTEM_START, extra files are served beside the compiled ones, and
// the frames run on the fake clock. Every game ends its turn on page ends.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/game_fixture.h"
#include "support/test_platform.h"

struct CmdGame {
  // `vars`: directives before the script; `body`: statements of
  // SYSTEM_START; `extra`: more files by engine name.
  CmdGame(const std::string& vars, const std::string& body,
          const std::map<std::string, std::string>& extra = {});
  ~CmdGame();
  // Runs n frames, moving the fake clock by stepMs after each.
  void Frames(int n, uint32_t stepMs = 16);

  int64_t Int(uint32_t var, int64_t element = 0) const;
  double Float(uint32_t var, int64_t element = 0) const;
  std::string Text(uint32_t var, int64_t element = 0) const;
  bool HasError(uint32_t number) const;
  std::string Errors() const;

  FakePlatform fake;
  std::unique_ptr<RegisteredGame> game;
  std::string assembleErrors;
  bool started = false;
};
