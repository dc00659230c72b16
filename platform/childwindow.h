// Child windows of a top-level window: rectangles in the parent's client
// area with a BGRA picture of their own (black until they have one), drawn
// over whatever the parent's presents write. SDL has no child windows, and
// a native X11 child would bypass the surface the engine presents into, so
// the window layer paints them itself.
//
// A child's id carries PLATFORM_CHILD_WINDOW_BIT, which SDL's window ids
// never have; ShowPlatformWindow, MovePlatformWindow and
// DestroyPlatformWindow accept it. Any thread may create, show, move,
// destroy a child or hand it a picture: the record changes under its lock
// and the parent is asked to repaint; painting runs on the main thread.
#pragma once

#include <cstdint>

#include "platform/messages.h"

constexpr PlatformWindowId PLATFORM_CHILD_WINDOW_BIT = 0x40000000u;

inline bool IsPlatformChildWindow(PlatformWindowId id) { return (id & PLATFORM_CHILD_WINDOW_BIT) != 0; }

// A hidden, black child at (x, y) of the parent's client area, w x h.
PlatformWindowId CreatePlatformChildWindow(PlatformWindowId parent, int32_t x, int32_t y, int32_t w, int32_t h);
bool DestroyPlatformChildWindow(PlatformWindowId child);
void ShowPlatformChildWindow(PlatformWindowId child, bool shown);
void MovePlatformChildWindow(PlatformWindowId child, int32_t x, int32_t y, int32_t w, int32_t h);
// The child's rectangle and whether it is shown; false for an unknown id.
bool GetPlatformChildWindow(PlatformWindowId child, int32_t* x, int32_t* y, int32_t* w, int32_t* h, bool* shown);
// Hands the child a picture of its size (w x h BGRA, top-down); a picture
// of another size is ignored. A shown child presents it alone on the main
// thread (one present queued at a time), over what the parent shows.
// `dueNs`: when the picture was due on the steady clock (nanoseconds of
// std::chrono::steady_clock), for the lateness of its present; 0: now.
bool SetPlatformChildPicture(PlatformWindowId child, const uint8_t* bgra, int32_t w, int32_t h, int64_t dueNs = 0);
// Pictures handed to a child, and those presented (painted into the
// parent's surface before a newer one replaced them) with how late that was
// against their due time: how many within 5 ms, and the worst.
struct PlatformChildPresentStats {
  int32_t handed, presented, presentedWithin5Ms;
  double worstLateMs;
};
bool GetPlatformChildPresentStats(PlatformWindowId child, PlatformChildPresentStats* out);
// Paints the shown children of `parent` that meet the rectangle (client
// coordinates) into the parent's client pixels (32-bit, `pixels` at the
// client's top-left corner, `pitch` bytes per row, surfaceW x surfaceH the
// client's size: below a menu bar's strip the caller passes the rows under
// it), in creation order, clipped to that area. Main thread (the presents
// call it).
void PaintPlatformChildWindows(PlatformWindowId parent, uint8_t* pixels, int32_t pitch, int32_t surfaceW,
                               int32_t surfaceH, int32_t x, int32_t y, int32_t w, int32_t h);
// The parent of a child, 0 for an unknown id.
PlatformWindowId PlatformChildParent(PlatformWindowId child);
// Whether any child is shown: the frame pacing then serves the main
// thread's tasks while it waits, so that pictures are not held to frames.
bool PlatformChildWindowsShown();
// Every child, of every parent, destroyed (the window layer's end).
void DestroyAllPlatformChildWindows();
