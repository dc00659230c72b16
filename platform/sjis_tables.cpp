/*
 * Converts Shift-JIS characters between their half-width and full-width forms and applies the
 * multibyte case rules, both to one code and to whole NUL-terminated texts. Two constant tables,
 * indexed by the single byte, hold the full-width codes. The half-to-full lookup indexes them
 * directly, while full-to-half searches them from start to end. The text walkers step with
 * SjisCharBytes and pack each character into a code: the byte itself, or lead << 8 | trail. They
 * pass that code through a mapping and either append the result to a bounded output with Put or
 * write it back in place.
 */
#include "platform/sjis_tables.h"

namespace {

// Full-width forms of 0x20 .. 0x7E (built from the CP932 code page: ASCII
// 0x21-0x7E map to U+FF01-U+FF5E except for the choices in the header).
constexpr uint16_t kAsciiFull[0x7F - 0x20] = {
    0x8140, 0x8149, 0x8168, 0x8194, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C,
    0x8144, 0x815E, 0x824F, 0x8250, 0x8251, 0x8252, 0x8253, 0x8254, 0x8255, 0x8256, 0x8257, 0x8258, 0x8146, 0x8147,
    0x8183, 0x8181, 0x8184, 0x8148, 0x8197, 0x8260, 0x8261, 0x8262, 0x8263, 0x8264, 0x8265, 0x8266, 0x8267, 0x8268,
    0x8269, 0x826A, 0x826B, 0x826C, 0x826D, 0x826E, 0x826F, 0x8270, 0x8271, 0x8272, 0x8273, 0x8274, 0x8275, 0x8276,
    0x8277, 0x8278, 0x8279, 0x816D, 0x818F, 0x816E, 0x814F, 0x8151, 0x814D, 0x8281, 0x8282, 0x8283, 0x8284, 0x8285,
    0x8286, 0x8287, 0x8288, 0x8289, 0x828A, 0x828B, 0x828C, 0x828D, 0x828E, 0x828F, 0x8290, 0x8291, 0x8292, 0x8293,
    0x8294, 0x8295, 0x8296, 0x8297, 0x8298, 0x8299, 0x829A, 0x816F, 0x8162, 0x8170, 0x8150,
};

// Full-width forms of the half-width katakana block 0xA1 .. 0xDF (the
// Unicode half-width forms' narrow decompositions, voiced marks as the
// spacing marks U+309B/U+309C).
constexpr uint16_t kKanaFull[0xE0 - 0xA1] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342, 0x8344, 0x8346, 0x8348, 0x8383, 0x8385,
    0x8387, 0x8362, 0x815B, 0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E, 0x8350, 0x8352,
    0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E, 0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B,
    0x836C, 0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E, 0x8380, 0x8381, 0x8382, 0x8384,
    0x8386, 0x8388, 0x8389, 0x838A, 0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,
};

}  // namespace

uint16_t SjisHalfToFull(uint8_t c) {
  // The table starts at 0x20, so the byte minus 0x20 is its index: 0x41 reads entry 0x21 of the 95
  // entries that cover 0x20 through 0x7E.
  if (c >= 0x20 && c <= 0x7E) return kAsciiFull[c - 0x20];
  // The 63 entries cover 0xA1 through 0xDF, and 0xA1 reads entry 0.
  if (c >= 0xA1 && c <= 0xDF) return kKanaFull[c - 0xA1];
  return 0;
}

uint8_t SjisFullToHalf(uint16_t code) {
  // Every full-width form has lead byte 0x81, 0x82 or 0x83.
  if (code < 0x8140 || code > 0x83FF) return 0;
  // Both scans are linear, over 95 and then 63 entries; the byte is rebuilt from the index, so a
  // match at entry 0x21 of the first table gives 0x41.
  for (uint32_t i = 0; i < sizeof(kAsciiFull) / sizeof(kAsciiFull[0]); ++i)
    if (kAsciiFull[i] == code) return static_cast<uint8_t>(0x20 + i);
  for (uint32_t i = 0; i < sizeof(kKanaFull) / sizeof(kKanaFull[0]); ++i)
    if (kKanaFull[i] == code) return static_cast<uint8_t>(0xA1 + i);
  return 0;
}

