/*
 * Binds one instruction's argument records into the positions of g_boundArgs, starting at 1, for
 * the command handler to read. BindRecords maps each record's id to its position. It evaluates
 * number arguments and checks their range against the command's definition, evaluates text
 * arguments into per-position buffers, and keeps raw arguments as pointers into the data.
 * BindCommandArgs and BindCallArgs bind the current task's instruction at g_pc. BindPlannedRecords
 * is the lighter path for planned instructions: it does no id or range checks, and every record
 * after the label is a number. Errors are reported and return -1; success returns 0.
 */
#include "script/binder.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "script/expr.h"
#include "script/expr_steps.h"
#include "script/loader.h"
#include "script/runner.h"

BoundArgs g_boundArgs;
CommandArgDefs g_commandArgDefs[COMMAND_COUNT];
uint32_t g_argCount = 0;
const ArgRecord* g_boundAssignRecords = nullptr;
const char* g_boundCallLabel = nullptr;
uint8_t g_commandErrorChecks[128] = {
#define KT_ONE8 1, 1, 1, 1, 1, 1, 1, 1
    KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8,
    KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8, KT_ONE8,
#undef KT_ONE8
};

namespace {

constexpr uint32_t ERR_RANGE = 101000;
constexpr uint32_t ERR_RANGE_MIN = 101010;
constexpr uint32_t ERR_COLOR = 101020;
constexpr uint32_t ERR_COLOR_ONLY = 101030;
constexpr uint32_t ERR_QUAD_HIGH = 101210;
constexpr uint32_t ERR_QUAD_LOW = 101220;
constexpr uint32_t ERR_BROKEN_ARG = 900030;

void NoWindow(int32_t* width, int32_t* height) {
  *width = 0;
  *height = 0;
}

// A command without definitions gets argCount 0, so any record bound under it fails the id check
// with ERR_BROKEN_ARG.
const CommandArgDefs kNoDefs{"", 0, nullptr, nullptr, nullptr};

// Entries 0 to 2 of kRanges are placeholders: kinds 1 and 2 are tested apart, and only kinds 3 to
// 23 index the table.
struct RangeKind {
  int64_t min, max;
};
// Range kinds 3 to 23: low 32 bits in [min, max].
constexpr RangeKind kRanges[24] = {
    {0, 0},    {0, 0},    {0, 0},    {0, 1},    {0, 2},    {0, 3},    {1, 3},    {0, 4},
    {0, 8},    {1, 8},    {0, 15},   {0, 18},   {0, 256},  {1, 256},  {0, 512},  {0, 1024},
    {1, 1024}, {128, 1024}, {0, 2048}, {1, 2048}, {0, 8192}, {1, 8192}, {16, 8192}, {128, 8192},
};

// Unsigned 32-bit test of the low 32 bits against [min, max].
bool OutsideLow32(int64_t value, uint32_t min, uint32_t max) {
  // Below min, the subtraction wraps to a large value. With [1, 3]: value 0 gives 0xFFFFFFFF > 2,
  // so it is outside; value 3 gives 2 > 2, false, so it is inside. Only the low 32 bits count, so
  // 0x100000002 passes [0, 3].
  return static_cast<uint32_t>(static_cast<uint64_t>(value)) - min > max - min;
}

}  // namespace

void (*g_binderWindowSize)(int32_t*, int32_t*) = NoWindow;

void SetCommandArgDefs(uint32_t command, const CommandArgDefs& defs) {
  // This is signalled even when the command is out of range and nothing is stored.
  PlanInputsChanged();
  if (command < COMMAND_COUNT) g_commandArgDefs[command] = defs;
}

const CommandArgDefs& GetCommandArgDefs(uint32_t command) {
  // A definition without a kinds table counts as none.
  if (command >= COMMAND_COUNT || !g_commandArgDefs[command].kinds) return kNoDefs;
  return g_commandArgDefs[command];
}

void ClearCommandArgDefs() {
  PlanInputsChanged();
  for (CommandArgDefs& d : g_commandArgDefs) d = kNoDefs;
}

uint32_t CheckArgRange(uint32_t kind, int64_t value) {
  // Kinds 1 and 2 test the whole 64-bit value, not its low 32 bits.
  if (kind == 1) return value >= 0 ? 0 : ERR_RANGE_MIN;
  if (kind == 2) return value >= 1 ? 0 : ERR_RANGE_MIN;
  if (kind >= 3 && kind <= 23) {
    return OutsideLow32(value, static_cast<uint32_t>(kRanges[kind].min), static_cast<uint32_t>(kRanges[kind].max))
               ? ERR_RANGE
               : 0;
  }
  if (kind == 24) {
    const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(value));
    // A 24-bit colour, or low bits all ones (for example -1).
    return (low <= 0xFFFFFF || low == 0xFFFFFFFFu) ? 0 : ERR_COLOR;
  }
  if (kind == 25) return OutsideLow32(value, 0, 0xFFFFFF) ? ERR_COLOR_ONLY : 0;
  if (kind == 26 || kind == 27) {
    int32_t w = 0, h = 0;
    g_binderWindowSize(&w, &h);
    const uint32_t size = static_cast<uint32_t>(kind == 26 ? w : h);
    // With a width of 640, 0 to 639 pass. A size of 0 (NoWindow's) wraps size - 1 to 0xFFFFFFFF,
    // so every value passes.
    return OutsideLow32(value, 0, size - 1) ? ERR_RANGE : 0;
  }
  // Kind 28 is a signed 64-bit test for 0 to 3, with a separate error for each side.
  if (kind == 28) return value < 0 ? ERR_QUAD_LOW : value >= 4 ? ERR_QUAD_HIGH : 0;
  // Kind 0 and unknown kinds accept every value.
  return 0;
}

