// Error reporting: six-digit error numbers with their texts (built-in or
// from ktbin\kte.kbc), the script location in front of script errors, the
// error dialog (once per run), plain message boxes and the debug log.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

constexpr uint32_t ERROR_TEXT_MAX = 1024;
// kte.kbc records kept; later records are ignored.
constexpr uint32_t ERROR_TEXT_SLOTS = 256;
// The dialog text with CR LF line breaks.
constexpr uint32_t ERROR_DIALOG_TEXT_MAX = 2048;
// The debug log line buffer.
constexpr uint32_t DEBUG_LOG_LINE_MAX = 2048;
// Bytes the debug log may reach in one run before every line warns.
constexpr int32_t DEBUG_LOG_BUDGET = 10485760;

extern uint32_t g_errorIds[ERROR_TEXT_SLOTS];
extern const char* g_errorTexts[ERROR_TEXT_SLOTS];
extern uint32_t g_errorCount;

extern char g_errorTextBuffer[ERROR_TEXT_MAX];
extern char g_errorMessage[ERROR_TEXT_MAX];
extern const char* g_errorFile;
extern int32_t g_errorLine;
extern const char* g_errorDialogTitle;
extern const char* g_errorDialogText;
extern std::atomic<uint8_t> g_errorDialogShown;
extern uint8_t g_debugLogFirstWrite;
// Set by the first fatal report of the run: the program then ends with a
// non-zero status.
extern std::atomic<uint8_t> g_fatalErrorReported;
// Reports made so far (every thread): the main loop's still-frame test
// sees a frame that reported something.
extern std::atomic<uint32_t> g_errorReportCount;

// Called with every report after its text is formatted (tests record reports
// through it; null in a normal run).
extern void (*g_errorObserver)(uint32_t number, uint8_t fatal, const char* message);

// Set by the task runner: gives the running task's script file name (as the
// script list names it) and the line of the instruction being executed.
// Returns false when no task runs or the script list is not loaded. Null
// until the runner installs it.
extern bool (*g_scriptLocationHook)(const char** file, int32_t* line);

// Set by the cursor code: shows the mouse cursor before the error dialog
// opens. Null until installed.
extern void (*g_showCursorForDialog)();

// Loads ktbin\kte.kbc (through the file sources). Returns 0, or -1 when the
// file cannot be read (the read has reported why).
int32_t LoadErrorTexts();
// Drops the loaded texts (the built-in ones stay).
void FreeErrorTexts();

// The text of an error number: a built-in text, the text from kte.kbc, or
// the internal-error text followed by the number (so that two unknown
// errors never read the same). The last form lives in a per-thread buffer
// until the thread's next call.
const char* GetErrorText(uint32_t number);
// Appends a report to debuglog.txt in the program folder (nothing before the
// program folder is known), so that every report of a run can be read after
// it; the dialog shows only the first. Reports stop being logged once the
// log's budget is spent.
void LogErrorReport(const char* message);

// One printf argument of an error report, with its kind, so that a text
// from kte.kbc can never make the formatter read an argument that is not
// there or read one as the wrong kind.
struct ErrorArg {
  enum Kind : uint8_t { NONE, SIGNED, UNSIGNED, FLOAT, STRING, POINTER };
  Kind kind = NONE;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  const void* p = nullptr;
};

template <typename T>
ErrorArg MakeErrorArg(T v) {
  ErrorArg a;
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                std::is_same_v<T, const unsigned char*> || std::is_same_v<T, unsigned char*>) {
    a.kind = ErrorArg::STRING;
    a.p = v;
  } else if constexpr (std::is_null_pointer_v<T>) {
    a.kind = ErrorArg::STRING;
  } else if constexpr (std::is_floating_point_v<T>) {
    a.kind = ErrorArg::FLOAT;
    a.d = static_cast<double>(v);
  } else if constexpr (std::is_enum_v<T>) {
    return MakeErrorArg(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    a.kind = ErrorArg::SIGNED;
    a.i = static_cast<int64_t>(v);
  } else if constexpr (std::is_integral_v<T>) {
    a.kind = ErrorArg::UNSIGNED;
    a.u = static_cast<uint64_t>(v);
  } else if constexpr (std::is_pointer_v<T>) {
    a.kind = ErrorArg::POINTER;
    a.p = static_cast<const void*>(v);
  } else {
    static_assert(std::is_pointer_v<T>, "error report arguments are numbers, texts or pointers");
  }
  return a;
}

// printf formatting of `format` with typed arguments into a bounded buffer.
// "%%" gives '%'. A conversion whose argument is missing or of another kind
// (and "%n") is copied as it stands. Returns the length written.
size_t FormatErrorArgs(char* out, size_t cap, const char* format, std::span<const ErrorArg> args);

