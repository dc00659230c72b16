/*
 * Assembles line-oriented source text into a set of named binary files, and turns such a set back
 * into source. Assemble runs InitProgram (the built-in command table and defaults), then
 * CollectNames so that names declared anywhere are known. It then lexes each line and sends it
 * either to Directive, which fills the shared Program, or to Statement, which appends instructions
 * to the current Script; block openers are patched with instruction indices when their closers
 * arrive. When the checks pass, the Write* functions serialize the Program into little-endian
 * files that each start with kTag, and patch directives edit the result. DumpFiles walks those
 * files back into directive and raw-instruction text that this assembler accepts with checks
 * turned off.
 */
#include "tools/ktasm/ktasm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include "engine/hash.h"
#include "platform/text.h"

namespace ktasm {

// The built-in command table as text in the same line format that ParseCommandLine reads;
// DefaultCommandDefinitions hands it to InitProgram.
extern const char kCommandDefinitions[];  // generated from commands.ktd

namespace {

// ---------------------------------------------------------------- bytes ----

void Put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
// The Put helpers write little-endian, low byte first, and keep only the low bits of x: Put16(v,
// 0x1234) appends 34 12.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void Put64(std::vector<uint8_t>& v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutBytes(std::vector<uint8_t>& v, std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }

// Reads a little-endian word at offset at. A read that would run past the end gives 0 instead of
// failing, so the dump code can walk damaged files without bounds errors.
uint32_t Get32(std::span<const uint8_t> d, size_t at) {
  if (at + 4 > d.size()) return 0;
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
uint16_t Get16(std::span<const uint8_t> d, size_t at) {
  if (at + 2 > d.size()) return 0;
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
// Built from two Get32 calls, so if only the low four bytes fit, the high half reads as 0.
uint64_t Get64(std::span<const uint8_t> d, size_t at) {
  return Get32(d, at) | (static_cast<uint64_t>(Get32(d, at + 4)) << 32);
}

// ---------------------------------------------------------------- lexer ----

enum class Tok { End, Ident, Int, Float, String, Var, Punct };

// One lexed token. For Int tokens, text also keeps the source spelling, which HexBytes joins back
// into digit strings.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, punctuation, or string bytes
  int64_t i = 0;     // Int value, Var number
  // The value of a Float token.
  double f = 0;
};

// Bytes at 0x80 and above count as identifier characters, so double-byte text can appear in names.
bool IsIdentStart(uint8_t c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsIdentChar(uint8_t c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Lexes a single source line with one token of lookahead in cur. Only the first error message is
// kept, and after a failure cur reads as End.
struct Lexer {
  std::string_view s;
  size_t pos = 0;
  std::string error;
  Token cur;

  // Reads the first token at once, so cur is valid as soon as the lexer exists.
  explicit Lexer(std::string_view line) : s(line) { Next(); }

  // Returns false so that callers can write "return lx.Fail(...)". A later failure does not
  // replace the first message.
  bool Fail(const std::string& m) {
    if (error.empty()) error = m;
    cur = Token{};
    return false;
  }

  // "//" ends the line. Newlines never reach here, because every caller splits its text on '\n'
  // before lexing.
  void SkipSpace() {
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

  // The rest of the line from the current token on (for directives that
  // take free text).
  size_t TokenStart = 0;

  // Produces the next token in cur and records where it began in TokenStart.
  void Next() {
    SkipSpace();
    TokenStart = pos;
    cur = Token{};
    if (pos >= s.size()) return;
    uint8_t c = static_cast<uint8_t>(s[pos]);
    // "$" followed by digits is a variable number. The 65535 cap is checked digit by digit, so v
    // never overflows. A "$" that is not followed by a digit falls through to punctuation.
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
      // Hexadecimal allows at most 16 digits, so the value fits 64 bits. "0xFFFFFFFFFFFFFFFF"
      // becomes -1 as int64, and "0x" with no digits fails.
      if (c == '0' && pos + 1 < s.size() && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        pos += 2;
        uint64_t v = 0;
        int digits = 0;
        while (pos < s.size() && std::isxdigit(static_cast<uint8_t>(s[pos]))) {
          char d = s[pos++];
          v = v * 16 + (std::isdigit(static_cast<uint8_t>(d)) ? d - '0' : (std::tolower(d) - 'a' + 10));
          ++digits;
        }
        if (digits == 0 || digits > 16) return void(Fail("bad hexadecimal number"));
        cur.kind = Tok::Int;
        cur.i = static_cast<int64_t>(v);
        cur.text = std::string(s.substr(start, pos - start));
        return;
      }
      // A decimal number becomes a Float as soon as it holds '.', 'e' or 'E', and a sign right
      // after the exponent letter is taken too. "1.5e-3" is a Float and "12" is an Int; strtod
      // then converts the collected spelling.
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
        errno = 0;
        unsigned long long v = strtoull(cur.text.c_str(), nullptr, 10);
        // Values up to 2^63 are accepted so that a leading minus can still form INT64_MIN;
        // anything larger, or an errno from strtoull, fails.
        if (errno || v > static_cast<unsigned long long>(INT64_MAX) + 1) return void(Fail("number too large"));
        cur.kind = Tok::Int;
        cur.i = static_cast<int64_t>(v);  // 9223372036854775808 wraps to INT64_MIN (for -9223372036854775808)
      }
      return;
    }
    if (IsIdentStart(c)) {
      size_t start = pos;
      while (pos < s.size() && IsIdentChar(static_cast<uint8_t>(s[pos]))) {
        // A lead byte takes the following byte with it, so a trail byte that is not an identifier
        // character does not cut the name in two.
        if (IsSjisLead(s[pos]) && pos + 1 < s.size()) ++pos;
        ++pos;
      }
      cur.kind = Tok::Ident;
      cur.text = std::string(s.substr(start, pos - start));
      return;
    }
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
        // Double-byte pairs are copied whole, so a trail byte equal to '\\' or '"' neither starts
        // an escape nor ends the text.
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
    // The two-byte operators are tried first so that "+=" is not read as "+" followed by "=". Any
    // other byte becomes a one-byte Punct.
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

  bool Is(const char* p) const { return cur.kind == Tok::Punct && cur.text == p; }
  bool IsWord(const char* w) const { return cur.kind == Tok::Ident && cur.text == w; }
  // Separates a clean end of line from an End reached through Fail, which leaves error set.
  bool AtEnd() const { return cur.kind == Tok::End && error.empty(); }
  bool Accept(const char* p) {
    if (!Is(p)) return false;
    Next();
    return true;
  }
  // Consumes p if it is there; otherwise records "expected 'p'" and returns false.
  bool Expect(const char* p) {
    if (Accept(p)) return true;
    return Fail(std::string("expected '") + p + "'");
  }
};

// ------------------------------------------------------ command table ------

struct ArgDef {
  // An empty name marks an argument that can only be addressed by number.
  std::string name;
  // 0, 1 or 2 for the n, t or r kinds written in a definition.
  uint8_t kind = 0;
  // An optional byte given after a second ':' (0 to 255), written to ktc.kbc as is.
  uint8_t range = 0;
};

struct CmdDef {
  // False for the numbers left as gaps when defs is resized to fit a higher number.
  bool defined = false;
  std::string name;
  std::vector<ArgDef> args;
};

// Parses one definition line "NUMBER NAME ARG ..." into defs.
bool ParseCommandLine(std::string_view line, std::vector<CmdDef>& defs, std::string& error) {
  // Example: "12 move x:n y[2]:t:3" defines command 12 named move, with argument x of kind 0 and
  // arguments y1 and y2 of kind 1 with range 3. A "-" in place of the name leaves the command
  // unnamed.
  Lexer lx(line);
  // A blank or comment-only line is accepted and adds nothing.
  if (lx.AtEnd()) return true;
  if (lx.cur.kind != Tok::Int || lx.cur.i < 0 || lx.cur.i > 255) {
    error = "a command definition starts with its number (0 to 255)";
    return false;
  }
  size_t number = static_cast<size_t>(lx.cur.i);
  lx.Next();
  CmdDef def;
  def.defined = true;
  if (lx.Is("-")) {
    lx.Next();
  } else if (lx.cur.kind == Tok::Ident) {
    def.name = lx.cur.text;
    lx.Next();
  } else {
    error = "command name expected";
    return false;
  }
  while (!lx.AtEnd()) {
    if (!lx.error.empty()) break;
    std::string name;
    if (lx.cur.kind == Tok::Ident) {
      name = lx.cur.text;
    } else if (!lx.Is("_")) {
      error = "argument name expected";
      return false;
    }
    lx.Next();
    int repeat = 0;
    if (lx.Accept("[")) {
      if (lx.cur.kind != Tok::Int || lx.cur.i < 1 || lx.cur.i > 255) {
        error = "bad repeat count";
        return false;
      }
      repeat = static_cast<int>(lx.cur.i);
      lx.Next();
      if (!lx.Expect("]")) break;
    }
    if (!lx.Expect(":")) break;
    if (lx.cur.kind != Tok::Ident || (lx.cur.text != "n" && lx.cur.text != "t" && lx.cur.text != "r")) {
      error = "argument kind n, t or r expected";
      return false;
    }
    uint8_t kind = lx.cur.text == "n" ? 0 : lx.cur.text == "t" ? 1 : 2;
    lx.Next();
    uint8_t range = 0;
    if (lx.Accept(":")) {
      if (lx.cur.kind != Tok::Int || lx.cur.i < 0 || lx.cur.i > 255) {
        error = "bad range kind";
        return false;
      }
      range = static_cast<uint8_t>(lx.cur.i);
      lx.Next();
    }
    // "_" lexes as an identifier and marks an argument without a name; repeated copies of an
    // unnamed argument also stay unnamed.
    if (name == "_") name.clear();
    if (repeat == 0) {
      def.args.push_back({name, kind, range});
    } else {
      for (int k = 1; k <= repeat; ++k) def.args.push_back({name.empty() ? "" : name + std::to_string(k), kind, range});
    }
  }
  if (!lx.error.empty()) {
    error = lx.error;
    return false;
  }
  // The count must fit the single byte that WriteKtc writes for it.
  if (def.args.size() > 255) {
    error = "more than 255 arguments";
    return false;
  }
  // Defining a number again replaces the earlier definition, and the numbers skipped over stay
  // undefined.
  if (defs.size() <= number) defs.resize(number + 1);
  defs[number] = def;
  return true;
}

// ------------------------------------------------------------- program ------

struct VarDef {
  uint32_t number = 0;
  // The type is written to ktv.kbc as is and selects which init value follows it there.
  uint8_t type = 1;   // 1 int, 2 double, 3 text (any byte in nocheck mode)
  uint8_t scope = 1;  // 1 global, 2 local, 3 kept
  uint8_t group = 1;
  uint16_t script = 0;
  // Sizes of each dimension. When checks are on there may be at most 8, each at least 1, with a
  // product of at most 4000000.
  std::vector<uint32_t> dims;
  int64_t initInt = 0;
  double initFloat = 0;
  // The compiled text expression stored as this variable's initial value.
  std::vector<uint8_t> initText;  // compiled text expression
  std::string file;
  uint32_t line = 0;
};

// One argument record, written by WriteScript as 12 bytes: id, reserved, type, op, then the 32-bit
// length and offset.
struct Rec {
  uint8_t id = 0;
  uint8_t reserved = 0;
  uint8_t type = 1;
  uint8_t op = 0;
  bool target = false;    // length holds a jump target (or a raw value), no data
  // When set, length and offset are written as given instead of being taken from where data lands;
  // an offset of UINT32_MAX still means "where the data lands".
  bool explicitLenOff = false;
  uint32_t length = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> data;  // expression bytes or literal text
};

// One instruction. The index of an Instr in Script::instrs is the number that jump targets and
// labels refer to.
struct Instr {
  uint8_t cmd = 0;
  uint16_t operand = 0;
  // When 0 or more, this replaces the record count that is written, so the written count can
  // differ from the records that follow.
  int argcOverride = -1;
  uint32_t line = 0;
  std::vector<Rec> recs;
};

// An if or loop still waiting for its closing statement, kept on Script::open as a stack.
struct OpenBlock {
  char kind;             // 'i' conditional, 'l' loop
  size_t opener;         // instruction that opened it
  // -1 once an else has been seen, because no further branch can follow.
  long pendingFalse;     // instruction whose record 1 gets the next branch's index
  bool hadElse;
};

// One script's instruction list, its stack of open blocks, and the block and loop depths that
// labels record.
struct Script {
  uint32_t number = 0;
  std::string name;
  uint32_t info = 0;
  std::string file;
  uint32_t line = 0;
  std::vector<Instr> instrs;
  std::vector<OpenBlock> open;
  int blockDepth = 0;
  int loopDepth = 0;
};

// A jump target: an instruction index in a script, with the block and loop depths at that point,
// written to ktl.kbc.
struct Label {
  std::string name;
  uint32_t instruction = 0;
  uint32_t script = 0;
  uint32_t blockDepth = 0;
  uint32_t loopDepth = 0;
  std::string file;
  uint32_t line = 0;
};

struct ListEntry {
  uint32_t number;
  std::string name;
  uint32_t info;
};

// Bytes writes into an existing file, Truncate shortens it, RawFile creates or replaces a whole
// file, and Drop removes one.
struct Patch {
  enum Kind { Bytes, Truncate, RawFile, Drop } kind;
  std::string file;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  std::string srcFile;
  uint32_t line = 0;
};

// What a declared name resolves to: a variable number and its type.
struct VarName {
  uint32_t number;
  uint8_t type;
};

// All state shared by the parsing functions. current points into scripts and is reset after every
// push_back, because growing the vector may move its elements.
struct Program {
  Options options;
  std::vector<CmdDef> commands;
  std::vector<std::string> errnoTexts;
  uint8_t keyMap[256];
  uint32_t kttVersion = 555;
  int64_t kttN = -1;  // -1: computed
  uint32_t kttValue = 0;
  // Error-text entries for kte.kbc, written in directive order.
  std::vector<std::pair<uint32_t, std::string>> errTexts;
  std::vector<VarDef> vars;
  // Name-to-variable table filled by "var ... as", "alias" and CollectNames; expressions use it to
  // resolve identifiers.
  std::map<std::string, VarName> varNames;
  // Types by variable number, used to type plain "$N" references.
  std::map<uint32_t, uint8_t> varTypes;
  std::vector<Script> scripts;
  // Scripts add an entry here when their "script" directive is read, and "listentry" adds entries
  // without a script, so the order matches the source.
  std::vector<ListEntry> listEntries;  // in file order: scripts and raw entries
  std::vector<Label> labels;
  std::vector<Patch> patches;
  // ktcfg.kbc
  uint32_t cfg[16] = {};
  // Raw bytes written at offsets 28 to 35 of ktcfg.kbc, and replaced as a whole by "config
  // extorder=".
  uint8_t extOrder[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  uint8_t soundOrder[4] = {1, 2, 0, 0};
  std::string title = "kestrel";
  bool writeConfig = true;

  std::vector<Diagnostic> errors;
  std::string file;
  uint32_t line = 0;
  Script* current = nullptr;
  uint32_t pendingLine = 0;  // from "@line N"
};

// Config fields by name: index into cfg[] (byte offset 16 + 4 * index).
struct CfgField {
  const char* name;
  int index;
};
// Indexes 3 to 5 are missing because bytes 28 to 39 of ktcfg.kbc hold extOrder and soundOrder
// instead of cfg words.
const CfgField kCfgFields[] = {{"width", 0},     {"height", 1},    {"show", 2},      {"threaded", 6},
                               {"debug", 7},     {"sound", 8},     {"resizable", 9}, {"framed", 10},
                               {"unused60", 11}, {"diskfirstdev", 12}, {"diskfirstpacked", 13}};

// The 37 default texts. WriteKtc writes them in order, "errno N" replaces one, and DumpKtc prints
// only the ones that differ.
const char* const kErrnoTexts[37] = {
    "No error",          "Operation not permitted", "No such file or directory", "No such process",
    "Interrupted function call", "Input/output error", "No such device or address", "Arg list too long",
    "Exec format error", "Bad file descriptor",      "No child processes",          "Resource temporarily unavailable",
    "Not enough space",  "Permission denied",        "Bad address",                 "Unknown error",
    "Resource device",   "File exists",              "Improper link",               "No such device",
    "Not a directory",   "Is a directory",           "Invalid argument",            "Too many open files in system",
    "Too many open files", "Inappropriate I/O control operation", "Unknown error", "File too large",
    "No space left on device", "Invalid seek",       "Read-only file system",       "Too many links",
    "Broken pipe",       "Domain error",             "Result too large",            "Unknown error",
    "Resource deadlock avoided"};

// Uses p.file and p.line as they are at the time of the call, so code reporting outside the line
// loop sets them first.
void Error(Program& p, const std::string& message) { p.errors.push_back({p.file, p.line, message}); }

// ---------------------------------------------------------- expressions -----

struct ExprState {
  Program* program = nullptr;  // null: only $N variables, all integer
  bool usesFloat = false;
  bool isText = false;  // the last compiled (sub)expression gives a text
};

// Every token is an opcode byte, a 16-bit payload length and the payload, so even an operator with
// no payload takes 3 bytes; Tokens and CheckProgram walk this same layout.
void EmitToken(std::vector<uint8_t>& out, uint8_t opcode, std::span<const uint8_t> payload) {
  Put8(out, opcode);
  Put16(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Picks the narrowest signed width that fits. For example 200 does not fit int8 but does fit
// int16, giving 'W' 02 00 C8 00.
void EmitInt(std::vector<uint8_t>& out, int64_t v) {
  std::vector<uint8_t> pl;
  if (v >= INT8_MIN && v <= INT8_MAX) {
    Put8(pl, static_cast<uint32_t>(v));
    EmitToken(out, 'B', pl);
  } else if (v >= INT16_MIN && v <= INT16_MAX) {
    Put16(pl, static_cast<uint32_t>(v));
    EmitToken(out, 'W', pl);
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    Put32(pl, static_cast<uint32_t>(v));
    EmitToken(out, 'I', pl);
  } else {
    Put64(pl, static_cast<uint64_t>(v));
    EmitToken(out, 'L', pl);
  }
}

// Stores the raw 64-bit pattern of the double, low byte first, as an 8-byte 'F' token.
void EmitFloat(std::vector<uint8_t>& out, double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  std::vector<uint8_t> pl;
  Put64(pl, bits);
  EmitToken(out, 'F', pl);
}

// A text literal: the quote is a byte the text does not hold as a single
// byte; backslashes are doubled (the engine reads "\\" as one backslash),
// double-byte characters are copied as pairs.
void EmitText(std::vector<uint8_t>& out, std::string_view text) {
  // Only single bytes count as used; the trail byte of a pair is skipped, so the chosen quote may
  // match one. For text containing '"', such as say "hi", the quote becomes '\''. If every
  // candidate is used, the quote stays '"'.
  std::set<uint8_t> used;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsSjisLead(text[i]) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    used.insert(static_cast<uint8_t>(text[i]));
  }
  uint8_t quote = '"';
  for (uint8_t q : std::initializer_list<uint8_t>{'"', '\'', '`', '|', '~', '^', '@', 0x01, 0x02, 0x03}) {
    if (!used.count(q)) {
      quote = q;
      break;
    }
  }
  std::vector<uint8_t> pl;
  Put8(pl, quote);
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (IsSjisLead(c) && i + 1 < text.size()) {
      Put8(pl, c);
      Put8(pl, static_cast<uint8_t>(text[++i]));
    } else if (c == '\\') {
      Put8(pl, '\\');
      Put8(pl, '\\');
    } else {
      Put8(pl, c);
    }
  }
  Put8(pl, quote);
  EmitToken(out, 'M', pl);
}

bool ParseExpr(Lexer& lx, std::vector<uint8_t>& out, ExprState& st, int minPrec);

// Joins the spelling of tokens up to the closing punctuation and reads the result as hex pairs.
// "bytes(0a ff)" lexes as "0", "a" and "ff", which gives "0aff", that is the bytes 0x0a and 0xff.
// The bytes go straight into out with no token header.
bool HexBytes(Lexer& lx, std::vector<uint8_t>& out, const char* close) {
  // Hexadecimal bytes written as pairs, spaces allowed, up to the closing
  // punctuation.
  std::string digits;
  // An empty close runs to the end of the line.
  while (*close ? !lx.Is(close) : lx.cur.kind != Tok::End) {
    if (lx.cur.kind == Tok::End) return lx.Fail("unterminated byte list");
    // Int tokens normally keep their spelling in text; to_string covers one without it.
    digits += lx.cur.text.empty() && lx.cur.kind == Tok::Int ? std::to_string(lx.cur.i) : lx.cur.text;
    lx.Next();
  }
  // Consumes the closing punctuation, which the loop stopped on but did not take.
  if (*close) lx.Next();
  if (digits.size() % 2) return lx.Fail("odd number of hexadecimal digits");
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (!std::isxdigit(static_cast<uint8_t>(digits[i])) || !std::isxdigit(static_cast<uint8_t>(digits[i + 1]))) {
      return lx.Fail("bad hexadecimal byte '" + digits.substr(i, 2) + "'");
    }
    out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Reads a variable reference after any sigil: $N or a declared name.
bool ParseVarName(Lexer& lx, ExprState& st, uint32_t& number, uint8_t& type) {
  if (lx.cur.kind == Tok::Var) {
    number = static_cast<uint32_t>(lx.cur.i);
    type = 1;
    if (st.program) {
      auto it = st.program->varTypes.find(number);
      if (it != st.program->varTypes.end()) type = it->second;
    }
    lx.Next();
    return true;
  }
  if (lx.cur.kind == Tok::Ident && st.program) {
    auto it = st.program->varNames.find(lx.cur.text);
    if (it != st.program->varNames.end()) {
      number = it->second.number;
      type = it->second.type;
      lx.Next();
      return true;
    }
  }
  return lx.Fail("variable expected");
}

// Undeclared identifiers are not variables, which lets bytes, str and num reach the name handling
// in ParsePrimary.
bool IsVarStart(const Lexer& lx, const ExprState& st) {
  if (lx.cur.kind == Tok::Var) return true;
  return lx.cur.kind == Tok::Ident && st.program && st.program->varNames.count(lx.cur.text);
}

// A variable, an array element ("name[i][j]" or "name[i, j]"), with an
// optional sigil byte.
bool ParseVariable(Lexer& lx, std::vector<uint8_t>& out, ExprState& st, uint8_t sigil, bool whole) {
  uint32_t number;
  uint8_t type;
  if (!ParseVarName(lx, st, number, type)) return false;
  std::vector<uint8_t> pl;
  Put8(pl, sigil);
  Put16(pl, number);
  if (type == 2 && sigil == 0) st.usesFloat = true;
  if (whole) {
    EmitToken(out, 'v', pl);
    st.isText = false;
    return true;
  }
  if (!lx.Is("[")) {
    EmitToken(out, 'H', pl);
    st.isText = type == 3 && sigil == 0;
    return true;
  }
  EmitToken(out, 'V', pl);
  while (lx.Accept("[")) {
    do {
      if (!ParseExpr(lx, out, st, 0)) return false;
    } while (lx.Accept(","));
    if (!lx.Expect("]")) return false;
  }
  EmitToken(out, ')', {});
  st.isText = type == 3 && sigil == 0;
  return true;
}

// Compiles one operand in postfix order and sets st.isText to match what it produced.
bool ParsePrimary(Lexer& lx, std::vector<uint8_t>& out, ExprState& st) {
  const Token t = lx.cur;
  if (!lx.error.empty()) return false;
  switch (t.kind) {
    case Tok::Int:
      EmitInt(out, t.i);
      lx.Next();
      st.isText = false;
      return true;
    case Tok::Float:
      EmitFloat(out, t.f);
      st.usesFloat = true;
      st.isText = false;
      lx.Next();
      return true;
    case Tok::String:
      EmitText(out, t.text);
      st.isText = true;
      lx.Next();
      return true;
    case Tok::Var:
      return ParseVariable(lx, out, st, 0, false);
    case Tok::Ident: {
      if (IsVarStart(lx, st)) return ParseVariable(lx, out, st, 0, false);
      std::string name = t.text;
      lx.Next();
      // bytes(...) copies raw bytes into the expression stream with no token header.
      if (name == "bytes") {
        if (!lx.Expect("(")) return false;
        if (!HexBytes(lx, out, ")")) return false;
        st.isText = false;
        return true;
      }
      // The inner expression comes first and the conversion token 's' or 'i' follows it, in
      // postfix order.
      if (name == "str" || name == "num") {
        if (!lx.Expect("(")) return false;
        if (!ParseExpr(lx, out, st, 0)) return false;
        if (!lx.Expect(")")) return false;
        EmitToken(out, name == "str" ? 's' : 'i', {});
        st.isText = name == "str";
        return true;
      }
      return lx.Fail("unknown name '" + name + "'");
    }
    case Tok::Punct:
      if (t.text == "(") {
        lx.Next();
        if (!ParseExpr(lx, out, st, 0)) return false;
        return lx.Expect(")");
      }
      // A minus in front of a number is folded into the literal, so "-5" is a single B token.
      // Otherwise the operand is followed by an 'R' token: "-$1" gives H$1 R.
      if (t.text == "-") {
        lx.Next();
        // A negative literal is one token.
        if (lx.cur.kind == Tok::Int) {
          EmitInt(out, static_cast<int64_t>(0 - static_cast<uint64_t>(lx.cur.i)));
          lx.Next();
          st.isText = false;
          return true;
        }
        if (lx.cur.kind == Tok::Float) {
          EmitFloat(out, -lx.cur.f);
          st.usesFloat = true;
          lx.Next();
          st.isText = false;
          return true;
        }
        if (!ParsePrimary(lx, out, st)) return false;
        EmitToken(out, 'R', {});
        st.isText = false;
        return true;
      }
      if (t.text == "+") {
        lx.Next();
        return ParsePrimary(lx, out, st);
      }
      // '@' takes the whole variable, without subscripts. A '`' or '#' prefix is kept as the sigil
      // byte in the variable token.
      if (t.text == "@" || t.text == "`" || t.text == "#") {
        lx.Next();
        if (t.text == "@") return ParseVariable(lx, out, st, 0, true);
        return ParseVariable(lx, out, st, static_cast<uint8_t>(t.text[0]), false);
      }
      return lx.Fail("unexpected '" + t.text + "'");
    default:
      return lx.Fail("expression expected");
  }
}

// A binary operator: its text, its precedence, and the opcode it emits.
struct BinOp {
  const char* text;
  int prec;
  uint8_t opcode;
};
// Inside expressions "=" is the same as "==". A higher precedence binds tighter: "*" (9) over "+"
// (8) over comparisons.
const BinOp kBinOps[] = {{"||", 1, '|'}, {"&&", 2, '&'}, {"|", 3, 'O'}, {"^", 4, '^'}, {"&", 5, 'A'},
                         {"==", 6, '='}, {"=", 6, '='},  {"!=", 6, '!'}, {"<", 7, '<'}, {">", 7, '>'},
                         {"<=", 7, 'S'}, {">=", 7, 'Z'}, {"+", 8, '+'},  {"-", 8, '-'}, {"*", 9, '*'},
                         {"/", 9, '/'},  {"%", 9, '%'}};

// Precedence climbing that writes postfix output: "1 + 2 * 3" gives B1 B2 B3 * +. Because an
// operator whose precedence is not above minPrec stops the loop, "8 - 2 - 1" groups to the left as
// B8 B2 - B1 -. Assignment operators are not in the table, so an expression ends just before them.
bool ParseExpr(Lexer& lx, std::vector<uint8_t>& out, ExprState& st, int minPrec) {
  if (!ParsePrimary(lx, out, st)) return false;
  while (lx.cur.kind == Tok::Punct) {
    const BinOp* op = nullptr;
    for (const BinOp& b : kBinOps) {
      if (lx.cur.text == b.text) op = &b;
    }
    if (!op || op->prec <= minPrec) break;
    bool leftText = st.isText;
    lx.Next();
    if (!ParseExpr(lx, out, st, op->prec)) return false;
    EmitToken(out, op->opcode, {});
    // Only "+" with a text left operand yields text; comparisons and arithmetic on text do not.
    st.isText = op->opcode == '+' && leftText;
  }
  return lx.error.empty();
}

// Compiles one expression; type 1 or 2 (+2 for text arguments is the
// caller's business).
bool Expr(Program& p, Lexer& lx, std::vector<uint8_t>& out, bool& usesFloat, bool* isText = nullptr) {
  ExprState st;
  st.program = &p;
  if (!ParseExpr(lx, out, st, 0)) return false;
  usesFloat = st.usesFloat;
  if (isText) *isText = st.isText;
  return true;
}

// ------------------------------------------------------------- statements ---

Rec ExprRec(uint8_t id, std::vector<uint8_t> bytes, uint8_t type, uint8_t op = 0) {
  Rec r;
  r.id = id;
  r.type = type;
  r.op = op;
  r.data = std::move(bytes);
  return r;
}

// A record that carries a number in length and no data; WriteScript writes its offset as 0.
Rec TargetRec(uint8_t id, uint32_t value) {
  Rec r;
  r.id = id;
  r.type = 1;
  r.target = true;
  r.length = value;
  return r;
}

// The line number comes from a pending "@line" once, and otherwise from the current source line.
// Requires p.current, and the returned reference lasts only until the next Emit grows the vector.
Instr& Emit(Program& p, uint8_t cmd, std::vector<Rec> recs = {}, uint16_t operand = 0) {
  Instr in;
  in.cmd = cmd;
  in.operand = operand;
  in.recs = std::move(recs);
  in.line = p.pendingLine ? p.pendingLine : p.line;
  p.pendingLine = 0;
  p.current->instrs.push_back(std::move(in));
  return p.current->instrs.back();
}

// The index the next Emit will receive, which is how labels and jump targets are numbered.
uint32_t Here(Program& p) { return static_cast<uint32_t>(p.current->instrs.size()); }

int FindCommand(Program& p, std::string_view name) {
  for (size_t i = 0; i < p.commands.size(); ++i) {
    if (p.commands[i].defined && p.commands[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Negates through unsigned arithmetic so that "-9223372036854775808" gives INT64_MIN without
// signed overflow.
bool ParseInt(Lexer& lx, int64_t& v) {
  bool neg = lx.Accept("-");
  if (lx.cur.kind != Tok::Int) return lx.Fail("number expected");
  v = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(lx.cur.i)) : lx.cur.i;
  lx.Next();
  return true;
}

bool ParseIntRange(Lexer& lx, int64_t lo, int64_t hi, int64_t& v) {
  if (!ParseInt(lx, v)) return false;
  if (v < lo || v > hi) return lx.Fail("number out of range " + std::to_string(lo) + ".." + std::to_string(hi));
  return true;
}

// key=value with an integer value.
bool ParseKeyInt(Lexer& lx, std::string& key, int64_t& v) {
  if (lx.cur.kind != Tok::Ident) return lx.Fail("name=value expected");
  key = lx.cur.text;
  lx.Next();
  if (!lx.Expect("=")) return false;
  return ParseInt(lx, v);
}

// Generic command: NAME arg OP expr, arg OP expr ...
void GenericCommand(Program& p, Lexer& lx, int cmd) {
  const CmdDef& def = p.commands[cmd];
  std::vector<Rec> recs;
  while (!lx.AtEnd() && lx.error.empty()) {
    int id = -1;
    if (lx.cur.kind == Tok::Int) {
      id = static_cast<int>(lx.cur.i);
    } else if (lx.cur.kind == Tok::Ident) {
      for (size_t i = 0; i < def.args.size(); ++i) {
        // If two arguments share a name, the later index wins.
        if (def.args[i].name == lx.cur.text) id = static_cast<int>(i);
      }
      if (id < 0) return Error(p, "command '" + def.name + "' has no argument '" + lx.cur.text + "'");
    } else {
      return Error(p, "argument name expected");
    }
    if (id < 0 || id > 255) return Error(p, "argument id out of range");
    if (p.options.check && static_cast<size_t>(id) >= std::min<size_t>(def.args.size(), 100)) {
      return Error(p, "argument id " + std::to_string(id) + " is not defined for '" + def.name + "'");
    }
    lx.Next();
    static const char* kOps[] = {"=", "+=", "-=", "*=", "/="};
    int op = -1;
    for (int k = 0; k < 5; ++k) {
      if (lx.Is(kOps[k])) op = k;
    }
    if (op < 0) return Error(p, "'=' expected after the argument name");
    lx.Next();
    uint8_t kind = static_cast<size_t>(id) < def.args.size() ? def.args[id].kind : 0;
    std::vector<uint8_t> bytes;
    bool fl;
    if (!Expr(p, lx, bytes, fl)) break;
    uint8_t type = static_cast<uint8_t>((kind == 1 ? 3 : 1) + (fl ? 1 : 0));
    recs.push_back(ExprRec(static_cast<uint8_t>(id), std::move(bytes), type, static_cast<uint8_t>(op)));
    if (!lx.Accept(",")) break;
  }
  if (!lx.error.empty()) return Error(p, lx.error);
  if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
  Emit(p, static_cast<uint8_t>(cmd), std::move(recs));
}

// Optional count argument (break 2, exitblock 1, ...).
void CountCommand(Program& p, Lexer& lx, uint8_t cmd) {
  std::vector<Rec> recs;
  if (!lx.AtEnd()) {
    std::vector<uint8_t> bytes;
    bool fl;
    if (!Expr(p, lx, bytes, fl)) return Error(p, lx.error);
    recs.push_back(ExprRec(0, std::move(bytes), fl ? 2 : 1));
  }
  if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
  Emit(p, cmd, std::move(recs));
}

// A label operand: a name (constant text) or (expression).
bool LabelOperand(Program& p, Lexer& lx, std::vector<uint8_t>& bytes, uint8_t& type, std::string* constName) {
  if (lx.Accept("(")) {
    bool fl;
    if (!Expr(p, lx, bytes, fl)) return false;
    type = fl ? 4 : 3;
    return lx.Expect(")");
  }
  if (lx.cur.kind != Tok::Ident && lx.cur.kind != Tok::String) return lx.Fail("label name expected");
  EmitText(bytes, lx.cur.text);
  if (constName) *constName = lx.cur.text;
  type = 3;
  lx.Next();
  return true;
}

// ints(...) floats(...) texts(...) lists for call and return.
bool ParamLists(Program& p, Lexer& lx, std::vector<Rec>& recs, uint8_t intBase, uint8_t floatBase, uint8_t textBase,
                uint16_t& operand) {
  uint32_t ic = 0, dc = 0, tc = 0;
  while (!lx.AtEnd()) {
    if (lx.cur.kind != Tok::Ident) return lx.Fail("ints(...), floats(...) or texts(...) expected");
    std::string kind = lx.cur.text;
    uint32_t* count;
    uint8_t base;
    if (kind == "ints") {
      count = &ic;
      base = intBase;
    } else if (kind == "floats") {
      count = &dc;
      base = floatBase;
    } else if (kind == "texts") {
      count = &tc;
      base = textBase;
    } else {
      return lx.Fail("ints(...), floats(...) or texts(...) expected");
    }
    lx.Next();
    if (!lx.Expect("(")) return false;
    if (!lx.Accept(")")) {
      do {
        if (lx.Accept("_")) {  // a parameter left out
          ++*count;
          continue;
        }
        std::vector<uint8_t> bytes;
        bool fl;
        if (!Expr(p, lx, bytes, fl)) return false;
        uint8_t type = kind == "ints" ? (fl ? 2 : 1) : kind == "floats" ? 2 : (fl ? 4 : 3);
        recs.push_back(ExprRec(static_cast<uint8_t>(base + *count), std::move(bytes), type));
        ++*count;
      } while (lx.Accept(","));
      if (!lx.Expect(")")) return false;
    }
  }
  if (p.options.check && (ic > 16 || dc > 16 || tc > 16)) return lx.Fail("at most 16 parameters of each kind");
  operand = static_cast<uint16_t>((ic << 3) | (dc >> 2) | ((dc & 3) << 14) | (tc << 9));
  return true;
}

// Writes an instruction field by field. Records are brace groups such as {id=0 type=1 bytes=(4201
// 0005)}, and argc= and operand= set the instruction header.
void RawInstruction(Program& p, Lexer& lx) {
  int64_t cmd;
  if (!ParseIntRange(lx, 0, 255, cmd)) return Error(p, lx.error);
  Instr in;
  in.cmd = static_cast<uint8_t>(cmd);
  while (!lx.AtEnd() && lx.error.empty()) {
    if (lx.Accept("{")) {
      Rec r;
      bool lenGiven = false, offGiven = false;
      while (!lx.Accept("}")) {
        if (lx.cur.kind != Tok::Ident) {
          lx.Fail("record field expected");
          break;
        }
        std::string key = lx.cur.text;
        lx.Next();
        if (!lx.Expect("=")) break;
        if (key == "expr") {
          bool fl;
          if (!Expr(p, lx, r.data, fl)) break;
          continue;
        }
        if (key == "text") {
          if (lx.cur.kind != Tok::String) {
            lx.Fail("text expected");
            break;
          }
          PutBytes(r.data, lx.cur.text);
          lx.Next();
          continue;
        }
        if (key == "bytes") {
          if (!lx.Expect("(")) break;
          if (!HexBytes(lx, r.data, ")")) break;
          continue;
        }
        int64_t v;
        if (!ParseInt(lx, v)) break;
        if (key == "id") {
          r.id = static_cast<uint8_t>(v);
        } else if (key == "res") {
          r.reserved = static_cast<uint8_t>(v);
        } else if (key == "type") {
          r.type = static_cast<uint8_t>(v);
        } else if (key == "op") {
          r.op = static_cast<uint8_t>(v);
        } else if (key == "len") {
          r.length = static_cast<uint32_t>(v);
          lenGiven = true;
        } else if (key == "off") {
          r.offset = static_cast<uint32_t>(v);
          offGiven = true;
        } else {
          lx.Fail("unknown record field '" + key + "'");
          break;
        }
      }
      if (!lx.error.empty()) break;
      // If off is given, length and offset are written as given, and length defaults to the data
      // size. If only len is given and there is no data, the value becomes a jump-style target. If
      // len is given with data, the stated length is kept while the offset is marked UINT32_MAX,
      // so WriteScript puts the offset where the data lands.
      if (offGiven) {
        r.explicitLenOff = true;
        if (!lenGiven) r.length = static_cast<uint32_t>(r.data.size());
      } else if (lenGiven && r.data.empty()) {
        r.target = true;
      } else if (lenGiven) {
        r.explicitLenOff = true;  // length lies; data still goes in at the next offset
        r.offset = UINT32_MAX;
      }
      in.recs.push_back(std::move(r));
      continue;
    }
    std::string key;
    int64_t v;
    if (!ParseKeyInt(lx, key, v)) break;
    if (key == "argc") {
      // Only the low 8 bits are kept because argc is written as a single byte.
      in.argcOverride = static_cast<int>(v & 0xFF);
    } else if (key == "operand") {
      in.operand = static_cast<uint16_t>(v);
    } else {
      lx.Fail("unknown field '" + key + "'");
    }
  }
  if (!lx.error.empty()) return Error(p, lx.error);
  Instr& e = Emit(p, in.cmd, std::move(in.recs), in.operand);
  e.argcOverride = in.argcOverride;
}

// Record 1 (the index after the false branch) and record 2 (the index of the closing instruction)
// are left at 0 here and filled in by elif, else and end.
void OpenIf(Program& p, Lexer& lx) {
  std::vector<uint8_t> cond;
  bool fl;
  if (!Expr(p, lx, cond, fl)) return Error(p, lx.error);
  size_t at = Here(p);
  Emit(p, 44, {ExprRec(0, std::move(cond), fl ? 2 : 1), TargetRec(1, 0), TargetRec(2, 0)});
  p.current->open.push_back({'i', at, static_cast<long>(at), false});
  ++p.current->blockDepth;
}

// Compiles one statement line into one or more instructions of the current script.
void Statement(Program& p, Lexer& lx) {
  Script& s = *p.current;
  // "@line N" sets the line recorded for the next emitted instruction only; the dump writes one
  // before every raw instruction so that line numbers survive a round trip.
  if (lx.cur.kind == Tok::Punct && lx.cur.text == "@") {
    lx.Next();
    if (!lx.IsWord("line")) return Error(p, "@line expected");
    lx.Next();
    int64_t v;
    if (!ParseIntRange(lx, 0, UINT32_MAX, v)) return Error(p, lx.error);
    p.pendingLine = static_cast<uint32_t>(v);
    return;
  }
  // Assignment: TARGET OP EXPR.
  bool isLet = lx.IsWord("let");
  if (isLet) lx.Next();
  ExprState probe;
  probe.program = &p;
  if (isLet || IsVarStart(lx, probe) || lx.Is("@")) {
    std::vector<uint8_t> target;
    ExprState st;
    st.program = &p;
    bool whole = lx.Accept("@");
    uint32_t number = 0;
    uint8_t type = 1;
    {
      // A copy of the lexer looks up the target's type without consuming tokens; ParseVariable
      // then reads the same tokens for real.
      Lexer copy = lx;
      if (!ParseVarName(copy, st, number, type)) return Error(p, copy.error);
    }
    if (!ParseVariable(lx, target, st, 0, whole)) return Error(p, lx.error);
    // The operator's position in this list, 0 to 8, becomes the op byte of the target record.
    static const char* kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    int op = -1;
    for (int k = 0; k < 9; ++k) {
      if (lx.Is(kOps[k])) op = k;
    }
    if (op < 0) return Error(p, "assignment operator expected");
    lx.Next();
    std::vector<uint8_t> value;
    bool fl;
    if (!Expr(p, lx, value, fl)) return Error(p, lx.error);
    if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
    // A text target gives type 3, or 4 with floats; a float target always gives 2; an int target
    // gives 2 only when the value uses floats.
    uint8_t vtype = type == 3 ? (fl ? 4 : 3) : type == 2 ? 2 : (fl ? 2 : 1);
    Emit(p, 53, {ExprRec(0, std::move(target), 1, static_cast<uint8_t>(op)), ExprRec(1, std::move(value), vtype)});
    return;
  }
  if (lx.cur.kind != Tok::Ident) return Error(p, "statement expected");
  std::string word = lx.cur.text;
  lx.Next();
  // A label points at the next instruction's index and records the current block and loop depths.
  // Duplicate names are rejected only when checks are on.
  if (word == "label") {
    if (lx.cur.kind != Tok::Ident && lx.cur.kind != Tok::String) return Error(p, "label name expected");
    std::string name = lx.cur.text;
    lx.Next();
    if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
    if (name.size() > 255) return Error(p, "label name longer than 255 bytes");
    for (const Label& l : p.labels) {
      if (l.name == name && p.options.check) return Error(p, "label '" + name + "' defined twice");
    }
    p.labels.push_back({name, Here(p), s.number, static_cast<uint32_t>(s.blockDepth),
                        static_cast<uint32_t>(s.loopDepth), p.file, p.line});
    return;
  }
  if (word == "if") return OpenIf(p, lx);
  // Trace for "if c" at index 0, body, "else", body, "end": the if is instruction 0, and else
  // emits 45 at index 2 and sets instruction 0 record 1 to 3. end then sets record 2 to 4 and
  // emits 48 at index 4. An elif emits 45, points the previous pending record at the index where
  // its own 11 instruction goes, and becomes the new pending one.
  if (word == "elif" || word == "else") {
    if (s.open.empty() || s.open.back().kind != 'i') return Error(p, "'" + word + "' without 'if'");
    OpenBlock& b = s.open.back();
    if (b.hadElse) return Error(p, "'" + word + "' after 'else'");
    // The branch before ends by jumping to the block's end.
    Emit(p, 45);
    if (word == "else") {
      if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
      s.instrs[b.pendingFalse].recs[1].length = Here(p);
      b.pendingFalse = -1;
      b.hadElse = true;
      return;
    }
    std::vector<uint8_t> cond;
    bool fl;
    if (!Expr(p, lx, cond, fl)) return Error(p, lx.error);
    s.instrs[b.pendingFalse].recs[1].length = Here(p);
    b.pendingFalse = static_cast<long>(Here(p));
    Emit(p, 11, {ExprRec(0, std::move(cond), fl ? 2 : 1), TargetRec(1, 0)});
    return;
  }
  // Points the opener's record 2 at the closing instruction's own index, then emits it.
  if (word == "end" || word == "endif") {
    if (s.open.empty() || s.open.back().kind != 'i') return Error(p, "'end' without 'if'");
    OpenBlock b = s.open.back();
    s.open.pop_back();
    s.instrs[b.opener].recs[2].length = Here(p);
    Emit(p, 48);
    --s.blockDepth;
    return;
  }
  // A loop with no count gets the constant -1. Record 1 is set later to the index of the endloop
  // instruction.
  if (word == "loop") {
    std::vector<uint8_t> count;
    bool fl = false;
    if (lx.AtEnd()) {
      EmitInt(count, -1);
    } else if (!Expr(p, lx, count, fl)) {
      return Error(p, lx.error);
    }
    size_t at = Here(p);
    Emit(p, 55, {ExprRec(0, std::move(count), fl ? 2 : 1), TargetRec(1, 0)});
    s.open.push_back({'l', at, -1, false});
    ++s.loopDepth;
    return;
  }
  if (word == "endloop") {
    if (s.open.empty() || s.open.back().kind != 'l') return Error(p, "'endloop' without 'loop'");
    OpenBlock b = s.open.back();
    s.open.pop_back();
    s.instrs[b.opener].recs[1].length = Here(p);
    Emit(p, 58);
    --s.loopDepth;
    return;
  }
  if (word == "break") return CountCommand(p, lx, 56);
  if (word == "continue") return CountCommand(p, lx, 57);
  if (word == "exitblock") return CountCommand(p, lx, 46);
  if (word == "repeatblock") return CountCommand(p, lx, 47);
  if (word == "goto") {
    std::vector<uint8_t> name;
    uint8_t type;
    std::string constName;
    if (!LabelOperand(p, lx, name, type, &constName)) return Error(p, lx.error);
    if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
    Emit(p, 42, {ExprRec(0, std::move(name), type)});
    return;
  }
  // A call has a label operand in record 0 and then parameter lists; return has only the lists.
  // The lists' counts go into the operand.
  if (word == "call" || word == "return") {
    std::vector<Rec> recs;
    bool call = word == "call";
    if (call) {
      std::vector<uint8_t> name;
      uint8_t type;
      if (!LabelOperand(p, lx, name, type, nullptr)) return Error(p, lx.error);
      recs.push_back(ExprRec(0, std::move(name), type));
    }
    uint16_t operand = 0;
    if (!ParamLists(p, lx, recs, call ? 1 : 0, call ? 17 : 16, call ? 33 : 32, operand)) return Error(p, lx.error);
    Emit(p, call ? 43 : 79, std::move(recs), operand);
    return;
  }
  // Record 0 is the declared variable's reference and record 1 its initial value. A missing value
  // defaults to empty text or 0, and the instruction number depends on the declared type.
  if (word == "dim") {
    if (lx.cur.kind != Tok::Ident || (lx.cur.text != "int" && lx.cur.text != "float" && lx.cur.text != "text")) {
      return Error(p, "dim int|float|text expected");
    }
    std::string type = lx.cur.text;
    lx.Next();
    ExprState st;
    st.program = &p;
    std::vector<uint8_t> decl;
    if (!ParseVariable(lx, decl, st, 0, false)) return Error(p, lx.error);
    std::vector<uint8_t> init;
    bool fl = false, isText = false;
    if (lx.Accept("=")) {
      if (!Expr(p, lx, init, fl, &isText)) return Error(p, lx.error);
    } else if (type == "text") {
      EmitText(init, "");
    } else {
      EmitInt(init, 0);
    }
    if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
    uint8_t cmd = type == "int" ? 50 : type == "float" ? 25 : 92;
    uint8_t itype = type == "text" ? (fl ? 4 : 3) : type == "float" ? 2 : (fl ? 2 : 1);
    Emit(p, cmd, {ExprRec(0, std::move(decl), 1), ExprRec(1, std::move(init), itype)});
    return;
  }
  // The bytes are stored raw rather than as tokens; DumpScript shows this instruction's data as
  // quoted text.
  if (word == "text") {
    if (lx.cur.kind != Tok::String) return Error(p, "text \"...\" expected");
    Rec r;
    r.id = 0;
    r.type = 3;
    PutBytes(r.data, lx.cur.text);
    lx.Next();
    if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
    Emit(p, 108, {std::move(r)});
    return;
  }
  if (word == "textval") {
    std::vector<uint8_t> e;
    bool fl, isText;
    if (!Expr(p, lx, e, fl, &isText)) return Error(p, lx.error);
    if (!lx.AtEnd()) return Error(p, "unexpected '" + lx.cur.text + "'");
    Emit(p, 112, {ExprRec(0, std::move(e), isText ? 3 : fl ? 2 : 1)});
    return;
  }
  // The value is stored as target record 0, so it has no data bytes.
  if (word == "page") {
    int64_t v = 0;
    if (!lx.AtEnd() && !ParseIntRange(lx, 0, UINT32_MAX, v)) return Error(p, lx.error);
    Emit(p, 81, {TargetRec(0, static_cast<uint32_t>(v))});
    return;
  }
  if (word == "raw") return RawInstruction(p, lx);
  // With checks off, an undefined number is added as a gap so that GenericCommand can index it. It
  // then has no named arguments, so only numeric argument ids work.
  if (word == "cmd") {
    int64_t n;
    if (!ParseIntRange(lx, 0, 255, n)) return Error(p, lx.error);
    if (static_cast<size_t>(n) >= p.commands.size() || !p.commands[n].defined) {
      if (p.options.check) return Error(p, "command " + std::to_string(n) + " is not defined");
      p.commands.resize(std::max<size_t>(p.commands.size(), n + 1));
    }
    return GenericCommand(p, lx, static_cast<int>(n));
  }
  int cmd = FindCommand(p, word);
  if (cmd < 0) return Error(p, "unknown statement '" + word + "'");
  GenericCommand(p, lx, cmd);
}

// --------------------------------------------------------------- directives

bool ParseScope(Lexer& lx, VarDef& v) {
  if (lx.IsWord("global")) {
    v.scope = 1;
  } else if (lx.IsWord("keep")) {
    v.scope = 3;
  } else if (lx.IsWord("local")) {
    v.scope = 2;
    lx.Next();
    if (!lx.Expect("(")) return false;
    int64_t n;
    if (!ParseIntRange(lx, 0, 0xFFFF, n)) return false;
    v.script = static_cast<uint16_t>(n);
    return lx.Expect(")");
  } else if (lx.cur.kind == Tok::Int) {
    v.scope = static_cast<uint8_t>(lx.cur.i);
  } else {
    return lx.Fail("scope global, keep or local(N) expected");
  }
  lx.Next();
  return true;
}

// Example: "var $5 int global as hp init 10" declares variable 5 as an int, makes "hp" refer to
// it, and sets its initial value to 10. Its type is stored in varTypes before the fields are read.
void VarDirective(Program& p, Lexer& lx) {
  VarDef v;
  v.file = p.file;
  v.line = p.line;
  int64_t n;
  if (lx.cur.kind == Tok::Var) {
    n = lx.cur.i;
    lx.Next();
  } else if (!ParseIntRange(lx, 0, 0xFFFF, n)) {
    return Error(p, lx.error);
  }
  v.number = static_cast<uint32_t>(n);
  if (lx.IsWord("int")) {
    v.type = 1;
  } else if (lx.IsWord("float")) {
    v.type = 2;
  } else if (lx.IsWord("text")) {
    v.type = 3;
  } else if (lx.cur.kind == Tok::Int && !p.options.check) {
    v.type = static_cast<uint8_t>(lx.cur.i);
  } else {
    return Error(p, "type int, float or text expected");
  }
  lx.Next();
  if (!ParseScope(lx, v)) return Error(p, lx.error);
  std::string alias;
  p.varTypes[v.number] = v.type;
  bool initGiven = false;
  while (!lx.AtEnd() && lx.error.empty()) {
    if (lx.cur.kind != Tok::Ident) return Error(p, "unexpected '" + lx.cur.text + "'");
    std::string key = lx.cur.text;
    lx.Next();
    if (key == "group") {
      int64_t g;
      if (!lx.Expect("=") || !ParseIntRange(lx, 0, 255, g)) break;
      v.group = static_cast<uint8_t>(g);
    } else if (key == "dims") {
      while (lx.cur.kind == Tok::Int) {
        v.dims.push_back(static_cast<uint32_t>(lx.cur.i));
        lx.Next();
      }
    } else if (key == "as") {
      if (lx.cur.kind != Tok::Ident) return Error(p, "name expected after 'as'");
      alias = lx.cur.text;
      lx.Next();
      p.varNames[alias] = {v.number, v.type};
    } else if (key == "init") {
      initGiven = true;
      if (v.type == 3) {
        bool fl;
        if (!Expr(p, lx, v.initText, fl)) break;
      } else {
        // An integer init also sets initFloat. A float init sets initInt by truncating toward
        // zero, so 2.9 gives 2.
        bool neg = lx.Accept("-");
        if (lx.cur.kind == Tok::Int) {
          v.initInt = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(lx.cur.i)) : lx.cur.i;
          v.initFloat = static_cast<double>(v.initInt);
        } else if (lx.cur.kind == Tok::Float) {
          v.initFloat = neg ? -lx.cur.f : lx.cur.f;
          v.initInt = static_cast<int64_t>(v.initFloat);
        } else {
          return Error(p, "number expected after 'init'");
        }
        lx.Next();
      }
    } else {
      return Error(p, "unknown variable field '" + key + "'");
    }
  }
  if (!lx.error.empty()) return Error(p, lx.error);
  // A text variable with no init still gets an empty text token, so the initial text written to
  // ktv.kbc is never missing.
  if (v.type == 3 && !initGiven) EmitText(v.initText, "");
  // Dimension, group and text-length limits apply only when checks are on.
  if (p.options.check) {
    if (v.dims.size() > 8) return Error(p, "at most 8 dimensions");
    uint64_t count = 1;
    for (uint32_t d : v.dims) {
      if (d < 1) return Error(p, "a dimension must be at least 1");
      count *= d;
      if (count > 4000000) return Error(p, "more than 4000000 elements");
    }
    if (v.group < 1 || v.group > 4) return Error(p, "group must be 1 to 4");
    if (v.initText.size() > 0xFFFF) return Error(p, "initial text too long");
  }
  p.vars.push_back(std::move(v));
}

// Example: "config width=800 extorder=1,2,3 title=\"x\"". An extorder or soundorder list clears
// every slot first, so slots left unlisted become 0; commas between entries are optional.
void ConfigDirective(Program& p, Lexer& lx) {
  while (!lx.AtEnd() && lx.error.empty()) {
    if (lx.cur.kind != Tok::Ident) return Error(p, "name=value expected");
    std::string key = lx.cur.text;
    lx.Next();
    if (!lx.Expect("=")) break;
    if (key == "title") {
      if (lx.cur.kind != Tok::String) return Error(p, "title \"...\" expected");
      p.title = lx.cur.text;
      lx.Next();
      continue;
    }
    if (key == "extorder" || key == "soundorder") {
      uint8_t* dst = key == "extorder" ? p.extOrder : p.soundOrder;
      size_t cap = key == "extorder" ? 8 : 4;
      memset(dst, 0, cap);
      for (size_t i = 0; lx.cur.kind == Tok::Int; ++i) {
        if (i >= cap) return Error(p, "too many entries in " + key);
        dst[i] = static_cast<uint8_t>(lx.cur.i);
        lx.Next();
        lx.Accept(",");
      }
      continue;
    }
    int64_t v;
    if (!ParseInt(lx, v)) break;
    bool found = false;
    for (const CfgField& f : kCfgFields) {
      if (key == f.name) {
        p.cfg[f.index] = static_cast<uint32_t>(v);
        found = true;
      }
    }
    if (!found) return Error(p, "unknown config field '" + key + "'");
  }
  if (!lx.error.empty()) Error(p, lx.error);
}

std::string EngineName(std::string name) {
  if (name.find('\\') == std::string::npos && name.find('/') == std::string::npos) name = "ktbin\\" + name;
  std::replace(name.begin(), name.end(), '/', '\\');
  return SjisAsciiLower(name);
}

// Patches are only recorded here; ApplyPatches runs them after every file has been written. For
// patch8, patch16 and patch32 the value is stored in 1, 2 or 4 little-endian bytes, so patch16 0
// 0x1234 writes 34 12 at offset 0.
void PatchDirective(Program& p, Lexer& lx, const std::string& word) {
  Patch pt;
  pt.srcFile = p.file;
  pt.line = p.line;
  if (lx.cur.kind != Tok::String && lx.cur.kind != Tok::Ident) return Error(p, "file name expected");
  pt.file = lx.cur.text;
  lx.Next();
  while (lx.Accept(".")) {  // ktt.kbc written without quotes
    if (lx.cur.kind != Tok::Ident) return Error(p, "file name expected");
    pt.file += "." + lx.cur.text;
    lx.Next();
  }
  pt.file = EngineName(pt.file);
  int64_t v = 0;
  if (word == "drop") {
    pt.kind = Patch::Drop;
  } else if (word == "truncate") {
    pt.kind = Patch::Truncate;
    if (!ParseIntRange(lx, 0, INT32_MAX, v)) return Error(p, lx.error);
    pt.offset = static_cast<uint64_t>(v);
  } else if (word == "rawfile") {
    pt.kind = Patch::RawFile;
    if (!HexBytes(lx, pt.bytes, "")) return Error(p, lx.error);
  } else {
    pt.kind = Patch::Bytes;
    if (!ParseIntRange(lx, 0, INT32_MAX, v)) return Error(p, lx.error);
    pt.offset = static_cast<uint64_t>(v);
    if (word == "patch32" || word == "patch16" || word == "patch8") {
      int64_t x;
      if (!ParseInt(lx, x)) return Error(p, lx.error);
      int n = word == "patch32" ? 4 : word == "patch16" ? 2 : 1;
      for (int i = 0; i < n; ++i) pt.bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
    } else if (!HexBytes(lx, pt.bytes, "")) {
      return Error(p, lx.error);
    }
  }
  p.patches.push_back(std::move(pt));
}

// Handles one directive line and leaves any lexer error for the caller to report.
void Directive(Program& p, Lexer& lx, const std::string& word) {
  if (word == "var") return VarDirective(p, lx);
  if (word == "alias") {
    if (lx.cur.kind != Tok::Ident) return Error(p, "alias NAME $N [int|float|text] expected");
    std::string name = lx.cur.text;
    lx.Next();
    if (lx.cur.kind != Tok::Var) return Error(p, "$N expected");
    uint32_t n = static_cast<uint32_t>(lx.cur.i);
    lx.Next();
    uint8_t type = 1;
    if (lx.IsWord("float")) type = 2;
    if (lx.IsWord("text")) type = 3;
    // Consumes the optional type word, which the checks just above have already read.
    if (!lx.AtEnd()) lx.Next();
    p.varNames[name] = {n, type};
    p.varTypes[n] = type;
    return;
  }
  // n= replaces the variable count that WriteKtt would otherwise compute.
  if (word == "ktt") {
    while (!lx.AtEnd()) {
      std::string key;
      int64_t v;
      if (!ParseKeyInt(lx, key, v)) return Error(p, lx.error);
      if (key == "n") {
        p.kttN = static_cast<uint32_t>(v);
      } else if (key == "value") {
        p.kttValue = static_cast<uint32_t>(v);
      } else if (key == "version") {
        p.kttVersion = static_cast<uint32_t>(v);
      } else {
        return Error(p, "unknown ktt field '" + key + "'");
      }
    }
    return;
  }
  if (word == "config") return ConfigDirective(p, lx);
  if (word == "noconfig") {
    p.writeConfig = false;
    return;
  }
  if (word == "errtext") {
    int64_t n;
    if (!ParseIntRange(lx, 0, UINT32_MAX, n)) return Error(p, lx.error);
    if (lx.cur.kind != Tok::String) return Error(p, "text expected");
    p.errTexts.push_back({static_cast<uint32_t>(n), lx.cur.text});
    return;
  }
  if (word == "errno") {
    int64_t n;
    if (!ParseIntRange(lx, 0, 36, n)) return Error(p, lx.error);
    if (lx.cur.kind != Tok::String) return Error(p, "text expected");
    p.errnoTexts[n] = lx.cur.text;
    return;
  }
  if (word == "keymap") {
    if (lx.IsWord("identity")) {
      for (int i = 0; i < 256; ++i) p.keyMap[i] = static_cast<uint8_t>(i);
      return;
    }
    int64_t i, v;
    if (!ParseIntRange(lx, 0, 255, i) || !ParseIntRange(lx, 0, 255, v)) return Error(p, lx.error);
    p.keyMap[i] = static_cast<uint8_t>(v);
    return;
  }
  // TokenStart is where the token after "command" begins, so ParseCommandLine rereads the line
  // starting with the command number.
  if (word == "command") {
    std::string error;
    if (!ParseCommandLine(lx.s.substr(lx.TokenStart), p.commands, error)) Error(p, error);
    return;
  }
  // "commands none" empties the table so that the "command" lines after it define every number
  // from scratch, as the dump output does.
  if (word == "commands") {
    if (lx.IsWord("none")) p.commands.clear();
    return;
  }
  if (word == "key") {
    int64_t v;
    if (!ParseIntRange(lx, 0, UINT32_MAX, v)) return Error(p, lx.error);
    p.options.scriptKey = static_cast<uint32_t>(v);
    return;
  }
  if (word == "option") {
    if (lx.IsWord("nocheck")) {
      p.options.check = false;
      return;
    }
    return Error(p, "unknown option");
  }
  if (word == "listentry") {
    int64_t n, info = 0;
    if (!ParseIntRange(lx, 0, UINT32_MAX, n)) return Error(p, lx.error);
    if (lx.cur.kind != Tok::String) return Error(p, "name expected");
    std::string name = lx.cur.text;
    lx.Next();
    std::string key;
    if (!lx.AtEnd() && !ParseKeyInt(lx, key, info)) return Error(p, lx.error);
    p.listEntries.push_back({static_cast<uint32_t>(n), name, static_cast<uint32_t>(info)});
    return;
  }
  if (word == "rawlabel") {
    Label l;
    if (lx.cur.kind != Tok::Ident && lx.cur.kind != Tok::String) return Error(p, "label name expected");
    l.name = lx.cur.text;
    lx.Next();
    while (!lx.AtEnd()) {
      std::string key;
      int64_t v;
      if (!ParseKeyInt(lx, key, v)) return Error(p, lx.error);
      uint32_t u = static_cast<uint32_t>(v);
      if (key == "script") {
        l.script = u;
      } else if (key == "index") {
        l.instruction = u;
      } else if (key == "block") {
        l.blockDepth = u;
      } else if (key == "loop") {
        l.loopDepth = u;
      } else {
        return Error(p, "unknown label field '" + key + "'");
      }
    }
    l.file = p.file;
    l.line = p.line;
    p.labels.push_back(l);
    return;
  }
  if (word == "patch" || word == "patch8" || word == "patch16" || word == "patch32" || word == "truncate" ||
      word == "rawfile" || word == "drop") {
    return PatchDirective(p, lx, word);
  }
  // The script's name defaults to the current source file's name. Its list entry is added at this
  // point, so scripts and listentry lines keep their source order.
  if (word == "script") {
    Script s;
    int64_t n;
    if (!ParseIntRange(lx, 0, 0xFFFF, n)) return Error(p, lx.error);
    s.number = static_cast<uint32_t>(n);
    s.name = p.file;
    if (lx.cur.kind == Tok::String) {
      s.name = lx.cur.text;
      lx.Next();
    }
    while (!lx.AtEnd()) {
      std::string key;
      int64_t v;
      if (!ParseKeyInt(lx, key, v)) return Error(p, lx.error);
      if (key != "info") return Error(p, "unknown script field '" + key + "'");
      s.info = static_cast<uint32_t>(v);
    }
    for (const Script& o : p.scripts) {
      if (o.number == s.number && p.options.check) return Error(p, "script " + std::to_string(n) + " defined twice");
    }
    s.file = p.file;
    s.line = p.line;
    p.listEntries.push_back({s.number, s.name, s.info});
    p.scripts.push_back(std::move(s));
    // The Script was copied into the vector, so current must point at the vector's element rather
    // than at the local s.
    p.current = &p.scripts.back();
    return;
  }
}

// Directive words are matched before statements and command names, so a command named like a
// directive cannot be used by name.
bool IsDirective(const std::string& w) {
  static const std::set<std::string> kWords = {
      "var",    "alias",  "ktt",      "config",   "noconfig", "errtext", "errno",    "keymap",
      "command", "commands", "key",   "option",   "listentry", "rawlabel", "patch", "patch8",
      "patch16", "patch32", "truncate", "rawfile", "drop",     "script"};
  return kWords.count(w) > 0;
}

// Closes a script: every block and loop must be closed.
void CloseScript(Program& p) {
  if (!p.current) return;
  if (!p.current->open.empty() && p.options.check) {
    p.line = static_cast<uint32_t>(p.current->instrs[p.current->open.back().opener].line);
    Error(p, p.current->open.back().kind == 'i' ? "'if' without 'end'" : "'loop' without 'endloop'");
  }
  p.current = nullptr;
}

// ---------------------------------------------------------------- writers --

std::vector<uint8_t> Header(uint32_t tag, uint32_t a, uint32_t n, uint32_t b) {
  std::vector<uint8_t> v;
  Put32(v, tag);
  Put32(v, a);
  Put32(v, n);
  Put32(v, b);
  return v;
}

constexpr uint32_t kTag = 0x3043424Bu;  // "KBC0"

// Layout: a header with the command count; then for each command its name and a NUL, an
// argument-count byte, and for each argument its name, a NUL, a kind byte and a range byte; then
// 37 NUL-terminated errno texts; then the 256-byte key map.
std::vector<uint8_t> WriteKtc(const Program& p) {
  std::vector<uint8_t> v = Header(kTag, 0, static_cast<uint32_t>(p.commands.size()), 0);
  for (const CmdDef& c : p.commands) {
    PutBytes(v, c.name);
    Put8(v, 0);
    Put8(v, static_cast<uint32_t>(c.args.size()));
    for (const ArgDef& a : c.args) {
      PutBytes(v, a.name);
      Put8(v, 0);
      Put8(v, a.kind);
      Put8(v, a.range);
    }
  }
  for (const std::string& e : p.errnoTexts) {
    PutBytes(v, e);
    Put8(v, 0);
  }
  v.insert(v.end(), p.keyMap, p.keyMap + 256);
  return v;
}

// The count is at least 999 and is raised to the largest variable number seen, so variables 5 and
// 1200 give 1200. A non-negative kttN replaces it.
std::vector<uint8_t> WriteKtt(const Program& p) {
  uint32_t n = 999;
  for (const auto& [num, type] : p.varTypes) n = std::max(n, num);
  for (const VarDef& d : p.vars) n = std::max(n, d.number);
  if (p.kttN >= 0) n = static_cast<uint32_t>(p.kttN);
  std::vector<uint8_t> v;
  Put32(v, kTag);
  Put32(v, p.kttVersion);
  Put32(v, n);
  Put32(v, p.kttValue);
  return v;
}

// resize(12) drops the header's last word, so entries start at offset 12. Each entry is the
// number, the name length, the name without a NUL, 16 zero bytes and info: 28 bytes plus the name.
std::vector<uint8_t> WriteList(const Program& p) {
  std::vector<uint8_t> v = Header(kTag, 0, static_cast<uint32_t>(p.listEntries.size()), 0);
  v.resize(12);
  for (const ListEntry& e : p.listEntries) {
    Put32(v, e.number);
    Put32(v, static_cast<uint32_t>(e.name.size()));
    PutBytes(v, e.name);
    for (int i = 0; i < 16; ++i) Put8(v, 0);
    Put32(v, e.info);
  }
  return v;
}

// A 10-byte header (tag, zero, 16-bit count), then per variable 8 bytes of scope, group, script,
// number, type and dimension count, followed by the dimensions and an init value in the layout its
// type selects.
std::vector<uint8_t> WriteKtv(const Program& p) {
  std::vector<uint8_t> v;
  Put32(v, kTag);
  Put32(v, 0);
  Put16(v, static_cast<uint32_t>(p.vars.size()));
  for (const VarDef& d : p.vars) {
    Put8(v, d.scope);
    Put8(v, d.group);
    Put16(v, d.script);
    Put16(v, d.number);
    Put8(v, d.type);
    Put8(v, static_cast<uint32_t>(d.dims.size()));
    for (uint32_t x : d.dims) Put32(v, x);
    if (d.type == 2) {
      uint64_t bits;
      memcpy(&bits, &d.initFloat, 8);
      Put64(v, bits);
    } else if (d.type == 3) {
      Put16(v, static_cast<uint32_t>(d.initText.size()));
      v.insert(v.end(), d.initText.begin(), d.initText.end());
    } else if (d.type == 1) {
      Put64(v, static_cast<uint64_t>(d.initInt));
    }
  }
  return v;
}

// A stable sort by LabelKey keeps labels with equal keys in definition order. Entry b of the
// 256-entry table is the index of the first label whose key has a top byte of at least b, or the
// label count. With top bytes 0x10, 0x10 and 0x80, entries 0 to 0x10 are 0, entries 0x11 to 0x80
// are 2, and the rest are 3.
std::vector<uint8_t> WriteKtl(const Program& p) {
  std::vector<const Label*> sorted;
  for (const Label& l : p.labels) sorted.push_back(&l);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Label* a, const Label* b) { return LabelKey(a->name) < LabelKey(b->name); });
  std::vector<uint8_t> v;
  Put32(v, kTag);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(sorted.size()));
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t start = static_cast<uint32_t>(sorted.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
      if ((LabelKey(sorted[i]->name) >> 24) >= b) {
        start = static_cast<uint32_t>(i);
        break;
      }
    }
    Put32(v, start);
  }
  // Label entries start at offset 1036. Each is a length byte, the name, then key, instruction,
  // script, block and loop: 12 bytes after the name.
  for (const Label* l : sorted) {
    Put8(v, static_cast<uint32_t>(l->name.size()));
    PutBytes(v, l->name);
    Put32(v, LabelKey(l->name));
    Put32(v, l->instruction);
    Put16(v, l->script);
    Put8(v, l->blockDepth);
    Put8(v, l->loopDepth);
  }
  return v;
}

// A header with the count, then each number followed by its NUL-terminated text.
std::vector<uint8_t> WriteKte(const Program& p) {
  std::vector<uint8_t> v = Header(kTag, 0, static_cast<uint32_t>(p.errTexts.size()), 0);
  for (const auto& [n, text] : p.errTexts) {
    Put32(v, n);
    PutBytes(v, text);
    Put8(v, 0);
  }
  return v;
}

// cfg indexes 3 to 5 are never written; their bytes hold the two order tables. The file is 78
// bytes plus the title.
std::vector<uint8_t> WriteConfig(const Program& p) {
  std::vector<uint8_t> v = Header(kTag, 0, 0, 0);
  uint32_t cfg[16];
  memcpy(cfg, p.cfg, sizeof cfg);
  for (int i = 0; i < 3; ++i) Put32(v, cfg[i]);       // 16 width, 20 height, 24 show
  v.insert(v.end(), p.extOrder, p.extOrder + 8);     // 28
  v.insert(v.end(), p.soundOrder, p.soundOrder + 4); // 36
  for (int i = 6; i <= 13; ++i) Put32(v, cfg[i]);    // 40 .. 68
  Put32(v, 0);                                       // 72
  Put16(v, static_cast<uint32_t>(p.title.size()));   // 76
  PutBytes(v, p.title);                              // 78
  return v;
}

// Four sections: 4 bytes per instruction (command, argument count, operand), 12 bytes per record,
// the data bytes of all records concatenated in order, and 4 bytes per instruction for its line. A
// 32-byte header holds the instruction count and the four section sizes. Each section is passed
// through XorScriptSection on its own after it has been laid out.
std::vector<uint8_t> WriteScript(const Program& p, const Script& s, uint8_t key[4]) {
  std::vector<uint8_t> instrs, args, data, lines;
  for (const Instr& in : s.instrs) {
    Put8(instrs, in.cmd);
    Put8(instrs, in.argcOverride >= 0 ? static_cast<uint32_t>(in.argcOverride) : static_cast<uint32_t>(in.recs.size()));
    Put16(instrs, in.operand);
    for (const Rec& r : in.recs) {
      // Target records take no data and get offset 0; other records get the offset where their
      // bytes were appended, unless that offset was given explicitly.
      uint32_t length = r.length, offset = r.offset;
      if (r.target) {
        offset = 0;
      } else {
        uint32_t at = static_cast<uint32_t>(data.size());
        data.insert(data.end(), r.data.begin(), r.data.end());
        if (!r.explicitLenOff) {
          length = static_cast<uint32_t>(r.data.size());
          offset = at;
        } else if (offset == UINT32_MAX) {
          offset = at;
        }
      }
      Put8(args, r.id);
      Put8(args, r.reserved);
      Put8(args, r.type);
      Put8(args, r.op);
      Put32(args, length);
      Put32(args, offset);
    }
    Put32(lines, in.line);
  }
  (void)p;
  std::vector<uint8_t> v;
  Put32(v, kTag);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(s.instrs.size()));
  Put32(v, static_cast<uint32_t>(instrs.size()));
  Put32(v, static_cast<uint32_t>(args.size()));
  Put32(v, static_cast<uint32_t>(data.size()));
  Put32(v, static_cast<uint32_t>(lines.size()));
  Put32(v, 0);
  for (auto* sec : {&instrs, &args, &data, &lines}) {
    XorScriptSection(sec->data(), sec->size(), key);
    v.insert(v.end(), sec->begin(), sec->end());
  }
  return v;
}

// Runs only when parsing produced no errors: list numbers, the SYSTEM_START label, and constant
// jump targets.
void CheckProgram(Program& p) {
  // Script numbers must run 0 .. n-1 exactly once.
  std::vector<int> seen(p.listEntries.size(), 0);
  for (const ListEntry& e : p.listEntries) {
    // A number that is not below the entry count reports one error and ends the whole check.
    if (e.number >= seen.size()) {
      p.file.clear();
      p.line = 0;
      Error(p, "script numbers must run from 0 to " + std::to_string(p.listEntries.size() - 1) + " (found " +
                   std::to_string(e.number) + ")");
      return;
    }
    ++seen[e.number];
  }
  bool system = false;
  // SYSTEM_START must exist whenever there are scripts, and must sit at block and loop depth zero.
  for (const Label& l : p.labels) {
    if (l.name == "SYSTEM_START") {
      system = true;
      if (l.blockDepth || l.loopDepth) {
        p.file = l.file;
        p.line = l.line;
        Error(p, "SYSTEM_START must lie outside every block and loop");
      }
    }
  }
  if (!p.scripts.empty() && !system) {
    p.file = p.scripts.front().file;
    p.line = 0;
    Error(p, "no label SYSTEM_START");
  }
  // Constant goto and call targets must exist.
  std::set<std::string> names;
  for (const Label& l : p.labels) names.insert(l.name);
  for (const Script& s : p.scripts) {
    for (const Instr& in : s.instrs) {
      if ((in.cmd != 42 && in.cmd != 43) || in.recs.empty()) continue;
      const Rec& r = in.recs[0];
      // A constant name is exactly one 'M' token.
      if (r.data.size() < 5 || r.data[0] != 'M' || Get16(r.data, 1) + 3u != r.data.size()) continue;
      // Drops the opcode, the length and both quote bytes; the loop below then halves the doubled
      // backslashes.
      std::string name(r.data.begin() + 4, r.data.end() - 1);
      std::string plain;
      for (size_t i = 0; i < name.size(); ++i) {
        if (IsSjisLead(name[i]) && i + 1 < name.size()) {
          plain += name[i];
          plain += name[++i];
        } else if (name[i] == '\\' && i + 1 < name.size()) {
          plain += name[++i];
        } else {
          plain += name[i];
        }
      }
      if (!names.count(plain)) {
        p.file = s.file;
        p.line = in.line;
        Error(p, "no label '" + plain + "'");
      }
    }
  }
}

// Runs in directive order. RawFile creates or replaces a file and Drop removes one without
// complaint if it is absent; the other kinds need an existing file. Bytes grows the file with zero
// bytes when the write runs past its end, and Truncate only shortens. The first missing file stops
// the run, and the error reaches the Result because Assemble copies the errors afterwards.
bool ApplyPatches(Program& p, FileSet& files) {
  for (const Patch& pt : p.patches) {
    p.file = pt.srcFile;
    p.line = pt.line;
    switch (pt.kind) {
      case Patch::RawFile:
        files[pt.file] = pt.bytes;
        continue;
      case Patch::Drop:
        files.erase(pt.file);
        continue;
      default:
        break;
    }
    auto it = files.find(pt.file);
    if (it == files.end()) {
      Error(p, "no file '" + pt.file + "' to patch");
      return false;
    }
    if (pt.kind == Patch::Truncate) {
      if (pt.offset < it->second.size()) it->second.resize(pt.offset);
      continue;
    }
    if (it->second.size() < pt.offset + pt.bytes.size()) it->second.resize(pt.offset + pt.bytes.size());
    std::copy(pt.bytes.begin(), pt.bytes.end(), it->second.begin() + static_cast<ptrdiff_t>(pt.offset));
  }
  return true;
}

// Built-in definition lines that are blank or start with '#' are skipped; other errors are
// reported against "commands.ktd". The key map starts as identity, and width, height and show
// default to 640, 480 and 1.
void InitProgram(Program& p, const Options& options) {
  p.options = options;
  std::string_view defs = DefaultCommandDefinitions();
  size_t line = 0;
  while (!defs.empty()) {
    size_t nl = defs.find('\n');
    std::string_view l = defs.substr(0, nl);
    defs = nl == std::string_view::npos ? std::string_view{} : defs.substr(nl + 1);
    ++line;
    size_t first = l.find_first_not_of(" \t");
    if (first == std::string_view::npos || l[first] == '#') continue;
    std::string error;
    if (!ParseCommandLine(l, p.commands, error)) {
      p.file = "commands.ktd";
      p.line = static_cast<uint32_t>(line);
      Error(p, error);
    }
  }
  p.errnoTexts.assign(kErrnoTexts, kErrnoTexts + 37);
  for (int i = 0; i < 256; ++i) p.keyMap[i] = static_cast<uint8_t>(i);
  p.cfg[0] = 640;
  p.cfg[1] = 480;
  p.cfg[2] = 1;
}

// First pass: names declared by "var ... as NAME" and "alias", so that a
// script may use a name declared in a later file.
void CollectNames(Program& p, const std::vector<Source>& sources) {
  for (const Source& src : sources) {
    std::string_view text = src.text;
    while (!text.empty()) {
      size_t nl = text.find('\n');
      std::string_view l = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
      Lexer lx(l);
      if (!lx.IsWord("var") && !lx.IsWord("alias")) continue;
      bool alias = lx.IsWord("alias");
      lx.Next();
      if (alias) {
        if (lx.cur.kind != Tok::Ident) continue;
        std::string name = lx.cur.text;
        lx.Next();
        if (lx.cur.kind != Tok::Var) continue;
        uint32_t n = static_cast<uint32_t>(lx.cur.i);
        lx.Next();
        uint8_t type = lx.IsWord("float") ? 2 : lx.IsWord("text") ? 3 : 1;
        p.varNames[name] = {n, type};
        p.varTypes[n] = type;
        continue;
      }
      uint32_t n;
      if (lx.cur.kind == Tok::Var || lx.cur.kind == Tok::Int) {
        n = static_cast<uint32_t>(lx.cur.i);
      } else {
        continue;
      }
      lx.Next();
      uint8_t type = lx.IsWord("float") ? 2 : lx.IsWord("text") ? 3 : 1;
      p.varTypes[n] = type;
      while (!lx.AtEnd()) {
        if (lx.IsWord("as")) {
          lx.Next();
          if (lx.cur.kind == Tok::Ident) p.varNames[lx.cur.text] = {n, type};
        }
        lx.Next();
      }
    }
  }
}

}  // namespace

std::string_view DefaultCommandDefinitions() { return kCommandDefinitions; }

// One hash serves both the sort order and the bucket table in ktl.kbc, so both must use LabelKey.
uint32_t LabelKey(std::string_view name) { return MurmurHash2(name.data(), name.size()); }

// One line per diagnostic, formatted as "file(line): message".
std::string Result::ErrorText() const {
  std::string out;
  for (const Diagnostic& d : errors) out += d.file + "(" + std::to_string(d.line) + "): " + d.message + "\n";
  return out;
}

// A "script" directive closes the previous script first, and the end of each source closes any
// open one, so a script never continues into the next source. A directive that returns without
// reporting while the lexer holds an error gets that error reported. The command-coverage check
// and CheckProgram run only when there are no errors yet, so they do not add to syntax errors.
Result Assemble(const std::vector<Source>& sources, const Options& options) {
  Program p;
  InitProgram(p, options);
  CollectNames(p, sources);
  for (const Source& src : sources) {
    p.file = src.name;
    p.line = 0;
    std::string_view text = src.text;
    while (!text.empty()) {
      size_t nl = text.find('\n');
      std::string_view l = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
      ++p.line;
      Lexer lx(l);
      if (!lx.error.empty()) {
        Error(p, lx.error);
        continue;
      }
      if (lx.AtEnd()) continue;
      if (lx.cur.kind == Tok::Ident && IsDirective(lx.cur.text)) {
        std::string word = lx.cur.text;
        lx.Next();
        if (word == "script") CloseScript(p);
        size_t before = p.errors.size();
        Directive(p, lx, word);
        if (p.errors.size() == before && !lx.error.empty()) Error(p, lx.error);
        continue;
      }
      if (!p.current) {
        Error(p, "statement outside a script (start one with 'script N')");
        continue;
      }
      Statement(p, lx);
    }
    CloseScript(p);
  }
  Result r;
  if (p.options.check && p.errors.empty()) {
    // With checks on, commands 0 to 120 must all be defined; the loop reports only the first gap.
    if (p.commands.size() < 121) {
      p.file = "commands";
      p.line = 0;
      Error(p, "command definitions must cover numbers 0 to 120");
    }
    for (size_t i = 0; i < p.commands.size() && i < 121; ++i) {
      if (!p.commands[i].defined) {
        Error(p, "command " + std::to_string(i) + " has no definition");
        break;
      }
    }
    CheckProgram(p);
  }
  if (!p.errors.empty()) {
    r.errors = p.errors;
    return r;
  }
  uint8_t key[4];
  MakeScriptKey(p.options.scriptKey, key);
  r.files["ktbin\\kte.kbc"] = WriteKte(p);
  r.files["ktbin\\ktc.kbc"] = WriteKtc(p);
  r.files["ktbin\\ktt.kbc"] = WriteKtt(p);
  r.files["ktbin\\ktt_list.kbc"] = WriteList(p);
  r.files["ktbin\\ktv.kbc"] = WriteKtv(p);
  r.files["ktbin\\ktl.kbc"] = WriteKtl(p);
  if (p.writeConfig) r.files["ktbin\\ktcfg.kbc"] = WriteConfig(p);
  for (const Script& s : p.scripts) {
    char name[32];
    // Script 3 is written as "ktbin\\ktt00003.kbc"; DumpFiles builds the same name to find it.
    snprintf(name, sizeof name, "ktbin\\ktt%05u.kbc", s.number);
    r.files[name] = WriteScript(p, s, key);
  }
  ApplyPatches(p, r.files);
  r.errors = p.errors;
  return r;
}

// Assembles a single text as one source with the given name.
Result AssembleText(std::string_view text, const Options& options, std::string_view name) {
  return Assemble({Source{std::string(name), std::string(text)}}, options);
}

// Compiles without a Program, so names do not resolve and every "$N" is an int. The whole text
// must be used, otherwise the first leftover token is reported.
bool CompileExpression(std::string_view text, std::vector<uint8_t>& out, std::string& error, uint8_t* exprType,
                       bool* isText) {
  Lexer lx(text);
  ExprState st;
  out.clear();
  if (!ParseExpr(lx, out, st, 0) || !lx.AtEnd()) {
    error = lx.error.empty() ? "unexpected '" + lx.cur.text + "'" : lx.error;
    return false;
  }
  if (exprType) *exprType = st.usesFloat ? 2 : 1;
  if (isText) *isText = st.isText;
  return true;
}

// ------------------------------------------------------------ disassembler --

namespace {

// The reverse of the lexer's text escapes: quote and backslash get a backslash, newline and tab
// become \n and \t, other control bytes become \xHH, and double-byte pairs are copied unchanged.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    if (IsSjisLead(c) && i + 1 < s.size()) {
      out += s[i];
      out += s[++i];
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += s[i];
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char b[8];
      snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += s[i];
    }
  }
  return out + "\"";
}

// Writes lowercase pairs separated by spaces, such as "0a ff", which HexBytes reads back.
std::string Hex(std::span<const uint8_t> d) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < d.size(); ++i) {
    snprintf(b, sizeof b, "%02x", d[i]);
    if (i) out += ' ';
    out += b;
  }
  return out;
}

