// The CSV scans over arbitrary files, differential: the input is the file
// but its first byte, which picks the receiving array's size (0-64
// elements). The fast read scan's fields (element, offset, length) must
// equal the byte-by-byte model's (tests/csv_ref), with the SSE2 and the
// AVX2 block search alike; kept for the array only, they are the first of
// them and every field is still counted; the count scan must equal the
// model's count; a stored field never runs past the data and its text is at
// most 4095 bytes ending on a whole character. Seeds: the CSV files the build writes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "csv_ref.h"
#include "gamedata/textio.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t arraySize = data[0] % 65;
  // An exactly sized copy, so any read past the file is caught.
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> file(new uint8_t[n ? n : 1]);
  if (n) memcpy(file.get(), data + 1, n);
  const std::span<const uint8_t> bytes(file.get(), n);

  const std::vector<RefCsvField> want = RefScanCsv(bytes);
  for (bool avx2 : {false, true}) {
    ChooseCsvScanner(avx2);
    std::vector<CsvField> got;
    if (ScanCsvFields(bytes, UINT32_MAX, got) != want.size() || got.size() != want.size()) abort();
    // Kept only below the array's size: the first fields, all counted.
    std::vector<CsvField> kept;
    if (ScanCsvFields(bytes, arraySize, kept) != want.size() || kept.size() != std::min<size_t>(arraySize, want.size()))
      abort();
    for (size_t k = 0; k < kept.size(); ++k)
      if (kept[k].element != got[k].element || kept[k].offset != got[k].offset || kept[k].length != got[k].length)
        abort();
    for (size_t k = 0; k < got.size(); ++k) {
      if (got[k].element != want[k].element || got[k].offset != want[k].offset || got[k].length != want[k].length)
        abort();
      if (size_t{got[k].offset} + got[k].length > n + 2) abort();
      if (got[k].element >= arraySize) continue;  // past the array: not stored
      const std::string text = CsvFieldText(bytes, got[k]);
      if (text.size() > CSV_FIELD_MAX || text.size() > got[k].length) abort();
      // Whole characters: walking the text in characters ends at its end.
      size_t i = 0;
      while (i < text.size()) i += SjisCharLength(text, i);
      if (i != text.size()) abort();
    }
  }
  if (CountCsvFields(bytes) != RefCountCsv(bytes)) abort();
  return 0;
}
