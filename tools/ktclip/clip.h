// Raw test pictures for the movie fixtures: each frame carries its index as
// a colour code that survives lossy coding, over flat halves of chosen
// colours. The tests read the code back from decoded pictures.
#pragma once

#include <cstdint>

namespace ktclip {

// The code: six cells of 8 x 8 pixels in the top-left corner, each one
// base-4 digit (least significant first) as a grey level of 0, 85, 170 or
// 255. Pictures narrower than 48 or lower than 8 pixels carry no code.
constexpr int32_t kCellSize = 8;
constexpr int32_t kCells = 6;
constexpr uint8_t kLevels[4] = {0, 85, 170, 255};

// Writes frame `index` as RGB24 (w x h x 3 bytes): the top half `top`, the
// bottom half `bottom` (0xRRGGBB), the code over the top half unless `code`
// is false.
void DrawFrame(uint8_t* rgb, int32_t w, int32_t h, uint32_t index, uint32_t top, uint32_t bottom, bool code = true);

// Reads the code back from a 32-bit BGRA picture with `stride` bytes per
// row: the grey at each cell's centre taken to the nearest level. -1 when
// the picture is too small.
int32_t ReadCode(const uint8_t* bgra, int32_t w, int32_t h, int32_t stride);

}  // namespace ktclip
