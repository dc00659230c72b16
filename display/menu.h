// The menu model: the records of the menu tree's nodes, and the three sets
// of built menus (the bar, the popup of the menu command, the tray's popup)
// that builds make from the tree. A built set is an immutable snapshot: a
// build makes a new one and swaps it in under a small lock, and an open menu
// keeps the snapshot it opened with, so later builds and deletes never touch
// what is on screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/tree.h"
#include "platform/window.h"

// The caption buffer of a record: 260 bytes and a NUL.
constexpr uint32_t MENU_CAPTION_SIZE = 261;

// The data record of every menu-tree node (the node owns it).
struct MenuItemRecord {
  char* caption;  // MENU_CAPTION_SIZE bytes, owned
  uint8_t visible;
  int16_t enabled;
  uint8_t checked;
  int64_t id;
};

enum : int32_t {
  MENU_SET_BAR = 0,
  MENU_SET_POPUP = 1,
  MENU_SET_TRAY = 2,
  MENU_SET_COUNT = 3,
};
// Menus a set holds; a build that would need more stops.
constexpr int32_t MENU_SET_MENUS = 128;

// One item of a built menu, with its caption measured once by the build.
struct MenuItem {
  std::string caption;  // CP932 bytes as given; empty for a separator
  uint32_t id;          // the record id's low 32 bits
  int16_t submenu;      // index of the submenu in the set, -1 none
  uint8_t separator;
  uint8_t grayed;
  uint8_t checked;
  // The caption as shown: the text before a tab without its '&' marks, the
  // text after the tab, each character's advance, the shown byte offset of
  // the underlined character (-1 none) and its lower-case ASCII letter (0
  // for none or another character).
  std::string text, tab;
  std::vector<uint8_t> textAdvances, tabAdvances;
  int32_t textWidth, tabWidth;
  int32_t mnemonicAt;
  uint8_t mnemonic;
};

struct Menu {
  std::vector<MenuItem> items;
};

// A built set: menu 0 is the bar itself (set 0) or the hidden wrapper whose
// one item "MENUSET" holds the popup as its submenu (sets 1 and 2).
struct MenuSet {
  std::vector<Menu> menus;
};
using MenuSnapshot = std::shared_ptr<const MenuSet>;

// The menus built so far in the set being built.
extern int32_t g_menuCount;
// Menu set 0 has a bar attached (read by the full-screen hover step).
extern uint8_t g_menuBarBuilt;
// A menu of the bar is open (the hover step keeps the full-screen bar).
extern std::atomic<uint8_t> g_menuBarMenuOpen;
// The window that shows set 0's bar (0 none): an engine window, or the
// menu-bar window in full screen.
extern PlatformWindowId g_menuBarOwner;

// The record of a node; null for a node without one.
inline MenuItemRecord* MenuRecordOf(const TreeNode* node) {
  return node ? static_cast<MenuItemRecord*>(node->data) : nullptr;
}
// Gives a node a fresh record with the caption (cut to 260 bytes at a
// character boundary), visible 1 and enabled 256, replacing none it has.
// Null after reporting 100010 when memory runs out, or for a null node.
MenuItemRecord* AttachNameRecord(TreeNode* node, const char* caption);
// Copies a caption into a record's buffer, cut as above.
void SetMenuCaption(MenuItemRecord* record, const char* caption);

// The current snapshot of a set (null when none is built).
MenuSnapshot GetMenuSet(int32_t set);
// Destroys a set; destroying set 0 also takes its bar off the window that
// shows it.
void DestroyMenuSet(int32_t set);
// Every set destroyed (window 0's destruction and shutdown).
void DestroyAllMenus();

// Fills menu g_menuCount of `out` with the node's children, recursively:
// 0, or -1 when the set's menu limit is reached (what was built stays).
int32_t BuildSubMenu(MenuSet& out, TreeNode* node);
// Builds set 0 from the menu path and attaches it as the bar of `window` (or
// of the menu-bar window in full screen). An empty path takes the bar away.
// 0, or -1 after reporting 101250 for a path that names no node.
int32_t BuildMenuBar(const char* menuPath, PlatformWindowId window);
// Takes the bar off a window without destroying the set.
void DetachMenuBar(PlatformWindowId window);
uint8_t MenuBarBuilt();
// Builds a popup set (1 or 2) from a node: the wrapper and its "MENUSET"
// item, then the node's children as the popup.
void BuildPopupSet(int32_t set, TreeNode* node);
// The popup of a built popup set: the wrapper's first submenu (null when
// there is none).
const Menu* PopupMenuOf(const MenuSet& set);

// Deleting tree nodes and their records. Built sets hold copies and stay.
void DeleteMenuNode(TreeNode* node);
void DeleteMenuChildren(TreeNode* node);
void DeleteMenuSubtree(TreeNode* node);

// Where the view plugs in: putting set 0's bar on a window (sizing its
// client inset) and taking it off. Empty until the view installs them.
struct MenuBarHooks {
  void (*attach)(PlatformWindowId window, const MenuSnapshot& bar);
  void (*detach)(PlatformWindowId window);
};
extern MenuBarHooks g_menuBarHooks;
