// The expression evaluator on the shapes scripts evaluate every frame: an
// integer sum over array elements, double arithmetic, and a text built from
// a literal and a number, and the integer sum again through its compiled
// steps. Evaluations allocate nothing once their text buffers exist, so the
// time per evaluation is the dispatch and the stack.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "script/expr.h"
#include "script/variables.h"

namespace {

struct Code {
  std::vector<uint8_t> b;
  Code& Tok(char op, std::vector<uint8_t> p = {}) {
    b.push_back(static_cast<uint8_t>(op));
    b.push_back(static_cast<uint8_t>(p.size()));
    b.push_back(static_cast<uint8_t>(p.size() >> 8));
    b.insert(b.end(), p.begin(), p.end());
    return *this;
  }
  Code& Var(char op, uint16_t n) { return Tok(op, {0, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)}); }
  Code& Byte(int8_t v) { return Tok('B', {static_cast<uint8_t>(v)}); }
  Code& Dbl(double v) {
    std::vector<uint8_t> p(8);
    memcpy(p.data(), &v, 8);
    return Tok('F', p);
  }
};

struct Variables {
  Variables() {
    AllocVariableTable(1010);
    VariableRecord* v = GetVariable(1000);
    v->dimCount = 2;
    v->dims[0] = 16;
    v->dims[1] = 16;
    PlanInputsChanged();
    AllocIntVariable(1000, 3);
    AllocFloatVariable(1001, 1.5);
  }
  ~Variables() { FreeVariableTable(); }
};

void BM_IntegerElements(benchmark::State& state) {
  Variables vars;
  Code c;
  c.Var('V', 1000).Byte(2).Byte(3).Tok(')').Var('V', 1000).Byte(4).Byte(5).Tok(')').Tok('+').Byte(7).Tok('*');
  for (auto _ : state) benchmark::DoNotOptimize(EvalExprInt(c.b.data(), static_cast<uint32_t>(c.b.size())));
}
BENCHMARK(BM_IntegerElements);

// The same expression through the steps the loader compiles it into.
void BM_IntegerElementsSteps(benchmark::State& state) {
  Variables vars;
  Code c;
  c.Var('V', 1000).Byte(2).Byte(3).Tok(')').Var('V', 1000).Byte(4).Byte(5).Tok(')').Tok('+').Byte(7).Tok('*');
  std::vector<ExprStep> steps;
  if (!CompileExprSteps(c.b.data(), static_cast<uint32_t>(c.b.size()), steps)) {
    state.SkipWithError("not compiled");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(EvalExprIntSteps(steps.data(), c.b.data(), static_cast<uint32_t>(c.b.size())));
}
BENCHMARK(BM_IntegerElementsSteps);

void BM_DoubleArithmetic(benchmark::State& state) {
  Variables vars;
  Code c;
  c.Var('H', 1001).Dbl(2.25).Tok('*').Byte(3).Tok('/').Dbl(0.5).Tok('-');
  for (auto _ : state) benchmark::DoNotOptimize(EvalFloatExprDouble(c.b.data(), static_cast<uint32_t>(c.b.size())));
}
BENCHMARK(BM_DoubleArithmetic);

void BM_TextConcatenation(benchmark::State& state) {
  Variables vars;
  Code c;
  c.Tok('M', {'"', 'l', 'a', 'y', 'e', 'r', '.', '"'}).Var('V', 1000).Byte(1).Byte(1).Tok(')').Tok('s').Tok('+');
  char out[EXPR_TEXT_SIZE];
  for (auto _ : state) benchmark::DoNotOptimize(EvalExprText(out, c.b.data(), static_cast<uint32_t>(c.b.size())));
}
BENCHMARK(BM_TextConcatenation);

}  // namespace

BENCHMARK_MAIN();
