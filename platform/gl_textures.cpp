// The device's textures and surfaces: GL textures and their framebuffers,
// memory surfaces, locks, and the uploads of pixels into textures.
#include "platform/gl_device.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/gl_device_internal.h"
#include "platform/gl_internal.h"

namespace {

// The three formats NewTexture accepts. Any other format makes texture creation fail with
// D3DERR_INVALIDCALL before any GL call.
bool FormatKnown(uint32_t format) {
  return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_A4R4G4B4;
}

// Rounds a 0..255 channel to the nearest 0..15 step. For example, 128 gives (1920+127)/255 = 8,
// 255 gives 3952/255 = 15, and 0 gives 0.
inline uint32_t To4(int32_t v) { return static_cast<uint32_t>((v * 15 + 127) / 255); }

}  // namespace

// ---------------------------------------------------------------------------
// The 4-bit conversion.

void ConvertTo4444(const uint8_t* src, int32_t pitch, uint32_t width, uint32_t height, bool dither,
                   std::vector<uint16_t>* out) {
  // One uint16_t per pixel, packed with no row padding, so callers upload the result with a row
  // length equal to width.
  out->assign(static_cast<size_t>(width) * height, 0);
  if (!dither) {
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* p = src + static_cast<size_t>(y) * pitch;
      // Byte k of each source pixel goes to nibble k. With GL_BGRA and
      // GL_UNSIGNED_SHORT_4_4_4_4_REV, the lowest nibble is read as blue, matching the byte order
      // of an A8R8G8B8 pixel in memory.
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
  // Error diffusion with the 7/3/5/1 weights, which sum to 16. That is why the error buffers hold
  // sixteenths. Column x lives at index (x+1)*4, so the x-1 and x+1 neighbours of the edge pixels
  // land in the padding columns and are ignored.
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* p = src + static_cast<size_t>(y) * pitch;
    // After the swap, next holds the errors of the row before last, so it must be zeroed before it
    // collects this row's spread.
    std::fill(next.begin(), next.end(), 0);
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t packed = 0;
      for (uint32_t c = 0; c < 4; ++c) {
        const size_t i = static_cast<size_t>(x + 1) * 4 + c;
        // (cur[i]+8)>>4 turns the sum of sixteenths into a whole-step correction, rounding to
        // nearest. The clamp keeps To4 within 0..255.
        const int32_t v = std::clamp(p[x * 4 + c] + ((cur[i] + 8) >> 4), 0, 255);
        const uint32_t q = To4(v);
        // q*17 maps the 4-bit level back to 0..255, since 15*17 = 255. For example, v = 128 gives
        // q = 8 and e = 128-136 = -8. That adds -56 to the right neighbour, which reads back as
        // (-56+8)>>4 = -3.
        const int32_t e = v - static_cast<int32_t>(q * 17);
        // The right neighbour is still in this row, so its share goes into cur. For the last
        // column, it falls into the padding column.
        cur[i + 4] += e * 7;
        next[i - 4] += e * 3;
        next[i] += e * 5;
        next[i + 4] += e * 1;
        packed |= q << (c * 4);
      }
      (*out)[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(packed);
    }
    // The errors gathered for the row below become the incoming errors of the next iteration.
    cur.swap(next);
  }
}

// Creates the texture's framebuffer once and caches it in t->framebuffer, so later calls return
// true at once. The device's cached binding is marked unknown (~0u) because this function binds
// and then unbinds 0. On an incomplete framebuffer the name is deleted and zeroed, so a later call
// tries again.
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
  // Drains stale errors so that the check after glTexImage2D reflects only this texture's calls.
  while (glGetError() != GL_NO_ERROR) {
  }
  // Works on unit kGlUnits, which lies outside the units tracked in boundTextures, so the device's
  // cached per-unit bindings stay valid.
  glActiveTexture(GL_TEXTURE0 + kGlUnits);
  glGenTextures(1, &t->name);
  glBindTexture(GL_TEXTURE_2D, t->name);
  // With a single level and non-mipmap filters, the texture is complete without mipmaps.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // A null data pointer only allocates storage with undefined contents, which is why the clear
  // below is needed. X8R8G8B8 uses GL_RGBA8 as well.
  if (t->format == D3DFMT_A4R4G4B4)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA4, static_cast<GLsizei>(t->width), static_cast<GLsizei>(t->height), 0,
                 GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, nullptr);
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(t->width), static_cast<GLsizei>(t->height), 0,
                 GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  // Catches allocation failures such as an oversized or out-of-memory texture. No framebuffer
  // exists yet, so only the texture name is freed.
  if (glGetError() != GL_NO_ERROR) {
    glDeleteTextures(1, &t->name);
    t->name = 0;
    return false;
  }
  // Contents 0: cleared through a framebuffer (the target's own, or the
  // device's spare one).
  GLuint fb = 0;
  // Render targets get their own cached framebuffer. Other textures are attached to the spare one
  // only for the clear and detached again below, so the spare never keeps a texture attached.
  if (t->usage & D3DUSAGE_RENDERTARGET) {
    // On this failure t->name is still set. NewTexture's DeleteGlNames frees it.
    if (!EnsureFramebuffer(d, t)) return false;
    fb = t->framebuffer;
  } else {
    fb = d->clearFramebuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, fb);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t->name, 0);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, fb);
  // glClear honours the scissor box, so the scissor test is disabled for the clear to cover the
  // whole texture.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  if (fb == d->clearFramebuffer) glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The binding changed behind the device's cache, so it is marked unknown.
  d->boundFramebuffer = ~0u;
  // Errors raised by the clear path also count as failure.
  return glGetError() == GL_NO_ERROR;
}

