// Child windows under SDL's dummy video driver, the parent's surface read
// back: a child lies over every present (its picture, or black), clipped
// at the client edge, in creation order; hidden, moved or destroyed, the
// next present shows what is under it.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/childwindow.h"
#include "platform/messages.h"
#include "platform/present.h"
#include "platform/window.h"

namespace {

constexpr uint32_t kGame = 0xFF336699u;

struct Parent {
  Parent() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    window = SDL_CreateWindow("parent", 0, 0, 64, 48, SDL_WINDOW_HIDDEN);
    id = SDL_GetWindowID(window);
    game.assign(64 * 48, kGame);
  }
  ~Parent() {
    DestroyAllPlatformChildWindows();
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void Present() { PresentPixels(id, reinterpret_cast<const uint8_t*>(game.data()), 64, 48, 0, 0, 64, 48, 0, 0); }
  uint32_t At(int32_t x, int32_t y) const {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    uint32_t p;
    memcpy(&p, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
    return p | 0xFF000000u;
  }
  SDL_Window* window = nullptr;
  PlatformWindowId id = 0;
  std::vector<uint32_t> game;
};

TEST(ChildWindows, PaintedOverEveryPresentUntilGone) {
  Parent p;
  ASSERT_NE(p.window, nullptr);
  const PlatformWindowId a = CreatePlatformChildWindow(p.id, 10, 10, 20, 10);
  ASSERT_TRUE(IsPlatformChildWindow(a));
  // Hidden at first.
  p.Present();
  EXPECT_EQ(p.At(15, 15), kGame);
  ShowPlatformWindow(a, SW_SHOW);
  p.Present();
  EXPECT_EQ(p.At(15, 15), 0xFF000000u);  // black until it has a picture
  EXPECT_EQ(p.At(9, 15), kGame);
  EXPECT_EQ(p.At(30, 15), kGame);
  std::vector<uint32_t> picture(20 * 10, 0xFFCC0000u);
  ASSERT_TRUE(SetPlatformChildPicture(a, reinterpret_cast<const uint8_t*>(picture.data()), 20, 10));
  EXPECT_FALSE(SetPlatformChildPicture(a, reinterpret_cast<const uint8_t*>(picture.data()), 10, 10));
  p.Present();
  EXPECT_EQ(p.At(29, 19), 0xFFCC0000u);
  // A later child lies over an earlier one; a black present keeps both.
  const PlatformWindowId b = CreatePlatformChildWindow(p.id, 25, 15, 10, 10);
  ShowPlatformWindow(b, SW_SHOW);
  PresentBlack(p.id, 0, 0, 64, 48);
  EXPECT_EQ(p.At(27, 17), 0xFF000000u);
  EXPECT_EQ(p.At(12, 12), 0xFFCC0000u);
  // Moved partly past the client edge: clipped, and its old place is the
  // game's again at the next present.
  MovePlatformWindow(a, 50, 40, 20, 12);
  p.Present();
  EXPECT_EQ(p.At(12, 12), kGame);
  EXPECT_EQ(p.At(63, 47), 0xFF000000u);  // a new size: black until a picture
  ShowPlatformWindow(b, SW_HIDE);
  p.Present();
  EXPECT_EQ(p.At(27, 17), kGame);
  EXPECT_TRUE(DestroyPlatformWindow(a));
  p.Present();
  EXPECT_EQ(p.At(63, 47), kGame);
  EXPECT_FALSE(DestroyPlatformWindow(a));
}

// A picture handed over from another thread is presented alone by the
// main thread's executor: the parent's picture around it stays as it was.
TEST(ChildWindows, ANewPictureIsPresentedAloneOnTheMainThread) {
  Parent p;
  const PlatformWindowId c = CreatePlatformChildWindow(p.id, 4, 4, 8, 8);
  ShowPlatformWindow(c, SW_SHOW);
  p.Present();
  ASSERT_EQ(p.At(6, 6), 0xFF000000u);
  SDL_Surface* s = SDL_GetWindowSurface(p.window);
  const uint32_t marker = 0xFF0000EEu;
  memcpy(static_cast<uint8_t*>(s->pixels) + 20 * s->pitch + 20 * 4, &marker, 4);
  std::vector<uint32_t> picture(8 * 8, 0xFF00CC00u);
  std::thread player([&] { SetPlatformChildPicture(c, reinterpret_cast<const uint8_t*>(picture.data()), 8, 8); });
  player.join();
  RunMainThreadTasks();
  EXPECT_EQ(p.At(6, 6), 0xFF00CC00u);
  EXPECT_EQ(p.At(20, 20), marker);  // not presented again
}

TEST(ChildWindows, OversizedAndEmptyChildrenPaintNothing) {
  Parent p;
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, -1}, std::pair{9000, 10}}) {
    const PlatformWindowId c = CreatePlatformChildWindow(p.id, 0, 0, w, h);
    ShowPlatformWindow(c, SW_SHOW);
    p.Present();
    EXPECT_EQ(p.At(0, 0), kGame) << w << "x" << h;
    DestroyPlatformWindow(c);
  }
  EXPECT_EQ(CreatePlatformChildWindow(0, 0, 0, 5, 5), 0u);
}

