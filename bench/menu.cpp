// The menus on a real X server against the SDL calls they end in: (a) a
// 16-item popup (Japanese and Latin captions, a check mark, a separator, a
// submenu arrow) from a built set, from the call that opens it to its first
// present, against an SDL_WINDOW_POPUP_MENU window of the same size shown,
// its surface filled and sent with SDL_UpdateWindowSurface; (b) the pointer
// moving the highlight one item down, from the motion to the present of the
// changed rows, against SDL_FillRect of the same two item rectangles sent
// with SDL_UpdateWindowSurfaceRects. Each side ends with XSync. Rounds
// alternate the two sides; each ratio printed (ours / anchor) is the median
// of the rounds' ratios. Goals: (a) at most 1.5 and under 16.7 ms, (b) at
// most 1.5.
//
// Needs $DISPLAY; the README runs it under Xvfb:
//   bench_menu [rounds]
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bench/result.h"
#include "core/tree.h"
#include "display/menu.h"
#include "display/menu_loop.h"
#include "display/menu_view.h"
#include "platform/messages.h"
#include "platform/window.h"

// Xlib last: its macros (None, Bool, Status) collide with names above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_menu: %s\n", what.c_str());
  std::exit(1);
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Display* DisplayOf(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  return info.info.x11.display;
}

void Add(TreeNode* parent, const char* name, const char* caption, int64_t order, int64_t id, uint8_t checked = 0,
         uint8_t group = 0) {
  TreeNode* node = CreateTreeNode(parent, name, group ? TREE_GROUP : TREE_LEAF, order);
  if (!node) Fail("tree");
  MenuItemRecord* r = AttachNameRecord(node, caption);
  r->id = id;
  r->checked = checked;
}

// The phases of one round inside the menu loop.
struct Round {
  Clock::time_point start;
  double open = 0;
  std::vector<double> hover, hoverAnchor;
  int32_t step = 0;
  int32_t hovers = 0;
  int32_t expected = -1;  // the item the last move goes to
};
Round* g_round = nullptr;
SDL_Window* g_anchor = nullptr;
Display* g_display = nullptr;

// The menus read the pointer from the server: the real pointer moves.
void MovePointer(int32_t x, int32_t y) {
  XWarpPointer(g_display, 0, DefaultRootWindow(g_display), 0, 0, 0, 0, x, y);
  XFlush(g_display);
}

void PushEscape(PlatformWindowId window) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = window;
  e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
  SDL_PushEvent(&e);
}

// The anchor of (b): two item rectangles filled and sent.
double AnchorHover(int32_t k) {
  SDL_Surface* s = SDL_GetWindowSurface(g_anchor);
  const auto t0 = Clock::now();
  SDL_Rect rects[2] = {{1, 1 + 22 * k, s->w - 2, 22}, {1, 1 + 22 * (k + 1), s->w - 2, 22}};
  SDL_FillRect(s, &rects[0], SDL_MapRGB(s->format, 0xF0, 0xF0, 0xF0));
  SDL_FillRect(s, &rects[1], SDL_MapRGB(s->format, 0x00, 0x78, 0xD7));
  SDL_UpdateWindowSurfaceRects(g_anchor, rects, 2);
  XSync(g_display, False);
  return Ms(t0, Clock::now());
}

