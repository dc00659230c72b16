// The test double of the E-mote wrapper ("KTEmote.dll"): its own model
// format, players that animate by frames, a log of every call with the
// exact bits of each float, and a note of every call the engine must never
// make (an ordinal it does not use, an unknown or null object, a constant
// argument other than the agreed one).
//
// Model: one ASCII line "DBL1 <w> <h> <0xAARRGGBB> <frames>". Anything else
// makes entry 119 give no player.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "media/emote_abi.h"
#include "platform/device_api.h"
#include "tests/emote/double/double_draw.h"

#define DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
std::string g_log;
std::string g_snapshot;
std::set<Shared*> g_shared;
std::set<DoublePlayer*> g_players;
int g_nextShared = 1;
int g_nextPlayer = 1;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  g_log += line;
  g_log += '\n';
}

// A player the engine hands back: the name it is logged by, or a note.
const char* Name(void* player, uint32_t ordinal, char* buffer) {
  auto* p = static_cast<DoublePlayer*>(player);
  if (!p || !g_players.count(p)) {
    Log("VIOLATION %u: %s player", ordinal, p ? "unknown" : "null");
    return "P?";
  }
  snprintf(buffer, 16, "P%d", p->id);
  return buffer;
}

DoublePlayer* Live(void* player) {
  auto* p = static_cast<DoublePlayer*>(player);
  return p && g_players.count(p) ? p : nullptr;
}

void Zero(uint32_t ordinal, int32_t value, const char* what) {
  if (value != 0) Log("VIOLATION %u: %s is %d, not 0", ordinal, what, value);
}

// The device table the engine handed over (one table for every device).
// The double asks it only while it does not hold its log lock: the engine
// calls the double from inside its device scopes, so the device's lock is
// always taken before the double's, never after.
std::atomic<const DeviceApi*> g_api{nullptr};

void* CurrentDeviceNow() {
  const DeviceApi* api = g_api.load();
  return api && api->size >= sizeof(DeviceApi) && api->currentDevice ? api->currentDevice() : nullptr;
}

// The shared object holds the device it was made with: the device must
// outlive it and its players. `now` is the device current before the lock.
void DeviceStillLives(uint32_t ordinal, Shared* s, void* now) {
  if (!s || !s->device) return;
  if (now != s->madeOn) Log("VIOLATION %u: the device was released first", ordinal);
}

void PlayerFloat(uint32_t ordinal, void* player, float value) {
  std::lock_guard<std::mutex> hold(g_lock);
  char b[16];
  Log("%u %s %a", ordinal, Name(player, ordinal, b), static_cast<double>(value));
}

void PlayerOnly(uint32_t ordinal, void* player) {
  std::lock_guard<std::mutex> hold(g_lock);
  char b[16];
  Log("%u %s", ordinal, Name(player, ordinal, b));
}

}  // namespace

DOUBLE_EXPORT void* KTEMOTE_2(void* block[3]) {
  const auto* api = block ? static_cast<const DeviceApi*>(block[0]) : nullptr;
  if (api) g_api.store(api);
  void* const madeOn = api && api->size >= sizeof(DeviceApi) && api->currentDevice ? api->currentDevice() : nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  if (!block) {
    Log("VIOLATION 2: null block");
    return nullptr;
  }
  if (block[1] || block[2]) Log("VIOLATION 2: block words 1 and 2 are not 0");
  auto* s = new Shared{g_nextShared++, block[0], nullptr};
  s->madeOn = madeOn;
  g_shared.insert(s);
  Log("2 %s -> S%d", block[0] ? "device" : "no device", s->id);
  return s;
}

DOUBLE_EXPORT void KTEMOTE_110(void* shared, int32_t zero) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto* s = static_cast<Shared*>(shared);
  if (!g_shared.count(s)) {
    Log("110 S? %d", zero);
    Log("VIOLATION 110: unknown shared object");
    return;
  }
  Log("110 S%d %d", s->id, zero);
  Zero(110, zero, "the second argument");
}

