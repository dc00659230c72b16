// What the device's own files (gl_device, gl_textures, gl_states, gl_draw)
// share: the device lock, validation, the texture and state helpers that
// creating a device and drawing use, and each file's part of the table.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/gl_internal.h"

// One lock for every device (gl_device.cpp).
extern std::recursive_mutex g_deviceLock;

// Whether an object of `generation` was made by this device.
bool Owned(D3DDevice* device, uint64_t generation);
// Whether the device is one of the devices alive now.
bool LiveDevice(D3DDevice* device);

// Textures (gl_textures.cpp), called inside a scope.
// The texture's framebuffer, made on first use; false when GL refuses it.
bool EnsureFramebuffer(D3DDevice* d, D3DTexture* t);
// The GL texture of a new record, cleared; false when GL refuses it.
bool MakeGlTexture(D3DDevice* d, D3DTexture* t);
// A surface for level 0 of a texture, holding a reference on it.
D3DSurface* NewLevelSurface(D3DTexture* t);

// States and stage programs (gl_states.cpp).
void SetDefaultStates(D3DDevice* d);
// The program of the current stage states, linked on first use; null when
// it does not link.
GlProgram* StageProgram(D3DDevice* d);
// Links the programs of the stage sets the layer drawing uses.
void WarmStagePrograms(D3DDevice* d);
// Before a draw: the sampler states of units 0 to 2, the blend state (false
// when GL has no equal of it) and the textures of the units.
void ApplySamplers(D3DDevice* d);
bool ApplyBlend(D3DDevice* d);
void BindUnits(D3DDevice* d);

// Each file sets its own entries of the device's table.
void GlFillTextureEntries(DeviceApi* a);
void GlFillStateEntries(DeviceApi* a);
void GlFillDrawEntries(DeviceApi* a);
