// Device loss and reset in assembled games on the OpenGL device, on the
// private X server of the device tests, with the E-mote test double bound.
// The games upload texture layers (one inside a group), draw a character,
// and render frames into a capture layer whose pixels they read back; the
// fault injector scripts the device's cooperative level and fails chosen
// creation calls between frames. The tests count rebuilds and uploads, and
// check the boxes, the drawing switches and what stays alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../cmds/cmd_game.h"
#include "../../d3d/d3d_fixture.h"
#include "../../emote/emote_double.h"
#include "../device_fixture.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_draw.h"
#include "display/d3d_setup.h"
#include "display/texts.h"
#include "display/wndproc.h"
#include "images/image_test_support.h"
#include "layer/blend.h"
#include "layer/compositor.h"
#include "layer/decoders.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "media/emote.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"

using namespace display_text;

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t kCanvas = 0x3060A0;     // layer a, 20 x 16 at (0, 0)
constexpr uint32_t kStrip = 0xC04020;      // layer g/b, 600 x 16 at (0, 32): two tiles
constexpr uint32_t kCharacter = 0x20C040;  // the double's 8 x 6 quad about the centre
constexpr int kProbes = 4;

// The points each frame reads from the capture: the canvas, the strip, the
// character (28..35 x 21..26 of the 64 x 48 frame) and an empty corner.
constexpr int kProbeAt[kProbes][2] = {{10, 10}, {50, 40}, {31, 23}, {60, 10}};

// The layers every game starts with: a texture canvas, a group holding a
// texture strip, a character of the double (given its render-size tile by
// texture=1), and the capture layer over the window.
const char kScene[] =
    "  layer path=\"a\", z=1, image=\"\", width=20, height=16\n"
    "  imageop path=\"a\", fillcolor=1, level=0xFF3060A0\n"
    "  layer path=\"a\", texture=1\n"
    "  layer path=\"g/\", z=2, width=64, height=48\n"
    "  layer path=\"g/b\", z=1, image=\"\", width=600, height=16, y=32\n"
    "  imageop path=\"g/b\", fillcolor=1, level=0xFFC04020\n"
    "  layer path=\"g/b\", texture=1\n"
    "  layer path=\"c\", z=4, image=\"chara.psb\"\n"
    "  layer path=\"c\", texture=1\n"
    "  layer path=\"cap\", z=9, image=\"\", width=64, height=48, capture=1\n";

// The game's script: the scene, then one step per frame, each its own lines
// of script, a rendered frame, the capture's probes stored in
// seen[step * 4 ...], `step` set to the number of steps done and a wait for
// the next frame.
std::string Game(const std::vector<std::string>& steps) {
  std::string body = kScene;
  for (size_t s = 0; s < steps.size(); ++s) {
    body += steps[s];
    body += "  layer path=\"cap\", render=1\n";
    for (int p = 0; p < kProbes; ++p) {
      body += "  layerquery path=\"cap\", target=probe, pixel=1, atx=" + std::to_string(kProbeAt[p][0]) +
              ", aty=" + std::to_string(kProbeAt[p][1]) + "\n";
      body += "  seen[" + std::to_string(s * kProbes + p) + "] = probe\n";
    }
    body += "  step = " + std::to_string(s + 1) + "\n  wait frames=1\n";
  }
  return body;
}

// The capture's expected probes: canvas, strip and character shown or not.
std::vector<int64_t> Shown(bool canvas, bool strip, bool character) {
  return {canvas ? kCanvas : 0, strip ? kStrip : 0, character ? kCharacter : 0, 0};
}

// The textures of every layer below a node.
void ReleaseTreeTextures(TreeNode* node) {
  for (TreeNode* c = node ? node->firstChild : nullptr; c; c = c->nextSibling) {
    ReleaseTreeTextures(c);
    ReleaseLayerTextures(static_cast<LayerRecord*>(c->data));
  }
}

