// The Ogg Vorbis source over arbitrary files: open through the memory
// callbacks, seek and decode halves; see fuzz/sound_source.h and README
// (Fuzzing).
#include "sound_source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSoundSource(data, size, SOUND_KIND_OGG);
  return 0;
}
