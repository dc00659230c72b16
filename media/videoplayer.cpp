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
#include "core/oom.h"
#include "media/audiostream.h"
#include "media/mixer.h"
#include "media/sound.h"
#include "platform/childwindow.h"
#include "platform/fs.h"
#include "platform/window.h"

namespace {

constexpr int32_t kVideoThreads = 2;
// Sound is decoded this far ahead of the stream's fill; the stream opens
// once this much is queued (or the sound has ended).
constexpr int32_t kSoundAheadSeconds = 1;
constexpr int32_t kSoundChunkFrames = 4096;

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
  int32_t rate = 0;
  double interval = 1.0 / 30;

  // Sound. The core decodes ahead into the queue (a ring of stereo frames);
  // the stream's fill empties it on the sound thread.
  bool wantSound = false;  // a sound source and an output
  std::mutex queueLock;
  std::vector<int16_t> queue;
  size_t queueRead = 0, queued = 0;  // frames, under queueLock
  bool soundDecoded = false;         // the decoder has given its last frame, under queueLock
  int64_t soundFrames = 0;           // frames decoded (the core's side)
  std::vector<int16_t> chunk;
  std::atomic<AudioStream*> stream{nullptr};
  // Written on the sound thread: frames handed to the stream, and where the
  // sound ended among them.
  std::atomic<int64_t> written{0};
  std::atomic<int64_t> audioEnd{-1};

  // Pictures: the next one decoded, and the one shown (kept for a
  // conversion again after a move). The core's side.
  AVFrame* next = nullptr;
  bool haveNext = false, videoDone = false, ended = false;
  double nextTime = 0;

  std::mutex lock;  // the place, the held picture, the flags, the stats
  std::condition_variable wake;
  PlatformWindowId child = 0;
  int32_t w = 0, h = 0;
  int32_t volume = 0;       // hundredths of a dB
  AVFrame* held = nullptr;  // the picture shown, for a conversion again
  std::vector<uint8_t> picture;
  bool stopped = false, quit = false, redo = false;
  std::thread thread;
  void (*onEnd)(void*) = nullptr;
  void* context = nullptr;
  VideoPlayerStats stats{};
};

namespace {

size_t QueueCapacity(const VideoPlayer* p) { return p->queue.size() / 2; }

// The stream's fill, on the sound thread: the queued sound, then silence.
// When the decoder has ended and the queue runs dry, the end of the sound
// is where the queued frames stop.
void FillSound(void* context, int16_t* out, int32_t frames, int64_t) {
  VideoPlayer* p = static_cast<VideoPlayer*>(context);
  int32_t got = 0;
  bool decoded;
  {
    std::lock_guard<std::mutex> hold(p->queueLock);
    const size_t capacity = QueueCapacity(p);
    while (got < frames && p->queued > 0) {
      const size_t run = std::min({static_cast<size_t>(frames - got), p->queued, capacity - p->queueRead});
      memcpy(out + static_cast<size_t>(got) * 2, p->queue.data() + p->queueRead * 2, run * 4);
      got += static_cast<int32_t>(run);
      p->queued -= run;
      p->queueRead = (p->queueRead + run) % capacity;
    }
    decoded = p->soundDecoded;
  }
  if (got < frames) {
    memset(out + static_cast<size_t>(got) * 2, 0, static_cast<size_t>(frames - got) * 4);
    if (decoded && p->audioEnd.load() < 0) p->audioEnd.store(p->written.load() + got);
  }
  p->written.fetch_add(frames);
}

// Tops the queue up to its second of sound, and opens the stream once it
// is full (or the sound has ended with something to play).
void DecodeSoundAhead(VideoPlayer* p) {
  if (!p->wantSound) return;
  const size_t capacity = QueueCapacity(p);
  const size_t ahead = static_cast<size_t>(p->rate) * kSoundAheadSeconds;
  for (;;) {
    size_t room;
    {
      std::lock_guard<std::mutex> hold(p->queueLock);
      if (p->soundDecoded || p->queued >= ahead) break;
      room = std::min<size_t>(capacity - p->queued, kSoundChunkFrames);
    }
    const int32_t asked = static_cast<int32_t>(room);
    const int32_t got = AvReadAudio(p->audio, p->rate, p->chunk.data(), asked);
    std::lock_guard<std::mutex> hold(p->queueLock);
    size_t at = (p->queueRead + p->queued) % capacity;
    for (int32_t i = 0; i < got;) {
      const size_t run = std::min(static_cast<size_t>(got - i), capacity - at);
      memcpy(p->queue.data() + at * 2, p->chunk.data() + static_cast<size_t>(i) * 2, run * 4);
      i += static_cast<int32_t>(run);
      at = (at + run) % capacity;
    }
    p->queued += static_cast<size_t>(std::max(got, 0));
    p->soundFrames += std::max(got, 0);
    if (got < asked) p->soundDecoded = true;
  }
  if (p->stream.load()) return;
  bool ready;
  {
    std::lock_guard<std::mutex> hold(p->queueLock);
    ready = p->queued >= ahead || (p->soundDecoded && p->soundFrames > 0);
  }
  if (!ready) return;
  // Under the player's lock, so that a stop or a volume set meanwhile
  // reaches the new stream.
  std::lock_guard<std::mutex> hold(p->lock);
  AudioStream* s = OpenAudioStream(FillSound, p);
  if (!s) {
    p->wantSound = false;
    return;
  }
  SetAudioStreamVolume(s, p->volume);
  if (!p->stopped) PauseAudioStream(s, false);
  p->stream.store(s);
}

// Converts the held picture to the child's size and hands it over, with
// the steady clock's time it was due (`lateSeconds` ago). Under the lock.
void ShowHeld(VideoPlayer* p, double lateSeconds = 0) {
  if (!p->held || !p->child || p->w <= 0 || p->h <= 0 || p->w > kAvMaxSide || p->h > kAvMaxSide) return;
  p->picture.resize(static_cast<size_t>(p->w) * p->h * 4);
  ++p->stats.converted;
  if (AvConvert(p->scaler, p->held, p->w, p->h, p->picture.data(), p->w * 4)) {
    const auto due = std::chrono::steady_clock::now() -
                     std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(lateSeconds));
    SetPlatformChildPicture(p->child, p->picture.data(), p->w, p->h,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count());
  }
}

