/*
 * Copies the double's modules from the stubs folder beside the test program into a program folder,
 * binds the driver from there, and reads the double's call log and live counts through exports it
 * looks up by name on the bound module. The constructor copies and then binds. The destructor
 * releases the engine's players before unloading the driver, so those releases still reach a
 * loaded module. Hex and Model build the exact strings the double logs and parses.
 */
#include "emote_double.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/globals.h"
#include "media/emote.h"

namespace fs = std::filesystem;

namespace {

using LogFn = const char* (*)();
using ClearFn = void (*)();
using LiveFn = int32_t (*)(int32_t*);

// A missing export fails the running test through EXPECT_NE and still returns null, which every
// caller checks before calling.
template <typename Fn>
Fn DoubleEntry(const char* name) {
  auto fn = reinterpret_cast<Fn>(FindModuleEntry(g_emoteDriver, name));
  EXPECT_NE(fn, nullptr) << name << ": the double is not bound";
  return fn;
}

}  // namespace

std::string DoubleFolder::StubDir() {
  // Worked out once per process; falls back to a relative "stubs/" when /proc/self/exe cannot be
  // read.
  static const std::string dir = [] {
    char exe[4096];
    // readlink writes no terminating NUL, so one byte is kept free for exe[n] = 0.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string("stubs/");
    exe[n] = 0;
    return (fs::path(exe).parent_path() / "stubs").string() + "/";
  }();
  return dir;
}

DoubleFolder::DoubleFolder(bool driver, bool wrapper, const char* wrapperFrom) {
  const std::string stubs = StubDir();
  if (driver) fs::copy_file(stubs + "emotedriver.dll", fs::path(folder.dir.path) / "emotedriver.dll");
  if (wrapper) fs::copy_file(stubs + wrapperFrom, fs::path(folder.dir.path) / "KTEmote.dll");
  g_emoteEnabled = 0;
  BindEmoteDriver();
}

DoubleFolder::~DoubleFolder() {
  ReleaseAllEmotePlayers();
  UnloadEmoteDriver();
}

std::vector<std::string> DoubleFolder::Log() const {
  std::vector<std::string> lines;
  auto log = DoubleEntry<LogFn>("KTEMOTE_DOUBLE_LOG");
  if (!log) return lines;
  std::istringstream in(log());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void DoubleFolder::Clear() const {
  if (auto clear = DoubleEntry<ClearFn>("KTEMOTE_DOUBLE_CLEAR")) clear();
}

std::vector<std::string> DoubleFolder::Violations() const {
  std::vector<std::string> out;
  for (const std::string& line : Log())
    if (line.rfind("VIOLATION", 0) == 0) out.push_back(line);
  return out;
}

int32_t DoubleFolder::LiveShared() const {
  auto live = DoubleEntry<LiveFn>("KTEMOTE_DOUBLE_LIVE");
  // -1 means the export is not bound, which keeps it apart from a count of zero live objects.
  return live ? live(nullptr) : -1;
}

int32_t DoubleFolder::LivePlayers() const {
  auto live = DoubleEntry<LiveFn>("KTEMOTE_DOUBLE_LIVE");
  int32_t players = -1;
  if (live) live(&players);
  return players;
}

std::string Hex(float value) {
  char b[64];
  snprintf(b, sizeof b, "%a", static_cast<double>(value));
  return b;
}

std::string Model(int w, int h, uint32_t colour, int frames) {
  char b[96];
  // Model(8, 6, 0xFF336699, 4) gives "DBL1 8 6 0xFF336699 4\n", the one-line form entry 119 parses
  // into a player.
  snprintf(b, sizeof b, "DBL1 %d %d 0x%08X %d\n", w, h, colour, frames);
  return b;
}
