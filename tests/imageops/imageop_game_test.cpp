// Command 2 in assembled games: which operation wins, its range checks and
// error numbers, the layers the preparation makes, the text orders seen
// through the font calls, and whole pipelines read back with command 4.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "../cmds/cmd_game.h"
#include "core/enginecalls.h"
#include "core/globals.h"
#include "core/tree.h"
#include "display/window.h"
#include "image_fixture.h"
#include "layer/filters.h"
#include "layer/fonts.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "pixel_ref.h"
#include "support/test_files.h"

namespace {

// Each error number a case expects has a text here. The script sets var 1000 to 1 only after its
// imageop lines, so 1000 reads 0 when an error stops the script before that point. Var 1001 is the
// 16-entry array q that the queries fill.
const std::string kVars =
    "errtext 101000 \"%s: %s=%lld not in %lld..%lld\"\n"
    "errtext 101281 \"%s: %s takes no rectangle 1\"\n"
    "errtext 101282 \"%s: %s takes no rectangle 2\"\n"
    "errtext 101283 \"%s: %s takes no rectangle 3\"\n"
    "errtext 101284 \"%s: %s takes no rectangle 4\"\n"
    "errtext 101291 \"%s: %s is a set\"\n"
    "errtext 101296 \"%s: %s needs a layer 6\"\n"
    "errtext 101297 \"%s: %s needs a layer 7\"\n"
    "errtext 101298 \"%s: %s needs a layer 8\"\n"
    "var 1000 int global as after\n"
    "var 1001 int global dims 16 as q\n"
    "var 1002 text global dims 4 as t\n";

// An 8 x 6 canvas p: the 4 x 3 test picture at the top left on opaque
// black, and a layer set s.
const char kSetup[] =
    "  layer path=\"p\", z=1, image=\"pic.bmp\", width=8, height=6\n"
    "  layer path=\"s/\", z=2, width=4, height=4\n";

std::vector<int64_t> s_fontSlots;
std::vector<std::string> s_drawn;
// Logs every slot the engine selects and accepts only slots 0..7.
bool RecordSlot(int64_t slot) {
  s_fontSlots.push_back(slot);
  return slot >= 0 && slot <= 7;
}
// Logs each drawn unit as text@x,y/thickness and returns 7, which the expected strings show to be
// the step to the next x: 2, then 9, then 16.
int64_t RecordText(TreeNode*, const char* c, uint32_t length, int64_t x, int64_t y, int64_t thickness) {
  s_drawn.push_back(std::string(c, length) + "@" + std::to_string(x) + "," + std::to_string(y) + "/" +
                    std::to_string(thickness));
  return 7;
}

// Each game gets its own folder with a 4 x 3 picture, a 640 x 480 window and the recording font
// hooks, and runs kSetup, the body and then after = 1.
struct OpGame {
  explicit OpGame(const std::string& body) {
    folder.Write("pic.bmp", TestImage(4, 3));
    EXPECT_EQ(CreateWindowRecords(), 0);
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    s_fontSlots.clear();
    s_drawn.clear();
    g_engineCalls.selectFontSlot = RecordSlot;
    g_engineCalls.drawLayerText = RecordText;
    // The game is built last, once the picture file, the window records and the hooks are in
    // place.
    game = std::make_unique<CmdGame>(kVars, std::string(kSetup) + body + "\n  after = 1\n");
  }
  ~OpGame() {
    // The game goes before the window records are freed. The folder, reader and tree members are
    // destroyed after this body.
    game.reset();
    FreeWindowRecords();
  }
  bool Run() {
    // A game whose script failed to assemble never starts. Returning false lets the test print
    // assembleErrors.
    if (!game->started) return false;
    game->Frames(1);
    return true;
  }
  ProgramFolder folder;
  FileReaderScope reader;
  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

}  // namespace

TEST(ImageOpGame, DispatchAndErrors) {
  using Check = std::function<void(OpGame&)>;
  struct Case {
    const char* op;
    uint32_t error;       // 0: none
    const char* message;  // part of the report
    Check check;
  } cases[] = {
      // The first operation in the command's order wins.
      {"path=\"p\", negative=1, brightness=1, level=256", 0, "",
       [](OpGame& g) { EXPECT_EQ(PixelAt(g.tree.Record("W0/p"), 7, 5), 0xFF808080u); }},
      {"path=\"p\", trim=1, canvas=1, level=0, left=1, top=1, right=1, bottom=1", 0, "",
       [](OpGame& g) { EXPECT_EQ(g.tree.Record("W0/p")->width, 8); }},
      {"path=\"p\", canvas=1, left=1, top=1, right=1, bottom=1, swap=1", 0, "",
       [](OpGame& g) { EXPECT_EQ(g.tree.Record("W0/p")->width, 10); }},
      // Scaling changes the primary without an extra path, and only the
      // second with one.
      {"path=\"p\", bicubic=1, width=4, height=3", 0, "",
       [](OpGame& g) {
         // Without a second path, bicubic replaces the primary with the 4 x 3 result.
         EXPECT_EQ(g.tree.Record("W0/p")->width, 4);
         EXPECT_EQ(g.tree.Record("W0/p")->logicalHeight, 3);
       }},
      {"path=\"p\", second=\"big\", supersample=1, width=16, height=12", 0, "",
       [](OpGame& g) {
         // With a second path, the primary keeps its 8 pixels and the missing second is made with
         // the result.
         EXPECT_EQ(g.tree.Record("W0/p")->width, 8);
         EXPECT_EQ(g.tree.Record("W0/big")->width, 16);
         EXPECT_EQ(g.tree.Record("W0/big")->height, 12);
       }},
      {"path=\"p\", second=\"turn\", rotatesmooth=1, level=30", 0, "",
       [](OpGame& g) {
         // The smooth rotation into the new layer keeps the 8-pixel width and sets the has-alpha
         // flag.
         EXPECT_EQ(g.tree.Record("W0/turn")->width, 8);
         EXPECT_EQ(g.tree.Record("W0/turn")->hasAlpha, 1);
       }},
      // The stretcher methods, the tones and the blits run (none of them
      // answers as an unknown command).
      {"path=\"p\", nearest=1, width=16, height=12", 0, "",
       [](OpGame& g) {
         EXPECT_EQ(g.tree.Record("W0/p")->width, 16);
         // The bottom right of the 16 x 12 result comes from the opaque black around the picture.
         EXPECT_EQ(PixelAt(g.tree.Record("W0/p"), 15, 11), 0xFF000000u);
       }},
      {"path=\"p\", second=\"small\", bilinear=1, width=4, height=3", 0, "",
       [](OpGame& g) {
         EXPECT_EQ(g.tree.Record("W0/p")->width, 8);
         EXPECT_EQ(g.tree.Record("W0/small")->width, 4);
         EXPECT_EQ(g.tree.Record("W0/small")->height, 3);
       }},
      {"path=\"p\", colortone=1, level=0", 0, "",
       [](OpGame& g) {
         // At level 0 the colour tone zeroes the colour of picture row 1.
         for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(g.tree.Record("W0/p"), x, 1) & 0xFFFFFFu, 0u) << x;
       }},
      {"path=\"p\", graytone=1, level=0, left=1, top=1, right=3, bottom=2", 0, "",
       [](OpGame& g) {
         // The rectangle (1,1)-(3,2) leaves a 3-pixel result whose three colour bytes are equal.
         const LayerRecord* rec = g.tree.Record("W0/p");
         EXPECT_EQ(rec->width, 3);
         const uint32_t v = PixelAt(rec, 0, 0);
         EXPECT_EQ(v & 0xFF, (v >> 8) & 0xFF);
         EXPECT_EQ(v & 0xFF, (v >> 16) & 0xFF);
       }},
      {"path=\"p\", second=\"p\", blitdiff=1, left=0, top=0", 0, "",
       [](OpGame& g) { EXPECT_EQ(PixelAt(g.tree.Record("W0/p"), 7, 5), 0u); }},
      {"path=\"p\", second=\"new\", blit=1, left=-3, top=2", 0, "",
       [](OpGame& g) { EXPECT_EQ(g.tree.Record("W0/new")->pixels, nullptr); }},
      {"path=\"p\", second=\"p\", crossfade=1, level=9", 0, "",
       [](OpGame& g) { EXPECT_EQ(PixelAt(g.tree.Record("W0/p"), 7, 5), 0xFF000000u); }},
      // Levels and sizes out of range.
      {"path=\"p\", brightness=1, level=257", 101000, "imageop: level=257 not in 0..256", nullptr},
      {"path=\"p\", flip=1, level=2", 101000, "level=2 not in 0..1", nullptr},
      {"path=\"p\", sepia=1, level=0x1000000", 101000, "level=16777216 not in 0..16777215", nullptr},
      {"path=\"p\", fill=1, level=-1", 101000, "level=-1 not in 0..4294967295", nullptr},
      {"path=\"p\", trim=1, level=16", 101000, "level=16 not in 0..15", nullptr},
      {"path=\"p\", bicubic=1, width=0, height=4", 101000, "width=0 not in 1..8192", nullptr},
      {"path=\"p\", lanczos=1, width=3, height=8193", 101000, "height=8193 not in 1..8192", nullptr},
      {"path=\"p\", supersample=1, width100=99, height=4", 101000, "width=0 not in 1..8192", nullptr},
      // Rectangles given to operations that take none, second layers missing.
      {"path=\"p\", swap=1, left=0", 101281, "swap takes no rectangle 1", nullptr},
      {"path=\"p\", rotate=1, top=0", 101282, "rotate takes no rectangle 2", nullptr},
      {"path=\"p\", rotatesmooth=1, bottom=0", 101282, "rotatesmooth takes no rectangle 2", nullptr},
      {"path=\"p\", mosaic=1, left=1", 101283, "mosaic takes no rectangle 3", nullptr},
      {"path=\"p\", shuffle=1, right=1", 101284, "shuffle takes no rectangle 4", nullptr},
      {"path=\"p\", copyplayer=1", 101296, "copyplayer needs a layer 6", nullptr},
      {"path=\"p\", swapall=1", 101297, "swapall needs a layer 7", nullptr},
      {"path=\"p\", blitsame=1", 101298, "blitsame needs a layer 8", nullptr},
      {"path=\"p\", second=\"s/\", negative=1", 101291, "imageop: W0/s is a set", nullptr},
      // A missing primary does nothing and makes nothing.
      {"path=\"none\", second=\"made\", negative=1, level=5000", 0, "",
       [](OpGame& g) { EXPECT_EQ(g.tree.Node("W0/made"), nullptr); }},
      // Missing extra layers are made (key 1, no pixels) and marked; they
      // stay after an error.
      {"path=\"p\", second=\"made\", third=\"more\", num3=2, blit3=1", 0, "",
       [](OpGame& g) {
         // The missing second is made with order key 1 and no pixels, num3=2 makes the third
         // W0/more.2, and the window's dirty rectangle is set.
         TreeNode* made = g.tree.Node("W0/made");
         ASSERT_NE(made, nullptr);
         EXPECT_EQ(made->orderKey, 1);
         EXPECT_EQ(g.tree.Record("W0/made")->pixels, nullptr);
         EXPECT_NE(g.tree.Node("W0/more.2"), nullptr);
         EXPECT_TRUE(g.tree.Window()->dirtyRectValid);
       }},
      {"path=\"p\", second=\"made\", brightness=1, level=999", 101000, "level=999",
       [](OpGame& g) { EXPECT_NE(g.tree.Node("W0/made"), nullptr); }},
      // The text orders and the font slot.
      {"path=\"p\"", 0, "", [](OpGame&) { EXPECT_EQ(s_fontSlots, std::vector<int64_t>{0}); }},
      {"path=\"p\", fontslot=3, second=\"x\", blit3=1", 0, "",
       [](OpGame&) { EXPECT_EQ(s_fontSlots, std::vector<int64_t>{3}); }},
      {"path=\"p\", fontslot=3", 0, "", [](OpGame&) { EXPECT_EQ(s_fontSlots, (std::vector<int64_t>{3, 0})); }},
      {"path=\"p\", drawtext=1, text=\"a\\x82\\xa0b\", left=2, top=1, level=3, copyplayer=1", 101296, "copyplayer needs",
       [](OpGame&) {
         // The two-byte sequence is drawn as one unit, each unit stepping x by RecordText's 7,
         // with level 3 as the thickness. The text is drawn even though the copyplayer error is
         // still reported.
         EXPECT_EQ(s_drawn, (std::vector<std::string>{"a@2,1/3", "\x82\xa0@9,1/3", "b@16,1/3"}));
       }},
      // The text starts at the rectangle's left and top clamped to the
      // layer's 8 x 6, whichever side they lie beyond.
      {"path=\"p\", drawtext=1, text=\"ab\", left=-5, top=-3", 0, "",
       [](OpGame&) { EXPECT_EQ(s_drawn, (std::vector<std::string>{"a@0,0/0", "b@7,0/0"})); }},
      {"path=\"p\", drawtext=1, text=\"ab\", left=20, top=9", 0, "",
       [](OpGame&) { EXPECT_EQ(s_drawn, (std::vector<std::string>{"a@7,5/0", "b@14,5/0"})); }},
      {"path=\"p\", negative=1, fontslot=2", 0, "", [](OpGame&) { EXPECT_TRUE(s_fontSlots.empty()); }},
      // A canvas wider than the limit reports the size it was given; one
      // higher than the engine holds is refused as an allocation, naming
      // the layer. The image stays.
      {"path=\"p\", canvas=1, right=9000", 100010, "X=9008, Y=11",
       [](OpGame& g) { EXPECT_EQ(g.tree.Record("W0/p")->width, 8); }},
      {"path=\"p\", canvas=1, bottom=600000000", 104030, "[W0/p]",
       [](OpGame& g) { EXPECT_EQ(g.tree.Record("W0/p")->height, 6); }},
      {"path=\"p\", canvas=1, bottom=9000000000", 104030, "[W0/p]",
       [](OpGame& g) { EXPECT_EQ(g.tree.Record("W0/p")->height, 6); }},
      // Direct3D operations.
      {"path=\"p\", sprite=1", 0, "", [](OpGame&) { EXPECT_EQ(g_forceRedraw, 1); }},
      {"path=\"p\", effect=1, second=\"e\"", 0, "", [](OpGame&) { EXPECT_TRUE(s_fontSlots.empty()); }},
  };
  // Each case runs in a fresh game. The setup fills the first frame, and the line after page 0
  // runs in the second. g_forceRedraw is cleared between the frames so the sprite case sees only
  // what the imageop line sets.
  for (const Case& c : cases) {
    OpGame g(std::string("  page 0\n  imageop ") + c.op);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    g_forceRedraw = 0;
    ASSERT_TRUE(g.Run());
    SCOPED_TRACE(c.op);
    if (c.error) {
      // An error case must report exactly one error, whose message contains the given part, and
      // leave var 1000 at 0.
      ASSERT_EQ(g.game->fake.errors.size(), 1u) << g.game->Errors();
      EXPECT_EQ(g.game->fake.errors[0].number, c.error);
      EXPECT_NE(g.game->fake.errors[0].message.find(c.message), std::string::npos) << g.game->fake.errors[0].message;
      EXPECT_EQ(g.game->Int(1000), 0);
    } else {
      EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
      EXPECT_EQ(g.game->Int(1000), 1);
    }
    if (c.check) c.check(g);
  }
}

