// A kim writer for the tests: the 56-byte header and the picture's BGRA rows
// split at row height / 2 into two planes, stored raw, deflated with zlib,
// in the Snappy raw format (our own small encoder: literals, and copies of
// the pixel four bytes back) or as two lossless WebP pictures made by
// libwebp. Header fields are patched afterwards with PutU32 to make bad
// files.
#pragma once

#include <webp/encode.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_files.h"

namespace kimwriter {

enum : uint32_t { KIM_AT_WIDTH = 4, KIM_AT_HEIGHT = 8, KIM_AT_CODEC = 16, KIM_AT_U1 = 32, KIM_AT_P1 = 36,
                  KIM_AT_U2 = 48, KIM_AT_P2 = 52 };

inline void AppendVarint(std::string& out, uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

inline void AppendLiteral(std::string& out, const uint8_t* p, size_t n) {
  while (n > 0) {
    const size_t chunk = n < 60 ? n : 60;
    out.push_back(static_cast<char>((chunk - 1) << 2));  // tag 0, length in the tag
    out.append(reinterpret_cast<const char*>(p), chunk);
    p += chunk;
    n -= chunk;
  }
}

// Snappy raw format: the length, then literals and 2-byte-offset copies of
// runs that repeat the previous pixel.
inline std::string SnappyRaw(const uint8_t* p, size_t n) {
  std::string out;
  AppendVarint(out, static_cast<uint32_t>(n));
  size_t literalFrom = 0, i = 0;
  while (i < n) {
    size_t run = 0;
    while (i >= 4 && i + run < n && run < 64 && p[i + run] == p[i + run - 4]) ++run;
    if (run >= 4) {
      AppendLiteral(out, p + literalFrom, i - literalFrom);
      out.push_back(static_cast<char>(((run - 1) << 2) | 2));
      out.push_back(4);
      out.push_back(0);
      i += run;
      literalFrom = i;
    } else {
      ++i;
    }
  }
  AppendLiteral(out, p + literalFrom, n - literalFrom);
  return out;
}

inline std::string Deflate(const uint8_t* p, size_t n) {
  uLongf room = compressBound(static_cast<uLong>(n));
  std::string out(room, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &room, p, static_cast<uLong>(n), 6) != Z_OK) return {};
  out.resize(room);
  return out;
}

inline std::string LosslessWebp(const uint8_t* bgra, int32_t width, int32_t rows) {
  uint8_t* encoded = nullptr;
  const size_t n = WebPEncodeLosslessBGRA(bgra, width, rows, width * 4, &encoded);
  std::string out(reinterpret_cast<const char*>(encoded), n);
  WebPFree(encoded);
  return out;
}

// A kim of 0xAARRGGBB pixels (their little-endian bytes are the BGRA rows)
// in codec 0 to 3.
inline std::string WriteKim(int32_t width, int32_t height, const std::vector<uint32_t>& argb, uint32_t codec) {
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * 4 * height);
  if (!bgra.empty()) memcpy(bgra.data(), argb.data(), bgra.size());
  const int32_t rows1 = height / 2;
  const size_t u1 = static_cast<size_t>(width) * 4 * rows1;
  const size_t u2 = bgra.size() - u1;
  const uint8_t* plane2 = bgra.data() + u1;
  std::string packed1, packed2;
  switch (codec) {
    case 0:
      packed1.assign(reinterpret_cast<const char*>(bgra.data()), u1);
      packed2.assign(reinterpret_cast<const char*>(plane2), u2);
      break;
    case 1:
      packed1 = Deflate(bgra.data(), u1);
      packed2 = Deflate(plane2, u2);
      break;
    case 2:
      packed1 = SnappyRaw(bgra.data(), u1);
      packed2 = SnappyRaw(plane2, u2);
      break;
    default:
      packed1 = LosslessWebp(bgra.data(), width, rows1);
      packed2 = LosslessWebp(plane2, width, height - rows1);
      break;
  }
  std::string file(56, '\0');
  memcpy(file.data(), "KIM\0", 4);
  PutU32(file, KIM_AT_WIDTH, static_cast<uint32_t>(width));
  PutU32(file, KIM_AT_HEIGHT, static_cast<uint32_t>(height));
  PutU32(file, KIM_AT_CODEC, codec);
  PutU32(file, KIM_AT_U1, static_cast<uint32_t>(u1));
  PutU32(file, KIM_AT_P1, static_cast<uint32_t>(packed1.size()));
  PutU32(file, KIM_AT_U2, static_cast<uint32_t>(u2));
  PutU32(file, KIM_AT_P2, static_cast<uint32_t>(packed2.size()));
  return file + packed1 + packed2;
}

}  // namespace kimwriter
