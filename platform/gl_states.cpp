// The device's states and what stands for the texture stages: render, sampler
// and stage states, transforms, declarations, blending and generated GLSL.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gl_device_internal.h"
#include "platform/gl_internal.h"

namespace {

// Joins pieces of GLSL (appending avoids a false alarm of GCC 12 about
// overlapping copies in chains of string additions).
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  // Each part is appended in order with std::string::append, so a part may be a std::string or a C
  // string.
  std::string r;
  (r.append(parts), ...);
  return r;
}

// The expression of one argument of stage `stage`.
std::string StageArg(uint32_t arg, uint32_t stage) {
  std::string base;
  // The low bits pick the source and the modifier bits then wrap it, replicate first and
  // complement second: TEXTURE with ALPHAREPLICATE and COMPLEMENT on stage 1 gives "(vec4(1.0) -
  // vec4(t1.a))". Any other source reads as zero.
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
  // The texel of this stage, read only by BLENDTEXTUREALPHA.
  const std::string t = Cat("t", std::to_string(stage));
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return Cat(a1, " * ", a2);
    case D3DTOP_MODULATE2X: return Cat(a1, " * ", a2, " * 2.0");
    case D3DTOP_MODULATE4X: return Cat(a1, " * ", a2, " * 4.0");
    case D3DTOP_ADD: return Cat(a1, " + ", a2);
    case D3DTOP_SUBTRACT: return Cat(a1, " - ", a2);
    // GLSL's mix(x, y, w) is x * (1 - w) + y * w, so with arg2 passed first the weight goes to
    // arg1: weight 0.25 gives arg1 * 0.25 + arg2 * 0.75.
    case D3DTOP_BLENDDIFFUSEALPHA: return Cat("mix(", a2, ", ", a1, ", vDiffuse.a)");
    case D3DTOP_BLENDTEXTUREALPHA: return Cat("mix(", a2, ", ", a1, ", ", t, ".a)");
    case D3DTOP_BLENDFACTORALPHA: return Cat("mix(", a2, ", ", a1, ", uTextureFactor.a)");
    case D3DTOP_BLENDCURRENTALPHA: return Cat("(", a1, " * cur.a + ", a2, " * (1.0 - cur.a))");
    // Any other operation leaves the running colour unchanged.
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
  // ADD and the doubled or quadrupled products can pass 1, and SUBTRACT can fall below 0, so those
  // stages get a clamp in StageSource.
  return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2 || op == D3DTOP_MODULATE;
}

// The operations StageOp turns into GLSL, plus DISABLE; SetTextureStageState refuses any other
// colour or alpha operation.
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

// Six entries per stage for stages 0 to 2, 18 in all. Stopping at the first disabled colour
// operation leaves the rest zero, so states left in later stages do not make distinct keys: stage
// 0 MODULATE and stage 1 DISABLE give entries 6 to 17 as zero whatever stage 2 holds.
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

// The running colour cur starts as the vertex diffuse; each stage samples its own texture into
// t<n> and replaces cur. A zero colour operation marks the end of the stages StageKey kept.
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
    // A disabled alpha operation keeps the alpha of the previous stage's cur.
    const std::string alpha = k[3] == D3DTOP_DISABLE ? std::string("cur")
                                                     : StageOp(k[3], StageArg(k[4], st), StageArg(k[5], st), st);
    // A clamp is emitted only when the operation can leave 0..1: ADD of 0.7 and 0.6 gives 1.3,
    // written out as 1.0.
    const bool colourInRange = StageOpKeepsRange(k[0]);
    const bool alphaInRange = k[3] == D3DTOP_DISABLE || StageOpKeepsRange(k[3]);
    s.append(colourInRange ? Cat("  {\n    vec3 c = (", colour, ").rgb;\n")
                           : Cat("  {\n    vec3 c = clamp((", colour, ").rgb, 0.0, 1.0);\n"));
    s.append(alphaInRange ? Cat("    float a = (", alpha, ").a;\n")
                          : Cat("    float a = clamp((", alpha, ").a, 0.0, 1.0);\n"));
    // Colour and alpha are both computed from the old cur before it is overwritten, so an alpha
    // argument of CURRENT reads the previous stage; the braces keep c and a local to each stage.
    s.append("    cur = vec4(c, a);\n  }\n");
  }
  s.append("  fragColor = cur;\n}\n");
  return s;
}

