// What "changes nothing" compares: every variable's type, shape and element
// bytes or texts, the layer tree's nodes with their sizes and pixels, and
// every memory slot's length and image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GameSnapshot {
  std::vector<std::string> variables;  // one line per variable with bytes
  std::vector<std::string> layers;     // one line per node
  std::vector<std::string> slots;      // one line per slot
  bool operator==(const GameSnapshot&) const = default;
};

GameSnapshot TakeSnapshot();
// One variable's content, bit-exact.
std::string VariableBytes(uint32_t var);
