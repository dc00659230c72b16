// The menu commands: items of the menu tree made, changed, deleted and
// queried (62, 64, 65), and the popup of command 63 built and requested
// for the frame step.
#pragma once

#include <cstdint>

int32_t CmdMenuItem();
int32_t CmdMenuShow();
int32_t CmdMenuDelete();
int32_t CmdMenuQuery();

void InstallMenuCommands();
