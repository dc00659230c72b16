// Sound: the sound thread, its command ring, the channels of the sound tree
// and their streaming through the mixer.
//
// Scripts and start-up post commands into a ring of 1024 slots; the sound
// thread serves the ring on its next tick, then advances fades, counts play
// positions and refills the one-second buffer of every playing channel half
// by half from Ogg Vorbis (libvorbisfile over the file in memory) or WAV
// (PCM, or converted to PCM at load). Everything a channel does runs on the
// sound thread under g_lockGeneral, except what the commands write directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/tree.h"
#include "media/mixer.h"

struct OggVorbis_File;

constexpr uint32_t SOUND_RING_SIZE = 1024;
// Channel and ring names: a located name is at most 259 bytes.
constexpr uint32_t SOUND_NAME_MAX = 261;
// The order key that marks "ROOT", which plays the silent clip.
constexpr int64_t SOUND_ROOT_KEY = 999999999;

enum : uint8_t {
  SOUND_CMD_LOAD = 1,
  SOUND_CMD_PLAY = 2,
  SOUND_CMD_PAUSE = 3,
  SOUND_CMD_FADE_OUT = 4,
  SOUND_CMD_VOLUME = 5,
  SOUND_CMD_FADE_TARGET = 6,
  SOUND_CMD_LOOP_COUNT = 7,
  SOUND_CMD_END_POS = 8,
  SOUND_CMD_START_POS = 9,
  SOUND_CMD_LOOP_START = 10,
  SOUND_CMD_PAN = 11,
  SOUND_CMD_FREQUENCY = 12,
  SOUND_CMD_SYNC = 13,
  SOUND_CMD_STOP = 14,
};

constexpr int8_t SOUND_IDLE = 0;
constexpr int8_t SOUND_LOADED = 1;
constexpr int8_t SOUND_FADING_IN = 2;
constexpr int8_t SOUND_PLAYING = 3;
constexpr int8_t SOUND_FADING_OUT = 4;

// Source kinds and decoder formats.
enum : uint8_t {
  SOUND_KIND_NONE = 0,
  SOUND_KIND_OGG = 1,
  SOUND_KIND_WAV = 2,
  SOUND_FORMAT_WAV_PCM = 0,
  SOUND_FORMAT_OGG = 1,
  SOUND_FORMAT_WAV_CONVERTED = 2,
};

struct SoundChannel {
  char name[SOUND_NAME_MAX];
  uint8_t kind;
  uint8_t enabled;
  uint8_t format;
  std::atomic<int8_t> state;  // polled by the commands' waits
  uint8_t paused;
  uint8_t suspended;  // buffers released by suspension or pause
  std::atomic<int32_t> playLimit;  // written by the set-up command
  int32_t playsDone;
  int32_t passesLeft;
  int64_t bytesPlayed;
  int64_t lengthMs;
  int64_t lengthBytes;  // the whole sound's PCM, whole frames: plays and loops end here
  int32_t startMs;
  int32_t loopStartMs;
  uint32_t suspendTime;  // the fade clock's hold reference; 0 unset
  int32_t endMs;
  int32_t passLoopStartMs;
  int32_t passEndMs;
  int32_t lastPlay;  // the play whose end the decoder's closing silence follows; -1 none
  int32_t passesPending;  // loop-backs decoded whose end the count has not reached
  int32_t pan;
  int32_t frequency;
  int32_t volume;
  int32_t fadeStart;
  int32_t target;
  int32_t prevTarget;
  int32_t fadeMs;
  int32_t fadeRate;
  uint32_t fadeT0;
  uint32_t fadeEndTime;
  uint8_t* fileData;
  uint8_t* staging;
  uint8_t* carry;
  uint32_t halfOffset;
  uint32_t lastPlayCursor;
  int64_t decodePos;
  uint8_t nextHalf;
  int64_t sourcePos;
  int32_t carryLen;
  int64_t silenceDue;
  uint64_t bytesPerSec;
  MixBuffer* buffer;
  uint32_t readOffset;
  uint32_t fileSize;
  const uint8_t* pcmData;
  uint32_t pcmBytes;
  uint32_t bufferBytes;
  MixFormat waveFormat;
  uint8_t converted;  // fileData holds PCM converted at load, of waveFormat
  OggVorbis_File* ogg;  // the decoder kept open between halves
};

// Globals.
extern std::atomic<uint8_t> g_soundThreadState;  // 0xFF never ran, 0 running, 1 ended
extern uint8_t g_soundSuspended;
extern uint8_t g_audioOpen;  // the output is open (the mixer's device runs)

// The ring.
extern std::atomic<int32_t> g_soundRingRead;
extern std::atomic<int32_t> g_soundRingWrite;
extern TreeNode* g_soundRingNode[SOUND_RING_SIZE];
extern uint8_t g_soundRingCommand[SOUND_RING_SIZE];
extern char g_soundRingName[SOUND_RING_SIZE][SOUND_NAME_MAX];
extern int32_t g_soundRingParam[SOUND_RING_SIZE];
extern std::atomic<uint32_t> g_soundRingDone[SOUND_RING_SIZE];
extern int32_t (*g_soundCommandHandlers[15])(int32_t slot);

