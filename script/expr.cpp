#include "script/expr.h"
#include "script/expr_steps.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/globals.h"
#include "platform/text.h"
#include "script/runner.h"
#include "script/variables.h"

uint32_t g_exprTargetVar = 0;
int64_t g_exprTargetElement = 0;
uint8_t g_exprTargetFlag = 0;
uint8_t g_exprError = 0;
uint8_t g_exprDeclaration = 0;
uint8_t g_exprTargetOnly = 0;
int64_t g_exprSubscripts[EXPR_MAX_SUBSCRIPTS];
uint32_t g_exprSubscriptCount = 0;
bool g_opcodesNormal = false;

OpcodeHandler OpcodeTable[256];

namespace {

constexpr uint32_t ERR_SUBSCRIPT_RANGE = 107010;
constexpr uint32_t ERR_SUBSCRIPT_COUNT = 107020;
constexpr uint32_t ERR_NO_VARIABLE = 108010;
constexpr uint32_t ERR_NOT_A_NUMBER = 108210;
constexpr uint32_t ERR_TEXT_NUMBER_MIX = 160010;
constexpr uint32_t ERR_BAD_OPCODE = 900030;

// A value slot. A number keeps both halves in step (the integer half holds
// the double truncated, the double half the integer converted), so either
// evaluator reads a defined value whatever arithmetic made it.
struct Slot {
  int64_t i;
  double d;
  uint16_t text;  // 0: a number; else the text buffer's number
};

struct OpenRef {
  uint32_t base;
  uint32_t var;
  uint8_t sigil;
};

Slot g_stack[EXPR_STACK_SLOTS];
uint32_t g_sp = 0;
char* g_texts[EXPR_TEXT_BUFFERS + 1];
uint32_t g_nextText = 1;
uint8_t g_mode = EXPR_MODE_INT;
uint32_t g_refDepth = 0;
OpenRef g_refs[EXPR_MAX_OPEN_REFS];
uint8_t g_sigil = 0;
const uint8_t* g_tok = nullptr;  // payload of the current token
uint32_t g_tokLen = 0;
bool g_lastToken = false;        // the current token is the expression's last

inline bool FloatArith() { return (g_mode == EXPR_MODE_FLOAT || g_mode == EXPR_MODE_TEXT_FLOAT) && g_refDepth == 0; }

int32_t Broken() {
  ReportScriptError(ERR_BAD_OPCODE, 1);
  return -1;
}

int32_t Fail(uint32_t number) {
  ReportScriptError(number, 1);
  return -1;
}

Slot* PushSlot() {
  if (g_sp >= EXPR_STACK_SLOTS) return nullptr;
  Slot* s = &g_stack[g_sp++];
  s->text = 0;
  return s;
}

void SetInt(Slot* s, int64_t v) {
  s->text = 0;
  s->i = v;
  s->d = static_cast<double>(v);
}
void SetDouble(Slot* s, double v) {
  s->text = 0;
  s->d = v;
  s->i = TruncToI64(v);
}
// A number in the current arithmetic: an integer, or a double truncated
// toward zero in integer arithmetic.
void SetNumberFromDouble(Slot* s, double v) {
  if (FloatArith()) SetDouble(s, v);
  else SetInt(s, TruncToI64(v));
}

int32_t PushInt(int64_t v) {
  Slot* s = PushSlot();
  if (!s) return Broken();
  SetInt(s, v);
  return 0;
}
int32_t PushDouble(double v) {
  Slot* s = PushSlot();
  if (!s) return Broken();
  SetNumberFromDouble(s, v);
  return 0;
}

// Hands out the next text buffer (allocated on first use, kept for the run).
uint16_t NewTextBuffer() {
  if (g_nextText > EXPR_TEXT_BUFFERS) {
    g_quit.store(1);
    return 0;
  }
  const uint32_t n = g_nextText;
  if (!g_texts[n]) {
    g_texts[n] = static_cast<char*>(malloc(EXPR_TEXT_SIZE));
    if (!g_texts[n]) {
      g_quit.store(1);
      return 0;
    }
  }
  ++g_nextText;
  g_texts[n][0] = 0;
  return static_cast<uint16_t>(n);
}

// Length of a text cut to fit a text buffer, never splitting a double-byte
// character and stopping at the NUL even right after a lead byte.
size_t FitText(const char* s, size_t max) {
  // A text shorter than `max` fits whole: the walk below would stop at its
  // NUL, a lead byte before the NUL counting as one byte.
  const size_t n = strnlen(s, max);
  if (n < max) return n;
  size_t i = 0;
  while (i < max && s[i]) {
    if (IsSjisLead(s[i]) && s[i + 1]) {
      if (i + 2 > max) break;
      i += 2;
    } else {
      ++i;
    }
  }
  return i;
}

int32_t PushText(const char* text) {
  Slot* s = PushSlot();
  if (!s) return Broken();
  const uint16_t t = NewTextBuffer();
  if (!t) return -1;
  const size_t n = text ? FitText(text, EXPR_TEXT_SIZE - 1) : 0;
  if (n) memcpy(g_texts[t], text, n);
  g_texts[t][n] = 0;
  s->i = 0;
  s->d = 0.0;
  s->text = t;
  return 0;
}

// The record of a variable an expression names, or null after 108010. Every
// number must have a record; one of the game's own must also be created.
VariableRecord* CheckedVariable(uint32_t var, bool mustExist) {
  VariableRecord* v = GetVariable(var);
  if (!v || (mustExist && var >= VAR_FIRST_USER && v->type == VAR_TYPE_NONE)) {
    ReportScriptError(ERR_NO_VARIABLE, 1);
    return nullptr;
  }
  return v;
}

// Pushes element `element` of variable `var`, whose record is `v` (with a
// sigil: its reference number).
int32_t PushVariableValue(const VariableRecord* v, uint32_t var, int64_t element, uint8_t sigil) {
  if (sigil) {
    if (var < VAR_FIRST_USER) return PushInt(0);
    const uint64_t ref = (static_cast<uint64_t>(var) << 32) | static_cast<uint32_t>(static_cast<uint64_t>(element));
    Slot* s = PushSlot();
    if (!s) return Broken();
    if (FloatArith()) SetDouble(s, static_cast<double>(static_cast<int64_t>(ref)));
    else SetInt(s, static_cast<int64_t>(ref));
    return 0;
  }
  const uint8_t type = v ? v->type : static_cast<uint8_t>(VAR_TYPE_NONE);
  if (g_exprTargetOnly && g_lastToken && g_refDepth == 0) {
    // The assignment's target: nothing reads the value of the last token,
    // so it is not copied out (a text still takes its buffer, left empty).
    return type == VAR_TYPE_TEXT ? PushText("") : PushInt(0);
  }
  switch (type) {
    case VAR_TYPE_INT: {
      Slot* s = PushSlot();
      if (!s) return Broken();
      const int64_t x = ReadIntElement(v, var, element);
      if (FloatArith()) SetDouble(s, static_cast<double>(x));
      else SetInt(s, x);
      return 0;
    }
    case VAR_TYPE_FLOAT:
      return PushDouble(GetVarElementDouble(var, element));
    case VAR_TYPE_TEXT: {
      const char* t = GetVarElementString(var, element);
      return PushText(t ? t : "");
    }
    default:
      return PushInt(0);
  }
}

bool ReadVariablePayload(uint32_t* var, uint8_t* sigil) {
  if (g_tokLen < 3) return false;
  const uint8_t c = g_tok[0];
  *sigil = c == '`' ? 1 : c == '#' ? 2 : 0;
  *var = static_cast<uint32_t>(g_tok[1]) | (static_cast<uint32_t>(g_tok[2]) << 8);
  return true;
}

// --- opcodes ------------------------------------------------------------------

int32_t OpText() {
  if (g_tokLen < 1) return Broken();
  Slot* s = PushSlot();
  if (!s) return Broken();
  const uint16_t t = NewTextBuffer();
  if (!t) return -1;
  s->i = 0;
  s->d = 0.0;
  s->text = t;
  char* out = g_texts[t];
  const char quote = static_cast<char>(g_tok[0]);
  const char* p = reinterpret_cast<const char*>(g_tok) + 1;
  const char* end = reinterpret_cast<const char*>(g_tok) + g_tokLen;
  size_t n = 0;
  // Up to the closing quote, the end of the payload or a full buffer.
  while (p < end && *p && *p != quote) {
    char c = *p++;
    if (c == '\\' && p < end && *p) {
      const char e = *p;
      if (e == '\\' || e == 'n' || e == 't') {
        c = e == 'n' ? '\n' : e == 't' ? '\t' : '\\';
        ++p;
      } else {
        continue;  // the backslash is dropped; the next byte is taken as usual
      }
    } else if (IsSjisLead(c) && p < end && *p) {
      if (n + 2 > EXPR_TEXT_SIZE - 1) break;
      out[n++] = c;
      out[n++] = *p++;
      continue;
    }
    if (n + 1 > EXPR_TEXT_SIZE - 1) break;
    out[n++] = c;
  }
  out[n] = 0;
  return 0;
}

template <typename T>
int32_t OpIntLiteral() {
  if (g_tokLen < sizeof(T)) return Broken();
  T v;
  memcpy(&v, g_tok, sizeof v);
  Slot* s = PushSlot();
  if (!s) return Broken();
  if (FloatArith()) SetDouble(s, static_cast<double>(v));
  else SetInt(s, static_cast<int64_t>(v));
  return 0;
}

int32_t OpFloatLiteral() {
  if (g_tokLen < 8) return Broken();
  double v;
  memcpy(&v, g_tok, sizeof v);
  return PushDouble(v);
}

int32_t OpVariable() {
  uint32_t var;
  if (!ReadVariablePayload(&var, &g_sigil)) return Broken();
  g_exprTargetVar = var;
  g_exprTargetElement = 0;
  if (g_exprDeclaration && g_refDepth == 0) return CheckedVariable(var, false) ? 0 : -1;
  const VariableRecord* v = CheckedVariable(var, true);
  if (!v) return -1;
  return PushVariableValue(v, var, 0, g_sigil);
}

int32_t OpArrayOpen() {
  uint32_t var;
  if (!ReadVariablePayload(&var, &g_sigil)) return Broken();
  g_exprTargetVar = var;
  g_exprTargetElement = 0;
  if (!CheckedVariable(var, !g_exprDeclaration)) return -1;
  if (g_refDepth >= EXPR_MAX_OPEN_REFS) return Broken();
  g_refs[g_refDepth] = {g_sp, var, g_sigil};
  if (PushInt(0) != 0) return -1;
  ++g_refDepth;
  return 0;
}

int32_t OpWholeVariable() {
  uint32_t var;
  if (!ReadVariablePayload(&var, &g_sigil)) return Broken();
  g_exprTargetVar = var;
  g_exprTargetElement = 0;
  g_exprTargetFlag = 1;
  if (!CheckedVariable(var, true)) return -1;
  return PushInt(0);
}

bool IsReferenceBuiltin(uint32_t var) { return var == 50 || var == 51 || var == 52 || var == 70; }

}  // namespace

