// How built menus look: captions measured, the bar and popups laid out, and
// both drawn into canvases in one fixed flat look (the desktop's theme is
// not read, so every machine draws the same pixels). Layout is a pure
// function of a menu, the metrics below and the glyph advances; drawing
// renders each glyph at four times its size and smooths it into the canvas.
// The menu code never touches the script's font slots: it reaches the
// fonts through platform/fonts, which keeps its own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "display/menu.h"
#include "layer/layer.h"

// The fixed look.
constexpr int32_t MENU_TEXT_SIZE = 12;        // glyph cell, pixels
constexpr int32_t MENU_BAR_ROW = 19;          // one row of the bar
constexpr int32_t MENU_BAR_PAD = 6;           // either side of a bar caption
constexpr int32_t MENU_ITEM_HEIGHT = 22;
constexpr int32_t MENU_SEPARATOR_HEIGHT = 9;
constexpr int32_t MENU_GUTTER = 28;           // check mark column; text starts here
constexpr int32_t MENU_TAB_GAP = 24;          // caption to tab column, tab column to arrow column
constexpr int32_t MENU_ARROW_COLUMN = 24;
constexpr int32_t MENU_MIN_WIDTH = 100;
constexpr int32_t MENU_SCROLL_BAND = 16;

constexpr uint32_t MENU_COLOUR_FACE = 0xF0F0F0;
constexpr uint32_t MENU_COLOUR_BORDER = 0x979797;
constexpr uint32_t MENU_COLOUR_SEPARATOR = 0xD7D7D7;
constexpr uint32_t MENU_COLOUR_TEXT = 0x000000;
constexpr uint32_t MENU_COLOUR_GRAY_TEXT = 0x6D6D6D;
constexpr uint32_t MENU_COLOUR_HOT = 0x0078D7;
constexpr uint32_t MENU_COLOUR_HOT_TEXT = 0xFFFFFF;
constexpr uint32_t MENU_COLOUR_BAR_HOT = 0xCCE8FF;
constexpr uint32_t MENU_COLOUR_GRAY_HOT_FRAME = 0xE6E6E6;

// Where the view measures and renders glyphs. `advance` is the pen step in
// pixels at MENU_TEXT_SIZE (negative: unknown, a fallback is used);
// `render` draws the glyph at four times the size into a 64 x 64 1-bit
// bitmap filled with 0xFF (0, or -1 when it cannot). The defaults use the
// dialog face; tests put fixed advances here.
struct MenuFontServices {
  int32_t (*advance)(uint32_t codePoint);
  int32_t (*render)(uint32_t codePoint, uint8_t* bitmap, int32_t side);
};
extern MenuFontServices g_menuFont;
extern const MenuFontServices kDialogMenuFont;

// Fills an item's shown text, tab text, advances, widths and mnemonic from
// its caption: "&x" marks x, "&&" is one '&', a tab starts the tab text.
void MeasureMenuCaption(MenuItem& item);

struct MenuRect {
  int32_t x, y, w, h;
};

struct BarLayout {
  int32_t rows = 1;
  std::vector<MenuRect> items;  // relative to the bar's top-left
};
// The bar's items from x 0, caption width + 12 each, wrapping to a new row
// when the next item would pass `width`.
BarLayout LayoutBar(const Menu& bar, int32_t width);
inline int32_t BarHeight(const BarLayout& layout) { return layout.rows * MENU_BAR_ROW; }

struct PopupLayout {
  int32_t width = 0, height = 0;  // the window, border included
  int32_t contentHeight = 0;      // all items
  std::vector<int32_t> tops;      // each item's top within the content
  int32_t widestTab = 0;          // 0: no tab column
  uint8_t scrolls = 0;            // taller than allowed: cut and scrolled
};
// A popup's size: width = gutter + widest caption (+ gap + widest tab) +
// arrow column, at least MENU_MIN_WIDTH; height the items and the border,
// cut to `maxHeight` (which then scrolls) when it is above 0.
PopupLayout LayoutPopup(const Menu& menu, int32_t maxHeight);
// An item's rectangle in the popup's window at a scroll offset (content
// pixels scrolled away); its top may lie outside the visible part.
MenuRect PopupItemRect(const PopupLayout& layout, size_t item, int32_t scroll);
// The visible part of the content: from y to y + h of the window.
MenuRect PopupViewRect(const PopupLayout& layout);
// The largest scroll offset.
int32_t PopupMaxScroll(const PopupLayout& layout);
// The item at a window position (-1 none: border, bands, outside).
int32_t PopupItemAt(const PopupLayout& layout, int32_t scroll, int32_t x, int32_t y);
int32_t BarItemAt(const BarLayout& layout, int32_t x, int32_t y);

// A BGRA canvas shaped as a layer record so the glyph blend can draw into
// it. Glyph boxes are 12 pixels wide whatever the advance, so the canvas
// keeps a margin on the right that is never shown.
struct MenuCanvas {
  int32_t width = 0, height = 0;  // the shown part
  std::vector<uint8_t> pixels;
  LayerRecord record{};
  void Resize(int32_t w, int32_t h);
  uint32_t At(int32_t x, int32_t y) const;  // 0xRRGGBB
  int32_t Stride() const { return record.width; }
};

// Draws the bar (`hot` item highlighted, -1 none) over the canvas's width.
void DrawBar(MenuCanvas& canvas, const Menu& bar, const BarLayout& layout, int32_t hot);
// Draws a popup at a scroll offset with the `hot` item highlighted.
void DrawPopup(MenuCanvas& canvas, const Menu& menu, const PopupLayout& layout, int32_t hot, int32_t scroll);
// Draws item k of a popup drawn before at the same scroll offset again (the
// highlight moved): the same pixels a whole drawing gives. Returns the
// rectangle it drew (empty when the item is out of view).
MenuRect DrawPopupItem(MenuCanvas& canvas, const Menu& menu, const PopupLayout& layout, size_t k, int32_t hot,
                       int32_t scroll);
