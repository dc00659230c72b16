/*
 * Builds and reads save files byte by byte, apart from the engine. Compose lays out a 16-byte
 * header and a 1024-offset table ahead of the records, and Parse walks the same layout back,
 * checking each record against the table. Entry and its wrappers (VariableEntry, LayerEntry, the
 * slot dumps) make the bytes that follow a record's data number, and the payload builders make
 * what those entries compress. Words are little-endian throughout, written by PutU32 and read by
 * U32. Inflate, Unsnappy, ParseGroup and IntRecordValue turn parsed records back into payloads
 * that tests can compare.
 */
#include "save_files.h"

#include <snappy-c.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace savefile {

// Appends v low byte first, so 0x01020304 becomes 04 03 02 01.
void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads the four bytes at `at` as little-endian, the inverse of PutU32; there is no bounds check,
// so the caller must keep at + 4 within b.
uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
  return v;
}

std::string Parse(const Bytes& bytes, File& out) {
  // Resets out first, so after an error it holds only what was read before the failure.
  out = File{};
  // 4112 is the 16-byte header of four words plus the 1024 four-byte table entries read below.
  if (bytes.size() < 4112) return "shorter than the header";
  out.magic = U32(bytes, 0);
  out.version = U32(bytes, 4);
  out.count = U32(bytes, 8);
  out.tableSize = U32(bytes, 12);
  for (size_t i = 0; i < 1024; ++i) out.table.push_back(U32(bytes, 16 + 4 * i));
  size_t at = 4112;
  // Records are read back to back from 4112 and the loop ends only at the exact end of the bytes,
  // so a trailing piece too short for a header is an error rather than ignored.
  while (at < bytes.size()) {
    if (bytes.size() - at < 16) return "a record header runs past the end";
    Record r;
    r.offset = static_cast<uint32_t>(at);
    r.dataNumber = U32(bytes, at);
    r.kind = bytes[at + 4];
    r.one = bytes[at + 5];
    r.var = static_cast<uint16_t>(bytes[at + 6] | bytes[at + 7] << 8);
    r.packed = U32(bytes, at + 8);
    r.unpacked = U32(bytes, at + 12);
    // Compared with the remaining length instead of adding at + 16 + packed; the check above
    // guarantees at + 16 <= size, so the subtraction cannot wrap.
    if (r.packed > bytes.size() - at - 16) return "a record's packed bytes run past the end";
    r.packedBytes.assign(bytes.begin() + static_cast<long>(at) + 16,
                         bytes.begin() + static_cast<long>(at) + 16 + r.packed);
    at += 16 + r.packed;
    out.records.push_back(std::move(r));
  }
  // Each record must sit at the offset its table slot names; two records with one data number
  // cannot both match, so duplicates fail here.
  for (const Record& r : out.records) {
    if (r.dataNumber < 1 || r.dataNumber > 1024) return "a record with data number " + std::to_string(r.dataNumber);
    if (out.table[r.dataNumber - 1] != r.offset) return "record " + std::to_string(r.dataNumber) + " not in the table";
  }
  // By now the records have distinct data numbers and fill records.size() nonzero slots, so a
  // count mismatch means another slot points somewhere else. Offsets are at least 4112, so a zero
  // slot cannot name a record.
  size_t named = 0;
  for (uint32_t o : out.table) named += o ? 1 : 0;
  if (named != out.records.size()) return "the table names records that are not there";
  return "";
}

// Linear search that returns the first match in file order; the pointer points into f.records.
const Record* Find(const File& f, uint32_t d) {
  for (const Record& r : f.records)
    if (r.dataNumber == d) return &r;
  return nullptr;
}

// Accepts zlib output only when it decodes to exactly `unpacked` bytes. Otherwise packed bytes of
// that same size are returned as they are, and anything else gives an empty buffer.
Bytes Inflate(const Bytes& packed, uint32_t unpacked) {
  Bytes out(unpacked);
  uLongf n = unpacked;
  if (uncompress(out.data(), &n, packed.data(), packed.size()) == Z_OK && n == unpacked) return out;
  if (packed.size() == unpacked) return packed;  // a stored copy
  return {};
}

