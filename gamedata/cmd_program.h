// Commands that end the program: the exit command, which may ask for a
// restart.
#pragma once

#include <cstdint>

// 13: argument 0 (optional) becomes the restart flag; the quit flag is set.
int32_t CmdExit();

// Stores these handlers in the command table.
void InstallProgramCommands();
