// The assembler's shared vocabulary: the tokeniser, the program being built
// (scripts, labels, variables, commands) and the calls between its parts.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ktasm/ktasm.h"

namespace ktasm {

// ---------------------------------------------------------------- bytes ----

inline void Put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void Put64(std::vector<uint8_t>& v, uint64_t x) {
  for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
inline void PutBytes(std::vector<uint8_t>& v, std::string_view s) { v.insert(v.end(), s.begin(), s.end()); }

// Little-endian reads; 0 past the end.
inline uint32_t Get32(std::span<const uint8_t> d, size_t at) {
  if (at + 4 > d.size()) return 0;
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (static_cast<uint32_t>(d[at + 3]) << 24);
}
inline uint16_t Get16(std::span<const uint8_t> d, size_t at) {
  if (at + 2 > d.size()) return 0;
  return static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
}
inline uint64_t Get64(std::span<const uint8_t> d, size_t at) {
  return Get32(d, at) | (static_cast<uint64_t>(Get32(d, at + 4)) << 32);
}

// ---------------------------------------------------------------- lexer ----

enum class Tok { End, Ident, Int, Float, String, Var, Punct };

struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, punctuation, or string bytes
  int64_t i = 0;     // Int value, Var number
  double f = 0;
};

// Tokenises one line. After the first error the lexer stays at the end:
// `cur` is End from then on and Next() reads nothing more, so a loop that
// runs while More() ends at an error as it ends at the end of the line.
struct Lexer {
  std::string_view s;
  size_t pos = 0;
  std::string error;
  Token cur;
  // Where the current token starts (for directives that take the rest of
  // the line as free text).
  size_t TokenStart = 0;

  explicit Lexer(std::string_view line) : s(line) { Next(); }

  bool Fail(const std::string& m);
  void Next();

  bool Is(const char* p) const { return cur.kind == Tok::Punct && cur.text == p; }
  bool IsWord(const char* w) const { return cur.kind == Tok::Ident && cur.text == w; }
  // The line ended without an error.
  bool AtEnd() const { return cur.kind == Tok::End && error.empty(); }
  // A token is left to read: false at the end of the line and after an error.
  bool More() const { return cur.kind != Tok::End; }
  bool Accept(const char* p) {
    if (!Is(p)) return false;
    Next();
    return true;
  }
  bool Expect(const char* p) {
    if (Accept(p)) return true;
    return Fail(std::string("expected '") + p + "'");
  }

 private:
  void SkipSpace();
};

// Numbers written as tokens: an integer with an optional '-', one within
// [lo, hi], and "key=integer".
bool ParseInt(Lexer& lx, int64_t& v);
bool ParseIntRange(Lexer& lx, int64_t lo, int64_t hi, int64_t& v);
bool ParseKeyInt(Lexer& lx, std::string& key, int64_t& v);

// ------------------------------------------------------ command table ------

struct ArgDef {
  std::string name;
  uint8_t kind = 0;
  uint8_t range = 0;
};

struct CmdDef {
  bool defined = false;
  std::string name;
  std::vector<ArgDef> args;
};

// ------------------------------------------------------------- program ------

struct VarDef {
  uint32_t number = 0;
  uint8_t type = 1;   // 1 int, 2 double, 3 text (any byte in nocheck mode)
  uint8_t scope = 1;  // 1 global, 2 local, 3 kept
  uint8_t group = 1;
  uint16_t script = 0;
  std::vector<uint32_t> dims;
  int64_t initInt = 0;
  double initFloat = 0;
  std::vector<uint8_t> initText;  // compiled text expression
  std::string file;
  uint32_t line = 0;
};

struct Rec {
  uint8_t id = 0;
  uint8_t reserved = 0;
  uint8_t type = 1;
  uint8_t op = 0;
  bool target = false;    // length holds a jump target (or a raw value), no data
  bool explicitLenOff = false;
  uint32_t length = 0;
  uint32_t offset = 0;
  std::vector<uint8_t> data;  // expression bytes or literal text
};

struct Instr {
  uint8_t cmd = 0;
  uint16_t operand = 0;
  int argcOverride = -1;
  uint32_t line = 0;
  std::vector<Rec> recs;
};

struct OpenBlock {
  char kind;             // 'i' conditional, 'l' loop
  size_t opener;         // instruction that opened it
  long pendingFalse;     // instruction whose record 1 gets the next branch's index
  bool hadElse;
};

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

struct Patch {
  enum Kind { Bytes, Truncate, RawFile, Drop } kind;
  std::string file;
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  std::string srcFile;
  uint32_t line = 0;
};

struct VarName {
  uint32_t number;
  uint8_t type;
};

struct Program {
  Options options;
  std::vector<CmdDef> commands;
  std::vector<std::string> errnoTexts;
  uint8_t keyMap[256];
  uint32_t kttVersion = 555;
  int64_t kttN = -1;  // -1: computed
  uint32_t kttValue = 0;
  std::vector<std::pair<uint32_t, std::string>> errTexts;  // the game's own (errtext)
  bool defaultErrTexts = true;  // "errtexts none" writes only the game's
  std::vector<VarDef> vars;
  std::map<std::string, VarName> varNames;
  std::map<uint32_t, uint8_t> varTypes;
  std::vector<Script> scripts;
  std::vector<ListEntry> listEntries;  // in file order: scripts and raw entries
  std::vector<Label> labels;
  std::vector<Patch> patches;
  // ktcfg.kbc
  uint32_t cfg[16] = {};
  uint8_t extOrder[8] = {1, 2, 3, 4, 5, 6, 0, 0};
  uint8_t soundOrder[4] = {1, 2, 0, 0};
  std::string title = "kestrel";
  bool writeConfig = true;