// Sizes the buffer from the length the stream states, then trims it to what decoding wrote. Any
// failure gives an empty buffer, which callers cannot tell apart from an empty payload.
Bytes Unsnappy(const Bytes& packed) {
  size_t n = 0;
  if (snappy_uncompressed_length(reinterpret_cast<const char*>(packed.data()), packed.size(), &n) != SNAPPY_OK)
    return {};
  Bytes out(n);
  if (snappy_uncompress(reinterpret_cast<const char*>(packed.data()), packed.size(),
                        reinterpret_cast<char*>(out.data()), &n) != SNAPPY_OK)
    return {};
  out.resize(n);
  return out;
}

// compressBound gives room for any input; the buffer is then shrunk to the length compress2
// reports.
Bytes Deflate(const Bytes& data, int level) {
  uLongf n = compressBound(data.size());
  Bytes out(n);
  compress2(out.data(), &n, data.data(), data.size(), level);
  out.resize(n);
  return out;
}

Bytes Snappy(const Bytes& data) {
  size_t n = snappy_max_compressed_length(data.size());
  Bytes out(n);
  snappy_compress(reinterpret_cast<const char*>(data.data()), data.size(), reinterpret_cast<char*>(out.data()), &n);
  out.resize(n);
  return out;
}

// Walks the record's packed bytes directly. Each sub-entry is a 12-byte header (kind at 0, var at
// 2 and 3, the packed and unpacked words at 4 and 8; byte 1 is not read) followed by a snappy
// stream. A payload that fails to decode is kept as empty and is not reported.
std::string ParseGroup(const Record& r, std::vector<SubEntry>& out) {
  const Bytes& p = r.packedBytes;
  size_t at = 0;
  while (at < p.size()) {
    if (p.size() - at < 12) return "a sub-entry header runs past the group";
    SubEntry s;
    s.kind = p[at];
    s.var = static_cast<uint16_t>(p[at + 2] | p[at + 3] << 8);
    s.packed = U32(p, at + 4);
    s.unpacked = U32(p, at + 8);
    if (s.packed > p.size() - at - 12) return "a sub-entry runs past the group";
    Bytes packed(p.begin() + static_cast<long>(at) + 12, p.begin() + static_cast<long>(at) + 12 + s.packed);
    s.payload = Unsnappy(packed);
    out.push_back(std::move(s));
    // Reads packed through out.back() because s has already been moved into out.
    at += 12 + out.back().packed;
  }
  return "";
}

namespace {

// The head is the type word, the dimension count, each dimension, then the data byte count; for a
// scalar int that is 1, 0, 8, twelve bytes in all.
Bytes PayloadHead(uint32_t type, const std::vector<uint32_t>& dims, uint32_t dataBytes) {
  Bytes b;
  PutU32(b, type);
  PutU32(b, static_cast<uint32_t>(dims.size()));
  for (uint32_t d : dims) PutU32(b, d);
  PutU32(b, dataBytes);
  return b;
}

}  // namespace

// Each value becomes 8 little-endian two's-complement bytes, so IntPayload({5}, {}) is 20 bytes
// ending 05 00 00 00 00 00 00 00.
Bytes IntPayload(const std::vector<int64_t>& values, const std::vector<uint32_t>& dims) {
  Bytes b = PayloadHead(1, dims, static_cast<uint32_t>(8 * values.size()));
  for (int64_t v : values)
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  return b;
}

bool IntRecordValue(const File& f, uint32_t d, int64_t* value) {
  const Record* r = Find(f, d);
  if (!r) return false;
  // Decodes with snappy only, so a record packed any other way fails the size check below.
  const Bytes p = Unsnappy(r->packedBytes);
  const Bytes head = PayloadHead(1, {}, 8);
  // Requires exactly the scalar head plus one value. An array of one element has dimension count
  // 1, so its head differs and it is rejected.
  if (p.size() != head.size() + 8 || !std::equal(head.begin(), head.end(), p.begin())) return false;
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[head.size() + static_cast<size_t>(i)];
  *value = static_cast<int64_t>(v);
  return true;
}

