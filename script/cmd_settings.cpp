/*
 * Script commands 14 and 93 change engine state, and the remaining commands here only bind their
 * arguments, with 51 not even that. Command 14 copies per-command error switches from its
 * arguments. Command 93 applies screen-saver suppression, background running, a validated main
 * screen size and the hold state of each script timer. Holding and resuming a timer go through
 * SetScriptTimerRunning, which keeps the hold start time and the accumulated held milliseconds in
 * step.
 */
#include "script/cmd_settings.h"

#include "core/enginecalls.h"
#include "core/settings.h"
#include "platform/platform.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/runner.h"

uint8_t g_screenSaverSuppress = 1;
int32_t g_baseScreenWidth = 0;
int32_t g_baseScreenHeight = 0;

namespace {

// Binds the arguments of command N and does nothing else; -1 when binding fails, otherwise 0.
template <uint8_t N>
int32_t ArgsOnly() {
  return BindCommandArgs(N) != 0 ? -1 : 0;
}

}  // namespace

void SetScriptTimerRunning(uint32_t k, bool run) {
  if (k >= SCRIPT_TIMER_COUNT) return;
  // Only a real change of state acts, so holding an already held timer keeps its original hold
  // start, and running a running timer adds nothing.
  if (g_timerRunning[k] && !run) {
    g_timerRunning[k] = 0;
    g_timerHoldStart[k] = timeGetTime();
  } else if (!g_timerRunning[k] && run) {
    g_timerRunning[k] = 1;
    // Unsigned: the clock may wrap while the timer is held.
    g_timerHeldMs[k] += timeGetTime() - g_timerHoldStart[k];
    g_timerHoldStart[k] = 0;
  }
}

int32_t CmdSetErrorChecks() {
  if (BindCommandArgs(14) != 0) return -1;
  // Argument ids start at 3 and map two lower into the switch table, so argument 3 sets entry 1;
  // arguments 0 to 2 are not read here.
  for (uint32_t id = 3; id < ARG_ID_COUNT; ++id) {
    if (ArgGiven(id)) g_commandErrorChecks[id - 2] = static_cast<uint8_t>(ArgInt(id, 0));
  }
  return 0;
}

int32_t CmdEngineSettings() {
  if (BindCommandArgs(93) != 0) return -1;
  if (ArgGiven(0)) g_screenSaverSuppress = static_cast<uint8_t>(ArgInt(0, 0));
  if (ArgGiven(1)) {
    // With no activity callback the window counts as active, so the background flag is taken; with
    // an inactive window it is left unchanged.
    const bool active = g_mainWindowActive ? g_mainWindowActive() : true;
    if (active) g_runInBackground = static_cast<uint8_t>(ArgInt(1, 0));
  }
  if (ArgGiven(2) && ArgGiven(3)) {
    const int64_t w = ArgInt(2, 0), h = ArgInt(3, 0);
    // Sizes come from scripts: only the sizes a project may configure are
    // taken; anything else (0 x 480 included) changes nothing.
    if (w >= SCREEN_WIDTH_MIN && w <= SCREEN_SIZE_MAX && h >= SCREEN_HEIGHT_MIN && h <= SCREEN_SIZE_MAX) {
      g_baseScreenWidth = static_cast<int32_t>(w);
      g_baseScreenHeight = static_cast<int32_t>(h);
      g_engineCalls.applyBaseScreenSize(g_baseScreenWidth, g_baseScreenHeight);
    }
  }
  // Timer k is driven by argument 4 + k; only 0 (hold) and 1 (run) act, so a value such as 2
  // changes nothing.
  for (uint32_t k = 0; k < SCRIPT_TIMER_COUNT; ++k) {
    if (ArgGiven(4 + k)) {
      const int64_t v = ArgInt(4 + k, 0);
      if (v == 0 || v == 1) SetScriptTimerRunning(k, v == 1);
    }
  }
  return 0;
}

int32_t CmdArgsOnly15() { return ArgsOnly<15>(); }
int32_t CmdNoOp51() { return 0; }
int32_t CmdArgsOnly66() { return ArgsOnly<66>(); }
int32_t CmdArgsOnly67() { return ArgsOnly<67>(); }
int32_t CmdArgsOnly68() { return ArgsOnly<68>(); }
int32_t CmdArgsOnly88() { return ArgsOnly<88>(); }
int32_t CmdArgsOnly99() { return ArgsOnly<99>(); }
int32_t CmdArgsOnly101() { return ArgsOnly<101>(); }

void InstallSettingsCommands() {
  SetCommandHandler(14, CmdSetErrorChecks);
  SetCommandHandler(15, CmdArgsOnly15);
  SetCommandHandler(51, CmdNoOp51);
  SetCommandHandler(66, CmdArgsOnly66);
  SetCommandHandler(67, CmdArgsOnly67);
  SetCommandHandler(68, CmdArgsOnly68);
  SetCommandHandler(88, CmdArgsOnly88);
  SetCommandHandler(93, CmdEngineSettings);
  SetCommandHandler(99, CmdArgsOnly99);
  SetCommandHandler(101, CmdArgsOnly101);
}