// With a menu bar's strip over the client, the client's row 0 is the
// strip's height down the surface: a child is painted at its place in the
// client, never over the strip, and cut at the client's bottom, by every
// present that paints it.
TEST(ChildWindows, AreClientPlacedBelowTheMenuStrip) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  MarkMainThread();
  constexpr int32_t kStrip = 10;
  constexpr uint32_t kBar = 0xFF0000EEu;
  constexpr uint32_t kPicture = 0xFF00CC00u;
  PlatformWindowParams params;
  params.width = 64;
  params.height = 48;
  const PlatformWindowId id = CreatePlatformWindow(params);
  ASSERT_NE(id, 0u);
  SetPlatformClientInset(id, kStrip, true);
  ASSERT_EQ(PlatformClientInset(id), kStrip);
  SDL_Window* window = SDL_GetWindowFromID(id);
  auto at = [&](int32_t x, int32_t y) {
    SDL_Surface* s = SDL_GetWindowSurface(window);
    uint32_t p;
    memcpy(&p, static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4, 4);
    return p | 0xFF000000u;
  };
  // A child with a picture at the client's top-left corner, and a black
  // one past the client's bottom edge.
  const PlatformWindowId top = CreatePlatformChildWindow(id, 0, 0, 20, 6);
  const PlatformWindowId low = CreatePlatformChildWindow(id, 30, 44, 10, 10);
  const std::vector<uint32_t> picture(20 * 6, kPicture);
  ASSERT_TRUE(SetPlatformChildPicture(top, reinterpret_cast<const uint8_t*>(picture.data()), 20, 6));
  static std::vector<uint32_t> s_game;
  s_game.assign(64 * 48, kGame);
  const std::vector<uint32_t> bar(64 * kStrip, kBar);
  struct Case {
    const char* name;
    void (*present)(PlatformWindowId window, PlatformWindowId top, PlatformWindowId low);
    uint32_t around;  // what the present leaves beside the children
  } cases[] = {
      {"the game's pixels",
       [](PlatformWindowId w, PlatformWindowId, PlatformWindowId) {
         PresentPixels(w, reinterpret_cast<const uint8_t*>(s_game.data()), 64, 48, 0, 0, 64, 48, 0, 0);
       },
       kGame},
      {"the game's pixels by rectangles",
       [](PlatformWindowId w, PlatformWindowId, PlatformWindowId) {
         const PresentRect halves[] = {{0, 0, 64, 24}, {0, 24, 64, 24}};
         PresentPixelRects(w, reinterpret_cast<const uint8_t*>(s_game.data()), 64, 48, halves);
       },
       kGame},
      {"black", [](PlatformWindowId w, PlatformWindowId, PlatformWindowId) { PresentBlack(w, 0, 0, 64, 48); },
       0xFF000000u},
      {"the children's own presents",
       [](PlatformWindowId, PlatformWindowId t, PlatformWindowId l) {
         PresentPlatformChildWindow(t);
         PresentPlatformChildWindow(l);
       },
       kGame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShowPlatformWindow(top, SW_HIDE);
    ShowPlatformWindow(low, SW_HIDE);
    const uint8_t* strip = reinterpret_cast<const uint8_t*>(bar.data());
    ASSERT_EQ(PresentMenuBarPixels(id, strip, 64, kStrip, 0, 0, 64, kStrip, 0, 0), 0);
    ASSERT_EQ(PresentPixels(id, reinterpret_cast<const uint8_t*>(s_game.data()), 64, 48, 0, 0, 64, 48, 0, 0), 0);
    ShowPlatformWindow(top, SW_SHOW);
    ShowPlatformWindow(low, SW_SHOW);
    c.present(id, top, low);
    EXPECT_EQ(at(5, kStrip - 1), kBar);              // the strip stays
    EXPECT_EQ(at(5, kStrip), kPicture);              // the top child's first row
    EXPECT_EQ(at(19, kStrip + 5), kPicture);         // its last
    EXPECT_EQ(at(5, kStrip + 6), c.around);          // below it
    EXPECT_EQ(at(35, kStrip + 43), c.around);        // above the low child
    EXPECT_EQ(at(35, kStrip + 44), 0xFF000000u);     // the low child,
    EXPECT_EQ(at(35, kStrip + 47), 0xFF000000u);     // cut at the bottom
  }
  DestroyAllPlatformChildWindows();
  DestroyAllPlatformWindows();
  ResetWindowLayer();
  ClearEngineMessages();
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
