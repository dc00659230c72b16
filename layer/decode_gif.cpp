// GIF files: every frame's palette indexes go into the layer's frame table,
// and frame 0 is drawn into an image the size of the logical screen. The
// reader returns 0 past the end of the data, so a short file reads as zeros
// and ends at an unknown block; every size and position is checked before it
// sizes or indexes anything, and a large frame or screen only where the
// file's data can fill it.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"

namespace {

constexpr uint32_t kGifSideMax = 8192;
constexpr uint32_t kCodeMax = 4096;       // dictionary entries (12-bit codes)
constexpr uint32_t kCodeSizeMax = 12;
constexpr uint32_t kMinCodeSizeMax = 11;  // larger ones would start above 12 bits
constexpr uint32_t kChainMax = 4095;
constexpr uint16_t kNoPrefix = 0xFFFF;
constexpr size_t kFrameSlack = 16;        // a frame block is w x h + 1040 bytes
// The most pixels one LZW code gives: a string of the whole dictionary, and
// the index a code being defined repeats.
constexpr uint64_t kPixelsPerCodeMax = kCodeMax + 1;

// Why an image block was not stored.
enum ImageResult : int32_t { IMAGE_OK = 0, IMAGE_DAMAGED = -1, IMAGE_TOO_LARGE = -2 };

struct GifReader {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool ranOut;  // a read found the end of the data

  uint8_t Byte() {
    if (pos < size) return data[pos++];
    ranOut = true;
    return 0;
  }
  // Little-endian; the low byte alone when only one byte is left.
  uint16_t U16() {
    if (pos >= size) {
      ranOut = true;
      return 0;
    }
    if (pos + 1 == size) return data[pos++];
    const uint16_t v = static_cast<uint16_t>(data[pos] | data[pos + 1] << 8);
    pos += 2;
    return v;
  }
  void Skip(size_t n) { pos = n > size - pos ? size : pos + n; }
  // Data sub-blocks up to and including the zero-length one.
  void SkipSubBlocks() {
    for (;;) {
      const uint8_t n = Byte();
      if (n == 0) return;
      Skip(n);
    }
  }
  void ReadPalette(uint8_t* palette, uint32_t entries) {
    for (uint32_t i = 0; i < entries * 3; ++i) palette[i] = Byte();
  }
  // The bytes of the data sub-blocks from `at` up to the zero-length one
  // (or the end of the file), without reading them.
  uint64_t SubBlockBytes(size_t at) const {
    uint64_t total = 0;
    while (at < size) {
      const uint8_t n = data[at++];
      if (n == 0) break;
      const size_t take = n < size - at ? n : size - at;
      total += take;
      at += take;
    }
    return total;
  }
};

// LZW codes, least significant bit first, from the data sub-blocks; zeros
// once the zero-length sub-block has been read.
struct CodeReader {
  GifReader* in;
  uint32_t left;   // bytes still in the current sub-block
  bool ended;
  uint32_t bits;
  uint32_t count;

  uint32_t Read(uint32_t size) {
    while (count < size) {
      uint32_t byte = 0;
      if (!ended && left == 0) {
        left = in->Byte();
        ended = left == 0;
      }
      if (!ended) {
        byte = in->Byte();
        --left;
      }
      bits |= byte << count;
      count += 8;
    }
    const uint32_t code = bits & ((1u << size) - 1);
    bits >>= size;
    count -= size;
    return code;
  }
  void SkipRest() {
    if (ended) return;
    in->Skip(left);
    in->SkipSubBlocks();
  }
};

// The dictionary in fixed arrays, and the stack of pending indexes that
// carries into the next row.
struct LzwState {
  uint32_t minSize, clear, end, next, size, limit;
  int32_t prev;         // -1: none
  uint8_t prevFirst;    // first index of the previous code's string
  uint32_t sp;
  uint16_t prefix[kCodeMax];
  uint8_t suffix[kCodeMax];
  uint8_t stack[kCodeMax + 2];  // the longest string plus the repeated index

