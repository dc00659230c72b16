#include "platform/present.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/window.h"
#include "platform/childwindow.h"

namespace {

struct ClientBlit {
  int32_t srcX, srcY, dstX, dstY, w, h;
};

// Clips a blit of w x h from (srcX, srcY) in a bufW x bufH buffer to
// (dstX, dstY) of a clientW x clientH area; false when nothing remains.
bool ClipToClient(ClientBlit& b, int32_t bufW, int32_t bufH, int32_t clientW, int32_t clientH) {
  int64_t sx = b.srcX, sy = b.srcY, dx = b.dstX, dy = b.dstY, w = b.w, h = b.h;
  auto cut = [](int64_t& s, int64_t& d, int64_t& len, int64_t sLimit, int64_t dLimit) {
    int64_t lead = std::max({int64_t{0}, -s, -d});
    s += lead;
    d += lead;
    len -= lead;
    len = std::min({len, sLimit - s, dLimit - d});
  };
  cut(sx, dx, w, bufW, clientW);
  cut(sy, dy, h, bufH, clientH);
  if (w <= 0 || h <= 0) return false;
  b = {static_cast<int32_t>(sx), static_cast<int32_t>(sy), static_cast<int32_t>(dx), static_cast<int32_t>(dy),
       static_cast<int32_t>(w), static_cast<int32_t>(h)};
  return true;
}

SDL_Surface* WindowSurface(PlatformWindowId window) {
  SDL_Window* sdl = window ? SDL_GetWindowFromID(window) : nullptr;
  if (!sdl) return nullptr;
  // The surface is the X11 shared-memory image, never a texture: a
  // texture-backed surface needs a renderer, for which SDL may remake the
  // window (losing its class) and which costs a GPU upload per present.
  SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
  return SDL_GetWindowSurface(sdl);
}

int32_t Send(PlatformWindowId window, const ClientBlit& b) {
  SDL_Rect r{b.dstX, b.dstY, b.w, b.h};
  return SDL_UpdateWindowSurfaceRects(SDL_GetWindowFromID(window), &r, 1) == 0 ? 0 : -1;
}

// Paints the shown children (video, Flash) that meet `b`, a rectangle of
// the client, over the surface: the client's row 0 is `inset` rows down,
// below the menu bar's strip, which no child covers. Surface locked.
void PaintChildren(PlatformWindowId window, SDL_Surface* surface, int32_t inset, const ClientBlit& b) {
  if (surface->format->BytesPerPixel != 4) return;
  uint8_t* client = static_cast<uint8_t*>(surface->pixels) + static_cast<int64_t>(inset) * surface->pitch;
  PaintPlatformChildWindows(window, client, surface->pitch, surface->w, surface->h - inset, b.dstX, b.dstY, b.w, b.h);
}

// Copies a clipped blit (its destination already in surface rows) into the
// surface. With `clientTop` 0 or more the blit lies in the client, whose
// row 0 is that many rows down, and the child windows are painted over it;
// -1: the menu bar's strip, which holds no child.
int32_t Copy(PlatformWindowId window, SDL_Surface* surface, const uint8_t* pixels, int32_t bufWidth,
             const ClientBlit& b, int32_t clientTop) {
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return -1;
  const uint8_t* from = pixels + (static_cast<int64_t>(b.srcY) * bufWidth + b.srcX) * 4;
  uint8_t* to = static_cast<uint8_t*>(surface->pixels) + static_cast<int64_t>(b.dstY) * surface->pitch +
                static_cast<int64_t>(b.dstX) * surface->format->BytesPerPixel;
  const int64_t fromPitch = static_cast<int64_t>(bufWidth) * 4;
  if (surface->format->format == SDL_PIXELFORMAT_RGB888 || surface->format->format == SDL_PIXELFORMAT_ARGB8888) {
    // The usual X11 visual: BGRA bytes in memory, written as they are.
    for (int32_t y = 0; y < b.h; y++) memcpy(to + y * static_cast<int64_t>(surface->pitch), from + y * fromPitch,
                                             static_cast<size_t>(b.w) * 4);
  } else {
    SDL_ConvertPixels(b.w, b.h, SDL_PIXELFORMAT_ARGB8888, from, static_cast<int>(fromPitch), surface->format->format,
                      to, surface->pitch);
  }
  // Child windows (video, Flash) stay over every present.
  if (clientTop >= 0) {
    ClientBlit client = b;
    client.dstY -= clientTop;
    PaintChildren(window, surface, clientTop, client);
  }
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  return 0;
}

// Copies a clipped blit into the surface rows from `top` on and sends it;
// with `client`, the rows from `top` on are the client's, children and all.
int32_t Put(PlatformWindowId window, SDL_Surface* surface, const uint8_t* pixels, int32_t bufWidth, ClientBlit b,
            int32_t top, bool client) {
  b.dstY += top;
  if (Copy(window, surface, pixels, bufWidth, b, client ? top : -1) != 0) return -1;
  return Send(window, b);
}

}  // namespace

