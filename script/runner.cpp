#include "script/runner.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "core/oom.h"
#include "core/settings.h"
#include "core/tree.h"
#include "platform/platform.h"
#include "script/assign_cached.h"
#include "script/cmd_flow.h"
#include "script/cmd_task.h"
#include "script/cmd_var.h"
#include "script/expr_steps.h"
#include "script/flow_cached.h"
#include "script/texts.h"

CommandHandler CommandHandlerTable[COMMAND_COUNT];
CommandPlanner CommandPlannerTable[COMMAND_COUNT];

TaskRecord* g_currentTask = nullptr;
TreeNode* g_currentTaskNode = nullptr;
uint32_t g_pc = 0;
uint64_t g_scriptPassCounter = 0;
uint64_t g_rerunTasks = 0;
uint64_t g_resumeTaskZ = 0;
uint8_t g_taskYield = 0;

std::atomic<uint8_t> g_suspended{0};
std::atomic<uint8_t> g_runInBackground{1};
uint32_t g_suspendStart = 0;

uint8_t g_timerRunning[SCRIPT_TIMER_COUNT] = {1, 1, 1, 1};
uint32_t g_timerHoldStart[SCRIPT_TIMER_COUNT];
uint32_t g_timerHeldMs[SCRIPT_TIMER_COUNT];

uint64_t g_debugInstructionCount = 0;
uint8_t g_debugCorners = 0;

bool (*g_mainWindowActive)() = nullptr;
bool (*g_pumpWindowMessages)() = nullptr;
void (*g_clearMessageText)() = nullptr;

