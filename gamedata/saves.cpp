#include "gamedata/saves.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/pack.h"
#include "core/settings.h"
#include "gamedata/texts.h"
#include "layer/layer.h"
#include "platform/fs.h"
#include "script/loader.h"
#include "script/variables.h"

std::vector<uint8_t> g_pendingEntries[SAVE_DATA_NUMBERS];
MemorySlot g_memorySlots[MEMORY_SLOT_COUNT];

namespace {

using gamedata_text::kNoMemoryBox;
using gamedata_text::kCompressErrorBox;
// ( DNO = %u ) 不正なDNO番号を検出しました。 (the number is the record's u32
// word, so it is shown unsigned), then the file's path.
using gamedata_text::kBadDataNumberBox;
using gamedata_text::kDamagedSaveBox;

constexpr uint32_t kU32Max = 0xFFFFFFFFu;
// The variable does not exist.
constexpr uint32_t kErrNoVariable = 108010;
// The save data's variable is too large.
constexpr uint32_t kErrVariableTooLarge = 108070;

// The serialization scratch buffer, kept for the run.
std::vector<uint8_t> g_scratch;

// The errno text of the last failed save whose errno had one.
const char* g_lastErrnoText = "";

bool TryResize(std::vector<uint8_t>& v, uint64_t n) {
  if (n > SIZE_MAX / 2) return false;
  try {
    v.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool TryReserve(std::vector<uint8_t>& v, uint64_t n) {
  if (n > SIZE_MAX / 2) return false;
  try {
    v.reserve(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

// Grows the scratch buffer's capacity for a payload of n bytes: at least
// 1 MiB, twice the payload for a variable, the payload for a layer.
bool ReserveScratch(uint64_t n, bool layer) {
  if (g_scratch.capacity() >= n) return true;
  uint64_t want = layer ? n : 2 * n;
  if (want < SAVE_SCRATCH_MIN) want = SAVE_SCRATCH_MIN;
  return TryReserve(g_scratch, want);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  out.insert(out.end(), b, b + 4);
}

void PutEntryHeader(uint8_t* p, uint8_t kind, uint32_t var, uint32_t packed, uint32_t unpacked) {
  p[0] = kind;
  p[1] = 1;
  // The low 16 bits of the number: group members come from definitions,
  // whose numbers are u16, and are read back as u16.
  p[2] = static_cast<uint8_t>(var);
  p[3] = static_cast<uint8_t>(var >> 8);
  PutU32(p + 4, packed);
  PutU32(p + 8, unpacked);
}

// Appends one compressed entry (header and payload) of the scratch
// payload to `out`, which must have room for 12 + bound(payload) bytes
// after `at`. The entry's length, or -1 after the compression box.
int64_t CompressEntryAt(std::vector<uint8_t>& out, size_t at, uint8_t kind, uint32_t var, bool snappy,
                        int32_t level, uint64_t room) {
  const int64_t packed = SaveCompress(g_scratch.data(), static_cast<uint32_t>(g_scratch.size()),
                                      out.data() + at + SAVE_ENTRY_HEADER_SIZE, room, snappy, level);
  if (packed < 0) {
    ShowErrorBox("", "%s", kCompressErrorBox);
    return -1;
  }
  PutEntryHeader(out.data() + at, kind, var, static_cast<uint32_t>(packed), static_cast<uint32_t>(g_scratch.size()));
  return static_cast<int64_t>(SAVE_ENTRY_HEADER_SIZE) + packed;
}

// Builds one entry of the scratch payload into a new buffer and makes it
// the pending entry of d.
int32_t PendScratchEntry(uint32_t d, uint8_t kind, uint32_t var) {
  const bool snappy = SaveKindUsesSnappy(kind);
  const uint64_t room = SaveCompressBound(g_scratch.size(), snappy);
  std::vector<uint8_t> entry;
  if (g_scratch.size() > kU32Max || room == 0 || SAVE_ENTRY_HEADER_SIZE + room > kU32Max ||
      !TryResize(entry, SAVE_ENTRY_HEADER_SIZE + room)) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return -1;
  }
  const int64_t length = CompressEntryAt(entry, 0, kind, var, snappy, 9, room);
  if (length < 0) return -1;
  entry.resize(static_cast<size_t>(length));
  g_pendingEntries[d - 1] = std::move(entry);
  return 0;
}

uint64_t VariablePayloadSize(uint32_t var, bool whole, int64_t element) {
  const VariableRecord* v = GetVariable(var);
  const uint8_t type = v ? v->type : 0;
  const uint32_t ndims = v && whole && v->dimCount > 0 ? static_cast<uint32_t>(v->dimCount) : 0;
  uint64_t n = 8 + 4ull * ndims;
  if (type < VAR_TYPE_INT || type > VAR_TYPE_TEXT) return n;
  const int64_t count = whole ? (v->count > 0 ? v->count : 0) : 1;
  n += 4;
  if (type != VAR_TYPE_TEXT) return n + 8ull * static_cast<uint64_t>(count);
  for (int64_t i = 0; i < count; ++i) {
    const char* t = GetVarElementString(var, whole ? i : element);
    n += 4 + (t ? strlen(t) : 0);
  }
  return n;
}

// Whether the data of a variable payload of n bytes are within what a load
// takes back; otherwise the save is refused with the load's error for it,
// naming the variable.
bool DataFitsAnEntry(uint32_t var, bool whole, uint64_t n) {
  const VariableRecord* v = GetVariable(var);
  const uint32_t ndims = whole && v->dimCount > 0 ? static_cast<uint32_t>(v->dimCount) : 0;
  if (n - (12 + 4ull * ndims) <= SAVE_VARIABLE_DATA_MAX) return true;
  ReportScriptErrorTextF(kErrVariableTooLarge, 1, "%s ($%u)", GetErrorText(kErrVariableTooLarge), var);
  return false;
}

// The number of the last failure's errno as the texts number it, mapped
// from Linux: 1 to 34 alike, EDEADLK to 36, the rest beyond the table.
int32_t MapErrno(int error) {
  if (error >= 1 && error <= 34) return error;
  if (error == EDEADLK) return 36;
  if (error <= 0) return 0;
  return error + static_cast<int32_t>(ERRNO_TEXT_COUNT);
}

void ReportSaveFailure(const char* commandName, const std::string& path, int error) {
  const int32_t number = SaveErrnoNumber(error);
  ReportScriptErrorF(102140, 1, commandName, path.c_str(), number, SaveErrnoText(number));
}

struct RecordRef {
  uint32_t d;
  size_t offset;  // of the data-number word
  size_t size;    // word + entry
};

// Walks the records of an existing save image from the header's end. False
// after the data-number box or the damaged-save box.
bool WalkRecords(const std::vector<uint8_t>& old, const std::string& path, std::vector<RecordRef>& records) {
  size_t at = SAVE_HEADER_SIZE;
  while (at < old.size()) {
    if (old.size() - at < 4) {
      ShowDamagedSaveBox(path.c_str());
      return false;
    }
    const uint32_t d = GetU32(old.data() + at);
    if (d == 0 || d > SAVE_DATA_NUMBERS) {
      ShowErrorBox("", kBadDataNumberBox, d, path.c_str());
      return false;
    }
    if (old.size() - at < 4 + SAVE_ENTRY_HEADER_SIZE) {
      ShowDamagedSaveBox(path.c_str());
      return false;
    }
    const uint64_t packed = GetU32(old.data() + at + 8);
    const uint64_t size = 4 + SAVE_ENTRY_HEADER_SIZE + packed;
    if (size > old.size() - at) {
      ShowDamagedSaveBox(path.c_str());
      return false;
    }
    records.push_back({d, at, static_cast<size_t>(size)});
    at += static_cast<size_t>(size);
  }
  return true;
}

// The parts of a new file's bytes, written one after another.
struct SaveImageParts {
  std::vector<uint8_t> head;   // the rewritten or new header, or the old file
  std::vector<uint8_t> words;  // data-number words of the pending records
  std::vector<std::span<const uint8_t>> parts;
  uint64_t size = 0;
  void Add(std::span<const uint8_t> p) {
    if (p.empty()) return;
    parts.push_back(p);
    size += p.size();
  }
  // Adds the record of pending data number d (its word and its entry).
  void AddPending(uint32_t d) {
    const size_t at = words.size();
    AppendU32(words, d);
    Add(std::span<const uint8_t>(words.data() + at, 4));
    Add(g_pendingEntries[d - 1]);
  }
};

// Header and records of a new image of every pending entry of 1..last.
void ComposeNew(SaveImageParts& img, uint32_t last) {
  img.head.assign(SAVE_HEADER_SIZE, 0);
  img.words.reserve(4 * SAVE_DATA_NUMBERS);
  PutU32(img.head.data(), SAVE_MAGIC);
  PutU32(img.head.data() + 4, SAVE_VERSION);
  PutU32(img.head.data() + 12, SAVE_DATA_NUMBERS);
  img.Add(img.head);
  uint32_t count = 0;
  for (uint32_t d = 1; d <= last; ++d) {
    if (g_pendingEntries[d - 1].empty()) continue;
    PutU32(img.head.data() + 16 + 4 * (d - 1), static_cast<uint32_t>(img.size));
    img.AddPending(d);
    ++count;
  }
  PutU32(img.head.data() + 8, count);
}

}  // namespace

void FreePendingSaves(int32_t index) {
  if (index < 0) {
    for (std::vector<uint8_t>& e : g_pendingEntries) std::vector<uint8_t>().swap(e);
    return;
  }
  if (static_cast<uint32_t>(index) < SAVE_DATA_NUMBERS) std::vector<uint8_t>().swap(g_pendingEntries[index]);
}

uint32_t PendingEntryCount() {
  uint32_t n = 0;
  for (const std::vector<uint8_t>& e : g_pendingEntries) n += e.empty() ? 0 : 1;
  return n;
}

void ClearMemorySlots() {
  for (MemorySlot& s : g_memorySlots) {
    std::vector<uint8_t>().swap(s.buffer);
    s.capacity = s.length = s.readPos = 0;
  }
}

uint64_t SaveCompressBound(uint64_t n, bool snappy) {
  if (!snappy) return 12 * n / 10;
  if (!g_snpCompressedLength) return 0;
  // The Snappy bound, 32 + n + n / 6, taken from the module while it fits
  // its u32 result.
  if (n >= 0x80000000ull) return 32 + n + n / 6;
  return g_snpCompressedLength(static_cast<uint32_t>(n));
}

int64_t SaveCompress(const uint8_t* src, uint32_t n, uint8_t* dst, uint64_t room, bool snappy, int32_t level) {
  uint32_t length = room > kU32Max ? kU32Max : static_cast<uint32_t>(room);
  int32_t r;
  if (snappy) {
    if (!g_snpCompress) return -1;
    r = g_snpCompress(src, n, dst, &length);
  } else {
    if (!g_zlbCompress) return -1;
    r = g_zlbCompress(dst, &length, src, n, level);
  }
  if (r != 0 || length > room) return -1;
  return length;
}

bool SaveKindUsesSnappy(uint8_t kind) {
  if (g_saveUseSnp == 0) return false;
  if (kind == SAVE_KIND_LAYER && g_layerSaveUseSnp == 0) return false;
  return true;
}

int32_t FormSavePath(char* name, std::string& path, const char* commandName) {
  LowerCasePath(name);
  size_t n = strlen(name);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (i + 1 < n) ++i;  // a double-byte character: its trail byte is no separator
      continue;
    }
    if (c == '/') name[i] = '\\';
  }
  if (n > SAVE_NAME_MAX) {
    ReportScriptErrorF(102160, 1, commandName, name);
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) {
      if (i + 1 < n) ++i;
      continue;
    }
    if (c == '\\') {
      ReportScriptErrorF(102150, 1, commandName, name);
      return -1;
    }
  }
  path = g_saveFolder;
  path += name;
  const bool hasExtension = n >= 3 && name[n - 3] == '.' && (name[n - 2] | 0x20) == 's' && (name[n - 1] | 0x20) == 'd';
  if (!hasExtension) path += ".sd";
  return 0;
}

void SerializeVariable(std::vector<uint8_t>& out, uint32_t var, bool whole, int64_t element) {
  const VariableRecord* v = GetVariable(var);
  const uint8_t type = v ? v->type : 0;
  const uint32_t ndims = v && whole && v->dimCount > 0 ? static_cast<uint32_t>(v->dimCount) : 0;
  AppendU32(out, type);
  AppendU32(out, ndims);
  for (uint32_t i = 0; i < ndims && i < VAR_MAX_DIMS; ++i) AppendU32(out, static_cast<uint32_t>(v->dims[i]));
  if (type < VAR_TYPE_INT || type > VAR_TYPE_TEXT) return;
  const int64_t count = whole ? (v->count > 0 ? v->count : 0) : 1;
  if (type == VAR_TYPE_TEXT) {
    const size_t lengthAt = out.size();
    AppendU32(out, 0);
    for (int64_t i = 0; i < count; ++i) {
      const char* t = GetVarElementString(var, whole ? i : element);
      const size_t n = t ? strlen(t) : 0;
      AppendU32(out, static_cast<uint32_t>(n));
      if (n) out.insert(out.end(), t, t + n);
    }
    PutU32(out.data() + lengthAt, static_cast<uint32_t>(out.size() - lengthAt - 4));
    return;
  }
  AppendU32(out, static_cast<uint32_t>(8 * count));
  const size_t at = out.size();
  out.resize(at + 8 * static_cast<size_t>(count));
  uint8_t* p = out.data() + at;
  // User variables are copied straight from their storage; built-ins go
  // through the accessors so that a save holds what a script reads.
  const bool direct = var >= VAR_FIRST_USER && whole && (type == VAR_TYPE_INT ? v->ints != nullptr : v->doubles != nullptr);
  if (direct) {
    const void* src = type == VAR_TYPE_INT ? static_cast<const void*>(v->ints) : static_cast<const void*>(v->doubles);
    memcpy(p, src, 8 * static_cast<size_t>(count));
    return;
  }
  for (int64_t i = 0; i < count; ++i, p += 8) {
    const int64_t e = whole ? i : element;
    if (type == VAR_TYPE_INT) {
      const int64_t value = GetVarElementInt(var, e);
      memcpy(p, &value, 8);
    } else {
      const double value = GetVarElementDouble(var, e);
      memcpy(p, &value, 8);
    }
  }
}

void SerializeLayerImage(std::vector<uint8_t>& out, const LayerRecord* record) {
  const int32_t w = record->width > 0 ? record->width : 0, h = record->height > 0 ? record->height : 0;
  const uint64_t pixelBytes = static_cast<uint64_t>(w) * 4 * static_cast<uint64_t>(h);
  const size_t at = out.size();
  out.resize(at + SAVE_LAYER_PAYLOAD_HEAD);
  uint8_t* p = out.data() + at;
  memset(p, 0, SAVE_LAYER_PAYLOAD_HEAD);
  PutU32(p, SAVE_LAYER_BLOCK_SIZE);
  PutU32(p + 4, static_cast<uint32_t>(pixelBytes));
  PutU32(p + 8 + SAVE_LAYER_WIDTH_AT, static_cast<uint32_t>(w));
  PutU32(p + 8 + SAVE_LAYER_HEIGHT_AT, static_cast<uint32_t>(h));
  if (record->pixels) {
    out.insert(out.end(), record->pixels, record->pixels + pixelBytes);
  } else {
    // A record that never had an image saves transparent pixels of its size.
    out.resize(out.size() + static_cast<size_t>(pixelBytes), 0);
  }
}

int32_t BuildVariableEntry(uint32_t d, uint32_t var, bool whole, int64_t element) {
  // A variable of no type (a built-in number that nothing declares) would
  // save an entry that no load takes back: the save is refused instead,
  // naming the variable.
  const VariableRecord* v = GetVariable(var);
  if (!v || v->type < VAR_TYPE_INT || v->type > VAR_TYPE_TEXT) {
    ReportScriptErrorTextF(kErrNoVariable, 1, "%s ($%u)", GetErrorText(kErrNoVariable), var);
    return -1;
  }
  const uint64_t n = VariablePayloadSize(var, whole, element);
  if (!DataFitsAnEntry(var, whole, n)) return -1;
  if (n > kU32Max || !ReserveScratch(n, false)) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return -1;
  }
  g_scratch.clear();
  SerializeVariable(g_scratch, var, whole, element);
  return PendScratchEntry(d, SAVE_KIND_VARIABLE, var);
}

