/*
 * Builds and searches the engine's trees of named objects. Each parent keeps its children twice:
 * in a doubly linked chain ordered by order key, and in parallel sorted key and node arrays split
 * into 256 buckets by the top byte of the key. CreateTreeNode resolves the parent, makes room in
 * its index, then adds the node to both, and DetachTreeNode removes it from both. FindTreeNode
 * walks group components along the chain and looks up the last one through the index or the chain.
 * Path scans step over Shift-JIS double-byte characters, so a trail byte is never read as '/'.
 */
#include "core/tree.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/hash.h"
#include "platform/text.h"

TreeNode* g_layerRoot = nullptr;
TreeNode* g_menuRoot = nullptr;
TreeNode* g_taskRoot = nullptr;
TreeNode* g_soundRoot = nullptr;
// Starting current paths of the trees; the task tree starts at its root.
char g_layerPath[OBJECT_PATH_MAX] = "W0";
char g_menuPath[OBJECT_PATH_MAX] = "M0";
char g_taskPath[OBJECT_PATH_MAX] = "";
char g_soundPath[OBJECT_PATH_MAX] = "S0";

namespace {

// Set in the key of a group node, because kind 1 is shifted into bit 31; leaf keys have it clear.
constexpr uint32_t kGroupBit = 0x80000000u;
constexpr uint32_t kBuckets = 256;

// Length of the character at p[i] of a text of `len` bytes: a Shift-JIS
// lead byte and its trail byte are one character, so a trail byte never
// counts as '/'.
size_t CharLength(const char* p, size_t i, size_t len) { return (IsSjisLead(p[i]) && i + 1 < len) ? 2 : 1; }

// Position of the next single-byte '/' at or after `from`, or `len`.
size_t NextSlash(const char* p, size_t from, size_t len) {
  size_t i = from;
  while (i < len && p[i] != '/') i += CharLength(p, i, len);
  return i < len ? i : len;
}

// Position just after the last single-byte '/', or 0.
size_t LastComponentStart(const char* p, size_t len) {
  size_t start = 0;
  // "a/b/c" gives 4, "abc" gives 0, and "a/" gives 2, the start of an empty last component.
  for (size_t i = 0; i < len; i += CharLength(p, i, len)) {
    if (p[i] == '/') start = i + 1;
  }
  return start;
}

bool NameEquals(const TreeNode* node, const char* name, size_t length) {
  return node->nameLength == length && memcmp(node->name, name, length) == 0;
}

// Bit 31 is cleared so that the node's kind can take it in the key.
uint32_t NameHash31(const char* name, size_t length) { return MurmurHash2(name, length) & 0x7FFFFFFFu; }

// The index positions bucket b may hold: from its start minus one (not
// below 0) to its end (exclusive).
void BucketRange(const TreeNode* parent, uint32_t b, int32_t* from, int32_t* to) {
  // With start 5 and count 2, the scan covers positions 4 to 6.
  int32_t start = parent->bucketStarts[b];
  *from = start > 0 ? start - 1 : 0;
  *to = start + parent->bucketCounts[b];
}

// Allocates a parent's index arrays (first child) or doubles them (full).
bool EnsureIndexRoom(TreeNode* parent) {
  if (!parent->bucketStarts) {
    parent->bucketStarts = static_cast<uint16_t*>(calloc(kBuckets + 1, sizeof(uint16_t)));
    parent->bucketCounts = static_cast<uint16_t*>(calloc(kBuckets + 1, sizeof(uint16_t)));
    if (!parent->bucketStarts || !parent->bucketCounts) {
      free(parent->bucketStarts);
      free(parent->bucketCounts);
      parent->bucketStarts = parent->bucketCounts = nullptr;
      return false;
    }
  }
  if (static_cast<uint32_t>(parent->indexedCount) < parent->indexCapacity) return true;
  // Capacity goes 16, 32, 64 and so on, capped at TREE_INDEX_LIMIT; once indexedCount reaches the
  // cap, no growth is possible and false is returned.
  uint32_t capacity = parent->indexCapacity ? parent->indexCapacity * 2 : TREE_INDEX_INITIAL;
  if (capacity > TREE_INDEX_LIMIT) capacity = TREE_INDEX_LIMIT;
  if (capacity <= static_cast<uint32_t>(parent->indexedCount)) return false;
  // The new arrays are filled before the old ones are freed, so a failed allocation leaves the
  // index as it was; bucket arrays already made are kept.
  auto* keys = static_cast<uint32_t*>(calloc(capacity, sizeof(uint32_t)));
  auto* nodes = static_cast<TreeNode**>(calloc(capacity, sizeof(TreeNode*)));
  if (!keys || !nodes) {
    free(keys);
    free(nodes);
    return false;
  }
  if (parent->indexedCount > 0) {
    memcpy(keys, parent->childKeys, sizeof(uint32_t) * static_cast<size_t>(parent->indexedCount));
    memcpy(nodes, parent->childNodes, sizeof(TreeNode*) * static_cast<size_t>(parent->indexedCount));
  }
  free(parent->childKeys);
  free(parent->childNodes);
  parent->childKeys = keys;
  parent->childNodes = nodes;
  parent->indexCapacity = capacity;
  return true;
}

// Mode 0 scans one bucket of the index and finds only leaves. A leaf key's top byte is 0..127,
// while group keys have bit 31 set and sit in buckets 128..255, so they never equal a 31-bit hash.
TreeNode* FindLast(TreeNode* node, const char* name, size_t length, int32_t mode) {
  uint32_t key = NameHash31(name, length);
  if (mode == 0) {
    if (node->indexedCount < 1 || !node->childKeys) return nullptr;
    int32_t from, to;
    BucketRange(node, key >> 24, &from, &to);
    if (to > node->indexedCount) to = node->indexedCount;
    for (int32_t i = from; i < to; ++i) {
      if (node->childKeys[i] == key && NameEquals(node->childNodes[i], name, length)) return node->childNodes[i];
    }
    return nullptr;
  }
  for (TreeNode* c = node->firstChild; c; c = c->nextSibling) {
    // Mode 1 needs the group bit set; any other mode masks the bit off and accepts either kind.
    bool keyMatch = mode == 1 ? c->key == (key | kGroupBit) : (c->key & 0x7FFFFFFFu) == key;
    if (keyMatch && NameEquals(c, name, length)) return c;
  }
  return nullptr;
}

}  // namespace

