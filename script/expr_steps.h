// The compiled steps' evaluator, inline: the short forms an expression of
// the VM's hot handlers (assignment, condition, planned binding) mostly
// takes run in place, and the step loop and the element forms out of line.
// Everything here leaves the targets and subscripts the byte code leaves.
#pragma once

#include <cstdint>

#include "script/expr.h"
#include "script/runner.h"
#include "script/variables.h"

// True while the opcode table holds the normal handlers (compiled steps
// stand for them and do not run in pre-link mode).
extern bool g_opcodesNormal;

// Row-major position of subscripts [from, count) of g_exprSubscripts over
// v's dimensions, after checking each against its dimension (unsigned
// 32-bit, as size - 1). Only the checked lower 32 bits of a subscript are
// used. False, without a report, when a subscript is out of range.
inline bool RowMajorIndex(const VariableRecord* v, uint32_t from, uint32_t count, uint64_t* index) {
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

// One element of a variable whose one subscript is a short form of `n`
// steps (steps: OPEN, the form, CLOSE, END), as the step loop runs it.
int64_t ExprShortElement(const ExprStep* steps, uint32_t n, const uint8_t* expr, uint32_t length);
// The step loop (and the byte code where it stops).
[[gnu::noinline]] int64_t ExprRunSteps(const ExprStep* steps, const uint8_t* expr, uint32_t length);

// The value a variable's element pushes in integer arithmetic, as
// PushVariableValue gives it; false for a text variable or a game variable
// not created (those run as byte code).
inline bool StepValue(const VariableRecord* v, uint32_t var, int64_t element, bool targetOnly, int64_t* out) {
  switch (v->type) {
    case VAR_TYPE_INT:
      *out = targetOnly ? 0 : ReadIntElement(v, var, element);
      return true;
    case VAR_TYPE_FLOAT:
      *out = targetOnly ? 0 : TruncToI64(GetVarElementDouble(var, element));
      return true;
    case VAR_TYPE_NONE:
      *out = 0;
      return var < VAR_FIRST_USER;
    default:
      return false;
  }
}

// RowMajorIndex(v, 0, 1, index) of the one subscript in g_exprSubscripts[0],
// with a one-dimensional variable worked out here.
[[gnu::always_inline]] inline bool OneSubscriptIndex(const VariableRecord* v, uint64_t* index) {
  if (v->dimCount != 1) return RowMajorIndex(v, 0, 1, index);
  const uint32_t sub = static_cast<uint32_t>(g_exprSubscripts[0]);
  if (sub > static_cast<uint32_t>(v->dims[0]) - 1u) return false;
  *index = sub;
  return true;
}

// A parameter or result built-in with a literal subscript, as OPEN, CONST
// and CLOSE would run it: the same targets and subscripts, and false where
// CLOSE hands the expression back to the byte code.
[[gnu::always_inline]] inline bool ParamStep(const ExprStep& s, bool targetOnly, int64_t* out) {
  const uint32_t var = s.var;
  const VariableRecord* v = GetVariable(var);
  if (!v) return false;
  g_exprSubscripts[0] = s.value;
  g_exprSubscriptCount = 1;
  g_exprTargetVar = var;
  uint64_t index;
  if (!OneSubscriptIndex(v, &index)) return false;
  g_exprTargetElement = static_cast<int64_t>(index);
  if (v->type == VAR_TYPE_INT && g_builtinHooks.paramInt == RunnerParamInt) {
    // ReadIntElement's and GetBuiltinInt's checks: the element inside the
    // variable, the parameter index 0 to 16.
    const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(index));
    const bool inside = low >= 0 && low < v->count && index < TASK_PARAM_SLOTS;
    *out = targetOnly || !inside
               ? 0
               : TaskParamInt(g_currentTask, var == 53 ? 0 : var == 60 ? 1 : 2, static_cast<uint32_t>(index));
    return true;
  }
  return StepValue(v, var, static_cast<int64_t>(index), targetOnly, out);
}

