#include "script/loader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/hash.h"
#include "core/scramble.h"
#include "core/tree.h"
#include "script/binder.h"
#include "script/expr.h"
#include "script/runner.h"
#include "script/variables.h"

uint8_t g_scriptKey[4] = {static_cast<uint8_t>(SCRIPT_KEY_VALUE >> 24), static_cast<uint8_t>(SCRIPT_KEY_VALUE >> 16),
                          static_cast<uint8_t>(SCRIPT_KEY_VALUE >> 8), static_cast<uint8_t>(SCRIPT_KEY_VALUE)};

uint32_t g_commandCount = 0;
const char** g_commandNames = nullptr;
const char*** g_commandArgNames = nullptr;
uint8_t** g_commandArgKinds = nullptr;
uint8_t** g_commandArgRanges = nullptr;
uint8_t* g_commandArgCounts = nullptr;
const char* g_errnoTexts[ERRNO_TEXT_COUNT] = {};
uint32_t g_kttValue = 0;
uint32_t g_scriptCount = 0;
char** g_scriptNames = nullptr;
uint32_t* g_scriptInfo = nullptr;
ScriptRecord** g_scripts = nullptr;
uint32_t g_labelCount = 0;
uint32_t g_labelBuckets[256] = {};
LabelRecord** g_labels = nullptr;

namespace {

constexpr uint32_t ERR_OUT_OF_MEMORY = 100010;
constexpr uint32_t ERR_FILE_NOT_READ = 104010;
constexpr uint32_t ERR_FILE_MISSING = 104060;
constexpr uint32_t ERR_DATA_VERSION = 105000;
constexpr uint32_t ERR_LABEL_NOT_FOUND = 108180;
constexpr uint32_t ERR_VAR_NUMBER = 900070;
constexpr uint32_t ERR_SCRIPT_NUMBER = 901030;

const char kKtcName[] = "ktbin\\ktc.kbc";
const char kKttName[] = "ktbin\\ktt.kbc";
const char kListName[] = "ktbin\\ktt_list.kbc";
const char kKtvName[] = "ktbin\\ktv.kbc";
const char kKtlName[] = "ktbin\\ktl.kbc";

// The storage behind the engine-wide tables; the exported pointers point
// into it. Replaced as a whole when a file is loaded again.
struct CommandStorage {
  std::vector<uint8_t> file;  // names point into it
  std::vector<const char*> names;
  std::vector<std::vector<const char*>> argNames;
  std::vector<std::vector<uint8_t>> kinds, ranges;
  std::vector<const char**> argNamePtrs;
  std::vector<uint8_t*> kindPtrs, rangePtrs;
  std::vector<uint8_t> argCounts;
};
CommandStorage* s_commands = nullptr;

struct ListStorage {
  std::vector<std::string> names;
  std::vector<char*> namePtrs;
  std::vector<uint32_t> info;
  std::vector<ScriptRecord*> scripts;
};
ListStorage* s_list = nullptr;

struct LabelStorage {
  std::vector<std::string> names;
  std::vector<LabelRecord> records;
  std::vector<LabelRecord*> ptrs;
};
LabelStorage* s_labels = nullptr;

std::vector<uint8_t>* s_varDefs = nullptr;

// One loaded script: the record and the tables it points to.
struct ScriptStorage {
  ScriptRecord record{};
  std::vector<CommandHandler> handlers[2];
  HandlerTablePair pair{};
  std::vector<uint16_t> operands;
  std::vector<uint8_t> argCounts;
  std::vector<ArgRecord> args;
  std::vector<ArgRecord*> firstArgs;
  std::vector<uint8_t> data;
  std::vector<uint32_t> lines;
  std::vector<uint8_t> commands;
  std::vector<ExprStep> steps;                // every compiled expression
  std::vector<const ExprStep*> argSteps;      // per argument record
  std::vector<InstrPlan> plans;               // per instruction
};
std::vector<std::unique_ptr<ScriptStorage>>* s_scriptStore = nullptr;

const char kEmpty[] = "";

// A bounds-checked little-endian reader over a file buffer.
struct Reader {
  std::span<const uint8_t> d;
  size_t at = 0;
  bool ok = true;