// Start-up and shutdown.
int32_t CreateDirectSound();
int32_t StartSound();
void StopSoundThread();
void ReleaseDirectSound();
void InitSoundCommandRing();
void StartSoundThread();
// The loop of the thread; one tick of it (steps 3 to 7) alone: 0 go on,
// 1 quit, a negative code after its message.
void RunSoundLoop();
int32_t RunSoundTick();
// Wakes the sound thread while it waits with nothing to do (a new audio
// stream).
void WakeSoundThread();
int32_t DrainSoundCommands();
void UpdateSoundSuspension();
int32_t SuspendSoundTree(TreeNode* node, uint8_t flag);
void ReleaseAllSound();
// Nothing of the media changes by itself: no channel plays or fades, no
// sound command or retired channel waits for the sound thread, no audio
// stream, layer movie or window video plays. The main loop's still-frame
// test.
bool MediaStill();
// The message the sound thread shows for an error code (CP932), with the
// sound's file after it when there is one.
const char* SoundErrorText(int32_t code, const char* file, char* buffer, uint32_t size);
// Notes the channel whose operation failed with `code`, for the message
// to name its file, and returns the code.
int32_t SoundFailure(const SoundChannel* c, int32_t code);
// Deleted nodes (detached, under g_lockGeneral): kept with their channels
// until the drain has passed every post made before the deletion, then
// freed by the sound thread (all of them when it ends).
void RetireSoundNode(TreeNode* node);
void FreeServedSoundNodes();
// The nodes still kept, handed over (tests free them with their tree).
std::vector<TreeNode*> TakeDeletedSoundNodes();
uint32_t DeletedSoundNodesKept();
// Posts a command; returns the slot, or -1 when the ring is full (the post
// is refused after 110200) or not made.
int32_t PostSoundCommand(TreeNode* node, uint8_t code, int32_t param, const char* name);
// Waits for a slot's done flag, polling every 1 ms: 0 served, -1 quitting,
// 1 when the thread ended or is not running (the wait gives up).
int32_t WaitSoundSlot(int32_t slot);
// Waits for a channel's state to be 0, as WaitSoundSlot.
int32_t WaitSoundIdle(SoundChannel* channel);
// The tick's sleep: the platform sleep, then the pacing gate's release.
void SoundSleep(uint32_t ms);

// Channels.
SoundChannel* AttachSoundChannel(TreeNode* node);
int32_t CreateSoundRoot();
inline SoundChannel* ChannelOf(TreeNode* node) { return node ? static_cast<SoundChannel*>(node->data) : nullptr; }
// 0 loaded, a negative code, or SOUND_LOAD_QUITTING.
int32_t LoadSoundData(SoundChannel* c, int64_t orderKey);
int32_t OpenSoundSource(SoundChannel* c);
int32_t CreateSoundBuffer(SoundChannel* c, uint32_t channels, uint32_t rate, uint32_t average, uint32_t align,
                          uint32_t bits, uint8_t order);
int32_t SeekSoundSource(SoundChannel* c, int32_t ms);
// A position the scripts give in ms as PCM bytes of whole frames; the
// length in ms or more is the end of the sound's last frame.
int64_t SoundPositionBytes(const SoundChannel* c, int64_t ms);
int32_t FillSoundHalf(SoundChannel* c);
void ReleaseSoundBuffers(SoundChannel* c);
void ReleaseSoundChannel(SoundChannel* c);
void ReleaseSoundTree(TreeNode* node);
int32_t RefillSoundStreams(TreeNode* node);
// While quitting: near silence (level 2 scaled by the parent), state 0.
void SoundQuitStep(TreeNode* node, SoundChannel* c);
// LoadSoundData's answer when the read was refused because the program
// quits: nothing is loaded, and it is no error.
constexpr int32_t SOUND_LOAD_QUITTING = 1;
// The 4044-byte silent clip.
const uint8_t* SilentClip();
constexpr uint32_t SILENT_CLIP_SIZE = 4044;
// Test hook: every half written into a channel's buffer (null in the program).
extern void (*g_soundHalfHook)(SoundChannel* c, const uint8_t* bytes, uint32_t n);
// Comparison seam: the decoder is closed after every half, so each half
// reopens and seeks (the bytes must not change).
extern bool g_soundReopenEachHalf;

// Control.
int32_t UpdateSoundFades(TreeNode* node);
int32_t UpdateSoundPositions(TreeNode* node);
int32_t LevelToHundredths(int32_t level);
int32_t PanToHundredths(int32_t pan);
uint32_t FrequencyToHz(uint32_t rate, int32_t f);
int32_t GetEffectiveVolume(TreeNode* node);
int32_t ApplySoundVolume(TreeNode* node, int32_t level);
void ApplyGroupVolume(TreeNode* node);
void SetBufferVolume(TreeNode* node, int32_t level);
void SetBufferPan(SoundChannel* c, int32_t pan);
void ApplySoundFrequency(SoundChannel* c, int32_t f);
void StopSoundBuffer(SoundChannel* c);
int32_t SetSoundSuspended(TreeNode* node, uint8_t flag);
int32_t SuspendSoundChannel(TreeNode* node);
int32_t ResumeSoundChannel(TreeNode* node);
uint32_t IsSoundChainEnabled(TreeNode* node);
uint32_t IsSoundChainPaused(TreeNode* node);
int32_t PauseSoundSubtree(TreeNode* node, uint8_t flag);
void InstallSoundHandlers();
// A node is silenced: its own buffer to 0, or a group's descendants.
void SilenceSoundNode(TreeNode* node);

// Queries (script thread, under the lock).
int32_t GetSoundLevel(SoundChannel* c);
int32_t GetSoundLevelRight(SoundChannel* c);
// The first (side 0) or second sample of the frame at the play cursor.
int32_t GetSoundLevelAt(SoundChannel* c, uint32_t side);
