#include "layer/fonts.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/errors.h"
#include "core/tree.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "platform/fonts.h"
#include "platform/sjis_tables.h"
#include "platform/text.h"

FontSlot g_fontSlots[FONT_SLOT_COUNT];
int32_t g_fontSlot = 0;
uint16_t g_fontCoverage[256];
uint8_t g_fontAlpha[32];
int32_t g_fontSide[FONT_SIZE_MAX + 1];
uint64_t g_slotFontBuilds = 0;
// ceil(2^32 / d): exact quotients for numerators below 2^16 (the error
// stays below 2^-16, under the 1/256 gap to the next integer).
static uint64_t g_overlayReciprocal[257];
uint64_t g_glyphRenders = 0;

namespace {

constexpr uint32_t ERROR_NO_MEMORY = 100010;
// The alpha of a smoothed pixel rises by this much per ink bit of its block,
// up to 255 (the alpha table).
constexpr int32_t kInkAlphaStep = 18;
constexpr uint32_t ERROR_NO_FONT = 102040;

// The faces games name by default, tried in this order.
const char* const kDefaultFaces[] = {
    layer_text::kFaceMsGothic,
    layer_text::kFaceStandardGothic,
    layer_text::kFaceMsPGothic,
    layer_text::kFaceMsMincho,
    layer_text::kFaceStandardMincho,
};

struct FaceEntry {
  PlatformFace font;
  uint8_t scriptFlag;
};
std::vector<FaceEntry> g_faceList;

// One rendered glyph: the ink rectangle of its clipped bitmap, kept as the
// bitmap bytes that cover it, so a hit rebuilds the bitmap exactly.
struct GlyphEntry {
  uint64_t key;
  bool ink;
  int32_t rowFirst, rowCount;    // ink rows
  int32_t byteFirst, byteCount;  // bytes of a row that hold ink
  int32_t rightmost, topmost;    // right-most ink column, top-most ink row
  std::vector<uint8_t> bytes;    // rowCount x byteCount
};
std::list<GlyphEntry> g_glyphs;  // most recently used first
std::unordered_map<uint64_t, std::list<GlyphEntry>::iterator> g_glyphIndex;
size_t g_glyphBytes = 0;
size_t g_glyphLimit = GLYPH_CACHE_LIMIT;

size_t EntryBytes(const GlyphEntry& e) { return e.bytes.size() + sizeof(GlyphEntry) + 48; }

void EvictGlyphs() {
  while (g_glyphBytes > g_glyphLimit && g_glyphs.size() > 1) {
    GlyphEntry& last = g_glyphs.back();
    g_glyphBytes -= EntryBytes(last);
    g_glyphIndex.erase(last.key);
    g_glyphs.pop_back();
  }
}

uint64_t GlyphKey(int32_t face, int32_t renderSize, int32_t smoothing, int32_t bold, std::string_view ch) {
  uint32_t code = static_cast<uint8_t>(ch[0]);
  if (ch.size() == 2) code = code << 8 | static_cast<uint8_t>(ch[1]);
  return static_cast<uint64_t>(static_cast<uint32_t>(face)) << 34 | static_cast<uint64_t>(renderSize) << 18 |
         static_cast<uint64_t>(smoothing == 1) << 17 | static_cast<uint64_t>(bold != 0) << 16 | code;
}

// Scans a freshly rendered bitmap for its ink and keeps it.
GlyphEntry& StoreGlyph(uint64_t key, const uint8_t* bitmap, int32_t side) {
  const int32_t stride = side / 8;
  GlyphEntry e{key, false, 0, 0, 0, 0, 0, 0, {}};
  int32_t top = -1, bottom = -1, leftByte = stride, rightByte = -1, rightmost = -1;
  for (int32_t y = 0; y < side; ++y) {
    const uint8_t* row = bitmap + static_cast<size_t>(y) * stride;
    for (int32_t b = 0; b < stride; ++b) {
      if (row[b] == 0xFF) continue;
      if (top < 0) top = y;
      bottom = y;
      leftByte = std::min(leftByte, b);
      rightByte = std::max(rightByte, b);
      // The lowest zero bit is the right-most ink column of the byte.
      const uint8_t ink = static_cast<uint8_t>(~row[b]);
      rightmost = std::max(rightmost, b * 8 + 7 - __builtin_ctz(ink));
    }
  }
  if (top >= 0) {
    e.ink = true;
    e.rowFirst = top;
    e.rowCount = bottom - top + 1;
    e.byteFirst = leftByte;
    e.byteCount = rightByte - leftByte + 1;
    e.rightmost = rightmost;
    e.topmost = top;
    e.bytes.resize(static_cast<size_t>(e.rowCount) * e.byteCount);
    for (int32_t r = 0; r < e.rowCount; ++r)
      memcpy(&e.bytes[static_cast<size_t>(r) * e.byteCount],
             bitmap + static_cast<size_t>(top + r) * stride + leftByte, static_cast<size_t>(e.byteCount));
  }
  g_glyphs.push_front(std::move(e));
  g_glyphIndex[key] = g_glyphs.begin();
  g_glyphBytes += EntryBytes(g_glyphs.front());
  EvictGlyphs();
  return g_glyphs.front();
}

// Copies a glyph row's ink bytes (most often 8 to 16 of them) without a
// call: two overlapping 8-byte moves.
inline void CopyInkBytes(uint8_t* dst, const uint8_t* src, int32_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t head, tail;
    memcpy(&head, src, 8);
    memcpy(&tail, src + n - 8, 8);
    memcpy(dst, &head, 8);
    memcpy(dst + n - 8, &tail, 8);
    return;
  }
  memcpy(dst, src, static_cast<size_t>(n));
}
inline void PaperInkBytes(uint8_t* dst, int32_t n) {
  if (n >= 8 && n <= 16) {
    const uint64_t paper = ~uint64_t{0};
    memcpy(dst, &paper, 8);
    memcpy(dst + n - 8, &paper, 8);
    return;
  }
  memset(dst, 0xFF, static_cast<size_t>(n));
}

