// The records the script interpreter runs: compiled instructions and their
// argument records, loaded scripts with their per-instruction tables, labels,
// and the per-task state with its block, call and loop stacks.
#pragma once

#include <cstdint>

// Command numbers 0 to 120 index the handler table.
constexpr uint32_t COMMAND_COUNT = 121;
// Argument ids 0 to 99.
constexpr uint32_t ARG_ID_COUNT = 100;
// Each task keeps at most this many frames per stack (63 open at once).
constexpr uint32_t TASK_STACK_FRAMES = 64;
// Parameters and results are numbered 1 to 16; entry 0 stays empty.
constexpr uint32_t TASK_PARAM_SLOTS = 17;
// A pre-linked goto keeps the label index in its first record's length,
// marked by this bit.
constexpr uint32_t GOTO_PRELINKED = 0x10000000u;

struct ExprStep;

// A command handler: 0 goes on with the next instruction, non-zero ends the
// task's turn.
using CommandHandler = int32_t (*)();

// One compiled instruction as stored in a script file (4 bytes).
struct Instruction {
  uint8_t command;   // 0 to 120
  uint8_t argCount;  // number of ArgRecords
  uint16_t operand;  // command-specific; call and return pack parameter counts
};
static_assert(sizeof(Instruction) == 4);

// One compiled argument (12 bytes). The records of instruction k follow
// those of instruction k - 1.
struct ArgRecord {
  uint8_t id;        // 0 to 99: position in the command's definition
  uint8_t reserved;  // not read
  uint8_t exprType;  // 1 to 4: which evaluator runs the expression
  uint8_t op;        // 0 '=', 1 '+', 2 '-', 3 '*', 4 '/' (0 to 8 for assignment)
  uint32_t length;   // expression length (a jump target for flow commands)
  uint32_t offset;   // offset of the expression in the argument data
};
static_assert(sizeof(ArgRecord) == 12);

// The pre-decoded form of one instruction, built when its script loads for
// the commands that have a planner (every other instruction's plan stays
// zero); the command's handler runs it. Only what cannot change while the
// script runs is kept: compiled steps, label and variable numbers, never
// element storage.
// What a plan found about one operand of an assignment's short forms at the
// plan's generation (script/variables.h): PLAN_OPERAND_CONST a
// literal; PLAN_OPERAND_USER element 0 of a user integer variable with
// storage (`source`); PLAN_OPERAND_LOOP the loop counter while built-in 48
// is an integer with an element; PLAN_OPERAND_ELEMENT an element of a
// one-dimensional user integer array (`source`, `limit` elements read in
// place) by a subscript the plan's `subscript` operand describes;
// PLAN_OPERAND_NONE anything else (the steps run as they are).
struct PlanOperand {
  const int64_t* source;
  uint32_t limit;
  uint8_t kind;
  uint8_t binary;  // 1: the operand's form applies a binary step to a literal
  uint8_t which;   // PARAM: 0 parameters, 1 results, 2 the task's own
};
constexpr uint8_t PLAN_OPERAND_NONE = 0;
constexpr uint8_t PLAN_OPERAND_CONST = 1;
constexpr uint8_t PLAN_OPERAND_USER = 2;
constexpr uint8_t PLAN_OPERAND_LOOP = 3;
constexpr uint8_t PLAN_OPERAND_ELEMENT = 4;
// A parameter or result built-in with a literal subscript (`limit` 1: the
// element is read, 0: it reads as 0), while that built-in is a
// one-dimensional integer the subscript lies inside; `which` as
// TaskParamInt takes it.
constexpr uint8_t PLAN_OPERAND_PARAM = 5;

