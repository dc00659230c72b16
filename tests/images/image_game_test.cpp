// Images reach layers in an assembled game run in process: the layer
// set-up command locates and reads each file through the file reader, and
// the real decoder thread (the engine-calls entry start-up installs)
// decodes it into the layer record, PNG through the real module, GIF
// through our own decoder.
#include <memory>

#include "cmd_game.h"
#include "core/codecs.h"
#include "core/enginecalls.h"
#include "core/fileaccess.h"
#include "core/tree.h"
#include "gif_files.h"
#include "image_files.h"
#include "image_game.h"
#include "image_test_support.h"
#include "kim_writer.h"
#include "layer/workers.h"
#include "platform/text.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"
#include "tools/ktpack/packwriter.h"

namespace {

uint32_t Bgr(int32_t x, int32_t y) { return static_cast<uint32_t>(0x203040 + x * 0x100000 + y * 0x000810); }

}  // namespace

TEST(ImageGame, PngBmpJpegAndWebpReachTheirLayersThroughTheDecoderThread) {
  std::vector<uint32_t> pngPixels;
  for (int32_t i = 0; i < 12; ++i) pngPixels.push_back(i % 4 == 0 ? 0x00112233u : 0xFF000000u | (i * 0x0A0B0Cu));
  BmpPicture bmp;
  bmp.width = 3;
  bmp.height = 2;
  // A 24-bit BMP has no alpha bytes, so the layer must report hasAlpha 0 and give every pixel an
  // alpha of 0xFF.
  bmp.bits = 24;
  bmp.value = Bgr;
  JpegPicture jpeg;
  jpeg.width = 9;
  jpeg.height = 7;
  jpeg.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x1C0000 + y * 0x2400 + 0x40); };
  // The bytes are kept so that ReferenceJpegPixels decodes exactly the file the layer was given.
  const std::string jpegFile = WriteJpeg(jpeg);

  // Each script line sets up one layer from one named file, and the map supplies those files'
  // bytes.
  ImageGame g(
      "  layer path=\"p\", z=1, image=\"pic.png\"\n"
      "  layer path=\"b\", z=2, image=\"pic.bmp\"\n"
      "  layer path=\"j\", z=3, image=\"pic.jpg\"\n"
      "  layer path=\"w\", z=4, image=\"pic.webp\"",
      {{"pic.png", WritePng(4, 3, pngPixels, true)},
       {"pic.bmp", WriteBmp(bmp)},
       {"pic.jpg", jpegFile},
       {"pic.webp", WriteWebp(4, 3, pngPixels)}});
  // Start-up must have installed the real RequestImageDecode as the engine call, or these decodes
  // would not pass through the decoder thread at all.
  ASSERT_EQ(g_engineCalls.requestImageDecode, &RequestImageDecode);
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_TRUE(g.game->fake.boxes.empty());
  EXPECT_EQ(g.game->Int(1000), 1) << "the game went on";

  LayerRecord* p = g.tree.Record("W0/p");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->width, 4);
  ASSERT_EQ(p->height, 3);
  EXPECT_EQ(p->logicalWidth, 4);
  EXPECT_EQ(p->hasAlpha, 1);
  // A nonzero decodeBusy here would mean the decoder thread never finished with this layer.
  EXPECT_EQ(p->decodeBusy, 0);
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(PixelAt(p, i % 4, i / 4), i % 4 == 0 ? LAYER_TRANSPARENT_FILL : pngPixels[i]) << i;
  }

  LayerRecord* b = g.tree.Record("W0/b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->width, 3);
  ASSERT_EQ(b->height, 2);
  EXPECT_EQ(b->hasAlpha, 0);
  EXPECT_EQ(PixelAt(b, 0, 0), 0xFF203040u);
  EXPECT_EQ(PixelAt(b, 2, 0), 0xFF403040u);
  EXPECT_EQ(PixelAt(b, 1, 1), 0xFF303850u);

  LayerRecord* j = g.tree.Record("W0/j");
  ASSERT_NE(j, nullptr);
  int32_t w = 0, h = 0;
  std::vector<uint32_t> want;
  // libjpeg's own decode is the reference, and every pixel must match it exactly.
  ASSERT_TRUE(ReferenceJpegPixels(jpegFile, &w, &h, &want));
  ASSERT_EQ(j->width, w);
  ASSERT_EQ(j->height, h);
  EXPECT_EQ(j->logicalHeight, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) EXPECT_EQ(PixelAt(j, x, y), want[static_cast<size_t>(y) * w + x]);
  }

  // The WebP holds the same 4 x 3 pixels as the PNG, so it must give the same layer, fill
  // included.
  LayerRecord* webp = g.tree.Record("W0/w");
  ASSERT_NE(webp, nullptr);
  ASSERT_EQ(webp->width, 4);
  ASSERT_EQ(webp->height, 3);
  EXPECT_EQ(webp->hasAlpha, 1);
  for (int32_t i = 0; i < 12; ++i) {
    EXPECT_EQ(PixelAt(webp, i % 4, i / 4), i % 4 == 0 ? LAYER_TRANSPARENT_FILL : pngPixels[i]) << i;
  }
  // Four decodes in one run must leave the decoder thread alive.
  EXPECT_TRUE(DecoderThreadRunning());
}

