/*
 * Registers the handlers for the Flash commands (22-24), window video (70-72) and layer movies
 * (73-76), and installs the window procedure's hooks that refit the movie windows and poll the
 * video.
 */
#include "media/cmd_movie.h"

#include "media/flash.h"
#include "media/layermovie.h"
#include "media/windowvideo.h"
#include "display/wndproc.h"
#include "script/runner.h"

void InstallMovieCommands() {
  SetCommandHandler(22, CmdFlashOpen);
  SetCommandHandler(23, CmdFlashClose);
  SetCommandHandler(24, CmdFlashControl);
  SetCommandHandler(70, CmdVideoPlay);
  SetCommandHandler(71, CmdVideoStop);
  SetCommandHandler(72, CmdVideoQuery);
  SetCommandHandler(73, CmdTheoraPlay);
  SetCommandHandler(74, CmdTheoraStop);
  SetCommandHandler(75, CmdTheoraQuery);
  SetCommandHandler(76, CmdArgsOnly76);
}

namespace {

// One hook refits both windows, Flash first, then the video.
void RefitMovieWindows() {
  RefitFlashWindow();
  RefitWindowVideo();
}

}  // namespace

void InstallMovieHooks() {
  g_refitMovieWindows = RefitMovieWindows;
  g_pollDirectShowVideo = PollDirectShowVideo;
}
