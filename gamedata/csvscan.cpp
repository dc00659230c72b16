// The CSV read scan. The byte rules are walked only where they can change
// something: at the specials (comma, quote, apostrophe, CR, LF) and at the
// blanks before a field's first text. The specials come from 64-byte block
// masks of specials and of lead-range bytes.
//
// A lead-range byte at the start of a character takes the next byte as its
// trail, whatever that is, so a run of lead-range bytes is walked in pairs
// from its start, as a run of escaping backslashes is: the bytes taken as
// trails are found for a whole block with a few additions on its lead mask
// (the carry of a run that crosses the block goes into the next). A special
// there is no special; every other special starts a character.
#include <emmintrin.h>

#include <array>
#include <bit>

#include "gamedata/textio.h"
#include "platform/text.h"

void CsvBlockMasksAvx2(const uint8_t* p, size_t blocks, uint64_t* special, uint64_t* lead);

namespace {

void CsvBlockMasksSse2(const uint8_t* p, size_t blocks, uint64_t* special, uint64_t* lead) {
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i apos = _mm_set1_epi8('\'');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i lo1 = _mm_set1_epi8(static_cast<char>(0x81));
  const __m128i span1 = _mm_set1_epi8(0x9F - 0x81);
  const __m128i lo2 = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i span2 = _mm_set1_epi8(0xFC - 0xE0);
  for (size_t b = 0; b < blocks; ++b, p += 64) {
    uint64_t sp = 0, ld = 0;
    for (int q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
      const __m128i s = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, quote)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, apos),
                                                  _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
      const __m128i d1 = _mm_sub_epi8(v, lo1);
      const __m128i d2 = _mm_sub_epi8(v, lo2);
      const __m128i l = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d1, span1), d1),
                                     _mm_cmpeq_epi8(_mm_min_epu8(d2, span2), d2));
      sp |= uint64_t(uint32_t(_mm_movemask_epi8(s))) << (16 * q);
      ld |= uint64_t(uint32_t(_mm_movemask_epi8(l))) << (16 * q);
    }
    special[b] = sp;
    lead[b] = ld;
  }
}

using BlockMasksFn = void (*)(const uint8_t*, size_t, uint64_t*, uint64_t*);

inline bool IsSpecial(uint8_t c) { return c == ',' || c == '"' || c == '\'' || c == '\r' || c == '\n'; }

// The data followed by CR LF, with its block masks computed a chunk at a
// time.
class CsvBlocks {
 public:
  CsvBlocks(std::span<const uint8_t> data, BlockMasksFn masks) : data_(data), masks_(masks) {}
  size_t size() const { return data_.size() + 2; }
  uint8_t At(size_t i) const {
    if (i < data_.size()) return data_[i];
    return i == data_.size() ? '\r' : '\n';
  }
  // The masks of block w (bytes 64w .. 64w + 63).
  void Block(size_t w, uint64_t& special, uint64_t& lead) {
    if (w < first_ || w >= first_ + kChunk) Fill(w);
    special = special_[w - first_];
    lead = lead_[w - first_];
  }

 private:
  static constexpr size_t kChunk = 32;
  void Fill(size_t w) {
    first_ = w;
    const size_t whole = data_.size() / 64;  // blocks lying wholly in the data
    size_t n = 0;
    if (w < whole) {
      n = std::min(kChunk, whole - w);
      masks_(data_.data() + 64 * w, n, special_, lead_);
    }
    // The block holding the end of the data and the appended CR LF, byte
    // by byte; blocks past it are empty.
    for (; n < kChunk; ++n) {
      uint64_t sp = 0, ld = 0;
      for (size_t j = 0; j < 64; ++j) {
        const size_t i = 64 * (w + n) + j;
        if (i >= size()) break;
        const uint8_t c = At(i);
        if (IsSpecial(c)) sp |= uint64_t{1} << j;
        if (IsSjisLead(c)) ld |= uint64_t{1} << j;
      }
      special_[n] = sp;
      lead_[n] = ld;
    }
  }
  std::span<const uint8_t> data_;
  BlockMasksFn masks_;
  size_t first_ = SIZE_MAX / 2;
  uint64_t special_[kChunk];
  uint64_t lead_[kChunk];
};

// Byte classes before a field's text: blanks, specials, and text.
enum : uint8_t { CLASS_TEXT = 0, CLASS_BLANK = 1, CLASS_SPECIAL = 2 };
constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  t[' '] = t['\t'] = CLASS_BLANK;
  for (uint8_t c : {',', '"', '\'', '\r', '\n'}) t[c] = CLASS_SPECIAL;
  return t;
}();

// The kept fields are written straight into the caller's array, whose size
// runs a batch ahead of them (its elements made without values) and is cut
// back at the end: the scan's state stays in registers, where a push per
// field would store the array's end each time.
constexpr size_t kFieldBatch = 256;

