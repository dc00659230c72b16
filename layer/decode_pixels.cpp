// The image buffer every decoder makes, the transparent fill the decoder
// thread runs after each decode, and the reports that name a refused file.
#include <cstdio>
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

void ReportDamagedImage(const char* path) {
  // The number's own text (a game may give its own) after the name; the
  // text is copied as it stands, so the name is the report's one argument.
  char text[ERROR_TEXT_MAX];
  snprintf(text, sizeof text, "[%%s] %s", GetErrorText(100200));
  ReportScriptErrorTextF(100200, 0, text, path ? path : "");
}

void ShowImageFileBox(const char* caption, const char* text, const char* path) {
  char line[ERROR_TEXT_MAX];
  snprintf(line, sizeof line, "%s\n[%s]", text, path ? path : "");
  ShowErrorBox(caption, "%s", line);
  LogErrorReport(line);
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
