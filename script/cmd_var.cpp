#include "script/cmd_var.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "core/errors.h"
#include "core/pack.h"
#include "core/tree.h"
#include "platform/sjis_tables.h"
#include "script/assign_cached.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/expr.h"
#include "script/expr_steps.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/texts.h"
#include "script/variables.h"

namespace {

constexpr uint32_t ERR_OUT_OF_MEMORY = 100010;
constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
constexpr uint32_t ERR_NOT_ASSIGNABLE = 101150;
constexpr uint32_t ERR_EMPTY_TEXT = 101450;
constexpr uint32_t ERR_SUBSCRIPT_RANGE = 107010;
constexpr uint32_t ERR_CONVERT_TYPES = 108200;
constexpr uint32_t ERR_NOT_A_NUMBER = 108210;
constexpr uint32_t ERR_NOT_TEXT = 108220;
constexpr uint32_t ERR_REFERENCE_TYPE = 108230;
constexpr uint32_t ERR_SUBSTR_START = 120010;
constexpr uint32_t ERR_SUBSTR_COUNT = 120020;
constexpr uint32_t ERR_DELETE_START = 120110;
constexpr uint32_t ERR_DELETE_COUNT = 120120;

// Texts of the array-shape message boxes.
using script_text::kResizeNot1D;
using script_text::kBadNewSize;
using script_text::kInsertNot1D;
using script_text::kDeleteNot1D;

std::mt19937 g_random(5489u);

// Default store hooks: nothing to change, every key up.
void NoEngineValue(uint32_t, int64_t) {}
bool NoKeyDown(uint32_t) { return false; }
void NoKeyCount(uint32_t, int64_t) {}

// The expression of bound position p evaluated with an evaluator table
// indexed by its expression type.
int64_t EvalPosInt(uint32_t p) {
  return ExprEvaluators.integer[g_boundArgs.type[p] & 0xFF](g_boundArgs.raw[p], g_boundArgs.length[p]);
}
double EvalPosDouble(uint32_t p) {
  return ExprEvaluators.asDouble[g_boundArgs.type[p] & 0xFF](g_boundArgs.raw[p], g_boundArgs.length[p]);
}
double EvalPosFloatArith(uint32_t p) {
  return ExprEvaluators.floatArith[g_boundArgs.type[p] & 0xFF](g_boundArgs.raw[p], g_boundArgs.length[p]);
}
uint32_t EvalPosText(uint32_t p, char* buffer) {
  return ExprEvaluators.text[g_boundArgs.type[p] & 0xFF](buffer, g_boundArgs.raw[p], g_boundArgs.length[p]);
}

// A text scratch buffer of EXPR_TEXT_SIZE bytes per use, allocated on first
// use and kept.
char* Scratch(int which) {
  static char* buffers[4];
  if (!buffers[which]) buffers[which] = static_cast<char*>(malloc(EXPR_TEXT_SIZE));
  if (!buffers[which]) ReportScriptError(ERR_OUT_OF_MEMORY, 1);
  return buffers[which];
}

int32_t Fail(uint32_t number) {
  ReportScriptError(number, 1);
  return -1;
}

uint8_t TypeOf(uint32_t var) {
  const VariableRecord* v = GetVariable(var);
  return v ? v->type : static_cast<uint8_t>(VAR_TYPE_NONE);
}

// ---------------------------------------------------------------------------
// Declarations.

// Dimension sizes come from 64-bit subscripts: anything below 1 stays 0 (no
// elements) and anything above the element limit is kept just above it, so
// the element count refuses both instead of a truncated size passing.
int32_t DimensionFromSubscript(int64_t s) {
  if (s < 1) return 0;
  if (s > VAR_MAX_ELEMENTS) return static_cast<int32_t>(VAR_MAX_ELEMENTS + 1);
  return static_cast<int32_t>(s);
}

int32_t Declare(uint8_t command, uint8_t type) {
  if (BindCommandArgs(command) != 0) return -1;
  // Both records are read by position: an instruction without its initial
  // value is malformed.
  if (g_argCount < 2) return ReportBadInstruction();
  g_exprDeclaration = 1;
  ExprEvaluators.integer[1](g_boundArgs.raw[1], g_boundArgs.length[1]);
  g_exprDeclaration = 0;
  const uint32_t var = g_exprTargetVar;
  VariableRecord* v = GetVariable(var);
  if (!v) return -1;
  const uint32_t dims = std::min<uint32_t>(g_exprSubscriptCount, VAR_MAX_DIMS);
  PlanInputsChanged();
  v->dimCount = static_cast<int8_t>(dims);
  memset(v->dims, 0, sizeof v->dims);
  for (uint32_t k = 0; k < dims; ++k) v->dims[k] = DimensionFromSubscript(g_exprSubscripts[k]);
  switch (type) {
    case VAR_TYPE_INT:
      return AllocIntVariable(var, EvalPosInt(2)) == 0 ? 0 : -1;
    case VAR_TYPE_FLOAT:
      return AllocFloatVariable(var, EvalPosDouble(2)) == 0 ? 0 : -1;
    default: {
      char* text = Scratch(0);
      if (!text) return -1;
      const uint32_t n = ExprEvaluators.text[3](text, g_boundArgs.raw[2], g_boundArgs.length[2]);
      return AllocStringVariable(var, text, n) == 0 ? 0 : -1;
    }
  }
}

// ---------------------------------------------------------------------------
// Assignment.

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

// ---------------------------------------------------------------------------
// Text helpers.

// The text of a variable element, "" for an element outside it.
const char* ElementText(uint32_t var, int64_t element) {
  const char* t = GetVarElementString(var, element);
  return t ? t : "";
}

size_t CountChars(const char* s) {
  size_t n = 0;
  for (size_t i = 0, len; (len = SjisCharBytes(s + i)) != 0; i += len) ++n;
  return n;
}

// Skips p - 1 characters (p <= 1: none) and then measures n characters.
// Returns 0, 1 when the skip runs past the text, 2 when the text ends
// before the n-th character. `start` and `end` are byte offsets.
int32_t LocateChars(const char* s, int64_t p, int64_t n, size_t* start, size_t* end) {
  size_t i = 0;
  for (int64_t k = 1; k < p; ++k) {
    const size_t len = SjisCharBytes(s + i);
    if (len == 0) return 1;
    i += len;
    // The character just skipped was the last one.
    if (s[i] == 0) return 1;
  }
  *start = i;
  for (int64_t k = 0; k < n; ++k) {
    const size_t len = SjisCharBytes(s + i);
    if (len == 0) return 2;
    i += len;
  }
  *end = i;
  return 0;
}

int32_t SetElementTextChecked(uint32_t var, int64_t element, const std::string& text) {
  return SetStringElement(var, element, text.data(), static_cast<uint32_t>(text.size()));
}

// ---------------------------------------------------------------------------
// Arrays.

// Moves the elements of a one-dimensional variable by one place: insert
// opens index n (the last element is lost), delete closes it (the last
// becomes empty). Text buffers are moved, not copied.
void ShiftElements(VariableRecord* v, int64_t n, bool insert) {
  const int64_t last = v->count - 1;
  if (v->type == VAR_TYPE_INT && v->ints) {
    int64_t* a = v->ints;
    if (insert) memmove(a + n + 1, a + n, static_cast<size_t>(last - n) * sizeof *a), a[n] = 0;
    else memmove(a + n, a + n + 1, static_cast<size_t>(last - n) * sizeof *a), a[last] = 0;
  } else if (v->type == VAR_TYPE_FLOAT && v->doubles) {
    double* a = v->doubles;
    if (insert) memmove(a + n + 1, a + n, static_cast<size_t>(last - n) * sizeof *a), a[n] = 0.0;
    else memmove(a + n, a + n + 1, static_cast<size_t>(last - n) * sizeof *a), a[last] = 0.0;
  } else if (v->type == VAR_TYPE_TEXT && v->texts && v->capacities) {
    const size_t moved = static_cast<size_t>(last - n);
    const int64_t freed = insert ? last : n;
    const int64_t emptied = insert ? n : last;
    char* buffer = v->texts[freed];
    const uint16_t capacity = v->capacities[freed];
    if (insert) {
      memmove(v->texts + n + 1, v->texts + n, moved * sizeof *v->texts);
      memmove(v->capacities + n + 1, v->capacities + n, moved * sizeof *v->capacities);
    } else {
      memmove(v->texts + n, v->texts + n + 1, moved * sizeof *v->texts);
      memmove(v->capacities + n, v->capacities + n + 1, moved * sizeof *v->capacities);
    }
    v->texts[emptied] = buffer;
    v->capacities[emptied] = capacity;
    if (buffer && capacity > 0) buffer[0] = 0;
  }
}

int32_t ArrayShift(uint32_t id, bool insert, const char* not1D) {
  VariableRecord* v = GetVariable(g_boundArgs.targetVar[ArgPosition(0)]);
  if (!v || v->dimCount != 1) {
    ShowErrorBox(nullptr, "%s", not1D);
    return -1;
  }
  // The position comes from the script: it must name an element.
  const int64_t n = ArgInt(id, 0);
  if (n < 0 || n >= v->count) return Fail(ERR_SUBSCRIPT_RANGE);
  ShiftElements(v, n, insert);
  return 0;
}

// ---------------------------------------------------------------------------
// Variable info.

// An element of any numeric variable as an integer.
int64_t NumberAt(uint32_t var, int64_t element) {
  return TypeOf(var) == VAR_TYPE_FLOAT ? TruncToI64(GetVarElementDouble(var, element)) : GetVarElementInt(var, element);
}
double DoubleAt(uint32_t var, int64_t element) {
  return TypeOf(var) == VAR_TYPE_INT ? static_cast<double>(GetVarElementInt(var, element))
                                     : GetVarElementDouble(var, element);
}

}  // namespace

