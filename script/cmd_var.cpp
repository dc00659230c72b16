// The variable commands other than assignment (declarations, math, system
// values, array and text utilities, variable information) and their install list.
#include "script/cmd_var.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/errors.h"
#include "core/pack.h"
#include "platform/sjis_tables.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/cmd_var_internal.h"
#include "script/expr.h"
#include "script/runner.h"
#include "script/texts.h"
#include "script/variables.h"

using namespace var_commands;

namespace {

// Script error numbers this file passes to Fail, which reports them at level 1 and makes the
// command return -1.
constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
constexpr uint32_t ERR_EMPTY_TEXT = 101450;
constexpr uint32_t ERR_SUBSCRIPT_RANGE = 107010;
constexpr uint32_t ERR_CONVERT_TYPES = 108200;
constexpr uint32_t ERR_NOT_A_NUMBER = 108210;
constexpr uint32_t ERR_NOT_TEXT = 108220;
constexpr uint32_t ERR_SUBSTR_START = 120010;
constexpr uint32_t ERR_SUBSTR_COUNT = 120020;
constexpr uint32_t ERR_DELETE_START = 120110;
constexpr uint32_t ERR_DELETE_COUNT = 120120;

// Texts of the array-shape message boxes.
using script_text::kResizeNot1D;
using script_text::kBadNewSize;
using script_text::kInsertNot1D;
using script_text::kDeleteNot1D;

// Starts from the seed a default-constructed std::mt19937 uses, so runs are repeatable until
// SeedRandom replaces it.
std::mt19937 g_random(5489u);

// ---------------------------------------------------------------------------
// Declarations.

// Dimension sizes come from 64-bit subscripts: anything below 1 stays 0 (no
// elements) and anything above the element limit is kept just above it, so
// the element count refuses both instead of a truncated size passing.
int32_t DimensionFromSubscript(int64_t s) {
  if (s < 1) return 0;
  // The clamp comes before the cast: a subscript of 2^32 + 5 becomes VAR_MAX_ELEMENTS + 1 rather
  // than wrapping to 5.
  if (s > VAR_MAX_ELEMENTS) return static_cast<int32_t>(VAR_MAX_ELEMENTS + 1);
  return static_cast<int32_t>(s);
}

// Evaluates the declaration's target expression only to learn the variable and its subscripts,
// writes the new shape into the record, then allocates storage filled from the initial value at
// bound position 2.
int32_t Declare(uint8_t command, uint8_t type) {
  if (BindCommandArgs(command) != 0) return -1;
  // Both records are read by position: an instruction without its initial
  // value is malformed.
  if (g_argCount < 2) return ReportBadInstruction();
  // While this flag is set, OpVariable and OpArrayOpen only require that a record exists, and
  // OpArrayClose pushes 0 without indexing, so the subscripts are read as sizes and are not
  // checked against the current shape.
  g_exprDeclaration = 1;
  // Position 1 always runs the integer evaluator of type 1, whatever its type byte, so subscripts
  // are integers.
  ExprEvaluators.integer[1](g_boundArgs.raw[1], g_boundArgs.length[1]);
  g_exprDeclaration = 0;
  const uint32_t var = g_exprTargetVar;
  VariableRecord* v = GetVariable(var);
  if (!v) return -1;
  // Subscripts beyond VAR_MAX_DIMS are ignored; the evaluator may have collected more.
  const uint32_t dims = std::min<uint32_t>(g_exprSubscriptCount, VAR_MAX_DIMS);
  PlanInputsChanged();
  v->dimCount = static_cast<int8_t>(dims);
  // Clears every dimension slot first, so a 2-subscript declaration over a former 3-dimensional
  // record leaves no stale third size.
  memset(v->dims, 0, sizeof v->dims);
  for (uint32_t k = 0; k < dims; ++k) v->dims[k] = DimensionFromSubscript(g_exprSubscripts[k]);
  switch (type) {
    case VAR_TYPE_INT:
      // Unlike position 1, the initial value goes through the evaluator chosen by its own type
      // byte; a nonzero allocation result becomes -1.
      return AllocIntVariable(var, EvalPosInt(2)) == 0 ? 0 : -1;
    case VAR_TYPE_FLOAT:
      return AllocFloatVariable(var, EvalPosDouble(2)) == 0 ? 0 : -1;
    default: {
      char* text = Scratch(0);
      if (!text) return -1;
      // The initial text is always evaluated by text evaluator 3 into scratch buffer 0, and its
      // byte length is handed to the allocation.
      const uint32_t n = ExprEvaluators.text[3](text, g_boundArgs.raw[2], g_boundArgs.length[2]);
      return AllocStringVariable(var, text, n) == 0 ? 0 : -1;
    }
  }
}

// ---------------------------------------------------------------------------
// Text helpers.

// The text of a variable element, "" for an element outside it.
const char* ElementText(uint32_t var, int64_t element) {
  // Element reads that return null are turned into an empty text, so callers can always strlen,
  // compare or copy the result.
  const char* t = GetVarElementString(var, element);
  return t ? t : "";
}

// Counts characters, not bytes, stepping by SjisCharBytes until it reports 0; a text whose
// character lengths are 1, 2 and 1 bytes counts 3.
size_t CountChars(const char* s) {
  size_t n = 0;
  for (size_t i = 0, len; (len = SjisCharBytes(s + i)) != 0; i += len) ++n;
  return n;
}

// Skips p - 1 characters (p <= 1: none) and then measures n characters.
// Returns 0, 1 when the skip runs past the text, 2 when the text ends
// before the n-th character. `start` and `end` are byte offsets.
int32_t LocateChars(const char* s, int64_t p, int64_t n, size_t* start, size_t* end) {
  // Example "abcde", p = 2, n = 3: one character is skipped, start = 1, end = 4, giving "bcd".
  // With p = 6 the fifth skip lands on the NUL and returns 1; with p = 5, n = 2 only "e" remains
  // and it returns 2.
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
  // Example count 5, n = 1: insert moves elements 1..3 to 2..4 (old element 4 is lost) and zeroes
  // element 1; delete moves 2..4 to 1..3 and zeroes element 4.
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
    // The buffer of the slot that falls off (last on insert, n on delete) is reused for the slot
    // that becomes empty, so each slot keeps exactly one buffer with its capacity and nothing is
    // allocated or freed.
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
    // Only the first byte is cleared; the reused buffer keeps its capacity for later stores.
    if (buffer && capacity > 0) buffer[0] = 0;
  }
}

