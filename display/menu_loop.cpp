/*
 * Draws the menu bar in the strip above its window's client area and runs the modal loop for
 * drop-downs and popups on the main thread. The bar's state g_bar is set by AttachBar and
 * DetachBar, which InstallMenuView installs as g_menuBarHooks. TrackPopupMenu and RunBarLoop each
 * create a Loop that holds the snapshot and a stack of Levels, one open menu per level, each shown
 * in a popup window taken from a reuse pool. RunLoop pulls engine messages and turns pointer and
 * key messages into highlight moves, submenus and a chosen id; other messages go on to the engine,
 * and hover and scroll timers run between waits. Only one loop runs at a time, through g_loop, and
 * CloseLoop releases the grab and resets the bar. Plain drawings of menus are kept by snapshot in
 * g_drawn, so a menu opened again or a moved highlight copies pixels instead of drawing its glyphs
 * again.
 */
#include "display/menu_loop.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/globals.h"
#include "display/menu.h"
#include "display/menu_view.h"
#include "display/window.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/present.h"

// Called once on each pass of the menu loop while a menu is open; a null hook is skipped.
void (*g_menuLoopDesktopPump)() = nullptr;
void (*g_menuLoopPass)() = nullptr;

namespace {

// How long the pointer must rest on an item before its submenu opens; it also shortens the loop's
// wait.
constexpr uint32_t kSubmenuDelayMs = 400;
// The interval between scroll steps while the pointer is on a scroll band; each step moves one
// MENU_ITEM_HEIGHT.
constexpr uint32_t kScrollStepMs = 50;
// The wait is capped so the timers and hooks run even when no event arrives.
constexpr uint32_t kLongestWaitMs = 50;

// Virtual keys the menus answer.
constexpr uint32_t kKeyReturn = 0x0D;
constexpr uint32_t kKeyEscape = 0x1B;
constexpr uint32_t kKeyLeft = 0x25;
constexpr uint32_t kKeyUp = 0x26;
constexpr uint32_t kKeyRight = 0x27;
constexpr uint32_t kKeyDown = 0x28;
// Alt and F10 close the menu without a choice (see OnKey).
constexpr uint32_t kKeyAlt = 0x12;
constexpr uint32_t kKeyF10 = 0x79;

// The bar on its window (main thread only).
struct BarState {
  PlatformWindowId window = 0;
  MenuSnapshot set;
  BarLayout layout;
  // The highlighted bar item, -1 none; MenuBarHotItem reads it.
  int32_t hot = -1;
  MenuCanvas canvas;
};
BarState g_bar;

// Menu 0 of set 0 is the bar itself.
const Menu* BarMenu() { return g_bar.set && !g_bar.set->menus.empty() ? &g_bar.set->menus[0] : nullptr; }

// The strip's top-left on the desktop and its size.
bool BarStrip(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  // The strip lies just above the client origin. Example: client origin (100, 130) and inset 20
  // give a strip at (100, 110), as wide as the client and 20 high.
  if (g_bar.window == 0) return false;
  int32_t ox = 0, oy = 0;
  PlatformRect client{};
  if (!PlatformClientOrigin(g_bar.window, &ox, &oy) || !GetPlatformClientRect(g_bar.window, &client)) return false;
  const int32_t inset = PlatformClientInset(g_bar.window);
  *x = ox;
  *y = oy - inset;
  *w = client.right;
  *h = inset;
  return true;
}

void PaintBar() {
  const Menu* bar = BarMenu();
  int32_t x, y, w, h;
  // Nothing is drawn when there is no bar, no window or an empty strip.
  if (!bar || !BarStrip(&x, &y, &w, &h) || w <= 0 || h <= 0) return;
  g_bar.canvas.Resize(w, h);
  DrawBar(g_bar.canvas, *bar, g_bar.layout, g_bar.hot);
  PresentMenuBarPixels(g_bar.window, g_bar.canvas.pixels.data(), g_bar.canvas.Stride(), h, 0, 0, w, h, 0, 0);
}

// Lays the bar out over its window's width and sizes the strip to its rows:
// an engine window keeps its client, the menu-bar window is all bar.
void RelayoutBar() {
  const Menu* bar = BarMenu();
  if (!bar || g_bar.window == 0) return;
  PlatformRect client{};
  if (!GetPlatformClientRect(g_bar.window, &client)) return;
  // The bar wraps to the client's width, so a narrower window can need more rows.
  g_bar.layout = LayoutBar(*bar, client.right);
  const int32_t inset = PlatformClientInset(g_bar.window);
  // The menu-bar window shows only the bar, so the whole remaining client is added to the inset.
  // Example: inset 20 and a client 30 high give an inset of 50 and leave no client.
  if (g_bar.window == g_menuBarWindow) {
    if (client.bottom > 0) SetPlatformClientInset(g_bar.window, client.bottom + inset, false);
    return;
  }
  const int32_t rows = BarHeight(g_bar.layout);
  // An engine window's inset follows the bar's row count and is set only when that count changed.
  if (rows != inset) SetPlatformClientInset(g_bar.window, rows, true);
}

void AttachBar(PlatformWindowId window, const MenuSnapshot& set) {
  // The lambda captures its own copy, which keeps the snapshot alive until it runs on the main
  // thread, where g_bar is the only state touched.
  MenuSnapshot copy = set;
  RunOnMainThread(
      [window, copy] {
        // Moving the bar to another window first takes the strip off the old one.
        if (g_bar.window != 0 && g_bar.window != window) {
          SetPlatformClientInset(g_bar.window, 0, g_bar.window != g_menuBarWindow);
        }
        g_bar.window = window;
        g_bar.set = copy;
        // The new set's item indexes may differ from the old ones, so the highlight starts
        // cleared.
        g_bar.hot = -1;
        RelayoutBar();
        PaintBar();
      },
      true);
}

void DetachBar(PlatformWindowId window) {
  RunOnMainThread(
      [window] {
        // The strip is removed from the given window in any case; g_bar is cleared only when that
        // window held the bar.
        SetPlatformClientInset(window, 0, window != g_menuBarWindow);
        if (g_bar.window == window) {
          g_bar.window = 0;
          g_bar.set = nullptr;
          g_bar.layout = BarLayout{};
          g_bar.hot = -1;
        }
      },
      true);
}

// ---------------------------------------------------------------------------
// Popup windows, kept for reuse.

std::vector<PlatformWindowId> g_pool;

PlatformWindowId TakePopupWindow() {
  while (!g_pool.empty()) {
    const PlatformWindowId id = g_pool.back();
    g_pool.pop_back();
    // A pooled id whose platform window no longer exists is dropped and the next one tried; a new
    // window is created only when the pool runs dry.
    if (PlatformSdlWindow(id)) return id;
  }
  PlatformWindowParams params;
  params.title = "ktMenu";
  params.windowClass = "ktMenu";
  params.flags = PLATFORM_WINDOW_POPUP;
  return CreatePlatformWindow(params);
}

void ReturnPopupWindow(PlatformWindowId id) {
  if (id == 0) return;
  // Hidden, not destroyed, so the next menu can reuse it.
  ShowPlatformWindow(id, SW_HIDE);
  g_pool.push_back(id);
}

// ---------------------------------------------------------------------------
// The loop.

struct Level {
  const Menu* menu = nullptr;
  PopupLayout layout;
  PlatformWindowId window = 0;
  int32_t x = 0, y = 0;
  // hot is -1 for none. scroll is a pixel offset into the item list, clamped to 0..PopupMaxScroll.
  int32_t hot = -1, scroll = 0;
  int32_t fromItem = -1;  // the item of the level below that opened it
  MenuCanvas canvas;
};

struct Loop {
  // Every level's menu pointer points into this snapshot, and holding it keeps them valid.
  MenuSnapshot set;
  std::vector<std::unique_ptr<Level>> levels;
  // A loop opened from the bar ignores the right button and lets Left, Right and the mnemonic keys
  // move between bar items.
  bool bar = false;
  int32_t barItem = -1;  // the bar item whose drop-down is open or that is highlighted
  // A release chooses an item only after this is set, so the release of the click that opened a
  // popup chooses nothing by itself.
  bool moved = false;    // the pointer was over an item since the menu opened
  bool done = false;
  // The chosen id, 0 for none.
  uint32_t result = 0;
  // The item under the pointer and when the pointer reached it; hoverArmed stays set until the
  // submenu timer fires for it.
  int32_t hoverLevel = -1, hoverItem = -1;
  uint32_t hoverSince = 0;
  bool hoverArmed = false;
  // scrollDir is -1 or 1 while the pointer is on a scroll band of scrollLevel, 0 otherwise.
  int32_t scrollLevel = -1, scrollDir = 0;
  uint32_t lastScroll = 0;
  // WM_QUIT arrived; RunLoop posts it again with quitCode after the menu closes.
  bool quit = false;
  int32_t quitCode = 0;
  // Makes CloseLoop run once, though both CloseOpenLoop and RunLoop call it.
  bool closed = false;
};
Loop* g_loop = nullptr;

// The last menus drawn without a highlight, by snapshot: a menu opened
// again from the same build shows them without drawing its glyphs again.
struct DrawnMenu {
  // A weak pointer, so the cache never keeps a closed set alive; an entry of a freed set never
  // matches a live snapshot.
  std::weak_ptr<const MenuSet> set;
  const Menu* menu = nullptr;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  // The same menu with items drawn highlighted as the highlight first
  // reached them (hotDrawn[k]): a moved highlight copies the two items'
  // rows from here and from `pixels` instead of drawing their glyphs.
  MenuCanvas hot;
  std::vector<uint8_t> hotDrawn;
};
// Four entries, overwritten in turn through g_drawnNext.
DrawnMenu g_drawn[4];
uint32_t g_drawnNext = 0;

// Sends what the canvas holds (an exposed window).
void Repaint(Level& lv) {
  // Nothing is sent until the canvas has the layout's size.
  if (lv.canvas.width != lv.layout.width || lv.canvas.height != lv.layout.height) return;
  PresentPixels(lv.window, lv.canvas.pixels.data(), lv.canvas.Stride(), lv.layout.height, 0, 0, lv.layout.width,
                lv.layout.height, 0, 0);
}

void Present(Level& lv, const MenuSnapshot& set) {
  // Only a plain view (no highlight, scroll 0, snapshot given) is looked up and kept. Callers pass
  // null to force a fresh drawing after a highlight or scroll change.
  const bool plain = set && lv.hot < 0 && lv.scroll == 0;
  DrawnMenu* hit = nullptr;
  if (plain) {
    for (DrawnMenu& d : g_drawn) {
      if (d.menu == lv.menu && d.width == lv.layout.width && d.height == lv.layout.height && d.set.lock() == set) hit = &d;
    }
  }
  lv.canvas.Resize(lv.layout.width, lv.layout.height);
  if (hit) {
    lv.canvas.pixels = hit->pixels;
    // Assigning the vector may reallocate it, so the record's pointer is set again.
    lv.canvas.record.pixels = lv.canvas.pixels.data();
  } else {
    DrawPopup(lv.canvas, *lv.menu, lv.layout, lv.hot, lv.scroll);
    if (plain) {
      // The oldest slot is overwritten. Its highlighted copy and hotDrawn are cleared, because
      // they belonged to the old drawing.
      DrawnMenu& d = g_drawn[g_drawnNext++ % 4];
      d = {set, lv.menu, lv.layout.width, lv.layout.height, lv.canvas.pixels, MenuCanvas{}, {}};
    }
  }
  Repaint(lv);
}

// The plain drawing of an open menu at scroll 0 (null when it is not kept).
DrawnMenu* DrawnFor(const Level& lv) {
  // Kept pixels are at scroll 0, so a scrolled level has no usable entry. The size check keeps the
  // byte offsets in CopyItem inside both buffers.
  if (!g_loop || !g_loop->set || lv.scroll != 0) return nullptr;
  for (DrawnMenu& d : g_drawn) {
    if (d.menu == lv.menu && d.width == lv.layout.width && d.height == lv.layout.height &&
        d.pixels.size() == lv.canvas.pixels.size() && d.set.lock() == g_loop->set) {
      return &d;
    }
  }
  return nullptr;
}

// Item k (at scroll 0) put into the level's canvas from a kept drawing,
// highlighted or not: the pixels DrawPopupItem gives. Returns its rectangle
// (empty when it is out of view).
MenuRect CopyItem(Level& lv, DrawnMenu& d, size_t k, bool hot) {
  const MenuRect view = PopupViewRect(lv.layout);
  const MenuRect r = PopupItemRect(lv.layout, k, 0);
  const int32_t top = std::max(r.y, view.y), bottom = std::min(r.y + r.h, view.y + view.h);
  // The item's rows are clipped to the view; an item fully outside it copies nothing.
  if (bottom <= top || k >= lv.menu->items.size()) return {0, 0, 0, 0};
  const uint8_t* from = d.pixels.data();
  if (hot) {
    // The highlighted copy is built lazily: it starts as the plain pixels, and each item is drawn
    // highlighted the first time it is needed and then marked in hotDrawn.
    if (d.hotDrawn.size() != lv.menu->items.size()) {
      d.hot.Resize(d.width, d.height);
      d.hot.pixels = d.pixels;
      d.hot.record.pixels = d.hot.pixels.data();
      d.hotDrawn.assign(lv.menu->items.size(), 0);
    }
    if (!d.hotDrawn[k]) {
      DrawPopupItem(d.hot, *lv.menu, lv.layout, k, static_cast<int32_t>(k), 0);
      d.hotDrawn[k] = 1;
    }
    from = d.hot.pixels.data();
  }
  // Both canvases have the same size, so one byte offset, row times stride plus column times 4,
  // serves the source and the destination.
  const size_t stride = static_cast<size_t>(lv.canvas.Stride()) * 4;
  for (int32_t y = top; y < bottom; ++y) {
    const size_t at = static_cast<size_t>(y) * stride + static_cast<size_t>(r.x) * 4;
    memcpy(lv.canvas.pixels.data() + at, from + at, static_cast<size_t>(r.w) * 4);
  }
  return {r.x, top, r.w, bottom - top};
}

// The highlight moved from one item to another: only those two are drawn
// (or copied from the kept drawings) and sent.
void MoveHighlight(Level& lv, int32_t hot) {
  const int32_t before = lv.hot;
  lv.hot = hot;
  if (lv.canvas.width != lv.layout.width || lv.canvas.height != lv.layout.height) {
    // A canvas that does not yet match the layout gets a full drawing instead of two items.
    Present(lv, nullptr);
    return;
  }
  DrawnMenu* drawn = DrawnFor(lv);
  // Both items go to the screen in one present: one wait for the server.
  PresentRect sent[2];
  size_t count = 0;
  // The old item is drawn plain and the new one highlighted; an index of -1 is skipped.
  for (int32_t k : {before, hot}) {
    if (k < 0) continue;
    const MenuRect r = drawn ? CopyItem(lv, *drawn, static_cast<size_t>(k), k == hot)
                             : DrawPopupItem(lv.canvas, *lv.menu, lv.layout, static_cast<size_t>(k), hot, lv.scroll);
    if (r.w > 0 && r.h > 0) sent[count++] = {r.x, r.y, r.w, r.h};
  }
  PresentPixelRects(lv.window, lv.canvas.pixels.data(), lv.canvas.Stride(), lv.layout.height,
                    std::span<const PresentRect>(sent, count));
}

PlatformRect WorkAreaAt(int32_t x, int32_t y) {
  PlatformRect bounds{}, work{};
  if (PlatformDisplayAt(x, y, &bounds, &work) < 0 || work.right <= work.left || work.bottom <= work.top) {
    // With no usable display the work area is made very large, so placement only follows the
    // anchor.
    return {-32768, -32768, 32767, 32767};
  }
  return work;
}

enum class Place { POPUP, DROP_DOWN, SUBMENU };

// Opens a menu: `anchor` is the pointer (popup), the bar item (drop-down)
// or the parent's item with the parent's window (submenu).
Level& OpenLevel(Loop& L, const Menu* menu, Place place, MenuRect anchor, MenuRect parent, int32_t fromItem) {
  auto lv = std::make_unique<Level>();
  lv->menu = menu;
  lv->fromItem = fromItem;
  const PlatformRect work = WorkAreaAt(anchor.x, anchor.y);
  // The layout can scroll when the menu is taller than the work area under its anchor.
  lv->layout = LayoutPopup(*menu, work.bottom - work.top);
  const int32_t w = lv->layout.width, h = lv->layout.height;
  int32_t x = anchor.x, y = anchor.y;
  switch (place) {
    case Place::POPUP:
      // A popup flips to the left of and above the pointer when it would run past the edge.
      if (x + w > work.right) x -= w;
      if (y + h > work.bottom) y -= h;
      break;
    case Place::DROP_DOWN:
      // Below the bar item, or above it when there is no room; it is shifted left to fit.
      y = anchor.y + anchor.h;
      if (y + h > work.bottom) y = anchor.y - h;
      if (x + w > work.right) x = work.right - w;
      break;
    case Place::SUBMENU:
      // To the right of the parent menu and one pixel above the parent item, flipping to the
      // parent's left when needed.
      x = parent.x + parent.w;
      y = anchor.y - 1;
      if (x + w > work.right) x = parent.x - w;
      if (y + h > work.bottom) y = work.bottom - h;
      break;
  }
  // The max is applied last, so a menu wider or taller than the work area keeps its left or top
  // edge on screen. Example: right edge 1920, w 200, x 1800 gives x 1720.
  x = std::max(std::min(x, work.right - w), work.left);
  y = std::max(std::min(y, work.bottom - h), work.top);
  lv->x = x;
  lv->y = y;
  lv->window = TakePopupWindow();
  if (lv->window != 0) {
    // A pooled window of this place and size needs no move.
    int32_t wx = 0, wy = 0;
    PlatformRect client{};
    if (!PlatformClientOrigin(lv->window, &wx, &wy) || !GetPlatformClientRect(lv->window, &client) || wx != x ||
        wy != y || client.right != w || client.bottom != h) {
      MovePlatformWindow(lv->window, x, y, w, h);
    }
    // Shown raised: above every other window, without the focus.
    ShowPlatformWindow(lv->window, SW_SHOW);
    // L.set allows a kept plain drawing to be reused.
    Present(*lv, L.set);
  }
  L.levels.push_back(std::move(lv));
  return *L.levels.back();
}

void CloseAbove(Loop& L, size_t keep) {
  // keep is the number of levels that stay; higher levels are popped from the top and their
  // windows go back to the pool.
  while (L.levels.size() > keep) {
    ReturnPopupWindow(L.levels.back()->window);
    L.levels.pop_back();
  }
}

// -1 when every item is a separator.
int32_t FirstSelectable(const Menu& menu) {
  for (size_t k = 0; k < menu.items.size(); ++k)
    if (!menu.items[k].separator) return static_cast<int32_t>(k);
  return -1;
}

void EnsureVisible(Level& lv) {
  if (!lv.layout.scrolls || lv.hot < 0) return;
  const int32_t top = lv.layout.tops[lv.hot];
  const MenuRect item = PopupItemRect(lv.layout, lv.hot, 0);
  const int32_t view = PopupViewRect(lv.layout).h;
  // Example: view height 300, item top 400, item height 20 and scroll 0 give scroll 120, so the
  // item's bottom meets the view's bottom.
  if (top < lv.scroll) lv.scroll = top;
  if (top + item.h > lv.scroll + view) lv.scroll = top + item.h - view;
  lv.scroll = std::clamp(lv.scroll, 0, PopupMaxScroll(lv.layout));
}

void OpenSubmenu(Loop& L, size_t level, int32_t item, bool selectFirst) {
  Level& parent = *L.levels[level];
  const MenuItem& it = parent.menu->items[item];
  // Grayed items, separators and bad submenu indexes open nothing.
  if (it.submenu < 0 || it.grayed || it.separator || static_cast<size_t>(it.submenu) >= L.set->menus.size()) return;
  // Any submenu already open from this level or above is closed first.
  CloseAbove(L, level + 1);
  const MenuRect r = PopupItemRect(parent.layout, item, parent.scroll);
  // The parent item's rectangle at the parent's current scroll, moved into desktop coordinates.
  const MenuRect anchor{parent.x + r.x, parent.y + r.y, r.w, r.h};
  const MenuRect box{parent.x, parent.y, parent.layout.width, parent.layout.height};
  Level& sub = OpenLevel(L, &L.set->menus[it.submenu], Place::SUBMENU, anchor, box, item);
  if (selectFirst) {
    sub.hot = FirstSelectable(*sub.menu);
    Present(sub, L.set);
  }
}

void OpenDropDown(Loop& L, int32_t barItem, bool selectFirst) {
  CloseAbove(L, 0);
  L.barItem = barItem;
  // The bar item is highlighted even when it has no drop-down, so the keys can still act on it.
  g_bar.hot = barItem;
  PaintBar();
  const Menu* bar = BarMenu();
  if (!bar || barItem < 0 || static_cast<size_t>(barItem) >= bar->items.size()) return;
  const MenuItem& it = bar->items[barItem];
  if (it.submenu < 0 || it.grayed || it.separator || static_cast<size_t>(it.submenu) >= L.set->menus.size()) return;
  int32_t sx, sy, sw, sh;
  if (!BarStrip(&sx, &sy, &sw, &sh)) return;
  const MenuRect& r = g_bar.layout.items[barItem];
  // The bar item's rectangle in desktop coordinates anchors the drop-down.
  Level& lv = OpenLevel(L, &L.set->menus[it.submenu], Place::DROP_DOWN, {sx + r.x, sy + r.y, r.w, r.h}, {}, -1);
  if (selectFirst) {
    lv.hot = FirstSelectable(*lv.menu);
    Present(lv, nullptr);
  }
}

void Finish(Loop& L, uint32_t id) {
  L.done = true;
  L.result = id;
}

struct Hit {
  int32_t level = -1, item = -1, band = 0;
  int32_t barItem = -1;
};

Hit HitTest(const Loop& L, int32_t px, int32_t py) {
  Hit h;
  // The most recently opened level lies on top, so it is tested first.
  for (size_t k = L.levels.size(); k-- > 0;) {
    const Level& lv = *L.levels[k];
    const int32_t lx = px - lv.x, ly = py - lv.y;
    if (lx < 0 || ly < 0 || lx >= lv.layout.width || ly >= lv.layout.height) continue;
    h.level = static_cast<int32_t>(k);
    h.item = PopupItemAt(lv.layout, lv.scroll, lx, ly);
    if (lv.layout.scrolls) {
      const MenuRect view = PopupViewRect(lv.layout);
      // The scroll bands sit between the one-pixel border and the view, above and below it.
      if (ly >= 1 && ly < view.y) h.band = -1;
      if (ly >= view.y + view.h && ly < lv.layout.height - 1) h.band = 1;
    }
    return h;
  }
  int32_t sx, sy, sw, sh;
  // The bar strip is tested only in a bar loop.
  if (L.bar && BarStrip(&sx, &sy, &sw, &sh) && px >= sx && py >= sy && px < sx + sw && py < sy + sh) {
    h.barItem = BarItemAt(g_bar.layout, px - sx, py - sy);
  }
  return h;
}

void Activate(Loop& L, size_t level, int32_t item) {
  const MenuItem& it = L.levels[level]->menu->items[item];
  if (it.separator || it.grayed) return;
  // An item with a submenu opens it with its first item selected, as the keyboard path needs.
  if (it.submenu >= 0) {
    OpenSubmenu(L, level, item, true);
    return;
  }
  Finish(L, it.id);
}

void OnMotion(Loop& L, int32_t px, int32_t py, uint32_t now) {
  const Hit h = HitTest(L, px, py);
  // Reset on every motion, so leaving a band stops the scrolling.
  L.scrollDir = 0;
  if (h.level >= 0) {
    Level& lv = *L.levels[h.level];
    if (h.band != 0) {
      // The step time restarts only when a new band is entered, so the first step waits a full
      // interval.
      if (L.scrollLevel != h.level || L.scrollDir != h.band) L.lastScroll = now;
      L.scrollLevel = h.level;
      L.scrollDir = h.band;
    }
    if (h.item >= 0) L.moved = true;
    if (h.item != lv.hot && h.band == 0) MoveHighlight(lv, h.item);
    // The hover timer restarts only when the item under the pointer changes; Timers opens its
    // submenu after kSubmenuDelayMs.
    if (h.item != L.hoverItem || h.level != L.hoverLevel) {
      L.hoverLevel = h.level;
      L.hoverItem = h.item;
      L.hoverSince = now;
      L.hoverArmed = h.item >= 0;
    }
    return;
  }
  if (h.barItem >= 0) {
    // With a drop-down open, passing over another bar item switches to it; with none open, the
    // item is only highlighted.
    if (!L.levels.empty() && h.barItem != L.barItem) {
      OpenDropDown(L, h.barItem, false);
    } else if (L.levels.empty() && h.barItem != g_bar.hot) {
      L.barItem = h.barItem;
      g_bar.hot = h.barItem;
      PaintBar();
    }
  }
}

void OnPress(Loop& L, int32_t px, int32_t py, bool left) {
  if (L.bar && !left) return;
  const Hit h = HitTest(L, px, py);
  if (h.level >= 0) {
    // A press in a menu keeps it open; on an item with a submenu it opens
    // the submenu at once.
    if (h.item >= 0) OpenSubmenu(L, h.level, h.item, false);
    return;
  }
  if (h.barItem >= 0) {
    // Pressing the bar item whose drop-down is open closes the menu.
    if (!L.levels.empty() && h.barItem == L.barItem) {
      Finish(L, 0);
      return;
    }
    OpenDropDown(L, h.barItem, false);
    return;
  }
  // A press outside every menu and the bar closes the menu with no choice.
  Finish(L, 0);
}

void OnRelease(Loop& L, int32_t px, int32_t py, bool left) {
  if (L.bar && !left) return;
  const Hit h = HitTest(L, px, py);
  if (h.level >= 0 && h.item >= 0) {
    const MenuItem& it = L.levels[h.level]->menu->items[h.item];
    // Items with a submenu choose nothing on release; they open on press or after the hover delay.
    if (L.moved && !it.grayed && !it.separator && it.submenu < 0) Finish(L, it.id);
    return;
  }
  // A bar item without a drop-down is chosen like a menu item.
  const Menu* bar = BarMenu();
  // L.barItem was set by the press, so the release must fall on the same bar item, with no
  // drop-down open.
  if (h.barItem >= 0 && bar && h.barItem == L.barItem && L.levels.empty()) {
    const MenuItem& it = bar->items[h.barItem];
    if (it.submenu < 0 && !it.grayed && !it.separator) Finish(L, it.id);
  }
}

void MoveHot(Level& lv, int32_t dir) {
  const int32_t n = static_cast<int32_t>(lv.menu->items.size());
  if (n == 0) return;
  int32_t k = lv.hot;
  for (int32_t tries = 0; tries < n; ++tries) {
    // The index wraps: with n = 5, hot 4 and dir 1 give 0, and hot -1 with dir -1 gives 4. After n
    // tries a menu of only separators keeps its highlight.
    k = k < 0 ? (dir > 0 ? 0 : n - 1) : (k + dir + n) % n;
    if (!lv.menu->items[k].separator) {
      const int32_t scroll = lv.scroll, before = lv.hot;
      lv.hot = k;
      EnsureVisible(lv);
      if (lv.scroll == scroll) {
        // When the view did not scroll, the old index is put back so MoveHighlight redraws just
        // the two items; otherwise the whole menu is drawn.
        lv.hot = before;
        MoveHighlight(lv, k);
      } else {
        Present(lv, nullptr);
      }
      return;
    }
  }
}

void MoveBar(Loop& L, int32_t dir) {
  const Menu* bar = BarMenu();
  if (!bar || bar->items.empty()) return;
  const int32_t n = static_cast<int32_t>(bar->items.size());
  // Wraps around the ends of the bar; with no item highlighted it starts at 0.
  const int32_t next = L.barItem < 0 ? 0 : (L.barItem + dir + n) % n;
  if (!L.levels.empty()) {
    OpenDropDown(L, next, true);
  } else {
    L.barItem = g_bar.hot = next;
    PaintBar();
  }
}

uint8_t LetterOf(uint32_t vk) {
  // Matches MenuItem::mnemonic: letters in lower case, digits as they are.
  if (vk >= 'A' && vk <= 'Z') return static_cast<uint8_t>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return static_cast<uint8_t>(vk);
  return 0;
}

void OnKey(Loop& L, uint32_t vk) {
  Level* top = L.levels.empty() ? nullptr : L.levels.back().get();
  // Used only when top is set.
  const size_t topLevel = L.levels.size() - 1;
  switch (vk) {
    case kKeyUp:
    case kKeyDown:
      if (top) {
        MoveHot(*top, vk == kKeyDown ? 1 : -1);
      } else if (L.bar && vk == kKeyDown && L.barItem >= 0) {
        OpenDropDown(L, L.barItem, true);
      }
      return;
    case kKeyLeft:
      // Left closes the top submenu; at the first level of a bar loop it moves to the previous bar
      // item instead.
      if (L.levels.size() > 1) {
        CloseAbove(L, L.levels.size() - 1);
      } else if (L.bar) {
        MoveBar(L, -1);
      }
      return;
    case kKeyRight:
      // Right opens the highlighted item's submenu; otherwise a bar loop moves to the next bar
      // item.
      if (top && top->hot >= 0 && top->menu->items[top->hot].submenu >= 0 && !top->menu->items[top->hot].grayed) {
        OpenSubmenu(L, topLevel, top->hot, true);
      } else if (L.bar) {
        MoveBar(L, 1);
      }
      return;
    case kKeyReturn:
      if (top && top->hot >= 0) {
        Activate(L, topLevel, top->hot);
      } else if (L.bar && L.barItem >= 0) {
        const Menu* bar = BarMenu();
        const MenuItem& it = bar->items[L.barItem];
        if (it.submenu >= 0) {
          OpenDropDown(L, L.barItem, true);
        } else if (!it.grayed && !it.separator) {
          Finish(L, it.id);
        }
      }
      return;
    case kKeyEscape:
      // Escape closes one level. In a bar loop with only a drop-down open, it goes back to the bar
      // item; otherwise it ends the menu.
      if (L.levels.size() > 1) {
        CloseAbove(L, L.levels.size() - 1);
      } else if (L.levels.size() == 1 && L.bar) {
        // Back to the bar item, highlighted for the keys.
        CloseAbove(L, 0);
        g_bar.hot = L.barItem;
        PaintBar();
      } else {
        Finish(L, 0);
      }
      return;
    case kKeyAlt:
    case kKeyF10:
      Finish(L, 0);
      return;
    default:
      break;
  }
  const uint8_t letter = LetterOf(vk);
  if (!letter) return;
  if (top) {
    std::vector<int32_t> matches;
    for (size_t k = 0; k < top->menu->items.size(); ++k)
      if (top->menu->items[k].mnemonic == letter && !top->menu->items[k].separator) matches.push_back(static_cast<int32_t>(k));
    // A letter held by a single item activates it at once.
    if (matches.size() == 1) {
      top->hot = matches[0];
      Present(*top, nullptr);
      Activate(L, topLevel, matches[0]);
    } else if (!matches.empty()) {
      // Several share the letter: the key moves between them.
      auto next = std::upper_bound(matches.begin(), matches.end(), top->hot);
      top->hot = next == matches.end() ? matches[0] : *next;
      EnsureVisible(*top);
      Present(*top, nullptr);
    }
    return;
  }
  const Menu* bar = L.bar ? BarMenu() : nullptr;
  if (!bar) return;
  for (size_t k = 0; k < bar->items.size(); ++k) {
    if (bar->items[k].mnemonic == letter) {
      OpenDropDown(L, static_cast<int32_t>(k), true);
      // When OpenDropDown opened nothing, a bar item without a submenu is chosen directly.
      if (L.levels.empty() && bar->items[k].submenu < 0 && !bar->items[k].grayed) Finish(L, bar->items[k].id);
      return;
    }
  }
}

// The pointer's desktop position for a mouse message: the server's answer
// under X11 (it knows the pointer outside the program's windows), else the
// message's client position on its window.
bool PointerOf(const EngineMessage& m, int32_t* x, int32_t* y) {
  // Inside its window (away from the edges SDL clamps a pointer outside
  // to) a message's own position is exact and needs no round trip.
  const int32_t mx = static_cast<int16_t>(m.lParam & 0xFFFF), my = static_cast<int16_t>((m.lParam >> 16) & 0xFFFF);
  PlatformRect client{};
  int32_t ox = 0, oy = 0;
  // Only a client-area message whose point lies strictly inside the client, one pixel away from
  // every edge, uses its own position.
  if (m.message != WM_NCLBUTTONDOWN && GetPlatformClientRect(m.window, &client) && mx > 0 && my > 0 &&
      mx < client.right - 1 && my < client.bottom - 1 && PlatformClientOrigin(m.window, &ox, &oy)) {
    *x = ox + mx;
    *y = oy + my;
    return true;
  }
  if (QueryPlatformPointer(x, y)) return true;
  // A non-client press's position is taken directly as the desktop position.
  if (m.message == WM_NCLBUTTONDOWN) {
    *x = static_cast<int16_t>(m.lParam & 0xFFFF);
    *y = static_cast<int16_t>((m.lParam >> 16) & 0xFFFF);
    return true;
  }
  if (!PlatformClientOrigin(m.window, &ox, &oy)) return false;
  *x = ox + mx;
  *y = oy + my;
  return true;
}

Level* LevelOfWindow(Loop& L, PlatformWindowId window) {
  for (auto& lv : L.levels)
    if (lv->window == window) return lv.get();
  return nullptr;
}

void HandleMessage(Loop& L, const EngineMessage& m, uint32_t now) {
  int32_t px = 0, py = 0;
  switch (m.message) {
    case WM_MOUSEMOVE:
      if (PointerOf(m, &px, &py)) OnMotion(L, px, py, now);
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      if (PointerOf(m, &px, &py)) OnPress(L, px, py, m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK);
      return;
    case WM_NCLBUTTONDOWN:
      // A non-client press anywhere but the menu area closes the menu.
      if (m.wParam == HTMENU && PointerOf(m, &px, &py)) {
        OnPress(L, px, py, true);
      } else {
        Finish(L, 0);
      }
      return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
      if (PointerOf(m, &px, &py)) OnRelease(L, px, py, m.message == WM_LBUTTONUP);
      return;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
      // These messages are swallowed while a menu is open.
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      OnKey(L, static_cast<uint32_t>(m.wParam));
      return;
    case WM_PAINT:
    case WM_ERASEBKGND:
      if (Level* lv = LevelOfWindow(L, m.window)) {
        // Only WM_PAINT resends the canvas, but both messages reach DefaultWindowProc as WM_PAINT.
        if (m.message == WM_PAINT) Repaint(*lv);
        DefaultWindowProc(m.window, WM_PAINT, 0, 0);
        return;
      }
      break;
    case WM_QUIT:
      L.quit = true;
      L.quitCode = static_cast<int32_t>(m.wParam);
      // Ends the menu; RunLoop posts the quit again after closing.
      Finish(L, 0);
      return;
    default:
      break;
  }
  // The menu windows' own activation (a desktop without a window manager
  // gives the focus to the window under the pointer) is not the program's.
  const bool menuWindow = LevelOfWindow(L, m.window) != nullptr;
  const bool activation = m.message == WM_ACTIVATEAPP || m.message == WM_ACTIVATE || m.message == WM_SETFOCUS ||
                          m.message == WM_KILLFOCUS;
  if (menuWindow && activation) return;
  // Everything else reaches the engine as usual while the menu is open.
  DispatchEngineMessage(m);
  // The program lost the focus: the menu closes.
  if (m.message == WM_ACTIVATEAPP && m.wParam == 0 && !PlatformHasFocus()) Finish(L, 0);
}

void Timers(Loop& L, uint32_t now) {
  // Unsigned subtraction keeps the delay right when the millisecond clock wraps.
  if (L.hoverArmed && now - L.hoverSince >= kSubmenuDelayMs) {
    L.hoverArmed = false;
    const size_t level = static_cast<size_t>(L.hoverLevel);
    if (level < L.levels.size()) {
      // A submenu already open from the same item is not opened again.
      const bool open = L.levels.size() > level + 1 && L.levels[level + 1]->fromItem == L.hoverItem;
      if (!open) {
        CloseAbove(L, level + 1);
        OpenSubmenu(L, level, L.hoverItem, false);
      }
    }
  }
  if (L.scrollDir != 0 && static_cast<size_t>(L.scrollLevel) < L.levels.size() &&
      now - L.lastScroll >= kScrollStepMs) {
    Level& lv = *L.levels[L.scrollLevel];
    L.lastScroll = now;
    // One item height per step, clamped. Example: scroll 40 and dir -1 with an item height above
    // 40 stop at 0.
    const int32_t scroll = std::clamp(lv.scroll + L.scrollDir * MENU_ITEM_HEIGHT, 0, PopupMaxScroll(lv.layout));
    if (scroll != lv.scroll) {
      lv.scroll = scroll;
      Present(lv, nullptr);
    }
  }
}

void CloseLoop(Loop& L) {
  if (L.closed) return;
  L.closed = true;
  CloseAbove(L, 0);
  ReleasePlatformInput();
  // The keys and the click the menu took reach no script.
  ClearPlatformKeyboardState();
  if (L.bar) {
    g_bar.hot = -1;
    PaintBar();
    g_menuBarMenuOpen.store(0, std::memory_order_release);
  }
}

uint32_t RunLoop(Loop& L) {
  g_loop = &L;
  while (!L.done) {
    EngineMessage m;
    while (!L.done && NextEngineMessage(&m)) HandleMessage(L, m, timeGetTime());
    if (L.done) {
      PutBackEngineMessages();
      break;
    }
    // Tasks queued for the main thread keep running while the menu is open.
    RunMainThreadTasks();
    if (g_menuLoopDesktopPump) g_menuLoopDesktopPump();
    if (L.done) break;
    Timers(L, timeGetTime());
    if (L.done) break;
    if (g_menuLoopPass) g_menuLoopPass();
    uint32_t wait = kLongestWaitMs;
    if (L.hoverArmed) {
      const uint32_t spent = timeGetTime() - L.hoverSince;
      // The wait ends when the hover delay does. Example: 380 ms spent gives a wait of 20 ms,
      // below the 50 ms cap.
      wait = std::min(wait, spent >= kSubmenuDelayMs ? 0u : kSubmenuDelayMs - spent);
    }
    if (!L.done) WaitPlatformEvents(wait);
  }
  CloseLoop(L);
  g_loop = nullptr;
  // The quit that ended the menu is posted again for the main loop.
  if (L.quit) PostQuitMessage(L.quitCode);
  return L.result;
}

// A menu asked for while another is open closes the open one first.
void CloseOpenLoop() {
  // The open loop is marked done and closed at once. Its own RunLoop returns 0 when control gets
  // back to it, and its second CloseLoop does nothing.
  if (!g_loop) return;
  Finish(*g_loop, 0);
  CloseLoop(*g_loop);
}

void RunBarLoop(PlatformWindowId window, int32_t item, bool keyboard) {
  // A bar loop starts only when no loop runs and the window shows the bar.
  if (g_loop || window != g_bar.window || !BarMenu()) return;
  Loop L;
  L.set = g_bar.set;
  L.bar = true;
  // Read by the full-screen hover step, which keeps the bar shown while this is set.
  g_menuBarMenuOpen.store(1, std::memory_order_release);
  QuietPlatformCrossings();
  GrabPlatformInput(window);
  OpenDropDown(L, item, keyboard);
  const uint32_t id = RunLoop(L);
  // A bar posts its choice itself; nothing chosen posts nothing.
  if (id != 0) PostEngineMessage(window, WM_COMMAND, id, 0);
}

void OnStripPress(PlatformWindowId window, int32_t x, int32_t y) {
  if (window != g_bar.window) return;
  int32_t sx, sy, sw, sh;
  if (!BarStrip(&sx, &sy, &sw, &sh)) return;
  // x and y are desktop coordinates here, turned into strip coordinates.
  const int32_t item = BarItemAt(g_bar.layout, x - sx, y - sy);
  if (item >= 0) RunBarLoop(window, item, false);
}

void OnStripPaint(PlatformWindowId window) {
  if (window != g_bar.window) return;
  // The window's width may have changed: the bar wraps anew.
  RelayoutBar();
  PaintBar();
}

bool OnStripAltKey(PlatformWindowId window, uint32_t vk) {
  const Menu* bar = BarMenu();
  const uint8_t letter = LetterOf(vk);
  if (window != g_bar.window || !bar || !letter) return false;
  for (size_t k = 0; k < bar->items.size(); ++k) {
    if (bar->items[k].mnemonic == letter) {
      RunBarLoop(window, static_cast<int32_t>(k), true);
      return true;
    }
  }
  return false;
}

void OnStripHover(PlatformWindowId window, int32_t x, int32_t y) {
  if (window != g_bar.window) return;
  int32_t sx, sy, sw, sh;
  if (!BarStrip(&sx, &sy, &sw, &sh)) return;
  if (g_loop) {
    if (g_loop->bar) OnMotion(*g_loop, sx + x, sy + y, timeGetTime());
    return;
  }
  // Hover coordinates are already strip-relative; a point below the strip highlights nothing.
  const int32_t item = y < sh ? BarItemAt(g_bar.layout, x, y) : -1;
  if (item != g_bar.hot) {
    g_bar.hot = item;
    PaintBar();
  }
}

}  // namespace

