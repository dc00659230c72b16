/*
 * Builds random layer trees under one window and checks that an incremental redraw equals a full
 * redraw. The scene works through the compositor's globals: the constructor sets g_layerRoot and
 * window 0, and the destructor frees and clears them. Build and Edit take every decision from a
 * SceneChoices, so a seed or a byte string rebuilds the same scene. Build adds sets, then masks,
 * then leaves. Edit makes one change and marks it dirty. Frame or FrameMatchesWhole then draws
 * window 0 and resets the dirty bookkeeping for the next edit.
 */
#include "scene_gen.h"

#include <cstdlib>
#include <cstring>

#include "app/mainloop.h"
#include "core/settings.h"
#include "core/tree.h"
#include "display/window.h"
#include "layer/blend.h"
#include "layer/compositor.h"
#include "layer/dirty.h"
#include "layer/kernels.h"
#include "layer/layer.h"

namespace {

// The static's initialization runs the lambda once per process, however many scenes are made. The
// SSE flags are set before InitPixelKernels is called.
void EnsureTables() {
  static const bool done = [] {
    InstallBlendTables();
    g_allowSse = 1;
    g_allowSse2 = 1;
    InitPixelKernels();
    return true;
  }();
  (void)done;
}

// A null node gives a null record, so callers on an optional node need no separate check.
LayerRecord* RecordOf(TreeNode* n) { return n ? static_cast<LayerRecord*>(n->data) : nullptr; }

// Children are freed first, and nextSibling is read before each child is freed. A record under a
// parent is reference counted and handed to FreeLayerRecord at zero. The root has no parent; its
// record came from calloc in the constructor and goes back through free.
void FreeSubtree(TreeNode* node) {
  for (TreeNode* c = node->firstChild; c;) {
    TreeNode* next = c->nextSibling;
    FreeSubtree(c);
    c = next;
  }
  auto* rec = RecordOf(node);
  if (rec && node->parent) {
    if (--rec->refCount == 0) FreeLayerRecord(rec);
  } else {
    free(rec);
  }
  FreeTreeNode(node);
}

// "parent/<prefix><n>", built without string concatenation (GCC 12 warns
// falsely on it at -O3).
std::string ChildPath(const std::string& parent, const char* prefix, int32_t n) {
  // Paths longer than the buffer are cut short by snprintf rather than overrun it.
  char buf[256];
  snprintf(buf, sizeof buf, "%s/%s%d", parent.c_str(), prefix, n);
  return buf;
}

// Walks from the node up to g_layerRoot, excluded, and puts each name in front of the path so far.
// For a set s1 under W0: "s1", then "W0/s1". Names are not NUL-terminated, so each is printed with
// its nameLength as the precision.
std::string PathOf(TreeNode* node) {
  std::string path;
  for (TreeNode* p = node; p && p != g_layerRoot; p = p->parent) {
    char buf[256];
    snprintf(buf, sizeof buf, path.empty() ? "%.*s%s" : "%.*s/%s", static_cast<int>(p->nameLength), p->name,
             path.c_str());
    path = buf;
  }
  return path;
}

// The first child of the tree root is the window's set "W0", the tree the frame functions are
// handed.
TreeNode* FirstWindowRoot() { return g_layerRoot ? g_layerRoot->firstChild : nullptr; }

// Repeated entries make those values likelier. For example, 256 is 3 of the 7 alphas, and 128 is 3
// of the 7 levels.
const int16_t kAlphas[] = {0, 64, 128, 200, 256, 256, 256};
const int32_t kTones[] = {0x808080, 0x808080, 0x808080, 0xFF0000, 0x204080, 0x00FF80};
const int32_t kLevels[] = {128, 128, 128, 0, 64, 200, 256};
const int16_t kProgress[] = {0, 64, 128, 200, 256};
const int16_t kSlopes[] = {256, 256, 64, 16, 300};

}  // namespace

// For n of 0 or 1 the answer is 0 and no byte or engine draw is used up. From bytes, each choice
// takes one byte modulo n: byte 200 for Below(3) gives 2. A choice above 256 can only reach
// 0..255. Past the end of the input every answer is 0.
uint32_t SceneChoices::Below(uint32_t n) {
  if (n <= 1) return 0;
  if (random) return static_cast<uint32_t>(rng() % n);
  if (pos >= size) return 0;
  return data[pos++] % n;
}

