// The menu loop driven by SDL events pushed under the dummy driver: what
// the mouse and the keys choose, open and close in a popup and in a bar,
// and a popup asked for from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "core/enginecalls.h"
#include "core/globals.h"
#include "display/menu_loop.h"
#include "display/menu_view.h"
#include "menu_fixture.h"
#include "platform/messages.h"

namespace {

// The popup: Open, Save (with a tab text), a separator, a greyed item, a
// submenu and a second item on the letter s.
void MakePopup(MenuEnv& env) {
  // Orders 1 to 6 fix the popup's indices 0 to 5: Open, Save, separator, Gray, Sub, Same; ids 11,
  // 12, 13, 14 and, in Sub, 21 and 22 are what a choice returns.
  env.Item("p/", "P", 1);
  env.Item("p/a", "&Open", 1, 11);
  env.Item("p/b", "&Save\tCtrl+S", 2, 12);
  env.Item("p/c", "", 3);
  env.Item("p/d", "Gray", 4, 13, 0);
  env.Item("p/e/", "S&ub", 5);
  env.Item("p/e/x", "Inner", 1, 21);
  env.Item("p/e/y", "Second", 2, 22);
  env.Item("p/f", "&Same", 6, 14);
  // Every TrackPopupMenu(MENU_SET_POPUP, ...) below shows this set, built once from the group
  // found at "p" below M0.
  BuildPopupSet(MENU_SET_POPUP, env.Node("p"));
}

// Item tops of the popup above: 22 px items and the 9 px separator.
const int32_t kTops[] = {0, 22, 44, 53, 75, 97};
// Top-level items use kTops plus the 1 px border; the separator's centre is 4 px down, a full
// item's 11, so item 3 gives 1 + 53 + 11 = 65. Submenus have uniform items and use ItemY.
int32_t CentreY(int32_t level, int32_t k) {
  if (level > 0) return ItemY(k);
  return 1 + kTops[k] + (k == 2 ? 4 : 11);
}
PlatformWindowId Win(int32_t level) { return OpenMenuAt(level).window; }

// Builders capture by value and look the window up only when the step runs, not when the script is
// built; x 10 lies right of the 1 px border.
MenuStep Move(int32_t level, int32_t k) {
  return [=] { PushMotion(Win(level), 10, CentreY(level, k)); };
}
MenuStep Click(int32_t level, int32_t k, uint8_t button = SDL_BUTTON_LEFT) {
  return [=] { PushClick(Win(level), 10, CentreY(level, k), button); };
}
MenuStep Key(SDL_Scancode key) {
  return [=] { PushTap(Win(OpenMenuCount() - 1), key); };
}
// Clock(399) then Clock(1) in the hover case shows a submenu opens at exactly 400 ms of this fake
// time.
MenuStep Clock(uint32_t ms) {
  return [=] { g_fakePlatform->Advance(ms); };
}
MenuStep Open(int32_t count) {
  return [=] { EXPECT_EQ(OpenMenuCount(), count); };
}
MenuStep Hot(int32_t k) {
  return [=] { EXPECT_EQ(OpenMenuAt(OpenMenuCount() - 1).hot, k); };
}

struct LoopCase {
  const char* name;
  std::vector<MenuStep> steps;
  // The id TrackPopupMenu must return, 0 when the script closes the menu without a choice.
  uint32_t chosen;
};

}  // namespace

