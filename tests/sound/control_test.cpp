// Channel control on the fake clock: fades, plays and loops, pause and
// suspension, levels down the tree, the quit step, and each mend of the
// control paths with the situation that shows it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/globals.h"
#include "script/runner.h"
#include "sound_fixture.h"
#include "tools/ktsynth/synth.h"

namespace {

int32_t BufferVolume(SoundChannel* c) {
  int32_t v = 1;
  if (c->buffer) MixGetSettings(c->buffer, &v, nullptr, nullptr, nullptr);
  return v;
}

uint32_t BufferRate(SoundChannel* c) {
  uint32_t hz = 0;
  if (c->buffer) MixGetSettings(c->buffer, nullptr, nullptr, &hz, nullptr);
  return hz;
}

// The loudest sample of the output between two times (ms of output).
int32_t Peak(const SoundFixture& f, uint32_t fromMs, uint32_t toMs) {
  int32_t peak = 0;
  const size_t from = static_cast<size_t>(fromMs) * 44100 / 1000 * 2;
  const size_t to = std::min(f.output.size(), static_cast<size_t>(toMs) * 44100 / 1000 * 2);
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(static_cast<int32_t>(f.output[i])));
  return peak;
}

// How far ahead of its tick a fade's level is.
constexpr int64_t kFadeAhead = 20;

uint32_t OutputMs(const SoundFixture& f) { return static_cast<uint32_t>(f.output.size() / 2 * 1000 / 44100); }

// The Part's arguments as the set-up command posts them, after LOAD.
struct Play {
  int32_t passes = 0, limit = 0;
  int32_t loop = -1, end = -1;
  int32_t fade = 0;
};

void Start(SoundFixture& f, TreeNode* node, const std::string& file, const Play& p) {
  ASSERT_EQ(f.Load(node, file), 0);
  if (p.loop >= 0) f.Post(node, SOUND_CMD_LOOP_START, p.loop);
  if (p.end >= 0) f.Post(node, SOUND_CMD_END_POS, p.end);
  ChannelOf(node)->playLimit.store(p.limit);
  f.Post(node, SOUND_CMD_LOOP_COUNT, p.passes);
  f.Post(node, SOUND_CMD_PLAY, p.fade);
  ASSERT_EQ(f.Step(3), 0);
}

std::string Tone(uint32_t rate, uint16_t channels, uint32_t ms, uint16_t bits = 16) {
  return ktsynth::PcmWav(ktsynth::Melody(rate, channels, ms, 2, 20000), channels, rate, bits);
}

// Steps until the channel is idle; the output time then, or 0.
uint32_t RunUntilIdle(SoundFixture& f, SoundChannel* c, int maxSteps = 1000) {
  for (int i = 0; i < maxSteps; ++i) {
    EXPECT_EQ(f.Step(20), 0);
    if (c->state.load() == SOUND_IDLE) return OutputMs(f);
  }
  return 0;
}

}  // namespace

// fadeStart + (dt + 20 ms) x rate / 1024 on every tick (a tick's level is
// heard until the next one), the state changes at the end.
TEST(SoundFades, LevelsTickByTick) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  TreeNode* node = f.Node("S0/a");
  SoundChannel* c = ChannelOf(node);
  ASSERT_EQ(f.Load(node, "a.wav"), 0);
  f.Post(node, SOUND_CMD_FADE_TARGET, 200);
  f.Post(node, SOUND_CMD_PLAY, 500);
  ASSERT_EQ(f.Step(3), 0);
  const uint32_t t0 = c->fadeT0;
  const int32_t rate = (200 << 10) / 500;
  EXPECT_EQ(c->fadeRate, rate);
  while (c->state.load() == SOUND_FADING_IN) {
    const int64_t dt = static_cast<int32_t>(f.Now() - t0);
    const int32_t want = std::min<int64_t>((dt + kFadeAhead) * rate / 1024, 200);
    ASSERT_EQ(c->volume, want) << dt;
    ASSERT_EQ(BufferVolume(c), LevelToHundredths(want));
    ASSERT_EQ(f.Step(20), 0);
  }
  EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  EXPECT_EQ(c->volume, 200);
  EXPECT_LE(static_cast<int32_t>(f.Now() - t0), 500);
  // Fade-out to 0: released, level and targets back to 256.
  f.Post(node, SOUND_CMD_FADE_OUT, 300);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(c->state.load(), SOUND_FADING_OUT);
  EXPECT_NE(RunUntilIdle(f, c, 30), 0u);
  EXPECT_EQ(c->volume, 256);
  EXPECT_EQ(c->target, 256);
  EXPECT_EQ(c->prevTarget, 256);
  EXPECT_EQ(c->buffer, nullptr);
  EXPECT_EQ(c->fileData, nullptr);
}

