// The byte-code expression evaluator: its value stack and text buffers, the
// opcode handlers, the evaluator tables and RunExpression.
#include "script/expr.h"
#include "script/expr_steps.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/globals.h"
#include "platform/text.h"
#include "script/variables.h"

// Variable and element named last by the running expression; declarations and assignments read
// them after evaluation.
uint32_t g_exprTargetVar = 0;
int64_t g_exprTargetElement = 0;
// Set when an expression names a whole variable without an element; cleared at the start of every
// run.
uint8_t g_exprTargetFlag = 0;
// Set only by OpRejectVariable and never cleared in this file.
uint8_t g_exprError = 0;
// Set by the caller around a declaration's evaluation; see OpVariable, OpArrayOpen and
// OpArrayClose.
uint8_t g_exprDeclaration = 0;
uint8_t g_exprTargetOnly = 0;
// Integer subscripts of the last closed bracket, filled by OpArrayClose.
int64_t g_exprSubscripts[EXPR_MAX_SUBSCRIPTS];
uint32_t g_exprSubscriptCount = 0;
// Records which handler set InstallOpcodeHandlers last installed.
bool g_opcodesNormal = false;

// Indexed by a token's opcode byte; every byte without a handler runs OpInvalid.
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
  // Both number halves are written together by SetInt and SetDouble; text slots set both to 0.
  int64_t i;
  double d;
  uint16_t text;  // 0: a number; else the text buffer's number
};

struct OpenRef {
  // Stack index of the placeholder OpArrayOpen pushes; the subscripts follow it.
  uint32_t base;
  uint32_t var;
  uint8_t sigil;
};

// After a run the expression's result is slot 0.
Slot g_stack[EXPR_STACK_SLOTS];
uint32_t g_sp = 0;
// Buffer numbers start at 1, slot 0 is left empty, so a slot's text value of 0 means a number.
char* g_texts[EXPR_TEXT_BUFFERS + 1];
// Reset to 1 by each run, so buffers handed out by an earlier run are reused and overwritten.
uint32_t g_nextText = 1;
uint8_t g_mode = EXPR_MODE_INT;
// Number of brackets currently open; while above 0, arithmetic is integer.
uint32_t g_refDepth = 0;
OpenRef g_refs[EXPR_MAX_OPEN_REFS];
uint8_t g_sigil = 0;
const uint8_t* g_tok = nullptr;  // payload of the current token
uint32_t g_tokLen = 0;
bool g_lastToken = false;        // the current token is the expression's last

// Subscripts are always computed in integer arithmetic: in a float expression, a[5/2] indexes
// element 2.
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
  // A full stack gives null, which callers turn into a bad-opcode report.
  if (g_sp >= EXPR_STACK_SLOTS) return nullptr;
  Slot* s = &g_stack[g_sp++];
  // A new slot starts as a number; the caller fills both halves.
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
  // In integer arithmetic 2.7 becomes 2 and -2.7 becomes -2.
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
  // Running out of buffers or memory sets g_quit and returns 0 without a script error; callers
  // treat 0 as failure.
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
  // A reused buffer starts empty.
  g_texts[n][0] = 0;
  return static_cast<uint16_t>(n);
}

