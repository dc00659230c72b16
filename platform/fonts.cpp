/*
 * Lists the machine's font faces and draws single glyphs as 1-bit bitmaps, using fontconfig and
 * FreeType that are opened only when first needed. LoadFontLibraries fills g_fontCalls, and every
 * later call goes through those pointers. Config builds one fontconfig configuration, either the
 * machine's or one holding only a chosen folder, and adds alias rules generated from kAliasGroups.
 * ListFacesReal turns matches and listed families into PlatformFace entries. RenderGlyphReal,
 * MeasureFontCell and GlyphAdvance share cached FreeType faces sized through ComputeFontCell. All
 * of this state sits behind g_fontLock, and UseFontFolder drops it so that the next call rebuilds
 * it for the new folder.
 */
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/syslib.h"
#include "platform/text.h"

namespace {

// The Windows face names games ask for, and the families that stand in for
// them (preferred first, then a generic default). The list order is the face
// list's order; the XML is built from this table, so the listed names and
// the aliased names are the same.
struct AliasGroup {
  // Up to five names in one group; unused slots are nullptr and every loop over them skips those.
  const char* names[5];
  // Up to three preferred families; nullptr slots are skipped when the XML is written.
  const char* prefer[3];
  const char* fallback;
};

const AliasGroup kAliasGroups[] = {
    {{"MS Gothic", "ＭＳ ゴシック",
      "標準ゴシック", nullptr, nullptr},
     {"IPAGothic", "VL Gothic", "Noto Sans Mono CJK JP"},
     "monospace"},
    {{"MS PGothic",
      "ＭＳ Ｐゴシック", "MS UI Gothic",
      "Meiryo", "メイリオ"},
     {"IPAPGothic", "VL PGothic", "Noto Sans CJK JP"},
     "sans-serif"},
    {{"MS Mincho", "ＭＳ 明朝", "標準明朝",
      nullptr, nullptr},
     {"IPAMincho", "Noto Serif CJK JP", nullptr},
     "serif"},
    {{"MS PMincho", "ＭＳ Ｐ明朝", nullptr, nullptr, nullptr},
     {"IPAPMincho", "Noto Serif CJK JP", nullptr},
     "serif"},
};

// fontconfig and FreeType are opened at the first question about fonts
// (the face list, a match, a glyph), so a game that draws no text never maps
// them or the libraries under them. Each entry is typed from the library's
// own header.
#define KT_FONTCONFIG_CALLS(X) \
  X(FcConfigAppFontAddDir) X(FcConfigCreate) X(FcConfigDestroy) X(FcConfigParseAndLoadFromMemory) \
  X(FcConfigSubstitute) X(FcDefaultSubstitute) X(FcFontList) X(FcFontMatch) X(FcFontSetDestroy) \
  X(FcInitLoadConfigAndFonts) X(FcLangSetHasLang) X(FcObjectSetBuild) X(FcObjectSetDestroy) \
  X(FcPatternAddBool) X(FcPatternAddInteger) X(FcPatternAddString) X(FcPatternCreate) X(FcPatternDestroy) \
  X(FcPatternGetBool) X(FcPatternGetInteger) X(FcPatternGetLangSet) X(FcPatternGetString)
#define KT_FREETYPE_CALLS(X) \
  X(FT_Done_Face) X(FT_Done_FreeType) X(FT_Get_Char_Index) X(FT_Get_Sfnt_Table) X(FT_GlyphSlot_Embolden) \
  X(FT_Init_FreeType) X(FT_Load_Glyph) X(FT_MulFix) X(FT_New_Face) X(FT_Render_Glyph) X(FT_Request_Size) \
  X(FT_Select_Size)

// One function-pointer field per name in the two lists, each typed with decltype of the library's
// own declaration.
struct FontLibraryCalls {
#define KT_FONT_FIELD(name) decltype(&::name) name;
  KT_FONTCONFIG_CALLS(KT_FONT_FIELD)
  KT_FREETYPE_CALLS(KT_FONT_FIELD)
#undef KT_FONT_FIELD
};

// Stays all-null until LoadFontLibrariesOnce copies in a set in which every name was found.
FontLibraryCalls g_fontCalls{};

bool LoadFontLibrariesOnce() {
  void* fontconfig = OpenSystemLibrary("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL, "fonts need");
  void* freetype = OpenSystemLibrary("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL, "fonts need");
  if (!fontconfig || !freetype) return false;
  FontLibraryCalls calls{};
  bool complete = true;
  // Every name is still looked up after a miss; complete becomes false at the first miss and stays
  // false.
  auto find = [&complete](void* handle, const char* library, const char* name, auto* slot) {
    complete &= FillSystemLibrarySlot(&handle, 1, library, name, slot);
  };
#define KT_FONTCONFIG_FIND(name) find(fontconfig, "libfontconfig.so.1", #name, &calls.name);
#define KT_FREETYPE_FIND(name) find(freetype, "libfreetype.so.6", #name, &calls.name);
  KT_FONTCONFIG_CALLS(KT_FONTCONFIG_FIND)
  KT_FREETYPE_CALLS(KT_FREETYPE_FIND)
#undef KT_FONTCONFIG_FIND
#undef KT_FREETYPE_FIND
  if (!complete) return false;
  // Assigned only when every lookup succeeded, so callers see either all the pointers or none of
  // them.
  g_fontCalls = calls;
  return true;
}

// True once both libraries are loaded; the first call loads them (they stay
// loaded). Thread-safe.
bool LoadFontLibraries() {
  // A function-local static is initialised once, even with concurrent callers; a failure is
  // remembered too, so loading is never retried.
  static const bool loaded = LoadFontLibrariesOnce();
  return loaded;
}

// Only &, < and > are replaced, which covers the XML element text it is used for here.
void AppendEscaped(std::string& out, const char* s) {
  for (; *s; ++s) {
    switch (*s) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += *s;
    }
  }
}

// Held by every call that touches the configuration or the open faces:
// the program's own message boxes draw on the thread that asks for them,
// beside the text drawing of the layers.
std::recursive_mutex g_fontLock;

// The program's own fontconfig configuration and FreeType library.
FcConfig* g_config = nullptr;
std::string g_fontFolder;  // empty: the machine's configuration
FT_Library g_library = nullptr;

// A FreeType face together with the size last set on it, so SetRenderSize can skip a repeated
// size; baseline is the baseline's pixel row counted from the top of the cell.
struct OpenFace {
  FT_Face face;
  int32_t renderSize;  // the size last set on it, 0 none
  int32_t baseline;
};
// Keyed by file and face index. An entry with a null face marks a file that failed to open.
std::map<std::pair<std::string, int32_t>, OpenFace> g_faces;

// The real bold faces of alias names, matched at the first bold glyph (an
// empty file: the alias reaches no real bold face).
struct BoldFace {
  std::string file;
  int32_t index = 0;
};
// Holds one result per alias name, an empty one included, so each alias is matched in bold only
// once until ReleaseReal.
std::map<std::string, BoldFace> g_aliasBold;

// Gives either the machine's configuration or an empty one holding only g_fontFolder's fonts, and
// adds the alias rules when asked. Returns null when the libraries are missing or the folder
// cannot be added. Config keeps the result it gets, while ResolveFontFamily destroys the ones it
// builds without aliases.
FcConfig* LoadConfig(bool aliases) {
  if (!LoadFontLibraries()) return nullptr;
  FcConfig* config = nullptr;
  if (g_fontFolder.empty()) {
    config = g_fontCalls.FcInitLoadConfigAndFonts();
  } else {
    config = g_fontCalls.FcConfigCreate();
    // The folder's cache goes inside it, so nothing outside is written.
    std::string cache = "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>";
    AppendEscaped(cache, (g_fontFolder + "/.fontcache").c_str());
    cache += "</cachedir></fontconfig>\n";
    if (config)
      g_fontCalls.FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(cache.c_str()), FcFalse);
    // A folder that cannot be added yields no configuration at all, rather than falling back to
    // the machine's fonts.
    if (config && !g_fontCalls.FcConfigAppFontAddDir(config, reinterpret_cast<const FcChar8*>(g_fontFolder.c_str()))) {
      g_fontCalls.FcConfigDestroy(config);
      config = nullptr;
    }
  }
  if (config && aliases) {
    const std::string xml = FontAliasConfig();
    g_fontCalls.FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
  }
  return config;
}

FcConfig* Config() {
  // A null result is not kept, so the next call tries again; only the libraries' own failure is
  // remembered.
  if (!g_config) g_config = LoadConfig(true);
  return g_config;
}

bool CoversLang(FcPattern* p, const char* lang) {
  FcLangSet* langs = nullptr;
  if (g_fontCalls.FcPatternGetLangSet(p, FC_LANG, 0, &langs) != FcResultMatch || !langs) return false;
  // FcLangSetHasLang also reports a match in another territory, so every answer except a different
  // language counts as covering.
  return g_fontCalls.FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang)) != FcLangDifferentLang;
}

