// The window procedure: size limits and the kept ratio of the main window,
// maximise and restore, the system commands (close by close mode, screen
// saver, the size-reset item), the drag layer, gestures, the tray icon and
// dropped files.

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>

#include <string>
#include <vector>

#include "app/mainloop.h"
#include "app/startup.h"
#include "core/appended.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/input.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/window.h"
#include "script/cmd_settings.h"
#include "support/test_platform.h"

namespace {

// SetUp starts SDL video, resets all state and makes the records, then gives window 0 a 640 x 480
// record and screen on a 1920 x 1080 desktop.
struct WindowProc : ::testing::Test {
  FakePlatform fake;
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ResetInputState();
    ResetErrorState();
    ASSERT_EQ(CreateWindowRecords(), 0);
    g_desktopWidth = 1920;
    g_desktopHeight = 1080;
    g_windowResizable = 1;
    g_mainWindowFramed = 1;
    SetMain(640, 480);
  }
  void TearDown() override {
    ResetWindowLayer();
    ClearEngineMessages();
    SDL_Quit();
    FreeWindowRecords();
    ResetWindowProcState();
    ResetInputState();
    ResetErrorState();
    g_screenWidth = g_screenHeight = g_shownWidth = g_shownHeight = 0;
    free(g_screenBuffer);
    g_screenBuffer = nullptr;
    g_windowResizable = 0;
    g_gpuDrawing = 0;
    g_screenSaverSuppress = 1;
  }
  // The record and all four sizes are set together, so the limits and resizing see one consistent
  // 4:3 game.
  static void SetMain(int32_t w, int32_t h) {
    g_windows[0]->width = w;
    g_windows[0]->height = h;
    g_screenWidth = g_shownWidth = w;
    g_screenHeight = g_shownHeight = h;
  }
  // Window `index` made from its record the way start-up and the window
  // command make it.
  static PlatformWindowId Make(int32_t index) {
    InitWindowRecord(g_windows[index], "title");
    const std::string cls = EngineWindowClass(index);
    EXPECT_EQ(CreateEngineWindow(g_windows[index], cls.c_str(), "title"), 1);
    g_windowState[index] = WINDOW_STATE_CREATED;
    return g_windows[index]->hwnd;
  }
  static PlatformRect Client(PlatformWindowId w) {
    PlatformRect r{};
    GetPlatformClientRect(w, &r);
    return r;
  }
  // Dispatches everything waiting; true when WM_QUIT came.
  static bool Drain() {
    bool quit = false;
    EngineMessage m;
    while (PeekEngineMessage(&m) && TakeEngineMessage(&m)) {
      if (m.message == WM_QUIT) {
        quit = true;
        continue;
      }
      DispatchEngineMessage(m);
    }
    return quit;
  }
};

}  // namespace

