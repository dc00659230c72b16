#include "display/cmd_tray.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "core/errors.h"
#include "core/tree.h"
#include "display/menu.h"
#include "display/menu_loop.h"
#include "display/texts.h"
#include "display/window.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/desktop_loop.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "script/cmd_common.h"
#include "script/runner.h"

namespace {

constexpr uint32_t CMD_TRAY_ICON = 100;
constexpr int32_t kIconSize = 16;
constexpr uint32_t kTrayCallbackMessage = WM_USER + 10;

// Argument ids of command 100.
enum : uint32_t { TI_SHOW = 0, TI_TOOLTIP, TI_ICON, TI_MENU };

// The script thread writes it, the main thread removes the icon when
// window 0 goes.
std::mutex g_trayLock;
char g_tooltip[TRAY_TOOLTIP_MAX + 1] = {};
uint8_t g_trayShown = 0;
std::vector<uint8_t> g_customIcon;

// The tooltip cut to the buffer at a character boundary, so a cut never
// leaves half of a double-byte character.
void CopyTooltip(const char* text) {
  const std::string_view t(text);
  size_t n = 0;
  while (n < t.size()) {
    const size_t len = SjisCharLength(t, n);
    if (n + len > TRAY_TOOLTIP_MAX) break;
    n += len;
  }
  std::lock_guard<std::mutex> g(g_trayLock);
  memcpy(g_tooltip, t.data(), n);
  g_tooltip[n] = 0;
}

// The custom picture of a 16 x 16 icon layer (its rows copied); empty for
// any other layer (after the box that says so) or none.
std::vector<uint8_t> IconPicture(const LayerRecord* icon) {
  std::vector<uint8_t> picture;
  if (!icon) return picture;
  if (icon->width != kIconSize || icon->height != kIconSize) {
    ShowErrorBox(nullptr, display_text::kTrayIconSizeText, kIconSize, kIconSize);
    return picture;
  }
  try {
    picture.assign(static_cast<size_t>(kIconSize * kIconSize * 4), 0);
  } catch (const std::bad_alloc&) {
    ShowErrorBox(nullptr, "%s", display_text::kTrayIconCopyFailedText);
    return {};
  }
  if (icon->pixels) memcpy(picture.data(), icon->pixels, picture.size());
  return picture;
}

void ShowTrayIcon(const LayerRecord* icon) {
  TrayItemState item;
  const WindowRecord* main = g_windows[0];
  item.window = main ? main->hwnd : 0;
  item.iconId = TRAY_ICON_ID;
  item.callbackMessage = kTrayCallbackMessage;
  item.title = main ? main->title : "";
  item.id = EngineWindowClass(0);
  {
    std::lock_guard<std::mutex> g(g_trayLock);
    g_customIcon.clear();
  }
  std::vector<uint8_t> picture = IconPicture(icon);
  std::lock_guard<std::mutex> g(g_trayLock);
  g_customIcon = std::move(picture);
  item.iconBgra = g_customIcon;
  item.tooltip = g_tooltip;
  if (g_trayShown == 0) {
    g_trayServices.add(item);
  } else {
    g_trayServices.modify(item);
  }
  g_trayShown = 1;
}

}  // namespace

int32_t CmdTrayIcon() {
  if (BindCommandArgs(CMD_TRAY_ICON) != 0) return -1;
  const LayerRecord* icon = nullptr;
  if (ArgGiven(TI_ICON)) {
    char path[OBJECT_PATH_MAX];
    const int32_t kind = ResolveLayerName(path, ArgText(TI_ICON));
    if (kind < 0) return -1;
    const TreeNode* node = FindTreeNode(g_layerRoot, path, kind == 1 ? 1 : 0);
    // A layer that does not exist changes nothing at all.
    if (!node || !node->data) return 0;
    icon = static_cast<const LayerRecord*>(node->data);
  }
  if (ArgGiven(TI_TOOLTIP)) CopyTooltip(ArgText(TI_TOOLTIP));
  if (ArgGiven(TI_SHOW)) {
    if (ArgInt(TI_SHOW, 0) == 1) {
      ShowTrayIcon(icon);
    } else {
      RemoveTrayIcon();
    }
  }
  if (ArgGiven(TI_MENU)) {
    char path[OBJECT_PATH_MAX];
    const int32_t kind = ResolveObjectPath(path, ArgText(TI_MENU), g_menuPath, 0);
    if (kind < 0) return -1;
    // A menu that does not exist is ignored: the last one built stays.
    if (TreeNode* node = FindTreeNode(g_menuRoot, path, kind == 1 ? 1 : 0)) BuildPopupSet(MENU_SET_TRAY, node);
  }
  return 0;
}

void RemoveTrayIcon() {
  std::lock_guard<std::mutex> g(g_trayLock);
  if (g_trayShown == 0) return;
  g_trayShown = 0;
  g_trayServices.remove();
  g_customIcon.clear();
}

TrayIconState CurrentTrayIconState() {
  std::lock_guard<std::mutex> g(g_trayLock);
  return {g_tooltip, g_trayShown, g_customIcon};
}

void ResetTrayIconState() {
  std::lock_guard<std::mutex> g(g_trayLock);
  g_tooltip[0] = 0;
  g_trayShown = 0;
  g_customIcon.clear();
}

void InstallTrayCommands() {
  SetCommandHandler(CMD_TRAY_ICON, CmdTrayIcon);
  // The item's D-Bus calls are answered while a menu is open too.
  g_menuLoopDesktopPump = PumpDesktopEvents;
}
