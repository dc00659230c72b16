/*
 * Turns a folder of files into a ".kar" pack image and writes it out. CollectPackFolder reads
 * every regular file below the folder into an entry with a CP932, backslash-separated name, sorts
 * the entries and rejects names that differ only in ASCII case. BuildPack deflates each entry,
 * then writes the header and an index of hashed and scrambled names. The data of each entry
 * follows the index, each with its repair block, and the index offsets are patched in once the
 * index size is known. BuildAppendedProgram places a pack after an ELF program's image, and
 * WriteWholeFile writes through a temporary file that is renamed into place.
 */
#include "tools/ktpack/packwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#include "core/appended.h"
#include "core/hash.h"
#include "core/pack.h"
#include "core/packscramble.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// Little-endian writers. SetU64 overwrites 8 bytes that PutU64 reserved earlier.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void SetU64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// zlib format through compress2, in a buffer sized by compressBound and then shrunk; on any zlib
// error the result is an empty vector.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data, int32_t level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK) return {};
  out.resize(size);
  return out;
}

// P, m, the low 16 bits of each block's CRC-32, and the XOR parity.
void PutRepairBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& stored, bool repairData) {
  // With repair off, only P = 0 and m = 0 are written, with no CRCs and no parity.
  if (!repairData) {
    PutU32(out, 0);
    PutU32(out, 0);
    return;
  }
  // m rounds up: 2.5 blocks of data give 3 blocks. Empty data gives 0 blocks, but a parity block
  // of all zeros is still written.
  const size_t blocks = (stored.size() + PACK_REPAIR_BLOCK - 1) / PACK_REPAIR_BLOCK;
  PutU32(out, PACK_REPAIR_BLOCK);
  PutU32(out, static_cast<uint32_t>(blocks));
  uint8_t parity[PACK_REPAIR_BLOCK] = {};
  for (size_t b = 0; b < blocks; ++b) {
    size_t start = b * PACK_REPAIR_BLOCK;
    size_t size = std::min<size_t>(PACK_REPAIR_BLOCK, stored.size() - start);
    uint32_t crc = Crc32(stored.data() + start, size);
    out.push_back(static_cast<uint8_t>(crc));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    // A short last block is XORed into the front of the parity only, as if padded with zeros.
    for (size_t j = 0; j < size; ++j) parity[j] ^= stored[start + j];
  }
  out.insert(out.end(), parity, parity + PACK_REPAIR_BLOCK);
}

}  // namespace

// Lower-cases ASCII letters while keeping Shift-JIS trail bytes, then matches suffixes;
// "BG\\A.PNG" gives 2, and no match gives 0.
uint8_t PackTypeCodeOfName(const std::string& name) {
  static const struct {
    const char* ending;
    uint8_t code;
  } kTypes[] = {{".bmp", 1}, {".png", 2}, {".jpg", 3},  {".gif", 4},  {".psd", 7},
                {".kim", 8}, {".psb", 9}, {".webp", 10}, {".wav", 5}, {".ogg", 6}};
  std::string lower = SjisAsciiLower(name);
  for (const auto& t : kTypes) {
    size_t n = strlen(t.ending);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, t.ending) == 0) return t.code;
  }
  return 0;
}

