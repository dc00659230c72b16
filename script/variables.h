// The variable store: numbered, typed, multi-dimensional script variables,
// their element accessors, creation, resizing and reset from the variable
// definitions, the element compound-assignment table, the argument-operator
// helpers, and the built-in variables (numbers below 1000) whose values are
// computed when they are read.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t VAR_MAX_DIMS = 8;
constexpr int64_t VAR_MAX_ELEMENTS = 4000000;
// Numbers below this are built-in variables.
constexpr uint32_t VAR_FIRST_USER = 1000;
// Built-in text values are formed in buffers of this size.
constexpr uint32_t VAR_TEXT_SIZE = 4096;
// The key table that the key built-ins read.
constexpr uint32_t KEY_TABLE_SIZE = 1024;

enum : uint8_t {
  VAR_TYPE_NONE = 0,
  VAR_TYPE_INT = 1,
  VAR_TYPE_FLOAT = 2,
  VAR_TYPE_TEXT = 3,
};

struct VariableRecord {
  uint8_t group;             // 1 to 4: selects variables for a reset
  uint8_t type;              // VAR_TYPE_*; 0 until created
  int8_t dimCount;           // 0 to 8; 0 is a single element
  int32_t dims[VAR_MAX_DIMS];  // row-major, the last subscript fastest
  int64_t count;             // elements the storage holds
  int64_t* ints;             // type 1
  double* doubles;           // type 2
  char** texts;              // type 3: one NUL-terminated buffer per element
  uint16_t* capacities;      // type 3: buffer size of each element
};

// One record per variable number 0 .. g_variableCount - 1.
extern VariableRecord** g_variables;
extern uint32_t g_variableCount;
// The key-code map from the end of the command definitions: turns a key
// built-in's number into a key number.
extern uint8_t g_keyCodeMap[256];
// The variable definitions (the whole definition file, kept for the run).
extern const uint8_t* g_varDefs;
extern uint32_t g_varDefsSize;

// Creates `count` zero-filled records (replacing any earlier table).
// Returns 0, or -1 after error 100010.
int32_t AllocVariableTable(uint32_t count);
// Releases every record and its storage.
void FreeVariableTable();
// Releases one variable's element storage; type and shape stay.
void FreeVariableStorage(VariableRecord* v);

// The plan generation: a count that every change to what the VM's
// pre-decoded instructions (InstrPlan) depend on moves on: the variable
// table and a record's type, dimensions, element count or storage, the
// command definitions (script/binder.cpp) and the label table
// (script/loader.cpp). A plan keeps what it found about them together with
// the generation it found it at, and looks again only when the generation
// has moved. Every writer of those calls PlanInputsChanged (code that
// writes a variable record's fields directly, tests included, too). Never
// 0, so that a zero-filled cache is stale.
extern uint64_t g_planGeneration;
inline void PlanInputsChanged() { ++g_planGeneration; }

// The record of a variable number, or null when there is none.
inline VariableRecord* GetVariable(uint32_t number) {
  return number < g_variableCount && g_variables ? g_variables[number] : nullptr;
}

// ---------------------------------------------------------------------------
// Element accessors. The element's lower 32 bits, taken as a signed number,
// are checked against the element count and are the index used; a built-in
// variable then receives the whole 64-bit element, so that a reference
// number reaches it intact. Out of range: reads give 0 / 0.0 / null, stores
// do nothing and return -1. An unknown variable number behaves as out of
// range.

int64_t GetVarElementInt(uint32_t var, int64_t element);
double GetVarElementDouble(uint32_t var, int64_t element);
// For a built-in, first stores the built-in text into the element.
char* GetVarElementString(uint32_t var, int64_t element);
int32_t SetVarElementNumber(uint32_t var, int64_t element, int64_t value);
int32_t SetVarElementFloat(uint32_t var, int64_t element, double value);
int32_t SetVarElementString(uint32_t var, int64_t element, const char* text);
int32_t SetStringElement(uint32_t var, int64_t element, const char* text, uint32_t length);
// No checks beyond the element index; grows the buffer when needed.
void SetStringElementRaw(uint32_t var, int64_t element, const char* text, uint32_t length);
// Keeps the first `keep` bytes of the element's text and puts `text` after
// them: SetStringElementRaw of the joined text, without forming it. `keep`
// must not exceed the text's length; `text` must not lie in the element.
void AppendStringElementRaw(uint32_t var, int64_t element, uint32_t keep, const char* text, uint32_t length);

