// Presentation: the composited frame of a window (its root layer's pixels)
// reaches the window when the window is painted, 1:1 or stretched into the
// screen buffer first when window 0 is shown at another size. Painting runs
// in the window procedure, on the main thread.
#pragma once

#include <cstdint>

struct LayerRecord;

// Where the shown frame lies in window 0's client area (centring in full
// screen or maximised), g_viewOffsetX/Y, lives beside the screen sizes in
// app/startup.h; presentation sets it and the input mapping reads it.

// Which stretcher the last presentation of window 0 used.
enum PresentStretch : uint8_t {
  PRESENT_COPY = 0,         // 1:1, no stretch
  PRESENT_BILINEAR = 1,     // StretchFrame
  PRESENT_BILINEAR_SSE = 2, // StretchFrameSse
  PRESENT_BILINEAR_JOB = 3, // StretchFrameThreadedMmx (workers)
  PRESENT_NEAREST = 4,      // StretchFrameThreaded (workers)
};
extern PresentStretch g_lastPresentStretch;

// The window procedure's paint: a drawable window's whole frame is
// presented; a window that exists but is not drawable is painted black. A
// black clear asked by ClearWindowOnce comes first. A drawable window is
// painted again only when a frame changes its root (RequestWindowPaint) or
// the system asks (an expose, a resize, activation).
void PaintWindow(int32_t window);
// Copies the frame (the window's root record) to the window.
void PresentWindowFrame(int32_t window, LayerRecord* frame);
// Set by the edit field: draws over window 0's client after each present
// of its frame. Null: nothing.
extern void (*g_afterMainFrame)();
// The frame step's repaint request: a drawable window with a dirty root, or
// an existing window that is not drawable, gets one WM_PAINT posted (not
// another while one waits). Returns the quit flag.
int32_t RequestWindowPaint(int32_t window);
// Every window on the desktop is drawable (a window that is not is painted
// black every frame) and has no clear waiting.
bool WindowsPaintedStill();
// Asks for window 0's screen area to be painted black once (after a screen
// size change).
void ClearWindowOnce(int32_t window);
// 1 when the main window is neither full screen nor maximised.
int32_t IsPlainWindowed();

// The settings command's new game screen size: window 0's logical size, and
// the shown size (refitted in full screen or a maximised window, else the
// same) with the screen buffer; the graphics device is reset when in use.
void ApplyBaseScreenSize(int32_t width, int32_t height);
