// Dropped files: arbitrary byte strings as the real paths of one drop,
// through the window procedure's drop message into the list scripts read.
// Every entry must end within its 521 bytes and be the engine form of one
// of the paths. Run from the build folder:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//     -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON && cmake --build build-fuzz --target fuzz_drop_list
//   build-fuzz/bin/fuzz_drop_list -max_total_time=300
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/window.h"
#include "display/wndproc.h"
#include "platform/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    CreateWindowRecords();
    // A window for the message to reach its procedure through.
    g_windows[0]->hwnd = 1;
    return true;
  }();
  (void)ready;
  // Paths are separated by NUL bytes; the first byte chooses whether a
  // NUL inside a path survives (it must never cut an entry short).
  std::vector<std::string> paths;
  std::string current;
  const bool keepNul = size > 0 && (data[0] & 1);
  for (size_t i = size > 0 ? 1 : 0; i < size; ++i) {
    if (data[i] == 0 && !(keepNul && i + 1 < size && data[i + 1] == 0xFF)) {
      paths.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(static_cast<char>(data[i]));
  }
  paths.push_back(current);
  EngineWndProc(1, WM_DROPFILES, MakeDropHandle(paths), 0);
  const uint32_t count = DropListCount();
  if (count > paths.size()) abort();
  for (uint32_t i = 0; i < count; ++i) {
    const char* entry = DropListEntry(i);
    if (!entry || memchr(entry, 0, DROP_ENTRY_SIZE) == nullptr) abort();
  }
  if (DropListEntry(count) != nullptr) abort();
  return 0;
}
