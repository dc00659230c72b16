// The drawing device on OpenGL 3.3 core: Direct3D 9's calls (the table of
// platform/device_api.h) run on a context of SDL's, made on a hidden 1 x 1
// window of the adapter's display, with every target a framebuffer object.
// GL's functions come through libepoxy; the machine's Mesa driver runs them.
#pragma once

#include "platform/device_api.h"

// The OpenGL device's table (size filled, every entry set).
const DeviceApi* GlDeviceApi();
