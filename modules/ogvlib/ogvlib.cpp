// OgvLib.dll: the layer movies' library. Decodes a movie held by the engine
// in memory (through its read and size callbacks) with FFmpeg, writes the
// picture of each 30-Hz tick as BGRA through the engine's row callback, and
// plays the first audio stream through a mixer stream of the program.
//
// Frame numbers are ticks: tick n shows the last frame whose time is at most
// n / 30 s from the first frame, so movies of any rate keep their speed.
#include "core/movieabi.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/avsource.h"
#include "modules/export.h"

namespace {

constexpr double kTickSeconds = 1.0 / kOgvTicksPerSecond;
// Frame times are compared with ticks to within 2 ms: containers that count
// in milliseconds round each frame's time.
constexpr double kEpsilon = 0.002;
// The frame decoder's threads.
constexpr int32_t kVideoThreads = 2;

struct OgvAudio;

// The movie bytes as the engine lends them.
struct MovieBytes {
  const uint8_t* data = nullptr;
  OgvReadFn read = nullptr;
  OgvSizeFn size = nullptr;
};

int64_t ReadBytes(void* context, uint8_t* dst, int64_t offset, int32_t length) {
  const MovieBytes* b = static_cast<const MovieBytes*>(context);
  if (offset < 0 || offset > INT32_MAX || length <= 0) return 0;
  const int32_t n = b->read(b->data, dst, static_cast<int32_t>(offset), length);
  return n < 0 ? -1 : std::min<int64_t>(n, length);
}

int64_t SizeOfBytes(void* context) {
  const MovieBytes* b = static_cast<const MovieBytes*>(context);
  return b->size ? b->size() : -1;
}

struct OgvVideo {
  MovieBytes bytes;
  AvSource* source = nullptr;
  AvScaler* scaler = nullptr;
  OgvRowFn row = nullptr;
  OgvResizeFn resize = nullptr;
  void* context = nullptr;
  int32_t topDown = 0;
  int32_t width = 0, height = 0;
  int32_t total = 0;
  bool failed = false;
  // The frame on screen (last at or before the tick) and one decoded ahead.
  AVFrame* current = nullptr;
  AVFrame* ahead = nullptr;
  bool haveCurrent = false, haveAhead = false;
  double currentTime = 0, aheadTime = 0;
  int32_t lastTick = -1;
  std::vector<uint8_t> scratch;
  OgvAudio* audio = nullptr;  // paired by the movie bytes
};

struct OgvAudio {
  MovieBytes bytes;
  AvSource* source = nullptr;
  const KtStreamTable* table = nullptr;
  void* stream = nullptr;
  int32_t sourceRate = 0;
  int32_t deviceRate = 0;
  // Device frames of content taken from the decoder (drops count, repeats
  // do not) and device frames written into the stream, on the sound thread.
  int64_t contentFrames = 0;
  int64_t writtenFrames = 0;
  // The last fills, oldest first: where the content of each written frame
  // lies, for the sample position. A fill writes `repeated` frames that hold
  // the content at `content`, then `decoded` frames of content from there,
  // then silence (the sound has ended) that stays at the content's end.
  std::mutex fillLock;
  struct Fill {
    int64_t written;  // stream frames written before the fill
    int64_t content;  // the content frame its first frame holds
    int32_t frames, repeated, decoded;
  };
  Fill fills[8] = {};
  uint32_t fillCount = 0;
  std::atomic<int32_t> tick{-1};  // the tick on screen, -1 before the first
  bool started = false;
  OgvVideo* video = nullptr;
  std::vector<int16_t> hold;  // the last frame, repeated while the sound waits
  AvSource* sampleSource = nullptr;  // w_decodesample's own decoder
  std::string comment;
};

// Pairs video and audio handles loaded over the same bytes.
std::mutex g_pairLock;
std::vector<OgvVideo*> g_videos;
std::vector<OgvAudio*> g_audios;

void Pair(OgvVideo* v, OgvAudio* a) {
  v->audio = a;
  a->video = v;
}

const KtStreamTable* StreamTable() {
  void* entry = dlsym(RTLD_DEFAULT, KT_STREAM_TABLE_ENTRY);
  if (!entry) return nullptr;
  return reinterpret_cast<KtStreamTableEntry>(entry)();
}

void ReleaseVideo(OgvVideo* v) {
  AvClose(v->source);
  v->source = nullptr;
  AvScalerFree(v->scaler);
  v->scaler = nullptr;
  AvFrameFree(&v->current);
  AvFrameFree(&v->ahead);
  v->haveCurrent = v->haveAhead = false;
  v->total = 0;
  v->lastTick = -1;
}

// The address picture row y goes to, or null.
uint8_t* RowFor(OgvVideo* v, int32_t y) {
  return v->row(v->context, v->topDown ? y : v->height - 1 - y);
}

bool WritePicture(OgvVideo* v, const AVFrame* f) {
  const int32_t w = AvFrameWidth(f), h = AvFrameHeight(f);
  if (w != v->width || h != v->height) {
    v->width = w;
    v->height = h;
    if (v->resize) v->resize(v->context, w, h);
  }
  if (!v->row) return false;
  // Straight into the caller's rows when they form one buffer at an even
  // stride, else through our own buffer.
  uint8_t* first = RowFor(v, 0);
  if (!first) return false;
  const int64_t rowBytes = int64_t{w} * 4;
  int64_t stride = rowBytes;
  bool even = true;
  if (h > 1) {
    uint8_t* second = RowFor(v, 1);
    if (!second) return false;
    stride = second - first;
    if (stride < rowBytes || stride > INT32_MAX) even = false;
  }
  for (int32_t y = 2; y < h; ++y) {
    uint8_t* p = RowFor(v, y);
    if (!p) return false;
    if (even && p != first + stride * y) even = false;
  }
  if (even) return AvConvert(v->scaler, f, w, h, first, static_cast<int32_t>(stride));
  v->scratch.resize(static_cast<size_t>(rowBytes) * h);
  if (!AvConvert(v->scaler, f, w, h, v->scratch.data(), static_cast<int32_t>(rowBytes))) return false;
  for (int32_t y = 0; y < h; ++y) {
    memcpy(RowFor(v, y), v->scratch.data() + rowBytes * y, static_cast<size_t>(rowBytes));
  }
  return true;
}

void Hold(AVFrame*& slot, const AVFrame* f) {
  if (!slot) slot = AvFrameAlloc();
  if (!slot) return;
  AvFrameUnref(slot);
  AvFrameRef(slot, f);
}

// Brings `current` to the last frame at or before tick n's time.
bool Advance(OgvVideo* v, int32_t tick) {
  const double t = tick * kTickSeconds;
  const double held = v->haveCurrent ? v->currentTime : 0.0;
  if (v->haveCurrent && t + kEpsilon < v->currentTime) {
    AvSeekVideo(v->source, t, v->currentTime);
    v->haveCurrent = v->haveAhead = false;
  } else if (v->haveCurrent) {
    const double known = v->haveAhead ? v->aheadTime : held;
    const double key = AvKeyframeBefore(v->source, t);
    if (key > known + kEpsilon && AvSeekVideo(v->source, t, known)) v->haveAhead = false;
  }
  for (;;) {
    if (v->haveAhead) {
      if (v->aheadTime > t + kEpsilon && v->haveCurrent) break;
      std::swap(v->current, v->ahead);
      v->currentTime = v->aheadTime;
      v->haveCurrent = true;
      v->haveAhead = false;
      continue;
    }
    double time = 0;
    const AVFrame* f = AvNextVideoFrame(v->source, &time);
    if (!f) break;
    Hold(v->ahead, f);
    v->aheadTime = time;
    v->haveAhead = v->ahead != nullptr;
    if (!v->haveAhead) break;
  }
  return v->haveCurrent;
}

// The sound's fill: decoded sound, held within a frame interval of the
// picture's tick by dropping or repeating up to 20 ms per fill.
void FillAudio(void* context, int16_t* out, int32_t frames, int64_t heard) {
  OgvAudio* a = static_cast<OgvAudio*>(context);
  const int32_t rate = a->deviceRate;
  const int64_t inFlight = a->writtenFrames - heard;
  int32_t done = 0, repeated = 0;
  const int32_t tick = a->tick.load(std::memory_order_relaxed);
  if (tick >= 0 && rate > 0) {
    // Where the sound now being written will be heard, against the picture
    // then (the picture moves on by the frames in flight).
    const double soundAt = static_cast<double>(a->contentFrames) / rate;
    const double pictureAt = tick * kTickSeconds + static_cast<double>(inFlight > 0 ? inFlight : 0) / rate;
    const double error = soundAt - pictureAt;
    const int32_t step = rate / 50;  // 20 ms
    if (error > kTickSeconds) {
      // The sound is ahead: repeat its last frame.
      const double want = error > 0.25 ? error : std::min(error, 0.02);
      int32_t n = std::min<int32_t>(frames, static_cast<int32_t>(want * rate));
      if (error <= 0.25) n = std::min(n, step);
      const int16_t l = a->hold.size() == 2 ? a->hold[0] : 0, r = a->hold.size() == 2 ? a->hold[1] : 0;
      for (int32_t i = 0; i < n; ++i) {
        out[i * 2] = l;
        out[i * 2 + 1] = r;
      }
      done = repeated = n;
    } else if (error < -kTickSeconds) {
      // The sound is behind: drop.
      const double want = -error > 0.25 ? -error : std::min(-error, 0.02);
      int64_t drop = static_cast<int64_t>(want * rate);
      std::vector<int16_t> sink(static_cast<size_t>(std::min<int64_t>(drop, 4096)) * 2);
      while (drop > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(drop, 4096));
        const int32_t got = AvReadAudio(a->source, rate, sink.data(), n);
        a->contentFrames += got;
        drop -= n;
        if (got < n) break;
      }
    }
  }
  const int64_t contentStart = a->contentFrames;
  int32_t decoded = 0;
  if (done < frames) {
    decoded = a->source ? AvReadAudio(a->source, rate > 0 ? rate : 44100, out + done * 2, frames - done) : 0;
    a->contentFrames += decoded;
    if (decoded > 0) a->hold.assign(out + (done + decoded - 1) * 2, out + (done + decoded) * 2);
    done += decoded;
  }
  if (done < frames) memset(out + done * 2, 0, static_cast<size_t>(frames - done) * 4);
  std::lock_guard<std::mutex> hold(a->fillLock);
  if (a->fillCount == 8) {
    std::move(a->fills + 1, a->fills + 8, a->fills);
    a->fillCount = 7;
  }
  a->fills[a->fillCount++] = {a->writtenFrames, contentStart, frames, repeated, decoded};
  a->writtenFrames += frames;
}

