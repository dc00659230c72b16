// The pack writer: builds ".kar" packs (stored or deflated entries, name
// hashes, scrambled names, content hashes and repair blocks) and program
// files with an appended block. Used by the ktpack and ktappend tools and by
// the tests, which build their fixtures with it at run time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PackWriterEntry {
  std::string name;            // CP932, '\'-separated; case is kept, the hash is over the lower-cased name
  std::vector<uint8_t> data;   // the file's bytes
  uint8_t compression = 0;     // 0 stored, 1 deflate (other values are written as given, for tests)
  int32_t typeCode = -1;       // -1: from the name's ending
  int64_t unpackedSizeField = -1;  // tests: write this unpacked size instead of the real one
};

struct PackWriterOptions {
  int32_t version = 555;
  bool repairData = true;  // false writes P = 0 (no repair data)
  int32_t level = 9;       // deflate level
};

// Where the writer put one entry (offsets from the start of the pack).
struct PackWriterLayout {
  uint64_t indexEntryOffset;  // the entry's index record
  uint64_t dataOffset;        // its stored bytes
  uint32_t storedSize;
  uint64_t repairOffset;      // its repair block (P, m, CRCs, parity)
  uint32_t blocks;
};

// Builds a whole pack in memory. `layout` (optional) receives one record
// per entry, in order.
std::vector<uint8_t> BuildPack(const std::vector<PackWriterEntry>& entries, const PackWriterOptions& options,
                               std::vector<PackWriterLayout>* layout = nullptr);

// The file type code of a name, from its ending (0 = none of the known types).
uint8_t PackTypeCodeOfName(const std::string& name);

// Collects every file below a real folder as entries named by their path
// relative to the folder (CP932, '\'-separated), sorted by name. False when
// the folder cannot be read, a name does not convert to CP932, or two names
// collide for the engine (CheckPackNames).
bool CollectPackFolder(const std::string& folder, uint8_t compression, std::vector<PackWriterEntry>& entries,
                       std::string* error);

// False when two entries have the same name once lower-cased as the engine
// does (ASCII letters only, double-byte characters kept): the engine refuses
// a pack holding both. The error names both (UTF-8).
bool CheckPackNames(const std::vector<PackWriterEntry>& entries, std::string* error);

// A copy of a program file (its ELF image, without anything appended
// before) followed by an appended block carrying one pack and an optional
// preview picture.
bool BuildAppendedProgram(const std::string& programPath, const std::vector<uint8_t>& pack,
                          const std::vector<uint8_t>& preview, std::vector<uint8_t>& out, std::string* error);

// zlib's uncompress behind the interface of the deflate module's ordinal 1
// (with a real uLongf for the length), for the tests, benchmarks and fuzzers
// that run without the codec modules.
int32_t ToolZlbUncompress(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen);

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);
// Writes a file through a temporary file renamed over it; `mode` as chmod.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data, uint32_t mode = 0644);
