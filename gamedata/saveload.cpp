#include "gamedata/saveload.h"

#include <cstring>
#include <new>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/frameclock.h"
#include "core/tree.h"
#include "gamedata/saves.h"
#include "layer/dirty.h"
#include "layer/layer.h"
#include "script/cmd_common.h"
#include "script/variables.h"

namespace {

// [Load]メモリ不足エラーです。VAL_ID=%d :%u, %u
constexpr const char* kLoadNoMemorySlotBox =
    "[Load]\x83\x81\x83\x82\x83\x8a\x95s\x91\xab\x83G\x83\x89\x81[\x82\xc5\x82\xb7\x81\x42VAL_ID=%d :%u, %u";
// [Load]メモリ不足エラーです。
constexpr const char* kLoadNoMemoryFileBox =
    "[Load]\x83\x81\x83\x82\x83\x8a\x95s\x91\xab\x83G\x83\x89\x81[\x82\xc5\x82\xb7\x81\x42";

// The longest text element a load takes back.
constexpr uint32_t kLoadTextMax = 4096;
constexpr uint32_t kDataBytesMax = 40000000;
// Deflate cannot expand data more than this.
constexpr uint64_t kDeflateMaxRatio = 1032;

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
// element as given). 0 with `out` filled, or -1 after the report.
int32_t CheckVariablePayload(const uint8_t* p, uint64_t n, uint32_t var, bool whole, int64_t element,
                             const char* name, const char* commandName, VariableRestore& out) {
  if (n < 8) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const VariableRecord* v = GetVariable(var);
  const uint32_t type = GetU32(p), ndims = GetU32(p + 4);
  if (!v) {
    ReportScriptError(900000, 1);
    return -1;
  }
  if (type < VAR_TYPE_INT || type > VAR_TYPE_TEXT) {
    ReportScriptError(900000, 1);
    return -1;
  }
  if (type != v->type) {
    static const uint32_t kDeclaring[4] = {0, 50, 25, 92};
    const char* declaring = v->type >= VAR_TYPE_INT && v->type <= VAR_TYPE_TEXT ? CommandName(kDeclaring[v->type]) : "";
    ReportScriptErrorF(102120, 1, commandName, declaring);
    return -1;
  }
  if (ndims > VAR_MAX_DIMS) {
    ReportScriptError(900000, 1);
    return -1;
  }
  const uint64_t head = 8 + 4ull * ndims + 4;
  if (n < head) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const uint32_t dataBytes = GetU32(p + head - 4);
  if (dataBytes > kDataBytesMax) {
    ReportScriptError(108070, 1);
    return -1;
  }
  const uint32_t varDims = v->dimCount > 0 ? static_cast<uint32_t>(v->dimCount) : 0;
  if (whole ? ndims != varDims : ndims != 0) {
    ReportScriptError(108080, 1);
    return -1;
  }
  int64_t count = 1;
  if (whole) {
    for (uint32_t i = 0; i < ndims; ++i) {
      if (GetU32(p + 8 + 4 * i) != static_cast<uint32_t>(v->dims[i])) {
        ReportScriptError(108090, 1);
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
// touched.
int32_t RestoreLayerImage(const LoadTarget& target, const uint8_t* p, uint64_t n, const char* name) {
  if (n < 8) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  if (GetU32(p) != SAVE_LAYER_BLOCK_SIZE) {
    ReportScriptError(108110, 1);
    return -1;
  }
  if (n < SAVE_LAYER_PAYLOAD_HEAD) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  const uint32_t pixelBytes = GetU32(p + 4);
  const int32_t width = static_cast<int32_t>(GetU32(p + 8 + SAVE_LAYER_WIDTH_AT));
  const int32_t height = static_cast<int32_t>(GetU32(p + 8 + SAVE_LAYER_HEIGHT_AT));
  if (width < 1 || height < 1 || static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(height) != pixelBytes ||
      n != SAVE_LAYER_PAYLOAD_HEAD + static_cast<uint64_t>(pixelBytes)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  uint8_t* block = ResizeLayerImageBlock(nullptr, width, height, target.layerPath);
  if (!block) return -1;
  memcpy(block, p + SAVE_LAYER_PAYLOAD_HEAD, pixelBytes);
  TreeNode* old = target.layer;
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
                        bool snappy, const char* name) {
  if (snappy) {
    uint32_t stated = 0;
    if (!g_snpUncompressedLength || !g_snpUncompress) {
      ShowErrorBox(nullptr, "Snp Uncompress Error.");
      return -1;
    }
    // The stream's own length must be the unpacked size before anything is
    // allocated for it.
    if (g_snpUncompressedLength(src, packed, &stated) != 0 || stated != unpacked) {
      ShowDamagedSaveBox(name);
      return -1;
    }
  } else {
    if (!g_zlbUncompress) {
      ShowErrorBox(nullptr, "Uncompress Error.");
      return -1;
    }
    if (packed != unpacked && static_cast<uint64_t>(unpacked) > kDeflateMaxRatio * packed + 64) {
      ShowDamagedSaveBox(name);
      return -1;
    }
  }
  if (!TryResize(out, unpacked)) {
    ShowErrorBox(nullptr, "%s", kLoadNoMemoryFileBox);
    return -1;
  }
  uint32_t produced = unpacked;
  const int32_t r = snappy ? g_snpUncompress(src, packed, out.data(), &produced)
                           : g_zlbUncompress(out.data(), &produced, src, packed);
  if (r != 0) {
    ShowErrorBox(nullptr, snappy ? "Snp Uncompress Error." : "Uncompress Error.");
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
  uint64_t at = offset + 4 + SAVE_ENTRY_HEADER_SIZE;
  if (at > source.size) {
    ShowDamagedSaveBox(source.name);
    return -1;
  }
  std::vector<uint8_t> packed, image;
  for (uint32_t s = 0; s < MEMORY_SLOT_COUNT; ++s) {
    uint8_t head[8];
    if (!source.Read(at, head, 8)) {
      ShowDamagedSaveBox(source.name);
      return -1;
    }
    at += 8;
    const uint32_t length = GetU32(head), packedLength = GetU32(head + 4);
    MemorySlot& slot = g_memorySlots[s];
    if (length == 0) {
      // No data follow an empty slot, whatever the packed word says.
      slot.length = slot.readPos = 0;
      continue;
    }
    if (packedLength > source.size - at || !TryResize(packed, packedLength)) {
      ShowDamagedSaveBox(source.name);
      return -1;
    }
    if (!source.Read(at, packed.data(), packedLength)) {
      ShowDamagedSaveBox(source.name);
      return -1;
    }
    at += packedLength;
    // Decompressed into a new buffer: a failure leaves the slot as it was.
    if (snappy) {
      uint32_t stated = 0;
      if (!g_snpUncompressedLength || !g_snpUncompress ||
          g_snpUncompressedLength(packed.data(), packedLength, &stated) != 0 || stated != length) {
        ShowErrorBox(nullptr, "Uncompress Status Error 4.");
        return -1;
      }
    } else if (!g_zlbUncompress ||
               (packedLength != length && static_cast<uint64_t>(length) > kDeflateMaxRatio * packedLength + 64)) {
      ShowErrorBox(nullptr, "Load Error.");
      return -1;
    }
    if (!TryResize(image, length)) {
      ShowErrorBox(nullptr, "%s", kLoadNoMemoryFileBox);
      return -1;
    }
    uint32_t produced = length;
    const int32_t r = snappy ? g_snpUncompress(packed.data(), packedLength, image.data(), &produced)
                             : g_zlbUncompress(image.data(), &produced, packed.data(), packedLength);
    if (r != 0 || produced != length) {
      ShowErrorBox(nullptr, snappy ? "Uncompress Status Error 4." : "Load Error.");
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
    ReportScriptError(108030, 1);
    return -1;
  }
  if (!source.Read(4, word, 4)) {
    ShowDamagedSaveBox(name);
    return -1;
  }
  if (GetU32(word) != SAVE_VERSION) {
    ReportScriptError(108040, 1);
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
      ShowErrorBox(nullptr, "%s", kLoadNoMemoryFileBox);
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
      if (UncompressEntry(sub + SAVE_ENTRY_HEADER_SIZE, subPacked, payloads.back(), subUnpacked, snappy, name) != 0)
        return -1;
      VariableRestore r{};
      if (!GetVariable(var)) {
        ReportScriptError(900000, 1);
        return -1;
      }
      if (CheckVariablePayload(payloads.back().data(), payloads.back().size(), var, true, 0, name, commandName, r) != 0)
        return -1;
      restores.push_back(r);
      at += SAVE_ENTRY_HEADER_SIZE + subPacked;
    }
    for (const VariableRestore& r : restores) ApplyVariable(r);
    // A group load ends the task's turn.
    return -1;
  }

  std::vector<uint8_t> payload;
  if (UncompressEntry(packed.data(), packedSize, payload, unpackedSize, snappy, name) != 0) return -1;
  std::vector<uint8_t>().swap(packed);
  if (!target.layer) {
    if (kind == SAVE_KIND_LAYER) {
      ReportScriptError(108050, 1);
      return -1;
    }
    if (!target.varGiven) return 0;
    VariableRestore r{};
    if (CheckVariablePayload(payload.data(), payload.size(), target.var, target.whole, target.element, name,
                             commandName, r) != 0)
      return -1;
    ApplyVariable(r);
    return 0;
  }
  if (kind == SAVE_KIND_VARIABLE) {
    ReportScriptError(108100, 1);
    return -1;
  }
  if (RestoreLayerImage(target, payload.data(), payload.size(), name) != 0) return -1;
  ResetFrameClock();
  return 0;
}
