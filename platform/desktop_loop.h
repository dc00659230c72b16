// The desktop's own event loop: GLib's default main context, which the tray
// item's D-Bus connection and the GTK dialogs share. Nothing runs it on its
// own: every loop of the main thread (the main loop, the menu loop, the
// message box's loop; GTK's dialogs iterate it themselves) gives it a turn,
// so D-Bus calls are answered while the program waits anywhere. GLib is not
// linked: the loop turns once the first library that brings it (GTK with the
// first dialog, GIO with the first tray item) is open; until then nothing
// can have put anything into the default context.
#pragma once

// Dispatches what is ready in GLib's default context without blocking: a
// bounded number of non-blocking iterations. Main thread only; on any other
// thread it does nothing.
void PumpDesktopEvents();

// Called by the loader of a library that depends on GLib, with its handle:
// from then on PumpDesktopEvents runs GLib's default context.
void EnableDesktopLoop(void* handle);
