// Starting programs from scripts (command 20, arguments 6 to 8, and the
// browser operation): argument vectors only, never a shell; URLs (as the
// script wrote them) and documents to xdg-open as one argument; Windows
// programs and names that would read as options refused; an executable
// started with its parameters split by the Windows rules; the wait that
// ends with the program or the quit flag; children reaped by the main
// loop's passes. The browser operation hands the desktop's web browser a
// URL and nothing else.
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
//
// The desktop's web browser is the program "webrec" (beside it) of the
// desktop entry that a fake xdg-mime names as the default handler of
// x-scheme-handler/http, in a private XDG_DATA_HOME; it records its calls
// as xdg-open does.
struct RecordingDesktop {
  RecordingDesktop() {
    const char* old = getenv("PATH");
    oldPath = old ? old : "";
    const char* data = getenv("XDG_DATA_HOME");
    hadData = data != nullptr;
    oldData = data ? data : "";
    const std::string record = "f=$(mktemp \"" + bin.path + "/call.XXXXXX\")\nprintf '%s\\n' \"$#\" \"$@\" > \"$f\"\n";
    WriteScript(bin.path + "/xdg-open", record);
    WriteScript(bin.path + "/webrec", record);
    WriteScript(bin.path + "/xdg-mime",
                "[ \"$1 $2 $3\" = \"query default x-scheme-handler/http\" ] || exit 1\necho kt-web.desktop\n");
    bin.Write("data/applications/kt-web.desktop",
              "[Desktop Entry]\nType=Application\nName=Web\nExec=webrec --new-tab %u\n");
    setenv("PATH", (bin.path + ":" + oldPath).c_str(), 1);
    setenv("XDG_DATA_HOME", (bin.path + "/data").c_str(), 1);
  }
  ~RecordingDesktop() {
    setenv("PATH", oldPath.c_str(), 1);
    if (hadData) {
      setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  // The calls' records, sorted.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(bin.path))
      if (e.path().filename().string().rfind("call.", 0) == 0) out.push_back(ReadRealFile(e.path().string()));
    std::sort(out.begin(), out.end());
    return out;
  }
  TempFolder bin;
  std::string oldPath, oldData;
  bool hadData = false;
};

// Waits (with a deadline of a minute, which only bounds a failure) until
// the file exists with some bytes.
bool WaitForFile(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(path) && fs::file_size(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ReapAll() {
  for (int i = 0; i < 6000 && StartedProgramCount() != 0; ++i) {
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
            "  file path=\"file:///home/player/Mixed/Doc.TXT\", start=1\n"
            "  file path=\"a;b $(id) 'q' \\\"d\\\" e\\nf.txt\", start=1, params=\"x y\"\n"
            "  file path=\"tool.exe\", start=1\n"
            "  file path=\"-opt.txt\", start=1\n"
            "  after = 1\n");
  g_platform.startProcess = real.startProcess;
  ASSERT_TRUE(g.started) << g.assembleErrors;
  g.Frames(1);
  EXPECT_EQ(g.Int(1000), 1) << g.Errors();
  ReapAll();
  EXPECT_EQ(StartedProgramCount(), 0u);
  // A URL goes as the script wrote it, case and backslash included.
  std::vector<std::string> want = {"1\nHTTP://Example.com\\A?b=1\n", "1\nfile:///home/player/Mixed/Doc.TXT\n",
                                   "1\n" + folder.dir.path + "/" + odd + "\n"};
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

// The browser operation: the desktop's browser gets a URL with a scheme it
// takes as the script wrote it, an address without a scheme made http;
// anything else opens nothing, and no program of the game's starts.
TEST(StartGame, BrowserOperation) {
  RecordingDesktop desktop;
  const PlatformServices real = g_platform;
  ProgramFolder folder;
  const std::string ran = folder.dir.path + "/ran";
  WriteScript(folder.dir.path + "/rec.sh", "touch \"" + ran + "\"\n");
  WriteScript(folder.dir.path + "/page", "touch \"" + ran + "\"\n");
  folder.Write("Docs/Read Me.TXT", "doc");
  struct Case {
    std::string text;
    std::string url;  // what the browser gets; "" nothing
  } cases[] = {
      {"https://example.com/x", "https://example.com/x"},
      {"HTTP://Example.com/A?b=1&c=$(id)", "HTTP://Example.com/A?b=1&c=$(id)"},
      {"file:///home/player/Mixed/Doc.TXT", "file:///home/player/Mixed/Doc.TXT"},
      {"Ftp://x.example/f", "Ftp://x.example/f"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"www.example.com/Page", "http://www.example.com/Page"},
      {"example.com:8080/x", "http://example.com:8080/x"},
      {"rec.sh", "http://rec.sh"},
      {"page", ""},
      {"docs/read me.txt", ""},
      {"Docs\\\\Read Me.TXT", ""},
      {"../rec.sh", ""},
      {".example.com", ""},
      {"-x.y", ""},
      {"javascript:alert(1)", ""},
      {"c:\\\\x.html", ""},
      {"localhost:80", ""},
      {"", ""},
  };
  // The texts are script literals: "\\\\" is one backslash.
  std::string body;
  std::vector<std::string> want;
  for (const Case& c : cases) {
    body += "  t = \"" + c.text + "\"\n  systemop op=120, v1=t\n";
    if (!c.url.empty()) want.push_back("2\n--new-tab\n" + c.url + "\n");
  }
  FileReaderScope reader;
  CmdGame g(kVars, body + "  after = 1\n");
  g_platform.startProcess = real.startProcess;
  ASSERT_TRUE(g.started) << g.assembleErrors;
  g.Frames(1);
  EXPECT_EQ(g.Int(1000), 1) << g.Errors();
  ReapAll();
  std::sort(want.begin(), want.end());
  EXPECT_EQ(desktop.Calls(), want);
  EXPECT_FALSE(fs::exists(ran));
}

// Without a desktop entry for web pages the browser is x-www-browser on
// PATH; with neither, nothing opens.
TEST(StartGame, BrowserFallback) {
  RecordingDesktop desktop;
  const PlatformServices real = g_platform;
  fs::remove(desktop.bin.path + "/xdg-mime");
  WriteScript(desktop.bin.path + "/xdg-mime", "exit 1\n");
  FileReaderScope reader;
  for (bool fallback : {true, false}) {
    SCOPED_TRACE(fallback);
    ProgramFolder folder;
    if (fallback) fs::copy_file(desktop.bin.path + "/webrec", desktop.bin.path + "/x-www-browser");
    else fs::remove(desktop.bin.path + "/x-www-browser");
    CmdGame g(kVars, "  t = \"https://example.com/\"\n  systemop op=120, v1=t\n  after = 1\n");
    g_platform.startProcess = real.startProcess;
    ASSERT_TRUE(g.started) << g.assembleErrors;
    g.Frames(1);
    EXPECT_EQ(g.Int(1000), 1) << g.Errors();
    ReapAll();
  }
  EXPECT_EQ(desktop.Calls(), std::vector<std::string>{"1\nhttps://example.com/\n"});
}
