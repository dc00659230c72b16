// The argument binder: evaluates the arguments of the running instruction as
// the command's definitions say (number, text or raw), stores them in the
// engine-wide BoundArgs tables, and checks each number against its range
// kind. Handlers then look their arguments up by argument id.
#pragma once

#include <cstdint>
#include <cstring>

#include "script/task.h"

// Positions are 1 to the instruction's argument count (a u8).
constexpr uint32_t BOUND_ARG_POSITIONS = 256;
constexpr uint32_t BOUND_TEXT_SIZE = 4096;

// Argument kinds (how the binder takes an argument).
enum : uint8_t {
  ARG_KIND_NUMBER = 0,
  ARG_KIND_TEXT = 1,
  ARG_KIND_RAW = 2,
};

struct BoundArgs {
  uint32_t id[BOUND_ARG_POSITIONS];
  uint32_t type[BOUND_ARG_POSITIONS];
  uint32_t length[BOUND_ARG_POSITIONS];
  uint32_t offset[BOUND_ARG_POSITIONS];
  uint32_t op[BOUND_ARG_POSITIONS];
  int64_t value[BOUND_ARG_POSITIONS];
  uint32_t targetVar[BOUND_ARG_POSITIONS];
  int64_t targetElement[BOUND_ARG_POSITIONS];
  uint8_t targetFlag[BOUND_ARG_POSITIONS];
  const uint8_t* raw[BOUND_ARG_POSITIONS];
  // BOUND_TEXT_SIZE bytes per position, allocated on first use and kept.
  char* text[BOUND_ARG_POSITIONS];
  // Argument id -> position, 0 when the instruction does not give it.
  uint8_t idMap[ARG_ID_COUNT];
};

// Valid until the next binding: a handler copies what it needs before it
// evaluates or binds anything else.
extern BoundArgs g_boundArgs;
extern uint32_t g_argCount;
// The assignment records its two argument records in positions 0 and 1
// (id, type, length, offset, operator, raw). It notes which records it put
// there, and skips the stores while the positions still hold them; every
// other writer of those fields clears the note (the binder, the else-if
// command, loading or freeing scripts).
extern const ArgRecord* g_boundAssignRecords;
// The label name whose text a planned call last copied into bound position
// 1 (BindPlannedRecords skips the copy while it is still there); the binder
// and freeing the labels clear it.
extern const char* g_boundCallLabel;

// Clears the id map with six 16-byte stores and one of 4 bytes: the
// compiler's memset of these 100 bytes (and, inlined into a larger handler,
// a plain copy of zeros) is a string store whose start-up costs more than
// the binding of a short call.
inline void ClearIdMap() {
  static_assert(ARG_ID_COUNT == 6 * 16 + 4);
  using Bytes16 [[gnu::vector_size(16)]] = uint8_t;
  const Bytes16 zero16 = {};
  const uint32_t zero4 = 0;
  uint8_t* map = g_boundArgs.idMap;
  memcpy(map, &zero16, 16);
  memcpy(map + 16, &zero16, 16);
  memcpy(map + 32, &zero16, 16);
  memcpy(map + 48, &zero16, 16);
  memcpy(map + 64, &zero16, 16);
  memcpy(map + 80, &zero16, 16);
  memcpy(map + 96, &zero4, 4);
}

// Copies an argument record's id, type, operator, length and offset into
// bound position p.
inline void StoreBoundRecord(uint32_t p, const ArgRecord& r) {
  g_boundArgs.id[p] = r.id;
  g_boundArgs.type[p] = r.exprType;
  g_boundArgs.op[p] = r.op;
  g_boundArgs.length[p] = r.length;
  g_boundArgs.offset[p] = r.offset;
}

// The position of argument `id` in the last binding, 0 when absent.
inline uint32_t ArgPosition(uint32_t id) { return id < ARG_ID_COUNT ? g_boundArgs.idMap[id] : 0; }

// One command's definitions as the binder reads them (from ktc.kbc).
struct CommandArgDefs {
  const char* name;             // the command's name (for messages)
  uint32_t argCount;            // ids 0 .. argCount - 1 are defined
  const char* const* argNames;  // per id
  const uint8_t* kinds;         // per id: ARG_KIND_*
  const uint8_t* ranges;        // per id: range kind 0 to 28 (29 and above: none)
};
// The command-definition loader stores each command's definitions here; a
// command without them binds no argument.
void SetCommandArgDefs(uint32_t command, const CommandArgDefs& defs);
// The definitions as stored (a command without them has null kinds).
extern CommandArgDefs g_commandArgDefs[COMMAND_COUNT];
// True while the command's stored definitions are these (a plan runs only
// while the definitions it was made against are installed).
inline bool CommandArgDefsAre(uint32_t command, const uint8_t* kinds, const uint8_t* ranges) {
  return command < COMMAND_COUNT && kinds && g_commandArgDefs[command].kinds == kinds &&
         g_commandArgDefs[command].ranges == ranges;
}
const CommandArgDefs& GetCommandArgDefs(uint32_t command);
void ClearCommandArgDefs();

// Per-command error switches, all 1 at start-up; command 14 sets them.
extern uint8_t g_commandErrorChecks[128];

// Where the binder takes the logical size of window 0 (range kinds 26 and
// 27). The window records fill it; the default 0 x 0 checks nothing.
extern void (*g_binderWindowSize)(int32_t* width, int32_t* height);

// Binds the instruction at g_pc of g_currentTask with command `command`'s
// definitions: 0, or -1 after a reported error.
int32_t BindCommandArgs(uint8_t command);
// The same, except that text arguments are always evaluated as type 3 (the
// call's label argument keeps the pre-linked label index in its type and
// operator bytes).
int32_t BindCallArgs(uint8_t command);
// The binding itself, over explicit argument records.
int32_t BindArgRecords(uint8_t command, const ArgRecord* records, uint32_t count, const uint8_t* data, bool call);

// The binding of records a planner has checked against the command's
// definitions: every record is a number argument without a range, except,
// when `label` is not null, the first, which is a call's label literal
// linked to the label of that name (`labelLength` bytes). Stores exactly
// what BindCallArgs and BindCommandArgs store for such records. 0, or -1
// after a reported error.
int32_t BindPlannedRecords(const ArgRecord* records, uint32_t count, const uint8_t* data,
                           const ExprStep* const* steps, const char* label, uint32_t labelLength);

// Checks a value against a range kind; 0 or the error number.
uint32_t CheckArgRange(uint32_t kind, int64_t value);
