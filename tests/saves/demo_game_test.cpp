// The demo game, run in-process: it saves its values and an image to a file
// and to a memory slot, loads them back into other variables and another
// layer, and checks them itself. Its three pictures are written by the image
// tests' writers with the pixels the demo checks, and decoded by the real
// decoder thread and PNG module.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/codecs.h"
#include "engine/enginecalls.h"
#include "engine/globals.h"
#include "engine/settings.h"
#include "engine/startup.h"
#include "gif_files.h"
#include "image_files.h"
#include "layer/decoders.h"
#include "save_files.h"
#include "save_game.h"
#include "platform/fs.h"
#include "script/loader.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"
#include "support/game_fixture.h"
#include "support/test_files.h"
#include "tools/ktasm/ktasm.h"

using namespace savefile;

TEST(SaveDemo, TheDemoSavesAndLoadsBack) {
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
    FreeMessageText();
    StopDecoderThread();
  }
  FreeCodecLibraries();
  TearDownGameState();
}
