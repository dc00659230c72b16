// Registration and the index: versions, limits, update packs, duplicates,
// the folders scanned and their order, and packs whose header or index is
// cut short or inconsistent.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/packscramble.h"
#include "pack_fixture.h"

namespace {

std::vector<std::string> PackNames() {
  return std::vector<std::string>(g_packNames.begin(), g_packNames.begin() + g_packCount);
}

TEST_F(PackTest, VersionsBelow234AreRefused) {
  const struct {
    int32_t version;
    int32_t result;
  } cases[] = {{233, -1}, {234, 0}, {555, 0}, {100000, 0}, {-5, -1}, {INT32_MIN, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ResetState();
    PackWriterOptions options;
    options.version = c.version;
    WritePack("a.kar", {Entry("a.png", Bytes("x"))}, options);
    EXPECT_EQ(LoadPackIndex(), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(fake_.errors.empty());
      EXPECT_EQ(g_packCount, 1);
    } else {
      EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104120});
      EXPECT_EQ(fake_.errors[0].fatal, 1);
    }
  }
}

TEST_F(PackTest, FolderScanAndRegistrationOrder) {
  // Created in an order a hash-ordered listing would not give back.
  const char* files[] = {"Pac/update3.kar", "zeta.kar", "Pac/Beta.KAR", "Alpha.kar", "Pac/pac/deep.kar",
                         "upchs.kar",       "UpChs.kar", "update1.kar", "Pac/gamma.kar", "notes.txt"};
  for (const char* f : files) WritePack(f, {Entry(std::string(f) + ".bin", Bytes(f))});
  // A ".kar" that is not a pack is skipped.
  WriteRaw("junk.kar", Bytes("not a pack at all"));
  ASSERT_EQ(LoadPackIndex(), 0) << ::testing::PrintToString(ErrorNumbers());
  // The folder first, then its "pac" folder (any case), each sorted; update
  // packs last by number; "upchs.kar" and "pac\pac" never.
  EXPECT_EQ(PackNames(), (std::vector<std::string>{".\\alpha.kar", ".\\zeta.kar", ".\\pac\\beta.kar",
                                                   ".\\pac\\gamma.kar", ".\\update1.kar", ".\\pac\\update3.kar"}));
  EXPECT_EQ(g_packEntryCount, 6);
}

TEST_F(PackTest, UpdatePacksReplaceEntriesOfOtherPacks) {
  WritePack("base.kar", {Entry("ktbin\\ktt.kbc", Bytes("old")), Entry("bg\\a.png", Bytes("keep"))});
  WritePack("pac/update2.kar", {Entry("KTBIN\\KTT.kbc", Bytes("newer"))});
  WritePack("pac/update1.kar", {Entry("ktbin\\ktt.kbc", Bytes("new"), 1)});
  WritePack("zzz.kar", {Entry("other.png", Bytes("z"))});
  ASSERT_EQ(LoadPackIndex(), 0) << ::testing::PrintToString(ErrorNumbers());
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadBack("ktbin\\ktt.kbc", out), 0);
  EXPECT_EQ(out, Bytes("newer"));  // update2 is registered after update1
  ASSERT_EQ(ReadBack("bg\\a.png", out), 0);
  EXPECT_EQ(out, Bytes("keep"));
  EXPECT_TRUE(fake_.errors.empty());
  // The replaced entries stay in the index with hash 0.
  EXPECT_EQ(std::count(g_packHashes.begin(), g_packHashes.end(), 0u), 2);
}