// ---------------------------------------------------------------------------
// Creation and shape.

// Element count from the record's dimensions. Every dimension must be at
// least 1 (else 101110) and the product at most 4,000,000 (else 101100);
// the count is updated only on success.
int32_t ComputeElementCount(VariableRecord* v);
int32_t AllocIntVariable(uint32_t var, int64_t value);
int32_t AllocFloatVariable(uint32_t var, double value);
int32_t AllocStringVariable(uint32_t var, const char* text, uint32_t length);
// Changes the first dimension to `size`, keeping the leading elements.
int32_t ResizeArrayStorage(uint32_t var, int32_t size);
// Re-creates the scope-1 variables of the selected groups (bit group - 1 of
// the mask of their type) with their initial values. Only scope -1 resets.
int32_t ResetVariablesFromDefs(int32_t scope, uint32_t intMask, uint32_t floatMask, uint32_t textMask);
// 'a'..'z' to 'A'..'Z' in place; double-byte characters stay as they are.
void UpperCaseSjis(char* text);

// One entry of the variable definitions, read and checked.
struct VarDef {
  uint8_t scope;      // 1 global, 2 local to `script`, 3 global kept by resets
  uint8_t group;      // 1 to 4
  uint16_t script;    // scope 2
  uint16_t number;    // variable number
  uint8_t type;       // 1 int, 2 double, 3 text
  uint8_t dimCount;   // 0 to 8
  int32_t dims[VAR_MAX_DIMS];
  int64_t intValue;   // type 1
  double floatValue;  // type 2
  const uint8_t* textExpr;  // type 3: compiled text expression
  uint16_t textExprLength;
};

// Reads the definition at *offset of a definition file of `size` bytes and
// moves *offset past it. Returns 0; -1 when the entry runs past the end of
// the file, has a type other than 1 to 3, or more than 8 dimensions.
int32_t ReadVarDef(const uint8_t* defs, uint32_t size, uint32_t* offset, VarDef* out);
// Number of definitions and the offset of the first (0 when the file is too
// short to have a header).
uint32_t VarDefCount(const uint8_t* defs, uint32_t size, uint32_t* firstOffset);
// Creates a variable from its definition: group, type, dimensions, storage
// and initial value (a text initial value is evaluated into `textBuffer`,
// VAR_TEXT_SIZE bytes). Returns 0 or -1 after a reported error.
int32_t CreateVariableFromDef(const VarDef& def, char* textBuffer);

// ---------------------------------------------------------------------------
// Compound assignment on one element. Slots 0-8 act on integer elements with
// `intValue` ('=', '+', '-', '*', '/', '%', '&', '|', '^'); slots 9-17 on
// double elements with `floatValue`. Nothing happens for an index out of
// range, or for '/' and '%' by 0.
using ElementOp = void (*)(uint32_t var, int64_t element, int64_t intValue, double floatValue);
constexpr uint32_t ELEMENT_OP_COUNT = 18;
extern ElementOp ElementOpTable[ELEMENT_OP_COUNT];
void InstallElementOps();

// Argument operators: 0 '=', 1 '+', 2 '-', 3 '*', 4 '/'.
int64_t ApplyArgOperator(uint32_t op, int64_t current, int64_t value);
int64_t ApplyArgOperatorClamped(uint32_t op, int64_t current, int64_t value, int64_t min, int64_t max);
int64_t ApplyArgOperatorMin(uint32_t op, int64_t current, int64_t value, int64_t min);

// ---------------------------------------------------------------------------
// Built-in values. `element` is the index the script reads (64 bits).

int64_t GetBuiltinInt(uint32_t number, int64_t element);
double GetBuiltinFloat(uint32_t number, int64_t element);
// Writes a NUL-terminated text of at most VAR_TEXT_SIZE - 1 bytes.
void GetBuiltinText(uint32_t number, int64_t element, char* buffer);

