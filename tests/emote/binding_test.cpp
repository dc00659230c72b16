// The E-mote binding against the test double: which modules bind, the call
// log of creation, the player boxes, release orders, the 129th player, a
// reload, a preload, the frame pacing's view of the slots, the matrices and
// the Shift-JIS conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fileaccess.h"
#include "core/globals.h"
#include "emote_double.h"
#include "images/image_test_support.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "media/emote.h"
#include "media/emote_abi.h"
#include "platform/device_api.h"
#include "platform/module.h"

namespace {

using Lines = std::vector<std::string>;

// Stands for the device table in entry 2's block: a table without entries,
// which the double does not call.
const DeviceApi kNoTable{};
const DeviceApi* FakeDevice() { return &kNoTable; }

// "EmotePlayerがすでに読み込まれています."
const std::string kAlreadyLoaded =
    "EmotePlayer\x82\xaa\x82\xb7\x82\xc5\x82\xc9\x93\xc7\x82\xdd\x8d\x9e\x82\xdc\x82\xea\x82\xc4\x82\xa2\x82\xdc"
    "\x82\xb7.";
// "EmotePlayer読み込みに失敗しました."
const std::string kLoadFailed =
    "EmotePlayer\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x82\xc9\x8e\xb8\x94s\x82\xb5\x82\xdc\x82\xb5\x82\xbd.";
// "EmotePlayer最大読込数をオーバーしました."
const std::string kTooMany =
    "EmotePlayer\x8d\xc5\x91\xe5\x93\xc7\x8d\x9e\x90\x94\x82\xf0\x83I\x81[\x83o\x81[\x82\xb5\x82\xdc\x82\xb5\x82\xbd.";

// Loads a model into a record as the image decoder does.
int32_t LoadModel(ScratchLayer& layer, const std::string& model) {
  FileLocation loc;
  LoadBytes(loc, model);
  return LoadEmoteModel(loc, layer.rec, "chara.psb");
}

std::vector<std::string> BoxTexts(const FakePlatform& fake) {
  std::vector<std::string> out;
  for (const RecordedBox& b : fake.boxes) out.push_back(b.text);
  return out;
}

const std::string kHalf = Hex(0.5f);
const std::string kZero = Hex(0.0f);

}  // namespace

TEST(EmoteBinding, BindsOnlyWithBothModules) {
  struct Case {
    bool driver, wrapper;
    uint8_t enabled;
  } cases[] = {{false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 1}};
  for (const Case& c : cases) {
    DoubleFolder d(c.driver, c.wrapper);
    EXPECT_EQ(g_emoteEnabled, c.enabled) << c.driver << c.wrapper;
    EXPECT_EQ(g_emoteDriver.IsLoaded(), c.enabled == 1);
    if (!c.enabled) {
      // Unbound, a model gives the cleared 2 x 2 image and no player.
      ScratchLayer layer;
      EXPECT_EQ(LoadModel(layer, Model(4, 4, 0xFF00FF00u, 1)), 0);
      EXPECT_EQ(layer.rec->width, 2);
      EXPECT_EQ(layer.rec->height, 2);
      EXPECT_EQ(layer.rec->emotePlayer, nullptr);
      EXPECT_EQ(layer.rec->attachKind, LAYER_ATTACH_CPU);
    }
  }
  EXPECT_EQ(g_emoteEnabled, 0) << "unloading unbinds";
}

TEST(EmoteBinding, EightyOrdinalsByExportedName) {
  DoubleFolder d;
  ASSERT_TRUE(g_emoteEnabled);
  uint32_t found = 0;
  for (uint32_t i = 0; i < emote_abi::kEntryCount; ++i) {
    const uint32_t ordinal = emote_abi::OrdinalAt(i);
    EXPECT_EQ(emote_abi::IndexOf(ordinal), i);
    const char* name = ModuleOrdinalName("KTEmote.dll", ordinal);
    ASSERT_NE(name, nullptr) << ordinal;
    EXPECT_EQ(std::string(name), "KTEMOTE_" + std::to_string(ordinal));
    if (FindModuleOrdinal(g_emoteDriver, ordinal)) ++found;
  }
  EXPECT_EQ(found, 80u);
  EXPECT_EQ(ModuleOrdinalName("KTEmote.dll", 4), nullptr);
  EXPECT_EQ(ModuleOrdinalName("KTEmote.dll", 257), nullptr);
  EXPECT_EQ(emote_abi::IndexOf(100), emote_abi::kEntryCount);
}