// A binary step on its two operands.
[[gnu::always_inline]] inline int64_t BinaryValue(uint8_t code, int64_t x, int64_t y) {
  switch (code) {
    case EXPR_STEP_ADD: return WrapAdd64(x, y);
    case EXPR_STEP_SUB: return WrapSub64(x, y);
    case EXPR_STEP_MUL: return WrapMul64(x, y);
    case EXPR_STEP_DIV: return Div64(x, y, 0);
    case EXPR_STEP_REM: return Rem64(x, y, 0);
    case EXPR_STEP_EQ: return x == y;
    case EXPR_STEP_NE: return x != y;
    case EXPR_STEP_GT: return x > y;
    case EXPR_STEP_LT: return x < y;
    case EXPR_STEP_GE: return x >= y;
    case EXPR_STEP_LE: return x <= y;
    case EXPR_STEP_AND: return x & y;
    case EXPR_STEP_OR: return x | y;
    case EXPR_STEP_XOR: return x ^ y;
    case EXPR_STEP_LAND: return (x != 0 && y != 0) ? 1 : 0;
    case EXPR_STEP_LOR: return (x != 0 || y != 0) ? 1 : 0;
    default: return x;
  }
}

// One value step (variable, loop counter, parameter) as the step loop runs
// it outside any reference; false where it hands the expression back to the
// byte code.
[[gnu::always_inline]] inline bool OperandStep(const ExprStep& s, bool targetOnly, int64_t* out) {
  switch (s.code) {
    case EXPR_STEP_VAR: {
      const uint32_t var = s.var;
      g_exprTargetVar = var;
      g_exprTargetElement = 0;
      const VariableRecord* v = GetVariable(var);
      return v && StepValue(v, var, 0, targetOnly, out);
    }
    case EXPR_STEP_LOOP_COUNTER: {
      g_exprTargetVar = 48;
      g_exprTargetElement = 0;
      const VariableRecord* v = GetVariable(48);
      if (!v) return false;
      if (v->type == VAR_TYPE_INT && v->count >= 1 && g_builtinHooks.loopCounter == RunnerLoopCounter) {
        *out = targetOnly ? 0 : TaskLoopCounter(g_currentTask);
        return true;
      }
      return StepValue(v, 48, 0, targetOnly, out);
    }
    case EXPR_STEP_PARAM:
      return ParamStep(s, targetOnly, out);
    default:
      return false;
  }
}

// The value of a short form of `n` steps inside a reference (no value there
// is the target); false where the step loop hands the expression back.
[[gnu::always_inline]] inline bool ShortFormValue(const ExprStep* s, uint32_t n, int64_t* out) {
  if (s[0].code == EXPR_STEP_CONST) {
    *out = s[0].value;
    return true;
  }
  if (!OperandStep(s[0], false, out)) return false;
  if (n == 3) *out = BinaryValue(s[2].code, *out, s[1].value);
  return true;
}

// True while compiled steps may run (not in a declaration, the opcode
// table holding the normal handlers); evaluating an expression never
// changes either.
[[gnu::always_inline]] inline bool StepsMayRun() { return !g_exprDeclaration && g_opcodesNormal; }

// EvalExprIntSteps in place, for steps that are there while StepsMayRun().
[[gnu::always_inline]] inline int64_t EvalStepsReady(const ExprStep* steps, const uint8_t* expr, uint32_t length) {
  g_exprTargetFlag = 0;
  g_exprSubscriptCount = 0;
  int64_t value;
  const uint8_t form = steps[0].form;
  if (form == EXPR_FORM_OPERAND) {
    // A trailing comma leaves the value's token short of the last one: it
    // is then read.
    if (OperandStep(steps[0], steps[0].last && g_exprTargetOnly, &value)) return value;
    return EvalExprInt(expr, length);
  }
  if (form == EXPR_FORM_CONST) return steps[0].value;
  if (form == EXPR_FORM_OPERAND_BIN) {
    if (OperandStep(steps[0], false, &value)) return BinaryValue(steps[2].code, value, steps[1].value);
    return EvalExprInt(expr, length);
  }
  if (form == EXPR_FORM_ELEMENT1) return ExprShortElement(steps, 1, expr, length);
  if (form == EXPR_FORM_ELEMENT3) return ExprShortElement(steps, 3, expr, length);
  return ExprRunSteps(steps, expr, length);
}

