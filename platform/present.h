// Putting pixels into an SDL window: the window's surface is written and
// the written rectangle sent to the screen. With the frame-buffer
// acceleration hint off the surface is an X11 shared-memory image, so a
// present is a copy and a put, without a GPU, and keeps the bytes exactly.
// Main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "platform/messages.h"

// Copies the w x h rectangle at (srcX, srcY) of a top-down 32-bit BGRA
// buffer of bufWidth x bufHeight pixels to (dstX, dstY) of the window's
// client area, clipped to the buffer and to the client area (positions may
// be negative). 0, or -1 when the window or its surface is missing.
int32_t PresentPixels(PlatformWindowId window, const uint8_t* pixels, int32_t bufWidth, int32_t bufHeight,
                      int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX, int32_t dstY);
// Copies several rectangles of the buffer, each to the same place of the
// client area (clipped as above), and sends them to the screen together:
// one put and one wait for the server, where a PresentPixels per rectangle
// waits once each. 0, or -1 when the window or its surface is missing.
struct PresentRect {
  int32_t x, y, w, h;
};
int32_t PresentPixelRects(PlatformWindowId window, const uint8_t* pixels, int32_t bufWidth, int32_t bufHeight,
                          std::span<const PresentRect> rects);
// The same into the menu bar's strip above the client (its rows 0 to the
// client inset - 1), clipped to it.
int32_t PresentMenuBarPixels(PlatformWindowId window, const uint8_t* pixels, int32_t bufWidth, int32_t bufHeight,
                             int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX, int32_t dstY);
// Paints a shown child window (platform/childwindow.h) into its parent's
// surface alone, with the children over it, and sends its rectangle.
int32_t PresentPlatformChildWindow(PlatformWindowId child);
// Fills a rectangle of the client area (clipped) with black and sends it.
int32_t PresentBlack(PlatformWindowId window, int32_t x, int32_t y, int32_t w, int32_t h);
