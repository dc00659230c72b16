/*
 * Turns 16-bit samples into sound files. Melody makes interleaved frames, each WAV encoder
 * converts every sample into the data chunk's bytes, and Wav wraps those bytes in RIFF headers.
 * Put16 and Put32 write every header and sample field little-endian. The IMA encoder keeps a
 * running prediction and step index per channel from one block to the next. OggVorbis drives
 * libvorbisenc and libogg, and all of that state lives only inside the call.
 */
#include "tools/ktsynth/synth.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ktsynth {

namespace {

// Low byte first, so Put32 of 0x12345678 writes 78 56 34 12.
void Put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// Drops the 3 low bits and folds negatives to -v-1. The segment is the first segEnd at or above v,
// and larger values take the saturated code. For example, pcm 1000 gives v 125 and seg 2, so a =
// 0x20|15 = 0x2F, and 0x2F^0xD5 = 0xFA.
uint8_t LinearToAlaw(int16_t pcm) {
  static const int16_t segEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int32_t v = pcm >> 3;
  uint8_t mask;
  if (v >= 0) {
    mask = 0xD5;
  } else {
    mask = 0x55;
    v = -v - 1;
  }
  int32_t seg = 0;
  while (seg < 8 && v > segEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  uint8_t a = static_cast<uint8_t>(seg << 4);
  a |= seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
  return static_cast<uint8_t>(a ^ mask);
}

// Drops 2 bits and caps the magnitude at 8159. The 0x21 bias makes each segment start at a power
// of two. For example, pcm 1000 gives v 250+33 = 283 and seg 3, and the mantissa (283>>4)&15 = 1,
// so 0x31^0xFF = 0xCE.
uint8_t LinearToUlaw(int16_t pcm) {
  static const int16_t segEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
  int32_t v = pcm >> 2;
  uint8_t mask;
  if (v < 0) {
    v = -v;
    mask = 0x7F;
  } else {
    mask = 0xFF;
  }
  v = std::min(v, 8159) + 0x21;
  int32_t seg = 0;
  while (seg < 8 && v > segEnd[seg]) ++seg;
  if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
  return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}

const int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole nibble, with its sign bit included. Both halves are the same, so a
// magnitude of 0..3 shrinks the step and 4..7 grows it.
const int8_t kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaEncoder {
  int32_t predicted = 0;
  int32_t index = 0;
  // Updates predicted from the quantised delta, not from the sample. That keeps it equal to what a
  // decoder rebuilds from the same nibbles.
  uint8_t Encode(int16_t sample) {
    const int32_t step = kImaSteps[index];
    int32_t diff = sample - predicted;
    uint8_t nibble = 0;
    if (diff < 0) {
      nibble = 8;
      diff = -diff;
    }
    // Starts at step/8 so the reconstruction sits mid-interval. For example, with step 7,
    // predicted 0 and sample 20, the nibble becomes 7 and delta 0+7+3+1 = 11, so predicted becomes
    // 11 and index becomes 8.
    int32_t delta = step >> 3;
    if (diff >= step) {
      nibble |= 4;
      diff -= step;
      delta += step;
    }
    if (diff >= step >> 1) {
      nibble |= 2;
      diff -= step >> 1;
      delta += step >> 1;
    }
    if (diff >= step >> 2) {
      nibble |= 1;
      delta += step >> 2;
    }
    // Clamps the prediction to the int16 range and the index to the 89-entry table.
    predicted = std::clamp(nibble & 8 ? predicted - delta : predicted + delta, -32768, 32767);
    index = std::clamp(index + kImaIndex[nibble], 0, 88);
    return nibble;
  }
};

}  // namespace

std::vector<int16_t> Melody(uint32_t rate, uint32_t channels, uint32_t ms, uint32_t seed, int16_t peak) {
  // Truncates, so 44100 Hz for 1000 ms gives 44100 frames.
  const uint64_t frames = static_cast<uint64_t>(rate) * ms / 1000;
  std::vector<int16_t> out(frames * channels);
  static const double kNotes[] = {261.63, 293.66, 329.63, 392.00, 440.00, 523.25, 587.33, 659.25};
  // Each note lasts a quarter second, and at least one frame when the rate is below 4.
  const uint64_t noteFrames = std::max<uint64_t>(rate / 4, 1);
  for (uint64_t f = 0; f < frames; ++f) {
    const uint64_t note = f / noteFrames;
    // Each note steps 3 places through the eight. With seed 1 the notes are indices 1, 4, 7, 2 and
    // so on.
    const double freq = kNotes[(note * 3 + seed) % 8];
    const double t = static_cast<double>(f) / rate;
    const double inNote = static_cast<double>(f % noteFrames) / noteFrames;
    // Ramps linearly over the first and last 5% of each note, reaching 1 where min(inNote,
    // 1-inNote)*20 does.
    const double envelope = std::min(1.0, std::min(inNote, 1.0 - inNote) * 20.0);
    for (uint32_t c = 0; c < channels; ++c) {
      // Channel c is 1% higher per channel. The result is interleaved.
      const double v = std::sin(2 * M_PI * freq * (1.0 + 0.01 * c) * t) * envelope;
      out[f * channels + c] = static_cast<int16_t>(std::lround(v * peak));
    }
  }
  return out;
}

std::string Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign,
                const std::string& data, const std::string& extra, bool withCbSize) {
  std::string fmt;
  Put16(fmt, tag);
  Put16(fmt, channels);
  Put32(fmt, rate);
  // The byte rate is rate times blockAlign.
  Put32(fmt, rate * blockAlign);
  Put16(fmt, blockAlign);
  Put16(fmt, bits);
  if (withCbSize) Put16(fmt, static_cast<uint32_t>(extra.size()));
  fmt += extra;
  std::string s = "RIFF";
  // "WAVE" plus both chunk headers, each chunk padded to even length as RIFF requires. For
  // example, a 16-byte fmt chunk and 400 bytes of data give 4+8+16+8+400 = 436.
  Put32(s, static_cast<uint32_t>(4 + 8 + fmt.size() + (fmt.size() & 1) + 8 + data.size() + (data.size() & 1)));
  s += "WAVEfmt ";
  Put32(s, static_cast<uint32_t>(fmt.size()));
  s += fmt;
  if (fmt.size() & 1) s.push_back(0);
  s += "data";
  Put32(s, static_cast<uint32_t>(data.size()));
  s += data;
  if (data.size() & 1) s.push_back(0);
  return s;
}