// Row-major position of subscripts [from, count) over v's dimensions, after
// checking each against its dimension (unsigned 32-bit, as size - 1). Only
// the checked lower 32 bits of a subscript are used. False, without a
// report, when a subscript is out of range.
bool RowMajorIndex(const VariableRecord* v, uint32_t from, uint32_t count, uint64_t* index) {
  const uint32_t dims = static_cast<uint32_t>(v->dimCount) <= VAR_MAX_DIMS ? static_cast<uint32_t>(v->dimCount) : 0;
  for (uint32_t k = from; k < count && k - from < dims; ++k) {
    const uint32_t size = static_cast<uint32_t>(v->dims[k - from]);
    if (static_cast<uint32_t>(g_exprSubscripts[k]) > size - 1u) return false;
  }
  uint64_t pos = 0;
  for (uint32_t k = 0; k < dims; ++k) {
    const uint64_t sub = from + k < count ? static_cast<uint32_t>(g_exprSubscripts[from + k]) : 0;
    pos = pos * static_cast<uint32_t>(v->dims[k]) + sub;
  }
  *index = pos;
  return true;
}

namespace {

// RowMajorIndex, reporting 107010 for a subscript out of range.
bool RowMajor(const VariableRecord* v, uint32_t from, uint32_t count, uint64_t* index) {
  if (RowMajorIndex(v, from, count, index)) return true;
  ReportScriptError(ERR_SUBSCRIPT_RANGE, 1);
  return false;
}

// The element index of a reference built-in (50, 51, 52, 70): itself a
// reference number, variable in the upper 32 bits.
bool ReferenceIndex(uint32_t count, uint64_t* index) {
  if (count == 0) {
    *index = 0;
    return true;
  }
  const uint64_t r = static_cast<uint64_t>(g_exprSubscripts[0]);
  if (count == 1) {
    *index = r;
    return true;
  }
  const uint32_t target = static_cast<uint32_t>(r >> 32);
  const VariableRecord* v = GetVariable(target);
  const int32_t element = static_cast<int32_t>(static_cast<uint32_t>(r));
  if (count == 2 && (!v || v->dimCount != 1 || !(element < v->dims[0]))) {
    const uint64_t s = static_cast<uint64_t>(g_exprSubscripts[1]);
    *index = ((r & 0xFFFFFFFF00000000ull) | (s & 0xFFFFFFFFull)) + (s & 0xFFFFFFFF00000000ull);
    return true;
  }
  if (!v || static_cast<uint32_t>(v->dimCount) != count - 1) {
    ReportScriptError(ERR_SUBSCRIPT_COUNT, 1);
    return false;
  }
  uint64_t pos;
  if (!RowMajor(v, 1, count, &pos)) return false;
  *index = (static_cast<uint64_t>(target) << 32) + pos;
  return true;
}

int32_t OpArrayClose() {
  if (g_refDepth == 0) return Broken();
  --g_refDepth;
  const OpenRef ref = g_refs[g_refDepth];
  if (g_sp < ref.base + 1) return Broken();  // the subscripts ate the placeholder
  const uint32_t count = g_sp - ref.base - 1;
  if (count > EXPR_MAX_SUBSCRIPTS) return Fail(ERR_SUBSCRIPT_COUNT);
  for (uint32_t k = 0; k < count; ++k) {
    const Slot& s = g_stack[ref.base + 1 + k];
    if (s.text) return Fail(ERR_TEXT_NUMBER_MIX);
    g_exprSubscripts[k] = s.i;
  }
  g_exprSubscriptCount = count;
  g_exprTargetVar = ref.var;
  g_sp = ref.base;
  if (g_exprDeclaration && g_refDepth == 0) return PushInt(0);
  const VariableRecord* v = GetVariable(ref.var);
  if (!v) return Fail(ERR_NO_VARIABLE);
  uint64_t index;
  if (IsReferenceBuiltin(ref.var) ? !ReferenceIndex(count, &index) : !RowMajor(v, 0, count, &index)) return -1;
  g_exprTargetElement = static_cast<int64_t>(index);
  return PushVariableValue(v, ref.var, static_cast<int64_t>(index), ref.sigil);
}

int32_t OpNegate() {
  if (g_sp < 1) return Broken();
  Slot* s = &g_stack[g_sp - 1];
  if (s->text) return Fail(ERR_TEXT_NUMBER_MIX);
  if (FloatArith()) SetDouble(s, -s->d);
  else SetInt(s, WrapNeg64(s->i));
  return 0;
}

int32_t OpToText() {
  if (g_sp < 1) return Broken();
  Slot* s = &g_stack[g_sp - 1];
  if (s->text) return 0;
  char buf[EXPR_TEXT_SIZE];
  if (FloatArith()) FormatDoubleFixed(s->d, buf, sizeof buf);
  else snprintf(buf, sizeof buf, "%" PRId64, s->i);
  --g_sp;
  return PushText(buf);
}

int32_t OpToNumber() {
  if (g_sp < 1) return Broken();
  Slot* s = &g_stack[g_sp - 1];
  if (!s->text) return 0;
  bool isDouble = false;
  int64_t iv = 0;
  double dv = 0.0;
  const int32_t r = ParseNumberText(g_texts[s->text], &isDouble, &iv, &dv);
  if (r == 1) return -1;
  if (r == 2) return Fail(ERR_NOT_A_NUMBER);
  if (isDouble) SetNumberFromDouble(s, dv);
  else if (FloatArith()) SetDouble(s, static_cast<double>(iv));
  else SetInt(s, iv);
  return 0;
}

int32_t OpNothing() { return 0; }

enum class Bin { Add, Sub, Mul, Div, Rem, Eq, Ne, Gt, Lt, Ge, Le, And, Or, Xor, LAnd, LOr };

template <Bin K>
int32_t OpBinary() {
  if (g_sp < 2) return Broken();
  Slot* a = &g_stack[g_sp - 2];
  const Slot* b = &g_stack[g_sp - 1];
  if (a->text || b->text) {
    if (!a->text || !b->text) return Fail(ERR_TEXT_NUMBER_MIX);
    if constexpr (K == Bin::Add) {
      char* left = g_texts[a->text];
      const size_t la = strlen(left), lb = strlen(g_texts[b->text]);
      if (la + lb < EXPR_TEXT_SIZE) memcpy(left + la, g_texts[b->text], lb + 1);
      --g_sp;
      return 0;
    } else if constexpr (K == Bin::Eq || K == Bin::Ne) {
      const bool same = strcmp(g_texts[a->text], g_texts[b->text]) == 0;
      SetInt(a, (K == Bin::Eq) == same ? 1 : 0);
      --g_sp;
      return 0;
    } else {
      return Fail(ERR_TEXT_NUMBER_MIX);
    }
  }
  if (FloatArith()) {
    const double x = a->d, y = b->d;
    const bool unordered = x != x || y != y;
    double r = x;
    switch (K) {
      case Bin::Add: r = x + y; break;
      case Bin::Sub: r = x - y; break;
      case Bin::Mul: r = x * y; break;
      case Bin::Div: r = (y == 0.0 || y != y) ? 0.0 : x / y; break;
      case Bin::Rem: case Bin::And: case Bin::Or: case Bin::Xor: r = x; break;
      case Bin::Eq: r = (unordered || x == y) ? 1 : 0; break;
      case Bin::Ne: r = (unordered || x == y) ? 0 : 1; break;
      case Bin::Gt: r = x > y; break;
      case Bin::Lt: r = x < y; break;
      case Bin::Ge: r = x >= y; break;
      case Bin::Le: r = x <= y; break;
      case Bin::LAnd: r = (x != 0.0 && y != 0.0) ? 1 : 0; break;
      case Bin::LOr: r = (x != 0.0 || y != 0.0) ? 1 : 0; break;
    }
    SetDouble(a, r);
  } else {
    const int64_t x = a->i, y = b->i;
    int64_t r = x;
    switch (K) {
      case Bin::Add: r = WrapAdd64(x, y); break;
      case Bin::Sub: r = WrapSub64(x, y); break;
      case Bin::Mul: r = WrapMul64(x, y); break;
      case Bin::Div: r = Div64(x, y, 0); break;
      case Bin::Rem: r = Rem64(x, y, 0); break;
      case Bin::Eq: r = x == y; break;
      case Bin::Ne: r = x != y; break;
      case Bin::Gt: r = x > y; break;
      case Bin::Lt: r = x < y; break;
      case Bin::Ge: r = x >= y; break;
      case Bin::Le: r = x <= y; break;
      case Bin::And: r = x & y; break;
      case Bin::Or: r = x | y; break;
      case Bin::Xor: r = x ^ y; break;
      case Bin::LAnd: r = (x != 0 && y != 0) ? 1 : 0; break;
      case Bin::LOr: r = (x != 0 || y != 0) ? 1 : 0; break;
    }
    SetInt(a, r);
  }
  --g_sp;
  return 0;
}

// --- evaluator tables ---------------------------------------------------------

int64_t RefuseInt(const uint8_t*, uint32_t) {
  Broken();
  return 0;
}
double RefuseDouble(const uint8_t*, uint32_t) {
  Broken();
  return 0.0;
}
uint32_t RefuseText(char* buffer, const uint8_t*, uint32_t) {
  Broken();
  if (buffer) buffer[0] = 0;
  return 0;
}

constexpr ExprEvaluatorTables MakeTables() {
  ExprEvaluatorTables t{};
  for (int k = 0; k < 256; ++k) {
    t.integer[k] = RefuseInt;
    t.asDouble[k] = RefuseDouble;
    t.floatArith[k] = RefuseDouble;
    t.text[k] = RefuseText;
  }
  t.integer[1] = EvalExprInt;
  t.integer[2] = EvalFloatExprInt;
  t.integer[3] = EvalExprInt;
  t.integer[4] = EvalFloatExprInt;
  t.asDouble[1] = EvalExprIntAsDouble;
  t.asDouble[2] = EvalFloatExprDouble;
  t.asDouble[3] = EvalExprIntAsDouble;
  t.asDouble[4] = EvalFloatExprDouble;
  for (int k = 1; k <= 4; ++k) t.floatArith[k] = EvalFloatExprDouble;
  t.text[1] = EvalExprText;
  t.text[2] = EvalExprText;
  t.text[3] = EvalExprText;
  t.text[4] = EvalFloatExprText;
  return t;
}

[[maybe_unused]] const bool g_opcodesReady = (InstallOpcodeHandlers(true), true);

// --- compiled steps -----------------------------------------------------------

int64_t g_stepStack[EXPR_STACK_SLOTS];
// Open references: stack position of the placeholder and the variable, in
// two arrays (each field is stored and read back whole, so the read is
// forwarded from the store).
uint32_t g_stepRefBase[EXPR_MAX_OPEN_REFS];
uint32_t g_stepRefVar[EXPR_MAX_OPEN_REFS];

uint8_t BinaryStep(uint8_t op) {
  switch (op) {
    case '+': return EXPR_STEP_ADD;
    case '-': return EXPR_STEP_SUB;
    case '*': return EXPR_STEP_MUL;
    case '/': return EXPR_STEP_DIV;
    case '%': return EXPR_STEP_REM;
    case '=': return EXPR_STEP_EQ;
    case '!': return EXPR_STEP_NE;
    case '>': return EXPR_STEP_GT;
    case '<': return EXPR_STEP_LT;
    case 'Z': return EXPR_STEP_GE;
    case 'S': return EXPR_STEP_LE;
    case 'A': return EXPR_STEP_AND;
    case 'O': return EXPR_STEP_OR;
    case '^': return EXPR_STEP_XOR;
    case '&': return EXPR_STEP_LAND;
    case '|': return EXPR_STEP_LOR;
    default: return EXPR_STEP_END;
  }
}

}  // namespace

