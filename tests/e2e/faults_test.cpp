// Faults found by driving the real program from outside: quit signals while a
// script never waits, unusable lock folders, a hung compiler, two
// development-mode games at once, odd files named like packs. Runs the built
// `kestrel` (and the compiler stand-in `ktcom`) as child processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace {

using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The root task writes the running mark, then spins for ever without a
// wait: no frame ever ends, so only the quit flag can stop it.
const std::string kSpinningGame = std::string(R"(config width=320 height=240 title="spin" sound=0 threaded=0
var 1000 int global init 0
script 0 "main.kas" info=1
label SYSTEM_START
)") + kRunningMarkLine + R"(label spin
  $1000 = $1000 + 1
  goto spin
)";

// Waits until `pid` names no process at all (ended and reaped).
bool ProcessGone(pid_t pid, std::chrono::milliseconds limit = kWaitLimit) {
  return WaitFor([&] { return kill(pid, 0) != 0 && errno == ESRCH; }, limit);
}

}  // namespace

// SIGTERM and SIGINT end a game whose script spins without a wait, with
// success: the signal sets the quit flag the task runner checks between
// instructions.
TEST(Faults, QuitSignalEndsAScriptThatNeverWaits) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    PackedGame g(kSpinningGame);
    fs::path log = fs::path(g.dir.path) / "spin.log";
    pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
    ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string());
    kill(pid, sig);
    EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
    EXPECT_EQ(ReadRealFile(log.string()), "");
  }
}

// A write to a connection or pipe whose other end has gone (the X server
// dropping the program's connection, a started program that quit) raises
// SIGPIPE; its default action would end the program silently, before the
// write's error reaches the fatal report. SIGPIPE is sent before SIGTERM,
// so it is handled first: the program must still end by the quit signal.
TEST(Faults, ABrokenPipeDoesNotEndTheProgram) {
  PackedGame g;
  fs::path log = fs::path(g.dir.path) / "pipe.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string());
  kill(pid, SIGPIPE);
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
}

// Only regular files are packs: a FIFO named like a pack beside the real
// one is passed over instead of waiting for a writer for ever.
TEST(Faults, FifoNamedLikeAPackDoesNotBlockStartUp) {
  PackedGame g;
  ASSERT_EQ(mkfifo((g.game / "x.kar").c_str(), 0600), 0);
  fs::path log = fs::path(g.dir.path) / "fifo.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
}

namespace {

// Runs the program with TMPDIR set for the child only.
pid_t StartWithTmpdir(const PackedGame& g, const fs::path& log, const std::string& runtime, const char* tmpdir) {
  const char* old = getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", tmpdir, 1);
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, runtime);
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  return pid;
}

}  // namespace

// With no runtime folder (XDG_RUNTIME_DIR names a file) and no temporary
// folder to use (/proc), the locks go into a private folder in the program
// folder, and the game runs.
TEST(Faults, LocksFallBackToTheProgramFolder) {
  PackedGame g;
  std::string notAFolder = g.dir.Write("runtime-file", "x");
  fs::path log = fs::path(g.dir.path) / "lock.log";
  pid_t pid = StartWithTmpdir(g, log, notAFolder, "/proc");
  ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(log.string());
  fs::path folder = g.game / (".kestrel-" + std::to_string(getuid()));
  struct stat st {};
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A second copy still finds the first one's lock there and ends with 0.
  fs::path log2 = fs::path(g.dir.path) / "lock2.log";
  EXPECT_EQ(WaitExit(StartWithTmpdir(g, log2, notAFolder, "/proc")), 0) << ReadRealFile(log2.string());
  EXPECT_TRUE(StillRunning(pid));
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
}

// When no lock folder is usable at all the program says so and ends with a
// non-zero status, instead of ending silently as if another copy ran.
TEST(Faults, NoLockFolderIsReportedWithAFailureStatus) {
  PackedGame g;
  std::string notAFolder = g.dir.Write("runtime-file", "x");
  g.dir.Write("Game Folder/.kestrel-" + std::to_string(getuid()), "a file where the folder would go");
  fs::path log = fs::path(g.dir.path) / "lock.log";
  int code = WaitExit(StartWithTmpdir(g, log, notAFolder, "/proc"));
  std::string out = ReadRealFile(log.string());
  EXPECT_NE(code, 0) << out;
  EXPECT_NE(code, -1) << "killed or hung\n" << out;
  EXPECT_TRUE(Has(out, "\"kestrel1\" cannot be made")) << out;
}

