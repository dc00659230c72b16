// The layer set-up command (command 1).
#pragma once

#include <cstdint>

struct TreeNode;

// Finds or creates the layer named by its path and sets its image and
// properties: 0 go on, -1 stop the task for this frame.
int32_t CmdLayerSetup();
// Deletes a layer, or a layer set with its subtree (command 3).
int32_t CmdLayerDelete();
// Writes one property of a layer, of one of its children or of one of its
// pixels into a variable (command 4).
int32_t CmdLayerQuery();
// The layer a command's path argument `pathId` names, with the number
// suffix argument `numberId` ("." + decimal) when given, resolved against
// the layer tree's current path and looked up: -1 after the resolver
// reported an error; otherwise 1 for a layer set, 0 for a leaf (a numbered
// name is always a leaf), with the node (null when there is none) and the
// resolved path in `path` (OBJECT_PATH_MAX bytes).
int32_t FindArgLayer(uint32_t pathId, uint32_t numberId, char* path, TreeNode** node);
// Registers the layer commands in the command table.
void InstallLayerCommands();
