// GIF fixture writers and giflib's decode; see gif_files.h.
#include "gif_files.h"

#include <cstring>
#include <unordered_map>

namespace {

// giflib's write callback: UserData is the std::string given to EGifOpen, and returning n reports
// every byte as written.
int AppendOutput(GifFileType* gif, const GifByteType* bytes, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  return n;
}

// giflib's read callback over a GifSlurp's copy of the file. It hands over at most the bytes left
// after pos and returns that count, which is 0 once the data are used up.
int ReadInput(GifFileType* gif, GifByteType* bytes, int n) {
  auto* s = static_cast<GifSlurp*>(gif->UserData);
  const size_t left = s->bytes.size() - s->pos;
  const size_t take = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
  memcpy(bytes, s->bytes.data() + s->pos, take);
  s->pos += take;
  return static_cast<int>(take);
}

// Splits each 0xRRGGBB into a giflib colour; an empty palette gives nullptr, which writes the
// descriptor without a colour table.
ColorMapObject* MakeMap(const std::vector<uint32_t>& palette) {
  if (palette.empty()) return nullptr;
  std::vector<GifColorType> colours;
  for (uint32_t c : palette) {
    colours.push_back({static_cast<GifByteType>(c >> 16), static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c)});
  }
  return GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
}

void PutBlock(GifFileType* gif, const std::string& block) {
  EGifPutExtensionBlock(gif, static_cast<int>(block.size()), block.data());
}

void PutU16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

// The smallest bit count, at least 1, whose power of 2 holds the entries: 4 gives 2, 5 gives 3 and
// 256 gives 8.
uint8_t PaletteBits(size_t entries) {
  uint8_t bits = 1;
  while ((size_t{1} << bits) < entries) ++bits;
  return bits;
}

void PutPalette(std::string& out, const std::vector<uint32_t>& palette) {
  for (uint32_t c : palette) {
    out += static_cast<char>(c >> 16);
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c);
  }
}

}  // namespace

