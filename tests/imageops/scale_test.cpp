// Scaling methods 31, 41 and 51 against the model on random images, methods
// 10 and 21 against the frame stretchers' models; the cubic table; 1 to 4
// workers; in place against into a second layer; and
// the Lanczos and method-41 mends.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/probes.h"
#include "core/settings.h"
#include "core/tree.h"
#include "image_fixture.h"
#include "layer/layer.h"
#include "layer/scale.h"
#include "layer/scale_rows.h"
#include "layer/workers.h"
#include "pixel_ref.h"

namespace {

struct Workers {
  explicit Workers(uint8_t count) {
    g_workerCount = count;
    EXPECT_EQ(StartWorkerThreads(), 0);
  }
  ~Workers() { StopWorkerThreads(); }
};

// The processor's SSE flag and the player's setting, so that method 21
// takes its worker path; put back afterwards.
struct SseSetting {
  SseSetting() {
    g_cpuFeatures |= CPU_FEATURE_SSE;
    g_allowSse = 1;
  }
  ~SseSetting() {
    g_cpuFeatures = features;
    g_allowSse = allow;
  }
  uint32_t features = g_cpuFeatures;
  uint8_t allow = g_allowSse;
};

iref::Image Model(int32_t method, const iref::Image& src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t w100,
                  int64_t h100) {
  switch (method) {
    case SCALE_BICUBIC:
      return iref::Bicubic(src, x0 / 100, y0 / 100, x1 / 100, y1 / 100, static_cast<int32_t>(w100 / 100),
                           static_cast<int32_t>(h100 / 100));
    case SCALE_SUPERSAMPLE:
      return iref::Supersample(src, x0, y0, x1, y1, w100, h100);
    default:
      return iref::Lanczos(src, static_cast<int32_t>(w100 / 100), static_cast<int32_t>(h100 / 100));
  }
}

}  // namespace

TEST(Scaling, CubicTableEqualsItsFormula) {
  BuildCubicKernel();
  for (int32_t i = 0; i <= 512; ++i) EXPECT_EQ(g_cubicKernel[i], iref::CubicKernel(i)) << i;
  EXPECT_EQ(g_cubicKernel[0], 256);
  EXPECT_EQ(g_cubicKernel[256], 0);
  EXPECT_EQ(g_cubicKernel[512], 0);
}

TEST(Scaling, MethodsEqualTheModel) {
  std::mt19937 rng(2024);
  Workers pool(3);
  for (int32_t method : {SCALE_BICUBIC, SCALE_SUPERSAMPLE, SCALE_LANCZOS}) {
    for (int round = 0; round < 220; ++round) {
      const int32_t sw = round < 200 ? 1 + static_cast<int32_t>(rng() % 17) : 40 + static_cast<int32_t>(rng() % 60);
      const int32_t sh = round < 200 ? 1 + static_cast<int32_t>(rng() % 17) : 30 + static_cast<int32_t>(rng() % 50);
      const int32_t w = round % 3 == 0 ? sw : 1 + static_cast<int32_t>(rng() % (2 * sw + 2));
      const int32_t h = round % 3 == 0 ? sh : 1 + static_cast<int32_t>(rng() % (2 * sh + 2));
      LayerTreeFixture tree;
      TreeNode* p = RandomLayer("p", sw, sh, rng, true);
      TreeNode* s = BareLayer("s");
      // A sub-rectangle with 1/100 offsets, or the whole image.
      int64_t x0 = 0, y0 = 0, x1 = (sw - 1) * 100, y1 = (sh - 1) * 100;
      if (round & 1) {
        x0 = rng() % (sw * 100);
        y0 = rng() % (sh * 100);
        x1 = x0 + rng() % (sw * 100 - x0);
        y1 = y0 + rng() % (sh * 100 - y0);
      }
      const int64_t w100 = w * 100 + (round & 2 ? 37 : 0), h100 = h * 100 + (round & 2 ? 81 : 0);
      const iref::Image want = Model(method, ImageOf(p), x0, y0, x1, y1, w100, h100);
      ASSERT_EQ(ScaleLayerImage(s, p, x0, y0, x1, y1, w100, h100, false, method), 0);
      EXPECT_EQ(Difference(ImageOf(s), want), "")
          << "method " << method << " " << sw << "x" << sh << " -> " << w100 << "x" << h100 << " rect " << x0 << ","
          << y0 << "-" << x1 << "," << y1;
      EXPECT_EQ(Rec(s)->hasAlpha, 1);
      if (HasFailure()) return;
    }
  }
}

