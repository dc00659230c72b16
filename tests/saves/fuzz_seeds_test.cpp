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

namespace {

void PutU32At(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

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
               "  savedata file=\"dump\"\n"
               "  savedata dno=1, layer=\"wide\", file=\"empty\"\n  savedata dno=2, layer=\"none\", file=\"empty\"\n");
    LayerRecord* r = CreateBlankLayerImage("W0/pic", 3, 2, 2, 0);
    for (int i = 0; i < 24; ++i) r->pixels[i] = static_cast<uint8_t>(i * 9);
    // Images of no pixels, as decoders give them.
    CreateBlankLayerImage("W0/wide", 16, 0, 3, 0);
    CreateBlankLayerImage("W0/none", 0, 0, 4, 0);
    ASSERT_TRUE(g.Run());
    ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
  }
  const Bytes all = env.Read("all.sd"), dump = env.Read("dump.sd"), empty = env.Read("empty.sd");
  // Hostile saves from the format: Snappy streams of 4 KB whose length words
  // state 4 GB (an entry, a group member, a slot of a Snappy dump) or 100 MB
  // (beyond the fuzzer's bound, below its malloc limit), a
  // deflated variable entry of 41 MB of zeros (beyond what a variable entry
  // may hold), a variable of type 7, and a record numbered 0xFFFFFFFF that
  // a rewrite walks into.
  const Bytes lie = SnappyStating(0xFFFFFFF0u, 4096);
  const Bytes stating4G = Compose({{1, Entry(0, 1000, lie, 0xFFFFFFF0u)}});
  const Bytes stating100M = Compose({{1, Entry(0, 1000, SnappyStating(100u << 20, 4096), 100u << 20)}});
  const Bytes memberStating4G = Compose({{1, Entry(2, 0, Entry(0, 1000, lie, 0xFFFFFFF0u), 0)}});
  const Bytes dumpStating4G = Compose({{1024, SlotDumpOf(0xFFFFFFF0u, lie)}});
  const Bytes deflated41M = Compose({{1, Entry(0, 1000, Deflate(Bytes(41u << 20, 0), 9), 41u << 20)}});
  Bytes type7Payload;
  for (uint32_t v : {7u, 0u, 8u}) PutU32(type7Payload, v);
  type7Payload.resize(type7Payload.size() + 8, 0);
  const Bytes type7 = Compose({{1, VariableEntry(1000, type7Payload)}});
  Bytes badNumber = Compose({{1, VariableEntry(1000, IntPayload({1}, {}))}, {2, VariableEntry(1000, IntPayload({2}, {}))}});
  PutU32At(badNumber, 4112 + 4 + U32(badNumber, 4112 + 8) + 12, 0xFFFFFFFFu);
  PutU32At(badNumber, 16 + 4, 0);
  struct Seed {
    const char* name;
    uint8_t mode;
    uint16_t d;
    uint8_t target;
    uint8_t slot;
    const Bytes& bytes;
    uint8_t codecs = 0;  // bit 0 variables in deflate, bit 1 the dump in Snappy
  } seeds[] = {
      {"int_element", 0, 0, 0, 0, all},
      {"int_whole", 0, 1, 1, 0, all},
      {"double_whole", 0, 2, 3, 0, all},
      {"text_whole", 0, 3, 5, 1, all},
      {"group", 0, 4, 8, 0, all},
      {"layer", 0, 5, 6, 0, all},
      {"layer_set", 0, 5, 7, 1, all},
      {"slot_dump", 0, 1023, 8, 0, dump},
      {"append", 1, 9, 0, 0, all},
      {"rewrite", 1, 1, 0, 0, all},
      {"layer_16x0", 0, 0, 6, 0, empty},
      {"layer_0x0", 0, 1, 7, 1, empty},
      {"snappy_stating_4g", 0, 0, 0, 0, stating4G},
      {"snappy_stating_100m", 0, 0, 0, 0, stating100M},
      {"group_member_stating_4g", 0, 0, 8, 0, memberStating4G},
      {"snappy_dump_stating_4g", 0, 1023, 8, 0, dumpStating4G, 2},
      {"deflated_variable_41m", 0, 0, 0, 0, deflated41M, 1},
      {"type_7", 0, 0, 0, 1, type7},
      {"rewrite_dno_ffffffff", 1, 0, 0, 0, badNumber},
  };
  for (const Seed& s : seeds) {
    Bytes b = {s.mode, static_cast<uint8_t>(s.d), static_cast<uint8_t>(s.d >> 8), s.target, s.slot, s.codecs, 0, 0};
    b.insert(b.end(), s.bytes.begin(), s.bytes.end());
    std::ofstream f(std::string(out) + "/" + s.name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  TearDownGameState();
}
