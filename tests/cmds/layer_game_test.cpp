// The layer set-up command in assembled games: creation by path, number
// suffix and order key, the error switch, property operators, images on a
// canvas, alpha from another layer, shared records and dirty marking.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cmd_game.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/d3d_setup.h"
#include "layer/layer.h"
#include "script/binder.h"
#include "support/fake_device.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"

namespace {

// Texts for the reports the tests read back: command name and path.
const std::string kErrTexts =
    "errtext 101230 \"%s: no layer %s\"\n"
    "errtext 101250 \"%s: no layer to share %s\"\n"
    "errtext 101280 \"%s: layer set %s\"\n"
    "var 1000 int global as after\n";

// A game whose images are served from the disk of a temporary program
// folder through the file reader.
struct LayerGame {
  // Writes each named file into the program folder, then assembles a game from the shared error
  // texts plus any extra definitions and from the body with "after = 1" appended. Var 1000
  // reaching 1 therefore means the body ran to its end without the game stopping. The registered
  // map goes to the game itself, not to the folder.
  explicit LayerGame(const std::string& body, const std::map<std::string, std::string>& files = {},
                     const std::string& defs = "", const std::map<std::string, std::string>& registered = {}) {
    for (const auto& [name, bytes] : files) folder.Write(name, bytes);
    game = std::make_unique<CmdGame>(kErrTexts + defs, body + "\n  after = 1\n", registered);
  }
  // Runs one frame only if assembly succeeded. A false result lets callers print assembleErrors
  // instead of driving a game that never started.
  bool Run() {
    if (!game->started) return false;
    game->Frames(1);
    return true;
  }
  // Members are destroyed in reverse order, so the game goes first, before the tree fixture, the
  // file reader and the folder it reads from.
  ProgramFolder folder;
  FileReaderScope reader;
  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

// 0x00808080: the empty image's one pixel after the transparent fill.
constexpr uint32_t kEmptyPixel = LAYER_TRANSPARENT_FILL;

}  // namespace

// A missing path is reported as fatal error 101230 unless error checks for cmd1 are off when the
// command runs. The later errorchecks setting wins, and turning off cmd2 leaves this check on. The
// message carries the command name and the path resolved under W0.
TEST(LayerGame, MissingLayerFollowsTheErrorSwitch) {
  struct Case {
    const char* body;
    bool reported;
  } cases[] = {
      {"  layer path=\"nothing\", x=5", true},
      {"  errorchecks cmd1=0\n  layer path=\"nothing\", x=5", false},
      {"  errorchecks cmd1=0\n  errorchecks cmd1=1\n  layer path=\"nothing\"", true},
      {"  errorchecks cmd2=0\n  layer path=\"nothing\"", true},
  };
  for (const Case& c : cases) {
    LayerGame g(c.body);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    // In both branches the command leaves no node behind for the missing path.
    EXPECT_EQ(g.tree.Node("W0/nothing"), nullptr) << c.body;
    if (c.reported) {
      ASSERT_EQ(g.game->fake.errors.size(), 1u) << c.body << g.game->Errors();
      EXPECT_EQ(g.game->fake.errors[0].number, 101230u);
      EXPECT_EQ(g.game->fake.errors[0].fatal, 1);
      EXPECT_NE(g.game->fake.errors[0].message.find("layer: no layer W0/nothing"), std::string::npos)
          << g.game->fake.errors[0].message;
      // The appended "after = 1" never ran, so var 1000 keeps its start value 0.
      EXPECT_EQ(g.game->Int(1000), 0) << c.body << ": the game stopped";
      EXPECT_TRUE(g_quit.load());
    } else {
      EXPECT_TRUE(g.game->fake.errors.empty()) << c.body << g.game->Errors();
      EXPECT_EQ(g.game->Int(1000), 1) << c.body << ": the game goes on";
    }
  }
}

// Worked keys: num=5 alone names the node n.5 with key 5, and z=9 overrides that key. z+=4 yields
// 5 and z-=40 yields 1, so the operators start from 1 and the result is held at 1 or above. A set
// ("s/") needs z and a positive width and height; if any is missing, nothing is made and nothing
// is reported. A set given an image or a share is refused with 101280, and an empty share text
// creates nothing without a report.
TEST(LayerGame, CreationPathsAndOrderKeys) {
  struct Case {
    const char* body;
    const char* path;  // node expected (mode 2: either kind), or null
    int64_t key;
    uint8_t kind;
    uint32_t error;  // 0: none
  } cases[] = {
      {"  layer path=\"n\", num=5, image=\"\"", "W0/n.5", 5, TREE_LEAF, 0},
      {"  layer path=\"n\", num=5, z=9, image=\"\"", "W0/n.5", 9, TREE_LEAF, 0},
      {"  layer path=\"n\", z+=4, image=\"\"", "W0/n", 5, TREE_LEAF, 0},
      {"  layer path=\"n\", z-=40, image=\"\"", "W0/n", 1, TREE_LEAF, 0},
      {"  layer path=\":W0/deep\", z=3, image=\"\"", "W0/deep", 3, TREE_LEAF, 0},
      {"  layer path=\"s/\", num=2, z=3, image=\"\"", "W0/s/.2", 3, TREE_LEAF, 100230},
      {"  layer path=\"n\", image=\"\"", nullptr, 0, 0, 100240},
      {"  layer path=\"s/\", z=2, width=8, height=6", "W0/s", 2, TREE_GROUP, 0},
      {"  layer path=\"s/\", z=2, width=8", nullptr, 0, 0, 0},
      {"  layer path=\"s/\", width=8, height=6", nullptr, 0, 0, 0},
      {"  layer path=\"s/\", z=2, width=0, height=6", nullptr, 0, 0, 0},
      {"  layer path=\"s/\", z=2, width=8, height=6, image=\"\"", nullptr, 0, 0, 101280},
      {"  layer path=\"s/\", z=2, share=\"x\"", nullptr, 0, 0, 101280},
      {"  layer path=\"b\", z=2, share=\"missing\"", nullptr, 0, 0, 101250},
      {"  layer path=\"b\", z=2, share=\"\"", nullptr, 0, 0, 0},
      {"  layer path=\"a b\", z=2, image=\"\"", "W0/a b", 2, TREE_LEAF, 0},
      {"  layer path=\"x/a b\", z=2, image=\"\"", nullptr, 0, 0, 100242},
  };
  for (const Case& c : cases) {
    LayerGame g(c.body);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    if (c.error) {
      EXPECT_TRUE(g.game->HasError(c.error)) << c.body << ": " << g.game->Errors();
    } else {
      EXPECT_TRUE(g.game->fake.errors.empty()) << c.body << ": " << g.game->Errors();
    }
    // Any expected error counts as "no node", even where the case lists a path. So W0 must stay
    // childless and its record's refCount must stay 1, showing the command attached nothing to W0.
    if (!c.path || c.error) {
      EXPECT_EQ(g.tree.Window()->refCount, 1u);
      EXPECT_EQ(g.tree.Node("W0", 1)->childCount, 0) << c.body;
      continue;
    }
    // Sets are looked up with mode 1 and leaves with mode 0, so finding the node also confirms its
    // kind.
    TreeNode* node = g.tree.Node(c.path, c.kind == TREE_GROUP ? 1 : 0);
    ASSERT_NE(node, nullptr) << c.body;
    EXPECT_EQ(node->orderKey, c.key) << c.body;
    ASSERT_NE(node->data, nullptr) << c.body;
    // A new record is held by its one node only; a share would raise this count.
    EXPECT_EQ(static_cast<LayerRecord*>(node->data)->refCount, 1u);
  }
}

// Operator results are clamped: alpha, tone and fade to 0..256, color to at most 0x1000000,
// maskprogress to 0 or above. Worked: tone starts at 128, so tone*=3 gives 384, held at 256; color
// 0x808080 plus 0xffffff passes 0x1000000 and is held there. x and x100 stay linked: x100=-150
// gives x -1, truncating toward zero. x=INT64_MAX gives x100 -100, since (2^63-1)*100 is
// 50*2^64-100 and the product wraps modulo 2^64.
TEST(LayerGame, PropertiesWithTheirOperators) {
  using Check = std::function<void(const LayerRecord&)>;
  struct Case {
    const char* args;
    Check check;
  } cases[] = {
      {"x100=-150", [](const LayerRecord& r) { EXPECT_EQ(r.x, -1); EXPECT_EQ(r.x100, -150); }},
      {"x=3", [](const LayerRecord& r) { EXPECT_EQ(r.x, 3); EXPECT_EQ(r.x100, 300); }},
      {"y100=250, x=-2", [](const LayerRecord& r) { EXPECT_EQ(r.y, 2); EXPECT_EQ(r.y100, 250); EXPECT_EQ(r.x100, -200); }},
      {"x=0x7fffffffffffffff",
       [](const LayerRecord& r) { EXPECT_EQ(r.x, INT64_MAX); EXPECT_EQ(r.x100, static_cast<int64_t>(-100)); }},
      {"alpha+=300", [](const LayerRecord& r) { EXPECT_EQ(r.alpha, 256); }},
      {"alpha=100", [](const LayerRecord& r) { EXPECT_EQ(r.alpha, 100); }},
      {"alpha-=1000", [](const LayerRecord& r) { EXPECT_EQ(r.alpha, 0); }},
      {"alpha=70000", [](const LayerRecord& r) { EXPECT_EQ(r.alpha, 256); }},
      {"color+=0xffffff", [](const LayerRecord& r) { EXPECT_EQ(r.toneColor, 0x1000000); }},
      {"color=0x123456", [](const LayerRecord& r) { EXPECT_EQ(r.toneColor, 0x123456); }},
      {"tone*=3", [](const LayerRecord& r) { EXPECT_EQ(r.toneLevel, 256); }},
      {"tone-=200", [](const LayerRecord& r) { EXPECT_EQ(r.toneLevel, 0); }},
      {"visible=0", [](const LayerRecord& r) { EXPECT_EQ(r.visible, 0); }},
      {"blend=18, maskslope=256, maskprogress-=300",
       [](const LayerRecord& r) { EXPECT_EQ(r.blendMode, 18); EXPECT_EQ(r.maskSlope, 256); EXPECT_EQ(r.maskProgress, 0); }},
      {"mask=\"W0/m\", masknum=3", [](const LayerRecord& r) { EXPECT_STREQ(r.maskPath, "W0/m.3"); }},
      {"second=\"../other\"", [](const LayerRecord& r) { EXPECT_STREQ(r.secondPath, "../other"); }},
      {"scalex/=2, scaley*=3", [](const LayerRecord& r) { EXPECT_EQ(r.scaleX, 5000); EXPECT_EQ(r.scaleY, 30000); }},
      {"angle1=4500, angle2-=90, angle3=7",
       [](const LayerRecord& r) { EXPECT_EQ(r.angle1, 4500.0f); EXPECT_EQ(r.angle2, -90.0f); EXPECT_EQ(r.angle3, 7.0f); }},
      {"spritex=5, user1=1, user2=2, user3+=3, tag1=8, tag2=9",
       [](const LayerRecord& r) {
         EXPECT_EQ(r.spriteX, 5);
         // Only the total is checked; reaching 6 with user1=1 and user2=2 shows user3+=3 started
         // from 0.
         EXPECT_EQ(r.user1 + r.user2 + r.user3, 6);
         EXPECT_EQ(r.tag1, 8);
         EXPECT_EQ(r.tag2, 9);
       }},
      {"fade+=999, shrink=5", [](const LayerRecord& r) { EXPECT_EQ(r.fadeLevel, 256); EXPECT_EQ(r.scaleDown, 1); }},
  };
  // Every case first creates layer a with z=1 and an empty image, then changes it with a second
  // command, so the operators act on the creation defaults.
  for (const Case& c : cases) {
    LayerGame g(std::string("  layer path=\"a\", z=1, image=\"\"\n  layer path=\"a\", ") + c.args);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << c.args << ": " << g.game->Errors();
    const LayerRecord* rec = g.tree.Record("W0/a");
    ASSERT_NE(rec, nullptr) << c.args;
    SCOPED_TRACE(c.args);
    // Worked: scalex starts at 10000, so /=2 gives 5000 and scaley*=3 gives 30000. shrink=5 is
    // stored as 1. mask with masknum=3 resolves to W0/m.3, while second keeps its text unresolved.
    c.check(*rec);
  }
}

// With command 1 redefined so that only path, z, image and blend are named, the command still
// refuses blend 19 with error 101000 and stops the game before "after = 1".
TEST(LayerGame, BlendModeOutsideItsTablesIsRefused) {
  // The definitions a game brings may lack the range check.
  LayerGame g("  layer path=\"a\", z=1, image=\"\"\n  layer path=\"a\", blend=19", {},
              "command 1 layer path:t _:n _[4]:n z:n _[39]:n image:t _[7]:n blend:n\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->HasError(101000)) << g.game->Errors();
  // The refused value leaves the creation value 0 in place.
  EXPECT_EQ(g.tree.Record("W0/a")->blendMode, 0);
  EXPECT_EQ(g.game->Int(1000), 0);
}

// The picture is 10 x 10, and a canvas given by width and height replaces the layer size. A 4 x 20
// canvas keeps the first 4 columns and fills rows 10..19 with opaque black; a 30 x 3 canvas fills
// columns 10..29 the same way. Without a canvas the layer takes the picture's size.
TEST(LayerGame, ImagesOnTheirCanvas) {
  const std::map<std::string, std::string> files = {{"pic.bmp", TestImage(10, 10)}};
  LayerGame g("  layer path=\"a\", z=1, image=\"pic.bmp\", width=4, height=20\n"
              "  layer path=\"b\", z=2, image=\"pic.bmp\"\n"
              "  layer path=\"c\", z=3, image=\"pic.bmp\", width=30, height=3",
              files);
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  // Three decodes, one per layer: the same file is decoded anew for each command.
  ASSERT_EQ(g.tree.decodes.size(), 3u);
  EXPECT_EQ(g.tree.decodes[0].path, "pic.bmp");
  EXPECT_EQ(g.tree.decodes[0].type, FILE_TYPE_BMP);

  const LayerRecord* a = g.tree.Record("W0/a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->width, 4);
  EXPECT_EQ(a->height, 20);
  EXPECT_EQ(a->logicalWidth, 4);
  EXPECT_EQ(a->logicalHeight, 20);
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 4; ++x)
      ASSERT_EQ(PixelAt(a, x, y), y < 10 ? TestImagePixel(x, y) : 0xFF000000u) << x << "," << y;

  const LayerRecord* b = g.tree.Record("W0/b");
  EXPECT_EQ(b->width, 10);
  EXPECT_EQ(b->logicalHeight, 10);
  EXPECT_EQ(PixelAt(b, 9, 9), TestImagePixel(9, 9));

  const LayerRecord* c = g.tree.Record("W0/c");
  EXPECT_EQ(c->width, 30);
  EXPECT_EQ(PixelAt(c, 9, 2), TestImagePixel(9, 2));
  // Column 10 is the first one past the picture, so it holds the fill.
  EXPECT_EQ(PixelAt(c, 10, 2), 0xFF000000u);
}

// Width without height, or a zero or negative width, gives 100243. A width of 9000 gives 100010
// and a message box naming both sizes, for a picture layer and a set alike. 8192 by 0x7fffffff
// gives 104030 with no box. Every case stops the game.
TEST(LayerGame, CanvasSizeErrors) {
  const std::map<std::string, std::string> files = {{"pic.bmp", TestImage(10, 10)}};
  struct Case {
    const char* body;
    uint32_t error;
    bool box;
  } cases[] = {
      {"  layer path=\"a\", z=1, image=\"pic.bmp\", width=4", 100243, false},
      {"  layer path=\"a\", z=1, image=\"pic.bmp\", width=0, height=4", 100243, false},
      {"  layer path=\"a\", z=1, image=\"pic.bmp\", width=-3, height=4", 100243, false},
      {"  layer path=\"a\", z=1, image=\"pic.bmp\", width=9000, height=4", 100010, true},
      {"  layer path=\"a\", z=1, image=\"pic.bmp\", width=8192, height=0x7fffffff", 104030, false},
      {"  layer path=\"s/\", z=1, width=9000, height=4", 100010, true},
  };
  for (const Case& c : cases) {
    LayerGame g(c.body, files);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->HasError(c.error)) << c.body << ": " << g.game->Errors();
    EXPECT_EQ(g.game->Int(1000), 0) << c.body;
    // Only the 100010 cases raise a box. Its text is compared byte for byte, with an empty
    // caption.
    ASSERT_EQ(g.game->fake.boxes.size(), c.box ? 1u : 0u) << c.body;
    if (c.box) {
      // ＣＧサイズが大きすぎます。X=9000, Y=4
      EXPECT_EQ(g.game->fake.boxes[0].text,
                "\x82\x62\x82\x66\x83\x54\x83\x43\x83\x59\x82\xaa\x91\xe5\x82\xab\x82\xb7\x82\xac\x82\xdc\x82\xb7\x81"
                "\x42X=9000, Y=4");
      EXPECT_EQ(g.game->fake.boxes[0].caption, "");
    }
    // A refused canvas leaves the loaded image with its own size.
    if (const LayerRecord* a = g.tree.Record("W0/a")) {
      EXPECT_EQ(a->width, 10) << c.body;
    }
  }
}

// An empty name and names of files absent from the folder all give a 1 x 1 layer holding the
// transparent fill. There is no report, no box and no decode, and the game runs on.
TEST(LayerGame, EmptyImages) {
  for (const char* image : {"", "none.png", "none", "sub/none.jpg"}) {
    LayerGame g(std::string("  layer path=\"a\", z=1, image=\"") + image + "\"");
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << image << ": " << g.game->Errors();
    EXPECT_TRUE(g.game->fake.boxes.empty()) << image;
    EXPECT_EQ(g.game->Int(1000), 1) << image;
    const LayerRecord* a = g.tree.Record("W0/a");
    ASSERT_NE(a, nullptr) << image;
    EXPECT_EQ(a->width, 1);
    EXPECT_EQ(a->height, 1);
    ASSERT_NE(a->pixels, nullptr);
    EXPECT_EQ(PixelAt(a, 0, 0), kEmptyPixel) << image;
    EXPECT_TRUE(g.tree.decodes.empty()) << image;
  }
}

// The file is handed over as registered rather than written to the folder. It is refused with
// 100030, nothing is decoded and the game stops.
TEST(LayerGame, FileWithoutAnImageTypeIsRefused) {
  // Files the compiler link registers carry no type code.
  LayerGame g("  layer path=\"a\", z=1, image=\"pic.bmp\"", {}, "", {{"pic.bmp", TestImage(2, 2)}});
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->HasError(100030)) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1000), 0);
  EXPECT_TRUE(g.tree.decodes.empty());
}

