// The RIFF reader keeps the two walks a WAV load has always made: the
// format chunk is searched from the start of the form and the data chunk
// forward from behind it (so "data" before "fmt " is refused), then PCM
// pointers come from a second walk that takes the first of each. Every
// position is 64-bit and bounded by the smaller of the RIFF size and the
// file; a chunk header that does not fit ends a walk.
#include "media/wav.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Little-endian reads from single bytes, so neither the host's byte order nor the pointer's
// alignment matters.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned first so the shift by 24 cannot reach the sign bit of int.
uint32_t U32(const uint8_t* p) { return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }
bool Id(const uint8_t* p, const char* id) { return memcmp(p, id, 4) == 0; }

// Positions are 64-bit so that start plus a 0xFFFFFFFF size plus padding cannot wrap.
struct Chunk {
  uint64_t start;  // first byte of the chunk's data
  uint64_t size;   // as declared
  uint64_t next;   // next chunk header (size padded to even)
};

// The declared RIFF size counts from byte 8: a size field of 100 in an 80-byte file gives min(108,
// 80) = 80.
uint64_t WalkEnd(const uint8_t* file, uint32_t size) {
  return std::min<uint64_t>(static_cast<uint64_t>(U32(file + 4)) + 8, size);
}

// The chunk with `id` at or after `pos`; false when none before `end`.
bool FindChunk(const uint8_t* file, uint64_t pos, uint64_t end, const char* id, Chunk& out) {
  // A header must fit whole before `end`; a `next` beyond `end` ends the walk on the following
  // test.
  while (pos + 8 <= end) {
    const uint64_t chunkSize = U32(file + pos + 4);
    // Odd sizes are padded: a 5-byte chunk at 12 has its data at 20 and the next header at 12 + 8
    // + 5 + 1 = 26.
    const Chunk c{pos + 8, chunkSize, pos + 8 + chunkSize + (chunkSize & 1)};
    if (Id(file + pos, id)) {
      out = c;
      return true;
    }
    pos = c.next;
  }
  return false;
}

// --- G.711 ---------------------------------------------------------------

int16_t AlawToLinear(uint8_t a) {
  // G.711 A-law expansion: the XOR undoes the alternate-bit inversion, the low nibble is the
  // mantissa, bits 4..6 the segment that sets the shift, and a set top bit means a positive
  // sample.
  a ^= 0x55;
  int32_t t = (a & 0x0F) << 4;
  const int32_t seg = (a & 0x70) >> 4;
  switch (seg) {
    case 0: t += 8; break;
    case 1: t += 0x108; break;
    default: t += 0x108; t <<= seg - 1;
  }
  return static_cast<int16_t>((a & 0x80) ? t : -t);
}

int16_t UlawToLinear(uint8_t u) {
  // G.711 mu-law bytes are stored inverted; the bias 0x84 is added before the segment shift and
  // taken off after, and a set top bit means a negative sample.
  u = static_cast<uint8_t>(~u);
  int32_t t = ((u & 0x0F) << 3) + 0x84;
  t <<= (u & 0x70) >> 4;
  return static_cast<int16_t>((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// --- IMA ADPCM -----------------------------------------------------------

const int16_t kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
const int8_t kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// Next builds the difference from step/8 plus step, step/2 and step/4 for nibble bits 2, 1 and 0;
// bit 3 negates it. Step 7 with nibble 5 gives 0 + 7 + 1 = 8 added, and the index moves up by 4.
struct ImaState {
  int32_t sample;
  int32_t index;
  int16_t Next(uint8_t nibble) {
    const int32_t step = kImaSteps[index];
    int32_t diff = step >> 3;
    if (nibble & 4) diff += step;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 1) diff += step >> 2;
    sample = std::clamp(nibble & 8 ? sample - diff : sample + diff, -32768, 32767);
    // The index stays within the 89 steps, so the next lookup is always in range.
    index = std::clamp(index + kImaIndex[nibble], 0, 88);
    return static_cast<int16_t>(sample);
  }
};

// --- MS ADPCM ------------------------------------------------------------

const int32_t kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};

struct Converted {
  std::vector<int16_t> samples;
};

// Each block holds, per channel, a 4-byte header (first sample, then step index) and then groups
// of 4 bytes per channel in turn, 8 nibbles each, low nibble first.
int32_t DecodeIma(const uint8_t* fmt, uint32_t fmtBytes, const uint8_t* data, uint32_t bytes, Converted& out) {
  const uint32_t channels = U16(fmt + 2), align = U16(fmt + 12);
  // The data after the headers must be whole 4-byte groups for every channel.
  if (channels == 0 || channels > 8 || align < 4 * channels || (align - 4 * channels) % (4 * channels) != 0)
    return -10310;
  // Mono with align 36 gives (36 - 4) * 8 / 4 + 1 = 65 samples per block, the header sample
  // included.
  uint32_t perBlock = (align - 4 * channels) * 8 / (4 * channels) + 1;
  // A samples-per-block field in the extra format bytes can only lower the count.
  if (fmtBytes >= 20 && U16(fmt + 16) >= 2) perBlock = std::min(perBlock, static_cast<uint32_t>(U16(fmt + 18)));
  if (perBlock == 0) return -10310;
  // Only whole blocks are decoded; a trailing partial block is dropped.
  for (uint64_t pos = 0; pos + align <= bytes; pos += align) {
    const uint8_t* block = data + pos;
    ImaState state[8];
    const size_t base = out.samples.size();
    out.samples.resize(base + static_cast<size_t>(perBlock) * channels);
    int16_t* s = out.samples.data() + base;
    for (uint32_t c = 0; c < channels; ++c) {
      state[c].sample = static_cast<int16_t>(U16(block + 4 * c));
      state[c].index = std::min<int32_t>(block[4 * c + 2], 88);
      s[c] = static_cast<int16_t>(state[c].sample);
    }
    const uint8_t* p = block + 4 * channels;
    // Nibbles past `perBlock` still move the decoder state but are not stored.
    for (uint32_t group = 0; 1 + group * 8 < perBlock; ++group) {
      for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t k = 0; k < 8; ++k) {
          const uint8_t byte = p[k / 2];
          const uint8_t nibble = (k & 1) ? byte >> 4 : byte & 0x0F;
          const uint32_t index = 1 + group * 8 + k;
          const int16_t v = state[c].Next(nibble);
          if (index < perBlock) s[static_cast<size_t>(index) * channels + c] = v;
        }
        p += 4;
      }
    }
  }
  return 0;
}

