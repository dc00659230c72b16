// The real program plays sound: a packed game with generated music (Ogg
// Vorbis, faded in and looped) and a panned WAV effect, recorded by SDL's
// disk audio driver, is not silent; a WAV and an Ogg are recorded whole and
// exact, first sample to last; a sound the sound thread cannot play ends
// the game as a fatal error; quitting while the scripts set up sounds is
// clean.
#include <gtest/gtest.h>
#include <signal.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"
#include "tools/ktsynth/synth.h"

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

namespace {

using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the program wrote beyond SDL's note that the disk driver writes to
// a file.
std::string Reported(const fs::path& log) {
  std::string reported;
  const std::string output = ReadRealFile(log.string());
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    if (line.rfind("CRITICAL:", 0) != 0) reported += line + "\n";
    at = end + 1;
  }
  return reported;
}

// A cosine of `period` frames at 20000, stereo: its first and last samples
// are loud.
std::vector<int16_t> Cosine(uint32_t frames, uint32_t period) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (uint32_t f = 0; f < frames; ++f) {
    const int16_t v = static_cast<int16_t>(std::lround(20000.0 * std::cos(2 * M_PI * (f + 0.5) / period)));
    out[2 * f] = v;
    out[2 * f + 1] = static_cast<int16_t>(-v);
  }
  return out;
}

std::vector<int16_t> DecodeOgg(const std::string& file) {
  OggVorbis_File vf;
  FILE* in = fmemopen(const_cast<char*>(file.data()), file.size(), "rb");
  std::vector<int16_t> out;
  if (!in) return out;
  if (ov_open_callbacks(in, &vf, nullptr, 0, OV_CALLBACKS_NOCLOSE) == 0) {
    char buffer[4096];
    int bitstream = 0;
    for (;;) {
      const long n = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &bitstream);  // NOLINT: the library's type
      if (n <= 0) break;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(n) / 2);
      memcpy(out.data() + at, buffer, static_cast<size_t>(n));
    }
    ov_clear(&vf);
  }
  fclose(in);
  return out;
}

}  // namespace

// A sound the sound thread cannot play (a GSM WAV, data that are no Ogg
// Vorbis) ends the game as every fatal error does: the debug log has the
// error's number and the file's name, the status is 1, and the program
// ends by itself (the quit flag the sound thread sets between frames is
// acted on).
TEST(SoundRun, ASoundThreadErrorEndsTheGameAsAFatalError) {
  const struct Case {
    const char* file;
    std::string bytes;
    const char* number;
  } cases[] = {
      {"gsm.wav", ktsynth::Wav(0x31, 1, 8000, 0, 65, std::string(650, '\x55'), std::string("\x40\x01", 2), true),
       "10200"},
      {"noise.ogg", std::string(5000, 'g'), "1030"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    PackedGame g(std::string(R"(config width=320 height=240 title="e2e" sound=1 threaded=0
script 0 "main.kas" info=1
label SYSTEM_START
  soundsetup path="fx", file=")") + c.file + R"(", play=1
label idle
  wait frames=1
  goto idle
)",
                 {{c.file, c.bytes}});
    const fs::path runLog = fs::path(g.dir.path) / "run.log";
    const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, runLog, g.runtime);
    EXPECT_EQ(WaitExit(pid, 30s), 1) << ReadRealFile(runLog.string());
    const std::string log = ReadRealFile((g.game / "debuglog.txt").string());
    EXPECT_TRUE(Has(log, std::string("\x81\x46") + c.number + "\n")) << log;  // "：" then the number
    EXPECT_TRUE(Has(log, std::string("File = ") + c.file)) << log;
  }
}

