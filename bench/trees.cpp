// Object-tree lookups: a leaf found through the parent's name index against
// the same search along the sibling chain, for parents with many children.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/tree.h"

namespace {

struct Parent {
  TreeNode* root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  std::vector<std::string> names;
  explicit Parent(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      names.push_back("layer" + std::to_string(i));
      CreateTreeNode(root, names.back().c_str(), TREE_LEAF, -i);  // falling keys: cheap chain inserts
    }
  }
  ~Parent() {
    // The next sibling is read before FreeTreeNode releases the current child, because the child's
    // memory can't be read once it is freed; the root goes last, after all its children.
    for (TreeNode* c = root->firstChild; c;) {
      TreeNode* next = c->nextSibling;
      FreeTreeNode(c);
      c = next;
    }
    FreeTreeNode(root);
  }
};

void LookupThroughIndex(benchmark::State& state) {
  Parent p(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindTreeNode(p.root, p.names[i].c_str(), 0));
    // Stepping 7919 names at a time, modulo the count, spreads the lookups over the whole name
    // list instead of walking it in order; with 100 names the indices run 0, 19, 38, and so on.
    i = (i + 7919) % p.names.size();
  }
}
BENCHMARK(LookupThroughIndex)->Arg(100)->Arg(4096)->Arg(65535);

void LookupAlongChain(benchmark::State& state) {
  Parent p(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindTreeNode(p.root, p.names[i].c_str(), 2));
    i = (i + 7919) % p.names.size();
  }
}
BENCHMARK(LookupAlongChain)->Arg(100)->Arg(4096);

void CreateChildren(benchmark::State& state) {
  for (auto _ : state) {
    Parent p(state.range(0));
    // Passing the root's count to DoNotOptimize keeps the construction from being removed as
    // unused work.
    benchmark::DoNotOptimize(p.root->indexedCount);
  }
  // Each iteration creates range(0) children, so the reported rate is children created per second.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CreateChildren)->Arg(4096)->Arg(65535);

}  // namespace

BENCHMARK_MAIN();
