// The fast CSV read scan (SSE2 and AVX2 block search) against the literal
// byte-by-byte model, and the count scan against the model's count: the
// read table's files, lead-byte runs across the 64-byte blocks, and random
// files made of the bytes the rules care about.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "csv_ref.h"
#include "gamedata/textio.h"

namespace {

std::vector<RefCsvField> Fast(const std::string& file, bool avx2) {
  ChooseCsvScanner(avx2);
  std::vector<CsvField> fields;
  const uint64_t count = ScanCsvFields({reinterpret_cast<const uint8_t*>(file.data()), file.size()}, UINT32_MAX, fields);
  EXPECT_EQ(count, fields.size());
  ChooseCsvScanner(true);
  std::vector<RefCsvField> out;
  for (const CsvField& f : fields) out.push_back({f.element, f.offset, f.length});
  return out;
}

void ExpectLikeModel(const std::string& file) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const std::vector<RefCsvField> want = RefScanCsv(bytes);
  ASSERT_EQ(Fast(file, false), want);
  ASSERT_EQ(Fast(file, true), want);
  ASSERT_EQ(CountCsvFields(bytes), RefCountCsv(bytes));
}

}  // namespace

TEST(CsvScan, TableFilesAndBlockEdges) {
  std::vector<std::string> files = {
      "a,b,c", "a,b,c\r\n", "a,,c", "a", "", "\r\n", "\"x,y\",z", "  a ,\tb", "\" a\",b", "a'b\nc',d",
      "a,b\rc,d\ne", "\x95\x5c,\x83\x5c", "\x95,a,b", "\"\"", "\"\"\r\n",
      "\x95", "a\x95", "a,\x95\r", "\x88\x9f\x88\x9f,x",
  };
  files.push_back(std::string(5000, 'y') + ",z");
  // A run of lead-range bytes of every length ending before a comma, the
  // comma at every place around the first block edges.
  for (size_t pad = 55; pad < 135; ++pad)
    for (size_t run = 0; run < 5; ++run) {
      std::string f(pad, 'b');
      f.append(run, '\x88');
      f += ",c\n";
      files.push_back(f);
    }
  // Long runs across several blocks.
  for (size_t run : {63, 64, 65, 127, 128, 129, 200}) {
    std::string f(run, '\xe0');
    f += ",y,";
    f.append(run, '\x9f');
    f += "\"\n";
    files.push_back(f);
  }
  for (const std::string& f : files) {
    SCOPED_TRACE(testing::PrintToString(f.substr(0, 40)));
    ExpectLikeModel(f);
  }
}

TEST(CsvScan, RandomFilesEqualTheModel) {
  const char alphabet[] = {',', '"', '\'', '\r', '\n', ' ', '\t', 'a', '5', '\x5c', '\x81', '\x9f', '\xe0', '\xfc', '\x40', '\xa0'};
  std::mt19937 rng(28);
  for (int round = 0; round < 3000; ++round) {
    const size_t size = rng() % 400;
    // Some files favour one part of the alphabet (long lead runs, long texts).
    const size_t lo = rng() % 16, span = 1 + rng() % 16;
    std::string f;
    for (size_t i = 0; i < size; ++i) f += alphabet[(lo + rng() % span) % 16];
    SCOPED_TRACE(round);
    ExpectLikeModel(f);
  }
}

// Fields past the receiving array are counted, not kept: a scan keeps at
// most the array's fields however many the file holds, and they are the
// first of the model's.
TEST(CsvScan, FieldsPastTheArrayAreCountedNotKept) {
  std::string file;
  for (int line = 0; line < 200; ++line) file += "a,\"b,c\",\x95\x5c,d\r\n\r\n";
  file += std::string(100000, ',');
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
  const std::vector<RefCsvField> want = RefScanCsv(bytes);
  for (uint32_t keep : {0u, 1u, 8u, 999u, 100000u}) {
    SCOPED_TRACE(keep);
    std::vector<CsvField> kept;
    EXPECT_EQ(ScanCsvFields(bytes, keep, kept), want.size());
    ASSERT_EQ(kept.size(), std::min<size_t>(keep, want.size()));
    for (size_t k = 0; k < kept.size(); ++k)
      ASSERT_EQ((RefCsvField{kept[k].element, kept[k].offset, kept[k].length}), want[k]) << k;
  }
}
