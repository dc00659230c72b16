// The graphics device's set-up, in its fixed order, and its release.
#include "display/d3d_setup.h"

#include <cstdlib>
#include <cstring>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_draw.h"
#include "display/d3d_reset.h"
#include "display/screenmode.h"
#include "display/texts.h"
#include "display/wndproc.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/window.h"

// Set during static initialisation from DeviceInterface, so every call in this file goes through
// the table that DeviceInterface returns unless the pointer is replaced later.
const DeviceApi* g_deviceApi = DeviceInterface();
D3DObject* g_lpD3D = nullptr;
D3DDevice* KT_D3DDevice = nullptr;
D3DSurface* KT_BACKBUFFER = nullptr;
D3DSurface* KT_OffSuf_LAYER = nullptr;
D3DTexture* g_renderTexture = nullptr;
D3DSurface* g_renderSurface = nullptr;
D3DTexture* g_effectTargetTexture = nullptr;
D3DTexture* g_whiteTexture = nullptr;
D3DTexture* g_blackTexture = nullptr;
D3DVertexDecl* g_vertexDecl = nullptr;
D3DEffect* g_lpEffect = nullptr;
D3DXHandle g_hTechnique = nullptr;
D3DPresentParams g_presentParams{};
int32_t g_renderWidth = 0, g_renderHeight = 0;
int32_t g_maxTextureWidth = 256, g_maxTextureHeight = 256;
int32_t g_pixelShaderClass = 0;
uint8_t g_deviceCapsChecked = 0;
std::atomic<uint8_t> g_deviceReady{0};
std::atomic<uint8_t> g_emoteViewRefreshRequest{0};
EmoteDeviceHooks g_emoteDeviceHooks{};

namespace {

using namespace display_text;

// Reads g_deviceApi on every call, so the table in place at the time of the call is the one used.
const DeviceApi& Api() { return *g_deviceApi; }

// Takes the global by reference and nulls it after the release, so a second call on the same
// global does nothing. This lets ReleaseDirect3D and ReleaseD3DResources release each object once
// after a set-up that stopped part-way.
void ReleaseTexture(D3DTexture*& t) {
  if (t) Api().releaseTexture(t);
  t = nullptr;
}
void ReleaseSurface(D3DSurface*& s) {
  if (s) Api().releaseSurface(s);
  s = nullptr;
}

// The device is released before the object it was created from; both pointers are nulled so a
// later release skips them.
void ReleaseDeviceAndObject() {
  if (KT_D3DDevice) Api().releaseDevice(KT_D3DDevice);
  KT_D3DDevice = nullptr;
  if (g_lpD3D) Api().releaseObject(g_lpD3D);
  g_lpD3D = nullptr;
}

WindowRecord* MainWindow() { return g_windows[0]; }

// The display nearest the main window's centre gives the adapter and the
// monitor rectangle; without a window both stay as they are (adapter 0).
uint32_t FindAdapter() {
  WindowRecord* w = MainWindow();
  PlatformRect wr{};
  if (!w || !w->hwnd || !GetPlatformWindowRect(w->hwnd, &wr)) return 0;
  // Centre of the window rectangle: left 100 and right 900 give cx = 100 + 800 / 2 = 500.
  const int32_t cx = wr.left + (wr.right - wr.left) / 2;
  const int32_t cy = wr.top + (wr.bottom - wr.top) / 2;
  PlatformRect bounds{};
  const int32_t display = g_monitorServices.displayAt(cx, cy, &bounds, nullptr);
  // A negative display index falls back to adapter 0 and leaves the monitor rectangle and desktop
  // size as they were.
  if (display < 0) return 0;
  // A display without size keeps the last rectangle: the users of the
  // desktop size divide by it.
  if (bounds.right > bounds.left && bounds.bottom > bounds.top) {
    g_monitorRect = {bounds.left, bounds.top, bounds.right, bounds.bottom};
    g_desktopWidth = bounds.right - bounds.left;
    g_desktopHeight = bounds.bottom - bounds.top;
  }
  return static_cast<uint32_t>(display);
}

// Builds a one-colour BMP at the main window's size (the render size without a window) and makes a
// texture from it. A zero or negative size, a failed allocation or a failed create each show
// errorText and return null. The block is freed after the create call whatever its result.
D3DTexture* SolidTexture(uint32_t colour, const char* errorText) {
  WindowRecord* w = MainWindow();
  const int32_t width = w ? w->width : g_renderWidth;
  const int32_t height = w ? w->height : g_renderHeight;
  uint32_t size = 0;
  uint8_t* bmp = width > 0 && height > 0 ? BuildBmpInMemory(width, height, colour, &size) : nullptr;
  D3DTexture* texture = nullptr;
  if (bmp && DeviceFailed(Api().createTextureFromFileInMemory(KT_D3DDevice, bmp, size, g_textureFormat, &texture)))
    texture = nullptr;
  free(bmp);
  if (!texture) ShowErrorBox("", "%s", errorText);
  return texture;
}

// The textures of the main tree's layers (as the reset walks them), while
// Direct3D drawing is on.
void ReleaseMainTreeTextures() {
  WindowRecord* w = MainWindow();
  ReuploadLayerTextures(w ? w->rootLayer : nullptr, 1);
}

}  // namespace

