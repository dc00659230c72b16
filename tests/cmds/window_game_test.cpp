// The window commands in assembled games, under SDL's dummy driver with
// window 0 made and the window layer recording what it would ask of the
// desktop: command 105's step order, its edge cases and errors, command
// 106, and command 107's answers, also for a window that is gone.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cmd_game.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "layer/window_records.h"
#include "platform/cursor.h"
#include "platform/messages.h"
#include "platform/text.h"
#include "platform/window.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "support/layer_fixture.h"
#include "support/window_zero.h"

namespace {

constexpr uint32_t kWindowControl = 105;

// The report of a missing layer: the command's name and the path.
std::string LayerMissing(const char* command, const char* path) {
  char text[256];
  snprintf(text, sizeof text, layer_text::kNoLayerText, command, path);
  return text;
}

const char kVars[] =
    "var 1000 int global as after\n"
    "var 1001 int global dims 6 as n\n"
    "var 1002 float global dims 2 as f\n"
    "var 1003 text global dims 2 as s\n";

const CursorServices kNoCursor = {
    [](PlatformCursorShape) { return true; },
    [](const uint8_t*, int32_t, int32_t, int32_t, int32_t) -> PlatformCursor { return 1; },
    [](PlatformCursor) {},
    [](PlatformCursor) {},
    [](int32_t, int32_t) {},
};

// SDL's dummy video, the window records with window 0 (640 x 480) made,
// window 0's root layer set "W0" of the same size, and the game.
struct WindowGame {
  explicit WindowGame(const std::string& body, const std::string& vars = "") {
    EXPECT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ResetWindowLayer();
    ClearEngineMessages();
    ResetWindowProcState();
    ResetScreenModeState();
    g_cursorServices = kNoCursor;
    EXPECT_TRUE(MakeWindowZero());
    main = g_windows[0]->hwnd;
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    LayerRecord* a = CreateBlankLayerImage("W0/a", 16, 8, 1, 0);
    memset(a->pixels, 0xFF, 16 * 8 * 4);
    CreateBlankLayerImage("W0/set", 0, 0, 2, 1);
    // 2000 runs in one row: more than a shape holds.
    LayerRecord* stripes = CreateBlankLayerImage("W0/stripes", 4000, 1, 3, 0);
    memset(stripes->pixels, 0xFF, 4000 * 4);
    for (int32_t x = 0; x < 4000; x += 2) memset(stripes->pixels + x * 4, 0, 4);
    TakeWindowLayerCalls();
    game = std::make_unique<CmdGame>(std::string(kVars) + vars, body + "\n  after = 1\n");
  }
  ~WindowGame() {
    game.reset();
    FreeWindowZero();
    SDL_Quit();
    g_cursorServices = kPlatformCursorServices;
    g_quit.store(0);
  }
  bool Run(int frames = 1) {
    if (!game->started) return false;
    game->Frames(frames);
    return true;
  }
  PlatformWindowId Window(int32_t n) const { return g_windows[n]->hwnd; }
  std::vector<std::string> Calls() const { return TakeWindowLayerCalls(); }

  LayerTreeFixture tree{640, 480};
  PlatformWindowId main = 0;
  std::unique_ptr<CmdGame> game;
};

std::string Id(const char* name, PlatformWindowId w) { return Numbered(name, w); }

}  // namespace

TEST(WindowGame, ASubWindowWithATitleOnlyIsMadeAtTheCornerAt128) {
  WindowGame g("  windowcontrol window=2, title=\"sub\"");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  EXPECT_EQ(g.game->Int(1000), 1);
  ASSERT_EQ(g_windowState[2], WINDOW_STATE_CREATED);
  const PlatformWindowId sub = g.Window(2);
  ASSERT_NE(sub, 0u);
  PlatformRect r{};
  ASSERT_TRUE(GetPlatformWindowRect(sub, &r));
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 128);
  EXPECT_EQ(r.bottom, 128);
  EXPECT_STREQ(g_windows[2]->title, "sub");
  EXPECT_STREQ(SDL_GetWindowTitle(PlatformSdlWindow(sub)), "sub");
  EXPECT_EQ(g_windows[2]->shown, 1);
  const std::vector<std::string> calls = g.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), Id("show ", sub) + " 5"), calls.end());
  EXPECT_EQ(EngineWindowClass(2), std::string(g_programPathId) + "_sub_2");
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

