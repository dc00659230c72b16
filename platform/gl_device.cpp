// The drawing device on OpenGL 3.3 core. Direct3D 9's objects map onto GL's:
// the Direct3D object is GL loaded for SDL's video driver, a device is a
// context on a hidden 1 x 1 window, the back buffer and every texture are GL
// textures (render targets with a framebuffer), plain surfaces are memory
// blocks of ours, and the texture stages are a GLSL program generated from
// the stage states (one per distinct set, kept). Positions are
// pre-transformed pixels; the vertex program adds half a pixel so that
// Direct3D's pixel centres at integers land on GL's at half-integers.
#include "platform/gl_device.h"

#include <SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/gl_internal.h"
#include "platform/syslib.h"
#include "platform/window.h"

DeviceFaults g_deviceFaults;
DeviceLiveCounts g_deviceLive;

void ResetDeviceFaults() { g_deviceFaults = DeviceFaults{}; }

EpoxyCalls g_epoxy{};

namespace {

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
  static const bool loaded = LoadEpoxyOnce();
  return loaded;
}

namespace {

// One lock for every device: the renderer, the E-mote driver and model loads
// on the decoder thread take turns.
std::recursive_mutex g_deviceLock;
thread_local D3DDevice* t_current = nullptr;
thread_local int32_t t_depth = 0;

std::vector<D3DDevice*> g_liveDevices;
uint64_t g_nextGeneration = 1;

constexpr float kCoordinateLimit = 16777216.0f;  // 2^24 pixels
constexpr uint32_t kVertexBufferBytes = 1u << 20;

// SDL keeps the current context in thread-local storage of its own, which it
// frees only for threads it started: other threads that made a context
// current free it when they end.
// (The thread that runs SDL's video keeps its storage until SDL ends.)
std::atomic<std::thread::id> g_videoThread{};
struct SdlThreadStorage {
  bool used = false;
  ~SdlThreadStorage() {
    if (used && std::this_thread::get_id() != g_videoThread.load()) SDL_TLSCleanup();
  }
};
thread_local SdlThreadStorage t_sdlStorage;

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
  if (!name || !*name) return 0;
  const char* base = std::strrchr(name, '/');
  base = base ? base + 1 : name;
  static const char* const kKept[] = {"libGL", "libGLX", "libGLdispatch", "libglapi", "_dri.so", "libgallium",
                                      "libLLVM", "libepoxy", "libEGL", "libdrm", "libxshmfence", "libX11-xcb",
                                      "libxcb-glx", "libxcb-dri", "libxcb-present", "libxcb-sync"};
  for (const char* k : kKept) {
    if (std::strstr(base, k)) {
      dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
      break;
    }
  }
  return 0;
}

void KeepGlLibrariesLoaded() { dl_iterate_phdr(KeepLoaded, nullptr); }

// ---------------------------------------------------------------------------
// Validation.

bool Owned(D3DDevice* device, uint64_t generation) { return device && generation == device->generation; }

bool LiveDevice(D3DDevice* device) {
  return device && std::find(g_liveDevices.begin(), g_liveDevices.end(), device) != g_liveDevices.end();
}

bool FormatKnown(uint32_t format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A4R4G4B4;
}

}  // namespace

// ---------------------------------------------------------------------------
// The 4-bit conversion.

namespace {
inline uint32_t To4(int32_t v) { return static_cast<uint32_t>((v * 15 + 127) / 255); }
}  // namespace

void ConvertTo4444(const uint8_t* src, int32_t pitch, uint32_t width, uint32_t height, bool dither,
                   std::vector<uint16_t>* out) {
  out->assign(static_cast<size_t>(width) * height, 0);
  if (!dither) {
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* p = src + static_cast<size_t>(y) * pitch;
      for (uint32_t x = 0; x < width; ++x, p += 4) {
        (*out)[static_cast<size_t>(y) * width + x] =
            static_cast<uint16_t>(To4(p[0]) | (To4(p[1]) << 4) | (To4(p[2]) << 8) | (To4(p[3]) << 12));
      }
    }
    return;
  }
  // Errors in sixteenths, for this row and the next, with a column of room
  // on either side.
  std::vector<int32_t> cur(static_cast<size_t>(width + 2) * 4, 0), next(cur.size(), 0);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = src + static_cast<size_t>(y) * pitch;
    std::fill(next.begin(), next.end(), 0);
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t packed = 0;
      for (uint32_t c = 0; c < 4; ++c) {
        const size_t i = static_cast<size_t>(x + 1) * 4 + c;
        const int32_t v = std::clamp(p[x * 4 + c] + ((cur[i] + 8) >> 4), 0, 255);
        const uint32_t q = To4(v);
        const int32_t e = v - static_cast<int32_t>(q * 17);
        cur[i + 4] += e * 7;
        next[i - 4] += e * 3;
        next[i] += e * 5;
        next[i + 4] += e * 1;
        packed |= q << (c * 4);
      }
      (*out)[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(packed);
    }
    cur.swap(next);
  }
}

namespace {

// ---------------------------------------------------------------------------
// GL helpers (called inside a scope).

GLuint CompileShader(GLenum type, const std::string& source, std::string* log) {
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

// Joins pieces of GLSL (appending avoids a false alarm of GCC 12 about
// overlapping copies in chains of string additions).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::string r;
  (r.append(parts), ...);
  return r;
}

// The expression of one argument of stage `stage`.
std::string StageArg(uint32_t arg, uint32_t stage) {
  std::string base;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: base = "vDiffuse"; break;
    case D3DTA_CURRENT: base = "cur"; break;
    case D3DTA_TEXTURE: base = Cat("t", std::to_string(stage)); break;
    case D3DTA_TFACTOR: base = "uTextureFactor"; break;
    default: base = "vec4(0.0)"; break;
  }
  if (arg & D3DTA_ALPHAREPLICATE) base = Cat("vec4(", base, ".a)");
  if (arg & D3DTA_COMPLEMENT) base = Cat("(vec4(1.0) - ", base, ")");
  return base;
}

std::string StageOp(uint32_t op, const std::string& a1, const std::string& a2, uint32_t stage) {
  const std::string t = Cat("t", std::to_string(stage));
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return Cat(a1, " * ", a2);
    case D3DTOP_MODULATE2X: return Cat(a1, " * ", a2, " * 2.0");
    case D3DTOP_MODULATE4X: return Cat(a1, " * ", a2, " * 4.0");
    case D3DTOP_ADD: return Cat(a1, " + ", a2);
    case D3DTOP_SUBTRACT: return Cat(a1, " - ", a2);
    case D3DTOP_BLENDDIFFUSEALPHA: return Cat("mix(", a2, ", ", a1, ", vDiffuse.a)");
    case D3DTOP_BLENDTEXTUREALPHA: return Cat("mix(", a2, ", ", a1, ", ", t, ".a)");
    case D3DTOP_BLENDFACTORALPHA: return Cat("mix(", a2, ", ", a1, ", uTextureFactor.a)");
    case D3DTOP_BLENDCURRENTALPHA: return Cat("(", a1, " * cur.a + ", a2, " * (1.0 - cur.a))");
    default: return "cur";
  }
}

