// The desktop's dialogs on a private X server under openbox, shown through
// their platform entries on the test's thread (GTK's main thread here) and
// driven with XTest from another: the input dialog's limit binds typing and
// Escape does not leave it; the text-edit dialog takes lines and gives them
// with CR LF, Escape cancels it; the save chooser takes a new name, asks
// before it replaces a file; the folder chooser gives its start folder.
// GTK leaves the numeric locale alone. GTK keeps its connection for the
// rest of the process, so every dialog runs on one server, which lives as
// long as the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "e2e_run.h"
#include "platform/dialogs.h"
#include "platform/fs.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

namespace {

// Whether the open dialog has the focus, as the last pump saw it.
std::atomic<bool> s_focused{false};

// Presses `key` until `done` holds; false when it did not within a minute.
// A chooser still reading its folder on a loaded machine may take no notice
// of a press, so the key goes again every few seconds.
bool PressUntil(Display* d, KeySym key, const std::function<bool()>& done) {
  for (int i = 0; i < 12; ++i) {
    Tap(d, key);
    if (WaitFor(done, std::chrono::seconds(5))) return true;
  }
  return false;
}

// Presses `key` until the window titled `title` is gone.
void PressUntilGone(Display* d, const std::string& title, KeySym key) {
  PressUntil(d, key, [&] { return FindTitled(d, DefaultRootWindow(d), title) == 0; });
}

// Asks the window titled `title` to close, as a window manager's close
// button does.
void CloseTitled(Display* d, const std::string& title) {
  AskToClose(d, FindTitled(d, DefaultRootWindow(d), title));
}

// Waits for the dialog titled `title`, gives it the keyboard, waits until
// GTK has the focus in it, then runs `keys`. False when the dialog never
// came or never took the focus.
bool Drive(const std::string& display, const std::string& title, const std::function<void(Display*)>& keys) {
  XConnection c(display);
  Display* d = c.d;
  if (!d) return false;
  Window w = 0;
  bool ok = WaitFor([&] { return (w = FindTitled(d, DefaultRootWindow(d), title)) != 0; });
  if (ok) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    // GTK takes keys only once it has seen the focus arrive.
    ok = WaitFor([] { return s_focused.load(); });
  }
  if (ok) keys(d);
  return ok;
}

std::atomic<bool> s_giveUp{false};

// The X server of the dialogs. GTK connects once and keeps the connection
// for the rest of the process; once its server has ended, the next turn of
// GLib's loop in this process (a message box's wait, the tray's) meets the
// closed connection and GTK ends the whole test program with status 1. So
// the server ends only with the process.
XServer& DialogServer() {
  static XServer server;
  return server;
}

// Runs `show` on this thread while another thread drives the dialog. A
// dialog that the keys left open (a key lost on a loaded machine) is ended
// as the quit flag would end it, a while after the keys, so that the test
// fails on its answer instead of waiting for ever.
template <typename Show>
int32_t RunDriven(const std::string& display, const std::string& title, const std::function<void(Display*)>& keys,
                  Show show, bool* driven) {
  s_focused = false;
  s_giveUp = false;
  std::atomic<bool> answered{false};
  std::thread driver([&] {
    *driven = Drive(display, title, keys);
    if (!WaitFor([&] { return answered.load(); })) s_giveUp = true;
  });
  const int32_t result = show();
  answered = true;
  driver.join();
  EXPECT_FALSE(s_giveUp.load()) << "the dialog \"" << title << "\" was still open a minute after its keys";
  s_giveUp = false;
  return result;
}

struct EnvForDialogs {
  std::string oldDisplay;
  bool (*oldQuitRequested)() = nullptr;
  explicit EnvForDialogs(const std::string& display) {
    oldDisplay = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("KESTREL_NO_DIALOGS");
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    g_dialogModalPump = [] { s_focused = OpenDialogHasFocus(); };
    oldQuitRequested = g_dialogQuitRequested;
    g_dialogQuitRequested = [] { return s_giveUp.load(); };
  }
  ~EnvForDialogs() {
    g_dialogModalPump = nullptr;
    g_dialogQuitRequested = oldQuitRequested;
    if (oldDisplay.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", oldDisplay.c_str(), 1);
    setenv("KESTREL_NO_DIALOGS", "1", 1);
  }
};

}  // namespace