namespace {

// rowTexels is the source row length in texels: pitch/4 for surface memory, or the width for
// buffers packed tightly. The unpack alignment matches the 2-byte or 4-byte texel size. Row length
// is reset to 0 so that it does not carry over into other uploads.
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
  // Skips names that are zero and zeroes both afterwards, so a second call does nothing.
  if (t->framebuffer) glDeleteFramebuffers(1, &t->framebuffer);
  if (t->name) glDeleteTextures(1, &t->name);
  t->framebuffer = 0;
  t->name = 0;
}

}  // namespace

// The surface views level 0 and holds a texture reference. ReleaseSurface drops that reference
// when the surface's own count reaches zero.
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

namespace {

// Only swap chain 0, buffer 0 and the mono type are served. Each call returns a new surface object
// that references the back-buffer texture.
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
  // Rows are padded to a multiple of 64 bytes. For example, width 10 gives 40 bytes, rounded up to
  // 64, and width 100 gives 400, rounded up to 448.
  const int32_t pitch = static_cast<int32_t>((width * 4 + 63) / 64 * 64);
  auto* s = new D3DSurface;
  s->generation = d->generation;
  s->kind = SURFACE_MEMORY;
  s->width = width;
  s->height = height;
  s->format = format;
  s->pitch = pitch;
  // The nothrow array new with () zero-fills the memory. On a null result the half-built surface
  // is deleted and an out-of-memory result is returned.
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
  // A zero maxTextureSize falls back to an 8192 limit.
  const uint32_t limit = d->maxTextureSize ? d->maxTextureSize : 8192;
  // Render targets are accepted only in D3DPOOL_DEFAULT.
  if (width == 0 || height == 0 || width > limit || height > limit || !FormatKnown(format) ||
      (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED) ||
      ((usage & D3DUSAGE_RENDERTARGET) && pool != D3DPOOL_DEFAULT))
    return D3DERR_INVALIDCALL;
  auto* t = new D3DTexture;
  t->generation = d->generation;
  t->width = width;
  t->height = height;
  t->format = format;
  // Only the render-target bit of usage is kept. GetTextureDesc and GetSurfaceDesc report this
  // masked value.
  t->usage = usage & D3DUSAGE_RENDERTARGET;
  t->pool = pool;
  GlScope scope(d);
  // MakeGlTexture can fail after the texture name exists, so both names are freed before the
  // record is deleted.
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
  // Only a single level is supported, and levels 0 is treated the same as 1.
  if (!LiveDevice(d) || levels > 1) return D3DERR_INVALIDCALL;
  if (GlInjectFault(DEVCALL_CREATE_TEXTURE)) return D3DERR_OUTOFVIDEOMEMORY;
  return NewTexture(d, width, height, usage, format, pool, out);
}

// Reads a little-endian 32-bit value, the byte order BMP headers use.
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
  // 54 bytes is the 14-byte file header plus the 40-byte info header.
  if (size < 54 || b[0] != 'B' || b[1] != 'M') return D3DERR_INVALIDCALL;
  const uint32_t offset = Read32(b + 10), info = Read32(b + 14);
  const int32_t width = static_cast<int32_t>(Read32(b + 18)), rawHeight = static_cast<int32_t>(Read32(b + 22));
  const uint32_t planesBits = Read32(b + 26), compression = Read32(b + 30);
  // Offset 26 holds planes and bit count as two 16-bit fields, read here as one word: 1 plane and
  // 32 bits per pixel. INT32_MIN is rejected because negating it overflows.
  if (info != 40 || planesBits != (1u | (32u << 16)) || compression != 0 || width <= 0 || rawHeight == 0 ||
      rawHeight == INT32_MIN)
    return D3DERR_INVALIDCALL;
  const uint32_t height = static_cast<uint32_t>(rawHeight < 0 ? -rawHeight : rawHeight);
  // The byte count is computed in 64 bits so that width*height*4 cannot wrap. Checking offset <=
  // size first keeps size - offset from underflowing. Rows of 32-bit pixels need no padding.
  const uint64_t bytes = static_cast<uint64_t>(width) * height * 4;
  if (offset < 54 || offset > size || bytes > size - offset) return D3DERR_INVALIDCALL;
  D3DTexture* t = nullptr;
  // The format is not checked here, because NewTexture validates it. Since usage is 0 and the pool
  // is D3DPOOL_DEFAULT, the texture is never a render target.
  const int32_t hr = NewTexture(d, static_cast<uint32_t>(width), height, 0, format, D3DPOOL_DEFAULT, &t);
  if (DeviceFailed(hr)) return hr;
  // Rows top-down.
  std::vector<uint8_t> rows(static_cast<size_t>(bytes));
  const size_t stride = static_cast<size_t>(width) * 4;
  for (uint32_t y = 0; y < height; ++y) {
    // A positive height means the file stores rows bottom-up. For example, with height 3, output
    // row 0 comes from file row 2. A negative height means the rows are already top-down.
    const uint32_t from = rawHeight > 0 ? height - 1 - y : y;
    std::memcpy(rows.data() + y * stride, b + offset + from * stride, stride);
  }
  GlScope scope(d);
  // 4-bit targets are converted without dithering. The packed result has a row length equal to the
  // width.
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
  // The surface's own reference count. Only when it reaches zero is the level's texture reference
  // dropped and the surface deleted.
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

