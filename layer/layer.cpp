#include "layer/layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/frameclock.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/tree.h"
#include "layer/compositor.h"
#include "layer/decoders.h"
#include "layer/dirty.h"
#include "layer/frameanim.h"
#include "layer/kernels.h"
#include "layer/preload.h"
#include "layer/texts.h"
#include "layer/window_records.h"
#include "script/cmd_common.h"
#include "script/expr.h"

namespace {

using layer_text::kImageTooWide;

// The image types a layer takes.
bool IsLayerImageType(uint8_t type) {
  switch (type) {
    case FILE_TYPE_BMP:
    case FILE_TYPE_PNG:
    case FILE_TYPE_JPG:
    case FILE_TYPE_GIF:
    case FILE_TYPE_PSD:
    case FILE_TYPE_KIM:
    case FILE_TYPE_PSB:
    case FILE_TYPE_WEBP:
      return true;
    default:
      return false;
  }
}

void FreeTonedCopy(LayerRecord* record) {
  free(record->tonedCopy);
  record->tonedCopy = nullptr;
}

}  // namespace

int32_t CreateLayerRecord(TreeNode* node) {
  auto* record = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  char* mask = static_cast<char*>(calloc(1, LAYER_PATH_MAX));
  char* second = static_cast<char*>(calloc(1, LAYER_PATH_MAX));
  if (!record || !mask || !second) {
    free(record);
    free(mask);
    free(second);
    ReportError(100010, 1);
    return 1;
  }
  record->visible = 1;
  record->alpha = 256;
  record->width = record->height = 1;
  record->logicalWidth = record->logicalHeight = 1;
  record->maskProgress = 256;
  record->scaleX = record->scaleY = 10000;
  record->toneLevel = 128;
  record->toneColor = 0x808080;
  record->tonedCopyFrame = 0;
  record->hasAlpha = 0;
  record->maskPath = mask;
  record->secondPath = second;
  record->refCount = 1;
  if (node) node->data = record;
  return 0;
}

LayerRecord* GetLayerRecord(TreeNode* node) {
  if (!node) return nullptr;
  if (CreateLayerRecord(node) != 0) return nullptr;
  return static_cast<LayerRecord*>(node->data);
}

void LinkNodeData(TreeNode* node, LayerRecord* record) {
  if (!node || !record) return;
  node->data = record;
  record->refCount++;
}

LayerRecord* ShareNodeData(TreeNode* node, LayerRecord* record) {
  if (!node) return nullptr;
  LinkNodeData(node, record);
  return record;
}

void FreeLayerRecord(LayerRecord* record) {
  if (!record) return;
  free(record->allocation);
  free(record->tonedCopy);
  free(record->maskPath);
  free(record->secondPath);
  if (record->gifFrames) {
    for (int32_t i = 0; i < LAYER_GIF_FRAMES; ++i) free(record->gifFrames[i]);
    free(record->gifFrames);
  }
  FreeFrameAnim(record);
  if (g_emoteEnabled) {
    g_engineCalls.releaseEmotePlayer(record);
    g_forceRedraw = 1;
  }
  free(record);
}

bool LayerImageWidthAllowed(int32_t width, int32_t height) {
  if (width <= LAYER_WIDTH_MAX) return true;
  ShowErrorBox("", kImageTooWide, width, height);
  // The error keeps its number, whose own text says "out of memory"; the
  // report (and with it the debug log) says which size was refused.
  const ErrorArg size[] = {MakeErrorArg(width), MakeErrorArg(height)};
  ReportErrorTextArgs(100010, 1, false, kImageTooWide, size);
  return false;
}

bool ImageWorkStopped() { return g_quit.load(std::memory_order_relaxed) != 0; }

void LayerNodePath(const TreeNode* node, char* out, size_t cap) {
  if (cap == 0) return;
  out[0] = 0;
  // The names from the node up to the tree's root, which has none.
  std::string path;
  for (const TreeNode* level = node; level && level->parent; level = level->parent) {
    const std::string name = level->name ? std::string(level->name, level->nameLength) : std::string();
    path = path.empty() ? name : name + "/" + path;
  }
  snprintf(out, cap, "%s", path.c_str());
}