TEST(InputDialog, EveryDesktopDialogTakesItsKeysAndAnswers) {
  XServer& x = DialogServer();
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";
  EnvForDialogs env(x.display);
  TempFolder folder;
  const std::string real = fs::canonical(folder.path).string();
  const std::string engine = EnginePathFromReal(real);
  bool driven = false;

  {  // the input dialog: ten letters with a limit of 8, Escape stays, Return answers
    InputDialogRequest request{"kestrel-ask", "Name?", "", 8};
    std::string answer;
    const int32_t result = RunDriven(
        x.display, "kestrel-ask",
        [](Display* d) {
          Type(d, "abcdefghij");
          Tap(d, XK_Escape);
          CloseTitled(d, "kestrel-ask");
          Tap(d, XK_Return);
        },
        [&] { return ShowInputDialog(request, &answer); }, &driven);
    ASSERT_TRUE(driven) << "the input dialog never appeared";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(answer, "abcdefgh");
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  }
  {  // the text-edit dialog: two lines, Tab to OK, Return
    TextEditRequest request{"kestrel-edit", "", 256};
    std::string answer;
    const int32_t result = RunDriven(
        x.display, "kestrel-edit",
        [](Display* d) {
          Type(d, "line1");
          Tap(d, XK_Return);
          Type(d, "line2");
          Tap(d, XK_Tab);
          Tap(d, XK_Return);
        },
        [&] { return ShowTextEditDialog(request, &answer); }, &driven);
    ASSERT_TRUE(driven) << "the text-edit dialog never appeared";
    EXPECT_EQ(result, DIALOG_OK);
    EXPECT_EQ(answer, "line1\r\nline2");
  }
  {  // Escape cancels it
    TextEditRequest request{"kestrel-edit", "kept", 256};
    std::string answer = "untouched";
    const int32_t result = RunDriven(
        x.display, "kestrel-edit", [](Display* d) { Type(d, "abc"), Tap(d, XK_Escape); },
        [&] { return ShowTextEditDialog(request, &answer); }, &driven);
    ASSERT_TRUE(driven);
    EXPECT_EQ(result, DIALOG_CANCELLED);
    EXPECT_EQ(answer, "untouched");
  }
  {  // the save chooser takes a new name as it is
    const std::string start = engine + "\\new.png";
    ChooserRequest request{"kestrel-save", nullptr, "PNG File(*.png)", "*.png", start.c_str()};
    std::string path;
    const int32_t result = RunDriven(
        x.display, "kestrel-save", [](Display* d) { PressUntilGone(d, "kestrel-save", XK_Return); },
        [&] { return ShowSaveChooser(request, &path); }, &driven);
    ASSERT_TRUE(driven) << "the save chooser never appeared";
    EXPECT_EQ(result, DIALOG_OK);
    EXPECT_EQ(path, engine + "\\new.png");
  }
  {  // an existing file: GTK asks, Return replaces
    std::ofstream(real + "/A.PNG") << "x";
    const std::string start = engine + "\\A.PNG";
    ChooserRequest request{"kestrel-save", nullptr, "PNG File(*.png)", "*.png", start.c_str()};
    std::string path;
    const int32_t result = RunDriven(
        x.display, "kestrel-save",
        [](Display* d) {
          Tap(d, XK_Return);
          // The question takes the focus from the chooser.
          WaitFor([] { return !s_focused.load(); });
          PressUntilGone(d, "kestrel-save", XK_Return);
        },
        [&] { return ShowSaveChooser(request, &path); }, &driven);
    ASSERT_TRUE(driven);
    EXPECT_EQ(result, DIALOG_OK);
    EXPECT_EQ(path, engine + "\\A.PNG");
  }
  {  // a path past 520 bytes is refused with a message and the chooser stays
    const std::string deep = real + "/" + std::string(250, 'd') + "/" + std::string(250, 'e');
    fs::create_directories(deep);
    const std::string start = EnginePathFromReal(deep) + "\\long.png";
    ChooserRequest request{"kestrel-save", nullptr, "PNG File(*.png)", "*.png", start.c_str()};
    std::string path = "untouched";
    bool refused = false, stayed = false;
    const int32_t result = RunDriven(
        x.display, "kestrel-save",
        [&](Display* d) {
          // The message takes the focus; Return closes it and the chooser
          // has it again, still open; Escape cancels it.
          refused = PressUntil(d, XK_Return, [] { return !s_focused.load(); });
          Tap(d, XK_Return);
          stayed = WaitFor([] { return s_focused.load(); });
          // The first Escape may only close the name's completion popup.
          PressUntilGone(d, "kestrel-save", XK_Escape);
        },
        [&] { return ShowSaveChooser(request, &path); }, &driven);
    ASSERT_TRUE(driven);
    EXPECT_TRUE(refused) << "no message";
    EXPECT_TRUE(stayed) << "the chooser did not stay";
    EXPECT_EQ(result, DIALOG_CANCELLED);
    EXPECT_EQ(path, "untouched");
  }
  {  // the folder chooser gives its start folder, without a trailing separator
    const std::string start = engine + "\\";
    ChooserRequest request{"kestrel-folder", "Pick one", nullptr, nullptr, start.c_str()};
    std::string path;
    const int32_t result = RunDriven(
        x.display, "kestrel-folder", [](Display* d) { PressUntilGone(d, "kestrel-folder", XK_Return); },
        [&] { return ShowFolderChooser(request, &path); }, &driven);
    ASSERT_TRUE(driven) << "the folder chooser never appeared";
    EXPECT_EQ(result, DIALOG_OK);
    EXPECT_EQ(path, engine);
  }
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
}
