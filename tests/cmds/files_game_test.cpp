// The file command and the file query in assembled games: layer export in
// each format (bytes checked against hand-computed ones or decoded back by
// libpng, libwebp and libjpeg themselves), the format and extension rules,
// the failures that must leave the old file whole, folder chains, copies,
// deletes, the preload request and the query's answers.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstring>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "cmd_game.h"
#include "core/codecs.h"
#include "core/globals.h"
#include "core/settings.h"
#include "gamedata/files.h"
#include "layer/layer.h"
#include "layer/preload.h"
#include "platform/platform.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global as r\n"
    "var 1002 float global as f\n"
    "var 1003 text global as t\n"
    "var 1004 int global dims 2 as n\n";

// A game whose program folder (and current folder) is a temporary folder
// holding pic.bmp, a 3 x 2 test picture shown by the leaf "p".
struct FileGame {
  explicit FileGame(const std::string& body) {
    // The codec modules lie in the test's own folder, the current one until
    // the program folder takes over.
    g_programFolder[0] = 0;
    EXPECT_EQ(LoadCodecLibraries(), 0);
    LoadWebpCodec();
    folder = std::make_unique<ProgramFolder>();
    folder->Write("pic.bmp", TestImage(3, 2));
    game = std::make_unique<CmdGame>(kVars, "  layer path=\"p\", z=1, image=\"pic.bmp\"\n" + body + "\n  after = 1\n");
  }
  ~FileGame() {
    game.reset();
    folder.reset();
    FreeCodecLibraries();
  }
  // Runs one frame: true when every command of the body returned 0 (a
  // command that returns -1 ends the task's turn before "after = 1").
  bool Run() {
    if (!game->started) return false;
    game->Frames(1);
    return game->Int(1000) == 1;
  }
  std::string Real(const std::string& relative) const { return folder->dir.path + "/" + relative; }
  std::string Read(const std::string& relative) const { return ReadRealFile(Real(relative)); }
  bool Exists(const std::string& relative) const { return fs::exists(Real(relative)); }
  // Names of the files in a folder of the program folder.
  std::vector<std::string> Names(const std::string& relative = "") const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Real(relative))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::unique_ptr<ProgramFolder> folder;
  FileReaderScope reader;
  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

std::string BoxTexts(const FakePlatform& fake) {
  std::string s;
  for (const RecordedBox& b : fake.boxes) s += "[" + b.caption + "|" + b.text + "]";
  return s;
}

// libpng, called directly: BGRA pixels and the colour type.
bool DecodePng(const std::string& bytes, std::vector<uint32_t>& pixels, int* colorType, uint32_t* w, uint32_t* h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  *colorType = (image.format & PNG_FORMAT_FLAG_ALPHA) ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  image.format = PNG_FORMAT_BGRA;
  pixels.assign(size_t{image.width} * image.height, 0);
  *w = image.width;
  *h = image.height;
  return png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
}

// The test picture's pixel with the alpha byte given.
uint32_t Pic(int x, int y, uint32_t alpha = 0xFF) { return (TestImagePixel(x, y) & 0xFFFFFF) | alpha << 24; }

}  // namespace

TEST(FilesGame, BmpBytesAreTheHandComputedOnes) {
  FileGame g("  file path=\"out\", layer=\"p\", bmp=1");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  // Rows of 12 bytes (9 pixel bytes, 3 zero), the bottom row first.
  std::string want = "BM";
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) want += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](uint32_t v) {
    want += static_cast<char>(v);
    want += static_cast<char>(v >> 8);
  };
  u32(12 * 2 + 54);
  u32(0);
  u32(54);
  u32(40);
  u32(3);
  u32(2);
  u16(1);
  u16(24);
  for (int i = 0; i < 6; ++i) u32(0);
  for (int y = 1; y >= 0; --y) {
    for (int x = 0; x < 3; ++x) {
      const uint32_t p = Pic(x, y);
      want += static_cast<char>(p);
      want += static_cast<char>(p >> 8);
      want += static_cast<char>(p >> 16);
    }
    want += std::string(3, '\0');
  }
  EXPECT_EQ(g.Read("out.bmp"), want);
  EXPECT_EQ(g.game->Int(1001), 0);
  EXPECT_TRUE(g.game->fake.boxes.empty()) << BoxTexts(g.game->fake);
}

