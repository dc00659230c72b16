// One input through one image decoder, as the image fuzz targets run it:
// called directly (no decoder thread) on a scratch layer record made per
// input, with an exactly sized copy of the bytes so that any read past them
// is caught, the transparent fill after a decode as the decoder thread runs
// it, and the record freed with everything it owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/globals.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

inline void FuzzImageDecoder(ImageDecoderFn decoder, const uint8_t* data, size_t size, const char* path) {
  g_quit.store(0);
  FileLocation file;
  file.data.reset(new uint8_t[size ? size : 1]);
  if (size) memcpy(file.data.get(), data, size);
  file.size = static_cast<uint32_t>(size);
  auto* layer = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  layer->width = layer->height = layer->logicalWidth = layer->logicalHeight = 1;
  if (decoder(file, layer, path) == 0) FillTransparentPixels(layer);
  FreeLayerRecord(layer);
}
