// Movies over arbitrary files. The first bytes pick the mode and its
// sizes; the rest is the movie file.
//   byte 0: bit 2 clear: (a) the movie library in-process with the
//     engine's side of a layer movie (bit 0 reversed rows, bit 1 the sound
//     through a stream); bit 2 set: (b) the window video player's decoding
//     without its thread: the FFmpeg wrapper opened on the file, pictures
//     decoded with seeks back and forth, converted to a size of 1 to 64
//     pixels a side, the sound resampled
//   bytes 1, 2: (a) the layer's width and height (0 to 63; 0: no layer);
//     (b) the picture's width and height (1 to 64)
//   byte 3: the step between decoded ticks (a stall skips frames)
// Seeds: the clips the build makes, behind four such bytes (scripts/fuzz.sh).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/avsource.h"
#include "core/movieabi.h"
#include "layer/layer.h"
#include "media/audiostream.h"
#include "media/layermovie.h"
#include "media/mixer.h"
#include "media/sound.h"

extern "C" {
void* ogvlib_m_create();
void ogvlib_m_free(void*);
int32_t ogvlib_m_init(void*);
int32_t ogvlib_m_load(void*, const uint8_t*, OgvReadFn, OgvSizeFn, uint8_t*, OgvRowFn, OgvResizeFn, void*);
int32_t ogvlib_m_exists(void*);
int32_t ogvlib_m_decodeframe(void*, int32_t);
void ogvlib_m_setvrevers(void*, int32_t);
void ogvlib_m_setdecodemode(void*, int32_t);
int32_t ogvlib_m_nowframe(void*);
int32_t ogvlib_m_totalframe(void*);
int32_t ogvlib_m_totaltime(void*);
int32_t ogvlib_m_info(void*, int32_t*, int32_t*, int32_t*);
const char* ogvlib_m_comment(void*);
void* ogvlib_w_create();
void ogvlib_w_free(void*);
int32_t ogvlib_w_init(void*);
int32_t ogvlib_w_load(void*, const uint8_t*, OgvReadFn, OgvSizeFn);
int32_t ogvlib_w_exists(void*);
int32_t ogvlib_w_decodesample(void*, int16_t*, int32_t);
int64_t ogvlib_w_nowsample(void*);
int64_t ogvlib_w_totalsample(void*);
int32_t ogvlib_w_totaltime(void*);
int32_t ogvlib_w_info(void*, int32_t*, int32_t*);
const char* ogvlib_w_comment(void*);
}

namespace {

const OgvLibApi kInProcess = {
    ogvlib_m_create,      ogvlib_m_free,         ogvlib_m_init,        ogvlib_m_load,      ogvlib_m_exists,
    ogvlib_m_decodeframe, ogvlib_m_setvrevers,   ogvlib_m_setdecodemode, ogvlib_m_nowframe, ogvlib_m_totalframe,
    ogvlib_m_totaltime,   ogvlib_m_info,         ogvlib_m_comment,     ogvlib_w_create,    ogvlib_w_free,
    ogvlib_w_init,        ogvlib_w_load,         ogvlib_w_exists,      ogvlib_w_decodesample, ogvlib_w_nowsample,
    ogvlib_w_totalsample, ogvlib_w_totaltime,    ogvlib_w_info,        ogvlib_w_comment};

struct Bytes {
  const uint8_t* data;
  size_t size;
};

int64_t ReadBytes(void* context, uint8_t* dst, int64_t offset, int32_t length) {
  const Bytes* b = static_cast<const Bytes*>(context);
  if (offset < 0 || static_cast<uint64_t>(offset) >= b->size || length <= 0) return 0;
  const size_t n = std::min<size_t>(static_cast<size_t>(length), b->size - static_cast<size_t>(offset));
  memcpy(dst, b->data + offset, n);
  return static_cast<int64_t>(n);
}

int64_t SizeOfBytes(void* context) { return static_cast<int64_t>(static_cast<const Bytes*>(context)->size); }

// (b): the player's decoding, stepped.
void FuzzPlayerCore(const uint8_t* data, size_t size, int32_t w, int32_t h, int32_t step) {
  Bytes bytes{data, size};
  AvSource* video = AvOpen(AvInput{&bytes, ReadBytes, SizeOfBytes}, AV_STREAM_VIDEO, 1);
  if (video) {
    AvScaler* scaler = AvScalerCreate();
    std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 4);
    double time = 0, last = 0;
    for (int32_t i = 0; i < 60; ++i) {
      if (i == 20) AvSeekVideo(video, last / 2, last);
      if (i == 40) AvSeekVideo(video, last + step * 0.1, last);
      const AVFrame* f = AvNextVideoFrame(video, &time);
      if (!f) break;
      last = time;
      if (i % step == 0) AvConvert(scaler, f, w, h, picture.data(), w * 4);
    }
    AvVideoDuration(video);
    AvScalerFree(scaler);
    AvClose(video);
  }
  AvSource* audio = AvOpen(AvInput{&bytes, ReadBytes, SizeOfBytes}, AV_STREAM_AUDIO, 1);
  if (audio) {
    std::vector<int16_t> pcm(4096 * 2);
    for (int32_t i = 0; i < 16; ++i) {
      if (AvReadAudio(audio, 44100, pcm.data(), 4096) < 4096) break;
    }
    AvClose(audio);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (64u << 20)) return 0;
  if (data[0] & 4) {
    FuzzPlayerCore(data + 4, size - 4, 1 + data[1] % 64, 1 + data[2] % 64, 1 + data[3] % 16);
    return 0;
  }
  const bool reversed = data[0] & 1, sound = data[0] & 2;
  const int32_t lw = data[1] % 64, lh = data[2] % 64;
  const int32_t step = 1 + data[3] % 16;
  std::vector<uint8_t> file(data + 4, data + size);
  if (file.empty()) file.push_back(0);