std::vector<uint8_t> BuildPack(const std::vector<PackWriterEntry>& entries, const PackWriterOptions& options,
                               std::vector<PackWriterLayout>* layout) {
  std::vector<std::vector<uint8_t>> stored(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    stored[i] = entries[i].compression == 1 ? Deflate(entries[i].data, options.level) : entries[i].data;
  }

  // Header: magic at 0, version at 4, entry count at 8 and index size at 12. The rest stays zero.
  std::vector<uint8_t> out(PACK_HEADER_SIZE, 0);
  memcpy(out.data(), PACK_MAGIC, 4);
  memcpy(out.data() + 4, &options.version, 4);
  const uint32_t count = static_cast<uint32_t>(entries.size());
  memcpy(out.data() + 8, &count, 4);

  std::vector<size_t> offsetFields(entries.size());
  if (layout) layout->assign(entries.size(), PackWriterLayout{});
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackWriterEntry& e = entries[i];
    std::string lowered = e.name;
    LowerCasePath(lowered);
    // The length fits in one byte, so longer names are cut to 255 bytes here; CollectPackFolder
    // rejects them earlier.
    const uint8_t length = static_cast<uint8_t>(std::min<size_t>(e.name.size(), 255));
    if (layout) (*layout)[i].indexEntryOffset = out.size();
    // The hash is of the lower-cased path so that lookups ignore ASCII case, while the stored name
    // keeps its case in scrambled form.
    PutU32(out, MurmurHash2(lowered));
    out.push_back(ScramblePackNameLength(length));
    for (size_t c = 0; c < length; ++c) out.push_back(ScramblePackNameByte(static_cast<uint8_t>(e.name[c])));
    // A negative typeCode or unpackedSizeField means the value is derived from the name or the
    // data.
    out.push_back(e.typeCode >= 0 ? static_cast<uint8_t>(e.typeCode) : PackTypeCodeOfName(e.name));
    out.push_back(e.compression);
    PutU32(out, e.unpackedSizeField >= 0 ? static_cast<uint32_t>(e.unpackedSizeField)
                                         : static_cast<uint32_t>(e.data.size()));
    PutU32(out, static_cast<uint32_t>(stored[i].size()));
    // The data offset is unknown until the whole index is written, so the position of the field is
    // kept for the second pass.
    offsetFields[i] = out.size();
    PutU64(out, 0);  // filled in below
    // The hash covers the stored bytes, after compression.
    PutU32(out, MurmurHash2(stored[i].data(), stored[i].size()));
  }
  const uint32_t indexSize = static_cast<uint32_t>(out.size() - PACK_HEADER_SIZE);
  memcpy(out.data() + 12, &indexSize, 4);

  for (size_t i = 0; i < entries.size(); ++i) {
    // out.size() is the absolute file offset at which this entry's data begins.
    SetU64(out, offsetFields[i], out.size());
    if (layout) {
      (*layout)[i].dataOffset = out.size();
      (*layout)[i].storedSize = static_cast<uint32_t>(stored[i].size());
      (*layout)[i].repairOffset = out.size() + stored[i].size();
      (*layout)[i].blocks = static_cast<uint32_t>((stored[i].size() + PACK_REPAIR_BLOCK - 1) / PACK_REPAIR_BLOCK);
    }
    out.insert(out.end(), stored[i].begin(), stored[i].end());
    // The repair block comes right after the data, so the next entry starts after it.
    PutRepairBlock(out, stored[i], options.repairData);
  }
  return out;
}

// Uses the error_code overloads, so filesystem failures return false with a message instead of
// throwing. Any failure ends the collection.
bool CollectPackFolder(const std::string& folder, uint8_t compression, std::vector<PackWriterEntry>& entries,
                       std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) {
    if (error) *error = folder + ": " + ec.message();
    return false;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec)) continue;
    // generic_string() separates with '/' on every platform; the separators are turned into '\'
    // after conversion.
    std::string relative = fs::relative(it->path(), folder, ec).generic_string();
    std::string name;
    if (!Utf8ToCp932(relative, name)) {
      if (error) *error = relative + ": name does not convert to CP932";
      return false;
    }
    // Steps one whole character at a time, so only bytes that start a character are tested.
    for (size_t i = 0; i < name.size(); i += SjisCharLength(name, i)) {
      if (name[i] == '/') name[i] = '\\';
    }
    if (name.size() > 255) {
      if (error) *error = relative + ": name longer than 255 bytes";
      return false;
    }
    PackWriterEntry e;
    e.name = name;
    e.compression = compression;
    if (!ReadWholeFile(it->path().string(), e.data)) {
      if (error) *error = relative + ": cannot be read";
      return false;
    }
    entries.push_back(std::move(e));
  }
  if (ec) {
    if (error) *error = folder + ": " + ec.message();
    return false;
  }
  // Sorting by CP932 bytes makes the pack independent of directory iteration order.
  std::sort(entries.begin(), entries.end(),
            [](const PackWriterEntry& a, const PackWriterEntry& b) { return a.name < b.name; });
  return CheckPackNames(entries, error);
}

