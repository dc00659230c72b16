// The engine's four trees of named objects (layers, menus, script tasks,
// sounds), all built from one node type.
//
// A node's children are held twice: in a sibling chain ordered by a signed
// 64-bit order key (drawing and running order), and in a sorted index of
// 32-bit name keys with one bucket per top key byte, so that a leaf is found
// by hashing its name and scanning one bucket instead of walking the chain.
// Paths are '/'-separated Shift-JIS names; names compare byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

struct TaskRecord;

// A tree's current path and the result buffer of ResolveObjectPath hold at
// most OBJECT_PATH_MAX - 1 bytes and a NUL.
constexpr uint32_t OBJECT_PATH_MAX = 256;

// A parent's name index starts with room for TREE_INDEX_INITIAL children and
// doubles as needed. The bucket fields are u16, so TREE_INDEX_LIMIT children
// per parent is the most it can index; a further child is refused.
constexpr uint32_t TREE_INDEX_INITIAL = 16;
constexpr uint32_t TREE_INDEX_LIMIT = 65535;

constexpr uint8_t TREE_LEAF = 0;
constexpr uint8_t TREE_GROUP = 1;

struct TreeNode {
  TreeNode* firstChild;  // lowest order key
  TreeNode* lastChild;
  TreeNode* prevSibling;
  TreeNode* nextSibling;
  TreeNode* parent;     // null on a tree root
  char* name;           // owned, NUL-terminated; null on a tree root
  uint32_t nameLength;  // bytes without the NUL
  uint32_t key;         // kind << 31 | (MurmurHash2(name) & 0x7FFFFFFF)
  // Sorted name index of the children: keys ascending (unsigned) with the
  // child of each key. Allocated with the first child and kept.
  uint32_t* childKeys;
  TreeNode** childNodes;
  uint16_t* bucketStarts;  // 257 entries: where top byte b begins; [256] = total
  uint16_t* bucketCounts;  // 257 entries (256 used): keys with top byte b
  int32_t indexedCount;
  int32_t childCount;  // nodes in the sibling chain
  int64_t orderKey;    // Z of layers, run order of tasks (signed)
  uint8_t kind;        // TREE_GROUP or TREE_LEAF
  void* data;          // LayerRecord, TaskRecord, SoundChannel or MenuItemRecord
  uint32_t indexCapacity;  // entries allocated in childKeys/childNodes
};

// The four trees and their current paths.
extern TreeNode* g_layerRoot;
extern TreeNode* g_menuRoot;
extern TreeNode* g_taskRoot;
extern TreeNode* g_soundRoot;
extern char g_layerPath[OBJECT_PATH_MAX];  // "W0"
extern char g_menuPath[OBJECT_PATH_MAX];   // "M0"
extern char g_taskPath[OBJECT_PATH_MAX];   // ""
extern char g_soundPath[OBJECT_PATH_MAX];  // "S0"

// Looks a path up below `start` (the path is relative to it; resolve script
// paths with ResolveObjectPath first). Every component before the last must
// be a group. The last is looked up by mode: 0 = leaves only, through the
// name index; 1 = groups only, along the chain; other = either kind, along
// the chain. Returns null when anything is missing (nothing is reported).
TreeNode* FindTreeNode(TreeNode* start, const char* path, int32_t mode);

// The group child of `node` named by the first `length` bytes of `name`.
TreeNode* FindGroupChild(TreeNode* node, const char* name, uint32_t length);

// Creates a node named by the path's last component in the group that the
// components before it name. Does not look for an existing node of that
// name. Returns null after reporting an error (900020 null path, 100230
// missing group, 100010 out of memory or too many children).
TreeNode* CreateTreeNode(TreeNode* start, const char* path, uint8_t kind, int64_t orderKey);

// The group named by the path's components before the last (or `start`
// when the path has no '/'); null after reporting 100230 with the missing
// component.
TreeNode* ResolveParentNode(const char* path, TreeNode* start);

// Maintain the parent's sorted name index. InsertChildIndex returns 0, or
// -1 when the index cannot take another entry (nothing changed).
int32_t InsertChildIndex(TreeNode* parent, TreeNode* node);
void RemoveFromChildIndex(TreeNode* parent, TreeNode* node);

// Links a node into the sibling chain after every sibling with an equal or
// lower order key / unlinks it. Both keep the child count. An unlinked node
// keeps its parent and sibling pointers; linking always sets them anew.
void InsertChildByZ(TreeNode* parent, TreeNode* node, int64_t orderKey);
void UnlinkChild(TreeNode* parent, TreeNode* node);

// Removes a node from its parent's index and chain and returns the parent
// (null for a null node or a root). Frees nothing.
TreeNode* DetachTreeNode(TreeNode* node);

// Frees a node's name, its index arrays and the node itself (not its data
// record, not its children). The node must be detached first.
void FreeTreeNode(TreeNode* node);

// Resolves a script's object path against a tree's current path into
// `result` (OBJECT_PATH_MAX bytes): ':' at the start makes it absolute, './'
// is dropped, '../' goes up one component. Returns 1 when it names a group
// (it ended in '/'), 0 for a leaf, -1 after reporting error 100242 (a blank
// where blanks are not allowed, or a path longer than the buffers hold).
int32_t ResolveObjectPath(char* result, const char* path, const char* currentPath, uint8_t allowBlanks);

