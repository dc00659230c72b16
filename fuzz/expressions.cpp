// Expression byte code: runs arbitrary bytes through the evaluator in every
// mode (and as a declaration), over a small table of variables of every type
// and shape, including the reference built-ins; in integer mode also through
// the compiled steps, which must give the byte code's value and targets;
// the runner's built-ins (loop counter, call parameters and results) read a
// task with frames through the runner's hooks, which the steps read
// directly; then the same bytes through the text-expression parser and the
// text-to-number reader. Run from the build folder:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//     -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON && cmake --build build-fuzz --target fuzz_expressions
//   build-fuzz/bin/fuzz_expressions -max_total_time=300
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "platform/platform.h"
#include "script/expr.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

// Built-in 0 reads the clock: a fixed time keeps two runs comparable.
void FixedTime(LocalTimeFields* out) { *out = LocalTimeFields{2024, 5, 3, 17, 12, 30, 45, 500}; }

struct Outcome {
  int64_t value;
  uint32_t targetVar;
  int64_t targetElement;
  uint8_t targetFlag;
  uint32_t subscriptCount;
  int64_t subscripts[EXPR_MAX_SUBSCRIPTS];
};

Outcome Capture(int64_t value) {
  Outcome o{value, g_exprTargetVar, g_exprTargetElement, g_exprTargetFlag, g_exprSubscriptCount, {}};
  for (uint32_t k = 0; k < g_exprSubscriptCount && k < EXPR_MAX_SUBSCRIPTS; ++k) o.subscripts[k] = g_exprSubscripts[k];
  return o;
}

// The compiled steps against the byte code, from the same starting targets.
void CompareSteps(const uint8_t* expr, uint32_t length) {
  std::vector<ExprStep> steps;
  if (!CompileExprSteps(expr, length, steps)) return;
  g_exprTargetVar = 0;
  g_exprTargetElement = 0;
  const Outcome bytes = Capture(EvalExprInt(expr, length));
  const bool quit = g_quit.load() != 0;
  g_exprTargetVar = 0;
  g_exprTargetElement = 0;
  const Outcome fast = Capture(EvalExprIntSteps(steps.data(), expr, length));
  if (quit) return;  // text buffers ran out: the runs are not comparable
  bool same = bytes.value == fast.value && bytes.targetVar == fast.targetVar &&
              bytes.targetElement == fast.targetElement && bytes.targetFlag == fast.targetFlag &&
              bytes.subscriptCount == fast.subscriptCount;
  for (uint32_t k = 0; same && k < bytes.subscriptCount && k < EXPR_MAX_SUBSCRIPTS; ++k)
    same = bytes.subscripts[k] == fast.subscripts[k];
  if (!same) {
    fprintf(stderr, "steps and byte code differ: %lld / %lld\n", static_cast<long long>(bytes.value),
            static_cast<long long>(fast.value));
    abort();
  }
}

void Shape(uint32_t var, std::initializer_list<int32_t> dims) {
  VariableRecord* v = GetVariable(var);
  v->dimCount = static_cast<int8_t>(dims.size());
  int k = 0;
  for (int32_t d : dims) v->dims[k++] = d;
  PlanInputsChanged();
}

void SetUpVariables() {
  AllocVariableTable(1100);
  Shape(0, {16});
  AllocIntVariable(0, 0);
  for (uint32_t ref : {50u, 51u, 70u}) {
    Shape(ref, {64});
    ref == 51 ? AllocFloatVariable(ref, 0) : AllocIntVariable(ref, 0);
  }
  Shape(52, {64});
  AllocStringVariable(52, "", 0);
  Shape(127, {256});
  AllocStringVariable(127, "", 0);
  Shape(1000, {3, 4});
  AllocIntVariable(1000, 7);
  Shape(1001, {5});
  AllocFloatVariable(1001, 1.5);
  Shape(1002, {2, 2, 2});
  AllocStringVariable(1002, "text", 4);
  Shape(1003, {});
  AllocIntVariable(1003, -1);
  Shape(1004, {2, 2, 2, 2, 2, 2, 2, 2});
  AllocIntVariable(1004, 3);
  // The runner's built-ins: the loop counter, parameters (every slot),
  // results (fewer elements than slots) and the task's parameters as doubles.
  Shape(48, {});
  AllocIntVariable(48, 0);
  Shape(53, {17});
  AllocIntVariable(53, 0);
  Shape(60, {5});
  AllocIntVariable(60, 0);
  Shape(67, {17});
  AllocFloatVariable(67, 0);
}

// A task inside a loop and a call, its frames filled with distinct values.
TaskRecord g_task{};
LoopFrame g_loops[2]{};
CallFrame g_calls[3]{};

void SetUpTask() {
  for (int k = 0; k < 2; ++k) {
    g_loops[k].counter = 40 + k;
    g_task.loopFrames[k] = &g_loops[k];
  }
  for (int f = 0; f < 3; ++f) {
    for (uint32_t k = 0; k < TASK_PARAM_SLOTS; ++k) {
      g_calls[f].intParams[k] = 1000 * f + k;
      g_calls[f].intResults[k] = -1000 * f - static_cast<int64_t>(k);
    }
    g_calls[f].intParamCount.count = static_cast<int8_t>(3 * f);
    g_calls[f].intResultCount.count = static_cast<int8_t>(2 * f);
    g_task.callFrames[f] = &g_calls[f];
  }
  for (uint32_t k = 0; k < TASK_PARAM_SLOTS; ++k) g_task.intParams[k] = 500 + k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (SetUpVariables(), SetUpTask(), true);
  (void)ready;
  g_builtinHooks.loopCounter = RunnerLoopCounter;
  g_builtinHooks.paramInt = RunnerParamInt;
  g_currentTask = &g_task;
  g_builtinHooks.localTime = FixedTime;
  g_platform.messageBox = SilentBox;
  g_errorDialogShown = 1;
  if (size < 1 || size > 65536) return 0;
  const uint8_t control = data[0];
  const uint8_t* expr = data + 1;
  const uint32_t length = static_cast<uint32_t>(size - 1);

  // Bits 2 and 3 pick the depths the built-ins see (3: past the frames).
  const int8_t depths[4] = {0, 1, 2, 64};
  g_task.loopDepth = depths[(control >> 2) & 3];
  g_task.callDepth = depths[(control >> 2) & 3];
  g_exprDeclaration = (control & 0x80) ? 1 : 0;
  InstallOpcodeHandlers((control & 0x40) == 0);
  char text[EXPR_TEXT_SIZE] = "";
  switch (control & 3) {
    case 0:
      EvalExprInt(expr, length);
      break;
    case 1:
      EvalFloatExprDouble(expr, length);
      break;
    case 2:
      EvalExprText(text, expr, length);
      break;
    default:
      EvalFloatExprText(text, expr, length);
      break;
  }
  g_exprDeclaration = 0;
  InstallOpcodeHandlers(true);
  if ((control & 3) == 0) {
    // With bit 5 the assignment's target-only reading.
    g_exprTargetOnly = (control & 0x20) ? 1 : 0;
    CompareSteps(expr, length);
    g_exprTargetOnly = 0;
  }
  // A text element written through the evaluator's target must stay sound.
  SetVarElementString(1002, g_exprTargetElement, text);

  std::string source(reinterpret_cast<const char*>(expr), length);
  EvaluateExpressionText(source.c_str());
  bool isDouble;
  int64_t iv;
  double dv;
  ParseNumberText(source.c_str(), &isDouble, &iv, &dv);
  g_quit.store(0);
  return 0;
}
