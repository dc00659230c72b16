// Source lines the lexer cannot finish, and runaway nesting: each must end
// with an error on its line, never a spinning loop or an overflowed stack,
// both in the library and in the `ktasm` command. Every case runs in a
// child process with a time limit, so a hang fails the case instead of the
// whole test program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/test_platform.h"
#include "tools/ktasm/ktasm.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kLimit = std::chrono::seconds(60);

// The exit code of the child, -1 when it died from a signal, -2 when it did
// not end within the limit (it is killed).
int WaitBounded(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -2;
}

int RunInChild(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  return WaitBounded(pid);
}

// Runs a program with its output (stdout and stderr) into `log`.
int RunProgram(const std::vector<std::string>& args, const std::string& log) {
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = freopen(log.c_str(), "w", stderr);
    if (!out) _exit(126);
    dup2(fileno(stderr), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return WaitBounded(pid);
}

fs::path BinFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return fs::current_path();
  self[n] = 0;
  return fs::path(self).parent_path();
}

struct StuckCase {
  std::string source;
  uint32_t line;         // the line the error names
  const char* fragment;  // part of the message
};

const std::string kScript = "script 0\nlabel SYSTEM_START\n";

std::string Repeated(const std::string& part, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

// A lexer error on a variable line stops the first pass (the names) as well
// as the directive itself, which reports the first thing wrong on the line;
// an error in the middle of a line stops the line there. Expressions nest
// only so deep.
std::vector<StuckCase> StuckCases() {
  return {
      {"var 1000 int global \"", 1, "unterminated text"},
      {"var 1000 int global init \"", 1, "number expected after 'init'"},
      {"var 0 int global $65536", 1, "variable number above 65535"},
      {"var 0 int global key 0x", 1, "unknown variable field 'key'"},
      {"var $1000 text global init \"abc", 1, "unterminated text"},
      {"var 1000 int global 0x as n", 1, "bad hexadecimal number"},
      {"var 1000 int global as 99999999999999999999", 1, "name expected after 'as'"},
      {"var 1000 int global dims 2 $70000 as n\nscript 0\nlabel SYSTEM_START\nn = 1", 1,
       "variable number above 65535"},
      {kScript + "wait frames=0x", 3, "bad hexadecimal number"},
      {kScript + "call sub ints(1, \"", 3, "unterminated text"},
      {kScript + "raw 104 {id=0 expr=\"}", 3, "unterminated text"},
      {kScript + "$1000 = " + std::string(100000, '(') + "1", 3, "nested too deeply"},
      {kScript + "$1000 = " + std::string(100000, '-') + "1", 3, "nested too deeply"},
      {kScript + "$1000 = " + Repeated("$1000[", 100000) + "1", 3, "nested too deeply"},
  };
}

std::string Shown(const std::string& source) { return source.size() > 80 ? source.substr(0, 80) + "..." : source; }

TEST(KtasmStuckInput, LibraryEndsWithTheErrorOnItsLine) {
  for (const StuckCase& c : StuckCases()) {
    SCOPED_TRACE(Shown(c.source));
    int code = RunInChild([&] {
      ktasm::Result r = ktasm::AssembleText(c.source, {}, "typo.kas");
      if (r.ok()) return 10;
      if (r.errors[0].line != c.line || r.errors[0].file != "typo.kas") return 11;
      return r.errors[0].message.find(c.fragment) == std::string::npos ? 12 : 0;
    });
    EXPECT_NE(code, -2) << "the assembler did not end";
    EXPECT_NE(code, -1) << "the assembler crashed";
    EXPECT_NE(code, 10) << "assembled without an error";
    EXPECT_NE(code, 11) << "the error names another line";
    EXPECT_NE(code, 12) << "the error does not say '" << c.fragment << "'";
    EXPECT_EQ(code, 0);
  }
}

TEST(KtasmStuckInput, CommandEndsWithTheErrorOnItsLine) {
  const std::string ktasm = (BinFolder() / "ktasm").string();
  ASSERT_TRUE(fs::exists(ktasm)) << ktasm;
  for (const StuckCase& c : StuckCases()) {
    SCOPED_TRACE(Shown(c.source));
    TempFolder dir;
    std::string source = dir.Write("typo.kas", c.source);
    std::string log = dir.path + "/ktasm.log";
    int code = RunProgram({ktasm, source, "-o", dir.path + "/ktbin"}, log);
    EXPECT_NE(code, -2) << "ktasm did not end";
    EXPECT_EQ(code, 1) << ReadRealFile(log);
    std::string output = ReadRealFile(log);
    EXPECT_EQ(output.rfind(Numbered("typo.kas(", c.line) + "): ", 0), 0u) << output;
    EXPECT_NE(output.find(c.fragment), std::string::npos) << output;
    EXPECT_FALSE(fs::exists(dir.path + "/ktbin")) << "files written despite the error";
  }
}

// Nesting within the bound still assembles.
TEST(KtasmStuckInput, DeepButBoundedNestingAssembles) {
  std::string expr = std::string(100, '(') + "1" + std::string(100, ')');
  ktasm::Result r = ktasm::AssembleText(kScript + "$1000 = " + expr + "\n$1000 = " + std::string(100, '-') + "1\n");
  EXPECT_TRUE(r.ok()) << r.ErrorText();
}

}  // namespace
