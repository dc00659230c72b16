// Command 12 in assembled games with the test double bound: which entries
// each argument reaches, with which values, for a layer with a player; and
// nothing at all for a missing layer, a layer without player, or variables
// of the wrong type.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../cmds/cmd_game.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "emote_double.h"
#include "images/image_test_support.h"
#include "layer/decoders.h"
#include "media/emote.h"
#include "platform/device_api.h"
#include "support/layer_fixture.h"

namespace {

using Lines = std::vector<std::string>;

const DeviceApi kNoTable{};

const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 text global dims 3 as names\n"
    "var 1002 float global dims 5 as values\n"
    "var 1003 int global dims 5 as ints\n"
    "var 1004 text global dims 300 as many\n"
    "var 1005 float global dims 300 as manyvalues\n"
    "var 1006 int global as i\n";

// A game whose layer "c" holds a player of the double (unless `load` is
// false); the log starts after the load.
struct EmoteGame {
  explicit EmoteGame(const std::string& body, bool load = true) {
    CreateEmoteDriverObject(&kNoTable);
    double_.folder.Write("chara.psb", Model(8, 8, 0xFF336699u, 4));
    g_engineCalls.requestImageDecode = RequestImageDecode;
    std::string setup = "  names[0] = \"a\"\n  names[1] = \"b\"\n  names[2] = \"c\"\n"
                        "  values[0] = 0.5\n  values[1] = 1.5\n  values[2] = -2.0\n  values[3] = 3.0\n";
    if (load) setup += "  layer path=\"c\", z=1, image=\"chara.psb\"\n";
    setup += "  layer path=\"plain\", z=2, image=\"\"\n";
    game = std::make_unique<CmdGame>(kVars, setup + "  emote path=\"nothing\"\n" + body + "\n  after = 1\n");
    if (!game->started) return;
    // Runs the set-up, stopping the log at the first emote command: the
    // log of the load is checked elsewhere.
    game->Frames(1);
  }
  ~EmoteGame() { ResetEngineCalls(); }
  // The log after the load (2, 110 and the six creation calls).
  Lines Calls() const {
    Lines log = double_.Log();
    const size_t skip = std::min<size_t>(log.size(), 8);
    return Lines(log.begin() + static_cast<long>(skip), log.end());
  }
  DoubleFolder double_;
  FileReaderScope reader;
  DecoderThreadScope decoder;
  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

const std::string kMs = "0x1.eb851ep-5";

}  // namespace

TEST(EmoteCommand, EachArgumentReachesItsEntry) {
  struct Case {
    const char* body;
    Lines calls;
  };
  const std::string h = Hex(0.5f);
  const Case cases[] = {
      {"  emote path=\"c\", value214=5000", {"214 P1 " + Hex(0.5f)}},
      {"  emote path=\"c\", value218=-2500, value216=12345",
       {"218 P1 " + Hex(-0.25f), "216 P1 " + Hex(12345.0f / 10000.0f)}},
      {"  emote path=\"c\", motion=1",
       {"235 P1 " + Hex(0.0f) + " " + Hex(1.0f) + " " + Hex(1.0f) + " " + Hex(1.0f) + " " + Hex(1.0f)}},
      {"  emote path=\"c\", motion=7, motion1=2, motion2=-3, motion5=9",
       {"235 P1 " + Hex(2.0f) + " " + Hex(-3.0f) + " " + Hex(1.0f) + " " + Hex(1.0f) + " " + Hex(9.0f)}},
      {"  emote path=\"c\", motion=0", {"236 P1"}},
      {"  emote path=\"c\", request=1", {"253 P1"}},
      {"  emote path=\"c\", request=2", {}},
      // The timeline needs both its name and the switch.
      {"  emote path=\"c\", timeline=\"walk\", play=1", {"245 P1 walk 1"}},
      {"  emote path=\"c\", timeline=\"walk\", play=0", {"247 P1 walk"}},
      {"  emote path=\"c\", play=1", {}},
      {"  emote path=\"c\", timeline=\"walk\"", {}},
      // A Shift-JIS timeline name goes over as UTF-8: 歩く.
      {"  emote path=\"c\", timeline=\"\\x95\\xe0\\x82\\xad\", play=1", {"245 P1 \xe6\xad\xa9\xe3\x81\x8f 1"}},
      // Pairs: cut to the shorter array; the time as value x 0.06.
      {"  emote path=\"c\", names=names, values=values, count=10, time=100",
       {"233 P1 61 " + Hex(0.5f) + " " + Hex(100.0f * 0.06f), "233 P1 62 " + Hex(1.5f) + " " + Hex(100.0f * 0.06f),
        "233 P1 63 " + Hex(-2.0f) + " " + Hex(100.0f * 0.06f)}},
      {"  emote path=\"c\", names=names, values=values, count=2", {"233 P1 61 " + Hex(0.5f) + " " + Hex(0.0f),
                                                                  "233 P1 62 " + Hex(1.5f) + " " + Hex(0.0f)}},
      {"  emote path=\"c\", names=names, values=values", {}},
      {"  emote path=\"c\", names=names, count=2", {}},
      // Variables of another type set nothing.
      {"  emote path=\"c\", names=ints, values=values, count=2", {}},
      {"  emote path=\"c\", names=names, values=ints, count=2", {}},
      // The order of the steps: timeline, request, values, motion, pairs.
      {"  emote path=\"c\", names=names, values=values, count=1, motion=0, value216=1, request=1, "
       "timeline=\"t\", play=3",
       {"247 P1 t", "253 P1", "216 P1 " + Hex(1.0f / 10000.0f), "236 P1", "233 P1 61 " + Hex(0.5f) + " " + Hex(0.0f)}},
      // A numbered path.
      {"  layer path=\"c.3\", z=3, image=\"chara.psb\"\n  emote path=\"c\", num=3, request=1",
       {"119 S1 22 -> P2", "214 P2 " + h, "218 P2 " + h, "216 P2 " + h, "222 P2 " + Hex(0.0f), "205 P2", "253 P2"}},
      // No layer, a layer without player: nothing.
      {"  emote path=\"missing\", request=1, value214=1", {}},
      {"  emote path=\"plain\", request=1, value214=1, motion=0", {}},
  };
  for (const Case& c : cases) {
    EmoteGame g(c.body);
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    EXPECT_EQ(g.game->Int(1000), 1) << c.body << g.game->Errors();
    EXPECT_EQ(g.Calls(), c.calls) << c.body;
    EXPECT_TRUE(g.double_.Violations().empty()) << c.body;
  }
}

// At most 256 pairs reach the driver however many the arrays hold.
TEST(EmoteCommand, AtMostTwoHundredAndFiftySixPairs) {
  EmoteGame g(
      "  i = 0\n  loop 300\n    many[i] = \"v\"\n    i += 1\n  endloop\n"
      "  emote path=\"c\", names=many, values=manyvalues, count=1000");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1000), 1) << g.game->Errors();
  EXPECT_EQ(g.Calls().size(), 256u);
}