// The full 32-bit hash with bit 31 set equals CreateTreeNode's group key: kind 1 shifted to bit 31
// plus the 31-bit hash. A null node gives null, which lets callers chain lookups.
TreeNode* FindGroupChild(TreeNode* node, const char* name, uint32_t length) {
  if (!node) return nullptr;
  uint32_t key = MurmurHash2(name, length) | kGroupBit;
  for (TreeNode* c = node->firstChild; c; c = c->nextSibling) {
    if (c->key == key && NameEquals(c, name, length)) return c;
  }
  return nullptr;
}

// Each component before the last must name a group child, found along the chain. The last
// component goes to FindLast and is empty when the path ends in '/'.
TreeNode* FindTreeNode(TreeNode* start, const char* path, int32_t mode) {
  if (!start || !path) return nullptr;
  size_t len = strlen(path);
  TreeNode* node = start;
  size_t pos = 0;
  for (;;) {
    size_t slash = NextSlash(path, pos, len);
    if (slash == len) break;
    node = FindGroupChild(node, path + pos, static_cast<uint32_t>(slash - pos));
    if (!node) return nullptr;
    pos = slash + 1;
  }
  return FindLast(node, path + pos, len - pos, mode);
}

// A path with no '/' returns start itself.
TreeNode* ResolveParentNode(const char* path, TreeNode* start) {
  size_t len = strlen(path);
  TreeNode* node = start;
  size_t pos = 0;
  for (;;) {
    size_t slash = NextSlash(path, pos, len);
    if (slash == len) return node;
    TreeNode* group = FindGroupChild(node, path + pos, static_cast<uint32_t>(slash - pos));
    if (!group) {
      std::string component(path + pos, slash - pos);
      ReportErrorF(100230, 1, component.c_str());
      return nullptr;
    }
    node = group;
    pos = slash + 1;
  }
}

// For "a/b" as TREE_LEAF: ResolveParentNode finds group a below start, "b" is copied as the name,
// and the node joins a's index and chain. An existing node of the same name is not checked for.
TreeNode* CreateTreeNode(TreeNode* start, const char* path, uint8_t kind, int64_t orderKey) {
  if (!path) {
    ReportError(900020, 1);
    return nullptr;
  }
  TreeNode* parent = ResolveParentNode(path, start);
  if (!parent) return nullptr;
  size_t len = strlen(path);
  size_t nameStart = LastComponentStart(path, len);
  size_t nameLength = len - nameStart;

  // calloc zeroes every link, count and index pointer, so the new node starts with no children and
  // no index.
  auto* node = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  char* name = static_cast<char*>(malloc(nameLength + 1));
  // The parent's index is made ready before anything is linked, so a
  // refusal leaves the tree as it was.
  if (!node || !name || !EnsureIndexRoom(parent)) {
    free(node);
    free(name);
    ReportError(100010, 1);
    return nullptr;
  }
  memcpy(name, path + nameStart, nameLength);
  name[nameLength] = 0;
  node->name = name;
  node->nameLength = static_cast<uint32_t>(nameLength);
  node->kind = kind;
  node->key = (static_cast<uint32_t>(kind) << 31) + NameHash31(name, nameLength);
  node->orderKey = orderKey;
  // The result is not checked because EnsureIndexRoom has just succeeded for this parent, so room
  // exists.
  InsertChildIndex(parent, node);
  InsertChildByZ(parent, node, orderKey);
  return node;
}

