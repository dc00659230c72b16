// The window layer's X11-only calls on a private X server, in process: a
// window's shape made from a layer, the ratio hint of the main window, and
// where windows stand under a window manager that frames them (openbox,
// when it is installed), and where the cursor is read while it moves over a
// framed window.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "display/window.h"
#include "e2e_run.h"
#include "layer/layer.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "platform/window.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

// Full stacks for allocations, so the suppressions of the libraries
// (scripts/lsan.supp, which ./test gives every run) reach Pango's frames
// beneath the uninstrumented GLib and fontconfig ones.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

// SDL's x11 driver on the test's own X server for the life of the object;
// with `windowManager`, openbox runs there before SDL starts (SDL looks for
// a window manager once, when it starts).
struct X11Video {
  XServer x;
  std::unique_ptr<Openbox> openbox;
  std::string oldDriver, oldDisplay;
  bool ready = false;
  explicit X11Video(bool windowManager = false) {
    if (x.display.empty()) return;
    if (windowManager) {
      openbox = std::make_unique<Openbox>(x.display);
      if (!openbox->ready) return;
    }
    if (const char* v = getenv("SDL_VIDEODRIVER")) oldDriver = v;
    if (const char* v = getenv("DISPLAY")) oldDisplay = v;
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("DISPLAY", x.display.c_str(), 1);
    ready = SDL_Init(SDL_INIT_VIDEO) == 0;
  }
  ~X11Video() {
    ResetWindowLayer();
    if (ready) SDL_Quit();
    if (oldDriver.empty()) unsetenv("SDL_VIDEODRIVER"); else setenv("SDL_VIDEODRIVER", oldDriver.c_str(), 1);
    if (oldDisplay.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", oldDisplay.c_str(), 1);
  }
};

bool X11Of(PlatformWindowId id, Display** d, Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(PlatformSdlWindow(id), &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *d = info.info.x11.display;
  *w = info.info.x11.window;
  return true;
}

// Lets openbox handle everything the window layer has asked of the server
// so far, then serves the window layer the events that followed, as the
// main loop does.
void Settle(Openbox& openbox, PlatformWindowId id) {
  Display* d = nullptr;
  Window w = 0;
  if (X11Of(id, &d, &w)) XSync(d, False);
  EXPECT_TRUE(openbox.Frames()) << "openbox stopped framing windows";
  if (d) XSync(d, False);
  PumpPlatformEvents();
  ClearEngineMessages();
}

// The X window's size as "<width>x<height>".
std::string SizeOf(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  return std::to_string(a.width) + "x" + std::to_string(a.height);
}

// Where the server says the window's client area stands on the desktop.
void RealClientOrigin(PlatformWindowId id, int* x, int* y) {
  Display* d = nullptr;
  Window w = 0, child = 0;
  *x = *y = -1;
  if (X11Of(id, &d, &w)) XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, x, y, &child);
}

}  // namespace

TEST(X11Window, TheShapeOfALayerIsTheWindowsShape) {
  X11Video video;
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformWindowParams params;
  params.width = 4;
  params.height = 3;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  // Rows: a run touching both edges, a checkerboard row, all black.
  std::vector<uint32_t> pixels = {0xFFFFFF, 0x010101, 0x00FF00, 0x0000FF,  //
                                  0xFF0000, 0, 0x000080, 0,                //
                                  0, 0, 0, 0xFF000000};
  LayerRecord layer{};
  layer.width = 4;
  layer.height = 3;
  layer.pixels = reinterpret_cast<uint8_t*>(pixels.data());
  ASSERT_EQ(MakeRegionFromLayer(id, &layer), 0);
  std::vector<PlatformRect> runs;
  ASSERT_TRUE(MakeShapeRuns(&layer, &runs));
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(id, &d, &w));
  XSync(d, False);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
  ASSERT_EQ(static_cast<size_t>(count), runs.size());
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(rects[i].x, runs[static_cast<size_t>(i)].left) << i;
    EXPECT_EQ(rects[i].y, runs[static_cast<size_t>(i)].top) << i;
    EXPECT_EQ(rects[i].x + rects[i].width, runs[static_cast<size_t>(i)].right) << i;
    EXPECT_EQ(rects[i].y + rects[i].height, runs[static_cast<size_t>(i)].bottom) << i;
  }
  XFree(rects);
}

