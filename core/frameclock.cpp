/*
 * Defines the frame clock's state with its start values, and the helpers that set the rate and
 * restart the pacing reference.
 */
#include "core/frameclock.h"

#include "platform/platform.h"

int32_t g_fps = 60;
uint32_t g_frameSkipAllowed = 1;
uint64_t g_frameCounter = 0;
std::atomic<uint8_t> g_paused{0};
uint32_t g_frameRefTime = 0;
uint32_t g_frameStepAcc = 0;
uint32_t g_frameNow = 0;

uint32_t FrameStepForRate(int32_t fps) {
  if (fps < 1) fps = 1;
  // For example, 60 fps gives 1092266, which is about 16.67 ms in 16.16.
  return 65536000u / static_cast<uint32_t>(fps);
}

void SetFrameRate(int32_t fps) {
  if (fps >= 1) g_fps = fps;
}

void ResetFrameClock() { g_frameRefTime = timeGetTime(); }
