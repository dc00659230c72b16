// The WAV reader and converter and the WAV half-fill path over arbitrary
// files; see fuzz/sound_source.h and README (Fuzzing).
#include "sound_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSoundSource(data, size, SOUND_KIND_WAV);
  return 0;
}