TEST(WindowGame, CommandStepsRunInTheirOrder) {
  g_layeredWindows = 1;
  WindowGame g(
      "  windowcontrol window=2, title=\"sub\"\n"
      "  windowcontrol window=2, resizable=1, maximize=1, minimize=1, maxbox=0, foreground=1, drag=\"a\", "
      "shape=\"a\", flash=3, flashtime=50, closemode=3, z=2, y=30, x=20, shown=0, opacity=300, title=\"t\", "
      "height=100, width=200, clientwidth=256");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  g.game->Frames(1);
  const PlatformWindowId sub = g.Window(2);
  ASSERT_NE(sub, 0u);
  std::vector<std::string> calls;
  bool afterCreation = false;
  for (const std::string& c : g.Calls()) {
    // The second command's calls: after the first command's show.
    if (!afterCreation) {
      afterCreation = c == Id("show ", sub) + " 5";
      continue;
    }
    calls.push_back(c);
  }
  const std::string s = std::to_string(sub);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "move " + s + " 0 0 256 256",   // client width, at the 1:1 ratio
                       "move " + s + " 0 0 200 100",   // the logical size
                       "opacity " + s + " 255",        // 300 stored, 255 applied
                       "show " + s + " 0",             // hidden
                       "move " + s + " 20 0 200 100",  // x
                       "move " + s + " 20 30 200 100", // y
                       "zorder " + s + " 1 0",         // out of topmost
                       "zorder " + s + " 3 0",         // to the bottom
                       "flash " + s,
                       "shape " + s + " 8 0 0 16 1 0 1 16 2 0 2 16 3 0 3 16 4 0 4 16 5 0 5 16 6 0 6 16 7 0 7 16 8",
                       "maximizebox " + s + " 0",
                       "activate " + s,
                       "show " + s + " 6",             // minimised
                       "resizable " + s + " 1",
                   }));
  WindowRecord* r = g_windows[2];
  EXPECT_EQ(r->opacity, 300);
  EXPECT_EQ(r->shown, 0);
  EXPECT_EQ(r->closeMode, 3);  // a sub window takes close mode 3
  EXPECT_EQ(r->width, 200);
  EXPECT_EQ(r->height, 100);
  EXPECT_STREQ(r->title, "t");
  EXPECT_EQ(g_dragLayer, g.tree.Node("W0/a"));
  EXPECT_EQ(g_windowResizable, 1);
  EXPECT_EQ(g_styleChangePending, 1);
  // The maximise is posted to the window.
  EngineMessage m{};
  bool maximize = false;
  while (TakeEngineMessage(&m)) maximize |= m.window == sub && m.message == WM_SYSCOMMAND && m.wParam == SC_MAXIMIZE;
  EXPECT_TRUE(maximize);
  EXPECT_EQ(g.game->Int(1000), 1);
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

TEST(WindowGame, ErrorsStopTheTaskWithTheirNumbers) {
  struct Case {
    const char* body;
    uint32_t error;
  } cases[] = {
      {"  windowcontrol window=3, width=50", 101320},          // a new sub window needs a title
      {"  windowcontrol window=0, z=3", 101310},               // behind itself
      {"  windowcontrol window=0, closemode=3", 101310},       // only a sub window closes alone
      {"  windowhide window=0", 101330},
      {"  windowcontrol window=0, root=\"nothing/\"", 101250},
      {"  windowcontrol window=0, shape=\"nothing\"", 101250},
      {"  windowcontrol window=0, drag=\"nothing\"", 101250},
      {"  windowquery window=0, target=s, exists=1", 101140},
      {"  windowquery window=0, target=s, minimized=1", 101140},
      {"  windowcontrol window=4, title=\"x\"", 101000},       // outside the four windows
      {"  windowhide window=-1", 101000},
      {"  windowquery window=5, target=n, exists=1", 101000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WindowGame g(c.body);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->HasError(c.error)) << g.game->Errors();
    if (c.error == 101250) {
      // A path naming no layer says so (the number's own text speaks of a
      // layer to share).
      ASSERT_FALSE(g.game->fake.errors.empty());
      const std::string& message = g.game->fake.errors.back().message;
      EXPECT_NE(message.find(LayerMissing(CommandName(kWindowControl), "W0/nothing")), std::string::npos)
          << Cp932ToUtf8Lossy(message);
    }
    EXPECT_EQ(g.game->Int(1000), 0);
    EXPECT_EQ(g_windowState[3], WINDOW_STATE_NONE);
    if (std::string(c.body).find("closemode") != std::string::npos) {
      EXPECT_EQ(g_windows[0]->closeMode, 3);
    }
    g_quit.store(0);
  }
}

