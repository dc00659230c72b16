// The real program saves, is ended, and a second game in the same folder
// loads what it saved: a restart for real. And a program killed while it
// saves leaves temporary files that its next run removes when it saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "e2e_run.h"
#include "image_files.h"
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
  int64_t v = -1;
  return IntRecordValue(f, d, &v) ? v : -1;
}

// Builds a save of eight copies of a 256 x 224 picture of noise (about
// 1.8 MB that deflate cannot shrink), then saves a counter into it every
// frame: each save rewrites the whole file through a temporary file, so the
// program spends most of its time with one open.
const char kSaveLoop[] = R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global as n
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="pic", z=1, image="noise.bmp"
  savedata dno=2, layer="pic"
  savedata dno=3, layer="pic"
  savedata dno=4, layer="pic"
  savedata dno=5, layer="pic"
  savedata dno=6, layer="pic"
  savedata dno=7, layer="pic"
  savedata dno=8, layer="pic"
  savedata dno=9, layer="pic"
label again
  n += 1
  savedata dno=1, var=n, file="loop"
  wait frames=1
  goto again
)";

std::string NoiseBmp() {
  BmpPicture bmp;
  bmp.width = 256;
  bmp.height = 224;
  auto rng = std::make_shared<std::mt19937>(34);
  bmp.value = [rng](int32_t, int32_t) { return static_cast<uint32_t>((*rng)() & 0xFFFFFF); };
  return WriteBmp(bmp);
}

// The temporary files of the loop's saves in the save folder.
std::vector<std::string> Temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, error)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("loop.sd.tmp-", 0) == 0 && name.size() == 18) names.push_back(name);
  }
  return names;
}

// Stops the program at a moment it has a temporary file of its save open
// and kills it there: the temporary file stays. False when the program
// ended, or no save was caught before the deadline.
bool KillDuringASave(pid_t pid, const fs::path& folder) {
  bool killed = false;
  WaitFor(
      [&] {
        if (!StillRunning(pid)) return true;
        if (Temporaries(folder).empty()) return false;
        kill(pid, SIGSTOP);
        int status = 0;
        if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return true;
        if (!Temporaries(folder).empty()) {
          kill(pid, SIGKILL);
          killed = true;
          return true;
        }
        kill(pid, SIGCONT);
        return false;
      },
      kWaitLimit, std::chrono::milliseconds(1));
  return killed;
}

ino_t InodeOf(const fs::path& file) {
  struct stat st{};
  return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Waits until the file has been replaced `times` times after `was` (a save
// renames a new file over it).
bool WaitForReplaces(const fs::path& file, ino_t was, int times) {
  return WaitFor([&] {
    const ino_t now = InodeOf(file);
    if (now != 0 && now != was) {
      was = now;
      --times;
    }
    return times == 0;
  });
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

TEST(SavePersist, TemporariesOfKilledSavesAreRemovedByTheNextSave) {
  PackedGame g(kSaveLoop, {{"noise.bmp", NoiseBmp()}});
  const fs::path folder = g.game / "save";
  const fs::path saved = folder / "loop.sd";
  const fs::path log = fs::path(g.dir.path) / "run.log";
  // Killed while it saves: stopped as soon as a temporary file of its save
  // is seen, and killed if the file is still there once it has stopped
  // (else it goes on, and the next save is caught).
  const pid_t killed = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  EXPECT_TRUE(KillDuringASave(killed, folder)) << ReadRealFile(log.string());
  EXPECT_EQ(WaitExit(killed), -1);
  ASSERT_GT(Temporaries(folder).size(), 0u) << "the killed save left no temporary file";
  // Files of other names beside it are not the program's to remove; a
  // temporary of another target's killed replace is, at the start.
  const std::map<std::string, std::string> others = {{"loop.sd.tmp-keep", "a"}, {"loop.sd.bak", "b"}};
  {
    FILE* f = fopen((folder / "other.sd.tmp-Ab12cd").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  for (const auto& [name, text] : others) {
    FILE* f = fopen((folder / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }
  // The next run saves (twice, so a save has begun and ended after start)
  // and is ended.
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  ASSERT_TRUE(WaitForReplaces(saved, InodeOf(saved), 2)) << ReadRealFile(log.string());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(Temporaries(folder), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(folder / "other.sd.tmp-Ab12cd"));
  for (const auto& [name, text] : others) EXPECT_EQ(ReadRealFile((folder / name).string()), text) << name;
  const std::string s = ReadRealFile(saved.string());
  File f;
  ASSERT_EQ(Parse(Bytes(s.begin(), s.end()), f), "");
  EXPECT_EQ(f.records.size(), 9u);
  EXPECT_EQ(ReadRealFile(log.string()), "");
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}