// Takes the decoder's next picture into p->next; false at the end.
bool FetchPicture(VideoPlayer* p) {
  double time = 0;
  const AVFrame* f = AvNextVideoFrame(p->video, &time);
  if (!f) return false;
  AvFrameUnref(p->next);
  AvFrameRef(p->next, f);
  p->nextTime = time;
  return true;
}

bool SoundHeard(VideoPlayer* p) {
  AudioStream* s = p->stream.load();
  if (!s) {
    // No stream: nothing to wait for, unless it is still to open.
    if (!p->wantSound) return true;
    std::lock_guard<std::mutex> hold(p->queueLock);
    return p->soundDecoded && p->soundFrames == 0;
  }
  const int64_t end = p->audioEnd.load();
  return end >= 0 && AudioStreamHeard(s) >= end;
}

void Run(VideoPlayer* p) {
  // The monotonic clock (without a stream) starts with the thread and
  // stands still while the player is stopped.
  const double begun = Seconds();
  double pausedAt = -1, pausedFor = 0;
  for (;;) {
    {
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
    }
    const double sound = VideoPlayerSoundClock(p);
    const VideoStep step = StepVideoPlayer(p, sound >= 0 ? sound : Seconds() - begun - pausedFor);
    if (step.kind == VIDEO_STEP_SHOWN || step.kind == VIDEO_STEP_DROPPED || step.kind == VIDEO_STEP_ENDED) {
      continue;
    }
    // The sound queue is topped up at least every 10 ms; after the end the
    // thread only serves moves of the last picture.
    const double wait = step.kind == VIDEO_STEP_DONE ? 0.05 : std::clamp(step.wait, 0.001, 0.01);
    std::unique_lock<std::mutex> hold(p->lock);
    if (p->quit || p->redo || p->stopped) continue;
    p->wake.wait_for(hold, std::chrono::microseconds(static_cast<int64_t>(wait * 1e6)));
  }
}

}  // namespace

