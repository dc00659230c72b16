/*
 * Tests the name hash, the object path resolver and tree nodes, whose children sit both in a
 * key-sorted index split into 256 buckets by the key's top byte and in a doubly linked sibling
 * chain kept in order-key order. Each tree test builds a fresh root with TestTree and installs a
 * FakePlatform, which collects errors so a test can check that a refusal gives one error with a
 * given number and fatal flag, and sets g_quit. Tables check known answers; the randomised test
 * compares the index, the buckets and the chain with a std::multimap and vector model after every
 * step.
 */
#include "core/tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/hash.h"
#include "script/cmd_task.h"
#include "script/task.h"
#include "support/test_platform.h"

namespace {

// A root node the way start-up makes one: no name, no parent.
struct TestTree {
  // calloc gives all-zero fields, so the root starts with no children and an empty index;
  // FreeSubtree later releases it like any created node.
  TreeNode* root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  ~TestTree() { FreeSubtree(root); }
  // Children are freed before their parent, and nextSibling is read before the recursion because
  // the child's memory is gone afterwards.
  static void FreeSubtree(TreeNode* node) {
    TreeNode* c = node->firstChild;
    while (c) {
      TreeNode* next = c->nextSibling;
      FreeSubtree(c);
      c = next;
    }
    FreeTreeNode(node);
  }
};

// Walks from firstChild along nextSibling, giving the nodes front to back.
std::vector<TreeNode*> Chain(const TreeNode* parent) {
  std::vector<TreeNode*> out;
  for (TreeNode* c = parent->firstChild; c; c = c->nextSibling) out.push_back(c);
  return out;
}

// The chain must be consistent both ways and agree with the child count.
void ExpectChainConsistent(const TreeNode* parent) {
  std::vector<TreeNode*> forward = Chain(parent);
  std::vector<TreeNode*> backward;
  // The backward walk from lastChild is reversed so that both vectors list nodes front to back;
  // any broken prevSibling link shows up as a mismatch.
  for (TreeNode* c = parent->lastChild; c; c = c->prevSibling) backward.push_back(c);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(forward, backward);
  EXPECT_EQ(static_cast<int32_t>(forward.size()), parent->childCount);
  // The order must be non-decreasing, not strictly increasing, because equal order keys may sit
  // next to each other.
  for (size_t i = 1; i < forward.size(); ++i) EXPECT_LE(forward[i - 1]->orderKey, forward[i]->orderKey);
  for (TreeNode* c : forward) EXPECT_EQ(c->parent, parent);
}

}  // namespace

// Each row pairs input bytes with the expected 32-bit hash. The empty input hashes to 0, and the
// rows cover tails of one to three bytes beyond whole 4-byte blocks, e.g. "face\x83" is one block
// plus a one-byte tail.
TEST(MurmurHash2, KnownAnswers) {
  struct Case {
    std::string bytes;
    uint32_t hash;
  };
  // Tails with bytes >= 0x80 are where a signed-char implementation differs
  // ("\x95\x5c" would give 0x5e06996a, "\x83\x41" 0xdaa6e5bd).
  const Case cases[] = {
      {"", 0x00000000u},
      {"a", 0x92685f5eu},
      {"ab", 0x1aa14063u},
      {"abc", 0x13577c9bu},
      {"abcd", 0x26873021u},
      {"W0", 0xae73b7b7u},
      {"SYSTEM", 0x33a82d2au},
      {"ktbin\\ktcfg.kbc", 0x79150d8fu},
      {"\x95\x5c", 0xece4d08fu},          // 表
      {"\x83\x41", 0x148048adu},          // ア
      {"face\x83", 0x6387bac1u},          // a lone lead byte in the tail
      {"\x95\x5c.png", 0xce66fbd3u},      // 表.png
      {"\xff\xfe\xfd", 0x3d614590u},
  };
  // The input is added to the failure message so that a mismatch names its row.
  for (const Case& c : cases) EXPECT_EQ(MurmurHash2(c.bytes), c.hash) << c.bytes;
}

