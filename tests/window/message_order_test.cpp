// The window messages the desktop's changes become, in the order the window
// procedure relies on (dummy driver, SDL events pushed); paints made only
// when nothing else waits; windows made from another thread served on the
// main thread; window styles, classes and shapes.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/mainloop.h"
#include "app/startup.h"
#include "core/globals.h"
#include "core/probes.h"
#include "display/input.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "platform/window.h"
#include "support/test_platform.h"

namespace {

// Labels of the messages Recording saw, in arrival order and with any parameter suffix. Seen()
// empties it, so each check covers only what arrived since the previous check.
std::vector<std::string> g_seen;
// Thread of the most recent Recording call. A test clears it before pumping, so a match proves the
// pump ran the procedure on that thread.
std::thread::id g_dispatchThread;

// Anything not listed is labelled "OTHER", so posted WM_COMMAND and WM_USER + 5 messages all show
// up under that one label.
const char* Name(uint32_t m) {
  switch (m) {
    case WM_GETMINMAXINFO: return "GETMINMAXINFO";
    case WM_WINDOWPOSCHANGED: return "WINDOWPOSCHANGED";
    case WM_SIZE: return "SIZE";
    case WM_MOVE: return "MOVE";
    case WM_ERASEBKGND: return "ERASEBKGND";
    case WM_PAINT: return "PAINT";
    case WM_ACTIVATEAPP: return "ACTIVATEAPP";
    case WM_ACTIVATE: return "ACTIVATE";
    case WM_SETFOCUS: return "SETFOCUS";
    case WM_KILLFOCUS: return "KILLFOCUS";
    case WM_SYSCOMMAND: return "SYSCOMMAND";
    case WM_CLOSE: return "CLOSE";
    case WM_DESTROY: return "DESTROY";
    default: return "OTHER";
  }
}

// Only size, system-command and activation messages get a suffix. For WM_SYSCOMMAND, any value
// other than maximise, restore or close is labelled "(min)". For the activation messages, any
// non-zero wParam reads "(1)".
std::string Param(uint32_t m, uint64_t wParam) {
  switch (m) {
    case WM_SIZE: return wParam == SIZE_MAXIMIZED ? "(max)" : wParam == SIZE_MINIMIZED ? "(min)" : "(restored)";
    case WM_SYSCOMMAND:
      return wParam == SC_MAXIMIZE ? "(max)" : wParam == SC_RESTORE ? "(restore)" : wParam == SC_CLOSE ? "(close)"
                                                                                                           : "(min)";
    case WM_ACTIVATEAPP:
    case WM_ACTIVATE: return wParam ? "(1)" : "(0)";
    default: return "";
  }
}

// Records every message the engine's procedure gets, then hands it on.
int64_t Recording(PlatformWindowId w, uint32_t m, uint64_t wParam, int64_t lParam) {
  // The label is recorded before the engine's procedure runs, so it lands ahead of anything that
  // procedure does in response.
  g_seen.push_back(std::string(Name(m)) + Param(m, wParam));
  g_dispatchThread = std::this_thread::get_id();
  // The engine's return value is passed back unchanged, so a command it swallows still returns
  // what the engine chose.
  return EngineWndProc(w, m, wParam, lParam);
}

// Every test starts with window 0 created as a 640 x 480 engine window on a 1920 x 1080 desktop,
// its procedure swapped for Recording and the log emptied.
struct MessageOrder : ::testing::Test {
  FakePlatform fake;
  PlatformWindowId main = 0;
  void SetUp() override {
    // SDL's video part must be up before the engine window is created; if it is not, SDL's error
    // text is printed with the failure.
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ResetErrorState();
    // The records must exist before window 0's sizes can be written into them.
    ASSERT_EQ(CreateWindowRecords(), 0);
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    g_screenWidth = g_shownWidth = 640;
    g_screenHeight = g_shownHeight = 480;
    // The first-show limits checked later (160 120 1440 1080) match a quarter of 640 x 480, and
    // the same 4:3 shape at this desktop's 1080 height.
    g_desktopWidth = 1920;
    g_desktopHeight = 1080;
    InitWindowRecord(g_windows[0], "t");
    // Creation reports 1 on success, and only then does g_windows[0]->hwnd hold the window's id.
    ASSERT_EQ(CreateEngineWindow(g_windows[0], "cls", "t"), 1);
    main = g_windows[0]->hwnd;
    // Recording is swapped in after creation, so messages sent while the window was being made are
    // not recorded; the log is also cleared afterwards.
    SetWindowProc(main, Recording);
    g_seen.clear();
  }
  // Sizes, view offsets and the screen buffer are plain globals, so they are reset by hand;
  // otherwise the next test's SetUp would inherit them. The buffer is released with free and then
  // nulled, so a later free of it does nothing.
  void TearDown() override {
    ResetWindowLayer();
    ClearEngineMessages();
    SDL_Quit();
    FreeWindowRecords();
    ResetWindowProcState();
    ResetErrorState();
    g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
    g_viewOffsetX = g_viewOffsetY = 0;
    free(g_screenBuffer);
    g_screenBuffer = nullptr;
  }
  // Builds an SDL window event that uses the platform window id as SDL's window ID. The values a
  // and b fill the event's two data fields, such as a position for MOVED or a size for
  // SIZE_CHANGED.
  static void Push(PlatformWindowId w, uint8_t event, int32_t a = 0, int32_t b = 0) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = w;
    e.window.event = event;
    e.window.data1 = a;
    e.window.data2 = b;
    SDL_PushEvent(&e);
  }
  // The main loop's pump: every message waiting, paints last.
  static bool Drain() {
    // Reports whether a WM_QUIT was taken; the quit itself is never dispatched.
    bool quit = false;
    EngineMessage m;
    // A message is dispatched only when both the peek and the take succeed. The loop ends on the
    // first pass that finds nothing.
    while (PeekEngineMessage(&m) && TakeEngineMessage(&m)) {
      if (m.message == WM_QUIT) {
        quit = true;
        // Taking continues after a quit, so messages queued behind it are still dispatched in the
        // same drain.
        continue;
      }
      DispatchEngineMessage(m);
    }
    return quit;
  }
  std::vector<std::string> Seen() {
    std::vector<std::string> s;
    // Swapping out leaves g_seen empty for the next step.
    s.swap(g_seen);
    return s;
  }
};

