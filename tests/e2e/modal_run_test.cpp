// The real program with dialogs on, as desktop players run it, on a private
// X server under openbox: the error box of a script error (drawn readably
// by the program's own box, answered by Return or the window manager's
// close, ended by SIGTERM; a SIGKILL leaves nothing behind that holds the
// folder), the program's box destroyed by another client, the click after a
// modal window, a window video that plays on under one, and the display
// lost while each of the desktop's (GTK) dialogs is open. The GTK cases'
// suite names hold "DialogsRun" (./test runs them outside ThreadSanitizer,
// as the other GTK runs).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "platform/msgbox.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "res/kte_dialog.h"
#include "support/test_platform.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

namespace {

// A private X server under openbox, and the test's connection to it.
struct Desktop {
  XServer x{1024, 768};
  Openbox openbox{x.display};
  XConnection c{x.display};
  Display* d = c.d;
  bool Usable() const { return !x.display.empty() && d != nullptr; }
};

// The program's own box (its class), viewable; 0 when none is.
Window FindBox(Display* d) {
  const Window w = FindByClass(d, DefaultRootWindow(d), "kestrel-messagebox");
  return w != 0 && Viewable(d, w) ? w : 0;
}

// Waits for the box, or for the program to end first; 0 then.
Window WaitForBox(Display* d, pid_t pid) {
  Window box = 0;
  WaitFor([&] { return (box = FindBox(d)) != 0 || !StillRunning(pid); });
  return box;
}

// The processes (but zombies) running the program file: a child it forked
// without exec runs it too.
std::vector<pid_t> ProcessesOf(const fs::path& program) {
  std::vector<pid_t> out;
  std::error_code error;
  const fs::path wanted = fs::canonical(program, error);
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", error)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const fs::path exe = fs::read_symlink(e.path() / "exe", unreadable);
    if (!unreadable && exe == wanted) out.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

std::string DebugLog(const fs::path& game) { return Cp932ToUtf8Lossy(ReadRealFile((game / "debuglog.txt").string())); }

// The report of a run's debug log: what follows its dated header.
std::string LoggedReport(const fs::path& game) {
  const std::string log = ReadRealFile((game / "debuglog.txt").string());
  size_t at = 0;
  for (int line = 0; line < 3 && at != std::string::npos; ++line) {
    at = log.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "";
  std::string report = log.substr(at);
  if (!report.empty() && report.back() == '\n') report.pop_back();
  return Cp932ToUtf8Lossy(report);
}

// A game that ends in a script error: a jump to a label that does not
// exist, after its first frames.
std::string ErrorGame(bool threaded) {
  return std::string("config width=320 height=240 title=\"errbox\" sound=0 threaded=") + (threaded ? "1" : "0") +
         R"(
var 1009 text global init "nowhere" as where
errtext 108180 "no label: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="bg", z=1, image="", width=320, height=240, color=3368601
  wait frames=2
  goto (where)
)";
}

// The error box as the program shows the report: its layout, from the
// same request the program makes. False without the dialog font.
bool ErrorBoxLayout(const std::string& report, DrawnBoxLayout* layout) {
  const std::string exit = Cp932ToUtf8Lossy(KTE_EXIT_LABEL);
  const DrawnBoxButton button{exit.c_str(), IDC_KTE_EXIT};
  DrawnBoxRequest request;
  request.caption = "Kestrel Debug Info.";
  request.text = report.c_str();
  request.icon = MB_FLAG_ICONERROR;
  request.buttons = &button;
  request.buttonCount = 1;
  request.escapeResult = IDC_KTE_EXIT;
  return LayoutDrawnMessageBox(request, layout);
}

// The error box shows the report readably: the program's own box of the
// size the report's layout gives, with ink where the text lies.
void ExpectReadableErrorBox(Display* d, Window box, const fs::path& game) {
  const std::string report = LoggedReport(game);
  EXPECT_NE(report.find("no label: nowhere"), std::string::npos) << report;
  DrawnBoxLayout layout{};
  if (!ErrorBoxLayout(report, &layout)) {
    ADD_FAILURE() << "no dialog font";
    return;
  }
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(d, box, &a));
  EXPECT_EQ(a.width, layout.width);
  EXPECT_EQ(a.height, layout.height);
  const DrawnBoxRect& t = layout.text;
  // Every line of the report has ink: at least a few hundred pixels of it.
  EXPECT_TRUE(WaitFor([&] { return DarkPixels(d, box, t.left, t.top, t.right, t.bottom) > 400; }))
      << DarkPixels(d, box, t.left, t.top, t.right, t.bottom);
}

}  // namespace

