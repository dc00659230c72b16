#include "platform/tray.h"

#define G_DISABLE_CAST_CHECKS
#include <dlfcn.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/desktop_loop.h"
#include "platform/syslib.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

// GIO is opened with the first tray item (or the first message served), not
// linked: it and the libraries under it (GModule, libmount, libblkid,
// SELinux's) would otherwise be loaded and relocated at every start of a game
// that shows no tray icon. GLib's and GObject's entries are found through
// GIO's handle too (GIO depends on them), and the desktop loop starts turning
// with it. Each entry has the type its header declares, so every call is
// still checked when this file compiles; the one object cast and the variant
// type strings (all written here) are unchecked C casts
// (G_DISABLE_CAST_CHECKS), since the checked forms call GLib directly.
#define KT_GIO_CALLS(X) \
  X(g_bus_own_name_on_connection) X(g_bus_unown_name) X(g_bus_unwatch_name) X(g_bus_watch_name_on_connection) \
  X(g_dbus_address_escape_value) X(g_dbus_connection_call) X(g_dbus_connection_call_finish) \
  X(g_dbus_connection_close_sync) X(g_dbus_connection_emit_signal) X(g_dbus_connection_flush_sync) \
  X(g_dbus_connection_is_closed) X(g_dbus_connection_new_for_address_sync) \
  X(g_dbus_connection_register_object) X(g_dbus_connection_set_exit_on_close) \
  X(g_dbus_connection_unregister_object) X(g_dbus_error_quark) X(g_dbus_interface_info_lookup_method) \
  X(g_dbus_interface_info_lookup_property) X(g_dbus_message_get_body) X(g_dbus_message_get_interface) \
  X(g_dbus_message_get_member) X(g_dbus_message_get_message_type) X(g_dbus_message_get_path) \
  X(g_dbus_message_get_serial) X(g_dbus_message_new_method_error_literal) X(g_dbus_message_new_method_reply) \
  X(g_dbus_message_set_body) X(g_dbus_method_invocation_return_value) X(g_dbus_node_info_generate_xml) \
  X(g_dbus_node_info_lookup_interface) X(g_dbus_node_info_new_for_xml) X(g_free) X(g_object_unref) X(g_set_error) \
  X(g_string_free) X(g_string_new) X(g_variant_builder_add) X(g_variant_builder_end) X(g_variant_builder_init) \
  X(g_variant_get) X(g_variant_is_of_type) X(g_variant_new) X(g_variant_new_boolean) X(g_variant_new_fixed_array) \
  X(g_variant_new_int32) X(g_variant_new_string) X(g_variant_type_equal) X(g_variant_unref)

struct GioCalls {
#define KT_GIO_FIELD(name) decltype(&::name) name;
  KT_GIO_CALLS(KT_GIO_FIELD)
#undef KT_GIO_FIELD
};

GioCalls g_gio{};

bool LoadGioOnce() {
  // Global, as a linked GIO would be: the modules GIO loads itself find it.
  void* handle = OpenSystemLibrary("libgio-2.0.so.0", RTLD_NOW | RTLD_GLOBAL, "the tray icon needs");
  if (!handle) return false;
  GioCalls calls{};
  bool complete = true;
  auto find = [&](const char* name, auto* slot) {
    complete &= FillSystemLibrarySlot(&handle, 1, "libgio-2.0.so.0", name, slot);
  };
#define KT_GIO_FIND(name) find(#name, &calls.name);
  KT_GIO_CALLS(KT_GIO_FIND)
#undef KT_GIO_FIND
  if (!complete) return false;
  g_gio = calls;
  EnableDesktopLoop(handle);
  return true;
}

// True once GIO is loaded; the first call loads it (it stays loaded).
// Thread-safe.
bool LoadGio() {
  static const bool loaded = LoadGioOnce();
  return loaded;
}

constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";
constexpr char kIntrospectableInterface[] = "org.freedesktop.DBus.Introspectable";
constexpr int32_t kCustomIconSize = 16;
constexpr int32_t kProgramIconSize = 32;

// No Menu property: hosts then call ContextMenu, and the game opens its own
// popup at the pointer.
constexpr char kIntrospection[] =
    "<node>"
    " <interface name='org.kde.StatusNotifierItem'>"
    "  <property name='Category' type='s' access='read'/>"
    "  <property name='Id' type='s' access='read'/>"
    "  <property name='Title' type='s' access='read'/>"
    "  <property name='Status' type='s' access='read'/>"
    "  <property name='WindowId' type='i' access='read'/>"
    "  <property name='IconName' type='s' access='read'/>"
    "  <property name='IconPixmap' type='a(iiay)' access='read'/>"
    "  <property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "  <property name='ItemIsMenu' type='b' access='read'/>"
    "  <method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "  <method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "  <method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "  <method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "  <signal name='NewTitle'/>"
    "  <signal name='NewIcon'/>"
    "  <signal name='NewToolTip'/>"
    "  <signal name='NewStatus'><arg name='status' type='s'/></signal>"
    " </interface>"
    "</node>";

