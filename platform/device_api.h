// The drawing device: the Direct3D 9 calls the renderer and the E-mote driver
// make, as one table of function pointers over opaque handles, with the
// constants, vertex layout and records those calls take. The table is filled
// by the OpenGL device (platform/gl_device.cpp); display/device.h adds the
// matrix helpers. Plain types only, so that a driver module can include it.
//
// Rules every implementation keeps:
// - Results are HRESULT-like: D3D_OK (0) or a negative D3DERR_ value.
// - Every object carries the generation of the device that made it; a call
//   that meets an object of another device refuses it (D3DERR_INVALIDCALL)
//   and changes nothing. A released texture or surface frees itself whether
//   or not its device still lives.
// - Rows are top-down everywhere: row 0 of a texture, of a render target and
//   of a read-back is image row 0. Pixel centres sit at integer positions as
//   on Direct3D 9: a quad from X - 0.5 to X + w - 0.5 covers columns
//   X .. X + w - 1. Positions beyond +-2^24 pixels or not finite draw nothing.
// - Blending: alpha goes through the same equation as colour, with the
//   factors' alpha parts (SRCCOLOR's is As, INVDESTCOLOR's 1 - Ad). MIN and
//   MAX ignore the factors. ADD saturates, REVSUBTRACT clamps at 0.
// - Texture stages: processing ends at the first stage whose colour operation
//   is DISABLE; an alpha operation DISABLE passes the previous alpha on.
//   BLENDCURRENTALPHA = arg1 * Ca + arg2 * (1 - Ca), Ca the previous stage's
//   alpha; CURRENT at stage 0 is the diffuse colour; a stage without a
//   texture reads 0x00000000 for TEXTURE.
// - Samplers: with one mip level MAGFILTER and MINFILTER are both plain
//   NEAREST (POINT) or LINEAR; the device chooses between them per pixel.
// - A4R4G4B4: stored v4 = (v * 15 + 127) / 255, read back as v4 * 17. The
//   dithered conversion is Floyd-Steinberg (7, 3, 5, 1 sixteenths) per
//   channel, rows top to bottom, left to right, with integer error: the value
//   is v' = clamp(v + ((E + 8) >> 4), 0, 255) where E is the sum of the
//   weighted errors reaching the pixel, and its error is v' - 17 * v4(v').
// - A device whose cooperative level answers D3DERR_DEVICELOST fails drawing,
//   clearing, render-target and read-back calls and changes nothing.
// - Threads: one lock serialises every call of every device. enterScope and
//   leaveScope bracket a run of calls on one thread: the outermost scope
//   takes the lock and makes the device's context current on the thread,
//   leaving it releases both. Each call enters a scope of its own too, so a
//   call outside any scope is correct, only slower.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Results.
constexpr int32_t D3D_OK = 0;
constexpr int32_t D3DERR_DEVICELOST = static_cast<int32_t>(0x88760868u);
constexpr int32_t D3DERR_DEVICENOTRESET = static_cast<int32_t>(0x88760869u);
constexpr int32_t D3DERR_NOTAVAILABLE = static_cast<int32_t>(0x8876086Au);
constexpr int32_t D3DERR_INVALIDCALL = static_cast<int32_t>(0x8876086Cu);
constexpr int32_t D3DERR_OUTOFVIDEOMEMORY = static_cast<int32_t>(0x8876017Cu);
constexpr int32_t D3DERR_WASSTILLDRAWING = static_cast<int32_t>(0x8876021Cu);
constexpr int32_t D3DERR_NOTFOUND = static_cast<int32_t>(0x88760866u);
constexpr int32_t E_FAIL_RESULT = static_cast<int32_t>(0x80004005u);
constexpr int32_t E_OUTOFMEMORY_RESULT = static_cast<int32_t>(0x8007000Eu);
inline bool DeviceFailed(int32_t hr) { return hr < 0; }

constexpr uint32_t D3D_SDK_VERSION = 32;