// Each block starts with 7 header bytes per channel, laid out field by field across channels:
// predictor number, delta, then two samples.
int32_t DecodeMsAdpcm(const uint8_t* fmt, uint32_t fmtBytes, const uint8_t* data, uint32_t bytes, Converted& out) {
  const uint32_t channels = U16(fmt + 2), align = U16(fmt + 12);
  if (channels == 0 || channels > 2 || align < 7 * channels || fmtBytes < 22) return -10310;
  const uint32_t perBlock = U16(fmt + 18), coefCount = U16(fmt + 20);
  if (coefCount == 0 || fmtBytes < 22 + 4 * static_cast<uint64_t>(coefCount) || perBlock < 2) return -10310;
  // The nibbles must fit in the block after its headers: mono with align 256 allows at most (256 -
  // 7) * 2 + 2 = 500 samples per block.
  if (perBlock - 2 > static_cast<uint64_t>(align - 7 * channels) * 2 / channels) return -10310;
  std::vector<int32_t> c1(coefCount), c2(coefCount);
  for (uint32_t i = 0; i < coefCount; ++i) {
    c1[i] = static_cast<int16_t>(U16(fmt + 22 + 4 * i));
    c2[i] = static_cast<int16_t>(U16(fmt + 24 + 4 * i));
  }
  for (uint64_t pos = 0; pos + align <= bytes; pos += align) {
    const uint8_t* b = data + pos;
    int32_t coef1[2], coef2[2], delta[2], s1[2], s2[2];
    for (uint32_t c = 0; c < channels; ++c) {
      const uint32_t pred = b[c];
      // A predictor number beyond the coefficient table fails the whole conversion, even after
      // earlier good blocks.
      if (pred >= coefCount) return -10310;
      coef1[c] = c1[pred];
      coef2[c] = c2[pred];
      delta[c] = static_cast<int16_t>(U16(b + channels + 2 * c));
      s1[c] = static_cast<int16_t>(U16(b + 3 * channels + 2 * c));
      s2[c] = static_cast<int16_t>(U16(b + 5 * channels + 2 * c));
    }
    // The older header sample comes out first, then the newer one, before the nibbles.
    for (uint32_t c = 0; c < channels; ++c) out.samples.push_back(static_cast<int16_t>(s2[c]));
    for (uint32_t c = 0; c < channels; ++c) out.samples.push_back(static_cast<int16_t>(s1[c]));
    const uint8_t* p = b + 7 * channels;
    const uint32_t nibbles = (perBlock - 2) * channels;
    for (uint32_t i = 0; i < nibbles; ++i) {
      const uint32_t c = i % channels;
      // High nibble first; `i` counts across channels, so stereo nibbles alternate between left
      // and right.
      const uint8_t nibble = (i & 1) ? p[i / 2] & 0x0F : p[i / 2] >> 4;
      const int32_t step = delta[c];
      // Real streams keep the step far below this bound; a damaged one
      // could otherwise grow it past 32 bits.
      delta[c] = static_cast<int32_t>(std::clamp<int64_t>((int64_t{kMsAdapt[nibble]} * step) >> 8, 16, 1 << 24));
      // The coefficients are scaled by 256, hence the shift by 8.
      const int32_t predicted = (s1[c] * coef1[c] + s2[c] * coef2[c]) >> 8;
      const int32_t signedNibble = nibble & 8 ? nibble - 16 : nibble;
      // The step used is the one from before this nibble's adaptation.
      const int32_t v = std::clamp(predicted + signedNibble * step, -32768, 32767);
      s2[c] = s1[c];
      s1[c] = v;
      out.samples.push_back(static_cast<int16_t>(v));
    }
  }
  return 0;
}