uint8_t PitchOf(FcPattern* p) {
  int spacing = FC_PROPORTIONAL;
  // A missing spacing counts as proportional (1); mono, dual and charcell give 0.
  if (g_fontCalls.FcPatternGetInteger(p, FC_SPACING, 0, &spacing) != FcResultMatch) return 1;
  return (spacing == FC_MONO || spacing == FC_DUAL || spacing == FC_CHARCELL) ? 0 : 1;
}

// Returns empty when the pattern names no file. The index defaults to 0 and is written only on
// success.
std::string FileOf(FcPattern* p, int32_t* index) {
  FcChar8* file = nullptr;
  int idx = 0;
  if (g_fontCalls.FcPatternGetString(p, FC_FILE, 0, &file) != FcResultMatch || !file) return {};
  g_fontCalls.FcPatternGetInteger(p, FC_INDEX, 0, &idx);
  *index = idx;
  return reinterpret_cast<const char*>(file);
}

// fontconfig's pick for a pattern (family, lang=ja, and bold when asked).
FcPattern* Match(FcConfig* config, const char* family, bool japanese, bool bold) {
  FcPattern* pattern = g_fontCalls.FcPatternCreate();
  if (!pattern) return nullptr;
  g_fontCalls.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
  if (japanese) g_fontCalls.FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  if (bold) g_fontCalls.FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_BOLD);
  // Config substitution and then the default substitution must both run before FcFontMatch.
  g_fontCalls.FcConfigSubstitute(config, pattern, FcMatchPattern);
  g_fontCalls.FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = g_fontCalls.FcFontMatch(config, pattern, &result);
  // The caller owns the returned match and must destroy it.
  g_fontCalls.FcPatternDestroy(pattern);
  return match;
}