// The root node and its record are zeroed allocations made here, not through
// CreateBlankLayerImage. The window records must exist before g_windows[0] is filled, and sets[0]
// is the node for "W0".
CompositorScene::CompositorScene(int32_t w, int32_t h) : width(w), height(h) {
  EnsureTables();
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  snprintf(g_layerPath, sizeof g_layerPath, "W0");
  CreateBlankLayerImage("W0", w, h, 1, 1);
  sets.push_back(FindTreeNode(g_layerRoot, "W0", 1));
  CreateWindowRecords();
  WindowRecord* win = g_windows[0];
  win->width = w;
  win->height = h;
  win->shown = 1;
  win->rootLayer = sets[0];
  ReallocWindowImage(0, w, h);
  g_frameCounter = 0;
}

// The frame image is freed before FreeWindowRecords, while g_windows[0] can still be read. The
// tree goes last, and the root is cleared.
CompositorScene::~CompositorScene() {
  if (g_windows[0] && g_windows[0]->frameImage) {
    free(g_windows[0]->frameImage->allocation);
    free(g_windows[0]->frameImage);
    g_windows[0]->frameImage = nullptr;
  }
  FreeWindowRecords();
  if (g_layerRoot) FreeSubtree(g_layerRoot);
  g_layerRoot = nullptr;
}

LayerRecord* CompositorScene::Root() const { return RecordOf(sets[0]); }

// Copies the root set's width x height pixels, four bytes each, so later drawing cannot change the
// result.
std::vector<uint32_t> CompositorScene::FramePixels() const {
  const LayerRecord* r = Root();
  std::vector<uint32_t> out(static_cast<size_t>(r->width) * r->height);
  memcpy(out.data(), r->pixels, out.size() * 4);
  return out;
}

// If the layer cannot be made, nothing is recorded. The node is found again by path because the
// call returns only the record. Move marks the new set's area at its final position.
LayerRecord* CompositorScene::AddSet(const std::string& path, int32_t w, int32_t h, int64_t x, int64_t y, int64_t z) {
  LayerRecord* rec = CreateBlankLayerImage(path.c_str(), w, h, z, 1);
  if (!rec) return nullptr;
  TreeNode* node = FindTreeNode(g_layerRoot, path.c_str(), 1);
  sets.push_back(node);
  Move(node, x, y);
  return rec;
}

LayerRecord* CompositorScene::AddLeaf(const std::string& path, int32_t w, int32_t h, int64_t x, int64_t y, int64_t z,
                                      uint32_t colour) {
  LayerRecord* rec = CreateBlankLayerImage(path.c_str(), w, h, z, 0);
  if (!rec) return nullptr;
  // Each pixel gets the colour's four bytes in memory order.
  for (int32_t i = 0; i < w * h; i++) memcpy(rec->pixels + static_cast<size_t>(i) * 4, &colour, 4);
  TreeNode* node = FindTreeNode(g_layerRoot, path.c_str(), 0);
  leaves.push_back(node);
  Move(node, x, y);
  return rec;
}

// A set's area is invalidated through InvalidateLayerSet and a leaf's is marked through
// MarkLayerDirty.
void CompositorScene::Mark(TreeNode* node) {
  if (node->kind == TREE_GROUP) InvalidateLayerSet(node);
  else MarkLayerDirty(node);
}

// Marking before and after the move redraws both the area left and the area taken.
void CompositorScene::Move(TreeNode* node, int64_t x, int64_t y) {
  LayerRecord* rec = RecordOf(node);
  Mark(node);
  rec->x = x;
  rec->y = y;
  Mark(node);
}

