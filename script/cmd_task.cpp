/*
 * Script commands 94 to 97 and 104 list script files, start, end and query tasks, and make the
 * running task wait. Each task is a TaskRecord hung on a node of the task tree; AttachTaskState
 * creates the record together with the first frame of each stack. A task's block, call and loop
 * stacks, page marker, position and script name can be written as snapshot text and later
 * restored. A restore first decodes and checks the whole text into a SnapshotState, then makes
 * sure the frames exist, and only after that copies the values into the task.
 */
#include "script/cmd_task.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "core/tree.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/cmd_flow.h"
#include "script/expr.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/texts.h"
#include "script/variables.h"

namespace {

using script_text::kTaskLimitText;
constexpr uint32_t ERR_TASK_LIMIT = 100010;  // shared with "out of memory"

// A group holds at most TREE_INDEX_LIMIT tasks; the tree refuses one more
// with error 100010, whose text says "out of memory". The refusal keeps its
// number but says which limit was reached, in this text in place of the
// number's.
bool ReportIfTaskGroupFull(const char* path) {
  // An unresolvable parent returns false, so the caller goes on and the tree's own creation call
  // decides.
  TreeNode* parent = ResolveParentNode(path, g_taskRoot);
  if (!parent || static_cast<uint32_t>(parent->indexedCount) < TREE_INDEX_LIMIT) return false;
  ReportScriptErrorTextF(ERR_TASK_LIMIT, 1, kTaskLimitText, TREE_INDEX_LIMIT, path);
  return true;
}

// A restore touches frames 0 through the depth inclusive, so every depth must stay below
// TASK_STACK_FRAMES; saving caps at this value and parsing rejects anything above it.
constexpr int32_t kMaxOpen = static_cast<int32_t>(TASK_STACK_FRAMES) - 1;
// A snapshot's script name is compared on at most this many bytes.
constexpr uint32_t kSnapshotNameMax = 262;
// These bytes open every snapshot as they are, not letter-encoded, and the parser compares them
// byte for byte.
const char kSnapshotMarker[8] = {1, 2, 3, 4, 5, 6, 7, 8};

// ---------------------------------------------------------------------------
// Snapshot text: every byte as two letters 'a' + nibble, numbers most
// significant nibble first.

void PutByte(std::string& out, uint8_t b) {
  // For example, byte 0x3C is written as 'd' (3) followed by 'm' (12).
  out.push_back(static_cast<char>('a' + (b >> 4)));
  out.push_back(static_cast<char>('a' + (b & 15)));
}
void PutU16(std::string& out, uint16_t v) {
  PutByte(out, static_cast<uint8_t>(v >> 8));
  PutByte(out, static_cast<uint8_t>(v));
}
void PutU32(std::string& out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v >> 16));
  PutU16(out, static_cast<uint16_t>(v));
}

// Once a read fails, ok stays false and every later read returns 0, so a run of fields can be read
// and ok checked a single time afterwards.
struct SnapshotReader {
  std::string_view text;
  size_t at = 0;
  bool ok = true;

  uint8_t Byte() {
    // The position grows only by 2 after this check, so it never passes the end and the
    // subtraction cannot wrap.
    if (!ok || text.size() - at < 2) {
      ok = false;
      return 0;
    }
    uint8_t hi = static_cast<uint8_t>(text[at] - 'a');
    uint8_t lo = static_cast<uint8_t>(text[at + 1] - 'a');
    // Letters past 'p' give a value above 15, and characters below 'a' wrap around in the unsigned
    // byte, so both are rejected.
    if (hi > 15 || lo > 15) {
      ok = false;
      return 0;
    }
    at += 2;
    return static_cast<uint8_t>(hi << 4 | lo);
  }
  uint16_t U16() {
    // The high half is read in its own statement because the two operands of | may be evaluated in
    // either order; this keeps the text most significant first.
    uint16_t hi = Byte();
    return static_cast<uint16_t>(hi << 8 | Byte());
  }
  uint32_t U32() {
    uint32_t hi = U16();
    return hi << 16 | U16();
  }
};

