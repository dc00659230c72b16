// The task runner: the command table, the per-frame passes over the task
// tree, waits, the suspend gate and the compensation of the script timers.
#pragma once

#include <atomic>
#include <cstdint>

#include "script/task.h"

struct TreeNode;

// Handlers by command number 0 to 120; every slot not taken by a command is
// `CmdUndefined`. Start-up fills it from the list of command families
// (app/commands.h) before any script loads.
extern CommandHandler CommandHandlerTable[COMMAND_COUNT];
// Every slot undefined, except the commands that do nothing (0, 9, 77, 80,
// 82, 83, 84).
void ResetCommandTable();
// Replaces one slot; each command family stores its handlers through this.
// The slot then has no planner.
void SetCommandHandler(uint32_t number, CommandHandler handler);

// A planner pre-decodes one instruction of a loaded script into `plan` and
// returns true, or returns false when the instruction does not qualify.
// The loader runs the planner of each instruction's command once, after the
// pre-link, for the instructions whose slot holds the command's handler;
// that handler then runs the plan (`TaskRecord::plans`) when it finds one.
using CommandPlanner = bool (*)(const ScriptRecord& script, uint32_t index, InstrPlan* plan);
extern CommandPlanner CommandPlannerTable[COMMAND_COUNT];
// Replaces one slot with a handler and its planner.
void SetPlannedCommandHandler(uint32_t number, CommandHandler handler, CommandPlanner planner);

// Interpreter state of the running turn.
extern TaskRecord* g_currentTask;
extern TreeNode* g_currentTaskNode;
extern uint32_t g_pc;  // instruction being executed
extern uint64_t g_scriptPassCounter;
extern uint64_t g_rerunTasks;   // non-zero: run another pass this frame
extern uint64_t g_resumeTaskZ;  // on a re-run, skip tasks above this key
extern uint8_t g_taskYield;

// Suspension while the main window is inactive.
extern std::atomic<uint8_t> g_suspended;  // also read by the sound thread
extern std::atomic<uint8_t> g_runInBackground;       // 1: scripts run while inactive
extern uint32_t g_suspendStart;

// The four script timers (index 0..3 = timer 1..4): a timer reads as
// (now while running, else its hold start) - its held-time total.
constexpr uint32_t SCRIPT_TIMER_COUNT = 4;
extern uint8_t g_timerRunning[SCRIPT_TIMER_COUNT];
extern uint32_t g_timerHoldStart[SCRIPT_TIMER_COUNT];
extern uint32_t g_timerHeldMs[SCRIPT_TIMER_COUNT];
// Starts the four timers at the current time (start-up).
void StartScriptTimers();

// Until the window records exist, the main window's active state and the
// message pump come through these. `g_mainWindowActive` null: always
// active. `g_pumpWindowMessages` dispatches waiting messages and returns
// false when the main loop must stop (a quit message, or not running); null:
// nothing to dispatch.
extern bool (*g_mainWindowActive)();
extern bool (*g_pumpWindowMessages)();
// Clears the message text (the page-end command's pending clear); null
// until the message text exists.
extern void (*g_clearMessageText)();

// Debug escape (script debug mode): instructions run, and the screen
// corners the mouse visited (bits 1 top left, 2 bottom left, 4 top right,
// 8 bottom right), looked at every 1024 instructions.
extern uint64_t g_debugInstructionCount;
extern uint8_t g_debugCorners;
// Counts one instruction run; true when this one was looked at (the
// cursor taken, and the question asked once all four corners were seen).
bool DebugEscapeStep();

int32_t CmdNoOp();
int32_t CmdUndefined();
// The handler in slot array 0 of every script: runs while suspended.
int32_t SuspendGateStep();
void UpdateFocusSuspend();
void SuspendScriptClock();
void ResumeScriptClock();
void ApplyPendingTextClear(TaskRecord* task);

// One pass over the children of a task-tree node (the greatest order key
// first). Always 0.
int32_t RunScriptTasks(TreeNode* node);
// The task passes of one frame on `g_taskRoot`: passes repeat while a task
// asks for a re-run; a set quit flag stops them. Tasks ended during the
// frame are freed afterwards.
int32_t RunTaskPasses();

