// The script VM against Lua 5.4 on the same four programs: a counted loop
// summing 1 .. 10^7, recursive fib(27) through call and return with
// parameters, 100,000 text appends (the text is emptied whenever it passes
// 4,000 bytes, so it stays inside a text buffer) and a 10^6-element array
// filled and summed. Our programs are assembled from source text and run as
// a game runs them: registered compiled files, the SYSTEM task, frames of
// task passes. Runs alternate (ours, Lua, ours, Lua ...) and each case
// prints the median of the per-pair ratios ours / Lua beside its goal.
//
// Then the loop and fib run in the real program: each is packed as a game
// (call parameters $53, results $60, line information, script list value 1)
// that the built `kestrel` runs with SDL's dummy drivers, as a player's
// copy runs it and, a second time, in script debug mode (the development
// build of a game: errors name the file and line, the debug escape counts
// every instruction). The game runs the program a few times over, checks
// each result, times the runs with its own clock ($1[0], milliseconds),
// writes the time to a file and ends itself; Lua runs the program as many
// times between the games. Each ratio is the median of the pairs' ratios.
//
//   build/bin/bench_vm [pairs] [case]     (default 7 pairs, every case;
//   a case is picked by a word of its name, e.g. fib)
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "bench/result.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/tree.h"
#include "e2e_run.h"
#include "platform/platform.h"
#include "script/cmd_task.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"
#include "support/game_fixture.h"
#include "tools/ktasm/ktasm.h"

namespace {

// The built-ins the programs use: the loop counter, call parameters and
// call results.
const char kHeader[] =
    "var 48 int global\n"
    "var 53 int global dims 17\n"
    "var 60 int global dims 17\n";

// Every program stores its result in 1000 (and 1001), sets `done` (1002)
// and then waits a frame at a time.
const char kTail[] =
    "  done = 1\n"
    "label idle\n"
    "  wait frames=1\n"
    "  goto idle\n";

struct Case {
  const char* name;
  const char* vars;
  const char* body;
  const char* more;  // after the main script's tail
  const char* lua;   // sets globals r1 (and r2)
  int64_t expect1, expect2;
  const char* goal;
  double goalRatio;
  // Runs of the program per game in the real program (0: not run there),
  // and the goal there.
  int32_t realRuns;
  const char* realGoal;
  double realGoalRatio;
};

const Case kCases[] = {
    {"loop sum 1..10^7",
     "var 1000 int global init 0 as s\n"
     "var 1001 int global init 0 as unused\n",
     "  loop 10000000\n"
     "    s += $48\n"
     "  endloop\n",
     "",
     "local s = 0\n"
     "for i = 1, 10000000 do s = s + i end\n"
     "r1 = s r2 = 0\n",
     50000005000000, 0, "<= 1.5", 1.5, 2, "<= 1.2", 1.2},
    {"fib(27) call/return",
     "var 1000 int global init 0 as r\n"
     "var 1001 int global init 0 as unused\n",
     "  call fib ints(27, 0)\n"
     "  r = $60[1]\n",
     kFibLabel,
     "local function fib(n)\n"
     "  if n < 2 then return n end\n"
     "  return fib(n - 1) + fib(n - 2)\n"
     "end\n"
     "r1 = fib(27) r2 = 0\n",
     196418, 0, "<= 1.5", 1.5, 5, "<= 1.5", 1.5},
    {"10^5 text appends",
     "var 1000 int global init 0 as n\n"
     "var 1001 int global init 0 as resets\n"
     "var 1003 text global init \"\" as t\n",
     "  loop 100000\n"
     "    t += \"abcdefg\"\n"
     "    n += 7\n"
     "    if n >= 4000\n"
     "      t = \"\"\n"
     "      n = 0\n"
     "      resets += 1\n"
     "    end\n"
     "  endloop\n"
     "  varinfo a=t, result=n, length=1\n",
     "",
     "local t, n, resets = '', 0, 0\n"
     "for i = 1, 100000 do\n"
     "  t = t .. 'abcdefg'\n"
     "  n = n + 7\n"
     "  if n >= 4000 then t = '' n = 0 resets = resets + 1 end\n"
     "end\n"
     "r1 = #t r2 = resets\n",
     3304, 174, "<= 1.0", 1.0, 0, nullptr, 0},
    {"10^6 array fill+sum",
     "var 1000 int global init 0 as s\n"
     "var 1001 int global init 0 as last\n"
     "var 1003 int global dims 1000000 as a\n",
     "  loop 1000000\n"
     "    a[$48 - 1] = $48 * 3\n"
     "  endloop\n"
     "  loop 1000000\n"
     "    s += a[$48 - 1]\n"
     "  endloop\n"
     "  last = a[999999]\n",
     "",
     "local a = {}\n"
     "for i = 1, 1000000 do a[i] = i * 3 end\n"
     "local s = 0\n"
     "for i = 1, 1000000 do s = s + a[i] end\n"
     "r1 = s r2 = a[1000000]\n",
     1500001500000, 3000000, "<= 1.5", 1.5, 0, nullptr, 0},
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_vm: %s\n", what.c_str());
  std::exit(1);
}

// A script error ends the benchmark: a program that reports one did not do
// the work it is timed for.
int32_t AbortOnError(const ErrorDialogRequest* request) {
  Fail(std::string("script error: ") + (request && request->text ? request->text : "?"));
}

struct Assembled {
  ktasm::FileSet files;
  std::vector<std::string> names;
  std::vector<RegisteredFile> items;
};

void Assemble(const Case& c, Assembled& a) {
  std::string source = std::string(kHeader) + c.vars + "var 1002 int global init 0 as done\n" +
                       "script 0 \"main.kas\"\nlabel SYSTEM_START\n" + c.body + kTail + c.more;
  ktasm::Result r = ktasm::AssembleText(source, {}, "main.kas");
  if (!r.ok()) Fail(std::string(c.name) + ": " + r.ErrorText());
  a.files = std::move(r.files);
  a.names.reserve(a.files.size());
  for (auto& [name, bytes] : a.files) {
    a.names.push_back(name);
    a.items.push_back(RegisteredFile{a.names.back().data(), static_cast<uint32_t>(bytes.size()), bytes.data()});
  }
}

// Loads the game into a fresh task tree and runs frames until it sets
// `done`; returns the seconds the frames took.
double RunOurs(const Case& c, Assembled& a) {
  g_registeredFiles = a.items.data();
  g_registeredFileCount = static_cast<int32_t>(a.items.size());
  TreeNode* root = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_taskRoot = root;
  TreeNode* system = CreateTreeNode(root, "SYSTEM", 0, 100);
  TaskRecord* task = system ? AttachTaskState(system) : nullptr;
  if (!task) Fail("no SYSTEM task");
  task->systemFlag = 1;
  if (StartSystemTask() != 0) Fail(std::string(c.name) + ": the engine refused the compiled data");
  const double start = Now();
  for (int frame = 0; GetVarElementInt(1002, 0) == 0; ++frame) {
    if (frame > 1000 || g_quit.load()) Fail(std::string(c.name) + ": the program did not finish");
    RunTaskPasses();
  }
  const double seconds = Now() - start;
  if (GetVarElementInt(1000, 0) != c.expect1 || GetVarElementInt(1001, 0) != c.expect2)
    Fail(std::string(c.name) + ": ours computed " + std::to_string(GetVarElementInt(1000, 0)) + ", " +
         std::to_string(GetVarElementInt(1001, 0)) + " instead of " + std::to_string(c.expect1) + ", " +
         std::to_string(c.expect2));
  ReleaseEndedTasks();
  FreeTaskSubtree(root);
  g_taskRoot = nullptr;
  g_currentTask = nullptr;
  g_currentTaskNode = nullptr;
  FreeCompiledData();
  FreeVariableTable();
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
  return seconds;
}

double RunLua(const Case& c) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const double start = Now();
  if (luaL_dostring(L, c.lua) != LUA_OK) Fail(std::string(c.name) + ": lua: " + lua_tostring(L, -1));
  const double seconds = Now() - start;
  lua_getglobal(L, "r1");
  lua_getglobal(L, "r2");
  const int64_t r1 = lua_tointeger(L, -2), r2 = lua_tointeger(L, -1);
  lua_close(L);
  if (r1 != c.expect1 || r2 != c.expect2)
    Fail(std::string(c.name) + ": Lua computed " + std::to_string(r1) + ", " + std::to_string(r2));
  return seconds;
}

