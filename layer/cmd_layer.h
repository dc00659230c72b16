// The layer set-up command (command 1).
#pragma once

#include <cstdint>

// Finds or creates the layer named by its path and sets its image and
// properties: 0 go on, -1 stop the task for this frame.
int32_t CmdLayerSetup();
// Registers the layer commands in the command table.
void InstallLayerCommands();
