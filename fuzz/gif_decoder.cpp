// The GIF decoder over arbitrary file data, called directly (no decoder
// thread) on a scratch layer record made per input, the transparent fill
// after it as the decoder thread runs it, and the record freed with its
// frame table. Seeded with files the image tests' GIF writer makes; see
// README (Fuzzing) for the command.
#include <cstdint>

#include "app/startup.h"
#include "core/errors.h"
#include "fuzz/image_decoder_fuzz.h"
#include "platform/platform.h"

namespace {

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    g_platform.messageBox = NoBox;
    InitEngineCore();
    ready = true;
  }
  g_errorDialogShown = 1;  // format reports, never show them
  FuzzImageDecoder(DecodeGif, data, size, "fuzz.gif");
  return 0;
}
