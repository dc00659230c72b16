// The E-mote players with the device (the recording device table and the
// double): the shared object made at set-up with the device table, the
// players and shared object released before the device at a reset and at
// shutdown, the character drawn into its tile during a frame with the
// script's values, and the matrices set on the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../cmds/cmd_game.h"
#include "../d3d/d3d_fixture.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "display/d3d_draw.h"
#include "display/d3d_reset.h"
#include "emote_double.h"
#include "images/image_test_support.h"
#include "layer/decoders.h"
#include "media/emote.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"

namespace {

using Lines = std::vector<std::string>;

// Window 0 (64 x 48) on W0, the double bound, the device set up.
struct EmoteScene {
  EmoteScene() {
    InstallEmoteDeviceHooks();
    s.window.record.rootLayer = tree.Node("W0", 1);
    EXPECT_EQ(InitDirect3D(), 0);
  }
  ~EmoteScene() {
    ReleaseDirect3D();
    s.window.record.rootLayer = nullptr;
    g_captureLayer = nullptr;
  }
  // A character layer: the model loaded, then its render-size tile made.
  LayerRecord* Character(const char* path, const std::string& model) {
    LayerRecord* r = CreateBlankLayerImage(path, 1, 1, 1, 0);
    FileLocation loc;
    LoadBytes(loc, model);
    EXPECT_EQ(LoadEmoteModel(loc, r, "chara.psb"), 0);
    EXPECT_EQ(UploadLayerImage(r, 0, 512, 256), 0);
    return r;
  }
  DoubleFolder d;
  SetupScope s;
  LayerTreeFixture tree{64, 48};
};

}  // namespace

TEST(EmoteDevice, SetUpMakesTheSharedObjectWithTheDeviceTable) {
  EmoteScene scene;
  EXPECT_EQ(scene.d.Log(), (Lines{"2 device -> S1", "110 S1 0"}));
  EXPECT_NE(g_emoteShared.load(), nullptr);
  // The neutral view was set on the device.
  EXPECT_EQ(scene.s.device.transformCalls, 3);
  EXPECT_EQ(scene.s.device.transforms[2].m[0][0], 1.0f);
}

// The shared object holds the device: a reset and the shutdown release the
// players and it before the device goes (the double notes any call made
// after); the reset then makes each player again from its model on the new
// shared object, with its render-size tile.
TEST(EmoteDevice, PlayersAndSharedObjectGoBeforeTheDevice) {
  EmoteScene scene;
  const std::string model = Model(8, 8, 0xFF336699u, 4);
  LayerRecord* c = scene.Character("W0/c", model);
  ASSERT_NE(c->emotePlayer, nullptr);
  scene.d.Clear();
  ASSERT_EQ(DeviceReset(), 0);
  const std::string h = Hex(0.5f);
  EXPECT_EQ(scene.d.Log(), (Lines{"202 P1", "102 S1", "2 device -> S2", "110 S2 0",
                                  "119 S2 " + std::to_string(model.size()) + " -> P2", "214 P2 " + h, "218 P2 " + h,
                                  "216 P2 " + h, "222 P2 " + Hex(0.0f), "205 P2"}));
  EXPECT_TRUE(scene.d.Violations().empty());
  EXPECT_NE(c->emotePlayer, nullptr) << "the character made again on the new device";
  EXPECT_EQ(c->attachKind, LAYER_ATTACH_EMOTE);
  EXPECT_NE(c->textureTiles[0], nullptr);
  scene.d.Clear();
  LayerRecord* again = scene.Character("W0/e", model);
  ASSERT_NE(again->emotePlayer, nullptr);
  scene.d.Clear();
  ReleaseDirect3D();
  EXPECT_EQ(scene.d.Log(), (Lines{"202 P2", "202 P3", "102 S2"}));
  EXPECT_EQ(scene.s.device.liveDevices(), 0);
}

