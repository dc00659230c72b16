// The frame-sequence commands: 109 loads a file onto a layer and shows a
// frame, 110 drops it, 111 reports its frame count and header values.
#pragma once

#include <cstdint>

int32_t CmdFrameAnimSetup();
int32_t CmdFrameAnimFree();
int32_t CmdFrameAnimQuery();
// Registers the three commands in the command table.
void InstallFrameAnimCommands();