const ExprEvaluatorTables ExprEvaluators = MakeTables();

int32_t OpRejectVariable() {
  g_exprError = 1;
  return -1;
}

int32_t OpInvalid() { return Fail(ERR_BAD_OPCODE); }

void InstallOpcodeHandlers(bool normal) {
  g_opcodesNormal = normal;
  for (OpcodeHandler& h : OpcodeTable) h = OpInvalid;
  OpcodeTable[static_cast<uint8_t>('M')] = OpText;
  OpcodeTable[static_cast<uint8_t>('B')] = OpIntLiteral<int8_t>;
  OpcodeTable[static_cast<uint8_t>('W')] = OpIntLiteral<int16_t>;
  OpcodeTable[static_cast<uint8_t>('I')] = OpIntLiteral<int32_t>;
  OpcodeTable[static_cast<uint8_t>('L')] = OpIntLiteral<int64_t>;
  OpcodeTable[static_cast<uint8_t>('F')] = OpFloatLiteral;
  OpcodeTable[static_cast<uint8_t>('H')] = normal ? OpVariable : OpRejectVariable;
  OpcodeTable[static_cast<uint8_t>('V')] = normal ? OpArrayOpen : OpRejectVariable;
  OpcodeTable[static_cast<uint8_t>('v')] = normal ? OpWholeVariable : OpRejectVariable;
  OpcodeTable[static_cast<uint8_t>(')')] = OpArrayClose;
  OpcodeTable[static_cast<uint8_t>('R')] = OpNegate;
  OpcodeTable[static_cast<uint8_t>('s')] = OpToText;
  OpcodeTable[static_cast<uint8_t>('i')] = OpToNumber;
  OpcodeTable[static_cast<uint8_t>('+')] = OpBinary<Bin::Add>;
  OpcodeTable[static_cast<uint8_t>('-')] = OpBinary<Bin::Sub>;
  OpcodeTable[static_cast<uint8_t>('*')] = OpBinary<Bin::Mul>;
  OpcodeTable[static_cast<uint8_t>('/')] = OpBinary<Bin::Div>;
  OpcodeTable[static_cast<uint8_t>('%')] = OpBinary<Bin::Rem>;
  OpcodeTable[static_cast<uint8_t>('=')] = OpBinary<Bin::Eq>;
  OpcodeTable[static_cast<uint8_t>('!')] = OpBinary<Bin::Ne>;
  OpcodeTable[static_cast<uint8_t>('>')] = OpBinary<Bin::Gt>;
  OpcodeTable[static_cast<uint8_t>('<')] = OpBinary<Bin::Lt>;
  OpcodeTable[static_cast<uint8_t>('Z')] = OpBinary<Bin::Ge>;
  OpcodeTable[static_cast<uint8_t>('S')] = OpBinary<Bin::Le>;
  OpcodeTable[static_cast<uint8_t>('A')] = OpBinary<Bin::And>;
  OpcodeTable[static_cast<uint8_t>('O')] = OpBinary<Bin::Or>;
  OpcodeTable[static_cast<uint8_t>('^')] = OpBinary<Bin::Xor>;
  OpcodeTable[static_cast<uint8_t>('&')] = OpBinary<Bin::LAnd>;
  OpcodeTable[static_cast<uint8_t>('|')] = OpBinary<Bin::LOr>;
  OpcodeTable[static_cast<uint8_t>(',')] = OpNothing;
}