TEST(ImageOpGame, TextWithoutItsTextStops) {
  // Without page 0 the imageop runs in the first frame.
  OpGame g("  imageop path=\"p\", drawtext=1");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  // No error is reported, yet the script stops before after = 1 and nothing is drawn.
  EXPECT_EQ(g.game->Int(1000), 0);
  EXPECT_TRUE(s_drawn.empty());
}

// The text through the real fonts (the machine's, as start-up lists them):
// the slot the command names draws from the clamped left, each character in
// its own box, and slot 0 is current again.
TEST(ImageOpGame, TextDrawnWithTheRealFonts) {
  // The 64 x 40 layer is made fully transparent by fillalpha level 0, and slot 2 is set up in
  // green before slot 0 is selected again. The text starts at left -9, which is clamped to 0, and
  // top 4.
  OpGame g(
      "  layer path=\"w\", z=3, image=\"\", width=64, height=40\n"
      "  imageop path=\"w\", fillalpha=1, level=0\n"
      "  fontset slot=2, size=24, height=24, smoothing=0, overlay=1, color1=0x00FF00, color2=-1\n"
      "  fontset slot=0\n"
      "  imageop path=\"w\", fontslot=2, drawtext=1, text=\"\\x82\\xa0A\", left=-9, top=4");
  // The real font calls replace the recording hooks that the OpGame constructor installed.
  g_engineCalls.selectFontSlot = SelectFontSlot;
  g_engineCalls.drawLayerText = DrawSlotCharacter;
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1000), 1);
  // The command selects slot 2 for the text and then makes slot 0 current again.
  EXPECT_EQ(g_fontSlot, 0);
  const LayerRecord* w = g.tree.Record("W0/w");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->hasAlpha, 1);
  // The fixed-pitch face puts the full-width character in columns 0..23
  // and the half-width one in 24..35, rows 4..27; nothing else is inked.
  int32_t inFirst = 0, inSecond = 0;
  for (int32_t y = 0; y < w->height; ++y) {
    for (int32_t x = 0; x < w->width; ++x) {
      const uint32_t p = PixelAt(w, x, y);
      if (p >> 24 == 0) continue;
      // With smoothing=0, every pixel with any alpha must be exactly opaque 0x00FF00.
      ASSERT_EQ(p, 0xFF00FF00u) << x << "," << y;
      EXPECT_TRUE(y >= 4 && y < 28 && x < 36) << x << "," << y;
      // Column 24 separates the two characters' boxes.
      ++(x < 24 ? inFirst : inSecond);
    }
  }
  EXPECT_GT(inFirst, 40);
  EXPECT_GT(inSecond, 20);
}