// What one integer expression of a planned call, return or if is, as the
// peek of its short form finds it at the plan's generation:
// PEEK_CONST a literal; PEEK_PARAM a parameter or result built-in with a
// literal subscript, while that built-in is a one-dimensional integer the
// subscript lies inside, with or without a literal operand; PEEK_NONE
// anything else. The step fields the value needs are copied in, so that
// the value is worked out from this record alone.
struct PeekOperand {
  // CONST: the literal. PARAM: what `apply` adds or tests against (ADD: the
  // addend, a subtraction's literal negated; RANGE: the low end), or the
  // literal operand of `code` (STEP).
  int64_t operand;
  uint64_t span;  // RANGE: the high end minus the low end
  uint8_t kind;
  uint8_t from;   // PARAM: PEEK_FROM_*
  uint8_t index;  // PARAM: the subscript (below TASK_PARAM_SLOTS unless from NONE)
  uint8_t apply;  // PARAM: PEEK_APPLY_*
  uint8_t code;   // STEP: the binary step on the value and `operand`
  // PEEK_WAY_*: the commonest kinds, from and apply together, so that the
  // runner takes a literal, a read parameter or result, or either plus a
  // literal with one branch.
  uint8_t way;
};
constexpr uint8_t PEEK_NONE = 0;
constexpr uint8_t PEEK_CONST = 1;
constexpr uint8_t PEEK_PARAM = 2;
// Where a PEEK_PARAM value is read: the running call's parameters, the
// results of the last call that returned, the task's own parameters, or
// nowhere (an element outside the parameter slots or the variable reads
// as 0).
constexpr uint8_t PEEK_FROM_PARAMS = 0;
constexpr uint8_t PEEK_FROM_RESULTS = 1;
constexpr uint8_t PEEK_FROM_TASK = 2;
constexpr uint8_t PEEK_FROM_NONE = 3;
// What a PEEK_PARAM applies to the value read: nothing; a wrapping
// addition; a comparison with a literal, as "the value lies in [operand,
// operand + span]" (RANGE) or outside it (RANGE_NOT); any other binary
// step.
constexpr uint8_t PEEK_APPLY_NONE = 0;
constexpr uint8_t PEEK_APPLY_ADD = 1;
constexpr uint8_t PEEK_APPLY_RANGE = 2;
constexpr uint8_t PEEK_APPLY_RANGE_NOT = 3;
constexpr uint8_t PEEK_APPLY_STEP = 4;
// PEEK_WAY_CONST: the literal `operand`; PEEK_WAY_PARAMS_ADD and
// PEEK_WAY_RESULTS_ADD: the parameter or result `index` plus `operand`
// (0 without a literal operand); PEEK_WAY_PARAMS_RANGE and
// PEEK_WAY_PARAMS_RANGE_NOT: parameter `index` compared with a literal
// (a condition's commonest form); PEEK_WAY_OTHER: from `from` by `apply`.
constexpr uint8_t PEEK_WAY_OTHER = 0;
constexpr uint8_t PEEK_WAY_CONST = 1;
constexpr uint8_t PEEK_WAY_PARAMS_ADD = 2;
constexpr uint8_t PEEK_WAY_RESULTS_ADD = 3;
constexpr uint8_t PEEK_WAY_PARAMS_RANGE = 4;
constexpr uint8_t PEEK_WAY_PARAMS_RANGE_NOT = 5;
// The most records a peeked call or return takes.
constexpr uint32_t PLAN_PEEK_RECORDS = 8;