namespace {

void ReportRange(uint32_t error, uint32_t kind, const CommandArgDefs& defs, uint32_t id, int64_t value) {
  const char* command = defs.name ? defs.name : "";
  const char* arg = defs.argNames && defs.argNames[id] ? defs.argNames[id] : "";
  const long long v = value;
  switch (error) {
    case ERR_RANGE_MIN:
      // The minimum is reported as 0 for kind 1 and 1 for kind 2, matching CheckArgRange.
      ReportScriptErrorF(error, 1, command, arg, v, static_cast<long long>(kind == 1 ? 0 : 1));
      break;
    case ERR_RANGE: {
      long long min = 0, max = 0;
      if (kind <= 23) {
        min = kRanges[kind].min;
        max = kRanges[kind].max;
      } else {
        int32_t w = 0, h = 0;
        g_binderWindowSize(&w, &h);
        max = static_cast<long long>(kind == 26 ? w : h) - 1;
      }
      ReportScriptErrorF(error, 1, command, arg, v, min, max);
      break;
    }
    case ERR_QUAD_HIGH:
      ReportScriptErrorF(error, 1, command, arg, v, 3LL);
      break;
    default:
      ReportScriptErrorF(error, 1, command, arg, v);
      break;
  }
}

}  // namespace

namespace {

// A call's label argument that the pre-link linked to a label (its index in
// the type and operator bytes) and that is one text literal.
bool LinkedLabelLiteral(const ArgRecord& r, const uint8_t* expr) {
  // The label index is split over two bytes: op 1 and exprType 4 give 260. Index 0 counts as
  // unlinked.
  const uint32_t index = r.op * 256u + r.exprType;
  if (index == 0 || index >= g_labelCount || !g_labels || !g_labels[index] || !expr || r.length < 4) return false;
  const uint32_t l = static_cast<uint32_t>(expr[1]) | (static_cast<uint32_t>(expr[2]) << 8);
  // A literal is 'M', a 16-bit little-endian length l, then l bytes. It must fill the record
  // exactly (l + 3 bytes), so a record with more after the literal is evaluated instead.
  return expr[0] == 'M' && l + 3 == r.length;
}

// The binding; `steps` holds the compiled steps of each record (null: none).
int32_t BindRecords(uint8_t command, const ArgRecord* records, uint32_t count, const uint8_t* data, bool call,
                    const ExprStep* const* steps) {
  BoundArgs& b = g_boundArgs;
  ClearIdMap();
  if (!records) count = 0;
  // Positions are 1-based, so at most BOUND_ARG_POSITIONS - 1 records fit. Records beyond that are
  // silently left unbound.
  if (count >= BOUND_ARG_POSITIONS) count = BOUND_ARG_POSITIONS - 1;
  g_argCount = count;
  g_boundAssignRecords = nullptr;
  g_boundCallLabel = nullptr;
  const CommandArgDefs& defs = GetCommandArgDefs(command);
  for (uint32_t p = 1; p <= count; ++p) {
    const ArgRecord& r = records[p - 1];
    // The record is stored before the id check, so a rejected record still occupies its position.
    StoreBoundRecord(p, r);
    // An id outside the command's definition has no kind or range to go by.
    if (r.id >= ARG_ID_COUNT || r.id >= defs.argCount) {
      ReportScriptError(ERR_BROKEN_ARG, 1);
      return -1;
    }
    // With duplicate ids, the later position wins in idMap.
    b.idMap[r.id] = static_cast<uint8_t>(p);
    const uint8_t* expr = data ? data + r.offset : nullptr;
    const uint8_t kind = defs.kinds[r.id];
    if (kind == ARG_KIND_NUMBER) {
      b.value[p] = EvalTypedInt(r.exprType, steps ? steps[p - 1] : nullptr, expr, r.length);
      b.targetVar[p] = g_exprTargetVar;
      b.targetElement[p] = g_exprTargetElement;
      b.targetFlag[p] = g_exprTargetFlag;
    } else if (kind == ARG_KIND_TEXT) {
      // Text buffers are allocated on first use and kept for every later binding at that position.
      if (!b.text[p]) {
        b.text[p] = static_cast<char*>(malloc(BOUND_TEXT_SIZE));
        if (!b.text[p]) {
          ReportScriptError(100010, 1);
          return -1;
        }
      }
      // The label shortcut applies only to a call's argument with id 0.
      if (call && r.id == 0 && LinkedLabelLiteral(r, expr)) {
        // The text is the label's own name (the pre-link found the label
        // by it) and a lone literal neither reports nor names a target.
        const uint32_t index = r.op * 256u + r.exprType;
        const size_t n = strnlen(g_labels[index]->name, BOUND_TEXT_SIZE - 1);
        memcpy(b.text[p], g_labels[index]->name, n);
        b.text[p][n] = 0;
        g_exprTargetFlag = 0;
        g_exprSubscriptCount = 0;
      } else if (call) {
        EvalExprText(b.text[p], expr, r.length);
      } else {
        // Outside calls, the text evaluator is chosen by the record's exprType.
        ExprEvaluators.text[r.exprType](b.text[p], expr, r.length);
      }
      b.targetVar[p] = g_exprTargetVar;
      b.targetElement[p] = g_exprTargetElement;
      b.targetFlag[p] = g_exprTargetFlag;
    } else {
      b.raw[p] = expr;
    }
    // Only numbers are range-checked: a text or raw argument's value is
    // whatever an earlier binding left at its position.
    if (kind != ARG_KIND_NUMBER || !defs.ranges) continue;
    const uint32_t range = defs.ranges[r.id];
    if (range == 0) continue;  // kind 0 takes every value
    const uint32_t error = CheckArgRange(range, b.value[p]);
    if (error) {
      ReportRange(error, range, defs, r.id, b.value[p]);
      return -1;
    }
  }
  return 0;
}

}  // namespace

