// The input state: hold and press counts frame by frame, the mouse keys and
// the wheel, a tap or click inside one pass, the cursor in logical
// coordinates, auto-hide, and the scancode table behind the key state.

#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "app/mainloop.h"
#include "app/startup.h"
#include "display/input.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "platform/window.h"
#include "support/test_platform.h"

namespace {

// Fixture with every window record 640 x 480 and only window 0 backed by a platform window, at
// 100, 50 and active. The cursor at 420, 290 is 320, 240 inside it. TearDown zeroes the shown size
// and offsets, which are globals the next test would otherwise inherit.
struct InputState : ::testing::Test {
  FakePlatform fake;
  void SetUp() override {
    ASSERT_EQ(CreateWindowRecords(), 0);
    ResetInputState();
    ResetWindowProcState();
    ResetWindowLayer();
    for (int32_t i = 0; i < WINDOW_COUNT; ++i) {
      g_windows[i]->width = 640;
      g_windows[i]->height = 480;
      InitWindowRecord(g_windows[i], "");
    }
    // Window 0 exists at 100, 50 with the cursor inside it.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    PlatformWindowParams params;
    params.x = 100;
    params.y = 50;
    params.width = 640;
    params.height = 480;
    g_windows[0]->hwnd = CreatePlatformWindow(params);
    ASSERT_NE(g_windows[0]->hwnd, 0u);
    fake.cursorX = 420;
    fake.cursorY = 290;
    g_windows[0]->active.store(1);
    // The shown size equals the window size and there are no offsets, so window coordinates map
    // one to one.
    g_shownWidth = 640;
    g_shownHeight = 480;
    g_viewOffsetX = g_viewOffsetY = 0;
  }
  void TearDown() override {
    ResetWindowLayer();
    SDL_Quit();
    FreeWindowRecords();
    ResetInputState();
    ResetWindowProcState();
    g_shownWidth = g_shownHeight = 0;
    g_viewOffsetX = g_viewOffsetY = 0;
  }
  // One pass of the main loop and the frame it runs.
  static void Frame() {
    PollInput();
    UpdateInputState();
  }
};

}  // namespace

TEST_F(InputState, HoldAndPressCountsFollowTheKey) {
  // 0x20 is space; 'Q' is never set, so it shows how an untouched key counts.
  const uint32_t space = 0x20, never = 'Q';
  std::vector<int64_t> holds;
  SetPlatformKey(space, true);
  for (int i = 0; i < 3; ++i) {
    Frame();
    holds.push_back(g_keyHoldCount[space]);
  }
  SetPlatformKey(space, false);
  for (int i = 0; i < 3; ++i) {
    Frame();
    holds.push_back(g_keyHoldCount[space]);
  }
  // While held, the count rises by one per frame from 1; once released it restarts at -1 and
  // falls. The press count rose only on the first held frame.
  EXPECT_EQ(holds, (std::vector<int64_t>{1, 2, 3, -1, -2, -3}));
  EXPECT_EQ(g_keyPressCount[space], 1);
  // A key never pressed counts down by one per frame; key 0 is any key.
  EXPECT_EQ(g_keyHoldCount[never], -6);
  EXPECT_EQ(g_keyPressCount[0], 1);
  EXPECT_EQ(g_keyHoldCount[0], -3);
}

TEST_F(InputState, ATapAndAClickInsideOnePassAreEachCountedOnce) {
  // Down and up both arrive before the main loop polls: the down still
  // reads as down until a frame has handled it.
  SetPlatformKey(0x20, true);
  SetPlatformKey(0x20, false);
  SetPlatformKey(1, true);
  SetPlatformKey(1, false);
  // Both keys read as pressed and held for this one frame, then as released on the next, and no
  // second press is counted.
  Frame();
  EXPECT_EQ(g_keyPressCount[0x20], 1);
  EXPECT_EQ(g_keyHoldCount[0x20], 1);
  EXPECT_EQ(g_keyPressCount[1], 1);
  EXPECT_EQ(g_keyHoldCount[1], 1);
  Frame();
  EXPECT_EQ(g_keyHoldCount[0x20], -1);
  EXPECT_EQ(g_keyHoldCount[1], -1);
  Frame();
  EXPECT_EQ(g_keyPressCount[0x20], 1);
  EXPECT_EQ(g_keyPressCount[1], 1);
}

