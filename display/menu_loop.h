// Menus on screen: the bar drawn in its window's strip, popup and drop-down
// windows, and the modal loop that runs while one is open (mouse, keys,
// grabs, hover delays, scrolling). Everything here runs on the main thread:
// a popup the frame thread asks for is run there through the executor.
#pragma once

#include <cstdint>

#include "platform/window.h"

// Shows the popup of a built popup set at a desktop position and returns
// the chosen item's id, or 0 when nothing was chosen. Blocks until the
// menu closes (from another thread, until the main thread has run it).
uint32_t TrackPopupMenu(int32_t set, int32_t x, int32_t y);

// Puts the bar's hooks into the menu model and the window layer: the bar
// drawn in a window's strip, its loop on a press or an Alt mnemonic.
void InstallMenuView();

// Called once per pass of the menu loop, beside the executor's tasks: the
// desktop's own event sources. Empty until a part that has some sets it.
extern void (*g_menuLoopDesktopPump)();
// Called once per pass of the menu loop before it waits (tests drive the
// loop from here: they push events and move the clock).
extern void (*g_menuLoopPass)();

// What is open, for tests: the windows of the open menus, bottom first, and
// the highlighted item of the top one.
struct OpenMenuInfo {
  PlatformWindowId window;
  int32_t x, y, width, height;  // desktop
  int32_t hot;
  int32_t scroll;
};
int32_t OpenMenuCount();
OpenMenuInfo OpenMenuAt(int32_t level);
// The bar's highlighted item (-1 none).
int32_t MenuBarHotItem();
