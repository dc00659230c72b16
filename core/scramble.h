// The script-section key: the four sections of every compiled script file
// are XOR-scrambled with it. The engine and our tools (assembler, compiler
// stand-in) take it from here so that the two never drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

// The 32-bit engine value the key is built from, most significant byte first.
constexpr uint32_t SCRIPT_KEY_VALUE = 0x4B53454Eu;

// The key the loaders unscramble with; start-up builds it from
// SCRIPT_KEY_VALUE (it starts with that value too).
extern uint8_t g_scriptKey[4];

inline void MakeScriptKey(uint32_t value, uint8_t key[4]) {
  key[0] = static_cast<uint8_t>(value >> 24);
  key[1] = static_cast<uint8_t>(value >> 16);
  key[2] = static_cast<uint8_t>(value >> 8);
  key[3] = static_cast<uint8_t>(value);
}

// Scrambles or unscrambles one section in place: byte i is XORed with
// key[i mod 4], i counted from the start of the section.
inline void XorScriptSection(uint8_t* data, size_t size, const uint8_t key[4]) {
  for (size_t i = 0; i < size; ++i) data[i] ^= key[i & 3];
}
