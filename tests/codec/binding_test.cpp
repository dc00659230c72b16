/*
 * Checks how the engine finds and binds its codec modules: the ordinal-name table, the platform
 * module loader on missing, broken and differently cased files, and the start-up and WebP binding
 * calls as seen through the message boxes they raise. The ProgramFolder fixture points
 * g_programFolder at a temporary folder. It copies real modules, or modules lacking entries, into
 * that folder under the names the engine asks for. On teardown it frees every bound codec and
 * restores the globals it changed. Each test then checks the return code, which function pointers
 * ended up bound, and the text of every recorded box in the order raised.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/codecs.h"
#include "core/globals.h"
#include "platform/fs.h"
#include "platform/module.h"
#include "support/test_platform.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// "%s が見つかりません。"
std::string Missing(const std::string& name) {
  // Builds the expected box text for an entry a module lacks: the entry name, one space, then a
  // fixed message kept as raw bytes so the comparison is byte for byte.
  return name + " \x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42";
}

// "%s エラーです。\r\n\r\nエラー番号 = %d\r\n\r\n"
std::string LoadErrorHead(const std::string& name, int number) {
  // Only the head of a load-failure box is rebuilt, because the loader's own error text follows
  // it; callers compare it as a prefix. The number goes in as decimal through std::to_string.
  return name + " \x83\x47\x83\x89\x81\x5b\x82\xc5\x82\xb7\x81\x42\r\n\r\n" +
         "\x83\x47\x83\x89\x81\x5b\x94\xd4\x8d\x86 = " + std::to_string(number) + "\r\n\r\n";
}

// A program folder holding the chosen modules: the real ones from the
// working folder (build/bin) or stubs under a module's name.
class ProgramFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before any test body runs so a test that clears the snappy switch cannot leak that
    // into the next test.
    saved = g_saveUseSnp;
    std::string engine = EnginePathFromReal(folder.path) + "\\";
    // g_programFolder is a fixed char array; the size check leaves room for the terminating zero
    // that the memcpy copies with size() + 1.
    ASSERT_LT(engine.size(), sizeof g_programFolder);
    memcpy(g_programFolder, engine.c_str(), engine.size() + 1);
  }
  void TearDown() override {
    // Codecs are freed first so no module from this test stays bound. Only then is the folder
    // cleared and the switch restored.
    FreeCodecLibraries();
    g_programFolder[0] = 0;
    g_saveUseSnp = saved;
  }
  void Put(const std::string& from, const std::string& as) {
    // Overwrites, so a case can replace a real module with another file under the same name, as
    // OneMissingEntry does on every round of its loop.
    fs::copy_file(from, fs::path(folder.path) / as, fs::copy_options::overwrite_existing);
  }
  void PutReal(std::initializer_list<const char*> names) {
    // Real modules come from the working folder and keep their own names.
    for (const char* n : names) Put(n, n);
  }
  std::vector<std::string> BoxTexts() const {
    // Texts are returned in the order the boxes were raised, which several tests compare against
    // an expected sequence.
    std::vector<std::string> out;
    for (const RecordedBox& b : fake.boxes) {
      EXPECT_EQ(b.caption, "");  // every codec box is untitled
      out.push_back(b.text);
    }
    return out;
  }

  FakePlatform fake;
  TempFolder folder;
  uint8_t saved = 1;
};

}  // namespace

// The module name matches without case, since ktzlb.dll finds KTZLB_COMPRESS. An ordinal past the
// table, or a module with no name for it such as KTSNP.DLL, gives nullptr.
TEST(ModuleLoader, OrdinalTable) {
  struct Case {
    const char* module;
    uint32_t ordinal;
    const char* name;
  };
  const Case cases[] = {
      {"KTZLB.DLL", 1, "KTZLB_PRELOAD"}, {"ktzlb.dll", 2, "KTZLB_COMPRESS"}, {"KTPNG.DLL", 1, "KTPNG_PRELOAD"},
      {"KTPNG.DLL", 2, "KTPNG_LOAD"},    {"KTPNG.DLL", 3, "KTPNG_END"},      {"KTWBP.DLL", 4, "KTWBP_ENCODE"},
      {"KTZLB.DLL", 3, nullptr},         {"KTSNP.DLL", 1, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = ModuleOrdinalName(c.module, c.ordinal);
    if (c.name) {
      ASSERT_NE(got, nullptr) << c.module << c.ordinal;
      EXPECT_STREQ(got, c.name);
    } else {
      EXPECT_EQ(got, nullptr) << c.module << c.ordinal;
    }
  }
}

// Every name the ordinal table gives is exported by the module built for it.
TEST(ModuleLoader, ModulesExportTheirOrdinals) {
  // Each count is the highest ordinal the module must export. Asking for count + 1 must fail, so
  // the table and the built module agree at the top as well.
  const std::pair<const char*, uint32_t> modules[] = {{"KTZLB.DLL", 2}, {"KTPNG.DLL", 3}, {"KTWBP.DLL", 4}};
  for (auto [name, count] : modules) {
    PlatformModule m;
    ModuleLoadError error;
    // An empty folder string makes the loader look in the working folder, where the real modules
    // are built.
    ASSERT_TRUE(LoadPlatformModule("", name, m, &error)) << name << ": " << error.text;
    for (uint32_t i = 1; i <= count; ++i) EXPECT_NE(FindModuleOrdinal(m, i), nullptr) << name << " " << i;
    EXPECT_EQ(FindModuleOrdinal(m, count + 1), nullptr);
  }
}

TEST(ModuleLoader, MissingAndBrokenFiles) {
  TempFolder folder;
  std::string engine = EnginePathFromReal(folder.path) + "\\";
  PlatformModule m;
  ModuleLoadError error;
  EXPECT_FALSE(LoadPlatformModule(engine, "KTZLB.DLL", m, &error));
  // A missing file reports ENOENT. The broken-file case below only requires some nonzero number,
  // since that value comes from the system loader.
  EXPECT_EQ(error.number, ENOENT);
  EXPECT_FALSE(error.text.empty());
  // A failed load leaves the module object unloaded.
  EXPECT_FALSE(m.IsLoaded());

  folder.Write("KTZLB.DLL", std::string("not a shared object"));
  EXPECT_FALSE(LoadPlatformModule(engine, "KTZLB.DLL", m, &error));
  EXPECT_NE(error.number, 0);
  EXPECT_FALSE(error.text.empty());
}

TEST(ModuleLoader, NameMatchesWithoutCase) {
  TempFolder folder;
  // The file is stored in lower case while the request below is in upper case; loading must still
  // succeed.
  fs::copy_file("KTZLB.DLL", fs::path(folder.path) / "ktzlb.dll");
  PlatformModule m;
  ASSERT_TRUE(LoadPlatformModule(EnginePathFromReal(folder.path) + "\\", "KTZLB.DLL", m, nullptr));
  EXPECT_NE(FindModuleOrdinal(m, 1), nullptr);
  m.Unload();
  EXPECT_FALSE(m.IsLoaded());
}

// With all four modules present, start-up returns 0, raises no box and binds every pointer.
// FreeCodecLibraries then clears the pointers and resets g_webpLoaded.
TEST_F(ProgramFolder, AllModulesBindSilently) {
  PutReal({"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL"});
  EXPECT_EQ(LoadCodecLibraries(), 0);
  LoadWebpCodec();
  EXPECT_TRUE(fake.boxes.empty());
  EXPECT_TRUE(g_zlbUncompress && g_zlbCompress && g_pngPreload && g_pngLoad && g_pngEnd);
  EXPECT_TRUE(g_snpCompressedLength && g_snpCompress && g_snpUncompressedLength && g_snpUncompress);
  EXPECT_EQ(g_webpLoaded, 1);
  EXPECT_TRUE(g_wbpVersion && g_wbpGetInfo && g_wbpDecode && g_wbpEncode);
  FreeCodecLibraries();
  EXPECT_EQ(g_zlbUncompress, nullptr);
  EXPECT_EQ(g_snpUncompress, nullptr);
  EXPECT_EQ(g_webpLoaded, 0);
}

// Of these start-up tests, this one alone returns -1. Modules bound before the snappy one stay
// bound, which shows zlb and png are handled first.
TEST_F(ProgramFolder, MissingSnappyModuleStopsStartUp) {
  PutReal({"KTZLB.DLL", "KTPNG.DLL"});
  EXPECT_EQ(LoadCodecLibraries(), -1);
  std::vector<std::string> texts = BoxTexts();
  ASSERT_EQ(texts.size(), 1u);
  std::string head = LoadErrorHead("KTSNP.DLL", ENOENT);
  EXPECT_EQ(texts[0].substr(0, head.size()), head);
  EXPECT_GT(texts[0].size(), head.size());  // followed by the loader's own text
  EXPECT_NE(g_zlbUncompress, nullptr);      // the others are bound
  EXPECT_NE(g_pngLoad, nullptr);
  EXPECT_EQ(g_snpUncompress, nullptr);
}

TEST_F(ProgramFolder, SnappyModuleOnlyWhenASwitchSelectsIt) {
  PutReal({"KTZLB.DLL", "KTPNG.DLL"});
  // With the switch at 0 the snappy module is not required, so its absence raises no box.
  g_saveUseSnp = 0;
  EXPECT_EQ(LoadCodecLibraries(), 0);
  EXPECT_TRUE(fake.boxes.empty());
}

// A missing KTZLB.DLL and a non-ELF KTPNG.DLL each raise a box, but start-up still returns 0. The
// png error number is not fixed, so only its name and the start of the head are checked.
TEST_F(ProgramFolder, MissingModulesAreReportedAndStartUpGoesOn) {
  PutReal({"KTSNP.DLL"});
  folder.Write("KTPNG.DLL", std::string("MZ not an ELF file"));
  EXPECT_EQ(LoadCodecLibraries(), 0);
  std::vector<std::string> texts = BoxTexts();
  ASSERT_EQ(texts.size(), 2u);
  std::string zlb = LoadErrorHead("KTZLB.DLL", ENOENT);
  EXPECT_EQ(texts[0].substr(0, zlb.size()), zlb);
  EXPECT_EQ(texts[1].rfind("KTPNG.DLL \x83\x47\x83\x89\x81\x5b", 0), 0u);
  EXPECT_NE(g_snpUncompress, nullptr);
}

TEST_F(ProgramFolder, EachMissingEntryIsReportedOnceInBindingOrder) {
  // Every module is a file with no entries, so each of the nine entries below is reported once, in
  // binding order, and start-up still returns 0.
  for (const char* n : {"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL"}) Put("stubs/stub_empty.so", n);
  EXPECT_EQ(LoadCodecLibraries(), 0);
  std::vector<std::string> expected;
  for (const char* n : {"KTZLB_PRELOAD", "KTZLB_COMPRESS", "KTPNG_PRELOAD", "KTPNG_LOAD", "KTPNG_END",
                        "KTSnp_CompressedLength", "KTSnp_Compress", "KTSnp_UncompressedLength", "KTSnp_Uncompress"}) {
    expected.push_back(Missing(n));
  }
  EXPECT_EQ(BoxTexts(), expected);
}

TEST_F(ProgramFolder, OneMissingEntry) {
  struct Case {
    const char* stub;
    const char* as;
    const char* missing;
  };
  const Case cases[] = {
      {"stubs/stub_zlb_no_compress.so", "KTZLB.DLL", "KTZLB_COMPRESS"},
      {"stubs/stub_png_no_load.so", "KTPNG.DLL", "KTPNG_LOAD"},
      {"stubs/stub_snp_no_uncompress.so", "KTSNP.DLL", "KTSnp_Uncompress"},
  };
  for (const Case& c : cases) {
    // Boxes are cleared and codecs freed on each round so one case's boxes and bindings do not
    // reach the next.
    fake.boxes.clear();
    PutReal({"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL"});
    Put(c.stub, c.as);
    EXPECT_EQ(LoadCodecLibraries(), 0) << c.stub;
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{Missing(c.missing)}) << c.stub;
    FreeCodecLibraries();
  }
}

// The WebP module is optional. When it is missing, or lacks an entry, g_webpLoaded stays 0 and the
// pointers stay null, with no box raised. Once the real module is present, the same call binds it.
TEST_F(ProgramFolder, WebpModuleIsOptionalAndSilent) {
  PutReal({"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL"});
  LoadWebpCodec();
  EXPECT_EQ(g_webpLoaded, 0);
  EXPECT_EQ(g_wbpDecode, nullptr);
  Put("stubs/stub_wbp_no_encode.so", "KTWBP.DLL");
  LoadWebpCodec();
  EXPECT_EQ(g_webpLoaded, 0);  // without every entry it counts as missing
  EXPECT_EQ(g_wbpDecode, nullptr);
  EXPECT_TRUE(fake.boxes.empty());
  PutReal({"KTWBP.DLL"});
  LoadWebpCodec();
  EXPECT_EQ(g_webpLoaded, 1);
}

// Start-up leaves the webp module to the first WebP picture: it is loaded
// once, by whichever user comes first, and a missing one is tried once.
TEST_F(ProgramFolder, WebpModuleLoadsAtItsFirstUse) {
  PutReal({"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL"});
  // Deferral binds nothing. The first WebpCodecReady loads the module, and the second returns true
  // from the existing binding.
  DeferWebpCodec();
  EXPECT_EQ(g_webpLoaded, 0);
  EXPECT_EQ(g_wbpDecode, nullptr);
  EXPECT_TRUE(WebpCodecReady());
  EXPECT_TRUE(g_wbpGetInfo && g_wbpDecode && g_wbpEncode);
  EXPECT_TRUE(WebpCodecReady());
  FreeCodecLibraries();

  fs::remove(fs::path(folder.path) / "KTWBP.DLL");
  DeferWebpCodec();
  EXPECT_FALSE(WebpCodecReady());
  PutReal({"KTWBP.DLL"});
  // After one failed try, WebpCodecReady keeps answering false even with the module now in place.
  // Only a new DeferWebpCodec allows another try.
  EXPECT_FALSE(WebpCodecReady());  // tried once since the deferral
  EXPECT_TRUE(fake.boxes.empty());
  DeferWebpCodec();
  EXPECT_TRUE(WebpCodecReady());
}