// The content frame heard when `heard` frames of the stream have been:
// repeated frames hold their content, silence after the sound's end holds
// the end, so the position never goes back while the stream plays.
int64_t ContentAt(OgvAudio* a, int64_t heard) {
  std::lock_guard<std::mutex> hold(a->fillLock);
  for (uint32_t i = 0; i < a->fillCount; ++i) {
    const OgvAudio::Fill& f = a->fills[i];
    if (heard <= f.written + f.frames) {
      const int64_t into = std::clamp<int64_t>(heard - f.written - f.repeated, 0, f.decoded);
      return f.content + into;
    }
  }
  if (!a->fillCount) return 0;
  const OgvAudio::Fill& last = a->fills[a->fillCount - 1];
  return last.content + last.decoded;
}

void CloseAudioStream(OgvAudio* a) {
  if (a->stream && a->table) a->table->close(a->stream);
  a->stream = nullptr;
}

void ReleaseAudio(OgvAudio* a) {
  CloseAudioStream(a);
  AvClose(a->source);
  a->source = nullptr;
  AvClose(a->sampleSource);
  a->sampleSource = nullptr;
  a->started = false;
  a->tick.store(-1);
  a->contentFrames = a->writtenFrames = 0;
  a->fillCount = 0;
}

}  // namespace

