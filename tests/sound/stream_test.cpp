// Streaming: what a channel writes into its buffer, half after half,
// equals the segments of one continuous decode (Ogg) or copy (WAV) that the
// positions select, for a table of formats and positions; the decoder kept
// open between halves writes the bytes a reopen for every half writes.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstring>

#include "media/wav.h"
#include "sound_fixture.h"
#include "tools/ktsynth/synth.h"

namespace {

struct Positions {
  const char* name;
  int32_t start, loop, end;  // ms; -1 end: not given
  int32_t passes;            // 0 endless
};

const Positions kPositions[] = {
    {"whole, once", 0, 0, -1, 1},
    {"from 300 ms, twice", 300, 0, -1, 2},
    {"leading silence, loop 200..1000, three passes", -250, 200, 1000, 3},
    {"start at the length is refused", 5000, 0, -1, 1},
    {"start past the end plays from 0", 1200, 100, 900, 2},
    {"endless loop 500..1100", 0, 500, 1100, 0},
};

// The continuous decode of an Ogg file in memory.
std::string DecodeWhole(const std::string& file) {
  OggVorbis_File vf;
  FILE* in = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
  EXPECT_EQ(ov_open_callbacks(in, &vf, nullptr, 0, OV_CALLBACKS_NOCLOSE), 0);
  std::string out;
  char buffer[4096];
  int bitstream = 0;
  for (;;) {
    const long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);  // NOLINT
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ov_clear(&vf);
  fclose(in);
  return out;
}

struct Source {
  std::string name;   // file name with extension
  std::string file;
  std::string pcm;    // the continuous decode or copy
  uint32_t rate, align;
  int64_t lengthMs;
  bool ogg;
  uint16_t bits = 16;
};

Source WavSourceOf(uint16_t channels, uint32_t rate, uint16_t bits) {
  Source s;
  s.name = Numbered("w", channels * 1000000 + rate * 10 + bits / 8) + ".wav";
  s.file = ktsynth::PcmWav(ktsynth::Melody(rate, channels, 1500, rate % 7), channels, rate, bits);
  WavSource w;
  EXPECT_EQ(ReadWav(reinterpret_cast<const uint8_t*>(s.file.data()), static_cast<uint32_t>(s.file.size()), w), 0);
  s.pcm.assign(reinterpret_cast<const char*>(w.pcm), w.pcmBytes);
  s.rate = rate;
  s.align = static_cast<uint32_t>(channels * bits / 8);
  s.lengthMs = static_cast<int64_t>(static_cast<double>(w.pcmBytes) / (s.align * rate) * 1000.0);
  s.ogg = false;
  s.bits = bits;
  return s;
}

Source OggSourceOf(uint16_t channels, uint32_t rate) {
  Source s;
  s.name = Numbered("o", channels * 1000000 + rate) + ".ogg";
  s.file = ktsynth::OggVorbis(ktsynth::Melody(rate, channels, 1500, 3), channels, rate);
  s.pcm = DecodeWhole(s.file);
  s.rate = rate;
  s.align = channels * 2u;
  OggVorbis_File vf;
  FILE* in = fmemopen(const_cast<char*>(s.file.data()), s.file.size(), "rb");
  EXPECT_EQ(ov_open_callbacks(in, &vf, nullptr, 0, OV_CALLBACKS_NOCLOSE), 0);
  s.lengthMs = static_cast<int64_t>(ov_time_total(&vf, -1) * 1000.0);
  ov_clear(&vf);
  fclose(in);
  s.ogg = true;
  return s;
}

// Plays the source with the positions and returns what the channel wrote.
std::string Stream(const Source& s, const Positions& p, size_t want) {
  SoundFixture f;
  HalfCapture capture;
  f.AddFile(s.name, s.file);
  TreeNode* node = f.Node("S0/x");
  EXPECT_EQ(f.Load(node, s.name), 0);
  f.Post(node, SOUND_CMD_START_POS, p.start);
  f.Post(node, SOUND_CMD_LOOP_START, p.loop);
  if (p.end >= 0) f.Post(node, SOUND_CMD_END_POS, p.end);
  f.Post(node, SOUND_CMD_LOOP_COUNT, p.passes);
  f.Post(node, SOUND_CMD_PLAY, 0);
  for (int i = 0; i < 600 && capture.bytes[ChannelOf(node)].size() < want; ++i) EXPECT_EQ(f.Step(20), 0);
  return capture.bytes[ChannelOf(node)];
}

struct Segment {
  int64_t from, length;
};

// The segments the positions select, by the channel's own millisecond
// arithmetic: a pass from ms m to the end covers bytes m x bps / 1000 (the
// source offset rounded down to a frame) for (end - m) x bps / 1000 bytes
// rounded down to frames.
std::vector<Segment> Segments(const Source& s, const Positions& p, int32_t count, int64_t* silence) {
  const int64_t bps = static_cast<int64_t>(s.align) * s.rate;
  int64_t end = p.end < 0 || p.end > s.lengthMs ? s.lengthMs : p.end;
  int64_t start = p.start < s.lengthMs ? p.start : 0;
  int64_t loop = p.loop < s.lengthMs ? p.loop : 0;
  if (start >= end) start = 0;
  if (loop >= end) loop = 0;
  const int64_t endBytes = end * bps / 1000;
  *silence = 0;
  std::vector<Segment> out;
  auto pass = [&](int64_t ms, int64_t lead) {
    const int64_t d = ms * bps / 1000;
    int64_t from = std::max<int64_t>(ms, 0) * bps / 1000;
    if (s.ogg) from = static_cast<int64_t>(std::max<int64_t>(ms, 0) / 1000.0 * s.rate) * s.align;
    from -= from % s.align;
    int64_t length = endBytes - (d + lead);
    length -= length % s.align;
    out.push_back({from, length});
  };
  if (start < 0) {
    *silence = (-start) * bps / 1000;
    *silence -= *silence % s.align;
  }
  pass(start, *silence);
  const int32_t passes = p.passes == 0 ? count : p.passes;
  for (int32_t i = 1; i < passes && i < count; ++i) pass(loop, 0);
  return out;
}

// Checks the stream against the segments. Ogg passes may end up to 32
// bytes early (a request under 32 bytes ends a pass); the length that
// lets the next segment match is taken.
void ExpectSegments(const std::string& got, const Source& s, const std::vector<Segment>& segs, int64_t silence,
                    bool endsInSilence) {
  // The format's silence: 0x80 for 8-bit data.
  const char silenceByte = s.bits == 8 ? static_cast<char>(0x80) : 0;
  size_t pos = 0;
  for (int64_t i = 0; i < silence; ++i, ++pos) ASSERT_EQ(got[pos], silenceByte) << "leading silence at " << pos;
  const int64_t slack = s.ogg ? 32 : 0;
  // Endless: the last segment only shows where the one before ended.
  const size_t checked = endsInSilence ? segs.size() : segs.size() - 1;
  for (size_t k = 0; k < checked; ++k) {
    const Segment& seg = segs[k];
    const int64_t sure = std::max<int64_t>(seg.length - slack, 0);
    ASSERT_LE(pos + sure, got.size()) << "segment " << k;
    ASSERT_LE(seg.from + sure, static_cast<int64_t>(s.pcm.size()));
    ASSERT_TRUE(memcmp(got.data() + pos, s.pcm.data() + seg.from, sure) == 0) << "segment " << k;
    int64_t length = seg.length;
    if (slack) {
      // The next segment's start (or silence) decides where this one ended.
      const std::string next = k + 1 < segs.size() ? s.pcm.substr(segs[k + 1].from, 64) : std::string(64, silenceByte);
      length = -1;
      for (int64_t l = seg.length; l >= sure; l -= s.align) {
        if (pos + l + 64 <= got.size() && memcmp(got.data() + pos + l, next.data(), 64) == 0 &&
            memcmp(got.data() + pos, s.pcm.data() + seg.from, l) == 0) {
          length = l;
          break;
        }
      }
      ASSERT_GE(length, 0) << "segment " << k << " has no end the next one follows";
    }
    pos += length;
  }
  if (endsInSilence) {
    ASSERT_LT(pos, got.size());
    for (size_t i = pos; i < got.size(); ++i) ASSERT_EQ(got[i], silenceByte) << "closing silence at " << i;
  }
}

void RunTable(const Source& s) {
  for (const Positions& p : kPositions) {
    SCOPED_TRACE(std::string(s.name) + ": " + p.name);
    int64_t silence = 0;
    const int32_t count = p.passes == 0 ? 5 : 4;
    const auto segs = Segments(s, p, count, &silence);
    int64_t total = silence;
    for (const Segment& seg : segs) total += seg.length;
    const bool ends = p.passes != 0;
    const size_t want = static_cast<size_t>(total) + (ends ? s.align * s.rate / 2 : 0);
    const std::string got = Stream(s, p, want);
    ExpectSegments(got, s, segs, silence, ends);
  }
}

}  // namespace

