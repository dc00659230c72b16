// The folder listing of the system operations against files dropped at the
// same time: the listing is built aside and swapped in, so the list the
// scripts read is always one whole list, either the drop's or the
// listing's. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cmd_game.h"
#include "display/wndproc.h"
#include "support/test_files.h"

TEST(DropListThreads, FolderListingAgainstDrops) {
  ProgramFolder folder;
  for (const char* f : {"list/a.png", "list/b.png", "list/c.png"}) folder.Write(f, "");
  const std::vector<std::string> dropped = {folder.dir.path + "/x.txt", folder.dir.path + "/y.txt"};
  FileReaderScope reader;
  CmdGame g("var 1000 text global as t1\n",
            "label again\n  t1 = \"list\"\n  systemop op=21, v1=t1\n  wait frames=1\n  goto again\n");
  ASSERT_TRUE(g.started) << g.assembleErrors;
  std::atomic<bool> stop{false};
  // The window's side: drops replace the list while the scripts list. Only
  // the scripts' thread reads entries (a pointer into the list lives until
  // the next replacement), so this side reads the count alone.
  std::thread drops([&] {
    while (!stop.load()) {
      ReplaceDropList(MakeDropList(dropped));
      const uint32_t n = DropListCount();
      EXPECT_TRUE(n == 2 || n == 3) << n;
    }
  });
  g.Frames(200);
  stop.store(true);
  drops.join();
  g.Frames(1);
  // The last replacement was the listing's: a whole list of three.
  ASSERT_EQ(DropListCount(), 3u);
  EXPECT_STREQ(DropListEntry(0), "a.png");
  EXPECT_STREQ(DropListEntry(2), "c.png");
  EXPECT_TRUE(g.fake.errors.empty()) << g.Errors();
}
