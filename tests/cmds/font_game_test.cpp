// The font commands in assembled games, on the fonts installed on this
// machine: slot settings with their operators and clamps, slot 0 mirrored
// into the message text, face numbers and names, the refused slots and face
// numbers, and the order in which the query reads its arguments.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "cmd_game.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "display/window.h"
#include "layer/fonts.h"
#include "layer/layer.h"
#include "script/messagetext.h"
#include "support/layer_fixture.h"

namespace {

// Variable 1002 is set only by the appended last line, so it shows whether the task reached the
// end.
const char kVars[] =
    "var 1000 int global as v\n"
    "var 1001 text global as name\n"
    "var 1002 int global as after\n";

// ＭＳ ゴシック in CP932, as a script writes it.
const char kGothic[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";

// Run returns true whenever the game assembled, even after a fatal error. Tests that expect one
// check variable 1002 themselves.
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

// Worked: 100 + 200 = 300 clamps to 256 and 100 - 200 to 0; 30 / 4 is 7 in integers, and dividing
// by 0 leaves 30. 0xfffff0 + 0xff clamps to 0xFFFFFF, gradient 8 + 5 stays 8, rotation 3 - 5
// clamps to 0, and overlay 1 + 1 stays 1.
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
    // v is set to 99 first, so a query that wrote nothing would show up as 99.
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
  // Slot 0's settings reach the message text field by field; colour1 and the sizes compare as
  // unsigned.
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
  // Script face numbers count from 1, so face=2 is index 1 of the list and the name of
  // GetFaceName(1).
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
  // The query gives back the same bytes the script passed, and the script query reads 0 for this
  // face.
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
    // v is set to 5 first, so a query that wrote its target would change it.
    FontGame g("  v = 5\n" + c.body);
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_TRUE(g.game.HasError(c.error)) << c.body << " " << g.game.Errors();
    EXPECT_TRUE(g_quit.load()) << c.body;
    EXPECT_EQ(g.game.Int(1002), 0) << c.body << ": the task stops";
    // With slot=2, argument 0 is taken before the face is checked, so slot 2 stays current. A
    // refused slot of 8 or -1 leaves slot 0 current.
    EXPECT_EQ(g_fontSlot, c.slot) << c.body;
    // Every slot still has the default size of 20, so the size in each case was never applied.
    for (const FontSlot& s : g_fontSlots) EXPECT_EQ(s.size, 20) << c.body;
    EXPECT_EQ(g_messageText->textSize, 20u) << c.body;
    EXPECT_EQ(g.game.Int(1000), 5) << c.body;
  }
}

// The first argument present in the query's order decides.
TEST(FontGame, QueryOrder) {
  // Worked from the table: bold comes before facecount (0), facecount before width, and inkheight
  // before width. facecount=2 writes 0 rather than the count, and 50 is 20 + 20 + 10 for two
  // full-size characters and "a" at size 20.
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
    // ", " is added only when there are arguments, so the empty case assembles as "fontquery
    // target=v" and writes 0.
    FontGame g(std::string("  v = 99\n  fontquery ") + c.args + (c.args[0] ? ", " : "") + "target=v");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_TRUE(g.game.fake.errors.empty()) << c.args << " " << g.game.Errors();
    // -2 marks the case whose answer is the face count, which depends on the fonts installed, so
    // it is read at run time.
    EXPECT_EQ(g.game.Int(1000), c.want == -2 ? GetFaceCount() : c.want) << c.args;
  }
}