// A real bold face: one fontconfig does not embolden and that is bold.
bool RealBold(FcPattern* p) {
  FcBool embolden = FcFalse;
  g_fontCalls.FcPatternGetBool(p, FC_EMBOLDEN, 0, &embolden);
  int weight = FC_WEIGHT_REGULAR;
  g_fontCalls.FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
  // Missing values count as not emboldened and regular weight, so such a face is never taken as
  // real bold.
  return !embolden && weight >= FC_WEIGHT_BOLD;
}

// Splits a face by script. Covering both Japanese and Latin gives two entries, one with latin 0
// and one with japanese 0. Covering only Japanese gives one entry, and covering no Japanese gives
// one entry with japanese 0.
void AddEntries(std::vector<PlatformFace>* out, const PlatformFace& face) {
  if (face.japanese) {
    out->push_back(face);
    out->back().latin = 0;
  }
  if (face.latin || !face.japanese) {
    out->push_back(face);
    out->back().japanese = 0;
  }
}

// The family name a list shows: the Japanese name when there is one, else
// the first name that converts to CP932; empty when none does.
std::string ListName(FcPattern* p) {
  std::string first;
  for (int i = 0;; ++i) {
    FcChar8* family = nullptr;
    if (g_fontCalls.FcPatternGetString(p, FC_FAMILY, i, &family) != FcResultMatch) break;
    FcChar8* lang = nullptr;
    const bool ja = g_fontCalls.FcPatternGetString(p, FC_FAMILYLANG, i, &lang) == FcResultMatch && lang &&
                    strcmp(reinterpret_cast<const char*>(lang), "ja") == 0;
    std::string cp932;
    if (!Utf8ToCp932(reinterpret_cast<const char*>(family), cp932) || cp932.empty()) continue;
    if (ja) return cp932;
    if (first.empty()) first = cp932;
  }
  return first;
}