// GL_INVALID_ENUM is the marker for a factor with no GL equivalent; BlendStateValid and ApplyBlend
// test for it.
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

}  // namespace

// Render states not set below stay zero; the texture factor starts opaque white.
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
  // Every sampler set starts wrapping and point-sampled; index 3 is the W address mode.
  for (auto& s : d->samplerStates) {
    std::memset(s, 0, sizeof s);
    s[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    s[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    s[3] = D3DTADDRESS_WRAP;  // ADDRESSW
    s[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
  }
  // Stage 0 modulates its texture with the diffuse colour and takes the texture's alpha; every
  // later stage starts disabled, so StageKey stops after stage 0.
  for (uint32_t st = 0; st < kGlStages; ++st) {
    uint32_t* s = d->stageStates[st];
    std::memset(s, 0, sizeof d->stageStates[st]);
    s[D3DTSS_COLOROP] = st == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    s[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
    s[D3DTSS_COLORARG2] = D3DTA_CURRENT;
    s[D3DTSS_ALPHAOP] = st == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    s[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    s[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    // Each stage reads the texture-coordinate set of its own number.
    s[11] = st;  // TEXCOORDINDEX
  }
  // Each of world, view and projection starts as the identity.
  for (auto& m : d->transforms) {
    std::memset(&m, 0, sizeof m);
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  }
  // The GL state may no longer match the cached values, so the next ApplySamplers and ApplyBlend
  // reissue their calls.
  d->samplersDirty = 1;
  d->blendApplied = 0;
}

// Programs are kept per key, failures included: a link that fails is stored with name 0, so the
// same states return nullptr at once instead of compiling again on every draw.
GlProgram* StageProgram(D3DDevice* d) {
  const GlStageKey key = StageKey(d);
  auto it = d->stagePrograms.find(key);
  if (it != d->stagePrograms.end()) return it->second.name ? &it->second : nullptr;
  GlProgram p;
  p.name = GlLinkProgram(d, StageSource(key), nullptr);
  if (p.name) GlPrepareProgram(&p);
  // std::map nodes do not move on later inserts, so the pointer returned stays valid while the
  // entry is kept.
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
  // Each set gives stage 0 and stage 1; kDisable in stage 1 ends the key after stage 0.
  const Stage sets[][2] = {{s0Normal, kDisable}, {s0Add, kDisable},     {s0Sel, kDisable},   {s0Sel, s1Blend},
                           {s0SelB, s1Blend},    {s0SelB, s1Factor},    {s0Diffuse, kDisable}};
  // The first kGlUnits stages are saved, covering the two the loop writes, and put back afterwards
  // so the caller's stage states are unchanged.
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
    // The result is not needed here: the program, or its failure, is now in stagePrograms.
    StageProgram(d);
  }
  std::memcpy(d->stageStates, saved, sizeof saved);
}

// Only units 0 to 2 reach GL. GlSetSamplerState marks them dirty only on a real change to one of
// those sets, so an unchanged device costs no GL calls.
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
    // POINT and NONE sample nearest, everything else linear; the mip filter is not passed on, so
    // minification never selects mip levels.
    auto filter = [](uint32_t f) -> GLint { return f == D3DTEXF_POINT || f == D3DTEXF_NONE ? GL_NEAREST : GL_LINEAR; };
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_WRAP_S, wrap(s[D3DSAMP_ADDRESSU]));
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_WRAP_T, wrap(s[D3DSAMP_ADDRESSV]));
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_MAG_FILTER, filter(s[D3DSAMP_MAGFILTER]));
    glSamplerParameteri(d->samplers[u], GL_TEXTURE_MIN_FILTER, filter(s[D3DSAMP_MINFILTER]));
  }
  d->samplersDirty = 0;
}

