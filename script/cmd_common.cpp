/*
 * Reads the running command's bound arguments by id, with a default for absent ones, and the
 * running task's records at g_pc, giving 0 or null past the instruction count. Frames are
 * allocated zero-filled on first request and kept in the task. SwitchTaskScript copies a loaded
 * script's tables into the task or clears them.
 */
#include "script/cmd_common.h"

#include <cstdlib>

#include "core/errors.h"
#include "core/tree.h"
#include "script/expr.h"
#include "script/loader.h"
#include "script/runner.h"

// A position of 0 counts as not given.
int64_t ArgInt(uint32_t id, int64_t absent) {
  uint32_t pos = ArgPosition(id);
  return pos ? g_boundArgs.value[pos] : absent;
}

const char* ArgText(uint32_t id) {
  uint32_t pos = ArgPosition(id);
  return pos && g_boundArgs.text[pos] ? g_boundArgs.text[pos] : "";
}

double ArgRawDouble(uint32_t id) {
  uint32_t pos = ArgPosition(id);
  if (!pos || !g_boundArgs.raw[pos]) return 0.0;
  return EvalFloatExprDouble(g_boundArgs.raw[pos], g_boundArgs.length[pos]);
}

const char* CommandName(uint32_t number) {
  if (!g_commandNames || number >= g_commandCount || !g_commandNames[number]) return "";
  return g_commandNames[number];
}

int32_t ReportBadInstruction() {
  ReportScriptError(900050, 1);
  return -1;
}

namespace {

// Depths outside the stack give null without a report; a failed allocation reports 100010 and
// leaves the slot null, so the next request tries again.
template <typename Frame>
Frame* FrameAt(Frame** frames, int32_t k) {
  if (k < 0 || k >= static_cast<int32_t>(TASK_STACK_FRAMES)) return nullptr;
  if (!frames[k]) {
    frames[k] = static_cast<Frame*>(calloc(1, sizeof(Frame)));
    if (!frames[k]) ReportScriptError(100010, 1);
  }
  return frames[k];
}

}  // namespace

BlockFrame* TaskBlockFrame(TaskRecord* task, int32_t k) { return FrameAt(task->blockFrames, k); }
LoopFrame* TaskLoopFrame(TaskRecord* task, int32_t k) { return FrameAt(task->loopFrames, k); }
CallFrame* TaskCallFrame(TaskRecord* task, int32_t k) { return FrameAt(task->callFrames, k); }

uint32_t CurrentArgCount() {
  const TaskRecord* task = g_currentTask;
  return task && task->argCounts && g_pc < task->instructionCount ? task->argCounts[g_pc] : 0;
}

const ArgRecord* CurrentArgs() {
  const TaskRecord* task = g_currentTask;
  return task && task->firstArgs && g_pc < task->instructionCount ? task->firstArgs[g_pc] : nullptr;
}

// The script number is stored even when loading fails; true needs a load result of 1 and a record
// with a positive count.
bool SwitchTaskScript(TaskRecord* task, uint16_t script) {
  task->script = script;
  int32_t loaded = LoadScriptFile(script);
  const ScriptRecord* record = script < g_scriptCount && g_scripts ? g_scripts[script] : nullptr;
  if (record) {
    CopyScriptTables(task, record);
  } else {
    task->handlers = nullptr;
    task->operands = nullptr;
    task->argCounts = nullptr;
    task->firstArgs = nullptr;
    task->argData = nullptr;
    task->lines = nullptr;
    task->instructionCount = 0;
  }
  return loaded == 1 && record && record->count > 0;
}

