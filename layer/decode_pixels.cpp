// The image buffer every decoder makes, and the transparent fill the decoder
// thread runs after each decode.
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "layer/decoders.h"
#include "layer/layer.h"

uint8_t* AllocImagePixels(LayerRecord* layer, int32_t width, int32_t height, const char* path) {
  if (!layer) return nullptr;
  if (!LayerImageWidthAllowed(width, height)) return nullptr;
  // Sizes come from files: a negative size or one the engine's 32-bit sizes
  // cannot describe is refused like a failed allocation.
  const int64_t bytes = static_cast<int64_t>(width) * 4 * height + static_cast<int64_t>(width) * 4 + 4;
  void* grown = nullptr;
  if (width >= 0 && height >= 0 && bytes <= INT32_MAX) grown = realloc(layer->allocation, static_cast<size_t>(bytes));
  if (!grown) {
    if (path && path[0]) {
      ReportErrorF(100010, 1, path);
    } else {
      ReportError(104030, 1);
    }
    return nullptr;
  }
  layer->allocation = layer->pixels = static_cast<uint8_t*>(grown);
  layer->width = layer->logicalWidth = width;
  layer->height = layer->logicalHeight = height;
  return layer->pixels;
}

void FillTransparentPixels(LayerRecord* layer) {
  if (!layer || !layer->pixels || layer->width <= 0 || layer->height <= 0) return;
  uint8_t* p = layer->pixels;
  const size_t count = static_cast<size_t>(layer->width) * static_cast<size_t>(layer->height);
  // A select and an unconditional store, which the compiler vectorises; an
  // opaque pixel is stored back unchanged.
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    memcpy(&v, p + i * 4, 4);
    v = (v >> 24) != 0 ? v : LAYER_TRANSPARENT_FILL;
    memcpy(p + i * 4, &v, 4);
  }
}
