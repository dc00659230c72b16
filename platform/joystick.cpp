/*
 * Keeps up to JOYSTICK_SLOTS SDL pads open and publishes each slot's state as a Windows-style
 * reading. The main thread opens devices through Open (from attach events or
 * OpenAttachedJoysticks), polls them into g_readings, and closes them on removal or in
 * ResetJoysticks. g_slots is touched only there, while g_attached and g_readings are guarded by
 * g_readingLock so ReadPlatformJoystick can run on any thread. Known game controllers are read
 * through SDL's mapping, other devices by raw axes 0 and 1 and raw buttons.
 */
#include "platform/joystick.h"

#include <SDL.h>

#include <mutex>

namespace {

// Buttons of a known game controller in the order a Windows pad reports
// them: A, B, X, Y, left and right shoulder, back, start, the stick clicks.
const SDL_GameControllerButton kControllerButtons[] = {
    SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
};

constexpr int32_t kDeadZone = 8000;

struct Slot {
  SDL_Joystick* joystick = nullptr;
  SDL_GameController* controller = nullptr;
  // SDL's instance id, -1 for an empty slot. Removal events and the duplicate check match on it
  // rather than on the device index.
  SDL_JoystickID instance = -1;
};

// Devices: main thread only. Readings: under the lock.
Slot g_slots[JOYSTICK_SLOTS];
std::mutex g_readingLock;
bool g_attached[JOYSTICK_SLOTS] = {};
JoystickReading g_readings[JOYSTICK_SLOTS] = {};

void Open(int32_t deviceIndex) {
  const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  if (instance < 0) return;
  // A device seen both by OpenAttachedJoysticks and by its attach event is opened only once.
  for (const Slot& s : g_slots) {
    if (s.instance == instance) return;
  }
  for (int32_t i = 0; i < JOYSTICK_SLOTS; ++i) {
    Slot& s = g_slots[i];
    if (s.joystick) continue;
    // Opened as a controller so the mapped buttons and axes are known; the joystick then comes
    // from the controller.
    if (SDL_IsGameController(deviceIndex)) {
      s.controller = SDL_GameControllerOpen(deviceIndex);
      s.joystick = s.controller ? SDL_GameControllerGetJoystick(s.controller) : nullptr;
    }
    // Falls back to the raw joystick when the device is no controller or the controller open
    // fails.
    if (!s.joystick) s.joystick = SDL_JoystickOpen(deviceIndex);
    // An open failure leaves this slot empty and does not try later slots.
    if (!s.joystick) return;
    s.instance = instance;
    std::lock_guard<std::mutex> g(g_readingLock);
    g_attached[i] = true;
    // A new slot reads centred with no buttons until the next poll.
    g_readings[i] = {32767, 32767, 0};
    return;
  }
}

void Close(Slot& s, int32_t i) {
  // Only the controller is closed when there is one, since its joystick was obtained from it.
  if (s.controller) {
    SDL_GameControllerClose(s.controller);
  } else if (s.joystick) {
    SDL_JoystickClose(s.joystick);
  }
  s = Slot{};
  std::lock_guard<std::mutex> g(g_readingLock);
  g_attached[i] = false;
  g_readings[i] = {};
}

}  // namespace

uint32_t JoystickAxisValue(int32_t v) {
  // For example, v = 5000 gives 32767, v = 8000 gives 40767, and v = -32768 gives -1, which is
  // clamped to 0.
  if (v > -kDeadZone && v < kDeadZone) return 32767;
  const int32_t shifted = v + 32767;
  return static_cast<uint32_t>(shifted < 0 ? 0 : shifted > 65535 ? 65535 : shifted);
}

void StartJoysticks() {
  if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void JoystickDeviceEvent(const SDL_Event& e) {
  if (e.type == SDL_JOYDEVICEADDED) {
    Open(e.jdevice.which);
  } else if (e.type == SDL_JOYDEVICEREMOVED) {
    for (int32_t i = 0; i < JOYSTICK_SLOTS; ++i) {
      if (g_slots[i].joystick && g_slots[i].instance == e.jdevice.which) Close(g_slots[i], i);
    }
  }
}

void OpenAttachedJoysticks() {
  if (SDL_WasInit(SDL_INIT_JOYSTICK) == 0) return;
  const int32_t n = SDL_NumJoysticks();
  for (int32_t i = 0; i < n; ++i) Open(i);
}

void PollJoystickSnapshot() {
  for (int32_t i = 0; i < JOYSTICK_SLOTS; ++i) {
    const Slot& s = g_slots[i];
    if (!s.joystick) continue;
    JoystickReading r{};
    if (s.controller) {
      r.x = JoystickAxisValue(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_LEFTX));
      r.y = JoystickAxisValue(SDL_GameControllerGetAxis(s.controller, SDL_CONTROLLER_AXIS_LEFTY));
      for (uint32_t b = 0; b < sizeof kControllerButtons / sizeof kControllerButtons[0]; ++b) {
        // Bit b is the b-th entry of kControllerButtons, so A is bit 0.
        if (SDL_GameControllerGetButton(s.controller, kControllerButtons[b])) r.buttons |= 1u << b;
      }
    } else {
      r.x = JoystickAxisValue(SDL_JoystickNumAxes(s.joystick) > 0 ? SDL_JoystickGetAxis(s.joystick, 0) : 0);
      r.y = JoystickAxisValue(SDL_JoystickNumAxes(s.joystick) > 1 ? SDL_JoystickGetAxis(s.joystick, 1) : 0);
      const int32_t buttons = SDL_JoystickNumButtons(s.joystick);
      // Buttons past the 32nd do not fit the mask and are ignored.
      for (int32_t b = 0; b < buttons && b < 32; ++b) {
        if (SDL_JoystickGetButton(s.joystick, b)) r.buttons |= 1u << b;
      }
    }
    // The reading is built outside the lock and stored whole, so a reader never sees half of it.
    std::lock_guard<std::mutex> g(g_readingLock);
    g_readings[i] = r;
  }
}

int32_t PlatformJoystickSlots() { return JOYSTICK_SLOTS; }

bool ReadPlatformJoystick(int32_t slot, JoystickReading* out) {
  if (slot < 0 || slot >= JOYSTICK_SLOTS) return false;
  std::lock_guard<std::mutex> g(g_readingLock);
  // An attached slot that has not been polled yet gives the centred reading Open stored.
  if (!g_attached[slot]) return false;
  *out = g_readings[slot];
  return true;
}

void ResetJoysticks() {
  for (int32_t i = 0; i < JOYSTICK_SLOTS; ++i) {
    if (g_slots[i].joystick) Close(g_slots[i], i);
  }
}