// Main thread only (the GDBus handlers run there too, from the default
// context).
struct Item {
  TrayItemState state;
  GDBusConnection* bus = nullptr;
  guint registration = 0;  // the exported object
  guint owner = 0;         // the name request
  guint watch = 0;         // the watcher's presence
  std::string busName;
};
Item g_item;

GDBusNodeInfo* NodeInfo() {
  if (!LoadGio()) return nullptr;
  static GDBusNodeInfo* info = g_gio.g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

GDBusInterfaceInfo* ItemInfo() {
  GDBusNodeInfo* node = NodeInfo();
  return node ? g_gio.g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// The texts of the state as UTF-8, with a character that does not convert
// replaced: a host shows what it can.
GVariant* Utf8String(const std::string& cp932) { return g_gio.g_variant_new_string(Cp932ToUtf8Lossy(cp932).c_str()); }

// IconPixmap: ARGB in network byte order. A picture whose alpha is zero
// everywhere is opaque (a 32-bit picture without alpha).
GVariant* IconPixmap() {
  std::vector<uint8_t> argb;
  int32_t size = 0;
  const std::vector<uint8_t>& bgra = g_item.state.iconBgra;
  if (bgra.size() == static_cast<size_t>(kCustomIconSize * kCustomIconSize * 4)) {
    size = kCustomIconSize;
    bool anyAlpha = false;
    for (size_t i = 3; i < bgra.size(); i += 4) anyAlpha = anyAlpha || bgra[i] != 0;
    argb.resize(bgra.size());
    for (size_t i = 0; i < bgra.size(); i += 4) {
      argb[i] = anyAlpha ? bgra[i + 3] : 0xFF;
      argb[i + 1] = bgra[i + 2];
      argb[i + 2] = bgra[i + 1];
      argb[i + 3] = bgra[i];
    }
  } else {
    size = kProgramIconSize;
    const uint32_t* pixels = ProgramIconPixels();
    argb.resize(static_cast<size_t>(size * size * 4));
    for (int32_t i = 0; i < size * size; ++i) {
      const uint32_t p = pixels[i];
      argb[i * 4] = static_cast<uint8_t>(p >> 24);
      argb[i * 4 + 1] = static_cast<uint8_t>(p >> 16);
      argb[i * 4 + 2] = static_cast<uint8_t>(p >> 8);
      argb[i * 4 + 3] = static_cast<uint8_t>(p);
    }
  }
  GVariantBuilder builder;
  g_gio.g_variant_builder_init(&builder, reinterpret_cast<const GVariantType*>("a(iiay)"));
  GVariant* bytes = g_gio.g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  g_gio.g_variant_builder_add(&builder, "(ii@ay)", size, size, bytes);
  return g_gio.g_variant_builder_end(&builder);
}

// One property of the item; null for a name the item does not have.
GVariant* ItemProperty(std::string_view name) {
  if (name == "Category") return g_gio.g_variant_new_string("ApplicationStatus");
  if (name == "Status") return g_gio.g_variant_new_string("Active");
  if (name == "Id") return Utf8String(g_item.state.id);
  if (name == "Title") return Utf8String(g_item.state.title);
  if (name == "IconName") return g_gio.g_variant_new_string("");
  if (name == "IconPixmap") return IconPixmap();
  if (name == "ToolTip") {
    const std::string text = Cp932ToUtf8Lossy(g_item.state.tooltip);
    return g_gio.g_variant_new("(sa(iiay)ss)", "", nullptr, text.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_gio.g_variant_new_boolean(FALSE);
  if (name == "WindowId") return g_gio.g_variant_new_int32(0);
  return nullptr;
}

// A method of the item (its arguments already checked). The reply goes out
// before the engine acts: the call only posts the tray message, so a host
// waiting for the answer never waits on a menu the game opens.
void ItemMethod(std::string_view method) {
  int64_t mouse = 0;
  if (method == "Activate") mouse = WM_LBUTTONDOWN;
  if (method == "ContextMenu") mouse = WM_RBUTTONUP;
  if (mouse == 0 || g_item.state.window == 0) return;
  PostEngineMessage(g_item.state.window, g_item.state.callbackMessage, g_item.state.iconId, mouse);
}

void OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                  GDBusMethodInvocation* invocation, gpointer) {
  ItemMethod(method);
  g_gio.g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                        GError** error, gpointer) {
  GVariant* value = ItemProperty(name);
  if (!value)
    g_gio.g_set_error(error, g_gio.g_dbus_error_quark(), G_DBUS_ERROR_INVALID_ARGS, "No such property '%s'", name);
  return value;
}

const GDBusInterfaceVTable kItemVTable = {OnMethodCall, OnGetProperty, nullptr, {}};

void OnRegistered(GObject* source, GAsyncResult* result, gpointer) {
  // A watcher that refuses leaves the item on the bus, unseen.
  GVariant* reply = g_gio.g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) g_gio.g_variant_unref(reply);
}

// The watcher appeared (at the start, or again after it went): the item
// tells it its name.
void OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer) {
  if (g_item.busName.empty()) return;
  g_gio.g_dbus_connection_call(bus, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_gio.g_variant_new("(s)", g_item.busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, OnRegistered, nullptr);
}

void OnNameAcquired(GDBusConnection* bus, const gchar*, gpointer) {
  if (g_item.watch != 0) return;
  g_item.watch = g_gio.g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                OnWatcherAppeared, nullptr, nullptr, nullptr);
}

bool AddressStartsABus(std::string_view address) {
  // A list of addresses is tried in order: any "autolaunch:" among them
  // could start a bus.
  size_t start = 0;
  while (start <= address.size()) {
    size_t end = address.find(';', start);
    if (end == std::string_view::npos) end = address.size();
    if (address.substr(start, end - start).starts_with("autolaunch:")) return true;
    start = end + 1;
  }
  return false;
}

bool OpenBus() {
  // A bus that went away (its daemon ended) is given up for a new one.
  if (g_item.bus && g_gio.g_dbus_connection_is_closed(g_item.bus)) {
    g_gio.g_object_unref(g_item.bus);
    g_item.bus = nullptr;
  }
  if (g_item.bus) return true;
  const std::string address = SessionBusAddress();
  if (address.empty()) return false;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_item.bus = g_gio.g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, nullptr);
  if (!g_item.bus) return false;
  // The engine decides when the program ends, not the bus.
  g_gio.g_dbus_connection_set_exit_on_close(g_item.bus, FALSE);
  return true;
}