void ReplayGlyph(const GlyphEntry& e, uint8_t* bitmap, int32_t side) {
  if (!e.ink) return;
  const int32_t stride = side / 8;
  uint8_t* dst = bitmap + static_cast<size_t>(e.rowFirst) * stride + e.byteFirst;
  const uint8_t* src = e.bytes.data();
  for (int32_t r = 0; r < e.rowCount; ++r, dst += stride, src += e.byteCount) CopyInkBytes(dst, src, e.byteCount);
}

// Makes the slot's bitmap all paper: only the part that may hold ink when
// that is known, else the whole of it.
void PaperSlotBitmap(FontSlot& slot) {
  const int32_t stride = slot.side / 8;
  if (slot.inkRows < 0) {
    memset(slot.bitmap, 0xFF, static_cast<size_t>(slot.side) * stride);
  } else {
    uint8_t* dst = slot.bitmap + static_cast<size_t>(slot.inkRow) * stride + slot.inkByte;
    for (int32_t r = 0; r < slot.inkRows; ++r, dst += stride) PaperInkBytes(dst, slot.inkBytes);
  }
  slot.inkRow = slot.inkRows = slot.inkByte = slot.inkBytes = 0;
}

// The slot's bitmap now holds the glyph of `e` on paper.
void NoteSlotInk(FontSlot& slot, const GlyphEntry& e) {
  if (!e.ink) return;
  slot.inkRow = e.rowFirst;
  slot.inkRows = e.rowCount;
  slot.inkByte = e.byteFirst;
  slot.inkBytes = e.byteCount;
}

int32_t DefaultFace() {
  if (g_faceList.empty()) return -1;
  for (const char* name : kDefaultFaces)
    for (size_t i = 0; i < g_faceList.size(); ++i)
      if (g_faceList[i].font.name == name) return static_cast<int32_t>(i);
  return 0;
}

bool FaceValid(int32_t face) { return face >= 0 && static_cast<size_t>(face) < g_faceList.size(); }

// The face list is made at its first use: listing the system's fonts costs
// start-up a few milliseconds that a game without text never needs. Until
// then a slot's face is this mark, which the list's default face replaces.
constexpr int32_t kFacePending = -2;
std::mutex g_faceListLock;
std::atomic<bool> g_faceListReady{false};

