// The demo game, run in-process: it saves its values and an image to a file
// and to a memory slot, loads them back into other variables and another
// layer, and checks them itself. Its three pictures are written by the image
// tests' writers with the pixels the demo checks, and decoded by the real
// decoder thread and PNG module.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/startup.h"
#include "core/codecs.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/settings.h"
#include "gif_files.h"
#include "image_files.h"
#include "layer/decoders.h"
#include "platform/fs.h"
#include "save_files.h"
#include "save_game.h"
#include "script/loader.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"
#include "support/game_fixture.h"
#include "support/test_files.h"
#include "tools/ktasm/ktasm.h"

using namespace savefile;

namespace {

// Runs the demo for 20 frames on the fake clock with no error reported, then
// calls `check` while its layers and save folder still exist.
void RunDemo(const std::function<void(const SaveEnv&, const LayerTreeFixture&)>& check) {
  std::ifstream in(KESTREL_DEMO_SOURCE, std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  ktasm::Result r = ktasm::AssembleText(source.str(), {}, "main.kas");
  ASSERT_TRUE(r.ok()) << r.ErrorText();
  SaveEnv env;
  // The codec modules are bound from the build's bin folder before the
  // program folder moves.
  g_programFolder[0] = 0;
  ASSERT_EQ(LoadCodecLibraries(), 0);
  // The pictures, on disk in the program folder: a 640 x 480 sky, a sun
  // whose centre is orange at alpha 0.85 and whose corner is transparent,
  // and a 64 x 64 mark with a red square on white.
  ProgramFolder folder;
  JpegPicture sky;
  sky.width = 640;
  sky.height = 480;
  folder.Write("sky.jpg", WriteJpeg(sky));
  std::vector<uint32_t> sun(128 * 128, 0x00000000u);
  for (int32_t y = 8; y < 120; ++y) {
    for (int32_t x = 8; x < 120; ++x) sun[static_cast<size_t>(y) * 128 + x] = 0xD9FFA000u;
  }
  folder.Write("sun.png", WritePng(128, 128, sun, true));
  GifPicture mark;
  mark.screenWidth = mark.screenHeight = 64;
  mark.globalPalette = {0xFFFFFF, 0xFF0000};
  GifPictureFrame frame;
  frame.width = frame.height = 64;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) frame.indexes.push_back(x >= 16 && x <= 48 && y >= 16 && y <= 48 ? 1 : 0);
  }
  mark.images = {frame};
  folder.Write("mark.gif", WriteGif(mark));
  FileReaderScope reader;
  // The program folder's set-up resets the settings: the save folder is
  // pointed at the test's folder again.
  snprintf(g_saveFolder, sizeof g_saveFolder, "%s\\", EnginePathFromReal(env.folder.path).c_str());
  {
    FakePlatform fake;
    LayerTreeFixture tree;
    // The layer fixture's test decoder gives way to the real decoder thread.
    ResetEngineCalls();
    g_locksReady.store(1);
    StartDecoderThread();
    ResetErrorState();
    InitEngineCore();
    RegisteredGame game(r.files);
    ASSERT_EQ(StartSystemTask(), 0);
    for (int i = 0; i < 20 && !g_quit.load(); ++i) {
      RunTaskPasses();
      fake.Advance(16);
    }
    for (const RecordedError& e : fake.errors) ADD_FAILURE() << e.number << " " << e.message;
    check(env, tree);
    FreeMessageText();
    StopDecoderThread();
  }
  FreeCodecLibraries();
  TearDownGameState();
}

// What one pixel of the demo's line shows, from the colours it draws with:
// the dark shadow, the white outline, the text's gold-to-orange gradient.
enum class Ink { None, Shadow, Outline, Text, Other };

Ink InkAt(const LayerRecord* rec, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= rec->width || y >= rec->height) return Ink::None;
  const uint32_t p = PixelAt(rec, x, y);
  if (p >> 24 == 0) return Ink::None;
  if (p >> 24 != 0xFF) return Ink::Other;
  const uint32_t rgb = p & 0xFFFFFF, green = (p >> 8) & 0xFF;
  if (rgb == 0x202040) return Ink::Shadow;
  if (rgb == 0xFFFFFF) return Ink::Outline;
  if ((rgb & 0xFF00FF) == 0xFF0000 && green >= 0x40 && green <= 0xE0) return Ink::Text;
  return Ink::Other;
}

}  // namespace

