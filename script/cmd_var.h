// Variable and math commands: declarations, assignment (writable built-ins
// included), the math command with the random-number generator, projected
// positions, text and array utilities, and variable queries.
#pragma once

#include <cstdint>

// The random-number generator (MT19937). Start-up seeds it with the clock.
void SeedRandom(uint32_t seed);
uint32_t NextRandom();

// Where assignments to built-in variables change the state of other parts of
// the engine. Every entry starts as a no-op (key state: up) and is replaced
// by the part that owns the state.
struct BuiltinStoreHooks {
  // 15 script file-list count, 117-120 window requests (low byte), 132 menu
  // command, 145 last key, 146 last mouse button.
  void (*setEngineValue)(uint32_t number, int64_t value);
  // Key table, key 0 .. KEY_TABLE_SIZE - 1 (checked before the call).
  bool (*keyDown)(uint32_t key);
  void (*setKeyHoldCount)(uint32_t key, int64_t value);
  void (*setKeyPressCount)(uint32_t key, int64_t value);
};
extern BuiltinStoreHooks g_builtinStoreHooks;
void ResetBuiltinStoreHooks();

// Sets the hold count of a key as an assignment does: while the key is up
// only a negative value is kept, while it is down only a positive one;
// anything else stores 0. Keys outside the key table are ignored.
void SetKeyCounterVar(int64_t key, int64_t value);

// The projected position and scale of the systemvalues command.
struct ProjectedPosition {
  double x, y, sx, sy;
};
// Reads the integer array `intVar` and the double array `doubleVar`
// (elements beyond a variable's count read as 0).
ProjectedPosition ProjectPosition(uint32_t intVar, uint32_t doubleVar);

int32_t CmdDeclareFloat();   // 25
int32_t CmdDeclareInt();     // 50
int32_t CmdAssign();         // 53
int32_t CmdMath();           // 60
int32_t CmdSystemValues();   // 61
int32_t CmdDeclareString();  // 92
int32_t CmdVarUtil();        // 102
int32_t CmdVarInfo();        // 103

// Stores these handlers in the command table.
void InstallVarCommands();
