// The movie library over the clips the build makes: frame counts, the
// picture at each tick (read back from the clips' colour codes), random
// access against a straight decode, colours, row order, and every entry
// with a null handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/avsource.h"
#include "movie_lib.h"
#include "tools/ktclip/clip.h"

namespace {

// SetUp asserts the binding, so a missing library or entry stops each test before it runs; the
// module stays held for the whole test.
class MovieLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(BindMovieLibrary(module, e)); }
  PlatformModule module;
  OgvEntries e{};
};

// The fixed seed gives the same bytes on every run; each byte is the low 8 bits of one generator
// output.
std::string Garbage(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, 0);
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Counts are ticks of 1/30 s over the clip's length: 48 frames at 24 fps last 2 s, giving 60; 90
// at 60 fps last 1.5 s, giving 45. Anything that fails to load counts 0.
TEST_F(MovieLibrary, FrameCountsAreThirtiethsOfTheLength) {
  const std::string ogg = ReadClip("ogg30.ogv");
  ASSERT_FALSE(ogg.empty());
  struct Case {
    const char* name;
    std::string bytes;
    int32_t frames;
  } cases[] = {
      {"45 frames at 30 fps", ogg, 45},
      {"48 frames at 24 fps", ReadClip("ogg24.ogv"), 60},
      {"90 frames at 60 fps", ReadClip("ogg60.ogv"), 45},
      {"4:4:4", ReadClip("ogg444.ogv"), 45},
      {"no sound", ReadClip("ogg30silent.ogv"), 45},
      {"WebM", ReadClip("webm30.webm"), 45},
      {"MP4", ReadClip("mp430.mp4"), 45},
      {"headers only", ReadClip("headers.ogv"), 0},
      {"start cut off", ogg.substr(4000), 0},
      {"garbage", Garbage(20000), 0},
      {"empty", "", 0},
  };
  for (const Case& c : cases) {
    // m_totalframe is asked even after a failed load and must answer 0.
    LoadedMovie m(e, c.bytes);
    EXPECT_EQ(e.m_totalframe(m.video), c.frames) << c.name;
  }
}

