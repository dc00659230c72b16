#include "display/present.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/compositor.h"
#include "layer/layer.h"
#include "layer/present_stretch.h"
#include "layer/workers.h"
#include "platform/present.h"

PresentStretch g_lastPresentStretch = PRESENT_COPY;

namespace {

// A WM_PAINT is waiting for the window; cleared when it is painted.
std::atomic<uint8_t> g_paintPosted[WINDOW_COUNT];
// ClearWindowOnce's black fill waits for the next paint.
std::atomic<uint8_t> g_clearPending[WINDOW_COUNT];

LayerRecord* RootRecord(const WindowRecord* w) {
  return w && w->rootLayer ? static_cast<LayerRecord*>(w->rootLayer->data) : nullptr;
}

bool Drawable(const WindowRecord* w) {
  const LayerRecord* root = RootRecord(w);
  return w && w->shown && root && w->frameImage && root->visible != 0;
}

void PostPaint(int32_t window) {
  WindowRecord* w = g_windows[window];
  if (g_paintPosted[window].exchange(1) == 0) PostEngineMessage(w->hwnd, WM_PAINT, 0, 0);
}

bool SseAllowed() { return (g_cpuFeatures & CPU_FEATURE_SSE) != 0 && g_allowSse != 0; }

// The screen buffer shown at the view offset (plus `dx`, `dy`).
void CopyScreenBuffer(PlatformWindowId hwnd, int32_t dx, int32_t dy) {
  PresentPixels(hwnd, g_screenBuffer, g_shownWidth, g_shownHeight, 0, 0, g_shownWidth, g_shownHeight,
                g_viewOffsetX + dx, g_viewOffsetY + dy);
}

void StretchBilinearInto(const LayerRecord* frame, PresentStretch which) {
  const int32_t x1 = (frame->width - 1) * 100, y1 = (frame->height - 1) * 100;
  const int32_t w100 = g_shownWidth * 100, h100 = g_shownHeight * 100;
  g_lastPresentStretch = which;
  switch (which) {
    case PRESENT_BILINEAR_JOB: {
      // The worker stretch fills the shared stretch tables, which an image
      // scaling may be using.
      std::lock_guard<std::mutex> guard(g_stretchTableLock);
      StretchFrameThreadedMmx(g_screenBuffer, frame->pixels, 0, 0, x1, y1, frame->width, frame->height, w100, h100);
      break;
    }
    case PRESENT_BILINEAR_SSE:
      StretchFrameSse(g_screenBuffer, frame->pixels, 0, 0, x1, y1, frame->width, frame->height, w100, h100);
      break;
    default:
      StretchFrame(g_screenBuffer, frame->pixels, 0, 0, x1, y1, frame->width, frame->height, w100, h100);
      break;
  }
}

void StretchNearestInto(const LayerRecord* frame) {
  g_lastPresentStretch = PRESENT_NEAREST;
  std::lock_guard<std::mutex> guard(g_stretchTableLock);
  StretchFrameThreaded(g_screenBuffer, frame->pixels, 0, 0, frame->width - 1, frame->height - 1, frame->width,
                       frame->height, g_shownWidth, g_shownHeight);
}

// The stretchers write the whole shown size into the screen buffer: it is
// grown here should a change of the shown size not have grown it yet.
bool ScreenBufferHoldsShownSize() { return g_screenBuffer && GrowScreenBuffer(g_shownWidth, g_shownHeight); }

// The accumulated rectangle copied 1:1 at the frame's position.
void PartialCopy(PlatformWindowId hwnd, const LayerRecord* frame) {
  const LayerRect& a = frame->accumulatedRect;
  const int32_t left = static_cast<int32_t>(a.left), top = static_cast<int32_t>(a.top);
  const int32_t w = static_cast<int32_t>(a.right) - left + 1, h = static_cast<int32_t>(a.bottom) - top + 1;
  PresentPixels(hwnd, frame->pixels, frame->width, frame->height, left, top, w, h,
                static_cast<int32_t>(frame->x + left), static_cast<int32_t>(frame->y + top));
}

}  // namespace

int32_t IsPlainWindowed() { return g_fullScreen || g_maximized ? 0 : 1; }

void (*g_afterMainFrame)() = nullptr;

namespace {
void PresentFramePixels(int32_t window, LayerRecord* frame);
}  // namespace

void PresentWindowFrame(int32_t window, LayerRecord* frame) {
  PresentFramePixels(window, frame);
  if (window == 0 && g_afterMainFrame && g_quit.load() == 0) g_afterMainFrame();
}