struct InstrPlan {
  // Assignment: the target's and the value's steps. If: the condition's.
  const ExprStep* steps[2];
  // Assignment: the variable of a planned target (0: none), which
  // `target` says how it is named.
  uint32_t var;
  uint8_t op;  // assignment operator 0 to 8
  // Assignment: PLAN_TARGET_VAR, a user variable named without subscripts
  // or sigil; PLAN_TARGET_PARAM, a call parameter (built-in 53) with a
  // literal subscript; PLAN_TARGET_ELEMENT, an element of a user array by
  // one short subscript (a literal, a value, a value with a literal operand).
  uint8_t target;
  // Call and return: PLAN_CALL or PLAN_RETURN when every record binds as a
  // number without a range (a call's first record being its linked label
  // literal) and only integer parameters are passed; 0 otherwise. If:
  // PLAN_IF when its condition has steps and an integer type.
  uint8_t flow;
  uint8_t ints;        // integer parameters or results passed (0 to 16)
  uint16_t label;      // call: the linked label index
  // If: where a false condition goes (the else, or else the block end) and
  // the block end, from its records (jump targets the loader checked).
  uint32_t ifFalse;
  uint32_t ifEnd;
  uint32_t labelLength;   // call: its name's length
  const char* labelName;  // call: its name (the label record's own buffer)
  // Position in the binding of parameter or result i (0: not given).
  uint8_t paramPos[TASK_PARAM_SLOTS];
  // The command's definitions the plan was made against; the plan runs
  // only while they are still the installed ones.
  const uint8_t* defKinds;
  const uint8_t* defRanges;
  // Call and return: the instruction's records (the assignment's too),
  // their count and their compiled steps (null: none), as the script's
  // tables hold them; when
  // `stepsReady` is 1 every number record has steps of an integer type
  // (1 or 3), so the binding runs the steps without asking per record.
  const ArgRecord* records;
  const ExprStep* const* recordSteps;
  uint8_t count;
  uint8_t stepsReady;
  // Assignment: what the plan found about its variables, valid while the
  // plan generation is still `planGen` (0: never looked): the target's
  // integer storage (`slot`, null when the target does not qualify) and the
  // elements it can be written in place (`slotLimit`), and the value's
  // operand and a subscript's operand (the target's, or else the value's).
  // Looked at again whenever the generation has moved.
  mutable uint64_t planGen;
  mutable int64_t* slot;
  mutable uint32_t slotLimit;
  mutable PlanOperand value;
  mutable PlanOperand subscript;
  // Which cached way runs the assignment (PLAN_FAST_*), as the cache found
  // its target and value.
  mutable uint8_t fast;
  // PLAN_FAST_PARAM: the parameter written (TASK_PARAM_SLOTS: none, the
  // subscript lies past the slots) and the value, peeked.
  mutable uint8_t paramElement;
  mutable PeekOperand paramValue;
  // Call, return and if: the peeked records' expressions at `planGen`
  // (the if's condition in peek[0]); `peekable` 1 when every one of them
  // is a PEEK_CONST or PEEK_PARAM.
  mutable uint8_t peekable;
  // Call and return, while `peekable`: 1 when every parameter or result i
  // passed is given by the i-th record (after a call's label), so that
  // each is read from the peeks in order.
  mutable uint8_t peekInOrder;
  mutable PeekOperand peek[PLAN_PEEK_RECORDS];
  // `planGen` while `peekable` is 1, else 0 (no generation): one compare
  // tells the runner that the peeked ways hold. A call's label as the look
  // found it (its instruction and script).
  mutable uint64_t peekGen;
  mutable uint32_t labelInstruction;
  mutable uint16_t labelScript;
};
constexpr uint8_t PLAN_FAST_NONE = 0;     // the planned ways look at the records
constexpr uint8_t PLAN_FAST_VAR = 1;      // a user variable, a value the cache covers
constexpr uint8_t PLAN_FAST_ELEMENT = 2;  // an array element, subscript and value covered
constexpr uint8_t PLAN_FAST_PARAM = 3;    // a call parameter, a peeked value
constexpr uint8_t PLAN_FAST_VAR_LOOP = 4; // a user variable, the loop counter alone
constexpr uint8_t PLAN_TARGET_VAR = 0;
constexpr uint8_t PLAN_TARGET_PARAM = 1;
constexpr uint8_t PLAN_TARGET_ELEMENT = 2;
constexpr uint8_t PLAN_CALL = 1;
constexpr uint8_t PLAN_RETURN = 2;
constexpr uint8_t PLAN_IF = 3;

// Array 0 holds SuspendGateStep in every slot; array 1 the handler of each
// instruction's command. The runner picks array 1 unless the engine is
// suspended with background running off.
struct HandlerTablePair {
  CommandHandler* tables[2];
};

// One loaded script file. Allocated when the script is first loaded and kept
// for the run; the tables never change afterwards except through pre-linking
// at load time.
struct ScriptRecord {
  uint32_t count;               // instructions
  HandlerTablePair* handlers;   // null while count is 0
  uint16_t* operands;           // per instruction
  uint8_t* argCounts;           // per instruction
  ArgRecord** firstArgs;        // per instruction: its first ArgRecord
  uint8_t* argData;             // the argument data section
  uint32_t* lines;              // per instruction: its source line
  uint32_t argDataSize;         // bytes of argData (every record lies inside)
  uint32_t argRecordCount;      // records in the argument section
  ArgRecord* argRecords;        // the argument section (own aligned copy)
  // Per argument record: its expression's compiled steps, or null when it
  // has none (script/expr.h).
  const ExprStep* const* argSteps;
  // Per instruction: its pre-decoded form (null: none).
  const InstrPlan* plans;
  uint8_t* fileData;            // the loaded file, kept for the run
  uint8_t failed;               // 1 when the file could not be read or was refused
};