TEST(MenuLoop, PopupBehaviour) {
  MenuEnv env;
  MakePopup(env);
  // Traces the cases rely on: with nothing hot, Down goes 0, 1, then 3 past the separator, and Up
  // from 3 goes 1, 0, then wraps to 5, so Enter chooses 14; Up twice from none reaches Sub at 4,
  // and Right, Down, Enter chooses Second, 22; S lights Save at 1, then Same at 5.
  const std::vector<LoopCase> cases = {
      {"a click on an item the pointer moved over chooses it", {Move(0, 0), Click(0, 0)}, 11},
      {"the right button chooses in a popup", {Move(0, 1), Click(0, 1, SDL_BUTTON_RIGHT)}, 12},
      {"a release without motion chooses nothing", {Click(0, 0), Open(1), Key(SDL_SCANCODE_ESCAPE)}, 0},
      {"a greyed item is never chosen", {Move(0, 3), Click(0, 3), Open(1), Key(SDL_SCANCODE_ESCAPE)}, 0},
      {"a separator is never chosen", {Move(0, 0), Move(0, 2), Click(0, 2), Open(1), Key(SDL_SCANCODE_ESCAPE)}, 0},
      {"a click outside every menu closes with 0",
       {Move(0, 0), [&] { PushClick(env.main, 600, 400); }},
       0},
      {"hovering an item with a submenu opens it after 400 ms",
       {Move(0, 4), Clock(399), Open(1), Clock(1), Open(2), Move(1, 1), Click(1, 1)},
       22},
      {"a click on an item with a submenu opens it at once; Escape closes one level",
       {Move(0, 4), Click(0, 4), Open(2), Key(SDL_SCANCODE_ESCAPE), Open(1), Key(SDL_SCANCODE_ESCAPE)},
       0},
      {"arrows skip the separator and wrap",
       {Key(SDL_SCANCODE_DOWN), Key(SDL_SCANCODE_DOWN), Key(SDL_SCANCODE_DOWN), Hot(3), Key(SDL_SCANCODE_UP),
        Key(SDL_SCANCODE_UP), Key(SDL_SCANCODE_UP), Hot(5), Key(SDL_SCANCODE_RETURN)},
       14},
      {"Right opens a submenu on its first item, Left closes it, Enter chooses",
       {Key(SDL_SCANCODE_UP), Key(SDL_SCANCODE_UP), Key(SDL_SCANCODE_RIGHT), Open(2), Hot(0), Key(SDL_SCANCODE_LEFT),
        Open(1), Key(SDL_SCANCODE_RIGHT), Key(SDL_SCANCODE_DOWN), Key(SDL_SCANCODE_RETURN)},
       22},
      {"Enter on a greyed item does nothing", {Key(SDL_SCANCODE_DOWN), Key(SDL_SCANCODE_DOWN), Key(SDL_SCANCODE_DOWN),
                                              Key(SDL_SCANCODE_RETURN), Open(1), Key(SDL_SCANCODE_ESCAPE)},
       0},
      {"a mnemonic of one item chooses it", {Key(SDL_SCANCODE_O)}, 11},
      {"a mnemonic of two items moves between them and Enter chooses",
       {Key(SDL_SCANCODE_S), Hot(1), Key(SDL_SCANCODE_S), Hot(5), Key(SDL_SCANCODE_RETURN)},
       14},
      {"a mnemonic of a submenu opens it; a letter no item marks does nothing",
       {Key(SDL_SCANCODE_U), Open(2), Key(SDL_SCANCODE_I), Open(2), Key(SDL_SCANCODE_ESCAPE),
        Key(SDL_SCANCODE_ESCAPE)},
       0},
  };
  // Each case reuses one env and set; the script goes in before TrackPopupMenu because its passes
  // play it, and no overrun means the script's own input closed the menu.
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MenuStep> steps = c.steps;
    PlayMenuSteps(steps);
    const uint32_t chosen = TrackPopupMenu(MENU_SET_POPUP, 200, 150);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_FALSE(MenuStepsOverran());
    EXPECT_EQ(OpenMenuCount(), 0);
    StopMenuSteps();
  }
}

