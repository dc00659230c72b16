#include "media/videoplayer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "core/avsource.h"
#include "media/audiostream.h"
#include "media/mixer.h"
#include "media/sound.h"
#include "platform/childwindow.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace {

constexpr int32_t kVideoThreads = 2;

int64_t ReadFile(void* context, uint8_t* dst, int64_t offset, int32_t length) {
  return PlatformReadAt(*static_cast<PlatformFile*>(context), static_cast<uint64_t>(offset), dst,
                        static_cast<size_t>(length));
}
int64_t SizeOfFile(void* context) { return PlatformFileSize(*static_cast<PlatformFile*>(context)); }

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

struct VideoPlayer {
  PlatformFile videoFile, audioFile;
  AvSource* video = nullptr;
  AvSource* audio = nullptr;
  AvScaler* scaler = nullptr;
  AudioStream* stream = nullptr;
  int32_t rate = 0;
  // Written on the sound thread: frames written, and where the sound ended.
  std::atomic<int64_t> written{0};
  std::atomic<int64_t> audioEnd{-1};

  std::mutex lock;  // the place, the held picture, the flags
  std::condition_variable wake;
  PlatformWindowId child = 0;
  int32_t w = 0, h = 0;
  AVFrame* held = nullptr;  // the picture shown, for a conversion again
  std::vector<uint8_t> picture;
  bool stopped = false, quit = false, redo = false;
  std::thread thread;
  void (*onEnd)(void*) = nullptr;
  void* context = nullptr;
  double interval = 1.0 / 30;
  VideoPlayerStats stats{};  // under the lock
};

namespace {

void FillSound(void* context, int16_t* out, int32_t frames, int64_t) {
  VideoPlayer* p = static_cast<VideoPlayer*>(context);
  const int32_t got = AvReadAudio(p->audio, p->rate, out, frames);
  if (got < frames) {
    memset(out + got * 2, 0, static_cast<size_t>(frames - got) * 4);
    if (p->audioEnd.load() < 0) p->audioEnd.store(p->written.load() + got);
  }
  p->written.fetch_add(frames);
}

// Converts the held picture to the child's size and hands it over. Under
// the lock.
void ShowHeld(VideoPlayer* p) {
  if (!p->held || !p->child || p->w <= 0 || p->h <= 0 || p->w > kAvMaxSide || p->h > kAvMaxSide) return;
  p->picture.resize(static_cast<size_t>(p->w) * p->h * 4);
  if (AvConvert(p->scaler, p->held, p->w, p->h, p->picture.data(), p->w * 4)) {
    SetPlatformChildPicture(p->child, p->picture.data(), p->w, p->h);
  }
}

double Clock(VideoPlayer* p, double start) {
  if (p->stream && p->rate > 0) return static_cast<double>(AudioStreamHeard(p->stream)) / p->rate;
  return Seconds() - start;
}

void Run(VideoPlayer* p) {
  // The monotonic clock starts with the first picture decoded, so the
  // decoder's start-up does not make the first pictures late.
  double start = Seconds();
  bool started = false;
  double pausedAt = -1, pausedFor = 0;
  AVFrame* next = AvFrameAlloc();
  bool haveNext = false, videoDone = !p->video;
  double nextTime = 0;
  for (;;) {
    std::unique_lock<std::mutex> hold(p->lock);
    if (p->quit) break;
    if (p->redo) {
      p->redo = false;
      ShowHeld(p);
    }
    if (p->stopped) {
      if (pausedAt < 0) pausedAt = Seconds();
      p->wake.wait_for(hold, std::chrono::milliseconds(50));
      continue;
    }
    if (pausedAt >= 0) {
      pausedFor += Seconds() - pausedAt;
      pausedAt = -1;
    }
    hold.unlock();
    if (!videoDone && !haveNext) {
      const AVFrame* f = AvNextVideoFrame(p->video, &nextTime);
      if (f) {
        AvFrameUnref(next);
        AvFrameRef(next, f);
        haveNext = true;
        if (!started) {
          started = true;
          start = Seconds() - nextTime;
        }
      } else {
        videoDone = true;
      }
    }
    const double now = Clock(p, start + pausedFor);
    if (haveNext && nextTime <= now) {
      haveNext = false;
      // Late by more than a frame interval, with a later picture to come:
      // dropped before it is converted.
      if (now - nextTime > p->interval) {
        hold.lock();
        ++p->stats.dropped;
        continue;
      }
      hold.lock();
      ++p->stats.shown;
      p->stats.worstLateMs = std::max(p->stats.worstLateMs, (now - nextTime) * 1000.0);
      if (!p->held) p->held = AvFrameAlloc();
      AvFrameUnref(p->held);
      AvFrameMoveRef(p->held, next);
      ShowHeld(p);
      continue;
    }
    if (videoDone) {
      const int64_t end = p->audioEnd.load();
      const bool soundDone =
          !p->stream || (end >= 0 && AudioStreamHeard(p->stream) >= end) || (!p->audio);
      if (soundDone) {
        if (p->onEnd) p->onEnd(p->context);
        break;
      }
    }
    hold.lock();
    const double wait = haveNext ? std::min(nextTime - now, 0.01) : 0.01;
    p->wake.wait_for(hold, std::chrono::microseconds(static_cast<int64_t>(std::max(wait, 0.001) * 1e6)));
  }
  AvFrameFree(&next);
  // After the end the thread keeps serving moves of the last picture.
  std::unique_lock<std::mutex> hold(p->lock);
  while (!p->quit) {
    if (p->redo) {
      p->redo = false;
      ShowHeld(p);
    }
    p->wake.wait_for(hold, std::chrono::milliseconds(50));
  }
}

}  // namespace

