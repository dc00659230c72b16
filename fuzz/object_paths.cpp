// Script object paths: resolves arbitrary path text against a current path,
// then creates, finds and detaches nodes by it. Run from the build folder:
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//     -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON && cmake --build build-fuzz --target fuzz_object_paths
//   build-fuzz/bin/fuzz_object_paths -max_total_time=300
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/tree.h"
#include "platform/platform.h"

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }
// Refused paths report errors; the fuzzer does not need to see them.
int32_t SilentErrorDialog(const ErrorDialogRequest*) { return 0; }

void FreeSubtree(TreeNode* node) {
  for (TreeNode* c = node->firstChild; c;) {
    TreeNode* next = c->nextSibling;
    FreeSubtree(c);
    c = next;
  }
  FreeTreeNode(node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_platform.messageBox = SilentBox;
  g_platform.errorDialog = SilentErrorDialog;
  // Input: current path, NUL, then paths separated by NUL (at most 4096
  // bytes each, as scripts give them).
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string current = input.substr(0, cut == std::string::npos ? input.size() : cut);
  if (current.size() >= OBJECT_PATH_MAX) current.resize(OBJECT_PATH_MAX - 1);
  TreeNode* root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  size_t pos = cut == std::string::npos ? input.size() : cut + 1;
  int step = 0;
  while (pos < input.size()) {
    size_t end = input.find('\0', pos);
    if (end == std::string::npos) end = input.size();
    std::string path = input.substr(pos, std::min<size_t>(end - pos, 4096));
    pos = end + 1;
    char resolved[OBJECT_PATH_MAX];
    g_errorDialogShown = 0;
    int32_t kind = ResolveObjectPath(resolved, path.c_str(), current.c_str(), static_cast<uint8_t>(step & 1));
    if (kind < 0) continue;
    if (strlen(resolved) >= OBJECT_PATH_MAX) abort();
    TreeNode* found = FindTreeNode(root, resolved, kind);
    if (!found) {
      CreateTreeNode(root, resolved, static_cast<uint8_t>(kind), step % 5);
    } else if (step % 3 == 0 && !found->firstChild) {
      DetachTreeNode(found);
      FreeTreeNode(found);
    }
    ++step;
  }
  FreeSubtree(root);
  return 0;
}
