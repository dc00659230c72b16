// The input form of fuzz_menu_layout, shared with the seed writer
// (make_fuzz_seeds): four control bytes (the popup's height limit / 4, 0 for
// none; the bar's width / 2; the highlighted item; the scroll offset), then
// one record per menu-tree node in tree order: its depth (clamped to one
// below the node before), a flag byte (1 a group, 2 hidden, 4 greyed,
// 8 checked), the caption's length and its CP932 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
  MENU_FUZZ_GROUP = 1,
  MENU_FUZZ_HIDDEN = 2,
  MENU_FUZZ_GREYED = 4,
  MENU_FUZZ_CHECKED = 8,
};

struct MenuFuzzNode {
  uint8_t depth;
  uint8_t flags;
  std::string caption;
};

inline std::vector<uint8_t> MenuFuzzInput(uint8_t heightQuarter, uint8_t halfWidth, uint8_t hot, uint8_t scroll,
                                          const std::vector<MenuFuzzNode>& nodes) {
  std::vector<uint8_t> out = {heightQuarter, halfWidth, hot, scroll};
  for (const MenuFuzzNode& n : nodes) {
    out.push_back(n.depth);
    out.push_back(n.flags);
    const size_t length = n.caption.size() < 255 ? n.caption.size() : 255;
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), n.caption.begin(), n.caption.begin() + static_cast<std::ptrdiff_t>(length));
  }
  return out;
}