KT_MODULE_EXPORT void* ogvlib_m_create() { return new OgvVideo; }

KT_MODULE_EXPORT void ogvlib_m_free(void* handle) {
  OgvVideo* v = static_cast<OgvVideo*>(handle);
  if (!v) return;
  {
    std::lock_guard<std::mutex> lock(g_pairLock);
    if (v->audio) v->audio->video = nullptr;
    g_videos.erase(std::remove(g_videos.begin(), g_videos.end(), v), g_videos.end());
  }
  ReleaseVideo(v);
  delete v;
}

KT_MODULE_EXPORT int32_t ogvlib_m_load(void* handle, const uint8_t* data, OgvReadFn read, OgvSizeFn size,
                                       uint8_t* /*frameBuffer*/, OgvRowFn row, OgvResizeFn resize, void* context) {
  OgvVideo* v = static_cast<OgvVideo*>(handle);
  if (!v) return 0;
  ReleaseVideo(v);
  v->failed = false;
  v->bytes = {data, read, size};
  v->row = row;
  v->resize = resize;
  v->context = context;
  if (!read) return 0;
  AvOpenError why = AV_OPEN_OK;
  v->source = AvOpen(AvInput{&v->bytes, ReadBytes, SizeOfBytes}, AV_STREAM_VIDEO, kVideoThreads, &why);
  v->scaler = AvScalerCreate();
  if (v->source) {
    v->width = AvVideoWidth(v->source);
    v->height = AvVideoHeight(v->source);
    if (resize) resize(context, v->width, v->height);
    const double ticks = std::ceil(AvVideoDuration(v->source) * kOgvTicksPerSecond - 1e-3);
    v->total = ticks > INT32_MAX ? INT32_MAX : ticks < 0 ? 0 : static_cast<int32_t>(ticks);
  }
  std::lock_guard<std::mutex> lock(g_pairLock);
  if (std::find(g_videos.begin(), g_videos.end(), v) == g_videos.end()) g_videos.push_back(v);
  for (OgvAudio* a : g_audios) {
    if (a->bytes.data == data && !a->video) Pair(v, a);
  }
  return v->source ? 1 : -static_cast<int32_t>(why);
}