// fatal: 1 sets the quit flag, 0 leaves it as it is. The script forms put
// the script file and line in front; the F forms format the text with the
// arguments that follow. The forms without arguments show the text as it is
// ("%%" still gives '%').
void ReportErrorArgs(uint32_t number, uint8_t fatal, bool script, std::span<const ErrorArg> args);
// The same report with `text` in place of the number's own text (a report
// that keeps its number but says more than the number's text can).
void ReportErrorTextArgs(uint32_t number, uint8_t fatal, bool script, const char* text,
                         std::span<const ErrorArg> args);
// The same report shown in no dialog (its text goes to stderr): for a
// failure that takes away what a dialog would show on or belong to (a window
// of ours destroyed by another client), where a dialog would hold a program
// that has lost its display. The observer, the debug log and the fatal flag
// as for every report.
void ReportErrorTextArgsWithoutDialog(uint32_t number, uint8_t fatal, const char* text,
                                      std::span<const ErrorArg> args);
template <typename... A>
void ReportScriptErrorTextF(uint32_t number, uint8_t fatal, const char* text, A... args) {
  const ErrorArg list[] = {MakeErrorArg(args)..., ErrorArg{}};
  ReportErrorTextArgs(number, fatal, true, text, std::span<const ErrorArg>(list, sizeof...(A)));
}
inline void ReportError(uint32_t number, uint8_t fatal) { ReportErrorArgs(number, fatal, false, {}); }
inline void ReportScriptError(uint32_t number, uint8_t fatal) { ReportErrorArgs(number, fatal, true, {}); }
template <typename... A>
void ReportErrorF(uint32_t number, uint8_t fatal, A... args) {
  const ErrorArg list[] = {MakeErrorArg(args)..., ErrorArg{}};
  ReportErrorArgs(number, fatal, false, std::span<const ErrorArg>(list, sizeof...(A)));
}
template <typename... A>
void ReportScriptErrorF(uint32_t number, uint8_t fatal, A... args) {
  const ErrorArg list[] = {MakeErrorArg(args)..., ErrorArg{}};
  ReportErrorArgs(number, fatal, true, std::span<const ErrorArg>(list, sizeof...(A)));
}

// Choose the text (with the script location in front for the script form),
// set `g_errorFile`/`g_errorLine` and apply the fatal flag. Both return
// `g_errorTextBuffer`.
const char* FormatErrorText(uint32_t number, uint8_t fatal);
const char* FormatScriptErrorText(uint32_t number, uint8_t fatal);

// Shows the error dialog with the text; at most once per run.
void ShowErrorDialog(const char* text);
// Handles a button of the error dialog: IDC_KTE_EDIT opens the script in the
// text editor and keeps the dialog open (returns 1); IDC_KTE_EXIT closes it
// (returns 0).
int32_t ErrorDialogProc(int32_t command);

// The text editors whose command lines are known, matched without case by
// the file name of the program the desktop opens text files with. In the
// parameters %c stands for a double quote, %s for the script path and %d
// for the line; a program not in the table gets " %s".
struct EditorCommand {
  const char* program;
  const char* parameters;
};
extern const EditorCommand g_editorCommands[17];
// The parameters for an editor program (its path or file name) as one
// command line.
void BuildEditorParameters(const char* program, const char* path, int32_t line, char* out, size_t cap);
// The same as an argument vector (program first): each blank-separated word
// of the parameters is one argument, the quotes dropped, so a path with
// blanks stays one argument.
std::vector<std::string> BuildEditorArguments(const char* program, const char* path, int32_t line);

// A fatal error of a thread that shows it in a plain box of its own (the
// sound thread's "DEBUG Message"): reported as every fatal error is (the
// observer, the debug log, a failed run's status, the quit flag), then
// shown with `caption`. `number` is what the observer is given.
void ReportFatalBox(uint32_t number, const char* caption, const char* text);

// A plain message box (no owner, system modal) with a printf-formatted text.
// A null caption shows the default title, an empty one an empty title.
void ShowErrorBox(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Appends one formatted line to the named file in the program folder: the
// first write of a run deletes the file first (when asked) and writes a
// dated header; a budget of 0 or below appends and shows the 10 MB warning.
// Returns the bytes appended.
int32_t WriteDebugLog(const char* name, uint8_t deleteFirst, int32_t budget, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Appends the text and a line feed to a file (created when missing);
// a file that cannot be opened is skipped.
void AppendLogText(const char* path, const char* text);
// Deletes debuglog.txt in the program folder (the next line gets no header).
void DeleteDebugLogFile();

// Copies the part of a path after its last '\' or '/' into the result and
// returns 1; with no separator, or one at the end, the result is empty and
// it returns 0.
int32_t GetFileNamePart(char* result, size_t cap, const char* path);
// The text with every line feed turned into CR LF, cut to the buffer.
// Returns the length written.
size_t SetDialogTextCrLf(char* out, size_t cap, const char* text);
