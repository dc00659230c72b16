// Save data: the save file format, the pending entries that saves build
// under data numbers 1 to 1024, the 500 memory slots, and writing the
// pending entries into a slot or a save file (replaced whole, never edited
// in place). Loading is in gamedata/saveload.h.
//
// Format (little-endian, every field written one by one): a 4112-byte
// header ("KTSD", version 480, record count, 1024, then 1024 u32 offsets of
// the records of data numbers 1..1024, 0 = none), then records: a u32 data
// number and an entry (a 12-byte header: kind, the byte 1, the low 16 bits
// of the variable number, packed size, unpacked size; then the packed
// payload). A memory slot holds the same image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct LayerRecord;

constexpr uint32_t SAVE_MAGIC = 0x4453544Bu;  // "KTSD" read as one u32
constexpr uint32_t SAVE_VERSION = 480;
constexpr uint32_t SAVE_DATA_NUMBERS = 1024;
constexpr uint32_t SAVE_HEADER_SIZE = 16 + 4 * SAVE_DATA_NUMBERS;  // 4112
constexpr uint32_t SAVE_ENTRY_HEADER_SIZE = 12;
// The data number of the memory-slot dump.
constexpr uint32_t SAVE_SLOT_DUMP = 1024;
constexpr uint32_t MEMORY_SLOT_COUNT = 500;
// The slot argument that packs the memory slots into the pending dump.
constexpr int64_t SAVE_PACK_SLOTS = 99999;
// The layer-record block of a layer entry: zeros except the width and the
// height.
constexpr uint32_t SAVE_LAYER_BLOCK_SIZE = 1680;
constexpr uint32_t SAVE_LAYER_WIDTH_AT = 136;
constexpr uint32_t SAVE_LAYER_HEIGHT_AT = 140;
constexpr uint32_t SAVE_LAYER_PAYLOAD_HEAD = 8 + SAVE_LAYER_BLOCK_SIZE;  // 1688
// A slot image is made in a buffer of at least this many bytes.
constexpr uint32_t MEMORY_SLOT_MIN_CAPACITY = 51200;
// The most data bytes a variable entry holds: a load refuses more (108070),
// so a save refuses to write more.
constexpr uint32_t SAVE_VARIABLE_DATA_MAX = 40000000;
// Save file names (without the folder) hold at most this many bytes.
constexpr uint32_t SAVE_NAME_MAX = 32;
// The scratch buffer's first size.
constexpr size_t SAVE_SCRATCH_MIN = 1048576;

enum : uint8_t {
  SAVE_KIND_VARIABLE = 0,
  SAVE_KIND_LAYER = 1,
  SAVE_KIND_GROUP = 2,
};

// The pending entry of data number d is g_pendingEntries[d - 1]: a complete
// entry (header and packed payload, without the data-number word). Empty
// when there is none.
extern std::vector<uint8_t> g_pendingEntries[SAVE_DATA_NUMBERS];

// A memory slot: an image of a save file in `buffer` (its size is the real
// allocation), `capacity` as the image was made for, `length` the image's
// bytes (0 = empty: the slot holds no record, whatever the buffer still
// has) and the read position.
struct MemorySlot {
  std::vector<uint8_t> buffer;
  uint32_t capacity = 0;
  uint32_t length = 0;
  uint32_t readPos = 0;
};
extern MemorySlot g_memorySlots[MEMORY_SLOT_COUNT];

// -1 frees every pending entry; 0 to 1023 frees the one of that index.
void FreePendingSaves(int32_t index);
uint32_t PendingEntryCount();
// Frees every slot's buffer (start-up, and tests between games).
void ClearMemorySlots();

// Little-endian field access shared by the writer and the reader.
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The compression room for n bytes with the chosen codec: the Snappy-style
// codec's bound, or 12 x n / 10 for deflate. In 64 bits; 0 when the
// Snappy-style module is missing.
uint64_t SaveCompressBound(uint64_t n, bool snappy);
// Compresses into dst with at most `room` bytes: the packed length, or -1.
int64_t SaveCompress(const uint8_t* src, uint32_t n, uint8_t* dst, uint64_t room, bool snappy, int32_t level);

// The codec of an entry of this kind: true for the Snappy-style codec.
bool SaveKindUsesSnappy(uint8_t kind);

// Forms the save file's engine path from a file name argument (in place:
// lower-cased, '/' turned into '\'): 102160 above 32 bytes, 102150 when it
// names a folder, ".sd" appended unless it ends in it. 0, or -1 after the
// report.
int32_t FormSavePath(char* name, std::string& path, const char* commandName);

// Builds pending entries. Each returns 0, or -1 after its report (the
// pending entry of d is then as it was).
// One variable whole, or one of its elements.
int32_t BuildVariableEntry(uint32_t d, uint32_t var, bool whole, int64_t element);
// Every variable of group number `group` and type `type`, whole.
int32_t BuildGroupEntry(uint32_t d, uint8_t group, uint8_t type);
// A layer's size and pixels.
int32_t BuildLayerEntry(uint32_t d, const LayerRecord* record);
// Data number 1024: the image of every memory slot. A codec failure shows
// its box and keeps the previous pending dump; returns 0 either way.
int32_t PackMemorySlots();

// Serializes a variable payload (type, ndims, dims, data bytes, data).
void SerializeVariable(std::vector<uint8_t>& out, uint32_t var, bool whole, int64_t element);
// Serializes a layer payload: 1680, pixel bytes, the block, the pixels (zero
// pixels when the record has none).
void SerializeLayerImage(std::vector<uint8_t>& out, const LayerRecord* record);

// The image of a new save file holding every pending entry of data numbers
// 1 to `last` in ascending order (the slot image uses last = 1023).
std::vector<uint8_t> ComposeNewSaveImage(uint32_t last);

// Writes every pending entry into slot s and frees them. 0, or -1.
int32_t WritePendingToSlot(uint32_t slot);
// Writes every pending entry into the save file (engine path) and frees
// them after the new file is in place. 0, or -1 after the report (102140,
// 108030, 108040, the data-number box, the damaged-save box); the pending
// entries are then kept and the old file is as it was.
int32_t WritePendingToFile(const std::string& path, const char* commandName);

// Creates every missing folder of the save folder.
bool CreateSaveFolder();

// The errno of a failed save in the numbering of g_errnoTexts, and its text
// (a number beyond the table keeps the text of the previous report).
int32_t SaveErrnoNumber(int error);
const char* SaveErrnoText(int32_t number);

// The damaged-save box with the file path, or "(mem)" for a slot.
void ShowDamagedSaveBox(const char* name);
// A save-data error whose text takes no values: its number and text, then
// the save file's path (or "(mem)") and, when d is above 0, the data number.
void ReportSaveDataError(uint32_t number, const char* name, uint32_t d);
// A box of the save code: its text, then the save's path and the data
// number d.
void ShowSaveDataBox(const char* caption, const char* text, const char* name, uint32_t d);

