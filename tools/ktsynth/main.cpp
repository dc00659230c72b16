// ktsynth: writes a generated melody as a sound file.
//   ktsynth OUT.ogg|OUT.wav MS [RATE] [CHANNELS] [SEED] [FORMAT]
// FORMAT for WAV: pcm8, pcm16 (default), pcm24, pcm32, float, alaw, mulaw,
// ima.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ktsynth/synth.h"

// Reads the output path, length in ms and the optional rate (default 44100), channels (2), seed
// (1) and WAV format (pcm16), builds a melody and encodes it in one pass. Numbers go through
// strtoul, so text that is not a number gives 0. A path ending in lower-case ".ogg" that is longer
// than those four characters always picks Ogg Vorbis, whatever FORMAT says. Otherwise FORMAT picks
// the WAV encoder, and an unknown name falls back to 16-bit PCM. Exit code 2 means too few
// arguments, 1 means the encoder gave no bytes or the file could not be written, and 0 means
// success.
int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: ktsynth OUT.ogg|OUT.wav MS [RATE] [CHANNELS] [SEED] [FORMAT]\n");
    return 2;
  }
  const std::string out = argv[1];
  const uint32_t ms = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
  const uint32_t rate = argc > 3 ? static_cast<uint32_t>(strtoul(argv[3], nullptr, 10)) : 44100;
  const uint16_t channels = argc > 4 ? static_cast<uint16_t>(strtoul(argv[4], nullptr, 10)) : 2;
  const uint32_t seed = argc > 5 ? static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)) : 1;
  const std::string format = argc > 6 ? argv[6] : "pcm16";
  const auto samples = ktsynth::Melody(rate, channels, ms, seed);
  std::string bytes;
  if (out.size() > 4 && out.compare(out.size() - 4, 4, ".ogg") == 0) {
    bytes = ktsynth::OggVorbis(samples, channels, rate);
  } else if (format == "pcm8") {
    bytes = ktsynth::PcmWav(samples, channels, rate, 8);
  } else if (format == "pcm24") {
    bytes = ktsynth::PcmWav(samples, channels, rate, 24);
  } else if (format == "pcm32") {
    bytes = ktsynth::PcmWav(samples, channels, rate, 32);
  } else if (format == "float") {
    bytes = ktsynth::FloatWav(samples, channels, rate);
  } else if (format == "alaw") {
    bytes = ktsynth::AlawWav(samples, channels, rate);
  } else if (format == "mulaw") {
    bytes = ktsynth::MulawWav(samples, channels, rate);
  } else if (format == "ima") {
    bytes = ktsynth::ImaAdpcmWav(samples, channels, rate);
  } else {
    bytes = ktsynth::PcmWav(samples, channels, rate, 16);
  }
  if (bytes.empty()) {
    fprintf(stderr, "ktsynth: cannot encode\n");
    return 1;
  }
  FILE* f = fopen(out.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    fprintf(stderr, "ktsynth: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
