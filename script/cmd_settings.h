// Engine settings from scripts (screen-saver suppression, background
// running, main screen size, holding the script timers), the per-command
// error switches, and the commands that only bind their arguments.
#pragma once

#include <cstdint>

// 1: the window procedure swallows screen-saver requests.
extern uint8_t g_screenSaverSuppress;
// The main screen size last set by the settings command.
extern int32_t g_baseScreenWidth;
extern int32_t g_baseScreenHeight;

// Size limits of the main screen (the project configuration's limits).
constexpr int32_t SCREEN_WIDTH_MIN = 128;
constexpr int32_t SCREEN_HEIGHT_MIN = 16;
constexpr int32_t SCREEN_SIZE_MAX = 8192;

int32_t CmdSetErrorChecks();  // 14
int32_t CmdArgsOnly15();
int32_t CmdNoOp51();
int32_t CmdArgsOnly66();
int32_t CmdArgsOnly67();
int32_t CmdArgsOnly68();
int32_t CmdArgsOnly88();
int32_t CmdEngineSettings();  // 93
int32_t CmdArgsOnly99();
int32_t CmdArgsOnly101();

// Holds (run = false) or runs again (run = true) script timer k (0..3);
// other combinations change nothing.
void SetScriptTimerRunning(uint32_t k, bool run);

// Stores these handlers in the command table.
void InstallSettingsCommands();
