/*
 * Draws synthetic RGB frames that carry their index, and reads the index back from decoded BGRA
 * pictures. DrawFrame fills two horizontal halves and then writes the index as six base-4 grey
 * cells. ReadCode samples each cell and snaps it to the nearest level, rebuilding the number least
 * significant digit first. Six digits hold 4^6 = 4096 values, so higher digits of index are not
 * drawn.
 */
#include "tools/ktclip/clip.h"

#include <cstdlib>

namespace ktclip {

void DrawFrame(uint8_t* rgb, int32_t w, int32_t h, uint32_t index, uint32_t top, uint32_t bottom, bool code) {
  for (int32_t y = 0; y < h; ++y) {
    // For odd heights the middle row goes to the bottom colour: with h=5, rows 0-1 are top and
    // rows 2-4 are bottom.
    const uint32_t c = y < h / 2 ? top : bottom;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = rgb + (static_cast<size_t>(y) * w + x) * 3;
      p[0] = static_cast<uint8_t>(c >> 16);
      p[1] = static_cast<uint8_t>(c >> 8);
      p[2] = static_cast<uint8_t>(c);
    }
  }
  if (!code || w < kCells * kCellSize || h < kCellSize) return;
  uint32_t rest = index;
  for (int32_t cell = 0; cell < kCells; ++cell) {
    // For index 27, the digits are 3, 2, 1, then zeros, which draw levels 255, 170, 85, 0, 0, 0.
    const uint8_t level = kLevels[rest % 4];
    rest /= 4;
    for (int32_t y = 0; y < kCellSize; ++y) {
      for (int32_t x = 0; x < kCellSize; ++x) {
        uint8_t* p = rgb + (static_cast<size_t>(y) * w + cell * kCellSize + x) * 3;
        p[0] = p[1] = p[2] = level;
      }
    }
  }
}

int32_t ReadCode(const uint8_t* bgra, int32_t w, int32_t h, int32_t stride) {
  if (w < kCells * kCellSize || h < kCellSize) return -1;
  int32_t value = 0;
  int32_t scale = 1;
  for (int32_t cell = 0; cell < kCells; ++cell) {
    // Each cell is sampled at its centre pixel, at row 4 and column cell*8+4.
    const uint8_t* p = bgra + static_cast<size_t>(kCellSize / 2) * stride + (cell * kCellSize + kCellSize / 2) * 4;
    // Averaging makes the channel order irrelevant. A grey of 100 is nearest to 85, so it reads as
    // digit 1.
    const int32_t grey = (p[0] + p[1] + p[2]) / 3;
    int32_t best = 0;
    for (int32_t i = 1; i < 4; ++i) {
      if (std::abs(grey - kLevels[i]) < std::abs(grey - kLevels[best])) best = i;
    }
    value += best * scale;
    scale *= 4;
  }
  return value;
}

}  // namespace ktclip
