// Games that save and load for the save tests: the codec modules bound from
// the build, the save folder in a temporary folder, a layer tree with window
// 0's root "W0", and an assembled game whose body runs on Run().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../cmds/cmd_game.h"
#include "save_files.h"
#include "support/layer_fixture.h"
#include "support/test_platform.h"

// The codecs and the save folder, for as long as a test needs them (games
// come and go inside).
struct SaveEnv {
  SaveEnv();
  ~SaveEnv();
  SaveEnv(const SaveEnv&) = delete;
  SaveEnv& operator=(const SaveEnv&) = delete;
  // The real path of a file in the save folder.
  std::string Path(const std::string& name) const { return folder.path + "/" + name; }
  savefile::Bytes Read(const std::string& name) const;
  void Write(const std::string& name, const savefile::Bytes& bytes) const;
  bool Exists(const std::string& name) const;
  // The names in the save folder (or a folder below it), sorted.
  std::vector<std::string> Listing(const std::string& below = "") const;
  TempFolder folder;
};

// One game. `vars` are directives; `body` the statements of SYSTEM_START,
// after which the game sets `after` (variable 1999) to 1.
struct SaveGame {
  SaveGame(const std::string& vars, const std::string& body);
  ~SaveGame();
  // Runs frames; false when the game did not start.
  bool Run(int frames = 3);
  bool Finished() const { return game->Int(1999) == 1; }
  std::vector<uint32_t> Errors() const;
  std::vector<std::string> Boxes() const;

  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

// Frees what a game leaves behind (variables, pending entries, memory slots,
// the quit flag), as a restart does.
void TearDownGameState();

// The damaged-save box's text up to the name it shows.
std::string DamagedBoxHead();