namespace {

// A development-mode game: the program, its codec modules, the compiler
// stand-in as system/KTCom/KTCom.exe and one source, in a folder of its own.
struct DevGame {
  TempFolder dir;
  std::string runtime;
  explicit DevGame(const std::string& source) {
    runtime = dir.path + "/run";
    fs::create_directories(runtime);
    fs::create_directories(dir.path + "/home");
    fs::path bin = BinFolder();
    fs::copy_file(bin / "kestrel", fs::path(dir.path) / "kestrel");
    for (const char* m : {"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL"}) {
      fs::copy_file(bin / m, fs::path(dir.path) / m);
    }
    fs::create_directories(dir.path + "/system/KTCom");
    fs::copy_file(bin / "ktcom", dir.path + "/system/KTCom/KTCom.exe");
    dir.Write("main.kas", source);
  }
  std::string Log() const { return ReadRealFile(dir.path + "/ktcom.log"); }
  std::string Output() const { return ReadRealFile(dir.path + "/output.log"); }
  // Starts the program; the environment it needs is set for the child only.
  pid_t Start(const std::string& scenario, const std::string& shmPrefix) {
    std::vector<std::pair<std::string, std::string>> env = {
        {"KTCOM_SCENARIO", scenario},
        {"KTCOM_LOG", dir.path + "/ktcom.log"},
        {"KESTREL_SHM_PREFIX", shmPrefix},
        {"HOME", dir.path + "/home"},
        {"XDG_DATA_HOME", dir.path + "/home/data"},
        {"XDG_CONFIG_HOME", dir.path + "/home/config"},
    };
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& [key, value] : env) {
      const char* old = getenv(key.c_str());
      saved.push_back({key, old ? old : std::string("\x01")});
      setenv(key.c_str(), value.c_str(), 1);
    }
    pid_t pid = ::Start({dir.path + "/kestrel"}, dir.path, dir.path + "/output.log", runtime);
    for (const auto& [key, value] : saved) {
      if (value == "\x01") {
        unsetenv(key.c_str());
      } else {
        setenv(key.c_str(), value.c_str(), 1);
      }
    }
    return pid;
  }
};

std::string ShmPrefix(const char* what) { return "ktfaults" + std::to_string(getpid()) + "_" + what + "_"; }

// The compiler's process id, from its log ("pid=N"), once it has reached
// `line`; -1 when it does not.
pid_t CompilerPid(const DevGame& g, const std::string& line) {
  pid_t pid = -1;
  WaitFor([&] {
    const std::string log = g.Log();
    const size_t at = log.find("pid=");
    if (at != std::string::npos && Has(log, line)) pid = static_cast<pid_t>(atoi(log.c_str() + at + 4));
    return pid != -1;
  });
  return pid;
}

}  // namespace

// A compiler that never finishes does not keep the program from ending: a
// quit signal ends the wait and the compiler (SIGTERM, then SIGKILL for one
// that ignores it), and says so.
TEST(Faults, QuitSignalEndsTheWaitForAHungCompiler) {
  for (const char* scenario : {"hang", "hang-deaf"}) {
    SCOPED_TRACE(scenario);
    DevGame g("script 0\nlabel SYSTEM_START\n  wait frames=1\n  goto SYSTEM_START\n");
    pid_t pid = g.Start(scenario, ShmPrefix(scenario));
    // The compiler logs "hanging" once it waits for ever (and, deaf, once it
    // ignores SIGTERM).
    pid_t compiler = CompilerPid(g, "hanging");
    ASSERT_GT(compiler, 0) << g.Log() << g.Output();
    ASSERT_TRUE(StillRunning(pid)) << g.Output();
    kill(pid, SIGTERM);
    int code = WaitExit(pid);
    // A quit signal is the player asking to end: status 0.
    EXPECT_EQ(code, 0) << "kestrel did not end with 0\n" << g.Output();
    EXPECT_TRUE(ProcessGone(compiler)) << "the compiler is still running";
    if (!ProcessGone(compiler, 0ms)) kill(compiler, SIGKILL);
    EXPECT_TRUE(Has(g.Output(), "the compiler (process " + std::to_string(compiler) + ") was ended")) << g.Output();
  }
}

