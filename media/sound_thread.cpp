// The sound thread and its command ring: start-up and shutdown of the
// output and the thread, posting, the tick and the error messages that end
// the game.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "media/sound.h"
#include "platform/audio.h"
#include "platform/platform.h"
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

// エラー番号：%d\n\nサウンドバッファがありませんでした。
const char kNoBuffer[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83T\x83""E\x83\x93\x83h\x83o\x83""b\x83t\x83@\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\nサウンド再生エラーです。
const char kPlayError[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83T\x83""E\x83\x93\x83h\x8d\xc4\x90\xb6\x83G\x83\x89\x81[\x82\xc5\x82\xb7\x81""B";
// エラー番号：%d\n\nサウンド再生位置取得エラーです。
const char kPositionError[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83T\x83""E\x83\x93\x83h\x8d\xc4\x90\xb6\x88\xca\x92u\x8e\xe6\x93\xbe\x83G\x83\x89\x81[\x82\xc5\x82\xb7\x81""B";
// エラー番号：%d\n\nファイルが開けませんでした。
const char kOpenFile[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83t\x83@\x83""C\x83\x8b\x82\xaa\x8aJ\x82\xaf\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\noggファイルとして正しく認識できませんでした。
const char kNotOgg[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nogg\x83t\x83@\x83""C\x83\x8b\x82\xc6\x82\xb5\x82\xc4\x90\xb3\x82\xb5\x82\xad\x94""F\x8e\xaf\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\nシークできないoggファイルでした。
const char kNotSeekable[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83V\x81[\x83N\x82\xc5\x82\xab\x82\xc8\x82\xa2ogg\x83t\x83@\x83""C\x83\x8b\x82\xc5\x82\xb5\x82\xbd\x81""B";
// 複数曲連結OGGには対応していません。
const char kChained[] = "\x95\xa1\x90\x94\x8b\xc8\x98""A\x8c\x8bOGG\x82\xc9\x82\xcd\x91\xce\x89\x9e\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81""B";
// エラー番号：%d\n\noggファイルの詳細を取得できませんでした。
const char kNoInfo[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nogg\x83t\x83@\x83""C\x83\x8b\x82\xcc\x8f\xda\x8d\xd7\x82\xf0\x8e\xe6\x93\xbe\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\nDirectSoundバッファエラーです。
const char kBufferError[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nDirectSound\x83o\x83""b\x83t\x83@\x83G\x83\x89\x81[\x82\xc5\x82\xb7\x81""B";
// エラー番号：%d\n\nDirectSoundバッファが確保できませんでした。
const char kBufferAlloc[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nDirectSound\x83o\x83""b\x83t\x83@\x82\xaa\x8am\x95\xdb\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\nDirectSoundバッファ作成エラーです。
const char kBufferCreate[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nDirectSound\x83o\x83""b\x83t\x83@\x8d\xec\x90\xac\x83G\x83\x89\x81[\x82\xc5\x82\xb7\x81""B";
// エラー番号：%d\n\noggファイルを正しく開けませんでした。
const char kOggReopen[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nogg\x83t\x83@\x83""C\x83\x8b\x82\xf0\x90\xb3\x82\xb5\x82\xad\x8aJ\x82\xaf\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\noggファイルをシークできませんでした。
const char kOggSeek[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nogg\x83t\x83@\x83""C\x83\x8b\x82\xf0\x83V\x81[\x83N\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\nサウンドバッファに書き込みできませんでした。
const char kWriteError[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83T\x83""E\x83\x93\x83h\x83o\x83""b\x83t\x83@\x82\xc9\x8f\x91\x82\xab\x8d\x9e\x82\xdd\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\nサウンドバッファをロックできませんでした。
const char kLockError[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83T\x83""E\x83\x93\x83h\x83o\x83""b\x83t\x83@\x82\xf0\x83\x8d\x83""b\x83N\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";
// エラー番号：%d\n\noggデコードエラーです。
const char kDecodeError[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\nogg\x83""f\x83R\x81[\x83h\x83G\x83\x89\x81[\x82\xc5\x82\xb7\x81""B";
// エラー番号：%d\n\nサウンド関係で内部エラーが発生しました。処理を停止します。\n\nこのエラーが発生した場合、宜しければエラー番号と一緒に\nシステム制作者までご報告いただけますと非常に助かります。
const char kInternal[] = "\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x81""F%d\n\n\x83T\x83""E\x83\x93\x83h\x8a\xd6\x8cW\x82\xc5\x93\xe0\x95\x94\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81""B\x8f\x88\x97\x9d\x82\xf0\x92\xe2\x8e~\x82\xb5\x82\xdc\x82\xb7\x81""B\n\n\x82\xb1\x82\xcc\x83G\x83\x89\x81[\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xbd\x8f\xea\x8d\x87\x81""A\x8bX\x82\xb5\x82\xaf\x82\xea\x82\xce\x83G\x83\x89\x81[\x94\xd4\x8d\x86\x82\xc6\x88\xea\x8f\x8f\x82\xc9\n\x83V\x83X\x83""e\x83\x80\x90\xa7\x8d\xec\x8e\xd2\x82\xdc\x82\xc5\x82\xb2\x95\xf1\x8d\x90\x82\xa2\x82\xbd\x82\xbe\x82\xaf\x82\xdc\x82\xb7\x82\xc6\x94\xf1\x8f\xed\x82\xc9\x8f\x95\x82\xa9\x82\xe8\x82\xdc\x82\xb7\x81""B";
// サウンド初期化エラー
const char kInitTitle[] = "\x83T\x83""E\x83\x93\x83h\x8f\x89\x8a\xfa\x89\xbb\x83G\x83\x89\x81[";
// サウンドリソースが使用中でした。他の音楽プレーヤー等、起動、常駐しているソフトがあれば終了させてください。
const char kAllocated[] = "\x83T\x83""E\x83\x93\x83h\x83\x8a\x83\x5c\x81[\x83X\x82\xaa\x8eg\x97p\x92\x86\x82\xc5\x82\xb5\x82\xbd\x81""B\x91\xbc\x82\xcc\x89\xb9\x8ay\x83v\x83\x8c\x81[\x83\x84\x81[\x93\x99\x81""A\x8bN\x93\xae\x81""A\x8f\xed\x92\x93\x82\xb5\x82\xc4\x82\xa2\x82\xe9\x83\x5c\x83t\x83g\x82\xaa\x82\xa0\x82\xea\x82\xce\x8fI\x97\xb9\x82\xb3\x82\xb9\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81""B";
// An invalid parameter or an aggregation request cannot come from SDL, so
// those two texts of the output table have no class here.
// 利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。
const char kNoDriver[] = "\x97\x98\x97p\x89\xc2\x94\x5c\x82\xc8\x83T\x83""E\x83\x93\x83h\x83h\x83\x89\x83""C\x83o\x82\xaa\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B\x8bN\x93\xae\x82\xc9\x82\xcd\x83T\x83""E\x83\x93\x83h\x8b@\x94\x5c\x82\xaa\x90\xb3\x8f\xed\x82\xc9\x93\xae\x8d\xec\x82\xb5\x82\xc4\x82\xa2\x82\xe9\x95K\x97v\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\x81""B";
// メモリ不足です。
const char kOutOfMemory[] = "\x83\x81\x83\x82\x83\x8a\x95s\x91\xab\x82\xc5\x82\xb7\x81""B";
// [エラー]\n\nSoundスレッドが作成できませんでした。
const char kNoThread[] = "[\x83G\x83\x89\x81[]\n\nSound\x83X\x83\x8c\x83""b\x83h\x82\xaa\x8d\xec\x90\xac\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81""B";

std::thread g_soundThread;

}  // namespace

const char* SoundErrorText(int32_t code, char* buffer, uint32_t size) {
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
  return buffer;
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
  RunSoundLoop();
  ReleaseAllSound();
  EngineLockGuard hold(g_lockGeneral);
  g_soundThreadState.store(1);
}

}  // namespace

void StartSoundThread() {
  try {
    g_soundThread = std::thread(SoundThreadMain);
  } catch (...) {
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
  for (;;) {
    {
      EngineLockGuard hold(g_lockGeneral);
      if (g_soundThreadState.load() != 0 && g_soundThreadState.load() != 0xFF) break;
    }
    g_platform.sleep(1);
  }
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
      const int32_t result = (code >= 1 && code <= 14 && g_soundCommandHandlers[code]) ? g_soundCommandHandlers[code](r) : 1;
      if (result < 0) return result;
      if (result == 0) return 0;
    }
    g_soundRingDone[r].store(1);
    g_soundRingRead.store(static_cast<int32_t>((r + 1) % SOUND_RING_SIZE));
  }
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

int32_t RunSoundTick() {
  EngineLockGuard hold(g_lockGeneral);
  UpdateSoundSuspension();
  TreeNode* first = g_soundRoot->firstChild;
  int32_t r = DrainSoundCommands();
  if (r >= 0) {
    UpdateSoundFades(first);
    r = UpdateSoundPositions(first);
    if (r >= 0) r = RefillSoundStreams(first);
  }
  if (r >= 0) return g_quit.load() ? 1 : 0;
  // The message is shown under the lock: the game ends right after it.
  char text[512];
  g_platform.messageBox("DEBUG Message", SoundErrorText(r, text, sizeof text), MB_FLAG_OK);
  g_quit.store(1);
  return r;
}

void RunSoundLoop() {
  for (;;) {
    bool waiting;
    {
      EngineLockGuard hold(g_lockGeneral);
      waiting = g_soundRingRead.load() != g_soundRingWrite.load();
    }
    SoundSleep(waiting ? 3 : 20);
    if (!g_soundRoot) {
      if (g_quit.load()) return;
      continue;
    }
    if (RunSoundTick() != 0) return;
  }
}

void ReleaseAllSound() {
  {
    EngineLockGuard hold(g_lockGeneral);
    SoundSleep(20);
  }
  if (g_soundRoot) ReleaseSoundTree(g_soundRoot->firstChild);
}
