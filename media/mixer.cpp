// The mixer: see mixer.h. The formula (also in docs/architecture.md):
// every sample is taken to 16-bit scale, a source of more than two channels
// is folded to stereo by a fixed matrix, the read position advances by a
// 32.32 fixed-point step of buffer rate / device rate with linear
// interpolation between neighbouring frames (a step of exactly 1 copies),
// each side is scaled by one gain-table factor of volume plus the pan's
// attenuation of that side, and the sides of all buffers are summed and
// clamped to S16.
#include "media/mixer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "media/gain_table.h"

struct MixPath;

struct MixBuffer {
  std::mutex lock;
  std::unique_ptr<uint8_t[]> data;
  uint32_t bytes = 0;
  uint32_t frames = 0;
  MixFormat format{};
  uint8_t order = MIX_ORDER_WAV;
  uint32_t rate = 0;
  int32_t volume = 0;
  int32_t pan = 0;
  bool playing = false;
  uint64_t pos = 0;         // 32.32 frames into the ring
  uint32_t blockStart = 0;  // frame at which the last rendered block began
  uint8_t fold[8] = {};     // per channel: 'L', 'R', 'C' (both, half) or 'N'
  const MixPath* path = nullptr;  // the runs for this format
};

namespace {

std::mutex g_listLock;
std::vector<MixBuffer*> g_buffers;
std::atomic<uint32_t> g_failNext{0};
std::atomic<uint32_t> g_failSkip{0};
std::atomic<uint32_t> g_deviceRate{44100};

bool TakeFailure(uint32_t kind) {
  if ((g_failNext.load() & kind) == 0) return false;
  uint32_t skip = g_failSkip.load();
  while (skip > 0) {
    if (g_failSkip.compare_exchange_weak(skip, skip - 1)) return false;
  }
  return (g_failNext.fetch_and(~kind) & kind) != 0;
}

// Where each channel of a 3- to 8-channel frame goes, by layout.
const char* const kFoldWav[9] = {"", "", "", "LRC", "LRLR", "LRCLR", "LRCNLR", "LRCNCLR", "LRCNLRLR"};
const char* const kFoldVorbis[9] = {"", "", "", "LCR", "LRLR", "LCRLR", "LCRLRN", "LCRLRCN", "LCRLRLRN"};

inline int32_t SampleAt(const uint8_t* p, uint16_t bits) {
  switch (bits) {
    case 8: return (static_cast<int32_t>(p[0]) - 128) << 8;
    case 16: return static_cast<int16_t>(p[0] | p[1] << 8);
    case 24: return static_cast<int16_t>(p[1] | p[2] << 8);
    default: return static_cast<int16_t>(p[2] | p[3] << 8);
  }
}

// One frame at 16-bit scale as left and right.
inline void FrameAt(const MixBuffer& b, uint32_t frame, int32_t& l, int32_t& r) {
  const uint8_t* p = b.data.get() + static_cast<size_t>(frame) * b.format.blockAlign;
  const uint16_t bits = b.format.bitsPerSample;
  const uint32_t channels = b.format.channels;
  if (channels == 1) {
    l = r = SampleAt(p, bits);
    return;
  }
  if (channels == 2) {
    l = SampleAt(p, bits);
    r = SampleAt(p + bits / 8, bits);
    return;
  }
  int32_t sl = 0, sr = 0, wl = 0, wr = 0;
  for (uint32_t c = 0; c < channels; ++c) {
    const int32_t s = SampleAt(p + c * (bits / 8), bits);
    switch (b.fold[c]) {
      case 'L': sl += 2 * s; wl += 2; break;
      case 'R': sr += 2 * s; wr += 2; break;
      case 'C': sl += s; sr += s; wl += 1; wr += 1; break;
      default: break;
    }
  }
  l = wl ? sl / wl : 0;
  r = wr ? sr / wr : 0;
}

int32_t ClampDb(int32_t v) { return std::clamp(v, MIX_VOLUME_MIN, 0); }

// The sample readers: one frame at 16-bit scale as left and right. The
// common formats have their own, so the runs below compile to straight
// loops; the rest go through FrameAt.
inline void ReadS16Stereo(const MixBuffer& b, uint32_t frame, int32_t& l, int32_t& r) {
  const int16_t* p = reinterpret_cast<const int16_t*>(b.data.get()) + static_cast<size_t>(frame) * 2;
  l = p[0];
  r = p[1];
}
inline void ReadS16Mono(const MixBuffer& b, uint32_t frame, int32_t& l, int32_t& r) {
  l = r = reinterpret_cast<const int16_t*>(b.data.get())[frame];
}
inline void ReadU8Stereo(const MixBuffer& b, uint32_t frame, int32_t& l, int32_t& r) {
  const uint8_t* p = b.data.get() + static_cast<size_t>(frame) * 2;
  l = (static_cast<int32_t>(p[0]) - 128) << 8;
  r = (static_cast<int32_t>(p[1]) - 128) << 8;
}
inline void ReadU8Mono(const MixBuffer& b, uint32_t frame, int32_t& l, int32_t& r) {
  l = r = (static_cast<int32_t>(b.data.get()[frame]) - 128) << 8;
}
inline void ReadAny(const MixBuffer& b, uint32_t frame, int32_t& l, int32_t& r) { FrameAt(b, frame, l, r); }

using ReadFn = void (*)(const MixBuffer&, uint32_t, int32_t&, int32_t&);

// A step of exactly one frame: `n` frames from `frame`, which do not reach
// the end of the ring.
template <ReadFn Read>
void CopyRun(const MixBuffer& b, uint32_t frame, uint32_t n, int32_t gl, int32_t gr, int32_t* acc) {
  for (uint32_t k = 0; k < n; ++k) {
    int32_t l, r;
    Read(b, frame + k, l, r);
    acc[2 * k] += (l * gl) >> 16;
    acc[2 * k + 1] += (r * gr) >> 16;
  }
}

// 16-bit stereo at the device rate is what nearly every channel is (Ogg
// Vorbis decodes to it): its run is one vectorised loop, built twice, the
// second for AVX2 and chosen on processors that have it.
inline __attribute__((always_inline)) void CopyS16Stereo(const MixBuffer& b, uint32_t frame, uint32_t n, int32_t gl,
                                                          int32_t gr, int32_t* acc) {
  const int16_t* __restrict p = reinterpret_cast<const int16_t*>(b.data.get()) + static_cast<size_t>(frame) * 2;
  int32_t* __restrict out = acc;
  const size_t samples = static_cast<size_t>(n) * 2;
  for (size_t i = 0; i < samples; i += 2) {
    out[i] += (p[i] * gl) >> 16;
    out[i + 1] += (p[i + 1] * gr) >> 16;
  }
}
void CopyRunS16Stereo(const MixBuffer& b, uint32_t frame, uint32_t n, int32_t gl, int32_t gr, int32_t* acc) {
  CopyS16Stereo(b, frame, n, gl, gr, acc);
}
__attribute__((target("avx2"))) void CopyRunS16StereoAvx2(const MixBuffer& b, uint32_t frame, uint32_t n, int32_t gl,
                                                           int32_t gr, int32_t* acc) {
  CopyS16Stereo(b, frame, n, gl, gr, acc);
}

// Any other step: linear interpolation for `n` device frames from `pos`,
// all of whose frames have their next frame before the end of the ring.
// Returns the position after them.
template <ReadFn Read>
uint64_t LerpRun(const MixBuffer& b, uint64_t pos, uint64_t step, uint32_t n, int32_t gl, int32_t gr, int32_t* acc) {
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t frame = static_cast<uint32_t>(pos >> 32);
    const int32_t f = static_cast<int32_t>((pos >> 17) & 0x7FFF);
    int32_t l0, r0, l1, r1;
    Read(b, frame, l0, r0);
    Read(b, frame + 1, l1, r1);
    const int32_t l = l0 + (((l1 - l0) * f) >> 15);
    const int32_t r = r0 + (((r1 - r0) * f) >> 15);
    acc[2 * k] += (l * gl) >> 16;
    acc[2 * k + 1] += (r * gr) >> 16;
    pos += step;
  }
  return pos;
}