namespace {

// Something this frame's passes did would not repeat the same way; and
// whether a pass over the task tree ran at all (a frame whose passes are
// stood in for says nothing about its tasks).
uint8_t s_frameMoved = 0;
uint8_t s_passRan = 0;

// Where each task stood after a frame's passes.
struct TaskStand {
  const TreeNode* node;
  uint32_t instructionIndex, framesToWait, wakeTime;
  uint16_t script;
  int8_t blockDepth, callDepth, loopDepth;
  bool operator==(const TaskStand&) const = default;
};
std::vector<TaskStand> s_stands, s_standsBefore;

void CollectStands(const TreeNode* node, std::vector<TaskStand>* out) {
  for (const TreeNode* c = node ? node->firstChild : nullptr; c; c = c->nextSibling) {
    const auto* t = static_cast<const TaskRecord*>(c->data);
    if (t) {
      out->push_back({c, t->instructionIndex, t->framesToWait, t->wakeTime, t->script, t->blockDepth, t->callDepth,
                      t->loopDepth});
    }
    CollectStands(c, out);
  }
}

// The handlers whose effect is only on the running task's position and
// wait, and which read only what the task's expressions name.
bool IsStillHandler(CommandHandler h) {
  return h == CmdIf || h == CmdElseIf || h == CmdElse || h == CmdBlockEnd || h == CmdGoto || h == CmdWait ||
         h == CmdNoOp;
}

// Tasks ended since the last release: detached from the tree but still
// allocated, because a pass may hold them in its child list and the running
// task may be one of them.
std::vector<TreeNode*> s_endedTasks;

// The handler table the task's next instruction is taken from (null: the
// task has no script).
const CommandHandler* HandlerTableNow(const TaskRecord* task) {
  if (!task->handlers) return nullptr;
  const bool running = g_runInBackground || g_suspended.load() == 0;
  return task->handlers->tables[running ? 1 : 0];
}

// The plans the runner may run in place, or null: the task's script's own
// (each plan then describes the instruction at its index in the task's
// tables, whose lines are there) while the globals the cached ways look at
// hold. In-place ways change none of it, so the runner looks again only
// after a handler's call.
const InstrPlan* PlansInPlace(const TaskRecord* task) {
  if (!task->plans || !task->firstArgs || !task->argCounts || !task->lines || !CachedGlobalsHold()) return nullptr;
  const ScriptRecord* s = g_scripts && task->script < g_scriptCount ? g_scripts[task->script] : nullptr;
  if (!s || s->plans != task->plans || s->firstArgs != task->firstArgs || s->argCounts != task->argCounts ||
      s->lines != task->lines || s->count != task->instructionCount)
    return nullptr;
  return task->plans;
}

// Runs the task's instructions until a handler yields or the quit flag is
// set. The quit flag is looked at before every instruction but one that
// follows an assignment or a block end run in place (neither jumps, so a
// run of them ends with the script; a signal must stop an endless loop).
// The handler table, the instruction count and the plans are taken again
// after every handler's call (a handler may suspend the engine, switch the
// task to another script or change what the cached ways rely on); the ways
// that run in place call nothing and switch no script. An assignment,
// call, return, if, else, block end or loop end whose cached way holds
// runs here in place of its handler's call (what the handler would run
// first).
//
// The task's next instruction is kept in `pc` while the ways run in place
// (their jumps write it there, not through the task's record, which the
// next instruction would have to read back); it is written to the task
// before anything outside the runner may read it: a handler's call, a
// look of the debug escape, the end of the turn.
//
// With the debug escape on (kDebug: the script debug mode, which the
// project configuration sets before any script runs), every instruction
// is counted as it ends, run in place or by its handler, and the escape
// looks at the cursor after every 1024th; after a look (which may have
// asked its question) the runner takes its tables again as after a
// handler's call.
//
// The still-frame record looks at the first kStillLookBudget instructions of
// a turn (kLook): a turn that runs more is not still, and runs on without
// the look, so long computations pay nothing for it.
constexpr uint32_t kStillLookBudget = 256;

template <bool kLook, bool kDebug>
void RunTaskInstructionsAs(TaskRecord* task) {
  g_taskYield = 0;
  [[maybe_unused]] uint32_t budget = kStillLookBudget;
  const CommandHandler* table = HandlerTableNow(task);
  uint32_t count = table ? task->instructionCount : 0;
  const InstrPlan* plans = PlansInPlace(task);
  uint32_t pc = task->instructionIndex;
  // kDebug: how many more instructions end before the escape's next look,
  // counted down here for the instructions run in place (no store each);
  // the count is written when a handler runs, at a look and at the end,
  // with what the countdown moved since it was last written.
  [[maybe_unused]] uint32_t untilLook = 0, untilLookWritten = 0;
  [[maybe_unused]] auto WriteCount = [&] {
    g_debugInstructionCount += untilLookWritten - untilLook;
    untilLookWritten = untilLook;
  };
  [[maybe_unused]] auto NextLook = [&] {
    untilLook = untilLookWritten = 1024 - static_cast<uint32_t>(g_debugInstructionCount % 1024);
  };
  if constexpr (kDebug) NextLook();
  // kDebug: an instruction run in place ends as a handler's call does; at
  // a look (true) the runner takes its tables again, and looks at the quit
  // flag before the next instruction.
  [[maybe_unused]] auto CountInPlace = [&] {
    if (--untilLook != 0) [[likely]]
      return false;
    ++untilLook;  // the look's own step counts this instruction
    WriteCount();
    task->instructionIndex = pc;
    DebugEscapeStep();
    NextLook();
    table = HandlerTableNow(task);
    count = table ? task->instructionCount : 0;
    plans = PlansInPlace(task);
    pc = task->instructionIndex;
    return true;
  };
  for (;;) {
    if (g_quit.load()) break;
  straight:
    if constexpr (kLook) {
      if (--budget == 0) {
        s_frameMoved = 1;
        if constexpr (kDebug) WriteCount();
        task->instructionIndex = pc;
        RunTaskInstructionsAs<false, kDebug>(task);
        return;
      }
    }
    g_pc = pc;
    if (pc >= count) {
      // Running off the end of a script (or into a script that could not be
      // loaded): report at the last instruction there is and stop the turn.
      task->instructionIndex = pc;
      g_pc = task->instructionCount ? task->instructionCount - 1 : 0;
      ReportScriptError(900050, 1);
      g_taskYield = 1;
      if constexpr (kDebug) WriteCount();
      return;
    }
    uint32_t next = pc + 1;
    const CommandHandler handler = table[pc];
    // The ways run in place write variables, loop counters and call frames
    // (not still), or only move the task (if, block end, else).
    if (handler == CmdAssign) {
      if constexpr (kLook) s_frameMoved = 1;
      if (plans && RunAssignInPlace(task, plans[pc], pc)) {
        pc = next;
        if constexpr (kDebug) {
          if (CountInPlace()) continue;
        }
        goto straight;
      }
    } else if (handler == CmdLoopEnd) {
      if constexpr (kLook) s_frameMoved = 1;
      if (RunLoopEndInPlace(task, next)) {
        pc = next;
        if constexpr (kDebug) CountInPlace();
        continue;
      }
    } else if (handler == CmdIf) {
      if (plans && RunIfInPlace(task, plans[pc], pc, next)) {
        pc = next;
        if constexpr (kDebug) CountInPlace();
        continue;
      }
    } else if (handler == CmdCall) {
      if constexpr (kLook) s_frameMoved = 1;
      if (plans && RunCallInPlace(task, plans[pc], pc, next)) {
        pc = next;
        if constexpr (kDebug) CountInPlace();
        continue;
      }
    } else if (handler == CmdReturn) {
      if constexpr (kLook) s_frameMoved = 1;
      if (plans && RunReturnInPlace(task, plans[pc], next)) {
        pc = next;
        if constexpr (kDebug) CountInPlace();
        continue;
      }
    } else if (handler == CmdBlockEnd) {
      if (RunBlockEndInPlace(task)) {
        pc = next;
        if constexpr (kDebug) {
          if (CountInPlace()) continue;
        }
        goto straight;
      }
    } else if (handler == CmdElse) {
      if (RunElseInPlace(task, next)) {
        pc = next;
        if constexpr (kDebug) CountInPlace();
        continue;
      }
    }
    if constexpr (kLook) {
      if (!IsStillHandler(handler)) s_frameMoved = 1;
    }
    if constexpr (kDebug) WriteCount();
    task->instructionIndex = next;
    {
      const bool yield = handler() != 0;
      if constexpr (kDebug) {
        DebugEscapeStep();
        NextLook();
      }
      if (yield) {
        // The task is not looked at again: the handler may have ended it.
        g_taskYield = 1;
        if constexpr (kDebug) WriteCount();
        return;
      }
    }
    table = HandlerTableNow(task);
    count = table ? task->instructionCount : 0;
    plans = PlansInPlace(task);
    pc = task->instructionIndex;
  }
  task->instructionIndex = pc;
  if constexpr (kDebug) WriteCount();
}

void RunTaskInstructions(TaskRecord* task) {
  if (g_scriptDebugMode) {
    RunTaskInstructionsAs<true, true>(task);
  } else {
    RunTaskInstructionsAs<true, false>(task);
  }
}

void RunTaskTurn(TreeNode* node, TaskRecord* task) {
  g_currentTask = task;
  g_currentTaskNode = node;
  task->turn = g_scriptPassCounter;
  if (task->textClearPending) s_frameMoved = 1;
  ApplyPendingTextClear(task);
  if (task->framesToWait != 0) task->framesToWait--;
  if (task->wakeTime != 0 && static_cast<int32_t>(timeGetTime() - task->wakeTime) >= 0) task->wakeTime = 0;
  // What a handler throws (an allocation failure) is reported and ends the
  // turn; the fatal report ends the run through the normal shutdown.
  if (task->framesToWait == 0 && task->wakeTime == 0 && !RunContained([task] { RunTaskInstructions(task); }, nullptr, true))
    g_taskYield = 1;
  // Only a wait of one frame ends every turn the same way: a longer count
  // runs down and a timed wait reads the clock.
  if (task->framesToWait != 1 || task->wakeTime != 0) s_frameMoved = 1;
}

}  // namespace

