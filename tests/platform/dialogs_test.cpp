// The desktop dialogs without a display: what their fields take (CP932
// characters within the limit, a line break counting as two) and the
// answer when no dialog can open. The dialogs on a real X server are driven
// in tests/e2e.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/dialogs.h"

namespace {

// Sets or unsets an environment variable for one scope.
struct EnvScope {
  // Records whether the variable was set and keeps its old value, then sets it to value, or unsets
  // it when value is null.
  EnvScope(const char* name, const char* value) : name(name) {
    const char* old = getenv(name);
    had = old != nullptr;
    if (had) saved = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Puts the variable back as the constructor found it: the saved value if it had one, otherwise
  // unset.
  ~EnvScope() {
    if (had) setenv(name, saved.c_str(), 1);
    else unsetenv(name);
  }
  // Only the pointer is kept, so the name must outlive the scope; every caller here passes a
  // string literal.
  const char* name;
  bool had = false;
  std::string saved;
};

}  // namespace

// held is what the field already holds and limit 0 means no limit, so only limit minus held more
// units fit: with held 5 and limit 8, "abcdefghij" keeps "abc". A line break costs two, so
// "ab\ncd" under limit 4 keeps "ab\n" (1 + 1 + 2 = 4).
TEST(DialogFields, TakeCp932CharactersWithinTheLimit) {
  const struct {
    const char* what;
    std::string text;
    int64_t held;
    int32_t limit;
    std::string kept;
  } rows[] = {
      {"no limit", "abcdefghij", 0, 0, "abcdefghij"},
      {"ten letters, limit 8", "abcdefghij", 0, 8, "abcdefgh"},
      {"the held text counts", "abcdefghij", 5, 8, "abc"},
      {"full already", "a", 8, 8, ""},
      {"held past the limit (an initial text)", "a", 12, 8, ""},
      {"Japanese counts one a character", "あいうえお", 0, 3, "あいう"},
      {"no CP932 form: dropped, the rest taken", "a\xF0\x9F\x98\x80" "b", 0, 0, "ab"},
      {"a line break counts two", "ab\ncd", 0, 4, "ab\n"},
      {"a line break that does not fit stops there", "abc\nd", 0, 4, "abc"},
      {"a bad UTF-8 byte is dropped", "a\xFF" "b", 0, 0, "ab"},
      {"a cut sequence at the end is dropped", "ab\xE3\x81", 0, 0, "ab"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(FilterDialogInput(r.text, r.held, r.limit), r.kept);
  }
  // Counts in the same units as the limit: a, b, the line break (2) and one Japanese character (1)
  // give 5.
  EXPECT_EQ(DialogTextLength("ab\nあ"), 5);
  EXPECT_EQ(DialogTextLength(""), 0);
}

// Both rows leave WAYLAND_DISPLAY unset; the second sets a display but turns dialogs off through
// KESTREL_NO_DIALOGS.
TEST(DialogFields, EveryDialogAnswersNotCreatedWithoutADisplayOrWithDialogsOff) {
  const struct {
    const char* what;
    const char* display;
    const char* noDialogs;
  } rows[] = {
      {"no display", nullptr, nullptr},
      {"dialogs off", ":99", "1"},
  };
  // show runs one dialog and returns its result; line is the prefix, the title in brackets and
  // then the prompt or default, of the one stderr line expected in its place.
  struct Dialog {
    const char* name;
    int32_t (*show)(std::string* answer);
    const char* line;  // what its stderr line starts with
  } dialogs[] = {
      {"input",
       [](std::string* a) {
         InputDialogRequest r{"Name", "Who?", "Bob", 8};
         return ShowInputDialog(r, a);
       },
       "[Name] Who?"},
      {"text edit",
       [](std::string* a) {
         TextEditRequest r{"Edit", "text", 256};
         return ShowTextEditDialog(r, a);
       },
       "[Edit] text"},
      {"save",
       [](std::string* a) {
         ChooserRequest r{"Where", nullptr, "PNG File(*.png)", "*.png", "a.png"};
         return ShowSaveChooser(r, a);
       },
       "[Where] a.png"},
      {"folder",
       [](std::string* a) {
         ChooserRequest r{"Folder", "Pick", nullptr, nullptr, "data"};
         return ShowFolderChooser(r, a);
       },
       "[Folder] data"},
  };
  for (const auto& r : rows) {
    for (const Dialog& d : dialogs) {
      SCOPED_TRACE(std::string(r.what) + ", " + d.name);
      // The scopes live inside the inner loop, so each dialog starts from a freshly set
      // environment and the old one is back before the next.
      EnvScope display("DISPLAY", r.display);
      EnvScope wayland("WAYLAND_DISPLAY", nullptr);
      EnvScope off("KESTREL_NO_DIALOGS", r.noDialogs);
      std::string answer = "untouched";
      testing::internal::CaptureStderr();
      // Beyond DIALOG_NOT_CREATED, the answer must stay "untouched" and stderr must hold exactly
      // one line starting with d.line.
      EXPECT_EQ(d.show(&answer), DIALOG_NOT_CREATED);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(answer, "untouched");
      EXPECT_EQ(err.rfind(d.line, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
  }
}

// The real path's '/' becomes '\' and its UTF-8 becomes CP932; max bounds the result in bytes, so
// 520 passes and 521 fails. A folder drops a trailing separator unless it is the root, and a trail
// byte 0x5C is never taken for one. On failure the output stays "untouched".
TEST(DialogFields, ChooserPathsTakeTheEngineFormWithinTheirBounds) {
  const struct {
    const char* what;
    std::string real;
    bool folder;
    size_t max;
    bool ok;
    std::string engine;
  } rows[] = {
      {"a file", "/home/p/shots/a.png", false, 520, true, "\\home\\p\\shots\\a.png"},
      {"Japanese", "/home/p/\xE7\x94\xBB\xE5\x83\x8F.png", false, 520, true,
       "\\home\\p\\\x89\xE6\x91\x9C.png"},
      {"no CP932 form", "/home/p/\xF0\x9F\x98\x80.png", false, 520, false, ""},
      {"bad UTF-8", "/home/p/\xFF.png", false, 520, false, ""},
      {"520 bytes", "/" + std::string(519, 'a'), false, 520, true, "\\" + std::string(519, 'a')},
      {"521 bytes", "/" + std::string(520, 'a'), false, 520, false, ""},
      {"a folder loses its trailing separator", "/home/p/", true, 259, true, "\\home\\p"},
      {"the root stays", "/", true, 259, true, "\\"},
      {"a trail byte 0x5C is not a separator", "/a/\xE8\xA1\xA8", true, 259, true, "\\a\\\x95\x5C"},
      {"nor after a separator goes", "/a/\xE8\xA1\xA8/", true, 259, true, "\\a\\\x95\x5C"},
      {"259 bytes", "/" + std::string(258, 'a'), true, 259, true, "\\" + std::string(258, 'a')},
      {"260 bytes", "/" + std::string(259, 'a'), true, 259, false, ""},
      {"empty", "", false, 520, false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::string engine = "untouched";
    EXPECT_EQ(ChooserEnginePath(r.real, r.folder, r.max, &engine), r.ok);
    EXPECT_EQ(engine, r.ok ? r.engine : "untouched");
  }
}

TEST(DialogFields, EditTextLineBreaksAndCaselessPatterns) {
  // Toward the view, CRLF and lone CR both become LF and CP932 becomes UTF-8; away from it, every
  // break becomes CRLF.
  EXPECT_EQ(EditTextToView("a\r\nb\rc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(EditTextToView("\x82\xA0\r\n"), "\xE3\x81\x82\n");
  EXPECT_EQ(EditTextFromView("line1\nline2"), "line1\r\nline2");
  EXPECT_EQ(EditTextFromView("a\r\nb\rc"), "a\r\nb\r\nc");
  EXPECT_EQ(EditTextFromView("\xE3\x81\x82"), "\x82\xA0");
  // Each letter becomes a bracket of both cases; '*' and '.' pass unchanged.
  EXPECT_EQ(CaselessPattern("*.png"), "*.[pP][nN][gG]");
  EXPECT_EQ(CaselessPattern("*.BMP"), "*.[bB][mM][pP]");
}
