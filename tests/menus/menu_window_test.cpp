// The menu bar in a window: the client inset of the window layer (sizes,
// positions, limits, input, presents, shapes) with the bar attached, wrapped
// and taken off, under the dummy driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "display/menu.h"
#include "menu_fixture.h"
#include "platform/messages.h"
#include "platform/present.h"

namespace {

// Drains the engine queue until NextEngineMessage reports nothing; tests call it after setup so
// later checks see only the messages one step produced.
std::vector<EngineMessage> TakeAll() {
  std::vector<EngineMessage> seen;
  EngineMessage m;
  while (NextEngineMessage(&m)) seen.push_back(m);
  return seen;
}

// Returns the first message with the id, or null; later duplicates are ignored.
const EngineMessage* Find(const std::vector<EngineMessage>& seen, uint32_t message) {
  for (const EngineMessage& m : seen)
    if (m.message == message) return &m;
  return nullptr;
}

// Puts x in the low 16 bits and y in the next 16, each cut to 16 bits: Pack(800, 600) is 600*65536
// + 800 = 39322400, and Pack(-1, 0) is 0xFFFF.
int64_t Pack(int32_t x, int32_t y) { return (static_cast<int64_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x); }

// The SDL size is the outer size, strip included, unlike the client size the engine sees.
void SdlSize(PlatformWindowId w, int* width, int* height) { SDL_GetWindowSize(PlatformSdlWindow(w), width, height); }

// Three top-level entries, Game, Help and Options, with one item under Game; the wrap test depends
// on their widths.
void MakeBar(MenuEnv& env) {
  env.Item("bar/", "Bar", 1);
  env.Item("bar/g/", "&Game", 1);
  env.Item("bar/g/a", "First", 1, 31);
  env.Item("bar/h", "&Help", 2, 33);
  env.Item("bar/o", "Options", 3, 34);
}

}  // namespace

TEST(MenuBarWindow, SizesAndMovesCountTheBarOutsideTheClient) {
  MenuEnv env;
  MakeBar(env);
  ASSERT_EQ(BuildMenuBar("M0/bar", env.main), 0);
  TakeAll();
  int w = 0, h = 0;
  SdlSize(env.main, &w, &h);
  // 499 is a 480-pixel client plus a 19-pixel strip; the present test finds client row 0 at
  // surface row 19.
  EXPECT_EQ(h, 499);
  // An outer size: the SDL window holds the client and the bar.
  MovePlatformWindow(env.main, 100, 50, 800, 619);
  SdlSize(env.main, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 619);
  PlatformRect r{};
  ASSERT_TRUE(GetPlatformWindowRect(env.main, &r));
  EXPECT_EQ(r.top, 50);
  // The window rect is the outer one: 50 + 619 = 669.
  EXPECT_EQ(r.bottom, 669);
  const std::vector<EngineMessage> seen = TakeAll();
  const EngineMessage* size = Find(seen, WM_SIZE);
  ASSERT_NE(size, nullptr);
  // WM_SIZE reports the client, 619 - 19 = 600 high.
  EXPECT_EQ(size->lParam, Pack(800, 600));
  // Client limits become SDL limits with the bar added.
  SetPlatformWindowLimits(env.main, 320, 240, 1280, 960);
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  SDL_GetWindowMinimumSize(PlatformSdlWindow(env.main), &minW, &minH);
  SDL_GetWindowMaximumSize(PlatformSdlWindow(env.main), &maxW, &maxH);
  // 240 + 19 and 960 + 19; widths pass unchanged because the bar adds only height.
  EXPECT_EQ(minH, 259);
  EXPECT_EQ(maxH, 979);
  EXPECT_EQ(minW, 320);
}

TEST(MenuBarWindow, ANarrowWindowWrapsTheBarAndTakingItOffGivesTheHeightBack) {
  MenuEnv env;
  MakeBar(env);
  // Narrowed before the bar is built, so the bar is laid out at 100 pixels.
  MovePlatformWindow(env.main, 100, 50, 100, 480);
  ASSERT_EQ(BuildMenuBar("M0/bar", env.main), 0);
  // "&Game" and "&Help" are 36 px each, "Options" 54: the third wraps.
  EXPECT_EQ(PlatformClientInset(env.main), 38);
  int w = 0, h = 0;
  SdlSize(env.main, &w, &h);
  // 480 + 38: the client keeps its height and the window grows.
  EXPECT_EQ(h, 518);
  // An empty path takes the bar off, and the window shrinks back to the client's 480.
  EXPECT_EQ(BuildMenuBar("", env.main), 0);
  EXPECT_EQ(PlatformClientInset(env.main), 0);
  SdlSize(env.main, &w, &h);
  EXPECT_EQ(h, 480);
}

