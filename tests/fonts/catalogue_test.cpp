// The real catalogue and rasteriser on this machine's fonts (the IPA fonts
// are installed by the dependency script) and on private font folders that
// hold only the files a test chooses: the alias names and where they lead,
// generic lookups left alone, the flags, the fallbacks, the cell, and the
// measurements of fixed and proportional faces. Checked by structure, not
// by pixels.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "font_fixture.h"
#include "layer/fonts.h"
#include "platform/fonts.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace {

// CP932 names.
const char kGothic[] = "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e";              // ＭＳ ゴシック
const char kPGothic[] = "\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e";      // ＭＳ Ｐゴシック
const char kMincho[] = "\x82\x6c\x82\x72\x20\x96\xbe\x92\xa9";                              // ＭＳ 明朝

std::string Cp932(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(Utf8ToCp932(utf8, out)) << utf8;
  return out;
}

const PlatformFace* Find(const std::vector<PlatformFace>& faces, const std::string& name) {
  for (const PlatformFace& f : faces)
    if (f.name == name) return &f;
  return nullptr;
}

std::string FamilyFile(const std::string& family) {
  std::string file, found;
  if (!ResolveFontFamily(family, false, false, &file, &found)) return {};
  return found == family ? file : std::string();
}

struct Ink {
  int32_t left = -1, top = -1, right = -1, bottom = -1, count = 0;
};

Ink Render(const PlatformFace& face, const char* cp932, int32_t renderSize, bool bold = false) {
  const int32_t side = ((32 + renderSize) & ~31) + 32;
  std::vector<uint8_t> bitmap(static_cast<size_t>(side) * side / 8, 0xFF);
  const GlyphRequest request{&face, renderSize, static_cast<uint8_t>(bold), Cp932CharToCodePoint(cp932)};
  EXPECT_EQ(g_fontServices.renderGlyph(request, bitmap.data(), side), 0);
  Ink ink;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) {
      if (!IsInk(bitmap.data(), side, x, y)) continue;
      ++ink.count;
      if (ink.left < 0 || x < ink.left) ink.left = x;
      if (ink.top < 0) ink.top = y;
      ink.right = std::max(ink.right, x);
      ink.bottom = y;
    }
  }
  return ink;
}

// FreeType's own box of a glyph's monochrome bitmap in the cell, the face
// sized the way the rasteriser sizes it.
Ink FreeTypeBox(const PlatformFace& face, uint32_t codePoint, int32_t renderSize) {
  Ink box;
  FT_Library library = nullptr;
  FT_Face ft = nullptr;
  if (FT_Init_FreeType(&library) != 0) return box;
  if (FT_New_Face(library, face.file.c_str(), face.index, &ft) == 0) {
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
    const FontCell cell = ComputeFontCell(os2 ? os2->usWinAscent : 0, os2 ? os2->usWinDescent : 0, ft->ascender,
                                          ft->descender, ft->units_per_EM, renderSize);
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.height = cell.nominal26;
    if (FT_Request_Size(ft, &request) == 0 &&
        FT_Load_Char(ft, codePoint, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP | FT_LOAD_RENDER) == 0) {
      box.left = ft->glyph->bitmap_left;
      box.top = cell.baseline - ft->glyph->bitmap_top;
      box.right = box.left + static_cast<int32_t>(ft->glyph->bitmap.width) - 1;
      box.bottom = box.top + static_cast<int32_t>(ft->glyph->bitmap.rows) - 1;
    }
    FT_Done_Face(ft);
  }
  FT_Done_FreeType(library);
  return box;
}

struct Catalogue : ::testing::Test {
  void SetUp() override {
    ResetFontServices();
    g_fontServices.listFaces(&faces);
    if (!FamilyFile("IPAGothic").size()) GTEST_SKIP() << "the IPA fonts are not installed (scripts/deps.sh)";
  }
  void TearDown() override { FreeFontState(); }
  std::vector<PlatformFace> faces;
};

