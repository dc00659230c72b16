// The drawing device on OpenGL 3.3 core: libepoxy, the device lock and the
// current context, the Direct3D object, devices, their programs and the table.
#include "platform/gl_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gl_device_internal.h"
#include "platform/gl_internal.h"
#include "platform/syslib.h"
#include "platform/window.h"

DeviceFaults g_deviceFaults;
DeviceLiveCounts g_deviceLive;

void ResetDeviceFaults() { g_deviceFaults = DeviceFaults{}; }

EpoxyCalls g_epoxy{};

namespace {

// Every name is looked up even after one fails, because complete is and-ed rather than returned
// early. g_epoxy is only written when all lookups succeeded, so a partial table is never
// published.
bool LoadEpoxyOnce() {
  void* handle = OpenSystemLibrary("libepoxy.so.0", RTLD_NOW | RTLD_LOCAL, "the drawing device needs");
  if (!handle) return false;
  EpoxyCalls calls{};
  bool complete = true;
  auto find = [&](const char* name, auto* slot) {
    complete &= FillSystemLibrarySlot(&handle, 1, "libepoxy.so.0", name, slot);
  };
#define KT_EPOXY_FIND(name) find("epoxy_" #name, &calls.p_##name);
  KT_EPOXY_GL_CALLS(KT_EPOXY_FIND)
#undef KT_EPOXY_FIND
  find("epoxy_gl_version", &calls.gl_version);
  find("epoxy_has_gl_extension", &calls.has_gl_extension);
  if (!complete) return false;
  g_epoxy = calls;
  return true;
}

}  // namespace

bool LoadEpoxy() {
  // A function-local static is initialised once, even when several threads race here, and later
  // calls return the cached result.
  static const bool loaded = LoadEpoxyOnce();
  return loaded;
}

// One lock for every device: the renderer, the E-mote driver and model loads
// on the decoder thread take turns.
std::recursive_mutex g_deviceLock;

namespace {

// The device whose context is current on this thread, and the number of GlScopes the thread has
// open; GlScope keeps both in step.
thread_local D3DDevice* t_current = nullptr;
thread_local int32_t t_depth = 0;

// Devices are kept in creation order; CurrentDevice returns the last one, and LiveDevice and
// GlLiveDevice search it linearly.
std::vector<D3DDevice*> g_liveDevices;
// Generations start at 1 and only grow, so an object stamped with generation 0 is never Owned by
// any device.
uint64_t g_nextGeneration = 1;

constexpr uint32_t kVertexBufferBytes = 1u << 20;

// SDL keeps the current context in thread-local storage of its own, which it
// frees only for threads it started: other threads that made a context
// current free it when they end.
// (The thread that runs SDL's video keeps its storage until SDL ends.)
std::atomic<std::thread::id> g_videoThread{};
struct SdlThreadStorage {
  bool used = false;
  ~SdlThreadStorage() {
    // This runs when a thread ends. It frees SDL's storage only if the thread ever called
    // MakeCurrent, and never on the video thread, whose storage SDL frees itself.
    if (used && std::this_thread::get_id() != g_videoThread.load()) SDL_TLSCleanup();
  }
};
thread_local SdlThreadStorage t_sdlStorage;

// A null device, or one without a window or context, leaves the thread with no current context.
void MakeCurrent(D3DDevice* device) {
  t_sdlStorage.used = true;
  if (device && device->window && device->context)
    SDL_GL_MakeCurrent(device->window, static_cast<SDL_GLContext>(device->context));
  else
    SDL_GL_MakeCurrent(nullptr, nullptr);
}

// GL's libraries stay loaded to the end of the process: a driver unloaded
// while the process runs leaves allocations that leak checkers cannot name,
// and loading it again costs more than keeping it.
int KeepLoaded(dl_phdr_info* info, size_t, void*) {
  const char* name = info->dlpi_name;
  // An empty name is the main program's own entry, which is skipped.
  if (!name || !*name) return 0;
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  static const char* const kKept[] = {"libGL", "libGLX", "libGLdispatch", "libglapi", "_dri.so", "libgallium",
                                      "libLLVM", "libepoxy", "libEGL", "libdrm", "libxshmfence", "libX11-xcb",
                                      "libxcb-glx", "libxcb-dri", "libxcb-present", "libxcb-sync"};
  for (const char* k : kKept) {
    // Matching is by substring of the base name, so "_dri.so" catches every driver file that ends
    // that way, and "libGL" also matches libGLX and libGLdispatch.
    if (std::strstr(base, k)) {
      // RTLD_NOLOAD only takes a handle on a library that is already loaded, and RTLD_NODELETE
      // marks it never to be unloaded. The handle is deliberately not closed.
      dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
      break;
    }
  }
  // Returning 0 makes dl_iterate_phdr visit every loaded object.
  return 0;
}

void KeepGlLibrariesLoaded() { dl_iterate_phdr(KeepLoaded, nullptr); }

}  // namespace