// Lists the faces and gives the slots still waiting for one the default.
void EnsureFaceList() {
  if (g_faceListReady.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(g_faceListLock);
  if (g_faceListReady.load(std::memory_order_relaxed)) return;
  std::vector<PlatformFace> faces;
  g_fontServices.listFaces(&faces);
  g_faceList.reserve(faces.size());
  for (PlatformFace& f : faces) {
    const uint8_t flag = f.japanese ? 0 : 1;
    g_faceList.push_back({std::move(f), flag});
  }
  const int32_t face = DefaultFace();
  for (FontSlot& slot : g_fontSlots)
    if (slot.faceIndex == kFacePending) slot.faceIndex = face;
  g_faceListReady.store(true, std::memory_order_release);
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

inline uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
inline void StorePixel(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// Where box pixel (i, j) lands for a rotation (4..8 as 0).
struct Placement {
  int64_t x0, y0;   // where box pixel (0, 0) lands
  int64_t di, dj;   // byte steps in the image for i + 1 and j + 1
};

// The box fits when it lies wholly inside the image; a quarter turn with
// size and height apart also needs the turned box to fit.
bool BoxFits(const LayerRecord* layer, int64_t x, int64_t y, int32_t w, int32_t h) {
  return x >= 0 && y >= 0 && x <= static_cast<int64_t>(layer->width) - w && y <= static_cast<int64_t>(layer->height) - h;
}

bool PassPlacement(const GlyphPass& pass, const LayerRecord* layer, int64_t x, int64_t y, Placement* out) {
  if (!layer || !layer->pixels || !pass.bitmap) return false;
  const int32_t s = pass.size, h = pass.height;
  // Sizes or heights below 2, and row steps of 0, leave nothing to sample
  // and the gradient nothing to divide by.
  if (s < 2 || h < 2 || s > FONT_SIZE_MAX || h > FONT_SIZE_MAX || h * 100 / s == 0) return false;
  if (!BoxFits(layer, x, y, s, h)) return false;
  const int32_t rotation = pass.rotation >= 0 && pass.rotation <= 3 ? pass.rotation : 0;
  if ((rotation == 1 || rotation == 3) && !BoxFits(layer, x, y, h, s)) return false;
  const int64_t rowBytes = static_cast<int64_t>(layer->width) * 4;
  switch (rotation) {
    case 1:  // (i, j) -> (x + h - 1 - j, y + i)
      *out = {x + h - 1, y, rowBytes, -4};
      break;
    case 2:  // (i, j) -> (x + s - 1 - i, y + h - 1 - j)
      *out = {x + s - 1, y + h - 1, -4, -rowBytes};
      break;
    case 3:  // (i, j) -> (x + j, y + s - 1 - i)
      *out = {x, y + s - 1, -rowBytes, 4};
      break;
    default:
      *out = {x, y, 4, rowBytes};
      break;
  }
  return true;
}

// The colours of one box row: each edge interpolated top to bottom, then
// every pixel between the edges, per channel, truncating.
struct RowColours {
  bool flat;
  int32_t left[3], right[3];
  uint32_t colour;  // when flat
};

RowColours RowGradient(const uint32_t corners[4], int32_t j, int32_t s, int32_t h) {
  RowColours r{};
  if (corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3]) {
    r.flat = true;
    r.colour = corners[0];
    return r;
  }
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t shift = 16 - 8 * c;
    const int32_t tl = (corners[0] >> shift) & 0xFF, tr = (corners[1] >> shift) & 0xFF;
    const int32_t bl = (corners[2] >> shift) & 0xFF, br = (corners[3] >> shift) & 0xFF;
    r.left[c] = tl + (bl - tl) * j / (h - 1);
    r.right[c] = tr + (br - tr) * j / (h - 1);
  }
  (void)s;
  return r;
}

inline uint32_t ColourAt(const RowColours& r, int32_t i, int32_t s) {
  if (r.flat) return r.colour;
  uint32_t colour = 0;
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t v = r.left[c] + (r.right[c] - r.left[c]) * i / (s - 1);
    colour |= static_cast<uint32_t>(v) << (16 - 8 * c);
  }
  return colour;
}

}  // namespace

void InitFontSlots() {
  for (int32_t b = 0; b < 256; ++b) {
    const int32_t high = 4 - __builtin_popcount(static_cast<uint32_t>(b) >> 4);
    const int32_t low = 4 - __builtin_popcount(static_cast<uint32_t>(b) & 0xF);
    g_fontCoverage[b] = static_cast<uint16_t>(high * 256 + low);
  }
  for (int32_t n = 0; n < 32; ++n) g_fontAlpha[n] = static_cast<uint8_t>(std::min(255, kInkAlphaStep * n));
  for (int32_t s = 0; s <= FONT_SIZE_MAX; ++s) g_fontSide[s] = ((32 + 4 * s) & ~31) + 32;
  for (uint64_t d = 1; d <= 256; ++d) g_overlayReciprocal[d] = ((uint64_t{1} << 32) + d - 1) / d;
  const int32_t face = g_faceListReady.load(std::memory_order_acquire) ? DefaultFace() : kFacePending;
  for (FontSlot& slot : g_fontSlots) {
    free(slot.bitmap);
    slot = FontSlot{};
    slot.faceIndex = face;
    slot.size = 20;
    slot.height = 20;
    slot.colour1 = 0xFFFFFF;
    slot.colour2 = 0xFFFFFF;
    slot.gradient = 1;
    slot.smoothing = 1;
    slot.keySize = slot.keyHeight = slot.keyRender = slot.keyBold = slot.keyFace = -1;
    slot.inkRows = -1;
  }
}

