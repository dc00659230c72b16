// The edge cases of saving and loading as one table of assembled games.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "app/mainloop.h"
#include "core/globals.h"
#include "core/tree.h"
#include "gamedata/saves.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "platform/platform.h"
#include "save_game.h"
#include "script/variables.h"

using namespace savefile;

namespace {

// Groups 1 and 2 mix int, text and float variables, so a selector that picks one group and type
// can be seen to leave the rest out.
const char* kVars =
    "var 1000 int global as x\n"
    "var 1001 int global as y\n"
    "var 1002 text global dims 2 as t\n"
    "var 1003 int global dims 3 as arr\n"
    "var 1010 int global group=2 as g2i\n"
    "var 1011 text global group=2 as g2t\n"
    "var 1012 text global group=1 as g1t\n"
    "var 1013 float global group=2 as g2f\n";

// One row: a name for the trace, an optional step that writes files into the save folder before
// the game starts, the script body, and a check run while the game still exists.
struct Edge {
  const char* name;
  std::function<void(SaveEnv&)> before;  // files written first
  std::string body;
  std::function<void(SaveEnv&, SaveGame&)> check;
};

// Copies the game's error numbers so a row can compare them as one vector.
std::vector<uint32_t> Errs(const SaveGame& g) { return g.Errors(); }

}  // namespace

