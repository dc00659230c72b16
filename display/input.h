// The input state: the keyboard, three mouse buttons, the wheel, mouse
// motion and up to 16 game pads as one table of 1024 keys. Each key has a
// raw byte (bit 7 down now), a state and hold and press counters; the
// counters are what scripts read. PollInput fills the raw bytes on every
// pass of the main loop (the main thread), UpdateInputState turns them into
// counter changes once per frame (the frame thread in threaded mode).
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t INPUT_KEY_COUNT = 1024;
constexpr uint32_t INPUT_JOY_FIRST_KEY = 384;
constexpr uint32_t INPUT_JOY_KEYS = 36;  // up, down, left, right, buttons 1..32
constexpr uint32_t LISTED_KEY_COUNT = 117;

// Key states.
constexpr int8_t KEY_UP = 0;
constexpr int8_t KEY_DOWN = 2;

// Raw input: 0 any listed key, 1 left, 2 right, 4 middle button, 3 virtual
// key 3, 5/6 the wheel turned away from/toward the user, 7 motion, 8..255
// virtual keys, 384 + 36 p + j game pad p.
extern std::atomic<uint8_t> g_keyTable[INPUT_KEY_COUNT];
extern int8_t g_keyState[INPUT_KEY_COUNT];
extern int64_t g_keyHoldCount[INPUT_KEY_COUNT];
extern int64_t g_keyPressCount[INPUT_KEY_COUNT];
// The keyboard keys polled each frame, in the order they are handled.
extern const uint8_t g_listedKeys[LISTED_KEY_COUNT];

// One transition per key and frame, chosen by state + (raw >> 7).
using KeyStateHandler = void (*)(uint32_t key);
extern KeyStateHandler g_keyStateHandlers[4];

// The first active window of this pass, -1 for none.
extern std::atomic<int32_t> g_activeWindow;
extern uint8_t g_mouseSetting;      // the mouse keys are processed (1)
extern uint8_t g_keyboardPolling;   // the listed keys and key 0 (1)
extern uint8_t g_joystickPolling;   // the game-pad keys (0)
extern uint8_t g_cursorAutoHide;    // hide a still cursor (1)
extern uint32_t g_cursorHideDelay;  // ms (2500)
extern uint8_t g_cursorShown;       // 1 while the cursor is shown
extern uint8_t g_cursorRequest;     // 1 show, 2 hide, 0 none
extern int32_t g_joystickSlots;     // game-pad slots detected

void InstallKeyStateHandlers();
// Main thread, every pass of the main loop.
void PollInput();
// Once per frame.
void UpdateInputState();
void PollJoysticks();
// 1 when at least one game-pad slot exists.
int32_t DetectJoysticks();
// Shows the cursor when it is hidden (through the next ApplyCursorRequest).
void RequestCursorShow();
void ApplyCursorRequest();
// Installs the built-in values that read and store this state (key
// counters, cursor positions, window requests, last key and button, the
// dropped-file list) and the main window's active test of the task runner.
void InstallInputHooks();
// Puts the table, the counters and the switches back to their start values.
void ResetInputState();

// Nothing of the input changes without an event: no key or button down or
// latched, no motion, wheel or drag waiting, no game pad polled, no cursor
// hide counting time, no full-screen menu bar following the pointer, every
// window drawable and nothing to paint. The main loop's still-frame test.
bool DisplayStill();
// The input updates of `frames` frames that were not run because nothing
// changed: every key the update handles was up, so its hold count went down
// once a frame.
void SkipStillInputFrames(uint32_t frames);
