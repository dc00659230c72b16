// WebP files through the optional KTWBP module (an animation shows its
// first frame).
#include <cstring>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "layer/texts.h"

namespace {

using layer_text::kWebpUnsupported;
const char kFileCheckError[] = "File Check Error.";
constexpr int32_t kWebpSideMax = 8192;

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int32_t DecodeWebp(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  if (!path) path = "";
  if (!WebpCodecReady() || !g_wbpGetInfo || !g_wbpDecode) {
    ShowImageFileBox("", kWebpUnsupported, path);
    return -1;
  }
  const uint8_t* data = file.data.get();
  const uint32_t size = data ? file.size : 0;
  int32_t width = 0, height = 0;
  // The container must hold all the bytes its header states (libwebp's own
  // test when it has the whole file), so a file cut short is refused before
  // its image is made.
  if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WEBP", 4) != 0 ||
      uint64_t{ReadU32(data + 4)} + 8 > size || g_wbpGetInfo(data, size, &width, &height) == 0) {
    ShowImageFileBox("", kFileCheckError, path);
    return -1;
  }
  if (width > kWebpSideMax || height > kWebpSideMax) {
    ReportScriptErrorF(100091, 1, path);
    return -1;
  }
  uint8_t* pixels = AllocImagePixels(layer, width, height, path);
  if (!pixels) return -1;
  layer->hasAlpha = 1;
  if (g_wbpDecode(data, pixels, size, width, height) == 0) {
    memset(pixels, 0, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
    return DECODE_DAMAGED;
  }
  return 0;
}