// A 0-ms fade ends on the first tick; PLAY during a fade-out releases the
// channel, reloads it on the next tick and fades in to the old level.
TEST(SoundFades, ZeroFadeAndPlayDuringFadeOut) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  TreeNode* node = f.Node("S0/a");
  SoundChannel* c = ChannelOf(node);
  Start(f, node, "a.wav", {});
  ASSERT_EQ(f.Step(20), 0);
  EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  EXPECT_EQ(c->volume, 256);
  f.Post(node, SOUND_CMD_VOLUME, 180);
  ASSERT_EQ(f.Step(3), 0);
  f.Post(node, SOUND_CMD_FADE_OUT, 1000);
  ASSERT_EQ(f.Steps(10), 0);
  ASSERT_EQ(c->state.load(), SOUND_FADING_OUT);
  const int32_t slot = f.Post(node, SOUND_CMD_PLAY, 100);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(g_soundRingDone[slot].load(), 0u);  // held: released this tick
  EXPECT_EQ(c->state.load(), SOUND_IDLE);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(g_soundRingDone[slot].load(), 1u);
  EXPECT_EQ(c->state.load(), SOUND_FADING_IN);
  EXPECT_EQ(c->target, 180);
  ASSERT_EQ(f.Steps(8), 0);
  EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  EXPECT_EQ(c->volume, 180);
}

// PLAY again while fading in with the same target fades from the current
// level and ends; a long quiet fade has a rate of at least one step; a
// stalled tick does not overflow the level; the level is stored before a
// group re-applies it, so the children follow on the same tick.
TEST(SoundFades, MendedFadeArithmetic) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  // PLAY in state 2 with an unchanged target.
  {
    TreeNode* node = f.Node("S0/s16");
    SoundChannel* c = ChannelOf(node);
    Start(f, node, "a.wav", {.fade = 2000});
    ASSERT_EQ(c->state.load(), SOUND_FADING_IN);
    ASSERT_EQ(f.Steps(5), 0);
    f.Post(node, SOUND_CMD_PLAY, 500);
    ASSERT_EQ(f.Step(3), 0);
    EXPECT_GT(c->fadeRate, 0);
    ASSERT_EQ(f.Steps(30), 0);
    EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  }
  // Level 16 over 20 s in and out.
  {
    TreeNode* node = f.Node("S0/s18");
    SoundChannel* c = ChannelOf(node);
    f.Post(node, SOUND_CMD_VOLUME, 16);
    ASSERT_EQ(f.Load(node, "a.wav"), 0);
    f.Post(node, SOUND_CMD_FADE_TARGET, 16);
    f.Post(node, SOUND_CMD_PLAY, 20000);
    ASSERT_EQ(f.Step(3), 0);
    EXPECT_EQ(c->fadeRate, 1);
    ASSERT_EQ(f.Steps(500), 0);  // 10 s: half way
    EXPECT_EQ(c->state.load(), SOUND_FADING_IN);
    EXPECT_NEAR(c->volume, 8, 1);
    c->volume = 16;
    c->state.store(SOUND_PLAYING);
    f.Post(node, SOUND_CMD_FADE_OUT, 20000);
    ASSERT_EQ(f.Steps(5), 0);
    EXPECT_EQ(c->state.load(), SOUND_FADING_OUT);
    EXPECT_EQ(c->fadeRate, -1);
  }
  // A stall of 1,000 s in a 100 s fade: dt x rate passes 32 bits.
  {
    TreeNode* node = f.Node("s19");
    SoundChannel* c = ChannelOf(node);
    Start(f, node, "a.wav", {.fade = 100000});
    ASSERT_EQ(c->fadeRate, (256 << 10) / 100000);
    f.fake.Advance(1000000);
    ASSERT_EQ(f.Step(3), 0);
    EXPECT_EQ(c->volume, 256);
    EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  }
  // A group fading: its child's buffer has the group's new level this tick.
  {
    // An existing group given a file fades with its own channel.
    TreeNode* group = f.Node("grp", true);
    TreeNode* leaf = f.Node("grp/a");
    ASSERT_EQ(f.Load(leaf, "a.wav"), 0);
    f.Post(leaf, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Step(3), 0);
    SoundChannel* g = ChannelOf(group);
    Start(f, group, "a.wav", {.fade = 1000});
    for (int i = 0; i < 10; ++i) {
      ASSERT_EQ(f.Step(20), 0);
      ASSERT_EQ(BufferVolume(ChannelOf(leaf)), LevelToHundredths(GetEffectiveVolume(leaf))) << i;
      ASSERT_EQ(GetEffectiveVolume(leaf), g->volume);
    }
  }
}

