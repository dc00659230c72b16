// bench_sound: (a) process CPU time to mix 10 s of 32 playing channels (16
// Ogg Vorbis streaming, 16 WAV, each with its own level and pan) through
// SDL's disk driver into /dev/null, ours against SDL_mixer doing the same
// mix; (b) a 10 s Ogg through the channel's half-fill path against a plain
// ov_read loop of 4096-byte requests over the same bytes. The cases are
// interleaved, round by round, and each figure is the median of its rounds.
//
// The Oggs last the 10 s that are mixed: SDL_mixer decodes a chunk whole at
// load, we stream it, so each side decodes every file once and the mix and
// our streaming overhead decide the ratio. The WAVs (1.5 s) loop. For
// information it also prints the mix with Oggs of 4 s looping, where we
// decode 2.5 times the audio SDL_mixer does.
//
// `bench_sound ours` or `bench_sound sdl_mixer` runs only that side of (a),
// ten times, for a profiler; `bench_sound decode` runs only (b). (b) takes 21
// rounds: each is short, so one preempted round weighs less.
#include <SDL.h>
#include <SDL_mixer.h>
#include <time.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/fileaccess.h"
#include "core/settings.h"
#include "media/sound.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "tools/ktsynth/synth.h"

namespace {

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}
double WallMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

constexpr uint32_t kSeconds = 10;
constexpr int kChannels = 32;

// The bench's clock: the sound loop's sleeps move it, nothing else.
std::atomic<uint32_t> g_clock{0x10000000u};
uint32_t ClockNow() { return g_clock.load(); }
void ClockSleep(uint32_t ms) { g_clock.fetch_add(ms); }

struct Files {
  std::vector<std::string> names, bytes;
  std::vector<int32_t> levels, pans;
};

// The Oggs last `oggMs`, the WAVs 1.5 s.
Files MakeFiles(uint32_t oggMs) {
  Files f;
  for (int i = 0; i < kChannels; ++i) {
    const bool ogg = i < 16;
    const auto samples = ktsynth::Melody(44100, 2, ogg ? oggMs : 1500, static_cast<uint32_t>(i), 6000);
    char name[32];
    snprintf(name, sizeof name, "%c%d.%s", ogg ? 'o' : 'w', i, ogg ? "ogg" : "wav");
    f.names.push_back(name);
    f.bytes.push_back(ogg ? ktsynth::OggVorbis(samples, 2, 44100, 0.4f, static_cast<uint32_t>(i + 1))
                          : ktsynth::PcmWav(samples, 2, 44100, 16));
    f.levels.push_back(96 + (i * 37) % 160);
    f.pans.push_back((i * 61) % 513);
  }
  return f;
}

double g_longestTickMs = 0;