// Decoded values are held here until every check has passed; name points into the parsed text and
// is valid only while that text lives.
struct SnapshotState {
  int32_t blockDepth, callDepth, loopDepth;
  BlockFrame blocks[TASK_STACK_FRAMES];
  struct Call {
    uint8_t blockDepth, loopDepth;
    uint32_t returnIndex;
    uint16_t returnScript;
  } calls[TASK_STACK_FRAMES];
  LoopFrame loops[TASK_STACK_FRAMES];
  uint32_t pageMarker;
  uint32_t instructionIndex;
  std::string_view name;
};

// Decodes and checks a whole snapshot. 0, or the error number to report.
uint32_t ParseSnapshot(std::string_view text, SnapshotState& s) {
  // Every malformed case reports the same number, 900000.
  if (text.size() < sizeof kSnapshotMarker || memcmp(text.data(), kSnapshotMarker, sizeof kSnapshotMarker) != 0)
    return 900000;
  SnapshotReader r{text, sizeof kSnapshotMarker};
  s.blockDepth = r.Byte();
  // Each depth is checked before its frames are read, so the arrays of TASK_STACK_FRAMES entries
  // cannot overrun.
  if (s.blockDepth > kMaxOpen) return 900000;
  for (int32_t k = 0; r.ok && k < s.blockDepth; ++k) {
    s.blocks[k].loopDepth = r.Byte();
    s.blocks[k].start = r.U32();
    s.blocks[k].end = r.U32();
  }
  s.callDepth = r.Byte();
  if (s.callDepth > kMaxOpen) return 900000;
  for (int32_t k = 0; r.ok && k < s.callDepth; ++k) {
    s.calls[k].blockDepth = r.Byte();
    s.calls[k].loopDepth = r.Byte();
    s.calls[k].returnIndex = r.U32();
    // These are the four 'a' letters that SaveTaskSnapshot writes between the return index and the
    // return script.
    r.U16();  // filler
    s.calls[k].returnScript = r.U16();
    // A return script must be a number below the current script count.
    if (s.calls[k].blockDepth > kMaxOpen || s.calls[k].loopDepth > kMaxOpen || s.calls[k].returnScript >= g_scriptCount)
      return 900000;
  }
  s.loopDepth = r.Byte();
  if (s.loopDepth > kMaxOpen) return 900000;
  for (int32_t k = 0; r.ok && k < s.loopDepth; ++k) {
    s.loops[k].blockDepth = r.Byte();
    s.loops[k].start = r.U32();
    s.loops[k].end = r.U32();
    s.loops[k].counter = static_cast<int32_t>(r.U32());
    s.loops[k].count = static_cast<int32_t>(r.U32());
  }
  // The nested depths stored inside the frames are checked only after everything has been read,
  // and a failed read skips these checks because it is caught below.
  for (int32_t k = 0; r.ok && k < s.blockDepth; ++k) {
    if (s.blocks[k].loopDepth > kMaxOpen) return 900000;
  }
  for (int32_t k = 0; r.ok && k < s.loopDepth; ++k) {
    if (s.loops[k].blockDepth > kMaxOpen) return 900000;
  }
  s.pageMarker = r.U32();
  s.instructionIndex = r.U32();
  uint32_t nameLength = r.U32();
  // !r.ok catches any short or bad read from earlier; the name follows as raw bytes and must fit
  // in what is left of the text.
  if (!r.ok || nameLength > text.size() - r.at) return 900000;
  // A longer name is compared only on its first 262 bytes, so a 300-byte name matches any script
  // whose name shares those bytes.
  s.name = text.substr(r.at, nameLength < kSnapshotNameMax ? nameLength : kSnapshotNameMax);
  return 0;
}