uint32_t TrackPopupMenu(int32_t set, int32_t x, int32_t y) {
  // Off the main thread, the call is run on the main thread and its result is returned.
  if (!OnMainThread()) {
    uint32_t r = 0;
    RunOnMainThread([&] { r = TrackPopupMenu(set, x, y); }, true);
    return r;
  }
  MenuSnapshot snapshot = GetMenuSet(set);
  const Menu* popup = snapshot ? PopupMenuOf(*snapshot) : nullptr;
  // A popup set that is missing or empty opens nothing and returns 0.
  if (!popup || popup->items.empty()) return 0;
  CloseOpenLoop();
  Loop L;
  L.set = snapshot;
  QuietPlatformCrossings();
  Level& first = OpenLevel(L, popup, Place::POPUP, {x, y, 0, 0}, {}, -1);
  // Taken once the menu is on screen: the grab's two round trips do not
  // delay its first paint.
  GrabPlatformInput(first.window);
  return RunLoop(L);
}

void InstallMenuView() {
  g_menuBarHooks = {AttachBar, DetachBar};
  g_clientInsetHooks.press = OnStripPress;
  g_clientInsetHooks.paint = OnStripPaint;
  g_clientInsetHooks.altKey = OnStripAltKey;
  g_clientInsetHooks.hover = OnStripHover;
}

int32_t OpenMenuCount() { return g_loop ? static_cast<int32_t>(g_loop->levels.size()) : 0; }

OpenMenuInfo OpenMenuAt(int32_t level) {
  // A level out of range gives an empty record.
  if (!g_loop || level < 0 || static_cast<size_t>(level) >= g_loop->levels.size()) return {};
  const Level& lv = *g_loop->levels[level];
  return {lv.window, lv.x, lv.y, lv.layout.width, lv.layout.height, lv.hot, lv.scroll};
}

int32_t MenuBarHotItem() { return g_bar.hot; }