// Formats, pools, usages, device types and creation flags.
constexpr uint32_t D3DFMT_UNKNOWN = 0;
constexpr uint32_t D3DFMT_A8R8G8B8 = 21;
constexpr uint32_t D3DFMT_X8R8G8B8 = 22;
constexpr uint32_t D3DFMT_A4R4G4B4 = 26;
constexpr uint32_t D3DPOOL_DEFAULT = 0;
constexpr uint32_t D3DPOOL_MANAGED = 1;
constexpr uint32_t D3DPOOL_SYSTEMMEM = 2;
constexpr uint32_t D3DUSAGE_RENDERTARGET = 0x00000001;
constexpr uint32_t D3DDEVTYPE_HAL = 1;
constexpr uint32_t D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x00000020;
constexpr uint32_t D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x00000040;
constexpr uint32_t D3DCREATE_MIXED_VERTEXPROCESSING = 0x00000080;
constexpr uint32_t D3DBACKBUFFER_TYPE_MONO = 0;
constexpr uint32_t D3DMULTISAMPLE_NONE = 0;
constexpr uint32_t D3DSWAPEFFECT_COPY = 3;
constexpr uint32_t D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;
constexpr uint32_t D3DLOCK_DISCARD = 0x00002000;
constexpr uint32_t D3DCLEAR_TARGET = 0x00000001;

// Pixel shader versions as the caps report them.
constexpr uint32_t D3DPS_VERSION(uint32_t major, uint32_t minor) { return 0xFFFF0000u | (major << 8) | minor; }

// Vertex formats (SetFVF).
constexpr uint32_t D3DFVF_XYZRHW = 0x004;
constexpr uint32_t D3DFVF_DIFFUSE = 0x040;
constexpr uint32_t D3DFVF_TEX1 = 0x100;
constexpr uint32_t D3DFVF_TEX4 = 0x400;
constexpr uint32_t D3DFVF_TEX8 = 0x800;

// Primitive types.
constexpr uint32_t D3DPT_TRIANGLELIST = 4;
constexpr uint32_t D3DPT_TRIANGLESTRIP = 5;
constexpr uint32_t D3DPT_TRIANGLEFAN = 6;

// Transform states.
constexpr uint32_t D3DTS_VIEW = 2;
constexpr uint32_t D3DTS_PROJECTION = 3;
constexpr uint32_t D3DTS_WORLD = 256;

// Render states and their values.
constexpr uint32_t D3DRS_ZENABLE = 7;
constexpr uint32_t D3DRS_ZWRITEENABLE = 14;
constexpr uint32_t D3DRS_SRCBLEND = 19;
constexpr uint32_t D3DRS_DESTBLEND = 20;
constexpr uint32_t D3DRS_CULLMODE = 22;
constexpr uint32_t D3DRS_ZFUNC = 23;
constexpr uint32_t D3DRS_DITHERENABLE = 26;
constexpr uint32_t D3DRS_ALPHABLENDENABLE = 27;
constexpr uint32_t D3DRS_TEXTUREFACTOR = 60;
constexpr uint32_t D3DRS_LIGHTING = 137;
constexpr uint32_t D3DRS_BLENDOP = 171;
constexpr uint32_t D3DCULL_NONE = 1;
constexpr uint32_t D3DCULL_CCW = 3;
constexpr uint32_t D3DCMP_NEVER = 1;
constexpr uint32_t D3DCMP_LESSEQUAL = 4;

constexpr uint32_t D3DBLEND_ZERO = 1;
constexpr uint32_t D3DBLEND_ONE = 2;
constexpr uint32_t D3DBLEND_SRCCOLOR = 3;
constexpr uint32_t D3DBLEND_INVSRCCOLOR = 4;
constexpr uint32_t D3DBLEND_SRCALPHA = 5;
constexpr uint32_t D3DBLEND_INVSRCALPHA = 6;
constexpr uint32_t D3DBLEND_DESTALPHA = 7;
constexpr uint32_t D3DBLEND_INVDESTALPHA = 8;
constexpr uint32_t D3DBLEND_DESTCOLOR = 9;
constexpr uint32_t D3DBLEND_INVDESTCOLOR = 10;
constexpr uint32_t D3DBLEND_SRCALPHASAT = 11;

constexpr uint32_t D3DBLENDOP_ADD = 1;
constexpr uint32_t D3DBLENDOP_SUBTRACT = 2;
constexpr uint32_t D3DBLENDOP_REVSUBTRACT = 3;
constexpr uint32_t D3DBLENDOP_MIN = 4;
constexpr uint32_t D3DBLENDOP_MAX = 5;

// Texture stage states, operations and arguments.
constexpr uint32_t D3DTSS_COLOROP = 1;
constexpr uint32_t D3DTSS_COLORARG1 = 2;
constexpr uint32_t D3DTSS_COLORARG2 = 3;
constexpr uint32_t D3DTSS_ALPHAOP = 4;
constexpr uint32_t D3DTSS_ALPHAARG1 = 5;
constexpr uint32_t D3DTSS_ALPHAARG2 = 6;