TEST(ImageGame, AGifDecodesThroughTheDecoderThreadAndTheNextImageIsServed) {
  GifPicture gif;
  gif.screenWidth = 3;
  gif.screenHeight = 2;
  gif.globalPalette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  gif.loopCount = 0;
  gif.metadata = true;
  GifPictureFrame frame;
  frame.width = 3;
  frame.height = 2;
  frame.indexes = {0, 1, 2, 3, 1, 0};
  frame.control = true;
  frame.transparentFlag = 1;
  frame.transparentIndex = 1;
  // The second frame uses index 3 throughout. The layer shows the first frame, and the second is
  // checked only through its stored indexes.
  GifPictureFrame second = frame;
  second.indexes = {3, 3, 3, 3, 3, 3};
  gif.images = {frame, second};
  BmpPicture bmp;
  bmp.width = 2;
  bmp.height = 2;
  bmp.bits = 32;
  // A 32-bit BMP with alpha 0x80. That alpha is not zero, so pixel (1,0) stays 0x80000010 rather
  // than becoming the fill.
  bmp.value = [](int32_t x, int32_t y) { return 0x80000000u | static_cast<uint32_t>(x * 16 + y); };
  ImageGame g(
      "  layer path=\"g\", z=1, image=\"anim.gif\"\n"
      "  layer path=\"b\", z=2, image=\"after.bmp\"",
      {{"anim.gif", WriteGif(gif)}, {"after.bmp", WriteBmp(bmp)}});
  // The BMP after the GIF must still be served; a request left waiting ends the program within
  // five seconds instead of hanging.
  ASSERT_TRUE(Within5s([&] { return g.Run(); })) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1000), 1);
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  LayerRecord* l = g.tree.Record("W0/g");
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->decodeBusy, 0);
  ASSERT_EQ(l->width, 3);
  ASSERT_EQ(l->height, 2);
  EXPECT_EQ(l->logicalWidth, 3);
  EXPECT_EQ(l->hasAlpha, 1);
  const uint32_t want[6] = {0xFF102030u, LAYER_TRANSPARENT_FILL, 0xFF708090u, 0xFFA0B0C0u, LAYER_TRANSPARENT_FILL, 0xFF102030u};
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(PixelAt(l, i % 3, i / 3), want[i]) << i;
  ASSERT_NE(l->gifFrames, nullptr);
  ASSERT_NE(l->gifFrames[1], nullptr);
  EXPECT_EQ(GifFrameIndexes(l->gifFrames[1])[5], 3);
  LayerRecord* b = g.tree.Record("W0/b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->width, 2);
  EXPECT_EQ(b->hasAlpha, 1);
  EXPECT_EQ(PixelAt(b, 1, 0), 0x80000010u);
  EXPECT_TRUE(DecoderThreadRunning());
}

// A kim picture stored in a pack under a PNG name: the entry's type byte (8)
// decides, and the kim decoder unpacks it on two drawing workers.
TEST(ImageGame, AKimPackEntryOfType8ReachesItsLayer) {
  std::vector<uint32_t> argb;
  for (int32_t i = 0; i < 6 * 4; ++i) argb.push_back(0xFF000000u | static_cast<uint32_t>(i * 0x0A0B0C));
  argb[5] = 0x00123456u;
  const std::string kim = kimwriter::WriteKim(6, 4, argb, 1);
  const uint8_t savedWorkers = g_workerCount;
  g_workerCount = 2;
  ASSERT_EQ(StartWorkerThreads(), 0);
  {
    ImageGame g("  layer path=\"k\", z=1, image=\"cg\\\\face.png\"", {});
    PackWriterEntry entry;
    entry.name = "cg\\face.png";
    entry.data.assign(kim.begin(), kim.end());
    entry.typeCode = FILE_TYPE_KIM;
    // The pack must be on disk before LoadPackIndex reads it, and the index must be loaded before
    // Run so that the file reader finds the entry.
    g.folder.dir.Write("data.kar", BuildPack({entry}, PackWriterOptions{}));
    ASSERT_EQ(LoadPackIndex(), 0);
    ASSERT_TRUE(Within5s([&] { return g.Run(); })) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g.game->Int(1000), 1);
    LayerRecord* k = g.tree.Record("W0/k");
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->width, 6);
    ASSERT_EQ(k->height, 4);
    EXPECT_EQ(k->hasAlpha, 1);
    EXPECT_EQ(k->decodeBusy, 0);
    for (int32_t i = 0; i < 24; ++i) {
      EXPECT_EQ(PixelAt(k, i % 6, i / 6), i == 5 ? LAYER_TRANSPARENT_FILL : argb[static_cast<size_t>(i)]) << i;
    }
    // The index is cleared inside the scope so that no later test sees this entry.
    ClearPackIndex();
  }
  StopWorkerThreads();
  g_workerCount = savedWorkers;
}

