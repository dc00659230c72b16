// MurmurHash2 (seed 0), the engine's one hash: object-tree keys, pack entry
// names and content, labels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

inline uint32_t MurmurHash2(const void* data, size_t len) {
  const uint32_t m = 0x5bd1e995u;
  const int r = 24;
  uint32_t h = static_cast<uint32_t>(len);  // seed 0 ^ len
  const auto* p = static_cast<const uint8_t*>(data);
  while (len >= 4) {
    uint32_t k;
    memcpy(&k, p, 4);  // little-endian blocks, no unaligned loads
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }
  switch (len) {  // tail bytes are unsigned
    case 3:
      h ^= static_cast<uint32_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

inline uint32_t MurmurHash2(std::string_view s) { return MurmurHash2(s.data(), s.size()); }
