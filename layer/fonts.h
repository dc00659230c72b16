// Fonts and text drawing: the list of installed faces, the eight font slots,
// one character rendered into a 1-bit bitmap and measured, and that bitmap
// drawn into a layer with a four-corner gradient, smoothing, quarter turns,
// thickening and drop shadows.
//
// The bitmap of a slot is side x side pixels, 1 bit each, rows top-down,
// side / 8 bytes a row, most significant bit leftmost, 0 = ink. In the
// smoothed mode the character is rendered at 4 x size and every output
// pixel counts the ink of a 4 x 4 block.
//
// Everything here runs on the script thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct LayerRecord;
struct TreeNode;

constexpr int32_t FONT_SLOT_COUNT = 8;
// Sizes and heights are used within 0..FONT_SIZE_MAX.
constexpr int32_t FONT_SIZE_MAX = 256;
// The glyph cache's default bound in bytes.
constexpr size_t GLYPH_CACHE_LIMIT = 4u << 20;

struct FontSlot {
  int32_t faceIndex;   // into the face list; -1 with an empty list
  int32_t size;        // stored as given; clamped to 0..256 where used
  int32_t height;
  int32_t colour1;     // 0xRRGGBB
  int32_t colour2;     // 0xRRGGBB, or -1 = colour 1
  uint8_t gradient;    // 0..8; above 8 counts as 0
  uint8_t rotation;    // quarter turns 0..3; 4..8 as 0, above 8 as 0
  uint8_t overlay;
  uint8_t bold;
  uint8_t smoothing;   // 1 = smoothed
  uint8_t* bitmap;     // side x side / 8 bytes, made by CreateSlotFont
  int32_t side;
  // What the bitmap was made for: size, height, render size, bold and face;
  // all -1 before the first use.
  int32_t keySize, keyHeight, keyRender, keyBold, keyFace;
  // Where the bitmap may differ from paper: rows inkRow .. inkRow +
  // inkRows - 1, bytes inkByte .. inkByte + inkBytes - 1 of each; the rest
  // is paper. inkRows -1: not known (a new bitmap), so the whole of it is
  // papered before the next glyph.
  int32_t inkRow, inkRows, inkByte, inkBytes;
};

extern FontSlot g_fontSlots[FONT_SLOT_COUNT];
extern int32_t g_fontSlot;  // the current slot

// Tables: ink counts of the two halves of a bitmap byte (high half << 8 |
// low half), alpha by ink count, and the bitmap side by size.
extern uint16_t g_fontCoverage[256];
extern uint8_t g_fontAlpha[32];
extern int32_t g_fontSide[FONT_SIZE_MAX + 1];

// (value x a) / (A' + 1) of the smoothed overlay without a division: the
// quotient of |x| <= 65280 by d in 1..256, truncated toward zero, through a
// table of reciprocals built with the other tables.
int32_t OverlayDivide(int32_t x, int32_t d);

// Counters for tests and benchmarks: slot bitmaps made by CreateSlotFont,
// glyphs rendered by the rasteriser (glyph-cache misses).
extern uint64_t g_slotFontBuilds;
extern uint64_t g_glyphRenders;

// Lists the installed faces (through g_fontServices), gives every slot the
// first default face that is listed (face 0 when none is, -1 with an empty
// list), selects slot 0 and builds the tables. Frees a list built before.
void BuildFontList();
// As BuildFontList, but the faces are listed at the first question about
// them (start-up: a game without text never lists them).
void PrepareFontList();
// The tables and every slot's defaults.
void InitFontSlots();
// Frees the slot bitmaps, the face list, the glyph cache and the open fonts.
void FreeFontState();

