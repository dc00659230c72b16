// Audio streams on the fake clock and the mixer without a device: what the
// fill writes is what plays, the frames heard, the volume, the pause and
// the suspension, a close that waits for a running fill, and no stream
// without an output.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "media/audiostream.h"
#include "media/mixer.h"
#include "script/runner.h"
#include "sound_fixture.h"

namespace {

// Fills with a frame counter (left) and a constant (right), counting calls.
struct Counter {
  int16_t next = 1;
  int16_t level = 16000;
  int32_t fills = 0;
  std::atomic<bool> block{false};
  std::atomic<bool> inside{false};
};

void CountingFill(void* context, int16_t* out, int32_t frames, int64_t) {
  Counter* c = static_cast<Counter*>(context);
  c->inside.store(true);
  while (c->block.load()) std::this_thread::yield();
  ++c->fills;
  for (int32_t i = 0; i < frames; ++i) {
    out[i * 2] = c->next;
    out[i * 2 + 1] = c->level;
    c->next = static_cast<int16_t>(c->next == 30000 ? 1 : c->next + 1);
  }
  c->inside.store(false);
}

TEST(AudioStream, OpenFillHearVolumePauseClose) {
  SoundFixture f;
  Counter c;
  AudioStream* s = OpenAudioStream(CountingFill, &c);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(c.fills, 2);  // both halves
  EXPECT_EQ(AudioStreamCount(), 1u);
  // Paused until asked: silence, nothing heard.
  f.Steps(5);
  EXPECT_EQ(AudioStreamHeard(s), 0);
  for (int16_t v : f.output) ASSERT_EQ(v, 0);
  f.output.clear();

  PauseAudioStream(s, false);
  f.Steps(150);  // 3 s: the halves are refilled in turn
  ASSERT_GE(f.output.size(), 44100u * 3 * 2 - 2);
  for (size_t i = 0; i < 44100 * 3; ++i) {
    ASSERT_EQ(f.output[i * 2], static_cast<int16_t>(i % 30000 + 1)) << "frame " << i;
    ASSERT_EQ(f.output[i * 2 + 1], 16000) << "frame " << i;
  }
  EXPECT_GE(c.fills, 2 + 5);
  // Heard: the frames of every block but the last one rendered, moving on
  // with the clock up to that block.
  const int64_t heard = AudioStreamHeard(s);
  EXPECT_GE(heard, 44100 * 3 - 882);
  EXPECT_LE(heard, 44100 * 3);

  struct Volume {
    int32_t hundredths;
    double gain;
  } volumes[] = {{0, 1.0}, {-1204, 0.25}, {-10000, 0.0}, {500, 1.0}, {-20000, 0.0}};
  for (const Volume& v : volumes) {
    SetAudioStreamVolume(s, v.hundredths);
    f.output.clear();
    f.Steps(2);
    const double got = f.output[f.output.size() - 1] / 16000.0;
    EXPECT_NEAR(got, v.gain, 0.001) << v.hundredths;
  }
  SetAudioStreamVolume(s, 0);

  PauseAudioStream(s, true);
  f.Step(20);
  const int64_t paused = AudioStreamHeard(s);
  f.output.clear();
  f.Steps(10);
  EXPECT_EQ(AudioStreamHeard(s), paused);
  for (int16_t v : f.output) ASSERT_EQ(v, 0);

  // The suspension pauses it as it pauses the channels.
  PauseAudioStream(s, false);
  g_suspended.store(1);
  f.Steps(2);
  const int64_t suspended = AudioStreamHeard(s);
  f.Steps(10);
  EXPECT_EQ(AudioStreamHeard(s), suspended);
  g_suspended.store(0);
  f.Steps(10);
  EXPECT_GT(AudioStreamHeard(s), suspended);

  CloseAudioStream(s);
  EXPECT_EQ(AudioStreamCount(), 0u);
  f.Steps(2);
}

TEST(AudioStream, CloseWaitsForARunningFill) {
  SoundFixture f;
  Counter c;
  AudioStream* s = OpenAudioStream(CountingFill, &c);
  ASSERT_NE(s, nullptr);
  PauseAudioStream(s, false);
  c.block.store(true);
  // Mix past the first half so the next tick refills it, on another thread.
  g_platform.sleep(600);
  std::vector<int16_t> mix(44100 * 2);
  MixRender(mix.data(), 30000);
  std::thread tick([] { RunSoundTick(); });
  while (!c.inside.load()) std::this_thread::yield();
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    CloseAudioStream(s);
    closed.store(true);
  });
  // The close cannot end while the fill runs; the fill ends when let go.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(closed.load());
  c.block.store(false);
  closer.join();
  tick.join();
  EXPECT_TRUE(closed.load());
  EXPECT_EQ(AudioStreamCount(), 0u);
}

TEST(AudioStream, NoneWithoutAnOutput) {
  SoundFixture f;
  Counter c;
  g_audioOpen = 0;
  EXPECT_EQ(OpenAudioStream(CountingFill, &c), nullptr);
  EXPECT_EQ(AudioStreamTable()->deviceRate(), 0);
  EXPECT_EQ(c.fills, 0);
  // The table's calls take a null stream.
  EXPECT_EQ(AudioStreamTable()->heard(nullptr), 0);
  AudioStreamTable()->pause(nullptr, 0);
  AudioStreamTable()->setVolume(nullptr, 0);
  AudioStreamTable()->close(nullptr);
}

}  // namespace