TEST_F(PackTest, OtherDuplicatesAre104150) {
  const struct {
    const char* what;
    const char* first;
    const char* second;
    const char* secondPack;
  } cases[] = {
      {"same name in two packs", "ktbin\\ktt.kbc", "ktbin\\ktt.kbc", "b.kar"},
      {"names differing in case", "KTBIN\\ktt.kbc", "ktbin\\KTT.KBC", "b.kar"},
      {"update9 is not registered last, and it comes first here", "ktbin\\ktt.kbc", "ktbin\\ktt.kbc", "a0.kar"},
      {"twice in one pack", "x.png", "X.PNG", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetState();
    TempFolder folder;
    ASSERT_EQ(chdir(folder.path.c_str()), 0);
    if (*c.secondPack) {
      folder.Write("a.kar", BuildPack({Entry(c.first, Bytes("1"))}, {}));
      folder.Write(c.secondPack, BuildPack({Entry(c.second, Bytes("2"))}, {}));
    } else {
      folder.Write("a.kar", BuildPack({Entry(c.first, Bytes("1")), Entry(c.second, Bytes("2"))}, {}));
    }
    EXPECT_EQ(LoadPackIndex(), -1);
    ASSERT_EQ(ErrorNumbers(), std::vector<uint32_t>{104150});
    EXPECT_EQ(fake_.errors[0].fatal, 0);
    ASSERT_EQ(chdir(game_.path.c_str()), 0);
  }
}

TEST_F(PackTest, UpdatePackScannedAfterTheOthersReplacesAWholeChainOfEqualHashes) {
  // update9 counts as an update pack in the duplicate test: registered in
  // listing order after "a.kar", it replaces a.kar's entry.
  WritePack("a.kar", {Entry("x.png", Bytes("a"))});
  WritePack("update9.kar", {Entry("X.png", Bytes("9"))});
  ASSERT_EQ(LoadPackIndex(), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadBack("x.png", out), 0);
  EXPECT_EQ(out, Bytes("9"));
}

TEST_F(PackTest, PackAndEntryLimits) {
  // 99 packs are accepted, the 100th is refused.
  for (int i = 0; i < 99; ++i) WritePack(Numbered("p", 100 + i) + ".kar", {Entry(Numbered("f", i), {})});
  ASSERT_EQ(LoadPackIndex(), 0);
  EXPECT_EQ(g_packCount, 99);
  WritePack("p999.kar", {Entry("last", {})});
  ResetState();
  EXPECT_EQ(LoadPackIndex(), -1);
  EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104130});

  // 199,999 entries are accepted, 200,000 refused (checked at registration:
  // a header and an index of the smallest size the count allows).
  auto header = [](uint32_t count) {
    uint32_t indexSize = count <= 200000 ? count * 27 : 0;
    std::vector<uint8_t> h(32 + indexSize, 0);
    memcpy(h.data(), PACK_MAGIC, 4);
    memcpy(h.data() + 4, &PACK_VERSION, 4);
    memcpy(h.data() + 8, &count, 4);
    memcpy(h.data() + 12, &indexSize, 4);
    return h;
  };
  ResetState();
  WriteRaw("big1.kar", header(150000));
  WriteRaw("big2.kar", header(49999));
  WriteRaw("big3.kar", header(1));
  EXPECT_EQ(RegisterPack("big1.kar"), 0);
  EXPECT_EQ(RegisterPack("big2.kar"), 0);
  EXPECT_EQ(g_packEntryCount, 199999);
  EXPECT_EQ(RegisterPack("big3.kar"), -1);
  EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104140});
  ResetState();
  WriteRaw("huge.kar", header(0xFFFFFFFFu));  // no wrap-around of the total
  EXPECT_EQ(RegisterPack("huge.kar"), -1);
  EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104140});
}

TEST_F(PackTest, APackThatCannotBeOpenedIs901040) {
  EXPECT_EQ(RegisterPack("missing.kar"), -2);
  EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{901040});
}

// Every prefix of a pack: refused with an error, skipped, or indexed with
// entries that read back intact or report damage; never a crash.
TEST_F(PackTest, TruncatedPacksAreRefusedOrReportedNeverRead) {
  std::vector<PackWriterLayout> layout;
  std::vector<uint8_t> pack = BuildPack(
      {Entry("a.png", TestData(700, 1)), Entry("ktbin\\b.kbc", TestData(1500, 2), 1), Entry("c.ogg", Bytes("c"))},
      {}, &layout);
  const size_t indexEnd = layout[0].dataOffset;
  for (size_t cut = 0; cut < pack.size(); cut += (cut < indexEnd + 8 ? 1 : 37)) {
    SCOPED_TRACE(cut);
    ResetState();
    WriteRaw("a.kar", std::vector<uint8_t>(pack.begin(), pack.begin() + static_cast<long>(cut)));
    int32_t r = LoadPackIndex();
    if (cut < 4) {  // not even a magic: not a pack
      EXPECT_EQ(r, 0);
      EXPECT_EQ(g_packCount, 0);
      continue;
    }
    if (cut < indexEnd) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104120});
      continue;
    }
    ASSERT_EQ(r, 0);
    const char* names[] = {"a.png", "ktbin\\b.kbc", "c.ogg"};
    for (size_t i = 0; i < 3; ++i) {
      fake_.errors.clear();
      std::vector<uint8_t> out;
      int32_t read = ReadBack(names[i], out);
      if (read == 0) {
        EXPECT_TRUE(fake_.errors.empty());
      } else {
        EXPECT_EQ(read, -2);
        EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104100});
      }
    }
  }
}

TEST_F(PackTest, InconsistentIndexesAreRefused) {
  std::vector<PackWriterLayout> layout;
  const std::vector<uint8_t> good =
      BuildPack({Entry("a.png", Bytes("aaa")), Entry("b.png", Bytes("bbb"))}, {}, &layout);
  uint32_t indexSize;
  memcpy(&indexSize, &good[12], 4);
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"one entry more than the index holds", 8, 3},
      {"index smaller than its entries", 12, indexSize - 1},
      {"index larger than the file", 12, static_cast<uint32_t>(good.size())},
      {"index size at its limit", 12, 0xFFFFFFFFu},
      {"index larger than n entries can be", 12, 2 * 282 + 1},
      {"no entries but an index", 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetState();
    std::vector<uint8_t> pack = good;
    memcpy(&pack[c.at], &c.value, 4);
    WriteRaw("a.kar", pack);
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104120});
  }
  // A name length that runs past the end of the index.
  for (uint8_t length : {uint8_t{200}, uint8_t{255}}) {
    ResetState();
    std::vector<uint8_t> pack = good;
    pack[layout[1].indexEntryOffset + 4] = ScramblePackNameLength(length);
    WriteRaw("a.kar", pack);
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104120});
  }
}

}  // namespace
