// The RIFF reader over chunk layouts, and the converter against sox
// decoding the same files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "media/wav.h"
#include "support/test_platform.h"
#include "tools/ktsynth/synth.h"

namespace {

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string Chunk(const std::string& id, const std::string& body, int64_t declared = -1) {
  std::string s = id + U32(declared < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(declared)) + body;
  if (body.size() & 1) s.push_back(0);
  return s;
}
std::string Riff(const std::string& chunks, int64_t declared = -1, const std::string& form = "WAVE") {
  return "RIFF" + U32(declared < 0 ? static_cast<uint32_t>(chunks.size() + 4) : static_cast<uint32_t>(declared)) +
         form + chunks;
}
std::string Fmt16(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t tag = 1) {
  std::string s;
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  auto put16 = [&s](uint16_t v) { s.push_back(static_cast<char>(v)), s.push_back(static_cast<char>(v >> 8)); };
  put16(tag);
  put16(channels);
  s += U32(rate);
  s += U32(rate * align);
  put16(align);
  put16(bits);
  return s;
}

int32_t Read(const std::string& file, WavSource& out) {
  return ReadWav(reinterpret_cast<const uint8_t*>(file.data()), static_cast<uint32_t>(file.size()), out);
}

}  // namespace

// Layouts and their results: extra chunks, odd sizes, "data" before "fmt ",
// truncated data, a RIFF size beyond the file, short format chunks. The
// walks never leave the file.
TEST(WavReader, ChunkLayouts) {
  const std::string fmt = Fmt16(2, 22050, 16);
  const std::string pcm(400, '\x11');
  const struct Case {
    const char* name;
    std::string file;
    int32_t result;
    uint32_t pcmBytes;
  } cases[] = {
      {"plain", Riff(Chunk("fmt ", fmt) + Chunk("data", pcm)), 0, 400},
      {"extra chunks", Riff(Chunk("LIST", "abc") + Chunk("fmt ", fmt) + Chunk("fact", "1234") + Chunk("data", pcm)), 0,
       400},
      {"odd chunk padded", Riff(Chunk("fmt ", fmt) + Chunk("junk", "xyz") + Chunk("data", pcm)), 0, 400},
      {"data before fmt", Riff(Chunk("data", pcm) + Chunk("fmt ", fmt)), -10080, 0},
      {"no fmt", Riff(Chunk("data", pcm)), -10060, 0},
      {"no data", Riff(Chunk("fmt ", fmt)), -10080, 0},
      {"not RIFF", "RIFX" + Riff(Chunk("fmt ", fmt)).substr(4), -10040, 0},
      {"not WAVE", Riff(Chunk("fmt ", fmt) + Chunk("data", pcm), -1, "AVI "), -10050, 0},
      {"too short", "RIF", -10040, 0},
      {"truncated data: cut to whole frames", Riff(Chunk("fmt ", fmt) + Chunk("data", pcm, 100000)).substr(0, 8 + 4 + 24 + 8 + 203),
       0, 200},
      {"RIFF size beyond the file", Riff(Chunk("fmt ", fmt) + Chunk("data", pcm), 0x7FFFFFF0), 0, 400},
      {"RIFF size ends before data", Riff(Chunk("fmt ", fmt) + Chunk("data", pcm), 4 + 24), -10080, 0},
      {"fmt of 14 bytes", Riff(Chunk("fmt ", fmt.substr(0, 14)) + Chunk("data", pcm)), -10090, 0},
      {"fmt beyond the file", Riff(Chunk("fmt ", fmt, 0xFFFFFFF0)), -10080, 0},
      {"huge chunk before fmt", Riff(Chunk("junk", "", 0xFFFFFFF0) + Chunk("fmt ", fmt) + Chunk("data", pcm)), -10060, 0},
      {"unknown tag", Riff(Chunk("fmt ", Fmt16(1, 8000, 8, 0x55)) + Chunk("data", pcm)), -10200, 0},
  };
  for (const Case& c : cases) {
    WavSource out;
    EXPECT_EQ(Read(c.file, out), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(out.pcmBytes, c.pcmBytes) << c.name;
      EXPECT_EQ(out.converted, 0) << c.name;
      EXPECT_EQ(out.format.samplesPerSec, 22050u) << c.name;
    }
  }
}

