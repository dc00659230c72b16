// The tray icon command in assembled games, under SDL's dummy driver with
// window 0 made and the tray item recorded: what each command asks of the
// item and in which order, the icon layer's picture or the program's icon,
// the tooltip buffer, the tray menu's set, the icon going with window 0,
// and the real item without a session bus.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmd_game.h"
#include "core/globals.h"
#include "core/tree.h"
#include "display/cmd_tray.h"
#include "display/menu.h"
#include "display/texts.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "support/layer_fixture.h"
#include "support/test_tray.h"

namespace {

const char kVars[] = "var 1000 int global as after\n";

// SDL's dummy video with window 0 (640 x 480, titled "main") made, the
// layer set "W0" with icon layers of 16 x 16 and 32 x 32, the menu tree
// "M0", the tray item recorded, and the game.
struct TrayGame {
  explicit TrayGame(const std::string& body, bool record = true) {
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ResetTrayIconState();
    if (record) recorder = std::make_unique<TrayRecorder>();
    EXPECT_EQ(CreateWindowRecords(), 0);
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    InitWindowRecord(g_windows[0], "main");
    const std::string cls = EngineWindowClass(0);
    EXPECT_EQ(CreateEngineWindow(g_windows[0], cls.c_str(), "main"), 1);
    g_windowState[0] = WINDOW_STATE_CREATED;
    main = g_windows[0]->hwnd;
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    LayerRecord* icon = CreateBlankLayerImage("W0/icon16", 16, 16, 1, 0);
    for (int32_t i = 0; i < 16 * 16 * 4; ++i) icon->pixels[i] = static_cast<uint8_t>(i * 7);
    CreateBlankLayerImage("W0/icon32", 32, 32, 2, 0);
    g_menuRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    strcpy(g_menuPath, "M0");
    CreateTreeNode(g_menuRoot, "M0", TREE_GROUP, 0);
    game = std::make_unique<CmdGame>(kVars, body + "\n  after = 1\n");
  }
  ~TrayGame() {
    game.reset();
    for (WindowRecord* w : g_windows) {
      if (w) w->rootLayer = nullptr;
    }
    DestroyEngineWindows();
    ResetWindowLayer();
    ClearEngineMessages();
    SDL_Quit();
    FreeWindowRecords();
    ResetWindowProcState();
    ResetTrayIconState();
    recorder.reset();
    DestroyAllMenus();
    DeleteMenuSubtree(FindTreeNode(g_menuRoot, "M0", 1));
    FreeTreeNode(g_menuRoot);  // and its index arrays
    g_menuRoot = nullptr;
    g_quit.store(0);
  }
  // Runs the game's first frame: true when it got to its end.
  bool Run() {
    if (!game->started) return false;
    game->Frames(1);
    return game->Int(1000) == 1;
  }
  std::string Ops() const { return recorder ? recorder->Ops() : ""; }
  const TrayItemState& Item(size_t k) const { return recorder->calls.at(k).item; }

  LayerTreeFixture tree{640, 480};
  std::unique_ptr<TrayRecorder> recorder;
  PlatformWindowId main = 0;
  std::unique_ptr<CmdGame> game;
};

std::vector<uint8_t> Pixels(const char* path) {
  TreeNode* node = FindTreeNode(g_layerRoot, path, 0);
  const auto* record = static_cast<const LayerRecord*>(node->data);
  return std::vector<uint8_t>(record->pixels, record->pixels + record->width * record->height * 4);
}

}  // namespace