// Whether an operation's result stays within 0..1 whenever its arguments
// do, exactly in floating point: a selection, or a product of two such
// values. Every argument is within 0..1 (texels and the diffuse colour are
// normalised, the factor is a colour, a complement or an earlier stage's
// result stays so), so these stages need no saturation, which the rasteriser
// would otherwise pay per pixel.
bool StageOpKeepsRange(uint32_t op) {
  return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE;
}

bool OperationKnown(uint32_t op) {
  switch (op) {
    case D3DTOP_DISABLE:
    case D3DTOP_SELECTARG1:
    case D3DTOP_SELECTARG2:
    case D3DTOP_MODULATE:
    case D3DTOP_MODULATE2X:
    case D3DTOP_MODULATE4X:
    case D3DTOP_ADD:
    case D3DTOP_SUBTRACT:
    case D3DTOP_BLENDDIFFUSEALPHA:
    case D3DTOP_BLENDTEXTUREALPHA:
    case D3DTOP_BLENDFACTORALPHA:
    case D3DTOP_BLENDCURRENTALPHA:
      return true;
    default:
      return false;
  }
}

GlStageKey StageKey(const D3DDevice* d) {
  GlStageKey key{};
  for (uint32_t s = 0; s < kGlUnits; ++s) {
    const uint32_t* st = d->stageStates[s];
    if (st[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    key[s * 6 + 0] = st[D3DTSS_COLOROP];
    key[s * 6 + 1] = st[D3DTSS_COLORARG1];
    key[s * 6 + 2] = st[D3DTSS_COLORARG2];
    key[s * 6 + 3] = st[D3DTSS_ALPHAOP];
    key[s * 6 + 4] = st[D3DTSS_ALPHAARG1];
    key[s * 6 + 5] = st[D3DTSS_ALPHAARG2];
  }
  return key;
}

std::string StageSource(const GlStageKey& key) {
  std::string s =
      "#version 330 core\n"
      "in vec4 vDiffuse;\nin vec2 vUv;\nout vec4 fragColor;\n"
      "uniform sampler2D uTex0;\nuniform sampler2D uTex1;\nuniform sampler2D uTex2;\n"
      "uniform vec4 uTextureFactor;\n"
      "void main() {\n  vec4 cur = vDiffuse;\n";
  for (uint32_t st = 0; st < kGlUnits; ++st) {
    const uint32_t* k = &key[st * 6];
    if (k[0] == 0) break;
    const std::string n = std::to_string(st);
    s.append(Cat("  vec4 t", n, " = texture(uTex", n, ", vUv);\n"));
    const std::string colour = StageOp(k[0], StageArg(k[1], st), StageArg(k[2], st), st);
    const std::string alpha = k[3] == D3DTOP_DISABLE ? std::string("cur")
                                                     : StageOp(k[3], StageArg(k[4], st), StageArg(k[5], st), st);
    const bool colourInRange = StageOpKeepsRange(k[0]);
    const bool alphaInRange = k[3] == D3DTOP_DISABLE || StageOpKeepsRange(k[3]);
    s.append(colourInRange ? Cat("  {\n    vec3 c = (", colour, ").rgb;\n")
                           : Cat("  {\n    vec3 c = clamp((", colour, ").rgb, 0.0, 1.0);\n"));
    s.append(alphaInRange ? Cat("    float a = (", alpha, ").a;\n")
                          : Cat("    float a = clamp((", alpha, ").a, 0.0, 1.0);\n"));
    s.append("    cur = vec4(c, a);\n  }\n");
  }
  s.append("  fragColor = cur;\n}\n");
  return s;
}

GLenum BlendFactor(uint32_t f) {
  switch (f) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    default: return GL_INVALID_ENUM;
  }
}

GLenum BlendEquation(uint32_t op) {
  switch (op) {
    case D3DBLENDOP_ADD: return GL_FUNC_ADD;
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_INVALID_ENUM;
  }
}

void BindFramebuffer(D3DDevice* d, GLuint fb) {
  if (d->boundFramebuffer == fb) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb);
  d->boundFramebuffer = fb;
}

bool EnsureFramebuffer(D3DDevice* d, D3DTexture* t) {
  if (t->framebuffer) return true;
  d->boundFramebuffer = ~0u;
  glGenFramebuffers(1, &t->framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, t->framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    glDeleteFramebuffers(1, &t->framebuffer);
    t->framebuffer = 0;
  }
  return complete;
}

// Makes a texture with contents 0x00000000; false when GL refuses.
bool MakeGlTexture(D3DDevice* d, D3DTexture* t) {
  while (glGetError() != GL_NO_ERROR) {
  }
  glActiveTexture(GL_TEXTURE0 + kGlUnits);
  glGenTextures(1, &t->name);
  glBindTexture(GL_TEXTURE_2D, t->name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  if (t->format == D3DFMT_A4R4G4B4)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, static_cast<GLsizei>(t->width), static_cast<GLsizei>(t->height), 0,
                 GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(t->width), static_cast<GLsizei>(t->height), 0,
                 GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t->name);
    t->name = 0;
    return false;
  }
  // Contents 0: cleared through a framebuffer (the target's own, or the
  // device's spare one).
  GLuint fb = 0;
  if (t->usage & D3DUSAGE_RENDERTARGET) {
    if (!EnsureFramebuffer(d, t)) return false;
    fb = t->framebuffer;
  } else {
    fb = d->clearFramebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  if (fb == d->clearFramebuffer) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  d->boundFramebuffer = ~0u;
  return glGetError() == GL_NO_ERROR;
}

void UploadPixels(D3DTexture* t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, const void* pixels,
                  int32_t rowTexels, bool fourBit) {
  glActiveTexture(GL_TEXTURE0 + kGlUnits);
  glBindTexture(GL_TEXTURE_2D, t->name);
  glPixelStorei(GL_UNPACK_ALIGNMENT, fourBit ? 2 : 4);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowTexels);
  glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLsizei>(w),
                  static_cast<GLsizei>(h), GL_BGRA, fourBit ? GL_UNSIGNED_SHORT_4_4_4_4_REV : GL_UNSIGNED_INT_8_8_8_8_REV,
                  pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
}

// Frees a texture's GL names; the context must be current.
void DeleteGlNames(D3DTexture* t) {
  if (t->framebuffer) glDeleteFramebuffers(1, &t->framebuffer);
  if (t->name) glDeleteTextures(1, &t->name);
  t->framebuffer = 0;
  t->name = 0;
}

