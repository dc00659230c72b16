// PNG and WebP through the codec modules (bound from build/bin, where they
// are built), each decode handed to the real decoder thread: alpha and the
// transparent fill, has-alpha, an animation's first frame, refusals named
// (the damaged-file report, the size error, the WebP checks' boxes) and
// files cut short keeping the rows read from them.
#include <random>

#include "core/codecs.h"
#include "core/fileaccess.h"
#include "image_files.h"
#include "image_test_support.h"
#include "support/test_platform.h"
#include "webp_anim_files.h"

namespace {

class ModuleDecoders : public ::testing::Test {
 protected:
  void SetUp() override {
    g_programFolder[0] = 0;  // the current folder
    ASSERT_EQ(LoadCodecLibraries(), 0);
    LoadWebpCodec();
    ASSERT_TRUE(fake.boxes.empty());
    ASSERT_EQ(g_webpLoaded, 1);
  }
  void TearDown() override { FreeCodecLibraries(); }

  int32_t Load(const std::string& bytes, int32_t type, ScratchLayer& layer) {
    return DecodeOnThread(bytes, type, layer, "pic");
  }

  FakePlatform fake;
  DecoderThreadScope thread;
};

// 0xAARRGGBB: opaque, half and fully transparent pixels of several colours.
std::vector<uint32_t> AlphaPicture(int32_t w, int32_t h) {
  std::vector<uint32_t> p;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = (x + y) % 3 == 0 ? 0x00u : (x + y) % 3 == 1 ? 0x80u : 0xFFu;
      p.push_back(a << 24 | static_cast<uint32_t>(x * 40) << 16 | static_cast<uint32_t>(y * 50) << 8 | 0x33u);
    }
  }
  return p;
}

uint32_t AfterFill(uint32_t argb) { return (argb >> 24) == 0 ? LAYER_TRANSPARENT_FILL : argb; }

}  // namespace