int32_t RunExpression(const uint8_t* expr, uint32_t length, uint8_t mode) {
  g_nextText = 1;
  g_sp = 0;
  g_refDepth = 0;
  g_exprSubscriptCount = 0;
  g_sigil = 0;
  g_exprTargetFlag = 0;
  g_stack[0] = {0, 0.0, 0};
  g_mode = mode;
  if (!expr) length = 0;
  uint32_t pos = 0;
  while (pos < length) {
    if (length - pos < 3) return Broken();
    const uint8_t op = expr[pos];
    const uint32_t l = static_cast<uint32_t>(expr[pos + 1]) | (static_cast<uint32_t>(expr[pos + 2]) << 8);
    if (l > length - pos - 3) return Broken();
    g_tok = expr + pos + 3;
    g_tokLen = l;
    pos += 3 + l;
    g_lastToken = pos == length;
    if (OpcodeTable[op]() != 0) return -1;
  }
  return 0;
}

int64_t EvalExprInt(const uint8_t* expr, uint32_t length) {
  RunExpression(expr, length, EXPR_MODE_INT);
  return g_stack[0].i;
}

namespace {
uint8_t ExprForm(const ExprStep* steps);
}  // namespace

bool CompileExprSteps(const uint8_t* expr, uint32_t length, std::vector<ExprStep>& out) {
  const size_t start = out.size();
  auto refuse = [&] {
    out.resize(start);
    return false;
  };
  if (!expr) length = 0;
  uint32_t depth = 0;  // stack slots in use after each token
  uint32_t bases[EXPR_MAX_OPEN_REFS];
  uint32_t refs = 0;
  uint32_t pos = 0;
  while (pos < length) {
    if (length - pos < 3) return refuse();
    const uint8_t op = expr[pos];
    const uint32_t l = static_cast<uint32_t>(expr[pos + 1]) | (static_cast<uint32_t>(expr[pos + 2]) << 8);
    if (l > length - pos - 3) return refuse();
    const uint8_t* tok = expr + pos + 3;
    pos += 3 + l;
    ExprStep step{EXPR_STEP_END, static_cast<uint8_t>(pos == length ? 1 : 0), 0, EXPR_FORM_STEPS, 0};
    switch (op) {
      case 'B': case 'W': case 'I': case 'L': case 'F': {
        const uint32_t size = op == 'B' ? 1 : op == 'W' ? 2 : op == 'I' ? 4 : 8;
        if (l < size || depth >= EXPR_STACK_SLOTS) return refuse();
        if (op == 'B') step.value = static_cast<int8_t>(tok[0]);
        if (op == 'W') { int16_t v; memcpy(&v, tok, 2); step.value = v; }
        if (op == 'I') { int32_t v; memcpy(&v, tok, 4); step.value = v; }
        if (op == 'L') memcpy(&step.value, tok, 8);
        if (op == 'F') { double v; memcpy(&v, tok, 8); step.value = TruncToI64(v); }
        step.code = EXPR_STEP_CONST;
        ++depth;
        break;
      }
      case 'H': case 'V': {
        // Sigils (references) and the reference built-ins run as byte code.
        if (l < 3 || tok[0] == '`' || tok[0] == '#' || depth >= EXPR_STACK_SLOTS) return refuse();
        step.var = static_cast<uint16_t>(tok[1] | (tok[2] << 8));
        if (op == 'H') {
          step.code = step.var == 48 ? EXPR_STEP_LOOP_COUNTER : EXPR_STEP_VAR;
        } else {
          const uint32_t var = step.var;
          if (var == 50 || var == 51 || var == 52 || var == 70 || refs >= EXPR_MAX_OPEN_REFS) return refuse();
          bases[refs++] = depth;
          step.code = EXPR_STEP_OPEN;
        }
        ++depth;
        break;
      }
      case ')': {
        if (refs == 0) return refuse();
        const uint32_t base = bases[--refs];
        if (depth < base + 1 || depth - base - 1 > EXPR_MAX_SUBSCRIPTS) return refuse();
        depth = base + 1;
        step.code = EXPR_STEP_CLOSE;
        // A parameter or result built-in with one literal subscript: one
        // step in place of open, literal and close.
        const size_t n = out.size();
        if (n - start >= 2 && out[n - 2].code == EXPR_STEP_OPEN && out[n - 1].code == EXPR_STEP_CONST &&
            (out[n - 2].var == 53 || out[n - 2].var == 60 || out[n - 2].var == 67)) {
          step.code = EXPR_STEP_PARAM;
          step.var = out[n - 2].var;
          step.value = out[n - 1].value;
          out.resize(n - 2);
        }
        break;
      }
      case 'R':
        if (depth < 1) return refuse();
        step.code = EXPR_STEP_NEGATE;
        break;
      case ',':
        continue;
      default:
        step.code = BinaryStep(op);
        if (step.code == EXPR_STEP_END || depth < 2) return refuse();
        --depth;
        break;
    }
    out.push_back(step);
  }
  out.push_back(ExprStep{EXPR_STEP_END, 0, 0, EXPR_FORM_STEPS, 0});
  out[start].form = ExprForm(&out[start]);
  return true;
}