// Writes each double's bit pattern, copied with memcpy, low byte first.
Bytes DoublePayload(const std::vector<double>& values, const std::vector<uint32_t>& dims) {
  Bytes b = PayloadHead(2, dims, static_cast<uint32_t>(8 * values.size()));
  for (double v : values) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  }
  return b;
}

// Each text is a length word followed by its bytes with no terminator, and the byte count covers
// both, so {"ab", "c"} gives 6 + 5 = 11.
Bytes TextPayload(const std::vector<std::string>& values, const std::vector<uint32_t>& dims) {
  uint32_t n = 0;
  for (const std::string& s : values) n += 4 + static_cast<uint32_t>(s.size());
  Bytes b = PayloadHead(3, dims, n);
  for (const std::string& s : values) {
    PutU32(b, static_cast<uint32_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
  }
  return b;
}

// The payload is 8 + 1680 + pixels.size() bytes. Inside the zeroed 1680-byte block only offsets
// 136 and 140 are set, to width and height in little-endian order.
Bytes LayerPayload(int32_t width, int32_t height, const Bytes& pixels) {
  Bytes b;
  PutU32(b, 1680);
  PutU32(b, static_cast<uint32_t>(pixels.size()));
  Bytes block(1680, 0);
  for (int i = 0; i < 4; ++i) {
    block[136 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
    block[140 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  }
  b.insert(b.end(), block.begin(), block.end());
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

Bytes LargeLayerEntry(int32_t width, int32_t height) {
  // Computed in 64 bits so that width * 4 * height does not wrap before the loop below uses it.
  const uint64_t pixelBytes = static_cast<uint64_t>(width) * 4 * static_cast<uint64_t>(height);
  Bytes head = LayerPayload(width, height, {});
  // LayerPayload was given no pixels, so its pixel-byte word is overwritten with the count the
  // stream will actually carry.
  for (int i = 0; i < 4; ++i) head[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(pixelBytes >> (8 * i));
  z_stream z{};
  deflateInit(&z, 9);
  Bytes packed;
  const Bytes zeros(1 << 16, 0);
  uint8_t out[1 << 16];
  // Feeds n bytes (the head, then rows of zeros) and keeps what comes out.
  auto feed = [&](const uint8_t* data, size_t n, int flush) {
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    // A completely filled output buffer means deflate may still hold more, so the buffer is
    // drained again; the loop stops once a call leaves space unused.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, flush);
      packed.insert(packed.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  };
  feed(head.data(), head.size(), Z_NO_FLUSH);
  // Zeros go in as 64 KiB pieces, with the remainder last, so memory stays bounded whatever the
  // image size.
  for (uint64_t left = pixelBytes; left > 0;) {
    const size_t n = left < zeros.size() ? static_cast<size_t>(left) : zeros.size();
    feed(zeros.data(), n, Z_NO_FLUSH);
    left -= n;
  }
  // Z_FINISH with no input flushes what deflate still holds and closes the stream.
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  // Uses the same kind and var as LayerEntry; unpacked is the head's size plus the pixel bytes,
  // cast to 32 bits.
  return Entry(1, 0, packed, static_cast<uint32_t>(head.size() + pixelBytes));
}

Bytes Entry(uint8_t kind, uint16_t var, const Bytes& packed, uint32_t unpacked) {
  // Writes only the 12 bytes that follow a record's data number: kind, the constant 1 that Parse
  // reads as Record::one, var low byte first, then the two size words. Compose adds the data
  // number to make Parse's 16-byte record header.
  Bytes b = {kind, 1, static_cast<uint8_t>(var), static_cast<uint8_t>(var >> 8)};
  PutU32(b, static_cast<uint32_t>(packed.size()));
  PutU32(b, unpacked);
  b.insert(b.end(), packed.begin(), packed.end());
  return b;
}

Bytes VariableEntry(uint16_t var, const Bytes& payload) {
  return Entry(0, var, Snappy(payload), static_cast<uint32_t>(payload.size()));
}

Bytes LayerEntry(const Bytes& payload) { return Entry(1, 0, Deflate(payload, 9), static_cast<uint32_t>(payload.size())); }

// Always writes 500 slot records, padding with empty slots and dropping any beyond 500. Each holds
// the image length, the packed length and the deflated bytes; an empty slot is two zero words and
// no data. The entry is stored as kind 0 and not compressed again, and unpacked counts image
// lengths, so one 100-byte slot gives 500 * 8 + 100 = 4100.
Bytes SlotDumpEntry(const std::vector<Bytes>& slots) {
  Bytes records;
  uint32_t unpacked = 0;
  for (size_t s = 0; s < 500; ++s) {
    const Bytes empty;
    const Bytes& image = s < slots.size() ? slots[s] : empty;
    unpacked += 8 + static_cast<uint32_t>(image.size());
    PutU32(records, static_cast<uint32_t>(image.size()));
    if (image.empty()) {
      PutU32(records, 0);
      continue;
    }
    Bytes packed = Deflate(image, 1);
    PutU32(records, static_cast<uint32_t>(packed.size()));
    records.insert(records.end(), packed.begin(), packed.end());
  }
  return Entry(0, 0, records, unpacked);
}

Bytes SnappyStating(uint32_t stated, size_t size) {
  Bytes b;
  // Writes stated as a varint: seven bits per byte from the lowest, with the top bit set on every
  // byte except the last, so 300 becomes AC 02.
  for (uint32_t v = stated;; v >>= 7) {
    b.push_back(static_cast<uint8_t>(v >= 0x80 ? (v & 0x7F) | 0x80 : v));
    if (v < 0x80) break;
  }
  b.insert(b.end(), {0x0C, 'a', 'b', 'c', 'd'});
  while (b.size() + 3 <= size) b.insert(b.end(), {0xFE, 4, 0});
  return b;
}

// Slot 0 carries the given length and bytes without any check; unpacked is length + 4000, the same
// sum SlotDumpEntry makes for a single slot.
Bytes SlotDumpOf(uint32_t length, const Bytes& packed) {
  Bytes records;
  PutU32(records, length);
  PutU32(records, static_cast<uint32_t>(packed.size()));
  records.insert(records.end(), packed.begin(), packed.end());
  for (int s = 1; s < 500; ++s) {
    PutU32(records, 0);
    PutU32(records, 0);
  }
  return Entry(0, 0, records, length + 500 * 8);
}

// Writes the magic, version 480, the record count and 1024, then zero-fills up to 4112 so every
// table slot starts empty.
Bytes Compose(const std::vector<std::pair<uint32_t, Bytes>>& records) {
  Bytes b;
  PutU32(b, 0x4453544Bu);
  PutU32(b, 480);
  PutU32(b, static_cast<uint32_t>(records.size()));
  PutU32(b, 1024);
  b.resize(4112, 0);
  for (const auto& [d, entry] : records) {
    // The offset is that of the data-number word, which is what Parse stores in Record::offset and
    // compares with the table.
    const uint32_t offset = static_cast<uint32_t>(b.size());
    // Data numbers outside 1..1024 are still written but get no table slot, and a repeated data
    // number overwrites the earlier slot; Parse rejects the files that either one produces.
    if (d >= 1 && d <= 1024)
      for (int i = 0; i < 4; ++i) b[16 + 4 * (d - 1) + static_cast<size_t>(i)] = static_cast<uint8_t>(offset >> (8 * i));
    PutU32(b, d);
    b.insert(b.end(), entry.begin(), entry.end());
  }
  return b;
}

}  // namespace savefile
