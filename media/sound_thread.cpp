// The sound thread and its command ring: start-up and shutdown of the
// output and the thread, posting, the tick and the error messages that end
// the game.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "core/oom.h"
#include "core/settings.h"
#include "media/audiostream.h"
#include "media/layermovie.h"
#include "media/sound.h"
#include "media/texts.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "script/runner.h"

std::atomic<uint8_t> g_soundThreadState{0xFF};
uint8_t g_soundSuspended = 0;
uint8_t g_audioOpen = 0;

std::atomic<int32_t> g_soundRingRead{0};
std::atomic<int32_t> g_soundRingWrite{0};
TreeNode* g_soundRingNode[SOUND_RING_SIZE];
uint8_t g_soundRingCommand[SOUND_RING_SIZE];
char g_soundRingName[SOUND_RING_SIZE][SOUND_NAME_MAX];
int32_t g_soundRingParam[SOUND_RING_SIZE];
std::atomic<uint32_t> g_soundRingDone[SOUND_RING_SIZE];
int32_t (*g_soundCommandHandlers[15])(int32_t slot);

namespace {

using media_text::kNoBuffer;
using media_text::kPlayError;
using media_text::kPositionError;
using media_text::kOpenFile;
using media_text::kNotOgg;
using media_text::kNotSeekable;
using media_text::kChained;
using media_text::kNoInfo;
using media_text::kBufferError;
using media_text::kBufferAlloc;
using media_text::kBufferCreate;
using media_text::kOggReopen;
using media_text::kOggSeek;
using media_text::kWriteError;
using media_text::kLockError;
using media_text::kDecodeError;
using media_text::kInternal;
using media_text::kInitTitle;
using media_text::kAllocated;
// An invalid parameter or an aggregation request cannot come from SDL, so
// those two texts of the output table have no class here.
using media_text::kNoDriver;
using media_text::kOutOfMemory;
using media_text::kNoThread;

std::thread g_soundThread;
// Wakes the sound thread while it waits with nothing to do: a post, a
// deleted node, the stop.
PlatformEvent g_soundWake;

// Posts the ring took and slots the drain has passed, counted from the
// ring's creation (under g_lockGeneral). A deleted node is freed once the
// drain has passed every post made before its deletion: no slot left in
// the ring can name it then.
uint64_t g_soundPosts = 0;
uint64_t g_soundServed = 0;
struct RetiredNode {
  TreeNode* node;
  uint64_t postsBefore;
};
std::vector<RetiredNode> g_retiredSoundNodes;

void FreeRetired(const RetiredNode& r) {
  if (SoundChannel* c = ChannelOf(r.node)) {
    ReleaseSoundChannel(c);
    free(c);
  }
  FreeTreeNode(r.node);
}

}  // namespace

const char* SoundErrorText(int32_t code, const char* file, char* buffer, uint32_t size) {
  const char* format = kInternal;
  switch (code) {
    case -1: case -310: case -330: case -410: case -430: case -1010: format = kNoBuffer; break;
    case -110: case -120: case -440: format = kPlayError; break;
    case -320: case -340: case -420: format = kPositionError; break;
    case -1020: format = kOpenFile; break;
    case -1030: format = kNotOgg; break;
    case -1040: format = kNotSeekable; break;
    case -1045: format = kChained; break;
    case -1050: format = kNoInfo; break;
    case -1060: case -1080: format = kBufferError; break;
    case -1070: case -1090: format = kBufferAlloc; break;
    case -1120: format = kBufferCreate; break;
    case -2010: case -3010: format = kOggReopen; break;
    case -2020: case -3020: format = kOggSeek; break;
    case -3030: format = kWriteError; break;
    case -3040: format = kLockError; break;
    case -90001: case -90002: format = kDecodeError; break;
    default: break;
  }
  const int64_t number = code < 0 ? -static_cast<int64_t>(code) : code;
  if (strstr(format, "%d")) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(buffer, size, format, static_cast<int32_t>(number));
#pragma GCC diagnostic pop
  } else {
    snprintf(buffer, size, "%s", format);
  }
  // The sound's file after the text, when the error has one ("ROOT"'s
  // silent clip is named by a blank).
  if (file && file[0] && strcmp(file, " ") != 0) {
    const size_t used = strlen(buffer);
    if (used < size) snprintf(buffer + used, size - used, "\n\nFile = %s", file);
  }
  return buffer;
}