using CopyRunFn = void (*)(const MixBuffer&, uint32_t, uint32_t, int32_t, int32_t, int32_t*);
using LerpRunFn = uint64_t (*)(const MixBuffer&, uint64_t, uint64_t, uint32_t, int32_t, int32_t, int32_t*);

}  // namespace

// The runs of one format.
struct MixPath {
  CopyRunFn copy;
  LerpRunFn lerp;
};

namespace {

const MixPath kPathS16Stereo = {CopyRunS16Stereo, LerpRun<ReadS16Stereo>};
const MixPath kPathS16StereoAvx2 = {CopyRunS16StereoAvx2, LerpRun<ReadS16Stereo>};
const MixPath kPathS16Mono = {CopyRun<ReadS16Mono>, LerpRun<ReadS16Mono>};
const MixPath kPathU8Stereo = {CopyRun<ReadU8Stereo>, LerpRun<ReadU8Stereo>};
const MixPath kPathU8Mono = {CopyRun<ReadU8Mono>, LerpRun<ReadU8Mono>};
const MixPath kPathAny = {CopyRun<ReadAny>, LerpRun<ReadAny>};

const MixPath* PathFor(const MixFormat& f) {
  static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
  if (f.bitsPerSample == 16 && f.channels == 2) return avx2 ? &kPathS16StereoAvx2 : &kPathS16Stereo;
  if (f.bitsPerSample == 16 && f.channels == 1) return &kPathS16Mono;
  if (f.bitsPerSample == 8 && f.channels == 2) return &kPathU8Stereo;
  if (f.bitsPerSample == 8 && f.channels == 1) return &kPathU8Mono;
  return &kPathAny;
}

// Adds one buffer's next `n` device frames into `acc` (interleaved stereo),
// in runs that never cross the end of the ring; the frames at the end are
// taken one by one with the wrap.
void MixOne(MixBuffer& b, int32_t* acc, uint32_t n, uint32_t deviceRate) {
  const uint64_t total = static_cast<uint64_t>(b.frames) << 32;
  const uint64_t step = (static_cast<uint64_t>(b.rate) << 32) / deviceRate;
  b.blockStart = static_cast<uint32_t>(b.pos >> 32);
  const int32_t gl = MixGain(ClampDb(b.volume + (b.pan > 0 ? -b.pan : 0)));
  const int32_t gr = MixGain(ClampDb(b.volume + (b.pan < 0 ? b.pan : 0)));
  uint64_t pos = b.pos;
  if (gl == 0 && gr == 0) {
    pos = (pos + step * n) % total;
  } else if (step == (uint64_t{1} << 32)) {
    uint32_t frame = static_cast<uint32_t>(pos >> 32);
    const uint32_t frac = static_cast<uint32_t>(pos);
    while (n > 0) {
      const uint32_t run = std::min(n, b.frames - frame);
      b.path->copy(b, frame, run, gl, gr, acc);
      acc += 2 * static_cast<size_t>(run);
      n -= run;
      frame += run;
      if (frame == b.frames) frame = 0;
    }
    pos = (static_cast<uint64_t>(frame) << 32) | frac;
  } else {
    // Positions below `inside` have their next frame in the ring unwrapped.
    const uint64_t inside = total - (uint64_t{1} << 32);
    while (n > 0) {
      if (pos < inside) {
        const uint64_t fit = (inside - pos + step - 1) / step;
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(n, fit));
        pos = b.path->lerp(b, pos, step, run, gl, gr, acc);
        acc += 2 * static_cast<size_t>(run);
        n -= run;
        if (pos >= total) pos %= total;
        continue;
      }
      const uint32_t frame = static_cast<uint32_t>(pos >> 32);
      const uint32_t next = frame + 1 == b.frames ? 0 : frame + 1;
      const int32_t f = static_cast<int32_t>((pos >> 17) & 0x7FFF);
      int32_t l0, r0, l1, r1;
      FrameAt(b, frame, l0, r0);
      FrameAt(b, next, l1, r1);
      const int32_t l = l0 + (((l1 - l0) * f) >> 15);
      const int32_t r = r0 + (((r1 - r0) * f) >> 15);
      acc[0] += (l * gl) >> 16;
      acc[1] += (r * gr) >> 16;
      acc += 2;
      --n;
      pos += step;
      if (pos >= total) pos %= total;
    }
  }
  b.pos = pos;
}

}  // namespace

