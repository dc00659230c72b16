// The graphics device's set-up and release: the Direct3D object and device
// on the display that shows the main window, the back buffer and the
// read-back surface, two render textures, the white and black textures, the
// vertex declaration of LayerVertex and the built-in effect.
#pragma once

#include <atomic>
#include <cstdint>

#include "display/device.h"

struct LayerRecord;

// The table drawn through: the OpenGL device's (tests put a recording one
// in its place).
extern const DeviceApi* g_deviceApi;

extern D3DObject* g_lpD3D;
extern D3DDevice* KT_D3DDevice;
extern D3DSurface* KT_BACKBUFFER;
extern D3DSurface* KT_OffSuf_LAYER;     // the read-back surface, render size
extern D3DTexture* g_renderTexture;
extern D3DSurface* g_renderSurface;
extern D3DTexture* g_effectTargetTexture;  // the target of the image operation's effect pass
extern D3DTexture* g_whiteTexture;
extern D3DTexture* g_blackTexture;
extern D3DVertexDecl* g_vertexDecl;
extern D3DEffect* g_lpEffect;
extern D3DXHandle g_hTechnique;
extern D3DPresentParams g_presentParams;
extern int32_t g_renderWidth, g_renderHeight;
extern int32_t g_maxTextureWidth, g_maxTextureHeight;  // 256 until the caps are read
extern int32_t g_pixelShaderClass;                      // 30, 20, 14 ... 0 after the caps test
extern uint8_t g_deviceCapsChecked;                     // the caps test runs once per run
// 1 from a set-up that succeeded until the release begins: the drawing and
// uploads touch no device object without it (there is none, or a set-up
// failed part-way). Start-up holds a threaded game's first frame until its
// set-up has ended.
extern std::atomic<uint8_t> g_deviceReady;
// A view refresh asked for by the window procedure (main thread), made by
// the next device frame on the thread that draws.
extern std::atomic<uint8_t> g_emoteViewRefreshRequest;

// The E-mote player calls the device makes, installed by the E-mote binding
// (which sits above the device); each entry may stay null.
struct EmoteDeviceHooks {
  void (*refreshView)();
  int32_t (*createDriverObject)(const DeviceApi* device);
  void (*releaseAllPlayers)();
  // Around a rebuild: the players released and remembered, then made again
  // on the new device (or forgotten when there is none).
  void (*suspendPlayers)();
  void (*resumePlayers)();
  void (*setMatrices)(float w, float h, float x, float y, float angle);
  void (*advance)(LayerRecord* layer, float ms);
  void (*offset)(LayerRecord* layer, float a, float b);
  void (*scale)(LayerRecord* layer, float value);
  void (*roll)(LayerRecord* layer, float value);
  void (*draw)(LayerRecord* layer);
};
extern EmoteDeviceHooks g_emoteDeviceHooks;

// 0 on success; 1 when the object, the display mode, the device, the back
// buffer, the read-back surface, the caps or the effect failed (each after
// its box); -1 when a render texture could not be made (device and object
// released at once).
int32_t InitDirect3D();
int32_t CreateD3DObject();
int32_t SetPresentParams();
int32_t CreateD3DDevice(uint32_t adapter);
int32_t CheckDeviceCaps();
int32_t SetupDeviceStates();
int32_t CreateLayerVertexDecl();
int32_t InitEffect();
// A BMP file of w x h pixels of one colour (54-byte header, rows bottom-up),
// in a block the caller frees; null when it cannot be allocated.
uint8_t* BuildBmpInMemory(int32_t width, int32_t height, uint32_t colour, uint32_t* size);
// Releases everything of the set-up that exists (the layers' textures of
// the main tree while Direct3D drawing is on), each object once. Always 0.
int32_t ReleaseD3DResources();
// Shutdown: the E-mote players and shared object, the render textures and
// everything ReleaseD3DResources releases, whether or not a failed set-up
// switched Direct3D drawing off.
void ReleaseDirect3D();
