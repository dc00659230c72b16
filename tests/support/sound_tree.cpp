/*
 * Frees a test's sound tree depth first, releasing each node's channel before the node itself. It
 * then frees the root and its data, and finally the nodes that the sound commands set aside on
 * deletion, which TakeDeletedSoundNodes hands over.
 */
#include "support/sound_tree.h"

#include <cstdlib>

#include "core/tree.h"
#include "media/cmd_sound.h"
#include "media/sound.h"

namespace {

void FreeNodes(TreeNode* node) {
  while (node) {
    TreeNode* next = node->nextSibling;
    FreeNodes(node->firstChild);
    if (SoundChannel* c = ChannelOf(node)) {
      ReleaseSoundChannel(c);
      free(c);
    }
    FreeTreeNode(node);
    node = next;
  }
}

}  // namespace

void FreeSoundTree(TreeNode* root) {
  if (!root) return;
  FreeNodes(root->firstChild);
  free(root->data);
  FreeTreeNode(root);
  for (TreeNode* node : TakeDeletedSoundNodes()) {
    if (SoundChannel* c = ChannelOf(node)) {
      ReleaseSoundChannel(c);
      free(c);
    }
    FreeTreeNode(node);
  }
}