namespace {

// The bytes of an image block, or -1. Sizes come from scripts and files: a
// negative size, or an image the engine's 32-bit sizes cannot describe, is
// refused like a failed allocation instead of being computed into a wrong
// size.
int64_t LayerImageBlockBytes(int32_t width, int32_t height) {
  const int64_t bytes =
      width >= 0 && height >= 0 ? static_cast<int64_t>(width) * 4 * height + static_cast<int64_t>(width) * 4 + 4 : -1;
  return bytes <= INT32_MAX ? bytes : -1;
}

// Error 104030 for an image that cannot be allocated: with the file or
// layer it is for, or, for an image no file gives (a window's frame, an
// operation's result), with its size instead of an empty file name.
void ReportNoImageMemory(int32_t width, int32_t height, const char* name) {
  if (name && *name) {
    ReportErrorF(104030, 1, name);
    return;
  }
  const ErrorArg args[] = {MakeErrorArg(width), MakeErrorArg(height)};
  ReportErrorTextArgs(104030, 1, false, layer_text::kNoImageMemoryText, args);
}

}  // namespace

uint8_t* NewZeroedLayerImageBlock(int32_t width, int32_t height, const char* name) {
  if (!LayerImageWidthAllowed(width, height)) return nullptr;
  const int64_t bytes = LayerImageBlockBytes(width, height);
  void* block = bytes >= 0 ? calloc(1, static_cast<size_t>(bytes)) : nullptr;
  if (!block) ReportNoImageMemory(width, height, name);
  return static_cast<uint8_t*>(block);
}

uint8_t* ResizeLayerImageBlock(uint8_t* block, int32_t width, int32_t height, const char* name) {
  if (!LayerImageWidthAllowed(width, height)) return nullptr;
  const int64_t bytes = LayerImageBlockBytes(width, height);
  void* grown = nullptr;
  if (bytes >= 0) grown = realloc(block, static_cast<size_t>(bytes));
  if (!grown) {
    ReportNoImageMemory(width, height, name);
    return nullptr;
  }
  // The slack row and pixel after the image read as transparent black:
  // kernels that read one row or pixel past the image see defined bytes.
  memset(static_cast<uint8_t*>(grown) + static_cast<size_t>(width) * 4 * static_cast<size_t>(height), 0,
         static_cast<size_t>(width) * 4 + 4);
  return static_cast<uint8_t*>(grown);
}

void MarkWholeImageDirty(LayerRecord* record) {
  record->dirtyRect = {0, 0, static_cast<int64_t>(record->width) - 1, static_cast<int64_t>(record->height) - 1};
  record->dirtyRectValid = 1;
  record->fullRedraw = 1;
}

void ClearLayerImage(LayerRecord* record) {
  const int32_t rowBytes = record->width * 4;
  for (int32_t row = 0; row < record->height; ++row) {
    g_kernels.fillZero(record->pixels + static_cast<size_t>(row) * rowBytes, rowBytes);
  }
}

LayerRecord* CreateBlankLayerImage(const char* path, int32_t width, int32_t height, int64_t z, uint8_t group) {
  TreeNode* node = CreateTreeNode(g_layerRoot, path, group ? TREE_GROUP : TREE_LEAF, z);
  LayerRecord* record = GetLayerRecord(node);
  if (!record) return nullptr;
  // A new layer takes a block that is zero already; an existing one keeps
  // its block, resized and cleared.
  const bool fresh = record->allocation == nullptr;
  uint8_t* image = fresh ? NewZeroedLayerImageBlock(width, height, path)
                         : ResizeLayerImageBlock(record->allocation, width, height, path);
  if (!image) return nullptr;
  record->width = record->logicalWidth = width;
  record->height = record->logicalHeight = height;
  record->allocation = record->pixels = image;
  if (!fresh) ClearLayerImage(record);
  MarkWholeImageDirty(record);
  InvalidateLayerSet(node);
  return record;
}

