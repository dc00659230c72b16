// The assignment command: its general way, the planned ways an
// instruction's plan picks, and the stores into writable built-ins.
#include "script/cmd_var.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/errors.h"
#include "core/tree.h"
#include "script/assign_cached.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/cmd_var_internal.h"
#include "script/expr.h"
#include "script/expr_steps.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"

using namespace var_commands;

namespace {

constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
constexpr uint32_t ERR_NOT_ASSIGNABLE = 101150;
constexpr uint32_t ERR_REFERENCE_TYPE = 108230;

// Default store hooks: nothing to change, every key up.
void NoEngineValue(uint32_t, int64_t) {}
bool NoKeyDown(uint32_t) { return false; }
void NoKeyCount(uint32_t, int64_t) {}

// A key number computed from a built-in's number and element; -1 when it
// lies outside the key table.
int64_t CheckedKey(int64_t key) { return key >= 0 && key < static_cast<int64_t>(KEY_TABLE_SIZE) ? key : -1; }

int64_t JoystickButtonKey(int64_t element) {
  // Button element mod 32 of joystick element / 32, both toward zero.
  return CheckedKey(388 + 36 * (element / 32) + element % 32);
}

void StoreBuiltinInt(uint32_t var, int64_t element, uint32_t op, int64_t value) {
  BuiltinStoreHooks& h = g_builtinStoreHooks;
  // Elements come from scripts: key numbers are checked against the key
  // table, and element multiples are kept small before they are scaled.
  const bool smallElement = element > -(int64_t{1} << 40) && element < (int64_t{1} << 40);
  switch (var) {
    case 15: case 132: case 145: case 146:
      h.setEngineValue(var, value);
      return;
    case 117: case 118: case 119: case 120:
      h.setEngineValue(var, value & 0xFF);
      return;
    case 144:
      if (element >= 1) SetKeyCounterVar(element, value);
      return;
    case 280:
      if (smallElement) SetKeyCounterVar(JoystickButtonKey(element), value);
      return;
    case 414:
      if (smallElement) {
        const int64_t key = JoystickButtonKey(element);
        if (key >= 0) h.setKeyPressCount(static_cast<uint32_t>(key), value);
      }
      return;
    case 50: {
      const uint32_t ref = static_cast<uint32_t>(static_cast<uint64_t>(element) >> 32);
      const int64_t refElement = static_cast<int32_t>(static_cast<uint32_t>(element));
      if (ref >= g_variableCount || TypeOf(ref) != VAR_TYPE_INT) {
        ReportScriptError(ERR_REFERENCE_TYPE, 1);
        return;
      }
      ElementOpTable[op](ref, refElement, value, static_cast<double>(value));
      return;
    }
    case 53:
      StoreCallParamInt(element, op, value);
      return;
    default:
      break;
  }
  if (var >= 147 && var <= 275) {
    SetKeyCounterVar(g_keyCodeMap[var - 147], value);
  } else if (var >= 276 && var <= 279) {
    if (smallElement) SetKeyCounterVar(CheckedKey(384 + (var - 276) + 36 * element), value);
  } else if (var >= 281 && var <= 409) {
    h.setKeyPressCount(g_keyCodeMap[var - 281], value);
  } else if (var >= 410 && var <= 413) {
    const int64_t key = smallElement ? CheckedKey(384 + (var - 410) + 36 * element) : -1;
    if (key >= 0) h.setKeyPressCount(static_cast<uint32_t>(key), value);
  } else {
    ReportScriptError(ERR_NOT_ASSIGNABLE, 1);
  }
}

void StoreBuiltinFloat(uint32_t var, int64_t element, uint32_t op, double value) {
  if (var == 51) {
    const uint32_t ref = static_cast<uint32_t>(static_cast<uint64_t>(element) >> 32);
    const int64_t refElement = static_cast<int32_t>(static_cast<uint32_t>(element));
    if (ref >= g_variableCount || TypeOf(ref) != VAR_TYPE_FLOAT) {
      ReportScriptError(ERR_REFERENCE_TYPE, 1);
      return;
    }
    SetVarElementFloat(ref, refElement, value);
    return;
  }
  if (var == 54) {
    TaskRecord* task = g_currentTask;
    if (!task || task->callDepth < 0 || task->callDepth >= static_cast<int32_t>(TASK_STACK_FRAMES)) return;
    CallFrame* f = task->callFrames[task->callDepth];
    if (!f || element < 0 || element >= static_cast<int64_t>(TASK_PARAM_SLOTS) || element > f->floatParamCount.count)
      return;
    double& p = f->floatParams[element];
    switch (op) {
      case 0: p = value; break;
      case 1: p += value; break;
      case 2: p -= value; break;
      case 3: p *= value; break;
      case 4:
        if (value != 0.0 && !std::isnan(value)) p /= value;
        break;
      default: break;
    }
  }
  // Other double built-ins cannot be written; they stay as they are.
}

void StoreBuiltinText(uint32_t var, int64_t element, const char* text, uint32_t length) {
  switch (var) {
    case 128:
    case 131: {
      char* path = var == 128 ? g_layerPath : g_menuPath;
      const uint32_t n = std::min<uint32_t>(length, OBJECT_PATH_MAX - 1);
      memcpy(path, text, n);
      path[n] = 0;
      return;
    }
    case 122:
      SetMessageTextValue(text);
      return;
    case 123:
      SetMessageMarksValue(text);
      return;
    case 52: {
      const uint32_t ref = static_cast<uint32_t>(static_cast<uint64_t>(element) >> 32);
      const int64_t refElement = static_cast<int32_t>(static_cast<uint32_t>(element));
      if (ref >= g_variableCount || TypeOf(ref) != VAR_TYPE_TEXT) {
        ReportScriptError(ERR_REFERENCE_TYPE, 1);
        return;
      }
      SetStringElement(ref, refElement, text, length);
      return;
    }
    default:
      ReportScriptError(ERR_NOT_ASSIGNABLE, 1);
  }
}

// Records one argument record in bound position p (the assignment reads its
// records itself).
void RecordPosition(uint32_t p, const ArgRecord& r, const uint8_t* data) {
  StoreBoundRecord(p, r);
  g_boundArgs.raw[p] = data ? data + r.offset : nullptr;
}

}  // namespace