// The script number whose file name equals the name without regard to case,
// or -1.
int32_t FindScriptByName(std::string_view name) {
  for (uint32_t i = 0; g_scriptNames && i < g_scriptCount; ++i) {
    if (g_scriptNames[i] && SjisCompareNoCase(name, g_scriptNames[i]) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

// Every target of the snapshot lies within the script it belongs to (an
// index equal to the count is the end, which the runner reports when it
// gets there).
bool SnapshotTargetsFit(const SnapshotState& s, uint16_t script) {
  // The file is loaded so that its instruction count is known; with a count of 50, index 50 passes
  // and 51 fails.
  LoadScriptFile(script);
  const ScriptRecord* record = g_scripts && script < g_scriptCount ? g_scripts[script] : nullptr;
  uint32_t count = record ? record->count : 0;
  if (s.instructionIndex > count) return false;
  for (int32_t k = 0; k < s.blockDepth; ++k) {
    if (s.blocks[k].start > count || s.blocks[k].end > count) return false;
  }
  for (int32_t k = 0; k < s.loopDepth; ++k) {
    if (s.loops[k].start > count || s.loops[k].end > count) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

// The task node a path names (resolved against the current task path), the
// running task's node for an empty path. Returns -1 after a reported
// resolution error, 1 when the path names a group, 0 otherwise (node may be
// null when there is no such task).
int32_t FindTaskByPath(const char* path, char* resolved, TreeNode** node) {
  *node = nullptr;
  resolved[0] = 0;
  int32_t kind = ResolveObjectPath(resolved, path, g_taskPath, 0);
  if (kind < 0) return -1;
  // A group path stops here without a node lookup.
  if (kind == 1) return 1;
  *node = FindTreeNode(g_taskRoot, resolved, 0);
  return 0;
}

// pos is a bound argument position, and the value goes to that argument's target variable element.
void StoreNumber(uint32_t pos, int64_t value) {
  SetVarElementNumber(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos], value);
}

void StoreText(uint32_t pos, const char* text, uint32_t length) {
  SetStringElement(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos], text, length);
}

void StoreText(uint32_t pos, const char* text) { StoreText(pos, text, static_cast<uint32_t>(strlen(text))); }

// The empty value of the target's type: 0, 0.0 or the empty text.
void StoreEmpty(uint32_t pos) {
  // An unknown variable falls through to storing the number 0.
  const VariableRecord* v = GetVariable(g_boundArgs.targetVar[pos]);
  if (v && v->type == VAR_TYPE_TEXT) {
    StoreText(pos, "", 0);
  } else if (v && v->type == VAR_TYPE_FLOAT) {
    SetVarElementFloat(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos], 0.0);
  } else {
    StoreNumber(pos, 0);
  }
}

}  // namespace

// Negative depths are written as 0, depths above kMaxOpen are cut, and missing frames are written
// as zeros, so the result always parses. Only the first page-marker word is saved.
std::string SaveTaskSnapshot(const TaskRecord* task) {
  std::string out(kSnapshotMarker, sizeof kSnapshotMarker);
  int32_t blockDepth = task->blockDepth < 0 ? 0 : task->blockDepth;
  int32_t callDepth = task->callDepth < 0 ? 0 : task->callDepth;
  int32_t loopDepth = task->loopDepth < 0 ? 0 : task->loopDepth;
  if (blockDepth > kMaxOpen) blockDepth = kMaxOpen;
  if (callDepth > kMaxOpen) callDepth = kMaxOpen;
  if (loopDepth > kMaxOpen) loopDepth = kMaxOpen;
  PutByte(out, static_cast<uint8_t>(blockDepth));
  for (int32_t k = 0; k < blockDepth; ++k) {
    BlockFrame f = task->blockFrames[k] ? *task->blockFrames[k] : BlockFrame{};
    PutByte(out, f.loopDepth);
    PutU32(out, f.start);
    PutU32(out, f.end);
  }
  PutByte(out, static_cast<uint8_t>(callDepth));
  for (int32_t k = 0; k < callDepth; ++k) {
    const CallFrame* f = task->callFrames[k];
    PutByte(out, f ? f->blockDepth : 0);
    PutByte(out, f ? f->loopDepth : 0);
    PutU32(out, f ? f->returnIndex : 0);
    // "aaaa" is the letter form of a zero 16-bit filler.
    out += "aaaa";
    PutU16(out, f ? f->returnScript : 0);
  }
  PutByte(out, static_cast<uint8_t>(loopDepth));
  for (int32_t k = 0; k < loopDepth; ++k) {
    LoopFrame f = task->loopFrames[k] ? *task->loopFrames[k] : LoopFrame{};
    PutByte(out, f.blockDepth);
    PutU32(out, f.start);
    PutU32(out, f.end);
    PutU32(out, static_cast<uint32_t>(f.counter));
    PutU32(out, static_cast<uint32_t>(f.count));
  }
  PutU32(out, task->pageMarker[0]);
  PutU32(out, task->instructionIndex);
  const char* name = ScriptFileName(task->script);
  // The name length is letter-encoded, but the name bytes are copied raw.
  PutU32(out, static_cast<uint32_t>(strlen(name)));
  out += name;
  return out;
}

int32_t RestoreTaskSnapshot(TaskRecord* task, std::string_view text) {
  static SnapshotState s;  // large; one restore at a time on the script thread
  // Cleared on every call so that nothing from an earlier restore survives.
  s = SnapshotState{};
  if (uint32_t error = ParseSnapshot(text, s)) {
    ReportScriptError(error, 1);
    return -1;
  }
  int32_t script = FindScriptByName(s.name);
  if (script < 0) {
    // The name is copied because the view is not null-terminated.
    std::string name(s.name);
    ReportScriptErrorF(102130, 1, CommandName(95), name.c_str());
    return -1;
  }
  if (!SnapshotTargetsFit(s, static_cast<uint16_t>(script))) {
    ReportScriptError(900000, 1);
    return -1;
  }
  // Every frame from 0 to its depth, one past the last restored frame, is made to exist before any
  // depth or frame value is written, so a failure here returns -1 with the task's values
  // unchanged.
  int32_t top = s.blockDepth > s.loopDepth ? s.blockDepth : s.loopDepth;
  if (s.callDepth > top) top = s.callDepth;
  for (int32_t k = 0; k <= top; ++k) {
    if ((k <= s.blockDepth && !TaskBlockFrame(task, k)) || (k <= s.callDepth && !TaskCallFrame(task, k)) ||
        (k <= s.loopDepth && !TaskLoopFrame(task, k)))
      return -1;
  }
  for (int32_t k = 0; k < s.blockDepth; ++k) *task->blockFrames[k] = s.blocks[k];
  for (int32_t k = 0; k < s.callDepth; ++k) {
    CallFrame* f = task->callFrames[k];
    f->blockDepth = s.calls[k].blockDepth;
    f->loopDepth = s.calls[k].loopDepth;
    f->returnIndex = s.calls[k].returnIndex;
    f->returnScript = s.calls[k].returnScript;
  }
  for (int32_t k = 0; k < s.loopDepth; ++k) *task->loopFrames[k] = s.loops[k];
  task->blockDepth = static_cast<int8_t>(s.blockDepth);
  task->callDepth = static_cast<int8_t>(s.callDepth);
  task->loopDepth = static_cast<int8_t>(s.loopDepth);
  task->pageMarker[0] = s.pageMarker;
  task->instructionIndex = s.instructionIndex;
  // Only the number changes here; CmdTaskStart switches the script's handlers afterwards.
  task->script = static_cast<uint16_t>(script);
  return 0;
}

// A node without a parent just takes the key; otherwise it is unlinked and inserted again so that
// its sibling order follows the new key.
void SetTaskOrderKey(TreeNode* node, int64_t key) {
  TreeNode* parent = node->parent;
  if (!parent) {
    node->orderKey = key;
    return;
  }
  UnlinkChild(parent, node);
  InsertChildByZ(parent, node, key);
}

// ---------------------------------------------------------------------------

int32_t CmdScriptList() {
  // Argument 4 is 1-based (1 means script 0), and without a target at position 5 nothing is
  // stored. The first given selector among 1, 2 and 0 wins; with none of them the E-mote flag is
  // stored.
  if (BindCommandArgs(94) != 0) return -1;
  uint32_t target = ArgPosition(5);
  if (!target) return 0;
  int64_t n = ArgInt(4, 0);
  bool inList = n >= 1 && n <= static_cast<int64_t>(g_scriptCount);
  if (ArgGiven(1)) {
    StoreNumber(target, g_scriptCount);
  } else if (ArgGiven(2)) {
    StoreNumber(target, inList && g_scriptInfo ? g_scriptInfo[n - 1] : 0);
  } else if (ArgGiven(0)) {
    StoreText(target, inList ? ScriptFileName(static_cast<uint32_t>(n - 1)) : "");
  } else {
    // 1 while the E-mote driver is bound.
    StoreNumber(target, g_emoteEnabled);
  }
  return 0;
}

// An empty path means the running task; a path that names a group reports 101293.
int32_t CmdTaskStart() {
  if (BindCommandArgs(95) != 0) return -1;
  const char* path = ArgText(0);
  char resolved[OBJECT_PATH_MAX];
  resolved[0] = 0;
  TreeNode* node = g_currentTaskNode;
  if (path[0] != 0) {
    int32_t kind = FindTaskByPath(path, resolved, &node);
    if (kind < 0) return -1;
    if (kind == 1) {
      ReportScriptErrorF(101293, 1, CommandName(95), path);
      return -1;
    }
  }
  auto* task = node ? static_cast<TaskRecord*>(node->data) : nullptr;

  // With argument 37, argument 3 is the resume order for the rerun instead of an order key.
  bool keyGiven = ArgGiven(3) && !ArgGiven(37);
  int64_t key = 1;
  if (keyGiven) {
    uint32_t pos = ArgPosition(3);
    // The argument's operator is applied to the current key, read as a signed 32-bit value, or to
    // 1 when there is no task.
    int64_t current = task ? static_cast<int32_t>(static_cast<uint32_t>(node->orderKey)) : 1;
    key = ApplyArgOperatorMin(g_boundArgs.op[pos], current, g_boundArgs.value[pos], 1);
    if (node) SetTaskOrderKey(node, key);
  }

  // A missing task is an error unless argument 34 gives a label, in which case the node and record
  // are created below.
  if ((!node || !task) && !ArgGiven(34)) {
    ReportScriptErrorF(101400, 1, CommandName(95), path);
    return -1;
  }

  if (ArgGiven(34)) {
    int32_t index = FindLabel(ArgText(34), static_cast<int32_t>(strlen(ArgText(34))));
    if (index < 0 || static_cast<uint32_t>(index) >= g_labelCount) {
      ReportScriptErrorF(108180, 1, ArgText(34));
      return -1;
    }
    const LabelRecord* label = g_labels[index];
    if (!node) {
      // The group is checked for room before a new leaf is created at the resolved path.
      if (ReportIfTaskGroupFull(resolved)) return -1;
      node = CreateTreeNode(g_taskRoot, resolved, TREE_LEAF, keyGiven ? key : 1);
      if (!node) return -1;
    }
    if (!task) {
      task = AttachTaskState(node);
      if (!task) return -1;
    }
    task->instructionIndex = label->instruction;
    SwitchTaskScript(task, label->script);
    // Slot 0 is left alone and slots 1 and up are cleared. Arguments 4 to 13 then fill the integer
    // slots 1 to 10, and arguments 14 to 23 fill the float slots.
    for (uint32_t i = 1; i < TASK_PARAM_SLOTS; ++i) {
      task->intParams[i] = 0;
      task->floatParams[i] = 0.0;
      StoreOwnedString(&task->textParams[i], "");
    }
    for (uint32_t i = 1; i <= 10; ++i) {
      if (ArgGiven(3 + i)) task->intParams[i] = ArgInt(3 + i, 0);
      if (ArgGiven(13 + i)) task->floatParams[i] = static_cast<double>(ArgInt(13 + i, 0));
    }
  }

  if (ArgGiven(1)) task->runFlagA = static_cast<uint8_t>(ArgInt(1, 0));
  if (ArgGiven(2)) task->runFlagB = static_cast<uint8_t>(ArgInt(2, 0));

  if (ArgGiven(35)) {
    uint16_t before = task->script;
    const char* text = ArgText(35);
    if (RestoreTaskSnapshot(task, std::string_view(text, strlen(text))) != 0) return -1;
    // Handlers are switched when the restored script differs from the one before, or when none are
    // loaded yet.
    if (task->script != before || !task->handlers) SwitchTaskScript(task, task->script);
  }

  if (ArgGiven(37)) {
    g_rerunTasks = 1;
    if (ArgGiven(3)) g_resumeTaskZ = static_cast<uint64_t>(ArgInt(3, 0));
  }
  return 0;
}

// With no path the running task ends itself, and -1 stops its execution. A task with the system
// flag is refused.
int32_t CmdTaskEnd() {
  if (BindCommandArgs(96) != 0) return -1;
  TaskRecord* running = g_currentTask;
  if (!ArgGiven(0)) {
    if (running->systemFlag) {
      ReportScriptErrorF(101420, 1, CommandName(96));
      return -1;
    }
    EndTask(g_currentTaskNode);
    return -1;
  }
  const char* path = ArgText(0);
  char resolved[OBJECT_PATH_MAX];
  TreeNode* node = nullptr;
  int32_t kind = FindTaskByPath(path, resolved, &node);
  if (kind < 0) return -1;
  auto* task = node ? static_cast<TaskRecord*>(node->data) : nullptr;
  // The SYSTEM path and system-flagged tasks are refused before checking whether the node exists.
  if (strcmp(resolved, "SYSTEM") == 0 || (task && task->systemFlag)) {
    ReportScriptErrorF(101420, 1, CommandName(96));
    return -1;
  }
  if (!node) {
    ReportScriptErrorF(101400, 1, CommandName(96), path);
    return -1;
  }
  EndTask(node);
  // -1 only when the ended task is the running one, so that it stops executing.
  return node == g_currentTaskNode ? -1 : 0;
}

// Without a target at position 1 nothing is stored; a missing task stores the empty value of the
// target's type. The first given selector in this chain wins, and argument 2 stores 1 because the
// task exists.
int32_t CmdTaskQuery() {
  if (BindCommandArgs(97) != 0) return -1;
  uint32_t target = ArgPosition(1);
  TreeNode* node = g_currentTaskNode;
  if (ArgGiven(0)) {
    char resolved[OBJECT_PATH_MAX];
    if (FindTaskByPath(ArgText(0), resolved, &node) < 0) return -1;
  }
  auto* task = node ? static_cast<TaskRecord*>(node->data) : nullptr;
  if (!target) return 0;
  if (!task) {
    StoreEmpty(target);
    return 0;
  }

  // The running task is at g_pc; another task last ran the instruction
  // before its index (a task that has not run yet: its first one).
  uint32_t line;
  if (node == g_currentTaskNode) {
    line = TaskLineAt(task, g_pc);
  } else {
    // For example, an instruction index of 5 reports the line of instruction 4.
    line = TaskLineAt(task, task->instructionIndex > 0 ? task->instructionIndex - 1 : 0);
  }
  // Inside a call, the outer values come from the first call frame: the line the outermost call
  // was made from and the script to return to.
  bool inCall = task->callDepth > 0 && task->callFrames[0];
  uint32_t outerLine = inCall ? task->callFrames[0]->callLine : line;
  uint16_t outerScript = inCall ? task->callFrames[0]->returnScript : task->script;

  if (ArgGiven(2)) {
    StoreNumber(target, 1);
  } else if (ArgGiven(3)) {
    StoreNumber(target, task->runFlagA);
  } else if (ArgGiven(4)) {
    StoreNumber(target, task->runFlagB);
  } else if (ArgGiven(5)) {
    StoreNumber(target, node->orderKey);
  } else if (ArgGiven(6)) {
    SetVarElementString(g_boundArgs.targetVar[target], g_boundArgs.targetElement[target], ScriptFileName(task->script));
  } else if (ArgGiven(9)) {
    SetVarElementString(g_boundArgs.targetVar[target], g_boundArgs.targetElement[target], ScriptFileName(outerScript));
  } else if (ArgGiven(8)) {
    StoreNumber(target, line);
  } else if (ArgGiven(11)) {
    StoreNumber(target, outerLine);
  } else if (ArgGiven(12)) {
    StoreNumber(target, task->pageMarker[0]);
  } else if (ArgGiven(13)) {
    StoreNumber(target, task->pageMarker[1]);
  } else if (ArgGiven(16)) {
    StoreNumber(target, task->blockDepth);
  } else if (ArgGiven(17)) {
    StoreNumber(target, task->callDepth);
  } else if (ArgGiven(18)) {
    StoreNumber(target, task->loopDepth);
  } else if (ArgGiven(7)) {
    StoreNumber(target, task->script);
  } else {
    // These two are not exclusive: when both are given, the snapshot overwrites the script number.
    if (ArgGiven(10)) StoreNumber(target, outerScript);
    if (ArgGiven(19)) {
      std::string snapshot = SaveTaskSnapshot(task);
      StoreText(target, snapshot.data(), static_cast<uint32_t>(snapshot.size()));
    }
  }
  return 0;
}

// A frame count takes precedence over milliseconds. Either one, when nonzero, sets the wait and
// returns -1 to give up the turn; with both zero the task continues. The wake time is unsigned and
// may wrap.
int32_t CmdWait() {
  if (BindCommandArgs(104) != 0) return -1;
  TaskRecord* task = g_currentTask;
  int64_t frames = ArgInt(0, 0);
  if (frames != 0) {
    task->framesToWait = static_cast<uint32_t>(frames);
    return -1;
  }
  int64_t ms = ArgInt(1, 0);
  if (ms != 0) {
    task->wakeTime = timeGetTime() + static_cast<uint32_t>(ms);
    return -1;
  }
  return 0;
}

void InstallTaskCommands() {
  SetCommandHandler(94, CmdScriptList);
  SetCommandHandler(95, CmdTaskStart);
  SetCommandHandler(96, CmdTaskEnd);
  SetCommandHandler(97, CmdTaskQuery);
  SetCommandHandler(104, CmdWait);
}

// All four blocks are allocated or none: any failure frees whatever was allocated and reports
// 100010, leaving the node unchanged.
TaskRecord* AttachTaskState(TreeNode* node) {
  if (!node) return nullptr;
  auto* task = static_cast<TaskRecord*>(calloc(1, sizeof(TaskRecord)));
  auto* block = static_cast<BlockFrame*>(calloc(1, sizeof(BlockFrame)));
  auto* call = static_cast<CallFrame*>(calloc(1, sizeof(CallFrame)));
  auto* loop = static_cast<LoopFrame*>(calloc(1, sizeof(LoopFrame)));
  if (!task || !block || !call || !loop) {
    free(task);
    free(block);
    free(call);
    free(loop);
    ReportError(100010, 1);
    return nullptr;
  }
  task->blockFrames[0] = block;
  task->callFrames[0] = call;
  task->loopFrames[0] = loop;
  task->runFlagA = 1;
  task->runFlagB = 1;
  node->data = task;
  return task;
}
