// Streaming: what a channel writes into its buffer, half after half,
// equals the segments of one continuous decode (Ogg) or copy (WAV) that the
// positions select on frame positions, for a table of formats and positions
// (lengths that are no whole number of milliseconds among them); the
// decoder kept open between halves writes the bytes a reopen for every
// half writes.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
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
  s.file = ktsynth::PcmWav(ktsynth::Melody(rate, channels, 1499, rate % 7), channels, rate, bits);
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
  s.file = ktsynth::OggVorbis(ktsynth::Melody(rate, channels, 1499, 3), channels, rate);
  s.pcm = DecodeOggWhole(s.file);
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

// The segments the positions select, on frame positions: a position of m
// ms is frame m x rate / 1000, the length in ms or more is the end of the
// last frame, and a negative start is that many ms of silence (rounded
// down to a frame) before a pass from frame 0.
std::vector<Segment> Segments(const Source& s, const Positions& p, int32_t count, int64_t* silence) {
  const int64_t bps = static_cast<int64_t>(s.align) * s.rate;
  const int64_t total = static_cast<int64_t>(s.pcm.size()) / s.align * s.align;
  auto bytesAt = [&](int64_t ms) { return ms >= s.lengthMs ? total : ms * s.rate / 1000 * s.align; };
  int64_t end = p.end < 0 || p.end > s.lengthMs ? s.lengthMs : p.end;
  int64_t start = p.start < s.lengthMs ? p.start : 0;
  int64_t loop = p.loop < s.lengthMs ? p.loop : 0;
  if (start >= end) start = 0;
  if (loop >= end) loop = 0;
  const int64_t endBytes = bytesAt(end);
  *silence = 0;
  if (start < 0) {
    *silence = (-start) * bps / 1000;
    *silence -= *silence % s.align;
  }
  std::vector<Segment> out;
  auto pass = [&](int64_t ms) {
    const int64_t from = bytesAt(std::max<int64_t>(ms, 0));
    out.push_back({from, endBytes - from});
  };
  pass(start);
  const int32_t passes = p.passes == 0 ? count : p.passes;
  for (int32_t i = 1; i < passes && i < count; ++i) pass(loop);
  return out;
}

// Checks the stream against the segments, byte for byte: each pass follows
// the one before without a byte lost or repeated.
void ExpectSegments(const std::string& got, const Source& s, const std::vector<Segment>& segs, int64_t silence,
                    bool endsInSilence) {
  // The format's silence: 0x80 for 8-bit data.
  const char silenceByte = s.bits == 8 ? static_cast<char>(0x80) : 0;
  size_t pos = 0;
  for (int64_t i = 0; i < silence; ++i, ++pos) ASSERT_EQ(got[pos], silenceByte) << "leading silence at " << pos;
  // Endless: the last segment only shows where the one before ended.
  const size_t checked = endsInSilence ? segs.size() : segs.size() - 1;
  for (size_t k = 0; k < checked; ++k) {
    const Segment& seg = segs[k];
    ASSERT_LE(pos + seg.length, got.size()) << "segment " << k;
    ASSERT_LE(seg.from + seg.length, static_cast<int64_t>(s.pcm.size()));
    ASSERT_TRUE(memcmp(got.data() + pos, s.pcm.data() + seg.from, seg.length) == 0) << "segment " << k;
    pos += seg.length;
  }
  if (endsInSilence) {
    ASSERT_LT(pos, got.size());
    for (size_t i = pos; i < got.size(); ++i) ASSERT_EQ(got[i], silenceByte) << "closing silence at " << i;
  } else {
    const Segment& last = segs.back();
    ASSERT_LE(pos + s.align, got.size());
    ASSERT_TRUE(memcmp(got.data() + pos, s.pcm.data() + last.from, std::min<size_t>(last.length, got.size() - pos)) == 0)
        << "the last pass";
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

// A looped cosine whose period (44 frames) divides the file's 22,044 frames
// (a length of 499.86 ms) plays on without a seam: the output is the
// continuous cosine across every loop point, sample for sample (the Ogg
// file: its decode repeated), and the position count goes back exactly
// where the decoder did.
TEST(SoundStreaming, LoopsAreSeamless) {
  const uint32_t frames = 22044, period = 44;
  std::vector<int16_t> cosine(static_cast<size_t>(frames) * 2);
  for (uint32_t f = 0; f < frames; ++f)
    cosine[2 * f] = cosine[2 * f + 1] = static_cast<int16_t>(std::lround(16000.0 * std::cos(2 * M_PI * f / period)));
  const std::string ogg = ktsynth::OggVorbis(cosine, 2, 44100);
  const std::string decoded = DecodeOggWhole(ogg);
  ASSERT_EQ(decoded.size(), static_cast<size_t>(frames) * 4);
  std::string pcm(reinterpret_cast<const char*>(cosine.data()), cosine.size() * 2);
  for (const auto& [name, loop] : {std::pair<std::string, std::string>{"a.wav", pcm}, {"a.ogg", decoded}}) {
    SCOPED_TRACE(name);
    SoundFixture f;
    f.AddFile("a.wav", ktsynth::PcmWav(cosine, 2, 44100, 16));
    f.AddFile("a.ogg", ogg);
    TreeNode* node = f.Node("S0/x");
    SoundChannel* c = ChannelOf(node);
    ASSERT_EQ(f.Load(node, name), 0);
    EXPECT_EQ(c->lengthMs, 499);
    f.Post(node, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Step(3), 0);
    const size_t at = f.output.size();
    ASSERT_EQ(f.Steps(140), 0);  // 2.8 s: five loop points
    const size_t samples = f.output.size() - at;
    ASSERT_GE(samples, static_cast<size_t>(frames) * 2 * 5);
    const int16_t* want = reinterpret_cast<const int16_t*>(loop.data());
    for (size_t i = 0; i < samples; ++i)
      ASSERT_EQ(f.output[at + i], want[i % (static_cast<size_t>(frames) * 2)]) << "sample " << i;
    EXPECT_EQ(c->state.load(), SOUND_PLAYING);
    EXPECT_EQ(c->playsDone, static_cast<int32_t>((f.output.size() - at) / 2 / frames));
  }
}