void CompositorScene::Build(SceneChoices& c) {
  const int32_t setCount = c.Between(0, 4);
  for (int32_t i = 0; i < setCount; i++) {
    TreeNode* parent = sets[c.Below(static_cast<uint32_t>(sets.size()))];
    int32_t depth = 0;
    // Depth counts steps up to W0, which has depth 0. A parent at depth 3 or more is replaced by
    // W0, so a new set is never deeper than 3. For example, W0/s0/s1/s2 has depth 3, so the new
    // set goes under W0.
    for (TreeNode* p = parent; p->parent != g_layerRoot; p = p->parent) depth++;
    if (depth >= 3) parent = sets[0];
    const std::string parentPath = PathOf(parent);
    // One set in three gets size 0 x 0. The others range from 4 to the frame size plus 4.
    const bool sizeless = c.Below(3) == 0;
    int32_t w = sizeless ? 0 : c.Between(4, width + 4), h = sizeless ? 0 : c.Between(4, height + 4);
    // Choices are taken one statement at a time: the order in which a call's
    // arguments are evaluated differs between compilers, and a seed or a
    // fuzzer input must build the same scene with each.
    const int32_t x = c.Between(-6, width - 2);
    const int32_t y = c.Between(-6, height - 2);
    const int32_t z = c.Between(0, 9);
    // serial numbers every set, mask and leaf, so no two paths repeat.
    AddSet(ChildPath(parentPath, "s", serial++), w, h, x, y, z);
  }
  // Mask layers: hidden leaves the masked layers name.
  const int32_t maskCount = c.Between(0, 2);
  // Masks sit directly under W0 and are kept in neither sets nor leaves. maskNames holds only
  // "m<n>", the form a leaf's maskPath takes.
  for (int32_t i = 0; i < maskCount; i++) {
    const int32_t number = serial++;
    char name[32];
    snprintf(name, sizeof name, "m%d", number);
    const int32_t w = c.Between(2, 10), h = c.Between(2, 10);
    LayerRecord* m = CreateBlankLayerImage(ChildPath("W0", "m", number).c_str(), w, h, 0, 0);
    // A failed mask still uses up its serial number but records no name.
    if (!m) continue;
    // Every byte of the mask, alpha included, is a separate choice.
    for (int32_t p = 0; p < w * h * 4; p++) m->pixels[p] = static_cast<uint8_t>(c.Below(256));
    m->visible = 0;
    maskNames.push_back(name);
  }
  const int32_t leafCount = c.Between(1, 7);
  for (int32_t i = 0; i < leafCount; i++) {
    TreeNode* parent = sets[c.Below(static_cast<uint32_t>(sets.size()))];
    const std::string parentPath = PathOf(parent);
    int32_t w = c.Between(1, 12), h = c.Between(1, 12);
    // A masked leaf takes its mask's size (or, now and then, another one).
    std::string mask;
    // Only when a mask exists, and then one leaf in three.
    if (!maskNames.empty() && c.Below(3) == 0) {
      mask = maskNames[c.Below(static_cast<uint32_t>(maskNames.size()))];
      char maskPath[64];
      snprintf(maskPath, sizeof maskPath, "W0/%s", mask.c_str());
      TreeNode* mn = FindTreeNode(g_layerRoot, maskPath, 0);
      if (mn) {
        w = RecordOf(mn)->width;
        h = RecordOf(mn)->height;
      }
    }
    uint32_t colour = 0;
    // Four choices, low byte first, build the colour.
    for (int32_t shift = 0; shift < 32; shift += 8) colour |= static_cast<uint32_t>(c.Below(256)) << shift;
    // Leaves may reach 2 pixels past the right and bottom edges and start 6 before the left and
    // top.
    const int32_t x = c.Between(-6, width + 2);
    const int32_t y = c.Between(-6, height + 2);
    const int32_t z = c.Between(0, 9);
    LayerRecord* rec = AddLeaf(ChildPath(parentPath, "a", serial++), w, h, x, y, z, colour);
    if (!rec) continue;
    // Varied pixels, so that any misplaced source offset shows.
    for (int32_t p = 0; p < w * h; p++) {
      // About one pixel in four gets one of its four bytes replaced.
      if (c.Below(4) != 0) continue;
      const uint32_t byte = c.Below(4);
      rec->pixels[p * 4 + byte] = static_cast<uint8_t>(c.Below(256));
    }
    rec->hasAlpha = static_cast<uint8_t>(c.Below(2));
    // The mode is nonzero only after a one-in-three choice, and even then Below may pick 0.
    rec->blendMode = static_cast<uint8_t>(c.Below(3) == 0 ? c.Below(BLEND_MODE_COUNT) : 0);
    rec->alpha = kAlphas[c.Below(std::size(kAlphas))];
    rec->toneColor = kTones[c.Below(std::size(kTones))];
    rec->toneLevel = kLevels[c.Below(std::size(kLevels))];
    if (!mask.empty()) {
      // The mask name is copied with snprintf, which cuts it short at LAYER_PATH_MAX.
      snprintf(rec->maskPath, LAYER_PATH_MAX, "%s", mask.c_str());
      rec->maskProgress = kProgress[c.Below(std::size(kProgress))];
      rec->maskSlope = kSlopes[c.Below(std::size(kSlopes))];
    }
    // The leaf is marked after all its properties are set, so the area drawn reflects its final
    // state.
    MarkLayerDirty(leaves.back());
  }
}