KT_MODULE_EXPORT int32_t ogvlib_m_init(void* handle) {
  OgvVideo* v = static_cast<OgvVideo*>(handle);
  if (!v || !v->source) return 0;
  v->haveCurrent = v->haveAhead = false;
  v->lastTick = -1;
  return AvRewind(v->source) ? 1 : 0;
}

KT_MODULE_EXPORT int32_t ogvlib_m_exists(void* handle) {
  OgvVideo* v = static_cast<OgvVideo*>(handle);
  return v && v->source ? 1 : 0;
}

KT_MODULE_EXPORT int32_t ogvlib_m_decodeframe(void* handle, int32_t frame) {
  OgvVideo* v = static_cast<OgvVideo*>(handle);
  if (!v || !v->source || v->failed || frame < 0) return 0;
  if (!Advance(v, frame)) return 0;
  if (!WritePicture(v, v->current)) {
    // A row the engine could not give (its buffer is missing): the movie
    // counts no frames from now on.
    v->failed = true;
    v->total = 0;
    return 0;
  }
  v->lastTick = frame;
  std::lock_guard<std::mutex> lock(g_pairLock);
  if (OgvAudio* a = v->audio) {
    a->tick.store(frame, std::memory_order_relaxed);
    if (!a->started && a->stream && a->table) {
      a->started = true;
      a->table->pause(a->stream, 0);
    }
  }
  return 1;
}

KT_MODULE_EXPORT void ogvlib_m_setvrevers(void* handle, int32_t on) {
  if (OgvVideo* v = static_cast<OgvVideo*>(handle)) v->topDown = on ? 1 : 0;
}

KT_MODULE_EXPORT void ogvlib_m_setdecodemode(void*, int32_t) {}

KT_MODULE_EXPORT int32_t ogvlib_m_nowframe(void* handle) {
  const OgvVideo* v = static_cast<const OgvVideo*>(handle);
  return v ? v->lastTick : -1;
}

KT_MODULE_EXPORT int32_t ogvlib_m_totalframe(void* handle) {
  const OgvVideo* v = static_cast<const OgvVideo*>(handle);
  return v && !v->failed ? v->total : 0;
}

KT_MODULE_EXPORT int32_t ogvlib_m_totaltime(void* handle) {
  OgvVideo* v = static_cast<OgvVideo*>(handle);
  if (!v || !v->source) return 0;
  return static_cast<int32_t>(std::lround(AvVideoDuration(v->source) * 1000.0));
}

KT_MODULE_EXPORT int32_t ogvlib_m_info(void* handle, int32_t* width, int32_t* height, int32_t* fpsTimes1000) {
  const OgvVideo* v = static_cast<const OgvVideo*>(handle);
  const bool ok = v && v->source;
  if (width) *width = ok ? v->width : 0;
  if (height) *height = ok ? v->height : 0;
  if (fpsTimes1000) *fpsTimes1000 = ok ? static_cast<int32_t>(std::lround(AvFrameRate(v->source) * 1000.0)) : 0;
  return ok ? 1 : 0;
}

KT_MODULE_EXPORT const char* ogvlib_m_comment(void* handle) {
  const OgvVideo* v = static_cast<const OgvVideo*>(handle);
  return v ? AvComment(v->source) : "";
}

KT_MODULE_EXPORT void* ogvlib_w_create() { return new OgvAudio; }