TEST(WindowGame, WindowNumbersOutsideTheFourDoNothingWithoutTheRange) {
  for (const char* body : {"  windowcontrol window=4, title=\"x\"", "  windowhide window=7",
                           "  windowquery window=-2, target=n, exists=1"}) {
    SCOPED_TRACE(body);
    WindowGame g(body);
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    // Definitions that lack the range.
    for (uint32_t command : {105u, 106u, 107u}) {
      CommandArgDefs defs = g_commandArgDefs[command];
      defs.ranges = nullptr;
      SetCommandArgDefs(command, defs);
    }
    g.game->Frames(1);
    EXPECT_EQ(g.game->Int(1000), 1);
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g.game->Int(1001), 0);
  }
}

TEST(WindowGame, AnEmptyRootEndsTheGameAndAShapeFailureTheFrame) {
  {
    WindowGame g("  windowcontrol window=0, root=\"set/\"");
    ASSERT_TRUE(g.Run());
    ASSERT_EQ(g.game->fake.boxes.size(), 1u);
    EXPECT_EQ(g.game->fake.boxes[0].caption, "");
    EXPECT_EQ(g.game->fake.boxes[0].text,
              "\x83\x54\x83\x43\x83\x59\x82\xaa 0x0 \x82\xcc\x83\x8c\x83\x43\x83\x84\x83\x5a\x83\x62\x83\x67\x82\xf0"
              "\x95\x5c\x8e\xa6\x91\xce\x8f\xdb\x82\xc9\x8e\x77\x92\xe8\x82\xb7\x82\xe9\x82\xb1\x82\xc6\x82\xcd\x8f"
              "\x6f\x97\x88\x82\xdc\x82\xb9\x82\xf1\x81\x42");
    EXPECT_EQ(g_windows[0]->rootLayer, nullptr);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_EQ(g.game->Int(1000), 0);
  }
  {
    WindowGame g("  windowcontrol window=0, root=\"a\"");
    ASSERT_TRUE(g.Run());
    EXPECT_EQ(g_windows[0]->rootLayer, g.tree.Node("W0/a"));
    EXPECT_EQ(g.tree.Record("W0/a")->windowRoot, 1);
    EXPECT_EQ(g.tree.Window()->windowRoot, 0);  // the old root's flag is cleared
    EXPECT_EQ(g.game->Int(1000), 1);
  }
  {
    // More runs than a shape holds: the shape stays, the task goes on next
    // frame.
    WindowGame g("  windowcontrol window=0, shape=\"stripes\"");
    ASSERT_TRUE(g.Run());
    EXPECT_EQ(g.game->Int(1000), 0);
    g.game->Frames(1);
    EXPECT_EQ(g.game->Int(1000), 1);
    for (const std::string& c : g.Calls()) EXPECT_NE(c.rfind("shape", 0), 0u) << c;
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  }
}

TEST(WindowGame, SizesAreIgnoredInFullScreenAndMaximised) {
  for (int state : {0, 1}) {
    SCOPED_TRACE(state);
    WindowGame g("  windowcontrol window=0, width=800, height=600, clientwidth=900, clientheight=700");
    ASSERT_TRUE(g.game->started);
    if (state == 0) g_maximized = 1;
    if (state == 1) g_fullScreen = 1;
    g.game->Frames(1);
    EXPECT_EQ(g_windows[0]->width, 640);
    EXPECT_EQ(g_windows[0]->height, 480);
    for (const std::string& c : g.Calls()) EXPECT_NE(c.rfind("move", 0), 0u) << c;
    g_maximized = 0;
    g_fullScreen = 0;
  }
}