// Two development-mode games started at once each talk to their own
// compiler through their own shared-memory blocks, and each reaches its own
// game. The system task cannot end itself: ending it reports error 101420,
// which each game gives its own text.
TEST(Faults, TwoDevelopmentGamesAtOnceEachReachTheirGame) {
  auto source = [](const std::string& name) {
    return "config width=320 height=240 title=\"dev\"\nerrtext 101420 \"reached game " + name +
           "\"\nscript 0\nlabel SYSTEM_START\n  taskend name=\"SYSTEM\"\n";
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    DevGame a(source("A")), b(source("B"));
    // One prefix for both: only the copies' own names keep them apart.
    std::string prefix = ShmPrefix("pair") + std::to_string(round) + "_";
    pid_t pa = a.Start("slow", prefix);
    pid_t pb = b.Start("slow", prefix);
    int ca = WaitExit(pa), cb = WaitExit(pb);
    EXPECT_NE(ca, -1) << a.Output();
    EXPECT_NE(cb, -1) << b.Output();
    EXPECT_TRUE(Has(a.Output(), "reached game A")) << a.Output() << a.Log();
    EXPECT_TRUE(Has(b.Output(), "reached game B")) << b.Output() << b.Log();
    EXPECT_FALSE(Has(a.Output(), "reached game B"));
    EXPECT_FALSE(Has(b.Output(), "reached game A"));
  }
}

// A game without its label table says which file it could not read.
TEST(Faults, MissingLabelTableIsNamed) {
  PackedGame g(std::string(kIdleGame) + "drop ktl.kbc\n");
  fs::path log = fs::path(g.dir.path) / "ktl.log";
  int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime));
  std::string out = ReadRealFile(log.string());
  EXPECT_NE(code, -1) << "kestrel did not end\n" << out;
  EXPECT_TRUE(Has(out, "ktbin\\ktl.kbc")) << out;
}

namespace {

std::vector<uint8_t> ReadBytes(const fs::path& p) {
  std::string s = ReadRealFile(p.string());
  return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  fclose(f);
}

// Runs the game's program until it ends (or the wait's limit); its output.
std::string RunToEnd(const PackedGame& g, const std::string& program, int* code) {
  fs::path log = fs::path(g.dir.path) / "run.log";
  *code = WaitExit(Start({(g.game / program).string()}, g.game, log, g.runtime));
  return ReadRealFile(log.string());
}

}  // namespace

// Damaged data is named for what it is: a pack whose header is damaged is
// not taken for a missing development kit (the licence notice); a program
// file whose ELF header is damaged does not show a bare "FS".
TEST(Faults, DamagedPackHeaderIsNamed) {
  PackedGame g;
  std::vector<uint8_t> pack = ReadBytes(g.game / "Data.kar");
  ASSERT_GT(pack.size(), 4u);
  pack[0] ^= 0xFF;
  WriteBytes(g.game / "Data.kar", pack);
  int code = 0;
  std::string out = RunToEnd(g, "kestrel", &code);
  EXPECT_NE(code, -1) << "kestrel did not end\n" << out;
  EXPECT_TRUE(Has(out, "data.kar]")) << out;
  EXPECT_TRUE(Has(out, "パックファイル仕様")) << out;
  EXPECT_FALSE(Has(out, "License")) << out;
}

TEST(Faults, DamagedElfHeaderIsNamed) {
  PackedGame g;
  std::vector<uint8_t> program = ReadBytes(g.game / "kestrel");
  ASSERT_GT(program.size(), 64u);
  // The section header table's offset (ELF64 e_shoff) far past the end: the
  // system still runs the program, which can no longer tell its built size.
  const uint64_t far = 0x7fffffffffffull;
  memcpy(program.data() + 0x28, &far, 8);
  WriteBytes(g.game / "kestrel", program);
  int code = 0;
  std::string out = RunToEnd(g, "kestrel", &code);
  EXPECT_NE(code, -1) << "kestrel did not end\n" << out;
  EXPECT_TRUE(Has(out, "FS\n\n")) << out;
  EXPECT_TRUE(Has(out, "ELF")) << out;
  EXPECT_TRUE(Has(out, "game folder\\kestrel]")) << out;
}

