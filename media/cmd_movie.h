// The movie commands: layer movies (73-76), and their family's install.
#pragma once

// Registers the movie commands in the command table.
void InstallMovieCommands();
