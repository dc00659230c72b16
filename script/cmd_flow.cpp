#include "script/cmd_flow.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/expr.h"
#include "script/expr_steps.h"
#include "script/flow_cached.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr int32_t kMaxOpen = kFlowMaxOpen;             // 63 open at once
constexpr uint32_t kMaxParams = TASK_PARAM_SLOTS - 1;  // 16

int32_t ReportTooDeep(uint32_t command) {
  ReportScriptErrorF(101600, 1, CommandName(command), CommandName(command), 64);
  return -1;
}

int32_t ReportMissingStructure(uint32_t command, uint32_t structure) {
  ReportScriptErrorF(101300, 1, CommandName(command), CommandName(command), CommandName(structure));
  return -1;
}

int32_t ReportLabelNotFound(const char* name) {
  ReportScriptErrorF(108180, 1, name);
  return -1;
}

// The expression of a record of the running instruction, evaluated with the
// integer evaluator of its type. A record whose expression does not lie in
// the script's argument data gives 0.
int64_t EvalRecordInt(const ArgRecord& rec) {
  const TaskRecord* task = g_currentTask;
  const ExprStep* steps = task->argSteps && task->argRecords ? task->argSteps[&rec - task->argRecords] : nullptr;
  // A record with steps was checked against the data when its script was
  // compiled.
  if (!steps) {
    const ScriptRecord* script = g_scripts && task->script < g_scriptCount ? g_scripts[task->script] : nullptr;
    if (script && (rec.offset > script->argDataSize || rec.length > script->argDataSize - rec.offset)) return 0;
  }
  return EvalTypedIntInline(rec.exprType, steps, task->argData + rec.offset, rec.length);
}

// Moves the task to a label: instruction index and, when the label lies in
// another file, the script.
void JumpToLabel(TaskRecord* task, const LabelRecord* label) {
  task->instructionIndex = label->instruction;
  if (label->script != task->script) SwitchTaskScript(task, label->script);
}

// The label index named by a text, or -1 after reporting 108180.
int32_t LookUpLabel(const char* name) {
  int32_t index = FindLabel(name, static_cast<int32_t>(strlen(name)));
  if (index < 0 || static_cast<uint32_t>(index) >= g_labelCount) {
    ReportLabelNotFound(name);
    return -1;
  }
  return index;
}

// The frames of a task at depth k: the frame itself once it exists, else
// allocated as the shared helpers do.
inline BlockFrame* BlockAt(TaskRecord* t, int32_t k) {
  return k >= 0 && k < static_cast<int32_t>(TASK_STACK_FRAMES) && t->blockFrames[k] ? t->blockFrames[k]
                                                                                    : TaskBlockFrame(t, k);
}
inline LoopFrame* LoopAt(TaskRecord* t, int32_t k) {
  return k >= 0 && k < static_cast<int32_t>(TASK_STACK_FRAMES) && t->loopFrames[k] ? t->loopFrames[k]
                                                                                   : TaskLoopFrame(t, k);
}
inline CallFrame* CallAt(TaskRecord* t, int32_t k) {
  return k >= 0 && k < static_cast<int32_t>(TASK_STACK_FRAMES) && t->callFrames[k] ? t->callFrames[k]
                                                                                   : TaskCallFrame(t, k);
}

// The records of the running instruction and their count (as CurrentArgs
// and CurrentArgCount give them).
inline const ArgRecord* RecordsHere() {
  const TaskRecord* t = g_currentTask;
  return t && t->firstArgs && g_pc < t->instructionCount ? t->firstArgs[g_pc] : nullptr;
}
inline uint32_t RecordCountHere() {
  const TaskRecord* t = g_currentTask;
  return t && t->argCounts && g_pc < t->instructionCount ? t->argCounts[g_pc] : 0;
}

// n of the exit, repeat, break and continue commands: id 0, default 1.
int64_t StructureCount() { return ArgInt(0, 1); }

}  // namespace

