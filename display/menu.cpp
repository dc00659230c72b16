/*
 * Keeps the records of the menu tree's nodes and turns subtrees of that tree into built menu sets.
 * AttachNameRecord and SetMenuCaption fill a node's record. BuildMenuBar and BuildPopupSet walk
 * the tree under the engine's general lock through the recursive BuildSubMenu, which numbers menus
 * with the shared counter g_menuCount, and then publish the result as a fresh snapshot under a
 * separate mutex that GetMenuSet reads. Set 0 is also handed to the view through g_menuBarHooks,
 * and its window is kept in g_menuBarOwner so it can be taken off again. The Delete functions free
 * records and tree nodes; published snapshots are not touched, because each built item holds its
 * own caption string.
 */
#include "display/menu.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/errors.h"
#include "core/globals.h"
#include "display/menu_view.h"
#include "display/texts.h"
#include "display/window.h"
#include "platform/text.h"
#include "script/cmd_common.h"

// Set to 1 only at the end of a bar build that reached its last step, and cleared whenever set 0
// is destroyed.
uint8_t g_menuBarBuilt = 0;
int32_t g_menuCount = 0;
PlatformWindowId g_menuBarOwner = 0;
std::atomic<uint8_t> g_menuBarMenuOpen{0};
MenuBarHooks g_menuBarHooks = {nullptr, nullptr};

namespace {

// Used only to name the command in the text of error 101250.
constexpr uint8_t CMD_WINDOW_CONTROL = 105;

// Guards the published snapshots only; builds run outside it.
std::mutex g_setsLock;
// One snapshot per set. A reader gets its own copy of the shared pointer, so a later Publish that
// replaces the slot never frees a set that is still in use.
MenuSnapshot g_sets[MENU_SET_COUNT];

// The move happens under the lock, so a concurrent GetMenuSet sees either the old snapshot or the
// new one, never a half-written slot.
void Publish(int32_t set, MenuSnapshot snapshot) {
  std::lock_guard<std::mutex> hold(g_setsLock);
  g_sets[set] = std::move(snapshot);
}

// The longest prefix of at most MENU_CAPTION_SIZE - 1 bytes that does not
// split a two-byte character.
size_t CaptionLength(const char* caption) {
  // Example: a lead byte at offset 259 that is followed by a trail byte would need step 2. That
  // gives 261 > 260, so the loop stops at 259 and the character is dropped whole. A lead byte
  // followed by the NUL counts as one byte.
  size_t n = 0;
  while (caption[n]) {
    const size_t step = (IsSjisLead(caption[n]) && caption[n + 1]) ? 2 : 1;
    if (n + step > MENU_CAPTION_SIZE - 1) break;
    n += step;
  }
  return n;
}

void DetachBarFromOwner() {
  // The view's detach runs only when a window actually shows the bar and a hook is installed; the
  // owner is cleared either way.
  if (g_menuBarOwner != 0 && g_menuBarHooks.detach) g_menuBarHooks.detach(g_menuBarOwner);
  g_menuBarOwner = 0;
}

}  // namespace

void SetMenuCaption(MenuItemRecord* record, const char* caption) {
  // A record without a buffer is left alone. A null caption stores the empty string, which a build
  // turns into a separator.
  if (!record || !record->caption) return;
  const size_t n = caption ? CaptionLength(caption) : 0;
  // n is at most 260, so the NUL written at n stays inside the 261-byte buffer.
  if (n) memcpy(record->caption, caption, n);
  record->caption[n] = 0;
}

MenuItemRecord* AttachNameRecord(TreeNode* node, const char* caption) {
  if (!node) return nullptr;
  // calloc leaves checked and id at zero. Enabled 256 is nonzero, so the built item is not grayed,
  // since only enabled == 0 grays an item.
  auto* record = static_cast<MenuItemRecord*>(calloc(1, sizeof(MenuItemRecord)));
  char* buffer = static_cast<char*>(calloc(1, MENU_CAPTION_SIZE));
  if (!record || !buffer) {
    free(record);
    free(buffer);
    ReportError(100010, 1);
    return nullptr;
  }
  record->caption = buffer;
  record->visible = 1;
  record->enabled = 256;
  SetMenuCaption(record, caption);
  node->data = record;
  return record;
}