  bool Need(uint64_t n) {
    if (!ok || n > d.size() - at) ok = false;
    return ok;
  }
  uint8_t U8() { return Need(1) ? d[at++] : 0; }
  uint16_t U16() {
    if (!Need(2)) return 0;
    uint16_t v = static_cast<uint16_t>(d[at] | (d[at + 1] << 8));
    at += 2;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v;
    memcpy(&v, d.data() + at, 4);
    at += 4;
    return v;
  }
  // A NUL-terminated text inside the buffer.
  const char* CStr() {
    if (!ok) return kEmpty;
    const void* nul = memchr(d.data() + at, 0, d.size() - at);
    if (!nul) {
      ok = false;
      return kEmpty;
    }
    const char* s = reinterpret_cast<const char*>(d.data() + at);
    at = static_cast<const uint8_t*>(nul) - d.data() + 1;
    return s;
  }
  const uint8_t* Bytes(uint64_t n) {
    if (!Need(n)) return nullptr;
    const uint8_t* p = d.data() + at;
    at += n;
    return p;
  }
};

int32_t Refuse(const char* name) {
  ReportErrorF(ERR_FILE_NOT_READ, 1, name);
  return -1;
}

// Reads a compiled file whole. Returns false when it cannot be read (the
// read has reported the error when asked to).
bool ReadCompiled(const char* name, uint8_t report, std::vector<uint8_t>& out) {
  FileLocation loc;
  if (LoadFileData(loc, name, report, 1) < 0 || (!loc.data && loc.size)) return false;
  out.assign(loc.data.get(), loc.data.get() + loc.size);
  return true;
}

void FreeCommands() {
  delete s_commands;
  s_commands = nullptr;
  g_commandCount = 0;
  g_commandNames = nullptr;
  g_commandArgNames = nullptr;
  g_commandArgKinds = nullptr;
  g_commandArgRanges = nullptr;
  g_commandArgCounts = nullptr;
  std::fill_n(g_errnoTexts, ERRNO_TEXT_COUNT, nullptr);
  ClearCommandArgDefs();
}

void FreeScripts() {
  delete s_scriptStore;
  s_scriptStore = nullptr;
}

void FreeList() {
  FreeScripts();
  delete s_list;
  s_list = nullptr;
  g_scriptCount = 0;
  g_scriptNames = nullptr;
  g_scriptInfo = nullptr;
  g_scripts = nullptr;
}

void FreeLabels() {
  PlanInputsChanged();
  // A new label may take a freed one's place.
  g_boundCallLabel = nullptr;
  delete s_labels;
  s_labels = nullptr;
  g_labelCount = 0;
  g_labels = nullptr;
  std::fill_n(g_labelBuckets, 256, 0u);
}

void FreeVarDefs() {
  delete s_varDefs;
  s_varDefs = nullptr;
  g_varDefs = nullptr;
  g_varDefsSize = 0;
}

// Sets the opcode table to pre-link mode for a scope and back afterwards,
// on every path.
struct PrelinkMode {
  PrelinkMode() { InstallOpcodeHandlers(false); }
  ~PrelinkMode() { InstallOpcodeHandlers(true); }
};

// Records whose length field holds a jump target or a marker rather than an
// expression: k is the record's position within its instruction.
bool IsTargetRecord(uint8_t command, uint32_t k) {
  switch (command) {
    case 44:  // if: else target, end target
      return k >= 1;
    case 11:  // elseif: next target
    case 55:  // loop: end target
      return k == 1;
    case 81:  // page end: the page marker
      return k == 0;
    default:
      return false;
  }
}

// The parameter counts packed in a call or return operand.
bool OperandCountsValid(uint16_t w) {
  uint32_t ic = (w & 0xFFu) >> 3;
  uint32_t dc = (w & 7u) * 4 + (w >> 14);
  uint32_t tc = (w >> 9) & 31u;
  return ic <= 16 && dc <= 16 && tc <= 16;
}

char s_scriptFileName[32];
const char* CompiledScriptName(uint32_t number) {
  snprintf(s_scriptFileName, sizeof s_scriptFileName, "ktbin\\ktt%05u.kbc", number);
  return s_scriptFileName;
}

}  // namespace

// ------------------------------------------------------- command table ----

