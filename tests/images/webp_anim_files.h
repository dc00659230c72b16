// Animated WebP fixtures, through libwebp's animation encoder (libwebpmux,
// linked only where these are made).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An animated lossless WebP of frames of 0xAARRGGBB pixels, each the whole
// canvas, shown 100 ms each; colours under transparent pixels are kept.
std::string WriteAnimatedWebp(int32_t width, int32_t height, const std::vector<std::vector<uint32_t>>& frames);
