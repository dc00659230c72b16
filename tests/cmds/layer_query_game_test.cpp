// Layer deletion and queries in assembled games: what command 3 frees and
// keeps, every query of command 4 with its priority, positions counted from
// the top, the tag search, pixel reads and the alpha box; and the tree edits
// (Z, exchange of places and names) on a small tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "cmd_game.h"
#include "core/globals.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "support/layer_fixture.h"
#include "support/test_files.h"

namespace {

const std::string kVars =
    "errtext 101295 \"%s: %s needs a position\"\n"
    "var 1000 int global as after\n"
    "var 1001 int global init 5 as q\n"
    "var 1002 text global init \"old\" as t\n"
    "var 1003 float global init 2.5 as f\n"
    "var 1004 int global dims 5 as box\n"
    "var 128 text global\n";

// A layer set s (Z 5, at x 100) holding leaves a (Z 1, tags 7/1, a 4 x 3 picture),
// c (Z 2, tag 8), b (Z 3, tags 7/2) and the set g (Z 4); from the top of the
// drawing order: g, b, c, a. The leaf p shows the picture at (10, 20).
const char kTree[] =
    "  layer path=\"s/\", z=5, width=8, height=6, x=100\n"
    "  layer path=\"s/a\", z=1, image=\"pic.bmp\", tag1=7, tag2=1\n"
    "  layer path=\"s/c\", z=2, image=\"\", tag1=8\n"
    "  layer path=\"s/b\", z=3, image=\"\", tag1=7, tag2=2\n"
    "  layer path=\"s/g/\", z=4, width=2, height=2\n"
    "  layer path=\"p\", z=2, image=\"pic.bmp\", x=10, y=20, mask=\"m\", maskprogress=77, user2=-9, blend=4\n";

struct QueryGame {
  explicit QueryGame(const std::string& body) {
    folder.Write("pic.bmp", TestImage(4, 3));
    EXPECT_EQ(CreateWindowRecords(), 0);
    g_windows[0]->width = 640;
    g_windows[0]->height = 480;
    g_windows[0]->mouseX = 12;
    g_windows[0]->mouseY = 21;
    game = std::make_unique<CmdGame>(kVars, std::string(kTree) + body + "\n  after = 1\n");
  }
  ~QueryGame() {
    game.reset();
    FreeWindowRecords();
  }
  // Runs one frame: the body up to its first "page 0".
  bool Run() {
    if (!game->started) return false;
    game->Frames(1);
    return true;
  }
  ProgramFolder folder;
  FileReaderScope reader;
  LayerTreeFixture tree;
  std::unique_ptr<CmdGame> game;
};

// Picture pixel (1, 2) of TestImage: opaque, red 1, green 2, blue 12.
constexpr int64_t kPic12 = 0x01020C;

}  // namespace

