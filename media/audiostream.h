// Audio streams: 16-bit stereo at the device rate played through a mixer
// buffer of one second whose halves the sound tick refills through a fill
// callback, as the channels' streaming does, but without a node of the
// sound tree. The movie library and the window video player play their
// sound through them.
//
// A stream counts the frames heard (from the buffer's play cursor, carried
// between device blocks by the engine clock), has a volume in hundredths of
// a dB and a pause, pauses while the sound is suspended, and follows the
// output's pacing gate. Without an output no stream is made.
#pragma once

#include <cstdint>

#include "core/movieabi.h"

struct AudioStream;

// A new stream, paused, both halves filled; null without an output.
AudioStream* OpenAudioStream(KtStreamFill fill, void* context);
// Closes the stream, waiting for a fill that runs.
void CloseAudioStream(AudioStream* stream);
int64_t AudioStreamHeard(AudioStream* stream);
void SetAudioStreamVolume(AudioStream* stream, int32_t hundredths);
void PauseAudioStream(AudioStream* stream, bool paused);
// Streams open (the sound thread keeps ticking while there are any).
uint32_t AudioStreamCount();

// The sound tick's part: refills each stream's half that the cursor has
// left, and pauses or resumes them with the suspension. Called by
// RunSoundTick after the channels, outside g_lockGeneral.
void RefillAudioStreams(bool suspended);

// The table the program exports to modules.
const KtStreamTable* AudioStreamTable();