D3DSurface* NewLevelSurface(D3DTexture* t) {
  auto* s = new D3DSurface;
  s->generation = t->generation;
  s->kind = SURFACE_LEVEL;
  s->texture = t;
  GlTextureAddRef(t);
  s->width = t->width;
  s->height = t->height;
  s->format = t->format;
  return s;
}

void SetDefaultStates(D3DDevice* d) {
  std::memset(d->renderStates, 0, sizeof d->renderStates);
  d->renderStates[D3DRS_ZENABLE] = 0;
  d->renderStates[D3DRS_ZWRITEENABLE] = 1;
  d->renderStates[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  d->renderStates[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  d->renderStates[D3DRS_CULLMODE] = D3DCULL_CCW;
  d->renderStates[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  d->renderStates[D3DRS_DITHERENABLE] = 0;
  d->renderStates[D3DRS_ALPHABLENDENABLE] = 0;
  d->renderStates[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFFu;
  d->renderStates[D3DRS_LIGHTING] = 1;
  d->renderStates[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
  for (auto& s : d->samplerStates) {
    std::memset(s, 0, sizeof s);
    s[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    s[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    s[3] = D3DTADDRESS_WRAP;  // ADDRESSW
    s[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  }
  for (uint32_t st = 0; st < kGlStages; ++st) {
    uint32_t* s = d->stageStates[st];
    std::memset(s, 0, sizeof d->stageStates[st]);
    s[D3DTSS_COLOROP] = st == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    s[D3DTSS_ALPHAOP] = st == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    s[11] = st;  // TEXCOORDINDEX
  }
  for (auto& m : d->transforms) {
    std::memset(&m, 0, sizeof m);
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  }
  d->samplersDirty = 1;
  d->blendApplied = 0;
}

GlProgram* StageProgram(D3DDevice* d) {
  const GlStageKey key = StageKey(d);
  auto it = d->stagePrograms.find(key);
  if (it != d->stagePrograms.end()) return it->second.name ? &it->second : nullptr;
  GlProgram p;
  p.name = GlLinkProgram(d, StageSource(key), nullptr);
  if (p.name) GlPrepareProgram(&p);
  auto& slot = d->stagePrograms[key];
  slot = p;
  return slot.name ? &slot : nullptr;
}

// The stage sets the layer drawing uses, compiled when the device is made
// so that the first frames do not wait for the compiler.
void WarmStagePrograms(D3DDevice* d) {
  struct Stage {
    uint32_t op, a1, a2, aop, aa1, aa2;
  };
  const Stage kDisable = {D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT};
  const Stage s0Normal = {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                          D3DTA_TFACTOR};
  const Stage s0Add = {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                       D3DTA_DIFFUSE};
  const Stage s0Sel = {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE,
                       D3DTA_TEXTURE};
  const Stage s0SelB = {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_TEXTURE,
                        D3DTA_DIFFUSE};
  const Stage s1Blend = {D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                         D3DTA_CURRENT};
  const Stage s1Factor = {D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                          D3DTA_CURRENT};
  const Stage s0Diffuse = {D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_DIFFUSE,
                           D3DTA_CURRENT};
  const Stage sets[][2] = {{s0Normal, kDisable}, {s0Add, kDisable},     {s0Sel, kDisable},   {s0Sel, s1Blend},
                           {s0SelB, s1Blend},    {s0SelB, s1Factor},    {s0Diffuse, kDisable}};
  uint32_t saved[kGlUnits][kGlStageTypes];
  std::memcpy(saved, d->stageStates, sizeof saved);
  for (const auto& set : sets) {
    for (uint32_t st = 0; st < 2; ++st) {
      uint32_t* s = d->stageStates[st];
      s[D3DTSS_COLOROP] = set[st].op;
      s[D3DTSS_COLORARG1] = set[st].a1;
      s[D3DTSS_COLORARG2] = set[st].a2;
      s[D3DTSS_ALPHAOP] = set[st].aop;
      s[D3DTSS_ALPHAARG1] = set[st].aa1;
      s[D3DTSS_ALPHAARG2] = set[st].aa2;
    }
    StageProgram(d);
  }
  std::memcpy(d->stageStates, saved, sizeof saved);
}

void ApplySamplers(D3DDevice* d) {
  if (!d->samplersDirty) return;
  for (uint32_t u = 0; u < kGlUnits; ++u) {
    const uint32_t* s = d->samplerStates[u];
    auto wrap = [](uint32_t a) -> GLint {
      switch (a) {
        case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
        case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
        case 4: return GL_CLAMP_TO_BORDER;
        default: return GL_REPEAT;
      }
    };
    auto filter = [](uint32_t f) -> GLint { return f == D3DTEXF_POINT || f == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR; };
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_WRAP_S, wrap(s[D3DSAMP_ADDRESSU]));
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_WRAP_T, wrap(s[D3DSAMP_ADDRESSV]));
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_MAG_FILTER, filter(s[D3DSAMP_MAGFILTER]));
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_MIN_FILTER, filter(s[D3DSAMP_MINFILTER]));
  }
  d->samplersDirty = 0;
}

bool ApplyBlend(D3DDevice* d) {
  const uint32_t enable = d->renderStates[D3DRS_ALPHABLENDENABLE] ? 1 : 0;
  const uint32_t src = d->renderStates[D3DRS_SRCBLEND], dst = d->renderStates[D3DRS_DESTBLEND];
  const uint32_t op = d->renderStates[D3DRS_BLENDOP];
  const uint32_t dither = d->renderStates[D3DRS_DITHERENABLE] ? 1 : 0;
  if (dither != d->dither) {
    if (dither) glEnable(GL_DITHER); else glDisable(GL_DITHER);
    d->dither = dither;
  }
  if (d->blendApplied && enable == d->blendEnable && src == d->blendSource && dst == d->blendDest &&
      op == d->blendOp)
    return true;
  if (enable) {
    const GLenum s = BlendFactor(src), t = BlendFactor(dst), e = BlendEquation(op);
    if (s == GL_INVALID_ENUM || t == GL_INVALID_ENUM || e == GL_INVALID_ENUM) return false;
    glEnable(GL_BLEND);
    glBlendFunc(s, t);
    glBlendEquation(e);
  } else {
    glDisable(GL_BLEND);
  }
  d->blendApplied = 1;
  d->blendEnable = enable;
  d->blendSource = src;
  d->blendDest = dst;
  d->blendOp = op;
  return true;
}

void BindUnits(D3DDevice* d) {
  bool changed = false;
  for (uint32_t u = 0; u < kGlUnits; ++u) {
    D3DTexture* t = d->textures[u];
    const GLuint name = t && t->name ? t->name : d->nullTexture;
    if (d->boundTextures[u] == name) continue;
    glActiveTexture(GL_TEXTURE0 + u);
    glBindTexture(GL_TEXTURE_2D, name);
    d->boundTextures[u] = name;
    changed = true;
  }
  if (changed) glActiveTexture(GL_TEXTURE0);
}

// ---------------------------------------------------------------------------
// The Direct3D object.

D3DObject* Create(uint32_t sdkVersion) {
  {
    std::lock_guard<std::recursive_mutex> g(g_deviceLock);
    if (GlInjectFault(DEVCALL_CREATE_OBJECT) || sdkVersion != D3D_SDK_VERSION) return nullptr;
  }
  if (!LoadEpoxy()) return nullptr;
  int ok = -1;
  RunOnMainThread(
      [&] {
        g_videoThread.store(std::this_thread::get_id());
        ok = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GL_LoadLibrary(nullptr) : -1;
      },
      true);
  if (ok != 0) return nullptr;
  KeepGlLibrariesLoaded();
  auto* o = new D3DObject;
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
  if (g_deviceFaults.adapterCount > 0) return g_deviceFaults.adapterCount;
  int n = 0;
  RunOnMainThread([&] { n = SDL_GetNumVideoDisplays(); }, true);
  return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int32_t AdapterDisplayMode(D3DObject* object, uint32_t adapter, D3DDisplayMode* mode) {
  if (!object || !mode) return D3DERR_INVALIDCALL;
  {
    std::lock_guard<std::recursive_mutex> g(g_deviceLock);
    if (GlInjectFault(DEVCALL_ADAPTER_MODE)) return D3DERR_INVALIDCALL;
  }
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
  glVertexAttribPointer(1, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(LayerVertex), reinterpret_cast<const void*>(16));
  glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(LayerVertex), reinterpret_cast<const void*>(20));
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glEnableVertexAttribArray(2);
  glGenSamplers(kGlUnits, d->samplers);
  for (uint32_t u = 0; u < kGlUnits; ++u) glBindSampler(u, d->samplers[u]);
  glGenFramebuffers(1, &d->clearFramebuffer);
  glGenTextures(1, &d->nullTexture);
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
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return D3DERR_INVALIDCALL;

  auto* d = new D3DDevice;
  d->generation = g_nextGeneration++;
  d->robust = robust ? 1 : 0;
  d->params = *params;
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
        const int display = adapter < static_cast<uint32_t>(std::max(SDL_GetNumVideoDisplays(), 0))
                                ? static_cast<int>(adapter) : 0;
        d->window = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED_DISPLAY(display),
                                     SDL_WINDOWPOS_UNDEFINED_DISPLAY(display), 1, 1,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!d->window) return;
        d->context = SDL_GL_CreateContext(d->window);
        if (d->context) {
          SDL_GL_MakeCurrent(d->window, nullptr);
        }
        SDL_GL_ResetAttributes();
      },
      true);
  if (!d->window || !d->context) {
    DestroyDevice(d, &lock);
    return D3DERR_NOTAVAILABLE;
  }
  KeepGlLibrariesLoaded();
  lock.lock();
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
        delete bb;
        ok = false;
      } else {
        d->backBuffer = bb;
        d->renderTarget = bb;
        GlTextureAddRef(bb);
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
      glDeleteSamplers(kGlUnits, d->samplers);
      if (d->clearFramebuffer) glDeleteFramebuffers(1, &d->clearFramebuffer);
      if (d->nullTexture) glDeleteTextures(1, &d->nullTexture);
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
  delete d;
}

// ---------------------------------------------------------------------------
// The device's calls.

void ReleaseDevice(D3DDevice* d) {
  if (!d) return;
  DeviceLock lock(g_deviceLock);
  if (!LiveDevice(d)) return;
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
  caps->pixelShaderVersion = D3DPS_VERSION(3, 0);
  return D3D_OK;
}

int32_t TestCooperativeLevel(D3DDevice* d) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d)) return D3DERR_INVALIDCALL;
  DeviceFaults& f = g_deviceFaults;
  if (f.cooperative && f.cooperativeLength > 0 &&
      (f.cooperativeNext < f.cooperativeLength || f.repeatLast)) {
    const uint32_t i = std::min(f.cooperativeNext, f.cooperativeLength - 1);
    if (f.cooperativeNext < f.cooperativeLength) ++f.cooperativeNext;
    const int32_t answer = f.cooperative[i];
    d->lost = answer == D3DERR_DEVICELOST ? 1 : 0;
    return answer;
  }
  d->lost = 0;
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

