#include "script/runner.h"

#include "engine/errors.h"

CommandHandler CommandHandlerTable[121];

TaskRecord* g_currentTask = nullptr;
TreeNode* g_currentTaskNode = nullptr;
uint32_t g_pc = 0;
uint64_t g_scriptPassCounter = 0;
uint64_t g_rerunTasks = 0;
uint64_t g_resumeTaskZ = 0;
uint8_t g_taskYield = 0;

std::atomic<uint8_t> g_suspended{0};
uint8_t g_runInBackground = 1;
uint32_t g_suspendStart = 0;

uint8_t g_timerRunning[SCRIPT_TIMER_COUNT] = {1, 1, 1, 1};
uint32_t g_timerHoldStart[SCRIPT_TIMER_COUNT];
uint32_t g_timerHeldMs[SCRIPT_TIMER_COUNT];

int32_t CmdNoOp() { return 0; }

int32_t CmdUndefined() {
  ReportScriptError(900050, 1);
  return -1;
}

int32_t SuspendGateStep() {
  // Replaced by the real gate together with the task runner.
  return CmdUndefined();
}

void SetCommandHandler(uint32_t number, CommandHandler handler) {
  if (number < 121) CommandHandlerTable[number] = handler ? handler : CmdUndefined;
}

void InstallCommandHandlers() {
  for (CommandHandler& h : CommandHandlerTable) h = CmdUndefined;
  for (uint32_t n : {0u, 9u, 77u, 80u, 82u, 83u, 84u}) CommandHandlerTable[n] = CmdNoOp;
}
