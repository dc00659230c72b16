#include <gtest/gtest.h>

#include <vector>

#include "app/mainloop.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "support/test_platform.h"

namespace {

std::vector<uint32_t>* g_sleeps = nullptr;
void RecordingSleep(uint32_t ms) {
  if (g_sleeps) g_sleeps->push_back(ms);
  g_fakePlatform->Advance(ms);
}

struct Pacing : ::testing::Test {
  FakePlatform fake{1000000};
  std::vector<uint32_t> sleeps;
  void SetUp() override {
    ResetFrameState();
    ResetEngineCalls();
    g_sleeps = &sleeps;
    g_platform.sleep = RecordingSleep;
  }
  void TearDown() override {
    g_sleeps = nullptr;
    ResetFrameState();
    g_emoteEnabled = 0;
  }
};

}  // namespace

TEST_F(Pacing, SixtyFramesPerSecondKeepTheFractionInSixteenSixteen) {
  EXPECT_EQ(FrameStepForRate(60), 1092266u);
  ResetFrameClock();
  for (int i = 0; i < 12; ++i) EXPECT_EQ(PaceFrame(), 0);
  const std::vector<uint32_t> expected = {16, 17, 16, 17, 17, 16, 17, 17, 16, 17, 17, 16};
  EXPECT_EQ(sleeps, expected);
  EXPECT_EQ(timeGetTime() - 1000000u, 199u);
  EXPECT_EQ(g_frameRefTime, timeGetTime());
}

TEST_F(Pacing, OtherRatesAndTheFirstFrame) {
  struct Case {
    int32_t fps;
    std::vector<uint32_t> sleeps;
  };
  const Case cases[] = {
      {30, {33, 33, 33, 34, 33, 33}},
      {24, {41, 42, 41, 42, 42, 41}},
      // A rate of 0 (or below) paces at one frame per second instead of
      // dividing by zero.
      {0, {1000, 1000}},
      {-5, {1000}},
  };
  for (const Case& c : cases) {
    ResetFrameState();
    sleeps.clear();
    g_fps = c.fps;
    // The first frame: the reference is 0, so the whole uptime counts as
    // lateness; it is forgiven, no sleep, no skip, and the reference becomes now.
    EXPECT_EQ(PaceFrame(), 0);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(g_frameRefTime, timeGetTime());
    g_frameStepAcc = 0;
    // Each frame's sleep, which a long one takes in pieces.
    std::vector<uint32_t> perFrame;
    for (size_t i = 0; i < c.sleeps.size(); ++i) {
      sleeps.clear();
      PaceFrame();
      uint32_t sum = 0;
      for (uint32_t ms : sleeps) sum += ms;
      perFrame.push_back(sum);
    }
    EXPECT_EQ(perFrame, c.sleeps) << "fps " << c.fps;
  }
}

// A quit request cuts a long frame sleep short after the piece under way:
// at one frame a second the frame thread does not sleep on through it.
TEST_F(Pacing, AQuitEndsALongFrameSleepWithinOnePiece) {
  g_fps = 1;
  EXPECT_EQ(PaceFrame(), 0);
  g_frameStepAcc = 0;
  sleeps.clear();
  g_platform.sleep = [](uint32_t ms) {
    RecordingSleep(ms);
    if (g_sleeps->size() == 3) g_quit.store(1);
  };
  PaceFrame();
  g_quit.store(0);
  EXPECT_EQ(sleeps.size(), 3u);
  uint32_t slept = 0;
  for (uint32_t ms : sleeps) slept += ms;
  EXPECT_LE(slept, 150u);
  // Frames of 20 a second or more sleep once.
  g_fps = 20;
  g_platform.sleep = RecordingSleep;
  PaceFrame();  // the cut frame's reference is ahead of now: forgiven
  sleeps.clear();
  PaceFrame();
  EXPECT_EQ(sleeps, std::vector<uint32_t>{50});
}

TEST_F(Pacing, LatenessSkipsOnlyBetweenThreeFramesAndTheForgivenLimit) {
  struct Case {
    uint32_t lateMs;
    uint8_t skipAllowed;
    uint8_t skip;
  };
  // At 60 fps a frame is 16 ms here: three frame times are 48 ms.
  const Case cases[] = {
      {40, 1, 0}, {47, 1, 0}, {48, 1, 1}, {60, 1, 1}, {249, 1, 1}, {250, 1, 0}, {300, 1, 0}, {60, 0, 0},
  };
  for (const Case& c : cases) {
    ResetFrameState();
    sleeps.clear();
    g_frameSkipAllowed = c.skipAllowed;
    ResetFrameClock();
    fake.Advance(16 + c.lateMs);  // the frame took its 16 ms and then some
    uint32_t now = timeGetTime();
    EXPECT_EQ(PaceFrame(), c.skip) << "late " << c.lateMs;
    EXPECT_TRUE(sleeps.empty());
    uint32_t late = c.lateMs >= 250 ? 0 : c.lateMs;
    // The reference moves past now by the lateness.
    EXPECT_EQ(g_frameRefTime, now + late);
    EXPECT_EQ(g_frameNow, now + late);
  }
}

TEST_F(Pacing, AfterALateFrameTheNextElapsedTimeWrapsAndIsForgiven) {
  ResetFrameClock();
  fake.Advance(16 + 60);
  EXPECT_EQ(PaceFrame(), 1);
  // The next frame ends 5 ms later: now - ref wraps to a huge value.
  fake.Advance(5);
  EXPECT_EQ(PaceFrame(), 0);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(g_frameRefTime, timeGetTime());
}

TEST_F(Pacing, TheClockWrapsPastTwoToTheThirtyTwo) {
  fake.Advance(0xFFFFFFF0u - timeGetTime());
  ResetFrameClock();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(PaceFrame(), 0);
  const std::vector<uint32_t> expected = {16, 17, 16, 17};
  EXPECT_EQ(sleeps, expected);
  EXPECT_EQ(timeGetTime(), 0xFFFFFFF0u + 66u);  // wrapped to 0x32
  EXPECT_EQ(g_frameRefTime, 0x32u);
  // A late frame across the wrap is measured as late, not forgiven.
  fake.Advance(16 + 60);
  EXPECT_EQ(PaceFrame(), 1);
}

namespace {
std::vector<std::pair<int32_t, float>> g_advanced;
uint8_t SlotZeroAndFive(int32_t slot) { return slot == 0 || slot == 5; }
void RecordAdvance(int32_t slot, float ms) { g_advanced.push_back({slot, ms}); }
}  // namespace

TEST_F(Pacing, EmotePlayersGetTheElapsedTimeOrSixteenAfterALongPause) {
  g_emoteEnabled = 1;
  g_engineCalls.emoteSlotOccupied = SlotZeroAndFive;
  g_engineCalls.advanceEmotePlayer = RecordAdvance;
  g_advanced.clear();
  PaceFrame();  // reference 0: elapsed is far above 10 s
  EXPECT_TRUE(g_advanced.empty());
  EXPECT_EQ(g_emoteFrameMs[0], 16.0f);
  EXPECT_EQ(g_emoteFrameMs[5], 16.0f);
  EXPECT_EQ(g_emoteFrameMs[1], 0.0f);
  fake.Advance(20);
  PaceFrame();
  ASSERT_EQ(g_advanced.size(), 2u);
  EXPECT_EQ(g_advanced[0], std::make_pair(0, 16.0f));
  EXPECT_EQ(g_advanced[1], std::make_pair(5, 16.0f));
  EXPECT_EQ(g_emoteFrameMs[0], 20.0f);
}