  void Reset() {
    for (uint16_t& p : prefix) p = kNoPrefix;
    next = clear + 2;
    size = minSize + 1;
    limit = 1u << size;
    prev = -1;
  }
  void Start(uint32_t m) {
    minSize = m;
    clear = 1u << m;
    end = clear + 1;
    sp = 0;
    Reset();
  }
  // Pushes the string of a defined code (last index first); false when its
  // chain is longer than the dictionary allows. `first` gets its first index.
  bool PushString(uint32_t code, uint8_t* first) {
    uint32_t steps = 0;
    while (code > end) {
      if (steps++ >= kChainMax || prefix[code] == kNoPrefix) return false;
      stack[sp++] = suffix[code];
      code = prefix[code];
    }
    *first = static_cast<uint8_t>(code);
    stack[sp++] = *first;
    return true;
  }
  // Fills one row; pending indexes go first and the rest stay for the next
  // row. An end code, an undefined code or a broken chain ends the row
  // early, leaving its remaining pixels as they are.
  void DecodeRow(CodeReader& codes, uint8_t* row, uint32_t width) {
    uint32_t x = 0;
    while (x < width) {
      if (sp > 0) {
        row[x++] = stack[--sp];
        continue;
      }
      const uint32_t code = codes.Read(size);
      ++next;
      if (next > limit && size < kCodeSizeMax) {
        ++size;
        limit <<= 1;
      }
      if (code == clear) {
        Reset();
        continue;
      }
      if (code == end) return;
      uint8_t first;
      if (code < clear) {
        first = static_cast<uint8_t>(code);
        stack[sp++] = first;
      } else if (prefix[code] != kNoPrefix) {
        if (!PushString(code, &first)) {
          sp = 0;
          return;
        }
      } else if (prev >= 0 && code == next - 2) {
        // The code being defined: the previous string and its first index.
        stack[sp++] = prevFirst;
        if (!PushString(static_cast<uint32_t>(prev), &first)) {
          sp = 0;
          return;
        }
      } else {
        return;
      }
      // Entries stop at the dictionary's end; encoders may go on without a
      // clear code and the codes stay 12 bits wide.
      if (prev >= 0 && next - 2 < kCodeMax) {
        prefix[next - 2] = static_cast<uint16_t>(prev);
        suffix[next - 2] = first;
      }
      prev = static_cast<int32_t>(code);
      prevFirst = first;
    }
  }
};

// The graphic-control and loop values in effect for the next frame.
struct GifFrameState {
  uint32_t disposal, transparentFlag, delay, transparentIndex, loopCount;
  uint8_t palette[768];
};

bool SameBytes(const GifReader& in, size_t at, const char* text, size_t n) {
  return at + n <= in.size && memcmp(in.data + at, text, n) == 0;
}

// An application extension after its label: the NETSCAPE (or ANIMEXTS)
// block gives the loop count; every block is then read up to its
// terminator, whatever its identifier or length.
void ReadApplicationBlock(GifReader& in, GifFrameState& state) {
  const size_t at = in.pos;
  const uint8_t size = in.Byte();
  const bool loopBlock = size == 11 && (SameBytes(in, at + 1, "NETSCAPE2.0", 11) || SameBytes(in, at + 1, "ANIMEXTS1.0", 11));
  in.Skip(size);
  if (loopBlock && in.pos + 2 <= in.size && in.data[in.pos] == 3 && in.data[in.pos + 1] == 1) {
    in.Skip(2);
    state.loopCount = in.U16();
  }
  in.SkipSubBlocks();
}

// Draws frame 0 at its position, clipped to the image.
void DrawFrame(const GifFrameRecord* f, uint8_t* pixels, uint32_t width, uint32_t height) {
  if (f->left >= width || f->top >= height) return;
  const uint32_t columns = f->width < width - f->left ? f->width : width - f->left;
  const uint32_t rows = f->height < height - f->top ? f->height : height - f->top;
  const uint8_t* indexes = GifFrameIndexes(f);
  for (uint32_t y = 0; y < rows; ++y) {
    uint8_t* dst = pixels + (static_cast<size_t>(f->top + y) * width + f->left) * 4;
    const uint8_t* src = indexes + static_cast<size_t>(y) * f->width;
    for (uint32_t x = 0; x < columns; ++x) {
      const uint8_t index = src[x];
      const uint8_t* rgb = f->palette + index * 3;
      dst[x * 4 + 0] = rgb[2];
      dst[x * 4 + 1] = rgb[1];
      dst[x * 4 + 2] = rgb[0];
      dst[x * 4 + 3] = f->transparentFlag && index == f->transparentIndex ? 0 : 0xFF;
    }
  }
}

// Whether the LZW data after the minimum code size byte at `at` can give
// `area` pixels: every code takes at least minimum + 1 bits and gives at
// most kPixelsPerCodeMax pixels. Small frames pass whatever their data.
bool DataCanHoldFrame(const GifReader& in, size_t at, uint8_t minSize, uint64_t area) {
  if (area <= IMAGE_FREE_PIXELS) return true;
  const uint64_t codes = in.SubBlockBytes(at + 1) * 8 / (uint64_t{minSize} + 1);
  return codes * kPixelsPerCodeMax >= area;
}

// One image block after its 0x2C: the frame record (when the frame number
// is inside the table), its indexes, the rest of its data. `area` gets the
// frame's pixels.
ImageResult ReadImage(GifReader& in, GifFrameState& state, LzwState& lzw, GifFrameRecord** table, int32_t frame,
                      uint64_t& frameBytes, uint64_t& area) {
  const uint32_t left = in.U16();
  const uint32_t top = in.U16();
  const uint32_t width = in.U16();
  const uint32_t height = in.U16();
  const uint8_t packed = in.Byte();
  const bool interlaced = (packed & 0x40) != 0;
  if (packed & 0x80) in.ReadPalette(state.palette, 1u << ((packed & 7) + 1));

  area = 0;
  if (frame >= LAYER_GIF_FRAMES) {
    // Past the table: read over, not stored.
    if (in.Byte() > kMinCodeSizeMax) return IMAGE_DAMAGED;
    in.SkipSubBlocks();
    return IMAGE_OK;
  }
  if (width > kGifSideMax || height > kGifSideMax) return IMAGE_TOO_LARGE;
  const size_t pixels = static_cast<size_t>(width) * height;
  if (in.pos < in.size && in.data[in.pos] > kMinCodeSizeMax) return IMAGE_DAMAGED;
  if (!DataCanHoldFrame(in, in.pos, in.pos < in.size ? in.data[in.pos] : 0, pixels)) return IMAGE_TOO_LARGE;
  const size_t bytes = sizeof(GifFrameRecord) + pixels + kFrameSlack;
  frameBytes += bytes;
  if (frameBytes > GIF_FRAME_BYTES_MAX) return IMAGE_DAMAGED;
  void* block = realloc(table[frame], bytes);
  if (!block) return IMAGE_DAMAGED;
  memset(block, 0, bytes);
  auto* f = static_cast<GifFrameRecord*>(block);
  table[frame] = f;
  f->left = left;
  f->top = top;
  f->width = width;
  f->height = height;
  f->disposal = state.disposal;
  f->transparentFlag = state.transparentFlag;
  f->delay = state.delay;
  f->transparentIndex = state.transparentIndex;
  f->loopCount = state.loopCount;
  memcpy(f->palette, state.palette, sizeof f->palette);

  const uint8_t minSize = in.Byte();
  lzw.Start(minSize);
  CodeReader codes{&in, 0, false, 0, 0};
  uint8_t* indexes = GifFrameIndexes(f);
  if (interlaced) {
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    for (int32_t pass = 0; pass < 4; ++pass) {
      for (uint32_t y = kStart[pass]; y < height; y += kStep[pass]) lzw.DecodeRow(codes, indexes + y * width, width);
    }
  } else {
    for (uint32_t y = 0; y < height; ++y) lzw.DecodeRow(codes, indexes + y * width, width);
  }
  codes.SkipRest();
  area = pixels;
  return IMAGE_OK;
}

}  // namespace