TEST_F(Catalogue, AliasNamesReachTheIpaFonts) {
  struct Case {
    const char* alias;  // UTF-8
    const char* family;
    uint8_t pitch;
  } cases[] = {
      {"MS Gothic", "IPAGothic", 0},
      {"ＭＳ ゴシック", "IPAGothic", 0},
      {"標準ゴシック", "IPAGothic", 0},
      {"MS PGothic", "IPAPGothic", 1},
      {"ＭＳ Ｐゴシック", "IPAPGothic", 1},
      {"MS UI Gothic", "IPAPGothic", 1},
      {"Meiryo", "IPAPGothic", 1},
      {"メイリオ", "IPAPGothic", 1},
      {"MS Mincho", "IPAMincho", 0},
      {"ＭＳ 明朝", "IPAMincho", 0},
      {"標準明朝", "IPAMincho", 0},
      {"MS PMincho", "IPAPMincho", 1},
      {"ＭＳ Ｐ明朝", "IPAPMincho", 1},
  };
  EXPECT_EQ(FontAliasNames().size(), std::size(cases));
  for (const Case& c : cases) {
    const PlatformFace* face = Find(faces, Cp932(c.alias));
    ASSERT_NE(face, nullptr) << c.alias;
    EXPECT_EQ(face->file, FamilyFile(c.family)) << c.alias;
    EXPECT_EQ(face->pitch, c.pitch) << c.alias;
    EXPECT_EQ(face->japanese, 1) << c.alias;
    EXPECT_TRUE(face->boldFile.empty()) << "the IPA fonts have no bold face";
  }
  // The alias names come first, in the table's order, each once per script.
  EXPECT_EQ(faces[0].name, "MS Gothic");
  // Installed families follow under their Japanese names, each once.
  EXPECT_NE(Find(faces, Cp932("IPAゴシック")), nullptr);
  EXPECT_EQ(Find(faces, "IPAGothic"), nullptr);
  int32_t gothic = 0;
  for (const PlatformFace& f : faces) gothic += f.name == Cp932("IPAゴシック") && f.japanese;
  EXPECT_EQ(gothic, 1);
}

TEST_F(Catalogue, GenericLookupsAreLeftAlone) {
  for (const char* family : {"sans-serif", "Arial", "serif", "monospace", "Tahoma"}) {
    std::string before, after, beforeFamily, afterFamily;
    ASSERT_TRUE(ResolveFontFamily(family, false, false, &before, &beforeFamily)) << family;
    ASSERT_TRUE(ResolveFontFamily(family, false, true, &after, &afterFamily)) << family;
    EXPECT_EQ(after, before) << family;
  }
  // A strong binding is what would take these over.
  EXPECT_EQ(FontAliasConfig().find("strong"), std::string::npos);
  EXPECT_NE(FontAliasConfig().find("binding=\"same\""), std::string::npos);
}

TEST_F(Catalogue, FaceListFlagsAndSlotDefaults) {
  BuildFontList();
  ASSERT_GT(GetFaceCount(), 0);
  for (const FontSlot& s : g_fontSlots) EXPECT_STREQ(GetFaceName(s.faceIndex), kGothic);
  bool pgothic = false, mincho = false;
  for (int32_t i = 0; i < GetFaceCount(); ++i) {
    if (GetFaceName(i) == std::string(kPGothic) && GetFaceScriptFlag(i) == 0) pgothic = GetFacePitchFlag(i) == 1;
    if (GetFaceName(i) == std::string(kMincho)) mincho = true;
    EXPECT_NE(GetFacePitchFlag(i), 255);
  }
  EXPECT_TRUE(pgothic);
  EXPECT_TRUE(mincho);
  // An entry per script: the Japanese one first.
  EXPECT_STREQ(GetFaceName(0), GetFaceName(1));
  EXPECT_EQ(GetFaceScriptFlag(0), 0);
  EXPECT_EQ(GetFaceScriptFlag(1), 1);
}

TEST_F(Catalogue, CellBaselineAndInk) {
  const PlatformFace* gothic = Find(faces, kGothic);
  ASSERT_NE(gothic, nullptr);
  for (int32_t size : {12, 24, 33, 96}) {
    int32_t cell = 0, baseline = 0;
    ASSERT_TRUE(MeasureFontCell(*gothic, size, &cell, &baseline));
    EXPECT_NEAR(cell, size, 1) << size;
    EXPECT_GT(baseline, size / 2);
    EXPECT_LT(baseline, size);
    // あ lies inside the cell; g descends below the baseline.
    const Ink a = Render(*gothic, "\x82\xa0", size);
    EXPECT_GT(a.count, 0);
    EXPECT_GE(a.left, 0);
    EXPECT_GE(a.top, 0);
    EXPECT_LT(a.right, size);
    EXPECT_LT(a.bottom, size);
    const Ink ft = FreeTypeBox(*gothic, 0x3042, size);
    EXPECT_NEAR(a.left, ft.left, 1) << size;
    EXPECT_NEAR(a.top, ft.top, 1) << size;
    EXPECT_NEAR(a.right, ft.right, 1) << size;
    EXPECT_NEAR(a.bottom, ft.bottom, 1) << size;
    const Ink g = Render(*gothic, "g", size);
    EXPECT_GE(g.bottom, baseline) << size;
    // Bold adds ink; the 4x render has about 4x the extent.
    EXPECT_GT(Render(*gothic, "\x82\xa0", size, true).count, a.count) << size;
    const Ink big = Render(*gothic, "\x82\xa0", 4 * size);
    EXPECT_NEAR(big.right - big.left, 4 * (a.right - a.left), 6) << size;
    EXPECT_NEAR(big.bottom - big.top, 4 * (a.bottom - a.top), 6) << size;
  }
}

