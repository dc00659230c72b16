// The window, cursor, mouse and frame-rate commands (28, 49, 69, 105, 106,
// 107) over arbitrary arguments: the input becomes a game of up to 16 such
// commands, each with any of its ids given, 64-bit values and text bytes
// (titles, and paths to layers of known sizes, a 0 x 0 one among them),
// assembled and run through the binder and the handlers under SDL's dummy
// driver with window 0 made, the window layer recording and the cursor and
// monitor seams answering. See README (Fuzzing) for the command.
//
// The input form is in window_commands_input.h.
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "app/mainloop.h"
#include "display/cmd_input.h"
#include "display/screenmode.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "platform/cursor.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "script/cmd_task.h"
#include "script/loader.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"
#include "tools/ktasm/ktasm.h"
#include "support/layer_fixture.h"
#include "support/window_zero.h"
#include "fuzz_game.h"
#include "fuzz_reader.h"
#include "window_commands_input.h"

// fontconfig keeps what it loads for the life of the process (the boxes'
// font look-up).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

// Layers of known sizes: a 16 x 8 image, a 0 x 0 image, a 0 x 0 layer set,
// window 0's root, and a path to nothing.
const char* const kPaths[] = {"a", "z", "set/", "/", "nothing", ""};
const char* const kTargets[] = {"n", "f", "s", "n[5]", "n[9]"};


std::string Number(int64_t v) {
  // The assembler takes no literal below -INT64_MAX: that one is an
  // expression.
  if (v == INT64_MIN) return "(-9223372036854775807 - 1)";
  return std::to_string(v);
}

std::string TextOf(FuzzReader& in) {
  const uint8_t choice = in.Byte();
  if (choice < 0x80) return std::string("\"") + kPaths[choice % (sizeof kPaths / sizeof kPaths[0])] + "\"";
  std::string s = "\"";
  for (int n = choice & 0x1F; n > 0; --n) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\x%02X", in.Byte());
    s += buf;
  }
  return s + "\"";
}

// The game's source: the commands under SYSTEM_START, then page ends.
std::string SourceOf(FuzzReader& in) {
  const std::vector<WindowFuzzCommand>& commands = WindowFuzzCommands();
  std::string body;
  for (int count = 0; count < 16 && in.More(); ++count) {
    const size_t command = in.Byte() % commands.size();
    const WindowFuzzCommand& c = commands[command];
    uint32_t mask = 0;
    for (int i = 0; i < 4; ++i) mask |= static_cast<uint32_t>(in.Byte()) << (8 * i);
    std::string line = std::string("  ") + c.name;
    const char* sep = " ";
    for (size_t id = 0; id < c.args.size(); ++id) {
      const WindowFuzzValue kind = WindowFuzzValueOf(command, id);
      const bool always = command == 5 && id <= 1;
      if (kind == WINDOW_FUZZ_NONE || (!(mask >> id & 1) && !always)) continue;
      std::string value;
      switch (kind) {
        case WINDOW_FUZZ_TEXT: value = TextOf(in); break;
        case WINDOW_FUZZ_WINDOW: value = Number(static_cast<int64_t>(in.Byte() % 6) - 1); break;
        case WINDOW_FUZZ_TARGET: value = kTargets[in.Byte() % (sizeof kTargets / sizeof kTargets[0])]; break;
        default: value = Number(in.S64()); break;
      }
      line += sep + std::string(c.args[id] + (kind == WINDOW_FUZZ_TEXT ? 1 : 0)) + "=" + value;
      sep = ", ";
    }
    body += line + "\n";
  }
  std::string source =
      "var 1000 int global dims 6 as n\nvar 1001 float global as f\nvar 1002 text global as s\n"
      "script 0 \"main.kas\"\nlabel SYSTEM_START\n" + body;
  for (int i = 0; i < 4; ++i) source += "  page 0\n";
  return source;
}

// Cursors are made as SDL makes them, not of an empty picture; a hot spot
// outside the picture stops the run (the command moves it inside). The
// pointer never moves.
PlatformCursor g_nextCursor = 1;
const CursorServices kCursors = {
    [](PlatformCursorShape) { return true; },
    [](const uint8_t*, int32_t w, int32_t h, int32_t hx, int32_t hy) -> PlatformCursor {
      if (w <= 0 || h <= 0) return 0;
      if (hx < 0 || hy < 0 || hx >= w || hy >= h) abort();
      return g_nextCursor++;
    },
    [](PlatformCursor) {},
    [](PlatformCursor) {},
    [](int32_t, int32_t) {},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("KESTREL_NO_DIALOGS", "1", 1);
    g_platform.messageBox = NoBox;
    InitEngineCore();
    if (SDL_Init(SDL_INIT_VIDEO) != 0) abort();
    ready = true;
  }
  FuzzReader in{data, size};
  ktasm::Result assembled = ktasm::AssembleText(SourceOf(in), {}, "main.kas");
  if (!assembled.ok()) return 0;

  ResetFrameState();
  ResetCursorCommandState();
  g_quit.store(0);
  g_errorDialogShown = 1;  // format reports, never show them
  g_cursorServices = kCursors;
  // The layer tree with window 0's root "W0" and the known layers.
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  snprintf(g_layerPath, sizeof g_layerPath, "W0");
  CreateBlankLayerImage("W0", 640, 480, 1, 1);
  CreateBlankLayerImage("W0/a", 16, 8, 1, 0);
  CreateBlankLayerImage("W0/z", 0, 0, 1, 0);
  CreateBlankLayerImage("W0/set", 0, 0, 2, 1);
  // Window 0, 640 x 480, on a 1024 x 768 desktop.
  MakeWindowZero();
  g_windows[0]->rootLayer = FindTreeNode(g_layerRoot, "W0", 1);

  // The game, as the command tests run it: its files registered, the root
  // task "SYSTEM" started, a few frames; then everything back to the start.
  {
    FuzzGame game(assembled);
    if (game.Start()) {
      for (int frame = 0; frame < 4 && !g_quit.load(); ++frame) {
        RunTaskPasses();
        ClearEngineMessages();
      }
    }
  }
  FreeWindowZero();
  g_cursorServices = kCursors;
  FreeLayerTree();
  g_quit.store(0);
  return 0;
}
