/*
 * Measures, lays out and paints menus into pixel canvases held in memory. Captions are split into
 * a text part and a tab part, each with per-character advances, and these widths feed the layouts.
 * A bar wraps its items into rows; a popup stacks its items and, when too tall, shrinks to a view
 * between two scroll bands. Glyphs come from g_menuFont and are cached by code point, and the
 * cache is dropped whenever that renderer changes. The draw calls paint into a canvas that Resize
 * has sized, and the hit tests map canvas points back to item indices.
 */
#include "display/menu_view.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "layer/fonts.h"
#include "platform/fonts.h"
#include "platform/text.h"

namespace {

// Glyphs are rendered at four times the cell into a bitmap of this side.
constexpr int32_t kGlyphScale = 4;
constexpr int32_t kGlyphSide = 64;
// One bit per pixel, so a 64×64 glyph bitmap takes 512 bytes; a 12 px cell rendered at four times
// its size (48 px) fits inside.
constexpr size_t kGlyphBytes = kGlyphSide * kGlyphSide / 8;
// Columns right of the shown part of a canvas: room for the last glyph box.
constexpr int32_t kCanvasMargin = 16;
// The bar's caption sits this far below its row's top (12 px in 19).
constexpr int32_t kBarTextTop = (MENU_BAR_ROW - MENU_TEXT_SIZE) / 2;
// Centres the text cell in an item row, and an odd gap rounds the top down.
constexpr int32_t kItemTextTop = (MENU_ITEM_HEIGHT - MENU_TEXT_SIZE) / 2;

// The face is looked up once, on the first call. If none is found, every later call returns null
// and the callers fall back.
const PlatformFace* DialogFaceOnce() {
  static PlatformFace face;
  static const bool found = DialogFace(&face);
  return found ? &face : nullptr;
}

// Returns -1 when there is no face, which makes Advance use its fixed widths.
int32_t DialogAdvance(uint32_t codePoint) {
  const PlatformFace* face = DialogFaceOnce();
  return face ? GlyphAdvance(*face, MENU_TEXT_SIZE, codePoint) : -1;
}

// Renders at four times the cell size into a side×side bitmap; GlyphBitmap treats any nonzero
// result as a failure.
int32_t DialogRender(uint32_t codePoint, uint8_t* bitmap, int32_t side) {
  const PlatformFace* face = DialogFaceOnce();
  if (!face) return -1;
  const GlyphRequest request{face, MENU_TEXT_SIZE * kGlyphScale, 0, codePoint};
  return g_fontServices.renderGlyph(request, bitmap, side);
}

// Rendered glyphs by code point, for the renderer they were made with.
std::mutex g_glyphLock;
std::unordered_map<uint32_t, std::array<uint8_t, kGlyphBytes>> g_glyphs;
// Records which render function filled g_glyphs, so a swap of g_menuFont.render can be detected.
int32_t (*g_glyphsRenderer)(uint32_t, uint8_t*, int32_t) = nullptr;

// Returns a pointer into the cache. unordered_map keeps element addresses stable when it rehashes,
// so the pointer stays valid until a renderer change clears the map.
const uint8_t* GlyphBitmap(uint32_t codePoint) {
  std::lock_guard<std::mutex> hold(g_glyphLock);
  if (g_glyphsRenderer != g_menuFont.render) {
    g_glyphs.clear();
    g_glyphsRenderer = g_menuFont.render;
  }
  auto it = g_glyphs.find(codePoint);
  if (it != g_glyphs.end()) return it->second.data();
  std::array<uint8_t, kGlyphBytes>& bitmap = g_glyphs[codePoint];
  // The bitmap is primed before rendering. A missing renderer or a failed render leaves it in the
  // same primed state, and that result is cached, so the render is not retried.
  bitmap.fill(0xFF);
  if (!g_menuFont.render || g_menuFont.render(codePoint, bitmap.data(), kGlyphSide) != 0) bitmap.fill(0xFF);
  return bitmap.data();
}

// A Shift-JIS lead byte with a byte after it makes a two-byte character. A lead byte that ends the
// string counts as one byte, so callers never step past the end.
size_t CharLength(std::string_view s, size_t i) { return (IsSjisLead(s[i]) && i + 1 < s.size()) ? 2 : 1; }

uint8_t Advance(std::string_view character) {
  const uint32_t cp = Cp932CharToCodePoint(character);
  int32_t a = g_menuFont.advance ? g_menuFont.advance(cp) : -1;
  // With no advance from the font, a single-byte character gets half the text size and a
  // double-byte one the full size (6 and 12 at 12 px). The value is then clamped to 255 to fit
  // uint8_t.
  if (a < 0) a = character.size() == 1 ? MENU_TEXT_SIZE / 2 : MENU_TEXT_SIZE;
  return static_cast<uint8_t>(std::min(a, 255));
}

// Clips to the visible width and height but addresses rows by Stride(), which includes the margin.
// The alpha byte is forced opaque, and a zero or negative size draws nothing.
void Fill(MenuCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int32_t x1 = std::min(x + w, c.width), y1 = std::min(y + h, c.height);
  const uint32_t value = 0xFF000000u | colour;
  for (int32_t yy = y0; yy < y1; ++yy) {
    uint8_t* row = c.pixels.data() + (static_cast<size_t>(yy) * c.Stride() + x0) * 4;
    for (int32_t xx = x0; xx < x1; ++xx, row += 4) memcpy(row, &value, 4);
  }
}

void Frame(MenuCanvas& c, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
  Fill(c, x, y, w, 1, colour);
  Fill(c, x, y + h - 1, w, 1, colour);
  Fill(c, x, y, 1, h, colour);
  Fill(c, x + w - 1, y, 1, h, colour);
}

// A one-pixel line between two points (Bresenham).
void Line(MenuCanvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t colour) {
  const int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // err tracks the error term for both axes. dy is negative, so each step moves x, y or both, and
  // the loop ends exactly on (x1, y1).
  int32_t err = dx + dy;
  for (;;) {
    Fill(c, x0, y0, 1, 1, colour);
    if (x0 == x1 && y0 == y1) return;
    const int32_t e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// Draws text at (x, y) (the cell's top-left), clipped to rows minY..maxY:
// a glyph whose cell does not lie within them is left out.
void DrawText(MenuCanvas& c, std::string_view text, const std::vector<uint8_t>& advances, int32_t x, int32_t y,
              uint32_t colour, int32_t minY, int32_t maxY) {
  // The whole text is skipped when its cell is not vertically inside minY..maxY.
  if (y < minY || y + MENU_TEXT_SIZE > maxY) return;
  GlyphPass pass{nullptr, kGlyphSide, {}, 0, MENU_TEXT_SIZE, MENU_TEXT_SIZE, 1};
  ComputeGradientCorners(0, 0, static_cast<int32_t>(colour), -1, pass.corners);
  size_t k = 0;
  for (size_t i = 0; i < text.size(); ++k) {
    const size_t n = CharLength(text, i);
    pass.bitmap = GlyphBitmap(Cp932CharToCodePoint(text.substr(i, n)));
    // Horizontal clipping is checked per glyph against record.width, the stride, so a glyph can
    // spill into the margin. A skipped glyph still advances x.
    if (x >= 0 && x + MENU_TEXT_SIZE <= c.record.width) BlendGlyphMode1(pass, &c.record, x, y);
    // k counts characters, not bytes, and indexes advances. A missing entry adds nothing.
    x += k < advances.size() ? advances[k] : 0;
    i += n;
  }
}

// The x offset and width of the underlined character of an item's text.
bool MnemonicSpan(const MenuItem& item, int32_t* x, int32_t* w) {
  // mnemonicAt is a byte offset into text. The walk sums advances until it reaches the character
  // starting at that offset, and an offset that lands mid-character or past the end yields false.
  // For "File" with offset 0, it gives x 0 and the width of 'F'.
  if (item.mnemonicAt < 0) return false;
  int32_t at = 0;
  size_t k = 0;
  for (size_t i = 0; i < item.text.size(); ++k) {
    const size_t n = CharLength(item.text, i);
    const int32_t a = k < item.textAdvances.size() ? item.textAdvances[k] : 0;
    if (static_cast<int32_t>(i) == item.mnemonicAt) {
      *x = at;
      *w = a;
      return true;
    }
    at += a;
    i += n;
  }
  return false;
}

void DrawCaption(MenuCanvas& c, const MenuItem& item, int32_t x, int32_t y, uint32_t colour, int32_t minY,
                 int32_t maxY) {
  DrawText(c, item.text, item.textAdvances, x, y, colour, minY, maxY);
  int32_t ux = 0, uw = 0;
  // The underline sits on the row just below the cell and is drawn only if that row lies inside
  // minY..maxY-1.
  if (MnemonicSpan(item, &ux, &uw) && y + MENU_TEXT_SIZE >= minY && y + MENU_TEXT_SIZE < maxY) {
    Fill(c, x + ux, y + MENU_TEXT_SIZE, uw, 1, colour);
  }
}

int32_t ItemHeight(const MenuItem& item) { return item.separator ? MENU_SEPARATOR_HEIGHT : MENU_ITEM_HEIGHT; }

}  // namespace

const MenuFontServices kDialogMenuFont = {DialogAdvance, DialogRender};
// Replacing this table, or only its render member, empties the glyph cache on the next GlyphBitmap
// call.
MenuFontServices g_menuFont = kDialogMenuFont;

// Rebuilds every derived field from caption. For example, "&File\tCtrl+F" gives text "File",
// mnemonicAt 0, mnemonic 'f' and tab "Ctrl+F".
void MeasureMenuCaption(MenuItem& item) {
  item.text.clear();
  item.tab.clear();
  item.textAdvances.clear();
  item.tabAdvances.clear();
  item.textWidth = item.tabWidth = 0;
  item.mnemonicAt = -1;
  item.mnemonic = 0;
  const std::string_view c = item.caption;
  bool inTab = false;
  for (size_t i = 0; i < c.size();) {
    // Only the first tab splits the caption. After it, tabs and '&' are kept literally in the tab
    // part.
    if (!inTab && c[i] == '\t') {
      inTab = true;
      ++i;
      continue;
    }
    if (!inTab && c[i] == '&') {
      ++i;
      // A trailing '&' is dropped.
      if (i >= c.size()) break;
      // Only the first marked character becomes the mnemonic. A later "&x" drops the '&' and shows
      // x as plain text.
      if (c[i] != '&' && item.mnemonicAt < 0) {
        item.mnemonicAt = static_cast<int32_t>(item.text.size());
        const char m = c[i];
        // Only ASCII letters and digits give a key, lowercased. Any other marked character keeps
        // mnemonic 0 but is still underlined through mnemonicAt.
        if ((m >= 'A' && m <= 'Z') || (m >= 'a' && m <= 'z') || (m >= '0' && m <= '9')) {
          item.mnemonic = static_cast<uint8_t>(m >= 'A' && m <= 'Z' ? m - 'A' + 'a' : m);
        }
      }
      // "&&" falls through to show one '&'.
    }
    const size_t n = CharLength(c, i);
    const std::string_view ch = c.substr(i, n);
    const uint8_t a = Advance(ch);
    if (inTab) {
      item.tab.append(ch);
      item.tabAdvances.push_back(a);
      item.tabWidth += a;
    } else {
      item.text.append(ch);
      item.textAdvances.push_back(a);
      item.textWidth += a;
    }
    i += n;
  }
}

// Items go left to right and wrap when the next one would pass width. The x > 0 test puts an item
// wider than the bar alone on its own row instead of leaving a row empty. With width 100 and three
// 40 px items, the third starts row 1 at y 19.
BarLayout LayoutBar(const Menu& bar, int32_t width) {
  BarLayout layout;
  int32_t x = 0, row = 0;
  for (const MenuItem& item : bar.items) {
    const int32_t w = item.textWidth + 2 * MENU_BAR_PAD;
    if (x > 0 && x + w > width) {
      ++row;
      x = 0;
    }
    layout.items.push_back({x, row * MENU_BAR_ROW, w, MENU_BAR_ROW});
    x += w;
  }
  // An empty bar still reports one row.
  layout.rows = row + 1;
  return layout;
}

// tops holds running sums of item heights. The width adds the gutter, the widest text, the tab
// column (only if some item has a tab) and the arrow column, with a floor of MENU_MIN_WIDTH. The
// extra 2 in height is the one-pixel border on each side.
PopupLayout LayoutPopup(const Menu& menu, int32_t maxHeight) {
  PopupLayout layout;
  int32_t widestText = 0;
  for (const MenuItem& item : menu.items) {
    widestText = std::max(widestText, item.textWidth);
    layout.widestTab = std::max(layout.widestTab, item.tabWidth);
    layout.tops.push_back(layout.contentHeight);
    layout.contentHeight += ItemHeight(item);
  }
  layout.width = MENU_GUTTER + widestText + (layout.widestTab ? MENU_TAB_GAP + layout.widestTab : 0) +
                 MENU_ARROW_COLUMN;
  layout.width = std::max(layout.width, MENU_MIN_WIDTH);
  layout.height = layout.contentHeight + 2;
  // A popup too tall for the work area is cut to it; at least one item
  // shows between the scroll bands.
  const int32_t least = 2 + 2 * MENU_SCROLL_BAND + MENU_ITEM_HEIGHT;
  // maxHeight of zero or less means there is no limit.
  if (maxHeight > 0 && layout.height > maxHeight) {
    layout.scrolls = 1;
    layout.height = std::max(maxHeight, least);
  }
  return layout;
}

// The view sits inside the border; when the popup scrolls, a band is removed above and below it.
MenuRect PopupViewRect(const PopupLayout& layout) {
  if (!layout.scrolls) return {1, 1, layout.width - 2, layout.contentHeight};
  return {1, 1 + MENU_SCROLL_BAND, layout.width - 2, layout.height - 2 - 2 * MENU_SCROLL_BAND};
}

// This is zero for a popup that does not scroll, because its view is exactly the content height.
int32_t PopupMaxScroll(const PopupLayout& layout) {
  return std::max(0, layout.contentHeight - PopupViewRect(layout).h);
}

MenuRect PopupItemRect(const PopupLayout& layout, size_t item, int32_t scroll) {
  if (item >= layout.tops.size()) return {0, 0, 0, 0};
  const int32_t bottom = item + 1 < layout.tops.size() ? layout.tops[item + 1] : layout.contentHeight;
  const MenuRect view = PopupViewRect(layout);
  // The rect can lie partly or fully outside the view; callers clip it.
  return {view.x, view.y + layout.tops[item] - scroll, view.w, bottom - layout.tops[item]};
}

int32_t PopupItemAt(const PopupLayout& layout, int32_t scroll, int32_t x, int32_t y) {
  const MenuRect view = PopupViewRect(layout);
  if (x < view.x || x >= view.x + view.w || y < view.y || y >= view.y + view.h) return -1;
  const int32_t cy = y - view.y + scroll;
  // upper_bound finds the first item starting below cy, and the one before it contains cy. With
  // tops {0, 20, 28} and cy 25, it lands on index 2, so the item is 1.
  const auto it = std::upper_bound(layout.tops.begin(), layout.tops.end(), cy);
  // This is only reached when tops is empty.
  if (it == layout.tops.begin()) return -1;
  const int32_t k = static_cast<int32_t>(it - layout.tops.begin()) - 1;
  return cy < layout.contentHeight ? k : -1;
}

int32_t BarItemAt(const BarLayout& layout, int32_t x, int32_t y) {
  for (size_t k = 0; k < layout.items.size(); ++k) {
    const MenuRect& r = layout.items[k];
    if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) return static_cast<int32_t>(k);
  }
  return -1;
}

void MenuCanvas::Resize(int32_t w, int32_t h) {
  width = std::max(w, 0);
  height = std::max(h, 0);
  // Each row is wider than the visible width by the margin, so glyph boxes tested against
  // record.width (the stride) can overhang the last column.
  const int32_t stride = width + kCanvasMargin;
  pixels.assign(static_cast<size_t>(stride) * height * 4, 0);
  record = LayerRecord{};
  record.width = record.logicalWidth = stride;
  record.height = record.logicalHeight = height;
  // assign may reallocate, so record.pixels is re-pointed here on every resize.
  record.pixels = pixels.data();
}

uint32_t MenuCanvas::At(int32_t x, int32_t y) const {
  uint32_t v = 0;
  // There is no bounds check: x and y must lie within width and height.
  memcpy(&v, pixels.data() + (static_cast<size_t>(y) * Stride() + x) * 4, 4);
  return v & 0xFFFFFF;
}

// Repaints the whole canvas. A hot separator gets no highlight, but a hot grayed item does.
void DrawBar(MenuCanvas& c, const Menu& bar, const BarLayout& layout, int32_t hot) {
  Fill(c, 0, 0, c.width, c.height, MENU_COLOUR_FACE);
  for (size_t k = 0; k < bar.items.size() && k < layout.items.size(); ++k) {
    const MenuItem& item = bar.items[k];
    const MenuRect& r = layout.items[k];
    if (static_cast<int32_t>(k) == hot && !item.separator) Fill(c, r.x, r.y, r.w, r.h, MENU_COLOUR_BAR_HOT);
    if (item.separator) continue;
    const uint32_t colour = item.grayed ? MENU_COLOUR_GRAY_TEXT : MENU_COLOUR_TEXT;
    DrawCaption(c, item, r.x + MENU_BAR_PAD, r.y + kBarTextTop, colour, 0, c.height);
  }
}

namespace {

// Draws item k over the face colour, clipped to the visible part.
void DrawItem(MenuCanvas& c, const Menu& menu, const PopupLayout& layout, size_t k, int32_t hot, int32_t scroll) {
  // Does not clear its background; callers paint the face colour first. Items wholly outside the
  // view are skipped.
  const MenuRect view = PopupViewRect(layout);
  const int32_t viewBottom = view.y + view.h;
  const MenuItem& item = menu.items[k];
  const MenuRect r = PopupItemRect(layout, k, scroll);
  if (r.y + r.h <= view.y || r.y >= viewBottom) return;
  if (item.separator) {
    const int32_t y = r.y + MENU_SEPARATOR_HEIGHT / 2;
    if (y >= view.y && y < viewBottom) Fill(c, MENU_GUTTER, y, layout.width - 1 - MENU_GUTTER, 1, MENU_COLOUR_SEPARATOR);
    return;
  }
  const bool isHot = static_cast<int32_t>(k) == hot;
  uint32_t colour = item.grayed ? MENU_COLOUR_GRAY_TEXT : MENU_COLOUR_TEXT;
  if (isHot && !item.grayed) {
    const int32_t top = std::max(r.y, view.y), bottom = std::min(r.y + r.h, viewBottom);
    Fill(c, r.x, top, r.w, bottom - top, MENU_COLOUR_HOT);
    colour = MENU_COLOUR_HOT_TEXT;
  } else if (isHot && r.y >= view.y && r.y + r.h <= viewBottom) {
    Frame(c, r.x, r.y, r.w, r.h, MENU_COLOUR_GRAY_HOT_FRAME);
  }
  const int32_t textY = r.y + kItemTextTop;
  DrawCaption(c, item, MENU_GUTTER, textY, colour, view.y, viewBottom);
  if (!item.tab.empty()) {
    const int32_t tabX = layout.width - MENU_ARROW_COLUMN - item.tabWidth;
    DrawText(c, item.tab, item.tabAdvances, tabX, textY, colour, view.y, viewBottom);
  }
  const int32_t cy = r.y + r.h / 2;
  // The tick and the arrow are drawn only when the rows around the item's centre lie inside the
  // view.
  if (cy - 3 < view.y || cy + 4 > viewBottom) return;
  if (item.checked) {
    // A tick centred in the gutter, two pixels thick.
    for (int32_t t = 0; t < 2; ++t) {
      Line(c, 9, cy - 1 + t, 12, cy + 2 + t, colour);
      Line(c, 12, cy + 2 + t, 18, cy - 4 + t, colour);
    }
  }
  if (item.submenu >= 0) {
    const int32_t right = layout.width - 10;
    // Columns of 7, 5, 3 and 1 pixels form a right-pointing triangle that ends 7 px from the right
    // edge.
    for (int32_t col = 0; col < 4; ++col) Fill(c, right - 4 + col, cy - 3 + col, 1, 7 - 2 * col, colour);
  }
}

}  // namespace

MenuRect DrawPopupItem(MenuCanvas& c, const Menu& menu, const PopupLayout& layout, size_t k, int32_t hot,
                       int32_t scroll) {
  // Repaints one item over its visible part and returns that clipped rect, so a caller can refresh
  // only it. It returns an empty rect for a bad index or an item that is out of view.
  if (k >= menu.items.size() || k >= layout.tops.size()) return {0, 0, 0, 0};
  const MenuRect view = PopupViewRect(layout);
  const MenuRect r = PopupItemRect(layout, k, scroll);
  const int32_t top = std::max(r.y, view.y), bottom = std::min(r.y + r.h, view.y + view.h);
  if (bottom <= top) return {0, 0, 0, 0};
  Fill(c, r.x, top, r.w, bottom - top, MENU_COLOUR_FACE);
  DrawItem(c, menu, layout, k, hot, scroll);
  return {r.x, top, r.w, bottom - top};
}

void DrawPopup(MenuCanvas& c, const Menu& menu, const PopupLayout& layout, int32_t hot, int32_t scroll) {
  Fill(c, 0, 0, c.width, c.height, MENU_COLOUR_FACE);
  const MenuRect view = PopupViewRect(layout);
  const int32_t viewBottom = view.y + view.h;
  for (size_t k = 0; k < menu.items.size() && k < layout.tops.size(); ++k) DrawItem(c, menu, layout, k, hot, scroll);
  // The bands are painted after the items. Each arrow is gray once scroll has reached that end.
  if (layout.scrolls) {
    Fill(c, 1, 1, layout.width - 2, MENU_SCROLL_BAND, MENU_COLOUR_FACE);
    Fill(c, 1, viewBottom, layout.width - 2, MENU_SCROLL_BAND, MENU_COLOUR_FACE);
    const int32_t cx = layout.width / 2;
    const int32_t upY = 1 + MENU_SCROLL_BAND / 2 - 2, downY = viewBottom + MENU_SCROLL_BAND / 2 - 2;
    for (int32_t row = 0; row < 4; ++row) {
      Fill(c, cx - row, upY + row, 2 * row + 1, 1, scroll > 0 ? MENU_COLOUR_TEXT : MENU_COLOUR_GRAY_TEXT);
      Fill(c, cx - 3 + row, downY + row, 7 - 2 * row, 1,
           scroll < PopupMaxScroll(layout) ? MENU_COLOUR_TEXT : MENU_COLOUR_GRAY_TEXT);
    }
  }
  // The border is drawn last, so it lies over everything else.
  Frame(c, 0, 0, layout.width, layout.height, MENU_COLOUR_BORDER);
}
