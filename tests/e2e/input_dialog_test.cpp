// The desktop's input dialog on a private X server, shown through its
// platform entry on the test's thread (GTK's main thread here) and typed
// into with XTest from another: the limit binds typing, Escape does not
// leave it, Return gives the text; GTK leaves the numeric locale alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>
#include <thread>

#include "e2e_run.h"
#include "platform/dialogs.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef None
#undef Bool
#undef Status

namespace {

std::atomic<bool> s_focused{false};

// The mapped top-level window whose _NET_WM_NAME is `title`, or 0.
Window FindTitled(Display* d, const std::string& title) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr, found = 0;
  unsigned int count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return 0;
  const Atom name = XInternAtom(d, "_NET_WM_NAME", False);
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], name, 0, 256, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success && data) {
      if (std::string(reinterpret_cast<char*>(data), n) == title) found = children[i];
      XFree(data);
    }
  }
  if (children) XFree(children);
  return found;
}

void Press(Display* d, KeySym key) {
  const KeyCode code = XKeysymToKeycode(d, key);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  XFlush(d);
}

// Drives the dialog titled `title`: waits for it, gives it the keyboard (no
// window manager runs), waits until GTK has the focus in its field, types
// `letters`, presses Escape, then Return. False when the dialog never came.
bool Drive(const std::string& display, const std::string& title, const std::string& letters) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Window w = 0;
  bool ok = WaitFor([&] { return (w = FindTitled(d, title)) != 0; });
  if (ok) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    // GTK takes keys only once it has seen the focus arrive.
    ok = WaitFor([] { return s_focused.load(); });
  }
  if (ok) {
    for (char c : letters) Press(d, static_cast<KeySym>(c));
    Press(d, XK_Escape);
    Press(d, XK_Return);
  }
  XCloseDisplay(d);
  return ok;
}

}  // namespace

TEST(InputDialog, TypingStopsAtTheLimitEscapeStaysReturnAnswers) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string oldDisplay = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  setenv("DISPLAY", x.display.c_str(), 1);
  unsetenv("KESTREL_NO_DIALOGS");
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  bool driven = false;
  s_focused = false;
  g_dialogModalPump = [] {
    if (OpenDialogHasFocus()) s_focused = true;
  };
  std::thread driver([&] { driven = Drive(x.display, "kestrel-ask", "abcdefghij"); });
  InputDialogRequest request{"kestrel-ask", "Name?", "", 8};
  std::string answer;
  const int32_t result = ShowInputDialog(request, &answer);
  driver.join();
  g_dialogModalPump = nullptr;
  if (oldDisplay.empty()) unsetenv("DISPLAY");
  else setenv("DISPLAY", oldDisplay.c_str(), 1);
  setenv("KESTREL_NO_DIALOGS", "1", 1);
  ASSERT_TRUE(driven) << "the dialog never appeared";
  EXPECT_EQ(result, 1);
  EXPECT_EQ(answer, "abcdefgh");
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
}