// ---------------------------------------------------------------------------
// Validation.

bool Owned(D3DDevice* device, uint64_t generation) { return device && generation == device->generation; }

// Callers take g_deviceLock before asking, because g_liveDevices changes only under that lock.
bool LiveDevice(D3DDevice* device) {
  return device && std::find(g_liveDevices.begin(), g_liveDevices.end(), device) != g_liveDevices.end();
}

namespace {

// ---------------------------------------------------------------------------
// GL helpers (called inside a scope).

GLuint CompileShader(GLenum type, const std::string& source, std::string* log) {
  // Returns 0 on failure, after copying at most 2047 characters of the info log into log when one
  // is given.
  GLuint s = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    if (log) {
      char buffer[2048] = {};
      glGetShaderInfoLog(s, sizeof buffer, nullptr, buffer);
      *log = buffer;
    }
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Positions arrive in target pixels. Adding 0.5 puts a D3D9 pixel's integer coordinate on GL's
// pixel centre: for a 640-wide target, x = 0 gives (0.5 / 640) * 2 - 1 = -0.9984375, the middle of
// the first column. y is not flipped, so row 0 lies at GL's bottom; Clear's scissor and the
// read-back use the same rows, so the orientations agree.
const char kVertexSource[] = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aDiffuse;
layout(location = 2) in vec2 aUv;
uniform vec2 uTargetSize;
out vec4 vDiffuse;
out vec2 vUv;
void main() {
  gl_Position = vec4((aPosition.xy + 0.5) / uTargetSize * 2.0 - 1.0, 0.0, 1.0);
  vDiffuse = aDiffuse;
  vUv = aUv;
}
)";

// ---------------------------------------------------------------------------
// The Direct3D object.

D3DObject* Create(uint32_t sdkVersion) {
  {
    std::lock_guard<std::recursive_mutex> g(g_deviceLock);
    // The fault check runs under the lock because GlInjectFault increments the shared counters in
    // g_deviceFaults; the lock is released before the main-thread work below.
    if (GlInjectFault(DEVCALL_CREATE_OBJECT) || sdkVersion != D3D_SDK_VERSION) return nullptr;
  }
  // Libepoxy is loaded at most once per process, and a failed load is cached as well, so a later
  // Create fails here again without retrying.
  if (!LoadEpoxy()) return nullptr;
  // ok stays -1 unless the lambda runs; when SDL's video subsystem was never initialised it is
  // also set to -1, so Create returns null instead of loading GL.
  int ok = -1;
  RunOnMainThread(
      [&] {
        g_videoThread.store(std::this_thread::get_id());
        ok = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GL_LoadLibrary(nullptr) : -1;
      },
      true);
  if (ok != 0) return nullptr;
  // Run after SDL_GL_LoadLibrary so that the GL libraries it just brought in are among those
  // pinned.
  KeepGlLibrariesLoaded();
  auto* o = new D3DObject;
  // The flag pairs this object's SDL_GL_LoadLibrary with the SDL_GL_UnloadLibrary in
  // ReleaseObject.
  o->loaded = 1;
  return o;
}

void ReleaseObject(D3DObject* object) {
  if (!object) return;
  if (object->loaded) RunOnMainThread([] { SDL_GL_UnloadLibrary(); }, true);
  delete object;
}

uint32_t AdapterCount(D3DObject* object) {
  if (!object) return 0;
  // An injected adapter count replaces SDL's, and it may exceed the real number of displays;
  // AdapterDisplayMode and CreateDevice fall back to display 0 for such adapters.
  if (g_deviceFaults.adapterCount > 0) return g_deviceFaults.adapterCount;
  int n = 0;
  RunOnMainThread([&] { n = SDL_GetNumVideoDisplays(); }, true);
  // SDL reports an error as a negative count, which becomes 0 adapters.
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int32_t AdapterDisplayMode(D3DObject* object, uint32_t adapter, D3DDisplayMode* mode) {
  if (!object || !mode) return D3DERR_INVALIDCALL;
  {
    std::lock_guard<std::recursive_mutex> g(g_deviceLock);
    if (GlInjectFault(DEVCALL_ADAPTER_MODE)) return D3DERR_INVALIDCALL;
  }
  // Checked against AdapterCount, so a nonzero injected count decides which adapter indices are
  // accepted here.
  if (adapter >= AdapterCount(object)) return D3DERR_INVALIDCALL;
  SDL_DisplayMode m{};
  int ok = -1;
  RunOnMainThread([&] { ok = SDL_GetCurrentDisplayMode(static_cast<int>(adapter), &m); }, true);
  if (ok != 0) {
    // An injected adapter beyond the video driver's: the first display's mode.
    RunOnMainThread([&] { ok = SDL_GetCurrentDisplayMode(0, &m); }, true);
    if (ok != 0) return D3DERR_INVALIDCALL;
  }
  mode->width = static_cast<uint32_t>(m.w);
  mode->height = static_cast<uint32_t>(m.h);
  mode->refreshRate = static_cast<uint32_t>(m.refresh_rate);
  // The format is always X8R8G8B8, whatever the display's real pixel format is.
  mode->format = D3DFMT_X8R8G8B8;
  return D3D_OK;
}

using DeviceLock = std::unique_lock<std::recursive_mutex>;
// Frees a device; `lock` (held or not) is released before the main thread
// destroys the context and window.
void DestroyDevice(D3DDevice* d, DeviceLock* lock);

// The device's GL objects, made with its context current.
bool InitDeviceObjects(D3DDevice* d) {
  std::string log;
  // Each device compiles one vertex shader, and GlLinkProgram attaches it to every program.
  d->vertexShader = CompileShader(GL_VERTEX_SHADER, kVertexSource, &log);
  if (!d->vertexShader) return false;
  glGenVertexArrays(1, &d->vertexArray);
  glBindVertexArray(d->vertexArray);
  glGenBuffers(1, &d->vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, d->vertexBuffer);
  // The array and the buffer stay bound for the context's life. The buffer
  // holds a whole number of vertices, so that every draw starts at a vertex
  // of the one layout set here and needs no attribute change of its own.
  d->vertexBufferSize = kVertexBufferBytes / sizeof(LayerVertex) * sizeof(LayerVertex);
  glBufferData(GL_ARRAY_BUFFER, d->vertexBufferSize, nullptr, GL_STREAM_DRAW);
  glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), reinterpret_cast<const void*>(0));
  // Passing GL_BGRA as the size makes GL read the four normalised bytes in B, G, R, A order, so a
  // packed ARGB colour reaches the shader as r, g, b, a.
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(LayerVertex), reinterpret_cast<const void*>(16));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), reinterpret_cast<const void*>(20));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  // One sampler object stays bound to each of the kGlUnits units; ApplySamplers changes their
  // parameters rather than rebinding them.
  glGenSamplers(kGlUnits, d->samplers);
  for (uint32_t u = 0; u < kGlUnits; ++u) glBindSampler(u, d->samplers[u]);
  glGenFramebuffers(1, &d->clearFramebuffer);
  glGenTextures(1, &d->nullTexture);
  // The 1 x 1 texture holds a single zero texel. Setting GL_TEXTURE_MAX_LEVEL to 0 makes it
  // complete without mipmaps under the default filters.
  glBindTexture(GL_TEXTURE_2D, d->nullTexture);
  const uint32_t zero = 0;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &zero);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DITHER);
  glDisable(GL_SCISSOR_TEST);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  d->dither = 0;
  // Read once: the version and extension strings are parsed on each ask.
  d->resetQuery = g_epoxy.gl_version() >= 45 || g_epoxy.has_gl_extension("GL_KHR_robustness") ? 1
                  : g_epoxy.has_gl_extension("GL_ARB_robustness")                                ? 2
                                                                                                 : 0;
  GLint size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  // The reported texture size is capped to the range 0 to 8192, so a driver answer of 16384
  // becomes 8192.
  d->maxTextureSize = static_cast<uint32_t>(std::clamp(size, 0, 8192));
  return glGetError() == GL_NO_ERROR;
}

