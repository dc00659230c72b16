/*
 * Provides the SDL implementation of the cursor services. Every entry runs its SDL calls on the
 * main thread through RunOnMainThread, and most first check that SDL video is initialised.
 * Standard shapes are made lazily on first use and cached in g_standard until FreePlatformCursors.
 * UPARROW and HELP are built from 32 x 32 pictures that Paint draws from shape predicates. Colour
 * cursors wrap a BGRA picture in a temporary SDL surface, and their handle is the SDL_Cursor
 * pointer cast to uint64_t. Warping first clamps the target to the bounding box of the displays.
 */
#include "platform/cursor.h"

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/window.h"

namespace {

// The standard cursors made so far, by shape.
SDL_Cursor* g_standard[CURSOR_SHAPE_COUNT] = {};

// Any shape without a case, CURSOR_ARROW included, maps to the arrow. RealSetStandard never passes
// UPARROW or HELP here.
SDL_SystemCursor SystemCursorOf(PlatformCursorShape shape) {
  switch (shape) {
    case CURSOR_IBEAM: return SDL_SYSTEM_CURSOR_IBEAM;
    case CURSOR_WAIT: return SDL_SYSTEM_CURSOR_WAIT;
    case CURSOR_CROSSHAIR: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CURSOR_SIZENWSE: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case CURSOR_SIZENESW: return SDL_SYSTEM_CURSOR_SIZENESW;
    case CURSOR_SIZEWE: return SDL_SYSTEM_CURSOR_SIZEWE;
    case CURSOR_SIZENS: return SDL_SYSTEM_CURSOR_SIZENS;
    case CURSOR_SIZEALL: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CURSOR_NO: return SDL_SYSTEM_CURSOR_NO;
    case CURSOR_HAND: return SDL_SYSTEM_CURSOR_HAND;
    case CURSOR_WAITARROW: return SDL_SYSTEM_CURSOR_WAITARROW;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

// SDL_CreateRGBSurfaceWithFormatFrom wraps the caller's pixels without copying them, and the
// surface is freed as soon as the cursor exists.
SDL_Cursor* MakeFromBgra(const uint8_t* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  // ARGB8888 in memory order on a little-endian machine is B, G, R, A: the
  // layer's own bytes.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(bgra), width, height, 32,
                                                            width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!surface) return nullptr;
  SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
  SDL_FreeSurface(surface);
  return cursor;
}

bool RealSetStandard(PlatformCursorShape shape) {
  // An out-of-range shape becomes the arrow, which keeps the g_standard index in bounds.
  if (shape < 0 || shape >= CURSOR_SHAPE_COUNT) shape = CURSOR_ARROW;
  bool ok = false;
  // The lambda captures ok by reference, so it runs with waiting (true) before ok is returned.
  RunOnMainThread(
      [&] {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
        SDL_Cursor*& cursor = g_standard[shape];
        if (!cursor) {
          if (shape == CURSOR_UPARROW || shape == CURSOR_HELP) {
            uint8_t pixels[32 * 32 * 4];
            int32_t hx = 0, hy = 0;
            OwnCursorPicture(shape, pixels, &hx, &hy);
            cursor = MakeFromBgra(pixels, 32, 32, hx, hy);
          } else {
            cursor = SDL_CreateSystemCursor(SystemCursorOf(shape));
          }
        }
        // A failed creation leaves the cache slot null, so the next call tries again.
        if (!cursor) return;
        SDL_SetCursor(cursor);
        ok = true;
      },
      true);
  return ok;
}

PlatformCursor RealMakeColor(const uint8_t* bgra, int32_t width, int32_t height, int32_t hotX, int32_t hotY) {
  SDL_Cursor* cursor = nullptr;
  RunOnMainThread(
      [&] {
        // Yields a null pointer, and so a handle of 0, when video is not initialised or SDL
        // refuses the picture.
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) cursor = MakeFromBgra(bgra, width, height, hotX, hotY);
      },
      true);
  return reinterpret_cast<PlatformCursor>(cursor);
}

void RealSetColor(PlatformCursor cursor) {
  RunOnMainThread([cursor] { SDL_SetCursor(reinterpret_cast<SDL_Cursor*>(cursor)); }, true);
}

void RealFreeColor(PlatformCursor cursor) {
  // 0 means no cursor, so there is nothing to free.
  if (cursor == 0) return;
  RunOnMainThread([cursor] { SDL_FreeCursor(reinterpret_cast<SDL_Cursor*>(cursor)); }, true);
}

// The pointer stays on the desktop (the displays' bounding box), as the
// desktop keeps it: a position beyond goes to the nearest edge. X11 would
// take it modulo 65536 and put it at the other edge.
void ClampToDesktop(int32_t* x, int32_t* y) {
  // Writes through x and y inside the lambda and waits for it, so the caller reads the clamped
  // values.
  RunOnMainThread(
      [=] {
        if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        for (int32_t i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
          SDL_Rect r{};
          // Displays whose bounds fail or are empty are skipped.
          if (SDL_GetDisplayBounds(i, &r) != 0 || r.w <= 0 || r.h <= 0) continue;
          left = std::min<int64_t>(left, r.x);
          top = std::min<int64_t>(top, r.y);
          // The right and bottom edges are inclusive: a display at x 0 that is 1920 wide gives a
          // right edge of 1919.
          right = std::max<int64_t>(right, int64_t{r.x} + r.w - 1);
          bottom = std::max<int64_t>(bottom, int64_t{r.y} + r.h - 1);
        }
        // With no usable display, the position is left unchanged.
        if (left > right || top > bottom) return;
        *x = static_cast<int32_t>(std::clamp<int64_t>(*x, left, right));
        *y = static_cast<int32_t>(std::clamp<int64_t>(*y, top, bottom));
      },
      true);
}

void RealWarp(int32_t x, int32_t y) {
  ClampToDesktop(&x, &y);
  // Notes the clamped position, not the one asked for.
  NotePlatformPointerWarp(x, y);
  RunOnMainThread(
      [=] {
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_WarpMouseGlobal(x, y);
      },
      false);
}

// Pixels of the own pictures: black outline, white inside.
void Paint(uint8_t* bgra, bool (*inside)(int32_t x, int32_t y)) {
  // Pixels outside the shape are fully transparent zeros. An inside pixel with an outside
  // neighbour in any of the four directions is black, and the rest are white. The predicates
  // answer false beyond the 32 x 32 grid, so shape pixels on the grid border become outline.
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) {
      uint8_t* p = bgra + (y * 32 + x) * 4;
      if (!inside(x, y)) {
        memset(p, 0, 4);
        continue;
      }
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      const uint8_t v = edge ? 0 : 255;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
}

bool InUpArrow(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= 32 || y >= 32) return false;
  // A head of 12 rows widening by one pixel each side per row, then a
  // shaft 5 wide.
  if (y < 12) return x >= 15 - y && x <= 15 + y && y <= 11;
  // The shaft covers columns 13 to 17 on rows 12 to 30.
  return y < 31 && x >= 13 && x <= 17;
}