namespace {

// Forgets the face list and everything made for it; the platform keeps its
// configuration and open fonts.
void ClearFontList() {
  for (FontSlot& slot : g_fontSlots) {
    free(slot.bitmap);
    slot.bitmap = nullptr;
    slot.side = 0;
    slot.keySize = slot.keyHeight = slot.keyRender = slot.keyBold = slot.keyFace = -1;
    slot.inkRows = -1;
  }
  ClearGlyphCache();
  g_faceList.clear();
  g_faceList.shrink_to_fit();
}

}  // namespace

void PrepareFontList() {
  {
    std::lock_guard<std::mutex> g(g_faceListLock);
    ClearFontList();
    g_faceListReady.store(false, std::memory_order_release);
  }
  g_fontSlot = 0;
  InitFontSlots();
}

void BuildFontList() {
  PrepareFontList();
  EnsureFaceList();
}

void FreeFontState() {
  {
    std::lock_guard<std::mutex> g(g_faceListLock);
    ClearFontList();
    // Ended: a late question finds no faces rather than listing them again.
    g_faceListReady.store(true, std::memory_order_release);
  }
  g_fontServices.release();
}

bool SelectFontSlot(int64_t slot) {
  if (slot < 0 || slot >= FONT_SLOT_COUNT) return false;
  g_fontSlot = static_cast<int32_t>(slot);
  return true;
}

bool SetSlotFaceIndex(int64_t face) {
  EnsureFaceList();
  if (face < 0 || face >= GetFaceCount()) return false;
  g_fontSlots[g_fontSlot].faceIndex = static_cast<int32_t>(face);
  return true;
}

int32_t GetSlotFaceIndex() {
  EnsureFaceList();
  return g_fontSlots[g_fontSlot].faceIndex;
}
const char* GetSlotFaceName() { return GetFaceName(GetSlotFaceIndex()); }
uint8_t GetSlotFacePitch() { return GetFacePitchFlag(GetSlotFaceIndex()); }
const char* GetFaceName(int32_t face) {
  EnsureFaceList();
  return FaceValid(face) ? g_faceList[face].font.name.c_str() : "";
}
uint8_t GetFaceScriptFlag(int32_t face) {
  EnsureFaceList();
  return FaceValid(face) ? g_faceList[face].scriptFlag : 1;
}
uint8_t GetFacePitchFlag(int32_t face) {
  EnsureFaceList();
  return FaceValid(face) ? g_faceList[face].font.pitch : 1;
}
int32_t GetFaceCount() {
  EnsureFaceList();
  return static_cast<int32_t>(g_faceList.size());
}

int32_t FindFaceByName(std::string_view name) {
  EnsureFaceList();
  for (size_t i = 0; i < g_faceList.size(); ++i) {
    if (g_faceList[i].font.name == name) {
      g_fontSlots[g_fontSlot].faceIndex = static_cast<int32_t>(i);
      return 1;
    }
  }
  return 0;
}

int32_t CreateSlotFont(int32_t size, int32_t height, int32_t bold, int32_t renderSize, int32_t side) {
  EnsureFaceList();
  FontSlot& slot = g_fontSlots[g_fontSlot];
  if (slot.bitmap && slot.keySize == size && slot.keyHeight == height && slot.keyRender == renderSize &&
      slot.keyBold == bold && slot.keyFace == slot.faceIndex)
    return 0;
  if (!FaceValid(slot.faceIndex)) {
    ReportScriptError(ERROR_NO_FONT, 1);
    return -1;
  }
  if (side <= 0 || side % 8 != 0) {
    ReportScriptError(ERROR_NO_MEMORY, 1);
    return -1;
  }
  const size_t bytes = static_cast<size_t>(side) * side / 8;
  const bool kept = slot.side == side && slot.bitmap;
  auto* bitmap = static_cast<uint8_t*>(kept ? slot.bitmap : realloc(slot.bitmap, bytes));
  if (!bitmap) {
    ReportScriptError(ERROR_NO_MEMORY, 1);
    return -1;
  }
  if (!kept) slot.inkRows = -1;
  slot.bitmap = bitmap;
  slot.side = side;
  slot.keySize = size;
  slot.keyHeight = height;
  slot.keyRender = renderSize;
  slot.keyBold = bold;
  slot.keyFace = slot.faceIndex;
  ++g_slotFontBuilds;
  return 1;
}