int32_t PresentPixels(PlatformWindowId window, const uint8_t* pixels, int32_t bufWidth, int32_t bufHeight,
                      int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX, int32_t dstY) {
  SDL_Surface* surface = WindowSurface(window);
  if (!surface || !pixels) return -1;
  // The client is the surface below the menu bar's strip.
  const int32_t inset = std::min(PlatformClientInset(window), surface->h);
  ClientBlit b{srcX, srcY, dstX, dstY, w, h};
  if (!ClipToClient(b, bufWidth, bufHeight, surface->w, surface->h - inset)) return 0;
  return Put(window, surface, pixels, bufWidth, b, inset, true);
}

int32_t PresentPixelRects(PlatformWindowId window, const uint8_t* pixels, int32_t bufWidth, int32_t bufHeight,
                          std::span<const PresentRect> rects) {
  SDL_Surface* surface = WindowSurface(window);
  if (!surface || !pixels) return -1;
  const int32_t inset = std::min(PlatformClientInset(window), surface->h);
  std::vector<SDL_Rect> sent;
  sent.reserve(rects.size());
  for (const PresentRect& r : rects) {
    ClientBlit b{r.x, r.y, r.x, r.y, r.w, r.h};
    if (!ClipToClient(b, bufWidth, bufHeight, surface->w, surface->h - inset)) continue;
    b.dstY += inset;
    if (Copy(window, surface, pixels, bufWidth, b, inset) != 0) return -1;
    sent.push_back({b.dstX, b.dstY, b.w, b.h});
  }
  if (sent.empty()) return 0;
  return SDL_UpdateWindowSurfaceRects(SDL_GetWindowFromID(window), sent.data(), static_cast<int>(sent.size())) == 0
             ? 0
             : -1;
}

int32_t PresentMenuBarPixels(PlatformWindowId window, const uint8_t* pixels, int32_t bufWidth, int32_t bufHeight,
                             int32_t srcX, int32_t srcY, int32_t w, int32_t h, int32_t dstX, int32_t dstY) {
  SDL_Surface* surface = WindowSurface(window);
  if (!surface || !pixels) return -1;
  const int32_t inset = std::min(PlatformClientInset(window), surface->h);
  ClientBlit b{srcX, srcY, dstX, dstY, w, h};
  if (!ClipToClient(b, bufWidth, bufHeight, surface->w, inset)) return 0;
  return Put(window, surface, pixels, bufWidth, b, 0, false);
}

int32_t PresentBlack(PlatformWindowId window, int32_t x, int32_t y, int32_t w, int32_t h) {
  SDL_Surface* surface = WindowSurface(window);
  if (!surface) return -1;
  const int32_t inset = std::min(PlatformClientInset(window), surface->h);
  ClientBlit b{0, 0, x, y, w, h};
  if (!ClipToClient(b, w, h, surface->w, surface->h - inset)) return 0;
  const ClientBlit client = b;
  b.dstY += inset;
  SDL_Rect r{b.dstX, b.dstY, b.w, b.h};
  SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, 0, 0, 0));
  if (!SDL_MUSTLOCK(surface) || SDL_LockSurface(surface) == 0) {
    PaintChildren(window, surface, inset, client);
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  }
  return Send(window, b);
}

int32_t PresentPlatformChildWindow(PlatformWindowId child) {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool shown = false;
  const PlatformWindowId parent = PlatformChildParent(child);
  if (!parent || !GetPlatformChildWindow(child, &x, &y, &w, &h, &shown) || !shown) return 0;
  SDL_Surface* surface = WindowSurface(parent);
  if (!surface || surface->format->BytesPerPixel != 4) return -1;
  const int32_t inset = std::min(PlatformClientInset(parent), surface->h);
  ClientBlit b{0, 0, x, y, w, h};
  if (!ClipToClient(b, w, h, surface->w, surface->h - inset)) return 0;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return -1;
  PaintChildren(parent, surface, inset, b);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  b.dstY += inset;
  return Send(parent, b);
}
