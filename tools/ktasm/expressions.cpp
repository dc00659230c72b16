// Expressions: infix source compiled into the engine's postfix byte code
// (literals, variables and elements, references, operators by precedence).
#include <cctype>
#include <cstring>
#include <set>

#include "platform/text.h"
#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

// A token is the opcode, a 16-bit payload length and the payload, which is the shape Tokens in the
// dumper walks.
void EmitToken(std::vector<uint8_t>& out, uint8_t opcode, std::span<const uint8_t> payload) {
  Put8(out, opcode);
  Put16(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Uses the smallest signed width that holds the value: 100 gives 'B', 300 'W', 70000 'I', 2^40
// 'L'.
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
  // Only single bytes are collected, so the second byte of a pair never rules out a quote.
  std::set<uint8_t> used;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsSjisLead(text[i]) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    used.insert(static_cast<uint8_t>(text[i]));
  }
  // The first candidate absent from the text becomes the quote. If all ten occur, '"' is used.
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

// Hexadecimal bytes written as pairs, spaces allowed, up to the closing
// punctuation.
bool HexBytes(Lexer& lx, std::vector<uint8_t>& out, const char* close) {
  std::string digits;
  // An empty close runs to the end of the line.
  while (*close ? !lx.Is(close) : lx.cur.kind != Tok::End) {
    if (lx.cur.kind == Tok::End) return lx.Fail("unterminated byte list");
    // Token texts are joined, and an Int token with no text contributes its decimal value.
    // Example: "12 ab" joins to "12ab", giving 0x12 0xab.
    digits += lx.cur.text.empty() && lx.cur.kind == Tok::Int ? std::to_string(lx.cur.i) : lx.cur.text;
    lx.Next();
  }
  // The closing punctuation is consumed. An empty close leaves the end of line in place.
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
  // $N takes its type from varTypes and defaults to 1. A name takes number and type from varNames.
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

// Looks at the current token only and consumes nothing.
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
  // The 3-byte payload is the sigil and the 16-bit variable number.
  Put8(pl, sigil);
  Put16(pl, number);
  // Only a float variable without a sigil makes the expression float.
  if (type == 2 && sigil == 0) st.usesFloat = true;
  // The whole-variable form takes no brackets.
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
  // a[1][2] and a[1, 2] give the same bytes: 'V', the index expressions, then ')'.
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

namespace {

// Counts one primary open inside another for as long as it is parsed.
struct DepthGuard {
  // Raised on entry and lowered by the destructor on every return path, so depth always matches
  // the current nesting.
  ExprState& st;
  explicit DepthGuard(ExprState& s) : st(s) { ++st.depth; }
  ~DepthGuard() { --st.depth; }
};

bool ParsePrimary(Lexer& lx, std::vector<uint8_t>& out, ExprState& st) {
  const Token t = lx.cur;
  if (!lx.error.empty()) return false;
  DepthGuard guard(st);
  // Caps recursion, since each primary and nested expression recurses.
  if (st.depth > kMaxExprDepth) return lx.Fail("expression nested too deeply");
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
      if (name == "bytes") {
        if (!lx.Expect("(")) return false;
        if (!HexBytes(lx, out, ")")) return false;
        st.isText = false;
        return true;
      }
      if (name == "str" || name == "num") {
        if (!lx.Expect("(")) return false;
        if (!ParseExpr(lx, out, st, 0)) return false;
        if (!lx.Expect(")")) return false;
        EmitToken(out, name == "str" ? 's' : 'i', {});
        st.isText = name == "str";
        return true;
      }
      return lx.Fail("unknown variable '" + name + "' (declare it with var ... as " + name + ")");
    }
    case Tok::Punct:
      if (t.text == "(") {
        lx.Next();
        if (!ParseExpr(lx, out, st, 0)) return false;
        return lx.Expect(")");
      }
      if (t.text == "-") {
        lx.Next();
        // A negative literal is one token.
        if (lx.cur.kind == Tok::Int) {
          // Negation is done unsigned, so the most negative value wraps instead of overflowing.
          // "-5" emits B -5 directly.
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
        // Any other operand is compiled first and then negated with 'R'.
        if (!ParsePrimary(lx, out, st)) return false;
        EmitToken(out, 'R', {});
        st.isText = false;
        return true;
      }
      if (t.text == "+") {
        lx.Next();
        return ParsePrimary(lx, out, st);
      }
      // '@' takes the whole variable. '`' and '#' become the sigil byte.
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

struct BinOp {
  const char* text;
  int prec;
  uint8_t opcode;
};
// A higher prec binds tighter, and "=" and "==" give the same opcode.
const BinOp kBinOps[] = {{"||", 1, '|'}, {"&&", 2, '&'}, {"|", 3, 'O'}, {"^", 4, '^'}, {"&", 5, 'A'},
                         {"==", 6, '='}, {"=", 6, '='},  {"!=", 6, '!'}, {"<", 7, '<'}, {">", 7, '>'},
                         {"<=", 7, 'S'}, {">=", 7, 'Z'}, {"+", 8, '+'},  {"-", 8, '-'}, {"*", 9, '*'},
                         {"/", 9, '/'},  {"%", 9, '%'}};

}  // namespace

bool ParseExpr(Lexer& lx, std::vector<uint8_t>& out, ExprState& st, int minPrec) {
  if (!ParsePrimary(lx, out, st)) return false;
  while (lx.cur.kind == Tok::Punct) {
    const BinOp* op = nullptr;
    for (const BinOp& b : kBinOps) {
      if (lx.cur.text == b.text) op = &b;
    }
    // The right side is parsed at the operator's own precedence, so equal operators group left.
    // Example: 1-2-3 gives 1 2 - 3 -.
    if (!op || op->prec <= minPrec) break;
    bool leftText = st.isText;
    lx.Next();
    if (!ParseExpr(lx, out, st, op->prec)) return false;
    EmitToken(out, op->opcode, {});
    // The result counts as text only for '+' with a text left operand.
    st.isText = op->opcode == '+' && leftText;
  }
  return lx.error.empty();
}

// Compiles one expression; type 1 or 2 (+2 for text arguments is the
// caller's business).
bool Expr(Program& p, Lexer& lx, std::vector<uint8_t>& out, bool& usesFloat, bool* isText) {
  ExprState st;
  st.program = &p;
  if (!ParseExpr(lx, out, st, 0)) return false;
  usesFloat = st.usesFloat;
  if (isText) *isText = st.isText;
  return true;
}

// With no program, declared names do not resolve; only $N works, typed 1.
bool CompileExpression(std::string_view text, std::vector<uint8_t>& out, std::string& error, uint8_t* exprType,
                       bool* isText) {
  Lexer lx(text);
  ExprState st;
  out.clear();
  // The whole input must be consumed, otherwise the leftover token is reported.
  if (!ParseExpr(lx, out, st, 0) || !lx.AtEnd()) {
    error = lx.error.empty() ? "unexpected '" + lx.cur.text + "'" : lx.error;
    return false;
  }
  // Type is 2 if any float literal or float variable was used, else 1.
  if (exprType) *exprType = st.usesFloat ? 2 : 1;
  if (isText) *isText = st.isText;
  return true;
}

}  // namespace ktasm
