// Engine settings, error switches and argument-only commands in assembled
// games: timers held on the fake clock, screen sizes, background running.
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup.h"
#include "cmd_game.h"
#include "core/globals.h"
#include "display/window.h"
#include "layer/window_records.h"
#include "script/binder.h"
#include "script/cmd_settings.h"
#include "script/runner.h"
#include "script/variables.h"

// Timer 2 is held through two 250 ms frames, so the gap between elements 1 and 2 of variable 1
// must grow by exactly 500; if the second hold restarted the hold start, the gap would grow by
// only 250.
TEST(SettingsGame, HeldTimerLagsByTheHeldTime) {
  CmdGame g("var 1 int global dims 5\n",
            "  settings timer2=0\n"
            "  page 0\n"
            "  settings timer2=0\n"  // held twice: the hold start stays
            "  page 0\n"
            "  settings timer2=1, timer1=1\n");
  ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
  StartScriptTimers();
  const uint32_t before = static_cast<uint32_t>(g.Int(1, 1) - g.Int(1, 2));
  // Timer 1 is only ever set running, so its held total must stay where it started.
  const uint32_t timer1Held = g_timerHeldMs[0];
  g.Frames(1, 250);
  // The hold start taken after the first frame must survive the second `timer2=0`.
  const uint32_t holdStart = g_timerHoldStart[1];
  g.Frames(1, 250);
  EXPECT_EQ(g_timerHoldStart[1], holdStart);
  g.Frames(1, 16);
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
  EXPECT_EQ(g_timerRunning[0], 1);
  EXPECT_EQ(g_timerRunning[1], 1);
  EXPECT_EQ(static_cast<uint32_t>(g.Int(1, 1) - g.Int(1, 2)) - before, 500u);
  EXPECT_EQ(g_timerHeldMs[0], timer1Held) << "timer 1 was never held";
}

// The fake clock starts 0x100 below the 32-bit wrap, so advancing 0x200 crosses it.
TEST(SettingsGame, TimerHeldAcrossTheClockWrap) {
  FakePlatform fake(0xFFFFFF00u);
  StartScriptTimers();
  const uint32_t held = g_timerHeldMs[2];
  SetScriptTimerRunning(2, false);
  fake.Advance(0x200);
  SetScriptTimerRunning(2, true);
  // The held time is an unsigned difference, so 0x100 past the wrap minus 0xFFFFFF00 still gives
  // 0x200.
  EXPECT_EQ(g_timerHeldMs[2] - held, 0x200u);
  // Setting running on a timer that already runs adds no held time.
  SetScriptTimerRunning(2, true);  // running given run: nothing
  EXPECT_EQ(g_timerHeldMs[2] - held, 0x200u);
}

// Only the first case sets its size; zero width, a missing height, width 100000 and height 8 each
// leave 640x480.
TEST(SettingsGame, ScreenSizeAndSwitches) {
  struct Case {
    const char* body;
    int32_t width, height;  // expected screen size
  } cases[] = {
      {"  settings width=800, height=600\n", 800, 600},
      {"  settings width=0, height=480\n", 640, 480},
      {"  settings width=800\n", 640, 480},
      {"  settings width=100000, height=600\n", 640, 480},
      {"  settings width=1024, height=8\n", 640, 480},
  };
  // The settings command writes the first window record's size, so the records must exist before
  // any game runs.
  ASSERT_EQ(CreateWindowRecords(), 0);
  for (const Case& c : cases) {
    // Resetting before each case keeps an accepted size from carrying into the next case.
    g_screenWidth = g_shownWidth = 640;
    g_screenHeight = g_shownHeight = 480;
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    CmdGame g("", c.body);
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    g.Frames(1);
    EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
    EXPECT_EQ(g_screenWidth, c.width) << c.body;
    EXPECT_EQ(g_screenHeight, c.height) << c.body;
    EXPECT_EQ(g_shownWidth, c.width) << c.body;
    EXPECT_EQ(g_windows[0]->width, c.width) << c.body;
    EXPECT_EQ(g_windows[0]->height, c.height) << c.body;
  }
  g_screenWidth = g_shownWidth = 640;
  g_screenHeight = g_shownHeight = 480;
  FreeWindowRecords();
}

namespace {
bool g_active = true;
bool Active() { return g_active; }
}  // namespace

TEST(SettingsGame, BackgroundRunningOnlyWhileActive) {
  // The hook reports `g_active`, so the test decides whether the main window counts as active.
  g_mainWindowActive = Active;
  for (bool active : {false, true}) {
    g_active = active;
    g_runInBackground = 1;
    CmdGame g("", "  settings background=0, saver=0\n");
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    g.Frames(1);
    // `background=0` clears the flag only while the window is active; `saver=0` clears suppression
    // either way.
    EXPECT_EQ(g_runInBackground, active ? 0 : 1);
    EXPECT_EQ(g_screenSaverSuppress, 0);
  }
  // These globals are shared, so they are restored for later tests.
  g_mainWindowActive = nullptr;
  g_runInBackground = 1;
  g_screenSaverSuppress = 1;
}

TEST(SettingsGame, ErrorSwitchesAndArgumentOnlyCommands) {
  // With every switch on, only the switches the script turns off read 0; their neighbours 0 and 2
  // show that nothing else changed.
  memset(g_commandErrorChecks, 1, sizeof g_commandErrorChecks);
  {
    CmdGame g("", "  errorchecks cmd1=0, cmd97=0\n  nop51\n");
    ASSERT_TRUE(g.started) << g.assembleErrors << g.Errors();
    g.Frames(1);
    EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
    EXPECT_EQ(g_commandErrorChecks[1], 0) << "command 1's missing-image report is off";
    EXPECT_EQ(g_commandErrorChecks[2], 1);
    EXPECT_EQ(g_commandErrorChecks[97], 0);
    EXPECT_EQ(g_commandErrorChecks[0], 1);
  }
  memset(g_commandErrorChecks, 1, sizeof g_commandErrorChecks);
  // An argument-only command binds and range-checks; out of range stops the
  // turn with the range error.
  for (int n : {15, 66, 67, 68, 88, 99, 101}) {
    std::string name = "argsonly" + std::to_string(n);
    // Each command number is defined with one argument `v:n:8`: `v=8` binds, `v=9` must raise
    // error 101000.
    std::string def = "command " + std::to_string(n) + " " + name + " v:n:8\nvar 1000 int global as after\n";
    CmdGame ok(def, "  " + name + " v=8\n  after = 1\n");
    ASSERT_TRUE(ok.started) << ok.assembleErrors << ok.Errors();
    ok.Frames(1);
    EXPECT_TRUE(ok.fake.errors.empty()) << n << ok.Errors();
    EXPECT_EQ(ok.Int(1000), 1) << n;
    CmdGame bad(def, "  " + name + " v=9\n  after = 1\n");
    ASSERT_TRUE(bad.started) << bad.assembleErrors << bad.Errors();
    bad.Frames(1);
    EXPECT_TRUE(bad.HasError(101000)) << n << bad.Errors();
    // The range error stops the turn before `after = 1`, so variable 1000 stays 0.
    EXPECT_EQ(bad.Int(1000), 0) << n << ": the turn stopped";
  }
}