void StartStillRecord() {
  s_frameMoved = 0;
  s_passRan = 0;
}

void NoteMovingRead() { s_frameMoved = 1; }

bool FrameTasksStill() {
  s_standsBefore.swap(s_stands);
  s_stands.clear();
  CollectStands(g_taskRoot, &s_stands);
  // The debug escape counts instructions and looks at the pointer anywhere
  // on the desktop.
  return s_passRan != 0 && s_frameMoved == 0 && !g_scriptDebugMode && EndedTaskCount() == 0 && s_stands == s_standsBefore;
}

bool BuiltinMovesByItself(uint32_t number) {
  switch (number) {
    case 10:  // pi
    case 48:  // the task's loop counter
    case 49:
    case 50:  // references to the game's variables
    case 51:
    case 52:
    case 53: case 54: case 55: case 56: case 57: case 58: case 59:  // call parameters and results
    case 60: case 61: case 62: case 63: case 64: case 65: case 66: case 67: case 68: case 69:
    case 70:  // a variable's type
    case 103:  // the program folder
    case 108:
    case 127:  // a one-byte text
      return false;
    default:
      // Press counts change only with a press; the key map and the key
      // numbers are constants. Hold counts (147 to 280) run every frame.
      return !(number >= 281 && number <= 547);
  }
}

