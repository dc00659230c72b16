// The real program under steady churn: every frame the game loads a picture
// (each of five formats in turn), deletes and sets up a sound (Ogg and WAV in
// turn), builds a layer set with filtered layers and deletes it, and saves
// and loads a variable and a layer image. Its resident memory must stay
// within 10 % of what it was 5 s into the loop, and the run must end on
// SIGTERM with status 0 and an empty debug log. In the sanitizer builds the
// allocator keeps freed blocks in quarantine, so resident memory says
// nothing there: those runs check the rest, and LeakSanitizer the leaks.
//
// ./test runs it for 10 s. The full 60 s run:
//   KESTREL_SOAK_SECONDS=60 build/bin/test_e2e --gtest_filter='Soak.*'
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_run.h"
#include "gif_files.h"
#include "image_files.h"
#include "platform/text.h"
#include "save_files.h"

using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasurable = false;
#else
constexpr bool kMemoryMeasurable = true;
#endif

const char kSoakGame[] = R"(config width=320 height=240 title="soak" sound=1 threaded=0
var 1000 int global init 0 as n
var 1001 int global init 0 as k
var 1002 text global init "" as failed
script 0 "main.kas" info=1
label SYSTEM_START
label frame
  n = n + 1
  k = n % 5
  if k == 0
    layer path="pic", z=1, image="pic.png"
  end
  if k == 1
    layer path="pic", z=1, image="pic.jpg"
  end
  if k == 2
    layer path="pic", z=1, image="pic.bmp"
  end
  if k == 3
    layer path="pic", z=1, image="pic.gif"
  end
  if k == 4
    layer path="pic", z=1, image="pic.webp"
  end
  sounddelete path="fx"
  k = n % 2
  if k == 0
    soundsetup path="fx", file="fx", play=1
  end
  if k == 1
    soundsetup path="fx", file="bgm", play=1
  end
  layer path="tmp/", z=5, width=48, height=32
  layer path="tmp/a", z=1, image=""
  imageop path="tmp/a", canvas=1, right=15, bottom=15
  imageop path="tmp/a", fill=1, level=0x336699
  imageop path="tmp/a", second="tmp/b", blur=1, level=2
  layer path="tmp/c", z=3, image="pic.png", x=20
  imageop path="tmp/c", second="tmp/d", rotate=1, level=90
  layerdelete path="tmp/"
  savedata dno=1, var=n, file="soak"
  savedata dno=2, layer="pic", file="soak"
  k = n
  loaddata dno=1, var=n, file="soak"
  loaddata dno=2, layer="pic", file="soak"
  if k != n
    failed = "the loaded count differs"
    goto (failed)
  end
  wait frames=1
  goto frame
)";

std::map<std::string, std::string> Pictures() {
  std::vector<uint32_t> argb;
  for (int32_t i = 0; i < 64 * 48; ++i) argb.push_back(i % 7 == 0 ? 0x00112233u : 0xFF000000u | (i * 0x0A0B0Cu));
  JpegPicture jpeg;
  jpeg.width = 64;
  jpeg.height = 48;
  jpeg.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 0x030000 + y * 0x000500 + 0x20); };
  BmpPicture bmp;
  bmp.width = 40;
  bmp.height = 30;
  bmp.value = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x203040 + x * 0x010000 + y * 0x000810); };
  GifPicture gif;
  gif.screenWidth = 24;
  gif.screenHeight = 16;
  gif.globalPalette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  GifPictureFrame frame;
  frame.width = 24;
  frame.height = 16;
  for (int32_t i = 0; i < 24 * 16; ++i) frame.indexes.push_back(static_cast<uint8_t>(i * 7 % 4));
  gif.images = {frame};
  return {{"pic.png", WritePng(64, 48, argb, true)},
          {"pic.jpg", WriteJpeg(jpeg)},
          {"pic.bmp", WriteBmp(bmp)},
          {"pic.gif", WriteGif(gif)},
          {"pic.webp", WriteWebp(64, 48, argb)}};
}