TEST(LayerQueryGame, EveryIdWithItsPriority) {
  struct Case {
    const char* query;
    int64_t expected;
  } cases[] = {
      {"path=\"p\", exists=1, visible=1", 1},
      {"path=\"missing\", exists=1", 0},
      {"path=\"p\", alpha=1, visible=1", 1},
      {"path=\"p\", alpha=1", 256},
      {"path=\"p\", x=1, maskprogress=1", 77},
      {"path=\"p\", x=1, maskslope=1", 0},
      {"path=\"p\", y=1, x=1", 10},
      {"path=\"p\", y=1", 20},
      {"path=\"s/b\", z=1, blend=1", 3},
      {"path=\"p\", blend=1, width=1", 4},
      {"path=\"p\", width=1, height=1", 4},
      {"path=\"p\", height=1", 3},
      {"path=\"p\", scalex=1", 10000},
      {"path=\"p\", scaley=1, user1=1", 10000},
      {"path=\"p\", user1=1, user2=1", 0},
      {"path=\"p\", user3=1, attach=1", 0},
      {"path=\"s/b\", attach=1, tag2=1", 0},
      {"path=\"s/b\", tag2=1, count=1", 2},
      {"path=\"p\", user2=1, user3=1", -9},
      {"path=\"p\", attach=1", 0},
      {"path=\"s/a\", tag2=1, tag1=1", 7},
      {"path=\"s/a\", tag2=1", 1},
      {"path=\"p\", count=1", 0},
      {"path=\"p\"", 0},
      // Positions and the tag search, from the top: g, b, c, a.
      {"path=\"s/\", count=1", 4},
      {"path=\"s/\", findtag=1, tag1=7", 2},
      {"path=\"s/\", findtag=1, tag1=7, tag2=1", 4},
      {"path=\"s/\", findtag=1, tag2=2", 2},
      {"path=\"s/\", findtag=1, tag1=7, n=3", 4},
      {"path=\"s/\", findtag=1, tag1=7, n=-4", 2},
      {"path=\"s/\", findtag=1, tag1=7, n=5", -1},
      {"path=\"s/\", findtag=1, tag1=9", -1},
      {"path=\"s/\", findtag=1", 0},
      {"path=\"s/a\", findtag=1, tag1=0", 7},
      {"path=\"s/\", childisset=1, n=1", 1},
      {"path=\"s/\", childisset=1, n=2", 0},
      {"path=\"s/\", childisset=1, n=5, bounds=1, atx=1", -1},
      {"path=\"s/\", childname=1, n=0, bounds=1, atx=1", -1},
      // Pixels: at a position in the layer, under a point of a window.
      {"path=\"p\", pixel=1, atx=1, aty=2", kPic12},
      {"path=\"p\", pixel=1, atx=4, aty=0", -1},
      {"path=\"p\", pixel=1, atx=0, aty=-1", -1},
      {"path=\"p\", mousecolor=0, atx=11, aty=22", kPic12},
      {"path=\"p\", mousealpha=0, atx=11, aty=22", 255},
      {"path=\"p\", mousepixel=0, atx=11, aty=22", static_cast<int32_t>(0xFF01020Cu)},
      {"path=\"p\", mousecolor=0", 0x020115},
      {"path=\"p\", mousecolor=-3", 0x020115},
      {"path=\"p\", mousecolor=0, atx=14, aty=22", -1},
      {"path=\"p\", mousecolor=0, atx=9, aty=22", -1},
      {"path=\"p\", mousecolor=0, atx=640, aty=22", -1},
      {"path=\"p\", mousecolor=7", -1},
      {"path=\"s/a\", mousecolor=0, atx=101, aty=2", kPic12},
      {"path=\"s/a\", mousecolor=0, atx=1, aty=2", -1},
      // The alpha box: 1 top, 2 bottom, 3 left, 4 right.
      {"path=\"p\", bounds=1, atx=1", 0},
      {"path=\"p\", bounds=1, atx=2", 2},
      {"path=\"p\", bounds=1, atx=3", 0},
      {"path=\"p\", bounds=1, atx=4", 3},
      {"path=\"p\", bounds=1, atx=5", 0},
      {"path=\"p\", bounds=1, atx=2, aty=255", -1},
      {"path=\"s/b\", bounds=1, atx=4", -1},
  };
  for (const Case& c : cases) {
    QueryGame g(std::string("  layerquery target=q, ") + c.query);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << c.query << ": " << g.game->Errors();
    EXPECT_EQ(g.game->Int(1001), c.expected) << c.query;
    EXPECT_EQ(g.game->Int(1000), 1) << c.query;
  }
}

TEST(LayerQueryGame, TextResultsAndNeutralValues) {
  // One game at a time: each owns the layer tree while it lives.
  {
    QueryGame g(
        "  layerquery path=\"s/\", target=t, childname=1, n=2\n"
        "  layerquery path=\"nothing\", target=f, width=1\n"
        "  layerquery path=\"nothing/\", target=q, width=1\n");
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g.game->Text(1002), "b");
    EXPECT_EQ(g.game->Float(1003), 0.0);
    EXPECT_EQ(g.game->Int(1001), 0);
  }
  {
    QueryGame mask("  layerquery path=\"p\", target=t, mask=1");
    ASSERT_TRUE(mask.Run());
    EXPECT_EQ(mask.game->Text(1002), "m");
  }
  QueryGame missing("  layerquery path=\"gone\", target=t, mask=1");
  ASSERT_TRUE(missing.Run());
  EXPECT_EQ(missing.game->Text(1002), "");
}

