// What the OpenGL device (gl_device.cpp and the gl_*.cpp files beside it) and
// its effect (gl_effect.cpp) share: the objects behind the handles, the
// device's scope and the calls the effect makes on the device's states. Only
// those files include it.
#pragma once

#include <epoxy/gl.h>

// libepoxy is opened with the first Direct3D object (LoadEpoxy), not linked:
// its thousands of symbol relocations would otherwise be done at every start
// of a game that never draws through the device. Each GL entry below is the
// address of epoxy's dispatch pointer for that function (epoxy resolves the
// driver's function into it on first use); the names the two files call are
// redefined to go through it, so every call keeps the type epoxy's header
// gives it. A GL function these files start to use needs its entry here: the
// program does not link without it.
#define KT_EPOXY_GL_CALLS(X) \
  X(glActiveTexture) X(glAttachShader) X(glBindAttribLocation) X(glBindBuffer) X(glBindFramebuffer) \
  X(glBindSampler) X(glBindTexture) X(glBindVertexArray) X(glBlendEquation) X(glBlendFunc) X(glBufferData) \
  X(glCheckFramebufferStatus) X(glClear) X(glClearColor) X(glCompileShader) X(glCreateProgram) \
  X(glCreateShader) X(glDeleteBuffers) X(glDeleteFramebuffers) X(glDeleteProgram) X(glDeleteSamplers) \
  X(glDeleteShader) X(glDeleteTextures) X(glDeleteVertexArrays) X(glDisable) X(glDrawArrays) X(glEnable) \
  X(glEnableVertexAttribArray) X(glFinish) X(glFramebufferTexture2D) X(glGenBuffers) X(glGenFramebuffers) \
  X(glGenSamplers) X(glGenTextures) X(glGenVertexArrays) X(glGetError) X(glGetGraphicsResetStatus) \
  X(glGetGraphicsResetStatusARB) X(glGetIntegerv) X(glGetProgramInfoLog) X(glGetProgramiv) \
  X(glGetShaderInfoLog) X(glGetShaderiv) X(glGetUniformLocation) X(glLinkProgram) X(glMapBufferRange) \
  X(glPixelStorei) X(glReadPixels) X(glSamplerParameteri) X(glScissor) X(glShaderSource) X(glTexImage2D) \
  X(glTexParameteri) X(glTexSubImage2D) X(glUniform1f) X(glUniform1i) X(glUniform2f) X(glUniform4f) \
  X(glUnmapBuffer) X(glUseProgram) X(glVertexAttribPointer) X(glViewport)

struct EpoxyCalls {
#define KT_EPOXY_FIELD(name) decltype(&epoxy_##name) p_##name;
  KT_EPOXY_GL_CALLS(KT_EPOXY_FIELD)
#undef KT_EPOXY_FIELD
  decltype(&epoxy_gl_version) gl_version;
  decltype(&epoxy_has_gl_extension) has_gl_extension;
};
extern EpoxyCalls g_epoxy;

// Loads libepoxy and finds every entry; false, with a line on stderr, when
// the library or an entry is missing. Thread-safe; the library stays loaded.
bool LoadEpoxy();