// A moved highlight (two items sent) leaves on screen what a whole drawing
// of the menu with that item highlighted gives, in a menu opened for the
// first time and in one opened again from the same build, whose items come
// from the drawings kept for it.
TEST(MenuLoop, AMovedHighlightShowsWhatAWholeDrawingGives) {
  MenuEnv env;
  MakePopup(env);
  const MenuSnapshot set = GetMenuSet(MENU_SET_POPUP);
  ASSERT_TRUE(set);
  const Menu& menu = *PopupMenuOf(*set);
  // The pixels of the open popup's window that differ from a whole drawing.
  auto differing = [&](int32_t hot) {
    // Each call builds a fresh layout at scroll 0 and a whole drawing with that item hot, to
    // compare with the open window's surface.
    const OpenMenuInfo info = OpenMenuAt(0);
    const PopupLayout layout = LayoutPopup(menu, 0);
    MenuCanvas whole;
    whole.Resize(layout.width, layout.height);
    DrawPopup(whole, menu, layout, hot, 0);
    SDL_Surface* s = SDL_GetWindowSurface(PlatformSdlWindow(info.window));
    // Returning -1 for a missing, too small or non-32-bit surface makes the comparison with 0
    // fail.
    if (!s || s->w < layout.width || s->h < layout.height || s->format->BytesPerPixel != 4) return -1;
    int32_t count = 0;
    for (int32_t y = 0; y < layout.height; ++y) {
      for (int32_t x = 0; x < layout.width; ++x) {
        uint32_t v = 0;
        // Rows step by the surface's pitch and pixels by 4 bytes; only the low 24 bits are
        // compared with the canvas.
        memcpy(&v, static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
        if ((v & 0xFFFFFF) != whole.At(x, y)) ++count;
      }
    }
    return count;
  };
  auto same = [&](int32_t hot) -> MenuStep {
    return [=] {
      EXPECT_EQ(OpenMenuAt(0).hot, hot);
      EXPECT_EQ(differing(hot), 0) << "item " << hot;
    };
  };
  for (const char* open : {"first open", "opened again"}) {
    SCOPED_TRACE(open);
    // Moves over 0, 1, the greyed 3 and back to 0, then Down from 0 lights 1; Escape ends with
    // nothing chosen.
    PlayMenuSteps({Move(0, 0), same(0), Move(0, 1), same(1), Move(0, 3), same(3), Move(0, 0), same(0),
                   Key(SDL_SCANCODE_DOWN), same(1), Key(SDL_SCANCODE_ESCAPE)});
    EXPECT_EQ(TrackPopupMenu(MENU_SET_POPUP, 200, 150), 0u);
    EXPECT_FALSE(MenuStepsOverran());
    StopMenuSteps();
  }
}

TEST(MenuLoop, TheKeysAndButtonsTheMenuTookAreClearAfterItCloses) {
  MenuEnv env;
  MakePopup(env);
  // A goes down and is never released, and the left button goes down and up over Open, so the loop
  // returns 11 while A is still held in what it saw.
  PlayMenuSteps({[] { PushKey(Win(0), SDL_SCANCODE_A, true); }, Move(0, 0),
                 [] { PushButton(Win(0), 10, CentreY(0, 0), SDL_BUTTON_LEFT, true); },
                 [] { PushButton(Win(0), 10, CentreY(0, 0), SDL_BUTTON_LEFT, false); }});
  EXPECT_EQ(TrackPopupMenu(MENU_SET_POPUP, 200, 150), 11u);
  uint8_t keys[256];
  GetPlatformKeyboardState(keys);
  // Every key must read as up afterwards, A included, though no release for it was pushed.
  for (int32_t k = 0; k < 256; ++k) EXPECT_EQ(keys[k] & 0x80, 0) << k;
}

TEST(MenuLoop, APopupOpensAtThePointerAndFlipsAtTheWorkAreasEdges) {
  MenuEnv env;
  MakePopup(env);
  // The second and third pointers lie 20 px inside this work area's right and bottom edges.
  SDL_Rect usable{};
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &usable), 0);
  struct Case {
    int32_t x, y;
    bool left, up;
  } cases[] = {{200, 150, false, false},
               {usable.x + usable.w - 20, 150, true, false},
               {200, usable.y + usable.h - 20, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    OpenMenuInfo seen{};
    // The first step copies the open popup's place and size; Escape then closes it, so the
    // returned id is not checked.
    PlayMenuSteps({[&] { seen = OpenMenuAt(0); }, Key(SDL_SCANCODE_ESCAPE)});
    TrackPopupMenu(MENU_SET_POPUP, c.x, c.y);
    // A flip puts the popup's far edge at the pointer: x = c.x - width to the left, y = c.y -
    // height upward.
    EXPECT_EQ(seen.x, c.left ? c.x - seen.width : c.x);
    EXPECT_EQ(seen.y, c.up ? c.y - seen.height : c.y);
  }
}

TEST(MenuLoop, AnEmptyOrMissingPopupChoosesNothingAndOpensNothing) {
  MenuEnv env;
  // First no set is built, then an empty group, then a set id that was never built is asked for;
  // each returns 0.
  EXPECT_EQ(TrackPopupMenu(MENU_SET_POPUP, 10, 10), 0u);
  env.Item("empty/", "E", 1);
  BuildPopupSet(MENU_SET_POPUP, env.Node("empty"));
  EXPECT_EQ(TrackPopupMenu(MENU_SET_POPUP, 10, 10), 0u);
  EXPECT_EQ(TrackPopupMenu(7, 10, 10), 0u);
}

namespace {

// The bar: "&Game" with a drop-down, "&Help" a plain item.
void MakeBar(MenuEnv& env) {
  // Game holds First 31 and Second 32, Help is the leaf 33; BuildMenuBar must return 0 for the
  // main window.
  env.Item("bar/", "Bar", 1);
  env.Item("bar/g/", "&Game", 1);
  env.Item("bar/g/a", "First", 1, 31);
  env.Item("bar/g/b", "Second", 2, 32);
  env.Item("bar/h", "&Help", 2, 33);
  ASSERT_EQ(BuildMenuBar("M0/bar", env.main), 0);
}

// Dispatches what the window layer posted until the queue is empty; a bar
// loop runs inside.
std::vector<EngineMessage> DispatchAll() {
  // Each message is recorded before dispatch; a dispatched click or key can run a whole bar loop
  // before the next message is read.
  std::vector<EngineMessage> seen;
  EngineMessage m;
  while (NextEngineMessage(&m)) {
    seen.push_back(m);
    DispatchEngineMessage(m);
  }
  return seen;
}

uint64_t CommandPosted(std::vector<EngineMessage> seen) {
  for (const EngineMessage& m : seen)
    if (m.message == WM_COMMAND) return m.wParam;
  return 0;
}

}  // namespace

