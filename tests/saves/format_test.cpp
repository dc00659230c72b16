// Files written by the save command, read back by the test's own reader:
// header, table, record order, every entry header and every payload after
// decompression, against payloads composed here. And the other way: files
// composed here load through the load command.
#include <gtest/gtest.h>

#include <cstring>

#include "core/tree.h"
#include "gamedata/saves.h"
#include "layer/layer.h"
#include "save_game.h"

using namespace savefile;

namespace {

// Group 2 holds two int variables and one text variable; group 3's int shows that other groups
// stay out of the group record.
const char* kVars =
    "var 1000 int global as n\n"
    "var 1001 int global dims 2 3 as grid\n"
    "var 1002 float global as f\n"
    "var 1003 text global dims 2 as t\n"
    "var 1010 int global group=2 as g1\n"
    "var 1011 int global group=2 dims 2 as g2\n"
    "var 1012 text global group=2 as gt\n"
    "var 1013 int global group=3 as other\n";

// Grid elements are row-major: grid[0][1] is index 1 and grid[1][2] is 1 * 3 + 2 = 5, giving the
// payload {0, 7, 0, 0, 0, 12} expected for record 2.
const char* kSetValues =
    "  n = -5\n"
    "  grid[1][2] = 12\n"
    "  grid[0][1] = 7\n"
    "  f = 2.5\n"
    "  t[0] = \"ab\"\n"
    "  t[1] = \"\x95\x5c\"\n"
    "  g1 = 3\n"
    "  g2[1] = 4\n"
    "  gt = \"x\"\n";

// A pattern computed from each byte's index, 4 bytes per pixel, so a layer's pixels can be told
// apart after a round trip.
std::vector<uint8_t> Pixels(int32_t w, int32_t h) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

// Makes a layer at the path and fills it with the Pixels pattern, which the expected layer
// payloads are also built from.
LayerRecord* MakeLayer(const char* path, int32_t w, int32_t h) {
  LayerRecord* r = CreateBlankLayerImage(path, w, h, 5, 0);
  const std::vector<uint8_t> p = Pixels(w, h);
  memcpy(r->pixels, p.data(), p.size());
  return r;
}

}  // namespace