int32_t RenderGlyph(std::string_view character, int32_t size, int32_t height, int32_t bold, int32_t smoothing,
                    int32_t* advance, int32_t* inkHeight) {
  *advance = 0;
  *inkHeight = 0;
  size = std::clamp(size, 0, FONT_SIZE_MAX);
  height = std::clamp(height, 0, FONT_SIZE_MAX);
  const int32_t side = g_fontSide[size];
  const int32_t scale = smoothing == 1 ? 4 : 1;
  const int32_t renderSize = size * scale;
  if (character.empty() || character.size() > 2) return 0;
  if (CreateSlotFont(size, height, bold, renderSize, side) < 0) return 0;
  FontSlot& slot = g_fontSlots[g_fontSlot];
  PaperSlotBitmap(slot);
  const uint64_t key = GlyphKey(slot.faceIndex, renderSize, smoothing, bold, character);
  const GlyphEntry* entry = nullptr;
  if (auto it = g_glyphIndex.find(key); it != g_glyphIndex.end()) {
    g_glyphs.splice(g_glyphs.begin(), g_glyphs, it->second);
    entry = &*it->second;
    ReplayGlyph(*entry, slot.bitmap, side);
  } else {
    ++g_glyphRenders;
    const GlyphRequest request{&g_faceList[slot.faceIndex].font, renderSize, static_cast<uint8_t>(bold != 0),
                               Cp932CharToCodePoint(character)};
    if (g_fontServices.renderGlyph(request, slot.bitmap, side) != 0)
      memset(slot.bitmap, 0xFF, static_cast<size_t>(side) * side / 8);
    entry = &StoreGlyph(key, slot.bitmap, side);
  }
  NoteSlotInk(slot, *entry);
  if (g_faceList[slot.faceIndex].font.pitch == 0) {
    *advance = character.size() == 1 ? size / 2 : size;
    *inkHeight = height;
    return 0;
  }
  // Without ink both extents count as 0.
  const int32_t rightmost = entry->ink ? entry->rightmost : 0;
  const int32_t topmost = entry->ink ? entry->topmost : 0;
  *advance = std::min(size, rightmost / scale + 4);
  *inkHeight = std::min(height, (side - topmost) / scale + 4);
  return 0;
}

void ComputeGradientCorners(int32_t direction, int32_t rotation, int32_t colour1, int32_t colour2,
                            uint32_t corners[4]) {
  const uint32_t c1 = static_cast<uint32_t>(colour1) & 0xFFFFFF;
  const uint32_t c2 = colour2 == -1 ? c1 : static_cast<uint32_t>(colour2) & 0xFFFFFF;
  uint32_t m = 0;
  for (int32_t shift = 0; shift <= 16; shift += 8) {
    const int32_t a = (c1 >> shift) & 0xFF, b = (c2 >> shift) & 0xFF;
    m |= static_cast<uint32_t>(a + (b - a) / 2) << shift;
  }
  // The eight layouts (top-left, top-right, bottom-left, bottom-right) and
  // the layout of each direction under each quarter turn.
  const uint32_t layouts[9][4] = {
      {c1, c1, c1, c1},  // direction 0
      {c1, c1, c2, c2}, {c2, c2, c1, c1}, {c1, c2, c1, c2}, {c2, c1, c2, c1},
      {c1, m, m, c2},   {m, c1, c2, m},   {m, c2, c1, m},   {c2, m, m, c1},
  };
  static const uint8_t kLayout[9][4] = {
      {0, 0, 0, 0}, {1, 3, 2, 4}, {2, 4, 1, 3}, {3, 2, 4, 1}, {4, 1, 3, 2},
      {5, 7, 8, 6}, {6, 5, 7, 8}, {8, 6, 5, 7}, {7, 8, 6, 5},
  };
  const int32_t d = direction >= 0 && direction <= 8 ? direction : 0;
  const int32_t r = rotation >= 0 && rotation <= 3 ? rotation : 0;
  const uint32_t* l = layouts[kLayout[d][r]];
  for (int32_t k = 0; k < 4; ++k) corners[k] = l[k];
}