void StoreAssignPositions(const ArgRecord* records, const uint8_t* data) {
  RecordPosition(0, records[0], data);
  RecordPosition(1, records[1], data);
  g_boundAssignRecords = records;
}

BuiltinStoreHooks g_builtinStoreHooks = {NoEngineValue, NoKeyDown, NoKeyCount, NoKeyCount};

void ResetBuiltinStoreHooks() { g_builtinStoreHooks = {NoEngineValue, NoKeyDown, NoKeyCount, NoKeyCount}; }

void SetKeyCounterVar(int64_t key, int64_t value) {
  if (key < 0 || key >= static_cast<int64_t>(KEY_TABLE_SIZE)) return;
  const uint32_t k = static_cast<uint32_t>(key);
  const bool down = g_builtinStoreHooks.keyDown(k);
  g_builtinStoreHooks.setKeyHoldCount(k, down ? (value > 0 ? value : 0) : (value < 0 ? value : 0));
}

namespace {

// The assignment once its target has been evaluated (g_exprTarget*): the
// value, evaluated by the target's type, stored by the operator `op` (0 to
// 8). `valueSteps` are the value's compiled steps (null: none).
int32_t AssignToTarget(const ExprStep* valueSteps, uint32_t op) {
  const uint32_t var = g_exprTargetVar;
  const int64_t element = g_exprTargetElement;
  const uint8_t whole = g_exprTargetFlag;
  const uint8_t type = TypeOf(var);
  auto valueInt = [&] {
    return EvalTypedInt(g_boundArgs.type[1], valueSteps, g_boundArgs.raw[1], g_boundArgs.length[1]);
  };

  if (var >= VAR_FIRST_USER && !whole) {
    switch (type) {
      case VAR_TYPE_INT: {
        const int64_t value =
            EvalTypedIntInline(g_boundArgs.type[1], valueSteps, g_boundArgs.raw[1], g_boundArgs.length[1]);
        // The integer element operations of ElementOpTable, on the element
        // itself (the value cannot move the variable's storage).
        const VariableRecord* v = GetVariable(var);
        const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(element)));
        if (v && v->ints && low >= 0 && low < v->count) v->ints[low] = ApplyIntOp(op, v->ints[low], value);
        return 0;
      }
      case VAR_TYPE_FLOAT: {
        const double value = EvalPosFloatArith(1);
        ElementOpTable[9 + op](var, element, TruncToI64(value), value);
        return 0;
      }
      case VAR_TYPE_TEXT: {
        char* value = Scratch(1);
        if (!value) return -1;
        if (op == 0) {
          const uint32_t n = EvalPosText(1, value);
          SetStringElement(var, element, value, n);
          return 0;
        }
        if (op != 1) return Fail(ERR_TYPE_MISMATCH);
        const char* current = GetVarElementString(var, element);
        if (!current) return 0;
        const size_t have = strlen(current);
        if (have + g_boundArgs.length[1] >= EXPR_TEXT_SIZE) return 0;
        // The value cannot change a variable of the game's own, so the
        // current text stays as it is while the value is evaluated and the
        // value is put after it in place.
        const uint32_t n = EvalPosText(1, value);
        if (have + n >= EXPR_TEXT_SIZE) return 0;
        AppendStringElementRaw(var, element, static_cast<uint32_t>(have), value, n);
        return 0;
      }
      default:
        return Fail(ERR_TYPE_MISMATCH);
    }
  }
  if (var >= VAR_FIRST_USER) {
    switch (type) {
      case VAR_TYPE_INT:
        AllocIntVariable(var, valueInt());
        return 0;
      case VAR_TYPE_FLOAT:
        AllocFloatVariable(var, EvalPosFloatArith(1));
        return 0;
      case VAR_TYPE_TEXT: {
        char* value = Scratch(1);
        if (!value) return -1;
        const uint32_t n = EvalPosText(1, value);
        AllocStringVariable(var, value, n);
        return 0;
      }
      default:
        return Fail(ERR_TYPE_MISMATCH);
    }
  }
  if (whole) return 0;
  switch (type) {
    case VAR_TYPE_INT:
      StoreBuiltinInt(var, element, op, valueInt());
      break;
    case VAR_TYPE_FLOAT:
      StoreBuiltinFloat(var, element, op, EvalPosDouble(1));
      break;
    case VAR_TYPE_TEXT: {
      char* value = Scratch(1);
      if (!value) return -1;
      const uint32_t n = EvalPosText(1, value);
      StoreBuiltinText(var, element, value, n);
      break;
    }
    default:
      ReportScriptError(ERR_NOT_ASSIGNABLE, 1);
      break;
  }
  return 0;
}