std::string WriteGif(const GifPicture& picture) {
  std::string out;
  int error = 0;
  // The encoder writes through AppendOutput into out; if it cannot open, the empty string is
  // returned.
  GifFileType* gif = EGifOpen(&out, AppendOutput, &error);
  if (!gif) return out;
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = MakeMap(picture.globalPalette);
  // Colour resolution 8 and background index 0.
  EGifPutScreenDesc(gif, picture.screenWidth, picture.screenHeight, 8, 0, global);
  GifFreeMapObject(global);
  // A NETSCAPE2.0 application block: sub-block id 1, then the loop count in two little-endian
  // bytes.
  if (picture.loopCount >= 0) {
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    PutBlock(gif, "NETSCAPE2.0");
    PutBlock(gif, std::string{1, static_cast<char>(picture.loopCount & 0xFF), static_cast<char>(picture.loopCount >> 8)});
    EGifPutExtensionTrailer(gif);
  }
  // The sub-blocks hold ';' and ',' (0x2C), the trailer and image-separator bytes, so a decoder
  // must skip by the sub-block lengths.
  if (picture.metadata) {
    EGifPutExtensionLeader(gif, COMMENT_EXT_FUNC_CODE);
    PutBlock(gif, std::string(200, 'c'));
    PutBlock(gif, std::string(90, ';'));  // bytes that look like a trailer
    PutBlock(gif, std::string(3, ','));
    EGifPutExtensionTrailer(gif);
    EGifPutExtensionLeader(gif, PLAINTEXT_EXT_FUNC_CODE);
    PutBlock(gif, std::string(12, '\x01'));
    PutBlock(gif, "hello, plain text");
    PutBlock(gif, std::string(40, '!'));
    EGifPutExtensionTrailer(gif);
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    PutBlock(gif, "XMP DataXMP");
    PutBlock(gif, std::string(255, '<'));
    PutBlock(gif, std::string(17, '\x2C'));
    EGifPutExtensionTrailer(gif);
  }
  for (const GifPictureFrame& image : picture.images) {
    if (image.control) {
      GraphicsControlBlock gcb{};
      gcb.DisposalMode = image.disposal;
      gcb.DelayTime = image.delay;
      // NO_TRANSPARENT_COLOR leaves the transparency flag off in the four-byte graphic control
      // extension.
      gcb.TransparentColor = image.transparentFlag ? image.transparentIndex : NO_TRANSPARENT_COLOR;
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    ColorMapObject* local = MakeMap(image.localPalette);
    // giflib drops the previous image's local map without freeing it when
    // the next image has none.
    if (!local && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    EGifPutImageDesc(gif, image.left, image.top, image.width, image.height, image.interlace, local);
    GifFreeMapObject(local);
    // Each row is copied out because EGifPutLine takes a non-const buffer.
    std::vector<uint8_t> row(image.width);
    auto putRow = [&](uint32_t y) {
      memcpy(row.data(), image.indexes.data() + static_cast<size_t>(y) * image.width, image.width);
      EGifPutLine(gif, row.data(), image.width);
    };
    if (image.interlace) {
      // Rows go out in interlaced file order: 13 rows give 0, 8, then 4, 12, then 2, 6, 10, then
      // the odd rows.
      static constexpr uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      for (int32_t pass = 0; pass < 4; ++pass) {
        for (uint32_t y = kStart[pass]; y < image.height; y += kStep[pass]) putRow(y);
      }
    } else {
      for (uint32_t y = 0; y < image.height; ++y) putRow(y);
    }
  }
  // Closing writes the trailer and frees the encoder.
  EGifCloseFile(gif, &error);
  return out;
}

GifSlurp::GifSlurp(const std::string& b) : bytes(b) {
  int error = 0;
  // DGifOpen reads through ReadInput with this object as UserData, which is why the holder cannot
  // be copied; ok is true only when DGifSlurp reads the whole file.
  gif = DGifOpen(this, ReadInput, &error);
  ok = gif && DGifSlurp(gif) == GIF_OK;
}

GifSlurp::~GifSlurp() {
  int error = 0;
  if (gif) DGifCloseFile(gif, &error);
}

// clear is 2^minSize, the end code is clear + 1 and the first free code clear + 2; codes start
// minSize + 1 bits wide.
GifCodeWriter::GifCodeWriter(uint32_t m) : minSize(m), clear(1u << m), next(clear + 2), size(m + 1) {}

void GifCodeWriter::Put(uint32_t code) {
  // Codes are packed least significant bit first, and whole bytes leave as they fill.
  bits |= code << count;
  count += size;
  while (count >= 8) {
    out.push_back(static_cast<uint8_t>(bits));
    bits >>= 8;
    count -= 8;
  }
  ++next;
  // With minSize 2, a clear leaves next at 6 and the width at 3. The third code after it is still
  // written in 3 bits, since next then reaches 9, past 8, so the fourth code is 4 bits wide.
  if (next > (1u << size) && size < 12) ++size;
  // The clear code itself goes out at the old width before the reset.
  if (code == clear) {
    next = clear + 2;
    size = minSize + 1;
  }
}

std::string GifCodeWriter::Bytes() const {
  std::string s(out.begin(), out.end());
  // A last partial byte goes out with its unused high bits zero.
  if (count > 0) s += static_cast<char>(bits);
  return s;
}

std::string LzwEncode(const std::vector<uint8_t>& indexes, uint32_t minSize, bool clearWhenFull) {
  GifCodeWriter w(minSize);
  const uint32_t clear = 1u << minSize;
  w.Clear();
  std::unordered_map<uint32_t, uint32_t> dict;
  uint32_t nextCode = clear + 2;
  // Empty indexes give just the clear and end codes.
  if (!indexes.empty()) {
    uint32_t current = indexes[0];
    for (size_t i = 1; i < indexes.size(); ++i) {
      // The key is the current string's code shifted over the next index; codes stay below 4096,
      // so it fits in 20 bits.
      const uint32_t key = current << 8 | indexes[i];
      auto found = dict.find(key);
      if (found != dict.end()) {
        current = found->second;
        continue;
      }
      w.Put(current);
      // At 4096 entries the dictionary either stops growing or, with clearWhenFull, is cleared by
      // a clear code and restarts at clear + 2.
      if (nextCode < 4096) {
        dict[key] = nextCode++;
      } else if (clearWhenFull) {
        w.Clear();
        dict.clear();
        nextCode = clear + 2;
      }
      current = indexes[i];
    }
    w.Put(current);
  }
  w.End();
  return w.Bytes();
}

std::string RawGifHeader(const RawGifParts& picture) {
  std::string out = "GIF89a";
  PutU16(out, picture.screenWidth);
  PutU16(out, picture.screenHeight);
  // 0x80 marks a global table, 0x70 a colour resolution of 8 bits, and the low bits give the table
  // size as bits - 1, so 4 entries make 0xF1. The two zero bytes after it are the background index
  // and the aspect ratio.
  out += static_cast<char>(0x80 | 0x70 | (PaletteBits(picture.palette.size()) - 1));
  out += '\0';
  out += '\0';
  PutPalette(out, picture.palette);
  return out;
}

std::string RawGifImage(const RawGifParts& picture) {
  std::string out;
  if (picture.transparent) {
    // A four-byte graphic control extension with only the transparent flag set and a delay of 0,
    // followed by the index and a block terminator.
    out += std::string("\x21\xF9\x04\x01\x00\x00", 6);
    out += static_cast<char>(picture.transparentIndex);
    out += '\0';
  }
  out += '\x2C';
  PutU16(out, picture.left);
  PutU16(out, picture.top);
  PutU16(out, picture.width);
  PutU16(out, picture.height);
  // 0x40 is the interlace flag; no local table is written.
  out += static_cast<char>(picture.interlace ? 0x40 : 0);
  out += static_cast<char>(picture.minSize);
  // Data go in sub-blocks of at most 255 bytes, each after its length byte; the zero byte ends
  // them, and empty data give just that byte.
  for (size_t at = 0; at < picture.data.size(); at += 255) {
    const size_t n = picture.data.size() - at < 255 ? picture.data.size() - at : 255;
    out += static_cast<char>(n);
    out += picture.data.substr(at, n);
  }
  out += '\0';
  return out;
}

std::string RawGif(const RawGifParts& picture) { return RawGifHeader(picture) + RawGifImage(picture) + ";"; }
