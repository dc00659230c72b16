// The file commands in the real program, on a private X server: a game that
// exports a canvas as PNG and JPEG into a folder it makes, queries and loads
// the PNG back, reads and counts a packed CSV file, puts text on the
// clipboard (which the test reads as the X CLIPBOARD selection) and reads it
// back, reads and deletes a registry value of a private store that holds a
// player's data of other games (which stays byte for byte), writes a line,
// lists a folder, tokenizes a line and hands web addresses to a recording
// browser (the desktop's handler of web pages), while texts that are no
// address open nothing and start none of the game's programs. The game
// checks every result itself and ends with the exit command; one wrong
// expected value stops it with the check named. Another game reads a CSV
// line of 100 million commas into an 8-element array under a 1 GB
// address-space limit.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "e2e_run.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace {

// A check of the game: the condition that fails it and the name the error
// shows.
std::string Fail(const std::string& failsWhen, const std::string& name) {
  return "  if " + failsWhen + "\n    failed = \"" + name + "\"\n    goto (failed)\n  end\n";
}

// 表 (95 5C, a trail byte that is a backslash) in the game's CP932.
const std::string kHyo = "\x95\x5c";

std::string FilesGame(int expectedCsvCount, const std::string& urlRecord) {
  return std::string(R"(config width=320 height=240 title="files e2e" sound=0 threaded=0
var 14 text global dims 8
var 15 int global
var 1000 int global as r
var 1001 text global as t
var 1002 text global dims 8 as cells
var 1003 int global as probe
var 1004 text global as t1
var 1005 text global as t2
var 1006 text global dims 8 as toks
var 1007 int global dims 8 as cls
var 1008 int global as n1
var 1009 int global as n2
var 1010 int global as n3
var 1011 int global as st
var 1012 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="pic", z=1, image=""
  imageop path="pic", canvas=1, right=15, bottom=11
  imageop path="pic", fillcolor=1, level=0xFF102030
  imageop path="pic", fill=1, level=0xFFFFFF, left=4, top=4, right=7, bottom=7
  file folder="Shots", mkdir=1
  file path="Shots/Pic", layer="pic", png=1
  file path="Shots/Pic", layer="pic", jpeg=1, quality=80
  r = 0
  filequery file="shots/pic.png", exists=1, target=r
)") + Fail("r != 1", "png exists") +
         "  r = 0\n  filequery file=\"shots/pic.jpg\", size=1, target=r\n" + Fail("r < 100", "jpeg size") +
         "  layer path=\"back\", z=2, image=\"shots/pic.png\", x=40\n"
         "  layerquery path=\"back\", target=probe, pixel=1, atx=5, aty=5\n" +
         Fail("probe != 0xFFFFFF", "png pixel inside") +
         "  layerquery path=\"back\", target=probe, pixel=1, atx=0, aty=0\n" +
         Fail("probe != 0x102030", "png pixel outside") +
         // The packed CSV: two lines, then the appended line end's empty
         // element.
         "  csvread path=\"Data/T.CSV\", target=cells\n" + Fail("cells[0] != \"a\"", "csv a") +
         Fail("cells[2] != \"c\"", "csv c") + Fail("cells[3] != \"" + kHyo + "\"", "csv kanji") +
         Fail("cells[4] != \"x y\"", "csv x y") + Fail("cells[5] != \"\"", "csv end") +
         "  r = 0\n  csvcount path=\"data/t.csv\", count=1, target=r\n" +
         Fail("r != " + std::to_string(expectedCsvCount), "csv count") +
         // The clipboard: put, then wait until the test has read the
         // selection and made the file "go".
         "  t = \"" + kHyo + " clip\"\n  clipput put=1, text=t\n"
         "label waitgo\n  wait frames=1\n  r = 0\n  filequery file=\"go\", exists=1, target=r\n"
         "  if r == 0\n    goto waitgo\n  end\n"
         "  t2 = \"\"\n  clipget get=1, target=t2\n" +
         Fail("t2 != \"" + kHyo + " clip\"", "clipboard back") +
         // The registry store: read, delete (the key has a sub-key, so only
         // the value goes; the key is named below HKEY_CURRENT_USER), read again.
         "  t = \"\"\n  registryread key=\"HKEY_CURRENT_USER\\\\Software\\\\Demo\", value=\"Name\", target=t\n" +
         Fail("t != \"stored\"", "registry read") +
         // A text CP932 has no form for reads as the lossy conversion gives.
         "  t = \"\"\n  registryread key=\"HKEY_CURRENT_USER\\\\Software\\\\Demo\", value=\"Lossy\", target=t\n" +
         Fail("t != \"R?sum? ?\"", "registry lossy read") +
         "  t1 = \"Software/Demo\"\n  t2 = \"name\"\n  systemop op=33, v1=t1, v2=t2\n"
         "  t = \"x\"\n  registryread key=\"HKEY_CURRENT_USER\\\\Software\\\\Demo\", value=\"Name\", target=t\n" +
         Fail("t != \"\"", "registry delete") +
         // A line, the listing of the folder, a tokenized line.
         "  t1 = \"Shots/Line.txt\"\n  t2 = \"a line\"\n  systemop op=15, v1=t1, v2=t2\n"
         "  r = 0\n  filequery file=\"shots/line.txt\", size=1, target=r\n" + Fail("r != 8", "line size") +
         "  t1 = \"shots\"\n  t2 = \"png\"\n  n1 = 0\n  systemop op=21, v1=t1, v2=t2, p1=n1\n" +
         Fail("$15 != 1", "listing count") + Fail("$14[0] != \"pic.png\"", "listing name") +
         "  t1 = \"a=b+1;\"\n  n1 = `toks\n  n2 = `cls\n  n3 = `st\n  r = 0\n"
         "  systemop op=22, a=r, v1=t1, p1=n1, p2=n2, p3=n3\n" +
         Fail("r != 5", "token count") + Fail("toks[2] != \"b\"", "token text") + Fail("cls[3] != 16", "token class") +
         // The browser: texts that are no address open nothing (the game's
         // program "rec" is never started); an address without a scheme
         // goes as http, a URL as it is. The recording browser makes a
         // folder named after each host it was given.
         "  t1 = \"rec\"\n  systemop op=120, v1=t1\n"
         "  t1 = \"docs/rec\"\n  systemop op=120, v1=t1\n"
         "  t1 = \"javascript:alert(1)\"\n  systemop op=120, v1=t1\n"
         "  t1 = \"www.example.com/Page\"\n  systemop op=120, v1=t1\n"
         "label waithost\n  wait frames=1\n  r = 0\n  filequery folder=\"" + urlRecord +
         "/www.example.com\", exists=1, target=r\n"
         "  if r == 0\n    goto waithost\n  end\n"
         "  t1 = \"https://example.com/a?b=1&c=$(id)\"\n  systemop op=120, v1=t1\n"
         "label waiturl\n  wait frames=1\n  r = 0\n  filequery folder=\"" + urlRecord + "/example.com\", exists=1, target=r\n"
         "  if r == 0\n    goto waiturl\n  end\n"
         "  r = 0\n  filequery file=\"ran\", exists=1, target=r\n" + Fail("r != 0", "a program started") +
         "  exit\n";
}

