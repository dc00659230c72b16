// The GIF decoder: every frame's indexes, palette and graphic-control values
// equal giflib's decode of the same file, frame 0 is drawn into a
// logical-screen image (clipped, transparency as alpha 0); crafted LZW
// streams pin the dictionary's corner cases; bad files are refused with the
// layer's previous image kept, and no file reads or writes outside its data,
// its frame records or the image (the ASan build runs these too).
#include <random>

#include "gif_files.h"
#include "image_test_support.h"
#include "support/test_platform.h"

namespace {

Decoded Decode(const std::string& bytes, ScratchLayer& layer) { return DecodeDirect(DecodeGif, bytes, layer, "anim.gif"); }

const GifFrameRecord* Frame(const ScratchLayer& layer, int32_t n) {
  return layer.rec->gifFrames ? layer.rec->gifFrames[n] : nullptr;
}

std::vector<uint32_t> Palette(uint32_t entries, uint32_t seed) {
  std::vector<uint32_t> p;
  for (uint32_t i = 0; i < entries; ++i) p.push_back((i * 0x3B1F07u + seed * 0x10101u + 0x102030u) & 0xFFFFFFu);
  return p;
}

std::vector<uint8_t> Noise(size_t count, uint32_t colours, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(count);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng() % colours);
  return v;
}

std::vector<uint8_t> Pattern(uint16_t w, uint16_t h, uint32_t colours) {
  std::vector<uint8_t> v;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) v.push_back(static_cast<uint8_t>((x + 3 * y + x * y) % colours));
  }
  return v;
}

// Every frame record against giflib's decode (palette in effect and
// graphic-control values carried to later frames, as the decoder keeps
// them), and the layer's image against frame 0 drawn by hand from giflib's
// indexes: clipped to the screen, cleared elsewhere.
void ExpectMatchesGiflib(const std::string& file, const ScratchLayer& layer, int32_t loopCount = 0) {
  GifSlurp ref(file);
  ASSERT_TRUE(ref.ok) << "giflib refuses the fixture";
  GifFileType* g = ref.gif;
  ASSERT_NE(layer.rec->gifFrames, nullptr);
  ASSERT_EQ(layer.rec->width, g->SWidth);
  ASSERT_EQ(layer.rec->height, g->SHeight);
  EXPECT_EQ(layer.rec->logicalWidth, g->SWidth);
  uint8_t palette[768] = {};
  auto takeMap = [&](const ColorMapObject* map) {
    for (int32_t i = 0; map && i < map->ColorCount; ++i) {
      palette[i * 3] = map->Colors[i].Red;
      palette[i * 3 + 1] = map->Colors[i].Green;
      palette[i * 3 + 2] = map->Colors[i].Blue;
    }
  };
  takeMap(g->SColorMap);
  GraphicsControlBlock control{};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  for (int32_t i = 0; i < g->ImageCount; ++i) {
    SCOPED_TRACE(Numbered("frame ", i));
    const SavedImage& image = g->SavedImages[i];
    takeMap(image.ImageDesc.ColorMap);
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(g, i, &gcb) == GIF_OK) control = gcb;
    const GifFrameRecord* f = Frame(layer, i);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->left, static_cast<uint32_t>(image.ImageDesc.Left));
    EXPECT_EQ(f->top, static_cast<uint32_t>(image.ImageDesc.Top));
    ASSERT_EQ(f->width, static_cast<uint32_t>(image.ImageDesc.Width));
    ASSERT_EQ(f->height, static_cast<uint32_t>(image.ImageDesc.Height));
    EXPECT_EQ(f->disposal, static_cast<uint32_t>(control.DisposalMode));
    EXPECT_EQ(f->delay, static_cast<uint32_t>(control.DelayTime));
    EXPECT_EQ(f->transparentFlag, control.TransparentColor != NO_TRANSPARENT_COLOR ? 1u : 0u);
    if (f->transparentFlag) {
      EXPECT_EQ(f->transparentIndex, static_cast<uint32_t>(control.TransparentColor));
    }
    EXPECT_EQ(f->loopCount, static_cast<uint32_t>(loopCount));
    EXPECT_EQ(memcmp(f->palette, palette, sizeof palette), 0);
    const size_t area = static_cast<size_t>(f->width) * f->height;
    EXPECT_EQ(memcmp(GifFrameIndexes(f), image.RasterBits, area), 0);
  }
  if (g->ImageCount == 0) return;
  const SavedImage& first = g->SavedImages[0];
  const GifFrameRecord* f0 = Frame(layer, 0);
  for (int32_t y = 0; y < g->SHeight; ++y) {
    for (int32_t x = 0; x < g->SWidth; ++x) {
      const int32_t fx = x - first.ImageDesc.Left, fy = y - first.ImageDesc.Top;
      uint32_t want = 0;
      if (fx >= 0 && fy >= 0 && fx < first.ImageDesc.Width && fy < first.ImageDesc.Height) {
        const uint8_t index = first.RasterBits[fy * first.ImageDesc.Width + fx];
        const uint8_t* rgb = f0->palette + index * 3;
        const bool clear = f0->transparentFlag && index == f0->transparentIndex;
        want = (clear ? 0u : 0xFF000000u) | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
      }
      ASSERT_EQ(layer.At(x, y), want) << x << "," << y;
    }
  }
}

}  // namespace

