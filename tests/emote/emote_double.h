// The E-mote tests' program folder: the test double's modules copied in
// (both, one, or none), the driver bound from there, and the double's call
// log read through its extra exports.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/test_platform.h"

struct DoubleFolder {
  // Which modules the folder holds; `wrapperFrom` names the file of
  // bin/stubs copied in as KTEmote.dll.
  explicit DoubleFolder(bool driver = true, bool wrapper = true, const char* wrapperFrom = "KTEmote.dll");
  ~DoubleFolder();
  DoubleFolder(const DoubleFolder&) = delete;
  DoubleFolder& operator=(const DoubleFolder&) = delete;

  // The log's lines since the last Clear; the lines without the
  // "VIOLATION" ones when asked.
  std::vector<std::string> Log() const;
  void Clear() const;
  // Lines the double flagged as calls the engine must never make.
  std::vector<std::string> Violations() const;
  // Shared objects alive, and players alive.
  int32_t LiveShared() const;
  int32_t LivePlayers() const;

  static std::string StubDir();

  FakePlatform fake;
  ProgramFolder folder;
};

// "%a" of a float, as the double logs it.
std::string Hex(float value);
// The double's model text.
std::string Model(int w, int h, uint32_t colour, int frames);