// The postfix tokens of an expression, for a comment beside the bytes.
std::string Tokens(std::span<const uint8_t> e) {
  std::string out;
  size_t i = 0;
  while (i < e.size()) {
    if (i + 3 > e.size()) return out + " <truncated>";
    uint8_t op = e[i];
    uint32_t len = Get16(e, i + 1);
    if (i + 3 + len > e.size()) return out + " <overlong>";
    auto pl = e.subspan(i + 3, len);
    if (!out.empty()) out += ' ';
    char b[64];
    switch (op) {
      case 'B':
      case 'W':
      case 'I':
      case 'L': {
        int64_t v = 0;
        if (len == 1) v = static_cast<int8_t>(pl[0]);
        if (len == 2) v = static_cast<int16_t>(Get16(pl, 0));
        if (len == 4) v = static_cast<int32_t>(Get32(pl, 0));
        if (len == 8) v = static_cast<int64_t>(Get64(pl, 0));
        snprintf(b, sizeof b, "%" PRId64, v);
        out += b;
        break;
      }
      case 'F': {
        double d = 0;
        if (len == 8) {
          uint64_t bits = Get64(pl, 0);
          memcpy(&d, &bits, 8);
        }
        snprintf(b, sizeof b, "%.17g", d);
        out += b;
        break;
      }
      case 'M':
        out += "M" + (len >= 2 ? Quote(std::string(pl.begin() + 1, pl.end() - 1)) : Quote(""));
        break;
      case 'H':
      case 'V':
      case 'v':
        if (len == 3) {
          // A sigil byte, if present, is printed between the letter and the "$".
          snprintf(b, sizeof b, "%c%s$%u", op, pl[0] ? std::string(1, static_cast<char>(pl[0])).c_str() : "",
                   Get16(pl, 1));
          out += b;
          break;
        }
        [[fallthrough]];
      default:
        if (op >= 0x20 && op < 0x7F) {
          out += static_cast<char>(op);
        } else {
          snprintf(b, sizeof b, "<%02x>", op);
          out += b;
        }
        if (len) out += "[" + Hex(pl) + "]";
    }
    i += 3 + len;
  }
  return out;
}

