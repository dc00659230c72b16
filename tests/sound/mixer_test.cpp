// The mixer against its reference model, the level, pan and frequency
// conversions, the buffer calls' limits and the cursors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "media/mixer.h"
#include "media/sound.h"
#include "mix_reference.h"

namespace {

// Releases each buffer Make registered when the test ends, even when an assertion returns early
// from it.
struct Buffers {
  std::vector<MixBuffer*> list;
  ~Buffers() {
    for (MixBuffer* b : list) MixRelease(b);
  }
};

// Mirrors a model source as a PCM buffer (tag 1) with block align channels*bits/8 and byte rate
// rate*align, e.g. 4 and 176400 for stereo 16-bit at 44100 Hz. The buffer is the data's exact size
// and carries the source's volume and pan, so mixer and model start alike.
MixBuffer* Make(Buffers& owned, const RefSource& s, uint8_t order = MIX_ORDER_WAV) {
  const uint16_t align = static_cast<uint16_t>(s.channels * s.bits / 8);
  MixFormat f{1, static_cast<uint16_t>(s.channels), s.rate, s.rate * align, align, static_cast<uint16_t>(s.bits), 0};
  MixBuffer* b = nullptr;
  EXPECT_EQ(MixCreateBuffer(f, static_cast<uint32_t>(s.data.size()), order, &b), MIX_OK);
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  // The copy takes only the first region, so it relies on a lock from offset 0 over the exact
  // buffer size not wrapping.
  EXPECT_EQ(MixLock(b, 0, static_cast<uint32_t>(s.data.size()), &p1, &n1, &p2, &n2), MIX_OK);
  memcpy(p1, s.data.data(), n1);
  MixUnlock(b);
  MixSetVolume(b, s.volume);
  MixSetPan(b, s.pan);
  owned.list.push_back(b);
  return b;
}

// The bytes come from a seeded mt19937, so each seed gives the same data on every run; the size is
// frames*channels*bits/8, e.g. 3000 stereo 16-bit frames make 12000 bytes. Volume and pan stay 0.
RefSource Noise(uint32_t channels, uint32_t bits, uint32_t rate, uint32_t frames, uint32_t seed) {
  RefSource s;
  s.channels = channels;
  s.bits = bits;
  s.rate = rate;
  std::mt19937 gen(seed);
  s.data.resize(static_cast<size_t>(frames) * channels * bits / 8);
  for (auto& b : s.data) b = static_cast<uint8_t>(gen());
  return s;
}

}  // namespace

// Levels clamp to -10000 below 0 and to 0 from 256 up; pans outside 0..512 give 0. A frequency
// value f scales the rate by 0.5 + f/512, rounded: 11025 at 128 is 8268.75, so 8269; outside
// 0..512 the rate stays as it is.
TEST(SoundConversions, LevelPanAndFrequencyTables) {
  const struct {
    int32_t level, hundredths;
  } levels[] = {{0, -10000}, {1, -9632}, {2, -8428}, {16, -4816}, {64, -2408}, {128, -1204},
                {192, -499}, {255, -6},  {256, 0},   {300, 0},     {-5, -10000}, {INT32_MIN, -10000}};
  for (const auto& t : levels) EXPECT_EQ(LevelToHundredths(t.level), t.hundredths) << t.level;
  const struct {
    int32_t pan, hundredths;
  } pans[] = {{0, -10000}, {128, -1204}, {256, 0}, {384, 1204}, {512, 10000}, {-1, 0}, {513, 0}};
  for (const auto& t : pans) EXPECT_EQ(PanToHundredths(t.pan), t.hundredths) << t.pan;
  const struct {
    uint32_t rate;
    int32_t f;
    uint32_t hz;
  } freqs[] = {{44100, 0, 22050},   {44100, 128, 33075}, {44100, 384, 55125}, {44100, 512, 66150},
               {11025, 0, 5513},    {11025, 128, 8269},  {11025, 384, 13781}, {11025, 512, 16537},
               {8000, 0, 4000},     {8000, 512, 12000},  {44100, 600, 44100}, {44100, -3, 44100}};
  for (const auto& t : freqs) EXPECT_EQ(FrequencyToHz(t.rate, t.f), t.hz) << t.rate << " " << t.f;
  EXPECT_EQ(MixGain(-10000), 0);
  EXPECT_EQ(MixGain(0), 65536);
  // Level 128 is -1204 hundredths, and 10^(-1204/2000) is about 0.251.
  EXPECT_NEAR(MixGain(LevelToHundredths(128)) / 65536.0, 0.25, 0.001);
}

