// The audio streams the engine's mixer offers to a loaded module (the movie
// library), as a plain C table. The program exports one function that
// returns it; a module finds that function with dlsym(RTLD_DEFAULT, ...).
// Includes nothing of the engine.
#pragma once

#include <cstdint>

// Writes `frames` interleaved 16-bit stereo frames at the device rate into
// `out`. `heard` is the stream's count of frames heard when the fill starts.
// Runs on the sound thread; must not call back into the engine.
typedef void (*KtStreamFill)(void* context, int16_t* out, int32_t frames, int64_t heard);

struct KtStreamTable {
  // The device rate in frames per second; 0 without output.
  int32_t (*deviceRate)();
  // A new stream, paused, both halves already filled; null without output.
  void* (*open)(KtStreamFill fill, void* context);
  // Frames heard since the stream opened (kept while paused).
  int64_t (*heard)(void* stream);
  // Hundredths of a decibel, -10000 to 0.
  void (*setVolume)(void* stream, int32_t hundredths);
  void (*pause)(void* stream, int32_t paused);
  // Closes the stream; waits for a fill that is running.
  void (*close)(void* stream);
};

#define KT_STREAM_TABLE_ENTRY "kestrel_audio_streams"
typedef const KtStreamTable* (*KtStreamTableEntry)();
