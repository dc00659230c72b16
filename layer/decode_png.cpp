// PNG files through the KTPNG module: the header first, then the image
// straight into the layer's rows, and the module's state ended on every
// path.
#include <cstring>

#include "core/codecs.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

int32_t DecodePng(const FileLocation& file, LayerRecord* layer, const char* path) {
  // A missing module was reported at start-up.
  if (!layer || !g_pngPreload || !g_pngLoad || !g_pngEnd) return -1;
  if (!path) path = "";
  int32_t width = 0, height = 0, noAlpha = 0;
  const int32_t header = g_pngPreload(path, file.data.get(), file.data ? file.size : 0, &width, &height, &noAlpha);
  if (header != 0) {
    g_pngEnd();
    return header;
  }
  uint8_t* pixels = AllocImagePixels(layer, width, height, path);
  if (!pixels) {
    g_pngEnd();
    return -1;
  }
  layer->hasAlpha = noAlpha == 0 ? 1 : 0;
  // The module does not say how far a failed decode got: its rows are
  // cleared rather than showing what the buffer held.
  if (g_pngLoad(pixels, height, width * 4) != 0) {
    memset(pixels, 0, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
  }
  g_pngEnd();
  return 0;
}