constexpr uint32_t D3DTOP_DISABLE = 1;
constexpr uint32_t D3DTOP_SELECTARG1 = 2;
constexpr uint32_t D3DTOP_SELECTARG2 = 3;
constexpr uint32_t D3DTOP_MODULATE = 4;
constexpr uint32_t D3DTOP_MODULATE2X = 5;
constexpr uint32_t D3DTOP_MODULATE4X = 6;
constexpr uint32_t D3DTOP_ADD = 7;
constexpr uint32_t D3DTOP_SUBTRACT = 10;
constexpr uint32_t D3DTOP_BLENDDIFFUSEALPHA = 12;
constexpr uint32_t D3DTOP_BLENDTEXTUREALPHA = 13;
constexpr uint32_t D3DTOP_BLENDFACTORALPHA = 14;
constexpr uint32_t D3DTOP_BLENDCURRENTALPHA = 16;

constexpr uint32_t D3DTA_DIFFUSE = 0x00;
constexpr uint32_t D3DTA_CURRENT = 0x01;
constexpr uint32_t D3DTA_TEXTURE = 0x02;
constexpr uint32_t D3DTA_TFACTOR = 0x03;
constexpr uint32_t D3DTA_SELECTMASK = 0x0F;
constexpr uint32_t D3DTA_COMPLEMENT = 0x10;
constexpr uint32_t D3DTA_ALPHAREPLICATE = 0x20;

// Sampler states and their values.
constexpr uint32_t D3DSAMP_ADDRESSU = 1;
constexpr uint32_t D3DSAMP_ADDRESSV = 2;
constexpr uint32_t D3DSAMP_MAGFILTER = 5;
constexpr uint32_t D3DSAMP_MINFILTER = 6;
constexpr uint32_t D3DSAMP_MIPFILTER = 7;
constexpr uint32_t D3DTADDRESS_WRAP = 1;
constexpr uint32_t D3DTADDRESS_MIRROR = 2;
constexpr uint32_t D3DTADDRESS_CLAMP = 3;
constexpr uint32_t D3DTEXF_NONE = 0;
constexpr uint32_t D3DTEXF_POINT = 1;
constexpr uint32_t D3DTEXF_LINEAR = 2;
constexpr uint32_t D3DTEXF_ANISOTROPIC = 3;

// D3DX filters of the surface conversion.
constexpr uint32_t D3DX_FILTER_NONE = 1;
constexpr uint32_t D3DX_FILTER_POINT = 2;
constexpr uint32_t D3DX_FILTER_LINEAR = 3;
constexpr uint32_t D3DX_FILTER_BOX = 5;
constexpr uint32_t D3DX_FILTER_DITHER = 0x00080000;
constexpr uint32_t D3DX_FILTER_DITHER_DIFFUSION = 0x00100000;

// Vertex declaration elements.
constexpr uint8_t D3DDECLTYPE_FLOAT2 = 1;
constexpr uint8_t D3DDECLTYPE_FLOAT4 = 3;
constexpr uint8_t D3DDECLTYPE_D3DCOLOR = 4;
constexpr uint8_t D3DDECLTYPE_UNUSED = 17;
constexpr uint8_t D3DDECLMETHOD_DEFAULT = 0;
constexpr uint8_t D3DDECLUSAGE_TEXCOORD = 5;
constexpr uint8_t D3DDECLUSAGE_POSITIONT = 9;
constexpr uint8_t D3DDECLUSAGE_COLOR = 10;

// ---------------------------------------------------------------------------
// Records.

// The vertex of every quad the renderer draws: 84 bytes, stream 0.
struct LayerVertex {
  float x, y, z, rhw;  // render-target pixels, z 0, rhw 1
  uint32_t diffuse;    // 0xAARRGGBB
  float uv[8][2];      // the renderer fills pair 0
};
static_assert(sizeof(LayerVertex) == 84, "LayerVertex is 84 bytes");

struct D3DVertexElement {
  uint16_t stream;
  uint16_t offset;
  uint8_t type;
  uint8_t method;
  uint8_t usage;
  uint8_t usageIndex;
};
// The end of an element list.
constexpr D3DVertexElement D3DDECL_END = {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0};

// Row-vector matrix, m[row][column] (_11 is m[0][0]).
struct D3DMatrix {
  float m[4][4];
};

struct D3DVector3 {
  float x, y, z;
};

struct D3DRect {
  int32_t left, top, right, bottom;
};

struct D3DPoint {
  int32_t x, y;
};