TEST(LayerQueryGame, PixelAtAPositionNeedsBothCoordinates) {
  for (const char* q : {"pixel=1", "pixel=1, atx=1", "pixel=1, aty=1"}) {
    QueryGame g(std::string("  layerquery path=\"p\", target=q, ") + q);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    ASSERT_EQ(g.game->fake.errors.size(), 1u) << q << g.game->Errors();
    EXPECT_EQ(g.game->fake.errors[0].number, 101295u);
    EXPECT_NE(g.game->fake.errors[0].message.find("layerquery: pixel needs"), std::string::npos)
        << g.game->fake.errors[0].message;
    EXPECT_EQ(g.game->Int(1000), 0) << q;
    EXPECT_EQ(g.game->Int(1001), 5) << q << ": the variable is not written";
  }
}

TEST(LayerQueryGame, OpaqueWhiteAndHalfTransparentPixels) {
  // Id 23 answers a signed 32-bit value: opaque white is -1 like "outside",
  // a half-transparent pixel another negative number.
  {
    QueryGame g("  page 0\n  layerquery path=\"p\", target=q, mousepixel=0, atx=10, aty=20");
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    LayerRecord* p = g.tree.Record("W0/p");
    ASSERT_NE(p, nullptr);
    const uint32_t white = 0xFFFFFFFFu;
    memcpy(p->pixels, &white, 4);
    ASSERT_TRUE(g.Run());
    EXPECT_EQ(g.game->Int(1001), -1);
  }

  QueryGame half("  page 0\n  layerquery path=\"p\", target=q, mousepixel=0, atx=10, aty=20");
  ASSERT_TRUE(half.Run());
  const uint32_t pixel = 0x80FFFFFFu;
  memcpy(half.tree.Record("W0/p")->pixels, &pixel, 4);
  ASSERT_TRUE(half.Run());
  EXPECT_EQ(half.game->Int(1001), static_cast<int32_t>(0x80FFFFFFu));
}

TEST(LayerQueryGame, AlphaBoxOfASinglePixel) {
  // The second frame queries the box after the test has left one pixel of
  // alpha 1 at (3, 5).
  QueryGame g(
      "  layer path=\"e\", z=9, image=\"pic.bmp\", width=8, height=8\n"
      "  page 0\n"
      "  layerquery path=\"e\", target=box[0], bounds=1, atx=1\n"
      "  layerquery path=\"e\", target=box[1], bounds=1, atx=2\n"
      "  layerquery path=\"e\", target=box[2], bounds=1, atx=3\n"
      "  layerquery path=\"e\", target=box[3], bounds=1, atx=4\n"
      "  layerquery path=\"e\", target=box[4], bounds=1, atx=4, aty=1\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  LayerRecord* e = g.tree.Record("W0/e");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->width, 8);
  memset(e->pixels, 0, static_cast<size_t>(e->width) * e->height * 4);
  e->pixels[(5 * 8 + 3) * 4 + 3] = 1;
  ASSERT_TRUE(g.Run());
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  const int64_t expected[5] = {5, 5, 3, 3, -1};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(g.game->Int(1004, i), expected[i]) << i;
}

TEST(LayerQueryGame, LayerWithoutPixelsCountsAsEmpty) {
  QueryGame g(
      "  layerquery path=\"bare\", target=q, pixel=1, atx=0, aty=0\n"
      "  layerquery path=\"bare\", target=after, bounds=1, atx=1\n"
      "  q = q * 1000 + after\n"
      "  layerquery path=\"bare\", target=after, mousecolor=0, atx=0, aty=0\n"
      "  q = q * 1000 + after\n"
      "  layerquery path=\"bare\", target=after, width=1\n"
      "  q = q * 1000 + after");
  ASSERT_TRUE(g.game->started);
  TreeNode* bare = CreateTreeNode(g_layerRoot, "W0/bare", TREE_LEAF, 1);
  ASSERT_NE(GetLayerRecord(bare), nullptr);
  ASSERT_TRUE(g.Run());
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1001), ((-1 * 1000 - 1) * 1000 - 1) * 1000 + 1);
}