namespace {

// The file of the channel whose operation failed last. A failure ends its
// walk or handler at once, so the one returned to the tick is the last
// noted; failures of walks whose results are not used are overwritten.
char g_soundErrorFile[SOUND_NAME_MAX];

}  // namespace

int32_t SoundFailure(const SoundChannel* c, int32_t code) {
  snprintf(g_soundErrorFile, sizeof g_soundErrorFile, "%s", c ? c->name : "");
  return code;
}

int32_t CreateDirectSound() {
  const int32_t r = AudioOpen(MixRender, MixSetDeviceRate);
  if (r == AUDIO_OPEN_OK) {
    g_audioOpen = 1;
    // A cooperative level means nothing here: that step always succeeds.
    return 1;
  }
  const char* text = nullptr;
  switch (r) {
    case AUDIO_OPEN_BUSY: text = kAllocated; break;
    case AUDIO_OPEN_NODRIVER: text = kNoDriver; break;
    case AUDIO_OPEN_NOMEMORY: text = kOutOfMemory; break;
    default: break;
  }
  if (text) ShowErrorBox(kInitTitle, "%s", text);
  return 0;
}

void ReleaseDirectSound() {
  if (!g_audioOpen) return;
  AudioClose();
  g_audioOpen = 0;
}

void InitSoundCommandRing() {
  g_soundRingRead.store(0);
  g_soundRingWrite.store(0);
  // An empty ring names no node: nodes retired before are free to go.
  g_soundPosts = g_soundServed = 0;
  for (RetiredNode& r : g_retiredSoundNodes) r.postsBefore = 0;
  for (uint32_t i = 0; i < SOUND_RING_SIZE; ++i) {
    g_soundRingNode[i] = nullptr;
    g_soundRingCommand[i] = 0;
    g_soundRingName[i][0] = 0;
    g_soundRingParam[i] = 0;
    g_soundRingDone[i].store(0);
  }
  InstallSoundHandlers();
}

namespace {

void SoundThreadMain() {
  {
    EngineLockGuard hold(g_lockGeneral);
    g_soundThreadState.store(0);
  }
  RunContained(RunSoundLoop);
  ReleaseAllSound();
  EngineLockGuard hold(g_lockGeneral);
  g_soundThreadState.store(1);
}

}  // namespace

void StartSoundThread() {
  // Running from the posters' view as soon as it is started: a wait posted
  // before the new thread is first scheduled waits for it, where 0xFF would
  // make it give up at once and answer a set-up's queries before its LOAD.
  g_soundThreadState.store(0);
  try {
    g_soundThread = std::thread(SoundThreadMain);
  } catch (...) {
    g_soundThreadState.store(0xFF);
    ShowErrorBox("", "%s", kNoThread);
  }
}

int32_t StartSound() {
  InitSoundCommandRing();
  StartSoundThread();
  if (g_soundEnabled != 0 && CreateSoundRoot() != 0) return -1;
  return 0;
}

void StopSoundThread() {
  if (!g_soundThread.joinable()) return;
  // The wake ends an idle wait; a ticking loop sees the quit flag at its
  // next tick. The join returns when the thread has released everything.
  SetEvent(g_soundWake);
  g_soundThread.join();
}

void SoundSleep(uint32_t ms) {
  g_platform.sleep(ms);
  AudioGateRelease(ms);
}

int32_t PostSoundCommand(TreeNode* node, uint8_t code, int32_t param, const char* name) {
  EngineLockGuard hold(g_lockGeneral);
  const int32_t w = g_soundRingWrite.load();
  const int32_t next = static_cast<int32_t>((w + 1) % SOUND_RING_SIZE);
  // A post that would make the ring look empty is refused: the slots
  // already queued stay served.
  if (next == g_soundRingRead.load()) {
    ReportError(110200, 0);
    return -1;
  }
  g_soundRingNode[w] = node;
  g_soundRingCommand[w] = code;
  if (code == SOUND_CMD_LOAD && name) {
    snprintf(g_soundRingName[w], SOUND_NAME_MAX, "%s", name);
  } else if (code != SOUND_CMD_LOAD && code != SOUND_CMD_STOP) {
    g_soundRingParam[w] = param;
  }
  g_soundRingDone[w].store(0);
  g_soundRingWrite.store(next);
  ++g_soundPosts;
  SetEvent(g_soundWake);
  return w;
}