// NaN becomes silence; 0.5 gives 16384 and 1.0 gives 32768, clamped to 32767.
int16_t FloatToS16(double x) {
  if (std::isnan(x)) return 0;
  return static_cast<int16_t>(std::clamp<double>(std::nearbyint(x * 32768.0), -32768.0, 32767.0));
}

const uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace

// Unlike ReadWav's first walk, this one takes the first "fmt " and the first "data" in either
// order, and stops as soon as it has both.
int32_t FindWavChunks(const uint8_t* file, uint32_t size, const uint8_t** format, uint32_t* formatBytes,
                      const uint8_t** data, uint32_t* dataBytes) {
  *format = *data = nullptr;
  *formatBytes = *dataBytes = 0;
  if (size < 12 || !Id(file, "RIFF") || !Id(file + 8, "WAVE")) return 0;
  const uint64_t end = WalkEnd(file, size);
  for (uint64_t pos = 12; pos + 8 <= end;) {
    const uint64_t chunkSize = U32(file + pos + 4);
    // The size is cut to the bytes in the file, not to the RIFF end.
    const uint64_t present = std::min<uint64_t>(chunkSize, size - (pos + 8));
    if (!*format && Id(file + pos, "fmt ")) {
      if (present < 16) return 0;
      *format = file + pos + 8;
      *formatBytes = static_cast<uint32_t>(present);
    } else if (!*data && Id(file + pos, "data")) {
      *data = file + pos + 8;
      *dataBytes = static_cast<uint32_t>(present);
    }
    if (*format && *data) break;
    // The step uses the declared size, so a chunk running past the file ends the walk at the next
    // test.
    pos += 8 + chunkSize + (chunkSize & 1);
  }
  if (*format && *data) {
    const uint32_t align = U16(*format + 12);
    // Only whole blocks are kept: 1001 bytes with an align of 4 becomes 1000.
    if (align) *dataBytes -= *dataBytes % align;
  }
  return 1;
}

int32_t ConvertWavData(const uint8_t* fmt, uint32_t fmtBytes, const uint8_t* data, uint32_t bytes,
                       std::unique_ptr<uint8_t[]>& out, uint32_t* outBytes) {
  if (fmtBytes < 16) return -10310;
  uint16_t tag = U16(fmt);
  const uint32_t channels = U16(fmt + 2);
  uint32_t bits = U16(fmt + 14);
  if (tag == WAV_TAG_EXTENSIBLE) {
    // An extensible block needs its 40 bytes and a subtype whose tail matches; its real tag is the
    // 16-bit subtype head at byte 24, and only PCM and float pass.
    if (fmtBytes < 40 || memcmp(fmt + 26, kSubtypeTail, 14) != 0) return -10200;
    tag = U16(fmt + 24);
    if (tag != WAV_TAG_PCM && tag != WAV_TAG_FLOAT) return -10200;
  }
  if (channels == 0 || channels > 8) return -10310;
  Converted c;
  int32_t r = 0;
  switch (tag) {
    case WAV_TAG_PCM: {
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return -10310;
      const uint32_t width = bits / 8;
      for (uint64_t i = 0; i + width <= bytes; i += width) {
        const uint8_t* p = data + i;
        // Wider PCM keeps only the top two bytes of each little-endian sample; 8-bit is unsigned
        // around 128, so 0x80 gives 0 and 0xFF gives 32512.
        int32_t v = bits == 8 ? (p[0] - 128) << 8 : static_cast<int16_t>(p[width - 2] | p[width - 1] << 8);
        c.samples.push_back(static_cast<int16_t>(v));
      }
      break;
    }
    case WAV_TAG_FLOAT:
      if (bits == 32) {
        for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
          float f;
          memcpy(&f, data + i, 4);
          c.samples.push_back(FloatToS16(f));
        }
      } else if (bits == 64) {
        for (uint64_t i = 0; i + 8 <= bytes; i += 8) {
          double d;
          memcpy(&d, data + i, 8);
          c.samples.push_back(FloatToS16(d));
        }
      } else {
        return -10310;
      }
      break;
    case WAV_TAG_ALAW:
    case WAV_TAG_MULAW:
      if (bits != 8) return -10310;
      for (uint32_t i = 0; i < bytes; ++i) c.samples.push_back(tag == WAV_TAG_ALAW ? AlawToLinear(data[i]) : UlawToLinear(data[i]));
      break;
    case WAV_TAG_IMAADPCM:
      if (bits != 4) return -10310;
      r = DecodeIma(fmt, fmtBytes, data, bytes, c);
      break;
    case WAV_TAG_MSADPCM:
      if (bits != 4) return -10310;
      r = DecodeMsAdpcm(fmt, fmtBytes, data, bytes, c);
      break;
    default:
      return -10200;
  }
  if (r < 0) return r;
  // A trailing part of a frame is dropped: 5 samples in stereo leave 4.
  c.samples.resize(c.samples.size() - c.samples.size() % channels);
  const uint64_t n = static_cast<uint64_t>(c.samples.size()) * 2;
  // Keeps n plus the 1024 spare bytes within 32 bits.
  if (n > 0xFFFFFFFFu - 1024) return -10310;
  // The buffer is n plus 1024 zeroed bytes, of which only n are reported as PCM.
  out.reset(new (std::nothrow) uint8_t[n + 1024]);
  if (!out) return -10220;
  memset(out.get(), 0, n + 1024);
  for (size_t i = 0; i < c.samples.size(); ++i) {
    // Written little-endian byte by byte, whatever the host order.
    out[2 * i] = static_cast<uint8_t>(c.samples[i]);
    out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(c.samples[i]) >> 8);
  }
  *outBytes = static_cast<uint32_t>(n);
  return 0;
}