// The gain table comes compiled into the program: every entry is the
// formula's, and volumes at and beyond the ends clamp to silence and unity.
TEST(SoundConversions, GainTableEqualsItsFormula) {
  // Only the first five mismatches print a message; the count covers the whole range, so the last
  // check says how many there were.
  int32_t wrong = 0;
  for (int32_t v = -9999; v <= 0; ++v) {
    const int32_t want = static_cast<int32_t>(std::lround(65536.0 * std::pow(10.0, v / 2000.0)));
    if (MixGain(v) != want && ++wrong <= 5) ADD_FAILURE() << "volume " << v << ": " << MixGain(v) << " not " << want;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(MixGain(-10000), 0);
  EXPECT_EQ(MixGain(-20000), 0);
  EXPECT_EQ(MixGain(INT32_MIN), 0);
  EXPECT_EQ(MixGain(1), 65536);
  EXPECT_EQ(MixGain(INT32_MAX), 65536);
}

// Every source kind the channels make, at several levels, pans and rates,
// summed and clamped: the mixer's output equals the model's, sample for
// sample, over blocks of different sizes.
TEST(SoundMixer, MixEqualsTheReferenceModel) {
  struct Case {
    const char* name;
    std::vector<RefSource> sources;
    uint8_t order;
  };
  // The rate also becomes the buffer's format rate in Make, so any rate but 44100 makes both sides
  // interpolate.
  auto with = [](RefSource s, int32_t volume, int32_t pan, uint32_t rateHz) {
    s.volume = volume;
    s.pan = pan;
    s.rate = rateHz;
    return s;
  };
  // One frame at the device rate steps by exactly 1<<32 and reads frame 0 throughout; two frames
  // at 11025 Hz step a quarter frame and interpolate from frame 1 back to frame 0. The 24- and
  // 32-bit cases check that only each sample's top two bytes count.
  std::vector<Case> cases = {
      {"16-bit stereo unity", {with(Noise(2, 16, 44100, 3000, 1), 0, 0, 44100)}, MIX_ORDER_WAV},
      {"16-bit mono level 128 pan left", {with(Noise(1, 16, 44100, 2000, 2), -1204, -1204, 44100)}, MIX_ORDER_WAV},
      {"8-bit mono 11025 Hz", {with(Noise(1, 8, 11025, 1500, 3), -499, 0, 11025)}, MIX_ORDER_WAV},
      {"8-bit stereo 22050 Hz pan right", {with(Noise(2, 8, 22050, 1500, 4), 0, 2408, 22050)}, MIX_ORDER_WAV},
      {"16-bit stereo 48000 Hz", {with(Noise(2, 16, 48000, 4000, 5), -6, 0, 48000)}, MIX_ORDER_WAV},
      {"8-bit stereo unity", {with(Noise(2, 8, 44100, 1100, 13), 0, 0, 44100)}, MIX_ORDER_WAV},
      {"8-bit mono at the device rate", {with(Noise(1, 8, 44100, 900, 14), -700, 300, 44100)}, MIX_ORDER_WAV},
      {"16-bit mono 22050 Hz", {with(Noise(1, 16, 22050, 1300, 15), -200, 0, 22050)}, MIX_ORDER_WAV},
      {"16-bit stereo 11025 Hz, two frames", {with(Noise(2, 16, 11025, 2, 16), 0, 0, 11025)}, MIX_ORDER_WAV},
      {"16-bit stereo 44100 Hz, one frame", {with(Noise(2, 16, 44100, 1, 17), 0, -300, 44100)}, MIX_ORDER_WAV},
      {"24-bit stereo", {with(Noise(2, 24, 44100, 1000, 6), 0, 0, 44100)}, MIX_ORDER_WAV},
      {"32-bit mono 8000 Hz", {with(Noise(1, 32, 8000, 900, 7), 0, 0, 8000)}, MIX_ORDER_WAV},
      {"silent at -10000", {with(Noise(2, 16, 44100, 1000, 8), -10000, 0, 44100)}, MIX_ORDER_WAV},
      {"two loud sources clamp",
       {with(Noise(2, 16, 44100, 1200, 9), 0, 0, 44100), with(Noise(2, 16, 44100, 900, 10), 0, 0, 44100)},
       MIX_ORDER_WAV},
      {"six channels, WAV order", {with(Noise(6, 16, 44100, 700, 11), 0, 0, 44100)}, MIX_ORDER_WAV},
      {"eight channels, Vorbis order", {with(Noise(8, 16, 32000, 700, 12), -1204, 500, 32000)}, MIX_ORDER_VORBIS},
  };
  // Indexed by channel count; 0 to 2 are unused as the model mixes mono and stereo directly. L and
  // R add with weight 2 to one side, C with weight 1 to both, N is dropped: WAV "LRCNLR" gives
  // left = (2*c0 + c2 + 2*c4) / 5. Each Vorbis row holds the same letters at that order's
  // positions.
  const char* const wavFold[9] = {"", "", "", "LRC", "LRLR", "LRCLR", "LRCNLR", "LRCNCLR", "LRCNLRLR"};
  const char* const vorbisFold[9] = {"", "", "", "LCR", "LRLR", "LCRLR", "LCRLRN", "LCRLRCN", "LCRLRLRN"};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffers owned;
    for (RefSource& s : c.sources) {
      // Only the model reads the fold; the mixer gets just the order, so these tables state what
      // each order must mean.
      if (s.channels > 2) s.fold = (c.order == MIX_ORDER_VORBIS ? vorbisFold : wavFold)[s.channels];
      MixPlay(Make(owned, s, c.order));
    }
    // Must equal the 44100 given to RefRender below, or every step would differ.
    MixSetDeviceRate(44100);
    std::vector<int16_t> got;
    // Uneven blocks, one of a single frame, carry the position, its fraction and the loop wrap
    // across render calls; the 7502 frames outlast every source, so each one loops.
    for (uint32_t block : {1024u, 333u, 4096u, 1u, 2048u}) {
      std::vector<int16_t> part(block * 2);
      MixRender(part.data(), block);
      got.insert(got.end(), part.begin(), part.end());
    }
    // RefRender advances each source's pos as it goes, so it renders the whole length in one call.
    const std::vector<int16_t> want = RefRender(c.sources, static_cast<uint32_t>(got.size() / 2), 44100);
    ASSERT_EQ(got.size(), want.size());
    // Reports the first differing index (even for left, odd for right) rather than one failure per
    // sample.
    size_t firstDiff = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i]) {
        firstDiff = i;
        break;
      }
    }
    EXPECT_EQ(firstDiff, got.size()) << "first different sample";
  }
}