namespace {

// A wait ends when quitting (-1) or when the thread is not there to serve
// it (1), so a poster never polls for ever.
int32_t WaitEnded() {
  if (g_quit.load()) return -1;
  if (g_soundThreadState.load() != 0) return 1;
  return 0;
}

}  // namespace

int32_t WaitSoundSlot(int32_t slot) {
  if (slot < 0) return 1;
  while (g_soundRingDone[slot].load() == 0) {
    if (int32_t r = WaitEnded()) return r;
    g_platform.sleep(1);
  }
  return 0;
}

int32_t WaitSoundIdle(SoundChannel* c) {
  while (c->state.load() != SOUND_IDLE) {
    if (int32_t r = WaitEnded()) return r;
    g_platform.sleep(1);
  }
  return 0;
}

int32_t DrainSoundCommands() {
  for (;;) {
    const int32_t r = g_soundRingRead.load();
    if (r == g_soundRingWrite.load()) return 0;
    if (g_soundRingNode[r] != nullptr) {
      const uint8_t code = g_soundRingCommand[r];
      g_soundErrorFile[0] = 0;
      const int32_t result = (code >= 1 && code <= 14 && g_soundCommandHandlers[code]) ? g_soundCommandHandlers[code](r) : 1;
      // A handler names the slot's channel unless a channel it reached (a
      // child it paused) noted its own failure.
      if (result < 0) return g_soundErrorFile[0] ? result : SoundFailure(ChannelOf(g_soundRingNode[r]), result);
      if (result == 0) return 0;
    }
    g_soundRingDone[r].store(1);
    g_soundRingRead.store(static_cast<int32_t>((r + 1) % SOUND_RING_SIZE));
    ++g_soundServed;
  }
}

void RetireSoundNode(TreeNode* node) {
  EngineLockGuard hold(g_lockGeneral);
  g_retiredSoundNodes.push_back({node, g_soundPosts});
  SetEvent(g_soundWake);
}

void FreeServedSoundNodes() {
  EngineLockGuard hold(g_lockGeneral);
  auto kept = g_retiredSoundNodes.begin();
  for (const RetiredNode& r : g_retiredSoundNodes) {
    if (r.postsBefore <= g_soundServed) {
      FreeRetired(r);
    } else {
      *kept++ = r;
    }
  }
  g_retiredSoundNodes.erase(kept, g_retiredSoundNodes.end());
}

std::vector<TreeNode*> TakeDeletedSoundNodes() {
  EngineLockGuard hold(g_lockGeneral);
  std::vector<TreeNode*> nodes;
  for (const RetiredNode& r : g_retiredSoundNodes) nodes.push_back(r.node);
  g_retiredSoundNodes.clear();
  return nodes;
}

uint32_t DeletedSoundNodesKept() {
  EngineLockGuard hold(g_lockGeneral);
  return static_cast<uint32_t>(g_retiredSoundNodes.size());
}

int32_t SuspendSoundTree(TreeNode* node, uint8_t flag) {
  for (TreeNode* n = node; n; n = n->nextSibling) {
    int32_t r = SetSoundSuspended(n, flag);
    if (r < 0) return r;
    if (n->firstChild) {
      r = SuspendSoundTree(n->firstChild, flag);
      if (r < 0) return r;
    }
  }
  return 0;
}

void UpdateSoundSuspension() {
  TreeNode* first = g_soundRoot->firstChild;
  const uint8_t suspended = g_suspended.load();
  if (g_runInBackground) {
    if (suspended == 1 && g_soundSuspended == 0) {
      g_soundSuspended = 1;
      SuspendSoundTree(first, 1);
    } else if (suspended == 0 && g_soundSuspended == 1) {
      g_soundSuspended = 0;
      SuspendSoundTree(first, 0);
    }
    return;
  }
  const bool active = g_mainWindowActive ? g_mainWindowActive() : true;
  if (suspended == 1) {
    g_soundSuspended = 1;
    SuspendSoundTree(first, 1);
  } else if (!active && g_soundSuspended == 0) {
    g_soundSuspended = 1;
    SuspendSoundTree(first, 1);
  } else if (active && g_soundSuspended == 1) {
    g_soundSuspended = 0;
    SuspendSoundTree(first, 0);
  }
}

