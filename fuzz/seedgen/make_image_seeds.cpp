// Writes the checked-in seeds of the BMP, JPEG and frame-sequence fuzzers
// (fuzz/seeds/bmp, jpeg, frameanim) with the image tests' writers. Run from
// the checkout after a change to those formats' writers:
//   build-fuzz/bin/make_image_seeds
#include <cstdio>
#include <string>

#include "image_files.h"

// Writes the whole string to the path, replacing any file already there. fopen does not create
// folders, so fuzz/seeds/bmp, jpeg and frameanim must already exist under the working directory.
static void Put(const std::string& path, const std::string& b) {
  FILE* f = fopen(path.c_str(), "wb");
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}
int main() {
  const char* root = "fuzz/seeds/";
  // One seed per standard depth: 1, 4 and 8 bits take a palette, and 24 and 32 bits take direct
  // colours.
  for (uint16_t bits : {1, 4, 8, 24, 32}) {
    BmpPicture p;
    p.width = 5;
    p.height = 3;
    p.bits = bits;
    if (bits <= 8) {
      // The palette holds min(2^bits, 16) greys of the form i * 0x101010. That gives 2 entries for
      // 1 bit and 16 for both 4 and 8 bits.
      for (uint32_t i = 0; i < (1u << bits) && i < 16; ++i) p.palette.push_back(i * 0x101010u);
      p.colourCount = static_cast<uint32_t>(p.palette.size());
    }
    p.value = [bits](int32_t x, int32_t y) -> uint32_t {
      // Palette images get the index (x + y) mod 2 for 1 bit or mod 16 otherwise, so every index
      // is below the palette's size. Direct images get a colour with the top bit set: x = 4, y = 2
      // gives 0x80000000 | (0xC00000 + 0x8000 + 7) = 0x80C08007.
      return bits <= 8 ? static_cast<uint32_t>((x + y) % (bits == 1 ? 2 : 16))
                       : 0x80000000u | static_cast<uint32_t>(x * 0x300000 + y * 0x4000 + 7);
    };
    Put(std::string(root) + "bmp/bits" + std::to_string(bits) + ".bmp", WriteBmp(p));
  }
  // The other layouts: 2 and 16 bits, colour masks in each place they can
  // stand, OS/2 headers, and a JPEG held in place of the rows.
  struct Layout {
    const char* name;
    uint16_t bits;
    // compression, infoSize and masks are copied straight into the picture. masks is empty for the
    // layouts that have none.
    uint32_t compression;
    uint32_t infoSize;
    std::vector<uint32_t> masks;
  } layouts[] = {
      {"bits2", 2, 0, 40, {}},
      {"bits16", 16, 0, 40, {}},
      {"rgb565", 16, 3, 40, {0xF800, 0x07E0, 0x001F}},
      {"argb1555", 16, 6, 40, {0x7C00, 0x03E0, 0x001F, 0x8000}},
      {"argb4444_v4", 16, 3, 108, {0x0F00, 0x00F0, 0x000F, 0xF000}},
      {"rgb10a2_v5", 32, 3, 124, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}},
      {"gaps", 32, 3, 40, {0x00D80000, 0x0000FF00, 0x00000081}},
      {"os2core1", 1, 0, 12, {}},
      {"os2core8", 8, 0, 12, {}},
      {"os2core24", 24, 0, 12, {}},
      {"os2short4", 4, 0, 16, {}},
  };
  for (const Layout& l : layouts) {
    BmpPicture p;
    p.width = 5;
    p.height = 3;
    p.bits = l.bits;
    p.compression = l.compression;
    p.infoSize = l.infoSize;
    p.masks = l.masks;
    if (l.bits <= 8) {
      // Palettes here hold 4 entries for 2 bits, 2 for os2core1, and 16 for the 4- and 8-bit
      // layouts.
      for (uint32_t i = 0; i < (1u << l.bits) && i < 16; ++i) p.palette.push_back(i * 0x101010u);
    }
    // The lambda holds l by reference, so it must be used before the loop moves on, as WriteBmp is
    // within the same iteration.
    p.value = [&l](int32_t x, int32_t y) {
      // Direct layouts spread the position over all 32 bits: x = 1, y = 0 gives 0x9E3779B1 + 3 =
      // 0x9E3779B4.
      return l.bits <= 8 ? static_cast<uint32_t>(x + 2 * y) % 4
                         : static_cast<uint32_t>(x) * 0x9E3779B1u + static_cast<uint32_t>(y) * 0x2468ACu + 3u;
    };
    Put(std::string(root) + "bmp/" + l.name + ".bmp", WriteBmp(p));
  }
  {
    JpegPicture j;
    j.width = 5;
    j.height = 3;
    j.quality = 50;
    BmpPicture p;
    p.width = 5;
    p.height = 3;
    p.bits = 0;
    // Zero bits with compression 4 is the BMP form whose pixel data is a JPEG stream. Here that
    // stream is a whole 5 x 3 JPEG file.
    p.compression = 4;
    p.payload = WriteJpeg(j);
    Put(std::string(root) + "bmp/jpeg_inside.bmp", WriteBmp(p));
  }
  struct J {
    const char* name;
    int comps;
    bool sub;
    bool prog;
    // The defaulted members let the brace lists below stop early. For example, colour420 leaves
    // ycck, restartRows and noEnd at false, 0 and false.
    bool ycck = false;
    int restartRows = 0;
    bool noEnd = false;  // without the end marker
  } js[] = {{"colour420", 3, true, false},
            {"colour444", 3, false, false},
            {"grey", 1, false, false},
            {"progressive", 3, true, true},
            {"cmyk", 4, false, false},
            {"ycck", 4, false, false, true},
            {"restarts", 3, true, false, false, 1},
            {"noend", 3, true, false, false, 0, true},
            {"progressive_noend", 3, true, true, false, 0, true}};
  for (const J& j : js) {
    JpegPicture p;
    p.width = 9;
    p.height = 7;
    p.components = j.comps;
    p.subsample420 = j.sub;
    p.progressive = j.prog;
    p.ycck = j.ycck;
    p.restartRows = j.restartRows;
    p.quality = 50;
    p.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x1C0000 + y * 0x2400 + 0x40); };
    const std::string file = WriteJpeg(p);
    // A JPEG file ends with the two-byte end-of-image marker, so dropping the last two bytes
    // leaves the file stopping right after its scan data.
    Put(std::string(root) + "jpeg/" + j.name + ".jpg", j.noEnd ? file.substr(0, file.size() - 2) : file);
  }
  auto grey = [](int w, int h) {
    JpegPicture p;
    p.width = w;
    p.height = h;
    p.components = 1;
    p.quality = 50;
    // Grey samples stay within 0..255: x = 7, y = 6 gives 140 + 54 = 194.
    p.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 20 + y * 9) & 0xFF; };
    return WriteJpeg(p);
  };
  auto colour = [](int w, int h) {
    JpegPicture p;
    p.width = w;
    p.height = h;
    p.quality = 50;
    p.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x1C0000 + y * 0x2400 + 0x40); };
    return WriteJpeg(p);
  };
  FrameAnimFile a;
  a.header[0] = 12;
  // Each frame is a pair of JPEG files. The first pairs a colour and a grey image of equal size,
  // and the second pairs greys of different sizes.
  a.frames = {{colour(8, 8), grey(8, 8)}, {grey(6, 4), grey(9, 9)}};
  Put(std::string(root) + "frameanim/alpha.fsq", WriteFrameAnim(a));
  FrameAnimFile b;
  b.alphaFlag = 0;
  // An empty second string gives this single frame no second image.
  b.frames = {{colour(4, 4), ""}};
  Put(std::string(root) + "frameanim/opaque.fsq", WriteFrameAnim(b));
}
