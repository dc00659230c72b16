// The desktop's own event loop: GLib's default main context, which the tray
// item's D-Bus connection and the GTK dialogs share. Nothing runs it on its
// own: every loop of the main thread (the main loop, the menu loop, the
// message box's loop; GTK's dialogs iterate it themselves) gives it a turn,
// so D-Bus calls are answered while the program waits anywhere.
#pragma once

// Dispatches what is ready in GLib's default context without blocking: a
// bounded number of non-blocking iterations. Main thread only; on any other
// thread it does nothing.
void PumpDesktopEvents();
