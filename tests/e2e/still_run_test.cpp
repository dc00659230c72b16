// A still screen in the real program: the game shows a picture and polls a
// key a frame at a time; the program then waits for the desktop instead of
// running frames. An expose still repaints it, a key press wakes it and the
// frames it did not run are counted (the script saves the frame count and
// the clock's time), and SIGTERM ends it.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "platform/text.h"
#include "save_files.h"
#include "support/test_platform.h"
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include "support/x11_probe.h"
// clang-format on

namespace {

// The picture is red (as the window shows it, near full level).
bool IsPicture(uint32_t pixel) { return (pixel >> 16) >= 0xF0 && (pixel & 0xFFFF) == 0; }

// At the first press of Space takes the pass counter (one pass a frame)
// and the clock, and saves the file "marked"; at the second saves the
// frames counted since (data number 1) and the milliseconds its clock moved
// (2) into the save file "counted", and ends.
const char kStillGame[] = R"(config width=320 height=240 title="e2e still" sound=0 threaded=0
var 1 int global dims 5
var 110 int global
var 313 int global
var 1000 int global as f0
var 1001 int global as t0
var 1002 int global as frames
var 1003 int global as ms
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="picture", z=1, image="", width=320, height=240, color=16711680
  savedata file="running"
label first
  wait frames=1
  if $313 == 0
    goto first
  end
  f0 = $110
  t0 = $1[0]
  savedata file="marked"
label second
  wait frames=1
  if $313 < 2
    goto second
  end
  frames = $110 - f0
  ms = $1[0] - t0
  savedata dno=1, var=frames, file="counted"
  savedata dno=2, var=ms, file="counted"
  exit
)";

// The program's main thread blocks in the still wait: a poll of two
// descriptors (its wake and the X connection) without a time limit. Read
// from /proc as the scheduler shows the thread (syscall number, arguments).
bool InStillWait(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::vector<std::string> fields;
  for (std::string f; in >> f;) fields.push_back(f);
  return fields.size() >= 4 && fields[0] == "7" && fields[2] == "0x2" && (fields[3] == "0xffffffff" || fields[3] == "0xffffffffffffffff");
}

struct StillRun {
  explicit StillRun(const char* source = kStillGame) : g(source) {}
  XServer x;
  PackedGame g;
  fs::path log = fs::path(g.dir.path) / "still.log";
  pid_t pid = -1;
  Display* d = nullptr;
  Window game = 0;

  // Starts the game and waits until it shows its picture; what it did not
  // get to otherwise.
  std::string Show() {
    pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, x.display);
    d = XOpenDisplay(x.display.c_str());
    if (!d) return "no display";
    if (!WaitFor([&] {
          game = FindByClass(d, DefaultRootWindow(d), kGameWindowClassEnd);
          return game != 0 && Viewable(d, game) && IsPicture(PixelOf(d, game, 160, 120));
        }))
      return "the picture was not shown: " + std::to_string(game ? PixelOf(d, game, 160, 120) : 0);
    return "";
  }
  // Show, then waits until the program waits still.
  std::string Begin() {
    if (std::string why = Show(); !why.empty()) return why;
    if (!WaitFor([&] { return InStillWait(pid); }))
      return "it did not wait still: " + ReadRealFile("/proc/" + std::to_string(pid) + "/syscall");
    return "";
  }
  ~StillRun() {
    if (d) XCloseDisplay(d);
    if (pid > 0 && StillRunning(pid)) {
      kill(pid, SIGKILL);
      WaitExit(pid);
    }
  }
  std::string Report() const {
    return ReadRealFile(log.string()) + Cp932ToUtf8Lossy(ReadRealFile((g.game / "debuglog.txt").string()));
  }
};

}  // namespace