using Order = std::vector<std::string>;

}  // namespace

TEST_F(MessageOrder, CreationFirstShowMaximiseRestoreAndClose) {
  // Nothing reaches the procedure before the window is shown.
  EXPECT_FALSE(Drain());
  EXPECT_TRUE(Seen().empty());

  // The desktop sends these four events in this order. The procedure, however, sees sizing and
  // moving first, then activation and focus, and the erase and paint last.
  Push(main, SDL_WINDOWEVENT_SHOWN);
  Push(main, SDL_WINDOWEVENT_MOVED, 640, 300);
  Push(main, SDL_WINDOWEVENT_EXPOSED);
  Push(main, SDL_WINDOWEVENT_FOCUS_GAINED);
  EXPECT_FALSE(Drain());
  EXPECT_EQ(Seen(), (Order{"GETMINMAXINFO", "WINDOWPOSCHANGED", "SIZE(restored)", "MOVE", "ACTIVATEAPP(1)",
                           "ACTIVATE(1)", "SETFOCUS", "ERASEBKGND", "PAINT"}));
  // The activation messages leave window 0 marked active.
  EXPECT_EQ(g_windows[0]->active.load(), 1);
  // The first show asked for the limits and applied them.
  bool limits = false;
  // rfind with a start of 0 is a prefix test: some logged window-layer call must begin with this
  // window's limits entry followed by those four numbers.
  for (const std::string& c : TakeWindowLayerCalls()) limits |= c.rfind(Numbered("limits ", main) + " 160 120 1440 1080", 0) == 0;
  EXPECT_TRUE(limits);

  // Maximised on the dummy driver's display (1024 x 768, which the move
  // made the desktop), within the limits the first show set.
  SDL_SetWindowSize(PlatformSdlWindow(main), 1024, 740);
  Push(main, SDL_WINDOWEVENT_MAXIMIZED);
  Push(main, SDL_WINDOWEVENT_SIZE_CHANGED, 1024, 740);
  Push(main, SDL_WINDOWEVENT_MOVED, 0, 0);
  Drain();
  // A maximise from the desktop reaches the procedure as a maximise command first. The limits are
  // then asked for again, and WM_SIZE carries the maximised value.
  EXPECT_EQ(Seen(), (Order{"SYSCOMMAND(max)", "GETMINMAXINFO", "WINDOWPOSCHANGED", "MOVE", "SIZE(max)",
                           "ERASEBKGND", "PAINT"}));
  EXPECT_EQ(g_maximized, 1);
  EXPECT_EQ(g_screenWidth, 1024);
  EXPECT_EQ(g_screenHeight, 740);
  // The shown area keeps the 640 x 480 shape inside 1024 x 740. 740 x 640 / 480 is 986 after
  // dropping the fraction, and the 38 pixels left over give a horizontal offset of 19 on each
  // side.
  EXPECT_EQ(g_shownWidth, 986);
  EXPECT_EQ(g_viewOffsetX, 19);

  SDL_SetWindowSize(PlatformSdlWindow(main), 640, 480);
  Push(main, SDL_WINDOWEVENT_RESTORED);
  Push(main, SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
  Drain();
  // Unlike the maximise, the restore asks for no limits, and it brings back the 640-pixel screen
  // and shown widths.
  EXPECT_EQ(Seen(), (Order{"SYSCOMMAND(restore)", "WINDOWPOSCHANGED", "MOVE", "SIZE(restored)", "ERASEBKGND",
                           "PAINT"}));
  EXPECT_EQ(g_maximized, 0);
  EXPECT_EQ(g_screenWidth, 640);
  EXPECT_EQ(g_shownWidth, 640);

  // A plain resize to the size last sent: no WM_SIZE, so nothing loops.
  Push(main, SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);
  Drain();
  // Only the position change and a paint arrive.
  EXPECT_EQ(Seen(), (Order{"WINDOWPOSCHANGED", "ERASEBKGND", "PAINT"}));

  // In quit mode the close posts WM_QUIT. Drain therefore reports it, the record's window id goes
  // back to 0 and the quit counter is set.
  g_windows[0]->closeMode = WINDOW_CLOSE_QUIT;
  Push(main, SDL_WINDOWEVENT_CLOSE);
  EXPECT_TRUE(Drain());
  EXPECT_EQ(Seen(), (Order{"SYSCOMMAND(close)", "CLOSE", "DESTROY"}));
  EXPECT_EQ(g_windows[0]->hwnd, 0u);
  EXPECT_EQ(g_quit.load(), 1);
}

TEST_F(MessageOrder, ClosingInMode3PostsNoQuit) {
  // In window-only mode the same close sequence runs, but no WM_QUIT follows and window 0's state
  // returns to none.
  g_windows[0]->closeMode = WINDOW_CLOSE_WINDOW_ONLY;
  Push(main, SDL_WINDOWEVENT_CLOSE);
  EXPECT_FALSE(Drain());
  EXPECT_EQ(Seen(), (Order{"SYSCOMMAND(close)", "CLOSE", "DESTROY"}));
  EXPECT_EQ(g_windowState[0], WINDOW_STATE_NONE);
}

TEST_F(MessageOrder, ASwallowedCommandUndoesTheChangeAndSendsNothingMore) {
  struct Case {
    uint8_t event;
    const char* command;
  } cases[] = {{SDL_WINDOWEVENT_MAXIMIZED, "SYSCOMMAND(max)"}, {SDL_WINDOWEVENT_MINIMIZED, "SYSCOMMAND(min)"}};
  // With maximising left to the engine and minimising not allowed, the procedure swallows both
  // commands.
  g_windows[0]->systemMaximize = 0;
  g_windows[0]->minimizeAllowed = 0;
  for (const Case& c : cases) {
    // Empties the window layer's call log, so the search below sees only this case's calls.
    TakeWindowLayerCalls();
    Push(main, c.event);
    // Once the command is swallowed, the size change that follows is not passed on; instead, the
    // window layer is told to restore the window.
    Push(main, SDL_WINDOWEVENT_SIZE_CHANGED, 1920, 1050);
    Drain();
    EXPECT_EQ(Seen(), (Order{c.command})) << c.command;
    const std::vector<std::string> calls = TakeWindowLayerCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), Numbered("restore ", main)), calls.end()) << c.command;
  }
  // Each swallowed command is still counted once as a request, and window 0 never counts as
  // maximised.
  EXPECT_EQ(g_maximizeRequest.load(), 1);
  EXPECT_EQ(g_minimizeRequest.load(), 1);
  EXPECT_EQ(g_maximized, 0);
}

