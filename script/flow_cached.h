// The flow commands' cached ways (call, return, if and the loop end), in
// place: their handlers run them first, and the runner runs them without
// the handler's call when an instruction's handler is the command's own.
// Each checks everything it reads (frames, depths, the plan's generation)
// before it writes anything, and leaves what the handler would leave.
#pragma once

#include <cstdint>

#include "script/expr_steps.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/task.h"
#include "script/variables.h"

// The most blocks, loops or calls open at once.
constexpr int32_t kFlowMaxOpen = static_cast<int32_t>(TASK_STACK_FRAMES) - 1;

// The plan of instruction `pc` when it is a `flow` plan whose cache
// holds for the current plan generation (its definitions and label still
// the ones it was made against, every peeked expression covered), else
// null.
[[gnu::always_inline]] inline const InstrPlan* CachedFlowPlanHere(const TaskRecord* task, uint8_t flow, uint32_t pc) {
  if (!task->plans || pc >= task->instructionCount || !task->firstArgs || !task->argCounts) return nullptr;
  const InstrPlan* plan = &task->plans[pc];
  if (plan->flow != flow || plan->peekGen != g_planGeneration ||
      plan->records != task->firstArgs[pc] || plan->count != task->argCounts[pc])
    return nullptr;
  return plan;
}

// Stores the integer parameters or results of a plan from the values of its
// records by bound position (what StoreGivenParams does for integers alone).
[[gnu::always_inline]] inline void StorePlannedInts(const InstrPlan& plan, const int64_t* values, int64_t* ints, ParamCount* intCount,
                             ParamCount* doubleCount, ParamCount* textCount, bool store) {
  intCount->count = static_cast<int8_t>(plan.ints);
  doubleCount->count = 0;
  textCount->count = 0;
  if (!store) return;
  for (uint32_t i = 1; i <= plan.ints; ++i) {
    const uint32_t pos = plan.paramPos[i];
    ints[i] = pos ? values[pos] : 0;
    intCount->given[i] = pos ? 1 : 0;
  }
}

// Keeps in the caller's frame where the call returns to, the call's line
// and the blocks and loops it has open, and makes the callee's frame the
// current one.
[[gnu::always_inline]] inline void EnterCallAt(TaskRecord* task, CallFrame* caller, int32_t depth, uint32_t pc,
                                               uint32_t line) {
  caller->returnIndex = pc + 1;
  caller->returnScript = task->script;
  caller->callLine = line;
  caller->blockDepth = static_cast<uint8_t>(task->blockDepth);
  caller->loopDepth = static_cast<uint8_t>(task->loopDepth);
  task->callDepth = static_cast<int8_t>(depth + 1);
}
inline void EnterCall(TaskRecord* task, CallFrame* caller, int32_t depth, uint32_t pc) {
  EnterCallAt(task, caller, depth, pc, TaskLineAt(task, pc));
}

// The most records a peeked call or return takes (their values live on the
// stack).
constexpr uint32_t kFlowPeekRecords = PLAN_PEEK_RECORDS;

// Looks at the expressions a planned call (records from 1 on), return
// (from 0 on) or if (its condition) peeks, at the current plan generation.
// A call or return whose command definitions (and, for a call, whose
// label) are no longer the ones it was made against peeks nothing.
void LookAtFlowPlan(const InstrPlan& plan);

// True when the plan's peeked expressions, as looked at for the current
// plan generation, give their values as PeekShortForm would.
[[gnu::always_inline]] inline bool PlanPeeksHold(const InstrPlan& plan) {
  if (plan.planGen != g_planGeneration) LookAtFlowPlan(plan);
  return plan.peekable && PeekedOperandsHold();
}