// The caller is relied on for well-formed records. Here count is not clamped, ids are not checked
// against a definition, and no range check runs.
int32_t BindPlannedRecords(const ArgRecord* records, uint32_t count, const uint8_t* data,
                           const ExprStep* const* steps, const char* label, uint32_t labelLength) {
  BoundArgs& b = g_boundArgs;
  ClearIdMap();
  if (!records) count = 0;
  g_argCount = count;
  g_boundAssignRecords = nullptr;
  uint32_t p = 1;
  if (label && count >= 1) {
    const ArgRecord& r = records[0];
    StoreBoundRecord(1, r);
    b.idMap[r.id] = 1;
    if (!b.text[1]) {
      b.text[1] = static_cast<char*>(malloc(BOUND_TEXT_SIZE));
      if (!b.text[1]) {
        ReportScriptError(100010, 1);
        return -1;
      }
    }
    // The label is copied only when its pointer differs from the last one copied. BindRecords
    // clears g_boundCallLabel, which forces a fresh copy after any general binding.
    if (label != g_boundCallLabel) {
      const size_t n = labelLength < BOUND_TEXT_SIZE - 1 ? labelLength : BOUND_TEXT_SIZE - 1;
      memcpy(b.text[1], label, n);
      b.text[1][n] = 0;
      g_boundCallLabel = label;
    }
    g_exprTargetFlag = 0;
    g_exprSubscriptCount = 0;
    b.targetVar[1] = g_exprTargetVar;
    b.targetElement[1] = g_exprTargetElement;
    b.targetFlag[1] = 0;
    p = 2;
  }
  for (; p <= count; ++p) {
    const ArgRecord& r = records[p - 1];
    StoreBoundRecord(p, r);
    b.idMap[r.id] = static_cast<uint8_t>(p);
    // Every record after the label is bound as a number.
    b.value[p] =
        EvalTypedIntInline(r.exprType, steps ? steps[p - 1] : nullptr, data ? data + r.offset : nullptr, r.length);
    b.targetVar[p] = g_exprTargetVar;
    b.targetElement[p] = g_exprTargetElement;
    b.targetFlag[p] = g_exprTargetFlag;
  }
  return 0;
}

int32_t BindArgRecords(uint8_t command, const ArgRecord* records, uint32_t count, const uint8_t* data, bool call) {
  return BindRecords(command, records, count, data, call, nullptr);
}

namespace {

int32_t BindCurrent(uint8_t command, bool call) {
  const TaskRecord* t = g_currentTask;
  // With no task or instruction to read, the command sees no arguments and binding still succeeds.
  if (!t || !t->argCounts || !t->firstArgs || g_pc >= t->instructionCount) {
    memset(g_boundArgs.idMap, 0, sizeof g_boundArgs.idMap);
    g_argCount = 0;
    return 0;
  }
  const ArgRecord* records = t->firstArgs[g_pc];
  // argSteps runs parallel to argRecords, so a record's steps sit at its offset within argRecords.
  const ExprStep* const* steps =
      t->argSteps && t->argRecords && records ? t->argSteps + (records - t->argRecords) : nullptr;
  return BindRecords(command, records, t->argCounts[g_pc], t->argData, call, steps);
}

}  // namespace

int32_t BindCommandArgs(uint8_t command) { return BindCurrent(command, false); }

// Binding as a call enables the label-literal shortcut and EvalExprText for texts.
int32_t BindCallArgs(uint8_t command) { return BindCurrent(command, true); }