// The value of steps of an integer type whose form is one literal, or one
// parameter or result with a literal subscript (with or without a literal
// operand), as EvalStepsReady would give it, with nothing written (not even
// the expression targets: the handlers that peek read none); false (nothing
// written either) for every other form, and for a parameter that is not a
// one-dimensional integer built-in read through the runner's hook. A
// handler peeks every expression of its instruction before it changes
// anything, so that on false its general way runs from a state nothing has
// touched.
[[gnu::always_inline]] inline bool PeekShortForm(const ExprStep* steps, int64_t* out) {
  const ExprStep& s = steps[0];
  const uint8_t form = s.form;
  if (form == EXPR_FORM_CONST) {
    *out = s.value;
    return true;
  }
  if ((form != EXPR_FORM_OPERAND && form != EXPR_FORM_OPERAND_BIN) || s.code != EXPR_STEP_PARAM) return false;
  const uint32_t var = s.var;
  const VariableRecord* v = GetVariable(var);
  if (!v || v->type != VAR_TYPE_INT || v->dimCount != 1 || g_builtinHooks.paramInt != RunnerParamInt) return false;
  const uint32_t index = static_cast<uint32_t>(s.value);
  if (index > static_cast<uint32_t>(v->dims[0]) - 1u) return false;
  // ParamStep's reading: nothing for the target alone (a lone value that
  // ends the expression) or outside the variable or the parameter slots.
  const bool targetOnly = form == EXPR_FORM_OPERAND && s.last && g_exprTargetOnly;
  int64_t value = 0;
  if (!targetOnly && index < TASK_PARAM_SLOTS && static_cast<int64_t>(index) < v->count)
    value = TaskParamInt(g_currentTask, var == 53 ? 0 : var == 60 ? 1 : 2, index);
  if (form == EXPR_FORM_OPERAND_BIN) value = BinaryValue(steps[2].code, value, steps[1].value);
  *out = value;
  return true;
}

// How a peeked parameter applies binary step `code` with the literal `c`
// (PEEK_APPLY_*, into p): a subtraction as the addition of -c, a
// comparison as a range test wherever its range is not empty.
inline void LookAtPeekApply(uint8_t code, int64_t c, PeekOperand* p) {
  const uint64_t uc = static_cast<uint64_t>(c);
  int64_t lo = INT64_MIN, hi = INT64_MAX;
  bool range = true, negate = false;
  switch (code) {
    case EXPR_STEP_ADD:
      p->apply = PEEK_APPLY_ADD;
      p->operand = c;
      return;
    case EXPR_STEP_SUB:
      p->apply = PEEK_APPLY_ADD;
      p->operand = static_cast<int64_t>(0 - uc);
      return;
    case EXPR_STEP_LT:
      range = c != INT64_MIN;
      hi = c - (range ? 1 : 0);
      break;
    case EXPR_STEP_LE: hi = c; break;
    case EXPR_STEP_GT:
      range = c != INT64_MAX;
      lo = c + (range ? 1 : 0);
      break;
    case EXPR_STEP_GE: lo = c; break;
    case EXPR_STEP_EQ: lo = hi = c; break;
    case EXPR_STEP_NE:
      lo = hi = c;
      negate = true;
      break;
    default: range = false; break;
  }
  if (!range) {
    p->apply = PEEK_APPLY_STEP;
    p->code = code;
    p->operand = c;
    return;
  }
  p->apply = negate ? PEEK_APPLY_RANGE_NOT : PEEK_APPLY_RANGE;
  p->operand = lo;
  p->span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
}

