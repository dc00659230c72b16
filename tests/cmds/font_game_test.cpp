// The font commands in assembled games, on the fonts installed on this
// machine: slot settings with their operators and clamps, slot 0 mirrored
// into the message text, face numbers and names, the refused slots and face
// numbers, and the order in which the query reads its arguments.
#include <gtest/gtest.h>

#include <string>

#include "cmd_game.h"
#include "engine/globals.h"
#include "layer/fonts.h"
#include "script/messagetext.h"

namespace {

const char kVars[] =
    "var 1000 int global as v\n"
    "var 1001 text global as name\n"
    "var 1002 int global as after\n";

// ＭＳ ゴシック in CP932, as a script writes it.
const char kGothic[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";

struct FontGame {
  explicit FontGame(const std::string& body) : game(kVars, body + "\n  after = 1\n") {}
  bool Run() {
    if (!game.started) return false;
    game.Frames(1);
    return true;
  }
  CmdGame game;
};

}  // namespace

TEST(FontGame, SettingsWithOperatorsAndClamps) {
  struct Case {
    const char* body;
    const char* query;  // the query's argument
    int64_t want;
  } cases[] = {
      {"  fontset size=100\n  fontset size+=200", "size=1", 256},
      {"  fontset size=100\n  fontset size-=200", "size=1", 0},
      {"  fontset size=100\n  fontset size*=3", "size=1", 256},
      {"  fontset height=30\n  fontset height/=4", "height=1", 7},
      {"  fontset height=30\n  fontset height/=0", "height=1", 30},
      {"  fontset color1=0xfffff0\n  fontset color1+=0xff", "color1=1", 0xFFFFFF},
      {"  fontset color1=0x10\n  fontset color1-=0xff", "color1=1", 0},
      {"  fontset color2=-1", "color2=1", -1},
      {"  fontset color2=0x123456", "color2=1", 0x123456},
      {"  fontset gradient=8\n  fontset gradient+=5", "gradient=1", 8},
      {"  fontset rotation=3\n  fontset rotation-=5", "rotation=1", 0},
      {"  fontset overlay=1\n  fontset overlay+=1", "overlay=1", 1},
      {"  fontset bold=1\n  fontset bold-=1", "bold=1", 0},
      {"  fontset smoothing=7", "smoothing=1", 7},  // stored as given
      {"", "size=1", 20},
      {"", "height=1", 20},
      {"", "color2=1", -1},  // the message text starts with -1
      {"", "gradient=1", 1},
  };
  for (const Case& c : cases) {
    FontGame g(std::string(c.body) + "\n  v = 99\n  fontquery " + c.query + ", target=v");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_TRUE(g.game.fake.errors.empty()) << c.body << " " << g.game.Errors();
    EXPECT_EQ(g.game.Int(1000), c.want) << c.body << " / " << c.query;
  }
}

TEST(FontGame, SlotZeroIsMirroredIntoTheMessageText) {
  FontGame g(
      "  fontset size=30, height=31, color1=0x102030, color2=0x405060, gradient=5, rotation=2, overlay=1, "
      "bold=1, smoothing=0\n"
      "  fontset slot=3, size=40, color2=0x777777\n"
      "  fontquery size=1, target=v");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
  EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
  const MessageText& m = *g_messageText;
  EXPECT_EQ(m.textSize, 30u);
  EXPECT_EQ(m.textHeight, 31u);
  EXPECT_EQ(m.colour1, 0x102030u);
  EXPECT_EQ(m.colour2, 0x405060);
  EXPECT_EQ(m.gradient, 5);
  EXPECT_EQ(m.rotation, 2);
  EXPECT_EQ(m.overlay, 1);
  EXPECT_EQ(m.bold, 1);
  EXPECT_EQ(m.smoothing, 0);
  // Slot 3 holds its own values; the query reads the message text.
  EXPECT_EQ(g.game.Int(1000), 30);
  EXPECT_EQ(g_fontSlot, 3);
  EXPECT_EQ(g_fontSlots[3].size, 40);
  EXPECT_EQ(g_fontSlots[3].colour2, 0x777777);
  EXPECT_EQ(g_fontSlots[0].size, 30);
}

TEST(FontGame, FaceNumbersAndNames) {
  FontGame g(
      "  fontquery facecount=1, target=v\n"
      "  fontquery facename=1, face=2, target=name\n"
      "  fontset slot=1, face=2");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
  EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
  ASSERT_GE(GetFaceCount(), 2);
  EXPECT_EQ(g.game.Int(1000), GetFaceCount());
  EXPECT_EQ(g.game.Text(1001), GetFaceName(1));
  EXPECT_EQ(g_fontSlots[1].faceIndex, 1);
  // Each face once per script, the Japanese entry first.
  EXPECT_STREQ(GetFaceName(0), GetFaceName(1));
  EXPECT_EQ(GetFaceScriptFlag(0), 0);
  EXPECT_EQ(GetFaceScriptFlag(1), 1);
}

TEST(FontGame, FaceByNameAndTheQueryOfIt) {
  FontGame g(std::string("  fontset slot=2, facename=\"") + kGothic + "\"\n"
             "  fontquery facename=1, target=name\n"
             "  fontquery script=1, target=v");
  ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
  EXPECT_EQ(g.game.Text(1001), kGothic);
  EXPECT_EQ(g.game.Int(1000), 0);
  EXPECT_STREQ(GetFaceName(g_fontSlots[2].faceIndex), kGothic);
}

// Refused face numbers and slots end the command with -1 and a fatal error;
// nothing else changes, and the slot chosen by argument 0 stays current.
TEST(FontGame, RefusedNumbersChangeNothing) {
  struct Case {
    std::string body;
    uint32_t error;
    int32_t slot;  // current afterwards
  } cases[] = {
      {"  fontset slot=2, face=0, size=50", 101010, 2},
      {"  fontset slot=2, face=99999, size=50", 101240, 2},
      {"  fontset slot=8, size=50", 101000, 0},
      {"  fontset slot=-1, size=50", 101000, 0},
      {"  fontquery face=0, size=1, target=v", 101010, 0},
      {"  fontquery face=99999, size=1, target=v", 101240, 0},
  };
  for (const Case& c : cases) {
    FontGame g("  v = 5\n" + c.body);
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_TRUE(g.game.HasError(c.error)) << c.body << " " << g.game.Errors();
    EXPECT_TRUE(g_quit.load()) << c.body;
    EXPECT_EQ(g.game.Int(1002), 0) << c.body << ": the task stops";
    EXPECT_EQ(g_fontSlot, c.slot) << c.body;
    for (const FontSlot& s : g_fontSlots) EXPECT_EQ(s.size, 20) << c.body;
    EXPECT_EQ(g_messageText->textSize, 20u) << c.body;
    EXPECT_EQ(g.game.Int(1000), 5) << c.body;
  }
}

// The first argument present in the query's order decides.
TEST(FontGame, QueryOrder) {
  struct Case {
    const char* args;
    int64_t want;
  } cases[] = {
      {"size=1, smoothing=1", 1},
      {"facecount=1, bold=1", 0},
      {"width=1, facecount=1, text=\"ab\"", -2},  // the face count
      {"facecount=2", 0},
      {"width=1, text=\"\x82\xa0\x82\xa2" "a\"", 50},
      {"inkheight=1, text=\"\x82\xa0\"", 20},
      {"width=1, inkheight=1, text=\"\x82\xa0\"", 20},
      {"width=1", 0},      // no text to measure
      {"inkheight=1", 0},
      {"width=1, facename=1, text=\"a\"", 10},
      {"script=1", 0},
      {"script=2", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    FontGame g(std::string("  v = 99\n  fontquery ") + c.args + (c.args[0] ? ", " : "") + "target=v");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_TRUE(g.game.fake.errors.empty()) << c.args << " " << g.game.Errors();
    EXPECT_EQ(g.game.Int(1000), c.want == -2 ? GetFaceCount() : c.want) << c.args;
  }
}