int32_t LoadLayerImage(LayerRecord* record, const char* name, int32_t) {
  if (!name || name[0] == 0) return MakeEmptyLayerImage(record);
  return LoadLayerImageFile(record, name);
}

int32_t MakeEmptyLayerImage(LayerRecord* record) {
  if (!record) return -1;
  record->decodeBusy = 0;
  record->hasAlpha = 0;
  uint8_t* image = ResizeLayerImageBlock(record->allocation, 1, 1, "");
  if (!image) return -1;
  record->width = record->height = 1;
  record->logicalWidth = record->logicalHeight = 1;
  record->allocation = record->pixels = image;
  memset(image, 0, 4);
  FillTransparentPixels(record);
  FreeTonedCopy(record);
  ResetFrameClock();
  return 0;
}

int32_t LoadLayerImageFile(LayerRecord* record, const char* name) {
  if (!record || !name) return -1;
  // The locator rewrites the name in place; a name longer than its buffers
  // is in no source.
  char wanted[FILE_NAME_MAX];
  const size_t length = strnlen(name, FILE_NAME_MAX);
  if (length >= FILE_NAME_MAX) {
    ReportErrorF(100242, 1, "");
    return -1;
  }
  char found[FILE_NAME_MAX] = {};
  FileLocation loc;
  int32_t read = -1;
  // A cached image the preload thread dropped after the lookup found it:
  // the name is located once more (it then comes from a pack or the disk).
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    memcpy(wanted, name, length + 1);
    loc = FileLocation{};
    const int32_t located = LocateMediaFile(loc, found, wanted, MEDIA_IMAGE);
    if (located < 0) return -1;
    if (located == 1) return MakeEmptyLayerImage(record);

    record->hasAlpha = 0;
    if (!IsLayerImageType(loc.typeCode)) {
      ReportScriptErrorF(100030, 1, CommandName(1));
      return -1;
    }
    EngineLockGuard guard(g_lockFileRead);
    switch (loc.sourceKind) {
      case FILE_SOURCE_DISK:
        read = RequestDiskRead(loc, found);
        break;
      case FILE_SOURCE_PACK:
        read = RequestPackRead(loc, found);
        break;
      case FILE_SOURCE_REGISTERED:
        read = CopyRegisteredFile(loc, found);
        break;
      case FILE_SOURCE_CACHE:
        read = CopyCachedImage(&loc, record);
        break;
      default:
        break;
    }
    if (read != CACHED_IMAGE_GONE || loc.sourceKind != FILE_SOURCE_CACHE) break;
  }
  if (read != 0) return 1;
  int32_t decoded = 0;
  if (loc.sourceKind != FILE_SOURCE_CACHE) decoded = g_engineCalls.requestImageDecode(found, &loc, record, loc.typeCode);
  // A picture the decoder refused or could not read whole has been reported
  // with its name, and the layer keeps what the decoder left (its previous
  // image, or the rows read): the game goes on, unless the report was fatal.
  record->logicalWidth = record->width;
  record->logicalHeight = record->height;
  FreeTonedCopy(record);
  ResetFrameClock();
  return decoded != 0 && g_fatalErrorReported.load() ? 1 : 0;
}

int32_t RenderLayerSet(TreeNode* node) {
  auto* record = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  if (!record) return 0;
  return CompositeLayerTree(node, -1, 1, 0, 0, 0, 0, 0, static_cast<int64_t>(record->width) - 1,
                            static_cast<int64_t>(record->height) - 1, 1);
}

void InvalidateLayerChildren(TreeNode* node) {
  if (!node) return;
  for (TreeNode* child = node->firstChild; child; child = child->nextSibling) {
    if (child->kind == TREE_GROUP) {
      // A nested set's leaves count here too, where the set shows them:
      // moving or hiding this set moves or hides them as well.
      InvalidateLayerChildren(child);
      auto* childRec = static_cast<LayerRecord*>(child->data);
      if (childRec && childRec->dirtyRectValid) {
        LayerRect r = childRec->dirtyRect;
        ShiftDirtyRect(r, childRec->x, childRec->y);
        SetDirtyRect(node, r);
      }
      continue;
    }
    auto* rec = static_cast<LayerRecord*>(child->data);
    if (!rec || !rec->visible || rec->alpha <= 0 || rec->attachKind != LAYER_ATTACH_CPU) continue;
    if (rec->maskPath && rec->maskPath[0] && rec->maskProgress == 0) continue;
    LayerRect r{0, 0, static_cast<int64_t>(rec->width) - 1, static_cast<int64_t>(rec->height) - 1};
    ShiftDirtyRect(r, rec->x, rec->y);
    SetDirtyRect(node, r);
  }
}

