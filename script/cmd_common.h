// Helpers shared by the flow-control and task command handlers: access to
// the bound arguments by id, the running instruction's records, command
// names for error texts, and frame allocation.
#pragma once

#include <cstdint>

#include "script/binder.h"
#include "script/task.h"

inline bool ArgGiven(uint32_t id) { return ArgPosition(id) != 0; }
// The number of argument `id`, or `absent` when not given.
int64_t ArgInt(uint32_t id, int64_t absent);
// The text of argument `id` (a text argument), or "" when not given.
const char* ArgText(uint32_t id);
// A raw argument evaluated with the double evaluator of type 2.
double ArgRawDouble(uint32_t id);

// The command's name from the command definitions, or "".
const char* CommandName(uint32_t number);

// A compiled instruction the engine cannot run as it stands (too few
// records, parameter counts above 16): reported as an undefined command.
int32_t ReportBadInstruction();

// The frames of a stack at depth k, allocated zero-filled on first use.
// Null after reporting 100010 or for k outside the stack.
BlockFrame* TaskBlockFrame(TaskRecord* task, int32_t k);
LoopFrame* TaskLoopFrame(TaskRecord* task, int32_t k);
CallFrame* TaskCallFrame(TaskRecord* task, int32_t k);

// Records of the instruction being executed (`g_pc` of the running task).
uint32_t CurrentArgCount();
const ArgRecord* CurrentArgs();

// Moves control of a task into another script file: loads it and copies its
// tables. Returns false when the file could not be loaded (the task then has
// no instructions, which the runner reports when it runs).
bool SwitchTaskScript(TaskRecord* task, uint16_t script);