namespace {

bool IsOperandStep(uint8_t code) {
  return code == EXPR_STEP_VAR || code == EXPR_STEP_LOOP_COUNTER || code == EXPR_STEP_PARAM;
}
bool IsBinaryStep(uint8_t code) { return code >= EXPR_STEP_ADD && code <= EXPR_STEP_LOR; }

// Steps in the short forms: 1 for one literal or one value, 3 for one value
// with a literal operand, 0 for anything else. `s` must not be at the end.
uint32_t ShortFormLength(const ExprStep* s) {
  if (s[0].code == EXPR_STEP_CONST || IsOperandStep(s[0].code)) {
    if (IsOperandStep(s[0].code) && s[1].code == EXPR_STEP_CONST && IsBinaryStep(s[2].code)) return 3;
    return 1;
  }
  return 0;
}

// The shape of the steps from `steps` (ending with END): the short forms
// the evaluation runs without the step loop, else EXPR_FORM_STEPS.
uint8_t ExprForm(const ExprStep* steps) {
  const uint8_t first = steps[0].code;
  if (first == EXPR_STEP_END) return EXPR_FORM_STEPS;
  if (steps[1].code == EXPR_STEP_END) {
    if (first == EXPR_STEP_CONST) return EXPR_FORM_CONST;
    if (IsOperandStep(first)) return EXPR_FORM_OPERAND;
    return EXPR_FORM_STEPS;
  }
  if (IsOperandStep(first) && steps[1].code == EXPR_STEP_CONST && IsBinaryStep(steps[2].code) &&
      steps[3].code == EXPR_STEP_END)
    return EXPR_FORM_OPERAND_BIN;
  if (first == EXPR_STEP_OPEN) {
    const uint32_t n = ShortFormLength(steps + 1);
    if (n && steps[n + 1].code == EXPR_STEP_CLOSE && steps[n + 2].code == EXPR_STEP_END)
      return n == 1 ? EXPR_FORM_ELEMENT1 : EXPR_FORM_ELEMENT3;
  }
  return EXPR_FORM_STEPS;
}

}  // namespace

