// The runner's side of the error reports and the built-in values: the
// location of the running instruction, the call
// parameters and results, the loop counter and the task names.
#include <cstdlib>

#include "core/errors.h"
#include "core/tree.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"

// Never returns null: a missing name table, an out-of-range number or an empty entry all give "",
// so callers can print the result directly.
const char* ScriptFileName(uint32_t script) {
  if (!g_scriptNames || script >= g_scriptCount || !g_scriptNames[script]) return "";
  return g_scriptNames[script];
}

// Leaves both outputs untouched when it returns false. When `g_pc` lies past the script's
// instructions, the line reads as 0.
bool CurrentScriptLocation(const char** file, int32_t* line) {
  const TaskRecord* task = g_currentTask;
  if (!task || !g_scriptNames) return false;
  *file = ScriptFileName(task->script);
  *line = static_cast<int32_t>(TaskLineAt(task, g_pc));
  return true;
}

namespace {

// The call frame that built-ins read: the one at the running task's call
// depth.
const CallFrame* CurrentCallFrame() { return TaskCurrentCallFrame(g_currentTask); }

// Accepts an index up to and including the count, because parameters are numbered from 1; a count
// of 2 accepts 1 and 2.
bool WithinCount(const ParamCount& c, uint32_t index) { return static_cast<int32_t>(index) <= c.count; }

double ParamFloatHook(uint32_t which, uint32_t index) {
  if (index >= TASK_PARAM_SLOTS) return 0.0;
  if (which == 2) return g_currentTask ? g_currentTask->floatParams[index] : 0.0;
  const CallFrame* f = CurrentCallFrame();
  if (!f) return 0.0;
  if (which == 0) return WithinCount(f->floatParamCount, index) ? f->floatParams[index] : 0.0;
  return f->floatResults[index];
}

const char* ParamTextHook(uint32_t which, uint32_t index) {
  if (index >= TASK_PARAM_SLOTS) return nullptr;
  if (which == 2) return g_currentTask ? g_currentTask->textParams[index] : nullptr;
  const CallFrame* f = CurrentCallFrame();
  if (!f) return nullptr;
  return which == 0 ? f->textParams[index] : f->textResults[index];
}

// `which` 0 asks about parameters and 1 about results; `kind` 1 to 3 picks integer, float or text.
// Any other kind asks whether any of the three was given; kind 2 with index 3, for example, reads
// floatParamCount.given[3].
int64_t ParamGivenHook(uint32_t which, uint32_t kind, uint32_t index) {
  if (index >= TASK_PARAM_SLOTS || which > 1) return 0;
  const CallFrame* f = CurrentCallFrame();
  if (!f) return 0;
  const ParamCount* counts[3];
  if (which == 0) {
    counts[0] = &f->intParamCount;
    counts[1] = &f->floatParamCount;
    counts[2] = &f->textParamCount;
  } else {
    counts[0] = &f->intResultCount;
    counts[1] = &f->floatResultCount;
    counts[2] = &f->textResultCount;
  }
  if (kind >= 1 && kind <= 3) return counts[kind - 1]->given[index] ? 1 : 0;
  return (counts[0]->given[index] || counts[1]->given[index] || counts[2]->given[index]) ? 1 : 0;
}

// The hooks that were installed before the runner's own; calls for numbers the runner does not
// answer go on to them.
int64_t (*s_nextEngineValue)(uint32_t) = nullptr;
const char* (*s_nextEngineText)(uint32_t, int64_t) = nullptr;

// Number 126 is answered here with the task root's child count; every other number goes to the
// hook that was installed before, or gives 0 without one.
int64_t EngineValueHook(uint32_t number) {
  if (number == 126) return g_taskRoot ? g_taskRoot->childCount : 0;
  return s_nextEngineValue ? s_nextEngineValue(number) : 0;
}

// Number 125 gives the running task node's name, 130 gives `g_taskPath`, and any other number goes
// to the earlier hook.
const char* EngineTextHook(uint32_t number, int64_t element) {
  if (number == 125) return g_currentTaskNode && g_currentTaskNode->name ? g_currentTaskNode->name : nullptr;
  if (number == 130) return g_taskPath;
  return s_nextEngineText ? s_nextEngineText(number, element) : nullptr;
}

}  // namespace

int64_t RunnerLoopCounter() { return TaskLoopCounter(g_currentTask); }

int64_t RunnerParamInt(uint32_t which, uint32_t index) { return TaskParamInt(g_currentTask, which, index); }

// The compares keep a second call from saving the runner's own hook as the next one, which would
// make it call itself without end. A hook installed after this call replaces the whole chain.
void InstallRunnerHooks() {
  g_scriptLocationHook = CurrentScriptLocation;
  g_builtinHooks.loopCounter = RunnerLoopCounter;
  g_builtinHooks.paramInt = RunnerParamInt;
  g_builtinHooks.paramFloat = ParamFloatHook;
  g_builtinHooks.paramText = ParamTextHook;
  g_builtinHooks.paramGiven = ParamGivenHook;
  if (g_builtinHooks.engineValue != EngineValueHook) {
    s_nextEngineValue = g_builtinHooks.engineValue;
    g_builtinHooks.engineValue = EngineValueHook;
  }
  if (g_builtinHooks.engineText != EngineTextHook) {
    s_nextEngineText = g_builtinHooks.engineText;
    g_builtinHooks.engineText = EngineTextHook;
  }
}
