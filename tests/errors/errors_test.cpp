/*
 * Tests the error-text table and reporting: texts loaded from kte.kbc through the registered-file
 * list or from disk, built-in numbers that override it, argument formatting, script locations put
 * before messages, cutting to buffers, the once-per-run dialog and its edit button, the editor
 * command table and the debug log file. The fixture points the script-location hook at
 * FakeLocation, whose file and line each test sets. It also clears texts and settings before and
 * after every test, so each starts with an empty table. FakePlatform records errors, dialogs,
 * boxes and started processes for the checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/settings.h"
#include "res/kte_dialog.h"
#include "support/test_files.h"
#include "support/test_platform.h"

namespace {

// メモリ不足です。
const std::string kOutOfMemory = "\x83\x81\x83\x82\x83\x8a\x95\x73\x91\xab\x82\xc5\x82\xb7\x81\x42";
// ファイルが\n存在しません。 after "[name]"
const std::string kNotFoundTail =
    "\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\n\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb9\x82\xf1\x81\x42";
// [内部エラー]
const std::string kInternal = "[\x93\xe0\x95\x94\x83\x47\x83\x89\x81\x5b]";
// [対象ファイル]\n
const std::string kLocationHead = "[\x91\xce\x8f\xdb\x83\x74\x83\x40\x83\x43\x83\x8b]\n";
// \n\n[場所]\n
const std::string kPlaceHead = "\n\n[\x8f\xea\x8f\x8a]\n";
// " 行目\n\n[内容]\n\n"
const std::string kLineTail = " \x8d\x73\x96\xda\n\n[\x93\xe0\x97\x65]\n\n";

// Numbers whose texts are built in; the first test checks that each keeps its own text even when
// kte.kbc defines it.
const uint32_t kBuiltInNumbers[] = {100000, 100010, 104010, 104030, 104060, 104100, 104110, 104111,
                                    104120, 104130, 104140, 104150, 106010, 900040, 901040};

// A script location the task runner would give.
const char* g_fakeScriptFile = nullptr;
int32_t g_fakeScriptLine = 1;
// Gives a location only while g_fakeScriptFile is set, so a null file means no script is running.
bool FakeLocation(const char** file, int32_t* line) {
  if (!g_fakeScriptFile) return false;
  *file = g_fakeScriptFile;
  *line = g_fakeScriptLine;
  return true;
}

struct ErrorsTest : ::testing::Test {
  FakePlatform fake;
  std::vector<RegisteredFile> files;
  std::string kte;
  void SetUp() override {
    FreeErrorTexts();
    ResetSettings();
    g_scriptLocationHook = FakeLocation;
    g_fakeScriptFile = nullptr;
    g_fakeScriptLine = 1;
  }
  void TearDown() override {
    // The registered list points into this fixture's members, so it is emptied before they are
    // destroyed.
    g_scriptLocationHook = nullptr;
    g_registeredFiles = nullptr;
    g_registeredFileCount = 0;
    FreeErrorTexts();
    ResetSettings();
  }
  // kte.kbc through the registered list.
  void LoadKte(const std::string& bytes) {
    // The bytes are kept in the fixture so the registered entry's pointer stays valid; the ASSERT
    // returns only from LoadKte, not from the test.
    kte = bytes;
    files = {{const_cast<char*>("ktbin\\kte.kbc"), static_cast<uint32_t>(kte.size()),
              reinterpret_cast<uint8_t*>(kte.data())}};
    g_registeredFiles = files.data();
    g_registeredFileCount = 1;
    ASSERT_EQ(LoadErrorTexts(), 0);
  }
};

TEST_F(ErrorsTest, BuiltInTextsWinOverKteAndUnknownNumbersGetTheInternalText) {
  std::vector<std::pair<uint32_t, std::string>> records;
  for (uint32_t n : kBuiltInNumbers) records.push_back({n, "from kte"});
  records.push_back({123456, "text %d of kte"});
  LoadKte(MakeKteKbc(records));
  for (uint32_t n : kBuiltInNumbers) {
    SCOPED_TRACE(n);
    std::string t = GetErrorText(n);
    EXPECT_NE(t, "from kte");
    // No built-in text may begin the way the internal-error text for an unknown number does.
    EXPECT_NE(t.rfind(kInternal + "\n\n\x83\x47", 0), 0u) << "the internal-error text";
    EXPECT_FALSE(t.empty());
  }
  EXPECT_EQ(GetErrorText(100010), kOutOfMemory);
  EXPECT_EQ(GetErrorText(104060), "[%s]" + kNotFoundTail);
  EXPECT_EQ(std::string(GetErrorText(100000)).rfind("\x81\xa1\x83\x89\x83\x43\x83\x5a\x83\x93\x83\x58", 0), 0u);
  EXPECT_LT(strlen(GetErrorText(100000)), ERROR_TEXT_MAX);
  EXPECT_STREQ(GetErrorText(123456), "text %d of kte");
  // An unknown number gets the internal-error text with the number, so two
  // different unknown errors never read the same.
  std::string unknown = GetErrorText(777777);
  // The unknown number's text ends with a number line and its decimal digits: 777777 has 6 digits,
  // so the tail is numberLine plus 6 bytes; for 0 it is plus 1.
  EXPECT_EQ(unknown.rfind(kInternal + "\n\n", 0), 0u);
  const std::string numberLine = "\n[\x83\x47\x83\x89\x81\x5b\x94\xd4\x8d\x86] ";  // エラー番号
  EXPECT_EQ(unknown.substr(unknown.size() - numberLine.size() - 6), numberLine + "777777");
  std::string zero = GetErrorText(0);
  EXPECT_EQ(zero.substr(zero.size() - numberLine.size() - 1), numberLine + "0");
}

TEST_F(ErrorsTest, KteRecordsAreBoundedByTheTableAndTheFile) {
  std::vector<std::pair<uint32_t, std::string>> records;
  // 300 records against ERROR_TEXT_SLOTS: with 500255 kept and 500256 missing, the table keeps
  // records in file order and drops those past the slot count.
  for (uint32_t i = 0; i < 300; ++i) records.push_back({500000 + i, Numbered("t", i)});
  LoadKte(MakeKteKbc(records));
  EXPECT_EQ(g_errorCount, ERROR_TEXT_SLOTS);
  EXPECT_STREQ(GetErrorText(500255), "t255");
  EXPECT_EQ(std::string(GetErrorText(500256)).rfind(kInternal, 0), 0u);

  // A count larger than the records, and a last text without its NUL.
  std::string bytes = MakeKteKbc({{1, "one"}, {2, "two"}});
  // With the last NUL cut as well, only record 1 is complete, so loading stops at the first record
  // it cannot read whole rather than at the stated count of 50.
  bytes[8] = 50;
  bytes.pop_back();
  LoadKte(bytes);
  EXPECT_EQ(g_errorCount, 1u);
  EXPECT_STREQ(GetErrorText(1), "one");
  EXPECT_EQ(std::string(GetErrorText(2)).rfind(kInternal, 0), 0u);

  // Three bytes still load without error; the table is just left empty.
  LoadKte("KTE");  // shorter than the header
  EXPECT_EQ(g_errorCount, 0u);
}

TEST_F(ErrorsTest, MissingKteIsReportedByTheRead) {
  ProgramFolder folder;
  FileReaderScope reader;
  // With no registered list and an empty folder, the read itself reports 104060 as fatal with the
  // backslash path and sets g_quit.
  EXPECT_EQ(LoadErrorTexts(), -1);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 104060u);
  EXPECT_EQ(fake.errors[0].message, "[ktbin\\kte.kbc]" + kNotFoundTail);
  EXPECT_EQ(g_quit.load(), 1);

  // The error state is cleared before loading again; the file is written as KTBIN/Kte.KBC and
  // still found, so the lookup ignores case.
  ResetErrorState();
  folder.Write("KTBIN/Kte.KBC", MakeKteKbc({{654321, "from disk"}}));
  EXPECT_EQ(LoadErrorTexts(), 0);
  EXPECT_STREQ(GetErrorText(654321), "from disk");
}

TEST_F(ErrorsTest, ReportsFormatTheirTextAndApplyTheFatalFlag) {
  LoadKte(MakeKteKbc({{200000, "plain 100%% and 50% %s %d"}, {200001, "count %d of %s"}}));
  struct Case {
    const char* what;
    void (*report)();
    uint32_t number;
    uint8_t fatal;
    std::string message;
  };
  // A report without arguments collapses %% and leaves conversions as written; with arguments, a
  // missing one or one of the wrong kind stops formatting there, and the rest of the format is
  // copied as written. An empty message means only the number and flag are checked.
  const Case cases[] = {
      {"F with a name", [] { ReportErrorF(104060, 1, "a.png"); }, 104060, 1, "[a.png]" + kNotFoundTail},
      {"not fatal", [] { ReportErrorF(104060, 0, "b.png"); }, 104060, 0, "[b.png]" + kNotFoundTail},
      {"no arguments keeps conversions", [] { ReportError(200000, 1); }, 200000, 1, "plain 100% and 50% %s %d"},
      {"F formats kte text", [] { ReportErrorF(200001, 0, 3, "x"); }, 200001, 0, "count 3 of x"},
      {"F with missing argument", [] { ReportErrorF(200001, 0, 3); }, 200001, 0, "count 3 of %s"},
      {"F with wrong kind", [] { ReportErrorF(200001, 0, "x", 3); }, 200001, 0, "count %d of %s"},
      {"number only", [] { ReportErrorF(104130, 1, 100); }, 104130, 1, ""},
      {"unknown number", [] { ReportError(999999, 0); }, 999999, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for every case, so g_quit reflects this report alone.
    ResetErrorState();
    fake.errors.clear();
    c.report();
    ASSERT_EQ(fake.errors.size(), 1u);
    EXPECT_EQ(fake.errors[0].number, c.number);
    EXPECT_EQ(fake.errors[0].fatal, c.fatal);
    if (!c.message.empty()) {
      EXPECT_EQ(fake.errors[0].message, c.message);
    }
    EXPECT_EQ(g_quit.load(), c.fatal);
    EXPECT_EQ(g_errorFile, nullptr);
    EXPECT_EQ(g_errorLine, 1);
  }
  // After the loop, errors[0] holds the last case, unknown number 999999, whose text carries the
  // internal-error heading.
  EXPECT_NE(fake.errors[0].message.find(kInternal), std::string::npos);
  // A report that is not fatal leaves a set quit flag as it is.
  g_quit.store(1);
  ReportError(100010, 0);
  EXPECT_EQ(g_quit.load(), 1);
}

TEST_F(ErrorsTest, ScriptErrorsPutTheFileAndLineInFront) {
  g_fakeScriptFile = "scenario\\start.txt";
  g_fakeScriptLine = 120;
  ReportScriptErrorF(104060, 1, "a.png");
  // The location is the file heading, the file, the place heading, the line number and the line
  // tail, then the message.
  std::string location = kLocationHead + "scenario\\start.txt" + kPlaceHead + "120" + kLineTail;
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].message, location + "[a.png]" + kNotFoundTail);
  EXPECT_STREQ(g_errorFile, "scenario\\start.txt");
  EXPECT_EQ(g_errorLine, 120);
  // The buffer holds the location plus the unformatted text with %s still in place, while the
  // reported message has the name filled in.
  EXPECT_EQ(std::string(g_errorTextBuffer), location + "[%s]" + kNotFoundTail);
  ASSERT_EQ(fake.dialogs.size(), 1u);
  EXPECT_EQ(fake.dialogs[0].scriptFile, "scenario\\start.txt");
  EXPECT_EQ(fake.dialogs[0].scriptLine, 120);
  EXPECT_EQ(fake.dialogs[0].title, "Kestrel Debug Info.");

  // A '%' in the script file name is never read as a conversion.
  ResetErrorState();
  g_fakeScriptFile = "100%s%n%d.txt";
  ReportScriptErrorF(104060, 0, "b.png");
  EXPECT_EQ(fake.errors[1].message, kLocationHead + "100%s%n%d.txt" + kPlaceHead + "120" + kLineTail + "[b.png]" +
                                        kNotFoundTail);
  ReportScriptError(100010, 0);
  EXPECT_EQ(fake.errors[2].message, kLocationHead + "100%s%n%d.txt" + kPlaceHead + "120" + kLineTail + kOutOfMemory);

  // Without a running script there is no location; the plain forms never
  // have one.
  g_fakeScriptFile = nullptr;
  ReportScriptError(100010, 0);
  EXPECT_EQ(fake.errors[3].message, kOutOfMemory);
  EXPECT_EQ(g_errorFile, nullptr);
  g_fakeScriptFile = "x.txt";
  ReportError(100010, 0);
  EXPECT_EQ(fake.errors[4].message, kOutOfMemory);
}

// A 3000-byte name is used as both location and argument; the message is cut to ERROR_TEXT_MAX - 1
// bytes, one being left for the NUL.
TEST_F(ErrorsTest, LongTextsAndNamesAreCutToTheBuffers) {
  std::string longName(3000, 'n');
  g_fakeScriptFile = longName.c_str();
  ReportScriptErrorF(104060, 0, longName.c_str());
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].message.size(), ERROR_TEXT_MAX - 1);
  // A double-byte character is never cut in half.
  std::string sjis;
  // 700 two-byte characters make 1400 bytes; after "[x" the kept part must be whole pairs, so size
  // minus 2 is even.
  for (int i = 0; i < 700; ++i) sjis += "\x95\x5c";
  g_fakeScriptFile = nullptr;
  ReportErrorF(104010, 0, ("x" + sjis).c_str());
  std::string m = fake.errors[1].message;
  EXPECT_LT(m.size(), static_cast<size_t>(ERROR_TEXT_MAX));
  EXPECT_EQ((m.size() - 2) % 2, 0u) << "'[x' then whole characters";
}

// The second report is fatal but opens no second dialog; the dialog text has each \n turned into
// \r\n.
TEST_F(ErrorsTest, TheDialogIsShownOncePerRun) {
  ReportErrorF(104060, 0, "first.png");
  ReportErrorF(104060, 1, "second.png");
  ASSERT_EQ(fake.dialogs.size(), 1u);
  EXPECT_EQ(fake.dialogs[0].text, "[first.png]\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xaa\r\n\x91\xb6\x8d\xdd\x82\xb5\x82"
                                  "\xdc\x82\xb9\x82\xf1\x81\x42");
  // The later report still formatted its text and set its flag.
  ASSERT_EQ(fake.errors.size(), 2u);
  EXPECT_EQ(fake.errors[1].message, "[second.png]" + kNotFoundTail);
  EXPECT_EQ(g_quit.load(), 1);
  EXPECT_TRUE(fake.boxes.empty());
}

TEST_F(ErrorsTest, EditButtonFollowsDebugModeAndLocation) {
  struct Case {
    uint8_t debugMode;
    const char* file;
    int32_t button;
  };
  // Only debug mode 1 shows the edit button: as the default with a location, greyed without one;
  // other modes show none.
  const Case cases[] = {
      {0, nullptr, ERROR_DIALOG_EDIT_NONE},
      {0, "a.txt", ERROR_DIALOG_EDIT_NONE},
      {2, "a.txt", ERROR_DIALOG_EDIT_NONE},
      {1, nullptr, ERROR_DIALOG_EDIT_GREYED},
      {1, "a.txt", ERROR_DIALOG_EDIT_DEFAULT},
  };
  for (const Case& c : cases) {
    ResetErrorState();
    fake.dialogs.clear();
    g_scriptDebugMode = c.debugMode;
    g_fakeScriptFile = c.file;
    ReportScriptError(100010, 0);
    ASSERT_EQ(fake.dialogs.size(), 1u);
    EXPECT_EQ(fake.dialogs[0].editButton, c.button) << int(c.debugMode) << " " << (c.file ? c.file : "-");
  }
}

TEST_F(ErrorsTest, EditStartsTheEditorOnTheScriptLineAndTheDialogStaysOpen) {
  ProgramFolder folder;
  folder.Write("Scenario/Start.txt", "script");
  g_scriptDebugMode = 1;
  g_fakeScriptFile = "scenario\\start.txt";
  g_fakeScriptLine = 120;
  fake.textEditor = "/opt/editors/TeraPad.exe";
  fake.startResult = 0;
  // Results are taken in order: each edit starts the editor and shows the dialog again, so two
  // edits then exit give three dialogs and two processes.
  fake.dialogResults = {IDC_KTE_EDIT, IDC_KTE_EDIT, IDC_KTE_EXIT};
  ReportScriptError(100010, 1);
  EXPECT_EQ(fake.dialogs.size(), 3u);
  ASSERT_EQ(fake.processes.size(), 2u);
  // The path is joined to the folder with the case found on disk, Scenario/Start.txt, not the
  // script's lower-case, backslash spelling.
  std::vector<std::string> expected{"/opt/editors/TeraPad.exe", "/jl=120", folder.dir.path + "/Scenario/Start.txt"};
  EXPECT_EQ(fake.processes[0], expected);

  // Greyed (no location) or no editor: nothing is started.
  ResetErrorState();
  fake.dialogs.clear();
  fake.processes.clear();
  // Without a location the button is greyed, so an edit result starts nothing, yet the dialog is
  // still shown again.
  g_fakeScriptFile = nullptr;
  fake.dialogResults = {IDC_KTE_EDIT, IDC_KTE_EXIT};
  ReportScriptError(100010, 0);
  EXPECT_EQ(fake.dialogs.size(), 2u);
  EXPECT_TRUE(fake.processes.empty());
  ResetErrorState();
  fake.dialogs.clear();
  g_fakeScriptFile = "scenario\\start.txt";
  fake.textEditor.clear();
  ReportScriptError(100010, 0);
  EXPECT_TRUE(fake.processes.empty());
}

TEST(EditorCommands, ParametersFollowTheTableByProgramName) {
  struct Case {
    const char* program;
    const char* parameters;
    std::vector<std::string> arguments;
  };
  const char* path = "/g/my game/a.txt";
  // Entries match the program's file name without case, and any other name gets just the path.
  // Parameters start with a space and carry the entry's quoting; the argument list drops the
  // quotes, so a quoted path followed directly by text becomes one argument.
  const Case cases[] = {
      {"/x/TeraPad.exe", " /jl=120 /g/my game/a.txt", {"/jl=120", path}},
      {"terapad.EXE", " /jl=120 /g/my game/a.txt", {"/jl=120", path}},
      {"EmEditor.exe", " \"/g/my game/a.txt\" /l 120", {path, "/l", "120"}},
      {"apsaly.exe", " /j120 /g/my game/a.txt", {"/j120", path}},
      {"JmEdit2.exe", " \"/g/my game/a.txt\"/120", {"/g/my game/a.txt/120"}},
      {"MIW.exe", " \"/g/my game/a.txt+120\"", {"/g/my game/a.txt+120"}},
      {"QXW32.exe", " -J120 \"/g/my game/a.txt\"", {"-J120", path}},
      {"whinny.exe", " \"/g/my game/a.txt/120\"", {"/g/my game/a.txt/120"}},
      {"sakura.exe", " \"/g/my game/a.txt\" -Y=120", {path, "-Y=120"}},
      {"hidemaru.exe", " /j120 \"/g/my game/a.txt\"", {"/j120", path}},
      {"/usr/bin/gedit", " /g/my game/a.txt", {path}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    char out[512];
    BuildEditorParameters(c.program, path, 120, out, sizeof out);
    EXPECT_STREQ(out, c.parameters);
    std::vector<std::string> args = BuildEditorArguments(c.program, path, 120);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args[0], c.program);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.arguments);
  }
  // The table's size is checked apart from the cases, so an added or dropped entry fails here even
  // when no case covers it.
  EXPECT_EQ(sizeof g_editorCommands / sizeof g_editorCommands[0], 17u);
}

TEST(ErrorHelpers, FileNamePart) {
  struct Case {
    const char* path;
    int32_t result;
    const char* name;
  };
  // Returns 1 and the part after the last '/' or '\\'; returns 0 and an empty name when there is
  // no separator or it comes last. A backslash byte that is the trail of a double-byte character
  // is not a separator.
  const Case cases[] = {
      {"c:\\game\\bin\\TeraPad.exe", 1, "TeraPad.exe"},
      {"/usr/bin/gedit", 1, "gedit"},
      {"mixed/dir\\name.txt", 1, "name.txt"},
      {"noseparator", 0, ""},
      {"ends\\", 0, ""},
      {"\x95\x5c", 0, ""},                      // 表: its trail byte is no separator
      {"dir\\\x95\x5c.exe", 1, "\x95\x5c.exe"},  // 表.exe
  };
  for (const Case& c : cases) {
    // Seeded with text so an empty result proves the function wrote the NUL.
    char out[64] = "junk";
    EXPECT_EQ(GetFileNamePart(out, sizeof out, c.path), c.result) << c.path;
    EXPECT_STREQ(out, c.name);
  }
  char small[4];
  // A 4-byte buffer keeps three characters and the NUL, and the result is still 1.
  EXPECT_EQ(GetFileNamePart(small, sizeof small, "a\\abcdef"), 1);
  EXPECT_STREQ(small, "abc");
}

TEST(ErrorHelpers, DialogTextGetsCrLfWithinItsBuffer) {
  char out[ERROR_DIALOG_TEXT_MAX];
  // Each \n gains a \r, so "a\nb\n" becomes 6 bytes and the return is the length written.
  EXPECT_EQ(SetDialogTextCrLf(out, sizeof out, "a\nb\n"), 6u);
  EXPECT_STREQ(out, "a\r\nb\r\n");
  std::string many(ERROR_TEXT_MAX * 2, '\n');
  // The text is cut to the buffer with pairs added whole; the test expects sizeof out - 2 bytes,
  // matching strlen.
  size_t n = SetDialogTextCrLf(out, sizeof out, many.c_str());
  EXPECT_EQ(n, sizeof out - 2);
  EXPECT_EQ(strlen(out), n);
}

TEST(ErrorHelpers, FormatterTakesOnlyFittingArguments) {
  struct Case {
    const char* format;
    std::vector<ErrorArg> args;
    const char* expected;
  };
  // Integer kinds cross: %d prints 0xFFFFFFFF as -1 and %u prints -1 as 4294967295, %hhd of 257
  // gives 1, a null %s gives "(null)" and each * takes an int. A string for %d, an int for %f, %n,
  // an unknown %q or a trailing % ends formatting, and from there the format is copied as written.
  const Case cases[] = {
      {"%5d|%-4s|%x|%c|%%", {MakeErrorArg(42), MakeErrorArg("ab"), MakeErrorArg(255u), MakeErrorArg('Z')},
       "   42|ab  |ff|Z|%"},
      {"%d %u", {MakeErrorArg(uint32_t{0xFFFFFFFF}), MakeErrorArg(-1)}, "-1 4294967295"},
      {"%lld %hhd", {MakeErrorArg(int64_t{1} << 40), MakeErrorArg(257)}, "1099511627776 1"},
      {"%.2f %s", {MakeErrorArg(1.5), MakeErrorArg(nullptr)}, "1.50 (null)"},
      {"%*d|%.*s", {MakeErrorArg(4), MakeErrorArg(7), MakeErrorArg(2), MakeErrorArg("xyz")}, "   7|xy"},
      {"%s %d", {MakeErrorArg(5), MakeErrorArg("t")}, "%s %d"},
      {"%n%d%", {MakeErrorArg(1)}, "%n%d%"},
      {"%q %d %", {}, "%q %d %"},
      {"%f", {MakeErrorArg(3)}, "%f"},
  };
  for (const Case& c : cases) {
    char out[128];
    size_t n = FormatErrorArgs(out, sizeof out, c.format, c.args);
    EXPECT_STREQ(out, c.expected) << c.format;
    EXPECT_EQ(n, strlen(out));
  }
  char tiny[6];
  // "abcdefgh!" is cut to the 6-byte buffer: five characters and the NUL, and the return is 5, the
  // bytes written.
  EXPECT_EQ(FormatErrorArgs(tiny, sizeof tiny, "%s!", std::vector<ErrorArg>{MakeErrorArg("abcdefgh")}), 5u);
  EXPECT_STREQ(tiny, "abcde");
}

TEST(ErrorBox, ShowsFormattedTextWithItsCaption) {
  FakePlatform fake;
  // An empty caption stays empty, a null caption shows as "<null>", and the text is formatted
  // printf-style with the system-modal flag set.
  ShowErrorBox("", "%s %d", "x", 5);
  ShowErrorBox(nullptr, "%s", "100%");
  ASSERT_EQ(fake.boxes.size(), 2u);
  EXPECT_EQ(fake.boxes[0].caption, "");
  EXPECT_EQ(fake.boxes[0].text, "x 5");
  EXPECT_EQ(fake.boxes[1].caption, "<null>");
  EXPECT_EQ(fake.boxes[1].text, "100%");
  EXPECT_TRUE(fake.boxes[0].flags & MB_FLAG_SYSTEMMODAL);
}

struct DebugLogTest : ::testing::Test {
  FakePlatform fake;
  ProgramFolder folder;
  std::string LogPath() const { return folder.dir.path + "/debuglog.txt"; }
  static std::string Header() {
    const std::string rule = "//----------------------------------------------------------------------------";
    return rule + "\n//\x81\xa1" "24/03/05 time=07:08:09\n" + rule + "\n";
  }
};

TEST_F(DebugLogTest, FirstLineOfARunStartsAFreshFileWithAHeader) {
  folder.Write("DebugLog.txt", "last run\n");
  int32_t total = 0;
  // Each call gets what is left of the budget and returns the bytes it added, the header included,
  // so the running total equals the file size.
  total += WriteDebugLog("debuglog.txt", 1, DEBUG_LOG_BUDGET - total, "%s", "first");
  total += WriteDebugLog("debuglog.txt", 1, DEBUG_LOG_BUDGET - total, "%s", "second 100%");
  // The old file (found without case) is gone; the new one has the
  // engine's name.
  EXPECT_EQ(ReadRealFile(folder.dir.path + "/DebugLog.txt"), "");
  std::string log = ReadRealFile(LogPath());
  EXPECT_EQ(log, Header() + "first\nsecond 100%\n");
  EXPECT_EQ(total, static_cast<int32_t>(log.size()));
  EXPECT_TRUE(fake.boxes.empty());

  // Deleting starts the file again, without a header.
  DeleteDebugLogFile();
  EXPECT_EQ(ReadRealFile(LogPath()), "");
  // After the delete no header is written again within the same run.
  WriteDebugLog("debuglog.txt", 1, DEBUG_LOG_BUDGET, "%s", "third");
  EXPECT_EQ(ReadRealFile(LogPath()), "third\n");
}

TEST_F(DebugLogTest, WithoutDeleteFirstTheRunAppends) {
  folder.Write("debuglog.txt", "kept\n");
  // Flag 0 keeps the old content and appends the header and the line after it.
  WriteDebugLog("debuglog.txt", 0, DEBUG_LOG_BUDGET, "%d", 7);
  EXPECT_EQ(ReadRealFile(LogPath()), "kept\n" + Header() + "7\n");
}

TEST_F(DebugLogTest, OverBudgetEveryLineWarnsOnce) {
  // A budget of 1 is still under; at 0 or below the line is written, then a warning line that is
  // also shown in a box, and every later call over budget shows another box.
  int32_t bytes = WriteDebugLog("debuglog.txt", 1, 1, "%s", "under");
  EXPECT_TRUE(fake.boxes.empty());
  int32_t over = WriteDebugLog("debuglog.txt", 1, 0, "%s", "over");
  ASSERT_EQ(fake.boxes.size(), 1u);
  const std::string& warning = fake.boxes[0].text;
  EXPECT_EQ(fake.boxes[0].caption, "");
  EXPECT_EQ(warning.rfind("log \x82\xaa 10MB", 0), 0u);
  EXPECT_NE(warning.find("\t\t\t\t\t\t\t\t\tdebuglog.txt \x82\xf0"), std::string::npos);
  std::string log = ReadRealFile(LogPath());
  EXPECT_EQ(log, Header() + "under\nover\n" + warning + "\n");
  EXPECT_EQ(bytes + over, static_cast<int32_t>(log.size()));
  WriteDebugLog("debuglog.txt", 1, -5, "%s", "again");
  EXPECT_EQ(fake.boxes.size(), 2u);
}

TEST_F(DebugLogTest, LongLinesAreCut) {
  std::string text(4096, 'x');
  int32_t bytes = WriteDebugLog("debuglog.txt", 1, DEBUG_LOG_BUDGET, "%s", text.c_str());
  std::string log = ReadRealFile(LogPath());
  // A 4096-byte line keeps DEBUG_LOG_LINE_MAX - 1 characters, then its newline, and the return
  // matches the file size.
  EXPECT_EQ(log, Header() + std::string(DEBUG_LOG_LINE_MAX - 1, 'x') + "\n");
  EXPECT_EQ(bytes, static_cast<int32_t>(log.size()));
  // Appending under folders that do not exist must return quietly; nothing is checked after it.
  AppendLogText((folder.dir.path + "/missing/sub/x.txt").c_str(), "skipped");
}

}  // namespace