int32_t InvalidateLayerSet(TreeNode* node) {
  auto* rec = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  if (!rec) return -1;
  InvalidateLayerChildren(node);
  LayerRect r = rec->dirtyRect;
  // Each level adds the rectangle, then shifts it into its parent's
  // coordinates; the tree's root (no parent) is not a level.
  for (TreeNode* level = node; level && level->parent; level = level->parent) {
    auto* levelRec = static_cast<LayerRecord*>(level->data);
    if (!levelRec) break;
    SetDirtyRect(level, r);
    ShiftDirtyRect(r, levelRec->x, levelRec->y);
  }
  return 0;
}

void ReplaceLayerPixels(LayerRecord* record, uint8_t* buffer, int32_t width, int32_t height) {
  if (!record) return;
  if (record->allocation != buffer) free(record->allocation);
  FreeTonedCopy(record);
  record->allocation = record->pixels = buffer;
  record->tonedCopyFrame = 0;
  record->width = record->logicalWidth = width;
  record->height = record->logicalHeight = height;
}

int32_t ResolveLayerName(char* out, const char* name) { return ResolveObjectPath(out, name, g_layerPath, 0); }

int32_t SetLayerZ(TreeNode* node, int64_t z) {
  if (!node || !node->parent) return 0;
  TreeNode* parent = node->parent;
  UnlinkChild(parent, node);
  InsertChildByZ(parent, node, z);
  return 1;
}

namespace {

// Takes a node's record off it: one reference less, and the record with all
// it owns freed once no node shows it.
void ReleaseNodeRecord(TreeNode* node) {
  auto* rec = static_cast<LayerRecord*>(node->data);
  node->data = nullptr;
  if (!rec) return;
  if (rec->refCount > 0) rec->refCount--;
  if (rec->refCount != 0) return;
  g_engineCalls.releaseLayerTextures(rec);
  // Freeing the record releases its E-mote player too.
  FreeLayerRecord(rec);
}

void DeleteLayerChildrenStep(TreeNode* node) {
  for (TreeNode* child = node->firstChild; child;) {
    TreeNode* next = child->nextSibling;
    if (child->kind == TREE_GROUP) DeleteLayerChildrenStep(child);
    DeleteLayerNode(child);
    child = next;
  }
}

// A node's key in its parent's name index, from its kind and name.
uint32_t NodeKey(const TreeNode* node) {
  return (static_cast<uint32_t>(node->kind) << 31) + (MurmurHash2(node->name, node->nameLength) & 0x7FFFFFFFu);
}

template <typename T>
void Exchange(T& a, T& b) {
  T t = a;
  a = b;
  b = t;
}

}  // namespace

bool IsWindowRootLayer(const TreeNode* node) {
  if (!node) return false;
  const auto* rec = static_cast<const LayerRecord*>(node->data);
  if (rec && rec->windowRoot) return true;
  for (const WindowRecord* w : g_windows) {
    if (w && w->rootLayer == node) return true;
  }
  return false;
}

void DeleteLayerNode(TreeNode* node) {
  if (!node) return;
  auto* rec = static_cast<LayerRecord*>(node->data);
  // Start-up points window 0 at "W0" without raising the flag, so the
  // windows are searched whatever the flag says: a window must never keep a
  // node that is freed here.
  if (rec) rec->windowRoot = 0;
  for (WindowRecord* w : g_windows) {
    if (w && w->rootLayer == node) w->rootLayer = nullptr;
  }
  // A capture layer that no longer exists must not be written into.
  if (g_captureLayer == node) g_captureLayer = nullptr;
  // Nor may a layer movie go on writing into it.
  if (g_movieLayer == node) g_movieLayer = nullptr;
  DetachTreeNode(node);
  ReleaseNodeRecord(node);
  FreeTreeNode(node);
}