TEST(WindowGame, ClientSizesKeepTheRatioAndSkipAWindowNeverMade) {
  WindowGame g(
      "  windowcontrol window=0, clientwidth=2000\n"
      "  windowcontrol window=0, clientheight=300\n"
      // Window 3's record is 0 x 0 before its first creation.
      "  windowcontrol window=3, clientwidth=100, clientheight=100, title=\"three\"");
  ASSERT_TRUE(g.Run()) << g.game->Errors();
  const std::string s = std::to_string(g.main);
  const std::vector<std::string> calls = g.Calls();
  ASSERT_GE(calls.size(), 2u);
  // Clamped to the desktop width, the height by the ratio.
  EXPECT_EQ(calls[0].rfind("move " + s, 0), 0u);
  EXPECT_NE(calls[0].find(" 1024 768"), std::string::npos) << calls[0];
  EXPECT_NE(calls[1].find(" 400 300"), std::string::npos) << calls[1];
  EXPECT_EQ(g_windowState[3], WINDOW_STATE_CREATED);
  EXPECT_EQ(g_windows[3]->width, 128);
  EXPECT_EQ(g.game->Int(1000), 1);
}

TEST(WindowGame, MinimiseHideRestoreAndTheSizingBorder) {
  WindowGame g(
      "  windowcontrol window=2, title=\"sub\"\n"
      "  windowcontrol window=2, minimize=2\n"
      "  windowcontrol window=0, minimize=0\n"
      "  windowcontrol window=0, resizable=1\n"
      "  windowcontrol window=0, resizable=1\n");
  ASSERT_TRUE(g.game->started);
  g_maximized = 1;
  g_restorePending = 1;
  g.game->Frames(1);
  const std::string sub = std::to_string(g.Window(2)), main = std::to_string(g.main);
  std::vector<std::string> calls = g.Calls();
  const std::vector<std::string> want = {"show " + sub + " 6", "show " + sub + " 0", "show " + main + " 9",
                                         "resizable " + main + " 1"};
  std::vector<std::string> seen;
  for (const std::string& c : calls) {
    if (std::find(want.begin(), want.end(), c) != want.end()) seen.push_back(c);
  }
  // The second resizable=1 is no change.
  EXPECT_EQ(seen, want);
  EXPECT_EQ(g_maximized, 0);
  EXPECT_EQ(g_restorePending, 0);
  EXPECT_EQ(g_deviceResetRequest.load(), 1);
  EXPECT_EQ(g_windowResizable, 1);
}

TEST(WindowGame, MaximiseTogglesByTheMaximisedFlag) {
  for (uint8_t maximized : {0, 1}) {
    WindowGame g("  windowcontrol window=0, maximize=1");
    ASSERT_TRUE(g.game->started);
    g_maximized = maximized;
    ClearEngineMessages();
    g.game->Frames(1);
    EngineMessage m{};
    uint64_t command = 0;
    while (TakeEngineMessage(&m)) {
      if (m.window == g.main && m.message == WM_SYSCOMMAND) command = m.wParam;
    }
    EXPECT_EQ(command, maximized ? SC_RESTORE : SC_MAXIMIZE);
  }
  g_maximized = 0;
}

