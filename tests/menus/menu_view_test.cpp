// How menus are measured, laid out and drawn: captions with mnemonics and
// tabs, the bar's wrapping, the popup's size and scrolling, and exact
// pictures drawn with the fonts tests' fake rasteriser (a golden is the
// canvas's hash; the named pixels say what the picture must show).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "display/menu_view.h"
#include "font_fixture.h"
#include "menu_fixture.h"
#include "platform/fonts.h"

namespace {

PlatformFace g_fakeFace{"Fake", 1, 1, 1, "fake.ttf", 0, "", 0};

// Fixed advances and the fake rasteriser: each glyph a box whose width
// follows its code point, so that different captions draw differently.
struct FakeMenuFont {
  // Installs the fake rasteriser and gives g_menuFont fixed advances and a render through
  // g_fontServices; the destructor restores kDialogMenuFont, so each test keeps one alive for its
  // whole body.
  FakeMenuFont() {
    fonts.draw = [](const GlyphRequest& r, uint8_t* bitmap, int32_t side) {
      // The ink's right edge follows the code point mod 4: 'A', 65, gives 12 + 4 = 16, so columns
      // 4 to 15 of rows 8 to 39. Each 4 x 4 cell whose x/4 + y/4 is a multiple of 3 is left blank,
      // and anything past side is clipped.
      const int32_t right = 12 + 4 * static_cast<int32_t>(r.codePoint % 4);
      for (int32_t y = 8; y < 40; ++y)
        for (int32_t x = 4; x < right; ++x)
          if (x < side && y < side && ((x / 4 + y / 4) % 3 != 0)) SetInk(bitmap, side, x, y);
    };
    g_menuFont.advance = [](uint32_t cp) { return cp < 0x80 ? 6 : 12; };
    g_menuFont.render = [](uint32_t cp, uint8_t* bitmap, int32_t side) {
      return g_fontServices.renderGlyph({&g_fakeFace, 48, 0, cp}, bitmap, side);
    };
  }
  ~FakeMenuFont() { g_menuFont = kDialogMenuFont; }
  FakeFonts fonts;
};

// An empty caption makes a separator and forces it grey; MeasureMenuCaption then fills text, tab,
// mnemonic and width from the caption.
MenuItem Item(const char* caption, uint32_t id = 0, uint8_t grayed = 0, uint8_t checked = 0, int16_t submenu = -1) {
  MenuItem item{};
  item.caption = caption;
  item.id = id;
  item.grayed = grayed;
  item.checked = checked;
  item.submenu = submenu;
  item.separator = caption[0] == 0;
  if (item.separator) item.grayed = 1;
  MeasureMenuCaption(item);
  return item;
}

// Folds the low three bytes of each pixel, row by row and lowest byte first, into h by XOR then
// multiply, so each pixel's colour feeds the golden but its top byte does not.
uint64_t Hash(const MenuCanvas& c) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      const uint32_t v = c.At(x, y);
      for (int32_t s = 0; s < 24; s += 8) {
        h ^= (v >> s) & 0xFF;
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

// Writes the canvas as a PPM beside the test (to look at a changed golden).
void Dump(const MenuCanvas& c, const std::string& name) {
  FILE* f = fopen(("menu_golden_" + name + ".ppm").c_str(), "wb");
  if (!f) return;
  // A binary PPM: the header, then each pixel's bits 16-23, 8-15 and 0-7 as red, green and blue.
  fprintf(f, "P6 %d %d 255\n", c.width, c.height);
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      const uint32_t v = c.At(x, y);
      const unsigned char rgb[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v)};
      fwrite(rgb, 1, 3, f);
    }
  }
  fclose(f);
}

void ExpectGolden(const MenuCanvas& c, uint64_t golden, const char* name) {
  const uint64_t h = Hash(c);
  // The picture is written only when the hash differs.
  if (h != golden) Dump(c, name);
  EXPECT_EQ(h, golden) << name << ": 0x" << std::hex << h << " (written to menu_golden_" << name << ".ppm)";
}

}  // namespace