void StoreAssignPositions(const ArgRecord* records, const uint8_t* data) {
  RecordPosition(0, records[0], data);
  RecordPosition(1, records[1], data);
  g_boundAssignRecords = records;
}

BuiltinStoreHooks g_builtinStoreHooks = {NoEngineValue, NoKeyDown, NoKeyCount, NoKeyCount};

void ResetBuiltinStoreHooks() { g_builtinStoreHooks = {NoEngineValue, NoKeyDown, NoKeyCount, NoKeyCount}; }

void SeedRandom(uint32_t seed) { g_random.seed(seed); }
uint32_t NextRandom() { return static_cast<uint32_t>(g_random()); }

void SetKeyCounterVar(int64_t key, int64_t value) {
  if (key < 0 || key >= static_cast<int64_t>(KEY_TABLE_SIZE)) return;
  const uint32_t k = static_cast<uint32_t>(key);
  const bool down = g_builtinStoreHooks.keyDown(k);
  g_builtinStoreHooks.setKeyHoldCount(k, down ? (value > 0 ? value : 0) : (value < 0 ? value : 0));
}

int32_t CmdDeclareFloat() { return Declare(25, VAR_TYPE_FLOAT); }
int32_t CmdDeclareInt() { return Declare(50, VAR_TYPE_INT); }
int32_t CmdDeclareString() { return Declare(92, VAR_TYPE_TEXT); }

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