// Clears out, then writes the alias entries in table order, then one set per installed family in
// byte order of its CP932 name.
void ListFacesReal(std::vector<PlatformFace>* out) {
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  out->clear();
  FcConfig* config = Config();
  if (!config) return;
  // The alias names that reach a font covering Japanese.
  for (const AliasGroup& group : kAliasGroups) {
    for (const char* name : group.names) {
      if (!name) continue;
      FcPattern* match = Match(config, name, true, false);
      if (!match) continue;
      PlatformFace face{};
      face.japanese = CoversLang(match, "ja") ? 1 : 0;
      face.latin = CoversLang(match, "en") ? 1 : 0;
      face.pitch = PitchOf(match);
      face.file = FileOf(match, &face.index);
      g_fontCalls.FcPatternDestroy(match);
      // The list keeps the CP932 form in face.name, and boldAlias keeps the UTF-8 name that
      // AliasBold matches again in bold.
      if (!face.japanese || face.file.empty() || !Utf8ToCp932(name, face.name)) continue;
      face.boldAlias = name;
      AddEntries(out, face);
    }
  }
  // Every installed scalable family, once.
  FcPattern* pattern = g_fontCalls.FcPatternCreate();
  // FcObjectSetBuild is variadic and stops at the null pointer.
  FcObjectSet* objects = g_fontCalls.FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_LANG, FC_SPACING, FC_FILE, FC_INDEX,
                                          FC_WEIGHT, FC_SLANT, static_cast<char*>(nullptr));
  if (!pattern || !objects) {
    if (pattern) g_fontCalls.FcPatternDestroy(pattern);
    if (objects) g_fontCalls.FcObjectSetDestroy(objects);
    return;
  }
  g_fontCalls.FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcFontSet* fonts = g_fontCalls.FcFontList(config, pattern, objects);
  g_fontCalls.FcPatternDestroy(pattern);
  g_fontCalls.FcObjectSetDestroy(objects);
  if (!fonts) return;
  struct Family {
    PlatformFace face;
    // Starts far above any real distance, so the first face with a file always becomes the regular
    // face.
    int regularDistance = 1 << 30;
    int boldWeight = 0;
  };
  std::map<std::string, Family> families;  // by CP932 name: byte order
  for (int i = 0; i < fonts->nfont; ++i) {
    FcPattern* p = fonts->fonts[i];
    std::string name = ListName(p);
    if (name.empty()) continue;
    // Patterns with the same list name merge into one family, and their Japanese and Latin
    // coverage is OR-ed.
    Family& f = families[name];
    f.face.name = name;
    if (CoversLang(p, "ja")) f.face.japanese = 1;
    if (CoversLang(p, "en")) f.face.latin = 1;
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    g_fontCalls.FcPatternGetInteger(p, FC_WEIGHT, 0, &weight);
    g_fontCalls.FcPatternGetInteger(p, FC_SLANT, 0, &slant);
    int32_t index = 0;
    std::string file = FileOf(p, &index);
    if (file.empty()) continue;
    // The regular face: upright and nearest the regular weight; files
    // break ties so that the choice does not depend on listing order.
    const int distance = std::abs(weight - FC_WEIGHT_REGULAR) + (slant != FC_SLANT_ROMAN ? 1000 : 0);
    if (distance < f.regularDistance || (distance == f.regularDistance && file < f.face.file)) {
      f.regularDistance = distance;
      f.face.file = file;
      f.face.index = index;
      f.face.pitch = PitchOf(p);
    }
    // The bold face is the lightest upright face at or above bold weight, so bold (200) wins over
    // black (210), and the smaller file name wins a tie.
    if (slant == FC_SLANT_ROMAN && weight >= FC_WEIGHT_BOLD &&
        (f.boldWeight == 0 || weight < f.boldWeight || (weight == f.boldWeight && file < f.face.boldFile))) {
      f.boldWeight = weight;
      f.face.boldFile = file;
      f.face.boldIndex = index;
    }
  }
  g_fontCalls.FcFontSetDestroy(fonts);
  for (auto& [name, f] : families) AddEntries(out, f.face);
}

FT_Library Library() {
  // A failed init resets g_library to null, so a later call tries again.
  if (!g_library && (!LoadFontLibraries() || g_fontCalls.FT_Init_FreeType(&g_library) != 0)) g_library = nullptr;
  return g_library;
}

// A found entry is returned without retrying a failed file. Pointers into the std::map stay valid
// across later inserts until ReleaseReal clears it.
OpenFace* FaceFor(const std::string& file, int32_t index) {
  auto key = std::make_pair(file, index);
  auto it = g_faces.find(key);
  if (it != g_faces.end()) return it->second.face ? &it->second : nullptr;
  OpenFace open{nullptr, 0, 0};
  FT_Library library = Library();
  if (!library || g_fontCalls.FT_New_Face(library, file.c_str(), index, &open.face) != 0) open.face = nullptr;
  // A file that does not open is remembered, so it is tried once.
  OpenFace& stored = g_faces[key] = open;
  return stored.face ? &stored : nullptr;
}

