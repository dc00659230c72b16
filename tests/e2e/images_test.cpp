// Pictures of every kind the packs carry reach their layers in the real
// program: the game loads each through the layer command and the decoder
// thread, reads pixels back with the layer query and stops with a script
// error naming the first picture that is not as written. A game that passes
// ends itself with status 0 and leaves no debug log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_run.h"
#include "gif_files.h"
#include "image_files.h"
#include "platform/text.h"

namespace {

const char kHeader[] = R"(config width=320 height=240 title="images" sound=0 threaded=0
var 1000 int global init 0 as seen
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="png", z=1, image="pic.png"
  layer path="jpg", z=2, image="pic.jpg"
  layer path="bmp", z=3, image="pic.bmp"
  layer path="gif", z=4, image="pic.gif"
  layer path="webp", z=5, image="pic.webp"
)";

// One query and its check: the query's target gets `seen`.
std::string Check(const std::string& layer, const std::string& query, uint32_t want, const std::string& name) {
  return "  layerquery path=\"" + layer + "\", target=seen, " + query + "\n  if seen != " + std::to_string(want) +
         "\n    failed = \"" + name + "\"\n    goto (failed)\n  end\n";
}

std::map<std::string, std::string> Pictures() {
  // PNG and WebP: 4 x 3, the first column fully transparent.
  std::vector<uint32_t> argb;
  for (int32_t i = 0; i < 12; ++i) argb.push_back(i % 4 == 0 ? 0x00112233u : 0xFF000000u | (i * 0x0A0B0Cu));
  JpegPicture grey;
  grey.width = 16;
  grey.height = 8;
  grey.components = 1;
  grey.colour = [](int32_t, int32_t) { return 0x40u; };
  BmpPicture bmp;
  bmp.width = 3;
  bmp.height = 2;
  bmp.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x203040 + x * 0x100000 + y * 0x000810); };
  GifPicture gif;
  gif.screenWidth = 3;
  gif.screenHeight = 2;
  gif.globalPalette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  GifPictureFrame frame;
  frame.width = 3;
  frame.height = 2;
  frame.indexes = {0, 1, 2, 3, 1, 0};
  gif.images = {frame};
  return {{"pic.png", WritePng(4, 3, argb, true)},
          {"pic.jpg", WriteJpeg(grey)},
          {"pic.bmp", WriteBmp(bmp)},
          {"pic.gif", WriteGif(gif)},
          {"pic.webp", WriteWebp(4, 3, argb)}};
}

std::string DebugLog(const PackedGame& g) { return ReadRealFile((g.game / "debuglog.txt").string()); }

std::string ImageGame(uint32_t pngPixel) {
  return std::string(kHeader) + Check("png", "width=1", 4, "png width") +
         Check("png", "pixel=1, atx=0, aty=1", 0x808080, "png transparent fill") +
         Check("png", "pixel=1, atx=2, aty=1", pngPixel, "png pixel") +
         Check("jpg", "height=1", 8, "jpg height") + Check("jpg", "pixel=1, atx=9, aty=5", 0x404040, "jpg grey") +
         Check("bmp", "pixel=1, atx=2, aty=1", 0x403850, "bmp pixel") +
         Check("gif", "pixel=1, atx=0, aty=1", 0xA0B0C0, "gif pixel") +
         Check("webp", "pixel=1, atx=3, aty=2", 0x6E7984, "webp pixel") +
         Check("webp", "pixel=1, atx=0, aty=2", 0x808080, "webp transparent fill") + "  wait frames=2\n  exit\n";
}

}  // namespace

TEST(ImagesE2e, EveryPictureKindReachesItsLayerInTheRealProgram) {
  // PNG pixel (2, 1) is picture entry 6: 6 x 0x0A0B0C.
  PackedGame g(ImageGame(0x3C4248), Pictures());
  fs::path log = fs::path(g.dir.path) / "out.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string()) << DebugLog(g);
  EXPECT_EQ(ReadRealFile(log.string()), "");
  EXPECT_EQ(Cp932ToUtf8Lossy(DebugLog(g)), "");
}

TEST(ImagesE2e, AWrongPixelIsReportedInTheLog) {
  PackedGame g(ImageGame(0x3C4249), Pictures());
  fs::path log = fs::path(g.dir.path) / "out.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  EXPECT_EQ(WaitExit(pid), 1) << ReadRealFile(log.string());
  const std::string text = Cp932ToUtf8Lossy(DebugLog(g));
  EXPECT_NE(text.find("check failed: png pixel"), std::string::npos) << text;
}
