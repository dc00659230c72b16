/*
 * Keeps the table of script variables and their element storage. Integer, float and text arrays
 * are built from each variable's dimension list, and all new storage goes through InstallStorage.
 * The typed reads and writes convert between the requested type and the storage the variable
 * really has. The file also grows text elements, resizes the first dimension, rebuilds variables
 * from the definition blob, and fills the compound-assignment tables. Every change to a variable's
 * shape or storage calls PlanInputsChanged before the old storage is freed or replaced, because
 * instruction plans keep storage pointers (InstrPlan::slot) between runs.
 */
#include "script/variables.h"

#include <sys/sysinfo.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/globals.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "script/expr.h"

// One heap record per variable number, `g_variableCount` of them, each created zero-filled by
// AllocVariableTable; numbers below VAR_FIRST_USER are the built-ins.
VariableRecord** g_variables = nullptr;
uint32_t g_variableCount = 0;
// Starts at 1 because a plan's `planGen` of 0 means never looked, so a fresh plan can never match
// the current generation.
uint64_t g_planGeneration = 1;
uint8_t g_keyCodeMap[256];
// The definition blob that ResetVariablesFromDefs walks, laid out as VarDefCount and ReadVarDef
// parse it.
const uint8_t* g_varDefs = nullptr;
uint32_t g_varDefsSize = 0;
LocalTimeFields g_startLocalTime;

namespace {

constexpr uint32_t ERR_OUT_OF_MEMORY = 100010;
constexpr uint32_t ERR_TOO_MANY_ELEMENTS = 101100;
constexpr uint32_t ERR_NO_ELEMENTS = 101110;
constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
constexpr uint32_t ERR_VARDEF = 900070;

// The element's slot, or -1 when the lower 32 bits (signed) fall outside.
inline int64_t SlotOf(const VariableRecord* v, int64_t element) {
  // Only the low 32 bits count, read as signed. For example, element 0x100000002 maps to slot 2
  // when count exceeds 2, and 0xFFFFFFFF reads as -1, so it falls outside.
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(element)));
  if (low < 0 || low >= v->count) return -1;
  return low;
}

// Text capacity is kept in 16 bits; never record more than the real size.
inline uint16_t Capacity16(size_t bytes) { return static_cast<uint16_t>(std::min<size_t>(bytes, 0xFFFF)); }

// Multiplies the dimensions over dimCount, clamped to 0..VAR_MAX_DIMS, so a variable with no
// dimensions has one element; dims 3 and 4 give 12. A dimension below 1, or a running product over
// VAR_MAX_ELEMENTS, reports an error and leaves `out` untouched.
bool ElementCountOf(const VariableRecord* v, int64_t* out) {
  int64_t n = 1;
  const int dims = std::clamp<int>(v->dimCount, 0, static_cast<int>(VAR_MAX_DIMS));
  for (int k = 0; k < dims; ++k) {
    if (v->dims[k] < 1) {
      ReportScriptError(ERR_NO_ELEMENTS, 1);
      return false;
    }
    n *= v->dims[k];  // both factors <= 2^31 and n <= 4,000,000: no overflow
    if (n > VAR_MAX_ELEMENTS) {
      ReportScriptErrorF(ERR_TOO_MANY_ELEMENTS, 1, static_cast<int32_t>(VAR_MAX_ELEMENTS));
      return false;
    }
  }
  *out = n;
  return true;
}

// The range is half-open, [from, to); null entries (calloc'd slots never filled) are passed to
// free, which ignores them.
void FreeTexts(char** texts, int64_t from, int64_t to) {
  for (int64_t i = from; i < to; ++i) free(texts[i]);
}

// Allocates length + 1 bytes with a closing NUL; `text` may be null only when length is 0, since
// the copy is skipped then.
char* NewText(const char* text, uint32_t length) {
  char* p = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (!p) return nullptr;
  if (length) memcpy(p, text, length);
  p[length] = 0;
  return p;
}