int64_t ExprShortElement(const ExprStep* steps, uint32_t n, const uint8_t* expr, uint32_t length) {
  const uint32_t var = steps[0].var;
  g_exprTargetVar = var;
  g_exprTargetElement = 0;
  const VariableRecord* v = GetVariable(var);
  if (!v || (var >= VAR_FIRST_USER && v->type == VAR_TYPE_NONE)) return EvalExprInt(expr, length);
  int64_t sub;
  if (!ShortFormValue(steps + 1, n, &sub)) return EvalExprInt(expr, length);
  g_exprSubscripts[0] = sub;
  g_exprSubscriptCount = 1;
  g_exprTargetVar = var;
  v = GetVariable(var);
  uint64_t index;
  if (!v || !OneSubscriptIndex(v, &index)) return EvalExprInt(expr, length);
  g_exprTargetElement = static_cast<int64_t>(index);
  int64_t value;
  if (!StepValue(v, var, static_cast<int64_t>(index), steps[n + 1].last && g_exprTargetOnly, &value))
    return EvalExprInt(expr, length);
  return value;
}

int64_t EvalExprIntSteps(const ExprStep* steps, const uint8_t* expr, uint32_t length) {
  return EvalStepsInline(steps, expr, length);
}

int64_t ExprRunSteps(const ExprStep* steps, const uint8_t* expr, uint32_t length) {
  int64_t* const stack = g_stepStack;
  uint32_t sp = 0, rd = 0;
  for (const ExprStep* s = steps;; ++s) {
    switch (s->code) {
      case EXPR_STEP_END:
        return sp ? stack[0] : 0;
      case EXPR_STEP_CONST:
        stack[sp++] = s->value;
        break;
      case EXPR_STEP_VAR: {
        const uint32_t var = s->var;
        g_exprTargetVar = var;
        g_exprTargetElement = 0;
        const VariableRecord* v = GetVariable(var);
        if (!v || !StepValue(v, var, 0, s->last && g_exprTargetOnly && rd == 0, &stack[sp])) goto asBytes;
        ++sp;
        break;
      }
      case EXPR_STEP_OPEN: {
        const uint32_t var = s->var;
        g_exprTargetVar = var;
        g_exprTargetElement = 0;
        const VariableRecord* v = GetVariable(var);
        if (!v || (var >= VAR_FIRST_USER && v->type == VAR_TYPE_NONE)) goto asBytes;
        g_stepRefBase[rd] = sp;
        g_stepRefVar[rd] = var;
        ++rd;
        stack[sp++] = 0;
        break;
      }
      case EXPR_STEP_CLOSE: {
        --rd;
        const uint32_t base = g_stepRefBase[rd], var = g_stepRefVar[rd];
        const uint32_t count = sp - base - 1;
        for (uint32_t k = 0; k < count; ++k) g_exprSubscripts[k] = stack[base + 1 + k];
        g_exprSubscriptCount = count;
        g_exprTargetVar = var;
        sp = base;
        const VariableRecord* v = GetVariable(var);
        uint64_t index;
        if (!v || !RowMajorIndex(v, 0, count, &index)) goto asBytes;
        g_exprTargetElement = static_cast<int64_t>(index);
        if (!StepValue(v, var, static_cast<int64_t>(index), s->last && g_exprTargetOnly && rd == 0, &stack[sp]))
          goto asBytes;
        ++sp;
        break;
      }
      case EXPR_STEP_LOOP_COUNTER: {
        g_exprTargetVar = 48;
        g_exprTargetElement = 0;
        const VariableRecord* v = GetVariable(48);
        if (!v) goto asBytes;
        const bool targetOnly = s->last && g_exprTargetOnly && rd == 0;
        if (v->type == VAR_TYPE_INT && v->count >= 1 && g_builtinHooks.loopCounter == RunnerLoopCounter) {
          stack[sp++] = targetOnly ? 0 : TaskLoopCounter(g_currentTask);
          break;
        }
        if (!StepValue(v, 48, 0, targetOnly, &stack[sp])) goto asBytes;
        ++sp;
        break;
      }
      case EXPR_STEP_PARAM:
        if (!ParamStep(*s, s->last && g_exprTargetOnly && rd == 0, &stack[sp])) goto asBytes;
        ++sp;
        break;
      case EXPR_STEP_NEGATE:
        stack[sp - 1] = WrapNeg64(stack[sp - 1]);
        break;
      default: {
        const int64_t r = BinaryValue(s->code, stack[sp - 2], stack[sp - 1]);
        stack[--sp - 1] = r;
        break;
      }
    }
  }
asBytes:
  // Something the steps do not cover: nothing has been reported or changed
  // that the byte code does not do again, so it runs from the start.
  return EvalExprInt(expr, length);
}

