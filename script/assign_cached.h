// The assignment's cached ways (InstrPlan's shape-generation cache), in
// place: the assignment handler runs them, and the runner runs them without
// the handler's call when an instruction's handler is the assignment's.
// Everything here leaves the variables, targets, subscripts and bound
// positions the assignment's planned ways leave.
#pragma once

#include <cstdint>

#include "script/binder.h"
#include "script/expr.h"
#include "script/expr_steps.h"
#include "script/runner.h"
#include "script/task.h"
#include "script/variables.h"

// The integer assignment operators 0 to 8 ('=', '+', '-', '*', '/', '%',
// '&', '|', '^'); '/' and '%' by 0 keep the element.
[[gnu::always_inline]] inline int64_t ApplyIntOp(uint32_t op, int64_t a, int64_t b) {
  // '+=' and '=' are the commonest: tested before the table.
  if (op == 1) return WrapAdd64(a, b);
  if (op == 0) return b;
  switch (op) {
    case 0: return b;
    case 1: return WrapAdd64(a, b);
    case 2: return WrapSub64(a, b);
    case 3: return WrapMul64(a, b);
    case 4: return Div64(a, b, a);
    case 5: return Rem64(a, b, a);
    case 6: return a & b;
    case 7: return a | b;
    case 8: return a ^ b;
    default: return a;
  }
}

// Integer parameter `element` of the running call (built-in 53): a
// parameter past the count given, or a task without a call frame, takes
// nothing.
[[gnu::always_inline]] inline void StoreCallParamInt(int64_t element, uint32_t op, int64_t value) {
  TaskRecord* task = g_currentTask;
  if (!task || task->callDepth < 0 || task->callDepth >= static_cast<int32_t>(TASK_STACK_FRAMES)) return;
  CallFrame* f = task->callFrames[task->callDepth];
  if (!f || element < 0 || element >= static_cast<int64_t>(TASK_PARAM_SLOTS) || element > f->intParamCount.count)
    return;
  f->intParams[element] = ApplyIntOp(op, f->intParams[element], value);
}

// Records the assignment's two argument records in bound positions 0 and 1,
// unless they are still there from the last time.
void StoreAssignPositions(const ArgRecord* records, const uint8_t* data);
[[gnu::always_inline]] inline void RecordAssignPositions(const ArgRecord* records, const uint8_t* data) {
  if (records != g_boundAssignRecords) StoreAssignPositions(records, data);
}

// The cached ways run only where the planned ways would run the steps
// (StepsMayRun) and outside a target-only evaluation (which no handler
// leaves set), so that no operand is read for the target alone.
[[gnu::always_inline]] inline bool CachedWaysMayRun() { return StepsMayRun() && !g_exprTargetOnly; }

// The loop counter as the steps read it: false, with nothing written, while
// built-in 48 is not read through the runner's hook. Here and below,
// kHoisted: the caller has seen that CachedGlobalsHold().
template <bool kHoisted>
[[gnu::always_inline]] inline bool CachedLoopCounter(const TaskRecord* task, int64_t* out) {
  if (!kHoisted && g_builtinHooks.loopCounter != RunnerLoopCounter) return false;
  g_exprTargetVar = 48;
  g_exprTargetElement = 0;
  *out = TaskLoopCounter(task);
  return true;
}

// An operand the cache covers (not an element), as OperandStep gives it:
// the same targets and value; false (before anything is written) where
// the step would not run in place.
template <bool kHoisted>
[[gnu::always_inline]] inline bool CachedOperand(const TaskRecord* task, const PlanOperand& o, const ExprStep& s,
                                                 int64_t* out) {
  switch (o.kind) {
    case PLAN_OPERAND_CONST:
      *out = s.value;
      return true;
    case PLAN_OPERAND_USER:
      g_exprTargetVar = s.var;
      g_exprTargetElement = 0;
      *out = *o.source;
      return true;
    case PLAN_OPERAND_LOOP:
      return CachedLoopCounter<kHoisted>(task, out);
    default: return false;
  }
}

// A subscript's short form (its steps from `s` on) as ShortFormValue gives
// it.
template <bool kHoisted>
[[gnu::always_inline]] inline bool CachedSubscript(const TaskRecord* task, const PlanOperand& o, const ExprStep* s,
                                                   int64_t* out) {
  if (!CachedOperand<kHoisted>(task, o, s[0], out)) return false;
  if (o.binary) *out = BinaryValue(s[2].code, *out, s[1].value);
  return true;
}

// The value of a planned assignment as EvalStepsReady gives it, when the
// plan's cache covers its form; false (nothing written that the steps
// would not write again) otherwise.
template <bool kHoisted>
[[gnu::always_inline]] inline bool CachedValue(const TaskRecord* task, const InstrPlan& plan, int64_t* out) {
  const ExprStep* steps = plan.steps[1];
  const PlanOperand& o = plan.value;
  g_exprTargetFlag = 0;
  g_exprSubscriptCount = 0;
  if (o.kind == PLAN_OPERAND_ELEMENT) {
    // ExprShortElement's way for an integer array with storage.
    g_exprTargetVar = steps[0].var;
    g_exprTargetElement = 0;
    int64_t sub;
    if (!CachedSubscript<kHoisted>(task, plan.subscript, steps + 1, &sub)) return false;
    const uint32_t index = static_cast<uint32_t>(sub);
    if (index >= o.limit) return false;
    g_exprSubscripts[0] = sub;
    g_exprSubscriptCount = 1;
    g_exprTargetVar = steps[0].var;
    g_exprTargetElement = index;
    *out = o.source[index];
    return true;
  }
  if (!CachedOperand<kHoisted>(task, o, steps[0], out)) return false;
  if (o.binary) *out = BinaryValue(steps[2].code, *out, steps[1].value);
  return true;
}

