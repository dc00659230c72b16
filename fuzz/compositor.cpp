// The compositor's differential check driven by the input bytes: the bytes
// choose a scene (sets nested sized and sizeless, leaves with alpha, masks,
// tones and blend modes, positions off the frame) and the edits of each
// frame; after every frame the incrementally composited picture must equal
// the whole frame composited again, with either kernel set.
#include <cstdint>
#include <cstdlib>

#include "layer/kernels.h"
#include "scene_gen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SceneChoices choices(data, size);
  CompositorScene scene(24, 16);
  // Either kernel set: the plain one pairs every span from its start.
  InstallKernelSet(choices.Below(2) == 0 ? KERNEL_CHOICE_SSE2 : KERNEL_CHOICE_MMX, true);
  scene.Build(choices);
  if (scene.FrameMatchesWhole() != -1) abort();
  for (int32_t frame = 0; frame < 16 && !choices.Exhausted(); frame++) {
    const int32_t edits = choices.Between(0, 3);
    for (int32_t e = 0; e < edits; e++) scene.Edit(choices);
    if (scene.FrameMatchesWhole() != -1) abort();
  }
  return 0;
}
