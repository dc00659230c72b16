// A reader and a writer of save files written from the format alone: its
// own little-endian parser, zlib and snappy called directly. It never calls
// the engine's save code, so a drift in either shows up here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace savefile {

using Bytes = std::vector<uint8_t>;

void PutU32(Bytes& b, uint32_t v);
uint32_t U32(const Bytes& b, size_t at);

struct Record {
  uint32_t dataNumber = 0;
  uint32_t offset = 0;  // of the data-number word
  uint8_t kind = 0;
  uint8_t one = 0;
  uint16_t var = 0;
  uint32_t packed = 0;
  uint32_t unpacked = 0;
  Bytes packedBytes;
};

struct File {
  uint32_t magic = 0, version = 0, count = 0, tableSize = 0;
  std::vector<uint32_t> table;  // 1024 offsets
  std::vector<Record> records;  // in file order
};

// Parses a whole file: header, table, the records from 4112 to the end
// without gaps, and checks that every table offset names a record of its
// data number and every record is named. Empty string, or what is wrong.
std::string Parse(const Bytes& bytes, File& out);
// The record of data number d, or null.
const Record* Find(const File& f, uint32_t d);

// Decompresses a payload. Deflate data whose packed size equals the
// unpacked size may be a stored copy.
Bytes Inflate(const Bytes& packed, uint32_t unpacked);
Bytes Unsnappy(const Bytes& packed);
Bytes Deflate(const Bytes& data, int level);
Bytes Snappy(const Bytes& data);

// A group's sub-entries, each decompressed.
struct SubEntry {
  uint8_t kind;
  uint16_t var;
  uint32_t packed, unpacked;
  Bytes payload;
};
std::string ParseGroup(const Record& r, std::vector<SubEntry>& out);

// Variable payloads as the format lays them out.
Bytes IntPayload(const std::vector<int64_t>& values, const std::vector<uint32_t>& dims);
Bytes DoublePayload(const std::vector<double>& values, const std::vector<uint32_t>& dims);
Bytes TextPayload(const std::vector<std::string>& values, const std::vector<uint32_t>& dims);
// The value of data number d when it holds one int variable (a record whose
// payload is IntPayload({value}, {})); false otherwise.
bool IntRecordValue(const File& f, uint32_t d, int64_t* value);
// A layer payload: 1680, pixel bytes, the block with width and height, the
// pixels.
Bytes LayerPayload(int32_t width, int32_t height, const Bytes& pixels);
// A layer entry of width x height transparent pixels, deflated as a stream:
// an image of many megabytes makes a small entry, and its pixels are never
// held whole.
Bytes LargeLayerEntry(int32_t width, int32_t height);

// An entry: header and packed bytes (the caller picks the bytes).
Bytes Entry(uint8_t kind, uint16_t var, const Bytes& packed, uint32_t unpacked);
// A variable entry compressed with snappy; a layer entry with deflate.
Bytes VariableEntry(uint16_t var, const Bytes& payload);
Bytes LayerEntry(const Bytes& payload);
// The slot dump entry of these slot images (empty = empty slot).
Bytes SlotDumpEntry(const std::vector<Bytes>& slots);

// A Snappy stream of about `size` bytes whose length word states `stated`
// bytes: a 4-byte literal, then copies of 64 bytes (3 bytes each), the most
// any stream can give for its bytes, and still far short of what it states
// when that is much more than 64 / 3 of its size.
Bytes SnappyStating(uint32_t stated, size_t size);
// A slot dump entry of one slot image whose length is `length`, packed as
// `packed` (written as given, in whichever codec), and 499 empty slots.
Bytes SlotDumpOf(uint32_t length, const Bytes& packed);

// A file of these (data number, entry) records in this order.
Bytes Compose(const std::vector<std::pair<uint32_t, Bytes>>& records);

}  // namespace savefile