TEST_F(MessageOrder, AChangeTheEngineAskedForIsNotAnnouncedAgain) {
  // The engine maximises the window itself first. The desktop's maximised event that follows
  // therefore starts at the limits query rather than with a maximise command.
  ShowPlatformWindow(main, SW_SHOWMAXIMIZED);
  Push(main, SDL_WINDOWEVENT_MAXIMIZED);
  Drain();
  const Order seen = Seen();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), "GETMINMAXINFO");
}

TEST_F(MessageOrder, OnePaintPerWindowAndOnlyOnAnEmptyQueue) {
  g_windows[1]->width = 128;
  g_windows[1]->height = 128;
  InitWindowRecord(g_windows[1], "s");
  ASSERT_EQ(CreateEngineWindow(g_windows[1], "cls_sub_1", "s"), 1);
  const PlatformWindowId sub = g_windows[1]->hwnd;
  SetWindowProc(sub, Recording);
  // Three invalidations of each window still give only one paint per window.
  for (int i = 0; i < 3; ++i) {
    InvalidatePlatformWindow(main, false);
    InvalidatePlatformWindow(sub, false);
  }
  // The posted command is dispatched before either paint, since paints wait for an otherwise empty
  // queue.
  PostEngineMessage(main, WM_COMMAND, 5, 0);
  Drain();
  EXPECT_EQ(Seen(), (Order{"OTHER", "PAINT", "PAINT"}));
  // A second drain finds nothing, so no paint was left pending.
  Drain();
  EXPECT_TRUE(Seen().empty());
}

