// The menu commands in assembled games: what commands 62 to 65 make of the
// menu tree, what a build of it shows (read from the built sets), the order
// operators, the query's priority, the errors, and the bar's builds.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmd_game.h"
#include "core/globals.h"
#include "core/tree.h"
#include "display/menu.h"
#include "display/texts.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/window.h"
#include "script/cmd_common.h"

namespace {

// Runs the menu script commands inside assembled games and checks the menu sets they build. Each
// test assembles a script body together with these shared variables, runs frames, and then reads
// the sets back through Describe, Popup and Bar. Those helpers turn a set into a compact text form
// that the test compares with an expected string. MenuTree resets the global menu root and current
// path before the game is built and tears down every set and node afterwards. Every script ends by
// setting variable 1000 ("after") to 1, so reading 1 shows that no error stopped the script before
// its end.
const char kVars[] =
    "var 1000 int global as after\n"
    "var 1001 int global dims 4 as n\n"
    "var 1002 float global dims 2 as f\n"
    "var 1003 text global dims 2 as s\n"
    "var 1004 int global as i\n";

// The menu tree as start-up leaves it: a root and the group "M0" without a
// record, "M0" the current path; no set built.
struct MenuTree {
  // calloc gives the root zeroed fields, so it starts with no children and no record.
  // DestroyAllMenus drops sets left over from an earlier test, and clearing the request means a
  // test sees only requests made by its own script.
  MenuTree() {
    g_menuRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    g_menuRoot->kind = TREE_GROUP;
    m0 = CreateTreeNode(g_menuRoot, "M0", TREE_GROUP, 0);
    snprintf(g_menuPath, OBJECT_PATH_MAX, "M0");
    DestroyAllMenus();
    g_menuPopupRequest = 0;
  }
  // Built sets go first, then every node under the root, then the root itself. The popup request
  // and position that the pointer test reads are zeroed so the next game starts from zero.
  ~MenuTree() {
    DestroyAllMenus();
    DeleteMenuChildren(g_menuRoot);
    FreeTreeNode(g_menuRoot);
    g_menuRoot = nullptr;
    g_menuPopupRequest = 0;
    g_menuPopupPos[0] = g_menuPopupPos[1] = 0;
  }
  // Kept so tests can check the start-up group's childCount and data directly.
  TreeNode* m0 = nullptr;
};

// tree is declared before game, so its constructor runs first and the menu globals are in place
// before the game is assembled. Destruction runs in reverse, so the game goes before the tree.
struct MenuGame {
  // The closing "after = 1" line is indented like the body lines, so it runs as the script's last
  // statement.
  explicit MenuGame(const std::string& body) : game(kVars, body + "\n  after = 1\n") {}
  // A game that failed to assemble reports false here, which lets the caller's ASSERT_TRUE print
  // assembleErrors instead of running frames.
  bool Run(int frames = 1) {
    if (!game.started) return false;
    game.Frames(frames);
    return true;
  }
  MenuTree tree;
  CmdGame game;
};

// Joins items with spaces. A separator prints "-", with "~" appended when greyed and "{?}" when it
// carries a submenu index. Any other item prints caption#id, then "~" if greyed and "*" if
// checked, then its submenu described recursively inside braces. The braces stay empty when the
// index lies past the set's menus. For example, a group S with no id holding X with id 5 prints
// "S#0{X#5}".
std::string Describe(const MenuSet& set, const Menu& menu) {
  std::string out;
  for (const MenuItem& item : menu.items) {
    if (!out.empty()) out += ' ';
    if (item.separator) {
      out += item.grayed ? "-~" : "-";
      if (item.submenu >= 0) out += "{?}";
      continue;
    }
    out += item.caption + "#" + std::to_string(item.id);
    if (item.grayed) out += '~';
    if (item.checked) out += '*';
    if (item.submenu >= 0) {
      out += '{';
      if (static_cast<size_t>(item.submenu) < set.menus.size()) out += Describe(set, set.menus[item.submenu]);
      out += '}';
    }
  }
  return out;
}

// What the popup of a set shows, "<none>" when nothing is built.
std::string Popup(int32_t setNumber) {
  // A snapshot that tests false means the set was never built, or was destroyed. A built set
  // without a popup menu is told apart from that case as "<no popup>".
  MenuSnapshot set = GetMenuSet(setNumber);
  if (!set) return "<none>";
  const Menu* popup = PopupMenuOf(*set);
  return popup ? Describe(*set, *popup) : "<no popup>";
}

// Bar describes menus[0] directly. Popup sets instead wrap their popup in menus[0], as the pointer
// test shows.
std::string Bar() {
  MenuSnapshot set = GetMenuSet(MENU_SET_BAR);
  if (!set || set->menus.empty()) return "<none>";
  return Describe(*set, set->menus[0]);
}

// name is the scoped trace label, and shown is the expected Popup text after the body runs.
struct BuildCase {
  const char* name;
  const char* body;  // items below "p/"; the popup of "p/" is shown after it
  const char* shown;
};

// Each body runs after the group "p/" is created and before it is shown. Items given no id print
// #0. In the ordering case, B's key moves from 1 to 9, so the keys 2, 3 and 9 give C, A, B.
const BuildCase kBuildCases[] = {
    {"an empty caption is a greyed separator",
     "  menuitem path=\"p/a\", caption=\"A\", order=1, id=1\n"
     "  menuitem path=\"p/b\", caption=\"\", order=2, id=2\n"
     "  menuitem path=\"p/c\", caption=\"C\", order=3, id=3",
     "A#1 -~ C#3"},
    {"an invisible item is left out",
     "  menuitem path=\"p/a\", caption=\"A\", order=1, id=1\n"
     "  menuitem path=\"p/b\", caption=\"B\", order=2, id=2, visible=0\n"
     "  menuitem path=\"p/c\", caption=\"C\", order=3, id=3",
     "A#1 C#3"},
    {"an empty group is a plain item",
     "  menuitem path=\"p/g/\", caption=\"G\", order=1, id=7",
     "G#7"},
    {"nested groups are nested submenus",
     "  menuitem path=\"p/s/\", caption=\"S\", order=1\n"
     "  menuitem path=\"p/s/x\", caption=\"X\", order=1, id=5\n"
     "  menuitem path=\"p/s/t/\", caption=\"T\", order=2\n"
     "  menuitem path=\"p/s/t/y\", caption=\"Y\", order=1, id=6\n"
     "  menuitem path=\"p/z\", caption=\"Z\", order=2, id=8",
     "S#0{X#5 T#0{Y#6}} Z#8"},
    {"a group with an empty caption is a separator, not a submenu",
     "  menuitem path=\"p/s/\", caption=\"\", order=1\n"
     "  menuitem path=\"p/s/x\", caption=\"X\", order=1, id=5",
     "-~"},
    {"greyed when enabled is 0, checked only when checked is 1",
     "  menuitem path=\"p/a\", caption=\"A\", order=1, id=1, enabled=0, checked=1\n"
     "  menuitem path=\"p/b\", caption=\"B\", order=2, id=2, enabled=2, checked=2",
     "A#1~* B#2"},
    {"item ids are the low 32 bits",
     "  menuitem path=\"p/a\", caption=\"A\", order=1, id=0x100000005\n"
     "  menuitem path=\"p/b\", caption=\"B\", order=2, id=0x1FFFF",
     "A#5 B#131071"},
    {"siblings follow their order keys, also after a change",
     "  menuitem path=\"p/a\", caption=\"A\", order=3\n"
     "  menuitem path=\"p/b\", caption=\"B\", order=1\n"
     "  menuitem path=\"p/c\", caption=\"C\", order=2\n"
     "  menuitem path=\"p/b\", order=9",
     "C#0 A#0 B#0"},
    {"deleting a group takes its descendants; a missing path changes nothing",
     "  menuitem path=\"p/s/\", caption=\"S\", order=1\n"
     "  menuitem path=\"p/s/t/\", caption=\"T\", order=1\n"
     "  menuitem path=\"p/s/t/y\", caption=\"Y\", order=1\n"
     "  menuitem path=\"p/a\", caption=\"A\", order=2\n"
     "  menudelete path=\"p/s/\"\n"
     "  menudelete path=\"p/nothing\"\n"
     "  menudelete path=\"p/a/\"",
     "A#0"},
    {"deleting a leaf",
     "  menuitem path=\"p/a\", caption=\"A\", order=1\n"
     "  menuitem path=\"p/b\", caption=\"B\", order=2\n"
     "  menudelete path=\"p/a\"",
     "B#0"},
    {"a later caption replaces the first",
     "  menuitem path=\"p/a\", caption=\"A\", order=1\n"
     "  menuitem path=\"p/a\", caption=\"New\"",
     "New#0"},
};

}  // namespace