int32_t ArrayShift(uint32_t id, bool insert, const char* not1D) {
  // The array is the variable named by the command's first bound position; its element subscript
  // plays no part here.
  VariableRecord* v = GetVariable(g_boundArgs.targetVar[ArgPosition(0)]);
  if (!v || v->dimCount != 1) {
    ShowErrorBox(nullptr, "%s", not1D);
    return -1;
  }
  // The position comes from the script: it must name an element.
  const int64_t n = ArgInt(id, 0);
  // Checked against the stored element count, so n = count is refused, as is any negative
  // position.
  if (n < 0 || n >= v->count) return Fail(ERR_SUBSCRIPT_RANGE);
  ShiftElements(v, n, insert);
  return 0;
}

// ---------------------------------------------------------------------------
// Variable info.

// An element of any numeric variable as an integer.
int64_t NumberAt(uint32_t var, int64_t element) {
  // A float element is truncated toward zero, for example 3.9 gives 3 and -3.9 gives -3.
  return TypeOf(var) == VAR_TYPE_FLOAT ? TruncToI64(GetVarElementDouble(var, element)) : GetVarElementInt(var, element);
}
double DoubleAt(uint32_t var, int64_t element) {
  // Any type other than integer is read as a double, so float and other records go through
  // GetVarElementDouble.
  return TypeOf(var) == VAR_TYPE_INT ? static_cast<double>(GetVarElementInt(var, element))
                                     : GetVarElementDouble(var, element);
}

}  // namespace

void SeedRandom(uint32_t seed) { g_random.seed(seed); }
// MT19937 yields 32-bit values, so the cast keeps every bit.
uint32_t NextRandom() { return static_cast<uint32_t>(g_random()); }