void EnterScope(D3DDevice* d) { t_scopes.push_back(std::make_unique<GlScope>(d)); }

void LeaveScope(D3DDevice*) {
  if (!t_scopes.empty()) t_scopes.pop_back();
}

int32_t GetBackBuffer(D3DDevice* d, uint32_t swapChain, uint32_t index, uint32_t type, D3DSurface** out) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!LiveDevice(d) || swapChain != 0 || index != 0 || type != D3DBACKBUFFER_TYPE_MONO) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_GET_BACK_BUFFER) || !d->backBuffer) return D3DERR_INVALIDCALL;
  *out = NewLevelSurface(d->backBuffer);
  return D3D_OK;
}

int32_t CreateOffscreenPlainSurface(D3DDevice* d, uint32_t width, uint32_t height, uint32_t format, uint32_t pool,
                                    D3DSurface** out) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!LiveDevice(d) || width == 0 || height == 0 || width > 16384 || height > 16384 ||
      (format != D3DFMT_A8R8G8B8 && format != D3DFMT_X8R8G8B8) || pool != D3DPOOL_SYSTEMMEM)
    return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_CREATE_OFFSCREEN)) return D3DERR_OUTOFVIDEOMEMORY;
  const int32_t pitch = static_cast<int32_t>((width * 4 + 63) / 64 * 64);
  auto* s = new D3DSurface;
  s->generation = d->generation;
  s->kind = SURFACE_MEMORY;
  s->width = width;
  s->height = height;
  s->format = format;
  s->pitch = pitch;
  s->memory.reset(new (std::nothrow) uint8_t[static_cast<size_t>(pitch) * height]());
  if (!s->memory) {
    delete s;
    return E_OUTOFMEMORY_RESULT;
  }
  *out = s;
  return D3D_OK;
}

int32_t NewTexture(D3DDevice* d, uint32_t width, uint32_t height, uint32_t usage, uint32_t format, uint32_t pool,
                   D3DTexture** out) {
  const uint32_t limit = d->maxTextureSize ? d->maxTextureSize : 8192;
  if (width == 0 || height == 0 || width > limit || height > limit || !FormatKnown(format) ||
      (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED) ||
      ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT))
    return D3DERR_INVALIDCALL;
  auto* t = new D3DTexture;
  t->generation = d->generation;
  t->width = width;
  t->height = height;
  t->format = format;
  t->usage = usage & D3DUSAGE_RENDERTARGET;
  t->pool = pool;
  GlScope scope(d);
  if (!MakeGlTexture(d, t)) {
    DeleteGlNames(t);
    delete t;
    return D3DERR_OUTOFVIDEOMEMORY;
  }
  *out = t;
  return D3D_OK;
}