// alphafrom takes each pixel's alpha from the lowest byte of the same pixel of the named layer and
// sets hasAlpha. A name that finds no layer is skipped without a report. A source of another size
// raises a box with caption "<null>", stops the game and leaves hasAlpha 0.
TEST(LayerGame, AlphaFromAnotherLayer) {
  const std::map<std::string, std::string> files = {{"pic.bmp", TestImage(10, 10)}, {"small.bmp", TestImage(4, 4)}};
  {
    LayerGame g("  layer path=\"src\", z=1, image=\"pic.bmp\"\n"
                "  layer path=\"a\", z=2, image=\"pic.bmp\", alphafrom=\"src\"\n"
                "  layer path=\"b\", z=3, image=\"pic.bmp\", alphafrom=\"nowhere\"",
                files);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g.game->Int(1000), 1);
    const LayerRecord* a = g.tree.Record("W0/a");
    EXPECT_EQ(a->hasAlpha, 1);
    for (int32_t y = 0; y < 10; ++y)
      for (int32_t x = 0; x < 10; ++x) {
        const uint32_t p = TestImagePixel(x, y);
        // src shows the same picture, so the lowest byte comes from the pixel itself: 0xFF112233
        // would become 0x33112233.
        ASSERT_EQ(PixelAt(a, x, y), (p & 0x00FFFFFFu) | (p & 0xFFu) << 24) << x << "," << y;
      }
    EXPECT_EQ(g.tree.Record("W0/b")->hasAlpha, 0) << "a path that finds no layer is ignored";
  }
  {
    LayerGame g("  layer path=\"src\", z=1, image=\"small.bmp\"\n"
                "  layer path=\"a\", z=2, image=\"pic.bmp\", alphafrom=\"src\"",
                files);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    // Here src is 4 x 4 while a is 10 x 10.
    ASSERT_EQ(g.game->fake.boxes.size(), 1u);
    // レイヤ画像とマスクレイヤ画像のサイズが異なります。
    EXPECT_EQ(g.game->fake.boxes[0].text,
              "\x83\x8c\x83\x43\x83\x84\x89\xe6\x91\x9c\x82\xc6\x83\x7d\x83\x58\x83\x4e\x83\x8c\x83\x43\x83\x84\x89"
              "\xe6\x91\x9c\x82\xcc\x83\x54\x83\x43\x83\x59\x82\xaa\x88\xd9\x82\xc8\x82\xe8\x82\xdc\x82\xb7\x81\x42");
    EXPECT_EQ(g.game->fake.boxes[0].caption, "<null>");
    EXPECT_TRUE(g_quit.load());
    EXPECT_EQ(g.game->Int(1000), 0);
    EXPECT_EQ(g.tree.Record("W0/a")->hasAlpha, 0);
  }
}