void StoreOwnedString(char** slot, const char* text) {
  size_t length = text ? strlen(text) : 0;
  size_t held = *slot ? strlen(*slot) : 0;
  if (!*slot || length > held) {
    char* grown = static_cast<char*>(realloc(*slot, length + 1));
    if (!grown) {
      ReportScriptError(100010, 1);
      return;
    }
    *slot = grown;
  }
  if (length) memcpy(*slot, text, length);
  (*slot)[length] = 0;
}

// ---------------------------------------------------------------------------
// Jumps and calls.

int32_t CmdGoto() {
  TaskRecord* task = g_currentTask;
  const ArgRecord* rec = RecordsHere();
  if (RecordCountHere() < 1 || !rec) return ReportBadInstruction();
  int32_t index;
  if (rec[0].length < GOTO_PRELINKED) {
    char name[EXPR_TEXT_SIZE];
    const ScriptRecord* script = g_scripts && task->script < g_scriptCount ? g_scripts[task->script] : nullptr;
    name[0] = 0;
    if (!script || (rec[0].offset <= script->argDataSize && rec[0].length <= script->argDataSize - rec[0].offset))
      ExprEvaluators.text[3](name, task->argData + rec[0].offset, rec[0].length);
    index = LookUpLabel(name);
    if (index < 0) return -1;
  } else {
    index = static_cast<int32_t>(rec[0].length & 0x0FFFFFFFu);
    if (static_cast<uint32_t>(index) >= g_labelCount) return ReportBadInstruction();
  }
  const LabelRecord* label = g_labels[index];
  int32_t blockDepth = label->blockDepth;
  int32_t loopDepth = label->loopDepth;
  if (task->callDepth > 0) {
    const CallFrame* caller = CallAt(task, task->callDepth - 1);
    if (!caller) return -1;
    blockDepth += caller->blockDepth;
    loopDepth += caller->loopDepth;
  }
  if (blockDepth > kMaxOpen) return ReportTooDeep(44);
  if (loopDepth > kMaxOpen) return ReportTooDeep(55);
  // A jump into blocks or loops that this task did not open: their frames
  // exist (zero-filled) so that their closing commands find a frame, and
  // they hold no targets of structures opened earlier at the same depth.
  for (int32_t k = task->blockDepth; k < blockDepth; ++k) {
    BlockFrame* f = BlockAt(task, k);
    if (!f) return -1;
    *f = BlockFrame{};
  }
  for (int32_t k = task->loopDepth; k < loopDepth; ++k) {
    LoopFrame* f = LoopAt(task, k);
    if (!f) return -1;
    *f = LoopFrame{};
  }
  if (!BlockAt(task, blockDepth) || !LoopAt(task, loopDepth)) return -1;
  task->blockDepth = static_cast<int8_t>(blockDepth);
  task->loopDepth = static_cast<int8_t>(loopDepth);
  JumpToLabel(task, label);
  return 0;
}

namespace {

// One set of call parameters or return results in a call frame.
struct ParamSlots {
  int64_t* ints;
  double* doubles;
  char** texts;
  ParamCount* intCount;
  ParamCount* doubleCount;
  ParamCount* textCount;
};

void SetParamCounts(const ParamSlots& slots, const PackedCounts& counts) {
  slots.intCount->count = static_cast<int8_t>(counts.ints);
  slots.doubleCount->count = static_cast<int8_t>(counts.doubles);
  slots.textCount->count = static_cast<int8_t>(counts.texts);
}

// Stores slots 1..count of each kind from the bound arguments: numbers from
// id i, doubles from 16 + i, texts from 32 + i, each id moved by `shift`.
// A slot whose argument is absent gets 0 or "" and its given-flag cleared.
void StoreGivenParams(const ParamSlots& slots, const PackedCounts& counts, int32_t shift) {
  for (uint32_t i = 1; i <= counts.ints; ++i) {
    uint32_t id = static_cast<uint32_t>(static_cast<int32_t>(i) + shift);
    bool given = ArgGiven(id);
    slots.ints[i] = given ? g_boundArgs.value[ArgPosition(id)] : 0;
    slots.intCount->given[i] = given ? 1 : 0;
  }
  for (uint32_t i = 1; i <= counts.doubles; ++i) {
    uint32_t id = static_cast<uint32_t>(16 + static_cast<int32_t>(i) + shift);
    bool given = ArgGiven(id);
    slots.doubles[i] = given ? ArgRawDouble(id) : 0.0;
    slots.doubleCount->given[i] = given ? 1 : 0;
  }
  for (uint32_t i = 1; i <= counts.texts; ++i) {
    uint32_t id = static_cast<uint32_t>(32 + static_cast<int32_t>(i) + shift);
    bool given = ArgGiven(id);
    StoreOwnedString(&slots.texts[i], given ? ArgText(id) : "");
    slots.textCount->given[i] = given ? 1 : 0;
  }
}

}  // namespace

