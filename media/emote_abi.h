// The contract between the engine and the E-mote wrapper module
// ("KTEmote.dll"): the 80 entries the engine binds by ordinal, the exported
// name of each, and the type of every entry the engine calls. Shared by the
// engine's binding (media/emote.*) and the test double (tests/emote/double),
// so both sides agree on every argument. Floats are 32-bit; a "word" is a
// pointer.
//
// Entry 2's block is {const DeviceApi*, 0, 0}: the driver draws through the
// device table it is handed and includes no GL header.
#pragma once

#include <cstdint>

namespace emote_abi {

constexpr uint32_t kEntryCount = 80;

// Ordinals 1 to 3, 101 to 121 and 201 to 256, in binding order.
constexpr uint32_t OrdinalAt(uint32_t index) {
  return index < 3 ? index + 1 : index < 24 ? index - 3 + 101 : index - 24 + 201;
}
// The table index of an ordinal, or kEntryCount when the wrapper has none.
constexpr uint32_t IndexOf(uint32_t ordinal) {
  if (ordinal >= 1 && ordinal <= 3) return ordinal - 1;
  if (ordinal >= 101 && ordinal <= 121) return ordinal - 101 + 3;
  if (ordinal >= 201 && ordinal <= 256) return ordinal - 201 + 24;
  return kEntryCount;
}
static_assert(OrdinalAt(kEntryCount - 1) == 256 && IndexOf(256) == kEntryCount - 1);

// The entries the engine calls; every other ordinal is bound and never
// called.
enum Ordinal : uint32_t {
  kCreateShared = 2,     // block -> shared object or null
  kReleaseShared = 102,  // shared
  kStartShared = 110,    // shared, 0: once after 2
  kLoadPlayer = 119,     // shared, model data, size, out player (null on failure)
  kReleasePlayer = 202,  // player
  kAfterLoad = 205,      // player: after a model load
  kValue214 = 214,       // player, value: 0.5 at creation, script value / 10000
  kValue216 = 216,
  kValue218 = 218,
  kOffset = 220,         // player, -(user 1) / 200, (user 2) / 200, 0, 0
  kScale = 222,          // player, scale / 10000 (0.0 after a load), 0, 0
  kRoll = 224,           // player, -(angle 3) in radians, 0, 0
  kVariable = 233,       // player, Shift-JIS name, value, time x 0.06, 0
  kStartMotion = 235,    // player, five values
  kEndMotion = 236,      // player: ends what 235 started
  kPlayTimeline = 245,   // player, UTF-8 name, 1
  kTimelineState = 246,  // player, "": low byte 1 while animating
  kStopTimeline = 247,   // player, UTF-8 name
  kRequest = 253,        // player: a script request
  kAdvance = 254,        // player, frames (ms x 0.06)
  kAnimating = 255,      // player: low byte 1 while animating
  kDraw = 256,           // player: draws onto the device's current target
};

using CreateSharedFn = void* (*)(void* block[3]);
using SharedFn = void (*)(void* shared);
using SharedIntFn = void (*)(void* shared, int32_t zero);
using LoadPlayerFn = void (*)(void* shared, const void* data, uint32_t size, void** player);
using PlayerFn = void (*)(void* player);
using PlayerFloatFn = void (*)(void* player, float value);
using PlayerOffsetFn = void (*)(void* player, float a, float b, int32_t zero1, int32_t zero2);
using PlayerValueFn = void (*)(void* player, float value, int32_t zero1, int32_t zero2);
using PlayerVariableFn = void (*)(void* player, const char* sjisName, float value, float time, int32_t zero);
using PlayerFiveFn = void (*)(void* player, float v1, float v2, float v3, float v4, float v5);
using PlayerPlayFn = void (*)(void* player, const char* utf8Name, int32_t one);
using PlayerStopFn = void (*)(void* player, const char* utf8Name);
using PlayerQueryFn = uint32_t (*)(void* player, const char* name);
using PlayerStateFn = uint32_t (*)(void* player);

// The exported name of an ordinal: "KTEMOTE_<ordinal>".
constexpr const char* kExportPrefix = "KTEMOTE_";

}  // namespace emote_abi
