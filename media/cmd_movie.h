// The movie commands: the Flash control (22-24), window video (70-72) and
// layer movies (73-76).
#pragma once

// Registers the movie commands in the command table.
void InstallMovieCommands();
// Installs the window procedure's refit of the Flash and video windows and
// its poll of the video's end.
void InstallMovieHooks();
