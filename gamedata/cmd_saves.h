// The save-data commands: 86 builds pending entries and writes them into a
// save file or a memory slot, 87 discards them, 54 loads one entry back.
#pragma once

#include <cstdint>

constexpr uint8_t CMD_LOAD_DATA = 54;
constexpr uint8_t CMD_SAVE_DATA = 86;
constexpr uint8_t CMD_FREE_SAVES = 87;

// 86: argument 0 file name, 1 memory slot (99999 packs the slots into data
// number 1024), 2 data number, 3 the variable (whole or one element), 4 and
// 5 a layer name and number, 6 to 17 group selectors (type and group).
int32_t CmdSaveData();
// 87: frees every pending entry.
int32_t CmdFreePendingSaves();
// 54: argument 0 file name or 1 memory slot, 2 data number, 3 the variable,
// 4 and 5 the layer.
int32_t CmdLoadData();

// Stores these handlers in the command table.
void InstallSaveCommands();
