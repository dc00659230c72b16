#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace {
std::string Engine(const std::string& utf8) { return EnginePathFromReal(utf8); }
}  // namespace

TEST(EnginePaths, SplitKeepsTrailByte5C) {
  // "ソ" is 83 5C: its trail byte is a backslash and must not split.
  auto parts = SplitEnginePath("\\a\\\x83\x5c\\b//c\\");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "\x83\x5c");
  EXPECT_EQ(parts[3], "c");
}

TEST(EnginePaths, ResolvesWithoutCaseComponentByComponent) {
  TempFolder dir;
  dir.Write("Game/KTBIN/KtCfg.KBC", "cfg");
  dir.Write("Game/表/ア.ogg", "snd");
  std::string real;
  // Lower-cased engine form, '\'-separated, Shift-JIS names.
  std::string enginePath = SjisAsciiLower(Engine(dir.path)) + "\\game\\ktbin\\ktcfg.kbc";
  ASSERT_TRUE(ResolveEnginePath(enginePath, real));
  EXPECT_EQ(real, dir.path + "/Game/KTBIN/KtCfg.KBC");
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\GAME\\\x95\x5c\\\x83\x41.OGG", real));
  EXPECT_EQ(ReadRealFile(real), "snd");
  // "ヂ" (83 61) is not "ア" (83 41) folded.
  EXPECT_FALSE(EngineFileExists(Engine(dir.path) + "\\game\\\x95\x5c\\\x83\x61.ogg"));
  // A missing last component is kept as given, for files about to be made.
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\game\\new.sd", real));
  EXPECT_EQ(real, dir.path + "/Game/new.sd");
}

TEST(EnginePaths, ExactMatchWinsOverFoldedOne) {
  TempFolder dir;
  dir.Write("a.txt", "lower");
  dir.Write("A.txt", "upper");
  std::string real;
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\A.txt", real));
  EXPECT_EQ(ReadRealFile(real), "upper");
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\a.TXT", real));
  EXPECT_EQ(ReadRealFile(real), "upper");  // first in byte order: "A.txt"
}