// Prints "commands none" and then one command line per table entry, so reassembly rebuilds the
// table as stored. Empty command and argument names print as "-" and "_", the kind comes from
// "ntr", and the range appears only when it is nonzero. Errno texts and key-map entries appear
// only where they differ from the defaults.
void DumpKtc(std::string& out, std::span<const uint8_t> d) {
  out += "commands none\n";
  uint32_t n = Get32(d, 8);
  size_t at = 16;
  auto str = [&](std::string& s) {
    size_t end = at;
    while (end < d.size() && d[end]) ++end;
    if (end >= d.size()) return false;
    s.assign(d.begin() + at, d.begin() + end);
    at = end + 1;
    return true;
  };
  for (uint32_t i = 0; i < n; ++i) {
    std::string name;
    if (!str(name) || at >= d.size()) return void(out += "// ktc.kbc: truncated\n");
    uint32_t k = d[at++];
    out += "command " + std::to_string(i) + " " + (name.empty() ? "-" : name);
    for (uint32_t a = 0; a < k; ++a) {
      std::string an;
      if (!str(an) || at + 2 > d.size()) return void(out += "\n// ktc.kbc: truncated\n");
      out += " " + (an.empty() ? std::string("_") : an) + ":" + "ntr"[std::min<uint8_t>(d[at], 2)];
      if (d[at + 1]) out += ":" + std::to_string(d[at + 1]);
      at += 2;
    }
    out += "\n";
  }
  for (int e = 0; e < 37; ++e) {
    std::string t;
    if (!str(t)) return void(out += "// ktc.kbc: truncated\n");
    if (t != kErrnoTexts[e]) out += "errno " + std::to_string(e) + " " + Quote(t) + "\n";
  }
  if (at + 256 > d.size()) return void(out += "// ktc.kbc: truncated\n");
  for (int k = 0; k < 256; ++k) {
    if (d[at + k] != k) out += "keymap " + std::to_string(k) + " " + std::to_string(d[at + k]) + "\n";
  }
}