namespace {

// The packed stream of a layer as the codec hands it out, piece by piece.
struct PackedPieces {
  std::vector<std::vector<uint8_t>> pieces;
  uint64_t total = 0;
};

int32_t TakePiece(void* context, const uint8_t* bytes, uint32_t size) {
  auto* packed = static_cast<PackedPieces*>(context);
  try {
    packed->pieces.emplace_back(bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  packed->total += size;
  return 0;
}

// A layer's deflate entry made from the layer itself: the payload's head and
// the pixels go to the codec as two parts and its stream is gathered in
// pieces, so that a save holds the layer and its packed entry only (a copy
// of the payload beside an entry sized for the worst case would be more than
// three times the layer). The pieces move into the entry one by one. Data
// that deflate does not make smaller are stored as they are, as the
// one-piece codec does.
int32_t StreamLayerEntry(uint32_t d, const LayerRecord* record, int32_t w, int32_t h, uint64_t n) {
  uint8_t head[SAVE_LAYER_PAYLOAD_HEAD] = {};
  PutU32(head, SAVE_LAYER_BLOCK_SIZE);
  PutU32(head + 4, static_cast<uint32_t>(n - SAVE_LAYER_PAYLOAD_HEAD));
  PutU32(head + 8 + SAVE_LAYER_WIDTH_AT, static_cast<uint32_t>(w));
  PutU32(head + 8 + SAVE_LAYER_HEIGHT_AT, static_cast<uint32_t>(h));
  const uint8_t* const parts[2] = {head, record->pixels};
  const uint64_t sizes[2] = {SAVE_LAYER_PAYLOAD_HEAD, n - SAVE_LAYER_PAYLOAD_HEAD};
  PackedPieces packed;
  const int32_t r = g_zlbCompressParts(parts, sizes, 2, 9, TakePiece, &packed);
  if (r != 0 && r != 1) {
    ShowErrorBox("", "%s", r == -4 ? kNoMemoryBox : kCompressErrorBox);
    return -1;
  }
  if (r == 1) std::vector<std::vector<uint8_t>>().swap(packed.pieces);
  const uint64_t size = r == 0 ? packed.total : n;
  std::vector<uint8_t> entry;
  if (!TryReserve(entry, SAVE_ENTRY_HEADER_SIZE + size)) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return -1;
  }
  entry.resize(SAVE_ENTRY_HEADER_SIZE);
  PutEntryHeader(entry.data(), SAVE_KIND_LAYER, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(n));
  if (r == 0) {
    for (std::vector<uint8_t>& piece : packed.pieces) {
      entry.insert(entry.end(), piece.begin(), piece.end());
      std::vector<uint8_t>().swap(piece);
    }
  } else {
    entry.insert(entry.end(), head, head + SAVE_LAYER_PAYLOAD_HEAD);
    entry.insert(entry.end(), record->pixels, record->pixels + sizes[1]);
  }
  g_pendingEntries[d - 1] = std::move(entry);
  return 0;
}

}  // namespace

int32_t BuildLayerEntry(uint32_t d, const LayerRecord* record) {
  const int32_t w = record->width > 0 ? record->width : 0, h = record->height > 0 ? record->height : 0;
  const uint64_t n = SAVE_LAYER_PAYLOAD_HEAD + static_cast<uint64_t>(w) * 4 * static_cast<uint64_t>(h);
  if (n <= kU32Max && record->pixels && g_zlbCompressParts && !SaveKindUsesSnappy(SAVE_KIND_LAYER)) {
    return StreamLayerEntry(d, record, w, h, n);
  }
  if (n > kU32Max || !ReserveScratch(n, true)) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return -1;
  }
  g_scratch.clear();
  SerializeLayerImage(g_scratch, record);
  return PendScratchEntry(d, SAVE_KIND_LAYER, 0);
}

