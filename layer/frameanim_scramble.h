// The scrambling of frame-sequence files, shared by the player (which
// undoes it) and the test writer (which applies it). Every byte of a JPEG
// part or an alpha part is XORed with a value that depends only on the
// byte's offset within its part. Changing anything here makes every
// existing frame-sequence file unreadable.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint8_t FrameAnimScrambleByte(uint32_t offset) {
  uint32_t x = (offset + 0x6D2Bu) * 0x9E3779B1u;
  x ^= x >> 15;
  return static_cast<uint8_t>(x ^ (x >> 24) ^ 0xA5u);
}

// Scrambles or unscrambles (the same operation) a part in place.
inline void ScrambleFrameAnimPart(uint8_t* part, size_t size) {
  for (size_t i = 0; i < size; ++i) part[i] ^= FrameAnimScrambleByte(static_cast<uint32_t>(i));
}