int32_t CreateTexture(D3DDevice* d, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                      uint32_t format, uint32_t pool, D3DTexture** out) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!LiveDevice(d) || levels > 1) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_CREATE_TEXTURE)) return D3DERR_OUTOFVIDEOMEMORY;
  return NewTexture(d, width, height, usage, format, pool, out);
}

uint32_t Read32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

int32_t CreateTextureFromFileInMemory(D3DDevice* d, const void* data, uint32_t size, uint32_t format,
                                      D3DTexture** out) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!LiveDevice(d) || !data) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_TEXTURE_FROM_FILE)) return D3DERR_OUTOFVIDEOMEMORY;
  // An uncompressed 32-bit BMP with a 40-byte info header.
  const auto* b = static_cast<const uint8_t*>(data);
  if (size < 54 || b[0] != 'B' || b[1] != 'M') return D3DERR_INVALIDCALL;
  const uint32_t offset = Read32(b + 10), info = Read32(b + 14);
  const int32_t width = static_cast<int32_t>(Read32(b + 18)), rawHeight = static_cast<int32_t>(Read32(b + 22));
  const uint32_t planesBits = Read32(b + 26), compression = Read32(b + 30);
  if (info != 40 || planesBits != (1u | (32u << 16)) || compression != 0 || width <= 0 || rawHeight == 0 ||
      rawHeight == INT32_MIN)
    return D3DERR_INVALIDCALL;
  const uint32_t height = static_cast<uint32_t>(rawHeight < 0 ? -rawHeight : rawHeight);
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  if (offset < 54 || offset > size || bytes > size - offset) return D3DERR_INVALIDCALL;
  D3DTexture* t = nullptr;
  const int32_t hr = NewTexture(d, static_cast<uint32_t>(width), height, 0, format, D3DPOOL_DEFAULT, &t);
  if (DeviceFailed(hr)) return hr;
  // Rows top-down.
  std::vector<uint8_t> rows(static_cast<size_t>(bytes));
  const size_t stride = static_cast<size_t>(width) * 4;
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t from = rawHeight > 0 ? height - 1 - y : y;
    std::memcpy(rows.data() + y * stride, b + offset + from * stride, stride);
  }
  GlScope scope(d);
  if (format == D3DFMT_A4R4G4B4) {
    std::vector<uint16_t> four;
    ConvertTo4444(rows.data(), static_cast<int32_t>(stride), static_cast<uint32_t>(width), height, false, &four);
    UploadPixels(t, 0, 0, static_cast<uint32_t>(width), height, four.data(), width, true);
  } else {
    UploadPixels(t, 0, 0, static_cast<uint32_t>(width), height, rows.data(), width, false);
  }
  *out = t;
  return D3D_OK;
}

void ReleaseTexture(D3DTexture* t) {
  if (!t) return;
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  GlTextureRelease(t);
}

int32_t GetTextureDesc(D3DTexture* t, D3DSurfaceDesc* desc) {
  if (!t || !desc) return D3DERR_INVALIDCALL;
  *desc = {t->format, t->usage, t->pool, t->width, t->height};
  return D3D_OK;
}

int32_t GetSurfaceLevel(D3DTexture* t, uint32_t level, D3DSurface** out) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!t || level != 0 || !GlLiveDevice(t->generation)) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_GET_SURFACE_LEVEL)) return D3DERR_INVALIDCALL;
  *out = NewLevelSurface(t);
  return D3D_OK;
}

void ReleaseSurface(D3DSurface* s) {
  if (!s) return;
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (--s->refs > 0) return;
  if (s->texture) GlTextureRelease(s->texture);
  delete s;
}

int32_t GetSurfaceDesc(D3DSurface* s, D3DSurfaceDesc* desc) {
  if (!s || !desc) return D3DERR_INVALIDCALL;
  *desc = {s->format, s->texture ? s->texture->usage : 0u,
           s->kind == SURFACE_MEMORY ? D3DPOOL_SYSTEMMEM : D3DPOOL_DEFAULT, s->width, s->height};
  return D3D_OK;
}

int32_t LockRect(D3DSurface* s, D3DLockedRect* locked, const D3DRect* rect, uint32_t) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!locked) return D3DERR_INVALIDCALL;
  locked->bits = nullptr;
  locked->pitch = 0;
  if (!s || s->kind != SURFACE_MEMORY || s->locked || !GlLiveDevice(s->generation)) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_LOCK_RECT)) return D3DERR_INVALIDCALL;
  size_t offset = 0;
  if (rect) {
    if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
        static_cast<uint32_t>(rect->right) > s->width || static_cast<uint32_t>(rect->bottom) > s->height)
      return D3DERR_INVALIDCALL;
    offset = static_cast<size_t>(rect->top) * s->pitch + static_cast<size_t>(rect->left) * 4;
  }
  s->locked = 1;
  locked->bits = s->memory.get() + offset;
  locked->pitch = s->pitch;
  return D3D_OK;
}

int32_t UnlockRect(D3DSurface* s) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!s || s->kind != SURFACE_MEMORY || !s->locked) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_UNLOCK_RECT)) return D3DERR_INVALIDCALL;
  s->locked = 0;
  return D3D_OK;
}

// The source rectangle of a copy: the whole surface when null.
bool SourceRect(const D3DSurface* s, const D3DRect* r, D3DRect* out) {
  if (!r) {
    *out = {0, 0, static_cast<int32_t>(s->width), static_cast<int32_t>(s->height)};
    return true;
  }
  if (r->left < 0 || r->top < 0 || r->right <= r->left || r->bottom <= r->top ||
      static_cast<uint32_t>(r->right) > s->width || static_cast<uint32_t>(r->bottom) > s->height)
    return false;
  *out = *r;
  return true;
}

int32_t UpdateSurface(D3DDevice* d, D3DSurface* src, const D3DRect* srcRect, D3DSurface* dst,
                      const D3DPoint* point) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || !src || !dst || !Owned(d, src->generation) || !Owned(d, dst->generation))
    return D3DERR_INVALIDCALL;
  if (src->kind != SURFACE_MEMORY || dst->kind != SURFACE_LEVEL || src->locked) return D3DERR_INVALIDCALL;
  if (dst->format == D3DFMT_A4R4G4B4) return D3DERR_INVALIDCALL;  // formats must match
  if (GlInjectFault(DEVCALL_UPDATE_SURFACE)) return D3DERR_INVALIDCALL;
  D3DRect r;
  if (!SourceRect(src, srcRect, &r)) return D3DERR_INVALIDCALL;
  const int32_t x = point ? point->x : 0, y = point ? point->y : 0;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (x < 0 || y < 0 || static_cast<uint32_t>(x + w) > dst->width || static_cast<uint32_t>(y + h) > dst->height)
    return D3DERR_INVALIDCALL;
  GlScope scope(d);
  UploadPixels(dst->texture, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(w),
               static_cast<uint32_t>(h),
               src->memory.get() + static_cast<size_t>(r.top) * src->pitch + static_cast<size_t>(r.left) * 4,
               src->pitch / 4, false);
  return D3D_OK;
}

