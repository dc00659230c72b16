// BMP files, bottom-up: the Windows info headers (40 bytes and the longer
// ones up to V5), the OS/2 1.x core header (12 bytes, 16-bit sizes, 3-byte
// palette entries) and the OS/2 2.x headers (16 to 64 bytes, read only as
// far as they reach); 1, 2, 4 and 8 bits through the palette, 16 and 32
// bits through colour masks of any layout, 24 bits, and a JPEG or PNG stored
// whole in place of the rows. Every header field is checked against the
// file before it sizes or indexes anything, and the rows a file claims must
// be in it before its image is allocated, so no file, however short or
// wrong, is read beyond its data or makes a large image from nothing.
#include <bit>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kCoreHeaderSize = 12;   // OS/2 1.x
constexpr uint32_t kInfoHeaderSize = 40;   // Windows; V2 is 52, V3 56, V4 108, V5 124
constexpr uint32_t kOs2HeaderMin = 16;
constexpr uint32_t kOs2HeaderMax = 64;
constexpr int64_t kBmpSideMax = 8192;

// Compression numbers of the info header. OS/2 2.x headers use 3 and 4 for
// their Huffman and 24-bit run-length codings instead.
enum : uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kEmbeddedJpeg = 4,
  kEmbeddedPng = 5,
  kAlphaBitFields = 6,
};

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
int32_t RefuseUnsupported(const char* path) {
  ReportErrorF(100090, 1, path);
  return -1;
}

// What the headers say, whichever kind they are.
struct BmpHeader {
  uint32_t infoSize;
  int64_t width, height;
  uint16_t bits;
  uint32_t compression;
  uint32_t imageSize;       // bytes of the pixel data; 0 when not given
  uint32_t colours;         // palette entries used; 0 for all
  bool coloursGiven;        // false where the header does not reach the count
  uint64_t paletteOffset;
  uint32_t paletteEntrySize;
  bool os2;
};

// 0, or the error that refuses the headers. Fields a short OS/2 2.x header
// does not reach are 0.
uint32_t ReadHeaders(const uint8_t* data, uint64_t size, BmpHeader& h) {
  if (size < kFileHeaderSize + 4 || data[0] != 'B' || data[1] != 'M') return 100070;
  h = {};
  h.infoSize = ReadU32(data + 14);
  if (h.infoSize < kCoreHeaderSize || (h.infoSize > kCoreHeaderSize && h.infoSize < kOs2HeaderMin)) return 100070;
  if (kFileHeaderSize + uint64_t{h.infoSize} > size) return 100070;
  const uint8_t* info = data + kFileHeaderSize;
  h.paletteOffset = kFileHeaderSize + uint64_t{h.infoSize};
  if (h.infoSize == kCoreHeaderSize) {
    h.width = ReadU16(info + 4);
    h.height = ReadU16(info + 6);
    h.bits = ReadU16(info + 10);
    h.paletteEntrySize = 3;
    h.os2 = true;
    return 0;
  }
  auto field = [&](uint32_t at) { return at + 4 <= h.infoSize ? ReadU32(info + at) : 0u; };
  h.width = ReadI32(info + 4);
  h.height = ReadI32(info + 8);
  h.bits = ReadU16(info + 14);
  h.compression = field(16);
  h.imageSize = field(20);
  h.colours = field(32);
  h.coloursGiven = h.infoSize >= 36;
  h.paletteEntrySize = 4;
  h.os2 = h.infoSize <= kOs2HeaderMax && h.infoSize != kInfoHeaderSize && h.infoSize != 52 && h.infoSize != 56;
  return 0;
}

// One colour channel of a masked pixel. The mask's span, from its lowest to
// its highest set bit, is the channel's value (a gap in the mask reads as
// zero bits); a span above 8 bits keeps its top 8, a shorter one is widened
// to 8 by repeating its bits, as 5-bit 0x1F becomes 0xFF.
struct MaskChannel {
  uint32_t mask;
  uint32_t shift;
  uint8_t widened[256];
};

void PrepareChannel(uint32_t mask, MaskChannel& c) {
  memset(&c, 0, sizeof c);
  c.mask = mask;
  if (mask == 0) return;
  const uint32_t low = static_cast<uint32_t>(std::countr_zero(mask));
  const uint32_t span = 32 - static_cast<uint32_t>(std::countl_zero(mask)) - low;
  const uint32_t bits = span > 8 ? 8 : span;
  c.shift = low + (span - bits);
  for (uint32_t v = 0; v < (1u << bits); ++v) {
    uint32_t out = 0;
    int32_t left = 8 - static_cast<int32_t>(bits);
    for (; left >= 0; left -= static_cast<int32_t>(bits)) out |= v << left;
    out |= v >> -left;
    c.widened[v] = static_cast<uint8_t>(out);
  }
}

