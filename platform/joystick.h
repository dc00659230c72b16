// Game pads: 16 slots filled in attach order and hot-plugged. The main
// thread keeps a snapshot of each slot from SDL's devices; any thread reads
// it in the form a Windows pad driver reports (axes 0..65535 with the
// centre at 32767, up to 32 buttons as a mask).
#pragma once

#include <cstdint>

union SDL_Event;

constexpr int32_t JOYSTICK_SLOTS = 16;

struct JoystickReading {
  uint32_t x, y;      // 0..65535, 32767 at rest
  uint32_t buttons;   // bit b = button b + 1
};

// Starts SDL's game-controller subsystem once (main thread; without it the
// game plays on without pads). The devices attached then, and later, arrive
// as device events.
void StartJoysticks();
// A device SDL attached or removed (main thread).
void JoystickDeviceEvent(const SDL_Event& e);
// Opens the devices attached before the events started (main thread).
void OpenAttachedJoysticks();
// Reads every open device into the snapshot (main thread, every pump).
void PollJoystickSnapshot();
// How many slots there are (joyGetNumDevs): always JOYSTICK_SLOTS.
int32_t PlatformJoystickSlots();
// The snapshot of a slot; false when nothing is attached there. Any thread.
bool ReadPlatformJoystick(int32_t slot, JoystickReading* out);
// An SDL axis value as a pad driver reports it: v + 32767 clamped to
// 0..65535, and the exact centre inside the dead zone (|v| < 8000).
uint32_t JoystickAxisValue(int32_t v);
// Closes every device and empties the slots.
void ResetJoysticks();