TEST(MenuCaption, MnemonicsTabsAndAmpersands) {
  FakeMenuFont font;
  // Widths count 6 px per single-byte character of the text before the tab, 12 per double-byte
  // one: "Save As" is 7 x 6 = 42. "&&" yields one '&', and a trailing '&' is dropped. The tab part
  // keeps its '&'. The mnemonic is stored lower-case, and mnemonicAt counts bytes, so six bytes
  // and '(' put G at 7; a '&' before a double-byte character sets the index but no mnemonic.
  struct Case {
    const char* caption;
    const char* text;
    const char* tab;
    int32_t at;
    char mnemonic;
    int32_t width;
  } cases[] = {
      {"&File", "File", "", 0, 'f', 24},
      {"Save &As", "Save As", "", 5, 'a', 42},
      {"A&&B", "A&B", "", -1, 0, 18},
      {"&&&X", "&X", "", 1, 'x', 12},
      {"Open\tCtrl+O", "Open", "Ctrl+O", -1, 0, 24},
      {"&Quit\t&Q", "Quit", "&Q", 0, 'q', 24},
      {"End&", "End", "", -1, 0, 18},
      {"\x83\x51\x81\x5B\x83\x80(&G)", "\x83\x51\x81\x5B\x83\x80(G)", "", 7, 'g', 36 + 18},
      {"&\x83\x51", "\x83\x51", "", 0, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    const MenuItem item = Item(c.caption);
    EXPECT_EQ(item.text, c.text);
    EXPECT_EQ(item.tab, c.tab);
    EXPECT_EQ(item.mnemonicAt, c.at);
    EXPECT_EQ(item.mnemonic, static_cast<uint8_t>(c.mnemonic));
    EXPECT_EQ(item.textWidth, c.width);
  }
}

TEST(MenuLayout, TheBarWrapsAndThePopupTakesItsWidthFromItsWidestParts) {
  FakeMenuFont font;
  Menu bar;
  bar.items = {Item("&Game"), Item("&Help"), Item("Options")};
  // Each bar item is its text plus 12 px: Game's 24 + 12 puts Help at 36, and Options' 42 gives
  // 54.
  BarLayout one = LayoutBar(bar, 300);
  EXPECT_EQ(one.rows, 1);
  ASSERT_EQ(one.items.size(), 3u);
  EXPECT_EQ(one.items[1].x, 36);
  EXPECT_EQ(one.items[2].w, 54);
  // At 100 px Game and Help fill 72, so Options wraps to a second row at (0, 19), and two 19 px
  // rows give 38.
  BarLayout two = LayoutBar(bar, 100);
  EXPECT_EQ(two.rows, 2);
  EXPECT_EQ(BarHeight(two), 38);
  EXPECT_EQ(two.items[2].x, 0);
  EXPECT_EQ(two.items[2].y, 19);
  // An item wider than the window stays in its own row.
  EXPECT_EQ(LayoutBar(bar, 10).rows, 3);

  Menu small;
  small.items = {Item("A")};
  // A popup is at least 100 px wide.
  EXPECT_EQ(LayoutPopup(small, 0).width, 100);
  Menu popup;
  popup.items = {Item("&Open\tCtrl+O"), Item(""), Item("Long caption here"), Item("X\tF1")};
  const PopupLayout p = LayoutPopup(popup, 0);
  // 28 + 102 + 24 + 36 + 24.
  EXPECT_EQ(p.width, 214);
  // Items are 22 px and the separator 9, plus a 1 px border at top and bottom.
  EXPECT_EQ(p.height, 22 + 9 + 22 + 22 + 2);
  EXPECT_EQ(p.tops, (std::vector<int32_t>{0, 22, 31, 53}));
  // y 27 lies in the separator's band, so a separator is still hit; x 0 and the last row are
  // border.
  EXPECT_EQ(PopupItemAt(p, 0, 10, 1 + 22 + 4), 1);
  EXPECT_EQ(PopupItemAt(p, 0, 0, 12), -1);  // the border
  EXPECT_EQ(PopupItemAt(p, 0, 10, p.height - 1), -1);
}

TEST(MenuLayout, APopupTallerThanAllowedScrollsBetweenBands) {
  FakeMenuFont font;
  Menu popup;
  for (int i = 0; i < 12; ++i) popup.items.push_back(Item("Item"));
  // Twelve items need 264 px, over the 150 allowed, so the popup scrolls. The border and a 16 px
  // band put the view at 17; it is 150 - 2 - 32 = 116 high, and the largest scroll is 264 - 116 =
  // 148.
  const PopupLayout p = LayoutPopup(popup, 150);
  EXPECT_TRUE(p.scrolls);
  EXPECT_EQ(p.height, 150);
  const MenuRect view = PopupViewRect(p);
  EXPECT_EQ(view.y, 17);
  EXPECT_EQ(view.h, 150 - 2 - 32);
  EXPECT_EQ(PopupMaxScroll(p), 12 * 22 - view.h);
  EXPECT_EQ(PopupItemAt(p, 0, 10, 10), -1);  // the top band
  EXPECT_EQ(PopupItemAt(p, 0, 10, 17), 0);
  // Scrolled by 22, the view's first row shows item 1.
  EXPECT_EQ(PopupItemAt(p, 22, 10, 17), 1);
  EXPECT_EQ(PopupItemRect(p, 1, 22).y, 17);
}

TEST(MenuGoldens, ABarWithAHoveredItem) {
  FakeMenuFont font;
  Menu bar;
  bar.items = {Item("&Game"), Item("&Help"), Item("Options", 0, 1)};
  const BarLayout layout = LayoutBar(bar, 200);
  MenuCanvas c;
  c.Resize(200, BarHeight(layout));
  // With item 1 hot, Help's fill covers x 36 to 71 over the bar's 19 rows; Options is greyed.
  DrawBar(c, bar, layout, 1);
  EXPECT_EQ(c.At(0, 0), MENU_COLOUR_FACE);
  EXPECT_EQ(c.At(36, 0), MENU_COLOUR_BAR_HOT);
  EXPECT_EQ(c.At(71, 18), MENU_COLOUR_BAR_HOT);
  EXPECT_EQ(c.At(72, 0), MENU_COLOUR_FACE);
  EXPECT_EQ(c.At(199, 10), MENU_COLOUR_FACE);
  // The underline of "G" below its cell (text top 3, 12 rows).
  EXPECT_EQ(c.At(6, 15), MENU_COLOUR_TEXT);
  EXPECT_EQ(c.At(11, 15), MENU_COLOUR_TEXT);
  EXPECT_EQ(c.At(12, 15), MENU_COLOUR_FACE);
  ExpectGolden(c, 0x85a4b8f8670c5298ull, "bar");
}

TEST(MenuGoldens, APopupWithEveryKindOfItem) {
  FakeMenuFont font;
  Menu popup;
  // Tops are 0, 22, 44 for the separator, then 53 and 75, which gives the separator's middle 1 +
  // 44 + 4 and Sub's 1 + 53 + 11.
  popup.items = {Item("&Open\tCtrl+O", 1, 0, 1), Item("Gray", 2, 1), Item(""), Item("&Sub", 3, 0, 0, 1),
                 Item("Plain", 4)};
  const PopupLayout layout = LayoutPopup(popup, 0);
  MenuCanvas c;
  c.Resize(layout.width, layout.height);
  DrawPopup(c, popup, layout, 0, 0);
  const int32_t w = layout.width;
  EXPECT_EQ(c.At(0, 0), MENU_COLOUR_BORDER);
  EXPECT_EQ(c.At(w - 1, 30), MENU_COLOUR_BORDER);
  // The highlighted first item, with the tick in white.
  EXPECT_EQ(c.At(1, 1), MENU_COLOUR_HOT);
  EXPECT_EQ(c.At(w - 2, 22), MENU_COLOUR_HOT);
  EXPECT_EQ(c.At(12, 1 + 11 + 2), MENU_COLOUR_HOT_TEXT);
  // The separator's line from x 28 to the right edge - 1, at its middle.
  const int32_t sepY = 1 + 44 + 4;
  EXPECT_EQ(c.At(27, sepY), MENU_COLOUR_FACE);
  EXPECT_EQ(c.At(28, sepY), MENU_COLOUR_SEPARATOR);
  EXPECT_EQ(c.At(w - 2, sepY), MENU_COLOUR_SEPARATOR);
  // The submenu's arrow: 4 wide and 7 high, 10 px from the right edge.
  const int32_t subMid = 1 + 53 + 11;
  EXPECT_EQ(c.At(w - 14, subMid - 3), MENU_COLOUR_TEXT);
  EXPECT_EQ(c.At(w - 14, subMid + 3), MENU_COLOUR_TEXT);
  EXPECT_EQ(c.At(w - 11, subMid), MENU_COLOUR_TEXT);
  EXPECT_EQ(c.At(w - 10, subMid), MENU_COLOUR_FACE);
  EXPECT_EQ(c.At(w - 11, subMid - 1), MENU_COLOUR_FACE);
  ExpectGolden(c, 0x2dca885380e35a82ull, "popup");

  // A greyed item under the pointer: a frame and no fill.
  DrawPopup(c, popup, layout, 1, 0);
  EXPECT_EQ(c.At(1, 23), MENU_COLOUR_GRAY_HOT_FRAME);
  EXPECT_EQ(c.At(2, 24), MENU_COLOUR_FACE);
  EXPECT_EQ(c.At(1, 1), MENU_COLOUR_FACE);
}

TEST(MenuGoldens, AWrappedBar) {
  FakeMenuFont font;
  Menu bar;
  bar.items = {Item("&Game"), Item("&Help"), Item("Options")};
  const BarLayout layout = LayoutBar(bar, 100);
  MenuCanvas c;
  c.Resize(100, BarHeight(layout));
  DrawBar(c, bar, layout, -1);
  ExpectGolden(c, 0xed77e1a2bf607b43ull, "wrapped");
}

TEST(MenuGoldens, AScrolledPopup) {
  FakeMenuFont font;
  Menu popup;
  for (const char* caption : {"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten"})
    popup.items.push_back(Item(caption));
  // Ten 22 px items exceed 120, so the popup scrolls; scroll 22 puts item 1 at the top of the view
  // and the hot item 2 on the row starting at 17 + 22.
  const PopupLayout layout = LayoutPopup(popup, 120);
  ASSERT_TRUE(layout.scrolls);
  MenuCanvas c;
  c.Resize(layout.width, layout.height);
  DrawPopup(c, popup, layout, 2, 22);
  // Both bands with their arrows (the content can scroll both ways).
  EXPECT_EQ(c.At(layout.width / 2, 1 + 6), MENU_COLOUR_TEXT);
  EXPECT_EQ(c.At(1, 16), MENU_COLOUR_FACE);
  // Item 2 is the second visible one, highlighted.
  EXPECT_EQ(c.At(1, 17 + 22), MENU_COLOUR_HOT);
  EXPECT_EQ(c.At(1, 17 + 21), MENU_COLOUR_FACE);
  ExpectGolden(c, 0xf0bd48a0ff2c5835ull, "scrolled");
}

TEST(MenuGoldens, WithTheDialogFaceEachCaptionsInkLiesInsideItsItem) {
  PlatformFace face;
  if (!DialogFace(&face)) GTEST_SKIP() << "no dialog face on this machine";
  // Started as the program starts (the glyph blend's coverage tables).
  MenuEnv env;
  // MenuEnv's constructor set fixed advances, so the dialog font is put back after it.
  g_menuFont = kDialogMenuFont;
  Menu popup;
  popup.items = {Item("\x83\x51\x81\x5B\x83\x80(&G)"), Item("\x83\x74\x83\x8B\x83\x58\x83\x4E\x83\x8A\x81\x5B\x83\x93(&F)"),
                 Item("Quality gypsy jump"), Item("\x8F\x49\x97\xB9(&X)\tAlt+F4")};
  const PopupLayout layout = LayoutPopup(popup, 0);
  MenuCanvas c;
  c.Resize(layout.width, layout.height);
  DrawPopup(c, popup, layout, -1, 0);
  if (getenv("KESTREL_MENU_DUMP")) Dump(c, "dialog");
  for (size_t k = 0; k < popup.items.size(); ++k) {
    SCOPED_TRACE(k);
    // Each item's rectangle at scroll 0: its first and last rows and the border columns stay free
    // of ink, ink starts at MENU_GUTTER and ends before the arrow column, and more than 20 pixels
    // are inked.
    const MenuRect r = PopupItemRect(layout, k, 0);
    int32_t ink = 0;
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
      for (int32_t x = 1; x < layout.width - 1; ++x) {
        if (c.At(x, y) == MENU_COLOUR_FACE) continue;
        ++ink;
        EXPECT_GT(y, r.y) << x;
        EXPECT_LT(y, r.y + r.h - 1) << x;
        EXPECT_GE(x, MENU_GUTTER) << y;
        EXPECT_LT(x, layout.width - MENU_ARROW_COLUMN + 2) << y;
      }
    }
    EXPECT_GT(ink, 20);
  }
}
