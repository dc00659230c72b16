// The window commands on a real X server against the SDL and Xlib calls
// they end in, each side finishing with XSync: (a) command 105 moving,
// retitling and setting the opacity of window 0 against SDL_SetWindowPosition,
// SDL_SetWindowTitle and SDL_SetWindowOpacity; (b) Z order top and bottom
// through command 105 against XRaiseWindow and XLowerWindow; (c) a
// full-screen round trip through command 105 against SDL_SetWindowFullscreen
// on and off, each waiting until the window manager gave the window its
// size; (d) command 69 switching two standard cursors against SDL_SetCursor
// between two cursors made once. The commands run through the binder and
// their handlers in an assembled game, one loop pass per frame. Rounds
// alternate between the two sides; each ratio printed (ours / anchor) is
// the median of the rounds' ratios. Goals: (a), (b), (c) at most 1.2, (d)
// at most 1.3.
//
// Needs $DISPLAY with a window manager that can do full screen; the README
// runs it under Xvfb with openbox:
//   bench_windows [rounds]
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "bench/result.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "script/cmd_task.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"
#include "tools/ktasm/ktasm.h"

// Xlib last: its macros (None, Bool, Status) collide with names above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_windows: %s\n", what.c_str());
  std::exit(1);
}

int32_t AbortOnError(const ErrorDialogRequest* request) {
  Fail(std::string("error: ") + (request && request->text ? request->text : "?"));
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

Display* g_display = nullptr;
Window g_xwindow = 0;
SDL_Window* g_sdl = nullptr;

// A game whose main loop runs `pass` once per frame.
struct Game {
  ktasm::FileSet files;
  std::vector<std::string> names;
  std::vector<RegisteredFile> items;
  TreeNode* root = nullptr;
  explicit Game(const std::string& pass) {
    const std::string source = "var 1000 int global init 0 as i\nscript 0 \"main.kas\"\nlabel SYSTEM_START\nlabel loop\n"
                               "  i += 1\n" + pass + "  page 0\n  goto loop\n";
    ktasm::Result r = ktasm::AssembleText(source, {}, "main.kas");
    if (!r.ok()) Fail(r.ErrorText());
    files = std::move(r.files);
    names.reserve(files.size());
    for (auto& [name, bytes] : files) {
      names.push_back(name);
      items.push_back(RegisteredFile{names.back().data(), static_cast<uint32_t>(bytes.size()), bytes.data()});
    }
    g_registeredFiles = items.data();
    g_registeredFileCount = static_cast<int32_t>(items.size());
    root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    g_taskRoot = root;
    TreeNode* system = CreateTreeNode(root, "SYSTEM", 0, 100);
    TaskRecord* task = system ? AttachTaskState(system) : nullptr;
    if (!task) Fail("no SYSTEM task");
    task->systemFlag = 1;
    if (StartSystemTask() != 0) Fail("the engine refused the compiled data");
  }
  ~Game() {
    ReleaseEndedTasks();
    FreeTaskSubtree(root);
    g_taskRoot = nullptr;
    g_currentTask = nullptr;
    g_currentTaskNode = nullptr;
    FreeCompiledData();
    FreeVariableTable();
    g_registeredFiles = nullptr;
    g_registeredFileCount = 0;
  }
  void Pass() {
    RunTaskPasses();
    if (g_quit.load()) Fail("the game ended");
  }
};

// Serves the desktop's events and drops the engine's messages.
void Pump() {
  PumpPlatformEvents();
  ClearEngineMessages();
}

bool WindowSizeIs(int w, int h) {
  XWindowAttributes a{};
  XGetWindowAttributes(g_display, g_xwindow, &a);
  return a.width == w && a.height == h;
}

void WaitForSize(int w, int h) {
  const double end = Now() + 10;
  while (!WindowSizeIs(w, h)) {
    if (Now() > end) Fail("the window manager never gave the window " + std::to_string(w) + " x " + std::to_string(h));
    Pump();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

struct Case {
  const char* name;
  const char* goal;
  double goalRatio;
  int steps;           // timed steps per round
  std::string pass;    // the game's loop body
  std::function<void(int)> anchorStep;
  std::function<void()> afterOurStep;  // what each of our steps waits for
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  setenv("SDL_VIDEODRIVER", "x11", 0);
  g_platform.errorDialog = AbortOnError;
  InitEngineCore();
  MarkMainThread();
  // The window manager announces itself on the root window; the window is
  // shown only then (a map request that meets a window manager starting up
  // may never be answered, and SDL waits for its answer).
  {
    Display* d = XOpenDisplay(nullptr);
    if (!d) Fail("no $DISPLAY");
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    for (double end = Now() + 10;;) {
      Atom type = 0;
      int format = 0;
      unsigned long count = 0, after = 0;  // NOLINT: Xlib's types
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data);
      if (data) XFree(data);
      if (count > 0) break;
      if (Now() > end) Fail("no window manager on $DISPLAY");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(d);
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) Fail(std::string("SDL: ") + SDL_GetError());
  SDL_DisplayMode desktop{};
  SDL_GetDesktopDisplayMode(0, &desktop);
  // The layer tree with window 0's root, window 0 of 640 x 480, shown.
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  snprintf(g_layerPath, sizeof g_layerPath, "W0");
  CreateBlankLayerImage("W0", 640, 480, 1, 1);
  CreateWindowRecords();
  g_desktopWidth = desktop.w;
  g_desktopHeight = desktop.h;
  g_fullScreenBpp = static_cast<int32_t>(SDL_BITSPERPIXEL(desktop.format));
  g_scaleMode = 1;
  g_mainWindowFramed = 1;
  g_layeredWindows = 1;
  g_windows[0]->width = 640;
  g_windows[0]->height = 480;
  g_screenWidth = g_shownWidth = 640;
  g_screenHeight = g_shownHeight = 480;
  InitWindowRecord(g_windows[0], "bench");
  const std::string cls = EngineWindowClass(0);
  if (CreateEngineWindow(g_windows[0], cls.c_str(), "bench") != 1) Fail("no window");
  g_windowState[0] = WINDOW_STATE_CREATED;
  g_windows[0]->rootLayer = FindTreeNode(g_layerRoot, "W0", 1);
  ShowPlatformWindow(g_windows[0]->hwnd, SW_SHOW);
  g_sdl = PlatformSdlWindow(g_windows[0]->hwnd);
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(g_sdl, &info) || info.subsystem != SDL_SYSWM_X11) Fail("not on X11");
  g_display = info.info.x11.display;
  g_xwindow = info.info.x11.window;
  for (double end = Now() + 2; Now() < end;) Pump();  // mapped and framed

  SDL_Cursor* hand = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
  SDL_Cursor* beam = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
  const Case cases[] = {
      {"(a) move, title, opacity", "<= 1.2", 1.2, 100,
       "  windowcontrol window=0, x=100 + i % 2 * 20, title=str(i % 2), opacity=200 + i % 2\n",
       [](int i) {
         SDL_SetWindowPosition(g_sdl, 100 + i % 2 * 20, 100);
         SDL_SetWindowTitle(g_sdl, std::to_string(i % 2).c_str());
         SDL_SetWindowOpacity(g_sdl, static_cast<float>(200 + i % 2) / 255.0f);
       },
       nullptr},
      {"(b) Z order top, bottom", "<= 1.2", 1.2, 400, "  windowcontrol window=0, z=i % 2 * 2\n",
       [](int i) {
         if (i % 2) {
           XLowerWindow(g_display, g_xwindow);
         } else {
           XRaiseWindow(g_display, g_xwindow);
         }
       },
       nullptr},
      {"(c) full screen and back", "<= 1.2", 1.2, 6, "  windowcontrol window=0, fullscreen=i % 2\n",
       [&](int i) {
         SDL_SetWindowFullscreen(g_sdl, i % 2 ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
         XSync(g_display, False);
         i % 2 ? WaitForSize(desktop.w, desktop.h) : WaitForSize(640, 480);
       },
       [&] { g_fullScreen ? WaitForSize(desktop.w, desktop.h) : WaitForSize(640, 480); }},
      {"(d) two standard cursors", "<= 1.3", 1.3, 400, "  cursor system=1 + i % 2 * 10\n",
       [&](int i) { SDL_SetCursor(i % 2 ? hand : beam); }, nullptr},
  };

  std::printf("window commands against SDL and Xlib, %d interleaved rounds (ratio = ours / anchor, median)\n",
              rounds);
  std::printf("%-28s %10s %10s %7s  %s\n", "case", "ours ms", "anchor ms", "ratio", "goal");
  for (const Case& c : cases) {
    Game game(c.pass);
    std::vector<double> ours, anchor, ratios;
    for (int round = 0; round < rounds; ++round) {
      Pump();
      double t0 = Now();
      for (int s = 0; s < c.steps; ++s) {
        game.Pass();
        XSync(g_display, False);
        if (c.afterOurStep) c.afterOurStep();
      }
      ours.push_back(Now() - t0);
      Pump();
      t0 = Now();
      for (int s = 0; s < c.steps; ++s) {
        c.anchorStep(s + 1);
        XSync(g_display, False);
      }
      anchor.push_back(Now() - t0);
      ratios.push_back(ours.back() / anchor.back());
    }
    const double ratio = Median(ratios);
    std::printf("%-28s %10.2f %10.2f %7.2f  %s%s\n", c.name, Median(ours) * 1e3, Median(anchor) * 1e3, ratio, c.goal,
                ratio <= c.goalRatio ? "" : "  (not met)");
    PrintResult(std::string("window commands ") + c.name, Median(ours) * 1e3, "ms", "SDL and Xlib",
                Median(anchor) * 1e3, ratio, c.goal);
    std::fflush(stdout);
    if (g_fullScreen) SetFullscreen(0);
  }
  SDL_FreeCursor(hand);
  SDL_FreeCursor(beam);
  return 0;
}
