// The frame stretchers against their scalar models over a table of sizes
// and source rectangles, on exact-size buffers (the spare row and pixel
// only), and on 1 to 4 workers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "layer/present_stretch.h"
#include "layer/stretch_rows.h"
#include "layer/workers.h"
#include "pixel_ref.h"
#include "scene_gen.h"

namespace {

// Source rectangles are in hundredths of a pixel. The bilinear stretchers take the destination
// size times 100, and the nearest-neighbour path takes whole pixels.
struct StretchCase {
  const char* name;
  int32_t srcW, srcH;
  int32_t x0, y0, x1, y1;  // 1/100 pixel
  int32_t dstW, dstH;
};

const StretchCase kCases[] = {
    {"640x480 shown at 1280x960", 640, 480, 0, 0, 63900, 47900, 1280, 960},
    {"shown width 1", 30, 20, 0, 0, 2900, 1900, 1, 7},
    {"shrinking with a start fraction", 200, 100, 50, 130, 19900, 9900, 70, 33},
    {"odd sizes", 37, 23, 0, 0, 3600, 2200, 101, 57},
    {"a source rectangle not at 0, 0", 90, 70, 1234, 567, 3000, 2000, 80, 60},
    {"a rectangle reaching outside the source", 40, 30, -250, -420, 4300, 3350, 64, 48},
    {"a rectangle wholly outside", 20, 20, 5000, 5000, 9000, 9000, 16, 16},
    {"reversed", 24, 18, 2300, 1700, 0, 0, 30, 20},
};

// An image of exactly w x 4 x h + w x 4 + 4 bytes, varied, spare included.
std::vector<uint8_t> Source(int32_t w, int32_t h) {
  // A fixed-seed linear congruential sequence makes the bytes the same on every run. Each byte is
  // taken from bits 16..23 of the state.
  std::vector<uint8_t> v(static_cast<size_t>(w) * 4 * h + static_cast<size_t>(w) * 4 + 4);
  uint32_t x = 12345;
  for (uint8_t& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

// Sets the worker count for one scope and starts threads only for more than one worker. The
// destructor always stops the threads and restores the saved count.
struct Workers {
  explicit Workers(uint8_t n) {
    saved = g_workerCount;
    g_workerCount = n;
    if (n > 1) StartWorkerThreads();
  }
  ~Workers() {
    StopWorkerThreads();
    g_workerCount = saved;
  }
  uint8_t saved;
};

// Building a 2 x 2 scene runs its one-time table set-up. The scene is freed at once.
void EnsureKernels() { CompositorScene scene(2, 2); }  // builds the tables once

}  // namespace

// Three fixed points, then all 256 fractions against the scalar model.
TEST(Stretchers, SharpeningTable) {
  EXPECT_EQ(SharpenedFraction(10), 0);
  EXPECT_EQ(SharpenedFraction(128), 128);
  EXPECT_EQ(SharpenedFraction(250), 255);
  for (int32_t f = 0; f < 256; f++) EXPECT_EQ(SharpenedFraction(static_cast<uint8_t>(f)), kref::Sharpen(f)) << f;
}

TEST(Stretchers, EqualTheirModelsOverTheSizeTable) {
  EnsureKernels();
  // Each output buffer is prefilled with a different byte (0xAB, 0xCD, 0xEF), so a pixel left
  // unwritten cannot match the model.
  for (bool avx2 : {false, true}) {
    UseStretchRows(avx2);
    for (const StretchCase& c : kCases) {
      SCOPED_TRACE(::testing::Message() << c.name << (avx2 ? " (AVX2 build where present)" : " (SSE2 build)"));
      const std::vector<uint8_t> src = Source(c.srcW, c.srcH);
      const size_t outBytes = static_cast<size_t>(c.dstW) * c.dstH * 4;
      std::vector<uint8_t> want(outBytes), got(outBytes, 0xAB);

      kref::BilinearFrame(want.data(), src.data(), c.x0, c.y0, c.x1, c.y1, c.srcW, c.srcH, c.dstW * 100, c.dstH * 100);
      StretchFrame(got.data(), src.data(), c.x0, c.y0, c.x1, c.y1, c.srcW, c.srcH, c.dstW * 100, c.dstH * 100);
      EXPECT_EQ(got, want) << "StretchFrame";
      std::fill(got.begin(), got.end(), 0xCD);
      StretchFrameSse(got.data(), src.data(), c.x0, c.y0, c.x1, c.y1, c.srcW, c.srcH, c.dstW * 100, c.dstH * 100);
      EXPECT_EQ(got, want) << "StretchFrameSse";

      kref::BilinearJobFrame(want.data(), src.data(), c.x0, c.y0, c.x1, c.y1, c.srcW, c.srcH, c.dstW * 100,
                             c.dstH * 100);
      std::vector<uint8_t> wantNearest(outBytes);
      // Integer division truncates toward zero: -250 gives -2, 1234 gives 12.
      const int32_t n0 = c.x0 / 100, m0 = c.y0 / 100, n1 = c.x1 / 100, m1 = c.y1 / 100;
      kref::NearestFrame(wantNearest.data(), src.data(), n0, m0, n1, m1, c.srcW, c.srcH, c.dstW, c.dstH);
      for (uint8_t workers : {1, 2, 3, 4}) {
        // A new pool each round, torn down at the end of the iteration, so each worker count
        // starts its own threads.
        Workers pool(workers);
        std::fill(got.begin(), got.end(), 0xEF);
        StretchFrameThreadedMmx(got.data(), src.data(), c.x0, c.y0, c.x1, c.y1, c.srcW, c.srcH, c.dstW * 100,
                                c.dstH * 100);
        EXPECT_EQ(got, want) << "job 21 on " << int(workers) << " workers";
        std::fill(got.begin(), got.end(), 0xEF);
        StretchFrameThreaded(got.data(), src.data(), n0, m0, n1, m1, c.srcW, c.srcH, c.dstW, c.dstH);
        EXPECT_EQ(got, wantNearest) << "job 11 on " << int(workers) << " workers";
      }
    }
  }
  // Later tests run with the AVX2 row selection.
  UseStretchRows(true);
}

TEST(Stretchers, TheEdgeSamplesOfADoubledFrame) {
  EnsureKernels();
  // Pixel (x, y) of the source holds x in its first two bytes.
  const int32_t w = 640, h = 480;
  std::vector<uint8_t> src(static_cast<size_t>(w) * 4 * h + w * 4 + 4);
  for (int32_t y = 0; y < h; y++) {
    for (int32_t x = 0; x < w; x++) {
      uint8_t* p = &src[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(x >> 8);
      p[2] = static_cast<uint8_t>(y);
      p[3] = 0xFF;
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(1280) * 960 * 4);
  StretchFrame(out.data(), src.data(), 0, 0, 63900, 47900, w, h, 128000, 96000);
  // Row 0 and the last column sample the last source column, fraction 0.
  const uint8_t* last = &out[1279 * 4];
  EXPECT_EQ(last[0] | last[1] << 8, 639);
  EXPECT_EQ(last[2], 0);
  const uint8_t* corner = &out[(static_cast<size_t>(959) * 1280 + 1279) * 4];
  EXPECT_EQ(corner[0] | corner[1] << 8, 639);
  // 479 & 0xFF is 223, the low byte of the last row.
  EXPECT_EQ(corner[2], 479 & 0xFF);
  // Shown width 1: every column samples the origin.
  std::vector<uint8_t> one(4 * 5);
  // A destination width of 100 is one pixel, over 5 rows.
  StretchFrame(one.data(), src.data(), 0, 0, 63900, 47900, w, h, 100, 500);
  for (int32_t r = 0; r < 5; r++) EXPECT_EQ(one[r * 4] | one[r * 4 + 1] << 8, 0) << r;
}

TEST(Stretchers, ADestinationBeyondTheTablesIsRefused) {
  EnsureKernels();
  const std::vector<uint8_t> src = Source(4, 4);
  // One column or row past the tables. Every stretcher must leave the 0x5A fill as it was, and the
  // nearest path is tried with each dimension too large.
  const int32_t wide = static_cast<int32_t>(STRETCH_TABLE_SIZE) + 1;
  std::vector<uint8_t> out(static_cast<size_t>(wide) * 2 * 4, 0x5A);
  StretchFrame(out.data(), src.data(), 0, 0, 300, 300, 4, 4, wide * 100, 200);
  StretchFrameSse(out.data(), src.data(), 0, 0, 300, 300, 4, 4, wide * 100, 200);
  StretchFrameThreadedMmx(out.data(), src.data(), 0, 0, 300, 300, 4, 4, wide * 100, 200);
  StretchFrameThreaded(out.data(), src.data(), 0, 0, 3, 3, 4, 4, wide, 2);
  StretchFrameThreaded(out.data(), src.data(), 0, 0, 3, 3, 4, 4, 2, wide);
  for (uint8_t b : out) ASSERT_EQ(b, 0x5A);
}