void Unexport() {
  if (g_item.watch != 0) g_gio.g_bus_unwatch_name(g_item.watch);
  if (g_item.owner != 0) g_gio.g_bus_unown_name(g_item.owner);
  if (g_item.registration != 0 && g_item.bus) g_gio.g_dbus_connection_unregister_object(g_item.bus, g_item.registration);
  g_item.watch = g_item.owner = g_item.registration = 0;
}

void AddOnMain(const TrayItemState& state) {
  g_item.state = state;
  Unexport();
  GDBusInterfaceInfo* info = ItemInfo();
  if (!info || !OpenBus()) return;
  g_item.busName = PlatformTrayBusName();
  g_item.registration =
      g_gio.g_dbus_connection_register_object(g_item.bus, kItemPath, info, &kItemVTable, nullptr, nullptr, nullptr);
  if (g_item.registration == 0) return;
  g_item.owner = g_gio.g_bus_own_name_on_connection(g_item.bus, g_item.busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              OnNameAcquired, nullptr, nullptr, nullptr);
}

void Emit(const char* signal) {
  g_gio.g_dbus_connection_emit_signal(g_item.bus, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

void ModifyOnMain(const TrayItemState& state) {
  g_item.state = state;
  if (!g_item.bus || g_item.registration == 0) return;
  Emit("NewIcon");
  Emit("NewToolTip");
  Emit("NewTitle");
}

void RemoveOnMain() {
  Unexport();
  // The release of the name goes out now, not when the connection next
  // writes.
  if (g_item.bus) g_gio.g_dbus_connection_flush_sync(g_item.bus, nullptr, nullptr);
}

void CloseOnMain() {
  Unexport();
  if (!g_item.bus) return;
  g_gio.g_dbus_connection_close_sync(g_item.bus, nullptr, nullptr);
  g_gio.g_object_unref(g_item.bus);
  g_item.bus = nullptr;
}

void Add(const TrayItemState& item) {
  RunOnMainThread([item] { AddOnMain(item); }, false);
}
void Modify(const TrayItemState& item) {
  RunOnMainThread([item] { ModifyOnMain(item); }, false);
}
void Remove() { RunOnMainThread(RemoveOnMain, false); }
void Close() { RunOnMainThread(CloseOnMain, false); }

// The reply to a call GDBus would refuse before any handler.
GDBusMessage* ErrorReply(GDBusMessage* call, const char* name, const char* text) {
  return g_gio.g_dbus_message_new_method_error_literal(call, name, text);
}

GDBusMessage* ValueReply(GDBusMessage* call, GVariant* body) {
  GDBusMessage* reply = g_gio.g_dbus_message_new_method_reply(call);
  if (body) g_gio.g_dbus_message_set_body(reply, body);
  return reply;
}

// The message's argument signature, "()" without a body, as GDBus compares
// it with the method's.
bool BodyIs(GDBusMessage* call, const char* type) {
  GVariant* body = g_gio.g_dbus_message_get_body(call);
  const auto* want = reinterpret_cast<const GVariantType*>(type);
  return body ? g_gio.g_variant_is_of_type(body, want) : g_gio.g_variant_type_equal(want, G_VARIANT_TYPE_UNIT);
}

GDBusMessage* ServeProperties(GDBusMessage* call, std::string_view member) {
  GVariant* body = g_gio.g_dbus_message_get_body(call);
  if (member == "Get" && BodyIs(call, "(ss)")) {
    const gchar *interface = nullptr, *name = nullptr;
    g_gio.g_variant_get(body, "(&s&s)", &interface, &name);
    if (std::string_view(interface) != kItemInterface)
      return ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs", "No such interface");
    if (!g_gio.g_dbus_interface_info_lookup_property(ItemInfo(), name))
      return ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
    GVariant* value = ItemProperty(name);
    if (!value) return ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs", "No such property");
    return ValueReply(call, g_gio.g_variant_new("(v)", value));
  }
  if (member == "GetAll" && BodyIs(call, "(s)")) {
    const gchar* interface = nullptr;
    g_gio.g_variant_get(body, "(&s)", &interface);
    if (std::string_view(interface) != kItemInterface)
      return ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs", "No such interface");
    GVariantBuilder all;
    g_gio.g_variant_builder_init(&all, reinterpret_cast<const GVariantType*>("a{sv}"));
    for (GDBusPropertyInfo** p = ItemInfo()->properties; p && *p; ++p) {
      if (GVariant* value = ItemProperty((*p)->name)) g_gio.g_variant_builder_add(&all, "{sv}", (*p)->name, value);
    }
    return ValueReply(call, g_gio.g_variant_new("(a{sv})", &all));
  }
  if (member == "Set" && BodyIs(call, "(ssv)"))
    return ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs", "Property is not writable");
  if (member == "Get" || member == "GetAll" || member == "Set")
    return ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs", "Wrong arguments");
  return ErrorReply(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
}

}  // namespace

TrayServices g_trayServices = {Add, Modify, Remove, Close};
const TrayServices kPlatformTrayServices = {Add, Modify, Remove, Close};

bool PlatformTrayItemExported() { return g_item.bus && g_item.registration != 0; }

std::string PlatformTrayBusName() {
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
}

std::string SessionBusAddress() {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return AddressStartsABus(address) ? std::string() : std::string(address);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || !LoadGio()) return {};
  gchar* escaped = g_gio.g_dbus_address_escape_value(socket.c_str());
  std::string result = std::string("unix:path=") + escaped;
  g_gio.g_free(escaped);
  return result;
}

GDBusMessage* ServeTrayMessage(GDBusMessage* call) {
  // A call without a serial could not be answered.
  if (!call || !LoadGio() || g_gio.g_dbus_message_get_message_type(call) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_gio.g_dbus_message_get_serial(call) == 0)
    return nullptr;
  GDBusInterfaceInfo* info = ItemInfo();
  if (!info) return nullptr;
  const gchar* path = g_gio.g_dbus_message_get_path(call);
  const gchar* interface = g_gio.g_dbus_message_get_interface(call);
  const gchar* member = g_gio.g_dbus_message_get_member(call);
  if (!path || !member || std::string_view(path) != kItemPath)
    return ErrorReply(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such object");
  const std::string_view iface = interface ? interface : "";
  if (iface == kPropertiesInterface) return ServeProperties(call, member);
  if (iface == kIntrospectableInterface) {
    if (std::string_view(member) != "Introspect" || !BodyIs(call, "()"))
      return ErrorReply(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
    GString* xml = g_gio.g_string_new(nullptr);
    g_gio.g_dbus_node_info_generate_xml(NodeInfo(), 0, xml);
    GDBusMessage* reply = ValueReply(call, g_gio.g_variant_new("(s)", xml->str));
    g_gio.g_string_free(xml, TRUE);
    return reply;
  }
  if (iface != kItemInterface)
    return ErrorReply(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such interface");
  GDBusMethodInfo* method = g_gio.g_dbus_interface_info_lookup_method(info, member);
  if (!method) return ErrorReply(call, "org.freedesktop.DBus.Error.UnknownMethod", "No such method");
  std::string signature = "(";
  for (GDBusArgInfo** a = method->in_args; a && *a; ++a) signature += (*a)->signature;
  signature += ")";
  if (!BodyIs(call, signature.c_str()))
    return ErrorReply(call, "org.freedesktop.DBus.Error.InvalidArgs", "Wrong arguments");
  ItemMethod(member);
  return ValueReply(call, nullptr);
}