TEST(MenuGame, BuildsShowTheTreeAsTheCommandsLeftIt) {
  for (const BuildCase& c : kBuildCases) {
    SCOPED_TRACE(c.name);
    // A fresh game per case rebuilds the tree from start-up, so no case sees another case's nodes.
    MenuGame g(std::string("  menuitem path=\"p/\", caption=\"P\", order=1\n") + c.body +
               "\n  menushow path=\"p/\", show=1");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
    EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
    EXPECT_EQ(Popup(MENU_SET_POPUP), c.shown);
    EXPECT_EQ(g_menuPopupRequest, MENU_SET_POPUP);
    EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
  }
}

// Only show=1 on the existing node "p/" requests a popup. show=2, an absent show, and the missing
// node "q/" each leave the request at 0 and no set built.
TEST(MenuGame, APopupIsRequestedAtThePointerOnlyForAnExistingNodeAndShowOne) {
  struct Case {
    const char* show;
    uint8_t request;
  } cases[] = {{"menushow path=\"p/\", show=1", 1},
               {"menushow path=\"p/\", show=2", 0},
               {"menushow path=\"p/\"", 0},
               {"menushow path=\"q/\", show=1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show);
    // The full-screen view with a 240-pixel horizontal offset checks that the popup position is
    // not shifted by that offset.
    g_fullScreen = 1;
    g_viewOffsetX = 240;
    g_viewOffsetY = 0;
    MenuGame g(std::string("  menuitem path=\"p/\", caption=\"P\", order=1\n"
                           "  menuitem path=\"p/a\", caption=\"A\", order=1, id=4\n  ") + c.show);
    g.game.fake.cursorX = 700;
    g.game.fake.cursorY = 300;
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
    EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
    EXPECT_EQ(g_menuPopupRequest, c.request);
    if (c.request) {
      // At the pointer itself, whatever offset the full-screen view has.
      EXPECT_EQ(g_menuPopupPos[0], 700);
      EXPECT_EQ(g_menuPopupPos[1], 300);
      EXPECT_EQ(Popup(MENU_SET_POPUP), "A#4");
      MenuSnapshot set = GetMenuSet(MENU_SET_POPUP);
      ASSERT_TRUE(set);
      // The wrapper is a single item captioned MENUSET with id 1, whose submenu is the popup
      // itself.
      EXPECT_EQ(Describe(*set, set->menus[0]), "MENUSET#1{A#4}");
    } else {
      EXPECT_EQ(Popup(MENU_SET_POPUP), "<none>");
    }
    // These globals outlive the game, so they are restored before the next case.
    g_fullScreen = 0;
    g_viewOffsetX = 0;
  }
}

TEST(MenuGame, BuiltMenusChangeOnlyWithTheNextBuild) {
  // Each Run reaches one more of the segments divided by "page 0". In the last segment, the first
  // menushow names a deleted node, so it builds nothing. Only the show after "p/" is recreated
  // rebuilds the set.
  MenuGame g(
      "  menuitem path=\"p/\", caption=\"P\", order=1\n"
      "  menuitem path=\"p/a\", caption=\"A\", order=1, id=1\n"
      "  menushow path=\"p/\", show=1\n"
      "  page 0\n"
      "  menuitem path=\"p/a\", caption=\"B\", checked=1\n"
      "  menuitem path=\"p/c\", caption=\"C\", order=2\n"
      "  page 0\n"
      "  menudelete path=\"p/\"\n"
      "  page 0\n"
      "  menushow path=\"p/\", show=1\n"
      "  menuitem path=\"p/\", caption=\"P\", order=1\n"
      "  menuitem path=\"p/d\", caption=\"D\", order=1\n"
      "  menushow path=\"p/\", show=1");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
  EXPECT_EQ(Popup(MENU_SET_POPUP), "A#1");
  // Held across the later builds to show that rebuilding leaves an older snapshot untouched.
  MenuSnapshot first = GetMenuSet(MENU_SET_POPUP);
  g.Run();
  EXPECT_EQ(Popup(MENU_SET_POPUP), "A#1");
  g.Run();
  // Deleting the nodes leaves the built copy.
  EXPECT_EQ(Popup(MENU_SET_POPUP), "A#1");
  g.Run();
  EXPECT_EQ(Popup(MENU_SET_POPUP), "D#0");
  // A snapshot taken before stays as it was.
  ASSERT_TRUE(first);
  EXPECT_EQ(Describe(*first, *PopupMenuOf(*first)), "A#1");
  EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
}

// Traced from the table: a new item starts from 1, so -=5 gives -4, which is raised to 1, and +=5
// gives 6. From key 10, -=20 and *=-1 both fall below 1 and become 1, while /=0 leaves 10 and /=4
// gives 2. Plus and plain assignment are not raised, so +=-30 gives -20 and =-4 stays -4. The key
// 0x1FFFFFFFF has low 32 bits 0xFFFFFFFF, which sign-extend to -1.
TEST(MenuGame, OrderOperatorsStartFromTheKeyOrOneAndStayAboveZeroForMinusTimesAndDivide) {
  struct Case {
    const char* first;   // empty: the item is new
    const char* second;
    int64_t order;
  } cases[] = {
      {"", "order-=5", 1},     {"", "order+=5", 6},      {"", "order*=0", 1},     {"", "order/=0", 1},
      {"", "order=-4", -4},    {"order=10", "order-=3", 7}, {"order=10", "order-=20", 1},
      {"order=10", "order/=0", 10}, {"order=10", "order/=4", 2}, {"order=10", "order*=-1", 1},
      {"order=10", "order+=-30", -20},
      // The base is the key's low 32 bits, sign-extended.
      {"order=0x1FFFFFFFF", "order+=0", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    std::string body;
    // The caption is repeated on every line because creating an item without one is an error, as
    // the error test shows.
    if (*c.first) body += std::string("  menuitem path=\"a\", caption=\"A\", ") + c.first + "\n";
    body += std::string("  menuitem path=\"a\", caption=\"A\", ") + c.second + "\n";
    // The order flag copies the item's order key into i (variable 1004).
    body += "  menuquery path=\"a\", order=1, target=i";
    MenuGame g(body);
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
    EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
    EXPECT_EQ(g.game.Int(1004), c.order);
  }
}

// Dropping one flag from the end of each case shows the precedence: exists, visible, enabled,
// order, checked, id, then caption. The item has visible 0, enabled 300 and order 7. The id query
// returns all of 0x123456789, not just the low 32 bits that builds show.
TEST(MenuGame, QueryServesTheFirstFlagOfItsOrder) {
  struct Case {
    const char* flags;
    const char* target;
    int64_t number;
    const char* text;
  } cases[] = {
      {"caption=1, id=1, checked=1, order=1, enabled=1, visible=1, exists=1", "i", 1, nullptr},
      {"caption=1, id=1, checked=1, order=1, enabled=1, visible=1", "i", 0, nullptr},
      {"caption=1, id=1, checked=1, order=1, enabled=1", "i", 300, nullptr},
      {"caption=1, id=1, checked=1, order=1", "i", 7, nullptr},
      {"caption=1, id=1, checked=1", "i", 1, nullptr},
      {"caption=1, id=1", "i", 0x123456789, nullptr},
      {"caption=1", "s[0]", 0, "Cap"},
      // A caption goes only into a text variable.
      {"caption=1", "i", -5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Setting i and s[0] beforehand makes an unwritten target visible: a caption sent to i leaves
    // it at -5 and raises no error.
    MenuGame g(std::string("  i = -5\n  s[0] = \"old\"\n") +
               "  menuitem path=\"a\", caption=\"Cap\", order=7, visible=0, enabled=300, checked=1, id=0x123456789\n"
               "  menuquery path=\"a\", " + c.flags + ", target=" + c.target);
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
    EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
    if (c.text) {
      EXPECT_EQ(g.game.Text(1003, 0), c.text);
    } else {
      EXPECT_EQ(g.game.Int(1004), c.number);
    }
  }
}

// The earlier values 9, 2.5 and "x" are overwritten, so reading 0, 0.0 and "" shows that the query
// wrote to its target.
TEST(MenuGame, AMissingItemQueriesAsZeroOfTheTargetsType) {
  MenuGame g(
      "  n[1] = 9\n  f[1] = 2.5\n  s[1] = \"x\"\n"
      "  menuquery path=\"none\", exists=1, target=n[1]\n"
      "  menuquery path=\"none\", visible=1, target=f[1]\n"
      "  menuquery path=\"none\", caption=1, target=s[1]");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
  EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
  EXPECT_EQ(g.game.Int(1001, 1), 0);
  EXPECT_EQ(g.game.Float(1002, 1), 0.0);
  EXPECT_EQ(g.game.Text(1003, 1), "");
}

// Each failing line stops the script before "after = 1", and it must raise exactly one error.
// 100240 is the missing order key. 101140 comes from sending exists to a text target.
TEST(MenuGame, ErrorsStopTheScriptAndChangeNothing) {
  struct Case {
    const char* body;
    uint32_t error;
  } cases[] = {
      // Without a caption is reported before without an order key.
      {"  menuitem path=\"a\"", 100260},
      {"  menuitem path=\"a\", order=1", 100260},
      {"  menuitem path=\"a\", caption=\"A\"", 100240},
      {"  menuitem path=\"a\", caption=\"A\", order=1\n  menuquery path=\"a\", exists=1, target=s[0]", 101140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    MenuGame g(c.body);
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
    EXPECT_EQ(g.game.Int(1000), 0);
    EXPECT_TRUE(g.game.HasError(c.error)) << g.game.Errors();
    EXPECT_EQ(g.game.fake.errors.size(), 1u) << g.game.Errors();
    // In the 101140 case the item was already created by the line before the failing query, so M0
    // is not checked for being empty.
    if (c.error != 101140) {
      EXPECT_EQ(g.tree.m0->childCount, 0);
    }
  }
}

// Every caption has to fit within 260 bytes. 259 a's followed by the two escaped bytes would take
// 261, so both bytes are dropped, leaving 259. With a "b" before them, the cut falls after the b
// at 260. The pair at the front followed by 258 a's is exactly 260 and is kept whole.
TEST(MenuGame, CaptionsAreCutTo260BytesWithoutSplittingACharacter) {
  const std::string a259(259, 'a'), a260(260, 'a');
  struct Case {
    std::string caption;  // as the script writes it
    std::string stored;
  } cases[] = {
      {a260 + "bcd", a260},
      {a259 + "\\x82\\xA0", a259},
      {a259 + "b\\x82\\xA0", a259 + "b"},
      {"\\x82\\xA0" + a259.substr(1), "\x82\xA0" + a259.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.size());
    // "a" gets its caption by replacement and "b" gets it at creation, so both paths are checked
    // to cut alike.
    MenuGame g("  menuitem path=\"a\", caption=\"x\", order=1\n"
               "  menuitem path=\"a\", caption=\"" + c.caption + "\"\n"
               "  menuitem path=\"b\", caption=\"" + c.caption + "\", order=2\n"
               "  menuquery path=\"a\", caption=1, target=s[0]\n"
               "  menuquery path=\"b\", caption=1, target=s[1]");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
    EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
    EXPECT_EQ(g.game.Text(1003, 0), c.stored);
    EXPECT_EQ(g.game.Text(1003, 1), c.stored);
  }
}

// M0 reads enabled 256, visible 1 and an empty caption while it has no record. Writing checked
// gives it a record, and the later caption and id are then stored and read back.
TEST(MenuGame, ANodeWithoutARecordReadsAsTheDefaultsAndGetsOneWhenWritten) {
  // The start-up group "M0" has no record.
  MenuGame g(
      "  menuquery path=\":M0/\", enabled=1, target=n[0]\n"
      "  menuquery path=\":M0/\", visible=1, target=n[1]\n"
      "  menuquery path=\":M0/\", caption=1, target=s[0]\n"
      "  menuitem path=\":M0/\", checked=1\n"
      "  menuquery path=\":M0/\", checked=1, target=n[2]\n"
      "  menuitem path=\":M0/\", caption=\"Top\", id=3\n"
      "  menuquery path=\":M0/\", caption=1, target=s[1]\n"
      "  menuquery path=\":M0/\", id=1, target=n[3]");
  // Checked before running, so the defaults really come from a node without a record.
  ASSERT_EQ(g.tree.m0->data, nullptr);
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
  EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
  EXPECT_EQ(g.game.Int(1001, 0), 256);
  EXPECT_EQ(g.game.Int(1001, 1), 1);
  EXPECT_EQ(g.game.Text(1003, 0), "");
  EXPECT_EQ(g.game.Int(1001, 2), 1);
  EXPECT_EQ(g.game.Text(1003, 1), "Top");
  EXPECT_EQ(g.game.Int(1001, 3), 3);
}

// The loop makes 130 groups under "big/", each holding one leaf, with order keys 1 to 130 and leaf
// ids 0 to 129.
TEST(MenuGame, ABuildPastTheMenuLimitStopsAndAPopupShowsWhatWasBuilt) {
  // 130 submenus under one group: more than a set holds.
  MenuGame g(
      "  i = 0\n"
      "  menuitem path=\"big/\", caption=\"B\", order=1\n"
      "  loop 130\n"
      "    menuitem path=\"big/\" + str(i) + \"/\", caption=\"G\", order=i + 1\n"
      "    menuitem path=\"big/\" + str(i) + \"/x\", caption=\"X\", order=1, id=i\n"
      "    i += 1\n"
      "  endloop\n"
      "  menushow path=\"big/\", show=1");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
  EXPECT_EQ(g.game.Int(1000), 1) << g.game.Errors();
  MenuSnapshot set = GetMenuSet(MENU_SET_POPUP);
  ASSERT_TRUE(set);
  // Menu 0 is the wrapper, 1 the popup, 2 to 127 the submenus of the first
  // 126 items; the last of them is the one whose build hit the limit.
  ASSERT_EQ(set->menus.size(), 128u);
  const Menu* popup = PopupMenuOf(*set);
  ASSERT_TRUE(popup);
  ASSERT_EQ(popup->items.size(), 126u);
  EXPECT_EQ(popup->items[0].submenu, 2);
  EXPECT_EQ(Describe(*set, set->menus[2]), "X#0");
  EXPECT_EQ(Describe(*set, set->menus[126]), "X#124");
  EXPECT_EQ(popup->items[125].submenu, 127);
  EXPECT_TRUE(set->menus[127].items.empty());
  EXPECT_EQ(g_menuPopupRequest, MENU_SET_POPUP);

  // The same tree as a bar: the build stops, no bar is attached, and the
  // path is not an error.
  EXPECT_EQ(BuildMenuBar("M0/big", 7), 0);
  EXPECT_EQ(g_menuBarBuilt, 0);
  EXPECT_EQ(g_menuBarOwner, 0u);
  EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
}

namespace {

// SDL's dummy video with two plain windows of 640 x 480 at (100, 50) and
// (300, 60).
struct TwoWindows {
  // ResetWindowLayer runs before both windows are made, so this test's windows are the only ones
  // the window layer holds. The second window reuses p with only its position changed.
  TwoWindows() {
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowLayer();
    PlatformWindowParams p;
    p.width = 640;
    p.height = 480;
    p.x = 100;
    p.y = 50;
    a = CreatePlatformWindow(p);
    p.x = 300;
    p.y = 60;
    b = CreatePlatformWindow(p);
  }
  // Menu sets are destroyed before the window layer is reset and SDL shuts down. Engine messages
  // are cleared as well.
  ~TwoWindows() {
    DestroyAllMenus();
    ResetWindowLayer();
    ClearEngineMessages();
    SDL_Quit();
  }
  PlatformWindowId a = 0, b = 0;
};

// Puts the client rect's right and bottom, the client origin, and the SDL window's size and
// position into one string, so a single comparison covers all of them.
std::string Sizes(PlatformWindowId w) {
  PlatformRect client{};
  GetPlatformClientRect(w, &client);
  int sx = 0, sy = 0, sw = 0, sh = 0;
  SDL_GetWindowPosition(PlatformSdlWindow(w), &sx, &sy);
  SDL_GetWindowSize(PlatformSdlWindow(w), &sw, &sh);
  int32_t cx = 0, cy = 0;
  PlatformClientOrigin(w, &cx, &cy);
  return "client " + std::to_string(client.right) + "x" + std::to_string(client.bottom) + " at " +
         std::to_string(cx) + "," + std::to_string(cy) + " sdl " + std::to_string(sw) + "x" + std::to_string(sh) +
         " at " + std::to_string(sx) + "," + std::to_string(sy);
}

}  // namespace

TEST(MenuGame, TheBarKeepsTheClientAndLeavesEveryWindowWhenItsSetIsDestroyed) {
  MenuGame g(
      "  menuitem path=\"bar/\", caption=\"Bar\", order=1\n"
      "  menuitem path=\"bar/g/\", caption=\"G\", order=1\n"
      "  menuitem path=\"bar/g/x\", caption=\"X\", order=1, id=4\n"
      "  menuitem path=\"bar/h\", caption=\"H\", order=2, id=5");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
  // Declared after g, so the windows are destroyed before the game.
  TwoWindows w;
  const std::string plainA = Sizes(w.a), plainB = Sizes(w.b);
  EXPECT_EQ(plainA, "client 640x480 at 100,50 sdl 640x480 at 100,50");
  EXPECT_EQ(BuildMenuBar("M0/bar", w.a), 0);
  EXPECT_EQ(Bar(), "G#0{X#4} H#5");
  EXPECT_EQ(g_menuBarBuilt, 1);
  EXPECT_EQ(g_menuBarOwner, w.a);
  // The SDL window grows down by the bar; the client keeps its size and
  // moves down under the bar.
  EXPECT_EQ(Sizes(w.a), "client 640x480 at 100,69 sdl 640x499 at 100,50");
  EXPECT_EQ(PlatformFrameExtents(w.a).top, 19);
  // Built again for the same window (check marks changed): replaced in
  // place, the window keeps its size.
  EXPECT_EQ(BuildMenuBar("M0/bar", w.a), 0);
  EXPECT_EQ(Sizes(w.a), "client 640x480 at 100,69 sdl 640x499 at 100,50");
  // A bar for another window takes set 0 off the first.
  EXPECT_EQ(BuildMenuBar("M0/bar/g", w.b), 0);
  EXPECT_EQ(Bar(), "X#4");
  EXPECT_EQ(g_menuBarOwner, w.b);
  EXPECT_EQ(Sizes(w.a), plainA);
  EXPECT_EQ(PlatformClientInset(w.b), 19);
  // A path naming no node: reported, and the bar stays as it was.
  EXPECT_EQ(BuildMenuBar("M0/none", w.a), -1);
  EXPECT_TRUE(g.game.HasError(101250)) << g.game.Errors();
  // It names a menu (the number's own text speaks of a layer to share).
  {
    char expected[256];
    // The expected text is kNoMenuText filled in with command 105's name and the path, and it is
    // searched for inside the last error message. On failure, that message is printed converted
    // from CP932 to UTF-8.
    snprintf(expected, sizeof expected, display_text::kNoMenuText, CommandName(105), "M0/none");
    ASSERT_FALSE(g.game.fake.errors.empty());
    EXPECT_NE(g.game.fake.errors.back().message.find(expected), std::string::npos)
        << Cp932ToUtf8Lossy(g.game.fake.errors.back().message);
  }
  EXPECT_EQ(Bar(), "X#4");
  EXPECT_EQ(g_menuBarOwner, w.b);
  // Detaching another window changes nothing.
  DetachMenuBar(w.a);
  EXPECT_EQ(PlatformClientInset(w.b), 19);
  // An empty path takes the bar away and gives the window its size back.
  EXPECT_EQ(BuildMenuBar("", w.b), 0);
  EXPECT_EQ(Bar(), "<none>");
  EXPECT_EQ(g_menuBarBuilt, 0);
  EXPECT_EQ(g_menuBarOwner, 0u);
  EXPECT_EQ(Sizes(w.b), plainB);
}

// A popup, a tray set and a bar are each built from a different group. Destroying the tray set
// then has to leave the popup as it was.
TEST(MenuGame, ThreeSetsAreBuiltApart) {
  MenuGame g(
      "  menuitem path=\"a/\", caption=\"A\", order=1\n"
      "  menuitem path=\"b/\", caption=\"B\", order=2\n"
      "  menuitem path=\"c/\", caption=\"C\", order=3\n"
      "  menuitem path=\"a/x\", caption=\"X\", order=1, id=1\n"
      "  menuitem path=\"b/y\", caption=\"Y\", order=1, id=2\n"
      "  menuitem path=\"c/z\", caption=\"Z\", order=1, id=3\n"
      "  menushow path=\"a/\", show=1");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors;
  // The tray set is built straight from node "M0/b" rather than by a script command.
  BuildPopupSet(MENU_SET_TRAY, FindTreeNode(g_menuRoot, "M0/b", 1));
  // Bar() shows Z#3, the group's children, directly in menus[0], with no wrapper.
  EXPECT_EQ(BuildMenuBar("M0/c", 0), 0);
  EXPECT_EQ(Popup(MENU_SET_POPUP), "X#1");
  EXPECT_EQ(Popup(MENU_SET_TRAY), "Y#2");
  EXPECT_EQ(Bar(), "Z#3");
  DestroyMenuSet(MENU_SET_TRAY);
  EXPECT_EQ(Popup(MENU_SET_TRAY), "<none>");
  EXPECT_EQ(Popup(MENU_SET_POPUP), "X#1");
}