int32_t CreateDevice(D3DObject* object, uint32_t adapter, uint32_t deviceType, void*, uint32_t behaviour,
                     D3DPresentParams* params, D3DDevice** out) {
  // The window and context are made on the main thread, which may itself
  // wait for the device lock: the lock is not held meanwhile.
  std::unique_lock<std::recursive_mutex> lock(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!object || !params || deviceType != D3DDEVTYPE_HAL) return D3DERR_INVALIDCALL;
  DeviceCall call;
  bool robust = false;
  // When several flags are set, hardware wins over mixed, and mixed over software. Only hardware
  // asks for a robust context, which TestCooperativeLevel then polls for resets.
  if (behaviour & D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    call = DEVCALL_CREATE_DEVICE_HARDWARE;
    robust = true;
  } else if (behaviour & D3DCREATE_MIXED_VERTEXPROCESSING) {
    call = DEVCALL_CREATE_DEVICE_MIXED;
  } else if (behaviour & D3DCREATE_SOFTWARE_VERTEXPROCESSING) {
    call = DEVCALL_CREATE_DEVICE_SOFTWARE;
  } else {
    return D3DERR_INVALIDCALL;
  }
  if (GlInjectFault(call)) return D3DERR_NOTAVAILABLE;
  const uint32_t count = AdapterCount(object);
  if (adapter >= count) return D3DERR_INVALIDCALL;
  const uint32_t width = params->backBufferWidth, height = params->backBufferHeight;
  // Both back-buffer sides must be between 1 and 16384.
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return D3DERR_INVALIDCALL;

  auto* d = new D3DDevice;
  // Every texture and surface of this device carries this generation; Owned compares against it.
  d->generation = g_nextGeneration++;
  d->robust = robust ? 1 : 0;
  d->params = *params;
  // The lock is dropped while the main thread works; during that time the device is not yet in
  // g_liveDevices, so no other call can reach it.
  lock.unlock();
  RunOnMainThread(
      [&] {
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, robust ? SDL_GL_CONTEXT_ROBUST_ACCESS_FLAG : 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_RESET_NOTIFICATION,
                            robust ? SDL_GL_CONTEXT_RESET_LOSE_CONTEXT : SDL_GL_CONTEXT_RESET_NO_NOTIFICATION);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
        // An adapter that SDL does not know (an injected count) falls back to display 0.
        const int display = adapter < static_cast<uint32_t>(std::max(SDL_GetNumVideoDisplays(), 0))
                                ? static_cast<int>(adapter) : 0;
        // The window is only a host for the context; all drawing goes to framebuffer objects, so a
        // hidden 1 x 1 window is enough.
        d->window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED_DISPLAY(display),
                                     SDL_WINDOWPOS_UNDEFINED_DISPLAY(display), 1, 1,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!d->window) return;
        d->context = SDL_GL_CreateContext(d->window);
        if (d->context) {
          // The main thread releases the context so that the thread running the device calls can
          // make it current; a context can be current on only one thread at a time.
          SDL_GL_MakeCurrent(d->window, nullptr);
        }
        // Resets the attributes so that GL windows made later do not inherit this context's
        // version or robustness.
        SDL_GL_ResetAttributes();
      },
      true);
  if (!d->window || !d->context) {
    // DestroyDevice relocks, finds the device missing from g_liveDevices, and so only frees the
    // window and context.
    DestroyDevice(d, &lock);
    return D3DERR_NOTAVAILABLE;
  }
  // Context creation may have loaded the driver's own libraries; these are pinned as well.
  KeepGlLibrariesLoaded();
  lock.lock();
  // The device is listed before its GL objects exist, so if init fails partway, DestroyDevice
  // still deletes whatever was made.
  g_liveDevices.push_back(d);
  bool ok = false;
  {
    GlScope scope(d);
    ok = InitDeviceObjects(d);
    if (ok) {
      SetDefaultStates(d);
      auto* bb = new D3DTexture;
      bb->generation = d->generation;
      bb->width = width;
      bb->height = height;
      bb->format = D3DFMT_A8R8G8B8;
      bb->usage = D3DUSAGE_RENDERTARGET;
      bb->pool = D3DPOOL_DEFAULT;
      if (!MakeGlTexture(d, bb)) {
        // This is a plain delete because no reference has been taken on bb yet.
        delete bb;
        ok = false;
      } else {
        d->backBuffer = bb;
        d->renderTarget = bb;
        // backBuffer and renderTarget each hold a reference, and DestroyDevice releases both.
        GlTextureAddRef(bb);
        // Links the layer-drawing stage programs up front rather than at the first draw.
        WarmStagePrograms(d);
      }
    }
  }
  if (!ok) {
    DestroyDevice(d, &lock);
    return D3DERR_NOTAVAILABLE;
  }
  *out = d;
  return D3D_OK;
}

