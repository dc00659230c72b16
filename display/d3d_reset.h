// Device loss and reset: the check at the start of each device frame, the
// rebuild of the whole device with the main tree's textures, and the fall
// back to CPU drawing when the rebuild fails.
#pragma once

#include <cstdint>

struct TreeNode;

// The lost-device check: 0 the frame goes on, -1 it ends (drawing fell
// back to the CPU). At most two rebuilds per frame.
int32_t CheckDeviceLost();
// 0 with a new device and the main tree's textures made again; -1 after
// falling back to CPU drawing.
int32_t DeviceReset();
// Mode 1 releases the textures of the layers below a node, mode 2 makes
// them again; 0, or -1 when a re-upload failed.
int32_t ReuploadLayerTextures(TreeNode* node, int32_t mode);
