// Image operations 69 (sprite paste) and 70 (effect render) in assembled
// games over the recording device table, and the frames drawn for the
// device only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../cmds/cmd_game.h"
#include "core/globals.h"
#include "d3d_fixture.h"
#include "display/d3d_draw.h"
#include "layer/layer.h"
#include "support/layer_fixture.h"

namespace {

// Window 0 (64 x 48) on W0 with the device set up, and a game run on it.
struct DeviceGame {
  explicit DeviceGame(const std::string& body) {
    s.window.record.rootLayer = tree.Node("W0", 1);
    game = std::make_unique<CmdGame>("var 1000 int global as after\n", body + "\n  after = 1\n");
    g_gpuDrawing = 1;  // after the game's settings
    EXPECT_EQ(InitDirect3D(), 0);
    s.device.log.clear();
    if (game->started) game->Frames(1);
  }
  ~DeviceGame() {
    game.reset();
    ReleaseDirect3D();
    s.window.record.rootLayer = nullptr;
  }
  SetupScope s;
  LayerTreeFixture tree{64, 48};
  std::unique_ptr<CmdGame> game;
};

}  // namespace

TEST(DeviceImageOps, SpritePasteWritesTheSecondLayersTextures) {
  DeviceGame g(
      "  layer path=\"src\", z=1, image=\"\", width=8, height=8\n"
      "  imageop path=\"src\", fillcolor=1, level=0xFF112233\n"
      "  layer path=\"dst\", z=2, image=\"\", width=8, height=8, texture=1, spritex=300, spritey=200\n"
      "  imageop path=\"src\", second=\"dst\", sprite=1");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1000), 1) << g.game->Errors();
  LayerRecord* dst = g.tree.Record("W0/dst");
  ASSERT_NE(dst->textureTiles[0], nullptr);
  EXPECT_EQ(FakeDevice::Pixels(dst->textureTiles[0])[0], 0xFF112233u);
  EXPECT_EQ(FakeDevice::Pixels(dst->textureTiles[0])[7], 0xFF112233u);
  // The destination keeps its own sprite position.
  EXPECT_EQ(dst->spriteX, 300);
  EXPECT_EQ(dst->spriteY, 200);
  EXPECT_EQ(g_forceRedraw, 1);
}

TEST(DeviceImageOps, APasteWithoutTexturesWritesNothing) {
  DeviceGame g(
      "  layer path=\"src\", z=1, image=\"\", width=8, height=8\n"
      "  layer path=\"dst\", z=2, image=\"\", width=8, height=8\n"
      "  imageop path=\"src\", second=\"dst\", sprite=1");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1000), 1) << g.game->Errors();
  EXPECT_EQ(g.tree.Record("W0/dst")->textureTiles[0], nullptr);
  EXPECT_EQ(g.s.device.liveTextures(), 5) << "the back buffer, the two render textures, white and black only";
}

TEST(DeviceImageOps, EffectRenderReadsTheTargetIntoTheSecondLayer) {
  DeviceGame g(
      "  layer path=\"src\", z=1, image=\"\", width=8, height=8, texture=1\n"
      "  layer path=\"out\", z=2, image=\"\", width=4, height=4\n"
      "  imageop path=\"out\", fillcolor=1, level=0xFFEEEEEE\n"
      "  imageop path=\"src\", second=\"out\", effect=1");
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  EXPECT_EQ(g.game->Int(1000), 1) << g.game->Errors();
  LayerRecord* out = g.tree.Record("W0/out");
  // The window's logical size, read from the effect target (cleared to 0
  // and the layer drawn into it: the recording device paints no quads).
  EXPECT_EQ(out->width, 64);
  EXPECT_EQ(out->height, 48);
  EXPECT_EQ(PixelAt(out, 0, 0), 0u);
  EXPECT_EQ(PixelAt(out, 63, 47), 0u);
  ASSERT_EQ(g.s.device.draws.size(), 1u);
  EXPECT_EQ(FakeDevice::TextureOf(g.s.device.draws[0].target), g_effectTargetTexture);
  // The back buffer is the target again afterwards.
  std::string lastTarget;
  for (const std::string& l : g.s.device.log)
    if (l.rfind("setRenderTarget", 0) == 0) lastTarget = l;
  EXPECT_EQ(lastTarget, "setRenderTarget back buffer");
}

// Frames drawn for the device only: no effect, the target as it is, and
// nothing read back; the back buffer is the target afterwards.
TEST(DeviceImageOps, DeviceOnlyFrames) {
  DeviceGame g("  layer path=\"a\", z=1, image=\"\", width=8, height=8, texture=1");
  CreateBlankLayerImage("W0/cap", 64, 48, 5, 0);
  LayerRecord* cap = g.tree.Record("W0/cap");
  memset(cap->pixels, 0xEE, 64 * 48 * 4);
  g_captureLayer = g.tree.Node("W0/cap");
  g_gpuOnlyDraw = 1;
  g.s.device.log.clear();
  EXPECT_EQ(RenderFrameD3D(), 0);
  g_gpuOnlyDraw = 0;
  g_captureLayer = nullptr;
  EXPECT_EQ(PixelAt(cap, 0, 0), 0xEEEEEEEEu);
  ASSERT_FALSE(g.s.device.log.empty());
  EXPECT_EQ(g.s.device.log.front(), "clear 00000000");
  EXPECT_EQ(g.s.device.log.back(), "setRenderTarget back buffer");
  for (const std::string& l : g.s.device.log) EXPECT_NE(l, "effectBegin");
  EXPECT_EQ(g.s.device.draws.size(), 1u);
}
