// The program's own message box without a display: the buttons and answers
// a seam request gets, and the layout (lines broken and wrapped, buttons
// in order inside the box). The box on a real X server is driven in
// tests/e2e/message_box_test.cpp.
#include <gtest/gtest.h>

#include <string>

#include "platform/fonts.h"
#include "platform/msgbox.h"
#include "platform/platform.h"

TEST(DrawnMessageBox, TheSeamsButtonSetsAndTheirAnswers) {
  const struct {
    uint32_t flags;
    int32_t count;
    int32_t results[3];
    int32_t escape;
    uint32_t icon;
    int32_t focused;
  } rows[] = {
      {MB_FLAG_YESNO | MB_FLAG_ICONINFO, 2, {MB_RESULT_YES, MB_RESULT_NO}, MB_RESULT_NO, MB_FLAG_ICONINFO, 0},
      {MB_FLAG_OKCANCEL | MB_FLAG_ICONWARNING, 2, {MB_RESULT_OK, MB_RESULT_CANCEL}, MB_RESULT_CANCEL,
       MB_FLAG_ICONWARNING, 0},
      {MB_FLAG_OK | MB_FLAG_ICONERROR, 1, {MB_RESULT_OK}, MB_RESULT_OK, MB_FLAG_ICONERROR, 0},
      {MB_FLAG_YESNOCANCEL | MB_FLAG_ICONQUESTION, 3, {MB_RESULT_YES, MB_RESULT_NO, MB_RESULT_CANCEL},
       MB_RESULT_CANCEL, MB_FLAG_ICONQUESTION, 0},
      // Default buttons: the second and third have the focus first; one past
      // the last button gives the first.
      {MB_FLAG_YESNOCANCEL | MB_FLAG_DEFBUTTON2, 3, {MB_RESULT_YES, MB_RESULT_NO, MB_RESULT_CANCEL},
       MB_RESULT_CANCEL, 0, 1},
      {MB_FLAG_YESNOCANCEL | MB_FLAG_DEFBUTTON3, 3, {MB_RESULT_YES, MB_RESULT_NO, MB_RESULT_CANCEL},
       MB_RESULT_CANCEL, 0, 2},
      {MB_FLAG_YESNO | MB_FLAG_DEFBUTTON2, 2, {MB_RESULT_YES, MB_RESULT_NO}, MB_RESULT_NO, 0, 1},
      {MB_FLAG_YESNO | MB_FLAG_DEFBUTTON3, 2, {MB_RESULT_YES, MB_RESULT_NO}, MB_RESULT_NO, 0, 0},
      {MB_FLAG_OK | MB_FLAG_DEFBUTTON2, 1, {MB_RESULT_OK}, MB_RESULT_OK, 0, 0},
      // A button set the seam does not know shows OK alone.
      {0x2 | MB_FLAG_SYSTEMMODAL, 1, {MB_RESULT_OK}, MB_RESULT_OK, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.flags);
    const DrawnBoxRequest request = MessageBoxRequest("caption", "text", r.flags);
    ASSERT_EQ(request.buttonCount, r.count);
    for (int32_t b = 0; b < r.count; ++b) EXPECT_EQ(request.buttons[b].result, r.results[b]) << b;
    EXPECT_EQ(request.defaultButton, r.focused);
    EXPECT_EQ(request.escapeResult, r.escape);
    EXPECT_EQ(request.icon, r.icon);
    EXPECT_EQ(request.owner, 0u);
  }
}

TEST(DrawnMessageBox, LinesBreakAtLineFeedsAndWrapWhenTooWide) {
  PlatformFace face;
  if (!DialogFace(&face)) GTEST_SKIP() << "no font for the dialogs";
  constexpr int32_t kLineHeight = 20;
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xe3\x81\x82";  // あ, 100 times: wider than one line
  const struct {
    const char* what;
    std::string text;
    int32_t lines;
  } rows[] = {
      {"one line", "OK?", 1},
      {"CR LF and LF both end a line", "one\r\ntwo\nthree", 3},
      {"an empty line counts", "one\n\nthree", 3},
      {"a long line wraps", wide, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const DrawnBoxRequest request = MessageBoxRequest("caption", r.text.c_str(), MB_FLAG_YESNO | MB_FLAG_ICONINFO);
    DrawnBoxLayout l{};
    ASSERT_TRUE(LayoutDrawnMessageBox(request, &l));
    const int32_t lines = (l.text.bottom - l.text.top) / kLineHeight;
    if (r.lines > 0) {
      EXPECT_EQ(lines, r.lines);
    } else {
      EXPECT_GT(lines, 1);
      EXPECT_LE(l.text.right - l.text.left, 520);
    }
    // Everything lies inside the box: the text right of the icon, the
    // buttons below the text, left to right without overlapping.
    EXPECT_LE(l.icon.right, l.text.left);
    EXPECT_LE(l.text.right, l.width);
    EXPECT_LE(l.text.bottom, l.buttons[0].top);
    EXPECT_LE(l.buttons[0].right, l.buttons[1].left);
    EXPECT_LE(l.buttons[1].right, l.width);
    EXPECT_LE(l.buttons[1].bottom, l.height);
  }
  // No buttons, or more than three, is no box.
  DrawnBoxRequest none = MessageBoxRequest("caption", "text", MB_FLAG_OK);
  DrawnBoxLayout l{};
  none.buttonCount = 0;
  EXPECT_FALSE(LayoutDrawnMessageBox(none, &l));
  none.buttonCount = 4;
  EXPECT_FALSE(LayoutDrawnMessageBox(none, &l));
}

// A '&' before a character marks the access key (the error dialog's labels
// carry one) and is not drawn; "&&" draws one '&', as does a '&' at the end.
TEST(DrawnMessageBox, TheAccessKeyMarkIsNotDrawn) {
  PlatformFace face;
  if (!DialogFace(&face)) GTEST_SKIP() << "no font for the dialogs";
  auto buttonWidth = [](const char* label) {
    // Labels long enough that the button grows with them.
    const DrawnBoxButton button{label, 1};
    DrawnBoxRequest request;
    request.buttons = &button;
    request.buttonCount = 1;
    DrawnBoxLayout l{};
    EXPECT_TRUE(LayoutDrawnMessageBox(request, &l));
    return l.buttons[0].right - l.buttons[0].left;
  };
  EXPECT_EQ(buttonWidth("Edit the script file now (&E)"), buttonWidth("Edit the script file now (E)"));
  EXPECT_EQ(buttonWidth("Edit the script file now &&"), buttonWidth("Edit the script file now &"));
  EXPECT_GT(buttonWidth("Edit the script file now &&"), buttonWidth("Edit the script file now "));
}