// The question mark, 7 x 12, beside the arrow.
const char* const kQuestion[12] = {
    " ##### ", "##   ##", "##   ##", "     ##", "    ## ", "   ##  ",
    "   ##  ", "   ##  ", "       ", "   ##  ", "   ##  ", "       ",
};

bool InHelp(int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= 32 || y >= 32) return false;
  // The arrow: a wedge of 17 rows with a tail.
  if (y < 17 && x <= y * 10 / 16) return true;
  // The tail shifts right one column every three rows: row 13 covers columns 4 to 6, and row 21
  // covers 6 to 8.
  if (y >= 13 && y < 22 && x >= 4 + (y - 13) / 3 && x <= 6 + (y - 13) / 3) return true;
  // The mark's origin is at (14, 2), so it spans columns 14 to 20 and rows 2 to 13.
  const int32_t qx = x - 14, qy = y - 2;
  if (qx >= -1 && qx <= 7 && qy >= -1 && qy <= 12) {
    // One pixel of margin around the mark, so it gets its outline.
    for (int32_t dy = -1; dy <= 1; ++dy) {
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t mx = qx + dx, my = qy + dy;
        // Dilating the mark by one pixel keeps its own pixels white and makes the surrounding ring
        // the black outline.
        if (mx >= 0 && mx < 7 && my >= 0 && my < 12 && kQuestion[my][mx] == '#') return true;
      }
    }
  }
  return false;
}

}  // namespace

// The entries follow the order of the CursorServices fields.
const CursorServices kPlatformCursorServices = {RealSetStandard, RealMakeColor, RealSetColor, RealFreeColor,
                                                RealWarp};
// Starts as the SDL entries; tests assign a recording table in their place.
CursorServices g_cursorServices = kPlatformCursorServices;

void FreePlatformCursors() {
  RunOnMainThread(
      [] {
        for (SDL_Cursor*& c : g_standard) {
          if (c) SDL_FreeCursor(c);
          // Resetting each slot to null makes a later setStandard build the cursor again.
          c = nullptr;
        }
      },
      true);
}

void OwnCursorPicture(PlatformCursorShape shape, uint8_t bgra[32 * 32 * 4], int32_t* hotX, int32_t* hotY) {
  if (shape == CURSOR_UPARROW) {
    Paint(bgra, InUpArrow);
    *hotX = 15;
    *hotY = 0;
  } else {
    // Any shape other than CURSOR_UPARROW gets the help picture, with its hot spot at the arrow's
    // tip.
    Paint(bgra, InHelp);
    *hotX = 0;
    *hotY = 0;
  }
}