#undef glActiveTexture
#define glActiveTexture (*g_epoxy.p_glActiveTexture)
#undef glAttachShader
#define glAttachShader (*g_epoxy.p_glAttachShader)
#undef glBindAttribLocation
#define glBindAttribLocation (*g_epoxy.p_glBindAttribLocation)
#undef glBindBuffer
#define glBindBuffer (*g_epoxy.p_glBindBuffer)
#undef glBindFramebuffer
#define glBindFramebuffer (*g_epoxy.p_glBindFramebuffer)
#undef glBindSampler
#define glBindSampler (*g_epoxy.p_glBindSampler)
#undef glBindTexture
#define glBindTexture (*g_epoxy.p_glBindTexture)
#undef glBindVertexArray
#define glBindVertexArray (*g_epoxy.p_glBindVertexArray)
#undef glBlendEquation
#define glBlendEquation (*g_epoxy.p_glBlendEquation)
#undef glBlendFunc
#define glBlendFunc (*g_epoxy.p_glBlendFunc)
#undef glBufferData
#define glBufferData (*g_epoxy.p_glBufferData)
#undef glCheckFramebufferStatus
#define glCheckFramebufferStatus (*g_epoxy.p_glCheckFramebufferStatus)
#undef glClear
#define glClear (*g_epoxy.p_glClear)
#undef glClearColor
#define glClearColor (*g_epoxy.p_glClearColor)
#undef glCompileShader
#define glCompileShader (*g_epoxy.p_glCompileShader)
#undef glCreateProgram
#define glCreateProgram (*g_epoxy.p_glCreateProgram)
#undef glCreateShader
#define glCreateShader (*g_epoxy.p_glCreateShader)
#undef glDeleteBuffers
#define glDeleteBuffers (*g_epoxy.p_glDeleteBuffers)
#undef glDeleteFramebuffers
#define glDeleteFramebuffers (*g_epoxy.p_glDeleteFramebuffers)
#undef glDeleteProgram
#define glDeleteProgram (*g_epoxy.p_glDeleteProgram)
#undef glDeleteSamplers
#define glDeleteSamplers (*g_epoxy.p_glDeleteSamplers)
#undef glDeleteShader
#define glDeleteShader (*g_epoxy.p_glDeleteShader)
#undef glDeleteTextures
#define glDeleteTextures (*g_epoxy.p_glDeleteTextures)
#undef glDeleteVertexArrays
#define glDeleteVertexArrays (*g_epoxy.p_glDeleteVertexArrays)
#undef glDisable
#define glDisable (*g_epoxy.p_glDisable)
#undef glDrawArrays
#define glDrawArrays (*g_epoxy.p_glDrawArrays)
#undef glEnable
#define glEnable (*g_epoxy.p_glEnable)
#undef glEnableVertexAttribArray
#define glEnableVertexAttribArray (*g_epoxy.p_glEnableVertexAttribArray)
#undef glFinish
#define glFinish (*g_epoxy.p_glFinish)
#undef glFramebufferTexture2D
#define glFramebufferTexture2D (*g_epoxy.p_glFramebufferTexture2D)
#undef glGenBuffers
#define glGenBuffers (*g_epoxy.p_glGenBuffers)
#undef glGenFramebuffers
#define glGenFramebuffers (*g_epoxy.p_glGenFramebuffers)
#undef glGenSamplers
#define glGenSamplers (*g_epoxy.p_glGenSamplers)
#undef glGenTextures
#define glGenTextures (*g_epoxy.p_glGenTextures)
#undef glGenVertexArrays
#define glGenVertexArrays (*g_epoxy.p_glGenVertexArrays)
#undef glGetError
#define glGetError (*g_epoxy.p_glGetError)
#undef glGetGraphicsResetStatus
#define glGetGraphicsResetStatus (*g_epoxy.p_glGetGraphicsResetStatus)
#undef glGetGraphicsResetStatusARB
#define glGetGraphicsResetStatusARB (*g_epoxy.p_glGetGraphicsResetStatusARB)
#undef glGetIntegerv
#define glGetIntegerv (*g_epoxy.p_glGetIntegerv)
#undef glGetProgramInfoLog
#define glGetProgramInfoLog (*g_epoxy.p_glGetProgramInfoLog)
#undef glGetProgramiv
#define glGetProgramiv (*g_epoxy.p_glGetProgramiv)
#undef glGetShaderInfoLog
#define glGetShaderInfoLog (*g_epoxy.p_glGetShaderInfoLog)
#undef glGetShaderiv
#define glGetShaderiv (*g_epoxy.p_glGetShaderiv)
#undef glGetUniformLocation
#define glGetUniformLocation (*g_epoxy.p_glGetUniformLocation)
#undef glLinkProgram
#define glLinkProgram (*g_epoxy.p_glLinkProgram)
#undef glMapBufferRange
#define glMapBufferRange (*g_epoxy.p_glMapBufferRange)
#undef glPixelStorei
#define glPixelStorei (*g_epoxy.p_glPixelStorei)
#undef glReadPixels
#define glReadPixels (*g_epoxy.p_glReadPixels)
#undef glSamplerParameteri
#define glSamplerParameteri (*g_epoxy.p_glSamplerParameteri)
#undef glScissor
#define glScissor (*g_epoxy.p_glScissor)
#undef glShaderSource
#define glShaderSource (*g_epoxy.p_glShaderSource)
#undef glTexImage2D
#define glTexImage2D (*g_epoxy.p_glTexImage2D)
#undef glTexParameteri
#define glTexParameteri (*g_epoxy.p_glTexParameteri)
#undef glTexSubImage2D
#define glTexSubImage2D (*g_epoxy.p_glTexSubImage2D)
#undef glUniform1f
#define glUniform1f (*g_epoxy.p_glUniform1f)
#undef glUniform1i
#define glUniform1i (*g_epoxy.p_glUniform1i)
#undef glUniform2f
#define glUniform2f (*g_epoxy.p_glUniform2f)
#undef glUniform4f
#define glUniform4f (*g_epoxy.p_glUniform4f)
#undef glUnmapBuffer
#define glUnmapBuffer (*g_epoxy.p_glUnmapBuffer)
#undef glUseProgram
#define glUseProgram (*g_epoxy.p_glUseProgram)
#undef glVertexAttribPointer
#define glVertexAttribPointer (*g_epoxy.p_glVertexAttribPointer)
#undef glViewport
#define glViewport (*g_epoxy.p_glViewport)

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_api.h"
#include "platform/gl_effect.h"