bool BlendGlyph(const GlyphPass& pass, LayerRecord* layer, int64_t x, int64_t y) {
  Placement p{};
  if (!PassPlacement(pass, layer, x, y, &p)) return false;
  const int32_t s = pass.size, h = pass.height, stride = pass.side / 8;
  const int32_t step = h * 100 / s;
  uint8_t* origin = layer->pixels + p.y0 * static_cast<int64_t>(layer->width) * 4 + p.x0 * 4;
  for (int32_t j = 0; j < h; ++j) {
    const int32_t row = j * 100 / step;
    const uint8_t* bits = row < pass.side ? pass.bitmap + static_cast<size_t>(row) * stride : nullptr;
    const RowColours colours = RowGradient(pass.corners, j, s, h);
    uint8_t* out = origin + j * p.dj;
    for (int32_t i = 0; i < s; ++i, out += p.di) {
      const bool ink = bits && !(bits[i >> 3] & (0x80u >> (i & 7)));
      if (ink) {
        StorePixel(out, 0xFF000000u | ColourAt(colours, i, s));
      } else if (!pass.overlay) {
        StorePixel(out, 0xFF000000u);
      }
    }
  }
  return true;
}

namespace {

// The widest bitmap row (the side of the largest size, in bytes), and a row
// of paper that long: the block rows past a bitmap's end read it.
constexpr int32_t kMaxBitmapStride = (((32 + 4 * FONT_SIZE_MAX) & ~31) + 32) / 8;
struct PaperRow {
  uint8_t bytes[kMaxBitmapStride];
};
constexpr PaperRow MakePaperRow() {
  PaperRow r{};
  for (uint8_t& b : r.bytes) b = 0xFF;
  return r;
}
alignas(16) constexpr PaperRow kPaperRow = MakePaperRow();

// Room for the ink counts of one box row: two per bitmap byte, whole
// vectors of 16 bytes at a time.
constexpr int32_t kInkCountRoom = 2 * (kMaxBitmapStride + 16);

// The ink counts (0..16) of box pixels 0..s-1 of one box row: pixel i
// counts the ink of bitmap columns 4i..4i+3 in the four block rows. Each
// bitmap byte holds two pixels' columns, the even pixel's in its high half,
// and each half's count is its coverage-table entry; sixteen bytes of the
// four rows are counted at once (a half's ink is the set bits of the
// inverted half), the rest of the row byte by byte from the table. Loads
// stay inside each row's `stride` bytes.
void BlockInkCounts(const uint8_t* const rows[4], int32_t s, int32_t stride, uint8_t* counts) {
  const int32_t bytes = (s + 1) / 2;
  int32_t k = 0;
#if defined(__SSE2__)
  const int32_t vectorEnd = std::min(stride, kMaxBitmapStride);
  const __m128i m55 = _mm_set1_epi8(0x55), m33 = _mm_set1_epi8(0x33), m0F = _mm_set1_epi8(0x0F);
  const __m128i ones = _mm_set1_epi8(-1);
  for (; k < bytes && k + 16 <= vectorEnd; k += 16) {
    __m128i high = _mm_setzero_si128(), low = _mm_setzero_si128();
    for (int32_t r = 0; r < 4; ++r) {
      __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + k)), ones);
      // Bits per pair, then per half (0..4); the 16-bit shifts' bits from
      // the neighbouring byte fall outside each mask.
      v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi16(v, 1), m55));
      v = _mm_add_epi8(_mm_and_si128(v, m33), _mm_and_si128(_mm_srli_epi16(v, 2), m33));
      high = _mm_add_epi8(high, _mm_and_si128(_mm_srli_epi16(v, 4), m0F));
      low = _mm_add_epi8(low, _mm_and_si128(v, m0F));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + 2 * k), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + 2 * k + 16), _mm_unpackhi_epi8(high, low));
  }
#endif
  for (; k < bytes; ++k) {
    const uint32_t sum = static_cast<uint32_t>(g_fontCoverage[rows[0][k]]) + g_fontCoverage[rows[1][k]] +
                         g_fontCoverage[rows[2][k]] + g_fontCoverage[rows[3][k]];
    counts[2 * k] = static_cast<uint8_t>(sum >> 8);
    counts[2 * k + 1] = static_cast<uint8_t>(sum & 0xFF);
  }
}

}  // namespace

