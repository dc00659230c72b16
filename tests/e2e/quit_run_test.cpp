// A quit signal ends the real program at once whatever it is busy with: a picture whose decode would run for tens of seconds (on the
// decoder thread, or in a frame sequence on the script thread), an image
// operation on a large canvas, the export of a large layer as PNG, JPEG or
// WebP (the file it replaces stays as it was), and a game that loads
// pictures, plays sounds, makes layers and saves every frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"
#include "image_files.h"
#include "support/test_platform.h"
#include "support/wait.h"

using namespace std::chrono_literals;

namespace {

// What the program may spend after the signal: processor time, which a
// loaded machine does not stretch (work that goes on past the signal shows
// here), and wall time, which only bounds a wait that ignores the quit
// flag, generously, since a machine with every core busy (and a sanitizer
// build) stretches an orderly shutdown many times: an ASan build took over
// ten seconds to end, its processor time within bounds, beside the
// busy-machine test's spinning threads.
// ThreadSanitizer runs the program's code five to fifteen times slower, so
// the band or row in progress when the signal comes costs as much more
// before the next check; the two seconds are held by the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr double kQuitCpuSeconds = 10.0;
#else
constexpr double kQuitCpuSeconds = 2.0;
#endif
constexpr auto kQuitWallLimit = kWaitLimit;

// The processor time the process has used so far (all its threads), in
// seconds; -1 once it is gone.
double CpuSeconds(pid_t pid) {
  const std::string stat = ReadRealFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t name = stat.rfind(')');
  if (name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(name + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // After the name: state is field 3, utime field 14, stime field 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How the child ended after SIGTERM: "exit N", "signal N", or "running"
// when it had not ended within kQuitWallLimit (then it is killed), with the
// processor time and the wall time it spent after the signal.
struct QuitEnd {
  std::string how;
  double cpuSeconds = 0;
  double wallSeconds = 0;
};

QuitEnd SignalAndWait(pid_t pid) {
  const double before = CpuSeconds(pid);
  kill(pid, SIGTERM);
  const auto sent = std::chrono::steady_clock::now();
  QuitEnd end;
  int status = 0;
  struct rusage usage {};
  if (WaitFor([&] { return wait4(pid, &status, WNOHANG, &usage) == pid; }, kQuitWallLimit)) {
    end.how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                : "signal " + std::to_string(WTERMSIG(status));
  } else {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
    end.how = "running";
  }
  end.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  const double total = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  end.cpuSeconds = before < 0 ? total : total - before;
  return end;
}

// Checks a quit: status 0, within both bounds.
void ExpectQuitInBounds(const QuitEnd& end, const std::string& log) {
  EXPECT_EQ(end.how, "exit 0") << "after " << end.wallSeconds << " s\n" << log;
  EXPECT_LE(end.cpuSeconds, kQuitCpuSeconds) << "processor seconds after the signal (wall " << end.wallSeconds
                                             << " s)\n" << log;
}

// Waits until the process has spent `busy` more processor time than when
// called: the long work is under way (the idle game spends next to none).
bool WaitUntilBusy(pid_t pid, double busy, std::chrono::milliseconds limit) {
  const double start = CpuSeconds(pid);
  if (start < 0) return false;
  bool gone = false;
  const bool busyNow = WaitFor(
      [&] {
        const double now = CpuSeconds(pid);
        gone = now < 0;
        return gone || now - start >= busy;
      },
      limit);
  return busyNow && !gone;
}

// The game saves a marker just before its long work, then idles.
std::string Game(const std::string& before, const std::string& work, bool threaded) {
  return std::string("config width=320 height=240 title=\"e2e\" sound=0 threaded=") + (threaded ? "1" : "0") +
         "\nvar 1000 int global as v\nscript 0 \"main.kas\" info=1\nlabel SYSTEM_START\n" + before +
         "  savedata dno=1, var=v, file=\"mark\"\n" + work +
         "label idle\n  wait frames=1\n  goto idle\n";
}

// A grey progressive picture of 4096 x 4096 whose last scan comes 3,000
// times: libjpeg reads the whole picture once per scan, some twenty
// seconds in all.
std::string ManyScans() {
  JpegPicture p;
  p.width = p.height = 4096;
  p.components = 1;
  p.progressive = true;
  p.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(96 + ((x / 512 + y / 512) & 1) * 64); };
  return RepeatLastScan(WriteJpeg(p), 3000);
}

// Runs the game until its mark is saved and it has worked half a second on
// what follows, then signals it: it ends within the bounds, with nothing on
// its output or in its debug log.
void SignalDuringItsWork(const PackedGame& g) {
  const fs::path log = fs::path(g.dir.path) / "run.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  ASSERT_TRUE(WaitForFile(g.game / "save" / "mark.sd")) << ReadRealFile(log.string());
  ASSERT_TRUE(WaitUntilBusy(pid, 0.5, 60s)) << ReadRealFile(log.string());
  ExpectQuitInBounds(SignalAndWait(pid), ReadRealFile(log.string()));
  EXPECT_EQ(ReadRealFile(log.string()), "");
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}

}  // namespace

TEST(QuitDuringWork, SignalEndsLongDecodesAndOperations) {
  const std::string scans = ManyScans();
  FrameAnimFile sequence;
  sequence.alphaFlag = 0;
  sequence.frames.push_back({scans, ""});
  const std::string bigCanvas =
      "  layer path=\"big\", z=1, image=\"\"\n"
      "  imageop path=\"big\", canvas=1, right=4095, bottom=4095\n"
      "  imageop path=\"big\", rotatesmooth=1, level=45\n";
  // A blur of radius 256 over 4096 x 4096 pixels with alpha weighs 513
  // pixels for each pixel twice: far longer than the limit.
  const std::string blur = "  imageop path=\"big\", blur=1, level=256\n";
  struct Case {
    const char* name;
    std::string source;
  } cases[] = {
      {"picture on the decoder thread", Game("", "  layer path=\"pic\", z=1, image=\"scans.jpg\"\n", false)},
      {"frame sequence on the script thread",
       Game("  layer path=\"seq\", z=1, image=\"\"\n", "  frameanimsetup path=\"seq\", file=\"scans.fsq\", frame=0\n",
            false)},
      {"blur after rotation", Game(bigCanvas, blur, false)},
      {"blur on the frame thread", Game(bigCanvas, blur, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackedGame g(c.source, {{"scans.jpg", scans}, {"scans.fsq", WriteFrameAnim(sequence)}});
    SignalDuringItsWork(g);
  }
}

namespace {

// Whether an exported file is whole: its format's start and end.
bool WholeExport(const std::string& ext, const std::string& bytes) {
  if (ext == "png") return bytes.rfind("\x89PNG", 0) == 0 && bytes.size() > 12 && bytes.find("IEND") == bytes.size() - 8;
  if (ext == "jpg") return bytes.rfind("\xFF\xD8", 0) == 0 && bytes.size() > 4 && bytes.substr(bytes.size() - 2) == "\xFF\xD9";
  return bytes.rfind("RIFF", 0) == 0 && bytes.size() >= 12 &&
         (static_cast<uint8_t>(bytes[4]) | static_cast<uint8_t>(bytes[5]) << 8 | static_cast<uint8_t>(bytes[6]) << 16 |
          static_cast<uint32_t>(static_cast<uint8_t>(bytes[7])) << 24) + 8 == bytes.size();
}

}  // namespace

// An 8192 x 8192 layer of noise exported three times over files that
// exist: the signal stops the encoder at work (the PNG encoder between
// rows, libwebp through its progress hook, the JPEG encoder between rows)
// within the bounds, and every file is either whole or still the old one.
TEST(QuitDuringWork, SignalEndsLargeExportsAndKeepsTheOldFiles) {
  std::vector<uint32_t> noise(512 * 512);
  uint32_t random = 7;
  for (uint32_t& p : noise) {
    random = random * 1103515245u + 12345u;
    p = 0xFF000000u | (random >> 8);
  }
  const std::string png = WritePng(512, 512, noise, false);
  struct Case {
    const char* format;
    const char* ext;
  } cases[] = {{"png", "png"}, {"jpeg", "jpg"}, {"webp", "webp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    std::string work = "  layer path=\"big\", z=1, image=\"noise.png\"\n"
                       "  imageop path=\"big\", bilinear=1, width=8192, height=8192\n"
                       "  imageop path=\"big\", shuffle=1\n";
    std::string exports;
    for (int i = 1; i <= 3; ++i)
      exports += "  file path=\"out" + std::to_string(i) + "\", layer=\"big\", " + c.format + "=1\n";
    PackedGame g(Game(work, exports, false), {{"noise.png", png}});
    for (int i = 1; i <= 3; ++i) g.dir.Write("Game Folder/out" + std::to_string(i) + "." + c.ext, "old");
    SignalDuringItsWork(g);
    for (int i = 1; i <= 3; ++i) {
      const std::string bytes = ReadRealFile((g.game / ("out" + std::to_string(i) + "." + c.ext)).string());
      EXPECT_TRUE(bytes == "old" || WholeExport(c.ext, bytes)) << "out" << i << ": " << bytes.size() << " bytes";
    }
    EXPECT_EQ(ReadRealFile((g.game / (std::string("out3.") + c.ext)).string()), "old") << "every export ran";
  }
}

namespace {

// A sound loops throughout; every frame: two pictures onto layers, a
// blurred copy made and deleted, a save and its load. (The sound is set up
// once: setting sounds up again every frame is the sound thread's own
// soak.)
const char kBusyGame[] = R"(config width=320 height=240 title="e2e" sound=1 threaded=0
var 1000 int global as v
script 0 "main.kas" info=1
label SYSTEM_START
  soundsetup path="fx", file="fx", play=1, plays=0
label busy
  v = v + 1
  layer path="photo", z=1, image="photo.jpg"
  layer path="icon", z=2, image="icon.png", x=v
  imageop path="photo", second="soft", blur=1, level=3
  layerdelete path="soft"
  savedata dno=1, var=v, file="busy"
  loaddata dno=1, var=v, file="busy"
  wait frames=1
  goto busy
)";

// The busy game packed with its pictures and its sound.
struct BusyGame {
  PackedGame g;
  BusyGame() : g(kBusyGame, Files()) {
    const fs::path bin = BinFolder();
    const fs::path tools = fs::path(g.dir.path) / "tools.log";
    const std::string pack = g.dir.path + "/src/pack";
    EXPECT_EQ(WaitExit(Start({(bin / "ktsynth").string(), pack + "/fx.wav", "300", "22050", "1", "5"}, g.dir.path,
                             tools, g.runtime)),
              0);
    fs::remove(g.game / "Data.kar");
    EXPECT_EQ(WaitExit(Start({(bin / "ktpack").string(), pack, (g.game / "Data.kar").string()}, g.dir.path, tools,
                             g.runtime)),
              0)
        << ReadRealFile(tools.string());
  }
  static std::map<std::string, std::string> Files() {
    JpegPicture photo;
    photo.width = 320;
    photo.height = 240;
    photo.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x10203 + y * 0x30201); };
    std::vector<uint32_t> icon(64 * 64);
    for (size_t i = 0; i < icon.size(); ++i)
      icon[i] = (i % 7 == 0 ? 0x80000000u : 0xFF000000u) | static_cast<uint32_t>(i * 997);
    return {{"photo.jpg", WriteJpeg(photo)}, {"icon.png", WritePng(64, 64, icon, true)}};
  }
};

// Keeps every core busy while it lives.
struct BusyCores {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  BusyCores() {
    const unsigned n = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        volatile uint64_t spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
    }
  }
  ~BusyCores() {
    stop.store(true);
    for (std::thread& t : threads) t.join();
  }
};

}  // namespace

TEST(QuitDuringWork, SignalAtRandomMomentsOfABusyGame) {
  BusyGame busy;
  PackedGame& g = busy.g;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(0, 1500);
  for (int round = 0; round < 10; ++round) {
    const int delay = moment(random);
    SCOPED_TRACE(Numbered("signal after the first save, ms: ", delay));
    fs::remove_all(g.game / "save");
    const fs::path log = fs::path(g.dir.path) / "busy.log";
    const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
    ASSERT_TRUE(WaitForFile(g.game / "save" / "busy.sd")) << ReadRealFile(log.string());
    // Any moment of the loop will do: the delay only spreads the signals.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ExpectQuitInBounds(SignalAndWait(pid), ReadRealFile(log.string()));
    EXPECT_EQ(ReadRealFile(log.string()), "");
    EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
  }
}

// From the first moment the program catches the signal (the top of its
// main) through its first seconds of play, with every
// core kept busy, under a private X server or without a display in turn:
// wherever the signal lands, the program ends within the limit with 0.
TEST(QuitDuringWork, SignalFromStartThroughPlayOnABusyMachine) {
  BusyGame busy;
  PackedGame& g = busy.g;
  XServer x;
  ASSERT_FALSE(x.display.empty());
  BusyCores cores;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(0, 3000);
  for (int round = 0; round < 20; ++round) {
    const int delay = moment(random);
    const std::string display = round % 2 == 0 ? x.display : "";
    SCOPED_TRACE(Numbered("signal after main began, ms: ", delay) + (display.empty() ? " (no display)" : " (X)"));
    fs::remove_all(g.game / "save");
    fs::remove(g.game / "debuglog.txt");
    const fs::path log = fs::path(g.dir.path) / "busy.log";
    const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, display);
    ASSERT_TRUE(WaitUntilCatching(pid, 60s)) << ReadRealFile(log.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ExpectQuitInBounds(SignalAndWait(pid), ReadRealFile(log.string()));
    EXPECT_EQ(ReadRealFile(log.string()), "");
    EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
  }
}
