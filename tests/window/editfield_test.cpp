// The script's edit field in the window layer (dummy driver, SDL events
// pushed): what typing, the input method, pasting and the keys do to its
// text, caret and selection; the events it takes from the window procedure
// while the key state still sees the keys; a click inside; its picture in
// the window's surface.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/globals.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "gamedata/editfield.h"
#include "layer/layer.h"
#include "platform/fonts.h"
#include "platform/text.h"
#include "platform/window.h"
#include "support/test_platform.h"

namespace {

// Messages that reached the window procedure during a test, minus paint and erase, so checks see
// only input messages.
std::vector<uint32_t> g_messages;

// Installed as the window procedure: it records the message and passes it unchanged to
// EngineWndProc, so the engine still handles everything.
int64_t Recording(PlatformWindowId w, uint32_t m, uint64_t wParam, int64_t lParam) {
  if (m != WM_PAINT && m != WM_ERASEBKGND) g_messages.push_back(m);
  return EngineWndProc(w, m, wParam, lParam);
}

// Converts to CP932 for comparison with the field's stored text; a failed conversion fails the
// test at the caller.
std::string Sjis(const char* utf8) {
  std::string out;
  EXPECT_TRUE(Utf8ToCp932(utf8, out));
  return out;
}

struct EditFieldTest : ::testing::Test {
  FakePlatform fake;
  PlatformWindowId main = 0;
  // The window records exist before the window is created, and Recording is installed before
  // showing. g_messages is cleared after the first pump so setup messages don't count. The field
  // is created last, at 20, 30 with size 200 x 24.
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    InitEngineCore();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ASSERT_EQ(CreateWindowRecords(), 0);
    g_windows[0]->width = 320;
    g_windows[0]->height = 240;
    g_screenWidth = g_shownWidth = 320;
    g_screenHeight = g_shownHeight = 240;
    InitWindowRecord(g_windows[0], "t");
    ASSERT_EQ(CreateEngineWindow(g_windows[0], "cls", "t"), 1);
    main = g_windows[0]->hwnd;
    SetWindowProc(main, Recording);
    SetMainWindowId(main);
    ShowPlatformWindow(main, SW_SHOW);
    Pump();
    g_messages.clear();
    CreateEditField("", 20, 30, 200, 24);
  }
  void TearDown() override {
    // Closes the field before the window layer and SDL go away, then clears the globals for the
    // next test.
    CloseEditField();
    ResetWindowLayer();
    ClearEngineMessages();
    SDL_Quit();
    FreeWindowRecords();
    ResetWindowProcState();
    g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
  }
  // Dispatches queued engine messages until none are left.
  static void Pump() {
    EngineMessage m;
    while (PeekEngineMessage(&m) && TakeEngineMessage(&m)) DispatchEngineMessage(m);
  }
  void Text(const char* utf8) {
    // The zeroed event and a copy one byte shorter than the buffer leave the text terminated.
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = main;
    strncpy(e.text.text, utf8, sizeof e.text.text - 1);
    SDL_PushEvent(&e);
    Pump();
  }
  void Preedit(const char* utf8) {
    SDL_Event e{};
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = main;
    strncpy(e.edit.text, utf8, sizeof e.edit.text - 1);
    SDL_PushEvent(&e);
    Pump();
  }
  // Pushes a press and its release with the same key data, then dispatches both.
  void Key(SDL_Scancode code, SDL_Keycode sym, uint16_t mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = main;
    e.key.keysym.scancode = code;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    SDL_PushEvent(&e);
    Pump();
  }
  // One left click at window coordinates x, y: a press and a release, then a pump.
  void Click(int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = main;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    e.button.clicks = 1;
    SDL_PushEvent(&e);
    e.type = SDL_MOUSEBUTTONUP;
    SDL_PushEvent(&e);
    Pump();
  }
  bool Has(uint32_t message) const {
    for (uint32_t m : g_messages)
      if (m == message) return true;
    return false;
  }
};

}  // namespace

