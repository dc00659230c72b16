// The real program plays sound: a packed game with generated music (Ogg
// Vorbis, faded in and looped) and a panned WAV effect, recorded by SDL's
// disk audio driver, is not silent.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "e2e_run.h"

namespace {

const char kSoundGame[] = R"(config width=320 height=240 title="e2e" sound=1 threaded=0
script 0 "main.kas" info=1
label SYSTEM_START
  soundsetup path="bgm", file="bgm", play=1, fade=300, loopstart=500
  soundsetup path="fx", file="fx", play=1, pan=60
label idle
  wait frames=1
  goto idle
)";

// The highest level on each side of S16 stereo frames.
struct Peaks {
  int32_t left = 0, right = 0;
};
Peaks PeaksOf(const std::string& bytes) {
  Peaks p;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    int16_t l, r;
    memcpy(&l, bytes.data() + i, 2);
    memcpy(&r, bytes.data() + i + 2, 2);
    p.left = std::max(p.left, std::abs(static_cast<int32_t>(l)));
    p.right = std::max(p.right, std::abs(static_cast<int32_t>(r)));
  }
  return p;
}

}  // namespace

TEST(SoundRun, PackedGameRecordsAudibleSound) {
  PackedGame g(kSoundGame);
  const fs::path bin = BinFolder();
  const fs::path log = fs::path(g.dir.path) / "tools.log";
  const std::string pack = g.dir.path + "/src/pack";
  ASSERT_EQ(WaitExit(Start({(bin / "ktsynth").string(), pack + "/bgm.ogg", "2000", "44100", "2", "1"}, g.dir.path,
                           log, g.runtime)),
            0);
  ASSERT_EQ(WaitExit(Start({(bin / "ktsynth").string(), pack + "/fx.wav", "400", "22050", "1", "5"}, g.dir.path,
                           log, g.runtime)),
            0);
  fs::remove(g.game / "Data.kar");
  ASSERT_EQ(WaitExit(Start({(bin / "ktpack").string(), pack, (g.game / "Data.kar").string()}, g.dir.path, log,
                           g.runtime)),
            0)
      << ReadRealFile(log.string());
  // The disk driver writes what the device plays (S16 stereo) to a file.
  const std::string raw = g.dir.path + "/out.raw";
  const fs::path runLog = fs::path(g.dir.path) / "run.log";
  pid_t pid = Start({"/usr/bin/env", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, (g.game / "kestrel").string()},
                    g.game, runLog, g.runtime);
  // A second of frames recorded, with sound on both sides in them.
  constexpr size_t kSecond = 44100 * 4;
  WaitFor([&] {
    if (!StillRunning(pid)) return true;
    std::error_code error;
    if (fs::file_size(raw, error) < kSecond || error) return false;
    const Peaks p = PeaksOf(ReadRealFile(raw));
    return p.left > 2000 && p.right > 2000;
  });
  ASSERT_TRUE(StillRunning(pid)) << ReadRealFile(runLog.string());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(runLog.string());
  // Nothing reported beyond SDL's own note that it writes to a file.
  std::string reported;
  const std::string runOutput = ReadRealFile(runLog.string());
  for (size_t at = 0; at < runOutput.size();) {
    size_t end = runOutput.find('\n', at);
    if (end == std::string::npos) end = runOutput.size();
    const std::string line = runOutput.substr(at, end - at);
    if (line.rfind("CRITICAL:", 0) != 0) reported += line + "\n";
    at = end + 1;
  }
  EXPECT_EQ(reported, "");
  const std::string bytes = ReadRealFile(raw);
  ASSERT_GE(bytes.size(), kSecond) << "less than a second recorded";
  const Peaks p = PeaksOf(bytes);
  EXPECT_GT(p.left, 2000);
  EXPECT_GT(p.right, 2000);
}