// Plays 1, 3 and endless: the channel goes idle at the rendered end of its
// last play, within a tick; endless keeps counting.
TEST(SoundPlays, LimitedPlaysEndAtTheRenderedEnd) {
  for (int32_t plays : {1, 3}) {
    SCOPED_TRACE(plays);
    SoundFixture f;
    f.AddFile("a.wav", Tone(8000, 1, 500));
    TreeNode* node = f.Node("S0/a");
    SoundChannel* c = ChannelOf(node);
    Start(f, node, "a.wav", {.passes = plays, .limit = plays});
    const uint32_t started = OutputMs(f);
    const uint32_t ended = RunUntilIdle(f, c);
    ASSERT_NE(ended, 0u);
    const uint32_t heard = ended - started;
    EXPECT_GE(heard, static_cast<uint32_t>(500 * plays));
    EXPECT_LE(heard, static_cast<uint32_t>(500 * plays + 50));
    // Sound in the last play, silence after it.
    EXPECT_GT(Peak(f, started + 500 * plays - 300, started + 500 * plays - 100), 1000);
    EXPECT_EQ(c->buffer, nullptr);
  }
  SoundFixture f;
  f.AddFile("a.wav", Tone(8000, 1, 500));
  TreeNode* node = f.Node("S0/a");
  SoundChannel* c = ChannelOf(node);
  Start(f, node, "a.wav", {});
  ASSERT_EQ(f.Steps(250), 0);
  EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  EXPECT_NEAR(c->playsDone, 10, 1);
}

// After 50 loops the played position still matches what was rendered: the
// overshoot of each loop-back is carried, not dropped.
TEST(SoundPlays, PositionDoesNotDriftOverLoops) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(8000, 1, 200));
  TreeNode* node = f.Node("S0/a");
  SoundChannel* c = ChannelOf(node);
  Start(f, node, "a.wav", {});
  const uint32_t started = OutputMs(f);
  ASSERT_EQ(f.Steps(505), 0);
  EXPECT_GE(c->playsDone, 50);
  const int64_t heard = static_cast<int64_t>(OutputMs(f) - started) % 200;
  const int64_t position = c->bytesPlayed * 1000 / static_cast<int64_t>(c->bytesPerSec);
  int64_t gap = std::abs(heard - position);
  gap = std::min<int64_t>(gap, 200 - gap);
  EXPECT_LE(gap, 25) << "heard " << heard << " position " << position;
}

// After a limited play ends, PLAY without a count plays once and ends; a
// STOP in the second of three plays leaves nothing stale for the next
// sound of three plays.
TEST(SoundPlays, CountsStartFreshAfterAnEndOrStop) {
  {
    SoundFixture f;
    f.AddFile("a.wav", Tone(8000, 1, 500));
    TreeNode* node = f.Node("S0/a");
    SoundChannel* c = ChannelOf(node);
    Start(f, node, "a.wav", {.passes = 1, .limit = 1});
    ASSERT_NE(RunUntilIdle(f, c), 0u);
    f.Post(node, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Step(3), 0);
    const uint32_t started = OutputMs(f);
    const uint32_t ended = RunUntilIdle(f, c, 200);
    ASSERT_NE(ended, 0u) << "replay never ends";
    EXPECT_LE(ended - started, 560u);
  }
  {
    SoundFixture f;
    f.AddFile("a.wav", Tone(8000, 1, 500));
    f.AddFile("b.wav", Tone(8000, 1, 400));
    TreeNode* node = f.Node("S0/a");
    SoundChannel* c = ChannelOf(node);
    Start(f, node, "a.wav", {.passes = 3, .limit = 3});
    ASSERT_EQ(f.Steps(35), 0);
    ASSERT_EQ(c->playsDone, 1);
    f.Post(node, SOUND_CMD_STOP);
    ASSERT_EQ(f.Step(3), 0);
    ASSERT_EQ(c->state.load(), SOUND_IDLE);
    ASSERT_EQ(f.Load(node, "b.wav"), 0);
    c->playLimit.store(3);
    f.Post(node, SOUND_CMD_LOOP_COUNT, 3);
    f.Post(node, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Step(3), 0);
    const uint32_t started = OutputMs(f);
    const uint32_t ended = RunUntilIdle(f, c);
    ASSERT_NE(ended, 0u);
    EXPECT_GE(ended - started, 1200u);
    EXPECT_LE(ended - started, 1260u);
  }
}