void DestroyDevice(D3DDevice* d, DeviceLock* lock) {
  if (!lock->owns_lock()) lock->lock();
  // GL cleanup runs only for listed devices, since a device that failed before being listed never
  // made GL objects.
  if (std::find(g_liveDevices.begin(), g_liveDevices.end(), d) != g_liveDevices.end()) {
    {
      GlScope scope(d);
      for (auto& t : d->textures) {
        if (t) GlTextureRelease(t);
        t = nullptr;
      }
      if (d->renderTarget) GlTextureRelease(d->renderTarget);
      d->renderTarget = nullptr;
      if (d->backBuffer) GlTextureRelease(d->backBuffer);
      d->backBuffer = nullptr;
      for (auto& [key, p] : d->stagePrograms)
        if (p.name) glDeleteProgram(p.name);
      d->stagePrograms.clear();
      if (d->vertexShader) glDeleteShader(d->vertexShader);
      if (d->vertexBuffer) glDeleteBuffers(1, &d->vertexBuffer);
      if (d->vertexArray) glDeleteVertexArrays(1, &d->vertexArray);
      // glDeleteSamplers ignores zero names, so this is fine when the samplers were never
      // generated.
      glDeleteSamplers(kGlUnits, d->samplers);
      if (d->clearFramebuffer) glDeleteFramebuffers(1, &d->clearFramebuffer);
      if (d->nullTexture) glDeleteTextures(1, &d->nullTexture);
      // Waits until GL has finished all work on this context before the main thread deletes it.
      glFinish();
    }
    std::erase(g_liveDevices, d);
  }
  // A scope the caller still holds on this device keeps the lock but no
  // longer a context.
  if (t_current == d) {
    MakeCurrent(nullptr);
    t_current = nullptr;
  }
  // The handles are copied and the lock released before the main thread runs, because the main
  // thread may itself be waiting for g_deviceLock.
  SDL_Window* window = d->window;
  void* context = d->context;
  lock->unlock();
  if (window || context) {
    RunOnMainThread(
        [&] {
          if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
          if (window) SDL_DestroyWindow(window);
        },
        true);
  }
  // The record is freed only after its context and window are gone.
  delete d;
}