TEST(MurmurHash2, UnalignedInputHashesTheSame) {
  char buffer[64];
  const char text[] = "layer/face/eyes";
  // Copying the text to offsets 0 to 3 puts its start at every alignment modulo 4; the hash must
  // be the same whatever the start address.
  for (size_t offset = 0; offset < 4; ++offset) {
    memcpy(buffer + offset, text, sizeof text - 1);
    // sizeof text - 1 leaves out the terminating zero, so exactly the 15 visible bytes are hashed.
    EXPECT_EQ(MurmurHash2(buffer + offset, sizeof text - 1), MurmurHash2(text, sizeof text - 1));
  }
}

TEST(ResolveObjectPath, Table) {
  struct Case {
    const char* path;
    const char* current;
    uint8_t allowBlanks;
    int32_t result;
    const char* resolved;
  };
  // Each row gives the path, the current path, allowBlanks, the expected return and the resolved
  // path. A leading ':' ignores the current path, while a leading '/' does not. Paths with a
  // trailing '/' return 1 and the result drops that '/', e.g. "face/" in W0 gives "W0/face"; yet
  // "../" in W0 returns 0 and "".
  const Case cases[] = {
      {"face", "W0", 0, 0, "W0/face"},
      {"face/", "W0", 0, 1, "W0/face"},
      {":face", "W0", 0, 0, "face"},
      {":/face", "W0", 0, 0, "face"},
      {"/face", "W0", 0, 0, "W0/face"},
      {"../face", "W0", 0, 0, "face"},
      {"./face", "W0", 0, 0, "W0/face"},
      {"face", "", 0, 0, "face"},
      {"W0//face", "", 0, 0, "W0//face"},  // a run of '/' is kept
      {":W0//face", "W0", 0, 0, "W0//face"},
      {"a/b/../c", "W0", 0, 0, "W0/a/c"},
      {"a//b/../c", "W0", 0, 0, "W0/a/c"},  // '..' also takes the run before it
      {"../../x", "W0", 0, 0, "x"},         // above the root stays empty
      {"../../x", "W0/a/b", 0, 0, "W0/x"},
      {"../", "W0", 0, 0, ""},
      {"a/.", "W0", 0, 0, "W0/a/."},   // '.' without '/' is a name
      {"a/..", "W0", 0, 0, "W0/a/.."},
      {"./", "W0", 0, 1, "W0"},
      {":", "W0", 0, 0, ""},
      {"a b", "W0", 0, 0, "W0/a b"},   // the simple case does not test blanks
      {"x", "W0/a b", 0, 0, "W0/a b/x"},
      {"a b/", "W0", 1, 1, "W0/a b"},
      {"W0/a b", "", 1, 0, "W0/a b"},
      {"\x95\x5c", "W0", 0, 0, "W0/\x95\x5c"},           // 表: trail byte '\'
      {"\x95\x5c/\x83\x41", "W0", 0, 0, "W0/\x95\x5c/\x83\x41"},
      {":\x95\x5c/x", "W0", 0, 0, "\x95\x5c/x"},
      {"child", "tasks/a", 0, 0, "tasks/a/child"},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    char out[OBJECT_PATH_MAX];
    // Filling the buffer with 'x' first makes a result written without its terminating zero show
    // up as trailing x's.
    memset(out, 'x', sizeof out);
    EXPECT_EQ(ResolveObjectPath(out, c.path, c.current, c.allowBlanks), c.result) << c.path << " in " << c.current;
    EXPECT_STREQ(out, c.resolved) << c.path << " in " << c.current;
    // No row in the table may report an error, including the rows with blanks where blanks are
    // allowed.
    EXPECT_TRUE(fake.errors.empty()) << c.path;
  }
}

