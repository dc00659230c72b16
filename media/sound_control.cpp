// Sound channel control: the 14 command handlers, the per-tick fade and
// position walks, volume down the tree, pan, frequency, pause and the
// suspension that releases a channel's buffers and later reopens it where
// it was heard.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "media/sound.h"
#include "platform/platform.h"

namespace {

uint32_t Now() { return g_platform.timeGetTime(); }

bool IsTop(const TreeNode* node) { return !node || !node->parent; }

// A fade's rate in levels x 1024 per ms. Signed 32-bit like the levels
// themselves; a rate that truncates to 0 between different levels would
// never arrive (or arrive at once), so it becomes one step.
int32_t FadeRate(int32_t from, int32_t to, int32_t ms) {
  const int64_t diff = static_cast<int64_t>(to) - from;
  const int64_t scaled = static_cast<int32_t>(static_cast<uint32_t>(diff) << 10);
  int32_t rate = static_cast<int32_t>(ms != 0 ? scaled / ms : scaled);
  if (rate == 0 && diff != 0) rate = diff > 0 ? 1 : -1;
  return rate;
}

// A level set by a tick is heard until the next tick (the sound loop's
// sleep: 20 ms, 3 while commands wait), so each tick sets the level the
// fade has by then: a fade in from silence is heard from its first sample
// on, and every fade is at its target when its time is up, not a tick
// later. A fade of 0 ms is at its target at once.
constexpr int64_t kFadeAheadMs = 20;

// The level of the running fade at `now`; `ended` when it has reached its
// target.
int32_t FadeLevel(const SoundChannel* c, uint32_t now, bool* ended) {
  const int64_t dt = static_cast<int64_t>(static_cast<int32_t>(now - c->fadeT0)) + kFadeAheadMs;
  int64_t v = c->fadeStart + dt * c->fadeRate / 1024;
  *ended = (c->fadeRate >= 0 && v >= c->target) || (c->fadeRate < 0 && v <= c->target);
  if (*ended) v = c->target;
  return static_cast<int32_t>(v);
}

// Level 2 (near silence) scaled by the parent: keeps a buffer alive at -84 dB.
void NearSilence(TreeNode* node) {
  if (!g_audioOpen) return;
  if (node->firstChild) {
    ApplyGroupVolume(node->firstChild);
  } else {
    SetBufferVolume(node, IsTop(node->parent) ? 2 : (2 * GetEffectiveVolume(node->parent)) >> 8);
  }
}

// Counts what the play cursor has passed; at the end in force a play ends:
// the next one starts at the loop point with the overshoot carried, or the
// channel is released after its last. Returns 1 when released.
int32_t CountPlayed(TreeNode*, SoundChannel* c, uint32_t play) {
  int64_t delta = static_cast<int64_t>(play) - c->lastPlayCursor;
  if (c->lastPlayCursor > play) delta += c->bufferBytes;
  c->lastPlayCursor = play;
  const int64_t b = c->bytesPlayed + delta;
  if (c->bytesPerSec == 0) return 0;
  // On frame positions: the whole sound plays and a loop goes back exactly
  // where the decoder went back.
  const int64_t end = SoundPositionBytes(c, c->passEndMs != 0 ? c->passEndMs : c->endMs);
  const int64_t loop = SoundPositionBytes(c, c->passEndMs != 0 ? c->passLoopStartMs : c->loopStartMs);
  if (b < end) {
    c->bytesPlayed = b;
    return 0;
  }
  c->passEndMs = c->passLoopStartMs = 0;
  if (c->passesPending > 0) c->passesPending -= 1;
  const bool decoderEnded = c->lastPlay >= 0 && c->playsDone >= c->lastPlay;
  if (c->playsDone + 1 != c->playLimit.load() && !decoderEnded) {
    c->playsDone += 1;
    c->bytesPlayed = loop + (b - end);
    return 0;
  }
  c->playLimit.store(0);
  c->playsDone = 0;
  c->bytesPlayed = 0;
  c->lastPlay = -1;
  c->passesPending = 0;
  ReleaseSoundChannel(c);
  c->state.store(SOUND_IDLE);
  return 1;
}

// The start of a play after the per-state set-up: seek, first half,
// silenced buffer with its pan and frequency, playing, fade from 0.
int32_t StartSteps(TreeNode* node, SoundChannel* c, int32_t playError) {
  if (c->startMs >= c->endMs) c->startMs = 0;
  int32_t r = SeekSoundSource(c, c->startMs);
  if (r < 0) return r;
  c->bytesPlayed = c->decodePos;
  c->nextHalf = 1;
  c->halfOffset = 0;
  c->lastPlay = -1;
  c->passesPending = 0;
  r = FillSoundHalf(c);
  if (r < 0) return r;
  // The fade in from silence starts with the buffer: its first level is in
  // force before the first frame is mixed (the fade walk of this tick
  // takes it on from there).
  c->fadeStart = 0;
  c->fadeRate = FadeRate(0, c->target, c->fadeMs);
  bool ended;
  c->volume = FadeLevel(c, Now(), &ended);
  ApplySoundVolume(node, c->volume);
  SetBufferPan(c, c->pan);
  ApplySoundFrequency(c, c->frequency);
  if (!c->buffer) return -1;
  if (MixPlay(c->buffer) != MIX_OK) return playError;
  c->state.store(SOUND_FADING_IN);
  // Started while its chain is paused or the tree suspended: it waits
  // suspended and resumes from its start position.
  if (IsSoundChainPaused(node) != 0 || g_soundSuspended == 1) {
    ReleaseSoundBuffers(c);
    c->suspended = 1;
    c->suspendTime = 0;
  }
  return 0;
}

// A fade from the current level to `to` over `ms`.
void StartFade(SoundChannel* c, int32_t to, int32_t ms) {
  c->fadeMs = ms;
  c->fadeT0 = Now();
  c->fadeEndTime = 0;
  c->fadeStart = c->volume;
  c->fadeRate = FadeRate(c->volume, to, ms);
}

SoundChannel* SlotChannel(int32_t slot) { return ChannelOf(g_soundRingNode[slot]); }

int32_t LoadSoundChannel(int32_t slot) {
  TreeNode* node = g_soundRingNode[slot];
  SoundChannel* c = ChannelOf(node);
  if (!c) return 1;
  if (c->state.load() != SOUND_IDLE) {
    SilenceSoundNode(node);
    ReleaseSoundChannel(c);
    c->state.store(SOUND_IDLE);
    return 0;
  }
  snprintf(c->name, SOUND_NAME_MAX, "%s", g_soundRingName[slot]);
  c->passesLeft = 0;
  c->nextHalf = 1;
  c->pan = 256;
  c->frequency = 256;
  c->startMs = c->loopStartMs = c->endMs = 0;
  c->bytesPlayed = 0;
  c->passLoopStartMs = c->passEndMs = 0;
  // A limited play of an earlier sound must not end this one.
  c->playLimit.store(0);
  c->playsDone = 0;
  c->lastPlay = -1;
  c->passesPending = 0;
  c->suspended = 0;
  c->suspendTime = 0;
  const int32_t r = LoadSoundData(c, node->orderKey);
  if (r < 0) return r;
  // Cut short by the quit flag: the slot stays; the tick ends on the flag.
  if (r == SOUND_LOAD_QUITTING) return 0;
  c->state.store(SOUND_LOADED);
  return 1;
}

int32_t PlaySoundChannel(int32_t slot) {
  TreeNode* node = g_soundRingNode[slot];
  SoundChannel* c = ChannelOf(node);
  if (!c) return 1;
  c->fadeMs = g_soundRingParam[slot];
  switch (c->state.load()) {
    case SOUND_IDLE: {
      if (c->name[0] == 0) return 1;
      c->nextHalf = 1;
      c->startMs = 0;
      c->bytesPlayed = 0;
      c->lastPlayCursor = 0;
      c->carryLen = 0;
      c->fadeT0 = Now();
      c->fadeEndTime = 0;
      c->silenceDue = 0;
      c->suspended = 0;
      int32_t r = LoadSoundData(c, node->orderKey);
      if (r < 0) return r;
      if (r == SOUND_LOAD_QUITTING) return 0;
      r = StartSteps(node, c, -110);
      return r < 0 ? r : 1;
    }
    case SOUND_LOADED: {
      c->lastPlayCursor = 0;
      c->carryLen = 0;
      c->fadeT0 = Now();
      c->fadeEndTime = 0;
      c->silenceDue = 0;
      const int32_t r = StartSteps(node, c, -120);
      return r < 0 ? r : 1;
    }
    case SOUND_FADING_IN:  // from the current level, as a playing channel
    case SOUND_PLAYING:
      StartFade(c, c->target, c->fadeMs);
      c->state.store(SOUND_FADING_IN);
      return 1;
    default:  // fading out: released now, reloaded and faded in next tick
      std::swap(c->fadeStart, c->target);
      SilenceSoundNode(node);
      ReleaseSoundChannel(c);
      c->state.store(SOUND_IDLE);
      return 0;
  }
}

int32_t PauseSoundChannel(int32_t slot) {
  TreeNode* node = g_soundRingNode[slot];
  SoundChannel* c = ChannelOf(node);
  if (!c) return 1;
  const int32_t p = g_soundRingParam[slot];
  c->paused = static_cast<uint8_t>(p);
  const int32_t r = PauseSoundSubtree(node, static_cast<uint8_t>(p));
  return r < 0 ? r : 1;
}

int32_t FadeOutSoundChannel(int32_t slot) {
  SoundChannel* c = SlotChannel(slot);
  if (!c) return 1;
  const int8_t state = c->state.load();
  if (state >= SOUND_FADING_IN && state <= SOUND_FADING_OUT) {
    StartFade(c, 0, g_soundRingParam[slot]);
    c->target = 0;
    c->state.store(SOUND_FADING_OUT);
  }
  return 1;
}

int32_t SetSoundVolume(int32_t slot) {
  TreeNode* node = g_soundRingNode[slot];
  SoundChannel* c = ChannelOf(node);
  if (!c) return 1;
  const int32_t p = g_soundRingParam[slot];
  c->volume = c->prevTarget = c->target = p;
  ApplySoundVolume(node, p);
  return 1;
}

int32_t SetSoundFadeTarget(int32_t slot) {
  SoundChannel* c = SlotChannel(slot);
  if (!c) return 1;
  c->prevTarget = c->target;
  c->target = g_soundRingParam[slot];
  return 1;
}

// The property handlers act on a channel with a source (state not 0).
SoundChannel* ActiveChannel(int32_t slot) {
  SoundChannel* c = SlotChannel(slot);
  return c && c->state.load() != SOUND_IDLE ? c : nullptr;
}

int32_t SetSoundLoopCount(int32_t slot) {
  if (SoundChannel* c = ActiveChannel(slot)) c->passesLeft = g_soundRingParam[slot];
  return 1;
}

int32_t SetSoundEndPosition(int32_t slot) {
  if (SoundChannel* c = ActiveChannel(slot)) {
    const int32_t p = g_soundRingParam[slot];
    c->endMs = p > c->lengthMs ? static_cast<int32_t>(c->lengthMs) : p;
  }
  return 1;
}

int32_t SetSoundStartPosition(int32_t slot) {
  if (SoundChannel* c = ActiveChannel(slot)) {
    const int32_t p = g_soundRingParam[slot];
    c->startMs = p < c->lengthMs ? p : 0;
  }
  return 1;
}

int32_t SetSoundLoopStart(int32_t slot) {
  if (SoundChannel* c = ActiveChannel(slot)) {
    const int32_t p = g_soundRingParam[slot];
    c->loopStartMs = p < c->lengthMs ? p : 0;
  }
  return 1;
}

int32_t SetSoundPan(int32_t slot) {
  if (SoundChannel* c = ActiveChannel(slot)) {
    c->pan = g_soundRingParam[slot];
    SetBufferPan(c, c->pan);
  }
  return 1;
}

int32_t SetSoundFrequency(int32_t slot) {
  if (SoundChannel* c = ActiveChannel(slot)) {
    c->frequency = g_soundRingParam[slot];
    ApplySoundFrequency(c, c->frequency);
  }
  return 1;
}

int32_t CheckSoundChannel(int32_t) { return 1; }

int32_t StopSoundChannel(int32_t slot) {
  TreeNode* node = g_soundRingNode[slot];
  SoundChannel* c = ChannelOf(node);
  if (!c || c->state.load() == SOUND_IDLE) return 1;
  c->name[0] = 0;
  SilenceSoundNode(node);
  ReleaseSoundChannel(c);
  c->state.store(SOUND_IDLE);
  return 1;
}

bool Walked(const SoundChannel* c) {
  const int8_t s = c ? c->state.load() : SOUND_IDLE;
  return s >= SOUND_FADING_IN && s <= SOUND_FADING_OUT;
}

}  // namespace