// Allocates fresh storage of `type` for n elements, filled by `fill`, and
// installs it in place of the old storage. On failure the variable is left
// empty (count 0) after error 100010.
template <typename Fill>
int32_t InstallStorage(VariableRecord* v, uint8_t type, int64_t n, Fill fill) {
  void* a = nullptr;
  uint16_t* caps = nullptr;
  bool ok = true;
  if (type == VAR_TYPE_INT) {
    a = malloc(sizeof(int64_t) * static_cast<size_t>(n));
    ok = a != nullptr;
  } else if (type == VAR_TYPE_FLOAT) {
    a = malloc(sizeof(double) * static_cast<size_t>(n));
    ok = a != nullptr;
  } else {
    // calloc leaves unfilled text slots null, so the failure path can free all n entries even when
    // the fill stopped partway.
    a = calloc(static_cast<size_t>(n), sizeof(char*));
    caps = static_cast<uint16_t*>(calloc(static_cast<size_t>(n), sizeof(uint16_t)));
    ok = a && caps;
  }
  // The fill runs only on storage that was really allocated, and it may fail itself, for example
  // when a text element cannot be allocated.
  if (ok) ok = fill(a, caps);
  PlanInputsChanged();
  if (!ok) {
    if (type == VAR_TYPE_TEXT && a) FreeTexts(static_cast<char**>(a), 0, n);
    free(a);
    free(caps);
    // On failure the old storage goes too: the variable is left with its new type, count 0 and no
    // arrays.
    FreeVariableStorage(v);
    v->type = type;
    ReportScriptError(ERR_OUT_OF_MEMORY, 1);
    return -1;
  }
  // The old storage is freed only after the fill, so a fill may read from it, as
  // ResizeArrayStorage's does.
  FreeVariableStorage(v);
  v->type = type;
  v->count = n;
  if (type == VAR_TYPE_INT) v->ints = static_cast<int64_t*>(a);
  if (type == VAR_TYPE_FLOAT) v->doubles = static_cast<double*>(a);
  if (type == VAR_TYPE_TEXT) {
    v->texts = static_cast<char**>(a);
    v->capacities = caps;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table.

int32_t AllocVariableTable(uint32_t count) {
  // Any previous table is freed first; a count of 0 leaves an empty table and succeeds.
  FreeVariableTable();
  PlanInputsChanged();
  if (count == 0) return 0;
  g_variables = static_cast<VariableRecord**>(calloc(count, sizeof(VariableRecord*)));
  if (!g_variables) {
    ReportError(ERR_OUT_OF_MEMORY, 1);
    return -1;
  }
  // The count is set before the records are made so that FreeVariableTable, on a partial failure,
  // walks the whole array; records not yet made are null from calloc and are skipped.
  g_variableCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    g_variables[i] = static_cast<VariableRecord*>(calloc(1, sizeof(VariableRecord)));
    if (!g_variables[i]) {
      ReportError(ERR_OUT_OF_MEMORY, 1);
      FreeVariableTable();
      return -1;
    }
  }
  return 0;
}

// Resets only the storage and the count; type, dims, dimCount and group stay. Text elements are
// freed one by one using the old count before their array goes.
void FreeVariableStorage(VariableRecord* v) {
  PlanInputsChanged();
  if (v->texts) FreeTexts(v->texts, 0, v->count);
  free(v->texts);
  free(v->capacities);
  free(v->ints);
  free(v->doubles);
  v->texts = nullptr;
  v->capacities = nullptr;
  v->ints = nullptr;
  v->doubles = nullptr;
  v->count = 0;
}

void FreeVariableTable() {
  PlanInputsChanged();
  if (g_variables) {
    for (uint32_t i = 0; i < g_variableCount; ++i) {
      if (!g_variables[i]) continue;
      FreeVariableStorage(g_variables[i]);
      free(g_variables[i]);
    }
    free(g_variables);
  }
  g_variables = nullptr;
  g_variableCount = 0;
}

// ---------------------------------------------------------------------------
// Accessors. A read never trusts the caller to know the type: an element is
// read from the storage the variable really has.

int64_t GetVarElementInt(uint32_t var, int64_t element) {
  // The slot is checked against count even for built-ins, so a built-in with no elements reads as
  // 0. A float variable's element is truncated through TruncToI64.
  VariableRecord* v = GetVariable(var);
  if (!v) return 0;
  const int64_t i = SlotOf(v, element);
  if (i < 0) return 0;
  if (var < VAR_FIRST_USER) return GetBuiltinInt(var, element);
  if (v->ints) return v->ints[i];
  if (v->doubles) return TruncToI64(v->doubles[i]);
  return 0;
}

double GetVarElementDouble(uint32_t var, int64_t element) {
  VariableRecord* v = GetVariable(var);
  if (!v) return 0.0;
  const int64_t i = SlotOf(v, element);
  if (i < 0) return 0.0;
  if (var < VAR_FIRST_USER) return GetBuiltinFloat(var, element);
  if (v->doubles) return v->doubles[i];
  if (v->ints) return static_cast<double>(v->ints[i]);
  return 0.0;
}

// Non-text variables give null. For a built-in, the value is fetched into one static buffer and
// then stored into the element, so the pointer returned is the element's own buffer, not the
// static one.
char* GetVarElementString(uint32_t var, int64_t element) {
  VariableRecord* v = GetVariable(var);
  if (!v || v->type != VAR_TYPE_TEXT || !v->texts) return nullptr;
  const int64_t i = SlotOf(v, element);
  if (i < 0) return nullptr;
  if (var < VAR_FIRST_USER) {
    static char builtin[VAR_TEXT_SIZE];
    GetBuiltinText(var, element, builtin);
    SetVarElementString(var, element, builtin);
  }
  return v->texts[i];
}

// Returns -1 for an unknown variable or a slot outside the count. It returns 0 otherwise, also
// after a type-mismatch report; a float variable stores the value converted to double.
int32_t SetVarElementNumber(uint32_t var, int64_t element, int64_t value) {
  VariableRecord* v = GetVariable(var);
  if (!v) return -1;
  const int64_t i = SlotOf(v, element);
  if (i < 0) return -1;
  if (v->type == VAR_TYPE_TEXT) {
    ReportScriptError(ERR_TYPE_MISMATCH, 1);
    return 0;
  }
  if (v->ints) v->ints[i] = value;
  else if (v->doubles) v->doubles[i] = static_cast<double>(value);
  return 0;
}

// Same contract as SetVarElementNumber; an integer variable receives the value truncated through
// TruncToI64.
int32_t SetVarElementFloat(uint32_t var, int64_t element, double value) {
  VariableRecord* v = GetVariable(var);
  if (!v) return -1;
  const int64_t i = SlotOf(v, element);
  if (i < 0) return -1;
  if (v->type == VAR_TYPE_TEXT) {
    ReportScriptError(ERR_TYPE_MISMATCH, 1);
    return 0;
  }
  if (v->doubles) v->doubles[i] = value;
  else if (v->ints) v->ints[i] = TruncToI64(value);
  return 0;
}

// A null text is stored as empty. The length comes from strlen, capped at UINT32_MAX - 1.
int32_t SetVarElementString(uint32_t var, int64_t element, const char* text) {
  VariableRecord* v = GetVariable(var);
  if (!v || SlotOf(v, element) < 0) return -1;
  if (v->type != VAR_TYPE_TEXT) {
    ReportScriptError(ERR_TYPE_MISMATCH, 1);
    return -1;
  }
  const size_t n = text ? strlen(text) : 0;
  SetStringElementRaw(var, element, text ? text : "", static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX - 1)));
  return 0;
}