TEST(SoundStreaming, WavHalvesEqualTheCopy) {
  for (const auto& [channels, rate, bits] : std::vector<std::tuple<uint16_t, uint32_t, uint16_t>>{
           {1, 8000, 8}, {2, 22050, 8}, {1, 11025, 16}, {2, 44100, 16}, {2, 48000, 16}}) {
    RunTable(WavSourceOf(channels, rate, bits));
  }
}

TEST(SoundStreaming, OggHalvesEqualTheContinuousDecode) {
  RunTable(OggSourceOf(2, 44100));
  RunTable(OggSourceOf(1, 48000));
}

// The decoder kept open between halves writes exactly what a reopen and a
// sample seek for every half writes.
TEST(SoundStreaming, KeptOpenDecoderEqualsReopenPerHalf) {
  const Source s = OggSourceOf(2, 44100);
  for (const Positions& p : kPositions) {
    SCOPED_TRACE(p.name);
    g_soundReopenEachHalf = false;
    const std::string kept = Stream(s, p, 600000);
    g_soundReopenEachHalf = true;
    const std::string reopened = Stream(s, p, 600000);
    g_soundReopenEachHalf = false;
    ASSERT_GE(kept.size(), 200000u);
    EXPECT_TRUE(kept == reopened);
  }
}