TEST(FilesGame, FormatAndExtensionRules) {
  struct Case {
    const char* args;
    const char* file;       // the file written
    const char* magic;      // its first bytes
  } cases[] = {
      {"path=\"a\"", "a.png", "\x89PNG"},                 // no format: PNG
      {"path=\"b.PNG\"", "b.png", "\x89PNG"},             // lower-cased, not doubled
      {"path=\"c\", bmp=2", "c.png", "\x89PNG"},          // 2 is not BMP
      {"path=\"d\", bmp=1, jpeg=1", "d.jpg", "\xFF\xD8"}, // the later test wins
      {"path=\"e.jpeg\", jpeg=1", "e.jpeg.jpg", "\xFF\xD8"},
      {"path=\"f\", bmp=1, png=1", "f.png", "\x89PNG"},
      {"path=\"g\", webp=1", "g.webp", "RIFF"},
      {"path=\"h/i\", bmp=1", "h/i.bmp", "BM"},
      {"path=\"k.BMP\", bmp=1", "k.bmp", "BM"},          // 12 = 1 alone is BMP
      {"path=\"l\", bmp=1, png=0", "l.bmp", "BM"},        // 13 = 0 keeps it
      {"path=\"m\", bmp=1, webp=1", "m.webp", "RIFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FileGame g(std::string("  file ") + c.args + ", layer=\"p\"");
    fs::create_directories(g.Real("h"));
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
    EXPECT_EQ(g.Read(c.file).substr(0, strlen(c.magic)), c.magic);
    EXPECT_TRUE(g.game->fake.boxes.empty()) << BoxTexts(g.game->fake);
  }
}

TEST(FilesGame, PngAndLosslessWebpDecodeBackIdentical) {
  struct Case {
    const char* args;
    const char* file;
  } cases[] = {
      {"path=\"a\", quality=12", "a.png"},  // level 12 is 9
      {"path=\"w\", webp=1, quality=101", "w.webp"},
      {"path=\"x\", webp=1, quality=200", "x.webp"},  // clamped to lossless
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FileGame g(std::string("  file ") + c.args + ", layer=\"p\"");
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors() << BoxTexts(g.game->fake);
    const std::string bytes = g.Read(c.file);
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    if (strstr(c.file, ".png")) {
      int colorType = -1;
      ASSERT_TRUE(DecodePng(bytes, pixels, &colorType, &w, &h));
      EXPECT_EQ(colorType, PNG_COLOR_TYPE_RGB);  // the picture has no alpha
    } else {
      int iw = 0, ih = 0;
      uint8_t* out = WebPDecodeBGRA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &iw, &ih);
      ASSERT_NE(out, nullptr);
      w = static_cast<uint32_t>(iw);
      h = static_cast<uint32_t>(ih);
      pixels.resize(size_t{w} * h);
      memcpy(pixels.data(), out, pixels.size() * 4);
      WebPFree(out);
    }
    ASSERT_EQ(w, 3u);
    ASSERT_EQ(h, 2u);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(pixels[size_t(y) * 3 + x], Pic(x, y)) << x << "," << y;
  }
}

TEST(FilesGame, PngKeepsAlphaOnlyWithTheLayersFlag) {
  const uint8_t pixels[] = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
  for (int8_t alpha : {int8_t{0}, int8_t{1}}) {
    FileGame g("");
    ASSERT_NE(g_pngSave, nullptr);
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    ASSERT_EQ(g_pngSave(f, pixels, 2, 1, alpha, 5), 0);
    fclose(f);
    std::vector<uint32_t> out;
    int colorType = -1;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(DecodePng(std::string(data, size), out, &colorType, &w, &h));
    free(data);
    EXPECT_EQ(colorType, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(out[0], alpha ? 0x80030201u : 0xFF030201u);
    EXPECT_EQ(out[1], 0xFF060504u);
  }
}

namespace {

struct JpegInfo {
  bool baseline = false;
  uint16_t quant0[DCTSIZE2] = {};
};

// Reads the first quantisation table and the frame type with libjpeg.
bool ReadJpegInfo(const std::string& bytes, JpegInfo& info) {
  jpeg_decompress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  const bool ok = jpeg_read_header(&c, TRUE) == JPEG_HEADER_OK && c.quant_tbl_ptrs[0];
  if (ok) {
    info.baseline = !c.progressive_mode && c.data_precision == 8;
    for (int i = 0; i < DCTSIZE2; ++i) info.quant0[i] = c.quant_tbl_ptrs[0]->quantval[i];
  }
  jpeg_destroy_decompress(&c);
  return ok;
}

// libjpeg's own encoding of R, G, B rows at a quality: the reference the
// exporter's B, G, R, X rows must equal.
std::string RgbRowsJpeg(const std::vector<uint8_t>& bgra, int w, int h, int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      row[x * 3] = bgra[(size_t(y) * w + x) * 4 + 2];
      row[x * 3 + 1] = bgra[(size_t(y) * w + x) * 4 + 1];
      row[x * 3 + 2] = bgra[(size_t(y) * w + x) * 4];
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<char*>(buffer), size);
  free(buffer);
  return out;
}

}  // namespace

