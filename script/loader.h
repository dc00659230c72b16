// The compiled data of a game: command definitions, the variable table, the
// script list, variable definitions and labels (loaded once at start-up),
// and the compiled scripts (loaded on first use, unscrambled, checked and
// pre-linked to their labels).
//
// Every count, size, offset, index and id read from these files is checked
// before it sizes or indexes anything; a file that fails a check is refused
// with error 104010 (fatal) naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "script/task.h"

constexpr uint32_t ERRNO_TEXT_COUNT = 37;
// The data version ktt.kbc must carry.
constexpr uint32_t COMPILED_DATA_VERSION = 555;

// Command definitions, indexed by command number 0 .. g_commandCount - 1
// (always at least COMMAND_COUNT: missing definitions are empty). Each
// command's argument tables have max(its argument count, ARG_ID_COUNT)
// entries, so any id 0 to 99 may index them; ids the definition does not
// name have an empty name, kind 0 and range 0.
extern uint32_t g_commandCount;
extern const char** g_commandNames;
extern const char*** g_commandArgNames;
extern uint8_t** g_commandArgKinds;
extern uint8_t** g_commandArgRanges;
extern uint8_t* g_commandArgCounts;  // arguments the definition gives
extern const char* g_errnoTexts[ERRNO_TEXT_COUNT];

// The value ktt.kbc stores at offset 12 (built-in 124 reads it).
extern uint32_t g_kttValue;

// The script list and the loaded scripts (null until loaded).
extern uint32_t g_scriptCount;
extern char** g_scriptNames;     // by script number
extern uint32_t* g_scriptInfo;   // by list position
extern ScriptRecord** g_scripts; // by script number

// Labels, sorted by key; g_labelBuckets[b] is the first label whose key's
// top byte is b or more.
extern uint32_t g_labelCount;
extern uint32_t g_labelBuckets[256];
extern LabelRecord** g_labels;

// The whole start-up sequence: error texts, command definitions, variable
// table, script list, variable definitions, global variables, labels, then
// task "SYSTEM" at label SYSTEM_START. 0 on success.
int32_t StartSystemTask();

int32_t LoadCommandTable();
int32_t LoadVariableTable();
int32_t LoadScriptList();
int32_t LoadVariableDefs();
int32_t LoadLabels();
int32_t AllocScriptTable();

// The same loaders over a buffer already read (tests and the fuzzer). The
// name is the file's name for error reports.
int32_t ParseCommandTable(std::span<const uint8_t> file);
int32_t ParseVariableTable(std::span<const uint8_t> file);
int32_t ParseScriptList(std::span<const uint8_t> file);
int32_t ParseVariableDefs(std::span<const uint8_t> file);
int32_t ParseLabels(std::span<const uint8_t> file);
// Checks, unscrambles and builds script `number` from a file buffer into a
// new record (no pre-linking, no variables). Returns null after reporting
// 104010 when the file is refused.
ScriptRecord* ParseScriptFile(uint16_t number, std::span<const uint8_t> file);

// 1 when script `number` is loaded (now or earlier), 0 when its file could
// not be read or was refused (then it stays refused for the run).
int32_t LoadScriptFile(uint16_t number);
// The label's index, or -1. `name` is NUL-terminated, `length` its length.
int32_t FindLabel(const char* name, int32_t length);
// -1 creates the global variables, a script number that script's locals.
int32_t InitVariablesFromDefs(int32_t scope);

// Releases every table and loaded script (tests load several games in one
// process).
void FreeCompiledData();