// Window 0's record (64 x 48, no desktop window: adapter 0) on W0 of the
// layer tree, the double bound with its model in the program folder, the
// file reader and the decoder thread for the model loads, and the device
// set up on the X server before the game's first frame.
struct LossGame {
  explicit LossGame(const std::vector<std::string>& steps) {
    if (!DeviceVideoReady(&why)) return;
    ResetDeviceFaults();
    d.folder.Write("chara.psb", Model(8, 6, 0xFF000000u | kCharacter, 0));
    window.record.rootLayer = tree.Node("W0", 1);
    game = std::make_unique<CmdGame>(
        "var 1000 int global as step\nvar 1001 int global as probe\nvar 1002 int global dims " +
            std::to_string(steps.size() * kProbes) +
            " as seen\nvar 1003 text global dims 2 as names\nvar 1004 float global dims 2 as values\n",
        Game(steps));
    // The window's own frame and the compositor's tables, for the CPU
    // compositor's frames.
    InitPixelKernels();
    InstallBlendTables();
    window.record.shown = 1;
    ReallocWindowImage(0, 64, 48);
    g_engineCalls.requestImageDecode = RequestImageDecode;
    g_gpuDrawing = 1;  // after the game's settings, as start-up has it with a driver bound
    g_cpuDrawing = 0;
    g_gpuFilterMode = 2;
    g_textureFormat = D3DFMT_A8R8G8B8;
    ready = InitDirect3D() == 0;
  }
  ~LossGame() {
    if (LayerRecord* image = window.record.frameImage) {
      free(image->allocation);
      free(image);
      window.record.frameImage = nullptr;
    }
    game.reset();
    // The program releases a layer's textures when the layer goes; the tree
    // fixture frees records without, so the game's go here.
    ReleaseTreeTextures(g_layerRoot);
    ReleaseDirect3D();
    if (ready) {
      EXPECT_EQ(g_deviceLive.objects.load(), 0);
      EXPECT_EQ(g_deviceLive.devices.load(), 0);
      EXPECT_EQ(g_deviceLive.textures.load(), 0);
      EXPECT_EQ(g_deviceLive.surfaces.load(), 0);
    }
    window.record.rootLayer = nullptr;
    g_captureLayer = nullptr;
    g_deviceResetRequest.store(0);
    g_gpuDrawing = 0;
    g_cpuDrawing = 0;
    g_gpuFilterMode = 0;
    g_forceRedraw = 0;
    ResetDeviceFaults();
  }
  // Runs the game's next step (one frame); false when it did not finish it.
  bool Step() {
    const int64_t before = game->Int(1000);
    game->Frames(1);
    return game->Int(1000) == before + 1;
  }
  std::vector<int64_t> Seen(int step) const {
    std::vector<int64_t> v;
    for (int p = 0; p < kProbes; ++p) v.push_back(game->Int(1002, step * kProbes + p));
    return v;
  }
  uint32_t Calls(DeviceCall call) const { return g_deviceFaults.calls[call]; }
  // A frame of the CPU compositor (as the frame step draws window 0) and
  // the colours it gives at the points.
  std::vector<int64_t> CpuFrame(const std::vector<std::array<int, 2>>& at) const {
    ApplyPendingLayerChanges(window.record.rootLayer);
    EXPECT_EQ(DrawWindowFrame(0), 0);
    ResetDirtyRects(window.record.rootLayer);
    std::vector<int64_t> v;
    for (const auto& p : at) v.push_back(PixelAt(tree.Window(), p[0], p[1]) & 0xFFFFFF);
    return v;
  }
  // The lines of the double's log that begin with `prefix`.
  Lines Calls(const std::string& prefix) const {
    Lines out;
    for (const std::string& l : d.Log())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  std::string why;
  DoubleFolder d;
  FileReaderScope reader;
  DecoderThreadScope decoder;
  MainWindowRecord window;
  LayerTreeFixture tree{64, 48};
  std::unique_ptr<CmdGame> game;
  bool ready = false;
};

// Starts a game and runs its first step, which draws the whole scene.
#define START_GAME(g)                                                          \
  if (!(g).why.empty()) GTEST_SKIP() << (g).why;                               \
  ASSERT_TRUE((g).ready);                                                      \
  ASSERT_TRUE((g).game->started) << (g).game->assembleErrors;                  \
  ASSERT_TRUE((g).Step()) << (g).game->Errors();                               \
  ASSERT_EQ((g).Seen(0), Shown(true, true, true)) << "the scene before any loss"

}  // namespace