// Dither is compared with its own cache, which starts at ~0u so the first call always sets it.
bool ApplyBlend(D3DDevice* d) {
  const uint32_t enable = d->renderStates[D3DRS_ALPHABLENDENABLE] ? 1 : 0;
  const uint32_t src = d->renderStates[D3DRS_SRCBLEND], dst = d->renderStates[D3DRS_DESTBLEND];
  const uint32_t op = d->renderStates[D3DRS_BLENDOP];
  const uint32_t dither = d->renderStates[D3DRS_DITHERENABLE] ? 1 : 0;
  if (dither != d->dither) {
    if (dither) glEnable(GL_DITHER); else glDisable(GL_DITHER);
    d->dither = dither;
  }
  // When nothing differs from the last applied blend, no GL call is made.
  if (d->blendApplied && enable == d->blendEnable && src == d->blendSource && dst == d->blendDest &&
      op == d->blendOp)
    return true;
  if (enable) {
    const GLenum s = BlendFactor(src), t = BlendFactor(dst), e = BlendEquation(op);
    // A failure returns before the cache is updated, so the next call tries again.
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

// A stage with no texture, or one whose GL name is 0, reads nullTexture; only units whose name
// changed are rebound.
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
  // Unit 0 is left active after any rebinding.
  if (changed) glActiveTexture(GL_TEXTURE0);
}

namespace {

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
  // Elements are read up to the one whose stream is 0xFF, which is not copied, and at most 64.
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

// Only world, view and projection are kept; any other state gives -1, which the callers refuse.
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

// Blend values with no GL equivalent are refused when set, before they can make ApplyBlend fail at
// draw time.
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
  // Only the operations are checked; arguments are stored as given, and StageArg reads an unknown
  // source as zero.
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

// The injector counts this entry only; GlSetTexture itself, which the effect also calls, never
// consults it.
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

// Only null is accepted: it drops an effect pass's program, so draws return to the stage programs.
int32_t SetPixelShader(D3DDevice* d, void* shader) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || shader) return D3DERR_INVALIDCALL;
  d->pixelShader = nullptr;
  d->pixelShaderEffect = nullptr;
  return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the effect.

int32_t GlSetTexture(D3DDevice* d, uint32_t stage, D3DTexture* t) {
  // No lock is taken here; the callers hold it, through SetTextureEntry's guard or the effect's
  // GlScope.
  if (stage >= kGlStages) return D3DERR_INVALIDCALL;
  if (t && !Owned(d, t->generation)) return D3DERR_INVALIDCALL;
  // The new texture gains its reference before the old one loses its own, so setting the texture a
  // stage already holds never drops its count to zero in between.
  if (t) GlTextureAddRef(t);
  if (d->textures[stage]) GlTextureRelease(d->textures[stage]);
  d->textures[stage] = t;
  return D3D_OK;
}

// Sets past kGlUnits are stored but never reach GL; only a real change to a set that does marks
// the samplers dirty.
int32_t GlSetSamplerState(D3DDevice* d, uint32_t sampler, uint32_t type, uint32_t value) {
  if (sampler >= kGlSamplers || type >= kGlSamplerTypes) return D3DERR_INVALIDCALL;
  if (d->samplerStates[sampler][type] != value) {
    d->samplerStates[sampler][type] = value;
    if (sampler < kGlUnits) d->samplersDirty = 1;
  }
  return D3D_OK;
}

// The state entries of the device's table; the effect shares GlSetTexture and GlSetSamplerState
// directly instead of going through them.
void GlFillStateEntries(DeviceApi* a) {
  a->setFVF = SetFVF;
  a->createVertexDeclaration = CreateVertexDeclaration;
  a->setVertexDeclaration = SetVertexDeclaration;
  a->releaseVertexDeclaration = ReleaseVertexDeclaration;
  a->setTransform = SetTransform;
  a->getTransform = GetTransform;
  a->setRenderState = SetRenderState;
  a->getRenderState = GetRenderState;
  a->setSamplerState = SetSamplerStateEntry;
  a->getSamplerState = GetSamplerState;
  a->setTextureStageState = SetTextureStageState;
  a->getTextureStageState = GetTextureStageState;
  a->setTexture = SetTextureEntry;
  a->setPixelShader = SetPixelShader;
}
