// Text exchanged with the world outside the game: the clipboard (commands
// 5 and 6), CSV files from the game's files (7 and 8) and the registry
// store's values (78).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One field of the CSV read scan: element k of the receiving array takes
// `length` bytes from `offset` of the data with CR LF appended. Made without
// values it holds none: the scan sizes its array a batch ahead and fills it.
struct CsvField {
  CsvField() {}
  CsvField(uint32_t e, uint32_t o, uint32_t l) : element(e), offset(o), length(l) {}
  uint32_t element;
  uint32_t offset;
  uint32_t length;
};
// The longest field text stored (cut on a whole character).
constexpr uint32_t CSV_FIELD_MAX = 4095;

// The read scan over `data` followed by CR LF: the fields of elements below
// `keep` in order (appended to `out`, whose room grows a batch of 256 ahead
// while it fills); the fields past them are counted, not kept, so the memory
// a scan takes is bounded by the receiving array, not by the file. Returns
// the number of fields.
uint64_t ScanCsvFields(std::span<const uint8_t> data, uint32_t keep, std::vector<CsvField>& out);
// The read scan's block search: AVX2 when asked for and the processor has
// it, else SSE2 (the start-up choice asks for AVX2).
void ChooseCsvScanner(bool avx2);
bool CsvScannerUsesAvx2();
// The count scan over `data` as it is.
int64_t CountCsvFields(std::span<const uint8_t> data);
// The text of a field, cut to CSV_FIELD_MAX bytes on a whole character.
std::string CsvFieldText(std::span<const uint8_t> data, const CsvField& field);

// The clipboard's UTF-8 text as the get command stores it: CP932 (lossy),
// at most 1024 bytes ending on a whole character, every byte below 0x20
// dropped.
std::string ClipboardTextForScript(std::string_view utf8);

int32_t CmdClipboardPut();
int32_t CmdClipboardGet();
int32_t CmdCsvRead();
int32_t CmdCsvCount();
int32_t CmdRegistryRead();

// Stores these handlers in the command table.
void InstallTextIoCommands();
