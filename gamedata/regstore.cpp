#include "gamedata/regstore.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "core/errors.h"
#include "core/oom.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace {

const char* const kRoots[] = {"HKEY_CLASSES_ROOT",   "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                              "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderRegedit4 = "REGEDIT4";

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16LE bytes as UTF-8 (appended); a lone surrogate becomes U+FFFD, which
// no CP932 text converts to, so a name holding one matches nothing.
void AppendUtf16LeAsUtf8(std::span<const uint8_t> in, std::string& out) {
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    uint32_t u = in[i] | uint32_t{in[i + 1]} << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < in.size()) {
      const uint32_t v = in[i + 2] | uint32_t{in[i + 3]} << 8;
      if (v >= 0xDC00 && v < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendUtf8(out, u);
  }
}

bool IsBlank(uint32_t c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(static_cast<uint8_t>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(static_cast<uint8_t>(s.back())) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A store file as lines: its code units (bytes, or UTF-16LE pairs after the
// byte-order mark) up to `limit`, and where the lines after the header line
// begin. A UTF-16 file of odd length keeps its last byte out of every line.
struct StoreText {
  std::span<const uint8_t> bytes;
  RegEncoding encoding = REG_TEXT_UTF8;
  size_t unit = 1;
  size_t limit = 0;
  size_t body = 0;
};

uint32_t UnitAt(const StoreText& t, size_t i) {
  return t.unit == 1 ? t.bytes[i] : uint32_t{t.bytes[i]} | uint32_t{t.bytes[i + 1]} << 8;
}

// The position after the line that starts at `pos`: after its LF, or the
// end of the text.
size_t LineEnd(const StoreText& t, size_t pos) {
  const uint8_t* base = t.bytes.data();
  for (size_t i = pos; i < t.limit;) {
    const void* p = memchr(base + i, '\n', t.limit - i);
    if (!p) break;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(p) - base);
    if (t.unit == 1) return at + 1;
    // A UTF-16 LF is 0A 00 at an even offset.
    if (at % 2 == 0 && base[at + 1] == 0) return at + 2;
    i = at + 1;
  }
  return t.limit;
}

// The '[' units of the bytes from `block` to the end of the text (fewer
// than 64), one bit each.
template <size_t kUnit>
[[gnu::noinline]] uint64_t TailBracketUnits(const StoreText& t, size_t block) {
  const uint8_t* p = t.bytes.data() + block;
  uint64_t bracket = 0, zero = 0;
  for (size_t j = 0; block + j < t.limit; ++j) {
    bracket |= uint64_t{p[j] == '['} << j;
    zero |= uint64_t{p[j] == 0} << j;
  }
  // UTF-16LE: 5B 00 at an even offset.
  return kUnit == 1 ? bracket : bracket & 0x5555555555555555ull & zero >> 1;
}

// The 64 bytes at `block` (a multiple of 64, so that a UTF-16 unit never
// straddles two) as a mask of their '[' units.
template <size_t kUnit>
inline uint64_t BracketUnits(const StoreText& t, size_t block) {
  if (block + 64 > t.limit) return TailBracketUnits<kUnit>(t, block);
  const uint8_t* p = t.bytes.data() + block;
  const __m128i open = _mm_set1_epi8('[');
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  const uint64_t bracket = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, open))) |
                                    uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, open))) << 16) |
                           uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v2, open))) |
                                    uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v3, open))) << 16)
                               << 32;
  if (kUnit == 1 || bracket == 0) return bracket;
  const __m128i none = _mm_setzero_si128();
  const uint64_t zero = uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, none))) |
                                 uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, none))) << 16) |
                        uint64_t(uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v2, none))) |
                                 uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v3, none))) << 16)
                            << 32;
  // UTF-16LE: 5B 00 at an even offset.
  return bracket & 0x5555555555555555ull & zero >> 1;
}

