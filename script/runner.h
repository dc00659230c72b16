// The task runner: the command table, the per-frame passes over the task
// tree, waits, the suspend gate and the compensation of the script timers.
#pragma once

#include <atomic>
#include <cstdint>

struct TaskRecord;
struct TreeNode;

// A command handler: 0 goes on with the next instruction, non-zero ends the
// task's turn (a wait, a yield or a reported error).
using CommandHandler = int32_t (*)();

// Handlers by command number 0 to 120; every slot not taken by a command is
// `CmdUndefined`. Filled by `InstallCommandHandlers` before any script loads.
extern CommandHandler CommandHandlerTable[121];
void InstallCommandHandlers();
// Replaces one slot (commands whose handlers live elsewhere register here).
void SetCommandHandler(uint32_t number, CommandHandler handler);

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
extern uint8_t g_runInBackground;         // 1: scripts run while inactive
extern uint32_t g_suspendStart;

// The four script timers (index 0..3 = timer 1..4): a timer reads as
// (now while running, else its hold start) - its held-time total.
constexpr uint32_t SCRIPT_TIMER_COUNT = 4;
extern uint8_t g_timerRunning[SCRIPT_TIMER_COUNT];
extern uint32_t g_timerHoldStart[SCRIPT_TIMER_COUNT];
extern uint32_t g_timerHeldMs[SCRIPT_TIMER_COUNT];

int32_t CmdNoOp();
int32_t CmdUndefined();
// The handler in slot array 0 of every script: runs while suspended.
int32_t SuspendGateStep();
