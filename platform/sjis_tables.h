// Shift-JIS (CP932) character tables beside the lead-byte test of
// platform/text.h: half-width <-> full-width forms and the multibyte case
// rules, with whole-text conversions that walk characters the same way the
// rest of the engine does (a lead byte takes the byte after it, but a NUL
// always ends the text, even right after a lead byte).
//
// Half to full width covers the bytes 0x20-0x7E and 0xA1-0xDF and nothing
// else. Choices for the bytes whose full-width form is not obvious:
//   0x5C -> 0x818F (full-width yen: the byte is the yen sign in CP932 text)
//   0x7E -> 0x8150 (full-width overline, the JIS-Roman reading of 0x7E)
//   0x22 -> 0x8168 (right double quotation mark), 0x27 -> 0x8166 (right
//   single quotation mark), 0x60 -> 0x814D (full-width grave accent)
//   0xDE / 0xDF (voiced marks) -> 0x814A / 0x814B, kept as separate
//   characters; a half-width kana followed by a voiced mark becomes two
//   full-width characters.
// Full to half width is the exact reverse of that table: voiced kana (which
// have no single-byte form) stay as they are.
// Multibyte case: ASCII letters and the full-width Latin letters
// (0x8260-0x8279 <-> 0x8281-0x829A) change; Greek and Cyrillic do not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"

// Bytes of the character at p of a NUL-terminated text: 2 for a lead byte
// followed by a non-NUL byte, 0 at the NUL, else 1.
inline size_t SjisCharBytes(const char* p) {
  if (!p[0]) return 0;
  return (IsSjisLead(p[0]) && p[1]) ? 2 : 1;
}

// The full-width code (lead << 8 | trail) of a single byte, 0 when it has
// none.
uint16_t SjisHalfToFull(uint8_t c);
// The single byte of a full-width code, 0 when it has none.
uint8_t SjisFullToHalf(uint16_t code);
// Multibyte case of one character code (a single byte or lead << 8 | trail).
uint16_t SjisUpperCode(uint16_t code);
uint16_t SjisLowerCode(uint16_t code);

// Whole texts. The conversions write at most cap - 1 bytes and a NUL
// (cap >= 1), never splitting a character, and return the length written.
size_t SjisToFullWidth(const char* in, char* out, size_t cap);
size_t SjisToHalfWidth(const char* in, char* out, size_t cap);
// In place, with the multibyte case rules.
void SjisUpperMb(char* text);
void SjisLowerMb(char* text);