struct D3DDisplayMode {
  uint32_t width, height, refreshRate, format;
};

struct D3DCaps {
  uint32_t maxTextureWidth;
  uint32_t maxTextureHeight;
  uint32_t pixelShaderVersion;
};

struct D3DPresentParams {
  uint32_t backBufferWidth;
  uint32_t backBufferHeight;
  uint32_t backBufferFormat;
  uint32_t backBufferCount;
  uint32_t multiSampleType;
  uint32_t multiSampleQuality;
  uint32_t swapEffect;
  void* deviceWindow;
  int32_t windowed;
  int32_t enableAutoDepthStencil;
  uint32_t autoDepthStencilFormat;
  uint32_t flags;
  uint32_t fullScreenRefreshRate;
  uint32_t presentationInterval;
};

struct D3DLockedRect {
  int32_t pitch;
  void* bits;
};

struct D3DSurfaceDesc {
  uint32_t format;
  uint32_t usage;
  uint32_t pool;
  uint32_t width;
  uint32_t height;
};

// ---------------------------------------------------------------------------
// Opaque handles.
struct D3DObject;        // the Direct3D object: GL loaded for the video driver
struct D3DDevice;        // a context on a hidden window, with its states
struct D3DSurface;       // a back buffer, a texture's level 0 or a memory block
struct D3DTexture;       // a GL texture (with a framebuffer when a target)
struct D3DVertexDecl;    // a recorded declaration
struct D3DEffect;        // the built-in effect's programs and parameters
// An effect's technique, parameter or pass: the effect hands technique
// handles out; parameters may also be named by their name string.
using D3DXHandle = const char*;

// ---------------------------------------------------------------------------
// The table.
struct DeviceApi {
  uint32_t size;  // sizeof(DeviceApi): entries are only added at the end

  // The Direct3D object (Direct3DCreate9): null when the video driver has
  // no GL.
  D3DObject* (*create)(uint32_t sdkVersion);
  void (*releaseObject)(D3DObject* object);
  uint32_t (*getAdapterCount)(D3DObject* object);
  // D3DERR_INVALIDCALL at or above the adapter count.
  int32_t (*getAdapterDisplayMode)(D3DObject* object, uint32_t adapter, D3DDisplayMode* mode);
  // Behaviour: one of the D3DCREATE_*_VERTEXPROCESSING flags. The hardware
  // attempt asks for a robust context, the others for a plain one.
  int32_t (*createDevice)(D3DObject* object, uint32_t adapter, uint32_t deviceType, void* focusWindow,
                          uint32_t behaviour, D3DPresentParams* params, D3DDevice** device);

