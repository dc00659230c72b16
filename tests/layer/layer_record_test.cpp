// Layer records and dirty rectangles without a script: defaults, sharing,
// image blocks and the marking of changed areas up to the window root.
#include <gtest/gtest.h>

#include <cstring>

#include "app/startup.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/window_records.h"
#include "platform/text.h"
#include "script/runner.h"
#include "support/layer_fixture.h"
#include "support/test_platform.h"

namespace {

// The value SetDirtyRect writes into all four sides of a rectangle it refuses; the
// ClampRefuseAndUnion cases compare against it.
constexpr int64_t R = DIRTY_RECT_REFUSED;

// Compares all four edges one by one, so a rectangle that differs only in its bottom edge still
// counts as different.
bool SameRect(const LayerRect& a, const LayerRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Formats a rectangle as "left,top,right,bottom" for failure messages.
std::string Show(const LayerRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A leaf under `parent` with a default record of the given size at (x, y).
TreeNode* AddLeaf(const char* path, int32_t w, int32_t h, int64_t x, int64_t y) {
  // GetLayerRecord on the new leaf gives it a default record, as DefaultsAndSharing checks. Size
  // and position are then written straight into that record, so each test decides the area that
  // dirty marking works from.
  TreeNode* node = CreateTreeNode(g_layerRoot, path, TREE_LEAF, 1);
  LayerRecord* rec = GetLayerRecord(node);
  rec->width = w;
  rec->height = h;
  rec->x = x;
  rec->y = y;
  return node;
}

}  // namespace

// A fresh leaf has no record until GetLayerRecord makes one. The record is hung on node->data with
// a refCount of 1.
TEST(LayerRecord, DefaultsAndSharing) {
  FakePlatform fake;
  LayerTreeFixture tree;
  TreeNode* a = CreateTreeNode(g_layerRoot, "W0/a", TREE_LEAF, 1);
  TreeNode* b = CreateTreeNode(g_layerRoot, "W0/b", TREE_LEAF, 2);
  LayerRecord* rec = GetLayerRecord(a);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(a->data, rec);
  EXPECT_EQ(rec->refCount, 1u);
  EXPECT_EQ(rec->visible, 1);
  EXPECT_EQ(rec->alpha, 256);
  EXPECT_EQ(rec->maskProgress, 256);
  // The four sizes are checked as one product, which is 1 when each of them defaults to 1.
  EXPECT_EQ(rec->width * rec->height * rec->logicalWidth * rec->logicalHeight, 1);
  EXPECT_EQ(rec->scaleX, 10000);
  EXPECT_EQ(rec->scaleY, 10000);
  EXPECT_EQ(rec->toneLevel, 128);
  EXPECT_EQ(rec->toneColor, 0x808080);
  EXPECT_EQ(rec->pixels, nullptr);
  // Both paths are non-null empty strings rather than null, so code can read them or copy into
  // them; InvalidateLayerSetTakesTheDrawnChildren copies a mask path into maskPath.
  ASSERT_NE(rec->maskPath, nullptr);
  ASSERT_NE(rec->secondPath, nullptr);
  EXPECT_STREQ(rec->maskPath, "");
  EXPECT_STREQ(rec->secondPath, "");

  // ShareNodeData hangs the same record on b, raises the count from 1 to 2 and returns the record.
  EXPECT_EQ(ShareNodeData(b, rec), rec);
  EXPECT_EQ(b->data, rec);
  EXPECT_EQ(rec->refCount, 2u);
  // Null on either side changes nothing.
  LinkNodeData(b, nullptr);
  LinkNodeData(nullptr, rec);
  // A null node gets nothing, and the count stays at 2 after all three null calls.
  EXPECT_EQ(ShareNodeData(nullptr, rec), nullptr);
  EXPECT_EQ(rec->refCount, 2u);
  EXPECT_EQ(GetLayerRecord(nullptr), nullptr);
  EXPECT_TRUE(fake.errors.empty());
}

// Widths up to 8192 are made, and 8193 is refused with 100010 and one message box. Negative sizes
// and a height of 0x7fffffff are refused with 104030 and no box. A 0x0 block is still made.
TEST(LayerRecord, ImageBlockSizes) {
  FakePlatform fake;
  struct Case {
    int32_t width, height;
    bool made;
    uint32_t error;
    size_t boxes;
  } cases[] = {
      {1, 1, true, 0, 0},
      {8192, 2, true, 0, 0},
      {8193, 1, false, 100010, 1},
      {-1, 5, false, 104030, 0},
      {5, -1, false, 104030, 0},
      {8192, 0x7fffffff, false, 104030, 0},
      {0, 0, true, 0, 0},
  };
  for (const Case& c : cases) {
    fake.errors.clear();
    fake.boxes.clear();
    // A null old block makes each call allocate a fresh block.
    uint8_t* block = ResizeLayerImageBlock(nullptr, c.width, c.height, "img");
    EXPECT_EQ(block != nullptr, c.made) << c.width << "x" << c.height;
    if (block) {
      // The whole block is writable: rows, one spare row and 4 bytes.
      memset(block, 0xAB, static_cast<size_t>(c.width) * 4 * c.height + static_cast<size_t>(c.width) * 4 + 4);
      // The caller owns the block and releases it with free.
      free(block);
    }
    if (c.error) {
      ASSERT_EQ(fake.errors.size(), 1u) << c.width << "x" << c.height;
      EXPECT_EQ(fake.errors[0].number, c.error);
    }
    // The box count is checked in every case, including the successful ones, where it must be
    // zero.
    EXPECT_EQ(fake.boxes.size(), c.boxes);
  }
}

// An image that cannot be made is named in the report: the file or layer it
// is for, or, when no file gives it (a window's frame, an operation's
// result), its size; never an empty file name.
TEST(LayerRecord, AnImageThatCannotBeMadeIsNamed) {
  FakePlatform fake;
  struct Case {
    const char* name;
    std::string says;  // CP932
  } cases[] = {
      {"pic.png", "[pic.png]"},
      {"", " 8 x 300000000 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.errors.clear();
    // 8 x 300000000 pixels at 4 bytes each is 9.6e9 bytes. Each of the two allocators reports its
    // own refusal, which is why two errors are expected.
    EXPECT_EQ(ResizeLayerImageBlock(nullptr, 8, 300000000, c.name), nullptr);
    EXPECT_EQ(NewZeroedLayerImageBlock(8, 300000000, c.name), nullptr);
    ASSERT_EQ(fake.errors.size(), 2u);
    for (const RecordedError& e : fake.errors) {
      EXPECT_EQ(e.number, 104030u);
      EXPECT_NE(e.message.find(c.says), std::string::npos) << Cp932ToUtf8Lossy(e.message);
      EXPECT_EQ(e.message.find("[]"), std::string::npos) << Cp932ToUtf8Lossy(e.message);
    }
  }
}

// A toned copy and its frame number are planted first, so the test can see that a pixel
// replacement clears them.
TEST(LayerRecord, ReplacedPixelsAndEmptyImage) {
  FakePlatform fake;
  LayerTreeFixture tree;
  TreeNode* a = AddLeaf("W0/a", 1, 1, 0, 0);
  auto* rec = static_cast<LayerRecord*>(a->data);
  rec->tonedCopy = static_cast<uint8_t*>(malloc(16));
  rec->tonedCopyFrame = 7;
  uint8_t* block = ResizeLayerImageBlock(nullptr, 3, 2, "x");
  // The new block becomes both the pixels and the allocation, and the logical size follows the
  // given 3x2.
  ReplaceLayerPixels(rec, block, 3, 2);
  EXPECT_EQ(rec->pixels, block);
  EXPECT_EQ(rec->allocation, block);
  EXPECT_EQ(rec->tonedCopy, nullptr);
  EXPECT_EQ(rec->tonedCopyFrame, 0u);
  EXPECT_EQ(rec->logicalWidth, 3);
  EXPECT_EQ(rec->logicalHeight, 2);

  rec->hasAlpha = 1;
  rec->decodeBusy = 1;
  // An empty image is 1x1 and clears hasAlpha and decodeBusy, whatever they held before.
  ASSERT_EQ(MakeEmptyLayerImage(rec), 0);
  EXPECT_EQ(rec->width, 1);
  EXPECT_EQ(rec->height, 1);
  EXPECT_EQ(rec->logicalWidth, 1);
  EXPECT_EQ(rec->hasAlpha, 0);
  EXPECT_EQ(rec->decodeBusy, 0);
  EXPECT_EQ(PixelAt(rec, 0, 0), LAYER_TRANSPARENT_FILL);
  // Loading an empty path returns 0, and a null record is refused with -1.
  EXPECT_EQ(LoadLayerImage(rec, "", 0), 0);
  EXPECT_EQ(MakeEmptyLayerImage(nullptr), -1);
}

// CreateBlankLayerImage makes a group node whose orderKey is the fourth argument, here 4. The node
// gets zeroed pixels and is marked for a full redraw.
TEST(LayerRecord, BlankLayerSetIsDirtyWhole) {
  FakePlatform fake;
  LayerTreeFixture tree(64, 48);
  tree.ClearDirty();
  LayerRecord* s = CreateBlankLayerImage("W0/s", 8, 6, 4, 1);
  ASSERT_NE(s, nullptr);
  TreeNode* node = tree.Node("W0/s", 1);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->orderKey, 4);
  EXPECT_EQ(node->kind, TREE_GROUP);
  EXPECT_EQ(s->logicalWidth, 8);
  EXPECT_EQ(s->fullRedraw, 1);
  // Edges are inclusive: 8 wide and 6 high give right 7 and bottom 5.
  EXPECT_TRUE(SameRect(s->dirtyRect, {0, 0, 7, 5})) << Show(s->dirtyRect);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 8; ++x) ASSERT_EQ(PixelAt(s, x, y), 0u);
  // The window root took the set's area at its position (0, 0).
  EXPECT_EQ(tree.Window()->dirty, 1);
  EXPECT_TRUE(SameRect(tree.Window()->dirtyRect, {0, 0, 7, 5})) << Show(tree.Window()->dirtyRect);
}

// The record is 10x10 at (0, 0), so rectangles are clamped to 0..9. In case 1, the first rectangle
// clamps to 0,0,3,3, then the union with 2,2,9,9 gives 0,0,9,9. In cases 3 and 4, the second
// rectangle lies wholly right of column 9 or left of column 0: it is refused with -1 and the
// stored rectangle is left as it was.
TEST(DirtyRect, ClampRefuseAndUnion) {
  FakePlatform fake;
  LayerTreeFixture tree;
  TreeNode* a = AddLeaf("W0/a", 10, 10, 0, 0);
  auto* rec = static_cast<LayerRecord*>(a->data);
  struct Case {
    LayerRect first;   // set on a clean record
    LayerRect second;  // then this one
    LayerRect stored;  // the record's rectangle afterwards
    int32_t secondResult;
  } cases[] = {
      {{-5, -5, 3, 3}, {2, 2, 20, 20}, {0, 0, 9, 9}, 0},
      {{0, 0, 1, 1}, {8, 8, 9, 9}, {0, 0, 9, 9}, 0},
      {{4, 4, 5, 5}, {10, 0, 12, 3}, {4, 4, 5, 5}, -1},
      {{4, 4, 5, 5}, {0, 0, -1, 3}, {4, 4, 5, 5}, -1},
      {{1, 2, 3, 4}, {2, 3, 2, 3}, {1, 2, 3, 4}, 0},
  };
  for (const Case& c : cases) {
    // Each case starts from a clean record, so the first call begins a new rectangle instead of
    // joining the previous case's one.
    rec->dirty = 0;
    rec->dirtyRectValid = 0;
    rec->dirtyCounters[0] = 0;
    // These are local copies because SetDirtyRect writes the refusal marker back into a rectangle
    // it refuses.
    LayerRect first = c.first, second = c.second;
    EXPECT_EQ(SetDirtyRect(a, first), 0);
    EXPECT_EQ(rec->dirtyCounters[0], 1u);
    EXPECT_EQ(SetDirtyRect(a, second), c.secondResult);
    if (c.secondResult < 0) {
      EXPECT_TRUE(SameRect(second, {R, R, R, R})) << Show(second);
    }
    EXPECT_TRUE(SameRect(rec->dirtyRect, c.stored)) << Show(rec->dirtyRect) << " wanted " << Show(c.stored);
    EXPECT_EQ(rec->dirty, 1);
    EXPECT_EQ(rec->dirtyCounters[0], 1u) << "a union starts no fresh rectangle";
  }
  // A sizeless record takes any rectangle as it is.
  rec->width = 0;
  rec->dirtyRectValid = 0;
  LayerRect wide{-50, -50, 100, 100};
  EXPECT_EQ(SetDirtyRect(a, wide), 0);
  EXPECT_TRUE(SameRect(rec->dirtyRect, {-50, -50, 100, 100}));
  EXPECT_EQ(SetDirtyRect(nullptr, wide), -1);
}

// The set is 20x20 at (10, 10) and the leaf is 4x4 at (leafX, 5). At leafX 5 the set takes 5..8,
// and the window takes that area shifted by 10. At leafX 18 the leaf's right edge of 21 is cut to
// the set's column 19. Leaves wholly outside the set, including those at the INT64 extremes, must
// mark nothing at either level.
TEST(DirtyRect, MarkLayerDirtyWalksToTheWindowRoot) {
  FakePlatform fake;
  struct Case {
    int64_t leafX;
    LayerRect inSet;     // the set's rectangle afterwards (valid only when setDirty)
    bool setDirty;
    LayerRect inWindow;  // the window's rectangle
    bool windowDirty;
  } cases[] = {
      {5, {5, 5, 8, 8}, true, {15, 15, 18, 18}, true},
      {18, {18, 5, 19, 8}, true, {28, 15, 29, 18}, true},
      {100, {}, false, {}, false},
      {INT64_MAX, {}, false, {}, false},
      {INT64_MIN, {}, false, {}, false},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case keeps earlier marks out of the union.
    LayerTreeFixture tree(64, 48);
    CreateBlankLayerImage("W0/s", 20, 20, 1, 1);
    LayerRecord* set = tree.Record("W0/s", 1);
    set->x = 10;
    set->y = 10;
    TreeNode* leaf = AddLeaf("W0/s/a", 4, 4, c.leafX, 5);
    // CreateBlankLayerImage marks the set dirty as a whole, so that mark is cleared before
    // MarkLayerDirty is tested.
    tree.ClearDirty();
    EXPECT_EQ(MarkLayerDirty(leaf), 0);
    // Only the ancestors take the area.
    EXPECT_EQ(static_cast<LayerRecord*>(leaf->data)->dirty, 0) << "its own record is not marked";
    EXPECT_EQ(set->dirty, c.setDirty ? 1 : 0) << c.leafX;
    if (c.setDirty) {
      EXPECT_TRUE(SameRect(set->dirtyRect, c.inSet)) << Show(set->dirtyRect);
    }
    EXPECT_EQ(tree.Window()->dirty, c.windowDirty ? 1 : 0) << c.leafX;
    if (c.windowDirty) {
      EXPECT_TRUE(SameRect(tree.Window()->dirtyRect, c.inWindow)) << Show(tree.Window()->dirtyRect);
    }
  }
  EXPECT_EQ(MarkLayerDirty(nullptr), -1);
}

// The set is at (3, 2). Only "shown" (1..2) and "far" (10..11, 12..13) count, so the set takes
// {1,1,11,13} and the window takes it shifted to {4,3,14,15}. Children that are hidden, fully
// transparent, masked at progress 0 or attached as textures add nothing.
TEST(DirtyRect, InvalidateLayerSetTakesTheDrawnChildren) {
  FakePlatform fake;
  LayerTreeFixture tree(64, 48);
  CreateBlankLayerImage("W0/s", 40, 40, 1, 1);
  LayerRecord* set = tree.Record("W0/s", 1);
  set->x = 3;
  set->y = 2;
  AddLeaf("W0/s/shown", 2, 2, 1, 1);
  auto* hidden = static_cast<LayerRecord*>(AddLeaf("W0/s/hidden", 2, 2, 30, 30)->data);
  hidden->visible = 0;
  auto* clear = static_cast<LayerRecord*>(AddLeaf("W0/s/clear", 2, 2, 31, 31)->data);
  clear->alpha = 0;
  auto* masked = static_cast<LayerRecord*>(AddLeaf("W0/s/masked", 2, 2, 32, 32)->data);
  strcpy(masked->maskPath, "W0/m");
  masked->maskProgress = 0;
  auto* gpu = static_cast<LayerRecord*>(AddLeaf("W0/s/gpu", 2, 2, 33, 33)->data);
  gpu->attachKind = LAYER_ATTACH_TEXTURES;
  auto* far = static_cast<LayerRecord*>(AddLeaf("W0/s/far", 2, 2, 10, 12)->data);
  (void)far;
  tree.ClearDirty();
  ASSERT_EQ(InvalidateLayerSet(tree.Node("W0/s", 1)), 0);
  EXPECT_TRUE(SameRect(set->dirtyRect, {1, 1, 11, 13})) << Show(set->dirtyRect);
  EXPECT_TRUE(SameRect(tree.Window()->dirtyRect, {4, 3, 14, 15})) << Show(tree.Window()->dirtyRect);
  EXPECT_EQ(InvalidateLayerSet(nullptr), -1);
}

TEST(LayerTree, SetLayerZResorts) {
  FakePlatform fake;
  LayerTreeFixture tree;
  TreeNode* a = AddLeaf("W0/a", 1, 1, 0, 0);
  TreeNode* b = AddLeaf("W0/b", 1, 1, 0, 0);
  TreeNode* w = tree.Node("W0", 1);
  EXPECT_EQ(w->firstChild, a);
  // SetLayerZ returns 1 when it moves a node, and the parent's child order follows the new key.
  EXPECT_EQ(SetLayerZ(a, 1), 1);
  EXPECT_EQ(w->firstChild, b) << "equal keys: the moved node goes last";
  EXPECT_EQ(SetLayerZ(a, -5), 1);
  EXPECT_EQ(w->firstChild, a);
  EXPECT_EQ(a->orderKey, -5);
  EXPECT_EQ(w->childCount, 2);
  // A null node and the layer root are both refused with 0.
  EXPECT_EQ(SetLayerZ(nullptr, 1), 0);
  EXPECT_EQ(SetLayerZ(g_layerRoot, 1), 0);
}

TEST(LayerTree, StartUpMakesTheWindowRootLayerSet) {
  FakePlatform fake;
  // Window 0 is sized before CreateInitialObjects, so the root record and W0 both take 32x24.
  ASSERT_EQ(CreateWindowRecords(), 0);
  g_windows[0]->width = 32;
  g_windows[0]->height = 24;
  CreateInitialObjects();
  ASSERT_NE(g_layerRoot, nullptr);
  EXPECT_STREQ(g_layerPath, "W0");
  auto* root = static_cast<LayerRecord*>(g_layerRoot->data);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->width, 32);
  EXPECT_EQ(root->logicalHeight, 24);
  TreeNode* w0 = FindTreeNode(g_layerRoot, "W0", 1);
  ASSERT_NE(w0, nullptr);
  EXPECT_EQ(w0->orderKey, 1);
  auto* rec = static_cast<LayerRecord*>(w0->data);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->width, 32);
  EXPECT_EQ(rec->height, 24);
  EXPECT_EQ(rec->refCount, 1u);
  ASSERT_NE(rec->pixels, nullptr);
  EXPECT_EQ(PixelAt(rec, 31, 23), 0u);
  EXPECT_EQ(rec->fullRedraw, 1);
  EXPECT_EQ(rec->dirty, 1);
  // W0 starts fully dirty over its inclusive area of 31 by 23.
  EXPECT_TRUE(SameRect(rec->dirtyRect, {0, 0, 31, 23})) << Show(rec->dirtyRect);
  EXPECT_EQ(g_windows[0]->rootLayer, w0) << "window 0 shows W0";
  EXPECT_TRUE(IsWindowRootLayer(w0));
  EXPECT_TRUE(fake.errors.empty());

  // Start-up raises no window-root flag, yet a deletion that frees W0
  // leaves window 0 without a root rather than with a freed node.
  AddLeaf("W0/a", 2, 2, 0, 0);
  // The deletion removes W0 itself, not only its leaf.
  DeleteLayerChildren(w0);
  EXPECT_EQ(g_windows[0]->rootLayer, nullptr);
  EXPECT_EQ(FindTreeNode(g_layerRoot, "W0", 1), nullptr);
  // Teardown frees the layer tree, the task tree and the window records. g_taskRoot is nulled so
  // that no later test sees the freed tree.
  FreeLayerTree();
  FreeTaskSubtree(g_taskRoot);
  g_taskRoot = nullptr;
  FreeWindowRecords();
}
