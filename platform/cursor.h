// The mouse cursor of the program's windows: the standard shapes, colour
// cursors made from BGRA pictures, and moving the pointer. SDL keeps one
// cursor for every window of the program. The calls go through the seam
// g_cursorServices (tests install a recording one: SDL's dummy driver makes
// no cursors); the real entries run their SDL calls on the main thread.
#pragma once

#include <cstdint>

// The standard shapes. UPARROW and HELP have no system cursor on X11: they
// are pictures of our own.
enum PlatformCursorShape : int32_t {
  CURSOR_ARROW = 0,
  CURSOR_IBEAM,
  CURSOR_WAIT,
  CURSOR_CROSSHAIR,
  CURSOR_UPARROW,
  CURSOR_SIZENWSE,
  CURSOR_SIZENESW,
  CURSOR_SIZEWE,
  CURSOR_SIZENS,
  CURSOR_SIZEALL,
  CURSOR_NO,
  CURSOR_HAND,
  CURSOR_WAITARROW,
  CURSOR_HELP,
  CURSOR_SHAPE_COUNT,
};

// A cursor made from a picture; 0 is none.
using PlatformCursor = uint64_t;

struct CursorServices {
  // Makes a standard shape the current cursor (each is made once and
  // kept). False when it cannot be made: the cursor stays as it was.
  bool (*setStandard)(PlatformCursorShape shape);
  // A cursor from `width` x `height` BGRA pixels (rows of width x 4 bytes,
  // alpha included) with its hot spot, which lies in the picture; 0 when
  // the system refuses it.
  PlatformCursor (*makeColor)(const uint8_t* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY);
  // Makes a picture cursor the current one.
  void (*setColor)(PlatformCursor cursor);
  void (*freeColor)(PlatformCursor cursor);
  // Puts the pointer at a desktop position.
  void (*warp)(int32_t x, int32_t y);
};

extern CursorServices g_cursorServices;
// The SDL entries.
extern const CursorServices kPlatformCursorServices;
// Frees the standard cursors made so far (the end of a run).
void FreePlatformCursors();

// The 32 x 32 pictures of the two shapes X11 has no cursor for, as BGRA
// with their hot spots.
void OwnCursorPicture(PlatformCursorShape shape, uint8_t bgra[32 * 32 * 4], int32_t* hotX, int32_t* hotY);