// Peeks the expressions of a plan's records from `from` on (PeekShortForm)
// into values[k + 1], their bound positions: false when one is not a short
// form the peek takes. The plan's steps are ready and may run, and it has at
// most kFlowPeekRecords records; `current` is the task's current call frame
// (TaskCurrentCallFrame).
[[gnu::always_inline]] inline bool PeekPlanRecords(const TaskRecord* task, const CallFrame* current,
                                                   const InstrPlan& plan, uint32_t from, int64_t* values) {
  if (PlanPeeksHold(plan)) {
    for (uint32_t k = from; k < plan.count; ++k)
      values[k + 1] = PeekedValueIn(task, current, plan.peek[k]);
    return true;
  }
  for (uint32_t k = from; k < plan.count; ++k) {
    if (!PeekShortForm(plan.recordSteps[k], &values[k + 1])) return false;
  }
  return true;
}

// StorePlannedInts from the plan's cache (looked at for the current plan
// generation, and holding): each parameter or result read straight from
// the record it is bound to. `current` is the task's current call frame,
// never the frame written; `from` the record of the first parameter or
// result (a call's label comes first).
[[gnu::always_inline]] inline void StoreCachedInts(const TaskRecord* task, const CallFrame* current,
                                                   const InstrPlan& plan, uint32_t from, int64_t* ints,
                                                   ParamCount* intCount, ParamCount* doubleCount,
                                                   ParamCount* textCount, bool store) {
  const uint32_t n = plan.ints;
  intCount->count = static_cast<int8_t>(n);
  doubleCount->count = 0;
  textCount->count = 0;
  if (!store) return;
  if (plan.peekInOrder) {
    // Parameter i from peek i - 1 + from: no binding to look up.
    const PeekOperand* peek = plan.peek + from;
    for (uint32_t i = 1; i <= n; ++i) {
      ints[i] = PeekedValueIn(task, current, peek[i - 1]);
      intCount->given[i] = 1;
    }
    return;
  }
  for (uint32_t i = 1; i <= n; ++i) {
    const uint32_t pos = plan.paramPos[i];
    ints[i] = pos ? PeekedValueIn(task, current, plan.peek[pos - 1]) : 0;
    intCount->given[i] = pos ? 1 : 0;
  }
}

// A planned call whose parameters are all short forms the peek takes, whose
// frames exist and whose label lies in the running script: checked before
// anything is written, then the same parameters, frame and jump as
// RunPlannedCall. The binding is not written: the call's own handler is
// the only reader of what its binding holds, and every later command binds
// before it reads (the assignment its own two positions). False, with
// nothing written, otherwise. With kCachedOnly, `plan` is one
// CachedFlowPlanHere gave (its look made at the current generation also
// found the label); with kHoisted, the caller has seen that
// CachedGlobalsHold() and that the task has its lines, and `pc` lies in
// the task's script. The jump is written to `next`: the task's
// instruction index, or the runner's copy of it.
template <bool kCachedOnly, bool kHoisted = false>
[[gnu::always_inline]] inline bool RunPeekedCall(TaskRecord* task, const InstrPlan& plan, uint32_t pc,
                                                 uint32_t& next) {
  // A call plan peekable at the current generation has ready steps and
  // 1 to kFlowPeekRecords records (LookAtFlowPlan, PlanCall).
  const uint32_t count = plan.count;
  if (!kCachedOnly && (!plan.stepsReady || count < 1 || count > kFlowPeekRecords)) return false;
  if (!kHoisted && !StepsMayRun()) return false;
  const int32_t depth = task->callDepth;
  if (depth < 0 || depth >= kFlowMaxOpen) return false;
  CallFrame* caller = task->callFrames[depth];
  CallFrame* callee = task->callFrames[depth + 1];
  uint32_t target;
  if (kCachedOnly) {
    if (!caller || !callee || plan.labelScript != task->script) return false;
    target = plan.labelInstruction;
  } else {
    const LabelRecord* label = g_labels[plan.label];
    if (!caller || !callee || label->script != task->script) return false;
    target = label->instruction;
  }
  if (kCachedOnly) {
    if (!kHoisted && !PeekedOperandsHold()) return false;
    StoreCachedInts(task, caller, plan, 1, callee->intParams, &callee->intParamCount, &callee->floatParamCount,
                    &callee->textParamCount, count > 1);
  } else {
    int64_t values[kFlowPeekRecords + 1];
    if (!PeekPlanRecords(task, caller, plan, 1, values)) return false;
    StorePlannedInts(plan, values, callee->intParams, &callee->intParamCount, &callee->floatParamCount,
                     &callee->textParamCount, count > 1);
  }
  EnterCallAt(task, caller, depth, pc, kHoisted ? task->lines[pc] : TaskLineAt(task, pc));
  next = target;
  return true;
}