// A device that answers DEVICENOTRESET once, or a reset asked for (as a
// move to another display or the maximise asks), is rebuilt once at the
// next frame: the character's player and the driver's shared object go
// before the device, the texture layers (the group's child too) are uploaded
// again, the character's player is made again from its model on the new
// shared object with its render-size tile, everything is drawn and the
// frame is redrawn in full. Loading the model again later replaces that
// player as before.
TEST(DeviceLossGame, AResetRebuildsOnceWithTheTexturesAndTheCharacter) {
  const int32_t answers[] = {D3DERR_DEVICENOTRESET, D3D_OK};
  const std::string model = std::to_string(Model(8, 6, 0xFF000000u | kCharacter, 0).size());
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "a reset asked for" : "DEVICENOTRESET once");
    LossGame g({"", "", "  layer path=\"c\", image=\"chara.psb\"\n  layer path=\"c\", texture=1\n"});
    START_GAME(g);
    const uint32_t devices = g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE);
    const uint32_t uploads = g.Calls(DEVCALL_UPDATE_SURFACE);
    const uint32_t frames = g_deviceFaults.frames;
    if (asked) {
      g_deviceResetRequest.store(1);
    } else {
      g_deviceFaults.cooperative = answers;
      g_deviceFaults.cooperativeLength = 2;
    }
    g.d.Clear();
    g_forceRedraw = 0;
    ASSERT_TRUE(g.Step()) << g.game->Errors();
    EXPECT_EQ(g.Seen(1), Shown(true, true, true)) << "everything drawn by the new device";
    EXPECT_EQ(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices + 1);
    EXPECT_EQ(g.Calls(DEVCALL_UPDATE_SURFACE), uploads + 3) << "a's tile and g/b's two";
    EXPECT_EQ(g_deviceFaults.frames, frames + 1);
    EXPECT_EQ(g_deviceResetRequest.load(), 0);
    const Lines log = g.d.Log();
    const Lines rebuilt = {"202 P1",
                           "102 S1",
                           "2 device -> S2",
                           "110 S2 0",
                           "119 S2 " + model + " -> P2",
                           "214 P2 " + Hex(0.5f),
                           "218 P2 " + Hex(0.5f),
                           "216 P2 " + Hex(0.5f),
                           "222 P2 " + Hex(0.0f),
                           "205 P2"};
    ASSERT_GE(log.size(), rebuilt.size());
    EXPECT_EQ(Lines(log.begin(), log.begin() + static_cast<long>(rebuilt.size())), rebuilt);
    EXPECT_TRUE(g.d.Violations().empty());
    EXPECT_EQ(g_forceRedraw, 1);
    EXPECT_NE(g.tree.Record("W0/c")->textureTiles[0], nullptr) << "the character's tile made on the new device";
    EXPECT_EQ(g.tree.Record("W0/c")->attachKind, LAYER_ATTACH_EMOTE);
    EXPECT_EQ(g_gpuDrawing, 1);
    EXPECT_TRUE(g.game->fake.boxes.empty());
    EXPECT_EQ(g_deviceLive.devices.load(), 1);
    EXPECT_EQ(g_deviceLive.objects.load(), 1);
    EXPECT_EQ(g.d.LivePlayers(), 1);
    // The model loaded again replaces the player on the same shared object.
    ASSERT_TRUE(g.Step()) << g.game->Errors();
    EXPECT_EQ(g.Seen(2), Shown(true, true, true));
    EXPECT_EQ(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices + 1);
    EXPECT_EQ(g.d.LivePlayers(), 1);
    EXPECT_TRUE(g.d.Violations().empty());
  }
}

