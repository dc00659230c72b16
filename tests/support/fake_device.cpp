/*
 * Stands in for the Direct3D-style device interface with a table of lambdas that work on in-memory
 * records; each handle they give out is a pointer to one Obj, whose kind says which fields apply.
 * Constructing a FakeDevice resets the fault settings and installs the table as g_deviceApi;
 * destroying it releases Direct3D through the fake, restores DeviceInterface() and frees every
 * record. Most calls first pass through Fail, which counts calls per kind in g_deviceFaults and
 * can make a chosen run of them fail. Calls log lines to g_fakeDevice->log, and draws are captured
 * with their states. Releases only mark records dead, so the live counts show leaks.
 */
#include "support/fake_device.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "display/d3d_setup.h"

FakeDevice* g_fakeDevice = nullptr;

namespace {

enum Kind { K_OBJECT, K_DEVICE, K_TEXTURE, K_SURFACE, K_DECL, K_EFFECT };

// Every object is one record; its kind says which fields it uses.
struct Obj {
  Kind kind;
  int id;
  // Release calls set this false but keep the record, so a released handle still points at valid
  // memory until the FakeDevice is destroyed.
  bool live = true;
  // A texture: size, format, usage, pixels.
  uint32_t w = 0, h = 0, format = 0, usage = 0;
  // One uint32 per pixel, row after row, w * h entries.
  std::vector<uint32_t> px;
  // A surface: a texture's level 0 (or the back buffer), or memory.
  Obj* tex = nullptr;
  // Set only on memory surfaces from createOffscreenPlainSurface; it is the row size in bytes of
  // bytes.
  int32_t pitch = 0;
  std::vector<uint8_t> bytes;
  // A device: its back buffer, target and states.
  Obj* backBuffer = nullptr;
  // The surface record from the last successful setRenderTarget; clear and draws read it.
  Obj* target = nullptr;
  // Read through operator[], so a state never set reads as 0.
  std::map<uint32_t, uint32_t> renderStates;
  // Indexed [stage][type]; only types 1 to 6 are stored, so column 0 stays 0.
  uint32_t stages[3][7] = {};
  D3DTexture* textures[3] = {};
};
using Tex = Obj;
using Surf = Obj;
using Dev = Obj;

// Owns every record of every kind; only the FakeDevice destructor clears it.
std::vector<std::unique_ptr<Obj>> g_objects;
// Never reset in this file, so ids keep rising across FakeDevice lifetimes.
int g_nextId = 1;
// The last device created; releasing that device sets it back to null.
Dev* g_current = nullptr;

template <typename T>
T* Make(Kind kind) {
  auto p = std::make_unique<T>();
  p->kind = kind;
  p->id = g_nextId++;
  T* raw = p.get();
  g_objects.push_back(std::move(p));
  return raw;
}

// Counts records of one kind not yet released. Every wrapper from LevelOf counts as a surface
// until it is released.
int32_t Live(Kind kind) {
  int32_t n = 0;
  for (auto& o : g_objects) n += o->kind == kind && o->live ? 1 : 0;
  return n;
}

void Log(const std::string& s) {
  if (g_fakeDevice) g_fakeDevice->log.push_back(s);
}

// The count is raised before the test, so calls are numbered from 1. A call fails when failAt is
// set and its number falls in [failAt, failAt + failCount); failCount 0 means every call from
// failAt on. With failAt 2 and failCount 1, call 1 succeeds, call 2 fails and call 3 succeeds.
bool Fail(DeviceCall k) {
  DeviceFaults& f = g_deviceFaults;
  const uint32_t n = ++f.calls[k];
  return f.failAt[k] && n >= f.failAt[k] && (f.failCount[k] == 0 || n < f.failAt[k] + f.failCount[k]);
}

Tex* T(D3DTexture* t) { return reinterpret_cast<Tex*>(t); }
Surf* S(D3DSurface* s) { return reinterpret_cast<Surf*>(s); }
Dev* D(D3DDevice* d) { return reinterpret_cast<Dev*>(d); }

// Pixels start as 0; the product is taken in size_t.
Tex* NewTexture(uint32_t w, uint32_t h, uint32_t format, uint32_t usage) {
  Tex* t = Make<Tex>(K_TEXTURE);
  t->w = w, t->h = h, t->format = format, t->usage = usage;
  t->px.assign(static_cast<size_t>(w) * h, 0u);
  return t;
}

// Makes a new surface record on each call, so each back-buffer, surface-level or render-target
// query hands out its own surface to release. It has no bytes, and lockRect refuses it because tex
// is set.
Surf* LevelOf(Tex* t) {
  Surf* s = Make<Surf>(K_SURFACE);
  s->tex = t, s->w = t->w, s->h = t->h;
  return s;
}

// Any value other than the two named flags logs as "software".
const char* BehaviourName(uint32_t b) {
  return b == D3DCREATE_HARDWARE_VERTEXPROCESSING ? "hardware" : b == D3DCREATE_MIXED_VERTEXPROCESSING ? "mixed"
                                                                                                      : "software";
}

DeviceApi MakeApi() {
  DeviceApi a{};
  a.size = sizeof(DeviceApi);
  a.create = [](uint32_t) -> D3DObject* {
    if (Fail(DEVCALL_CREATE_OBJECT)) return nullptr;
    return reinterpret_cast<D3DObject*>(Make<Obj>(K_OBJECT));
  };
  a.releaseObject = [](D3DObject* o) {
    Log("releaseObject");
    reinterpret_cast<Obj*>(o)->live = false;
  };
  // An adapterCount of 0 means one adapter.
  a.getAdapterCount = [](D3DObject*) { return g_deviceFaults.adapterCount ? g_deviceFaults.adapterCount : 1u; };
  a.getAdapterDisplayMode = [](D3DObject*, uint32_t adapter, D3DDisplayMode* mode) {
    const uint32_t count = g_deviceFaults.adapterCount ? g_deviceFaults.adapterCount : 1u;
    if (Fail(DEVCALL_ADAPTER_MODE) || adapter >= count) return D3DERR_INVALIDCALL;
    *mode = {640, 480, 60, D3DFMT_X8R8G8B8};
    return D3D_OK;
  };
  // Each vertex-processing kind has its own fault counter, so hardware can fail while mixed or
  // software succeeds. The back buffer is an A8R8G8B8 texture of the requested size, and the new
  // device becomes g_current.
  a.createDevice = [](D3DObject*, uint32_t, uint32_t, void*, uint32_t behaviour, D3DPresentParams* params,
                      D3DDevice** device) {
    Log(std::string("createDevice ") + BehaviourName(behaviour));
    const DeviceCall k = behaviour == D3DCREATE_HARDWARE_VERTEXPROCESSING ? DEVCALL_CREATE_DEVICE_HARDWARE
                         : behaviour == D3DCREATE_MIXED_VERTEXPROCESSING  ? DEVCALL_CREATE_DEVICE_MIXED
                                                                          : DEVCALL_CREATE_DEVICE_SOFTWARE;
    if (Fail(k)) return D3DERR_NOTAVAILABLE;
    Dev* d = Make<Dev>(K_DEVICE);
    d->backBuffer = NewTexture(params->backBufferWidth, params->backBufferHeight, D3DFMT_A8R8G8B8, 1);
    g_current = d;
    *device = reinterpret_cast<D3DDevice*>(d);
    return D3D_OK;
  };
  // Also marks the device's back buffer dead.
  a.releaseDevice = [](D3DDevice* d) {
    Log("releaseDevice");
    D(d)->live = false;
    D(d)->backBuffer->live = false;
    if (g_current == D(d)) g_current = nullptr;
  };
  a.getDeviceCaps = [](D3DDevice*, D3DCaps* caps) {
    *caps = g_deviceFaults.overrideCaps ? g_deviceFaults.caps : D3DCaps{8192, 8192, D3DPS_VERSION(3, 0)};
    return D3D_OK;
  };
  // Plays back a scripted list of results, one per call in order. After the list is used up, it
  // repeats the last entry if repeatLast is set, otherwise returns D3D_OK. With the list {A, B},
  // calls return A, B, then D3D_OK.
  a.testCooperativeLevel = [](D3DDevice*) {
    DeviceFaults& f = g_deviceFaults;
    if (!f.cooperative || f.cooperativeLength == 0) return D3D_OK;
    if (f.cooperativeNext < f.cooperativeLength) return f.cooperative[f.cooperativeNext++];
    return f.repeatLast ? f.cooperative[f.cooperativeLength - 1] : D3D_OK;
  };
  a.enterScope = [](D3DDevice*) {};
  a.leaveScope = [](D3DDevice*) {};
  a.getBackBuffer = [](D3DDevice* d, uint32_t, uint32_t, uint32_t, D3DSurface** s) {
    if (Fail(DEVCALL_GET_BACK_BUFFER)) return D3DERR_INVALIDCALL;
    *s = reinterpret_cast<D3DSurface*>(LevelOf(D(d)->backBuffer));
    return D3D_OK;
  };
  // The pitch is w * 4 rounded up to a multiple of 64. A width of 10 gives 40, then 64; a width of
  // 20 gives 80, then 128.
  a.createOffscreenPlainSurface = [](D3DDevice*, uint32_t w, uint32_t h, uint32_t, uint32_t, D3DSurface** s) {
    if (Fail(DEVCALL_CREATE_OFFSCREEN)) return D3DERR_OUTOFVIDEOMEMORY;
    Surf* m = Make<Surf>(K_SURFACE);
    m->w = w, m->h = h, m->pitch = static_cast<int32_t>((w * 4 + 63) / 64 * 64);
    m->bytes.assign(static_cast<size_t>(m->pitch) * h, 0);
    *s = reinterpret_cast<D3DSurface*>(m);
    return D3D_OK;
  };
  a.createTexture = [](D3DDevice*, uint32_t w, uint32_t h, uint32_t, uint32_t usage, uint32_t format, uint32_t,
                       D3DTexture** t) {
    Log("createTexture " + std::to_string(w) + "x" + std::to_string(h));
    if (Fail(DEVCALL_CREATE_TEXTURE)) return D3DERR_OUTOFVIDEOMEMORY;
    *t = reinterpret_cast<D3DTexture*>(NewTexture(w, h, format, usage));
    return D3D_OK;
  };
  // Reads a BMP-style header: width at byte 18, height at 22, and the first pixel at 54. The whole
  // texture is filled with that one colour. Data under 58 bytes is refused, since the pixel needs
  // bytes 54 to 57.
  a.createTextureFromFileInMemory = [](D3DDevice*, const void* data, uint32_t size, uint32_t format,
                                       D3DTexture** t) {
    if (Fail(DEVCALL_TEXTURE_FROM_FILE) || size < 58) return D3DERR_INVALIDCALL;
    const auto* b = static_cast<const uint8_t*>(data);
    int32_t w = 0, h = 0;
    uint32_t colour = 0;
    memcpy(&w, b + 18, 4);
    memcpy(&h, b + 22, 4);
    memcpy(&colour, b + 54, 4);
    Tex* x = NewTexture(static_cast<uint32_t>(w), static_cast<uint32_t>(h), format, 0);
    x->px.assign(x->px.size(), colour);
    *t = reinterpret_cast<D3DTexture*>(x);
    return D3D_OK;
  };
  a.releaseTexture = [](D3DTexture* t) { T(t)->live = false; };
  a.getTextureDesc = [](D3DTexture* t, D3DSurfaceDesc* desc) {
    *desc = {T(t)->format, T(t)->usage, D3DPOOL_DEFAULT, T(t)->w, T(t)->h};
    return D3D_OK;
  };
  a.getSurfaceLevel = [](D3DTexture* t, uint32_t, D3DSurface** s) {
    if (Fail(DEVCALL_GET_SURFACE_LEVEL)) return D3DERR_INVALIDCALL;
    *s = reinterpret_cast<D3DSurface*>(LevelOf(T(t)));
    return D3D_OK;
  };
  a.releaseSurface = [](D3DSurface* s) { S(s)->live = false; };
  // Reports A8R8G8B8 in system memory for every surface, whatever it wraps.
  a.getSurfaceDesc = [](D3DSurface* s, D3DSurfaceDesc* desc) {
    *desc = {D3DFMT_A8R8G8B8, 0, D3DPOOL_SYSTEMMEM, S(s)->w, S(s)->h};
    return D3D_OK;
  };
  // Only memory surfaces lock; a surface that wraps a texture returns D3DERR_INVALIDCALL.
  a.lockRect = [](D3DSurface* s, D3DLockedRect* locked, const D3DRect*, uint32_t) {
    if (Fail(DEVCALL_LOCK_RECT) || S(s)->tex) return D3DERR_INVALIDCALL;
    *locked = {S(s)->pitch, S(s)->bytes.data()};
    return D3D_OK;
  };
  a.unlockRect = [](D3DSurface*) { return Fail(DEVCALL_UNLOCK_RECT) ? D3DERR_INVALIDCALL : D3D_OK; };
  // Copies rows from a memory surface into the texture behind dst, clipped to the smaller width
  // and height. For example, a 10x10 source onto a 4x4 texture copies four rows of 16 bytes.
  a.updateSurface = [](D3DDevice*, D3DSurface* src, const D3DRect*, D3DSurface* dst, const D3DPoint*) {
    if (Fail(DEVCALL_UPDATE_SURFACE)) return D3DERR_INVALIDCALL;
    Tex* t = S(dst)->tex;
    for (uint32_t y = 0; y < S(src)->h && y < t->h; ++y)
      memcpy(&t->px[static_cast<size_t>(y) * t->w], S(src)->bytes.data() + y * S(src)->pitch,
             std::min(S(src)->w, t->w) * 4);
    return D3D_OK;
  };
  // Copies rows exactly as updateSurface does, without scaling; the filter only shows in the log.
  a.loadSurfaceFromSurface = [](D3DSurface* dst, const D3DRect*, D3DSurface* src, const D3DRect*, uint32_t filter,
                                uint32_t) {
    if (Fail(DEVCALL_LOAD_SURFACE)) return D3DERR_INVALIDCALL;
    Log("loadSurfaceFromSurface " + std::to_string(filter));
    Tex* t = S(dst)->tex;
    for (uint32_t y = 0; y < S(src)->h && y < t->h; ++y)
      memcpy(&t->px[static_cast<size_t>(y) * t->w], S(src)->bytes.data() + y * S(src)->pitch,
             std::min(S(src)->w, t->w) * 4);
    return D3D_OK;
  };
  // The reverse copy, from the render target's texture into a memory surface; the sizes must match
  // exactly.
  a.getRenderTargetData = [](D3DDevice*, D3DSurface* rt, D3DSurface* dst) {
    if (Fail(DEVCALL_GET_RENDER_TARGET_DATA)) return D3DERR_INVALIDCALL;
    Tex* t = S(rt)->tex;
    if (!t || t->w != S(dst)->w || t->h != S(dst)->h) return D3DERR_INVALIDCALL;
    for (uint32_t y = 0; y < t->h; ++y)
      memcpy(S(dst)->bytes.data() + y * S(dst)->pitch, &t->px[static_cast<size_t>(y) * t->w], t->w * 4);
    return D3D_OK;
  };
  // Needs a surface that wraps a texture; the log says whether it is the device's back buffer.
  a.setRenderTarget = [](D3DDevice* d, uint32_t, D3DSurface* s) {
    if (Fail(DEVCALL_SET_RENDER_TARGET) || !s || !S(s)->tex) return D3DERR_INVALIDCALL;
    D(d)->target = S(s);
    Log("setRenderTarget " + std::string(S(s)->tex == D(d)->backBuffer ? "back buffer" : "texture"));
    return D3D_OK;
  };
  // As on Direct3D, the caller holds a reference of its own.
  a.getRenderTarget = [](D3DDevice* d, uint32_t, D3DSurface** s) {
    // Builds a fresh wrapper of the target's texture each time, which the caller must release.
    if (!D(d)->target) return D3DERR_NOTFOUND;
    *s = reinterpret_cast<D3DSurface*>(LevelOf(D(d)->target->tex));
    return D3D_OK;
  };
  // Fills the whole target texture and ignores any rectangles. The colour is logged as eight hex
  // digits.
  a.clear = [](D3DDevice* d, uint32_t, const D3DRect*, uint32_t, uint32_t colour, float, uint32_t) {
    if (Fail(DEVCALL_CLEAR)) return D3DERR_INVALIDCALL;
    char b[48];
    snprintf(b, sizeof b, "clear %08X", colour);
    Log(b);
    if (D(d)->target) D(d)->target->tex->px.assign(D(d)->target->tex->px.size(), colour);
    return D3D_OK;
  };
  // The frame count rises only when beginScene succeeds.
  a.beginScene = [](D3DDevice*) {
    if (Fail(DEVCALL_BEGIN_SCENE)) return D3DERR_INVALIDCALL;
    ++g_deviceFaults.frames;
    Log("beginScene");
    return D3D_OK;
  };
  a.endScene = [](D3DDevice*) {
    Log("endScene");
    return D3D_OK;
  };
  a.setFVF = [](D3DDevice*, uint32_t) { return D3D_OK; };
  a.createVertexDeclaration = [](D3DDevice*, const D3DVertexElement*, D3DVertexDecl** decl) {
    if (Fail(DEVCALL_CREATE_DECL)) return D3DERR_INVALIDCALL;
    *decl = reinterpret_cast<D3DVertexDecl*>(Make<Obj>(K_DECL));
    return D3D_OK;
  };
  a.setVertexDeclaration = [](D3DDevice*, D3DVertexDecl*) {
    return Fail(DEVCALL_SET_DECL) ? D3DERR_INVALIDCALL : D3D_OK;
  };
  a.releaseVertexDeclaration = [](D3DVertexDecl* decl) { reinterpret_cast<Obj*>(decl)->live = false; };
  a.setTransform = [](D3DDevice*, uint32_t state, const D3DMatrix* m) {
    Log("setTransform " + std::to_string(state));
    if (g_fakeDevice) {
      const int i = state == D3DTS_WORLD ? 0 : state == D3DTS_VIEW ? 1 : 2;
      g_fakeDevice->transforms[i] = *m;
      ++g_fakeDevice->transformCalls;
    }
    return D3D_OK;
  };
  a.getTransform = [](D3DDevice*, uint32_t, D3DMatrix*) { return D3D_OK; };
  a.setRenderState = [](D3DDevice* d, uint32_t state, uint32_t value) {
    if (Fail(DEVCALL_SET_RENDER_STATE)) return D3DERR_INVALIDCALL;
    D(d)->renderStates[state] = value;
    return D3D_OK;
  };
  a.getRenderState = [](D3DDevice* d, uint32_t state, uint32_t* value) {
    *value = D(d)->renderStates[state];
    return D3D_OK;
  };
  a.setSamplerState = [](D3DDevice*, uint32_t, uint32_t, uint32_t) { return D3D_OK; };
  a.getSamplerState = [](D3DDevice*, uint32_t, uint32_t, uint32_t*) { return D3D_OK; };
  // Stages 0 to 2 with types 1 to 6 are stored; other values return D3D_OK without being stored.
  a.setTextureStageState = [](D3DDevice* d, uint32_t stage, uint32_t type, uint32_t value) {
    if (stage < 3 && type >= 1 && type <= 6) D(d)->stages[stage][type] = value;
    return D3D_OK;
  };
  a.getTextureStageState = [](D3DDevice*, uint32_t, uint32_t, uint32_t*) { return D3D_OK; };
  a.setTexture = [](D3DDevice* d, uint32_t stage, D3DTexture* t) {
    if (Fail(DEVCALL_SET_TEXTURE)) return D3DERR_INVALIDCALL;
    if (stage < 3) D(d)->textures[stage] = t;
    return D3D_OK;
  };
  a.setPixelShader = [](D3DDevice*, void*) { return D3D_OK; };
  // Takes a snapshot for the test: the quad's bytes, the bound textures, four blend-related render
  // states, types 1 to 6 of stages 0 and 1, and the target.
  a.drawPrimitiveUP = [](D3DDevice* d, uint32_t, uint32_t, const void* vertices, uint32_t) {
    if (Fail(DEVCALL_DRAW)) return D3DERR_INVALIDCALL;
    FakeDrawCall call{};
    memcpy(call.quad, vertices, sizeof call.quad);
    memcpy(call.textures, D(d)->textures, sizeof call.textures);
    const uint32_t rs[] = {D3DRS_TEXTUREFACTOR, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_BLENDOP};
    for (int i = 0; i < 4; ++i) call.renderStates[i] = D(d)->renderStates[rs[i]];
    for (int s = 0; s < 2; ++s)
      for (int k = 0; k < 6; ++k) call.stages[s][k] = D(d)->stages[s][k + 1];
    call.target = reinterpret_cast<D3DSurface*>(D(d)->target);
    if (g_fakeDevice) g_fakeDevice->draws.push_back(call);
    Log("draw");
    return D3D_OK;
  };
  a.getBuiltinEffect = [](uint32_t* size) {
    *size = 4;
    return "fake";
  };
  a.createEffect = [](D3DDevice*, const void*, uint32_t, uint32_t, D3DEffect** e) {
    if (Fail(DEVCALL_CREATE_EFFECT)) return D3DERR_INVALIDCALL;
    *e = reinterpret_cast<D3DEffect*>(Make<Obj>(K_EFFECT));
    return D3D_OK;
  };
  a.releaseEffect = [](D3DEffect* e) { reinterpret_cast<Obj*>(e)->live = false; };
  // Only the name KT_ShaderTest1 is found.
  a.getTechniqueByName = [](D3DEffect*, const char* name) -> D3DXHandle {
    if (Fail(DEVCALL_FIND_TECHNIQUE) || strcmp(name, "KT_ShaderTest1") != 0) return nullptr;
    return "KT_ShaderTest1";
  };
  a.setTechnique = [](D3DEffect*, D3DXHandle) { return Fail(DEVCALL_SET_TECHNIQUE) ? D3DERR_INVALIDCALL : D3D_OK; };
  a.effectBegin = [](D3DEffect*, uint32_t*, uint32_t) {
    Log("effectBegin");
    return D3D_OK;
  };
  a.effectBeginPass = [](D3DEffect*, uint32_t pass) {
    Log("beginPass " + std::to_string(pass));
    return Fail(DEVCALL_BEGIN_PASS) ? D3DERR_INVALIDCALL : D3D_OK;
  };
  a.effectCommitChanges = [](D3DEffect*) { return D3D_OK; };
  a.effectEndPass = [](D3DEffect*) {
    Log("endPass");
    return D3D_OK;
  };
  a.effectEnd = [](D3DEffect*) {
    Log("effectEnd");
    return D3D_OK;
  };
  // %a writes the float in hex, so the logged value is exact.
  a.effectSetFloat = [](D3DEffect*, D3DXHandle name, float v) {
    char b[96];
    snprintf(b, sizeof b, "%s=%a", name, static_cast<double>(v));
    Log(b);
    return D3D_OK;
  };
  a.effectGetFloat = [](D3DEffect*, D3DXHandle, float*) { return D3D_OK; };
  a.effectSetTexture = [](D3DEffect*, D3DXHandle, D3DTexture*) { return D3D_OK; };
  a.currentDevice = [] { return reinterpret_cast<D3DDevice*>(g_current); };
  return a;
}

}  // namespace

