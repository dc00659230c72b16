// The error dialog's edit button: when the desktop names no text editor, or
// the editor it names cannot be started, a box says so instead of the
// button doing nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/errors.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "res/kte_dialog.h"
#include "support/test_files.h"
#include "support/test_platform.h"

TEST(EditorStart, AFailedStartIsReported) {
  const struct {
    const char* what;
    const char* editor;  // "" : the desktop names none
    int32_t startResult;
    size_t processes;
    const char* boxPart;  // UTF-8; null: no box
  } rows[] = {
      {"started", "/opt/editors/TeraPad.exe", 0, 1, nullptr},
      {"no editor named", "", 0, 0, "テキストエディタが見つかりません"},
      {"start failed", "/opt/editors/TeraPad.exe", -1, 1, "テキストエディタ[/opt/editors/TeraPad.exe]を起動できませんでした"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    FakePlatform fake;
    ProgramFolder folder;
    folder.Write("scenario/start.txt", "script");
    g_errorFile = "scenario\\start.txt";
    g_errorLine = 12;
    fake.textEditor = r.editor;
    fake.startResult = r.startResult;
    EXPECT_EQ(ErrorDialogProc(IDC_KTE_EDIT), 1);
    EXPECT_EQ(fake.processes.size(), r.processes);
    if (!r.boxPart) {
      EXPECT_TRUE(fake.boxes.empty());
    } else {
      ASSERT_EQ(fake.boxes.size(), 1u);
      std::string text = Cp932ToUtf8Lossy(fake.boxes[0].text);
      EXPECT_NE(text.find(r.boxPart), std::string::npos) << text;
    }
    g_errorFile = nullptr;
  }
}