int32_t BuildGroupEntry(uint32_t d, uint8_t group, uint8_t type) {
  const bool snappy = SaveKindUsesSnappy(SAVE_KIND_GROUP);
  std::vector<uint8_t> entry;
  // Each sub-entry is compressed on its own: the buffer holds 12 bytes plus
  // 12 + bound(payload) for each, grown as the members are met.
  if (!TryResize(entry, SAVE_ENTRY_HEADER_SIZE)) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return -1;
  }
  size_t used = SAVE_ENTRY_HEADER_SIZE;
  uint64_t unpacked = 0;
  for (uint32_t var = 0; var < g_variableCount; ++var) {
    const VariableRecord* v = GetVariable(var);
    if (!v || v->group != group || v->type != type) continue;
    const uint64_t n = VariablePayloadSize(var, true, 0);
    if (!DataFitsAnEntry(var, true, n)) return -1;
    const uint64_t room = SaveCompressBound(n, snappy);
    const uint64_t need = used + SAVE_ENTRY_HEADER_SIZE + room;
    if (n > kU32Max || room == 0 || need > kU32Max || !ReserveScratch(n, false)) {
      ShowErrorBox("", "%s", kNoMemoryBox);
      return -1;
    }
    if (entry.size() < need) {
      uint64_t grown = entry.size() * 2;
      if (grown < need) grown = need;
      if (grown > kU32Max) grown = need;
      if (!TryResize(entry, grown)) {
        ShowErrorBox("", "%s", kNoMemoryBox);
        return -1;
      }
    }
    g_scratch.clear();
    SerializeVariable(g_scratch, var, true, 0);
    const int64_t length = CompressEntryAt(entry, used, SAVE_KIND_VARIABLE, var, snappy, 9, room);
    if (length < 0) return -1;
    used += static_cast<size_t>(length);
    unpacked += SAVE_ENTRY_HEADER_SIZE + n;
    if (unpacked > kU32Max) {
      ShowErrorBox("", "%s", kNoMemoryBox);
      return -1;
    }
  }
  PutEntryHeader(entry.data(), SAVE_KIND_GROUP, 0, static_cast<uint32_t>(used - SAVE_ENTRY_HEADER_SIZE),
                 static_cast<uint32_t>(unpacked));
  entry.resize(used);
  g_pendingEntries[d - 1] = std::move(entry);
  return 0;
}