// A wrapper without the entries binds every one to a stub that does nothing
// and answers 0: no shared object, so a model load fails with its box.
TEST(EmoteBinding, MissingEntriesDoNothing) {
  DoubleFolder d(true, true, "emotedriver.dll");
  ASSERT_TRUE(g_emoteEnabled);
  EXPECT_EQ(CreateEmoteDriverObject(FakeDevice()), 1);
  EXPECT_EQ(g_emoteShared.load(), nullptr);
  ScratchLayer layer;
  EXPECT_EQ(LoadModel(layer, Model(4, 4, 0xFF00FF00u, 1)), -1);
  EXPECT_EQ(layer.rec->emotePlayer, nullptr);
  ReleaseAllEmotePlayers();
}

TEST(EmotePlayers, CreationCallsInOrderWithTheirValues) {
  DoubleFolder d;
  EXPECT_EQ(CreateEmoteDriverObject(FakeDevice()), 0);
  ScratchLayer layer;
  const std::string model = Model(20, 10, 0xFF102030u, 3);
  ASSERT_EQ(LoadModel(layer, model), 0);
  const std::string size = std::to_string(model.size());
  EXPECT_EQ(d.Log(), (Lines{"2 device -> S1", "110 S1 0", "119 S1 " + size + " -> P1", "214 P1 " + kHalf,
                            "218 P1 " + kHalf, "216 P1 " + kHalf, "222 P1 " + kZero, "205 P1"}));
  EXPECT_EQ(layer.rec->attachKind, LAYER_ATTACH_EMOTE);
  EXPECT_NE(layer.rec->emotePlayer, nullptr);
  EXPECT_EQ(g_emotePlayers[0], layer.rec);
  EXPECT_TRUE(d.fake.boxes.empty());
}

TEST(EmotePlayers, TheBoxesOfAFailedCreation) {
  struct Case {
    const char* what;
    bool shared;
    bool twice;
    std::string model;
    std::string box;
    Lines log;
  };
  const Case cases[] = {
      {"damaged model", true, false, "DBL2 1 1 0 0", kLoadFailed, {"119 S1 12 -> none"}},
      // Without a shared object the driver is not called at all.
      {"no shared object", false, false, Model(2, 2, 0xFF000000u, 0), kLoadFailed, {}},
      {"already loaded", true, true, Model(2, 2, 0xFF000000u, 0), kAlreadyLoaded, {}},
  };
  for (const Case& c : cases) {
    DoubleFolder d;
    if (c.shared) CreateEmoteDriverObject(FakeDevice());
    ScratchLayer layer;
    if (c.twice) {
      ASSERT_EQ(LoadModel(layer, c.model), 0);
      ASSERT_EQ(CreateEmotePlayer(layer.rec, nullptr, 0), 1);
    } else {
      EXPECT_EQ(CreateEmotePlayer(layer.rec, reinterpret_cast<const uint8_t*>(c.model.data()),
                                  static_cast<uint32_t>(c.model.size())),
                1);
    }
    ASSERT_EQ(d.fake.boxes.size(), 1u) << c.what;
    EXPECT_EQ(d.fake.boxes[0].caption, "") << c.what;
    EXPECT_EQ(d.fake.boxes[0].text, c.box) << c.what;
    Lines log = d.Log();
    if (c.shared) log.erase(log.begin(), log.begin() + 2);  // 2 and 110
    if (c.twice) log.clear();
    EXPECT_EQ(log, c.log) << c.what;
    EXPECT_TRUE(d.Violations().empty()) << c.what;
  }
}