// Its 8-bit value in a pixel; the shifted value has at most 8 bits.
inline uint32_t ChannelValue(const MaskChannel& c, uint32_t pixel) {
  return c.widened[((pixel & c.mask) >> c.shift) & 0xFF];
}

struct BmpMasks {
  uint32_t red, green, blue, alpha;
};

// The masks of a bit-field file, from byte 40 of the info header on: inside
// a header long enough to hold them (V2 holds red, green and blue, V3 and
// later alpha too), else right after it (three, or four for alpha bit
// fields), where the palette then starts. 0, or the error that refuses the
// file.
uint32_t ReadMasks(const uint8_t* data, uint64_t size, BmpHeader& h, BmpMasks& m) {
  const uint64_t at = kFileHeaderSize + kInfoHeaderSize;
  const bool withAlpha = h.compression == kAlphaBitFields || h.infoSize >= 56;
  const uint64_t end = at + (withAlpha ? 16 : 12);
  if (end > size) return 100070;
  if (end > h.paletteOffset) h.paletteOffset = end;
  m.red = ReadU32(data + at);
  m.green = ReadU32(data + at + 4);
  m.blue = ReadU32(data + at + 8);
  m.alpha = withAlpha ? ReadU32(data + at + 12) : 0;
  return 0;
}

// A JPEG or PNG stored in place of the rows: decoded by the program's own
// JPEG or PNG decoder from a copy of those bytes (the image size is the
// stored picture's). The header's image size bounds the bytes when given.
int32_t DecodeEmbedded(const uint8_t* data, uint64_t size, uint32_t pixelOffset, const BmpHeader& h,
                       LayerRecord* layer, const char* path) {
  if (pixelOffset >= size) return Refuse(100070, path);
  uint64_t length = size - pixelOffset;
  if (h.imageSize != 0 && h.imageSize < length) length = h.imageSize;
  const uint8_t* start = data + pixelOffset;
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const bool jpeg = h.compression == kEmbeddedJpeg;
  const bool recognised = jpeg ? length >= 2 && start[0] == 0xFF && start[1] == 0xD8
                            : length >= 8 && memcmp(start, kPngSignature, 8) == 0;
  if (!recognised) return Refuse(100070, path);
  FileLocation inner;
  inner.data.reset(new (std::nothrow) uint8_t[length]);
  if (!inner.data) return Refuse(100010, path);
  memcpy(inner.data.get(), start, length);
  inner.size = static_cast<uint32_t>(length);
  return jpeg ? DecodeJpeg(inner, layer, path) : DecodePng(inner, layer, path);
}

}  // namespace