// Takes an explicit length, so the text need not be NUL-terminated.
int32_t SetStringElement(uint32_t var, int64_t element, const char* text, uint32_t length) {
  VariableRecord* v = GetVariable(var);
  if (!v || SlotOf(v, element) < 0) return -1;
  if (v->type != VAR_TYPE_TEXT) {
    ReportScriptError(ERR_TYPE_MISMATCH, 1);
    return -1;
  }
  SetStringElementRaw(var, element, text, length);
  return 0;
}

// Skips the type check and needs text storage; callers that have not checked the type go through
// SetVarElementString or SetStringElement. With capacity 8, a 5-byte text is written in place; a
// 10-byte text gets a new 11-byte buffer. The in-place path uses memmove because the source may
// overlap the element's own buffer.
void SetStringElementRaw(uint32_t var, int64_t element, const char* text, uint32_t length) {
  VariableRecord* v = GetVariable(var);
  if (!v || !v->texts) return;
  const int64_t i = SlotOf(v, element);
  if (i < 0) return;
  const size_t need = static_cast<size_t>(length) + 1;
  char* buf = v->texts[i];
  // The stored capacity is at most the real size, so growing on it is safe.
  // A new buffer is filled before the old one goes: the text may lie in it.
  if (!buf || v->capacities[i] < need) {
    char* grown = static_cast<char*>(malloc(need));
    if (!grown) {
      ReportScriptError(ERR_OUT_OF_MEMORY, 1);
      return;
    }
    if (length) memcpy(grown, text, length);
    grown[length] = 0;
    free(buf);
    v->texts[i] = grown;
    v->capacities[i] = Capacity16(need);
    return;
  }
  if (length) memmove(buf, text, length);
  buf[length] = 0;
}

