// The kim decoder over arbitrary file data, with the deflate, Snappy and WebP
// module sources compiled into this target and bound in-process. The first
// input byte picks one or two workers (two run the plane jobs on the calling
// thread, as PostWorkerJobsEach does without a running pool); the rest is the
// file. Seeds: the test writer's files in every codec (fuzz/seeds/kim). Run
// from the build folder:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_kim_decoder
//   build-fuzz/bin/fuzz_kim_decoder -max_total_time=300 -rss_limit_mb=2048 build-fuzz/corpus/kim fuzz/seeds/kim
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "layer/workers.h"
#include "platform/platform.h"

extern "C" int32_t KTZLB_PRELOAD(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen);
extern "C" int32_t KTSnp_Uncompress(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t* dstLen);
extern "C" int32_t KTWBP_GETINFO(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height);
extern "C" int32_t KTWBP_DECODE(const uint8_t* data, uint8_t* pixels, uint32_t size, int32_t width,
                                int32_t height);

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }
int32_t SilentErrorDialog(const ErrorDialogRequest*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_platform.messageBox = SilentBox;
  g_platform.errorDialog = SilentErrorDialog;
  g_zlbUncompress = KTZLB_PRELOAD;
  g_snpUncompress = KTSnp_Uncompress;
  g_wbpGetInfo = KTWBP_GETINFO;
  g_wbpDecode = KTWBP_DECODE;
  g_webpLoaded = 1;
  g_quit.store(0);
  if (size == 0) return 0;
  g_workerCount = (data[0] & 1) ? 2 : 1;
  // An exactly sized copy, so any read past the data is caught.
  FileLocation file;
  file.size = static_cast<uint32_t>(size - 1);
  file.data.reset(new uint8_t[size - 1 ? size - 1 : 1]);
  if (size > 1) memcpy(file.data.get(), data + 1, size - 1);
  LayerRecord* layer = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  layer->width = layer->height = layer->logicalWidth = layer->logicalHeight = 1;
  DecodeKim(file, layer, "fuzz.kim");
  FreeLayerRecord(layer);
  return 0;
}
