// The real program's tray item on a private session bus (a dbus-daemon of
// the test's own) and a private X server with openbox. The test plays the
// host's watcher: it records the item's registrations (also after the
// watcher went and came back), reads the item's properties through the bus,
// clicks it as a host does, and sees command 100 take the name off the bus.
// Without a bus the same game runs and ends the same way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"
#include "platform/text.h"
#include "support/test_platform.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

using namespace std::chrono_literals;

namespace {

const char kTooltipUtf8[] = "ツールチップ";

// A session bus of the test's own: dbus-daemon started without a fork,
// its address read from its output; ended with the test.
struct SessionBus {
  pid_t pid = -1;
  std::string address;
  SessionBus() {
    int out[2];
    if (pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(out[1], 1);
      // Its complaints about limits it may not raise are no test's concern.
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, 2);
      close(out[0]);
      close(out[1]);
      const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
      execvp(argv[0], const_cast<char* const*>(argv));
      _exit(127);
    }
    close(out[1]);
    const auto end = std::chrono::steady_clock::now() + kWaitLimit;
    std::string line;
    while (pid > 0 && std::chrono::steady_clock::now() < end && line.find('\n') == std::string::npos) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t eol = line.find('\n');
    if (eol != std::string::npos) address = line.substr(0, eol);
  }
  ~SessionBus() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

// The host's watcher: owns "org.kde.StatusNotifierWatcher" on the bus and
// records the names items register. Its object is served by a GLib loop on
// a thread of its own; the test thread makes its calls synchronously.
struct Watcher {
  explicit Watcher(const std::string& address) {
    thread = std::thread([this, address] { Serve(address); });
    std::unique_lock<std::mutex> g(lock);
    changed.wait(g, [this] { return ready; });
  }
  ~Watcher() {
    if (loop) g_main_loop_quit(loop);
    thread.join();
  }
  std::vector<std::string> Registrations() {
    std::lock_guard<std::mutex> g(lock);
    return registrations;
  }
  // Takes the watcher's name off the bus, or puts it back.
  bool Own(bool own) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        own ? "RequestName" : "ReleaseName",
        own ? g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u)
            : g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
  bool HasOwner(const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has;
  }
  // A property of the item; null when the call failed.
  GVariant* Property(const std::string& item, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  bool Call(const std::string& item, const char* method, int32_t x, int32_t y) {
    GVariant* reply = g_dbus_connection_call_sync(bus, item.c_str(), "/StatusNotifierItem",
                                                  "org.kde.StatusNotifierItem", method, g_variant_new("(ii)", x, y),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Watcher*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* name = nullptr;
      g_variant_get(parameters, "(&s)", &name);
      std::lock_guard<std::mutex> g(self->lock);
      self->registrations.push_back(name);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  void Serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
    if (bus && info)
      g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
    loop = g_main_loop_new(context, FALSE);
    const bool owned = bus && Own(true);
    {
      std::lock_guard<std::mutex> g(lock);
      ready = true;
      serving = owned;
    }
    changed.notify_all();
    g_main_loop_run(loop);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    if (info) g_dbus_node_info_unref(info);
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

 public:
  GDBusConnection* bus = nullptr;
  bool serving = false;

 private:
  std::thread thread;
  GMainLoop* loop = nullptr;
  std::mutex lock;
  std::condition_variable changed;
  bool ready = false;
  std::vector<std::string> registrations;
};

// Runs `gdbus call` on the bus for one property; its output.
std::string GdbusProperty(const std::string& address, const std::string& item, const char* name) {
  TempFolder dir;
  const std::string outPath = dir.path + "/out.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!freopen(outPath.c_str(), "w", stdout)) _exit(126);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    const char* argv[] = {"gdbus", "call", "--session", "--dest", item.c_str(), "--object-path",
                          "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierItem", name, nullptr};
    execvp(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  if (WaitExit(pid) != 0) return "";
  return ReadRealFile(outPath);
}

Window ActiveWindow(Display* d) {
  const auto active = PropertyItems(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW");
  return active.size() == 1 ? static_cast<Window>(active[0]) : 0;
}

// Shows the tray icon from a 16 x 16 layer with a Japanese tooltip and the
// tray menu "tray/" (ids 101 and 102). Once the second item was chosen it
// writes the save file "chosen"; key 1 removes the icon (and writes the
// running mark), key 2 ends the game.
// `threaded`: "threaded=0" or "threaded=1" (the command then runs on the
// frame thread and hands the item to the main thread).
std::string TrayGame(const std::string& threaded = "threaded=0") {
  return R"(config width=320 height=240 title="e2e tray" sound=0 show=1 framed=1 )" + threaded + R"(
keymap identity
var 132 int global
var 330 int global
var 331 int global
var 1000 int global init 0 as chosen
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="icon", z=1, image="", width=16, height=16
  imageop path="icon", fillcolor=1, level=0xFF102030
  menuitem path="tray/", caption="Tray", order=1
  menuitem path="tray/a", caption="One", order=1, id=101
  menuitem path="tray/b", caption="Two", order=2, id=102
  trayicon show=1, tooltip=")" + Utf8ToCp932Lossy(kTooltipUtf8) + R"(", icon="icon", menu="tray/"
label shown
  wait frames=1
  if chosen == 0 && $132 == 102
    chosen = 1
    savedata file="chosen"
  end
  if $330 == 0
    goto shown
  end
  trayicon show=0
)" + kRunningMarkLine + R"(
label removed
  wait frames=1
  if $331 == 0
    goto removed
  end
  exit
)";
}

void ServeAHost(const std::string& threaded) {
  SCOPED_TRACE(threaded);
  XServer x(800, 600);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  SessionBus session;
  ASSERT_FALSE(session.address.empty()) << "dbus-daemon did not start";
  Watcher watcher(session.address);
  ASSERT_TRUE(watcher.serving);
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;

  PackedGame g(TrayGame(threaded));
  const fs::path log = fs::path(g.dir.path) / "tray.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display, false, session.address);
  const std::string item = "org.kde.StatusNotifierItem-" + std::to_string(game) + "-1";

  // The item registers with the watcher, and again when the watcher comes
  // back.
  ASSERT_TRUE(WaitFor([&] { return !watcher.Registrations().empty() || !StillRunning(game); }))
      << ReadRealFile(log.string());
  ASSERT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
  EXPECT_EQ(watcher.Registrations(), std::vector<std::string>{item});
  ASSERT_TRUE(watcher.Own(false));
  ASSERT_TRUE(watcher.Own(true));
  EXPECT_TRUE(WaitFor([&] { return watcher.Registrations().size() == 2; }));
  EXPECT_EQ(watcher.Registrations(), (std::vector<std::string>{item, item}));

  // The icon is the layer's 16 x 16 pixels, ARGB in network order.
  GVariant* icon = watcher.Property(item, "IconPixmap");
  ASSERT_NE(icon, nullptr);
  ASSERT_EQ(g_variant_n_children(icon), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(icon, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  gsize n = 0;
  const auto* argb = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 16u * 16u * 4u);
  for (gsize i = 0; i < n; i += 4) {
    ASSERT_EQ(argb[i], 0xFF) << i;
    ASSERT_EQ(argb[i + 1], 0x10) << i;
    ASSERT_EQ(argb[i + 2], 0x20) << i;
    ASSERT_EQ(argb[i + 3], 0x30) << i;
  }
  g_variant_unref(bytes);
  g_variant_unref(icon);
  // The tooltip in UTF-8, as a host's own tool reads it.
  EXPECT_EQ(GdbusProperty(session.address, item, "ToolTip"),
            std::string("(<('', @a(iiay) [], '") + kTooltipUtf8 + "', '')>,)\n");

  // Activate brings the game's window forward from a window of the test's.
  const Window main = WaitForViewable(d, kGameWindowClassEnd, [&] { return !StillRunning(game); });
  ASSERT_NE(main, 0u) << ReadRealFile(log.string());
  const Window mine = XCreateSimpleWindow(d, DefaultRootWindow(d), 300, 300, 100, 100, 0, 0, 0);
  XMapWindow(d, mine);
  XSync(d, False);
  ASSERT_TRUE(WaitFor([&] {
    AskToActivate(d, mine);
    return ActiveWindow(d) == mine;
  }));
  EXPECT_TRUE(watcher.Call(item, "Activate", 10, 20));
  EXPECT_TRUE(WaitFor([&] { return ActiveWindow(d) == main; })) << ActiveWindow(d) << " " << main;
  // The context menu opens the tray's popup at the pointer (the host's call
  // is answered before it opens); a click on its second item reaches the
  // script as the item's id.
  MoveTo(d, 200, 150);
  EXPECT_TRUE(watcher.Call(item, "ContextMenu", 30, 40));
  Window menu = 0;
  ASSERT_TRUE(WaitFor([&] { return (menu = OpenMenu(d)) != 0 || !StillRunning(game); })) << ReadRealFile(log.string());
  ASSERT_NE(menu, 0u) << ReadRealFile(log.string());
  const Box m = BoxOf(d, menu);
  EXPECT_EQ(m.x, 200);
  EXPECT_EQ(m.y, 150);
  Click(d, m.x + 10, m.y + 1 + 22 + 11);
  EXPECT_TRUE(WaitForFile(g.game / "save" / "chosen.sd")) << ReadRealFile(log.string());
  EXPECT_TRUE(WaitFor([&] { return OpenMenu(d) == 0; }));

  // Command 100 with 0 takes the name off the bus.
  ASSERT_TRUE(watcher.HasOwner(item));
  EXPECT_TRUE(PressUntil(d, main, 1, [&] { return !watcher.HasOwner(item) || !StillRunning(game); }));
  EXPECT_FALSE(watcher.HasOwner(item));
  EXPECT_TRUE(PressUntil(d, main, 2, [&] { return !StillRunning(game); }));
  EXPECT_EQ(WaitExit(game, 60s), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
  XDestroyWindow(d, mine);
}

}  // namespace

TEST(TrayRun, TheItemServesAHostOnThePrivateBus) { ServeAHost("threaded=0"); }

TEST(TrayRun, TheItemServesAHostFromAThreadedGame) { ServeAHost("threaded=1"); }

TEST(TrayRun, WithoutABusTheGameRunsTheSame) {
  XServer x(800, 600);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Display* d = c.d;
  PackedGame g(TrayGame());
  const fs::path log = fs::path(g.dir.path) / "nobus.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  const Window main = WaitForViewable(d, kGameWindowClassEnd, [&] { return !StillRunning(game); });
  ASSERT_NE(main, 0u) << ReadRealFile(log.string());
  EXPECT_TRUE(PressUntil(d, main, 1, [&] { return fs::exists(RunningMark(g.game)) || !StillRunning(game); }));
  EXPECT_TRUE(PressUntil(d, main, 2, [&] { return !StillRunning(game); }));
  EXPECT_EQ(WaitExit(game, 60s), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}