  // The device.
  void (*releaseDevice)(D3DDevice* device);
  int32_t (*getDeviceCaps)(D3DDevice* device, D3DCaps* caps);
  // D3D_OK, D3DERR_DEVICELOST or D3DERR_DEVICENOTRESET.
  int32_t (*testCooperativeLevel)(D3DDevice* device);
  void (*enterScope)(D3DDevice* device);
  void (*leaveScope)(D3DDevice* device);
  int32_t (*getBackBuffer)(D3DDevice* device, uint32_t swapChain, uint32_t index, uint32_t type,
                           D3DSurface** surface);
  // A memory block of ours (D3DPOOL_SYSTEMMEM), pitch width * 4 rounded up
  // to 64; its contents are kept across locks, DISCARD included.
  int32_t (*createOffscreenPlainSurface)(D3DDevice* device, uint32_t width, uint32_t height, uint32_t format,
                                         uint32_t pool, D3DSurface** surface);
  // One level (0 or 1); contents 0x00000000.
  int32_t (*createTexture)(D3DDevice* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                           uint32_t format, uint32_t pool, D3DTexture** texture);
  // D3DXCreateTextureFromFileInMemoryEx with the size taken from the file,
  // one level, usage 0, the default pool, BOX filters and no colour key.
  // Reads uncompressed 32-bit BMP files only.
  int32_t (*createTextureFromFileInMemory)(D3DDevice* device, const void* data, uint32_t size, uint32_t format,
                                           D3DTexture** texture);
  void (*releaseTexture)(D3DTexture* texture);
  int32_t (*getTextureDesc)(D3DTexture* texture, D3DSurfaceDesc* desc);
  int32_t (*getSurfaceLevel)(D3DTexture* texture, uint32_t level, D3DSurface** surface);
  void (*releaseSurface)(D3DSurface* surface);
  int32_t (*getSurfaceDesc)(D3DSurface* surface, D3DSurfaceDesc* desc);
  // Memory surfaces only (rect null: the whole surface).
  int32_t (*lockRect)(D3DSurface* surface, D3DLockedRect* locked, const D3DRect* rect, uint32_t flags);
  int32_t (*unlockRect)(D3DSurface* surface);
  // A memory surface into a texture level of the same format (rects null:
  // the whole source at the origin).
  int32_t (*updateSurface)(D3DDevice* device, D3DSurface* source, const D3DRect* sourceRect, D3DSurface* dest,
                           const D3DPoint* destPoint);
  // D3DXLoadSurfaceFromSurface between surfaces of equal size: converts a
  // 32-bit memory surface into an A4R4G4B4 or A8R8G8B8 texture level
  // (D3DX_FILTER_DITHER_DIFFUSION dithers the 4-bit conversion).
  int32_t (*loadSurfaceFromSurface)(D3DSurface* dest, const D3DRect* destRect, D3DSurface* source,
                                    const D3DRect* sourceRect, uint32_t filter, uint32_t colourKey);
  // A render target into a memory surface of the same size (a 4-bit
  // target reads back expanded).
  int32_t (*getRenderTargetData)(D3DDevice* device, D3DSurface* renderTarget, D3DSurface* dest);
  int32_t (*setRenderTarget)(D3DDevice* device, uint32_t index, D3DSurface* surface);
  int32_t (*getRenderTarget)(D3DDevice* device, uint32_t index, D3DSurface** surface);
  int32_t (*clear)(D3DDevice* device, uint32_t count, const D3DRect* rects, uint32_t flags, uint32_t colour,
                   float z, uint32_t stencil);
  int32_t (*beginScene)(D3DDevice* device);
  int32_t (*endScene)(D3DDevice* device);
  int32_t (*setFVF)(D3DDevice* device, uint32_t fvf);
  int32_t (*createVertexDeclaration)(D3DDevice* device, const D3DVertexElement* elements, D3DVertexDecl** decl);
  int32_t (*setVertexDeclaration)(D3DDevice* device, D3DVertexDecl* decl);
  void (*releaseVertexDeclaration)(D3DVertexDecl* decl);
  int32_t (*setTransform)(D3DDevice* device, uint32_t state, const D3DMatrix* matrix);
  int32_t (*getTransform)(D3DDevice* device, uint32_t state, D3DMatrix* matrix);
  int32_t (*setRenderState)(D3DDevice* device, uint32_t state, uint32_t value);
  int32_t (*getRenderState)(D3DDevice* device, uint32_t state, uint32_t* value);
  int32_t (*setSamplerState)(D3DDevice* device, uint32_t sampler, uint32_t type, uint32_t value);
  int32_t (*getSamplerState)(D3DDevice* device, uint32_t sampler, uint32_t type, uint32_t* value);
  int32_t (*setTextureStageState)(D3DDevice* device, uint32_t stage, uint32_t type, uint32_t value);
  int32_t (*getTextureStageState)(D3DDevice* device, uint32_t stage, uint32_t type, uint32_t* value);
  int32_t (*setTexture)(D3DDevice* device, uint32_t stage, D3DTexture* texture);
  // Only null (the texture stages) is accepted.
  int32_t (*setPixelShader)(D3DDevice* device, void* shader);
  // Vertices are LayerVertex (stride 84).
  int32_t (*drawPrimitiveUP)(D3DDevice* device, uint32_t type, uint32_t primitiveCount, const void* vertices,
                             uint32_t stride);

  // The effect (D3DX). Its description is text; getBuiltinEffect gives the
  // program's own (technique KT_ShaderTest1, passes Pass0 and Pass1, textures
  // KT_Texture1 and KT_Texture2 on samplers Samp1 and Samp2, floats
  // KT_AlphaVal, KT_FadeVal, KT_FadeVal2, and KT_Weighting: what the pass
  // output is weighted with before the blend, 0 none, 1 colour * alpha,
  // 2 colour * alpha + 1 - alpha). A description that does not compile or
  // link fails the creation.
  const char* (*getBuiltinEffect)(uint32_t* size);
  int32_t (*createEffect)(D3DDevice* device, const void* description, uint32_t size, uint32_t flags,
                          D3DEffect** effect);
  void (*releaseEffect)(D3DEffect* effect);
  // Null when the effect has no technique of that name.
  D3DXHandle (*getTechniqueByName)(D3DEffect* effect, const char* name);
  int32_t (*setTechnique)(D3DEffect* effect, D3DXHandle technique);
  // Begin saves the states of samplers 0 and 1, End restores them.
  int32_t (*effectBegin)(D3DEffect* effect, uint32_t* passes, uint32_t flags);
  // Binds the pass's program, its textures and samplers (LINEAR, CLAMP);
  // fails outside Begin.
  int32_t (*effectBeginPass)(D3DEffect* effect, uint32_t pass);
  int32_t (*effectCommitChanges)(D3DEffect* effect);
  int32_t (*effectEndPass)(D3DEffect* effect);
  int32_t (*effectEnd)(D3DEffect* effect);
  int32_t (*effectSetFloat)(D3DEffect* effect, D3DXHandle parameter, float value);
  int32_t (*effectGetFloat)(D3DEffect* effect, D3DXHandle parameter, float* value);
  int32_t (*effectSetTexture)(D3DEffect* effect, D3DXHandle parameter, D3DTexture* texture);