TEST(ImageOpGame, FiltersTrimAndCanvas) {
  using Check = std::function<void(OpGame&, const iref::Image& before)>;
  struct Case {
    const char* ops;
    Check check;
  } cases[] = {
      {"  imageop path=\"p\", blur=1, level=2, left=1, top=1, right=3, bottom=2\n",
       [](OpGame& g, const iref::Image& before) {
         // Blur level 2 over (1,1)-(3,2) replaces p with the rectangle's 3 x 2 result; the model
         // starts from p as it stood after the first frame.
         bool alpha = false;
         const iref::Image want = iref::Filter(2, before, false, {1, 1, 3, 2}, 2, 0, 0, &alpha);
         EXPECT_EQ(Difference(ImageOf(g.tree.Node("W0/p")), want), "");
       }},
      {"  imageop path=\"p\", second=\"out\", mirror=1, right=2\n",
       [](OpGame& g, const iref::Image& before) {
         // Mirror with only right=2 given covers columns 0..2 of every row. The result goes to the
         // new layer out, and p stays as it was.
         bool alpha = false;
         const iref::Image want = iref::Filter(11, before, false, {0, 0, 2, 5}, 0, 0, 0, &alpha);
         EXPECT_EQ(Difference(ImageOf(g.tree.Node("W0/out")), want), "");
         EXPECT_EQ(Difference(ImageOf(g.tree.Node("W0/p")), before), "");
       }},
      // Clamped to the image: right 99 is column 7.
      {"  imageop path=\"p\", negative=1, left=-5, right=99, top=5\n",
       [](OpGame& g, const iref::Image&) {
         // left -5 is clamped to 0 and right 99 to 7, and top 5 leaves the single row 5.
         EXPECT_EQ(g.tree.Record("W0/p")->width, 8);
         EXPECT_EQ(g.tree.Record("W0/p")->height, 1);
       }},
      // An inverted rectangle leaves the layer as it was.
      {"  imageop path=\"p\", negative=1, left=5, right=2\n",
       [](OpGame& g, const iref::Image& before) { EXPECT_EQ(Difference(ImageOf(g.tree.Node("W0/p")), before), ""); }},
      // Trim of the pixels above alpha 0 (mask 15): the picture's 4 x 3.
      {"  imageop path=\"p\", fillalpha=1, level=0, left=4\n  imageop path=\"p\", fillalpha=1, level=0, top=3\n"
       "  imageop path=\"p\", trim=1, level=15\n",
       [](OpGame& g, const iref::Image& before) {
         // The two fillalpha lines clear columns 4.. and rows 3.., so only the 4 x 3 picture stays
         // opaque and the trim keeps exactly it.
         const LayerRecord* rec = g.tree.Record("W0/p");
         EXPECT_EQ(rec->width, 4);
         EXPECT_EQ(rec->height, 3);
         EXPECT_EQ(rec->hasAlpha, 1);
         // The trimmed picture's bottom right pixel is unchanged.
         EXPECT_EQ(PixelAt(rec, 3, 2), before.At(3, 2));
       }},
      {"  imageop path=\"p\", fillalpha=1, level=0, left=4\n  imageop path=\"p\", trim=1, level=0\n",
       [](OpGame& g, const iref::Image&) { EXPECT_EQ(g.tree.Record("W0/p")->width, 8); }},
      // Nothing above the threshold: the image is copied unchanged.
      {"  imageop path=\"p\", second=\"t\", trim=1, level=15, level2=255\n",
       [](OpGame& g, const iref::Image& before) { EXPECT_EQ(Difference(ImageOf(g.tree.Node("W0/t")), before), ""); }},
      // Canvas: the default margins add width - 1 and height - 1.
      {"  imageop path=\"p\", canvas=1\n",
       [](OpGame& g, const iref::Image& before) {
         // The default margins add 7 and 5: 8 + 7 = 15 and 6 + 5 = 11. The old image stays at the
         // origin, the added area holds the transparent fill, and the flag is set.
         const LayerRecord* rec = g.tree.Record("W0/p");
         EXPECT_EQ(rec->width, 15);
         EXPECT_EQ(rec->height, 11);
         EXPECT_EQ(PixelAt(rec, 0, 0), before.At(0, 0));
         EXPECT_EQ(PixelAt(rec, 14, 10), LAYER_TRANSPARENT_FILL);
         EXPECT_EQ(rec->hasAlpha, 1);
       }},
      {"  imageop path=\"p\", canvas=1, left=-2, top=-1, right=0, bottom=-3\n",
       [](OpGame& g, const iref::Image& before) {
         // Negative margins crop. The width is 8 - 2 + 0 = 6 and the height is 6 - 1 - 3 = 2. The
         // new origin is old (2,1), and with nothing added the flag stays 0.
         const LayerRecord* rec = g.tree.Record("W0/p");
         EXPECT_EQ(rec->width, 6);
         EXPECT_EQ(rec->height, 2);
         EXPECT_EQ(PixelAt(rec, 0, 0), before.At(2, 1));
         EXPECT_EQ(rec->hasAlpha, 0);
       }},
  };
  for (const Case& c : cases) {
    OpGame g(std::string("  page 0\n") + c.ops);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    // Read after the first frame, before the imageop lines of the second frame have run.
    const iref::Image before = ImageOf(g.tree.Node("W0/p"));
    ASSERT_TRUE(g.Run());
    SCOPED_TRACE(c.ops);
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g.game->Int(1000), 1);
    c.check(g, before);
  }
}

