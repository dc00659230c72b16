// Starting programs from scripts (command 20, arguments 6 to 8, and the
// browser operation): argument vectors only, never a shell; URLs and
// documents to xdg-open as one argument; Windows programs and names that
// would read as options refused; an executable started with its parameters
// split by the Windows rules; the wait that ends with the program or the
// quit flag; children reaped by the main loop's passes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cmd_game.h"
#include "core/globals.h"
#include "gamedata/files.h"
#include "platform/text.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kVars = "var 1000 int global as after\nvar 1001 text global as t\n";

void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// A folder first on PATH holding a recording xdg-open: each call writes
// its argument count and arguments, one a line, into a file of its own
// beside it (the calls run at the same time).
struct RecordingDesktop {
  RecordingDesktop() {
    const char* old = getenv("PATH");
    oldPath = old ? old : "";
    WriteScript(bin.path + "/xdg-open",
                "f=$(mktemp \"" + bin.path + "/call.XXXXXX\")\nprintf '%s\\n' \"$#\" \"$@\" > \"$f\"\n");
    setenv("PATH", (bin.path + ":" + oldPath).c_str(), 1);
  }
  ~RecordingDesktop() { setenv("PATH", oldPath.c_str(), 1); }
  // The calls' records, sorted.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin.path))
      if (e.path().filename().string().rfind("call.", 0) == 0) out.push_back(ReadRealFile(e.path().string()));
    std::sort(out.begin(), out.end());
    return out;
  }
  TempFolder bin;
  std::string oldPath;
};

