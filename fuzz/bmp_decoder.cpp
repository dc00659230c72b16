// The BMP decoder over arbitrary file data, called directly (no decoder
// thread) on a scratch layer record made per input, with the transparent
// fill after a decode as the decoder thread runs it. Seeds: every bit count,
// mask layout and header kind the image tests' BMP writer makes, and a JPEG
// held in a BMP (fuzz/seeds/bmp). Run from the checkout:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_bmp_decoder
//   build-fuzz/bin/fuzz_bmp_decoder -max_total_time=300 -rss_limit_mb=2048 build-fuzz/corpus/bmp fuzz/seeds/bmp
#include <cstdint>

#include "core/errors.h"
#include "fuzz/image_decoder_fuzz.h"
#include "platform/platform.h"

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }
int32_t SilentErrorDialog(const ErrorDialogRequest*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_platform.messageBox = SilentBox;
  g_platform.errorDialog = SilentErrorDialog;
  FuzzImageDecoder(DecodeBmp, data, size, "fuzz.bmp");
  return 0;
}
