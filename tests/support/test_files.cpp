/*
 * Fixtures for running the engine's file code against a real folder. ProgramFolder makes its
 * temporary folder both the current folder and the program folder, and clears the file-source
 * state on both ends. FileReaderScope brackets the reader thread. The Make functions build file
 * images byte by byte in host byte order.
 */
#include "support/test_files.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/settings.h"
#include "platform/fs.h"
#include "platform/text.h"

ProgramFolder::ProgramFolder() {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) oldCwd = cwd;
  // Aborts rather than going on, since relative paths would otherwise resolve in the wrong folder.
  if (chdir(dir.path.c_str()) != 0) abort();
  // The engine form is lower-cased and ends in a backslash, and the work folder gets the same
  // value.
  std::string engine = SjisAsciiLower(EnginePathFromReal(dir.path)) + "\\";
  snprintf(g_programFolder, sizeof g_programFolder, "%s", engine.c_str());
  snprintf(g_workFolder, sizeof g_workFolder, "%s", engine.c_str());
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
  g_preloadCacheLookup = nullptr;
  ResetSettings();
}

ProgramFolder::~ProgramFolder() {
  if (!oldCwd.empty() && chdir(oldCwd.c_str()) != 0) abort();
  g_programFolder[0] = 0;
  g_workFolder[0] = 0;
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
  g_preloadCacheLookup = nullptr;
  ResetSettings();
}

FileReaderScope::FileReaderScope() {
  g_locksReady.store(1);
  StartFileReaderThread();
}

FileReaderScope::~FileReaderScope() { StopFileReaderThread(); }

namespace {
void PutU32(std::string& s, uint32_t v) {
  char b[4];
  memcpy(b, &v, 4);
  s.append(b, 4);
}
}  // namespace

// Layout: "KTE" and a NUL, a zero u32, the record count, another zero u32, then each record as a
// u32 number followed by its NUL-terminated text. One record (7, "ab") makes 16 + 4 + 3 = 23
// bytes.
std::string MakeKteKbc(const std::vector<std::pair<uint32_t, std::string>>& records) {
  std::string s = "KTE";
  s.push_back(0);
  PutU32(s, 0);
  PutU32(s, static_cast<uint32_t>(records.size()));
  PutU32(s, 0);
  for (const auto& [number, text] : records) {
    PutU32(s, number);
    s += text;
    s.push_back(0);
  }
  return s;
}

std::string MakeProjectConfig(const ProjectConfigFields& f) {
  // The header is sixteen filler bytes. Next come width, height and showMode, 8 + 4 priority
  // bytes, nine u32 flags ending in a zero, a u16 title length and the title. The defaults make 16
  // + 12 + 12 + 36 + 2 + 4 = 82 bytes.
  std::string s(16, 'H');
  PutU32(s, f.width);
  PutU32(s, f.height);
  PutU32(s, f.showMode);
  s.append(reinterpret_cast<const char*>(f.extPriority), 8);
  s.append(reinterpret_cast<const char*>(f.soundExtPriority), 4);
  for (uint32_t v : {f.threadedMode, f.scriptDebugMode, f.soundEnabled, f.resizable, f.framed, f.unused60,
                     f.diskFirstDev, f.diskFirstPacked, 0u}) {
    PutU32(s, v);
  }
  // A non-negative storedTitleLength lets a test store a length that disagrees with the title.
  uint16_t len = static_cast<uint16_t>(f.storedTitleLength < 0 ? f.title.size() : f.storedTitleLength);
  s.append(reinterpret_cast<const char*>(&len), 2);
  s += f.title;
  return s;
}

std::string MakeSettingsFields(const std::vector<std::pair<uint32_t, uint32_t>>& fieldValues, size_t bytes) {
  uint32_t fields[32] = {};
  // Each index must be below 32.
  for (const auto& [index, value] : fieldValues) fields[index] = value;
  std::string s(reinterpret_cast<const char*>(fields), sizeof fields);
  // Shrinking cuts off trailing fields, and growing pads with zeros. For example, {{2, 5}} with 12
  // bytes gives the fields 0, 0, 5.
  s.resize(bytes);
  return s;
}
