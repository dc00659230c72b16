// The effect: a description in text (techniques, parameters, samplers and
// passes whose pixel programs are GLSL) compiled into one GL program per
// pass on the device's context, with parameters addressed by name as D3DX
// addresses them. The program carries one description of its own: technique
// KT_ShaderTest1 with the cross-fade pass Pass0 and the mask pass Pass1.
//
// Description lines:
//   technique <name>
//   float <name>                     a float parameter, initially 0
//   texture <name> <sampler>         a texture parameter read through the
//                                    sampler of that name (unit 0, 1, ...)
//   pass <name>                      the GLSL lines up to the next "pass"
//                                    are the pass's main function
// Pass bodies read the texture-coordinate pair 0 as vUv, the samplers and
// the float parameters by their names, and write fragColor.
#include "platform/gl_effect.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/gl_internal.h"

namespace {

const char kBuiltinEffect[] = R"(technique KT_ShaderTest1
texture KT_Texture1 Samp1
texture KT_Texture2 Samp2
float KT_AlphaVal
float KT_FadeVal
float KT_FadeVal2
float KT_Weighting
pass Pass0
void main() {
  vec4 t1 = texture(Samp1, vUv);
  vec4 t2 = texture(Samp2, vUv);
  vec4 c = t1 * (1.0 - KT_FadeVal) + t2 * KT_FadeVal;
  c.a = c.a * KT_AlphaVal;
  fragColor = Weighted(c);
}
pass Pass1
void main() {
  vec4 t1 = texture(Samp1, vUv);
  vec4 t2 = texture(Samp2, vUv);
  float k = clamp((KT_FadeVal - 0.5 * t2.r) * KT_FadeVal2, 0.0, 1.0);
  fragColor = Weighted(vec4(t1.rgb, t1.a * k * KT_AlphaVal));
}
)";

// What every pass program starts with. Weighted() finishes the output for
// the blend that follows: unchanged, colour times alpha, or colour times
// alpha plus one minus alpha (KT_Weighting 0, 1, 2), so that blends that
// do not read the source alpha still see it.
const char kPrelude[] = R"(#version 330 core
in vec4 vDiffuse;
in vec2 vUv;
out vec4 fragColor;
)";

const char kWeighted[] = R"(vec4 Weighted(vec4 c) {
  vec4 r = clamp(c, 0.0, 1.0);
  if (KT_Weighting > 1.5) return vec4(r.rgb * r.a + (1.0 - r.a), r.a);
  if (KT_Weighting > 0.5) return vec4(r.rgb * r.a, r.a);
  return r;
}
)";

struct Parameter {
  std::string name;
  int32_t texture = 0;       // a texture parameter
  std::string sampler;       // its sampler
  uint32_t unit = 0;         // the stage its sampler reads
  float value = 0.0f;
  D3DTexture* bound = nullptr;  // holds a reference
};

}  // namespace

struct D3DEffect {
  D3DEffect() { ++g_deviceLive.effects; }
  ~D3DEffect() { --g_deviceLive.effects; }
  D3DEffect(const D3DEffect&) = delete;
  D3DEffect& operator=(const D3DEffect&) = delete;
  uint64_t generation = 0;
  std::string technique;
  std::vector<Parameter> parameters;
  std::vector<std::string> passNames;
  std::vector<GlProgram> passes;
  std::vector<std::vector<GLint>> locations;  // per pass, per parameter
  int32_t techniqueSet = 0;
  int32_t begun = 0;
  int32_t activePass = -1;
  int32_t dirty = 1;
  uint32_t savedSamplers[2][kGlSamplerTypes]{};
  D3DTexture* savedTextures[2]{};  // hold references
  GlProgram* savedShader = nullptr;
  D3DEffect* savedShaderEffect = nullptr;
};

namespace {

Parameter* FindParameter(D3DEffect* e, D3DXHandle name) {
  if (!name) return nullptr;
  for (auto& p : e->parameters)
    if (p.name == name) return &p;
  return nullptr;
}

D3DDevice* DeviceOf(D3DEffect* e) { return e ? GlLiveDevice(e->generation) : nullptr; }

bool Parse(const std::string& text, D3DEffect* e, std::vector<std::string>* bodies) {
  std::istringstream in(text);
  std::string line;
  uint32_t units = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (!bodies->empty() && word != "pass") {
      bodies->back().append(line);
      bodies->back().push_back('\n');
      continue;
    }
    if (word.empty()) continue;
    std::string name, extra;
    words >> name >> extra;
    if (word == "technique" && !name.empty()) {
      e->technique = name;
    } else if (word == "float" && !name.empty()) {
      Parameter p;
      p.name = name;
      e->parameters.push_back(p);
    } else if (word == "texture" && !name.empty() && !extra.empty()) {
      Parameter p;
      p.name = name;
      p.texture = 1;
      p.sampler = extra;
      p.unit = units++;
      if (p.unit >= 2) return false;
      e->parameters.push_back(p);
    } else if (word == "pass" && !name.empty()) {
      e->passNames.push_back(name);
      bodies->push_back({});
    } else {
      return false;
    }
  }
  return !e->technique.empty() && !e->passNames.empty();
}