DOUBLE_EXPORT void KTEMOTE_102(void* shared) {
  void* const now = CurrentDeviceNow();
  std::lock_guard<std::mutex> hold(g_lock);
  auto* s = static_cast<Shared*>(shared);
  if (!g_shared.count(s)) {
    Log("VIOLATION 102: unknown shared object");
    return;
  }
  Log("102 S%d", s->id);
  DeviceStillLives(102, s, now);
  for (DoublePlayer* p : g_players) {
    if (p->shared == s) Log("VIOLATION 102: S%d released while P%d lives", s->id, p->id);
  }
  g_shared.erase(s);
  delete s;
}

DOUBLE_EXPORT void KTEMOTE_119(void* shared, const void* data, uint32_t size, void** player) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto* s = static_cast<Shared*>(shared);
  if (!g_shared.count(s)) Log("VIOLATION 119: unknown shared object");
  if (!player) {
    Log("VIOLATION 119: no place for the player");
    return;
  }
  *player = nullptr;
  char text[128] = {};
  memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
  int w = 0;
  int h = 0;
  unsigned colour = 0;
  int frames = 0;
  int used = 0;
  if (!data || sscanf(text, "DBL1 %d %d %x %d%n", &w, &h, &colour, &frames, &used) != 4 || w <= 0 || h <= 0 ||
      frames < 0) {
    Log("119 S%d %u -> none", s && g_shared.count(s) ? s->id : 0, size);
    return;
  }
  auto* p = new DoublePlayer{};
  p->id = g_nextPlayer++;
  p->shared = s;
  p->width = w;
  p->height = h;
  p->colour = colour;
  p->frames = static_cast<float>(frames);
  g_players.insert(p);
  *player = p;
  Log("119 S%d %u -> P%d", s ? s->id : 0, size, p->id);
}

DOUBLE_EXPORT void KTEMOTE_202(void* player) {
  void* const now = CurrentDeviceNow();
  std::lock_guard<std::mutex> hold(g_lock);
  char b[16];
  Log("202 %s", Name(player, 202, b));
  if (DoublePlayer* p = Live(player)) {
    DeviceStillLives(202, p->shared, now);
    g_players.erase(p);
    delete p;
  }
}

DOUBLE_EXPORT void KTEMOTE_205(void* player) { PlayerOnly(205, player); }
DOUBLE_EXPORT void KTEMOTE_214(void* player, float v) { PlayerFloat(214, player, v); }
DOUBLE_EXPORT void KTEMOTE_216(void* player, float v) { PlayerFloat(216, player, v); }
DOUBLE_EXPORT void KTEMOTE_218(void* player, float v) { PlayerFloat(218, player, v); }

DOUBLE_EXPORT void KTEMOTE_220(void* player, float a, float b, int32_t z1, int32_t z2) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("220 %s %a %a", Name(player, 220, n), static_cast<double>(a), static_cast<double>(b));
  Zero(220, z1, "the fourth argument");
  Zero(220, z2, "the fifth argument");
  if (DoublePlayer* p = Live(player)) {
    p->a = a;
    p->b = b;
  }
}

DOUBLE_EXPORT void KTEMOTE_222(void* player, float v, int32_t z1, int32_t z2) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("222 %s %a", Name(player, 222, n), static_cast<double>(v));
  Zero(222, z1, "the third argument");
  Zero(222, z2, "the fourth argument");
  if (DoublePlayer* p = Live(player)) p->scale = v;
}

DOUBLE_EXPORT void KTEMOTE_224(void* player, float v, int32_t z1, int32_t z2) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("224 %s %a", Name(player, 224, n), static_cast<double>(v));
  Zero(224, z1, "the third argument");
  Zero(224, z2, "the fourth argument");
}

DOUBLE_EXPORT void KTEMOTE_233(void* player, const char* name, float value, float time, int32_t zero) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  std::string hex;
  for (const char* c = name ? name : ""; *c; ++c) {
    char h[4];
    snprintf(h, sizeof h, "%02X", static_cast<unsigned char>(*c));
    hex += h;
  }
  Log("233 %s %s %a %a", Name(player, 233, n), hex.c_str(), static_cast<double>(value), static_cast<double>(time));
  Zero(233, zero, "the fifth argument");
}

DOUBLE_EXPORT void KTEMOTE_235(void* player, float v1, float v2, float v3, float v4, float v5) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("235 %s %a %a %a %a %a", Name(player, 235, n), static_cast<double>(v1), static_cast<double>(v2),
      static_cast<double>(v3), static_cast<double>(v4), static_cast<double>(v5));
}

