// E-mote characters: the wrapper module bound by ordinal, the shared driver
// object that lives with the graphics device, up to 128 players (one per
// E-mote layer), their view matrices and time, and command 12.
//
// Every call into the driver runs on the thread that runs frames and
// scripts, except a model load, which runs on the image decoder thread
// while the script waits for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/module.h"

struct DeviceApi;
struct LayerRecord;

constexpr int32_t EMOTE_VARIABLE_PAIRS = 256;

struct EmoteVariablePair {
  const char* name;  // Shift-JIS, as the script holds it; null ends the list
  float value;
};

extern PlatformModule g_emoteDriver;      // KTEmote.dll while bound
// The shared driver object, null when none: made and released on the
// thread that sets the device up, read by a model load on the decoder thread.
extern std::atomic<void*> g_emoteShared;
extern EmoteVariablePair g_emoteVariablePairs[EMOTE_VARIABLE_PAIRS];

// Start-up: "emotedriver.dll" must load from the program folder (it is
// unloaded again at once), then "KTEmote.dll" is loaded and kept and its 80
// entries bound; an entry the module lacks does nothing and answers 0. Sets
// g_emoteEnabled. Always 0.
int32_t BindEmoteDriver();
// Shutdown, after players, shared object and device: unloads the wrapper
// and clears g_emoteEnabled.
void UnloadEmoteDriver();

// A new shared object for a device: every player and the previous shared
// object released first, then entry 2 with {device, 0, 0} and entry 110.
// 0, or 1 when the driver gave none.
int32_t CreateEmoteDriverObject(const DeviceApi* device);
// The neutral view (1 x 1 at the origin), while bound.
void RefreshEmoteView();

// A player for a layer from model data: 0, or 1 after its box (already
// loaded, no shared object or the driver gave none, all 128 slots used:
// that player is released again at once).
int32_t CreateEmotePlayer(LayerRecord* layer, const uint8_t* data, uint32_t size);
// Clears the layer's slots, releases its player, attachment kind 0.
void ReleaseEmotePlayer(LayerRecord* layer);
// Every registered player, then the shared object.
void ReleaseAllEmotePlayers();
// A device rebuild: every player released with the shared object, each
// remembered with its model, the values, timelines, motion and model
// variables the scripts set, and whether its layer had its tile; then made
// again on the new device (shared object made) with all of that, or
// forgotten when the rebuild failed (no device: the layers stay CPU layers).
void SuspendEmotePlayers();
void ResumeEmotePlayers();

// World, view and projection of a player's target (w x h at x, y, turned by
// angle degrees), set on the device; nothing without one. A size of 0 or
// below is taken as 1 x 1.
void SetEmoteMatrices(float w, float h, float x, float y, float angle);
// The 4 x 4 matrices (row-major, row vectors) SetEmoteMatrices gives.
struct EmoteMatrices {
  float world[16];
  float view[16];
  float projection[16];
};
EmoteMatrices ComputeEmoteMatrices(float w, float h, float x, float y, float angle);

// Hands ms of animation to a layer's player (entry 254 with ms x 0.06).
void AdvanceEmotePlayer(LayerRecord* layer, float ms);

// Forwarders of the drawing; each does nothing without a player.
void CallEmoteOrd220(LayerRecord* layer, float a, float b);
void CallEmoteOrd222(LayerRecord* layer, float value);
void CallEmoteOrd224(LayerRecord* layer, float value);
void CallEmoteOrd256(LayerRecord* layer);

// The model loader's calls on a new player (through g_engineCalls).
void EmoteWrapperEntry222(void* player, float value, int32_t a, int32_t b);
void EmoteWrapperEntry205(void* player);

// The frame pacing's view of the slots: occupied, animating (255's or
// 246's low byte is 1), and time handed to a slot's player.
uint8_t EmoteSlotOccupied(int32_t slot);
uint8_t EmotePlayerActive(int32_t slot);
void AdvanceEmoteSlot(int32_t slot, float ms);

// Gives the device its calls into the players (g_emoteDeviceHooks).
void InstallEmoteDeviceHooks();

// Command 12 and its driver calls, each skipped without a player: the
// timeline (UTF-8 name) played or stopped, the script request, one of the
// values 214, 216, 218, the motion 235 started or 236 ended, and a model
// variable (Shift-JIS name) set over a time.
void EnableEmoteTimeline(LayerRecord* layer, const char* utf8);
void DisableEmoteTimeline(LayerRecord* layer, const char* utf8);
void CallEmoteOrd253(LayerRecord* layer);
void CallEmoteValue(LayerRecord* layer, uint32_t ordinal, float value);
void CallEmoteOrd235(LayerRecord* layer, const float values[5]);
void CallEmoteOrd236(LayerRecord* layer);
void CallEmoteOrd233(LayerRecord* layer, const char* sjisName, float value, float time);
int32_t CmdEmote();
void InstallEmoteCommands();

// Shift-JIS (CP932) bytes to a new NUL-terminated UTF-8 text the caller
// frees with free(); bytes that are no CP932 character become '?'.
char* ConvertSjisToUtf8(const char* text, uint32_t length);