TEST(ResolveObjectPath, Refusals) {
  struct Case {
    std::string path;
    std::string current;
  };
  const std::string longName(300, 'a');
  // With allowBlanks 0, a blank is refused whether it comes from the path or from the current
  // path. The long rows overflow with or without ':' or a trailing '/'. A 1-byte name under a
  // 255-byte current path fails because joining them needs 257 bytes.
  const Case cases[] = {
      {"W0/a b", ""},  // blank not allowed
      {"a b/c", "W0"},
      {"./x", "W0/a b"},  // the current path is part of the work path
      {longName, "W0"},   // longer than the buffers hold
      {longName + "/", "W0"},
      {":" + longName, "W0"},
      {"a", std::string(255, 'b')},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    char out[OBJECT_PATH_MAX];
    // substr(0, 20) keeps the 300-byte names out of the failure message.
    EXPECT_EQ(ResolveObjectPath(out, c.path.c_str(), c.current.c_str(), 0), -1) << c.path.substr(0, 20);
    ASSERT_EQ(fake.errors.size(), 1u) << c.path.substr(0, 20);
    // A refusal is one fatal error with the same number in every row; it sets g_quit and leaves
    // `out` as an empty string rather than a partial path.
    EXPECT_EQ(fake.errors[0].number, 100242u);
    EXPECT_EQ(fake.errors[0].fatal, 1);
    EXPECT_EQ(g_quit.load(), 1);
    EXPECT_STREQ(out, "");
  }
}

TEST(ResolveObjectPath, LongestPathThatFits) {
  FakePlatform fake;
  char out[OBJECT_PATH_MAX];
  std::string name(252, 'n');  // "W0/" + 252 = 255 bytes
  EXPECT_EQ(ResolveObjectPath(out, name.c_str(), "W0", 0), 0);
  EXPECT_EQ(strlen(out), 255u);
  // The 255-byte result is accepted and one more byte is refused, which puts the limit at exactly
  // 255 bytes of resolved path.
  EXPECT_EQ(ResolveObjectPath(out, (name + "n").c_str(), "W0", 0), -1);
}

TEST(TreeNode, EqualOrderKeysKeepCreationOrder) {
  FakePlatform fake;
  TestTree t;
  TreeNode* a = CreateTreeNode(t.root, "a", TREE_LEAF, 5);
  TreeNode* b = CreateTreeNode(t.root, "b", TREE_LEAF, 5);
  TreeNode* c = CreateTreeNode(t.root, "c", TREE_LEAF, 3);
  ASSERT_TRUE(a && b && c);
  // c's order key 3 is below 5, so c comes first; a and b share 5 and stay in the order they were
  // created.
  EXPECT_EQ(Chain(t.root), (std::vector<TreeNode*>{c, a, b}));
  ExpectChainConsistent(t.root);
  // Signed comparison: a negative key goes first.
  TreeNode* d = CreateTreeNode(t.root, "d", TREE_LEAF, -1);
  EXPECT_EQ(t.root->firstChild, d);
  // The largest possible order key puts e behind every other node, including b at 5.
  TreeNode* e = CreateTreeNode(t.root, "e", TREE_LEAF, INT64_MAX);
  EXPECT_EQ(t.root->lastChild, e);
  ExpectChainConsistent(t.root);
}

TEST(TreeNode, LeafAndGroupOfOneName) {
  FakePlatform fake;
  TestTree t;
  TreeNode* leaf = CreateTreeNode(t.root, "face", TREE_LEAF, 0);
  TreeNode* group = CreateTreeNode(t.root, "face", TREE_GROUP, 0);
  ASSERT_TRUE(leaf && group);
  EXPECT_NE(leaf, group);
  // The top bit of the key marks a group: a leaf's key has it clear, while a group's key is the
  // name's hash with it set, so the two nodes of one name never share a key.
  EXPECT_EQ(leaf->key & 0x80000000u, 0u);
  EXPECT_EQ(group->key, MurmurHash2("face") | 0x80000000u);
  // The search mode picks the kind: 0 finds the leaf, 1 finds the group.
  EXPECT_EQ(FindTreeNode(t.root, "face", 0), leaf);
  EXPECT_EQ(FindTreeNode(t.root, "face", 1), group);
  EXPECT_EQ(FindTreeNode(t.root, "face", 2), leaf);  // either kind: the first along the chain
  EXPECT_EQ(FindGroupChild(t.root, "face", 4), group);
  // A child of the group is reached through it.
  TreeNode* eyes = CreateTreeNode(t.root, "face/eyes", TREE_LEAF, 0);
  ASSERT_NE(eyes, nullptr);
  // The "face" part of "face/eyes" resolves to the group, not to the leaf of the same name.
  EXPECT_EQ(eyes->parent, group);
  EXPECT_EQ(FindTreeNode(t.root, "face/eyes", 0), eyes);
  // Mode 1 asks for a group and eyes is a leaf, so the lookup finds nothing.
  EXPECT_EQ(FindTreeNode(t.root, "face/eyes", 1), nullptr);
  EXPECT_EQ(FindTreeNode(t.root, "face/nose", 0), nullptr);
  EXPECT_TRUE(fake.errors.empty());
}

