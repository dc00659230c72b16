// The real program on a packed game: start-up, paced frames, a quit request,
// and a second copy in the same folder. Runs the built `kestrel`, `ktasm` and
// `ktpack` (beside the tests) as child processes with SDL's dummy drivers.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_run.h"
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

namespace {

// The test plays the window manager: it maps the windows clients ask for,
// grants their configure requests, and notes what asks for activation.
struct TestWindowManager {
  Display* d = nullptr;
  Atom activeAtom = 0;
  std::vector<Window> activated;
  std::vector<Window> mapped;
  // Windows whose class ends with this get the input focus when mapped,
  // as a real window manager gives it.
  std::string focusClassEnd;
  // Sees every event after the window manager's own handling.
  std::function<void(XEvent&)> also;
  explicit TestWindowManager(const std::string& display) {
    d = XOpenDisplay(display.c_str());
    if (!d) return;
    activeAtom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);
  }
  ~TestWindowManager() {
    if (d) XCloseDisplay(d);
  }
  void Handle(XEvent& e) {
    if (e.type == MapRequest) {
      XMapWindow(d, e.xmaprequest.window);
      mapped.push_back(e.xmaprequest.window);
      if (!focusClassEnd.empty() && EndsWith(ClassOf(d, e.xmaprequest.window), focusClassEnd)) {
        XSetInputFocus(d, e.xmaprequest.window, RevertToParent, CurrentTime);
      }
    } else if (e.type == ConfigureRequest) {
      XWindowChanges c{};
      c.x = e.xconfigurerequest.x;
      c.y = e.xconfigurerequest.y;
      c.width = e.xconfigurerequest.width;
      c.height = e.xconfigurerequest.height;
      c.border_width = e.xconfigurerequest.border_width;
      c.sibling = e.xconfigurerequest.above;
      c.stack_mode = e.xconfigurerequest.detail;
      XConfigureWindow(d, e.xconfigurerequest.window, static_cast<unsigned int>(e.xconfigurerequest.value_mask), &c);
    } else if (e.type == ClientMessage && e.xclient.message_type == activeAtom) {
      activated.push_back(e.xclient.window);
    }
  }
  // Serves the clients until `done` holds or the time runs out.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
    return WaitFor(
        [&] {
          while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            Handle(e);
            if (also) also(e);
          }
          return done();
        },
        limit);
  }
  // Serves the clients until `pid` has ended; its exit code, or -1 when it
  // died from a signal or did not end (then it is killed).
  int PumpUntilExit(pid_t pid) {
    int status = 0;
    if (PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  // The first mapped window whose class is longer than `end` and ends with
  // it (the program's id ends with its folder and name), its class into
  // `cls`; 0 when there is none yet.
  Window MappedEndingWith(const std::string& end, std::string* cls = nullptr) {
    for (Window w : mapped) {
      std::string c = ClassOf(d, w);
      if (c.size() > end.size() && EndsWith(c, end)) {
        if (cls) *cls = c;
        return w;
      }
    }
    return 0;
  }
};

}  // namespace

TEST(GameRun, PackedGameRunsFramesAndEndsOnAQuitRequest) {
  PackedGame g;
  fs::path log1 = fs::path(g.dir.path) / "first.log";
  pid_t first = Start({(g.game / "kestrel").string()}, g.game, log1, g.runtime);
  // Start-up and paced frames: the game marks every 30 frames.
  ASSERT_TRUE(WaitRunning(first, g.game)) << ReadRealFile(log1.string());

  // A second copy in the same folder ends at once, with success.
  fs::path log2 = fs::path(g.dir.path) / "second.log";
  pid_t second = Start({(g.game / "kestrel").string()}, g.game, log2, g.runtime);
  EXPECT_EQ(WaitExit(second), 0) << ReadRealFile(log2.string());
  // The first one still runs frames.
  fs::remove(RunningMark(g.game));
  EXPECT_TRUE(WaitRunning(first, g.game)) << ReadRealFile(log1.string());

  // A quit request (the window system's quit, as SIGTERM delivers it) ends
  // the first copy cleanly.
  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first), 0) << ReadRealFile(log1.string());
  // Nothing was reported: no error box, no script error.
  EXPECT_EQ(ReadRealFile(log1.string()), "");
}