// One entry of each kind is saved into one new file, which the test's reader parses and checks
// field by field against payloads composed here.
TEST(SaveFormat, EveryKindAsTheReaderComposesIt) {
  SaveEnv env;
  SaveGame g(kVars, std::string(kSetValues) +
                        "  savedata dno=7, var=n\n"
                        "  savedata dno=2, var=@grid\n"
                        "  savedata dno=3, var=f\n"
                        "  savedata dno=4, var=@t\n"
                        "  savedata dno=5, var=grid[1][2]\n"
                        "  savedata dno=6, int2=1\n"
                        "  savedata dno=8, layer=\"pic\"\n"
                        "  savedata file=\"all\"\n");
  MakeLayer("W0/pic", 3, 2);
  ASSERT_TRUE(g.Run());
  ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
  File f;
  ASSERT_EQ(Parse(env.Read("all.sd"), f), "");
  EXPECT_EQ(f.magic, 0x4453544Bu);
  EXPECT_EQ(f.version, 480u);
  EXPECT_EQ(f.count, 7u);
  EXPECT_EQ(f.tableSize, 1024u);
  // A new file holds its records in ascending data number, from 4112 on.
  ASSERT_EQ(f.records.size(), 7u);
  EXPECT_EQ(f.records[0].offset, 4112u);
  // The seven records carry data numbers 2 to 8; number 7 was saved first yet sits sixth.
  for (size_t i = 0; i < f.records.size(); ++i) EXPECT_EQ(f.records[i].dataNumber, i + 2);

  // Expected kind (0 for a variable, 1 for a layer), variable number and uncompressed payload per
  // data number; record 5 holds one element, so its payload has no dims.
  struct Case {
    uint32_t d;
    uint8_t kind;
    uint16_t var;
    Bytes payload;
  } cases[] = {
      {2, 0, 1001, IntPayload({0, 7, 0, 0, 0, 12}, {2, 3})},
      {3, 0, 1002, DoublePayload({2.5}, {})},
      {4, 0, 1003, TextPayload({"ab", "\x95\x5c"}, {2})},
      {5, 0, 1001, IntPayload({12}, {})},
      {7, 0, 1000, IntPayload({-5}, {})},
      {8, 1, 0, LayerPayload(3, 2, Pixels(3, 2))},
  };
  for (const Case& c : cases) {
    const Record* r = Find(f, c.d);
    ASSERT_NE(r, nullptr) << c.d;
    EXPECT_EQ(r->kind, c.kind) << c.d;
    EXPECT_EQ(r->one, 1) << c.d;
    EXPECT_EQ(r->var, c.var) << c.d;
    EXPECT_EQ(r->unpacked, c.payload.size()) << c.d;
    // Layer payloads are inflated to their recorded size; variable payloads go through Unsnappy.
    const Bytes got = c.kind == 1 ? Inflate(r->packedBytes, r->unpacked) : Unsnappy(r->packedBytes);
    EXPECT_EQ(got, c.payload) << c.d;
  }

  // The group: every type-1 variable of group 2, whole, ascending.
  const Record* group = Find(f, 6);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->kind, 2);
  EXPECT_EQ(group->var, 0);
  std::vector<SubEntry> subs;
  ASSERT_EQ(ParseGroup(*group, subs), "");
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].var, 1010);
  EXPECT_EQ(subs[0].payload, IntPayload({3}, {}));
  EXPECT_EQ(subs[1].var, 1011);
  EXPECT_EQ(subs[1].payload, IntPayload({0, 4}, {2}));
  // Each sub-entry adds a 12-byte header to its payload, so the group record's packed and unpacked
  // sizes are the sums over both sub-entries.
  uint32_t packed = 0, unpacked = 0;
  for (const SubEntry& s : subs) {
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.unpacked, s.payload.size());
    packed += 12 + s.packed;
    unpacked += 12 + s.unpacked;
  }
  EXPECT_EQ(group->packed, packed);
  EXPECT_EQ(group->unpacked, unpacked);
}

// The dump of every memory slot, data number 1024, holds all 500 slots in order, each as an 8-byte
// length and packed-size pair followed by its packed image; an empty slot is just a pair of zeros.
TEST(SaveFormat, SlotDumpHoldsEverySlotEmptyOnesIncluded) {
  SaveEnv env;
  SaveGame g("var 1000 int global as n\n",
             "  n = 9\n"
             "  savedata dno=1, var=n, slot=3\n"
             "  savedata dno=2, var=n, slot=498\n"
             "  savedata slot=99999\n"
             "  savedata file=\"dump\"\n");
  ASSERT_TRUE(g.Run());
  ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
  File f;
  ASSERT_EQ(Parse(env.Read("dump.sd"), f), "");
  const Record* r = Find(f, 1024);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->kind, 0);
  EXPECT_EQ(r->var, 0);
  EXPECT_EQ(r->packed, r->packedBytes.size());
  const Bytes slot3 = Compose({{1, VariableEntry(1000, IntPayload({9}, {}))}});
  const Bytes slot498 = Compose({{2, VariableEntry(1000, IntPayload({9}, {}))}});
  size_t at = 0;
  uint32_t unpacked = 0;
  for (uint32_t s = 0; s < 500; ++s) {
    ASSERT_LE(at + 8, r->packedBytes.size()) << s;
    const uint32_t length = U32(r->packedBytes, at), packed = U32(r->packedBytes, at + 4);
    at += 8;
    // The unpacked total counts every 8-byte pair and each slot's full image length.
    unpacked += 8 + length;
    if (s != 3 && s != 498) {
      EXPECT_EQ(length, 0u) << s;
      EXPECT_EQ(packed, 0u) << s;
      continue;
    }
    const Bytes image = Inflate(Bytes(r->packedBytes.begin() + static_cast<long>(at),
                                      r->packedBytes.begin() + static_cast<long>(at + packed)),
                                length);
    // The slot image is a save file of its own; its compressed payloads are
    // compared after decompression.
    File inner;
    ASSERT_EQ(Parse(image, inner), "") << s;
    ASSERT_EQ(inner.records.size(), 1u);
    EXPECT_EQ(Unsnappy(inner.records[0].packedBytes), IntPayload({9}, {}));
    // The image's length matches a file composed here from the same single entry.
    EXPECT_EQ(image.size(), (s == 3 ? slot3 : slot498).size());
    at += packed;
  }
  // The 500 slots fill the record with nothing left over.
  EXPECT_EQ(at, r->packedBytes.size());
  EXPECT_EQ(r->unpacked, unpacked);
}