TEST(TreeNode, NamesCompareByteForByte) {
  FakePlatform fake;
  TestTree t;
  TreeNode* lower = CreateTreeNode(t.root, "face", TREE_LEAF, 0);
  TreeNode* sjis = CreateTreeNode(t.root, "\x83\x41", TREE_LEAF, 0);  // ア
  // There is no case folding: "Face" does not find "face".
  EXPECT_EQ(FindTreeNode(t.root, "Face", 0), nullptr);
  EXPECT_EQ(FindTreeNode(t.root, "face", 0), lower);
  EXPECT_EQ(FindTreeNode(t.root, "\x83\x61", 0), nullptr);  // ヂ is another name
  EXPECT_EQ(FindTreeNode(t.root, "\x83\x41", 0), sjis);
  EXPECT_EQ(FindTreeNode(t.root, "fac", 0), nullptr);
}

TEST(TreeNode, ShiftJisNameWithBackslashTrail) {
  FakePlatform fake;
  TestTree t;
  TreeNode* g = CreateTreeNode(t.root, "\x95\x5c", TREE_GROUP, 0);  // 表
  TreeNode* leaf = CreateTreeNode(t.root, "\x95\x5c/\x83\x5c", TREE_LEAF, 0);  // 表/ソ
  ASSERT_TRUE(g && leaf);
  // The group name's second byte equals the ASCII backslash, yet the name is kept whole and the
  // leaf is linked under it.
  EXPECT_EQ(leaf->parent, g);
  // nameLength counts only the last part after '/', here 2 bytes.
  EXPECT_EQ(leaf->nameLength, 2u);
  EXPECT_EQ(FindTreeNode(t.root, "\x95\x5c/\x83\x5c", 0), leaf);
}

TEST(TreeNode, EmptyGroupNameFromDoubledSlash) {
  FakePlatform fake;
  TestTree t;
  TreeNode* w0 = CreateTreeNode(t.root, "W0", TREE_GROUP, 0);
  TreeNode* face = CreateTreeNode(t.root, "W0/face", TREE_LEAF, 0);
  ASSERT_TRUE(w0 && face);
  char path[OBJECT_PATH_MAX];
  // ':' drops the current path, so the result is "W0//face" with its doubled slash kept.
  ASSERT_EQ(ResolveObjectPath(path, ":W0//face", "W0", 0), 0);
  // "W0//face" looks for a group with the empty name inside W0.
  EXPECT_EQ(FindTreeNode(t.root, path, 0), nullptr);
  // A trailing '/' after W0 creates a group with an empty name inside W0.
  TreeNode* empty = CreateTreeNode(t.root, "W0/", TREE_GROUP, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->nameLength, 0u);
  TreeNode* inner = CreateTreeNode(t.root, path, TREE_LEAF, 0);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->parent, empty);
  EXPECT_EQ(FindTreeNode(t.root, path, 0), inner);
  // The single-slash path still finds the first face, so the empty group does not hide W0's direct
  // children.
  EXPECT_EQ(FindTreeNode(t.root, "W0/face", 0), face);
}

