// Runs the real `kestrel` in development mode on a game folder that holds
// the program, its codec modules, the compiler stand-in as
// system/KTCom/KTCom.exe and main.kas. Each run is bounded: kestrel runs in a
// process group of its own, and on time-out the whole group (kestrel and the
// stand-in) is killed.
#pragma once

#include <filesystem>
#include <string>

struct DevModeRun {
  bool finished = false;
  int exitCode = -1;
  std::string output;  // kestrel's stdout and stderr (the stand-in's too)
  std::string log;     // what the stand-in saw and did
};

// The folder of the running test program (kestrel, ktcom and the modules
// lie beside it).
std::filesystem::path BinFolder();

// Lays out the game folder; without `withCompiler` the stand-in is left out.
void InstallDevModeGame(const std::string& folder, const std::string& source, bool withCompiler = true);

// Starts kestrel in the folder with SDL's dummy drivers, the locks and user
// folders inside the game, a shared-memory prefix of its own and, when not
// empty, the stand-in's scenario; waits for it up to 60 s.
DevModeRun RunDevModeGame(const std::string& folder, const std::string& scenario = "");