void FreeTaskRecord(TaskRecord* task) {
  if (!task) return;
  for (BlockFrame* f : task->blockFrames) free(f);
  for (LoopFrame* f : task->loopFrames) free(f);
  for (CallFrame* f : task->callFrames) {
    if (!f) continue;
    for (char* t : f->textParams) free(t);
    for (char* t : f->textResults) free(t);
    free(f);
  }
  for (char* t : task->textParams) free(t);
  free(task);
}

void FreeTaskSubtree(TreeNode* node) {
  if (!node) return;
  for (TreeNode* c = node->firstChild; c;) {
    TreeNode* next = c->nextSibling;
    FreeTaskSubtree(c);
    c = next;
  }
  FreeTaskRecord(static_cast<TaskRecord*>(node->data));
  node->data = nullptr;
  FreeTreeNode(node);
}

int32_t CmdNoOp() { return 0; }

int32_t CmdUndefined() {
  ReportScriptError(900050, 1);
  return -1;
}

void SetCommandHandler(uint32_t number, CommandHandler handler) {
  if (number >= COMMAND_COUNT) return;
  CommandHandlerTable[number] = handler ? handler : CmdUndefined;
  CommandPlannerTable[number] = nullptr;
}

void SetPlannedCommandHandler(uint32_t number, CommandHandler handler, CommandPlanner planner) {
  if (number >= COMMAND_COUNT) return;
  SetCommandHandler(number, handler);
  if (handler) CommandPlannerTable[number] = planner;
}

void ResetCommandTable() {
  for (CommandPlanner& p : CommandPlannerTable) p = nullptr;
  for (CommandHandler& h : CommandHandlerTable) h = CmdUndefined;
  for (uint32_t n : {0u, 9u, 77u, 80u, 82u, 83u, 84u}) CommandHandlerTable[n] = CmdNoOp;
}

// ---------------------------------------------------------------------------
// Passes.

int32_t RunScriptTasks(TreeNode* node) {
  if (node && node == g_taskRoot) s_passRan = 1;
  if (!node) return 0;
  // The children as they stand when the pass reaches this node: tasks started
  // during the pass run from the next pass on, tasks ended during it are
  // skipped, and no sibling is visited twice or passed over.
  std::vector<TreeNode*> children;
  children.reserve(node->childCount > 0 ? static_cast<size_t>(node->childCount) : 0);
  for (TreeNode* c = node->firstChild; c; c = c->nextSibling) children.push_back(c);

  for (size_t i = children.size(); i-- > 0;) {
    if (g_quit.load()) break;
    TreeNode* child = children[i];
    if (IsTaskEnded(child)) continue;
    if (g_rerunTasks == 0 && g_resumeTaskZ != 0) {
      if (child->orderKey > static_cast<int64_t>(g_resumeTaskZ)) continue;
      g_resumeTaskZ = 0;
    }
    auto* task = static_cast<TaskRecord*>(child->data);
    if (!task || !task->runFlagA || !task->runFlagB) continue;
    if (child->kind == TREE_GROUP) {
      RunScriptTasks(child);
      continue;
    }
    RunTaskTurn(child, task);
  }
  return 0;
}

int32_t RunTaskPasses() {
  do {
    g_rerunTasks = 0;
    g_scriptPassCounter++;
    if (RunScriptTasks(g_taskRoot) != 0) g_quit.store(1);
    if (g_quit.load()) break;
  } while (g_rerunTasks != 0);
  ReleaseEndedTasks();
  return 0;
}