int32_t DecodeBmp(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  if (!path) path = "";
  const uint8_t* data = file.data.get();
  const uint64_t size = data ? file.size : 0;
  BmpHeader h;
  if (const uint32_t error = ReadHeaders(data, size, h)) return Refuse(error, path);
  const uint32_t pixelOffset = ReadU32(data + 10);
  if (pixelOffset < 11) return Refuse(100080, path);

  if (!h.os2 && (h.compression == kEmbeddedJpeg || h.compression == kEmbeddedPng)) {
    return DecodeEmbedded(data, size, pixelOffset, h, layer, path);
  }
  if (h.width > kBmpSideMax || h.height > kBmpSideMax || h.width < 1) return Refuse(100091, path);
  if (h.height < 0) return Refuse(100092, path);
  if (h.height == 0) return Refuse(100091, path);

  // Run-length and Huffman codings, unknown compressions and 64 bits are
  // refused as not supported; a bit count no BMP has, as a broken file.
  const uint16_t bits = h.bits;
  const bool masked = !h.os2 && (h.compression == kBitFields || h.compression == kAlphaBitFields);
  if (masked) {
    if (bits != 16 && bits != 32) return RefuseUnsupported(path);
  } else if (h.compression != kRgb) {
    return RefuseUnsupported(path);
  } else if (bits == 64) {
    return RefuseUnsupported(path);
  } else if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return Refuse(100070, path);
  }

  // 16 bits without masks are 5-5-5; 32 bits without masks are B, G, R and
  // a fourth byte taken as alpha unless every pixel's is 0.
  BmpMasks masks{};
  if (masked) {
    if (const uint32_t error = ReadMasks(data, size, h, masks)) return Refuse(error, path);
  } else if (bits == 16) {
    masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (bits == 32) {
    masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  }

  const uint64_t width = static_cast<uint64_t>(h.width);
  const uint64_t height = static_cast<uint64_t>(h.height);
  const uint64_t rowBytes = ((width * bits + 31) / 32) * 4;
  // The palette follows the headers (and masks), at most as many entries as
  // the bit count can index, whatever colour count the header claims; a
  // header without a count (OS/2 1.x, a short 2.x one) has as many as fit
  // before the pixels.
  uint32_t entries = 0;
  if (bits <= 8) {
    const uint32_t paletteMax = 1u << bits;
    if (!h.coloursGiven) {
      const uint64_t room =
          pixelOffset > h.paletteOffset ? (pixelOffset - h.paletteOffset) / h.paletteEntrySize : 0;
      entries = room < paletteMax ? static_cast<uint32_t>(room) : paletteMax;
    } else {
      entries = h.colours != 0 && h.colours < paletteMax ? h.colours : paletteMax;
    }
    if (h.paletteOffset + uint64_t{entries} * h.paletteEntrySize > size) return Refuse(100070, path);
  }
  if (pixelOffset + rowBytes * height > size) return Refuse(100070, path);

  uint8_t* pixels = AllocImagePixels(layer, static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), path);
  if (!pixels) return -1;
  const size_t w = static_cast<size_t>(width);
  const size_t stride = w * 4;

  uint32_t palette[256];
  for (uint32_t& entry : palette) entry = 0xFF000000u;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = data + h.paletteOffset + uint64_t{i} * h.paletteEntrySize;
    palette[i] = 0xFF000000u | static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
  }
  const bool plainBgra = bits == 32 && masks.red == 0x00FF0000 && masks.green == 0x0000FF00 &&
                         masks.blue == 0x000000FF && (masks.alpha == 0xFF000000 || masks.alpha == 0);
  MaskChannel channels[4];
  if ((bits == 16 || bits == 32) && !plainBgra) {
    PrepareChannel(masks.red, channels[0]);
    PrepareChannel(masks.green, channels[1]);
    PrepareChannel(masks.blue, channels[2]);
    PrepareChannel(masks.alpha, channels[3]);
  }

  uint32_t alphaSeen = 0;
  for (uint64_t i = 0; i < height; ++i) {
    const uint8_t* src = data + pixelOffset + rowBytes * i;
    uint8_t* dst = pixels + stride * static_cast<size_t>(height - 1 - i);
    if (bits <= 8) {
      const uint32_t indexMask = (1u << bits) - 1;
      for (size_t x = 0; x < w; ++x) {
        const size_t bit = x * bits;
        const uint32_t index = (src[bit >> 3] >> (8 - bits - (bit & 7))) & indexMask;
        memcpy(dst + x * 4, &palette[index], 4);
      }
    } else if (bits == 24) {
      for (size_t x = 0; x < w; ++x) {
        dst[x * 4 + 0] = src[x * 3 + 0];
        dst[x * 4 + 1] = src[x * 3 + 1];
        dst[x * 4 + 2] = src[x * 3 + 2];
        dst[x * 4 + 3] = 0xFF;
      }
    } else if (plainBgra) {
      memcpy(dst, src, stride);
      if (masks.alpha == 0) {
        for (size_t x = 0; x < w; ++x) dst[x * 4 + 3] = 0xFF;
      } else {
        for (size_t x = 0; x < w; ++x) alphaSeen |= src[x * 4 + 3];
      }
    } else {
      for (size_t x = 0; x < w; ++x) {
        const uint32_t p = bits == 16 ? ReadU16(src + x * 2) : ReadU32(src + x * 4);
        const uint32_t a = masks.alpha ? ChannelValue(channels[3], p) : 0xFF;
        alphaSeen |= masks.alpha ? a : 0;
        const uint32_t out = ChannelValue(channels[2], p) | ChannelValue(channels[1], p) << 8 |
                             ChannelValue(channels[0], p) << 16 | a << 24;
        memcpy(dst + x * 4, &out, 4);
      }
    }
  }
  // A file whose alpha is 0 everywhere was written with the fourth byte
  // unused (most tools do): it is shown opaque, not invisible.
  if (masks.alpha != 0 && alphaSeen == 0) {
    for (size_t i = 0; i < w * static_cast<size_t>(height); ++i) pixels[i * 4 + 3] = 0xFF;
  }
  if (bits == 32 || masks.alpha != 0) layer->hasAlpha = 1;
  return 0;
}
