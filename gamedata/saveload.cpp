#include "gamedata/saveload.h"

#include <cstring>
#include <new>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/frameclock.h"
#include "core/tree.h"
#include "gamedata/saves.h"
#include "gamedata/texts.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "script/cmd_common.h"
#include "script/variables.h"

namespace {

using gamedata_text::kLoadNoMemorySlotBox;
using gamedata_text::kLoadNoMemoryFileBox;

// The longest text element a load takes back.
constexpr uint32_t kLoadTextMax = 4096;
// The largest variable payload a load takes: type, ndims, eight dimensions,
// the data-bytes word and the most data a variable entry may hold.
constexpr uint64_t kVariablePayloadMax = 12 + 4ull * VAR_MAX_DIMS + SAVE_VARIABLE_DATA_MAX;
// The largest layer payload: its head and the pixels of the largest image a
// layer can hold (a pixel block stays within INT32_MAX bytes).
constexpr uint64_t kLayerPayloadMax = SAVE_LAYER_PAYLOAD_HEAD + static_cast<uint64_t>(INT32_MAX);

// The most bytes `packed` bytes of a codec's stream can give. Snappy's
// densest element, a copy with a two-byte offset, gives 64 bytes for 3;
// deflate's, a 258-byte match coded in two bits, gives 1032 bytes for one
// (and the stored copy gives what it holds).
uint64_t MaxUnpackedSize(uint64_t packed, bool snappy) { return snappy ? packed * 64 / 3 : packed * 1032; }

bool TryResize(std::vector<uint8_t>& v, uint64_t n) {
  try {
    v.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// One checked variable payload, ready to apply.
struct VariableRestore {
  uint32_t var;
  int64_t first;  // element index the data start at
  int64_t count;
  uint8_t type;
  const uint8_t* data;  // inside the decompressed payload
};

// Checks a variable payload against variable `var` (the whole flag and the
// element as given). 0 with `out` filled, or -1 after the report, which
// names the save (`name`) and data number d.
int32_t CheckVariablePayload(const uint8_t* p, uint64_t n, uint32_t var, bool whole, int64_t element,
                             const char* name, uint32_t d, const char* commandName, VariableRestore& out) {
  if (n < 8) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const VariableRecord* v = GetVariable(var);
  const uint32_t type = GetU32(p), ndims = GetU32(p + 4);
  if (!v) {
    ReportSaveDataError(900000, name, d);
    return -1;
  }
  if (type < VAR_TYPE_INT || type > VAR_TYPE_TEXT) {
    ReportSaveDataError(900000, name, d);
    return -1;
  }
  if (type != v->type) {
    static const uint32_t kDeclaring[4] = {0, 50, 25, 92};
    const char* declaring = v->type >= VAR_TYPE_INT && v->type <= VAR_TYPE_TEXT ? CommandName(kDeclaring[v->type]) : "";
    ReportScriptErrorF(102120, 1, commandName, declaring);
    return -1;
  }
  if (ndims > VAR_MAX_DIMS) {
    ReportSaveDataError(900000, name, d);
    return -1;
  }
  const uint64_t head = 8 + 4ull * ndims + 4;
  if (n < head) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const uint32_t dataBytes = GetU32(p + head - 4);
  if (dataBytes > SAVE_VARIABLE_DATA_MAX) {
    ReportSaveDataError(108070, name, d);
    return -1;
  }
  const uint32_t varDims = v->dimCount > 0 ? static_cast<uint32_t>(v->dimCount) : 0;
  if (whole ? ndims != varDims : ndims != 0) {
    ReportSaveDataError(108080, name, d);
    return -1;
  }
  int64_t count = 1;
  if (whole) {
    for (uint32_t i = 0; i < ndims; ++i) {
      if (GetU32(p + 8 + 4 * i) != static_cast<uint32_t>(v->dims[i])) {
        ReportSaveDataError(108090, name, d);
        return -1;
      }
    }
    count = v->count;
  }
  // The data lie exactly within the payload, and the elements within the
  // variable.
  const int64_t first = whole ? 0 : static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(element)));
  if (n - head != dataBytes || count < 0 || first < 0 || first > v->count - count) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const uint8_t* data = p + head;
  if (type != VAR_TYPE_TEXT) {
    if (static_cast<uint64_t>(dataBytes) != 8ull * static_cast<uint64_t>(count)) {
      ShowDamagedSaveBox(name);
      return -1;
    }
  } else {
    uint64_t at = 0;
    for (int64_t i = 0; i < count; ++i) {
      if (dataBytes - at < 4) {
        ShowDamagedSaveBox(name);
        return -1;
      }
      const uint32_t length = GetU32(data + at);
      if (length > kLoadTextMax || length > dataBytes - at - 4) {
        ShowDamagedSaveBox(name);
        return -1;
      }
      at += 4 + length;
    }
    if (at != dataBytes) {
      ShowDamagedSaveBox(name);
      return -1;
    }
  }
  out = {var, first, count, static_cast<uint8_t>(type), data};
  return 0;
}

void ApplyVariable(const VariableRestore& r) {
  VariableRecord* v = GetVariable(r.var);
  if (r.type == VAR_TYPE_TEXT) {
    const uint8_t* p = r.data;
    for (int64_t i = 0; i < r.count; ++i) {
      const uint32_t length = GetU32(p);
      SetStringElement(r.var, r.first + i, reinterpret_cast<const char*>(p + 4), length);
      p += 4 + length;
    }
    return;
  }
  void* storage = r.type == VAR_TYPE_INT ? static_cast<void*>(v->ints) : static_cast<void*>(v->doubles);
  if (r.var >= VAR_FIRST_USER && storage) {
    memcpy(static_cast<uint8_t*>(storage) + 8 * r.first, r.data, 8 * static_cast<size_t>(r.count));
    return;
  }
  for (int64_t i = 0; i < r.count; ++i) {
    if (r.type == VAR_TYPE_INT) {
      int64_t value;
      memcpy(&value, r.data + 8 * i, 8);
      SetVarElementNumber(r.var, r.first + i, value);
    } else {
      double value;
      memcpy(&value, r.data + 8 * i, 8);
      SetVarElementFloat(r.var, r.first + i, value);
    }
  }
}

// Replaces the layer with a new node of the saved size and pixels. The
// payload is checked and the new pixel block made before the old layer is
// touched. An image 0 pixels wide or high is a size the layer code makes
// (decoders give them) and comes back as it was saved.
int32_t RestoreLayerImage(const LoadTarget& target, const uint8_t* p, uint64_t n, const char* name, uint32_t d) {
  if (n < 8) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  if (GetU32(p) != SAVE_LAYER_BLOCK_SIZE) {
    ReportSaveDataError(108110, name, d);
    return -1;
  }
  if (n < SAVE_LAYER_PAYLOAD_HEAD) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const uint32_t pixelBytes = GetU32(p + 4);
  const int32_t width = static_cast<int32_t>(GetU32(p + 8 + SAVE_LAYER_WIDTH_AT));
  const int32_t height = static_cast<int32_t>(GetU32(p + 8 + SAVE_LAYER_HEIGHT_AT));
  if (width < 0 || height < 0 || static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(height) != pixelBytes ||
      n != SAVE_LAYER_PAYLOAD_HEAD + static_cast<uint64_t>(pixelBytes)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  uint8_t* block = ResizeLayerImageBlock(nullptr, width, height, target.layerPath);
  if (!block) return -1;
  if (pixelBytes) memcpy(block, p + SAVE_LAYER_PAYLOAD_HEAD, pixelBytes);
  TreeNode* old = target.layer;
  if (old && IsWindowRootLayer(old)) {
    // A window's root layer stays the window's: it loses what was below it
    // and takes the saved image in its own record.
    DeleteLayersBelow(old);
    auto* rec = static_cast<LayerRecord*>(old->data);
    ReplaceLayerPixels(rec, block, width, height);
    MarkWholeImageDirty(rec);
    InvalidateLayerSet(old);
    return 0;
  }
  if (old) {
    MarkLayerDirty(old);
    if (old->kind == TREE_GROUP) {
      DeleteLayerChildren(old);
    } else {
      DeleteLayerNode(old);
    }
  }
  TreeNode* node = CreateTreeNode(g_layerRoot, target.layerPath, target.layerIsSet ? TREE_GROUP : TREE_LEAF, 1);
  LayerRecord* record = node ? GetLayerRecord(node) : nullptr;
  if (!record) {
    free(block);
    return -1;
  }
  free(record->allocation);
  record->allocation = record->pixels = block;
  record->width = record->logicalWidth = width;
  record->height = record->logicalHeight = height;
  MarkWholeImageDirty(record);
  InvalidateLayerSet(node);
  return 0;
}

// The largest payload an entry of this kind may unpack to.
uint64_t PayloadLimit(uint8_t kind) { return kind == SAVE_KIND_LAYER ? kLayerPayloadMax : kVariablePayloadMax; }

}  // namespace

bool SaveSource::Read(uint64_t offset, void* out, uint64_t n) const {
  if (offset > size || n > size - offset) return false;
  if (n == 0) return true;
  if (image) {
    memcpy(out, image + offset, static_cast<size_t>(n));
    return true;
  }
  return file && PlatformReadAt(*file, offset, out, static_cast<size_t>(n)) == static_cast<int64_t>(n);
}

int32_t UncompressEntry(const uint8_t* src, uint32_t packed, std::vector<uint8_t>& out, uint32_t unpacked,
                        uint64_t limit, bool snappy, const char* name, uint32_t d) {
  const char* codecError = snappy ? "Snp Uncompress Error." : "Uncompress Error.";
  if (snappy ? !g_snpUncompressedLength || !g_snpUncompress : !g_zlbUncompress) {
    ShowSaveDataBox(nullptr, codecError, name, d);
    return -1;
  }
  // The stated size is checked against what the packed bytes can give and
  // what the entry may hold before anything is allocated for it; a Snappy
  // stream's own length must be that size too.
  if (unpacked > limit || unpacked > MaxUnpackedSize(packed, snappy)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  if (snappy) {
    uint32_t stated = 0;
    if (g_snpUncompressedLength(src, packed, &stated) != 0 || stated != unpacked) {
      ShowDamagedSaveBox(name);
      return -1;
    }
  }
  if (!TryResize(out, unpacked)) {
    ShowSaveDataBox(nullptr, kLoadNoMemoryFileBox, name, d);
    return -1;
  }
  uint32_t produced = unpacked;
  const int32_t r = snappy ? g_snpUncompress(src, packed, out.data(), &produced)
                           : g_zlbUncompress(out.data(), &produced, src, packed);
  if (r != 0) {
    ShowSaveDataBox(nullptr, codecError, name, d);
    return -1;
  }
  if (produced != unpacked) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  return 0;
}

int32_t LoadMemorySlotDump(const SaveSource& source, uint64_t offset) {
  const bool snappy = g_slotDumpUseSnp != 0;
  const char* codecError = snappy ? "Uncompress Status Error 4." : "Load Error.";
  uint8_t head[4 + SAVE_ENTRY_HEADER_SIZE];
  if (!source.Read(offset, head, sizeof head)) {
    ShowDamagedSaveBox(source.name);
    return -1;
  }
  // The slot records lie within the entry, as far as the file holds it.
  uint64_t end = offset + sizeof head + GetU32(head + 8);
  if (end > source.size) end = source.size;
  uint64_t at = offset + sizeof head;
  std::vector<uint8_t> packed, image;
  for (uint32_t s = 0; s < MEMORY_SLOT_COUNT; ++s) {
    uint8_t word[8];
    if (end - at < 8 || !source.Read(at, word, 8)) {
      ShowDamagedSaveBox(source.name);
      return -1;
    }
    at += 8;
    const uint32_t length = GetU32(word), packedLength = GetU32(word + 4);
    MemorySlot& slot = g_memorySlots[s];
    if (length == 0) {
      // No data follow an empty slot, whatever the packed word says.
      slot.length = slot.readPos = 0;
      continue;
    }
    // A slot image the packed bytes cannot give is refused before anything
    // of its size is allocated.
    if (packedLength > end - at || length > MaxUnpackedSize(packedLength, snappy) || !TryResize(packed, packedLength) ||
        !source.Read(at, packed.data(), packedLength)) {
      ShowDamagedSaveBox(source.name);
      return -1;
    }
    at += packedLength;
    // Decompressed into a new buffer: a failure leaves the slot as it was.
    uint32_t stated = 0;
    if ((snappy ? !g_snpUncompressedLength || !g_snpUncompress : !g_zlbUncompress) ||
        (snappy && (g_snpUncompressedLength(packed.data(), packedLength, &stated) != 0 || stated != length))) {
      ShowErrorBox(nullptr, "%s\r\n\r\n[%s]\r\nDNO = %u, slot %u", codecError, source.name, SAVE_SLOT_DUMP, s);
      return -1;
    }
    if (!TryResize(image, length)) {
      ShowSaveDataBox(nullptr, kLoadNoMemoryFileBox, source.name, SAVE_SLOT_DUMP);
      return -1;
    }
    uint32_t produced = length;
    const int32_t r = snappy ? g_snpUncompress(packed.data(), packedLength, image.data(), &produced)
                             : g_zlbUncompress(image.data(), &produced, packed.data(), packedLength);
    if (r != 0 || produced != length) {
      ShowErrorBox(nullptr, "%s\r\n\r\n[%s]\r\nDNO = %u, slot %u", codecError, source.name, SAVE_SLOT_DUMP, s);
      return -1;
    }
    slot.buffer.swap(image);
    slot.capacity = slot.length = length;
    slot.readPos = 0;
  }
  return 0;
}

int32_t LoadSaveEntry(const SaveSource& source, uint32_t d, const LoadTarget& target, const char* commandName,
                      const char* dataNumberArgName) {
  const char* name = source.name;
  if (source.fromSlot && source.size == 0) {
    // A slot that was never written, or that a dump emptied, holds no record.
    ReportScriptErrorF(102110, 1, commandName, dataNumberArgName);
    return 0;
  }
  uint8_t word[4];
  if (!source.Read(0, word, 4)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  if (GetU32(word) != SAVE_MAGIC) {
    ReportSaveDataError(108030, name, d);
    return -1;
  }
  if (!source.Read(4, word, 4)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  if (GetU32(word) != SAVE_VERSION) {
    ReportSaveDataError(108040, name, d);
    return -1;
  }
  if (source.size < SAVE_HEADER_SIZE || !source.Read(12 + 4ull * d, word, 4)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const uint64_t offset = GetU32(word);
  if (offset == 0) {
    ReportScriptErrorF(102110, 1, commandName, dataNumberArgName);
    return 0;
  }
  if (d == SAVE_SLOT_DUMP && !source.fromSlot) {
    // The command goes on whatever the dump gives.
    LoadMemorySlotDump(source, offset);
    return 0;
  }
  uint8_t head[4 + SAVE_ENTRY_HEADER_SIZE];
  if (!source.Read(offset, head, sizeof head)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const uint8_t kind = head[4];
  const uint32_t packedSize = GetU32(head + 8), unpackedSize = GetU32(head + 12);
  if (kind > SAVE_KIND_GROUP || packedSize > source.size - offset - sizeof head) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  std::vector<uint8_t> packed;
  if (!TryResize(packed, packedSize)) {
    if (source.fromSlot) {
      ShowErrorBox(nullptr, kLoadNoMemorySlotBox, static_cast<int32_t>(d), packedSize, unpackedSize);
    } else {
      ShowSaveDataBox(nullptr, kLoadNoMemoryFileBox, name, d);
    }
    return -1;
  }
  if (!source.Read(offset + sizeof head, packed.data(), packedSize)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const bool snappy = SaveKindUsesSnappy(kind);

  if (kind == SAVE_KIND_GROUP) {
    // Every member is decompressed and checked before any is restored.
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<VariableRestore> restores;
    uint64_t at = 0;
    while (at < packedSize) {
      if (packedSize - at < SAVE_ENTRY_HEADER_SIZE) {
        ShowDamagedSaveBox(name);
        return -1;
      }
      const uint8_t* sub = packed.data() + at;
      const uint32_t var = GetU16(sub + 2);
      const uint32_t subPacked = GetU32(sub + 4), subUnpacked = GetU32(sub + 8);
      if (subPacked > packedSize - at - SAVE_ENTRY_HEADER_SIZE) {
        ShowDamagedSaveBox(name);
        return -1;
      }
      payloads.emplace_back();
      if (UncompressEntry(sub + SAVE_ENTRY_HEADER_SIZE, subPacked, payloads.back(), subUnpacked, kVariablePayloadMax,
                          snappy, name, d) != 0)
        return -1;
      VariableRestore r{};
      if (!GetVariable(var)) {
        ReportSaveDataError(900000, name, d);
        return -1;
      }
      if (CheckVariablePayload(payloads.back().data(), payloads.back().size(), var, true, 0, name, d, commandName,
                               r) != 0)
        return -1;
      restores.push_back(r);
      at += SAVE_ENTRY_HEADER_SIZE + subPacked;
    }
    for (const VariableRestore& r : restores) ApplyVariable(r);
    // A group load ends the task's turn.
    return -1;
  }

  std::vector<uint8_t> payload;
  if (UncompressEntry(packed.data(), packedSize, payload, unpackedSize, PayloadLimit(kind), snappy, name, d) != 0)
    return -1;
  std::vector<uint8_t>().swap(packed);
  if (!target.layer) {
    if (kind == SAVE_KIND_LAYER) {
      ReportSaveDataError(108050, name, d);
      return -1;
    }
    if (!target.varGiven) return 0;
    VariableRestore r{};
    if (CheckVariablePayload(payload.data(), payload.size(), target.var, target.whole, target.element, name, d,
                             commandName, r) != 0)
      return -1;
    ApplyVariable(r);
    return 0;
  }
  if (kind == SAVE_KIND_VARIABLE) {
    ReportSaveDataError(108100, name, d);
    return -1;
  }
  if (RestoreLayerImage(target, payload.data(), payload.size(), name, d) != 0) return -1;
  ResetFrameClock();
  return 0;
}
