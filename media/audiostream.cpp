#include "media/audiostream.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "media/mixer.h"
#include "media/sound.h"
#include "platform/platform.h"

struct AudioStream {
  MixBuffer* buffer = nullptr;
  uint32_t bytes = 0;  // the ring, two halves
  KtStreamFill fill = nullptr;
  void* context = nullptr;
  uint8_t nextHalf = 2;  // the half the cursor must enter before the other is refilled
  bool paused = true;    // by the owner
  bool suspended = false;
  std::atomic<bool> playing{false};  // the mixer buffer plays (read by the count)
  // The frames heard: the play cursor's advance, counted under `state`.
  std::mutex state;
  uint32_t lastPlay = 0;
  int64_t heard = 0;
  uint32_t heardAt = 0;     // engine ms when the cursor last moved
  int64_t lastStep = 0;     // frames of the cursor's last move (one device block)
};

namespace {

// The streams, and the lock a fill runs under (a close waits for it).
std::mutex g_streamLock;
std::vector<AudioStream*> g_streams;

uint32_t RingFrames(const AudioStream* s) { return s->bytes / 4; }

// Counts the cursor's advance since the last look. Under `state`.
void UpdateHeard(AudioStream* s) {
  uint32_t play = 0;
  if (MixGetCurrentPosition(s->buffer, &play, nullptr) != MIX_OK) return;
  const uint32_t frames = RingFrames(s);
  const uint32_t now = play / 4, before = s->lastPlay / 4;
  const uint32_t step = (now + frames - before) % frames;
  if (step != 0) {
    s->heard += step;
    s->lastStep = step;
    s->heardAt = g_platform.timeGetTime();
    s->lastPlay = play;
  }
}

void ApplyPlayState(AudioStream* s) {
  const bool play = !s->paused && !s->suspended;
  if (play == s->playing.load()) return;
  s->playing.store(play);
  if (play) {
    std::lock_guard<std::mutex> hold(s->state);
    UpdateHeard(s);
    s->heardAt = g_platform.timeGetTime();
    MixPlay(s->buffer);
  } else {
    MixStop(s->buffer);
    std::lock_guard<std::mutex> hold(s->state);
    UpdateHeard(s);
  }
}

// Fills one half through the callback. Under g_streamLock.
void FillHalf(AudioStream* s, uint32_t offset) {
  // The count first: the buffer stays locked from MixLock to MixUnlock.
  int64_t heard;
  {
    std::lock_guard<std::mutex> hold(s->state);
    UpdateHeard(s);
    heard = s->heard;
  }
  uint8_t *p1 = nullptr, *p2 = nullptr;
  uint32_t n1 = 0, n2 = 0;
  if (MixLock(s->buffer, offset, s->bytes / 2, &p1, &n1, &p2, &n2) != MIX_OK) return;
  if (p1 && n1 >= 4) s->fill(s->context, reinterpret_cast<int16_t*>(p1), static_cast<int32_t>(n1 / 4), heard);
  if (p2 && n2 >= 4) s->fill(s->context, reinterpret_cast<int16_t*>(p2), static_cast<int32_t>(n2 / 4), heard);
  MixUnlock(s->buffer);
}

int32_t TableDeviceRate() { return g_audioOpen ? static_cast<int32_t>(MixDeviceRate()) : 0; }
void* TableOpen(KtStreamFill fill, void* context) { return OpenAudioStream(fill, context); }
int64_t TableHeard(void* s) { return AudioStreamHeard(static_cast<AudioStream*>(s)); }
void TableVolume(void* s, int32_t v) { SetAudioStreamVolume(static_cast<AudioStream*>(s), v); }
void TablePause(void* s, int32_t paused) { PauseAudioStream(static_cast<AudioStream*>(s), paused != 0); }
void TableClose(void* s) { CloseAudioStream(static_cast<AudioStream*>(s)); }

const KtStreamTable kTable = {TableDeviceRate, TableOpen, TableHeard, TableVolume, TablePause, TableClose};

}  // namespace

AudioStream* OpenAudioStream(KtStreamFill fill, void* context) {
  const uint32_t rate = MixDeviceRate();
  if (!g_audioOpen || rate == 0 || !fill) return nullptr;
  MixFormat f{};
  f.formatTag = 1;
  f.channels = 2;
  f.samplesPerSec = rate;
  f.bitsPerSample = 16;
  f.blockAlign = 4;
  f.avgBytesPerSec = rate * 4;
  auto* s = new AudioStream;
  // One second, in two halves of whole frames.
  s->bytes = (rate / 2) * 8;
  s->fill = fill;
  s->context = context;
  if (MixCreateBuffer(f, s->bytes, MIX_ORDER_WAV, &s->buffer) != MIX_OK) {
    delete s;
    return nullptr;
  }
  s->heardAt = g_platform.timeGetTime();
  std::lock_guard<std::mutex> hold(g_streamLock);
  FillHalf(s, 0);
  FillHalf(s, s->bytes / 2);
  g_streams.push_back(s);
  WakeSoundThread();
  return s;
}

void CloseAudioStream(AudioStream* s) {
  if (!s) return;
  {
    std::lock_guard<std::mutex> hold(g_streamLock);
    g_streams.erase(std::remove(g_streams.begin(), g_streams.end(), s), g_streams.end());
  }
  MixRelease(s->buffer);
  delete s;
}

int64_t AudioStreamHeard(AudioStream* s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> hold(s->state);
  UpdateHeard(s);
  if (!s->playing.load()) return s->heard;
  // Between device blocks the count moves on with the engine clock, never
  // more than one block ahead of the cursor.
  const uint32_t since = g_platform.timeGetTime() - s->heardAt;
  const int64_t ahead = static_cast<int64_t>(since) * MixDeviceRate() / 1000;
  return s->heard + std::min<int64_t>(ahead, s->lastStep);
}

void SetAudioStreamVolume(AudioStream* s, int32_t hundredths) {
  if (s) MixSetVolume(s->buffer, std::clamp(hundredths, MIX_VOLUME_MIN, 0));
}

void PauseAudioStream(AudioStream* s, bool paused) {
  if (!s) return;
  std::lock_guard<std::mutex> hold(g_streamLock);
  s->paused = paused;
  ApplyPlayState(s);
}

uint32_t AudioStreamCount() {
  std::lock_guard<std::mutex> hold(g_streamLock);
  return static_cast<uint32_t>(g_streams.size());
}

void RefillAudioStreams(bool suspended) {
  std::lock_guard<std::mutex> hold(g_streamLock);
  for (AudioStream* s : g_streams) {
    if (s->suspended != suspended) {
      s->suspended = suspended;
      ApplyPlayState(s);
    }
    if (!s->playing.load()) continue;
    uint32_t write = 0;
    if (MixGetCurrentPosition(s->buffer, nullptr, &write) != MIX_OK) continue;
    const uint32_t h = s->bytes / 2;
    if (s->nextHalf == 1 && write < h) {
      s->nextHalf = 2;
      FillHalf(s, h);
    } else if (s->nextHalf == 2 && write >= h) {
      s->nextHalf = 1;
      FillHalf(s, 0);
    }
  }
}

const KtStreamTable* AudioStreamTable() { return &kTable; }

// The one function the program exports to the modules it loads.
extern "C" __attribute__((visibility("default"), used)) const KtStreamTable* kestrel_audio_streams() {
  return AudioStreamTable();
}
