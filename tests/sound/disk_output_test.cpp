// The output as SDL's disk driver writes it in gated mode, sample for
// sample against the reference model: a channel at level 128, panned to
// the left, whose fade of 0 ms ends on the first tick after its PLAY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/globals.h"
#include "mix_reference.h"
#include "platform/audio.h"
#include "sound_fixture.h"
#include "tools/ktsynth/synth.h"

TEST(SoundDiskOutput, GatedOutputEqualsTheReferenceModel) {
  TempFolder dir;
  const std::string file = dir.path + "/out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  SoundFixture f;
  HalfCapture capture;
  g_audioOpen = 0;
  const bool opened = CreateDirectSound() == 1;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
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
  const std::string raw = ReadRealFile(file);
  ASSERT_GE(raw.size(), (before + mixed) * 4);
  // The reference: the bytes the channel wrote, in order, rendered at gain
  // 0 for the first tick (the buffer starts silenced) and at level 128 with
  // the pan's attenuation of the right side from then on.
  RefSource s;
  const std::string& stream = capture.bytes[ChannelOf(node)];
  s.data.assign(stream.begin(), stream.end());
  std::vector<RefSource> sources = {s};
  sources[0].volume = -10000;
  std::vector<int16_t> want = RefRender(sources, 882, 44100);
  sources[0].volume = LevelToHundredths(128);
  sources[0].pan = PanToHundredths(128);
  const std::vector<int16_t> rest = RefRender(sources, static_cast<uint32_t>(mixed - 882), 44100);
  want.insert(want.end(), rest.begin(), rest.end());
  std::vector<int16_t> got(mixed * 2);
  memcpy(got.data(), raw.data() + before * 4, mixed * 4);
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
