// The output as SDL's disk driver writes it in gated mode, sample for
// sample against the reference model: a channel at level 128, panned to
// the left, whose fade of 0 ms is at its level from the first frame; each
// sound, WAV or Ogg, faded or not, heard from its first sample; and
// fades tick by tick at 11025 and 44100 Hz, to a release and through a
// PLAY during a fade-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "mix_reference.h"
#include "platform/audio.h"
#include "sound_fixture.h"
#include "tools/ktsynth/synth.h"

namespace {

// The `mixed` frames the callback mixed from frame `before` on, as the
// disk driver wrote them (after the device is closed): the file starts with
// the silence SDL hands the device while it opens it paused, as many
// frames as the file holds beyond those the callback gave.
std::vector<int16_t> GatedFrames(const std::string& file, uint64_t before, uint64_t mixed) {
  const std::string raw = ReadRealFile(file);
  const uint64_t handed = AudioFramesHanded();
  EXPECT_GE(raw.size() / 4, handed);
  EXPECT_GE(handed, before + mixed);
  if (raw.size() / 4 < handed || handed < before + mixed) return {};
  const uint64_t opening = raw.size() / 4 - handed;
  std::vector<int16_t> got(mixed * 2);
  memcpy(got.data(), raw.data() + (opening + before) * 4, mixed * 4);
  return got;
}

// Opens the output on SDL's disk driver, writing into `file` without delay;
// the tests after it use the dummy driver again.
bool OpenDiskOutput(const std::string& file) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  g_audioOpen = 0;
  const bool opened = CreateDirectSound() == 1;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  return opened;
}

}  // namespace

TEST(SoundDiskOutput, GatedOutputEqualsTheReferenceModel) {
  TempFolder dir;
  const std::string file = dir.path + "/out.raw";
  SoundFixture f;
  HalfCapture capture;
  const bool opened = OpenDiskOutput(file);
  if (!opened) GTEST_SKIP() << "SDL's disk driver is not available";
  ASSERT_EQ(MixDeviceRate(), 44100u);
  AudioSetGate(true);
  const uint64_t before = AudioFramesMixed();
  f.AddFile("a.wav", ktsynth::PcmWav(ktsynth::Melody(44100, 2, 3000, 6, 20000), 2, 44100, 16));
  TreeNode* node = f.Node("S0/a");
  ChannelOf(node)->kind = SOUND_KIND_WAV;
  PostSoundCommand(node, SOUND_CMD_VOLUME, 128, nullptr);
  PostSoundCommand(node, SOUND_CMD_LOAD, 0, "a.wav");
  PostSoundCommand(node, SOUND_CMD_PAN, 128, nullptr);
  PostSoundCommand(node, SOUND_CMD_PLAY, 0, nullptr);
  ASSERT_EQ(RunSoundTick(), 0);  // served before any frame of the channel is mixed
  const int ticks = 100;
  for (int i = 0; i < ticks; ++i) {
    SoundSleep(20);
    ASSERT_EQ(RunSoundTick(), 0);
  }
  const uint64_t mixed = AudioFramesMixed() - before;
  AudioSetGate(false);
  ReleaseDirectSound();
  ASSERT_EQ(mixed, static_cast<uint64_t>(ticks) * 882);
  const std::vector<int16_t> got = GatedFrames(file, before, mixed);
  ASSERT_EQ(got.size(), mixed * 2);
  // The reference: the bytes the channel wrote, in order, rendered at
  // level 128 with the pan's attenuation of the right side from the first
  // frame on (a fade of 0 ms is at its level when the buffer starts).
  RefSource s;
  const std::string& stream = capture.bytes[ChannelOf(node)];
  s.data.assign(stream.begin(), stream.end());
  std::vector<RefSource> sources = {s};
  sources[0].volume = LevelToHundredths(128);
  sources[0].pan = PanToHundredths(128);
  const std::vector<int16_t> want = RefRender(sources, static_cast<uint32_t>(mixed), 44100);
  int32_t peak = 0;
  for (int16_t v : got) peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
  EXPECT_GT(peak, 2000);
  size_t firstDiff = got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      firstDiff = i;
      break;
    }
  }
  EXPECT_EQ(firstDiff, got.size()) << "first different sample";
}

