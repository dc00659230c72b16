// The real platform services behind the error dialog: the desktop's text
// editor found through xdg-mime and the desktop entry, and the dialog with
// nobody to answer it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "res/kte_dialog.h"
#include "support/test_platform.h"

namespace {

struct SavedEnv {
  std::string name;
  std::string value;
  bool had;
  explicit SavedEnv(const char* n) : name(n) {
    const char* v = getenv(n);
    had = v != nullptr;
    if (v) value = v;
  }
  ~SavedEnv() {
    if (had) {
      setenv(name.c_str(), value.c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
};

TEST(PlatformEditor, DefaultTextHandlerFromTheDesktopEntry) {
  PlatformResetServices();
  TempFolder dir;
  SavedEnv path("PATH"), dataHome("XDG_DATA_HOME"), dataDirs("XDG_DATA_DIRS");
  // A stand-in xdg-mime that names the handler, and the handler itself.
  std::string tool = dir.Write("bin/xdg-mime", "#!/bin/sh\necho 'my-editor.desktop'\n");
  std::string editor = dir.Write("bin/myedit", "#!/bin/sh\n");
  chmod(tool.c_str(), 0755);
  chmod(editor.c_str(), 0755);
  dir.Write("share/applications/my-editor.desktop",
            "[Desktop Action new]\nExec=wrong\n[Desktop Entry]\nName=Ed\nExec=myedit --line %f\n");
  setenv("PATH", (dir.path + "/bin:" + path.value).c_str(), 1);
  setenv("XDG_DATA_HOME", (dir.path + "/share").c_str(), 1);
  setenv("XDG_DATA_DIRS", (dir.path + "/none").c_str(), 1);
  char out[1024] = {};
  ASSERT_TRUE(g_platform.textEditor(out, sizeof out));
  EXPECT_EQ(std::string(out), editor);

  // A quoted absolute program, and a handler with no desktop entry.
  dir.Write("share/applications/my-editor.desktop", "[Desktop Entry]\nExec=\"/opt/my ed/run\" %U\n");
  ASSERT_TRUE(g_platform.textEditor(out, sizeof out));
  EXPECT_STREQ(out, "/opt/my ed/run");
  dir.Write("bin/xdg-mime", "#!/bin/sh\necho 'absent.desktop'\n");
  EXPECT_FALSE(g_platform.textEditor(out, sizeof out));
}

TEST(PlatformEditor, ErrorDialogWithNobodyToAnswerCloses) {
  PlatformResetServices();
  SavedEnv noDialogs("KESTREL_NO_DIALOGS");
  setenv("KESTREL_NO_DIALOGS", "1", 1);
  ErrorDialogRequest request{"Kestrel Debug Info.", "text\r\nline", "a.txt", 3, ERROR_DIALOG_EDIT_DEFAULT};
  EXPECT_EQ(g_platform.errorDialog(&request), IDC_KTE_EXIT);
  PlatformLocalTime t{};
  g_platform.localTime(&t);
  EXPECT_GE(t.year, 2024);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
}

}  // namespace