// Built once and shared by every FakeDevice.
const DeviceApi* FakeDeviceApi() {
  static const DeviceApi api = MakeApi();
  return &api;
}

FakeDevice::FakeDevice() {
  ResetDeviceFaults();
  g_fakeDevice = this;
  g_deviceApi = FakeDeviceApi();
  g_deviceCapsChecked = 0;
  memset(transforms, 0, sizeof transforms);
}

// ReleaseDirect3D runs while the fake table is still installed, so the releases reach these
// records. Clearing g_objects last frees all records, after which any handle from this device
// dangles.
FakeDevice::~FakeDevice() {
  ReleaseDirect3D();
  g_deviceApi = DeviceInterface();
  g_deviceCapsChecked = 0;
  g_maxTextureWidth = g_maxTextureHeight = 256;
  g_fakeDevice = nullptr;
  g_current = nullptr;
  ResetDeviceFaults();
  g_objects.clear();
}

int32_t FakeDevice::liveTextures() const { return Live(K_TEXTURE); }
int32_t FakeDevice::liveSurfaces() const { return Live(K_SURFACE); }
int32_t FakeDevice::liveDevices() const { return Live(K_DEVICE); }
int32_t FakeDevice::liveObjects() const { return Live(K_OBJECT); }

// Returns a copy of the pixels, so changes to the result do not reach the texture.
std::vector<uint32_t> FakeDevice::Pixels(D3DTexture* texture) { return T(texture)->px; }
void FakeDevice::SetPixels(D3DTexture* texture, const std::vector<uint32_t>& pixels) { T(texture)->px = pixels; }
D3DTexture* FakeDevice::TextureOf(D3DSurface* surface) { return reinterpret_cast<D3DTexture*>(S(surface)->tex); }
uint32_t FakeDevice::Width(D3DTexture* texture) { return T(texture)->w; }
uint32_t FakeDevice::Height(D3DTexture* texture) { return T(texture)->h; }
