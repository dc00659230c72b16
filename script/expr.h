// The expression evaluator: compiled postfix expressions run on one
// engine-wide value stack in four modes (integer, double, text with integer
// arithmetic, text with double arithmetic), with array references, variable
// targets and text <-> number conversions; and the small parser for integer
// expressions written as plain text.
//
// Expression byte code: a token is u8 opcode, u16 payload length L
// (little-endian), L payload bytes; an expression is a run of tokens filling
// exactly its length.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// ---------------------------------------------------------------------------
// Integer arithmetic without traps. Script arithmetic wraps around in 64 bits
// and never stops the program: INT64_MIN / -1 is INT64_MIN (its remainder 0),
// and a double that does not fit an int64 (NaN included) becomes INT64_MIN,
// the value an x87 conversion gives.

inline int64_t WrapAdd64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapNeg64(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// A sum held at INT64_MIN or INT64_MAX instead of wrapping: for positions
// and sizes made of script values, where a wrapped sum would land on the
// wrong side.
inline int64_t SatAdd64(int64_t a, int64_t b) {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// Signed division toward zero; `ifZero` when b is 0.
inline int64_t Div64(int64_t a, int64_t b, int64_t ifZero) {
  if (b == 0) return ifZero;
  if (b == -1) return WrapNeg64(a);
  return a / b;
}
// Remainder with the sign of the dividend; `ifZero` when b is 0.
inline int64_t Rem64(int64_t a, int64_t b, int64_t ifZero) {
  if (b == 0) return ifZero;
  if (b == -1) return 0;
  return a % b;
}
// A double truncated toward zero; NaN and values outside the int64 range
// give INT64_MIN.
inline int64_t TruncToI64(double v) {
  // 2^63 is exactly representable; every double below it in magnitude
  // truncates into range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!(v >= -kLimit && v < kLimit)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// ---------------------------------------------------------------------------
// Sizes.

constexpr uint32_t EXPR_STACK_SLOTS = 1024;
// Text values live in buffers of this size (NUL included).
constexpr uint32_t EXPR_TEXT_SIZE = 4096;
// Text buffers one evaluation may hand out (each is allocated on first use
// and kept for the run).
constexpr uint32_t EXPR_TEXT_BUFFERS = 4096;
// Subscripts one array reference may carry (a variable has at most 8
// dimensions).
constexpr uint32_t EXPR_MAX_SUBSCRIPTS = 8;
// Array references open at once.
constexpr uint32_t EXPR_MAX_OPEN_REFS = 256;

// Evaluation modes.
enum : uint8_t {
  EXPR_MODE_INT = 1,
  EXPR_MODE_FLOAT = 2,
  EXPR_MODE_TEXT_INT = 3,
  EXPR_MODE_TEXT_FLOAT = 4,
};

// ---------------------------------------------------------------------------
// State shared with the commands.

// The variable and element the expression last named (the store target).
extern uint32_t g_exprTargetVar;
extern int64_t g_exprTargetElement;
// 1 when the expression named a whole variable (opcode 'v').
extern uint8_t g_exprTargetFlag;
// Set by OpRejectVariable (a variable opcode met while pre-linking).
extern uint8_t g_exprError;
// Set by the declaration commands while they evaluate a declaration: a
// top-level variable or array reference then records its target and its
// subscripts without reading a value or checking bounds.
extern uint8_t g_exprDeclaration;
// Set by the assignment while it evaluates its target: a variable or array
// reference that is the expression's last token records its target without
// reading its value (nothing could read it).
extern uint8_t g_exprTargetOnly;
// The subscripts collected by the last closed array reference (for a
// declaration: the dimension sizes).
extern int64_t g_exprSubscripts[EXPR_MAX_SUBSCRIPTS];
extern uint32_t g_exprSubscriptCount;

// ---------------------------------------------------------------------------
// Evaluators: each resets the state, runs the tokens and returns the result.

int64_t EvalExprInt(const uint8_t* expr, uint32_t length);
int64_t EvalFloatExprInt(const uint8_t* expr, uint32_t length);
double EvalExprIntAsDouble(const uint8_t* expr, uint32_t length);
double EvalFloatExprDouble(const uint8_t* expr, uint32_t length);
// `buffer` must hold EXPR_TEXT_SIZE bytes; returns the text's length (0 and
// an empty text for a numeric result).
uint32_t EvalExprText(char* buffer, const uint8_t* expr, uint32_t length);
uint32_t EvalFloatExprText(char* buffer, const uint8_t* expr, uint32_t length);

using ExprIntEvaluator = int64_t (*)(const uint8_t*, uint32_t);
using ExprDoubleEvaluator = double (*)(const uint8_t*, uint32_t);
using ExprTextEvaluator = uint32_t (*)(char*, const uint8_t*, uint32_t);

// The evaluator tables, indexed by an argument record's expression type.
// Types 1 to 4 are the valid ones; every other byte value selects an
// evaluator that reports the broken expression (900030) and gives 0.
struct ExprEvaluatorTables {
  ExprIntEvaluator integer[256];
  ExprDoubleEvaluator asDouble[256];
  ExprDoubleEvaluator floatArith[256];  // double arithmetic for all types
  ExprTextEvaluator text[256];
};
extern const ExprEvaluatorTables ExprEvaluators;

// The common engine: 0, or -1 when an opcode failed.
int32_t RunExpression(const uint8_t* expr, uint32_t length, uint8_t mode);

// Opcode dispatch. normal = false rejects the variable opcodes (used while a
// script is pre-linked).
using OpcodeHandler = int32_t (*)();
extern OpcodeHandler OpcodeTable[256];
void InstallOpcodeHandlers(bool normal);
int32_t OpRejectVariable();
int32_t OpInvalid();

// Reads a text as a number the way the 'i' opcode does: "0x" and 1 to 16
// hexadecimal digits, or digits, '.' and '-' (a '.' makes it a double).
// Returns 0 on success, 1 for a bad hexadecimal text (no report), 2 for a
// text that is not a number (the caller reports 108210).
int32_t ParseNumberText(const char* text, bool* isDouble, int64_t* intValue, double* doubleValue);

// ---------------------------------------------------------------------------
// The compiled form. The loader compiles every argument expression once into
// steps: decoded tokens (literal values, variable numbers, subscript counts)
// that run on a plain integer stack without re-reading the byte code. Only
// integer arithmetic over int literals, variables and array elements without
// sigils is compiled; the stack depth of every step is checked when
// compiling, so a compiled expression cannot be malformed. When a run meets
// anything else (a text or missing variable, a subscript out of range) it
// stops before it has reported or changed anything and the expression runs
// from its start as byte code, so both give the same result, targets and
// errors.

enum : uint8_t {
  EXPR_STEP_END = 0,
  EXPR_STEP_CONST,   // value
  EXPR_STEP_VAR,     // variable `var`, element 0
  EXPR_STEP_OPEN,    // array reference of `var`: a placeholder, then subscripts
  EXPR_STEP_CLOSE,   // closes the innermost reference
  EXPR_STEP_NEGATE,
  EXPR_STEP_ADD,
  EXPR_STEP_SUB,
  EXPR_STEP_MUL,
  EXPR_STEP_DIV,
  EXPR_STEP_REM,
  EXPR_STEP_EQ,
  EXPR_STEP_NE,
  EXPR_STEP_GT,
  EXPR_STEP_LT,
  EXPR_STEP_GE,
  EXPR_STEP_LE,
  EXPR_STEP_AND,
  EXPR_STEP_OR,
  EXPR_STEP_XOR,
  EXPR_STEP_LAND,
  EXPR_STEP_LOR,
  // Built-ins the runner owns, resolved when compiling: the loop counter
  // (built-in 48 as a variable) and an integer parameter or result with a
  // literal subscript (`var` 53, 60 or 67, subscript `value`). While the
  // runner's hooks are installed they read the task's frames directly; they
  // leave the same targets and subscripts as the steps they stand for.
  EXPR_STEP_LOOP_COUNTER,
  EXPR_STEP_PARAM,
};

// The shape of a whole compiled expression, worked out once when compiling
// and kept in its first step, so that an evaluation goes straight to the
// code for its shape instead of matching the steps again.
enum : uint8_t {
  EXPR_FORM_STEPS = 0,     // the step loop
  EXPR_FORM_CONST,         // one literal
  EXPR_FORM_OPERAND,       // one value (variable, loop counter, parameter)
  EXPR_FORM_OPERAND_BIN,   // one value with a literal operand
  EXPR_FORM_ELEMENT1,      // one element whose one subscript is a literal or a value
  EXPR_FORM_ELEMENT3,      // one element whose one subscript is a value with a literal operand
};

struct ExprStep {
  uint8_t code;   // EXPR_STEP_*
  uint8_t last;   // 1: made from the expression's last token
  uint16_t var;   // VAR, OPEN, PARAM
  uint8_t form;   // first step only: EXPR_FORM_* of the whole expression
  int64_t value;  // CONST; PARAM: the subscript
};
static_assert(sizeof(ExprStep) == 16);

// Appends the steps of an expression (ending with EXPR_STEP_END) and returns
// true, or appends nothing and returns false when the expression is not in
// the compiled subset.
bool CompileExprSteps(const uint8_t* expr, uint32_t length, std::vector<ExprStep>& out);
// EvalExprInt(expr, length) through the expression's steps (null: as byte
// code).
int64_t EvalExprIntSteps(const ExprStep* steps, const uint8_t* expr, uint32_t length);
// The integer evaluator of an expression type, through the steps when the
// type evaluates in integer arithmetic (1 and 3).
inline int64_t EvalTypedInt(uint32_t type, const ExprStep* steps, const uint8_t* expr, uint32_t length) {
  if (steps && (type == 1 || type == 3)) return EvalExprIntSteps(steps, expr, length);
  return ExprEvaluators.integer[type & 0xFF](expr, length);
}

// Formats a double as "%f" does under the C locale.
uint32_t FormatDoubleFixed(double v, char* out, uint32_t cap);

// Integer arithmetic on source text: sums, terms, parentheses; '/' and '%'
// by 0 keep the left value. Texts longer than 1023 bytes are cut.
int64_t EvaluateExpressionText(const char* text);