// b is created sharing a's record, so both paths reach one record with refCount 2. A change made
// through either path shows through both. The order key lives on the node, so b keeps its own z 2.
TEST(LayerGame, SharedRecordShowsEveryChange) {
  LayerGame g("  layer path=\"a\", z=1, image=\"\"\n"
              "  layer path=\"b\", z=2, share=\"a\"\n"
              "  layer path=\"b\", x=5\n"
              "  layer path=\"a\", alpha=10");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  LayerRecord* a = g.tree.Record("W0/a");
  LayerRecord* b = g.tree.Record("W0/b");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->refCount, 2u);
  EXPECT_EQ(a->x, 5);
  EXPECT_EQ(b->alpha, 10);
  EXPECT_EQ(g.tree.Node("W0/b")->orderKey, 2);
}

// Setting a value equal to the current one marks nothing, whatever form it takes: x100=500 equals
// x=5, and x+=0 adds nothing. A changed tag1 also marks nothing. A real change of x, y100, z or
// visible, and mask="", mark the window dirty and raise g_forceRedraw.
TEST(LayerGame, UnchangedValuesMarkNothingDirty) {
  struct Case {
    const char* again;
    bool dirty;
  } cases[] = {
      {"x=5, y=7, alpha=256, visible=1, z=1, blend=0, tone=128", false},
      {"x100=500, y100=700, tag1=3, tag2=4", false},
      {"x+=0, color=0x808080, maskprogress=256, scalex=10000", false},
      {"tag1=99", false},
      {"x=6", true},
      {"y100=701", true},
      {"z=2", true},
      {"visible=0", true},
      {"mask=\"\"", true},
  };
  for (const Case& c : cases) {
    // "page 0" ends the first frame after creation, so the repeated command runs alone in the
    // second frame.
    LayerGame g(std::string("  layer path=\"a\", z=1, image=\"\", x=5, y=7\n  page 0\n  layer path=\"a\", ") + c.again);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    const LayerRecord* w = g.tree.Window();
    // Creation itself marks the window. These marks are cleared before the second frame, so only
    // the repeated command's effect is read.
    EXPECT_EQ(w->dirty, 1) << "the new layer marked its window";
    EXPECT_EQ(g_forceRedraw, 1);
    g.tree.ClearDirty();
    g_forceRedraw = 0;
    g.game->Frames(1);
    EXPECT_TRUE(g.game->fake.errors.empty()) << c.again << ": " << g.game->Errors();
    EXPECT_EQ(g.game->Int(1000), 1) << c.again;
    EXPECT_EQ(w->dirty, c.dirty ? 1 : 0) << c.again;
    EXPECT_EQ(g_forceRedraw, c.dirty ? 1 : 0) << c.again;
  }
}

