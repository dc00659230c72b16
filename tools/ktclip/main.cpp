// ktclip: writes raw RGB24 frames for the movie fixtures, each frame with its
// index as a colour code over flat top and bottom halves.
//   ktclip OUT.raw WIDTH HEIGHT FRAMES [TOP BOTTOM [plain]]   (colours as RRGGBB hex)
// "plain" leaves the code out: flat halves only, for colour checks.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/ktclip/clip.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: ktclip OUT.raw WIDTH HEIGHT FRAMES [TOP BOTTOM [plain]]\n");
    return 2;
  }
  const long w = strtol(argv[2], nullptr, 10);
  const long h = strtol(argv[3], nullptr, 10);
  const long frames = strtol(argv[4], nullptr, 10);
  const uint32_t top = argc > 5 ? static_cast<uint32_t>(strtoul(argv[5], nullptr, 16)) : 0x2060A0;
  const uint32_t bottom = argc > 6 ? static_cast<uint32_t>(strtoul(argv[6], nullptr, 16)) : 0xC08040;
  const bool plain = argc > 7 && std::string(argv[7]) == "plain";
  if (w < 1 || h < 1 || w > 8192 || h > 8192 || frames < 0 || frames > 100000) {
    fprintf(stderr, "ktclip: bad size or frame count\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "wb");
  if (!f) {
    perror(argv[1]);
    return 1;
  }
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (long i = 0; i < frames; ++i) {
    ktclip::DrawFrame(rgb.data(), static_cast<int32_t>(w), static_cast<int32_t>(h), static_cast<uint32_t>(i), top,
                      bottom, !plain);
    if (fwrite(rgb.data(), 1, rgb.size(), f) != rgb.size()) {
      perror(argv[1]);
      fclose(f);
      return 1;
    }
  }
  return fclose(f) == 0 ? 0 : 1;
}