TEST(TreeNode, MissingGroup) {
  FakePlatform fake;
  TestTree t;
  ASSERT_NE(CreateTreeNode(t.root, "W0", TREE_GROUP, 0), nullptr);
  EXPECT_EQ(FindTreeNode(t.root, "W0/back/face", 0), nullptr);
  EXPECT_TRUE(fake.errors.empty());  // lookup is silent

  // Creating through a missing group fails with one fatal error and sets g_quit, unlike the silent
  // lookup above.
  EXPECT_EQ(CreateTreeNode(t.root, "W0/back/face", TREE_LEAF, 0), nullptr);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 100230u);
  EXPECT_EQ(fake.errors[0].fatal, 1);
  EXPECT_EQ(g_quit.load(), 1);
  TreeNode* w0 = FindTreeNode(t.root, "W0", 1);
  EXPECT_EQ(w0->childCount, 0);  // nothing was linked

  // The errors are cleared so that the count below refers only to the null-name call.
  fake.errors.clear();
  // A null name is refused with an error number of its own.
  EXPECT_EQ(CreateTreeNode(t.root, nullptr, TREE_LEAF, 0), nullptr);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 900020u);
}

TEST(TreeNode, DetachChildOfRoot) {
  FakePlatform fake;
  TestTree t;
  TreeNode* a = CreateTreeNode(t.root, "a", TREE_LEAF, 1);
  TreeNode* b = CreateTreeNode(t.root, "b", TREE_LEAF, 2);
  TreeNode* c = CreateTreeNode(t.root, "c", TREE_LEAF, 3);
  // Detaching returns the parent the node left.
  EXPECT_EQ(DetachTreeNode(b), t.root);
  EXPECT_EQ(FindTreeNode(t.root, "b", 0), nullptr);  // gone from the index
  EXPECT_EQ(FindTreeNode(t.root, "b", 2), nullptr);  // and from the chain
  EXPECT_EQ(t.root->indexedCount, 2);
  EXPECT_EQ(Chain(t.root), (std::vector<TreeNode*>{a, c}));
  ExpectChainConsistent(t.root);
  // A null node and the root, which has no parent, both give nullptr.
  EXPECT_EQ(DetachTreeNode(nullptr), nullptr);
  EXPECT_EQ(DetachTreeNode(t.root), nullptr);

  // Linking the detached node again must not keep its old siblings.
  DetachTreeNode(a);
  DetachTreeNode(c);
  EXPECT_EQ(t.root->childCount, 0);
  EXPECT_EQ(t.root->firstChild, nullptr);
  // Relinking takes two calls: one for the index, then one for the chain with a new order key of
  // 7.
  ASSERT_EQ(InsertChildIndex(t.root, b), 0);
  InsertChildByZ(t.root, b, 7);
  // As the only child, b must have no sibling in either direction.
  EXPECT_EQ(b->prevSibling, nullptr);
  EXPECT_EQ(b->nextSibling, nullptr);
  ExpectChainConsistent(t.root);
  EXPECT_EQ(FindTreeNode(t.root, "b", 0), b);
  // a and c are no longer children of the root, so TestTree's destructor cannot reach them; they
  // are freed here.
  FreeTreeNode(a);
  FreeTreeNode(c);
}