// The start of a play applies frequency as well as pan; a leaf's own
// enabled flag silences its buffer; a resume applies the level heard
// before, not the fade's target.
TEST(SoundLevels, StartLeafEnableAndResumeLevel) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  TreeNode* node = f.Node("S0/a");
  SoundChannel* c = ChannelOf(node);
  ASSERT_EQ(f.Load(node, "a.wav"), 0);
  f.Post(node, SOUND_CMD_FREQUENCY, 512);
  f.Post(node, SOUND_CMD_PAN, 384);
  f.Post(node, SOUND_CMD_PLAY, 1000);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(BufferRate(c), 33075u);
  // Mid fade: suspend and resume.
  ASSERT_EQ(f.Steps(15), 0);
  ASSERT_EQ(c->state.load(), SOUND_FADING_IN);
  const int32_t heard = c->volume;
  ASSERT_GT(heard, 0);
  f.Post(node, SOUND_CMD_PAUSE, 1);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(c->buffer, nullptr);
  f.Post(node, SOUND_CMD_PAUSE, 0);
  ASSERT_EQ(f.Step(3), 0);
  ASSERT_NE(c->buffer, nullptr);
  EXPECT_GE(c->volume, heard);
  EXPECT_LE(c->volume, heard + 3);
  EXPECT_EQ(BufferVolume(c), LevelToHundredths(c->volume));
  EXPECT_EQ(BufferRate(c), 33075u);
  ASSERT_EQ(f.Steps(60), 0);
  ASSERT_EQ(c->state.load(), SOUND_PLAYING);
  // The leaf's own enabled flag.
  c->enabled = 0;
  f.Post(node, SOUND_CMD_VOLUME, 200);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(BufferVolume(c), -10000);
  c->enabled = 1;
  f.Post(node, SOUND_CMD_VOLUME, 128);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(BufferVolume(c), -1204);
}

// A group's level reaches every descendant; disabling it silences them.
TEST(SoundLevels, GroupLevelAndEnable) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  TreeNode* group = f.Node("S0/g", true);
  TreeNode* a = f.Node("S0/g/a");
  f.Node("S0/g/sub", true);
  TreeNode* b = f.Node("S0/g/sub/b");
  for (TreeNode* n : {a, b}) Start(f, n, "a.wav", {});
  f.Post(group, SOUND_CMD_VOLUME, 128);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(BufferVolume(ChannelOf(a)), -1204);
  EXPECT_EQ(BufferVolume(ChannelOf(b)), -1204);
  ChannelOf(group)->enabled = 0;
  f.Post(group, SOUND_CMD_VOLUME, 128);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(BufferVolume(ChannelOf(a)), -10000);
  EXPECT_EQ(BufferVolume(ChannelOf(b)), -10000);
}

