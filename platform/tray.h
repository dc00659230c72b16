// The notification-area icon: a StatusNotifierItem on the desktop session's
// D-Bus, served through GDBus on a private connection of its own. Hosts
// (KDE Plasma, the tray plugins of Xfce and LXQt, GNOME's AppIndicator
// extension) show its icon and tooltip and call it back; a click becomes the
// engine's tray message (the callback message with the icon id, the mouse
// message as lParam) posted to the item's window.
//
// The calls go through the seam g_trayServices (tests install a recording
// one). The real entries run their GLib calls on the main thread, whose
// loops give GLib's default context its turns (platform/desktop_loop.h).
// Only a session bus that already runs is used, never one started for us;
// without one, or when the bus refuses, nothing shows and the calls still
// succeed as far as their callers know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/messages.h"

// What the item shows and whom it tells. Texts are CP932, as the engine
// holds them; the item converts them.
struct TrayItemState {
  PlatformWindowId window = 0;   // the window the clicks are posted to
  uint32_t iconId = 0;           // wParam of the posted message
  uint32_t callbackMessage = 0;  // the posted message
  // A 16 x 16 picture as BGRA rows (16 x 4 bytes each); empty: the
  // program's icon.
  std::vector<uint8_t> iconBgra;
  std::string tooltip;
  std::string title;  // the window's title
  std::string id;     // the window's class: names the program to the host
};

struct TrayServices {
  // Shows the item (NIM_ADD), or updates the shown one (NIM_MODIFY), or
  // takes it off the bus (NIM_DELETE).
  void (*add)(const TrayItemState& item);
  void (*modify)(const TrayItemState& item);
  void (*remove)();
  // Closes the bus connection (the main window is gone); a later add opens
  // a new one.
  void (*close)();
};

extern TrayServices g_trayServices;
// The GDBus entries.
extern const TrayServices kPlatformTrayServices;

// Whether the GDBus item is on the bus now (it shows wherever a host runs).
bool PlatformTrayItemExported();

// The bus name the item owns while shown: "org.kde.StatusNotifierItem-<pid>-1".
std::string PlatformTrayBusName();

// The address of the session bus that already runs: DBUS_SESSION_BUS_ADDRESS,
// else "$XDG_RUNTIME_DIR/bus" when that socket exists; "" when there is none
// or the address would start a bus ("autolaunch:").
std::string SessionBusAddress();

// The item's D-Bus dispatcher without a connection: one method call (to the
// item, its properties or its introspection) checked as GDBus checks calls
// to an exported object (interface, member, argument signature) and served
// by the same handlers. Returns the reply (a method return or an error; the
// caller unrefs it), or null for a message that gets none. Serves the state
// the last add or modify gave.
typedef struct _GDBusMessage GDBusMessage;
GDBusMessage* ServeTrayMessage(GDBusMessage* call);