// Rejects a file whose sections do not fit, or whose instruction and line sections are not 4 bytes
// per instruction, or whose record section is not a multiple of 12. Each instruction becomes
// "@line" plus a raw line.
void DumpScript(std::string& out, uint32_t number, std::span<const uint8_t> file, const uint8_t key[4],
                const std::string& name, uint32_t info) {
  out += "script " + std::to_string(number) + " " + Quote(name) + " info=" + std::to_string(info) + "\n";
  if (file.size() < 32) return void(out += "// script file shorter than its header\n");
  uint32_t count = Get32(file, 8);
  uint64_t sizes[4] = {Get32(file, 12), Get32(file, 16), Get32(file, 20), Get32(file, 24)};
  if (32 + sizes[0] + sizes[1] + sizes[2] + sizes[3] > file.size() || sizes[0] != 4ull * count ||
      sizes[3] != 4ull * count || sizes[1] % 12) {
    return void(out += "// script file sections do not fit\n");
  }
  std::vector<uint8_t> sec[4];
  size_t at = 32;
  for (int i = 0; i < 4; ++i) {
    sec[i].assign(file.begin() + at, file.begin() + at + sizes[i]);
    XorScriptSection(sec[i].data(), sec[i].size(), key);
    at += sizes[i];
  }
  size_t rec = 0;
  uint64_t cursor = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t cmd = sec[0][4 * i];
    uint8_t argc = sec[0][4 * i + 1];
    uint16_t operand = Get16(sec[0], 4 * i + 2);
    out += "@line " + std::to_string(Get32(sec[3], 4 * i)) + "\n";
    out += "raw " + std::to_string(cmd) + " operand=" + std::to_string(operand);
    std::string comments;
    // When the records run out before argc is reached, argc is written out so that the reassembled
    // header count still matches.
    for (uint32_t k = 0; k < argc; ++k, ++rec) {
      if (12 * (rec + 1) > sec[1].size()) {
        out += " argc=" + std::to_string(argc);
        break;
      }
      const uint8_t* r = &sec[1][12 * rec];
      uint32_t len = Get32(sec[1], 12 * rec + 4), off = Get32(sec[1], 12 * rec + 8);
      out += " {id=" + std::to_string(r[0]) + " type=" + std::to_string(r[2]) + " op=" + std::to_string(r[3]);
      if (r[1]) out += " res=" + std::to_string(r[1]);
      // These are the command and record positions that Statement fills with TargetRec, so they
      // carry no data.
      bool target = (cmd == 44 && k >= 1) || (cmd == 11 && k == 1) || (cmd == 55 && k == 1) || (cmd == 81 && k == 0);
      // Data bytes are reproduced only when records take the data section in order (offset equal
      // to the running cursor). Otherwise only len and off are printed, and the note at the end
      // records that the data was not reproduced.
      if (!target && off == cursor && static_cast<uint64_t>(off) + len <= sec[2].size()) {
        cursor += len;
        auto e = std::span<const uint8_t>(sec[2]).subspan(off, len);
        out += " len=" + std::to_string(len) + " off=" + std::to_string(off) + " bytes=(" + Hex(e) + ")}";
        comments += "  // " + std::to_string(k) + ": " + (cmd == 108 ? Quote(std::string(e.begin(), e.end())) : Tokens(e));
      } else {
        out += " len=" + std::to_string(len) + " off=" + std::to_string(off) + "}";
      }
    }
    out += comments + "\n";
  }
  if (cursor != sec[2].size()) out += "// argument data not named by the records in order: not reproduced\n";
}

}  // namespace

