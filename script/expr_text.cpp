// Text <-> number conversions of the expression evaluator, and the small
// parser for integer expressions written as plain text.
#include "script/expr.h"

#include <charconv>
#include <cmath>
#include <cstring>

// Writes v with six decimals and a terminator, keeping the last byte of `cap` for it, and returns
// the length without the terminator: 1.5 gives "1.500000" and 8, so it needs cap of at least 9;
// when it does not fit, it writes an empty string and returns 0.
uint32_t FormatDoubleFixed(double v, char* out, uint32_t cap) {
  if (!out || cap == 0) return 0;
  // std::to_chars never looks at the locale.
  const auto r = std::to_chars(out, out + cap - 1, v, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) {
    out[0] = 0;
    return 0;
  }
  *r.ptr = 0;
  return static_cast<uint32_t>(r.ptr - out);
}

// Returns 0 when the text was read, 1 for bad hex and 2 for a character that is not a digit, '-'
// or '.'. All three outputs are zeroed first, so a failure or null text leaves zeros.
int32_t ParseNumberText(const char* text, bool* isDouble, int64_t* intValue, double* doubleValue) {
  *isDouble = false;
  *intValue = 0;
  *doubleValue = 0.0;
  if (!text) return 0;
  // Only a lowercase 'x' starts hex; "0x" alone, a bad digit or more than 16 digits returns 1.
  if (text[0] == '0' && text[1] == 'x') {
    const char* p = text + 2;
    uint64_t v = 0;
    size_t n = 0;
    for (; p[n]; ++n) {
      const char c = p[n];
      uint32_t digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return 1;
      if (n >= 16) return 1;
      v = (v << 4) | digit;
    }
    if (n == 0) return 1;
    *intValue = static_cast<int64_t>(v);  // 16 digits with the top bit set: negative
    return 0;
  }
  // '-' and '.' pass this scan anywhere, so "1-2" is accepted and the prefix read below takes 1;
  // empty text reads as the integer 0.
  bool dot = false;
  size_t len = 0;
  for (; text[len]; ++len) {
    const char c = text[len];
    if (c == '.') dot = true;
    else if (c != '-' && (c < '0' || c > '9')) return 2;
  }
  if (dot) {
    // The longest prefix that reads as a number, as atof takes it.
    *isDouble = true;
    double v = 0.0;
    // If no prefix parses (".", for example), doubleValue stays 0 and the call still returns 0.
    const auto r = std::from_chars(text, text + len, v, std::chars_format::fixed);
    if (r.ec == std::errc()) *doubleValue = v;
    else if (r.ec == std::errc::result_out_of_range) *doubleValue = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return 0;
  }
  // A prefix read: an optional '-' and digits; saturates like strtoll.
  const char* p = text;
  const bool neg = *p == '-';
  if (neg) ++p;
  uint64_t mag = 0;
  bool over = false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const uint32_t d = static_cast<uint32_t>(*p - '0');
    if (mag > (UINT64_MAX - d) / 10) over = true;
    else mag = mag * 10 + d;
  }
  // The negative limit is one larger so that "-9223372036854775808" gives INT64_MIN through 0 -
  // mag; longer digit runs saturate to the limit.
  const uint64_t limit = neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
  if (over || mag > limit) mag = limit;
  *intValue = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return 0;
}

// ---------------------------------------------------------------------------
// The text-expression parser.

namespace {

// Recursive descent over a copy of at most 1023 characters: Sum takes + and -, Term * / %, and
// Factor numbers and parentheses. A token Factor does not take is skipped and reads 0, and a
// missing ')' is tolerated.
struct TextParser {
  char buf[1024];
  size_t pos = 0;
  // The current token: kind 0 end, 1 digits, 2 one character.
  int kind = 0;
  size_t start = 0, len = 0;

  // A token ends the input at NUL or at a newline, so text after a newline is never read.
  void Next() {
    while (buf[pos] == ' ' || buf[pos] == '\t') ++pos;
    start = pos;
    const char c = buf[pos];
    if (c == 0 || c == '\n') {
      kind = 0;
      len = 0;
      return;
    }
    if (c >= '0' && c <= '9') {
      while (buf[pos] >= '0' && buf[pos] <= '9') ++pos;
      kind = 1;
    } else {
      ++pos;
      kind = 2;
    }
    len = pos - start;
  }
  bool Is(char c) const { return kind == 2 && buf[start] == c; }

  int64_t Digits() const {
    uint64_t mag = 0;
    for (size_t k = 0; k < len; ++k) {
      const uint32_t d = static_cast<uint32_t>(buf[start + k] - '0');
      mag = mag > (0x7FFFFFFFFFFFFFFFull - d) / 10 ? 0x7FFFFFFFFFFFFFFFull : mag * 10 + d;
    }
    return static_cast<int64_t>(mag);
  }

  int64_t Factor() {
    if (kind == 1) {
      const int64_t v = Digits();
      Next();
      return v;
    }
    if (Is('(')) {
      Next();
      const int64_t v = Sum();
      if (Is(')')) Next();
      return v;
    }
    if (kind != 0) Next();
    return 0;
  }

  int64_t Term() {
    int64_t v = Factor();
    while (Is('*') || Is('/') || Is('%')) {
      const char op = buf[start];
      Next();
      const int64_t r = Factor();
      if (op == '*') v = WrapMul64(v, r);
      else if (op == '/') v = Div64(v, r, v);
      else v = Rem64(v, r, v);
    }
    return v;
  }

  // A sign is taken only where a Sum starts, at the front or after '(': "2*(-3)" gives -6.
  int64_t Sum() {
    bool neg = false;
    if (Is('+') || Is('-')) {
      neg = Is('-');
      Next();
    }
    int64_t v = Term();
    if (neg) v = WrapNeg64(v);
    while (Is('+') || Is('-')) {
      const bool sub = Is('-');
      Next();
      const int64_t r = Term();
      v = sub ? WrapSub64(v, r) : WrapAdd64(v, r);
    }
    return v;
  }
};

}  // namespace

// Null text gives 0, and tokens left after the top-level Sum are ignored: "1+2*3" gives 7.
int64_t EvaluateExpressionText(const char* text) {
  TextParser p;
  const size_t n = text ? strnlen(text, sizeof p.buf - 1) : 0;
  if (n) memcpy(p.buf, text, n);
  p.buf[n] = 0;
  p.Next();
  return p.Sum();
}