// Keeps the keys ascending by inserting before the first key in the range that is not lower, so a
// new key goes ahead of equal ones.
int32_t InsertChildIndex(TreeNode* parent, TreeNode* node) {
  if (!EnsureIndexRoom(parent)) return -1;
  uint32_t key = node->key;
  uint32_t b = key >> 24;
  int32_t from = 0, to = 0;
  // With no entries the range stays empty and the key goes at position 0.
  if (parent->indexedCount > 0) BucketRange(parent, b, &from, &to);
  int32_t at = to;
  for (int32_t i = from; i < to; ++i) {
    if (parent->childKeys[i] >= key) {
      at = i;
      break;
    }
  }
  // Every later bucket, and the total kept in entry 256, now starts one place further on.
  for (uint32_t i = b + 1; i <= kBuckets; ++i) parent->bucketStarts[i]++;
  parent->bucketCounts[b]++;
  // With 5 entries and an insert at 2, entries 2..4 move up to 3..5.
  int32_t moved = parent->indexedCount - at;
  if (moved > 0) {
    memmove(parent->childKeys + at + 1, parent->childKeys + at, sizeof(uint32_t) * static_cast<size_t>(moved));
    memmove(parent->childNodes + at + 1, parent->childNodes + at, sizeof(TreeNode*) * static_cast<size_t>(moved));
  }
  parent->childKeys[at] = key;
  parent->childNodes[at] = node;
  parent->indexedCount++;
  return 0;
}

// An entry must match both the key and the node pointer, so another child with the same name key
// stays in place.
void RemoveFromChildIndex(TreeNode* parent, TreeNode* node) {
  if (!parent || !node || parent->indexedCount < 1 || !parent->childKeys) return;
  uint32_t b = node->key >> 24;
  int32_t from, to;
  BucketRange(parent, b, &from, &to);
  if (to > parent->indexedCount) to = parent->indexedCount;
  int32_t at = -1;
  for (int32_t i = from; i < to; ++i) {
    if (parent->childKeys[i] == node->key && parent->childNodes[i] == node) {
      at = i;
      break;
    }
  }
  if (at < 0) return;  // not indexed here: nothing to remove
  // Undoes InsertChildIndex's bucket bookkeeping: later starts and the total drop by one.
  for (uint32_t i = b + 1; i <= kBuckets; ++i) parent->bucketStarts[i]--;
  parent->bucketCounts[b]--;
  int32_t moved = parent->indexedCount - at - 1;
  if (moved > 0) {
    memmove(parent->childKeys + at, parent->childKeys + at + 1, sizeof(uint32_t) * static_cast<size_t>(moved));
    memmove(parent->childNodes + at, parent->childNodes + at + 1, sizeof(TreeNode*) * static_cast<size_t>(moved));
  }
  parent->indexedCount--;
  parent->childKeys[parent->indexedCount] = 0;
  parent->childNodes[parent->indexedCount] = nullptr;
}

// Walks past every sibling whose order key is not greater, so equal keys keep their insertion
// order: with keys 1,3,3,5, a new 3 goes between the second 3 and the 5.
void InsertChildByZ(TreeNode* parent, TreeNode* node, int64_t orderKey) {
  node->parent = parent;
  // A node that was linked before still points at its old siblings.
  node->prevSibling = nullptr;
  node->nextSibling = nullptr;
  node->orderKey = orderKey;
  if (!parent->firstChild) {
    parent->firstChild = parent->lastChild = node;
  } else {
    TreeNode* after = parent->firstChild;
    while (after && after->orderKey <= orderKey) after = after->nextSibling;
    if (after) {
      node->nextSibling = after;
      node->prevSibling = after->prevSibling;
      if (after->prevSibling) {
        after->prevSibling->nextSibling = node;
      } else {
        parent->firstChild = node;
      }
      after->prevSibling = node;
    } else {
      node->prevSibling = parent->lastChild;
      parent->lastChild->nextSibling = node;
      parent->lastChild = node;
    }
  }
  parent->childCount++;
}

