// Shared set-up of the pack tests: a temporary game folder made the current
// folder, fake platform services, a deflate codec, and the pack state reset.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/pack.h"
#include "support/test_platform.h"
#include "tools/ktpack/packwriter.h"

std::vector<uint8_t> Bytes(const std::string& s);
// Deterministic bytes: `size` bytes of a simple generator; `text` gives
// compressible data.
std::vector<uint8_t> TestData(size_t size, uint32_t seed, bool text = false);

class PackTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a pack below the game folder (relative UTF-8 path).
  std::vector<uint8_t> WritePack(const std::string& relative, const std::vector<PackWriterEntry>& entries,
                                 const PackWriterOptions& options = {},
                                 std::vector<PackWriterLayout>* layout = nullptr);
  void WriteRaw(const std::string& relative, const std::vector<uint8_t>& bytes);
  // Looks a name up (lower-cased first) and reads it: 0 and the bytes, or
  // the first failing result (lookup 0/-2 are returned as 1/-2).
  int32_t ReadBack(const std::string& name, std::vector<uint8_t>& out);
  std::vector<uint32_t> ErrorNumbers() const;
  // Resets the pack state and the recorded reports, as before a new start-up.
  void ResetState();

  FakePlatform fake_;
  TempFolder game_;
  std::string startFolder_;  // where the test started (build/bin)
};

inline PackWriterEntry Entry(const std::string& name, const std::vector<uint8_t>& data, uint8_t compression = 0) {
  PackWriterEntry e;
  e.name = name;
  e.data = data;
  e.compression = compression;
  return e;
}
