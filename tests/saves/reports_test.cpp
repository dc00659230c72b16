// What the save commands' reports and boxes say: each keeps its number and
// text, and names the save file (or "(mem)"), the data number, the variable
// or the layer that is at fault. And saves that no load could take back are
// refused when they are made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamedata/saves.h"
#include "layer/layer.h"
#include "save_game.h"
#include "script/variables.h"

using namespace savefile;

namespace {

const char* kVars = "var 1000 int global as x\n";

// 共有 ("shared"): the missing layer of a save is no shared layer.
constexpr const char* kShared = "\x8b\xa4\x97\x4c";

struct ReportCase {
  const char* name;
  Bytes file;  // written as bad.sd (empty: none), or into slot 2
  std::string body;
  uint32_t error;                     // the numbered error, 0 for a box
  std::string head;                   // what the message or box starts with (after any script location)
  std::vector<std::string> holds;     // what it names
  std::vector<std::string> lacks = {};  // what it must not say
  bool intoSlot = false;
};

}  // namespace

TEST(SaveReports, EachNamesWhatIsWrong) {
  // A Snappy stream that states its 20 bytes but ends inside its literal,
  // and a deflate stream that is no stream: each codec fails on its data.
  const Bytes badSnappy = {20, 0xEC, 'a', 'b'};
  const Bytes badDeflate = {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x11, 0x22, 0x33};
  Bytes type7;
  for (uint32_t v : {7u, 0u, 8u}) PutU32(type7, v);
  type7.resize(type7.size() + 8, 0);
  Bytes badMagic = Compose({{1, VariableEntry(1000, IntPayload({1}, {}))}});
  badMagic[0] = 'X';
  const ReportCase cases[] = {
      {"snappy codec failure", Compose({{3, Entry(0, 1000, badSnappy, 20)}}), "  loaddata file=\"bad\", dno=3, var=x",
       0, "Snp Uncompress Error.", {"bad.sd]", "DNO = 3"}},
      {"deflate codec failure", Compose({{3, Entry(1, 0, badDeflate, 1692)}}),
       "  loaddata file=\"bad\", dno=3, layer=\"pic\"", 0, "Uncompress Error.", {"bad.sd]", "DNO = 3"}},
      {"saved type 7", Compose({{3, VariableEntry(1000, type7)}}), "  loaddata file=\"bad\", dno=3, var=x", 900000, "",
       {"bad.sd]", "DNO = 3"}},
      {"saved type 7 in a slot", Compose({{3, VariableEntry(1000, type7)}}), "  loaddata slot=2, dno=3, var=x", 900000,
       "", {"(mem)]", "DNO = 3"}, {}, true},
      {"bad magic met by a load", badMagic, "  loaddata file=\"bad\", dno=1, var=x", 108030, "", {"bad.sd]", "DNO = 1"}},
      {"bad magic met by a save", badMagic, "  savedata file=\"bad\", dno=2, var=x", 108030, "", {"bad.sd]"}},
      {"an undeclared built-in", {}, "  savedata file=\"s\", dno=1, var=$48", 108010, "", {"$48"}},
      {"a missing layer saved", {}, "  savedata file=\"s\", dno=1, layer=\"nolayer\"", 101250, "", {"nolayer"},
       {kShared}},
      {"a missing layer loaded", {}, "  loaddata file=\"s\", dno=1, layer=\"nolayer\"", 101250, "", {"nolayer"},
       {kShared}},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    if (!c.file.empty() && !c.intoSlot) env.Write("bad.sd", c.file);
    {
      SaveGame g(kVars, c.body + "\n");
      if (c.intoSlot) {
        g_memorySlots[2].buffer = c.file;
        g_memorySlots[2].length = static_cast<uint32_t>(c.file.size());
      }
      CreateBlankLayerImage("W0/pic", 2, 2, 3, 0);
      ASSERT_TRUE(g.Run(1));
      std::string message;
      if (c.error) {
        ASSERT_FALSE(g.game->fake.errors.empty());
        EXPECT_EQ(g.game->fake.errors[0].number, c.error);
        message = g.game->fake.errors[0].message;
        EXPECT_TRUE(g.Boxes().empty()) << g.Boxes()[0];
      } else {
        EXPECT_TRUE(g.Errors().empty()) << ::testing::PrintToString(g.Errors());
        ASSERT_EQ(g.Boxes().size(), 1u);
        message = g.Boxes()[0];
        EXPECT_EQ(message.rfind(c.head, 0), 0u) << message;
      }
      for (const std::string& s : c.holds) EXPECT_NE(message.find(s), std::string::npos) << s << " in " << message;
      for (const std::string& s : c.lacks) EXPECT_EQ(message.find(s), std::string::npos) << s << " in " << message;
      EXPECT_FALSE(g.Finished());
      // Nothing was saved where a save was refused.
      EXPECT_FALSE(env.Exists("s.sd"));
      if (c.file.empty() || c.intoSlot) {
        EXPECT_FALSE(env.Exists("bad.sd"));
      } else {
        EXPECT_EQ(env.Read("bad.sd"), c.file);
      }
    }
    TearDownGameState();
  }
}

TEST(SaveReports, DataALoadWouldRefuseAreRefusedAtTheSave) {
  // 10,000 texts of 4,000 bytes: 40,040,000 bytes of data, beyond the
  // 40,000,000 a load takes back (108070). Saved whole, or in its group, it
  // is refused before anything is written, naming the variable.
  const std::string text(4000, 'k');
  for (const char* save : {"savedata dno=1, var=@big, file=\"s\"", "savedata dno=1, text2=1, file=\"s\""}) {
    SCOPED_TRACE(save);
    SaveEnv env;
    {
      SaveGame g("var 1001 text global group=2 dims 10000 as big\n", std::string("  ") + save + "\n");
      for (int64_t i = 0; i < 10000; ++i) SetStringElement(1001, i, text.c_str(), static_cast<uint32_t>(text.size()));
      ASSERT_TRUE(g.Run(1));
      ASSERT_EQ(g.Errors(), std::vector<uint32_t>{108070});
      EXPECT_NE(g.game->fake.errors[0].message.find("$1001"), std::string::npos) << g.game->fake.errors[0].message;
      EXPECT_FALSE(g.Finished());
      EXPECT_FALSE(env.Exists("s.sd"));
      EXPECT_EQ(PendingEntryCount(), 0u);
    }
    TearDownGameState();
  }
}