namespace {

// ＭＳ Ｐゴシック in CP932.
const char kPGothic[] = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";
// あ in CP932.
const char kA[] = "\x82\xa0";

// A game with a transparent 64 x 40 layer "t" (and "u") to draw on, slot 0
// unsmoothed and laid over the layer, so that every drawn pixel is ink of
// one colour and the paper stays transparent.
struct DrawGame {
  // Window records are created before the game so that window 0 exists for the layers. Engine
  // calls are reset so each case starts from the same table.
  explicit DrawGame(const std::string& body) {
    EXPECT_EQ(CreateWindowRecords(), 0);
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    ResetEngineCalls();
    // Both layers are filled with alpha 0 before the body runs, and slot 0 is set to 24 with
    // smoothing off. Any pixel with alpha is therefore drawn ink.
    game = std::make_unique<CmdGame>(
        std::string(kVars) + "var 1003 int global dims 8 as q\n",
        "  layer path=\"t\", z=1, image=\"\", width=64, height=40\n"
        "  imageop path=\"t\", fillalpha=1, level=0\n"
        "  layer path=\"u\", z=2, image=\"\", width=64, height=40\n"
        "  imageop path=\"u\", fillalpha=1, level=0\n"
        "  fontset slot=0, smoothing=0, overlay=1, size=24, height=24\n" +
            body + "\n  after = 1\n");
  }
  ~DrawGame() {
    game.reset();
    FreeWindowRecords();
  }
  bool Run() {
    if (!game->started) return false;
    game->Frames(1);
    return true;
  }
  // The drawn pixels of a layer (alpha not 0) by position.
  std::map<std::pair<int32_t, int32_t>, uint32_t> Ink(const char* path) const {
    std::map<std::pair<int32_t, int32_t>, uint32_t> ink;
    const LayerRecord* rec = tree.Record(path);
    if (!rec) return ink;
    for (int32_t y = 0; y < rec->height; ++y) {
      for (int32_t x = 0; x < rec->width; ++x) {
        const uint32_t p = PixelAt(rec, x, y);
        if (p >> 24) ink[{x, y}] = p & 0xFFFFFF;
      }
    }
    return ink;
  }
  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

}  // namespace

// The edge cases of the font commands, in one table: advances by pitch, face
// numbers at both ends, the plain colour, the gradient's direction, the drop
// shadow of thickness 12, the right edge, slot 0 against another slot in the
// query, and the face count and a face's name.
TEST(FontGame, EdgeCases) {
  using Check = std::function<void(DrawGame&)>;
  struct Case {
    const char* what;
    std::string body;
    Check check;
  } cases[] = {
      {"advances by pitch",
       std::string("  fontset facename=\"") + kGothic + "\", size=20\n" +
           "  fontquery width=1, text=\"A\", target=q[0]\n" + "  fontquery width=1, text=\"" + kA +
           "\", target=q[1]\n" + "  fontset facename=\"" + kPGothic + "\"\n" +
           "  fontquery width=1, text=\"W\", target=q[2]\n  fontquery width=1, text=\"i\", target=q[3]",
       [](DrawGame& g) {
         // In the first face "A" advances 10 and the full-width character 20 at size 20. In the
         // second face "W" is at most 20 and "i" narrower than "W".
         EXPECT_EQ(g.game->Int(1003, 0), 10);
         EXPECT_EQ(g.game->Int(1003, 1), 20);
         EXPECT_LE(g.game->Int(1003, 2), 20);
         EXPECT_LT(g.game->Int(1003, 3), g.game->Int(1003, 2));
       }},
      {"face 1 is the list's first", "  fontset slot=3, face=1",
       [](DrawGame&) { EXPECT_EQ(g_fontSlots[3].faceIndex, 0); }},
      {"face 0 is refused", "  fontset slot=3, face=0", [](DrawGame& g) { EXPECT_TRUE(g.game->HasError(101010)); }},
      {"face count + 1 is refused", "  fontquery facecount=1, target=v\n  fontset slot=3, face=v + 1",
       [](DrawGame& g) {
         EXPECT_TRUE(g.game->HasError(101240)) << g.game->Errors();
         // v + 1 is one past the last face number, so slot 3 keeps the face index it had, the same
         // as untouched slot 2.
         EXPECT_EQ(g_fontSlots[3].faceIndex, g_fontSlots[2].faceIndex) << "unchanged";
       }},
      {"colour 2 = -1 is plain colour 1",
       std::string("  fontset color1=0x00FF00, color2=-1, gradient=1\n  imageop path=\"t\", drawtext=1, text=\"") + kA +
           "\"",
       [](DrawGame& g) {
         const auto ink = g.Ink("W0/t");
         EXPECT_GT(ink.size(), 20u);
         // With colour 2 at -1, every ink pixel is exactly colour 1, with no shading.
         for (const auto& [at, rgb] : ink) EXPECT_EQ(rgb, 0x00FF00u) << at.first << "," << at.second;
       }},
      {"direction 1 shades from the top to the bottom",
       std::string("  fontset color1=0xFF0000, color2=0x0000FF, gradient=1\n  imageop path=\"t\", drawtext=1, text=\"") +
           kA + "\"",
       [](DrawGame& g) {
         const auto ink = g.Ink("W0/t");
         ASSERT_FALSE(ink.empty());
         int32_t minY = 1000, maxY = -1;
         uint32_t atTop = 0, atBottom = 0;
         for (const auto& [at, rgb] : ink) {
           // The first ink pixel found in the topmost row and the last one in the bottommost row
           // are compared.
           if (at.second < minY) minY = at.second, atTop = rgb;
           if (at.second > maxY) maxY = at.second, atBottom = rgb;
         }
         EXPECT_GT(atTop >> 16, atTop & 0xFF) << "red at the top";
         EXPECT_GT(atBottom & 0xFF, atBottom >> 16) << "blue at the bottom";
       }},
      {"thickness 12 is three copies shifted by 2",
       std::string("  imageop path=\"t\", drawtext=1, text=\"") + kA + "\", left=4, top=4, level=0\n" +
           "  imageop path=\"u\", drawtext=1, text=\"" + kA + "\", left=4, top=4, level=12",
       [](DrawGame& g) {
         // The plain glyph at level 0 on "t" is the reference. Level 12 on "u" has to be exactly
         // that shape shifted by (2, 0), (0, 2) and (2, 2), without the unshifted copy.
         const auto plain = g.Ink("W0/t");
         std::set<std::pair<int32_t, int32_t>> want, got;
         for (const auto& [at, rgb] : plain) {
           for (auto [dx, dy] : {std::pair{2, 0}, std::pair{0, 2}, std::pair{2, 2}}) {
             want.insert({at.first + dx, at.second + dy});
           }
         }
         for (const auto& [at, rgb] : g.Ink("W0/u")) got.insert(at);
         EXPECT_FALSE(plain.empty());
         EXPECT_EQ(got, want);
       }},
      {"a character crossing the right edge is not drawn",
       std::string("  imageop path=\"t\", drawtext=1, text=\"") + kA + "\", left=50, top=4",
       [](DrawGame& g) { EXPECT_TRUE(g.Ink("W0/t").empty()); }},
      {"slot 0 reaches the query, slot 3 does not",
       "  fontset slot=0, size=30\n  fontset slot=3, size=40\n  fontset slot=0\n"
       "  fontquery size=1, target=q[0]\n  fontset slot=3\n  fontquery size=1, target=q[1]",
       [](DrawGame& g) {
         EXPECT_EQ(g.game->Int(1003, 0), 30);
         // Slot 0 was set to 30 and slot 3 to 40, yet both queries give 30.
         EXPECT_EQ(g.game->Int(1003, 1), 30) << "the query reports slot 0";
       }},
      {"face count and the second face's name",
       "  fontquery facecount=1, target=q[0]\n  fontquery facename=1, face=2, target=name",
       [](DrawGame& g) {
         EXPECT_EQ(g.game->Int(1003, 0), GetFaceCount());
         EXPECT_EQ(g.game->Text(1001), GetFaceName(1));
       }},
  };
  for (const Case& c : cases) {
    // Each case runs in a fresh DrawGame, and its label is attached to any failure.
    SCOPED_TRACE(c.what);
    DrawGame g(c.body);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    c.check(g);
  }
}