std::string PassSource(const D3DEffect* e, const std::string& body) {
  std::string s = kPrelude;
  for (const auto& p : e->parameters) {
    s.append(p.texture ? "uniform sampler2D " : "uniform float ");
    s.append(p.texture ? p.sampler : p.name);
    s.append(";\n");
  }
  bool hasWeighting = false;
  for (const auto& p : e->parameters) hasWeighting |= !p.texture && p.name == "KT_Weighting";
  if (hasWeighting) s.append(kWeighted);
  s.append(body);
  return s;
}

void FreePrograms(D3DEffect* e) {
  for (auto& p : e->passes)
    if (p.name) glDeleteProgram(p.name);
  e->passes.clear();
  e->locations.clear();
}

}  // namespace

const char* GlBuiltinEffect(uint32_t* size) {
  if (size) *size = static_cast<uint32_t>(sizeof kBuiltinEffect - 1);
  return kBuiltinEffect;
}

int32_t GlCreateEffect(D3DDevice* device, const void* description, uint32_t size, uint32_t, D3DEffect** out) {
  if (!out) return D3DERR_INVALIDCALL;
  *out = nullptr;
  if (!description || size == 0) return D3DERR_INVALIDCALL;
  GlScope scope(device);
  if (!GlLiveDevice(device ? device->generation : 0)) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_CREATE_EFFECT)) return D3DERR_INVALIDCALL;
  auto* e = new D3DEffect;
  e->generation = device->generation;
  std::vector<std::string> bodies;
  if (!Parse(std::string(static_cast<const char*>(description), size), e, &bodies)) {
    delete e;
    return D3DERR_INVALIDCALL;
  }
  for (const auto& body : bodies) {
    GlProgram p;
    p.name = GlLinkProgram(device, PassSource(e, body), nullptr);
    if (!p.name) {
      FreePrograms(e);
      delete e;
      return D3DERR_INVALIDCALL;
    }
    GlPrepareProgram(&p);
    std::vector<GLint> locs;
    for (const auto& param : e->parameters)
      locs.push_back(param.texture ? -1 : glGetUniformLocation(p.name, param.name.c_str()));
    e->passes.push_back(p);
    e->locations.push_back(std::move(locs));
  }
  *out = e;
  return D3D_OK;
}

void GlEffectDeviceGone(D3DEffect* e) {
  // The programs died with the context: forget their names.
  for (auto& p : e->passes) p.name = 0;
}

void GlReleaseEffect(D3DEffect* e) {
  if (!e) return;
  D3DDevice* d = DeviceOf(e);
  if (d) {
    GlScope scope(d);
    if (d->pixelShaderEffect == e) {
      d->pixelShader = nullptr;
      d->pixelShaderEffect = nullptr;
    }
    if (d->boundProgram != ~0u) d->boundProgram = ~0u;
    FreePrograms(e);
  }
  for (auto& p : e->parameters)
    if (p.bound) GlTextureRelease(p.bound);
  for (auto* t : e->savedTextures)
    if (t) GlTextureRelease(t);
  delete e;
}

D3DXHandle GlGetTechniqueByName(D3DEffect* e, const char* name) {
  D3DDevice* d = DeviceOf(e);
  if (!d || !name) return nullptr;
  GlScope scope(d);
  if (GlInjectFault(DEVCALL_FIND_TECHNIQUE)) return nullptr;
  return e->technique == name ? e->technique.c_str() : nullptr;
}

int32_t GlSetTechnique(D3DEffect* e, D3DXHandle technique) {
  D3DDevice* d = DeviceOf(e);
  if (!d || !technique) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  if (GlInjectFault(DEVCALL_SET_TECHNIQUE)) return D3DERR_INVALIDCALL;
  if (e->technique != technique) return D3DERR_INVALIDCALL;
  e->techniqueSet = 1;
  return D3D_OK;
}

int32_t GlEffectBegin(D3DEffect* e, uint32_t* passes, uint32_t) {
  D3DDevice* d = DeviceOf(e);
  if (!d || !e->techniqueSet || e->begun) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  if (passes) *passes = static_cast<uint32_t>(e->passes.size());
  for (uint32_t s = 0; s < 2; ++s) {
    std::memcpy(e->savedSamplers[s], d->samplerStates[s], sizeof e->savedSamplers[s]);
    e->savedTextures[s] = d->textures[s];
    if (e->savedTextures[s]) GlTextureAddRef(e->savedTextures[s]);
  }
  e->savedShader = d->pixelShader;
  e->savedShaderEffect = d->pixelShaderEffect;
  e->begun = 1;
  e->activePass = -1;
  return D3D_OK;
}

