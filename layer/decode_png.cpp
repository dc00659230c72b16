// PNG files through the KTPNG module: the header first, then the image
// straight into the layer's rows, and the module's state ended on every
// path. The size is checked from the header before the image is made: each
// side at most 8192, and image data that deflate could have packed the
// pixels into.
#include <cstring>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

namespace {

constexpr uint32_t kPngSideMax = 8192;
// Deflate's greatest expansion: a 258-byte match coded in two bits.
constexpr uint64_t kDeflateRatioMax = 1032;
constexpr size_t kSignatureSize = 8;
constexpr size_t kChunkOverhead = 12;  // length, type and CRC

uint32_t ReadU32BigEndian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// The bytes of every IDAT chunk that lies in the data, up to IEND.
uint64_t ImageDataBytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  size_t at = kSignatureSize;
  while (size - at >= kChunkOverhead) {
    const uint64_t length = ReadU32BigEndian(data + at);
    const uint8_t* type = data + at + 4;
    if (memcmp(type, "IEND", 4) == 0) break;
    const uint64_t left = size - at - 8;
    if (memcmp(type, "IDAT", 4) == 0) total += length < left ? length : left;
    if (length + 4 > left) break;
    at += static_cast<size_t>(length) + kChunkOverhead;
  }
  return total;
}

// The header's fields, read from IHDR, which must be the first chunk.
struct PngHeader {
  uint32_t width, height;
  uint8_t depth, colourType;
};
bool ReadHeader(const uint8_t* data, size_t size, PngHeader* h) {
  constexpr uint8_t kSignature[kSignatureSize] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < kSignatureSize + 8 + 13 || memcmp(data, kSignature, kSignatureSize) != 0 ||
      memcmp(data + kSignatureSize + 4, "IHDR", 4) != 0)
    return false;
  const uint8_t* ihdr = data + kSignatureSize + 8;
  *h = PngHeader{ReadU32BigEndian(ihdr), ReadU32BigEndian(ihdr + 4), ihdr[8], ihdr[9]};
  return true;
}

// Whether the image data can hold the pixels the header claims: the
// samples of the image (filter bytes left out, so interlaced files are
// judged alike) can be at most kDeflateRatioMax times the packed bytes.
// Small images pass whatever their data.
bool DataCanHoldImage(const uint8_t* data, size_t size, const PngHeader& h) {
  if (uint64_t{h.width} * h.height <= IMAGE_FREE_PIXELS) return true;
  uint64_t samples = 1;
  switch (h.colourType) {
    case 2: samples = 3; break;  // RGB
    case 4: samples = 2; break;  // grey and alpha
    case 6: samples = 4; break;  // RGBA
    default: break;              // grey, palette
  }
  const uint64_t pixelBytes = uint64_t{h.width} * h.height * samples * h.depth / 8;
  return ImageDataBytes(data, size) * kDeflateRatioMax >= pixelBytes;
}

}  // namespace

int32_t DecodePng(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  if (!path) path = "";
  // A missing module was reported at start-up; the picture is named here.
  if (!g_pngPreload || !g_pngLoad || !g_pngEnd) return DECODE_DAMAGED;
  const uint8_t* data = file.data.get();
  const uint32_t size = data ? file.size : 0;
  // The size is judged from the header before the module reads it.
  PngHeader header;
  if (ReadHeader(data, size, &header) &&
      (header.width > kPngSideMax || header.height > kPngSideMax || !DataCanHoldImage(data, size, header))) {
    ReportScriptErrorF(100091, 1, path);
    return -1;
  }
  int32_t width = 0, height = 0, noAlpha = 0;
  if (g_pngPreload(path, data, size, &width, &height, &noAlpha) != 0) {
    g_pngEnd();
    return DECODE_DAMAGED;
  }
  uint8_t* pixels = AllocImagePixels(layer, width, height, path);
  if (!pixels) {
    g_pngEnd();
    return -1;
  }
  layer->hasAlpha = noAlpha == 0 ? 1 : 0;
  // A failed decode keeps the rows the module read from the file and has
  // cleared the rest.
  const int32_t loaded = g_pngLoad(pixels, height, width * 4);
  g_pngEnd();
  return loaded == 0 ? 0 : DECODE_DAMAGED;
}