// Data numbers 1, 900 and 1023 spread over the table; the same pending entries composed as a new
// file and written to slot 7 must give byte-identical images, with the slot at its minimum
// capacity.
TEST(SaveFormat, SlotImageAndNewFileFromTheSameEntriesAreIdentical) {
  SaveEnv env;
  SaveGame g("var 1000 int global as n\nvar 1001 text global dims 3 as t\n",
             "  n = 77\n  t[2] = \"zz\"\n"
             "  savedata dno=1, var=n\n  savedata dno=900, var=@t\n  savedata dno=1023, var=t[2]\n");
  ASSERT_TRUE(g.Run());
  ASSERT_TRUE(g.Finished());
  const std::vector<uint8_t> fileImage = ComposeNewSaveImage(SAVE_DATA_NUMBERS);
  ASSERT_EQ(WritePendingToSlot(7), 0);
  const MemorySlot& s = g_memorySlots[7];
  ASSERT_EQ(s.length, fileImage.size());
  EXPECT_EQ(s.capacity, MEMORY_SLOT_MIN_CAPACITY);
  EXPECT_EQ(std::vector<uint8_t>(s.buffer.begin(), s.buffer.begin() + s.length), fileImage);
}

// A file composed here, including a group record whose payload is two variable entries joined,
// loads through the load command.
TEST(SaveFormat, FilesComposedHereLoad) {
  SaveEnv env;
  std::vector<uint8_t> pixels = Pixels(2, 2);
  env.Write("mine.sd", Compose({
                           {9, VariableEntry(1000, IntPayload({-42}, {}))},
                           {3, VariableEntry(1001, TextPayload({"p", "", "\x81\x5c"}, {3}))},
                           {4, LayerEntry(LayerPayload(2, 2, pixels))},
                           {5, Entry(2, 0,
                                     [] {
                                       Bytes b = VariableEntry(1002, DoublePayload({-1.25}, {}));
                                       Bytes c = VariableEntry(1000, IntPayload({5}, {}));
                                       b.insert(b.end(), c.begin(), c.end());
                                       return b;
                                     }(),
                                     0)},
                       }));
  // MINE, mine.sd and mine all reach the one file; m receives record 9 although it was saved from
  // variable 1000.
  SaveGame g("var 1000 int global as n\nvar 1001 text global dims 3 as t\nvar 1002 float global as f\n"
             "var 1003 int global as m\n",
             "  loaddata file=\"MINE\", dno=9, var=m\n"
             "  loaddata file=\"mine.sd\", dno=3, var=@t\n"
             "  loaddata file=\"mine\", dno=4, layer=\"pic\"\n"
             "  loaddata file=\"mine\", dno=5\n");
  // The 1 x 1 layer is replaced by the saved 2 x 2 image.
  MakeLayer("W0/pic", 1, 1);
  // Four passes, since the group load of record 5 ends a turn.
  ASSERT_TRUE(g.Run(4));
  ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
  EXPECT_EQ(g.game->Int(1003), -42);
  EXPECT_EQ(g.game->Text(1001, 0), "p");
  EXPECT_EQ(g.game->Text(1001, 1), "");
  EXPECT_EQ(g.game->Text(1001, 2), "\x81\x5c");
  EXPECT_EQ(g.game->Float(1002), -1.25);
  EXPECT_EQ(g.game->Int(1000), 5);
  const LayerRecord* r = g.tree.Record("W0/pic");
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->width, 2);
  ASSERT_EQ(r->height, 2);
  EXPECT_EQ(memcmp(r->pixels, pixels.data(), pixels.size()), 0);
}
