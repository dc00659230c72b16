// Shared by the WAV and Ogg source fuzzers: opens the input as a channel's
// file in memory, seeks by positions taken from the input's last 8 bytes,
// and fills several halves of its buffer (loops and passes included).
// Malformed input must end in one of the sound codes, never in a crash, a
// hang or a leak.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/settings.h"
#include "core/tree.h"
#include "media/sound.h"
#include "platform/platform.h"

inline int32_t FuzzSoundSource(const uint8_t* data, size_t size, uint8_t kind) {
  if (size < 8 || size > (16u << 20)) return 0;
  g_soundEnabled = 1;
  g_audioOpen = 1;  // buffers in the mixer, no device
  const uint8_t* tail = data + size - 8;
  const int32_t start = static_cast<int16_t>(tail[0] | tail[1] << 8);
  const int32_t loop = static_cast<int16_t>(tail[2] | tail[3] << 8);
  const int32_t end = tail[4] | tail[5] << 8;
  const int32_t passes = tail[6] & 3;
  const int32_t halves = 2 + (tail[7] & 7);
  TreeNode node{};
  SoundChannel* c = AttachSoundChannel(&node);
  if (!c) return 0;
  c->kind = kind;
  c->fileData = new (std::nothrow) uint8_t[size];
  if (!c->fileData) {
    free(c);
    return 0;
  }
  memcpy(c->fileData, data, size);
  c->fileSize = static_cast<uint32_t>(size);
  int32_t r = OpenSoundSource(c);
  if (r == 0) {
    c->passesLeft = passes;
    c->loopStartMs = loop < c->lengthMs ? loop : 0;
    if (end != 0xFFFF) c->endMs = end > c->lengthMs ? static_cast<int32_t>(c->lengthMs) : end;
    c->startMs = start < c->lengthMs ? start : 0;
    if (c->startMs >= c->endMs) c->startMs = 0;
    r = SeekSoundSource(c, c->startMs);
    for (int32_t h = 0; r == 0 && h < halves; ++h) {
      c->halfOffset = (h & 1) ? c->bufferBytes / 2 : 0;
      r = FillSoundHalf(c);
    }
  }
  ReleaseSoundChannel(c);
  free(c);
  g_audioOpen = 0;
  return r;
}
