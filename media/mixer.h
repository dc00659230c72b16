// The mixer: the sound buffers the engine streams into and the integer mix
// of every playing buffer into the device's S16 stereo stream.
//
// A buffer holds N bytes of PCM in a ring that plays looping. Its calls
// answer like the buffer calls the sound code was written against: 0 on
// success, a negative MIX_ERR_* on failure. Any thread may call a buffer;
// each buffer has a short lock held from Lock to Unlock, by property
// changes, and by the mixer while it reads that buffer for one block. The
// mixer never takes an engine lock. Create and release take the list lock.
#pragma once

#include <cstdint>

struct MixFormat {
  uint16_t formatTag;  // 1: PCM
  uint16_t channels;   // 1 to 8
  uint32_t samplesPerSec;
  uint32_t avgBytesPerSec;
  uint16_t blockAlign;     // channels x bits / 8
  uint16_t bitsPerSample;  // 8 (unsigned), 16, 24, 32 (signed)
  uint16_t cbSize;
};

// Channel layouts of sources with more than two channels: the order the
// samples of a frame come in, for the fold to stereo.
enum : uint8_t {
  MIX_ORDER_WAV = 0,     // front left, front right, centre, LFE, back ...
  MIX_ORDER_VORBIS = 1,  // left, centre, right, ...
};

enum : int32_t {
  MIX_OK = 0,
  MIX_ERR_GENERIC = -2147467259,      // 0x80004005
  MIX_ERR_INVALIDPARAM = -2147024809, // 0x80070057
  MIX_ERR_OUTOFMEMORY = -2147024882,  // 0x8007000E
};

// Hundredths of a decibel.
constexpr int32_t MIX_VOLUME_MIN = -10000;
constexpr int32_t MIX_PAN_LEFT = -10000;
constexpr int32_t MIX_PAN_RIGHT = 10000;
constexpr uint32_t MIX_FREQUENCY_MIN = 100;
constexpr uint32_t MIX_FREQUENCY_MAX = 200000;

struct MixBuffer;

// Test seam: a call of a marked kind fails once, after `skip` calls of the
// marked kinds have passed.
enum : uint32_t {
  MIX_FAIL_CREATE = 1,
  MIX_FAIL_LOCK = 2,
  MIX_FAIL_PLAY = 4,
  MIX_FAIL_POSITION = 8,
};
void MixFailNext(uint32_t kinds, uint32_t skip = 0);

// A buffer of `bytes` bytes of the format, filled with the format's
// silence (0x80 for 8-bit). Fails (null) for a format outside the limits.
int32_t MixCreateBuffer(const MixFormat& format, uint32_t bytes, uint8_t order, MixBuffer** out);
void MixRelease(MixBuffer* buffer);
// Up to two regions of the ring starting at `offset`; the buffer stays
// locked until MixUnlock.
int32_t MixLock(MixBuffer* buffer, uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2,
                uint32_t* n2);
int32_t MixUnlock(MixBuffer* buffer);
// Plays looping from the current position; Stop keeps the position.
int32_t MixPlay(MixBuffer* buffer);
int32_t MixStop(MixBuffer* buffer);
// play: what is audible (the read position less the block the device
// still holds); write: the read position (everything before it is mixed).
int32_t MixGetCurrentPosition(MixBuffer* buffer, uint32_t* play, uint32_t* write);
int32_t MixSetVolume(MixBuffer* buffer, int32_t hundredthsDb);
int32_t MixSetPan(MixBuffer* buffer, int32_t pan);
int32_t MixSetFrequency(MixBuffer* buffer, uint32_t hz);
int32_t MixGetFormat(MixBuffer* buffer, MixFormat* format);
// The volume, pan and rate in force, and whether it plays.
int32_t MixGetSettings(MixBuffer* buffer, int32_t* volume, int32_t* pan, uint32_t* hz, bool* playing);

// The device side. The rate is what the output runs at; Render adds every
// playing buffer into `frames` stereo frames.
void MixSetDeviceRate(uint32_t hz);
uint32_t MixDeviceRate();
void MixRender(int16_t* out, uint32_t frames);
// Buffers alive (tests).
uint32_t MixBufferCount();

// The gain of hundredths of a dB as a 16.16 factor: 10^(v / 2000), 0 at
// -10000 and below, 65536 at 0 and above.
int32_t MixGain(int32_t hundredthsDb);
