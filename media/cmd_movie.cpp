#include "media/cmd_movie.h"

#include "media/layermovie.h"
#include "script/runner.h"

void InstallMovieCommands() {
  SetCommandHandler(73, CmdTheoraPlay);
  SetCommandHandler(74, CmdTheoraStop);
  SetCommandHandler(75, CmdTheoraQuery);
  SetCommandHandler(76, CmdArgsOnly76);
}
