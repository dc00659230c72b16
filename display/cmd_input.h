// The input commands: 28 the frame rate and frame skipping, 49 the
// keyboard, game-pad and cursor switches, 69 the cursor of the main window
// (hidden, hidden after a time without input, or shown; its position; a
// standard shape; a layer's picture).
#pragma once

#include <cstdint>

#include "platform/cursor.h"

struct LayerRecord;

// 0 hidden, 1 hidden after a time without input, 2 shown (1).
extern uint8_t g_cursorMode;

int32_t CmdFrameRate();
int32_t CmdInputSettings();
int32_t CmdCursor();

// A cursor from a layer's picture: `width` x `height` must be the layer's
// size; a hot spot outside the picture is moved to its edge, and a picture
// whose alpha is 0 throughout is made opaque. 0 after a box when the copy
// cannot be made or the system refuses the cursor.
PlatformCursor CreateCursorFromLayer(const LayerRecord* layer, int32_t width, int32_t height, int32_t hotX,
                                     int32_t hotY);

// Stores these handlers in the command table.
void InstallInputCommands();
// The mode back to 1 and the layer cursor forgotten (tests, a new run).
void ResetCursorCommandState();
