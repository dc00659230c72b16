// The tray item's D-Bus dispatcher over arbitrary bytes as one message, the
// way a host's calls reach the item: the bytes parsed by GDBus
// (g_dbus_message_new_from_blob), the message checked and served by the
// item's handlers as for the exported object, the reply serialised (built,
// not sent). A posted click is dropped afterwards. The item shows a custom
// 16 x 16 icon for calls of odd serial numbers and the program's icon for
// the others.
#include <gio/gio.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/messages.h"
#include "platform/tray.h"

namespace {

TrayItemState Item(bool custom) {
  TrayItemState item;
  item.window = 1;
  item.iconId = 123;
  item.callbackMessage = WM_USER + 10;
  if (custom) {
    item.iconBgra.resize(16 * 16 * 4);
    for (size_t i = 0; i < item.iconBgra.size(); ++i) item.iconBgra[i] = static_cast<uint8_t>(i * 31);
  }
  item.tooltip = "\x83\x63\x81\x5B\x83\x8B tip \xff\x81";  // CP932 with a stray lead byte at the end
  item.title = "game \x95\x5c";
  item.id = ":game folder:kestrel";
  return item;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No bus: the item keeps its state and never connects.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  g_trayServices.add(Item(true));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GDBusMessage* call = g_dbus_message_new_from_blob(const_cast<guchar*>(data), size, G_DBUS_CAPABILITY_FLAGS_NONE,
                                                    nullptr);
  if (!call) return 0;
  g_trayServices.modify(Item((g_dbus_message_get_serial(call) & 1) != 0));
  if (GDBusMessage* reply = ServeTrayMessage(call)) {
    gsize length = 0;
    guchar* blob = g_dbus_message_to_blob(reply, &length, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    g_free(blob);
    g_object_unref(reply);
  }
  g_object_unref(call);
  ClearEngineMessages();
  return 0;
}