int32_t ParseCommandTable(std::span<const uint8_t> file) {
  FreeCommands();
  auto st = std::make_unique<CommandStorage>();
  st->file.assign(file.begin(), file.end());
  st->file.push_back(0);  // a NUL after the data; never counted as part of it
  Reader r{std::span<const uint8_t>(st->file.data(), file.size())};
  r.Need(16);
  r.at = 8;
  uint32_t n = r.U32();
  r.at = 16;
  // Each definition takes at least two bytes (an empty name and a count).
  if (!r.ok || n > (file.size() - 16) / 2) return Refuse(kKtcName);
  uint32_t total = std::max(n, COMMAND_COUNT);
  st->names.assign(total, kEmpty);
  st->argNames.resize(total);
  st->kinds.resize(total);
  st->ranges.resize(total);
  st->argCounts.assign(total, 0);
  for (uint32_t c = 0; c < total; ++c) {
    uint32_t k = 0;
    if (c < n) {
      st->names[c] = r.CStr();
      k = r.U8();
    }
    uint32_t slots = std::max(k, ARG_ID_COUNT);
    st->argNames[c].assign(slots, kEmpty);
    st->kinds[c].assign(slots, 0);
    st->ranges[c].assign(slots, 0);
    st->argCounts[c] = static_cast<uint8_t>(k);
    for (uint32_t a = 0; a < k; ++a) {
      st->argNames[c][a] = r.CStr();
      st->kinds[c][a] = r.U8();
      st->ranges[c][a] = r.U8();
    }
    if (!r.ok) return Refuse(kKtcName);
  }
  const char* errnoTexts[ERRNO_TEXT_COUNT];
  for (uint32_t e = 0; e < ERRNO_TEXT_COUNT; ++e) errnoTexts[e] = r.CStr();
  const uint8_t* keyMap = r.Bytes(256);
  if (!r.ok) return Refuse(kKtcName);
  memcpy(g_keyCodeMap, keyMap, 256);
  std::copy_n(errnoTexts, ERRNO_TEXT_COUNT, g_errnoTexts);
  for (uint32_t c = 0; c < total; ++c) {
    st->argNamePtrs.push_back(st->argNames[c].data());
    st->kindPtrs.push_back(st->kinds[c].data());
    st->rangePtrs.push_back(st->ranges[c].data());
  }
  g_commandCount = total;
  g_commandNames = st->names.data();
  g_commandArgNames = st->argNamePtrs.data();
  g_commandArgKinds = st->kindPtrs.data();
  g_commandArgRanges = st->rangePtrs.data();
  g_commandArgCounts = st->argCounts.data();
  s_commands = st.release();
  // The binder reads every command's definitions; ids up to 99 index the
  // padded tables.
  for (uint32_t c = 0; c < COMMAND_COUNT; ++c) {
    SetCommandArgDefs(c, {g_commandNames[c], std::max<uint32_t>(g_commandArgCounts[c], ARG_ID_COUNT),
                          g_commandArgNames[c], g_commandArgKinds[c], g_commandArgRanges[c]});
  }
  // The handlers are bound by number (start-up filled the table); the names
  // play no part.
  return 0;
}

int32_t LoadCommandTable() {
  std::vector<uint8_t> file;
  if (!ReadCompiled(kKtcName, 1, file)) return -1;
  return ParseCommandTable(file);
}

// ------------------------------------------------------ variable table ----

int32_t ParseVariableTable(std::span<const uint8_t> file) {
  Reader r{file};
  r.Need(16);
  r.at = 4;
  uint32_t version = r.U32();
  uint32_t n = r.U32();
  uint32_t value = r.U32();
  if (!r.ok) return Refuse(kKttName);
  if (version != COMPILED_DATA_VERSION) {
    ReportError(ERR_DATA_VERSION, 1);
    return -1;
  }
  // Variable numbers are 16-bit in compiled code; a larger table could never
  // be addressed (and n + 1 would wrap at 0xFFFFFFFF).
  if (n > 0xFFFF) return Refuse(kKttName);
  g_kttValue = value;
  return AllocVariableTable(n + 1) == 0 ? 0 : -1;
}