// Under an X server, a second copy in the same folder asks the window
// manager to bring the first copy's main window forward, then ends with 0.
TEST(GameRun, SecondCopyAsksTheFirstCopysWindowForward) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TestWindowManager wm(x.display);
  ASSERT_NE(wm.d, nullptr);
  PackedGame g;
  fs::path log1 = fs::path(g.dir.path) / "first.log";
  pid_t first = Start({(g.game / "kestrel").string()}, g.game, log1, g.runtime, x.display);
  // The first copy's main window: the one that carries the program's id as
  // its class: the engine's lower-cased path of the program, each backslash
  // turned into a colon.
  const std::string idEnd = kGameWindowClassEnd;
  Window mainWindow = 0;
  std::string mainClass;
  ASSERT_TRUE(wm.PumpUntil([&] { return (mainWindow = wm.MappedEndingWith(idEnd, &mainClass)) != 0; }))
      << ReadRealFile(log1.string());
  EXPECT_TRUE(wm.activated.empty());

  fs::path log2 = fs::path(g.dir.path) / "second.log";
  pid_t second = Start({(g.game / "kestrel").string()}, g.game, log2, g.runtime, x.display);
  EXPECT_EQ(wm.PumpUntilExit(second), 0) << ReadRealFile(log2.string());
  wm.PumpUntil([&] { return !wm.activated.empty(); });
  ASSERT_EQ(wm.activated.size(), 1u) << "class " << mainClass;
  EXPECT_EQ(wm.activated[0], mainWindow);
  EXPECT_TRUE(StillRunning(first));

  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first), 0) << ReadRealFile(log1.string());
}

namespace {

// Checks what it reads of the input state against the values the test
// injects, and ends itself with the exit command once all of them hold.
const char kInputGame[] = R"(config width=320 height=240 title="e2e input" sound=0 threaded=0 show=1
keymap identity
var 133 int global
var 138 int global
var 145 int global
var 146 int global
var 179 int global
var 282 int global
var 286 int global
var 313 int global
var 1000 int global init 0 as longest
var 1001 int global init 0 as shown
script 0 "main.kas" info=1
label SYSTEM_START
label idle
  wait frames=1
  if $179 > longest
    longest = $179
  end
  // What it has read so far, shown in red squares along the top row for the
  // test to wait for: the cursor (read only while the window is active),
  // Space held over three frames, and Space let go.
  if shown == 0 && $133 == 100 && $138 == 60
    shown = 1
    layer path="cursor", z=1, image="", width=8, height=8, x=0, y=0, color=16711680
  end
  if shown == 1 && longest >= 3
    shown = 2
    layer path="held", z=2, image="", width=8, height=8, x=8, y=0, color=16711680
  end
  if shown == 2 && $179 <= 0
    shown = 3
    layer path="released", z=3, image="", width=8, height=8, x=16, y=0, color=16711680
  end
  if longest >= 3 && $313 == 2 && $282 == 1 && $286 == 1 && $145 == 0x20 && $146 == 1 && $133 == 100 && $138 == 60
    exit
  end
  goto idle
)";

// The red level of a pixel of the window as the server shows it; -1 when it
// cannot be read (not viewable).
int32_t RedAt(Display* d, Window w, int32_t x, int32_t y) {
  const uint32_t pixel = PixelOf(d, w, x, y);
  return pixel == kNoPixel ? -1 : static_cast<int32_t>(pixel >> 16);
}

}  // namespace