namespace {

// A command posted before the tick of that number is served.
struct TimedPost {
  int tick;
  uint8_t code;
  int32_t param;
};

// What the channel's buffer mixes with during one block of device frames:
// the settings in force after the tick before it.
struct Block {
  uint64_t frames = 0;
  int stream = -1;  // which buffer's bytes, in creation order; -1 none
  bool playing = false;
  int32_t volume = 0, pan = 0;
  uint32_t rate = 0;
};

// Every buffer of the recorded channel gets its own stream of the bytes
// written into it, in order; a channel seen without a buffer after a tick
// writes its next bytes into a new stream.
std::vector<std::string>* g_streams = nullptr;
void CaptureStream(SoundChannel*, const uint8_t* bytes, uint32_t n) {
  g_streams->back().append(reinterpret_cast<const char*>(bytes), n);
}

std::vector<int16_t> RenderBlocks(const std::vector<Block>& blocks, const std::vector<std::string>& streams,
                                  uint32_t channels) {
  std::vector<RefSource> refs(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    refs[i].data.assign(streams[i].begin(), streams[i].end());
    refs[i].channels = channels;
  }
  std::vector<int16_t> out;
  for (const Block& b : blocks) {
    if (b.stream < 0 || !b.playing) {
      out.resize(out.size() + b.frames * 2, 0);
      continue;
    }
    std::vector<RefSource> one = {refs[static_cast<size_t>(b.stream)]};
    one[0].volume = b.volume;
    one[0].pan = b.pan;
    one[0].rate = b.rate;
    const std::vector<int16_t> part = RefRender(one, static_cast<uint32_t>(b.frames), 44100);
    refs[static_cast<size_t>(b.stream)].pos = one[0].pos;
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

}  // namespace

// Fades tick by tick through the disk driver in gated mode, sample for
// sample against the reference model fed with the bytes each buffer was
// given and the settings in force for each block: a source at 11025 Hz
// (mono, 16-bit, its half a second splitting a frame) fading in and then
// out to its release with the level back at 256; a 0-ms fade, then PLAY
// during a fade-out (release, reload on the next tick, a fresh buffer fading
// in to the old level), and a pitch change read between frames from the
// next block on. Every block's buffer volume is the channel's level
// converted, so the model hears the levels the fade walk sets.
TEST(SoundDiskOutput, FadesTickByTickEqualTheReferenceModel) {
  const struct Case {
    const char* name;
    uint32_t rate;
    uint16_t channels;
    std::vector<TimedPost> posts;
    int ticks;
    int8_t endState;
    int32_t endLevel;
    size_t streams;
    int silentTicksAtEnd;  // the last blocks, after the release
    uint32_t lastRate;     // of the last block that played
  } cases[] = {
      {"11025 Hz mono: fade in over 300 ms to 200, fade out over 200 ms",
       11025, 1,
       {{0, SOUND_CMD_FADE_TARGET, 200}, {0, SOUND_CMD_PLAY, 300}, {30, SOUND_CMD_FADE_OUT, 200}},
       50, SOUND_IDLE, 256, 1, 8, 11025},
      {"44100 Hz stereo: a 0-ms fade, level 180, PLAY during a fade-out of 1 s, then frequency 128",
       44100, 2,
       {{0, SOUND_CMD_PLAY, 0}, {4, SOUND_CMD_VOLUME, 180}, {6, SOUND_CMD_FADE_OUT, 1000},
        {16, SOUND_CMD_PLAY, 100}, {30, SOUND_CMD_FREQUENCY, 128}},
       40, SOUND_PLAYING, 180, 2, 0, 33075},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    const std::string file = dir.path + "/out.raw";
    SoundFixture f;
    std::vector<std::string> streams(1);
    g_streams = &streams;
    g_soundHalfHook = CaptureStream;
    const bool opened = OpenDiskOutput(file);
    if (!opened) {
      g_soundHalfHook = nullptr;
      GTEST_SKIP() << "SDL's disk driver is not available";
    }
    ASSERT_EQ(MixDeviceRate(), 44100u);
    AudioSetGate(true);
    const uint64_t before = AudioFramesMixed();
    f.AddFile("a.wav", ktsynth::PcmWav(ktsynth::Melody(c.rate, c.channels, 3000, 4, 20000), c.channels, c.rate, 16));
    TreeNode* node = f.Node("S0/a");
    SoundChannel* ch = ChannelOf(node);
    ch->kind = SOUND_KIND_WAV;
    PostSoundCommand(node, SOUND_CMD_LOAD, 0, "a.wav");
    ASSERT_EQ(RunSoundTick(), 0);  // loaded before any frame is mixed
    std::vector<Block> blocks;
    Block now;
    MixBuffer* seen = ch->buffer;
    for (int tick = 0; tick < c.ticks; ++tick) {
      for (const TimedPost& p : c.posts)
        if (p.tick == tick) PostSoundCommand(node, p.code, p.param, nullptr);
      const uint64_t mixed = AudioFramesMixed();
      SoundSleep(20);
      now.frames = AudioFramesMixed() - mixed;
      blocks.push_back(now);
      ASSERT_EQ(RunSoundTick(), 0) << tick;
      now = Block{};
      // A release and the next buffer are a tick apart, so each buffer's
      // bytes are a stream of their own.
      ASSERT_FALSE(ch->buffer && seen && ch->buffer != seen) << "a buffer replaced within tick " << tick;
      if (!ch->buffer && !streams.back().empty()) streams.emplace_back();
      seen = ch->buffer;
      if (ch->buffer) {
        now.stream = static_cast<int>(streams.size()) - 1;
        MixGetSettings(ch->buffer, &now.volume, &now.pan, &now.rate, &now.playing);
        ASSERT_EQ(now.volume, LevelToHundredths(ch->volume)) << tick;
      }
    }
    const uint64_t mixed = AudioFramesMixed() - before;
    AudioSetGate(false);
    ReleaseDirectSound();
    g_soundHalfHook = nullptr;
    g_streams = nullptr;
    EXPECT_EQ(ch->state.load(), c.endState);
    EXPECT_EQ(ch->volume, c.endLevel);
    if (c.endState == SOUND_IDLE) {
      EXPECT_EQ(ch->target, 256);
      EXPECT_EQ(ch->buffer, nullptr);
    }
    if (streams.back().empty()) streams.pop_back();
    EXPECT_EQ(streams.size(), c.streams);
    ASSERT_EQ(mixed, static_cast<uint64_t>(c.ticks) * 882);
    const std::vector<int16_t> got = GatedFrames(file, before, mixed);
    ASSERT_EQ(got.size(), mixed * 2);
    const std::vector<int16_t> want = RenderBlocks(blocks, streams, c.channels);
    ASSERT_EQ(want.size(), got.size());
    // The levels changed from tick to tick: a fade, not a step.
    std::vector<int32_t> volumes;
    for (const Block& b : blocks)
      if (b.playing && (volumes.empty() || volumes.back() != b.volume)) volumes.push_back(b.volume);
    EXPECT_GE(volumes.size(), 8u);
    uint32_t lastRate = 0;
    for (const Block& b : blocks)
      if (b.playing) lastRate = b.rate;
    EXPECT_EQ(lastRate, c.lastRate);
    int32_t peak = 0;
    for (int16_t v : got) peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
    EXPECT_GT(peak, 2000);
    for (size_t i = got.size() - static_cast<size_t>(c.silentTicksAtEnd) * 882 * 2; i < got.size(); ++i)
      ASSERT_EQ(got[i], 0) << "after the release, sample " << i;
    size_t firstDiff = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i]) {
        firstDiff = i;
        break;
      }
    }
    EXPECT_EQ(firstDiff, got.size()) << "first different sample, of " << got.size();
  }
}