namespace {

// The compiled steps of the running instruction's records (null: none).
inline const ExprStep* const* StepsOf(const TaskRecord* task, const ArgRecord* records) {
  return task->argSteps && task->argRecords && records ? task->argSteps + (records - task->argRecords) : nullptr;
}

// The plan of the running instruction when it is a `flow` plan whose
// command definitions are still the installed ones, else null.
inline const InstrPlan* FlowPlanHere(const TaskRecord* task, uint8_t flow, uint32_t command) {
  if (!task->plans || g_pc >= task->instructionCount || !task->firstArgs || !task->argCounts) return nullptr;
  const InstrPlan* plan = &task->plans[g_pc];
  // The plan's records are the task's (its tables are the planned script's).
  if (plan->flow != flow || plan->records != task->firstArgs[g_pc] || plan->count != task->argCounts[g_pc])
    return nullptr;
  return CommandArgDefsAre(command, plan->defKinds, plan->defRanges) ? plan : nullptr;
}

// A call whose records bind as the plan says: the same binding, checks,
// parameters and jump as the general path, without looking anything up.
[[gnu::noinline]] int32_t RunPlannedCall(TaskRecord* task, const InstrPlan& plan) {
  const uint32_t pc = g_pc;
  const ArgRecord* records = task->firstArgs[pc];
  const uint32_t count = task->argCounts[pc];
  if (BindPlannedRecords(records, count, task->argData, StepsOf(task, records), plan.labelName, plan.labelLength) != 0)
    return -1;
  const int32_t depth = task->callDepth;
  if (depth >= kMaxOpen) return ReportTooDeep(43);
  CallFrame* callee = CallAt(task, depth + 1);
  if (!callee) return -1;
  StorePlannedInts(plan, g_boundArgs.value, callee->intParams, &callee->intParamCount, &callee->floatParamCount,
                   &callee->textParamCount, count > 1);
  const LabelRecord* label = g_labels[plan.label];
  CallFrame* caller = CallAt(task, depth);
  if (!caller) return -1;
  EnterCall(task, caller, depth, pc);
  JumpToLabel(task, label);
  return 0;
}

}  // namespace

// Looks at the expressions a planned call (records from 1 on), return
// (from 0 on) or if (its condition) peeks, at the current plan generation.
// A call or return whose command definitions (and, for a call, whose
// label) are no longer the ones it was made against peeks nothing.
void LookAtFlowPlan(const InstrPlan& plan) {
  plan.peekable = 0;
  plan.peekInOrder = 0;
  plan.peekGen = 0;
  plan.planGen = g_planGeneration;
  if (plan.flow == PLAN_IF) {
    plan.peek[0] = LookAtPeek(plan.steps[0]);
    plan.peekable = plan.peek[0].kind != PEEK_NONE ? 1 : 0;
    if (plan.peekable) plan.peekGen = plan.planGen;
    return;
  }
  const bool defs = CommandArgDefsAre(plan.flow == PLAN_CALL ? 43 : 79, plan.defKinds, plan.defRanges);
  const bool label = plan.flow != PLAN_CALL || (plan.label < g_labelCount && g_labels[plan.label] &&
                                                g_labels[plan.label]->name == plan.labelName);
  if (defs && label && plan.stepsReady && plan.count <= kFlowPeekRecords) {
    bool all = true;
    for (uint32_t k = plan.flow == PLAN_CALL ? 1 : 0; k < plan.count; ++k) {
      plan.peek[k] = LookAtPeek(plan.recordSteps[k]);
      all = all && plan.peek[k].kind != PEEK_NONE;
    }
    plan.peekable = all ? 1 : 0;
    if (plan.peekable) plan.peekGen = plan.planGen;
    const uint32_t from = plan.flow == PLAN_CALL ? 1 : 0;
    bool inOrder = true;
    for (uint32_t i = 1; i <= plan.ints && i < TASK_PARAM_SLOTS; ++i) inOrder = inOrder && plan.paramPos[i] == i + from;
    plan.peekInOrder = inOrder ? 1 : 0;
    if (plan.flow == PLAN_CALL) {
      plan.labelInstruction = g_labels[plan.label]->instruction;
      plan.labelScript = g_labels[plan.label]->script;
    }
  }
}

