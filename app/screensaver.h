// Screen-saver mode of a build with a preview picture appended: the
// screen-saver command line, and the preview shown inside a host window.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

extern uint64_t g_previewParent;  // the host window (an X11 window id)

// Serves the screen-saver command line (the runtime's own argument count and
// vector). Non-zero: the program must end at once; 0: start normally.
int32_t RunScreenSaverCommand(int32_t argc, char** argv);
// Creates the preview window inside g_previewParent: 0, or 1 when it cannot
// be made.
int32_t RunScreenSaverPreview();
int64_t ScreenSaverPreviewProc(uint32_t window, uint32_t message, uint64_t wParam, int64_t lParam);
// The preview picture from the program file; empty when it cannot be read.
std::vector<uint8_t> LoadPreviewBitmap(uint32_t* length);

// A 24-bit preview picture taken apart: its size and its rows as the file
// stores them (bottom-up, each padded to 4 bytes).
struct PreviewPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rows;
};
// Checks the picture's headers against its length before copying the rows
// from offset 54. Returns false for anything that is not a whole 24-bit
// picture.
bool ParsePreviewBitmap(std::span<const uint8_t> file, PreviewPicture& out);

// The preview procedure's message loop runs through this hook so that tests
// can stand in for the host window.
extern int32_t (*g_runScreenSaverPreview)();
