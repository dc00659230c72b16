// A recording device table for tests that check what the renderer asks of
// the device without drawing: objects are plain records (textures and
// surfaces with pixel memory), creation calls obey the fault injector
// (g_deviceFaults' failAt/failCount and caps), TestCooperativeLevel plays
// the injector's script, and every call that sets state or draws is logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/device.h"

struct FakeDrawCall {
  LayerVertex quad[4];
  D3DTexture* textures[3];
  uint32_t renderStates[4];  // TEXTUREFACTOR, SRCBLEND, DESTBLEND, BLENDOP
  uint32_t stages[2][6];     // COLOROP, ARG1, ARG2, ALPHAOP, ARG1, ARG2 of stages 0 and 1
  D3DSurface* target;
};

struct FakeDevice {
  // Puts the fake table in g_deviceApi (and the injector cleared) for the
  // scope; the real table and the device globals come back at the end.
  FakeDevice();
  ~FakeDevice();
  FakeDevice(const FakeDevice&) = delete;
  FakeDevice& operator=(const FakeDevice&) = delete;

  std::vector<std::string> log;     // "createTexture 512x256", "setRenderTarget T3", ...
  std::vector<FakeDrawCall> draws;
  int32_t liveTextures() const;
  int32_t liveSurfaces() const;
  int32_t liveDevices() const;
  int32_t liveObjects() const;
  // The pixels of a texture (BGRA, width x height).
  static std::vector<uint32_t> Pixels(D3DTexture* texture);
  static void SetPixels(D3DTexture* texture, const std::vector<uint32_t>& pixels);
  static D3DTexture* TextureOf(D3DSurface* surface);
  static uint32_t Width(D3DTexture* texture);
  static uint32_t Height(D3DTexture* texture);
  // The matrices last set.
  D3DMatrix transforms[3];  // world, view, projection
  int32_t transformCalls = 0;
};

extern FakeDevice* g_fakeDevice;
const DeviceApi* FakeDeviceApi();
