// Packs written by the pack writer read back byte for byte: stored and
// deflated, mixed-case and Shift-JIS names, found without regard to case.
#include <cstdlib>
#include <cstring>

#include "core/packscramble.h"
#include "pack_fixture.h"

namespace {

struct SourceFile {
  const char* realName;  // UTF-8, on disk
  const char* engineName;  // CP932, as the engine asks for it
  uint8_t typeCode;
  size_t size;
  bool text;
};

const SourceFile kSourceFiles[] = {
    {"\xe8\xa1\xa8.png", "\x95\x5c.png", 2, 5000, false},  // 表.png (trail byte 0x5C)
    {"\xe3\x82\xa2.ogg", "\x83\x41.ogg", 6, 2048, false},  // ア.ogg (trail byte 'A')
    {"ktbin/ktcfg.kbc", "ktbin\\ktcfg.kbc", 0, 300, true},
    {"Mixed/Case.TXT", "Mixed\\Case.TXT", 0, 70000, true},
    {"BG/Title.PNG", "bg\\title.png", 2, 1024, false},
    {"empty.bin", "empty.bin", 0, 0, false},
};

class PackRoundTrip : public PackTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  // A source folder holding every file of the table, packed into data.kar.
  void MakePack(uint8_t compression) {
    for (size_t i = 0; i < std::size(kSourceFiles); ++i) {
      const SourceFile& f = kSourceFiles[i];
      source_.Write(f.realName, TestData(f.size, static_cast<uint32_t>(i), f.text));
    }
    std::vector<PackWriterEntry> entries;
    std::string error;
    ASSERT_TRUE(CollectPackFolder(source_.path, compression, entries, &error)) << error;
    ASSERT_EQ(entries.size(), std::size(kSourceFiles));
    WritePack("data.kar", entries);
  }
  TempFolder source_;
};

TEST_P(PackRoundTrip, EveryEntryReadsBackByteIdentical) {
  MakePack(GetParam());
  ASSERT_EQ(LoadPackIndex(), 0);
  EXPECT_EQ(g_packCount, 1);
  EXPECT_EQ(g_packEntryCount, static_cast<int32_t>(std::size(kSourceFiles)));
  EXPECT_EQ(g_dataPacked, 1);  // "ktbin\ktcfg.kbc" is packed
  EXPECT_TRUE(std::is_sorted(g_packHashes.begin(), g_packHashes.end()));
  for (size_t i = 0; i < std::size(kSourceFiles); ++i) {
    const SourceFile& f = kSourceFiles[i];
    SCOPED_TRACE(f.realName);
    std::string name = f.engineName;
    LowerCasePath(name);
    FileLocation loc;
    ASSERT_EQ(FindPackEntry(loc, name), 2);
    EXPECT_EQ(loc.sourceKind, FILE_SOURCE_PACK);
    EXPECT_EQ(loc.typeCode, f.typeCode);
    EXPECT_EQ(loc.packNumber, 0);
    ASSERT_EQ(ReadPackEntry(loc, name), 0);
    ASSERT_EQ(loc.size, f.size);
    std::vector<uint8_t> expect = TestData(f.size, static_cast<uint32_t>(i), f.text);
    EXPECT_TRUE(f.size == 0 || memcmp(loc.data.get(), expect.data(), f.size) == 0);
  }
  EXPECT_TRUE(fake_.errors.empty());
}

TEST_P(PackRoundTrip, LookupIgnoresAsciiCaseOnly) {
  MakePack(GetParam());
  ASSERT_EQ(LoadPackIndex(), 0);
  std::vector<uint8_t> out;
  // Any ASCII case of the name finds the entry stored as "Mixed\Case.TXT".
  EXPECT_EQ(ReadBack("MIXED\\case.txt", out), 0);
  EXPECT_EQ(out, TestData(70000, 3, true));
  // "ア" is 83 41: lower-casing must step over the double-byte character,
  // or the name would become "ヂ" (83 61) and hash differently.
  std::string a = "\x83\x41.OGG";
  LowerCasePath(a);
  EXPECT_EQ(a, "\x83\x41.ogg");
  EXPECT_EQ(ReadBack("\x83\x41.OGG", out), 0);
  EXPECT_EQ(ReadBack("\x83\x61.ogg", out), 1);  // ヂ.ogg is another name
  EXPECT_EQ(ReadBack("missing.png", out), 1);
  EXPECT_TRUE(fake_.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(StoredAndDeflated, PackRoundTrip, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Stored" : "Deflated"; });

TEST_F(PackTest, NamesAreStoredScrambled) {
  std::vector<uint8_t> pack = WritePack("a.kar", {Entry("ktbin\\secretname.kbc", Bytes("x"))});
  std::string image(pack.begin(), pack.end());
  EXPECT_EQ(image.find("secretname"), std::string::npos);
  // The scrambling is its own inverse through the substitution table.
  for (int len = 0; len < 256; ++len) {
    uint8_t stored = ScramblePackNameLength(static_cast<uint8_t>(len));
    EXPECT_EQ(MakeNameSubstitutionTable()[static_cast<uint8_t>(~stored)], len);
  }
}

TEST_F(PackTest, KtpackToolWritesTheWritersPack) {
  TempFolder source;
  source.Write("ktbin/ktcfg.kbc", TestData(3000, 1, true));
  source.Write("\xe8\xa1\xa8.png", TestData(100, 2));  // 表.png
  std::string tool = startFolder_ + "/ktpack";
  std::string out = game_.path + "/tool.kar";
  std::string command = "'" + tool + "' --deflate '" + source.path + "' '" + out + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::vector<PackWriterEntry> entries;
  ASSERT_TRUE(CollectPackFolder(source.path, 1, entries, nullptr));
  std::vector<uint8_t> written;
  ASSERT_TRUE(ReadWholeFile(out, written));
  EXPECT_EQ(written, BuildPack(entries, {}));

  ASSERT_EQ(LoadPackIndex(), 0);
  std::vector<uint8_t> back;
  EXPECT_EQ(ReadBack("KTBIN\\KTCFG.KBC", back), 0);
  EXPECT_EQ(back, TestData(3000, 1, true));
}

TEST_F(PackTest, LookupOfAPackThatVanishedFails) {
  WritePack("a.kar", {Entry("x.png", Bytes("data"))});
  ASSERT_EQ(LoadPackIndex(), 0);
  ASSERT_EQ(unlink("a.kar"), 0);
  FileLocation loc;
  EXPECT_EQ(FindPackEntry(loc, "x.png"), -2);
}

}  // namespace