int32_t LoadVariableTable() {
  std::vector<uint8_t> file;
  if (!ReadCompiled(kKttName, 1, file)) return -1;
  return ParseVariableTable(file);
}

// --------------------------------------------------------- script list ----

int32_t AllocScriptTable() {
  FreeScripts();
  s_scriptStore = new std::vector<std::unique_ptr<ScriptStorage>>();
  s_list->scripts.assign(g_scriptCount, nullptr);
  g_scripts = s_list->scripts.data();
  return 0;
}

int32_t ParseScriptList(std::span<const uint8_t> file) {
  FreeList();
  Reader r{file};
  r.Need(12);
  r.at = 8;
  uint32_t n = r.U32();
  // An entry takes at least 28 bytes; script numbers are 16-bit.
  if (!r.ok || n > (file.size() - 12) / 28 || n > 0x10000) return Refuse(kListName);
  s_list = new ListStorage();
  g_scriptCount = n;
  AllocScriptTable();
  s_list->names.resize(n);
  s_list->info.assign(n, 0);
  std::vector<uint8_t> seen(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t number = r.U32();
    uint32_t length = r.U32();
    const uint8_t* name = r.Bytes(length);
    r.Bytes(16);
    uint32_t info = r.U32();
    if (!r.ok) {
      FreeList();
      return Refuse(kListName);
    }
    // Out of range, or a number given twice (which would leave another
    // number without a name).
    if (number >= n || seen[number]) {
      FreeList();
      ReportError(ERR_SCRIPT_NUMBER, 1);
      return -1;
    }
    seen[number] = 1;
    s_list->names[number].assign(reinterpret_cast<const char*>(name), length);
    s_list->info[i] = info;
  }
  for (std::string& s : s_list->names) s_list->namePtrs.push_back(s.data());
  g_scriptNames = s_list->namePtrs.data();
  g_scriptInfo = s_list->info.data();
  return 0;
}

int32_t LoadScriptList() {
  std::vector<uint8_t> file;
  if (!ReadCompiled(kListName, 1, file)) return -1;
  return ParseScriptList(file);
}

// ------------------------------------------------- variable definitions ----

int32_t ParseVariableDefs(std::span<const uint8_t> file) {
  FreeVarDefs();
  s_varDefs = new std::vector<uint8_t>(file.begin(), file.end());
  g_varDefs = s_varDefs->data();
  g_varDefsSize = static_cast<uint32_t>(s_varDefs->size());
  return 0;
}

int32_t LoadVariableDefs() {
  std::vector<uint8_t> file;
  if (!ReadCompiled(kKtvName, 1, file)) return -1;
  return ParseVariableDefs(file);
}

int32_t InitVariablesFromDefs(int32_t scope) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[VAR_TEXT_SIZE]);
  if (!buffer) {
    ReportError(ERR_OUT_OF_MEMORY, 1);
    return -1;
  }
  uint32_t offset;
  uint32_t n = VarDefCount(g_varDefs, g_varDefsSize, &offset);
  if (g_varDefsSize && offset == 0) return Refuse(kKtvName);
  for (uint32_t i = 0; i < n; ++i) {
    VarDef def;
    if (ReadVarDef(g_varDefs, g_varDefsSize, &offset, &def) != 0) return Refuse(kKtvName);
    if (def.number >= g_variableCount) {
      ReportError(ERR_VAR_NUMBER, 1);
      return -1;
    }
    bool selected = (scope == -1 && (def.scope == 1 || def.scope == 3)) || (scope >= 0 && def.scope == 2 && def.script == scope);
    if (!selected) continue;
    if (CreateVariableFromDef(def, buffer.get()) != 0) return -1;
  }
  return 0;
}

// -------------------------------------------------------------- labels ----