// A script error's box: the program's own, readable; Return, the window
// manager's close and SIGTERM each end the program with status 1 and the
// report in the debug log, in both threading modes, and leave no process.
TEST(ModalRun, AScriptErrorsBoxIsReadableAndEndsTheProgram) {
  enum class End { Return, Close, Sigterm };
  struct Case {
    const char* name;
    End end;
  } cases[] = {{"Return", End::Return}, {"the window manager's close", End::Close}, {"SIGTERM", End::Sigterm}};
  Desktop desk;
  ASSERT_TRUE(desk.Usable()) << "no private X server (Xvfb)";
  if (desk.openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(desk.openbox.ready) << "openbox does not frame windows";
  Display* d = desk.d;
  for (const bool threaded : {false, true}) {
    PackedGame g(ErrorGame(threaded));
    const fs::path program = g.game / "kestrel";
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (threaded ? ", threaded" : ""));
      fs::remove(g.game / "debuglog.txt");
      const fs::path log = fs::path(g.dir.path) / "run.log";
      const pid_t pid = Start({program.string()}, g.game, log, g.runtime, desk.x.display, true);
      const Window box = WaitForBox(d, pid);
      ASSERT_NE(box, 0u) << ReadRealFile(log.string());
      ExpectReadableErrorBox(d, box, g.game);
      if (k.end == End::Return) {
        ASSERT_TRUE(WaitFor([&] { return Focused(d, box); }));
        Tap(d, XK_Return);
      } else if (k.end == End::Close) {
        AskToClose(d, box);
      } else {
        kill(pid, SIGTERM);
      }
      EXPECT_EQ(WaitExit(pid), 1) << ReadRealFile(log.string());
      EXPECT_NE(DebugLog(g.game).find("no label: nowhere"), std::string::npos) << DebugLog(g.game);
      EXPECT_EQ(ProcessesOf(program), std::vector<pid_t>{}) << "left running";
    }
  }
}

// SIGKILL while the box is up: nothing of the program stays (no process
// that would hold the folder's single-copy lock), and the next start in the
// folder runs: it comes to the same box.
TEST(ModalRun, ASigkillDuringTheBoxLeavesNothingAndTheNextStartRuns) {
  Desktop desk;
  ASSERT_TRUE(desk.Usable()) << "no private X server (Xvfb)";
  if (desk.openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(desk.openbox.ready) << "openbox does not frame windows";
  Display* d = desk.d;
  PackedGame g(ErrorGame(false));
  const fs::path program = g.game / "kestrel";
  const fs::path log = fs::path(g.dir.path) / "run.log";
  pid_t pid = Start({program.string()}, g.game, log, g.runtime, desk.x.display, true);
  ASSERT_NE(WaitForBox(d, pid), 0u) << ReadRealFile(log.string());
  kill(pid, SIGKILL);
  EXPECT_EQ(WaitExit(pid), -1);
  EXPECT_EQ(ProcessesOf(program), std::vector<pid_t>{}) << "left running";
  ASSERT_TRUE(WaitFor([&] { return FindBox(d) == 0; })) << "the box outlived the program";
  pid = Start({program.string()}, g.game, log, g.runtime, desk.x.display, true);
  const Window box = WaitForBox(d, pid);
  ASSERT_NE(box, 0u) << "the next start did not run:\n" << ReadRealFile(log.string());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 1) << ReadRealFile(log.string());
}

