/*
 * Runs command 53 as a plain assignment: the first argument is evaluated only to name a target
 * variable and element, and the second is evaluated as text, double or integer to suit that
 * variable's type. UseStandInCommands installs it through the runner's hook.
 */
#include "standins.h"

#include <string>

#include "script/expr.h"
#include "script/runner.h"
#include "script/variables.h"

int32_t StandInAssign() {
  const TaskRecord* task = g_currentTask;
  if (task->argCounts[g_pc] < 2) return CmdUndefined();
  const ArgRecord* rec = task->firstArgs[g_pc];
  const uint8_t* data = task->argData;
  // The integer result is thrown away; the evaluation sets g_exprTargetVar and
  // g_exprTargetElement, which are copied before the second argument is evaluated.
  ExprEvaluators.integer[rec[0].exprType](data + rec[0].offset, rec[0].length);  // names the target
  const uint32_t var = g_exprTargetVar;
  const int64_t element = g_exprTargetElement;
  const VariableRecord* v = GetVariable(var);
  if (!v) return 0;
  // Ops above 8 fall back to 0, the plain store; on text only op 1, appending, differs.
  const uint8_t op = rec[0].op <= 8 ? rec[0].op : 0;
  if (v->type == VAR_TYPE_TEXT) {
    char text[EXPR_TEXT_SIZE];
    ExprEvaluators.text[rec[1].exprType](text, data + rec[1].offset, rec[1].length);
    std::string value = text;
    if (op == 1) {
      const char* old = GetVarElementString(var, element);
      value = std::string(old ? old : "") + text;
    }
    SetVarElementString(var, element, value.c_str());
  } else if (v->type == VAR_TYPE_FLOAT) {
    ElementOpTable[9 + op](var, element, 0, ExprEvaluators.floatArith[rec[1].exprType](data + rec[1].offset, rec[1].length));
  } else {
    ElementOpTable[op](var, element, ExprEvaluators.integer[rec[1].exprType](data + rec[1].offset, rec[1].length), 0.0);
  }
  return 0;
}

void UseStandInCommands() {
  InstallElementOps();
  // The lambda delays SetCommandHandler until the runner calls the hook, so scripts loaded
  // afterwards get handler 53.
  g_installStandInCommands = [] { SetCommandHandler(53, StandInAssign); };
}
