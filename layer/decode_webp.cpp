// WebP files through the optional KTWBP module.
#include <cstring>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

namespace {

// WebP の読込に対応していません。
const char kWebpUnsupported[] =
    "WebP \x82\xcc\x93\xc7\x8d\x9e\x82\xc9\x91\xce\x89\x9e\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81\x42";
const char kFileCheckError[] = "File Check Error.";
constexpr int32_t kWebpSideMax = 8192;

}  // namespace

int32_t DecodeWebp(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  if (!path) path = "";
  if (!g_webpLoaded || !g_wbpGetInfo || !g_wbpDecode) {
    ShowErrorBox("", "%s", kWebpUnsupported);
    return -1;
  }
  const uint8_t* data = file.data.get();
  const uint32_t size = data ? file.size : 0;
  int32_t width = 0, height = 0;
  if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WEBP", 4) != 0 ||
      g_wbpGetInfo(data, size, &width, &height) == 0) {
    ShowErrorBox("", "%s", kFileCheckError);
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
  }
  return 0;
}