// The 129th player gets its box and is released at once: it stays neither
// attached nor unmanaged.
TEST(EmotePlayers, TheHundredAndTwentyNinthIsReleasedAtOnce) {
  DoubleFolder d;
  CreateEmoteDriverObject(FakeDevice());
  std::vector<std::unique_ptr<ScratchLayer>> layers;
  const std::string model = Model(2, 2, 0xFF000000u, 0);
  for (int i = 0; i < 128; ++i) {
    layers.push_back(std::make_unique<ScratchLayer>());
    ASSERT_EQ(LoadModel(*layers.back(), model), 0) << i;
  }
  EXPECT_TRUE(d.fake.boxes.empty());
  d.Clear();
  ScratchLayer last;
  EXPECT_EQ(LoadModel(last, model), -1);
  EXPECT_EQ(BoxTexts(d.fake).at(0), kTooMany);
  EXPECT_EQ(d.Log(), (Lines{"119 S1 " + std::to_string(model.size()) + " -> P129", "202 P129"}));
  EXPECT_EQ(last.rec->emotePlayer, nullptr);
  EXPECT_EQ(last.rec->attachKind, LAYER_ATTACH_CPU);
  EXPECT_EQ(d.LivePlayers(), 128);
  // Releasing one frees a slot for the next.
  ReleaseEmotePlayer(layers[7]->rec);
  EXPECT_EQ(g_emotePlayers[7], nullptr);
  ScratchLayer again;
  d.fake.boxes.clear();
  EXPECT_EQ(LoadModel(again, model), 0);
  EXPECT_EQ(g_emotePlayers[7], again.rec);
  layers.clear();
  EXPECT_TRUE(d.Violations().empty());
}

TEST(EmotePlayers, DeletionReloadAndReleaseOrder) {
  DoubleFolder d;
  CreateEmoteDriverObject(FakeDevice());
  const std::string model = Model(2, 2, 0xFF000000u, 0);
  const std::string size = std::to_string(model.size());
  auto* a = new ScratchLayer;
  ScratchLayer b;
  ASSERT_EQ(LoadModel(*a, model), 0);
  ASSERT_EQ(LoadModel(b, model), 0);
  d.Clear();
  // A reload releases the old player first and keeps kind 2 with the new.
  ASSERT_EQ(LoadModel(b, model), 0);
  EXPECT_EQ(b.rec->attachKind, LAYER_ATTACH_EMOTE);
  EXPECT_NE(b.rec->emotePlayer, nullptr);
  EXPECT_EQ(d.Log(), (Lines{"202 P2", "119 S1 " + size + " -> P3", "214 P3 " + kHalf, "218 P3 " + kHalf,
                            "216 P3 " + kHalf, "222 P3 " + kZero, "205 P3"}));
  d.Clear();
  // Deleting a layer releases its player.
  delete a;
  EXPECT_EQ(d.Log(), (Lines{"202 P1"}));
  EXPECT_EQ(g_emotePlayers[0], nullptr);
  d.Clear();
  // All players, then the shared object.
  ReleaseAllEmotePlayers();
  EXPECT_EQ(d.Log(), (Lines{"202 P3", "102 S1"}));
  EXPECT_EQ(b.rec->attachKind, LAYER_ATTACH_CPU);
  EXPECT_EQ(g_emoteShared.load(), nullptr);
  EXPECT_EQ(d.LiveShared(), 0);
  d.Clear();
  // A new shared object releases what lives first.
  ASSERT_EQ(LoadModel(b, model), -1) << "no shared object after the release";
  CreateEmoteDriverObject(FakeDevice());
  ASSERT_EQ(LoadModel(b, model), 0);
  d.Clear();
  CreateEmoteDriverObject(FakeDevice());
  EXPECT_EQ(d.Log(), (Lines{"202 P4", "102 S2", "2 device -> S3", "110 S3 0"}));
  EXPECT_TRUE(d.Violations().empty());
}