int32_t LoadSurfaceFromSurface(D3DSurface* dst, const D3DRect* dstRect, D3DSurface* src, const D3DRect* srcRect,
                               uint32_t filter, uint32_t) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!dst || !src || dst->generation != src->generation) return D3DERR_INVALIDCALL;
  D3DDevice* d = GlLiveDevice(dst->generation);
  if (!d || src->kind != SURFACE_MEMORY || dst->kind != SURFACE_LEVEL || src->locked) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_LOAD_SURFACE)) return D3DERR_INVALIDCALL;
  D3DRect s, t;
  if (!SourceRect(src, srcRect, &s) || !SourceRect(dst, dstRect, &t)) return D3DERR_INVALIDCALL;
  const int32_t w = s.right - s.left, h = s.bottom - s.top;
  // No scaling: the sizes must agree.
  if (w != t.right - t.left || h != t.bottom - t.top) return D3DERR_INVALIDCALL;
  const uint8_t* pixels = src->memory.get() + static_cast<size_t>(s.top) * src->pitch + static_cast<size_t>(s.left) * 4;
  GlScope scope(d);
  if (dst->format == D3DFMT_A4R4G4B4) {
    std::vector<uint16_t> four;
    const bool dither = (filter & (D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION)) != 0;
    ConvertTo4444(pixels, src->pitch, static_cast<uint32_t>(w), static_cast<uint32_t>(h), dither, &four);
    UploadPixels(dst->texture, static_cast<uint32_t>(t.left), static_cast<uint32_t>(t.top), static_cast<uint32_t>(w),
                 static_cast<uint32_t>(h), four.data(), w, true);
  } else {
    UploadPixels(dst->texture, static_cast<uint32_t>(t.left), static_cast<uint32_t>(t.top), static_cast<uint32_t>(w),
                 static_cast<uint32_t>(h), pixels, src->pitch / 4, false);
  }
  return D3D_OK;
}

int32_t GetRenderTargetData(D3DDevice* d, D3DSurface* rt, D3DSurface* dst) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || !rt || !dst || !Owned(d, rt->generation) || !Owned(d, dst->generation))
    return D3DERR_INVALIDCALL;
  if (rt->kind != SURFACE_LEVEL || !(rt->texture->usage & D3DUSAGE_RENDERTARGET) || dst->kind != SURFACE_MEMORY ||
      dst->locked || rt->width != dst->width || rt->height != dst->height)
    return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_GET_RENDER_TARGET_DATA)) return D3DERR_INVALIDCALL;
  if (d->lost) return D3DERR_DEVICELOST;
  GlScope scope(d);
  if (!EnsureFramebuffer(d, rt->texture)) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, rt->texture->framebuffer);
  glPixelStorei(GL_PACK_ROW_LENGTH, dst->pitch / 4);
  glReadPixels(0, 0, static_cast<GLsizei>(dst->width), static_cast<GLsizei>(dst->height), GL_BGRA,
               GL_UNSIGNED_INT_8_8_8_8_REV, dst->memory.get());
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return D3D_OK;
}

int32_t SetRenderTarget(D3DDevice* d, uint32_t index, D3DSurface* s) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || index != 0 || !s || !Owned(d, s->generation) || s->kind != SURFACE_LEVEL ||
      !(s->texture->usage & D3DUSAGE_RENDERTARGET))
    return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_SET_RENDER_TARGET)) return D3DERR_INVALIDCALL;
  if (d->lost) return D3DERR_DEVICELOST;
  GlTextureAddRef(s->texture);
  if (d->renderTarget) GlTextureRelease(d->renderTarget);
  d->renderTarget = s->texture;
  return D3D_OK;
}

int32_t GetRenderTarget(D3DDevice* d, uint32_t index, D3DSurface** out) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!LiveDevice(d) || index != 0 || !d->renderTarget) return D3DERR_INVALIDCALL;
  *out = NewLevelSurface(d->renderTarget);
  return D3D_OK;
}

// Binds the current render target and its viewport; false when it cannot
// be drawn on.
bool BindTarget(D3DDevice* d) {
  D3DTexture* t = d->renderTarget;
  if (!t || !EnsureFramebuffer(d, t)) return false;
  if (d->boundFramebuffer != t->framebuffer) {
    BindFramebuffer(d, t->framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(t->width), static_cast<GLsizei>(t->height));
  }
  return true;
}

int32_t Clear(D3DDevice* d, uint32_t count, const D3DRect* rects, uint32_t flags, uint32_t colour, float, uint32_t) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || (count > 0 && !rects)) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_CLEAR)) return D3DERR_INVALIDCALL;
  if (d->lost) return D3DERR_DEVICELOST;
  if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;
  GlScope scope(d);
  if (!BindTarget(d)) return D3DERR_INVALIDCALL;
  glClearColor(((colour >> 16) & 0xFF) / 255.0f, ((colour >> 8) & 0xFF) / 255.0f, (colour & 0xFF) / 255.0f,
               (colour >> 24) / 255.0f);
  if (count == 0) {
    glClear(GL_COLOR_BUFFER_BIT);
    return D3D_OK;
  }
  glEnable(GL_SCISSOR_TEST);
  const int32_t h = static_cast<int32_t>(d->renderTarget->height);
  const int32_t w = static_cast<int32_t>(d->renderTarget->width);
  for (uint32_t i = 0; i < count; ++i) {
    const int32_t l = std::clamp(rects[i].left, 0, w), r = std::clamp(rects[i].right, 0, w);
    const int32_t t = std::clamp(rects[i].top, 0, h), b = std::clamp(rects[i].bottom, 0, h);
    if (r <= l || b <= t) continue;
    glScissor(l, t, r - l, b - t);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
  return D3D_OK;
}

int32_t BeginScene(D3DDevice* d) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || d->inScene) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_BEGIN_SCENE)) return D3DERR_INVALIDCALL;
  d->inScene = 1;
  ++g_deviceFaults.frames;
  return D3D_OK;
}

int32_t EndScene(D3DDevice* d) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || !d->inScene) return D3DERR_INVALIDCALL;
  d->inScene = 0;
  return D3D_OK;
}

int32_t SetFVF(D3DDevice* d, uint32_t fvf) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d)) return D3DERR_INVALIDCALL;
  d->fvf = fvf;
  return D3D_OK;
}

