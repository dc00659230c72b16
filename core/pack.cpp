/*
 * Finds the pack archives, indexes all their entries by name hash and reads entries out, either
 * stored or deflated, repairing damaged bytes from parity. LoadPackIndex clears the state and
 * registers the packs (those in the `pac` folders, or the program file when the packs are inside
 * it), then update packs 1 to 8. Only then does it read every index into three parallel arrays
 * (hash, pack number, name offset) and sort them by hash. The entry counts seen at registration
 * size these arrays and must still hold at the build. FindPackEntry searches the sorted arrays and
 * fills a FileLocation, which ReadPackEntry then reads.
 */
#include "core/pack.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <unordered_map>

#include "core/appended.h"
#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/packscramble.h"
#include "platform/fs.h"
#include "platform/text.h"

// Holds one slot per registered pack, in registration order; the entry arrays refer to packs by
// slot number.
std::array<std::string, PACK_NAMES_MAX> g_packNames;
int32_t g_packCount = 0;
// The sum of the registered packs' entry counts, and the length of the three arrays below, which
// share their index.
int32_t g_packEntryCount = 0;
std::vector<uint32_t> g_packHashes;
std::vector<int32_t> g_packOfEntry;
// The pack offset of each entry's stored name-length byte, in the form ReadPackEntryName takes it.
std::vector<uint32_t> g_packEntryOffset;
// Slots 1 to 8 hold the update packs a folder scan set aside; they register after all other packs.
std::array<std::string, UPDATE_PACKS_MAX> g_updatePacks;
// Set when an index holds kDataPackedName; pack names are then opened as registered, without the
// program folder in front.
uint8_t g_dataPacked = 0;