int32_t ParseLabels(std::span<const uint8_t> file) {
  FreeLabels();
  Reader r{file};
  r.Need(1036);
  r.at = 8;
  uint32_t n = r.U32();
  // An entry takes at least 13 bytes.
  if (!r.ok || n > (file.size() - 1036) / 13) return Refuse(kKtlName);
  auto st = std::make_unique<LabelStorage>();
  uint32_t buckets[256];
  for (uint32_t& b : buckets) b = std::min(r.U32(), n);
  buckets[0] = 0;
  st->names.resize(n);
  st->records.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t length = r.U8();
    const uint8_t* name = r.Bytes(length);
    LabelRecord& l = st->records[i];
    l.key = r.U32();
    l.instruction = r.U32();
    l.script = r.U16();
    l.blockDepth = r.U8();
    l.loopDepth = r.U8();
    if (!r.ok) return Refuse(kKtlName);
    // A label in a script the list does not have would index past the
    // script table.
    if (l.script >= g_scriptCount) return Refuse(kKtlName);
    st->names[i].assign(reinterpret_cast<const char*>(name), length);
  }
  for (uint32_t i = 0; i < n; ++i) {
    st->records[i].name = st->names[i].data();
    st->ptrs.push_back(&st->records[i]);
  }
  std::copy_n(buckets, 256, g_labelBuckets);
  PlanInputsChanged();
  g_labelCount = n;
  g_labels = st->ptrs.data();
  s_labels = st.release();
  return 0;
}

int32_t LoadLabels() {
  std::vector<uint8_t> file;
  // A missing or unreadable label table is reported by name, like the
  // other compiled files.
  if (!ReadCompiled(kKtlName, 1, file)) return -1;
  return ParseLabels(file);
}

