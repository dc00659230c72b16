// The sound commands: set-up (89), delete (90) and query (91).
#pragma once

#include <cstdint>

int32_t CmdSoundSetup();
int32_t CmdSoundDelete();
int32_t CmdSoundQuery();
// Registers the sound commands in the command table.
void InstallSoundCommands();

struct TreeNode;
void DeleteSoundNode(TreeNode* node);
void DeleteSoundChildren(TreeNode* node);
void DeleteSoundSubtree(TreeNode* node);