// The game that runs a case in the real program: `runs` times over, each
// result checked (a wrong one names itself in a script error, which ends
// the game with an error and a debug log), the runs timed together with the
// game's clock, the milliseconds written to "vm_time.txt" in the game's
// folder; then it ends itself. A few frames pass first, as in a game that
// has shown its first screen.
std::string RealGame(const Case& c, bool debugMode) {
  std::string s = std::string("config width=320 height=240 title=\"vm\" sound=0 threaded=0 debug=") +
                  (debugMode ? "1" : "0") + "\n";
  s += "var 1 int global dims 5\n";
  s += kHeader;
  s += c.vars;
  s += "var 1002 int global init 0 as done\n"
       "var 1010 int global init 0 as started\n"
       "var 1011 text global init \"vm_time.txt\" as timeFile\n"
       "var 1012 text global init \"\" as timeText\n"
       "var 1013 text global init \"\" as failed\n"
       "errtext 108180 \"check failed: %s\"\n"
       "script 0 \"main.kas\" info=1\n"
       "label SYSTEM_START\n"
       "  wait frames=3\n"
       "  started = $1[0]\n";
  for (int32_t run = 0; run < c.realRuns; ++run) {
    s += "  $1000 = 0\n  $1001 = 0\n";
    s += c.body;
    s += "  if $1000 != " + std::to_string(c.expect1) + " || $1001 != " + std::to_string(c.expect2) + "\n" +
         "    failed = \"run " + std::to_string(run + 1) + "\"\n" +
         "    goto (failed)\n"
         "  end\n";
  }
  s += "  timeText = str($1[0] - started)\n"
       "  systemop op=15, v1=timeFile, v2=timeText\n"
       "  exit\n";
  s += c.more;
  return s;
}

