// The window video player's core stepped without its thread against the
// sound clock of the fake clock and the mixer without a device: the stream
// opens once a second of sound is queued, the clip's clicks are heard at
// their times, each shown picture (read back from the child window) is
// within one frame interval of the sound clock, a late picture is dropped
// without being converted while the last one is always shown, the end
// comes once, every format's sound reaches the stream, and a stopped player
// never ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/globals.h"
#include "media/audiostream.h"
#include "media/sound.h"
#include "media/videoplayer.h"
#include "platform/childwindow.h"
#include "sound_fixture.h"
#include "support/wait.h"
#include "tools/ktclip/clip.h"

namespace {

constexpr PlatformWindowId kParent = 99;
constexpr int32_t kRate = 44100;
constexpr int32_t kW = 64, kH = 48;
constexpr int32_t kLastFrame = 149;  // click.ogv: 150 pictures at 30 fps

int32_t PaintedCode(int32_t w = kW, int32_t h = kH) {
  std::vector<uint8_t> out(static_cast<size_t>(kW) * kH * 4, 0x11);
  PaintPlatformChildWindows(kParent, out.data(), kW * 4, kW, kH, 0, 0, kW, kH);
  return ktclip::ReadCode(out.data(), w, h, kW * 4);
}

struct SteppedPlayer {
  explicit SteppedPlayer(const char* clip, int32_t w = kW, int32_t h = kH) {
    p = OpenVideoPlayer((std::string("../clips/") + clip).c_str());
    EXPECT_NE(p, nullptr);
    EXPECT_NE(VideoPlayerAttach(p, kParent, 0, 0, w, h), 0u);
    VideoPlayerShow(p, true);
  }
  ~SteppedPlayer() { CloseVideoPlayer(p); }
  // Steps the core at the sound clock until it waits; checks each picture
  // shown against the clock and against what the child window shows.
  void Serve() {
    const double sound = VideoPlayerSoundClock(p);
    const double now = sound < 0 ? 0 : sound;
    for (;;) {
      const VideoStep s = StepVideoPlayer(p, now);
      if (s.kind == VIDEO_STEP_WAIT || s.kind == VIDEO_STEP_DONE) return;
      if (s.kind == VIDEO_STEP_ENDED) {
        ++ends;
        continue;
      }
      const int32_t frame = static_cast<int32_t>(std::lround(s.time * 30));
      if (s.kind == VIDEO_STEP_DROPPED) {
        ++dropped;
        continue;
      }
      ++shown;
      lastShown = frame;
      EXPECT_EQ(PaintedCode(), frame) << "at " << now;
      // The last picture is shown however late, so the video ends on it.
      if (frame == kLastFrame) continue;
      worst = std::max(worst, std::fabs(now - s.time));
      EXPECT_LE(std::fabs(now - s.time), 1.0 / 30 + 1e-9) << "picture " << frame << " at " << now;
    }
  }
  VideoPlayer* p = nullptr;
  int32_t shown = 0, dropped = 0, ends = 0, lastShown = -1;
  double worst = 0;
};

TEST(VideoPlayerSync, PicturesFollowTheSoundClock) {
  struct Case {
    const char* name;
    std::vector<uint32_t> steps;  // ms per frame step, repeated
    bool drops;
  } cases[] = {
      {"regular steps", {20}, false},
      {"uneven steps within a frame interval", {7, 31, 13, 29, 3}, false},
      {"stalls", {20, 20, 170, 20, 260}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoundFixture f;
    SteppedPlayer sp("click.ogv");
    ASSERT_NE(sp.p, nullptr);
    // Nothing plays until a second of sound is queued: the first step.
    EXPECT_EQ(AudioStreamCount(), 0u);
    EXPECT_FALSE(VideoPlayerHasStream(sp.p));
    const size_t startFrame = f.output.size() / 2;
    sp.Serve();
    ASSERT_TRUE(VideoPlayerHasStream(sp.p));
    EXPECT_EQ(sp.shown, 1);
    for (size_t i = 0; sp.ends == 0 && i < 2000; ++i) {
      f.Step(c.steps[i % c.steps.size()]);
      sp.Serve();
    }
    const VideoPlayerStats st = GetVideoPlayerStats(sp.p);
    printf("[ player sync ] %s: %d shown, %d dropped, worst distance from the sound clock %.1f ms\n", c.name,
           st.shown, st.dropped, sp.worst * 1000);
    EXPECT_EQ(sp.ends, 1);
    EXPECT_EQ(StepVideoPlayer(sp.p, 99).kind, VIDEO_STEP_DONE);
    EXPECT_EQ(st.shown + st.dropped, 150);
    EXPECT_EQ(st.converted, st.shown);  // dropped pictures were never converted
    EXPECT_EQ(c.drops, st.dropped > 0);
    EXPECT_EQ(sp.lastShown, kLastFrame);
    // The sound came through the queue whole: a click at every whole second
    // from the stream's start, within one device block.
    std::vector<size_t> clicks;
    for (size_t i = startFrame; i < f.output.size() / 2; ++i) {
      if (std::abs(f.output[i * 2]) > 8000 && (clicks.empty() || i - clicks.back() > kRate / 2)) clicks.push_back(i);
    }
    ASSERT_EQ(clicks.size(), 5u);
    for (size_t k = 0; k < clicks.size(); ++k) {
      EXPECT_NEAR(static_cast<double>(clicks[k]), static_cast<double>(startFrame + k * kRate), kRate * 0.02)
          << "click " << k;
    }
  }
}

// Every format with sound, stepped in 20-ms frame steps: the sound (a
// 440 Hz tone, resampled to the device rate where it has another) reaches
// the stream through the queue, the video ends once, on its last picture.
TEST(VideoPlayerSync, EveryFormatsSoundReachesItsStream) {
  struct Case {
    const char* clip;
    int32_t width, height;
    bool picture;
  } cases[] = {{"ogg30.ogv", 50, 30, true}, {"webm30.webm", 50, 30, true}, {"mp430.mp4", 50, 30, true},
               {"mpeg1.mpg", 48, 32, true}, {"mpeg2.vob", 48, 32, true},   {"wmv2.wmv", 48, 32, true},
               {"soundonly.ogg", 48, 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    SoundFixture f;
    VideoPlayer* p = OpenVideoPlayer((std::string("../clips/") + c.clip).c_str());
    ASSERT_NE(p, nullptr);
    VideoPlayerAttach(p, kParent, 0, 0, c.width, c.height);
    VideoPlayerShow(p, true);
    int32_t ends = 0;
    for (int i = 0; i < 1000 && ends == 0; ++i) {
      const double sound = VideoPlayerSoundClock(p);
      for (;;) {
        const VideoStepKind k = StepVideoPlayer(p, sound < 0 ? 0 : sound).kind;
        if (k == VIDEO_STEP_ENDED) ++ends;
        if (k == VIDEO_STEP_WAIT || k == VIDEO_STEP_DONE) break;
      }
      f.Step(20);
    }
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(VideoPlayerHasStream(p));
    // 1.5 s of tone, heard whole before the end.
    int32_t peak = 0;
    size_t loud = 0;
    for (size_t i = 0; i < f.output.size(); i += 2) {
      const int32_t v = std::abs(static_cast<int32_t>(f.output[i]));
      peak = std::max(peak, v);
      loud += v > 1000 ? 1 : 0;
    }
    EXPECT_GT(peak, 2000);
    EXPECT_GT(loud, static_cast<size_t>(kRate) / 2);
    EXPECT_GE(VideoPlayerSoundClock(p), 1.45);
    if (c.picture) {
      EXPECT_EQ(PaintedCode(c.width, c.height), 44);
    }
    CloseVideoPlayer(p);
  }
}

TEST(VideoPlayerSync, AStoppedPlayerFreezesWithoutAnEnd) {
  SoundFixture f;
  SteppedPlayer sp("click.ogv");
  ASSERT_NE(sp.p, nullptr);
  sp.Serve();
  while (sp.lastShown < 10) {
    f.Step(20);
    sp.Serve();
  }
  VideoPlayerStop(sp.p);
  const double heard = VideoPlayerSoundClock(sp.p);
  const int32_t frozen = PaintedCode();
  // Far past the clip's end: the sound clock stands still, no picture is
  // shown and no end is reported.
  for (int i = 0; i < 400; ++i) {
    f.Step(20);
    EXPECT_EQ(StepVideoPlayer(sp.p, 10.0 + i).kind, VIDEO_STEP_WAIT);
  }
  EXPECT_EQ(VideoPlayerSoundClock(sp.p), heard);
  EXPECT_EQ(PaintedCode(), frozen);
}

// The player on its thread with its sound through the output (SDL's dummy
// audio driver, the sound thread running, the real clock): the player's
// queue is filled on its thread while the sound thread empties it; each
// shown picture is within 45 ms of the sound clock (printed), the end comes
// once.
TEST(VideoPlayerSync, RealTimeOnTheOutputsSoundClock) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const PlatformServices real = g_platform;
  SoundFixture f;
  g_platform.timeGetTime = real.timeGetTime;
  g_platform.sleep = real.sleep;
  g_audioOpen = 0;
  ASSERT_EQ(CreateDirectSound(), 1);
  g_locksReady.store(1);
  StartSoundThread();
  ASSERT_TRUE(WaitFor([] { return g_soundThreadState.load() == 0; }));
  VideoPlayer* p = OpenVideoPlayer("../clips/click.ogv");
  ASSERT_NE(p, nullptr);
  VideoPlayerAttach(p, kParent, 0, 0, kW, kH);
  VideoPlayerShow(p, true);
  std::atomic<int> ends{0};
  ASSERT_TRUE(VideoPlayerRun(p, [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); }, &ends));
  EXPECT_TRUE(WaitFor([&] { return ends.load() > 0; }));
  const VideoPlayerStats st = GetVideoPlayerStats(p);
  printf("[ player sync ] real time on the output: %d shown, %d dropped, worst lateness %.1f ms\n", st.shown,
         st.dropped, st.worstLateMs);
  EXPECT_TRUE(VideoPlayerHasStream(p));
  EXPECT_EQ(st.shown + st.dropped, 150);
  EXPECT_LE(st.worstLateMs, 45.0);
  EXPECT_EQ(PaintedCode(), kLastFrame);
  CloseVideoPlayer(p);
  EXPECT_EQ(ends.load(), 1);
  g_quit.store(1);
  StopSoundThread();
  ReleaseDirectSound();
  g_locksReady.store(0);
}

}  // namespace
