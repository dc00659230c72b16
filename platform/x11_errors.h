// X errors and a lost X connection, for the program's whole run. Xlib's own
// handlers print and call exit(), which ends the program while its threads
// still run (an abort, with nothing logged). With these handlers:
// - an error that names a window of ours (BadWindow, BadDrawable: another
//   client destroyed it) is noted, and the main thread's next pump hands it
//   to the program, which reports it and shuts down in order; later errors
//   of the run are ignored (the shutdown still names the dead window);
// - other protocol errors are ignored: a request of SDL's or of a message
//   box that failed is no reason to end a game;
// - a window of ours destroyed by another client while nothing draws into
//   it (a game window behind a modal dialog) is found by the modal pump's
//   probe, whose request on it fails, or, for a dialog's window, from its
//   toolkit's word;
// - a lost connection (the server ended, or killed our connection) is
//   handed to the program's logger on the thread that met it, and the
//   process ends at once with status 1: Xlib cannot be used again on a
//   connection it has given up (calls on it crash), and the orderly
//   shutdown would have to.
// The desktop dialogs' toolkit (GDK) puts handlers of its own in place of
// these when it starts: its error handler ignores the errors of every other
// connection (SDL's window losses among them) and ends the process on an
// error of its own that no trap of its expects; its I/O error handler ends
// it without a word. ReclaimX11ErrorHandlers puts these back; GDK still
// installs its error handler for the time of each of its traps, and puts
// back ours after it, so its traps keep working.
#pragma once

#include <cstdint>

struct SDL_Window;
struct _XDisplay;

struct X11Failure {
  char display[64];     // the display's name, ":0"
  uint32_t window;      // the window the error named (0: the connection)
  uint8_t errorCode;    // Xlib's error code; 0: its DestroyNotify was seen
  uint8_t requestCode;  // the failed request's major opcode
};

// Set by the program. A window of ours is gone: called once per run on the
// main thread, outside Xlib, by the pump.
extern void (*g_x11WindowLostHandler)(const X11Failure& failure);
// Set by the program. The connection is gone: called once, inside Xlib, on
// the thread that met it; it must not talk to X. The process ends with
// status 1 when it returns (or 3 s after it was called, should it hang).
extern void (*g_x11ConnectionLostLogger)(const X11Failure& failure);

// Installs the process-wide handlers. After SDL's video has started (SDL
// installs a handler of its own there); they stay for the rest of the run.
void InstallX11ErrorHandlers();
// Counts the X window behind an SDL window as ours (nothing under another
// driver). The window layer calls it for every window it makes, and Forget
// just before it destroys one (for the window another client destroyed,
// Forget also lets SDL's destruction of it end: see there).
void WatchX11Window(SDL_Window* window);
void ForgetX11Window(SDL_Window* window);
// Hands a noted window failure to the handler (once per run). The pump.
void DeliverX11Failure();
// Asks the server about SDL's windows of ours (at most every 50 ms): one
// that is gone fails the request and is noted. The modal pump, where
// nothing draws into them. Main thread.
void ProbeX11Windows();
// GDK has put its handlers in place of ours: ours again (see above). Main
// thread, outside GDK's traps (right after GTK started).
void ReclaimX11ErrorHandlers();
// Counts a window of another connection (a desktop dialog's, on GDK's) as
// ours while it is open: an error naming it is noted as for SDL's windows;
// NoteX11WindowDestroyed notes its destruction as the toolkit saw it (its
// DestroyNotify). Forget once it is closed.
void WatchX11WindowOn(_XDisplay* display, uint32_t window);
void ForgetX11WindowOn(_XDisplay* display, uint32_t window);
void NoteX11WindowDestroyed(_XDisplay* display, uint32_t window);
// The toolkit is about to end the process on an X error of its connection
// that none of its traps expected (GDK prints it, then exits with status 1):
// with a watched window of its connection open (a dialog another client
// destroyed), that window's loss is handed to the program now, so its
// report is made first. Inside Xlib's error handler; main thread.
void HandOverToolkitX11Error(uint8_t errorCode, uint8_t requestCode);
// Asks the server whether a window of that connection still exists; a
// watched one that is gone is noted by the failed request. Outside the
// toolkit's traps.
bool X11WindowExists(_XDisplay* display, uint32_t window);

// The parts behind the above, for the tests: a window id of a display (and
// the display's name) counted as ours, the error handler itself, and
// forgetting every window and failure.
void WatchX11WindowId(_XDisplay* display, const char* displayName, uint32_t window);
int32_t HandleX11Error(_XDisplay* display, uint8_t errorCode, uint8_t requestCode, uint32_t resource);
void ResetX11Failures();
