/*
 * Sets up and inspects save-test games. SaveEnv binds the codec modules and points the engine's
 * save folder at a temporary folder for the life of a test, with file helpers over that folder.
 * SaveGame assembles one game whose body ends by setting variable 1999, and Errors and Boxes read
 * what the fake platform recorded. SaveEnv and TearDownGameState both free pending saves and
 * memory slots, so state from one game does not reach the next.
 */
#include "save_game.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "core/codecs.h"
#include "core/globals.h"
#include "core/settings.h"
#include "gamedata/saves.h"
#include "platform/fs.h"
#include "script/variables.h"

SaveEnv::SaveEnv() {
  g_programFolder[0] = 0;  // the modules beside the tests
  EXPECT_EQ(LoadCodecLibraries(), 0);
  // The engine takes its own path form with a trailing backslash, converted from the real
  // temporary path.
  const std::string engine = EnginePathFromReal(folder.path) + "\\";
  snprintf(g_saveFolder, sizeof g_saveFolder, "%s", engine.c_str());
  // Pending saves and memory slots are freed before the first game as well as on exit, so nothing
  // from an earlier test is seen.
  FreePendingSaves(-1);
  ClearMemorySlots();
}

SaveEnv::~SaveEnv() {
  FreePendingSaves(-1);
  ClearMemorySlots();
  FreeCodecLibraries();
  // Restores the default so the global no longer points at this test's folder.
  snprintf(g_saveFolder, sizeof g_saveFolder, "save\\");
}

savefile::Bytes SaveEnv::Read(const std::string& name) const {
  const std::string s = ReadRealFile(Path(name));
  return savefile::Bytes(s.begin(), s.end());
}

void SaveEnv::Write(const std::string& name, const savefile::Bytes& bytes) const { folder.Write(name, bytes); }

bool SaveEnv::Exists(const std::string& name) const {
  std::ifstream f(Path(name));
  return f.good();
}

std::vector<std::string> SaveEnv::Listing(const std::string& below) const {
  std::vector<std::string> names;
  // An empty argument lists the save folder itself, and a folder that cannot be opened gives an
  // empty list.
  if (DIR* d = opendir(below.empty() ? folder.path.c_str() : Path(below).c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  // Sorted because readdir returns names in no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

SaveGame::SaveGame(const std::string& vars, const std::string& body) {
  ResetErrorState();
  // The extra declaration and the final assignment let Finished tell whether the whole body ran.
  game = std::make_unique<CmdGame>("var 1999 int global as after\n" + vars, body + "\n  after = 1\n");
  EXPECT_TRUE(game->started) << game->assembleErrors;
}

SaveGame::~SaveGame() { game.reset(); }

bool SaveGame::Run(int frames) {
  // A game that failed to assemble runs no frames.
  if (!game->started) return false;
  game->Frames(frames);
  return true;
}

std::vector<uint32_t> SaveGame::Errors() const {
  std::vector<uint32_t> out;
  for (const RecordedError& e : game->fake.errors) out.push_back(e.number);
  return out;
}

std::vector<std::string> SaveGame::Boxes() const {
  std::vector<std::string> out;
  for (const RecordedBox& b : game->fake.boxes) out.push_back(b.text);
  return out;
}

void TearDownGameState() {
  FreePendingSaves(-1);
  ClearMemorySlots();
  FreeVariableTable();
  ResetErrorState();
}

std::string DamagedBoxHead() {
  return "\x81\xa6\x95s\x90\xb3\x83Z\x81[\x83u\x83t\x83@\x83\x43\x83\x8b\x82\xcc\x89\xc2\x94\x5c\x90\xab"
         "\x81\xa6\r\n\r\n[";
}