namespace {

// True when every record from `from` on binds as a number without a range
// under `defs`, and notes the position of parameter i (id i + shift).
bool PlanNumberRecords(const ArgRecord* records, uint32_t count, uint32_t from, const CommandArgDefs& defs,
                       int32_t shift, InstrPlan* plan) {
  for (uint32_t k = from; k < count; ++k) {
    const uint32_t id = records[k].id;
    if (id >= ARG_ID_COUNT || id >= defs.argCount || defs.kinds[id] != ARG_KIND_NUMBER) return false;
    if (defs.ranges && defs.ranges[id] != 0) return false;
    const int32_t i = static_cast<int32_t>(id) - shift;
    if (i >= 1 && i <= static_cast<int32_t>(kMaxParams)) plan->paramPos[i] = static_cast<uint8_t>(k + 1);
  }
  return true;
}

// Notes the records of a planned call or return, their compiled steps and
// whether every record from `from` on has steps of an integer type.
void PlanRecords(const ScriptRecord& script, const ArgRecord* records, uint32_t count, uint32_t from, InstrPlan* plan) {
  plan->records = records;
  plan->count = static_cast<uint8_t>(count);
  plan->recordSteps =
      script.argSteps && script.argRecords && records ? script.argSteps + (records - script.argRecords) : nullptr;
  bool ready = plan->recordSteps != nullptr;
  for (uint32_t k = from; ready && k < count; ++k)
    ready = plan->recordSteps[k] && (records[k].exprType == 1 || records[k].exprType == 3);
  plan->stepsReady = ready ? 1 : 0;
}

// The parameter counts of a call or return the plans cover: integers only,
// at most 16.
bool PlanCounts(const ScriptRecord& script, uint32_t index, InstrPlan* plan) {
  const PackedCounts counts = DecodeParamCounts(script.operands[index]);
  if (counts.ints > kMaxParams || counts.doubles != 0 || counts.texts != 0) return false;
  plan->ints = static_cast<uint8_t>(counts.ints);
  return true;
}

bool PlanCall(const ScriptRecord& script, uint32_t index, InstrPlan* plan) {
  const CommandArgDefs& defs = GetCommandArgDefs(43);
  const uint32_t count = script.argCounts[index];
  const ArgRecord* records = script.firstArgs[index];
  if (!defs.kinds || count < 1 || !records || !script.argData || !PlanCounts(script, index, plan)) return false;
  // The first record is the label: a lone text literal the pre-link linked.
  const ArgRecord& r = records[0];
  const uint32_t label = r.op * 256u + r.exprType;
  if (r.id != 0 || defs.argCount < 1 || defs.kinds[0] != ARG_KIND_TEXT) return false;
  if (label == 0 || label >= g_labelCount || !g_labels || !g_labels[label] || !g_labels[label]->name || r.length < 4)
    return false;
  if (r.offset > script.argDataSize || r.length > script.argDataSize - r.offset) return false;
  const uint8_t* expr = script.argData + r.offset;
  const uint32_t l = static_cast<uint32_t>(expr[1]) | (static_cast<uint32_t>(expr[2]) << 8);
  if (expr[0] != 'M' || l + 3 != r.length) return false;
  for (uint32_t k = 1; k < count; ++k) {
    if (records[k].id == 0) return false;
  }
  if (!PlanNumberRecords(records, count, 1, defs, 0, plan)) return false;
  PlanRecords(script, records, count, 1, plan);
  plan->flow = PLAN_CALL;
  plan->label = static_cast<uint16_t>(label);
  plan->labelName = g_labels[label]->name;
  plan->labelLength = static_cast<uint32_t>(strnlen(plan->labelName, BOUND_TEXT_SIZE - 1));
  plan->defKinds = defs.kinds;
  plan->defRanges = defs.ranges;
  return true;
}

bool PlanReturn(const ScriptRecord& script, uint32_t index, InstrPlan* plan) {
  const CommandArgDefs& defs = GetCommandArgDefs(79);
  const uint32_t count = script.argCounts[index];
  const ArgRecord* records = script.firstArgs[index];
  if (!defs.kinds || (count > 0 && !records) || !PlanCounts(script, index, plan)) return false;
  if (!PlanNumberRecords(records, count, 0, defs, -1, plan)) return false;
  PlanRecords(script, records, count, 0, plan);
  plan->flow = PLAN_RETURN;
  plan->defKinds = defs.kinds;
  plan->defRanges = defs.ranges;
  return true;
}

}  // namespace

