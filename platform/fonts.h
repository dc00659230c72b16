// Installed fonts: the face catalogue (fontconfig, with the Windows face
// names games ask for aliased to Japanese fonts on this machine) and the
// glyph rasteriser (FreeType, 1-bit). This is the only code that knows either
// library; the layer code sees CP932 face names, two flags per face and
// 1-bit bitmaps.
//
// Both services go through the seam table `g_fontServices`: tests install a
// fixed face list and a rasteriser that returns known bitmaps, or build the
// real catalogue from a private font folder (`UseFontFolder`).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One entry source of the face list: a family (or an alias name) with what
// drawing needs to reach its font without asking fontconfig again.
struct PlatformFace {
  std::string name;      // CP932
  uint8_t japanese;      // covers Japanese
  uint8_t latin;         // covers Latin
  uint8_t pitch;         // 0 fixed (mono, dual, charcell), 1 proportional or unset
  std::string file;      // the regular face's file (a real UTF-8 path)
  int32_t index;         // its face index in the file
  std::string boldFile;  // the family's real bold face; empty when it has none
  int32_t boldIndex;
  // An alias name (UTF-8) whose bold face is matched at its first bold glyph
  // instead of when the list is built (most games never draw bold); empty
  // when boldFile is the answer.
  std::string boldAlias;
};

// One glyph to render. `codePoint` CP932_NO_CODE_POINT (platform/text.h)
// draws the face's missing-glyph shape.
struct GlyphRequest {
  const PlatformFace* face;
  int32_t renderSize;  // the cell height in pixels
  uint8_t bold;        // the real bold face when there is one, else emboldened
  uint32_t codePoint;
};

struct FontServices {
  // The faces in list order: the alias names that resolve to a font covering
  // Japanese, then the installed scalable families sorted by CP932 name.
  void (*listFaces)(std::vector<PlatformFace>* out);
  // Draws the glyph into a side x side bitmap already filled with 0xFF:
  // 1 bit a pixel, rows top-down, side / 8 bytes a row, most significant bit
  // leftmost, 0 = ink, the cell's top-left at (0, 0). Ink outside the bitmap
  // is clipped. 0, or -1 when the face cannot be opened or sized.
  int32_t (*renderGlyph)(const GlyphRequest& request, uint8_t* bitmap, int32_t side);
  // Closes every open face and frees what fontconfig and FreeType hold.
  void (*release)();
};

extern FontServices g_fontServices;
// Puts the real catalogue and rasteriser back.
void ResetFontServices();

// The catalogue is built from a configuration whose only font folder is
// `folder` (a real path), with the shipped aliases on top; an empty folder
// goes back to the machine's own configuration. Frees the current one.
void UseFontFolder(const std::string& folder);

// The alias names in list order (UTF-8), as the shipped configuration
// defines them.
std::vector<std::string> FontAliasNames();
// The shipped alias configuration (fontconfig XML), built from the same
// table as FontAliasNames.
std::string FontAliasConfig();

// What fontconfig picks for a family name: the file and the family. With
// `japanese` the pattern carries lang=ja; `aliases` chooses the program's
// configuration (aliases loaded) or a fresh one without them. False when
// nothing matches.
bool ResolveFontFamily(const std::string& familyUtf8, bool japanese, bool aliases, std::string* file,
                       std::string* family);

// The scale of a face: the cell (win ascent + win descent; without them, or
// when they are 0, ascender - descender; then units per em) equals the
// render size. `nominal26` is the nominal size in 26.6 pixels to request,
// `baseline` the baseline row, round(ascent x scale). A face without units
// per em is taken at the render size with the baseline at its bottom.
struct FontCell {
  int64_t nominal26;
  int32_t baseline;
};
FontCell ComputeFontCell(int32_t winAscent, int32_t winDescent, int32_t ascender, int32_t descender,
                         int32_t unitsPerEm, int32_t renderSize);

// The cell of a face at a render size as FreeType scales it: its height in
// pixels ((win ascent + win descent, or what stands in) x scale, rounded)
// and the baseline row. False when the face cannot be opened.
bool MeasureFontCell(const PlatformFace& face, int32_t renderSize, int32_t* cellPixels, int32_t* baseline);

// The face the program's own dialogs draw with: what the Windows interface
// font's name resolves to (a Japanese proportional gothic). False when
// nothing matches.
bool DialogFace(PlatformFace* out);
// How far the pen moves after a glyph, in whole pixels at a render size;
// -1 when the face cannot be opened or sized. Code point
// CP932_NO_CODE_POINT measures the missing-glyph shape.
int32_t GlyphAdvance(const PlatformFace& face, int32_t renderSize, uint32_t codePoint);