namespace {

std::string Sox(const TempFolder& dir, const std::string& args) {
  const std::string out = dir.path + "/out.raw";
  const std::string cmd = "sox -D " + args + " -t raw -e signed-integer -b 16 -L " + out + " 2>/dev/null";
  if (system(cmd.c_str()) != 0) return "<sox failed>";
  return ReadRealFile(out);
}

bool HaveSox() { return system("sox --version >/dev/null 2>&1") == 0; }

}  // namespace

// Every format the converter takes decodes as sox decodes it: exactly for
// G.711 and the ADPCMs, within 1 LSB for float (sox rounds half up, we
// round half to even).
TEST(WavConverter, EqualsSoxDecoding) {
  if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
  TempFolder dir;
  struct Case {
    const char* name;
    std::string file;  // the WAV to read (by us and by sox)
    int tolerance;
  };
  std::vector<Case> cases;
  for (uint16_t channels : {1, 2}) {
    const auto samples = ktsynth::Melody(11025, channels, 700, channels);
    cases.push_back({"A-law", ktsynth::AlawWav(samples, channels, 11025), 0});
    cases.push_back({"mu-law", ktsynth::MulawWav(samples, channels, 11025), 0});
    cases.push_back({"IMA ADPCM", ktsynth::ImaAdpcmWav(samples, channels, 11025), 0});
    cases.push_back({"float", ktsynth::FloatWav(samples, channels, 11025), 1});
    // MS ADPCM and a float of sox's own making, from our 16-bit PCM.
    const std::string pcm = dir.Write(Numbered("pcm", channels) + ".wav", ktsynth::PcmWav(samples, channels, 11025, 16));
    for (const char* encoding : {"ms-adpcm", "floating-point"}) {
      const std::string made = dir.path + "/" + encoding + Numbered("", channels) + ".wav";
      ASSERT_EQ(system(("sox -D " + pcm + " -e " + encoding + " " + made).c_str()), 0);
      cases.push_back({encoding, ReadRealFile(made), encoding[0] == 'f' ? 1 : 0});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WavSource out;
    ASSERT_EQ(Read(c.file, out), 0);
    EXPECT_EQ(out.converted, 1);
    EXPECT_EQ(out.format.bitsPerSample, 16);
    const std::string path = dir.Write("in.wav", c.file);
    const std::string want = Sox(dir, path);
    ASSERT_NE(want, "<sox failed>");
    const std::string got(reinterpret_cast<const char*>(out.pcm), out.pcmBytes);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i + 1 < got.size(); i += 2) {
      const int16_t a = static_cast<int16_t>(static_cast<uint8_t>(got[i]) | static_cast<uint8_t>(got[i + 1]) << 8);
      const int16_t b = static_cast<int16_t>(static_cast<uint8_t>(want[i]) | static_cast<uint8_t>(want[i + 1]) << 8);
      worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

// Extensible files carry PCM or float inside; anything else inside is a
// format the converter does not take. An MS ADPCM format whose coefficient
// table does not fit its chunk cannot be converted.
TEST(WavConverter, ExtensibleAndBrokenFormats) {
  const auto samples = ktsynth::Melody(8000, 1, 100);
  std::string pcmData;
  for (int16_t v : samples) pcmData.push_back(static_cast<char>(v)), pcmData.push_back(static_cast<char>(v >> 8));
  auto extensible = [&](uint16_t subtag) {
    std::string extra;
    extra += std::string("\x10\x00", 2);           // valid bits
    extra += U32(4);                               // channel mask
    extra += std::string(1, static_cast<char>(subtag)) + std::string(1, '\0');
    extra += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    return ktsynth::Wav(0xFFFE, 1, 8000, 16, 2, pcmData, extra, true);
  };
  WavSource out;
  EXPECT_EQ(Read(extensible(1), out), 0);
  EXPECT_EQ(out.converted, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pcm), out.pcmBytes), pcmData);
  EXPECT_EQ(Read(extensible(2), out), -10200);
  std::string shortTable;
  shortTable += std::string("\xF4\x01", 2);  // samples per block
  shortTable += std::string("\x07\x00", 2);  // seven coefficient pairs, none present
  EXPECT_EQ(Read(ktsynth::Wav(2, 1, 8000, 4, 256, std::string(512, '\0'), shortTable, true), out), -10310);
  EXPECT_EQ(Read(ktsynth::Wav(6, 1, 8000, 16, 2, std::string(64, '\0')), out), -10310);  // A-law of 16 bits
}
