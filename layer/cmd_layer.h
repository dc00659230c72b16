// The layer set-up command (command 1).
#pragma once

#include <cstdint>

// Finds or creates the layer named by its path and sets its image and
// properties: 0 go on, -1 stop the task for this frame.
int32_t CmdLayerSetup();
// Deletes a layer, or a layer set with its subtree (command 3).
int32_t CmdLayerDelete();
// Writes one property of a layer, of one of its children or of one of its
// pixels into a variable (command 4).
int32_t CmdLayerQuery();
// Registers the layer commands in the command table.
void InstallLayerCommands();
