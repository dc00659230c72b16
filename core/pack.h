// Pack archives (".kar"): registration of the packs in the program folder,
// its "pac" folder or the program file itself, one index of all entries
// sorted by name hash, lookup, and entry reads with inflate, a content-hash
// check and single-block repair.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"

// Where a file was found and, after a read, its bytes. The caller provides
// it; `data` is a new buffer owned by the location (release it to keep it).
enum : uint8_t {
  FILE_SOURCE_NONE = 0,
  FILE_SOURCE_DISK = 1,
  FILE_SOURCE_PACK = 2,
  FILE_SOURCE_REGISTERED = 3,
  FILE_SOURCE_CACHE = 4,
};

struct FileLocation {
  uint32_t size = 0;                  // bytes of the file read
  std::unique_ptr<uint8_t[]> data;    // the file read
  uint8_t sourceKind = FILE_SOURCE_NONE;
  uint8_t typeCode = 0;               // file type code; 0 = none of the known types
  int32_t indexPosition = 0;          // pack: position in the pack index
  int32_t packNumber = 0;             // pack: number of the pack
  int64_t entryOffset = 0;            // pack: position of the entry's compression byte
  int32_t listIndex = 0;              // registered list: position of the file
  int32_t cacheBank = 0;              // memory cache: bank 0..3
  int32_t cacheSlot = 0;              // memory cache: slot in the bank
  uint32_t cacheSerial = 0;           // memory cache: the entry's serial number
};

constexpr int32_t PACK_NAMES_MAX = 100;        // 99 packs are accepted
constexpr int32_t PACK_ENTRIES_MAX = 200000;   // 199,999 entries are accepted
constexpr int32_t UPDATE_PACKS_MAX = 10;       // update1 .. update8 are used

// The pack registry and index (built at start-up, read-only afterwards).
extern std::array<std::string, PACK_NAMES_MAX> g_packNames;  // by pack number
extern int32_t g_packCount;
extern int32_t g_packEntryCount;
extern std::vector<uint32_t> g_packHashes;       // name hash per entry, ascending
extern std::vector<int32_t> g_packOfEntry;       // pack number per entry
extern std::vector<uint32_t> g_packEntryOffset;  // position of the entry's length byte
extern std::array<std::string, UPDATE_PACKS_MAX> g_updatePacks;  // by number 1..8
// An entry "ktbin\ktcfg.kbc" exists in some pack: the compiled data come
// from the packs.
extern uint8_t g_dataPacked;

// A pack opened for reading. When the packs are appended to the program
// file, every pack stream opens the program file at its appended base,
// whatever path is asked for. Positions are relative to the base.
struct PackStream {
  PlatformFile file;
  uint8_t opened = 0;
  uint64_t base = 0;
  uint64_t position = 0;  // relative to base
  uint64_t length = 0;    // bytes from base to the end of the file
};

bool OpenPackStream(PackStream& stream, std::string_view path);
void ClosePackStream(PackStream& stream);
// Seeks to base + offset; false when the offset lies past the end.
bool PackSeek(PackStream& stream, uint64_t offset);
uint64_t PackTell(const PackStream& stream);
// Reads exactly n bytes; false (position unchanged) when fewer are there.
bool ReadPackBytes(PackStream& stream, void* buffer, size_t n);
// The next byte, or -1 at the end.
int32_t PackReadByte(PackStream& stream);
bool ReadFileU32(PackStream& stream, uint32_t& value);
bool ReadU64(PackStream& stream, uint64_t& value);

// Start-up: registers every pack and builds the sorted index. 0, or -1
// after a reported error.
int32_t LoadPackIndex();
// Registers the packs of a folder and of its "pac" sub-folders (breadth
// first, down to depth limit + 1). 0, or -1 after a reported error.
int32_t ScanPackFolders(int32_t depthLimit, std::string_view startFolder);
// 0 (also for a file that is not a pack, which is skipped), -1 or -2 after
// a reported error.
int32_t RegisterPack(std::string_view path);
// Frees the index and forgets every registered pack (g_dataPacked stays).
void ClearPackIndex();
// The first ".kar" file the last registration passed over because it does
// not start like a pack (a damaged header, or no pack at all); "" when none.
const std::string& FirstSkippedPackName();

// Looks a (lower-cased) name up in the index: 2 and the location filled,
// 0 when absent, -2 when the entry's pack cannot be opened.
int32_t FindPackEntry(FileLocation& location, std::string_view name);
// Reads the entry of a location filled by FindPackEntry into a new buffer.
// 0, -2 (damaged or not inflatable) or -3 (pack not opened, no memory, bad
// compression byte), each after a reported error. `name` is for messages.
int32_t ReadPackEntry(FileLocation& location, std::string_view name);

// The plain name, type code and entry offset (of the compression byte) of
// the index entry whose length byte is at `lengthBytePos` in an open pack.
bool ReadPackEntryName(PackStream& stream, uint64_t lengthBytePos, std::string& name, uint8_t* typeCode,
                       int64_t* entryOffset);

// Appends the plain names of a pack's index in index order. -1 when the
// pack cannot be opened; 0 otherwise (a damaged index ends the names).
int32_t ReadPackIndexNames(std::string_view packName, std::vector<std::string>& names);

// With the stream at the entry's repair block: 0 when the data hash to
// `contentHash`, 1 after a successful repair, -1 when they cannot be made to.
int32_t VerifyAndRepairData(PackStream& stream, uint8_t* data, uint32_t length, uint32_t contentHash);

// The standard CRC-32 (reflected, initial value and final XOR all ones).
uint32_t Crc32(const uint8_t* data, size_t length);

// Lower-cases the ASCII letters of a path in place, stepping over each
// Shift-JIS double-byte character. Every name is lower-cased by this before
// it is hashed or looked up.
void LowerCasePath(char* path);
void LowerCasePath(std::string& path);

// Builds the name substitution table the index reader unscrambles with
// (start-up calls it before the packs are indexed; the table is also ready
// from the start).
void BuildNameSubstitutionTable();
