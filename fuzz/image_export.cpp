// The exporters over arbitrary layers: the input gives the width and height
// (1-64), has-alpha, the format, the quality or level and the pixels. The
// layer is exported into a private folder made once per process and decoded
// again with the engine's decoders (the PNG and WebP module sources are
// compiled into this target): the sizes are the layer's; BMP, PNG and
// lossless WebP give the pixels back (BMP and a PNG without alpha their
// colours, a PNG with alpha every byte, lossless WebP the alpha everywhere
// and the colours where alpha is not 0); no quality crashes anything.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "gamedata/files.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "platform/platform.h"

extern "C" int32_t KTPNG_PRELOAD(const char* path, const uint8_t* data, uint32_t size, int32_t* width,
                                 int32_t* height, int32_t* noAlpha);
extern "C" int32_t KTPNG_LOAD(uint8_t* pixels, int32_t height, int32_t stride);
extern "C" void KTPNG_END();
extern "C" int32_t KTPNG_SAVE(FILE* file, const uint8_t* pixels, int32_t width, int32_t height, int8_t hasAlpha,
                              int32_t level);
extern "C" int32_t KTWBP_VERSION();
extern "C" int32_t KTWBP_GETINFO(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
extern "C" int32_t KTWBP_DECODE(const uint8_t* data, uint8_t* pixels, uint32_t size, int32_t width, int32_t height);
extern "C" uint32_t KTWBP_ENCODE(const uint8_t* pixels, uint8_t* out, int32_t width, int32_t height, int32_t method,
                                 int32_t quality);

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }
int32_t SilentErrorDialog(const ErrorDialogRequest*) { return 0; }

struct ExportFolder {
  std::string path, home;
  ExportFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kestrel-fuzz-export-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    path = tmpl;
    home = std::filesystem::current_path().string();
    g_platform.messageBox = SilentBox;
    g_platform.errorDialog = SilentErrorDialog;
    g_pngPreload = KTPNG_PRELOAD;
    g_pngLoad = KTPNG_LOAD;
    g_pngEnd = KTPNG_END;
    g_pngSave = KTPNG_SAVE;
    g_wbpVersion = KTWBP_VERSION;
    g_wbpGetInfo = KTWBP_GETINFO;
    g_wbpDecode = KTWBP_DECODE;
    g_wbpEncode = KTWBP_ENCODE;
    g_webpLoaded = 1;
  }
};

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ExportFolder folder;
  if (size < 5) return 0;
  const int32_t width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const bool hasAlpha = data[2] & 1;
  const int32_t format = (data[2] >> 1) % 4;  // BMP, PNG, JPEG, WebP
  const int32_t quality = static_cast<int8_t>(data[3]) * 2;  // -256..254: every clamp
  data += 4;
  size -= 4;

  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[i % size];
  LayerRecord layer{};
  layer.width = width;
  layer.height = height;
  layer.hasAlpha = hasAlpha;
  layer.pixels = pixels.data();

  if (chdir(folder.path.c_str()) != 0) abort();
  g_quit.store(0);
  g_errorDialogShown = 0;
  static const char* kNames[] = {"x.bmp", "x.png", "x.jpg", "x.webp"};
  static const ImageDecoderFn kDecoders[] = {DecodeBmp, DecodePng, DecodeJpeg, DecodeWebp};
  unlink(kNames[format]);
  int32_t result = -1;
  const bool lossless = format == 3 && quality > 100;
  switch (format) {
    case 0: result = SaveBmp(layer, kNames[0]); break;
    case 1: result = SavePng(layer, kNames[1], std::clamp(quality, 0, 9)); break;
    case 2: result = SaveJpeg(layer, kNames[2], std::clamp(quality, 1, 100)); break;
    default: result = SaveWebp(layer, kNames[3], lossless ? 101 : std::clamp(quality, 0, 100)); break;
  }
  if (result != 0) abort();
  const std::string bytes = ReadAll(kNames[format]);
  if (chdir(folder.home.c_str()) != 0) abort();

  FileLocation file;
  file.data.reset(new uint8_t[bytes.size() ? bytes.size() : 1]);
  memcpy(file.data.get(), bytes.data(), bytes.size());
  file.size = static_cast<uint32_t>(bytes.size());
  auto* back = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  back->width = back->height = back->logicalWidth = back->logicalHeight = 1;
  if (kDecoders[format](file, back, kNames[format]) != 0) abort();
  if (back->width != width || back->height != height || !back->pixels) abort();
  for (size_t i = 0; i < pixels.size(); i += 4) {
    const uint8_t* a = &pixels[i];
    const uint8_t* b = &back->pixels[i];
    const bool colours = memcmp(a, b, 3) == 0;
    switch (format) {
      case 0:
        if (!colours) abort();
        break;
      case 1:
        if (!colours || (hasAlpha && a[3] != b[3])) abort();
        break;
      case 3:
        if (lossless && (a[3] != b[3] || (a[3] != 0 && !colours))) abort();
        break;
      default:
        break;
    }
  }
  FreeLayerRecord(back);
  return 0;
}
