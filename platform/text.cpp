/*
 * Folds case and compares CP932 text for ASCII only, stepping over double-byte characters, and
 * converts between CP932 and UTF-8 with iconv. Two converters, one for each direction, are built
 * on first use, and each guards its descriptor with its own mutex. Convert resets the shift state
 * and converts through a 1024-byte buffer. In lossy mode it replaces each unit that fails with '?'
 * and resets again. Utf8CodePointAt decodes one sequence; it serves both the lossy skip and
 * Cp932CharToCodePoint.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

std::string SjisAsciiLower(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    size_t n = SjisCharLength(out, i);
    // The length check keeps a single byte apart from a trail byte that falls in 'A'-'Z', which
    // stays as it is.
    if (n == 1 && out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
    i += n;
  }
  return out;
}

int SjisCompareNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t na = SjisCharLength(a, i), nb = SjisCharLength(b, j);
    uint8_t ca = static_cast<uint8_t>(a[i]), cb = static_cast<uint8_t>(b[j]);
    if (na == 1 && ca >= 'A' && ca <= 'Z') ca = static_cast<uint8_t>(ca + 32);
    if (nb == 1 && cb >= 'A' && cb <= 'Z') cb = static_cast<uint8_t>(cb + 32);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (na == 2 || nb == 2) {
      // Both lead bytes are equal, so both characters are double-byte.
      uint8_t ta = static_cast<uint8_t>(a[i + 1]), tb = static_cast<uint8_t>(b[j + 1]);
      if (ta != tb) return ta < tb ? -1 : 1;
    }
    i += na;
    j += nb;
  }
  // When one text is a prefix of the other, the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

namespace {

// iconv descriptors are not thread-safe; one per direction, under a lock.
struct Converter {
  iconv_t cd;
  std::mutex lock;
  Converter(const char* to, const char* from) : cd(iconv_open(to, from)) {}
  ~Converter() {
    // iconv_open gives (iconv_t)-1 on failure; only a descriptor that opened is closed.
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

Converter& ToUtf8() {
  static Converter c("UTF-8", "CP932");
  return c;
}
Converter& FromUtf8() {
  static Converter c("CP932", "UTF-8");
  return c;
}

// `fromUtf8`: a character that does not convert is a whole UTF-8 sequence
// (one '?' for it, as Windows gives); otherwise one byte.
bool Convert(Converter& c, std::string_view in, std::string& out, bool lossy, bool fromUtf8) {
  out.clear();
  // A converter that failed to open yields false and an empty output.
  if (c.cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::lock_guard<std::mutex> guard(c.lock);
  // The descriptor is shared, so a conversion left earlier may have left shift state; this call
  // clears it.
  iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[1024];
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(c.cd, &src, &srcLeft, &dst, &dstLeft);
    // Whatever converted before a stop is kept before the error is looked at.
    out.append(buf, static_cast<size_t>(dst - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means the buffer filled up; the loop empties it and goes on from where iconv
      // stopped.
      if (errno == E2BIG) continue;
      ok = false;
      if (!lossy) return false;
      // Skip what does not convert and go on.
      size_t skip = 1;
      // For UTF-8 input the whole sequence is skipped; an invalid lead byte still gives a length
      // of 1.
      if (fromUtf8) Utf8CodePointAt(std::string_view(src, srcLeft), &skip);
      // A length of 0 can come only from empty text, and skipping 0 would loop forever.
      skip = skip == 0 ? 1 : skip;
      out.push_back('?');
      src += skip;
      srcLeft -= skip;
      iconv(c.cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  char* dst = buf;
  size_t dstLeft = sizeof buf;
  // The flush call writes any closing shift sequence the converter still holds.
  iconv(c.cd, nullptr, nullptr, &dst, &dstLeft);
  out.append(buf, static_cast<size_t>(dst - buf));
  return ok;
}

}  // namespace

bool Cp932ToUtf8(std::string_view in, std::string& out) { return Convert(ToUtf8(), in, out, false, false); }
bool Utf8ToCp932(std::string_view in, std::string& out) { return Convert(FromUtf8(), in, out, false, true); }
std::string Cp932ToUtf8Lossy(std::string_view in) {
  std::string out;
  Convert(ToUtf8(), in, out, true, false);
  return out;
}
std::string Utf8ToCp932Lossy(std::string_view in) {
  std::string out;
  Convert(FromUtf8(), in, out, true, true);
  return out;
}

uint32_t Utf8CodePointAt(std::string_view s, size_t* length) {
  *length = s.empty() ? 0 : 1;
  if (s.empty()) return CP932_NO_CODE_POINT;
  const auto* u = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = u[0] < 0x80 ? 1 : (u[0] & 0xE0) == 0xC0 ? 2 : (u[0] & 0xF0) == 0xE0 ? 3 : (u[0] & 0xF8) == 0xF0 ? 4 : 0;
  // A stray continuation byte or a lead of 0xF8 or above gives n 0; a sequence cut off by the end
  // of the text is rejected too, and both keep length 1.
  if (n == 0 || n > s.size()) return CP932_NO_CODE_POINT;
  uint32_t cp = n == 1 ? u[0] : n == 2 ? (u[0] & 0x1Fu) : n == 3 ? (u[0] & 0x0Fu) : (u[0] & 0x07u);
  for (size_t i = 1; i < n; ++i) {
    if ((u[i] & 0xC0) != 0x80) return CP932_NO_CODE_POINT;
    // For E3 81 82: n is 3, cp starts as 0x3, then becomes 0xC1, then 0x3042.
    cp = (cp << 6) | (u[i] & 0x3Fu);
  }
  *length = n;
  return cp;
}

uint32_t Cp932CharToCodePoint(std::string_view character) {
  std::string utf8;
  if (character.empty() || !Cp932ToUtf8(character, utf8)) return CP932_NO_CODE_POINT;
  size_t length = 0;
  const uint32_t cp = Utf8CodePointAt(utf8, &length);
  // The whole UTF-8 result must be a single code point.
  return length == utf8.size() ? cp : CP932_NO_CODE_POINT;
}
