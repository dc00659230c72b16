// The real program plays sound: a packed game with generated music (Ogg
// Vorbis, faded in and looped) and a panned WAV effect, recorded by SDL's
// disk audio driver, is not silent.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <thread>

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

}  // namespace

TEST(SoundRun, PackedGameRecordsAudibleSound) {
  PackedGame g(kSoundGame);
  const fs::path bin = BinFolder();
  const fs::path log = fs::path(g.dir.path) / "tools.log";
  const std::string pack = g.dir.path + "/src/pack";
  ASSERT_EQ(WaitExit(Start({(bin / "ktsynth").string(), pack + "/bgm.ogg", "2000", "44100", "2", "1"}, g.dir.path,
                           log, g.runtime),
                     std::chrono::seconds(60)),
            0);
  ASSERT_EQ(WaitExit(Start({(bin / "ktsynth").string(), pack + "/fx.wav", "400", "22050", "1", "5"}, g.dir.path,
                           log, g.runtime),
                     std::chrono::seconds(60)),
            0);
  fs::remove(g.game / "Data.kar");
  ASSERT_EQ(WaitExit(Start({(bin / "ktpack").string(), pack, (g.game / "Data.kar").string()}, g.dir.path, log,
                           g.runtime),
                     std::chrono::seconds(60)),
            0)
      << ReadRealFile(log.string());
  // The disk driver writes what the device plays (S16 stereo) to a file.
  const std::string raw = g.dir.path + "/out.raw";
  const fs::path runLog = fs::path(g.dir.path) / "run.log";
  pid_t pid = Start({"/usr/bin/env", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, (g.game / "kestrel").string()},
                    g.game, runLog, g.runtime);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(StillRunning(pid)) << ReadRealFile(runLog.string());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(30)), 0) << ReadRealFile(runLog.string());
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
  ASSERT_GT(bytes.size(), 44100u * 4 / 2) << "less than half a second recorded";
  int32_t peakLeft = 0, peakRight = 0;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    int16_t l, r;
    memcpy(&l, bytes.data() + i, 2);
    memcpy(&r, bytes.data() + i + 2, 2);
    peakLeft = std::max(peakLeft, std::abs(static_cast<int32_t>(l)));
    peakRight = std::max(peakRight, std::abs(static_cast<int32_t>(r)));
  }
  EXPECT_GT(peakLeft, 2000);
  EXPECT_GT(peakRight, 2000);
}
