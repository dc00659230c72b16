// libFuzzer target over the pack reader: the input is a pack file in an
// otherwise empty game folder; the index is built, then every entry (up to
// 64) is looked up by its stored name and read, stored or inflated, with
// verification and repair.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "platform/platform.h"
#include "tools/ktpack/packwriter.h"

namespace {

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

// The game folder is made the current folder only while an input runs,
// so that libFuzzer's own relative paths keep working.
struct FuzzFolder {
  std::string game, home;
  FuzzFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kestrel-fuzz-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    game = tmpl;
    home = std::filesystem::current_path().string();
    g_platform.messageBox = NoBox;
    g_zlbUncompress = ToolZlbUncompress;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzFolder folder;
  if (chdir(folder.game.c_str()) != 0) abort();
  int fd = open("fuzz.kar", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);

  ClearPackIndex();
  g_dataPacked = 0;
  g_errorDialogShown = 0;
  g_quit.store(0);
  if (LoadPackIndex() == 0) {
    const int32_t count = std::min<int32_t>(g_packEntryCount, 64);
    for (int32_t k = 0; k < count; ++k) {
      PackStream stream;
      if (!OpenPackStream(stream, g_packNames[static_cast<size_t>(g_packOfEntry[static_cast<size_t>(k)])])) continue;
      std::string name;
      if (!ReadPackEntryName(stream, g_packEntryOffset[static_cast<size_t>(k)], name, nullptr, nullptr)) continue;
      // Through the lookup (found only when the stored hash is right) ...
      FileLocation loc;
      if (FindPackEntry(loc, name) == 2) ReadPackEntry(loc, name);
      // ... and directly, whatever the hash says.
      FileLocation direct;
      direct.packNumber = g_packOfEntry[static_cast<size_t>(k)];
      int64_t entryOffset = 0;
      ReadPackEntryName(stream, g_packEntryOffset[static_cast<size_t>(k)], name, &direct.typeCode, &entryOffset);
      direct.entryOffset = entryOffset;
      ReadPackEntry(direct, name);
    }
  }
  ClearPackIndex();
  if (chdir(folder.home.c_str()) != 0) abort();
  return 0;
}
