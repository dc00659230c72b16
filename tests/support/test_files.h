// Fixtures for the file sources and the files the engine reads: a temporary
// program folder that is the current folder, the file reader thread for a
// scope, and small writers for kte.kbc, ktcfg.kbc and the settings files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_platform.h"

// A temporary folder made the program folder (g_programFolder, lower-cased
// engine form ending in '\') and the current folder for the scope. Clears
// the registered list, the cache hook and the file-source settings.
struct ProgramFolder {
  ProgramFolder();
  ~ProgramFolder();
  TempFolder dir;
  std::string oldCwd;
  // Writes a file below the folder (relative UTF-8 path).
  std::string Write(const std::string& relative, const std::string& bytes) const { return dir.Write(relative, bytes); }
};

// Starts the file reader thread (and marks the engine locks ready) for the
// scope.
struct FileReaderScope {
  FileReaderScope();
  ~FileReaderScope();
};

// The bytes of a kte.kbc with the given records (number, CP932 text).
std::string MakeKteKbc(const std::vector<std::pair<uint32_t, std::string>>& records);

// The fields of a ktcfg.kbc.
struct ProjectConfigFields {
  uint32_t width = 640, height = 480, showMode = 1;
  uint8_t extPriority[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  uint8_t soundExtPriority[4] = {1, 2, 0, 0};
  uint32_t threadedMode = 0, scriptDebugMode = 0, soundEnabled = 1, resizable = 0, framed = 1, unused60 = 0;
  uint32_t diskFirstDev = 0, diskFirstPacked = 0;
  std::string title = "Game";
  // Length stored before the title; -1: the title's own length.
  int32_t storedTitleLength = -1;
};
std::string MakeProjectConfig(const ProjectConfigFields& f);

// 32 little-endian u32 fields (ktcfg.dat, ktsfs.dat), cut to `bytes`.
std::string MakeSettingsFields(const std::vector<std::pair<uint32_t, uint32_t>>& fieldValues, size_t bytes = 128);
