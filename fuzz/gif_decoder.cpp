// The GIF decoder over arbitrary file data, called directly (no decoder
// thread) on a scratch layer record made per input, the transparent fill
// after it as the decoder thread runs it, and the record freed with its
// frame table. Seeded with files the image tests' GIF writer makes; see
// README (Fuzzing) for the command.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/errors.h"
#include "engine/globals.h"
#include "engine/pack.h"
#include "engine/startup.h"
#include "layer/decoders.h"
#include "layer/layer.h"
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
  g_quit.store(0);
  g_errorDialogShown = 1;  // format reports, never show them
  // An exactly sized copy, so any read past the data is caught.
  FileLocation file;
  file.data.reset(new uint8_t[size ? size : 1]);
  if (size) memcpy(file.data.get(), data, size);
  file.size = static_cast<uint32_t>(size);
  auto* layer = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  layer->width = layer->height = layer->logicalWidth = layer->logicalHeight = 1;
  if (DecodeGif(file, layer, "fuzz.gif") == 0) FillTransparentPixels(layer);
  FreeLayerRecord(layer);
  return 0;
}
