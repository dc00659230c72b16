#include "gamedata/cmd_program.h"

#include "core/globals.h"
#include "script/cmd_common.h"
#include "script/runner.h"

int32_t CmdExit() {
  if (BindCommandArgs(13) != 0) return -1;
  // Only the low byte is kept: the flag is one byte wide.
  if (ArgGiven(0)) g_restartOnExit.store(static_cast<uint8_t>(ArgInt(0, 0)));
  g_quit.store(1);
  return 0;
}

void InstallProgramCommands() { SetCommandHandler(13, CmdExit); }