// A planned assignment to an element of a one-dimensional user integer
// array whose one subscript is a literal, a value, or a value with a
// literal operand. The target's steps run here as the element form would
// run them with the target-only switch (the same targets and subscripts,
// no value read); where that form would hand the target back to the byte
// code, the byte code runs it, and the assignment goes on the general way.
// False, with nothing evaluated, when the array is not such an integer
// array with storage.
inline bool RunPlannedElementAssign(const TaskRecord* task, const InstrPlan& plan, int32_t* result) {
  const uint32_t var = plan.var;
  VariableRecord* v = GetVariable(var);
  if (!v || v->type != VAR_TYPE_INT || !v->ints || v->dimCount != 1 || g_exprDeclaration || !g_opcodesNormal)
    return false;
  RecordAssignPositions(task->firstArgs[g_pc], task->argData);
  const ExprStep* target = plan.steps[0];
  g_exprTargetFlag = 0;
  g_exprSubscriptCount = 0;
  g_exprTargetVar = var;
  g_exprTargetElement = 0;
  int64_t sub;
  if (ShortFormValue(target + 1, target[0].form == EXPR_FORM_ELEMENT1 ? 1 : 3, &sub)) {
    g_exprSubscripts[0] = sub;
    g_exprSubscriptCount = 1;
    g_exprTargetVar = var;
    // Evaluating the subscript cannot change a variable of the game's own.
    const uint32_t index = static_cast<uint32_t>(sub);
    if (index <= static_cast<uint32_t>(v->dims[0]) - 1u) {
      g_exprTargetElement = index;
      const int64_t value = EvalStepsInline(plan.steps[1], g_boundArgs.raw[1], g_boundArgs.length[1]);
      const int32_t low = static_cast<int32_t>(index);
      if (low >= 0 && low < v->count) v->ints[low] = ApplyIntOp(plan.op, v->ints[low], value);
      *result = 0;
      return true;
    }
  }
  g_exprTargetOnly = 1;
  EvalExprInt(g_boundArgs.raw[0], g_boundArgs.length[0]);
  g_exprTargetOnly = 0;
  *result = AssignToTarget(plan.steps[1], plan.op);
  return true;
}