TEST_F(ModuleDecoders, PngWithAlphaGetsTheFillAndHasAlpha) {
  const std::vector<uint32_t> argb = AlphaPicture(5, 4);
  ScratchLayer layer;
  ASSERT_EQ(Load(WritePng(5, 4, argb, true), FILE_TYPE_PNG, layer), 0);
  ASSERT_EQ(layer.rec->width, 5);
  ASSERT_EQ(layer.rec->height, 4);
  EXPECT_EQ(layer.rec->hasAlpha, 1);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(layer.At(i % 5, i / 5), AfterFill(argb[i])) << i;
  EXPECT_TRUE(fake.boxes.empty());
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(ModuleDecoders, PngWithoutAlphaIsOpaque) {
  const std::vector<uint32_t> argb = AlphaPicture(3, 2);
  ScratchLayer layer;
  layer.rec->hasAlpha = 1;
  ASSERT_EQ(Load(WritePng(3, 2, argb, false), FILE_TYPE_PNG, layer), 0);
  EXPECT_EQ(layer.rec->hasAlpha, 0);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(layer.At(i % 3, i / 3), argb[i] | 0xFF000000u) << i;
}

// The file's bytes with the u32 at `at` big-endian (a PNG header field).
std::string WithU32BigEndian(std::string b, size_t at, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  if (b.size() >= at + 4) b.replace(at, 4, bytes, 4);
  return b;
}

TEST_F(ModuleDecoders, PngRefusalsKeepTheLayerAndNameTheFile) {
  const std::string good = WritePng(4, 4, AlphaPicture(4, 4), true);
  // IHDR's width at 16 and height at 20 (the module is not asked: the
  // header's size is judged first, so the CRC does not matter).
  struct Case {
    const char* name;
    std::string bytes;
    bool unbind;  // the module's entries are missing
    uint32_t error;
    uint8_t fatal;
  } cases[] = {
      {"not a PNG", "GIF89a......", false, 100200, 0},
      {"cut in its header", good.substr(0, 20), false, 100200, 0},
      {"module missing", good, true, 100200, 0},
      {"8193 wide", WritePng(8193, 1, std::vector<uint32_t>(8193, 0xFF000000u), false), false, 100091, 1},
      {"8193 tall", WritePng(1, 8193, std::vector<uint32_t>(8193, 0xFF000000u), false), false, 100091, 1},
      // A small file that claims 8192 x 65000, and 8192 x 8192 with a few bytes
      // of image data: far less than deflate can expand to that size.
      {"a small file claiming 8192 x 65000", WithU32BigEndian(WithU32BigEndian(good, 16, 8192), 20, 65000), false, 100091, 1},
      {"a few bytes claiming 8192 x 8192", WithU32BigEndian(WithU32BigEndian(good, 16, 8192), 20, 8192), false, 100091, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.errors.clear();
    fake.boxes.clear();
    const PngPreloadFn bound = g_pngPreload;
    if (c.unbind) g_pngPreload = nullptr;
    ScratchLayer layer;
    layer.Fill(2, 2, 0xFF00FF00u);
    const uint8_t* before = layer.rec->pixels;
    EXPECT_NE(Load(c.bytes, FILE_TYPE_PNG, layer), 0);
    g_pngPreload = bound;
    EXPECT_EQ(layer.rec->pixels, before);
    EXPECT_EQ(layer.rec->width, 2);
    EXPECT_EQ(layer.At(1, 1), 0xFF00FF00u);
    ASSERT_EQ(fake.errors.size(), 1u);
    EXPECT_EQ(fake.errors[0].number, c.error);
    EXPECT_EQ(fake.errors[0].fatal, c.fatal);
    if (c.error == 100200) {
      EXPECT_NE(fake.errors[0].message.find("[pic]"), std::string::npos) << fake.errors[0].message;
    }
    EXPECT_TRUE(fake.boxes.empty()) << "no size box: the size error says it";
    g_quit.store(0);
    if (!DecoderThreadRunning()) {
      StopDecoderThread();
      StartDecoderThread();
    }
  }
  // The module's state was ended on every path: the next file decodes.
  ScratchLayer next;
  EXPECT_EQ(Load(good, FILE_TYPE_PNG, next), 0);
  EXPECT_EQ(next.rec->width, 4);
}

TEST_F(ModuleDecoders, WebpDecodesWithAlphaAndItsChecksShowTheirBoxesNamingTheFile) {
  const std::vector<uint32_t> argb = AlphaPicture(4, 3);
  const std::string good = WriteWebp(4, 3, argb);
  {
    ScratchLayer layer;
    ASSERT_EQ(Load(good, FILE_TYPE_WEBP, layer), 0);
    EXPECT_EQ(layer.rec->hasAlpha, 1);
    ASSERT_EQ(layer.rec->width, 4);
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(layer.At(i % 4, i / 4), AfterFill(argb[i])) << i;
  }
  std::string notWebp = good;
  notWebp[11] = 'X';
  struct Case {
    const char* name;
    std::string bytes;
    bool unloaded;
    const char* box;
  } cases[] = {
      {"module not loaded", good, true, "WebP \x82\xcc\x93\xc7\x8d\x9e"},
      {"no WEBP at 8", notWebp, false, "File Check Error."},
      {"shorter than 12 bytes", good.substr(0, 11), false, "File Check Error."},
      {"cut after the check", good.substr(0, 16), false, "File Check Error."},
      // The header reads, the data stop before the size the container
      // states: refused before the image is made.
      {"cut inside its data", good.substr(0, good.size() - 3), false, "File Check Error."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.boxes.clear();
    if (c.unloaded) g_webpLoaded = 0;
    ScratchLayer layer;
    layer.Fill(2, 2, 0xFF00FF00u);
    EXPECT_EQ(Load(c.bytes, FILE_TYPE_WEBP, layer), -1);
    g_webpLoaded = 1;
    ASSERT_EQ(fake.boxes.size(), 1u);
    EXPECT_EQ(fake.boxes[0].text.rfind(c.box, 0), 0u) << fake.boxes[0].text;
    EXPECT_NE(fake.boxes[0].text.find("\n[pic]"), std::string::npos) << fake.boxes[0].text;
    EXPECT_EQ(fake.boxes[0].caption, "");
    EXPECT_EQ(layer.rec->width, 2);
    EXPECT_EQ(layer.At(0, 0), 0xFF00FF00u);
  }
}

// A WebP whose container is whole but whose picture data do not decode:
// the image is cleared and the file reported, not shown as a success.
TEST_F(ModuleDecoders, AWebpWhoseDataDoNotDecodeIsReported) {
  std::vector<uint32_t> argb(64 * 64);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  std::string file = WriteWebp(64, 64, argb);
  for (size_t i = 40; i < file.size(); ++i) file[i] = static_cast<char>(0xFF);
  ScratchLayer layer;
  layer.Fill(64, 64, 0xFF00FF00u);
  EXPECT_EQ(Load(file, FILE_TYPE_WEBP, layer), DECODE_DAMAGED);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 100200u);
  EXPECT_EQ(fake.errors[0].fatal, 0);
  EXPECT_NE(fake.errors[0].message.find("[pic]"), std::string::npos);
  int32_t stale = 0;
  for (int32_t y = 0; y < layer.rec->height; ++y) {
    for (int32_t x = 0; x < layer.rec->width; ++x) stale += layer.At(x, y) != LAYER_TRANSPARENT_FILL;
  }
  EXPECT_EQ(stale, 0);
}

// An animated WebP shows its first frame, as the animation starts.
TEST_F(ModuleDecoders, AnAnimatedWebpShowsItsFirstFrame) {
  const std::vector<uint32_t> first = AlphaPicture(5, 4);
  std::vector<uint32_t> second(first.size(), 0xFF0000FFu);
  const std::string file = WriteAnimatedWebp(5, 4, {first, second, first});
  ScratchLayer layer;
  ASSERT_EQ(Load(file, FILE_TYPE_WEBP, layer), 0);
  ASSERT_EQ(layer.rec->width, 5);
  ASSERT_EQ(layer.rec->height, 4);
  EXPECT_EQ(layer.rec->hasAlpha, 1);
  for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(layer.At(i % 5, i / 5), AfterFill(first[i])) << i;
  EXPECT_TRUE(fake.errors.empty());
  EXPECT_TRUE(fake.boxes.empty());
}

// A PNG cut inside its image data keeps the rows read from it and clears
// the rest (an interlaced one shows its passes as far as they came over
// transparent black), and is reported; one cut after its last row, where
// only the end of the file is missing, loses nothing.
TEST_F(ModuleDecoders, APngCutShortKeepsTheRowsReadFromIt) {
  // Noise, which deflate cannot pack: the image data are several KB.
  std::mt19937 rng(5);
  std::vector<uint32_t> argb(32 * 32);
  for (uint32_t& p : argb) p = 0xFF000000u | (rng() & 0xFFFFFFu);
  const std::string file = WritePng(32, 32, argb, false);
  const size_t iend = file.size() - 12;
  {
    SCOPED_TRACE("without IEND");
    ScratchLayer layer;
    EXPECT_EQ(Load(file.substr(0, iend), FILE_TYPE_PNG, layer), 0);
    for (int32_t i = 0; i < 32 * 32; ++i) ASSERT_EQ(layer.At(i % 32, i / 32), argb[i]) << i;
    EXPECT_TRUE(fake.errors.empty());
  }
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "not interlaced");
    fake.errors.clear();
    const std::string whole = WritePng(32, 32, argb, false, interlaced);
    ScratchLayer layer;
    layer.Fill(40, 40, 0xFF00FF00u);
    // The header reads; the image data stop half-way.
    EXPECT_EQ(Load(whole.substr(0, whole.size() / 2), FILE_TYPE_PNG, layer), DECODE_DAMAGED);
    ASSERT_EQ(layer.rec->width, 32);
    ASSERT_EQ(layer.rec->height, 32);
    ASSERT_EQ(fake.errors.size(), 1u);
    EXPECT_EQ(fake.errors[0].number, 100200u);
    EXPECT_EQ(fake.errors[0].fatal, 0);
    int32_t kept = 0, cleared = 0, other = 0;
    for (int32_t i = 0; i < 32 * 32; ++i) {
      const uint32_t got = layer.At(i % 32, i / 32);
      if (got == argb[i]) {
        ++kept;
      } else if (got == LAYER_TRANSPARENT_FILL) {
        ++cleared;
      } else {
        ++other;
      }
    }
    EXPECT_EQ(other, 0) << "no stale byte shows";
    EXPECT_GT(kept, 0) << "what was read is kept";
    EXPECT_GT(cleared, 0);
    if (!interlaced) {
      // Whole rows: the kept ones first, then the cleared ones.
      EXPECT_EQ(kept % 32, 0);
      for (int32_t y = 0; y < kept / 32; ++y) EXPECT_EQ(layer.At(31, y), argb[static_cast<size_t>(y) * 32 + 31]);
    }
  }
}
