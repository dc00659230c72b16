// The window commands: 105 creates a sub window and changes any window's
// title, sizes, position, stacking, opacity, visibility, switches, root
// layer, menu bar, shape, drag layer, maximise box, full screen, minimised
// and maximised state and sizing border; 106 hides a sub window; 107 reads
// one property of a window into a variable. Window numbers outside 0..3 do
// nothing.
#pragma once

#include <cstdint>

int32_t CmdWindowControl();
int32_t CmdWindowHide();
int32_t CmdWindowQuery();

// Stores these handlers in the command table.
void InstallWindowCommands();