TEST(ImageOpGame, ExtremeScriptValuesStayDefined) {
  // Margins, levels and phases near the int64 limits (the undefined sums
  // they made show under UndefinedBehaviorSanitizer). Margins that cancel
  // out wrap to a small canvas that the old image lands far outside of;
  // waves of a huge amplitude read the rectangle's edges; an alpha band
  // between the two ends of the range halves the alpha.
  using Check = std::function<void(const LayerRecord*, const iref::Image& before)>;
  // Each row (rows) or column of the result is one edge pixel of the source
  // row or column.
  auto edges = [](bool rows) {
    // Each line of the result must be one uniform pixel equal to either end pixel of the same line
    // in the source.
    return [rows](const LayerRecord* rec, const iref::Image& before) {
      ASSERT_EQ(rec->width, before.width);
      ASSERT_EQ(rec->height, before.height);
      const int32_t lines = rows ? rec->height : rec->width, length = rows ? rec->width : rec->height;
      for (int32_t i = 0; i < lines; ++i) {
        const uint32_t first = rows ? before.At(0, i) : before.At(i, 0);
        const uint32_t last = rows ? before.At(length - 1, i) : before.At(i, length - 1);
        const uint32_t got = rows ? PixelAt(rec, 0, i) : PixelAt(rec, i, 0);
        EXPECT_TRUE(got == first || got == last) << i;
        for (int32_t k = 0; k < length; ++k) EXPECT_EQ(rows ? PixelAt(rec, k, i) : PixelAt(rec, i, k), got) << i;
      }
    };
  };
  // For example, left 9223372036854775802 and right -9223372036854775792 sum to 10, so the canvas
  // is 8 + 10 = 18 wide. The default bottom margin gives it 6 + 5 = 11 rows, and the old image
  // lands outside it, leaving only fill.
  auto emptyCanvas = [](int32_t w, int32_t h) {
    return [w, h](const LayerRecord* rec, const iref::Image&) {
      ASSERT_EQ(rec->width, w);
      ASSERT_EQ(rec->height, h);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_EQ(PixelAt(rec, x, y), LAYER_TRANSPARENT_FILL) << x << "," << y;
    };
  };
  struct Case {
    const char* op;
    Check check;
  } cases[] = {
      {"canvas=1, left=9223372036854775802, right=-9223372036854775792", emptyCanvas(18, 11)},
      {"canvas=1, top=9223372036854775802, bottom=-9223372036854775792", emptyCanvas(15, 16)},
      {"canvas=1, left=-9223372036854775807, right=9223372036854775807", emptyCanvas(8, 11)},
      {"waverows=1, level=9223372036854775807, level2=9223372036854775807", edges(true)},
      {"waverows=1, level=-9223372036854775807, level2=-9223372036854775807", edges(true)},
      {"wavecols=1, level=9223372036854775807, level2=9223372036854775807", edges(false)},
      {"waves=1, level=9223372036854775807, level2=9223372036854775807",
       [](const LayerRecord* rec, const iref::Image& before) {
         // With a huge amplitude in both directions, every pixel must be one of the four corner
         // pixels.
         const uint32_t corners[4] = {before.At(0, 0), before.At(7, 0), before.At(0, 5), before.At(7, 5)};
         for (int32_t y = 0; y < 6; ++y)
           for (int32_t x = 0; x < 8; ++x)
             EXPECT_NE(std::find(corners, corners + 4, PixelAt(rec, x, y)), corners + 4) << x << "," << y;
       }},
      {"alphaband=1, level=-9223372036854775807, level2=9223372036854775807",
       [](const LayerRecord* rec, const iref::Image&) {
         // The band spanning the whole range gives every pixel of row 0 alpha 128 and sets the
         // flag.
         EXPECT_EQ(rec->hasAlpha, 1);
         for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(rec, x, 0) >> 24, 128u) << x;
       }},
      {"alphaband=1, level=9223372036854775807, level2=-9223372036854775807",
       [](const LayerRecord* rec, const iref::Image&) {
         // With the ends swapped, row 5 reads alpha 127.
         for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(PixelAt(rec, x, 5) >> 24, 127u) << x;
       }},
  };
  for (const Case& c : cases) {
    OpGame g(std::string("  page 0\n  imageop path=\"p\", ") + c.op + "\n");
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    const iref::Image before = ImageOf(g.tree.Node("W0/p"));
    ASSERT_TRUE(g.Run());
    SCOPED_TRACE(c.op);
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g.game->Int(1000), 1);
    c.check(g.tree.Record("W0/p"), before);
  }
}