TEST(SaveEdges, TableOfGames) {
  // Records 1 to 3, each holding variable 1000 set to its own data number: the existing file that
  // the append and rewrite rows start from and compare with.
  const Bytes oneToThree = Compose({{1, VariableEntry(1000, IntPayload({1}, {}))},
                                    {2, VariableEntry(1000, IntPayload({2}, {}))},
                                    {3, VariableEntry(1000, IntPayload({3}, {}))}});
  const Edge edges[] = {
      {"5 and 7 into a new file", nullptr,
       "  x = 5\n  savedata dno=5, var=x\n  x = 7\n  savedata dno=7, var=x\n  savedata file=\"e\"\n",
       [](SaveEnv& env, SaveGame&) {
         File f;
         ASSERT_EQ(Parse(env.Read("e.sd"), f), "");
         EXPECT_EQ(f.count, 2u);
         // The table is indexed by data number minus one; the first record starts at 4112, after
         // the header and the 1024-entry table.
         EXPECT_EQ(f.table[4], 4112u);
         // The second record follows the first: 4 and 12 header bytes plus the first record's
         // packed payload, counted from 4112.
         EXPECT_EQ(f.table[6], 4112u + 4 + 12 + f.records[0].packed);
         // Unused data numbers keep a zero offset.
         for (uint32_t i = 0; i < 1024; ++i)
           if (i != 4 && i != 6) {
             EXPECT_EQ(f.table[i], 0u) << i;
           }
       }},
      {"4 and 5 appended to a file of 1 to 3",
       [&](SaveEnv& env) { env.Write("e.sd", oneToThree); },
       "  x = 40\n  savedata dno=4, var=x\n  x = 50\n  savedata dno=5, var=x, file=\"e\"\n"
       "  loaddata file=\"e\", dno=4, var=y\n  loaddata file=\"e\", dno=5, var=x\n",
       [&](SaveEnv& env, SaveGame& g) {
         File f;
         const Bytes now = env.Read("e.sd");
         ASSERT_EQ(Parse(now, f), "");
         EXPECT_EQ(f.count, 5u);
         // Appending leaves the old records' bytes, from 4112 to the old end, in place.
         EXPECT_EQ(Bytes(now.begin() + 4112, now.begin() + static_cast<long>(oneToThree.size())),
                   Bytes(oneToThree.begin() + 4112, oneToThree.end()));
         // Record 4 starts exactly at the old file size, and record 5 right after it.
         EXPECT_EQ(f.table[3], oneToThree.size());
         EXPECT_EQ(f.table[4], f.table[3] + 4 + 12 + f.records[3].packed);
         EXPECT_EQ(g.game->Int(1001), 40);
         EXPECT_EQ(g.game->Int(1000), 50);
       }},
      {"2 rewritten in place",
       [&](SaveEnv& env) { env.Write("e.sd", oneToThree); },
       "  t[0] = \"longer than before\"\n  savedata dno=2, var=t[0], file=\"e\"\n"
       "  loaddata file=\"e\", dno=1, var=x\n  loaddata file=\"e\", dno=3, var=y\n  loaddata file=\"e\", dno=2, var=t[1]\n",
       [&](SaveEnv& env, SaveGame& g) {
         File f;
         ASSERT_EQ(Parse(env.Read("e.sd"), f), "");
         // The longer value keeps the count at 3 and keeps record 2 second in file order instead
         // of moving it to the end.
         EXPECT_EQ(f.count, 3u);
         ASSERT_EQ(f.records.size(), 3u);
         EXPECT_EQ(f.records[1].dataNumber, 2u) << "replaced where it was";
         // Records 1 and 3 still load their old values after the rewrite, and t[1] gets the new
         // text.
         EXPECT_EQ(g.game->Int(1000), 1);
         EXPECT_EQ(g.game->Int(1001), 3);
         EXPECT_EQ(g.game->Text(1002, 1), "longer than before");
       }},
      {"a data number already pending", nullptr, "  savedata dno=3, var=x\n  savedata dno=3, var=y\n",
       [](SaveEnv&, SaveGame& g) {
         // A second save of a data number already pending reports 102170 and keeps only the first
         // entry.
         EXPECT_EQ(Errs(g), std::vector<uint32_t>{102170});
         EXPECT_EQ(PendingEntryCount(), 1u);
       }},
      {"pending entries discarded", nullptr,
       "  savedata dno=3, var=x\n  freesaves\n  x = 8\n  savedata dno=4, var=x, file=\"e\"\n",
       [](SaveEnv& env, SaveGame& g) {
         // freesaves dropped pending number 3, so the file written afterwards holds only number 4.
         EXPECT_TRUE(g.Finished());
         File f;
         ASSERT_EQ(Parse(env.Read("e.sd"), f), "");
         ASSERT_EQ(f.records.size(), 1u);
         EXPECT_EQ(f.records[0].dataNumber, 4u);
       }},
      {"an empty slot image", nullptr, "  savedata slot=9\n",
       [](SaveEnv&, SaveGame& g) {
         // With nothing pending, the slot image is header and table only, 4112 bytes in a
         // 51200-byte buffer, with a count of zero at offset 8.
         EXPECT_TRUE(g.Finished());
         const MemorySlot& s = g_memorySlots[9];
         EXPECT_EQ(s.length, 4112u);
         EXPECT_EQ(s.capacity, 51200u);
         EXPECT_GE(s.buffer.size(), 51200u);
         EXPECT_EQ(GetU32(s.buffer.data() + 8), 0u);
       }},
      {"the slot dump through a file and back", nullptr,
       "  x = 31\n  savedata dno=1, var=x, slot=0\n  x = 32\n  savedata dno=2, var=x, slot=499\n"
       "  savedata slot=99999, file=\"e\"\n  savedata file=\"e\"\n"
       "  x = 0\n  savedata slot=0\n  loaddata file=\"e\", dno=1024\n"
       "  loaddata slot=0, dno=1, var=x\n  loaddata slot=499, dno=2, var=y\n",
       [](SaveEnv&, SaveGame& g) {
         // Slot 0 is overwritten by an empty image after the dump is written to the file, so x =
         // 31 can only come from loading record 1024, the dump of all slots, back before slots 0
         // and 499 are read.
         EXPECT_TRUE(g.Finished()) << ::testing::PrintToString(Errs(g));
         EXPECT_EQ(g.game->Int(1000), 31);
         EXPECT_EQ(g.game->Int(1001), 32);
         EXPECT_EQ(g_memorySlots[1].length, 0u) << "empty slots come back empty";
       }},
      {"a name with a slash", nullptr, "  savedata dno=1, var=x, file=\"a/b\"\n",
       [](SaveEnv& env, SaveGame& g) {
         // A slash in the name is refused with 102150 and no file is created.
         EXPECT_EQ(Errs(g), std::vector<uint32_t>{102150});
         EXPECT_TRUE(env.Listing().empty());
       }},
      {"a name of 33 bytes", nullptr, "  savedata dno=1, var=x, file=\"abcdefghijabcdefghijabcdefghij.sd\"\n",
       [](SaveEnv& env, SaveGame& g) {
         // Thirty letters and .sd make 33 bytes; the name is refused with 102160 and nothing is
         // written.
         EXPECT_EQ(Errs(g), std::vector<uint32_t>{102160});
         EXPECT_TRUE(env.Listing().empty());
       }},
      {"names that differ in case and extension", nullptr,
       "  x = 3\n  savedata dno=1, var=x, file=\"Same\"\n  x = 4\n  savedata dno=2, var=x, file=\"SAME.SD\"\n"
       "  loaddata file=\"same.sd\", dno=1, var=y\n",
       [](SaveEnv& env, SaveGame& g) {
         // Both spellings reach one file, listed lower case with .sd added; record 2 did not
         // replace record 1, which still loads 3.
         EXPECT_EQ(env.Listing(), std::vector<std::string>{"same.sd"});
         EXPECT_EQ(g.game->Int(1001), 3);
       }},
      {"a double-byte name whose trail byte is 0x5C", nullptr,
       "  x = 6\n  savedata dno=1, var=x, file=\"\x95\x5c\"\n  loaddata file=\"\x95\x5c.SD\", dno=1, var=y\n",
       [](SaveEnv& env, SaveGame& g) {
         // The name's second byte is 0x5C yet it is not split as a path separator: save and load
         // under the upper-case extension find one file without error.
         EXPECT_TRUE(Errs(g).empty()) << ::testing::PrintToString(Errs(g));
         EXPECT_EQ(env.Listing(), std::vector<std::string>{"\xe8\xa1\xa8.sd"});
         EXPECT_EQ(g.game->Int(1001), 6);
       }},
      {"selectors 7 and 14 choose group 2, type 3", nullptr,
       "  g2t = \"two\"\n  g1t = \"one\"\n  savedata dno=1, int2=1, text1=1, file=\"e\"\n",
       [](SaveEnv& env, SaveGame&) {
         File f;
         ASSERT_EQ(Parse(env.Read("e.sd"), f), "");
         std::vector<SubEntry> subs;
         ASSERT_EQ(ParseGroup(f.records[0], subs), "");
         // Only variable 1011, group 2's text variable, is saved: the group 1 text variable and
         // group 2's int and float are left out.
         ASSERT_EQ(subs.size(), 1u);
         EXPECT_EQ(subs[0].var, 1011);
         EXPECT_EQ(subs[0].payload, TextPayload({"two"}, {}));
       }},
      {"an int entry into a text variable", nullptr,
       "  savedata dno=1, var=x, file=\"e\"\n  loaddata file=\"e\", dno=1, var=t[0]\n",
       [](SaveEnv&, SaveGame& g) { EXPECT_EQ(Errs(g), std::vector<uint32_t>{102120}); }},
      {"a whole entry into an element", nullptr,
       "  savedata dno=1, var=@arr, file=\"e\"\n  loaddata file=\"e\", dno=1, var=arr[1]\n",
       [](SaveEnv&, SaveGame& g) { EXPECT_EQ(Errs(g), std::vector<uint32_t>{108080}); }},
      {"a group load ends the turn", nullptr,
       "  g2i = 6\n  savedata dno=1, int2=1, file=\"e\"\n  g2i = 0\n  loaddata file=\"e\", dno=1\n  y = g2i\n",
       [](SaveEnv&, SaveGame& g) {
         // y reads the loaded 6, so the line after the group load runs only once the load has
         // taken effect.
         EXPECT_EQ(g.game->Int(1001), 6);
         EXPECT_TRUE(Errs(g).empty());
       }},
      {"no record: 102110 and the command goes on", nullptr,
       "  savedata dno=1, var=x, file=\"e\"\n  loaddata file=\"e\", dno=2, var=x\n",
       [](SaveEnv&, SaveGame& g) { EXPECT_EQ(Errs(g), std::vector<uint32_t>{102110}); }},
  };
  // Each row gets a fresh save folder and game, and the game is destroyed before the global state
  // is torn down for the next row.
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.name);
    SaveEnv env;
    if (e.before) e.before(env);
    {
      SaveGame g(kVars, e.body);
      ASSERT_TRUE(g.Run(4));
      e.check(env, g);
    }
    TearDownGameState();
  }
}