TEST(GifDecoder, FramesEqualGiflibsDecode) {
  struct Case {
    const char* name;
    GifPicture picture;
  };
  std::vector<Case> cases;
  GifPicture s;
  s.screenWidth = 5;
  s.screenHeight = 4;
  s.globalPalette = Palette(4, 1);
  GifPictureFrame image;
  image.width = 5;
  image.height = 4;
  image.indexes = Pattern(5, 4, 4);
  s.images = {image};
  cases.push_back({"one frame, global palette", s});

  // A local palette holds for its frame and the ones after it.
  GifPictureFrame local;
  local.left = 1;
  local.top = 1;
  local.width = 3;
  local.height = 2;
  local.localPalette = Palette(8, 7);
  local.indexes = Pattern(3, 2, 8);
  GifPictureFrame after = image;
  after.indexes = Pattern(5, 4, 3);
  s.images = {image, local, after};
  cases.push_back({"local palette for this and later frames", s});

  // Graphic control on frame 0 (transparent index 2) carries to frame 1.
  GifPictureFrame transparent = image;
  transparent.control = true;
  transparent.transparentFlag = 1;
  transparent.transparentIndex = 2;
  transparent.disposal = 2;
  transparent.delay = 7;
  GifPictureFrame opaque = local;
  opaque.localPalette.clear();
  opaque.indexes = Pattern(3, 2, 4);
  GifPictureFrame third = image;
  third.control = true;
  third.delay = 300;
  s.images = {transparent, opaque, third};
  cases.push_back({"transparency and carried graphic control", s});

  GifPicture tall;
  tall.screenWidth = 3;
  tall.screenHeight = 13;
  tall.globalPalette = Palette(16, 2);
  GifPictureFrame interlaced;
  interlaced.width = 3;
  interlaced.height = 13;
  interlaced.interlace = true;
  interlaced.indexes = Pattern(3, 13, 16);
  tall.images = {interlaced};
  cases.push_back({"interlaced, 13 rows", tall});

  // Enough different pixels that codes reach 12 bits and giflib's encoder
  // clears its full dictionary.
  GifPicture noise;
  noise.screenWidth = noise.screenHeight = 96;
  noise.globalPalette = Palette(256, 3);
  GifPictureFrame big;
  big.width = big.height = 96;
  big.indexes = Noise(96 * 96, 256, 5);
  noise.images = {big};
  cases.push_back({"8-bit noise, 12-bit codes", noise});

  GifPicture meta = s;
  meta.images = {image, local};
  meta.metadata = true;
  meta.loopCount = 3;
  cases.push_back({"comment, plain text, XMP and loop blocks", meta});

  GifPicture offset = s;
  GifPictureFrame small = local;
  small.localPalette.clear();
  small.left = 2;
  small.top = 1;
  small.indexes = Pattern(3, 2, 4);
  offset.images = {small};
  cases.push_back({"frame 0 inside the screen at an offset", offset});

  GifPicture clipped = s;
  GifPictureFrame wide = small;
  wide.left = 3;
  wide.top = 2;
  wide.width = 4;
  wide.height = 4;
  wide.indexes = Pattern(4, 4, 4);
  clipped.images = {wide};
  cases.push_back({"frame 0 reaching past the screen is clipped", clipped});
  GifPicture outside = s;
  wide.left = 9;
  outside.images = {wide, image};
  cases.push_back({"frame 0 beyond the screen draws nothing", outside});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = WriteGif(c.picture);
    ScratchLayer layer;
    layer.Fill(2, 2, 0xDEADBEEFu);
    const Decoded d = Decode(file, layer);
    ASSERT_EQ(d.result, 0);
    EXPECT_TRUE(d.errors.empty());
    ExpectMatchesGiflib(file, layer, c.picture.loopCount < 0 ? 0 : c.picture.loopCount);
    // has-alpha follows the last graphic-control block read.
    uint8_t lastFlag = 0;
    for (const GifPictureFrame& i : c.picture.images) lastFlag = i.control ? i.transparentFlag : lastFlag;
    EXPECT_EQ(layer.rec->hasAlpha, lastFlag);
    for (size_t i = c.picture.images.size(); i < 4; ++i) EXPECT_EQ(Frame(layer, static_cast<int32_t>(i)), nullptr);
  }
}

