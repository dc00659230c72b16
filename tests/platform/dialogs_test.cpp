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
  EnvScope(const char* name, const char* value) : name(name) {
    const char* old = getenv(name);
    had = old != nullptr;
    if (had) saved = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvScope() {
    if (had) setenv(name, saved.c_str(), 1);
    else unsetenv(name);
  }
  const char* name;
  bool had = false;
  std::string saved;
};

}  // namespace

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
  EXPECT_EQ(DialogTextLength("ab\nあ"), 5);
  EXPECT_EQ(DialogTextLength(""), 0);
}

TEST(DialogFields, InputDialogAnswersNotCreatedWithoutADisplayOrWithDialogsOff) {
  const struct {
    const char* what;
    const char* display;
    const char* noDialogs;
  } rows[] = {
      {"no display", nullptr, nullptr},
      {"dialogs off", ":99", "1"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EnvScope display("DISPLAY", r.display);
    EnvScope wayland("WAYLAND_DISPLAY", nullptr);
    EnvScope off("KESTREL_NO_DIALOGS", r.noDialogs);
    InputDialogRequest request{"Name", "Who?", "Bob", 8};
    std::string answer = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ShowInputDialog(request, &answer), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, "untouched");
    EXPECT_NE(err.find("[Name] Who?"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}