// Runs the packed game once; the milliseconds its runs took, or a failure
// with the program's log.
double RunReal(const PackedGame& game) {
  const fs::path timeFile = game.game / "vm_time.txt";
  const fs::path debugLog = game.game / "debuglog.txt";
  fs::remove(timeFile);
  const fs::path log = fs::path(game.dir.path) / "kestrel.log";
  const int status = WaitExit(Start({(game.game / "kestrel").string()}, game.game, log, game.runtime),
                              std::chrono::seconds(120));
  const std::string text = ReadRealFile(timeFile.string());
  if (status != 0 || text.empty() || fs::exists(debugLog))
    Fail("the game in the real program ended with status " + std::to_string(status) + ", time \"" + text +
         "\"\n" + ReadRealFile(log.string()) + ReadRealFile(debugLog.string()));
  return atof(text.c_str()) / 1e3;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  g_platform.errorDialog = AbortOnError;
  // The program's own start-up path: tables, command handlers and hooks.
  InitEngineCore();

  std::printf("script VM against Lua 5.4, %d interleaved pairs (ratio = ours / Lua, median of pairs)\n", pairs);
  std::printf("%-22s %9s %9s %7s  %s\n", "case", "ours ms", "Lua ms", "ratio", "goal");
  const char* only = argc > 2 ? argv[2] : nullptr;
  constexpr size_t kCaseCount = sizeof kCases / sizeof kCases[0];
  double inProcess[kCaseCount];  // each case's ratio above
  for (double& r : inProcess) r = -1;
  for (size_t k = 0; k < kCaseCount; ++k) {
    const Case& c = kCases[k];
    if (only && !std::strstr(c.name, only)) continue;
    Assembled a;
    Assemble(c, a);
    std::vector<double> ours, lua, ratios;
    for (int k = 0; k < pairs; ++k) {
      ours.push_back(RunOurs(c, a));
      lua.push_back(RunLua(c));
      ratios.push_back(ours.back() / lua.back());
    }
    const double ratio = Median(ratios);
    std::printf("%-22s %9.2f %9.2f %7.2f  %s%s\n", c.name, Median(ours) * 1e3, Median(lua) * 1e3, ratio, c.goal,
                ratio <= c.goalRatio ? "" : "  (not met)");
    std::fflush(stdout);
    PrintResult(std::string("vm: ") + c.name, Median(ours) * 1e3, "ms", "Lua 5.4", Median(lua) * 1e3, ratio, c.goal);
    inProcess[k] = ratio;
  }

  std::printf("\nin the real program: kestrel runs each program as a game, its own clock around the runs;\n"
              "%d interleaved pairs with Lua running the program as many times (ratio = kestrel / Lua, median)\n",
              pairs);
  std::printf("%-22s %4s %10s %9s %7s %12s %9s %7s %11s  %s\n", "case", "runs", "kestrel ms", "Lua ms", "ratio",
              "debug mode", "Lua ms", "ratio", "in process", "goal");
  for (size_t k = 0; k < kCaseCount; ++k) {
    const Case& c = kCases[k];
    if (c.realRuns == 0 || (only && !std::strstr(c.name, only))) continue;
    PackedGame shipped(RealGame(c, false)), debug(RealGame(c, true));
    if (!fs::exists(shipped.game / "kestrel") || !fs::exists(debug.game / "kestrel"))
      Fail(std::string(c.name) + ": the game could not be packed");
    auto luaRuns = [&c] {
      double seconds = 0;
      for (int32_t run = 0; run < c.realRuns; ++run) seconds += RunLua(c);
      return seconds;
    };
    std::vector<double> ours, lua, ratios, oursDebug, luaDebug, ratiosDebug;
    for (int i = 0; i < pairs; ++i) {
      ours.push_back(RunReal(shipped));
      lua.push_back(luaRuns());
      ratios.push_back(ours.back() / lua.back());
      oursDebug.push_back(RunReal(debug));
      luaDebug.push_back(luaRuns());
      ratiosDebug.push_back(oursDebug.back() / luaDebug.back());
    }
    const double ratio = Median(ratios), ratioDebug = Median(ratiosDebug);
    std::printf("%-22s %4d %10.1f %9.1f %7.2f %12.1f %9.1f %7.2f %11.2f  %s%s\n", c.name, c.realRuns,
                Median(ours) * 1e3, Median(lua) * 1e3, ratio, Median(oursDebug) * 1e3, Median(luaDebug) * 1e3,
                ratioDebug, inProcess[k], c.realGoal,
                ratio <= c.realGoalRatio && ratioDebug <= c.realGoalRatio ? "" : "  (not met)");
    std::fflush(stdout);
    PrintResult(std::string("vm in the real program: ") + c.name, Median(ours) * 1e3, "ms", "Lua 5.4",
                Median(lua) * 1e3, ratio, c.realGoal);
    PrintResult(std::string("vm in the real program, debug mode: ") + c.name, Median(oursDebug) * 1e3, "ms",
                "Lua 5.4", Median(luaDebug) * 1e3, ratioDebug, c.realGoal);
  }
  return 0;
}