namespace {

// The call the general way: binding through the command's definitions.
[[gnu::noinline]] int32_t CallGeneral(TaskRecord* task) {
  if (BindCallArgs(43) != 0) return -1;
  int32_t depth = task->callDepth;
  if (depth >= kMaxOpen) return ReportTooDeep(43);
  PackedCounts counts = DecodeParamCounts(task->operands[g_pc]);
  if (counts.ints > kMaxParams || counts.doubles > kMaxParams || counts.texts > kMaxParams)
    return ReportBadInstruction();
  CallFrame* callee = CallAt(task, depth + 1);
  if (!callee) return -1;
  ParamSlots params{callee->intParams,      callee->floatParams,      callee->textParams,
                    &callee->intParamCount, &callee->floatParamCount, &callee->textParamCount};
  SetParamCounts(params, counts);
  // Parameter i of each kind is argument i, 16 + i or 32 + i.
  if (g_argCount > 1 || !ArgGiven(0)) StoreGivenParams(params, counts, 0);

  int32_t index;
  uint32_t labelPos = ArgPosition(0);
  uint32_t linked = labelPos ? g_boundArgs.op[labelPos] * 256 + g_boundArgs.type[labelPos] : 0;
  if (linked != 0 && linked < g_labelCount) {
    index = static_cast<int32_t>(linked);
  } else {
    index = LookUpLabel(ArgText(0));
    if (index < 0) return -1;
  }
  const LabelRecord* label = g_labels[index];

  CallFrame* caller = CallAt(task, depth);
  if (!caller) return -1;
  EnterCall(task, caller, depth, g_pc);
  JumpToLabel(task, label);
  return 0;
}

// The return the planned way (`plan`) or the general way (null).
[[gnu::noinline]] int32_t ReturnSlow(TaskRecord* task, const InstrPlan* plan) {
  if (plan) {
    const ArgRecord* records = task->firstArgs[g_pc];
    if (BindPlannedRecords(records, task->argCounts[g_pc], task->argData, StepsOf(task, records), nullptr, 0) != 0)
      return -1;
  } else if (BindCommandArgs(79) != 0) {
    return -1;
  }
  int32_t depth = task->callDepth;
  if (depth <= 0) {
    if (task->systemFlag) return ReportMissingStructure(79, 43);
    EndTask(g_currentTaskNode);
    return -1;
  }
  CallFrame* caller;
  if (plan) {
    caller = CallAt(task, depth - 1);
    if (!caller) return -1;
    StorePlannedInts(*plan, g_boundArgs.value, caller->intResults, &caller->intResultCount, &caller->floatResultCount,
                     &caller->textResultCount, g_argCount > 0);
    task->callDepth = static_cast<int8_t>(depth - 1);
    task->instructionIndex = caller->returnIndex;
    if (caller->returnScript != task->script) SwitchTaskScript(task, caller->returnScript);
    return 0;
  }
  PackedCounts counts = DecodeParamCounts(task->operands[g_pc]);
  if (counts.ints > kMaxParams || counts.doubles > kMaxParams || counts.texts > kMaxParams)
    return ReportBadInstruction();
  caller = CallAt(task, depth - 1);
  if (!caller) return -1;
  ParamSlots results{caller->intResults,      caller->floatResults,      caller->textResults,
                     &caller->intResultCount, &caller->floatResultCount, &caller->textResultCount};
  SetParamCounts(results, counts);
  // A return has no label argument: result i of each kind is argument
  // i - 1, 15 + i or 31 + i.
  if (g_argCount > 0) StoreGivenParams(results, counts, -1);
  task->callDepth = static_cast<int8_t>(depth - 1);
  task->instructionIndex = caller->returnIndex;
  if (caller->returnScript != task->script) SwitchTaskScript(task, caller->returnScript);
  // The block and loop depths stay as the subroutine left them.
  return 0;
}

// The call's plan when its label is still the one at the plan's index.
[[gnu::always_inline]] inline const InstrPlan* CallPlanHere(const TaskRecord* task) {
  const InstrPlan* plan = FlowPlanHere(task, PLAN_CALL, 43);
  if (plan && plan->label < g_labelCount && g_labels[plan->label] && g_labels[plan->label]->name == plan->labelName)
    return plan;
  return nullptr;
}

// The call and return without their cached ways: the peek that looks at
// the records, the planned way, the general way.
[[gnu::noinline]] int32_t CallSlow(TaskRecord* task) {
  if (const InstrPlan* plan = CallPlanHere(task)) {
    if (RunPeekedCall<false>(task, *plan, g_pc, task->instructionIndex)) return 0;
    return RunPlannedCall(task, *plan);
  }
  return CallGeneral(task);
}

[[gnu::noinline]] int32_t ReturnPlannedOrGeneral(TaskRecord* task) {
  const InstrPlan* plan = FlowPlanHere(task, PLAN_RETURN, 79);
  if (plan && RunPeekedReturn<false>(task, *plan, task->instructionIndex)) return 0;
  return ReturnSlow(task, plan);
}

}  // namespace

