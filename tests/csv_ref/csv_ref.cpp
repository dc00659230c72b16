#include "csv_ref.h"

namespace {

bool Lead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

std::vector<RefCsvField> RefScanCsv(std::span<const uint8_t> data) {
  std::vector<uint8_t> b(data.begin(), data.end());
  b.push_back('\r');
  b.push_back('\n');
  std::vector<RefCsvField> out;
  bool doubleQuote = false, singleQuote = false, fieldHasText = false, afterComma = false, lineEmpty = true;
  size_t fieldStart = 0;
  uint32_t k = 0;
  size_t i = 0;
  while (i < b.size()) {
    const uint8_t c = b[i];
    // 1. Line end: CR LF, a lone CR or a lone LF.
    if (c == '\r' || c == '\n') {
      size_t end = i;
      if (c == '\r' && i + 1 < b.size() && b[i + 1] == '\n') ++i;
      ++i;
      if (afterComma) {
        out.push_back({k, uint32_t(fieldStart), uint32_t(end - fieldStart)});
        ++k;
      } else if (lineEmpty) {
        out.push_back({k, uint32_t(end), 0});
        ++k;
      }
      // Every flag but the single quote starts again.
      doubleQuote = false;
      fieldHasText = false;
      afterComma = false;
      lineEmpty = true;
      fieldStart = i;
      continue;
    }
    // 2. Quotes toggle and are consumed.
    if (c == '"') {
      doubleQuote = !doubleQuote;
      ++i;
      continue;
    }
    if (c == '\'') {
      singleQuote = !singleQuote;
      ++i;
      continue;
    }
    // 3. A blank before the field's text moves the field start past it.
    if ((c == ' ' || c == '\t') && !fieldHasText) {
      ++i;
      fieldStart = i;
      continue;
    }
    // 4. A comma outside both quotes ends the field.
    if (c == ',' && !doubleQuote && !singleQuote) {
      out.push_back({k, uint32_t(fieldStart), uint32_t(i - fieldStart)});
      ++k;
      ++i;
      fieldStart = i;
      afterComma = true;
      fieldHasText = false;
      lineEmpty = false;
      continue;
    }
    // 5. Any other byte; a lead byte takes the next byte with it.
    fieldHasText = true;
    lineEmpty = false;
    i += (Lead(c) && i + 1 < b.size()) ? 2 : 1;
  }
  return out;
}

int64_t RefCountCsv(std::span<const uint8_t> data) {
  int64_t count = 0;
  bool doubleQuote = false, singleQuote = false, lineHeldSomething = false;
  size_t i = 0;
  while (i < data.size()) {
    const uint8_t c = data[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      ++i;
      if (lineHeldSomething) ++count;
      lineHeldSomething = false;
      doubleQuote = false;
      continue;
    }
    if (c == '"') doubleQuote = !doubleQuote;
    else if (c == '\'') singleQuote = !singleQuote;
    else if (c == ',' && !doubleQuote && !singleQuote) ++count;
    if (c != ' ' && c != '\t') lineHeldSomething = true;
    i += (Lead(c) && i + 1 < data.size()) ? 2 : 1;
  }
  return count;
}
