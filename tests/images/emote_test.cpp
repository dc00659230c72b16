// E-mote models: the layer always gets a cleared 2 x 2 image; while the
// E-mote driver is bound (here through recording stand-ins in the
// engine-calls table) a player is made from the model bytes, the previous
// one released first, and the loader's two wrapper calls follow.
#include <string>
#include <vector>

#include "core/enginecalls.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "image_test_support.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "media/emote.h"

namespace {

std::vector<std::string> g_calls;
// Result RecordCreate returns; zero attaches g_newPlayer to the layer, while any other value
// leaves the layer's player untouched.
int32_t g_createResult = 0;
// Size the create call received, or 0 when it got no data pointer; the 300-byte model gives 300.
uint32_t g_modelSize = 0;
int g_newPlayer;  // its address is the player made

// Logs the layer's attach kind at creation and whether a player is still attached, which shows
// whether the release ran before the create.
int32_t RecordCreate(LayerRecord* layer, const uint8_t* data, uint32_t size) {
  g_calls.push_back("create kind " + std::to_string(layer->attachKind) + (layer->emotePlayer ? " with player" : ""));
  g_modelSize = data ? size : 0;
  if (g_createResult == 0) layer->emotePlayer = &g_newPlayer;
  return g_createResult;
}
void RecordRelease(LayerRecord* layer) {
  g_calls.push_back(layer->emotePlayer ? "release player" : "release nothing");
  ReleaseEmotePlayer(layer);
}
// Records only whether the player is the one just made and whether every argument is zero.
void Record222(void* player, float value, int32_t a, int32_t b) {
  g_calls.push_back(std::string("222") + (player == &g_newPlayer ? " new" : " other") +
                    (value == 0.0f && a == 0 && b == 0 ? " zeros" : " values"));
}
void Record205(void* player) { g_calls.push_back(std::string("205") + (player == &g_newPlayer ? " new" : " other")); }

// Binds the recording driver for the life of the object.
struct BoundDriver {
  BoundDriver() {
    g_calls.clear();
    g_createResult = 0;
    g_emoteEnabled = 1;
    g_forceRedraw = 0;
    g_engineCalls.createEmotePlayer = RecordCreate;
    g_engineCalls.releaseEmotePlayer = RecordRelease;
    g_engineCalls.emoteWrapperEntry222 = Record222;
    g_engineCalls.emoteWrapperEntry205 = Record205;
  }
  // Clears both flags and restores the engine-calls table so later tests start unbound.
  ~BoundDriver() {
    g_emoteEnabled = 0;
    g_forceRedraw = 0;
    ResetEngineCalls();
  }
};

// Only its address is used: a player pointer distinct from g_newPlayer, set on a layer before a
// load or a free.
int g_oldPlayer;

}  // namespace

TEST(EmoteModel, UnboundGivesAClearedTwoByTwoImageOnly) {
  ScratchLayer layer;
  layer.Fill(3, 3, 0xDEADBEEFu);
  // While unbound the model bytes are not read, so any content gives the same cleared image.
  const Decoded d = DecodeDirect(LoadEmoteModel, "any bytes at all", layer, "chara.psb");
  EXPECT_EQ(d.result, 0);
  EXPECT_TRUE(d.errors.empty());
  ASSERT_EQ(layer.rec->width, 2);
  ASSERT_EQ(layer.rec->height, 2);
  EXPECT_EQ(layer.rec->logicalWidth, 2);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(layer.At(i % 2, i / 2), 0u) << i;
  EXPECT_EQ(layer.rec->attachKind, LAYER_ATTACH_CPU);
  EXPECT_EQ(layer.rec->emotePlayer, nullptr);
}

TEST(EmoteModel, BoundReleasesThePreviousPlayerThenMakesOneAndCallsItsEntries) {
  BoundDriver driver;
  ScratchLayer layer;
  layer.rec->attachKind = LAYER_ATTACH_EMOTE;
  layer.rec->emotePlayer = &g_oldPlayer;
  const std::string model(300, 'm');
  const Decoded d = DecodeDirect(LoadEmoteModel, model, layer, "chara.psb");
  EXPECT_EQ(d.result, 0);
  // No "with player" on the create line, so the old player was released first; both entries then
  // receive the new player, with zero arguments for 222.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"release player", "create kind 2", "222 new zeros", "205 new"}));
  EXPECT_EQ(g_modelSize, 300u);
  EXPECT_EQ(layer.rec->attachKind, LAYER_ATTACH_EMOTE);
  EXPECT_EQ(layer.rec->emotePlayer, &g_newPlayer);
  EXPECT_EQ(layer.rec->width, 2);
  EXPECT_EQ(layer.At(1, 1), 0u);
}

TEST(EmoteModel, BoundFailureShowsTheLoadBoxAndCallsNoEntry) {
  BoundDriver driver;
  g_createResult = 1;
  ScratchLayer layer;
  FakePlatform fake;
  FileLocation loc;
  LoadBytes(loc, "model");
  EXPECT_EQ(LoadEmoteModel(loc, layer.rec, "chara.psb"), -1);
  // When the create call fails, neither entry appears in the log.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"release nothing", "create kind 2"}));
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].caption, "");
  // E-mote 読込に失敗しました. = chara.psb
  EXPECT_EQ(fake.boxes[0].text, "E-mote \x93\xc7\x8d\x9e\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd. = chara.psb");
}

TEST(EmoteModel, FreeingARecordWhileBoundReleasesItsPlayerAndAsksForARedraw) {
  BoundDriver driver;
  // calloc zeroes the record, so only the two fields set below differ from an empty one.
  auto* rec = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  rec->attachKind = LAYER_ATTACH_EMOTE;
  rec->emotePlayer = &g_oldPlayer;
  FreeLayerRecord(rec);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"release player"}));
  EXPECT_EQ(g_forceRedraw, 1);
}

TEST(EmoteModel, AModelReachesTheLayerThroughTheDecoderThread) {
  FakePlatform fake;
  DecoderThreadScope thread;
  ScratchLayer layer;
  // The request goes through the real hand-off, so the thread's transparent fill runs after the
  // model loader.
  EXPECT_EQ(DecodeOnThread("psb model", FILE_TYPE_PSB, layer, "chara.psb"), 0);
  ASSERT_EQ(layer.rec->width, 2);
  // The cleared image is fully transparent, so the fill that follows every
  // decode applies.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(layer.At(i % 2, i / 2), LAYER_TRANSPARENT_FILL) << i;
  EXPECT_TRUE(fake.boxes.empty());
}
