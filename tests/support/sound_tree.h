// Frees a sound tree made by a test: every channel (buffers, file data,
// record), every node and the root; and the nodes deleted by the sound
// commands, which the program keeps for the ring's sake.
#pragma once

struct TreeNode;

void FreeSoundTree(TreeNode* root);