VideoPlayer* OpenVideoPlayer(const char* realPath) {
  auto* p = new VideoPlayer;
  if (!OpenRealFileRead(realPath, p->videoFile) || !OpenRealFileRead(realPath, p->audioFile)) {
    delete p;
    return nullptr;
  }
  p->video = AvOpen(AvInput{&p->videoFile, ReadFile, SizeOfFile}, AV_STREAM_VIDEO, kVideoThreads);
  p->audio = AvOpen(AvInput{&p->audioFile, ReadFile, SizeOfFile}, AV_STREAM_AUDIO, 1);
  if (!p->video && !p->audio) {
    delete p;
    return nullptr;
  }
  const double fps = AvFrameRate(p->video);
  if (fps > 0) p->interval = 1.0 / fps;
  p->scaler = AvScalerCreate();
  p->rate = static_cast<int32_t>(MixDeviceRate());
  if (p->audio && g_audioOpen && p->rate > 0) p->stream = OpenAudioStream(FillSound, p);
  return p;
}

PlatformWindowId VideoPlayerAttach(VideoPlayer* p, PlatformWindowId parent, int32_t x, int32_t y, int32_t w,
                                   int32_t h) {
  if (!p) return 0;
  std::lock_guard<std::mutex> hold(p->lock);
  p->child = CreatePlatformChildWindow(parent, x, y, w, h);
  p->w = w;
  p->h = h;
  return p->child;
}

void VideoPlayerShow(VideoPlayer* p, bool shown) {
  if (p && p->child) ShowPlatformWindow(p->child, shown ? SW_SHOW : SW_HIDE);
}

VideoPlayerStats GetVideoPlayerStats(VideoPlayer* p) {
  if (!p) return {};
  std::lock_guard<std::mutex> hold(p->lock);
  return p->stats;
}

PlatformWindowId VideoPlayerWindow(VideoPlayer* p) {
  if (!p) return 0;
  std::lock_guard<std::mutex> hold(p->lock);
  return p->child;
}

void VideoPlayerMove(VideoPlayer* p, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  if (p->child) MovePlatformWindow(p->child, x, y, w, h);
  p->w = w;
  p->h = h;
  if (p->thread.joinable()) {
    p->redo = true;
    p->wake.notify_all();
  } else {
    ShowHeld(p);
  }
}

void VideoPlayerSetVolume(VideoPlayer* p, int32_t hundredths) {
  if (p && p->stream) SetAudioStreamVolume(p->stream, hundredths);
}

bool VideoPlayerRun(VideoPlayer* p, void (*onEnd)(void*), void* context) {
  if (!p || p->thread.joinable()) return false;
  p->onEnd = onEnd;
  p->context = context;
  if (p->stream) PauseAudioStream(p->stream, false);
  p->thread = std::thread(Run, p);
  return true;
}

void VideoPlayerStop(VideoPlayer* p) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  p->stopped = true;
  if (p->stream) PauseAudioStream(p->stream, true);
  p->wake.notify_all();
}

void CloseVideoPlayer(VideoPlayer* p) {
  if (!p) return;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->quit = true;
    p->wake.notify_all();
  }
  if (p->thread.joinable()) p->thread.join();
  CloseAudioStream(p->stream);
  if (p->child) DestroyPlatformWindow(p->child);
  AvClose(p->video);
  AvClose(p->audio);
  AvScalerFree(p->scaler);
  AvFrameFree(&p->held);
  delete p;
}