int32_t DecodeGif(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  if (!path) path = "";
  GifReader in{file.data.get(), file.data ? file.size : 0, 0, false};
  in.Skip(6);
  const uint16_t screenWidth = in.U16();
  const uint16_t screenHeight = in.U16();
  const uint8_t flags = in.Byte();
  in.Byte();  // background index
  in.Byte();  // aspect
  GifFrameState state{};
  if (flags & 0x80) in.ReadPalette(state.palette, 1u << ((flags & 7) + 1));
  if (screenWidth > kGifSideMax || screenHeight > kGifSideMax) {
    ReportScriptErrorF(100091, 1, path);
    return -1;
  }
  if (!layer->gifFrames) {
    layer->gifFrames = static_cast<GifFrameRecord**>(calloc(LAYER_GIF_FRAMES, sizeof(GifFrameRecord*)));
    if (!layer->gifFrames) return -1;
  }

  // The dictionary is 16 KB: off the stack of whatever thread decodes.
  std::unique_ptr<LzwState> lzw(new (std::nothrow) LzwState);
  if (!lzw) return -1;
  int32_t frame = 0;
  uint64_t frameBytes = 0;
  uint64_t framePixels = 0;
  // The data ended inside the first image: it is shown as far as it came,
  // and reported.
  bool firstImageCut = false;
  // Blocks up to the trailer. After the first image, what cannot be read
  // (an unknown block, a broken image, the end of the data without a
  // trailer) ends the file there, and what was read is shown, as other
  // programs show such files; before it the file is refused.
  for (;;) {
    const uint8_t block = in.Byte();
    if (block == 0x2C) {
      uint64_t area = 0;
      const ImageResult read = ReadImage(in, state, *lzw, layer->gifFrames, frame, frameBytes, area);
      if (read == IMAGE_OK) {
        if (frame == 0) firstImageCut = in.ranOut;
        framePixels += area;
        ++frame;
        continue;
      }
      if (frame > 0) break;
      if (read == IMAGE_TOO_LARGE) {
        ReportScriptErrorF(100091, 1, path);
        return -1;
      }
      return DECODE_DAMAGED;
    }
    if (block == 0x3B) break;
    if (block != 0x21) {
      if (frame > 0) break;
      return DECODE_DAMAGED;
    }
    switch (in.Byte()) {
      case 0xF9: {
        in.Byte();  // block size
        const uint8_t packed = in.Byte();
        state.disposal = (packed & 0x1C) >> 2;
        state.transparentFlag = packed & 1;
        state.delay = in.U16();
        state.transparentIndex = in.Byte();
        in.Byte();  // terminator
        break;
      }
      case 0xFF:
        ReadApplicationBlock(in, state);
        break;
      default:
        // Comments, plain text and extensions of any other label: data
        // sub-blocks up to the zero-length one.
        in.SkipSubBlocks();
        break;
    }
  }

  // The screen is made only when the frames can fill it: a screen larger
  // than every frame together, past the pixels any file may have, claims
  // pixels the file does not hold.
  const uint64_t screenPixels = uint64_t{screenWidth} * screenHeight;
  if (screenPixels > IMAGE_FREE_PIXELS && screenPixels > framePixels) {
    ReportScriptErrorF(100091, 1, path);
    return -1;
  }
  uint8_t* pixels = AllocImagePixels(layer, screenWidth, screenHeight, path);
  if (!pixels) return 1;
  memset(pixels, 0, static_cast<size_t>(screenWidth) * screenHeight * 4);
  if (state.transparentFlag) layer->hasAlpha = 1;
  // Only a frame 0 this file stored is drawn; the table may still hold one
  // from an earlier file.
  if (frame > 0) DrawFrame(layer->gifFrames[0], pixels, screenWidth, screenHeight);
  return firstImageCut ? DECODE_DAMAGED : 0;
}