void EndTask(TreeNode* node) {
  if (!node || IsTaskEnded(node)) return;
  DetachTreeNode(node);
  s_endedTasks.push_back(node);
}

uint32_t EndedTaskCount() { return static_cast<uint32_t>(s_endedTasks.size()); }

bool IsTaskEnded(const TreeNode* node) {
  for (const TreeNode* n : s_endedTasks) {
    if (n == node) return true;
  }
  return false;
}

void ReleaseEndedTasks() {
  for (TreeNode* node : s_endedTasks) {
    if (g_currentTaskNode == node) {
      g_currentTaskNode = nullptr;
      g_currentTask = nullptr;
    }
    FreeTaskRecord(static_cast<TaskRecord*>(node->data));
    node->data = nullptr;
    FreeTreeNode(node);
  }
  s_endedTasks.clear();
}

// ---------------------------------------------------------------------------
// Debug escape: the mouse visiting all four corners of the desktop asks
// whether to end the program.

bool DebugEscapeStep() {
  if (++g_debugInstructionCount % 1024 != 0) return false;
  int32_t x, y, width, height;
  g_platform.cursorPosition(&x, &y);
  g_platform.desktopSize(&width, &height);
  if (x < 9 && y < 9) {
    g_debugCorners |= 1;
  } else if (x < 9 && y >= height - 9) {
    g_debugCorners |= 2;
  } else if (x >= width - 9 && y < 9) {
    g_debugCorners |= 4;
  } else if (x >= width - 9 && y >= height - 9) {
    g_debugCorners |= 8;
  }
  if (g_debugCorners != 15) return true;
  g_debugCorners = 0;
  int32_t answer = g_platform.messageBox(
      script_text::kDebugCornersTitle,
      script_text::kDebugCornersText, MB_FLAG_YESNO | MB_FLAG_ICONINFO);
  if (answer == MB_RESULT_YES) g_quit.store(1);
  return true;
}

// ---------------------------------------------------------------------------
// Suspension.

void ApplyPendingTextClear(TaskRecord* task) {
  if (!task->textClearPending) return;
  task->textClearPending = 0;
  if (g_clearMessageText) g_clearMessageText();
}

void SuspendScriptClock() {
  EngineLockGuard lock(g_lockGeneral);
  if (g_suspended.load()) return;
  g_suspended.store(1);
  g_suspendStart = timeGetTime();
}

void ResumeScriptClock() {
  EngineLockGuard lock(g_lockGeneral);
  if (!g_suspended.load()) return;
  g_suspended.store(0);
  uint32_t held = timeGetTime() - g_suspendStart;
  for (uint32_t k = 0; k < SCRIPT_TIMER_COUNT; ++k) {
    if (g_timerRunning[k]) g_timerHeldMs[k] += held;
  }
  g_suspendStart = 0;
}

void UpdateFocusSuspend() {
  if (g_runInBackground) {
    g_suspended.store(0);
    return;
  }
  bool active = g_mainWindowActive ? g_mainWindowActive() : true;
  if (!active && !g_suspended.load()) {
    SuspendScriptClock();
  } else if (active && g_suspended.load()) {
    ResumeScriptClock();
  }
}

int32_t SuspendGateStep() {
  for (;;) {
    if (g_suspended.load() != 1) {
      TaskRecord* task = g_currentTask;
      uint32_t array = g_runInBackground | (g_suspended.load() == 0 ? 1u : 0u);
      return task->handlers->tables[array ? 1 : 0][g_pc]();
    }
    UpdateFocusSuspend();
    bool running = g_pumpWindowMessages ? g_pumpWindowMessages() : true;
    if (!running || g_quit.load()) return 1;
    SleepMs(10);
  }
}

// ---------------------------------------------------------------------------
// Timers.

void StartScriptTimers() {
  uint32_t now = timeGetTime();
  for (uint32_t k = 0; k < SCRIPT_TIMER_COUNT; ++k) {
    g_timerRunning[k] = 1;
    g_timerHoldStart[k] = 0;
    g_timerHeldMs[k] = now;
  }
}
