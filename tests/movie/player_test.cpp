// The window video player over the build's clips in every format it plays:
// each picture reaches the child window at its size with the clip's colour
// code, the end comes once after the last picture; files it cannot play do
// not open, and say why; a resize converts a frozen picture again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "media/videoplayer.h"
#include "movie_lib.h"
#include "platform/childwindow.h"
#include "support/test_platform.h"
#include "tools/ktclip/clip.h"

namespace {

constexpr PlatformWindowId kParent = 99;

std::vector<uint8_t> Painted(int32_t w = 64, int32_t h = 48) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4, 0x11);
  PaintPlatformChildWindows(kParent, out.data(), w * 4, w, h, 0, 0, w, h);
  return out;
}

void CountEnd(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

bool WaitUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(VideoPlayer, EveryFormatPlaysToItsLastPictureAndEndsOnce) {
  struct Case {
    const char* clip;
    int32_t width, height;
    bool picture;
  } cases[] = {{"ogg30.ogv", 50, 30, true},   {"webm30.webm", 50, 30, true}, {"mp430.mp4", 50, 30, true},
               {"mpeg1.mpg", 48, 32, true},   {"mpeg2.vob", 48, 32, true},   {"wmv2.wmv", 48, 32, true},
               {"ogg30silent.ogv", 50, 30, true}, {"soundonly.ogg", 48, 32, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clip);
    VideoPlayer* p = OpenVideoPlayer((std::string("../clips/") + c.clip).c_str());
    ASSERT_NE(p, nullptr);
    const PlatformWindowId child = VideoPlayerAttach(p, kParent, 0, 0, c.width, c.height);
    ASSERT_NE(child, 0u);
    VideoPlayerShow(p, true);
    std::atomic<int> ends{0};
    ASSERT_TRUE(VideoPlayerRun(p, CountEnd, &ends));
    int32_t seen = 0, last = -1;
    ASSERT_TRUE(WaitUntil([&] {
      const int32_t code = ktclip::ReadCode(Painted().data(), c.width, c.height, 64 * 4);
      if (code != last && code > 0) ++seen;
      last = code;
      return ends.load() > 0;
    }));
    const std::vector<uint8_t> after = Painted();
    if (c.picture) {
      EXPECT_EQ(ktclip::ReadCode(after.data(), c.width, c.height, 64 * 4), 44);
      EXPECT_GE(seen, 10);  // pictures on their way, not only the last
    } else {
      EXPECT_EQ(after[0], 0);  // black: no picture
    }
    CloseVideoPlayer(p);
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(Painted()[0], 0x11);  // the window went with the player
  }
}

TEST(VideoPlayer, FilesItCannotPlayDoNotOpen) {
  TempFolder dir;
  std::string clip = ReadClip("mp430.mp4");
  std::string garbage(5000, 0);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7919 >> 3);
  struct File {
    const char* name;
    std::string bytes;
    AvOpenError why;
  } files[] = {{"garbage.mp4", garbage, AV_OPEN_NOT_A_MOVIE},
               {"cut.mp4", clip.substr(0, 200), AV_OPEN_DAMAGED},
               {"empty.ogv", "", AV_OPEN_EMPTY},
               {"text.ogv", "OggS but not really an Ogg stream at all", AV_OPEN_NOT_A_MOVIE}};
  for (const File& f : files) {
    AvOpenError why = AV_OPEN_OK;
    EXPECT_EQ(OpenVideoPlayer(dir.Write(f.name, f.bytes).c_str(), &why), nullptr) << f.name;
    EXPECT_EQ(static_cast<int>(why), static_cast<int>(f.why)) << f.name;
  }
  AvOpenError why = AV_OPEN_OK;
  EXPECT_EQ(OpenVideoPlayer((dir.path + "/missing.mp4").c_str(), &why), nullptr);
  EXPECT_EQ(static_cast<int>(why), static_cast<int>(AV_OPEN_UNREADABLE));
}

// Five seconds of a 30-fps clip in real time on the monotonic clock: every
// picture is shown or dropped, each shown one within 45 ms of its time
// (printed). How many are dropped is not asked: a loaded machine may drop.
TEST(VideoPlayer, PicturesComeOnTimeInRealTime) {
  VideoPlayer* p = OpenVideoPlayer("../clips/click.ogv");
  ASSERT_NE(p, nullptr);
  VideoPlayerAttach(p, kParent, 0, 0, 64, 48);
  std::atomic<int> ends{0};
  ASSERT_TRUE(VideoPlayerRun(p, CountEnd, &ends));
  ASSERT_TRUE(WaitUntil([&] { return ends.load() > 0; }));
  const VideoPlayerStats s = GetVideoPlayerStats(p);
  printf("[ video player ] 150 pictures: %d shown, %d dropped, worst lateness %.1f ms\n", s.shown, s.dropped,
         s.worstLateMs);
  EXPECT_EQ(s.shown + s.dropped, 150);
  EXPECT_LE(s.worstLateMs, 45.0);
  CloseVideoPlayer(p);
}

TEST(VideoPlayer, AResizeConvertsAFrozenPictureAgain) {
  VideoPlayer* p = OpenVideoPlayer("../clips/ogg30.ogv");
  ASSERT_NE(p, nullptr);
  VideoPlayerAttach(p, kParent, 0, 0, 50, 30);
  VideoPlayerShow(p, true);
  ASSERT_TRUE(VideoPlayerRun(p, nullptr, nullptr));
  ASSERT_TRUE(WaitUntil([] { return ktclip::ReadCode(Painted().data(), 50, 30, 64 * 4) >= 5; }));
  VideoPlayerStop(p);
  VideoPlayerMove(p, 4, 2, 25, 15);
  // The bottom half's colour (C0 80 40) at the new size.
  ASSERT_TRUE(WaitUntil([] {
    const std::vector<uint8_t> px = Painted();
    const uint8_t* at = px.data() + ((2 + 12) * 64 + 4 + 20) * 4;
    return std::abs(at[2] - 0xC0) < 12 && std::abs(at[1] - 0x80) < 12 && std::abs(at[0] - 0x40) < 12;
  }));
  CloseVideoPlayer(p);
}

}  // namespace