// What the script set on a character survives the rebuild: the new player
// gets the values of command 12, the timelines still playing (one stopped
// is left out), the motion not ended and each model variable at its last
// value at once, and it is drawn where the layer puts it, as before.
TEST(DeviceLossGame, TheCharacterComesBackAsTheScriptLeftIt) {
  LossGame g({"",
              "  names[0] = \"a\"\n  names[1] = \"b\"\n  values[0] = 0.25\n  values[1] = 2.0\n"
              "  emote path=\"c\", names=names, values=values, count=2, time=50\n"
              "  values[0] = -1.5\n"
              "  emote path=\"c\", names=names, values=values, count=1\n"
              "  emote path=\"c\", value214=2500, value216=7500\n"
              "  emote path=\"c\", timeline=\"walk\", play=1\n"
              "  emote path=\"c\", timeline=\"wave\", play=1\n"
              "  emote path=\"c\", timeline=\"walk\", play=0\n"
              "  emote path=\"c\", motion=3, motion1=4, motion5=-2\n"
              "  layer path=\"c\", user1=-4, user2=2, scalex=5000\n",
              ""});
  START_GAME(g);
  g.d.Clear();
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  const Lines placed = g.Calls("220 ");
  ASSERT_FALSE(placed.empty());
  const std::string place = placed.back().substr(std::string("220 P1").size());
  g_deviceResetRequest.store(1);
  g.d.Clear();
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  const Lines log = g.d.Log();
  const auto made = std::find(log.begin(), log.end(), "205 P2");
  ASSERT_NE(made, log.end());
  const Lines replayed = {"214 P2 " + Hex(0.25f),
                          "216 P2 " + Hex(0.75f),
                          "245 P2 wave 1",
                          "235 P2 " + Hex(4.0f) + " " + Hex(1.0f) + " " + Hex(1.0f) + " " + Hex(1.0f) + " " +
                              Hex(-2.0f),
                          "233 P2 61 " + Hex(-1.5f) + " " + Hex(0.0f),
                          "233 P2 62 " + Hex(2.0f) + " " + Hex(0.0f)};
  ASSERT_GE(log.end() - made, static_cast<long>(replayed.size()) + 1);
  EXPECT_EQ(Lines(made + 1, made + 1 + static_cast<long>(replayed.size())), replayed);
  EXPECT_EQ(g.Calls("220 P2"), Lines{"220 P2" + place}) << "drawn where the layer puts it";
  EXPECT_EQ(g.Calls("222 P2 " + Hex(0.5f)).size(), 1u) << "at the layer's scale";
  EXPECT_TRUE(g.d.Violations().empty());
  EXPECT_EQ(g.d.LivePlayers(), 1);
}

// Each player comes back on the layer that holds it at the rebuild: one the
// image command moved to another layer comes back there; one whose layer
// was deleted does not come back; one without its render-size tile comes
// back without.
TEST(DeviceLossGame, EachCharacterComesBackOnTheLayerThatHoldsIt) {
  LossGame g({"",
              "  layer path=\"d\", z=5, image=\"\", width=8, height=8\n"
              "  imageop path=\"c\", second=\"d\", moveplayer=1\n"
              "  layer path=\"e\", z=6, image=\"chara.psb\"\n"
              "  layer path=\"f\", z=7, image=\"chara.psb\"\n"
              "  layerdelete path=\"e\"\n",
              ""});
  START_GAME(g);
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  ASSERT_EQ(g.tree.Record("W0/d")->attachKind, LAYER_ATTACH_EMOTE);
  ASSERT_EQ(g.d.LivePlayers(), 2) << "d's (moved from c) and f's";
  g_deviceResetRequest.store(1);
  g.d.Clear();
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  EXPECT_EQ(g.d.LivePlayers(), 2);
  EXPECT_EQ(g.Calls("119 ").size(), 2u);
  EXPECT_EQ(g.tree.Record("W0/d")->attachKind, LAYER_ATTACH_EMOTE);
  EXPECT_NE(g.tree.Record("W0/d")->emotePlayer, nullptr);
  EXPECT_EQ(g.tree.Record("W0/c")->emotePlayer, nullptr);
  EXPECT_EQ(g.tree.Record("W0/f")->attachKind, LAYER_ATTACH_EMOTE);
  EXPECT_EQ(g.tree.Record("W0/f")->textureTiles[0], nullptr) << "f never had its tile";
  EXPECT_TRUE(g.d.Violations().empty());
  EXPECT_TRUE(g.game->fake.boxes.empty());
}

// A lost device (DEVICELOST) is not rebuilt: its frame draws and reads back
// nothing, so the capture keeps the last picture; the next frame, with the
// device back, draws the change made meanwhile.
TEST(DeviceLossGame, ALostDeviceIsNotRebuiltAndItsFrameChangesNothing) {
  LossGame g({"", "  layer path=\"a\", visible=0\n", ""});
  START_GAME(g);
  const uint32_t devices = g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE);
  const uint32_t uploads = g.Calls(DEVCALL_UPDATE_SURFACE);
  const int32_t answers[] = {D3DERR_DEVICELOST};
  g_deviceFaults.cooperative = answers;
  g_deviceFaults.cooperativeLength = 1;
  g.d.Clear();
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  EXPECT_EQ(g.Seen(1), Shown(true, true, true)) << "the canvas, hidden since, still in the capture";
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  EXPECT_EQ(g.Seen(2), Shown(false, true, true));
  EXPECT_EQ(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices);
  EXPECT_EQ(g.Calls(DEVCALL_UPDATE_SURFACE), uploads);
  EXPECT_EQ(g.d.LivePlayers(), 1);
  EXPECT_TRUE(g.d.Violations().empty());
  EXPECT_TRUE(g.game->fake.boxes.empty());
}

