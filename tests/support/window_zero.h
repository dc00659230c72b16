// Window 0 as the window commands find it after start-up, made under the
// video driver SDL runs (the dummy one in tests and fuzzers), for command
// games and the window commands' fuzzer. It needs no test framework.
#pragma once

#include "display/screenmode.h"

// One 1024 x 768 display, as the dummy driver has it, for the full-screen
// switch: its bounds and work area, and every mode it is asked for.
extern const MonitorServices kOneDisplayMonitors;

// The window records made and window 0 ("main", 640 x 480 and framed, shown
// scaled) made on a 1024 x 768 desktop at 24 bits; the monitors answer as
// kOneDisplayMonitors. False when the records or the window could not be
// made. Its layer set is the caller's.
bool MakeWindowZero();

// Window 0 and the records gone, and what the window commands may have
// changed (full screen, maximized, layered, resizable, the screen and view
// sizes, the screen buffer, the window procedure's and the screen modes'
// state) back to the start. The root layers are let go, not freed. SDL
// stays up, and the cursor and monitor seams as they are.
void FreeWindowZero();
