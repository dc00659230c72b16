// The notification-area icon: command 100 shows, updates or removes it with
// its tooltip and names the menu tree its popup shows (menu set 2). The item
// itself lives in platform/tray.* behind g_trayServices; a click on it comes
// back as the tray message to window 0 (OnTrayNotify).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The tooltip buffer holds this many bytes (a terminator follows).
constexpr uint32_t TRAY_TOOLTIP_MAX = 63;
// The icon id and callback message the item posts back.
constexpr uint32_t TRAY_ICON_ID = 123;

int32_t CmdTrayIcon();

// Takes the icon off the desktop when it is shown: the shown flag cleared,
// the item removed, the custom picture dropped. Command 100 with a value
// other than 1, and window 0's destruction.
void RemoveTrayIcon();

// The command's state, for tests: the tooltip buffer, the shown flag and
// the custom picture (16 x 16 BGRA rows; empty: the program's icon).
struct TrayIconState {
  std::string tooltip;
  uint8_t shown = 0;
  std::vector<uint8_t> customIcon;
};
TrayIconState CurrentTrayIconState();
// Forgets the state without touching the desktop (the end of a test).
void ResetTrayIconState();

// Stores the handler in the command table.
void InstallTrayCommands();
