// BMP files: uncompressed, bottom-up, 1, 4, 8, 24 and 32 bits per pixel.
// Every header field is checked against the file before it sizes or
// indexes anything, so no file, however short or wrong, is read beyond its
// data.
#include <cstring>

#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

namespace {

constexpr uint32_t kHeadersSize = 54;  // the file header and a 40-byte info header
constexpr uint32_t kInfoHeaderMin = 40;
constexpr int32_t kBmpSideMax = 8192;

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
int32_t ReadI32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

int32_t Refuse(uint32_t number, const char* path) {
  ReportScriptErrorF(number, 1, path);
  return -1;
}

// Bytes of one stored row and the palette entries the bit count uses; 0
// rows for the counts whose pixels are not decoded.
struct BmpLayout {
  uint64_t rowBytes;
  uint32_t paletteMax;
};
BmpLayout LayoutFor(uint16_t bits, int32_t width) {
  const uint64_t w = static_cast<uint64_t>(width);
  switch (bits) {
    case 1:
      return {((w + 31) >> 5) * 4, 2};
    case 4:
      return {((w + 7) >> 3) * 4, 16};
    case 8:
      return {(w + 3) & ~uint64_t{3}, 256};
    case 24:
      return {(3 * w + 3) & ~uint64_t{3}, 0};
    case 32:
      return {4 * w, 0};
    default:
      return {0, 0};
  }
}

}  // namespace

int32_t DecodeBmp(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  if (!path) path = "";
  const uint8_t* data = file.data.get();
  const uint64_t size = data ? file.size : 0;
  if (size < kHeadersSize || data[0] != 'B' || data[1] != 'M') return Refuse(100070, path);
  const uint32_t pixelOffset = ReadU32(data + 10);
  if (pixelOffset < 11) return Refuse(100080, path);
  const uint32_t infoSize = ReadU32(data + 14);
  const int32_t width = ReadI32(data + 18);
  const int32_t height = ReadI32(data + 22);
  const uint16_t bits = ReadU16(data + 28);
  const uint32_t compression = ReadU32(data + 30);
  uint32_t colours = ReadU32(data + 46);
  if (colours == 0 && bits < 32) colours = 1u << bits;
  if (width > kBmpSideMax || height > kBmpSideMax || width < 1) return Refuse(100091, path);
  if (height < 0) return Refuse(100092, path);
  if ((bits == 4 || bits == 8) && compression != 0) {
    ReportErrorF(100090, 1, path);
    return -1;
  }

  const BmpLayout layout = LayoutFor(bits, width);
  // The palette follows the info header of the size the file gives (V4 and
  // V5 headers are longer than 40 bytes), at most as many entries as the
  // bit count can index, whatever colour count the header claims.
  const uint32_t entries = colours < layout.paletteMax ? colours : layout.paletteMax;
  const uint64_t paletteOffset = 14 + static_cast<uint64_t>(infoSize > kInfoHeaderMin ? infoSize : kInfoHeaderMin);
  if (entries && paletteOffset + uint64_t{entries} * 4 > size) return Refuse(100070, path);
  if (layout.rowBytes && pixelOffset + layout.rowBytes * static_cast<uint64_t>(height) > size) {
    return Refuse(100070, path);
  }

  uint8_t* pixels = AllocImagePixels(layer, width, height, path);
  if (!pixels) return -1;
  const size_t stride = static_cast<size_t>(width) * 4;
  if (layout.rowBytes == 0) {
    // Bit counts that are not decoded show a transparent image.
    memset(pixels, 0, stride * static_cast<size_t>(height));
    return 0;
  }

  uint32_t palette[256];
  for (uint32_t& entry : palette) entry = 0xFF000000u;
  for (uint32_t i = 0; i < entries; ++i) palette[i] = ReadU32(data + paletteOffset + i * 4) | 0xFF000000u;

  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* src = data + pixelOffset + layout.rowBytes * static_cast<uint64_t>(i);
    uint8_t* dst = pixels + stride * static_cast<size_t>(height - 1 - i);
    switch (bits) {
      case 1:
      case 4:
      case 8:
        for (int32_t x = 0; x < width; ++x) {
          uint32_t index;
          if (bits == 1) {
            index = (src[x >> 3] >> (7 - (x & 7))) & 1;
          } else if (bits == 4) {
            index = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
          } else {
            index = src[x];
          }
          memcpy(dst + static_cast<size_t>(x) * 4, &palette[index], 4);
        }
        break;
      case 24:
        for (int32_t x = 0; x < width; ++x) {
          dst[x * 4 + 0] = src[x * 3 + 0];
          dst[x * 4 + 1] = src[x * 3 + 1];
          dst[x * 4 + 2] = src[x * 3 + 2];
          dst[x * 4 + 3] = 0xFF;
        }
        break;
      default:  // 32
        memcpy(dst, src, stride);
        break;
    }
  }
  if (bits == 32) layer->hasAlpha = 1;
  return 0;
}