int32_t FindLabel(const char* name, int32_t length) {
  if (!name || length < 0 || !g_labels) return -1;
  uint32_t key = MurmurHash2(name, static_cast<size_t>(length));
  for (uint32_t i = g_labelBuckets[key >> 24]; i < g_labelCount; ++i) {
    if (g_labels[i]->key == key && strcmp(g_labels[i]->name, name) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// ------------------------------------------------------------- scripts ----

ScriptRecord* ParseScriptFile(uint16_t number, std::span<const uint8_t> file) {
  // New records may take the place of freed ones.
  g_boundAssignRecords = nullptr;
  const char* name = CompiledScriptName(number);
  auto st = std::make_unique<ScriptStorage>();
  Reader r{file};
  r.Need(32);
  r.at = 8;
  uint64_t count = r.U32();
  uint64_t sizes[4];
  for (uint64_t& s : sizes) s = r.U32();
  // Every size is checked against the file and against the instruction
  // count before anything is unscrambled or allocated.
  if (!r.ok || sizes[0] != 4 * count || sizes[3] != 4 * count || sizes[1] % 12 != 0 ||
      32 + sizes[0] + sizes[1] + sizes[2] + sizes[3] > file.size()) {
    Refuse(name);
    return nullptr;
  }
  std::vector<uint8_t> sec[4];
  size_t at = 32;
  for (int i = 0; i < 4; ++i) {
    sec[i].assign(file.begin() + at, file.begin() + at + sizes[i]);
    XorScriptSection(sec[i].data(), sec[i].size(), g_scriptKey);
    at += sizes[i];
  }
  const uint32_t n = static_cast<uint32_t>(count);
  const uint64_t records = sizes[1] / 12;
  const uint64_t dataSize = sizes[2];
  st->args.resize(records);
  if (records) memcpy(st->args.data(), sec[1].data(), sizes[1]);
  st->data = std::move(sec[2]);
  st->lines.resize(n);
  if (n) memcpy(st->lines.data(), sec[3].data(), sizes[3]);
  st->operands.resize(n);
  st->argCounts.resize(n);
  st->firstArgs.resize(n);
  st->handlers[0].assign(n, SuspendGateStep);
  st->handlers[1].resize(n);
  uint64_t next = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* in = &sec[0][4 * i];
    uint8_t command = in[0];
    uint8_t argc = in[1];
    uint16_t operand = static_cast<uint16_t>(in[2] | (in[3] << 8));
    bool ok = command < COMMAND_COUNT && next + argc <= records;
    if (ok && (command == 43 || command == 79)) ok = OperandCountsValid(operand);
    for (uint32_t k = 0; ok && k < argc; ++k) {
      const ArgRecord& a = st->args[next + k];
      ok = a.id < ARG_ID_COUNT && a.exprType >= 1 && a.exprType <= 4 && a.op <= 8;
      if (!ok) break;
      if (IsTargetRecord(command, k)) {
        // A jump target lies inside the script (0 means none, except for
        // the end of a conditional block, which always names one).
        if (command != 81 && (a.length >= n || (command == 44 && k == 2 && a.length == 0))) ok = false;
      } else {
        ok = static_cast<uint64_t>(a.offset) + a.length <= dataSize;
      }
    }
    if (!ok) {
      Refuse(name);
      return nullptr;
    }
    st->operands[i] = operand;
    st->argCounts[i] = argc;
    st->firstArgs[i] = st->args.data() + next;
    CommandHandler handler = CommandHandlerTable[command];
    st->handlers[1][i] = handler ? handler : CmdUndefined;
    st->commands.push_back(command);
    next += argc;
  }
  if (next != records) {
    Refuse(name);
    return nullptr;
  }
  // Every expression is compiled once here (jump targets and markers are
  // not expressions).
  std::vector<size_t> firstStep(records, SIZE_MAX);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t first = static_cast<uint64_t>(st->firstArgs[i] - st->args.data());
    for (uint32_t k = 0; k < st->argCounts[i]; ++k) {
      if (IsTargetRecord(st->commands[i], k)) continue;
      const ArgRecord& a = st->args[first + k];
      const size_t at = st->steps.size();
      if (CompileExprSteps(st->data.data() + a.offset, a.length, st->steps)) firstStep[first + k] = at;
    }
  }
  st->argSteps.assign(records, nullptr);
  for (uint64_t k = 0; k < records; ++k) {
    if (firstStep[k] != SIZE_MAX) st->argSteps[k] = st->steps.data() + firstStep[k];
  }
  // Labels of this script must lie inside it (the last position, just past
  // the final instruction, is allowed).
  for (uint32_t i = 0; i < g_labelCount; ++i) {
    if (g_labels[i]->script == number && g_labels[i]->instruction > n) {
      Refuse(name);
      return nullptr;
    }
  }
  ScriptRecord& s = st->record;
  s.count = n;
  st->pair.tables[0] = st->handlers[0].data();
  st->pair.tables[1] = st->handlers[1].data();
  s.handlers = n ? &st->pair : nullptr;
  s.operands = st->operands.data();
  s.argCounts = st->argCounts.data();
  s.firstArgs = st->firstArgs.data();
  s.argData = st->data.data();
  s.lines = st->lines.data();
  s.argDataSize = static_cast<uint32_t>(dataSize);
  s.argRecordCount = static_cast<uint32_t>(records);
  s.argRecords = st->args.data();
  s.argSteps = st->argSteps.data();
  s.fileData = nullptr;
  if (!s_scriptStore) s_scriptStore = new std::vector<std::unique_ptr<ScriptStorage>>();
  s_scriptStore->push_back(std::move(st));
  return &s_scriptStore->back()->record;
}

namespace {

// Links constant label names of goto and call to their label indexes.
void PrelinkScript(ScriptStorage& st) {
  ScriptRecord* s = &st.record;
  if (s->count < 1) return;
  PrelinkMode mode;
  char name[EXPR_TEXT_SIZE];
  for (uint32_t i = 0; i < s->count; ++i) {
    uint8_t argc = s->argCounts[i];
    ArgRecord* first = s->firstArgs[i];
    uint8_t command = st.commands[i];
    if (command == 42 && argc >= 1) {
      g_exprError = 0;
      uint32_t len = EvalExprText(name, s->argData + first->offset, first->length);
      if (!g_exprError) {
        int32_t idx = FindLabel(name, static_cast<int32_t>(len));
        if (idx >= 0 && static_cast<uint32_t>(idx) < GOTO_PRELINKED) first->length = idx + GOTO_PRELINKED;
      }
    } else if (command == 43) {
      for (uint32_t k = 0; k < argc; ++k) {
        ArgRecord& a = first[k];
        if (a.id != 0) continue;
        a.exprType = 0;
        a.op = 0;
        g_exprError = 0;
        uint32_t len = EvalExprText(name, s->argData + a.offset, a.length);
        if (g_exprError) continue;
        int32_t idx = FindLabel(name, static_cast<int32_t>(len));
        // The index is kept in 16 bits; a larger one stays unlinked and is
        // looked up by name when the call runs.
        if (idx > 0 && idx <= 0xFFFF) {
          a.exprType = static_cast<uint8_t>(idx);
          a.op = static_cast<uint8_t>(idx >> 8);
        }
      }
    }
  }
}

// Pre-decodes the instructions whose command has a planner (after the
// pre-link, so that a plan sees the records as they will run).
void PlanScript(ScriptStorage& st) {
  ScriptRecord& s = st.record;
  st.plans.assign(s.count, InstrPlan{});
  for (uint32_t i = 0; i < s.count; ++i) {
    const uint8_t command = st.commands[i];
    const CommandPlanner planner = CommandPlannerTable[command];
    if (!planner || st.handlers[1][i] != CommandHandlerTable[command]) continue;
    if (!planner(s, i, &st.plans[i])) st.plans[i] = InstrPlan{};
  }
  s.plans = s.count ? st.plans.data() : nullptr;
}

}  // namespace

int32_t LoadScriptFile(uint16_t number) {
  if (number >= g_scriptCount || !g_scripts) return 0;
  if (g_scripts[number]) return g_scripts[number]->failed ? 0 : 1;
  std::vector<uint8_t> file;
  ScriptRecord* s = nullptr;
  if (ReadCompiled(CompiledScriptName(number), 0, file)) s = ParseScriptFile(number, file);
  if (!s) {
    // Remember the failure: the slot never counts as loaded.
    auto st = std::make_unique<ScriptStorage>();
    st->record.failed = 1;
    if (!s_scriptStore) s_scriptStore = new std::vector<std::unique_ptr<ScriptStorage>>();
    s_scriptStore->push_back(std::move(st));
    g_scripts[number] = &s_scriptStore->back()->record;
    return 0;
  }
  g_scripts[number] = s;
  PrelinkScript(*s_scriptStore->back());
  PlanScript(*s_scriptStore->back());
  InitVariablesFromDefs(number);
  return 1;
}

void CopyScriptTables(TaskRecord* task, const ScriptRecord* script) {
  task->handlers = script->handlers;
  task->operands = script->operands;
  task->argCounts = script->argCounts;
  task->firstArgs = script->firstArgs;
  task->argData = script->argData;
  task->lines = script->lines;
  task->instructionCount = script->count;
  task->argRecords = script->argRecords;
  task->argSteps = script->argSteps;
  task->plans = script->plans;
}

// ----------------------------------------------------------- start-up ----

int32_t StartSystemTask() {
  if (LoadErrorTexts() != 0) return -1;
  if (LoadCommandTable() != 0) return -1;
  if (LoadVariableTable() != 0) return -1;
  if (LoadScriptList() != 0) return -1;
  if (LoadVariableDefs() != 0) return -1;
  if (InitVariablesFromDefs(-1) != 0) return -1;
  if (LoadLabels() != 0) return -1;
  static const char kStart[] = "SYSTEM_START";
  int32_t label = FindLabel(kStart, static_cast<int32_t>(sizeof kStart - 1));
  if (label < 0) {
    // Without it the root task has nowhere to start.
    ReportErrorF(ERR_LABEL_NOT_FOUND, 1, kStart);
    return -1;
  }
  TreeNode* node = g_taskRoot ? FindTreeNode(g_taskRoot, "SYSTEM", 0) : nullptr;
  if (!node || !node->data) return -1;
  auto* task = static_cast<TaskRecord*>(node->data);
  const LabelRecord* l = g_labels[label];
  task->script = l->script;
  if (!LoadScriptFile(l->script)) {
    // A refused file has been reported; a missing one is reported here,
    // since the root task cannot run without it.
    if (!g_quit.load()) ReportErrorF(ERR_FILE_MISSING, 1, CompiledScriptName(l->script));
    return -1;
  }
  CopyScriptTables(task, g_scripts[l->script]);
  task->instructionIndex = l->instruction;
  task->blockDepth = static_cast<int8_t>(l->blockDepth);
  task->loopDepth = static_cast<int8_t>(l->loopDepth);
  return 0;
}

void FreeCompiledData() {
  g_boundAssignRecords = nullptr;
  FreeCommands();
  FreeList();
  FreeLabels();
  FreeVarDefs();
  g_kttValue = 0;
}