TEST_F(MessageOrder, AWindowMadeOnAnotherThreadIsServedOnTheMainThread) {
  // Marks the test's thread as the main thread that RunMainThreadTasks serves.
  MarkMainThread();
  g_windows[2]->width = 64;
  g_windows[2]->height = 64;
  InitWindowRecord(g_windows[2], "s");
  // -1 means the creating thread has not returned yet; creation gives 1 on success.
  std::atomic<int32_t> made{-1};
  std::thread frame([&] { made.store(CreateEngineWindow(g_windows[2], "cls_sub_2", "s")); });
  // The other thread's creation is served by this thread's task runs. They are therefore repeated,
  // yielding between passes, until creation returns.
  while (made.load() < 0) {
    RunMainThreadTasks();
    SleepMs(0);
  }
  frame.join();
  ASSERT_EQ(made.load(), 1);
  const PlatformWindowId sub = g_windows[2]->hwnd;
  ASSERT_NE(PlatformSdlWindow(sub), nullptr);
  SetWindowProc(sub, Recording);
  // The invalidation is queued, but no paint follows, because the close destroys the window before
  // the drain reaches paints.
  InvalidatePlatformWindow(sub, false);
  g_windows[2]->closeMode = WINDOW_CLOSE_WINDOW_ONLY;
  PostEngineMessage(sub, WM_CLOSE, 0, 0);
  // Cleared so the check below proves the procedure ran on this thread, not on the one that made
  // the window.
  g_dispatchThread = {};
  Drain();
  EXPECT_EQ(Seen(), (Order{"CLOSE", "DESTROY"}));
  EXPECT_EQ(g_dispatchThread, std::this_thread::get_id());
  // Destroying the window also removed its SDL window.
  EXPECT_EQ(PlatformSdlWindow(sub), nullptr);
}

