// The PNG module's decode sequence (header, pixels, end) over arbitrary file
// data; the module's source is compiled into this target. Seeded with
// pictures the build writes with libpng; see README (Fuzzing) for the
// command.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/codecs.h"

extern "C" int32_t KTPNG_PRELOAD(const char* path, const uint8_t* data, uint32_t size, int32_t* width,
                                 int32_t* height, int32_t* noAlpha);
extern "C" int32_t KTPNG_LOAD(uint8_t* pixels, int32_t height, int32_t stride);
extern "C" void KTPNG_END();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exactly sized copy, so any read past the data is caught.
  std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
  if (size) memcpy(file.get(), data, size);
  int32_t w = 0, h = 0, noAlpha = 0;
  if (KTPNG_PRELOAD("fuzz.png", file.get(), static_cast<uint32_t>(size), &w, &h, &noAlpha) == 0) {
    // The engine refuses widths above 8192; keep the pixel buffer small.
    if (w > 0 && h > 0 && w <= 8192 && int64_t{w} * h <= (1 << 22)) {
      std::unique_ptr<uint8_t[]> pixels(new uint8_t[size_t(w) * 4 * size_t(h)]);
      KTPNG_LOAD(pixels.get(), h, w * 4);
    }
  }
  KTPNG_END();
  return 0;
}