TEST(MenuLoop, BarBehaviour) {
  MenuEnv env;
  MakeBar(env);
  // The cases' presses at (8, 9) in the main window expect this one 19 px bar row, with Game
  // first.
  ASSERT_EQ(PlatformClientInset(env.main), 19);
  struct BarCase {
    const char* name;
    std::function<void()> start;
    std::vector<MenuStep> steps;
    uint64_t posted;  // WM_COMMAND's id, 0 none
  };
  // Traces: a click on Game opens it and a click on item 1 posts 32; Alt+G lights First, and Down
  // then Enter posts 32; Escape returns to bar item 0 with nothing open; Right lights Help, item
  // 1, and Enter posts 33.
  const std::vector<BarCase> cases = {
      {"a press on a bar item opens its drop-down; a release there leaves it open",
       [&] { PushClick(env.main, 8, 9); },
       {Open(1), Move(0, 1), Click(0, 1)},
       32},
      {"dragging from the bar onto an item and releasing chooses it",
       [&] { PushButton(env.main, 8, 9, SDL_BUTTON_LEFT, true); },
       {Open(1), Move(0, 0), [] { PushButton(Win(0), 10, ItemY(0), SDL_BUTTON_LEFT, false); }},
       31},
      {"the right button does not choose from a bar's menu",
       [&] { PushClick(env.main, 8, 9); },
       {Move(0, 0), Click(0, 0, SDL_BUTTON_RIGHT), Open(1), Key(SDL_SCANCODE_ESCAPE), Key(SDL_SCANCODE_ESCAPE)},
       0},
      {"Alt with a bar mnemonic opens that drop-down on its first item",
       [&] { PushTap(env.main, SDL_SCANCODE_G, KMOD_LALT); },
       {Open(1), Hot(0), Key(SDL_SCANCODE_DOWN), Key(SDL_SCANCODE_RETURN)},
       32},
      {"Escape goes back to the bar item, a second Escape leaves the bar",
       [&] { PushTap(env.main, SDL_SCANCODE_G, KMOD_LALT); },
       {Key(SDL_SCANCODE_ESCAPE), Open(0), [] { EXPECT_EQ(MenuBarHotItem(), 0); },
        [&] { PushTap(env.main, SDL_SCANCODE_ESCAPE); }},
       0},
      {"Right moves to the next bar item; Enter on a plain bar item chooses it",
       [&] { PushTap(env.main, SDL_SCANCODE_G, KMOD_LALT); },
       {Key(SDL_SCANCODE_RIGHT), Open(0), [] { EXPECT_EQ(MenuBarHotItem(), 1); },
        [&] { PushTap(env.main, SDL_SCANCODE_RETURN); }},
       33},
      {"a click outside closes with nothing posted",
       [&] { PushClick(env.main, 8, 9); },
       {Open(1), [&] { PushClick(env.main, 300, 300); }},
       0},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The script goes in before start() pushes its events, since the bar loop runs inside
    // DispatchAll and plays it there.
    PlayMenuSteps(c.steps);
    c.start();
    const std::vector<EngineMessage> seen = DispatchAll();
    EXPECT_FALSE(MenuStepsOverran());
    EXPECT_EQ(CommandPosted(seen), c.posted);
    EXPECT_EQ(OpenMenuCount(), 0);
    EXPECT_EQ(g_menuBarMenuOpen.load(), 0);
    StopMenuSteps();
  }
}

TEST(MenuLoop, APopupAskedForOnAnotherThreadRunsOnTheMainThread) {
  MenuEnv env;
  MakePopup(env);
  MarkMainThread();
  std::atomic<bool> running{false};
  PlayMenuSteps({[&] {
                   // The asking thread is still waiting while the menu is open.
                   EXPECT_TRUE(running.load());
                   EXPECT_TRUE(OnMainThread());
                 },
                 Move(0, 1), Click(0, 1)});
  std::atomic<uint32_t> chosen{0};
  // Set before the thread starts, so the wait loop cannot see false before the thread has asked.
  running = true;
  std::thread frame([&] {
    chosen = TrackPopupMenu(MENU_SET_POPUP, 200, 150);
    running = false;
  });
  // This thread only runs queued main-thread tasks until the asking thread returns, so the popup's
  // loop and its steps run from RunMainThreadTasks here.
  while (running.load()) {
    RunMainThreadTasks();
    SDL_Delay(1);
  }
  frame.join();
  EXPECT_EQ(chosen.load(), 12u);
  EXPECT_FALSE(MenuStepsOverran());
}