std::string PcmWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate, uint16_t bits) {
  std::string data;
  for (int16_t v : samples) {
    switch (bits) {
      // Keeps the high byte and offsets it by 128, so -32768 becomes 0 and 0 becomes 128.
      case 8: data.push_back(static_cast<char>((v >> 8) + 128)); break;
      case 16: Put16(data, static_cast<uint16_t>(v)); break;
      case 24:
        data.push_back(static_cast<char>(v & 0x3F));  // low bits not zero
        Put16(data, static_cast<uint16_t>(v));
        break;
      // Any bits value other than 8, 16 or 24 takes this 32-bit layout. The sample fills the high
      // 16 bits.
      default:
        Put16(data, static_cast<uint16_t>(v & 0x7F));
        Put16(data, static_cast<uint16_t>(v));
    }
  }
  return Wav(1, channels, rate, bits, static_cast<uint16_t>(channels * bits / 8), data);
}

std::string FloatWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate) {
  std::string data;
  for (int16_t v : samples) {
    // Shifts each value by 0.3 of one 16-bit step, so the floats do not fall exactly on 16-bit
    // steps.
    const float f = v / 32768.0f + 0.3f / 32768.0f;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    Put32(data, bits);
  }
  return Wav(3, channels, rate, 32, static_cast<uint16_t>(channels * 4), data);
}