// A frequency change applies from the next block and keeps the fractional
// read position; outside 100..200000 Hz the call fails and the rate stays.
TEST(SoundMixer, FrequencyChangesAtBlockBoundaries) {
  Buffers owned;
  RefSource s = Noise(2, 16, 44100, 5000, 21);
  MixBuffer* b = Make(owned, s);
  MixPlay(b);
  std::vector<int16_t> got(2 * 3000);
  // At 44100 Hz the step is exactly 1<<32; at 33075 Hz it is 3/4 of a frame. The two refused calls
  // must leave 33075 in force.
  MixRender(got.data(), 1000);
  EXPECT_EQ(MixSetFrequency(b, 33075), MIX_OK);
  EXPECT_EQ(MixSetFrequency(b, 99), MIX_ERR_INVALIDPARAM);
  EXPECT_EQ(MixSetFrequency(b, 200001), MIX_ERR_INVALIDPARAM);
  MixRender(got.data() + 2000, 2000);
  // ref[0] keeps its pos from the first render, the read position the mixer must carry across the
  // change.
  std::vector<RefSource> ref = {s};
  std::vector<int16_t> want = RefRender(ref, 1000, 44100);
  ref[0].rate = 33075;
  std::vector<int16_t> rest = RefRender(ref, 2000, 44100);
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, want);
}

// Fields as in Make. Accepted: 8 channels, 100 and 200000 Hz, 8 and 32 bits. Refused: a tag other
// than 1, 0 or 9 channels, 12 bits, 99 or 200001 Hz, a block align that is not channels*bits/8,
// and rate 0.
TEST(SoundMixer, FormatsOutsideTheLimitsAreRefused) {
  const struct {
    MixFormat f;
    uint32_t bytes;
    int32_t result;
  } cases[] = {
      {{1, 2, 44100, 176400, 4, 16, 0}, 176400, MIX_OK},
      {{1, 8, 8000, 128000, 16, 16, 0}, 16000, MIX_OK},
      {{1, 1, 100, 100, 1, 8, 0}, 100, MIX_OK},
      {{1, 1, 200000, 800000, 4, 32, 0}, 800000, MIX_OK},
      {{2, 2, 44100, 176400, 4, 16, 0}, 176400, MIX_ERR_INVALIDPARAM},  // not PCM
      {{1, 0, 44100, 0, 0, 16, 0}, 4, MIX_ERR_INVALIDPARAM},
      {{1, 9, 44100, 793800, 18, 16, 0}, 18, MIX_ERR_INVALIDPARAM},
      {{1, 2, 44100, 176400, 4, 12, 0}, 4, MIX_ERR_INVALIDPARAM},
      {{1, 2, 99, 396, 4, 16, 0}, 4, MIX_ERR_INVALIDPARAM},
      {{1, 2, 200001, 800004, 4, 16, 0}, 4, MIX_ERR_INVALIDPARAM},
      {{1, 2, 44100, 176400, 3, 16, 0}, 4, MIX_ERR_INVALIDPARAM},  // block align
      {{1, 2, 0, 0, 4, 16, 0}, 0, MIX_ERR_INVALIDPARAM},
  };
  for (const auto& c : cases) {
    MixBuffer* b = nullptr;
    EXPECT_EQ(MixCreateBuffer(c.f, c.bytes, MIX_ORDER_WAV, &b), c.result) << c.f.channels << " " << c.f.bitsPerSample;
    EXPECT_EQ(b != nullptr, c.result == MIX_OK);
    MixRelease(b);
  }
}

