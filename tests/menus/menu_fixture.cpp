/*
 * Builds the setup each menu test runs in, and drives the menu loop from a script. MenuEnv's
 * constructor starts SDL video and the engine core, gives the menu font fixed advances, and makes
 * a zeroed tree root holding the group M0 plus a 640 x 480 main window. Its destructor undoes this
 * and restores the dialog menu font. PlayMenuSteps fills a queue that PlayNext, installed as
 * g_menuLoopPass, empties one step per loop pass. The Push helpers queue SDL events for the loop
 * to read.
 */
#include "menu_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>

#include "app/startup.h"
#include "core/globals.h"
#include "display/menu_view.h"
#include "platform/messages.h"

namespace {

// Script state shared by PlayNext, PlayMenuSteps and MenuStepsOverran; PlayMenuSteps resets all
// three before it installs the hook.
std::deque<MenuStep> g_steps;
bool g_overran = false;
int32_t g_idlePasses = 0;

void PlayNext() {
  if (!g_steps.empty()) {
    MenuStep step = std::move(g_steps.front());
    g_steps.pop_front();
    step();
    return;
  }
  // Out of steps: the menu should have closed. End it with Escape keys.
  g_overran = true;
  // Escape is pushed on at most 50 empty passes per script, so a loop that stays open does not get
  // keys forever, while g_overran stays true.
  if (++g_idlePasses > 50) return;
  const int32_t n = OpenMenuCount();
  // Escape goes to the topmost open menu's window, or to window 0 when none is open.
  const PlatformWindowId w = n > 0 ? OpenMenuAt(n - 1).window : 0;
  PushTap(w, SDL_SCANCODE_ESCAPE);
}

}  // namespace

MenuEnv::MenuEnv() {
  EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ResetWindowLayer();
  ClearEngineMessages();
  InitEngineCore();
  // Fixed advances: 6 px a single-byte character, 12 a double-byte one.
  g_menuFont.advance = [](uint32_t cp) { return cp < 0x80 ? 6 : 12; };
  g_menuRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_menuRoot->kind = TREE_GROUP;
  m0 = CreateTreeNode(g_menuRoot, "M0", TREE_GROUP, 0);
  snprintf(g_menuPath, OBJECT_PATH_MAX, "M0");
  DestroyAllMenus();
  PlatformWindowParams p;
  p.width = 640;
  p.height = 480;
  p.x = 100;
  p.y = 50;
  main = CreatePlatformWindow(p);
  ShowPlatformWindow(main, SW_SHOW);
}

MenuEnv::~MenuEnv() {
  StopMenuSteps();
  DestroyAllMenus();
  g_menuFont = kDialogMenuFont;
  DeleteMenuChildren(g_menuRoot);
  FreeTreeNode(g_menuRoot);
  g_menuRoot = nullptr;
  ResetWindowLayer();
  ClearEngineMessages();
  SDL_Quit();
}

TreeNode* MenuEnv::Item(const char* path, const char* caption, int64_t order, int64_t id, uint8_t enabled,
                        uint8_t checked) {
  std::string p = path;
  // A trailing '/' marks a group and is cut off: "p/e/" makes the group "p/e" and "p/a" a leaf,
  // both below M0.
  const bool group = !p.empty() && p.back() == '/';
  if (group) p.pop_back();
  TreeNode* node = CreateTreeNode(m0, p.c_str(), group ? TREE_GROUP : TREE_LEAF, order);
  MenuItemRecord* r = AttachNameRecord(node, caption);
  EXPECT_NE(r, nullptr) << path;
  if (!r) return node;
  r->id = id;
  // Any nonzero enabled is stored as 256, so MakePopup's "Gray", passed 0, stays greyed.
  r->enabled = enabled ? 256 : 0;
  r->checked = checked;
  return node;
}

TreeNode* MenuEnv::Node(const char* path) const { return FindTreeNode(m0, path, 2); }

void PlayMenuSteps(std::vector<MenuStep> steps) {
  g_steps.assign(steps.begin(), steps.end());
  g_overran = false;
  g_idlePasses = 0;
  g_menuLoopPass = PlayNext;
}

bool MenuStepsOverran() { return g_overran; }

void StopMenuSteps() {
  g_steps.clear();
  // With the hook cleared, later menu loops play no steps and push no Escape.
  g_menuLoopPass = nullptr;
}

void PushMotion(PlatformWindowId window, int32_t x, int32_t y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = window;
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

void PushButton(PlatformWindowId window, int32_t x, int32_t y, uint8_t button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = window;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

void PushKey(PlatformWindowId window, SDL_Scancode key, bool down, uint16_t mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = key;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

void PushClick(PlatformWindowId window, int32_t x, int32_t y, uint8_t button) {
  PushButton(window, x, y, button, true);
  PushButton(window, x, y, button, false);
}

void PushTap(PlatformWindowId window, SDL_Scancode key, uint16_t mod) {
  PushKey(window, key, true, mod);
  PushKey(window, key, false, mod);
}
