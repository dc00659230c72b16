// Menu trees and caption bytes from the input through the build of a popup
// set (the caption cut, the menu limit), the layout of every menu as a
// popup (height limit, scrolling) and as a bar (wrapping), the hit tests,
// and the drawing with a fake rasteriser into canvases.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/tree.h"
#include "display/menu.h"
#include "display/menu_view.h"
#include "fuzz/menu_layout_input.h"
#include "layer/fonts.h"

namespace {

// A glyph of ink whose width follows the code point.
int32_t FakeRender(uint32_t cp, uint8_t* bitmap, int32_t side) {
  // Ink covers columns 2 to right-1 of rows 4 to 43, clipped to the side, leaving out pixels where
  // (x + y + cp) % 3 is 0; for code point 65, right is 8 + 25 = 33. Each row is side/8 bytes, with
  // bit 0x80 as its leftmost pixel, and ink clears bits.
  const int32_t right = 8 + static_cast<int32_t>(cp % 40);
  for (int32_t y = 4; y < 44 && y < side; ++y)
    for (int32_t x = 2; x < right && x < side; ++x)
      if ((x + y + cp) % 3) bitmap[y * (side / 8) + x / 8] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
  // Returns -1 only for code point 0x3042, so one glyph fails to render.
  return cp == 0x3042 ? -1 : 0;
}

// Advances are cp % 17, which is 0 to 16, with -1 only for 0xFFFFFFFF.
int32_t FakeAdvance(uint32_t cp) { return cp == 0xFFFFFFFFu ? -1 : static_cast<int32_t>(cp % 17); }

bool Init() {
  // Each byte's entry is its high nibble's clear-bit count times 256 plus its low nibble's
  // clear-bit count; 0xF0 gives 0 * 256 + 4 = 4. Clear bits are inked pixels.
  for (int32_t b = 0; b < 256; ++b) {
    const int32_t high = 4 - __builtin_popcount(static_cast<uint32_t>(b) >> 4);
    const int32_t low = 4 - __builtin_popcount(static_cast<uint32_t>(b) & 0xF);
    g_fontCoverage[b] = static_cast<uint16_t>(high * 256 + low);
  }
  // The alpha ramp rises by 18 per step and is capped at 255; n = 14 gives 252 and n = 15 gives
  // 255.
  for (int32_t n = 0; n < 32; ++n) g_fontAlpha[n] = static_cast<uint8_t>(n * 18 > 255 ? 255 : n * 18);
  g_menuFont = {FakeAdvance, FakeRender};
  return true;
}

void FreeTree(TreeNode* node) {
  // The menu children go first; then the node's caption and record are freed, and the node last.
  DeleteMenuChildren(node);
  if (MenuItemRecord* r = MenuRecordOf(node)) {
    free(r->caption);
    free(r);
  }
  FreeTreeNode(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A function-local static, so the tables and font are set up once per process.
  static const bool ready = Init();
  (void)ready;
  if (size < 4) return 0;
  // The ranges are: height limit 0..1020, bar width odd 1..511, hot item -1..38 and scroll 0..765.
  const int32_t maxHeight = data[0] * 4;
  const int32_t width = data[1] * 2 + 1;
  const int32_t hot = data[2] % 40 - 1;
  const int32_t scroll = data[3] * 3;
  auto* root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  root->kind = TREE_GROUP;
  std::vector<TreeNode*> stack = {root};
  size_t at = 4;
  int32_t count = 0;
  // Each record is depth, flags and length bytes followed by the caption; at most 600 nodes are
  // made.
  while (at + 3 <= size && count < 600) {
    // The modulo always picks an existing ancestor. With stack [root, g1], a depth byte of 5 gives
    // 5 % 2 = 1, so the parent is g1. The resize then drops any deeper groups.
    const size_t depth = data[at] % stack.size();
    const uint8_t flags = data[at + 1];
    const size_t length = data[at + 2];
    at += 3;
    // A caption is cut at the input's end.
    const size_t take = length < size - at ? length : size - at;
    const std::string caption(reinterpret_cast<const char*>(data + at), take);
    at += take;
    stack.resize(depth + 1);
    TreeNode* parent = stack.back();
    const std::string name = "n" + std::to_string(count++);
    // count is already incremented, so order values start at 1.
    TreeNode* node = CreateTreeNode(parent, name.c_str(), (flags & MENU_FUZZ_GROUP) ? TREE_GROUP : TREE_LEAF, count);
    if (!node) break;
    MenuItemRecord* r = AttachNameRecord(node, caption.c_str());
    if (!r) break;
    r->visible = (flags & MENU_FUZZ_HIDDEN) ? 0 : 1;
    r->enabled = (flags & MENU_FUZZ_GREYED) ? 0 : 256;
    r->checked = (flags & MENU_FUZZ_CHECKED) ? 1 : 0;
    r->id = count;
    if (node->kind == TREE_GROUP) stack.push_back(node);
  }
  BuildPopupSet(MENU_SET_POPUP, root);
  MenuSnapshot set = GetMenuSet(MENU_SET_POPUP);
  if (set) {
    MenuCanvas canvas;
    for (const Menu& menu : set->menus) {
      const PopupLayout popup = LayoutPopup(menu, maxHeight);
      // This continue also skips the bar pass for this menu.
      if (popup.width > 4000 || popup.height > 4000) continue;
      canvas.Resize(popup.width, popup.height);
      const int32_t offset = scroll < PopupMaxScroll(popup) ? scroll : PopupMaxScroll(popup);
      DrawPopup(canvas, menu, popup, hot, offset);
      // The hit tests start and end 2 pixels outside the popup.
      for (int32_t y = -2; y < popup.height + 2; y += 7) PopupItemAt(popup, offset, 5, y);
      const BarLayout bar = LayoutBar(menu, width);
      if (BarHeight(bar) > 4000) continue;
      canvas.Resize(width, BarHeight(bar));
      DrawBar(canvas, menu, bar, hot);
      for (int32_t x = -2; x < width + 2; x += 11) BarItemAt(bar, x, 3);
    }
  }
  // The set is destroyed before the tree it was built from is freed.
  DestroyMenuSet(MENU_SET_POPUP);
  FreeTree(root);
  return 0;
}