// Clears every field, then asks for a windowed, single-sampled 32-bit back buffer of the main
// window's size (0 x 0 without a window), copy swap and immediate presentation. In Direct3D,
// immediate presentation does not wait for the vertical retrace. Also sets g_renderWidth and
// g_renderHeight, which size the later surfaces and render textures. Always returns 0.
int32_t SetPresentParams() {
  WindowRecord* w = MainWindow();
  g_renderWidth = w ? w->width : 0;
  g_renderHeight = w ? w->height : 0;
  D3DPresentParams& p = g_presentParams;
  p = D3DPresentParams{};
  p.backBufferWidth = static_cast<uint32_t>(g_renderWidth > 0 ? g_renderWidth : 0);
  p.backBufferHeight = static_cast<uint32_t>(g_renderHeight > 0 ? g_renderHeight : 0);
  p.backBufferFormat = D3DFMT_A8R8G8B8;
  p.multiSampleType = D3DMULTISAMPLE_NONE;
  p.swapEffect = D3DSWAPEFFECT_COPY;
  p.windowed = 1;
  p.presentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  return 0;
}

// Tries hardware, then mixed, then software vertex processing on the HAL device type, and keeps
// the first device created; hardware is skipped when g_noHardwareVertexProcessing is set. When all
// three fail, it shows the init box and releases the Direct3D object.
int32_t CreateD3DDevice(uint32_t adapter) {
  SetPresentParams();
  void* focus = MainWindow() ? reinterpret_cast<void*>(static_cast<uintptr_t>(MainWindow()->hwnd)) : nullptr;
  const uint32_t attempts[] = {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING,
                               D3DCREATE_SOFTWARE_VERTEXPROCESSING};
  for (uint32_t behaviour : attempts) {
    if (behaviour == D3DCREATE_HARDWARE_VERTEXPROCESSING && g_noHardwareVertexProcessing) continue;
    D3DDevice* device = nullptr;
    if (!DeviceFailed(Api().createDevice(g_lpD3D, adapter, D3DDEVTYPE_HAL, focus, behaviour, &g_presentParams,
                                         &device)) &&
        device) {
      KT_D3DDevice = device;
      return 0;
    }
  }
  ShowErrorBox(nullptr, "%s", kDxInitText);
  if (g_lpD3D) Api().releaseObject(g_lpD3D);
  g_lpD3D = nullptr;
  return -1;
}