// Each side: the CPU seconds of the whole job; `load` receives those spent
// until every file is loaded (ours: the first tick, which serves the LOADs
// and the PLAYs' first halves).
double OursOnce(const Files& files, double* load) {
  std::vector<RegisteredFile> list;
  for (int i = 0; i < kChannels; ++i)
    list.push_back({const_cast<char*>(files.names[i].c_str()), static_cast<uint32_t>(files.bytes[i].size()),
                    reinterpret_cast<uint8_t*>(const_cast<char*>(files.bytes[i].data()))});
  g_registeredFiles = list.data();
  g_registeredFileCount = kChannels;
  const double start = CpuSeconds();
  if (CreateDirectSound() != 1) return -1;
  AudioSetGate(true);
  g_soundRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_soundRoot->data = calloc(1, sizeof(SoundChannel));
  AttachSoundChannel(CreateTreeNode(g_soundRoot, "S0", TREE_GROUP, 1));
  InitSoundCommandRing();
  for (int i = 0; i < kChannels; ++i) {
    char path[32];
    snprintf(path, sizeof path, "S0/c%d", i);
    TreeNode* node = CreateTreeNode(g_soundRoot, path, TREE_LEAF, 1);
    SoundChannel* c = AttachSoundChannel(node);
    c->kind = i < 16 ? SOUND_KIND_OGG : SOUND_KIND_WAV;
    PostSoundCommand(node, SOUND_CMD_VOLUME, files.levels[i], nullptr);
    PostSoundCommand(node, SOUND_CMD_LOAD, 0, files.names[i].c_str());
    PostSoundCommand(node, SOUND_CMD_PAN, files.pans[i], nullptr);
    PostSoundCommand(node, SOUND_CMD_PLAY, 0, nullptr);
  }
  const uint64_t target = AudioFramesMixed() + static_cast<uint64_t>(kSeconds) * MixDeviceRate();
  for (int tick = 0; AudioFramesMixed() < target; ++tick) {
    SoundSleep(20);
    const double t0 = WallMs();
    if (RunSoundTick() != 0) return -1;
    if (tick == 0) *load = CpuSeconds() - start;
    // The first tick reads and opens all 32 files; the rest stream.
    if (tick > 0) g_longestTickMs = std::max(g_longestTickMs, WallMs() - t0);
  }
  ReleaseSoundTree(g_soundRoot->firstChild);
  AudioSetGate(false);
  ReleaseDirectSound();
  const double used = CpuSeconds() - start;
  g_soundRoot = nullptr;
  return used;
}

// SDL_mixer's side stops at the same 10 s: the post-mix callback that
// counts the frames holds the audio thread once they are reached, until the
// main thread is about to halt the channels, so the thread does not go on
// mixing while the main thread wakes.
std::mutex g_countLock;
std::condition_variable g_countChanged;
uint64_t g_mixerFrames = 0;
bool g_reached = false, g_halting = false;
void CountFrames(void*, Uint8*, int len) {
  std::unique_lock<std::mutex> hold(g_countLock);
  g_mixerFrames += static_cast<uint64_t>(len) / 4;
  if (g_mixerFrames < static_cast<uint64_t>(kSeconds) * 44100 || g_halting) return;
  g_reached = true;
  g_countChanged.notify_all();
  g_countChanged.wait(hold, [] { return g_halting; });
}

double SdlMixerOnce(const Files& files, double* load) {
  const double start = CpuSeconds();
  if (Mix_OpenAudio(44100, AUDIO_S16LSB, 2, 1024) != 0) return -1;
  Mix_AllocateChannels(kChannels);
  std::vector<Mix_Chunk*> chunks;
  for (int i = 0; i < kChannels; ++i) {
    SDL_RWops* rw = SDL_RWFromConstMem(files.bytes[i].data(), static_cast<int>(files.bytes[i].size()));
    chunks.push_back(Mix_LoadWAV_RW(rw, 1));
    if (!chunks.back()) return -1;
  }
  *load = CpuSeconds() - start;
  {
    std::lock_guard<std::mutex> hold(g_countLock);
    g_mixerFrames = 0;
    g_reached = g_halting = false;
  }
  Mix_SetPostMix(CountFrames, nullptr);
  for (int i = 0; i < kChannels; ++i) {
    // Our level L is a gain of about (L / 256)^2; pan attenuates one side.
    const double gain = std::pow(files.levels[i] / 256.0, 2.0);
    Mix_Volume(i, static_cast<int>(gain * MIX_MAX_VOLUME));
    const int p = files.pans[i];
    const int left = p <= 256 ? 255 : static_cast<int>(255 * std::pow((512 - p) / 256.0, 2.0));
    const int right = p >= 256 ? 255 : static_cast<int>(255 * std::pow(p / 256.0, 2.0));
    Mix_SetPanning(i, static_cast<Uint8>(left), static_cast<Uint8>(right));
    Mix_PlayChannel(i, chunks[i], -1);
  }
  {
    std::unique_lock<std::mutex> hold(g_countLock);
    g_countChanged.wait(hold, [] { return g_reached; });
    g_halting = true;
    g_countChanged.notify_all();
  }
  Mix_HaltChannel(-1);
  for (Mix_Chunk* c : chunks) Mix_FreeChunk(c);
  Mix_CloseAudio();
  return CpuSeconds() - start;
}