// Binds the textures of the texture parameters to their stages.
void BindParameterTextures(D3DEffect* e, D3DDevice* d) {
  for (const auto& p : e->parameters)
    if (p.texture) GlSetTexture(d, p.unit, p.bound);
}

int32_t GlEffectBeginPass(D3DEffect* e, uint32_t pass) {
  D3DDevice* d = DeviceOf(e);
  if (!d) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  if (GlInjectFault(DEVCALL_BEGIN_PASS)) return D3DERR_INVALIDCALL;
  if (!e->begun || e->activePass >= 0 || pass >= e->passes.size() || !e->passes[pass].name)
    return D3DERR_INVALIDCALL;
  e->activePass = static_cast<int32_t>(pass);
  // The samplers of the pass: bilinear, clamped at the edges.
  for (uint32_t s = 0; s < 2; ++s) {
    GlSetSamplerState(d, s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    GlSetSamplerState(d, s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    GlSetSamplerState(d, s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    GlSetSamplerState(d, s, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    GlSetSamplerState(d, s, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
  }
  BindParameterTextures(e, d);
  d->pixelShader = &e->passes[pass];
  d->pixelShaderEffect = e;
  e->dirty = 1;
  return D3D_OK;
}

int32_t GlEffectCommitChanges(D3DEffect* e) {
  D3DDevice* d = DeviceOf(e);
  if (!d || e->activePass < 0) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  BindParameterTextures(e, d);
  e->dirty = 1;
  return D3D_OK;
}

void GlEffectApplyUniforms(D3DEffect* e) {
  if (!e->dirty || e->activePass < 0) return;
  const auto& locs = e->locations[static_cast<size_t>(e->activePass)];
  for (size_t i = 0; i < e->parameters.size(); ++i)
    if (locs[i] >= 0) glUniform1f(locs[i], e->parameters[i].value);
  e->dirty = 0;
}

int32_t GlEffectEndPass(D3DEffect* e) {
  D3DDevice* d = DeviceOf(e);
  if (!d || e->activePass < 0) return D3DERR_INVALIDCALL;
  // The pass's program stays the device's pixel program, as a pass's shader
  // does, until the next SetPixelShader or End; only its uniforms stop
  // following the parameters.
  e->activePass = -1;
  return D3D_OK;
}

int32_t GlEffectEnd(D3DEffect* e) {
  D3DDevice* d = DeviceOf(e);
  if (!d || !e->begun) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  for (uint32_t s = 0; s < 2; ++s) {
    for (uint32_t t = 0; t < kGlSamplerTypes; ++t) GlSetSamplerState(d, s, t, e->savedSamplers[s][t]);
    GlSetTexture(d, s, e->savedTextures[s]);
    if (e->savedTextures[s]) GlTextureRelease(e->savedTextures[s]);
    e->savedTextures[s] = nullptr;
  }
  d->pixelShader = e->savedShader;
  d->pixelShaderEffect = e->savedShaderEffect;
  e->begun = 0;
  e->activePass = -1;
  return D3D_OK;
}

int32_t GlEffectSetFloat(D3DEffect* e, D3DXHandle name, float value) {
  D3DDevice* d = DeviceOf(e);
  if (!d) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  Parameter* p = FindParameter(e, name);
  if (!p || p->texture) return D3DERR_INVALIDCALL;
  p->value = value;
  return D3D_OK;
}

int32_t GlEffectGetFloat(D3DEffect* e, D3DXHandle name, float* value) {
  D3DDevice* d = DeviceOf(e);
  if (!d || !value) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  Parameter* p = FindParameter(e, name);
  if (!p || p->texture) return D3DERR_INVALIDCALL;
  *value = p->value;
  return D3D_OK;
}

int32_t GlEffectSetTexture(D3DEffect* e, D3DXHandle name, D3DTexture* texture) {
  D3DDevice* d = DeviceOf(e);
  if (!d) return D3DERR_INVALIDCALL;
  GlScope scope(d);
  Parameter* p = FindParameter(e, name);
  if (!p || !p->texture) return D3DERR_INVALIDCALL;
  if (texture && texture->generation != e->generation) return D3DERR_INVALIDCALL;
  if (texture) GlTextureAddRef(texture);
  if (p->bound) GlTextureRelease(p->bound);
  p->bound = texture;
  return D3D_OK;
}