// Window 0 without a frame becomes borderless and a tool window, even when it is resizable. Sub
// windows in these cases always get just a maximise box, whatever their frame and resizable
// switches. The saver switch adds topmost for either kind.
TEST(EngineWindowLook, StylesAndClassesByConfiguration) {
  struct Case {
    int32_t index;
    uint8_t framed, resizable, saver;
    uint32_t flags;
    uint32_t sdl;
  } cases[] = {
      {0, 1, 1, 0, PLATFORM_WINDOW_RESIZABLE, SDL_WINDOW_RESIZABLE},
      // Maximisable without a sizing border: resizable for SDL, its size
      // held by the window layer's hints.
      {0, 1, 0, 0, PLATFORM_WINDOW_MAXIMIZE_BOX, SDL_WINDOW_RESIZABLE},
      {0, 0, 1, 0, PLATFORM_WINDOW_BORDERLESS | PLATFORM_WINDOW_TOOL,
       SDL_WINDOW_BORDERLESS | SDL_WINDOW_UTILITY | SDL_WINDOW_SKIP_TASKBAR},
      {0, 1, 0, 1, PLATFORM_WINDOW_MAXIMIZE_BOX | PLATFORM_WINDOW_TOPMOST, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALWAYS_ON_TOP},
      {1, 1, 1, 0, PLATFORM_WINDOW_MAXIMIZE_BOX, SDL_WINDOW_RESIZABLE},
      {2, 0, 1, 0, PLATFORM_WINDOW_MAXIMIZE_BOX, SDL_WINDOW_RESIZABLE},
      {3, 1, 0, 1, PLATFORM_WINDOW_MAXIMIZE_BOX | PLATFORM_WINDOW_TOPMOST, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALWAYS_ON_TOP},
  };
  for (const Case& c : cases) {
    const uint32_t flags = EngineWindowFlags(c.index, c.framed, c.resizable, c.saver);
    EXPECT_EQ(flags, c.flags) << c.index << int(c.framed) << int(c.resizable) << int(c.saver);
    // Every SDL flag set also includes SDL_WINDOW_HIDDEN.
    EXPECT_EQ(SdlFlagsForWindow(flags), c.sdl | SDL_WINDOW_HIDDEN) << c.index;
  }
  // The fifteen bytes copy the fourteen characters and their terminator.
  memcpy(g_programPathId, "c::games:x.exe", 15);
  EXPECT_EQ(EngineWindowClass(0), "c::games:x.exe");
  // Window 0's class is the path id as it stands; a sub window's class appends "_sub_" and its
  // number.
  EXPECT_EQ(EngineWindowClass(2), "c::games:x.exe_sub_2");
  // Clears the first byte so the path id does not carry over into other tests.
  g_programPathId[0] = 0;
}

