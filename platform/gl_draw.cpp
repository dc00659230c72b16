// Drawing on the device: render targets and the read-back of one, clears,
// scenes and the drawing of vertices through the states in force.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/gl_device_internal.h"
#include "platform/gl_internal.h"

namespace {

// Above 2^24 a float can no longer hold every integer, so larger pixel positions are refused.
constexpr float kCoordinateLimit = 16777216.0f;  // 2^24 pixels

void BindFramebuffer(D3DDevice* d, GLuint fb) {
  // The cache covers only the draw binding. The read binding is set and reset separately in
  // GetRenderTargetData, so the cache stays valid.
  if (d->boundFramebuffer == fb) return;
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb);
  d->boundFramebuffer = fb;
}

int32_t GetRenderTargetData(D3DDevice* d, D3DSurface* rt, D3DSurface* dst) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || !rt || !dst || !Owned(d, rt->generation) || !Owned(d, dst->generation))
    return D3DERR_INVALIDCALL;
  // The read-back needs a render-target level surface and an unlocked memory surface of the same
  // size. Both must belong to this device.
  if (rt->kind != SURFACE_LEVEL || !(rt->texture->usage & D3DUSAGE_RENDERTARGET) || dst->kind != SURFACE_MEMORY ||
      dst->locked || rt->width != dst->width || rt->height != dst->height)
    return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_GET_RENDER_TARGET_DATA)) return D3DERR_INVALIDCALL;
  if (d->lost) return D3DERR_DEVICELOST;
  GlScope scope(d);
  if (!EnsureFramebuffer(d, rt->texture)) return D3DERR_INVALIDCALL;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, rt->texture->framebuffer);
  // The row length is given in pixels: a pitch of 2560 bytes gives 640 four-byte pixels per row.
  // It is reset to 0 afterwards so that later reads are tightly packed.
  glPixelStorei(GL_PACK_ROW_LENGTH, dst->pitch / 4);
  // GL row 0 is the row that the vertex shader and Clear treat as y = 0, so memory rows come out
  // in the order they were addressed.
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
  // The reference is added before the old one is released, so setting the current target again
  // never drops its count to zero in between.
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
  // The viewport is only reset when the framebuffer changes, since each framebuffer belongs to one
  // texture of fixed size.
  if (d->boundFramebuffer != t->framebuffer) {
    BindFramebuffer(d, t->framebuffer);
    glViewport(0, 0, static_cast<GLsizei>(t->width), static_cast<GLsizei>(t->height));
  }
  return true;
}

// The depth value and stencil value are accepted but unused, since contexts are made without depth
// or stencil buffers; without D3DCLEAR_TARGET the call does nothing and succeeds.
int32_t Clear(D3DDevice* d, uint32_t count, const D3DRect* rects, uint32_t flags, uint32_t colour, float, uint32_t) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || (count > 0 && !rects)) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_CLEAR)) return D3DERR_INVALIDCALL;
  if (d->lost) return D3DERR_DEVICELOST;
  if (!(flags & D3DCLEAR_TARGET)) return D3D_OK;
  GlScope scope(d);
  if (!BindTarget(d)) return D3DERR_INVALIDCALL;
  // The colour is packed ARGB: 0x80FF0000 clears to r 1, g 0, b 0 and a 128 / 255, about 0.502.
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
    // Each rectangle is clipped to the target, and empty results are skipped. top is used directly
    // as the scissor y, matching the unflipped rows of the vertex shader.
    const int32_t l = std::clamp(rects[i].left, 0, w), r = std::clamp(rects[i].right, 0, w);
    const int32_t t = std::clamp(rects[i].top, 0, h), b = std::clamp(rects[i].bottom, 0, h);
    if (r <= l || b <= t) continue;
    glScissor(l, t, r - l, b - t);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // The scissor test is turned off again, as InitDeviceObjects left it, so later draws are not
  // clipped.
  glDisable(GL_SCISSOR_TEST);
  return D3D_OK;
}

int32_t BeginScene(D3DDevice* d) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  // Scenes cannot nest; a second BeginScene without EndScene is rejected.
  if (!LiveDevice(d) || d->inScene) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_BEGIN_SCENE)) return D3DERR_INVALIDCALL;
  d->inScene = 1;
  // Counts frames in the shared fault record.
  ++g_deviceFaults.frames;
  return D3D_OK;
}

int32_t EndScene(D3DDevice* d) {
  std::lock_guard<std::recursive_mutex> g(g_deviceLock);
  if (!LiveDevice(d) || !d->inScene) return D3DERR_INVALIDCALL;
  d->inScene = 0;
  return D3D_OK;
}

// A list needs 3 vertices per triangle; a strip or fan needs 2 more than its triangle count, so 2
// strip triangles use 4 vertices. Any other type gives 0, which DrawPrimitiveUP rejects.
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
  // 65536 primitives caps a list at 196608 vertices; the byte check against the stream buffer
  // comes later.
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
  // A set pixel shader takes precedence over the program made from the stage states.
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
  // Uniforms are only sent when they differ from the program's cached values; the cache is per
  // program because uniforms live in the program.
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
  // A draw bigger than the whole buffer cannot fit even after wrapping.
  if (bytes > d->vertexBufferSize) return D3DERR_INVALIDCALL;
  GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT;
  // When the draw does not fit in the rest of the buffer, writing restarts at 0 and the whole
  // buffer is invalidated, so GL gives fresh storage instead of waiting for draws still reading
  // the old data. With 1048572 bytes, 1048000 used and a 1000-byte draw, the draw goes to offset
  // 0.
  if (d->vertexBufferUsed + bytes > d->vertexBufferSize) {
    d->vertexBufferUsed = 0;
    access = GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT;
  }
  void* dst = glMapBufferRange(GL_ARRAY_BUFFER, d->vertexBufferUsed, bytes, access);
  if (!dst) return D3DERR_INVALIDCALL;
  std::memcpy(dst, data, bytes);
  glUnmapBuffer(GL_ARRAY_BUFFER);
  // vertexBufferUsed only ever grows by whole vertices, so this division is exact.
  const GLint first = static_cast<GLint>(d->vertexBufferUsed / sizeof(LayerVertex));
  d->vertexBufferUsed += bytes;
  const GLenum mode = type == D3DPT_TRIANGLELIST ? GL_TRIANGLES
                      : type == D3DPT_TRIANGLEFAN ? GL_TRIANGLE_FAN
                                                  : GL_TRIANGLE_STRIP;
  glDrawArrays(mode, first, static_cast<GLsizei>(n));
  return D3D_OK;
}

}  // namespace

void GlFillDrawEntries(DeviceApi* a) {
  a->getRenderTargetData = GetRenderTargetData;
  a->setRenderTarget = SetRenderTarget;
  a->getRenderTarget = GetRenderTarget;
  a->clear = Clear;
  a->beginScene = BeginScene;
  a->endScene = EndScene;
  a->drawPrimitiveUP = DrawPrimitiveUP;
}