TEST_F(InputState, ADownPolledTwiceBeforeAFrameIsStillOnePress) {
  // Threaded mode: the main loop polls more often than frames run.
  SetPlatformKey('A', true);
  SetPlatformKey('A', false);
  PollInput();
  PollInput();
  UpdateInputState();
  EXPECT_EQ(g_keyPressCount[size_t{'A'}], 1);
  PollInput();
  UpdateInputState();
  EXPECT_EQ(g_keyHoldCount[size_t{'A'}], -1);
}

TEST_F(InputState, AHeldKeyLetGoAndPressedAgainInsideOnePassIsANewPress) {
  // The release of a click whose frame opened a modal window and the next
  // click all arrive after it ends, before one poll: the frame reads the
  // release first and the new press at the next frame. The threaded main
  // loop may poll twice before a frame runs.
  struct Case {
    uint32_t key;
    bool heldAfter;
    int polls;
  } cases[] = {{1, false, 1}, {1, true, 1}, {'A', false, 1}, {'A', true, 2}, {1, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.key << (c.heldAfter ? " held" : " clicked") << ", "
                                      << c.polls << " polls");
    const int64_t before = g_keyPressCount[c.key];
    auto frame = [&] {
      for (int i = 0; i < c.polls; ++i) PollInput();
      UpdateInputState();
    };
    SetPlatformKey(c.key, true);
    frame();
    EXPECT_EQ(g_keyPressCount[c.key], before + 1);
    SetPlatformKey(c.key, false);
    SetPlatformKey(c.key, true);
    if (!c.heldAfter) SetPlatformKey(c.key, false);
    // Trace: this frame reads the release, so hold is -1. The next reads the new press: press
    // count before + 2 and hold 1. The one after shows hold 2 if the key stayed down, else -1 for
    // the trailing release.
    frame();
    EXPECT_EQ(g_keyHoldCount[c.key], -1);
    frame();
    EXPECT_EQ(g_keyPressCount[c.key], before + 2);
    EXPECT_EQ(g_keyHoldCount[c.key], 1);
    frame();
    EXPECT_EQ(g_keyHoldCount[c.key], c.heldAfter ? 2 : -1);
    // Releasing at the end adds no press and leaves the key up for the next case, whose baseline
    // is read afresh.
    SetPlatformKey(c.key, false);
    frame();
    EXPECT_EQ(g_keyPressCount[c.key], before + 2);
  }
}

TEST_F(InputState, TheWheelPressesItsKeyForOneFrame) {
  struct Case {
    int16_t delta;
    uint32_t key, other;
  } cases[] = {{-120, 6, 5}, {120, 5, 6}};
  for (const Case& c : cases) {
    const int64_t before = g_keyPressCount[c.key];
    g_wheelDelta.store(c.delta);
    Frame();
    EXPECT_EQ(g_keyHoldCount[c.key], 1) << c.delta;
    EXPECT_EQ(g_keyPressCount[c.key], before + 1) << c.delta;
    EXPECT_LE(g_keyHoldCount[c.other], 0) << c.delta;
    EXPECT_EQ(g_wheelDelta.load(), 0);
    Frame();
    EXPECT_EQ(g_keyHoldCount[c.key], -1) << c.delta;
  }
}