bool BlendGlyphMode1(const GlyphPass& pass, LayerRecord* layer, int64_t x, int64_t y) {
  Placement p{};
  if (!PassPlacement(pass, layer, x, y, &p)) return false;
  const int32_t s = pass.size, h = pass.height, stride = pass.side / 8;
  const int32_t step = h * 100 / s;
  uint8_t* origin = layer->pixels + p.y0 * static_cast<int64_t>(layer->width) * 4 + p.x0 * 4;
  alignas(16) uint8_t counts[kInkCountRoom];
  const uint32_t* corners = pass.corners;
  const bool flat = corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3];
  // The block of box row j starts at bitmap row j x 400 / step, kept as a
  // quotient and remainder that move on by 400 each row.
  const int32_t rowStep = 400 / step, rowStepRest = 400 % step;
  int32_t first = 0, firstRest = 0;
  for (int32_t j = 0; j < h; ++j) {
    if (j > 0) {
      first += rowStep;
      firstRest += rowStepRest;
      if (firstRest >= step) {
        firstRest -= step;
        ++first;
      }
    }
    // The block's rows; rows past the bitmap's end count as paper.
    const uint8_t* rows[4];
    for (int32_t k = 0; k < 4; ++k)
      rows[k] = first + k < pass.side ? pass.bitmap + static_cast<size_t>(first + k) * stride : kPaperRow.bytes;
    BlockInkCounts(rows, s, stride, counts);
    uint8_t* out = origin + j * p.dj;
    if (!pass.overlay && flat) {
      const uint32_t colour = corners[0];
      int32_t i = 0;
#if defined(__SSE2__)
      if (p.di == 4) {
        // Upright rows are stored four pixels at a time: each count's alpha
        // is min(255, kInkAlphaStep x count) by a saturating pack, as the
        // alpha table holds it.
        const __m128i zero = _mm_setzero_si128(), fill = _mm_set1_epi32(static_cast<int32_t>(colour));
        const __m128i step16 = _mm_set1_epi16(kInkAlphaStep);
        for (; i + 16 <= s; i += 16, out += 64) {
          const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
          const __m128i alpha = _mm_packus_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), step16),
                                                 _mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), step16));
          const __m128i lo = _mm_unpacklo_epi8(zero, alpha), hi = _mm_unpackhi_epi8(zero, alpha);
          auto* o = reinterpret_cast<__m128i*>(out);
          _mm_storeu_si128(o, _mm_or_si128(_mm_unpacklo_epi16(zero, lo), fill));
          _mm_storeu_si128(o + 1, _mm_or_si128(_mm_unpackhi_epi16(zero, lo), fill));
          _mm_storeu_si128(o + 2, _mm_or_si128(_mm_unpacklo_epi16(zero, hi), fill));
          _mm_storeu_si128(o + 3, _mm_or_si128(_mm_unpackhi_epi16(zero, hi), fill));
        }
        for (; i + 4 <= s; i += 4, out += 16) {
          uint32_t four;
          memcpy(&four, counts + i, 4);
          const __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(four)), zero);
          const __m128i alpha = _mm_packus_epi16(_mm_mullo_epi16(c, step16), zero);
          const __m128i pixels = _mm_unpacklo_epi16(zero, _mm_unpacklo_epi8(zero, alpha));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(pixels, fill));
        }
      }
#endif
      for (; i < s; ++i, out += p.di) StorePixel(out, uint32_t{g_fontAlpha[counts[i]]} << 24 | colour);
      continue;
    }
    const RowColours colours = RowGradient(corners, j, s, h);
    for (int32_t i = 0; i < s; ++i, out += p.di) {
      const uint32_t alpha = g_fontAlpha[counts[i]];
      const uint32_t colour = ColourAt(colours, i, s);
      if (!pass.overlay) {
        StorePixel(out, alpha << 24 | colour);
        continue;
      }
      const uint32_t old = LoadPixel(out);
      const int32_t a = static_cast<int32_t>(alpha) + 1;
      const int32_t A = static_cast<int32_t>(old >> 24);
      const int32_t A2 = A + a - ((A * a) >> 8) - 1;
      uint32_t result = static_cast<uint32_t>(A2) << 24;
      for (int32_t sh = 0; sh <= 16; sh += 8) {
        const int32_t v = static_cast<int32_t>((old >> sh) & 0xFF), c = static_cast<int32_t>((colour >> sh) & 0xFF);
        result |= static_cast<uint32_t>(v + OverlayDivide((c - v) * a, A2 + 1)) << sh;
      }
      StorePixel(out, result);
    }
  }
  return true;
}

