// A device on a private X server for the device tests: SDL's x11 video
// driver in this process, one Direct3D object and a 64 x 64 device, and the
// helpers that upload images, draw quads and read targets back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device_ref.h"
#include "display/device.h"

// Starts the X server and SDL's video on it once per test program; false
// (with the reason) when there is no Xvfb or no GL on it.
bool DeviceVideoReady(std::string* why);

class DeviceTest : public ::testing::Test {
 public:
  static constexpr uint32_t kSize = 64;

  void SetUp() override;
  void TearDown() override;

  // A device with a back buffer of w x h (hardware attempt).
  D3DDevice* MakeDevice(uint32_t w, uint32_t h);
  // A texture holding the image (A8R8G8B8 through UpdateSurface; A4R4G4B4
  // through the conversion, dithered when asked).
  D3DTexture* Upload(const dref::Image& image, uint32_t format = D3DFMT_A8R8G8B8, uint32_t usage = 0,
                     bool dither = false);
  // A render target's pixels (0xAARRGGBB, rows top-down).
  std::vector<uint32_t> Read(D3DSurface* target);
  std::vector<uint32_t> ReadBackBuffer();
  // A triangle strip from (x0, y0) to (x1, y1) with texture coordinates
  // (u0, v0) to (u1, v1), in the layer drawing's vertex order.
  int32_t Quad(float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1,
               uint32_t diffuse = 0xFFFFFFFF);
  // Stage 0 colour and alpha from the diffuse colour only, stage 1 off.
  void DiffuseOnly();
  void SetStage(uint32_t stage, const dref::Stage& s);
  void Blend(bool on, uint32_t src = D3DBLEND_ONE, uint32_t dst = D3DBLEND_ZERO, uint32_t op = D3DBLENDOP_ADD);
  void Sampling(uint32_t sampler, uint32_t filter, uint32_t address = D3DTADDRESS_CLAMP);

  const DeviceApi* api = nullptr;
  D3DObject* object = nullptr;
  D3DDevice* device = nullptr;
  D3DSurface* backBuffer = nullptr;
};

// A reproducible image of random texels.
dref::Image RandomImage(int32_t w, int32_t h, uint32_t seed);
// Largest channel difference of two 0xAARRGGBB values.
int32_t ChannelDistance(uint32_t a, uint32_t b);
