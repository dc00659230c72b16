// Game pads through SDL's virtual joysticks: a raw joystick and a game
// controller in their slots, directions with the dead zone, buttons in the
// order a Windows pad reports them, and a pad attached later.

#include <gtest/gtest.h>

#include <SDL.h>

#include "app/startup.h"
#include "display/input.h"
#include "platform/joystick.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "support/test_platform.h"

namespace {

struct Pads : ::testing::Test {
  FakePlatform fake;
  void SetUp() override {
    ResetInputState();
    ResetWindowLayer();
    ClearEngineMessages();
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    g_joysticksPresent = static_cast<uint8_t>(DetectJoysticks());
    g_joystickPolling = 1;
  }
  void TearDown() override {
    ResetWindowLayer();
    ClearEngineMessages();
    SDL_Quit();
    ResetInputState();
    g_joysticksPresent = 0;
  }
  static void Pump() {
    PumpPlatformEvents();
    EngineMessage m;
    while (TakeEngineMessage(&m)) {
    }
  }
  // Attaches a virtual pad and returns its opened handle.
  static SDL_Joystick* Attach(SDL_JoystickType type) {
    const int index = SDL_JoystickAttachVirtual(type, 6, 16, 0);
    if (index < 0) return nullptr;
    Pump();
    return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  }
  static bool Held(uint32_t key) { return g_keyHoldCount[key] > 0; }
};

constexpr uint32_t kPad0 = INPUT_JOY_FIRST_KEY;
constexpr uint32_t kPad1 = INPUT_JOY_FIRST_KEY + INPUT_JOY_KEYS;

}  // namespace

TEST(PadAxes, DriverValuesWithTheDeadZone) {
  struct Case {
    int32_t sdl;
    uint32_t driver;
  } cases[] = {{0, 32767},     {3000, 32767},  {-7999, 32767}, {7999, 32767}, {8000, 40767},
               {-8000, 24767}, {-20000, 12767}, {32767, 65534}, {-32768, 0}};
  for (const Case& c : cases) EXPECT_EQ(JoystickAxisValue(c.sdl), c.driver) << c.sdl;
}

TEST_F(Pads, ARawJoystickAndAControllerFillTheirSlots) {
  EXPECT_EQ(g_joystickSlots, 16);
  SDL_Joystick* raw = Attach(SDL_JOYSTICK_TYPE_ARCADE_STICK);
  ASSERT_NE(raw, nullptr) << SDL_GetError();
  SDL_Joystick* pad = Attach(SDL_JOYSTICK_TYPE_GAMECONTROLLER);
  ASSERT_NE(pad, nullptr) << SDL_GetError();

  SDL_JoystickSetVirtualAxis(raw, 0, -20000);  // left
  SDL_JoystickSetVirtualAxis(raw, 1, 3000);    // inside the dead zone
  SDL_JoystickSetVirtualButton(raw, 3, 1);
  SDL_JoystickSetVirtualAxis(pad, 0, 0);
  SDL_JoystickSetVirtualAxis(pad, 1, 20000);   // down
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
  Pump();
  Pump();
  UpdateInputState();

  EXPECT_TRUE(Held(kPad0 + 2));    // left
  EXPECT_FALSE(Held(kPad0 + 3));   // right
  EXPECT_FALSE(Held(kPad0 + 0));   // up
  EXPECT_FALSE(Held(kPad0 + 1));   // down
  EXPECT_TRUE(Held(391));          // raw button 4 (index 3)
  EXPECT_FALSE(Held(kPad1 + 2));
  EXPECT_FALSE(Held(kPad1 + 3));
  EXPECT_TRUE(Held(kPad1 + 1));    // down
  EXPECT_TRUE(Held(kPad1 + 4));    // A is the first button
  // Empty slots report nothing.
  for (uint32_t k = INPUT_JOY_FIRST_KEY + 2 * INPUT_JOY_KEYS; k < INPUT_JOY_FIRST_KEY + 16 * INPUT_JOY_KEYS; ++k) {
    ASSERT_EQ(g_keyTable[k].load(), 0) << k;
  }
  SDL_JoystickClose(raw);
  SDL_JoystickClose(pad);
}

TEST_F(Pads, APadAttachedLaterTakesTheFirstFreeSlot) {
  const int first = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_ARCADE_STICK, 2, 4, 0);
  const int second = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_ARCADE_STICK, 2, 4, 0);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  Pump();
  JoystickReading r{};
  EXPECT_TRUE(ReadPlatformJoystick(0, &r));
  EXPECT_TRUE(ReadPlatformJoystick(1, &r));
  EXPECT_FALSE(ReadPlatformJoystick(2, &r));
  // The first goes; a new one takes its slot, not a third.
  SDL_JoystickDetachVirtual(first);
  Pump();
  EXPECT_FALSE(ReadPlatformJoystick(0, &r));
  const int third = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_ARCADE_STICK, 2, 4, 0);
  ASSERT_GE(third, 0);
  Pump();
  EXPECT_TRUE(ReadPlatformJoystick(0, &r));
  EXPECT_EQ(r.x, 32767u);
  EXPECT_EQ(r.buttons, 0u);
  EXPECT_FALSE(ReadPlatformJoystick(2, &r));
}