TEST_F(InputState, OutsideTheViewAHeldButtonStaysAndANewPressIsRefused) {
  SetPlatformKey(1, true);
  Frame();
  ASSERT_EQ(g_keyHoldCount[1], 1);
  // 2000 lies right of window 0, which spans 100 to 740 on screen.
  fake.cursorX = 2000;
  SetPlatformKey(2, true);
  g_mouseMoved.store(0x80);
  Frame();
  ASSERT_EQ(g_windows[0]->mouseOutsideView.load(), 1);
  // The button held before leaving keeps counting up, while key 2, pressed outside, is never
  // counted as a press.
  EXPECT_EQ(g_keyHoldCount[1], 2);
  EXPECT_EQ(g_keyPressCount[2], 0);
  EXPECT_EQ(g_keyPressCount[7], 0);
}

TEST_F(InputState, NoActiveWindowReleasesEverythingOnTheNextFrame) {
  SetPlatformKey('B', true);
  SetPlatformKey(1, true);
  Frame();
  ASSERT_EQ(g_keyHoldCount[size_t{'B'}], 1);
  // With no window active, the frame sets g_activeWindow to -1 and every held key reads as
  // released at once.
  g_windows[0]->active.store(0);
  Frame();
  EXPECT_EQ(g_activeWindow.load(), -1);
  EXPECT_EQ(g_keyHoldCount[size_t{'B'}], -1);
  EXPECT_EQ(g_keyHoldCount[1], -1);
  // The key state itself was cleared: the key reads as up once the window
  // is active again.
  g_windows[0]->active.store(1);
  // 'B' is still set down on the platform side, yet it reads -2, counting on from the release,
  // because the state was cleared.
  Frame();
  EXPECT_EQ(g_keyHoldCount[size_t{'B'}], -2);
}

TEST_F(InputState, TheCursorHidesAfterTheDelayAndMotionShowsItAgain) {
  g_activeWindow.store(0);
  g_windows[0]->mouseOutsideView.store(0);
  g_frameNow = timeGetTime();
  UpdateInputState();
  EXPECT_EQ(g_windows[0]->autoHideArmed, 1);
  EXPECT_EQ(g_cursorShown, 1);
  // At exactly 2500 ms after arming the cursor is still shown; one more millisecond hides it.
  g_frameNow += 2500;
  UpdateInputState();
  EXPECT_EQ(g_cursorShown, 1);  // not before the delay has passed
  g_frameNow += 1;
  UpdateInputState();
  EXPECT_EQ(g_cursorShown, 0);
  EXPECT_EQ(g_cursorRequest, 0);  // applied
  // Motion shows the cursor again and disarms auto-hide until a later frame arms it anew.
  g_mouseMoved.store(0x80);
  UpdateInputState();
  EXPECT_EQ(g_cursorShown, 1);
  EXPECT_EQ(g_windows[0]->autoHideArmed, 0);
  // Without the switch, motion does not re-show it.
  g_windows[0]->reshowOnMove = 0;
  // Each 10000 ms step is well past the delay: the first rearms the timer, the second hides the
  // cursor.
  g_frameNow += 10000;
  UpdateInputState();  // armed again
  g_frameNow += 10000;
  UpdateInputState();
  ASSERT_EQ(g_cursorShown, 0);
  g_mouseMoved.store(0x80);
  UpdateInputState();
  EXPECT_EQ(g_cursorShown, 0);
}