namespace {

bool PlanAssign(const ScriptRecord& script, uint32_t index, InstrPlan* plan) {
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

}  // namespace

int32_t CmdMath() {
  if (BindCommandArgs(60) != 0) return -1;
  const uint32_t target = ArgPosition(0);
  const uint32_t a = ArgPosition(1);
  const uint32_t b = ArgPosition(2);
  if (!target) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  // Operands are evaluated only when given.
  auto A = [&] { return a ? EvalPosDouble(a) : 0.0; };
  auto B = [&] { return b ? EvalPosDouble(b) : 0.0; };
  auto AFloat = [&] { return a ? EvalPosFloatArith(a) : 0.0; };
  auto store = [&](double r) {
    SetVarElementFloat(var, element, r);
    return 0;
  };

  static constexpr uint32_t kOrder[] = {4, 7, 10, 5, 8, 6, 9, 13, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  for (uint32_t id : kOrder) {
    if (!ArgGiven(id)) continue;
    switch (id) {
      case 4: return store(std::sin(AFloat()));
      case 7: return store(std::cos(AFloat()));
      case 10: return store(std::tan(A()));
      case 5: return store(std::asin(A()));
      case 8: return store(std::acos(A()));
      case 6: return store(std::sinh(A()));
      case 9: return store(std::cosh(A()));
      case 13: return store(std::tanh(A()));
      case 11: return store(std::atan(A()));
      case 12: {
        const double y = A();
        return store(std::atan2(y, B()));
      }
      case 14: return store(std::sqrt(A()));
      // Every expression type gives the absolute value of A evaluated with
      // the evaluator of its type.
      case 15: return store(std::fabs(A()));
      case 16: return store(std::exp(A()));
      case 17: return store(std::log(A()));
      case 18: return store(std::log10(A()));
      case 19: {
        const double x = A();
        return store(std::pow(x, B()));
      }
      case 20: {
        const int64_t x = a ? EvalPosInt(a) : 0;
        const int64_t y = b ? EvalPosInt(b) : 0;
        const int64_t low = std::min(x, y), high = std::max(x, y);
        // The range is taken in 64 bits: the whole int64 range wraps to 0
        // and then every output is taken as it is.
        const uint64_t range = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
        const uint64_t out = NextRandom();
        SetVarElementNumber(var, element, WrapAdd64(low, static_cast<int64_t>(range ? out % range : out)));
        return 0;
      }
      case 21: {
        const char* text = ArgText(3);
        SetVarElementNumber(var, element, Crc32(reinterpret_cast<const uint8_t*>(text), strlen(text)));
        return 0;
      }
      case 22:
        SetVarElementNumber(var, element, EvaluateExpressionText(ArgText(3)));
        return 0;
    }
  }
  return 0;
}

ProjectedPosition ProjectPosition(uint32_t intVar, uint32_t doubleVar) {
  auto I = [&](uint32_t k) { return NumberAt(intVar, k); };
  auto D = [&](uint32_t k) { return DoubleAt(doubleVar, k); };
  auto pow2 = [](double x) { return std::pow(2.0, x / 100.0); };
  ProjectedPosition r{};
  if (I(7) != 0) {
    r.x = D(13) - D(18) * D(16) / 100;
    r.y = D(14) - D(19) * D(17) / 100;
    r.sx = D(16);
    r.sy = D(17);
    return r;
  }
  const double p = D(20) / 100, q = D(21) / 100;
  const double s1 = pow2(D(27) - D(8) + D(5) + D(30));
  double s2 = pow2(D(27) - D(15) + D(5) + D(30));
  double x = (D(6) - D(9) - (D(3) + D(28)) * p) * s1 + D(11) * p + static_cast<double>(I(5)) * 0.5;
  double y = (D(7) - D(10) - (D(4) + D(29)) * q) * s1 + D(12) * q + static_cast<double>(I(6)) * 0.5;
  if (I(1) != I(2)) {
    x += D(9) * s1;
    y += D(10) * s1;
    if (I(4) == 0) {
      x += (D(13) * p - D(18)) * s2;
      y += (D(14) * q - D(19)) * s2;
    } else {
      s2 = pow2(D(27) - D(24) + D(5) + D(30));
      x += ((D(13) + D(22)) * p - D(18) - D(25)) * s2;
      y += ((D(14) + D(23)) * q - D(19) - D(26)) * s2;
    }
  }
  x += D(18) * (100 - D(16)) * s2 / 100;
  y += D(19) * (100 - D(17)) * s2 / 100;
  r.x = x;
  r.y = y;
  r.sx = D(16) * s2;
  r.sy = D(17) * s2;
  return r;
}

int32_t CmdSystemValues() {
  if (BindCommandArgs(61) != 0) return -1;
  const uint32_t pi = ArgPosition(0), pd = ArgPosition(1);
  if (!pi || !pd) return 0;
  const uint32_t ints = g_boundArgs.targetVar[pi];
  const uint32_t doubles = g_boundArgs.targetVar[pd];
  if (TypeOf(doubles) == VAR_TYPE_TEXT) return Fail(ERR_TYPE_MISMATCH);
  const ProjectedPosition r = ProjectPosition(ints, doubles);
  SetVarElementFloat(doubles, 31, r.x);
  SetVarElementFloat(doubles, 32, r.y);
  SetVarElementFloat(doubles, 33, r.sx);
  SetVarElementFloat(doubles, 34, r.sy);
  return 0;
}

int32_t CmdVarUtil() {
  if (BindCommandArgs(102) != 0) return -1;
  const uint32_t pa = ArgPosition(0), pb = ArgPosition(1);
  const uint32_t varA = pa ? g_boundArgs.targetVar[pa] : 0;
  const int64_t elemA = pa ? g_boundArgs.targetElement[pa] : 0;
  const uint32_t varB = pb ? g_boundArgs.targetVar[pb] : 0;
  const int64_t elemB = pb ? g_boundArgs.targetElement[pb] : 0;
  const uint8_t typeA = pa ? TypeOf(varA) : uint8_t{VAR_TYPE_NONE};
  const uint8_t typeB = pb ? TypeOf(varB) : uint8_t{VAR_TYPE_NONE};

  if (ArgGiven(6)) {
    const bool aText = typeA == VAR_TYPE_TEXT, bText = typeB == VAR_TYPE_TEXT;
    const bool aNum = typeA == VAR_TYPE_INT || typeA == VAR_TYPE_FLOAT;
    const bool bNum = typeB == VAR_TYPE_INT || typeB == VAR_TYPE_FLOAT;
    if (!((aText && bNum) || (aNum && bText))) return Fail(ERR_CONVERT_TYPES);
    if (typeA == VAR_TYPE_INT) {
      char digits[32];
      snprintf(digits, sizeof digits, "%" PRId64, GetVarElementInt(varA, elemA));
      SetVarElementString(varB, elemB, digits);
    } else if (typeA == VAR_TYPE_FLOAT) {
      char text[512];
      FormatDoubleFixed(GetVarElementDouble(varA, elemA), text, sizeof text);
      SetVarElementString(varB, elemB, text);
    } else {
      bool isDouble = false;
      int64_t iv = 0;
      double dv = 0.0;
      const int32_t r = ParseNumberText(ElementText(varA, elemA), &isDouble, &iv, &dv);
      if (r == 2) return Fail(ERR_NOT_A_NUMBER);
      if (r == 0) {
        if (isDouble) SetVarElementFloat(varB, elemB, dv);
        else SetVarElementNumber(varB, elemB, iv);
      }
    }
    return 0;
  }

  const bool textOp = ArgGiven(2) || ArgGiven(3) || (ArgGiven(7) || ArgGiven(8) || ArgGiven(9) || ArgGiven(10) ||
                                                      ArgGiven(11) || ArgGiven(12));
  if (textOp && (typeA != VAR_TYPE_TEXT || (pb && typeB != VAR_TYPE_TEXT))) return Fail(ERR_NOT_TEXT);
  const uint32_t outVar = pb ? varB : varA;
  const int64_t outElem = pb ? elemB : elemA;

  if (ArgGiven(3) || ArgGiven(2)) {
    const bool substring = ArgGiven(3);
    const std::string text = ElementText(varA, elemA);
    size_t start = 0, end = 0;
    const int32_t r = LocateChars(text.c_str(), ArgInt(4, 0), ArgInt(5, 0), &start, &end);
    if (r == 1) return Fail(substring ? ERR_SUBSTR_START : ERR_DELETE_START);
    if (r == 2) return Fail(substring ? ERR_SUBSTR_COUNT : ERR_DELETE_COUNT);
    if (substring) SetElementTextChecked(outVar, outElem, text.substr(start, end - start));
    else SetElementTextChecked(outVar, outElem, text.substr(0, start) + text.substr(end));
    return 0;
  }

  // The conversions store into B; without B they store nothing.
  if (pb) {
    char* out = Scratch(3);
    if (!out) return -1;
    if (ArgGiven(11)) {
      const uint32_t n = static_cast<uint32_t>(SjisToFullWidth(ElementText(varA, elemA), out, EXPR_TEXT_SIZE));
      SetStringElement(varB, elemB, out, n);
    }
    if (ArgGiven(12)) {
      const uint32_t n = static_cast<uint32_t>(SjisToHalfWidth(ElementText(varA, elemA), out, EXPR_TEXT_SIZE));
      SetStringElement(varB, elemB, out, n);
    }
    for (uint32_t id : {7u, 8u, 9u, 10u}) {
      if (!ArgGiven(id)) continue;
      std::string text = ElementText(varA, elemA);
      switch (id) {
        case 7: UpperCaseSjis(text.data()); break;
        case 8: SjisUpperMb(text.data()); break;
        case 9: LowerCasePath(text); break;
        case 10: SjisLowerMb(text.data()); break;
      }
      SetElementTextChecked(varB, elemB, text);
    }
  }

  if (ArgGiven(13)) {
    VariableRecord* v = GetVariable(varA);
    if (!pa || !v || v->dimCount != 1) {
      ShowErrorBox(nullptr, "%s", kResizeNot1D);
      return -1;
    }
    const uint32_t p = ArgPosition(13);
    const int64_t size = ApplyArgOperator(g_boundArgs.op[p], v->dims[0], g_boundArgs.value[p]);
    if (size < 1) {
      ShowErrorBox(nullptr, "%s", kBadNewSize);
      return -1;
    }
    // Sizes beyond the element limit are refused by the resize itself.
    const int32_t newSize = static_cast<int32_t>(std::min<int64_t>(size, VAR_MAX_ELEMENTS + 1));
    if (newSize != v->dims[0] && ResizeArrayStorage(varA, newSize) != 0) return -1;
  }
  if (ArgGiven(14) && ArrayShift(14, true, kInsertNot1D) != 0) return -1;
  if (ArgGiven(15) && ArrayShift(15, false, kDeleteNot1D) != 0) return -1;
  if (ArgGiven(16)) {
    uint32_t masks[3] = {0, 0, 0};
    for (uint32_t t = 0; t < 3; ++t)
      for (uint32_t g = 0; g < 4; ++g)
        if (ArgGiven(17 + 4 * t + g)) masks[t] |= 1u << g;
    ResetVariablesFromDefs(-1, masks[0], masks[1], masks[2]);
  }
  return 0;
}

int32_t CmdVarInfo() {
  if (BindCommandArgs(103) != 0) return -1;
  const uint32_t pa = ArgPosition(0), pr = ArgPosition(1);
  const uint32_t varA = pa ? g_boundArgs.targetVar[pa] : 0;
  const int64_t elemA = pa ? g_boundArgs.targetElement[pa] : 0;
  const VariableRecord* v = pa ? GetVariable(varA) : nullptr;
  const uint32_t out = pr ? g_boundArgs.targetVar[pr] : 0;
  const int64_t outElem = pr ? g_boundArgs.targetElement[pr] : 0;
  auto result = [&](int64_t value) {
    if (pr) SetVarElementNumber(out, outElem, value);
    return 0;
  };

  for (uint32_t id = 2; id <= 12; ++id) {
    if (!ArgGiven(id)) continue;
    if (id == 2) return result(v ? v->type : 0);
    if (id == 3) {
      const char* text = v && v->type == VAR_TYPE_TEXT ? ElementText(varA, elemA) : "";
      if (!text[0]) {
        const CommandArgDefs& defs = GetCommandArgDefs(103);
        const char* argName = defs.argNames && defs.argCount > 3 && defs.argNames[3] ? defs.argNames[3] : "";
        ReportScriptErrorF(ERR_EMPTY_TEXT, 1, CommandName(103), argName);
        return -1;
      }
      return result(static_cast<int64_t>(SjisCharBytes(text)));
    }
    if (id == 4) return result(v ? v->dimCount : 0);
    return result(v ? v->dims[id - 5] : 0);
  }

  if (ArgGiven(13)) {
    if (!v || v->type != VAR_TYPE_TEXT) return Fail(ERR_NOT_TEXT);
    return result(static_cast<int64_t>(CountChars(ElementText(varA, elemA))));
  }
  const int64_t size = v ? (v->dimCount > 0 ? std::min<int64_t>(v->dims[0], v->count) : v->count) : 0;
  // A start before the array begins at its first element.
  const int64_t from = std::max<int64_t>(ArgInt(20, 0), 0);
  if (ArgGiven(14) && v) {
    int64_t found = -1;
    for (int64_t i = from; i < size && found < 0; ++i) {
      switch (v->type) {
        case VAR_TYPE_INT:
          if (GetVarElementInt(varA, i) == ArgInt(17, 0)) found = i;
          break;
        case VAR_TYPE_FLOAT:
          if (GetVarElementDouble(varA, i) == static_cast<double>(ArgInt(18, 0))) found = i;
          break;
        case VAR_TYPE_TEXT:
          if (strcmp(ElementText(varA, i), ArgText(19)) == 0) found = i;
          break;
        default:
          break;
      }
    }
    result(found);
  }
  if (ArgGiven(15) && v && v->type == VAR_TYPE_TEXT) {
    const int64_t first = ArgInt(20, 0);
    const int64_t last = ArgInt(21, v->count - 1);
    int64_t best = first;
    const char* bestText = nullptr;
    for (int64_t i = std::max<int64_t>(first, 0); i <= last && i < v->count; ++i) {
      const char* t = ElementText(varA, i);
      if (!bestText || strcmp(t, bestText) < 0) {
        bestText = t;
        best = i;
      }
    }
    result(best);
  }
  if (ArgGiven(16)) {
    const char* text = v && v->type == VAR_TYPE_TEXT ? ElementText(varA, elemA) : "";
    const size_t len = SjisCharBytes(text);
    const auto* u = reinterpret_cast<const uint8_t*>(text);
    result(len == 2 ? (u[0] << 8 | u[1]) : len == 1 ? u[0] : 0);
  }
  return 0;
}

void InstallVarCommands() {
  SetCommandHandler(25, CmdDeclareFloat);
  SetCommandHandler(50, CmdDeclareInt);
  SetPlannedCommandHandler(53, CmdAssign, PlanAssign);
  SetCommandHandler(60, CmdMath);
  SetCommandHandler(61, CmdSystemValues);
  SetCommandHandler(92, CmdDeclareString);
  SetCommandHandler(102, CmdVarUtil);
  SetCommandHandler(103, CmdVarInfo);
}