// The bytes of a block taken as trail bytes, from its lead-range mask;
// `carried` says that the block's first byte is taken by a lead byte of the
// block before, and is set for the next block in the same way.
inline uint64_t TrailBytes(uint64_t lead, uint64_t& carried) {
  constexpr uint64_t kEvenBits = 0x5555555555555555ull;
  const uint64_t lead0 = lead & ~carried;  // a taken first byte leads nothing
  const uint64_t follows = lead0 << 1 | carried;
  // Runs that start on an odd bit, added to the lead mask, carry through to
  // their ends; those that start on an even bit do not.
  const uint64_t oddStarts = lead0 & ~kEvenBits & ~follows;
  uint64_t evenRuns;
  carried = __builtin_add_overflow(oddStarts, lead0, &evenRuns) ? 1 : 0;
  return (kEvenBits ^ (evenRuns << 1)) & follows;
}

// kKeepAll: the array holds every field the file can have (no more than its
// bytes and the CR LF), so no field can fall past it.
template <bool kKeepAll>
uint64_t ScanWith(std::span<const uint8_t> data, uint32_t keep, std::vector<CsvField>& out, BlockMasksFn masks) {
  CsvBlocks blocks(data, masks);
  const uint8_t* const bytes = data.data();
  const size_t size = data.size(), n = blocks.size();
  size_t start = 0;
  // The quote flags: 1 double, 2 single.
  uint32_t quotes = 0;
  bool hasText = false, afterComma = false, lineEmpty = true;
  uint64_t k = 0;
  // The next field's place and the end of the room before it.
  CsvField* dst = out.data() + out.size();
  CsvField* room = dst;
  // A field of element k: kept below `keep`, counted past it.
  auto field = [&](size_t offset, size_t length) {
    if (kKeepAll || k < keep) {
      if (dst == room) {
        const size_t kept = static_cast<size_t>(dst - out.data());
        out.resize(kept + kFieldBatch);
        dst = out.data() + kept;
        room = out.data() + out.size();
      }
      *dst++ = CsvField(uint32_t(k), uint32_t(offset), uint32_t(length));
    }
    ++k;
  };
  // Before a field's text from p: blanks move the start past them; any byte
  // that is neither a blank nor a special is the field's text. The appended
  // CR is a special, so only the data's own bytes are looked at.
  auto beforeText = [&](size_t p) {
    if (p >= size) return;
    uint8_t cls = kClass[bytes[p]];
    if (cls == CLASS_BLANK) {
      do {
        ++p;
      } while (p < size && (cls = kClass[bytes[p]]) == CLASS_BLANK);
      start = p;
      if (p == size) return;
    }
    if (cls == CLASS_TEXT) {
      hasText = true;
      lineEmpty = false;
    }
  };
  auto byteAt = [&](size_t i) -> uint8_t { return i < size ? bytes[i] : i == size ? '\r' : '\n'; };
  beforeText(0);
  uint64_t carried = 0;  // the block's first byte is a trail byte
  uint64_t takenLf = 0;  // the block's first byte is the LF of a CR LF
  for (size_t w = 0; 64 * w < n; ++w) {
    uint64_t sp, ld;
    blocks.Block(w, sp, ld);
    // A special taken as a trail byte is text of a field that has text
    // already: it changes nothing.
    sp &= ~(TrailBytes(ld, carried) | takenLf);
    takenLf = 0;
    for (; sp != 0; sp &= sp - 1) {
      const size_t i = 64 * w + static_cast<size_t>(std::countr_zero(sp));
      const uint8_t c = byteAt(i);
      if (c == ',') {
        if (quotes == 0) {
          field(start, i - start);
          afterComma = true;
          hasText = false;
          lineEmpty = false;
          start = i + 1;
          beforeText(i + 1);
        } else {
          hasText = true;  // a comma inside quotes is text
          lineEmpty = false;
        }
      } else if (c == '\r' || c == '\n') {
        if (afterComma) field(start, i - start);
        else if (lineEmpty) field(i, 0);
        size_t next = i + 1;
        if (c == '\r' && next < n && byteAt(next) == '\n') {
          // The LF goes with its CR: its bit is taken here or from the
          // next block.
          const size_t bit = next - 64 * w;
          if (bit < 64) {
            sp &= ~(uint64_t{1} << bit);
          } else {
            takenLf = 1;
          }
          ++next;
        }
        quotes &= 2;
        hasText = afterComma = false;
        lineEmpty = true;
        start = next;
        beforeText(next);
      } else {
        quotes ^= c == '"' ? 1 : 2;
        if (!hasText) beforeText(i + 1);
      }
    }
  }
  out.resize(static_cast<size_t>(dst - out.data()));
  return k;
}

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

BlockMasksFn g_csvMasks = CsvBlockMasksSse2;

}  // namespace

void ChooseCsvScanner(bool avx2) { g_csvMasks = avx2 && CpuHasAvx2() ? CsvBlockMasksAvx2 : CsvBlockMasksSse2; }

bool CsvScannerUsesAvx2() { return g_csvMasks == CsvBlockMasksAvx2; }

uint64_t ScanCsvFields(std::span<const uint8_t> data, uint32_t keep, std::vector<CsvField>& out) {
  if (keep >= uint64_t{data.size()} + 2) return ScanWith<true>(data, keep, out, g_csvMasks);
  return ScanWith<false>(data, keep, out, g_csvMasks);
}