// The transparent index becomes alpha 0 and then the transparent fill; a
// GIF without a graphic-control block is opaque.
TEST(GifDecoder, TransparentIndexBecomesTheTransparentFill) {
  RawGifParts picture;
  picture.screenWidth = picture.width = 3;
  picture.palette = {0x112233, 0x445566, 0x778899, 0xAABBCC};
  GifCodeWriter w(2);
  for (uint32_t code : {4u, 0u, 1u, 2u, 5u}) w.Put(code);
  picture.data = w.Bytes();
  for (bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent index 1" : "no graphic control");
    picture.transparent = transparent;
    picture.transparentIndex = 1;
    ScratchLayer layer;
    ASSERT_EQ(Decode(RawGif(picture), layer).result, 0);
    FillTransparentPixels(layer.rec);
    EXPECT_EQ(layer.rec->hasAlpha, transparent ? 1 : 0);
    EXPECT_EQ(layer.At(0, 0), 0xFF112233u);
    EXPECT_EQ(layer.At(1, 0), transparent ? LAYER_TRANSPARENT_FILL : 0xFF445566u);
    EXPECT_EQ(layer.At(2, 0), 0xFF778899u);
  }
}

// Streams written code by code: the corners of the dictionary and of rows.
TEST(GifDecoder, CraftedCodeStreams) {
  struct Case {
    const char* name;
    uint16_t width, height;
    bool interlace;
    uint8_t minSize;
    std::vector<uint32_t> codes;
    std::vector<uint8_t> want;   // width x height indexes, top-down
    bool giflibAgrees;           // giflib decodes it to the same indexes
  } cases[] = {
      {"a code equal to the entry being defined repeats the previous string", 4, 1, false, 2,
       {4, 1, 6, 0, 5}, {1, 1, 1, 0}, true},
      {"indexes left over carry into the next row", 3, 2, false, 2,
       {4, 1, 1, 6, 2, 3, 5}, {1, 1, 1, 1, 2, 3}, true},
      {"interlaced rows decode in the order 0, 4, 2, 1, 3", 1, 5, true, 4,
       {16, 10, 11, 12, 13, 14, 17}, {10, 13, 12, 14, 11}, true},
      {"a clear code mid-row resets the code size", 4, 2, false, 2,
       {4, 1, 2, 3, 1, 2, 3, 4, 0, 1, 2, 3, 5}, {1, 2, 3, 1, 2, 3, 0, 1}, true},
      {"an undefined code ends the row early; the next row reads on", 4, 2, false, 2,
       {4, 1, 7, 2, 2, 2, 2, 5}, {1, 0, 0, 0, 2, 2, 2, 2}, false},
      {"an end code before the row's last pixel ends that row", 4, 2, false, 2,
       {4, 1, 2, 5, 3, 3, 3, 3, 5}, {1, 2, 0, 0, 3, 3, 3, 3}, false},
      {"an end code at the row's last pixel leaves that pixel", 3, 2, false, 2,
       {4, 1, 2, 5, 3, 3, 3, 5}, {1, 2, 0, 3, 3, 3}, false},
      {"data ending without an end code read as zeros", 3, 2, false, 2,
       {4, 1, 2, 3}, {1, 2, 3, 0, 0, 0}, false},
      {"minimum code size 11 (12-bit codes from the start)", 3, 1, false, 11,
       {2048, 200, 201, 202, 2049}, {200, 201, 202}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifCodeWriter w(c.minSize);
    for (uint32_t code : c.codes) w.Put(code);
    RawGifParts picture;
    picture.screenWidth = picture.width = c.width;
    picture.screenHeight = picture.height = c.height;
    picture.interlace = c.interlace;
    picture.minSize = c.minSize;
    picture.palette = Palette(256, 4);
    picture.data = w.Bytes();
    const std::string file = RawGif(picture);
    ScratchLayer layer;
    ASSERT_EQ(Decode(file, layer).result, 0);
    const GifFrameRecord* f = Frame(layer, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(GifFrameIndexes(f), GifFrameIndexes(f) + c.want.size()), c.want);
    if (c.giflibAgrees) ExpectMatchesGiflib(file, layer);
  }
}

// Our encoder's streams: one that clears its dictionary when full, and one
// that never clears it, so that codes stay 12 bits past 4096 entries and
// the decoder must stop adding entries.
TEST(GifDecoder, LongStreamsWithAndWithoutClearCodes) {
  for (bool clearWhenFull : {true, false}) {
    SCOPED_TRACE(clearWhenFull ? "clears when full" : "no clear code after the first");
    RawGifParts picture;
    picture.screenWidth = picture.width = 160;
    picture.screenHeight = picture.height = 120;
    picture.palette = Palette(256, 6);
    picture.minSize = 8;
    // Few colours in runs, then noise: the dictionary fills and the later
    // codes reuse long strings made before it was full.
    std::vector<uint8_t> pixels = Noise(size_t{160} * 120, 256, 9);
    for (size_t i = 0; i < pixels.size() / 2; ++i) pixels[i] = static_cast<uint8_t>((i / 7) % 5);
    picture.data = LzwEncode(pixels, 8, clearWhenFull);
    const std::string file = RawGif(picture);
    ScratchLayer layer;
    ASSERT_EQ(Decode(file, layer).result, 0);
    const GifFrameRecord* f = Frame(layer, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(memcmp(GifFrameIndexes(f), pixels.data(), pixels.size()), 0);
    ExpectMatchesGiflib(file, layer);
  }
}

// Files refused before their first image: the layer's image and size as
// they were. Damaged ones are reported by the decoder thread (the decoder
// answers DECODE_DAMAGED); sizes the file cannot be shown at, or claims
// without the data for them, give 100091 (fatal, with the path).
TEST(GifDecoder, BadFilesAreRefusedAndTheLayerKept) {
  RawGifParts base;
  base.screenWidth = base.width = 2;
  base.palette = Palette(4, 1);
  GifCodeWriter w(2);
  for (uint32_t code : {4u, 1u, 2u, 5u}) w.Put(code);
  base.data = w.Bytes();
  const std::string header = RawGifHeader(base);

  auto withImage = [&](uint16_t width, uint16_t height, uint8_t minSize) {
    RawGifParts s = base;
    s.width = width;
    s.height = height;
    s.minSize = minSize;
    return RawGif(s);
  };
  RawGifParts screen = base;
  screen.screenHeight = 8193;
  // Tiny files that claim large images: a 14-byte file of an 8192 x 8192
  // screen, a frame of 8192 x 8192 with 4 bytes of data, and a large screen
  // around a small frame.
  const std::string tinyScreen = std::string("GIF89a\x00\x20\x00\x20\x00\x00\x00;", 14);
  RawGifParts bigFrame = base;
  bigFrame.screenWidth = bigFrame.screenHeight = 8192;
  bigFrame.width = bigFrame.height = 8192;
  RawGifParts smallFrame = base;
  smallFrame.screenWidth = 2048;
  smallFrame.screenHeight = 1024;

  struct Case {
    const char* name;
    std::string bytes;
    int32_t result;
    uint32_t error;  // 0: none reported by the decoder
  } cases[] = {
      {"empty file", "", DECODE_DAMAGED, 0},
      {"header only, no trailer", header, DECODE_DAMAGED, 0},
      {"unknown block before the image", header + "\x99;", DECODE_DAMAGED, 0},
      {"minimum code size 12", withImage(2, 1, 12), DECODE_DAMAGED, 0},
      {"minimum code size 255", withImage(2, 1, 255), DECODE_DAMAGED, 0},
      {"frame wider than 8192", withImage(8193, 1, 2), -1, 100091},
      {"frame taller than 8192", withImage(1, 8193, 2), -1, 100091},
      {"screen taller than 8192", RawGif(screen), -1, 100091},
      {"14 bytes, a screen of 8192 x 8192", tinyScreen, -1, 100091},
      {"a frame of 8192 x 8192 in 4 bytes", RawGif(bigFrame), -1, 100091},
      {"a screen of 2048 x 1024 round a 2 x 1 frame", RawGif(smallFrame), -1, 100091},
  };
  ASSERT_EQ(cases[8].bytes.size(), 14u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer layer;
    layer.Fill(3, 2, 0xFF445566u);
    const uint8_t* before = layer.rec->pixels;
    const Decoded d = Decode(c.bytes, layer);
    EXPECT_EQ(d.result, c.result);
    if (c.error) {
      ASSERT_EQ(d.errors.size(), 1u);
      EXPECT_EQ(d.errors[0].number, c.error);
      EXPECT_EQ(d.errors[0].fatal, 1);
    } else {
      EXPECT_TRUE(d.errors.empty());
    }
    EXPECT_EQ(layer.rec->pixels, before);
    EXPECT_EQ(layer.rec->width, 3);
    EXPECT_EQ(layer.rec->height, 2);
    EXPECT_EQ(layer.At(2, 1), 0xFF445566u);
  }
}

// What other programs show of a file whose first image reads: an extension
// of a label the format does not define is skipped over its sub-blocks;
// after the first image, garbage, a missing trailer or a broken later frame
// end the file there and the first frame is shown.
TEST(GifDecoder, TheFirstImageShowsWhateverFollowsIt) {
  GifPicture s;
  s.screenWidth = 6;
  s.screenHeight = 5;
  s.globalPalette = Palette(8, 3);
  GifPictureFrame image;
  image.width = 6;
  image.height = 5;
  image.indexes = Pattern(6, 5, 8);
  s.images = {image};
  const std::string clean = WriteGif(s);
  ScratchLayer reference;
  ASSERT_EQ(Decode(clean, reference).result, 0);
  ExpectMatchesGiflib(clean, reference);
  // The file up to its first image's last sub-block (the trailer cut off).
  const std::string upToTrailer = clean.substr(0, clean.size() - 1);
  const size_t imageAt = clean.find('\x2C', 13 + 24);
  ASSERT_NE(imageAt, std::string::npos);

  RawGifParts broken;
  broken.width = 2;
  broken.palette = Palette(8, 3);
  broken.minSize = 12;
  // Four 8192 x 8192 frames pass 256 MiB of frame records; every row ends
  // at once on an end code, and codes past the last row (skipped) give the
  // data a frame of that size needs.
  std::string huge;
  {
    GifCodeWriter ends(2);
    for (int32_t i = 0; i < 8192; ++i) ends.End();
    for (int32_t i = 0; i < 9000; ++i) ends.Clear();
    RawGifParts big = broken;
    big.minSize = 2;
    big.width = big.height = 8192;
    big.data = ends.Bytes();
    for (int32_t i = 0; i < 4; ++i) huge += RawGifImage(big);
  }
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"an extension of label 0x42 before the image",
       clean.substr(0, imageAt) + std::string("\x21\x42\x03xyz\x02uv\x00", 10) + clean.substr(imageAt)},
      {"garbage after the first image", upToTrailer + "garbage, not a block"},
      {"no trailer", upToTrailer},
      {"a later frame with minimum code size 12", upToTrailer + RawGifImage(broken) + ";"},
      {"frame records past 256 MiB", upToTrailer + huge + ";"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer layer;
    const Decoded d = Decode(c.bytes, layer);
    EXPECT_EQ(d.result, 0);
    EXPECT_TRUE(d.errors.empty());
    ASSERT_EQ(layer.rec->width, 6);
    ASSERT_EQ(layer.rec->height, 5);
    for (int32_t y = 0; y < 5; ++y) {
      for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(layer.At(x, y), reference.At(x, y)) << x << "," << y;
    }
  }
  // giflib reads the extension of an unknown label the same way.
  ScratchLayer layer;
  ASSERT_EQ(Decode(cases[0].bytes, layer).result, 0);
  ExpectMatchesGiflib(cases[0].bytes, layer);
}

// A file whose data end inside its first image: the frame as far as its
// data came, and the file reported as damaged.
TEST(GifDecoder, DataEndingInsideTheFirstImageIsShownAndReported) {
  RawGifParts picture;
  picture.screenWidth = picture.width = 4;
  picture.screenHeight = picture.height = 3;
  picture.palette = Palette(4, 1);
  GifCodeWriter w(2);
  for (int32_t i = 0; i < 12; ++i) w.Put(static_cast<uint32_t>(1 + i % 3));
  w.End();
  picture.data = w.Bytes();
  const std::string file = RawGif(picture);
  ScratchLayer layer;
  const Decoded d = Decode(file.substr(0, file.size() - 4), layer);
  EXPECT_EQ(d.result, DECODE_DAMAGED);
  ASSERT_EQ(layer.rec->width, 4);
  EXPECT_EQ(layer.At(0, 0), 0xFF000000u | picture.palette[1]) << "the first pixels came";
}

// A file without an image block gives a cleared screen, also on a layer
// whose frame table still holds an earlier file's frame 0.
TEST(GifDecoder, AFileWithoutAnImageDrawsNoFrame) {
  RawGifParts picture;
  picture.screenWidth = picture.width = 4;
  picture.screenHeight = picture.height = 3;
  picture.palette = Palette(4, 1);
  GifCodeWriter w(2);
  for (int32_t i = 0; i < 12; ++i) w.Put(3);
  w.End();
  picture.data = w.Bytes();
  ScratchLayer layer;
  ASSERT_EQ(Decode(RawGif(picture), layer).result, 0);
  ASSERT_NE(layer.rec->pixels, nullptr);
  EXPECT_EQ(layer.At(1, 1) >> 24, 0xFFu);
  const GifFrameRecord* earlier = Frame(layer, 0);
  ASSERT_NE(earlier, nullptr);

  for (uint16_t width : {4, 6}) {
    SCOPED_TRACE(Numbered("screen width ", width));
    RawGifParts empty = picture;
    empty.screenWidth = width;
    ASSERT_EQ(Decode(RawGifHeader(empty) + ";", layer).result, 0);
    EXPECT_EQ(layer.rec->width, empty.screenWidth);
    EXPECT_EQ(layer.rec->height, 3);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < empty.screenWidth; ++x) EXPECT_EQ(layer.At(x, y), 0u);
    }
    EXPECT_EQ(Frame(layer, 0), earlier) << "the table keeps what it held";
  }
}

