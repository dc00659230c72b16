// An interrupted save leaves the old file whole: a write that fails after
// every possible number of bytes, a failed sync and a failed rename, in the
// new-file, append and rewrite cases; and a child killed while it saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "core/settings.h"
#include "gamedata/saves.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "save_game.h"
#include "script/loader.h"
#include "script/variables.h"

using namespace savefile;

namespace {

// The write seam: writes at most the bytes left in the budget, then fails
// with ENOSPC.
int64_t g_writeBudget = -1;
int64_t BudgetWrite(int fd, const void* data, size_t n) {
  if (g_writeBudget >= 0 && static_cast<uint64_t>(g_writeBudget) < n) n = static_cast<size_t>(g_writeBudget);
  if (n == 0) {
    errno = ENOSPC;
    return -1;
  }
  const ssize_t w = ::write(fd, data, n);
  if (w > 0 && g_writeBudget >= 0) g_writeBudget -= w;
  return w;
}
int32_t FailSync(int) {
  errno = EIO;
  return -1;
}
int32_t FailRename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}

const char* kVars = "var 1000 text global dims 3 as t\nvar 1001 int global as n\n";

// Random text (no NUL bytes) that the codec cannot shrink much.
std::string Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, 'a');
  for (char& c : s) c = static_cast<char>(1 + rng() % 255);
  return s;
}

struct Scenario {
  const char* name;
  Bytes old;                // the file before the save (empty: none)
  std::vector<uint32_t> d;  // data numbers pending
};

void BuildPending(const std::vector<uint32_t>& numbers) {
  for (uint32_t d : numbers) ASSERT_EQ(BuildVariableEntry(d, d % 2 ? 1000 : 1001, true, 0), 0);
}

}  // namespace

TEST(SaveCrashSafety, AFailureAtAnyStepLeavesTheOldFileWhole) {
  SaveEnv env;
  SaveGame g(kVars, "");
  // A pass runs, so the error reports below find this game's task as the
  // running one.
  ASSERT_TRUE(g.Run(1));
  for (int i = 0; i < 3; ++i) {
    const std::string s = Noise(600, static_cast<uint32_t>(i));
    SetStringElement(1000, i, s.c_str(), static_cast<uint32_t>(s.size()));
  }
  SetVarElementNumber(1001, 0, 99);
  const Bytes existing = Compose({{1, VariableEntry(1000, TextPayload({"a", "b", "c"}, {3}))},
                                  {2, VariableEntry(1001, IntPayload({5}, {}))}});
  const Scenario scenarios[] = {
      {"new file", {}, {1, 2}},
      {"append", existing, {3, 4}},
      {"rewrite", existing, {1, 4}},
  };
  const PlatformServices real = g_platform;
  const std::string path = std::string(g_saveFolder) + "s.sd";
  const std::string noSpace = g_errnoTexts[ENOSPC] ? g_errnoTexts[ENOSPC] : "";
  ASSERT_FALSE(noSpace.empty());
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    std::remove(env.Path("s.sd").c_str());
    if (!sc.old.empty()) env.Write("s.sd", sc.old);
    const std::vector<std::string> listing = env.Listing();
    BuildPending(sc.d);
    // The size of the complete new file, from a save that succeeds into a
    // copy.
    const Bytes image = [&] {
      if (!sc.old.empty()) env.Write("probe.sd", sc.old);
      std::vector<Bytes> keep;
      for (uint32_t d : sc.d) keep.push_back(g_pendingEntries[d - 1]);
      EXPECT_EQ(WritePendingToFile(std::string(g_saveFolder) + "probe.sd", ""), 0);
      for (size_t i = 0; i < sc.d.size(); ++i) g_pendingEntries[sc.d[i] - 1] = keep[i];
      Bytes b = env.Read("probe.sd");
      std::remove(env.Path("probe.sd").c_str());
      return b;
    }();
    ASSERT_GT(image.size(), 4112u);
    g_platform.fileWrite = BudgetWrite;
    for (int64_t n = 0; n < static_cast<int64_t>(image.size()); ++n) {
      g.game->fake.errors.clear();
      g_writeBudget = n;
      ASSERT_EQ(WritePendingToFile(path, "savedata"), -1) << n;
      ASSERT_EQ(g.game->fake.errors.size(), 1u) << n;
      ASSERT_EQ(g.game->fake.errors[0].number, 102140u);
      ASSERT_NE(g.game->fake.errors[0].message.find(noSpace), std::string::npos) << g.game->fake.errors[0].message;
      ASSERT_EQ(env.Listing(), listing) << n;
      if (!sc.old.empty()) {
        ASSERT_EQ(env.Read("s.sd"), sc.old) << n;
      }
      ASSERT_EQ(PendingEntryCount(), sc.d.size()) << n;
    }
    g_writeBudget = -1;
    g_platform.fileWrite = real.fileWrite;
    const struct {
      const char* step;
      void (*fail)();
      int error;
    } steps[] = {{"sync", [] { g_platform.fileSync = FailSync; }, EIO},
                 {"rename", [] { g_platform.fileRename = FailRename; }, EXDEV}};
    for (const auto& step : steps) {
      SCOPED_TRACE(step.step);
      step.fail();
      ASSERT_EQ(WritePendingToFile(path, "savedata"), -1);
      ASSERT_EQ(g.game->fake.errors.back().number, 102140u);
      ASSERT_NE(g_errnoTexts[step.error], nullptr);
      EXPECT_NE(g.game->fake.errors.back().message.find(g_errnoTexts[step.error]), std::string::npos)
          << g.game->fake.errors.back().message;
      EXPECT_EQ(env.Listing(), listing);
      if (!sc.old.empty()) {
        EXPECT_EQ(env.Read("s.sd"), sc.old);
      }
      EXPECT_EQ(PendingEntryCount(), sc.d.size());
      g_platform.fileSync = real.fileSync;
      g_platform.fileRename = real.fileRename;
    }
    // Nothing was lost: the next save writes the kept entries.
    ASSERT_EQ(WritePendingToFile(path, "savedata"), 0);
    EXPECT_EQ(env.Read("s.sd"), image);
    EXPECT_EQ(PendingEntryCount(), 0u);
  }
  TearDownGameState();
}