// A planned assignment to one user variable named without subscripts, both
// expressions compiled. The target needs no evaluation (its steps would
// name the variable, element 0, and read nothing). False when the variable
// is not an integer with storage: the general way then runs.
inline bool RunPlannedVarAssign(const TaskRecord* task, const InstrPlan& plan) {
  const uint32_t var = plan.var;
  VariableRecord* v = GetVariable(var);
  if (!v || v->type != VAR_TYPE_INT || !v->ints || v->count < 1) return false;
  RecordAssignPositions(task->firstArgs[g_pc], task->argData);
  g_exprTargetVar = var;
  g_exprTargetElement = 0;
  g_exprTargetFlag = 0;
  g_exprSubscriptCount = 0;
  const int64_t value = EvalStepsInline(plan.steps[1], g_boundArgs.raw[1], g_boundArgs.length[1]);
  // Evaluating a value cannot change a variable of the game's own, so the
  // storage checked above is still the variable's.
  v->ints[0] = ApplyIntOp(plan.op, v->ints[0], value);
  return true;
}

// A planned assignment to a call parameter with a literal subscript
// (`$53[k]`). While built-in 53 is a one-dimensional integer variable and
// the subscript's low 32 bits lie inside it, the target's steps would read
// nothing, and the general way would store through StoreBuiltinInt
// (StoreCallParamInt); otherwise (false) the general way runs.
inline bool RunPlannedParamAssign(const TaskRecord* task, const InstrPlan& plan) {
  const VariableRecord* v = GetVariable(53);
  if (!v || v->type != VAR_TYPE_INT || v->dimCount != 1) return false;
  const int64_t k = plan.steps[0][0].value;
  const uint32_t index = static_cast<uint32_t>(k);
  if (index > static_cast<uint32_t>(v->dims[0]) - 1u) return false;
  // Nothing reads the bound positions or the targets an assignment leaves
  // (the next assignment reads its own records), so a value that is a short
  // form the peek takes is worked out without writing anything
  // (PeekShortForm); any other is run from its bound position.
  int64_t value;
  if (!StepsMayRun() || !PeekShortForm(plan.steps[1], &value)) {
    RecordAssignPositions(task->firstArgs[g_pc], task->argData);
    value = EvalStepsInline(plan.steps[1], g_boundArgs.raw[1], g_boundArgs.length[1]);
  }
  StoreCallParamInt(index, plan.op, value);
  return true;
}

// ---------------------------------------------------------------------------
// Assignments whose plan has looked at its variables at the current shape
// generation: no variable record is read on the way, and the targets,
// subscripts and bound positions left behind are the planned ways' own.

// An integer user variable with storage: its elements, else null.
const VariableRecord* IntStorage(uint32_t var) {
  const VariableRecord* v = var >= VAR_FIRST_USER ? GetVariable(var) : nullptr;
  return v && v->type == VAR_TYPE_INT && v->ints && v->count >= 1 ? v : nullptr;
}

// The elements of a one-dimensional integer array that its one subscript
// reaches in place (inside both its dimension and its storage).
uint32_t InPlaceLimit(const VariableRecord* v) {
  if (v->dimCount != 1 || v->dims[0] < 1) return 0;
  return static_cast<uint32_t>(std::min<int64_t>(v->dims[0], v->count));
}

// What operand step `s` is, as far as the cache covers it.
PlanOperand LookAtOperand(const ExprStep& s) {
  PlanOperand o{};
  if (s.code == EXPR_STEP_CONST) {
    o.kind = PLAN_OPERAND_CONST;
  } else if (s.code == EXPR_STEP_VAR) {
    if (const VariableRecord* v = IntStorage(s.var)) {
      o.kind = PLAN_OPERAND_USER;
      o.source = v->ints;
    }
  } else if (s.code == EXPR_STEP_LOOP_COUNTER) {
    const VariableRecord* v = GetVariable(48);
    if (v && v->type == VAR_TYPE_INT && v->count >= 1) o.kind = PLAN_OPERAND_LOOP;
  }
  return o;
}

// The subscript of a short element form (its steps from `s` on, `n` of
// them): a literal, or an operand with or without a literal operand.
PlanOperand LookAtSubscript(const ExprStep* s, uint32_t n) {
  if (s[0].code == EXPR_STEP_CONST) {
    PlanOperand o{};
    o.kind = PLAN_OPERAND_CONST;
    return o;
  }
  PlanOperand o = LookAtOperand(s[0]);
  if (o.kind == PLAN_OPERAND_CONST) o.kind = PLAN_OPERAND_NONE;
  o.binary = n == 3 ? 1 : 0;
  return o;
}