// The handlers' commonest case, a peek the plan's cache covers, runs in
// place without calling out; everything else runs out of line (the handler
// then needs no registers saved).
int32_t CmdCall() {
  TaskRecord* task = g_currentTask;
  if (RunCachedCallAt(task, g_pc)) return 0;
  return CallSlow(task);
}

int32_t CmdReturn() {
  TaskRecord* task = g_currentTask;
  if (RunCachedReturnAt(task, g_pc)) return 0;
  return ReturnPlannedOrGeneral(task);
}

// ---------------------------------------------------------------------------
// Conditional blocks.

namespace {

[[gnu::noinline]] int32_t IfGeneral() {
  TaskRecord* task = g_currentTask;
  const ArgRecord* rec = RecordsHere();
  if (RecordCountHere() < 3 || !rec) return ReportBadInstruction();
  int32_t depth = task->blockDepth;
  if (depth >= kMaxOpen) return ReportTooDeep(44);
  BlockFrame* frame = BlockAt(task, depth);
  if (!frame || !BlockAt(task, depth + 1)) return -1;
  frame->loopDepth = static_cast<uint8_t>(task->loopDepth);
  frame->start = g_pc;
  frame->end = rec[2].length;
  task->blockDepth = static_cast<int8_t>(depth + 1);
  // A planned condition runs its steps in place (what EvalRecordInt does
  // with them, without finding them again).
  const InstrPlan* plan = task->plans ? &task->plans[g_pc] : nullptr;
  const int64_t condition = plan && plan->flow == PLAN_IF
                                ? EvalStepsInline(plan->steps[0], task->argData + rec[0].offset, rec[0].length)
                                : EvalRecordInt(rec[0]);
  if (condition != 0) return 0;
  task->instructionIndex = rec[1].length != 0 ? rec[1].length : rec[2].length;
  return 0;
}

// The if without its cached way: the peek that looks at the condition,
// then the general way.
[[gnu::noinline]] int32_t IfSlow() {
  if (RunPeekedIf<false>(g_currentTask, g_pc)) return 0;
  return IfGeneral();
}

}  // namespace

int32_t CmdIf() {
  if (RunPeekedIf<true>(g_currentTask, g_pc)) return 0;
  return IfSlow();
}