// Length of a text cut to fit a text buffer, never splitting a double-byte
// character and stopping at the NUL even right after a lead byte.
size_t FitText(const char* s, size_t max) {
  // A text shorter than `max` fits whole: the walk below would stop at its
  // NUL, a lead byte before the NUL counting as one byte.
  const size_t n = strnlen(s, max);
  // Example max 5 with a pair at bytes 3 and 4: the walk reaches 5 and keeps it all; with the lead
  // at byte 4, 4 + 2 > 5 stops at 4, dropping the half character.
  if (n < max) return n;
  size_t i = 0;
  while (i < max && s[i]) {
    // A lead byte followed by NUL counts as a single byte.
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
  // One byte is kept back for the NUL; a null text pushes an empty one.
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
  // Numbers below VAR_FIRST_USER only need a record; user numbers must also have a type other than
  // NONE.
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
    // Built-in variables have no reference number; with a sigil they push 0.
    if (var < VAR_FIRST_USER) return PushInt(0);
    // Variable in the high 32 bits, element in the low 32: variable 300, element 7 gives
    // 1288490188807.
    const uint64_t ref = (static_cast<uint64_t>(var) << 32) | static_cast<uint32_t>(static_cast<uint64_t>(element));
    Slot* s = PushSlot();
    if (!s) return Broken();
    if (FloatArith()) SetDouble(s, static_cast<double>(static_cast<int64_t>(ref)));
    else SetInt(s, static_cast<int64_t>(ref));
    return 0;
  }
  const uint8_t type = v ? v->type : static_cast<uint8_t>(VAR_TYPE_NONE);
  // Only the top-level last token counts; a variable inside brackets is read normally.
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
      // PushDouble truncates the value in integer arithmetic.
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
  // The payload is a sigil byte and a 16-bit little-endian variable number; '`' gives sigil 1, '#'
  // gives 2, anything else 0.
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
  // The payload's first byte is the quote that ends the text; a NUL or the payload's end also ends
  // it.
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
        // Example payload "a\qb": the backslash is dropped and q is copied, giving "aqb".
        continue;  // the backslash is dropped; the next byte is taken as usual
      }
    } else if (IsSjisLead(c) && p < end && *p) {
      // A double-byte pair is kept whole: when only one byte of room remains the text ends before
      // the pair.
      if (n + 2 > EXPR_TEXT_SIZE - 1) break;
      out[n++] = c;
      out[n++] = *p++;
      continue;
    }
    // The buffer holds at most EXPR_TEXT_SIZE - 1 bytes before the NUL.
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
  // The literal is read in host byte order; the signed cast extends it, so an int8 byte 0xFF
  // pushes -1.
  memcpy(&v, g_tok, sizeof v);
  Slot* s = PushSlot();
  if (!s) return Broken();
  if (FloatArith()) SetDouble(s, static_cast<double>(v));
  else SetInt(s, static_cast<int64_t>(v));
  return 0;
}

int32_t OpFloatLiteral() {
  // An 8-byte double; in integer arithmetic PushDouble truncates it, 2.7 pushing 2.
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
  // During a declaration a top-level plain variable is only checked to exist and nothing is
  // pushed.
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
  // A declaration accepts a record whose type is still NONE.
  if (!CheckedVariable(var, !g_exprDeclaration)) return -1;
  if (g_refDepth >= EXPR_MAX_OPEN_REFS) return Broken();
  // The base is taken before the placeholder is pushed, so the placeholder sits at base and the
  // subscripts start at base + 1.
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
  // Pushes 0 instead of a value; callers read the variable through g_exprTargetVar and the flag.
  return PushInt(0);
}

// These built-ins are indexed by reference numbers rather than by their own shape.
bool IsReferenceBuiltin(uint32_t var) { return var == 50 || var == 51 || var == 52 || var == 70; }

// RowMajorIndex, reporting 107010 for a subscript out of range.
bool RowMajor(const VariableRecord* v, uint32_t from, uint32_t count, uint64_t* index) {
  if (RowMajorIndex(v, from, count, index)) return true;
  ReportScriptError(ERR_SUBSCRIPT_RANGE, 1);
  return false;
}

// The element index of a reference built-in (50, 51, 52, 70): itself a
// reference number, variable in the upper 32 bits.
bool ReferenceIndex(uint32_t count, uint64_t* index) {
  // No subscript means element 0; one subscript is taken as the reference number itself.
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
  // With two subscripts where the first does not name an element of a 1-D array, the second
  // replaces the low half: (300 << 32 | 7) with 2 gives 300 << 32 | 2.
  if (count == 2 && (!v || v->dimCount != 1 || !(element < v->dims[0]))) {
    const uint64_t s = static_cast<uint64_t>(g_exprSubscripts[1]);
    *index = ((r & 0xFFFFFFFF00000000ull) | (s & 0xFFFFFFFFull)) + (s & 0xFFFFFFFF00000000ull);
    return true;
  }
  // Otherwise the remaining subscripts must match the target's dimension count and are indexed
  // within its shape, with the target number added back in the high half.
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
  // Example a[2,3]: placeholder at base, subscripts at base + 1 and base + 2, g_sp = base + 3, so
  // count is 2.
  const uint32_t count = g_sp - ref.base - 1;
  if (count > EXPR_MAX_SUBSCRIPTS) return Fail(ERR_SUBSCRIPT_COUNT);
  for (uint32_t k = 0; k < count; ++k) {
    const Slot& s = g_stack[ref.base + 1 + k];
    // Subscripts must be numbers; a text subscript is refused.
    if (s.text) return Fail(ERR_TEXT_NUMBER_MIX);
    g_exprSubscripts[k] = s.i;
  }
  g_exprSubscriptCount = count;
  g_exprTargetVar = ref.var;
  // Drops the placeholder and the subscripts; the element's value then takes the placeholder's
  // slot.
  g_sp = ref.base;
  // A top-level declaration pushes 0 without indexing, since its subscripts are sizes.
  if (g_exprDeclaration && g_refDepth == 0) return PushInt(0);
  const VariableRecord* v = GetVariable(ref.var);
  if (!v) return Fail(ERR_NO_VARIABLE);
  uint64_t index;
  if (IsReferenceBuiltin(ref.var) ? !ReferenceIndex(count, &index) : !RowMajor(v, 0, count, &index)) return -1;
  // Kept so an assignment can write the element it named.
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
  // A text is left unchanged.
  if (s->text) return 0;
  char buf[EXPR_TEXT_SIZE];
  if (FloatArith()) FormatDoubleFixed(s->d, buf, sizeof buf);
  else snprintf(buf, sizeof buf, "%" PRId64, s->i);
  // The slot is popped and pushed again with a new text buffer; the number's slot is reused.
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
  // Result 1 ends the run without a report here; result 2 reports 108210.
  if (r == 1) return -1;
  if (r == 2) return Fail(ERR_NOT_A_NUMBER);
  // In integer arithmetic "2.9" becomes 2.
  if (isDouble) SetNumberFromDouble(s, dv);
  else if (FloatArith()) SetDouble(s, static_cast<double>(iv));
  else SetInt(s, iv);
  return 0;
}