// Each declaration passes its own command number to BindCommandArgs and the storage type to
// allocate.
int32_t CmdDeclareFloat() { return Declare(25, VAR_TYPE_FLOAT); }
int32_t CmdDeclareInt() { return Declare(50, VAR_TYPE_INT); }
int32_t CmdDeclareString() { return Declare(92, VAR_TYPE_TEXT); }

int32_t CmdMath() {
  if (BindCommandArgs(60) != 0) return -1;
  const uint32_t target = ArgPosition(0);
  const uint32_t a = ArgPosition(1);
  const uint32_t b = ArgPosition(2);
  // Without a target the command succeeds and stores nothing, and no operand is evaluated.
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

  // Only the first given function in this order runs; a command giving both sine (4) and square
  // root (14) stores only the sine.
  static constexpr uint32_t kOrder[] = {4, 7, 10, 5, 8, 6, 9, 13, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  for (uint32_t id : kOrder) {
    if (!ArgGiven(id)) continue;
    switch (id) {
      // Sine and cosine always evaluate A in float arithmetic, whatever its type byte; every other
      // case uses the evaluator of A's type.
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
        // A is evaluated into a variable first so it runs before B; as two call arguments their
        // order would be unspecified.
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
        // Swapping the bounds makes the order irrelevant: x = 10, y = 3 gives low 3, high 10,
        // range 8, and out % 8 in 0..7 yields 3..10.
        const int64_t low = std::min(x, y), high = std::max(x, y);
        // The range is taken in 64 bits: the whole int64 range wraps to 0
        // and then every output is taken as it is.
        const uint64_t range = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
        const uint64_t out = NextRandom();
        // WrapAdd64 keeps low + offset within int64 by wrapping, which matters only when the range
        // wrapped to 0 and out is used whole.
        SetVarElementNumber(var, element, WrapAdd64(low, static_cast<int64_t>(range ? out % range : out)));
        return 0;
      }
      case 21: {
        const char* text = ArgText(3);
        // The checksum covers the bytes of argument 3 up to its NUL.
        SetVarElementNumber(var, element, Crc32(reinterpret_cast<const uint8_t*>(text), strlen(text)));
        return 0;
      }
      case 22:
        SetVarElementNumber(var, element, EvaluateExpressionText(ArgText(3)));
        return 0;
    }
  }
  // When no function argument was given the target is left untouched.
  return 0;
}

