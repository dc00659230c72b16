// The CSV scans as their rules read, one byte at a time over a copy of the
// file with CR LF appended: the reference the fast read scan is held to.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct RefCsvField {
  uint32_t element;
  uint32_t offset;  // in the data with CR LF appended
  uint32_t length;
  bool operator==(const RefCsvField&) const = default;
};

std::vector<RefCsvField> RefScanCsv(std::span<const uint8_t> data);
int64_t RefCountCsv(std::span<const uint8_t> data);