// Calls visit(at) for the position of each '[' unit that is the first unit
// other than blanks of its line, in order: the headers (and lines that look
// like one; a hex value's continuation lines start with hex digits, so no
// such line is one). A read looks at every header, so finding them is most
// of its work: the text is searched 64 bytes at a time, each byte once.
template <size_t kUnit, typename Visit>
void ScanHeaders(const StoreText& t, Visit&& visit) {
  for (size_t block = t.body & ~size_t{63}; block < t.limit; block += 64) {
    uint64_t mask = BracketUnits<kUnit>(t, block);
    if (block < t.body) mask &= ~uint64_t{0} << (t.body - block);
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = block + static_cast<size_t>(std::countr_zero(mask));
      size_t s = at;
      const uint8_t* p = t.bytes.data();
      while (s > t.body && (p[s - kUnit] == ' ' || p[s - kUnit] == '\t') && (kUnit == 1 || p[s - 1] == 0)) s -= kUnit;
      if (s == t.body || (p[s - kUnit] == '\n' && (kUnit == 1 || p[s - 1] == 0))) visit(at);
    }
  }
}

template <typename Visit>
void ForEachHeader(const StoreText& t, Visit&& visit) {
  if (t.unit == 1) {
    ScanHeaders<1>(t, visit);
  } else {
    ScanHeaders<2>(t, visit);
  }
}

// The start of the line of a unit.
size_t LineStartOf(const StoreText& t, size_t at) {
  while (at > t.body && UnitAt(t, at - t.unit) != '\n') at -= t.unit;
  return at;
}

// The text of the line [from, end) without its line end, in the store's
// own text: a view of the file, or the UTF-16 line as UTF-8 in `buffer`.
std::string_view LineText(const StoreText& t, size_t from, size_t end, std::string& buffer) {
  if (end > from && UnitAt(t, end - t.unit) == '\n') end -= t.unit;
  if (end > from && UnitAt(t, end - t.unit) == '\r') end -= t.unit;
  if (t.unit == 1) return std::string_view(reinterpret_cast<const char*>(t.bytes.data()) + from, end - from);
  buffer.clear();
  AppendUtf16LeAsUtf8(t.bytes.subspan(from, end - from), buffer);
  return buffer;
}

// Opens the file as a store: false when its first line (after a byte-order
// mark) is neither header. REGEDIT4 in 8-bit text is CP932.
bool OpenStore(std::span<const uint8_t> file, StoreText& t) {
  t.bytes = file;
  size_t start = 0;
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE) {
    t.unit = 2;
    t.encoding = REG_TEXT_UTF16LE;
    t.limit = file.size() & ~size_t{1};
    start = 2;
  } else {
    t.limit = file.size();
    if (file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF) start = 3;
  }
  const size_t end = LineEnd(t, start);
  std::string buffer;
  const std::string_view first = Trim(LineText(t, start, end, buffer));
  if (first == kHeaderRegedit4) {
    if (t.unit == 1) t.encoding = REG_TEXT_CP932;
  } else if (first != kHeaderVersion5) {
    return false;
  }
  t.body = end;
  return true;
}

// Drops the '\' characters that end a key path. In CP932 a trail byte 0x5C
// (表, ソ) belongs to its character and stays; in UTF-8 every 0x5C is one.
void TrimKeySeparators(RegEncoding encoding, std::string& path) {
  if (encoding != REG_TEXT_CP932) {
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return;
  }
  size_t keep = 0;
  for (size_t i = 0; i < path.size();) {
    const size_t len = SjisCharLength(path, i);
    i += len;
    if (len == 2 || path[i - 1] != '\\') keep = i;
  }
  path.resize(keep);
}

// A CP932 name in the store's text: false when it has no such form (bytes
// that are no CP932), so that it matches nothing.
bool ToStoreText(const StoreText& t, std::string_view cp932, std::string& out) {
  if (t.encoding == REG_TEXT_CP932) {
    out.assign(cp932);
    return true;
  }
  return Cp932ToUtf8(cp932, out);
}

// The store's text of a value's data as CP932: what no CP932 form exists
// for becomes '?'.
std::string DataToCp932(const StoreText& t, std::string_view text) {
  return t.encoding == REG_TEXT_CP932 ? std::string(text) : Utf8ToCp932Lossy(text);
}

bool IsRootedPath(std::string_view path) {
  for (const char* root : kRoots) {
    const size_t n = strlen(root);
    if (path.substr(0, n) == root && (path.size() == n || path[n] == '\\')) return true;
  }
  return false;
}

// The key path of a header line's text: false for a line that names no key
// (a "[-...]" removal, no closing bracket, no root).
bool HeaderPath(const StoreText& t, std::string_view line, std::string& path) {
  line = Trim(line);
  if (line.size() < 3 || line.front() != '[' || line.back() != ']' || line[1] == '-') return false;
  path.assign(line.substr(1, line.size() - 2));
  TrimKeySeparators(t.encoding, path);
  return IsRootedPath(path);
}