// One label of ktl.kbc.
struct LabelRecord {
  char* name;            // NUL-terminated, own buffer
  uint32_t key;          // MurmurHash2 of the name, all 32 bits
  uint32_t instruction;  // index of the instruction the label marks
  uint16_t script;       // script number of the file that holds it
  uint8_t blockDepth;    // conditional blocks open at the label
  uint8_t loopDepth;     // counted loops open at the label
};

// A conditional block opened at depth k.
struct BlockFrame {
  uint8_t loopDepth;  // the task's loop depth when the block opened
  uint32_t start;     // index of the block's opening instruction
  uint32_t end;       // index of its closing instruction; 0 after it closed
};

// A counted loop opened at depth k.
struct LoopFrame {
  uint8_t blockDepth;  // the task's block depth when the loop opened
  uint32_t start;      // index just after the opening instruction
  uint32_t end;        // index of the loop's closing instruction
  int64_t counter;     // pass number, 1 on the first pass
  int64_t count;       // passes; -1 means endless
};

// Counts of one kind of parameter or result with their given-flags
// (given[1] to given[16]; given[0] stays 0).
struct ParamCount {
  int8_t count;
  uint8_t given[TASK_PARAM_SLOTS];
};

// The call frame used at call depth k: the caller's state saved by the call
// made from depth k, the parameters of the subroutine running at depth k,
// and the results returned by the last call made from depth k.
struct CallFrame {
  uint8_t blockDepth;    // caller's block depth at the call
  uint8_t loopDepth;     // caller's loop depth at the call
  uint32_t returnIndex;  // instruction after the call
  uint16_t returnScript; // caller's script number
  uint32_t callLine;     // source line of the call instruction
  int64_t intParams[TASK_PARAM_SLOTS];
  double floatParams[TASK_PARAM_SLOTS];
  char* textParams[TASK_PARAM_SLOTS];  // heap texts owned by the frame
  int64_t intResults[TASK_PARAM_SLOTS];
  double floatResults[TASK_PARAM_SLOTS];
  char* textResults[TASK_PARAM_SLOTS];  // heap texts owned by the frame
  ParamCount intParamCount;
  ParamCount floatParamCount;
  ParamCount textParamCount;
  ParamCount intResultCount;
  ParamCount floatResultCount;
  ParamCount textResultCount;
};

// One script task, the data record of a task-tree node. Allocated zero-filled
// with the first frame of each stack and both run flags set.
struct TaskRecord {
  uint64_t turn;                 // pass counter at the task's last turn
  uint8_t systemFlag;            // 1 on the root task "SYSTEM"
  uint8_t textClearPending;      // clear the message text at the next turn
  uint32_t pageMarker[2];        // first two words of the last page-end record
  uint8_t runFlagA;              // the task runs only while both flags are set
  uint8_t runFlagB;
  uint32_t framesToWait;         // turns still to skip
  uint32_t wakeTime;             // timeGetTime before which it does not run; 0 none
  uint32_t instructionIndex;     // next instruction to run
  // The six tables of the current script, copied from its ScriptRecord,
  // and its instruction count (the runner never runs past it).
  HandlerTablePair* handlers;
  uint16_t* operands;
  uint8_t* argCounts;
  ArgRecord** firstArgs;
  uint8_t* argData;
  uint32_t* lines;
  uint32_t instructionCount;
  // The script's argument records and their compiled steps (null: none; the
  // expressions then run as byte code).
  const ArgRecord* argRecords;
  const ExprStep* const* argSteps;
  const InstrPlan* plans;        // per instruction (null: none)
  uint16_t script;               // the script file the task is in
  int8_t blockDepth;
  BlockFrame* blockFrames[TASK_STACK_FRAMES];
  int8_t callDepth;
  CallFrame* callFrames[TASK_STACK_FRAMES];
  int8_t loopDepth;
  LoopFrame* loopFrames[TASK_STACK_FRAMES];
  int64_t intParams[TASK_PARAM_SLOTS];
  double floatParams[TASK_PARAM_SLOTS];
  char* textParams[TASK_PARAM_SLOTS];  // heap texts owned by the record
};

// Copies a loaded script's tables into a task (whoever changes the task's
// script calls this after LoadScriptFile).
void CopyScriptTables(TaskRecord* task, const ScriptRecord* script);
