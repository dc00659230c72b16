// ktappend: writes a copy of a program file followed by an appended block
// that carries a pack and, optionally, a screen-saver preview picture (a
// 24-bit BMP file).
//
//   ktappend [--preview picture.bmp] <program> <pack.kar> <out-program>
//
// Anything already appended to the program is left out of the copy.
#include <cstdio>
#include <string>

#include "tools/ktpack/packwriter.h"

int main(int argc, char** argv) {
  std::string preview, args[3];
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--preview" && i + 1 < argc) {
      preview = argv[++i];
    } else if (n < 3 && !(a.size() > 1 && a[0] == '-')) {
      args[n++] = a;
    } else {
      n = -1;
      break;
    }
  }
  if (n != 3) {
    fprintf(stderr, "usage: ktappend [--preview picture.bmp] <program> <pack.kar> <out-program>\n");
    return 2;
  }
  std::vector<uint8_t> pack, picture, out;
  if (!ReadWholeFile(args[1], pack)) {
    fprintf(stderr, "ktappend: cannot read %s\n", args[1].c_str());
    return 1;
  }
  if (!preview.empty() && !ReadWholeFile(preview, picture)) {
    fprintf(stderr, "ktappend: cannot read %s\n", preview.c_str());
    return 1;
  }
  std::string error;
  if (!BuildAppendedProgram(args[0], pack, picture, out, &error)) {
    fprintf(stderr, "ktappend: %s\n", error.c_str());
    return 1;
  }
  if (!WriteWholeFile(args[2], out, 0755)) {
    fprintf(stderr, "ktappend: cannot write %s\n", args[2].c_str());
    return 1;
  }
  printf("ktappend: %s (%zu bytes)\n", args[2].c_str(), out.size());
  return 0;
}