// A planned return whose results are all short forms the peek takes, from
// a call in the running script: checked before anything is written, then
// the same results and return as the planned way, without the binding (as
// the peeked call). False, with nothing written, otherwise. With
// kCachedOnly, `plan` is one CachedFlowPlanHere gave; with kHoisted, the
// caller has seen that CachedGlobalsHold(). The jump is written to `next`
// (as the call's).
template <bool kCachedOnly, bool kHoisted = false>
[[gnu::always_inline]] inline bool RunPeekedReturn(TaskRecord* task, const InstrPlan& plan, uint32_t& next) {
  // A return plan peekable at the current generation has ready steps and
  // at most kFlowPeekRecords records (LookAtFlowPlan).
  const uint32_t count = plan.count;
  if (!kCachedOnly && (!plan.stepsReady || count > kFlowPeekRecords)) return false;
  if (!kHoisted && !StepsMayRun()) return false;
  const int32_t depth = task->callDepth;
  if (depth <= 0 || depth > static_cast<int32_t>(TASK_STACK_FRAMES)) return false;
  CallFrame* caller = task->callFrames[depth - 1];
  if (!caller || caller->returnScript != task->script) return false;
  const CallFrame* current = depth < static_cast<int32_t>(TASK_STACK_FRAMES) ? task->callFrames[depth] : nullptr;
  if (kCachedOnly) {
    if (!kHoisted && !PeekedOperandsHold()) return false;
    StoreCachedInts(task, current, plan, 0, caller->intResults, &caller->intResultCount, &caller->floatResultCount,
                    &caller->textResultCount, count > 0);
  } else {
    int64_t values[kFlowPeekRecords + 1];
    if (!PeekPlanRecords(task, current, plan, 0, values)) return false;
    StorePlannedInts(plan, values, caller->intResults, &caller->intResultCount, &caller->floatResultCount,
                     &caller->textResultCount, count > 0);
  }
  task->callDepth = static_cast<int8_t>(depth - 1);
  next = caller->returnIndex;
  return true;
}

// An `if` whose planned condition is a short form the peek takes and whose
// block frames exist: checked before anything is written, then the same
// block and branch as the general way (no command reads the expression
// targets a condition leaves). False, with nothing written, otherwise.
// `plan` is the instruction's (PLAN_IF: its jump targets are in the plan);
// with kHoisted, the caller has seen that CachedGlobalsHold(). A false
// condition's jump is written to `next` (as the call's).
template <bool kCachedOnly, bool kHoisted = false>
[[gnu::always_inline]] inline bool RunPeekedIfPlan(TaskRecord* task, const InstrPlan& plan, uint32_t pc,
                                                   uint32_t& next) {
  if (plan.flow != PLAN_IF || (!kHoisted && !StepsMayRun())) return false;
  const int32_t depth = task->blockDepth;
  if (depth < 0 || depth >= kFlowMaxOpen) return false;
  BlockFrame* frame = task->blockFrames[depth];
  if (!frame || !task->blockFrames[depth + 1]) return false;
  int64_t value;
  const bool cached = kCachedOnly ? plan.peekGen == g_planGeneration && (kHoisted || PeekedOperandsHold())
                                  : PlanPeeksHold(plan);
  if (cached) {
    value = PeekedCondition(task, plan.peek[0]);
  } else if (kCachedOnly || !PeekShortForm(plan.steps[0], &value)) {
    return false;
  }
  frame->loopDepth = static_cast<uint8_t>(task->loopDepth);
  frame->start = pc;
  frame->end = plan.ifEnd;
  task->blockDepth = static_cast<int8_t>(depth + 1);
  if (value == 0) next = plan.ifFalse;
  return true;
}
template <bool kCachedOnly>
[[gnu::always_inline]] inline bool RunPeekedIf(TaskRecord* task, uint32_t pc) {
  if (!task || !task->plans || pc >= task->instructionCount) return false;
  return RunPeekedIfPlan<kCachedOnly>(task, task->plans[pc], pc, task->instructionIndex);
}