TEST_F(InputState, TheCursorIsMappedToEachWindowsLogicalFrame) {
  PlatformWindowParams params;
  params.width = 640;
  params.height = 480;
  params.x = 1000;
  params.y = 0;
  g_windows[1]->hwnd = CreatePlatformWindow(params);
  ASSERT_NE(g_windows[0]->hwnd, 0u);
  struct Case {
    const char* what;
    int32_t shownW, shownH, offX, offY;
    int32_t cursorX, cursorY;
    int32_t x, y;
    uint8_t outside;
    int32_t subX, subY;
    uint8_t subOutside;
  } cases[] = {
      {"plain", 640, 480, 0, 0, 420, 290, 320, 240, 0, -580, 290, 1},
      {"shown twice as large", 1280, 960, 0, 0, 740, 530, 320, 240, 0, -260, 530, 1},
      {"centred with offsets", 640, 480, 80, 0, 180, 50, 0, 0, 0, -820, 50, 1},
      {"in the margin is inside", 640, 480, 80, 0, 120, 50, -60, 0, 0, -880, 50, 1},
      {"beyond the margin", 640, 480, 80, 0, 10, 50, -170, 0, 1, -990, 50, 1},
      {"right of the frame", 640, 480, 0, 0, 760, 60, 660, 10, 1, -240, 60, 1},
      {"in the sub window", 640, 480, 0, 0, 1010, 20, 910, -30, 1, 10, 20, 0},
  };
  // Worked example for window 0 at 100, 50: shown 1280 x 960, cursor 740, 530 is 640, 480 in the
  // window, halved to 320, 240. With offset 80, cursor 180 gives 80 - 80 = 0. Inside the offset
  // margin, -60 still counts as inside, while -170 is past it. Window 1 at 1000, 0 ignores the
  // shown size and offsets: cursor 740 gives -260.
  for (const Case& c : cases) {
    g_shownWidth = c.shownW;
    g_shownHeight = c.shownH;
    g_viewOffsetX = c.offX;
    g_viewOffsetY = c.offY;
    fake.cursorX = c.cursorX;
    fake.cursorY = c.cursorY;
    PollInput();
    EXPECT_EQ(g_windows[0]->mouseX.load(), c.x) << c.what;
    EXPECT_EQ(g_windows[0]->mouseY.load(), c.y) << c.what;
    EXPECT_EQ(g_windows[0]->mouseOutsideView.load(), c.outside) << c.what;
    EXPECT_EQ(g_windows[1]->mouseX.load(), c.subX) << c.what;
    EXPECT_EQ(g_windows[1]->mouseY.load(), c.subY) << c.what;
    EXPECT_EQ(g_windows[1]->mouseOutsideView.load(), c.subOutside) << c.what;
    // A window that does not exist has the cursor at 0, 0 outside.
    EXPECT_EQ(g_windows[2]->mouseX.load() | g_windows[2]->mouseY.load(), 0);
    EXPECT_EQ(g_windows[2]->mouseOutsideView.load(), 1);
  }
}

// Letters and digits map to their ASCII codes. With num lock the keypad gives its numpad codes
// (0x68 for 8), without it those of the navigation keys (0x26 for 8); MUTE yields 0.
TEST(ScancodeTable, PhysicalKeysGiveWindowsKeyCodes) {
  struct Case {
    SDL_Scancode sc;
    bool numLock;
    uint32_t vk;
  } cases[] = {
      {SDL_SCANCODE_A, false, 'A'},          {SDL_SCANCODE_Z, false, 'Z'},
      {SDL_SCANCODE_0, false, '0'},          {SDL_SCANCODE_1, false, '1'},
      {SDL_SCANCODE_9, false, '9'},          {SDL_SCANCODE_F1, false, 0x70},
      {SDL_SCANCODE_F12, false, 0x7B},       {SDL_SCANCODE_F13, false, 0x7C},
      {SDL_SCANCODE_F24, false, 0x87},       {SDL_SCANCODE_SPACE, false, 0x20},
      {SDL_SCANCODE_RETURN, false, 0x0D},    {SDL_SCANCODE_ESCAPE, false, 0x1B},
      {SDL_SCANCODE_KP_8, true, 0x68},       {SDL_SCANCODE_KP_8, false, 0x26},
      {SDL_SCANCODE_KP_0, true, 0x60},       {SDL_SCANCODE_KP_0, false, 0x2D},
      {SDL_SCANCODE_KP_5, false, 0x0C},      {SDL_SCANCODE_KP_PERIOD, true, 0x6E},
      {SDL_SCANCODE_KP_PERIOD, false, 0x2E}, {SDL_SCANCODE_KP_PLUS, false, 0x6B},
      {SDL_SCANCODE_KP_ENTER, true, 0x0D},   {SDL_SCANCODE_LSHIFT, false, 0xA0},
      {SDL_SCANCODE_RSHIFT, false, 0xA1},    {SDL_SCANCODE_LCTRL, false, 0xA2},
      {SDL_SCANCODE_RCTRL, false, 0xA3},     {SDL_SCANCODE_LALT, false, 0xA4},
      {SDL_SCANCODE_RALT, false, 0xA5},      {SDL_SCANCODE_SEMICOLON, false, 0xBA},
      {SDL_SCANCODE_GRAVE, false, 0xC0},     {SDL_SCANCODE_INTERNATIONAL1, false, 0xE2},
      {SDL_SCANCODE_INTERNATIONAL3, false, 0xDC}, {SDL_SCANCODE_INTERNATIONAL4, false, 0x1C},
      {SDL_SCANCODE_INTERNATIONAL5, false, 0x1D}, {SDL_SCANCODE_INTERNATIONAL2, false, 0x15},
      {SDL_SCANCODE_NUMLOCKCLEAR, false, 0x90}, {SDL_SCANCODE_MUTE, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VirtualKeyFromScancode(c.sc, c.numLock), c.vk) << SDL_GetScancodeName(c.sc) << " " << c.numLock;
  }
}

