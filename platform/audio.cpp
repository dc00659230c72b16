/*
 * Plays 16-bit stereo sound through an SDL device, whose callback pulls each block from the mixer
 * handed to AudioOpen. An optional gate lets the mixer run only as far as AudioGateRelease has
 * allowed. Each release turns milliseconds into frames at the device rate and waits until the
 * callback has rendered them. One lock and condition variable share the counters among the
 * callback, the gate calls and AudioClose, which wakes every waiter and makes the callback hand
 * out silence until the device is closed.
 */
#include "platform/audio.h"

#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>

// When not AUDIO_OPEN_OK, AudioOpen returns this code without touching SDL.
int32_t g_audioForceFailure = AUDIO_OPEN_OK;

namespace {

SDL_AudioDeviceID g_device = 0;
std::mutex g_gateLock;
std::condition_variable g_gateChanged;
bool g_gateOn = false;
bool g_closing = false;
uint64_t g_released = 0;  // frames let through by the gate
uint64_t g_mixed = 0;     // frames rendered
uint64_t g_carry = 0;     // ms x rate remainder below 1000
bool g_rendering = false; // the callback renders a block outside the lock
uint64_t g_handed = 0;    // frames the callback gave the device: mixed, and silence while closing
AudioRender g_render = nullptr;  // the mixer, handed over at open
uint32_t g_deviceRate = 0;      // the rate the device was opened at

void Callback(void*, Uint8* stream, int len) {
  auto* out = reinterpret_cast<int16_t*>(stream);
  // Each frame is two 16-bit samples, 4 bytes.
  uint32_t frames = static_cast<uint32_t>(len) / 4;
  std::unique_lock<std::mutex> hold(g_gateLock);
  while (frames > 0) {
    uint32_t n = frames;
    if (g_gateOn && !g_closing) {
      // With the gate on, the callback blocks until frames are released, then renders no more than
      // the released remainder.
      g_gateChanged.wait(hold, [] { return !g_gateOn || g_closing || g_released > g_mixed; });
      if (g_gateOn && !g_closing) n = static_cast<uint32_t>(std::min<uint64_t>(n, g_released - g_mixed));
    }
    // A callback held at the gate returns once AudioClose sets the flag, filling the rest with
    // silence without calling the mixer.
    if (g_closing) {
      memset(out, 0, static_cast<size_t>(frames) * 4);
      g_handed += frames;
      return;
    }
    // The mixer runs outside the lock so gate calls can proceed; the flag tells AudioSetGate a
    // block is under way.
    g_rendering = true;
    hold.unlock();
    g_render(out, n);
    hold.lock();
    g_rendering = false;
    g_mixed += n;
    g_handed += n;
    out += static_cast<size_t>(n) * 2;
    frames -= n;
    g_gateChanged.notify_all();
  }
}

int32_t Classify(const char* error) {
  auto has = [error](const char* s) { return error && SDL_strcasestr(error, s) != nullptr; };
  if (has("busy")) return AUDIO_OPEN_BUSY;
  if (has("out of memory")) return AUDIO_OPEN_NOMEMORY;
  if (has("no such") || has("no available") || has("not available") || has("no audio") || has("device"))
    return AUDIO_OPEN_NODRIVER;
  return AUDIO_OPEN_OTHER;
}

}  // namespace

int32_t AudioOpen(AudioRender render, void (*rateChosen)(uint32_t hz)) {
  if (g_audioForceFailure != AUDIO_OPEN_OK) return g_audioForceFailure;
  // Already open: the new render and rateChosen are ignored.
  if (g_device) return AUDIO_OPEN_OK;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return AUDIO_OPEN_NODRIVER;
  SDL_AudioSpec want{}, have{};
  want.freq = 44100;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = 1024;
  want.callback = Callback;
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (device == 0) {
    const int32_t why = Classify(SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return why;
  }
  {
    std::lock_guard<std::mutex> hold(g_gateLock);
    g_closing = false;
    g_mixed = g_released = g_carry = g_handed = 0;
    g_render = render;
    g_deviceRate = static_cast<uint32_t>(have.freq);
  }
  // The caller learns the rate before the device is unpaused and callbacks begin.
  rateChosen(g_deviceRate);
  g_device = device;
  SDL_PauseAudioDevice(device, 0);
  return AUDIO_OPEN_OK;
}

void AudioClose() {
  if (!g_device) return;
  {
    std::lock_guard<std::mutex> hold(g_gateLock);
    g_closing = true;
  }
  g_gateChanged.notify_all();
  SDL_CloseAudioDevice(g_device);
  g_device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::lock_guard<std::mutex> hold(g_gateLock);
  g_closing = false;
}

bool AudioIsOpen() { return g_device != 0; }

void AudioSetGate(bool on) {
  {
    std::unique_lock<std::mutex> hold(g_gateLock);
    g_gateOn = on;
    if (on) {
      // A block the callback began before the gate was on counts as mixed
      // before it: the gated frames start after it, so the first release
      // is not spent on it.
      g_gateChanged.wait(hold, [] { return !g_rendering || g_closing; });
      g_released = g_mixed;
    }
  }
  g_gateChanged.notify_all();
}

bool AudioGateOn() {
  std::lock_guard<std::mutex> hold(g_gateLock);
  return g_gateOn;
}

void AudioGateRelease(uint32_t ms) {
  std::unique_lock<std::mutex> hold(g_gateLock);
  if (!g_gateOn || !g_device) return;
  // The remainder carries over: at 44100 Hz a 1 ms release gives 44 frames and carry 100, so ten
  // such releases give 441 frames, not 440.
  const uint64_t scaled = static_cast<uint64_t>(ms) * g_deviceRate + g_carry;
  g_released += scaled / 1000;
  g_carry = scaled % 1000;
  g_gateChanged.notify_all();
  // Returns only once the callback has mixed every released frame, the gate is off, or the device
  // is closing.
  g_gateChanged.wait(hold, [] { return g_closing || !g_gateOn || g_mixed >= g_released; });
}

uint64_t AudioFramesMixed() {
  std::lock_guard<std::mutex> hold(g_gateLock);
  return g_mixed;
}

uint64_t AudioFramesHanded() {
  std::lock_guard<std::mutex> hold(g_gateLock);
  return g_handed;
}