bool SetRenderSize(OpenFace& f, int32_t renderSize) {
  if (f.renderSize == renderSize) return true;
  FT_Face face = f.face;
  int32_t winAscent = 0, winDescent = 0;
  if (auto* os2 = static_cast<TT_OS2*>(g_fontCalls.FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF) {
    winAscent = os2->usWinAscent;
    winDescent = os2->usWinDescent;
  }
  const FontCell cell =
      ComputeFontCell(winAscent, winDescent, face->ascender, face->descender, face->units_per_EM, renderSize);
  FT_Size_RequestRec request{};
  request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
  // The nominal height is in 26.6 units and is kept at least 1, so a zero size is never requested.
  request.height = static_cast<FT_Long>(std::max<int64_t>(cell.nominal26, 1));
  if (g_fontCalls.FT_Request_Size(face, &request) != 0) {
    // Bitmap-only faces have fixed sizes: the first one stands in.
    if (face->num_fixed_sizes <= 0 || g_fontCalls.FT_Select_Size(face, 0) != 0) return false;
  }
  // Recorded only on success, so a size that failed is tried again on the next call.
  f.renderSize = renderSize;
  f.baseline = cell.baseline;
  return true;
}

// The real bold face of an alias name: what fontconfig picks for the name in
// bold, when that face is bold itself rather than emboldened.
const BoldFace& AliasBold(const std::string& name) {
  auto it = g_aliasBold.find(name);
  if (it != g_aliasBold.end()) return it->second;
  BoldFace bold;
  if (FcConfig* config = Config()) {
    if (FcPattern* match = Match(config, name.c_str(), true, true)) {
      if (RealBold(match)) bold.file = FileOf(match, &bold.index);
      g_fontCalls.FcPatternDestroy(match);
    }
  }
  return g_aliasBold[name] = bold;
}

int32_t RenderGlyphReal(const GlyphRequest& request, uint8_t* bitmap, int32_t side) {
  // Returns -1 for a bad request or a face or size that cannot be used. Otherwise it returns 0,
  // including when the glyph draws nothing.
  if (!request.face || request.renderSize <= 0 || side <= 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  const PlatformFace& source = *request.face;
  const std::string* boldFile = &source.boldFile;
  int32_t boldIndex = source.boldIndex;
  // Alias entries carry no bold file of their own; their bold face comes from fontconfig's bold
  // match for the alias name.
  if (request.bold && !source.boldAlias.empty()) {
    const BoldFace& bold = AliasBold(source.boldAlias);
    boldFile = &bold.file;
    boldIndex = bold.index;
  }
  const bool realBold = request.bold && !boldFile->empty();
  // Uses the real bold face when one exists; otherwise the regular face is emboldened below.
  OpenFace* f = realBold ? FaceFor(*boldFile, boldIndex) : FaceFor(source.file, source.index);
  if (!f || !SetRenderSize(*f, request.renderSize)) return -1;
  FT_Face face = f->face;
  const FT_UInt glyph =
      request.codePoint == CP932_NO_CODE_POINT ? 0 : g_fontCalls.FT_Get_Char_Index(face, request.codePoint);
  // The outline is tried first so that embedded bitmaps do not replace the scaled shape. The
  // second try lets bitmap-only faces draw.
  if (g_fontCalls.FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0 &&
      g_fontCalls.FT_Load_Glyph(face, glyph, FT_LOAD_TARGET_MONO) != 0) {
    return 0;  // nothing drawn: the cell stays paper
  }
  // Synthetic bold applies only to outlines; bitmap glyphs are copied as they are.
  if (request.bold && !realBold && face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
    g_fontCalls.FT_GlyphSlot_Embolden(face->glyph);
  if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
      g_fontCalls.FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0)
    return 0;
  const FT_Bitmap& b = face->glyph->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_MONO || !b.buffer) return 0;
  const int64_t left = face->glyph->bitmap_left;
  // Rows are counted from the cell's top: with baseline 14 and bitmap_top 12 the glyph's first row
  // lands on y = 2.
  const int64_t top = static_cast<int64_t>(f->baseline) - face->glyph->bitmap_top;
  // Each destination row takes side / 8 bytes, with the leftmost pixel in the highest bit.
  const int32_t stride = side / 8;
  for (uint32_t row = 0; row < b.rows; ++row) {
    const int64_t y = top + row;
    if (y < 0 || y >= side) continue;
    const uint8_t* src = b.buffer + static_cast<int64_t>(row) * b.pitch;
    uint8_t* dst = bitmap + y * stride;
    for (uint32_t col = 0; col < b.width; ++col) {
      // FreeType's mono rows also keep the leftmost pixel in bit 7, so column col is bit 7 - (col
      // & 7) of byte col >> 3.
      if (!(src[col >> 3] & (0x80u >> (col & 7)))) continue;
      const int64_t x = left + col;
      if (x < 0 || x >= side) continue;
      // Ink clears a bit, so set bits are paper. For x = 10 the mask is 0x80 >> 2 = 0x20 in byte
      // 1.
      dst[x >> 3] = static_cast<uint8_t>(dst[x >> 3] & ~(0x80u >> (x & 7)));
    }
  }
  return 0;
}

// Frees the faces, the bold cache, the FreeType library and the configuration; the next call
// rebuilds them lazily. The loaded libraries themselves stay mapped.
void ReleaseReal() {
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  for (auto& [key, f] : g_faces)
    if (f.face) g_fontCalls.FT_Done_Face(f.face);
  g_faces.clear();
  g_aliasBold.clear();
  if (g_library) g_fontCalls.FT_Done_FreeType(g_library);
  g_library = nullptr;
  if (g_config) g_fontCalls.FcConfigDestroy(g_config);
  g_config = nullptr;
}

// A program that leaves without its shutdown (the tests that build the
// engine core) still gives back what fontconfig and FreeType hold: fontconfig
// keeps some of it where the leak checker cannot see a pointer.
struct ReleaseAtExit {
  ~ReleaseAtExit() { ReleaseReal(); }
} g_releaseAtExit;

}  // namespace