ProjectedPosition ProjectPosition(uint32_t intVar, uint32_t doubleVar) {
  auto I = [&](uint32_t k) { return NumberAt(intVar, k); };
  auto D = [&](uint32_t k) { return DoubleAt(doubleVar, k); };
  // A value of 100 gives a factor of 2, -100 gives 0.5 and 0 gives 1.
  auto pow2 = [](double x) { return std::pow(2.0, x / 100.0); };
  ProjectedPosition r{};
  // When integer element 7 is nonzero only the direct formula is used, with the raw scales of
  // elements 16 and 17.
  if (I(7) != 0) {
    r.x = D(13) - D(18) * D(16) / 100;
    r.y = D(14) - D(19) * D(17) / 100;
    r.sx = D(16);
    r.sy = D(17);
    return r;
  }
  // Elements 20 and 21 are taken as percentages, 50 giving a factor of 0.5.
  const double p = D(20) / 100, q = D(21) / 100;
  const double s1 = pow2(D(27) - D(8) + D(5) + D(30));
  double s2 = pow2(D(27) - D(15) + D(5) + D(30));
  double x = (D(6) - D(9) - (D(3) + D(28)) * p) * s1 + D(11) * p + static_cast<double>(I(5)) * 0.5;
  double y = (D(7) - D(10) - (D(4) + D(29)) * q) * s1 + D(12) * q + static_cast<double>(I(6)) * 0.5;
  // The extra terms apply only when integer elements 1 and 2 differ; integer element 4 then
  // chooses which offsets and which scale s2 use.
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
  // s2 here is whichever scale the branch above left: the first one, or the one recomputed from
  // element 24.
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
  // Both array positions are required; without either, the command does nothing and succeeds.
  if (!pi || !pd) return 0;
  const uint32_t ints = g_boundArgs.targetVar[pi];
  const uint32_t doubles = g_boundArgs.targetVar[pd];
  // Only the double array is checked, because the results are written to its elements 31 to 34.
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
  // An absent position leaves variable 0, element 0 and type NONE, which fail every type test
  // below.
  const uint32_t varA = pa ? g_boundArgs.targetVar[pa] : 0;
  const int64_t elemA = pa ? g_boundArgs.targetElement[pa] : 0;
  const uint32_t varB = pb ? g_boundArgs.targetVar[pb] : 0;
  const int64_t elemB = pb ? g_boundArgs.targetElement[pb] : 0;
  const uint8_t typeA = pa ? TypeOf(varA) : uint8_t{VAR_TYPE_NONE};
  const uint8_t typeB = pb ? TypeOf(varB) : uint8_t{VAR_TYPE_NONE};

  // Conversion needs exactly one text and one numeric side; A's type then picks the direction and
  // the result always goes to B.
  if (ArgGiven(6)) {
    const bool aText = typeA == VAR_TYPE_TEXT, bText = typeB == VAR_TYPE_TEXT;
    const bool aNum = typeA == VAR_TYPE_INT || typeA == VAR_TYPE_FLOAT;
    const bool bNum = typeB == VAR_TYPE_INT || typeB == VAR_TYPE_FLOAT;
    if (!((aText && bNum) || (aNum && bText))) return Fail(ERR_CONVERT_TYPES);
    if (typeA == VAR_TYPE_INT) {
      char digits[32];
      // 32 bytes hold any int64 in decimal (at most 20 characters with the sign, plus the NUL).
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
      // Result 2 reports the element as not a number; any other nonzero result stores nothing and
      // the command still succeeds.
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
  // A must be text, and so must B when it is given.
  if (textOp && (typeA != VAR_TYPE_TEXT || (pb && typeB != VAR_TYPE_TEXT))) return Fail(ERR_NOT_TEXT);
  // Without B the text operations write back into A's own element.
  const uint32_t outVar = pb ? varB : varA;
  const int64_t outElem = pb ? elemB : elemA;

  if (ArgGiven(3) || ArgGiven(2)) {
    const bool substring = ArgGiven(3);
    // The text is copied out first, because the store may go to the very element it was read from.
    const std::string text = ElementText(varA, elemA);
    size_t start = 0, end = 0;
    // Start (argument 4) is 1-based in characters and count (argument 5) is in characters; both
    // default to 0.
    const int32_t r = LocateChars(text.c_str(), ArgInt(4, 0), ArgInt(5, 0), &start, &end);
    if (r == 1) return Fail(substring ? ERR_SUBSTR_START : ERR_DELETE_START);
    if (r == 2) return Fail(substring ? ERR_SUBSTR_COUNT : ERR_DELETE_COUNT);
    // Example "abcde", start 2, count 2: start = 1, end = 3, so the substring is "bc" and the
    // deletion leaves "a" + "de" = "ade".
    if (substring) SetElementTextChecked(outVar, outElem, text.substr(start, end - start));
    else SetElementTextChecked(outVar, outElem, text.substr(0, start) + text.substr(end));
    return 0;
  }

  // The conversions store into B; without B they store nothing.
  if (pb) {
    char* out = Scratch(3);
    if (!out) return -1;
    if (ArgGiven(11)) {
      // The converted text is limited to the scratch size, and its returned length is what gets
      // stored.
      const uint32_t n = static_cast<uint32_t>(SjisToFullWidth(ElementText(varA, elemA), out, EXPR_TEXT_SIZE));
      SetStringElement(varB, elemB, out, n);
    }
    if (ArgGiven(12)) {
      const uint32_t n = static_cast<uint32_t>(SjisToHalfWidth(ElementText(varA, elemA), out, EXPR_TEXT_SIZE));
      SetStringElement(varB, elemB, out, n);
    }
    // Each conversion reads A again and stores into B, so with several given the last one wins
    // unless B is the same element as A.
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
    // The new size is the argument's operator applied to the current first dimension and the given
    // value.
    const int64_t size = ApplyArgOperator(g_boundArgs.op[p], v->dims[0], g_boundArgs.value[p]);
    if (size < 1) {
      ShowErrorBox(nullptr, "%s", kBadNewSize);
      return -1;
    }
    // Sizes beyond the element limit are refused by the resize itself.
    const int32_t newSize = static_cast<int32_t>(std::min<int64_t>(size, VAR_MAX_ELEMENTS + 1));
    // An unchanged size skips the resize entirely.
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
  // The value is stored only when a result position is given; the command succeeds either way.
  auto result = [&](int64_t value) {
    if (pr) SetVarElementNumber(out, outElem, value);
    return 0;
  };

  // The first given query among 2 to 12 answers and ends the command; ids 5 to 12 read dims[0] to
  // dims[7].
  for (uint32_t id = 2; id <= 12; ++id) {
    if (!ArgGiven(id)) continue;
    if (id == 2) return result(v ? v->type : 0);
    if (id == 3) {
      const char* text = v && v->type == VAR_TYPE_TEXT ? ElementText(varA, elemA) : "";
      // An empty or non-text element is reported with the command's name and argument 3's name,
      // when the argument table has one.
      if (!text[0]) {
        const CommandArgDefs& defs = GetCommandArgDefs(103);
        const char* argName = defs.argNames && defs.argCount > 3 && defs.argNames[3] ? defs.argNames[3] : "";
        ReportScriptErrorF(ERR_EMPTY_TEXT, 1, CommandName(103), argName);
        return -1;
      }
      // The byte length of the first character only.
      return result(static_cast<int64_t>(SjisCharBytes(text)));
    }
    if (id == 4) return result(v ? v->dimCount : 0);
    return result(v ? v->dims[id - 5] : 0);
  }

  if (ArgGiven(13)) {
    if (!v || v->type != VAR_TYPE_TEXT) return Fail(ERR_NOT_TEXT);
    return result(static_cast<int64_t>(CountChars(ElementText(varA, elemA))));
  }
  // Arrays are searched up to the smaller of the first dimension and the element count; a variable
  // without dimensions uses its count.
  const int64_t size = v ? (v->dimCount > 0 ? std::min<int64_t>(v->dims[0], v->count) : v->count) : 0;
  // A start before the array begins at its first element.
  const int64_t from = std::max<int64_t>(ArgInt(20, 0), 0);
  if (ArgGiven(14) && v) {
    int64_t found = -1;
    for (int64_t i = from; i < size && found < 0; ++i) {
      switch (v->type) {
        case VAR_TYPE_INT:
          // The search value comes from argument 17 for integer arrays, 18 (as an integer
          // converted to double) for float arrays and 19 for text arrays; the first match from the
          // start wins.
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
    // -1 when nothing matched; the later queries 15 and 16 may still overwrite this result.
    result(found);
  }
  if (ArgGiven(15) && v && v->type == VAR_TYPE_TEXT) {
    const int64_t first = ArgInt(20, 0);
    // The range defaults to the last element; indexes past the count end the scan early.
    const int64_t last = ArgInt(21, v->count - 1);
    int64_t best = first;
    const char* bestText = nullptr;
    for (int64_t i = std::max<int64_t>(first, 0); i <= last && i < v->count; ++i) {
      const char* t = ElementText(varA, i);
      // A strict comparison keeps the earliest of equal texts; an empty range leaves the start
      // index as the answer.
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
    // A two-byte character is returned as lead << 8 | trail, so bytes 0x88 0x9F give 0x889F; an
    // empty or non-text element gives 0.
    result(len == 2 ? (u[0] << 8 | u[1]) : len == 1 ? u[0] : 0);
  }
  return 0;
}

void InstallVarCommands() {
  SetCommandHandler(25, CmdDeclareFloat);
  SetCommandHandler(50, CmdDeclareInt);
  // Assignment is the one command installed with a planner alongside its handler.
  SetPlannedCommandHandler(53, CmdAssign, PlanAssign);
  SetCommandHandler(60, CmdMath);
  SetCommandHandler(61, CmdSystemValues);
  SetCommandHandler(92, CmdDeclareString);
  SetCommandHandler(102, CmdVarUtil);
  SetCommandHandler(103, CmdVarInfo);
}
