// Device loss and reset. See display/d3d_reset.h.
#include "display/d3d_reset.h"

#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_draw.h"
#include "display/d3d_setup.h"
#include "display/texts.h"
#include "display/wndproc.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/window_records.h"

namespace {

// A rebuild per frame beyond this ends the frame: a device that asks for a
// reset every time would otherwise hold the frame for ever.
constexpr int32_t kRebuildsPerFrame = 2;

// Every layer below a node that the device drew (textures, or a character
// whose player went with the device) becomes a layer the CPU compositor
// draws, its area marked for the next frame.
void GiveLayersToCpu(TreeNode* node) {
  for (TreeNode* child = node ? node->firstChild : nullptr; child; child = child->nextSibling) {
    GiveLayersToCpu(child);
    auto* r = static_cast<LayerRecord*>(child->data);
    if (!r || r->attachKind == LAYER_ATTACH_CPU) continue;
    ReleaseLayerTextures(r);
    r->attachKind = LAYER_ATTACH_CPU;
    MarkLayerDirty(child);
  }
}

// The rest of the run draws with the CPU: every layer of every tree is
// drawn by the compositor (without the device's effects), the capture
// layer, which showed the device's frames, becomes transparent (else the
// device's last picture, drawn opaque, would cover the layers the CPU now
// draws), and the switch that left the picture to the device is off.
void SwitchToCpuDrawing() {
  g_gpuFilterMode = 0;
  g_cpuDrawing = 1;
  g_gpuDrawing = 0;
  g_gpuPresent = 0;
  g_gpuOnlyDraw = 0;
  GiveLayersToCpu(g_layerRoot);
  auto* capture = g_captureLayer ? static_cast<LayerRecord*>(g_captureLayer->data) : nullptr;
  if (capture && capture->pixels && capture->width > 0 && capture->height > 0) {
    ClearLayerImage(capture);
    capture->hasAlpha = 1;
    MarkLayerDirty(g_captureLayer);
  }
}

}  // namespace

int32_t ReuploadLayerTextures(TreeNode* node, int32_t mode) {
  auto* rec = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  if (!rec || !rec->pixels) return 0;
  for (TreeNode* child = node->firstChild; child; child = child->nextSibling) {
    if (child->kind == TREE_GROUP) ReuploadLayerTextures(child, mode);
    auto* r = static_cast<LayerRecord*>(child->data);
    if (!r || r->attachKind == LAYER_ATTACH_CPU) continue;
    if (!r->pixels) return 0;
    if (mode == 1) {
      ReleaseLayerTextures(r);
    } else if (mode == 2) {
      if (UploadLayerImage(r, r->uploadMode, r->uploadLimitWidth, r->uploadLimitHeight) != 0) return -1;
    }
  }
  return 0;
}

int32_t DeviceReset() {
  const DeviceApi& a = *g_deviceApi;
  const EmoteDeviceHooks& emote = g_emoteDeviceHooks;
  // The characters' players belong to the device: released now, made again
  // on the new one.
  if (emote.suspendPlayers && g_emoteEnabled) emote.suspendPlayers();
  if (g_renderSurface) a.releaseSurface(g_renderSurface);
  g_renderSurface = nullptr;
  if (g_effectTargetTexture) a.releaseTexture(g_effectTargetTexture);
  g_effectTargetTexture = nullptr;
  if (g_renderTexture) a.releaseTexture(g_renderTexture);
  g_renderTexture = nullptr;
  ReleaseD3DResources();
  if (InitDirect3D() != 0) {
    ReleaseDirect3D();
    if (emote.resumePlayers && g_emoteEnabled) emote.resumePlayers();
    SwitchToCpuDrawing();
    ShowErrorBox("", "%s", display_text::kDxFallBackText);
    return -1;
  }
  // The main tree's textures made again; a failed upload ends the walk, and
  // the layers after it keep none until a command uploads them.
  WindowRecord* w = g_windows[0];
  ReuploadLayerTextures(w ? w->rootLayer : nullptr, 2);
  if (emote.resumePlayers && g_emoteEnabled) emote.resumePlayers();
  return 0;
}

int32_t CheckDeviceLost() {
  for (int32_t rebuilds = 0;; ++rebuilds) {
    const int32_t hr = KT_D3DDevice ? g_deviceApi->testCooperativeLevel(KT_D3DDevice) : D3D_OK;
    const bool requested = g_deviceResetRequest.exchange(0) != 0;
    if (hr != D3DERR_DEVICENOTRESET && !requested) return 0;
    if (g_gpuDrawing != 1) return -1;
    if (rebuilds == kRebuildsPerFrame) return -1;
    if (DeviceReset() != 0) return -1;
    if (g_emoteEnabled) {
      if (g_emoteDeviceHooks.refreshView) g_emoteDeviceHooks.refreshView();
      g_forceRedraw = 1;
    }
  }
}