// A new buffer holds its format's silence: 0x80 for 8-bit data, whose 0
// is full negative amplitude.
TEST(SoundMixer, NewBuffersHoldTheirFormatsSilence) {
  // The model reads 8-bit data as (byte - 128) * 256, so 0x80 is its zero; 500 frames of either
  // kind must render as zeros on both sides.
  for (uint16_t bits : {8, 16}) {
    MixFormat f{1, 1, 8000, 8000u * bits / 8, static_cast<uint16_t>(bits / 8), bits, 0};
    MixBuffer* b = nullptr;
    ASSERT_EQ(MixCreateBuffer(f, 800, MIX_ORDER_WAV, &b), MIX_OK);
    uint8_t *p1, *p2;
    uint32_t n1, n2;
    ASSERT_EQ(MixLock(b, 0, 800, &p1, &n1, &p2, &n2), MIX_OK);
    for (uint32_t i = 0; i < n1; ++i) ASSERT_EQ(p1[i], bits == 8 ? 0x80 : 0) << i;
    MixUnlock(b);
    MixPlay(b);
    std::vector<int16_t> out(2 * 500);
    MixRender(out.data(), 500);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    MixRelease(b);
  }
}

// Lock wraps into a second region; the cursors: write is the read position,
// play lags it by the last block; the failure seam fails one call each.
TEST(SoundMixer, LockRegionsCursorsAndFailureSeam) {
  // Four bytes a frame, so 4000 bytes are 1000 frames. A lock at 3000 for 2000 bytes gets the 1000
  // to the end and 1000 from the start.
  MixFormat f{1, 2, 44100, 176400, 4, 16, 0};
  MixBuffer* b = nullptr;
  ASSERT_EQ(MixCreateBuffer(f, 4000, MIX_ORDER_WAV, &b), MIX_OK);
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  ASSERT_EQ(MixLock(b, 3000, 2000, &p1, &n1, &p2, &n2), MIX_OK);
  EXPECT_EQ(n1, 1000u);
  EXPECT_EQ(n2, 1000u);
  MixUnlock(b);
  MixPlay(b);
  std::vector<int16_t> out(2 * 700);
  // 300 + 700 frames is exactly one lap, so write is back at 0 while play lags by the last block:
  // 1000 - 700 = 300 frames, 1200 bytes.
  MixRender(out.data(), 300);
  MixRender(out.data(), 700);  // 1000 frames: wraps past 1000 frames of the ring
  uint32_t play = 0, write = 0;
  ASSERT_EQ(MixGetCurrentPosition(b, &play, &write), MIX_OK);
  EXPECT_EQ(write, 0u);
  EXPECT_EQ(play, 300u * 4);
  // Each armed kind fails the next call of its kind; the position call after the loop succeeds, so
  // one call used that failure up.
  for (uint32_t kind : {MIX_FAIL_LOCK, MIX_FAIL_PLAY, MIX_FAIL_POSITION}) {
    MixFailNext(kind);
    const int32_t r = kind == MIX_FAIL_LOCK       ? MixLock(b, 0, 4, &p1, &n1, &p2, &n2)
                      : kind == MIX_FAIL_PLAY     ? MixPlay(b)
                                                  : MixGetCurrentPosition(b, &play, &write);
    EXPECT_LT(r, 0) << kind;
  }
  EXPECT_EQ(MixGetCurrentPosition(b, &play, &write), MIX_OK);
  MixRelease(b);
  MixFailNext(MIX_FAIL_CREATE);
  EXPECT_LT(MixCreateBuffer(f, 4000, MIX_ORDER_WAV, &b), 0);
}