// PeekShortForm's checks but the hook's and the target-only switch's, made
// once per plan generation.
inline PeekOperand LookAtPeek(const ExprStep* steps) {
  PeekOperand p{};
  const ExprStep& s = steps[0];
  const uint8_t form = s.form;
  if (form == EXPR_FORM_CONST) {
    p.kind = PEEK_CONST;
    p.operand = s.value;
    p.way = PEEK_WAY_CONST;
    return p;
  }
  if ((form != EXPR_FORM_OPERAND && form != EXPR_FORM_OPERAND_BIN) || s.code != EXPR_STEP_PARAM) return p;
  const uint32_t var = s.var;
  const VariableRecord* v = GetVariable(var);
  if (!v || v->type != VAR_TYPE_INT || v->dimCount != 1) return p;
  const uint32_t index = static_cast<uint32_t>(s.value);
  if (index > static_cast<uint32_t>(v->dims[0]) - 1u) return p;
  p.kind = PEEK_PARAM;
  const bool read = index < TASK_PARAM_SLOTS && static_cast<int64_t>(index) < v->count;
  p.from = !read ? PEEK_FROM_NONE : var == 53 ? PEEK_FROM_PARAMS : var == 60 ? PEEK_FROM_RESULTS : PEEK_FROM_TASK;
  p.index = read ? static_cast<uint8_t>(index) : 0;
  if (form == EXPR_FORM_OPERAND_BIN) LookAtPeekApply(steps[2].code, steps[1].value, &p);
  if (p.apply == PEEK_APPLY_NONE || p.apply == PEEK_APPLY_ADD) {
    if (p.from == PEEK_FROM_PARAMS) p.way = PEEK_WAY_PARAMS_ADD;
    if (p.from == PEEK_FROM_RESULTS) p.way = PEEK_WAY_RESULTS_ADD;
  } else if (p.from == PEEK_FROM_PARAMS && p.apply == PEEK_APPLY_RANGE) {
    p.way = PEEK_WAY_PARAMS_RANGE;
  } else if (p.from == PEEK_FROM_PARAMS && p.apply == PEEK_APPLY_RANGE_NOT) {
    p.way = PEEK_WAY_PARAMS_RANGE_NOT;
  }
  return p;
}

// True while the operands LookAtPeek found give PeekShortForm's values:
// the parameters read through the runner's hook, and no target-only
// evaluation under way.
[[gnu::always_inline]] inline bool PeekedOperandsHold() {
  return !g_exprTargetOnly && g_builtinHooks.paramInt == RunnerParamInt;
}

// Everything global the cached ways look at before they run: the steps
// may run, no target-only evaluation is under way, and the loop counter
// and the parameters are read through the runner's hooks. The cached ways
// change none of it, so the runner looks once and again only after a
// handler's call.
[[gnu::always_inline]] inline bool CachedGlobalsHold() {
  return StepsMayRun() && PeekedOperandsHold() && g_builtinHooks.loopCounter == RunnerLoopCounter;
}

// The value a PEEK_PARAM reads, as TaskParamIntIn reads it, with the
// task's current call frame `f` (null: none).
[[gnu::always_inline]] inline int64_t PeekedParamIn(const TaskRecord* task, const CallFrame* f, const PeekOperand& p) {
  const uint32_t index = p.index;
  switch (p.from) {
    case PEEK_FROM_PARAMS:
      return f && static_cast<int32_t>(index) <= f->intParamCount.count ? f->intParams[index] : 0;
    case PEEK_FROM_RESULTS:
      return f && static_cast<int32_t>(index) <= f->intResultCount.count ? f->intResults[index] : 0;
    case PEEK_FROM_TASK: return task->intParams[index];
    default: return 0;
  }
}