int64_t EvalFloatExprInt(const uint8_t* expr, uint32_t length) {
  RunExpression(expr, length, EXPR_MODE_FLOAT);
  return TruncToI64(g_stack[0].d);
}

double EvalExprIntAsDouble(const uint8_t* expr, uint32_t length) {
  RunExpression(expr, length, EXPR_MODE_INT);
  return static_cast<double>(g_stack[0].i);
}

double EvalFloatExprDouble(const uint8_t* expr, uint32_t length) {
  RunExpression(expr, length, EXPR_MODE_FLOAT);
  return g_stack[0].d;
}

namespace {
uint32_t TextResult(char* buffer) {
  if (!buffer) return 0;
  buffer[0] = 0;
  const uint16_t t = g_stack[0].text;
  if (!t || t > EXPR_TEXT_BUFFERS || !g_texts[t]) return 0;
  const size_t n = strnlen(g_texts[t], EXPR_TEXT_SIZE - 1);
  memcpy(buffer, g_texts[t], n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}
}  // namespace

uint32_t EvalExprText(char* buffer, const uint8_t* expr, uint32_t length) {
  RunExpression(expr, length, EXPR_MODE_TEXT_INT);
  return TextResult(buffer);
}

uint32_t EvalFloatExprText(char* buffer, const uint8_t* expr, uint32_t length) {
  RunExpression(expr, length, EXPR_MODE_TEXT_FLOAT);
  return TextResult(buffer);
}

// ---------------------------------------------------------------------------
// Text <-> number.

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

int32_t ParseNumberText(const char* text, bool* isDouble, int64_t* intValue, double* doubleValue) {
  *isDouble = false;
  *intValue = 0;
  *doubleValue = 0.0;
  if (!text) return 0;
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
  const uint64_t limit = neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull;
  if (over || mag > limit) mag = limit;
  *intValue = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return 0;
}

// ---------------------------------------------------------------------------
// The text-expression parser.

namespace {

struct TextParser {
  char buf[1024];
  size_t pos = 0;
  // The current token: kind 0 end, 1 digits, 2 one character.
  int kind = 0;
  size_t start = 0, len = 0;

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

int64_t EvaluateExpressionText(const char* text) {
  TextParser p;
  const size_t n = text ? strnlen(text, sizeof p.buf - 1) : 0;
  if (n) memcpy(p.buf, text, n);
  p.buf[n] = 0;
  p.Next();
  return p.Sum();
}