struct SDL_Window;

constexpr uint32_t kGlStages = 8;       // texture stages kept
constexpr uint32_t kGlUnits = 3;        // stages that reach the programs
constexpr uint32_t kGlSamplers = 16;    // sampler state sets kept
constexpr uint32_t kGlSamplerTypes = 14;
constexpr uint32_t kGlStageTypes = 33;
constexpr uint32_t kGlRenderStates = 256;

// Direct3D 9's objects map onto GL's: the Direct3D object is GL loaded for
// SDL's video driver, a device is a context on a hidden 1 x 1 window, the
// back buffer and every texture are GL textures (render targets with a
// framebuffer), plain surfaces are memory blocks of ours, and the texture
// stages are a GLSL program generated from the stage states (one per
// distinct set, kept). Positions are pre-transformed pixels; the vertex
// program adds half a pixel so that Direct3D's pixel centres at integers land
// on GL's at half-integers.
struct D3DObject {
  int32_t loaded = 0;
  D3DObject() { ++g_deviceLive.objects; }
  ~D3DObject() { --g_deviceLive.objects; }
  D3DObject(const D3DObject&) = delete;
  D3DObject& operator=(const D3DObject&) = delete;
};

struct D3DTexture {
  uint64_t generation = 0;
  int32_t refs = 1;
  GLuint name = 0;
  GLuint framebuffer = 0;  // render targets only
  uint32_t width = 0, height = 0, format = 0, usage = 0, pool = 0;
  D3DTexture() { ++g_deviceLive.textures; }
  ~D3DTexture() { --g_deviceLive.textures; }
  D3DTexture(const D3DTexture&) = delete;
  D3DTexture& operator=(const D3DTexture&) = delete;
};

enum GlSurfaceKind : uint8_t { SURFACE_MEMORY = 0, SURFACE_LEVEL = 1 };

struct D3DSurface {
  uint64_t generation = 0;
  int32_t refs = 1;
  GlSurfaceKind kind = SURFACE_MEMORY;
  D3DTexture* texture = nullptr;  // a level: the texture it holds a reference on
  std::unique_ptr<uint8_t[]> memory;  // a memory block
  uint32_t width = 0, height = 0, format = 0;
  int32_t pitch = 0;
  int32_t locked = 0;
  D3DSurface() { ++g_deviceLive.surfaces; }
  ~D3DSurface() { --g_deviceLive.surfaces; }
  D3DSurface(const D3DSurface&) = delete;
  D3DSurface& operator=(const D3DSurface&) = delete;
};

struct D3DVertexDecl {
  uint64_t generation = 0;
  std::vector<D3DVertexElement> elements;
  D3DVertexDecl() { ++g_deviceLive.declarations; }
  ~D3DVertexDecl() { --g_deviceLive.declarations; }
  D3DVertexDecl(const D3DVertexDecl&) = delete;
  D3DVertexDecl& operator=(const D3DVertexDecl&) = delete;
};

struct GlEffectPass;
struct D3DEffect;

// The stage states that decide the stage program: colour and alpha
// operation and arguments of stages 0 to 2, zero past the first stage whose
// colour operation is DISABLE.
using GlStageKey = std::array<uint32_t, 18>;

struct GlProgram {
  GLuint name = 0;
  GLint targetSize = -1;
  GLint textureFactor = -1;
  float lastTarget[2] = {-1.0f, -1.0f};
  uint32_t lastFactor = 0;
  int32_t factorSet = 0;
};

struct D3DDevice {
  uint64_t generation = 0;
  SDL_Window* window = nullptr;
  void* context = nullptr;
  int32_t robust = 0;        // robust access with reset notification asked for
  int32_t resetQuery = 0;    // how the reset status is read: 0 not at all, 1 core or KHR, 2 ARB
  int32_t resetSeen = 0;     // the context reported a reset
  int32_t lost = 0;          // the injector answered D3DERR_DEVICELOST last
  int32_t inScene = 0;
  uint32_t maxTextureSize = 0;
  D3DPresentParams params{};

