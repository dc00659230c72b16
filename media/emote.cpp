// The E-mote binding: the wrapper's entries, the shared driver object, the
// players of layers and their time. See media/emote.h.
#include "media/emote.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "display/d3d_draw.h"
#include "display/d3d_setup.h"
#include "layer/layer.h"
#include "media/emote_abi.h"
#include "media/texts.h"
#include "platform/text.h"

PlatformModule g_emoteDriver;
std::atomic<void*> g_emoteShared{nullptr};
EmoteVariablePair g_emoteVariablePairs[EMOTE_VARIABLE_PAIRS];

namespace {

using namespace emote_abi;
using media_text::kEmotePlayerAlreadyLoaded;
using media_text::kEmotePlayerLoadFailed;
using media_text::kEmotePlayerTooMany;

// The bound entries by table index; an entry the module lacks holds a stub
// of its own type that does nothing and answers 0.
void* g_entries[kEntryCount];
// Entry 2's block, kept as long as the shared object made from it.
void* g_sharedBlock[3];

template <typename R, typename... A>
R Nothing(A...) {
  return R{};
}
template <typename... A>
void NothingVoid(A...) {}
void NeverCalled() {}

template <typename Fn>
void* AsWord(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

struct StubEntry {
  uint32_t ordinal;
  void* stub;
};
const StubEntry kStubs[] = {
    {kCreateShared, AsWord(static_cast<CreateSharedFn>(Nothing<void*, void**>))},
    {kReleaseShared, AsWord(static_cast<SharedFn>(NothingVoid<void*>))},
    {kStartShared, AsWord(static_cast<SharedIntFn>(NothingVoid<void*, int32_t>))},
    {kLoadPlayer, AsWord(static_cast<LoadPlayerFn>(NothingVoid<void*, const void*, uint32_t, void**>))},
    {kReleasePlayer, AsWord(static_cast<PlayerFn>(NothingVoid<void*>))},
    {kAfterLoad, AsWord(static_cast<PlayerFn>(NothingVoid<void*>))},
    {kValue214, AsWord(static_cast<PlayerFloatFn>(NothingVoid<void*, float>))},
    {kValue216, AsWord(static_cast<PlayerFloatFn>(NothingVoid<void*, float>))},
    {kValue218, AsWord(static_cast<PlayerFloatFn>(NothingVoid<void*, float>))},
    {kOffset, AsWord(static_cast<PlayerOffsetFn>(NothingVoid<void*, float, float, int32_t, int32_t>))},
    {kScale, AsWord(static_cast<PlayerValueFn>(NothingVoid<void*, float, int32_t, int32_t>))},
    {kRoll, AsWord(static_cast<PlayerValueFn>(NothingVoid<void*, float, int32_t, int32_t>))},
    {kVariable, AsWord(static_cast<PlayerVariableFn>(NothingVoid<void*, const char*, float, float, int32_t>))},
    {kStartMotion, AsWord(static_cast<PlayerFiveFn>(NothingVoid<void*, float, float, float, float, float>))},
    {kEndMotion, AsWord(static_cast<PlayerFn>(NothingVoid<void*>))},
    {kPlayTimeline, AsWord(static_cast<PlayerPlayFn>(NothingVoid<void*, const char*, int32_t>))},
    {kTimelineState, AsWord(static_cast<PlayerQueryFn>(Nothing<uint32_t, void*, const char*>))},
    {kStopTimeline, AsWord(static_cast<PlayerStopFn>(NothingVoid<void*, const char*>))},
    {kRequest, AsWord(static_cast<PlayerFn>(NothingVoid<void*>))},
    {kAdvance, AsWord(static_cast<PlayerFloatFn>(NothingVoid<void*, float>))},
    {kAnimating, AsWord(static_cast<PlayerStateFn>(Nothing<uint32_t, void*>))},
    {kDraw, AsWord(static_cast<PlayerFn>(NothingVoid<void*>))},
};

void FillStubs() {
  for (void*& e : g_entries) e = AsWord(NeverCalled);
  for (const StubEntry& s : kStubs) g_entries[IndexOf(s.ordinal)] = s.stub;
}

// The typed entry of an ordinal the engine calls.
template <typename Fn>
Fn Entry(uint32_t ordinal) {
  if (!g_entries[0]) FillStubs();
  return reinterpret_cast<Fn>(g_entries[IndexOf(ordinal)]);
}

void* PlayerOf(const LayerRecord* layer) { return layer ? layer->emotePlayer : nullptr; }

void Release202(LayerRecord* layer) {
  Entry<PlayerFn>(kReleasePlayer)(layer->emotePlayer);
  layer->emotePlayer = nullptr;
  layer->attachKind = LAYER_ATTACH_CPU;
}

// What a player was made from and what the scripts set on it since: what
// makes it again, looking the same, on the device a rebuild makes (the
// driver's players belong to the device they were made on). Its position,
// scale and turn live in the layer record and reach the player at each draw.
struct EmoteMemory {
  LayerRecord* layer = nullptr;  // while the player is suspended
  std::vector<uint8_t> model;
  float values[3] = {0.5f, 0.5f, 0.5f};  // entries 214, 218, 216 as made
  bool valueSet[3] = {};
  bool motion = false;  // entry 235 started and not ended
  float motionValues[5] = {};
  std::vector<std::string> timelines;                    // played and not stopped (UTF-8)
  std::vector<std::pair<std::string, float>> variables;  // the last value of each (Shift-JIS names)
  bool tile = false;                                     // the layer had its render-size tile
};

// By player slot: a player moved to another layer (the image filters' copy)
// keeps its slot, and with it its memory.
EmoteMemory g_memory[EMOTE_PLAYER_SLOTS];
// The players a device rebuild released, until it makes them again.
std::vector<EmoteMemory> g_suspended;

constexpr uint32_t kValueOrdinals[3] = {kValue214, kValue218, kValue216};

EmoteMemory* MemoryOf(const LayerRecord* layer) {
  if (!layer || !layer->emotePlayer) return nullptr;
  for (int32_t slot = 0; slot < EMOTE_PLAYER_SLOTS; ++slot)
    if (g_emotePlayers[slot] == layer) return &g_memory[slot];
  return nullptr;
}

// A player for the layer from the model, registered in the first free
// slot with the three values at 0.5: the slot, or -1 after its box.
int32_t MakePlayer(LayerRecord* layer, const uint8_t* data, uint32_t size) {
  if (layer->emotePlayer) {
    ShowErrorBox("", "%s", kEmotePlayerAlreadyLoaded);
    return -1;
  }
  // Without a shared object (no device, or the device was released) the
  // driver has nothing to make a player from.
  if (void* shared = g_emoteShared.load()) Entry<LoadPlayerFn>(kLoadPlayer)(shared, data, size, &layer->emotePlayer);
  if (!layer->emotePlayer) {
    ShowErrorBox("", "%s", kEmotePlayerLoadFailed);
    return -1;
  }
  int32_t slot = 0;
  while (slot < EMOTE_PLAYER_SLOTS && g_emotePlayers[slot]) ++slot;
  if (slot == EMOTE_PLAYER_SLOTS) {
    ShowErrorBox("", "%s", kEmotePlayerTooMany);
    // Unregistered it would be neither advanced nor released with the
    // others, and would outlive the shared object: released at once.
    Release202(layer);
    return -1;
  }
  g_emotePlayers[slot] = layer;
  g_emoteFrameMs[slot] = 0.0f;
  g_memory[slot] = EmoteMemory{};
  for (uint32_t ordinal : kValueOrdinals) Entry<PlayerFloatFn>(ordinal)(layer->emotePlayer, 0.5f);
  return slot;
}

// The player made again from its memory: what the model loader calls after
// a load, the values the scripts set, the timelines still playing, the
// motion not ended and every model variable at its last value (at once:
// the time it was set over has passed), then the layer's render-size tile.
void ResumePlayer(EmoteMemory& m) {
  LayerRecord* layer = m.layer;
  m.layer = nullptr;
  const int32_t slot = MakePlayer(layer, m.model.data(), static_cast<uint32_t>(m.model.size()));
  if (slot < 0) return;
  layer->attachKind = LAYER_ATTACH_EMOTE;
  void* p = layer->emotePlayer;
  Entry<PlayerValueFn>(kScale)(p, 0.0f, 0, 0);
  Entry<PlayerFn>(kAfterLoad)(p);
  for (int i = 0; i < 3; ++i)
    if (m.valueSet[i]) Entry<PlayerFloatFn>(kValueOrdinals[i])(p, m.values[i]);
  for (const std::string& name : m.timelines) Entry<PlayerPlayFn>(kPlayTimeline)(p, name.c_str(), 1);
  if (m.motion) {
    const float* v = m.motionValues;
    Entry<PlayerFiveFn>(kStartMotion)(p, v[0], v[1], v[2], v[3], v[4]);
  }
  for (const auto& [name, value] : m.variables)
    Entry<PlayerVariableFn>(kVariable)(p, name.c_str(), value, 0.0f, 0);
  const bool tile = m.tile;
  g_memory[slot] = std::move(m);
  if (tile) UploadLayerImage(layer, layer->uploadMode, layer->uploadLimitWidth, layer->uploadLimitHeight);
}

void MatrixIdentity(float* m) {
  memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

}  // namespace

int32_t BindEmoteDriver() {
  {
    PlatformModule probe;
    if (!LoadPlatformModule(g_programFolder, "emotedriver.dll", probe, nullptr)) return 0;
  }  // the outside driver only has to be present: unloaded again here
  if (!LoadPlatformModule(g_programFolder, "KTEmote.dll", g_emoteDriver, nullptr)) return 0;
  FillStubs();
  for (uint32_t i = 0; i < kEntryCount; ++i) {
    void* found = FindModuleOrdinal(g_emoteDriver, OrdinalAt(i));
    if (found) g_entries[i] = found;
  }
  g_emoteEnabled = 1;
  return 0;
}

void UnloadEmoteDriver() {
  for (EmoteMemory& m : g_memory) m = EmoteMemory{};
  g_suspended.clear();
  g_emoteEnabled = 0;
  g_emoteShared = nullptr;
  FillStubs();
  g_emoteDriver.Unload();
}

int32_t CreateEmoteDriverObject(const DeviceApi* device) {
  ReleaseAllEmotePlayers();
  g_sharedBlock[0] = const_cast<DeviceApi*>(device);
  g_sharedBlock[1] = nullptr;
  g_sharedBlock[2] = nullptr;
  void* shared = Entry<CreateSharedFn>(kCreateShared)(g_sharedBlock);
  Entry<SharedIntFn>(kStartShared)(shared, 0);
  g_emoteShared.store(shared);
  return shared ? 0 : 1;
}

void RefreshEmoteView() {
  if (g_emoteEnabled) SetEmoteMatrices(1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
}

int32_t CreateEmotePlayer(LayerRecord* layer, const uint8_t* data, uint32_t size) {
  if (!layer) return 1;
  const int32_t slot = MakePlayer(layer, data, size);
  if (slot < 0) return 1;
  if (data && size) g_memory[slot].model.assign(data, data + size);
  return 0;
}

void ReleaseEmotePlayer(LayerRecord* layer) {
  if (!layer) return;
  std::erase_if(g_suspended, [layer](const EmoteMemory& m) { return m.layer == layer; });
  if (!layer->emotePlayer) return;
  for (int32_t slot = 0; slot < EMOTE_PLAYER_SLOTS; ++slot) {
    if (g_emotePlayers[slot] != layer) continue;
    g_emotePlayers[slot] = nullptr;
    g_emoteFrameMs[slot] = 0.0f;
    g_memory[slot] = EmoteMemory{};
  }
  Release202(layer);
}

void ReleaseAllEmotePlayers() {
  for (LayerRecord*& entry : g_emotePlayers) {
    if (!entry) continue;
    LayerRecord* layer = entry;
    ReleaseEmotePlayer(layer);
    // All players go when their device does (a reset, a fall-back, the
    // shutdown): the render-size tile each was drawn into belongs to that
    // device, and the layer, now a CPU layer, is left out of the texture
    // walks that would release it.
    ReleaseLayerTextures(layer);
    entry = nullptr;
  }
  if (void* shared = g_emoteShared.exchange(nullptr)) {
    Entry<SharedFn>(kReleaseShared)(shared);
  }
}

void SuspendEmotePlayers() {
  for (int32_t slot = 0; slot < EMOTE_PLAYER_SLOTS; ++slot) {
    LayerRecord* layer = g_emotePlayers[slot];
    if (!layer || !layer->emotePlayer) continue;
    EmoteMemory m = std::move(g_memory[slot]);
    m.layer = layer;
    m.tile = layer->textureTiles[0] != nullptr;
    ReleaseEmotePlayer(layer);
    ReleaseLayerTextures(layer);
    g_suspended.push_back(std::move(m));
  }
  ReleaseAllEmotePlayers();
}

void ResumeEmotePlayers() {
  std::vector<EmoteMemory> players = std::move(g_suspended);
  g_suspended.clear();
  // Without a new device the characters stay away: their layers are CPU
  // layers for the rest of the run.
  if (!g_deviceReady.load()) return;
  for (EmoteMemory& m : players) ResumePlayer(m);
}

EmoteMatrices ComputeEmoteMatrices(float w, float h, float x, float y, float angle) {
  if (!(w > 0.0f) || !(h > 0.0f)) w = h = 1.0f;
  EmoteMatrices m{};
  // World: a turn about Z by -angle.
  const float turn = -angle * 2.0f * static_cast<float>(M_PI) / 360.0f;
  MatrixIdentity(m.world);
  const float c = cosf(turn);
  const float s = sinf(turn);
  m.world[0] = c;
  m.world[1] = s;
  m.world[4] = -s;
  m.world[5] = c;
  // View: a left-handed look from eye to at with up (0, -1, 0), then the
  // picture mirrored horizontally.
  const float eye[3] = {-0.5f - x, 0.5f - y, h * 0.5f};
  const float at[3] = {-0.5f - x, 0.5f - y, h * 0.5f - 1.0f};
  const float up[3] = {0.0f, -1.0f, 0.0f};
  float zx = at[0] - eye[0], zy = at[1] - eye[1], zz = at[2] - eye[2];
  float len = sqrtf(zx * zx + zy * zy + zz * zz);
  zx /= len, zy /= len, zz /= len;
  float xx = up[1] * zz - up[2] * zy, xy = up[2] * zx - up[0] * zz, xz = up[0] * zy - up[1] * zx;
  len = sqrtf(xx * xx + xy * xy + xz * xz);
  xx /= len, xy /= len, xz /= len;
  const float yx = zy * xz - zz * xy, yy = zz * xx - zx * xz, yz = zx * xy - zy * xx;
  const float v[16] = {xx, yx, zx, 0.0f, xy, yy, zy, 0.0f, xz, yz, zz, 0.0f,
                       -(xx * eye[0] + xy * eye[1] + xz * eye[2]),
                       -(yx * eye[0] + yy * eye[1] + yz * eye[2]),
                       -(zx * eye[0] + zy * eye[1] + zz * eye[2]),
                       1.0f};
  memcpy(m.view, v, sizeof v);
  m.view[0] = -m.view[0];
  // Projection: zero but for h / w and three ones.
  m.projection[0] = h / w;
  m.projection[5] = 1.0f;
  m.projection[10] = 1.0f;
  m.projection[11] = 1.0f;
  return m;
}

void SetEmoteMatrices(float w, float h, float x, float y, float angle) {
  if (!KT_D3DDevice) return;
  const EmoteMatrices m = ComputeEmoteMatrices(w, h, x, y, angle);
  D3DMatrix world, view, projection;
  memcpy(world.m, m.world, sizeof world.m);
  memcpy(view.m, m.view, sizeof view.m);
  memcpy(projection.m, m.projection, sizeof projection.m);
  g_deviceApi->setTransform(KT_D3DDevice, D3DTS_WORLD, &world);
  g_deviceApi->setTransform(KT_D3DDevice, D3DTS_VIEW, &view);
  g_deviceApi->setTransform(KT_D3DDevice, D3DTS_PROJECTION, &projection);
}

void InstallEmoteDeviceHooks() {
  g_emoteDeviceHooks = EmoteDeviceHooks{RefreshEmoteView,   CreateEmoteDriverObject, ReleaseAllEmotePlayers,
                                        SuspendEmotePlayers, ResumeEmotePlayers,    SetEmoteMatrices,
                                        AdvanceEmotePlayer,  CallEmoteOrd220,       CallEmoteOrd222,
                                        CallEmoteOrd224,     CallEmoteOrd256};
}

void AdvanceEmotePlayer(LayerRecord* layer, float ms) {
  if (void* p = PlayerOf(layer)) Entry<PlayerFloatFn>(kAdvance)(p, ms * 0.06f);
}

void CallEmoteOrd220(LayerRecord* layer, float a, float b) {
  if (void* p = PlayerOf(layer)) Entry<PlayerOffsetFn>(kOffset)(p, a, b, 0, 0);
}
void CallEmoteOrd222(LayerRecord* layer, float value) {
  if (void* p = PlayerOf(layer)) Entry<PlayerValueFn>(kScale)(p, value, 0, 0);
}
void CallEmoteOrd224(LayerRecord* layer, float value) {
  if (void* p = PlayerOf(layer)) Entry<PlayerValueFn>(kRoll)(p, value, 0, 0);
}
void CallEmoteOrd256(LayerRecord* layer) {
  if (void* p = PlayerOf(layer)) Entry<PlayerFn>(kDraw)(p);
}

void EmoteWrapperEntry222(void* player, float value, int32_t a, int32_t b) {
  if (player) Entry<PlayerValueFn>(kScale)(player, value, a, b);
}
void EmoteWrapperEntry205(void* player) {
  if (player) Entry<PlayerFn>(kAfterLoad)(player);
}

uint8_t EmoteSlotOccupied(int32_t slot) {
  return slot >= 0 && slot < EMOTE_PLAYER_SLOTS && g_emotePlayers[slot] ? 1 : 0;
}

uint8_t EmotePlayerActive(int32_t slot) {
  if (!EmoteSlotOccupied(slot)) return 0;
  void* p = g_emotePlayers[slot]->emotePlayer;
  if (!p) return 0;
  if ((Entry<PlayerStateFn>(kAnimating)(p) & 0xFF) == 1) return 1;
  return (Entry<PlayerQueryFn>(kTimelineState)(p, "") & 0xFF) == 1 ? 1 : 0;
}

void AdvanceEmoteSlot(int32_t slot, float ms) {
  if (EmoteSlotOccupied(slot)) AdvanceEmotePlayer(g_emotePlayers[slot], ms);
}

char* ConvertSjisToUtf8(const char* text, uint32_t length) {
  const std::string utf8 = Cp932ToUtf8Lossy(std::string_view(text ? text : "", text ? length : 0));
  auto* out = static_cast<char*>(malloc(utf8.size() + 1));
  if (!out) return nullptr;
  memcpy(out, utf8.data(), utf8.size());
  out[utf8.size()] = 0;
  return out;
}

// The command's driver calls, each skipped without a player.
void EnableEmoteTimeline(LayerRecord* layer, const char* utf8) {
  void* p = PlayerOf(layer);
  if (!p) return;
  Entry<PlayerPlayFn>(kPlayTimeline)(p, utf8, 1);
  EmoteMemory* m = MemoryOf(layer);
  const std::string name = utf8 ? utf8 : "";
  if (m && std::find(m->timelines.begin(), m->timelines.end(), name) == m->timelines.end())
    m->timelines.push_back(name);
}
void DisableEmoteTimeline(LayerRecord* layer, const char* utf8) {
  void* p = PlayerOf(layer);
  if (!p) return;
  Entry<PlayerStopFn>(kStopTimeline)(p, utf8);
  if (EmoteMemory* m = MemoryOf(layer)) std::erase(m->timelines, std::string(utf8 ? utf8 : ""));
}
void CallEmoteOrd253(LayerRecord* layer) {
  if (void* p = PlayerOf(layer)) Entry<PlayerFn>(kRequest)(p);
}
void CallEmoteValue(LayerRecord* layer, uint32_t ordinal, float value) {
  void* p = PlayerOf(layer);
  if (!p) return;
  Entry<PlayerFloatFn>(ordinal)(p, value);
  EmoteMemory* m = MemoryOf(layer);
  for (int i = 0; m && i < 3; ++i) {
    if (kValueOrdinals[i] != ordinal) continue;
    m->values[i] = value;
    m->valueSet[i] = true;
  }
}
void CallEmoteOrd235(LayerRecord* layer, const float v[5]) {
  void* p = PlayerOf(layer);
  if (!p) return;
  Entry<PlayerFiveFn>(kStartMotion)(p, v[0], v[1], v[2], v[3], v[4]);
  if (EmoteMemory* m = MemoryOf(layer)) {
    m->motion = true;
    std::copy(v, v + 5, m->motionValues);
  }
}
void CallEmoteOrd236(LayerRecord* layer) {
  void* p = PlayerOf(layer);
  if (!p) return;
  Entry<PlayerFn>(kEndMotion)(p);
  if (EmoteMemory* m = MemoryOf(layer)) m->motion = false;
}
void CallEmoteOrd233(LayerRecord* layer, const char* sjisName, float value, float time) {
  void* p = PlayerOf(layer);
  if (!p) return;
  Entry<PlayerVariableFn>(kVariable)(p, sjisName, value, time, 0);
  EmoteMemory* m = MemoryOf(layer);
  if (!m) return;
  const std::string name = sjisName ? sjisName : "";
  auto known = std::find_if(m->variables.begin(), m->variables.end(), [&](const auto& v) { return v.first == name; });
  if (known != m->variables.end()) {
    known->second = value;
  } else {
    m->variables.emplace_back(name, value);
  }
}
