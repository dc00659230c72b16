// A sound tree, the ring and the mixer without the thread and the device:
// each step sleeps on the fake clock, mixes that many device frames and
// runs one tick, as the gated sound loop does.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/fileaccess.h"
#include "media/sound.h"
#include "support/test_platform.h"

struct SoundFixture {
  explicit SoundFixture(uint32_t clockStart = 0x10000000u);
  ~SoundFixture();

  // Serves `name` (lower-case engine name) from the registered list.
  void AddFile(const std::string& name, const std::string& bytes);
  // A leaf (or group) below the sound root, with its channel.
  TreeNode* Node(const std::string& path, bool group = false);
  SoundChannel* Channel(const std::string& path) { return ChannelOf(Node(path)); }
  // Posts a LOAD of `file` (kind from its extension) and runs one tick.
  int32_t Load(TreeNode* node, const std::string& file);
  int32_t Post(TreeNode* node, uint8_t code, int32_t param = 0) { return PostSoundCommand(node, code, param, nullptr); }
  // Sleeps `ms` on the fake clock, mixes those frames, runs one tick.
  int32_t Step(uint32_t ms = 20);
  int32_t Steps(int n, uint32_t ms = 20);
  uint32_t Now() const;

  FakePlatform fake;
  std::vector<int16_t> output;  // every mixed frame, stereo
  uint64_t frameCarry = 0;
  std::map<std::string, std::string> files;
  std::vector<RegisteredFile> registered;
};

// The continuous decode of an Ogg Vorbis file in memory (16-bit PCM), as
// libvorbisfile gives it.
std::string DecodeOggWhole(const std::string& file);

// Every half a channel writes, in order, per channel.
struct HalfCapture {
  HalfCapture();
  ~HalfCapture();
  std::map<const SoundChannel*, std::string> bytes;
};