// Slot and face selectors. Face numbers here count from 0.
bool SelectFontSlot(int64_t slot);  // false (nothing changes) outside 0..7
bool SetSlotFaceIndex(int64_t face);  // accepted for 0 <= face < count
int32_t GetSlotFaceIndex();
const char* GetSlotFaceName();  // "" without a face
uint8_t GetSlotFacePitch();
const char* GetFaceName(int32_t face);  // "" outside the list
uint8_t GetFaceScriptFlag(int32_t face);  // 0 Japanese, 1 other
uint8_t GetFacePitchFlag(int32_t face);   // 0 fixed, 1 proportional
int32_t GetFaceCount();
// The first face named exactly `name` becomes the current slot's face: 1, or
// 0 when no face has that name (nothing changes).
int32_t FindFaceByName(std::string_view name);

// Makes the current slot's bitmap for a size, height, bold and render size:
// 0 when it is already made for them, 1 after making it, -1 after error
// 102040 (no face) or 100010 (no memory), both fatal.
int32_t CreateSlotFont(int32_t size, int32_t height, int32_t bold, int32_t renderSize, int32_t side);
// Renders one character (1 or 2 CP932 bytes) into the current slot's bitmap
// and measures it: the advance and the ink height in pixels (both 0 when the
// slot's font cannot be made). Returns 0.
int32_t RenderGlyph(std::string_view character, int32_t size, int32_t height, int32_t bold, int32_t smoothing,
                    int32_t* advance, int32_t* inkHeight);

// The colours of the box corners: top-left, top-right, bottom-left,
// bottom-right. Colour 2 = -1 stands for colour 1; a direction above 8
// counts as 0, a rotation above 3 as 0.
void ComputeGradientCorners(int32_t direction, int32_t rotation, int32_t colour1, int32_t colour2,
                            uint32_t corners[4]);

// One drawing pass of a bitmap into a record, unsmoothed and smoothed: the
// size x height box at (x, y), placed by the rotation. A box (or its turned
// shape) that does not lie wholly inside the image, and a size or height
// whose row step would be 0, draw nothing. True when the pass drew.
struct GlyphPass {
  const uint8_t* bitmap;
  int32_t side;
  uint32_t corners[4];
  int32_t rotation;
  int32_t size, height;
  uint8_t overlay;
};
bool BlendGlyph(const GlyphPass& pass, LayerRecord* layer, int64_t x, int64_t y);
bool BlendGlyphMode1(const GlyphPass& pass, LayerRecord* layer, int64_t x, int64_t y);

// Renders a character with the current slot's face and draws it into the
// node's image: one pass for thickness 0 (or below), five shifted passes for
// 1..10, a drop shadow of three passes for 11 and above. Sets the record's
// has-alpha flag and marks the node dirty. Returns the advance.
int32_t DrawTextOnLayer(std::string_view character, int32_t colour1, int32_t colour2, int32_t direction,
                        int32_t rotation, int32_t size, int32_t height, int32_t bold, int32_t smoothing,
                        int64_t thickness, int64_t x, int64_t y, int32_t overlay, TreeNode* node);

// Draws a NUL-terminated CP932 text character by character with the current
// slot's settings from (x, y), x advancing by each returned width: the text
// of the image-operation command. Returns the final x.
int64_t DrawSlotText(TreeNode* node, const char* text, int64_t x, int64_t y, int64_t thickness);
// One character (one or two bytes) of it: returns the advance.
int64_t DrawSlotCharacter(TreeNode* node, const char* character, uint32_t length, int64_t x, int64_t y,
                          int64_t thickness);
// The walk of DrawSlotText with the character drawing given (the image
// command passes its replaceable entry). Returns the final x.
using DrawCharacterFn = int64_t (*)(TreeNode* node, const char* character, uint32_t length, int64_t x, int64_t y,
                                    int64_t thickness);
int64_t DrawTextCharacters(TreeNode* node, const char* text, int64_t x, int64_t y, int64_t thickness,
                           DrawCharacterFn draw);

// Measures a text with the current slot's face and the given settings: the
// sum of the advances and the largest ink height.
void MeasureText(const char* text, int32_t size, int32_t height, int32_t bold, int32_t smoothing, int64_t* advance,
                 int32_t* inkHeight);

// The glyph cache: its bytes in use, its bound, and emptying it.
size_t GlyphCacheBytes();
void SetGlyphCacheLimit(size_t bytes);
void ClearGlyphCache();
