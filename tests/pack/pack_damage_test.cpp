// Damaged entries: one corrupted 1024-byte block is repaired from the
// parity, two are reported (104100); damage in the repair data alone is
// harmless; a deflate stream that fails with "buffer too small" because it
// is damaged goes through repair too.
#include <zlib.h>

#include <cstring>

#include "core/codecs.h"
#include "core/globals.h"
#include "pack_fixture.h"
#include "platform/fs.h"

namespace {

// Stored entries split into 1024-byte blocks at offsets 0, 1024 and 2048, so this size gives two
// full blocks and a short third one.
constexpr uint32_t kEntrySize = 3000;  // blocks of 1024, 1024 and 952 bytes

// The parameter is the entry's compression value, 0 or 1 (see the instantiation below).
class PackDamage : public PackTest, public ::testing::WithParamInterface<uint8_t> {
 protected:
  // Writes "data.kar" with one entry, then applies `damage` to its image.
  template <typename Damage>
  void WriteDamaged(Damage damage, const PackWriterOptions& options = {}) {
    // The pack is built in memory so `damage` can reach it through the layout offsets before it is
    // written.
    std::vector<PackWriterLayout> layout;
    std::vector<uint8_t> pack = BuildPack({Entry("ktbin\\scene.kbc", data_, GetParam())}, options, &layout);
    damage(pack, layout[0]);
    WriteRaw("data.kar", pack);
    // Clears the index from any earlier loop pass, so each damaged pack is loaded alone.
    ResetState();
    ASSERT_EQ(LoadPackIndex(), 0);
  }
  std::vector<uint8_t> data_ = TestData(kEntrySize, 7);
};

TEST_P(PackDamage, OneDamagedByteInAnySingleBlockIsRepaired) {
  std::vector<PackWriterLayout> layout;
  // Built only for its layout; WriteDamaged builds the same entry again, so the offsets found here
  // apply to each damaged copy.
  BuildPack({Entry("ktbin\\scene.kbc", data_, GetParam())}, {}, &layout);
  const uint32_t stored = layout[0].storedSize;
  ASSERT_GE(layout[0].blocks, 3u);
  // First, middle and last byte of every block, the short last one included.
  std::vector<uint32_t> positions;
  for (uint32_t b = 0; b < layout[0].blocks; ++b) {
    // For stored=3000, block 2 gives start 2048 and end min(3000, 3072) - 1 = 2999, so positions
    // 2048, 2523 and 2999; block 0 gives 0, 511 and 1023.
    uint32_t start = b * 1024, end = std::min(stored, start + 1024) - 1;
    positions.insert(positions.end(), {start, (start + end) / 2, end});
  }
  for (uint32_t pos : positions) {
    SCOPED_TRACE(pos);
    // One byte per pass, so exactly one block is damaged each time.
    WriteDamaged([&](std::vector<uint8_t>& pack, const PackWriterLayout& l) { pack[l.dataOffset + pos] ^= 0x5A; });
    std::vector<uint8_t> out;
    ASSERT_EQ(ReadBack("ktbin\\scene.kbc", out), 0);
    EXPECT_EQ(out, data_);
    EXPECT_TRUE(fake_.errors.empty());
  }
}

TEST_P(PackDamage, DamageThatCannotBeRepairedIs104100) {
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&, const PackWriterLayout&);
    bool repairData;
  };
  const Case cases[] = {
      {"two blocks",
       [](std::vector<uint8_t>& p, const PackWriterLayout& l) {
         p[l.dataOffset + 10] ^= 1;
         // The same offset in the next block, so two blocks fail together.
         p[l.dataOffset + 1024 + 10] ^= 1;
       },
       true},
      {"no repair data (P = 0)", [](std::vector<uint8_t>& p, const PackWriterLayout& l) { p[l.dataOffset + 5] ^= 1; },
       false},
      {"parity size not 1024",
       [](std::vector<uint8_t>& p, const PackWriterLayout& l) {
         p[l.dataOffset + 5] ^= 1;
         p[l.repairOffset + 1] = 2;  // P = 512
       },
       true},
      {"block count larger than the data",
       [](std::vector<uint8_t>& p, const PackWriterLayout& l) {
         p[l.dataOffset + 5] ^= 1;
         // Sets the four bytes after P and m's start, at +4, to all ones.
         memset(&p[l.repairOffset + 4], 0xFF, 4);
       },
       true},
      {"repair block cut off",
       [](std::vector<uint8_t>& p, const PackWriterLayout& l) {
         p[l.dataOffset + 5] ^= 1;
         // Keeps only the first 20 bytes of the repair area.
         p.resize(l.repairOffset + 20);
       },
       true},
      {"data offset past the end",
       [](std::vector<uint8_t>& p, const PackWriterLayout& l) {
         // The entry's own bytes stay intact; only where the index says they start is moved past
         // the end of the file.
         uint64_t far = p.size() + 1;
         // The 15-byte name starts at entry offset 5, so the 8-byte data offset is written at 5 +
         // 15 + 10 = 30.
         memcpy(&p[l.indexEntryOffset + 5 + 15 + 10], &far, 8);  // name of 15 bytes
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PackWriterOptions options;
    options.repairData = c.repairData;
    WriteDamaged(c.damage, options);
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadBack("ktbin\\scene.kbc", out), -2);
    // Each case must give exactly one report, and it must be fatal.
    EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104100});
    ASSERT_FALSE(fake_.errors.empty());
    EXPECT_EQ(fake_.errors[0].fatal, 1);
  }
}

