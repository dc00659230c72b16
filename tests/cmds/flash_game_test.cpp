// The Flash commands in assembled games, with Linux's host (which never
// loads: the notice once per run, a black child window until the close,
// queries as without a control) and with a fake host for the paths of a
// live control.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "app/startup.h"
#include "cmd_game.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "display/present.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "media/flash.h"
#include "media/texts.h"
#include "platform/childwindow.h"
#include "platform/window.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"
#include "support/wait.h"

namespace {

// Variable 1000 is set by the line every game body ends with, so it shows whether the script ran
// to its end; the 12 ints of 1001 are the targets of the queries, and 1002 and 1003 are a text and
// a float target.
const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global dims 12 as n\n"
    "var 1002 text global as t\n"
    "var 1003 float global as f\n";

// A game in a program folder holding movie.swf; window 0 is 640 x 480,
// maximised to a 340 x 280 client that shows the frame at 320 x 240 from
// (10, 20), with a window id.
struct FlashGame {
  // The movie file is written before the game is assembled, and the window records are created
  // first so that the game and the setup below find window 0; "after = 1" is appended to the body
  // for Run to check.
  explicit FlashGame(const std::string& body) {
    folder = std::make_unique<ProgramFolder>();
    folder->Write("movie.swf", "FWS");
    EXPECT_EQ(CreateWindowRecords(), 0);
    game = std::make_unique<CmdGame>(kVars, body + "\n  after = 1\n");
    // The view globals are set after the game is made, so these sizes are in place before the
    // first frame runs any command.
    if (g_windows[0]) {
      g_windows[0]->width = 640;
      g_windows[0]->height = 480;
      g_windows[0]->hwnd = 77;
    }
    g_maximized = 1;
    g_screenWidth = 340;
    g_screenHeight = 280;
    g_shownWidth = 320;
    g_shownHeight = 240;
    g_viewOffsetX = 10;
    g_viewOffsetY = 20;
    // Both reset to 0 so that nothing from an earlier test carries over into the first open of
    // this one.
    g_atlLoadTried = 0;
    g_atlLoaded = 0;
  }
  // The control and its window are released before the globals are cleared, and the host is put
  // back to Linux's because one test swaps in a fake one. The game goes before the window records
  // it used, and the folder goes last.
  ~FlashGame() {
    ReleaseFlashControlAndWindow();
    g_flashActive = 0;
    g_flashFile.clear();
    g_flashRect = {};
    g_flashFrameCount = g_flashUserValue = 0;
    g_flashHost = &g_linuxFlashHost;
    g_shownWidth = g_shownHeight = g_viewOffsetX = g_viewOffsetY = 0;
    g_screenWidth = g_screenHeight = 0;
    g_maximized = 0;
    if (g_windows[0]) g_windows[0]->hwnd = 0;
    game.reset();
    FreeWindowRecords();
    folder.reset();
  }
  // Returns false when assembly failed. Otherwise it runs one frame and reports whether variable
  // 1000 reached 1. A fatal error ends the task before the appended line, so this is false after
  // one.
  bool Run() {
    if (!game->started) return false;
    game->Frames(1, 0);
    return game->Int(1000) == 1;
  }
  // Counts the recorded message boxes whose text matches exactly, so a notice shown twice counts
  // 2.
  int Boxes(const char* text) const {
    int n = 0;
    for (const RecordedBox& b : game->fake.boxes) n += b.text == text ? 1 : 0;
    return n;
  }
  std::unique_ptr<ProgramFolder> folder;
  FileReaderScope reader;
  std::unique_ptr<CmdGame> game;
};

// The name is matched case-insensitively and stored as "movie.swf". Without play=1 no window is
// made and nothing is shown; the rectangle takes x=5, y defaults to 0, and the size defaults to
// window 0's 640 x 480.
TEST(Flash, AnOpenWithoutPlayOnlyRemembers) {
  FlashGame g("  flashopen file=\"MOVIE.SWF\", x=5, value=9");
  ASSERT_TRUE(g.Run()) << g.game->Errors();
  EXPECT_EQ(g_flashFile, "movie.swf");
  EXPECT_EQ(g_flashActive, 0);
  EXPECT_EQ(g_flashWindow, 0u);
  EXPECT_EQ(g_flashRect.x, 5);
  EXPECT_EQ(g_flashRect.y, 0);
  EXPECT_EQ(g_flashRect.width, 640);
  EXPECT_EQ(g_flashRect.height, 480);
  EXPECT_TRUE(g.game->fake.boxes.empty());
}

TEST(Flash, PlayPlacesABlackWindowAndShowsTheNoticeOnce) {
  FlashGame g(
      "  flashopen file=\"movie.swf\", play=1, x=100, y=40, width=200, height=100, value=7\n"
      "  flashcontrol playing=1, target=n[0]\n"
      "  flashcontrol variable=1, target=n[1]\n"
      "  flashcontrol x=1, target=n[2]\n"
      "  flashcontrol y=1, target=n[3]\n"
      "  flashcontrol width=1, target=n[4]\n"
      "  flashcontrol height=1, target=n[5]\n"
      "  flashcontrol frame=1, target=n[6]\n"
      "  flashcontrol value=1, target=n[7]\n"
      "  flashcontrol frames=1, target=n[8]\n"
      "  page 0\n"
      "  flashopen file=\"movie.swf\", play=1, x=0, y=0");
  // The first frame runs up to "page 0": the open, then every query against the live window.
  ASSERT_TRUE(g.game->started);
  g.game->Frames(1, 0);
  ASSERT_NE(g_flashWindow, 0u);
  const PlatformWindowId first = g_flashWindow;
  EXPECT_TRUE(IsPlatformChildWindow(first));
  int32_t x, y, w, h;
  bool shown;
  // Over the frame's own pixels of the rectangle: (100, 40) at half size
  // from (10, 20).
  ASSERT_TRUE(GetPlatformChildWindow(first, &x, &y, &w, &h, &shown));
  // Worked: 10 + 100 * 320 / 640 = 60, 20 + 40 * 240 / 480 = 40, 200 / 2 = 100 and 100 / 2 = 50.
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 40);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  EXPECT_TRUE(shown);
  EXPECT_EQ(g_flashActive, 1);
  EXPECT_EQ(g.Boxes(media_text::kFlashAtlMissing), 1);
  // Playing, variable, frame and frames read 0 because Linux's host never loads a control. The
  // rectangle and the value come back as the open gave them.
  const int64_t expect[9] = {0, 0, 100, 40, 200, 100, 0, 7, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g.game->Int(1001, i), expect[i]) << "query " << i;
  // A second open replaces the first window; the notice is not shown again.
  g.game->Frames(1, 0);
  EXPECT_TRUE(g.Run());
  EXPECT_NE(g_flashWindow, first);
  EXPECT_FALSE(GetPlatformChildWindow(first, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_TRUE(GetPlatformChildWindow(g_flashWindow, &x, &y, nullptr, nullptr, nullptr));
  // x=0 maps to the view's offset of 10.
  EXPECT_EQ(x, 10);
  EXPECT_EQ(g.Boxes(media_text::kFlashAtlMissing), 1);
  // Shutdown releases the control and destroys the window.
  const PlatformWindowId second = g_flashWindow;
  // Called through the engine call table, as shutdown does, with no script command involved.
  g_engineCalls.releaseFlashControl();
  EXPECT_EQ(g_flashWindow, 0u);
  EXPECT_FALSE(GetPlatformChildWindow(second, nullptr, nullptr, nullptr, nullptr, nullptr));
}

// After a close, the rectangle queries still report the open's numbers (x 3, height 60). Frame,
// value and frames write 0 over the 5 set before them, and also into the float. A value query into
// the text variable is the fatal error checked below.
TEST(Flash, QueriesAfterACloseAndForTextVariables) {
  FlashGame g(
      "  flashopen file=\"movie.swf\", play=1, x=3, y=4, width=50, height=60, value=7\n"
      "  flashclose\n"
      "  n[6] = 5\n"
      "  n[7] = 5\n"
      "  n[8] = 5\n"
      "  f = 2.5\n"
      "  flashcontrol x=1, target=n[2]\n"
      "  flashcontrol height=1, target=n[5]\n"
      "  flashcontrol frame=1, target=n[6]\n"
      "  flashcontrol value=1, target=n[7]\n"
      "  flashcontrol frames=1, target=n[8]\n"
      "  flashcontrol frames=1, target=f\n"
      "  flashcontrol value=1, target=t");
  ASSERT_TRUE(g.game->started);
  g.game->Frames(1, 0);
  EXPECT_EQ(g_flashWindow, 0u);
  EXPECT_EQ(g_flashActive, 0);
  EXPECT_EQ(g.game->Int(1001, 2), 3);
  EXPECT_EQ(g.game->Int(1001, 5), 60);
  for (int i = 6; i <= 8; ++i) EXPECT_EQ(g.game->Int(1001, i), 0) << i;
  EXPECT_EQ(g.game->Float(1003), 0.0);
  EXPECT_TRUE(g.game->HasError(101140)) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1000), 0);  // the fatal error ended the task
}