// The still-frame record: whether a frame's task passes did only what every
// following frame would repeat exactly while nothing outside changes. The
// record holds while every instruction run was a still one (a wait of one
// frame, if, else if, else, block end, goto, a command that does nothing),
// no value that moves by itself was read (`NoteMovingRead`: the clock, the
// timers, the frame and pass counters, key hold times, the cursor...), no
// pending text clear ran, and each task ended its turn waiting one frame.
// StartStillRecord clears it before a frame's passes; FrameTasksStill then
// also asks that every task stands where it stood after the previous
// frame's passes (same instruction, wait, depths), and keeps the positions
// for the next frame.
void StartStillRecord();
bool FrameTasksStill();
// Marks the running frame's passes as not still.
void NoteMovingRead();
// Built-in variable `number` gives a value that changes without any event
// (time, counters, hold times, memory, cursor, engine state).
bool BuiltinMovesByItself(uint32_t number);

// Ends a task: detaches its node from the task tree. A pass that has not
// reached it yet skips it; its records are freed after the frame's passes.
void EndTask(TreeNode* node);
// True when the node was ended and not yet freed.
bool IsTaskEnded(const TreeNode* node);
// Frees the records of every ended task now (no task may be running).
void ReleaseEndedTasks();
// Tasks ended and not yet freed.
uint32_t EndedTaskCount();
// Frees a task record with its frames and texts.
void FreeTaskRecord(TaskRecord* task);
// Frees a detached node (or a tree root), everything below it and their
// task records.
void FreeTaskSubtree(TreeNode* node);

// The script file name and the line of `g_pc` of the running task, for error
// reports. False when no task runs.
bool CurrentScriptLocation(const char** file, int32_t* line);
// The name of a script number from the script list, or "" when none.
const char* ScriptFileName(uint32_t script);
// The source line of instruction `index` of a task's script (0 when the
// script has no such instruction).
// Inline: every call records its line in the caller's frame.
inline uint32_t TaskLineAt(const TaskRecord* task, uint32_t index) {
  if (!task || !task->lines || index >= task->instructionCount) return 0;
  return task->lines[index];
}

// Installs the runner's hooks into the error reports and the built-in
// values (location, timers, call parameters, loop counter, task names).
void InstallRunnerHooks();

// The runner's loop-counter and integer-parameter hooks. The compiled
// expression steps compare the installed hooks with these and, while they
// are the ones installed, read the task's frames through the inline
// readers below instead of calling through the hook table.
int64_t RunnerLoopCounter();
int64_t RunnerParamInt(uint32_t which, uint32_t index);

// Counter of the task's innermost counted loop (built-in 48); 0 when no
// loop is open.
inline int64_t TaskLoopCounter(const TaskRecord* task) {
  if (!task || task->loopDepth <= 0 || task->loopDepth > static_cast<int32_t>(TASK_STACK_FRAMES)) return 0;
  const LoopFrame* f = task->loopFrames[task->loopDepth - 1];
  return f ? f->counter : 0;
}

// The call frame at the task's call depth, or null.
[[gnu::always_inline]] inline const CallFrame* TaskCurrentCallFrame(const TaskRecord* task) {
  if (!task || task->callDepth < 0 || task->callDepth >= static_cast<int32_t>(TASK_STACK_FRAMES)) return nullptr;
  return task->callFrames[task->callDepth];
}

// Integer parameter `index` (0 to 16) of the task: `which` 0 a parameter of
// the running call (0 past the count given), 1 a result of the last call
// that returned (0 past the count returned), 2 the task's own parameter.
[[gnu::always_inline]] inline int64_t TaskParamInt(const TaskRecord* task, uint32_t which, uint32_t index) {
  if (index >= TASK_PARAM_SLOTS) return 0;
  if (which == 2) return task ? task->intParams[index] : 0;
  const CallFrame* f = TaskCurrentCallFrame(task);
  if (!f) return 0;
  const ParamCount& c = which == 0 ? f->intParamCount : f->intResultCount;
  if (static_cast<int32_t>(index) > c.count) return 0;
  return which == 0 ? f->intParams[index] : f->intResults[index];
}

// The same, with the task's current call frame (TaskCurrentCallFrame: null
// when there is none) already found.
[[gnu::always_inline]] inline int64_t TaskParamIntIn(const TaskRecord* task, const CallFrame* f, uint32_t which,
                                                     uint32_t index) {
  if (index >= TASK_PARAM_SLOTS) return 0;
  if (which == 2) return task ? task->intParams[index] : 0;
  if (!f) return 0;
  const ParamCount& c = which == 0 ? f->intParamCount : f->intResultCount;
  if (static_cast<int32_t>(index) > c.count) return 0;
  return which == 0 ? f->intParams[index] : f->intResults[index];
}