TEST_P(PackDamage, DamageInTheRepairDataAloneIsHarmless) {
  const uint32_t hits[] = {0, 1, 8, 9, 1000};  // P, m, CRC table, parity
  for (uint32_t hit : hits) {
    SCOPED_TRACE(hit);
    WriteDamaged([&](std::vector<uint8_t>& pack, const PackWriterLayout& l) {
      // Offsets below 8 are used as they are, and 8 and 9 map to themselves. 1000 means past a
      // table of 2 bytes per block, 500 bytes into the parity: with 3 blocks, 8 + 6 + 500 = 514.
      uint64_t at = l.repairOffset + (hit < 8 ? hit : hit < 1000 ? 8 + (hit - 8) : 8 + 2 * l.blocks + 500);
      pack[at] ^= 0x33;
    });
    std::vector<uint8_t> out;
    ASSERT_EQ(ReadBack("ktbin\\scene.kbc", out), 0);
    EXPECT_EQ(out, data_);
    EXPECT_TRUE(fake_.errors.empty());
  }
}

// The name generator gives the suites readable suffixes instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(StoredAndDeflated, PackDamage, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Stored" : "Deflated"; });

// A bit flip in a deflate stream that makes zlib report "buffer too small"
// (-5) rather than "data error" (-3).
bool FindBufferErrorFlip(const std::vector<uint8_t>& stream, uint32_t unpacked, size_t& at, uint8_t& bit) {
  // `probe` is restored after each trial, so only one bit differs from `stream` at a time.
  std::vector<uint8_t> probe = stream, out(unpacked);
  // Starts at offset 2, leaving the stream's first two bytes unflipped; it returns the first hit,
  // scanning bytes in order and bits from lowest to highest.
  for (at = 2; at < stream.size(); ++at) {
    for (int b = 0; b < 8; ++b) {
      probe[at] ^= static_cast<uint8_t>(1 << b);
      // Reset on each trial because the call writes the produced length back through `len`.
      uint32_t len = unpacked;
      int32_t r = ToolZlbUncompress(out.data(), &len, probe.data(), static_cast<uint32_t>(probe.size()));
      probe[at] ^= static_cast<uint8_t>(1 << b);
      if (r == Z_BUF_ERROR) {
        bit = static_cast<uint8_t>(1 << b);
        return true;
      }
    }
  }
  return false;
}