// Keeps the first `keep` bytes of the element and writes `text` after them; an element with no
// buffer keeps nothing. For example, capacity 20, keep 15 and length 10 give need 26, so a new
// buffer of max(26, 30) = 30 bytes is allocated.
void AppendStringElementRaw(uint32_t var, int64_t element, uint32_t keep, const char* text, uint32_t length) {
  VariableRecord* v = GetVariable(var);
  if (!v || !v->texts) return;
  const int64_t i = SlotOf(v, element);
  if (i < 0) return;
  char* buf = v->texts[i];
  if (!buf) keep = 0;
  const size_t need = static_cast<size_t>(keep) + length + 1;
  if (!buf || v->capacities[i] < need) {
    // Grown by at least half again, so that a text built by appends is not
    // copied whole at every step.
    const size_t size = std::max(need, static_cast<size_t>(v->capacities[i]) * 3 / 2);
    char* grown = static_cast<char*>(malloc(size));
    if (!grown) {
      ReportScriptError(ERR_OUT_OF_MEMORY, 1);
      return;
    }
    if (keep) memcpy(grown, buf, keep);
    if (length) memcpy(grown + keep, text, length);
    grown[keep + length] = 0;
    free(buf);
    v->texts[i] = grown;
    // Capacity16 records at most 0xFFFF, so a longer buffer is regrown on a later write rather
    // than overrun.
    v->capacities[i] = Capacity16(size);
    return;
  }
  if (length) memcpy(buf + keep, text, length);
  buf[keep + length] = 0;
}

// ---------------------------------------------------------------------------
// Creation and shape.

int32_t ComputeElementCount(VariableRecord* v) {
  // Sets only the count from the dimensions; no storage is allocated or freed.
  int64_t n;
  if (!ElementCountOf(v, &n)) return -1;
  PlanInputsChanged();
  v->count = n;
  return 0;
}

// Whatever storage the variable had, of any type, is replaced by n integers, all set to `value`.
int32_t AllocIntVariable(uint32_t var, int64_t value) {
  VariableRecord* v = GetVariable(var);
  int64_t n;
  if (!v || !ElementCountOf(v, &n)) return -1;
  return InstallStorage(v, VAR_TYPE_INT, n, [&](void* a, uint16_t*) {
    std::fill_n(static_cast<int64_t*>(a), n, value);
    return true;
  });
}

