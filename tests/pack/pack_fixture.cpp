/*
 * Implements the shared pack fixture. SetUp records the folder the test started in, moves into the
 * temporary game folder and resets the state; TearDown resets again, unbinds the inflate function
 * and moves back. ResetState clears the index, the appended-data globals, both path buffers and
 * the recorded reports, and binds the built-in inflate again, so each pass of a case loop starts
 * like a fresh start-up. WritePack and WriteRaw put bytes below the game folder, and ReadBack
 * lower-cases a name, looks it up and reads it.
 */
#include "pack_fixture.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "core/appended.h"
#include "core/codecs.h"
#include "core/globals.h"

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> TestData(size_t size, uint32_t seed, bool text) {
  std::vector<uint8_t> out(size);
  // Spreads the seed so nearby seeds start from different states.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Text mode picks from 12 characters using bits 16 and up, and binary mode takes the top byte.
    out[i] = text ? static_cast<uint8_t>("abcde fghij\n"[(x >> 16) % 12]) : static_cast<uint8_t>(x >> 24);
  }
  return out;
}

void PackTest::SetUp() {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  startFolder_ = cwd;
  ASSERT_EQ(chdir(game_.path.c_str()), 0);
  ResetState();
}

void PackTest::TearDown() {
  ResetState();
  g_zlbUncompress = nullptr;
  EXPECT_EQ(chdir(startFolder_.c_str()), 0);
}

void PackTest::ResetState() {
  ClearPackIndex();
  g_dataPacked = 0;
  g_packsInProgram = 0;
  g_builtImageSize = 0;
  g_packBaseOffset = 0;
  g_screenSaverBuild = 0;
  g_previewLength = 0;
  g_programPath[0] = 0;
  g_programFolder[0] = 0;
  g_zlbUncompress = ToolZlbUncompress;
  fake_.errors.clear();
  fake_.boxes.clear();
  ResetErrorState();
}

std::vector<uint8_t> PackTest::WritePack(const std::string& relative, const std::vector<PackWriterEntry>& entries,
                                         const PackWriterOptions& options, std::vector<PackWriterLayout>* layout) {
  std::vector<uint8_t> pack = BuildPack(entries, options, layout);
  game_.Write(relative, pack);
  return pack;
}

void PackTest::WriteRaw(const std::string& relative, const std::vector<uint8_t>& bytes) {
  game_.Write(relative, bytes);
}

int32_t PackTest::ReadBack(const std::string& name, std::vector<uint8_t>& out) {
  std::string lowered = name;
  LowerCasePath(lowered);
  FileLocation loc;
  int32_t found = FindPackEntry(loc, lowered);
  // Only 2 counts as found; a lookup result of 0 becomes 1, and any other result is passed on
  // unchanged.
  if (found != 2) return found == 0 ? 1 : found;
  int32_t r = ReadPackEntry(loc, lowered);
  if (r == 0) out.assign(loc.data.get(), loc.data.get() + loc.size);
  return r;
}

std::vector<uint32_t> PackTest::ErrorNumbers() const {
  std::vector<uint32_t> numbers;
  for (const RecordedError& e : fake_.errors) numbers.push_back(e.number);
  return numbers;
}
