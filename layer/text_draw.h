// The text orders of the image-operation command (command 2): what its order
// walk calls for the font-slot and text arguments.
#pragma once

#include <cstdint>

struct TreeNode;

// Order 19. A slot (argument 63, null when absent) becomes the current font
// slot; a slot outside 0..7 reports error 101000 (fatal) and returns -1.
// With `draw` (argument 64) the text (argument 11, null when absent) is
// drawn character by character onto the primary layer from (left, top) with
// the current slot's settings and level 1 as the thickness, x advancing by
// each returned width; a draw without a text returns -1 with no message.
// 0: the walk goes on with order 20.
int32_t RunTextOrder(TreeNode* primary, const int64_t* slot, bool draw, const char* text, int64_t left, int64_t top,
                     int64_t level1);
// Order 32: font slot 0 becomes current again. Returns 0.
int32_t RunFontSlotResetOrder();