// A new sub window is at least 1 x 1 and at most as tall as the largest
// client: a size outside made its image fail as memory running out, which
// ended the game. A width above the largest keeps its own report.
TEST(WindowGame, ANewSubWindowsSizeIsClampedToWhatAWindowCanBe) {
  struct Case {
    const char* size;
    int32_t w, h;
    uint32_t error;
  } const cases[] = {
      {"width=-5, height=100", 1, 100, 0},
      {"width=0, height=-9223372036854775807", 1, 1, 0},
      {"width=200, height=2147483647", 200, 8192, 0},
      {"width=8193, height=10", 8193, 10, 100010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    WindowGame g(std::string("  windowcontrol window=1, title=\"sub\", ") + c.size);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_EQ(g_windows[1]->width, c.w);
    EXPECT_EQ(g_windows[1]->height, c.h);
    if (c.error == 0) {
      EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
      EXPECT_EQ(g.game->Int(1000), 1);
      PlatformRect r{};
      ASSERT_TRUE(GetPlatformClientRect(g.Window(1), &r));
      EXPECT_EQ(r.right, c.w);
      EXPECT_EQ(r.bottom, c.h);
    } else {
      EXPECT_TRUE(g.game->HasError(c.error)) << g.game->Errors();
    }
  }
}

// The sizing border is kept as a byte and the window made as the byte
// says: 256 is no border (no change from the start), 257 a border.
TEST(WindowGame, TheSizingBorderIsTheByteKept) {
  for (const int value : {256, 257}) {
    SCOPED_TRACE(value);
    WindowGame g("  windowcontrol window=0, resizable=" + std::to_string(value));
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_EQ(g_windowResizable, value & 0xFF);
    bool made = false;
    for (const std::string& call : g.Calls()) made |= call.rfind("resizable ", 0) == 0;
    EXPECT_EQ(made, value == 257);
  }
  g_windowResizable = 0;
}

// A window number that names none of the four windows names one that does
// not exist: the answer is 0 whatever is asked (the number's low 32 bits
// pass the range of the definition).
TEST(WindowGame, AWindowNumberBeyondTheFourIsAWindowThatDoesNotExist) {
  WindowGame g(
      "  n[0] = 9\n"
      "  windowquery window=0x100000000, target=n[0], exists=1\n"
      "  n[1] = 9\n"
      "  windowquery window=0x100000000, target=n[1], clientwidth=1\n"
      "  f[0] = 2.5\n"
      "  windowquery window=0x100000003, target=f[0], opacity=1\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1001, 0), 0);
  EXPECT_EQ(g.game->Int(1001, 1), 0);
  EXPECT_EQ(g.game->Float(1002, 0), 0.0);
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1000), 1);
}

TEST(WindowGame, ZOrderBehindTheMainWindowAndHidingKeepsShown) {
  WindowGame g(
      "  windowcontrol window=1, title=\"one\"\n"
      "  windowcontrol window=1, z=3\n"
      "  windowcontrol window=1, z=1\n"
      "  windowhide window=1\n"
      "  windowhide\n"
      "  windowcontrol window=1, shown=1\n");
  ASSERT_TRUE(g.Run());
  const std::string one = std::to_string(g.Window(1)), main = std::to_string(g.main);
  std::vector<std::string> calls;
  for (const std::string& c : g.Calls()) {
    if (c.rfind("zorder", 0) == 0 || c.rfind("show " + one, 0) == 0) calls.push_back(c);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"show " + one + " 5", "zorder " + one + " 1 0",
                                             "zorder " + one + " 4 " + main, "zorder " + one + " 0 0",
                                             "show " + one + " 0"}));
  // Hidden by command 106, `shown` is still 1: shown=1 is no change.
  EXPECT_EQ(g_windows[1]->shown, 1);
  EXPECT_EQ(g.game->Int(1000), 1);
}