// ---------------------------------------------------------------------------
// The device's calls.

void ReleaseDevice(D3DDevice* d) {
  if (!d) return;
  DeviceLock lock(g_deviceLock);
  // A pointer that is not listed (already released or never created) is ignored, so releasing
  // twice does nothing.
  if (!LiveDevice(d)) return;
  // Tells the effect bound as pixel shader that its device is going away, before the programs are
  // deleted.
  if (d->pixelShaderEffect) GlEffectDeviceGone(d->pixelShaderEffect);
  DestroyDevice(d, &lock);
}

int32_t GetDeviceCaps(D3DDevice* d, D3DCaps* caps) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || !caps) return D3DERR_INVALIDCALL;
  if (g_deviceFaults.overrideCaps) {
    *caps = g_deviceFaults.caps;
    return D3D_OK;
  }
  caps->maxTextureWidth = d->maxTextureSize;
  caps->maxTextureHeight = d->maxTextureSize;
  // Pixel shader 3.0 is always reported; only the texture limits come from GL.
  caps->pixelShaderVersion = D3DPS_VERSION(3, 0);
  return D3D_OK;
}

int32_t TestCooperativeLevel(D3DDevice* d) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d)) return D3DERR_INVALIDCALL;
  DeviceFaults& f = g_deviceFaults;
  // Scripted answers come first. With three answers and repeatLast set, successive calls return
  // answers 0, 1, 2, 2, 2 and so on. Without repeatLast, the fourth call falls through to the real
  // check below.
  if (f.cooperative && f.cooperativeLength > 0 &&
      (f.cooperativeNext < f.cooperativeLength || f.repeatLast)) {
    const uint32_t i = std::min(f.cooperativeNext, f.cooperativeLength - 1);
    if (f.cooperativeNext < f.cooperativeLength) ++f.cooperativeNext;
    const int32_t answer = f.cooperative[i];
    // Only a scripted DEVICELOST marks the device lost; any other answer clears the mark, which
    // makes the drawing calls fail with DEVICELOST.
    d->lost = answer == D3DERR_DEVICELOST ? 1 : 0;
    return answer;
  }
  d->lost = 0;
  // Once a reset has been seen, this call answers DEVICENOTRESET without asking GL again.
  if (d->resetSeen) return D3DERR_DEVICENOTRESET;
  if (d->robust && d->resetQuery) {
    GlScope scope(d);
    const GLenum status = d->resetQuery == 1 ? glGetGraphicsResetStatus() : glGetGraphicsResetStatusARB();
    if (status != GL_NO_ERROR) {
      d->resetSeen = 1;
      return D3DERR_DEVICENOTRESET;
    }
  }
  return D3D_OK;
}