TEST(StillRun, AnExposeRepaintsAndAKeyWakesWithTheFramesCounted) {
  StillRun run;
  if (run.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_EQ(run.Begin(), "") << run.Report();
  Display* d = run.d;

  // A window over the game's corner, taken away: the still program paints
  // the corner again.
  int gx = 0, gy = 0;
  Window child = 0;
  XTranslateCoordinates(d, run.game, DefaultRootWindow(d), 0, 0, &gx, &gy, &child);
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = 0xFF00FF;
  const Window cover = XCreateWindow(d, DefaultRootWindow(d), gx, gy, 64, 64, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapRaised(d, cover);
  XSync(d, False);
  EXPECT_TRUE(WaitFor([&] { return ScreenPixel(d, run.game, 4, 4) == 0xFF00FF; }));
  XDestroyWindow(d, cover);
  XSync(d, False);
  EXPECT_TRUE(WaitFor([&] { return IsPicture(ScreenPixel(d, run.game, 4, 4)); }))
      << "now " << std::hex << ScreenPixel(d, run.game, 4, 4);
  EXPECT_TRUE(IsPicture(ScreenPixel(d, run.game, 100, 100)));

  // The keyboard goes to the game; Space wakes it and the game takes the
  // counter and the clock; it goes still again.
  XSetInputFocus(d, run.game, RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(WaitFor([&] { return Focused(d, run.game); }));
  Tap(d, XK_space);
  ASSERT_TRUE(WaitForFile(run.g.game / "save" / "marked.sd")) << run.Report();
  // A stretch of a second or more that the program spends in the still
  // wait (60 frames or more that it does not run and must count): from
  // the first look that found it there to the last.
  std::chrono::steady_clock::time_point first{}, last{};
  ASSERT_TRUE(WaitFor([&] {
    const auto before = std::chrono::steady_clock::now();
    const bool still = InStillWait(run.pid);
    const auto after = std::chrono::steady_clock::now();
    if (!still) {
      first = {};
      return false;
    }
    if (first == std::chrono::steady_clock::time_point{}) first = after;
    last = before;
    return last - first >= std::chrono::seconds(1);
  })) << "it did not stay still: " << run.Report();
  const double stillMs = std::chrono::duration<double, std::milli>(last - first).count();
  // Space again: the game saves what it counted and ends.
  Tap(d, XK_space);
  EXPECT_EQ(WaitExit(run.pid), 0) << run.Report();
  const std::string saved = ReadRealFile((run.g.game / "save" / "counted.sd").string());
  savefile::File f;
  ASSERT_EQ(savefile::Parse(savefile::Bytes(saved.begin(), saved.end()), f), "") << run.Report();
  int64_t frames = -1, ms = -1;
  ASSERT_TRUE(savefile::IntRecordValue(f, 1, &frames) && savefile::IntRecordValue(f, 2, &ms));
  printf("[ still ] %lld frames counted in %lld ms of the program's clock, %.0f ms of them seen still\n",
         static_cast<long long>(frames), static_cast<long long>(ms), stillMs);
  // Every frame of the still stretch is counted (within the frame that was
  // running as the wait began and the one the key woke): the program looks
  // at the clock when it wakes, however late that is. Frames that run late
  // on a loaded machine count once each, so the count may fall behind its
  // clock, but never run ahead of it (by more than three frames and 5 %).
  EXPECT_GE(static_cast<double>(frames), stillMs * 60 / 1000 - 2) << "frames not run went uncounted";
  EXPECT_LE(frames * 1000, ms * 60 + 3000 + ms * 3) << "more frames counted than the clock allows";
  EXPECT_EQ(ReadRealFile((run.g.game / "debuglog.txt").string()), "");
}

TEST(StillRun, SigtermEndsAStillProgramAtOnce) {
  StillRun run;
  if (run.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_EQ(run.Begin(), "") << run.Report();
  // Nothing from outside would wake it again: ending at all shows that the
  // signal ended the wait.
  kill(run.pid, SIGTERM);
  EXPECT_EQ(WaitExit(run.pid), 0) << run.Report();
  EXPECT_EQ(ReadRealFile((run.g.game / "debuglog.txt").string()), "");
}

// A focused edit field over the still picture: its caret goes on blinking
// (shown, hidden, shown again at the caret's column), although the game's
// frames present nothing.
TEST(StillRun, AFocusedEditFieldsCaretBlinksOnAStillScreen) {
  StillRun run(R"(config width=320 height=240 title="e2e caret" sound=0 threaded=0
var 313 int global
var 1000 text global as t1
var 1001 int global as n1
var 1002 int global as n2
var 1003 int global as n3
var 1004 int global as n4
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="picture", z=1, image="", width=320, height=240, color=16711680
  t1 = ""
  n1 = 20
  n2 = 20
  n3 = 200
  n4 = 24
  systemop op=10102, v1=t1, p1=n1, p2=n2, p3=n3, p4=n4
  systemop op=20005
label wait
  wait frames=1
  if $313 == 0
    goto wait
  end
  exit
)");
  if (run.x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_EQ(run.Show(), "") << run.Report();
  // The caret: the field's first text column, halfway down.
  const auto caret = [&] { return ScreenPixel(run.d, run.game, 22, 32); };
  const auto shown = [&] { return caret() == 0x000000; };
  const auto hidden = [&] { return caret() == 0xFFFFFF; };
  EXPECT_TRUE(WaitFor(shown)) << std::hex << caret();
  EXPECT_TRUE(WaitFor(hidden)) << std::hex << caret();
  EXPECT_TRUE(WaitFor(shown)) << std::hex << caret();
  EXPECT_TRUE(WaitFor(hidden)) << std::hex << caret();
  kill(run.pid, SIGTERM);
  EXPECT_EQ(WaitExit(run.pid), 0) << run.Report();
  EXPECT_EQ(ReadRealFile((run.g.game / "debuglog.txt").string()), "");
}