// node must be a child of parent. When it is the only child, the two ends are cleared without
// reading node's sibling pointers.
void UnlinkChild(TreeNode* parent, TreeNode* node) {
  if (parent->childCount == 1) {
    parent->firstChild = parent->lastChild = nullptr;
  } else {
    if (parent->firstChild == node) parent->firstChild = node->nextSibling;
    if (parent->lastChild == node) parent->lastChild = node->prevSibling;
    if (node->prevSibling) node->prevSibling->nextSibling = node->nextSibling;
    if (node->nextSibling) node->nextSibling->prevSibling = node->prevSibling;
  }
  parent->childCount--;
}

// The node is removed from the index first, then from the chain; node->parent is left set.
TreeNode* DetachTreeNode(TreeNode* node) {
  if (!node) return nullptr;
  TreeNode* parent = node->parent;
  if (!parent) return nullptr;
  RemoveFromChildIndex(parent, node);
  UnlinkChild(parent, node);
  return parent;
}

void FreeTreeNode(TreeNode* node) {
  if (!node) return;
  free(node->name);
  free(node->childKeys);
  free(node->childNodes);
  free(node->bucketStarts);
  free(node->bucketCounts);
  free(node);
}

// With current path "W0", "a/../b" gives "W0/b" and returns 0; ":x/" gives "x" and returns 1.
int32_t ResolveObjectPath(char* result, const char* path, const char* currentPath, uint8_t allowBlanks) {
  result[0] = 0;
  size_t pathLen = strlen(path);
  size_t curLen = strlen(currentPath);

  // A name with none of '.', '/' or ':' is joined to the current path and copied unchanged; this
  // route does not check for blanks.
  bool simple = true;
  for (size_t i = 0; i < pathLen; i += CharLength(path, i, pathLen)) {
    char c = path[i];
    if (c == '.' || c == '/' || c == ':') {
      simple = false;
      break;
    }
  }

  // The path as seen from the tree root, before '.' and '..' are applied.
  std::string work;
  if (simple) {
    if (curLen) {
      work.assign(currentPath, curLen);
      work += '/';
    }
    work.append(path, pathLen);
  } else if (path[0] == ':') {
    const char* rest = path + 1;
    if (*rest == '/') ++rest;
    work = rest;
  } else {
    work.assign(currentPath, curLen);
    if (curLen) work += '/';
    // A leading '/' does not make the path absolute: it is dropped, and the rest is still joined
    // to the current path.
    work += path[0] == '/' ? path + 1 : path;
  }
  // Checked before normalising, so a joined form of 256 bytes or more is refused even when '..'
  // would shorten it.
  if (work.size() >= OBJECT_PATH_MAX) {
    ReportErrorF(100242, 1, work.c_str());
    return -1;
  }
  if (simple) {
    memcpy(result, work.c_str(), work.size() + 1);
    return 0;
  }
  // A bare ':' gives an empty result and returns 0.
  if (work.empty()) return 0;

  // Normalise component by component into `out` (never longer than work).
  const char* w = work.c_str();
  size_t len = work.size();
  std::string out;
  size_t pos = 0;
  while (pos < len) {
    while (pos < len && w[pos] == '/') out += w[pos++];  // a run of '/' stays as it is
    if (pos >= len) break;
    size_t slash = NextSlash(w, pos, len);
    size_t end = slash < len ? slash + 1 : len;  // the component with its '/'
    std::string_view comp(w + pos, end - pos);
    if (!allowBlanks) {
      // Blanks are checked one component at a time, stepping over double-byte characters, so a
      // trail byte equal to ' ' does not count as a blank.
      for (size_t i = 0; i < comp.size(); i += CharLength(comp.data(), i, comp.size())) {
        if (comp[i] == ' ') {
          ReportErrorF(100242, 1, w);
          result[0] = 0;
          return -1;
        }
      }
    }
    if (comp == "./") {
      // dropped
    } else if (comp == "../") {
      // '..' removes the last component of out. At the top, as in "../a" from an empty current
      // path, out becomes empty and cannot go higher.
      if (!out.empty() && out.back() == '/') out.pop_back();
      size_t start = LastComponentStart(out.data(), out.size());
      if (start == 0) {
        out.clear();
      } else {
        out.resize(start);
        while (!out.empty() && out.back() == '/') out.pop_back();
        out += '/';
      }
    } else {
      out.append(comp);
    }
    pos = end;
  }
  int32_t group = 0;
  // A trailing '/' marks a group; it is removed and 1 is returned, so "W0/a/" gives "W0/a".
  if (!out.empty() && out.back() == '/') {
    out.pop_back();
    group = 1;
  }
  // out is no longer than work, which is under OBJECT_PATH_MAX, so the copy fits in result.
  memcpy(result, out.c_str(), out.size() + 1);
  return group;
}