// Pixels the decoder does not write are 0: outside frame 0 in the image,
// and the rest of a row ended early in a frame record that held an earlier
// file's frame of the same size.
TEST(GifDecoder, PixelsNotWrittenAreZero) {
  RawGifParts picture;
  picture.screenWidth = 5;
  picture.screenHeight = 4;
  picture.left = 1;
  picture.top = 1;
  picture.width = 4;
  picture.height = 2;
  picture.palette = Palette(4, 1);
  GifCodeWriter full(2);
  full.Clear();
  for (int32_t i = 0; i < 8; ++i) full.Put(3);
  full.End();
  picture.data = full.Bytes();
  ScratchLayer layer;
  layer.Fill(5, 4, 0xDEADBEEFu);
  ASSERT_EQ(Decode(RawGif(picture), layer).result, 0);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      const bool inside = x >= 1 && y >= 1 && y <= 2;
      EXPECT_EQ(layer.At(x, y) == 0, !inside) << x << "," << y;
    }
  }

  GifCodeWriter early(2);
  for (uint32_t code : {4u, 1u, 5u, 2u, 5u}) early.Put(code);
  picture.data = early.Bytes();
  ASSERT_EQ(Decode(RawGif(picture), layer).result, 0);
  const GifFrameRecord* f = Frame(layer, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(GifFrameIndexes(f), GifFrameIndexes(f) + 8), (std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}));
  EXPECT_EQ(f->unused[0], 0u);
  EXPECT_EQ(f->unused2[191], 0u);
}