int32_t CreateVertexDeclaration(D3DDevice* d, const D3DVertexElement* elements, D3DVertexDecl** out) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!LiveDevice(d) || !elements) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_CREATE_DECL)) return D3DERR_INVALIDCALL;
  auto* decl = new D3DVertexDecl;
  decl->generation = d->generation;
  for (uint32_t i = 0; i < 64 && elements[i].stream != 0xFF; ++i) decl->elements.push_back(elements[i]);
  *out = decl;
  return D3D_OK;
}

int32_t SetVertexDeclaration(D3DDevice* d, D3DVertexDecl* decl) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || (decl && !Owned(d, decl->generation))) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_SET_DECL)) return D3DERR_INVALIDCALL;
  // The device keeps a copy: the caller's declaration may go first.
  d->declaration = decl ? decl->elements : std::vector<D3DVertexElement>{};
  d->hasDeclaration = decl ? 1 : 0;
  return D3D_OK;
}

void ReleaseVertexDeclaration(D3DVertexDecl* decl) { delete decl; }

int32_t TransformIndex(uint32_t state) {
  switch (state) {
    case D3DTS_WORLD: return 0;
    case D3DTS_VIEW: return 1;
    case D3DTS_PROJECTION: return 2;
    default: return -1;
  }
}

int32_t SetTransform(D3DDevice* d, uint32_t state, const D3DMatrix* m) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  const int32_t i = TransformIndex(state);
  if (!LiveDevice(d) || !m || i < 0) return D3DERR_INVALIDCALL;
  d->transforms[i] = *m;
  return D3D_OK;
}

int32_t GetTransform(D3DDevice* d, uint32_t state, D3DMatrix* m) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  const int32_t i = TransformIndex(state);
  if (!LiveDevice(d) || !m || i < 0) return D3DERR_INVALIDCALL;
  *m = d->transforms[i];
  return D3D_OK;
}

bool BlendStateValid(uint32_t state, uint32_t value) {
  switch (state) {
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND: return BlendFactor(value) != GL_INVALID_ENUM;
    case D3DRS_BLENDOP: return BlendEquation(value) != GL_INVALID_ENUM;
    default: return true;
  }
}

int32_t SetRenderState(D3DDevice* d, uint32_t state, uint32_t value) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || state >= kGlRenderStates || !BlendStateValid(state, value)) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_SET_RENDER_STATE)) return D3DERR_INVALIDCALL;
  d->renderStates[state] = value;
  return D3D_OK;
}

int32_t GetRenderState(D3DDevice* d, uint32_t state, uint32_t* value) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || state >= kGlRenderStates || !value) return D3DERR_INVALIDCALL;
  *value = d->renderStates[state];
  return D3D_OK;
}

int32_t GetSamplerState(D3DDevice* d, uint32_t sampler, uint32_t type, uint32_t* value) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || sampler >= kGlSamplers || type >= kGlSamplerTypes || !value) return D3DERR_INVALIDCALL;
  *value = d->samplerStates[sampler][type];
  return D3D_OK;
}

int32_t SetTextureStageState(D3DDevice* d, uint32_t stage, uint32_t type, uint32_t value) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || stage >= kGlStages || type >= kGlStageTypes) return D3DERR_INVALIDCALL;
  if ((type == D3DTSS_COLOROP || type == D3DTSS_ALPHAOP) && !OperationKnown(value)) return D3DERR_INVALIDCALL;
  d->stageStates[stage][type] = value;
  return D3D_OK;
}

int32_t GetTextureStageState(D3DDevice* d, uint32_t stage, uint32_t type, uint32_t* value) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || stage >= kGlStages || type >= kGlStageTypes || !value) return D3DERR_INVALIDCALL;
  *value = d->stageStates[stage][type];
  return D3D_OK;
}

int32_t SetTextureEntry(D3DDevice* d, uint32_t stage, D3DTexture* t) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d)) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_SET_TEXTURE)) return D3DERR_INVALIDCALL;
  return GlSetTexture(d, stage, t);
}

int32_t SetSamplerStateEntry(D3DDevice* d, uint32_t sampler, uint32_t type, uint32_t value) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d)) return D3DERR_INVALIDCALL;
  return GlSetSamplerState(d, sampler, type, value);
}

int32_t SetPixelShader(D3DDevice* d, void* shader) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || shader) return D3DERR_INVALIDCALL;
  d->pixelShader = nullptr;
  d->pixelShaderEffect = nullptr;
  return D3D_OK;
}

uint32_t VertexCount(uint32_t type, uint32_t primitives) {
  switch (type) {
    case D3DPT_TRIANGLELIST: return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return primitives + 2;
    default: return 0;
  }
}

int32_t DrawPrimitiveUP(D3DDevice* d, uint32_t type, uint32_t primitives, const void* data, uint32_t stride) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || !data || stride != sizeof(LayerVertex) || primitives == 0 || primitives > 65536)
    return D3DERR_INVALIDCALL;
  const uint32_t n = VertexCount(type, primitives);
  if (n == 0) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_DRAW)) return D3DERR_INVALIDCALL;
  if (d->lost) return D3DERR_DEVICELOST;
  const auto* v = static_cast<const LayerVertex*>(data);
  // Positions GL would treat unpredictably are not drawn at all.
  for (uint32_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i].x) || !std::isfinite(v[i].y) || std::fabs(v[i].x) > kCoordinateLimit ||
        std::fabs(v[i].y) > kCoordinateLimit)
      return D3D_OK;
  }
  GlScope scope(d);
  if (!BindTarget(d)) return D3DERR_INVALIDCALL;
  GlProgram* program = d->pixelShader ? d->pixelShader : StageProgram(d);
  if (!program) return D3DERR_INVALIDCALL;
  if (!ApplyBlend(d)) return D3DERR_INVALIDCALL;
  ApplySamplers(d);
  BindUnits(d);
  if (d->boundProgram != program->name) {
    glUseProgram(program->name);
    d->boundProgram = program->name;
  }
  const float tw = static_cast<float>(d->renderTarget->width), th = static_cast<float>(d->renderTarget->height);
  if (program->lastTarget[0] != tw || program->lastTarget[1] != th) {
    glUniform2f(program->targetSize, tw, th);
    program->lastTarget[0] = tw;
    program->lastTarget[1] = th;
  }
  if (d->pixelShader) {
    if (d->pixelShaderEffect) GlEffectApplyUniforms(d->pixelShaderEffect);
  } else {
    const uint32_t f = d->renderStates[D3DRS_TEXTUREFACTOR];
    if (!program->factorSet || program->lastFactor != f) {
      glUniform4f(program->textureFactor, ((f >> 16) & 0xFF) / 255.0f, ((f >> 8) & 0xFF) / 255.0f, (f & 0xFF) / 255.0f,
                  (f >> 24) / 255.0f);
      program->lastFactor = f;
      program->factorSet = 1;
    }
  }
  // The vertices go to the next free part of one stream buffer, written
  // without waiting for draws that still read earlier parts.
  const uint32_t bytes = n * static_cast<uint32_t>(sizeof(LayerVertex));
  if (bytes > d->vertexBufferSize) return D3DERR_INVALIDCALL;
  GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
  if (d->vertexBufferUsed + bytes > d->vertexBufferSize) {
    d->vertexBufferUsed = 0;
    access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
  }
  void* dst = glMapBufferRange(GL_ARRAY_BUFFER, d->vertexBufferUsed, bytes, access);
  if (!dst) return D3DERR_INVALIDCALL;
  std::memcpy(dst, data, bytes);
  glUnmapBuffer(GL_ARRAY_BUFFER);
  const GLint first = static_cast<GLint>(d->vertexBufferUsed / sizeof(LayerVertex));
  d->vertexBufferUsed += bytes;
  const GLenum mode = type == D3DPT_TRIANGLELIST ? GL_TRIANGLES
                      : type == D3DPT_TRIANGLEFAN ? GL_TRIANGLE_FAN
                                                  : GL_TRIANGLE_STRIP;
  glDrawArrays(mode, first, static_cast<GLsizei>(n));
  return D3D_OK;
}