// A channel paused before its PLAY, or started in the tick the window
// loses focus, waits suspended and resumes over released buffers.
TEST(SoundSuspension, PlayWhilePausedOrSuspended) {
  {
    SoundFixture f;
    f.AddFile("a.wav", Tone(22050, 2, 3000));
    TreeNode* node = f.Node("top");
    SoundChannel* c = ChannelOf(node);
    ASSERT_EQ(f.Load(node, "a.wav"), 0);
    f.Post(node, SOUND_CMD_PAUSE, 1);
    f.Post(node, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Steps(10), 0);
    EXPECT_EQ(c->suspended, 1);
    EXPECT_EQ(c->buffer, nullptr);
    f.Post(node, SOUND_CMD_PAUSE, 0);
    ASSERT_EQ(f.Steps(10), 0);
    EXPECT_EQ(c->suspended, 0);
    EXPECT_EQ(c->state.load(), SOUND_PLAYING);
    EXPECT_LT(c->bytesPlayed, static_cast<int64_t>(c->bytesPerSec) / 2);
  }
  {
    SoundFixture f;
    static bool active = true;
    g_mainWindowActive = [] { return active; };
    g_runInBackground = 0;
    f.AddFile("a.wav", Tone(22050, 2, 3000));
    TreeNode* node = f.Node("top");
    SoundChannel* c = ChannelOf(node);
    ASSERT_EQ(f.Load(node, "a.wav"), 0);
    active = false;
    f.Post(node, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Step(3), 0);
    EXPECT_EQ(g_soundSuspended, 1);
    EXPECT_EQ(c->suspended, 1);
    ASSERT_EQ(f.Steps(5), 0);
    active = true;
    ASSERT_EQ(f.Steps(5), 0);
    EXPECT_EQ(c->suspended, 0);
    EXPECT_NE(c->buffer, nullptr);
    EXPECT_GT(Peak(f, OutputMs(f) - 60, OutputMs(f)), 1000);
    g_mainWindowActive = nullptr;
    g_runInBackground = 1;
  }
}

// PAUSE on a group suspends its children, whose walks then leave them
// alone; resuming the group resumes them where they were heard. A WAV
// converted at load resumes from its kept PCM.
TEST(SoundSuspension, GroupPauseAndConvertedResume) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  f.AddFile("ima.wav", ktsynth::ImaAdpcmWav(ktsynth::Melody(22050, 1, 3000, 4, 20000), 1, 22050));
  TreeNode* group = f.Node("g", true);
  TreeNode* a = f.Node("g/a");
  TreeNode* b = f.Node("g/b");
  Start(f, a, "a.wav", {});
  Start(f, b, "ima.wav", {});
  ASSERT_EQ(ChannelOf(b)->format, SOUND_FORMAT_WAV_CONVERTED);
  ASSERT_EQ(f.Steps(20), 0);
  f.Post(group, SOUND_CMD_PAUSE, 1);
  ASSERT_EQ(f.Step(3), 0);
  for (TreeNode* n : {a, b}) {
    EXPECT_EQ(ChannelOf(n)->suspended, 1);
    EXPECT_EQ(ChannelOf(n)->paused, 0);
  }
  const int64_t before = ChannelOf(a)->bytesPlayed;
  ASSERT_EQ(f.Steps(20), 0);
  EXPECT_EQ(ChannelOf(a)->bytesPlayed, before);
  EXPECT_EQ(Peak(f, OutputMs(f) - 300, OutputMs(f)), 0);
  f.Post(group, SOUND_CMD_PAUSE, 0);
  ASSERT_EQ(f.Steps(5), 0);
  for (TreeNode* n : {a, b}) {
    EXPECT_EQ(ChannelOf(n)->suspended, 0);
    EXPECT_NE(ChannelOf(n)->buffer, nullptr);
  }
  EXPECT_GT(ChannelOf(a)->bytesPlayed, before);
  EXPECT_LT(ChannelOf(a)->bytesPlayed, before + static_cast<int64_t>(ChannelOf(a)->bytesPerSec) / 5);
  EXPECT_GT(Peak(f, OutputMs(f) - 60, OutputMs(f)), 1000);
}

// A suspension shortly before a loop point gives back the pass the decoder
// had begun; one just after it counts the ended play first. Either way two
// plays are heard in full, then the channel ends.
TEST(SoundSuspension, NearALoopPoint) {
  for (uint32_t offset : {400u, 480u}) {
    SCOPED_TRACE(offset);
    SoundFixture f;
    f.AddFile("a.wav", Tone(8000, 1, 500));
    TreeNode* node = f.Node("top");
    SoundChannel* c = ChannelOf(node);
    Start(f, node, "a.wav", {.passes = 2, .limit = 2});
    uint32_t heard = 0;
    while (heard + 20 <= offset) {
      ASSERT_EQ(f.Step(20), 0);
      heard += 20;
    }
    f.Post(node, SOUND_CMD_PAUSE, 1);
    ASSERT_EQ(f.Step(20), 0);
    ASSERT_EQ(c->suspended, 1);
    ASSERT_EQ(f.Steps(30), 0);
    f.Post(node, SOUND_CMD_PAUSE, 0);
    ASSERT_EQ(f.Step(3), 0);
    const uint32_t resumed = OutputMs(f);
    const uint32_t ended = RunUntilIdle(f, c);
    ASSERT_NE(ended, 0u);
    // What was left of the two plays after the heard position, within a
    // tick or two.
    const int64_t left = 1000 - static_cast<int64_t>(c->playsDone) * 0 - (heard + 20);
    EXPECT_NEAR(static_cast<int64_t>(ended - resumed), left, 60);
    EXPECT_GT(Peak(f, ended - 250, ended - 100), 1000) << "the second play is heard";
  }
}

