// Task commands: start, end and query script tasks, wait, list the script
// files; and the snapshot text of a task's control state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "script/task.h"

struct TreeNode;

// The snapshot text of a task (marker, block, call and loop frames, page
// marker, instruction index, script file name).
std::string SaveTaskSnapshot(const TaskRecord* task);
// Restores a snapshot into a task. The whole text is checked first; a text
// that is not a well-formed snapshot reports 900000, an unknown script file
// 102130, and nothing of the task changes. Returns 0 or -1.
int32_t RestoreTaskSnapshot(TaskRecord* task, std::string_view text);

// Puts a task-tree node at a new order key among its siblings.
void SetTaskOrderKey(TreeNode* node, int64_t key);

int32_t CmdScriptList();  // 94
int32_t CmdTaskStart();   // 95
int32_t CmdTaskEnd();     // 96
int32_t CmdTaskQuery();   // 97
int32_t CmdWait();        // 104

void InstallTaskCommands();

// Gives a node of the task tree a new, zero-filled task record with the
// first frame of each of its three stacks, both run flags set. Returns null
// for a null node, or after reporting 100010.
TaskRecord* AttachTaskState(TreeNode* node);