// Under SDL's dummy driver with window 0 made, its root a flat picture:
// the open's black area is in the window's pixels over the game's picture,
// and after the close the window procedure's repaint brings the game's
// picture back where it was.
TEST(Flash, TheBlackAreaIsInTheWindowsPixelsUntilTheClose) {
  // The repaints below are read from the SDL window's own surface, so video must be up for the
  // window to exist.
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  ResetWindowLayer();
  ClearEngineMessages();
  {
    LayerTreeFixture tree{640, 480};
    FlashGame g("  flashopen file=\"movie.swf\", play=1, x=100, y=40, width=200, height=100\n  page 0\n  flashclose");
    InitWindowRecord(g_windows[0], "main");
    ASSERT_EQ(CreateEngineWindow(g_windows[0], "main", "main"), 1);
    g_windowState[0] = WINDOW_STATE_CREATED;
    g_windows[0]->rootLayer = tree.Node("W0", 1);
    LayerRecord* root = tree.Window();
    root->visible = 1;
    g_windows[0]->shown = 1;
    const uint32_t kGame = 0xFF30A050u;
    // Every pixel of the root is the same colour, so any pixel that is not that colour came from
    // the black area.
    for (int32_t i = 0; i < 640 * 480; ++i) memcpy(root->pixels + i * 4, &kGame, 4);
    // Shown 1:1 at the window's client.
    g_maximized = 0;
    g_shownWidth = g_screenWidth = 640;
    g_shownHeight = g_screenHeight = 480;
    g_viewOffsetX = g_viewOffsetY = 0;
    SDL_Window* window = SDL_GetWindowFromID(g_windows[0]->hwnd);
    ASSERT_NE(window, nullptr);
    // Reads one 32-bit pixel using the surface's pitch and masks off the top byte, which the
    // comparisons ignore.
    auto at = [&](int32_t x, int32_t y) {
      SDL_Surface* s = SDL_GetWindowSurface(window);
      uint32_t p;
      memcpy(&p, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
      return p & 0xFFFFFFu;
    };
    // Paints every repaint the window layer asked for, as the main loop's
    // window procedure does; true when there was one.
    auto repaint = [&] {
      bool painted = false;
      EngineMessage m{};
      while (NextEngineMessage(&m)) {
        if (m.message == WM_PAINT && m.window == g_windows[0]->hwnd) painted = true;
        DispatchEngineMessage(m);
      }
      return painted;
    };
    // Paints the window once so that the first check sees the game's picture before any open.
    PaintWindow(0);
    ASSERT_EQ(at(150, 80), kGame & 0xFFFFFFu);

    g.game->Frames(1, 0);
    ASSERT_NE(g_flashWindow, 0u);
    // The black area reaches the pixels only through a queued repaint, so this waits up to 10
    // seconds for one to be dispatched.
    ASSERT_TRUE(WaitFor(repaint, std::chrono::seconds(10)));
    struct Probe {
      int32_t x, y;
      bool black;
    } probes[] = {{100, 40, true}, {299, 139, true}, {200, 90, true}, {99, 40, false},
                  {300, 139, false}, {100, 140, false}, {10, 10, false}};
    for (const Probe& p : probes) {
      EXPECT_EQ(at(p.x, p.y), p.black ? 0u : (kGame & 0xFFFFFFu)) << p.x << "," << p.y;
    }
    // A frame's present keeps the area over the game's picture.
    PresentWindowFrame(0, root);
    EXPECT_EQ(at(200, 90), 0u);

    // The second frame runs past "page 0" to the close, which destroys the window and queues the
    // repaint that restores the picture.
    g.game->Frames(1, 0);
    EXPECT_EQ(g_flashWindow, 0u);
    ASSERT_TRUE(WaitFor(repaint, std::chrono::seconds(10)));
    for (const Probe& p : probes) EXPECT_EQ(at(p.x, p.y), kGame & 0xFFFFFFu) << p.x << "," << p.y;
    g_windows[0]->rootLayer = nullptr;
    DestroyEngineWindows();
  }
  // Done after the block, so the fixture, game and windows are gone before SDL shuts down.
  ResetWindowLayer();
  ClearEngineMessages();
  SDL_Quit();
}

TEST(Flash, AMissingMovieIsFatal) {
  FlashGame g("  flashopen file=\"none.swf\", play=1");
  ASSERT_TRUE(g.game->started);
  // Run is false because the fatal error stops the task before "after = 1".
  EXPECT_FALSE(g.Run());
  EXPECT_TRUE(g.game->HasError(104060)) << g.game->Errors();
  EXPECT_EQ(g_flashWindow, 0u);
}

// A fake host: the paths of a live control.
std::string g_movie;
// The fake's text for the variable "kestrel"; the live test changes it between frames.
std::string g_variable = "42";
int32_t g_released = 0;
int32_t Loads() { return 1; }
int32_t Init() { return 1; }
// The returned handle points at g_movie only to be non-null. PutMovie stores the path it is given
// there for the test to check.
void* Create(PlatformWindowId) { return &g_movie; }
void Release(void*) { ++g_released; }
int32_t PutMovie(void*, const char* path) {
  g_movie = path;
  return 0;
}
int32_t Total(void*) { return 120; }
int32_t Play(void*) { return 0; }
int32_t Frame(void*) { return 33; }
int32_t Playing(void*) { return 1; }
// Only "kestrel" is answered, with g_variable; any other name returns 0.
int32_t Variable(void*, const char* name, std::string* text) {
  if (std::string(name) != "kestrel") return 0;
  *text = g_variable;
  return 1;
}
// Aggregate initialisation is positional, so this order has to match the order of FlashHost's
// members.
const FlashHost kFakeHost = {Loads, Init, Create, Release, PutMovie, Total, Play, Frame, Playing, Variable};

TEST(Flash, ALiveControlThroughAFakeHost) {
  FlashGame g(
      "  flashopen file=\"movie.swf\", play=1\n"
      "  flashcontrol playing=1, target=n[0]\n"
      "  flashcontrol variable=1, target=n[1]\n"
      "  flashcontrol frame=1, target=n[6]\n"
      "  flashcontrol frames=1, target=n[8]\n"
      "  page 0\n"
      "  flashcontrol variable=1, target=n[9]\n"
      "  flashclose");
  // Swapped in after the game is built and before the first frame, which is when flashopen runs.
  // The destructor puts Linux's host back.
  g_flashHost = &kFakeHost;
  g_released = 0;
  g_variable = "42";
  ASSERT_TRUE(g.game->started);
  g.game->Frames(1, 0);
  // The host gets the work folder joined with the file name, not the name as written.
  EXPECT_EQ(g_movie, std::string(g_workFolder) + "movie.swf");
  EXPECT_EQ(g.game->Int(1001, 0), 1);
  // The variable's text "42" is read as the number 42.
  EXPECT_EQ(g.game->Int(1001, 1), 42);
  EXPECT_EQ(g.game->Int(1001, 6), 33);
  EXPECT_EQ(g.game->Int(1001, 8), 120);
  EXPECT_TRUE(g.game->fake.boxes.empty());
  // "4x2" is not a whole number: the query after "page 0" writes 0 and shows one box naming the
  // variable.
  g_variable = "4x2";
  g.game->Frames(1, 0);
  EXPECT_EQ(g.game->Int(1001, 9), 0);
  ASSERT_EQ(g.game->fake.boxes.size(), 1u);
  EXPECT_NE(g.game->fake.boxes[0].text.find("kestrel"), std::string::npos);
  // The close released the control exactly once and left no controls counted.
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(g_flashControlCount, 0);
}

}  // namespace
