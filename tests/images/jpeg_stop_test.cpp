// libjpeg's work stops early: a picture of more scans than the limit is
// refused before its image is made (a file of repeated scans would keep
// libjpeg busy for minutes), and once the program is ending the picture
// decoder and the frame-sequence decoder stop at their next row of blocks.
#include <string>

#include "core/globals.h"
#include "core/tree.h"
#include "image_files.h"
#include "image_test_support.h"
#include "layer/frameanim.h"
#include "layer/jpeg_memory.h"
#include "support/layer_fixture.h"

namespace {

size_t CountScans(const std::string& jpeg) {
  size_t n = 0;
  for (size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) ++n;
  return n;
}

std::string Progressive(bool flat) {
  JpegPicture p;
  p.width = p.height = 64;
  p.components = flat ? 1 : 3;
  p.progressive = true;
  p.colour = [flat](int32_t x, int32_t y) {
    return flat ? 0x80u : static_cast<uint32_t>((x * 5) << 16 | (y * 3) << 8 | (x + y));
  };
  return WriteJpeg(p);
}

// A flat grey picture with `scans` scans in all. Flat, so that its repeated
// refinement scan finds no coefficients to refine and every repeat reads
// as well-formed data.
std::string WithScans(int32_t scans) {
  const std::string base = Progressive(true);
  const auto own = static_cast<int32_t>(CountScans(base));
  std::string file = RepeatLastScan(base, scans - own);
  EXPECT_EQ(CountScans(file), static_cast<size_t>(scans));
  return file;
}

// Sets the quit flag for a scope.
struct Quitting {
  Quitting() { g_quit.store(1); }
  ~Quitting() { g_quit.store(0); }
};

// The picture decoder called directly (DecodeDirect's fake platform would
// clear the quit flag).
int32_t DecodePicture(const std::string& bytes, ScratchLayer& layer) {
  FileLocation loc;
  LoadBytes(loc, bytes);
  return DecodeJpeg(loc, layer.rec, "pic.jpg");
}

}  // namespace

TEST(JpegStops, ScansBeyondTheLimitAreRefusedBeforeTheImage) {
  struct Case {
    int32_t scans;
    int32_t result;
  } cases[] = {{JPEG_SCAN_MAX, 0}, {JPEG_SCAN_MAX + 1, DECODE_DAMAGED}, {3000, DECODE_DAMAGED}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Numbered("scans ", c.scans));
    ScratchLayer layer;
    layer.Fill(3, 2, 0xFF445566u);
    const Decoded d = DecodeDirect(DecodeJpeg, WithScans(c.scans), layer, "scans.jpg");
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(layer.rec->width, c.result == 0 ? 64 : 3);
    EXPECT_EQ(layer.rec->height, c.result == 0 ? 64 : 2);
  }
}

TEST(JpegStops, QuitFlagStopsBothDecoders) {
  JpegPicture baseline;
  baseline.width = baseline.height = 64;
  baseline.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x30201 + y * 0x10203); };
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {{"baseline", WriteJpeg(baseline)}, {"progressive", Progressive(false)}};
  FakePlatform fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchLayer picture;
    LayerTreeFixture tree;
    ASSERT_NE(CreateBlankLayerImage("W0/seq", 4, 4, 1, 0), nullptr);
    TreeNode* node = tree.Node("W0/seq");
    ASSERT_NE(node, nullptr);
    {
      Quitting quitting;
      EXPECT_EQ(DecodePicture(c.file, picture), -2);
      EXPECT_EQ(DecodeFrameAnimJpeg(reinterpret_cast<const uint8_t*>(c.file.data()),
                                    static_cast<uint32_t>(c.file.size()), node),
                -2);
    }
    // The frame-sequence decoder is the run's one decompressor: it still
    // works after a stop.
    EXPECT_EQ(DecodePicture(c.file, picture), 0);
    EXPECT_EQ(DecodeFrameAnimJpeg(reinterpret_cast<const uint8_t*>(c.file.data()), static_cast<uint32_t>(c.file.size()),
                                  node),
              0);
    EXPECT_EQ(tree.Record("W0/seq")->width, 64);
  }
  EXPECT_TRUE(fake.errors.empty());
  ReleaseFrameAnimDecoder();
}
