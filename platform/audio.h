// The audio output: SDL's default device, S16 stereo, fed from SDL's
// callback thread by the renderer handed over at open (the mixer,
// media/mixer.h).
//
// The pacing gate (tests and the benchmark): while it is on, the callback
// renders only frames that AudioGateRelease has let through, so what the
// device writes (SDL's disk driver) is a function of the sound thread's
// ticks, not of wall time.
#pragma once

#include <cstdint>

// Why an output could not be opened.
enum : int32_t {
  AUDIO_OPEN_OK = 0,
  AUDIO_OPEN_NODRIVER = 1,   // no driver or no device
  AUDIO_OPEN_BUSY = 2,       // the device is in use
  AUDIO_OPEN_NOMEMORY = 3,
  AUDIO_OPEN_OTHER = 4,
};

// Test seam: when not AUDIO_OPEN_OK, the next AudioOpen fails with this
// class without asking SDL.
extern int32_t g_audioForceFailure;

// Renders `frames` interleaved stereo S16 frames into `out`.
using AudioRender = void (*)(int16_t* out, uint32_t frames);
// Opens the audio subsystem and the default device (44100 Hz asked, any
// rate accepted), tells `rateChosen` the device's rate and then starts the
// callback, which renders through `render`. Returns AUDIO_OPEN_*.
int32_t AudioOpen(AudioRender render, void (*rateChosen)(uint32_t hz));
// Closes the device and the audio subsystem.
void AudioClose();
bool AudioIsOpen();

void AudioSetGate(bool on);
bool AudioGateOn();
// Lets `ms` milliseconds of device frames through (fractions carried) and
// returns once the callback has mixed them or the device is closed.
void AudioGateRelease(uint32_t ms);
// Device frames the callback has mixed since the device opened.
uint64_t AudioFramesMixed();
// Device frames the callback has given the device since it last opened:
// those mixed and the silence of a block cut short by closing. SDL also
// hands a device silence of its own while it opens it paused, so a file
// the disk driver wrote holds that many frames less than it has (tests).
uint64_t AudioFramesHanded();