int32_t AllocFloatVariable(uint32_t var, double value) {
  VariableRecord* v = GetVariable(var);
  int64_t n;
  if (!v || !ElementCountOf(v, &n)) return -1;
  return InstallStorage(v, VAR_TYPE_FLOAT, n, [&](void* a, uint16_t*) {
    std::fill_n(static_cast<double*>(a), n, value);
    return true;
  });
}

// Each element gets its own copy of the text, with capacity length + 1; a null text makes every
// element empty.
int32_t AllocStringVariable(uint32_t var, const char* text, uint32_t length) {
  VariableRecord* v = GetVariable(var);
  int64_t n;
  if (!v || !ElementCountOf(v, &n)) return -1;
  if (!text) length = 0;
  return InstallStorage(v, VAR_TYPE_TEXT, n, [&](void* a, uint16_t* caps) {
    char** texts = static_cast<char**>(a);
    for (int64_t i = 0; i < n; ++i) {
      texts[i] = NewText(text, length);
      if (!texts[i]) return false;
      caps[i] = Capacity16(static_cast<size_t>(length) + 1);
    }
    return true;
  });
}

// Sets dims[0] to `size` and keeps the first min(new, old) elements in flat storage order. A
// 5-element integer array resized to 3 keeps elements 0 to 2; resized to 8, it keeps 0 to 4 and
// zeroes 5 to 7. If the new count is refused, the old dimension count and dims[0] are put back.
int32_t ResizeArrayStorage(uint32_t var, int32_t size) {
  VariableRecord* v = GetVariable(var);
  if (!v || v->type < VAR_TYPE_INT || v->type > VAR_TYPE_TEXT) return -1;
  PlanInputsChanged();
  const int8_t oldDimCount = v->dimCount;
  const int32_t oldDim0 = v->dims[0];
  // A variable without dimensions becomes one-dimensional, with the other dimensions zeroed so
  // that only dims[0] counts.
  if (v->dimCount < 1) {
    v->dimCount = 1;
    std::fill_n(v->dims, VAR_MAX_DIMS, 0);
  }
  v->dims[0] = size;
  int64_t n;
  if (!ElementCountOf(v, &n)) {
    v->dimCount = oldDimCount;
    v->dims[0] = oldDim0;
    return -1;
  }
  const int64_t keep = std::min(n, v->count);
  // A copy of the record is taken before InstallStorage rewrites `v`, so the fill can still reach
  // the old arrays.
  VariableRecord old = *v;
  const uint8_t type = v->type;
  // The new storage is filled from the old; then the old is released with
  // only the elements that were not carried over.
  int32_t r = InstallStorage(v, type, n, [&](void* a, uint16_t* caps) {
    if (type == VAR_TYPE_INT) {
      int64_t* p = static_cast<int64_t*>(a);
      std::fill_n(p, n, 0);
      if (old.ints) std::copy_n(old.ints, keep, p);
    } else if (type == VAR_TYPE_FLOAT) {
      double* p = static_cast<double*>(a);
      std::fill_n(p, n, 0.0);
      if (old.doubles) std::copy_n(old.doubles, keep, p);
    } else {
      char** t = static_cast<char**>(a);
      // New trailing elements are made before any pointer moves. If one fails, the old texts are
      // still all owned by `v` and are freed once, by InstallStorage's failure path.
      for (int64_t i = keep; i < n; ++i) {
        t[i] = NewText("", 0);
        if (!t[i]) return false;
        caps[i] = 1;
      }
      for (int64_t i = 0; i < keep; ++i) {
        // `old.texts` is the same pointer array that `v` holds, so clearing an entry here keeps
        // FreeVariableStorage from freeing a text now owned by the new storage.
        t[i] = old.texts ? old.texts[i] : NewText("", 0);
        caps[i] = old.texts ? old.capacities[i] : 1;
        if (old.texts) old.texts[i] = nullptr;  // moved
      }
    }
    return true;
  });
  // InstallStorage released the old arrays through v (the moved text
  // pointers were cleared first), so nothing is left to free here.
  return r;
}