TEST(EmoteDevice, TheCharacterIsDrawnIntoItsTile) {
  EmoteScene scene;
  LayerRecord* c = scene.Character("W0/c", Model(8, 6, 0xFF336699u, 4));
  c->user1 = 400;   // -(400) / 200 = -2.0
  c->user2 = -100;  // -0.5
  c->scaleX = 20000;
  c->x100 = 1000;
  c->y100 = 500;
  CreateBlankLayerImage("W0/cap", 64, 48, 5, 0);
  g_captureLayer = scene.tree.Node("W0/cap");
  g_emoteFrameMs[0] = 50.0f;
  scene.d.Clear();
  scene.s.device.draws.clear();
  scene.s.device.transformCalls = 0;
  ASSERT_EQ(RenderFrameD3D(), 0);
  EXPECT_EQ(scene.d.Log(), (Lines{"220 P1 " + Hex(-2.0f) + " " + Hex(-0.5f), "222 P1 " + Hex(2.0f),
                                  "224 P1 " + Hex(-0.0f), "254 P1 " + Hex(50.0f * 0.06f), "256 P1"}));
  EXPECT_TRUE(scene.d.Violations().empty());
  EXPECT_EQ(g_emoteFrameMs[0], 0.0f);
  // The double's quad, then the layer's tile onto the back buffer.
  ASSERT_EQ(scene.s.device.draws.size(), 2u);
  const FakeDrawCall& q = scene.s.device.draws[0];
  EXPECT_EQ(q.quad[0].diffuse, 0xFF336699u);
  EXPECT_EQ(FakeDevice::TextureOf(q.target), c->textureTiles[0]);
  // 16 x 12 pixels from (32 + 400 + 3 - 8, 24 - 100 - 6).
  EXPECT_EQ(q.quad[2].x, 427.0f - 0.5f);
  EXPECT_EQ(q.quad[2].y, -82.0f - 0.5f);
  EXPECT_EQ(q.quad[3].x - q.quad[2].x, 16.0f);
  EXPECT_EQ(q.quad[0].y - q.quad[2].y, 12.0f);
  // The view of the tile, set on the device.
  ASSERT_EQ(scene.s.device.transformCalls, 3);
  const EmoteMatrices m = ComputeEmoteMatrices(64, 48, 10.0f - 2.0f - 32.0f, 5.0f + 0.5f - 24.0f, 0);
  EXPECT_EQ(scene.s.device.transforms[1].m[3][0], m.view[12]);
  EXPECT_EQ(scene.s.device.transforms[1].m[3][1], m.view[13]);
  EXPECT_EQ(scene.s.device.transforms[2].m[0][0], 48.0f / 64.0f);
  // The layer itself is drawn at the origin, whole.
  EXPECT_EQ(scene.s.device.draws[1].quad[2].x, -0.5f);
}

// Command 93's new screen size rebuilds the device at that size while a
// character lives: its player and the shared object go before the device,
// and the player is made again with a tile of the new size.
TEST(EmoteDevice, ANewScreenSizeWithALivePlayer) {
  DoubleFolder d;
  SetupScope s;
  InstallEmoteDeviceHooks();
  d.folder.Write("chara.psb", Model(8, 8, 0xFF336699u, 4));
  FileReaderScope reader;
  DecoderThreadScope decoder;
  LayerTreeFixture tree{64, 48};
  s.window.record.rootLayer = tree.Node("W0", 1);
  ASSERT_EQ(InitDirect3D(), 0);
  g_engineCalls.requestImageDecode = RequestImageDecode;
  {
    CmdGame game("var 1000 int global as after\n",
                 "  layer path=\"c\", z=1, image=\"chara.psb\"\n  layer path=\"c\", texture=1\n"
                 "  settings width=160, height=120\n  after = 1\n");
    ASSERT_TRUE(game.started) << game.assembleErrors;
    g_gpuDrawing = 1;
    game.Frames(1);
    EXPECT_EQ(game.Int(1000), 1) << game.Errors();
  }
  const Lines log = d.Log();
  const auto released = std::find(log.begin(), log.end(), "202 P1");
  ASSERT_LE(5, log.end() - released);
  EXPECT_EQ(Lines(released, released + 5),
            (Lines{"202 P1", "102 S1", "2 device -> S2", "110 S2 0",
                   "119 S2 " + std::to_string(Model(8, 8, 0xFF336699u, 4).size()) + " -> P2"}));
  EXPECT_TRUE(d.Violations().empty());
  EXPECT_EQ(g_renderWidth, 160);
  EXPECT_EQ(g_renderHeight, 120);
  const LayerRecord* c = tree.Record("W0/c");
  ASSERT_NE(c->emotePlayer, nullptr);
  EXPECT_EQ(c->tileWidths[0], 160);
  EXPECT_EQ(c->tileHeights[0], 120);
  ReleaseDirect3D();
  s.window.record.rootLayer = nullptr;
}