TEST(LayerDeleteGame, LeavesSetsAndSharedRecords) {
  QueryGame g(
      "  layer path=\"twin\", z=3, share=\"p\"\n"
      "  layerdelete path=\"p\"\n"
      "  layerquery path=\"twin\", target=q, pixel=1, atx=1, aty=2\n"
      "  layerdelete path=\"s/\"\n"
      "  layerdelete path=\"never\"\n"
      "  layerdelete path=\"s\", num=4\n"
      "  page 0\n"
      "  layerdelete path=\"twin\"\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.tree.Node("W0/p"), nullptr);
  EXPECT_EQ(g.tree.Node("W0/s", 1), nullptr);
  EXPECT_EQ(g.tree.Node("W0/s/a"), nullptr);
  EXPECT_EQ(g.game->Int(1001), kPic12) << "the shared record outlives its first node";
  LayerRecord* twin = g.tree.Record("W0/twin");
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(twin->refCount, 1u);
  TreeNode* w0 = g.tree.Node("W0", 1);
  EXPECT_EQ(w0->childCount, 1);
  EXPECT_EQ(w0->indexedCount, 1);
  EXPECT_TRUE(g.tree.Window()->dirtyRectValid);

  // The last node frees the record (LeakSanitizer sees the rest).
  ASSERT_TRUE(g.Run());
  EXPECT_EQ(g.tree.Node("W0/twin"), nullptr);
  EXPECT_EQ(w0->childCount, 0);
}

TEST(LayerDeleteGame, CaptureLayerAndWindowRootsAreCleared) {
  // A deleted capture layer, alone or inside a set, leaves no capture layer.
  struct Case {
    const char* body;
  } cases[] = {
      {"  layer path=\"p\", capture=1\n  layerdelete path=\"p\""},
      {"  layer path=\"s/a\", capture=1\n  layerdelete path=\"s/\""},
      {"  layer path=\"s/g/\", capture=1\n  layerdelete path=\"s/\""},
  };
  for (const Case& c : cases) {
    QueryGame g(c.body);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
    EXPECT_EQ(g_captureLayer, nullptr) << c.body;
  }
}

TEST(LayerDeleteGame, WindowRootKeepsItsNodeAndLosesItsChildren) {
  // Every path that names window 0's root "W0" deletes what is below it and
  // keeps the root, which the windows go on drawing; the paths that name the
  // tree's root or a leaf W0 inside W0 delete nothing. A new layer can be
  // made under W0 at once.
  struct Case {
    const char* statements;
    bool cleared;
  } cases[] = {
      {"  layerdelete path=\"/\"\n", true},
      {"  layerdelete path=\":W0/\"\n", true},
      {"  layerdelete path=\"../W0/\"\n", true},
      {"  $128 = \"\"\n  layerdelete path=\"/W0/\"\n  $128 = \"W0\"\n", true},
      {"  $128 = \"W0/s\"\n  layerdelete path=\"../\"\n  $128 = \"W0\"\n", true},
      {"  $128 = \"W0/s/g\"\n  layerdelete path=\"../../\"\n  $128 = \"W0\"\n", true},
      {"  layerdelete path=\":/\"\n", false},
      {"  layerdelete path=\"../\"\n", false},
      {"  layerdelete path=\"/W0\"\n", false},
      {"  $128 = \"\"\n  layerdelete path=\"/W0\"\n  $128 = \"W0\"\n", false},
  };
  for (const Case& c : cases) {
    QueryGame g(std::string("  page 0\n") + c.statements + "  layer path=\"n\", z=7, image=\"\"");
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors << g.game->Errors();
    // As start-up leaves it: window 0 shows W0, whose flag is not raised.
    TreeNode* w0 = g.tree.Node("W0", 1);
    ASSERT_NE(w0, nullptr);
    g_windows[0]->rootLayer = w0;
    const int32_t children = w0->childCount;
    ASSERT_TRUE(g.Run());
    EXPECT_TRUE(g.game->fake.errors.empty()) << c.statements << g.game->Errors();
    EXPECT_EQ(g.tree.Node("W0", 1), w0) << c.statements;
    EXPECT_EQ(g_windows[0]->rootLayer, w0) << c.statements;
    EXPECT_EQ(w0->childCount, c.cleared ? 1 : children + 1) << c.statements;
    EXPECT_NE(g.tree.Node("W0/n"), nullptr) << c.statements;
    EXPECT_EQ(g.tree.Node("W0/s", 1) == nullptr, c.cleared) << c.statements;
    if (c.cleared) {
      // The whole frame is drawn again, from no children.
      EXPECT_EQ(g.tree.Window()->fullRedraw, 1) << c.statements;
      EXPECT_EQ(g.tree.Window()->dirty, 1) << c.statements;
    }
  }

  // A root that a window control made (its flag raised), shown in two
  // windows, is kept the same way.
  QueryGame root("  page 0\n  layerdelete path=\":W0/\"");
  ASSERT_TRUE(root.Run());
  TreeNode* w0 = root.tree.Node("W0", 1);
  root.tree.Window()->windowRoot = 1;
  g_windows[2]->rootLayer = w0;
  ASSERT_TRUE(root.Run());
  EXPECT_EQ(root.tree.Node("W0", 1), w0);
  EXPECT_EQ(w0->childCount, 0);
  EXPECT_EQ(g_windows[2]->rootLayer, w0);
  EXPECT_EQ(root.tree.Window()->windowRoot, 1);
}

TEST(LayerDeleteGame, SwapWithTheRootRenamesItAndItStaysTheRoot) {
  // The swap gives the root the leaf's name; deleted by that name it keeps
  // its node, and the window draws it.
  QueryGame g(
      "  page 0\n"
      "  imageop path=\"/\", second=\"p\", swap=1\n"
      "  page 0\n"
      "  layerdelete path=\":p/\"\n");
  ASSERT_TRUE(g.Run());
  TreeNode* w0 = g.tree.Node("W0", 1);
  g_windows[0]->rootLayer = w0;
  ASSERT_TRUE(g.Run());
  EXPECT_EQ(g.tree.Node("p", 1), w0);
  EXPECT_NE(g.tree.Node("p/W0"), nullptr);
  ASSERT_TRUE(g.Run());
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.tree.Node("p", 1), w0);
  EXPECT_EQ(w0->childCount, 0);
  EXPECT_EQ(g_windows[0]->rootLayer, w0);
}