// The service table can be replaced; ResetFontServices puts the real entries back.
FontServices g_fontServices = {ListFacesReal, RenderGlyphReal, ReleaseReal};

void ResetFontServices() { g_fontServices = {ListFacesReal, RenderGlyphReal, ReleaseReal}; }

// Releases first so that faces and configuration built for the old folder are never reused. An
// empty folder returns to the machine's configuration.
void UseFontFolder(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  ReleaseReal();
  g_fontFolder = folder;
}

std::vector<std::string> FontAliasNames() {
  std::vector<std::string> names;
  for (const AliasGroup& group : kAliasGroups)
    for (const char* name : group.names)
      if (name) names.emplace_back(name);
  return names;
}

// Writes one alias element per name, and every name in a group shares the group's preferred
// families and default.
std::string FontAliasConfig() {
  // binding "same": a strong binding would let the aliases take over every
  // generic lookup (sans-serif, Arial) too.
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const AliasGroup& group : kAliasGroups) {
    for (const char* name : group.names) {
      if (!name) continue;
      xml += "  <alias binding=\"same\"><family>";
      AppendEscaped(xml, name);
      xml += "</family>\n    <prefer>";
      for (const char* prefer : group.prefer) {
        if (!prefer) continue;
        xml += "<family>";
        AppendEscaped(xml, prefer);
        xml += "</family>";
      }
      xml += "</prefer>\n    <default><family>";
      AppendEscaped(xml, group.fallback);
      xml += "</family></default></alias>\n";
    }
  }
  xml += "</fontconfig>\n";
  return xml;
}

// With aliases it uses the shared configuration; without them it builds a throwaway one and
// destroys it at the end. True only when the match names a file; family receives the match's first
// family name, or empty when it has none.
bool ResolveFontFamily(const std::string& familyUtf8, bool japanese, bool aliases, std::string* file,
                       std::string* family) {
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  FcConfig* config = aliases ? Config() : LoadConfig(false);
  if (!config) return false;
  FcPattern* match = Match(config, familyUtf8.c_str(), japanese, false);
  bool ok = false;
  if (match) {
    int32_t index = 0;
    *file = FileOf(match, &index);
    FcChar8* name = nullptr;
    family->clear();
    if (g_fontCalls.FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name)
      *family = reinterpret_cast<const char*>(name);
    ok = !file->empty();
    g_fontCalls.FcPatternDestroy(match);
  }
  if (!aliases) g_fontCalls.FcConfigDestroy(config);
  return ok;
}