namespace {

// A cosine of `period` frames at 20000, stereo 44100 Hz: its first sample
// is its loudest.
std::vector<int16_t> Cosine(uint32_t frames, uint32_t period) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    const int16_t v = static_cast<int16_t>(std::lround(20000.0 * std::cos(2 * M_PI * f / period)));
    out[2 * f] = v;
    out[2 * f + 1] = static_cast<int16_t>(-v);
  }
  return out;
}

}  // namespace

// Every sound is heard from its first sample: a WAV and an Ogg whose first
// sample is loud, played without a fade and with one of 100 ms, served
// within the same millisecond as their load. The frame mixed right after
// the PLAY's tick is the sound's first, at the level the fade starts with
// (the whole level without a fade): nothing before it, no block of
// silence first.
TEST(SoundDiskOutput, EverySoundStartsOnItsFirstSample) {
  const std::vector<int16_t> samples = Cosine(22044, 44);
  const std::string wav = ktsynth::PcmWav(samples, 2, 44100, 16);
  const std::string ogg = ktsynth::OggVorbis(samples, 2, 44100);
  const std::string decoded = DecodeOggWhole(ogg);
  ASSERT_GE(decoded.size(), 8u);
  const struct Case {
    const char* file;
    int32_t fade;
  } cases[] = {{"a.wav", 0}, {"a.wav", 100}, {"a.ogg", 0}, {"a.ogg", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ", fade " + std::to_string(c.fade));
    const bool isOgg = std::string(c.file).ends_with(".ogg");
    int16_t first[2];
    if (isOgg) {
      memcpy(first, decoded.data(), 4);
    } else {
      first[0] = samples[0];
      first[1] = samples[1];
    }
    ASSERT_GT(std::abs(first[0]), 10000);
    TempFolder dir;
    const std::string file = dir.path + "/out.raw";
    SoundFixture f;
    if (!OpenDiskOutput(file)) GTEST_SKIP() << "SDL's disk driver is not available";
    ASSERT_EQ(MixDeviceRate(), 44100u);
    AudioSetGate(true);
    f.AddFile("a.wav", wav);
    f.AddFile("a.ogg", ogg);
    TreeNode* node = f.Node("S0/a");
    ChannelOf(node)->kind = isOgg ? SOUND_KIND_OGG : SOUND_KIND_WAV;
    PostSoundCommand(node, SOUND_CMD_LOAD, 0, c.file);
    PostSoundCommand(node, SOUND_CMD_PLAY, c.fade, nullptr);
    const uint64_t before = AudioFramesMixed();
    ASSERT_EQ(RunSoundTick(), 0);
    int32_t volume = 0;
    MixGetSettings(ChannelOf(node)->buffer, &volume, nullptr, nullptr, nullptr);
    for (int i = 0; i < 10; ++i) {
      SoundSleep(20);
      ASSERT_EQ(RunSoundTick(), 0);
    }
    const uint64_t mixed = AudioFramesMixed() - before;
    AudioSetGate(false);
    ReleaseDirectSound();
    const std::vector<int16_t> got = GatedFrames(file, before, mixed);
    ASSERT_EQ(got.size(), mixed * 2);
    size_t firstHeard = got.size();
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != 0) {
        firstHeard = i;
        break;
      }
    }
    EXPECT_EQ(firstHeard, 0u) << "the first non-zero output sample";
    const int64_t gain = MixGain(volume);
    EXPECT_EQ(got[0], (first[0] * gain) >> 16);
    EXPECT_EQ(got[1], (first[1] * gain) >> 16);
    if (c.fade == 0) {
      EXPECT_EQ(volume, 0) << "a fade of 0 ms is at its target at once";
    }
  }
}