TEST(ImageOpGame, CanvasBelowOnePixelIsRefused) {
  // The margins of -2 on each side would leave 3 - 2 - 2 = -1 pixels.
  OpGame g(
      "  layer path=\"small\", z=3, image=\"pic.bmp\", width=3, height=3\n"
      "  imageop path=\"small\", canvas=1, left=-2, top=-2, right=-2, bottom=-2\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  // The refusal shows as a single message box rather than an error. The script stops before after
  // = 1 and the layer keeps its width of 3.
  ASSERT_EQ(g.game->fake.boxes.size(), 1u);
  EXPECT_EQ(g.game->fake.boxes[0].text,
            "\x83\x8a\x83\x54\x83\x43\x83\x59\x8c\xe3\x82\xcc\x83\x54\x83\x43\x83\x59\x82\xaa\x95\x73\x90\xb3\x82\xc5"
            "\x82\xb7\x81\x42");
  EXPECT_EQ(g.game->Int(1000), 0);
  EXPECT_EQ(g.tree.Record("W0/small")->width, 3);
}

TEST(ImageOpGame, PipelinesReadBackThroughQueries) {
  // Each chain runs in the second frame; the model gives the values the
  // queries must read.
  OpGame g(
      "  page 0\n"
      // Fill, blur, then pixels and the alpha box.
      "  imageop path=\"p\", second=\"f\", fillcolor=1, level=0x80FF4020, left=2, top=1, right=5, bottom=4\n"
      "  imageop path=\"f\", blur=1, level=1\n"
      "  layerquery path=\"f\", target=q[0], pixel=1, atx=2, aty=1\n"
      "  layerquery path=\"f\", target=q[1], mousepixel=0, atx=5, aty=4\n"
      // Scale, then size and pixels.
      "  imageop path=\"p\", second=\"z\", lanczos=1, width=13, height=5\n"
      "  layerquery path=\"z\", target=q[2], width=1\n"
      "  layerquery path=\"z\", target=q[3], pixel=1, atx=6, aty=2\n"
      // Rotate, then pixels.
      "  imageop path=\"p\", second=\"r\", rotate=1, level=-90\n"
      "  layerquery path=\"r\", target=q[4], pixel=1, atx=3, aty=2\n"
      // Trim, then the box.
      "  imageop path=\"f\", second=\"tr\", trim=1, level=15, level2=200\n"
      "  layerquery path=\"tr\", target=q[5], width=1\n"
      "  layerquery path=\"f\", target=q[6], bounds=1, atx=2, aty=200\n"
      // Swap, then lookups by the new names.
      "  layer path=\"z\", x=30\n"
      "  imageop path=\"z\", second=\"r\", swap=1\n"
      "  layerquery path=\"r\", target=q[7], width=1\n"
      "  layerquery path=\"r\", target=q[8], x=1\n"
      "  layerquery path=\"z\", target=q[9], z=1\n"
      "  layerquery path=\"z\", target=q[10], x=1\n"
      // Grey tone, then pixels; the blurred fill blitted over the picture,
      // then pixels.
      "  imageop path=\"p\", second=\"gt\", graytone=1, level=40\n"
      "  layerquery path=\"gt\", target=q[11], pixel=1, atx=1, aty=1\n"
      "  imageop path=\"f\", second=\"p\", blit=1, left=3, top=2\n"
      "  layerquery path=\"p\", target=q[12], pixel=1, atx=5, aty=4\n"
      "  layerquery path=\"p\", target=q[13], mousepixel=0, atx=7, aty=5\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  const iref::Image p = ImageOf(g.tree.Node("W0/p"));
  ASSERT_TRUE(g.Run());
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1000), 1);

  bool alpha = false;
  // Fill mode 3 with colour 0x80FF4020 over (2,1)-(5,4) sets the flag, and the whole 8 x 6 result
  // is then blurred at level 1 with alpha.
  iref::Image filled = iref::Filter(26, p, false, {2, 1, 5, 4}, 0x80FF4020, 0, 3, &alpha);
  ASSERT_TRUE(alpha);
  const iref::Image blurred = iref::Filter(2, filled, true, {0, 0, 7, 5}, 1, 0, 0, &alpha);
  // The pixel query yields the 24-bit colour, while mousepixel=0 yields the whole word read as a
  // signed 32-bit value.
  EXPECT_EQ(g.game->Int(1001, 0), blurred.At(2, 1) & 0xFFFFFF);
  EXPECT_EQ(g.game->Int(1001, 1), static_cast<int32_t>(blurred.At(5, 4)));

  const iref::Image zoomed = iref::Lanczos(p, 13, 5);
  EXPECT_EQ(g.game->Int(1001, 2), 13);
  EXPECT_EQ(g.game->Int(1001, 3), zoomed.At(6, 2) & 0xFFFFFF);

  iref::Image turned;
  turned.width = 8;
  turned.height = 6;
  turned.pixels.assign(48, 0);
  // A script rotation of -90 is modelled as 270 degrees with kernel mode 12, into a zeroed 8 x 6
  // buffer.
  iref::Rotate(p, turned, 270, 12);
  EXPECT_EQ(g.game->Int(1001, 4), turned.At(3, 2) & 0xFFFFFF);

  // The trim at level 15 with threshold 200 keeps the pixels whose alpha exceeds 200. Their box
  // gives the expected width of tr, and its lowest row gives the expected bounds answer.
  int32_t top = -1, bottom = -1, left = 99, right = -1;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (iref::Byte(blurred.At(x, y), 3) <= 200) continue;
      if (top < 0) top = y;
      bottom = y;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  EXPECT_EQ(g.game->Int(1001, 5), right - left + 1);
  EXPECT_EQ(g.game->Int(1001, 6), bottom);

  // After the swap the name r shows the scaled image; mode 1 leaves each
  // name at its old position.
  EXPECT_EQ(g.game->Int(1001, 7), 13);
  // Swap mode 1 exchanges the images but leaves each name at its own position, so r reads x 0 and
  // z keeps the 30 set before the swap.
  EXPECT_EQ(g.game->Int(1001, 8), 0);
  EXPECT_EQ(g.game->Int(1001, 9), 1);
  EXPECT_EQ(g.game->Int(1001, 10), 30);

  // The grey tone model runs over the whole 8 x 6 at level 40.
  const iref::Image grey = iref::Filter(30, p, false, {0, 0, 7, 5}, 40, 0, 0, &alpha);
  EXPECT_EQ(g.game->Int(1001, 11), grey.At(1, 1) & 0xFFFFFF);
  iref::Image blitted = p;
  // Both layers' alphas are 256, and the blurred fill lands at (3,2), so it covers p's (5,4) and
  // (7,5).
  iref::Blit(34, blurred, 256, blitted, 256, 3, 2, kref::SET_SSE);
  EXPECT_EQ(g.game->Int(1001, 12), blitted.At(5, 4) & 0xFFFFFF);
  EXPECT_EQ(g.game->Int(1001, 13), static_cast<int32_t>(blitted.At(7, 5)));
}
