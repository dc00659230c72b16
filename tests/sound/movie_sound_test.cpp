// The layer movies' sound through an audio stream, on the fake clock and
// the mixer without a device, with the picture stepped as the frame step
// does: the clicks of a clip land at their sample positions, the sample
// position stays with the picture (also when the device plays 1 % fast
// for a minute, and after a suspension) and holds the sound's end when the
// sound is shorter than the picture, and the library unloads cleanly right
// after the audio handle is freed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media/audiostream.h"
#include "media/mixer.h"
#include "movie_lib.h"
#include "script/runner.h"
#include "sound_fixture.h"

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kStepMs = 20;
constexpr int32_t kBlock = kRate * kStepMs / 1000;

struct MovieSound {
  explicit MovieSound(const char* clip) {
    EXPECT_TRUE(BindMovieLibrary(module, e));
    movie = std::make_unique<LoadedMovie>(e, ReadClip(clip));
    audio = e.w_create();
    EXPECT_EQ(e.w_load(audio, reinterpret_cast<const uint8_t*>(movie->bytes.data()), TestMovieRead, TestMovieSize),
              1);
    EXPECT_EQ(AudioStreamCount(), 1u);
    start = f.Now();
    startFrame = f.output.size() / 2;
    EXPECT_EQ(e.m_decodeframe(movie->video, 0), 1);
  }
  ~MovieSound() {
    e.w_free(audio);
    movie.reset();
  }
  // One frame step of `ms`, mixing `stretch` times the frames the clock
  // moves; then the picture at the tick the clock has reached. Returns the
  // sample position's distance from the picture in seconds.
  double Step(uint32_t ms, double stretch = 1.0) {
    g_platform.sleep(ms);
    carry += ms * kRate * stretch / 1000.0;
    const uint32_t frames = static_cast<uint32_t>(carry);
    carry -= frames;
    const size_t at = f.output.size();
    f.output.resize(at + static_cast<size_t>(frames) * 2);
    MixRender(f.output.data() + at, frames);
    RunSoundTick();
    tick = static_cast<int32_t>(static_cast<uint64_t>(f.Now() - start) * 30 / 1000);
    e.m_decodeframe(movie->video, tick);
    return static_cast<double>(e.w_nowsample(audio)) / kRate - tick / 30.0;
  }
  SoundFixture f;
  PlatformModule module;
  OgvEntries e{};
  std::unique_ptr<LoadedMovie> movie;
  void* audio = nullptr;
  uint32_t start = 0;
  size_t startFrame = 0;
  double carry = 0;
  int32_t tick = 0;
};

TEST(MovieSound, ClicksLandAtTheirSamplePositions) {
  MovieSound m("click.ogv");
  double worst = 0;
  while (m.tick < 150) worst = std::max(worst, std::fabs(m.Step(kStepMs)));
  // Each click's first loud frame, after the stream started.
  std::vector<size_t> clicks;
  const std::vector<int16_t>& out = m.f.output;
  for (size_t i = m.startFrame; i < out.size() / 2; ++i) {
    if (std::abs(out[i * 2]) > 8000 && (clicks.empty() || i - clicks.back() > kRate / 2)) clicks.push_back(i);
  }
  ASSERT_EQ(clicks.size(), 5u);
  for (size_t k = 0; k < clicks.size(); ++k) {
    const int64_t expect = static_cast<int64_t>(m.startFrame + k * kRate);
    EXPECT_NEAR(static_cast<double>(clicks[k]), static_cast<double>(expect), kBlock) << "click " << k;
  }
  printf("[ movie sound ] worst distance of the sample position from the picture: %.1f ms\n", worst * 1000);
  EXPECT_LE(worst, 1.0 / 30 + static_cast<double>(kBlock) / kRate);
}

TEST(MovieSound, StaysWithThePictureWhenTheDeviceRunsFast) {
  MovieSound m("long.ogv");
  double worst = 0;
  while (m.tick < 1790) worst = std::max(worst, std::fabs(m.Step(kStepMs, 1.01)));
  printf("[ movie sound ] a minute at 101 %%: worst distance %.1f ms\n", worst * 1000);
  EXPECT_LE(worst, 1.0 / 30 + static_cast<double>(kBlock) / kRate);
}

TEST(MovieSound, CatchesUpAfterASuspension) {
  MovieSound m("long.ogv");
  for (int i = 0; i < 50; ++i) m.Step(kStepMs);
  g_suspended.store(1);
  for (int i = 0; i < 100; ++i) m.Step(kStepMs);
  g_suspended.store(0);
  // The sound is two seconds behind. What the ring already holds plays
  // first (up to a second), then the next fill drops what was missed.
  EXPECT_LT(m.Step(kStepMs), -1.9);
  for (int i = 0; i < 100; ++i) m.Step(kStepMs);
  double worst = 0;
  for (int i = 0; i < 100; ++i) worst = std::max(worst, std::fabs(m.Step(kStepMs)));
  EXPECT_LE(worst, 1.0 / 30 + static_cast<double>(kBlock) / kRate);
}

// Sound that ends before the picture: while the sound plays the position
// stays with the picture; then it never goes back and holds the sound's
// end (the silence written after it is no sound) until the movie ends.
TEST(MovieSound, ThePositionHoldsTheSoundsEndThroughTheRestOfThePicture) {
  struct Case {
    const char* clip;
    double soundSeconds;
  } cases[] = {{"sound02.ogv", 0.2}, {"sound1.ogv", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    MovieSound m(c.clip);
    // The sound as its decoder gives it, to its last frame (the encoder's
    // last block may run past the length the container states).
    int64_t total = 0;
    std::vector<int16_t> pcm(2 * 4096);
    for (int32_t got = 4096; got == 4096; total += got) got = m.e.w_decodesample(m.audio, pcm.data(), 4096);
    ASSERT_NEAR(static_cast<double>(total), c.soundSeconds * kRate, kRate / 20);
    int64_t last = 0;
    int32_t steps = 0;
    while (m.tick < 119) {
      const double distance = m.Step(kStepMs);
      const int64_t at = m.e.w_nowsample(m.audio);
      ASSERT_GE(at, last) << "tick " << m.tick << " after " << last;
      if (m.tick / 30.0 < c.soundSeconds - 0.1) {
        EXPECT_LE(std::fabs(distance), 1.0 / 30 + static_cast<double>(kBlock) / kRate) << "tick " << m.tick;
      }
      last = at;
      ++steps;
    }
    // The whole sound was heard and the position rests at its end.
    EXPECT_NEAR(static_cast<double>(last), static_cast<double>(total), kBlock) << steps << " steps";
  }
}

// The stream goes with the audio handle: the library may be unloaded right
// after, while the mixer and the sound tick go on.
TEST(MovieSound, TheLibraryUnloadsRightAfterTheAudioHandle) {
  SoundFixture f;
  {
    PlatformModule module;
    OgvEntries e{};
    ASSERT_TRUE(BindMovieLibrary(module, e));
    LoadedMovie movie(e, ReadClip("ogg30.ogv"));
    void* audio = e.w_create();
    e.w_load(audio, reinterpret_cast<const uint8_t*>(movie.bytes.data()), TestMovieRead, TestMovieSize);
    ASSERT_EQ(e.m_decodeframe(movie.video, 0), 1);
    f.Steps(30);
    e.w_free(audio);
    EXPECT_EQ(AudioStreamCount(), 0u);
  }
  f.Steps(30);
}

}  // namespace
