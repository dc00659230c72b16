// The demo game, run in-process: it saves its values and an image to a file
// and to a memory slot, loads them back into other variables and another
// layer, and checks them itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/globals.h"
#include "engine/settings.h"
#include "engine/startup.h"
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
  // The pictures, on disk in the program folder, as the layer fixture's
  // test images: the mark is 64 x 64.
  ProgramFolder folder;
  folder.Write("sky.jpg", TestImage(200, 200));
  folder.Write("sun.png", TestImage(128, 128));
  folder.Write("mark.gif", TestImage(64, 64));
  FileReaderScope reader;
  // The program folder's set-up resets the settings: the save folder is
  // pointed at the test's folder again.
  snprintf(g_saveFolder, sizeof g_saveFolder, "%s\\", EnginePathFromReal(env.folder.path).c_str());
  {
    FakePlatform fake;
    LayerTreeFixture tree;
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
  }
  TearDownGameState();
}