// Scopes the caller opens through the table, innermost last.
thread_local std::vector<std::unique_ptr<GlScope>> t_scopes;

// Each scope locks g_deviceLock and keeps it locked until the matching LeaveScope, so the table's
// caller holds the device across several calls.
void EnterScope(D3DDevice* d) { t_scopes.push_back(std::make_unique<GlScope>(d)); }

void LeaveScope(D3DDevice*) {
  // The device argument is ignored: the innermost scope is closed, whichever device it was opened
  // on.
  if (!t_scopes.empty()) t_scopes.pop_back();
}

D3DDevice* CurrentDevice() {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  // Returns the most recently created device still alive, or null when none is.
  return g_liveDevices.empty() ? nullptr : g_liveDevices.back();
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the effect.

D3DDevice* GlLiveDevice(uint64_t generation) {
  // Walks the list without taking the lock itself. Because it looks up by generation, a caller
  // that kept only a generation gets null once that device is destroyed, instead of a dangling
  // pointer.
  for (D3DDevice* d : g_liveDevices)
    if (d->generation == generation) return d;
  return nullptr;
}

GlScope::GlScope(D3DDevice* d) : previous(nullptr), device(d) {
  // The mutex is recursive, so nested scopes on one thread lock it again. t_depth counts them so
  // the destructor knows when the outermost closes.
  g_deviceLock.lock();
  previous = t_current;
  ++t_depth;
  if (t_current != d) {
    MakeCurrent(d);
    t_current = d;
  }
}

GlScope::~GlScope() {
  --t_depth;
  if (t_depth == 0) {
    if (t_current) MakeCurrent(nullptr);
    t_current = nullptr;
  } else if (previous != t_current) {
    // The previous device may have been destroyed while this scope was open; then no context is
    // made current, rather than a freed one.
    MakeCurrent(LiveDevice(previous) ? previous : nullptr);
    t_current = previous;
  }
  g_deviceLock.unlock();
}

bool GlInjectFault(DeviceCall call) {
  DeviceFaults& f = g_deviceFaults;
  // Calls are counted from 1. A failAt of 0 disables the fault. With failAt 3 and failCount 2,
  // calls 3 and 4 fail and call 5 succeeds, because 5 - 3 = 2 is not less than 2. A failCount of 0
  // fails every call from failAt on.
  const uint32_t n = ++f.calls[call];
  if (f.failAt[call] == 0 || n < f.failAt[call]) return false;
  return f.failCount[call] == 0 || n - f.failAt[call] < f.failCount[call];
}

GLuint GlLinkProgram(D3DDevice* d, const std::string& fragment, std::string* log) {
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment, log);
  if (!fs) return 0;
  GLuint p = glCreateProgram();
  glAttachShader(p, d->vertexShader);
  glAttachShader(p, fs);
  // Attribute locations must be bound before linking to take effect; they match the layout set up
  // in InitDeviceObjects.
  glBindAttribLocation(p, 0, "aPosition");
  glBindAttribLocation(p, 1, "aDiffuse");
  glBindAttribLocation(p, 2, "aUv");
  glLinkProgram(p);
  // The fragment shader is only flagged for deletion while it is attached; GL frees it along with
  // the program.
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    if (log) {
      char buffer[2048] = {};
      glGetProgramInfoLog(p, sizeof buffer, nullptr, buffer);
      *log = buffer;
    }
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

void GlPrepareProgram(GlProgram* p) {
  // The program in use stays in use: the device's record of it must hold.
  GLint inUse = 0;
  // The program in use is saved and restored below, so that d->boundProgram and the cache in
  // DrawPrimitiveUP stay true.
  glGetIntegerv(GL_CURRENT_PROGRAM, &inUse);
  glUseProgram(p->name);
  // Each unit can be named in one of two ways, and both are set to that unit's index; an empty
  // name is skipped, and so is a uniform the program lacks (location -1).
  static const char* const kUnits[kGlUnits][2] = {{"uTex0", "Samp1"}, {"uTex1", "Samp2"}, {"uTex2", ""}};
  for (uint32_t u = 0; u < kGlUnits; ++u) {
    for (const char* name : kUnits[u]) {
      if (!*name) continue;
      const GLint loc = glGetUniformLocation(p->name, name);
      if (loc >= 0) glUniform1i(loc, static_cast<GLint>(u));
    }
  }
  // The two locations are cached on the program; an absent uniform stays -1, which GL ignores in
  // glUniform calls.
  p->targetSize = glGetUniformLocation(p->name, "uTargetSize");
  p->textureFactor = glGetUniformLocation(p->name, "uTextureFactor");
  glUseProgram(static_cast<GLuint>(inUse));
}

// ---------------------------------------------------------------------------
// The table: this file's entries, the other files' parts and the effect's.

const DeviceApi* GlDeviceApi() {
  // The table is built once, on the first call; the texture, state and draw files each fill their
  // own entries.
  static const DeviceApi api = [] {
    DeviceApi a{};
    a.size = sizeof(DeviceApi);
    a.create = Create;
    a.releaseObject = ReleaseObject;
    a.getAdapterCount = AdapterCount;
    a.getAdapterDisplayMode = AdapterDisplayMode;
    a.createDevice = CreateDevice;
    a.releaseDevice = ReleaseDevice;
    a.getDeviceCaps = GetDeviceCaps;
    a.testCooperativeLevel = TestCooperativeLevel;
    a.enterScope = EnterScope;
    a.leaveScope = LeaveScope;
    GlFillTextureEntries(&a);
    GlFillStateEntries(&a);
    GlFillDrawEntries(&a);
    a.getBuiltinEffect = GlBuiltinEffect;
    a.createEffect = GlCreateEffect;
    a.releaseEffect = GlReleaseEffect;
    a.getTechniqueByName = GlGetTechniqueByName;
    a.setTechnique = GlSetTechnique;
    a.effectBegin = GlEffectBegin;
    a.effectBeginPass = GlEffectBeginPass;
    a.effectCommitChanges = GlEffectCommitChanges;
    a.effectEndPass = GlEffectEndPass;
    a.effectEnd = GlEffectEnd;
    a.effectSetFloat = GlEffectSetFloat;
    a.effectGetFloat = GlEffectGetFloat;
    a.effectSetTexture = GlEffectSetTexture;
    a.currentDevice = CurrentDevice;
    return a;
  }();
  return &api;
}