// A rebuild that fails, whether the set-up answers 1 or -1, shows the
// step's box and then the fall-back box, switches to CPU drawing for the
// rest of the run, releases every device object, player and shared object,
// and no Direct3D frame follows: the capture keeps its last picture.
TEST(DeviceLossGame, AFailedRebuildFallsBackToCpuDrawingForTheRestOfTheRun) {
  struct Case {
    const char* what;
    DeviceCall call;
    uint32_t after;  // the failing call's number past those made so far
    const char* caption;
    const char* text;
  } cases[] = {
      {"no Direct3D object", DEVCALL_CREATE_OBJECT, 1, "<null>", kDxObjectText},
      {"no render texture (-1)", DEVCALL_CREATE_TEXTURE, 1, "<null>", kDxRenderTextureText},
      {"no effect, the device made", DEVCALL_CREATE_EFFECT, 1, "", kDxShaderText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LossGame g({"", "  layer path=\"a\", visible=0\n", "  layer path=\"a\", visible=1, x=30\n"});
    START_GAME(g);
    const int32_t answers[] = {D3DERR_DEVICENOTRESET};
    g_deviceFaults.cooperative = answers;
    g_deviceFaults.cooperativeLength = 1;
    g_deviceFaults.failAt[c.call] = g.Calls(c.call) + c.after;
    g_deviceFaults.failCount[c.call] = 1;
    const uint32_t devices = g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE);
    const uint32_t frames = g_deviceFaults.frames;
    g.d.Clear();
    ASSERT_TRUE(g.Step()) << g.game->Errors();
    EXPECT_EQ(g.Seen(1), Shown(false, false, false)) << "no device frame: the capture shows none";
    ASSERT_EQ(g.game->fake.boxes.size(), 2u);
    EXPECT_EQ(g.game->fake.boxes[0].caption, c.caption);
    EXPECT_EQ(g.game->fake.boxes[0].text, c.text);
    EXPECT_EQ(g.game->fake.boxes[1].caption, "");
    EXPECT_EQ(g.game->fake.boxes[1].text, kDxFallBackText);
    EXPECT_EQ(g_gpuDrawing, 0);
    EXPECT_EQ(g_cpuDrawing, 1);
    EXPECT_EQ(g_gpuFilterMode, 0);
    EXPECT_EQ(g_gpuPresent, 0);
    EXPECT_LE(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices + 1) << "one rebuild tried";
    // Everything released: players and shared object before the device.
    const Lines log = g.d.Log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(Lines(log.begin(), log.begin() + 2), (Lines{"202 P1", "102 S1"}));
    EXPECT_TRUE(g.d.Violations().empty());
    EXPECT_EQ(g.d.LivePlayers(), 0);
    EXPECT_EQ(g.d.LiveShared(), 0);
    EXPECT_EQ(KT_D3DDevice, nullptr);
    EXPECT_EQ(g_deviceLive.objects.load(), 0);
    EXPECT_EQ(g_deviceLive.devices.load(), 0);
    EXPECT_EQ(g_deviceLive.textures.load(), 0);
    EXPECT_EQ(g_deviceLive.surfaces.load(), 0);
    EXPECT_EQ(g_deviceLive.declarations.load(), 0);
    EXPECT_EQ(g_deviceLive.effects.load(), 0);
    EXPECT_EQ(g.tree.Record("W0/a")->textureTiles[0], nullptr);
    EXPECT_EQ(g.tree.Record("W0/g/b")->textureTiles[1], nullptr);
    // Every layer is the CPU's now: the compositor draws the textures'
    // images where the device drew them (a hidden since), the character's
    // layer is its transparent image, the capture transparent.
    for (const char* path : {"W0/a", "W0/g/b", "W0/c"})
      EXPECT_EQ(g.tree.Record(path)->attachKind, LAYER_ATTACH_CPU) << path;
    const std::vector<std::array<int, 2>> at = {{10, 10}, {40, 10}, {50, 40}, {31, 23}, {60, 10}};
    EXPECT_EQ(g.CpuFrame(at), (std::vector<int64_t>{0, 0, kStrip, 0, 0}));
    // The game runs on without another Direct3D frame or box, its changes
    // drawn by the CPU.
    ASSERT_TRUE(g.Step()) << g.game->Errors();
    EXPECT_EQ(g.Seen(2), Shown(false, false, false));
    EXPECT_EQ(g.CpuFrame(at), (std::vector<int64_t>{0, kCanvas, kStrip, 0, 0})) << "a shown again at x 30";
    EXPECT_EQ(g_deviceFaults.frames, frames);
    EXPECT_EQ(g.game->fake.boxes.size(), 2u);
    EXPECT_EQ(g_gpuDrawing, 0);
  }
}

