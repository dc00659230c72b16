// Layer records: the image and every drawing property of a node of the layer
// tree (a leaf shows one image; a group, a layer set, shows the composite of
// its children in its own record), and the small routines that create, share
// and fill them.
#pragma once

#include <cstddef>
#include <cstdint>

struct TreeNode;
struct GifFrameRecord;
struct FrameAnimRecord;

// The two path buffers of a record hold at most LAYER_PATH_MAX - 1 bytes.
constexpr uint32_t LAYER_PATH_MAX = 261;
// Widths above this are refused wherever an image buffer is made.
constexpr int32_t LAYER_WIDTH_MAX = 8192;
constexpr int32_t LAYER_TEXTURE_TILES = 256;
constexpr int32_t LAYER_TILE_COLUMNS = 32;
constexpr int32_t LAYER_GIF_FRAMES = 8192;
// Pixels with alpha 0 become this after every decode.
constexpr uint32_t LAYER_TRANSPARENT_FILL = 0x00808080u;

// Attachment kinds.
enum : uint8_t {
  LAYER_ATTACH_CPU = 0,
  LAYER_ATTACH_TEXTURES = 1,
  LAYER_ATTACH_EMOTE = 2,
};

// Inclusive pixel bounds in the holder's own coordinates.
struct LayerRect {
  int64_t left, top, right, bottom;
};

struct D3DTexture;

struct LayerRecord {
  uint8_t windowRoot;           // 1 while the root layer of a window
  uint32_t dirtyCounters[2];    // fresh rectangles started this frame / last frame
  LayerRect accumulatedRect;    // union of what was composited this frame
  LayerRect dirtyRect;          // area to redraw
  uint8_t dirtyRectValid;       // the rectangle holds an area
  uint8_t fullRedraw;           // redraw the whole record
  char* maskPath;               // LAYER_PATH_MAX bytes, owned; stored as given
  uint64_t refCount;            // layer nodes that show this record
  int64_t tag1, tag2;
  int64_t x, y;                 // position in pixels in the parent
  int32_t toneLevel;            // 0..256
  int32_t toneColor;            // 0xRRGGBB, each channel around 128
  int32_t width, height;        // size of the pixel buffer
  int16_t alpha;                // 0..256
  int16_t maskProgress;         // 0..256
  int16_t maskSlope;            // 256 = hard edge
  uint8_t hasAlpha;
  uint8_t blendMode;            // 0..18
  uint8_t visible;
  uint8_t pendingVisible;       // applied at the next frame when its flag is set
  uint8_t pendingVisibleFlag;
  int16_t pendingAlpha;
  uint8_t pendingAlphaFlag;
  uint8_t decodeBusy;           // 1 while the decoder fills the record
  uint8_t decodeForCache;       // 1: a preload's temporary record, which keeps only pixels
  uint8_t* pixels;              // BGRA rows of width x 4 bytes
  uint8_t* allocation;          // the block to free (the pixels' block)
  uint8_t* tonedCopy;
  uint64_t tonedCopyFrame;      // frame counter + 1 when the copy was made; 0: none
  int32_t tonedCopyColor, tonedCopyLevel;  // the tones the copy was made with
  int32_t logicalWidth, logicalHeight;
  uint8_t dirty;
  uint8_t scaleDown;            // 0..1
  GifFrameRecord** gifFrames;   // LAYER_GIF_FRAMES entries, made by the GIF decoder
  FrameAnimRecord* frameAnim;
  uint8_t attachKind;           // LAYER_ATTACH_*
  uint8_t uploadMode;
  uint8_t tilesAcross, tilesDown;
  uint32_t uploadLimitWidth, uploadLimitHeight;  // 0 = no limit
  int32_t tileWidths[LAYER_TILE_COLUMNS];
  int32_t tileHeights[LAYER_TILE_COLUMNS];
  int64_t x100, y100;           // position in 1/100 pixel, kept in step with x, y
  int64_t scaleX, scaleY;       // 1/100 percent, 10000 = 100 %
  int64_t spriteX, spriteY;     // 1/100 unit
  int64_t user1, user2, user3;
  float angle1, angle2, angle3; // 1/100 degree
  char* secondPath;             // LAYER_PATH_MAX bytes, owned; stored as given
  int16_t fadeLevel;            // 0..256
  D3DTexture* textureTiles[LAYER_TEXTURE_TILES];  // the device's tile textures (null: none)
  void* emotePlayer;
};

// Gives the node a new record with the defaults (visible, opaque, 1 x 1, no
// pixels, scale 100 %, neutral tone) and a reference count of 1. Returns 0,
// or 1 after error 100010.
int32_t CreateLayerRecord(TreeNode* node);
// A fresh default record for a node that has none; null for a null node or
// after an error.
LayerRecord* GetLayerRecord(TreeNode* node);
// Lets the node show the record too (its reference count goes up by 1).
void LinkNodeData(TreeNode* node, LayerRecord* record);
LayerRecord* ShareNodeData(TreeNode* node, LayerRecord* record);
// Frees a record whose reference count has fallen to 0: its image, toned
// copy, path buffers, and the GIF frame table with every frame in it.
void FreeLayerRecord(LayerRecord* record);