void DeleteLayerChildren(TreeNode* node) {
  if (!node) return;
  DeleteLayerChildrenStep(node);
  DeleteLayerNode(node);
}

void DeleteLayersBelow(TreeNode* node) {
  auto* rec = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  if (!rec) return;
  // The set's whole image is composited again, now from no children: what
  // the deleted layers showed goes away.
  MarkWholeImageDirty(rec);
  InvalidateLayerSet(node);
  DeleteLayerChildrenStep(node);
}

TreeNode* NthChild(TreeNode* node, int64_t n) {
  if (!node) return nullptr;
  TreeNode* child = node->firstChild;
  for (int64_t i = 1; child && i < n; ++i) child = child->nextSibling;
  return child;
}

bool LayerAbsolutePosition(const TreeNode* node, int64_t& x, int64_t& y) {
  x = y = 0;
  for (const TreeNode* level = node; level && level->parent; level = level->parent) {
    const auto* rec = static_cast<const LayerRecord*>(level->data);
    if (!rec) return false;
    x = WrapAdd64(x, rec->x);
    y = WrapAdd64(y, rec->y);
  }
  return true;
}

int64_t GetLayerPixel(TreeNode* node, int64_t x, int64_t y, int32_t mode) {
  const auto* rec = node ? static_cast<const LayerRecord*>(node->data) : nullptr;
  if (!rec || !rec->pixels) return -1;
  int64_t left, top;
  if (!LayerAbsolutePosition(node, left, top)) return -1;
  const int64_t px = WrapSub64(x, left), py = WrapSub64(y, top);
  if (px < 0 || py < 0 || px >= rec->width || py >= rec->height) return -1;
  uint32_t p;
  memcpy(&p, rec->pixels + (static_cast<size_t>(py) * static_cast<size_t>(rec->width) + static_cast<size_t>(px)) * 4,
         4);
  if (mode == 1) return p & 0xFFFFFF;
  if (mode == 2) return p >> 24;
  return static_cast<int32_t>(p);
}

int32_t SwapLayerZ(TreeNode* a, TreeNode* b) {
  if (!a || !b) return 0;
  const int64_t za = a->orderKey, zb = b->orderKey;
  SetLayerZ(a, zb);
  SetLayerZ(b, za);
  return 1;
}

int32_t SwapLayers(TreeNode* a, TreeNode* b, int32_t mode) {
  if (!a || !b || a == b) return 0;
  MarkLayerDirty(a);
  MarkLayerDirty(b);
  SwapLayerZ(a, b);
  // Each node leaves its parent's name index under its old key and comes
  // back under the key of its new name, so lookups find it by that name.
  RemoveFromChildIndex(a->parent, a);
  RemoveFromChildIndex(b->parent, b);
  Exchange(a->name, b->name);
  Exchange(a->nameLength, b->nameLength);
  a->key = NodeKey(a);
  b->key = NodeKey(b);
  if (a->parent) InsertChildIndex(a->parent, a);
  if (b->parent) InsertChildIndex(b->parent, b);
  auto* ra = static_cast<LayerRecord*>(a->data);
  auto* rb = static_cast<LayerRecord*>(b->data);
  if (ra && rb && ra != rb && (mode == 1 || mode == 2)) {
    Exchange(ra->x, rb->x);
    Exchange(ra->y, rb->y);
    Exchange(ra->x100, rb->x100);
    Exchange(ra->y100, rb->y100);
    if (mode == 2) {
      Exchange(ra->visible, rb->visible);
      Exchange(ra->alpha, rb->alpha);
      Exchange(ra->maskProgress, rb->maskProgress);
      Exchange(ra->maskSlope, rb->maskSlope);
      Exchange(ra->blendMode, rb->blendMode);
    }
  }
  MarkLayerDirty(a);
  MarkLayerDirty(b);
  return 0;
}
