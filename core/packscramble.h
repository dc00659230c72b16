// The constants of pack-name scrambling, shared by the engine (which reads
// packs) and the pack writer (which makes them). Changing anything here makes
// every existing pack unreadable.
//
// A stored name length byte is ~T[L] for the plain length L; a stored name
// byte is ~(plain ^ PACK_NAME_KEY). T is the identity with the pairs below
// exchanged; the pairs are disjoint, so T is its own inverse and the reader
// recovers L as T[~stored].
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint8_t PACK_NAME_KEY = 0xA7;

constexpr uint8_t PACK_NAME_SWAP_PAIRS[][2] = {
    {0x03, 0x5C}, {0x11, 0x9E}, {0x20, 0x7B}, {0x2E, 0xD1}, {0x35, 0xE8}, {0x41, 0xB6},
    {0x4F, 0x8A}, {0x57, 0xC3}, {0x62, 0xF4}, {0x6D, 0x19}, {0x70, 0xAC}, {0x84, 0x27},
    {0x93, 0x5E}, {0xA1, 0x0C}, {0xBB, 0x46}, {0xCF, 0x78},
};

constexpr std::array<uint8_t, 256> MakeNameSubstitutionTable() {
  std::array<uint8_t, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
  for (const auto& p : PACK_NAME_SWAP_PAIRS) {
    uint8_t a = t[p[0]];
    t[p[0]] = t[p[1]];
    t[p[1]] = a;
  }
  return t;
}

constexpr bool NameSubstitutionIsInvolution() {
  constexpr std::array<uint8_t, 256> t = MakeNameSubstitutionTable();
  for (size_t i = 0; i < 256; ++i) {
    if (t[t[i]] != i) return false;
  }
  return true;
}
static_assert(NameSubstitutionIsInvolution(), "the swap pairs must be disjoint");

// The writer's side of the transformation (the reader's is in core/pack.cpp).
constexpr uint8_t ScramblePackNameLength(uint8_t plainLength) {
  return static_cast<uint8_t>(~MakeNameSubstitutionTable()[plainLength]);
}
constexpr uint8_t ScramblePackNameByte(uint8_t plain) { return static_cast<uint8_t>(~(plain ^ PACK_NAME_KEY)); }

// Pack file layout constants.
constexpr char PACK_MAGIC[4] = {'K', 'A', 'R', '\0'};
constexpr int32_t PACK_MIN_VERSION = 234;
constexpr int32_t PACK_VERSION = 555;
constexpr uint32_t PACK_HEADER_SIZE = 32;
constexpr uint32_t PACK_ENTRY_FIXED_SIZE = 27;  // an index entry is 27 + name length bytes
constexpr uint32_t PACK_REPAIR_BLOCK = 1024;    // repair block size and parity size
