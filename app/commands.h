// The one list of command families and built-in value hooks: start-up fills
// the command table and the hook tables from here, and so do the tests that
// run games in process (through InitEngineCore).
#pragma once

#include <cstdint>

// One command family: the subsystem's installer, which stores its handlers
// with SetCommandHandler.
struct CommandFamily {
  const char* name;
  void (*install)();
};

// The families in the order they are installed; a later family may replace
// a slot an earlier one filled.
extern const CommandFamily g_commandFamilies[];
extern const uint32_t g_commandFamilyCount;

// Resets the command table (every slot undefined, the no-op slots no-ops)
// and installs every family.
void InstallCommandHandlers();

// Puts the built-in value hooks back to their neutral values, then lets
// every part that owns built-in values or the error location install its
// own, in a fixed order (hooks that chain see the same chain every time).
void InstallEngineHooks();
