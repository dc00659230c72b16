// The frame clock: the frame rate, the pacing reference and accumulator, the
// frame counter and the pause switch. The main loop paces frames with it;
// a long load anywhere (a save loaded, an image set up) restarts its
// reference so that the time spent is not taken as lateness.
#pragma once

#include <atomic>
#include <cstdint>

extern int32_t g_fps;                 // frames per second, default 60
// A late frame may make the next skip drawing while not 0 (default 1). The
// frame-rate command stores a 32-bit value in it.
extern uint32_t g_frameSkipAllowed;
extern uint64_t g_frameCounter;       // frames stepped
extern std::atomic<uint8_t> g_paused; // a frame does nothing while set
extern uint32_t g_frameRefTime;       // pacing reference (ms); 0 at start
extern uint32_t g_frameStepAcc;       // 16.16 accumulator; its low 16 bits carry over
extern uint32_t g_frameNow;           // the clock of the current frame as pacing left it

// Frame time in 16.16 fixed-point milliseconds for a rate. Rates below 1
// count as 1 frame per second, so that a rate of 0 never divides by zero.
uint32_t FrameStepForRate(int32_t fps);

// The frame rate the next pacing step uses. A rate below 1 would divide by
// zero or step backwards: the old rate stays.
void SetFrameRate(int32_t fps);

// Restarts the pacing reference after a long load.
void ResetFrameClock();
