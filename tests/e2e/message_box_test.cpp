// The program's own message box on a private X server: it draws its
// Japanese text and buttons, and a click, a key or closing it gives the
// answer the message-box seam promises. The box is shown through the seam
// itself (dialogs turned on for the test) on a thread of its own, and
// driven with XTest like a user.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "e2e_run.h"
#include "platform/desktop_loop.h"
#include "platform/msgbox.h"
#include "platform/platform.h"
#include "platform/text.h"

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

// "終了します。よろしいですか？" in CP932, as the close confirmation asks it.
const char kQuestion[] =
    "\x8f\x49\x97\xb9\x82\xb5\x82\xdc\x82\xb7\x81\x42\x82\xe6\x82\xeb\x82\xb5\x82\xa2\x82\xc5\x82\xb7\x82\xa9\x81\x48";

// Dialogs on, on the test's X server, for the life of the object.
struct DialogsOn {
  std::string oldDisplay, oldNoDialogs;
  explicit DialogsOn(const std::string& display) {
    if (const char* v = getenv("DISPLAY")) oldDisplay = v;
    if (const char* v = getenv("KESTREL_NO_DIALOGS")) oldNoDialogs = v;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("KESTREL_NO_DIALOGS");
    PlatformResetServices();
  }
  ~DialogsOn() {
    if (oldDisplay.empty()) unsetenv("DISPLAY"); else setenv("DISPLAY", oldDisplay.c_str(), 1);
    if (!oldNoDialogs.empty()) setenv("KESTREL_NO_DIALOGS", oldNoDialogs.c_str(), 1);
  }
};

// The mapped box window (a child of the root: no window manager runs), or 0.
Window FindBox(Display* d) {
  for (Window w : ChildrenOf(d, DefaultRootWindow(d))) {
    if (Viewable(d, w) && ClassOf(d, w) == "kestrel-messagebox") return w;
  }
  return 0;
}

int32_t InkIn(Display* d, Window w, const DrawnBoxRect& r) { return DarkPixels(d, w, r.left, r.top, r.right, r.bottom); }

enum class Act { Click, Key, Close };

struct BoxCase {
  const char* name;
  uint32_t flags;
  Act act;
  int32_t button;  // Click: the button clicked
  KeySym keys[2];  // Key: pressed in turn (0 ends)
  int32_t expected;
};

}  // namespace