  std::vector<Diagnostic> errors;
  std::vector<Diagnostic> warnings;
  std::string file;
  uint32_t line = 0;
  Script* current = nullptr;
  uint32_t pendingLine = 0;  // from "@line N"
};

inline void Error(Program& p, const std::string& message) { p.errors.push_back({p.file, p.line, message}); }
inline void Warn(Program& p, const std::string& message) { p.warnings.push_back({p.file, p.line, message}); }

// Config fields by name: index into cfg[] (byte offset 16 + 4 * index).
struct CfgField {
  const char* name;
  int index;
};
extern const CfgField kCfgFields[11];
// The C library's texts for errno values 0 to 36, ktc.kbc's defaults.
extern const char* const kErrnoTexts[37];

// ---------------------------------------------------------- expressions -----

struct ExprState {
  Program* program = nullptr;  // null: only $N variables, all integer
  bool usesFloat = false;
  bool isText = false;  // the last compiled (sub)expression gives a text
  int depth = 0;        // primaries open inside each other: (, signs, subscripts
};

// Parentheses, signs and subscripts nest at most this deep, so a runaway
// line ends with an error instead of overflowing the stack.
constexpr int kMaxExprDepth = 256;

void EmitToken(std::vector<uint8_t>& out, uint8_t opcode, std::span<const uint8_t> payload);
void EmitInt(std::vector<uint8_t>& out, int64_t v);
void EmitFloat(std::vector<uint8_t>& out, double v);
void EmitText(std::vector<uint8_t>& out, std::string_view text);
// Hexadecimal bytes up to the closing punctuation (empty: the end of the line).
bool HexBytes(Lexer& lx, std::vector<uint8_t>& out, const char* close);
bool ParseVarName(Lexer& lx, ExprState& st, uint32_t& number, uint8_t& type);
bool IsVarStart(const Lexer& lx, const ExprState& st);
bool ParseVariable(Lexer& lx, std::vector<uint8_t>& out, ExprState& st, uint8_t sigil, bool whole);
bool ParseExpr(Lexer& lx, std::vector<uint8_t>& out, ExprState& st, int minPrec);
// Compiles one expression of the program; usesFloat says whether it uses
// double arithmetic.
bool Expr(Program& p, Lexer& lx, std::vector<uint8_t>& out, bool& usesFloat, bool* isText = nullptr);

// ------------------------------------------------ statements and blocks -----

// One statement inside a script (the lexer stands on its first token).
void Statement(Program& p, Lexer& lx);
// Ends the current script: every block and loop must be closed.
void CloseScript(Program& p);

// ------------------------------------------------------------ directives ----

bool IsDirective(const std::string& w);
// One directive; the lexer stands after its word.
void Directive(Program& p, Lexer& lx, const std::string& word);
// Parses one command-definition line "NUMBER NAME ARG ..." into defs.
bool ParseCommandLine(std::string_view line, std::vector<CmdDef>& defs, std::string& error);

// ------------------------------------------------------------- encoding -----

// The checks that need the whole program (script numbers, SYSTEM_START,
// constant jump targets).
void CheckProgram(Program& p);
// Every compiled file of the program, then the raw-mode patches.
void WriteProgramFiles(Program& p, FileSet& files);

// ----------------------------------------------------------- error texts ----

struct DefaultErrorText {
  uint32_t number;
  const char* text;  // CP932
};
// A text for every error number the program reports beyond its built-in
// ones, written into kte.kbc unless the game gives its own.
std::span<const DefaultErrorText> DefaultErrorTexts();

}  // namespace ktasm
