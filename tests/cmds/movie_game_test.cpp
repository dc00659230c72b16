// Layer movies in assembled games on the fake clock: the frames a play puts
// into its layer as the clock moves, the end, the errors and the queries,
// and the faults of stopping, replacing and deleting under a playing movie.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/mainloop.h"
#include "cmd_game.h"
#include "core/globals.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "media/layermovie.h"
#include "media/texts.h"
#include "media/windowvideo.h"
#include "platform/text.h"
#include "script/cmd_common.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"
#include "tools/ktclip/clip.h"

namespace fs = std::filesystem;

namespace {

const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global dims 9 as n\n"
    "var 1002 text global as t\n";

std::string ReadReal(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A game whose program folder (and current folder) is a temporary folder
// holding the movie library and the clips; "movie.3" (50 x 30) and "small"
// (20 x 10) and "big" (80 x 40) are layers with test pictures.
struct MovieGame {
  explicit MovieGame(const std::string& body, const char* library = "OgvLib.dll") {
    const fs::path bin = fs::current_path();
    folder = std::make_unique<ProgramFolder>();
    if (library) fs::copy_file(bin / library, fs::path(folder->dir.path) / "OgvLib.dll");
    for (const char* clip : {"ogg30.ogv", "headers.ogv", "demo.ogv", "ogg30silent.ogv"}) {
      folder->Write(clip, ReadReal(bin / "../clips" / clip));
    }
    folder->Write("pic.bmp", TestImage(50, 30));
    folder->Write("small.bmp", TestImage(20, 10));
    folder->Write("big.bmp", TestImage(80, 40));
    folder->Write("letter.ogv", "This is a letter, not a movie.\n");
    folder->Write("short.mpg", std::string("\0\0\1\xBA", 4));
    folder->Write("one.mpg", std::string("\0\0\1\xBA\x21\0\0", 7));
    folder->Write("two.mpg", std::string("\0\0\1\xBA\x44\0\0", 7));
    folder->Write("es.mpg", std::string("\0\0\1\xB3\x20\0\0", 7));
    game = std::make_unique<CmdGame>(kVars,
                                     "  layer path=\"movie.3\", z=1, image=\"pic.bmp\"\n"
                                     "  layer path=\"small\", z=2, image=\"small.bmp\"\n"
                                     "  layer path=\"big\", z=3, image=\"big.bmp\"\n" +
                                         body + "\n  after = 1\n",
                                     std::map<std::string, std::string>{{"packed.ogv", ReadReal(bin / "../clips/ogg30.ogv")}});
  }
  ~MovieGame() {
    game.reset();
    StopLayerMovie();
    g_movieLayer = nullptr;
    g_moviePlaying = 0;
    folder.reset();
  }
  bool Run() {
    if (!game->started) return false;
    game->Frames(1, 0);
    return game->Int(1000) == 1;
  }
  // One frame step `ms` after the last: the pump, then the scripts.
  void Step(uint32_t ms) {
    game->fake.Advance(ms);
    PumpLayerMovie();
    game->Frames(1, 0);
  }
  LayerRecord* Layer(const char* path = "W0/movie.3") const { return tree.Record(path); }
  int32_t Code(const char* path = "W0/movie.3") const {
    const LayerRecord* r = Layer(path);
    return r ? ktclip::ReadCode(r->pixels, r->width, r->height, r->width * 4) : -2;
  }
  std::unique_ptr<ProgramFolder> folder;
  FileReaderScope reader;
  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

TEST(LayerMovie, FramesFollowTheClockAndTheLayerKeepsTheLast) {
  MovieGame g("  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\"");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
  EXPECT_TRUE(g.game->fake.boxes.empty()) << g.game->fake.boxes[0].text;
  ASSERT_EQ(g_moviePlaying, 1);
  EXPECT_TRUE(g_ogvModule.IsLoaded());
  EXPECT_EQ(g_movieFrameCount, 45);
  EXPECT_EQ(g.Code(), 0);
  g.Step(500);
  EXPECT_EQ(g.Code(), 15);
  g.Step(500);
  EXPECT_EQ(g.Code(), 30);
  // A step 400 ms late skips 12 frames.
  g.Step(400);
  EXPECT_EQ(g.Code(), 42);
  g.Step(67);
  EXPECT_EQ(g.Code(), 44);
  EXPECT_EQ(g_moviePlaying, 1);
  g.Step(33);
  EXPECT_EQ(g_moviePlaying, 0);
  EXPECT_EQ(g_movieLayer, nullptr);
  EXPECT_FALSE(g_ogvModule.IsLoaded());
  EXPECT_EQ(g.Code(), 44);
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

TEST(LayerMovie, StartsAndErrors) {
  struct Case {
    const char* name;
    const char* body;
    const char* library;
    bool plays;
    uint32_t error;  // 0: none
    bool libraryBox;
    const char* why = nullptr;  // the debug log's reason for a movie that does not open
  } cases[] = {
      {"0 frames: stops at the first step", "  theoraplay path=\"movie\", num=3, file=\"headers.ogv\"", "OgvLib.dll",
       true, 0, false, media_text::kMovieWhyDamaged},
      {"not a movie: stops at the first step", "  theoraplay path=\"movie\", num=3, file=\"letter.ogv\"",
       "OgvLib.dll", true, 0, false, media_text::kMovieWhyNotAMovie},
      {"no library", "  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\"", nullptr, false, 0, true},
      {"library without an entry", "  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\"", "stubs/ogvlib_stub.so",
       false, 0, true},
      {"missing file", "  theoraplay path=\"movie\", num=3, file=\"none.ogv\"", "OgvLib.dll", false, 0, false},
      {"only in a pack", "  theoraplay path=\"movie\", num=3, file=\"packed.ogv\"", "OgvLib.dll", false, 0, false},
      {"missing layer", "  theoraplay path=\"nothing\", file=\"ogg30.ogv\"", "OgvLib.dll", false, 101250, false},
      {"no layer named: plays into none", "  theoraplay file=\"OGG30.OGV\"", "OgvLib.dll", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MovieGame g(c.body, c.library);
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    EXPECT_EQ(g.Run(), c.error == 0);
    EXPECT_EQ(g_moviePlaying, c.plays ? 1 : 0);
    EXPECT_EQ(g.game->HasError(c.error), c.error != 0) << g.game->Errors();
    if (c.error == 0) {
      EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    } else {
      // A missing layer says so (the number's own text speaks of a layer to
      // share).
      char expected[256];
      snprintf(expected, sizeof expected, layer_text::kNoLayerText, CommandName(73), "W0/nothing");
      ASSERT_FALSE(g.game->fake.errors.empty());
      EXPECT_NE(g.game->fake.errors.back().message.find(expected), std::string::npos)
          << Cp932ToUtf8Lossy(g.game->fake.errors.back().message);
    }
    ASSERT_EQ(g.game->fake.boxes.size(), c.libraryBox ? 1u : 0u);
    if (c.libraryBox) {
      EXPECT_EQ(g.game->fake.boxes[0].text, media_text::kMovieLibraryFailed);
    }
    // A movie that does not open is one line in the debug log, with its
    // name and why; nothing else writes there.
    const std::string log = ReadReal(fs::path(g.folder->dir.path) / "debuglog.txt");
    if (c.why) {
      const char* name = strstr(c.body, "file=\"") + 6;
      char line[512];
      snprintf(line, sizeof line, media_text::kMovieOpenFailed, std::string(name, strchr(name, '"')).c_str(), c.why);
      EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << log;
      EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    } else {
      const std::string lead(media_text::kMovieOpenFailed, strchr(media_text::kMovieOpenFailed, '%'));
      EXPECT_EQ(log.find(lead), std::string::npos) << log;
    }
    if (c.plays) {
      g.Step(16);
      EXPECT_EQ(g_moviePlaying, c.why ? 0 : 1);
    }
  }
}

TEST(LayerMovie, Queries) {
  MovieGame g(
      "  theoraquery sample=1, target=n[0]\n"
      "  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\", height=77\n"
      "  theoraquery height=1, target=n[1]\n"
      "  theoraquery volume=1, target=n[2]\n"
      "  theoraquery kind=\"one.mpg\", target=n[3]\n"
      "  theoraquery kind=\"TWO.MPG\", target=n[4]\n"
      "  theoraquery kind=\"es.mpg\", target=n[5]\n"
      "  theoraquery kind=\"missing.mpg\", target=n[6]\n"
      "  theoraquery kind=\"short.mpg\", target=n[7]\n"
      "  argsonly76\n"
      "  label again\n"
      "  theoraquery sample=1, target=n[0]\n"
      "  theoraquery playing=1, target=n[8]\n"
      "  page 0\n"
      "  goto again");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  g.game->Frames(1, 0);
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  const int64_t expect[9] = {0, 77, 256, 1, 2, 255, 0, 255, 0};
  for (int i = 1; i < 9; ++i) EXPECT_EQ(g.game->Int(1001, i), expect[i]) << "query " << i;
  // Query 0 answers the window video's flag, not the layer movie's.
  g_videoPlaying = 1;
  g.Step(16);
  EXPECT_EQ(g.game->Int(1001, 8), 1);
  g_videoPlaying = 0;
  EXPECT_EQ(g_videoRect.height, 77);
  // Without output the sample position follows the picture's ticks.
  g.Step(500);
  EXPECT_EQ(g.game->Int(1001, 0), 15 * 44100 / 30);
  g.Step(1100);
  EXPECT_EQ(g_moviePlaying, 0);
  g.Step(16);
  EXPECT_EQ(g.game->Int(1001, 0), 0);
}

// The copy takes the part both the frame and the layer have, each at its
// own row size: a smaller layer gets its corner, a larger one keeps the
// rest of its picture.
TEST(LayerMovie, TheCopyFitsTheLayer) {
  for (const char* path : {"small", "big"}) {
    SCOPED_TRACE(path);
    MovieGame g(std::string("  theoraplay path=\"") + path + "\", file=\"ogg30.ogv\"");
    ASSERT_TRUE(g.Run()) << g.game->Errors();
    g.Step(300);
    const std::string full = std::string("W0/") + path;
    const LayerRecord* r = g.Layer(full.c_str());
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(g_movieFrameBuffer);
    const int32_t w = std::min(r->width, 50), h = std::min(r->height, 30);
    for (int32_t y = 0; y < r->height; ++y) {
      for (int32_t x = 0; x < r->width; ++x) {
        uint32_t got;
        memcpy(&got, r->pixels + (static_cast<size_t>(y) * r->width + x) * 4, 4);
        uint32_t want;
        if (x < w && y < h) {
          memcpy(&want, g_movieFrameBuffer + (static_cast<size_t>(y) * 50 + x) * 4, 4);
        } else {
          want = TestImagePixel(x, y);
        }
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
  }
}

// A second play while a movie plays stops the first (its handles, sound
// and buffers) before the library is loaded again.
TEST(LayerMovie, APlayReplacesAPlayingMovie) {
  MovieGame g(
      "  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\"\n"
      "  page 0\n"
      "  theoraplay path=\"big\", file=\"demo.ogv\"");
  ASSERT_TRUE(g.game->started);
  g.game->Frames(1, 0);
  ASSERT_EQ(g_moviePlaying, 1);
  g.Step(200);
  EXPECT_EQ(g.Code(), 6);
  g.Step(100);
  ASSERT_EQ(g_moviePlaying, 1);
  EXPECT_EQ(g_movieWidth, 160);
  EXPECT_EQ(g_movieLayer, g.tree.Node("W0/big"));
  EXPECT_EQ(g_movieFrameCount, 60);
  // The second movie started in the frame of the first step.
  g.Step(1000);
  EXPECT_EQ(g.Code("W0/big"), 33);
  EXPECT_EQ(g.Code(), 6);  // the first layer kept its last frame
}

// Stopping without a movie, twice, and after the end touches no entry of a
// library that is not loaded.
TEST(LayerMovie, StopsWithoutAMovie) {
  MovieGame g(
      "  theorastop\n"
      "  theorastop\n"
      "  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\"\n"
      "  theorastop\n"
      "  theorastop\n"
      "  theoraquery sample=1, target=n[0]");
  ASSERT_TRUE(g.Run()) << g.game->Errors();
  EXPECT_EQ(g_moviePlaying, 0);
  EXPECT_FALSE(g_ogvModule.IsLoaded());
  EXPECT_EQ(g_ogv.m_decodeframe, nullptr);
  g.Step(100);
  EXPECT_EQ(g.game->Int(1001, 0), 0);
}

// Deleting the movie's layer (command 3) while it plays: the movie goes on
// without writing into the freed layer.
TEST(LayerMovie, DeletingTheLayerLeavesNoDanglingTarget) {
  MovieGame g(
      "  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\"\n"
      "  page 0\n"
      "  layerdelete path=\"movie\", num=3");
  ASSERT_TRUE(g.game->started);
  g.game->Frames(1, 0);
  ASSERT_NE(g_movieLayer, nullptr);
  g.Step(100);
  EXPECT_EQ(g.Layer(), nullptr);
  EXPECT_EQ(g_movieLayer, nullptr);
  EXPECT_EQ(g_moviePlaying, 1);
  g.Step(100);
  g.Step(2000);
  EXPECT_EQ(g_moviePlaying, 0);
}

// A frame buffer that cannot be made: its box, and the movie ends at its
// next step instead of the library writing through missing rows.
TEST(LayerMovie, AFailedFrameBufferEndsTheMovie) {
  MovieGame g("  theoraplay path=\"movie\", num=3, file=\"ogg30.ogv\"");
  ASSERT_TRUE(g.Run());
  ASSERT_EQ(g_moviePlaying, 1);
  ResizeMovieFrame(nullptr, 9000, 9000);
  ASSERT_EQ(g.game->fake.boxes.size(), 1u);
  EXPECT_EQ(g_movieRows, nullptr);
  EXPECT_EQ(g_movieFrameBuffer, nullptr);
  const int32_t before = g.Code();
  g.Step(100);
  EXPECT_EQ(g.Code(), before);
  g.Step(16);
  EXPECT_EQ(g_moviePlaying, 0);
}

TEST(LayerMovie, MemoryReadsStayInsideTheFile) {
  static uint8_t bytes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  g_movieFileData = bytes;
  g_movieFileSize = 10;
  struct Case {
    int32_t offset, length, expect;
    uint8_t first;
  } cases[] = {{0, 4, 4, 0},      {8, 4, 2, 8},   {10, 4, 0, 0xEE}, {11, 1, 0, 0xEE},
               {-1, 4, 0, 0xEE}, {INT32_MAX, INT32_MAX, 0, 0xEE}, {5, INT32_MAX, 5, 5}, {3, 0, 0, 0xEE},
               {3, -5, 0, 0xEE}};
  for (const Case& c : cases) {
    uint8_t out[16];
    memset(out, 0xEE, sizeof out);
    const int32_t want = c.length > 0 ? std::min(c.length, 16) : c.length;
    EXPECT_EQ(MovieMemRead(bytes, out, c.offset, want), c.expect) << c.offset << "+" << c.length;
    EXPECT_EQ(out[0], c.first) << c.offset << "+" << c.length;
  }
  EXPECT_EQ(MovieMemRead(bytes + 1, nullptr, 0, 4), 0);
  g_movieFileData = nullptr;
  g_movieFileSize = 0;
}

TEST(LayerMovie, FrameBufferRowsAndEmptySizes) {
  FakePlatform fake;
  ASSERT_EQ(AllocMovieFrame(4, 3), 0);
  EXPECT_EQ(GetMovieRow(nullptr, 2), g_movieFrameBuffer + 2 * 16);
  // A height below 1 frees the rows once and forgets them.
  EXPECT_EQ(AllocMovieFrame(4, 0), 0);
  EXPECT_EQ(g_movieRows, nullptr);
  EXPECT_EQ(AllocMovieFrame(4, 0), 0);
  EXPECT_EQ(AllocMovieFrame(5, -1), 0);
  ASSERT_EQ(AllocMovieFrame(2, 2), 0);
  for (int32_t y : {-1, 2, INT32_MAX}) EXPECT_EQ(GetMovieRow(nullptr, y), nullptr) << y;
  EXPECT_TRUE(fake.boxes.empty());
  EXPECT_EQ(AllocMovieFrame(0, 5), -1);
  EXPECT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(GetMovieRow(nullptr, 0), nullptr);
  StopLayerMovie();
}

}  // namespace
