// The pixel filters against the scalar model on small random images, with
// rectangles that touch every edge, with and without a second layer and
// with and without alpha; the weight table, the injected shuffle, the
// player move of filters 8 and 9 and the edge cases of the filters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/tree.h"
#include "image_fixture.h"
#include "layer/filters.h"
#include "layer/layer.h"
#include "media/emote.h"

namespace {

// The values the injected generator hands out, and a draw counter that keeps running across every
// case of a test. Only a ShuffleSequence constructor resets it, so a test can read the upcoming
// values straight from these two.
std::vector<int32_t> s_sequence;
size_t s_drawn = 0;
// Returns the value at the counter, modulo the sequence length, and then advances. With {0, 23, 1,
// 24}, the fifth draw wraps back to 0. The sequence must not be empty when a draw happens.
int32_t Sequence() { return s_sequence[s_drawn++ % s_sequence.size()]; }

// Installs Sequence as the engine's shuffle generator for one scope, starting again from the first
// value, and puts rand back on destruction. A second instance opened inside the first replaces the
// values and the counter. Both destructors then restore rand.
struct ShuffleSequence {
  explicit ShuffleSequence(std::vector<int32_t> values) {
    s_sequence = std::move(values);
    s_drawn = 0;
    g_shuffleRandom = Sequence;
  }
  ~ShuffleSequence() { g_shuffleRandom = rand; }
};

// Levels are drawn uniformly from the inclusive ranges, so equal bounds pin a level: {2, 0, 20,
// 20, 0, 0} always blurs at level 20.
struct FilterCase {
  int32_t filter;
  int32_t fillMode;
  int64_t min1, max1, min2, max2;  // random level ranges
};

// A filter may appear more than once, for example to cover a fixed extreme level besides the
// random range. Only 24..26 carry a fill mode, and their upper bound of 0xFFFFFFFF lets the level
// be any full pixel word.
const FilterCase kFilters[] = {
    {1, 0, 0, 256, 0, 0},      {2, 0, 0, 6, 0, 0},      {2, 0, 20, 20, 0, 0},   {3, 0, 0, 5, 0, 0},
    {4, 0, 0, 5, 0, 0},        {5, 0, 0, 5, 0, 0},      {6, 0, 0, 6, 0, 0},     {6, 0, 256, 256, 0, 0},
    {7, 0, 0, 5, 0, 0},        {8, 0, 0, 0, 0, 0},      {9, 0, 0, 0, 0, 0},     {10, 0, 0, 9, 0, 0},
    {11, 0, 0, 1, 0, 0},       {19, 0, 0, 256, 0, 0},   {20, 0, 0, 5, 0, 0},    {21, 0, -6, 6, -400, 400},
    {22, 0, -6, 6, -400, 400}, {23, 0, -6, 6, -400, 400}, {24, 1, 0, 0xFFFFFFFF, 0, 0}, {25, 2, 0, 0xFFFFFFFF, 0, 0},
    {26, 3, 0, 0xFFFFFFFF, 0, 0}, {27, 0, -2, 11, -2, 11}, {28, 0, 0, 1, 0, 0},  {38, 0, 0, 1, 0, 0},
    {39, 0, 0, 0xFFFFFF, 0, 0}, {40, 0, -3600, 3600, 0, 0}, {12, 0, 0, 0xFFFFFF, 0, 0}, {30, 0, 0, 256, 0, 0},
};

// These match the in-place filters named in image_ref.h, whose result is the whole changed image
// rather than an image of the rectangle's size.
bool InPlace(int32_t filter) { return filter == 19 || (filter >= 24 && filter <= 27); }

}  // namespace