int32_t ReadWav(const uint8_t* file, uint32_t size, WavSource& out) {
  out = WavSource{};
  // Each failure has its own code, listed with ReadWav's declaration.
  if (size < 12 || !Id(file, "RIFF")) return -10040;
  if (!Id(file + 8, "WAVE")) return -10050;
  const uint64_t end = WalkEnd(file, size);
  Chunk fmtChunk, dataChunk;
  if (!FindChunk(file, 12, end, "fmt ", fmtChunk)) return -10060;
  // The data chunk is searched only from after the format chunk, so a file with "data" first fails
  // here.
  if (!FindChunk(file, fmtChunk.next, end, "data", dataChunk)) return -10080;
  // The format block: only the bytes present, never more than the chunk.
  const uint32_t fmtBytes = static_cast<uint32_t>(std::min<uint64_t>(fmtChunk.size, size - fmtChunk.start));
  // A zeroed local copy of at most 64 bytes, used only for the tag.
  uint8_t fmt[64] = {};
  memcpy(fmt, file + fmtChunk.start, std::min<uint32_t>(fmtBytes, sizeof fmt));
  const uint16_t tag = fmtBytes >= 2 ? U16(fmt) : 0;
  if (tag == WAV_TAG_PCM) {
    const uint8_t *f, *d;
    uint32_t fb, db;
    // PCM takes its pointers from the second walk, so the bytes played point into `file`.
    if (!FindWavChunks(file, size, &f, &fb, &d, &db) || !f || !d) return -10090;
    // The PCM format fields are taken from the file as they stand, without checks.
    out.format = {1, U16(f + 2), U32(f + 4), U32(f + 8), U16(f + 12), U16(f + 14), 0};
    out.pcm = d;
    out.pcmBytes = db;
    return 0;
  }
  if (tag != WAV_TAG_MSADPCM && tag != WAV_TAG_FLOAT && tag != WAV_TAG_ALAW && tag != WAV_TAG_MULAW &&
      tag != WAV_TAG_IMAADPCM && tag != WAV_TAG_EXTENSIBLE)
    return -10200;
  // Larger format blocks (MS ADPCM with many coefficients) are read whole.
  std::vector<uint8_t> block(file + fmtChunk.start, file + fmtChunk.start + fmtBytes);
  if (block.size() < 16) return -10310;
  // A data header that ends the file leaves 0 bytes rather than a wrapped count.
  const uint64_t dataBytes = std::min<uint64_t>(dataChunk.size, size > dataChunk.start ? size - dataChunk.start : 0);
  uint32_t outBytes = 0;
  const int32_t r = ConvertWavData(block.data(), fmtBytes, file + dataChunk.start, static_cast<uint32_t>(dataBytes),
                                   out.convertedData, &outBytes);
  if (r < 0) return r;
  const uint16_t channels = U16(block.data() + 2);
  const uint32_t rate = U32(block.data() + 4);
  // Converted data is always 16-bit: 22050 Hz stereo gives a block align of 4 and 88200 bytes a
  // second.
  out.format = {1, channels, rate, rate * channels * 2u, static_cast<uint16_t>(channels * 2), 16, 0};
  out.pcm = out.convertedData.get();
  out.pcmBytes = outBytes;
  out.converted = 1;
  return 0;
}