// Waits (with a deadline) until the file exists with some bytes.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ReapAll() {
  for (int i = 0; i < 1000 && StartedProgramCount() != 0; ++i) {
    ReapStartedPrograms();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

TEST(StartGame, WindowsParameterSplitting) {
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"  a \t b  ", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},   // backslashes not before a quote are literal
      {"a\\\"b", {"a\"b"}},                   // 2n+1 backslashes and a quote: a literal quote
      {"a\\\\\"b c\"", {"a\\b c"}},           // 2n: n backslashes, the quote groups
      {"\"a\"\"b\"", {"a\"b"}},               // "" inside quotes
      {"\"\"", {""}},
      {"x\"y z\"w", {"xy zw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitWindowsParameters(c.text), c.args);
  }
}

TEST(StartGame, WhatReachesXdgOpenAndWhatIsRefused) {
  RecordingDesktop desktop;
  const PlatformServices real = g_platform;
  ProgramFolder folder;
  // A document whose name holds what a shell would act on.
  const std::string odd = "a;b $(id) 'q' \"d\" e\nf.txt";
  folder.Write(odd, "doc");
  folder.Write("tool.exe", "MZ");
  folder.Write("-opt.txt", "x");
  FileReaderScope reader;
  CmdGame g(kVars,
            "  file path=\"HTTP://Example.com\\\\A?b=1\", start=1\n"
            "  file path=\"a;b $(id) 'q' \\\"d\\\" e\\nf.txt\", start=1, params=\"x y\"\n"
            "  file path=\"tool.exe\", start=1\n"
            "  file path=\"-opt.txt\", start=1\n"
            "  t = \"https://example.com/x\"\n  systemop op=120, v1=t\n"
            "  after = 1\n");
  g_platform.startProcess = real.startProcess;
  ASSERT_TRUE(g.started) << g.assembleErrors;
  g.Frames(1);
  EXPECT_EQ(g.Int(1000), 1) << g.Errors();
  ReapAll();
  EXPECT_EQ(StartedProgramCount(), 0u);
  std::vector<std::string> want = {"1\nhttp://example.com/a?b=1\n", "1\n" + folder.dir.path + "/" + odd + "\n",
                                   "1\nhttps://example.com/x\n"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(desktop.Calls(), want);
}

TEST(StartGame, AnExecutableRunsWithItsParametersAndTheWaitEnds) {
  const PlatformServices real = g_platform;
  ProgramFolder folder;
  const std::string out = folder.dir.path + "/out.txt";
  WriteScript(folder.dir.path + "/prog", "sleep 0.2\nprintf '%s\\n' \"$@\" > \"" + out + "\"\n");
  FileReaderScope reader;
  {
    CmdGame g(kVars, "  file path=\"Prog\", run=1, params=\"a \\\"b c\\\" -d\"\n  after = 1\n");
    g_platform.startProcess = real.startProcess;
    ASSERT_TRUE(g.started) << g.assembleErrors;
    g.Frames(1);
    EXPECT_EQ(g.Int(1000), 1);
    // The wait returned after the program ended: its file is complete.
    EXPECT_EQ(ReadRealFile(out), "a\nb c\n-d\n");
    EXPECT_EQ(StartedProgramCount(), 0u);
  }
  // The quit flag ends the wait: the program waits for a gate that only
  // the test opens after the call returned.
  fs::remove(out);
  const std::string gate = folder.dir.path + "/gate";
  WriteScript(folder.dir.path + "/gated",
              "while [ ! -e \"" + gate + "\" ]; do sleep 0.01; done\necho done > \"" + out + "\"\n");
  g_platform.startProcess = real.startProcess;
  g_quit.store(1);
  EXPECT_TRUE(StartScriptProgram("gated", "", true));
  g_quit.store(0);
  EXPECT_EQ(StartedProgramCount(), 1u);
  std::ofstream(gate) << "open";
  EXPECT_TRUE(WaitForFile(out));
  ReapAll();
  EXPECT_EQ(StartedProgramCount(), 0u);
}

// Windows programs are never started, whatever their case and even with an
// execute bit; nor do they go to xdg-open.
TEST(StartGame, WindowsProgramsAreRefused) {
  RecordingDesktop desktop;
  const PlatformServices real = g_platform;
  ProgramFolder folder;
  const std::string ran = folder.dir.path + "/ran";
  FileReaderScope reader;
  CmdGame g(kVars, "  after = 1\n");
  g_platform.startProcess = real.startProcess;
  for (const char* name : {"a.exe", "b.COM", "c.bat", "d.Cmd", "e.lnk", "f.pif", "g.scr", "h.BAT"}) {
    SCOPED_TRACE(name);
    WriteScript(folder.dir.path + "/" + name, "touch \"" + ran + "\"\n");
    EXPECT_FALSE(StartScriptProgram(SjisAsciiLower(name), "", false));
    EXPECT_FALSE(StartScriptProgram(SjisAsciiLower(name), "", true));
  }
  EXPECT_EQ(StartedProgramCount(), 0u);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_TRUE(desktop.Calls().empty());
}

// The browser operation: a URL as it is, a file as its real path (found
// without case), nothing for a missing name or one that reads as an option.
TEST(StartGame, BrowserOperation) {
  RecordingDesktop desktop;
  const PlatformServices real = g_platform;
  ProgramFolder folder;
  folder.Write("Docs/Read Me.TXT", "doc");
  folder.Write("-x", "x");
  FileReaderScope reader;
  CmdGame g(kVars,
            "  t = \"docs/read me.txt\"\n  systemop op=120, v1=t\n"
            "  t = \"-x\"\n  systemop op=120, v1=t\n"
            "  t = \"none.html\"\n  systemop op=120, v1=t\n"
            "  t = \"mailto:a@b.c\"\n  systemop op=120, v1=t\n"
            "  after = 1\n");
  g_platform.startProcess = real.startProcess;
  ASSERT_TRUE(g.started) << g.assembleErrors;
  g.Frames(1);
  EXPECT_EQ(g.Int(1000), 1) << g.Errors();
  ReapAll();
  std::vector<std::string> want = {"1\n" + folder.dir.path + "/Docs/Read Me.TXT\n", "1\nmailto:a@b.c\n"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(desktop.Calls(), want);
}