// A width above LAYER_WIDTH_MAX shows the size box (with both sides) and
// reports 100010 with the box's text: false then.
bool LayerImageWidthAllowed(int32_t width, int32_t height);
// The node's path from the layer tree's root ("W0/a/b"), cut to `cap`
// bytes; empty for the root or a null node.
void LayerNodePath(const TreeNode* node, char* out, size_t cap);

// Resizes `block` (or makes one when null) for a width x height image:
// width x 4 x height + width x 4 + 4 bytes. A width above LAYER_WIDTH_MAX
// shows the size box and reports 100010; a size the engine cannot hold or
// an allocation failure reports 104030 with `name`. Null on failure (the
// old block is then untouched).
uint8_t* ResizeLayerImageBlock(uint8_t* block, int32_t width, int32_t height, const char* name);

// True once the program is ending (the quit flag). Long image work
// (filters, rotation, scaling) asks between rows and stops there, so that a
// quit never waits for an operation on a large image; the stopped operation
// fails, and its part-drawn result is dropped where it was a new image.
bool ImageWorkStopped();

// Marks the record's whole image dirty, to be redrawn in full.
void MarkWholeImageDirty(LayerRecord* record);
// Fills the record's width x height image with transparent black.
void ClearLayerImage(LayerRecord* record);

// Creates the node `path` (from the layer root) with the order key and kind,
// a default record and a transparent width x height image, marked dirty
// whole. The record, or null.
LayerRecord* CreateBlankLayerImage(const char* path, int32_t width, int32_t height, int64_t z, uint8_t group);
// An empty name gives the empty image, any other name the file's image.
// 0 on success.
int32_t LoadLayerImage(LayerRecord* record, const char* name, int32_t flag);
// The record's image becomes one transparent pixel. 0, or -1.
int32_t MakeEmptyLayerImage(LayerRecord* record);
// Finds, reads and decodes an image file into the record: 0 (also when the
// name is in no source and the empty image was made, and when the decoder
// refused the file or read it only in part and reported that without ending
// the game), 1 when the read failed or the decoder's report was fatal, -1
// when the name cannot be looked up or is no image.
int32_t LoadLayerImageFile(LayerRecord* record, const char* name);
// Composites a layer set's children into its own record.
int32_t RenderLayerSet(TreeNode* node);
// Adds the children's areas to a layer set's dirty rectangle, then carries
// the rectangle up to the window root. 0, or -1 without a record.
int32_t InvalidateLayerSet(TreeNode* node);
void InvalidateLayerChildren(TreeNode* node);
// Installs a new image block (its pixels at its start) with its size.
void ReplaceLayerPixels(LayerRecord* record, uint8_t* buffer, int32_t width, int32_t height);
// Resolves a script's layer name against the layer tree's current path into
// `out` (OBJECT_PATH_MAX bytes): 1 a layer set, 0 a leaf, negative after the
// resolver reported an error.
int32_t ResolveLayerName(char* out, const char* name);

// Moves a node among its siblings to the place of a new order key. 1, or 0
// for a null node or a node without a parent.
int32_t SetLayerZ(TreeNode* node, int64_t z);

// ---------------------------------------------------------------------------
// Deletion, pixel reads and edits of the sibling order.

// Deletes one node: clears the window roots it was (by the window-root flag
// or by a window pointing at it), the capture layer when it was that,
// detaches it and frees it. Its record loses one reference and is freed with
// everything it owns when none is left.
void DeleteLayerNode(TreeNode* node);
// Deletes a layer set: every node below it, then the set itself.
void DeleteLayerChildren(TreeNode* node);
// True when the node is the root layer of one of the windows.
bool IsWindowRootLayer(const TreeNode* node);
// Deletes every node below a layer set and keeps the set, with its whole
// image marked for redraw (what a window root is left with when a script
// deletes it).
void DeleteLayersBelow(TreeNode* node);
// The n-th child in sibling order, counted from 1 (n below 2: the first);
// null when the list is shorter.
TreeNode* NthChild(TreeNode* node, int64_t n);
// The layer's position in the tree's root coordinates: its own x, y and
// those of every named ancestor. False when a record on the way is missing.
bool LayerAbsolutePosition(const TreeNode* node, int64_t& x, int64_t& y);
// The pixel at an absolute position: mode 1 0xRRGGBB, mode 2 the alpha
// byte, any other mode 0xAARRGGBB as a signed 32-bit value. -1 outside the
// image (a layer without pixels has none).
int64_t GetLayerPixel(TreeNode* node, int64_t x, int64_t y, int32_t mode);
// Gives a the order key of b and b that of a. 1, or 0 when either is null.
int32_t SwapLayerZ(TreeNode* a, TreeNode* b);
// Exchanges two layers' places: their Z values and their names (so each name
// now finds the other node); mode 1 also exchanges the positions, mode 2 the
// positions, visibility, alpha, mask progress, mask edge slope and blend
// mode. Always 0.
int32_t SwapLayers(TreeNode* a, TreeNode* b, int32_t mode);