namespace {

void PresentFramePixels(int32_t window, LayerRecord* frame) {
  if (window < 0 || window >= WINDOW_COUNT || !g_windows[window] || !frame || !frame->pixels) return;
  const PlatformWindowId hwnd = g_windows[window]->hwnd;
  if (g_quit.load() != 0) return;
  const LayerRect& a = frame->accumulatedRect;
  // The size test looks at the low 32 bits, as the rectangle is sent.
  if (static_cast<int32_t>(a.right) - static_cast<int32_t>(a.left) + 1 <= 0 ||
      static_cast<int32_t>(a.bottom) - static_cast<int32_t>(a.top) + 1 <= 0)
    return;
  if (g_shownWidth <= 0 || g_shownHeight <= 0) return;

  if (window != 0) {
    g_viewOffsetX = g_viewOffsetY = 0;
    PartialCopy(hwnd, frame);
    return;
  }
  if (g_fullScreen || g_maximized) {
    g_viewOffsetX = (g_screenWidth - g_shownWidth) / 2;
    g_viewOffsetY = (g_screenHeight - g_shownHeight) / 2;
    if (!ScreenBufferHoldsShownSize()) return;
    if ((g_scaleMode != 0 && g_cpuDrawing == 1) || (g_maximized && !g_fullScreen)) {
      StretchBilinearInto(frame, SseAllowed() ? PRESENT_BILINEAR_JOB : PRESENT_BILINEAR);
    } else {
      // Scale mode 0 (the system's own stretch) takes the same nearest
      // mapping: one nearest stretch in the program.
      StretchNearestInto(frame);
    }
    CopyScreenBuffer(hwnd, 0, 0);
    return;
  }
  g_viewOffsetX = g_viewOffsetY = 0;
  if (frame->width == g_shownWidth && frame->height == g_shownHeight) {
    g_lastPresentStretch = PRESENT_COPY;
    PartialCopy(hwnd, frame);
    return;
  }
  if (!ScreenBufferHoldsShownSize()) return;
  if (g_cpuDrawing) {
    StretchBilinearInto(frame, g_threadedMode ? PRESENT_BILINEAR_SSE
                                              : (SseAllowed() ? PRESENT_BILINEAR_JOB : PRESENT_BILINEAR));
  } else {
    StretchNearestInto(frame);
  }
  CopyScreenBuffer(hwnd, static_cast<int32_t>(frame->x), static_cast<int32_t>(frame->y));
}

}  // namespace

void PaintWindow(int32_t window) {
  if (window < 0 || window >= WINDOW_COUNT) return;
  WindowRecord* w = g_windows[window];
  g_paintPosted[window].store(0);
  if (!w || !w->hwnd) return;
  if (g_clearPending[window].exchange(0) != 0) PresentBlack(w->hwnd, 0, 0, g_screenWidth, g_screenHeight);
  LayerRecord* root = RootRecord(w);
  if (!Drawable(w)) {
    // The black paint spans the record's width rounded down to a multiple
    // of 4, plus 4.
    PresentBlack(w->hwnd, 0, 0, static_cast<int32_t>(std::min<int64_t>(int64_t{w->width & ~3} + 4, INT32_MAX)),
                 w->height);
    return;
  }
  // The whole frame is shown; the root stays as the frame left it, so a
  // frame that changes nothing asks for no paint and a still picture is
  // not presented again (an expose or a resize paints through here).
  root->accumulatedRect = {0, 0, static_cast<int64_t>(root->width) - 1, static_cast<int64_t>(root->height) - 1};
  PresentWindowFrame(window, root);
}

int32_t RequestWindowPaint(int32_t window) {
  if (window < 0 || window >= WINDOW_COUNT) return g_quit.load();
  WindowRecord* w = g_windows[window];
  if (!w || !w->hwnd) return g_quit.load();
  if (Drawable(w)) {
    if (RootRecord(w)->dirty) PostPaint(window);
  } else {
    PostPaint(window);
  }
  return g_quit.load();
}

bool WindowsPaintedStill() {
  for (int32_t i = 0; i < WINDOW_COUNT; ++i) {
    const WindowRecord* w = g_windows[i];
    if (!w || !w->hwnd) continue;
    if (!Drawable(w) || g_clearPending[i].load() != 0) return false;
  }
  return true;
}

void ClearWindowOnce(int32_t window) {
  if (window < 0 || window >= WINDOW_COUNT || !g_windows[window] || !g_windows[window]->hwnd) return;
  g_clearPending[window].store(1);
  PostPaint(window);
}

void ApplyBaseScreenSize(int32_t width, int32_t height) {
  if (g_windows[0]) {
    g_windows[0]->width = width;
    g_windows[0]->height = height;
  }
  if (g_fullScreen || g_maximized) {
    g_engineCalls.resizeScreenBuffer(width, height, g_screenWidth, g_screenHeight);
    ClearWindowOnce(0);
  } else {
    g_screenWidth = g_shownWidth = width;
    g_screenHeight = g_shownHeight = height;
    // Until the frame has the new size it is stretched to it: through the
    // screen buffer, which holds it before the next present.
    GrowScreenBuffer(width, height);
  }
  FollowMainWindowLogicalSize();
  if (g_gpuDrawing) g_engineCalls.deviceReset();
}