// A 1 x 1 image moves from x 2 to x 20. The window's dirty rect runs from the old position to the
// new one: left 2, right 20, and top and bottom both 3 for its one row.
TEST(LayerGame, MovedLayerMarksOldAndNewArea) {
  LayerGame g("  layer path=\"a\", z=1, image=\"\", x=2, y=3\n  page 0\n  layer path=\"a\", x=20");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  g.tree.ClearDirty();
  g.game->Frames(1);
  const LayerRecord* w = g.tree.Window();
  EXPECT_EQ(w->dirty, 1);
  EXPECT_EQ(w->dirtyRect.left, 2);
  EXPECT_EQ(w->dirtyRect.right, 20);
  EXPECT_EQ(w->dirtyRect.top, 3);
  EXPECT_EQ(w->dirtyRect.bottom, 3);
}

// Widening the set from 8 to 16 keeps height 6 and gives new pixels, zero at the far corner (15,
// 5). capture=1 on the child makes that node the capture layer.
TEST(LayerGame, LayerSetResizedAndCaptureLayer) {
  LayerGame g("  layer path=\"s/\", z=1, width=8, height=6\n"
              "  layer path=\"s/\", width=16\n"
              "  layer path=\"s/a\", z=1, image=\"\", capture=1");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  const LayerRecord* s = g.tree.Record("W0/s", 1);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width, 16);
  EXPECT_EQ(s->logicalWidth, 16);
  EXPECT_EQ(s->height, 6);
  ASSERT_NE(s->pixels, nullptr);
  EXPECT_EQ(PixelAt(s, 15, 5), 0u);
  EXPECT_EQ(s->fullRedraw, 0);  // the render redrew the whole image and used the mark up
  EXPECT_EQ(g_captureLayer, g.tree.Node("W0/s/a"));
}

