// The long image operations stop once the program is ending: with the quit
// flag set each one fails at its first row and installs nothing, in place or
// into a second layer; without it the same calls succeed.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "core/globals.h"
#include "core/tree.h"
#include "image_fixture.h"
#include "layer/filters.h"
#include "layer/rotate.h"
#include "layer/scale.h"

namespace {

// Sets the quit flag for a scope.
struct Quitting {
  // The constructor sets g_quit to 1 so that each long operation sees the program as ending.
  Quitting() { g_quit.store(1); }
  // The destructor puts g_quit back to 0, so the repeat call after the block runs without the quit
  // flag.
  ~Quitting() { g_quit.store(0); }
};

using Operation = std::function<int32_t(TreeNode* primary, TreeNode* second)>;

// Builds an Operation that runs ApplyFilter with the given filter id and levels, capturing them by
// value so each case keeps its own copy.
Operation Filter(int32_t filter, int64_t level1, int64_t level2 = 0) {
  return [=](TreeNode* p, TreeNode* s) {
    // The values 47 and 31 are the last column and row of the 48 x 32 primary. The flag after the
    // levels is 1 only when a second layer is given.
    return ApplyFilter(filter, p, s, 0, 0, 47, 31, level1, level2, s ? 1 : 0, 0);
  };
}

}  // namespace

TEST(QuitStopsImageWork, LongOperationsFailAndInstallNothing) {
  struct Case {
    const char* name;
    bool alpha;  // the primary's has-alpha flag picks the blur's kind
    // Takes the primary and either the second layer or nullptr for the in-place run.
    Operation run;
  } cases[] = {
      {"weighted blur", true, Filter(FILTER_BLUR, 200)},
      {"box blur", false, Filter(FILTER_BLUR, 200)},
      {"box rows", false, Filter(FILTER_BOX_ROWS, 9)},
      {"box columns", false, Filter(FILTER_BOX_COLUMNS, 9)},
      {"box both", true, Filter(FILTER_BOX_BOTH, 9)},
      {"weighted shadow", true, Filter(FILTER_SHADOW, 200)},
      {"box shadow", true, Filter(FILTER_BOX_SHADOW, 9)},
      {"shuffle", false, Filter(FILTER_SHUFFLE, 256)},
      {"mosaic", false, Filter(FILTER_MOSAIC, 3)},
      {"wave rows", false, Filter(FILTER_WAVE_ROWS, 5, 30)},
      {"wave columns", false, Filter(FILTER_WAVE_COLUMNS, 5, 30)},
      {"waves", false, Filter(FILTER_WAVES, 5, 30)},
      {"swirl", false, Filter(FILTER_SWIRL, 900)},
      {"rotate 45", false, [](TreeNode* p, TreeNode* s) { return RotateLayerImage(p, s, 45, s != nullptr, ROTATE_MODE_CLEARED); }},
      {"rotate 90", false, [](TreeNode* p, TreeNode* s) { return RotateLayerImage(p, s, 90, s != nullptr, ROTATE_MODE_SPAN); }},
      {"rotate 180", false, [](TreeNode* p, TreeNode* s) { return RotateLayerImage(p, s, 180, s != nullptr, ROTATE_MODE_SPAN); }},
      {"rotate smooth", false, [](TreeNode* p, TreeNode* s) { return RotateLayerImage2(p, s, 30, s != nullptr); }},
      {"bicubic", false,
       [](TreeNode* p, TreeNode* s) { return ScaleLayerImage(s, p, 0, 0, 4700, 3100, 9600, 6400, s == nullptr, SCALE_BICUBIC); }},
      {"lanczos", false,
       [](TreeNode* p, TreeNode* s) { return ScaleLayerImage(s, p, 0, 0, 4700, 3100, 9600, 6400, s == nullptr, SCALE_LANCZOS); }},
      {"lanczos to one column", false,
       [](TreeNode* p, TreeNode* s) { return ScaleLayerImage(s, p, 0, 0, 4700, 3100, 100, 6400, s == nullptr, SCALE_LANCZOS); }},
  };
  // A fixed seed gives the same random layers on every run, so a failure can be reproduced.
  std::mt19937 rng(34);
  for (const Case& c : cases) {
    for (bool intoSecond : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (intoSecond ? " into a second layer" : " in place"));
      LayerTreeFixture tree;
      TreeNode* primary = RandomLayer("p", 48, 32, rng, c.alpha);
      TreeNode* second = intoSecond ? RandomLayer("s", 5, 7, rng, false) : nullptr;
      const iref::Image before = ImageOf(primary);
      // Saving the buffer address lets the later check catch a newly installed buffer, even one
      // holding equal pixels.
      const uint8_t* pixels = Rec(primary)->pixels;
      const iref::Image secondBefore = second ? ImageOf(second) : iref::Image{};
      {
        // The inner block ends the Quitting scope before the checks, so the follow-up call sees
        // the flag cleared.
        Quitting quitting;
        EXPECT_EQ(c.run(primary, second), -1);
      }
      // An unchanged address shows the failed call installed no buffer of its own.
      EXPECT_EQ(Rec(primary)->pixels, pixels);
      // Difference returns an empty string when the two images match.
      EXPECT_EQ(Difference(ImageOf(primary), before), "");
      if (second) {
        EXPECT_EQ(Difference(ImageOf(second), secondBefore), "");
      }
      // Without the quit flag the same call does its work.
      EXPECT_EQ(c.run(primary, second), 0);
    }
  }
}
