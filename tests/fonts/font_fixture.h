// Fonts for the drawing tests: a fixed face list and a rasteriser that draws
// known bitmaps, installed in the seam table for one test and taken out
// afterwards; and bitmaps and layers built by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "layer/layer.h"
#include "platform/fonts.h"

// Face 0 "Fixed" (fixed pitch, Japanese, then its Latin entry), face 2
// "Prop" (proportional, Latin only). The rasteriser calls `draw` with the
// request and the bitmap; without one it inks the rectangle `ink` (render
// pixels, inclusive). Every call is counted.
struct FakeFonts {
  FakeFonts();
  ~FakeFonts();
  FakeFonts(const FakeFonts&) = delete;
  FakeFonts& operator=(const FakeFonts&) = delete;

  std::vector<PlatformFace> faces;
  std::function<void(const GlyphRequest&, uint8_t*, int32_t)> draw;
  int32_t inkLeft = 1, inkTop = 2, inkRight = 5, inkBottom = 9;
  int32_t calls = 0;
};

// Marks pixel (x, y) of a 1-bit bitmap as ink.
void SetInk(uint8_t* bitmap, int32_t side, int32_t x, int32_t y);
bool IsInk(const uint8_t* bitmap, int32_t side, int32_t x, int32_t y);

// A record with a width x height image of one pixel value and nothing else.
struct BareLayer {
  BareLayer(int32_t width, int32_t height, uint32_t fill = 0);
  ~BareLayer();
  BareLayer(const BareLayer&) = delete;
  BareLayer& operator=(const BareLayer&) = delete;
  uint32_t At(int32_t x, int32_t y) const;
  LayerRecord record{};
  std::vector<uint8_t> pixels;
};