// A quoted text with \\ and \" escapes from the start of s; the rest after
// the closing quote goes to *rest. False when it does not close. In CP932
// text (sjis) a double-byte character is copied whole, so a trail byte 0x5C
// escapes nothing.
bool ParseQuoted(std::string_view s, std::string& out, std::string_view* rest, bool sjis) {
  if (s.empty() || s[0] != '"') return false;
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    if (sjis && IsSjisLead(s[i]) && i + 1 < s.size()) {
      out += s[i];
      out += s[++i];
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      *rest = s.substr(i + 1);
      return true;
    } else {
      out += s[i];
    }
  }
  return false;
}

// The name of a value line ('@' or a quoted name) and what follows its '=',
// trimmed. False when the line has neither.
bool ParseValueName(const StoreText& t, std::string_view line, std::string& name, std::string_view* data) {
  std::string_view rest;
  if (line.empty()) return false;
  if (line[0] == '@') {
    name.clear();
    rest = line.substr(1);
  } else if (!ParseQuoted(line, name, &rest, t.encoding == REG_TEXT_CP932)) {
    return false;
  }
  rest = Trim(rest);
  if (rest.empty() || rest[0] != '=') return false;
  *data = Trim(rest.substr(1));
  return true;
}

// "01,02,ff" as bytes; false on anything else.
bool ParseHexBytes(std::string_view s, std::string& out) {
  out.clear();
  s = Trim(s);
  while (!s.empty()) {
    if (s.size() < 2) return false;
    const int hi = HexDigit(s[0]), lo = HexDigit(s[1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
    s = Trim(s.substr(2));
    if (s.empty()) break;
    if (s[0] != ',') return false;
    s = Trim(s.substr(1));
  }
  return true;
}

// A value's data (the text after '=') as the type and the bytes a read
// gives; false for data that is no value ("-", a removal, or damage).
bool ParseValueData(const StoreText& t, std::string_view rest, uint32_t& type, std::string& data) {
  if (!rest.empty() && rest[0] == '"') {
    std::string text;
    std::string_view after;
    if (!ParseQuoted(rest, text, &after, t.encoding == REG_TEXT_CP932) || !Trim(after).empty()) return false;
    type = REG_TYPE_SZ;
    data = DataToCp932(t, text);
    data += '\0';
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    const std::string_view digits = Trim(rest.substr(6));
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t n = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      n = n << 4 | uint32_t(d);
    }
    type = REG_TYPE_DWORD;
    data.assign({char(n), char(n >> 8), char(n >> 16), char(n >> 24)});
    return true;
  }
  if (rest.substr(0, 4) == "hex:") {
    type = REG_TYPE_BINARY;
    return ParseHexBytes(rest.substr(4), data);
  }
  if (rest.substr(0, 4) == "hex(") {
    const size_t close = rest.find("):");
    if (close == std::string_view::npos || close < 5 || close > 12) return false;
    uint32_t n = 0;
    for (char c : rest.substr(4, close - 4)) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      n = n << 4 | uint32_t(d);
    }
    std::string bytes;
    if (!ParseHexBytes(rest.substr(close + 2), bytes)) return false;
    type = n;
    if ((n == REG_TYPE_EXPAND_SZ || n == REG_TYPE_MULTI_SZ) && t.encoding != REG_TEXT_CP932) {
      // A version 5 export holds these texts in UTF-16LE; a read gives them
      // in CP932, as the registry's ANSI reads do.
      std::string utf8;
      AppendUtf16LeAsUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
                          utf8);
      data = Utf8ToCp932Lossy(utf8);
    } else {
      data = std::move(bytes);
    }
    return true;
  }
  return false;
}

// One line (or, for a hex value continued with '\', the lines it spans) of
// a section.
enum LineKind : uint8_t { LINE_BLANK, LINE_VALUE, LINE_OTHER };
struct SectionLine {
  LineKind kind;
  size_t from, to;        // its bytes, line ends included
  std::string_view text;  // trimmed; a continued value's lines joined
};