TEST(TreeNode, IndexGrowsAndRefusesPastItsLimit) {
  FakePlatform fake;
  TestTree t;
  // Names in ascending key order and falling order keys keep every insert
  // cheap (appends to the index, prepends to the chain).
  std::vector<std::pair<uint32_t, std::string>> names;
  for (uint32_t i = 0; i < TREE_INDEX_LIMIT; ++i) {
    std::string n = Numbered("n", i);
    // A leaf's key is the name's hash with the top bit cleared, so sorting by that value gives the
    // index order.
    names.emplace_back(MurmurHash2(n) & 0x7FFFFFFFu, n);
  }
  std::sort(names.begin(), names.end());
  for (uint32_t i = 0; i < TREE_INDEX_LIMIT; ++i) {
    ASSERT_NE(CreateTreeNode(t.root, names[i].second.c_str(), TREE_LEAF, -static_cast<int64_t>(i)), nullptr) << i;
  }
  EXPECT_EQ(t.root->indexedCount, static_cast<int32_t>(TREE_INDEX_LIMIT));
  // bucketStarts has one more entry than there are buckets; the last entry marks the end of the
  // index, which equals the node count when the index is full.
  EXPECT_EQ(t.root->bucketStarts[256], TREE_INDEX_LIMIT);
  EXPECT_TRUE(fake.errors.empty());
  // Every 4099th name is looked up, and its order key must be -i, which confirms that the node
  // created for that name was found.
  for (uint32_t i = 0; i < TREE_INDEX_LIMIT; i += 4099) {
    TreeNode* n = FindTreeNode(t.root, names[i].second.c_str(), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->orderKey, -static_cast<int64_t>(i));
  }

  // One name past TREE_INDEX_LIMIT is refused, and nothing changes: both counts stay at the limit
  // and the name is not in the chain.
  EXPECT_EQ(CreateTreeNode(t.root, "one-too-many", TREE_LEAF, 0), nullptr);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 100010u);
  EXPECT_EQ(t.root->indexedCount, static_cast<int32_t>(TREE_INDEX_LIMIT));
  EXPECT_EQ(t.root->childCount, static_cast<int32_t>(TREE_INDEX_LIMIT));
  EXPECT_EQ(FindTreeNode(t.root, "one-too-many", 2), nullptr);
}

// Inserts and removes at random against a model: the index must hold the
// keys in the model's order (a new key before equal ones), the bucket starts
// and counts must match the keys after every step, the chain must stay in
// order with equal order keys in creation order, and lookup must find what
// the model says.
TEST(TreeNode, RandomisedAgainstModel) {
  FakePlatform fake;
  TestTree t;
  // A fixed seed makes each run take the same 3000 steps, so any failure reproduces.
  std::mt19937 rng(12345);
  // The model is keyed like the real index; several nodes can share a key because a name may be
  // created more than once.
  std::multimap<uint32_t, TreeNode*> index;
  std::vector<TreeNode*> chain;  // expected sibling order
  std::vector<std::string> pool;
  for (int i = 0; i < 40; ++i) pool.push_back(Numbered("n", i));
  pool.push_back("\x83\x41");
  // Two non-ASCII byte names join the 40 numbered ones so that high bytes take part in keys and
  // lookups.
  pool.push_back("\x95\x5c");

  auto check = [&](int step) {
    ASSERT_EQ(t.root->indexedCount, static_cast<int32_t>(index.size())) << step;
    size_t pos = 0;
    uint32_t counts[256] = {};
    for (const auto& [key, node] : index) {
      ASSERT_EQ(t.root->childKeys[pos], key) << step;
      ASSERT_EQ(t.root->childNodes[pos], node) << step;
      // The top byte of a key picks its bucket, e.g. key 0x12345678 belongs to bucket 0x12.
      counts[key >> 24]++;
      ++pos;
    }
    uint32_t start = 0;
    // Each bucket's start must be the running sum of the counts before it, e.g. counts 2, 0, 3
    // give starts 0, 2, 2 and a final end of 5.
    for (uint32_t b = 0; b < 256; ++b) {
      ASSERT_EQ(t.root->bucketStarts[b], start) << step << " bucket " << b;
      ASSERT_EQ(t.root->bucketCounts[b], counts[b]) << step << " bucket " << b;
      start += counts[b];
    }
    ASSERT_EQ(t.root->bucketStarts[256], start) << step;
    ASSERT_EQ(Chain(t.root), chain) << step;
    ExpectChainConsistent(t.root);
  };

  for (int step = 0; step < 3000; ++step) {
    // The test always inserts when the tree is empty and otherwise does so about 55% of the time,
    // so the tree tends to grow.
    bool insert = chain.empty() || rng() % 100 < 55;
    if (insert) {
      const std::string& name = pool[rng() % pool.size()];
      // About one new node in four is a group.
      uint8_t kind = rng() % 4 == 0 ? TREE_GROUP : TREE_LEAF;
      // Order keys from -3 to 3 make equal keys common, which exercises the rule that ties keep
      // creation order.
      int64_t z = static_cast<int64_t>(rng() % 7) - 3;
      TreeNode* n = CreateTreeNode(t.root, name.c_str(), kind, z);
      ASSERT_NE(n, nullptr);
      // Hinting at lower_bound places the new node ahead of nodes with the same key in the model.
      index.emplace_hint(index.lower_bound(n->key), n->key, n);
      // The chain model inserts before the first node with a larger order key, so the new node
      // goes after all nodes with an equal key.
      auto at = std::find_if(chain.begin(), chain.end(), [&](TreeNode* c) { return c->orderKey > z; });
      chain.insert(at, n);
    } else {
      // A random node is removed, and its entry among the entries sharing its key is found by
      // pointer.
      TreeNode* victim = chain[rng() % chain.size()];
      ASSERT_EQ(DetachTreeNode(victim), t.root);
      auto range = index.equal_range(victim->key);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == victim) {
          index.erase(it);
          break;
        }
      }
      chain.erase(std::find(chain.begin(), chain.end(), victim));
      // The node is freed here because, once detached, it is no longer reachable from the root.
      FreeTreeNode(victim);
    }
    check(step);
    // Lookup: mode 0 finds the first indexed leaf of that name, mode 1 the
    // first group along the chain.
    const std::string& probe = pool[rng() % pool.size()];
    // A leaf's key is the hash without its top bit, so the model looks for a leaf of this name
    // under that key.
    uint32_t leafKey = MurmurHash2(probe) & 0x7FFFFFFFu;
    TreeNode* expectLeaf = nullptr;
    auto lr = index.equal_range(leafKey);
    for (auto it = lr.first; it != lr.second && !expectLeaf; ++it) {
      if (it->second->name == probe) expectLeaf = it->second;
    }
    EXPECT_EQ(FindTreeNode(t.root, probe.c_str(), 0), expectLeaf) << step;
    TreeNode* expectGroup = nullptr;
    for (TreeNode* c : chain) {
      // The expected group is the first one in chain order, not in index order.
      if (c->kind == TREE_GROUP && c->name == probe) {
        expectGroup = c;
        break;
      }
    }
    EXPECT_EQ(FindTreeNode(t.root, probe.c_str(), 1), expectGroup) << step;
  }
  EXPECT_TRUE(fake.errors.empty());
}