MenuSnapshot GetMenuSet(int32_t set) {
  // A set number out of range reads as not built.
  if (set < 0 || set >= MENU_SET_COUNT) return nullptr;
  std::lock_guard<std::mutex> hold(g_setsLock);
  return g_sets[set];
}

void DestroyMenuSet(int32_t set) {
  if (set < 0 || set >= MENU_SET_COUNT) return;
  // Publishing null drops only the slot's reference; a menu that is open keeps its own snapshot
  // alive.
  Publish(set, nullptr);
  // Only set 0 is shown on a window, so only set 0 needs detaching and has a built flag.
  if (set == MENU_SET_BAR) {
    DetachBarFromOwner();
    g_menuBarBuilt = 0;
  }
}

void DestroyAllMenus() {
  for (int32_t s = 0; s < MENU_SET_COUNT; ++s) DestroyMenuSet(s);
  g_menuCount = 0;
}

int32_t BuildSubMenu(MenuSet& out, TreeNode* node) {
  // Precondition: g_menuCount holds the index this node's menu is to get. The counter advances
  // before the limit check, so it also moves on failure. With the limit of 128, menu index 127 is
  // the first to fail, because the count becomes 128 > 127.
  const int32_t m = g_menuCount++;
  if (g_menuCount > MENU_SET_MENUS - 1) return -1;
  // The menus vector is indexed anew at each use instead of held by reference, because the
  // recursive call may resize it.
  if (out.menus.size() <= static_cast<size_t>(m)) out.menus.resize(m + 1);
  for (TreeNode* child = node ? node->firstChild : nullptr; child; child = child->nextSibling) {
    const MenuItemRecord* r = MenuRecordOf(child);
    // Children that have no record or are invisible give no item and use no menu index.
    if (!r || r->visible == 0) continue;
    MenuItem item{};
    item.id = static_cast<uint32_t>(r->id);
    item.grayed = r->enabled == 0 ? 1 : 0;
    item.checked = r->checked == 1 ? 1 : 0;
    item.submenu = -1;
    // An item without a caption or with an empty one becomes a separator. It is always grayed, so
    // nothing can choose it.
    const bool separator = !r->caption || r->caption[0] == 0;
    if (separator) {
      item.separator = 1;
      item.grayed = 1;
    } else {
      item.caption = r->caption;
    }
    MeasureMenuCaption(item);
    // Only a captioned group node that has children gets a submenu. An empty group shows as a
    // plain item.
    const bool sub = !separator && child->kind == TREE_GROUP && child->childCount > 0;
    if (sub) {
      // The submenu index is the g_menuCount value that the recursive call below will take as its
      // m. Example: in menu 0, File (a group) gets submenu 1. If File holds a group Recent, that
      // becomes menu 2. Back in menu 0, Edit then gets submenu 3: the numbering is depth first.
      item.submenu = static_cast<int16_t>(g_menuCount);
      if (out.menus.size() <= static_cast<size_t>(g_menuCount)) out.menus.resize(g_menuCount + 1);
    }
    // The item is stored before the recursion, so a failure below still leaves this item in place.
    out.menus[m].items.push_back(std::move(item));
    // A failure deeper down returns -1 through every level; the items already added stay.
    if (sub && BuildSubMenu(out, child) != 0) return -1;
  }
  return 0;
}

