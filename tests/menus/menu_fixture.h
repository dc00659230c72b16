// What the menu tests share: a menu tree built in C++ (a root and "M0"),
// SDL's dummy video, the engine core started as the program starts it, the
// fake clock, and a script of steps the menu loop plays, one per pass.
#pragma once

#include <SDL.h>

#include <functional>
#include <string>
#include <vector>

#include "core/tree.h"
#include "display/menu.h"
#include "display/menu_loop.h"
#include "platform/window.h"
#include "support/test_platform.h"

struct MenuEnv {
  MenuEnv();
  ~MenuEnv();
  MenuEnv(const MenuEnv&) = delete;
  MenuEnv& operator=(const MenuEnv&) = delete;

  // Adds an item below "M0": a path ending in '/' makes a group.
  TreeNode* Item(const char* path, const char* caption, int64_t order, int64_t id = 0, uint8_t enabled = 1,
                 uint8_t checked = 0);
  TreeNode* Node(const char* path) const;

  FakePlatform fake;
  TreeNode* m0 = nullptr;
  PlatformWindowId main = 0;  // a plain 640 x 480 window at (100, 50)
};

// One step of a loop script: run once, on the loop's pass.
using MenuStep = std::function<void()>;
// Installs the script as the loop's pass hook; after the last step the
// loop is ended with Escape keys (and the test told so by `overran`).
void PlayMenuSteps(std::vector<MenuStep> steps);
bool MenuStepsOverran();
void StopMenuSteps();

// Pushed SDL events.
void PushMotion(PlatformWindowId window, int32_t x, int32_t y);
void PushButton(PlatformWindowId window, int32_t x, int32_t y, uint8_t button, bool down);
void PushKey(PlatformWindowId window, SDL_Scancode key, bool down, uint16_t mod = 0);
// A click: down and up at one place.
void PushClick(PlatformWindowId window, int32_t x, int32_t y, uint8_t button = SDL_BUTTON_LEFT);
void PushTap(PlatformWindowId window, SDL_Scancode key, uint16_t mod = 0);

// The centre of item k of an open menu of uniform items (22 px each, no
// separators before it) in its window.
inline int32_t ItemY(int32_t k) { return 1 + 22 * k + 11; }