namespace {

// An `if` whose condition has compiled steps and an integer type: the
// handler runs the steps without looking them up.
bool PlanIf(const ScriptRecord& script, uint32_t index, InstrPlan* plan) {
  const ArgRecord* records = script.firstArgs ? script.firstArgs[index] : nullptr;
  if (!records || script.argCounts[index] < 3 || !script.argSteps || !script.argRecords || !script.argData)
    return false;
  const ExprStep* steps = script.argSteps[records - script.argRecords];
  if (!steps || (records[0].exprType != 1 && records[0].exprType != 3)) return false;
  plan->flow = PLAN_IF;
  plan->steps[0] = steps;
  plan->ifEnd = records[2].length;
  plan->ifFalse = records[1].length != 0 ? records[1].length : records[2].length;
  return true;
}

}  // namespace

// The end of the innermost open block, or 0 when that block was entered by a
// jump and its end is not known.
uint32_t InnermostBlockEnd(TaskRecord* task) {
  const BlockFrame* f = BlockAt(task, task->blockDepth - 1);
  return f ? f->end : 0;
}

int32_t CmdElseIf() {
  TaskRecord* task = g_currentTask;
  if (task->blockDepth <= 0) return ReportMissingStructure(11, 44);
  uint32_t n = RecordCountHere();
  const ArgRecord* rec = RecordsHere();
  if (n == 0 || !rec) return 0;
  g_boundAssignRecords = nullptr;
  g_boundArgs.type[1] = rec[0].exprType;
  g_boundArgs.length[1] = rec[0].length;
  g_boundArgs.offset[1] = rec[0].offset;
  uint32_t next = n >= 2 ? rec[1].length : 0;
  if (n >= 2) g_boundArgs.length[2] = next;
  if (EvalRecordInt(rec[0]) != 0) return 0;
  if (next == 0) next = InnermostBlockEnd(task);
  if (next == 0) return ReportMissingStructure(11, 44);
  task->instructionIndex = next;
  return 0;
}

int32_t CmdElse() {
  TaskRecord* task = g_currentTask;
  if (task->blockDepth <= 0) return ReportMissingStructure(11, 44);
  uint32_t end = InnermostBlockEnd(task);
  if (end == 0) return ReportMissingStructure(11, 44);
  task->instructionIndex = end;
  return 0;
}

namespace {

// Exit (repeat = false) or repeat the n-th enclosing block.
int32_t LeaveBlocks(uint32_t command, uint32_t errorCommand, bool repeat) {
  if (BindCommandArgs(static_cast<uint8_t>(command)) != 0) return -1;
  TaskRecord* task = g_currentTask;
  int64_t n = StructureCount();
  if (n < 1) return 0;
  if (n > task->blockDepth) return ReportMissingStructure(errorCommand, 44);
  int32_t k = task->blockDepth - static_cast<int32_t>(n) + 1;
  const BlockFrame* f = BlockAt(task, k - 1);
  if (!f) return -1;
  uint32_t target = repeat ? f->start : f->end;
  if (!repeat && target == 0) return ReportMissingStructure(errorCommand, 44);
  task->blockDepth = static_cast<int8_t>(repeat ? k - 1 : k);
  task->loopDepth = static_cast<int8_t>(f->loopDepth);
  task->instructionIndex = target;
  return 0;
}

}  // namespace

int32_t CmdBlockExit() { return LeaveBlocks(46, 46, false); }
int32_t CmdBlockRepeat() { return LeaveBlocks(47, 0, true); }