// The program's own box (command 10's) destroyed by another client answers
// as closed: a Yes/No box answers No (2), and the game goes on.
TEST(ModalRun, TheBoxDestroyedByAnotherClientAnswersAsClosed) {
  Desktop desk;
  ASSERT_TRUE(desk.Usable()) << "no private X server (Xvfb)";
  if (desk.openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(desk.openbox.ready) << "openbox does not frame windows";
  Display* d = desk.d;
  PackedGame g(R"(config width=320 height=240 title="boxgone" sound=0 threaded=0
var 1000 int global init 0 as r
script 0 "main.kas" info=1
label SYSTEM_START
  messagebox caption="kgone", text="Q?", yesno=1, button=r
  if r != 2
    exit code=3
  end
  exit code=0
)");
  const fs::path log = fs::path(g.dir.path) / "run.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, desk.x.display, true);
  const Window box = WaitForBox(d, pid);
  ASSERT_NE(box, 0u) << ReadRealFile(log.string());
  XDestroyWindow(d, box);
  XSync(d, False);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(DebugLog(g.game), "");
}

namespace {

// Waits until the left button has been pressed once in the game, shows
// `modal`, then waits for one more press and ends with 0.
std::string ClickGame(const std::string& modal) {
  return R"(config width=320 height=240 title="clicks" sound=0 threaded=0
keymap identity
var 282 int global
var 1000 int global init 0 as n
var 1001 text global as t
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="bg", z=1, image="", width=320, height=240, color=3368601
label first
  wait frames=1
  if $282 == 0
    goto first
  end
)" + modal + R"(
  n = $282
label second
  wait frames=1
  if $282 == n
    goto second
  end
  exit code=0
)";
}

// The click that opens a modal window is let go while it is open; after it
// is answered, one click on the game window reaches the game.
void ClickAfterModal(const std::string& modal, const std::function<Window(Display*)>& findModal) {
  Desktop desk;
  ASSERT_TRUE(desk.Usable()) << "no private X server (Xvfb)";
  if (desk.openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(desk.openbox.ready) << "openbox does not frame windows";
  Display* d = desk.d;
  PackedGame g(ClickGame(modal));
  const fs::path log = fs::path(g.dir.path) / "run.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, desk.x.display, true);
  Window game = 0;
  ASSERT_TRUE(WaitFor([&] { return (game = FindTitled(d, DefaultRootWindow(d), "clicks")) != 0; }))
      << ReadRealFile(log.string());
  // The game takes input while its window is active.
  AskToActivate(d, game);
  ASSERT_TRUE(WaitFor([&] { return Focused(d, game); }));
  const uint32_t picture = ScreenPixel(d, game, 10, 230);
  // The press that opens the modal window stays down until it is open
  // (the pointer away from where the modal window comes). The
  // game counts a press only once it has seen its window become active,
  // a little after the server did: a press it did not see is let go and
  // made again.
  Window modalWindow = 0;
  for (int i = 0; i < 12 && modalWindow == 0 && StillRunning(pid); ++i) {
    PressIn(d, game, 10, 10);
    WaitFor([&] { return (modalWindow = findModal(d)) != 0 || !StillRunning(pid); }, std::chrono::seconds(5));
    if (modalWindow == 0) Release(d);
  }
  ASSERT_NE(modalWindow, 0u) << ReadRealFile(log.string());
  Release(d);
  ASSERT_TRUE(WaitFor([&] { return Focused(d, modalWindow); }));
  Tap(d, XK_Return);
  ASSERT_TRUE(WaitFor([&] { return !Viewable(d, modalWindow); }));
  // A player clicks on the game once its window is active again.
  // A player clicks on the game once its window is active again and the
  // point shows the game.
  ASSERT_TRUE(WaitFor([&] { return Focused(d, game) && ScreenPixel(d, game, 10, 230) == picture; }))
      << std::hex << ScreenPixel(d, game, 10, 230) << " for " << picture;
  ClickIn(d, game, 10, 230);
  EXPECT_EQ(WaitExit(pid), 0) << "the click after the modal window did not reach the game\n"
                              << ReadRealFile(log.string());
  EXPECT_EQ(DebugLog(g.game), "");
}

}  // namespace

TEST(ModalRun, TheClickAfterTheBoxReachesTheGame) {
  ClickAfterModal("  messagebox caption=\"kclick\", text=\"Q?\"\n", FindBox);
}

TEST(ModalDialogsRun, TheClickAfterTheInputDialogReachesTheGame) {
  ClickAfterModal("  messagebox caption=\"kclick\", text=\"Name?\", input=1, typed=t\n",
                  [](Display* d) { return FindTitled(d, DefaultRootWindow(d), "kclick"); });
}

namespace {

// Each desktop dialog, shown by the game's first frames: its script line and
// its title.
struct DesktopDialog {
  const char* name;
  const char* line;
  const char* title;  // UTF-8
};

const DesktopDialog kDesktopDialogs[] = {
    {"the input dialog", "  messagebox caption=\"kloss\", text=\"Name?\", input=1, typed=t\n", "kloss"},
    {"the text-edit dialog", "  systemop op=10201, a=r, v1=t1\n", "\xE7\xB7\xA8\xE9\x9B\x86"},  // 編集
    {"the save chooser", "  t1 = \"x.png\"\n  systemop op=26, a=t, v1=t1\n",
     "\xE4\xBF\x9D\xE5\xAD\x98\xE3\x81\x99\xE3\x82\x8B\xE5\xA0\xB4\xE6\x89\x80\xE3\x82\x92\xE6\x8C\x87"
     "\xE5\xAE\x9A\xE3\x81\x97\xE3\x81\xA6\xE3\x81\x8F\xE3\x81\xA0\xE3\x81\x95\xE3\x81\x84\xE3\x80\x82"},
    {"the folder chooser", "  t1 = \".\"\n  t2 = \"Pick\"\n  systemop op=21000, a=t, v1=t1, v2=t2\n",
     "\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80\xE3\x83\xBC\xE3\x81\xAE\xE5\x8F\x82\xE7\x85\xA7"},
};

}  // namespace

// The display lost while a desktop dialog is open: the game window or the
// dialog destroyed by another client, or the game's or the dialog's X
// connection killed. Each ends the program with status 1 and a line in the
// debug log that names the display, as with dialogs off; nothing waits on
// a window or a connection that is gone.
TEST(DisplayLossDialogsRun, EachLossWhileADialogIsOpenEndsTheProgramWithItsReport) {
  struct Loss {
    const char* name;
    void (*lose)(Display* d, Window game, Window dialog);
  } losses[] = {
      {"the game window destroyed", [](Display* d, Window game, Window) { XDestroyWindow(d, game); }},
      {"the game's connection killed", [](Display* d, Window game, Window) { XKillClient(d, game); }},
      {"the dialog destroyed", [](Display* d, Window, Window dialog) { XDestroyWindow(d, dialog); }},
      {"the dialog's connection killed", [](Display* d, Window, Window dialog) { XKillClient(d, dialog); }},
  };
  Desktop desk;
  ASSERT_TRUE(desk.Usable()) << "no private X server (Xvfb)";
  if (desk.openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(desk.openbox.ready) << "openbox does not frame windows";
  Display* d = desk.d;
  for (const DesktopDialog& dialog : kDesktopDialogs) {
    PackedGame g(std::string(R"(config width=320 height=240 title="lossgame" sound=0 threaded=0
var 1000 int global init 0 as r
var 1001 text global as t
var 1002 text global as t1
var 1003 text global as t2
script 0 "main.kas" info=1
label SYSTEM_START
  wait frames=2
)") + dialog.line + "  exit code=0\n");
    for (const Loss& loss : losses) {
      SCOPED_TRACE(std::string(dialog.name) + ", " + loss.name);
      fs::remove(g.game / "debuglog.txt");
      const fs::path log = fs::path(g.dir.path) / "run.log";
      const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, desk.x.display, true);
      Window game = 0, shown = 0;
      ASSERT_TRUE(WaitFor([&] {
        game = FindTitled(d, DefaultRootWindow(d), "lossgame");
        shown = FindTitled(d, DefaultRootWindow(d), dialog.title);
        return (game != 0 && shown != 0) || !StillRunning(pid);
      })) << ReadRealFile(log.string());
      ASSERT_TRUE(game != 0 && shown != 0) << ReadRealFile(log.string());
      loss.lose(d, game, shown);
      XSync(d, False);
      EXPECT_EQ(WaitExit(pid), 1) << ReadRealFile(log.string());
      EXPECT_NE(DebugLog(g.game).find(desk.x.display), std::string::npos)
          << "the debug log names the display:\n" << DebugLog(g.game) << ReadRealFile(log.string());
      EXPECT_EQ(ProcessesOf(g.game / "kestrel"), std::vector<pid_t>{}) << "left running";
    }
  }
}

namespace {

// A window video (a minute of frames, each with its number in grey cells
// along its top) fills the game window; the game then opens a modal window.
std::string VideoGame(const std::string& modal) {
  return R"(config width=320 height=240 title="vidgame" sound=0 threaded=0
var 1000 int global init 0 as r
var 1001 text global as t
script 0 "main.kas" info=1
label SYSTEM_START
  videoplay file="long.ogv", play=1, x=0, y=0, width=320, height=240
  wait frames=20
)" + modal + R"(
  videostop
  exit code=0
label idle
  wait frames=1
  goto idle
)";
}

// While the modal window that `open` brings up (found by `find`) is open,
// the video's frames go on: the numbered cells at the game window's top
// change. `answer` then closes it and the game ends with 0.
void VideoPlaysUnderModal(const std::string& modal, const std::function<void(Display*, Window)>& open,
                          const std::function<Window(Display*)>& find,
                          const std::function<void(Display*, Window)>& answer) {
  Desktop desk;
  ASSERT_TRUE(desk.Usable()) << "no private X server (Xvfb)";
  if (desk.openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(desk.openbox.ready) << "openbox does not frame windows";
  Display* d = desk.d;
  PackedGame g(VideoGame(modal));
  fs::copy_file(BinFolder() / ".." / "clips" / "long.ogv", g.game / "long.ogv");
  const fs::path log = fs::path(g.dir.path) / "run.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime, desk.x.display, true);
  Window game = 0;
  ASSERT_TRUE(WaitFor([&] { return (game = FindTitled(d, DefaultRootWindow(d), "vidgame")) != 0; }))
      << ReadRealFile(log.string());
  open(d, game);
  Window modalWindow = 0;
  ASSERT_TRUE(WaitFor([&] { return (modalWindow = find(d)) != 0 || !StillRunning(pid); }))
      << ReadRealFile(log.string());
  ASSERT_NE(modalWindow, 0u) << ReadRealFile(log.string());
  // The cells of the frame numbers: 6 cells of 8 pixels in the 64 x 48
  // video, five times as large in the window.
  const std::vector<uint32_t> first = ScreenArea(d, game, 0, 0, 240, 40);
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(WaitFor([&] { return ScreenArea(d, game, 0, 0, 240, 40) != first; }))
      << "the video stood still under the modal window";
  answer(d, modalWindow);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(log.string());
  EXPECT_EQ(DebugLog(g.game), "");
}

void PressReturnIn(Display* d, Window w) {
  ASSERT_TRUE(WaitFor([&] { return Focused(d, w); }));
  Tap(d, XK_Return);
}

}  // namespace

// A window video's pictures go on while command 10's box and the close
// confirmation are open (Return answers: OK, and Yes, which ends the game
// with 0).
TEST(ModalRun, AWindowVideoPlaysOnUnderTheProgramsBoxes) {
  struct Case {
    const char* name;
    std::string modal;
    void (*open)(Display*, Window);
  } cases[] = {
      {"command 10's box", "  messagebox caption=\"kvid\", text=\"Q?\"\n", [](Display*, Window) {}},
      {"the close confirmation", "  windowcontrol window=0, closemode=1\n  goto idle\n",
       [](Display* d, Window game) { AskToClose(d, game); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    VideoPlaysUnderModal(k.modal, k.open, FindBox, PressReturnIn);
  }
}

// And while the input dialog is open.
TEST(ModalDialogsRun, AWindowVideoPlaysOnUnderTheInputDialog) {
  VideoPlaysUnderModal("  messagebox caption=\"kvid\", text=\"Name?\", input=1, typed=t\n", [](Display*, Window) {},
                       [](Display* d) { return FindTitled(d, DefaultRootWindow(d), "kvid"); }, PressReturnIn);
}
