// GIF fixtures for the decoder tests: whole files through giflib's encoder,
// crafted ones from raw LZW codes (early end codes, undefined codes, a
// stream that never clears its dictionary), and giflib's own decode of a
// file, the independent answer the decoder is held to.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <string>
#include <vector>

struct GifPictureFrame {
  uint16_t left = 0, top = 0, width = 1, height = 1;
  bool interlace = false;
  std::vector<uint32_t> localPalette;  // 0xRRGGBB, a power of 2 entries; empty: none
  std::vector<uint8_t> indexes;        // width x height, top-down
  bool control = false;                // a graphic-control block before the image
  uint8_t disposal = 0, transparentFlag = 0, transparentIndex = 0;
  uint16_t delay = 0;
};

struct GifPicture {
  uint16_t screenWidth = 1, screenHeight = 1;
  std::vector<uint32_t> globalPalette;  // 0xRRGGBB, a power of 2 entries; empty: none
  int32_t loopCount = -1;               // a NETSCAPE block when >= 0
  // Comment, plain-text and XMP-style application blocks, each of several
  // sub-blocks, before the first image.
  bool metadata = false;
  std::vector<GifPictureFrame> images;
};

// The file giflib's encoder writes (its LZW clears the dictionary when full).
std::string WriteGif(const GifPicture& picture);

// giflib's decode of a file (DGifSlurp), closed with the holder.
struct GifSlurp {
  explicit GifSlurp(const std::string& bytes);
  ~GifSlurp();
  GifSlurp(const GifSlurp&) = delete;
  GifSlurp& operator=(const GifSlurp&) = delete;
  GifFileType* gif = nullptr;
  bool ok = false;
  std::string bytes;
  size_t pos = 0;
};

// LZW codes packed least significant bit first, the width following the
// decoder's rule (one more bit once the code counter passes 2^size, at most
// 12; a clear code resets it).
struct GifCodeWriter {
  explicit GifCodeWriter(uint32_t minSize);
  void Put(uint32_t code);
  void Clear() { Put(clear); }
  void End() { Put(clear + 1); }
  std::string Bytes() const;  // the packed bytes, without sub-block lengths
  uint32_t minSize, clear, next, size;
  std::vector<uint8_t> out;
  uint32_t bits = 0, count = 0;
};

// A plain LZW encoder of the indexes. With `clearWhenFull` false the
// dictionary is never cleared: once 4096 entries exist the codes stay 12
// bits and no entries are added (legal, and what some encoders write).
std::string LzwEncode(const std::vector<uint8_t>& indexes, uint32_t minSize, bool clearWhenFull);

// A GIF89a file of one image around the packed LZW data: screen and image
// the given size at (left, top), a global palette, an optional graphic
// control block, then the data in sub-blocks of at most 255 bytes and the
// trailer.
struct RawGifParts {
  uint16_t screenWidth = 1, screenHeight = 1;
  uint16_t left = 0, top = 0, width = 1, height = 1;
  bool interlace = false;
  std::vector<uint32_t> palette;  // power of 2 entries
  uint8_t minSize = 2;
  std::string data;               // packed codes
  bool transparent = false;
  uint8_t transparentIndex = 0;
};
std::string RawGif(const RawGifParts& picture);
// The same image block alone (from 0x2C), for files of many frames.
std::string RawGifImage(const RawGifParts& picture);
// The header, screen and global palette of a raw file.
std::string RawGifHeader(const RawGifParts& picture);