std::string AlawWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate) {
  std::string data;
  for (int16_t v : samples) data.push_back(static_cast<char>(LinearToAlaw(v)));
  // One byte per sample, so blockAlign equals channels. Tag 6 is A-law and 7 is mu-law.
  return Wav(6, channels, rate, 8, channels, data);
}

std::string MulawWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate) {
  std::string data;
  for (int16_t v : samples) data.push_back(static_cast<char>(LinearToUlaw(v)));
  return Wav(7, channels, rate, 8, channels, data);
}

std::string ImaAdpcmWav(const std::vector<int16_t>& samples, uint16_t channels, uint32_t rate, uint16_t blockAlign) {
  // After the 4-byte header per channel, each byte holds two samples, plus the header sample
  // itself. For example, 512 bytes in stereo gives 504*8/8+1 = 505, and in mono gives 1017.
  const uint32_t perBlock = (blockAlign - 4u * channels) * 8 / (4u * channels) + 1;
  const size_t frames = samples.size() / channels;
  std::string data;
  ImaEncoder enc[8];
  // The last block may run past the end. at() reads those frames as 0, so blocks are always whole.
  for (size_t start = 0; start < frames; start += perBlock) {
    auto at = [&](size_t frame, uint32_t c) -> int16_t {
      return frame < frames ? samples[frame * channels + c] : 0;
    };
    for (uint32_t c = 0; c < channels; ++c) {
      // The first frame of each block goes into the header uncoded. The index carries over from
      // the previous block.
      enc[c].predicted = at(start, c);
      Put16(data, static_cast<uint16_t>(enc[c].predicted));
      data.push_back(static_cast<char>(enc[c].index));
      data.push_back(0);
    }
    for (uint32_t group = 0; 1 + group * 8 < perBlock; ++group) {
      for (uint32_t c = 0; c < channels; ++c) {
        uint8_t bytes[4] = {};
        for (uint32_t k = 0; k < 8; ++k) {
          const uint8_t n = enc[c].Encode(at(start + 1 + group * 8 + k, c));
          // Within each 4-byte word the low nibble comes first. Channels alternate in groups of 8
          // samples.
          bytes[k / 2] |= static_cast<uint8_t>((k & 1) ? n << 4 : n);
        }
        data.append(reinterpret_cast<const char*>(bytes), 4);
      }
    }
  }
  std::string extra;
  // cbSize 2 followed by the samples per block.
  Put16(extra, perBlock);
  return Wav(0x11, channels, rate, 4, blockAlign, data, extra, true);
}

std::string OggVorbis(const std::vector<int16_t>& samples, uint32_t channels, uint32_t rate, float quality,
                      uint32_t serial) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Failure gives an empty string, which main reports as "cannot encode".
  if (vorbis_encode_init_vbr(&vi, static_cast<long>(channels), static_cast<long>(rate), quality) != 0) {  // NOLINT
    vorbis_info_clear(&vi);
    return {};
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(serial));
  std::string out;
  ogg_page og;
  ogg_packet header, comments, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &code);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &code);
  // Flushing puts the three header packets on their own pages before any audio page.
  while (ogg_stream_flush(&os, &og) != 0) {
    out.append(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
    out.append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
  }
  const size_t frames = samples.size() / channels;
  size_t done = 0;
  bool eos = false;
  while (!eos) {
    // Feeds at most 4096 frames, converted to planar floats. A count of 0 tells the encoder the
    // input is finished.
    const size_t n = std::min<size_t>(4096, frames - done);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < channels; ++c) buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        // Stops taking pages once the end-of-stream page is out.
        while (!eos && ogg_stream_pageout(&os, &og) != 0) {
          out.append(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
          out.append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
    // After the end is signalled, one more pass of block analysis is enough. The final flush below
    // writes any partial page.
    if (n == 0) break;
  }
  while (ogg_stream_flush(&os, &og) != 0) {
    out.append(reinterpret_cast<const char*>(og.header), static_cast<size_t>(og.header_len));
    out.append(reinterpret_cast<const char*>(og.body), static_cast<size_t>(og.body_len));
  }
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace ktsynth