// Walks the lines of a section body [from, to) in order.
template <typename Visit>
void ForEachSectionLine(const StoreText& t, size_t from, size_t to, Visit&& visit) {
  std::string buffer, more, joined, name;
  for (size_t pos = from; pos < to;) {
    size_t end = LineEnd(t, pos);
    std::string_view text = Trim(LineText(t, pos, end, buffer));
    LineKind kind = LINE_OTHER;
    if (text.empty()) {
      kind = LINE_BLANK;
    } else if (text[0] == '"' || text[0] == '@') {
      kind = LINE_VALUE;
      std::string_view data;
      if (text.back() == '\\' && ParseValueName(t, text, name, &data) && data.substr(0, 3) == "hex") {
        // Continued on the following lines that start with a hex digit.
        joined.assign(text.substr(0, text.size() - 1));
        while (end < to) {
          const size_t next = LineEnd(t, end);
          const std::string_view line = Trim(LineText(t, end, next, more));
          if (line.empty() || HexDigit(line[0]) < 0) break;
          end = next;
          if (line.back() != '\\') {
            joined.append(line);
            break;
          }
          joined.append(line.substr(0, line.size() - 1));
        }
        text = joined;
      }
    }
    visit(SectionLine{kind, pos, end, text});
    pos = end;
  }
}

// Walks the sections: for each line that starts with '[' the header's text
// and the section's body [header end, next section).
template <typename Visit>
void ForEachSection(const StoreText& t, Visit&& visit) {
  std::string buffer;
  size_t open = SIZE_MAX;  // the '[' of the section whose lines are not yet walked
  auto close = [&](size_t next) {
    if (open == SIZE_MAX) return;
    const size_t start = LineStartOf(t, open), end = LineEnd(t, open);
    visit(start, end, std::max(end, next), LineText(t, start, end, buffer));
  };
  ForEachHeader(t, [&](size_t at) {
    close(LineStartOf(t, at));
    open = at;
  });
  close(t.limit);
}

