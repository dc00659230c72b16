// The main loop, the frame step and frame pacing.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/frameclock.h"
#include "core/globals.h"

extern uint8_t g_skipDrawThisFrame;
extern uint8_t g_skipDrawNext;
extern uint8_t g_firstFrameDone;
extern std::atomic<uint32_t> g_frameThreadIdle;  // 1 while the frame thread waits in pacing
extern std::atomic<uint8_t> g_running;           // the main loop runs while set (default 1)
extern int32_t g_exitCode;                       // WM_QUIT's code, the program's exit code
extern std::atomic<uint8_t> g_exitRequested;    // RequestExit has run since the loop started
extern std::atomic<uint8_t> g_frameThreadState;  // 0xFF until the frame thread runs, 0 running, 9 ended
extern std::thread g_frameThread;

// The movie frame shown after `elapsedMs` of play (30 frames per second; the
// product is taken as an unsigned 32-bit value).
uint32_t MovieFrameAt(uint32_t elapsedMs);
// The frame step's layer movie pump: shows the frame the movie clock has
// reached, or stops the movie (and forgets its layer) after its last frame.
void PumpLayerMovie();

// One pacing step: sleeps the rest of the frame time. Returns 1 when the next
// frame must skip drawing.
uint8_t PaceFrame();
// One frame: 0 go on, non-zero end the program.
uint8_t RunFrame();
// Frames in a row, up to the last, that changed nothing and read nothing
// that changes by itself; from two on, the non-threaded main loop waits for
// something from outside before it runs the next.
uint32_t StillFrameCount();
// Asks the program to end: sets the quit flag and closes window 0 without
// asking. Any thread.
void RequestExit();
uint8_t IsAnyEmotePlayerActive();

// Takes and dispatches waiting messages (in threaded mode only while every
// engine thread is idle); WM_QUIT clears g_running.
void PumpMessages();
// Runs until WM_QUIT has been taken.
void RunMainLoop();
// Gives the task runner's suspend gate the message pump: while the scripts
// are suspended, messages are still taken (and a quit ends the wait).
void InstallMainLoopHooks();

// Threaded mode: the frame thread's body and its loop.
void FrameThread();
void RunFrameLoop();
// Starts the frame thread in threaded mode. While Direct3D drawing is on,
// its first frame waits for ReleaseHeldFrames: the device is made after the
// thread starts.
void StartFrameThread();
// Start-up has made the device, or fallen back to CPU drawing, or ends:
// the frame thread's frames may run.
void ReleaseHeldFrames();
// Waits for the frame thread (started or not) to end.
void JoinFrameThread();
// Puts every frame global back to its start value (tests, restart of the loop).
void ResetFrameState();
