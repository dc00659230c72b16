// The Flash control: commands 22 (open), 23 (close) and 24 (queries). No
// Flash runtime exists on Linux: the control's host is a table whose load
// always fails, so an open with play shows the missing-host notice once per
// run, leaves a black child window at the movie's place until the close,
// and the queries answer as without a control. Tests install a fake host
// for the paths of a live control.
#pragma once

#include <cstdint>
#include <string>

#include "platform/messages.h"

// The calls the engine makes of the control's host and of the control.
struct FlashHost {
  // Loads the host: 1, or 0 when it is missing.
  int32_t (*load)();
  int32_t (*init)();
  // A control in the window; null when it cannot be made.
  void* (*createControl)(PlatformWindowId window);
  void (*release)(void* control);
  int32_t (*putMovie)(void* control, const char* path);
  int32_t (*totalFrames)(void* control);
  int32_t (*play)(void* control);
  int32_t (*currentFrame)(void* control);
  // 1 while the movie plays.
  int32_t (*playing)(void* control);
  // 1 with the variable's text, 0 when there is no such variable.
  int32_t (*getVariable)(void* control, const char* name, std::string* text);
};
// The host in use: Linux's, unless a test installed another.
extern const FlashHost* g_flashHost;
extern const FlashHost g_linuxFlashHost;

struct FlashRect {
  int32_t x, y, width, height;
};
extern PlatformWindowId g_flashWindow;
extern uint8_t g_flashActive;
extern FlashRect g_flashRect;
extern std::string g_flashFile;
extern int32_t g_flashFrameCount;
extern int32_t g_flashUserValue;
extern void* g_flashControl;
extern int32_t g_flashControlCount;
extern uint32_t g_atlLoadTried;
extern uint8_t g_atlLoaded;

// The control for the window playing the movie at `path`: its total frames,
// or 0 when it cannot be made.
int32_t CreateFlashControl(PlatformWindowId window, const char* path);
// Releases the control when one is live.
void ReleaseFlashControl();
// Releases the control and destroys its window (shutdown).
void ReleaseFlashControlAndWindow();
int32_t GetFlashCurrentFrame();
int32_t IsFlashPlaying();
int64_t GetFlashVariable(const char* name);
// Places the Flash window again after the main window changed size:
// screen-size scale and centring, as the window procedure refits it.
void RefitFlashWindow();

int32_t CmdFlashOpen();
int32_t CmdFlashClose();
int32_t CmdFlashControl();