// Quitting: every channel goes to near silence and idle; buffers go when
// the loop ends.
TEST(SoundQuit, NearSilenceThenRelease) {
  SoundFixture f;
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  TreeNode* a = f.Node("S0/a");
  TreeNode* b = f.Node("top");
  Start(f, a, "a.wav", {});
  Start(f, b, "a.wav", {});
  g_quit.store(1);
  EXPECT_EQ(f.Step(20), 1);
  for (TreeNode* n : {a, b}) {
    EXPECT_EQ(ChannelOf(n)->state.load(), SOUND_IDLE);
    EXPECT_EQ(BufferVolume(ChannelOf(n)), LevelToHundredths(2));
  }
  ReleaseAllSound();
  for (TreeNode* n : {a, b}) EXPECT_EQ(ChannelOf(n)->buffer, nullptr);
}

// Passes that yield nothing never loop inside the tick: an end of 0 with
// endless passes, an Ogg loop under 32 bytes; an end moved below the copy
// position ends the pass instead of copying a negative length.
TEST(SoundStreamingMends, EmptyPassesAndEndsBehindTheCopy) {
  SoundFixture f;
  HalfCapture capture;
  f.AddFile("a.wav", Tone(8000, 1, 3000));
  f.AddFile("a.ogg", ktsynth::OggVorbis(ktsynth::Melody(8000, 1, 3000), 1, 8000));
  {
    TreeNode* node = f.Node("S0/end0");
    Start(f, node, "a.wav", {.end = 0});
    ASSERT_EQ(f.Steps(60), 0);
    const std::string& got = capture.bytes[ChannelOf(node)];
    EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos);
  }
  {
    TreeNode* node = f.Node("S0/ogg1ms");
    Start(f, node, "a.ogg", {.end = 1});
    ASSERT_EQ(f.Steps(60), 0);
    EXPECT_FALSE(capture.bytes[ChannelOf(node)].empty());
  }
  {
    TreeNode* node = f.Node("S0/behind");
    Start(f, node, "a.wav", {.loop = 0});
    ASSERT_EQ(f.Steps(60), 0);  // the decoder is past 1.2 s
    f.Post(node, SOUND_CMD_END_POS, 200);
    ASSERT_EQ(f.Steps(100), 0);
    SoundChannel* c = ChannelOf(node);
    EXPECT_LE(c->sourcePos, 200 * 16);
    EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  }
}

// The fake clock near its wrap: fades and holds take u32 differences.
TEST(SoundFades, ClockWrapsAround) {
  SoundFixture f(0xFFFFFA00u);
  f.AddFile("a.wav", Tone(22050, 2, 3000));
  TreeNode* node = f.Node("S0/a");
  SoundChannel* c = ChannelOf(node);
  Start(f, node, "a.wav", {.fade = 8000});
  ASSERT_EQ(f.Steps(150), 0);  // across the wrap
  EXPECT_LT(f.Now(), 0x10000u);
  EXPECT_EQ(c->state.load(), SOUND_FADING_IN);
  const uint32_t t0 = c->fadeT0;
  EXPECT_EQ(c->volume, (static_cast<int32_t>(f.Now() - t0) + kFadeAhead) * c->fadeRate / 1024);
  // Held for a second while paused: the fade clock moves on by it.
  f.Post(node, SOUND_CMD_PAUSE, 1);
  ASSERT_EQ(f.Steps(50), 0);
  f.Post(node, SOUND_CMD_PAUSE, 0);
  ASSERT_EQ(f.Steps(2), 0);
  EXPECT_NEAR(static_cast<int32_t>(c->fadeT0 - t0), 1000, 25);
  EXPECT_EQ(c->volume, (static_cast<int32_t>(f.Now() - c->fadeT0) + kFadeAhead) * c->fadeRate / 1024);
}