// A preload's temporary record only carries pixels to the cache: no player
// is made for it on the decoder thread.
TEST(EmotePlayers, APreloadMakesNoPlayer) {
  DoubleFolder d;
  CreateEmoteDriverObject(FakeDevice());
  d.Clear();
  ScratchLayer layer;
  layer.rec->decodeForCache = 1;
  EXPECT_EQ(LoadModel(layer, Model(2, 2, 0xFF000000u, 0)), 0);
  EXPECT_EQ(layer.rec->width, 2);
  EXPECT_EQ(layer.rec->emotePlayer, nullptr);
  EXPECT_EQ(layer.rec->attachKind, LAYER_ATTACH_CPU);
  EXPECT_TRUE(d.Log().empty());
}

// A model load reaches the driver from the decoder thread.
TEST(EmotePlayers, ALoadThroughTheDecoderThread) {
  DoubleFolder d;
  CreateEmoteDriverObject(FakeDevice());
  d.Clear();
  DecoderThreadScope thread;
  ScratchLayer layer;
  EXPECT_EQ(DecodeOnThread(Model(3, 3, 0xFF000000u, 0), FILE_TYPE_PSB, layer, "chara.psb"), 0);
  EXPECT_NE(layer.rec->emotePlayer, nullptr);
  EXPECT_EQ(d.Log().size(), 6u);
}

// The drawing's forwarders and the pacing's calls check the player: a
// kind-2 layer whose load failed has none.
TEST(EmotePlayers, ForwardersWithoutAPlayerCallNothing) {
  DoubleFolder d;
  CreateEmoteDriverObject(FakeDevice());
  d.Clear();
  ScratchLayer layer;
  layer.rec->attachKind = LAYER_ATTACH_EMOTE;
  CallEmoteOrd220(layer.rec, 1.0f, 2.0f);
  CallEmoteOrd222(layer.rec, 1.0f);
  CallEmoteOrd224(layer.rec, 1.0f);
  CallEmoteOrd256(layer.rec);
  AdvanceEmotePlayer(layer.rec, 16.0f);
  CallEmoteOrd220(nullptr, 1.0f, 2.0f);
  EmoteWrapperEntry222(nullptr, 0.0f, 0, 0);
  EmoteWrapperEntry205(nullptr);
  EXPECT_EQ(EmotePlayerActive(0), 0);
  AdvanceEmoteSlot(0, 16.0f);
  AdvanceEmoteSlot(-1, 16.0f);
  AdvanceEmoteSlot(128, 16.0f);
  EXPECT_TRUE(d.Log().empty());
}

TEST(EmotePlayers, ForwardersPassTheirValues) {
  DoubleFolder d;
  CreateEmoteDriverObject(FakeDevice());
  ScratchLayer layer;
  ASSERT_EQ(LoadModel(layer, Model(2, 2, 0xFF000000u, 0)), 0);
  d.Clear();
  CallEmoteOrd220(layer.rec, -0.25f, 0.125f);
  CallEmoteOrd222(layer.rec, 1.5f);
  CallEmoteOrd224(layer.rec, -0.1f);
  CallEmoteOrd256(layer.rec);
  EXPECT_EQ(d.Log(), (Lines{"220 P1 " + Hex(-0.25f) + " " + Hex(0.125f), "222 P1 " + Hex(1.5f),
                            "224 P1 " + Hex(-0.1f), "256 P1"}));
  EXPECT_TRUE(d.Violations().empty());
}