// Each pass of the loop: the first one ends the open, the next ones each
// end one hover and start the next, interleaved with the anchor's.
void Pass() {
  Round& r = *g_round;
  XSync(g_display, False);
  const auto now = Clock::now();
  const OpenMenuInfo menu = OpenMenuAt(0);
  if (r.step == 0) {
    r.open = Ms(r.start, now);
  } else {
    // Not there yet: the motion has not reached the menu.
    if (menu.hot != r.expected) return;
    r.hover.push_back(Ms(r.start, now));
    r.hoverAnchor.push_back(AnchorHover(r.hovers % 5));
  }
  ++r.step;
  if (r.hovers >= 8) {
    PushEscape(menu.window);
    return;
  }
  const int32_t k = r.hovers % 5;  // the items above the separator
  ++r.hovers;
  r.expected = k;
  r.start = Clock::now();
  MovePointer(menu.x + 10, menu.y + 1 + 22 * k + 11);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
  if (!std::getenv("DISPLAY")) {
    std::printf("bench_menu: needs $DISPLAY (the README runs it under Xvfb); nothing measured\n");
    return 0;
  }
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail(SDL_GetError());
  InitEngineCore();
  g_menuRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_menuRoot->kind = TREE_GROUP;
  TreeNode* m0 = CreateTreeNode(g_menuRoot, "M0", TREE_GROUP, 0);
  TreeNode* p = CreateTreeNode(m0, "p", TREE_GROUP, 1);
  AttachNameRecord(p, "P");
  static const char* const kCaptions[] = {
      "\x83\x51\x81\x5b\x83\x80(&G)", "Open file...\tCtrl+O", "\x83\x74\x83\x8b\x83\x58\x83\x4e\x83\x8a\x81\x5b\x83\x93(&F)",
      "Save", "\x91\xbe\x97\x7a(&S)", "", "Window size", "\x8f\x49\x97\xb9(&X)\tAlt+F4", "Back log", "Auto mode",
      "Skip read text", "\x90\xdd\x92\xe8", "Quick save", "Quick load", "Title screen"};
  for (int i = 0; i < 15; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "i%d", i);
    Add(p, name, kCaptions[i], i + 1, 100 + i, i == 2);
  }
  Add(p, "sub", "\x83\x4a\x81\x5b\x83\x5c\x83\x8b(&C)", 16, 0, 0, 1);
  Add(FindTreeNode(p, "sub", 1), "x", "Arrow", 1, 200);
  BuildPopupSet(MENU_SET_POPUP, p);
  MenuSnapshot set = GetMenuSet(MENU_SET_POPUP);
  const PopupLayout layout = LayoutPopup(*PopupMenuOf(*set), 0);

  g_anchor = SDL_CreateWindow("anchor", 200, 100, layout.width, layout.height,
                              SDL_WINDOW_HIDDEN | SDL_WINDOW_POPUP_MENU | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR);
  if (!g_anchor) Fail(SDL_GetError());
  g_display = DisplayOf(g_anchor);
  if (!g_display) Fail("not an X11 window");
  g_menuLoopPass = Pass;

  std::vector<double> open, openAnchor, openRatio, hover, hoverAnchor, hoverRatio;
  for (int round = 0; round <= rounds; ++round) {
    Round r;
    g_round = &r;
    MovePointer(10, 10);
    XSync(g_display, False);
    r.start = Clock::now();
    TrackPopupMenu(MENU_SET_POPUP, 200, 100);
    const auto a0 = Clock::now();
    SDL_ShowWindow(g_anchor);
    SDL_Surface* s = SDL_GetWindowSurface(g_anchor);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 0xF0, 0xF0, 0xF0));
    SDL_UpdateWindowSurface(g_anchor);
    XSync(g_display, False);
    const double anchorOpen = Ms(a0, Clock::now());
    // The hovers' anchor draws into the shown window.
    for (size_t k = 0; k < r.hover.size(); ++k) r.hoverAnchor[k] = AnchorHover(static_cast<int32_t>(k % 5));
    SDL_HideWindow(g_anchor);
    XSync(g_display, False);
    // The anchor's own events (without a window manager SDL gives a shown
    // window the focus, and answers each focus change with round trips of
    // its own) are read here, outside both timings, not by the next
    // round's menu loop.
    for (SDL_Event e; SDL_PollEvent(&e);) {
    }
    if (round == 0) continue;  // the first round makes the pooled window
    open.push_back(r.open);
    openAnchor.push_back(anchorOpen);
    openRatio.push_back(r.open / anchorOpen);
    for (size_t k = 0; k < r.hover.size(); ++k) {
      hover.push_back(r.hover[k]);
      hoverAnchor.push_back(r.hoverAnchor[k]);
      hoverRatio.push_back(r.hover[k] / r.hoverAnchor[k]);
    }
  }
  std::printf("%-40s %10s %10s %8s\n", "", "ours ms", "anchor ms", "ratio");
  std::printf("%-40s %10.3f %10.3f %8.2f\n", "(a) popup open to first present", Median(open), Median(openAnchor),
              Median(openRatio));
  std::printf("%-40s %10.3f %10.3f %8.2f\n", "(b) hover one item down", Median(hover), Median(hoverAnchor),
              Median(hoverRatio));
  PrintResult("menu popup open", Median(open), "ms", "SDL popup window", Median(openAnchor), Median(openRatio),
              "<= 1.5");
  PrintResult("menu hover", Median(hover), "ms", "SDL_FillRect", Median(hoverAnchor), Median(hoverRatio), "<= 1.5");
  g_menuLoopPass = nullptr;
  DestroyAllMenus();
  SDL_DestroyWindow(g_anchor);
  SDL_Quit();
  return 0;
}
