// WAV files over memory: a bounds-checked RIFF reader and the converter
// that turns the compressed and floating formats it knows into 16-bit PCM
// at load, so playback only ever copies PCM.
#pragma once

#include <cstdint>
#include <memory>

#include "media/mixer.h"

// Format tags the converter takes.
enum : uint16_t {
  WAV_TAG_PCM = 1,
  WAV_TAG_MSADPCM = 2,
  WAV_TAG_FLOAT = 3,
  WAV_TAG_ALAW = 6,
  WAV_TAG_MULAW = 7,
  WAV_TAG_IMAADPCM = 0x11,
  WAV_TAG_EXTENSIBLE = 0xFFFE,
};

// What a WAV file gives the channel: the buffer format and the PCM bytes,
// either inside the file (PCM) or in a block converted at load.
struct WavSource {
  MixFormat format{};
  const uint8_t* pcm = nullptr;
  uint32_t pcmBytes = 0;
  uint8_t converted = 0;                // 1: pcm lies in `convertedData`
  std::unique_ptr<uint8_t[]> convertedData;
};

// The first "fmt " and "data" chunks of a RIFF WAVE file, walked from byte
// 12 up to the RIFF size or the end of the file, whichever comes first. A
// data chunk longer than the file is cut to the bytes present. Returns 1
// when the walk ran (pointers null when not found), 0 when the file is not
// RIFF WAVE or the format chunk is under 16 bytes.
int32_t FindWavChunks(const uint8_t* file, uint32_t size, const uint8_t** format, uint32_t* formatBytes,
                      const uint8_t** data, uint32_t* dataBytes);

// Reads a WAV file: 0, or the reader's codes -10040 (not RIFF), -10050 (not
// WAVE), -10060 (no "fmt "), -10080 (no "data" after it), -10090 (PCM chunks
// unusable), -10200 (a format the converter does not take), -10310 (data
// it cannot convert), -10210/-10220 (no memory). `out.pcm` may point into
// `file`, which must outlive it.
int32_t ReadWav(const uint8_t* file, uint32_t size, WavSource& out);

// The converters, exposed for their tests: each decodes `bytes` of
// encoded data of the format into 16-bit PCM; -10310 when the format's
// parameters cannot be used.
int32_t ConvertWavData(const uint8_t* formatBlock, uint32_t formatBytes, const uint8_t* data, uint32_t bytes,
                       std::unique_ptr<uint8_t[]>& out, uint32_t* outBytes);