uint16_t SjisUpperCode(uint16_t code) {
  // The full-width lower-case letters 0x8281-0x829A sit 0x21 above the upper-case ones, so 0x8281
  // becomes 0x8260.
  if (code >= 'a' && code <= 'z') return static_cast<uint16_t>(code - 32);
  if (code >= 0x8281 && code <= 0x829A) return static_cast<uint16_t>(code - 0x21);
  return code;
}

uint16_t SjisLowerCode(uint16_t code) {
  if (code >= 'A' && code <= 'Z') return static_cast<uint16_t>(code + 32);
  if (code >= 0x8260 && code <= 0x8279) return static_cast<uint16_t>(code + 0x21);
  return code;
}

namespace {

// Appends a code (one byte below 0x100, else two) when it fits in cap - 1.
bool Put(char* out, size_t cap, size_t* n, uint16_t code) {
  const size_t need = code > 0xFF ? 2 : 1;
  // The cap - 1 limit keeps one byte for the closing NUL; when only one byte is left, a two-byte
  // code is refused whole rather than split.
  if (*n + need > cap - 1) return false;
  // The lead byte goes first, matching the order the walkers read it in.
  if (need == 2) out[(*n)++] = static_cast<char>(code >> 8);
  out[(*n)++] = static_cast<char>(code & 0xFF);
  return true;
}

uint16_t CodeAt(const char* p, size_t len) {
  const uint8_t a = static_cast<uint8_t>(p[0]);
  // The lead byte becomes the high byte, the same packing that SjisHalfToFull returns.
  return len == 2 ? static_cast<uint16_t>(a << 8 | static_cast<uint8_t>(p[1])) : a;
}

template <typename Map>
size_t ConvertText(const char* in, char* out, size_t cap, Map map) {
  // With cap 0 there is no room even for the NUL, so out is left untouched.
  if (!out || cap == 0) return 0;
  size_t n = 0;
  // A null input produces an empty output text.
  if (in) {
    for (size_t i = 0, len; (len = SjisCharBytes(in + i)) != 0; i += len) {
      // Conversion stops at the first character that does not fit, so the output is cut only
      // between characters.
      if (!Put(out, cap, &n, map(CodeAt(in + i, len)))) break;
    }
  }
  out[n] = 0;
  return n;
}

template <typename Map>
void MapInPlace(char* text, Map map) {
  if (!text) return;
  for (size_t i = 0, len; (len = SjisCharBytes(text + i)) != 0; i += len) {
    const uint16_t code = map(CodeAt(text + i, len));
    // The case maps keep the width of every character.
    if (len == 2) {
      text[i] = static_cast<char>(code >> 8);
      text[i + 1] = static_cast<char>(code & 0xFF);
    } else {
      text[i] = static_cast<char>(code);
    }
  }
}

}  // namespace

size_t SjisToFullWidth(const char* in, char* out, size_t cap) {
  return ConvertText(in, out, cap, [](uint16_t c) -> uint16_t {
    // Double-byte characters pass unchanged, and so does any single byte that has no full-width
    // form (SjisHalfToFull gives 0), such as one below 0x20.
    if (c > 0xFF) return c;
    const uint16_t f = SjisHalfToFull(static_cast<uint8_t>(c));
    return f ? f : c;
  });
}

size_t SjisToHalfWidth(const char* in, char* out, size_t cap) {
  return ConvertText(in, out, cap, [](uint16_t c) -> uint16_t {
    // Single bytes pass unchanged, and so does any full-width code with no single byte, such as a
    // voiced kana.
    if (c <= 0xFF) return c;
    const uint8_t h = SjisFullToHalf(c);
    return h ? h : c;
  });
}

// Neither case map changes a character between one and two bytes, so the text keeps its length.
void SjisUpperMb(char* text) { MapInPlace(text, SjisUpperCode); }
void SjisLowerMb(char* text) { MapInPlace(text, SjisLowerCode); }