// The main window appears centred with the game's client size and ratio
// hint; keys, buttons, the wheel and motion injected with XTest reach the
// scripts' counters, and the game ends itself once it has read them all.
TEST(GameRun, InjectedInputReachesTheScripts) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TestWindowManager wm(x.display);
  ASSERT_NE(wm.d, nullptr);
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(wm.d, &eventBase, &errorBase, &major, &minor)) GTEST_SKIP() << "no XTest";
  wm.focusClassEnd = kGameWindowClassEnd;
  PackedGame g(kInputGame);
  fs::path log = fs::path(g.dir.path) / "input.log";
  pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  Window mainWindow = 0;
  ASSERT_TRUE(wm.PumpUntil([&] { return (mainWindow = wm.MappedEndingWith(wm.focusClassEnd)) != 0; }))
      << ReadRealFile(log.string());
  // Centred on the 640 x 480 screen with its logical size, and the desktop
  // is told to keep the ratio.
  int rootX = 0, rootY = 0;
  Window child = 0;
  XTranslateCoordinates(wm.d, mainWindow, DefaultRootWindow(wm.d), 0, 0, &rootX, &rootY, &child);
  XWindowAttributes attributes{};
  XGetWindowAttributes(wm.d, mainWindow, &attributes);
  EXPECT_EQ(attributes.width, 320);
  EXPECT_EQ(attributes.height, 240);
  EXPECT_EQ(rootX, 160);
  EXPECT_EQ(rootY, 120);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(wm.d, mainWindow, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PAspect);
  EXPECT_EQ(hints.min_aspect.x, 320);
  EXPECT_EQ(hints.min_aspect.y, 240);

  // Each step waits until the game shows that it has read the one before.
  const int screen = DefaultScreen(wm.d);
  const KeyCode space = XKeysymToKeycode(wm.d, XK_space);
  auto shown = [&](int32_t square) { return RedAt(wm.d, mainWindow, square * 8 + 4, 4) > 200; };
  XTestFakeMotionEvent(wm.d, screen, rootX + 100, rootY + 60, 0);
  XFlush(wm.d);
  ASSERT_TRUE(wm.PumpUntil([&] { return shown(0); })) << "the cursor; log: " << ReadRealFile(log.string());
  XTestFakeKeyEvent(wm.d, space, True, 0);  // held over several frames
  XFlush(wm.d);
  ASSERT_TRUE(wm.PumpUntil([&] { return shown(1); })) << "space held; log: " << ReadRealFile(log.string());
  XTestFakeKeyEvent(wm.d, space, False, 0);
  XFlush(wm.d);
  ASSERT_TRUE(wm.PumpUntil([&] { return shown(2); })) << "space let go; log: " << ReadRealFile(log.string());
  XTestFakeKeyEvent(wm.d, space, True, 0);  // a tap: down and up back to back
  XTestFakeKeyEvent(wm.d, space, False, 0);
  XTestFakeButtonEvent(wm.d, 1, True, 0);  // a click, back to back
  XTestFakeButtonEvent(wm.d, 1, False, 0);
  XTestFakeButtonEvent(wm.d, 4, True, 0);  // one notch away from the user
  XTestFakeButtonEvent(wm.d, 4, False, 0);
  XTestFakeMotionEvent(wm.d, screen, rootX + 100, rootY + 60, 0);
  XFlush(wm.d);
  EXPECT_EQ(wm.PumpUntilExit(game), 0) << "the game did not read the input; log: " << ReadRealFile(log.string());
}