// A PEEK_PARAM's binary step on the value it read.
[[gnu::always_inline]] inline int64_t PeekedApply(const PeekOperand& p, int64_t value) {
  switch (p.apply) {
    case PEEK_APPLY_NONE: return value;
    case PEEK_APPLY_ADD: return WrapAdd64(value, p.operand);
    case PEEK_APPLY_RANGE:
      return static_cast<uint64_t>(value) - static_cast<uint64_t>(p.operand) <= p.span ? 1 : 0;
    case PEEK_APPLY_RANGE_NOT:
      return static_cast<uint64_t>(value) - static_cast<uint64_t>(p.operand) <= p.span ? 0 : 1;
    default: return BinaryValue(p.code, value, p.operand);
  }
}

// PeekShortForm's value of the expression LookAtPeek found to be `p` at
// the current plan generation, while PeekedOperandsHold(), with the task's
// current call frame (TaskCurrentCallFrame: null when there is none)
// already found.
[[gnu::always_inline]] inline int64_t PeekedValueIn(const TaskRecord* task, const CallFrame* current,
                                                    const PeekOperand& p) {
  // The commonest forms first, their reads written out here: the same reads
  // through PeekedParamIn made recursive calls markedly slower.
  const uint32_t index = p.index;
  const uint8_t way = p.way;
  if (way == PEEK_WAY_PARAMS_ADD) {
    return WrapAdd64(
        current && static_cast<int32_t>(index) <= current->intParamCount.count ? current->intParams[index] : 0,
        p.operand);
  }
  if (way == PEEK_WAY_CONST) return p.operand;
  if (way == PEEK_WAY_RESULTS_ADD) {
    return WrapAdd64(
        current && static_cast<int32_t>(index) <= current->intResultCount.count ? current->intResults[index] : 0,
        p.operand);
  }
  // A literal whose way was not set (an operand not made by LookAtPeek).
  if (p.kind == PEEK_CONST) return p.operand;
  return PeekedApply(p, PeekedParamIn(task, current, p));
}

// The same, finding the frame only where the value is read from one.
[[gnu::always_inline]] inline int64_t PeekedValue(const TaskRecord* task, const PeekOperand& p) {
  if (p.kind == PEEK_CONST) return p.operand;
  const CallFrame* f = p.from <= PEEK_FROM_RESULTS ? TaskCurrentCallFrame(task) : nullptr;
  return PeekedApply(p, PeekedParamIn(task, f, p));
}

// PeekedValue of a condition: a parameter compared with a literal is taken
// first, with one test of its way.
[[gnu::always_inline]] inline int64_t PeekedCondition(const TaskRecord* task, const PeekOperand& p) {
  const uint8_t way = p.way;
  if (way == PEEK_WAY_PARAMS_RANGE || way == PEEK_WAY_PARAMS_RANGE_NOT) {
    const CallFrame* f = TaskCurrentCallFrame(task);
    const uint32_t index = p.index;
    const int64_t value = f && static_cast<int32_t>(index) <= f->intParamCount.count ? f->intParams[index] : 0;
    const bool in = static_cast<uint64_t>(value) - static_cast<uint64_t>(p.operand) <= p.span;
    return in == (way == PEEK_WAY_PARAMS_RANGE) ? 1 : 0;
  }
  return PeekedValue(task, p);
}

// EvalExprIntSteps in place.
[[gnu::always_inline]] inline int64_t EvalStepsInline(const ExprStep* steps, const uint8_t* expr, uint32_t length) {
  if (!steps || !StepsMayRun()) return EvalExprInt(expr, length);
  return EvalStepsReady(steps, expr, length);
}

// EvalTypedInt in place.
[[gnu::always_inline]] inline int64_t EvalTypedIntInline(uint32_t type, const ExprStep* steps, const uint8_t* expr,
                                                         uint32_t length) {
  if (steps && (type == 1 || type == 3)) return EvalStepsInline(steps, expr, length);
  return ExprEvaluators.integer[type & 0xFF](expr, length);
}