// Pictures the decoders cannot show whole are named in a report that lets
// the game go on: the layer keeps its previous image where the file was
// refused, or the rows read from a file cut short. A size the file cannot
// be shown at is fatal: the command stops there.
TEST(ImageGame, ARefusedPictureIsReportedWithItsNameAndTheGameGoesOn) {
  std::vector<uint32_t> pixels(16, 0xFF336699u);
  const std::string png = WritePng(4, 4, pixels, false);
  JpegPicture jpeg;
  jpeg.width = jpeg.height = 64;
  jpeg.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * y * 0x1F3D5B7u) & 0xFFFFFFu); };
  const std::string jpegFile = WriteJpeg(jpeg);
  // The second command names the same layer "p", so when broken.png is refused the layer still
  // holds good.png.
  ImageGame g(
      "  layer path=\"p\", z=1, image=\"good.png\"\n"
      "  layer path=\"p\", image=\"broken.png\"\n"
      "  layer path=\"j\", z=2, image=\"cut.jpg\"\n"
      "  layer path=\"g\", z=3, image=\"junk.gif\"",
      {{"good.png", png},
       {"broken.png", png.substr(0, 30)},
       {"cut.jpg", jpegFile.substr(0, jpegFile.size() * 3 / 4)},
       {"junk.gif", std::string("GIF89a\x02\x00\x02\x00\x00\x00\x00", 13) + "then no block at all"}});
  ASSERT_TRUE(Within5s([&] { return g.Run(); })) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1000), 1) << "the game went on";
  // Non-fatal reports leave the quit flag alone.
  EXPECT_EQ(g_quit.load(), 0);
  // The three reports come in command order, each with number 100200 and marked not fatal.
  ASSERT_EQ(g.game->fake.errors.size(), 3u) << Cp932ToUtf8Lossy(g.game->Errors());
  const char* names[3] = {"[broken.png]", "[cut.jpg]", "[junk.gif]"};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(g.game->fake.errors[i].number, 100200u);
    EXPECT_EQ(g.game->fake.errors[i].fatal, 0);
    EXPECT_NE(g.game->fake.errors[i].message.find(names[i]), std::string::npos) << g.game->fake.errors[i].message;
  }
  LayerRecord* p = g.tree.Record("W0/p");
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->width, 4);
  EXPECT_EQ(PixelAt(p, 3, 3), 0xFF336699u) << "the previous image stays";
  LayerRecord* j = g.tree.Record("W0/j");
  ASSERT_NE(j, nullptr);
  ASSERT_EQ(j->height, 64);
  int32_t w = 0, h = 0;
  std::vector<uint32_t> want;
  ASSERT_TRUE(ReferenceJpegPixels(jpegFile, &w, &h, &want));
  // Row 0 lies within the three quarters of the data that were read and equals the reference. Row
  // 63 lies past the data and holds the fill.
  EXPECT_EQ(PixelAt(j, 5, 0), want[5]) << "the rows read are shown";
  EXPECT_EQ(PixelAt(j, 5, 63), LAYER_TRANSPARENT_FILL);
  EXPECT_TRUE(DecoderThreadRunning());
}

TEST(ImageGame, APictureTooLargeForItsDataStopsTheCommandWithTheSizeError) {
  // A 4 x 4 opaque PNG whose header is then rewritten.
  std::string png = WritePng(4, 4, std::vector<uint32_t>(16, 0xFF336699u), false);
  // IHDR's width and height (big-endian, at 16 and 20): 4096 x 8000 from a
  // few bytes of data.
  png.replace(16, 8, std::string("\x00\x00\x10\x00\x00\x00\x1F\x40", 8));
  ImageGame g("  layer path=\"p\", z=1, image=\"huge.png\", x=7", {{"huge.png", png}});
  ASSERT_TRUE(Within5s([&] { return g.Run(); })) << g.game->assembleErrors;
  // The command stopped the task, so the value stays 0.
  EXPECT_EQ(g.game->Int(1000), 0) << "the command stopped the task";
  ASSERT_EQ(g.game->fake.errors.size(), 1u) << g.game->Errors();
  // 4096 x 8000 pixels at 4 bytes each is 131,072,000 bytes, which the file's few bytes cannot
  // supply. The size error is fatal and raises the quit flag.
  EXPECT_EQ(g.game->fake.errors[0].number, 100091u);
  EXPECT_EQ(g.game->fake.errors[0].fatal, 1);
  EXPECT_EQ(g_quit.load(), 1);
  // The flag is cleared so that the tests that follow start with the program not quitting.
  g_quit.store(0);
  // The failed load ends the command before the properties after the image.
  LayerRecord* p = g.tree.Record("W0/p");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->x, 0);
}