// Runs every table entry on every size from 1 x 1 to 9 x 7, in four variants each, and compares
// the engine with iref::Filter pixel for pixel.
TEST(Filters, EveryFilterEqualsTheModel) {
  std::mt19937 rng(1234);
  // One sequence serves the whole test. Because the counter is never reset between cases, each
  // case has to tell the model where the engine's draws will begin.
  ShuffleSequence shuffle({5, 17, 0, 23, 9, 12, 3, 20, 7, 1, 14});
  for (const FilterCase& f : kFilters) {
    for (int32_t w = 1; w <= 9; ++w) {
      for (int32_t h = 1; h <= 7; ++h) {
        for (int variant = 0; variant < 4; ++variant) {
          LayerTreeFixture tree;
          // Bit 0 gives the primary its has-alpha flag, and bit 1 sends the result into a 3 x 2
          // second layer. The second's old pixels do not matter, because they must end up equal to
          // the model's result.
          const bool hasAlpha = variant & 1, toSecond = variant & 2;
          TreeNode* p = RandomLayer("p", w, h, rng, hasAlpha);
          TreeNode* s = toSecond ? RandomLayer("s", 3, 2, rng, false) : nullptr;
          // Rectangles that touch the edges every other time.
          iref::Rect r;
          // Both ends are drawn inside the image, and right and bottom come from left..w-1 and
          // top..h-1. So these rectangles are never inverted, and each edge is touched about half
          // the time.
          std::uniform_int_distribution<int32_t> xs(0, w - 1), ys(0, h - 1);
          r.left = (rng() & 1) ? 0 : xs(rng);
          r.top = (rng() & 1) ? 0 : ys(rng);
          r.right = (rng() & 1) ? w - 1 : std::uniform_int_distribution<int32_t>(r.left, w - 1)(rng);
          r.bottom = (rng() & 1) ? h - 1 : std::uniform_int_distribution<int32_t>(r.top, h - 1)(rng);
          const int64_t l1 = std::uniform_int_distribution<int64_t>(f.min1, f.max1)(rng);
          const int64_t l2 = std::uniform_int_distribution<int64_t>(f.min2, f.max2)(rng);
          const iref::Image before = ImageOf(p);
          bool newAlpha = hasAlpha;
          // The model receives the next 64 values, starting where the engine's first draw will
          // land and wrapping exactly as Sequence does. Both sides therefore see the same values
          // whatever earlier cases have consumed.
          const size_t drawn = s_drawn;
          std::vector<int32_t> rest;
          for (size_t i = 0; i < 64; ++i) rest.push_back(s_sequence[(drawn + i) % s_sequence.size()]);
          // Computed from the copy taken before the call, since ApplyFilter changes p in place
          // when no second layer is given.
          const iref::Image want = iref::Filter(f.filter, before, hasAlpha, r, l1, l2, f.fillMode, &newAlpha, rest);

          // The ninth argument selects the second layer as the destination.
          ASSERT_EQ(ApplyFilter(f.filter, p, s, r.left, r.top, r.right, r.bottom, l1, l2, toSecond ? 1 : 0, f.fillMode),
                    0);
          SCOPED_TRACE(testing::Message() << "filter " << f.filter << " mode " << f.fillMode << " on " << w << "x" << h
                                          << " rect " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
                                          << " levels " << l1 << "," << l2 << (hasAlpha ? " alpha" : "")
                                          << (toSecond ? " to second" : ""));
          // With a second layer, the primary must be untouched. The second holds the result and
          // takes on the primary's has-alpha flag.
          if (toSecond) {
            EXPECT_EQ(Difference(ImageOf(p), before), "") << "the primary stays";
            EXPECT_EQ(Difference(ImageOf(s), want), "");
            EXPECT_EQ(Rec(s)->hasAlpha, Rec(p)->hasAlpha);
          } else {
            EXPECT_EQ(Difference(ImageOf(p), want), "");
          }
          // newAlpha starts as hasAlpha, so a filter that does not set the flag is expected to
          // leave it unchanged.
          EXPECT_EQ(Rec(p)->hasAlpha != 0, newAlpha);
          // Rectangle edges are inclusive: left 2 and right 5 give a logical width of 4.
          if (!InPlace(f.filter)) {
            const LayerRecord* out = Rec(toSecond ? s : p);
            EXPECT_EQ(out->logicalWidth, r.right - r.left + 1);
          }
          // Stops at the first failing case instead of repeating thousands of messages.
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(Filters, ColourMapsOverEveryByteAndLevel) {
  // Brightness, threshold, negative and sepia on a 256 x 3 image holding
  // every byte value in every channel, at every level.
  iref::Image all;
  all.width = 256;
  all.height = 3;
  for (int y = 0; y < 3; ++y)
    for (uint32_t v = 0; v < 256; ++v) all.pixels.push_back((v << (8 * y)) | (255 - v) << (8 * ((y + 1) % 3)) | (v * 7 & 0xFF) << 24);
  struct Map {
    int32_t filter;
    int64_t maxLevel;
  } maps[] = {{FILTER_BRIGHTNESS, 256}, {FILTER_THRESHOLD, 256}, {FILTER_NEGATIVE, 0}, {FILTER_SEPIA, 0}};
  for (const Map& m : maps) {
    for (int64_t level = 0; level <= m.maxLevel; ++level) {
      LayerTreeFixture tree;
      TreeNode* p = BareLayer("p");
      SetImage(p, all);
      bool alpha = false;
      const iref::Image want = iref::Filter(m.filter, all, false, {0, 0, 255, 2}, level, 0, 0, &alpha);
      ASSERT_EQ(ApplyFilter(m.filter, p, nullptr, 0, 0, 255, 2, level, 0, 0, 0), 0);
      ASSERT_EQ(Difference(ImageOf(p), want), "") << m.filter << " level " << level;
    }
  }
}

TEST(Filters, WeightTableFollowsItsFormula) {
  // 2r + 1 entries; a plateau of 512 over 2r / 8 either side of the centre,
  // then halving to 0.
  for (int32_t r : {1, 2, 3, 8, 255, 256}) {
    // Each radius has 2r + 1 entries, indexed 0..2r.
    for (int32_t i = 0; i <= 2 * r; ++i) EXPECT_EQ(BlurWeight(r, i), iref::Weight(r, i)) << r << " " << i;
  }
  // For r = 8, the plateau spans 16 / 8 = 2 either side of the centre 8, so indexes 6..10 hold
  // 512. Index 5 then holds 256, and halving down to index 0 gives 512 >> 6 = 8.
  EXPECT_EQ(BlurWeight(8, 6), 512);
  EXPECT_EQ(BlurWeight(8, 5), 256);
  EXPECT_EQ(BlurWeight(8, 0), 8);
  // For r = 30, the plateau is 60 / 8 = 7 wide, so index 23 is its first entry. Index 14 is 512 >>
  // 9 = 1, and index 13 has halved to 0.
  EXPECT_EQ(BlurWeight(30, 0), 0);
  EXPECT_EQ(BlurWeight(30, 14), 1);
  EXPECT_EQ(BlurWeight(30, 13), 0);
}

TEST(Filters, ShuffleIsExactForAFixedSequence) {
  LayerTreeFixture tree;
  // A 4 x 2 image, level 2 (one pass): the forward sweep takes blocks at
  // x 0 and 2, the backward sweep at x 2 and 0.
  TreeNode* p = BareLayer("p");
  ASSERT_NE(p, nullptr);
  iref::Image image;
  image.width = 4;
  image.height = 2;
  image.pixels = {0x11000001u, 0x22000002u, 0x33000003u, 0x44000004u,
                  0x55000005u, 0x66000006u, 0x77000007u, 0x88000008u};
  SetImage(p, image);
  // Level 2 on 4 x 2 means one pass over two 2 x 2 blocks in each direction, so exactly four
  // values are drawn.
  ShuffleSequence shuffle({0, 23, 1, 24});
  ASSERT_EQ(ApplyFilter(FILTER_SHUFFLE, p, nullptr, 0, 0, 3, 1, 2, 0, 0, 0), 0);
  EXPECT_EQ(s_drawn, 4u);
  // Block (0,0) by permutation 0 (3 2 1 0), block (2,0) by 23 (unchanged);
  // backward: block (2,0) by 1 (2 3 1 0), block (0,0) by 24 mod 24 = 0.
  const iref::Image got = ImageOf(p);
  // Permutation 0 reverses block (0,0), and permutation 24 mod 24 reverses it again, so it ends as
  // it began. Block (2,0) holds 3, 4, 7, 8 after permutation 23, and permutation 1 turns it into
  // 7, 8, 4, 3. Only the colour bytes move: each position keeps its alpha, so (2,0) stays 0x33
  // with colour 07.
  const std::vector<uint32_t> want = {0x11000001u, 0x22000002u, 0x33000007u, 0x44000008u,
                                      0x55000005u, 0x66000006u, 0x77000004u, 0x88000003u};
  EXPECT_EQ(got.pixels, want);

  // Level 1 runs no pass.
  ShuffleSequence none({5});
  ASSERT_EQ(ApplyFilter(FILTER_SHUFFLE, p, nullptr, 0, 0, 3, 1, 1, 0, 0, 0), 0);
  EXPECT_EQ(s_drawn, 0u);
  EXPECT_EQ(ImageOf(p).pixels, want);
}

TEST(Filters, EdgeCases) {
  using Check = std::function<void(const iref::Image& before, const iref::Image& after, const LayerRecord& rec)>;
  struct Case {
    const char* name;
    int32_t w, h;
    int32_t filter;
    int64_t l, t, r, b, level1, level2;
    int32_t fillMode;
    Check check;
  } cases[] = {
      {"brightness 128 keeps", 5, 4, 1, 0, 0, 4, 3, 128, 0, 0,
       [](const iref::Image& a, const iref::Image& b, const LayerRecord&) { EXPECT_EQ(a.pixels, b.pixels); }},
      {"brightness 0 subtracts 128", 5, 4, 1, 0, 0, 4, 3, 0, 0, 0,
       [](const iref::Image& a, const iref::Image& b, const LayerRecord&) {
         // Level 0 lowers each colour channel by 128, clamped at 0. Alpha is not checked here.
         for (size_t i = 0; i < a.pixels.size(); ++i)
           for (int c = 0; c < 3; ++c) EXPECT_EQ(iref::Byte(b.pixels[i], c), std::max(0, iref::Byte(a.pixels[i], c) - 128));
       }},
      {"brightness 256 adds 128", 5, 4, 1, 0, 0, 4, 3, 256, 0, 0,
       [](const iref::Image& a, const iref::Image& b, const LayerRecord&) {
         // Only channel 1 is checked: level 256 raises it by 128, clamped at 255.
         for (size_t i = 0; i < a.pixels.size(); ++i)
           EXPECT_EQ(iref::Byte(b.pixels[i], 1), std::min(255, iref::Byte(a.pixels[i], 1) + 128));
       }},
      {"threshold 0 is white", 5, 4, 19, 0, 0, 4, 3, 0, 0, 0,
       [](const iref::Image&, const iref::Image& b, const LayerRecord&) {
         // Threshold is filter 19, which works in place. At level 0 every colour becomes white,
         // and the alpha byte is not checked.
         for (uint32_t p : b.pixels) EXPECT_EQ(p & 0xFFFFFF, 0xFFFFFFu);
       }},
      {"threshold 256 is black", 5, 4, 19, 0, 0, 4, 3, 256, 0, 0,
       [](const iref::Image&, const iref::Image& b, const LayerRecord&) {
         for (uint32_t p : b.pixels) EXPECT_EQ(p & 0xFFFFFF, 0u);
       }},
      {"row blur of one column", 5, 4, 3, 2, 0, 2, 3, 1, 0, 0,
       [](const iref::Image& a, const iref::Image& b, const LayerRecord&) {
         // The rectangle is column 2 alone, so the result is one pixel wide and the blur at level
         // 1 keeps each row's colour.
         ASSERT_EQ(b.width, 1);
         for (int y = 0; y < 4; ++y) EXPECT_EQ(b.At(0, y) & 0xFFFFFF, a.At(2, y) & 0xFFFFFF);
       }},
      {"fill 3 opaque over everything", 5, 4, 26, 0, 0, 4, 3, 0xFF000000, 0, 3,
       [](const iref::Image&, const iref::Image&, const LayerRecord& rec) { EXPECT_EQ(rec.hasAlpha, 0); }},
      {"fill 3 opaque over a part", 5, 4, 26, 1, 0, 4, 3, 0xFF000000, 0, 3,
       [](const iref::Image&, const iref::Image&, const LayerRecord& rec) { EXPECT_EQ(rec.hasAlpha, 1); }},
      {"alpha band 10 to 20", 30, 2, 27, 0, 0, 29, 1, 10, 20, 0,
       [](const iref::Image& a, const iref::Image& b, const LayerRecord& rec) {
         // Filter 27 with band 10..20 on a 30 x 2 image: the alpha at columns 9 and 10 is left as
         // it was, columns 20..29 of row 0 become alpha 0, and the flag is set.
         EXPECT_EQ(rec.hasAlpha, 1);
         EXPECT_EQ(b.At(9, 0), a.At(9, 0));
         EXPECT_EQ(b.At(10, 1), a.At(10, 1));
         for (int x = 20; x < 30; ++x) EXPECT_EQ(iref::Byte(b.At(x, 0), 3), 0) << x;
       }},
      {"mosaic of 1 keeps", 5, 4, 20, 0, 0, 4, 3, 1, 0, 0,
       [](const iref::Image& a, const iref::Image& b, const LayerRecord&) { EXPECT_EQ(a.pixels, b.pixels); }},
      {"a 100 x 100 blur of (10,10)-(19,19) is 10 x 10", 100, 100, 2, 10, 10, 19, 19, 3, 0, 0,
       [](const iref::Image&, const iref::Image& b, const LayerRecord& rec) {
         // Rectangle edges are inclusive, so (10,10)-(19,19) is 10 pixels each way.
         EXPECT_EQ(b.width, 10);
         EXPECT_EQ(rec.logicalHeight, 10);
       }},
      {"an inverted rectangle changes nothing", 5, 4, 2, 3, 0, 1, 3, 3, 0, 0,
       [](const iref::Image& a, const iref::Image& b, const LayerRecord&) { EXPECT_EQ(a.pixels, b.pixels); }},
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    LayerTreeFixture tree;
    TreeNode* p = RandomLayer("p", c.w, c.h, rng, true);
    const iref::Image before = ImageOf(p);
    // Asserted before SCOPED_TRACE is opened, so the case name is appended to this message by
    // hand.
    ASSERT_EQ(ApplyFilter(c.filter, p, nullptr, c.l, c.t, c.r, c.b, c.level1, c.level2, 0, c.fillMode), 0) << c.name;
    SCOPED_TRACE(c.name);
    c.check(before, ImageOf(p), *Rec(p));
  }
}

TEST(Filters, LayersWithoutPixelsAreLeftAlone) {
  LayerTreeFixture tree;
  std::mt19937 rng(3);
  TreeNode* bare = BareLayer("bare");
  TreeNode* s = RandomLayer("s", 2, 2, rng, false);
  const iref::Image before = ImageOf(s);
  // A blur from a layer without pixels into s succeeds, and s keeps its pixels.
  EXPECT_EQ(ApplyFilter(FILTER_BLUR, bare, s, 0, 0, 0, 0, 2, 0, 1, 0), 0);
  EXPECT_EQ(ApplyFilter(FILTER_NEGATIVE, bare, nullptr, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(Rec(bare)->pixels, nullptr);
  EXPECT_EQ(ImageOf(s).pixels, before.pixels);
}

namespace {

std::vector<void*> s_released;
// Records the player pointer handed to the release call before passing it on to the real release,
// so the test can see which players went.
void RecordRelease(LayerRecord* layer) {
  s_released.push_back(layer->emotePlayer);
  ReleaseEmotePlayer(layer);
}

}  // namespace

TEST(Filters, CopiesCarryThePlayerAndTheAttributes) {
  int playerA = 0, playerB = 0;
  for (int32_t filter : {FILTER_COPY_ATTRIBUTES, FILTER_COPY_PLAYER}) {
    LayerTreeFixture tree;
    s_released.clear();
    // The hook is installed again for each filter, after the fixture of that round has been
    // created.
    g_engineCalls.releaseEmotePlayer = RecordRelease;
    std::mt19937 rng(5);
    TreeNode* p = RandomLayer("p", 6, 5, rng, true);
    TreeNode* s = RandomLayer("s", 2, 2, rng, false);
    LayerRecord* a = Rec(p);
    LayerRecord* b = Rec(s);
    a->attachKind = LAYER_ATTACH_EMOTE;
    a->emotePlayer = &playerA;
    b->emotePlayer = &playerB;
    a->alpha = 77;
    a->x = 5;
    a->x100 = 500;
    a->user3 = 9;
    a->toneLevel = 3;
    a->angle2 = 45.0f;
    snprintf(a->maskPath, LAYER_PATH_MAX, "mask");
    // The table of active players names the primary's record twice, the
    // second's (whose own player goes) once and another record once.
    LayerRecord other{};
    // Entries 3 and the last name the primary, entry 9 names the second and entry 7 names an
    // unrelated record. This shows that every entry naming the primary is rewritten, not just the
    // first.
    g_emotePlayers[3] = a;
    g_emotePlayers[9] = b;
    g_emotePlayers[7] = &other;
    g_emotePlayers[EMOTE_PLAYER_SLOTS - 1] = a;
    const iref::Image before = ImageOf(p);
    // The rectangle (1,1)-(4,3) gives a 4 x 3 result in the second layer, selected by the ninth
    // argument.
    ASSERT_EQ(ApplyFilter(filter, p, s, 1, 1, 4, 3, 0, 0, 1, 0), 0);
    SCOPED_TRACE(filter);
    EXPECT_EQ(g_emotePlayers[3], b);
    EXPECT_EQ(g_emotePlayers[7], &other);
    EXPECT_EQ(g_emotePlayers[9], nullptr) << "the second's own player was released";
    EXPECT_EQ(g_emotePlayers[EMOTE_PLAYER_SLOTS - 1], b);
    // Empties the global table so that no later test sees pointers to records of this round.
    for (LayerRecord*& entry : g_emotePlayers) entry = nullptr;
    EXPECT_EQ(a->attachKind, LAYER_ATTACH_TEXTURES);
    EXPECT_EQ(a->emotePlayer, nullptr);
    EXPECT_EQ(b->attachKind, LAYER_ATTACH_EMOTE);
    EXPECT_EQ(b->emotePlayer, &playerA);
    // Only the second's old player is released. The primary's player moves to the second instead
    // of being released.
    EXPECT_EQ(s_released, std::vector<void*>{&playerB});
    EXPECT_EQ(b->width, 4);
    EXPECT_EQ(b->height, 3);
    EXPECT_EQ(b->hasAlpha, 1);
    // The second's top left is the rectangle's top left in the primary.
    EXPECT_EQ(ImageOf(s).At(0, 0), before.At(1, 1));
    const bool copied = filter == FILTER_COPY_ATTRIBUTES;
    // The player copy gives the second default attributes (alpha 256, zero positions, no mask).
    // The attribute copy carries the primary's values over.
    EXPECT_EQ(b->alpha, copied ? 77 : 256);
    EXPECT_EQ(b->x100, copied ? 500 : 0);
    EXPECT_EQ(b->user3, copied ? 9 : 0);
    EXPECT_EQ(b->angle2, copied ? 45.0f : 0.0f);
    EXPECT_STREQ(b->maskPath, copied ? "mask" : "");
    EXPECT_EQ(b->toneLevel, 128) << "the tone is not an attribute";
    EXPECT_EQ(b->refCount, 1u);
  }
}
