// Stand-ins for commands of later work that the runner's games need: a
// plain assignment (command 53) to integer, double and text variables.
#pragma once

#include <cstdint>

int32_t StandInAssign();
// Installs the stand-ins into the command table (through the runner's
// stand-in hook, so that scripts loaded afterwards pick them up).
void UseStandInCommands();