// Maps each lower-cased name to its first index; "A.png" and "a.PNG" clash. Only the first clash
// is reported.
bool CheckPackNames(const std::vector<PackWriterEntry>& entries, std::string* error) {
  std::unordered_map<std::string, size_t> seen;
  seen.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string lowered = entries[i].name;
    LowerCasePath(lowered);
    auto [it, added] = seen.emplace(lowered, i);
    if (!added) {
      if (error) {
        *error = Cp932ToUtf8Lossy(entries[it->second].name) + " and " + Cp932ToUtf8Lossy(entries[i].name) +
                 ": names the engine does not tell apart (it ignores ASCII case)";
      }
      return false;
    }
  }
  return true;
}

bool BuildAppendedProgram(const std::string& programPath, const std::vector<uint8_t>& pack,
                          const std::vector<uint8_t>& preview, std::vector<uint8_t>& out, std::string* error) {
  PlatformFile file;
  if (!OpenRealFileRead(programPath.c_str(), file)) {
    if (error) *error = programPath + ": cannot be opened";
    return false;
  }
  // Only the ELF image is copied, so anything already appended after it is dropped. Sizes of 0 or
  // above 4 GiB are refused.
  const uint64_t image = ElfImageSize(file);
  if (image == 0 || image > UINT32_MAX) {
    if (error) *error = programPath + ": not an ELF program";
    return false;
  }
  out.assign(static_cast<size_t>(image), 0);
  if (PlatformReadAt(file, 0, out.data(), out.size()) != static_cast<int64_t>(out.size())) {
    if (error) *error = programPath + ": read error";
    return false;
  }
  // The block: "KTER", pack offset, preview length, 4 unused bytes, the
  // preview, then the pack on a 16-byte boundary.
  const uint32_t packOffset = static_cast<uint32_t>((APPENDED_HEADER_SIZE + preview.size() + 15) / 16 * 16);
  const size_t block = out.size();
  out.insert(out.end(), {'K', 'T', 'E', 'R'});
  PutU32(out, packOffset);
  PutU32(out, static_cast<uint32_t>(preview.size()));
  PutU32(out, 0);
  out.insert(out.end(), preview.begin(), preview.end());
  // Fills the gap before packOffset with zeros.
  out.resize(block + packOffset, 0);
  out.insert(out.end(), pack.begin(), pack.end());
  return true;
}

// *dstLen is the capacity on entry and the count of bytes produced on return. The zlib code is
// passed back unchanged.
int32_t ToolZlbUncompress(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen) {
  uLongf produced = *dstLen;
  int r = uncompress(dst, &produced, src, srcLen);
  *dstLen = static_cast<uint32_t>(produced);
  return r;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  PlatformFile file;
  if (!OpenRealFileRead(path.c_str(), file)) return false;
  int64_t size = PlatformFileSize(file);
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  // False on a short read as well as on open or size errors.
  return PlatformReadAt(file, 0, out.data(), out.size()) == size;
}

bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& data, uint32_t mode) {
  // The temporary file is created next to the target, so the rename stays on one filesystem and
  // replaces the target in one step.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < data.size();) {
    ssize_t w = ::write(fd, data.data() + done, data.size() - done);
    // An interrupted write is retried; a write of 0 bytes counts as a failure.
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  // mkostemp creates the file with mode 0600, so the requested mode is set before the rename.
  // Every step runs even after an earlier failure.
  ok = fchmod(fd, static_cast<mode_t>(mode)) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  // On any failure the temporary file is removed and the target is left as it was.
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}