// A key path (CP932) in the store's own units: UTF-8, CP932 as it is, or
// UTF-16LE. False when it has no such form.
bool KeyUnits(const StoreText& t, std::string_view cp932, std::string& out) {
  if (t.encoding == REG_TEXT_CP932) {
    out.assign(cp932);
    return true;
  }
  std::string utf8;
  if (!Cp932ToUtf8(cp932, utf8)) return false;
  if (t.unit == 1) {
    out.swap(utf8);
    return true;
  }
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 0;
    uint32_t cp = Utf8CodePointAt(std::string_view(utf8).substr(i), &n);
    i += n;
    auto put = [&](uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return true;
}

inline uint32_t FoldAscii(uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Whether the units from `from` are those of the key path `want` (in the
// store's units): its root name as it stands (a header's root is compared
// with case, as a script's is), the rest without ASCII case; the caller has
// made sure they lie in the text.
bool UnitsEqual(const StoreText& t, size_t from, std::string_view want) {
  const uint8_t* p = t.bytes.data();
  size_t root = 0;
  while (root < want.size() && want[root] != '\\') root += t.unit;
  if (memcmp(p + from, want.data(), root) != 0) return false;
  if (t.encoding == REG_TEXT_CP932) {
    // Walked as the wanted text's characters: a double-byte one is the same
    // two bytes, a single-byte one the same without ASCII case.
    for (size_t i = 0; i < want.size();) {
      if (IsSjisLead(want[i]) && i + 1 < want.size()) {
        if (p[from + i] != uint8_t(want[i]) || p[from + i + 1] != uint8_t(want[i + 1])) return false;
        i += 2;
      } else {
        if (FoldAscii(p[from + i]) != FoldAscii(uint8_t(want[i]))) return false;
        ++i;
      }
    }
  } else if (t.unit == 1) {
    for (size_t i = 0; i < want.size(); ++i)
      if (FoldAscii(p[from + i]) != FoldAscii(uint8_t(want[i]))) return false;
  } else {
    for (size_t i = 0; i < want.size(); i += 2) {
      const uint32_t a = UnitAt(t, from + i), b = uint32_t{uint8_t(want[i])} | uint32_t{uint8_t(want[i + 1])} << 8;
      if (FoldAscii(a) != FoldAscii(b)) return false;
    }
  }
  return true;
}

// From `i` on: any '\'s, then ']' and only blanks to the line's end; false
// otherwise. `sawMore` is set when a unit other than '\' came before ']'.
bool HeaderEndsAt(const StoreText& t, size_t i, bool* sawMore) {
  const size_t u = t.unit;
  for (; i < t.limit && UnitAt(t, i) != ']'; i += u) {
    const uint32_t c = UnitAt(t, i);
    if (c == '\n') return false;
    if (c != '\\') {
      if (!sawMore) return false;
      *sawMore = true;
    }
  }
  if (i >= t.limit) return false;
  for (i += u; i < t.limit; i += u) {
    const uint32_t c = UnitAt(t, i);
    if (c == '\n') return true;
    if (!IsBlank(c) && c != '\r') return false;
  }
  return true;
}

// A key path looked for among the headers, in the store's units, with its
// last 8 bytes (when it has 8) made ready for the first comparison: keys of
// a store mostly share their first components, so a header of another key
// mostly differs in its last bytes. Letters there are folded by setting
// 0x20 (which may take two bytes for one, never one for two).
struct WantedKey {
  static constexpr uint64_t kFold = 0x2020202020202020ull;
  std::string units;
  uint64_t tail = 0;

  explicit WantedKey(std::string u) : units(std::move(u)) {
    if (units.size() >= 8) {
      memcpy(&tail, units.data() + units.size() - 8, 8);
      tail |= kFold;
    }
  }
  // Whether the header line whose '[' is at `at` names this key: its units
  // without ASCII case (the root name with case), any '\'s, ']', then only
  // blanks to the line's end. The same key as HeaderPath and
  // SameRegistryName find, without making the header's text: a read looks
  // at every header.
  bool NamedAt(const StoreText& t, size_t at) const {
    const size_t from = at + t.unit, to = from + units.size();
    if (units.empty() || to + t.unit > t.limit) return false;
    if (units.size() >= 8) {
      uint64_t a;
      memcpy(&a, t.bytes.data() + to - 8, 8);
      if ((a | kFold) != tail) return false;
    }
    return UnitsEqual(t, from, units) && HeaderEndsAt(t, to, nullptr);
  }
};

// Whether the header line at `at` names a key below `want`: the key's units,
// '\' and more before the ']' than '\'s.
bool HeaderBelow(const StoreText& t, size_t at, std::string_view want) {
  const size_t from = at + t.unit, to = from + want.size();
  if (want.empty() || to + 2 * t.unit > t.limit || UnitAt(t, to) != '\\' || !UnitsEqual(t, from, want)) return false;
  bool more = false;
  return HeaderEndsAt(t, to + t.unit, &more) && more;
}

// Whether cutting out the lines [from, to) would make the next line the
// continuation of the line before: that one ends in '\\' and the next starts
// with a hex digit.
bool CutJoinsLines(const StoreText& t, size_t from, size_t to) {
  if (from <= t.body || to >= t.limit) return false;
  const size_t start = LineStartOf(t, from - t.unit);
  std::string before, after;
  const std::string_view above = Trim(LineText(t, start, from, before));
  const std::string_view below = Trim(LineText(t, to, LineEnd(t, to), after));
  return !above.empty() && above.back() == '\\' && !below.empty() && HexDigit(below[0]) >= 0;
}

std::atomic<bool> g_storeTooLargeLogged{false};

// The store file's bytes: false when it is missing, unreadable or larger
// than REG_STORE_MAX (said once a run in the debug log), or when memory for
// it cannot be had (reported with its name).
bool LoadStore(const std::string& path, std::unique_ptr<uint8_t[]>& bytes, size_t& size) {
  PlatformFile f;
  if (path.empty() || !OpenRealFileRead(path.c_str(), f)) return false;
  const int64_t length = PlatformFileSize(f);
  if (length < 0) return false;
  if (length > REG_STORE_MAX) {
    if (!g_storeTooLargeLogged.exchange(true))
      LogErrorReport("registry.reg is larger than 64 MB: the registry reads as empty and is not changed.");
    return false;
  }
  size = static_cast<size_t>(length);
  bytes.reset(new (std::nothrow) uint8_t[size ? size : 1]);
  if (!bytes) {
    ReportOutOfMemory("registry.reg", true);
    return false;
  }
  return PlatformReadAt(f, 0, bytes.get(), size) == length;
}

std::string JoinKey(std::string_view root, std::string_view key) {
  std::string path(root);
  path += '\\';
  path += key;
  TrimKeySeparators(REG_TEXT_CP932, path);
  return path;
}

// Runs a delete on the store file and replaces it when something went.
int32_t DeleteInStoreFile(RegDeleteKind kind, const std::string& key, std::string_view value) {
  const std::string path = RegistryStorePath();
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  if (!LoadStore(path, bytes, size)) return -1;
  std::string out;
  if (DeleteFromRegistryStore(std::span<const uint8_t>(bytes.get(), size), kind, key, value, out) != 0) return -1;
  bytes.reset();
  const std::span<const uint8_t> parts[] = {
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size())};
  return ReplaceRealFile(path, parts) ? 0 : -1;
}

}  // namespace

bool SameRegistryName(RegEncoding encoding, std::string_view a, std::string_view b) {
  if (encoding == REG_TEXT_CP932) return SjisCompareNoCase(a, b) == 0;
  // In UTF-8 every byte below 0x80 is a whole character.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool HasRegistryRoot(std::string_view key) {
  for (const char* root : kRoots) {
    const size_t n = strlen(root);
    if (key.size() > n && key.substr(0, n) == root && key[n] == '\\') return true;
  }
  return false;
}

bool ParseRegistryStore(std::span<const uint8_t> file, RegStore& out) {
  out = RegStore{};
  StoreText t;
  if (!OpenStore(file, t)) return false;
  out.encoding = t.encoding;
  std::string path, name;
  ForEachSection(t, [&](size_t, size_t body, size_t next, std::string_view header) {
    if (!HeaderPath(t, header, path)) return;
    RegKey key;
    key.path = path;
    ForEachSectionLine(t, body, next, [&](const SectionLine& line) {
      RegValue v;
      std::string_view data;
      if (line.kind == LINE_VALUE && ParseValueName(t, line.text, v.name, &data) &&
          ParseValueData(t, data, v.type, v.data))
        key.values.push_back(std::move(v));
    });
    out.keys.push_back(std::move(key));
  });
  return true;
}

bool ReadRegistryStoreValue(std::span<const uint8_t> file, std::string_view key, const char* name,
                            std::string& value) {
  value.clear();
  StoreText t;
  if (!OpenStore(file, t)) return false;
  std::string cp932(key), keyUnits, wantName;
  TrimKeySeparators(REG_TEXT_CP932, cp932);
  if (!IsRootedPath(cp932) || !KeyUnits(t, cp932, keyUnits) || !ToStoreText(t, name ? name : "", wantName))
    return false;
  const WantedKey wantKey(std::move(keyUnits));
  bool found = false;
  std::string valueName, data;
  // The body of the key's section being read (its lines end at the next
  // header); none between its sections.
  size_t body = SIZE_MAX;
  auto readSection = [&](size_t next) {
    if (body == SIZE_MAX) return;
    ForEachSectionLine(t, body, std::max(body, next), [&](const SectionLine& line) {
      std::string_view rest;
      uint32_t type = 0;
      // Of values of the same name the last one counts.
      if (line.kind == LINE_VALUE && ParseValueName(t, line.text, valueName, &rest) &&
          SameRegistryName(t.encoding, valueName, wantName) && ParseValueData(t, rest, type, data)) {
        found = true;
        value.swap(data);
      }
    });
    body = SIZE_MAX;
  };
  ForEachHeader(t, [&](size_t at) {
    if (body != SIZE_MAX) readSection(LineStartOf(t, at));
    if (wantKey.NamedAt(t, at)) body = LineEnd(t, at);
  });
  readSection(t.limit);
  if (!found || value.size() > REG_VALUE_MAX) {
    value.clear();
    return false;
  }
  return true;
}

int32_t DeleteFromRegistryStore(std::span<const uint8_t> file, RegDeleteKind kind, std::string_view key,
                                std::string_view value, std::string& out) {
  if (kind == REG_DELETE_VALUE_THEN_KEY) {
    std::string withoutValue;
    if (DeleteFromRegistryStore(file, REG_DELETE_VALUE, key, value, withoutValue) != 0) return -1;
    std::string withoutKey;
    const std::span<const uint8_t> rest(reinterpret_cast<const uint8_t*>(withoutValue.data()), withoutValue.size());
    if (DeleteFromRegistryStore(rest, REG_DELETE_KEY, key, "", withoutKey) == 0) withoutValue.swap(withoutKey);
    out.swap(withoutValue);
    return 0;
  }
  StoreText t;
  if (!OpenStore(file, t)) return -1;
  std::string cp932(key), keyUnits, wantName;
  TrimKeySeparators(REG_TEXT_CP932, cp932);
  if (!IsRootedPath(cp932) || !KeyUnits(t, cp932, keyUnits) || !ToStoreText(t, value, wantName)) return -1;
  const WantedKey wantKey(std::move(keyUnits));
  // The byte ranges to cut, in file order.
  std::vector<std::pair<size_t, size_t>> cuts;
  bool keyFound = false, subKeys = false;
  std::string name, data;
  // The header line and body of the key's section being walked (its lines
  // end at the next header); none between its sections.
  size_t header = SIZE_MAX, body = SIZE_MAX;
  auto cutSection = [&](size_t next) {
    if (body == SIZE_MAX) return;
    if (kind == REG_DELETE_KEY) cuts.emplace_back(header, body);
    ForEachSectionLine(t, body, std::max(body, next), [&](const SectionLine& line) {
      if (kind == REG_DELETE_KEY) {
        if (line.kind != LINE_OTHER) cuts.emplace_back(line.from, line.to);
        return;
      }
      std::string_view rest;
      uint32_t type = 0;
      if (line.kind == LINE_VALUE && ParseValueName(t, line.text, name, &rest) &&
          SameRegistryName(t.encoding, name, wantName) && ParseValueData(t, rest, type, data))
        cuts.emplace_back(line.from, line.to);
    });
    body = SIZE_MAX;
  };
  ForEachHeader(t, [&](size_t at) {
    if (body != SIZE_MAX) cutSection(LineStartOf(t, at));
    if (wantKey.NamedAt(t, at)) {
      keyFound = true;
      header = LineStartOf(t, at);
      body = LineEnd(t, at);
    } else if (HeaderBelow(t, at, wantKey.units)) {
      subKeys = true;
    }
  });
  cutSection(t.limit);
  if (kind == REG_DELETE_KEY ? (!keyFound || subKeys) : cuts.empty()) return -1;
  // Cuts that meet are one; a cut after which a hex value left unfinished
  // (its line ends in '\\') would take the next line's digits as its own
  // changes that value: such a file is left as it is.
  std::vector<std::pair<size_t, size_t>> merged;
  for (const auto& cut : cuts) {
    if (!merged.empty() && merged.back().second == cut.first) {
      merged.back().second = cut.second;
    } else {
      merged.push_back(cut);
    }
  }
  for (const auto& [from, to] : merged)
    if (CutJoinsLines(t, from, to)) return -1;
  cuts.swap(merged);
  size_t kept = file.size();
  for (const auto& [from, to] : cuts) kept -= to - from;
  out.clear();
  out.reserve(kept);
  size_t pos = 0;
  for (const auto& [from, to] : cuts) {
    out.append(reinterpret_cast<const char*>(file.data()) + pos, from - pos);
    pos = to;
  }
  out.append(reinterpret_cast<const char*>(file.data()) + pos, file.size() - pos);
  return 0;
}

std::string RegistryStorePath() {
  char folder[4096];
  if (!g_platform.specialFolder(SPECIAL_FOLDER_CONFIG, folder, sizeof folder)) return "";
  return std::string(folder) + "/kestrel/registry.reg";
}

bool ReadRegistryValue(std::string_view key, const char* name, std::string& value) {
  value.clear();
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  if (!LoadStore(RegistryStorePath(), bytes, size)) return false;
  return ReadRegistryStoreValue(std::span<const uint8_t>(bytes.get(), size), key, name, value);
}

int32_t DeleteUserRegistryKey(std::string_view key, std::string_view value) {
  return DeleteInStoreFile(REG_DELETE_VALUE_THEN_KEY, JoinKey("HKEY_CURRENT_USER", key), value);
}

int32_t DeleteMachineRegistryValue(std::string_view key, std::string_view value) {
  return DeleteInStoreFile(REG_DELETE_VALUE, JoinKey("HKEY_LOCAL_MACHINE", key), value);
}

int32_t DeleteMachineRegistryKey(std::string_view key) {
  return DeleteInStoreFile(REG_DELETE_KEY, JoinKey("HKEY_LOCAL_MACHINE", key), "");
}