// The smallest size is a quarter of the game's. The largest is the game's ratio fitted into the
// 1920 x 1080 desktop. 800 x 600 gives 200 x 150 and 1440 x 1080; the portrait 600 x 800 gives
// 600·1080/800 = 810 by 1080. When the quarter size exceeds the largest, as with 8000/4 = 2000,
// the smallest becomes the largest.
TEST_F(WindowProc, SizeLimitsKeepTheRatioAndAPortraitGameGetsTheWholeHeight) {
  struct Case {
    int32_t w, h;
    MinMaxPoint min, max;
  } cases[] = {
      {800, 600, {200, 150}, {1440, 1080}},
      {640, 480, {160, 120}, {1440, 1080}},
      {600, 800, {150, 200}, {810, 1080}},  // not 607 x 810
      {1920, 600, {480, 150}, {1920, 600}},
      // Above four desktops: the smallest size is the largest.
      {8000, 8000, {1080, 1080}, {1080, 1080}},
      // A ratio far below one: the quotients stay within 32 bits.
      {1, 2000000000, {0, 1080}, {0, 1080}},
  };
  for (const Case& c : cases) {
    SetMain(c.w, c.h);
    MinMaxInfo info{};
    OnGetMinMaxInfo(g_windows[0], 0, &info);
    EXPECT_EQ(info.minTrackSize.x, c.min.x) << c.w << "x" << c.h;
    EXPECT_EQ(info.minTrackSize.y, c.min.y) << c.w << "x" << c.h;
    EXPECT_EQ(info.maxTrackSize.x, c.max.x) << c.w << "x" << c.h;
    EXPECT_EQ(info.maxTrackSize.y, c.max.y) << c.w << "x" << c.h;
  }
  // Maximised (or without a shown size) the structure is left alone.
  g_maximized = 1;
  MinMaxInfo info{};
  OnGetMinMaxInfo(g_windows[0], 0, &info);
  EXPECT_EQ(info.maxTrackSize.x, 0);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(WindowProc, ResizingBringsTheClientBackToTheGamesRatio) {
  const PlatformWindowId w = Make(0);
  ASSERT_NE(w, 0u);
  struct Case {
    int32_t cw, ch;
    int32_t wantW, wantH;
  } cases[] = {{1000, 480, 640, 480}, {640, 600, 640, 480}, {640, 480, 640, 480},
               {1000, 800, 1000, 750}, {2400, 1200, 1440, 1080}};
  // The client becomes the largest 640:480 box inside the size asked for, capped by the desktop
  // height. 1000 x 480 gives 640 x 480, 1000 x 800 gives 1000 x 750, and 2400 x 1200 gives 1440 x
  // 1080. The screen and shown sizes follow the client.
  for (const Case& c : cases) {
    SDL_SetWindowSize(PlatformSdlWindow(w), c.cw, c.ch);
    OnSize(g_windows[0], w);
    const PlatformRect r = Client(w);
    EXPECT_EQ(r.right, c.wantW) << c.cw << "x" << c.ch;
    EXPECT_EQ(r.bottom, c.wantH) << c.cw << "x" << c.ch;
    EXPECT_EQ(g_screenWidth, c.wantW);
    EXPECT_EQ(g_shownHeight, c.wantH);
  }
  // The desktop is told the ratio.
  bool aspect = false;
  for (const std::string& call : TakeWindowLayerCalls()) aspect |= call == Numbered("aspect ", w) + " 640 480";
  EXPECT_TRUE(aspect);
}

TEST_F(WindowProc, MaximiseThenRestoreGivesBackTheFourSizes) {
  const PlatformWindowId w = Make(0);
  g_screenWidth = 700;
  g_screenHeight = 525;
  g_shownWidth = 680;
  g_shownHeight = 510;
  // Maximising sets the request to 1 for window 0 and marks the main window maximised. The sizes
  // change only when the position change arrives.
  EXPECT_EQ(OnSystemCommand(g_windows[0], w, SC_MAXIMIZE), 1);
  EXPECT_EQ(g_maximizeRequest.load(), 1);
  EXPECT_EQ(g_maximized, 1);
  SDL_SetWindowSize(PlatformSdlWindow(w), 1920, 1050);
  OnWindowPosChanged(g_windows[0], w);
  EXPECT_EQ(g_screenWidth, 1920);
  EXPECT_EQ(g_screenHeight, 1050);
  // The frame is fitted into the maximised client.
  EXPECT_EQ(g_shownWidth, 1400);
  EXPECT_EQ(g_shownHeight, 1050);
  EXPECT_EQ(g_viewOffsetX, 260);
  EXPECT_EQ(OnSystemCommand(g_windows[0], w, SC_RESTORE), 1);
  OnWindowPosChanged(g_windows[0], w);
  EXPECT_EQ(g_maximized, 0);
  EXPECT_EQ(g_screenWidth, 700);
  EXPECT_EQ(g_screenHeight, 525);
  EXPECT_EQ(g_shownWidth, 680);
  EXPECT_EQ(g_shownHeight, 510);
  g_viewOffsetX = g_viewOffsetY = 0;
}

TEST_F(WindowProc, SystemMaximiseAndMinimiseByTheRecordsSwitches) {
  const PlatformWindowId w = Make(0);
  g_windows[0]->systemMaximize = 0;
  // With `systemMaximize` off the command returns 0 and the window is not maximised, though the
  // request is still set.
  EXPECT_EQ(OnSystemCommand(g_windows[0], w, SC_MAXIMIZE), 0);
  EXPECT_EQ(g_maximizeRequest.load(), 1);
  EXPECT_EQ(g_maximized, 0);
  g_windows[0]->minimizeAllowed = 0;
  EXPECT_EQ(OnSystemCommand(g_windows[0], w, SC_MINIMIZE), 0);
  g_windows[0]->minimizeAllowed = 1;
  EXPECT_EQ(OnSystemCommand(g_windows[0], w, SC_MINIMIZE), 1);
  EXPECT_EQ(g_minimizeRequest.load(), 1);
  // A sub window maximises without touching the main window's sizes.
  const PlatformWindowId sub = Make(2);
  g_windows[2]->systemMaximize = 1;
  // Window 0 gave request 1; window 2 gives 3, and the main window's maximised flag stays clear.
  EXPECT_EQ(OnSystemCommand(g_windows[2], sub, SC_MAXIMIZE), 1);
  EXPECT_EQ(g_maximizeRequest.load(), 3);
  EXPECT_EQ(g_maximized, 0);
}

TEST_F(WindowProc, TheCloseCommandByCloseModeAndAnswer) {
  struct Case {
    uint8_t mode;
    int32_t answer;
    int32_t result;
    uint8_t quit, closeRequest;
    size_t boxes;
  } cases[] = {
      {WINDOW_CLOSE_REQUEST_ONLY, MB_RESULT_YES, 0, 0, 1, 0},
      {WINDOW_CLOSE_CONFIRM, MB_RESULT_NO, 0, 0, 0, 1},
      {WINDOW_CLOSE_CONFIRM, MB_RESULT_YES, 1, 1, 0, 1},
      {WINDOW_CLOSE_QUIT, MB_RESULT_NO, 1, 1, 0, 0},
      {WINDOW_CLOSE_WINDOW_ONLY, MB_RESULT_NO, 1, 0, 0, 0},
  };
  // Five bytes copy "Game" with its terminator; the title is the confirm box's caption.
  memcpy(g_windowTitle, "Game", 5);
  // Statics, because a lambda that captures nothing can be stored as the plain function pointer
  // `messageBox` needs.
  static uint8_t s_pausedInBox, s_openInBox;
  static int32_t (*s_recordBox)(const char*, const char*, uint32_t);
  s_recordBox = g_platform.messageBox;
  for (const Case& c : cases) {
    ResetErrorState();
    g_closeRequest.store(0);
    fake.boxes.clear();
    fake.nextBoxResult = c.answer;
    s_pausedInBox = s_openInBox = 0;
    const auto recordBox = g_platform.messageBox;
    // The wrapper records whether the game was paused and the box flagged open at the moment the
    // box shows, then defers to the fake's recorder.
    g_platform.messageBox = [](const char* caption, const char* text, uint32_t flags) -> int32_t {
      s_pausedInBox = g_paused.load();
      s_openInBox = g_messageBoxOpen.load();
      return s_recordBox(caption, text, flags);
    };
    // Worked cases: request-only sets the close request with no box; confirm quits only on yes;
    // quit mode quits at once; window-only returns 1 without quitting. Every case ends unpaused
    // with no box open.
    g_windows[0]->closeMode = c.mode;
    const int32_t r = OnSystemCommand(g_windows[0], 0, SC_CLOSE);
    g_platform.messageBox = recordBox;
    EXPECT_EQ(r, c.result) << int(c.mode) << " " << c.answer;
    EXPECT_EQ(g_quit.load(), c.quit) << int(c.mode) << " " << c.answer;
    EXPECT_EQ(g_closeRequest.load(), c.closeRequest) << int(c.mode);
    ASSERT_EQ(fake.boxes.size(), c.boxes) << int(c.mode);
    EXPECT_EQ(g_paused.load(), 0);
    EXPECT_EQ(g_messageBoxOpen.load(), 0);
    if (c.boxes) {
      EXPECT_EQ(fake.boxes[0].caption, "Game");
      EXPECT_EQ(fake.boxes[0].text, kCloseConfirmText);
      EXPECT_EQ(fake.boxes[0].flags, MB_FLAG_YESNO | MB_FLAG_ICONINFO);
      EXPECT_EQ(s_pausedInBox, 1);
      EXPECT_EQ(s_openInBox, 1);
    }
  }
  g_windowTitle[0] = 0;
}

TEST_F(WindowProc, ClosingASubWindowEndsTheProgramOnlyOutsideCloseMode3) {
  struct Case {
    uint8_t mode;
    bool quits;
  } cases[] = {{WINDOW_CLOSE_QUIT, true}, {WINDOW_CLOSE_WINDOW_ONLY, false}};
  for (const Case& c : cases) {
    ResetErrorState();
    g_windows[1]->width = 128;
    g_windows[1]->height = 96;
    const PlatformWindowId w = Make(1);
    ASSERT_NE(w, 0u);
    g_windows[1]->closeMode = c.mode;
    // Posted rather than called, so the close runs through dispatch as it would from the desktop.
    PostGroupedEngineMessage(w, WM_SYSCOMMAND, SC_CLOSE, 0, 1000 + c.mode);
    // Either way window 1 is destroyed; only quit mode posts WM_QUIT.
    EXPECT_EQ(Drain(), c.quits) << int(c.mode);
    EXPECT_EQ(g_windowState[1], WINDOW_STATE_NONE);
    EXPECT_EQ(g_windows[1]->hwnd, 0u);
    EXPECT_EQ(PlatformSdlWindow(w), nullptr);
    // The record keeps what the next creation takes.
    EXPECT_EQ(g_windows[1]->width, 128);
    const PlatformWindowId again = Make(1);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(Client(again).right, 128);
    EXPECT_EQ(Client(again).bottom, 96);
    DestroyEngineWindows();
  }
}

TEST_F(WindowProc, ScreenSaverAndTheSizeResetItem) {
  struct Case {
    uint8_t suppress, saverBuild;
    int32_t result;
  } cases[] = {{1, 0, 0}, {0, 0, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    g_screenSaverSuppress = c.suppress;
    g_screenSaverBuild = c.saverBuild;
    EXPECT_EQ(OnSystemCommand(g_windows[0], 0, SC_SCREENSAVE), c.result) << int(c.suppress) << int(c.saverBuild);
  }
  g_screenSaverBuild = 0;
  // The item goes through as a menu command. It asks for a device reset only when drawing on the
  // GPU.
  EXPECT_EQ(OnSystemCommand(g_windows[0], 0, 30001), 0);
  EXPECT_EQ(g_menuCommand.load(), 30001);
  EXPECT_EQ(g_deviceResetRequest.load(), 0);
  g_gpuDrawing = 1;
  EXPECT_EQ(OnSystemCommand(g_windows[0], 0, 30001), 0);
  EXPECT_EQ(g_deviceResetRequest.load(), 1);
}

TEST_F(WindowProc, MessagesThatBecomeInputState) {
  const PlatformWindowId w = Make(0);
  struct Case {
    uint32_t message;
    uint64_t wParam;
    int64_t result;
  } cases[] = {{WM_SYSKEYDOWN, 0x12, 0}, {WM_SYSKEYDOWN, 0x79, 0}, {WM_KEYDOWN, 0x41, 0},
               {WM_RBUTTONDOWN, 0, 0},   {WM_MOUSEWHEEL, uint64_t{0xFF88} << 16, 0}, {WM_COMMAND, 0x12345, 0}};
  for (const Case& c : cases) EXPECT_EQ(EngineWndProc(w, c.message, c.wParam, 0), c.result);
  EXPECT_EQ(g_lastKeyDown.load(), 0x41u);
  EXPECT_EQ(g_lastMouseButton.load(), 2u);
  EXPECT_EQ(g_keyTable[2].load(), 0x80);
  // The wheel delta is the signed high word of wParam: 0xFF88 as 16 bits is -120.
  EXPECT_EQ(g_wheelDelta.load(), -120);
  // A menu command keeps only the low 16 bits of wParam: 0x12345 gives 0x2345.
  EXPECT_EQ(g_menuCommand.load(), 0x2345);
  EXPECT_EQ(EngineWndProc(w, WM_ACTIVATE, WA_ACTIVE, 0), 0);
  EXPECT_EQ(g_windows[0]->active.load(), 1);
  EXPECT_EQ(EngineWndProc(w, WM_ACTIVATE, WA_INACTIVE, 0), 0);
  EXPECT_EQ(g_windows[0]->active.load(), 0);
  // A decoded gesture is a left press and shows nothing.
  g_gestureDecoder = [](uint64_t, int64_t) -> int32_t { return 1; };
  EngineWndProc(w, WM_GESTURE, 0, 0);
  EXPECT_EQ(g_lastMouseButton.load(), 1u);
  EXPECT_TRUE(fake.boxes.empty());
  // The window procedure is busy only while it runs.
  EXPECT_EQ(g_windowProcBusy.load(), 0u);
}

TEST_F(WindowProc, APressOnTheDragLayerMovesTheWindowOnTheNextFrame) {
  const PlatformWindowId w = Make(0);
  // The layer "W0/drag" at 10, 5 inside "W0" at 2, 0, 40 x 30: black on
  // its left half, grey on its right half.
  TreeNode root{};
  TreeNode parent{};
  TreeNode drag{};
  LayerRecord parentRecord{};
  LayerRecord dragRecord{};
  char parentName[] = "W0", dragName[] = "drag";
  parent.name = parentName;
  parent.parent = &root;
  parent.data = &parentRecord;
  parentRecord.x = 2;
  drag.name = dragName;
  drag.parent = &parent;
  drag.data = &dragRecord;
  dragRecord.x = 10;
  dragRecord.y = 5;
  dragRecord.width = 40;
  dragRecord.height = 30;
  std::vector<uint8_t> pixels(40 * 30 * 4, 0);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 20; x < 40; ++x) pixels[(y * 40 + x) * 4 + 1] = 0x40;
  }
  dragRecord.pixels = pixels.data();
  g_dragLayer = &drag;
  struct Case {
    int32_t x, y;
    uint8_t request;
  } cases[] = {
      {15, 10, 0},  // black
      {35, 10, 1},  // grey
      {11, 10, 0},  // left of the layer's place (both positions summed)
      {35, 4, 0},   // above it
      {39, 29, 1},
      {45, 10, 0},  // inside its place, but the cursor must also lie within its size
  };
  for (const Case& c : cases) {
    g_dragRequestWindow.store(0);
    g_windows[0]->mouseX.store(c.x);
    g_windows[0]->mouseY.store(c.y);
    // The last argument is the press position. It is not used for the hit test, which reads
    // `mouseX`/`mouseY`, but it travels into the posted message.
    EngineWndProc(w, WM_LBUTTONDOWN, MK_LBUTTON, 0x00190087);
    EXPECT_EQ(g_dragRequestWindow.load(), c.request) << c.x << "," << c.y;
    EXPECT_EQ(g_lastMouseButton.load(), 1u);
  }
  // The next frame starts the move.
  g_windows[0]->mouseX.store(35);
  g_windows[0]->mouseY.store(10);
  EngineWndProc(w, WM_LBUTTONDOWN, MK_LBUTTON, 0x00190087);
  ASSERT_EQ(g_dragRequestWindow.load(), 1);
  // The next frame consumes the request and posts a caption press at the same position.
  UpdateInputState();
  EXPECT_EQ(g_dragRequestWindow.load(), 0);
  bool posted = false;
  EngineMessage m{};
  while (TakeEngineMessage(&m)) {
    if (m.message != WM_NCLBUTTONDOWN) continue;
    posted = true;
    EXPECT_EQ(m.window, w);
    EXPECT_EQ(m.wParam, HTCAPTION);
    EXPECT_EQ(m.lParam, 0x00190087);
    // The default procedure starts a move by the desktop.
    DispatchEngineMessage(m);
  }
  EXPECT_TRUE(posted);
  bool moved = false;
  for (const std::string& call : TakeWindowLayerCalls()) moved |= call == Numbered("startmove ", w);
  EXPECT_TRUE(moved);
  g_dragLayer = nullptr;
}