void InstallSoundHandlers() {
  int32_t (*const handlers[15])(int32_t) = {
      nullptr,           LoadSoundChannel,   PlaySoundChannel,      PauseSoundChannel,   FadeOutSoundChannel,
      SetSoundVolume,    SetSoundFadeTarget, SetSoundLoopCount,     SetSoundEndPosition, SetSoundStartPosition,
      SetSoundLoopStart, SetSoundPan,        SetSoundFrequency,     CheckSoundChannel,   StopSoundChannel,
  };
  std::copy(handlers, handlers + 15, g_soundCommandHandlers);
}

int32_t LevelToHundredths(int32_t level) {
  if (level <= 0) return MIX_VOLUME_MIN;
  const double v = std::trunc(4000.0 * std::log10(level / 256.0));
  return static_cast<int32_t>(std::clamp(v, -10000.0, 0.0));
}

int32_t PanToHundredths(int32_t pan) {
  if (pan < 0 || pan > 512) pan = 256;
  const int32_t p = pan <= 256 ? pan : 512 - pan;
  const int32_t v = p == 0 ? MIX_VOLUME_MIN : LevelToHundredths(p);
  return pan <= 256 ? v : -v;
}

uint32_t FrequencyToHz(uint32_t rate, int32_t f) {
  if (f < 0 || f > 512) f = 256;
  const int64_t r = static_cast<int64_t>(rate);
  return static_cast<uint32_t>(r + ((f - 256) * (r / 2)) / 256);
}