int32_t OverlayDivide(int32_t x, int32_t d) {
  const uint64_t magnitude = static_cast<uint64_t>(x < 0 ? -static_cast<int64_t>(x) : x);
  const auto q = static_cast<int32_t>((magnitude * g_overlayReciprocal[d]) >> 32);
  return x < 0 ? -q : q;
}

int32_t DrawTextOnLayer(std::string_view character, int32_t colour1, int32_t colour2, int32_t direction,
                        int32_t rotation, int32_t size, int32_t height, int32_t bold, int32_t smoothing,
                        int64_t thickness, int64_t x, int64_t y, int32_t overlay, TreeNode* node) {
  size = std::clamp(size, 0, FONT_SIZE_MAX);
  height = std::clamp(height, 0, FONT_SIZE_MAX);
  int32_t advance = 0, inkHeight = 0;
  RenderGlyph(character, size, height, bold, smoothing, &advance, &inkHeight);
  auto* layer = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  const FontSlot& slot = g_fontSlots[g_fontSlot];
  if (!layer || !slot.bitmap) return advance;
  GlyphPass pass{slot.bitmap, slot.side, {}, rotation, size, height, static_cast<uint8_t>(overlay != 0)};
  ComputeGradientCorners(direction, rotation, colour1, colour2, pass.corners);
  bool (*blend)(const GlyphPass&, LayerRecord*, int64_t, int64_t) = smoothing == 1 ? BlendGlyphMode1 : BlendGlyph;
  layer->hasAlpha = 1;
  if (thickness <= 0) {
    blend(pass, layer, x, y);
  } else if (thickness <= 10) {
    const int64_t t = thickness;
    blend(pass, layer, SaturatingAdd(x, t), y);
    blend(pass, layer, x, SaturatingAdd(y, -t));
    blend(pass, layer, x, y);
    blend(pass, layer, x, SaturatingAdd(y, t));
    blend(pass, layer, SaturatingAdd(x, -t), y);
  } else {
    const int64_t d = thickness - 10;
    blend(pass, layer, SaturatingAdd(x, d), y);
    blend(pass, layer, x, SaturatingAdd(y, d));
    blend(pass, layer, SaturatingAdd(x, d), SaturatingAdd(y, d));
  }
  MarkLayerDirty(node);
  return advance;
}

int64_t DrawTextCharacters(TreeNode* node, const char* text, int64_t x, int64_t y, int64_t thickness,
                           DrawCharacterFn draw) {
  if (!text) return x;
  for (size_t n = SjisCharBytes(text); n != 0; text += n, n = SjisCharBytes(text)) {
    x = SaturatingAdd(x, draw(node, text, static_cast<uint32_t>(n), x, y, thickness));
  }
  return x;
}

int64_t DrawSlotText(TreeNode* node, const char* text, int64_t x, int64_t y, int64_t thickness) {
  return DrawTextCharacters(node, text, x, y, thickness, DrawSlotCharacter);
}

int64_t DrawSlotCharacter(TreeNode* node, const char* character, uint32_t length, int64_t x, int64_t y,
                          int64_t thickness) {
  const FontSlot& s = g_fontSlots[g_fontSlot];
  return DrawTextOnLayer(std::string_view(character, length), s.colour1, s.colour2, s.gradient, s.rotation, s.size,
                         s.height, s.bold, s.smoothing, thickness, x, y, s.overlay, node);
}

void MeasureText(const char* text, int32_t size, int32_t height, int32_t bold, int32_t smoothing, int64_t* advance,
                 int32_t* inkHeight) {
  *advance = 0;
  *inkHeight = 0;
  if (!text) return;
  for (size_t n = SjisCharBytes(text); n != 0; text += n, n = SjisCharBytes(text)) {
    int32_t a = 0, h = 0;
    RenderGlyph(std::string_view(text, n), size, height, bold, smoothing, &a, &h);
    *advance += a;
    *inkHeight = std::max(*inkHeight, h);
  }
}

size_t GlyphCacheBytes() { return g_glyphBytes; }

void SetGlyphCacheLimit(size_t bytes) {
  g_glyphLimit = bytes;
  EvictGlyphs();
}

void ClearGlyphCache() {
  g_glyphs.clear();
  g_glyphIndex.clear();
  g_glyphBytes = 0;
}
