// The frame-sequence loader over arbitrary file data: the header and table
// checks and the unscrambling of every part, then four frames shown on a
// scratch layer (frame numbers from the input's last four bytes, as signed
// values, so the clamping at both ends is reached) through the run's one
// JPEG decompressor. Seeds: files from the image tests' frame-sequence
// writer (fuzz/seeds/frameanim). Run from the checkout:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_frameanim_loader
//   build-fuzz/bin/fuzz_frameanim_loader -max_total_time=300 -rss_limit_mb=2048 build-fuzz/corpus/frameanim fuzz/seeds/frameanim
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/errors.h"
#include "core/globals.h"
#include "core/tree.h"
#include "layer/frameanim.h"
#include "layer/layer.h"
#include "platform/platform.h"

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }
int32_t SilentErrorDialog(const ErrorDialogRequest*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_platform.messageBox = SilentBox;
  g_platform.errorDialog = SilentErrorDialog;
  g_quit.store(0);
  if (size > UINT32_MAX) return 0;
  // The loader owns what it keeps: an exactly sized copy, so any read past
  // the file is caught.
  std::unique_ptr<uint8_t[]> file(new uint8_t[size ? size : 1]);
  if (size) memcpy(file.get(), data, size);
  auto* anim = new FrameAnimRecord{};
  if (!ParseFrameAnim(anim, file.get(), static_cast<uint32_t>(size))) {
    delete anim;
    return 0;
  }
  file.release();
  auto* layer = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  layer->width = layer->height = layer->logicalWidth = layer->logicalHeight = 1;
  layer->frameAnim = anim;
  TreeNode node{};
  node.data = layer;
  for (size_t k = 0; k < 4 && k < size; ++k) {
    ShowFrameAnimFrame(&node, static_cast<int8_t>(data[size - 1 - k]) * 3);
  }
  FreeLayerRecord(layer);
  return 0;
}