// A movie that does not open says why, as minus the reason: the engine
// writes it to the debug log.
TEST_F(MovieLibrary, LoadSaysWhyAMovieDoesNotOpen) {
  const std::string ogg = ReadClip("ogg30.ogv");
  ASSERT_FALSE(ogg.empty());
  std::string damaged = ogg;
  // Every 40th byte from offset 200 is inverted, leaving the first 200 bytes intact.
  for (size_t i = 200; i < damaged.size(); i += 40) damaged[i] = static_cast<char>(~damaged[i]);
  struct Case {
    const char* name;
    std::string bytes;
    int32_t video, audio;  // m_load's and w_load's results
  } cases[] = {
      {"a movie", ogg, 1, 1},
      {"no sound", ReadClip("ogg30silent.ogv"), 1, -AV_OPEN_NO_STREAM},
      {"sound only", ReadClip("soundonly.ogg"), -AV_OPEN_NO_STREAM, 1},
      {"empty", "", -AV_OPEN_EMPTY, -AV_OPEN_EMPTY},
      {"not a movie", Garbage(20000), -AV_OPEN_NOT_A_MOVIE, -AV_OPEN_NOT_A_MOVIE},
      {"a text", "This is a letter, not a movie.\n", -AV_OPEN_NOT_A_MOVIE, -AV_OPEN_NOT_A_MOVIE},
      {"cut in its headers", ogg.substr(0, 3000), -AV_OPEN_DAMAGED, -AV_OPEN_DAMAGED},
      {"cut in half", ogg.substr(0, ogg.size() / 2), -AV_OPEN_DAMAGED, -AV_OPEN_DAMAGED},
      {"damaged throughout", damaged, -AV_OPEN_DAMAGED, -AV_OPEN_DAMAGED},
      {"headers only", ReadClip("headers.ogv"), -AV_OPEN_DAMAGED, -AV_OPEN_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedMovie m(e, c.bytes);
    EXPECT_EQ(m.loaded, c.video);
    // The audio handle reads through the same callbacks; m.bytes is the copy registered for the
    // size callback, so it is served while m is the last movie made.
    void* audio = e.w_create();
    EXPECT_EQ(e.w_load(audio, reinterpret_cast<const uint8_t*>(m.bytes.data()), TestMovieRead, TestMovieSize),
              c.audio);
    e.w_free(audio);
  }
}

// Ticks 0, 7, 14 ... 42 are decoded after the single resize at load. No further resize may come,
// and the canary buffer given to m_load must still hold its pattern, so the library wrote only
// through the rows.
TEST_F(MovieLibrary, LoadAnnouncesTheSizeAndWritesOnlyThroughRows) {
  LoadedMovie m(e, ReadClip("ogg30.ogv"));
  EXPECT_EQ(m.resizes, 1);
  EXPECT_EQ(m.width, 50);
  EXPECT_EQ(m.height, 30);
  for (int32_t n = 0; n < 45; n += 7) ASSERT_EQ(e.m_decodeframe(m.video, n), 1);
  EXPECT_EQ(m.resizes, 1);
  EXPECT_EQ(m.canary, std::vector<uint8_t>(64, 0x5A));
}

// The tick shows the frame on screen then, floor(n * fps / 30), clamped to the last frame: at 24
// fps tick 7 gives floor(5.6) = 5, at 60 fps tick 44 gives 88. The 1e-9 keeps exact products such
// as 5 * 24 / 30 = 4 from rounding down to 3.
TEST_F(MovieLibrary, EachTickShowsTheFrameOnScreenThen) {
  struct Case {
    const char* clip;
    double fps;
    int32_t frames;
  } cases[] = {{"ogg30.ogv", 30, 45}, {"ogg24.ogv", 24, 48}, {"ogg60.ogv", 60, 90},
               {"webm30.webm", 30, 45}, {"mp430.mp4", 30, 45}};
  for (const Case& c : cases) {
    LoadedMovie m(e, ReadClip(c.clip));
    const int32_t total = e.m_totalframe(m.video);
    ASSERT_GT(total, 0) << c.clip;
    for (int32_t n = 0; n < total; ++n) {
      ASSERT_EQ(e.m_decodeframe(m.video, n), 1) << c.clip << " tick " << n;
      const int32_t expect = std::min<int32_t>(static_cast<int32_t>(std::floor(n * c.fps / 30.0 + 1e-9)), c.frames - 1);
      EXPECT_EQ(ktclip::ReadCode(m.pixels.data(), m.width, m.height, m.width * 4), expect) << c.clip << " tick " << n;
    }
  }
}

// The straight decode runs ticks 0..45, one past the last frame, so straight[45] also exists for
// the jumps below.
TEST_F(MovieLibrary, RandomAccessGivesAStraightDecodesPixels) {
  for (const char* clip : {"ogg30.ogv", "webm30.webm", "mp430.mp4"}) {
    const std::string bytes = ReadClip(clip);
    std::vector<std::vector<uint8_t>> straight;
    {
      LoadedMovie m(e, bytes);
      for (int32_t n = 0; n <= 45; ++n) {
        ASSERT_EQ(e.m_decodeframe(m.video, n), 1) << clip << n;
        straight.push_back(m.pixels);
      }
    }
    LoadedMovie m(e, bytes);
    // Forward within a group, back one, to the end and past it, a repeat,
    // back to the start, and a jump over keyframes (every 15 frames).
    for (int32_t n : {0, 15, 14, 44, 45, 45, 3, 40, 16, 2, 31}) {
      ASSERT_EQ(e.m_decodeframe(m.video, n), 1) << clip << " tick " << n;
      EXPECT_EQ(m.pixels, straight[n]) << clip << " tick " << n;
    }
  }
}

// Pixels are stored blue, green, red, alpha, so px[2] is red. Six levels allow for colour
// conversion rounding. Rows 4 and 12 hold one colour, rows 20 and 27 the other.
TEST_F(MovieLibrary, FlatColoursComeBackWithinSixLevels) {
  for (const char* clip : {"flat420.ogv", "flat444.ogv"}) {
    LoadedMovie m(e, ReadClip(clip));
    ASSERT_EQ(e.m_decodeframe(m.video, 5), 1);
    struct Probe {
      int32_t x, y;
      uint32_t rgb;
    } probes[] = {{30, 4, 0x2060A0}, {10, 12, 0x2060A0}, {25, 20, 0xC08040}, {45, 27, 0xC08040}};
    for (const Probe& p : probes) {
      const uint8_t* px = m.Row(p.y) + p.x * 4;
      EXPECT_NEAR(px[2], (p.rgb >> 16) & 0xFF, 6) << clip << " " << p.x << "," << p.y;
      EXPECT_NEAR(px[1], (p.rgb >> 8) & 0xFF, 6) << clip << " " << p.x << "," << p.y;
      EXPECT_NEAR(px[0], p.rgb & 0xFF, 6) << clip << " " << p.x << "," << p.y;
      EXPECT_EQ(px[3], 255);
    }
  }
}

// With reversal off, row y equals row 29 - y of the top-down decode, over 50 pixels of 4 bytes.
TEST_F(MovieLibrary, ReverseOffTurnsTheRowsOver) {
  const std::string bytes = ReadClip("ogg30.ogv");
  LoadedMovie top(e, bytes, 1);
  ASSERT_EQ(e.m_decodeframe(top.video, 20), 1);
  LoadedMovie bottom(e, bytes, 0);
  ASSERT_EQ(e.m_decodeframe(bottom.video, 20), 1);
  for (int32_t y = 0; y < 30; ++y) {
    EXPECT_EQ(memcmp(top.Row(y), bottom.Row(29 - y), 50 * 4), 0) << "row " << y;
  }
}

// A braced list runs its initializers in order, so the calls run as listed. m_nowframe sees tick 7
// before m_init, and w_decodesample fills pcm before w_init. w_nowsample at tick 7 expects 7 *
// 44100 / 30 = 10290, and w_totalsample expects 1.5 s * 44100 = 66150 within 1024.
TEST_F(MovieLibrary, TheOtherEntriesAndNullHandles) {
  const std::string bytes = ReadClip("ogg30.ogv");
  LoadedMovie m(e, bytes);
  void* a = e.w_create();
  ASSERT_EQ(e.w_load(a, reinterpret_cast<const uint8_t*>(m.bytes.data()), TestMovieRead, TestMovieSize), 1);
  int32_t w = 0, h = 0, fps = 0, rate = 0, channels = 0;
  e.m_setdecodemode(m.video, 1);
  ASSERT_EQ(e.m_decodeframe(m.video, 7), 1);
  // Two channels of 1024 samples, prefilled so a changed value shows the decode wrote there.
  std::vector<int16_t> pcm(2 * 1024, 0x7777);
  struct Row {
    const char* entry;
    int64_t got, expect, slack;
  } rows[] = {
      {"m_exists", e.m_exists(m.video), 1, 0},
      {"m_nowframe", e.m_nowframe(m.video), 7, 0},
      {"m_totaltime", e.m_totaltime(m.video), 1500, 1},
      {"m_info", e.m_info(m.video, &w, &h, &fps), 1, 0},
      {"m_info width", w, 50, 0},
      {"m_info height", h, 30, 0},
      {"m_info fps x 1000", fps, 30000, 0},
      {"m_init", e.m_init(m.video), 1, 0},
      {"w_exists", e.w_exists(a), 1, 0},
      {"w_info", e.w_info(a, &rate, &channels), 1, 0},
      {"w_info rate", rate, 44100, 0},
      {"w_info channels", channels, 2, 0},
      {"w_totalsample", e.w_totalsample(a), 66150, 1024},
      {"w_totaltime", e.w_totaltime(a), 1500, 25},
      {"w_decodesample", e.w_decodesample(a, pcm.data(), 1024), 1024, 0},
      {"w_init", e.w_init(a), 1, 0},
      {"w_nowsample without output, at tick 7", e.w_nowsample(a), 7 * 44100 / 30, 0},
  };
  for (const Row& r : rows) EXPECT_NEAR(r.got, r.expect, r.slack) << r.entry;
  EXPECT_NE(pcm[1000], 0x7777);
  EXPECT_NE(e.m_comment(m.video), nullptr);
  EXPECT_NE(e.w_comment(a), nullptr);
  // After m_init the movie starts over.
  ASSERT_EQ(e.m_decodeframe(m.video, 0), 1);
  // After m_init, tick 0 shows code 0; the stride 200 is 50 * 4.
  EXPECT_EQ(ktclip::ReadCode(m.pixels.data(), 50, 30, 200), 0);
  e.w_free(a);

  // Every entry takes a null handle.
  int16_t sample[4] = {};
  // m_nowframe on a null handle must give -1, so adding 1 checks it against 0 like the rest.
  struct Null {
    const char* entry;
    int64_t got;
  } nulls[] = {
      {"m_init", e.m_init(nullptr)},
      {"m_load", e.m_load(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)},
      {"m_exists", e.m_exists(nullptr)},
      {"m_decodeframe", e.m_decodeframe(nullptr, 0)},
      {"m_nowframe + 1", e.m_nowframe(nullptr) + 1},
      {"m_totalframe", e.m_totalframe(nullptr)},
      {"m_totaltime", e.m_totaltime(nullptr)},
      {"m_info", e.m_info(nullptr, &w, &h, &fps)},
      {"w_init", e.w_init(nullptr)},
      {"w_load", e.w_load(nullptr, nullptr, nullptr, nullptr)},
      {"w_exists", e.w_exists(nullptr)},
      {"w_decodesample", e.w_decodesample(nullptr, sample, 2)},
      {"w_nowsample", e.w_nowsample(nullptr)},
      {"w_totalsample", e.w_totalsample(nullptr)},
      {"w_totaltime", e.w_totaltime(nullptr)},
      {"w_info", e.w_info(nullptr, &rate, &channels)},
  };
  for (const Null& n : nulls) EXPECT_EQ(n.got, 0) << n.entry;
  // These outputs held 50, 30 and the other values from the calls above, so a zero sum shows the
  // null-handle m_info and w_info zero their outputs.
  EXPECT_EQ(w + h + fps + rate + channels, 0);
  // A null handle gives an empty string, not a null pointer.
  EXPECT_STREQ(e.m_comment(nullptr), "");
  EXPECT_STREQ(e.w_comment(nullptr), "");
  // These return nothing; they must only accept the null handle.
  e.m_setvrevers(nullptr, 1);
  e.m_setdecodemode(nullptr, 1);
  e.m_free(nullptr);
  e.w_free(nullptr);
}

}  // namespace
