#include "media/cmd_movie.h"

#include "media/flash.h"
#include "media/layermovie.h"
#include "display/wndproc.h"
#include "script/runner.h"

void InstallMovieCommands() {
  SetCommandHandler(22, CmdFlashOpen);
  SetCommandHandler(23, CmdFlashClose);
  SetCommandHandler(24, CmdFlashControl);
  SetCommandHandler(73, CmdTheoraPlay);
  SetCommandHandler(74, CmdTheoraStop);
  SetCommandHandler(75, CmdTheoraQuery);
  SetCommandHandler(76, CmdArgsOnly76);
}

void InstallMovieHooks() { g_refitMovieWindows = RefitFlashWindow; }
