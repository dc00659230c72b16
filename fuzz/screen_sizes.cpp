// The settings command's screen size between frames, in the real main loop
// with and without the frame thread: the input becomes a game that draws a
// 640 x 480 frame of four colours and then changes the screen size (sizes a
// project may set, and any 16-bit pair), waits frames, enters and leaves
// full screen and maximises, under a scale mode and drawing setting the
// input chooses. Window 0 is made under SDL's dummy driver; every frame is
// composited and presented through the screen buffer as in the program, on
// a clock that moves only when the loop sleeps. The sanitizers find any
// buffer a size change leaves behind.
//
// Input: byte 0 the settings (bit 0 threaded, bits 1-2 the scale mode, bit
// 3 CPU drawing, bit 4 SSE allowed), then records of 5 bytes: an operation
// byte and four value bytes (see SourceOf).
#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/mainloop.h"
#include "app/startup.h"
#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "layer/workers.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "script/cmd_task.h"
#include "script/loader.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"
#include "support/layer_fixture.h"
#include "support/window_zero.h"
#include "tools/ktasm/ktasm.h"
#include "fuzz_game.h"
#include "fuzz_reader.h"

// fontconfig keeps what it loads for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }

namespace {

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

// A clock that moves only when a thread sleeps: frames are paced without
// waiting.
std::atomic<uint32_t> g_clock{1000};
uint32_t ClockNow() { return g_clock.load(); }
void ClockSleep(uint32_t ms) {
  g_clock.fetch_add(ms);
  std::this_thread::yield();
}


std::string SizeArgs(int64_t w, int64_t h) {
  return "width=" + std::to_string(w) + ", height=" + std::to_string(h);
}

// Operations by the low 3 bits of the record's first byte: 0-2 a screen
// size (bit 7: any 16-bit signed pair; bit 6: up to the largest screen;
// else a common size), 3 a wait of 1-3 frames, 4 full screen on or off,
// 5 the maximise box's toggle, 6 a logical size through the window
// command, 7 a size and a wait.
std::string SourceOf(FuzzReader& in) {
  std::string body =
      "  layer path=\"tl\", z=1, image=\"\", width=320, height=240\n"
      "  imageop path=\"tl\", fillcolor=1, level=0xFFFF0000\n"
      "  layer path=\"tr\", z=2, image=\"\", width=320, height=240, x=320\n"
      "  imageop path=\"tr\", fillcolor=1, level=0xFF00FF00\n"
      "  layer path=\"bl\", z=3, image=\"\", width=320, height=240, y=240\n"
      "  imageop path=\"bl\", fillcolor=1, level=0xFF0000FF\n"
      "  layer path=\"br\", z=4, image=\"\", width=320, height=240, x=320, y=240\n"
      "  imageop path=\"br\", fillcolor=1, level=0xFFFFFF00\n"
      "  wait frames=1\n";
  for (int count = 0; count < 24 && in.More(); ++count) {
    const uint8_t op = in.Byte();
    const uint16_t a = in.U16(), b = in.U16();
    int64_t w = 0, h = 0;
    if (op & 0x80) {
      w = static_cast<int16_t>(a);
      h = static_cast<int16_t>(b);
    } else if (op & 0x40) {
      w = 128 + a % 8065;
      h = 16 + b % 8177;
    } else {
      w = 128 + a % 1921;
      h = 16 + b % 2033;
    }
    switch (op & 7) {
      case 0:
      case 1:
      case 2: body += "  settings " + SizeArgs(w, h) + "\n"; break;
      case 3: body += "  wait frames=" + std::to_string(1 + a % 3) + "\n"; break;
      case 4: body += "  windowcontrol window=0, fullscreen=" + std::to_string(a & 1) + "\n"; break;
      case 5: body += "  windowcontrol window=0, maximize=1\n"; break;
      case 6: body += "  windowcontrol window=0, " + SizeArgs(w, h) + "\n"; break;
      default: body += "  settings " + SizeArgs(w, h) + "\n  wait frames=1\n"; break;
    }
  }
  return "script 0 \"main.kas\"\nlabel SYSTEM_START\n" + body + "  wait frames=2\n  exit\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KESTREL_NO_DIALOGS", "1", 1);
    g_platform.messageBox = NoBox;
    g_platform.timeGetTime = ClockNow;
    g_platform.sleep = ClockSleep;
    InitEngineCore();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) abort();
    MarkMainThread();
    g_locksReady.store(1);
    g_workerCount = 2;
    if (StartWorkerThreads() != 0) abort();
    // The pool's threads end before the process does.
    atexit(StopWorkerThreads);
    ready = true;
  }
  FuzzReader in{data, size};
  const uint8_t settings = in.Byte();
  ktasm::Result assembled = ktasm::AssembleText(SourceOf(in), {}, "main.kas");
  if (!assembled.ok()) abort();

  ResetFrameState();
  ClearEngineMessages();
  g_quit.store(0);
  g_errorDialogShown = 1;  // format reports, never show them
  g_threadedMode = settings & 1;
  // No reader or decoder thread runs here.
  g_readerIdle.store(1);
  g_decoderIdle.store(1);
  // The layer tree with window 0's root "W0".
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  snprintf(g_layerPath, sizeof g_layerPath, "W0");
  CreateBlankLayerImage("W0", 640, 480, 1, 1);
  // Window 0, 640 x 480 and shown, on a 1024 x 768 desktop.
  if (!MakeWindowZero()) abort();
  g_scaleMode = (settings >> 1) & 3;
  g_cpuDrawing = (settings >> 3) & 1;
  g_allowSse = (settings >> 4) & 1;
  g_windows[0]->rootLayer = FindTreeNode(g_layerRoot, "W0", 1);
  g_windows[0]->shown = 1;
  g_screenBuffer = static_cast<uint8_t*>(calloc(640 * 4 * 480 + 640 * 4 + 4, 1));

  {
    FuzzGame game(assembled);
    if (!game.Start()) abort();
    // The program's loop: the frames on this thread, or on the frame thread
    // while this one takes the window messages; the game's exit closes
    // window 0, which ends the loop.
    StartFrameThread();
    RunMainLoop();
    JoinFrameThread();
  }
  // Everything back to the start.
  FreeWindowZero();
  FreeLayerTree();
  g_threadedMode = 0;
  g_quit.store(0);
  return 0;
}