// RunPlannedVarAssign with the plan's cache, for a value the cache covers:
// true when it ran; false otherwise, having written only what the planned
// way writes again.
template <bool kHoisted>
[[gnu::always_inline]] inline bool RunCachedVarAssign(const TaskRecord* task, const InstrPlan& plan, uint32_t pc) {
  RecordAssignPositions(kHoisted ? plan.records : task->firstArgs[pc], task->argData);
  g_exprTargetVar = plan.var;
  g_exprTargetElement = 0;
  int64_t value;
  if (!CachedValue<kHoisted>(task, plan, &value)) return false;
  *plan.slot = ApplyIntOp(plan.op, *plan.slot, value);
  return true;
}

// The same for the loop counter alone (`s += $48`).
template <bool kHoisted>
[[gnu::always_inline]] inline bool RunCachedVarLoopAssign(const TaskRecord* task, const InstrPlan& plan, uint32_t pc) {
  int64_t value;
  if (!CachedLoopCounter<kHoisted>(task, &value)) return false;
  RecordAssignPositions(kHoisted ? plan.records : task->firstArgs[pc], task->argData);
  g_exprTargetFlag = 0;
  g_exprSubscriptCount = 0;
  *plan.slot = ApplyIntOp(plan.op, *plan.slot, value);
  return true;
}

// RunPlannedElementAssign with the plan's cache, for a subscript that
// lands inside the array and a value the cache covers: true when it ran;
// false otherwise, having written only what the planned way writes again.
template <bool kHoisted>
[[gnu::always_inline]] inline bool RunCachedElementAssign(const TaskRecord* task, const InstrPlan& plan, uint32_t pc) {
  const ExprStep* target = plan.steps[0];
  int64_t sub;
  if (!CachedSubscript<kHoisted>(task, plan.subscript, target + 1, &sub)) return false;
  const uint32_t index = static_cast<uint32_t>(sub);
  if (index >= plan.slotLimit) return false;
  RecordAssignPositions(kHoisted ? plan.records : task->firstArgs[pc], task->argData);
  g_exprSubscripts[0] = sub;
  g_exprTargetVar = plan.var;
  g_exprTargetElement = index;
  int64_t value;
  if (!CachedValue<kHoisted>(task, plan, &value)) return false;
  int64_t* slot = plan.slot;
  slot[index] = ApplyIntOp(plan.op, slot[index], value);
  return true;
}

// RunPlannedParamAssign with the plan's cache: the value peeked (nothing
// written but the parameter). False, with nothing written, while the
// parameters are not read through the runner's hook.
template <bool kHoisted>
[[gnu::always_inline]] inline bool RunCachedParamAssign(const TaskRecord* task, const InstrPlan& plan) {
  if (!kHoisted && g_builtinHooks.paramInt != RunnerParamInt) return false;
  // The task is the running one (g_currentTask): its current call frame is
  // both read and written.
  CallFrame* f = task->callDepth >= 0 && task->callDepth < static_cast<int32_t>(TASK_STACK_FRAMES)
                     ? task->callFrames[task->callDepth]
                     : nullptr;
  // PeekShortForm's reading: nothing outside the variable or the parameter
  // slots.
  const int64_t value = PeekedValueIn(task, f, plan.paramValue);
  // StoreCallParamInt into the frame already found.
  const uint32_t element = plan.paramElement;
  if (!f || element >= TASK_PARAM_SLOTS || static_cast<int32_t>(element) > f->intParamCount.count) return true;
  f->intParams[element] = ApplyIntOp(plan.op, f->intParams[element], value);
  return true;
}

// A planned assignment whose cache is current and covers it: true when it
// ran. Nothing on this way calls out: the cache stands for every record the
// planned ways would read.
template <bool kHoisted>
[[gnu::always_inline]] inline bool RunCachedAssign(const TaskRecord* task, const InstrPlan& plan, uint32_t pc) {
  if (!kHoisted && !CachedWaysMayRun()) return false;
  const uint8_t fast = plan.fast;
  if (fast == PLAN_FAST_VAR_LOOP) return RunCachedVarLoopAssign<kHoisted>(task, plan, pc);
  if (fast == PLAN_FAST_PARAM) return RunCachedParamAssign<kHoisted>(task, plan);
  if (fast == PLAN_FAST_VAR) return RunCachedVarAssign<kHoisted>(task, plan, pc);
  if (fast == PLAN_FAST_ELEMENT) return RunCachedElementAssign<kHoisted>(task, plan, pc);
  return false;
}

// The assignment at instruction `pc` (inside the task's script) by its
// plan's cache: true when it ran; false when the planned or general way
// must run it (from the start: nothing written that they do not write
// again).
[[gnu::always_inline]] inline bool RunCachedAssignAt(const TaskRecord* task, uint32_t pc) {
  if (!task->plans) return false;
  const InstrPlan& plan = task->plans[pc];
  // A plan without a variable never looks at the variables, so its
  // generation stays 0.
  return plan.planGen == g_planGeneration && RunCachedAssign<false>(task, plan, pc);
}

// The same for the runner, with the instruction's own plan (whose
// `records` are the instruction's), having seen that CachedGlobalsHold().
[[gnu::always_inline]] inline bool RunAssignInPlace(const TaskRecord* task, const InstrPlan& plan, uint32_t pc) {
  return plan.planGen == g_planGeneration && RunCachedAssign<true>(task, plan, pc);
}