TEST(X11Window, TheMainWindowCarriesTheGamesRatio) {
  X11Video video;
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformWindowParams params;
  params.width = 640;
  params.height = 480;
  params.flags = PLATFORM_WINDOW_RESIZABLE;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  SetPlatformWindowAspect(id, 640, 480);
  // SDL rewrites the size hints when the limits change; the ratio stays.
  SetPlatformWindowLimits(id, 160, 120, 1440, 1080);
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(id, &d, &w));
  XSync(d, False);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d, w, &hints, &supplied));
  EXPECT_TRUE(hints.flags & PAspect);
  EXPECT_EQ(hints.min_aspect.x, 640);
  EXPECT_EQ(hints.min_aspect.y, 480);
  EXPECT_EQ(hints.max_aspect.x, 640);
  EXPECT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.max_width, 1440);
}

TEST(X11Window, AFixedSizeMainWindowKeepsItsMaximiseBoxAndTheIcon) {
  X11Video video;
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformWindowParams params;
  params.width = 320;
  params.height = 240;
  params.flags = PLATFORM_WINDOW_MAXIMIZE_BOX;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(id, &d, &w));
  XSync(d, False);
  auto property = [&](const char* name, std::vector<unsigned long>* out) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom atom = XInternAtom(d, name, 0);
    if (XGetWindowProperty(d, w, atom, 0, 4096, 0, AnyPropertyType, &type, &format, &count, &after, &data) != 0 ||
        !data) {
      return false;
    }
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out->assign(values, values + count);
    XFree(data);
    return true;
  };
  std::vector<unsigned long> motif, icon;
  ASSERT_TRUE(property("_MOTIF_WM_HINTS", &motif));
  ASSERT_GE(motif.size(), 2u);
  EXPECT_TRUE(motif[0] & 1);   // functions given
  EXPECT_TRUE(motif[1] & 16);  // maximise among them
  ASSERT_TRUE(property("_NET_WM_ICON", &icon));
  ASSERT_GE(icon.size(), 2u);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
}