// The desktop's close button asks first; with dialogs off the question is
// logged and answered No, and the game goes on until a quit signal.
TEST(GameRun, TheCloseButtonAsksAndNoKeepsTheGameRunning) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TestWindowManager wm(x.display);
  ASSERT_NE(wm.d, nullptr);
  PackedGame g;
  fs::path log = fs::path(g.dir.path) / "close.log";
  pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  const std::string idEnd = kGameWindowClassEnd;
  Window mainWindow = 0;
  ASSERT_TRUE(wm.PumpUntil([&] { return (mainWindow = wm.MappedEndingWith(idEnd)) != 0; }))
      << ReadRealFile(log.string());
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = mainWindow;
  e.xclient.message_type = XInternAtom(wm.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(wm.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(wm.d, mainWindow, False, NoEventMask, &e);
  XFlush(wm.d);
  const std::string question = "終了します。よろしいですか？";
  ASSERT_TRUE(wm.PumpUntil([&] { return ReadRealFile(log.string()).find(question) != std::string::npos; }))
      << ReadRealFile(log.string());
  EXPECT_NE(ReadRealFile(log.string()).find("[e2e] " + question), std::string::npos) << ReadRealFile(log.string());
  // The question was answered when it was logged; the game still runs frames
  // after it.
  fs::remove(RunningMark(g.game));
  EXPECT_TRUE(wm.PumpUntil([&] { return fs::exists(RunningMark(g.game)) || !StillRunning(game); }));
  EXPECT_TRUE(StillRunning(game)) << ReadRealFile(log.string());
  kill(game, SIGTERM);
  EXPECT_EQ(WaitExit(game), 0) << ReadRealFile(log.string());
}

namespace {

// The engine form of a real path inside a script's text literal: each '/'
// becomes a backslash, written escaped.
std::string EngineLiteral(const std::string& real) {
  std::string s;
  for (char c : real) s += c == '/' ? std::string("\\\\") : std::string(1, c);
  return s;
}

}  // namespace

// A file and a folder dropped by the test acting as an XDND source reach the
// scripts' file list (the folder with a trailing backslash); the game ends
// itself once it has read both.
TEST(GameRun, DroppedFilesReachTheScripts) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  TestWindowManager wm(x.display);
  ASSERT_NE(wm.d, nullptr);
  wm.focusClassEnd = kGameWindowClassEnd;
  TempFolder drops;
  const std::string file = drops.Write("dropped.txt", std::string("x"));
  drops.Write("folder/inside.txt", std::string("y"));
  const std::string folder = drops.path + "/folder";
  const std::string source = std::string(R"(config width=320 height=240 title="e2e drop" sound=0 threaded=0 show=1
var 14 text global dims 8
var 15 int global
script 0 "main.kas" info=1
label SYSTEM_START
label idle
  wait frames=1
  if $15 == 2
    if $14[0] == ")") + EngineLiteral(file) + R"(" && $14[1] == ")" + EngineLiteral(folder) + R"(\\"
      exit
    end
  end
  goto idle
)";
  PackedGame g(source);
  fs::path log = fs::path(g.dir.path) / "drop.log";
  pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  Window target = 0;
  ASSERT_TRUE(wm.PumpUntil([&] { return (target = wm.MappedEndingWith(wm.focusClassEnd)) != 0; }))
      << ReadRealFile(log.string());

  Display* d = wm.d;
  auto atom = [&](const char* name) { return XInternAtom(d, name, False); };
  // A source drags only over windows that say they take drops.
  ASSERT_TRUE(wm.PumpUntil([&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;  // NOLINT: Xlib's types
    unsigned char* data = nullptr;
    const bool aware = XGetWindowProperty(d, target, atom("XdndAware"), 0, 1, False, AnyPropertyType, &type, &format,
                                          &count, &after, &data) == Success &&
                       type != 0;
    if (data) XFree(data);
    return aware;
  })) << "the window does not take drops; log: " << ReadRealFile(log.string());
  const Atom selection = atom("XdndSelection"), uriList = atom("text/uri-list"), copy = atom("XdndActionCopy");
  const Window src = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(d, selection, src, CurrentTime);
  bool status = false, finished = false, answered = false;
  const std::string uris = "file://" + file + "\r\nfile://" + folder + "\r\n";
  wm.also = [&](XEvent& e) {
    if (e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus")) status = true;
    if (e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished")) finished = true;
    if (e.type == SelectionRequest && e.xselectionrequest.selection == selection) {
      const XSelectionRequestEvent& r = e.xselectionrequest;
      XChangeProperty(d, r.requestor, r.property, uriList, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uris.data()), static_cast<int>(uris.size()));
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r.requestor;
      reply.xselection.selection = r.selection;
      reply.xselection.target = r.target;
      reply.xselection.property = r.property;
      reply.xselection.time = r.time;
      XSendEvent(d, r.requestor, False, NoEventMask, &reply);
      answered = true;
    }
  };
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(src);
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &e);
    XFlush(d);
  };
  send("XdndEnter", 5L << 24, static_cast<long>(uriList), 0, 0);
  send("XdndPosition", 0, (200L << 16) | 180L, CurrentTime, static_cast<long>(copy));
  EXPECT_TRUE(wm.PumpUntil([&] { return status; }));
  send("XdndDrop", 0, CurrentTime, 0, 0);
  EXPECT_TRUE(wm.PumpUntil([&] { return finished; }));
  EXPECT_TRUE(answered);
  EXPECT_EQ(wm.PumpUntilExit(game), 0) << "the game did not read the drop; log: " << ReadRealFile(log.string());
  wm.also = nullptr;
}
