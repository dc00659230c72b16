// Sound channels: loading a file into memory, opening it as Ogg Vorbis or
// WAV, seeking, and filling the one-second buffer half by half.
//
// An Ogg channel keeps its decoder open between halves and reopens and
// seeks only when it has none or the decoder is not where the channel's
// sample position says; the bytes are those of a reopen for every half.
#include <dlfcn.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/settings.h"
#include "media/sound.h"
#include "media/wav.h"
#include "platform/syslib.h"

void (*g_soundHalfHook)(SoundChannel* c, const uint8_t* bytes, uint32_t n) = nullptr;
bool g_soundReopenEachHalf = false;

namespace {

// The 4044-byte clip "ROOT" loops: half a second of 8 kHz 8-bit mono silence.
struct Clip {
  uint8_t bytes[SILENT_CLIP_SIZE];
  Clip() {
    auto put32 = [this](uint32_t at, uint32_t v) {
      for (uint32_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [this](uint32_t at, uint16_t v) {
      bytes[at] = static_cast<uint8_t>(v);
      bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    memcpy(bytes, "RIFF", 4);
    put32(4, SILENT_CLIP_SIZE - 8);
    memcpy(bytes + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 8000);
    put32(28, 8000);
    put16(32, 1);
    put16(34, 8);
    memcpy(bytes + 36, "data", 4);
    put32(40, 4000);
    memset(bytes + 44, 128, 4000);
  }
};
const Clip g_clip;

// libvorbisfile is opened with the first Ogg Vorbis sound, so a game that
// plays none never maps it (nor libvorbis and libogg under it). Each entry
// is typed from the library's own header.
#define KT_VORBISFILE_CALLS(X) \
  X(ov_clear) X(ov_info) X(ov_open_callbacks) X(ov_pcm_seek) X(ov_pcm_tell) X(ov_pcm_total) X(ov_read) \
  X(ov_seekable) X(ov_streams) X(ov_time_total)

struct VorbisFileCalls {
#define KT_VORBISFILE_FIELD(name) decltype(&::name) name;
  KT_VORBISFILE_CALLS(KT_VORBISFILE_FIELD)
#undef KT_VORBISFILE_FIELD
};

VorbisFileCalls g_vorbisFile{};

bool LoadVorbisFileOnce() {
  void* handle = OpenSystemLibrary("libvorbisfile.so.3", RTLD_NOW | RTLD_LOCAL, "Ogg Vorbis sounds need");
  if (!handle) return false;
  VorbisFileCalls calls{};
  bool complete = true;
  auto find = [&](const char* name, auto* slot) {
    complete &= FillSystemLibrarySlot(&handle, 1, "libvorbisfile.so.3", name, slot);
  };
#define KT_VORBISFILE_FIND(name) find(#name, &calls.name);
  KT_VORBISFILE_CALLS(KT_VORBISFILE_FIND)
#undef KT_VORBISFILE_FIND
  if (!complete) return false;
  g_vorbisFile = calls;
  return true;
}

// True once libvorbisfile is loaded; the first call loads it (it stays
// loaded). Thread-safe.
bool LoadVorbisFile() {
  static const bool loaded = LoadVorbisFileOnce();
  return loaded;
}

size_t OggMemRead(void* ptr, size_t size, size_t count, void* source) {
  auto* c = static_cast<SoundChannel*>(source);
  if (size == 0 || c->readOffset >= c->fileSize) return 0;
  size_t n = std::min<size_t>(size * count, c->fileSize - c->readOffset);
  memcpy(ptr, c->fileData + c->readOffset, n);
  c->readOffset += static_cast<uint32_t>(n);
  return n / size;
}

int OggMemSeek(void* source, ogg_int64_t offset, int origin) {
  auto* c = static_cast<SoundChannel*>(source);
  int64_t to;
  switch (origin) {
    case SEEK_SET: to = offset; break;
    case SEEK_CUR: to = static_cast<int64_t>(c->readOffset) + offset; break;
    case SEEK_END: to = static_cast<int64_t>(c->fileSize) + offset; break;
    default: return -1;
  }
  // A position past the end only makes reads return 0; before the start
  // there is nothing to read either.
  c->readOffset = static_cast<uint32_t>(std::clamp<int64_t>(to, 0, UINT32_MAX));
  return 0;
}

int OggMemClose(void*) { return 0; }
long OggMemTell(void* source) { return static_cast<long>(static_cast<SoundChannel*>(source)->readOffset); }  // NOLINT: the library's type

const ov_callbacks kOggCallbacks = {OggMemRead, OggMemSeek, OggMemClose, OggMemTell};

int32_t OpenOggStream(SoundChannel* c) {
  c->readOffset = 0;
  if (!LoadVorbisFile()) return -1;
  auto* vf = new (std::nothrow) OggVorbis_File;
  if (!vf) return -1;
  if (g_vorbisFile.ov_open_callbacks(c, vf, nullptr, 0, kOggCallbacks) < 0) {
    delete vf;
    return -1;
  }
  c->ogg = vf;
  return 0;
}

void CloseOggStream(SoundChannel* c) {
  if (!c->ogg) return;
  g_vorbisFile.ov_clear(c->ogg);
  delete c->ogg;
  c->ogg = nullptr;
}

uint8_t SilenceByte(const SoundChannel* c) { return c->waveFormat.bitsPerSample == 8 ? 0x80 : 0; }

int32_t OpenOggSource(SoundChannel* c) {
  CloseOggStream(c);
  c->readOffset = 0;
  OggVorbis_File vf;
  if (!LoadVorbisFile() || g_vorbisFile.ov_open_callbacks(c, &vf, nullptr, 0, kOggCallbacks) < 0) return -1030;
  if (g_vorbisFile.ov_seekable(&vf) == 0) {
    g_vorbisFile.ov_clear(&vf);
    return -1040;
  }
  if (g_vorbisFile.ov_streams(&vf) != 1) {
    g_vorbisFile.ov_clear(&vf);
    return -1045;
  }
  vorbis_info* info = g_vorbisFile.ov_info(&vf, -1);
  if (!info) {
    g_vorbisFile.ov_clear(&vf);
    return -1050;
  }
  c->lengthMs = static_cast<int64_t>(g_vorbisFile.ov_time_total(&vf, -1) * 1000.0);
  c->endMs = static_cast<int32_t>(c->lengthMs);
  c->format = SOUND_FORMAT_OGG;
  const uint32_t channels = static_cast<uint32_t>(info->channels);
  const uint32_t rate = static_cast<uint32_t>(info->rate);
  c->lengthBytes = std::max<int64_t>(g_vorbisFile.ov_pcm_total(&vf, -1), 0) * channels * 2;
  g_vorbisFile.ov_clear(&vf);
  return CreateSoundBuffer(c, channels, rate, channels * rate * 2, channels * 2, 16, MIX_ORDER_VORBIS);
}

int32_t OpenWavSource(SoundChannel* c) {
  MixFormat f;
  uint32_t pcmBytes;
  const uint8_t* pcm;
  if (c->converted) {
    // Converted at load: fileData is the PCM itself, of the kept format.
    f = c->waveFormat;
    pcm = c->fileData;
    pcmBytes = c->pcmBytes;
  } else {
    WavSource source;
    const int32_t r = ReadWav(c->fileData, c->fileSize, source);
    if (r < 0) return r;
    f = source.format;
    pcm = source.pcm;
    pcmBytes = source.pcmBytes;
    c->format = SOUND_FORMAT_WAV_PCM;
    if (source.converted) {
      delete[] c->fileData;
      c->fileData = source.convertedData.release();
      pcm = c->fileData;
      c->converted = 1;
      c->format = SOUND_FORMAT_WAV_CONVERTED;
    }
  }
  const double perSec = static_cast<double>(f.blockAlign) * f.samplesPerSec;
  c->lengthMs = perSec == 0 ? 0 : static_cast<int64_t>(pcmBytes / perSec * 1000.0);
  c->endMs = static_cast<int32_t>(c->lengthMs);
  c->pcmBytes = pcmBytes;
  c->pcmData = pcm;
  c->lengthBytes = f.blockAlign ? pcmBytes - pcmBytes % f.blockAlign : 0;
  return CreateSoundBuffer(c, f.channels, f.samplesPerSec, f.avgBytesPerSec, f.blockAlign, f.bitsPerSample,
                           MIX_ORDER_WAV);
}

// Where a seek to `ms` starts decoding: at or past the length it goes
// 10 ms before the length; a negative position adds that much leading
// silence and decodes from the start. Sets decodePos (whole frames, the
// silence counted below 0) and returns the frame to decode from.
int64_t SeekFrame(SoundChannel* c, int32_t ms) {
  if (ms >= c->lengthMs) ms = static_cast<int32_t>(c->lengthMs - 10);
  const int64_t align = std::max<int64_t>(c->waveFormat.blockAlign, 1);
  if (ms < 0) {
    int64_t silence = -static_cast<int64_t>(ms) * static_cast<int64_t>(c->bytesPerSec) / 1000;
    silence -= silence % align;
    c->silenceDue += silence;
    c->decodePos = -silence;
    return 0;
  }
  const int64_t frame = static_cast<int64_t>(ms) * c->waveFormat.samplesPerSec / 1000;
  c->decodePos = frame * align;
  return frame;
}

int32_t SeekOggStream(SoundChannel* c, int32_t ms) {
  const int64_t frame = SeekFrame(c, ms);
  if (g_vorbisFile.ov_pcm_seek(c->ogg, frame) != 0) return -2020;
  c->sourcePos = g_vorbisFile.ov_pcm_tell(c->ogg);
  return 0;
}

void SeekWavSource(SoundChannel* c, int32_t ms) {
  const int64_t align = std::max<int64_t>(c->waveFormat.blockAlign, 1);
  int64_t offset = SeekFrame(c, ms) * align;
  if (offset >= c->pcmBytes) offset = std::max<int64_t>(static_cast<int64_t>(c->pcmBytes) - align, 0);
  c->sourcePos = offset;
}

int32_t WriteSoundBuffer(SoundChannel* c, uint32_t offset, uint32_t bytes, const uint8_t* source) {
  uint8_t *p1, *p2;
  uint32_t n1, n2;
  if (MixLock(c->buffer, offset, bytes, &p1, &n1, &p2, &n2) != MIX_OK) return -3040;
  memcpy(p1, source, n1);
  if (n2) memcpy(p2, source + n1, n2);
  MixUnlock(c->buffer);
  if (g_soundHalfHook) g_soundHalfHook(c, source, bytes);
  return 0;
}

// Assembles one half in staging from the source: Ogg (stream open) or WAV.
// Returns the bytes assembled or a negative code.
int32_t AssembleHalf(SoundChannel* c, bool ogg) {
  const uint32_t half = c->bufferBytes / 2;
  const int64_t align = std::max<int64_t>(c->waveFormat.blockAlign, 1);
  memcpy(c->staging, c->carry, static_cast<size_t>(c->carryLen));
  int64_t fill = c->carryLen;
  int64_t got = 0;
  // A pass that yields nothing after a loop-back (an end of 0, a loop too
  // short to decode) would loop back for ever: it ends decoding instead.
  bool loopedBack = false, yielded = false;
  while (fill < half) {
    if (c->silenceDue > 0) {
      const int64_t n = std::min<int64_t>(c->silenceDue, half - fill);
      memset(c->staging + fill, SilenceByte(c), static_cast<size_t>(n));
      c->silenceDue -= n;
      fill += n;
      got += n;
      yielded = true;
      continue;
    }
    const int64_t endBytes = SoundPositionBytes(c, c->endMs);
    const int64_t pos = c->decodePos + got;
    int64_t request = pos + 4096 < endBytes ? 4096 : endBytes - pos;
    request -= request % align;
    int64_t n = 0;
    if (ogg) {
      if (request > 0) {
        int bitstream = 0;
        n = g_vorbisFile.ov_read(c->ogg, reinterpret_cast<char*>(c->staging + fill), static_cast<int>(request), 0, 2, 1,
                    &bitstream);
      }
      if (n < 0) {
        free(c->staging);
        c->staging = nullptr;
        CloseOggStream(c);
        return n == OV_HOLE ? -90001 : n == OV_EBADLINK ? -90002 : static_cast<int32_t>(n);
      }
    } else if (request > 0) {
      // Never past the PCM data, whatever the positions say.
      n = std::min<int64_t>(request, static_cast<int64_t>(c->pcmBytes) - c->sourcePos);
      if (n > 0) {
        memcpy(c->staging + fill, c->pcmData + c->sourcePos, static_cast<size_t>(n));
        c->sourcePos += n;
      } else {
        n = 0;
      }
    }
    fill += n;
    got += n;
    if (n > 0) {
      yielded = true;
      continue;
    }
    if ((c->passesLeft == 0 || c->passesLeft >= 2) && !(loopedBack && !yielded)) {
      c->passesLeft = std::max(c->passesLeft - 1, 0);
      c->passEndMs = c->endMs;
      c->passesPending += 1;
      c->passLoopStartMs = c->loopStartMs;
      if (c->loopStartMs >= c->endMs) c->loopStartMs = 0;
      if (ogg) {
        if (SeekOggStream(c, c->loopStartMs) != 0) return -2020;
      } else {
        SeekWavSource(c, c->loopStartMs);
      }
      got = 0;
      loopedBack = true;
      yielded = false;
    } else {
      // The sound ends in silence; the count releases the channel at the
      // end of the play this silence follows.
      c->lastPlay = c->playsDone + c->passesPending;
      memset(c->staging + fill, SilenceByte(c), static_cast<size_t>(half - fill));
      fill = half;
    }
  }
  c->decodePos += got;
  if (ogg) c->sourcePos = g_vorbisFile.ov_pcm_tell(c->ogg);
  c->carryLen = static_cast<int32_t>(fill - half);
  if (c->carryLen > 0) memcpy(c->carry, c->staging + half, static_cast<size_t>(c->carryLen));
  return static_cast<int32_t>(fill);
}

int32_t FillOggHalf(SoundChannel* c) {
  if (!c->ogg || g_vorbisFile.ov_pcm_tell(c->ogg) != c->sourcePos) {
    CloseOggStream(c);
    if (OpenOggStream(c) != 0) return -3010;
    if (g_vorbisFile.ov_pcm_seek(c->ogg, c->sourcePos) != 0) return -3020;
  }
  const int32_t r = AssembleHalf(c, true);
  if (r < 0) return r;
  if (g_soundReopenEachHalf) CloseOggStream(c);
  if (WriteSoundBuffer(c, c->halfOffset, c->bufferBytes / 2, c->staging) != 0) return -3030;
  return 0;
}

int32_t FillWavHalf(SoundChannel* c) {
  AssembleHalf(c, false);
  if (WriteSoundBuffer(c, c->halfOffset, c->bufferBytes / 2, c->staging) != 0) return -3030;
  return 0;
}

}  // namespace

const uint8_t* SilentClip() { return g_clip.bytes; }

SoundChannel* AttachSoundChannel(TreeNode* node) {
  if (!node) return nullptr;
  auto* c = static_cast<SoundChannel*>(calloc(1, sizeof(SoundChannel)));
  if (!c) {
    ReportError(100010, 1);
    return nullptr;
  }
  c->volume = c->target = c->prevTarget = c->pan = 256;
  c->enabled = 1;
  c->lastPlay = -1;
  node->data = c;
  return c;
}

int32_t LoadSoundData(SoundChannel* c, int64_t orderKey) {
  if (c->fileData) return -1010;
  if (orderKey != SOUND_ROOT_KEY) {
    FileLocation loc;
    if (LoadFileData(loc, c->name, 0, 1) != 0 || !loc.data) {
      // The file reader serves no request once the program quits: a LOAD
      // that met the quit flag is cut short, not a file that cannot be read.
      return g_quit.load() ? SOUND_LOAD_QUITTING : -1020;
    }
    c->fileSize = loc.size;
    c->fileData = loc.data.release();
  } else {
    c->fileData = new (std::nothrow) uint8_t[SILENT_CLIP_SIZE];
    if (!c->fileData) return -1020;
    memcpy(c->fileData, SilentClip(), SILENT_CLIP_SIZE);
    c->fileSize = SILENT_CLIP_SIZE;
  }
  c->converted = 0;
  return OpenSoundSource(c);
}

int32_t OpenSoundSource(SoundChannel* c) {
  if (g_soundEnabled == 0) return 0;
  if (c->kind == SOUND_KIND_OGG) return OpenOggSource(c);
  if (c->kind == SOUND_KIND_WAV) return OpenWavSource(c);
  return 0;
}

int32_t CreateSoundBuffer(SoundChannel* c, uint32_t channels, uint32_t rate, uint32_t average, uint32_t align,
                          uint32_t bits, uint8_t order) {
  // Beyond any format the mixer takes: refused before anything is sized by it.
  if (static_cast<uint64_t>(align) * rate > 32u * MIX_FREQUENCY_MAX) return -1120;
  c->bufferBytes = align * rate;
  c->waveFormat = {1, static_cast<uint16_t>(channels), rate, average, static_cast<uint16_t>(align),
                   static_cast<uint16_t>(bits), 0};
  c->bytesPerSec = static_cast<uint64_t>(align) * rate;
  if (c->carry) return -1060;
  c->carry = static_cast<uint8_t*>(malloc(4096));
  if (!c->carry) return -1070;
  if (c->staging) return -1080;
  c->staging = static_cast<uint8_t*>(calloc(1, c->bufferBytes / 2 + 4096));
  if (!c->staging) return -1090;
  if (g_audioOpen) {
    if (channels > 0xFFFF || bits > 0xFFFF || align > 0xFFFF) return -1120;
    if (MixCreateBuffer(c->waveFormat, c->bufferBytes, order, &c->buffer) != MIX_OK) return -1120;
  }
  return 0;
}

int64_t SoundPositionBytes(const SoundChannel* c, int64_t ms) {
  if (ms >= c->lengthMs) return c->lengthBytes;
  const int64_t align = std::max<int64_t>(c->waveFormat.blockAlign, 1);
  const int64_t bytes = ms * static_cast<int64_t>(c->bytesPerSec) / 1000;
  return bytes - bytes % align;
}

int32_t SeekSoundSource(SoundChannel* c, int32_t ms) {
  if (c->kind == SOUND_KIND_OGG) {
    if (!c->ogg && OpenOggStream(c) != 0) return -2010;
    SeekOggStream(c, ms);
    return 0;
  }
  if (c->kind == SOUND_KIND_WAV) SeekWavSource(c, ms);
  return 0;
}

int32_t FillSoundHalf(SoundChannel* c) {
  if (!c->staging || !c->carry) return 0;
  if (c->kind == SOUND_KIND_OGG) return FillOggHalf(c);
  if (c->kind == SOUND_KIND_WAV) return FillWavHalf(c);
  return 0;
}

void ReleaseSoundBuffers(SoundChannel* c) {
  StopSoundBuffer(c);
  MixRelease(c->buffer);
  c->buffer = nullptr;
  free(c->staging);
  free(c->carry);
  c->staging = c->carry = nullptr;
  CloseOggStream(c);
}

void ReleaseSoundChannel(SoundChannel* c) {
  ReleaseSoundBuffers(c);
  delete[] c->fileData;
  c->fileData = nullptr;
  c->converted = 0;
  c->startMs = c->loopStartMs = 0;
}

void ReleaseSoundTree(TreeNode* node) {
  for (TreeNode* n = node; n; n = n->nextSibling) {
    if (SoundChannel* c = ChannelOf(n)) ReleaseSoundChannel(c);
    if (n->firstChild) ReleaseSoundTree(n->firstChild);
  }
}

namespace {

void QuitStep(TreeNode* node, SoundChannel* c);

}  // namespace

int32_t RefillSoundStreams(TreeNode* node) {
  for (TreeNode* n = node; n; n = n->nextSibling) {
    SoundChannel* c = ChannelOf(n);
    const int8_t state = c ? c->state.load() : SOUND_IDLE;
    if (c && state >= SOUND_FADING_IN && state <= SOUND_FADING_OUT && !c->paused && !c->suspended &&
        g_soundSuspended == 0) {
      if (g_quit.load()) {
        QuitStep(n, c);
      } else {
        if (!c->buffer) return SoundFailure(c, -330);
        uint32_t play, write;
        if (MixGetCurrentPosition(c->buffer, &play, &write) != MIX_OK) return SoundFailure(c, -340);
        const uint32_t h = c->bufferBytes / 2;
        int32_t r = 0;
        if (c->nextHalf == 1 && write < h) {
          c->nextHalf = 2;
          c->halfOffset = h;
          r = FillSoundHalf(c);
        } else if (c->nextHalf == 2 && write > h) {
          c->nextHalf = 1;
          c->halfOffset = 0;
          r = FillSoundHalf(c);
        }
        if (r < 0) return SoundFailure(c, r);
      }
    }
    if (n->firstChild) RefillSoundStreams(n->firstChild);
  }
  return 0;
}

namespace {

void QuitStep(TreeNode* node, SoundChannel* c) {
  if (g_audioOpen) {
    TreeNode* parent = node->parent;
    const bool top = !parent || !parent->parent;
    SetBufferVolume(node, top ? 2 : (2 * GetEffectiveVolume(parent)) >> 8);
  }
  c->state.store(SOUND_IDLE);
}

}  // namespace

// Shared with the position count and the suspension.
void SoundQuitStep(TreeNode* node, SoundChannel* c) { QuitStep(node, c); }