// A frameless main window that owns another (the menu-bar window) stays
// where it was put: openbox restacks it before framing it, and SDL took
// that configure event as relative to the frame, believed the window stood
// at twice its position and moved it there at its next size-limit call.
// A framed window's frame stands at the placement's point (the top-left of
// a centred client), its client inside by the frame's extents.
TEST(X11Window, UnderAFramingWindowManagerWindowsStandWhereTheyArePlaced) {
  X11Video video(true);
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (video.openbox->missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(video.openbox->ready) << "openbox does not frame windows";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformRect work{};
  ASSERT_TRUE(PlatformWorkArea(&work));
  const ScreenRect area = {work.left, work.top, work.right, work.bottom};
  struct Case {
    const char* name;
    uint8_t framed;
  } const cases[] = {{"frameless", 0}, {"framed", 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const WindowPlacement p = PlaceEngineWindow(0, 320, 240, k.framed, &area, FrameExtents{0, 0, 0, 0});
    PlatformWindowParams params;
    params.x = p.clientX;
    params.y = p.clientY;
    params.width = p.clientWidth;
    params.height = p.clientHeight;
    params.flags = EngineWindowFlags(0, k.framed, 0, 0);
    const PlatformWindowId main = CreatePlatformWindow(params);
    ASSERT_NE(main, 0u);
    PlatformWindowParams bar;
    bar.width = 320;
    bar.height = 19;
    bar.flags = PLATFORM_WINDOW_BORDERLESS | PLATFORM_WINDOW_TOOL;
    bar.owner = main;
    const PlatformWindowId menu = CreatePlatformWindow(bar);
    ASSERT_NE(menu, 0u);
    ShowPlatformWindow(main, SW_SHOW);
    Settle(*video.openbox, main);
    // The limits the window procedure gives make SDL move the window to
    // where it believes it stands.
    SetPlatformWindowLimits(main, 80, 60, 640, 480);
    Settle(*video.openbox, main);
    const PlatformRect f = PlatformFrameExtents(main);
    if (k.framed) {
      EXPECT_GT(f.top, 0) << "the frame's extents are known once the window is shown";
    } else {
      EXPECT_EQ(f.left + f.top + f.right + f.bottom, 0);
    }
    int rx = 0, ry = 0;
    RealClientOrigin(main, &rx, &ry);
    EXPECT_EQ(rx, p.x + f.left);
    EXPECT_EQ(ry, p.y + f.top);
    int32_t cx = 0, cy = 0;
    ASSERT_TRUE(PlatformClientOrigin(main, &cx, &cy));
    EXPECT_EQ(cx, rx);
    EXPECT_EQ(cy, ry);
    PlatformRect outer{};
    ASSERT_TRUE(GetPlatformWindowRect(main, &outer));
    EXPECT_EQ(outer.left, p.x);
    EXPECT_EQ(outer.top, p.y);
    DestroyAllPlatformWindows();
    EXPECT_TRUE(video.openbox->Frames());
  }
}

// Leaving full screen, the window gets the menu bar's strip back (it grows
// down by the strip) while the window manager may still be restoring it and
// SDL may still believe the bar-less size (its limit calls send the size it
// believes again). The demo's window came back 615 x 480 under openbox: a
// bar-less height, the width from the ratio hint, whose base is the strip.
// The layer asks for the size with the strip again when another size is
// reported before its deadline; here the late size comes from outside.
TEST(X11Window, TheStripAddedOnLeavingFullScreenOutlastsALateSize) {
  X11Video video(true);
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  if (video.openbox->missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(video.openbox->ready) << "openbox does not frame windows";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  PlatformWindowParams params;
  params.x = 100;
  params.y = 80;
  params.width = 640;
  params.height = 480;
  params.flags = PLATFORM_WINDOW_RESIZABLE;
  const PlatformWindowId main = CreatePlatformWindow(params);
  ASSERT_NE(main, 0u);
  SetPlatformWindowAspect(main, 640, 480);
  SetPlatformWindowLimits(main, 160, 120, 1024, 768);
  ShowPlatformWindow(main, SW_SHOW);
  Settle(*video.openbox, main);
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(main, &d, &w));
  auto size = [&] { return SizeOf(d, w); };
  SetPlatformWindowFullscreen(main, true);
  Settle(*video.openbox, main);
  SetPlatformWindowFullscreen(main, false);
  SetPlatformClientInset(main, 19, true);
  Settle(*video.openbox, main);
  ASSERT_EQ(size(), "640x499");
  XResizeWindow(d, w, 615, 480);
  XSync(d, False);
  EXPECT_TRUE(WaitFor(
      [&] {
        Settle(*video.openbox, main);
        return size() == "640x499";
      },
      std::chrono::seconds(10)))
      << size();
  PlatformRect client{};
  ASSERT_TRUE(GetPlatformClientRect(main, &client));
  EXPECT_EQ(client.right, 640);
  EXPECT_EQ(client.bottom, 480);
}

namespace {

// The size messages and system commands the window layer posts, as
// "SIZE(max) 1280x781", "SYSCOMMAND(restore)", after a pump.
std::vector<std::string> SizeAndCommandMessages() {
  PumpPlatformEvents();
  std::vector<std::string> seen;
  EngineMessage m{};
  while (TakeEngineMessage(&m)) {
    if (m.message == WM_SIZE) {
      const char* kind = m.wParam == SIZE_MAXIMIZED ? "max" : m.wParam == SIZE_MINIMIZED ? "min" : "restored";
      seen.push_back(std::string("SIZE(") + kind + ") " + std::to_string(m.lParam & 0xFFFF) + "x" +
                     std::to_string((m.lParam >> 16) & 0xFFFF));
    }
    if (m.message == WM_SYSCOMMAND) {
      seen.push_back((m.wParam & 0xFFF0) == SC_MAXIMIZE ? "SYSCOMMAND(max)"
                     : (m.wParam & 0xFFF0) == SC_RESTORE ? "SYSCOMMAND(restore)"
                                                         : "SYSCOMMAND");
    }
  }
  return seen;
}

bool Holds(const std::vector<std::string>& seen, const std::string& what) {
  return std::find(seen.begin(), seen.end(), what) != seen.end();
}

}  // namespace

// The main window without a sizing border (maximisable, as it is by
// default): under openbox a drag leaves it at its size, the engine's
// maximise maximises it (announced by its size only: the engine asked) and
// its restore gives the size back; the desktop's own maximise is announced
// as the system command. Without a window manager the maximise is refused
// at once, announced as the desktop's restore.
TEST(X11Window, AWindowWithoutASizingBorderMaximisesAndKeepsItsSizeOtherwise) {
  for (const bool manager : {true, false}) {
    SCOPED_TRACE(manager ? "openbox" : "no window manager");
    X11Video video(manager);
    if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
    if (manager && video.openbox->missing) GTEST_SKIP() << "openbox is not installed";
    ASSERT_TRUE(video.ready) << SDL_GetError();
    PlatformWindowParams params;
    params.x = 100;
    params.y = 80;
    params.width = 320;
    params.height = 240;
    params.flags = EngineWindowFlags(0, 1, 0, 0);
    const PlatformWindowId main = CreatePlatformWindow(params);
    ASSERT_NE(main, 0u);
    ShowPlatformWindow(main, SW_SHOW);
    Display* d = nullptr;
    Window w = 0;
    ASSERT_TRUE(X11Of(main, &d, &w));
    auto size = [&] { return SizeOf(d, w); };
    if (!manager) {
      XSync(d, False);
      SizeAndCommandMessages();
      ShowPlatformWindow(main, SW_SHOWMAXIMIZED);
      const std::vector<std::string> seen = SizeAndCommandMessages();
      EXPECT_TRUE(Holds(seen, "SYSCOMMAND(restore)"));
      EXPECT_TRUE(Holds(seen, "SIZE(restored) 320x240"));
      EXPECT_EQ(size(), "320x240");
      continue;
    }
    Settle(*video.openbox, main);
    // A drag on the frame's corner.
    Window root = 0, frame = w, parent = 0, *children = nullptr;
    unsigned int count = 0;
    while (XQueryTree(d, frame, &root, &parent, &children, &count) && parent != root) {
      if (children) XFree(children);
      children = nullptr;
      frame = parent;
    }
    if (children) XFree(children);
    XWindowAttributes fa{};
    XGetWindowAttributes(d, frame, &fa);
    const int cx = fa.x + fa.width - 2, cy = fa.y + fa.height - 2;
    XTestFakeMotionEvent(d, -1, cx, cy, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    for (int i = 1; i <= 10; ++i) XTestFakeMotionEvent(d, -1, cx + 15 * i, cy + 10 * i, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    Settle(*video.openbox, main);
    EXPECT_EQ(size(), "320x240") << "a drag resized it";

    ShowPlatformWindow(main, SW_SHOWMAXIMIZED);
    std::vector<std::string> seen;
    EXPECT_TRUE(WaitFor([&] {
      XSync(d, False);
      for (const std::string& m : SizeAndCommandMessages()) seen.push_back(m);
      return IsPlatformWindowMaximized(main);
    }));
    EXPECT_FALSE(Holds(seen, "SYSCOMMAND(max)")) << "the engine's own maximise is not announced";
    const std::string maximised = size();
    EXPECT_NE(maximised, "320x240");
    EXPECT_TRUE(Holds(seen, "SIZE(max) " + maximised));
    ShowPlatformWindow(main, SW_RESTORE);
    seen.clear();
    EXPECT_TRUE(WaitFor([&] {
      XSync(d, False);
      for (const std::string& m : SizeAndCommandMessages()) seen.push_back(m);
      return !IsPlatformWindowMaximized(main) && size() == "320x240";
    })) << size();
    EXPECT_TRUE(Holds(seen, "SIZE(restored) 320x240"));
    EXPECT_FALSE(Holds(seen, "SYSCOMMAND(restore)"));

    // As the frame's maximise button asks: announced as the system command.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;
    e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_VERT", False));
    e.xclient.data.l[2] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_MAXIMIZED_HORZ", False));
    e.xclient.data.l[3] = 2;
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureNotifyMask | SubstructureRedirectMask, &e);
    seen.clear();
    EXPECT_TRUE(WaitFor([&] {
      XSync(d, False);
      for (const std::string& m : SizeAndCommandMessages()) seen.push_back(m);
      return IsPlatformWindowMaximized(main);
    }));
    EXPECT_TRUE(Holds(seen, "SYSCOMMAND(max)"));

    // Full screen from the maximised window, and back: the normal window
    // it was before it was maximised (the engine then asks for the
    // restore, which has nothing left to do and tells the size at once).
    SetPlatformWindowFullscreen(main, true);
    Settle(*video.openbox, main);
    SetPlatformWindowFullscreen(main, false);
    seen.clear();
    EXPECT_TRUE(WaitFor([&] {
      XSync(d, False);
      for (const std::string& m : SizeAndCommandMessages()) seen.push_back(m);
      return size() == "320x240";
    })) << size();
    ShowPlatformWindow(main, SW_RESTORE);
    EXPECT_TRUE(Holds(SizeAndCommandMessages(), "SIZE(restored) 320x240"));
    EXPECT_TRUE(video.openbox->Frames());
    EXPECT_EQ(size(), "320x240");
    EXPECT_FALSE(IsPlatformWindowMaximized(main));
  }
}

// The real program under openbox: a game that ends itself once the cursor
// built-ins read the point the pointer was moved to within its framed
// window (the cursor is read from the window's position and SDL's last
// motion in it, not from SDL's global mouse state, which X11 refreshes only
// on raw input events and crossings).
TEST(X11Window, TheCursorFollowsThePointerOverAFramedWindow) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  PackedGame g(R"(config width=320 height=240 title="e2e cursor" sound=0 threaded=0 show=1 framed=1
var 133 int global
var 138 int global
script 0 "main.kas" info=1
label SYSTEM_START
label idle
  wait frames=1
  if $133 == 200 && $138 == 150
    exit
  end
  goto idle
)");
  const fs::path log = fs::path(g.dir.path) / "cursor.log";
  const pid_t game = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
  Display* d = XOpenDisplay(x.display.c_str());
  ASSERT_NE(d, nullptr);
  // The game's window, once openbox lists it as a client: the one whose
  // class is the program's id.
  Window window = 0;
  WaitFor([&] {
    for (unsigned long w : PropertyItems(d, DefaultRootWindow(d), "_NET_CLIENT_LIST")) {  // NOLINT: Xlib's type
      if (window == 0 && EndsWith(ClassOf(d, w), kGameWindowClassEnd)) window = w;
    }
    return window != 0 || !StillRunning(game);
  });
  ASSERT_NE(window, 0u) << ReadRealFile(log.string());
  // The pointer enters the window and moves to (200, 150) inside it; again
  // whenever the window has moved since (openbox places it, the program may
  // move it once it knows the frame), until the game has read the point.
  // Motion that reaches the window before the program takes its events is
  // lost on a loaded machine, so it is also sent again every half second.
  int lastX = -1, lastY = -1;
  auto lastSent = std::chrono::steady_clock::now();
  WaitFor([&] {
    int ox = 0, oy = 0;
    Window child = 0;
    if (!StillRunning(game) || !XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &ox, &oy, &child)) {
      return !StillRunning(game);
    }
    const auto now = std::chrono::steady_clock::now();
    if (ox != lastX || oy != lastY || now - lastSent > std::chrono::milliseconds(500)) {
      lastX = ox;
      lastY = oy;
      lastSent = now;
      MoveTo(d, ox + 20, oy + 30);
      MoveTo(d, ox + 200, oy + 150);
    }
    return false;
  });
  const int code = WaitExit(game);
  XCloseDisplay(d);
  EXPECT_EQ(code, 0) << "the game did not read the cursor at 200, 150; log: " << ReadRealFile(log.string());
}

// Rectangles of a buffer sent together reach the server exactly: a pair of
// neighbouring rows (in either order, sent as one put), rectangles apart, and
// one clipped at the window's edges; everything else keeps what was there.
TEST(X11Window, RectanglesSentTogetherReachTheServerExactly) {
  X11Video video;
  if (video.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(video.ready) << SDL_GetError();
  constexpr int32_t kW = 40, kH = 30;
  PlatformWindowParams params;
  params.x = 20;
  params.y = 20;
  params.width = kW;
  params.height = kH;
  params.flags = PLATFORM_WINDOW_POPUP;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  ShowPlatformWindow(id, SW_SHOW);
  Display* d = nullptr;
  Window w = 0;
  ASSERT_TRUE(X11Of(id, &d, &w));
  XSync(d, False);
  PumpPlatformEvents();
  ClearEngineMessages();
  struct Case {
    const char* name;
    std::vector<PresentRect> rects;
  } const cases[] = {
      {"neighbouring rows", {{0, 4, kW, 5}, {0, 9, kW, 5}}},
      {"neighbouring rows, the lower first", {{1, 20, 30, 5}, {1, 15, 30, 5}}},
      {"apart, of other columns", {{2, 2, 10, 3}, {20, 25, 15, 4}}},
      {"clipped at the edges", {{30, -3, 20, 8}, {-5, 26, 8, 10}}},
  };
  const uint32_t background = 0x203040;
  const std::vector<uint32_t> plain(kW * kH, background);
  std::vector<uint32_t> pattern(kW * kH);
  for (int32_t y = 0; y < kH; ++y)
    for (int32_t x = 0; x < kW; ++x) pattern[y * kW + x] = static_cast<uint32_t>(x * 6) << 16 | (y * 8) << 8 | 0x5A;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PresentPixels(id, reinterpret_cast<const uint8_t*>(plain.data()), kW, kH, 0, 0, kW, kH, 0, 0), 0);
    ASSERT_EQ(PresentPixelRects(id, reinterpret_cast<const uint8_t*>(pattern.data()), kW, kH, c.rects), 0);
    XSync(d, False);
    XImage* image = XGetImage(d, w, 0, 0, kW, kH, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    int32_t wrong = 0;
    for (int32_t y = 0; y < kH; ++y) {
      for (int32_t x = 0; x < kW; ++x) {
        bool sent = false;
        for (const PresentRect& r : c.rects) sent |= x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
        const uint32_t want = sent ? pattern[y * kW + x] : background;
        if ((XGetPixel(image, x, y) & 0xFFFFFF) != want && wrong++ < 5) {
          ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << XGetPixel(image, x, y) << " for " << want;
        }
      }
    }
    XDestroyImage(image);
    EXPECT_EQ(wrong, 0);
  }
}