TEST(FontCell, SurvivesZeroMetrics) {
  struct Case {
    int32_t winAscent, winDescent, ascender, descender, unitsPerEm, size;
    int64_t nominal26;
    int32_t baseline;
  } cases[] = {
      {880, 120, 800, -200, 1000, 20, 1280, 18},  // the win cell
      {0, 0, 800, -200, 1000, 20, 1280, 16},      // no win metrics: ascender - descender
      {0, 0, 0, 0, 1000, 20, 1280, 20},           // nothing but units per em
      {0, 0, 0, 0, 0, 20, 1280, 20},              // not even that
      {1000, 1000, 0, 0, 1000, 20, 640, 10},
      {880, 120, 800, -200, 1000, 0, 0, 0},
      {-5, 0, 0, 0, 1000, 16, 1024, 16},
  };
  for (const Case& c : cases) {
    const FontCell cell = ComputeFontCell(c.winAscent, c.winDescent, c.ascender, c.descender, c.unitsPerEm, c.size);
    EXPECT_EQ(cell.nominal26, c.nominal26) << c.winAscent << " " << c.ascender << " " << c.unitsPerEm;
    EXPECT_EQ(cell.baseline, c.baseline) << c.winAscent << " " << c.ascender << " " << c.unitsPerEm;
  }
}

TEST_F(Catalogue, MeasurementsOfFixedAndProportionalFaces) {
  FakePlatform platform;
  BuildFontList();
  for (int32_t smoothing : {0, 1}) {
    for (int32_t size : {16, 24, 40}) {
      ASSERT_EQ(FindFaceByName(kGothic), 1);
      int32_t advance = 0, ink = 0;
      for (auto [ch, want] : {std::pair{"A", size / 2}, std::pair{"\xb1", size / 2}, std::pair{"\x82\xa0", size},
                              std::pair{"\x82\x60", size}, std::pair{"\xf0\x40", size}, std::pair{"\x82\x20", size},
                              std::pair{"\x82", size / 2}}) {
        RenderGlyph(ch, size, size, 0, smoothing, &advance, &ink);
        EXPECT_EQ(advance, want) << size << " " << smoothing;
        EXPECT_EQ(ink, size);
      }
      ASSERT_EQ(FindFaceByName(kPGothic), 1);
      int32_t i = 0, w = 0;
      RenderGlyph("i", size, size, 0, smoothing, &i, &ink);
      RenderGlyph("W", size, size, 0, smoothing, &w, &ink);
      EXPECT_LT(i, w) << size;
      for (const char* ch : {"A", "\xb1", "\x82\xa0", "\x82\x60", "W", "\xf0\x40", "\x82\x20", "\x82"}) {
        RenderGlyph(ch, size, size, 0, smoothing, &advance, &ink);
        EXPECT_LE(advance, size) << ch;
        EXPECT_GT(advance, 0) << ch;
        EXPECT_LE(ink, size) << ch;
      }
      RenderGlyph(" ", size, size + 3, 0, smoothing, &advance, &ink);
      EXPECT_EQ(advance, std::min(size, 4));
      EXPECT_EQ(ink, size + 3);
    }
  }
  EXPECT_TRUE(platform.errors.empty());
}

// Private font folders: only the files a test puts there.
struct PrivateFolder : ::testing::Test {
  void SetUp() override {
    ResetFontServices();
    char pattern[] = "/tmp/kestrel_fonts_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    FreeFontState();
    UseFontFolder("");
    std::filesystem::remove_all(folder);
  }
  // Copies the file fontconfig finds for a family into the folder.
  bool Add(const std::string& family) {
    const std::string file = FamilyFile(family);
    if (file.empty()) return false;
    std::filesystem::copy_file(file, folder + "/" + std::filesystem::path(file).filename().string());
    return true;
  }
  std::string folder;
};

