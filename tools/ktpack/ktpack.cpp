// ktpack: packs a folder into a ".kar" pack.
//
//   ktpack [--stored | --deflate] [--level N] [--version N] [--no-repair] <folder> <out.kar>
//
// Every file below the folder becomes an entry named by its relative path
// ('\'-separated, CP932). Entries are deflated unless --stored is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ktpack/packwriter.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: ktpack [--stored | --deflate] [--level N] [--version N] [--no-repair] <folder> <out.kar>\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  PackWriterOptions options;
  uint8_t compression = 1;
  std::string folder, output;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--stored") {
      compression = 0;
    } else if (a == "--deflate") {
      compression = 1;
    } else if (a == "--no-repair") {
      options.repairData = false;
    } else if ((a == "--level" || a == "--version") && i + 1 < argc) {
      char* end = nullptr;
      long v = strtol(argv[++i], &end, 10);
      if (!end || *end) return Usage();
      if (a == "--level") {
        if (v < 0 || v > 9) return Usage();
        options.level = static_cast<int32_t>(v);
      } else {
        options.version = static_cast<int32_t>(v);
      }
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else if (folder.empty()) {
      folder = a;
    } else if (output.empty()) {
      output = a;
    } else {
      return Usage();
    }
  }
  if (folder.empty() || output.empty()) return Usage();

  std::vector<PackWriterEntry> entries;
  std::string error;
  if (!CollectPackFolder(folder, compression, entries, &error)) {
    fprintf(stderr, "ktpack: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> pack = BuildPack(entries, options);
  if (!WriteWholeFile(output, pack)) {
    fprintf(stderr, "ktpack: cannot write %s\n", output.c_str());
    return 1;
  }
  printf("ktpack: %zu entries, %zu bytes -> %s\n", entries.size(), pack.size(), output.c_str());
  return 0;
}