TEST(SaveDemo, TheDemoSavesAndLoadsBack) {
  RunDemo([](const SaveEnv& env, const LayerTreeFixture& tree) {
    EXPECT_EQ(GetVarElementInt(1006, 0), 10);
    EXPECT_STREQ(GetVarElementString(1007, 0), "oeoe5eoeoe");
    EXPECT_EQ(GetVarElementInt(1008, 1 * 4 + 2), 20);
    EXPECT_EQ(GetVarElementInt(1009, 0), 7);
    EXPECT_EQ(GetVarElementInt(1010, 0), 3);
    const LayerRecord* copy = tree.Record("W0/copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->width, 64);
    EXPECT_EQ(copy->height, 64);
    File f;
    ASSERT_EQ(Parse(env.Read("demo.sd"), f), "");
    EXPECT_EQ(f.records.size(), 5u);
  });
}

// The line is drawn unsmoothed and laid over, so every pixel is exactly one
// pass's colour: the text's glyphs on top, the outline (the glyphs moved 2 px
// each way) under them, the shadow (moved 3 px right, down and both) below.
TEST(SaveDemo, TheDemoDrawsItsLineWithShadowAndOutline) {
  RunDemo([](const SaveEnv&, const LayerTreeFixture& tree) {
    const LayerRecord* rec = tree.Record("W0/title");
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->pixels, nullptr);
    EXPECT_EQ(rec->hasAlpha, 1);
    int32_t count[5] = {};
    int32_t left = rec->width, top = rec->height, right = -1, bottom = -1;  // the text's ink
    int32_t inkLeft = rec->width, inkTop = rec->height, inkRight = -1, inkBottom = -1;  // any ink
    for (int32_t y = 0; y < rec->height; ++y) {
      for (int32_t x = 0; x < rec->width; ++x) {
        const Ink ink = InkAt(rec, x, y);
        ++count[static_cast<int32_t>(ink)];
        if (ink == Ink::None) continue;
        inkLeft = std::min(inkLeft, x);
        inkTop = std::min(inkTop, y);
        inkRight = std::max(inkRight, x);
        inkBottom = std::max(inkBottom, y);
        if (ink != Ink::Text) continue;
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
    }
    // Every pixel is paper or one of the three colours; the line drew ink
    // in each, and the text lies in the boxes drawn from (4, 4).
    EXPECT_EQ(count[static_cast<int32_t>(Ink::Other)], 0);
    EXPECT_GT(count[static_cast<int32_t>(Ink::Text)], 500);
    EXPECT_GT(count[static_cast<int32_t>(Ink::Outline)], 500);
    EXPECT_GT(count[static_cast<int32_t>(Ink::Shadow)], 100);
    ASSERT_GE(right, 0);
    EXPECT_GE(left, 4);
    EXPECT_GE(top, 4);
    EXPECT_LT(bottom, 4 + 32);
    EXPECT_GT(right, 4 + 9 * 32);  // ten full-width characters
    // The gradient runs gold at the top to orange at the bottom.
    auto green = [rec](int32_t x, int32_t y) { return (PixelAt(rec, x, y) >> 8) & 0xFF; };
    uint32_t topGreen = 0, bottomGreen = 0xFF;
    for (int32_t x = left; x <= right; ++x) {
      if (InkAt(rec, x, top) == Ink::Text) topGreen = std::max(topGreen, green(x, top));
      if (InkAt(rec, x, bottom) == Ink::Text) bottomGreen = std::min(bottomGreen, green(x, bottom));
    }
    EXPECT_GT(topGreen, bottomGreen);
    // The outline reaches exactly 2 px beyond the text on the left and at
    // the top; the shadow exactly 3 px beyond it on the right and below.
    EXPECT_EQ(inkLeft, left - 2);
    EXPECT_EQ(inkTop, top - 2);
    EXPECT_EQ(inkRight, right + 3);
    EXPECT_EQ(inkBottom, bottom + 3);
    for (int32_t y = top; y <= bottom; ++y) {
      int32_t first = -1, last = -1;
      for (int32_t x = left; x <= right; ++x) {
        if (InkAt(rec, x, y) != Ink::Text) continue;
        if (first < 0) first = x;
        last = x;
      }
      if (first < 0) continue;
      // Left of a row's first text pixel, the outline 2 px away; right of
      // its last, the outline 2 px away (the outline is drawn over the
      // shadow).
      EXPECT_EQ(InkAt(rec, first - 2, y), Ink::Outline) << first << "," << y;
      EXPECT_EQ(InkAt(rec, last + 2, y), Ink::Outline) << last << "," << y;
    }
    for (int32_t x = left; x <= right; ++x) {
      int32_t first = -1, last = -1;
      for (int32_t y = top; y <= bottom; ++y) {
        if (InkAt(rec, x, y) != Ink::Text) continue;
        if (first < 0) first = y;
        last = y;
      }
      if (first < 0) continue;
      EXPECT_EQ(InkAt(rec, x, first - 2), Ink::Outline) << x << "," << first;
      EXPECT_EQ(InkAt(rec, x, last + 2), Ink::Outline) << x << "," << last;
    }
    // The text pixel furthest right and down: 3 px right and down of it only
    // the shadow can reach (the outline moves along one axis, and no text
    // lies further).
    int32_t cornerX = -1, cornerY = -1;
    for (int32_t y = top; y <= bottom; ++y) {
      for (int32_t x = left; x <= right; ++x) {
        if (InkAt(rec, x, y) == Ink::Text && x + y > cornerX + cornerY) {
          cornerX = x;
          cornerY = y;
        }
      }
    }
    EXPECT_EQ(InkAt(rec, cornerX + 3, cornerY + 3), Ink::Shadow) << cornerX << "," << cornerY;
    EXPECT_EQ(InkAt(rec, rec->width - 1, 0), Ink::None);
  });
}