// Each operand already pushed its own slot, so a comma needs no work; OpArrayClose counts the
// slots.
int32_t OpNothing() { return 0; }

enum class Bin { Add, Sub, Mul, Div, Rem, Eq, Ne, Gt, Lt, Ge, Le, And, Or, Xor, LAnd, LOr };

template <Bin K>
int32_t OpBinary() {
  if (g_sp < 2) return Broken();
  Slot* a = &g_stack[g_sp - 2];
  const Slot* b = &g_stack[g_sp - 1];
  // Text works only against text: + appends, = and ! compare, anything else or a mixed pair is
  // refused.
  if (a->text || b->text) {
    if (!a->text || !b->text) return Fail(ERR_TEXT_NUMBER_MIX);
    if constexpr (K == Bin::Add) {
      char* left = g_texts[a->text];
      const size_t la = strlen(left), lb = strlen(g_texts[b->text]);
      // When both texts together would not fit, the left text is kept unchanged and the right one
      // dropped.
      if (la + lb < EXPR_TEXT_SIZE) memcpy(left + la, g_texts[b->text], lb + 1);
      --g_sp;
      return 0;
    } else if constexpr (K == Bin::Eq || K == Bin::Ne) {
      const bool same = strcmp(g_texts[a->text], g_texts[b->text]) == 0;
      // SetInt clears the slot's text number, turning the comparison into a number.
      SetInt(a, (K == Bin::Eq) == same ? 1 : 0);
      --g_sp;
      return 0;
    } else {
      return Fail(ERR_TEXT_NUMBER_MIX);
    }
  }
  if (FloatArith()) {
    const double x = a->d, y = b->d;
    // With either side NaN, = gives 1 and ! gives 0.
    const bool unordered = x != x || y != y;
    double r = x;
    switch (K) {
      case Bin::Add: r = x + y; break;
      case Bin::Sub: r = x - y; break;
      case Bin::Mul: r = x * y; break;
      // Dividing by 0 or by NaN gives 0.
      case Bin::Div: r = (y == 0.0 || y != y) ? 0.0 : x / y; break;
      // In float arithmetic remainder and the bit operators keep the left operand.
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
  // Evaluator types without a handler report a bad opcode and give 0 or an empty text.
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
  // Types 1 and 3 run integer arithmetic and types 2 and 4 float arithmetic; each table converts
  // the result to its own return type.
  t.integer[1] = EvalExprInt;
  t.integer[2] = EvalFloatExprInt;
  t.integer[3] = EvalExprInt;
  t.integer[4] = EvalFloatExprInt;
  t.asDouble[1] = EvalExprIntAsDouble;
  t.asDouble[2] = EvalFloatExprDouble;
  t.asDouble[3] = EvalExprIntAsDouble;
  t.asDouble[4] = EvalFloatExprDouble;
  // floatArith always runs float arithmetic, whichever valid type is given.
  for (int k = 1; k <= 4; ++k) t.floatArith[k] = EvalFloatExprDouble;
  t.text[1] = EvalExprText;
  t.text[2] = EvalExprText;
  t.text[3] = EvalExprText;
  // Only type 4 formats numbers in float arithmetic for text.
  t.text[4] = EvalFloatExprText;
  return t;
}

// Fills OpcodeTable with the normal handlers during static initialization, before any expression
// runs.
[[maybe_unused]] const bool g_opcodesReady = (InstallOpcodeHandlers(true), true);

}  // namespace

const ExprEvaluatorTables ExprEvaluators = MakeTables();

int32_t OpRejectVariable() {
  // Ends the run without a script error; the flag tells the caller a variable was named.
  g_exprError = 1;
  return -1;
}

int32_t OpInvalid() { return Fail(ERR_BAD_OPCODE); }

void InstallOpcodeHandlers(bool normal) {
  g_opcodesNormal = normal;
  // Every byte starts invalid, so only the opcodes listed below run.
  for (OpcodeHandler& h : OpcodeTable) h = OpInvalid;
  OpcodeTable[static_cast<uint8_t>('M')] = OpText;
  OpcodeTable[static_cast<uint8_t>('B')] = OpIntLiteral<int8_t>;
  OpcodeTable[static_cast<uint8_t>('W')] = OpIntLiteral<int16_t>;
  OpcodeTable[static_cast<uint8_t>('I')] = OpIntLiteral<int32_t>;
  OpcodeTable[static_cast<uint8_t>('L')] = OpIntLiteral<int64_t>;
  OpcodeTable[static_cast<uint8_t>('F')] = OpFloatLiteral;
  // With normal set false, all three variable opcodes reject, so an expression that names a
  // variable fails.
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
  // Slot 0 is cleared so an empty expression yields 0 and no text.
  g_stack[0] = {0, 0.0, 0};
  g_mode = mode;
  // A null expression runs as an empty one.
  if (!expr) length = 0;
  uint32_t pos = 0;
  while (pos < length) {
    if (length - pos < 3) return Broken();
    const uint8_t op = expr[pos];
    // Each token is an opcode byte, a 16-bit little-endian payload length and the payload; bytes
    // 'B', 1, 0, 5 push 5.
    const uint32_t l = static_cast<uint32_t>(expr[pos + 1]) | (static_cast<uint32_t>(expr[pos + 2]) << 8);
    // A payload that runs past the expression's end is refused before any handler sees it.
    if (l > length - pos - 3) return Broken();
    g_tok = expr + pos + 3;
    g_tokLen = l;
    pos += 3 + l;
    // Tells PushVariableValue whether this token ends the expression.
    g_lastToken = pos == length;
    // The first failing handler ends the run; the stack is left as it was.
    if (OpcodeTable[op]() != 0) return -1;
  }
  return 0;
}

int64_t EvalExprInt(const uint8_t* expr, uint32_t length) {
  // The run's status is not checked; the result is whatever slot 0 holds, so "1,2" gives 1.
  RunExpression(expr, length, EXPR_MODE_INT);
  return g_stack[0].i;
}


int64_t EvalFloatExprInt(const uint8_t* expr, uint32_t length) {
  RunExpression(expr, length, EXPR_MODE_FLOAT);
  // Float arithmetic, then truncation toward zero: 2.9 gives 2.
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
  // A number result gives an empty text.
  if (!buffer) return 0;
  buffer[0] = 0;
  const uint16_t t = g_stack[0].text;
  if (!t || t > EXPR_TEXT_BUFFERS || !g_texts[t]) return 0;
  // The caller's buffer must hold EXPR_TEXT_SIZE bytes: up to EXPR_TEXT_SIZE - 1 are copied plus
  // the NUL.
  const size_t n = strnlen(g_texts[t], EXPR_TEXT_SIZE - 1);
  memcpy(buffer, g_texts[t], n);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}
}  // namespace

uint32_t EvalExprText(char* buffer, const uint8_t* expr, uint32_t length) {
  // Text mode with integer arithmetic: numbers turned to text print as integers.
  RunExpression(expr, length, EXPR_MODE_TEXT_INT);
  return TextResult(buffer);
}

uint32_t EvalFloatExprText(char* buffer, const uint8_t* expr, uint32_t length) {
  // Text mode with float arithmetic: numbers turned to text go through FormatDoubleFixed.
  RunExpression(expr, length, EXPR_MODE_TEXT_FLOAT);
  return TextResult(buffer);
}