  // The device made last among those not yet released (what a driver
  // module that was handed the table draws on), or null.
  D3DDevice* (*currentDevice)();
};

// ---------------------------------------------------------------------------
// The fault injector: a table tests fill; all zero (and so without effect)
// in the program. The device reads and counts under its lock.
enum DeviceCall : uint32_t {
  DEVCALL_CREATE_OBJECT = 0,
  DEVCALL_ADAPTER_MODE,
  DEVCALL_CREATE_DEVICE_HARDWARE,
  DEVCALL_CREATE_DEVICE_MIXED,
  DEVCALL_CREATE_DEVICE_SOFTWARE,
  DEVCALL_GET_BACK_BUFFER,
  DEVCALL_CREATE_OFFSCREEN,
  DEVCALL_CREATE_TEXTURE,
  DEVCALL_TEXTURE_FROM_FILE,
  DEVCALL_CREATE_DECL,
  DEVCALL_SET_DECL,
  DEVCALL_CREATE_EFFECT,
  DEVCALL_FIND_TECHNIQUE,
  DEVCALL_SET_TECHNIQUE,
  DEVCALL_GET_SURFACE_LEVEL,
  DEVCALL_LOCK_RECT,
  DEVCALL_UNLOCK_RECT,
  DEVCALL_UPDATE_SURFACE,
  DEVCALL_LOAD_SURFACE,
  DEVCALL_GET_RENDER_TARGET_DATA,
  DEVCALL_SET_RENDER_TARGET,
  DEVCALL_CLEAR,
  DEVCALL_SET_TEXTURE,
  DEVCALL_SET_RENDER_STATE,
  DEVCALL_DRAW,
  DEVCALL_BEGIN_PASS,
  DEVCALL_BEGIN_SCENE,
  DEVCALL_COUNT
};

struct DeviceFaults {
  // Calls of each kind seen so far (counted whether or not they fail).
  uint32_t calls[DEVCALL_COUNT];
  // A call of kind k fails (D3DERR_INVALIDCALL, or null for create) when its
  // number, counted from 1, is at least failAt[k] (0: never) and below
  // failAt[k] + failCount[k] (failCount 0: every call from there on).
  uint32_t failAt[DEVCALL_COUNT];
  uint32_t failCount[DEVCALL_COUNT];
  // The caps to report instead of the driver's, when set.
  int32_t overrideCaps;
  D3DCaps caps;
  // TestCooperativeLevel's answers, one per call; past the end it answers
  // the last one again when repeatLast is set, else the device's own.
  const int32_t* cooperative;
  uint32_t cooperativeLength;
  uint32_t cooperativeNext;
  int32_t repeatLast;
  // The adapter count to report instead of the video driver's, when above 0.
  uint32_t adapterCount;
  // Direct3D frames: BeginScene calls that succeeded.
  uint32_t frames;
};

// The injector the OpenGL device reads; tests clear it with ResetDeviceFaults.
extern DeviceFaults g_deviceFaults;
void ResetDeviceFaults();

// Records of the device alive now, of each kind (whatever made them: a
// texture held only by a device or an effect counts too). Tests read them to
// see what a set-up or release left.
struct DeviceLiveCounts {
  std::atomic<int32_t> objects{0};
  std::atomic<int32_t> devices{0};
  std::atomic<int32_t> textures{0};  // the back buffers included
  std::atomic<int32_t> surfaces{0};
  std::atomic<int32_t> declarations{0};
  std::atomic<int32_t> effects{0};
};
extern DeviceLiveCounts g_deviceLive;