D3DDevice* CurrentDevice() {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  return g_liveDevices.empty() ? nullptr : g_liveDevices.back();
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the effect.

D3DDevice* GlLiveDevice(uint64_t generation) {
  for (D3DDevice* d : g_liveDevices)
    if (d->generation == generation) return d;
  return nullptr;
}

GlScope::GlScope(D3DDevice* d) : previous(nullptr), device(d) {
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
    MakeCurrent(LiveDevice(previous) ? previous : nullptr);
    t_current = previous;
  }
  g_deviceLock.unlock();
}

bool GlInjectFault(DeviceCall call) {
  DeviceFaults& f = g_deviceFaults;
  const uint32_t n = ++f.calls[call];
  if (f.failAt[call] == 0 || n < f.failAt[call]) return false;
  return f.failCount[call] == 0 || n - f.failAt[call] < f.failCount[call];
}

void GlTextureAddRef(D3DTexture* t) { ++t->refs; }

void GlTextureRelease(D3DTexture* t) {
  if (--t->refs > 0) return;
  D3DDevice* d = GlLiveDevice(t->generation);
  if (d) {
    GlScope scope(d);
    for (uint32_t u = 0; u < kGlUnits; ++u)
      if (d->boundTextures[u] == t->name) d->boundTextures[u] = ~0u;
    if (d->boundFramebuffer == t->framebuffer) d->boundFramebuffer = ~0u;
    DeleteGlNames(t);
  }
  // Without its device the names died with the context: only the record goes.
  delete t;
}

GLuint GlLinkProgram(D3DDevice* d, const std::string& fragment, std::string* log) {
  GLuint fs = CompileShader(GL_FRAGMENT_SHADER, fragment, log);
  if (!fs) return 0;
  GLuint p = glCreateProgram();
  glAttachShader(p, d->vertexShader);
  glAttachShader(p, fs);
  glBindAttribLocation(p, 0, "aPosition");
  glBindAttribLocation(p, 1, "aDiffuse");
  glBindAttribLocation(p, 2, "aUv");
  glLinkProgram(p);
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
  glGetIntegerv(GL_CURRENT_PROGRAM, &inUse);
  glUseProgram(p->name);
  static const char* const kUnits[kGlUnits][2] = {{"uTex0", "Samp1"}, {"uTex1", "Samp2"}, {"uTex2", ""}};
  for (uint32_t u = 0; u < kGlUnits; ++u) {
    for (const char* name : kUnits[u]) {
      if (!*name) continue;
      const GLint loc = glGetUniformLocation(p->name, name);
      if (loc >= 0) glUniform1i(loc, static_cast<GLint>(u));
    }
  }
  p->targetSize = glGetUniformLocation(p->name, "uTargetSize");
  p->textureFactor = glGetUniformLocation(p->name, "uTextureFactor");
  glUseProgram(static_cast<GLuint>(inUse));
}

int32_t GlSetTexture(D3DDevice* d, uint32_t stage, D3DTexture* t) {
  if (stage >= kGlStages) return D3DERR_INVALIDCALL;
  if (t && !Owned(d, t->generation)) return D3DERR_INVALIDCALL;
  if (t) GlTextureAddRef(t);
  if (d->textures[stage]) GlTextureRelease(d->textures[stage]);
  d->textures[stage] = t;
  return D3D_OK;
}

int32_t GlSetSamplerState(D3DDevice* d, uint32_t sampler, uint32_t type, uint32_t value) {
  if (sampler >= kGlSamplers || type >= kGlSamplerTypes) return D3DERR_INVALIDCALL;
  if (d->samplerStates[sampler][type] != value) {
    d->samplerStates[sampler][type] = value;
    if (sampler < kGlUnits) d->samplersDirty = 1;
  }
  return D3D_OK;
}

const DeviceApi* GlDeviceApi() {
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
    a.getBackBuffer = GetBackBuffer;
    a.createOffscreenPlainSurface = CreateOffscreenPlainSurface;
    a.createTexture = CreateTexture;
    a.createTextureFromFileInMemory = CreateTextureFromFileInMemory;
    a.releaseTexture = ReleaseTexture;
    a.getTextureDesc = GetTextureDesc;
    a.getSurfaceLevel = GetSurfaceLevel;
    a.releaseSurface = ReleaseSurface;
    a.getSurfaceDesc = GetSurfaceDesc;
    a.lockRect = LockRect;
    a.unlockRect = UnlockRect;
    a.updateSurface = UpdateSurface;
    a.loadSurfaceFromSurface = LoadSurfaceFromSurface;
    a.getRenderTargetData = GetRenderTargetData;
    a.setRenderTarget = SetRenderTarget;
    a.getRenderTarget = GetRenderTarget;
    a.clear = Clear;
    a.beginScene = BeginScene;
    a.endScene = EndScene;
    a.setFVF = SetFVF;
    a.createVertexDeclaration = CreateVertexDeclaration;
    a.setVertexDeclaration = SetVertexDeclaration;
    a.releaseVertexDeclaration = ReleaseVertexDeclaration;
    a.setTransform = SetTransform;
    a.getTransform = GetTransform;
    a.setRenderState = SetRenderState;
    a.getRenderState = GetRenderState;
    a.setSamplerState = SetSamplerStateEntry;
    a.getSamplerState = GetSamplerState;
    a.setTextureStageState = SetTextureStageState;
    a.getTextureStageState = GetTextureStageState;
    a.setTexture = SetTextureEntry;
    a.setPixelShader = SetPixelShader;
    a.drawPrimitiveUP = DrawPrimitiveUP;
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
