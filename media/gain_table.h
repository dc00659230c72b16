#pragma once

#include <cstdint>

// The mixer's gain table: 10^(v / 2000) in 16.16 for v = -9999 .. 0 at index
// v + 10000; index 0 (-10000, the lowest volume) is silence.
constexpr int32_t MIX_GAIN_ENTRIES = 10001;

// Fills `gain` (MIX_GAIN_ENTRIES entries). The build runs it once
// (tools/kttables) and compiles the result into the program as
// g_mixGainTable, so no start computes it.
void BuildMixGainTable(int32_t* gain);

extern const int32_t g_mixGainTable[MIX_GAIN_ENTRIES];