int32_t CmdBlockEnd() {
  TaskRecord* task = g_currentTask;
  if (task->blockDepth <= 0) return ReportMissingStructure(48, 44);
  task->blockDepth--;
  BlockFrame* f = BlockAt(task, task->blockDepth);
  if (f) f->end = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Counted loops.

int32_t CmdLoopBegin() {
  if (BindCommandArgs(55) != 0) return -1;
  TaskRecord* task = g_currentTask;
  if (g_argCount < 2) return ReportBadInstruction();
  int32_t depth = task->loopDepth;
  if (depth >= kMaxOpen) return ReportTooDeep(55);
  LoopFrame* frame = LoopAt(task, depth);
  if (!frame || !LoopAt(task, depth + 1)) return -1;
  frame->blockDepth = static_cast<uint8_t>(task->blockDepth);
  frame->start = g_pc + 1;
  frame->end = g_boundArgs.length[2];
  frame->counter = 1;
  frame->count = g_boundArgs.value[1];
  task->loopDepth = static_cast<int8_t>(depth + 1);
  if (frame->count == 0) {
    frame->counter = 0;
    task->instructionIndex = frame->end;
  }
  return 0;
}

namespace {

// The loop end without an open loop, or whose frame is not there yet.
[[gnu::noinline]] int32_t LoopEndSlow(TaskRecord* task) {
  const int32_t k = task->loopDepth - 1;
  if (k < 0) {
    ReportScriptError(108120, 1);
    return -1;
  }
  LoopFrame* f = TaskLoopFrame(task, k);
  if (!f) return -1;
  if (f->count != -1 && f->counter >= f->count) {
    task->loopDepth--;
    f->counter = 0;
    f->count = 0;
    f->start = 0;
    return 0;
  }
  f->counter = WrapAdd64(f->counter, 1);
  task->instructionIndex = f->start;
  task->blockDepth = static_cast<int8_t>(f->blockDepth);
  return 0;
}

}  // namespace

int32_t CmdLoopEnd() {
  TaskRecord* task = g_currentTask;
  if (RunLoopEndInPlace(task, task->instructionIndex)) return 0;
  return LoopEndSlow(task);
}

namespace {

int32_t LeaveLoops(uint32_t command, bool clear) {
  if (BindCommandArgs(static_cast<uint8_t>(command)) != 0) return -1;
  TaskRecord* task = g_currentTask;
  int64_t n = StructureCount();
  if (n < 1) return 0;
  if (n > task->loopDepth) return ReportMissingStructure(command, 55);
  int32_t k = task->loopDepth - static_cast<int32_t>(n) + 1;
  LoopFrame* f = LoopAt(task, k - 1);
  if (!f) return -1;
  if (f->end == 0) return ReportMissingStructure(command, 55);
  task->loopDepth = static_cast<int8_t>(k);
  task->instructionIndex = f->end;
  task->blockDepth = static_cast<int8_t>(f->blockDepth);
  if (clear) {
    f->counter = 0;
    f->count = 0;
  }
  return 0;
}

}  // namespace

int32_t CmdLoopBreak() { return LeaveLoops(56, true); }
int32_t CmdLoopContinue() { return LeaveLoops(57, false); }

// ---------------------------------------------------------------------------

int32_t CmdLabelExists() {
  if (BindCommandArgs(52) != 0) return -1;
  char name[EXPR_TEXT_SIZE];
  const char* text = ArgText(0);
  size_t length = strnlen(text, sizeof name - 1);
  memcpy(name, text, length);
  name[length] = 0;
  uint32_t target = ArgPosition(1);
  if (!ArgGiven(2) || !target) return 0;
  int64_t found = FindLabel(name, static_cast<int32_t>(length)) >= 0 ? 1 : 0;
  SetVarElementNumber(g_boundArgs.targetVar[target], g_boundArgs.targetElement[target], found);
  return 0;
}

void InstallFlowCommands() {
  SetCommandHandler(11, CmdElseIf);
  SetCommandHandler(42, CmdGoto);
  SetPlannedCommandHandler(43, CmdCall, PlanCall);
  SetPlannedCommandHandler(44, CmdIf, PlanIf);
  SetCommandHandler(45, CmdElse);
  SetCommandHandler(46, CmdBlockExit);
  SetCommandHandler(47, CmdBlockRepeat);
  SetCommandHandler(48, CmdBlockEnd);
  SetCommandHandler(52, CmdLabelExists);
  SetCommandHandler(55, CmdLoopBegin);
  SetCommandHandler(56, CmdLoopBreak);
  SetCommandHandler(57, CmdLoopContinue);
  SetCommandHandler(58, CmdLoopEnd);
  SetPlannedCommandHandler(79, CmdReturn, PlanReturn);
}
