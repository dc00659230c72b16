// The real program saves, is ended, and a second game in the same folder
// loads what it saved: a restart for real.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "e2e_run.h"
#include "save_files.h"

using namespace savefile;

namespace {

const char kFirst[] = R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global as v
script 0 "main.kas" info=1
label SYSTEM_START
  v = 42
  savedata dno=1, var=v, file="persist"
label idle
  wait frames=1
  goto idle
)";

const char kSecond[] = R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global as v
script 0 "main.kas" info=1
label SYSTEM_START
  loaddata file="persist", dno=1, var=v
  v += 1
  savedata dno=2, var=v, file="persist"
label idle
  wait frames=1
  goto idle
)";

// Waits until the save file holds n records.
bool WaitForRecords(const fs::path& file, size_t n) {
  return WaitFor([&] {
    const std::string s = ReadRealFile(file.string());
    File f;
    return Parse(Bytes(s.begin(), s.end()), f).empty() && f.records.size() == n;
  });
}

int64_t RecordValue(const File& f, uint32_t d) {
  const Record* r = Find(f, d);
  if (!r) return -1;
  const Bytes p = Unsnappy(r->packedBytes);
  if (p.size() != 20) return -1;
  int64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[12 + static_cast<size_t>(i)];
  return v;
}

}  // namespace

TEST(SavePersist, ASecondGameLoadsWhatTheFirstSaved) {
  PackedGame g(kFirst);
  const fs::path saved = g.game / "save" / "persist.sd";
  const fs::path log1 = fs::path(g.dir.path) / "first.log";
  pid_t first = Start({(g.game / "kestrel").string()}, g.game, log1, g.runtime);
  ASSERT_TRUE(WaitForRecords(saved, 1)) << ReadRealFile(log1.string());
  kill(first, SIGTERM);
  EXPECT_EQ(WaitExit(first), 0) << ReadRealFile(log1.string());

  // Another pack in the same folder.
  PackedGame other(kSecond);
  fs::copy_file(other.game / "Data.kar", g.game / "Data.kar", fs::copy_options::overwrite_existing);
  const fs::path log2 = fs::path(g.dir.path) / "second.log";
  pid_t second = Start({(g.game / "kestrel").string()}, g.game, log2, g.runtime);
  ASSERT_TRUE(WaitForRecords(saved, 2)) << ReadRealFile(log2.string());
  kill(second, SIGTERM);
  EXPECT_EQ(WaitExit(second), 0) << ReadRealFile(log2.string());

  const std::string s = ReadRealFile(saved.string());
  File f;
  ASSERT_EQ(Parse(Bytes(s.begin(), s.end()), f), "");
  EXPECT_EQ(RecordValue(f, 1), 42);
  EXPECT_EQ(RecordValue(f, 2), 43);
  EXPECT_EQ(ReadRealFile(log1.string()), "");
  EXPECT_EQ(ReadRealFile(log2.string()), "");
}
