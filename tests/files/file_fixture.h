// A program folder with loose files, packs built by the pack writer, a
// registered list and a stand-in preload cache, with the reader running.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/fileaccess.h"
#include "support/test_files.h"
#include "support/test_platform.h"
#include "tools/ktpack/packwriter.h"

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a pack of stored entries (name, bytes[, type code]) and rebuilds
  // the pack index.
  void WritePack(const std::string& relative, const std::vector<PackWriterEntry>& entries);
  void AddRegistered(const std::string& name, const std::string& bytes);
  void AddCached(const std::string& name, uint8_t typeCode);
  // LoadFileData with lookup and reports: result and the bytes read.
  std::pair<int32_t, std::string> Load(const std::string& name, uint8_t* sourceKind = nullptr);
  std::vector<uint32_t> ErrorNumbers() const;

  FakePlatform fake;
  ProgramFolder folder;
  FileReaderScope reader;
  std::vector<std::pair<std::string, std::string>> registered;  // name, bytes
  std::vector<RegisteredFile> registeredList;
};

PackWriterEntry StoredEntry(const std::string& name, const std::string& bytes, int32_t typeCode = -1);
