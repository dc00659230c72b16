// PNG and WebP through the codec modules (bound from build/bin, where they
// are built), each decode handed to the real decoder thread: alpha and the
// transparent fill, has-alpha, the module's refusals answered silently and
// the WebP checks' boxes.
#include "core/codecs.h"
#include "core/fileaccess.h"
#include "image_files.h"
#include "image_test_support.h"
#include "support/test_platform.h"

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

TEST_F(ModuleDecoders, PngRefusalsKeepTheLayer) {
  const std::string good = WritePng(4, 4, AlphaPicture(4, 4), true);
  struct Case {
    const char* name;
    std::string bytes;
    bool unbind;  // the module's entries are missing
    uint32_t error;
  } cases[] = {
      {"not a PNG", "GIF89a......", false, 0},
      {"cut in its header", good.substr(0, 20), false, 0},
      {"module missing", good, true, 0},
      {"8193 wide", WritePng(8193, 1, std::vector<uint32_t>(8193, 0xFF000000u), false), false, 100010},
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
    if (c.error) {
      ASSERT_EQ(fake.errors.size(), 1u);
      EXPECT_EQ(fake.errors[0].number, c.error);
      EXPECT_EQ(fake.boxes.size(), 1u) << "the size box";
    } else {
      EXPECT_TRUE(fake.errors.empty());
      EXPECT_TRUE(fake.boxes.empty());
    }
    g_quit.store(0);
  }
  // The module's state was ended on every path: the next file decodes.
  ScratchLayer next;
  EXPECT_EQ(Load(good, FILE_TYPE_PNG, next), 0);
  EXPECT_EQ(next.rec->width, 4);
}

TEST_F(ModuleDecoders, WebpDecodesWithAlphaAndItsChecksShowTheirBoxes) {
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
    EXPECT_EQ(fake.boxes[0].caption, "");
    EXPECT_EQ(layer.rec->width, 2);
    EXPECT_EQ(layer.At(0, 0), 0xFF00FF00u);
  }
}

TEST_F(ModuleDecoders, APngWhoseDataEndEarlyShowsNoStaleBytes) {
  std::vector<uint32_t> argb(32 * 32);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
  const std::string file = WritePng(32, 32, argb, false);
  ScratchLayer layer;
  layer.Fill(40, 40, 0xFF00FF00u);
  // The header reads; the image data stop half-way.
  EXPECT_EQ(Load(file.substr(0, file.size() / 2), FILE_TYPE_PNG, layer), 0);
  ASSERT_EQ(layer.rec->width, 32);
  ASSERT_EQ(layer.rec->height, 32);
  int32_t other = 0;
  for (int32_t y = 0; y < 32; ++y) {
    for (int32_t x = 0; x < 32; ++x) other += layer.At(x, y) != LAYER_TRANSPARENT_FILL;
  }
  EXPECT_EQ(other, 0) << "cleared, then filled as transparent";
  EXPECT_TRUE(fake.boxes.empty());
}