// A parameter or result of a peeked value (PeekShortForm's checks but
// the hook's): the kind PARAM, or NONE.
PlanOperand LookAtParam(const ExprStep& s) {
  PlanOperand o{};
  const uint32_t var = s.var;
  const VariableRecord* v = GetVariable(var);
  if (s.code != EXPR_STEP_PARAM || !v || v->type != VAR_TYPE_INT || v->dimCount != 1) return o;
  const uint32_t index = static_cast<uint32_t>(s.value);
  if (index > static_cast<uint32_t>(v->dims[0]) - 1u) return o;
  o.kind = PLAN_OPERAND_PARAM;
  o.limit = index < TASK_PARAM_SLOTS && static_cast<int64_t>(index) < v->count ? 1 : 0;
  o.which = var == 53 ? 0 : var == 60 ? 1 : 2;
  return o;
}

[[gnu::noinline]] void LookAtAssignPlan(const InstrPlan& plan) {
  plan.slot = nullptr;
  plan.slotLimit = 0;
  plan.value = PlanOperand{};
  plan.subscript = PlanOperand{};
  const ExprStep* target = plan.steps[0];
  const ExprStep* value = plan.steps[1];
  if (const VariableRecord* v = IntStorage(plan.var)) {
    if (plan.target == PLAN_TARGET_VAR) {
      plan.slot = v->ints;
    } else if (plan.target == PLAN_TARGET_ELEMENT) {
      plan.slotLimit = InPlaceLimit(v);
      plan.subscript = LookAtSubscript(target + 1, target[0].form == EXPR_FORM_ELEMENT1 ? 1 : 3);
      if (plan.slotLimit > 0 && plan.subscript.kind != PLAN_OPERAND_NONE) plan.slot = v->ints;
    }
  }
  const uint8_t form = value[0].form;
  if (plan.target == PLAN_TARGET_PARAM) {
    // RunPlannedParamAssign's target checks; the value is peeked.
    const VariableRecord* v = GetVariable(53);
    const uint32_t index = static_cast<uint32_t>(target[0].value);
    if (v && v->type == VAR_TYPE_INT && v->dimCount == 1 && index <= static_cast<uint32_t>(v->dims[0]) - 1u) {
      if (form == EXPR_FORM_CONST) {
        plan.value.kind = PLAN_OPERAND_CONST;
      } else if (form == EXPR_FORM_OPERAND || form == EXPR_FORM_OPERAND_BIN) {
        plan.value = LookAtParam(value[0]);
        plan.value.binary = form == EXPR_FORM_OPERAND_BIN ? 1 : 0;
      }
      plan.slotLimit = plan.value.kind != PLAN_OPERAND_NONE ? 1 : 0;
      // What the cached way reads: the same value as the peek, and the
      // slot the store lands in.
      plan.paramValue = LookAtPeek(value);
      if (plan.paramValue.kind == PEEK_NONE) plan.slotLimit = 0;
      plan.paramElement = static_cast<uint8_t>(index < TASK_PARAM_SLOTS ? index : TASK_PARAM_SLOTS);
    }
  } else if (form == EXPR_FORM_CONST) {
    plan.value.kind = PLAN_OPERAND_CONST;
  } else if (form == EXPR_FORM_OPERAND || form == EXPR_FORM_OPERAND_BIN) {
    plan.value = LookAtOperand(value[0]);
    // A literal alone is the CONST form; OPERAND_BIN never starts with one.
    if (plan.value.kind == PLAN_OPERAND_CONST) plan.value.kind = PLAN_OPERAND_NONE;
    plan.value.binary = form == EXPR_FORM_OPERAND_BIN ? 1 : 0;
  } else if ((form == EXPR_FORM_ELEMENT1 || form == EXPR_FORM_ELEMENT3) && plan.target == PLAN_TARGET_VAR) {
    // The subscript cache is free while the target has none.
    const VariableRecord* a = IntStorage(value[0].var);
    const uint32_t limit = a ? InPlaceLimit(a) : 0;
    const PlanOperand sub = LookAtSubscript(value + 1, form == EXPR_FORM_ELEMENT1 ? 1 : 3);
    if (limit > 0 && sub.kind != PLAN_OPERAND_NONE) {
      plan.value.kind = PLAN_OPERAND_ELEMENT;
      plan.value.source = a->ints;
      plan.value.limit = limit;
      plan.subscript = sub;
    }
  }
  const uint8_t kind = plan.value.kind;
  plan.fast = PLAN_FAST_NONE;
  if (plan.target == PLAN_TARGET_PARAM) {
    if (plan.slotLimit) plan.fast = PLAN_FAST_PARAM;
  } else if (plan.slot && kind != PLAN_OPERAND_NONE) {
    if (plan.target == PLAN_TARGET_ELEMENT) plan.fast = PLAN_FAST_ELEMENT;
    else if (kind == PLAN_OPERAND_LOOP && !plan.value.binary) plan.fast = PLAN_FAST_VAR_LOOP;
    else plan.fast = PLAN_FAST_VAR;
  }
  plan.planGen = g_planGeneration;
}