// Output starts with "option nocheck" and the key so the text reassembles without checks. Labels
// come out as rawlabel lines because the files keep no label statements, and scripts come last, in
// list order.
std::string DumpFiles(const FileSet& files, uint32_t scriptKey) {
  std::string out = "// disassembled by ktasm\noption nocheck\n";
  char b[64];
  snprintf(b, sizeof b, "key 0x%08x\n", scriptKey);
  out += b;
  uint8_t key[4];
  MakeScriptKey(scriptKey, key);
  auto get = [&](const char* n) -> std::span<const uint8_t> {
    auto it = files.find(n);
    if (it == files.end()) return {};
    return it->second;
  };
  if (auto d = get("ktbin\\ktc.kbc"); !d.empty()) DumpKtc(out, d);
  if (auto d = get("ktbin\\ktt.kbc"); !d.empty()) {
    out += "ktt version=" + std::to_string(Get32(d, 4)) + " n=" + std::to_string(Get32(d, 8)) +
           " value=" + std::to_string(Get32(d, 12)) + "\n";
  }
  if (auto d = get("ktbin\\kte.kbc"); !d.empty()) {
    uint32_t n = Get32(d, 8);
    size_t at = 16;
    for (uint32_t i = 0; i < n && at + 4 < d.size(); ++i) {
      uint32_t num = Get32(d, at);
      at += 4;
      size_t end = at;
      while (end < d.size() && d[end]) ++end;
      out += "errtext " + std::to_string(num) + " " + Quote(std::string(d.begin() + at, d.begin() + end)) + "\n";
      at = end + 1;
    }
  }
  if (auto d = get("ktbin\\ktcfg.kbc"); d.size() >= 78) {
    out += "config";
    for (const CfgField& f : kCfgFields) {
      // Reverses WriteConfig's layout: indexes 0 to 2 sit at 16 + 4 * index and indexes 6 to 13 at
      // 40 + 4 * (index - 6).
      uint32_t off = f.index < 3 ? 16 + 4 * f.index : 40 + 4 * (f.index - 6);
      out += std::string(" ") + f.name + "=" + std::to_string(Get32(d, off));
    }
    out += " extorder=";
    for (int i = 0; i < 8; ++i) out += (i ? "," : "") + std::to_string(d[28 + i]);
    out += " soundorder=";
    for (int i = 0; i < 4; ++i) out += (i ? "," : "") + std::to_string(d[36 + i]);
    uint16_t tl = Get16(d, 76);
    out += " title=" + Quote(std::string(d.begin() + 78, d.begin() + std::min<size_t>(d.size(), 78 + tl))) + "\n";
  } else {
    out += "noconfig\n";
  }
  // An unknown type stops the walk, because the length of its init value cannot be known.
  if (auto d = get("ktbin\\ktv.kbc"); d.size() >= 10) {
    uint16_t n = Get16(d, 8);
    size_t at = 10;
    for (uint32_t i = 0; i < n; ++i) {
      if (at + 8 > d.size()) {
        out += "// ktv.kbc: truncated\n";
        break;
      }
      uint8_t scope = d[at], group = d[at + 1], type = d[at + 6], dn = d[at + 7];
      uint16_t script = Get16(d, at + 2), num = Get16(d, at + 4);
      at += 8;
      out += "var " + std::to_string(num) + " " +
             (type == 1 ? "int" : type == 2 ? "float" : type == 3 ? "text" : std::to_string(type)) + " " +
             (scope == 1 ? "global" : scope == 3 ? "keep" : scope == 2 ? "local(" + std::to_string(script) + ")"
                                                                     : std::to_string(scope)) +
             " group=" + std::to_string(group);
      if (dn) {
        out += " dims";
        for (uint32_t k = 0; k < dn && at + 4 <= d.size(); ++k, at += 4) out += " " + std::to_string(Get32(d, at));
      }
      if (type == 1 && at + 8 <= d.size()) {
        snprintf(b, sizeof b, " init %" PRId64, static_cast<int64_t>(Get64(d, at)));
        out += b;
        at += 8;
      } else if (type == 2 && at + 8 <= d.size()) {
        uint64_t bits = Get64(d, at);
        double v;
        memcpy(&v, &bits, 8);
        snprintf(b, sizeof b, " init %.17g", v);
        std::string s = b;
        // ".0" is added so the value lexes as a Float (3 becomes "3.0"); text that already has
        // '.', an exponent, or an 'n' (as in inf or nan) is left as printed.
        if (s.find_first_of(".en") == std::string::npos) s += ".0";
        out += s;
        at += 8;
      } else if (type == 3 && at + 2 <= d.size()) {
        uint16_t l = Get16(d, at);
        at += 2;
        if (at + l > d.size()) break;
        out += " init bytes(" + Hex(d.subspan(at, l)) + ")  // " + Tokens(d.subspan(at, l));
        at += l;
      } else if (type < 1 || type > 3) {
        out += "  // unknown type: the rest of ktv.kbc cannot be walked\n";
        break;
      }
      out += "\n";
    }
  }
  // 1036 is the 12-byte header plus the 256 four-byte bucket entries, which are skipped because
  // WriteKtl rebuilds them.
  if (auto d = get("ktbin\\ktl.kbc"); d.size() >= 1036) {
    uint32_t n = Get32(d, 8);
    size_t at = 1036;
    for (uint32_t i = 0; i < n; ++i) {
      if (at >= d.size() || at + 1 + d[at] + 12 > d.size()) {
        out += "// ktl.kbc: truncated\n";
        break;
      }
      uint8_t l = d[at];
      std::string name(d.begin() + at + 1, d.begin() + at + 1 + l);
      at += 1 + l;
      out += "rawlabel " + Quote(name) + " script=" + std::to_string(Get16(d, at + 8)) +
             " index=" + std::to_string(Get32(d, at + 4)) + " block=" + std::to_string(d[at + 10]) +
             " loop=" + std::to_string(d[at + 11]) + "\n";
      at += 12;
    }
  }
  // The first entry for a number that has a script file is dumped as that script; repeated
  // entries, and entries without a file, become listentry lines.
  if (auto d = get("ktbin\\ktt_list.kbc"); d.size() >= 12) {
    uint32_t n = Get32(d, 8);
    size_t at = 12;
    std::set<uint32_t> done;
    for (uint32_t i = 0; i < n; ++i) {
      if (at + 8 > d.size()) break;
      uint32_t num = Get32(d, at), l = Get32(d, at + 4);
      if (at + 28ull + l > d.size()) break;
      std::string name(d.begin() + at + 8, d.begin() + at + 8 + l);
      uint32_t info = Get32(d, at + 24 + l);
      at += 28 + l;
      char fn[32];
      snprintf(fn, sizeof fn, "ktbin\\ktt%05u.kbc", num);
      auto it = files.find(fn);
      if (it != files.end() && !done.count(num)) {
        done.insert(num);
        DumpScript(out, num, it->second, key, name, info);
      } else {
        out += "listentry " + std::to_string(num) + " " + Quote(name) + " info=" + std::to_string(info) + "\n";
      }
    }
  }
  return out;
}

}  // namespace ktasm