// A preview length that runs into the appended pack is damaged: the game
// says so and runs as a game, not as a screen saver.
TEST(Faults, DamagedPreviewLengthIsNamedAndTheGameRuns) {
  PackedGame g;
  g.dir.Write("preview.bmp", std::string(70, 'p'));
  fs::path bin = BinFolder();
  fs::path log = fs::path(g.dir.path) / "append.log";
  ASSERT_EQ(WaitExit(Start({(bin / "ktappend").string(), "--preview", g.dir.path + "/preview.bmp",
                            (g.game / "kestrel").string(), (g.game / "Data.kar").string(),
                            (g.game / "appended").string()},
                           g.dir.path, log, g.runtime)),
            0)
      << ReadRealFile(log.string());
  std::vector<uint8_t> program = ReadBytes(g.game / "appended");
  // The block's header: "KTER", pack offset, preview length.
  const char marker[] = "KTER";
  auto at = std::find_end(program.begin(), program.end(), marker, marker + 4);
  ASSERT_NE(at, program.end());
  size_t block = static_cast<size_t>(at - program.begin());
  uint32_t packOffset = 0;
  memcpy(&packOffset, program.data() + block + 4, 4);
  uint32_t damaged = packOffset;  // 16 + length now runs into the pack
  memcpy(program.data() + block + 8, &damaged, 4);
  WriteBytes(g.game / "appended", program);
  chmod((g.game / "appended").c_str(), 0755);
  fs::remove(g.game / "Data.kar");

  fs::path runLog = fs::path(g.dir.path) / "preview.log";
  pid_t pid = Start({(g.game / "appended").string()}, g.game, runLog, g.runtime);
  ASSERT_TRUE(WaitRunning(pid, g.game)) << ReadRealFile(runLog.string());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(runLog.string());
  std::string out = ReadRealFile(runLog.string());
  EXPECT_TRUE(Has(out, "プレビューの長さが壊れています")) << out;
  EXPECT_TRUE(Has(out, std::to_string(packOffset) + " ")) << out;
}

// Each report names what it is about: a path that names no layer (the
// window command's shape, drag and root layers, a layer movie's layer) is a
// layer's, one of a menu bar a menu's, not "a layer to share" as the number's
// own text says; a window too large for its image is named by its size, not
// by an empty file name; a box without a caption prints the
// program's name in its place.
TEST(Faults, ReportsNameWhatTheyAreAbout) {
  struct Case {
    const char* name;
    std::string line;
    int code;
    const char* log;  // in the debug log (UTF-8), or on stderr when `onStderr`
    bool onStderr;
  } cases[] = {
      {"shape layer", "  windowcontrol window=0, shape=\"nothing\"\n", 1, "レイヤー [W0/nothing] が存在しません", false},
      {"drag layer", "  windowcontrol window=0, drag=\"nothing\"\n", 1, "レイヤー [W0/nothing] が存在しません", false},
      {"root layer", "  windowcontrol window=0, root=\"nothing\"\n", 1, "レイヤー [W0/nothing] が存在しません", false},
      {"menu bar", "  windowcontrol window=0, menu=\"none\"\n", 1, "メニュー [M0/none] が存在しません", false},
      {"movie layer", "  theoraplay path=\"nothing\", file=\"none.ogv\"\n", 1, "レイヤー [W0/nothing] が存在しません",
       false},
      {"a window's frame", "  windowcontrol window=1, title=\"w\", width=8193, height=10\n", 1,
       "ＣＧサイズが大きすぎます。X=8193, Y=10", false},
      {"a box without a caption", "  layer path=\"pic\", z=1, image=\"bad.webp\"\n  wait frames=2\n", 0,
       "[kestrel] File Check Error.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PackedGame g(std::string(R"(config width=320 height=240 title="names" sound=0 threaded=0
script 0 "main.kas" info=1
label SYSTEM_START
)") + c.line + "  exit\n",
                 {{"bad.webp", std::string("RIFF\x10\x00\x00\x00WEBQVP8 \x04\x00\x00\x00" "abcd", 24)}});
    int code = 0;
    const std::string out = RunToEnd(g, "kestrel", &code);
    EXPECT_EQ(code, c.code) << out;
    const std::string log = Cp932ToUtf8Lossy(ReadRealFile((g.game / "debuglog.txt").string()));
    EXPECT_TRUE(Has(c.onStderr ? out : log, c.log)) << log << out;
    EXPECT_FALSE(Has(log, "共有")) << log;
    EXPECT_FALSE(Has(log, "[]")) << log;
  }
}