int32_t PackMemorySlots() {
  const bool snappy = g_slotDumpUseSnp != 0;
  uint64_t room = SAVE_ENTRY_HEADER_SIZE, unpacked = 0;
  for (const MemorySlot& s : g_memorySlots) {
    room += 8 + SaveCompressBound(s.length, snappy);
    unpacked += 8 + static_cast<uint64_t>(s.length);
  }
  std::vector<uint8_t> dump;
  if (room > kU32Max || unpacked > kU32Max || !TryResize(dump, room)) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return 0;
  }
  size_t at = SAVE_ENTRY_HEADER_SIZE;
  for (const MemorySlot& s : g_memorySlots) {
    const uint64_t bound = SaveCompressBound(s.length, snappy);
    PutU32(dump.data() + at, s.length);
    if (s.length == 0) {
      // An empty slot records the bound of 0 bytes and no data.
      PutU32(dump.data() + at + 4, static_cast<uint32_t>(bound));
      at += 8;
      continue;
    }
    const int64_t packed = SaveCompress(s.buffer.data(), s.length, dump.data() + at + 8, bound, snappy, 1);
    if (packed < 0) {
      // The previous pending dump stays as it was.
      ShowErrorBox("", "%s", kCompressErrorBox);
      return 0;
    }
    PutU32(dump.data() + at + 4, static_cast<uint32_t>(packed));
    at += 8 + static_cast<size_t>(packed);
  }
  PutEntryHeader(dump.data(), SAVE_KIND_VARIABLE, 0, static_cast<uint32_t>(at - SAVE_ENTRY_HEADER_SIZE),
                 static_cast<uint32_t>(unpacked));
  dump.resize(at);
  g_pendingEntries[SAVE_SLOT_DUMP - 1] = std::move(dump);
  return 0;
}