// Local date and time, as built-in 0 presents it.
struct LocalTimeFields {
  uint16_t year, month, dayOfWeek, day, hour, minute, second, millisecond;
};
// The local time taken at start-up (elements 8 to 15 of built-in 0).
extern LocalTimeFields g_startLocalTime;
void ReadLocalTime(LocalTimeFields* out);
// Takes g_startLocalTime (start-up calls it once).
void CaptureStartLocalTime();

// Physical memory as built-ins 5 to 7 present it: total and available bytes
// clamped to 32 bits, load = 100 - available x 100 / total.
struct MemoryStatus {
  uint32_t totalBytes;
  uint32_t loadPercent;
  uint32_t availableBytes;
};

// Where built-ins take the state of other parts of the engine. Every entry
// starts as a neutral default (0, the empty text, the current clock) and is
// replaced by the part that owns the state when it starts. Integer entries
// take the built-in's number and its element.
struct BuiltinHooks {
  // Local date and time now. Default: the system clock.
  void (*localTime)(LocalTimeFields* out);
  // Script timer k (1 to 4) as scripts read it: (now while running, else
  // hold start) - held total, as u32. Default: the runner's timers.
  uint32_t (*scriptTimer)(uint32_t k);
  // Memory status. Default: sysinfo().
  void (*memoryStatus)(MemoryStatus* out);
  // Engine values by built-in number: 2 OS code, 3 DirectX version, 4 sound
  // enabled, 9 work folder not writable, 11 script debug mode, 13 argc,
  // 109 frame counter, 110 pass counter, 112 save
  // location, 113 GPU drawing, 114-116 desktop bpp/width/height, 117-120
  // window requests, 121 ktcfg.dat flag, 124 ktt value, 126 task-root
  // children, 132 menu command, 145 last key, 146 last mouse button.
  int64_t (*engineValue)(uint32_t number);
  // Counter of the running task's innermost counted loop (built-in 48).
  int64_t (*loopCounter)();
  // Cursor position of window w (0-3) in logical coordinates; axis 0 x, 1 y.
  int64_t (*cursor)(uint32_t window, uint32_t axis);
  // Key table, key 0 .. KEY_TABLE_SIZE - 1 (the store bounds the key).
  int64_t (*keyHoldCount)(uint32_t key);
  int64_t (*keyPressCount)(uint32_t key);
  // Call parameters and results of the running task. `which`: 0 parameters
  // of the running call, 1 results of the last call that returned, 2 the
  // task's own parameters. `index` is 0 to 16 (the store bounds it).
  int64_t (*paramInt)(uint32_t which, uint32_t index);
  double (*paramFloat)(uint32_t which, uint32_t index);
  // Returns a text owned by the engine, or null for the empty text.
  const char* (*paramText)(uint32_t which, uint32_t index);
  // 1 when the parameter/result was given; `kind` 0 any, 1 int, 2 double,
  // 3 text.
  int64_t (*paramGiven)(uint32_t which, uint32_t kind, uint32_t index);
  // Text values by built-in number: 12 argv[element], 104 work folder,
  // 105 save folder, 106 app-data folder, 107 documents folder, 122/123 the
  // message text and its width marks, 125 the running task's name, 128-131
  // the layer, sound, task and menu paths. Returns null for the empty text.
  const char* (*engineText)(uint32_t number, int64_t element);
  // The script file list (built-ins 14 and 15): its entry count and entry i.
  uint32_t (*fileListCount)();
  const char* (*fileListEntry)(uint32_t index);
};
extern BuiltinHooks g_builtinHooks;
// Puts the neutral defaults back.
void ResetBuiltinHooks();

// GetVarElementInt for a variable whose record `v` (GetVariable(var)) the
// caller already holds.
inline int64_t ReadIntElement(const VariableRecord* v, uint32_t var, int64_t element) {
  if (!v) return 0;
  const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(element)));
  if (low < 0 || low >= v->count) return 0;
  if (var < VAR_FIRST_USER) return GetBuiltinInt(var, element);
  if (v->ints) return v->ints[low];
  return GetVarElementInt(var, element);
}