void SetBufferVolume(TreeNode* node, int32_t level) {
  SoundChannel* c = ChannelOf(node);
  if (!c || !c->buffer) return;
  MixSetVolume(c->buffer, LevelToHundredths(level));
}

int32_t GetEffectiveVolume(TreeNode* node) {
  SoundChannel* c = ChannelOf(node);
  if (!node || !c) return 0;
  const int64_t own = c->enabled == 1 ? c->volume : 0;
  if (IsTop(node->parent)) return static_cast<int32_t>(own);
  return static_cast<int32_t>((own * GetEffectiveVolume(node->parent)) >> 8);
}

int32_t ApplySoundVolume(TreeNode* node, int32_t level) {
  if (!g_audioOpen) return 0;
  if (node->firstChild) {
    ApplyGroupVolume(node->firstChild);
    return 1;
  }
  SoundChannel* c = ChannelOf(node);
  int64_t v = level;
  if (!IsTop(node->parent)) v = (v * GetEffectiveVolume(node->parent)) >> 8;
  // A leaf's own enabled flag silences it as it does its descendants.
  if (c && c->enabled != 1) v = 0;
  SetBufferVolume(node, static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
  return 1;
}

void ApplyGroupVolume(TreeNode* node) {
  for (TreeNode* n = node; n; n = n->nextSibling) {
    SetBufferVolume(n, GetEffectiveVolume(n));
    if (n->firstChild) ApplyGroupVolume(n->firstChild);
  }
}

void SetBufferPan(SoundChannel* c, int32_t pan) {
  if (!g_audioOpen || !c->buffer) return;
  MixSetPan(c->buffer, PanToHundredths(pan));
}

void ApplySoundFrequency(SoundChannel* c, int32_t f) {
  if (!g_audioOpen || !c->buffer) return;
  MixSetFrequency(c->buffer, FrequencyToHz(c->waveFormat.samplesPerSec, f));
}

void StopSoundBuffer(SoundChannel* c) {
  if (g_audioOpen && c->buffer) MixStop(c->buffer);
}

void SilenceSoundNode(TreeNode* node) {
  if (!g_audioOpen) return;
  if (node->firstChild) {
    ApplyGroupVolume(node->firstChild);
  } else {
    SetBufferVolume(node, 0);
  }
}

uint32_t IsSoundChainEnabled(TreeNode* node) {
  uint32_t v = 1;
  for (TreeNode* n = node; n && !IsTop(n); n = n->parent)
    if (SoundChannel* c = ChannelOf(n)) v &= c->enabled;
  return v;
}

uint32_t IsSoundChainPaused(TreeNode* node) {
  uint32_t v = 0;
  for (TreeNode* n = node; n && !IsTop(n); n = n->parent)
    if (SoundChannel* c = ChannelOf(n)) v |= c->paused;
  return v;
}

int32_t PauseSoundSubtree(TreeNode* node, uint8_t flag) {
  int32_t r = SetSoundSuspended(node, flag);
  if (r < 0) return r;
  if (node->firstChild) {
    r = SuspendSoundTree(node->firstChild, flag);
    if (r < 0) return r;
  }
  return 0;
}

int32_t SetSoundSuspended(TreeNode* node, uint8_t flag) {
  if (flag == 1) return SuspendSoundChannel(node);
  if (flag == 0 && IsSoundChainEnabled(node) == 1 && IsSoundChainPaused(node) == 0) return ResumeSoundChannel(node);
  return 0;
}

int32_t SuspendSoundChannel(TreeNode* node) {
  SoundChannel* c = ChannelOf(node);
  if (!c || c->state.load() < SOUND_FADING_IN || c->suspended) return 0;
  if (g_quit.load()) {
    SoundQuitStep(node, c);
    return 0;
  }
  if (!c->buffer) return SoundFailure(c, -410);
  uint32_t play;
  if (MixGetCurrentPosition(c->buffer, &play, nullptr) != MIX_OK) return SoundFailure(c, -420);
  // A play that ended before the suspension is counted first; a pass the
  // decoder started but nobody heard is given back.
  if (CountPlayed(node, c, play) != 0) return 0;
  if (c->passesPending != 0) {
    if (c->passesLeft != 0) c->passesLeft += c->passesPending;
    c->passesPending = 0;
    c->passEndMs = c->passLoopStartMs = 0;
  }
  c->lastPlay = -1;
  ReleaseSoundBuffers(c);
  c->suspended = 1;
  const uint32_t now = Now();
  c->suspendTime = now ? now : 1;
  return 0;
}

int32_t ResumeSoundChannel(TreeNode* node) {
  SoundChannel* c = ChannelOf(node);
  if (!c || c->state.load() < SOUND_FADING_IN || !c->suspended) return 0;
  c->nextHalf = 1;
  c->startMs = c->bytesPerSec ? static_cast<int32_t>(c->bytesPlayed * 1000 / static_cast<int64_t>(c->bytesPerSec)) : 0;
  c->bytesPlayed = 0;
  c->lastPlayCursor = 0;
  c->carryLen = 0;
  c->silenceDue = 0;
  const int32_t endMs = c->endMs;
  int32_t r = OpenSoundSource(c);
  c->endMs = endMs;
  if (r < 0) return SoundFailure(c, r);
  if (c->startMs >= c->endMs) c->startMs = 0;
  r = SeekSoundSource(c, c->startMs);
  if (r < 0) return SoundFailure(c, r);
  c->bytesPlayed = c->decodePos;
  c->nextHalf = 1;
  c->halfOffset = 0;
  r = FillSoundHalf(c);
  if (r < 0) return SoundFailure(c, r);
  // The level heard before, not the fade's target.
  ApplySoundVolume(node, c->volume);
  SetBufferPan(c, c->pan);
  ApplySoundFrequency(c, c->frequency);
  if (!c->buffer) return SoundFailure(c, -430);
  if (MixPlay(c->buffer) != MIX_OK) return SoundFailure(c, -440);
  c->suspended = 0;
  c->suspendTime = 0;
  return 0;
}

int32_t UpdateSoundFades(TreeNode* node) {
  const uint32_t now = Now();
  for (TreeNode* n = node; n; n = n->nextSibling) {
    SoundChannel* c = ChannelOf(n);
    const int8_t state = c ? c->state.load() : SOUND_IDLE;
    if (state == SOUND_FADING_IN || state == SOUND_FADING_OUT) {
      if (c->paused || c->suspended || g_soundSuspended == 1) {
        // The fade clock stands still; the first held tick only notes when.
        if (c->suspendTime != 0) c->fadeT0 += now - c->suspendTime;
        c->suspendTime = now ? now : 1;
      } else {
        c->suspendTime = 0;
        const int32_t dt = static_cast<int32_t>(now - c->fadeT0);
        if (state == SOUND_FADING_IN && dt < 0) {
          NearSilence(n);
        } else {
          bool ended;
          c->volume = FadeLevel(c, now, &ended);
          if (ended) c->fadeEndTime = now ? now : 1;
          ApplySoundVolume(n, c->volume);
        }
        if (c->fadeEndTime != 0) {
          c->fadeEndTime = 0;
          if (state == SOUND_FADING_IN) {
            c->state.store(SOUND_PLAYING);
          } else {
            c->volume = c->target = c->prevTarget = 256;
            c->fadeStart = 0;
            c->state.store(SOUND_IDLE);
            ReleaseSoundChannel(c);
          }
        }
      }
    }
    if (n->firstChild) UpdateSoundFades(n->firstChild);
  }
  return 0;
}

int32_t UpdateSoundPositions(TreeNode* node) {
  for (TreeNode* n = node; n; n = n->nextSibling) {
    SoundChannel* c = ChannelOf(n);
    if (Walked(c) && !c->paused && !c->suspended && g_soundSuspended == 0) {
      if (g_quit.load()) {
        SoundQuitStep(n, c);
      } else {
        if (!c->buffer) return SoundFailure(c, -310);
        uint32_t play;
        if (MixGetCurrentPosition(c->buffer, &play, nullptr) != MIX_OK) return SoundFailure(c, -320);
        CountPlayed(n, c, play);
      }
    }
    if (n->firstChild) UpdateSoundPositions(n->firstChild);
  }
  return 0;
}
