// The compiled steps: expressions compiled once into steps that run on a
// plain integer stack, their short forms, and the step loop.
#include "script/expr_steps.h"

#include <cstring>
#include <vector>

#include "script/expr.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

// The value stack of the step loop; compiling refuses any literal or variable pushed at depth
// EXPR_STACK_SLOTS or more, so a compiled run cannot write past its end.
int64_t g_stepStack[EXPR_STACK_SLOTS];
// Open references: stack position of the placeholder and the variable, in
// two arrays (each field is stored and read back whole, so the read is
// forwarded from the store).
uint32_t g_stepRefBase[EXPR_MAX_OPEN_REFS];
uint32_t g_stepRefVar[EXPR_MAX_OPEN_REFS];

// Maps a byte-code binary opcode to its step (for example 'Z' to EXPR_STEP_GE); EXPR_STEP_END
// marks an opcode outside the compiled subset, which the compiler refuses.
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

uint8_t ExprForm(const ExprStep* steps);

}  // namespace

// Walks the tokens once while tracking the stack depth each would leave and the depth at which
// each open reference began; any refusal cuts `out` back to its size on entry, so a caller's
// earlier expressions stay intact.
bool CompileExprSteps(const uint8_t* expr, uint32_t length, std::vector<ExprStep>& out) {
  const size_t start = out.size();
  auto refuse = [&] {
    out.resize(start);
    return false;
  };
  // A null expression is read as an empty one: only END is appended and the form is
  // EXPR_FORM_STEPS.
  if (!expr) length = 0;
  uint32_t depth = 0;  // stack slots in use after each token
  uint32_t bases[EXPR_MAX_OPEN_REFS];
  uint32_t refs = 0;
  uint32_t pos = 0;
  while (pos < length) {
    if (length - pos < 3) return refuse();
    const uint8_t op = expr[pos];
    const uint32_t l = static_cast<uint32_t>(expr[pos + 1]) | (static_cast<uint32_t>(expr[pos + 2]) << 8);
    // Written as a difference so the check cannot overflow; the earlier test guarantees length -
    // pos is at least 3.
    if (l > length - pos - 3) return refuse();
    const uint8_t* tok = expr + pos + 3;
    pos += 3 + l;
    // `pos` already points past this token, so `last` is 1 only for the token that ends the
    // expression.
    ExprStep step{EXPR_STEP_END, static_cast<uint8_t>(pos == length ? 1 : 0), 0, EXPR_FORM_STEPS, 0};
    switch (op) {
      case 'B': case 'W': case 'I': case 'L': case 'F': {
        // The payload must hold at least the literal's size; extra bytes are ignored.
        const uint32_t size = op == 'B' ? 1 : op == 'W' ? 2 : op == 'I' ? 4 : 8;
        if (l < size || depth >= EXPR_STACK_SLOTS) return refuse();
        // Sign-extended, so a payload byte 0xFF gives -1.
        if (op == 'B') step.value = static_cast<int8_t>(tok[0]);
        if (op == 'W') { int16_t v; memcpy(&v, tok, 2); step.value = v; }
        if (op == 'I') { int32_t v; memcpy(&v, tok, 4); step.value = v; }
        if (op == 'L') memcpy(&step.value, tok, 8);
        // A double literal is truncated toward zero: -2.7 gives -2, NaN gives INT64_MIN.
        if (op == 'F') { double v; memcpy(&v, tok, 8); step.value = TruncToI64(v); }
        step.code = EXPR_STEP_CONST;
        ++depth;
        break;
      }
      case 'H': case 'V': {
        // Sigils (references) and the reference built-ins run as byte code.
        if (l < 3 || tok[0] == '`' || tok[0] == '#' || depth >= EXPR_STACK_SLOTS) return refuse();
        // The variable number follows the sigil byte in little-endian order.
        step.var = static_cast<uint16_t>(tok[1] | (tok[2] << 8));
        if (op == 'H') {
          step.code = step.var == 48 ? EXPR_STEP_LOOP_COUNTER : EXPR_STEP_VAR;
        } else {
          const uint32_t var = step.var;
          // References to variables 50, 51, 52 and 70, and a 257th open reference, stay byte code.
          if (var == 50 || var == 51 || var == 52 || var == 70 || refs >= EXPR_MAX_OPEN_REFS) return refuse();
          // The placeholder takes slot `base`; the subscripts stack above it.
          bases[refs++] = depth;
          step.code = EXPR_STEP_OPEN;
        }
        ++depth;
        break;
      }
      case ')': {
        if (refs == 0) return refuse();
        const uint32_t base = bases[--refs];
        // Subscripts are the slots above the placeholder: with base 2 and depth 5 there are 2, and
        // afterwards depth is 3, one slot holding the element.
        if (depth < base + 1 || depth - base - 1 > EXPR_MAX_SUBSCRIPTS) return refuse();
        depth = base + 1;
        step.code = EXPR_STEP_CLOSE;
        // A parameter or result built-in with one literal subscript: one
        // step in place of open, literal and close.
        const size_t n = out.size();
        // OPEN 53, CONST 4, ')' becomes one PARAM step with var 53 and value 4; the n - start test
        // keeps the match inside this expression's steps.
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
      // A separator produces no step and leaves the depth as it is.
      case ',':
        continue;
      default:
        step.code = BinaryStep(op);
        // A binary step pops two values and pushes one, so it needs depth 2 or more.
        if (step.code == EXPR_STEP_END || depth < 2) return refuse();
        --depth;
        break;
    }
    out.push_back(step);
  }
  out.push_back(ExprStep{EXPR_STEP_END, 0, 0, EXPR_FORM_STEPS, 0});
  // The form sits in the first step, which is END itself for an empty expression.
  out[start].form = ExprForm(&out[start]);
  return true;
}

namespace {

bool IsOperandStep(uint8_t code) {
  return code == EXPR_STEP_VAR || code == EXPR_STEP_LOOP_COUNTER || code == EXPR_STEP_PARAM;
}
// Relies on ADD through LOR being consecutive in the step enum.
bool IsBinaryStep(uint8_t code) { return code >= EXPR_STEP_ADD && code <= EXPR_STEP_LOR; }

// Steps in the short forms: 1 for one literal or one value, 3 for one value
// with a literal operand, 0 for anything else. `s` must not be at the end.
uint32_t ShortFormLength(const ExprStep* s) {
  if (s[0].code == EXPR_STEP_CONST || IsOperandStep(s[0].code)) {
    // VAR, CONST 1, ADD gives 3; a literal never takes the three-step shape, so CONST, CONST, ADD
    // gives 1.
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
  // For example VAR i, CONST 1, ADD, END; steps[3] exists because steps[2] is a binary step and
  // not END.
  if (IsOperandStep(first) && steps[1].code == EXPR_STEP_CONST && IsBinaryStep(steps[2].code) &&
      steps[3].code == EXPR_STEP_END)
    return EXPR_FORM_OPERAND_BIN;
  // OPEN, then a one- or three-step subscript, CLOSE and END: OPEN a, VAR i, CONST 1, ADD, CLOSE,
  // END gives n = 3 and EXPR_FORM_ELEMENT3.
  if (first == EXPR_STEP_OPEN) {
    const uint32_t n = ShortFormLength(steps + 1);
    if (n && steps[n + 1].code == EXPR_STEP_CLOSE && steps[n + 2].code == EXPR_STEP_END)
      return n == 1 ? EXPR_FORM_ELEMENT1 : EXPR_FORM_ELEMENT3;
  }
  return EXPR_FORM_STEPS;
}

}  // namespace

// Runs the ELEMENT1 and ELEMENT3 forms by repeating what OPEN and CLOSE do in the step loop, in
// the same order, and falls back to the byte code at each point where the loop would.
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
  // The CLOSE step carries `last`, so the value is skipped only when the element ends the
  // expression and the assignment asked for its target.
  if (!StepValue(v, var, static_cast<int64_t>(index), steps[n + 1].last && g_exprTargetOnly, &value))
    return EvalExprInt(expr, length);
  return value;
}

int64_t EvalExprIntSteps(const ExprStep* steps, const uint8_t* expr, uint32_t length) {
  return EvalStepsInline(steps, expr, length);
}

// `sp` is the stack depth and `rd` the count of open references; the depths checked when compiling
// keep both in range.
int64_t ExprRunSteps(const ExprStep* steps, const uint8_t* expr, uint32_t length) {
  int64_t* const stack = g_stepStack;
  uint32_t sp = 0, rd = 0;
  for (const ExprStep* s = steps;; ++s) {
    switch (s->code) {
      case EXPR_STEP_END:
        // The result is the bottom slot; an empty expression gives 0.
        return sp ? stack[0] : 0;
      case EXPR_STEP_CONST:
        stack[sp++] = s->value;
        break;
      case EXPR_STEP_VAR: {
        const uint32_t var = s->var;
        g_exprTargetVar = var;
        g_exprTargetElement = 0;
        const VariableRecord* v = GetVariable(var);
        // Inside a reference (rd > 0) the value is a subscript and must be read even in
        // target-only mode.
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
        // The placeholder's slot receives the element's value when the reference closes.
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
        // The value replaces the placeholder: with base 1 and sp 4, the 2 subscripts are copied
        // out, the value goes to stack[1] and sp ends at 2.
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
        // With the runner's hook installed and an integer counter holding at least one element,
        // the counter is read from the current task directly; target-only mode pushes 0.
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
        // Wraps, so INT64_MIN stays INT64_MIN.
        stack[sp - 1] = WrapNeg64(stack[sp - 1]);
        break;
      default: {
        // The left operand is the lower slot: for 7 - 2, stack [7, 2] becomes [5] and sp goes from
        // 2 to 1.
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