DOUBLE_EXPORT void KTEMOTE_236(void* player) { PlayerOnly(236, player); }

DOUBLE_EXPORT void KTEMOTE_245(void* player, const char* name, int32_t one) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("245 %s %s %d", Name(player, 245, n), name ? name : "(null)", one);
  if (one != 1) Log("VIOLATION 245: the third argument is %d, not 1", one);
  if (DoublePlayer* p = Live(player)) p->timeline = true;
}

DOUBLE_EXPORT uint32_t KTEMOTE_246(void* player, const char* name) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("246 %s", Name(player, 246, n));
  if (!name || name[0]) Log("VIOLATION 246: the name is not \"\"");
  DoublePlayer* p = Live(player);
  return p && p->timeline ? 0x101u : 0x100u;
}

DOUBLE_EXPORT void KTEMOTE_247(void* player, const char* name) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("247 %s %s", Name(player, 247, n), name ? name : "(null)");
  if (DoublePlayer* p = Live(player)) p->timeline = false;
}

DOUBLE_EXPORT void KTEMOTE_253(void* player) { PlayerOnly(253, player); }

DOUBLE_EXPORT void KTEMOTE_254(void* player, float frames) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("254 %s %a", Name(player, 254, n), static_cast<double>(frames));
  if (DoublePlayer* p = Live(player)) p->time += frames;
}

DOUBLE_EXPORT uint32_t KTEMOTE_255(void* player) {
  std::lock_guard<std::mutex> hold(g_lock);
  char n[16];
  Log("255 %s", Name(player, 255, n));
  DoublePlayer* p = Live(player);
  // The high bytes are noise the engine must ignore.
  return p && p->time < p->frames ? 0xA501u : 0xA500u;
}

DOUBLE_EXPORT void KTEMOTE_256(void* player) {
  // The player is copied under the log lock and drawn after it (the device
  // is never asked while the double holds its lock).
  DoublePlayer copy{};
  void* device = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    char n[16];
    Log("256 %s", Name(player, 256, n));
    DoublePlayer* p = Live(player);
    if (!p || !p->shared || !g_shared.count(p->shared)) return;
    copy = *p;
    device = p->shared->device;
  }
  DrawDoublePlayer(copy, device);
}

// The ordinals the engine binds and never calls.
#define NEVER(n)                                          \
  DOUBLE_EXPORT void KTEMOTE_##n() {                      \
    std::lock_guard<std::mutex> hold(g_lock);             \
    Log("VIOLATION %d: an entry the engine never calls", n); \
  }
NEVER(1) NEVER(3) NEVER(101) NEVER(103) NEVER(104) NEVER(105) NEVER(106) NEVER(107) NEVER(108) NEVER(109)
NEVER(111) NEVER(112) NEVER(113) NEVER(114) NEVER(115) NEVER(116) NEVER(117) NEVER(118) NEVER(120) NEVER(121)
NEVER(201) NEVER(203) NEVER(204) NEVER(206) NEVER(207) NEVER(208) NEVER(209) NEVER(210) NEVER(211) NEVER(212)
NEVER(213) NEVER(215) NEVER(217) NEVER(219) NEVER(221) NEVER(223) NEVER(225) NEVER(226) NEVER(227) NEVER(228)
NEVER(229) NEVER(230) NEVER(231) NEVER(232) NEVER(234) NEVER(237) NEVER(238) NEVER(239) NEVER(240) NEVER(241)
NEVER(242) NEVER(243) NEVER(244) NEVER(248) NEVER(249) NEVER(250) NEVER(251) NEVER(252)
#undef NEVER

// The tests' view: the log so far (lines ended by '\n'), valid until the
// next call of either function, and the log cleared.
DOUBLE_EXPORT const char* KTEMOTE_DOUBLE_LOG() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_snapshot = g_log;
  return g_snapshot.c_str();
}
DOUBLE_EXPORT void KTEMOTE_DOUBLE_CLEAR() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_log.clear();
}
// Objects alive: shared objects and players.
DOUBLE_EXPORT int32_t KTEMOTE_DOUBLE_LIVE(int32_t* players) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (players) *players = static_cast<int32_t>(g_players.size());
  return static_cast<int32_t>(g_shared.size());
}