TEST(MessageBox, OurBoxDrawsTheTextAndAnswersAsTheSeamSays) {
  const BoxCase cases[] = {
      {"enter takes the first button, yes", MB_FLAG_YESNO | MB_FLAG_ICONINFO, Act::Key, 0, {XK_Return, 0}, MB_RESULT_YES},
      {"a click on no", MB_FLAG_YESNO | MB_FLAG_ICONINFO, Act::Click, 1, {0, 0}, MB_RESULT_NO},
      {"a click on yes", MB_FLAG_YESNO, Act::Click, 0, {0, 0}, MB_RESULT_YES},
      {"escape answers no", MB_FLAG_YESNO | MB_FLAG_ICONINFO, Act::Key, 0, {XK_Escape, 0}, MB_RESULT_NO},
      {"closing answers no", MB_FLAG_YESNO | MB_FLAG_ICONINFO, Act::Close, 0, {0, 0}, MB_RESULT_NO},
      {"tab moves the focus to cancel", MB_FLAG_OKCANCEL | MB_FLAG_ICONWARNING, Act::Key, 0, {XK_Tab, XK_Return},
       MB_RESULT_CANCEL},
      {"closing answers cancel", MB_FLAG_OKCANCEL, Act::Close, 0, {0, 0}, MB_RESULT_CANCEL},
      {"escape on a lone ok", MB_FLAG_OK | MB_FLAG_ICONERROR, Act::Key, 0, {XK_Escape, 0}, MB_RESULT_OK},
      {"yes, no, cancel: a click on cancel", MB_FLAG_YESNOCANCEL | MB_FLAG_ICONQUESTION, Act::Click, 2, {0, 0},
       MB_RESULT_CANCEL},
      {"yes, no, cancel: a click on no", MB_FLAG_YESNOCANCEL, Act::Click, 1, {0, 0}, MB_RESULT_NO},
      {"yes, no, cancel: escape answers cancel", MB_FLAG_YESNOCANCEL, Act::Key, 0, {XK_Escape, 0}, MB_RESULT_CANCEL},
      {"yes, no, cancel: closing answers cancel", MB_FLAG_YESNOCANCEL, Act::Close, 0, {0, 0}, MB_RESULT_CANCEL},
      {"yes, no, cancel: tab then return", MB_FLAG_YESNOCANCEL, Act::Key, 0, {XK_Tab, XK_Return}, MB_RESULT_NO},
      {"default button 2 answers return", MB_FLAG_YESNOCANCEL | MB_FLAG_DEFBUTTON2, Act::Key, 0, {XK_Return, 0},
       MB_RESULT_NO},
      {"default button 3 answers return", MB_FLAG_YESNOCANCEL | MB_FLAG_DEFBUTTON3, Act::Key, 0, {XK_Return, 0},
       MB_RESULT_CANCEL},
      {"a default past the last button is the first", MB_FLAG_YESNO | MB_FLAG_DEFBUTTON3, Act::Key, 0,
       {XK_Return, 0}, MB_RESULT_YES},
  };
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string caption = "kestrel", text = Cp932ToUtf8Lossy(kQuestion);
  DialogsOn dialogs(x.display);
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  for (const BoxCase& k : cases) {
    SCOPED_TRACE(k.name);
    const DrawnBoxRequest request = MessageBoxRequest(caption.c_str(), text.c_str(), k.flags);
    DrawnBoxLayout layout{};
    // Without a font the seam would fall back to SDL's box, which nobody
    // here answers.
    if (!LayoutDrawnMessageBox(request, &layout)) GTEST_SKIP() << "no font for the dialogs";
    // A box left open by a failed case must not hold up the test's end: the
    // thread that shows it is left behind.
    auto promise = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> answer = promise->get_future();
    std::thread([promise, caption, flags = k.flags] {
      promise->set_value(g_platform.messageBox(caption.c_str(), kQuestion, flags));
    }).detach();
    Window box = 0;
    ASSERT_TRUE(WaitFor([&] { return (box = FindBox(c.d)) != 0; })) << "the box never appeared";
    XWindowAttributes a{};
    ASSERT_TRUE(XGetWindowAttributes(c.d, box, &a));
    EXPECT_EQ(a.width, layout.width);
    EXPECT_EQ(a.height, layout.height);
    // The question is drawn in ink, and so is every button's label.
    EXPECT_TRUE(WaitFor([&] { return InkIn(c.d, box, layout.text) > 150; })) << InkIn(c.d, box, layout.text);
    for (int32_t b = 0; b < request.buttonCount; ++b) {
      const DrawnBoxRect& r = layout.buttons[b];
      EXPECT_GT(InkIn(c.d, box, {r.left + 3, r.top + 3, r.right - 3, r.bottom - 3}), 20) << "button " << b;
    }
    // Between the text and the buttons there is only paper.
    EXPECT_EQ(InkIn(c.d, box, {0, layout.text.bottom + 2, layout.width, layout.buttons[0].top - 2}), 0);

    if (k.act == Act::Click) {
      const DrawnBoxRect& r = layout.buttons[k.button];
      ClickIn(c.d, box, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    } else if (k.act == Act::Key) {
      // The box takes the keyboard focus itself when no window manager gives it.
      ASSERT_TRUE(WaitFor([&] { return FocusOf(c.d) == box; }));
      for (KeySym key : k.keys) {
        if (key == 0) break;
        Tap(c.d, key);
      }
    } else {
      AskToClose(c.d, box);
    }
    ASSERT_EQ(answer.wait_for(kWaitLimit), std::future_status::ready) << "the box did not answer";
    EXPECT_EQ(answer.get(), k.expected);
    // The box is gone before the next one opens.
    EXPECT_TRUE(WaitFor([&] { return FindBox(c.d) == 0; }));
  }
}

// While the box waits on the main thread, the desktop's event loop (GLib's
// default context, where the tray item's D-Bus calls are served) gets its
// turns: a source that becomes ready after the box opened runs before the
// box is answered.
TEST(MessageBox, TheDesktopLoopRunsWhileTheBoxWaits) {
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  const std::string caption = "kestrel", text = Cp932ToUtf8Lossy(kQuestion);
  DialogsOn dialogs(x.display);
  DrawnBoxLayout layout{};
  if (!LayoutDrawnMessageBox(MessageBoxRequest(caption.c_str(), text.c_str(), MB_FLAG_OK), &layout))
    GTEST_SKIP() << "no font for the dialogs";
  std::atomic<bool> boxShown{false}, sourceRan{false}, ranWhileOpen{false};
  // GLib comes into the program with the first dialog's or tray item's
  // library, whose loader starts the desktop loop; this test links GLib
  // itself and starts the loop as those loaders do.
  EnableDesktopLoop(dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_NOLOAD));
  // A source that is ready only once the box is on the screen.
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* flags = static_cast<std::pair<std::atomic<bool>*, std::atomic<bool>*>*>(data);
        if (!flags->first->load()) return G_SOURCE_CONTINUE;
        flags->second->store(true);
        return G_SOURCE_REMOVE;
      },
      new std::pair<std::atomic<bool>*, std::atomic<bool>*>(&boxShown, &sourceRan),
      [](gpointer data) { delete static_cast<std::pair<std::atomic<bool>*, std::atomic<bool>*>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
  // The user: waits for the box and for the source, then answers with
  // Escape. The wait for the source only bounds a failure.
  std::thread user([&] {
    XConnection c(x.display);
    if (!c.d) return;
    Window box = 0;
    if (!WaitFor([&] { return (box = FindBox(c.d)) != 0; })) return;
    boxShown.store(true);
    ranWhileOpen.store(WaitFor([&] { return sourceRan.load(); }, std::chrono::seconds(10)));
    WaitFor([&] { return FocusOf(c.d) == box; });
    Tap(c.d, XK_Escape);
  });
  EXPECT_EQ(g_platform.messageBox(caption.c_str(), kQuestion, MB_FLAG_OK), MB_RESULT_OK);
  user.join();
  EXPECT_TRUE(ranWhileOpen.load());
  // Nothing of the test's stays in the context.
  boxShown.store(true);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