std::vector<uint8_t> ComposeNewSaveImage(uint32_t last) {
  SaveImageParts img;
  ComposeNew(img, last);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(img.size));
  for (std::span<const uint8_t> p : img.parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

int32_t WritePendingToSlot(uint32_t slot) {
  MemorySlot& s = g_memorySlots[slot];
  uint64_t size = SAVE_HEADER_SIZE;
  for (uint32_t d = 1; d < SAVE_DATA_NUMBERS; ++d) size += g_pendingEntries[d - 1].size() + 4;
  const uint64_t capacity = size < MEMORY_SLOT_MIN_CAPACITY ? MEMORY_SLOT_MIN_CAPACITY : size;
  if (capacity > kU32Max || (s.buffer.size() < capacity && !TryResize(s.buffer, capacity))) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return -1;
  }
  SaveImageParts img;
  ComposeNew(img, SAVE_DATA_NUMBERS - 1);
  size_t at = 0;
  for (std::span<const uint8_t> p : img.parts) {
    memcpy(s.buffer.data() + at, p.data(), p.size());
    at += p.size();
  }
  s.capacity = static_cast<uint32_t>(capacity);
  s.length = static_cast<uint32_t>(at);
  s.readPos = 0;
  // A slot never holds the dump: a pending one goes with the rest.
  FreePendingSaves(-1);
  return 0;
}