TEST_F(EditFieldTest, TypingTheInputMethodAndTheLimit) {
  Text("ab");
  EXPECT_EQ(g_editField.text, "");  // no focus yet: nothing taken
  FocusEditField(true);
  // Focus turns SDL text input on; losing it turns input off again, as checked at the end.
  EXPECT_TRUE(SDL_IsTextInputActive());
  Text("ab");
  Text("\xE3\x81\x82");          // あ
  Text("\xF0\x9F\x98\x80" "c");  // no CP932 form: dropped
  EXPECT_EQ(g_editField.text, "ab" + Sjis("あ") + "c");
  // A composition shows at the caret and gives way to its commit.
  Preedit("\xE3\x81\x8B");  // か
  EXPECT_EQ(g_editField.preedit, "\xE3\x81\x8B");
  EXPECT_EQ(g_editField.text, "ab" + Sjis("あ") + "c");
  Text("\xE7\x81\xAB");  // 火
  EXPECT_EQ(g_editField.preedit, "");
  EXPECT_EQ(g_editField.text, "ab" + Sjis("あ") + "c" + Sjis("火"));
  // Typing and pasting stop at 256 characters, cut on a whole character.
  SetEditFieldText("");
  FocusEditField(true);
  // Writing the string directly leaves caret and anchor where they were, so both are moved to the
  // end by hand.
  for (int i = 0; i < 254; ++i) g_editField.text += 'x';
  g_editField.caret = g_editField.anchor = g_editField.text.size();
  Text("\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86");  // あいう: two fit
  // EditFieldLength counts characters: 254 + 2 = 256, although the two double-byte characters take
  // four bytes.
  EXPECT_EQ(EditFieldLength(g_editField.text), 256);
  EXPECT_EQ(g_editField.text.substr(254), Sjis("あい"));
  fake.clipboard = "zz";
  fake.clipboardHasText = true;
  // At the limit the paste adds nothing.
  Key(SDL_SCANCODE_V, SDLK_v, KMOD_LCTRL);
  EXPECT_EQ(EditFieldLength(g_editField.text), 256);
  FocusEditField(false);
  EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST(EditFieldKeys, KeysMoveTheCaretSelectEditAndUseTheClipboard) {
  FakePlatform fake;
  const std::string a = Sjis("あ");
  struct Case {
    const char* name;
    std::string text;
    size_t caret, anchor;
    int32_t key;
    uint16_t mod;
    std::string clipboardIn;  // what a paste finds
    std::string textAfter;
    size_t caretAfter, anchorAfter;
    std::string clipboardAfter;  // what a copy left
  } cases[] = {
      {"left over a double-byte character", "x" + a, 3, 3, SDLK_LEFT, 0, "", "x" + a, 1, 1, ""},
      {"right over it", a + "x", 0, 0, SDLK_RIGHT, 0, "", a + "x", 2, 2, ""},
      {"shift+left selects", "abc", 3, 3, SDLK_LEFT, KMOD_LSHIFT, "", "abc", 2, 3, ""},
      {"left ends a selection at its start", "abc", 3, 1, SDLK_LEFT, 0, "", "abc", 1, 1, ""},
      {"home", "abc", 2, 2, SDLK_HOME, 0, "", "abc", 0, 0, ""},
      {"shift+end", "abc", 1, 1, SDLK_END, KMOD_LSHIFT, "", "abc", 3, 1, ""},
      {"backspace takes a whole character", "x" + a, 3, 3, SDLK_BACKSPACE, 0, "", "x", 1, 1, ""},
      {"backspace at the start", "ab", 0, 0, SDLK_BACKSPACE, 0, "", "ab", 0, 0, ""},
      {"delete takes a whole character", a + "x", 0, 0, SDLK_DELETE, 0, "", "x", 0, 0, ""},
      {"delete takes the selection", "abcd", 1, 3, SDLK_DELETE, 0, "", "ad", 1, 1, ""},
      {"ctrl+a selects all", "abc", 1, 1, SDLK_a, KMOD_LCTRL, "", "abc", 3, 0, ""},
      {"ctrl+c copies the selection", "x" + a + "y", 3, 1, SDLK_c, KMOD_LCTRL, "", "x" + a + "y", 3, 1,
       "\xE3\x81\x82"},
      {"ctrl+x cuts it", "x" + a + "y", 1, 3, SDLK_x, KMOD_LCTRL, "", "xy", 1, 1, "\xE3\x81\x82"},
      {"ctrl+v pastes the first line over the selection", "abc", 1, 2, SDLK_v, KMOD_LCTRL, "12\r\n34", "a12c", 3, 3,
       ""},
      {"return does nothing", "abc", 1, 1, SDLK_RETURN, 0, "", "abc", 1, 1, ""},
      {"tab does nothing", "abc", 1, 1, SDLK_TAB, 0, "", "abc", 1, 1, ""},
  };
  // Each case starts a fresh open, focused field, so no state carries between cases. Caret and
  // anchor are byte offsets, so one double-byte character moves them by 2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditField f;
    f.open = f.focused = true;
    f.text = c.text;
    f.caret = c.caret;
    f.anchor = c.anchor;
    fake.clipboard = c.clipboardIn;
    // An empty clipboardIn means the clipboard holds no text.
    fake.clipboardHasText = !c.clipboardIn.empty();
    // Every key in the table reports as handled, including return and tab.
    EXPECT_TRUE(EditFieldKey(f, c.key, c.mod));
    EXPECT_EQ(f.text, c.textAfter);
    EXPECT_EQ(f.caret, c.caretAfter);
    EXPECT_EQ(f.anchor, c.anchorAfter);
    // Only cases that copy or cut check the clipboard, which then holds the UTF-8 form of the
    // CP932 selection.
    if (!c.clipboardAfter.empty()) {
      EXPECT_EQ(fake.clipboard, c.clipboardAfter);
    }
  }
}