// The loop end of a loop whose frame exists: the counter moves on and the
// loop starts again, or the loop is left once the count is reached. False,
// with nothing written, when the frame is missing (the handler reports it).
// The jump is written to `next` (as the call's).
[[gnu::always_inline]] inline bool RunLoopEndInPlace(TaskRecord* task, uint32_t& next) {
  const uint32_t k = static_cast<uint32_t>(task->loopDepth - 1);
  LoopFrame* f = k < TASK_STACK_FRAMES ? task->loopFrames[k] : nullptr;
  if (!f) return false;
  if (f->count != -1 && f->counter >= f->count) {
    task->loopDepth--;
    f->counter = 0;
    f->count = 0;
    f->start = 0;
    return true;
  }
  f->counter = WrapAdd64(f->counter, 1);
  next = f->start;
  task->blockDepth = static_cast<int8_t>(f->blockDepth);
  return true;
}

// The call and return at instruction `pc` by their plan's cache: true when
// it ran, false (nothing written) when the handler must run it. The
// InPlace forms take the instruction's own plan from a runner that has
// seen CachedGlobalsHold().
[[gnu::always_inline]] inline bool RunCachedCallAt(TaskRecord* task, uint32_t pc) {
  const InstrPlan* plan = CachedFlowPlanHere(task, PLAN_CALL, pc);
  return plan && RunPeekedCall<true>(task, *plan, pc, task->instructionIndex);
}
[[gnu::always_inline]] inline bool RunCachedReturnAt(TaskRecord* task, uint32_t pc) {
  const InstrPlan* plan = CachedFlowPlanHere(task, PLAN_RETURN, pc);
  return plan && RunPeekedReturn<true>(task, *plan, task->instructionIndex);
}
[[gnu::always_inline]] inline bool FlowPlanCached(const InstrPlan& plan, uint8_t flow) {
  return plan.flow == flow && plan.peekGen == g_planGeneration;
}
[[gnu::always_inline]] inline bool RunCallInPlace(TaskRecord* task, const InstrPlan& plan, uint32_t pc,
                                                  uint32_t& next) {
  return FlowPlanCached(plan, PLAN_CALL) && RunPeekedCall<true, true>(task, plan, pc, next);
}
[[gnu::always_inline]] inline bool RunReturnInPlace(TaskRecord* task, const InstrPlan& plan, uint32_t& next) {
  return FlowPlanCached(plan, PLAN_RETURN) && RunPeekedReturn<true, true>(task, plan, next);
}
[[gnu::always_inline]] inline bool RunIfInPlace(TaskRecord* task, const InstrPlan& plan, uint32_t pc,
                                                uint32_t& next) {
  return RunPeekedIfPlan<true, true>(task, plan, pc, next);
}

// The block end and the else of an open block whose frame exists: the
// block closes, or the else jumps to the block's end. False, with nothing
// written, otherwise (the handler reports or makes the frame). The else's
// jump is written to `next` (as the call's).
[[gnu::always_inline]] inline bool RunBlockEndInPlace(TaskRecord* task) {
  const uint32_t k = static_cast<uint32_t>(task->blockDepth - 1);
  BlockFrame* f = k < TASK_STACK_FRAMES ? task->blockFrames[k] : nullptr;
  if (!f) return false;
  task->blockDepth = static_cast<int8_t>(k);
  f->end = 0;
  return true;
}
[[gnu::always_inline]] inline bool RunElseInPlace(TaskRecord* task, uint32_t& next) {
  const uint32_t k = static_cast<uint32_t>(task->blockDepth - 1);
  const BlockFrame* f = k < TASK_STACK_FRAMES ? task->blockFrames[k] : nullptr;
  if (!f || f->end == 0) return false;
  next = f->end;
  return true;
}