TEST(LayerDeleteGame, GifFramesGoWithTheRecord) {
  // Under LeakSanitizer: every frame record of the table is freed.
  QueryGame g("  page 0\n  layerdelete path=\"p\"");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  LayerRecord* p = g.tree.Record("W0/p");
  ASSERT_NE(p, nullptr);
  p->gifFrames = static_cast<GifFrameRecord**>(calloc(LAYER_GIF_FRAMES, sizeof(GifFrameRecord*)));
  p->gifFrames[0] = static_cast<GifFrameRecord*>(calloc(1, sizeof(GifFrameRecord) + 16));
  p->gifFrames[LAYER_GIF_FRAMES - 1] = static_cast<GifFrameRecord*>(calloc(1, sizeof(GifFrameRecord) + 16));
  ASSERT_TRUE(g.Run());
  EXPECT_EQ(g.tree.Node("W0/p"), nullptr);
}

TEST(LayerTreeEdits, EqualZComesAfterItsSibling) {
  QueryGame g(
      "  layer path=\"s/c\", z=3\n"
      "  layerquery path=\"s/\", target=t, childname=1, n=2\n");
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  // c moved to Z 3, after b: from the top g, c, b, a.
  EXPECT_EQ(g.game->Text(1002), "c");
  TreeNode* s = g.tree.Node("W0/s", 1);
  EXPECT_EQ(NthChild(s, 1), g.tree.Node("W0/s/a"));
  EXPECT_EQ(NthChild(s, -7), g.tree.Node("W0/s/a"));
  EXPECT_EQ(NthChild(s, 4), g.tree.Node("W0/s/g", 1));
  EXPECT_EQ(NthChild(s, 5), nullptr);
}