  D3DTexture* backBuffer = nullptr;
  D3DTexture* renderTarget = nullptr;  // holds a reference
  uint32_t renderStates[kGlRenderStates]{};
  uint32_t samplerStates[kGlSamplers][kGlSamplerTypes]{};
  uint32_t stageStates[kGlStages][kGlStageTypes]{};
  D3DTexture* textures[kGlStages]{};  // each holds a reference
  D3DMatrix transforms[3]{};          // world, view, projection
  uint32_t fvf = 0;
  std::vector<D3DVertexElement> declaration;  // a copy of the one set
  int32_t hasDeclaration = 0;
  // The program that replaces the stages (an effect pass's), or 0.
  GlProgram* pixelShader = nullptr;
  D3DEffect* pixelShaderEffect = nullptr;

  // GL objects.
  GLuint vertexArray = 0;
  GLuint vertexBuffer = 0;
  uint32_t vertexBufferSize = 0;
  uint32_t vertexBufferUsed = 0;
  GLuint samplers[kGlUnits]{};
  int32_t samplersDirty = 1;
  GLuint nullTexture = 0;   // 1 x 1, 0x00000000: what a stage without texture reads
  GLuint clearFramebuffer = 0;
  GLuint vertexShader = 0;
  std::map<GlStageKey, GlProgram> stagePrograms;
  // GL state as last applied, to skip repeated calls.
  GLuint boundProgram = ~0u;
  GLuint boundFramebuffer = ~0u;
  GLuint boundTextures[kGlUnits] = {~0u, ~0u, ~0u};
  int32_t blendApplied = 0;
  uint32_t blendEnable = 0, blendSource = 0, blendDest = 0, blendOp = 0, dither = ~0u;
  D3DDevice() { ++g_deviceLive.devices; }
  ~D3DDevice() { --g_deviceLive.devices; }
  D3DDevice(const D3DDevice&) = delete;
  D3DDevice& operator=(const D3DDevice&) = delete;
};

// The device of a generation, while it lives (under the lock).
D3DDevice* GlLiveDevice(uint64_t generation);

// Holds the device lock and keeps the device's context current on this
// thread; nests.
struct GlScope {
  explicit GlScope(D3DDevice* device);
  ~GlScope();
  GlScope(const GlScope&) = delete;
  GlScope& operator=(const GlScope&) = delete;
  D3DDevice* previous;
  D3DDevice* device;
};

// The injector: counts a call of kind `call` and answers whether it fails.
bool GlInjectFault(DeviceCall call);

void GlTextureAddRef(D3DTexture* texture);
void GlTextureRelease(D3DTexture* texture);
// Compiles and links a program of the device's vertex stage and a fragment
// source; 0 on failure, with the log in `log`.
GLuint GlLinkProgram(D3DDevice* device, const std::string& fragment, std::string* log);
// Binds units 0..2 of a program to samplers 0..2 and finds its uniforms.
void GlPrepareProgram(GlProgram* program);

// Device states the effect sets as a Direct3D effect would.
int32_t GlSetTexture(D3DDevice* device, uint32_t stage, D3DTexture* texture);
int32_t GlSetSamplerState(D3DDevice* device, uint32_t sampler, uint32_t type, uint32_t value);

// The effect's entries (gl_effect.cpp).
int32_t GlCreateEffect(D3DDevice* device, const void* description, uint32_t size, uint32_t flags, D3DEffect** effect);
void GlReleaseEffect(D3DEffect* effect);
D3DXHandle GlGetTechniqueByName(D3DEffect* effect, const char* name);
int32_t GlSetTechnique(D3DEffect* effect, D3DXHandle technique);
int32_t GlEffectBegin(D3DEffect* effect, uint32_t* passes, uint32_t flags);
int32_t GlEffectBeginPass(D3DEffect* effect, uint32_t pass);
int32_t GlEffectCommitChanges(D3DEffect* effect);
int32_t GlEffectEndPass(D3DEffect* effect);
int32_t GlEffectEnd(D3DEffect* effect);
int32_t GlEffectSetFloat(D3DEffect* effect, D3DXHandle parameter, float value);
int32_t GlEffectGetFloat(D3DEffect* effect, D3DXHandle parameter, float* value);
int32_t GlEffectSetTexture(D3DEffect* effect, D3DXHandle parameter, D3DTexture* texture);
// Uploads the uniforms of the effect's pass program before a draw.
void GlEffectApplyUniforms(D3DEffect* effect);
// The device goes: the effect forgets its programs (their names died with
// the context).
void GlEffectDeviceGone(D3DEffect* effect);