// With the file reader stopped, a real load fails and the game stops with no report of its own. A
// 300-character image, mask or second path is refused with 100242. For mask the num suffix counts,
// so 258 characters plus ".10" is refused too.
TEST(LayerGame, FailedLoadsAndOverlongPathsStopTheGame) {
  const std::map<std::string, std::string> files = {{"pic.bmp", TestImage(10, 10)}};
  const std::string longName(300, 'm');
  struct Case {
    std::string body;
    bool stopReader;
    uint32_t error;  // 0: stopped without a report of its own
  } cases[] = {
      {"  layer path=\"a\", z=1, image=\"pic.bmp\"", true, 0},
      {"  layer path=\"a\", z=1, image=\"" + longName + "\"", false, 100242},
      {"  layer path=\"a\", z=1, image=\"\", mask=\"" + longName + "\"", false, 100242},
      {"  layer path=\"a\", z=1, image=\"\", mask=\"" + std::string(258, 'm') + "\", masknum=10", false, 100242},
      {"  layer path=\"a\", z=1, image=\"\", second=\"" + longName + "\"", false, 100242},
  };
  for (const Case& c : cases) {
    LayerGame g(c.body, files);
    // The reader is stopped after the game is built and before its first frame.
    if (c.stopReader) StopFileReaderThread();
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g_quit.load()) << c.body.substr(0, 60);
    EXPECT_EQ(g.game->Int(1000), 0) << c.body.substr(0, 60);
    if (c.error) {
      EXPECT_TRUE(g.game->HasError(c.error)) << c.body.substr(0, 60) << ": " << g.game->Errors();
    } else {
      EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    }
    // Only a record that was made is checked: it must not keep the overlong mask or second path.
    if (const LayerRecord* a = g.tree.Record("W0/a")) {
      EXPECT_LT(strlen(a->maskPath), LAYER_PATH_MAX);
      EXPECT_STREQ(a->secondPath, "");
    }
  }
}

