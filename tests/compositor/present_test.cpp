// Presentation under SDL's dummy video driver: the frame is written into a
// window surface this test makes and read back from it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>
#include <vector>

#include "app/startup.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/present.h"
#include "display/window.h"
#include "display/wndproc.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "pixel_ref.h"
#include "platform/messages.h"
#include "scene_gen.h"

namespace {

// Filled into the surface before a paint: any pixel still holding it was not written.
constexpr uint32_t kMarker = 0x00123456;

// A scene of frameW x frameH with varied pixels, window `index` made as an
// SDL window of clientW x clientH, and the presentation globals saved.
struct PresentFixture {
  // For index != 0, the constructor moves window 0's root layer and frame image to window index
  // and shows it. It clears window 0's frame image, which the destructor gives back.
  PresentFixture(int32_t frameW, int32_t frameH, int32_t clientW, int32_t clientH, int32_t index = 0)
      : scene(frameW, frameH) {
    // SDL's dummy driver gives windows and surfaces without a display.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    // The hidden window's surface is what the paint writes into and what SurfacePixel reads back.
    window = SDL_CreateWindow("present", 0, 0, clientW, clientH, SDL_WINDOW_HIDDEN);
    if (index != 0) {
      g_windows[index]->rootLayer = g_windows[0]->rootLayer;
      g_windows[index]->frameImage = g_windows[0]->frameImage;
      g_windows[index]->shown = 1;
      g_windows[0]->frameImage = nullptr;
    }
    // The window record carries the SDL window id as its hwnd, which is matched later against
    // posted messages.
    g_windows[index]->hwnd = SDL_GetWindowID(window);
    this->index = index;
    LayerRecord* root = scene.Root();
    // Each root pixel is opaque, with its colour bits taken from the index times a large odd
    // constant, shifted right. Neighbouring pixels differ, so a misplaced copy shows.
    for (int32_t i = 0; i < frameW * frameH; i++) {
      const uint32_t p = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
      memcpy(root->pixels + i * 4, &p, 4);
    }
    // Must list the globals in the same order as the tie in the destructor and the tuple type of
    // saved.
    saved = {g_fullScreen, g_maximized, g_scaleMode, g_cpuDrawing, g_allowSse, g_threadedMode, g_cpuFeatures,
             g_screenWidth, g_screenHeight, g_shownWidth, g_shownHeight, g_screenBuffer};
    // The saved buffer is kept aside. Shown and the destructor then free only buffers this fixture
    // allocated, and the destructor puts the saved one back.
    g_screenBuffer = nullptr;
    // Each test starts and ends with an empty engine message queue.
    ClearEngineMessages();
  }
  ~PresentFixture() {
    free(g_screenBuffer);
    std::tie(g_fullScreen, g_maximized, g_scaleMode, g_cpuDrawing, g_allowSse, g_threadedMode, g_cpuFeatures,
             g_screenWidth, g_screenHeight, g_shownWidth, g_shownHeight, g_screenBuffer) = saved;
    if (index != 0) {
      g_windows[0]->frameImage = g_windows[index]->frameImage;
      g_windows[index]->frameImage = nullptr;
    }
    ClearEngineMessages();
    SDL_DestroyWindow(window);
    // Some cases set g_quit, so it is cleared for later tests.
    g_quit = 0;
  }
  // Sets the screen and shown sizes, and replaces the screen buffer with a zeroed one of shownW x
  // shownH pixels plus one spare row and one spare pixel.
  void Shown(int32_t screenW, int32_t screenH, int32_t shownW, int32_t shownH) {
    g_screenWidth = screenW;
    g_screenHeight = screenH;
    g_shownWidth = shownW;
    g_shownHeight = shownH;
    free(g_screenBuffer);
    g_screenBuffer = static_cast<uint8_t*>(calloc(static_cast<size_t>(shownW) * 4 * shownH + shownW * 4 + 4, 1));
  }
  SDL_Surface* Surface() const { return SDL_GetWindowSurface(window); }
  void FillSurface(uint32_t v) const { SDL_FillRect(Surface(), nullptr, v); }
  // Assumes 4-byte pixels and steps rows by the surface pitch. The top byte is masked off.
  uint32_t SurfacePixel(int32_t x, int32_t y) const {
    SDL_Surface* s = Surface();
    uint32_t p;
    memcpy(&p, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
    return p & 0xFFFFFF;
  }
  // The w x h picture at (x, y) of the surface equals `want` (BGRA, the
  // alpha byte not kept by the surface).
  ::testing::AssertionResult ShowsAt(const std::vector<uint8_t>& want, int32_t w, int32_t h, int32_t x,
                                     int32_t y) const {
    // Stops at the first differing pixel and reports its coordinates within the picture.
    for (int32_t r = 0; r < h; r++) {
      for (int32_t c = 0; c < w; c++) {
        uint32_t p;
        memcpy(&p, want.data() + (static_cast<size_t>(r) * w + c) * 4, 4);
        if (SurfacePixel(x + c, y + r) != (p & 0xFFFFFF))
          return ::testing::AssertionFailure() << "pixel " << c << "," << r << " is " << std::hex
                                               << SurfacePixel(x + c, y + r) << " not " << (p & 0xFFFFFF);
      }
    }
    return ::testing::AssertionSuccess();
  }
  // A copy of the root's width x height x 4 bytes, taken after the paint.
  std::vector<uint8_t> Frame() const {
    const LayerRecord* r = scene.Root();
    return std::vector<uint8_t>(r->pixels, r->pixels + static_cast<size_t>(r->width) * r->height * 4);
  }

  CompositorScene scene;
  SDL_Window* window = nullptr;
  int32_t index = 0;
  std::tuple<uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t,
             uint8_t*>
      saved;
};

}  // namespace

// Covers 4 modes x 4 scale modes x cpu x sse x threaded, 128 combinations, for an 8 x 6 frame.
// Windowed modes fill their screen, at 8 x 6 or 16 x 12. Maximised and full screen show 16 x 12
// inside a 20 x 16 screen.
TEST(Presentation, WindowZeroDecisionTable) {
  enum Mode { OWN, RESIZED, MAXIMISED, FULL };
  const char* names[] = {"own size", "resized", "maximised", "full screen"};
  const int32_t fw = 8, fh = 6;
  for (int32_t mode = OWN; mode <= FULL; mode++) {
    for (uint8_t scale = 0; scale < 4; scale++) {
      for (uint8_t cpu = 0; cpu < 2; cpu++) {
        for (uint8_t sse = 0; sse < 2; sse++) {
          for (uint8_t threaded = 0; threaded < 2; threaded++) {
            SCOPED_TRACE(::testing::Message() << names[mode] << " scale " << int(scale) << " cpu " << int(cpu)
                                              << " sse " << int(sse) << " threaded " << int(threaded));
            const bool windowed = mode == OWN || mode == RESIZED;
            const int32_t screenW = windowed ? (mode == OWN ? fw : 16) : 20;
            const int32_t screenH = windowed ? (mode == OWN ? fh : 12) : 16;
            const int32_t shownW = mode == OWN ? fw : 16, shownH = mode == OWN ? fh : 12;
            PresentFixture f(fw, fh, screenW, screenH);
            f.Shown(screenW, screenH, shownW, shownH);
            g_fullScreen = mode == FULL;
            g_maximized = mode == MAXIMISED;
            g_scaleMode = scale;
            g_cpuDrawing = cpu;
            g_allowSse = sse;
            // Both CPU features are claimed, so g_allowSse alone decides the SSE cases.
            g_cpuFeatures = CPU_FEATURE_SSE | CPU_FEATURE_SSE2;
            g_threadedMode = threaded;
            // Preset to -7, so the checks below show that PaintWindow wrote both offsets.
            g_viewOffsetX = g_viewOffsetY = -7;
            f.FillSurface(kMarker);
            PaintWindow(0);

            // Bilinear: the workers' job when SSE is allowed, else StretchFrame.
            const PresentStretch bilinear = sse ? PRESENT_BILINEAR_JOB : PRESENT_BILINEAR;
            // Example: full screen with scale 0 and cpu 1 expects nearest, while maximised with
            // scale 0 and cpu 0 expects bilinear.
            PresentStretch want;
            if (mode == OWN) {
              want = PRESENT_COPY;
            } else if (mode == RESIZED) {
              want = !cpu ? PRESENT_NEAREST : (threaded ? PRESENT_BILINEAR_SSE : bilinear);
            } else if ((scale != 0 && cpu == 1) || mode == MAXIMISED) {
              want = bilinear;
            } else {
              want = PRESENT_NEAREST;
            }
            EXPECT_EQ(g_lastPresentStretch, want);
            // Outside a window, the shown frame is centred: (20 - 16) / 2 = 2 on both axes.
            const int32_t offX = windowed ? 0 : (screenW - shownW) / 2, offY = windowed ? 0 : (screenH - shownH) / 2;
            EXPECT_EQ(g_viewOffsetX, offX);
            EXPECT_EQ(g_viewOffsetY, offY);

            const std::vector<uint8_t> frame = f.Frame();
            // The source copy is padded by one row and one pixel, as Shown pads the screen buffer.
            std::vector<uint8_t> src(frame);
            src.resize(src.size() + fw * 4 + 4);
            std::vector<uint8_t> picture(static_cast<size_t>(shownW) * shownH * 4);
            // Bilinear coordinates are in hundredths, so (fw - 1) x 100 spans the frame. The
            // default branch covers the SSE bilinear kind too, so it must match the plain
            // reference exactly.
            switch (want) {
              case PRESENT_COPY: picture = frame; break;
              case PRESENT_NEAREST:
                kref::NearestFrame(picture.data(), src.data(), 0, 0, fw - 1, fh - 1, fw, fh, shownW, shownH);
                break;
              case PRESENT_BILINEAR_JOB:
                kref::BilinearJobFrame(picture.data(), src.data(), 0, 0, (fw - 1) * 100, (fh - 1) * 100, fw, fh,
                                       shownW * 100, shownH * 100);
                break;
              default:
                kref::BilinearFrame(picture.data(), src.data(), 0, 0, (fw - 1) * 100, (fh - 1) * 100, fw, fh,
                                    shownW * 100, shownH * 100);
                break;
            }
            EXPECT_TRUE(f.ShowsAt(picture, shownW, shownH, offX, offY));
            // Only a centred frame leaves surface pixels outside the picture, and (0,0) must keep
            // the marker.
            if (offX > 0) {
              EXPECT_EQ(f.SurfacePixel(0, 0), kMarker);  // outside the shown frame: left alone
            }
          }
        }
      }
    }
  }
}

// The settings command's new screen size is presented by the next paint,
// whatever the screen buffer held before: grown and shrunk in a window,
// grown maximised and in full screen. The frame keeps its size and is
// stretched to the new shown size.
TEST(Presentation, ANewScreenSizeIsPresentedByTheNextPaint) {
  struct Case {
    const char* name;
    uint8_t fullScreen, maximized;
    int32_t screenW, screenH;  // before
    int32_t newW, newH;
    int32_t shownW, shownH;    // after
  };
  // In a window the shown size is the new size. Maximised or full screen, the screen keeps its
  // size and the new size is fitted into it with the aspect kept. So 16 x 16 into 10 x 8 gives 8 x
  // 8 at offset (1, 0), and 24 x 16 into 20 x 16 gives 20 x 13 at offset (0, 1).
  const Case cases[] = {
      {"grown in a window", 0, 0, 8, 6, 16, 12, 16, 12},
      {"shrunk in a window", 0, 0, 8, 6, 4, 3, 4, 3},
      {"grown maximised", 0, 1, 10, 8, 16, 16, 8, 8},
      {"grown in full screen", 1, 0, 20, 16, 24, 16, 20, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresentFixture f(8, 6, 20, 16);
    ResetWindowProcState();
    f.Shown(c.screenW, c.screenH, 8, 6);
    g_fullScreen = c.fullScreen;
    g_maximized = c.maximized;
    g_scaleMode = 1;
    g_cpuDrawing = 1;
    g_allowSse = 0;
    g_threadedMode = 0;
    // A fixed desktop size for the settings call, restored at the end of each case.
    const int32_t desktopW = g_desktopWidth, desktopH = g_desktopHeight;
    g_desktopWidth = 1920;
    g_desktopHeight = 1080;
    // Must set window 0 to the new size and recompute the shown size before any paint.
    g_engineCalls.applyBaseScreenSize(c.newW, c.newH);
    EXPECT_EQ(g_windows[0]->width, c.newW);
    EXPECT_EQ(g_windows[0]->height, c.newH);
    EXPECT_EQ(g_shownWidth, c.shownW);
    EXPECT_EQ(g_shownHeight, c.shownH);
    f.FillSurface(kMarker);
    PaintWindow(0);
    const std::vector<uint8_t> frame = f.Frame();
    std::vector<uint8_t> src(frame);
    src.resize(src.size() + 8 * 4 + 4);
    std::vector<uint8_t> picture(static_cast<size_t>(c.shownW) * c.shownH * 4);
    // With cpu drawing on and SSE and threading off, every case expects the plain bilinear picture
    // from the 8 x 6 frame, spanning 700 x 500 hundredths.
    kref::BilinearFrame(picture.data(), src.data(), 0, 0, 700, 500, 8, 6, c.shownW * 100, c.shownH * 100);
    const int32_t offX = c.fullScreen || c.maximized ? (c.screenW - c.shownW) / 2 : 0;
    const int32_t offY = c.fullScreen || c.maximized ? (c.screenH - c.shownH) / 2 : 0;
    EXPECT_TRUE(f.ShowsAt(picture, c.shownW, c.shownH, offX, offY));
    g_desktopWidth = desktopW;
    g_desktopHeight = desktopH;
    // The fixture does not restore window 0's size, so each case puts it back.
    g_windows[0]->width = 8;
    g_windows[0]->height = 6;
  }
}

// A 12 x 10 client shows the 8 x 6 frame at (0,0). Every surface pixel right of or below it must
// read 0.
TEST(Presentation, ASubWindowLargerThanItsFrameShowsItAtTheTopLeft) {
  PresentFixture f(8, 6, 12, 10, 1);
  f.Shown(8, 6, 8, 6);
  f.FillSurface(0);  // the class background
  PaintWindow(1);
  EXPECT_TRUE(f.ShowsAt(f.Frame(), 8, 6, 0, 0));
  for (int32_t y = 0; y < 10; y++) {
    for (int32_t x = 0; x < 12; x++) {
      if (x >= 8 || y >= 6) {
        EXPECT_EQ(f.SurfacePixel(x, y), 0u) << x << "," << y;
      }
    }
  }
}

// Root position (3,2) becomes the picture's offset in the surface, and the column just left of it
// keeps the marker.
TEST(Presentation, AMovedRootIsShownMoved) {
  PresentFixture f(8, 6, 12, 10, 1);
  f.Shown(8, 6, 8, 6);
  f.scene.Root()->x = 3;
  f.scene.Root()->y = 2;
  f.FillSurface(kMarker);
  PaintWindow(1);
  EXPECT_TRUE(f.ShowsAt(f.Frame(), 8, 6, 3, 2));
  EXPECT_EQ(f.SurfacePixel(2, 2), kMarker);
}

namespace {

// One frame step's drawing part for window 0: composite, ask for the paint,
// reset; true when a WM_PAINT was posted (one at most), which is then
// handled.
bool FrameAskedForPaint() {
  // Steps run in order: composite, ask for the paint, then reset. The reset has to follow the
  // request, or the request would see no dirty area.
  DrawWindowFrame(0);
  RequestWindowPaint(0);
  ResetDirtyRects(g_layerRoot->firstChild);
  EngineMessage m{};
  if (!TakeEngineMessage(&m)) return false;
  EXPECT_EQ(m.message, static_cast<uint32_t>(WM_PAINT));
  EXPECT_EQ(m.window, g_windows[0]->hwnd);
  // A second message in the same frame fails the test.
  EXPECT_FALSE(TakeEngineMessage(&m));  // one paint per frame
  PaintWindow(0);
  return true;
}

}  // namespace

// A still picture is presented once: frames that change nothing ask for no
// paint and leave the window alone, a change is presented on its frame, and
// a paint the system asks for (an expose) presents the frame again.
TEST(Presentation, AStillFrameIsPresentedOnceAndAnExposeRepaintsIt) {
  // The first frame must paint because the new scene is dirty.
  PresentFixture f(8, 6, 8, 6);
  f.Shown(8, 6, 8, 6);
  f.FillSurface(kMarker);
  ASSERT_TRUE(FrameAskedForPaint());  // the new scene is dirty
  EXPECT_TRUE(f.ShowsAt(f.Frame(), 8, 6, 0, 0));
  // Three unchanged frames post no paint, leave the marker in place and keep the root clean.
  for (int32_t frame = 0; frame < 3; frame++) {
    f.FillSurface(kMarker);
    EXPECT_FALSE(FrameAskedForPaint()) << frame;
    EXPECT_EQ(f.SurfacePixel(0, 0), kMarker) << "a still frame is not presented again";
    EXPECT_EQ(f.scene.Root()->dirty, 0);
  }
  // Marking the first set makes the next frame paint again, and the frame after it is still.
  f.scene.Mark(f.scene.sets[0]);
  f.FillSurface(kMarker);
  EXPECT_TRUE(FrameAskedForPaint());
  EXPECT_TRUE(f.ShowsAt(f.Frame(), 8, 6, 0, 0));
  EXPECT_FALSE(FrameAskedForPaint());

  f.FillSurface(kMarker);
  // Dispatching WM_PAINT directly presents the frame even though nothing is dirty.
  DispatchWindowMessage(g_windows[0], g_windows[0]->hwnd, WM_PAINT, 0, 0);  // an expose
  EXPECT_TRUE(f.ShowsAt(f.Frame(), 8, 6, 0, 0));
  EXPECT_FALSE(FrameAskedForPaint());
}

// A window whose root is hidden is painted black on every frame.
TEST(Presentation, AnUndrawableWindowIsPaintedBlackOnEveryFrame) {
  // With the root hidden, every frame posts a paint and both corners read black.
  PresentFixture f(8, 6, 8, 6);
  f.Shown(8, 6, 8, 6);
  f.scene.Root()->visible = 0;
  for (int32_t frame = 0; frame < 3; frame++) {
    SCOPED_TRACE(frame);
    f.FillSurface(kMarker);
    ASSERT_TRUE(FrameAskedForPaint());
    EXPECT_EQ(f.SurfacePixel(0, 0), 0u);
    EXPECT_EQ(f.SurfacePixel(7, 5), 0u);
  }
}

// PresentWindowFrame is called directly with the root's accumulated rectangle. In the third case,
// bottom 2^32 - 1 has low 32 bits that read as -1 when signed, below top 0, and nothing may be
// presented.
TEST(Presentation, NothingIsPresentedWhileQuittingOrWithAnEmptyRectangle) {
  PresentFixture f(8, 6, 8, 6);
  f.Shown(8, 6, 8, 6);
  LayerRecord* root = f.scene.Root();
  struct Case {
    const char* name;
    uint8_t quit;
    LayerRect accumulated;
  };
  const Case cases[] = {
      {"quitting", 1, {0, 0, 7, 5}},
      {"an empty rectangle", 0, DIRTY_ACCUMULATED_RESET},
      {"a rectangle empty in its low 32 bits", 0, {0, 0, 7, (int64_t{1} << 32) - 1}},
  };
  for (const Case& c : cases) {
    f.FillSurface(kMarker);
    g_quit = c.quit;
    root->accumulatedRect = c.accumulated;
    PresentWindowFrame(0, root);
    g_quit = 0;
    EXPECT_EQ(f.SurfacePixel(0, 0), kMarker) << c.name;
  }
  // Only columns 2..3 of rows 1..2 are copied. (0,0) keeps the marker, while (2,1) gets the root
  // pixel at byte offset (1 x 8 + 2) x 4.
  root->accumulatedRect = {2, 1, 3, 2};
  PresentWindowFrame(0, root);
  EXPECT_EQ(f.SurfacePixel(0, 0), kMarker);
  uint32_t p;
  memcpy(&p, root->pixels + (1 * 8 + 2) * 4, 4);
  EXPECT_EQ(f.SurfacePixel(2, 1), p & 0xFFFFFF) << "the partial copy";
}