TEST(SaveCrashSafety, AChildKilledWhileSavingLeavesOneOfTheTwoFiles) {
  SaveEnv env;
  SaveGame g(kVars, "");
  // A pass runs, so the error reports below find this game's task as the
  // running one.
  ASSERT_TRUE(g.Run(1));
  const std::string a[3] = {Noise(150000, 1), Noise(150000, 2), Noise(150000, 3)};
  const std::string b[3] = {Noise(140000, 4), Noise(160000, 5), "b"};
  const Bytes payloadA = TextPayload({a[0], a[1], a[2]}, {3});
  const Bytes payloadB = TextPayload({b[0], b[1], b[2]}, {3});
  const std::string path = std::string(g_saveFolder) + "kill.sd";
  auto save = [&](const std::string* values) {
    for (int i = 0; i < 3; ++i) SetStringElement(1000, i, values[i].c_str(), static_cast<uint32_t>(values[i].size()));
    if (BuildVariableEntry(1, 1000, true, 0) != 0) return false;
    return WritePendingToFile(path, "savedata") == 0;
  };
  ASSERT_TRUE(save(a));
  std::mt19937 rng(20261213);
  for (int round = 0; round < 200; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        if (!save(b) || !save(a)) _exit(3);
      }
    }
    usleep(static_cast<useconds_t>(rng() % 20000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped saving: " << status;
    File f;
    ASSERT_EQ(Parse(env.Read("kill.sd"), f), "") << round;
    ASSERT_EQ(f.records.size(), 1u);
    const Bytes payload = Unsnappy(f.records[0].packedBytes);
    ASSERT_TRUE(payload == payloadA || payload == payloadB) << round;
  }
  // Killed children leave temporaries; none of them is named like a save.
  for (const std::string& name : env.Listing())
    EXPECT_TRUE(name == "kill.sd" || name.size() < 3 || name.compare(name.size() - 3, 3, ".sd") != 0) << name;
  TearDownGameState();
}

TEST(SaveCrashSafety, AReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
  SaveEnv env;
  const std::vector<uint8_t> bytes = {1, 2, 3};
  const std::span<const uint8_t> parts[] = {bytes};
  env.Write("kept.sd", Bytes{9});
  ASSERT_EQ(chmod(env.Path("kept.sd").c_str(), 0640), 0);
  int error = 0;
  ASSERT_TRUE(ReplaceRealFile(env.Path("kept.sd"), parts, &error)) << error;
  struct stat st{};
  ASSERT_EQ(stat(env.Path("kept.sd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  const mode_t mask = umask(022);
  ASSERT_TRUE(ReplaceRealFile(env.Path("new.sd"), parts, &error)) << error;
  umask(mask);
  ASSERT_EQ(stat(env.Path("new.sd").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(env.Read("new.sd"), bytes);
  EXPECT_EQ(env.Listing(), (std::vector<std::string>{"kept.sd", "new.sd"}));
}