// A layer, or a set with a child, is saved and loaded in one run; size and pixels must come back
// while position, opacity, blend mode and alpha flag return to defaults.
TEST(SaveEdges, ALayerComesBackWithItsImageAndDefaults) {
  struct Case {
    const char* name;
    int32_t width, height;
    bool set;
  } cases[] = {{"1 x 1", 1, 1, false},     {"1280 x 720", 1280, 720, false}, {"layer set", 40, 30, true},
               // Images of no pixels, as decoders give them (a 16 x 0 BMP, a
               // 0 x 0 GIF screen): saved, they load back as they were.
               {"16 x 0", 16, 0, false}, {"0 x 16", 0, 16, false},       {"0 x 0", 0, 0, false},
               {"layer set 0 x 5", 0, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    {
      // A trailing slash addresses the set instead of an image layer.
      const std::string path = c.set ? "grp/" : "pic";
      SaveGame g("", "  savedata dno=1, layer=\"" + path + "\", file=\"l\"\n  loaddata file=\"l\", dno=1, layer=\"" +
                         path + "\"\n");
      const std::string full = c.set ? "W0/grp" : "W0/pic";
      LayerRecord* r = CreateBlankLayerImage(full.c_str(), c.width, c.height, 4, c.set ? 1 : 0);
      ASSERT_NE(r, nullptr);
      // Each byte differs from its neighbours so misplaced bytes show in the comparison; for sizes
      // with no pixels the loop does nothing.
      for (size_t i = 0; i < static_cast<size_t>(c.width) * 4 * c.height; ++i) r->pixels[i] = static_cast<uint8_t>(i * 31 + 7);
      const std::vector<uint8_t> pixels(r->pixels, r->pixels + static_cast<size_t>(c.width) * 4 * c.height);
      // These are moved off their defaults before saving, so their reset after loading is visible.
      r->x = 12;
      r->alpha = 100;
      r->blendMode = 3;
      r->logicalWidth = c.width;
      // A child that the load of the set must remove.
      if (c.set) CreateBlankLayerImage("W0/grp/child", 2, 2, 1, 0);
      // Cleared first, so a dirty mark afterwards can only come from the load.
      g.tree.ClearDirty();
      // The clock moves on 5000 and the frame reference is zeroed, so its reset to the load's time
      // shows.
      g.game->fake.Advance(5000);
      g_frameRefTime = 0;
      const uint32_t loadTime = timeGetTime();
      ASSERT_TRUE(g.Run(1));
      ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
      const LayerRecord* now = g.tree.Record(full.c_str(), c.set ? 1 : 0);
      ASSERT_NE(now, nullptr);
      EXPECT_EQ(now->width, c.width);
      EXPECT_EQ(now->height, c.height);
      EXPECT_EQ(now->logicalWidth, c.width);
      EXPECT_EQ(now->logicalHeight, c.height);
      EXPECT_EQ(std::vector<uint8_t>(now->pixels, now->pixels + pixels.size()), pixels);
      EXPECT_EQ(now->x, 0);
      EXPECT_EQ(now->alpha, 256);
      EXPECT_EQ(now->blendMode, 0);
      EXPECT_EQ(now->hasAlpha, 0);
      EXPECT_TRUE(now->dirty || now->fullRedraw) << "the new image is marked dirty whole";
      // A zero-size image has no area, so the window's dirty rectangle is checked only when the
      // image has pixels.
      if (c.width > 0 && c.height > 0) {
        EXPECT_TRUE(g.tree.Window()->dirtyRectValid) << "the window root has the area to redraw";
      }
      if (c.set) {
        EXPECT_EQ(g.tree.Node("W0/grp/child"), nullptr) << "the old children are gone";
      }
      EXPECT_EQ(g_frameRefTime, loadTime) << "the frame clock was reset";
    }
    TearDownGameState();
  }
}