int32_t MixGain(int32_t hundredthsDb) {
  if (hundredthsDb >= 0) return 65536;
  if (hundredthsDb <= MIX_VOLUME_MIN) return 0;
  return g_mixGainTable[hundredthsDb + 10000];
}

void MixFailNext(uint32_t kinds, uint32_t skip) {
  g_failSkip.store(skip);
  g_failNext.fetch_or(kinds);
}

int32_t MixCreateBuffer(const MixFormat& f, uint32_t bytes, uint8_t order, MixBuffer** out) {
  *out = nullptr;
  if (TakeFailure(MIX_FAIL_CREATE)) return MIX_ERR_GENERIC;
  const bool bitsOk = f.bitsPerSample == 8 || f.bitsPerSample == 16 || f.bitsPerSample == 24 || f.bitsPerSample == 32;
  if (f.formatTag != 1 || f.channels < 1 || f.channels > 8 || !bitsOk || f.samplesPerSec < MIX_FREQUENCY_MIN ||
      f.samplesPerSec > MIX_FREQUENCY_MAX || f.blockAlign != f.channels * f.bitsPerSample / 8 || bytes < f.blockAlign)
    return MIX_ERR_INVALIDPARAM;
  auto* b = new (std::nothrow) MixBuffer;
  if (!b) return MIX_ERR_OUTOFMEMORY;
  b->data.reset(new (std::nothrow) uint8_t[bytes]);
  if (!b->data) {
    delete b;
    return MIX_ERR_OUTOFMEMORY;
  }
  memset(b->data.get(), f.bitsPerSample == 8 ? 0x80 : 0, bytes);
  b->bytes = bytes;
  b->frames = bytes / f.blockAlign;
  b->format = f;
  b->order = order;
  b->rate = f.samplesPerSec;
  b->path = PathFor(f);
  if (f.channels > 2) {
    const char* map = (order == MIX_ORDER_VORBIS ? kFoldVorbis : kFoldWav)[f.channels];
    for (uint32_t c = 0; c < f.channels && c < 8; ++c) b->fold[c] = static_cast<uint8_t>(map[c]);
  }
  std::lock_guard<std::mutex> hold(g_listLock);
  g_buffers.push_back(b);
  *out = b;
  return MIX_OK;
}