// Sets an environment variable for the children started while it lives.
struct EnvScope {
  std::string name;
  std::optional<std::string> old;
  EnvScope(const char* n, const std::string& value) : name(n) {
    if (const char* v = getenv(n)) old = v;
    setenv(n, value.c_str(), 1);
  }
  ~EnvScope() {
    if (old) {
      setenv(name.c_str(), old->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

// The CLIPBOARD selection as UTF-8, asked for through a window of our own;
// nothing when no program owns it or the owner did not answer in time.
std::optional<std::string> ReadClipboard(Display* d, std::chrono::milliseconds limit) {
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom prop = XInternAtom(d, "KT_CLIP", False);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  std::optional<std::string> out;
  XConvertSelection(d, clipboard, utf8, prop, w, CurrentTime);
  XFlush(d);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    XEvent e;
    if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (e.xselection.property == None) break;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 4096, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
      out = std::string(reinterpret_cast<char*>(data), count);
      XFree(data);
    }
    break;
  }
  XDestroyWindow(d, w);
  return out;
}

// The player's store: the data of other games beside the value a game
// deletes, with names and texts CP932 has no form for, comments and LF line
// ends among CR LF ones.
const std::string kStoreHead =
    "\xef\xbb\xbfWindows Registry Editor Version 5.00\r\n\r\n"
    "; the player's note: Caf\xc3\xa9 \xf0\x9f\x98\x80\r\n"
    "[HKEY_CURRENT_USER\\Software\\Caf\xc3\xa9 Games\\Player]\r\n"
    "\"Title\"=\"R\xc3\xa9sum\xc3\xa9\"\r\n\"Emoji\xf0\x9f\x98\x80\"=\"x\"\n\n"
    "[HKEY_CURRENT_USER\\Software\\Demo]\r\n";
const std::string kStoreDeleted = "\"Name\"=\"stored\"\r\n";
const std::string kStoreTail =
    "\"Other\"=\"kept\"\r\n\"Lossy\"=\"R\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80\"\r\n; after Demo\r\n\r\n"
    "[HKEY_CURRENT_USER\\Software\\Demo\\Sub]\r\n\"Deep\"=dword:00000010\r\n";

struct FilesRun {
  XServer x;
  TempFolder env;
  std::string urlRecord;  // the folder in which the recording browser makes one per host
  std::unique_ptr<PackedGame> game;
  explicit FilesRun(int expectedCsvCount) {
    urlRecord = env.path + "/url-opened";
    // The desktop's browser: a fake xdg-mime names the desktop entry of web
    // pages, whose program appends its arguments to url.txt, one a line,
    // then makes the folder of the URL's host.
    const std::string browser = "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + env.path +
                                "/url.txt'\nhost=${2#*://}\nmkdir -p '" + urlRecord + "'/\"${host%%/*}\"\n";
    env.Write("bin/webrec", browser);
    chmod((env.path + "/bin/webrec").c_str(), 0755);
    env.Write("bin/xdg-mime", "#!/bin/sh\n[ \"$3\" = x-scheme-handler/http ] && echo kt-web.desktop\n");
    chmod((env.path + "/bin/xdg-mime").c_str(), 0755);
    env.Write("data/applications/kt-web.desktop", "[Desktop Entry]\nType=Application\nExec=webrec --new-tab %u\n");
    env.Write("config/kestrel/registry.reg", kStoreHead + kStoreDeleted + kStoreTail);
    // Temporaries of replaces killed in an earlier run: the start removes
    // them, in the config folder and the game folder.
    env.Write("config/kestrel/other.reg.tmp-Ab12cd", "x");
    game = std::make_unique<PackedGame>(FilesGame(expectedCsvCount, urlRecord),
                                        std::map<std::string, std::string>{
                                            {"data/t.csv", "a,b,c\r\n" + kHyo + ", x y\r\n"}});
    game->dir.Write("Game Folder/pic.png.tmp-0a1B2c", "x");
    // A program of the game's that the browser operation must never start.
    game->dir.Write("Game Folder/rec", "#!/bin/sh\ntouch ran\n");
    chmod((game->game / "rec").c_str(), 0755);
  }
  pid_t Start(const fs::path& log) {
    const char* path = getenv("PATH");
    EnvScope p("PATH", env.path + "/bin:" + (path ? path : "/usr/bin:/bin"));
    EnvScope c("XDG_CONFIG_HOME", env.path + "/config");
    EnvScope d("XDG_DATA_HOME", env.path + "/data");
    return ::Start({(game->game / "kestrel").string()}, game->game, log, game->runtime, x.display);
  }
  std::string DebugLog() const { return ReadRealFile((game->game / "debuglog.txt").string()); }
};

}  // namespace

TEST(FilesRun, EveryFileCommandInTheRealProgram) {
  FilesRun run(5);
  if (run.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  fs::path log = fs::path(run.env.path) / "out.log";
  pid_t pid = run.Start(log);
  // The game waits with the text on the clipboard until "go" exists.
  Display* d = XOpenDisplay(run.x.display.c_str());
  ASSERT_NE(d, nullptr);
  std::optional<std::string> text;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end && StillRunning(pid)) {
    text = ReadClipboard(d, std::chrono::seconds(2));
    if (text && *text == "表 clip") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  XCloseDisplay(d);
  EXPECT_EQ(text.value_or("<none>"), "表 clip") << ReadRealFile(log.string()) << Cp932ToUtf8Lossy(run.DebugLog());
  run.game->dir.Write("Game Folder/go", std::string());
  EXPECT_EQ(WaitExit(pid), 0)
      << ReadRealFile(log.string()) << Cp932ToUtf8Lossy(run.DebugLog());
  EXPECT_EQ(Cp932ToUtf8Lossy(run.DebugLog()), "");
  EXPECT_EQ(ReadRealFile(log.string()), "");
  // What the game left: the exports (named in lower case), the line (its
  // name as operation 15 gave it).
  const fs::path shots = run.game->game / "shots";
  EXPECT_EQ(ReadRealFile((shots / "pic.png").string()).substr(0, 4), "\x89PNG");
  EXPECT_EQ(ReadRealFile((shots / "pic.jpg").string()).substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(ReadRealFile((shots / "Line.txt").string()), "a line\r\n");
  // The browser got the two addresses, each as one argument, and nothing
  // else.
  EXPECT_EQ(ReadRealFile(run.env.path + "/url.txt"),
            "--new-tab\nhttp://www.example.com/Page\n--new-tab\nhttps://example.com/a?b=1&c=$(id)\n");
  // The store lost the one value and kept every other byte.
  EXPECT_EQ(ReadRealFile(run.env.path + "/config/kestrel/registry.reg"), kStoreHead + kStoreTail);
  EXPECT_FALSE(fs::exists(run.env.path + "/config/kestrel/other.reg.tmp-Ab12cd"));
  EXPECT_FALSE(fs::exists(run.game->game / "pic.png.tmp-0a1B2c"));
}

TEST(FilesRun, AWrongExpectedValueStopsTheGameWithTheCheckNamed) {
  FilesRun run(6);
  if (run.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  fs::path log = fs::path(run.env.path) / "out.log";
  pid_t pid = run.Start(log);
  EXPECT_EQ(WaitExit(pid), 1) << ReadRealFile(log.string());
  const std::string text = Cp932ToUtf8Lossy(run.DebugLog());
  EXPECT_NE(text.find("check failed: csv count"), std::string::npos) << text;
}

// A CSV file of one line of 100 million commas after eight fields, read
// into an 8-element array: the fields past the array are counted, not kept,
// so the game runs under a 1 GB address-space limit (without the address
// sanitizer, whose shadow memory alone is larger) and reads its eight
// fields and the count.
TEST(FilesRun, ACsvOfAHundredMillionFieldsIntoEightElements) {
  PackedGame g(std::string(R"(config width=320 height=240 title="csv" sound=0 threaded=0
var 1000 int global as r
var 1002 text global dims 8 as cells
var 1012 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  cells[7] = "x"
  csvread path="big.csv", target=cells
)") + Fail("cells[0] != \"a\"", "first field") +
               Fail("cells[7] != \"h\"", "eighth field") +
               "  r = 0\n  csvcount path=\"big.csv\", count=1, target=r\n" +
               Fail("r != 100000009", "field count") + "  exit\n");
  {
    std::ofstream big(g.game / "big.csv", std::ios::binary);
    big << "a,b,c,d,e,f,g,h,";
    const std::string commas(1 << 20, ',');
    for (int i = 0; i < 95; ++i) big.write(commas.data(), static_cast<std::streamsize>(commas.size()));
    big << std::string(100000000 - 95 * (1 << 20), ',') << "\r\n";
  }
  ASSERT_EQ(fs::file_size(g.game / "big.csv"), 100000018u);
  const fs::path log = fs::path(g.dir.path) / "out.log";
  std::vector<std::string> args = {(g.game / "kestrel").string()};
  // The sanitizers reserve terabytes of address space for their shadow
  // memory at start, which the limit would refuse.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  args.insert(args.begin(), {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\""});
#endif
  const pid_t pid = Start(args, g.game, log, g.runtime);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string()) << ReadRealFile((g.game / "debuglog.txt").string());
  EXPECT_EQ(ReadRealFile(log.string()), "");
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}

namespace {

// The children of a process that have ended and wait to be reaped.
int ZombieChildren(pid_t parent) {
  int count = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string stat = ReadRealFile((e.path() / "stat").string());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // After the name: " S ppid ..."
    const char state = stat[close + 2];
    if (state == 'Z' && atol(stat.c_str() + close + 4) == parent) ++count;
  }
  return count;
}

}  // namespace

// Programs started without a wait are reaped by the main loop: once all of
// them have ended, none is left as a zombie of the game. The game ends
// itself when the test makes the file "done".
TEST(FilesRun, ProgramsStartedWithoutAWaitLeaveNoZombie) {
  PackedGame g(R"(config width=320 height=240 title="reap" sound=0 threaded=0
var 1000 int global as r
script 0 "main.kas" info=1
label SYSTEM_START
  file path="quick", start=1, params="1"
  file path="quick", start=1, params="2"
  file path="quick", start=1, params="3"
  file path="quick", start=1, params="4"
  file path="quick", start=1, params="5"
label idle
  wait frames=1
  r = 0
  filequery file="done", exists=1, target=r
  if r == 0
    goto idle
  end
  exit
)");
  g.dir.Write("Game Folder/quick", std::string("#!/bin/sh\ntouch \"ran.$1\"\n"));
  chmod((g.game / "quick").c_str(), 0755);
  fs::path log = fs::path(g.dir.path) / "out.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  for (int i = 1; i <= 5; ++i)
    EXPECT_TRUE(WaitForFile(g.game / ("ran." + std::to_string(i)))) << i;
  // Each has written its file; it ends right after, and a main-loop pass
  // reaps it.
  int zombies = -1;
  WaitFor([&] { return (zombies = ZombieChildren(pid)) == 0; });
  EXPECT_EQ(zombies, 0);
  g.dir.Write("Game Folder/done", std::string());
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}