TEST_F(MessageOrder, LayeredWindowsStartAt160AndTheMenuBarIsHidden) {
  // Layered mode is on only while window 3 is created; during that creation the window layer is
  // asked to set the window's opacity to 160.
  g_layeredWindows = 1;
  g_windows[3]->width = 32;
  g_windows[3]->height = 32;
  InitWindowRecord(g_windows[3], "s");
  ASSERT_EQ(CreateEngineWindow(g_windows[3], "c", "s"), 1);
  g_layeredWindows = 0;
  const std::vector<std::string> calls = TakeWindowLayerCalls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Numbered("opacity ", g_windows[3]->hwnd) + " 160"), calls.end());
  // The menu bar is made hidden, 640 wide like window 0 and 19 tall.
  CreateMenuBarWindow();
  ASSERT_NE(g_menuBarWindow, 0u);
  EXPECT_FALSE(IsPlatformWindowShown(g_menuBarWindow));
  PlatformRect r{};
  ASSERT_TRUE(GetPlatformClientRect(g_menuBarWindow, &r));
  EXPECT_EQ(r.right, 640);
  EXPECT_EQ(r.bottom, 19);
  // Its close command is swallowed.
  EXPECT_EQ(SendEngineMessage(g_menuBarWindow, WM_SYSCOMMAND, SC_CLOSE, 0), 0);
  // Swallowing the close command leaves the SDL window alive.
  EXPECT_NE(PlatformSdlWindow(g_menuBarWindow), nullptr);
  // Destroying the engine's windows also clears the menu bar's id.
  DestroyEngineWindows();
  EXPECT_EQ(g_menuBarWindow, 0u);
}

// A pixel counts when any of its low 24 bits is set, so alpha alone never counts. Each run is one
// row tall, with left inclusive and right exclusive. Neighbouring pixels merge only within a row,
// and an all-black layer still makes a shape, one with no runs.
TEST(WindowShape, RunsOfNonBlackPixelsRowByRow) {
  struct Case {
    const char* what;
    int32_t w, h;
    std::vector<uint32_t> bgra;  // one value per pixel, 0xAARRGGBB
    bool made;
    std::vector<PlatformRect> runs;
  } cases[] = {
      {"all black", 3, 2, {0xFF000000, 0xFF000000, 0, 0, 0xFF000000, 0x80000000}, true, {}},
      {"one row", 4, 1, {0x00FFFFFF, 0x00000001, 0, 0x00010000}, true, {{0, 0, 2, 1}, {3, 0, 4, 1}}},
      {"checkerboard", 2, 2, {1, 0, 0, 1}, true, {{0, 0, 1, 1}, {1, 1, 2, 2}}},
      {"touching the right edge", 3, 2, {0, 5, 5, 5, 5, 5}, true, {{1, 0, 3, 1}, {0, 1, 3, 2}}},
      {"alpha ignored", 2, 1, {0x00000100, 0xFF000000}, true, {{0, 0, 1, 1}}},
  };
  for (const Case& c : cases) {
    LayerRecord layer{};
    layer.width = c.w;
    layer.height = c.h;
    std::vector<uint32_t> pixels = c.bgra;
    // The layer only points at the local vector, which stays alive through the call.
    layer.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    std::vector<PlatformRect> runs;
    // The run count is asserted, not just expected, so the field checks never read past either
    // vector.
    EXPECT_EQ(MakeShapeRuns(&layer, &runs), c.made) << c.what;
    ASSERT_EQ(runs.size(), c.runs.size()) << c.what;
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].left, c.runs[i].left) << c.what << i;
      EXPECT_EQ(runs[i].top, c.runs[i].top) << c.what << i;
      EXPECT_EQ(runs[i].right, c.runs[i].right) << c.what << i;
      EXPECT_EQ(runs[i].bottom, c.runs[i].bottom) << c.what << i;
    }
  }
  // 1999 runs are a shape; the 2000th leaves the shape as it was.
  for (int32_t count : {1999, 2000}) {
    LayerRecord layer{};
    layer.width = 2 * count;
    layer.height = 1;
    std::vector<uint32_t> pixels(static_cast<size_t>(layer.width), 0);
    // Setting every other pixel makes each one its own run, so a width of 2 x count gives exactly
    // count runs.
    for (int32_t i = 0; i < count; ++i) pixels[static_cast<size_t>(2 * i)] = 0xFFFFFF;
    layer.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    std::vector<PlatformRect> runs;
    // At 2000 runs the call fails and hands back no runs at all.
    EXPECT_EQ(MakeShapeRuns(&layer, &runs), count == 1999) << count;
    EXPECT_EQ(runs.size(), count == 1999 ? 1999u : 0u);
  }
}