int32_t WritePendingToFile(const std::string& path, const char* commandName) {
  std::vector<uint8_t> old;
  int error = 0;
  const int32_t found = ReadEngineFileForUpdate(path, old, &error);
  if (found < 0) {
    ReportSaveFailure(commandName, path, error);
    return -1;
  }
  SaveImageParts img;
  if (found == 1) {
    if (!CreateSaveFolder()) {
      ReportSaveFailure(commandName, path, errno);
      return -1;
    }
    ComposeNew(img, SAVE_DATA_NUMBERS);
  } else {
    if (old.size() >= 4 && GetU32(old.data()) != SAVE_MAGIC) {
      ReportSaveDataError(108030, path.c_str(), 0);
      return -1;
    }
    if (old.size() >= 8 && GetU32(old.data() + 4) != SAVE_VERSION) {
      ReportSaveDataError(108040, path.c_str(), 0);
      return -1;
    }
    if (old.size() < SAVE_HEADER_SIZE) {
      ShowDamagedSaveBox(path.c_str());
      return -1;
    }
    bool rewrite = false;
    for (uint32_t d = 1; d <= SAVE_DATA_NUMBERS && !rewrite; ++d)
      rewrite = !g_pendingEntries[d - 1].empty() && GetU32(old.data() + 16 + 4 * (d - 1)) != 0;
    img.words.reserve(4 * SAVE_DATA_NUMBERS);
    uint32_t count = GetU32(old.data() + 8);
    if (!rewrite) {
      // Append: the old bytes, then the records in ascending data number.
      img.head.assign(old.begin(), old.begin() + SAVE_HEADER_SIZE);
      img.Add(img.head);
      img.Add(std::span<const uint8_t>(old.data() + SAVE_HEADER_SIZE, old.size() - SAVE_HEADER_SIZE));
      for (uint32_t d = 1; d <= SAVE_DATA_NUMBERS; ++d) {
        if (g_pendingEntries[d - 1].empty()) continue;
        if (img.size > kU32Max) break;
        PutU32(img.head.data() + 16 + 4 * (d - 1), static_cast<uint32_t>(img.size));
        img.AddPending(d);
        ++count;
      }
    } else {
      // Rewrite: every old record in its place, a pending one replacing the
      // record of its data number, the rest of the pending entries after.
      std::vector<RecordRef> records;
      if (!WalkRecords(old, path, records)) return -1;
      img.head.assign(old.begin(), old.begin() + SAVE_HEADER_SIZE);
      img.Add(img.head);
      bool used[SAVE_DATA_NUMBERS] = {};
      for (const RecordRef& r : records) {
        if (img.size > kU32Max) break;
        PutU32(img.head.data() + 16 + 4 * (r.d - 1), static_cast<uint32_t>(img.size));
        if (!g_pendingEntries[r.d - 1].empty() && !used[r.d - 1]) {
          img.AddPending(r.d);
          used[r.d - 1] = true;
        } else {
          img.Add(std::span<const uint8_t>(old.data() + r.offset, r.size));
        }
      }
      for (uint32_t d = 1; d <= SAVE_DATA_NUMBERS; ++d) {
        if (g_pendingEntries[d - 1].empty() || used[d - 1]) continue;
        if (img.size > kU32Max) break;
        PutU32(img.head.data() + 16 + 4 * (d - 1), static_cast<uint32_t>(img.size));
        img.AddPending(d);
        ++count;
      }
    }
    if (img.size > kU32Max) {
      ShowErrorBox("", "%s", kNoMemoryBox);
      return -1;
    }
    PutU32(img.head.data() + 8, count);
    PutU32(img.head.data() + 12, SAVE_DATA_NUMBERS);
  }
  if (img.size > kU32Max) {
    ShowErrorBox("", "%s", kNoMemoryBox);
    return -1;
  }
  if (!ReplaceEngineFile(path, img.parts, &error)) {
    ReportSaveFailure(commandName, path, error);
    return -1;
  }
  FreePendingSaves(-1);
  return 0;
}

bool CreateSaveFolder() { return CreateEngineFolderChain(g_saveFolder); }

int32_t SaveErrnoNumber(int error) { return MapErrno(error); }

const char* SaveErrnoText(int32_t number) {
  if (number >= 0 && static_cast<uint32_t>(number) < ERRNO_TEXT_COUNT && g_errnoTexts[number])
    g_lastErrnoText = g_errnoTexts[number];
  return g_lastErrnoText;
}

void ShowDamagedSaveBox(const char* name) { ShowErrorBox("", kDamagedSaveBox, name); }

void ReportSaveDataError(uint32_t number, const char* name, uint32_t d) {
  // The number's own text goes in as a value, so a text from the game's
  // error file is shown as it stands.
  if (d > 0) {
    ReportScriptErrorTextF(number, 1, "%s\n\n[%s]\nDNO = %u", GetErrorText(number), name, d);
  } else {
    ReportScriptErrorTextF(number, 1, "%s\n\n[%s]", GetErrorText(number), name);
  }
}

void ShowSaveDataBox(const char* caption, const char* text, const char* name, uint32_t d) {
  ShowErrorBox(caption, "%s\r\n\r\n[%s]\r\nDNO = %u", text, name, d);
}