// (b): the same Ogg bytes decoded by the channel's halves and by ov_read.
struct MemFile {
  const std::string* bytes;
  size_t pos;
};
size_t MemRead(void* p, size_t size, size_t n, void* src) {
  auto* m = static_cast<MemFile*>(src);
  const size_t want = std::min(size * n, m->bytes->size() - std::min(m->pos, m->bytes->size()));
  memcpy(p, m->bytes->data() + m->pos, want);
  m->pos += want;
  return want / size;
}
int MemSeek(void* src, ogg_int64_t off, int whence) {
  auto* m = static_cast<MemFile*>(src);
  m->pos = static_cast<size_t>(whence == SEEK_SET ? off : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->pos) + off
                                                                              : static_cast<ogg_int64_t>(m->bytes->size()) + off);
  return 0;
}
long MemTell(void* src) { return static_cast<long>(static_cast<MemFile*>(src)->pos); }  // NOLINT: the library's type

double PlainDecode(const std::string& ogg, uint64_t* bytesOut) {
  const double start = CpuSeconds();
  MemFile m{&ogg, 0};
  OggVorbis_File vf;
  ov_open_callbacks(&m, &vf, nullptr, 0, ov_callbacks{MemRead, MemSeek, nullptr, MemTell});
  static char buffer[4096];
  int bitstream = 0;
  uint64_t total = 0;
  for (long n; (n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream)) > 0;) total += static_cast<uint64_t>(n);  // NOLINT
  ov_clear(&vf);
  *bytesOut = total;
  return CpuSeconds() - start;
}

double HalfFillDecode(const std::string& ogg, bool reopen) {
  g_soundReopenEachHalf = reopen;
  RegisteredFile file{const_cast<char*>("bench.ogg"), static_cast<uint32_t>(ogg.size()),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(ogg.data()))};
  g_registeredFiles = &file;
  g_registeredFileCount = 1;
  g_audioOpen = 1;  // buffers in the mixer, no device
  TreeNode node{};
  SoundChannel* c = AttachSoundChannel(&node);
  c->kind = SOUND_KIND_OGG;
  strcpy(c->name, "bench.ogg");
  const double start = CpuSeconds();
  LoadSoundData(c, 1);
  c->passesLeft = 1;
  SeekSoundSource(c, 0);
  for (int half = 0; c->decodePos < SoundPositionBytes(c, c->endMs) - 64; ++half) {
    c->halfOffset = (half & 1) ? c->bufferBytes / 2 : 0;
    if (FillSoundHalf(c) != 0) break;
  }
  const double used = CpuSeconds() - start;
  ReleaseSoundChannel(c);
  free(c);
  g_audioOpen = 0;
  g_soundReopenEachHalf = false;
  return used;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

constexpr int kRounds = 7;

struct MixRounds {
  std::vector<double> ours, theirs, ratios, oursLoad, theirLoad;
};

// kRounds rounds of both sides of (a); the rounds alternate which side goes
// first. False when an output could not be opened.
bool RunMixRounds(const Files& files, MixRounds& m) {
  for (int round = 0; round < kRounds; ++round) {
    double a, b, la = 0, lb = 0;
    if (round % 2 == 0) {
      a = OursOnce(files, &la);
      b = SdlMixerOnce(files, &lb);
    } else {
      b = SdlMixerOnce(files, &lb);
      a = OursOnce(files, &la);
    }
    if (a < 0 || b < 0) return false;
    m.ours.push_back(a);
    m.theirs.push_back(b);
    m.oursLoad.push_back(la);
    m.theirLoad.push_back(lb);
    m.ratios.push_back(a / b);
  }
  return true;
}

}  // namespace

