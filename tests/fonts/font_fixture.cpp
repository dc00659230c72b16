/*
 * Points the font service table at callbacks that answer from the one live FakeFonts, so building
 * the font list and rendering glyphs run against its faces and ink rectangle. The destructor frees
 * font state before clearing that pointer and restoring the services. Bitmaps here use 1 bit per
 * pixel and side/8 bytes per row, with the leftmost pixel in the high bit, and a cleared bit means
 * ink. BareLayer's record points into its own pixel vector.
 */
#include "font_fixture.h"

#include <cstring>

#include "layer/fonts.h"

namespace {

FakeFonts* s_fonts = nullptr;

void ListFake(std::vector<PlatformFace>* out) { *out = s_fonts ? s_fonts->faces : std::vector<PlatformFace>{}; }

int32_t RenderFake(const GlyphRequest& request, uint8_t* bitmap, int32_t side) {
  if (!s_fonts) return -1;
  ++s_fonts->calls;
  if (s_fonts->draw) {
    s_fonts->draw(request, bitmap, side);
    return 0;
  }
  // The rectangle is inclusive and clipped to the bitmap, so the defaults 1..5 by 2..9 ink 5 x 8
  // pixels.
  for (int32_t y = s_fonts->inkTop; y <= s_fonts->inkBottom; ++y)
    for (int32_t x = s_fonts->inkLeft; x <= s_fonts->inkRight; ++x)
      if (x >= 0 && y >= 0 && x < side && y < side) SetInk(bitmap, side, x, y);
  return 0;
}

void ReleaseFake() {}

}  // namespace

FakeFonts::FakeFonts() {
  PlatformFace fixed{"Fixed", 1, 1, 0, "fixed.ttf", 0, "", 0};
  PlatformFace fixedLatin = fixed;
  fixedLatin.japanese = 0;
  PlatformFace prop{"Prop", 0, 1, 1, "prop.ttf", 0, "", 0};
  faces = {fixed, fixedLatin, prop};
  s_fonts = this;
  g_fontServices = {ListFake, RenderFake, ReleaseFake};
  BuildFontList();
}

FakeFonts::~FakeFonts() {
  FreeFontState();
  s_fonts = nullptr;
  ResetFontServices();
}

void SetInk(uint8_t* bitmap, int32_t side, int32_t x, int32_t y) {
  // With side 16 a row is 2 bytes, so (10, 3) clears mask 0x20 in byte 7.
  bitmap[static_cast<size_t>(y) * (side / 8) + x / 8] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
}

bool IsInk(const uint8_t* bitmap, int32_t side, int32_t x, int32_t y) {
  return !(bitmap[static_cast<size_t>(y) * (side / 8) + x / 8] & (0x80u >> (x & 7)));
}

BareLayer::BareLayer(int32_t width, int32_t height, uint32_t fill)
    : pixels(static_cast<size_t>(width) * height * 4) {
  for (size_t i = 0; i < pixels.size(); i += 4) memcpy(&pixels[i], &fill, 4);
  record.width = record.logicalWidth = width;
  record.height = record.logicalHeight = height;
  record.pixels = pixels.data();
}

BareLayer::~BareLayer() { record.pixels = nullptr; }

uint32_t BareLayer::At(int32_t x, int32_t y) const {
  uint32_t v;
  memcpy(&v, &pixels[(static_cast<size_t>(y) * record.width + x) * 4], 4);
  return v;
}