VideoStep StepVideoPlayer(VideoPlayer* p, double now) {
  if (!p) return {VIDEO_STEP_DONE, 0, 0};
  if (p->ended) return {VIDEO_STEP_DONE, 0, 0};
  {
    // Stopped: frozen, picture and sound.
    std::lock_guard<std::mutex> hold(p->lock);
    if (p->stopped) return {VIDEO_STEP_WAIT, 0, 0.05};
  }
  DecodeSoundAhead(p);
  if (!p->videoDone && !p->haveNext) {
    p->haveNext = FetchPicture(p);
    p->videoDone = !p->haveNext;
  }
  if (p->haveNext && p->nextTime <= now) {
    const double time = p->nextTime;
    // Late by more than a frame interval, with a later picture to come:
    // dropped before it is converted. The last picture is shown however
    // late, so that the video ends on it.
    if (now - time > p->interval) {
      if (FetchPicture(p)) {
        std::lock_guard<std::mutex> hold(p->lock);
        ++p->stats.dropped;
        return {VIDEO_STEP_DROPPED, time, 0};
      }
      p->videoDone = true;
    }
    p->haveNext = false;
    std::lock_guard<std::mutex> hold(p->lock);
    ++p->stats.shown;
    p->stats.worstLateMs = std::max(p->stats.worstLateMs, (now - time) * 1000.0);
    if (!p->held) p->held = AvFrameAlloc();
    AvFrameUnref(p->held);
    AvFrameMoveRef(p->held, p->next);
    ShowHeld(p, now - time);
    return {VIDEO_STEP_SHOWN, time, 0};
  }
  if (p->videoDone && !p->haveNext && SoundHeard(p)) {
    // Decided and reported under the lock, so that a stop that returned
    // before it is never followed by an end.
    std::lock_guard<std::mutex> hold(p->lock);
    if (!p->stopped) {
      p->ended = true;
      if (p->onEnd) p->onEnd(p->context);
      return {VIDEO_STEP_ENDED, 0, 0};
    }
  }
  return {VIDEO_STEP_WAIT, 0, p->haveNext ? p->nextTime - now : 0.01};
}

double VideoPlayerSoundClock(VideoPlayer* p) {
  AudioStream* s = p ? p->stream.load() : nullptr;
  if (!s || p->rate <= 0) return -1;
  return static_cast<double>(AudioStreamHeard(s)) / p->rate;
}

bool VideoPlayerHasStream(VideoPlayer* p) { return p && p->stream.load(); }

VideoPlayer* OpenVideoPlayer(const char* realPath, AvOpenError* why) {
  if (why) *why = AV_OPEN_OK;
  auto* p = new VideoPlayer;
  if (!OpenRealFileRead(realPath, p->videoFile) || !OpenRealFileRead(realPath, p->audioFile)) {
    if (why) *why = AV_OPEN_UNREADABLE;
    delete p;
    return nullptr;
  }
  AvOpenError videoWhy = AV_OPEN_OK, audioWhy = AV_OPEN_OK;
  p->video = AvOpen(AvInput{&p->videoFile, ReadFile, SizeOfFile}, AV_STREAM_VIDEO, kVideoThreads, &videoWhy);
  p->audio = AvOpen(AvInput{&p->audioFile, ReadFile, SizeOfFile}, AV_STREAM_AUDIO, 1, &audioWhy);
  if (!p->video && !p->audio) {
    if (why) *why = videoWhy == AV_OPEN_NO_STREAM ? audioWhy : videoWhy;
    delete p;
    return nullptr;
  }
  const double fps = AvFrameRate(p->video);
  if (fps > 0) p->interval = 1.0 / fps;
  p->scaler = AvScalerCreate();
  p->next = AvFrameAlloc();
  p->videoDone = !p->video;
  p->rate = static_cast<int32_t>(MixDeviceRate());
  p->wantSound = p->audio && g_audioOpen && p->rate > 0;
  if (p->wantSound) {
    p->queue.assign((static_cast<size_t>(p->rate) * kSoundAheadSeconds + kSoundChunkFrames) * 2, 0);
    p->chunk.assign(static_cast<size_t>(kSoundChunkFrames) * 2, 0);
  }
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
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  p->volume = hundredths;
  if (AudioStream* s = p->stream.load()) SetAudioStreamVolume(s, hundredths);
}

bool VideoPlayerRun(VideoPlayer* p, void (*onEnd)(void*), void* context) {
  if (!p || p->thread.joinable()) return false;
  {
    std::lock_guard<std::mutex> hold(p->lock);
    p->onEnd = onEnd;
    p->context = context;
  }
  // What the player's thread throws (an allocation failure) is reported;
  // the thread then ends as at the movie's end.
  p->thread = std::thread([p] { RunContained([p] { Run(p); }); });
  return true;
}

void VideoPlayerStop(VideoPlayer* p) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  p->stopped = true;
  if (AudioStream* s = p->stream.load()) PauseAudioStream(s, true);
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
  CloseAudioStream(p->stream.load());
  if (p->child) DestroyPlatformWindow(p->child);
  AvClose(p->video);
  AvClose(p->audio);
  AvScalerFree(p->scaler);
  AvFrameFree(&p->held);
  AvFrameFree(&p->next);
  delete p;
}
