// What the variable commands' two files share: the helpers each file's
// handlers take in inline, as they did in one file, and the assignment's planner.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "script/binder.h"
#include "script/expr.h"
#include "script/task.h"
#include "script/variables.h"

namespace var_commands {

constexpr uint32_t ERR_OUT_OF_MEMORY = 100010;

// The expression of bound position p evaluated with an evaluator table
// indexed by its expression type.
inline int64_t EvalPosInt(uint32_t p) {
  return ExprEvaluators.integer[g_boundArgs.type[p] & 0xFF](g_boundArgs.raw[p], g_boundArgs.length[p]);
}
inline double EvalPosDouble(uint32_t p) {
  return ExprEvaluators.asDouble[g_boundArgs.type[p] & 0xFF](g_boundArgs.raw[p], g_boundArgs.length[p]);
}
inline double EvalPosFloatArith(uint32_t p) {
  return ExprEvaluators.floatArith[g_boundArgs.type[p] & 0xFF](g_boundArgs.raw[p], g_boundArgs.length[p]);
}
inline uint32_t EvalPosText(uint32_t p, char* buffer) {
  return ExprEvaluators.text[g_boundArgs.type[p] & 0xFF](buffer, g_boundArgs.raw[p], g_boundArgs.length[p]);
}

// A text scratch buffer of EXPR_TEXT_SIZE bytes per use, allocated on first
// use and kept.
inline char* Scratch(int which) {
  static char* buffers[4];
  if (!buffers[which]) buffers[which] = static_cast<char*>(malloc(EXPR_TEXT_SIZE));
  if (!buffers[which]) ReportScriptError(ERR_OUT_OF_MEMORY, 1);
  return buffers[which];
}

inline int32_t Fail(uint32_t number) {
  ReportScriptError(number, 1);
  return -1;
}

inline uint8_t TypeOf(uint32_t var) {
  const VariableRecord* v = GetVariable(var);
  return v ? v->type : static_cast<uint8_t>(VAR_TYPE_NONE);
}

// Plans an assignment (cmd_assign.cpp): the shape of its target and value
// that the planned and cached ways run; false where only the general way
// applies.
bool PlanAssign(const ScriptRecord& script, uint32_t index, InstrPlan* plan);

}  // namespace var_commands