TEST_F(WindowProc, TrayNotifications) {
  const PlatformWindowId main = Make(0);
  TakeWindowLayerCalls();
  struct Case {
    uint64_t icon;
    int64_t mouse;
    int32_t handled;
    uint8_t popup;
    bool activates;
  } cases[] = {{123, WM_LBUTTONDOWN, 1, 0, true}, {123, WM_RBUTTONUP, 1, 2, true}, {123, WM_LBUTTONDBLCLK, 1, 2, true},
               {123, WM_MOUSEMOVE, 1, 0, false},  {124, WM_RBUTTONUP, 0, 0, false}, {123, WM_KEYDOWN, 0, 0, false}};
  fake.cursorX = 300;
  // The pointer is in screen coordinates; a popup opens exactly there.
  fake.cursorY = 200;
  // Mode-1 full screen of a 1440 x 1080 picture on 1920 x 1080: the view
  // sits 240 px in, which a popup at the pointer has nothing to do with.
  g_viewOffsetX = 240;
  g_viewOffsetY = 10;
  // Only icon 123 is handled. A left press activates the window; a right release or a double click
  // also asks for popup 2. A move is handled without activating anything, and keys are not
  // handled.
  for (const Case& c : cases) {
    g_menuPopupRequest = 0;
    g_menuPopupPos[0] = g_menuPopupPos[1] = -1;
    EXPECT_EQ(OnTrayNotify(g_windows[0], main, c.icon, c.mouse), c.handled) << c.icon << " " << c.mouse;
    EXPECT_EQ(g_menuPopupRequest, c.popup) << c.icon << " " << c.mouse;
    if (c.popup) {
      EXPECT_EQ(g_menuPopupPos[0], 300) << c.mouse;
      EXPECT_EQ(g_menuPopupPos[1], 200) << c.mouse;
    }
    const std::vector<std::string> calls = TakeWindowLayerCalls();
    const bool activated = std::find(calls.begin(), calls.end(), Numbered("activate ", main)) != calls.end();
    EXPECT_EQ(activated, c.activates) << c.icon << " " << c.mouse;
  }
  // A tray notice aimed at a sub window's record is not handled.
  EXPECT_EQ(OnTrayNotify(g_windows[1], 0, 123, WM_RBUTTONUP), 0);
  g_menuPopupRequest = 0;
  g_viewOffsetX = g_viewOffsetY = 0;
}

