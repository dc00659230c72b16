// The tokeniser of the text form: one line at a time, identifiers (CP932
// double-byte characters included), numbers, $N variables, texts, punctuation.
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "platform/text.h"
#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

namespace {

// Bytes 0x80 and above count as identifier characters, so CP932 double-byte names lex as one
// identifier together with ASCII letters, digits and underscores.
bool IsIdentStart(uint8_t c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsIdentChar(uint8_t c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

}  // namespace

// Only the first message is kept, so later failures cannot hide the cause. The current token is
// reset to an empty one, and the function returns false so that bool parsers can write `return
// lx.Fail(...)`.
bool Lexer::Fail(const std::string& m) {
  if (error.empty()) error = m;
  cur = Token{};
  return false;
}

// Blanks and carriage returns are skipped. A "//" comment is dropped by moving to the end of the
// line, because the lexer works on one line at a time.
void Lexer::SkipSpace() {
  while (pos < s.size()) {
    char c = s[pos];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++pos;
    } else if (c == '/' && pos + 1 < s.size() && s[pos + 1] == '/') {
      pos = s.size();
    } else {
      break;
    }
  }
}

// Once an error is recorded, every later call yields an empty token, so parsing runs out without
// adding more messages.
void Lexer::Next() {
  if (!error.empty()) {
    cur = Token{};
    return;
  }
  SkipSpace();
  // The start is taken after the blanks are skipped, so it points at the token's first byte.
  TokenStart = pos;
  cur = Token{};
  // At the end of the line, cur stays the default empty token.
  if (pos >= s.size()) return;
  uint8_t c = static_cast<uint8_t>(s[pos]);
  // '$' counts as a variable only when a digit follows it; a lone '$' falls through to
  // punctuation. The limit is checked after each digit, so "$65536" fails on its last digit and a
  // long digit run cannot overflow v.
  if (c == '$' && pos + 1 < s.size() && std::isdigit(static_cast<uint8_t>(s[pos + 1]))) {
    ++pos;
    int64_t v = 0;
    while (pos < s.size() && std::isdigit(static_cast<uint8_t>(s[pos]))) {
      v = v * 10 + (s[pos++] - '0');
      if (v > 0xFFFF) return void(Fail("variable number above 65535"));
    }
    cur.kind = Tok::Var;
    cur.i = v;
    return;
  }
  if (std::isdigit(c)) {
    size_t start = pos;
    // Up to 16 hex digits fill all 64 bits. For example, "0xFFFFFFFFFFFFFFFF" becomes -1 as
    // int64_t, and text keeps the spelling as written.
    if (c == '0' && pos + 1 < s.size() && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
      pos += 2;
      uint64_t v = 0;
      int digits = 0;
      while (pos < s.size() && std::isxdigit(static_cast<uint8_t>(s[pos]))) {
        char d = s[pos++];
        v = v * 16 + (std::isdigit(static_cast<uint8_t>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10));
        ++digits;
      }
      // Both "0x" with no digits and 17 or more digits are rejected.
      if (digits == 0 || digits > 16) return void(Fail("bad hexadecimal number"));
      cur.kind = Tok::Int;
      cur.i = static_cast<int64_t>(v);
      cur.text = std::string(s.substr(start, pos - start));
      return;
    }
    // Any digit run that contains '.', 'e' or 'E' becomes a Float; a sign straight after the
    // exponent letter is taken too, so "1e-5" is one token.
    bool isFloat = false;
    while (pos < s.size()) {
      char d = s[pos];
      if (std::isdigit(static_cast<uint8_t>(d))) {
        ++pos;
      } else if (d == '.' || d == 'e' || d == 'E') {
        isFloat = true;
        ++pos;
        if ((d == 'e' || d == 'E') && pos < s.size() && (s[pos] == '-' || s[pos] == '+')) ++pos;
      } else {
        break;
      }
    }
    cur.text = std::string(s.substr(start, pos - start));
    if (isFloat) {
      cur.kind = Tok::Float;
      cur.f = strtod(cur.text.c_str(), nullptr);
    } else {
      // errno is cleared first because strtoull sets it only on overflow. The bound INT64_MAX + 1
      // lets the magnitude of INT64_MIN through for ParseInt to negate.
      errno = 0;
      unsigned long long v = strtoull(cur.text.c_str(), nullptr, 10);
      if (errno || v > static_cast<unsigned long long>(INT64_MAX) + 1) return void(Fail("number too large"));
      cur.kind = Tok::Int;
      cur.i = static_cast<int64_t>(v);  // 9223372036854775808 wraps to INT64_MIN (for -9223372036854775808)
    }
    return;
  }
  if (IsIdentStart(c)) {
    size_t start = pos;
    while (pos < s.size() && IsIdentChar(static_cast<uint8_t>(s[pos]))) {
      // When IsSjisLead accepts a byte, the byte after it is taken as well, whatever its value.
      if (IsSjisLead(s[pos]) && pos + 1 < s.size()) ++pos;
      ++pos;
    }
    cur.kind = Tok::Ident;
    cur.text = std::string(s.substr(start, pos - start));
    return;
  }
  // Inside a text, double-byte pairs are copied before escapes are checked, so a trail byte equal
  // to '\\' or '"' neither escapes nor ends the text. A backslash in the last position is copied
  // as it is, and the loop then reports an unterminated text.
  if (c == '"') {
    ++pos;
    std::string out;
    while (true) {
      if (pos >= s.size()) return void(Fail("unterminated text"));
      char d = s[pos];
      if (d == '"') {
        ++pos;
        break;
      }
      if (IsSjisLead(d) && pos + 1 < s.size()) {
        out += d;
        out += s[pos + 1];
        pos += 2;
        continue;
      }
      if (d == '\\' && pos + 1 < s.size()) {
        char e = s[pos + 1];
        pos += 2;
        if (e == 'n') {
          out += '\n';
        } else if (e == 't') {
          out += '\t';
        } else if (e == 'x' && pos + 1 < s.size() && std::isxdigit(static_cast<uint8_t>(s[pos])) &&
                   std::isxdigit(static_cast<uint8_t>(s[pos + 1]))) {
          // Only exactly two hex digits form \xHH. "\x4" followed by a non-hex byte takes the else
          // branch, so it yields "x4".
          out += static_cast<char>(std::stoi(std::string(s.substr(pos, 2)), nullptr, 16));
          pos += 2;
        } else {
          out += e;
        }
        continue;
      }
      out += d;
      ++pos;
    }
    cur.kind = Tok::String;
    cur.text = out;
    return;
  }
  // Two-character operators are tried first, so "+=" is one token rather than "+" then "=". Any
  // other byte, including stray ones, becomes a one-byte Punct.
  static const char* kTwo[] = {"==", "!=", "<=", ">=", "&&", "||", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
  for (const char* t : kTwo) {
    if (s.substr(pos, 2) == t) {
      cur.kind = Tok::Punct;
      cur.text = t;
      pos += 2;
      return;
    }
  }
  cur.kind = Tok::Punct;
  cur.text = std::string(1, static_cast<char>(c));
  ++pos;
}

// The '-' is a separate token, so "- 5" also parses as -5. Negation is done in uint64_t: the token
// 9223372036854775808, already wrapped to INT64_MIN, negates to itself with no signed overflow.
bool ParseInt(Lexer& lx, int64_t& v) {
  bool neg = lx.Accept("-");
  if (lx.cur.kind != Tok::Int) return lx.Fail("number expected");
  v = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(lx.cur.i)) : lx.cur.i;
  lx.Next();
  return true;
}

// Both bounds are inclusive. A failure records a message that names the range and returns false.
bool ParseIntRange(Lexer& lx, int64_t lo, int64_t hi, int64_t& v) {
  if (!ParseInt(lx, v)) return false;
  if (v < lo || v > hi) return lx.Fail("number out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return true;
}

// key=value with an integer value.
bool ParseKeyInt(Lexer& lx, std::string& key, int64_t& v) {
  // The key may be any identifier; checking it is left to the caller. The value may be negative.
  if (lx.cur.kind != Tok::Ident) return lx.Fail("name=value expected");
  key = lx.cur.text;
  lx.Next();
  if (!lx.Expect("=")) return false;
  return ParseInt(lx, v);
}

}  // namespace ktasm
