// Fuzzes DrawTextOnLayer with every parameter taken from the input: signed
// thickness and position, rotation and direction 0..255, size and height
// well past 256, colours with every bit, the character bytes, a 1..64 x
// 1..64 layer whose pixels are an exact-size block, and the glyph bitmap,
// served by a rasteriser of this target from the rest of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/tree.h"
#include "layer/fonts.h"
#include "layer/layer.h"
#include "platform/fonts.h"

namespace {

const uint8_t* g_glyph = nullptr;
size_t g_glyphSize = 0;
uint8_t g_pitch = 0;

void ListOne(std::vector<PlatformFace>* out) { *out = {PlatformFace{"F", 1, 0, g_pitch, "f", 0, "", 0}}; }

// Fills the bitmap with the input's glyph bytes, repeated.
int32_t ServeGlyph(const GlyphRequest&, uint8_t* bitmap, int32_t side) {
  if (!g_glyphSize) return 0;
  const size_t bytes = static_cast<size_t>(side) * side / 8;
  for (size_t i = 0; i < bytes; ++i) bitmap[i] = g_glyph[i % g_glyphSize];
  return 0;
}

void Release() {}

template <typename T>
T Take(const uint8_t*& p, size_t& left) {
  T v{};
  const size_t n = left < sizeof v ? left : sizeof v;
  memcpy(&v, p, n);
  p += n;
  left -= n;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  size_t left = size;
  const uint8_t flags = Take<uint8_t>(p, left);
  const uint8_t rotation = Take<uint8_t>(p, left);
  const uint8_t direction = Take<uint8_t>(p, left);
  const int32_t fontSize = Take<int16_t>(p, left);
  const int32_t fontHeight = Take<int16_t>(p, left);
  const int64_t thickness = Take<int64_t>(p, left);
  const int64_t x = Take<int8_t>(p, left) + ((flags & 0x10) ? Take<int64_t>(p, left) : 0);
  const int64_t y = Take<int8_t>(p, left) + ((flags & 0x20) ? Take<int64_t>(p, left) : 0);
  const int32_t width = Take<uint8_t>(p, left) % 64 + 1;
  const int32_t height = Take<uint8_t>(p, left) % 64 + 1;
  const int32_t colour1 = Take<int32_t>(p, left);
  const int32_t colour2 = Take<int32_t>(p, left);
  char character[2] = {Take<char>(p, left), Take<char>(p, left)};
  const size_t length = (flags & 0x40) ? 2 : 1;
  g_glyph = p;
  g_glyphSize = left;
  g_pitch = (flags & 0x08) ? 1 : 0;

  g_fontServices = {ListOne, ServeGlyph, Release};
  BuildFontList();

  LayerRecord record{};
  record.width = record.logicalWidth = width;
  record.height = record.logicalHeight = height;
  record.pixels = static_cast<uint8_t*>(malloc(static_cast<size_t>(width) * height * 4));
  if (!record.pixels) return 0;
  memset(record.pixels, 0x5A, static_cast<size_t>(width) * height * 4);
  TreeNode node{};
  node.data = &record;

  DrawTextOnLayer(std::string_view(character, length), colour1, colour2, direction, rotation, fontSize, fontHeight,
                  flags & 0x04, flags & 0x01, thickness, x, y, (flags >> 1) & 1, &node);

  free(record.pixels);
  FreeFontState();
  return 0;
}