namespace {

struct SwapTree {
  SwapTree() {
    for (const char* path : {"W0/s/", "W0/t/"}) {
      std::string p(path);
      p.pop_back();
      CreateBlankLayerImage(p.c_str(), 4, 4, 1, 1);
    }
    Leaf("W0/s/a", 1, 10);
    Leaf("W0/s/b", 2, 20);
    Leaf("W0/t/c", 3, 30);
    CreateBlankLayerImage("W0/s/g", 2, 2, 4, 1);
  }
  static void Leaf(const char* path, int64_t z, int64_t x) {
    LayerRecord* r = CreateBlankLayerImage(path, 2, 2, z, 0);
    r->x = x;
    r->x100 = x * 100;
    r->alpha = static_cast<int16_t>(x);
    r->blendMode = static_cast<uint8_t>(z);
  }
  LayerTreeFixture tree;
};

// The path of the node at `path` once it carries the name of `other`.
std::string Renamed(const std::string& path, const std::string& other) {
  return path.substr(0, path.rfind('/') + 1) + other.substr(other.rfind('/') + 1);
}

}  // namespace

TEST(LayerTreeEdits, SwapLayersExchangesNamesAndPlaces) {
  struct Case {
    const char* a;
    int32_t aMode;
    const char* b;
    int32_t bMode;
  } cases[] = {
      {"W0/s/a", 0, "W0/s/b", 0},  // leaves in one parent
      {"W0/s/a", 0, "W0/t/c", 0},  // leaves in two parents
      {"W0/s/g", 1, "W0/s/b", 0},  // a set with a leaf
  };
  for (const Case& c : cases) {
    for (int32_t mode : {0, 1, 2}) {
      SwapTree t;
      TreeNode* a = t.tree.Node(c.a, c.aMode);
      TreeNode* b = t.tree.Node(c.b, c.bMode);
      ASSERT_TRUE(a && b);
      TreeNode* pa = a->parent;
      TreeNode* pb = b->parent;
      const int64_t za = a->orderKey, zb = b->orderKey;
      auto* ra = static_cast<LayerRecord*>(a->data);
      auto* rb = static_cast<LayerRecord*>(b->data);
      const int64_t xa = ra->x, xb = rb->x;
      const int16_t alphaA = ra->alpha, alphaB = rb->alpha;
      EXPECT_EQ(SwapLayers(a, b, mode), 0);
      SCOPED_TRACE(std::string(c.a) + " <> " + c.b + " mode " + std::to_string(mode));
      // Each node stays in its parent under the other's name, with its kind.
      const std::string newA = Renamed(c.a, c.b), newB = Renamed(c.b, c.a);
      EXPECT_EQ(t.tree.Node(newB.c_str(), c.bMode), b);
      EXPECT_EQ(t.tree.Node(newA.c_str(), c.aMode), a);
      EXPECT_EQ(a->key >> 31, a->kind);
      EXPECT_EQ(b->key >> 31, b->kind);
      EXPECT_EQ(a->parent, pa);
      EXPECT_EQ(b->parent, pb);
      EXPECT_EQ(a->orderKey, zb);
      EXPECT_EQ(b->orderKey, za);
      if (c.aMode == 0) {
        // A leaf name not found through the index would leave this null.
        EXPECT_EQ(FindTreeNode(g_layerRoot, newA.c_str(), 0), a);
      }
      EXPECT_EQ(ra->x, mode ? xb : xa);
      EXPECT_EQ(rb->x100, (mode ? xa : xb) * 100);
      EXPECT_EQ(ra->alpha, mode == 2 ? alphaB : alphaA);
      EXPECT_EQ(rb->alpha, mode == 2 ? alphaA : alphaB);
    }
  }
}

TEST(LayerTreeEdits, SwapWithItselfAndZEdits) {
  SwapTree t;
  TreeNode* a = t.tree.Node("W0/s/a");
  TreeNode* b = t.tree.Node("W0/s/b");
  EXPECT_EQ(SwapLayers(a, a, 2), 0);
  EXPECT_STREQ(a->name, "a");
  EXPECT_EQ(t.tree.Node("W0/s/a"), a);
  EXPECT_EQ(static_cast<LayerRecord*>(a->data)->x, 10);

  EXPECT_EQ(SwapLayerZ(a, nullptr), 0);
  EXPECT_EQ(SwapLayerZ(a, b), 1);
  EXPECT_EQ(a->orderKey, 2);
  EXPECT_EQ(b->orderKey, 1);
  EXPECT_EQ(a->parent->firstChild, b);
  EXPECT_EQ(SetLayerZ(g_layerRoot, 3), 0);
  EXPECT_EQ(g_layerRoot->orderKey, 0);
}