TEST(WindowGame, QueriesAnswerInTheirOrderAndZeroForAWindowThatIsGone) {
  WindowGame g(
      "  windowcontrol window=0, x=10, y=20, opacity=77\n"
      "  windowquery window=0, target=n[0], exists=1, opacity=1\n"  // exists comes first
      "  windowquery window=0, target=n[1], opacity=1, clientwidth=1\n"
      "  windowquery window=0, target=n[2], minimized=1, clientheight=1\n"  // 13 before 17
      "  windowquery window=0, target=n[3], fullscreen=1, display=1\n"
      "  windowquery window=0, target=f[0], exists=1\n"
      "  windowquery window=0, target=s[0], title=1\n"
      "  windowquery window=0, target=n[4], x=1\n"
      // Window 2 was never made: 0, 0.0 and "" whatever is asked.
      "  f[1] = 5.5\n"
      "  windowquery window=2, target=f[1], title=1\n"
      "  n[5] = 9\n"
      "  windowquery window=2, target=n[5], exists=1\n"
      "  s[1] = \"x\"\n"
      "  windowquery window=2, target=s[1], exists=1\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1001, 0), 1);
  EXPECT_EQ(g.game->Int(1001, 1), 77);
  EXPECT_EQ(g.game->Int(1001, 2), 480);
  EXPECT_EQ(g.game->Int(1001, 3), 0);
  EXPECT_EQ(g.game->Float(1002, 0), 1.0);
  EXPECT_EQ(g.game->Text(1003, 0), "main");
  EXPECT_EQ(g.game->Float(1002, 1), 0.0);
  EXPECT_EQ(g.game->Text(1003, 1), "");
  EXPECT_EQ(g.game->Int(1001, 5), 0);
  EXPECT_EQ(g.game->Int(1001, 4), 10);
  EXPECT_EQ(g_windows[0]->x, 10);
  EXPECT_EQ(g_windows[0]->y, 20);
  EXPECT_EQ(g.game->Int(1000), 1);
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

TEST(WindowGame, FullScreenThroughTheCommandRedrawsTheFrame) {
  WindowGame g(
      "  windowcontrol window=0, fullscreen=1\n"
      "  windowquery window=0, target=n[0], fullscreen=1\n"
      "  windowcontrol window=0, fullscreen=2\n"
      "  windowcontrol window=0, fullscreen=0\n"
      "  windowquery window=0, target=n[1], fullscreen=1\n"
      "  windowquery window=0, target=n[2], clientwidth=1\n"
      "  n[3] = $115\n"
      "  n[4] = $116\n",
      "var 115 int global\nvar 116 int global\n");
  ASSERT_TRUE(g.game->started);
  g.tree.ClearDirty();
  g.game->Frames(1);
  EXPECT_EQ(g.game->Int(1001, 0), 1);
  EXPECT_EQ(g.game->Int(1001, 1), 0);
  EXPECT_EQ(g.game->Int(1001, 2), 640);
  // The desktop the game can fill: the monitor's size.
  EXPECT_EQ(g.game->Int(1001, 3), 1024);
  EXPECT_EQ(g.game->Int(1001, 4), 768);
  EXPECT_EQ(g.tree.Window()->fullRedraw, 1);
  int fullscreenCalls = 0;
  for (const std::string& c : g.Calls()) fullscreenCalls += c.rfind("fullscreen ", 0) == 0;
  EXPECT_EQ(fullscreenCalls, 2);  // full screen 2 while in it changes nothing
  EXPECT_EQ(g.game->Int(1000), 1);
}

// Script values at the ends of the 64-bit range stay defined (the sanitizer
// builds stop on any overflow): positions at the ends of 32 bits, client
// sizes far below zero, a sub window made with the smallest width, the
// cursor moved there, a game 1 pixel wide filled onto the screen, a game
// of a height far below zero fitted onto it. Windows
// get no client beyond the largest frame the engine draws (the dummy
// driver's window surface is allocated at the client's size), and a screen
// buffer beyond 32-bit sizes is refused as a failed allocation (104030).
TEST(WindowGame, ExtremeValuesStayDefined) {
  struct Case {
    const char* body;
    uint32_t error;  // 0: none
    int32_t scaleMode = 2;
  } const cases[] = {
      {"  windowcontrol window=0, x=2147483647, y=-2147483648\n"
       "  windowquery window=0, target=n[0], x=1\n"
       "  cursor x=9223372036854775807, y=-9223372036854775807",
       0},
      {"  windowcontrol window=0, clientwidth=-9223372036854775807\n"
       "  windowcontrol window=0, clientheight=-9223372036854775807",
       0},
      {"  windowcontrol window=3, title=\"s\", width=-2147483648, height=2147483647", 0},
      {"  windowcontrol window=3, title=\"s\", width=100000, height=100000", 100010},
      {"  windowcontrol window=0, width=100000, height=30000", 0},
      {"  windowcontrol window=0, width=1, height=1000000, fullscreen=1", 104030},
      // Fitted: the shown height is the logical one, far below zero.
      {"  windowcontrol window=0, width=1024, height=-2147483648, fullscreen=1", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    WindowGame g(c.body);
    g_scaleMode = c.scaleMode;  // filling (2): the shown size is not clamped to the desktop
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    if (c.error == 0) {
      EXPECT_EQ(g.game->Int(1000), 1) << g.game->Errors();
      EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
      EXPECT_LE(g.game->Int(1001, 0), 2147483647);
    } else {
      EXPECT_TRUE(g.game->HasError(c.error)) << g.game->Errors();
    }
    for (int32_t n = 0; n < WINDOW_COUNT; ++n) {
      PlatformRect r{};
      if (g_windows[n] && g_windows[n]->hwnd != 0 && GetPlatformClientRect(g_windows[n]->hwnd, &r)) {
        EXPECT_LE(r.right, 8192) << n;
        EXPECT_LE(r.bottom, 8192) << n;
      }
    }
  }
}
