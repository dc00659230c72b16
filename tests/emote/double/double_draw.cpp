// The double's drawing: one solid quad of the model's colour through the
// device table of the shared object's block, onto the current target.
#include "tests/emote/double/double_draw.h"

#include <algorithm>
#include <cmath>

#include "platform/device_api.h"

// Draws nothing unless the table is at least as large as DeviceApi and has currentDevice, a device
// is current, and scale is non-zero; scale starts at 0 and only entry 222 sets it.
void DrawDoublePlayer(const DoublePlayer& p, void* device) {
  const auto* api = static_cast<const DeviceApi*>(device);
  if (!api || api->size < sizeof(DeviceApi) || !api->currentDevice) return;
  D3DDevice* d = api->currentDevice();
  if (!d || p.scale == 0.0f) return;
  D3DSurface* target = nullptr;
  if (DeviceFailed(api->getRenderTarget(d, 0, &target)) || !target) return;
  D3DSurfaceDesc desc{};
  // The target is released before the result is checked, so the reference from getRenderTarget is
  // dropped on both paths.
  const bool sized = !DeviceFailed(api->getSurfaceDesc(target, &desc));
  api->releaseSurface(target);
  if (!sized) return;
  const float W = static_cast<float>(desc.width), H = static_cast<float>(desc.height);
  const float w = static_cast<float>(p.width) * p.scale, h = static_cast<float>(p.height) * p.scale;
  // From the device test: W 64, a -2, min(time 3, frames 4), w 8 * 2 give trunc(32 + 400 + 3 - 8)
  // = 427; H 48, b -0.5, h 6 * 2 give 24 - 100 - 6 = -82.
  const float left = std::trunc(W / 2 - 200.0f * p.a + std::min(p.time, p.frames) - w / 2);
  const float top = std::trunc(H / 2 + 200.0f * p.b - h / 2);
  const float x0 = left - 0.5f, y0 = top - 0.5f;
  const float x1 = x0 + std::trunc(w), y1 = y0 + std::trunc(h);
  // With no shader, no texture and stage 0 selecting diffuse for colour and alpha, the quad is the
  // vertex colour alone, blended by its alpha byte.
  api->setPixelShader(d, nullptr);
  api->setTexture(d, 0, nullptr);
  const uint32_t stage0[][2] = {{D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {D3DTSS_COLORARG1, D3DTA_DIFFUSE},
                                {D3DTSS_ALPHAOP, D3DTOP_SELECTARG1}, {D3DTSS_ALPHAARG1, D3DTA_DIFFUSE}};
  for (const auto& s : stage0) api->setTextureStageState(d, 0, s[0], s[1]);
  api->setTextureStageState(d, 1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  api->setTextureStageState(d, 1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  api->setRenderState(d, D3DRS_ALPHABLENDENABLE, 1);
  api->setRenderState(d, D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  api->setRenderState(d, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  api->setRenderState(d, D3DRS_BLENDOP, D3DBLENDOP_ADD);
  LayerVertex q[4] = {};
  // Bottom-left, bottom-right, top-left, top-right make a two-triangle strip; the device test
  // reads index 2 as the top-left corner.
  const float xy[4][2] = {{x0, y1}, {x1, y1}, {x0, y0}, {x1, y0}};
  for (int i = 0; i < 4; ++i) {
    q[i].x = xy[i][0];
    q[i].y = xy[i][1];
    q[i].rhw = 1.0f;
    q[i].diffuse = p.colour;
  }
  api->drawPrimitiveUP(d, D3DPT_TRIANGLESTRIP, 2, q, sizeof(LayerVertex));
}
