// Games that check their own results in the real program: a wrong value
// stops the game with a script error that names the check, which lands in
// the debug log; a game that passes ends itself through the exit command
// with status 0 and leaves no log. The exit command's restart flag starts
// the program again.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

#include "e2e_run.h"
#include "platform/text.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"

namespace {

const char kHeader[] = R"(config width=320 height=240 title="selfcheck" sound=0 threaded=0
var 48 int global
var 53 int global dims 17
var 54 float global dims 17
var 55 text global dims 17
var 60 int global dims 17
var 61 float global dims 17
var 62 text global dims 17
var 1000 int global init 0 as total
var 1001 text global init "" as built
var 1002 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
)";

// Calls with int, double and text parameters, takes three results, reads
// the loop counter inside a counted loop, builds a text and works out a
// Fibonacci number through recursive calls; each value is checked, and a
// wrong one jumps to the label named by a text that says which check
// failed: there is no such label, so the error names it. `expectedSum` lets
// a test make one check fail; `debugMode` builds the game in script debug
// mode (a game's development build).
std::string SelfCheckingGame(int expectedSum, bool debugMode = false) {
  std::string header = kHeader;
  if (debugMode) header.replace(header.find(" threaded=0"), 11, " threaded=0 debug=1");
  return header +
         "  call twice ints(21) floats(1.25) texts(\"ab\")\n"
         "  if $60[1] != 42\n"
         "    failed = \"int result\"\n"
         "    goto (failed)\n"
         "  end\n"
         "  if $61[1] != 2.5\n"
         "    failed = \"double result\"\n"
         "    goto (failed)\n"
         "  end\n"
         "  if $62[1] != \"abab\"\n"
         "    failed = \"text result\"\n"
         "    goto (failed)\n"
         "  end\n"
         "  loop 10\n"
         "    total += $48\n"
         "    built += \"x\"\n"
         "  endloop\n"
         "  if total != " + std::to_string(expectedSum) + "\n"
         "    failed = \"loop counter sum\"\n"
         "    goto (failed)\n"
         "  end\n"
         "  if built != \"xxxxxxxxxx\"\n"
         "    failed = \"built text\"\n"
         "    goto (failed)\n"
         "  end\n"
         "  call fib ints(15, 0)\n"
         "  if $60[1] != 610\n"
         "    failed = \"recursive calls\"\n"
         "    goto (failed)\n"
         "  end\n"
         "  wait frames=2\n"
         "  exit\n"
         "label twice\n"
         "  return ints($53[1] * 2) floats($54[1] * 2.0) texts($55[1] + $55[1])\n" +
         kFibLabel;
}

std::string DebugLog(const PackedGame& g) { return ReadRealFile((g.game / "debuglog.txt").string()); }

// As shipped and in script debug mode, where the runner also counts every
// instruction for the debug escape.
TEST(SelfCheck, AGameThatPassesItsChecksEndsWithStatusZeroAndNoLog) {
  for (bool debugMode : {false, true}) {
    // The loop counter counts the turns of a loop of ten: 1..10.
    PackedGame g(SelfCheckingGame(55, debugMode));
    fs::path log = fs::path(g.dir.path) / "out.log";
    pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
    EXPECT_EQ(WaitExit(pid), 0) << "debug mode " << debugMode << "\n" << ReadRealFile(log.string()) << DebugLog(g);
    EXPECT_EQ(ReadRealFile(log.string()), "");
    EXPECT_EQ(DebugLog(g), "");
  }
}

TEST(SelfCheck, AFailedCheckStopsTheGameAndTheLogNamesItWithFileAndLine) {
  for (bool debugMode : {false, true}) {
    const std::string source = SelfCheckingGame(54, debugMode);
    PackedGame g(source);
    fs::path log = fs::path(g.dir.path) / "out.log";
    pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
    // A fatal script error is no success.
    EXPECT_EQ(WaitExit(pid), 1) << ReadRealFile(log.string());
    const std::string text = Cp932ToUtf8Lossy(DebugLog(g));
    EXPECT_NE(text.find("check failed: loop counter sum"), std::string::npos) << text;
    EXPECT_NE(text.find("main.kas"), std::string::npos) << text;
    // The location block names the line of the failing goto.
    const size_t at = source.find("    failed = \"loop counter sum\"");
    const int line = 2 + static_cast<int>(std::count(source.begin(), source.begin() + at, '\n'));
    EXPECT_NE(text.find(std::to_string(line) + " "), std::string::npos)
        << "debug mode " << debugMode << ", line " << line << "\n" << text;
  }
}

// The children of this process, ended ones not yet reaped included (their
// parent as /proc lists it).
std::set<pid_t> OwnChildren() {
  std::set<pid_t> children;
  std::error_code error;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", error)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const std::string stat = ReadRealFile(e.path().string() + "/stat");
    // After the command's name in parentheses: the state, then the parent.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (sscanf(stat.c_str() + nameEnd + 1, " %c %ld", &state, &parent) == 2 && parent == getpid())
      children.insert(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// The exit command with the restart flag ends the program with 0 and starts
// it again. Once the first copy has ended, the test swaps its pack for one
// that ends without a restart; a copy that still read the old pack restarts
// once more, so the chain ends with the first copy that reads the new one.
TEST(SelfCheck, ExitWithTheRestartFlagStartsTheProgramAgain) {
  // The restarted copies are no children of ours: become the reaper of
  // orphaned descendants, so that their ends are reported to this process.
  // Children this process had before (a server another test keeps) are
  // not the program's.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::set<pid_t> before = OwnChildren();
  PackedGame first(std::string(kHeader) + "  exit code=1\n");
  PackedGame second(std::string(kHeader) + "  exit\n");
  fs::path log = fs::path(first.dir.path) / "out.log";
  pid_t pid = Start({(first.game / "kestrel").string()}, first.game, log, first.runtime);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  fs::rename(second.game / "Data.kar", first.game / "Data.kar");
  // Every restarted copy, until none is left. A copy's own children are
  // ours once it has ended, so a look that reaped one looks again.
  int restarted = 0;
  bool allZero = true;
  const bool noneLeft = WaitFor([&] {
    bool left = false;
    for (const pid_t child : OwnChildren()) {
      if (before.count(child) != 0) continue;
      int status = 0;
      left = true;
      if (waitpid(child, &status, WNOHANG) != child) continue;
      ++restarted;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) allZero = false;
    }
    return !left;
  });
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(noneLeft) << "a restarted copy still runs";
  EXPECT_GE(restarted, 1) << "no restarted copy ended";
  EXPECT_TRUE(allZero);
  EXPECT_EQ(DebugLog(first), "");
  EXPECT_EQ(ReadRealFile(log.string()), "");
}

}  // namespace
