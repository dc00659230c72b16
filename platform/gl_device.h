// The drawing device on OpenGL 3.3 core: Direct3D 9's calls (the table of
// platform/device_api.h) run on a context of SDL's, made on a hidden 1 x 1
// window of the adapter's display, with every target a framebuffer object.
// GL's functions come through libepoxy; the machine's Mesa driver runs them.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/device_api.h"

// The OpenGL device's table (size filled, every entry set).
const DeviceApi* GlDeviceApi();

// A8R8G8B8 rows (pitch bytes apart) into A4R4G4B4 texels: each channel to
// its nearest 4-bit value, or with Floyd-Steinberg error diffusion when
// dithering.
void ConvertTo4444(const uint8_t* src, int32_t pitch, uint32_t width, uint32_t height, bool dither,
                   std::vector<uint16_t>* out);