TEST(TreeNode, AttachTaskState) {
  FakePlatform fake;
  TestTree t;
  // A null node gives a null record.
  EXPECT_EQ(AttachTaskState(nullptr), nullptr);
  TreeNode* n = CreateTreeNode(t.root, "SYSTEM", TREE_LEAF, 0);
  TaskRecord* task = AttachTaskState(n);
  ASSERT_NE(task, nullptr);
  // The record hangs off the node's data pointer.
  EXPECT_EQ(n->data, task);
  EXPECT_EQ(task->runFlagA, 1);
  EXPECT_EQ(task->runFlagB, 1);
  ASSERT_NE(task->blockFrames[0], nullptr);
  ASSERT_NE(task->callFrames[0], nullptr);
  ASSERT_NE(task->loopFrames[0], nullptr);
  // Only the first block frame is allocated up front; the next slot stays null.
  EXPECT_EQ(task->blockFrames[1], nullptr);
  EXPECT_EQ(task->loopFrames[0]->count, 0);
  // The record and its three first frames are freed here by hand, before TestTree frees the node.
  free(task->blockFrames[0]);
  free(task->callFrames[0]);
  free(task->loopFrames[0]);
  free(task);
}

// This test reads globals only and needs no FakePlatform; the task path is the only one of the
// four that starts empty.
TEST(TreeNode, InitialCurrentPaths) {
  EXPECT_STREQ(g_layerPath, "W0");
  EXPECT_STREQ(g_menuPath, "M0");
  EXPECT_STREQ(g_taskPath, "");
  EXPECT_STREQ(g_soundPath, "S0");
}