TEST_F(WindowProc, DroppedFilesAndFoldersBecomeTheScriptsList) {
  TempFolder dir;
  const std::string file = dir.Write("a.txt", std::string("x"));
  const std::string folder = dir.path + "/sub";
  dir.Write("sub/b.txt", std::string("y"));
  // Path lengths: `fits` is len + 1 + 519 - len = 520 characters, `tooLong` is 521. The cases drop
  // `tooLong` and keep `fits`.
  const std::string tooLong = dir.path + "/" + std::string(520 - dir.path.size(), 'n');
  const std::string fits = dir.path + "/" + std::string(519 - dir.path.size(), 'f');
  const std::string notCp932 = dir.path + "/\xf0\x9f\x98\x80.txt";  // an emoji
  const std::string broken = dir.path + "/\xff.txt";
  EngineWndProc(0, WM_DROPFILES, 0, 0);  // no window: nothing
  const PlatformWindowId w = Make(0);
  // Of six entries only three stay, in their dropped order: the file, the folder and the
  // 520-character path. A folder gets a trailing backslash.
  EngineWndProc(w, WM_DROPFILES, MakeDropHandle({file, notCp932, folder, tooLong, broken, fits}), 0);
  ASSERT_EQ(DropListCount(), 3u);
  EXPECT_EQ(std::string(DropListEntry(0)), EnginePathFromReal(file));
  EXPECT_EQ(std::string(DropListEntry(1)), EnginePathFromReal(folder) + "\\");
  EXPECT_EQ(std::string(DropListEntry(2)).size(), 520u);
  // Past the end the list answers null rather than failing.
  EXPECT_EQ(DropListEntry(3), nullptr);
  // The drop is freed once taken.
  EXPECT_FALSE(TakeDroppedFiles(1, nullptr));
  // A second drop replaces the list.
  EngineWndProc(w, WM_DROPFILES, MakeDropHandle({folder}), 0);
  ASSERT_EQ(DropListCount(), 1u);
  EXPECT_EQ(std::string(DropListEntry(0)), EnginePathFromReal(folder) + "\\");
}