void MixRelease(MixBuffer* buffer) {
  if (!buffer) return;
  {
    std::lock_guard<std::mutex> hold(g_listLock);
    g_buffers.erase(std::remove(g_buffers.begin(), g_buffers.end(), buffer), g_buffers.end());
  }
  delete buffer;
}

int32_t MixLock(MixBuffer* b, uint32_t offset, uint32_t bytes, uint8_t** p1, uint32_t* n1, uint8_t** p2,
                uint32_t* n2) {
  *p1 = *p2 = nullptr;
  *n1 = *n2 = 0;
  if (TakeFailure(MIX_FAIL_LOCK)) return MIX_ERR_GENERIC;
  if (offset >= b->bytes || bytes > b->bytes) return MIX_ERR_INVALIDPARAM;
  b->lock.lock();
  *p1 = b->data.get() + offset;
  *n1 = std::min(bytes, b->bytes - offset);
  if (*n1 < bytes) {
    *p2 = b->data.get();
    *n2 = bytes - *n1;
  }
  return MIX_OK;
}

int32_t MixUnlock(MixBuffer* b) {
  b->lock.unlock();
  return MIX_OK;
}

int32_t MixPlay(MixBuffer* b) {
  if (TakeFailure(MIX_FAIL_PLAY)) return MIX_ERR_GENERIC;
  std::lock_guard<std::mutex> hold(b->lock);
  b->playing = true;
  return MIX_OK;
}

int32_t MixStop(MixBuffer* b) {
  std::lock_guard<std::mutex> hold(b->lock);
  b->playing = false;
  return MIX_OK;
}

int32_t MixGetCurrentPosition(MixBuffer* b, uint32_t* play, uint32_t* write) {
  if (TakeFailure(MIX_FAIL_POSITION)) return MIX_ERR_GENERIC;
  std::lock_guard<std::mutex> hold(b->lock);
  if (play) *play = b->blockStart * b->format.blockAlign;
  if (write) *write = static_cast<uint32_t>(b->pos >> 32) * b->format.blockAlign;
  return MIX_OK;
}

int32_t MixSetVolume(MixBuffer* b, int32_t v) {
  if (v < MIX_VOLUME_MIN || v > 0) return MIX_ERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(b->lock);
  b->volume = v;
  return MIX_OK;
}

int32_t MixSetPan(MixBuffer* b, int32_t pan) {
  if (pan < MIX_PAN_LEFT || pan > MIX_PAN_RIGHT) return MIX_ERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(b->lock);
  b->pan = pan;
  return MIX_OK;
}

int32_t MixSetFrequency(MixBuffer* b, uint32_t hz) {
  if (hz < MIX_FREQUENCY_MIN || hz > MIX_FREQUENCY_MAX) return MIX_ERR_INVALIDPARAM;
  std::lock_guard<std::mutex> hold(b->lock);
  b->rate = hz;
  return MIX_OK;
}

int32_t MixGetFormat(MixBuffer* b, MixFormat* format) {
  *format = b->format;
  return MIX_OK;
}

int32_t MixGetSettings(MixBuffer* b, int32_t* volume, int32_t* pan, uint32_t* hz, bool* playing) {
  std::lock_guard<std::mutex> hold(b->lock);
  if (volume) *volume = b->volume;
  if (pan) *pan = b->pan;
  if (hz) *hz = b->rate;
  if (playing) *playing = b->playing;
  return MIX_OK;
}

void MixSetDeviceRate(uint32_t hz) { g_deviceRate.store(hz ? hz : 44100); }
uint32_t MixDeviceRate() { return g_deviceRate.load(); }

void MixRender(int16_t* out, uint32_t frames) {
  thread_local std::vector<int32_t> acc;
  acc.assign(static_cast<size_t>(frames) * 2, 0);
  const uint32_t rate = g_deviceRate.load();
  {
    std::lock_guard<std::mutex> list(g_listLock);
    for (MixBuffer* b : g_buffers) {
      std::lock_guard<std::mutex> hold(b->lock);
      if (b->playing) MixOne(*b, acc.data(), frames, rate);
    }
  }
  for (size_t i = 0; i < acc.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
}

uint32_t MixBufferCount() {
  std::lock_guard<std::mutex> hold(g_listLock);
  return static_cast<uint32_t>(g_buffers.size());
}