TEST(MenuBarWindow, InputOverTheStripIsNotTheClients) {
  MenuEnv env;
  MakeBar(env);
  ASSERT_EQ(BuildMenuBar("M0/bar", env.main), 0);
  TakeAll();
  // Each case pushes one SDL event at window coordinates and names the single message expected,
  // with client coordinates: y 30 below the strip becomes 30 - 19 = 11.
  struct Case {
    const char* what;
    std::function<void()> push;
    uint32_t message;  // WM_NULL: nothing for the window
    uint64_t wParam;
    int64_t lParam;
  } cases[] = {
      {"motion over the strip", [&] { PushMotion(env.main, 8, 9); }, WM_NULL, 0, 0},
      {"motion below it", [&] { PushMotion(env.main, 8, 30); }, WM_MOUSEMOVE, 0, Pack(8, 11)},
      {"a right press on it", [&] { PushButton(env.main, 8, 9, SDL_BUTTON_RIGHT, true); }, WM_NULL, 0, 0},
      {"a left press on it", [&] { PushButton(env.main, 8, 9, SDL_BUTTON_LEFT, true); }, WM_NCLBUTTONDOWN, HTMENU,
       Pack(108, 59)},
      {"a left press below it", [&] { PushButton(env.main, 8, 30, SDL_BUTTON_LEFT, true); }, WM_LBUTTONDOWN,
       MK_LBUTTON, Pack(8, 11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.push();
    std::vector<EngineMessage> seen;
    for (const EngineMessage& m : TakeAll())
      if (m.message != WM_PAINT && m.message != WM_ERASEBKGND) seen.push_back(m);
    if (c.message == WM_NULL) {
      // The streamed message is evaluated only when the check fails, so front() is reached only on
      // a non-empty vector.
      EXPECT_TRUE(seen.empty()) << seen.front().message;
    } else {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].message, c.message);
      // Only the low byte of wParam is compared.
      EXPECT_EQ(seen[0].wParam & 0xFF, c.wParam);
      EXPECT_EQ(seen[0].lParam, c.lParam);
    }
  }
  // The presses above were never released; the state is cleared before the test ends.
  ClearPlatformKeyboardState();
}

TEST(MenuBarWindow, PresentsAndShapesKeepToTheirPart) {
  MenuEnv env;
  MakeBar(env);
  ASSERT_EQ(BuildMenuBar("M0/bar", env.main), 0);
  SDL_Surface* surface = SDL_GetWindowSurface(PlatformSdlWindow(env.main));
  ASSERT_NE(surface, nullptr);
  // Reads a 4-byte pixel by row pitch and masks off the top byte, so only RGB is compared.
  auto at = [&](int32_t x, int32_t y) {
    return *reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * 4) &
           0xFFFFFF;
  };
  // The bar was drawn into the strip.
  EXPECT_EQ(at(200, 0), 0xF0F0F0u);
  const std::vector<uint32_t> red(64 * 64, 0xFFFF0000u);
  // The 64 rows land at client rows -30..33: the part above the client is clipped, so surface row
  // 18 keeps the bar colour, and client rows 0..33 become surface rows 19..52.
  ASSERT_EQ(PresentPixels(env.main, reinterpret_cast<const uint8_t*>(red.data()), 64, 64, 0, 0, 64, 64, 0, -30), 0);
  EXPECT_EQ(at(0, 18), 0xF0F0F0u);  // clipped to the client
  EXPECT_EQ(at(0, 19), 0xFF0000u);
  EXPECT_EQ(at(0, 19 + 33), 0xFF0000u);
  EXPECT_NE(at(0, 19 + 34), 0xFF0000u);
  // The bar's own present writes the strip only.
  const std::vector<uint32_t> blue(640 * 64, 0xFF0000FFu);
  // Written through the bar's own present, the blue stops at row 18, and row 19 keeps the red.
  ASSERT_EQ(PresentMenuBarPixels(env.main, reinterpret_cast<const uint8_t*>(blue.data()), 640, 64, 0, 0, 640, 64, 0, 0),
            0);
  EXPECT_EQ(at(5, 18), 0x0000FFu);
  EXPECT_EQ(at(5, 19), 0xFF0000u);
  // Empties the call log so only the shape call is left.
  TakeWindowLayerCalls();
  const PlatformRect square{0, 0, 10, 10};
  ASSERT_TRUE(SetPlatformWindowShape(env.main, {&square, 1}));
  const std::vector<std::string> calls = TakeWindowLayerCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The shape is given in client coordinates: the window gets two rectangles, the full 640x19
  // strip and the square moved down 19, 0,19 to 10,29.
  EXPECT_EQ(calls[0], "shape " + std::to_string(env.main) + " 2 0 0 640 19 0 19 10 29");
}