namespace {

// The channels' part of a tick, under g_lockGeneral; tells whether the
// sound is suspended.
int32_t RunChannelTick(bool* suspended) {
  EngineLockGuard hold(g_lockGeneral);
  UpdateSoundSuspension();
  g_soundErrorFile[0] = 0;  // the suspension's results are not used
  TreeNode* first = g_soundRoot->firstChild;
  int32_t r = DrainSoundCommands();
  FreeServedSoundNodes();
  *suspended = g_soundSuspended != 0;
  if (r >= 0) {
    UpdateSoundFades(first);
    r = UpdateSoundPositions(first);
    if (r >= 0) r = RefillSoundStreams(first);
  }
  if (r >= 0) return g_quit.load() ? 1 : 0;
  // Reported as every fatal error, the box shown under the lock: the game
  // ends right after it.
  char text[ERROR_TEXT_MAX];
  SoundErrorText(r, g_soundErrorFile, text, sizeof text);
  ReportFatalBox(static_cast<uint32_t>(-static_cast<int64_t>(r)), "DEBUG Message", text);
  return r;
}

}  // namespace

int32_t RunSoundTick() {
  bool suspended = false;
  const int32_t r = RunChannelTick(&suspended);
  // The audio streams' fills run outside the engine lock: they decode.
  if (r >= 0) RefillAudioStreams(suspended);
  return r;
}

void WakeSoundThread() { SetEvent(g_soundWake); }

namespace {

// A channel below `node` plays or fades: the tick has work every turn.
bool AnySoundMoving(TreeNode* node) {
  for (TreeNode* n = node; n; n = n->nextSibling) {
    if (const SoundChannel* c = ChannelOf(n)) {
      const int8_t state = c->state.load();
      if (state == SOUND_FADING_IN || state == SOUND_PLAYING || state == SOUND_FADING_OUT) return true;
    }
    if (n->firstChild && AnySoundMoving(n->firstChild)) return true;
  }
  return false;
}

// A channel below `node` holds a mixer buffer.
bool AnySoundBuffer(TreeNode* node) {
  for (TreeNode* n = node; n; n = n->nextSibling) {
    if (const SoundChannel* c = ChannelOf(n); c && c->buffer) return true;
    if (n->firstChild && AnySoundBuffer(n->firstChild)) return true;
  }
  return false;
}

}  // namespace

bool MediaStill() {
  if (g_moviePlaying || g_videoPlaying.load() || g_mciVideoOpen.load() || AudioStreamCount() != 0) return false;
  EngineLockGuard hold(g_lockGeneral);
  return g_soundRingRead.load() == g_soundRingWrite.load() && g_retiredSoundNodes.empty() &&
         (!g_soundRoot || !AnySoundMoving(g_soundRoot->firstChild));
}

void RunSoundLoop() {
  for (;;) {
    bool waiting, idle;
    {
      EngineLockGuard hold(g_lockGeneral);
      waiting = g_soundRingRead.load() != g_soundRingWrite.load();
      idle = !waiting && g_retiredSoundNodes.empty() &&
             (!g_soundRoot || !AnySoundMoving(g_soundRoot->firstChild)) && AudioStreamCount() == 0;
    }
    if (idle) {
      // Nothing plays, fades or waits: sleep until a post or the stop
      // wakes the thread, then look again. Quitting with nothing to fade,
      // the last tick runs at once.
      if (!g_quit.load()) {
        WaitEvent(g_soundWake, WAIT_FOREVER);
        if (!g_quit.load()) continue;
      }
    } else {
      SoundSleep(waiting ? 3 : 20);
    }
    if (!g_soundRoot) {
      if (g_quit.load()) return;
      continue;
    }
    if (RunSoundTick() != 0) return;
  }
}

void ReleaseAllSound() {
  // The last tick set every playing channel near silence: a block mixed
  // after it reaches the device before the buffers go, so the sound fades
  // out instead of being cut. Nothing to wait for when no channel holds a
  // buffer (no sound, or nothing ever played).
  if (g_soundRoot && AnySoundBuffer(g_soundRoot->firstChild)) AudioSettle(20);
  if (g_soundRoot) ReleaseSoundTree(g_soundRoot->firstChild);
  // Nothing serves the ring any more: the deleted nodes it may name go too.
  EngineLockGuard hold(g_lockGeneral);
  for (const RetiredNode& r : g_retiredSoundNodes) FreeRetired(r);
  g_retiredSoundNodes.clear();
}