int32_t BuildMenuBar(const char* menuPath, PlatformWindowId window) {
  // An empty path takes the bar away, resets the menu counter and counts as success.
  if (!menuPath || !menuPath[0]) {
    DestroyMenuSet(MENU_SET_BAR);
    g_menuCount = 0;
    return 0;
  }
  auto set = std::make_shared<MenuSet>();
  int32_t built;
  {
    // The tree is read and the set built under the general lock; publishing and attaching happen
    // after the lock is dropped.
    EngineLockGuard hold(g_lockGeneral);
    TreeNode* node = FindTreeNode(g_menuRoot, menuPath, 2);
    if (!node) {
      // 101250's own text speaks of a layer to share: this is a menu.
      ReportScriptErrorTextF(101250, 1, display_text::kNoMenuText, CommandName(CMD_WINDOW_CONTROL), menuPath);
      return -1;
    }
    g_menuCount = 0;
    set->menus.resize(1);
    built = BuildSubMenu(*set, node);
  }
  // In full screen the bar goes on the menu-bar window, whichever window was asked for.
  const PlatformWindowId target = g_fullScreen ? g_menuBarWindow : window;
  // A bar built again for the window that shows it replaces it in place:
  // the window keeps its size.
  if (built != 0 || target == 0 || target != g_menuBarOwner) DestroyMenuSet(MENU_SET_BAR);
  MenuSnapshot snapshot = std::move(set);
  Publish(MENU_SET_BAR, snapshot);
  // A build that stopped at the menu limit is published as far as it got, but it is attached
  // nowhere and g_menuBarBuilt stays 0. The caller still gets 0.
  if (built != 0) return 0;
  // With no target window the set is published and marked built but is shown on no window.
  if (target != 0) {
    if (g_menuBarHooks.attach) g_menuBarHooks.attach(target, snapshot);
    g_menuBarOwner = target;
  }
  g_menuBarBuilt = 1;
  return 0;
}

void DetachMenuBar(PlatformWindowId window) {
  // Only the owner can be detached. The set stays published and g_menuBarBuilt keeps its value.
  if (window == 0 || window != g_menuBarOwner) return;
  DetachBarFromOwner();
}

uint8_t MenuBarBuilt() { return g_menuBarBuilt; }

void BuildPopupSet(int32_t set, TreeNode* node) {
  auto out = std::make_shared<MenuSet>();
  {
    EngineLockGuard hold(g_lockGeneral);
    // Menu 0 is the hidden wrapper and menu 1 the popup itself.
    out->menus.resize(2);
    MenuItem wrapper{};
    wrapper.caption = "MENUSET";
    wrapper.id = 1;
    // Submenu 1 matches the index that BuildSubMenu takes once g_menuCount is set to 1 below.
    wrapper.submenu = 1;
    MeasureMenuCaption(wrapper);
    out->menus[0].items.push_back(std::move(wrapper));
    g_menuCount = 1;
    // A build that stopped at the menu limit is published as far as it got.
    BuildSubMenu(*out, node);
  }
  // Publish does not check its index, so set must lie within 0..MENU_SET_COUNT-1.
  Publish(set, std::move(out));
}

const Menu* PopupMenuOf(const MenuSet& set) {
  if (set.menus.empty() || set.menus[0].items.empty()) return nullptr;
  const int16_t sub = set.menus[0].items[0].submenu;
  // The wrapper's submenu index is checked against the set's size before it is used.
  if (sub < 0 || static_cast<size_t>(sub) >= set.menus.size()) return nullptr;
  return &set.menus[sub];
}

void DeleteMenuNode(TreeNode* node) {
  if (!node) return;
  // The node is taken out of the tree before anything is freed, so the tree never links to freed
  // memory.
  DetachTreeNode(node);
  if (MenuItemRecord* r = MenuRecordOf(node)) {
    free(r->caption);
    free(r);
  }
  // data is cleared before the node itself is freed.
  node->data = nullptr;
  FreeTreeNode(node);
}

void DeleteMenuChildren(TreeNode* node) {
  // node must not be null. Each sibling link is saved before its child is freed, and a child's own
  // children are deleted before the child.
  TreeNode* child = node->firstChild;
  while (child) {
    TreeNode* next = child->nextSibling;
    if (child->firstChild) DeleteMenuChildren(child);
    DeleteMenuNode(child);
    child = next;
  }
}

void DeleteMenuSubtree(TreeNode* node) {
  DeleteMenuChildren(node);
  DeleteMenuNode(node);
}