// A device that asks for a reset at every check is rebuilt at most twice
// per frame, and that frame then draws nothing; the game goes on, and once
// the device stops asking, frames draw again with the textures of the last
// rebuild.
TEST(DeviceLossGame, ADeviceThatAlwaysAsksIsRebuiltTwiceAFrameAtMost) {
  LossGame g({"", "", ""});
  if (!g.why.empty()) GTEST_SKIP() << g.why;
  ASSERT_TRUE(g.ready);
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  const int32_t always[] = {D3DERR_DEVICENOTRESET};
  g_deviceFaults.cooperative = always;
  g_deviceFaults.cooperativeLength = 1;
  g_deviceFaults.repeatLast = 1;
  const uint32_t devices = g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE);
  const uint32_t frames = g_deviceFaults.frames;
  // The scene's first frame: the uploads, two rebuilds with their uploads,
  // and no frame drawn (the capture stays transparent).
  const uint32_t uploads = g.Calls(DEVCALL_UPDATE_SURFACE);
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  EXPECT_EQ(g.Seen(0), Shown(false, false, false));
  EXPECT_EQ(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices + 2);
  EXPECT_EQ(g.Calls(DEVCALL_UPDATE_SURFACE), uploads + 3 + 2 * 3);
  EXPECT_EQ(g_deviceFaults.frames, frames);
  // Another frame, two more rebuilds.
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  EXPECT_EQ(g.Seen(1), Shown(false, false, false));
  EXPECT_EQ(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices + 4);
  EXPECT_EQ(g_deviceFaults.frames, frames);
  EXPECT_EQ(g_gpuDrawing, 1);
  EXPECT_TRUE(g.game->fake.boxes.empty());
  EXPECT_EQ(g_deviceLive.devices.load(), 1);
  EXPECT_TRUE(g.d.Violations().empty());
  // The device stops asking.
  g_deviceFaults.cooperative = nullptr;
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  EXPECT_EQ(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices + 4);
  EXPECT_EQ(g_deviceFaults.frames, frames + 1);
  // The character made again by the last rebuild.
  EXPECT_EQ(g.Seen(2), Shown(true, true, true));
  EXPECT_EQ(g.d.LivePlayers(), 1);
}

// Command 93's new size rebuilds the device at once while the character
// lives: player and shared object go first, and the frames after it draw
// at the new size (the capture, of the window's size, is no longer read).
TEST(DeviceLossGame, ANewScreenSizeWithALivePlayer) {
  LossGame g({"", "  settings width=160, height=120\n"});
  START_GAME(g);
  const uint32_t devices = g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE);
  g.d.Clear();
  ASSERT_TRUE(g.Step()) << g.game->Errors();
  EXPECT_EQ(g.Calls(DEVCALL_CREATE_DEVICE_HARDWARE), devices + 1);
  const Lines log = g.d.Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(Lines(log.begin(), log.begin() + 4), (Lines{"202 P1", "102 S1", "2 device -> S2", "110 S2 0"}));
  EXPECT_TRUE(g.d.Violations().empty());
  EXPECT_EQ(g_renderWidth, 160);
  EXPECT_EQ(g_renderHeight, 120);
  EXPECT_EQ(g_gpuDrawing, 1);
  EXPECT_NE(g.tree.Record("W0/g/b")->textureTiles[1], nullptr);
}
