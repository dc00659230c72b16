// The font commands: command 26 sets the font slots (slot 0 is the message
// text's font too), command 27 reports the settings, the face list and text
// measurements.
#pragma once

#include <cstdint>

int32_t CmdFontSet();    // 26
int32_t CmdFontQuery();  // 27

// Registers the font commands in the command table.
void InstallFontCommands();