// The table holds 8192 frames; later ones are read over, and the file's
// trailer still draws frame 0.
TEST(GifDecoder, FramesPastTheTableAreReadOver) {
  RawGifParts picture;
  picture.palette = Palette(4, 1);
  std::string file = RawGifHeader(picture);
  for (int32_t n = 0; n < LAYER_GIF_FRAMES + 9; ++n) {
    GifCodeWriter w(2);
    for (uint32_t code : {4u, static_cast<uint32_t>(n & 3), 5u}) w.Put(code);
    picture.data = w.Bytes();
    file += RawGifImage(picture);
  }
  file += ";";
  ScratchLayer layer;
  ASSERT_EQ(Decode(file, layer).result, 0);
  for (int32_t n : {0, 1, 4094, LAYER_GIF_FRAMES - 1}) {
    const GifFrameRecord* f = Frame(layer, n);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(GifFrameIndexes(f)[0], n & 3);
  }
  EXPECT_EQ(layer.At(0, 0), 0xFF000000u | picture.palette[0]);
}

// Frames are owned by the record: a layer that loads one GIF after another
// and is then freed leaves nothing behind (the leak checker of the ASan
// build sees every frame record and the table).
TEST(GifDecoder, FrameRecordsAreFreedWithTheLayer) {
  GifPicture s;
  s.screenWidth = s.screenHeight = 6;
  s.globalPalette = Palette(8, 1);
  GifPictureFrame image;
  image.width = image.height = 6;
  image.indexes = Pattern(6, 6, 8);
  s.images = {image, image, image};
  ScratchLayer layer;
  ASSERT_EQ(Decode(WriteGif(s), layer).result, 0);
  s.images.resize(1);
  s.images[0].width = 2;
  s.images[0].indexes = Pattern(2, 6, 8);
  ASSERT_EQ(Decode(WriteGif(s), layer).result, 0);
  ASSERT_NE(Frame(layer, 2), nullptr);
  EXPECT_EQ(Frame(layer, 0)->width, 2u);
}