// Quitting while the scripts set up the same sound paths every frame (an
// Ogg and a WAV each frame over 40 paths, each set-up stopping, loading and
// playing): a LOAD the quit flag cuts short is no error. SIGTERM at several
// moments ends the game with 0, nothing reported and an empty debug log;
// under ThreadSanitizer the program also stays clean.
TEST(SoundRun, QuitWhileSettingUpTheSamePathsEveryFrame) {
  const std::map<std::string, std::string> files = {
      {"a.ogg", ktsynth::OggVorbis(ktsynth::Melody(44100, 2, 3000), 2, 44100)},
      {"b.wav", ktsynth::PcmWav(ktsynth::Melody(22050, 2, 3000, 2), 2, 22050, 16)},
  };
  const char kLoop[] = R"(config width=320 height=240 title="e2e" sound=1 threaded=0
var 1000 int global init 0 as i
var 1001 text global as p
var 1002 text global as q
script 0 "main.kas" info=1
label SYSTEM_START
label again
  p = "o" + str(i % 20)
  q = "w" + str(i % 20)
  soundsetup path=p, file="a", play=1
  soundsetup path=q, file="b", play=1
  i = i + 1
  wait frames=1
  goto again
)";
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    PackedGame g(kLoop, files);
    const fs::path runLog = fs::path(g.dir.path) / "run.log";
    const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, runLog, g.runtime);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200 + 250 * run));
    ASSERT_TRUE(StillRunning(pid)) << ReadRealFile(runLog.string());
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitExit(pid, 20s), 0) << ReadRealFile(runLog.string());
    EXPECT_EQ(Reported(runLog), "");
    EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
  }
}

// Recorded by SDL's disk driver, a WAV and then an Ogg Vorbis file, each
// played once at the full level, are heard from their first sample to
// their last: each appears in the output whole and exact (the Ogg as
// libvorbisfile decodes it), though their length (22,044 frames) is no
// whole number of milliseconds, with silence before and after. The game
// ends itself with 0 and an empty debug log.
TEST(SoundRun, WavAndOggPlayFromTheirFirstToTheirLastSample) {
  const std::vector<int16_t> samples = Cosine(22044, 100);
  const std::string ogg = ktsynth::OggVorbis(samples, 2, 44100);
  const std::vector<int16_t> decoded = DecodeOgg(ogg);
  ASSERT_EQ(decoded.size(), samples.size());
  PackedGame g(R"(config width=320 height=240 title="e2e" sound=1 threaded=0
var 1000 int global init 0 as playing
script 0 "main.kas" info=1
label SYSTEM_START
  wait frames=5
  soundsetup path="w", file="tone.wav", play=1, plays=1
label w
  wait frames=1
  soundquery path="w", playing=1, target=playing
  if playing
    goto w
  end
  wait frames=5
  soundsetup path="o", file="tone.ogg", play=1, plays=1
label o
  wait frames=1
  soundquery path="o", playing=1, target=playing
  if playing
    goto o
  end
  wait frames=5
  exit
)",
               {{"tone.wav", ktsynth::PcmWav(samples, 2, 44100, 16)}, {"tone.ogg", ogg}});
  const std::string raw = g.dir.path + "/out.raw";
  const fs::path runLog = fs::path(g.dir.path) / "run.log";
  const pid_t pid = Start({"/usr/bin/env", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw,
                           (g.game / "kestrel").string()},
                          g.game, runLog, g.runtime);
  ASSERT_EQ(WaitExit(pid, 60s), 0) << ReadRealFile(runLog.string());
  EXPECT_EQ(Reported(runLog), "");
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
  const std::string bytes = ReadRealFile(raw);
  std::vector<int16_t> out(bytes.size() / 2);
  memcpy(out.data(), bytes.data(), out.size() * 2);
  // Each sound: its first sample is the first one heard after silence, and
  // everything up to its last sample follows exactly, then silence.
  size_t at = 0;
  for (const auto& [name, want] : {std::pair<const char*, const std::vector<int16_t>*>{"WAV", &samples},
                                   {"Ogg", &decoded}}) {
    SCOPED_TRACE(name);
    while (at < out.size() && out[at] == 0) ++at;
    ASSERT_LT(at, out.size()) << "not heard";
    ASSERT_EQ(at % 2, 0u);
    ASSERT_LE(at + want->size(), out.size());
    size_t firstDiff = want->size();
    for (size_t i = 0; i < want->size(); ++i) {
      if (out[at + i] != (*want)[i]) {
        firstDiff = i;
        break;
      }
    }
    EXPECT_EQ(firstDiff, want->size()) << "first sample that differs, of " << want->size();
    at += want->size();
    const size_t silence = std::min<size_t>(out.size() - at, 2 * 4410);
    for (size_t i = 0; i < silence; ++i) ASSERT_EQ(out[at + i], 0) << "after the last sample, at " << i;
  }
}