// Changes ASCII a to z only. A two-byte character is stepped over whole, so its trail byte is
// never changed; "ab" becomes "AB".
void UpperCaseSjis(char* text) {
  if (!text) return;
  for (size_t i = 0; text[i];) {
    if (IsSjisLead(text[i])) {
      if (!text[i + 1]) break;  // a lead byte right before the end
      i += 2;
      continue;
    }
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 32);
    ++i;
  }
}

// ---------------------------------------------------------------------------
// Variable definitions.

namespace {

template <typename T>
T ReadLE(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// The count is a 16-bit little-endian value at byte 8, and records start at byte 10. A blob under
// 10 bytes gives 0; `firstOffset` is set either way.
uint32_t VarDefCount(const uint8_t* defs, uint32_t size, uint32_t* firstOffset) {
  *firstOffset = 10;
  if (!defs || size < 10) return 0;
  return ReadLE<uint16_t>(defs + 8);
}

// A record is scope, group, script (16 bits), number (16 bits), type and dimCount, then dimCount
// 32-bit dims. A text record follows with a 16-bit length and the expression bytes; any other type
// is followed by 8 bytes of value. A two-dimensional integer therefore takes 8 + 8 + 8 = 24 bytes.
// Bounds are checked in 64 bits, and the offset advances only on success.
int32_t ReadVarDef(const uint8_t* defs, uint32_t size, uint32_t* offset, VarDef* out) {
  uint64_t p = *offset;
  if (!defs || p + 8 > size) return -1;
  const uint8_t* d = defs + p;
  VarDef def{};
  def.scope = d[0];
  def.group = d[1];
  def.script = ReadLE<uint16_t>(d + 2);
  def.number = ReadLE<uint16_t>(d + 4);
  def.type = d[6];
  def.dimCount = d[7];
  if (def.dimCount > VAR_MAX_DIMS || def.type < VAR_TYPE_INT || def.type > VAR_TYPE_TEXT) return -1;
  p += 8;
  if (p + 4ull * def.dimCount > size) return -1;
  for (uint32_t k = 0; k < def.dimCount; ++k) def.dims[k] = static_cast<int32_t>(ReadLE<uint32_t>(defs + p + 4 * k));
  p += 4ull * def.dimCount;
  if (def.type == VAR_TYPE_TEXT) {
    if (p + 2 > size) return -1;
    def.textExprLength = ReadLE<uint16_t>(defs + p);
    p += 2;
    if (p + def.textExprLength > size) return -1;
    def.textExpr = defs + p;
    p += def.textExprLength;
  } else {
    if (p + 8 > size) return -1;
    if (def.type == VAR_TYPE_INT) def.intValue = ReadLE<int64_t>(defs + p);
    else def.floatValue = ReadLE<double>(defs + p);
    p += 8;
  }
  *offset = static_cast<uint32_t>(p);
  *out = def;
  return 0;
}

// Sets the group and shape, then allocates by type. A text variable's initial value is its
// expression evaluated into `textBuffer`, which must hold VAR_TEXT_SIZE bytes.
int32_t CreateVariableFromDef(const VarDef& def, char* textBuffer) {
  VariableRecord* v = GetVariable(def.number);
  if (!v) {
    ReportScriptError(ERR_VARDEF, 1);
    return -1;
  }
  PlanInputsChanged();
  v->group = def.group;
  v->dimCount = static_cast<int8_t>(def.dimCount);
  std::fill_n(v->dims, VAR_MAX_DIMS, 0);
  std::copy_n(def.dims, def.dimCount, v->dims);
  switch (def.type) {
    case VAR_TYPE_INT:
      return AllocIntVariable(def.number, def.intValue);
    case VAR_TYPE_FLOAT:
      return AllocFloatVariable(def.number, def.floatValue);
    default: {
      const uint32_t n = EvalExprText(textBuffer, def.textExpr, def.textExprLength);
      return AllocStringVariable(def.number, textBuffer, n);
    }
  }
}

// Acts only for scope -1 and reads every definition in order, stopping at the first malformed one
// or one whose number lies past the table. A definition is reset only when its scope is 1, its
// group is 1 to 32, and bit group - 1 of its type's mask is set; group 3 of an integer needs
// intMask bit value 4.
int32_t ResetVariablesFromDefs(int32_t scope, uint32_t intMask, uint32_t floatMask, uint32_t textMask) {
  if (scope != -1) return 0;
  char* buffer = static_cast<char*>(malloc(VAR_TEXT_SIZE));
  if (!buffer) {
    ReportScriptError(ERR_OUT_OF_MEMORY, 1);
    return -1;
  }
  uint32_t offset;
  const uint32_t n = VarDefCount(g_varDefs, g_varDefsSize, &offset);
  int32_t result = 0;
  for (uint32_t k = 0; k < n; ++k) {
    VarDef def;
    if (ReadVarDef(g_varDefs, g_varDefsSize, &offset, &def) != 0 || def.number >= g_variableCount) {
      ReportScriptError(ERR_VARDEF, 1);
      result = -1;
      break;
    }
    if (def.scope != 1 || def.group < 1 || def.group > 32) continue;
    const uint32_t mask = def.type == VAR_TYPE_INT ? intMask : def.type == VAR_TYPE_FLOAT ? floatMask : textMask;
    if (!(mask & (1u << (def.group - 1)))) continue;
    if (CreateVariableFromDef(def, buffer) != 0) {
      result = -1;
      break;
    }
  }
  free(buffer);
  return result;
}

// ---------------------------------------------------------------------------
// Element compound assignment.

ElementOp ElementOpTable[ELEMENT_OP_COUNT];

namespace {

// Gives a slot only for integer storage, so the integer operators do nothing on a float variable
// (and FloatSlot likewise the reverse).
int64_t* IntSlot(uint32_t var, int64_t element) {
  VariableRecord* v = GetVariable(var);
  if (!v || !v->ints) return nullptr;
  const int64_t i = SlotOf(v, element);
  return i < 0 ? nullptr : &v->ints[i];
}

double* FloatSlot(uint32_t var, int64_t element) {
  VariableRecord* v = GetVariable(var);
  if (!v || !v->doubles) return nullptr;
  const int64_t i = SlotOf(v, element);
  return i < 0 ? nullptr : &v->doubles[i];
}

template <int64_t (*F)(int64_t, int64_t)>
void IntOp(uint32_t var, int64_t element, int64_t value, double) {
  if (int64_t* p = IntSlot(var, element)) *p = F(*p, value);
}

template <int64_t (*F)(int64_t, int64_t)>
void FloatTruncOp(uint32_t var, int64_t element, int64_t, double value) {
  // Both sides are truncated to integers, combined, and stored back as a double.
  if (double* p = FloatSlot(var, element)) *p = static_cast<double>(F(TruncToI64(*p), TruncToI64(value)));
}

int64_t OpSet(int64_t, int64_t b) { return b; }
int64_t OpAnd(int64_t a, int64_t b) { return a & b; }
int64_t OpOr(int64_t a, int64_t b) { return a | b; }
int64_t OpXor(int64_t a, int64_t b) { return a ^ b; }
int64_t OpDiv(int64_t a, int64_t b) { return Div64(a, b, a); }
int64_t OpRem(int64_t a, int64_t b) { return Rem64(a, b, a); }

// Remainder of the truncated element by the truncated value, stored back as
// a double; nothing when the truncated value is 0.
void FloatRem(uint32_t var, int64_t element, int64_t, double value) {
  const int64_t b = TruncToI64(value);
  if (b == 0) return;
  if (double* p = FloatSlot(var, element)) *p = static_cast<double>(Rem64(TruncToI64(*p), b, 0));
}

void FloatSet(uint32_t var, int64_t element, int64_t, double value) {
  if (double* p = FloatSlot(var, element)) *p = value;
}
void FloatAdd(uint32_t var, int64_t element, int64_t, double value) {
  if (double* p = FloatSlot(var, element)) *p += value;
}
void FloatSub(uint32_t var, int64_t element, int64_t, double value) {
  if (double* p = FloatSlot(var, element)) *p -= value;
}
void FloatMul(uint32_t var, int64_t element, int64_t, double value) {
  if (double* p = FloatSlot(var, element)) *p *= value;
}
void FloatDiv(uint32_t var, int64_t element, int64_t, double value) {
  // `value != value` is true only for NaN; a zero or NaN divisor leaves the element unchanged.
  if (value == 0.0 || value != value) return;
  if (double* p = FloatSlot(var, element)) *p /= value;
}

}  // namespace

// Entries 0 to 8 are the integer operators in assignment-operator order: set, +, -, *, /, %, &, |,
// ^. Entry 9 + k is the same operator on float storage, with the bitwise ones done through
// truncation.
void InstallElementOps() {
  ElementOpTable[0] = IntOp<OpSet>;
  ElementOpTable[1] = IntOp<WrapAdd64>;
  ElementOpTable[2] = IntOp<WrapSub64>;
  ElementOpTable[3] = IntOp<WrapMul64>;
  ElementOpTable[4] = IntOp<OpDiv>;
  ElementOpTable[5] = IntOp<OpRem>;
  ElementOpTable[6] = IntOp<OpAnd>;
  ElementOpTable[7] = IntOp<OpOr>;
  ElementOpTable[8] = IntOp<OpXor>;
  ElementOpTable[9] = FloatSet;
  ElementOpTable[10] = FloatAdd;
  ElementOpTable[11] = FloatSub;
  ElementOpTable[12] = FloatMul;
  ElementOpTable[13] = FloatDiv;
  ElementOpTable[14] = FloatRem;
  ElementOpTable[15] = FloatTruncOp<OpAnd>;
  ElementOpTable[16] = FloatTruncOp<OpOr>;
  ElementOpTable[17] = FloatTruncOp<OpXor>;
}

namespace {
// The table is usable before start-up installs it.
[[maybe_unused]] const bool g_elementOpsReady = (InstallElementOps(), true);
}  // namespace

// ---------------------------------------------------------------------------
// Argument operators.

int64_t ApplyArgOperator(uint32_t op, int64_t current, int64_t value) {
  // `op` follows ArgRecord's codes 0 '=' to 4 '/'; any other code leaves `current` as it is.
  switch (op) {
    case 0:
      return value;
    case 1:
      return WrapAdd64(current, value);
    case 2:
      return WrapSub64(current, value);
    case 3:
      return WrapMul64(current, value);
    case 4:
      return Div64(current, value, current);
    default:
      return current;
  }
}

// Only the bound an operator can cross is applied: + against max, - against min, * and / against
// both, and a division by 0 is not clamped. For example, current 90, op 1, value 20 and max 100
// give 100.
int64_t ApplyArgOperatorClamped(uint32_t op, int64_t current, int64_t value, int64_t min, int64_t max) {
  const int64_t r = ApplyArgOperator(op, current, value);
  switch (op) {
    case 1:
      return std::min(r, max);
    case 2:
      return std::max(r, min);
    case 3:
      return std::max(std::min(r, max), min);
    case 4:
      return value == 0 ? r : std::max(std::min(r, max), min);
    default:
      return r;
  }
}

// Applies only the lower bound, for -, * and division by a non-zero value; current 5, op 2, value
// 10 and min 0 give 0.
int64_t ApplyArgOperatorMin(uint32_t op, int64_t current, int64_t value, int64_t min) {
  const int64_t r = ApplyArgOperator(op, current, value);
  if (op == 2 || op == 3 || (op == 4 && value != 0)) return std::max(r, min);
  return r;
}
