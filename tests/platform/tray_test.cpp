// The tray item's side of D-Bus without a bus: which session bus it would
// use, and what its dispatcher answers to the calls a host makes (the same
// handlers and argument checks the exported object serves on the bus; the
// item on a real bus is driven in tests/e2e/tray_run_test.cpp).
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/text.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "support/test_platform.h"

namespace {

// Sets or unsets an environment variable for the life of the object.
struct EnvVar {
  // Remembers whether the variable existed and its old value before changing it, so the destructor
  // puts back exactly that state, including leaving it unset.
  EnvVar(const char* name, const char* value) : name(name) {
    const char* old = getenv(name);
    had = old != nullptr;
    if (had) saved = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    if (had) {
      setenv(name, saved.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  const char* name;
  bool had = false;
  std::string saved;
};

// A listening Unix socket at a path (what a running bus leaves).
struct Socket {
  explicit Socket(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf cuts a path too long for sun_path instead of overflowing it; bind creates the
    // socket file at the path.
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Socket() { close(fd); }
  int fd = -1;
};

}  // namespace

// An address is used as given unless it names autolaunch anywhere; without an address, unset or
// empty, only a socket named bus in the runtime folder counts, while a plain file there, an empty
// folder or no runtime folder gives the empty string.
TEST(TrayBus, OnlyABusThatRunsIsUsedNeverOneThatWouldStart) {
  TempFolder withSocket, withFile, empty;
  Socket bus(withSocket.path + "/bus");
  withFile.Write("bus", std::string("not a socket"));
  const struct {
    const char* address;  // null: unset
    std::string runtime;
    std::string expected;
  } rows[] = {
      {"unix:path=/run/user/1000/bus", empty.path, "unix:path=/run/user/1000/bus"},
      {"unix:abstract=/tmp/dbus-x,guid=1", "", "unix:abstract=/tmp/dbus-x,guid=1"},
      {"autolaunch:", withSocket.path, ""},
      {"unix:path=/nowhere;autolaunch:scope=x", withSocket.path, ""},
      {"", withSocket.path, "unix:path=" + withSocket.path + "/bus"},
      {nullptr, withSocket.path, "unix:path=" + withSocket.path + "/bus"},
      {nullptr, withFile.path, ""},
      {nullptr, empty.path, ""},
      {nullptr, "", ""},
  };
  for (const auto& r : rows) {
    // Declared inside the loop so both variables are restored at the end of each row, before the
    // next row sets them again.
    EnvVar address("DBUS_SESSION_BUS_ADDRESS", r.address);
    EnvVar runtime("XDG_RUNTIME_DIR", r.runtime.empty() ? nullptr : r.runtime.c_str());
    EXPECT_EQ(SessionBusAddress(), r.expected) << (r.address ? r.address : "<unset>") << " " << r.runtime;
  }
}

// Each test starts from one tray item registered with a known window, icon id, callback message, a
// 16 by 16 icon and CP932 tooltip and title, and removes it afterwards.
struct TrayDispatch : ::testing::Test {
  void SetUp() override {
    ClearEngineMessages();
    TrayItemState item;
    item.window = 7;
    item.iconId = 123;
    item.callbackMessage = WM_USER + 10;
    for (int i = 0; i < 16 * 16; ++i) {
      // Blue runs 0 to 255 with the pixel index so pixels can be told apart; only the first pixel
      // has alpha 0x80, the rest are opaque.
      const uint8_t bgra[4] = {static_cast<uint8_t>(i), 0x20, 0x30, static_cast<uint8_t>(i == 0 ? 0x80 : 0xFF)};
      item.iconBgra.insert(item.iconBgra.end(), bgra, bgra + 4);
    }
    item.tooltip = Utf8ToCp932Lossy("ツールチップ");
    item.title = Utf8ToCp932Lossy("ゲーム");
    item.id = ":game";
    // No bus: the item keeps the state and stays off the desktop.
    EnvVar address("DBUS_SESSION_BUS_ADDRESS", "autolaunch:");
    // The address still names autolaunch here, so the item is added without a bus and the
    // dispatcher is tested directly.
    g_trayServices.add(item);
    ASSERT_FALSE(PlatformTrayItemExported());
  }
  void TearDown() override {
    g_trayServices.remove();
    ClearEngineMessages();
  }
  // Calls a method of the dispatcher; the reply (owned by the test).
  static GDBusMessage* Call(const char* interface, const char* method, GVariant* body,
                            const char* path = "/StatusNotifierItem") {
    // The call gets a serial like a message from the bus; ServeTrayMessage answers it directly,
    // and the call is released once the reply is back.
    GDBusMessage* call = g_dbus_message_new_method_call(":1.5", path, interface, method);
    g_dbus_message_set_serial(call, 1);
    if (body) g_dbus_message_set_body(call, body);
    GDBusMessage* reply = ServeTrayMessage(call);
    g_object_unref(call);
    return reply;
  }
  // A property's value through Properties.Get; null on an error reply.
  static GVariant* Property(const char* name) {
    GDBusMessage* reply = Call("org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    GVariant* value = nullptr;
    // Only a method return carries a value; an error reply, or none, yields null, and the reply is
    // freed either way.
    if (reply && g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN)
      g_variant_get(g_dbus_message_get_body(reply), "(v)", &value);
    if (reply) g_object_unref(reply);
    return value;
  }
  static std::string ErrorName(GDBusMessage* reply) {
    // Anything but an error reply gives the empty string; the reply is consumed here so callers
    // can pass the result of Call straight in.
    std::string name = reply && g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR
                           ? g_dbus_message_get_error_name(reply)
                           : "";
    if (reply) g_object_unref(reply);
    return name;
  }
};

TEST_F(TrayDispatch, PropertiesAreServedInTheHostsFormats) {
  // IconPixmap is an array of (width, height, bytes); one entry is served for the one picture.
  GVariant* icon = Property("IconPixmap");
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(g_variant_n_children(icon), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(icon, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  gsize n = 0;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  // Pixel 0 in BGRA is 00 20 30 80 and comes out as 80 30 20 00; pixel 1, 01 20 30 FF, comes out
  // as FF 30 20 01.
  ASSERT_EQ(n, 16u * 16u * 4u);
  // ARGB in network order from BGRA rows.
  EXPECT_EQ(std::vector<uint8_t>(argb, argb + 8), (std::vector<uint8_t>{0x80, 0x30, 0x20, 0, 0xFF, 0x30, 0x20, 1}));
  g_variant_unref(bytes);
  g_variant_unref(icon);

  GVariant* tip = Property("ToolTip");
  ASSERT_NE(tip, nullptr);
  gchar* printed = g_variant_print(tip, TRUE);
  // The tooltip is served as (icon name, icon pixmaps, title, text), with the item's tooltip
  // converted back to UTF-8 in the third field.
  EXPECT_STREQ(printed, "('', @a(iiay) [], 'ツールチップ', '')");
  g_free(printed);
  g_variant_unref(tip);

  const struct {
    const char* name;
    const char* printed;
  } rows[] = {{"Category", "'ApplicationStatus'"}, {"Status", "'Active'"}, {"Id", "':game'"},
              {"Title", "'ゲーム'"},                 {"IconName", "''"},     {"ItemIsMenu", "false"},
              {"WindowId", "0"}};
  for (const auto& r : rows) {
    GVariant* v = Property(r.name);
    ASSERT_NE(v, nullptr) << r.name;
    gchar* p = g_variant_print(v, FALSE);
    EXPECT_STREQ(p, r.printed) << r.name;
    g_free(p);
    g_variant_unref(v);
  }
  // Menu is not served, so its Get is an error reply and Property gives null.
  EXPECT_EQ(Property("Menu"), nullptr);
}

TEST_F(TrayDispatch, AllZeroAlphaIsAnOpaqueIconAndNoPictureIsTheProgramsIcon) {
  // Every pixel has colour 0x40 and alpha 0; the served pixmap must have alpha 0xFF on the first
  // and last pixel, so an icon with no alpha at all shows opaque.
  TrayItemState item;
  item.iconBgra.assign(16 * 16 * 4, 0x40);
  for (size_t i = 3; i < item.iconBgra.size(); i += 4) item.iconBgra[i] = 0;
  g_trayServices.modify(item);
  GVariant* icon = Property("IconPixmap");
  ASSERT_NE(icon, nullptr);
  GVariant* bytes = nullptr;
  gint32 w = 0, h = 0;
  g_variant_get_child(icon, 0, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 16u * 16u * 4u);
  EXPECT_EQ(argb[0], 0xFF);
  EXPECT_EQ(argb[n - 4], 0xFF);
  g_variant_unref(bytes);
  g_variant_unref(icon);

  // An empty state has no picture, so the pixmap falls back to the program's 32 by 32 icon, whose
  // first pixel's top two bytes must be the first two bytes served.
  g_trayServices.modify(TrayItemState{});
  icon = Property("IconPixmap");
  ASSERT_NE(icon, nullptr);
  g_variant_get_child(icon, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 32u * 32u * 4u);
  const uint32_t first = ProgramIconPixels()[0];
  EXPECT_EQ(argb[0], first >> 24);
  EXPECT_EQ(argb[1], (first >> 16) & 0xFF);
  g_variant_unref(bytes);
  g_variant_unref(icon);
}

// A wrong argument signature, or none, is InvalidArgs, as are Set and a Get whose argument is not
// (ss); unknown methods and interfaces are UnknownMethod; GetAll and Introspect get a plain reply.
TEST_F(TrayDispatch, ClicksBecomeTheTrayMessageAndBadCallsAreRefused) {
  const struct {
    const char* interface;
    const char* method;
    GVariant* body;
    std::string error;  // "" for a plain reply
    int64_t posted;     // the lParam posted; 0: nothing
  } rows[] = {
      {"org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 10, 20), "", WM_LBUTTONDOWN},
      {"org.kde.StatusNotifierItem", "ContextMenu", g_variant_new("(ii)", 5, 6), "", WM_RBUTTONUP},
      {"org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 5, 6), "", 0},
      {"org.kde.StatusNotifierItem", "Scroll", g_variant_new("(is)", 1, "vertical"), "", 0},
      {"org.kde.StatusNotifierItem", "Activate", g_variant_new("(i)", 10), "org.freedesktop.DBus.Error.InvalidArgs",
       0},
      {"org.kde.StatusNotifierItem", "Activate", nullptr, "org.freedesktop.DBus.Error.InvalidArgs", 0},
      {"org.kde.StatusNotifierItem", "Quit", nullptr, "org.freedesktop.DBus.Error.UnknownMethod", 0},
      {"org.example.Other", "Activate", g_variant_new("(ii)", 1, 2), "org.freedesktop.DBus.Error.UnknownMethod", 0},
      {"org.freedesktop.DBus.Properties", "Set",
       g_variant_new("(ssv)", "org.kde.StatusNotifierItem", "Status", g_variant_new_string("x")),
       "org.freedesktop.DBus.Error.InvalidArgs", 0},
      {"org.freedesktop.DBus.Properties", "Get", g_variant_new("(s)", "x"), "org.freedesktop.DBus.Error.InvalidArgs",
       0},
      {"org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", "org.kde.StatusNotifierItem"), "", 0},
      {"org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "", 0},
  };
  for (const auto& r : rows) {
    // Each row starts from an empty engine queue, so any message taken below came from this one
    // call.
    ClearEngineMessages();
    EXPECT_EQ(ErrorName(Call(r.interface, r.method, r.body)), r.error) << r.interface << "." << r.method;
    EngineMessage m{};
    // Activate posts WM_LBUTTONDOWN and ContextMenu WM_RBUTTONUP as lParam to the item's window,
    // with the callback message and the icon id as wParam; every other call, and each refused one,
    // posts nothing.
    const bool posted = TakeEngineMessage(&m);
    EXPECT_EQ(posted, r.posted != 0) << r.method;
    if (posted) {
      EXPECT_EQ(m.window, 7u);
      EXPECT_EQ(m.message, static_cast<uint32_t>(WM_USER + 10));
      EXPECT_EQ(m.wParam, 123u);
      EXPECT_EQ(m.lParam, r.posted);
    }
  }
  // Another object path.
  EXPECT_NE(ErrorName(Call("org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 1, 2), "/Other")), "");
}