// Methods 10 and 21 are the frame stretchers: nearest on the workers, and
// bilinear on the workers (job 21) when the SSE kernels are allowed, else
// StretchFrame on this thread. Both bilinear paths against their models.
TEST(Scaling, StretcherMethodsEqualTheirModels) {
  std::mt19937 rng(2121);
  Workers pool(3);
  SseSetting sse;
  struct Path {
    int32_t method;
    uint8_t allowSse;
  } paths[] = {{SCALE_NEAREST, 1}, {SCALE_BILINEAR, 1}, {SCALE_BILINEAR, 0}};
  for (const Path& path : paths) {
    g_allowSse = path.allowSse;
    for (int round = 0; round < 220; ++round) {
      const int32_t sw = round < 200 ? 1 + static_cast<int32_t>(rng() % 17) : 40 + static_cast<int32_t>(rng() % 60);
      const int32_t sh = round < 200 ? 1 + static_cast<int32_t>(rng() % 17) : 30 + static_cast<int32_t>(rng() % 50);
      const int32_t w = round % 3 == 0 ? sw : 1 + static_cast<int32_t>(rng() % (2 * sw + 2));
      const int32_t h = round % 3 == 0 ? sh : 1 + static_cast<int32_t>(rng() % (2 * sh + 2));
      LayerTreeFixture tree;
      TreeNode* p = RandomLayer("p", sw, sh, rng, round % 2 == 0);
      TreeNode* s = BareLayer("s");
      int64_t x0 = 0, y0 = 0, x1 = (sw - 1) * 100, y1 = (sh - 1) * 100;
      if (round & 1) {
        x0 = rng() % (sw * 100);
        y0 = rng() % (sh * 100);
        x1 = x0 + rng() % (sw * 100 - x0);
        y1 = y0 + rng() % (sh * 100 - y0);
      }
      const int64_t w100 = w * 100 + (round & 2 ? 37 : 0), h100 = h * 100 + (round & 2 ? 81 : 0);
      // The model reads the source with its slack row and pixel, as the
      // layer's block has them (zero).
      std::vector<uint8_t> source(static_cast<size_t>(sw) * 4 * (sh + 1) + 4, 0);
      memcpy(source.data(), Rec(p)->pixels, static_cast<size_t>(sw) * sh * 4);
      iref::Image want;
      want.width = w;
      want.height = h;
      want.pixels.assign(static_cast<size_t>(w) * h, 0);
      auto* out = reinterpret_cast<uint8_t*>(want.pixels.data());
      const auto ix0 = static_cast<int32_t>(x0), iy0 = static_cast<int32_t>(y0);
      const auto ix1 = static_cast<int32_t>(x1), iy1 = static_cast<int32_t>(y1);
      if (path.method == SCALE_NEAREST) {
        kref::NearestFrame(out, source.data(), ix0 / 100, iy0 / 100, ix1 / 100, iy1 / 100, sw, sh, w, h);
      } else if (path.allowSse) {
        kref::BilinearJobFrame(out, source.data(), ix0, iy0, ix1, iy1, sw, sh, static_cast<int32_t>(w100),
                               static_cast<int32_t>(h100));
      } else {
        kref::BilinearFrame(out, source.data(), ix0, iy0, ix1, iy1, sw, sh, static_cast<int32_t>(w100),
                            static_cast<int32_t>(h100));
      }
      ASSERT_EQ(ScaleLayerImage(s, p, x0, y0, x1, y1, w100, h100, false, path.method), 0);
      EXPECT_EQ(Difference(ImageOf(s), want), "")
          << "method " << path.method << " sse " << int{path.allowSse} << " " << sw << "x" << sh << " -> " << w100
          << "x" << h100 << " rect " << x0 << "," << y0 << "-" << x1 << "," << y1;
      EXPECT_EQ(Rec(s)->hasAlpha, round % 2 == 0 ? 1 : 0);
      if (HasFailure()) return;
    }
  }
}

TEST(Scaling, WorkerMethodsAreTheSameOnOneToFourWorkers) {
  SseSetting sse;
  for (int32_t method : {SCALE_NEAREST, SCALE_BILINEAR, SCALE_SUPERSAMPLE}) {
    iref::Image first;
    for (uint8_t workers = 1; workers <= 4; ++workers) {
      Workers pool(workers);
      LayerTreeFixture tree;
      std::mt19937 same(77);
      TreeNode* p = RandomLayer("p", 131, 97, same, true);
      ASSERT_EQ(ScaleLayerImage(nullptr, p, 0, 0, 13000, 9600, 20300, 7100, true, method), 0);
      if (workers == 1) {
        first = ImageOf(p);
      } else {
        EXPECT_EQ(Difference(ImageOf(p), first), "") << method << " on " << int{workers} << " workers";
      }
    }
  }
}