// The adapter and the monitor rectangle come from the window before the object exists. Reading the
// display mode only checks that the adapter answers. Then come the device, the back buffer, and a
// system-memory read-back surface of the render size that SetPresentParams set. Each failure shows
// its own box and returns -1, which InitDirect3D reports as 1.
int32_t CreateD3DObject() {
  const uint32_t adapter = FindAdapter();
  g_lpD3D = Api().create(D3D_SDK_VERSION);
  if (!g_lpD3D) {
    ShowErrorBox(nullptr, "%s", kDxObjectText);
    return -1;
  }
  D3DDisplayMode mode{};
  if (DeviceFailed(Api().getAdapterDisplayMode(g_lpD3D, adapter, &mode))) {
    Api().releaseObject(g_lpD3D);
    g_lpD3D = nullptr;
    ShowErrorBox(nullptr, kDxDisplayModeText, static_cast<int>(adapter));
    return -1;
  }
  if (CreateD3DDevice(adapter) != 0) return -1;
  if (DeviceFailed(Api().getBackBuffer(KT_D3DDevice, 0, 0, D3DBACKBUFFER_TYPE_MONO, &KT_BACKBUFFER))) {
    KT_BACKBUFFER = nullptr;
    ShowErrorBox(kDxErrorCaption, "%s", kDxBackBufferText);
    return -1;
  }
  if (DeviceFailed(Api().createOffscreenPlainSurface(KT_D3DDevice, static_cast<uint32_t>(g_renderWidth),
                                                     static_cast<uint32_t>(g_renderHeight), D3DFMT_A8R8G8B8,
                                                     D3DPOOL_SYSTEMMEM, &KT_OffSuf_LAYER))) {
    KT_OffSuf_LAYER = nullptr;
    ShowErrorBox(kDxErrorCaption, "%s", kDxOffscreenText);
    return -1;
  }
  return 0;
}

// Ranks the pixel shader version against the table from the highest entry down; the first entry
// not above the device's version gives the class. A device reporting 2.0 skips 3.0 and gets class
// 20. One reporting 1.4 gets 14, which is below 20, so the caps box is shown and 1 is returned.
// The flag is set before reading, so later calls return 0 and keep the first device's values.
int32_t CheckDeviceCaps() {
  if (g_deviceCapsChecked) return 0;
  g_deviceCapsChecked = 1;
  D3DCaps caps{};
  Api().getDeviceCaps(KT_D3DDevice, &caps);
  g_maxTextureWidth = static_cast<int32_t>(caps.maxTextureWidth);
  g_maxTextureHeight = static_cast<int32_t>(caps.maxTextureHeight);
  const uint32_t v = caps.pixelShaderVersion;
  const struct {
    uint32_t version;
    int32_t cls;
  } classes[] = {{D3DPS_VERSION(3, 0), 30}, {D3DPS_VERSION(2, 0), 20}, {D3DPS_VERSION(1, 4), 14},
                 {D3DPS_VERSION(1, 3), 13}, {D3DPS_VERSION(1, 2), 12}, {D3DPS_VERSION(1, 1), 11},
                 {D3DPS_VERSION(1, 0), 10}};
  g_pixelShaderClass = 0;
  for (const auto& c : classes) {
    if (v >= c.version) {
      g_pixelShaderClass = c.cls;
      break;
    }
  }
  if (g_pixelShaderClass < 20) {
    ShowErrorBox(kDxCapsCaption, "%s", kDxCapsText);
    return 1;
  }
  return 0;
}

