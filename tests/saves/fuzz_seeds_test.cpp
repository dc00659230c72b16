// Writes the save loader fuzzer's seeds (fuzz/seeds/save_loader) with the
// save code itself, when KESTREL_SAVE_SEEDS names the folder to write them
// to; otherwise it does nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/tree.h"
#include "layer/layer.h"
#include "save_game.h"
#include "script/variables.h"

using namespace savefile;

TEST(SaveFuzzSeeds, WrittenByTheSaveCode) {
  const char* out = getenv("KESTREL_SAVE_SEEDS");
  if (!out) GTEST_SKIP() << "set KESTREL_SAVE_SEEDS to a folder to write the seeds";
  SaveEnv env;
  {
    // The fuzzer's variables: 1000 int, 1001 int 2 x 3, 1002 double, 1003
    // double 2 x 3, 1004 text, 1005 text 2 x 3.
    SaveGame g("var 1000 int global as a\nvar 1001 int global dims 2 3 as b\nvar 1002 float global as c\n"
               "var 1003 float global dims 2 3 as d\nvar 1004 text global as e\nvar 1005 text global dims 2 3 as f\n",
               "  a = 5\n  b[1][2] = 7\n  c = 1.5\n  d[0][1] = -2.0\n  e = \"seed\"\n  f[1][0] = \"\x95\x5c\"\n"
               "  savedata dno=1, var=a\n  savedata dno=2, var=@b\n  savedata dno=3, var=@d\n"
               "  savedata dno=4, var=@f\n  savedata dno=5, int1=1\n  savedata dno=6, layer=\"pic\"\n"
               "  savedata file=\"all\"\n"
               "  savedata dno=1, var=a, slot=0\n  savedata dno=2, var=c, slot=1\n  savedata slot=99999, file=\"dump\"\n"
               "  savedata file=\"dump\"\n");
    LayerRecord* r = CreateBlankLayerImage("W0/pic", 3, 2, 2, 0);
    for (int i = 0; i < 24; ++i) r->pixels[i] = static_cast<uint8_t>(i * 9);
    ASSERT_TRUE(g.Run());
    ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
  }
  const Bytes all = env.Read("all.sd"), dump = env.Read("dump.sd");
  struct Seed {
    const char* name;
    uint8_t mode;
    uint16_t d;
    uint8_t target;
    uint8_t slot;
    const Bytes& bytes;
  } seeds[] = {
      {"int_element", 0, 0, 0, 0, all},    {"int_whole", 0, 1, 1, 0, all},     {"double_whole", 0, 2, 3, 0, all},
      {"text_whole", 0, 3, 5, 1, all},     {"group", 0, 4, 8, 0, all},         {"layer", 0, 5, 6, 0, all},
      {"layer_set", 0, 5, 7, 1, all},      {"slot_dump", 0, 1023, 8, 0, dump}, {"append", 1, 9, 0, 0, all},
      {"rewrite", 1, 1, 0, 0, all},
  };
  for (const Seed& s : seeds) {
    Bytes b = {s.mode, static_cast<uint8_t>(s.d), static_cast<uint8_t>(s.d >> 8), s.target, s.slot, 0, 0, 0};
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    std::ofstream f(std::string(out) + "/" + s.name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  TearDownGameState();
}