// Events are pushed straight into the SDL queue, so only the events subsystem is started and no
// window exists.
TEST(KeyEvents, SidedModifiersSetTheGenericKeyAndAltMakesSystemKeys) {
  ResetWindowLayer();
  ClearEngineMessages();
  ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0);
  auto key = [](SDL_Scancode sc, bool down, uint16_t mod) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = 3;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
  };
  key(SDL_SCANCODE_LSHIFT, true, KMOD_LSHIFT);
  // Right shift goes down with a generic shift modifier, then left shift goes up while only right
  // shift is held.
  key(SDL_SCANCODE_RSHIFT, true, KMOD_SHIFT);
  key(SDL_SCANCODE_LSHIFT, false, KMOD_RSHIFT);
  // F10 alone, Alt, and a key pressed under Alt all come out as system keys.
  key(SDL_SCANCODE_F10, true, 0);
  key(SDL_SCANCODE_LALT, true, KMOD_LALT);
  key(SDL_SCANCODE_X, true, KMOD_LALT);
  PumpPlatformEvents();
  uint8_t state[256];
  GetPlatformKeyboardState(state);
  EXPECT_EQ(state[0xA0], 0x80);  // latched: it went down since the last frame
  EXPECT_EQ(state[0xA1], 0x80);
  EXPECT_EQ(state[0x10], 0x80);  // the right shift still holds it
  // Once the latches are released, a key that has gone up clears, while keys still down keep their
  // bit.
  ReleaseSeenKeyLatches();
  GetPlatformKeyboardState(state);
  EXPECT_EQ(state[0xA0], 0);
  EXPECT_EQ(state[0x10], 0x80);
  // Both sided shifts post the generic shift code 0x10 for down and up alike; F10 (0x79) and Alt
  // (0x12) post WM_SYSKEYDOWN.
  struct Want {
    uint32_t message;
    uint64_t wParam;
  } want[] = {{WM_KEYDOWN, 0x10},    {WM_KEYDOWN, 0x10},    {WM_KEYUP, 0x10},
              {WM_SYSKEYDOWN, 0x79}, {WM_SYSKEYDOWN, 0x12}, {WM_SYSKEYDOWN, 'X'}};
  for (const Want& w : want) {
    EngineMessage m{};
    ASSERT_TRUE(TakeEngineMessage(&m));
    EXPECT_EQ(m.message, w.message);
    EXPECT_EQ(m.wParam, w.wParam);
  }
  ClearEngineMessages();
  ResetWindowLayer();
  SDL_Quit();
}