TEST(FilesGame, JpegIsBaselineAtTheClampedQualityAndEqualsRgbRows) {
  struct Case {
    const char* quality;
    int used;
  } cases[] = {{"", 90}, {", quality=0", 1}, {", quality=150", 100}, {", quality=55", 55}};
  std::vector<uint8_t> bgra;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (int k = 0; k < 4; ++k) bgra.push_back(static_cast<uint8_t>(Pic(x, y) >> (8 * k)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    FileGame g(std::string("  file path=\"j\", jpeg=1, layer=\"p\"") + c.quality);
    ASSERT_TRUE(g.Run()) << g.game->Errors() << BoxTexts(g.game->fake);
    const std::string file = g.Read("j.jpg");
    const std::string reference = RgbRowsJpeg(bgra, 3, 2, c.used);
    JpegInfo got, want;
    ASSERT_TRUE(ReadJpegInfo(file, got));
    ASSERT_TRUE(ReadJpegInfo(reference, want));
    EXPECT_TRUE(got.baseline);
    EXPECT_EQ(0, memcmp(got.quant0, want.quant0, sizeof got.quant0));
    EXPECT_EQ(file, reference);
  }
  // A larger picture with every kind of pixel: the row forms agree there too.
  std::vector<uint8_t> noise(37 * 19 * 4);
  uint32_t seed = 7;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  std::vector<uint8_t> file;
  ASSERT_TRUE(EncodeJpeg(noise.data(), 37, 19, 90, file));
  EXPECT_EQ(std::string(file.begin(), file.end()), RgbRowsJpeg(noise, 37, 19, 90));
}

TEST(FilesGame, FailedExportsKeepTheOldFileAndSaySo) {
  struct Case {
    const char* body;
    const char* file;  // the file that must stay as it was
    const char* box;   // part of the box text, "" for none
    uint32_t error;    // the report, 0 for none
  } cases[] = {
      {"  file path=\"old\", layer=\"missing\", bmp=1", "old.bmp", "", 101250},
      {"  file layer=\"p\", bmp=1", "old.bmp", "File Create Error.", 0},
      {"  file layer=\"p\"", "old.png", "[SavePNG] File Create Error.", 0},
      // The export runs before the same call makes the folder.
      {"  file path=\"new/old\", layer=\"p\", bmp=1, folder=\"new\", mkdir=1", "old.bmp", "File Create Error.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    FileGame g(c.body);
    std::ofstream(g.Real(c.file)) << "old bytes";
    EXPECT_FALSE(g.Run());
    EXPECT_EQ(g.Read(c.file), "old bytes");
    if (*c.box) {
      ASSERT_EQ(g.game->fake.boxes.size(), 1u) << BoxTexts(g.game->fake);
      EXPECT_NE(g.game->fake.boxes[0].text.find(c.box), std::string::npos) << BoxTexts(g.game->fake);
    } else {
      EXPECT_TRUE(g.game->fake.boxes.empty()) << BoxTexts(g.game->fake);
    }
    EXPECT_EQ(c.error ? g.game->HasError(c.error) : g.game->fake.errors.empty(), true) << g.game->Errors();
    EXPECT_EQ(g_quit.load(), c.error ? 1 : 0);
    g_quit.store(0);
    // Only the old file and the picture (and the debug log of a report): no
    // temporary left.
    std::vector<std::string> names = g.Names();
    std::erase(names, "debuglog.txt");
    EXPECT_EQ(names.size(), 2u);
  }
  // A layer without pixels is refused by every exporter.
  FileGame g("");
  LayerRecord empty{};
  std::ofstream(g.Real("old.bmp")) << "old bytes";
  const std::string old = "old";
  EXPECT_EQ(SaveBmp(empty, old + ".bmp"), -1);
  EXPECT_EQ(SaveJpeg(empty, old + ".bmp", 90), -1);
  EXPECT_EQ(SavePng(empty, old + ".bmp", 5), -1);
  EXPECT_EQ(SaveWebp(empty, old + ".bmp", 90), -1);
  EXPECT_EQ(g.Read("old.bmp"), "old bytes");
  ASSERT_EQ(g.game->fake.boxes.size(), 4u);
  EXPECT_EQ(g.game->fake.boxes[3].text, "[SaveWEBP] File Create Error.\r\n\r\nold.bmp");
}

namespace {

int32_t FailingPngSave(FILE*, const uint8_t*, int32_t, int32_t, int8_t, int32_t) { return -1; }

}  // namespace

// The encoders' own failures: libjpeg refusing a side over its limit,
// libwebp refusing one over 16383, the PNG encoder failing. Each leaves the
// old file and no temporary; the PNG failure does not end the game.
TEST(FilesGame, EncoderFailuresKeepTheOldFile) {
  FileGame g("");
  std::vector<uint8_t> pixels(size_t{65501} * 4, 0x40);
  LayerRecord wide{};
  wide.pixels = pixels.data();
  wide.width = 65501;
  wide.height = 1;
  LayerRecord small = wide;
  small.width = 3;
  std::ofstream(g.Real("old.jpg")) << "old bytes";
  std::ofstream(g.Real("old.webp")) << "old bytes";
  std::ofstream(g.Real("old.png")) << "old bytes";
  EXPECT_EQ(SaveJpeg(wide, "old.jpg", 90), -2);
  EXPECT_TRUE(g.game->fake.boxes.empty()) << BoxTexts(g.game->fake);
  LayerRecord webpWide = wide;
  webpWide.width = 16384;
  EXPECT_EQ(SaveWebp(webpWide, "old.webp", 90), -1);
  ASSERT_EQ(g.game->fake.boxes.size(), 1u);
  EXPECT_EQ(g.game->fake.boxes[0].caption, "<null>");
  const PngSaveFn real = g_pngSave;
  g_pngSave = FailingPngSave;
  EXPECT_EQ(SavePng(small, "old.png", 5), -1);
  g_pngSave = real;
  ASSERT_EQ(g.game->fake.boxes.size(), 2u);
  EXPECT_EQ(g.game->fake.boxes[1].text, "[SavePNG] Encode Error.\r\n\r\nold.png");
  EXPECT_EQ(g_quit.load(), 0);
  for (const char* f : {"old.jpg", "old.webp", "old.png"}) EXPECT_EQ(g.Read(f), "old bytes") << f;
  EXPECT_EQ(g.Names(), (std::vector<std::string>{"old.jpg", "old.png", "old.webp", "pic.bmp"}));
}

TEST(FilesGame, WebpWithoutItsModuleIsRefused) {
  FileGame g("  file path=\"w\", webp=1, layer=\"p\"");
  FreeCodecLibraries();  // the module goes, as on a machine without it
  EXPECT_FALSE(g.Run());
  EXPECT_FALSE(g.Exists("w.webp"));
  ASSERT_EQ(g.game->fake.boxes.size(), 1u);
  EXPECT_EQ(g.game->fake.boxes[0].caption, "<null>");
}

TEST(FilesGame, AWriteFailingAtAnyByteLeavesTheOldFile) {
  static int64_t budget = 0;
  for (int64_t at = 0; at < 78; at += 7) {
    SCOPED_TRACE(at);
    FileGame g("  file path=\"shot\", layer=\"p\", bmp=1");
    std::ofstream(g.Real("shot.bmp")) << "old bytes";
    budget = at;
    g_platform.fileWrite = [](int fd, const void* data, size_t n) -> int64_t {
      if (budget <= 0) {
        errno = ENOSPC;
        return -1;
      }
      const size_t take = std::min<size_t>(n, size_t(budget));
      budget -= int64_t(take);
      return ::write(fd, data, take);
    };
    EXPECT_FALSE(g.Run());
    EXPECT_EQ(g.Read("shot.bmp"), "old bytes");
    EXPECT_EQ(g.Names().size(), 2u);
    EXPECT_EQ(g.game->fake.boxes.size(), 1u);
  }
}

TEST(FilesGame, FileSteps) {
  FileGame g(
      "  file folder=\"save\", mkdir=1\n"
      "  file folder=\"a/b/c\", mkdir=1\n"
      "  file folder=\"\x95\x5c\", mkdir=1\n"
      "  file path=\"src.txt\", target=\"save/copy.txt\", copy=1\n"
      "  file path=\"save/copy2.txt\", target=\"save/copy.txt\", copy=1\n"
      "  file path=\"gone.txt\", delete=1\n"
      "  file folder=\"full\", delete=1\n"
      "  file folder=\"empty\", delete=1\n"
      "  file folder=\"c:/x\", mkdir=1\n"
      "  file path=\"Shots/Demo.PNG\", layer=\"p\"\n");
  g.folder->Write("src.txt", "new text");
  g.folder->Write("save/copy2.txt", "second");
  g.folder->Write("gone.txt", "x");
  g.folder->Write("full/keep.txt", "x");
  g.folder->Write("Shots/Demo.PNG", "old");
  fs::create_directories(g.Real("empty"));
  ASSERT_TRUE(g.Run()) << g.game->Errors() << BoxTexts(g.game->fake);
  EXPECT_TRUE(fs::is_directory(g.Real("save")));
  EXPECT_TRUE(fs::is_directory(g.Real("a/b/c")));
  EXPECT_TRUE(fs::is_directory(g.Real("表")));
  // The second copy replaced the first's target.
  EXPECT_EQ(g.Read("save/copy.txt"), "second");
  EXPECT_FALSE(g.Exists("gone.txt"));
  EXPECT_TRUE(g.Exists("full/keep.txt"));
  EXPECT_FALSE(g.Exists("empty"));
  EXPECT_FALSE(g.Exists("c:"));
  EXPECT_FALSE(g.Exists("c:/x"));
  EXPECT_EQ(g.Names("Shots"), std::vector<std::string>{"Demo.PNG"});
  EXPECT_EQ(g.Read("Shots/Demo.PNG").substr(0, 4), "\x89PNG");
  EXPECT_EQ(g.Names("save"), (std::vector<std::string>{"copy.txt", "copy2.txt"}));
}

TEST(FilesGame, PreloadRequests) {
  struct Case {
    const char* args;
    int32_t queued;
    uint8_t sse2;
  } cases[] = {
      {"preload=0", 0, 1}, {"preload=1", 1, 0 + 1}, {"preload=4", 1, 1}, {"preload=5", 0, 1},
      {"preload=4294967297", 0, 1}, {"preload=-1", 0, 1}, {"preload=2", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FileGame g(std::string("  file path=\"Pic/A.png\", ") + c.args);
    ClearPreloadQueue();
    g_allowSse2 = c.sse2;
    ASSERT_TRUE(g.Run()) << g.game->Errors();
    EXPECT_EQ(g_preloadQueue.count, c.queued);
    if (c.queued) {
      EXPECT_STREQ(g_preloadQueue.names[0], "pic\\a.png");
      EXPECT_EQ(g_preloadQueue.bank[0], c.args[8] - '1');
    }
    ClearPreloadQueue();
    g_allowSse2 = 1;
  }
  FileGame g("  file path=\"" + std::string(261, 'x') + "\", preload=1");
  ClearPreloadQueue();
  ASSERT_TRUE(g.Run());
  EXPECT_EQ(g_preloadQueue.count, 0);
}

TEST(FilesGame, QueryTable) {
  struct Case {
    const char* args;
    const char* target;  // r (int), f (float) or t (text)
    double want;
  } cases[] = {
      {"folder=\"sub\", exists=1", "r", 1},
      {"folder=\"none\", exists=1", "r", 0},
      {"file=\"pic.bmp\", exists=1", "f", 1},
      {"image=\"pic\", exists=1", "r", 1},  // an image without extension
      {"sound=\"pic\", exists=1", "r", 0},
      {"file=\"PIC.BMP\", size=1", "r", 2},
      {"file=\"sub\", size=1", "r", 0},
      {"file=\"none\", size=1", "r", 0},
      {"image=\"pic.bmp\", size=1", "r", 0},
      {"folder=\"none\", file=\"pic.bmp\", exists=1", "r", 1},  // the highest id names
      {"file=\"pic.bmp\", size=1, exists=1", "r", 1},            // the first flag wins
      {"file=\"sub\", program=1", "r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    FileGame g(std::string("  r = 7\n  f = 7\n  filequery ") + c.args + ", target=" + c.target);
    memset(g_extPriority, 0, sizeof g_extPriority);
    g_extPriority[0] = 1;  // .png, then .bmp
    g_extPriority[1] = 2;
    fs::create_directories(g.Real("sub"));
    ASSERT_TRUE(g.Run()) << g.game->Errors();
    if (*c.target == 'r') {
      EXPECT_EQ(g.game->Int(1001), int64_t(c.want));
    } else {
      EXPECT_EQ(g.game->Float(1002), c.want);
    }
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  }
  memset(g_extPriority, 0, sizeof g_extPriority);
  {
    // A text variable is refused (fatal); the text stays.
    FileGame g("  t = \"x\"\n  filequery file=\"pic.bmp\", exists=1, target=t");
    g.Run();
    EXPECT_TRUE(g.game->HasError(101140));
    EXPECT_EQ(g.game->Text(1003), "x");
    g_quit.store(0);
  }
  {
    // A name over 1023 bytes is not found.
    FileGame g("  r = 7\n  filequery folder=\"" + std::string(1024, 'a') + "\", exists=1, target=r");
    fs::create_directories(g.Real(std::string(200, 'a')));
    ASSERT_TRUE(g.Run()) << g.game->Errors();
    EXPECT_EQ(g.game->Int(1001), 0);
  }
}

namespace {

// Sets an environment variable for the scope (xdg-mime and the lookup of
// desktop entries read them).
struct EnvScope {
  std::string name;
  std::optional<std::string> old;
  EnvScope(const char* n, const std::string& value) : name(n) {
    if (const char* v = getenv(n)) old = v;
    setenv(n, value.c_str(), 1);
  }
  ~EnvScope() {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

std::string EngineForm(const std::string& real) {
  std::string s = real;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

}  // namespace

// The associated program through the desktop's own tools: a private desktop
// whose text/plain handler is a desktop entry of our own, its program on
// PATH; nothing else known.
TEST(FilesGame, AssociatedProgramTable) {
  TempFolder desk;
  const std::string viewer = desk.Write("bin/ktview", "#!/bin/sh\nexit 0\n");
  chmod(viewer.c_str(), 0755);
  desk.Write("data/applications/ktview.desktop",
             "[Desktop Entry]\nType=Application\nName=View\nExec=ktview %f\n");
  desk.Write("data/applications/mimeapps.list", "[Default Applications]\ntext/plain=ktview.desktop\n");
  desk.Write("config/empty", "");
  desk.Write("system/empty", "");
  const char* path = getenv("PATH");
  EnvScope p("PATH", desk.path + "/bin:" + (path ? path : "/usr/bin:/bin"));
  EnvScope dh("XDG_DATA_HOME", desk.path + "/data");
  EnvScope dd("XDG_DATA_DIRS", desk.path + "/system");
  EnvScope ch("XDG_CONFIG_HOME", desk.path + "/config");
  EnvScope cd("XDG_CONFIG_DIRS", desk.path + "/config");
  EnvScope de("XDG_CURRENT_DESKTOP", "");
  EnvScope ds("DESKTOP_SESSION", "");
  const std::string viewerEngine = EngineForm(fs::canonical(viewer).string());
  struct Case {
    const char* args;
    const char* target;  // r (int), f (float) or t (text)
    std::string text;    // t after
    int64_t r;           // r after
  } cases[] = {
      {"file=\"notes.TXT\", program=1", "t", viewerEngine, 7},  // the desktop's handler
      {"file=\"tool.sh\", program=1", "t", "", 7},              // replaced below: itself
      {"file=\"pic.bmp\", program=1", "t", "", 7},               // no handler
      {"file=\"none.txt\", program=1", "t", "", 7},              // missing
      {"file=\"sub\", program=1", "t", "", 7},                   // a folder
      {"file=\"notes.txt\", program=1", "r", "old", 0},          // numbers get 0
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.args);
    FileGame g(std::string("  r = 7\n  t = \"old\"\n  filequery ") + c.args + ", target=" + c.target);
    g.folder->Write("notes.txt", "plain words\n");
    const std::string tool = g.folder->Write("tool.sh", "#!/bin/sh\n");
    chmod(tool.c_str(), 0755);
    fs::create_directories(g.Real("sub"));
    if (strstr(c.args, "tool.sh")) c.text = EngineForm(fs::canonical(tool).string());
    ASSERT_TRUE(g.Run()) << g.game->Errors();
    EXPECT_EQ(g.game->Text(1003), c.text);
    EXPECT_EQ(g.game->Int(1001), c.r);
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  }
}
