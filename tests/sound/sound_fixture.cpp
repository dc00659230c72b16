/*
 * Stands in for the sound thread and the audio device in tests. The constructor resets the sound
 * globals and builds a root holding group S0 with its own channel and a fresh command ring. Each
 * Step then advances the fake clock, mixes the matching number of device frames into output and
 * runs one sound tick. While a HalfCapture lives, every half a channel writes lands in its
 * per-channel byte map. DecodeOggWhole gives the reference decode that streamed halves are
 * compared against.
 */
#include "sound_fixture.h"

#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/globals.h"
#include "core/settings.h"
#include "media/mixer.h"
#include "script/runner.h"
#include "support/sound_tree.h"

namespace {

// Null outside a HalfCapture's lifetime, so CaptureHalf then drops the bytes.
HalfCapture* g_capture = nullptr;

void CaptureHalf(SoundChannel* c, const uint8_t* bytes, uint32_t n) {
  if (g_capture) g_capture->bytes[c].append(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

// Only one capture is live at a time: a second replaces the first, and destroying either one
// clears the hook.
HalfCapture::HalfCapture() {
  g_capture = this;
  g_soundHalfHook = CaptureHalf;
}

HalfCapture::~HalfCapture() {
  g_soundHalfHook = nullptr;
  g_capture = nullptr;
}

SoundFixture::SoundFixture(uint32_t clockStart) : fake(clockStart) {
  ResetErrorState();
  g_quit.store(0);
  g_soundEnabled = 1;
  g_audioOpen = 1;
  g_soundSuspended = 0;
  g_suspended.store(0);
  g_runInBackground = 1;
  g_mainWindowActive = nullptr;
  g_soundThreadState.store(0xFF);
  MixSetDeviceRate(44100);
  g_soundRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_soundRoot->data = calloc(1, sizeof(SoundChannel));
  AttachSoundChannel(CreateTreeNode(g_soundRoot, "S0", TREE_GROUP, 1));
  strcpy(g_soundPath, "S0");
  InitSoundCommandRing();
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
}

SoundFixture::~SoundFixture() {
  FreeSoundTree(g_soundRoot);
  g_soundRoot = nullptr;
  g_audioOpen = 0;
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
  g_soundReopenEachHalf = false;
  g_quit.store(0);
}

void SoundFixture::AddFile(const std::string& name, const std::string& bytes) {
  files[name] = bytes;
  // The whole list is rebuilt because reassigning a map entry can move that string's buffer, and
  // push_back can move the vector, so both pointers must be refreshed.
  registered.clear();
  for (auto& [n, b] : files)
    registered.push_back({const_cast<char*>(n.c_str()), static_cast<uint32_t>(b.size()),
                          reinterpret_cast<uint8_t*>(const_cast<char*>(b.data()))});
  g_registeredFiles = registered.data();
  g_registeredFileCount = static_cast<int32_t>(registered.size());
}

TreeNode* SoundFixture::Node(const std::string& path, bool group) {
  // Looking the node up first means a second call for the same path returns the same node and
  // channel.
  TreeNode* node = FindTreeNode(g_soundRoot, path.c_str(), 2);
  if (node) return node;
  node = CreateTreeNode(g_soundRoot, path.c_str(), group ? TREE_GROUP : TREE_LEAF, 1);
  if (node) AttachSoundChannel(node);
  return node;
}

int32_t SoundFixture::Load(TreeNode* node, const std::string& file) {
  SoundChannel* c = ChannelOf(node);
  c->kind = file.size() > 4 && file.compare(file.size() - 4, 4, ".ogg") == 0 ? SOUND_KIND_OGG : SOUND_KIND_WAV;
  PostSoundCommand(node, SOUND_CMD_LOAD, 0, file.c_str());
  return Step(3);
}

int32_t SoundFixture::Step(uint32_t ms) {
  g_platform.sleep(ms);
  // The carry keeps fractional frames across steps: at 44100 Hz, 3 ms gives 132300, so 132 frames
  // with a carry of 300; the fourth 3 ms step reaches 133200 and yields 133 frames.
  const uint64_t scaled = static_cast<uint64_t>(ms) * MixDeviceRate() + frameCarry;
  const uint32_t frames = static_cast<uint32_t>(scaled / 1000);
  frameCarry = scaled % 1000;
  const size_t at = output.size();
  // Two int16 samples per frame, one per stereo side.
  output.resize(at + static_cast<size_t>(frames) * 2);
  MixRender(output.data() + at, frames);
  return RunSoundTick();
}

int32_t SoundFixture::Steps(int n, uint32_t ms) {
  for (int i = 0; i < n; ++i) {
    const int32_t r = Step(ms);
    // The first nonzero tick result ends the run and is returned.
    if (r != 0) return r;
  }
  return 0;
}

uint32_t SoundFixture::Now() const { return g_platform.timeGetTime(); }

std::string DecodeOggWhole(const std::string& file) {
  OggVorbis_File vf;
  FILE* in = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
  if (!in) return {};
  // NOCLOSE leaves the FILE to the fclose calls here, on both the failure and success paths.
  if (ov_open_callbacks(in, &vf, nullptr, 0, OV_CALLBACKS_NOCLOSE) != 0) {
    fclose(in);
    return {};
  }
  std::string out;
  char buffer[4096];
  int bitstream = 0;
  for (;;) {
    // The arguments ask for little-endian, 2-byte, signed samples.
    const long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);  // NOLINT: the library's type
    // Zero means end of stream; a negative error also ends the decode early.
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ov_clear(&vf);
  fclose(in);
  return out;
}