KT_MODULE_EXPORT void ogvlib_w_free(void* handle) {
  OgvAudio* a = static_cast<OgvAudio*>(handle);
  if (!a) return;
  // The stream goes first: closing waits for a running fill, which reads the
  // movie bytes and the decoder.
  CloseAudioStream(a);
  {
    std::lock_guard<std::mutex> lock(g_pairLock);
    if (a->video) a->video->audio = nullptr;
    g_audios.erase(std::remove(g_audios.begin(), g_audios.end(), a), g_audios.end());
  }
  ReleaseAudio(a);
  delete a;
}

KT_MODULE_EXPORT int32_t ogvlib_w_load(void* handle, const uint8_t* data, OgvReadFn read, OgvSizeFn size) {
  OgvAudio* a = static_cast<OgvAudio*>(handle);
  if (!a) return 0;
  ReleaseAudio(a);
  a->bytes = {data, read, size};
  if (!read) return 0;
  AvOpenError why = AV_OPEN_OK;
  a->source = AvOpen(AvInput{&a->bytes, ReadBytes, SizeOfBytes}, AV_STREAM_AUDIO, 1, &why);
  if (!a->source) return -static_cast<int32_t>(why);
  a->sourceRate = AvAudioRate(a->source);
  {
    std::lock_guard<std::mutex> lock(g_pairLock);
    if (std::find(g_audios.begin(), g_audios.end(), a) == g_audios.end()) g_audios.push_back(a);
    for (OgvVideo* v : g_videos) {
      if (v->bytes.data == data && !v->audio) {
        Pair(v, a);
        break;
      }
    }
  }
  a->table = StreamTable();
  a->deviceRate = a->table ? a->table->deviceRate() : 0;
  if (a->table && a->deviceRate > 0) a->stream = a->table->open(FillAudio, a);
  return 1;
}

KT_MODULE_EXPORT int32_t ogvlib_w_init(void* handle) {
  OgvAudio* a = static_cast<OgvAudio*>(handle);
  if (!a || !a->source) return 0;
  AvClose(a->sampleSource);
  a->sampleSource = nullptr;
  return 1;
}

KT_MODULE_EXPORT int32_t ogvlib_w_exists(void* handle) {
  const OgvAudio* a = static_cast<const OgvAudio*>(handle);
  return a && a->source ? 1 : 0;
}

KT_MODULE_EXPORT int32_t ogvlib_w_decodesample(void* handle, int16_t* out, int32_t frames) {
  OgvAudio* a = static_cast<OgvAudio*>(handle);
  if (!a || !a->source || !out || frames <= 0) return 0;
  if (!a->sampleSource) a->sampleSource = AvOpen(AvInput{&a->bytes, ReadBytes, SizeOfBytes}, AV_STREAM_AUDIO, 1);
  return AvReadAudio(a->sampleSource, a->sourceRate, out, frames);
}

KT_MODULE_EXPORT int64_t ogvlib_w_nowsample(void* handle) {
  OgvAudio* a = static_cast<OgvAudio*>(handle);
  if (!a || !a->source || a->sourceRate <= 0) return 0;
  if (!a->stream || a->deviceRate <= 0) {
    // No output: the sound follows the picture.
    const int32_t tick = a->tick.load(std::memory_order_relaxed);
    return tick < 0 ? 0 : int64_t{tick} * a->sourceRate / kOgvTicksPerSecond;
  }
  return ContentAt(a, a->table->heard(a->stream)) * a->sourceRate / a->deviceRate;
}

KT_MODULE_EXPORT int64_t ogvlib_w_totalsample(void* handle) {
  const OgvAudio* a = static_cast<const OgvAudio*>(handle);
  return a ? AvAudioSamples(a->source) : 0;
}

KT_MODULE_EXPORT int32_t ogvlib_w_totaltime(void* handle) {
  const OgvAudio* a = static_cast<const OgvAudio*>(handle);
  if (!a || a->sourceRate <= 0) return 0;
  return static_cast<int32_t>(AvAudioSamples(a->source) * 1000 / a->sourceRate);
}

KT_MODULE_EXPORT int32_t ogvlib_w_info(void* handle, int32_t* rate, int32_t* channels) {
  const OgvAudio* a = static_cast<const OgvAudio*>(handle);
  const bool ok = a && a->source;
  if (rate) *rate = ok ? a->sourceRate : 0;
  if (channels) *channels = ok ? AvAudioChannels(a->source) : 0;
  return ok ? 1 : 0;
}

KT_MODULE_EXPORT const char* ogvlib_w_comment(void* handle) {
  const OgvAudio* a = static_cast<const OgvAudio*>(handle);
  return a ? AvComment(a->source) : "";
}