// Only memory surfaces can be locked, one lock at a time, and the flags are ignored. For example,
// a rect with left 2 and top 3 on a surface with pitch 64 yields offset 3*64 + 2*4 = 200.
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
  // Unlocking does not check the device generation, so a surface locked under a device that is
  // gone can still be unlocked.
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
  // Both surfaces must belong to d.
  if (!LiveDevice(d) || !src || !dst || !Owned(d, src->generation) || !Owned(d, dst->generation))
    return D3DERR_INVALIDCALL;
  if (src->kind != SURFACE_MEMORY || dst->kind != SURFACE_LEVEL || src->locked) return D3DERR_INVALIDCALL;
  // Memory surfaces are only ever A8R8G8B8 or X8R8G8B8, so a 4-bit destination is refused here.
  // LoadSurfaceFromSurface converts to 4-bit instead.
  if (dst->format == D3DFMT_A4R4G4B4) return D3DERR_INVALIDCALL;  // formats must match
  if (GlInjectFault(DEVCALL_UPDATE_SURFACE)) return D3DERR_INVALIDCALL;
  D3DRect r;
  if (!SourceRect(src, srcRect, &r)) return D3DERR_INVALIDCALL;
  const int32_t x = point ? point->x : 0, y = point ? point->y : 0;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  // Checks that the destination point plus the copied size stays inside the destination level.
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
  // Requiring equal generations stands in for the ownership checks that UpdateSurface makes.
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
    // Either dither flag selects error diffusion. Without either flag, each channel is simply
    // rounded.
    const bool dither = (filter & (D3DX_FILTER_DITHER | D3DX_FILTER_DITHER_DIFFUSION)) != 0;
    ConvertTo4444(pixels, src->pitch, static_cast<uint32_t>(w), static_cast<uint32_t>(h), dither, &four);
    // The converted buffer is packed at width w, so w is its row length. The 32-bit branch instead
    // reads the surface memory directly with a row length of pitch/4.
    UploadPixels(dst->texture, static_cast<uint32_t>(t.left), static_cast<uint32_t>(t.top), static_cast<uint32_t>(w),
                 static_cast<uint32_t>(h), four.data(), w, true);
  } else {
    UploadPixels(dst->texture, static_cast<uint32_t>(t.left), static_cast<uint32_t>(t.top), static_cast<uint32_t>(w),
                 static_cast<uint32_t>(h), pixels, src->pitch / 4, false);
  }
  return D3D_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared with the effect.

void GlTextureAddRef(D3DTexture* t) { ++t->refs; }

// When the last reference goes, every cached unit binding and the cached framebuffer that name
// this texture are marked unknown. GL may reuse the freed names for new objects, and a stale cache
// entry would then skip a bind that is needed.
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

// Installs this file's texture and surface functions into the device's function table.
void GlFillTextureEntries(DeviceApi* a) {
  a->getBackBuffer = GetBackBuffer;
  a->createOffscreenPlainSurface = CreateOffscreenPlainSurface;
  a->createTexture = CreateTexture;
  a->createTextureFromFileInMemory = CreateTextureFromFileInMemory;
  a->releaseTexture = ReleaseTexture;
  a->getTextureDesc = GetTextureDesc;
  a->getSurfaceLevel = GetSurfaceLevel;
  a->releaseSurface = ReleaseSurface;
  a->getSurfaceDesc = GetSurfaceDesc;
  a->lockRect = LockRect;
  a->unlockRect = UnlockRect;
  a->updateSurface = UpdateSurface;
  a->loadSurfaceFromSurface = LoadSurfaceFromSurface;
}