// The cell height comes from the win metrics, else from ascender minus descender, else from the
// em; nominal is the em size that makes that cell renderSize pixels tall.
FontCell ComputeFontCell(int32_t winAscent, int32_t winDescent, int32_t ascender, int32_t descender,
                         int32_t unitsPerEm, int32_t renderSize) {
  if (renderSize < 0) renderSize = 0;
  // Without an em the nominal size is renderSize pixels and the baseline sits at the cell's
  // bottom.
  if (unitsPerEm <= 0) return {static_cast<int64_t>(renderSize) * 64, renderSize};
  int64_t cell = 0, ascent = 0;
  if (winAscent >= 0 && winDescent >= 0 && static_cast<int64_t>(winAscent) + winDescent > 0) {
    cell = static_cast<int64_t>(winAscent) + winDescent;
    ascent = winAscent;
  } else if (static_cast<int64_t>(ascender) - descender > 0) {
    cell = static_cast<int64_t>(ascender) - descender;
    // The ascent is clamped into 0..cell, so the baseline never leaves the cell.
    ascent = std::clamp<int64_t>(ascender, 0, cell);
  } else {
    cell = unitsPerEm;
    ascent = unitsPerEm;
  }
  // Rounded to nearest. With em 1000, win metrics 880 and 120, and size 16: nominal = (16*64*1000
  // + 500) / 1000 = 1024, i.e. 16 px; baseline = (880*16*2 + 1000) / 2000 = 14.
  const int64_t nominal = (static_cast<int64_t>(renderSize) * 64 * unitsPerEm + cell / 2) / cell;
  const int64_t baseline = (ascent * renderSize * 2 + cell) / (cell * 2);
  return {nominal, static_cast<int32_t>(baseline)};
}

// Scales the same cell units with the face's y_scale set by SetRenderSize and rounds from 26.6 to
// pixels. The baseline is the one SetRenderSize stored.
bool MeasureFontCell(const PlatformFace& face, int32_t renderSize, int32_t* cellPixels, int32_t* baseline) {
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  OpenFace* f = FaceFor(face.file, face.index);
  if (!f || !SetRenderSize(*f, renderSize)) return false;
  FT_Face ft = f->face;
  int64_t cell = 0;
  if (auto* os2 = static_cast<TT_OS2*>(g_fontCalls.FT_Get_Sfnt_Table(ft, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF)
    cell = static_cast<int64_t>(os2->usWinAscent) + os2->usWinDescent;
  if (cell == 0) cell = static_cast<int64_t>(ft->ascender) - ft->descender;
  if (cell <= 0) cell = ft->units_per_EM;
  *cellPixels = static_cast<int32_t>((g_fontCalls.FT_MulFix(cell, ft->size->metrics.y_scale) + 32) / 64);
  *baseline = f->baseline;
  return true;
}

// The dialog face is whatever file the alias "MS UI Gothic" reaches with Japanese asked for; false
// when nothing matches or the match names no file.
bool DialogFace(PlatformFace* out) {
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  FcConfig* config = Config();
  if (!config) return false;
  FcPattern* match = Match(config, "MS UI Gothic", true, false);
  if (!match) return false;
  int32_t index = 0;
  std::string file = FileOf(match, &index);
  g_fontCalls.FcPatternDestroy(match);
  if (file.empty()) return false;
  *out = PlatformFace{"MS UI Gothic", 1, 1, 1, file, index, "", 0};
  return true;
}

// Returns -1 without a usable face or size, and 0 when the glyph cannot load. Otherwise the
// advance is rounded from 26.6, e.g. 1000 gives (1000 + 32) >> 6 = 16 pixels.
int32_t GlyphAdvance(const PlatformFace& face, int32_t renderSize, uint32_t codePoint) {
  if (renderSize <= 0) return -1;
  std::lock_guard<std::recursive_mutex> lock(g_fontLock);
  OpenFace* f = FaceFor(face.file, face.index);
  if (!f || !SetRenderSize(*f, renderSize)) return -1;
  const FT_UInt glyph = codePoint == CP932_NO_CODE_POINT ? 0 : g_fontCalls.FT_Get_Char_Index(f->face, codePoint);
  if (g_fontCalls.FT_Load_Glyph(f->face, glyph, FT_LOAD_TARGET_MONO) != 0) return 0;
  return static_cast<int32_t>((f->face->glyph->advance.x + 32) >> 6);
}