// The sounds come from the synthesiser beside the tests; the pack is made
// again with them.
bool AddSounds(const PackedGame& g) {
  const fs::path bin = BinFolder();
  const fs::path log = fs::path(g.dir.path) / "tools.log";
  const std::string pack = g.dir.path + "/src/pack";
  const std::vector<std::vector<std::string>> steps = {
      {(bin / "ktsynth").string(), pack + "/bgm.ogg", "400", "22050", "2", "1"},
      {(bin / "ktsynth").string(), pack + "/fx.wav", "200", "22050", "1", "5"},
      {(bin / "ktpack").string(), pack, (g.game / "Data.kar").string()},
  };
  fs::remove(g.game / "Data.kar");
  for (const auto& step : steps) {
    if (WaitExit(Start(step, g.dir.path, log, g.runtime), 60s) != 0) {
      ADD_FAILURE() << step[0] << "\n" << ReadRealFile(log.string());
      return false;
    }
  }
  return true;
}

// Resident set size of a process in KiB, from /proc; -1 when it is gone.
int64_t ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int SoakSeconds() {
  const char* text = getenv("KESTREL_SOAK_SECONDS");
  const int seconds = text ? atoi(text) : 10;
  return std::max(seconds, 6);
}

// The frame count the game saved last.
int64_t SavedCount(const fs::path& file) {
  const std::string s = ReadRealFile(file.string());
  savefile::File f;
  if (!savefile::Parse(savefile::Bytes(s.begin(), s.end()), f).empty()) return -1;
  const savefile::Record* r = savefile::Find(f, 1);
  if (!r) return -1;
  const savefile::Bytes p = savefile::Unsnappy(r->packedBytes);
  if (p.size() != 20) return -1;
  int64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[12 + static_cast<size_t>(i)];
  return v;
}

}  // namespace

TEST(Soak, MemoryStaysFlatUnderPictureSoundLayerAndSaveChurn) {
  PackedGame g(kSoakGame, Pictures());
  ASSERT_TRUE(AddSounds(g));
  const fs::path log = fs::path(g.dir.path) / "soak.log";
  const fs::path save = g.game / "save" / "soak.sd";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);

  // The loop has started once the first save is there.
  const auto startLimit = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(save) && StillRunning(pid) && std::chrono::steady_clock::now() < startLimit) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(save)) << ReadRealFile(log.string());
  const auto start = std::chrono::steady_clock::now();
  const auto settled = start + 5s, end = start + std::chrono::seconds(SoakSeconds());

  int64_t baseline = -1, peak = 0;
  std::vector<int64_t> samples;
  while (std::chrono::steady_clock::now() < end && StillRunning(pid)) {
    std::this_thread::sleep_for(250ms);
    const int64_t rss = ResidentKiB(pid);
    if (rss < 0) break;
    if (std::chrono::steady_clock::now() < settled) continue;
    if (baseline < 0) baseline = rss;
    peak = std::max(peak, rss);
    samples.push_back(rss);
  }
  ASSERT_TRUE(StillRunning(pid)) << ReadRealFile(log.string())
                                 << Cp932ToUtf8Lossy(ReadRealFile((g.game / "debuglog.txt").string()));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid, 30s), 0) << ReadRealFile(log.string());
  EXPECT_EQ(Cp932ToUtf8Lossy(ReadRealFile((g.game / "debuglog.txt").string())), "");

  std::string trace;
  for (size_t i = 0; i < samples.size(); i += 4) trace += std::to_string(samples[i]) + " ";
  ASSERT_GT(baseline, 0);
  if (kMemoryMeasurable) {
    EXPECT_LE(peak * 10, baseline * 11) << "RSS in KiB, every second from 5 s on: " << trace;
  }
  // The loop really ran, more than a frame a second however busy the
  // machine (each frame writes the save file twice).
  EXPECT_GT(SavedCount(save), SoakSeconds()) << trace;
  RecordProperty("rss_baseline_kib", std::to_string(baseline));
  RecordProperty("rss_peak_kib", std::to_string(peak));
  RecordProperty("frames", std::to_string(SavedCount(save)));
}