TEST(TrayGame, A16By16LayerIsAddedWithItsPixelsThenModifiedThenDeleted) {
  TrayGame g(
      "  trayicon show=1, tooltip=\"game\", icon=\"icon16\"\n"
      "  trayicon show=1, tooltip=\"second\"\n"
      "  trayicon show=0");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  ASSERT_EQ(g.Ops(), "add modify remove");
  const TrayItemState& added = g.Item(0);
  EXPECT_EQ(added.iconBgra, Pixels("W0/icon16"));
  EXPECT_EQ(added.tooltip, "game");
  EXPECT_EQ(added.window, g.main);
  EXPECT_EQ(added.iconId, 123u);
  EXPECT_EQ(added.callbackMessage, static_cast<uint32_t>(WM_USER + 10));
  EXPECT_EQ(added.title, "main");
  EXPECT_EQ(added.id, EngineWindowClass(0));
  // Each show names its own icon: without a layer the program's icon.
  EXPECT_TRUE(g.Item(1).iconBgra.empty());
  EXPECT_EQ(g.Item(1).tooltip, "second");
  const TrayIconState state = CurrentTrayIconState();
  EXPECT_EQ(state.shown, 0);
  EXPECT_TRUE(state.customIcon.empty());
  EXPECT_TRUE(g.game->fake.boxes.empty());
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

TEST(TrayGame, AnotherSizeShowsTheBoxAndTheProgramsIcon) {
  TrayGame g("  trayicon show=1, icon=\"icon32\"");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  ASSERT_EQ(g.game->fake.boxes.size(), 1u);
  EXPECT_EQ(g.game->fake.boxes[0].caption, "<null>");
  EXPECT_EQ(g.game->fake.boxes[0].text, Utf8ToCp932Lossy("ICON ERR.\r\nレイヤサイズが 16x16 ではありません。"));
  ASSERT_EQ(g.Ops(), "add");
  EXPECT_TRUE(g.Item(0).iconBgra.empty());
  EXPECT_EQ(CurrentTrayIconState().shown, 1);
}

TEST(TrayGame, AMissingLayerChangesNothingNotEvenTheTooltip) {
  TrayGame g(
      "  trayicon tooltip=\"kept\"\n"
      "  menuitem path=\"tray/\", caption=\"t\", order=1\n"
      "  menuitem path=\"tray/a\", caption=\"A\", id=5, order=1\n"
      "  trayicon show=1, tooltip=\"lost\", icon=\"nothing\", menu=\"tray/\"\n"
      "  trayicon show=0, icon=\"nothing\"");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  EXPECT_EQ(g.Ops(), "");
  EXPECT_EQ(CurrentTrayIconState().tooltip, "kept");
  EXPECT_EQ(CurrentTrayIconState().shown, 0);
  EXPECT_EQ(GetMenuSet(MENU_SET_TRAY), nullptr);
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

// The tooltip buffer holds 63 bytes: a longer tooltip is cut, never inside
// a double-byte character.
TEST(TrayGame, TooltipsAreCutTo63BytesAtACharacterBoundary) {
  const std::string a = Utf8ToCp932Lossy("あ");
  ASSERT_EQ(a.size(), 2u);
  std::string twoByteRun, oneThenTwo = "x";
  for (int i = 0; i < 40; ++i) twoByteRun += a;
  oneThenTwo += twoByteRun;
  std::string oneThenTwoKept = "x";
  oneThenTwoKept.append(twoByteRun, 0, 62);
  const struct {
    std::string tooltip, kept;
  } cases[] = {
      {std::string(63, 'x'), std::string(63, 'x')},
      {std::string(100, 'x'), std::string(63, 'x')},
      {oneThenTwo, oneThenTwoKept},                          // 63 bytes end on a whole character
      {twoByteRun, twoByteRun.substr(0, 62)},                // the 32nd character would straddle byte 63
      {std::string(62, 'x') + a, std::string(62, 'x')},
  };
  for (const auto& c : cases) {
    TrayGame g("  trayicon show=1, tooltip=\"" + c.tooltip + "\"");
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
    ASSERT_EQ(g.Ops(), "add");
    EXPECT_EQ(g.Item(0).tooltip, c.kept) << c.tooltip.size();
    EXPECT_EQ(CurrentTrayIconState().tooltip, c.kept);
  }
}

// Set 2: the hidden wrapper whose one item "MENUSET" (id 1) holds the
// tray group's menu; a path naming no node keeps the set that was built.
TEST(TrayGame, AMenuPathBuildsTheTraysSet) {
  TrayGame g(
      "  menuitem path=\"tray/\", caption=\"t\", order=1\n"
      "  menuitem path=\"tray/a\", caption=\"A\", id=5, order=1\n"
      "  menuitem path=\"tray/b\", caption=\"B\", id=6, order=2\n"
      "  trayicon menu=\"tray/\"\n"
      "  menuitem path=\"tray/c\", caption=\"C\", id=7, order=3\n"
      "  trayicon menu=\"missing/\"");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  const MenuSnapshot set = GetMenuSet(MENU_SET_TRAY);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->menus.size(), 2u);
  ASSERT_EQ(set->menus[0].items.size(), 1u);
  EXPECT_EQ(set->menus[0].items[0].caption, "MENUSET");
  EXPECT_EQ(set->menus[0].items[0].id, 1u);
  EXPECT_EQ(set->menus[0].items[0].submenu, 1);
  const Menu* popup = PopupMenuOf(*set);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->items.size(), 2u);  // C came after the build
  EXPECT_EQ(popup->items[0].caption, "A");
  EXPECT_EQ(popup->items[0].id, 5u);
  EXPECT_EQ(popup->items[1].caption, "B");
  EXPECT_EQ(popup->items[1].id, 6u);
  // The other sets are left alone.
  EXPECT_EQ(GetMenuSet(MENU_SET_POPUP), nullptr);
  EXPECT_EQ(g.Ops(), "");
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

TEST(TrayGame, DestroyingWindow0RemovesTheIconAndClosesTheBus) {
  TrayGame g("  trayicon show=1, icon=\"icon16\"");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  ASSERT_EQ(g.Ops(), "add");
  ASSERT_TRUE(DestroyPlatformWindow(g.main));
  EXPECT_EQ(g.Ops(), "add remove close");
  EXPECT_EQ(CurrentTrayIconState().shown, 0);
  EXPECT_TRUE(CurrentTrayIconState().customIcon.empty());
}

// The GDBus item itself with no session bus to use: every command goes on
// (status 0, the script runs on), the state is kept, nothing shows.
TEST(TrayGame, WithoutASessionBusCommandsGoOnAndNothingShows) {
  TempFolder runtime;  // no "bus" socket in it
  const char* savedAddress = getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* savedRuntime = getenv("XDG_RUNTIME_DIR");
  const std::string address = savedAddress ? savedAddress : "", runtimeDir = savedRuntime ? savedRuntime : "";
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
  {
    TrayGame g(
        "  trayicon show=1, tooltip=\"t\", icon=\"icon16\"\n"
        "  trayicon show=1, tooltip=\"u\"\n"
        "  trayicon show=0\n"
        "  trayicon show=1",
        /*record=*/false);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
    EXPECT_FALSE(PlatformTrayItemExported());
    EXPECT_EQ(CurrentTrayIconState().shown, 1);
    EXPECT_EQ(CurrentTrayIconState().tooltip, "u");
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  }
  if (savedAddress) setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  if (savedRuntime) {
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}