TEST(Scaling, InPlaceEqualsIntoASecondLayer) {
  // Same size, and a shrink with the scale-down flag, on 4 workers: the
  // source's block is kept and holds what a second layer would get.
  Workers pool(4);
  std::mt19937 rng(31);
  SseSetting sse;
  for (int32_t method : {SCALE_NEAREST, SCALE_BILINEAR, SCALE_BICUBIC, SCALE_SUPERSAMPLE, SCALE_LANCZOS}) {
    for (auto [w, h] : {std::pair{64, 48}, {40, 20}}) {
      LayerTreeFixture tree;
      TreeNode* p = RandomLayer("p", 64, 48, rng, true);
      TreeNode* s = BareLayer("s");
      Rec(p)->scaleDown = 1;
      const uint8_t* block = Rec(p)->pixels;
      ASSERT_EQ(ScaleLayerImage(s, p, 300, 200, 6000, 4500, w * 100, h * 100, false, method), 0);
      ASSERT_EQ(ScaleLayerImage(nullptr, p, 300, 200, 6000, 4500, w * 100, h * 100, true, method), 0);
      EXPECT_EQ(Rec(p)->pixels, block);
      EXPECT_EQ(Rec(p)->width, w);
      EXPECT_EQ(Rec(p)->logicalHeight, h);
      EXPECT_EQ(Difference(ImageOf(p), ImageOf(s)), "") << method << " to " << w << "x" << h;
      // The smaller image's slack is clear.
      for (int32_t i = 0; i < w * 4 + 4; ++i) EXPECT_EQ(Rec(p)->pixels[w * h * 4 + i], 0) << i;
    }
  }
}

TEST(Scaling, LanczosMends) {
  std::mt19937 rng(4);
  // Weight tables sized by the real count (100 -> 75, 1280 -> 720), an
  // index mirrored and then kept inside (to 2 from 3..50, from 1 pixel),
  // and no transparent stripes where a window's weights sum to 0.
  struct Case {
    int32_t sw, sh, w, h;
  } cases[] = {{100, 4, 75, 4}, {1280, 2, 720, 2}, {1, 1, 7, 3}, {1, 5, 4, 2}, {10, 1, 19, 1}, {10, 1, 28, 1}};
  for (const Case& c : cases) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", c.sw, c.sh, rng, true);
    TreeNode* s = BareLayer("s");
    const iref::Image want = iref::Lanczos(ImageOf(p), c.w, c.h);
    ASSERT_EQ(ScaleLayerImage(s, p, 0, 0, 0, 0, c.w * 100, c.h * 100, false, SCALE_LANCZOS), 0);
    EXPECT_EQ(Difference(ImageOf(s), want), "") << c.sw << " -> " << c.w;
  }
  for (int32_t sw = 3; sw <= 50; ++sw) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", sw, 2, rng, true);
    TreeNode* s = BareLayer("s");
    const iref::Image want = iref::Lanczos(ImageOf(p), 2, 2);
    ASSERT_EQ(ScaleLayerImage(s, p, 0, 0, 0, 0, 200, 200, false, SCALE_LANCZOS), 0);
    EXPECT_EQ(Difference(ImageOf(s), want), "") << sw;
  }
  for (int32_t w : {19, 28}) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", 10, 1, rng, true, true);
    uint32_t flat = 0xFF808080u;
    for (int i = 0; i < 10; ++i) memcpy(Rec(p)->pixels + i * 4, &flat, 4);
    ASSERT_EQ(ScaleLayerImage(nullptr, p, 0, 0, 0, 0, w * 100, 100, true, SCALE_LANCZOS), 0);
    const iref::Image got = ImageOf(p);
    for (int x = 0; x < w; ++x) EXPECT_NE(got.At(x, 0) >> 24, 0u) << w << " column " << x;
  }
  // A flat 255 loses a step per shrinking pass; alpha is rescued above 252.
  LayerTreeFixture tree;
  TreeNode* white = RandomLayer("white", 8, 8, rng, true);
  memset(Rec(white)->pixels, 0xFF, 8 * 8 * 4);
  ASSERT_EQ(ScaleLayerImage(nullptr, white, 0, 0, 0, 0, 600, 600, true, SCALE_LANCZOS), 0);
  EXPECT_EQ(ImageOf(white).At(2, 2), 0xFFFDFDFDu);
}

