// The input form of fuzz_window_commands, shared with the seed writer
// (make_fuzz_seeds): repeated records of a command byte (an index into
// kWindowFuzzCommands), a 4-byte little-endian mask of the ids given, then
// for each given id in id order a value: one byte for the window number of
// commands 105-107 (byte % 6 - 1), one byte choosing command 107's answer
// variable, a choice byte for a text (below 0x80 a known layer path, else
// (byte & 0x1F) raw bytes follow), 8 little-endian bytes for a number.
// Command 107's window and answer are always given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WindowFuzzCommand {
  const char* name;
  std::vector<const char*> args;  // by id; '$' marks a text, '_' an unused id
};

// The argument names of the definitions (tools/ktasm/commands.ktd).
inline const std::vector<WindowFuzzCommand>& WindowFuzzCommands() {
  static const std::vector<WindowFuzzCommand> commands = {
      {"framerate", {"fps", "skip"}},
      {"inputsettings", {"keyboard", "joystick", "mouse"}},
      {"cursor", {"mode", "delay", "reshowmove", "reshowbutton", "reshowwheel", "x", "y", "system", "hotx", "hoty",
                  "$layer"}},
      {"windowcontrol", {"window", "$title", "opacity", "shown", "x", "y", "z", "width", "height", "clientwidth",
                         "clientheight", "foreground", "maxbox", "fullscreen", "minimize", "maximize", "sysmax",
                         "minallowed", "closemode", "flash", "flashtime", "$root", "$menu", "$shape", "$drag",
                         "resizable"}},
      {"windowhide", {"window"}},
      {"windowquery", {"window", "target", "exists", "opacity", "shown", "active", "title", "x", "y", "_", "width",
                       "height", "clientwidth", "clientheight", "display", "fullscreen", "maximized", "minimized"}},
  };
  return commands;
}

// How an id's value is read.
enum WindowFuzzValue { WINDOW_FUZZ_NUMBER, WINDOW_FUZZ_WINDOW, WINDOW_FUZZ_TARGET, WINDOW_FUZZ_TEXT, WINDOW_FUZZ_NONE };

inline WindowFuzzValue WindowFuzzValueOf(size_t command, size_t id) {
  const WindowFuzzCommand& c = WindowFuzzCommands()[command];
  const char* name = c.args[id];
  if (name[0] == '_') return WINDOW_FUZZ_NONE;
  if (name[0] == '$') return WINDOW_FUZZ_TEXT;
  if (id == 0 && command >= 3) return WINDOW_FUZZ_WINDOW;
  if (command == 5 && id == 1) return WINDOW_FUZZ_TARGET;
  return WINDOW_FUZZ_NUMBER;
}

// One record with every id of the command given: window `window`, the
// first known layer path, the first answer variable, and `number` for the
// numbers.
inline std::vector<uint8_t> WindowFuzzRecord(size_t command, int window, int64_t number) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(command), 0xFF, 0xFF, 0xFF, 0xFF};
  const WindowFuzzCommand& c = WindowFuzzCommands()[command];
  for (size_t id = 0; id < c.args.size(); ++id) {
    switch (WindowFuzzValueOf(command, id)) {
      case WINDOW_FUZZ_NONE: break;
      case WINDOW_FUZZ_WINDOW: out.push_back(static_cast<uint8_t>(window + 1)); break;
      case WINDOW_FUZZ_TARGET: out.push_back(0); break;
      case WINDOW_FUZZ_TEXT: out.push_back(0); break;
      case WINDOW_FUZZ_NUMBER:
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(number) >> (8 * i)));
        break;
    }
  }
  return out;
}