// (b): kRounds rounds of the plain ov_read loop, the half-fill path and the
// path that reopens for every half; the first two swap places every round.
void RunDecodeRounds(int32_t rounds) {
  const std::string ogg = ktsynth::OggVorbis(ktsynth::Melody(44100, 2, 10000, 9, 12000), 2, 44100, 0.4f);
  std::vector<double> plain, kept, reopened;
  uint64_t bytes = 0;
  for (int32_t round = 0; round < rounds; ++round) {
    if (round & 1) {
      kept.push_back(HalfFillDecode(ogg, false));
      plain.push_back(PlainDecode(ogg, &bytes));
    } else {
      plain.push_back(PlainDecode(ogg, &bytes));
      kept.push_back(HalfFillDecode(ogg, false));
    }
    reopened.push_back(HalfFillDecode(ogg, true));
  }
  printf("10 s Ogg (%llu bytes of PCM), median of %d rounds: ov_read loop %.2f ms, half-fill path %.2f ms: %.2fx "
         "(goal <= 1.05x)\n",
         static_cast<unsigned long long>(bytes), rounds, Median(plain) * 1e3, Median(kept) * 1e3,
         Median(kept) / Median(plain));
  printf("  for information, a reopen and seek for every half: %.2f ms: %.2fx\n", Median(reopened) * 1e3,
         Median(reopened) / Median(plain));
}

int main(int argc, char** argv) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  g_platform.timeGetTime = ClockNow;
  g_platform.sleep = ClockSleep;
  g_soundEnabled = 1;
  const Files files = MakeFiles(kSeconds * 1000);
  if (argc > 1 && strcmp(argv[1], "decode") == 0) {
    RunDecodeRounds(21);
    return 0;
  }
  if (argc > 1) {
    const bool oursOnly = strcmp(argv[1], "ours") == 0;
    for (int round = 0; round < 10; ++round) {
      double load = 0;
      const double used = oursOnly ? OursOnce(files, &load) : SdlMixerOnce(files, &load);
      printf("%s: %.3f s CPU, %.3f s of it loading\n", argv[1], used, load);
    }
    return 0;
  }
  MixRounds mix;
  if (!RunMixRounds(files, mix)) {
    fprintf(stderr, "bench_sound: the output could not be opened\n");
    return 1;
  }
  printf("mix 10 s of %d channels (16 Ogg, 16 WAV), median of %d rounds: ours %.3f s CPU, SDL_mixer %.3f s CPU: "
         "%.2fx (goal <= 1.00x)\n",
         kChannels, kRounds, Median(mix.ours), Median(mix.theirs), Median(mix.ours) / Median(mix.theirs));
  printf("  each round ours / SDL_mixer: median %.2fx, from %.2fx to %.2fx\n", Median(mix.ratios),
         *std::min_element(mix.ratios.begin(), mix.ratios.end()),
         *std::max_element(mix.ratios.begin(), mix.ratios.end()));
  printf("  of which loading the files: ours %.3f s, SDL_mixer %.3f s (it decodes each Ogg whole)\n",
         Median(mix.oursLoad), Median(mix.theirLoad));
  // For information: Oggs of 4 s looping, which we decode again on every
  // pass (10 s of audio per channel) while SDL_mixer decodes 4 s once.
  MixRounds looping;
  if (!RunMixRounds(MakeFiles(4000), looping)) return 1;
  printf("  for information, with 4 s Oggs looping: ours %.3f s CPU, SDL_mixer %.3f s CPU: %.2fx\n",
         Median(looping.ours), Median(looping.theirs), Median(looping.ours) / Median(looping.theirs));
  printf("longest tick with 16 streaming channels (after the loads): %.2f ms\n", g_longestTickMs);

  RunDecodeRounds(21);
  return 0;
}