TEST_F(PackTest, DeflateBufferErrorOnDamagedDataIsRepaired) {
  std::vector<uint8_t> data = TestData(4096, 11, true);
  std::vector<PackWriterLayout> layout;
  std::vector<uint8_t> pack = BuildPack({Entry("voice.ogg", data, 1)}, {}, &layout);
  // Copies just this entry's stored bytes, so `at` is relative to the start of the stream.
  std::vector<uint8_t> stream(pack.begin() + static_cast<long>(layout[0].dataOffset),
                              pack.begin() + static_cast<long>(layout[0].dataOffset + layout[0].storedSize));
  size_t at = 0;
  uint8_t bit = 0;
  // Fails the test if no single bit flip in this data gives -5.
  ASSERT_TRUE(FindBufferErrorFlip(stream, 4096, at, bit));
  // The offset is shifted back into the pack's coordinates.
  pack[layout[0].dataOffset + at] ^= bit;
  WriteRaw("a.kar", pack);
  ASSERT_EQ(LoadPackIndex(), 0);
  std::vector<uint8_t> out;
  ASSERT_EQ(ReadBack("voice.ogg", out), 0);
  EXPECT_EQ(out, data);
  EXPECT_TRUE(fake_.errors.empty());
}

TEST_F(PackTest, InflateResultsMapToTheirErrors) {
  struct Case {
    const char* what;
    // Written as the unpacked size in the index entry, in place of the true 4096.
    int64_t unpackedField;  // -1: the real size
    uint8_t compression;
    int32_t result;
    uint32_t error;
  };
  // A size one short with intact data gives 900040, while one too large is treated as damage
  // (104100); an unknown compression value gives -3 and 901040.
  const Case cases[] = {
      {"unpacked size too small, data intact", 4095, 1, -2, 900040},
      {"unpacked size larger than the stream gives", 4097, 1, -2, 104100},
      {"compression value 2", -1, 2, -3, 901040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetState();
    PackWriterEntry e = Entry("a.png", TestData(4096, 5, true), c.compression);
    e.unpackedSizeField = c.unpackedField;
    WritePack("a.kar", {e});
    ASSERT_EQ(LoadPackIndex(), 0);
    std::vector<uint8_t> out;
    EXPECT_EQ(ReadBack("a.png", out), c.result);
    EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{c.error});
  }
}

TEST_F(PackTest, MissingInflateCodecIsAnInflateError) {
  WritePack("a.kar", {Entry("a.png", TestData(100, 5), 1)});
  ASSERT_EQ(LoadPackIndex(), 0);
  // Unbound after the index is loaded, so the failure comes only at read time.
  g_zlbUncompress = nullptr;
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadBack("a.png", out), -2);
  EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{106010});
}

}  // namespace

namespace {

// The same reads through the real deflate module bound from build/bin.
TEST_F(PackTest, DeflatedEntriesReadThroughTheKtzlbModule) {
  // The program folder must end in a backslash, so the module path is built by appending to it.
  std::string engine = EnginePathFromReal(startFolder_) + "\\";
  ASSERT_LT(engine.size(), sizeof g_programFolder);
  memcpy(g_programFolder, engine.c_str(), engine.size() + 1);
  ASSERT_EQ(LoadCodecLibraries(), 0);
  // Cleared after binding, because pack paths are resolved against this folder.
  g_programFolder[0] = 0;  // the packs are in the current folder
  ASSERT_NE(g_zlbUncompress, nullptr);
  // Differs from the built-in function, so the reads below go through the bound module.
  EXPECT_NE(g_zlbUncompress, &ToolZlbUncompress);

  std::vector<uint8_t> data = TestData(5000, 21, true);
  std::vector<PackWriterLayout> layout;
  std::vector<uint8_t> pack =
      BuildPack({Entry("ktbin\\a.kbc", data, 1), Entry("ktbin\\b.kbc", data, 1)}, {}, &layout);
  // Damages only the second entry, in the middle of its stored bytes, so the repair runs inside a
  // read through the module.
  pack[layout[1].dataOffset + layout[1].storedSize / 2] ^= 0x10;  // one damaged block
  WriteRaw("a.kar", pack);
  ASSERT_EQ(LoadPackIndex(), 0);
  std::vector<uint8_t> out;
  EXPECT_EQ(ReadBack("ktbin\\a.kbc", out), 0);
  EXPECT_EQ(out, data);
  EXPECT_EQ(ReadBack("ktbin\\b.kbc", out), 0);
  EXPECT_EQ(out, data);
  EXPECT_TRUE(fake_.errors.empty());
  // The module is released here, and TearDown then leaves g_zlbUncompress null.
  FreeCodecLibraries();
}

}  // namespace