int32_t SetupDeviceStates() {
  const DeviceApi& a = Api();
  // The fixed-function vertex format is set only for Direct3D drawing, with 8, 4 or 1
  // texture-coordinate sets for filter mode 3, mode 2 and any other mode.
  if (g_gpuDrawing) {
    const uint32_t tex = g_gpuFilterMode == 3 ? D3DFVF_TEX8 : g_gpuFilterMode == 2 ? D3DFVF_TEX4 : D3DFVF_TEX1;
    a.setFVF(KT_D3DDevice, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | tex);
  }
  const uint32_t states[][2] = {{D3DRS_CULLMODE, D3DCULL_NONE}, {D3DRS_ZENABLE, 0},         {D3DRS_ZWRITEENABLE, 0},
                                {D3DRS_ZFUNC, D3DCMP_NEVER},     {D3DRS_LIGHTING, 0},       {D3DRS_ALPHABLENDENABLE, 1},
                                {D3DRS_DITHERENABLE, 0}};
  for (const auto& s : states) a.setRenderState(KT_D3DDevice, s[0], s[1]);
  const uint32_t w = static_cast<uint32_t>(g_renderWidth), h = static_cast<uint32_t>(g_renderHeight);
  // Both render targets are render-size textures in the default pool, which DeviceReset releases
  // and makes again. A failure on the first texture stops before the second is tried. A failure to
  // get the first texture's surface is not an error and leaves g_renderSurface null.
  if (DeviceFailed(a.createTexture(KT_D3DDevice, w, h, 1, D3DUSAGE_RENDERTARGET, g_textureFormat, D3DPOOL_DEFAULT,
                                   &g_renderTexture))) {
    g_renderTexture = nullptr;
    ShowErrorBox(nullptr, "%s", kDxRenderTextureText);
    return -1;
  }
  if (DeviceFailed(a.getSurfaceLevel(g_renderTexture, 0, &g_renderSurface))) g_renderSurface = nullptr;
  if (DeviceFailed(a.createTexture(KT_D3DDevice, w, h, 1, D3DUSAGE_RENDERTARGET, g_textureFormat, D3DPOOL_DEFAULT,
                                   &g_effectTargetTexture))) {
    g_effectTargetTexture = nullptr;
    ShowErrorBox(nullptr, "%s", kDxEffectTargetText);
    return -1;
  }
  // Samplers 0 and 1 clamp texture coordinates on both axes, so sampling past an edge does not
  // wrap to the opposite side.
  for (uint32_t sampler = 0; sampler < 2; ++sampler) {
    a.setSamplerState(KT_D3DDevice, sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    a.setSamplerState(KT_D3DDevice, sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  // The white and black textures have alpha byte 0xFF and are made only for Direct3D drawing. A
  // failure shows its box, but set-up goes on with a null texture.
  if (g_gpuDrawing) {
    g_whiteTexture = SolidTexture(0xFFFFFFFFu, kDxWhiteTextureText);
    g_blackTexture = SolidTexture(0xFF000000u, kDxBlackTextureText);
  }
  return 0;
}

// Returns 1 after its box when the declaration cannot be made; InitDirect3D goes on past this
// result.
int32_t CreateLayerVertexDecl() {
  if (DeviceFailed(Api().createVertexDeclaration(KT_D3DDevice, kLayerVertexElements, &g_vertexDecl)) ||
      !g_vertexDecl) {
    g_vertexDecl = nullptr;
    ShowErrorBox("", "%s", kDxDeclText);
    return 1;
  }
  Api().setVertexDeclaration(KT_D3DDevice, g_vertexDecl);
  return 0;
}

// Loads the effect text from the table's optional built-in getter; a table without the getter
// fails the same way as a missing text. It then finds and selects the technique by name. A failure
// after the effect is created keeps g_lpEffect for ReleaseD3DResources.
int32_t InitEffect() {
  const DeviceApi& a = Api();
  uint32_t size = 0;
  const char* description = a.getBuiltinEffect ? a.getBuiltinEffect(&size) : nullptr;
  if (!description || DeviceFailed(a.createEffect(KT_D3DDevice, description, size, 0, &g_lpEffect)) || !g_lpEffect) {
    g_lpEffect = nullptr;
    ShowErrorBox("", "%s", kDxShaderText);
    return -1;
  }
  g_hTechnique = a.getTechniqueByName(g_lpEffect, "KT_ShaderTest1");
  if (!g_hTechnique) {
    ShowErrorBox("", "%s", kDxTechniqueMissingText);
    return -1;
  }
  if (DeviceFailed(a.setTechnique(g_lpEffect, g_hTechnique))) {
    ShowErrorBox("", "%s", kDxTechniqueSetText);
    return -1;
  }
  return 0;
}

// g_deviceReady is cleared first and set only after the technique is selected. The E-mote view
// refresh and driver object come right after the device exists and before the caps test. Only a
// render-texture failure releases anything here (players, then device and object). Other failures
// leave their objects for ReleaseDirect3D, which DeviceReset calls on a non-zero result.
int32_t InitDirect3D() {
  g_deviceReady.store(0);
  if (CreateD3DObject() != 0) return 1;
  if (g_emoteEnabled) {
    if (g_emoteDeviceHooks.refreshView) g_emoteDeviceHooks.refreshView();
    if (g_emoteDeviceHooks.createDriverObject) g_emoteDeviceHooks.createDriverObject(g_deviceApi);
  }
  if (CheckDeviceCaps() != 0) return 1;
  if (SetupDeviceStates() != 0) {
    // The shared driver object holds the device: it goes first.
    if (g_emoteDeviceHooks.releaseAllPlayers) g_emoteDeviceHooks.releaseAllPlayers();
    ReleaseDeviceAndObject();
    return -1;
  }
  CreateLayerVertexDecl();
  if (InitEffect() != 0) return 1;
  g_deviceReady.store(1);
  return 0;
}

// Writes the 54-byte BMP header. The 14-byte file header holds 'BM', the total size at offset 2
// and pixel offset 54 at offset 10. The 40-byte info header holds its size at 14, width at 18, a
// positive height at 22 meaning rows bottom-up, one plane at 26 and 32 bits per pixel at 28.
// calloc leaves compression and the other fields 0.
uint8_t* BuildBmpInMemory(int32_t width, int32_t height, uint32_t colour, uint32_t* size) {
  if (width < 0 || height < 0) return nullptr;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  // Keeps pixels * 4 + 54 within uint32_t: 1920 x 1080 = 2,073,600 pixels gives 8,294,454 bytes. A
  // size past the limit returns null, and a zero width or height gives a 54-byte header-only
  // block.
  if (pixels > (UINT32_MAX - 54) / 4) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(pixels * 4 + 54);
  auto* bmp = static_cast<uint8_t*>(calloc(1, bytes));
  if (!bmp) return nullptr;
  auto put32 = [&](size_t at, uint32_t v) { memcpy(bmp + at, &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, bytes);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bmp[26] = 1;
  bmp[28] = 32;
  // Every pixel gets the same 32-bit value, so the bottom-up row order makes no difference here.
  for (uint64_t i = 0; i < pixels; ++i) put32(54 + i * 4, colour);
  // The size is written only when a pointer is passed.
  if (size) *size = bytes;
  return bmp;
}

int32_t ReleaseD3DResources() {
  g_deviceReady.store(0);
  // The shared driver object and its players hold the device: they go
  // before it.
  if (g_emoteDeviceHooks.releaseAllPlayers && g_emoteEnabled) g_emoteDeviceHooks.releaseAllPlayers();
  // The white and black textures and the layers' textures go whether or not
  // drawing is still on: a failed set-up switched it off with them made.
  ReleaseTexture(g_whiteTexture);
  ReleaseTexture(g_blackTexture);
  // Layer textures are walked in mode 1 (release) only while a device exists; DeviceReset makes
  // them again with mode 2.
  if (KT_D3DDevice) ReleaseMainTreeTextures();
  if (g_lpEffect) Api().releaseEffect(g_lpEffect);
  g_lpEffect = nullptr;
  // The technique handle belongs to the effect and is cleared with it.
  g_hTechnique = nullptr;
  if (g_vertexDecl) Api().releaseVertexDeclaration(g_vertexDecl);
  g_vertexDecl = nullptr;
  ReleaseSurface(KT_BACKBUFFER);
  ReleaseSurface(KT_OffSuf_LAYER);
  ReleaseDeviceAndObject();
  return 0;
}

void ReleaseDirect3D() {
  // The render surface comes from the render texture's first level, so it is released before the
  // texture. The three objects released here are not released by ReleaseD3DResources.
  ReleaseSurface(g_renderSurface);
  ReleaseTexture(g_renderTexture);
  ReleaseTexture(g_effectTargetTexture);
  ReleaseD3DResources();
}