TEST_F(MessageOrder, ModalPumpPaintsDropsInputAndCloseAndKeepsTheRest) {
  // Showing and focusing first makes window 0 active before any input is pushed.
  Push(main, SDL_WINDOWEVENT_SHOWN);
  Push(main, SDL_WINDOWEVENT_FOCUS_GAINED);
  Drain();
  Seen();
  uint8_t keys[256];
  GetPlatformKeyboardState(keys);
  ReleaseSeenKeyLatches();

  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.windowID = main;
  e.key.keysym.scancode = SDL_SCANCODE_A;
  e.key.keysym.sym = SDLK_a;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.windowID = main;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = e.button.y = 10;
  e.button.clicks = 1;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = main;
  e.wheel.y = 1;
  SDL_PushEvent(&e);
  e = {};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = main;
  strcpy(e.text.text, "a");
  SDL_PushEvent(&e);
  // A posted engine message waits among the SDL input, the expose and two closes, one from the
  // desktop and one posted.
  PostEngineMessage(main, WM_USER + 5, 1, 2);
  Push(main, SDL_WINDOWEVENT_EXPOSED);
  Push(main, SDL_WINDOWEVENT_CLOSE);
  PostEngineMessage(main, WM_CLOSE, 0, 0);

  PumpModalMessages();
  // Only the paint ran; the keyboard state never saw the key or the button.
  EXPECT_EQ(Seen(), (Order{"ERASEBKGND", "PAINT"}));
  GetPlatformKeyboardState(keys);
  // Bit 0x80 marks a held key; neither the key's entry nor the left button's has it.
  EXPECT_EQ(keys[0x41] & 0x80, 0);
  EXPECT_EQ(keys[0x01] & 0x80, 0);
  // After the dialog: the message that waited, no close, the window kept.
  EXPECT_FALSE(Drain());
  // Only the posted user message comes through afterwards; both the desktop's close and the posted
  // WM_CLOSE are gone.
  EXPECT_EQ(Seen(), (Order{"OTHER"}));
  EXPECT_NE(g_windows[0]->hwnd, 0u);
  EXPECT_EQ(g_quit.load(), 0);
}

// A wait that timed out leaves SDL's end-of-pass marker in its queue; an
// event queued after it (by the desktop, or by SDL while it dispatches) must
// still reach the very next pump, of the main loop and of a modal loop alike,
// not a pass later.
TEST_F(MessageOrder, AnEventQueuedAfterATimedOutWaitReachesTheNextPump) {
  struct Case {
    const char* pump;
    bool modal;
  };
  const Case cases[] = {{"main loop", false}, {"modal loop", true}};
  // Both pumps run in one fixture, so each case shows the window again and empties the log first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pump);
    Push(main, SDL_WINDOWEVENT_SHOWN);
    Drain();
    Seen();
    // Nothing is queued after the drain, so this wait times out before the expose is pushed.
    WaitPlatformEvents(1);
    Push(main, SDL_WINDOWEVENT_EXPOSED);
    if (c.modal) {
      PumpModalMessages();
    } else {
      Drain();
    }
    // A paint in this pass shows the expose was not held back for a later pump.
    EXPECT_EQ(Seen(), (Order{"ERASEBKGND", "PAINT"}));
  }
}
