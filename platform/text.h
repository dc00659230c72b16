// Shift-JIS (CP932) text: lead-byte scanning, ASCII-only case folding that
// steps over double-byte characters, and conversion to and from UTF-8 at the
// edge of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A byte that starts a double-byte character (its trail byte follows).
inline bool IsSjisLead(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
inline bool IsSjisLead(char c) { return IsSjisLead(static_cast<uint8_t>(c)); }

// Length in bytes of the character that starts at s[i] (1 or 2; a lead byte
// at the very end counts as 1).
inline size_t SjisCharLength(std::string_view s, size_t i) {
  return (IsSjisLead(s[i]) && i + 1 < s.size()) ? 2 : 1;
}

// ASCII-only lower-casing of single-byte characters; double-byte characters
// (whose trail bytes may look like ASCII letters) are copied unchanged.
std::string SjisAsciiLower(std::string_view s);
// Compare two texts without regard to ASCII case, stepping over double-byte
// characters. Returns <0, 0, >0 like strcmp (byte order of the folded texts).
int SjisCompareNoCase(std::string_view a, std::string_view b);

// CP932 <-> UTF-8 with iconv. The strict forms return false on bytes that do
// not convert; the lossy forms replace what does not convert with '?': one
// for each UTF-8 character CP932 has no form for, one for each CP932 byte
// that is no character.
bool Cp932ToUtf8(std::string_view in, std::string& out);
bool Utf8ToCp932(std::string_view in, std::string& out);
std::string Cp932ToUtf8Lossy(std::string_view in);
std::string Utf8ToCp932Lossy(std::string_view in);

// The code point of one CP932 character (one or two bytes), or
// CP932_NO_CODE_POINT when the bytes do not convert to exactly one.
constexpr uint32_t CP932_NO_CODE_POINT = 0xFFFFFFFFu;
uint32_t Cp932CharToCodePoint(std::string_view character);
// The code point of the UTF-8 sequence at the start of `s` and its length in
// bytes; CP932_NO_CODE_POINT and 1 when no valid sequence starts there (0
// for empty text).
uint32_t Utf8CodePointAt(std::string_view s, size_t* length);