  g_audioOpen = sound ? 1 : 0;
  MixSetDeviceRate(44100);
  g_ogv = kInProcess;
  g_movieFileData = file.data();
  g_movieFileSize = static_cast<int32_t>(file.size());
  AllocMovieFrame(1, 1);
  g_movieVideo = g_ogv.m_create();
  g_ogv.m_setvrevers(g_movieVideo, reversed ? 0 : 1);
  g_ogv.m_load(g_movieVideo, g_movieFileData, MovieMemRead, MovieMemSize, g_movieFrameBuffer, GetMovieRow,
               ResizeMovieFrame, nullptr);
  g_movieAudio = g_ogv.w_create();
  g_ogv.w_load(g_movieAudio, g_movieFileData, MovieMemRead, MovieMemSize);
  g_movieFrameCount = g_ogv.m_totalframe(g_movieVideo);

  // A layer node of the size picked, for the engine's copy.
  LayerRecord record{};
  TreeNode node{};
  std::vector<uint8_t> pixels(static_cast<size_t>(lw) * lh * 4 + 4);
  record.width = lw;
  record.height = lh;
  record.pixels = pixels.data();
  node.data = &record;
  TreeNode* layer = lw && lh ? &node : nullptr;

  std::vector<int16_t> mix(44100 * 2);
  const int32_t last = g_movieFrameCount < 90 ? g_movieFrameCount : 90;
  for (int32_t tick = 0; tick <= last; tick += step) {
    g_movieFrame = tick;
    if (layer) {
      // The copy alone, without the dirty rectangles of a tree.
      if (g_ogv.m_decodeframe(g_movieVideo, tick) == 1 && g_movieFrameBuffer) {
        const int32_t w = lw < g_movieWidth ? lw : g_movieWidth, h = lh < g_movieHeight ? lh : g_movieHeight;
        for (int32_t y = 0; y < h; ++y) {
          memcpy(pixels.data() + static_cast<size_t>(y) * lw * 4,
                 g_movieFrameBuffer + static_cast<size_t>(y) * g_movieWidth * 4, static_cast<size_t>(w) * 4);
        }
      }
    } else {
      g_ogv.m_decodeframe(g_movieVideo, tick);
    }
    if (sound) {
      MixRender(mix.data(), 11025);
      RefillAudioStreams(false);
      g_ogv.w_nowsample(g_movieAudio);
    }
  }
  // A step back, as a replayed movie makes.
  g_ogv.m_decodeframe(g_movieVideo, step / 2);
  int16_t pcm[256];
  g_ogv.w_decodesample(g_movieAudio, pcm, 128);
  StopLayerMovie();
  g_movieFileData = nullptr;
  return 0;
}
