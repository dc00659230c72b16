// How the assembler reads an author's source text: a UTF-8 source holding
// Japanese is the commonest slip (the program shows CP932 bytes, so the text
// would show as other characters), warned about with the first line that
// holds it; --utf8 reads such a source on purpose, converting it to CP932;
// a name used as a variable that nothing declared is reported as an unknown
// variable on its line; a return from inside an open if or loop (which the
// caller would go on with) is warned about. The command is run as well: its
// warning goes to stderr and leaves the status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_platform.h"
#include "tools/ktasm/ktasm.h"

namespace fs = std::filesystem;

namespace {

// あいう in CP932, and in UTF-8. Read as CP932, the UTF-8 bytes' last
// character takes the closing quote with it; あい's do not.
const char kCp932[] = "\x82\xA0\x82\xA2\x82\xA4";
const char kUtf8[] = "\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86";
const char kUtf8Pair[] = "\xE3\x81\x82\xE3\x81\x84";

std::string Game(const std::string& japanese) {
  return "var 1000 text global as t\nscript 0\nlabel SYSTEM_START\n  // a comment\n  t = \"" + japanese + "\"\n";
}

// Whether the compiled game holds `needle` (the scripts are scrambled: the
// disassembler shows their texts as the bytes they hold).
bool DumpHolds(const ktasm::Result& r, const std::string& needle) {
  return ktasm::DumpFiles(r.files).find(needle) != std::string::npos;
}

TEST(SourceText, UnicodeSourcesAreWarnedAboutOrConvertedOnRequest) {
  struct Case {
    const char* what;
    std::string source;
    bool utf8;              // assembled with --utf8
    bool ok;                // assembles
    uint32_t warningLine;   // 0: no warning
    uint32_t errorLine;     // 0: no error
    const char* fragment;   // part of the warning or error
  };
  const Case cases[] = {
      {"CP932 Japanese is what the program shows", Game(kCp932), false, true, 0, 0, ""},
      {"ASCII only", Game("abc"), false, true, 0, 0, ""},
      {"UTF-8 Japanese is warned about at its first line", Game(kUtf8Pair), false, true, 5, 0, "--utf8"},
      {"the warning comes with the error it causes", Game(kUtf8), false, false, 5, 5, "unterminated"},
      {"a UTF-8 comment counts too", "// " + std::string(kUtf8) + "\n" + Game("abc"), false, true, 1, 0, "UTF-8"},
      {"--utf8 converts", Game(kUtf8), true, true, 0, 0, ""},
      {"--utf8 steps over a byte-order mark", "\xEF\xBB\xBF" + Game(kUtf8), true, true, 0, 0, ""},
      {"--utf8 refuses a character CP932 lacks", Game("\xF0\x9F\x98\x80"), true, false, 0, 5, "no CP932"},
      {"--utf8 refuses a CP932 source", Game(kCp932), true, false, 0, 5, "not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ktasm::Options options;
    options.utf8 = c.utf8;
    ktasm::Result r = ktasm::AssembleText(c.source, options, "story.kas");
    ASSERT_EQ(r.ok(), c.ok) << r.ErrorText();
    if (c.warningLine) {
      ASSERT_EQ(r.warnings.size(), 1u) << r.WarningText();
      EXPECT_EQ(r.warnings[0].line, c.warningLine);
      EXPECT_NE(r.WarningText().find(std::string("story.kas(") + std::to_string(c.warningLine) + "): warning: "),
                std::string::npos)
          << r.WarningText();
      EXPECT_NE(r.warnings[0].message.find("--utf8"), std::string::npos) << r.WarningText();
    } else {
      EXPECT_TRUE(r.warnings.empty()) << r.WarningText();
    }
    if (c.errorLine) {
      ASSERT_FALSE(r.errors.empty());
      EXPECT_EQ(r.errors[0].line, c.errorLine);
      EXPECT_NE(r.errors[0].message.find(c.fragment), std::string::npos) << r.ErrorText();
    }
    if (c.ok && (c.utf8 || c.source == Game(kCp932))) {
      // The text reaches the compiled script as CP932.
      EXPECT_TRUE(DumpHolds(r, kCp932)) << ktasm::DumpFiles(r.files);
    }
  }
}

TEST(SourceText, AnUndeclaredVariableIsNamedOnItsLine) {
  struct Case {
    const char* source;
    uint32_t line;
  };
  const Case cases[] = {
      {"script 0\nlabel SYSTEM_START\n  count = 1\n", 3},              // assigned
      {"script 0\nlabel SYSTEM_START\n  count += 1\n", 3},             // changed
      {"script 0\nlabel SYSTEM_START\n  grid[1] = 2\n", 3},            // an element
      {"script 0\nlabel SYSTEM_START\n\n  if count > 2\n  end\n", 4},  // read in a condition
      {"script 0\nlabel SYSTEM_START\n  wait frames=count\n", 3},      // read as an argument
  };
  for (const Case& c : cases) {
    ktasm::Result r = ktasm::AssembleText(c.source, {}, "game.kas");
    ASSERT_FALSE(r.ok()) << c.source;
    EXPECT_EQ(r.errors[0].line, c.line) << c.source;
    EXPECT_NE(r.errors[0].message.find("unknown variable '"), std::string::npos) << r.ErrorText();
  }
  // A word that is neither a variable nor a command stays a statement.
  ktasm::Result r = ktasm::AssembleText("script 0\nlabel SYSTEM_START\n  frobnicate\n");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.errors[0].message.find("unknown statement"), std::string::npos) << r.ErrorText();
}

TEST(SourceText, AReturnFromInsideABlockIsWarnedAbout) {
  struct Case {
    const char* body;
    uint32_t line;  // 0: no warning
  };
  const Case cases[] = {
      {"  if $1000 == 0\n    return\n  end\n  return\n", 6},
      {"  loop\n    return\n  endloop\n  return\n", 6},
      {"  if $1000 == 0\n    $1000 = 1\n  end\n  return\n", 0},
      {"  loop\n    break\n  endloop\n  return\n", 0},
  };
  for (const Case& c : cases) {
    const std::string source =
        std::string("var 1000 int global\nscript 0\nlabel SYSTEM_START\nlabel sub\n") + c.body;
    ktasm::Result r = ktasm::AssembleText(source, {}, "game.kas");
    ASSERT_TRUE(r.ok()) << r.ErrorText();
    if (c.line == 0) {
      EXPECT_TRUE(r.warnings.empty()) << c.body << r.WarningText();
      continue;
    }
    ASSERT_EQ(r.warnings.size(), 1u) << c.body << r.WarningText();
    EXPECT_EQ(r.warnings[0].line, c.line) << c.body;
    EXPECT_NE(r.warnings[0].message.find("'return' inside an open"), std::string::npos) << r.WarningText();
  }
}

// Runs ktasm (beside the test program) with `args`, its stderr into `log`;
// the exit code.
int RunKtasm(std::vector<std::string> args, const std::string& log) {
  args.insert(args.begin(), (fs::read_symlink("/proc/self/exe").parent_path() / "ktasm").string());
  pid_t pid = fork();
  if (pid == 0) {
    FILE* out = freopen(log.c_str(), "w", stderr);
    if (!out) _exit(126);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SourceText, TheCommandWarnsAndTakesUtf8) {
  TempFolder dir;
  dir.Write("story.kas", Game(kUtf8Pair));
  const std::string source = dir.path + "/story.kas", log = dir.path + "/log";
  EXPECT_EQ(RunKtasm({source, "-o", dir.path + "/plain"}, log), 0) << ReadRealFile(log);
  EXPECT_NE(ReadRealFile(log).find("story.kas(5): warning: "), std::string::npos) << ReadRealFile(log);
  EXPECT_TRUE(fs::exists(dir.path + "/plain/ktt00000.kbc"));
  EXPECT_EQ(RunKtasm({"--utf8", source, "-o", dir.path + "/converted"}, log), 0) << ReadRealFile(log);
  EXPECT_EQ(ReadRealFile(log), "");
  EXPECT_TRUE(fs::exists(dir.path + "/converted/ktt00000.kbc"));
}

}  // namespace
