// The machine-readable summary of a benchmark's figure that has a goal, one
// line each, printed beside the benchmark's own table for scripts/bench.sh:
//
//   RESULT | what | ours | anchor | ratio | goal
//
// `ours` and `anchor` are times with their unit, the anchor named before its
// time; `ratio` is the number the goal is about (ours / anchor, or a
// speed-up, as `what` says); `goal` is "<= x" or ">= x" on that ratio.
#pragma once

#include <cstdio>
#include <string>

inline void PrintResult(const std::string& what, double ours, const char* unit, const std::string& anchorName,
                        double anchor, double ratio, const char* goal) {
  std::printf("RESULT | %s | %.4g %s | %s %.4g %s | %.3g | %s\n", what.c_str(), ours, unit, anchorName.c_str(), anchor,
              unit, ratio, goal);
  std::fflush(stdout);
}