TEST(EnginePaths, MappedFolderAndRelativePaths) {
  TempFolder dir;
  dir.Write("Data/File.bin", "x");
  MapEngineFolder("c:\\game", dir.path);
  std::string real;
  ASSERT_TRUE(ResolveEnginePath("C:\\Game\\data\\file.bin", real));
  EXPECT_EQ(real, dir.path + "/Data/File.bin");
  MapEngineFolder("c:\\game", "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_TRUE(EngineFileExists("data\\file.bin"));
  EXPECT_TRUE(EngineFileExists(".\\DATA\\FILE.BIN"));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(EnginePaths, ListingIsSortedWithoutCase) {
  TempFolder dir;
  for (const char* n : {"b.kar", "A.kar", "c.KAR", "a2.kar", "表.kar"}) dir.Write(n, "");
  dir.Write("pac/x", "");
  std::vector<FolderEntry> list;
  ASSERT_TRUE(ListEngineFolder(Engine(dir.path), list));
  std::vector<std::string> names;
  for (auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.kar", "a2.kar", "b.kar", "c.KAR", "pac", "\x95\x5c.kar"}));
  EXPECT_TRUE(list[4].isFolder);
}

TEST(EnginePaths, AtomicWriteReplacesWholeFile) {
  TempFolder dir;
  dir.Write("save.sd", "old contents");
  std::string p = Engine(dir.path) + "\\SAVE.SD";
  std::vector<uint8_t> data = {'n', 'e', 'w'};
  ASSERT_TRUE(WriteEngineFileAtomic(p, data));
  EXPECT_EQ(ReadRealFile(dir.path + "/save.sd"), "new");
  std::vector<FolderEntry> list;
  ASSERT_TRUE(ListEngineFolder(Engine(dir.path), list));
  EXPECT_EQ(list.size(), 1u);  // no temporary file left behind
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadEngineFile(p, back));
  EXPECT_EQ(back, data);
}

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool Replace(const std::string& real, const std::string& text) {
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  const std::span<const uint8_t> parts[] = {bytes};
  int error = 0;
  return ReplaceRealFile(real, parts, &error);
}

// The write seam of a replace that never finishes: it says so on the pipe
// and waits until it is killed.
int g_stuckPipe = -1;
int64_t StuckWrite(int, const void*, size_t) {
  const char c = 'w';
  if (write(g_stuckPipe, &c, 1) != 1) _exit(3);
  for (;;) pause();
}

}  // namespace

TEST(EnginePaths, AReplaceRemovesItsOwnStaleTemporariesOnly) {
  TempFolder dir;
  dir.Write("t.sd", "old");
  dir.Write("elsewhere.txt", "keep");
  // Left by replaces that were stopped: nothing holds them, one just made
  // and one two minutes old.
  dir.Write("t.sd.tmp-Ab12cd", "x");
  dir.Write("t.sd.tmp-0ldOne", "x");
  const timespec twoMinutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/t.sd.tmp-0ldOne").c_str(), twoMinutesAgo, 0), 0);
  // A replace at work: its writer holds the file locked, however old it is.
  dir.Write("t.sd.tmp-Busy01", "x");
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/t.sd.tmp-Busy01").c_str(), twoMinutesAgo, 0), 0);
  const int busy = open((dir.path + "/t.sd.tmp-Busy01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  // Names that are not a temporary of t.sd's replace.
  const std::vector<std::string> others = {"t.sd.tmp-abc",    "t.sd.tmp-abcdefg", "t.sd.tmp-ab_cde", "u.sd.tmp-Ab12cd",
                                           "xt.sd.tmp-Ab12cd", "t.sd.tmp-Ab12cd~", "t.sd.TMP-Ab12cd", "t.sdtmp-Ab12cde"};
  for (const std::string& name : others) {
    dir.Write(name, "x");
    ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/" + name).c_str(), twoMinutesAgo, 0), 0);
  }
  // A folder and a link of the naming are no temporary files either.
  ASSERT_EQ(mkdir((dir.path + "/t.sd.tmp-Dir123").c_str(), 0755), 0);
  ASSERT_EQ(symlink("elsewhere.txt", (dir.path + "/t.sd.tmp-Link12").c_str()), 0);

  ASSERT_TRUE(Replace(dir.path + "/t.sd", "new"));
  std::vector<std::string> want = others;
  want.insert(want.end(), {"elsewhere.txt", "t.sd", "t.sd.tmp-Busy01", "t.sd.tmp-Dir123", "t.sd.tmp-Link12"});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Names(dir.path), want);
  EXPECT_EQ(ReadRealFile(dir.path + "/t.sd"), "new");
  EXPECT_EQ(ReadRealFile(dir.path + "/elsewhere.txt"), "keep");
  close(busy);
}

// The start-up sweep of a folder: the temporaries of every target that no
// writer holds go; a held one, names of another form, folders and links
// stay, and nothing below the folder is looked at.
TEST(EnginePaths, AFolderSweepRemovesEveryStaleTemporaryOfAReplace) {
  TempFolder dir;
  const timespec twoMinutesAgo[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
  for (const char* name : {"t.sd.tmp-Ab12cd", "registry.reg.tmp-x1Y2z3", "Shot.PNG.tmp-000000", "a.tmp-QQQQQQ"})
    dir.Write(name, "x");
  dir.Write("held.sd.tmp-Busy01", "x");
  ASSERT_EQ(utimensat(AT_FDCWD, (dir.path + "/held.sd.tmp-Busy01").c_str(), twoMinutesAgo, 0), 0);
  const int busy = open((dir.path + "/held.sd.tmp-Busy01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(busy, 0);
  ASSERT_EQ(flock(busy, LOCK_EX), 0);
  std::vector<std::string> kept = {".tmp-Ab12cd", "t.sd.tmp-abc", "t.sd.tmp-ab_cde", "t.sd.tmp-Ab12cd~", "t.sd.TMP-Ab12cd",
                                   "notes.txt"};
  for (const std::string& name : kept) dir.Write(name, "x");
  dir.Write("below/t.sd.tmp-Ab12cd", "x");
  ASSERT_EQ(mkdir((dir.path + "/d.tmp-Dir123").c_str(), 0755), 0);
  ASSERT_EQ(symlink("notes.txt", (dir.path + "/l.tmp-Link12").c_str()), 0);

  RemoveStaleTemporariesIn(dir.path);
  kept.insert(kept.end(), {"below", "d.tmp-Dir123", "held.sd.tmp-Busy01", "l.tmp-Link12"});
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(Names(dir.path), kept);
  EXPECT_EQ(ReadRealFile(dir.path + "/below/t.sd.tmp-Ab12cd"), "x");
  close(busy);
}

// A target that is a link is written through it (a chain of links, relative
// and absolute): the links stay, the file they end at is replaced, and its
// temporary lies beside it. A chain that never ends is refused.
TEST(EnginePaths, AReplaceWritesThroughLinks) {
  TempFolder dir;
  dir.Write("real/store.reg", "old");
  ASSERT_EQ(symlink((dir.path + "/real/store.reg").c_str(), (dir.path + "/mid.reg").c_str()), 0);
  ASSERT_EQ(mkdir((dir.path + "/cfg").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../mid.reg", (dir.path + "/cfg/store.reg").c_str()), 0);
  ASSERT_TRUE(Replace(dir.path + "/cfg/store.reg", "new"));
  struct stat st{};
  ASSERT_EQ(lstat((dir.path + "/cfg/store.reg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat((dir.path + "/mid.reg").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadRealFile(dir.path + "/real/store.reg"), "new");
  EXPECT_EQ(Names(dir.path + "/cfg"), std::vector<std::string>{"store.reg"});
  EXPECT_EQ(Names(dir.path + "/real"), std::vector<std::string>{"store.reg"});

  ASSERT_EQ(symlink("loop.b", (dir.path + "/loop.a").c_str()), 0);
  ASSERT_EQ(symlink("loop.a", (dir.path + "/loop.b").c_str()), 0);
  EXPECT_FALSE(Replace(dir.path + "/loop.a", "x"));
  ASSERT_EQ(lstat((dir.path + "/loop.a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(EnginePaths, AKilledReplaceLeavesATemporaryThatTheNextReplaceRemoves) {
  TempFolder dir;
  dir.Write("t.sd", "old");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    g_stuckPipe = fds[1];
    g_platform.fileWrite = StuckWrite;
    Replace(dir.path + "/t.sd", "child");
    _exit(2);
  }
  close(fds[1]);
  char c = 0;
  ASSERT_EQ(read(fds[0], &c, 1), 1) << "the child's replace reached its write";
  close(fds[0]);
  const std::vector<std::string> during = Names(dir.path);
  ASSERT_EQ(during.size(), 2u);
  const std::string temporary = during[1];
  EXPECT_EQ(temporary.rfind("t.sd.tmp-", 0), 0u);
  // While its writer runs, a replace beside it leaves it alone.
  ASSERT_TRUE(Replace(dir.path + "/t.sd", "one"));
  EXPECT_EQ(Names(dir.path), during);
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(Names(dir.path), during) << "the killed replace left its temporary";
  ASSERT_TRUE(Replace(dir.path + "/t.sd", "two"));
  EXPECT_EQ(Names(dir.path), std::vector<std::string>{"t.sd"});
  EXPECT_EQ(ReadRealFile(dir.path + "/t.sd"), "two");
}