// After InitDirect3D on the fake device, with g_gpuDrawing set, texture=1 attaches textures and
// texture=0 keeps the layer on the CPU.
TEST(LayerGame, TextureUploadWhileDrawingOnTheDevice) {
  {
    FakeDevice device;
    LayerGame g("  layer path=\"a\", z=1, image=\"\", texture=1, render=1\n"
                "  layer path=\"b\", z=2, image=\"\", texture=0");
    g_gpuDrawing = 1;  // after the settings were reset for the game
    ASSERT_EQ(InitDirect3D(), 0);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g.tree.Record("W0/a")->attachKind, LAYER_ATTACH_TEXTURES);
    EXPECT_EQ(g.tree.Record("W0/b")->attachKind, LAYER_ATTACH_CPU);
  }
  {
    // A node that shows no record: the upload box, and the turn ends.
    LayerGame g("  layer path=\"bare\", texture=1\n  after = 2\n  page 0\n  after = 3");
    // CreateTreeNode makes the node outside any command, after assembly and before the first
    // frame.
    CreateTreeNode(g_layerRoot, "W0/bare", TREE_LEAF, 1);
    g_gpuDrawing = 1;
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    ASSERT_EQ(g.game->fake.boxes.size(), 1u);
    EXPECT_EQ(g.game->fake.boxes[0].caption, "Error");
    EXPECT_EQ(g.game->fake.boxes[0].text, "CG_TEX \x83\x47\x83\x89\x81\x5b.");  // CG_TEX エラー.
    EXPECT_EQ(g.game->Int(1000), 0) << "the turn ended at the command";
    EXPECT_FALSE(g_quit.load());
    // The box neither stops the game nor lets "after = 2" run in that frame. The next frame
    // resumes just after the command and runs up to "page 0".
    g.game->Frames(1);
    EXPECT_EQ(g.game->Int(1000), 2) << "the next frame goes on after it";
  }
  // g_gpuDrawing is global and outlives both games, so it is cleared for later tests.
  g_gpuDrawing = 0;
}