void CompositorScene::Edit(SceneChoices& c) {
  // Kind 0 without any set besides W0 falls through to a leaf edit, and the switch sends it to the
  // default visibility change, like kind 8.
  const uint32_t kind = c.Below(9);
  if (kind == 0 && sets.size() > 1) {
    // Move a set.
    TreeNode* s = sets[1 + c.Below(static_cast<uint32_t>(sets.size() - 1))];
    const int32_t dx = c.Between(-4, 4);
    const int32_t dy = c.Between(-4, 4);
    Move(s, RecordOf(s)->x + dx, RecordOf(s)->y + dy);
    return;
  }
  // With no leaves, kinds 1 to 8 make no edit.
  if (leaves.empty()) return;
  TreeNode* leaf = leaves[c.Below(static_cast<uint32_t>(leaves.size()))];
  LayerRecord* r = RecordOf(leaf);
  switch (kind) {
    case 1: {
      const int32_t dx = c.Between(-5, 5);
      const int32_t dy = c.Between(-5, 5);
      Move(leaf, r->x + dx, r->y + dy);
      break;
    }
    case 2:
      r->alpha = kAlphas[c.Below(std::size(kAlphas))];
      MarkLayerDirty(leaf);
      break;
    case 3:
      // A pending change, applied at the start of the frame's drawing.
      if (c.Below(2)) {
        // Unlike the other cases, this one calls no marking function here.
        r->pendingVisible = static_cast<uint8_t>(c.Below(2));
        r->pendingVisibleFlag = 1;
      } else {
        r->pendingAlpha = kAlphas[c.Below(std::size(kAlphas))];
        r->pendingAlphaFlag = 1;
      }
      break;
    case 4:
      r->toneColor = kTones[c.Below(std::size(kTones))];
      r->toneLevel = kLevels[c.Below(std::size(kLevels))];
      MarkLayerDirty(leaf);
      break;
    case 5: {
      // New pixels in part of the image.
      const int32_t x0 = c.Between(0, r->width - 1), y0 = c.Between(0, r->height - 1);
      const uint8_t v = static_cast<uint8_t>(c.Below(256));
      for (int32_t y = y0; y < r->height; y++) {
        for (int32_t x = x0; x < r->width; x++) r->pixels[(y * r->width + x) * 4 + 1] = v;
      }
      MarkLayerDirty(leaf);
      break;
    }
    case 6:
      // Marking before and after the z change covers the area under both stacking orders.
      MarkLayerDirty(leaf);
      SetLayerZ(leaf, c.Between(0, 9));
      MarkLayerDirty(leaf);
      break;
    case 7:
      r->blendMode = static_cast<uint8_t>(c.Below(BLEND_MODE_COUNT));
      // Mask progress changes only on a leaf that names a mask.
      if (r->maskPath[0]) r->maskProgress = kProgress[c.Below(std::size(kProgress))];
      MarkLayerDirty(leaf);
      break;
    default:
      r->visible = static_cast<uint8_t>(c.Below(2));
      MarkLayerDirty(leaf);
      break;
  }
}

// Pending changes go in before drawing. Dirty areas are reset only after window 0 is drawn.
void CompositorScene::Frame() {
  ApplyPendingLayerChanges(FirstWindowRoot());
  DrawWindowFrame(0);
  ResetDirtyRects(FirstWindowRoot());
  g_frameCounter++;
}

// Pending changes are applied once, so both drawings see the same tree. The incremental picture is
// copied before the whole root is marked and drawn again. Dirty areas are reset only after both
// draws. The result is a pixel index, row * width + column.
int64_t CompositorScene::FrameMatchesWhole() {
  ApplyPendingLayerChanges(FirstWindowRoot());
  DrawWindowFrame(0);
  const std::vector<uint32_t> incremental = FramePixels();
  LayerRecord* root = Root();
  MarkWholeImageDirty(root);
  root->dirty = 1;
  DrawWindowFrame(0);
  const std::vector<uint32_t> whole = FramePixels();
  ResetDirtyRects(FirstWindowRoot());
  g_frameCounter++;
  for (size_t i = 0; i < whole.size(); i++) {
    if (whole[i] != incremental[i]) return static_cast<int64_t>(i);
  }
  return -1;
}