// The pacing's view: a slot is active while 255 or 246 answers 1 in its low
// byte; time goes over as ms x 0.06 frames.
TEST(EmotePlayers, ActivityAndTime) {
  DoubleFolder d;
  CreateEmoteDriverObject(FakeDevice());
  ScratchLayer layer;
  ASSERT_EQ(LoadModel(layer, Model(2, 2, 0xFF000000u, 2)), 0);
  d.Clear();
  EXPECT_EQ(EmoteSlotOccupied(0), 1);
  EXPECT_EQ(EmoteSlotOccupied(1), 0);
  EXPECT_EQ(EmotePlayerActive(0), 1);  // time 0 below 2 frames
  AdvanceEmoteSlot(0, 16.0f);
  EXPECT_EQ(EmotePlayerActive(0), 1);
  AdvanceEmoteSlot(0, 17.0f);          // 0.96 + 1.02 frames: still below 2
  EXPECT_EQ(EmotePlayerActive(0), 1);
  AdvanceEmoteSlot(0, 1.0f);
  EXPECT_EQ(EmotePlayerActive(0), 0);  // 255 and then 246 say 0
  EnableEmoteTimeline(layer.rec, "idle");
  EXPECT_EQ(EmotePlayerActive(0), 1);  // 246 says 1
  DisableEmoteTimeline(layer.rec, "idle");
  EXPECT_EQ(EmotePlayerActive(0), 0);
  EXPECT_EQ(d.Log(), (Lines{"255 P1", "254 P1 " + Hex(16.0f * 0.06f), "255 P1", "254 P1 " + Hex(17.0f * 0.06f),
                            "255 P1", "254 P1 " + Hex(1.0f * 0.06f), "255 P1", "246 P1", "245 P1 idle 1",
                            "255 P1", "246 P1", "247 P1 idle", "255 P1", "246 P1"}));
  EXPECT_TRUE(d.Violations().empty());
}

TEST(EmoteMatrices, WorldViewAndProjection) {
  struct Case {
    float w, h, x, y, angle;
  } cases[] = {{1, 1, 0, 0, 0}, {640, 480, -300.5f, 12.25f, 0}, {800, 600, 10, 20, 30}, {0, 5, 1, 2, 0},
               {-4, 0, 0, 0, 90}};
  for (const Case& c : cases) {
    const EmoteMatrices m = ComputeEmoteMatrices(c.w, c.h, c.x, c.y, c.angle);
    const bool unit = !(c.w > 0) || !(c.h > 0);
    const float w = unit ? 1.0f : c.w;
    const float h = unit ? 1.0f : c.h;
    const float turn = -c.angle * 2.0f * static_cast<float>(M_PI) / 360.0f;
    const float world[16] = {cosf(turn), sinf(turn), 0, 0, -sinf(turn), cosf(turn), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float view[16] = {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0.5f + c.x, 0.5f - c.y, h * 0.5f, 1};
    const float projection[16] = {h / w, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(m.world[i], world[i]) << c.w << " " << c.angle << " world " << i;
      EXPECT_EQ(m.view[i], view[i]) << c.w << " " << c.x << " view " << i;
      EXPECT_EQ(m.projection[i], projection[i]) << c.w << " " << c.h << " projection " << i;
    }
  }
}

TEST(EmoteText, ShiftJisToUtf8) {
  struct Case {
    std::string sjis;
    std::string utf8;
  } cases[] = {
      {"idle", "idle"},
      {"", ""},
      {"\x82\xa0", "\xe3\x81\x82"},              // あ
      {"\x81\x60", "\xef\xbd\x9e"},              // U+FF5E, not U+301C
      {"\x81\x5f", "\xef\xbc\xbc"},              // U+FF3C
      {"\x81\x7c", "\xef\xbc\x8d"},              // U+FF0D
      {"\x87\x40", "\xe2\x91\xa0"},              // NEC row 13: ①
      {"\xfa\x40", "\xe2\x85\xb0"},              // IBM extension: ⅰ
      {"\xb1", "\xef\xbd\xb1"},                  // half-width ｱ
      {std::string("a\0b", 3), std::string("a\0b", 3)},  // the whole length, NULs included
  };
  for (const Case& c : cases) {
    char* out = ConvertSjisToUtf8(c.sjis.data(), static_cast<uint32_t>(c.sjis.size()));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, c.utf8.size()), c.utf8);
    EXPECT_EQ(out[c.utf8.size()], 0);
    free(out);
  }
}