TEST_F(PrivateFolder, OnlyALatinFont) {
  if (!Add("DejaVu Sans")) GTEST_SKIP() << "DejaVu Sans is not installed";
  UseFontFolder(folder);
  FakePlatform platform;
  BuildFontList();
  ASSERT_GT(GetFaceCount(), 0);
  for (const std::string& alias : FontAliasNames())
    for (int32_t i = 0; i < GetFaceCount(); ++i) EXPECT_NE(GetFaceName(i), Cp932(alias));
  for (const FontSlot& s : g_fontSlots) EXPECT_EQ(s.faceIndex, 0);
  EXPECT_EQ(GetFaceScriptFlag(0), 1);
  // Japanese characters draw the missing-glyph shape and measure by the
  // proportional rules.
  for (const char* ch : {"\x82\xa0", "\xf0\x40", "\x82\x20", "\x82"}) {
    int32_t advance = 0, ink = 0;
    RenderGlyph(ch, 24, 24, 0, 1, &advance, &ink);
    EXPECT_GT(advance, 4) << ch;
    EXPECT_LE(advance, 24) << ch;
    EXPECT_EQ(ink, 24);
  }
  EXPECT_TRUE(platform.errors.empty());
}

TEST_F(PrivateFolder, OnlyIpaGothic) {
  if (!Add("IPAGothic")) GTEST_SKIP() << "IPAGothic is not installed";
  UseFontFolder(folder);
  std::vector<PlatformFace> faces;
  g_fontServices.listFaces(&faces);
  const PlatformFace* mincho = Find(faces, kMincho);
  ASSERT_NE(mincho, nullptr);
  EXPECT_EQ(mincho->file.rfind(folder, 0), 0u) << mincho->file;
  EXPECT_NE(Find(faces, kGothic), nullptr);
  BuildFontList();
  for (const FontSlot& s : g_fontSlots) EXPECT_STREQ(GetFaceName(s.faceIndex), kGothic);
}

}  // namespace

namespace {

// One CP932 character to the code point its glyph is looked up by; bytes
// that do not convert draw the missing-glyph shape.
TEST(CodePoints, OneCharacterAtATime) {
  struct Case {
    const char* bytes;
    uint32_t want;
  } cases[] = {
      {"A", 0x41},          {"\x5c", 0x5C},       {"\x7e", 0x7E},       {"\xb1", 0xFF71},
      {"\x81\x60", 0xFF5E}, {"\x87\x40", 0x2460}, {"\xfa\x40", 0x2170}, {"\xf0\x40", 0xE000},
      {"\x82\xa0", 0x3042}, {"\x80", CP932_NO_CODE_POINT}, {"\xa0", CP932_NO_CODE_POINT},
      {"\xfd", CP932_NO_CODE_POINT}, {"\x82\x20", CP932_NO_CODE_POINT}, {"\x82", CP932_NO_CODE_POINT},
      {"", CP932_NO_CODE_POINT},  {"AB", CP932_NO_CODE_POINT},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp932CharToCodePoint(c.bytes), c.want) << c.bytes;
}

}  // namespace

// Start-up prepares the list without asking the system for its fonts; the
// first question about faces lists them once, and slots a script changed
// meanwhile keep their settings and get the list's default face.
TEST(FaceList, ListedAtTheFirstQuestionAboutFaces) {
  static int32_t lists = 0;
  lists = 0;
  g_fontServices = {[](std::vector<PlatformFace>* out) {
                      ++lists;
                      *out = {{"Fixed", 1, 1, 0, "fixed.ttf", 0, "", 0}, {"Prop", 0, 1, 1, "prop.ttf", 0, "", 0}};
                    },
                    [](const GlyphRequest&, uint8_t*, int32_t) { return -1; }, [] {}};
  PrepareFontList();
  EXPECT_EQ(lists, 0);
  ASSERT_TRUE(SelectFontSlot(2));
  g_fontSlots[2].size = 33;
  EXPECT_EQ(lists, 0);
  EXPECT_EQ(GetSlotFaceIndex(), 0);
  EXPECT_EQ(lists, 1);
  EXPECT_EQ(g_fontSlots[2].size, 33);
  EXPECT_EQ(GetFaceCount(), 2);
  EXPECT_STREQ(GetFaceName(1), "Prop");
  for (const FontSlot& s : g_fontSlots) EXPECT_EQ(s.faceIndex, 0);
  EXPECT_EQ(lists, 1);
  FreeFontState();
  ResetFontServices();
}