namespace {

// The largest index entry: a 255-byte name.
constexpr uint32_t kMaxEntrySize = PACK_ENTRY_FIXED_SIZE + 255;
// Deflate cannot expand a stream by more than about 1032 to 1; an unpacked
// size beyond that is damage, not a reason to allocate.
constexpr uint64_t kMaxInflateRatio = 1032;

// During the index build, this is compared without case against every plain entry name.
const char kDataPackedName[] = "ktbin\\ktcfg.kbc";

// Built at compile time, so that no thread ever sees it half made;
// BuildNameSubstitutionTable builds it again at start-up.
constinit std::array<uint8_t, 256> s_nameTable = MakeNameSubstitutionTable();
// Entry count of each registered pack, as RegisterPack saw it.
std::vector<uint32_t> s_registeredCounts;
// The first regular ".kar" file passed over as not a pack.
std::string s_skippedPack;

// Loads in host byte order through memcpy, so the index bytes need no alignment.
uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

uint64_t LoadU64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// The stored length byte is complemented and then mapped through the table. The result is at most
// 255, so a name plus its type byte always fits a 256-byte buffer.
uint32_t PlainNameLength(uint8_t stored) { return s_nameTable[static_cast<uint8_t>(~stored)]; }

void UnscrambleName(const uint8_t* stored, uint32_t length, std::string& name) {
  name.resize(length);
  // Each stored byte is complemented and then XORed with PACK_NAME_KEY.
  for (uint32_t i = 0; i < length; ++i) name[i] = static_cast<char>(static_cast<uint8_t>(~stored[i]) ^ PACK_NAME_KEY);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  // Compares the last suffix.size() bytes of the text without case; a suffix longer than the text
  // never matches.
  return text.size() >= suffix.size() && SjisCompareNoCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

// The file name of a path, without folder.
std::string_view BaseName(std::string_view path) {
  size_t start = 0;
  // Steps by SjisCharLength, so the second byte of a double-byte character is never taken for a
  // separator. "pac\data.kar" gives "data.kar"; a name with no separator comes back whole.
  for (size_t i = 0; i < path.size();) {
    size_t n = SjisCharLength(path, i);
    if (n == 1 && (path[i] == '\\' || path[i] == '/')) start = i + 1;
    i += n;
  }
  return path.substr(start);
}

// "update1" .. "update9" (1..9), or 0.
int32_t UpdatePackNumber(std::string_view stem) {
  // Needs exactly seven bytes: "update" in any case, then one digit from 1 to 9. "Update3" gives
  // 3, while "update0" and "update10" give 0.
  if (stem.size() != 7 || SjisCompareNoCase(stem.substr(0, 6), "update") != 0) return 0;
  return (stem[6] >= '1' && stem[6] <= '9') ? stem[6] - '0' : 0;
}

std::string_view StemOf(std::string_view fileName) {
  // Cuts at the last dot, so "a.b.kar" gives "a.b"; a name with no dot is its own stem.
  size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? fileName : fileName.substr(0, dot);
}

// The path a lookup or read opens: behind the program folder when the data
// are not packed.
std::string ReadPathOf(int32_t pack) {
  std::string path;
  // With packed data the registered name is opened as it stands; otherwise the program folder is
  // put in front of it.
  if (!g_dataPacked) path = g_programFolder;
  path += g_packNames[static_cast<size_t>(pack)];
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// Streams

bool OpenPackStream(PackStream& stream, std::string_view path) {
  // Closing first lets the caller reuse a stream for another pack.
  ClosePackStream(stream);
  bool ok;
  uint64_t base = 0;
  // Inside the program the path goes unused: the program file is opened, and every offset counts
  // from g_builtImageSize + g_packBaseOffset bytes into it.
  if (g_packsInProgram) {
    std::string real;
    ok = ProgramFileRealPath(real) && OpenRealFileRead(real.c_str(), stream.file);
    base = static_cast<uint64_t>(g_builtImageSize) + g_packBaseOffset;
  } else {
    ok = OpenEngineFileRead(path, stream.file);
  }
  if (!ok) return false;
  int64_t size = PlatformFileSize(stream.file);
  if (size < 0) {
    stream.file.Close();
    return false;
  }
  stream.opened = 1;
  stream.base = base;
  stream.position = 0;
  // The length counts from the base. A file no longer than the base gives length 0, and any read
  // of more than 0 bytes then fails.
  stream.length = static_cast<uint64_t>(size) > base ? static_cast<uint64_t>(size) - base : 0;
  return true;
}

void ClosePackStream(PackStream& stream) {
  stream.file.Close();
  stream.opened = 0;
  stream.position = 0;
  stream.length = 0;
}

// Seeking to exactly the end is allowed.
bool PackSeek(PackStream& stream, uint64_t offset) {
  if (!stream.opened || offset > stream.length) return false;
  stream.position = offset;
  return true;
}

uint64_t PackTell(const PackStream& stream) { return stream.position; }

bool ReadPackBytes(PackStream& stream, void* buffer, size_t n) {
  // Testing position > length first keeps length - position from wrapping around. A failed read
  // leaves the position where it was.
  if (!stream.opened || stream.position > stream.length || n > stream.length - stream.position) return false;
  if (n == 0) return true;
  // A short read counts as a failure; the base is added to turn a pack offset into a file offset.
  if (PlatformReadAt(stream.file, stream.base + stream.position, buffer, n) != static_cast<int64_t>(n)) return false;
  stream.position += n;
  return true;
}

int32_t PackReadByte(PackStream& stream) {
  uint8_t b;
  // Returns -1 on failure, so a failure cannot be mistaken for the byte 255.
  return ReadPackBytes(stream, &b, 1) ? b : -1;
}

bool ReadFileU32(PackStream& stream, uint32_t& value) {
  uint8_t b[4];
  if (!ReadPackBytes(stream, b, 4)) return false;
  value = LoadU32(b);
  return true;
}

bool ReadU64(PackStream& stream, uint64_t& value) {
  uint8_t b[8];
  if (!ReadPackBytes(stream, b, 8)) return false;
  value = LoadU64(b);
  return true;
}

// ---------------------------------------------------------------------------
// Helpers shared with the rest of the engine

uint32_t Crc32(const uint8_t* data, size_t length) {
  // Fed in chunks of at most 2^30 bytes because zlib's crc32 takes a uInt length. Running the CRC
  // over the chunks in turn gives the same value as one pass.
  uLong crc = crc32(0L, Z_NULL, 0);
  while (length > 0) {
    uInt chunk = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
    crc = crc32(crc, data, chunk);
    data += chunk;
    length -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

void LowerCasePath(std::string& path) { path = SjisAsciiLower(path); }

void LowerCasePath(char* path) {
  // Writes the lowered bytes back over the original's strlen bytes, leaving its terminator in
  // place.
  size_t n = strlen(path);
  std::string lowered = SjisAsciiLower(std::string_view(path, n));
  memcpy(path, lowered.data(), n);
}

// Remakes the table with the same function that made it at compile time.
void BuildNameSubstitutionTable() { s_nameTable = MakeNameSubstitutionTable(); }

bool ReadPackEntryName(PackStream& stream, uint64_t lengthBytePos, std::string& name, uint8_t* typeCode,
                       int64_t* entryOffset) {
  // lengthBytePos is the offset of an entry's length byte, as g_packEntryOffset keeps it.
  if (!PackSeek(stream, lengthBytePos)) return false;
  int32_t stored = PackReadByte(stream);
  if (stored < 0) return false;
  uint32_t length = PlainNameLength(static_cast<uint8_t>(stored));
  uint8_t buffer[256];
  if (!ReadPackBytes(stream, buffer, length + 1)) return false;  // the name and the type byte
  UnscrambleName(buffer, length, name);
  // The type byte follows the name. entryOffset becomes the offset just after that byte, where the
  // entry's 21-byte data header starts.
  if (typeCode) *typeCode = buffer[length];
  if (entryOffset) *entryOffset = static_cast<int64_t>(PackTell(stream));
  return true;
}

// Appends the plain names to `names` in index order and does not clear it first. Returns -1 only
// when the pack cannot be opened; a damaged index gives 0 with the names read before the damage.
int32_t ReadPackIndexNames(std::string_view packName, std::vector<std::string>& names) {
  PackStream stream;
  if (!OpenPackStream(stream, packName)) return -1;
  uint32_t count = 0, indexSize = 0;
  // The same checks as the index build: a damaged index ends the listing.
  if (!PackSeek(stream, 8) || !ReadFileU32(stream, count) || !ReadFileU32(stream, indexSize) ||
      static_cast<uint64_t>(indexSize) < static_cast<uint64_t>(count) * PACK_ENTRY_FIXED_SIZE ||
      static_cast<uint64_t>(indexSize) > static_cast<uint64_t>(count) * kMaxEntrySize ||
      PACK_HEADER_SIZE + static_cast<uint64_t>(indexSize) > stream.length)
    return 0;
  std::vector<uint8_t> index(indexSize);
  if (!PackSeek(stream, PACK_HEADER_SIZE) || !ReadPackBytes(stream, index.data(), indexSize)) return 0;
  std::string name;
  uint32_t at = 0;
  for (uint32_t e = 0; e < count; ++e) {
    // `at` never passes indexSize, so the subtraction cannot wrap. Each entry takes
    // PACK_ENTRY_FIXED_SIZE bytes plus its name length.
    if (indexSize - at < PACK_ENTRY_FIXED_SIZE) return 0;
    const uint8_t* entry = index.data() + at;
    const uint32_t length = PlainNameLength(entry[4]);
    if (indexSize - at < PACK_ENTRY_FIXED_SIZE + length) return 0;
    UnscrambleName(entry + 5, length, name);
    names.push_back(name);
    at += PACK_ENTRY_FIXED_SIZE + length;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Registration

void ClearPackIndex() {
  // Swapping with empty vectors frees the arrays' memory, which clear() would keep.
  for (std::string& n : g_packNames) n.clear();
  for (std::string& n : g_updatePacks) n.clear();
  g_packCount = 0;
  g_packEntryCount = 0;
  std::vector<uint32_t>().swap(g_packHashes);
  std::vector<int32_t>().swap(g_packOfEntry);
  std::vector<uint32_t>().swap(g_packEntryOffset);
  s_registeredCounts.clear();
  s_skippedPack.clear();
}

const std::string& FirstSkippedPackName() { return s_skippedPack; }

// Returns 0 when the file was registered or passed over as not a pack, -1 after a reported error,
// and -2 when it cannot be opened. The file takes slot g_packCount, which stays free for the next
// file when this one is passed over.
int32_t RegisterPack(std::string_view path) {
  if (g_packCount < 0 || g_packCount >= PACK_NAMES_MAX) {
    ReportErrorF(104130, 1, PACK_NAMES_MAX);
    return -1;
  }
  std::string& slot = g_packNames[static_cast<size_t>(g_packCount)];
  slot.assign(path);
  // Only a regular file is a pack: opening a FIFO (or a device) named like
  // one would wait for a writer for ever. Such a file is passed over as a
  // file that is not a pack.
  std::string real;
  struct stat st {};
  // When the path cannot be resolved or stat fails, the file is opened anyway and the open
  // decides.
  if (!g_packsInProgram && ResolveEnginePath(path, real) && stat(real.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    slot.clear();
    return 0;
  }
  PackStream stream;
  if (!OpenPackStream(stream, path)) {
    ReportErrorF(901040, 1, slot.c_str());
    return -2;
  }
  uint8_t head[12];
  if (!ReadPackBytes(stream, head, 4) || memcmp(head, PACK_MAGIC, 4) != 0) {
    // Noted: when the game then has no data, it is this file that is damaged.
    if (s_skippedPack.empty()) s_skippedPack = slot;
    slot.clear();  // not a pack: the next pack takes this slot
    return 0;
  }
  // A pack whose header is cut short cannot be one we read.
  if (!ReadPackBytes(stream, head + 4, 8) || stream.length < PACK_HEADER_SIZE) {
    ReportErrorF(104120, 1, slot.c_str());
    return -1;
  }
  int32_t version;
  memcpy(&version, head + 4, 4);
  uint32_t count = LoadU32(head + 8);
  if (version < PACK_MIN_VERSION) {
    ReportErrorF(104120, 1, slot.c_str());
    return -1;
  }
  // The sum is taken in 64 bits, so a count near 2^32 cannot wrap past the limit check.
  int64_t total = static_cast<int64_t>(g_packEntryCount) + count;
  if (total >= PACK_ENTRIES_MAX) {
    ReportErrorF(104140, 1, PACK_ENTRIES_MAX);
    return -1;
  }
  // The counts are committed before the index size is checked; LoadPackIndex stops on any -1 from
  // here on.
  g_packEntryCount = static_cast<int32_t>(total);
  s_registeredCounts.push_back(count);
  g_packCount += 1;
  // Filling the last slot is also an error, so at most PACK_NAMES_MAX - 1 packs can register.
  if (g_packCount >= PACK_NAMES_MAX) {
    ReportErrorF(104130, 1, PACK_NAMES_MAX);
    return -1;
  }
  // The counts size the index arrays: the index they promise must be in
  // the file before anything is allocated for it.
  uint32_t indexSize = 0;
  // For example, with count 1000 the index must hold at least 1000 × PACK_ENTRY_FIXED_SIZE bytes
  // and must end inside the pack.
  if (!ReadFileU32(stream, indexSize) ||
      static_cast<uint64_t>(indexSize) < static_cast<uint64_t>(count) * PACK_ENTRY_FIXED_SIZE ||
      PACK_HEADER_SIZE + static_cast<uint64_t>(indexSize) > stream.length) {
    ReportErrorF(104120, 1, slot.c_str());
    return -1;
  }
  return 0;
}

// Works breadth first from startFolder at depth 1. A "pac" subfolder is entered while its parent's
// depth is at most depthLimit, so a limit of 1 scans the start folder and its "pac" folder only.
// Each .kar file other than upchs.kar registers in listing order, except update1 to update8, which
// are only set aside.
int32_t ScanPackFolders(int32_t depthLimit, std::string_view startFolder) {
  struct Folder {
    std::string path;
    int32_t depth;
  };
  constexpr size_t kMaxFolders = 1000;
  constexpr int32_t kMaxDepth = 32;
  std::vector<Folder> folders;
  folders.push_back({std::string(startFolder), 1});
  std::vector<FolderEntry> entries;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Copies: the list grows below.
    const std::string folder = folders[i].path;
    const int32_t depth = folders[i].depth;
    if (!ListEngineFolder(folder, entries)) continue;
    for (const FolderEntry& e : entries) {
      if (!e.isFolder) {
        if (!EndsWithNoCase(e.name, ".kar") || SjisCompareNoCase(e.name, "upchs.kar") == 0) continue;
        std::string path = folder + "\\" + e.name;
        LowerCasePath(path);
        int32_t update = UpdatePackNumber(StemOf(e.name));
        if (update >= 1 && update <= 8) {
          // A later file with the same update number replaces the path noted earlier. update9 is
          // not set aside and registers here like any other pack.
          g_updatePacks[static_cast<size_t>(update)] = path;
        } else if (RegisterPack(path) < 0) {
          return -1;
        }
      } else if (SjisCompareNoCase(e.name, "pac") == 0 && depth <= depthLimit) {
        if (folders.size() >= kMaxFolders) {
          ReportError(104110, 1);
          return -1;
        }
        // This can only be reached when depthLimit is at least 32.
        if (depth >= kMaxDepth) {
          ReportError(104111, 1);
          return -1;
        }
        folders.push_back({folder + "\\" + e.name, depth + 1});
      }
    }
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The index

namespace {

// Reads the plain name of an earlier entry for the duplicate test, keeping
// the packs it opens open until the index is built.
struct EarlierNames {
  // Keeps one stream per pack, opened on first use and reused for every later name read from that
  // pack.
  std::vector<PackStream> streams;
  explicit EarlierNames(size_t packs) : streams(packs) {}
  // 1 read, 0 its pack cannot be opened, -1 the entry cannot be read.
  int32_t Read(int32_t entry, std::string& name) {
    // `entry` indexes the arrays while they are still in build order, before the sort.
    int32_t pack = g_packOfEntry[static_cast<size_t>(entry)];
    PackStream& s = streams[static_cast<size_t>(pack)];
    if (!s.opened && !OpenPackStream(s, g_packNames[static_cast<size_t>(pack)])) return 0;
    return ReadPackEntryName(s, g_packEntryOffset[static_cast<size_t>(entry)], name, nullptr, nullptr) ? 1 : -1;
  }
};

}  // namespace

// Returns 0, or -1 after a reported error. Update packs register last, so their entries get higher
// indexes than the entries they replace.
int32_t LoadPackIndex() {
  ClearPackIndex();
  if (!g_packsInProgram) {
    if (ScanPackFolders(1, ".") < 0) return -1;
  } else if (RegisterPack(g_programPath) < 0) {
    return -1;
  }
  for (int32_t n = 1; n <= 8; ++n) {
    const std::string& path = g_updatePacks[static_cast<size_t>(n)];
    if (!path.empty() && RegisterPack(path) < 0) return -1;
  }

  const size_t total = static_cast<size_t>(g_packEntryCount);
  try {
    // assign can throw; the failure is reported as out of memory (100010) and does not escape the
    // function.
    g_packHashes.assign(total, 0);
    g_packOfEntry.assign(total, 0);
    g_packEntryOffset.assign(total, 0);
  } catch (const std::bad_alloc&) {
    ReportError(100010, 1);
    return -1;
  }

  // Entries with the same current hash, in index order, so the duplicate
  // test compares only what the full pairwise scan would find equal.
  std::unordered_map<uint32_t, std::vector<int32_t>> byHash;
  byHash.reserve(total);
  EarlierNames earlier(static_cast<size_t>(g_packCount));
  std::vector<uint8_t> index;
  std::string name, other;
  int32_t k = 0;
  for (int32_t p = 0; p < g_packCount; ++p) {
    const std::string& packName = g_packNames[static_cast<size_t>(p)];
    PackStream stream;
    if (!OpenPackStream(stream, packName)) {
      ReportErrorF(901040, 1, packName.c_str());
      return -1;
    }
    uint32_t count = 0, indexSize = 0;
    // The counts must still be what registration saw, and the index must
    // fit the pack and hold n entries of 27 to 282 bytes.
    if (!PackSeek(stream, 8) || !ReadFileU32(stream, count) || !ReadFileU32(stream, indexSize) ||
        count != s_registeredCounts[static_cast<size_t>(p)] ||
        static_cast<uint64_t>(indexSize) < static_cast<uint64_t>(count) * PACK_ENTRY_FIXED_SIZE ||
        static_cast<uint64_t>(indexSize) > static_cast<uint64_t>(count) * kMaxEntrySize ||
        PACK_HEADER_SIZE + static_cast<uint64_t>(indexSize) > stream.length) {
      ReportErrorF(104120, 1, packName.c_str());
      return -1;
    }
    index.resize(indexSize);
    if (!PackSeek(stream, PACK_HEADER_SIZE) || !ReadPackBytes(stream, index.data(), indexSize)) {
      ReportErrorF(104120, 1, packName.c_str());
      return -1;
    }
    // Whether a pack may replace entries depends only on its file name: its stem must be update1
    // to update9.
    const bool updatePack = UpdatePackNumber(StemOf(BaseName(packName))) != 0;
    uint32_t at = 0;
    for (uint32_t e = 0; e < count; ++e, ++k) {
      if (indexSize - at < PACK_ENTRY_FIXED_SIZE) {
        ReportErrorF(104120, 1, packName.c_str());
        return -1;
      }
      const uint8_t* entry = index.data() + at;
      const uint32_t length = PlainNameLength(entry[4]);
      if (indexSize - at < PACK_ENTRY_FIXED_SIZE + length) {
        ReportErrorF(104120, 1, packName.c_str());
        return -1;
      }
      const uint32_t hash = LoadU32(entry);
      g_packHashes[static_cast<size_t>(k)] = hash;
      g_packOfEntry[static_cast<size_t>(k)] = p;
      // Skips the 4-byte hash to point at the name-length byte: the header, plus the entry's place
      // in the index, plus 4.
      g_packEntryOffset[static_cast<size_t>(k)] = PACK_HEADER_SIZE + at + 4;
      UnscrambleName(entry + 5, length, name);
      if (SjisCompareNoCase(name, kDataPackedName) == 0) g_dataPacked = 1;

      // Only earlier entries with the same hash are read back from their packs and compared by
      // name without case. An equal name in an ordinary pack is a duplicate (104150); in an update
      // pack the earlier entries are collected to be disabled.
      auto found = byHash.find(hash);
      if (found != byHash.end()) {
        std::vector<int32_t> same;
        for (int32_t j : found->second) {
          int32_t r = earlier.Read(j, other);
          // An earlier pack that no longer opens is reported as 901040, and an entry that cannot
          // be read as 104120.
          if (r == 0) {
            ReportErrorF(901040, 0, g_packNames[static_cast<size_t>(g_packOfEntry[static_cast<size_t>(j)])].c_str());
            return -1;
          }
          if (r < 0) {
            ReportErrorF(104120, 1, g_packNames[static_cast<size_t>(g_packOfEntry[static_cast<size_t>(j)])].c_str());
            return -1;
          }
          if (SjisCompareNoCase(name, other) != 0) continue;
          if (!updatePack) {
            ReportErrorF(104150, 0, name.c_str());
            return -1;
          }
          same.push_back(j);
        }
        // Disable the entries the update pack replaces: hash 0, or 1 when
        // it was 0. They move to the list of their new hash, kept in order.
        for (int32_t j : same) {
          // For example, an entry keyed 0x1234 becomes 0, and one keyed 0 becomes 1. Lookups of
          // its name hash to the old key and no longer reach it. Later entries with the new key
          // still compare their names with it.
          uint32_t& h = g_packHashes[static_cast<size_t>(j)];
          std::vector<int32_t>& from = byHash[h];
          from.erase(std::find(from.begin(), from.end(), j));
          h = (h == 0) ? 1 : 0;
          std::vector<int32_t>& to = byHash[h];
          to.insert(std::lower_bound(to.begin(), to.end(), j), j);
        }
      }
      // k only grows, so each list stays in index order.
      byHash[hash].push_back(k);
      at += PACK_ENTRY_FIXED_SIZE + length;
    }
  }

  // Sort the three arrays together by unsigned hash; equal hashes keep
  // their index order, so lookups never depend on the sort.
  std::vector<int32_t> order(total);
  std::iota(order.begin(), order.end(), 0);
  // Sorts a permutation, not the arrays themselves, so all three move together; ties broken by
  // index keep equal hashes in build order.
  std::sort(order.begin(), order.end(), [](int32_t a, int32_t b) {
    uint32_t ha = g_packHashes[static_cast<size_t>(a)], hb = g_packHashes[static_cast<size_t>(b)];
    return ha != hb ? ha < hb : a < b;
  });
  std::vector<uint32_t> hashes(total), offsets(total);
  std::vector<int32_t> packs(total);
  for (size_t i = 0; i < total; ++i) {
    size_t from = static_cast<size_t>(order[i]);
    hashes[i] = g_packHashes[from];
    packs[i] = g_packOfEntry[from];
    offsets[i] = g_packEntryOffset[from];
  }
  // Swapping in the sorted copies readies the arrays for FindPackEntry's binary search.
  g_packHashes.swap(hashes);
  g_packOfEntry.swap(packs);
  g_packEntryOffset.swap(offsets);
  return 0;
}

// ---------------------------------------------------------------------------
// Lookup and read

int32_t FindPackEntry(FileLocation& location, std::string_view name) {
  // The hash covers the name's exact bytes while the final test ignores case, so the name must
  // come in the byte form the index was keyed with.
  const uint32_t h = MurmurHash2(name);
  auto first = std::lower_bound(g_packHashes.begin(), g_packHashes.end(), h);
  std::string stored;
  // Candidates are visited in index order, starting from the first with that hash. The first whose
  // stored name matches without case wins.
  for (auto it = first; it != g_packHashes.end() && *it == h; ++it) {
    const size_t k = static_cast<size_t>(it - g_packHashes.begin());
    const int32_t pack = g_packOfEntry[k];
    PackStream stream;
    // The pack is opened afresh for each candidate. A pack that no longer opens ends the lookup
    // with -2; an unreadable entry is passed over.
    if (!OpenPackStream(stream, ReadPathOf(pack))) return -2;
    uint8_t type = 0;
    int64_t entryOffset = 0;
    if (!ReadPackEntryName(stream, g_packEntryOffset[k], stored, &type, &entryOffset)) continue;
    if (SjisCompareNoCase(stored, name) != 0) continue;
    location.packNumber = pack;
    location.typeCode = type;
    location.entryOffset = entryOffset;
    // indexPosition is the place in the sorted arrays; entryOffset is where the entry's data
    // header starts.
    location.indexPosition = static_cast<int32_t>(k);
    location.sourceKind = FILE_SOURCE_PACK;
    // Returns 2 when an entry is found and 0 when none matches.
    return 2;
  }
  return 0;
}

// Returns 0 when the data already hash to contentHash, 1 when repaired and -1 otherwise. The
// repair record is read from the stream's current position, just after the bytes the caller read:
// a block size, a block count, then 2 bytes per block holding the CRC32's low 16 bits, then one
// parity block.
int32_t VerifyAndRepairData(PackStream& stream, uint8_t* data, uint32_t length, uint32_t contentHash) {
  if (MurmurHash2(data, length) == contentHash) return 0;
  uint32_t parity = 0, blocks = 0;
  if (!ReadFileU32(stream, parity) || !ReadFileU32(stream, blocks)) return -1;
  // Only 1024-byte parity over exactly the blocks of the data can repair.
  const uint32_t needed = length / PACK_REPAIR_BLOCK + (length % PACK_REPAIR_BLOCK != 0 ? 1 : 0);
  if (parity != PACK_REPAIR_BLOCK || blocks != needed) return -1;
  std::vector<uint8_t> crcs(static_cast<size_t>(blocks) * 2);
  uint8_t par[PACK_REPAIR_BLOCK];
  if (!ReadPackBytes(stream, crcs.data(), crcs.size()) || !ReadPackBytes(stream, par, sizeof par)) return -1;

  uint8_t all[PACK_REPAIR_BLOCK] = {};
  // `all` is the XOR of every block of the data as read, column by column. par ^ all is then the
  // XOR of every block's damage, which restores a block only when it alone is damaged in that
  // column.
  for (uint32_t i = 0; i < length; ++i) all[i % PACK_REPAIR_BLOCK] ^= data[i];
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint32_t start = b * PACK_REPAIR_BLOCK;
    const uint32_t size = std::min(PACK_REPAIR_BLOCK, length - start);
    const uint16_t want = static_cast<uint16_t>(crcs[2 * b] | (crcs[2 * b + 1] << 8));
    // Only blocks whose low 16 CRC bits differ are changed; the final hash test decides whether
    // the repair held.
    if (static_cast<uint16_t>(Crc32(data + start, size)) == want) continue;
    for (uint32_t j = 0; j < size; ++j) {
      if (par[j] != all[j]) data[start + j] ^= static_cast<uint8_t>(par[j] ^ all[j]);
    }
  }
  return MurmurHash2(data, length) == contentHash ? 1 : -1;
}

// Needs a location filled by FindPackEntry. Returns 0 with the bytes in location.data and their
// count in size. Returns -2 for damage, reported with the pack and file names. Returns -3 when the
// pack cannot be opened, the compression is unknown or memory runs short. After a failure the
// location holds no data.
int32_t ReadPackEntry(FileLocation& location, std::string_view name) {
  location.data.reset();
  location.size = 0;
  // A null-terminated copy, for the error reports.
  const std::string requested(name);
  if (location.packNumber < 0 || location.packNumber >= g_packCount) {
    ReportErrorF(901040, 1, requested.c_str());
    return -3;
  }
  const std::string& packName = g_packNames[static_cast<size_t>(location.packNumber)];
  PackStream stream;
  if (!OpenPackStream(stream, ReadPathOf(location.packNumber))) {
    ReportErrorF(901040, 1, packName.c_str());
    return -3;
  }
  auto damaged = [&]() {
    ReportErrorF(104100, 1, packName.c_str(), requested.c_str());
    return -2;
  };
  // The 21-byte data header: compression byte, unpacked size, stored size, 8-byte data offset,
  // then the content hash.
  uint8_t head[21];
  if (location.entryOffset < 0 || !PackSeek(stream, static_cast<uint64_t>(location.entryOffset)) ||
      !ReadPackBytes(stream, head, sizeof head))
    return damaged();
  const uint8_t compression = head[0];
  const uint32_t unpacked = LoadU32(head + 1);
  const uint32_t storedSize = LoadU32(head + 5);
  const uint64_t dataOffset = LoadU64(head + 9);
  const uint32_t contentHash = LoadU32(head + 17);
  // 0 means stored as is and 1 means deflated; any other value is refused as an unreadable pack.
  if (compression > 1) {
    ReportErrorF(901040, 1, packName.c_str());
    return -3;
  }
  // The bytes read must lie inside the pack before anything is allocated.
  const uint64_t readSize = compression == 0 ? unpacked : storedSize;
  // PackSeek has already ensured dataOffset ≤ length, so length - dataOffset cannot wrap. A
  // deflated entry of 1000 stored bytes may claim at most 1,032,064 unpacked bytes.
  if (!PackSeek(stream, dataOffset) || readSize > stream.length - dataOffset ||
      (compression == 1 && unpacked > static_cast<uint64_t>(storedSize) * kMaxInflateRatio + 64))
    return damaged();

  // A zero-size entry gets a 1-byte buffer so the location still owns a pointer; its size stays 0.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[unpacked == 0 ? 1 : unpacked]);
  if (!buffer) {
    ReportErrorF(104030, 1, requested.c_str());
    return -3;
  }
  if (compression == 0) {
    // Raw data are verified and, when needed, repaired in place in the buffer that is returned.
    if (!ReadPackBytes(stream, buffer.get(), unpacked) ||
        VerifyAndRepairData(stream, buffer.get(), unpacked, contentHash) < 0)
      return damaged();
  } else {
    std::unique_ptr<uint8_t[]> stored(new (std::nothrow) uint8_t[storedSize == 0 ? 1 : storedSize]);
    if (!stored) {
      ReportErrorF(104030, 1, requested.c_str());
      return -3;
    }
    if (!ReadPackBytes(stream, stored.get(), storedSize)) return damaged();
    bool verified = false;  // the stored bytes hash right (after repair)
    // Allows at most two inflate attempts. The first failure with -3 or -5 verifies and repairs
    // the stored bytes, then one retry follows. Any other code, including -99 when no uncompress
    // function is bound, is reported as 106010.
    for (int32_t attempt = 0;; ++attempt) {
      uint32_t produced = unpacked;
      int32_t r = g_zlbUncompress ? g_zlbUncompress(buffer.get(), &produced, stored.get(), storedSize) : -99;
      // A stream that ends short of the recorded size is damage too.
      if (r == 0 && produced != unpacked) r = -3;
      if (r == 0) break;
      if (r != -3 && r != -5) {
        ReportErrorF(106010, 1, requested.c_str());
        return -2;
      }
      // Too little room for data that verify: the recorded size is wrong.
      if (r == -5 && verified) {
        ReportErrorF(900040, 1, requested.c_str());
        return -2;
      }
      // A second failure means even the verified bytes do not inflate.
      if (attempt > 0) return damaged();
      int32_t repair = VerifyAndRepairData(stream, stored.get(), storedSize, contentHash);
      if (repair < 0) return damaged();
      verified = true;
      // If the stored bytes already hashed right and still did not fit, the recorded size is wrong
      // and no retry follows. With -3 on intact bytes, the retry gives the same -3 and ends as
      // damage.
      if (repair == 0 && r == -5) {
        ReportErrorF(900040, 1, requested.c_str());
        return -2;
      }
    }
  }
  // The buffer passes to the location only here, so every failure above frees it.
  location.data = std::move(buffer);
  location.size = unpacked;
  return 0;
}