// The assignment without a plan that applies: its records bound, the target
// evaluated and the value stored by its type. Out of line, so that the
// planned ways stay short.
[[gnu::noinline]] int32_t AssignGeneral(const TaskRecord* task) {
  if (!task || !task->firstArgs || !task->argCounts || g_pc >= task->instructionCount || task->argCounts[g_pc] < 2)
    return ReportBadInstruction();
  const ArgRecord* records = task->firstArgs[g_pc];
  const ExprStep* const* steps =
      task->argSteps && task->argRecords ? task->argSteps + (records - task->argRecords) : nullptr;
  RecordAssignPositions(records, task->argData);
  const uint32_t op = records[0].op;
  // The operator indexes the element operations: 0 to 8 only.
  if (op > 8) return ReportBadInstruction();

  // Only the target is wanted: the value is read below, by its own type.
  g_exprTargetOnly = 1;
  EvalTypedIntInline(g_boundArgs.type[0], steps ? steps[0] : nullptr, g_boundArgs.raw[0], g_boundArgs.length[0]);
  g_exprTargetOnly = 0;
  return AssignToTarget(steps ? steps[1] : nullptr, op);
}

}  // namespace

namespace {

// The assignment's planned ways that look at variable records, and the
// general way. Out of line, so that the cached way stays short.
[[gnu::noinline]] int32_t AssignSlow(const TaskRecord* task) {
  if (task && task->plans && g_pc < task->instructionCount && task->plans[g_pc].var) {
    const InstrPlan& plan = task->plans[g_pc];
    if (plan.planGen != g_planGeneration) {
      LookAtAssignPlan(plan);
      if (RunCachedAssign<false>(task, plan, g_pc)) return 0;
    }
    int32_t result = 0;
    switch (plan.target) {
      case PLAN_TARGET_VAR:
        if (RunPlannedVarAssign(task, plan)) return 0;
        break;
      case PLAN_TARGET_PARAM:
        if (RunPlannedParamAssign(task, plan)) return 0;
        break;
      default:
        if (RunPlannedElementAssign(task, plan, &result)) return result;
        break;
    }
  }
  return AssignGeneral(task);
}

}  // namespace

int32_t CmdAssign() {
  const TaskRecord* task = g_currentTask;
  if (task && g_pc < task->instructionCount && RunCachedAssignAt(task, g_pc)) return 0;
  return AssignSlow(task);
}

bool var_commands::PlanAssign(const ScriptRecord& script, uint32_t index, InstrPlan* plan) {
  if (script.argCounts[index] < 2 || !script.argSteps || !script.argRecords) return false;
  const ArgRecord* records = script.firstArgs[index];
  const size_t first = static_cast<size_t>(records - script.argRecords);
  const ExprStep* target = script.argSteps[first];
  const ExprStep* value = script.argSteps[first + 1];
  auto intType = [](uint8_t t) { return t == 1 || t == 3; };
  if (!target || !value || !intType(records[0].exprType) || !intType(records[1].exprType) || records[0].op > 8)
    return false;
  const bool one = target[0].code != EXPR_STEP_END && target[1].code == EXPR_STEP_END;
  if (one && target[0].code == EXPR_STEP_VAR && target[0].var >= VAR_FIRST_USER) {
    plan->target = PLAN_TARGET_VAR;
  } else if (one && target[0].code == EXPR_STEP_PARAM && target[0].var == 53 && target[0].last) {
    // A parameter before a trailing comma would be read: the general way.
    plan->target = PLAN_TARGET_PARAM;
  } else if ((target[0].form == EXPR_FORM_ELEMENT1 || target[0].form == EXPR_FORM_ELEMENT3) &&
             target[0].var >= VAR_FIRST_USER) {
    plan->target = PLAN_TARGET_ELEMENT;
  } else {
    return false;
  }
  plan->steps[0] = target;
  plan->steps[1] = value;
  plan->var = target[0].var;
  plan->op = records[0].op;
  plan->records = records;
  return true;
}
