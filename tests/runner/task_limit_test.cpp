// The task limit: a group holds at most TREE_INDEX_LIMIT tasks. Starting one
// more is refused with error 100010, and the message says which limit was
// reached instead of the number's "out of memory".
#include <gtest/gtest.h>

#include <string>

#include "core/tree.h"
#include "game.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace {

std::string Utf8(const std::string& cp932) { return Cp932ToUtf8Lossy(cp932); }

}  // namespace

TEST(TaskLimit, StartingOneTaskTooManyNamesTheLimit) {
  Game g;
  ASSERT_TRUE(g.Load(std::string(kGameHeader) +
                     "script 0 \"main.kas\"\nlabel SYSTEM_START\n"
                     "  wait frames=1\n"
                     "  taskstart name=\"extra\", label=\"idle\"\n"
                     "label idle\n  wait frames=1\n  goto idle\n"))
      << g.error;
  // Fill the task root up to the limit with bare nodes (cheap: no task
  // state), beside the system task; each key below the last puts the node
  // at the head of the chain at once.
  for (uint32_t i = static_cast<uint32_t>(g_taskRoot->indexedCount); i < TREE_INDEX_LIMIT; ++i) {
    ASSERT_NE(CreateTreeNode(g_taskRoot, Numbered("filler", i).c_str(), TREE_LEAF, -static_cast<int64_t>(i)), nullptr);
  }
  g.Frames(3);
  ASSERT_EQ(g.fake.errors.size(), 1u);
  EXPECT_EQ(g.fake.errors[0].number, 100010u);
  EXPECT_EQ(g.fake.errors[0].fatal, 1);
  const std::string message = Utf8(g.fake.errors[0].message);
  EXPECT_NE(message.find("タスクの数が上限に達しました"), std::string::npos) << message;
  EXPECT_NE(message.find("65535"), std::string::npos) << message;
  EXPECT_NE(message.find("[extra]"), std::string::npos) << message;
  EXPECT_EQ(message.find("メモリ不足"), std::string::npos) << message;
  // The script location stays in front of the text.
  EXPECT_LT(message.find("main.kas"), message.find("タスクの数")) << message;
  EXPECT_EQ(g.Task("extra"), nullptr);
}
