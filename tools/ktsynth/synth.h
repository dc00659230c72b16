// The sound generator for tools, tests, the benchmark and the demo: tones
// and short melodies as 16-bit samples, written as WAV in every format the
// engine's converter takes that can be encoded here (PCM 8/16/24/32-bit,
// IEEE float, A-law, mu-law, IMA ADPCM) and as Ogg Vorbis (libvorbisenc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktsynth {

// A melody of `ms` milliseconds: a few notes with soft edges, the channels
// slightly different so that a swap or a fold shows. `seed` varies it.
std::vector<int16_t> Melody(uint32_t rate, uint32_t channels, uint32_t ms, uint32_t seed = 1, int16_t peak = 12000);

// A RIFF WAVE file of a format tag, its fmt fields and data; `extra` is
// appended to the 16-byte format (cbSize is written before it when given).
std::string Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                const std::string& data, const std::string& extra = std::string(), bool withCbSize = false);

// PCM at 8 (unsigned), 16, 24 or 32 bits.
std::string PcmWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate, uint16_t bits);
std::string FloatWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate);
std::string AlawWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate);
std::string MulawWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate);
// IMA ADPCM in blocks of `blockAlign` bytes (whole blocks; the tail is
// padded with silence).
std::string ImaAdpcmWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate,
                        uint16_t blockAlign = 512);

// Ogg Vorbis at a VBR quality (-0.1 .. 1.0); empty on failure.
std::string OggVorbis(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate, float quality = 0.4f,
                      uint32_t serial = 1);

}  // namespace ktsynth