TEST(Scaling, SupersampleMends) {
  Workers pool(4);
  std::mt19937 rng(6);
  // A second column sample past the width takes the first (1280 -> 320,
  // 100 -> 2); the last row reads the slack row, which is zero even in a
  // block reused from a larger dirty one.
  for (auto [sw, w] : {std::pair{1280, 320}, {100, 2}, {7, 3}}) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", sw, 3, rng, true);
    TreeNode* s = BareLayer("s");
    const iref::Image want = iref::Supersample(ImageOf(p), 0, 0, (sw - 1) * 100, 200, w * 100, 300);
    ASSERT_EQ(ScaleLayerImage(s, p, 0, 0, (sw - 1) * 100, 200, w * 100, 300, false, SCALE_SUPERSAMPLE), 0);
    EXPECT_EQ(Difference(ImageOf(s), want), "") << sw << " -> " << w;
  }
  uint8_t* dirty = ResizeLayerImageBlock(nullptr, 40, 40, "");
  memset(dirty, 0xEE, 40 * 40 * 4 + 40 * 4 + 4);
  uint8_t* reused = ResizeLayerImageBlock(dirty, 10, 10, "");
  for (int i = 0; i < 10 * 4 + 4; ++i) EXPECT_EQ(reused[10 * 10 * 4 + i], 0) << i;
  free(reused);
}

TEST(Scaling, SupersampleRectanglesOutsideTheImage) {
  // Rectangles taken as given may start left of or above the image and end
  // past it: rows and columns whose first sample lies outside are
  // transparent black. Enlargements reuse a source row for several output
  // rows and shrinks skip rows; widths that are not a multiple of eight
  // take the row tail. Each on one and on three workers, with the SSE2 and
  // the AVX2 row step (where the processor has AVX2).
  struct Case {
    int32_t sw, sh;
    int64_t x0, y0, x1, y1, w100, h100;
  } cases[] = {
      {9, 7, -300, -200, 1100, 900, 2300, 1900},  {13, 5, 150, 70, 1150, 390, 3700, 1300},
      {16, 16, 0, 0, 1500, 1500, 500, 300},       {5, 9, -450, 300, 300, 1300, 1100, 2500},
      {31, 3, 2500, -90, 3900, 140, 1700, 700},   {1, 1, 0, 0, 0, 0, 700, 500},
      {40, 30, 0, 0, 3900, 2900, 1100, 13300},    {40, 30, 0, 0, 3900, 2900, 7900, 900},
  };
  std::mt19937 rng(41);
  for (auto [workers, avx2] : {std::pair{1, false}, {1, true}, {3, false}, {3, true}}) {
    Workers pool(static_cast<uint8_t>(workers));
    UseScaleRows(avx2);
    for (const Case& c : cases) {
      LayerTreeFixture tree;
      TreeNode* p = RandomLayer("p", c.sw, c.sh, rng, true);
      TreeNode* s = BareLayer("s");
      const iref::Image want = iref::Supersample(ImageOf(p), c.x0, c.y0, c.x1, c.y1, c.w100, c.h100);
      ASSERT_EQ(ScaleLayerImage(s, p, c.x0, c.y0, c.x1, c.y1, c.w100, c.h100, false, SCALE_SUPERSAMPLE), 0);
      EXPECT_EQ(Difference(ImageOf(s), want), "") << c.sw << "x" << c.sh << " rect " << c.x0 << "," << c.y0 << "-"
                                                  << c.x1 << "," << c.y1 << " to " << c.w100 << "x" << c.h100
                                                  << " on " << workers << (avx2 ? " with AVX2" : "");
    }
  }
  UseScaleRows(true);
}

TEST(Scaling, EdgeCases) {
  LayerTreeFixture tree;
  std::mt19937 rng(12);
  // Bicubic rows whose source lies below the image are zero.
  TreeNode* p = RandomLayer("p", 8, 8, rng, true, true);
  TreeNode* s = BareLayer("s");
  ASSERT_EQ(ScaleLayerImage(s, p, 0, 400, 700, 1500, 800, 1200, false, SCALE_BICUBIC), 0);
  const iref::Image got = ImageOf(s);
  EXPECT_NE(got.At(3, 0), 0u);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(got.At(x, 11), 0u);
  // An unknown method installs a transparent image of the output's size.
  ASSERT_EQ(ScaleLayerImage(s, p, 0, 0, 700, 700, 300, 200, false, 99), 0);
  EXPECT_EQ(Rec(s)->width, 3);
  for (uint32_t px : ImageOf(s).pixels) EXPECT_EQ(px, 0u);
  // An inverted rectangle and a source without pixels change nothing.
  EXPECT_EQ(ScaleLayerImage(s, p, 500, 0, 100, 700, 300, 200, false, SCALE_BICUBIC), 0);
  EXPECT_EQ(Rec(s)->width, 3);
  TreeNode* bare = BareLayer("bare");
  EXPECT_EQ(ScaleLayerImage(s, bare, 0, 0, 0, 0, 300, 200, false, SCALE_LANCZOS), 0);
  EXPECT_EQ(Rec(s)->width, 3);
  EXPECT_EQ(Rec(s)->logicalWidth, 3);
}
