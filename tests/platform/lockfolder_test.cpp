// The folder of the single-instance lock files: the runtime folder, else a
// per-user folder under the temporary folder, else one in the program
// folder; each only when it is a real folder of this user closed to others.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/startup.h"
#include "platform/instance.h"
#include "support/test_platform.h"

namespace fs = std::filesystem;

namespace {

// How a row prepares the runtime folder's "kestrel" (or the folder itself).
enum class Runtime {
  Unset,        // XDG_RUNTIME_DIR unset
  Relative,     // a relative path: not a runtime folder
  Missing,      // names nothing
  File,         // names a file
  Proc,         // /proc: no folder can be made there
  Good,         // a folder of ours
  Open,         // "kestrel" exists, ours, but open to others (0755)
  Link,         // "kestrel" is a link to a folder of ours
  OtherOwner,   // "kestrel" belongs to another user
};

enum class Expect { RuntimeFolder, TempFolder, ProgramFolder, None };

struct Row {
  const char* what;
  Runtime runtime;
  bool tempUsable;  // false: $TMPDIR's kestrel-<uid> belongs to another user
  bool programUsable;
  Expect expect;
};

bool IsRoot() { return geteuid() == 0; }

}  // namespace

TEST(LockFolder, FirstUsableFolderOfThisUserIsChosen) {
  const Row rows[] = {
      {"unset", Runtime::Unset, true, true, Expect::TempFolder},
      {"relative", Runtime::Relative, true, true, Expect::TempFolder},
      {"missing", Runtime::Missing, true, true, Expect::TempFolder},
      {"a file", Runtime::File, true, true, Expect::TempFolder},
      {"/proc", Runtime::Proc, true, true, Expect::TempFolder},
      {"good", Runtime::Good, true, true, Expect::RuntimeFolder},
      {"open to others", Runtime::Open, true, true, Expect::TempFolder},
      {"a link", Runtime::Link, true, true, Expect::TempFolder},
      {"another user's", Runtime::OtherOwner, true, true, Expect::TempFolder},
      {"a file, temp taken", Runtime::File, false, true, Expect::ProgramFolder},
      {"unset, temp taken", Runtime::Unset, false, true, Expect::ProgramFolder},
      {"nothing usable", Runtime::File, false, false, Expect::None},
  };
  const std::string user = std::to_string(getuid());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    TempFolder base;
    std::string runtime = base.path + "/run", temp = base.path + "/tmp", program = base.path + "/game";
    fs::create_directories(temp);
    fs::create_directories(program);
    std::string runtimeValue = runtime;
    const char* runtimeArg = runtimeValue.c_str();
    switch (r.runtime) {
      case Runtime::Unset:
        runtimeArg = nullptr;
        break;
      case Runtime::Relative:
        runtimeValue = "run";
        runtimeArg = runtimeValue.c_str();
        break;
      case Runtime::Missing:
        break;
      case Runtime::File:
        base.Write("run", "not a folder");
        break;
      case Runtime::Proc:
        runtimeValue = "/proc";
        runtimeArg = runtimeValue.c_str();
        break;
      case Runtime::Good:
        fs::create_directories(runtime);
        break;
      case Runtime::Open:
        fs::create_directories(runtime + "/kestrel");
        chmod((runtime + "/kestrel").c_str(), 0755);
        break;
      case Runtime::Link:
        fs::create_directories(runtime);
        fs::create_directories(base.path + "/elsewhere");
        chmod((base.path + "/elsewhere").c_str(), 0700);
        fs::create_directory_symlink(base.path + "/elsewhere", runtime + "/kestrel");
        break;
      case Runtime::OtherOwner:
        if (!IsRoot()) continue;  // only root can give a folder away
        fs::create_directories(runtime + "/kestrel");
        chmod((runtime + "/kestrel").c_str(), 0700);
        ASSERT_EQ(chown((runtime + "/kestrel").c_str(), 65534, 65534), 0);
        break;
    }
    if (!r.tempUsable) {
      if (!IsRoot()) continue;
      fs::create_directories(temp + "/kestrel-" + user);
      chmod((temp + "/kestrel-" + user).c_str(), 0700);
      ASSERT_EQ(chown((temp + "/kestrel-" + user).c_str(), 65534, 65534), 0);
    }
    if (!r.programUsable) base.Write("game/.kestrel-" + user, "a file where the folder would go");

    std::string chosen = ChooseLockFolder(runtimeArg, temp.c_str(), program);
    std::string expected;
    switch (r.expect) {
      case Expect::RuntimeFolder:
        expected = runtime + "/kestrel";
        break;
      case Expect::TempFolder:
        expected = temp + "/kestrel-" + user;
        break;
      case Expect::ProgramFolder:
        expected = program + "/.kestrel-" + user;
        break;
      case Expect::None:
        break;
    }
    EXPECT_EQ(chosen, expected);
    if (!chosen.empty()) {
      // Made private, and ours.
      struct stat st {};
      ASSERT_EQ(lstat(chosen.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, getuid());
    }
  }
}

// Without TMPDIR the temporary folder is /tmp; a trailing '/' is dropped.
TEST(LockFolder, TemporaryFolderDefaultsToTmp) {
  const std::string user = std::to_string(getuid());
  auto none = LockFolderCandidates(nullptr, nullptr, "/games/demo");
  ASSERT_EQ(none.size(), 2u);
  EXPECT_EQ(none[0], "/tmp/kestrel-" + user);
  EXPECT_EQ(none[1], "/games/demo/.kestrel-" + user);
  auto relative = LockFolderCandidates("/run/user/5", "tmp", "");
  ASSERT_EQ(relative.size(), 2u);
  EXPECT_EQ(relative[0], "/run/user/5/kestrel");
  EXPECT_EQ(relative[1], "/tmp/kestrel-" + user);
  auto slash = LockFolderCandidates(nullptr, "/var/tmp/", "/");
  ASSERT_EQ(slash.size(), 2u);
  EXPECT_EQ(slash[0], "/var/tmp/kestrel-" + user);
  EXPECT_EQ(slash[1], "/.kestrel-" + user);
}

// A lock that cannot be made is reported and told apart from one that
// another copy holds.
namespace {
int32_t g_mutexResult = 0;
int32_t FakeOpenMutex(const char*, int32_t* handle) {
  *handle = g_mutexResult == 0 ? 7 : -1;
  return g_mutexResult;
}
void FakeCloseMutex(int32_t) {}
}  // namespace

TEST(LockFolder, InstanceMutexTellsHeldFromImpossible) {
  FakePlatform fake;
  g_platform.openNamedMutex = FakeOpenMutex;
  g_platform.closeNamedMutex = FakeCloseMutex;
  const struct {
    int32_t platform;
    int32_t expected;
    size_t boxes;
  } rows[] = {{0, 0, 0}, {1, 1, 0}, {-1, -1, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.platform);
    fake.boxes.clear();
    g_mutexResult = r.platform;
    EXPECT_EQ(CreateInstanceMutex(INSTANCE_MUTEX_STARTUP, "kestrel1"), r.expected);
    ASSERT_EQ(fake.boxes.size(), r.boxes);
    if (r.boxes) {
      EXPECT_NE(fake.boxes[0].text.find("\"kestrel1\" cannot be made"), std::string::npos) << fake.boxes[0].text;
      EXPECT_NE(fake.boxes[0].text.find("XDG_RUNTIME_DIR"), std::string::npos);
    }
    CloseInstanceMutexes();
  }
}