TEST_F(EditFieldTest, WhileFocusedTheKeysGoToTheFieldAndStillCount) {
  FocusEditField(true);
  Text("abc");
  Key(SDL_SCANCODE_LEFT, SDLK_LEFT);
  Key(SDL_SCANCODE_RETURN, SDLK_RETURN);
  // Left moved the caret from 3 to 2, and return left the text as it was.
  EXPECT_EQ(g_editField.caret, 2u);
  EXPECT_EQ(g_editField.text, "abc");
  // The procedure saw no key; the key state did.
  EXPECT_FALSE(Has(WM_KEYDOWN));
  EXPECT_FALSE(Has(WM_CHAR));
  uint8_t keys[256];
  GetPlatformKeyboardState(keys);
  EXPECT_NE(keys[0x25] & 0x80, 0);  // left, latched until the input update
  EXPECT_NE(keys[0x0D] & 0x80, 0);
  // Without the focus the keys are the window's again.
  FocusEditField(false);
  // Right now reaches the window as WM_KEYDOWN and leaves the caret at 2.
  Key(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_TRUE(Has(WM_KEYDOWN));
  EXPECT_EQ(g_editField.caret, 2u);
}

TEST_F(EditFieldTest, AClickInsideFocusesAndPlacesTheCaretUnseenByTheWindow) {
  SetEditFieldText("abcdef");
  Click(5, 5);  // outside: the window's
  EXPECT_TRUE(Has(WM_LBUTTONDOWN));
  EXPECT_FALSE(g_editField.focused);
  g_messages.clear();
  // x = 217 is five pixels inside the right edge and y = 40 is inside the 30 to 54 band; the text
  // starts 2 pixels in, at 20 + 2.
  Click(20 + 2 + 200 - 5, 40);  // inside, past the text: the caret at its end
  EXPECT_FALSE(Has(WM_LBUTTONDOWN));
  EXPECT_FALSE(Has(WM_LBUTTONUP));
  EXPECT_TRUE(g_editField.focused);
  EXPECT_EQ(g_editField.caret, 6u);
  Click(20 + 2, 40);  // at the left edge: the start
  EXPECT_EQ(g_editField.caret, 0u);
  // The field goes with the main window.
  SetMainWindowId(0);
  EXPECT_EQ(EditFieldText(), "");
  EXPECT_FALSE(g_editField.open);
  EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(EditFieldTest, ThePictureHasItsTextInsideAndTheCaretFollows) {
  PlatformFace face;
  if (!DialogFace(&face)) GTEST_SKIP() << "no dialog font";
  SDL_Surface* s = SDL_GetWindowSurface(PlatformSdlWindow(main));
  ASSERT_NE(s, nullptr);
  // One channel of this green is 0x80, not below it, so dark never counts a background pixel.
  SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0x40, 0x80, 0x40));
  SetEditFieldText("Hello");
  FocusEditField(true);
  // Reads 4 bytes per pixel at the surface pitch and drops the top byte, which assumes a 32-bit
  // surface.
  auto pixel = [&](int32_t x, int32_t y) {
    uint32_t v = 0;
    memcpy(&v, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
    return v & 0xFFFFFF;
  };
  auto dark = [&](int32_t x, int32_t y) {
    const uint32_t v = pixel(x, y);
    return ((v >> 16) & 0xFF) < 0x80 && ((v >> 8) & 0xFF) < 0x80 && (v & 0xFF) < 0x80;
  };
  // Ink inside the field; the window's own colour everywhere outside it.
  int32_t inkInside = 0;
  for (int32_t y = 30; y < 54; ++y)
    for (int32_t x = 20; x < 220; ++x) inkInside += dark(x, y);
  EXPECT_GT(inkInside, 20);
  // Every pixel outside the field's 200 x 24 rectangle must match the corner sample, so nothing is
  // drawn outside the field.
  const uint32_t outside = pixel(10, 10);
  for (int32_t y = 0; y < 240; ++y)
    for (int32_t x = 0; x < 320; ++x)
      if (x < 20 || x >= 220 || y < 30 || y >= 54) {
        ASSERT_EQ(pixel(x, y), outside) << x << "," << y;
      }
  // The caret's column: dark from top to bottom of the text's cell, and it
  // moves with the caret.
  auto caretColumn = [&]() {
    // The caret is at the text origin 20 + 2 plus EditFieldCaretX. The text cell is 14 pixels tall
    // and centred in the 24-pixel field, so rows 35 to 48 must all be dark.
    const int32_t x = 20 + 2 + EditFieldCaretX(g_editField);
    for (int32_t y = 30 + (24 - 14) / 2; y < 30 + (24 - 14) / 2 + 14; ++y)
      if (!dark(x, y)) return false;
    return true;
  };
  const int32_t atStart = EditFieldCaretX(g_editField);
  EXPECT_EQ(atStart, 0);
  EXPECT_TRUE(caretColumn());
  Key(SDL_SCANCODE_END, SDLK_END);
  EXPECT_GT(EditFieldCaretX(g_editField), atStart);
  EXPECT_TRUE(caretColumn());
  // The selection is drawn in the highlight colour.
  Key(SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LSHIFT);
  int32_t highlighted = 0;
  for (int32_t y = 30; y < 54; ++y)
    for (int32_t x = 20; x < 220; ++x) highlighted += pixel(x, y) == 0x0078D7u;
  EXPECT_GT(highlighted, 5 * 14);
}
